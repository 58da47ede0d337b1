// Path hooks (the DOM replaces them; the defaults make every target a lone one).
import { ReflectOwnKeys, TypeErrorConstructor, isObject } from './intrinsics.js';
import { scriptState } from './script-state.js';

const defaultHooks = {
  parent: () => null, retarget: (current, original) => original, inShadowTree: () => false, slotRoot: () => null,
  touchScope: () => null, isShadowRoot: () => false, isClosedShadowRoot: () => false, isNode: () => false,
  canStop: () => false, stopsAt: () => false,
};
export let hooks = defaultHooks;
export function setPathResolver(given) {
  if (!isObject(given) || typeof given.parent !== 'function' || typeof given.retarget !== 'function') {
    throw new TypeErrorConstructor('Path hooks require parent and retarget');
  }
  const next = {};
  for (const key of ReflectOwnKeys(defaultHooks)) {
    next[key] = typeof given[key] === 'function' ? given[key] : defaultHooks[key];
  }
  hooks = next;
  scriptState.currentEventTracking = true;
}
// The DOM's activation behaviour for clicks, installed through the internals.
export let clickDispatcher;
export function installClickDispatcher(dispatcher) { clickDispatcher = dispatcher; }
