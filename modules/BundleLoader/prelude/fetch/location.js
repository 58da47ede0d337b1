// location: the document's URL, and reloading as its only navigation. Owns whether a reload is asked for.
import { URL } from '../url/interfaces.js';
import { bootstrap, documentUrl } from './natives.js';
import { productUrl } from './request.js';

const here = new URL(documentUrl);
export const location = Object.create(null);
for (const key of ['origin', 'protocol', 'host', 'hostname', 'port', 'pathname', 'search', 'hash']) {
  Object.defineProperty(location, key, { value: here[key], enumerable: true });
}
let reloadRequested = false;
function reload() {
  if (reloadRequested) return;
  if (typeof bootstrap.requestReload !== 'function') throw new DOMException('Location reload requires a game host', 'NotSupportedError');
  reloadRequested = true; bootstrap.requestReload();
}
// The only navigation a game can make is to its own document: a reload.
function navigate(value) {
  let target;
  try { target = productUrl(value); } catch (e) { throw new DOMException('Invalid location URL', 'SyntaxError'); }
  if (target !== here.href) {
    throw new DOMException("Location navigation to '" + target + "' is not supported; only the current bundle URL can reload",
      'NotSupportedError');
  }
  reload();
}
Object.defineProperty(location, 'href', { get() { return here.href; }, set(value) { navigate(value); }, enumerable: true });
Object.defineProperty(location, 'reload', { value: reload });
Object.defineProperty(location, 'assign', { value: function assign(url) { navigate(url); } });
Object.defineProperty(location, 'replace', { value: function replace(url) { navigate(url); } });
Object.defineProperty(location, 'toString', { value: function toString() { return here.href; } });
bootstrap.refuseClone(location);
Object.freeze(location);
