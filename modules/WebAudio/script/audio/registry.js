// The per-object states of contexts, buffers, nodes, params and listeners, the started sources
// that still owe their ended event, and the finalizer that frees a collected node in the engine.
import { FinalizationRegistryCtor, MapCtor, TypeErrorCtor, WeakMapCtor, native } from './bootstrap.js';

export const internal = { token: 'web-audio' };
export const illegalConstructor = () => new TypeErrorCtor('Illegal constructor');
export const illegal = (name) => new TypeErrorCtor('Illegal invocation on ' + name);
export const contextState = new WeakMapCtor();
export const bufferState = new WeakMapCtor();
export const nodeState = new WeakMapCtor();
// Each node's tag, which the engine's collection reports as soon as the node is gone.
export const nodeTags = new WeakMapCtor();
export const paramState = new WeakMapCtor();
export const listenerState = new WeakMapCtor();
// Started sources that still owe their `ended` event, by native id; keeps them alive until then.
export const sources = new MapCtor();
export const MAXIMUM_BASELINE_BYTES = 16 * 1024 * 1024;

export const nodeFinalizer = FinalizationRegistryCtor === null ? null : new FinalizationRegistryCtor((id) => {
  try { native.unreferenced(id); } catch (error) { /* the binding may be gone */ }
});
