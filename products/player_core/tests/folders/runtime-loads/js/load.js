// What a game loads once it runs: an Image with a cache-busting query, fetch and XMLHttpRequest,
// each by a path relative to the page (not to this script's folder).
function image(src) {
  return new Promise(function (resolve) {
    const picture = new Image();
    picture.onload = function () { resolve('loaded ' + picture.naturalWidth + 'x' + picture.naturalHeight); };
    picture.onerror = function () { resolve('error'); };
    picture.src = src;
  });
}
function request(url) {
  return new Promise(function (resolve) {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', url);
    xhr.onload = function () { resolve(xhr.status + ' ' + JSON.stringify(xhr.responseText)); };
    xhr.onerror = function () { resolve('error'); };
    xhr.send();
  });
}
image('img/hero.png?v=2')
  .then(function (result) {
    console.log('image with query ' + result);
    return fetch('data/level.json?t=17');
  })
  .then(function (response) { return response.json(); })
  .then(function (value) {
    console.log('fetch with query level ' + value.level);
    return request('data/notes.txt');
  })
  .then(function (result) {
    console.log('xhr ' + result);
    return fetch('data/missing.json');
  })
  .then(function (response) {
    console.log('missing file ok ' + response.ok);
    const context = document.getElementById('screen').getContext('2d');
    return image('img/hero.png').then(function () {
      const picture = new Image();
      picture.src = 'img/hero.png';
      return picture.decode().then(function () {
        context.drawImage(picture, 0, 0);
        console.log('drawn pixel ' + Array.from(context.getImageData(0, 0, 1, 1).data).join(','));
      });
    });
  })
  .then(function () { console.log('done'); });
