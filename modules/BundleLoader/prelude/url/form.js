// application/x-www-form-urlencoded lists, and scalar value strings.
import { callIndexOf, callToWellFormed, callJoin, callMap, callPush, callReplace, callSlice, callSplit, itemsOf } from '../intrinsics.js';
import { decodeUrlUtf8, percentDecodeBytes, percentEncode } from './encoding.js';

export function parseForm(text) {
  const pairs = [];
  for (const part of itemsOf(callSplit(text, '&'))) {
    if (part === '') continue;
    const eq = callIndexOf(part, '=');
    const name = eq < 0 ? part : callSlice(part, 0, eq), value = eq < 0 ? '' : callSlice(part, eq + 1);
    const decode = (s) => decodeUrlUtf8(percentDecodeBytes(callReplace(s, /\+/g, ' ')), false);
    callPush(pairs, [decode(name), decode(value)]);
  }
  return pairs;
}
export const serializeForm = (pairs) => callJoin(callMap(pairs, (pair) => percentEncode(pair[0], 'form', true) + '=' +
  percentEncode(pair[1], 'form', true)), '&');
export const usv = (v) => callToWellFormed !== undefined ? callToWellFormed(String(v)) : callReplace(String(v), /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');
