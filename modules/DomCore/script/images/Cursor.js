// The page's cursor: the computed `cursor` of the element under the mouse, handed to the native
// side whenever it changes: its `url(...)` images (with their hotspots) in order, then the keyword
// the host falls back to.
const cursorApplyNative = typeof native.cursorApply === 'function' ? native.cursorApply : undefined;
let appliedCursorText = null;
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
function cursorRequest(state, text) {
  const candidates = newList();
  const parts = cursorValueParts(withResolvedUrls(text));
  let keyword = 'auto';
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i];
    if (StringToLowerCase(StringSlice(part, 0, 4)) !== 'url(') {
      if (i === parts.length - 1 && part !== '') keyword = StringToLowerCase(part);
      continue;
    }
    const close = cursorLastIndexOf(part, ')');
    const url = close < 0 ? null : cssImageUrl(StringSlice(part, 0, close + 1));
    if (url === null || url === '') continue;
    const candidate = { __proto__: null, url: reflectURL(url, elementBaseURL(state)) };
    const rest = trimCssWhitespace(StringSlice(part, close + 1));
    const gap = StringIndexOf(rest, ' ');
    if (gap > 0) {
      candidate.x = NumberCtor(StringSlice(rest, 0, gap));
      candidate.y = NumberCtor(trimCssWhitespace(StringSlice(rest, gap + 1)));
    }
    ArrayPush(candidates, candidate);
  }
  return { __proto__: null, candidates, keyword };
}
// `target` is the element the mouse is over (or null outside the page).
function updateGuestCursor(target) {
  if (cursorApplyNative === undefined) return;
  const state = target === null || target === undefined ? undefined : stateOf(target);
  const values = state !== undefined && state.type === ELEMENT_NODE ? computedValuesOf(state) : null;
  const text = values !== null && typeof values.cursor === 'string' && values.cursor !== '' ? values.cursor : 'auto';
  if (text === appliedCursorText) return;
  appliedCursorText = text;
  const request = cursorRequest(state, text);
  FunctionCall(cursorApplyNative, native, request.candidates, request.keyword);
}
