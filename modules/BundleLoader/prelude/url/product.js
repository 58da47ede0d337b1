// Bundle rooting of URLs. Owns the product record, set once by the fetch script.
import { callEndsWith, callReplace, callSlice, callSplit, callStartsWith } from '../intrinsics.js';
import { isSpecial } from './encoding.js';
import { basicURLParse, origin, serialize, serializePath } from './parser.js';
import { usv } from './form.js';

// Bundle rooting: set once by the fetch prelude; without it URLs parse as on the web.
let product = null;
export function configureProduct(documentHref, bundleBaseHref) {
  const record = basicURLParse(documentHref, null);
  if (record === null) throw new TypeError('Invalid document URL');
  const bundleBase = basicURLParse(bundleBaseHref, null);
  if (bundleBase === null) throw new TypeError('Invalid bundle base URL');
  const path = serializePath(bundleBase);
  product = { href: serialize(record), record, origin: origin(bundleBase), artifactPath: callEndsWith(path, '/') ? callSlice(path, 0, -1) : path };
}
const schemeStart = /^[A-Za-z][A-Za-z0-9+\-.]*:/;
export function parseProductURL(input, base, parsedBase) {
  input = usv(input);
  let baseRecord = null;
  if (parsedBase) baseRecord = parsedBase;
  else if (product && (base === undefined || usv(base) === product.href)) baseRecord = product.record;
  else if (base !== undefined) {
    baseRecord = basicURLParse(usv(base), null);
    if (baseRecord === null) return null;
  }
  let text = callReplace(callReplace(input, /^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, ''), /[\t\n\r]/g, '');
  if (product && baseRecord && /^[\/\\](?![\/\\])/.test(text) && isSpecial(baseRecord.scheme) &&
      product.origin !== 'null' && origin(baseRecord) === product.origin) {
    const path = callReplace(callSplit(text, /[?#]/)[0], /\\/g, '/');
    const ap = product.artifactPath;
    const reserved = path === '/__game-assets' || callStartsWith(path, '/__game-assets/');
    const inside = ap !== '' && (path === ap || callStartsWith(path, ap + '/'));
    if (!reserved && !inside) text = ap + text;
  }
  if (base === undefined && !parsedBase && schemeStart.test(text)) return basicURLParse(text, null);
  return basicURLParse(text, baseRecord);
}
