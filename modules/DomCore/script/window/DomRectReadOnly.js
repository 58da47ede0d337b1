// DOMRectReadOnly: a rectangle of four numbers, with the edges it implies. One definition for the
// page's realm (layout and resize observers make rectangles) and a worker's (worker/interfaces.js):
// what differs between the realms comes in as `host`.
import { MathMax, MathMin, NumberCtor, WeakMapCtor, WeakMapGet, WeakMapSet, defineProperty } from '../frame/intrinsics.js';

// `host`: illegalInvocation(interfaceName), registerSerialisable(name, kinds, prototype, write, read),
// installInterface(name, class) and defineGetter(prototype, name, get).
export function defineDomRectReadOnly(host) {
  const { illegalInvocation, registerSerialisable, installInterface, defineGetter } = host;
  const rectStates = new WeakMapCtor();
  function rectState(receiver) {
    const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(rectStates, receiver) : undefined;
    if (state === undefined) throw illegalInvocation('DOMRectReadOnly');
    return state;
  }
  class RectReadOnlyInterface {
    constructor(x = 0, y = 0, width = 0, height = 0) {
      WeakMapSet(rectStates, this, { __proto__: null, x: NumberCtor(x), y: NumberCtor(y), width: NumberCtor(width), height: NumberCtor(height) });
    }
    static fromRect(other = null) {
      const source = other === null || other === undefined ? { __proto__: null } : other;
      return new RectReadOnlyInterface(source.x ?? 0, source.y ?? 0, source.width ?? 0, source.height ?? 0);
    }
  }
  for (const [name, read] of [
    ['x', (s) => s.x], ['y', (s) => s.y], ['width', (s) => s.width], ['height', (s) => s.height],
    ['top', (s) => MathMin(s.y, s.y + s.height)], ['right', (s) => MathMax(s.x, s.x + s.width)],
    ['bottom', (s) => MathMax(s.y, s.y + s.height)], ['left', (s) => MathMin(s.x, s.x + s.width)]]) {
    defineGetter(RectReadOnlyInterface.prototype, name, { [name]() { return read(rectState(this)); } }[name]);
  }
  {
    defineProperty(RectReadOnlyInterface.prototype, 'toJSON', {
      value: function toJSON() {
        const s = rectState(this);
        return { x: s.x, y: s.y, width: s.width, height: s.height, top: MathMin(s.y, s.y + s.height),
          right: MathMax(s.x, s.x + s.width), bottom: MathMax(s.y, s.y + s.height), left: MathMin(s.x, s.x + s.width) };
      },
      writable: true, enumerable: true, configurable: true,
    });
  }
  installInterface('DOMRectReadOnly', RectReadOnlyInterface);
  // A clone carries the four numbers.
  registerSerialisable('DOMRectReadOnly', 'nnnn', RectReadOnlyInterface.prototype, (object) => {
    const s = WeakMapGet(rectStates, object);
    return s === undefined ? undefined : [s.x, s.y, s.width, s.height];
  }, (made, fields) => {
    WeakMapSet(rectStates, made, { __proto__: null, x: fields[0], y: fields[1], width: fields[2], height: fields[3] });
  });
  return { DOMRectReadOnlyInterface: RectReadOnlyInterface, rectStates };
}
