// A throwing animation-frame callback: the other callback of the same frame and the next frame
// still run.
const log = globalThis.caseLog = [];
const tail = (f) => String(f).split('/').pop();
window.onerror = (message, filename, lineno, colno, error) => {
  log.push(['onerror', message, tail(filename), lineno, colno, error && error.name].join('|'));
  return true;
};
requestAnimationFrame(() => {
  log.push('frame a');
  throw new RangeError('frame boom');
});
requestAnimationFrame(() => {
  log.push('frame b');
  requestAnimationFrame(() => {
    log.push('next frame');
    globalThis.caseDone = true;
  });
});
