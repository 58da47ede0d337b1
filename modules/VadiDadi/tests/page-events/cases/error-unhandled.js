// Nobody cancels the event: the handlers still see it, then the error is the page's failure.
const log = globalThis.caseLog = [];
const tail = (f) => String(f).split('/').pop();
window.onerror = (message, filename, lineno, colno) => {
  log.push(['onerror', message, tail(filename), lineno, colno].join('|'));
};
window.addEventListener('error', (e) => log.push(['listener', e.message, e.defaultPrevented].join('|')));
setTimeout(() => {
  log.push('timer 1');
  null.boom();
});
setTimeout(() => {
  log.push('timer 2');
  globalThis.caseDone = true;
});
