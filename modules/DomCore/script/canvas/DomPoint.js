// DOMPointReadOnly, DOMPoint and DOMQuad: points of four coordinates (w is the homogeneous one) and
// quadrilaterals of four points, with the matrix product DOMMatrix gives them. The page's realm and a
// worker's both evaluate this module (worker/interfaces.js).
import './DomMatrix.js'; // evaluated before this module
import { ArrayCtor, ObjectCreate, ObjectSetPrototypeOf, ObjectPrototype, TypeErrorCtor, WeakMapCtor, WeakMapGet,
  WeakMapSet, newList } from '../frame/intrinsics.js';
import { installInterface, registerSerialisable } from 'realm-host/canvas/DomMatrixHost.js';
import { geometryDictionary, geometryMax, geometryMembers, geometryMin, geometryNumber, geometryPrototype, makeRect,
  rectInit } from '../window/DomRect.js';
import { domMatrixInitRecord, domMatrixMultiplyPoint, setDomPointMaker } from './DomMatrix.js';

const pointStates = new WeakMapCtor();
function pointState(receiver, mutable) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(pointStates, receiver) : undefined;
  if (state === undefined || (mutable && !state.mutable)) throw new TypeErrorCtor('Illegal invocation');
  return state;
}
function makePoint(mutable, x, y, z, w) {
  const point = ObjectCreate(mutable ? DOMPointInterface.prototype : DOMPointReadOnlyInterface.prototype);
  WeakMapSet(pointStates, point, { __proto__: null, x, y, z, w, mutable });
  return point;
}
// DOMPointInit members in their dictionary order (w, x, y, z).
function pointInit(value, context) {
  const source = geometryDictionary(value, context, 'DOMPointInit');
  const out = { __proto__: null, x: 0, y: 0, z: 0, w: 1 };
  if (source === undefined) return out;
  const names = ['w', 'x', 'y', 'z'];
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    out[name] = geometryNumber(source[name], name === 'w' ? 1 : 0, context + "Failed to read the '" + name + "' property from 'DOMPointInit': ");
  }
  return out;
}
function pointConstruct(self, target, name, mutable, args) {
  const context = "Failed to construct '" + name + "': ";
  if (target === undefined) {
    throw new TypeErrorCtor(context + "Please use the 'new' operator, this DOM object constructor cannot be called as a function.");
  }
  const x = geometryNumber(args[0], 0, context);
  const y = geometryNumber(args[1], 0, context);
  const z = geometryNumber(args[2], 0, context);
  const w = geometryNumber(args[3], 1, context);
  WeakMapSet(pointStates, self, { __proto__: null, x, y, z, w, mutable });
}
function DOMPointReadOnlyInterface(x = undefined, y = undefined, z = undefined, w = undefined) {
  pointConstruct(this, new.target, 'DOMPointReadOnly', false, arguments);
}
function DOMPointInterface(x = undefined, y = undefined, z = undefined, w = undefined) {
  pointConstruct(this, new.target, 'DOMPoint', true, arguments);
}
ObjectSetPrototypeOf(DOMPointInterface, DOMPointReadOnlyInterface);
geometryPrototype(DOMPointReadOnlyInterface, ObjectPrototype);
geometryPrototype(DOMPointInterface, DOMPointReadOnlyInterface.prototype);
geometryMembers(DOMPointReadOnlyInterface.prototype, {
  get x() { return pointState(this, false).x; },
  get y() { return pointState(this, false).y; },
  get z() { return pointState(this, false).z; },
  get w() { return pointState(this, false).w; },
  matrixTransform(matrix = undefined) {
    const s = pointState(this, false);
    const record = domMatrixInitRecord(matrix, "execute 'matrixTransform' on 'DOMPointReadOnly'");
    return domMatrixMultiplyPoint(record, s.x, s.y, s.z, s.w);
  },
  toJSON() {
    const s = pointState(this, false);
    return { x: s.x, y: s.y, z: s.z, w: s.w };
  },
});
{
  const setter = (name) => "Failed to set the '" + name + "' property on 'DOMPoint': ";
  geometryMembers(DOMPointInterface.prototype, {
    get x() { return pointState(this, true).x; },
    set x(value) { const s = pointState(this, true); s.x = geometryNumber(value, NaN, setter('x')); },
    get y() { return pointState(this, true).y; },
    set y(value) { const s = pointState(this, true); s.y = geometryNumber(value, NaN, setter('y')); },
    get z() { return pointState(this, true).z; },
    set z(value) { const s = pointState(this, true); s.z = geometryNumber(value, NaN, setter('z')); },
    get w() { return pointState(this, true).w; },
    set w(value) { const s = pointState(this, true); s.w = geometryNumber(value, NaN, setter('w')); },
  });
}
for (const [ctor, mutable, name] of [[DOMPointReadOnlyInterface, false, 'DOMPointReadOnly'], [DOMPointInterface, true, 'DOMPoint']]) {
  geometryMembers(ctor, {
    fromPoint(other = undefined) {
      const init = pointInit(other, "Failed to execute 'fromPoint' on '" + name + "': ");
      return makePoint(mutable, init.x, init.y, init.z, init.w);
    },
  });
  installInterface(name, ctor);
  // A clone carries the four coordinates and is of the source's own interface.
  registerSerialisable(name, 'nnnn', ctor.prototype, (object) => {
    const s = WeakMapGet(pointStates, object);
    return s === undefined ? undefined : [s.x, s.y, s.z, s.w];
  }, (made, fields) => {
    WeakMapSet(pointStates, made, { __proto__: null, x: fields[0], y: fields[1], z: fields[2], w: fields[3], mutable });
  });
}
setDomPointMaker((x, y, z, w) => makePoint(true, x, y, z, w), pointInit);

// -- DOMQuad: its four points are DOMPoints of its own, read and changed in place.
const quadStates = new WeakMapCtor();
function quadState(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(quadStates, receiver) : undefined;
  if (state === undefined) throw new TypeErrorCtor('Illegal invocation');
  return state;
}
function pointOfInit(init) {
  return makePoint(true, init.x, init.y, init.z, init.w);
}
function makeQuad(points) {
  const quad = ObjectCreate(DOMQuadInterface.prototype);
  WeakMapSet(quadStates, quad, { __proto__: null, points });
  return quad;
}
function DOMQuadInterface(p1 = undefined, p2 = undefined, p3 = undefined, p4 = undefined) {
  const context = "Failed to construct 'DOMQuad': ";
  if (new.target === undefined) {
    throw new TypeErrorCtor(context + "Please use the 'new' operator, this DOM object constructor cannot be called as a function.");
  }
  const points = newList();
  for (let i = 0; i < 4; i++) points[i] = pointOfInit(pointInit(arguments[i], context));
  WeakMapSet(quadStates, this, { __proto__: null, points });
}
geometryPrototype(DOMQuadInterface, ObjectPrototype);
function quadFromRect(init) {
  const { x, y, width, height } = init;
  return makeQuad([makePoint(true, x, y, 0, 1), makePoint(true, x + width, y, 0, 1),
    makePoint(true, x + width, y + height, 0, 1), makePoint(true, x, y + height, 0, 1)]);
}
geometryMembers(DOMQuadInterface.prototype, {
  get p1() { return quadState(this).points[0]; },
  get p2() { return quadState(this).points[1]; },
  get p3() { return quadState(this).points[2]; },
  get p4() { return quadState(this).points[3]; },
  getBounds() {
    const points = quadState(this).points;
    const xs = newList(), ys = newList();
    for (let i = 0; i < 4; i++) {
      const s = WeakMapGet(pointStates, points[i]);
      xs[i] = s.x;
      ys[i] = s.y;
    }
    const left = geometryMin(geometryMin(geometryMin(xs[0], xs[1]), xs[2]), xs[3]);
    const right = geometryMax(geometryMax(geometryMax(xs[0], xs[1]), xs[2]), xs[3]);
    const top = geometryMin(geometryMin(geometryMin(ys[0], ys[1]), ys[2]), ys[3]);
    const bottom = geometryMax(geometryMax(geometryMax(ys[0], ys[1]), ys[2]), ys[3]);
    return makeRect(true, left, top, right - left, bottom - top);
  },
  toJSON() {
    const points = quadState(this).points;
    return { p1: points[0], p2: points[1], p3: points[2], p4: points[3] };
  },
});
geometryMembers(DOMQuadInterface, {
  fromRect(other = undefined) {
    return quadFromRect(rectInit(other, "Failed to execute 'fromRect' on 'DOMQuad': "));
  },
  fromQuad(other = undefined) {
    const context = "Failed to execute 'fromQuad' on 'DOMQuad': ";
    const source = geometryDictionary(other, context, 'DOMQuadInit');
    const points = newList();
    const names = ['p1', 'p2', 'p3', 'p4'];
    for (let i = 0; i < 4; i++) {
      const value = source === undefined ? undefined : source[names[i]];
      points[i] = pointOfInit(pointInit(value, context + "Failed to read the '" + names[i] + "' property from 'DOMQuadInit': "));
    }
    return makeQuad(points);
  },
});
installInterface('DOMQuad', DOMQuadInterface);
// A clone carries the sixteen coordinates, point by point.
registerSerialisable('DOMQuad', 'nnnnnnnnnnnnnnnn', DOMQuadInterface.prototype, (object) => {
  const state = WeakMapGet(quadStates, object);
  if (state === undefined) return undefined;
  const fields = new ArrayCtor(16);
  for (let i = 0; i < 4; i++) {
    const s = WeakMapGet(pointStates, state.points[i]);
    fields[i * 4] = s.x;
    fields[i * 4 + 1] = s.y;
    fields[i * 4 + 2] = s.z;
    fields[i * 4 + 3] = s.w;
  }
  return fields;
}, (made, fields) => {
  const points = newList();
  for (let i = 0; i < 4; i++) points[i] = makePoint(true, fields[i * 4], fields[i * 4 + 1], fields[i * 4 + 2], fields[i * 4 + 3]);
  WeakMapSet(quadStates, made, { __proto__: null, points });
});
