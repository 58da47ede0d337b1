// The abort signals' states, which event targets and observables read as well. Owns the signals'
// and controllers' states and the queue of abort steps.
import { append, deref, illegal, isObject, newRegistry, newWeakMap, sizeOf } from './intrinsics.js';
import { newDOMException } from './dom-exception.js';
import { sharedEmptyListeners, targetStateOf } from './event-target.js';

export const abortStates = newWeakMap();
export const controllerStates = newWeakMap();
export const propagatingAlgorithms = newWeakMap();
export const abortQueue = { generation: 0, depth: 0, logicalDepth: 0, propagate: false, entries: [], head: 0 };
export const dependentRegistry = newRegistry((held) => {
  for (let i = 0; i < held.sources.length; i++) {
    const source = deref(held.sources[i]);
    if (source === undefined) continue;
    const sourceState = abortStates.get(source);
    if (sourceState !== undefined) sourceState.dependents.delete(held.reference);
  }
});
export function abortStateOf(value) {
  return isObject(value) ? abortStates.get(value) : undefined;
}
export function isAbortSignal(value) {
  return abortStateOf(value) !== undefined;
}
export function requireSignal(value) {
  const state = abortStateOf(value);
  if (state === undefined) throw illegal('AbortSignal');
  return state;
}
export function defaultAbortReason() {
  return newDOMException('This operation was aborted', 'AbortError');
}
export function liveSources(state) {
  const out = [];
  for (let i = 0; i < state.sources.length; i++) {
    const source = deref(state.sources[i]);
    if (source !== undefined) append(out, source);
  }
  return out;
}
function hasAbortListener(signal) {
  const target = targetStateOf(signal);
  if (target === undefined || target.listeners === sharedEmptyListeners) return false;
  const list = target.listeners.get('abort');
  if (list === undefined) return false;
  for (let i = 0; i < list.length; i++) if (!list[i].removed) return true;
  return false;
}
export function updateDependentRetention(signal) {
  const state = abortStateOf(signal);
  if (state === undefined || state.aborted || state.sources.length === 0) return;
  const observed = sizeOf(state.abortAlgorithms) > 0 || hasAbortListener(signal);
  const sources = liveSources(state);
  for (let i = 0; i < sources.length; i++) {
    const sourceState = abortStates.get(sources[i]);
    if (observed) sourceState.retainedDependents.add(signal);
    else sourceState.retainedDependents.delete(signal);
  }
}
