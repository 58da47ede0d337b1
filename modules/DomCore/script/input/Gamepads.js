// Gamepads in the standard mapping, fed by the native gamepad records, with the connection and
// edge events a page listening instead of polling sees.
import './TouchEvents.js'; // evaluated before this module
import { NumberCtor, NumberIsFinite, ObjectCreate, ObjectFreeze, ObjectHasOwn, SetAdd, StringCtor, TypeErrorCtor,
  WeakMapCtor, WeakMapGet, WeakMapSet, defineProperty, mutationArrayPush, newList, publicArray } from '../frame/intrinsics.js';
import { illegalConstructor, illegalInvocation } from '../frame/bootstrap.js';
import { performanceNowInternal } from '../style/StyleClient.js';
import { installInterface } from '../window/globals.js';
import { EventBase, dispatchTrustedEvent, stampNative } from './EventPath.js';
import { defineRecordGetters, initDictionary, newUiRecord, uiEventRecords } from './UiEvents.js';
const GAMEPAD_AXIS_MOVE_THRESHOLD = 0.05;
const GAMEPAD_AXIS_HALF_TRAVEL = 0.5;
const GAMEPAD_AXIS_HALF_HYSTERESIS = 0.02;
const GAMEPAD_BUTTON_COUNT = 17;
const GAMEPAD_LABEL_POSITION = 55;
const gamepadSlots = newList();
const gamepadReportedAxes = newList();
const gamepadToken = ObjectFreeze(ObjectCreate(null));
const gamepadRecords = new WeakMapCtor();
const gamepadButtonRecords = new WeakMapCtor();

class GamepadButton {
  constructor(token = undefined, value = 0, pressed = false, touched = false) {
    if (token !== gamepadToken) throw illegalConstructor();
    WeakMapSet(gamepadButtonRecords, this, { __proto__: null, value, pressed, touched });
    ObjectFreeze(this);
  }
}
function gamepadButtonRecord(receiver) {
  const record = receiver !== null && typeof receiver === 'object' ? WeakMapGet(gamepadButtonRecords, receiver) : undefined;
  if (record === undefined) throw illegalInvocation('GamepadButton');
  return record;
}
for (const field of ['value', 'pressed', 'touched']) {
  defineProperty(GamepadButton.prototype, field, {
    get: { [field]() { return gamepadButtonRecord(this)[field]; } }[field], set: undefined, enumerable: true, configurable: true,
  });
}
class Gamepad {
  constructor(token = undefined, fields = undefined) {
    if (token !== gamepadToken) throw illegalConstructor();
    WeakMapSet(gamepadRecords, this, fields);
    ObjectFreeze(this);
  }
}
function gamepadRecord(receiver) {
  const record = receiver !== null && typeof receiver === 'object' ? WeakMapGet(gamepadRecords, receiver) : undefined;
  if (record === undefined) throw illegalInvocation('Gamepad');
  return record;
}
for (const field of ['id', 'index', 'connected', 'timestamp', 'mapping', 'axes', 'buttons', 'tovarinButtonLabels']) {
  defineProperty(Gamepad.prototype, field, {
    get: { [field]() { return gamepadRecord(this)[field]; } }[field], set: undefined, enumerable: true, configurable: true,
  });
}
function makeGamepad(id, index, connected, timestamp, axes, buttons, labels) {
  return new Gamepad(gamepadToken, {
    __proto__: null, id, index, connected, timestamp, mapping: 'standard',
    axes: ObjectFreeze(axes), buttons: ObjectFreeze(buttons), tovarinButtonLabels: ObjectFreeze(labels),
  });
}

class GamepadEvent extends EventBase {
  constructor(type, init = undefined) {
    if (arguments.length === 0) throw new TypeErrorCtor('GamepadEvent type is required');
    super(type, init);
    const dict = initDictionary(init);
    const record = newUiRecord(this, ['GamepadEvent']);
    record.gamepad = typeof dict === 'object' && ObjectHasOwn(dict, 'gamepad') ? dict.gamepad : null;
  }
}
defineRecordGetters(GamepadEvent.prototype, 'GamepadEvent', 'GamepadEvent', ['gamepad']);
function ownNumber(dict, name) {
  return typeof dict === 'object' && ObjectHasOwn(dict, name) ? NumberCtor(dict[name]) : 0;
}
class GamepadButtonEvent extends GamepadEvent {
  constructor(type, init = undefined) {
    if (arguments.length === 0) throw new TypeErrorCtor('GamepadButtonEvent type is required');
    super(type, init);
    const dict = initDictionary(init);
    const record = WeakMapGet(uiEventRecords, this);
    SetAdd(record.brands, 'GamepadButtonEvent');
    record.button = ownNumber(dict, 'button');
    record.value = ownNumber(dict, 'value');
  }
}
defineRecordGetters(GamepadButtonEvent.prototype, 'GamepadButtonEvent', 'GamepadButtonEvent', ['button', 'value']);
class GamepadAxisMoveEvent extends GamepadEvent {
  constructor(type, init = undefined) {
    if (arguments.length === 0) throw new TypeErrorCtor('GamepadAxisMoveEvent type is required');
    super(type, init);
    const dict = initDictionary(init);
    const record = WeakMapGet(uiEventRecords, this);
    SetAdd(record.brands, 'GamepadAxisMoveEvent');
    record.axis = ownNumber(dict, 'axis');
    record.value = ownNumber(dict, 'value');
  }
}
defineRecordGetters(GamepadAxisMoveEvent.prototype, 'GamepadAxisMoveEvent', 'GamepadAxisMoveEvent', ['axis', 'value']);

function dispatchGamepadEvent(event, timestamp) {
  dispatchTrustedEvent(globalThis, stampNative(event, timestamp));
}
function gamepadButtonDown(button) {
  return button !== undefined && (button.pressed || button.value > GAMEPAD_AXIS_HALF_TRAVEL);
}
function dispatchGamepadEdges(previous, gamepad, timestamp) {
  if (previous === null || previous === undefined) return;
  const before = gamepadRecord(previous);
  const after = gamepadRecord(gamepad);
  const index = after.index;
  if (!before.connected || !after.connected || before.id !== after.id) {
    gamepadReportedAxes[index] = ArrayPrototypeSliceAll(after.axes);
    return;
  }
  for (let i = 0; i < after.buttons.length; i++) {
    const now = gamepadButtonDown(gamepadButtonRecordOrUndefined(after.buttons[i]));
    const was = gamepadButtonDown(gamepadButtonRecordOrUndefined(before.buttons[i]));
    if (now === was) continue;
    dispatchGamepadEvent(new GamepadButtonEvent(now ? 'gamepadbuttondown' : 'gamepadbuttonup',
      { gamepad, button: i, value: gamepadButtonRecord(after.buttons[i]).value }), timestamp);
  }
  let reported = gamepadReportedAxes[index];
  if (reported === undefined || reported === null) reported = gamepadReportedAxes[index] = ArrayPrototypeSliceAll(before.axes);
  for (let i = 0; i < after.axes.length; i++) {
    const last = typeof reported[i] === 'number' ? reported[i] : 0;
    const value = after.axes[i];
    const half = GAMEPAD_AXIS_HALF_TRAVEL;
    const crossesHalf = (uiAbs(last) > half && uiAbs(value) < half - GAMEPAD_AXIS_HALF_HYSTERESIS) ||
      (uiAbs(last) <= half && uiAbs(value) > half + GAMEPAD_AXIS_HALF_HYSTERESIS);
    if (!crossesHalf && !(uiAbs(value - last) > GAMEPAD_AXIS_MOVE_THRESHOLD)) continue;
    reported[i] = value;
    dispatchGamepadEvent(new GamepadAxisMoveEvent('gamepadaxismove', { gamepad, axis: i, value }), timestamp);
  }
}
function uiAbs(value) {
  return value < 0 ? -value : value;
}
function ArrayPrototypeSliceAll(list) {
  const copy = newList();
  for (let i = 0; i < list.length; i++) copy[i] = list[i];
  return copy;
}
function gamepadButtonRecordOrUndefined(button) {
  return button === undefined ? undefined : gamepadButtonRecord(button);
}
function applyGamepad(kind, id, index, connected, timestamp, ...values) {
  const slot = NumberCtor(index) >>> 0;
  const previous = slot < gamepadSlots.length ? gamepadSlots[slot] : null;
  let time = timestamp === undefined || timestamp === null ? performanceNowInternal() : NumberCtor(timestamp);
  if (!NumberIsFinite(time) || time < 0) time = 0;
  // A slot's time never goes back: an earlier stamp (another clock, a reordered record) takes the
  // slot's last time, so the record still lands and a disconnect is never lost.
  if (previous !== null && previous !== undefined && time < gamepadRecord(previous).timestamp) {
    time = gamepadRecord(previous).timestamp;
  }
  const axes = newList();
  for (let i = 0; i < 4; i++) axes[i] = NumberCtor(values[i]);
  const buttons = newList();
  for (let position = 4, i = 0; position < GAMEPAD_LABEL_POSITION && i < GAMEPAD_BUTTON_COUNT; position += 3, i++) {
    if (position >= values.length) break;
    buttons[i] = new GamepadButton(gamepadToken, NumberCtor(values[position]), !!values[position + 1], !!values[position + 2]);
  }
  const labels = newList();
  for (let i = 0; i < 4; i++) {
    const label = values[GAMEPAD_LABEL_POSITION + i];
    labels[i] = label === undefined ? '' : StringCtor(label);
  }
  const gamepad = makeGamepad(StringCtor(id), slot, !!connected, time, axes, buttons, labels);
  while (gamepadSlots.length < slot) mutationArrayPush(gamepadSlots, null);
  gamepadSlots[slot] = gamepad;
  if (kind === 'snapshot') {
    dispatchGamepadEdges(previous, gamepad, time);
    return;
  }
  if (kind === 'connected') gamepadReportedAxes[slot] = ArrayPrototypeSliceAll(axes);
  else gamepadReportedAxes[slot] = null;
  dispatchGamepadEvent(new GamepadEvent(kind === 'connected' ? 'gamepadconnected' : 'gamepaddisconnected', { gamepad }), time);
  if (kind === 'disconnected' && gamepadSlots[slot] === gamepad) gamepadSlots[slot] = null;
}
// Ownership release: every connected pad reads neutral, without edge events.
function neutralizeGamepads() {
  for (let slot = 0; slot < gamepadSlots.length; slot++) {
    const pad = gamepadSlots[slot];
    if (pad === null || pad === undefined) continue;
    const record = gamepadRecord(pad);
    if (!record.connected) continue;
    const axes = newList();
    for (let i = 0; i < record.axes.length; i++) axes[i] = 0;
    const buttons = newList();
    for (let i = 0; i < record.buttons.length; i++) buttons[i] = new GamepadButton(gamepadToken, 0, false, false);
    gamepadSlots[slot] = makeGamepad(record.id, record.index, true, record.timestamp, axes, buttons,
      ArrayPrototypeSliceAll(record.tovarinButtonLabels));
    gamepadReportedAxes[slot] = ArrayPrototypeSliceAll(axes);
  }
}
// A script array, as browsers give: the internal lists have no prototype and cannot be iterated.
function currentGamepads() {
  return ObjectFreeze(publicArray(gamepadSlots));
}
{
  const gamepadInterfaces = [['GamepadButton', GamepadButton], ['Gamepad', Gamepad], ['GamepadEvent', GamepadEvent],
    ['GamepadButtonEvent', GamepadButtonEvent], ['GamepadAxisMoveEvent', GamepadAxisMoveEvent]];
  for (let i = 0; i < gamepadInterfaces.length; i++) installInterface(gamepadInterfaces[i][0], gamepadInterfaces[i][1]);
  let navigatorObject = globalThis.navigator;
  if (navigatorObject === undefined || navigatorObject === null) {
    navigatorObject = {};
    defineProperty(globalThis, 'navigator', { value: navigatorObject, writable: true, enumerable: true, configurable: true });
  }
  defineProperty(navigatorObject, 'getGamepads', {
    value: function getGamepads_() { return currentGamepads(); }, writable: true, enumerable: true, configurable: true,
  });
  defineProperty(navigatorObject.getGamepads, 'name', { value: 'getGamepads', configurable: true });
}

export { applyGamepad, neutralizeGamepads };
