// The legacy and device event classes (text, beforeunload, hash change, storage, device orientation
// and motion, transition, drag) and the document's createEvent. They keep their fields in the UI
// event records, so receivers are checked the same way.
import './UiEvents.js'; // evaluated before this module
import { HTML_NAMESPACE, MapCtor, MapGet, MapSet, SetAdd, SymbolCtor, TypeErrorCtor, WeakMapGet, asciiLower,
  defineProperty } from '../frame/intrinsics.js';
import { domException, events, illegalConstructor, textControlsEnabled } from '../frame/bootstrap.js';
import { ELEMENT_NODE, stateOf } from '../tree/node-state.js';
import { DocumentInterface, requireDocument } from '../interfaces/document.js';
import { installInterface } from '../window/globals.js';
import { formDataStates } from '../forms/controls.js';
import { storageSlot } from '../storage/web-storage.js';
import { EventBase, initializeEventInternal } from './EventPath.js';
import { CompositionEvent, FocusEvent, KeyboardEvent, MouseEvent, UIEvent, defineMethods, defineRecordGetters,
  eventField, initDataUiEvent, initDictionary, newUiRecord, requireType, requireUiRecord, uiEventRecords,
  webIdlString } from './UiEvents.js';
const uninitializeEventInternal = events.uninitializeEvent;
const CustomEventBase = events.CustomEvent;
const MessageEventBase = events.MessageEvent;
// The private construction path of the classes script cannot construct.
const privateEventConstruction = SymbolCtor('private event construction');

function brandedRecord(event, brand) {
  const record = WeakMapGet(uiEventRecords, event);
  if (record !== undefined) {
    SetAdd(record.brands, brand);
    return record;
  }
  return newUiRecord(event, [brand]);
}
function requireDictionary(value) {
  if (value !== null && typeof value !== 'object' && typeof value !== 'function') {
    throw new TypeErrorCtor('Expected a dictionary');
  }
}
function nullableDouble(value) {
  return value === undefined || value === null ? null : eventField('double', value);
}
function storageAreaField(value) {
  if (value === undefined || value === null) return null;
  storageSlot(value);
  return value;
}
function dataTransferField(value) {
  if (value !== undefined && value !== null) throw new TypeErrorCtor('Expected DataTransfer');
  return null;
}

class TextEvent extends UIEvent {
  constructor(type = undefined, init = undefined) {
    if (type !== privateEventConstruction) throw illegalConstructor();
    super('', undefined);
    brandedRecord(this, 'TextEvent').data = '';
  }
}
defineRecordGetters(TextEvent.prototype, 'TextEvent', 'TextEvent', ['data']);
defineMethods(TextEvent.prototype, {
  initTextEvent(type, bubbles = false, cancelable = false, view = null, data = 'undefined') {
    initDataUiEvent(this, 'TextEvent', arguments.length, type, bubbles, cancelable, view, data);
  },
});

class BeforeUnloadEvent extends EventBase {
  constructor(type = undefined, init = undefined) {
    if (type !== privateEventConstruction) throw illegalConstructor();
    super('', undefined);
    brandedRecord(this, 'BeforeUnloadEvent').returnValue = '';
  }
}
{
  defineProperty(BeforeUnloadEvent.prototype, 'returnValue', {
    get: function returnValue() { return requireUiRecord(this, 'BeforeUnloadEvent', 'BeforeUnloadEvent').returnValue; },
    set: function returnValue(value) {
      requireUiRecord(this, 'BeforeUnloadEvent', 'BeforeUnloadEvent').returnValue = webIdlString(value);
    },
    enumerable: true,
    configurable: true,
  });
}

class HashChangeEvent extends EventBase {
  constructor(type, init = undefined) {
    requireType(arguments, 'HashChangeEvent type is required');
    super(type, init);
    const dict = initDictionary(init);
    const record = brandedRecord(this, 'HashChangeEvent');
    record.oldURL = eventField('string', dict.oldURL);
    record.newURL = eventField('string', dict.newURL);
  }
}
defineRecordGetters(HashChangeEvent.prototype, 'HashChangeEvent', 'HashChangeEvent', ['oldURL', 'newURL']);

class PopStateEvent extends EventBase {
  constructor(type, init = undefined) {
    requireType(arguments, 'PopStateEvent type is required');
    super(type, init);
    const dict = initDictionary(init);
    brandedRecord(this, 'PopStateEvent').state = dict.state === undefined ? null : dict.state;
  }
}
defineRecordGetters(PopStateEvent.prototype, 'PopStateEvent', 'PopStateEvent', ['state']);

class SubmitEvent extends EventBase {
  constructor(type, init = undefined) {
    requireType(arguments, 'SubmitEvent type is required');
    super(type, init);
    const dict = initDictionary(init);
    const submitter = dict.submitter === undefined || dict.submitter === null ? null : dict.submitter;
    if (submitter !== null && !(stateOf(submitter) !== undefined && stateOf(submitter).type === ELEMENT_NODE &&
        stateOf(submitter).namespace === HTML_NAMESPACE)) {
      throw new TypeErrorCtor("Failed to construct 'SubmitEvent': member submitter is not of type 'HTMLElement'.");
    }
    brandedRecord(this, 'SubmitEvent').submitter = submitter;
  }
}
defineRecordGetters(SubmitEvent.prototype, 'SubmitEvent', 'SubmitEvent', ['submitter']);

class FormDataEvent extends EventBase {
  constructor(type, init = undefined) {
    requireType(arguments, 'FormDataEvent type is required');
    const dict = initDictionary(init);
    const formData = dict.formData;
    if (formData === null || typeof formData !== 'object' || WeakMapGet(formDataStates, formData) === undefined) {
      throw new TypeErrorCtor("Failed to construct 'FormDataEvent': member formData is not of type 'FormData'.");
    }
    super(type, init);
    brandedRecord(this, 'FormDataEvent').formData = formData;
  }
}
defineRecordGetters(FormDataEvent.prototype, 'FormDataEvent', 'FormDataEvent', ['formData']);

function readStorageFields(record, key, oldValue, newValue, url, storageArea) {
  record.key = eventField('nullableString', key);
  record.oldValue = eventField('nullableString', oldValue);
  record.newValue = eventField('nullableString', newValue);
  record.url = eventField('string', url);
  record.storageArea = storageAreaField(storageArea);
}
class StorageEvent extends EventBase {
  constructor(type, init = undefined) {
    requireType(arguments, 'StorageEvent type is required');
    super(type, init);
    const dict = initDictionary(init);
    readStorageFields(brandedRecord(this, 'StorageEvent'), dict.key, dict.oldValue, dict.newValue, dict.url,
      dict.storageArea);
  }
}
defineRecordGetters(StorageEvent.prototype, 'StorageEvent', 'StorageEvent',
  ['key', 'oldValue', 'newValue', 'url', 'storageArea']);
defineMethods(StorageEvent.prototype, {
  initStorageEvent(type, bubbles = false, cancelable = false, key = null, oldValue = null, newValue = null, url = '',
    storageArea = null) {
    const record = requireUiRecord(this, 'StorageEvent', 'StorageEvent');
    if (arguments.length === 0) throw new TypeErrorCtor('Event type is required');
    const typeText = webIdlString(type);
    const fields = { __proto__: null };
    readStorageFields(fields, key, oldValue, newValue, url, storageArea);
    if (!initializeEventInternal(this, typeText, !!bubbles, !!cancelable)) return;
    record.key = fields.key;
    record.oldValue = fields.oldValue;
    record.newValue = fields.newValue;
    record.url = fields.url;
    record.storageArea = fields.storageArea;
  },
});

class DeviceOrientationEvent extends EventBase {
  constructor(type, init = undefined) {
    requireType(arguments, 'DeviceOrientationEvent type is required');
    super(type, init);
    const dict = initDictionary(init);
    const record = brandedRecord(this, 'DeviceOrientationEvent');
    record.alpha = nullableDouble(dict.alpha);
    record.beta = nullableDouble(dict.beta);
    record.gamma = nullableDouble(dict.gamma);
    record.absolute = eventField('boolean', dict.absolute);
  }
}
defineRecordGetters(DeviceOrientationEvent.prototype, 'DeviceOrientationEvent', 'DeviceOrientationEvent',
  ['alpha', 'beta', 'gamma', 'absolute']);

// The two member objects of a motion event: read-only, made only by the event.
function deviceMotionMember(Class, brand, names, value) {
  if (value === undefined || value === null) return null;
  requireDictionary(value);
  const member = new Class(privateEventConstruction);
  const record = newUiRecord(member, [brand]);
  for (let i = 0; i < names.length; i++) record[names[i]] = nullableDouble(value[names[i]]);
  return member;
}
class DeviceMotionEventAcceleration {
  constructor(token = undefined) {
    if (token !== privateEventConstruction) throw illegalConstructor();
  }
}
defineRecordGetters(DeviceMotionEventAcceleration.prototype, 'DeviceMotionEventAcceleration',
  'DeviceMotionEventAcceleration', ['x', 'y', 'z']);
class DeviceMotionEventRotationRate {
  constructor(token = undefined) {
    if (token !== privateEventConstruction) throw illegalConstructor();
  }
}
defineRecordGetters(DeviceMotionEventRotationRate.prototype, 'DeviceMotionEventRotationRate',
  'DeviceMotionEventRotationRate', ['alpha', 'beta', 'gamma']);
class DeviceMotionEvent extends EventBase {
  constructor(type, init = undefined) {
    requireType(arguments, 'DeviceMotionEvent type is required');
    super(type, init);
    const dict = initDictionary(init);
    requireDictionary(dict);
    const record = brandedRecord(this, 'DeviceMotionEvent');
    record.acceleration = deviceMotionMember(DeviceMotionEventAcceleration, 'DeviceMotionEventAcceleration',
      ['x', 'y', 'z'], dict.acceleration);
    record.accelerationIncludingGravity = deviceMotionMember(DeviceMotionEventAcceleration,
      'DeviceMotionEventAcceleration', ['x', 'y', 'z'], dict.accelerationIncludingGravity);
    record.rotationRate = deviceMotionMember(DeviceMotionEventRotationRate, 'DeviceMotionEventRotationRate',
      ['alpha', 'beta', 'gamma'], dict.rotationRate);
    record.interval = eventField('double', dict.interval);
  }
}
defineRecordGetters(DeviceMotionEvent.prototype, 'DeviceMotionEvent', 'DeviceMotionEvent',
  ['acceleration', 'accelerationIncludingGravity', 'rotationRate', 'interval']);

class TransitionEvent extends EventBase {
  constructor(type, init = undefined) {
    requireType(arguments, 'TransitionEvent type is required');
    super(type, init);
    const dict = initDictionary(init);
    const record = brandedRecord(this, 'TransitionEvent');
    record.propertyName = eventField('string', dict.propertyName);
    record.elapsedTime = eventField('double', dict.elapsedTime);
    record.pseudoElement = eventField('string', dict.pseudoElement);
  }
}
defineRecordGetters(TransitionEvent.prototype, 'TransitionEvent', 'TransitionEvent',
  ['propertyName', 'elapsedTime', 'pseudoElement']);

class DragEvent extends MouseEvent {
  constructor(type, init = undefined) {
    requireType(arguments, 'DragEvent type is required');
    super(type, init);
    brandedRecord(this, 'DragEvent').dataTransfer = dataTransferField(initDictionary(init).dataTransfer);
  }
}
defineRecordGetters(DragEvent.prototype, 'DragEvent', 'DragEvent', ['dataTransfer']);

const legacyEventInterfaces = [
  ['TextEvent', TextEvent], ['BeforeUnloadEvent', BeforeUnloadEvent], ['HashChangeEvent', HashChangeEvent],
  ['StorageEvent', StorageEvent], ['DeviceOrientationEvent', DeviceOrientationEvent],
  ['DeviceMotionEvent', DeviceMotionEvent], ['DeviceMotionEventAcceleration', DeviceMotionEventAcceleration],
  ['DeviceMotionEventRotationRate', DeviceMotionEventRotationRate], ['TransitionEvent', TransitionEvent],
  ['DragEvent', DragEvent], ['PopStateEvent', PopStateEvent], ['SubmitEvent', SubmitEvent],
  ['FormDataEvent', FormDataEvent],
];
for (let i = 0; i < legacyEventInterfaces.length; i++) {
  installInterface(legacyEventInterfaces[i][0], legacyEventInterfaces[i][1]);
}

// document.createEvent: the interface names browsers still accept, each giving an event with an
// empty type that must be initialized before it can be dispatched.
const createEventInterfaces = new MapCtor([
  ['event', EventBase], ['events', EventBase], ['htmlevents', EventBase], ['svgevents', EventBase],
  ['customevent', CustomEventBase], ['uievent', UIEvent], ['uievents', UIEvent], ['mouseevent', MouseEvent],
  ['mouseevents', MouseEvent], ['keyboardevent', KeyboardEvent], ['keyboardevents', KeyboardEvent],
  ['focusevent', FocusEvent], ['textevent', TextEvent], ['beforeunloadevent', BeforeUnloadEvent],
  ['messageevent', MessageEventBase], ['storageevent', StorageEvent], ['hashchangeevent', HashChangeEvent],
  ['devicemotionevent', DeviceMotionEvent], ['deviceorientationevent', DeviceOrientationEvent],
  ['dragevent', DragEvent], ['transitionevent', TransitionEvent],
]);
if (textControlsEnabled) MapSet(createEventInterfaces, 'compositionevent', CompositionEvent);
{
  defineProperty(DocumentInterface.prototype, 'createEvent', {
    value: function createEvent(interfaceName) {
      requireDocument(this);
      if (arguments.length === 0) throw new TypeErrorCtor('Event interface is required');
      const EventClass = MapGet(createEventInterfaces, asciiLower(webIdlString(interfaceName)));
      if (EventClass === undefined) throw domException('NotSupportedError', 'Unsupported event interface.');
      const event = EventClass === TextEvent || EventClass === BeforeUnloadEvent
        ? new EventClass(privateEventConstruction) : new EventClass('');
      return uninitializeEventInternal(event);
    },
    writable: true,
    enumerable: true,
    configurable: true,
  });
}

export { SubmitEvent };
