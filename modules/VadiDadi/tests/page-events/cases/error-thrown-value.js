// A timer that throws a value that is not an error: the event carries the value and the place of
// the throw.
const log = globalThis.caseLog = [];
const tail = (f) => String(f).split('/').pop();
window.onerror = (message, filename, lineno, colno, error) => {
  log.push(['onerror', message, tail(filename), lineno, colno, typeof error, String(error)].join('|'));
  return true;
};
setTimeout(() => {
  throw 'plain words';
});
setTimeout(() => {
  globalThis.caseDone = true;
});
