//# case stop-propagation-flags-reset-after-dispatch
const t = new EventTarget();
const e = new Event('x');
t.addEventListener('x', (ev) => ev.stopImmediatePropagation());
t.dispatchEvent(e);
return e.cancelBubble;
//# case error-event-error-defaults-to-null
return new ErrorEvent('error', {}).error;
//# case progress-event-nan-becomes-zero
return new ProgressEvent('p', { loaded: NaN, total: NaN }).loaded;
//# case default-abort-reason-message
const c = new AbortController();
c.abort();
return c.signal.reason.message;
