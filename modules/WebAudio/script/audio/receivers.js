// Each context's session, and checks that a receiver is what a method needs.
import { native } from './bootstrap.js';
import { closedError, invalidState } from './errors.js';
import { bufferState, contextState, illegal, nodeState, paramState } from './registry.js';

// Each context has a session of its own; what follows addresses this one.
export function useContext(state) {
  native.use(state.key);
}
export function requireContext(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? contextState.get(receiver) : undefined;
  if (state === undefined) throw illegal('AudioContext');
  useContext(state);
  return state;
}
export function requireOpen(receiver) {
  const state = requireContext(receiver);
  if (state.closed) throw closedError();
  return state;
}
export function requireBuffer(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? bufferState.get(receiver) : undefined;
  if (state === undefined) throw illegal('AudioBuffer');
  return state;
}
export function requireNode(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? nodeState.get(receiver) : undefined;
  if (state === undefined) throw illegal('AudioNode');
  return state;
}
export function requireLive(receiver) {
  const state = requireNode(receiver);
  if (state.released) throw invalidState('The audio node has been disconnected');
  return state;
}
export function requireParam(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? paramState.get(receiver) : undefined;
  if (state === undefined) throw illegal('AudioParam');
  return state;
}
