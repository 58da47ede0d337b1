// The UI event classes. Fields live in a private record per event; getters check the receiver's
// class and throw "Illegal invocation" otherwise.
import './EventPath.js'; // evaluated before this module
import { setOfList, MathObject, NumberCtor, NumberIsFinite, ObjectCreate, ReflectOwnKeys, SetAdd, SetCtor, SetHas, StringCtor,
  TypeErrorCtor, WeakMapCtor, WeakMapGet, WeakMapSet, defineProperty, mutationArrayPush } from '../frame/intrinsics.js';
import { illegalInvocation, primaryShortcut, textControlsEnabled } from '../frame/bootstrap.js';
import { ELEMENT_NODE, stateOf } from '../tree/node-state.js';
import { isEventTargetValue } from '../interfaces/document-scripts.js';
import { installInterface } from '../window/globals.js';
import { viewportScroll } from '../window/window.js';
import { nodeIsConnected, paintBoxOf, paintLayoutSource } from '../paint/PaintState.js';
import { EventBase, eventRelatedTarget, initializeEventInternal, setEventRelatedTarget } from './EventPath.js';
import { toLayoutPoint } from './Scrolling.js';
const uiMathRound = MathObject.round;
const uiMathFloor = MathObject.floor;
const uiMathFround = MathObject.fround;
const uiEventRecords = new WeakMapCtor();
function eventField(kind, value) {
  switch (kind) {
    case 'long': return value === undefined ? 0 : NumberCtor(value) | 0;
    case 'ulong': return value === undefined ? 0 : NumberCtor(value) >>> 0;
    case 'short': return value === undefined ? 0 : (NumberCtor(value) << 16) >> 16;
    case 'ushort': return value === undefined ? 0 : NumberCtor(value) & 0xFFFF;
    case 'double': case 'float': {
      if (value === undefined) return 0;
      const number = NumberCtor(value);
      if (!NumberIsFinite(number)) throw new TypeErrorCtor('Event field must be finite');
      return kind === 'float' ? uiMathFround(number) : number;
    }
    case 'string': return value === undefined ? '' : webIdlString(value);
    case 'nullableString': return value === undefined || value === null ? null : webIdlString(value);
    case 'boolean': return !!value;
    default: throw new TypeErrorCtor('Unknown event field kind');
  }
}
function webIdlString(value) {
  if (typeof value === 'symbol') throw new TypeErrorCtor('Cannot convert a Symbol value to a string');
  return StringCtor(value);
}
function viewField(value) {
  if (value === undefined || value === null) return null;
  if (value !== globalThis) throw new TypeErrorCtor('view must be a Window');
  return value;
}
function relatedTargetField(value) {
  if (value === undefined || value === null) return null;
  if (!isEventTargetValue(value)) throw new TypeErrorCtor('Expected EventTarget');
  return value;
}
function initDictionary(init) {
  return init === undefined || init === null ? ObjectCreate(null) : init;
}
function requireUiRecord(receiver, brand, name) {
  const record = receiver !== null && typeof receiver === 'object' ? WeakMapGet(uiEventRecords, receiver) : undefined;
  if (record === undefined || !SetHas(record.brands, brand)) throw illegalInvocation(name);
  return record;
}
const MODIFIER_FLAGS = [
  ['AltGraph', 'modifierAltGraph'], ['CapsLock', 'modifierCapsLock'], ['Fn', 'modifierFn'],
  ['FnLock', 'modifierFnLock'], ['Hyper', 'modifierHyper'], ['NumLock', 'modifierNumLock'],
  ['ScrollLock', 'modifierScrollLock'], ['Super', 'modifierSuper'], ['Symbol', 'modifierSymbol'],
  ['SymbolLock', 'modifierSymbolLock'],
];
function readModifiers(record, dict) {
  record.altKey = eventField('boolean', dict.altKey);
  record.ctrlKey = eventField('boolean', dict.ctrlKey);
  record.metaKey = eventField('boolean', dict.metaKey);
  record.shiftKey = eventField('boolean', dict.shiftKey);
  const flags = ObjectCreate(null);
  for (let i = 0; i < MODIFIER_FLAGS.length; i++) flags[MODIFIER_FLAGS[i][0]] = eventField('boolean', dict[MODIFIER_FLAGS[i][1]]);
  record.modifiers = flags;
}
function modifierState(record, key) {
  switch (key) {
    case 'Alt': return record.altKey;
    case 'Control': return record.ctrlKey;
    case 'Meta': return record.metaKey;
    case 'Shift': return record.shiftKey;
    case 'Accel': return primaryShortcut === 'meta' ? record.metaKey : record.ctrlKey;
    case 'AltGraph': case 'CapsLock': case 'Fn': case 'NumLock': case 'ScrollLock': case 'Symbol':
      return record.modifiers[key] === true;
    default: return false;
  }
}
function getModifierStateMethod(brand, name) {
  return function getModifierState(key) {
    const record = requireUiRecord(this, brand, name);
    if (arguments.length === 0) throw new TypeErrorCtor('Modifier key is required');
    return modifierState(record, webIdlString(key));
  };
}
// Defines enumerable getters reading the record's fields (after the brand check).
function defineRecordGetters(prototype, brand, name, fields) {
  for (let i = 0; i < fields.length; i++) {
    const field = fields[i];
    const getter = { [field]() { return requireUiRecord(this, brand, name)[field]; } }[field];
    defineProperty(prototype, field, { get: getter, set: undefined, enumerable: true, configurable: true });
  }
}
function defineMethods(prototype, methods) {
  const names = ReflectOwnKeys(methods);
  for (let i = 0; i < names.length; i++) {
    defineProperty(prototype, names[i], { value: methods[names[i]], writable: true, enumerable: true, configurable: true });
  }
}
function defineUiConstants(target, constants) {
  const names = ReflectOwnKeys(constants);
  for (let i = 0; i < names.length; i++) {
    defineProperty(target, names[i], { value: constants[names[i]], writable: false, enumerable: true, configurable: false });
  }
}
function newUiRecord(event, brands) {
  const record = { __proto__: null, brands: setOfList(brands) };
  WeakMapSet(uiEventRecords, event, record);
  return record;
}
function readUiFields(record, dict) {
  record.view = viewField(dict.view);
  record.detail = eventField('long', dict.detail);
  if (dict.sourceCapabilities !== undefined && dict.sourceCapabilities !== null) {
    throw new TypeErrorCtor('Expected InputDeviceCapabilities');
  }
  record.sourceCapabilities = null;
}
function requireType(args, message) {
  if (args.length === 0) throw new TypeErrorCtor(message);
}

class UIEvent extends EventBase {
  constructor(type, init = undefined) {
    requireType(arguments, 'UIEvent type is required');
    super(type, init);
    readUiFields(newUiRecord(this, ['UIEvent']), initDictionary(init));
  }
}
defineRecordGetters(UIEvent.prototype, 'UIEvent', 'UIEvent', ['view', 'detail', 'sourceCapabilities']);
defineMethods(UIEvent.prototype, {
  initUIEvent(type, bubbles = false, cancelable = false, view = null, detail = 0) {
    const record = requireUiRecord(this, 'UIEvent', 'UIEvent');
    if (arguments.length === 0) throw new TypeErrorCtor('Event type is required');
    const typeText = webIdlString(type);
    const viewValue = viewField(view);
    const detailValue = eventField('long', detail);
    if (!initializeEventInternal(this, typeText, !!bubbles, !!cancelable)) return;
    record.view = viewValue;
    record.detail = detailValue;
  },
});
function defineUiGetter(prototype, name, read) {
  defineProperty(prototype, name, { get: { [name]() { return read(this); } }[name], set: undefined, enumerable: true, configurable: true });
}
defineUiGetter(UIEvent.prototype, 'which', (event) => {
  const record = requireUiRecord(event, 'UIEvent', 'UIEvent');
  if (SetHas(record.brands, 'MouseEvent')) return (record.button + 1) >>> 0;
  if (SetHas(record.brands, 'KeyboardEvent')) return record.keyCode >>> 0;
  return 0;
});

class FocusEvent extends UIEvent {
  constructor(type, init = undefined) {
    requireType(arguments, 'FocusEvent type is required');
    super(type, init);
    const record = WeakMapGet(uiEventRecords, this);
    SetAdd(record.brands, 'FocusEvent');
    setEventRelatedTarget(this, relatedTargetField(initDictionary(init).relatedTarget));
  }
}
defineMethods(FocusEvent.prototype, {});
{
  defineProperty(FocusEvent.prototype, 'relatedTarget', {
    get: function relatedTarget() { requireUiRecord(this, 'FocusEvent', 'FocusEvent'); return eventRelatedTarget(this); },
    set: undefined, enumerable: true, configurable: true,
  });
}

class InputEvent extends UIEvent {
  constructor(type, init = undefined) {
    requireType(arguments, 'Event type is required');
    super(type, init);
    const dict = initDictionary(init);
    const record = WeakMapGet(uiEventRecords, this);
    SetAdd(record.brands, 'InputEvent');
    record.data = eventField('nullableString', dict.data);
    record.inputType = eventField('string', dict.inputType);
    record.isComposing = eventField('boolean', dict.isComposing);
    if (dict.dataTransfer !== undefined && dict.dataTransfer !== null) throw new TypeErrorCtor('Expected DataTransfer');
    record.dataTransfer = null;
  }
}
defineRecordGetters(InputEvent.prototype, 'InputEvent', 'InputEvent', ['data', 'inputType', 'isComposing', 'dataTransfer']);
defineMethods(InputEvent.prototype, {
  getTargetRanges() { requireUiRecord(this, 'InputEvent', 'InputEvent'); return []; },
});

class CompositionEvent extends UIEvent {
  constructor(type, init = undefined) {
    requireType(arguments, 'Event type is required');
    super(type, init);
    const record = WeakMapGet(uiEventRecords, this);
    SetAdd(record.brands, 'CompositionEvent');
    record.data = eventField('string', initDictionary(init).data);
  }
}
defineRecordGetters(CompositionEvent.prototype, 'CompositionEvent', 'CompositionEvent', ['data']);
// The legacy init method of the UI events that carry text data (composition and text events).
function initDataUiEvent(event, brand, argumentCount, type, bubbles, cancelable, view, data) {
  const record = requireUiRecord(event, brand, brand);
  if (argumentCount === 0) throw new TypeErrorCtor('Event type is required');
  const typeText = webIdlString(type);
  const viewValue = viewField(view);
  const dataText = webIdlString(data);
  if (!initializeEventInternal(event, typeText, !!bubbles, !!cancelable)) return;
  record.view = viewValue;
  record.detail = 0;
  record.data = dataText;
}
defineMethods(CompositionEvent.prototype, {
  initCompositionEvent(type, bubbles = false, cancelable = false, view = null, data = 'undefined') {
    initDataUiEvent(this, 'CompositionEvent', arguments.length, type, bubbles, cancelable, view, data);
  },
});

class KeyboardEvent extends UIEvent {
  constructor(type, init = undefined) {
    requireType(arguments, 'Event type is required');
    super(type, init);
    const dict = initDictionary(init);
    const record = WeakMapGet(uiEventRecords, this);
    SetAdd(record.brands, 'KeyboardEvent');
    record.key = eventField('string', dict.key);
    record.code = eventField('string', dict.code);
    record.location = eventField('ulong', dict.location);
    record.repeat = eventField('boolean', dict.repeat);
    record.isComposing = eventField('boolean', dict.isComposing);
    record.charCode = eventField('long', dict.charCode);
    record.keyCode = eventField('long', dict.keyCode);
    readModifiers(record, dict);
  }
}
defineRecordGetters(KeyboardEvent.prototype, 'KeyboardEvent', 'KeyboardEvent',
  ['key', 'code', 'location', 'ctrlKey', 'shiftKey', 'altKey', 'metaKey', 'repeat', 'isComposing', 'charCode', 'keyCode']);
defineMethods(KeyboardEvent.prototype, {
  getModifierState: getModifierStateMethod('KeyboardEvent', 'KeyboardEvent'),
  initKeyboardEvent(type, bubbles = false, cancelable = false, view = null, key = '', location = 0,
    ctrlKey = false, altKey = false, shiftKey = false, metaKey = false) {
    const record = requireUiRecord(this, 'KeyboardEvent', 'KeyboardEvent');
    if (arguments.length === 0) throw new TypeErrorCtor('Event type is required');
    const typeText = webIdlString(type);
    const viewValue = viewField(view);
    const keyText = webIdlString(key);
    const locationValue = eventField('ulong', location);
    if (!initializeEventInternal(this, typeText, !!bubbles, !!cancelable)) return;
    record.view = viewValue;
    record.detail = 0;
    record.key = keyText;
    record.location = locationValue;
    readModifiers(record, { ctrlKey, altKey, shiftKey, metaKey });
    record.repeat = false;
  },
});
const keyLocations = { DOM_KEY_LOCATION_STANDARD: 0, DOM_KEY_LOCATION_LEFT: 1, DOM_KEY_LOCATION_RIGHT: 2, DOM_KEY_LOCATION_NUMPAD: 3 };
defineUiConstants(KeyboardEvent, keyLocations);
defineUiConstants(KeyboardEvent.prototype, keyLocations);

// The viewport's scroll offset at construction, for page coordinates.
function viewportScrollOffset() {
  return { x: viewportScroll.x, y: viewportScroll.y };
}
const mouseButtonlessTypes = new SetCtor(['mousemove', 'mouseenter', 'mouseleave', 'mouseover', 'mouseout']);
function readMouseFields(record, dict) {
  record.screenX = eventField('double', dict.screenX);
  record.screenY = eventField('double', dict.screenY);
  record.clientX = eventField('double', dict.clientX);
  record.clientY = eventField('double', dict.clientY);
  record.movementX = eventField('long', dict.movementX);
  record.movementY = eventField('long', dict.movementY);
  record.button = eventField('short', dict.button);
  record.buttons = eventField('ushort', dict.buttons);
  readModifiers(record, dict);
}
function fixPageCoordinates(record) {
  const offset = record.view === null ? { x: 0, y: 0 } : viewportScrollOffset();
  record.pageX = record.clientX + offset.x;
  record.pageY = record.clientY + offset.y;
}
function roundHalfAwayFromZero(value) {
  return value < 0 ? -uiMathRound(-value) : uiMathRound(value);
}
function clampInt32(value) {
  return value >= 2147483647 ? 2147483647 : value <= -2147483648 ? -2147483648 : value;
}
class MouseEvent extends UIEvent {
  constructor(type, init = undefined) {
    requireType(arguments, 'Event type is required');
    super(type, init);
    const dict = initDictionary(init);
    const record = WeakMapGet(uiEventRecords, this);
    SetAdd(record.brands, 'MouseEvent');
    readMouseFields(record, dict);
    setEventRelatedTarget(this, relatedTargetField(dict.relatedTarget));
    fixPageCoordinates(record);
  }
}
defineRecordGetters(MouseEvent.prototype, 'MouseEvent', 'MouseEvent',
  ['ctrlKey', 'shiftKey', 'altKey', 'metaKey', 'buttons', 'movementX', 'movementY']);
const mouseRecord = (event) => requireUiRecord(event, 'MouseEvent', 'MouseEvent');
defineUiGetter(MouseEvent.prototype, 'button', (event) => {
  const record = mouseRecord(event);
  if (SetHas(record.brands, 'PointerEvent')) return record.button;
  return record.button === -1 || SetHas(mouseButtonlessTypes, event.type) ? 0 : record.button;
});
defineUiGetter(MouseEvent.prototype, 'relatedTarget', (event) => { mouseRecord(event); return eventRelatedTarget(event); });
// Like Chromium, a plain mouse event reports whole pixels (floored) and its offset rounded; only
// pointer events keep fractional positions.
function mousePosition(event, field) {
  const record = mouseRecord(event);
  const value = record[field];
  return SetHas(record.brands, 'PointerEvent') ? value : uiMathFloor(value);
}
for (const [name, field] of [['screenX', 'screenX'], ['screenY', 'screenY'], ['clientX', 'clientX'], ['clientY', 'clientY'],
  ['x', 'clientX'], ['y', 'clientY'], ['pageX', 'pageX'], ['pageY', 'pageY']]) {
  defineUiGetter(MouseEvent.prototype, name, (event) => mousePosition(event, field));
}
// Offsets from the target's padding edge in its layout space (through its transforms), measured
// at the first read for that target; without a rendered element target, the page coordinates.
function mouseTargetOffset(event, record) {
  const target = event.target;
  if (record.offsetTarget === target && record.offset !== undefined) return record.offset;
  let offset = null;
  const state = target === null || target === undefined ? undefined : stateOf(target);
  if (state !== undefined && state !== null && state.type === ELEMENT_NODE && nodeIsConnected(state)) {
    paintLayoutSource.flush('mouse-offset');
    const box = paintBoxOf(state);
    const p = box === undefined || box.hidden === true ? null : toLayoutPoint(state, record.clientX, record.clientY);
    if (p !== null) offset = { x: p.x - box.x - box.borderLeftWidth, y: p.y - box.y - box.borderTopWidth };
  }
  record.offsetTarget = target;
  record.offset = offset;
  return offset;
}
function mouseOffset(event, axis) {
  const record = mouseRecord(event);
  const offset = mouseTargetOffset(event, record);
  const value = offset === null ? record[axis === 'x' ? 'pageX' : 'pageY'] : offset[axis];
  return SetHas(record.brands, 'PointerEvent') ? value : roundHalfAwayFromZero(value);
}
defineUiGetter(MouseEvent.prototype, 'offsetX', (event) => mouseOffset(event, 'x'));
defineUiGetter(MouseEvent.prototype, 'offsetY', (event) => mouseOffset(event, 'y'));
defineUiGetter(MouseEvent.prototype, 'layerX', (event) => clampInt32(uiMathFloor(mouseRecord(event).pageX)));
defineUiGetter(MouseEvent.prototype, 'layerY', (event) => clampInt32(uiMathFloor(mouseRecord(event).pageY)));
function boundaryNode(event, outward) {
  const record = mouseRecord(event);
  if (SetHas(record.brands, 'PointerEvent')) return null;
  const type = event.type;
  const leaving = type === 'mouseout' || type === 'mouseleave';
  const value = leaving === outward ? event.target : eventRelatedTarget(event);
  return stateOf(value) === undefined ? null : value;
}
defineUiGetter(MouseEvent.prototype, 'fromElement', (event) => boundaryNode(event, true));
defineUiGetter(MouseEvent.prototype, 'toElement', (event) => boundaryNode(event, false));
defineMethods(MouseEvent.prototype, {
  getModifierState: getModifierStateMethod('MouseEvent', 'MouseEvent'),
  initMouseEvent(type, bubbles = false, cancelable = false, view = null, detail = 0, screenX = 0, screenY = 0,
    clientX = 0, clientY = 0, ctrlKey = false, altKey = false, shiftKey = false, metaKey = false, button = 0,
    relatedTarget = null) {
    const record = mouseRecord(this);
    if (arguments.length === 0) throw new TypeErrorCtor('Event type is required');
    const typeText = webIdlString(type);
    const viewValue = viewField(view);
    const values = [detail, screenX, screenY, clientX, clientY];
    for (let i = 0; i < values.length; i++) values[i] = NumberCtor(values[i]) | 0;
    const buttonValue = eventField('short', button);
    const related = relatedTargetField(relatedTarget);
    if (!initializeEventInternal(this, typeText, !!bubbles, !!cancelable)) return;
    record.view = viewValue;
    record.detail = values[0];
    record.screenX = values[1];
    record.screenY = values[2];
    record.clientX = values[3];
    record.clientY = values[4];
    readModifiers(record, { ctrlKey, altKey, shiftKey, metaKey });
    record.button = buttonValue;
    record.buttons = 0;
    setEventRelatedTarget(this, related);
    fixPageCoordinates(record);
  },
});

class PointerEvent extends MouseEvent {
  constructor(type, init = undefined) {
    requireType(arguments, 'Event type is required');
    super(type, init);
    const dict = initDictionary(init);
    const record = WeakMapGet(uiEventRecords, this);
    SetAdd(record.brands, 'PointerEvent');
    record.pointerId = eventField('long', dict.pointerId);
    record.width = dict.width === undefined ? 1 : eventField('double', dict.width);
    record.height = dict.height === undefined ? 1 : eventField('double', dict.height);
    record.pressure = eventField('float', dict.pressure);
    record.tangentialPressure = eventField('float', dict.tangentialPressure);
    record.tiltX = eventField('long', dict.tiltX);
    record.tiltY = eventField('long', dict.tiltY);
    record.twist = eventField('long', dict.twist);
    record.pointerType = eventField('string', dict.pointerType);
    record.isPrimary = eventField('boolean', dict.isPrimary);
  }
}
defineRecordGetters(PointerEvent.prototype, 'PointerEvent', 'PointerEvent',
  ['pointerId', 'width', 'height', 'pressure', 'tangentialPressure', 'tiltX', 'tiltY', 'twist', 'pointerType', 'isPrimary']);

class WheelEvent extends MouseEvent {
  constructor(type, init = undefined) {
    requireType(arguments, 'Event type is required');
    super(type, init);
    const dict = initDictionary(init);
    const record = WeakMapGet(uiEventRecords, this);
    SetAdd(record.brands, 'WheelEvent');
    record.deltaX = eventField('double', dict.deltaX);
    record.deltaY = eventField('double', dict.deltaY);
    record.deltaZ = eventField('double', dict.deltaZ);
    record.deltaMode = eventField('ulong', dict.deltaMode);
  }
}
defineRecordGetters(WheelEvent.prototype, 'WheelEvent', 'WheelEvent', ['deltaX', 'deltaY', 'deltaZ', 'deltaMode']);
const deltaModes = { DOM_DELTA_PIXEL: 0, DOM_DELTA_LINE: 1, DOM_DELTA_PAGE: 2 };
defineUiConstants(WheelEvent, deltaModes);
defineUiConstants(WheelEvent.prototype, deltaModes);

const uiEventInterfaces = [
  ['UIEvent', UIEvent], ['FocusEvent', FocusEvent], ['KeyboardEvent', KeyboardEvent], ['MouseEvent', MouseEvent],
  ['PointerEvent', PointerEvent], ['WheelEvent', WheelEvent],
];
if (textControlsEnabled) {
  mutationArrayPush(uiEventInterfaces, ['InputEvent', InputEvent]);
  mutationArrayPush(uiEventInterfaces, ['CompositionEvent', CompositionEvent]);
}
for (let i = 0; i < uiEventInterfaces.length; i++) installInterface(uiEventInterfaces[i][0], uiEventInterfaces[i][1]);

export { uiMathFloor, uiEventRecords, eventField, webIdlString, initDictionary, requireUiRecord, readModifiers,
  defineRecordGetters, defineMethods, newUiRecord, requireType, UIEvent, FocusEvent, InputEvent, CompositionEvent,
  initDataUiEvent, KeyboardEvent, MouseEvent, PointerEvent, WheelEvent };
