// Rejections nobody handles: each is announced at the global once, a listener may cancel the
// report, one handled later is announced again as handled, and the page goes on.
const log = globalThis.caseLog = [];
const described = (reason) => (reason instanceof Error ? reason.name + ':' + reason.message : String(reason));
let late;
window.addEventListener('unhandledrejection', (e) => {
  log.push(['unhandled', e.constructor.name, e.isTrusted, e.cancelable, e.promise === late, described(e.reason)].join('|'));
  if (e.reason === 'cancelled') e.preventDefault();
});
window.onunhandledrejection = (e) => log.push(['onunhandled', described(e.reason)].join('|'));
window.addEventListener('rejectionhandled', (e) => {
  log.push(['handled', e.constructor.name, e.cancelable, e.promise === late, described(e.reason)].join('|'));
});
late = Promise.reject(new TypeError('late'));
Promise.reject('cancelled');
Promise.reject(new Error('caught at once')).catch(() => log.push('caught at once'));
log.push('script end');
setTimeout(() => {
  log.push('timer 1');
  late.catch(() => log.push('caught late'));
  setTimeout(() => {
    Promise.resolve().then(() => { throw new RangeError('from a reaction'); });
    setTimeout(() => {
      log.push('timer 3');
      globalThis.caseDone = true;
    }, 50);
  }, 50);
}, 50);
