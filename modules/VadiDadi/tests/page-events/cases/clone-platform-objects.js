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
globalThis.caseLog = Object.keys(out).map((key) => [key].concat(out[key]).join('|'));
globalThis.caseDone = true;
