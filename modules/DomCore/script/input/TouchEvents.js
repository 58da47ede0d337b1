// Touch, TouchList and TouchEvent. A touch list is a frozen snapshot; the event answers the
// lists it was built with.
import './LegacyEvents.js'; // evaluated before this module
import { arrayItems, ArrayPrototypeValues, NumberCtor, ObjectFreeze, ReflectApply, SetAdd, SymbolCtor, TypeErrorCtor,
  WeakMapCtor, WeakMapGet, WeakMapSet, defineProperty, mutationArrayPush, newList } from '../frame/intrinsics.js';
import { illegalInvocation } from '../frame/bootstrap.js';
import { isEventTargetValue } from '../interfaces/document-scripts.js';
import { installInterface } from '../window/globals.js';
import { UIEvent, defineMethods, defineRecordGetters, eventField, initDictionary, readModifiers, requireType,
  uiEventRecords } from './UiEvents.js';
const touchRecords = new WeakMapCtor();
const touchListItems = new WeakMapCtor();
const touchListToken = SymbolCtor('touch list');
class Touch {
  constructor(init = undefined) {
    if (arguments.length === 0 || init === undefined) throw new TypeErrorCtor('Touch initialization is required');
    if (init === null || (typeof init !== 'object' && typeof init !== 'function')) throw new TypeErrorCtor('Expected a dictionary');
    if (init.identifier === undefined) throw new TypeErrorCtor('Touch identifier is required');
    const identifier = eventField('long', init.identifier);
    if (!isEventTargetValue(init.target)) throw new TypeErrorCtor('Touch target must be an EventTarget');
    const record = { __proto__: null, identifier, target: init.target };
    for (const name of arrayItems(['clientX', 'clientY', 'pageX', 'pageY', 'screenX', 'screenY'])) record[name] = eventField('double', init[name]);
    for (const name of arrayItems(['radiusX', 'radiusY', 'rotationAngle', 'force'])) record[name] = eventField('float', init[name]);
    WeakMapSet(touchRecords, this, record);
  }
}
for (const name of ['identifier', 'target', 'clientX', 'clientY', 'pageX', 'pageY', 'screenX', 'screenY', 'radiusX',
  'radiusY', 'rotationAngle', 'force']) {
  defineProperty(Touch.prototype, name, {
    get: { [name]() {
      const record = this !== null && typeof this === 'object' ? WeakMapGet(touchRecords, this) : undefined;
      if (record === undefined) throw illegalInvocation('Touch');
      return record[name];
    } }[name],
    set: undefined, enumerable: true, configurable: true,
  });
}
function touchListItemsOf(list) {
  const items = list !== null && typeof list === 'object' ? WeakMapGet(touchListItems, list) : undefined;
  if (items === undefined) throw illegalInvocation('TouchList');
  return items;
}
class TouchList {
  constructor(token = undefined, items = undefined) {
    if (token !== touchListToken) throw new TypeErrorCtor('Illegal constructor');
    WeakMapSet(touchListItems, this, items);
    for (let i = 0; i < items.length; i++) defineProperty(this, i, { value: items[i], writable: false, enumerable: true, configurable: false });
    ObjectFreeze(this);
  }
}
{
  defineProperty(TouchList.prototype, 'length', {
    get: function length() { return touchListItemsOf(this).length; }, set: undefined, enumerable: true, configurable: true,
  });
}
defineMethods(TouchList.prototype, {
  item(index) {
    const items = touchListItemsOf(this);
    if (arguments.length === 0) throw new TypeErrorCtor('Touch index is required');
    const at = NumberCtor(index) >>> 0;
    return at < items.length ? items[at] : null;
  },
});
{
  defineProperty(TouchList.prototype, SymbolCtor.iterator, {
    value: function values() { return ReflectApply(ArrayPrototypeValues, touchListItemsOf(this), []); }, writable: true, enumerable: false, configurable: true,
  });
}
function touchSequence(value) {
  const items = newList();
  if (value === undefined) return new TouchList(touchListToken, items);
  if (value === null || typeof value !== 'object') throw new TypeErrorCtor('Expected a sequence of Touch objects');
  for (const touch of value) {
    if (touch === null || typeof touch !== 'object' || WeakMapGet(touchRecords, touch) === undefined) {
      throw illegalInvocation('Touch');
    }
    mutationArrayPush(items, touch);
  }
  return new TouchList(touchListToken, items);
}
class TouchEvent extends UIEvent {
  constructor(type, init = undefined) {
    requireType(arguments, 'Event type is required');
    super(type, init);
    const dict = initDictionary(init);
    const record = WeakMapGet(uiEventRecords, this);
    SetAdd(record.brands, 'TouchEvent');
    record.touches = touchSequence(dict.touches);
    record.targetTouches = touchSequence(dict.targetTouches);
    record.changedTouches = touchSequence(dict.changedTouches);
    readModifiers(record, dict);
  }
}
defineRecordGetters(TouchEvent.prototype, 'TouchEvent', 'TouchEvent',
  ['touches', 'targetTouches', 'changedTouches', 'altKey', 'ctrlKey', 'metaKey', 'shiftKey']);
installInterface('Touch', Touch);
installInterface('TouchList', TouchList);
installInterface('TouchEvent', TouchEvent);

export { Touch, TouchEvent };
