// The window's load waits for the document's image: inside onload it is complete, has its size
// and draws.
const log = globalThis.caseLog = [];
const pic = document.getElementById('pic');
const state = (img) => img.id + ':' + img.complete + ':' + img.naturalWidth + 'x' + img.naturalHeight;
log.push('script ' + document.readyState);
document.addEventListener('readystatechange', () => log.push('readystatechange ' + document.readyState));
document.addEventListener('DOMContentLoaded', () => log.push('DOMContentLoaded ' + document.readyState));
pic.addEventListener('load', () => log.push('image load ' + document.readyState));
window.onload = () => {
  log.push('window load ' + document.readyState + ' ' + state(pic));
  const canvas = document.createElement('canvas');
  canvas.width = 3;
  canvas.height = 2;
  const context = canvas.getContext('2d');
  context.drawImage(pic, 0, 0);
  log.push('pixel ' + Array.from(context.getImageData(1, 1, 1, 1).data).join(','));
  setTimeout(() => { globalThis.caseDone = true; });
};
