// Audio promises the page leaves unhandled, a failed decode and a resume after close, are
// announced at the global like any other rejection, and the page goes on.
const log = globalThis.caseLog = [];
const context = new AudioContext();
let step = 0;
window.addEventListener('unhandledrejection', (e) => {
  log.push(['unhandled', e.promise instanceof Promise, e.reason instanceof DOMException, e.reason.name].join('|'));
  step += 1;
  if (step === 1) {
    context.close().then(() => {
      log.push('closed ' + context.state);
      context.resume();
    });
  } else {
    setTimeout(() => {
      log.push('after ' + context.state);
      globalThis.caseDone = true;
    }, 50);
  }
});
context.decodeAudioData(new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]).buffer);
