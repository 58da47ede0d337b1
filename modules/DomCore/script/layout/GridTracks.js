// Grid track lists written into the track table: one record per track, a repeat header before
// the members of a repetition. Line names never reach the engine; placement is resolved to
// line numbers by the node encoding.

// A track bound's unit for a fit-content() limit given in percent (of the grid's content box).
const FIT_CONTENT_PERCENT_TRACK_UNIT = 8;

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

// Writes grid-auto-columns or -rows (plain tracks only); returns the new track count.
function writeAutoTracks(nodes, tracks, nodeIndex, startSlot, value, trackCount, fontSize) {
  if (value === undefined || value === null) return trackCount;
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
