// application/x-www-form-urlencoded lists, and scalar value strings.
import { decodeUrlUtf8, percentDecodeBytes, percentEncode } from './encoding.js';

export function parseForm(text) {
  const pairs = [];
  for (const part of text.split('&')) {
    if (part === '') continue;
    const eq = part.indexOf('=');
    const name = eq < 0 ? part : part.slice(0, eq), value = eq < 0 ? '' : part.slice(eq + 1);
    const decode = (s) => decodeUrlUtf8(percentDecodeBytes(s.replace(/\+/g, ' ')), false);
    pairs.push([decode(name), decode(value)]);
  }
  return pairs;
}
export const serializeForm = (pairs) => pairs.map(([n, v]) => percentEncode(n, 'form', true) + '=' +
  percentEncode(v, 'form', true)).join('&');
export const usv = (v) => String(v).toWellFormed ? String(v).toWellFormed() : String(v).replace(
  /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');
