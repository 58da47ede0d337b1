// Reading the engine's answers: rows become computed-values records, responses are checked
// member by member before anything is adopted, and interned URLs resolve through the client's table.
import './UserAgentSheet.js'; // evaluated before this module
import { styleState } from './StyleState.js';
import { setOfList, ArrayJoin, MapCtor, MapGet, MapHas, MapSet, NumberCtor, NumberIsFinite, ObjectCreate, ObjectFreeze,
  ObjectGetPrototypeOf, ObjectHasOwn, RegExpExec, SetAdd, SetCtor, SetForEach, SetHas, StringIndexOf, StringSlice,
  WeakMapCtor, asciiLower, mutationArrayIndexOf, mutationArraySlice, newList, trimCssWhitespace } from '../frame/intrinsics.js';
import { styleArrayIsArray, styleCopyRecord, styleJsonParse, styleListPush, styleMapClear, styleNumberIsSafeInteger,
  styleObjectKeys, styleRegExpTest, styleReplaceMatches, styleSplitTopLevelWhitespace, styleStartsWith } from './StyleIntrinsics.js';
import { splitStyleTopLevel } from './CssScanner.js';
import { parseCssColor } from './CssColors.js';
import { cssRgbText, shimmedCssComputedValue, shimmedCssCustomPrefix, shimmedCssProperties } from './CssShim.js';
import { initialCssStyle } from './FallbackTables.js';
import { enginePropertyNames } from './UserAgentSheet.js';
import { engineRowLiteral, engineRowLiteralColumns } from 'generated/style/RowLiteral.js';
import { referencedStyleRow, styleClient, styleDeltaKnob, styleRowElements } from './StyleClient.js';
const styleUrlTable = new MapCtor();
let styleUrlGeneration = 0;
const quotedStyleUrl = /url\((["'])((?:\\.|(?!\1)[^\\])*)\1\)/g;
const styleInternedScheme = 'ui-interned-url:';
const emptyCustomProperties = ObjectFreeze(new MapCtor());
const engineRowInitialValues = (() => {
  const values = styleCopyRecord(initialCssStyle);
  for (let i = 0; i < enginePropertyNames.length; i++) {
    if (!(enginePropertyNames[i] in values)) values[enginePropertyNames[i]] = undefined;
  }
  values['mask-position'] = initialCssStyle['mask-position'];
  values['-webkit-text-stroke-width'] = initialCssStyle['-webkit-text-stroke-width'];
  values['-webkit-text-stroke-color'] = initialCssStyle['-webkit-text-stroke-color'];
  return values;
})();
// Engine records hold their row's columns as own properties over this shared template, so a row
// costs its columns, not every initial value. Nothing ever writes the template.
const engineRecordNames = (() => {
  const names = new SetCtor(styleObjectKeys(engineRowInitialValues));
  const derived = ['white-space', 'overflow', 'border-color', 'border-width', 'border-radius', 'padding', 'grid-area'];
  for (let i = 0; i < derived.length; i++) SetAdd(names, derived[i]);
  const list = newList();
  SetForEach(names, (name) => styleListPush(list, name));
  return ObjectFreeze(list);
})();
// OPTIMIZATION: when the engine's columns are the ones the literal was generated from, every record
// is one object literal of a single shape.
const engineRowLiteralUsable = (() => {
  if (enginePropertyNames.length !== engineRowLiteralColumns.length) return false;
  for (let i = 0; i < enginePropertyNames.length; i++) if (enginePropertyNames[i] !== engineRowLiteralColumns[i]) return false;
  return true;
})();
function copyComputedValues(values) {
  const copy = ObjectCreate(ObjectGetPrototypeOf(values));
  const keys = styleObjectKeys(values);
  for (let i = 0; i < keys.length; i++) copy[keys[i]] = values[keys[i]];
  return copy;
}
// The values of an element the engine left undisplayed: the initial ones with display none, shared
// the same way, so that a large hidden subtree costs no copy of every initial value per element.
const undisplayedInitialValues = (() => {
  const values = styleCopyRecord(initialCssStyle);
  values.display = 'none';
  return values;
})();
const undisplayedRecordNames = ObjectFreeze(styleObjectKeys(undisplayedInitialValues));
function computedValueNames(values) {
  const template = ObjectGetPrototypeOf(values);
  if (template === engineRowInitialValues) return engineRecordNames;
  if (template === undisplayedInitialValues) {
    const own = styleObjectKeys(values);
    if (own.length === 0) return undisplayedRecordNames;
    const names = setOfList(undisplayedRecordNames);
    for (let i = 0; i < own.length; i++) SetAdd(names, own[i]);
    const list = newList();
    SetForEach(names, (name) => styleListPush(list, name));
    return list;
  }
  return styleObjectKeys(values);
}
function computedValuesRecord(values, customProperties, flags) {
  return { __proto__: null, values, customProperties, shimmedDeclared: flags.shimmedDeclared ?? null,
    nativeBackgroundClip: flags.nativeBackgroundClip ?? null, nativeFilter: flags.nativeFilter,
    fallback: flags.fallback === true, undisplayed: flags.undisplayed === true, fontScope: null, shimInherited: 0 };
}
function resolveInternedUrl(candidate) {
  if (!styleStartsWith(candidate, styleInternedScheme)) return candidate;
  const digits = StringSlice(candidate, styleInternedScheme.length);
  if (!styleRegExpTest(/^[0-9]+$/, digits)) return '';
  const url = MapGet(styleUrlTable, NumberCtor(digits));
  return url === undefined ? '' : url;
}
function withResolvedUrls(value) {
  if (typeof value !== 'string' || StringIndexOf(value, styleInternedScheme) < 0) return value;
  return styleReplaceMatches(quotedStyleUrl, value, (whole, quote, body) => {
    if (!styleStartsWith(body, styleInternedScheme)) return whole;
    const url = resolveInternedUrl(body);
    return 'url("' + styleReplaceMatches(/["\\]/g, url, (c) => '\\' + c) + '")';
  });
}
function cssFourValueShorthand(top, right, bottom, left) {
  if (left !== right) return top + ' ' + right + ' ' + bottom + ' ' + left;
  if (top !== bottom) return top + ' ' + right + ' ' + bottom;
  if (top !== right) return top + ' ' + right;
  return top;
}
function firstToken(text) {
  const trimmed = trimCssWhitespace(typeof text === 'string' ? text : '');
  if (trimmed === '') return '0px';
  const space = RegExpExec(/\s/, trimmed);
  return space === null ? trimmed : StringSlice(trimmed, 0, space.index);
}
// The stroke's longhands: the width in px (em against the font size), the colour as rgb().
function textStrokeLonghands(values) {
  const tokens = styleSplitTopLevelWhitespace(trimCssWhitespace(values['-webkit-text-stroke'] ?? '0 currentcolor'));
  const size = NumberCtor(StringSlice(values['font-size'] ?? '16px', 0, -2));
  const fontSize = NumberIsFinite(size) ? size : 16;
  const match = RegExpExec(/^([0-9.]+)(px|em|rem)?$/i, tokens[0]);
  let width = 0;
  if (match !== null) {
    const n = NumberCtor(match[1]);
    const unit = match[2] === undefined ? 'px' : asciiLower(match[2]);
    width = unit === 'px' ? n : unit === 'em' ? n * fontSize : n * 16;
  }
  const current = parseCssColor(values.color ?? '') ?? [0, 0, 0, 1];
  const colourText = tokens.length > 1 ? ArrayJoin(mutationArraySlice(tokens, 1), ' ') : 'currentcolor';
  const colour = parseCssColor(colourText, current) ?? [0, 0, 0, 0];
  values['-webkit-text-stroke-width'] = (NumberIsFinite(width) ? width : 0) + 'px';
  values['-webkit-text-stroke-color'] = cssRgbText(colour);
}
// The names a record's values take from something other than their own column (derived,
// shimmed or rewritten after the columns are read): a column patch may change any of them.
// Keep in step with deriveRowValues, engineValuesFromRow and textStrokeLonghands.
const engineRowRewrittenNames = (() => {
  const list = newList();
  const derived = ['white-space', 'overflow', 'border-color', 'border-width', 'border-radius', 'padding', 'grid-area',
    'mask-position', '-webkit-text-stroke-width', '-webkit-text-stroke-color'];
  for (let i = 0; i < derived.length; i++) styleListPush(list, derived[i]);
  for (let i = 0; i < shimmedCssProperties.length; i++) styleListPush(list, shimmedCssProperties[i].property);
  return ObjectFreeze(list);
})();
function deriveRowValues(values) {
  const collapse = values['white-space-collapse'];
  const wrap = values['text-wrap-mode'];
  if (collapse !== undefined && wrap !== undefined) {
    values['white-space'] = collapse === 'preserve' ? (wrap === 'nowrap' ? 'pre' : 'pre-wrap')
      : collapse === 'preserve-breaks' ? 'pre-line' : collapse === 'break-spaces' ? 'break-spaces'
      : (wrap === 'nowrap' ? 'nowrap' : 'normal');
  }
  if (values['overflow-x'] !== undefined) values.overflow = values['overflow-x'] === values['overflow-y']
    ? values['overflow-x'] : values['overflow-x'] + ' ' + values['overflow-y'];
  if (values['border-top-color'] !== undefined) values['border-color'] = values['border-top-color'];
  if (values['border-top-width'] !== undefined) values['border-width'] = values['border-top-width'];
  if (values['border-top-left-radius'] !== undefined) {
    values['border-radius'] = firstToken(values['border-top-left-radius']) + ' ' + firstToken(values['border-top-right-radius']) +
      ' ' + firstToken(values['border-bottom-right-radius']) + ' ' + firstToken(values['border-bottom-left-radius']);
  }
  if (values['padding-top'] !== undefined) {
    values.padding = cssFourValueShorthand(values['padding-top'], values['padding-right'], values['padding-bottom'], values['padding-left']);
  }
  const area = values['grid-row-start'];
  values['grid-area'] = area !== undefined && area === values['grid-column-start'] &&
    styleRegExpTest(/^[a-zA-Z_-][a-zA-Z0-9_-]*$/, area) && area !== 'auto' && area !== 'span' ? area : 'auto';
  if (values['mask-position-x'] === '0%' && values['mask-position-y'] === '0%') {
    // OPTIMIZATION: the initial single layer, by far the most common.
    values['mask-position'] = '0% 0%';
  } else if (values['mask-position-x'] !== undefined) {
    const xs = splitStyleTopLevel(values['mask-position-x'], ',');
    const ys = splitStyleTopLevel(values['mask-position-y'] ?? '0%', ',');
    const pairs = newList();
    for (let i = 0; i < xs.length; i++) styleListPush(pairs, xs[i] + ' ' + ys[i % ys.length]);
    values['mask-position'] = ArrayJoin(pairs, ', ');
  }
}
// The computed-values record of a row already known to be well formed.
function engineValuesFromRow(row) {
  const custom = row[row.length - 1];
  if (enginePropertyNames.length === 0) {
    const customProperties = new MapCtor();
    const keys = styleObjectKeys(custom);
    for (let i = 0; i < keys.length; i++) MapSet(customProperties, keys[i], custom[keys[i]]);
    return computedValuesRecord(styleCopyRecord(initialCssStyle), customProperties, { fallback: true });
  }
  if (row[0] === '') {
    const values = ObjectCreate(undisplayedInitialValues);
    return computedValuesRecord(values, emptyCustomProperties, { fallback: true, undisplayed: true });
  }
  let values;
  if (engineRowLiteralUsable) {
    values = engineRowLiteral(row, engineRowInitialValues);
  } else {
    values = ObjectCreate(engineRowInitialValues);
    for (let i = 0; i < enginePropertyNames.length; i++) values[enginePropertyNames[i]] = row[i];
  }
  deriveRowValues(values);
  const nativeBackgroundClip = values['background-clip'];
  const nativeFilter = values.filter;
  let customProperties = emptyCustomProperties;
  const keys = styleObjectKeys(custom);
  for (let i = 0; i < keys.length; i++) {
    if (styleStartsWith(keys[i], shimmedCssCustomPrefix)) continue;
    if (customProperties === emptyCustomProperties) customProperties = new MapCtor();
    MapSet(customProperties, keys[i], custom[keys[i]]);
  }
  for (let i = 0; i < shimmedCssProperties.length; i++) {
    const entry = shimmedCssProperties[i];
    let declared = custom[entry.carrier];
    if (declared === undefined && entry.property === 'background-clip') declared = nativeBackgroundClip;
    values[entry.property] = shimmedCssComputedValue(entry, declared, undefined, entry.property === 'filter' ? nativeFilter : undefined);
  }
  textStrokeLonghands(values);
  return computedValuesRecord(values, customProperties, { shimmedDeclared: custom, nativeBackgroundClip, nativeFilter });
}
const backgroundImageColumn = mutationArrayIndexOf(enginePropertyNames, 'background-image');
const cursorColumn = mutationArrayIndexOf(enginePropertyNames, 'cursor');
function rowUrlsValid(text, validUrlValue) {
  return validUrlValue === null || validUrlValue(text);
}
const engineColumnIndex = (() => {
  const index = new MapCtor();
  for (let i = 0; i < enginePropertyNames.length; i++) MapSet(index, enginePropertyNames[i], i);
  return index;
})();
// The record of a row a reply repeats, for one more element: its columns as a literal (as
// engineValuesFromRow starts), then what that function derived from them copied from `built`,
// the record it built of the row's first entry (before any element adopted it). `derivedKeys`
// keeps, per such record, the names it derived or rewrote.
// OPTIMIZATION: most rows of a page repeat a few; deriving each again costs several times more.
function engineValuesFromRepeatedRow(row, built, derivedKeys) {
  if (!engineRowLiteralUsable || row[0] === '' || built.fallback) return engineValuesFromRow(row);
  const from = built.values;
  // Records are never written once adopted (a change makes a new one), so elements of one row share
  // one; only display: contents is rewritten per element when it is stored.
  if (from.display !== 'contents') return built;
  let derived = MapGet(derivedKeys, built);
  if (derived === undefined) {
    derived = newList();
    const keys = styleObjectKeys(from);
    for (let i = 0; i < keys.length; i++) {
      const at = MapGet(engineColumnIndex, keys[i]);
      if (at === undefined || row[at] !== from[keys[i]]) styleListPush(derived, keys[i]);
    }
    MapSet(derivedKeys, built, derived);
  }
  const values = engineRowLiteral(row, engineRowInitialValues);
  for (let i = 0; i < derived.length; i++) values[derived[i]] = from[derived[i]];
  return computedValuesRecord(values, built.customProperties, built);
}
// The record of a valid row, else null.
function validatedStyleRow(row, validUrlValue) {
  const columns = enginePropertyNames.length;
  if (!styleArrayIsArray(row) || row.length !== columns + 1) return null;
  for (let i = 0; i < columns; i++) if (typeof row[i] !== 'string') return null;
  if (validUrlValue !== null) {
    if (backgroundImageColumn >= 0 && !rowUrlsValid(row[backgroundImageColumn], validUrlValue)) return null;
    if (cursorColumn >= 0 && !rowUrlsValid(row[cursorColumn], validUrlValue)) return null;
  }
  const custom = row[columns];
  if (custom === null || typeof custom !== 'object' || styleArrayIsArray(custom)) return null;
  const keys = styleObjectKeys(custom);
  for (let i = 0; i < keys.length; i++) {
    if (!styleStartsWith(keys[i], '--') || typeof custom[keys[i]] !== 'string') return null;
  }
  return engineValuesFromRow(row);
}
function safeIntegerAbove(value, least) {
  return typeof value === 'number' && styleNumberIsSafeInteger(value) && value > least;
}
// The common checks of full and sparse responses: null, or the row validator bound to the URLs.
function validatedStyleResponse(payload) {
  if (payload === null || typeof payload !== 'object' || styleArrayIsArray(payload) || ObjectHasOwn(payload, 'needFull')) return null;
  if (!safeIntegerAbove(payload.client, 0) || !safeIntegerAbove(payload.token, 0)) return null;
  if (typeof payload.reset !== 'boolean' || typeof payload.live !== 'boolean') return null;
  if (!styleArrayIsArray(payload.urls) || !styleArrayIsArray(payload.rows)) return null;
  const listed = new MapCtor();
  for (let i = 0; i < payload.urls.length; i++) {
    const entry = payload.urls[i];
    if (!styleArrayIsArray(entry) || entry.length !== 2 || !safeIntegerAbove(entry[0], -1) || typeof entry[1] !== 'string') return null;
    if (MapHas(listed, entry[0])) return null;
    if (!payload.reset && MapHas(styleUrlTable, entry[0]) && MapGet(styleUrlTable, entry[0]) !== entry[1]) return null;
    MapSet(listed, entry[0], entry[1]);
  }
  const reset = payload.reset;
  return (text) => {
    if (StringIndexOf(text, styleInternedScheme) < 0) return true;
    quotedStyleUrl.lastIndex = 0;
    for (;;) {
      const match = RegExpExec(quotedStyleUrl, text);
      if (match === null) return true;
      const body = match[2];
      if (!styleStartsWith(body, styleInternedScheme)) continue;
      const digits = StringSlice(body, styleInternedScheme.length);
      if (!styleRegExpTest(/^[0-9]+$/, digits)) return false;
      const index = NumberCtor(digits);
      if (!styleNumberIsSafeInteger(index)) return false;
      if (!MapHas(listed, index) && (reset || !MapHas(styleUrlTable, index))) return false;
    }
  };
}
function styleResponseNeedsFull(payload) {
  return payload !== null && typeof payload === 'object' && !styleArrayIsArray(payload) && payload.needFull === true &&
    safeIntegerAbove(payload.client, 0) && styleObjectKeys(payload).length === 2;
}
function parsedSparseStyleReply(text) {
  try {
    return styleJsonParse(text);
  } catch (error) {
    return null;
  }
}
const patchableStyleColumns = new SetCtor(['transform', 'transform-origin', 'opacity', 'filter']);
// The row changes of a sparse response, or null when it fails a check.
function validatedSparseStyleRows(payload, token, delta) {
  const validUrl = validatedStyleResponse(payload);
  if (validUrl === null || payload.sparse !== true || payload.client !== styleClient || payload.reset !== false) return null;
  if (delta ? payload.delta !== true : payload.delta === true) return null;
  if (payload.token !== (styleDeltaKnob ? token + 1 : token)) return null;
  const changes = newList();
  const seen = new SetCtor();
  const repeatedRows = new MapCtor();
  // The last reference and the record it gave when that is the shared record itself: the rows a
  // change gives many elements come as runs of one reference (NaN equals no entry).
  let sharedReference = NaN;
  let sharedRecord = null;
  for (let i = 0; i < payload.rows.length; i++) {
    const entry = payload.rows[i];
    if (!styleArrayIsArray(entry) || entry.length !== 3 || !safeIntegerAbove(entry[0], -1) || SetHas(seen, entry[0])) return null;
    SetAdd(seen, entry[0]);
    const element = styleRowElements[entry[0]];
    if (element === undefined || !safeIntegerAbove(entry[1], 0) || entry[1] !== element.styleId) return null;
    const previous = element.computedRecord;
    let next;
    let touchedNames = null;
    if (entry[2] === sharedReference) {
      next = sharedRecord;
    } else if (styleArrayIsArray(entry[2])) {
      next = validatedStyleRow(entry[2], validUrl);
      if (next === null) return null;
    } else if (typeof entry[2] === 'number') {
      // A row repeated within the reply: the index of its first entry, validated there.
      const earlier = referencedStyleRow(payload.rows, entry[2], i);
      if (earlier === null || !styleArrayIsArray(earlier[2])) return null;
      const built = changes[entry[2]].next;
      next = engineValuesFromRepeatedRow(earlier[2], built, repeatedRows);
      if (next === null) return null;
      if (next === built) {
        sharedReference = entry[2];
        sharedRecord = built;
      }
    } else {
      if (previous === undefined || previous.fallback) return null;
      next = delta ? columnPatchedStyleRecord(previous, entry[2], validUrl) : patchedStyleRecord(previous, entry[2]);
      if (next === null) return null;
      // Only the sent columns and what is read from them can differ from the previous values.
      touchedNames = delta ? columnPatchTouchedNames(entry[2].patch) : next.patchedProperties;
    }
    styleListPush(changes, { __proto__: null, element, previous: previous === undefined ? null : previous, next,
      ordinal: entry[0], changedProperties: next.patchedProperties ?? null, touchedNames });
  }
  return changes;
}
// The names whose values a column patch (already checked) may have changed: its columns' and
// every rewritten name.
function columnPatchTouchedNames(pairs) {
  const names = newList();
  for (let i = 0; i < pairs.length; i++) styleListPush(names, enginePropertyNames[pairs[i][0]]);
  for (let i = 0; i < engineRowRewrittenNames.length; i++) styleListPush(names, engineRowRewrittenNames[i]);
  return names;
}
// A delta's row given as the columns that changed: the previous row with those columns, read as a
// whole row (its derived values follow). The previous record must hold the row as sent.
function columnPatchedStyleRecord(previous, patch, validUrl) {
  if (patch === null || typeof patch !== 'object' || styleArrayIsArray(patch)) return null;
  const keys = styleObjectKeys(patch);
  if (keys.length !== 1 || keys[0] !== 'patch' || !styleArrayIsArray(patch.patch) || patch.patch.length === 0) return null;
  if (previous.undisplayed || previous.values.display === 'contents' || previous.shimmedDeclared === null) return null;
  const columns = enginePropertyNames.length;
  const row = newList();
  for (let i = 0; i < columns; i++) {
    const name = enginePropertyNames[i];
    styleListPush(row, name === 'filter' ? previous.nativeFilter : name === 'background-clip' ? previous.nativeBackgroundClip
      : previous.values[name]);
  }
  styleListPush(row, previous.shimmedDeclared);
  let last = -1;
  for (let i = 0; i < patch.patch.length; i++) {
    const pair = patch.patch[i];
    if (!styleArrayIsArray(pair) || pair.length !== 2 || !safeIntegerAbove(pair[0], last) || pair[0] >= columns ||
        typeof pair[1] !== 'string' || styleRegExpTest(/url\(/i, pair[1])) return null;
    last = pair[0];
    row[pair[0]] = pair[1];
  }
  return validatedStyleRow(row, validUrl);
}
function patchedStyleRecord(previous, patch) {
  if (patch === null || typeof patch !== 'object' || styleArrayIsArray(patch)) return null;
  const keys = styleObjectKeys(patch);
  if (keys.length !== 1 || keys[0] !== 'patch' || !styleArrayIsArray(patch.patch) || patch.patch.length === 0) return null;
  const values = copyComputedValues(previous.values);
  let nativeFilter = previous.nativeFilter;
  let last = -1;
  const changed = newList();
  for (let i = 0; i < patch.patch.length; i++) {
    const pair = patch.patch[i];
    if (!styleArrayIsArray(pair) || pair.length !== 2 || !safeIntegerAbove(pair[0], last) || typeof pair[1] !== 'string') return null;
    const name = enginePropertyNames[pair[0]];
    if (!SetHas(patchableStyleColumns, name) || styleRegExpTest(/url\(/i, pair[1])) return null;
    last = pair[0];
    values[name] = pair[1];
    if (name === 'filter') nativeFilter = pair[1];
    styleListPush(changed, name);
  }
  const record = computedValuesRecord(values, previous.customProperties, { shimmedDeclared: previous.shimmedDeclared,
    nativeBackgroundClip: previous.nativeBackgroundClip, nativeFilter });
  record.patchedProperties = changed;
  return record;
}
// Takes over reset, live, URLs and font faces once every row was accepted.
function adoptStyleResponse(payload) {
  if (payload.fontFaces !== undefined) styleState.styleAdoptFontFaces(payload.fontFaces);
  if (payload.reset === true) {
    styleMapClear(styleUrlTable);
    styleUrlGeneration++;
  }
  styleState.styleIsLive = payload.live;
  for (let i = 0; i < payload.urls.length; i++) MapSet(styleUrlTable, payload.urls[i][0], payload.urls[i][1]);
  styleState.resolvedUndisplayedRows = new WeakMapCtor();
}
// The web-font registry takes the faces when the font side is present.
styleState.styleAdoptFontFaces = (faces) => undefined;

export { emptyCustomProperties, engineRowInitialValues, engineRowLiteralUsable, copyComputedValues,
  computedValueNames, computedValuesRecord, resolveInternedUrl, withResolvedUrls, cssFourValueShorthand,
  textStrokeLonghands, engineValuesFromRow, engineValuesFromRepeatedRow, validatedStyleRow, safeIntegerAbove,
  validatedStyleResponse, styleResponseNeedsFull, parsedSparseStyleReply, validatedSparseStyleRows,
  adoptStyleResponse };
