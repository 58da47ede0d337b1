const z = document.getElementById('z');
const b = document.getElementById('b');
Promise.all([z.decode(), b.decode()]).then(function () {
  console.log('z.png ' + z.naturalWidth + ' a/b.png ' + b.naturalWidth);
  return fetch('a.json');
})
  .then(function (response) { return response.json(); })
  .then(function (value) {
    console.log('a.json ' + value.from);
    return fetch('m/n/o.txt');
  })
  .then(function (response) { return response.text(); })
  .then(function (text) {
    console.log('o.txt ' + text.trim());
    console.log('done');
  });
