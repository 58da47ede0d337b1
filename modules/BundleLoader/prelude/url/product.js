// Bundle rooting of URLs. Owns the product record, set once by the fetch script.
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
  product = { href: serialize(record), record, origin: origin(bundleBase), artifactPath: path.endsWith('/') ? path.slice(0, -1) : path };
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
  let text = input.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
  if (product && baseRecord && /^[\/\\](?![\/\\])/.test(text) && isSpecial(baseRecord.scheme) &&
      product.origin !== 'null' && origin(baseRecord) === product.origin) {
    const path = text.split(/[?#]/)[0].replace(/\\/g, '/');
    const ap = product.artifactPath;
    const reserved = path === '/__game-assets' || path.startsWith('/__game-assets/');
    const inside = ap !== '' && (path === ap || path.startsWith(ap + '/'));
    if (!reserved && !inside) text = ap + text;
  }
  if (base === undefined && !parsedBase && schemeStart.test(text)) return basicURLParse(text, null);
  return basicURLParse(text, baseRecord);
}
