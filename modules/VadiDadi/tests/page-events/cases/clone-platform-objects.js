// Which objects a game can clone: of the platform's objects only the serialisable interfaces, as
// structuredClone answers in the browser. Every other platform object is a DataCloneError, however
// its interface is built.
const makers = {
  event: () => new Event('x'), customEvent: () => new CustomEvent('x', { detail: 1 }), eventTarget: () => new EventTarget(),
  abortController: () => new AbortController(), abortSignal: () => new AbortController().signal,
  textEncoder: () => new TextEncoder(), textDecoder: () => new TextDecoder(), url: () => new URL('http://a.test/x?y=1'),
  searchParams: () => new URLSearchParams('a=1'), headers: () => new Headers({ a: '1' }),
  blob: () => new Blob(['ab']), file: () => new File(['ab'], 'f.txt'), formData: () => new FormData(),
  domRect: () => new DOMRect(1, 2, 3, 4), domRectReadOnly: () => new DOMRectReadOnly(1, 2, 3, 4), domPoint: () => new DOMPoint(1, 2),
  domPointReadOnly: () => new DOMPointReadOnly(1, 2), domMatrix: () => new DOMMatrix(), domMatrixReadOnly: () => new DOMMatrixReadOnly(), domQuad: () => new DOMQuad(),
  imageData: () => new ImageData(1, 1), path2d: () => new Path2D(), domException: () => new DOMException('m', 'AbortError'),
  readableStream: () => new ReadableStream(), writableStream: () => new WritableStream(), transformStream: () => new TransformStream(),
  messageChannel: () => new MessageChannel(), messagePort: () => new MessageChannel().port1,
  document: () => document, element: () => document.createElement('div'), text: () => document.createTextNode('t'),
  fragment: () => document.createDocumentFragment(), comment: () => document.createComment('c'),
  style: () => document.createElement('div').style, classList: () => document.createElement('div').classList,
  attributes: () => document.createElement('div').attributes, childNodes: () => document.body.childNodes,
  children: () => document.body.children, range: () => document.createRange(), treeWalker: () => document.createTreeWalker(document),
  mutationObserver: () => new MutationObserver(() => {}), canvas: () => document.createElement('canvas'),
  context2d: () => document.createElement('canvas').getContext('2d'), gradient: () => document.createElement('canvas').getContext('2d').createLinearGradient(0, 0, 1, 1),
  image: () => new Image(), window: () => window, location: () => location, history: () => history, navigator: () => navigator,
  localStorage: () => localStorage, performance: () => performance, mark: () => performance.mark('m'), crypto: () => crypto,
  screen: () => screen, selection: () => getSelection(), computedStyle: () => getComputedStyle(document.body),
  styleSheets: () => document.styleSheets, domParser: () => new DOMParser(), xhr: () => new XMLHttpRequest(),
  request: () => new Request('http://a.test/'), response: () => new Response('x'), keyboardEvent: () => new KeyboardEvent('keydown'),
  mouseEvent: () => new MouseEvent('click'), offscreenCanvas: () => new OffscreenCanvas(1, 1), textMetrics: () => document.createElement('canvas').getContext('2d').measureText('a'),
  audioContext: () => new AudioContext(), gain: () => new AudioContext().createGain(), audioBuffer: () => new AudioBuffer({ length: 1, sampleRate: 44100 }),
  intersectionObserver: () => new IntersectionObserver(() => {}), resizeObserver: () => new ResizeObserver(() => {}),
  fontFace: () => new FontFace('x', 'url(x.woff)'), fonts: () => document.fonts, cssStyleSheet: () => new CSSStyleSheet(),
  matchMedia: () => matchMedia('(min-width: 1px)'), compression: () => new CompressionStream('gzip'), textEncoderStream: () => new TextEncoderStream(),
  worker: () => new Worker(URL.createObjectURL(new Blob([''], { type: 'text/javascript' }))),
};
const out = {};
for (const key of Object.keys(makers)) {
  let value;
  try { value = makers[key](); } catch (e) { out[key] = ['unmade', e.name]; continue; }
  if (typeof value === 'string') { out[key] = [value]; continue; }
  try {
    const copy = structuredClone(value);
    out[key] = ['cloned', Object.prototype.toString.call(copy)];
  } catch (e) { out[key] = [e.name]; }
}
const lines = Object.keys(out).map((key) => [key].concat(out[key]).join('|'));

// The serialisable ones keep their state and the reading realm's prototype through each route a
// game clones by, bare and nested, with repeated references kept as one object.
const num = (x) => (Object.is(x, -0) ? '-0' : String(x));
const bytesOf = (view) => Array.from(view).join('.');
const samples = {
  blob: () => new Blob(['a\u00e9', new Uint8Array([0, 255, 7])], { type: 'Text/Plain' }),
  emptyBlob: () => new Blob([]),
  slicedBlob: () => new Blob(['0123456789'], { type: 'a/b' }).slice(2, 6, 'c/d'),
  file: () => new File(['xyz'], 'n\u00e4me.txt', { type: 'image/png', lastModified: 1234567 }),
  imageData: () => { const d = new ImageData(2, 3); for (let i = 0; i < d.data.length; i++) d.data[i] = i * 11; return d; },
  imageDataOfArray: () => new ImageData(new Uint8ClampedArray([1, 2, 3, 4, 5, 6, 7, 8]), 1),
  domMatrix: () => new DOMMatrix([1.5, -0, 3, 4, 5e-324, -6]),
  domMatrix3d: () => { const m = new DOMMatrix(); m.m33 = 2; m.m43 = NaN; m.m14 = -0; return m; },
  domMatrixReadOnly: () => new DOMMatrixReadOnly([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]),
  domRectReadOnly: () => new DOMRectReadOnly(-1.25, 2, -3, 1e300),
  domRect: () => new DOMRect(-0, NaN, Infinity, 4),
  domPoint: () => new DOMPoint(1.5, -0, NaN, -1e300),
  domPointReadOnly: () => new DOMPointReadOnly(1, 2, 3, 0),
  domQuad: () => { const q = new DOMQuad({ x: 1, y: 2 }, { x: -0, w: 0 }); q.p3.z = NaN; return q; },
};
const matrixNames = ['m11', 'm12', 'm13', 'm14', 'm21', 'm22', 'm23', 'm24', 'm31', 'm32', 'm33', 'm34', 'm41', 'm42', 'm43', 'm44'];
async function describe(v) {
  const proto = Object.getPrototypeOf(v);
  const head = [Object.prototype.toString.call(v)];
  if (proto === File.prototype || proto === Blob.prototype) {
    head.push(proto === File.prototype ? 'File' : 'Blob', v.type, v.size, bytesOf(new Uint8Array(await v.arrayBuffer())));
    if (proto === File.prototype) head.push(v.name, v.lastModified);
  } else if (proto === ImageData.prototype) {
    head.push('ImageData', v.width, v.height, v.colorSpace, v.data instanceof Uint8ClampedArray, bytesOf(v.data));
  } else if (proto === DOMMatrix.prototype || proto === DOMMatrixReadOnly.prototype) {
    head.push(proto === DOMMatrix.prototype ? 'DOMMatrix' : 'DOMMatrixReadOnly', v.is2D, matrixNames.map((n) => num(v[n])).join(' '));
  } else if (proto === DOMRectReadOnly.prototype || proto === DOMRect.prototype) {
    head.push(proto === DOMRect.prototype ? 'DOMRect' : 'DOMRectReadOnly', num(v.x), num(v.y), num(v.width), num(v.height), num(v.top), num(v.left));
  } else if (proto === DOMPointReadOnly.prototype || proto === DOMPoint.prototype) {
    head.push(proto === DOMPoint.prototype ? 'DOMPoint' : 'DOMPointReadOnly', num(v.x), num(v.y), num(v.z), num(v.w));
  } else if (proto === DOMQuad.prototype) {
    head.push('DOMQuad', [v.p1, v.p2, v.p3, v.p4].map((p) => [Object.getPrototypeOf(p) === DOMPoint.prototype, num(p.x), num(p.y), num(p.z), num(p.w)].join(' ')).join(';'));
  } else {
    head.push('other', Object.keys(v).join(' '));
  }
  return head.join(',');
}
// A value as text, an object met again written as a reference to its first place.
async function shapeOf(value, seen = new Map()) {
  if (value === null || typeof value !== 'object') return typeof value === 'number' ? num(value) : JSON.stringify(value);
  if (seen.has(value)) return '#' + seen.get(value);
  seen.set(value, seen.size);
  const parts = [];
  if (Array.isArray(value)) {
    for (const item of value) parts.push(await shapeOf(item, seen));
    return '[' + parts.join(',') + ']';
  }
  if (value instanceof Map) {
    for (const [k, v] of value) parts.push((await shapeOf(k, seen)) + '=>' + (await shapeOf(v, seen)));
    return 'Map{' + parts.join(',') + '}';
  }
  if (value instanceof Set) {
    for (const item of value) parts.push(await shapeOf(item, seen));
    return 'Set{' + parts.join(',') + '}';
  }
  if (Object.getPrototypeOf(value) === Object.prototype) {
    for (const key of Object.keys(value)) parts.push(key + ':' + (await shapeOf(value[key], seen)));
    return '{' + parts.join(',') + '}';
  }
  return '<' + (await describe(value)) + '>';
}
const withDeadline = (executor) => new Promise((resolve) => {
  const timer = setTimeout(() => resolve('timeout'), 3000);
  executor((value) => { clearTimeout(timer); resolve(value); });
});
const routes = {
  clone: async (v) => structuredClone(v),
  port: (v) => withDeadline((done) => {
    const channel = new MessageChannel();
    channel.port2.onmessage = (e) => { done(e.data); channel.port1.close(); channel.port2.close(); };
    channel.port2.onmessageerror = () => done('messageerror');
    channel.port1.postMessage(v);
  }),
  history: async (v) => { history.replaceState(v, ''); return history.state; },
};
const shapes = {
  bare: (v) => v,
  object: (v) => ({ a: v, b: 1 }),
  array: (v) => [1, v],
  mapValue: (v) => new Map([['k', v]]),
  mapKey: (v) => new Map([[v, 'v']]),
  set: (v) => new Set([v, 2]),
  repeated: (v) => ({ a: v, b: [v, { c: v }], m: new Map([[v, v]]), s: new Set([v]) }),
};
// Nested shapes made from a seed: trees of objects, arrays, Maps and Sets over a few instances
// that appear more than once.
function nestedShape(seed) {
  let state = seed * 2654435761 % 4294967296;
  const next = (n) => { state = (state * 1103515245 + 12345) % 2147483648; return state % n; };
  const keys = Object.keys(samples);
  const pool = [0, 1, 2].map(() => samples[keys[next(keys.length)]]());
  const build = (depth) => {
    const pick = next(depth > 2 ? 2 : 6);
    if (pick === 0) return pool[next(pool.length)];
    if (pick === 1) return next(2) === 0 ? next(100) : 's' + next(10);
    const n = 1 + next(3);
    const children = [];
    for (let i = 0; i < n; i++) children.push(build(depth + 1));
    if (pick === 2) return children;
    if (pick === 3) return Object.fromEntries(children.map((c, i) => ['k' + i, c]));
    if (pick === 4) return new Map(children.map((c, i) => [i % 2 === 0 ? c : 'k' + i, c]));
    return new Set(children);
  };
  return { root: build(0), again: pool[0] };
}
async function serialisable() {
  for (const route of Object.keys(routes)) {
    for (const sample of Object.keys(samples)) {
      for (const shape of Object.keys(shapes)) {
        const source = samples[sample]();
        let text;
        try {
          const copy = await routes[route](shapes[shape](source));
          text = typeof copy === 'string' ? copy : await shapeOf(copy);
          if (copy === source) text += ' same';
        } catch (e) { text = e.name; }
        lines.push(['serialisable', route, sample, shape, text].join('|'));
      }
    }
    for (let seed = 1; seed <= 12; seed++) {
      let text;
      try { text = await shapeOf(await routes[route](nestedShape(seed))); } catch (e) { text = e.name; }
      lines.push(['nested', route, seed, text].join('|'));
    }
  }
  // The pixels' buffer transferred with the image, and an image whose pixels went away first.
  const sent = samples.imageData();
  try {
    const copy = structuredClone({ image: sent, pixels: sent.data.buffer }, { transfer: [sent.data.buffer] });
    lines.push(['transfer', await shapeOf(copy), sent.data.length, copy.image.data.buffer === copy.pixels].join('|'));
  } catch (e) { lines.push('transfer|' + e.name); }
  for (const route of Object.keys(routes)) {
    const image = samples.imageData();
    structuredClone(image.data.buffer, { transfer: [image.data.buffer] });
    let text;
    try { text = await shapeOf(await routes[route]([image])); } catch (e) { text = e.name; }
    lines.push(['detached', route, text].join('|'));
  }
  // A bitmap clones while open; a closed one is refused.
  for (const close of [false, true]) {
    let text;
    try {
      const bitmap = await createImageBitmap(samples.imageData());
      if (close) bitmap.close();
      const copy = structuredClone(bitmap);
      text = [Object.prototype.toString.call(copy), copy.width, copy.height].join();
    } catch (e) { text = e.name; }
    lines.push([close ? 'closedBitmap' : 'openBitmap', text].join('|'));
  }
  // Instances of a page's subclasses clone as the interface; objects that only borrow its
  // prototype are no instances.
  class MyBlob extends Blob {}
  class MyMatrix extends DOMMatrix {}
  for (const [name, make] of [['subBlob', () => new MyBlob(['q'])], ['subMatrix', () => new MyMatrix([1, 2, 3, 4, 5, 6])],
    ['borrowedBlob', () => Object.create(Blob.prototype)], ['borrowedImage', () => Object.create(ImageData.prototype)]]) {
    let text;
    try { text = await shapeOf(structuredClone(make())); } catch (e) { text = e.name; }
    lines.push([name, text].join('|'));
  }
}
serialisable().catch((e) => lines.push('failed|' + e)).then(() => {
  globalThis.caseLog = lines;
  globalThis.caseDone = true;
});
