//# case close-stops-later-messages
const w = makeWorker(`postMessage('before'); close(); postMessage('after');`);
const got = [];
// The first message however late the worker starts, then a while for one that must not come.
await new Promise((resolve) => { w.onmessage = (e) => { got.push(e.data); resolve(); }; });
await new Promise((resolve) => setTimeout(resolve, 200));
return got;
