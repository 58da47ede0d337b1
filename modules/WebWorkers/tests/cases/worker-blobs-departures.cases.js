//# case image-data-whose-pixels-went-away
const w = makeWorker(`onmessage = (e) => postMessage(e.data === null ? 'null arrived' : 'value arrived');`);
const gone = new ImageData(1, 1);
structuredClone(gone.data.buffer, { transfer: [gone.data.buffer] });
const out = [];
try { w.postMessage({ image: gone, n: 1 }); out.push('posted'); } catch (e) { out.push(e.name); }
out.push(await new Promise((resolve) => { w.onmessage = (e) => resolve(e.data); w.postMessage({ n: 2 }); }));
w.terminate();
return out;
