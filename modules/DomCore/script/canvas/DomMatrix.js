// DOMMatrixReadOnly and DOMMatrix: a 4 x 4 matrix kept column-major (m11 m12 m13 m14 m21 ...), with
// the flag that says whether it was made and kept as a 2D matrix. Angles are in degrees.
// The realm's own parts come through realm-host/: the page's modules in the page, stand-ins in a
// worker (script/worker/host), where a matrix parses no transform text.
import { arrayItems, ArrayCtor, Float32ArrayCtor, Float64ArrayCtor, MathObject, NumberCtor, NumberIsFinite, ObjectCreate,
  ObjectSetPrototypeOf, ReflectApply, ReflectDeleteProperty, ReflectOwnKeys, StringIndexOf, StringToLowerCase,
  SymbolIterator, TypeErrorCtor, defineProperty, trimCssWhitespace, webIdlDomString } from '../frame/intrinsics.js';
import { domException, functionMatrix4, illegalInvocation, installInterface, registerSerialisable, transformFunctions,
  windowRealm } from 'realm-host/canvas/DomMatrixHost.js';
import { SlotStamp } from '../frame/slot-stamp.js';
import { canvasInstallMethods, canvasSequence } from './CanvasSequences.js';
import { multiplyMatrix4 } from '../paint/Matrix4.js';
const MathAtan2 = MathObject.atan2;
const MathCos = MathObject.cos;
const MathPI = MathObject.PI;
const MathSin = MathObject.sin;
const MathSqrt = MathObject.sqrt;
const domMatrixNames = ['m11', 'm12', 'm13', 'm14', 'm21', 'm22', 'm23', 'm24', 'm31', 'm32', 'm33', 'm34',
  'm41', 'm42', 'm43', 'm44'];
const domMatrixAliases = { __proto__: null, a: 0, b: 1, c: 4, d: 5, e: 12, f: 13 };
const domMatrixRadians = MathPI / 180;

class DomMatrixRecord {
  constructor(m, is2D) {
    this.m = m;
    this.is2D = is2D;
  }
}
ObjectSetPrototypeOf(DomMatrixRecord.prototype, null);
// A matrix's record in a private slot stamped on it, read with a brand check: in a weak map every
// matrix a frame makes (getTransform, multiply, new DOMMatrix) would be an ephemeron each
// young-generation collection has to trace.
class DomMatrixSlot extends SlotStamp {
  #record;
  constructor(object, record) {
    super(object);
    this.#record = record;
  }
  static read(value) {
    return value !== null && typeof value === 'object' && #record in value ? value.#record : undefined;
  }
}

const domMatrixTan = MathObject.tan;
function domMatrixCopy(values) {
  const out = new ArrayCtor(values.length);
  for (let i = 0; i < values.length; i++) out[i] = values[i];
  return out;
}
function domMatrixIdentity() {
  return [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
}
function domMatrixRecordOf(value, name) {
  const record = DomMatrixSlot.read(value);
  if (record === undefined) throw illegalInvocation(name);
  return record;
}
function domMatrixCreate(mutable, m, is2D) {
  const object = ObjectCreate(mutable ? DOMMatrixInterface.prototype : DOMMatrixReadOnlyInterface.prototype);
  new DomMatrixSlot(object, new DomMatrixRecord(m, is2D));
  return object;
}
// outer x inner: inner applies first (the paint code's column-major product).
function domMatrixMultiply(outer, inner) {
  return multiplyMatrix4(outer, inner);
}
function domMatrixFromSequence(values, method) {
  if (values.length === 6) {
    const v = values;
    return new DomMatrixRecord([v[0], v[1], 0, 0, v[2], v[3], 0, 0, 0, 0, 1, 0, v[4], v[5], 0, 1], true);
  }
  if (values.length === 16) {
    const m = new ArrayCtor(16);
    for (let i = 0; i < 16; i++) m[i] = values[i];
    return new DomMatrixRecord(m, false);
  }
  throw new TypeErrorCtor("Failed to " + method + ": The sequence must contain 6 elements for a 2D matrix or 16 elements for a 3D matrix.");
}
function domMatrixFromText(text) {
  const trimmed = trimCssWhitespace(text);
  if (trimmed === '' || StringToLowerCase(trimmed) === 'none') return new DomMatrixRecord(domMatrixIdentity(), true);
  const operations = transformFunctions(trimmed);
  if (operations === null) throw domException('SyntaxError', "Failed to parse '" + text + "'.");
  let m = domMatrixIdentity();
  let is2D = true;
  for (let i = 0; i < operations.length; i++) {
    const name = operations[i].name;
    const args = operations[i].args;
    for (let k = 0; k < args.length; k++) {
      if (StringIndexOf(args[k], '%') >= 0 || StringIndexOf(StringToLowerCase(args[k]), 'em') >= 0) {
        throw domException('SyntaxError', "Failed to parse '" + text + "': lengths must be absolute.");
      }
    }
    const step = functionMatrix4(operations[i], { width: 0, height: 0 }, 16);
    if (step === null) throw domException('SyntaxError', "Failed to parse '" + text + "'.");
    if (StringIndexOf(name, '3d') >= 0 || name === 'translatez' || name === 'scalez' || name === 'rotatex' ||
        name === 'rotatey' || name === 'perspective') is2D = false;
    m = domMatrixMultiply(m, step);
  }
  return new DomMatrixRecord(m, is2D);
}
// DOMMatrixInit and DOMMatrix2DInit as browsers validate and complete them.
function domMatrixFromInit(init, method, twoD) {
  if (init !== undefined && init !== null && typeof init !== 'object' && typeof init !== 'function') {
    throw new TypeErrorCtor("Failed to " + method + ": The provided value is not of type 'DOMMatrixInit'.");
  }
  const source = init === undefined || init === null ? { __proto__: null } : init;
  const read = (name) => {
    const value = source[name];
    return value === undefined ? undefined : NumberCtor(value);
  };
  const m = domMatrixIdentity();
  const pairs = [['a', 'm11', 0], ['b', 'm12', 1], ['c', 'm21', 4], ['d', 'm22', 5], ['e', 'm41', 12], ['f', 'm42', 13]];
  for (let i = 0; i < pairs.length; i++) {
    const short = read(pairs[i][0]);
    const long = read(pairs[i][1]);
    if (short !== undefined && long !== undefined && !(short === long || (short !== short && long !== long))) {
      throw new TypeErrorCtor("Failed to " + method + ": Property mismatch on matrix initialization.");
    }
    const value = long !== undefined ? long : short;
    if (value !== undefined) m[pairs[i][2]] = value;
  }
  const given = source.is2D === undefined ? undefined : !!source.is2D;
  if (twoD) return new DomMatrixRecord(m, true);
  const extra = [['m13', 2, 0], ['m14', 3, 0], ['m23', 6, 0], ['m24', 7, 0], ['m31', 8, 0], ['m32', 9, 0],
    ['m33', 10, 1], ['m34', 11, 0], ['m43', 14, 0], ['m44', 15, 1]];
  let flat = true;
  for (let i = 0; i < extra.length; i++) {
    const value = read(extra[i][0]);
    if (value !== undefined) m[extra[i][1]] = value;
    if (m[extra[i][1]] !== extra[i][2]) flat = false;
  }
  if (given === true && !flat) {
    throw new TypeErrorCtor("Failed to " + method + ": The is2D member is set to true but the input matrix is a 3d matrix.");
  }
  return new DomMatrixRecord(m, given === undefined ? flat : given);
}
function domMatrixArgument(value, method) {
  const record = DomMatrixSlot.read(value);
  if (record !== undefined) return new DomMatrixRecord(domMatrixCopy(record.m), record.is2D);
  return domMatrixFromInit(value, method, false);
}
function domMatrixNumber(value, fallback) {
  return value === undefined ? fallback : NumberCtor(value);
}

// In-place steps on a record: each post-multiplies unless named otherwise.
function domMatrixTranslate(r, tx, ty, tz) {
  r.m = domMatrixMultiply(r.m, [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, tx, ty, tz, 1]);
  if (tz !== 0) r.is2D = false;
}
function domMatrixScale(r, sx, sy, sz, ox, oy, oz) {
  domMatrixTranslate(r, ox, oy, oz);
  r.m = domMatrixMultiply(r.m, [sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1]);
  domMatrixTranslate(r, -ox, -oy, -oz);
  if (sz !== 1 || oz !== 0) r.is2D = false;
}
function domMatrixRotateAxis(r, x, y, z, degrees) {
  const length = MathSqrt(x * x + y * y + z * z);
  if (length === 0) return;
  x /= length; y /= length; z /= length;
  // Quarter turns are exact, as in browsers.
  let c, s;
  if (degrees % 90 === 0) {
    const quarter = ((degrees / 90) % 4 + 4) % 4;
    c = quarter === 0 ? 1 : quarter === 2 ? -1 : 0;
    s = quarter === 1 ? 1 : quarter === 3 ? -1 : 0;
  } else {
    const angle = degrees * domMatrixRadians;
    c = MathCos(angle);
    s = MathSin(angle);
  }
  const t = 1 - c;
  r.m = domMatrixMultiply(r.m, [t * x * x + c, t * x * y + s * z, t * x * z - s * y, 0,
    t * x * y - s * z, t * y * y + c, t * y * z + s * x, 0,
    t * x * z + s * y, t * y * z - s * x, t * z * z + c, 0,
    0, 0, 0, 1]);
  if (x !== 0 || y !== 0) r.is2D = false;
}
function domMatrixSkew(r, xDegrees, yDegrees) {
  const m = domMatrixIdentity();
  m[4] = domMatrixTan(xDegrees * domMatrixRadians);
  m[1] = domMatrixTan(yDegrees * domMatrixRadians);
  r.m = domMatrixMultiply(r.m, m);
}
function domMatrixInvert(r) {
  const m = r.m;
  if (r.is2D) {
    const det = m[0] * m[5] - m[1] * m[4];
    if (det === 0 || !NumberIsFinite(det)) { domMatrixPoison(r); return; }
    const a = m[5] / det, b = -m[1] / det, c = -m[4] / det, d = m[0] / det;
    r.m = [a, b, 0, 0, c, d, 0, 0, 0, 0, 1, 0, -(a * m[12] + c * m[13]), -(b * m[12] + d * m[13]), 0, 1];
    return;
  }
  // Cofactors of the 4 x 4.
  const inv = new ArrayCtor(16);
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  const det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (det === 0 || !NumberIsFinite(det)) { domMatrixPoison(r); return; }
  for (let i = 0; i < 16; i++) inv[i] /= det;
  r.m = inv;
}
function domMatrixPoison(r) {
  for (let i = 0; i < 16; i++) r.m[i] = NaN;
  r.is2D = false;
}
function domMatrixIsIdentity(m) {
  const identity = domMatrixIdentity();
  for (let i = 0; i < 16; i++) if (m[i] !== identity[i]) return false;
  return true;
}
// Steps that make a new matrix from a copy of the receiver.
function domMatrixDerived(receiver, step) {
  const record = domMatrixRecordOf(receiver, 'DOMMatrixReadOnly');
  const copy = new DomMatrixRecord(domMatrixCopy(record.m), record.is2D);
  step(copy);
  return domMatrixCreate(true, copy.m, copy.is2D);
}

class DOMMatrixReadOnlyInterface {
  constructor(init = undefined) {
    const record = domMatrixConstruct(init, 'DOMMatrixReadOnly');
    return domMatrixCreate(false, record.m, record.is2D);
  }
}
class DOMMatrixInterface extends DOMMatrixReadOnlyInterface {
  constructor(init = undefined) {
    const record = domMatrixConstruct(init, 'DOMMatrix');
    return domMatrixCreate(true, record.m, record.is2D);
  }
}
// A clone carries is2D and the 16 values, and is of the source's own interface.
for (const mutable of [false, true]) {
  registerSerialisable(mutable ? 'DOMMatrix' : 'DOMMatrixReadOnly', 'bnnnnnnnnnnnnnnnn',
    mutable ? DOMMatrixInterface.prototype : DOMMatrixReadOnlyInterface.prototype, (object) => {
      const record = DomMatrixSlot.read(object);
      if (record === undefined) return undefined;
      const fields = new ArrayCtor(17);
      fields[0] = record.is2D;
      for (let i = 0; i < 16; i++) fields[i + 1] = record.m[i];
      return fields;
    }, (made, fields) => {
      const m = new ArrayCtor(16);
      for (let i = 0; i < 16; i++) m[i] = fields[i + 1];
      new DomMatrixSlot(made, new DomMatrixRecord(m, fields[0]));
    });
}
// A worker's matrices parse no transform text, as in Chromium.
function domMatrixRefuseText(name) {
  if (!windowRealm) throw new TypeErrorCtor("Failed to construct '" + name + "': DOMMatrix can't be constructed with strings on workers.");
}
function domMatrixConstruct(init, name) {
  if (init === undefined) return new DomMatrixRecord(domMatrixIdentity(), true);
  if (typeof init === 'string') {
    domMatrixRefuseText(name);
    return domMatrixFromText(init);
  }
  if (init !== null && typeof init === 'object' && typeof init[SymbolIterator] === 'function') {
    const values = canvasSequence(init);
    for (let i = 0; i < values.length; i++) values[i] = NumberCtor(values[i]);
    // The error's text is made only for a length that throws.
    if (values.length !== 6 && values.length !== 16) domMatrixFromSequence(values, "construct '" + name + "'");
    return domMatrixFromSequence(values, '');
  }
  const text = webIdlDomString(init);
  domMatrixRefuseText(name);
  return domMatrixFromText(text);
}
{
  const readOnly = DOMMatrixReadOnlyInterface.prototype;
  const mutable = DOMMatrixInterface.prototype;
  const member = (proto, name, index, settable) => {
    const descriptor = {
      get: { [name]() { return domMatrixRecordOf(this, 'DOMMatrixReadOnly').m[index]; } }[name],
      enumerable: true, configurable: true,
    };
    if (settable) {
      const flatValue = index === 10 || index === 15 ? 1 : 0;
      const keepsFlat = index === 0 || index === 1 || index === 4 || index === 5 || index === 12 || index === 13;
      descriptor.set = { [name](value) {
        const record = domMatrixRecordOf(this, 'DOMMatrix');
        const number = NumberCtor(value);
        record.m[index] = number;
        if (!keepsFlat && number !== flatValue) record.is2D = false;
      } }[name];
    }
    defineProperty(proto, name, descriptor);
  };
  for (const name of arrayItems(ReflectOwnKeys(domMatrixAliases))) member(readOnly, name, domMatrixAliases[name], false);
  for (let i = 0; i < 16; i++) member(readOnly, domMatrixNames[i], i, false);
  for (const name of arrayItems(ReflectOwnKeys(domMatrixAliases))) member(mutable, name, domMatrixAliases[name], true);
  for (let i = 0; i < 16; i++) member(mutable, domMatrixNames[i], i, true);
  defineProperty(readOnly, 'is2D', {
    get: function is2D() { return domMatrixRecordOf(this, 'DOMMatrixReadOnly').is2D; }, enumerable: true, configurable: true,
  });
  defineProperty(readOnly, 'isIdentity', {
    get: function isIdentity() { return domMatrixIsIdentity(domMatrixRecordOf(this, 'DOMMatrixReadOnly').m); },
    enumerable: true, configurable: true,
  });
  canvasInstallMethods(readOnly, {
    translate(tx = 0, ty = 0, tz = 0) {
      return domMatrixDerived(this, (r) => domMatrixTranslate(r, NumberCtor(tx), NumberCtor(ty), NumberCtor(tz)));
    },
    scale(scaleX = 1, scaleY = undefined, scaleZ = 1, originX = 0, originY = 0, originZ = 0) {
      const sx = NumberCtor(scaleX);
      return domMatrixDerived(this, (r) => domMatrixScale(r, sx, domMatrixNumber(scaleY, sx), NumberCtor(scaleZ),
        NumberCtor(originX), NumberCtor(originY), NumberCtor(originZ)));
    },
    scaleNonUniform(scaleX = 1, scaleY = 1) {
      return domMatrixDerived(this, (r) => domMatrixScale(r, NumberCtor(scaleX), NumberCtor(scaleY), 1, 0, 0, 0));
    },
    scale3d(scale = 1, originX = 0, originY = 0, originZ = 0) {
      const s = NumberCtor(scale);
      return domMatrixDerived(this, (r) => domMatrixScale(r, s, s, s, NumberCtor(originX), NumberCtor(originY), NumberCtor(originZ)));
    },
    rotate(rotX = 0, rotY = undefined, rotZ = undefined) {
      return domMatrixDerived(this, (r) => domMatrixRotateSteps(r, rotX, rotY, rotZ));
    },
    rotateFromVector(x = 0, y = 0) {
      return domMatrixDerived(this, (r) => domMatrixRotateVector(r, NumberCtor(x), NumberCtor(y)));
    },
    rotateAxisAngle(x = 0, y = 0, z = 0, angle = 0) {
      return domMatrixDerived(this, (r) => domMatrixRotateAxis(r, NumberCtor(x), NumberCtor(y), NumberCtor(z), NumberCtor(angle)));
    },
    skewX(sx = 0) { return domMatrixDerived(this, (r) => domMatrixSkew(r, NumberCtor(sx), 0)); },
    skewY(sy = 0) { return domMatrixDerived(this, (r) => domMatrixSkew(r, 0, NumberCtor(sy))); },
    multiply(other = undefined) {
      // The product is a new array, so neither operand is copied first.
      const slot = DomMatrixSlot.read(other);
      const inner = slot !== undefined ? slot : domMatrixFromInit(other, "execute 'multiply' on 'DOMMatrixReadOnly'", false);
      const record = domMatrixRecordOf(this, 'DOMMatrixReadOnly');
      return domMatrixCreate(true, domMatrixMultiply(record.m, inner.m), record.is2D && inner.is2D);
    },
    flipX() { return domMatrixDerived(this, (r) => { r.m = domMatrixMultiply(r.m, [-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]); }); },
    flipY() { return domMatrixDerived(this, (r) => { r.m = domMatrixMultiply(r.m, [1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]); }); },
    inverse() { return domMatrixDerived(this, domMatrixInvert); },
    transformPoint(point = undefined) {
      const record = domMatrixRecordOf(this, 'DOMMatrixReadOnly');
      const p = domPointInit(point, "Failed to execute 'transformPoint' on 'DOMMatrixReadOnly': ");
      return domMatrixMultiplyPoint(record, p.x, p.y, p.z, p.w);
    },
    toFloat32Array() { return new Float32ArrayCtor(domMatrixRecordOf(this, 'DOMMatrixReadOnly').m); },
    toFloat64Array() { return new Float64ArrayCtor(domMatrixRecordOf(this, 'DOMMatrixReadOnly').m); },
    toJSON() {
      const record = domMatrixRecordOf(this, 'DOMMatrixReadOnly');
      const out = {};
      for (const name of arrayItems(ReflectOwnKeys(domMatrixAliases))) out[name] = record.m[domMatrixAliases[name]];
      for (let i = 0; i < 16; i++) out[domMatrixNames[i]] = record.m[i];
      out.is2D = record.is2D;
      out.isIdentity = domMatrixIsIdentity(record.m);
      return out;
    },
    toString() {
      const record = domMatrixRecordOf(this, 'DOMMatrixReadOnly');
      const m = record.m;
      for (let i = 0; i < 16; i++) {
        if (!NumberIsFinite(m[i])) {
          throw domException('InvalidStateError', "Failed to execute 'toString' on 'DOMMatrixReadOnly': Cannot be serialized with NaN or Infinity values.");
        }
      }
      const text = (v) => '' + v;
      if (record.is2D) return 'matrix(' + text(m[0]) + ', ' + text(m[1]) + ', ' + text(m[4]) + ', ' + text(m[5]) + ', ' + text(m[12]) + ', ' + text(m[13]) + ')';
      let out = 'matrix3d(';
      for (let i = 0; i < 16; i++) out += (i === 0 ? '' : ', ') + text(m[i]);
      return out + ')';
    },
  });
  const selfStep = (step) => function () {
    const record = domMatrixRecordOf(this, 'DOMMatrix');
    ReflectApply(step, null, [record, arguments]);
    return this;
  };
  canvasInstallMethods(mutable, {
    multiplySelf: selfStep((r, args) => { const inner = domMatrixArgument(args[0], "execute 'multiplySelf' on 'DOMMatrix'"); r.m = domMatrixMultiply(r.m, inner.m); r.is2D = r.is2D && inner.is2D; }),
    preMultiplySelf: selfStep((r, args) => { const outer = domMatrixArgument(args[0], "execute 'preMultiplySelf' on 'DOMMatrix'"); r.m = domMatrixMultiply(outer.m, r.m); r.is2D = r.is2D && outer.is2D; }),
    translateSelf: selfStep((r, args) => domMatrixTranslate(r, domMatrixNumber(args[0], 0), domMatrixNumber(args[1], 0), domMatrixNumber(args[2], 0))),
    scaleSelf: selfStep((r, args) => {
      const sx = domMatrixNumber(args[0], 1);
      domMatrixScale(r, sx, domMatrixNumber(args[1], sx), domMatrixNumber(args[2], 1), domMatrixNumber(args[3], 0),
        domMatrixNumber(args[4], 0), domMatrixNumber(args[5], 0));
    }),
    scale3dSelf: selfStep((r, args) => {
      const s = domMatrixNumber(args[0], 1);
      domMatrixScale(r, s, s, s, domMatrixNumber(args[1], 0), domMatrixNumber(args[2], 0), domMatrixNumber(args[3], 0));
    }),
    rotateSelf: selfStep((r, args) => domMatrixRotateSteps(r, args[0] === undefined ? 0 : args[0], args[1], args[2])),
    rotateFromVectorSelf: selfStep((r, args) => domMatrixRotateVector(r, domMatrixNumber(args[0], 0), domMatrixNumber(args[1], 0))),
    rotateAxisAngleSelf: selfStep((r, args) => domMatrixRotateAxis(r, domMatrixNumber(args[0], 0), domMatrixNumber(args[1], 0),
      domMatrixNumber(args[2], 0), domMatrixNumber(args[3], 0))),
    skewXSelf: selfStep((r, args) => domMatrixSkew(r, domMatrixNumber(args[0], 0), 0)),
    skewYSelf: selfStep((r, args) => domMatrixSkew(r, 0, domMatrixNumber(args[0], 0))),
    invertSelf: selfStep((r) => domMatrixInvert(r)),
    setMatrixValue: selfStep((r, args) => {
      const parsed = domMatrixFromText(webIdlDomString(args[0]));
      r.m = parsed.m;
      r.is2D = parsed.is2D;
    }),
  });
  const statics = (ctor, mutableResult, name) => {
    canvasInstallMethods(ctor, {
      fromMatrix(other = undefined) {
        const record = domMatrixArgument(other, "execute 'fromMatrix' on '" + name + "'");
        return domMatrixCreate(mutableResult, record.m, record.is2D);
      },
      fromFloat32Array(array) {
        if (!(array instanceof Float32ArrayCtor)) {
          throw new TypeErrorCtor("Failed to execute 'fromFloat32Array' on '" + name + "': parameter 1 is not of type 'Float32Array'.");
        }
        const record = domMatrixFromSequence(domMatrixCopy(array), "execute 'fromFloat32Array' on '" + name + "'");
        return domMatrixCreate(mutableResult, record.m, record.is2D);
      },
      fromFloat64Array(array) {
        if (!(array instanceof Float64ArrayCtor)) {
          throw new TypeErrorCtor("Failed to execute 'fromFloat64Array' on '" + name + "': parameter 1 is not of type 'Float64Array'.");
        }
        const record = domMatrixFromSequence(domMatrixCopy(array), "execute 'fromFloat64Array' on '" + name + "'");
        return domMatrixCreate(mutableResult, record.m, record.is2D);
      },
    });
  };
  statics(DOMMatrixReadOnlyInterface, false, 'DOMMatrixReadOnly');
  statics(DOMMatrixInterface, true, 'DOMMatrix');
}
function domMatrixRotateSteps(r, rotX, rotY, rotZ) {
  let x = NumberCtor(rotX), y = domMatrixNumber(rotY, 0), z = domMatrixNumber(rotZ, 0);
  if (rotY === undefined && rotZ === undefined) { z = x; x = 0; y = 0; }
  if (z !== 0) domMatrixRotateAxis(r, 0, 0, 1, z);
  if (y !== 0) domMatrixRotateAxis(r, 0, 1, 0, y);
  if (x !== 0) domMatrixRotateAxis(r, 1, 0, 0, x);
}
function domMatrixRotateVector(r, x, y) {
  if (x === 0 && y === 0) return;
  domMatrixRotateAxis(r, 0, 0, 1, MathAtan2(y, x) / domMatrixRadians);
}
// The stringifier and setMatrixValue are the window's only.
if (!windowRealm) {
  ReflectDeleteProperty(DOMMatrixReadOnlyInterface.prototype, 'toString');
  ReflectDeleteProperty(DOMMatrixInterface.prototype, 'setMatrixValue');
}
installInterface('DOMMatrixReadOnly', DOMMatrixReadOnlyInterface);
installInterface('DOMMatrix', DOMMatrixInterface);

// The point module hands its maker and its DOMPointInit reader over once it is evaluated.
let domPointMake = null;
let domPointInit = null;
function setDomPointMaker(make, init) {
  domPointMake = make;
  domPointInit = init;
}
// A matrix argument given as a DOMMatrix or a DOMMatrixInit; `method` names the call in errors.
function domMatrixInitRecord(value, method) {
  const record = DomMatrixSlot.read(value);
  if (record !== undefined) return record;
  return domMatrixFromInit(value, method, false);
}
// matrix x point as a new DOMPoint; a 2D matrix moves a point of z 0 and w 1 in its plane only.
function domMatrixMultiplyPoint(record, x, y, z, w) {
  const m = record.m;
  if (record.is2D && z === 0 && w === 1) {
    return domPointMake(m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13], 0, 1);
  }
  return domPointMake(m[0] * x + m[4] * y + m[8] * z + m[12] * w, m[1] * x + m[5] * y + m[9] * z + m[13] * w,
    m[2] * x + m[6] * y + m[10] * z + m[14] * w, m[3] * x + m[7] * y + m[11] * z + m[15] * w);
}

export { domMatrixCreate, domMatrixInitRecord, domMatrixMultiplyPoint, setDomPointMaker };
