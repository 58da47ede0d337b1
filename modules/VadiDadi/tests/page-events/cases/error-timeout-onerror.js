// A throwing timer: window.onerror returns true, a listener sees the event after it, and the
// next timer still runs.
const log = globalThis.caseLog = [];
const tail = (f) => String(f).split('/').pop();
const describe = (error) => (error instanceof Error ? error.name + ':' + error.message : typeof error + ':' + String(error));
window.onerror = (message, filename, lineno, colno, error) => {
  log.push(['onerror', message, tail(filename), lineno, colno, describe(error)].join('|'));
  return true;
};
window.addEventListener('error', (e) => {
  log.push(['listener', e.message, tail(e.filename), e.lineno, e.colno, describe(e.error), e.defaultPrevented, e.cancelable].join('|'));
});
setTimeout(() => {
  log.push('timer 1');
  throw new Error('timer boom');
});
setTimeout(() => {
  log.push('timer 2');
  globalThis.caseDone = true;
});
