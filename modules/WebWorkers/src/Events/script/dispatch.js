// Dispatching an event along its path: capture, target and bubble phases, listener calls, and the
// realm's current event (in script-state.js).
import { global } from './bootstrap.js';
import { ReflectApply, append, copyArray, illegal, newMap, newWeakRef } from './intrinsics.js';
import { reportListenerError } from './listener-errors.js';
import { newDOMException } from './dom-exception.js';
import { AT_TARGET, BUBBLING_PHASE, CAPTURING_PHASE, NONE, requireEvent } from './event.js';
import { compactListeners, removeRegistration, sharedEmptyListeners, targetStateOf } from './event-target.js';
import { clickDispatcher, hooks } from './event-path.js';
import { scriptState } from './script-state.js';

function retargetAgainst(value, entry, frame) {
  return value === null || value === undefined ? value : hooks.retarget(entry, value, frame);
}
function buildPath(frame, target, state, trusted) {
  const path = frame.path, targets = frame.targets, relatedTargets = frame.relatedTargets, shadow = frame.shadow;
  const relatedTarget = state.relatedTarget;
  const targetInShadow = !!hooks.inShadowTree(target, frame);
  const relatedInShadow = relatedTarget !== null && relatedTarget !== undefined && !!hooks.inShadowTree(relatedTarget, frame);
  frame.targetInShadow = targetInShadow;
  frame.relatedInShadow = relatedInShadow;
  const stopping = !!hooks.canStop(state, trusted);
  let entry = target;
  let inShadow = targetInShadow;
  let lastChanged = 0;
  let previousTarget = target;
  while (entry !== null && entry !== undefined) {
    if (stopping && hooks.stopsAt(entry)) break;
    const retargeted = targetInShadow ? retargetAgainst(target, entry, frame) : target;
    const retargetedRelated = relatedTarget !== null && relatedTarget !== undefined && (relatedInShadow || targetInShadow)
      ? retargetAgainst(relatedTarget, entry, frame) : relatedTarget;
    if (path.length === 0) {
      if (retargetedRelated === target && relatedTarget !== target) break;
    } else if (retargeted !== previousTarget && entry === retargetedRelated) {
      break;
    }
    const index = path.length;
    path[index] = entry;
    targets[index] = retargeted;
    relatedTargets[index] = retargetedRelated;
    shadow[index] = inShadow;
    if (retargeted !== previousTarget) lastChanged = index;
    previousTarget = retargeted;
    const parent = hooks.parent(entry, state.composed, frame);
    const slot = parent === null || parent === undefined ? null : hooks.slotRoot(entry, parent, frame);
    if (slot !== null && slot !== undefined) {
      if (frame.slotRoots === null) frame.slotRoots = [];
      frame.slotRoots[index + 1] = slot;
      inShadow = true;
    } else if (hooks.isShadowRoot(entry)) {
      inShadow = parent !== null && parent !== undefined ? !!hooks.inShadowTree(parent, frame) : false;
    }
    entry = parent;
  }
  frame.length = path.length;
  frame.lastChanged = lastChanged;
}
function computeTouchTargets(frame, state, trusted, target) {
  const touch = state.touchTargets;
  if (!trusted || touch === undefined || !hooks.touchScope(target, frame)) return;
  const perScope = newMap();
  frame.touchTargets = [];
  for (let i = 0; i < frame.length; i++) {
    const entry = frame.path[i];
    const scope = hooks.touchScope(entry, frame);
    let list = scope === null || scope === undefined ? undefined : perScope.get(scope);
    if (list === undefined) {
      list = [];
      for (let j = 0; j < touch.length; j++) {
        const t = touch[j];
        list[j] = hooks.isNode(t) ? hooks.retarget(entry, t, frame) : null;
      }
      if (scope !== null && scope !== undefined) perScope.set(scope, list);
    }
    frame.touchTargets[i] = list;
  }
}
function shouldClearTargets(frame, state) {
  if (frame.length === 0) return false;
  const index = frame.lastChanged;
  const t = frame.targets[index];
  const r = frame.relatedTargets[index];
  if (t !== null && t !== undefined && hooks.inShadowTree(t, frame)) return true;
  if (r !== null && r !== undefined && hooks.inShadowTree(r, frame)) return true;
  if (frame.touchTargets !== null) {
    const list = frame.touchTargets[index];
    for (let i = 0; list !== undefined && i < list.length; i++) {
      if (list[i] !== null && hooks.inShadowTree(list[i], frame)) return true;
    }
  }
  return false;
}
export function finishDispatch(state, frame, clear) {
  if (frame !== null && frame !== undefined) {
    if (clear || frame.clearTargets) {
      state.target = null;
      state.relatedTarget = null;
    } else if (frame.length > 0) {
      state.target = frame.targets[frame.length - 1];
      state.relatedTarget = frame.relatedTargets[frame.length - 1];
    }
    if (frame.touchTargets !== null && frame.touchIndex >= 0) state.touchTargets = frame.touchTargets[frame.touchIndex];
  }
  state.propagationStopped = false;
  state.immediateStopped = false;
  state.currentTarget = null;
  state.phase = NONE;
  state.inPassiveListener = false;
  state.dispatching = -1;
  state.frame = null;
}
export function dispatchWithTrust(receiver, event, trusted, activateClick) {
  const target = receiver === undefined || receiver === null ? global : receiver;
  if (targetStateOf(target) === undefined) throw illegal('EventTarget');
  const state = requireEvent(event);
  if (state.dispatching !== -1 || !state.initialized) {
    throw newDOMException('The event is already being dispatched or is uninitialized.', 'InvalidStateError');
  }
  state.trusted = !!trusted;
  return dispatch(target, event, state, !!trusted, !!activateClick);
}
function dispatch(target, event, state, trusted, activateClick) {
  if (scriptState.dispatchDepth === 0) scriptState.currentEventReference = undefined;
  scriptState.dispatchDepth++;
  const frame = {
    path: [], targets: [], relatedTargets: [], shadow: [], slotRoots: null, length: 0,
    touchTargets: null, touchIndex: -1, roots: undefined, ancestors: undefined, clearTargets: false, lastChanged: 0,
  };
  try {
    buildPath(frame, target, state, trusted);
    computeTouchTargets(frame, state, trusted, target);
    frame.clearTargets = shouldClearTargets(frame, state);
    state.currentTarget = null;
    state.phase = NONE;
    state.dispatching = scriptState.taskGeneration;
    state.frame = frame;
    if (activateClick && state.type === 'click' && typeof clickDispatcher === 'function') {
      const run = () => {
        const result = invokeListeners(event, state, frame);
        if (state.frame === frame) finishDispatch(state, frame, false);
        return result;
      };
      return clickDispatcher(target, event, frame.path, run);
    }
    return invokeListeners(event, state, frame);
  } finally {
    scriptState.dispatchDepth--;
    if (state.frame === frame) finishDispatch(state, frame, false);
  }
}
function invokeListeners(event, state, frame) {
  const length = frame.length;
  for (let i = length - 1; i > 0 && !state.propagationStopped; i--) {
    const phase = frame.path[i] === frame.targets[i] ? AT_TARGET : CAPTURING_PHASE;
    invokeEntry(event, state, frame, i, phase, 1);
  }
  if (length > 0 && !state.propagationStopped) {
    if (hooks.isNode(frame.path[0])) {
      invokeEntry(event, state, frame, 0, AT_TARGET, 1);
      if (!state.propagationStopped) invokeEntry(event, state, frame, 0, AT_TARGET, 2);
    } else {
      invokeEntry(event, state, frame, 0, AT_TARGET, 0);
    }
  }
  if (!state.propagationStopped) {
    for (let i = 1; i < length; i++) {
      const atTarget = frame.path[i] === frame.targets[i];
      if (!atTarget && !state.bubbles) continue;
      invokeEntry(event, state, frame, i, atTarget ? AT_TARGET : BUBBLING_PHASE, 2);
      if (state.propagationStopped) break;
    }
  }
  state.currentTarget = null;
  state.phase = NONE;
  return !state.defaultPrevented;
}
// pass: 0 every listener, 1 capture listeners only, 2 non-capture listeners only
function invokeEntry(event, state, frame, index, phase, pass) {
  if (frame.touchTargets !== null) frame.touchIndex = index;
  const entry = frame.path[index];
  const targetState = targetStateOf(entry);
  if (targetState === undefined || targetState.listeners === sharedEmptyListeners) return;
  const list = targetState.listeners.get(state.type);
  if (list === undefined || list.length === 0) return;
  state.currentTarget = entry;
  state.phase = phase;
  state.target = frame.targets[index];
  state.relatedTarget = frame.relatedTargets[index];
  const inShadow = frame.shadow[index];
  if (list.length === 1) {
    const r = list[0];
    if (!r.removed && (pass === 0 || r.capture === (pass === 1))) invokeListener(event, state, r, entry, inShadow);
  } else {
    const lastSerial = targetState.nextSerial - 1;
    const copy = copyArray(list);
    for (let i = 0; i < copy.length; i++) {
      const r = copy[i];
      if (r.serial > lastSerial) break;
      if (r.removed) continue;
      if (pass !== 0 && r.capture !== (pass === 1)) continue;
      invokeListener(event, state, r, entry, inShadow);
      if (state.immediateStopped) break;
    }
  }
  compactListeners(targetState);
}
function eventReferenceOf(event, state) {
  if (state.eventReference === undefined) state.eventReference = newWeakRef(event);
  return state.eventReference;
}
function invokeListener(event, state, registration, currentTarget, inShadow) {
  if (registration.once) removeRegistration(registration);
  state.inPassiveListener = registration.passive;
  const savedEvent = scriptState.currentEventReference;
  const savedListenerEvent = scriptState.currentListenerEventReference;
  if (scriptState.currentEventTracking) {
    scriptState.currentListenerEventReference = eventReferenceOf(event, state);
    if (!inShadow && !registration.observableListener) scriptState.currentEventReference = scriptState.currentListenerEventReference;
  }
  try {
    const callback = registration.callback;
    if (typeof callback === 'function') {
      ReflectApply(callback, currentTarget, [event]);
    } else {
      const handleEvent = callback.handleEvent;
      if (typeof handleEvent === 'function') ReflectApply(handleEvent, callback, [event]);
    }
  } catch (error) {
    reportListenerError(error);
  }
  scriptState.currentEventReference = savedEvent;
  scriptState.currentListenerEventReference = savedListenerEvent;
  state.inPassiveListener = false;
}

export function composedPath(state) {
  const frame = state.frame;
  if (state.dispatching === -1 || frame === null) return [];
  const path = frame.path;
  const currentTarget = state.currentTarget;
  let currentIndex = -1;
  for (let i = 0; i < frame.length; i++) if (path[i] === currentTarget) { currentIndex = i; break; }
  if (currentIndex < 0) return [];
  const closedRoot = (i) => !!hooks.isClosedShadowRoot(path[i]);
  const closedSlot = (i) => frame.slotRoots !== null && frame.slotRoots[i] !== undefined && !!hooks.isClosedShadowRoot(frame.slotRoots[i]);
  const composed = [];
  let currentHiddenLevel = 0;
  let currentTargetHiddenLevel = 0;
  for (let i = frame.length - 1; i >= 0; i--) {
    if (closedRoot(i)) currentHiddenLevel++;
    if (i === currentIndex) { currentTargetHiddenLevel = currentHiddenLevel; break; }
    if (closedSlot(i)) currentHiddenLevel--;
  }
  let level = currentTargetHiddenLevel;
  let maxLevel = currentTargetHiddenLevel;
  const before = [];
  for (let i = currentIndex - 1; i >= 0; i--) {
    if (closedRoot(i)) level++;
    if (level <= maxLevel) append(before, path[i]);
    if (closedSlot(i)) { level--; if (level < maxLevel) maxLevel = level; }
  }
  for (let i = before.length - 1; i >= 0; i--) append(composed, before[i]);
  append(composed, currentTarget);
  level = currentTargetHiddenLevel;
  maxLevel = currentTargetHiddenLevel;
  for (let i = currentIndex + 1; i < frame.length; i++) {
    if (closedSlot(i)) level++;
    if (level <= maxLevel) append(composed, path[i]);
    if (closedRoot(i)) { level--; if (level < maxLevel) maxLevel = level; }
  }
  return composed;
}
