// A throwing interval: a listener cancels each error event; the interval keeps its schedule.
const log = globalThis.caseLog = [];
const tail = (f) => String(f).split('/').pop();
window.addEventListener('error', (e) => {
  e.preventDefault();
  log.push(['listener', e.message, tail(e.filename), e.lineno, e.colno, e.error && e.error.name, e.defaultPrevented].join('|'));
});
let ticks = 0;
const id = setInterval(() => {
  ticks++;
  log.push('tick ' + ticks);
  if (ticks === 3) {
    clearInterval(id);
    setTimeout(() => { log.push('after interval'); globalThis.caseDone = true; }, 0);
    return;
  }
  throw new TypeError('tick ' + ticks + ' failed');
}, 5);
