// Event paths through the node tree: parents, slots and shadow roots, retargeting, and the window
// above the rendering document.
import './scripts.js'; // evaluated before this module
import { DOCUMENT_FRAGMENT_NODE, FunctionCall } from '../frame/intrinsics.js';
import { EventTargetCtor, events } from '../frame/bootstrap.js';
import { DOCUMENT_NODE, rootState, stateOf } from '../tree/node-state.js';
import { windowGlobal } from '../window/window.js';
import { mainDocument } from '../window/hooks.js';
function isShadowRootState(state) {
  return state !== undefined && state !== null && state.type === DOCUMENT_FRAGMENT_NODE &&
    state.host !== undefined && state.host !== null;
}
// Whether `ancestor` is a shadow-including inclusive ancestor of `state`.
function isShadowIncludingInclusiveAncestor(ancestor, state) {
  for (let node = state; node !== null && node !== undefined;) {
    if (node === ancestor) return true;
    if (node.parent !== null) { node = node.parent; continue; }
    node = isShadowRootState(node) ? node.host : null;
  }
  return false;
}
// Retargets `value` against `against` (states): up through hosts until its root is a
// shadow-including inclusive ancestor of `against`.
function retargetState(value, against) {
  let current = value;
  for (;;) {
    const root = rootState(current);
    if (!isShadowRootState(root) || isShadowIncludingInclusiveAncestor(root, against)) return current;
    current = root.host;
  }
}
function eventTargetState(target) {
  return target === windowGlobal ? null : stateOf(target);
}
const eventPathResolver = {
  __proto__: null,
  parent(target, composed, frame) {
    const state = eventTargetState(target);
    if (state === undefined || state === null) return null;
    if (state.assignedSlot !== undefined && state.assignedSlot !== null) return state.assignedSlot.node;
    if (state.type === DOCUMENT_NODE) return state.rendering ? windowGlobal : null;
    if (isShadowRootState(state)) {
      if (!composed && frame !== undefined && frame.path !== undefined && frame.path.length > 0) {
        const first = eventTargetState(frame.path[0]);
        if (first !== undefined && first !== null && rootState(first) === state) return null;
      }
      return state.host.node;
    }
    return state.parent === null ? null : state.parent.node;
  },
  retarget(against, value) {
    const valueState = eventTargetState(value);
    if (valueState === undefined || valueState === null) return value;
    const againstState = eventTargetState(against);
    if (againstState === null) {
      // the window: retarget to the outermost host
      return retargetState(valueState, rootState(valueState) === valueState ? valueState : mainDocument).node;
    }
    if (againstState === undefined) return value;
    return retargetState(valueState, againstState).node;
  },
  inShadowTree(target) {
    const state = eventTargetState(target);
    return state !== undefined && state !== null && isShadowRootState(rootState(state));
  },
  slotRoot(target, parent) {
    const state = eventTargetState(target);
    if (state === undefined || state === null || state.assignedSlot === undefined || state.assignedSlot === null) return null;
    if (state.assignedSlot.node !== parent) return null;
    const root = rootState(state.assignedSlot);
    return isShadowRootState(root) ? root.node : null;
  },
  touchScope(target) {
    const state = eventTargetState(target);
    if (state === undefined || state === null) return null;
    return rootState(state).node;
  },
  isShadowRoot(target) {
    return isShadowRootState(eventTargetState(target));
  },
  isClosedShadowRoot(target) {
    const state = eventTargetState(target);
    return isShadowRootState(state) && state.mode === 'closed';
  },
  isNode(value) {
    return stateOf(value) !== undefined;
  },
  canStop() {
    return false;
  },
  stopsAt() {
    return false;
  },
};
if (typeof events.setPathResolver === 'function') FunctionCall(events.setPathResolver, events, eventPathResolver);
// A trusted dispatch through the events bridge (a bridge without one dispatches plainly).
function dispatchTrustedAt(target, event) {
  const dispatch = events.dispatchTrustedEvent;
  if (typeof dispatch === 'function') return FunctionCall(dispatch, events, target, event);
  return FunctionCall(EventTargetCtor.prototype.dispatchEvent, target, event);
}

export { isShadowRootState, isShadowIncludingInclusiveAncestor, retargetState, dispatchTrustedAt };
