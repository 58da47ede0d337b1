//# case close-stops-later-messages
const w = makeWorker(`postMessage('before'); close(); postMessage('after');`);
const got = [];
w.onmessage = (e) => got.push(e.data);
await new Promise((resolve) => setTimeout(resolve, 200));
return got;
