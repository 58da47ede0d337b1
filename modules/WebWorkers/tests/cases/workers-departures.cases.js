//# case close-stops-later-messages
const w = makeWorker(`postMessage('before'); close(); postMessage('after');`);
const got = [];
// The first message however late the worker starts, then a while for one that must not come.
await new Promise((resolve) => { w.onmessage = (e) => { got.push(e.data); resolve(); }; });
await new Promise((resolve) => setTimeout(resolve, 200));
return got;
//# case thrown-error-column-is-where-it-was-made
const w = makeWorker(`setTimeout(() => {
    throw new RangeError('late');
}, 0);`);
const got = await new Promise((resolve) => { w.onerror = (e) => { e.preventDefault(); resolve([e.lineno, e.colno, e.message]); }; });
w.terminate();
return got;
//# case worker-onerror-receives-the-error-event
const w = makeWorker(`onerror = (...args) => { postMessage([args.length, typeof args[0], args[0].message, args[0].lineno]); return true; };
setTimeout(() => { throw new Error('seen'); }, 0);`);
const got = await new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); });
w.terminate();
return got;
