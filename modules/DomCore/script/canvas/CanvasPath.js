// Canvas paths: the verb stream of a path, each point mapped into the path's space when it is added
// (the context's current path is in device space, through the transform current at that call; a
// Path2D is in its own space). Arcs keep their user-space form with the matrix that places them,
// so an ellipse or rounded corner is an arc on the unit circle whose matrix carries its radii.
import './CanvasPaint.js'; // evaluated before this module
import { MathMax, MathMin, MathObject, NumberCtor, NumberIsFinite, ObjectSetPrototypeOf, RangeErrorCtor,
  ReflectOwnKeys, RegExpExec, StringSlice, SymbolIterator, TypeErrorCtor, WeakMapCtor, WeakMapGet, WeakMapSet,
  asciiAlpha, asciiUpper, asciiWhitespace, defineProperty, newList, webIdlDomString } from '../frame/intrinsics.js';
import { domException, illegalInvocation } from '../frame/bootstrap.js';
import { ArrayPush } from '../core/Intrinsics.js';
import { TypedArraySet, TypedArraySubarray } from '../layout/LayoutBuffers.js';
import { installInterface } from '../window/globals.js';
import { ArrayIsArray } from '../storage/web-storage.js';
import { MathAbs } from '../window/viewport.js';
import { CanvasWireArray } from './CanvasSurfaces.js';
import { canvasInstallMethods, canvasSequence } from './CanvasSequences.js';
import { MathAtan2, MathCeil, MathCos, MathPI, MathSin, MathSqrt } from './CanvasPaint.js';
const CanvasVerbMoveTo = 1;
const CanvasVerbLineTo = 2;
const CanvasVerbClose = 3;
const CanvasVerbArc = 4;
const CanvasVerbRegionEnd = 5;
const CanvasVerbQuadratic = 6;
const CanvasVerbCubic = 7;
const canvasTwoPi = 2 * MathPI;
const canvasIdentityTransform = [1, 0, 0, 1, 0, 0];

// A verb list: a growable Float64Array and its used length (typed storage is fast to fill and no
// guest accessor on an index can reach it).
// Hot records are class instances with fixed fields (fast properties) over a prototype chain that
// ends at once, so no guest accessor can stand in for a field.
// Its capacity is a field of its own: a typed array's length read in a path call's optimized code
// was a call to the engine's property load.
class CanvasVerbList {
  constructor(capacity) {
    this.data = new CanvasWireArray(capacity);
    this.capacity = capacity;
    this.length = 0;
  }
}
ObjectSetPrototypeOf(CanvasVerbList.prototype, null);
function newCanvasVerbs(capacity = 32) {
  return new CanvasVerbList(capacity);
}
// Growth is rare: a call of its own, the copy made by the engine in one step rather than by a loop
// in every path call.
function canvasVerbsGrow(list, needed) {
  let capacity = MathMax(list.capacity * 2, 1);
  while (capacity < needed) capacity *= 2;
  const grown = new CanvasWireArray(capacity);
  TypedArraySet(grown, list.data);
  list.data = grown;
  list.capacity = capacity;
}
function canvasVerbsReserve(list, count) {
  const at = list.length;
  if (at + count > list.capacity) canvasVerbsGrow(list, at + count);
  list.length = at + count;
  return at;
}
function canvasVerbs1(list, a) {
  const at = canvasVerbsReserve(list, 1);
  list.data[at] = a;
}
function canvasVerbs2(list, a, b) {
  const at = canvasVerbsReserve(list, 2);
  const d = list.data;
  d[at] = a; d[at + 1] = b;
}
function canvasVerbs3(list, a, b, c) {
  const at = canvasVerbsReserve(list, 3);
  const d = list.data;
  d[at] = a; d[at + 1] = b; d[at + 2] = c;
}
function canvasVerbs5(list, a, b, c, e, f) {
  const at = canvasVerbsReserve(list, 5);
  const d = list.data;
  d[at] = a; d[at + 1] = b; d[at + 2] = c; d[at + 3] = e; d[at + 4] = f;
}
function canvasVerbs7(list, a, b, c, e, f, g, h) {
  const at = canvasVerbsReserve(list, 7);
  const d = list.data;
  d[at] = a; d[at + 1] = b; d[at + 2] = c; d[at + 3] = e; d[at + 4] = f; d[at + 5] = g; d[at + 6] = h;
}
function canvasVerbsArc(list, cx, cy, r, start, end, ccw, m) {
  const at = canvasVerbsReserve(list, 13);
  const d = list.data;
  d[at] = CanvasVerbArc; d[at + 1] = cx; d[at + 2] = cy; d[at + 3] = r; d[at + 4] = start; d[at + 5] = end; d[at + 6] = ccw;
  d[at + 7] = m[0]; d[at + 8] = m[1]; d[at + 9] = m[2]; d[at + 10] = m[3]; d[at + 11] = m[4]; d[at + 12] = m[5];
}
function canvasVerbsAppend(list, other) {
  const at = canvasVerbsReserve(list, other.length);
  const d = list.data, o = other.data;
  for (let i = 0; i < other.length; i++) d[at + i] = o[i];
}
function canvasVerbsCopy(list) {
  const copy = newCanvasVerbs(MathMax(8, list.length));
  canvasVerbsAppend(copy, list);
  return copy;
}
// Wire arrays by length, reused from call to call: every native copies what it keeps and reads the
// rest during the call, so an array is free again once its call returned. Paths and paint blocks
// draw from separate pools, as one call takes one of each.
const canvasVerbScratch = newList();
const canvasPaintScratch = newList();
function canvasScratchWire(pool, length) {
  if (length > 4096) return new CanvasWireArray(length);
  let wire = pool[length];
  if (wire === undefined) {
    wire = new CanvasWireArray(length);
    pool[length] = wire;
  }
  return wire;
}
// The list as the wire array a native reads: exactly its used length.
function canvasVerbsWire(list) {
  // A long path goes as a view of its own storage rather than a fresh copy of it.
  if (list.length > 4096) return TypedArraySubarray(list.data, 0, list.length);
  const wire = canvasScratchWire(canvasVerbScratch, list.length);
  const d = list.data;
  for (let i = 0; i < list.length; i++) wire[i] = d[i];
  return wire;
}
class CanvasPathRecord {
  constructor() {
    this.verbs = newCanvasVerbs();
    this.hasPoint = false;
    this.lastX = 0;
    this.lastY = 0;
    this.startX = 0;
    this.startY = 0;
  }
}
ObjectSetPrototypeOf(CanvasPathRecord.prototype, null);
function newCanvasPath() {
  return new CanvasPathRecord();
}
function copyCanvasPath(path) {
  const copy = newCanvasPath();
  copy.verbs = canvasVerbsCopy(path.verbs);
  copy.hasPoint = path.hasPoint;
  copy.lastX = path.lastX; copy.lastY = path.lastY; copy.startX = path.startX; copy.startY = path.startY;
  return copy;
}
function canvasFinite(...values) {
  for (let i = 0; i < values.length; i++) if (!NumberIsFinite(values[i])) return false;
  return true;
}
// Chromium keeps path geometry in single precision and ignores a path call with an argument beyond
// that range as it does a non-finite one (the rest of the path is drawn without it).
const canvasFloatMax = 3.4028234663852886e38;
function canvasSinglePrecision(...values) {
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (!(v >= -canvasFloatMax && v <= canvasFloatMax)) return false;
  }
  return true;
}
function canvasMapX(t, x, y) { return t[0] * x + t[2] * y + t[4]; }
function canvasMapY(t, x, y) { return t[1] * x + t[3] * y + t[5]; }
// outer after inner: inner applies first.
function canvasComposeTransform(outer, inner) {
  return [outer[0] * inner[0] + outer[2] * inner[1], outer[1] * inner[0] + outer[3] * inner[1],
    outer[0] * inner[2] + outer[2] * inner[3], outer[1] * inner[2] + outer[3] * inner[3],
    outer[0] * inner[4] + outer[2] * inner[5] + outer[4], outer[1] * inner[4] + outer[3] * inner[5] + outer[5]];
}
function canvasInvertTransform(t) {
  const det = t[0] * t[3] - t[1] * t[2];
  if (!(det !== 0 && NumberIsFinite(det))) return null;
  return [t[3] / det, -t[1] / det, -t[2] / det, t[0] / det, (t[2] * t[5] - t[3] * t[4]) / det, (t[1] * t[4] - t[0] * t[5]) / det];
}
function canvasTransformInvertible(t) {
  const det = t[0] * t[3] - t[1] * t[2];
  return det !== 0 && NumberIsFinite(det);
}

function canvasPathMoveTo(path, t, x, y) {
  const dx = canvasMapX(t, x, y);
  const dy = canvasMapY(t, x, y);
  canvasVerbs3(path.verbs, CanvasVerbMoveTo, dx, dy);
  path.hasPoint = true;
  path.lastX = path.startX = dx;
  path.lastY = path.startY = dy;
}
function canvasPathLineTo(path, t, x, y) {
  if (!path.hasPoint) { canvasPathMoveTo(path, t, x, y); return; }
  const dx = canvasMapX(t, x, y);
  const dy = canvasMapY(t, x, y);
  canvasVerbs3(path.verbs, CanvasVerbLineTo, dx, dy);
  path.lastX = dx;
  path.lastY = dy;
}
function canvasPathClose(path) {
  if (!path.hasPoint) return;
  canvasVerbs1(path.verbs, CanvasVerbClose);
  path.lastX = path.startX;
  path.lastY = path.startY;
}
function canvasPathQuadratic(path, t, cx, cy, x, y) {
  if (!path.hasPoint) canvasPathMoveTo(path, t, cx, cy);
  const ex = canvasMapX(t, x, y);
  const ey = canvasMapY(t, x, y);
  canvasVerbs5(path.verbs, CanvasVerbQuadratic, canvasMapX(t, cx, cy), canvasMapY(t, cx, cy), ex, ey);
  path.lastX = ex;
  path.lastY = ey;
}
function canvasPathCubic(path, t, c1x, c1y, c2x, c2y, x, y) {
  if (!path.hasPoint) canvasPathMoveTo(path, t, c1x, c1y);
  const ex = canvasMapX(t, x, y);
  const ey = canvasMapY(t, x, y);
  canvasVerbs7(path.verbs, CanvasVerbCubic, canvasMapX(t, c1x, c1y), canvasMapY(t, c1x, c1y),
    canvasMapX(t, c2x, c2y), canvasMapY(t, c2x, c2y), ex, ey);
  path.lastX = ex;
  path.lastY = ey;
}
// The angle an arc ends at, after the sweep rules of the canvas arc (a sweep of 2 pi or more is a
// full circle; otherwise the sweep is taken modulo 2 pi in the arc's direction).
function canvasArcEndAngle(start, end, anticlockwise) {
  if (!anticlockwise) {
    if (end - start >= canvasTwoPi) return start + canvasTwoPi;
    let sweep = (end - start) % canvasTwoPi;
    if (sweep < 0) sweep += canvasTwoPi;
    return start + sweep;
  }
  if (start - end >= canvasTwoPi) return start - canvasTwoPi;
  let sweep = (start - end) % canvasTwoPi;
  if (sweep < 0) sweep += canvasTwoPi;
  return start - sweep;
}
const canvasMathFround = MathObject.fround;
// The end angle browsers draw to: they move the start into [0, 2 pi) and settle the sweep in single
// precision, so an end a whole turn behind a clockwise start goes once round while some
// anticlockwise whole turns round down to nothing. A full turn they make travels as two, beyond any
// rounding.
function canvasArcWireEnd(start, end, anticlockwise) {
  if (!(MathAbs(start) <= 1e6 && MathAbs(end) <= 1e6)) return end;
  const f = canvasMathFround;
  const twoPi = f(canvasTwoPi);
  let s = f(start), e = f(end);
  let shifted = f(s % twoPi);
  if (shifted < 0) shifted = f(shifted + twoPi);
  e = f(e + f(shifted - s));
  s = shifted;
  let sweep;
  if (!anticlockwise && f(e - s) >= twoPi) sweep = canvasTwoPi;
  else if (anticlockwise && f(s - e) >= twoPi) sweep = -canvasTwoPi;
  else if (!anticlockwise && s > e) sweep = f(f(s + f(twoPi - f(f(s - e) % twoPi))) - s);
  else if (anticlockwise && s < e) sweep = f(f(s - f(twoPi - f(f(e - s) % twoPi))) - s);
  else sweep = f(e - s);
  // Where both precisions agree the exact angles travel unchanged.
  if (MathAbs(sweep - (canvasArcEndAngle(start, end, anticlockwise) - start)) < 1e-5) return end;
  if (MathAbs(sweep) >= twoPi) return start + (sweep > 0 ? 2 : -2) * canvasTwoPi;
  return start + sweep;
}
// An arc of radius r about (cx, cy) in the space that `matrix` maps into the path's space.
function canvasPathArc(path, matrix, cx, cy, r, start, end, anticlockwise) {
  end = canvasArcWireEnd(start, end, anticlockwise);
  const ccw = anticlockwise ? 1 : 0;
  const sx = cx + r * MathCos(start);
  const sy = cy + r * MathSin(start);
  // An arc that opens a path moves to its start itself, so the path stays one subpath of its own
  // when it is appended after another one.
  if (!path.hasPoint) canvasPathMoveTo(path, canvasIdentityTransform, canvasMapX(matrix, sx, sy), canvasMapY(matrix, sx, sy));
  canvasVerbsArc(path.verbs, cx, cy, r, start, end, ccw, matrix);
  if (r === 0) {
    path.lastX = canvasMapX(matrix, cx, cy);
    path.lastY = canvasMapY(matrix, cx, cy);
    return;
  }
  const at = canvasArcEndAngle(start, end, anticlockwise);
  const ex = cx + r * MathCos(at);
  const ey = cy + r * MathSin(at);
  path.lastX = canvasMapX(matrix, ex, ey);
  path.lastY = canvasMapY(matrix, ex, ey);
}
// An ellipse: an arc on the unit circle whose matrix carries the radii, rotation and centre.
function canvasPathEllipse(path, t, x, y, rx, ry, rotation, start, end, anticlockwise) {
  const cos = MathCos(rotation);
  const sin = MathSin(rotation);
  const local = [rx * cos, rx * sin, -ry * sin, ry * cos, x, y];
  canvasPathArc(path, canvasComposeTransform(t, local), 0, 0, 1, start, end, anticlockwise);
}
function canvasPathRect(path, t, x, y, w, h) {
  canvasPathMoveTo(path, t, x, y);
  canvasPathLineTo(path, t, x + w, y);
  canvasPathLineTo(path, t, x + w, y + h);
  canvasPathLineTo(path, t, x, y + h);
  canvasPathClose(path);
  canvasPathMoveTo(path, t, x, y);
}
// arcTo in user space: the last point is taken back through the transform.
function canvasPathArcTo(path, t, x1, y1, x2, y2, r) {
  if (!path.hasPoint) canvasPathMoveTo(path, t, x1, y1);
  const inverse = canvasInvertTransform(t);
  if (inverse === null) return;
  const x0 = canvasMapX(inverse, path.lastX, path.lastY);
  const y0 = canvasMapY(inverse, path.lastX, path.lastY);
  const same = (ax, ay, bx, by) => MathAbs(ax - bx) < 1e-12 && MathAbs(ay - by) < 1e-12;
  if (same(x0, y0, x1, y1) || same(x1, y1, x2, y2) || r === 0) {
    canvasPathLineTo(path, t, x1, y1);
    return;
  }
  const ax = x0 - x1, ay = y0 - y1, bx = x2 - x1, by = y2 - y1;
  const cross = ax * by - ay * bx;
  const la = MathSqrt(ax * ax + ay * ay);
  const lb = MathSqrt(bx * bx + by * by);
  if (MathAbs(cross) <= 1e-12 * la * lb) {
    canvasPathLineTo(path, t, x1, y1);
    return;
  }
  const cosTheta = (ax * bx + ay * by) / (la * lb);
  const theta = MathObject.acos(cosTheta < -1 ? -1 : cosTheta > 1 ? 1 : cosTheta);
  const tangent = r / MathObject.tan(theta / 2);
  const t1x = x1 + ax / la * tangent, t1y = y1 + ay / la * tangent;
  const t2x = x1 + bx / lb * tangent, t2y = y1 + by / lb * tangent;
  // The centre lies along the bisector, r away from both tangent lines.
  const bisectX = ax / la + bx / lb, bisectY = ay / la + by / lb;
  const bisectLength = MathSqrt(bisectX * bisectX + bisectY * bisectY);
  const distance = MathSqrt(r * r + tangent * tangent);
  const cx = x1 + bisectX / bisectLength * distance;
  const cy = y1 + bisectY / bisectLength * distance;
  const start = MathAtan2(t1y - cy, t1x - cx);
  const end = MathAtan2(t2y - cy, t2x - cx);
  canvasPathLineTo(path, t, t1x, t1y);
  canvasPathArc(path, t, cx, cy, r, start, end, cross > 0);
}
// roundRect's radii list as [upper-left, upper-right, lower-right, lower-left] {x, y} pairs, or
// throws as the standard says.
function canvasRoundRectRadii(radii) {
  let list;
  if (radii === undefined) list = [0];
  else if (radii !== null && typeof radii === 'object' && typeof radii[SymbolIterator] === 'function') {
    list = canvasSequence(radii);
  } else list = [radii];
  if (list.length < 1 || list.length > 4) {
    throw new RangeErrorCtor("Failed to execute 'roundRect' on 'CanvasRenderingContext2D': " + list.length +
      ' radii provided. Between one and four radii are necessary.');
  }
  const corners = newList();
  for (let i = 0; i < list.length; i++) {
    const value = list[i];
    let x, y;
    if (value !== null && typeof value === 'object') {
      x = value.x === undefined ? 0 : NumberCtor(value.x);
      y = value.y === undefined ? 0 : NumberCtor(value.y);
    } else {
      x = y = NumberCtor(value);
    }
    if (!canvasSinglePrecision(x, y)) return null;
    if (x < 0 || y < 0) {
      throw new RangeErrorCtor("Failed to execute 'roundRect' on 'CanvasRenderingContext2D': Radius value " +
        (x < 0 ? x : y) + ' is negative.');
    }
    ArrayPush(corners, { __proto__: null, x, y });
  }
  const c = corners;
  if (c.length === 1) return [c[0], c[0], c[0], c[0]];
  if (c.length === 2) return [c[0], c[1], c[0], c[1]];
  if (c.length === 3) return [c[0], c[1], c[2], c[1]];
  return [c[0], c[1], c[2], c[3]];
}
function canvasPathRoundRect(path, t, x, y, w, h, corners) {
  let ul = corners[0], ur = corners[1], lr = corners[2], ll = corners[3];
  if (w < 0) { x += w; w = -w; const a = ul; ul = ur; ur = a; const b = ll; ll = lr; lr = b; }
  if (h < 0) { y += h; h = -h; const a = ul; ul = ll; ll = a; const b = ur; ur = lr; lr = b; }
  let scale = 1;
  const fit = (length, sum) => { if (sum > 0 && length / sum < scale) scale = length / sum; };
  fit(w, ul.x + ur.x); fit(h, ur.y + lr.y); fit(w, ll.x + lr.x); fit(h, ul.y + ll.y);
  const rx = (c) => c.x * scale;
  const ry = (c) => c.y * scale;
  canvasPathMoveTo(path, t, x + rx(ul), y);
  canvasPathLineTo(path, t, x + w - rx(ur), y);
  if (rx(ur) === 0 || ry(ur) === 0) canvasPathLineTo(path, t, x + w, y);
  else canvasPathEllipse(path, t, x + w - rx(ur), y + ry(ur), rx(ur), ry(ur), 0, -MathPI / 2, 0, false);
  canvasPathLineTo(path, t, x + w, y + h - ry(lr));
  if (rx(lr) === 0 || ry(lr) === 0) canvasPathLineTo(path, t, x + w, y + h);
  else canvasPathEllipse(path, t, x + w - rx(lr), y + h - ry(lr), rx(lr), ry(lr), 0, 0, MathPI / 2, false);
  canvasPathLineTo(path, t, x + rx(ll), y + h);
  if (rx(ll) === 0 || ry(ll) === 0) canvasPathLineTo(path, t, x, y + h);
  else canvasPathEllipse(path, t, x + rx(ll), y + h - ry(ll), rx(ll), ry(ll), 0, MathPI / 2, MathPI, false);
  canvasPathLineTo(path, t, x, y + ry(ul));
  if (rx(ul) === 0 || ry(ul) === 0) canvasPathLineTo(path, t, x, y);
  else canvasPathEllipse(path, t, x + rx(ul), y + ry(ul), rx(ul), ry(ul), 0, MathPI, 1.5 * MathPI, false);
  canvasPathClose(path);
  canvasPathMoveTo(path, t, x, y);
}
// Appends `source` (verbs in its own space) to `target`, mapped through `t`.
function canvasAppendPathVerbs(target, source, t) {
  const verbs = source.verbs.data;
  const count = source.verbs.length;
  const out = target.verbs;
  let i = 0;
  while (i < count) {
    const verb = verbs[i];
    if (verb === CanvasVerbMoveTo || verb === CanvasVerbLineTo) {
      canvasVerbs3(out, verb, canvasMapX(t, verbs[i + 1], verbs[i + 2]), canvasMapY(t, verbs[i + 1], verbs[i + 2]));
      i += 3;
    } else if (verb === CanvasVerbClose) {
      canvasVerbs1(out, verb);
      i += 1;
    } else if (verb === CanvasVerbArc) {
      const m = canvasComposeTransform(t, [verbs[i + 7], verbs[i + 8], verbs[i + 9], verbs[i + 10], verbs[i + 11], verbs[i + 12]]);
      canvasVerbsArc(out, verbs[i + 1], verbs[i + 2], verbs[i + 3], verbs[i + 4], verbs[i + 5], verbs[i + 6], m);
      i += 13;
    } else if (verb === CanvasVerbQuadratic) {
      canvasVerbs5(out, verb, canvasMapX(t, verbs[i + 1], verbs[i + 2]), canvasMapY(t, verbs[i + 1], verbs[i + 2]),
        canvasMapX(t, verbs[i + 3], verbs[i + 4]), canvasMapY(t, verbs[i + 3], verbs[i + 4]));
      i += 5;
    } else {
      canvasVerbs7(out, verb, canvasMapX(t, verbs[i + 1], verbs[i + 2]), canvasMapY(t, verbs[i + 1], verbs[i + 2]),
        canvasMapX(t, verbs[i + 3], verbs[i + 4]), canvasMapY(t, verbs[i + 3], verbs[i + 4]),
        canvasMapX(t, verbs[i + 5], verbs[i + 6]), canvasMapY(t, verbs[i + 5], verbs[i + 6]));
      i += 7;
    }
  }
  if (source.hasPoint) {
    if (!target.hasPoint) {
      target.startX = canvasMapX(t, source.startX, source.startY);
      target.startY = canvasMapY(t, source.startX, source.startY);
    }
    target.hasPoint = true;
    target.lastX = canvasMapX(t, source.lastX, source.lastY);
    target.lastY = canvasMapY(t, source.lastX, source.lastY);
  }
}
function canvasPathFinite(list) {
  const verbs = list.data;
  for (let i = 0; i < list.length; i++) if (!NumberIsFinite(verbs[i])) return false;
  return true;
}

// Flattened subpaths of a verb stream in its own space, for hit tests: lists of x, y pairs.
function canvasFlattenPath(list) {
  const verbs = list.data;
  const count = list.length;
  const polygons = newList();
  let current = null;
  let lastX = 0, lastY = 0, startX = 0, startY = 0;
  const point = (x, y) => {
    if (current === null) { current = newList(); ArrayPush(polygons, current); startX = x; startY = y; }
    ArrayPush(current, x, y);
    lastX = x; lastY = y;
  };
  let i = 0;
  while (i < count) {
    const verb = verbs[i];
    if (verb === CanvasVerbMoveTo) {
      current = null;
      point(verbs[i + 1], verbs[i + 2]);
      i += 3;
    } else if (verb === CanvasVerbLineTo) {
      point(verbs[i + 1], verbs[i + 2]);
      i += 3;
    } else if (verb === CanvasVerbClose) {
      // The closing edge ends this subpath; later lines start again from its first point.
      const x = startX, y = startY;
      if (current !== null) ArrayPush(current, x, y);
      current = null;
      point(x, y);
      i += 1;
    } else if (verb === CanvasVerbQuadratic) {
      const x0 = lastX, y0 = lastY;
      for (let s = 1; s <= 16; s++) {
        const u = s / 16, v = 1 - u;
        point(v * v * x0 + 2 * v * u * verbs[i + 1] + u * u * verbs[i + 3], v * v * y0 + 2 * v * u * verbs[i + 2] + u * u * verbs[i + 4]);
      }
      i += 5;
    } else if (verb === CanvasVerbCubic) {
      const x0 = lastX, y0 = lastY;
      for (let s = 1; s <= 24; s++) {
        const u = s / 24, v = 1 - u;
        point(v * v * v * x0 + 3 * v * v * u * verbs[i + 1] + 3 * v * u * u * verbs[i + 3] + u * u * u * verbs[i + 5],
          v * v * v * y0 + 3 * v * v * u * verbs[i + 2] + 3 * v * u * u * verbs[i + 4] + u * u * u * verbs[i + 6]);
      }
      i += 7;
    } else if (verb === CanvasVerbArc) {
      const m = [verbs[i + 7], verbs[i + 8], verbs[i + 9], verbs[i + 10], verbs[i + 11], verbs[i + 12]];
      const cx = verbs[i + 1], cy = verbs[i + 2], r = verbs[i + 3], start = verbs[i + 4];
      const end = r === 0 ? start : canvasArcEndAngle(start, verbs[i + 5], verbs[i + 6] !== 0);
      const steps = MathMax(1, MathCeil(MathAbs(end - start) / (MathPI / 32)));
      for (let s = 0; s <= steps; s++) {
        const a = start + (end - start) * s / steps;
        const x = cx + r * MathCos(a), y = cy + r * MathSin(a);
        point(canvasMapX(m, x, y), canvasMapY(m, x, y));
      }
      i += 13;
    } else {
      i += 2;
    }
  }
  return polygons;
}
// A point on an edge of a filled outline counts as inside, on every side.
function canvasPointOnOutline(polygons, x, y) {
  for (let p = 0; p < polygons.length; p++) {
    const list = polygons[p];
    const n = list.length / 2;
    if (n < 3) continue;
    for (let k = 0; k < n; k++) {
      const x0 = list[2 * k], y0 = list[2 * k + 1];
      const next = (k + 1) % n;
      const x1 = list[2 * next], y1 = list[2 * next + 1];
      if (x < MathMin(x0, x1) || x > MathMax(x0, x1) || y < MathMin(y0, y1) || y > MathMax(y0, y1)) continue;
      const cross = (x1 - x0) * (y - y0) - (x - x0) * (y1 - y0);
      const scale = MathMax(MathAbs(x1 - x0), MathAbs(y1 - y0), 1);
      if (MathAbs(cross) <= 1e-9 * scale * scale) return true;
    }
  }
  return false;
}
function canvasPointInPolygons(polygons, x, y, evenOdd) {
  if (canvasPointOnOutline(polygons, x, y)) return true;
  let winding = 0;
  for (let p = 0; p < polygons.length; p++) {
    const list = polygons[p];
    const n = list.length / 2;
    if (n < 2) continue;
    for (let k = 0; k < n; k++) {
      const x0 = list[2 * k], y0 = list[2 * k + 1];
      const next = (k + 1) % n;
      const x1 = list[2 * next], y1 = list[2 * next + 1];
      if (y0 <= y) {
        if (y1 > y && (x1 - x0) * (y - y0) - (x - x0) * (y1 - y0) > 0) winding++;
      } else if (y1 <= y && (x1 - x0) * (y - y0) - (x - x0) * (y1 - y0) < 0) winding--;
    }
  }
  return evenOdd ? (winding & 1) !== 0 : winding !== 0;
}

// Path2D: a path in its own space, appended to a context's path space when drawn.
const path2dStates = new WeakMapCtor();
function requirePath2D(value, method) {
  const state = value !== null && typeof value === 'object' ? WeakMapGet(path2dStates, value) : undefined;
  if (state === undefined) {
    throw new TypeErrorCtor("Failed to execute '" + method + "' on 'CanvasRenderingContext2D': parameter 1 is not of type 'Path2D'.");
  }
  return state;
}
class Path2DInterface {
  constructor(source = undefined) {
    let path = newCanvasPath();
    if (source !== undefined && source !== null && typeof source === 'object' && WeakMapGet(path2dStates, source) !== undefined) {
      path = copyCanvasPath(WeakMapGet(path2dStates, source));
    } else if (source !== undefined) {
      canvasParseSvgPath(path, webIdlDomString(source));
    }
    WeakMapSet(path2dStates, this, path);
  }
}
function requireOwnPath2D(value) {
  const state = value !== null && typeof value === 'object' ? WeakMapGet(path2dStates, value) : undefined;
  if (state === undefined) throw illegalInvocation('Path2D');
  return state;
}
// The path methods shared by Path2D and the 2D context: `target(receiver)` gives the path and the
// transform that maps user space into it.
function canvasPathMethods(target) {
  return {
    __proto__: null,
    closePath() { canvasPathClose(target(this).path); },
    moveTo(x, y) {
      const { path, t } = target(this);
      x = NumberCtor(x); y = NumberCtor(y);
      if (canvasSinglePrecision(x, y)) canvasPathMoveTo(path, t, x, y);
    },
    lineTo(x, y) {
      const { path, t } = target(this);
      x = NumberCtor(x); y = NumberCtor(y);
      if (canvasSinglePrecision(x, y)) canvasPathLineTo(path, t, x, y);
    },
    quadraticCurveTo(cpx, cpy, x, y) {
      const { path, t } = target(this);
      cpx = NumberCtor(cpx); cpy = NumberCtor(cpy); x = NumberCtor(x); y = NumberCtor(y);
      if (canvasSinglePrecision(cpx, cpy, x, y)) canvasPathQuadratic(path, t, cpx, cpy, x, y);
    },
    bezierCurveTo(cp1x, cp1y, cp2x, cp2y, x, y) {
      const { path, t } = target(this);
      cp1x = NumberCtor(cp1x); cp1y = NumberCtor(cp1y); cp2x = NumberCtor(cp2x); cp2y = NumberCtor(cp2y);
      x = NumberCtor(x); y = NumberCtor(y);
      if (canvasSinglePrecision(cp1x, cp1y, cp2x, cp2y, x, y)) canvasPathCubic(path, t, cp1x, cp1y, cp2x, cp2y, x, y);
    },
    arcTo(x1, y1, x2, y2, radius) {
      const { path, t } = target(this);
      x1 = NumberCtor(x1); y1 = NumberCtor(y1); x2 = NumberCtor(x2); y2 = NumberCtor(y2);
      const r = NumberCtor(radius);
      if (!canvasSinglePrecision(x1, y1, x2, y2, r)) return;
      if (r < 0) throw domException('IndexSizeError', 'The radius provided (' + r + ') is negative.');
      canvasPathArcTo(path, t, x1, y1, x2, y2, r);
    },
    rect(x, y, w, h) {
      const { path, t } = target(this);
      x = NumberCtor(x); y = NumberCtor(y); w = NumberCtor(w); h = NumberCtor(h);
      if (canvasSinglePrecision(x, y, w, h)) canvasPathRect(path, t, x, y, w, h);
    },
    roundRect(x, y, w, h, radii = undefined) {
      const { path, t } = target(this);
      x = NumberCtor(x); y = NumberCtor(y); w = NumberCtor(w); h = NumberCtor(h);
      const corners = canvasRoundRectRadii(radii);
      if (corners === null || !canvasSinglePrecision(x, y, w, h)) return;
      canvasPathRoundRect(path, t, x, y, w, h, corners);
    },
    arc(x, y, radius, startAngle, endAngle, anticlockwise = false) {
      const { path, t } = target(this);
      x = NumberCtor(x); y = NumberCtor(y);
      const r = NumberCtor(radius), s = NumberCtor(startAngle), e = NumberCtor(endAngle);
      if (!canvasSinglePrecision(x, y, r, s, e)) return;
      if (r < 0) throw domException('IndexSizeError', 'The radius provided (' + r + ') is negative.');
      canvasPathArc(path, t, x, y, r, s, e, !!anticlockwise);
    },
    ellipse(x, y, radiusX, radiusY, rotation, startAngle, endAngle, anticlockwise = false) {
      const { path, t } = target(this);
      x = NumberCtor(x); y = NumberCtor(y);
      const rx = NumberCtor(radiusX), ry = NumberCtor(radiusY), rot = NumberCtor(rotation);
      const s = NumberCtor(startAngle), e = NumberCtor(endAngle);
      if (!canvasSinglePrecision(x, y, rx, ry, rot, s, e)) return;
      if (rx < 0) throw domException('IndexSizeError', 'The major-axis radius provided (' + rx + ') is negative.');
      if (ry < 0) throw domException('IndexSizeError', 'The minor-axis radius provided (' + ry + ') is negative.');
      canvasPathEllipse(path, t, x, y, rx, ry, rot, s, e, !!anticlockwise);
    },
  };
}
{
  const proto = Path2DInterface.prototype;
  canvasInstallMethods(proto, canvasPathMethods((receiver) => ({ path: requireOwnPath2D(receiver), t: canvasIdentityTransform })));
  canvasInstallMethods(proto, {
    addPath(other, transform = undefined) {
      const path = requireOwnPath2D(this);
      const source = other !== null && typeof other === 'object' ? WeakMapGet(path2dStates, other) : undefined;
      if (source === undefined) {
        throw new TypeErrorCtor("Failed to execute 'addPath' on 'Path2D': parameter 1 is not of type 'Path2D'.");
      }
      const t = transform === undefined || transform === null ? canvasIdentityTransform : canvasMatrixFromInit(transform);
      if (!canvasFinite(t[0], t[1], t[2], t[3], t[4], t[5])) return;
      canvasAppendPathVerbs(path, source, t);
    },
  });
}
installInterface('Path2D', Path2DInterface);
// A DOMMatrix2DInit dictionary (a..f or m11..m42) as a transform.
function canvasMatrixFromInit(init) {
  if (init === null || typeof init !== 'object') {
    throw new TypeErrorCtor("Failed to convert value to 'DOMMatrix2DInit'.");
  }
  const pick = (short, long, fallback) => {
    const a = init[short];
    const b = init[long];
    if (a !== undefined) return NumberCtor(a);
    if (b !== undefined) return NumberCtor(b);
    return fallback;
  };
  return [pick('a', 'm11', 1), pick('b', 'm12', 0), pick('c', 'm21', 0), pick('d', 'm22', 1), pick('e', 'm41', 0), pick('f', 'm42', 0)];
}

// SVG path data for the Path2D constructor: commands up to the first error, as SVG says.
function canvasParseSvgPath(path, text) {
  const t = canvasIdentityTransform;
  let i = 0;
  const n = text.length;
  const skip = () => { while (i < n && (asciiWhitespace(text[i]) || text[i] === ',')) i++; };
  const number = () => {
    skip();
    const match = RegExpExec(/^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?/, StringSlice(text, i, i + 64));
    if (match === null) return NaN;
    i += match[0].length;
    return NumberCtor(match[0]);
  };
  const flag = () => {
    skip();
    const c = text[i];
    if (c === '0' || c === '1') { i++; return c === '1'; }
    return null;
  };
  let command = '';
  let cx = 0, cy = 0, sx = 0, sy = 0, lastCtrlX = 0, lastCtrlY = 0, lastKind = '';
  for (;;) {
    skip();
    if (i >= n) return;
    const c = text[i];
    if (asciiAlpha(c)) { command = c; i++; } else if (command === '' ) return;
    const relative = command >= 'a' && command <= 'z';
    const upper = asciiUpper(command);
    const ox = relative ? cx : 0, oy = relative ? cy : 0;
    if (upper === 'Z') {
      canvasPathClose(path);
      cx = sx; cy = sy; lastKind = 'Z';
      command = '';
      // A command letter must follow a close.
      skip();
      if (i < n && !asciiAlpha(text[i])) return;
      continue;
    }
    if (upper === 'M' || upper === 'L' || upper === 'T') {
      const x = number(), y = number();
      if (!canvasFinite(x, y)) return;
      const px = ox + x, py = oy + y;
      if (upper === 'M') {
        canvasPathMoveTo(path, t, px, py);
        sx = px; sy = py;
        command = relative ? 'l' : 'L';
      } else if (upper === 'L') {
        canvasPathLineTo(path, t, px, py);
      } else {
        const qx = lastKind === 'Q' ? 2 * cx - lastCtrlX : cx, qy = lastKind === 'Q' ? 2 * cy - lastCtrlY : cy;
        canvasPathQuadratic(path, t, qx, qy, px, py);
        lastCtrlX = qx; lastCtrlY = qy;
      }
      cx = px; cy = py;
      lastKind = upper === 'T' ? 'Q' : upper;
    } else if (upper === 'H' || upper === 'V') {
      const v = number();
      if (!NumberIsFinite(v)) return;
      if (upper === 'H') cx = relative ? cx + v : v; else cy = relative ? cy + v : v;
      canvasPathLineTo(path, t, cx, cy);
      lastKind = 'L';
    } else if (upper === 'C' || upper === 'S') {
      let x1, y1;
      if (upper === 'C') {
        x1 = number(); y1 = number();
        if (!canvasFinite(x1, y1)) return;
        x1 += ox; y1 += oy;
      } else {
        x1 = lastKind === 'C' ? 2 * cx - lastCtrlX : cx;
        y1 = lastKind === 'C' ? 2 * cy - lastCtrlY : cy;
      }
      const x2 = number(), y2 = number(), x = number(), y = number();
      if (!canvasFinite(x2, y2, x, y)) return;
      canvasPathCubic(path, t, x1, y1, ox + x2, oy + y2, ox + x, oy + y);
      lastCtrlX = ox + x2; lastCtrlY = oy + y2;
      cx = ox + x; cy = oy + y;
      lastKind = 'C';
    } else if (upper === 'Q') {
      const x1 = number(), y1 = number(), x = number(), y = number();
      if (!canvasFinite(x1, y1, x, y)) return;
      canvasPathQuadratic(path, t, ox + x1, oy + y1, ox + x, oy + y);
      lastCtrlX = ox + x1; lastCtrlY = oy + y1;
      cx = ox + x; cy = oy + y;
      lastKind = 'Q';
    } else if (upper === 'A') {
      const rx = number(), ry = number(), rotation = number();
      const large = flag(), sweep = flag();
      const x = number(), y = number();
      if (!canvasFinite(rx, ry, rotation, x, y) || large === null || sweep === null) return;
      canvasSvgArc(path, cx, cy, MathAbs(rx), MathAbs(ry), rotation * MathPI / 180, large, sweep, ox + x, oy + y);
      cx = ox + x; cy = oy + y;
      lastKind = 'A';
    } else {
      return;
    }
  }
}
// An SVG endpoint arc as a centre-form ellipse arc (SVG's implementation notes, F.6.5).
function canvasSvgArc(path, x1, y1, rx, ry, phi, large, sweep, x2, y2) {
  if (x1 === x2 && y1 === y2) return;
  if (rx === 0 || ry === 0) { canvasPathLineTo(path, canvasIdentityTransform, x2, y2); return; }
  const cos = MathCos(phi), sin = MathSin(phi);
  const dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
  const xp = cos * dx + sin * dy, yp = -sin * dx + cos * dy;
  const lambda = (xp * xp) / (rx * rx) + (yp * yp) / (ry * ry);
  if (lambda > 1) { const s = MathSqrt(lambda); rx *= s; ry *= s; }
  const num = rx * rx * ry * ry - rx * rx * yp * yp - ry * ry * xp * xp;
  const den = rx * rx * yp * yp + ry * ry * xp * xp;
  let coefficient = MathSqrt(MathMax(0, num / den));
  if (large === sweep) coefficient = -coefficient;
  const cxp = coefficient * rx * yp / ry, cyp = -coefficient * ry * xp / rx;
  const cx = cos * cxp - sin * cyp + (x1 + x2) / 2, cy = sin * cxp + cos * cyp + (y1 + y2) / 2;
  const angle = (ux, uy, vx, vy) => MathAtan2(ux * vy - uy * vx, ux * vx + uy * vy);
  const start = angle(1, 0, (xp - cxp) / rx, (yp - cyp) / ry);
  let delta = angle((xp - cxp) / rx, (yp - cyp) / ry, (-xp - cxp) / rx, (-yp - cyp) / ry);
  if (!sweep && delta > 0) delta -= canvasTwoPi;
  else if (sweep && delta < 0) delta += canvasTwoPi;
  canvasPathEllipse(path, canvasIdentityTransform, cx, cy, rx, ry, phi, start, start + delta, !sweep);
}

export { CanvasVerbMoveTo, CanvasVerbLineTo, CanvasVerbClose, CanvasVerbRegionEnd, canvasIdentityTransform,
  newCanvasVerbs, canvasVerbsGrow, canvasVerbs1, canvasVerbs2, canvasVerbs3, canvasVerbsAppend, canvasVerbsCopy,
  canvasVerbScratch, canvasPaintScratch, canvasScratchWire, canvasVerbsWire, newCanvasPath, canvasFinite,
  canvasFloatMax, canvasMapX, canvasMapY, canvasComposeTransform, canvasInvertTransform, canvasTransformInvertible,
  canvasPathMoveTo, canvasPathClose, canvasPathQuadratic, canvasPathCubic, canvasPathArc, canvasSequence,
  canvasAppendPathVerbs, canvasPathFinite, canvasFlattenPath, canvasPointInPolygons, requirePath2D,
  canvasPathMethods, canvasInstallMethods, canvasMatrixFromInit };
