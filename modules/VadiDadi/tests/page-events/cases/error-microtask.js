// A throwing queueMicrotask callback: the error event comes between it and the next microtask.
// (No column: for a microtask this engine places an error where it was made, not where thrown.)
const log = globalThis.caseLog = [];
const tail = (f) => String(f).split('/').pop();
window.addEventListener('error', (e) => {
  e.preventDefault();
  log.push(['listener', e.message, tail(e.filename), e.lineno, e.error && e.error.message].join('|'));
});
queueMicrotask(() => {
  log.push('micro 1');
  throw new Error('micro boom');
});
queueMicrotask(() => log.push('micro 2'));
setTimeout(() => {
  log.push('timer after');
  globalThis.caseDone = true;
});
log.push('script end');
