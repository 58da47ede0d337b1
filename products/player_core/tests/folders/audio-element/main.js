console.log('audio element ' + (document.getElementById('music') !== null));
console.log('done');
