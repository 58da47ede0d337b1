// Tree-mutation consumers and mutation observers. While nothing consumes tree mutations, the
// mutation code skips all of this.
import './event-paths.js'; // evaluated before this module
import { paintState } from '../paint/PaintShared.js';
import { treeState } from '../tree/TreeState.js';
import { ArraySort, BooleanCtor, FunctionCall, ObjectFreeze, SymbolIterator, TypeErrorCtor, WeakMapCtor, WeakMapGet,
  WeakMapSet, WeakSetCtor, mutationArrayIndexOf, mutationArraySlice, newList, publicArray, uncurry, webIdlDomString } from '../frame/intrinsics.js';
import { events, illegalConstructor, illegalInvocation, markUncloneable, nodeToken, queueMicrotaskInternal } from '../frame/bootstrap.js';
import { stateOf } from '../tree/node-state.js';
import { autofocusAttributesSeen } from '../tree/attributes.js';
import { createStaticNodeList } from '../tree/collections.js';
import { nodeOrNull } from '../interfaces/node.js';
import { scriptElementCount } from './scripts.js';
import { dispatchTrustedAt } from './event-paths.js';
import { installInterface } from '../window/globals.js';
import { windowNamesActive } from '../window/window.js';
let treeMutationConsumerCount = 0;
let mutationObserverCount = 0;
function registerTreeMutationConsumer() {
  treeMutationConsumerCount++;
  let released = false;
  return function release() {
    if (released) return;
    released = true;
    treeMutationConsumerCount--;
  };
}
// Every step of the insertion and removal seams is gated by one of these.
function treeMutationHooksActive() {
  return treeMutationConsumerCount > 0 || scriptElementCount > 0 || windowNamesActive() ||
    treeState.registeredImageCount > 0 || autofocusAttributesSeen || treeState.shadowRootsEverCreated || paintState.canvasContextsCreated > 0 ||
    paintState.svgRootsConstructed > 0;
}

const registeredObservers = new WeakMapCtor();
const observerStates = new WeakMapCtor();
const recordStates = new WeakMapCtor();
const emptyNodeSnapshot = ObjectFreeze(newList());
let nextObserverOrdinal = 0;
let pendingMutationObservers = newList();
let mutationObserverMicrotaskQueued = false;
let signalSlots = newList();

function requireObserver(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(observerStates, receiver) : undefined;
  if (state === undefined) throw illegalInvocation('MutationObserver');
  return state;
}
function requireRecord(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(recordStates, receiver) : undefined;
  if (state === undefined) throw illegalInvocation('MutationRecord');
  return state;
}
function registrationsOf(node) {
  let list = WeakMapGet(registeredObservers, node);
  if (list === undefined) {
    list = newList();
    WeakMapSet(registeredObservers, node, list);
  }
  return list;
}
function removeRegistration(node, registration) {
  const list = WeakMapGet(registeredObservers, node);
  if (list === undefined) return;
  const index = mutationArrayIndexOf(list, registration);
  if (index < 0) return;
  list[index] = list[list.length - 1];
  list.length--;
}
function convertObserverOptions(options) {
  if (options !== undefined && options !== null && typeof options !== 'object' && typeof options !== 'function') {
    throw new TypeErrorCtor('MutationObserver options must be a dictionary');
  }
  const source = options === undefined || options === null ? { __proto__: null } : options;
  const filterValue = source.attributeFilter;
  let attributeFilter = null;
  if (filterValue !== undefined) {
    if (filterValue === null || (typeof filterValue !== 'object' && typeof filterValue !== 'function')) {
      throw new TypeErrorCtor('attributeFilter must be a sequence');
    }
    const iteratorMethod = filterValue[SymbolIterator];
    if (typeof iteratorMethod !== 'function') throw new TypeErrorCtor('attributeFilter must be iterable');
    const iterator = FunctionCall(iteratorMethod, filterValue);
    if (iterator === null || (typeof iterator !== 'object' && typeof iterator !== 'function')) {
      throw new TypeErrorCtor('attributeFilter iterator must be an object');
    }
    const next = iterator.next;
    attributeFilter = newList();
    for (;;) {
      const step = FunctionCall(next, iterator);
      if (step === null || (typeof step !== 'object' && typeof step !== 'function')) {
        throw new TypeErrorCtor('attributeFilter iterator result must be an object');
      }
      if (step.done) break;
      attributeFilter[attributeFilter.length] = webIdlDomString(step.value);
    }
  }
  const attributeOldValueRaw = source.attributeOldValue;
  const attributesRaw = source.attributes;
  const characterDataRaw = source.characterData;
  const characterDataOldValueRaw = source.characterDataOldValue;
  const childList = BooleanCtor(source.childList);
  const subtree = BooleanCtor(source.subtree);
  const attributeOldValue = BooleanCtor(attributeOldValueRaw);
  const characterDataOldValue = BooleanCtor(characterDataOldValueRaw);
  let attributes = BooleanCtor(attributesRaw);
  let characterData = BooleanCtor(characterDataRaw);
  if (attributesRaw === undefined && (attributeOldValueRaw !== undefined || attributeFilter !== null)) attributes = true;
  if (characterDataRaw === undefined && characterDataOldValueRaw !== undefined) characterData = true;
  if ((!childList && !attributes && !characterData) || (!attributes && (attributeOldValue || attributeFilter !== null)) ||
      (!characterData && characterDataOldValue)) {
    throw new TypeErrorCtor('Contradictory or empty MutationObserver options');
  }
  return {
    __proto__: null, childList, attributes, characterData, subtree, attributeOldValue, characterDataOldValue, attributeFilter,
  };
}
class MutationObserverInterface {
  constructor(callback) {
    if (typeof callback !== 'function') throw new TypeErrorCtor('MutationObserver callback must be callable');
    WeakMapSet(observerStates, this, {
      __proto__: null, callback, lease: null, ordinal: nextObserverOrdinal++, pending: false, records: newList(),
      nodes: newList(), transients: newList(), object: this,
    });
    markUncloneable(this);
  }
  observe(target, options = undefined) {
    const state = requireObserver(this);
    const node = stateOf(target);
    if (node === undefined) throw illegalInvocation('Node');
    const converted = convertObserverOptions(options);
    const list = registrationsOf(node);
    for (let i = 0; i < list.length; i++) {
      const registration = list[i];
      if (registration.observer === state && registration.source === null) {
        removeTransients(state, registration);
        registration.options = converted;
        return;
      }
    }
    const registration = { __proto__: null, observer: state, options: converted, source: null };
    list[list.length] = registration;
    state.nodes[state.nodes.length] = { __proto__: null, node, registration };
    if (state.lease === null) {
      state.lease = registerTreeMutationConsumer();
      mutationObserverCount++;
    }
  }
  disconnect() {
    const state = requireObserver(this);
    removeTransients(state, null);
    for (let i = 0; i < state.nodes.length; i++) removeRegistration(state.nodes[i].node, state.nodes[i].registration);
    state.nodes = newList();
    state.records = newList();
    if (state.lease !== null) {
      state.lease();
      state.lease = null;
      mutationObserverCount--;
    }
  }
  takeRecords() {
    const state = requireObserver(this);
    const records = state.records;
    state.records = newList();
    return publicArray(records);
  }
}
function removeTransients(state, source) {
  const kept = newList();
  for (let i = 0; i < state.transients.length; i++) {
    const entry = state.transients[i];
    if (source === null || entry.registration.source === source) removeRegistration(entry.node, entry.registration);
    else kept[kept.length] = entry;
  }
  state.transients = kept;
}

class MutationRecordInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get type() { return requireRecord(this).type; }
  get target() { return requireRecord(this).target.node; }
  get addedNodes() {
    const record = requireRecord(this);
    if (record.addedNodes === null) record.addedNodes = createStaticNodeList(nodesOfStates(record.added));
    return record.addedNodes;
  }
  get removedNodes() {
    const record = requireRecord(this);
    if (record.removedNodes === null) record.removedNodes = createStaticNodeList(nodesOfStates(record.removed));
    return record.removedNodes;
  }
  get previousSibling() { return nodeOrNull(requireRecord(this).previousSibling); }
  get nextSibling() { return nodeOrNull(requireRecord(this).nextSibling); }
  get attributeName() { return requireRecord(this).attributeName; }
  get attributeNamespace() { return requireRecord(this).attributeNamespace; }
  get oldValue() { return requireRecord(this).oldValue; }
}
function nodesOfStates(states) {
  const nodes = newList();
  for (let i = 0; i < states.length; i++) nodes[i] = states[i].node;
  return nodes;
}
function snapshotStates(states) {
  if (states === null || states.length === 0) return emptyNodeSnapshot;
  return ObjectFreeze(mutationArraySlice(states));
}
// Private parser fragments never produce records.
const privateParserFragments = new WeakSetCtor();
const WeakSetHasEntry = uncurry(WeakSetCtor.prototype.has);
function queueMutationRecord(type, target, name, namespace, oldValue, added, removed, previous, next) {
  if (mutationObserverCount === 0) return;
  const interested = newList();
  const oldValues = newList();
  let root = target;
  for (let node = target; node !== null; node = node.parent) {
    root = node;
    const list = WeakMapGet(registeredObservers, node);
    if (list === undefined) continue;
    for (let i = 0; i < list.length; i++) {
      const registration = list[i];
      const options = registration.options;
      if (node !== target && !options.subtree) continue;
      if (type === 'attributes') {
        if (!options.attributes) continue;
        if (options.attributeFilter !== null && (namespace !== null || mutationArrayIndexOf(options.attributeFilter, name) < 0)) continue;
      } else if (type === 'characterData') {
        if (!options.characterData) continue;
      } else if (!options.childList) {
        continue;
      }
      const observer = registration.observer;
      let index = mutationArrayIndexOf(interested, observer);
      if (index < 0) {
        index = interested.length;
        interested[index] = observer;
        oldValues[index] = null;
      }
      if ((type === 'attributes' && options.attributeOldValue) || (type === 'characterData' && options.characterDataOldValue)) {
        oldValues[index] = oldValue;
      }
    }
  }
  if (interested.length === 0 || WeakSetHasEntry(privateParserFragments, root)) return;
  const addedSnapshot = snapshotStates(added);
  const removedSnapshot = snapshotStates(removed);
  for (let i = 0; i < interested.length; i++) {
    const record = new MutationRecordInterface(nodeToken);
    WeakMapSet(recordStates, record, {
      __proto__: null, type, target, attributeName: name, attributeNamespace: namespace, oldValue: oldValues[i],
      added: addedSnapshot, removed: removedSnapshot, addedNodes: null, removedNodes: null,
      previousSibling: previous ?? null, nextSibling: next ?? null,
    });
    markUncloneable(record);
    const observer = interested[i];
    observer.records[observer.records.length] = record;
    enqueueMutationObserver(observer);
  }
}
function queueTreeMutationRecord(parent, added, removed, previous, next) {
  if (mutationObserverCount === 0) return;
  queueMutationRecord('childList', parent, null, null, null, added, removed, previous, next);
}
function queueCharacterDataMutationRecord(node, oldValue) {
  if (mutationObserverCount === 0) return;
  queueMutationRecord('characterData', node, null, null, oldValue, null, null, null, null);
}
function queueAttributeMutationRecord(element, localName, namespace, oldValue) {
  if (mutationObserverCount === 0) return;
  queueMutationRecord('attributes', element, localName, namespace, oldValue, null, null, null, null);
}
function enqueueMutationObserver(observer) {
  if (!observer.pending) {
    observer.pending = true;
    pendingMutationObservers[pendingMutationObservers.length] = observer;
  }
  if (!mutationObserverMicrotaskQueued) {
    mutationObserverMicrotaskQueued = true;
    queueMicrotaskInternal(notifyMutationObservers);
  }
}
function signalSlotChange(slot) {
  if (mutationArrayIndexOf(signalSlots, slot) >= 0) return;
  signalSlots[signalSlots.length] = slot;
  if (!mutationObserverMicrotaskQueued) {
    mutationObserverMicrotaskQueued = true;
    queueMicrotaskInternal(notifyMutationObservers);
  }
}
function notifyMutationObservers() {
  mutationObserverMicrotaskQueued = false;
  const observers = pendingMutationObservers;
  pendingMutationObservers = newList();
  const slots = signalSlots;
  if (slots.length > 0) signalSlots = newList();
  ArraySort(observers, (a, b) => a.ordinal - b.ordinal);
  for (let i = 0; i < observers.length; i++) observers[i].pending = false;
  for (let i = 0; i < observers.length; i++) {
    const observer = observers[i];
    const records = observer.records;
    observer.records = newList();
    removeTransients(observer, null);
    if (records.length === 0) continue;
    try {
      FunctionCall(observer.callback, observer.object, publicArray(records), observer.object);
    } catch (error) {
      FunctionCall(events.reportListenerError, events, error);
    }
  }
  for (let i = 0; i < slots.length; i++) {
    const EventCtor = events.Event;
    dispatchTrustedAt(slots[i].node, new EventCtor('slotchange', { bubbles: true }));
  }
}
installInterface('MutationObserver', MutationObserverInterface);
installInterface('MutationRecord', MutationRecordInterface);
// A removed node keeps the subtree observers of its old ancestors until the next delivery.
function collectTransientObservers(parent) {
  const interested = newList();
  if (mutationObserverCount === 0) return interested;
  for (let node = parent; node !== null; node = node.parent) {
    const list = WeakMapGet(registeredObservers, node);
    if (list === undefined) continue;
    for (let i = 0; i < list.length; i++) if (list[i].options.subtree) interested[interested.length] = list[i];
  }
  return interested;
}
function installTransientObservers(node, interested) {
  for (let i = 0; i < interested.length; i++) {
    const registration = interested[i];
    const source = registration.source === null ? registration : registration.source;
    const list = registrationsOf(node);
    let present = false;
    for (let j = 0; j < list.length; j++) if (list[j].source === source) present = true;
    if (present) continue;
    const transient = { __proto__: null, observer: source.observer, options: source.options, source };
    list[list.length] = transient;
    const observer = source.observer;
    observer.transients[observer.transients.length] = { __proto__: null, node, registration: transient };
    enqueueMutationObserver(observer);
  }
}

export { treeMutationConsumerCount, mutationObserverCount, registerTreeMutationConsumer, treeMutationHooksActive,
  queueTreeMutationRecord, queueCharacterDataMutationRecord, queueAttributeMutationRecord, signalSlotChange,
  collectTransientObservers, installTransientObservers };
