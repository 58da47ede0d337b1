// SVG path data into absolute command-stream records (move 3, line 4, cubic 5, quad 6, arc 7,
// close 9), with the points the bounding box is taken from.
import '../paint/TablePaint.js'; // evaluated before this module
import { MathMax, MathObject, NumberCtor, NumberIsFinite, ObjectFreeze, StringCharCodeAt, StringFromCharCode,
  StringIndexOf, StringSlice } from '../frame/intrinsics.js';
const SVG_OP_TRANSFORM = 1;
const SVG_OP_BEGIN = 2;
const SVG_OP_MOVE = 3;
const SVG_OP_LINE = 4;
const SVG_OP_CUBIC = 5;
const SVG_OP_QUAD = 6;
const SVG_OP_ARC_ENDPOINT = 7;
const SVG_OP_ARC_CENTER = 8;
const SVG_OP_CLOSE = 9;
const SVG_OP_FILL = 10;
const SVG_OP_STROKE = 11;
const SVG_OP_FILL_GRADIENT = 12;
const SVG_OP_STROKE_GRADIENT = 13;
const SVG_OP_PUSH_LAYER = 14;
const SVG_OP_POP_LAYER = 15;
const SVG_OP_DASH = 16;
const SVG_OP_TEXT = 17;
const SVG_OP_POP_BLURRED_LAYER = 18;
const SVG_OP_IMAGE = 19;

const svgMathAbs = MathObject.abs;
const svgMathSqrt = MathObject.sqrt;
const svgMathCos = MathObject.cos;
const svgMathSin = MathObject.sin;
const svgMathAtan2 = MathObject.atan2;
const svgMathCeil = MathObject.ceil;
const svgMathFloor = MathObject.floor;
const svgMathRound = MathObject.round;
const svgMathHypot = MathObject.hypot;
const svgMathLog2 = MathObject.log2;
const svgMathPI = MathObject.PI;
const svgMathTan = MathObject.tan;
const svgNumberParse = NumberCtor;

function svgIsSpace(c) { return c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f'; }
function svgIsDigit(c) { return c >= '0' && c <= '9'; }

// A reader over path data, points lists and transform lists: numbers with optional separators.
function svgNumberReader(text) {
  return { text, at: 0 };
}
function svgSkipSeparators(reader, comma) {
  const text = reader.text;
  while (reader.at < text.length && svgIsSpace(text[reader.at])) reader.at++;
  if (comma && reader.at < text.length && text[reader.at] === ',') {
    reader.at++;
    while (reader.at < text.length && svgIsSpace(text[reader.at])) reader.at++;
  }
}
// The next number, or NaN when none stands there (the position is then unchanged).
function svgReadNumber(reader) {
  const text = reader.text;
  const start = reader.at;
  let i = start;
  if (i < text.length && (text[i] === '+' || text[i] === '-')) i++;
  let digits = 0;
  while (i < text.length && svgIsDigit(text[i])) { i++; digits++; }
  if (i < text.length && text[i] === '.') {
    i++;
    while (i < text.length && svgIsDigit(text[i])) { i++; digits++; }
  }
  if (digits === 0) return NaN;
  if (i < text.length && (text[i] === 'e' || text[i] === 'E')) {
    let j = i + 1;
    if (j < text.length && (text[j] === '+' || text[j] === '-')) j++;
    if (j < text.length && svgIsDigit(text[j])) {
      while (j < text.length && svgIsDigit(text[j])) j++;
      i = j;
    }
  }
  const value = svgNumberParse(StringSlice(text, start, i));
  reader.at = i;
  return value;
}
function svgReadFlag(reader) {
  const c = reader.text[reader.at];
  if (c !== '0' && c !== '1') return NaN;
  reader.at++;
  return c === '1' ? 1 : 0;
}

function svgPush(list, a) { list[list.length] = a; }
const svgPathArgumentCounts = ObjectFreeze({ __proto__: null, M: 2, L: 2, H: 1, V: 1, C: 6, S: 4, Q: 4, T: 2, A: 7, Z: 0 });

// Appends the records of `data` to `commands` and the visited points to `points` (when given);
// false on the first malformed token or a coordinate that is not finite.
function appendSvgPathData(commands, data, points = null) {
  const reader = svgNumberReader('' + data);
  const text = reader.text;
  let command = '';
  let x = 0; let y = 0; let startX = 0; let startY = 0;
  let lastCubicX = 0; let lastCubicY = 0; let lastQuadX = 0; let lastQuadY = 0;
  let previous = '';
  let first = true;
  const point = (px, py) => { if (points !== null) { svgPush(points, px); svgPush(points, py); } };
  const emit = (op, values) => {
    for (let i = 0; i < values.length; i++) if (!NumberIsFinite(values[i])) return false;
    svgPush(commands, op);
    for (let i = 0; i < values.length; i++) svgPush(commands, values[i]);
    return true;
  };
  for (;;) {
    svgSkipSeparators(reader, false);
    if (reader.at >= text.length) break;
    const c = text[reader.at];
    const isCommand = StringIndexOf('MmLlHhVvCcSsQqTtAaZz', c) >= 0;
    if (isCommand) {
      command = c;
      reader.at++;
    } else if (command === '' || command === 'Z' || command === 'z') {
      return false;
    } else if (command === 'M') {
      command = 'L';
    } else if (command === 'm') {
      command = 'l';
    }
    if (first && command !== 'M' && command !== 'm') return false;
    first = false;
    const relative = command >= 'a' && command <= 'z';
    const upper = relative ? StringFromCharCode(StringCharCodeAt(command, 0) - 32) : command;
    const ox = relative ? x : 0;
    const oy = relative ? y : 0;
    const args = [];
    const count = svgPathArgumentCounts[upper];
    for (let i = 0; i < count; i++) {
      svgSkipSeparators(reader, i > 0);
      const value = upper === 'A' && (i === 3 || i === 4) ? svgReadFlag(reader) : svgReadNumber(reader);
      if (!NumberIsFinite(value)) return false;
      svgPush(args, value);
    }
    if (count > 0) svgSkipSeparators(reader, true);
    let ok = true;
    switch (upper) {
      case 'M':
        x = ox + args[0]; y = oy + args[1]; startX = x; startY = y;
        ok = emit(SVG_OP_MOVE, [x, y]); point(x, y);
        break;
      case 'L':
        x = ox + args[0]; y = oy + args[1];
        ok = emit(SVG_OP_LINE, [x, y]); point(x, y);
        break;
      case 'H':
        x = ox + args[0];
        ok = emit(SVG_OP_LINE, [x, y]); point(x, y);
        break;
      case 'V':
        y = oy + args[0];
        ok = emit(SVG_OP_LINE, [x, y]); point(x, y);
        break;
      case 'C': case 'S': {
        let x1; let y1;
        if (upper === 'C') { x1 = ox + args[0]; y1 = oy + args[1]; } else if (previous === 'C' || previous === 'S') {
          x1 = 2 * x - lastCubicX; y1 = 2 * y - lastCubicY;
        } else { x1 = x; y1 = y; }
        const k = upper === 'C' ? 2 : 0;
        const x2 = ox + args[k]; const y2 = oy + args[k + 1];
        const ex = ox + args[k + 2]; const ey = oy + args[k + 3];
        ok = emit(SVG_OP_CUBIC, [x1, y1, x2, y2, ex, ey]);
        svgCubicPoints(points, x, y, x1, y1, x2, y2, ex, ey);
        lastCubicX = x2; lastCubicY = y2; x = ex; y = ey;
        break;
      }
      case 'Q': case 'T': {
        let cx; let cy;
        if (upper === 'Q') { cx = ox + args[0]; cy = oy + args[1]; } else if (previous === 'Q' || previous === 'T') {
          cx = 2 * x - lastQuadX; cy = 2 * y - lastQuadY;
        } else { cx = x; cy = y; }
        const k = upper === 'Q' ? 2 : 0;
        const ex = ox + args[k]; const ey = oy + args[k + 1];
        ok = emit(SVG_OP_QUAD, [cx, cy, ex, ey]);
        svgCubicPoints(points, x, y, x + 2 / 3 * (cx - x), y + 2 / 3 * (cy - y), ex + 2 / 3 * (cx - ex), ey + 2 / 3 * (cy - ey), ex, ey);
        lastQuadX = cx; lastQuadY = cy; x = ex; y = ey;
        break;
      }
      case 'A': {
        const ex = ox + args[5]; const ey = oy + args[6];
        ok = emit(SVG_OP_ARC_ENDPOINT, [args[0], args[1], args[2], args[3], args[4], ex, ey]);
        svgArcPoints(points, x, y, args[0], args[1], args[2], args[3] !== 0, args[4] !== 0, ex, ey);
        x = ex; y = ey;
        break;
      }
      case 'Z':
        ok = emit(SVG_OP_CLOSE, []);
        x = startX; y = startY;
        break;
    }
    if (!ok) return false;
    previous = upper;
  }
  return true;
}

// Points along a cubic (its extremes are among them to within a sixteenth of the curve).
function svgCubicPoints(points, x0, y0, x1, y1, x2, y2, x3, y3) {
  if (points === null) return;
  for (let i = 1; i <= 16; i++) {
    const t = i / 16;
    const u = 1 - t;
    svgPush(points, u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3);
    svgPush(points, u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3);
  }
}
// Points along an endpoint-form arc, through its centre form.
function svgArcPoints(points, x0, y0, rx, ry, rotation, large, sweep, x, y) {
  if (points === null) return;
  rx = svgMathAbs(rx); ry = svgMathAbs(ry);
  if (rx === 0 || ry === 0 || (x0 === x && y0 === y)) { svgPush(points, x); svgPush(points, y); return; }
  const phi = rotation * svgMathPI / 180;
  const cos = svgMathCos(phi); const sin = svgMathSin(phi);
  const dx = (x0 - x) / 2; const dy = (y0 - y) / 2;
  const px = cos * dx + sin * dy; const py = -sin * dx + cos * dy;
  const lambda = (px * px) / (rx * rx) + (py * py) / (ry * ry);
  if (lambda > 1) { const s = svgMathSqrt(lambda); rx *= s; ry *= s; }
  const num = rx * rx * ry * ry - rx * rx * py * py - ry * ry * px * px;
  const den = rx * rx * py * py + ry * ry * px * px;
  let factor = den === 0 ? 0 : svgMathSqrt(MathMax(0, num / den));
  if (large === sweep) factor = -factor;
  const cxp = factor * rx * py / ry; const cyp = -factor * ry * px / rx;
  const cx = cos * cxp - sin * cyp + (x0 + x) / 2; const cy = sin * cxp + cos * cyp + (y0 + y) / 2;
  const a0 = svgMathAtan2((py - cyp) / ry, (px - cxp) / rx);
  let delta = svgMathAtan2((-py - cyp) / ry, (-px - cxp) / rx) - a0;
  if (sweep && delta < 0) delta += 2 * svgMathPI;
  if (!sweep && delta > 0) delta -= 2 * svgMathPI;
  for (let i = 1; i <= 32; i++) {
    const a = a0 + delta * i / 32;
    const ux = rx * svgMathCos(a); const uy = ry * svgMathSin(a);
    svgPush(points, cx + cos * ux - sin * uy);
    svgPush(points, cy + sin * ux + cos * uy);
  }
}

// A points list ("x,y x,y ..."); null when malformed. An odd trailing number is dropped.
function svgPointsList(text) {
  const reader = svgNumberReader('' + text);
  const out = [];
  svgSkipSeparators(reader, false);
  while (reader.at < reader.text.length) {
    const value = svgReadNumber(reader);
    if (!NumberIsFinite(value)) break;
    svgPush(out, value);
    svgSkipSeparators(reader, true);
  }
  if (out.length % 2 === 1) out.length--;
  return out;
}

// A list of numbers ("a, b c"), as far as it reads.
function svgNumberList(text) {
  const reader = svgNumberReader('' + text);
  const out = [];
  svgSkipSeparators(reader, false);
  while (reader.at < reader.text.length) {
    const value = svgReadNumber(reader);
    if (!NumberIsFinite(value)) break;
    svgPush(out, value);
    svgSkipSeparators(reader, true);
  }
  return out;
}

// Matrices are [a, b, c, d, e, f]: x' = a x + c y + e, y' = b x + d y + f.
function svgMultiply(m, n) {
  return [m[0] * n[0] + m[2] * n[1], m[1] * n[0] + m[3] * n[1], m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3], m[0] * n[4] + m[2] * n[5] + m[4], m[1] * n[4] + m[3] * n[5] + m[5]];
}
const svgIdentity = ObjectFreeze([1, 0, 0, 1, 0, 0]);

// A transform list (the `transform` attribute); null when malformed.
function svgTransformList(text) {
  const source = '' + text;
  const reader = svgNumberReader(source);
  let matrix = [1, 0, 0, 1, 0, 0];
  for (;;) {
    svgSkipSeparators(reader, true);
    if (reader.at >= source.length) return matrix;
    let end = reader.at;
    while (end < source.length && ((source[end] >= 'a' && source[end] <= 'z') || (source[end] >= 'A' && source[end] <= 'Z'))) end++;
    const name = StringSlice(source, reader.at, end);
    reader.at = end;
    svgSkipSeparators(reader, false);
    if (source[reader.at] !== '(') return null;
    reader.at++;
    const args = [];
    for (;;) {
      svgSkipSeparators(reader, args.length > 0);
      if (source[reader.at] === ')') { reader.at++; break; }
      const value = svgReadNumber(reader);
      if (!NumberIsFinite(value)) return null;
      svgPush(args, value);
    }
    let step = null;
    const n = args.length;
    if (name === 'matrix' && n === 6) step = args;
    else if (name === 'translate' && (n === 1 || n === 2)) step = [1, 0, 0, 1, args[0], n === 2 ? args[1] : 0];
    else if (name === 'scale' && (n === 1 || n === 2)) step = [args[0], 0, 0, n === 2 ? args[1] : args[0], 0, 0];
    else if (name === 'rotate' && (n === 1 || n === 3)) {
      const a = args[0] * svgMathPI / 180;
      const cos = svgMathCos(a); const sin = svgMathSin(a);
      step = [cos, sin, -sin, cos, 0, 0];
      if (n === 3) step = svgMultiply(svgMultiply([1, 0, 0, 1, args[1], args[2]], step), [1, 0, 0, 1, -args[1], -args[2]]);
    } else if (name === 'skewX' && n === 1) step = [1, 0, svgMathTan(args[0] * svgMathPI / 180), 1, 0, 0];
    else if (name === 'skewY' && n === 1) step = [1, svgMathTan(args[0] * svgMathPI / 180), 0, 1, 0, 0];
    if (step === null) return null;
    matrix = svgMultiply(matrix, step);
  }
}

// The CSS `transform` an SVG `transform` attribute stands for, so that it takes part in the cascade
// as browsers take it; null when the list cannot be read.
function svgTransformAttributeCss(text) {
  const m = svgTransformList(text);
  if (m === null) return null;
  const number = (v) => (svgMathAbs(v) < 1e-12 ? '0' : '' + v);
  return 'matrix(' + number(m[0]) + ', ' + number(m[1]) + ', ' + number(m[2]) + ', ' + number(m[3]) + ', ' +
    number(m[4]) + ', ' + number(m[5]) + ')';
}
function svgTransformAttributeUnrepresentable(text) {
  return text !== null && text !== undefined && svgTransformAttributeCss(text) === null;
}

export { SVG_OP_TRANSFORM, SVG_OP_BEGIN, SVG_OP_MOVE, SVG_OP_LINE, SVG_OP_ARC_ENDPOINT, SVG_OP_ARC_CENTER,
  SVG_OP_CLOSE, SVG_OP_FILL, SVG_OP_STROKE, SVG_OP_FILL_GRADIENT, SVG_OP_STROKE_GRADIENT, SVG_OP_PUSH_LAYER,
  SVG_OP_POP_LAYER, SVG_OP_DASH, SVG_OP_TEXT, SVG_OP_POP_BLURRED_LAYER, SVG_OP_IMAGE, svgMathAbs, svgMathSqrt,
  svgMathCeil, svgMathFloor, svgMathRound, svgMathHypot, svgMathLog2, svgMathPI, svgPush, appendSvgPathData,
  svgPointsList, svgNumberList, svgMultiply, svgIdentity, svgTransformList, svgTransformAttributeCss,
  svgTransformAttributeUnrepresentable };
