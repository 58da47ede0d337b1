// The fetch that web fonts (and scripts) load with: the packaged content's fetch, captured at
// realm start, with the URL constructor font URLs are resolved with.
import '../layout/LayoutPass.js'; // evaluated before this module
let webFontFetch = null;
let webFontURL = null;

function captureWebFontFetch(fetch) {
  if (typeof fetch !== 'function') return;
  webFontFetch = fetch;
  webFontURL = typeof globalThis.URL === 'function' ? globalThis.URL : null;
}

export { webFontFetch, webFontURL, captureWebFontFetch };
