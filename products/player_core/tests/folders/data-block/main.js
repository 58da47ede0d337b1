const config = JSON.parse(document.getElementById('config').textContent);
console.log('config speed ' + config.speed + ' name ' + config.name);
console.log('template ' + document.getElementById('row').textContent);
console.log('scripts ' + document.scripts.length);
console.log('done');
