// The page's cursor: the computed `cursor` of the element under the mouse, handed to the native
// side whenever it changes: its `url(...)` images (with their hotspots) in order, then the keyword
// the host falls back to.
import './ImageBitmap.js'; // evaluated before this module
import { FunctionCall, NumberCtor, NumberIsFinite, StringCtor, StringSlice, StringToLowerCase, newList,
  trimCssWhitespace, uncurry } from '../frame/intrinsics.js';
import { native } from '../frame/bootstrap.js';
import { ELEMENT_NODE, stateOf } from '../tree/node-state.js';
import { withResolvedUrls } from '../style/StyleRows.js';
import { computedValuesOf } from '../style/StyleClient.js';
import { ArrayPush, JSONStringify } from '../core/Intrinsics.js';
import { elementBaseURL, reflectURL } from '../forms/reflection.js';
import { cssImageUrl } from './HTMLImageElement.js';
const cursorApplyNative = typeof native.cursorApply === 'function' ? native.cursorApply : undefined;
let appliedCursorKey = null;
const cursorLastIndexOf = uncurry(StringCtor.prototype.lastIndexOf);

// Top-level comma-separated parts of a CSS value (commas inside brackets and strings stay).
function cursorValueParts(text) {
  const parts = newList();
  let depth = 0;
  let quote = '';
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote !== '') {
      if (c === '\\') i++;
      else if (c === quote) quote = '';
    } else if (c === '"' || c === "'") quote = c;
    else if (c === '(') depth++;
    else if (c === ')') depth--;
    else if (c === ',' && depth === 0) {
      ArrayPush(parts, trimCssWhitespace(StringSlice(text, start, i)));
      start = i + 1;
    }
  }
  ArrayPush(parts, trimCssWhitespace(StringSlice(text, start)));
  return parts;
}
// The keywords the host can show; any other last part stands for "default".
const cursorKeywords = {
  __proto__: null, auto: true, default: true, pointer: true, text: true, move: true, 'not-allowed': true,
  wait: true, progress: true, crosshair: true, help: true, none: true, 'ew-resize': true, 'ns-resize': true,
  'nesw-resize': true, 'nwse-resize': true, 'e-resize': true, 'w-resize': true, 'n-resize': true, 's-resize': true,
  'ne-resize': true, 'sw-resize': true, 'nw-resize': true, 'se-resize': true, 'col-resize': true, 'row-resize': true,
  grab: true, grabbing: true, copy: true, 'no-drop': true, 'all-scroll': true, 'zoom-in': true, 'zoom-out': true,
};
// The index of the parenthesis closing the one at `open`, quotes and escapes respected; -1 if none.
function cursorUrlEnd(part, open) {
  let depth = 0;
  let quote = '';
  for (let i = open; i < part.length; i++) {
    const c = part[i];
    if (c === '\\') i++;
    else if (quote !== '') { if (c === quote) quote = ''; }
    else if (c === '"' || c === "'") quote = c;
    else if (c === '(') depth++;
    else if (c === ')' && --depth === 0) return i;
  }
  return -1;
}
function cursorWhitespace(c) {
  return c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f';
}
// A CSS number: digits with an optional fraction and exponent; NaN for anything else.
function cursorNumber(text) {
  let i = 0;
  if (text[i] === '+' || text[i] === '-') i++;
  let digits = 0;
  while (i < text.length && text[i] >= '0' && text[i] <= '9') { i++; digits++; }
  if (text[i] === '.') {
    i++;
    while (i < text.length && text[i] >= '0' && text[i] <= '9') { i++; digits++; }
  }
  if (digits === 0) return NaN;
  if (text[i] === 'e' || text[i] === 'E') {
    i++;
    if (text[i] === '+' || text[i] === '-') i++;
    const start = i;
    while (i < text.length && text[i] >= '0' && text[i] <= '9') i++;
    if (i === start) return NaN;
  }
  return i === text.length ? NumberCtor(text) : NaN;
}
// The hotspot after a cursor URL: nothing (0 0) or exactly two finite numbers; null otherwise.
function cursorHotspot(rest) {
  if (rest === '') return [0, 0];
  let gap = 0;
  while (gap < rest.length && !cursorWhitespace(rest[gap])) gap++;
  let second = gap;
  while (second < rest.length && cursorWhitespace(rest[second])) second++;
  if (gap === rest.length || second === rest.length) return null;
  const x = cursorNumber(StringSlice(rest, 0, gap));
  const y = cursorNumber(StringSlice(rest, second));
  return NumberIsFinite(x) && NumberIsFinite(y) ? [x, y] : null;
}
// The last part is always the keyword; the parts before it that are url(...) images are the
// candidates, in order.
function cursorRequest(state, text) {
  const candidates = newList();
  const parts = cursorValueParts(withResolvedUrls(text));
  const last = StringToLowerCase(parts[parts.length - 1]);
  const keyword = cursorKeywords[last] === true ? last : 'default';
  for (let i = 0; i < parts.length - 1; i++) {
    const part = parts[i];
    if (StringToLowerCase(StringSlice(part, 0, 4)) !== 'url(') continue;
    const close = cursorUrlEnd(part, 3);
    if (close < 0) continue;
    const url = cssImageUrl(StringSlice(part, 0, close + 1));
    if (url === null || url === '') continue;
    const hotspot = cursorHotspot(trimCssWhitespace(StringSlice(part, close + 1)));
    if (hotspot === null) continue;
    ArrayPush(candidates, { __proto__: null, url: reflectURL(url, elementBaseURL(state)), hotspotX: hotspot[0], hotspotY: hotspot[1] });
  }
  return { __proto__: null, candidates, keyword };
}
// `target` is the element the mouse is over (or null outside the page).
function updateGuestCursor(target) {
  if (cursorApplyNative === undefined) return;
  const state = target === null || target === undefined ? undefined : stateOf(target);
  const values = state !== undefined && state.type === ELEMENT_NODE ? computedValuesOf(state) : null;
  const text = values !== null && typeof values.cursor === 'string' && values.cursor !== '' ? values.cursor : 'auto';
  const request = cursorRequest(state, text);
  // URLs resolve against each element's base, so the resolved request is what is compared.
  const key = JSONStringify([request.candidates, request.keyword]);
  if (key === appliedCursorKey) return;
  appliedCursorKey = key;
  FunctionCall(cursorApplyNative, native, request.candidates, request.keyword);
}

export { updateGuestCursor };
