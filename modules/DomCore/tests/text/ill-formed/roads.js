// The roads a script string takes to native text and back, each run with every string of
// strings.js in Chromium (record.mjs) and in the runtime's realm (IllFormedTextTests.cpp). A road
// answers a JSON value; a throw is recorded by its name. Widths and boxes are CSS pixels over DejaVu
// Sans, the one font both sides see. `illFormedOutcomes()` answers { case: { road: outcome } }.
globalThis.illFormedOutcomes = function () {
  const font = '16px "DejaVu Sans"';
  const canvas = document.createElement('canvas');
  canvas.width = 320;
  canvas.height = 40;
  const context = canvas.getContext('2d');
  const host = document.createElement('div');
  host.style.fontFamily = '"DejaVu Sans"';
  host.style.fontSize = '16px';
  // Wide enough that no string wraps, whatever the viewport.
  host.style.width = '4000px';
  document.body.append(host);
  const round = (value) => Math.round(value * 100) / 100;
  const drawn = (text, stroke) => {
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.font = font;
    if (stroke) context.strokeText(text, 2, 28);
    else context.fillText(text, 2, 28);
    return context.getImageData(0, 0, canvas.width, canvas.height).data;
  };
  const samePixels = (a, b) => {
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return a.length === b.length;
  };
  const box = (text, family) => {
    const span = document.createElement('span');
    if (family !== undefined) span.style.fontFamily = family;
    span.textContent = text;
    host.replaceChildren(span);
    const r = span.getBoundingClientRect();
    return [round(r.width), round(r.height)];
  };
  // Whether each value and key comes back as it went in (the order of keys is the browser's own).
  const storageRoundTrip = (storage, text) => {
    storage.clear();
    storage.setItem('k' + text, text);
    storage['p' + text] = text + text;
    const keys = [storage.key(0), storage.key(1)].sort();
    const kept = [storage.getItem('k' + text) === text, storage['p' + text] === text + text,
      keys[0] === 'k' + text && keys[1] === 'p' + text, storage.length];
    storage.clear();
    return kept;
  };
  const roads = [
    ['units', (s) => Array.from({ length: s.length }, (_, i) => s.charCodeAt(i))],
    ['json', (s) => JSON.stringify(s)],
    ['text encoder', (s) => Array.from(new TextEncoder().encode(s), (b) => (b < 16 ? '0' : '') + b.toString(16)).join('')],
    ['measure', (s) => { context.font = font; return round(context.measureText(s).width); }],
    ['measure as replaced', (s) => {
      context.font = font;
      return context.measureText(s).width === context.measureText(illFormedAsUsv(s)).width;
    }],
    ['fill as replaced', (s) => samePixels(drawn(s, false), drawn(illFormedAsUsv(s), false))],
    ['stroke as replaced', (s) => samePixels(drawn(s, true), drawn(illFormedAsUsv(s), true))],
    ['canvas family', (s) => {
      context.font = '16px "' + s + '", "DejaVu Sans"';
      return round(context.measureText('abc').width);
    }],
    ['box', (s) => box(s)],
    ['box as replaced', (s) => { const a = box(s); const b = box(illFormedAsUsv(s)); return a[0] === b[0] && a[1] === b[1]; }],
    ['family box', (s) => box('abc', '"' + s + '", "DejaVu Sans"')],
    ['attributes', (s) => {
      const e = document.createElement('b');
      e.setAttribute('data-v', s);
      e.id = s;
      e.className = s;
      e.title = s;
      host.replaceChildren(e);
      return e.getAttribute('data-v') === s && e.id === s && e.className === s && e.title === s &&
        e.dataset.v === s;
    }],
    ['markup', (s) => {
      const a = document.createElement('div');
      a.textContent = s;
      a.setAttribute('title', s);
      const b = document.createElement('div');
      b.innerHTML = a.outerHTML;
      return b.firstChild.textContent === s && b.firstChild.title === s;
    }],
    ['inner text', (s) => {
      const span = document.createElement('span');
      span.textContent = s;
      host.replaceChildren(span);
      return span.innerText === s;
    }],
    ['local storage', (s) => storageRoundTrip(localStorage, s)],
    ['session storage', (s) => storageRoundTrip(sessionStorage, s)],
    ['structured clone', (s) => {
      const copy = structuredClone({ s, list: [s], map: new Map([[s, s]]), [s]: 1 });
      return copy.s === s && copy.list[0] === s && copy.map.get(s) === s && copy[s] === 1;
    }],
    ['svg text', (s) => {
      const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      svg.setAttribute('width', '400');
      svg.setAttribute('height', '40');
      const text = document.createElementNS('http://www.w3.org/2000/svg', 'text');
      text.setAttribute('x', '2');
      text.setAttribute('y', '28');
      text.setAttribute('font-family', '"' + s + '", "DejaVu Sans"');
      text.textContent = s;
      svg.append(text);
      host.replaceChildren(svg);
      const r = svg.getBoundingClientRect();
      return [text.textContent === s, text.getAttribute('font-family') === '"' + s + '", "DejaVu Sans"',
        round(r.width), round(r.height)];
    }],
    ['url', (s) => new URL('http://example.test/p' + s + '?q=' + s + '#' + s).href],
    ['console', (s) => { console.log(s); console.warn('x', s); return true; }],
  ];
  const out = {};
  for (const [name, text] of illFormedStrings()) {
    const outcomes = {};
    for (const [road, run] of roads) {
      try {
        outcomes[road] = run(text);
      } catch (error) {
        outcomes[road] = { threw: error && error.name ? String(error.name) : String(error) };
      }
    }
    out[name] = outcomes;
  }
  host.remove();
  return out;
};

// The same strings through a MessageChannel, each as it is and inside an object; answers a promise
// of { case: whether every message came back as it went }.
globalThis.illFormedMessages = function () {
  const strings = illFormedStrings();
  const channel = new MessageChannel();
  const out = {};
  return new Promise((resolve) => {
    let at = 0;
    channel.port2.onmessage = (event) => {
      const [name, text] = strings[at++];
      out[name] = event.data.text === text && event.data.list[0] === text && event.data[text] === 1;
      if (at === strings.length) {
        channel.port1.close();
        channel.port2.close();
        resolve(out);
      }
    };
    for (const [, text] of strings) channel.port1.postMessage({ text, list: [text], [text]: 1 });
  });
};

// Bodies of fetch's objects, which hold USV strings: each answers its text as the USV string of
// the input, its bytes as TextEncoder's, and a blob: URL serves the same bytes. Answers a promise
// of { case: { road: outcome } }.
globalThis.illFormedBodies = async function () {
  const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => (b < 16 ? '0' : '') + b.toString(16)).join('');
  const roads = [
    ['response text', async (s) => (await new Response(s).text()) === illFormedAsUsv(s)],
    ['response bytes', async (s) => hex(await new Response(s).arrayBuffer())],
    ['request text', async (s) => (await new Request('http://example.test/', { method: 'POST', body: s }).text()) ===
      illFormedAsUsv(s)],
    ['blob text', async (s) => {
      const blob = new Blob([s, s]);
      return [(await blob.text()) === illFormedAsUsv(s + s), blob.size];
    }],
    ['file name', async (s) => new File([], s).name === illFormedAsUsv(s)],
    ['blob url', async (s) => {
      const url = URL.createObjectURL(new Blob([s]));
      try {
        const body = await (await fetch(url)).text();
        return body === illFormedAsUsv(s);
      } finally {
        URL.revokeObjectURL(url);
      }
    }],
  ];
  const out = {};
  for (const [name, text] of illFormedStrings()) {
    const outcomes = {};
    for (const [road, run] of roads) {
      try {
        outcomes[road] = await run(text);
      } catch (error) {
        outcomes[road] = { threw: error && error.name ? String(error.name) : String(error) };
      }
    }
    out[name] = outcomes;
  }
  return out;
};

// The same strings to a worker and back: `makeWorker(source)` starts a worker running `source`.
// The worker answers what it received and the units it saw; answers a promise of
// { case: [whether the worker saw the units sent, whether the reply came back as sent] }.
globalThis.illFormedWorkerMessages = function (makeWorker) {
  const strings = illFormedStrings();
  const worker = makeWorker(`onmessage = (e) => {
    const t = e.data.text;
    const units = [];
    for (let i = 0; i < t.length; i++) units.push(t.charCodeAt(i));
    postMessage({ text: t, units, list: [e.data.list[0]], map: new Map([[t, e.data[t]]]) });
  };`);
  const out = {};
  return new Promise((resolve) => {
    let at = 0;
    worker.onmessage = (event) => {
      const [name, text] = strings[at++];
      const units = Array.from({ length: text.length }, (_, i) => text.charCodeAt(i));
      const d = event.data;
      out[name] = [d.units.length === units.length && d.units.every((u, i) => u === units[i]),
        d.text === text && d.list[0] === text && d.map.get(text) === 1];
      if (at === strings.length) {
        worker.terminate();
        resolve(out);
      }
    };
    for (const [, text] of strings) worker.postMessage({ text, list: [text], [text]: 1 });
  });
};

// The UTF-8 decoder's answers for illFormedByteSequences(): { case: [bytes as hex, UTF-16 units] },
// as TextDecoder gives them (no byte order mark at the start in these cases).
globalThis.illFormedDecodings = function () {
  const out = {};
  for (const [name, bytes] of illFormedByteSequences()) {
    const text = new TextDecoder('utf-8').decode(new Uint8Array(bytes));
    out[name] = [bytes.map((b) => (b < 16 ? '0' : '') + b.toString(16)).join(''),
      Array.from({ length: text.length }, (_, i) => text.charCodeAt(i))];
  }
  return out;
};
