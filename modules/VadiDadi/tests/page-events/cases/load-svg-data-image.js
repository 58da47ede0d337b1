// An SVG image from a data URL, added by the script before the load: it completes with its size
// before the window's load.
const log = globalThis.caseLog = [];
const vector = new Image();
vector.id = 'vector';
const state = (img) => img.id + ':' + img.complete + ':' + img.naturalWidth + 'x' + img.naturalHeight;
vector.addEventListener('load', () => log.push('image load ' + state(vector)));
vector.addEventListener('error', () => log.push('image error'));
vector.src = 'data:image/svg+xml,' + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="5" height="4"><rect width="5" height="4" fill="#0000ff"/></svg>');
document.body.appendChild(vector);
window.addEventListener('load', () => {
  log.push('window load ' + document.readyState + ' ' + state(vector));
  setTimeout(() => { globalThis.caseDone = true; });
});
