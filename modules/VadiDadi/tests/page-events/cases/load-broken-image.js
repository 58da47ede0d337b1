// An image that fails, beside one that loads: its error event comes before the window's load.
const log = globalThis.caseLog = [];
const missing = new Image();
missing.id = 'missing';
missing.addEventListener('error', () => log.push('image error ' + missing.complete));
missing.src = 'assets/none.png';
document.body.appendChild(missing);
window.addEventListener('load', () => {
  const pic = document.getElementById('pic');
  log.push('window load ' + document.readyState + ' ' + missing.complete + ':' + missing.naturalWidth + ' ' +
    pic.complete + ':' + pic.naturalWidth);
  setTimeout(() => { globalThis.caseDone = true; });
});
