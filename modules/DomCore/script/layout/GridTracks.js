// Grid track lists written into the track table: one record per track, a repeat header before
// the members of a repetition. Line names never reach the engine; placement is resolved to
// line numbers by the node encoding.
import './LayoutTables.js'; // evaluated before this module
import { layoutState } from './LayoutState.js';
import { MathMax, NumberIsFinite, RegExpExec, StringIndexOf, StringSlice, StringToLowerCase, WeakMapCtor, WeakMapGet,
  WeakMapSet } from '../frame/intrinsics.js';
import { ArrayPush, NumberParseFloat, RegExpTest, StringTrim, stringEndsWith, stringStartsWith } from '../core/Intrinsics.js';
import { CSS_WHITESPACE, cssFunctionArguments, cssLength, cssNumber, finiteLength, reportUnsupportedCss,
  splitWhitespace } from '../style/CssValues.js';
import { LAYOUT_NODE_STRIDE, LAYOUT_SLOT, LAYOUT_TRACK_KIND, LAYOUT_TRACK_STRIDE, clearLayoutRecord,
  layoutLengthUnits } from './LayoutTables.js';
import { layoutTracksView } from './LayoutBuffers.js';
import { containsMathFunction } from './NodeLengths.js';
import { writeGridLine } from './NodeEncoding.js';
import { laidOutInnerSize, layoutHeightDefinite } from 'layout-host/layout/LayoutPass.js';

// A track bound's unit for a fit-content() limit given in percent (of the grid's content box).
const FIT_CONTENT_PERCENT_TRACK_UNIT = 8;

// Track sizes with a percentage inside a math function: the first solve takes the percentage as
// 0, and each is resolved again against its grid's content box after a solve.
layoutState.layoutTrackCalcPendings = [];
// The grid container and axis whose tracks are being written.
let trackCalcAxis = 'width';

// `at` is the value's slot: a whole track's kind sits before it, a minmax() bound's unit after it.
function recordTrackCalcPending(at, text, fontSize, bound) {
  if (layoutState.trackCalcContainer < 0 || !containsMathFunction(text) || StringIndexOf(text, '%') < 0) return;
  ArrayPush(layoutState.layoutTrackCalcPendings,
            { at, raw: text, fontSize, container: layoutState.trackCalcContainer, axis: trackCalcAxis, bound });
}

// Clears the record and writes one track token into it.
function writeTrack(view, index, token, fontSize) {
  clearLayoutRecord(view, index, LAYOUT_TRACK_STRIDE);
  const at = index * LAYOUT_TRACK_STRIDE;
  const text = StringTrim('' + token);
  const minmax = cssFunctionArguments(text, 'minmax');
  if (minmax !== null && minmax.length === 2) {
    view[at] = LAYOUT_TRACK_KIND.minmax;
    writeTrackBound(view, at + 1, minmax[0], fontSize);
    writeTrackBound(view, at + 3, minmax[1], fontSize);
    return;
  }
  const fit = cssFunctionArguments(text, 'fit-content');
  if (fit !== null && fit.length === 1) {
    // minmax(auto, max-content) held to the limit.
    const limit = StringTrim(fit[0]);
    const percent = stringEndsWith(limit, '%');
    view[at] = LAYOUT_TRACK_KIND.minmax;
    view[at + 2] = layoutLengthUnits.auto;
    view[at + 3] = percent ? cssNumber(StringSlice(limit, 0, -1), 0) / 100 : MathMax(0, finiteLength(limit, 0, 0, fontSize));
    view[at + 4] = percent ? FIT_CONTENT_PERCENT_TRACK_UNIT : layoutLengthUnits.fitContent;
    return;
  }
  const lower = StringToLowerCase(text);
  if (lower === 'auto') view[at] = LAYOUT_TRACK_KIND.auto;
  else if (lower === 'min-content') view[at] = LAYOUT_TRACK_KIND.minContent;
  else if (lower === 'max-content') view[at] = LAYOUT_TRACK_KIND.maxContent;
  else if (stringEndsWith(lower, 'fr')) {
    view[at] = LAYOUT_TRACK_KIND.fr;
    view[at + 1] = MathMax(0, cssNumber(StringSlice(lower, 0, -2), 0));
  } else if (stringEndsWith(lower, '%')) {
    view[at] = LAYOUT_TRACK_KIND.percent;
    view[at + 1] = cssNumber(StringSlice(lower, 0, -1), 0) / 100;
  } else {
    // Anything unresolvable becomes a 0 px track.
    view[at] = LAYOUT_TRACK_KIND.px;
    view[at + 1] = MathMax(0, finiteLength(text, 0, 0, fontSize));
    recordTrackCalcPending(at + 1, text, fontSize, false);
  }
}

// One bound of minmax(): value then unit code.
function writeTrackBound(view, at, bound, fontSize) {
  const text = StringToLowerCase(StringTrim(bound));
  if (text === 'auto') {
    view[at] = 0;
    view[at + 1] = layoutLengthUnits.auto;
  } else if (text === 'min-content' || text === 'max-content') {
    view[at] = 0;
    view[at + 1] = text === 'min-content' ? layoutLengthUnits.minContent : layoutLengthUnits.maxContent;
  } else if (stringEndsWith(text, 'fr')) {
    view[at] = MathMax(0, cssNumber(StringSlice(text, 0, -2), 0));
    view[at + 1] = layoutLengthUnits.fr;
  } else if (stringEndsWith(text, '%')) {
    view[at] = cssNumber(StringSlice(text, 0, -1), 0) / 100;
    view[at + 1] = layoutLengthUnits.percent;
  } else {
    view[at] = MathMax(0, finiteLength(text, 0, 0, fontSize));
    view[at + 1] = layoutLengthUnits.px;
    recordTrackCalcPending(at, text, fontSize, true);
  }
}

function writeRepeatHeader(view, index, mode, count, members) {
  clearLayoutRecord(view, index, LAYOUT_TRACK_STRIDE);
  const at = index * LAYOUT_TRACK_STRIDE;
  view[at] = LAYOUT_TRACK_KIND.repeat;
  view[at + 1] = mode;
  view[at + 2] = count;
  view[at + 3] = members;
}

// A token without its bracketed line-name blocks, glued ones included ("[a]100px").
function stripLineNames(token) {
  const text = '' + token;
  let out = '';
  let inNames = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '[') inNames = true;
    else if (ch === ']' && inNames) inNames = false;
    else if (!inNames) out += ch;
  }
  return StringTrim(out);
}

function isRepeatToken(token) {
  return stringStartsWith(StringToLowerCase(token), 'repeat(');
}

// repeat(count, members): { mode, count, members } or null when invalid.
function parseRepeatTrack(token) {
  const args = cssFunctionArguments(token, 'repeat');
  if (args === null || args.length !== 2) return null;
  const first = StringToLowerCase(args[0]);
  let mode;
  let count = 0;
  if (first === 'auto-fill') mode = 1;
  else if (first === 'auto-fit') mode = 2;
  else if (RegExpTest(/^\d+$/, first) && NumberParseFloat(first) >= 1) {
    mode = 0;
    count = NumberParseFloat(first);
  } else {
    return null;
  }
  const members = [];
  const parts = splitWhitespace(args[1]);
  for (let i = 0; i < parts.length; i++) {
    const member = stripLineNames(parts[i]);
    if (member === '') continue;
    if (isRepeatToken(member)) return null;
    ArrayPush(members, member);
  }
  if (members.length === 0) return null;
  return { mode, count, members };
}

// Writes grid-template-columns or -rows; returns the new track count. On an invalid repetition
// the whole template is void: the count rewinds and the node's range stays (0, 0).
function writeTemplate(nodes, tracks, nodeIndex, startSlot, value, trackCount, fontSize) {
  if (value === undefined || value === null) return trackCount;
  layoutState.trackCalcContainer = nodeIndex;
  trackCalcAxis = startSlot === LAYOUT_SLOT.gridColumnsStart ? 'width' : 'height';
  const text = StringTrim('' + value);
  if (text === '' || StringToLowerCase(text) === 'none') return trackCount;
  const first = trackCount;
  let next = trackCount;
  const tokens = splitWhitespace(text);
  for (let i = 0; i < tokens.length; i++) {
    const token = stripLineNames(tokens[i]);
    if (token === '') continue;
    if (isRepeatToken(token)) {
      const repeat = parseRepeatTrack(token);
      if (repeat === null) {
        reportUnsupportedCss('grid-template-repeat', token);
        return first;
      }
      writeRepeatHeader(tracks, next++, repeat.mode, repeat.count, repeat.members.length);
      for (let m = 0; m < repeat.members.length; m++) writeTrack(tracks, next++, repeat.members[m], fontSize);
    } else {
      writeTrack(tracks, next++, token, fontSize);
    }
  }
  const at = nodeIndex * LAYOUT_NODE_STRIDE + startSlot;
  nodes[at] = first;
  nodes[at + 1] = next - first;
  return next;
}

// Resolves the track percentages against the solved grids' content boxes; whether a track
// changed. A row size with a percentage in a grid whose height is not definite is auto.
function resolveTrackCalcPercentages(entries) {
  const tracks = layoutTracksView;
  let changed = false;
  for (let i = 0; i < layoutState.layoutTrackCalcPendings.length; i++) {
    const pending = layoutState.layoutTrackCalcPendings[i];
    const height = pending.axis === 'height';
    if (height && !layoutHeightDefinite(entries, pending.container)) {
      if (pending.bound && tracks[pending.at + 1] !== layoutLengthUnits.auto) {
        tracks[pending.at] = 0;
        tracks[pending.at + 1] = layoutLengthUnits.auto;
        changed = true;
      } else if (!pending.bound && tracks[pending.at - 1] !== LAYOUT_TRACK_KIND.auto) {
        tracks[pending.at - 1] = LAYOUT_TRACK_KIND.auto;
        tracks[pending.at] = 0;
        changed = true;
      }
      continue;
    }
    const size = laidOutInnerSize(pending.container, height, true);
    const value = MathMax(0, cssLength(pending.raw, MathMax(0, size), pending.fontSize));
    if (!NumberIsFinite(value) || tracks[pending.at] === value) continue;
    tracks[pending.at] = value;
    changed = true;
  }
  return changed;
}

// Writes grid-auto-columns or -rows (plain tracks only); returns the new track count.
function writeAutoTracks(nodes, tracks, nodeIndex, startSlot, value, trackCount, fontSize) {
  if (value === undefined || value === null) return trackCount;
  layoutState.trackCalcContainer = nodeIndex;
  trackCalcAxis = startSlot === LAYOUT_SLOT.gridAutoColumnsStart ? 'width' : 'height';
  const text = StringTrim('' + value);
  if (text === '' || StringToLowerCase(text) === 'auto') return trackCount;
  const first = trackCount;
  let next = trackCount;
  const tokens = splitWhitespace(text);
  for (let i = 0; i < tokens.length; i++) {
    const token = stripLineNames(tokens[i]);
    if (token === '') continue;
    if (isRepeatToken(token)) {
      reportUnsupportedCss('grid-auto-track-repeat', token);
      return first;
    }
    writeTrack(tracks, next++, token, fontSize);
  }
  const at = nodeIndex * LAYOUT_NODE_STRIDE + startSlot;
  nodes[at] = first;
  nodes[at + 1] = next - first;
  return next;
}

// An upper bound of the records a template value writes, to size the track table first.
function templateRecordEstimate(value) {
  if (value === undefined || value === null) return 0;
  const text = StringTrim('' + value);
  if (text === '' || StringToLowerCase(text) === 'none') return 0;
  const tokens = splitWhitespace(text);
  let estimate = 0;
  for (let i = 0; i < tokens.length; i++) {
    estimate++;
    const token = stripLineNames(tokens[i]);
    if (isRepeatToken(token)) {
      const repeat = parseRepeatTrack(token);
      if (repeat !== null) estimate += repeat.members.length;
    }
  }
  return estimate;
}

// The track records a grid container needs: its four track properties plus 4.
function gridTrackEstimate(values) {
  return (
    templateRecordEstimate(values['grid-template-columns']) +
    templateRecordEstimate(values['grid-template-rows']) +
    templateRecordEstimate(values['grid-auto-columns']) +
    templateRecordEstimate(values['grid-auto-rows']) +
    4
  );
}

// A token split into its line-name blocks and the rest: "[a b]100px[c]" gives names before
// (a, b), the track text "100px" and names after (c).
function splitLineNames(token) {
  const text = '' + token;
  const before = [];
  const after = [];
  let track = '';
  let names = null;
  let current = '';
  let depth = 0;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (names === null && ch === '(') depth++;
    else if (names === null && ch === ')' && depth > 0) depth--;
    if (names === null && depth > 0) {
      track += ch;
    } else if (names === null && ch === '[') {
      names = [];
      current = '';
    } else if (names !== null && ch === ']') {
      if (current !== '') ArrayPush(names, current);
      const into = track === '' ? before : after;
      for (let n = 0; n < names.length; n++) ArrayPush(into, names[n]);
      names = null;
    } else if (names !== null) {
      if (RegExpTest(CSS_WHITESPACE, ch)) {
        if (current !== '') ArrayPush(names, current);
        current = '';
      } else {
        current += ch;
      }
    } else {
      track += ch;
    }
  }
  return { before, track: StringTrim(track), after };
}

// The names of a template's explicit lines, one array per line from line 1; null when an
// automatic repetition makes the line numbers after it unknown before layout.
function gridTemplateLineNames(value) {
  const lines = [[]];
  if (value === undefined || value === null) return lines;
  const text = StringTrim('' + value);
  if (text === '' || StringToLowerCase(text) === 'none') return lines;
  const tokens = splitWhitespace(text);
  const addTrack = (parts) => {
    for (let n = 0; n < parts.before.length; n++) ArrayPush(lines[lines.length - 1], parts.before[n]);
    if (parts.track !== '') ArrayPush(lines, []);
    for (let n = 0; n < parts.after.length; n++) ArrayPush(lines[lines.length - 1], parts.after[n]);
  };
  for (let i = 0; i < tokens.length; i++) {
    const parts = splitLineNames(tokens[i]);
    if (!isRepeatToken(parts.track)) {
      addTrack(parts);
      continue;
    }
    const args = cssFunctionArguments(parts.track, 'repeat');
    if (args === null || args.length !== 2 || !RegExpTest(/^\d+$/, StringTrim(args[0]))) return null;
    for (let n = 0; n < parts.before.length; n++) ArrayPush(lines[lines.length - 1], parts.before[n]);
    const members = splitWhitespace(args[1]);
    const count = NumberParseFloat(StringTrim(args[0]));
    for (let r = 0; r < count && lines.length <= 10000; r++) {
      for (let m = 0; m < members.length; m++) addTrack(splitLineNames(members[m]));
    }
    for (let n = 0; n < parts.after.length; n++) ArrayPush(lines[lines.length - 1], parts.after[n]);
  }
  return lines;
}

// The explicit lines of both axes with their names, the areas' implicit "-start"/"-end" names
// included; null for an axis whose line numbers are unknown before layout.
const gridLineNameCache = new WeakMapCtor();
function gridLineNames(parentValues) {
  const known = WeakMapGet(gridLineNameCache, parentValues);
  if (known !== undefined) return known;
  const columns = gridTemplateLineNames(parentValues['grid-template-columns']);
  const rows = gridTemplateLineNames(parentValues['grid-template-rows']);
  const areas = parentValues['grid-template-areas'];
  if (typeof areas === 'string') {
    const grid = [];
    const pattern = /"([^"]*)"|'([^']*)'/g;
    for (let match = RegExpExec(pattern, areas); match !== null; match = RegExpExec(pattern, areas)) {
      ArrayPush(grid, splitWhitespace(match[1] !== undefined ? match[1] : match[2]));
    }
    const seen = [];
    const name = (lines, line, text) => {
      if (lines === null) return;
      while (lines.length < line) ArrayPush(lines, []);
      ArrayPush(lines[line - 1], text);
    };
    for (let r = 0; r < grid.length; r++) {
      for (let c = 0; c < grid[r].length; c++) {
        const area = grid[r][c];
        if (RegExpTest(/^\.+$/, area) || ArrayIndexOfValue(seen, area) >= 0) continue;
        ArrayPush(seen, area);
        let columnEnd = c + 1;
        while (columnEnd < grid[r].length && grid[r][columnEnd] === area) columnEnd++;
        let rowEnd = r + 1;
        while (rowEnd < grid.length && grid[rowEnd][c] === area) rowEnd++;
        name(columns, c + 1, area + '-start');
        name(columns, columnEnd + 1, area + '-end');
        name(rows, r + 1, area + '-start');
        name(rows, rowEnd + 1, area + '-end');
      }
    }
  }
  const out = { columns, rows };
  WeakMapSet(gridLineNameCache, parentValues, out);
  return out;
}

function ArrayIndexOfValue(array, value) {
  for (let i = 0; i < array.length; i++) if (array[i] === value) return i;
  return -1;
}

// One side of a placement as written: auto, a line (a number and/or a name) or a span.
function parseGridLineSide(value) {
  const text = StringTrim('' + value);
  if (text === '' || text === 'auto') return { kind: 'auto' };
  const words = splitWhitespace(text);
  let span = false;
  let number = null;
  let name = null;
  for (let i = 0; i < words.length; i++) {
    const word = words[i];
    if (word === 'span' && !span) {
      span = true;
    } else if (RegExpTest(/^[+-]?\d+$/, word) && number === null) {
      number = NumberParseFloat(word);
    } else if (name === null && RegExpTest(/^-?[A-Za-z_\u0080-\uffff][\w\u0080-\uffff-]*$/, word) && word !== 'auto') {
      name = word;
    } else {
      return null;
    }
  }
  if (span) {
    if (number !== null && number < 1) return null;
    return { kind: 'span', count: number === null ? 1 : number, name };
  }
  if (number === 0 || (number === null && name === null)) return null;
  return { kind: 'line', number, name };
}

// The line number a line side names on an axis of `lines` explicit lines: the Nth line with the
// name, counting from the end when N is negative; past the named lines the implicit lines all
// take the name. `edge` is "start" or "end": a bare name first looks for "<name>-<edge>".
function resolveNamedGridLine(side, lines, edge) {
  const explicit = lines.length;
  let name = side.name;
  let n = side.number === null ? 1 : side.number;
  if (side.number === null) {
    const edged = name + '-' + edge;
    for (let i = 0; i < explicit; i++) if (ArrayIndexOfValue(lines[i], edged) >= 0) return i + 1;
  }
  if (n > 0) {
    for (let i = 0; i < explicit; i++) {
      if (ArrayIndexOfValue(lines[i], name) >= 0 && --n === 0) return i + 1;
    }
    return explicit + n;
  }
  for (let i = explicit - 1; i >= 0; i--) {
    if (ArrayIndexOfValue(lines[i], name) >= 0 && ++n === 0) return i + 1;
  }
  return -explicit + n;
}

// The line a named span reaches from line `from` (1-based or negative from the end), counting
// `count` lines with the name forwards (dir 1) or backwards (dir -1); past the explicit grid the
// implicit lines all take the name.
function resolveNamedGridSpan(from, count, name, lines, dir) {
  const explicit = lines.length;
  let at = from > 0 ? from : explicit + 1 + from;
  let left = count;
  while (left > 0) {
    at += dir;
    if (at < 1 || at > explicit || ArrayIndexOfValue(lines[at - 1], name) >= 0) left--;
  }
  return at >= 1 ? at : at - explicit - 1;
}

// Writes the start and end of one axis of a grid item's placement, resolving named lines against
// the container's templates. (2, N) for a span, (1, N) for a line, nothing for auto.
function writeGridAxisPlacement(view, startAt, endAt, startValue, endValue, parentValues, axis) {
  const start = parseGridLineSide(startValue);
  const end = parseGridLineSide(endValue);
  const named = (side) => side !== null && side.kind !== 'auto' && side.name !== null;
  if (!named(start) && !named(end)) {
    writeGridLine(view, startAt, startValue);
    writeGridLine(view, endAt, endValue);
    return;
  }
  const lines = start === null || end === null ? null : gridLineNames(parentValues)[axis];
  if (lines === null) {
    reportUnsupportedCss('grid-line-placement', '' + startValue + ' / ' + endValue);
    return;
  }
  const write = (at, kind, value) => {
    view[at] = kind;
    view[at + 1] = value;
  };
  let first = start.kind === 'line' ? (start.name !== null ? resolveNamedGridLine(start, lines, 'start') : start.number) : null;
  let last = end.kind === 'line' ? (end.name !== null ? resolveNamedGridLine(end, lines, 'end') : end.number) : null;
  if (first !== null && last !== null) {
    // Two lines: the earlier one starts the area, and one line for both spans one track.
    const explicit = lines.length;
    const a = first > 0 ? first : explicit + 1 + first;
    const b = last > 0 ? last : explicit + 1 + last;
    if (a > b) {
      const swap = first;
      first = last;
      last = swap;
    } else if (a === b) {
      last = null;
    }
  }
  if (first !== null) write(startAt, 1, first);
  if (last !== null) write(endAt, 1, last);
  if (start.kind === 'span') {
    if (last === null) write(startAt, 2, start.name === null ? start.count : 1);
    else if (start.name === null) write(startAt, 2, start.count);
    else write(startAt, 1, resolveNamedGridSpan(last, start.count, start.name, lines, -1));
  }
  if (end.kind === 'span' && start.kind !== 'span') {
    if (first === null) write(endAt, 2, end.name === null ? end.count : 1);
    else if (end.name === null) write(endAt, 2, end.count);
    else write(endAt, 1, resolveNamedGridSpan(first, end.count, end.name, lines, 1));
  }
}

export { writeTemplate, resolveTrackCalcPercentages, writeAutoTracks, gridTrackEstimate, writeGridAxisPlacement, templateRecordEstimate };
