// AbortSignal and AbortController. Owns the flag that lets only this script construct a signal.
import {
  NumberConstructor, NumberIsFinite, ObjectDefineProperty, RangeErrorConstructor, ReflectApply,
  SymbolIterator, TypeErrorConstructor, append, copyArray, deref, illegal, newSet, newWeakRef, register,
  setMethods, setTimeoutFunction, setValues, unregister,
} from './intrinsics.js';
import { captureLocation } from './stack-frames.js';
import { reportListenerError } from './listener-errors.js';
import { newDOMException } from './dom-exception.js';
import { Event } from './event.js';
import {
  abortQueue, abortStates, controllerStates, defaultAbortReason, dependentRegistry, liveSources,
  propagatingAlgorithms, requireSignal, updateDependentRetention,
} from './abort-state.js';
import { EventTarget, removeRegistration } from './event-target.js';
import { dispatchWithTrust } from './dispatch.js';
import { defineEventHandler } from './event-handlers.js';
import { scriptState } from './script-state.js';

let constructingSignal = false;
export function createSignal() {
  constructingSignal = true;
  try {
    return new AbortSignal();
  } finally {
    constructingSignal = false;
  }
}

export class AbortSignal extends EventTarget {
  constructor() {
    if (!constructingSignal) throw new TypeErrorConstructor('Illegal constructor');
    super();
    abortStates.set(this, {
      aborted: false, reason: undefined, registrations: newSet(), abortAlgorithms: newSet(),
      sources: [], dependents: newSet(), retainedDependents: newSet(), dependentReference: undefined,
    });
  }
  static abort(reason = undefined) {
    const signal = createSignal();
    const state = abortStates.get(signal);
    state.aborted = true;
    state.reason = reason === undefined ? defaultAbortReason() : reason;
    return signal;
  }
  static timeout(milliseconds) {
    const delay = NumberConstructor(milliseconds);
    if (!NumberIsFinite(delay) || delay < 0) throw new TypeErrorConstructor('AbortSignal.timeout requires a non-negative delay');
    const signal = createSignal();
    setTimeoutFunction(() => {
      signalAbort(signal, newDOMException('The operation timed out', 'TimeoutError'), 'internal');
    }, delay);
    return signal;
  }
  static any(signals) {
    if (signals === undefined || signals === null || typeof signals[SymbolIterator] !== 'function') {
      throw new TypeErrorConstructor('AbortSignal.any requires an iterable of AbortSignal');
    }
    const list = [];
    for (const entry of signals) append(list, entry);
    for (let i = 0; i < list.length; i++) requireSignal(list[i]);
    const dependent = createSignal();
    const state = abortStates.get(dependent);
    for (let i = 0; i < list.length; i++) {
      const entryState = abortStates.get(list[i]);
      if (entryState.aborted) {
        state.aborted = true;
        state.reason = entryState.reason;
        return dependent;
      }
    }
    state.dependentReference = newWeakRef(dependent);
    const linked = [];
    for (let i = 0; i < list.length; i++) {
      const entryState = abortStates.get(list[i]);
      const origins = entryState.sources.length === 0 ? [list[i]] : liveSources(entryState);
      for (let j = 0; j < origins.length; j++) {
        const origin = origins[j];
        let known = false;
        for (let k = 0; k < linked.length; k++) if (linked[k] === origin) { known = true; break; }
        if (known) continue;
        append(linked, origin);
        append(state.sources, newWeakRef(origin));
        abortStates.get(origin).dependents.add(state.dependentReference);
      }
    }
    if (state.sources.length > 0) {
      register(dependentRegistry, dependent, { sources: copyArray(state.sources), reference: state.dependentReference }, dependent);
    }
    return dependent;
  }
  get aborted() { return requireSignal(this).aborted; }
  get reason() { return requireSignal(this).reason; }
  throwIfAborted() {
    const state = requireSignal(this);
    if (state.aborted) throw state.reason;
  }
}
ObjectDefineProperty(AbortSignal, 'length', { value: 0, configurable: true });
defineEventHandler(AbortSignal.prototype, 'abort', (receiver) => {
  requireSignal(receiver);
  return receiver;
});

export class AbortController {
  constructor() {
    controllerStates.set(this, { signal: createSignal() });
  }
  get signal() {
    const state = controllerStates.get(this);
    if (state === undefined) throw illegal('AbortController');
    return state.signal;
  }
  abort(reason = undefined) {
    const state = controllerStates.get(this);
    if (state === undefined) throw illegal('AbortController');
    const failure = signalAbort(state.signal, reason === undefined ? defaultAbortReason() : reason, 'page');
    if (failure !== undefined) throw failure.error;
  }
}

function unlinkDependent(dependent, state) {
  unregister(dependentRegistry, dependent);
  const sources = liveSources(state);
  for (let i = 0; i < sources.length; i++) {
    const sourceState = abortStates.get(sources[i]);
    sourceState.dependents.delete(state.dependentReference);
    sourceState.retainedDependents.delete(dependent);
  }
  state.sources = [];
}
export function signalAbort(signal, reason, caller) {
  const queue = abortQueue;
  if (queue.generation !== scriptState.taskGeneration) {
    queue.generation = scriptState.taskGeneration;
    queue.depth = 0;
  }
  if (queue.depth === 0) {
    queue.logicalDepth = 0;
    queue.propagate = false;
    drainAbortQueue();
  }
  const state = abortStates.get(signal);
  if (state.aborted) return undefined;
  const chainDepth = queue.logicalDepth + 1;
  if (chainDepth > 1024) {
    reportListenerError(new RangeErrorConstructor('Maximum call stack size exceeded'), 'listener-exception', captureLocation());
    return undefined;
  }
  const first = queue.entries.length;
  append(queue.entries, { signal, chainDepth, dispatched: false, failure: undefined });
  state.aborted = true;
  state.reason = reason;
  const dependents = setValues(state.dependents);
  for (let i = 0; i < dependents.length; i++) {
    const dependent = deref(dependents[i]);
    if (dependent === undefined) {
      state.dependents.delete(dependents[i]);
      continue;
    }
    const dependentState = abortStates.get(dependent);
    if (dependentState.aborted) continue;
    append(queue.entries, { signal: dependent, chainDepth, dispatched: false, failure: undefined });
    dependentState.aborted = true;
    dependentState.reason = reason;
    unlinkDependent(dependent, dependentState);
  }
  if (queue.depth >= 64) return undefined;
  const propagate = caller === 'page' || (caller === 'observer' && queue.propagate);
  const last = queue.entries.length;
  queue.depth++;
  let failure;
  try {
    for (let i = first; i < last; i++) {
      const entry = queue.entries[i];
      if (entry === undefined) continue;
      const result = runAbortSteps(entry, propagate);
      queue.entries[i] = undefined;
      if (result !== undefined) failure = result;
    }
    if (queue.depth === 1) drainAbortQueueWithin();
  } finally {
    queue.depth--;
    if (queue.depth === 0) {
      let allDone = true;
      for (let i = queue.head; i < queue.entries.length; i++) if (queue.entries[i] !== undefined) { allDone = false; break; }
      if (allDone) { queue.entries = []; queue.head = 0; }
    }
  }
  return failure;
}
function runAbortSteps(entry, propagate) {
  const queue = abortQueue;
  const savedDepth = queue.logicalDepth;
  const savedPropagate = queue.propagate;
  queue.logicalDepth = entry.chainDepth;
  queue.propagate = propagate;
  try {
    const signal = entry.signal;
    const state = abortStates.get(signal);
    const registrations = setValues(state.registrations);
    ReflectApply(setMethods.clear, state.registrations, []);
    for (let i = 0; i < registrations.length; i++) removeRegistration(registrations[i]);
    if (!propagate && entry.failure !== undefined) {
      const failure = entry.failure;
      entry.failure = undefined;
      reportListenerError(failure.error, 'listener-exception', failure.location);
    }
    const algorithms = setValues(state.abortAlgorithms);
    for (let i = 0; i < algorithms.length; i++) {
      const algorithm = algorithms[i];
      if (!state.abortAlgorithms.has(algorithm)) continue;
      state.abortAlgorithms.delete(algorithm);
      const propagating = propagatingAlgorithms.has(algorithm);
      try {
        const result = algorithm();
        if (propagating && result !== undefined) entry.failure = result;
      } catch (error) {
        const location = captureLocation();
        if (propagating && propagate) entry.failure = { error, location };
        else reportListenerError(error, 'listener-exception', location);
      }
    }
    ReflectApply(setMethods.clear, state.abortAlgorithms, []);
    if (!entry.dispatched) {
      entry.dispatched = true;
      const event = new Event('abort');
      dispatchWithTrust(signal, event, true, false);
    }
    return entry.failure;
  } finally {
    queue.logicalDepth = savedDepth;
    queue.propagate = savedPropagate;
  }
}
function drainAbortQueueWithin() {
  const queue = abortQueue;
  for (let i = queue.head; i < queue.entries.length; i++) {
    const entry = queue.entries[i];
    if (entry === undefined) continue;
    const failure = runAbortSteps(entry, false);
    queue.entries[i] = undefined;
    queue.head = i + 1;
    if (failure !== undefined && failure.error !== undefined) reportListenerError(failure.error, 'listener-exception', failure.location);
  }
  queue.entries = [];
  queue.head = 0;
}
export function drainAbortQueue() {
  const queue = abortQueue;
  if (queue.entries.length === 0) return;
  queue.depth++;
  try {
    drainAbortQueueWithin();
  } finally {
    queue.depth--;
  }
}
export function abortController(controller, reason) {
  const state = controllerStates.get(controller);
  if (state === undefined) throw illegal('AbortController');
  return signalAbort(state.signal, reason === undefined ? defaultAbortReason() : reason, 'internal');
}
export function addAbortAlgorithm(signal, algorithm) {
  const state = requireSignal(signal);
  if (state.aborted) return;
  state.abortAlgorithms.add(algorithm);
  updateDependentRetention(signal);
}
export function removeAbortAlgorithm(signal, algorithm) {
  const state = requireSignal(signal);
  state.abortAlgorithms.delete(algorithm);
  updateDependentRetention(signal);
}
