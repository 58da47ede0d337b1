// AudioNode: registration, routing, and the construction shared by every node class.
import { EventTargetCtor, SetCtor, TypeErrorCtor, defineProperty, native } from './bootstrap.js';
import { call, closedError, domError, foreign, invalidState } from './errors.js';
import {
  contextState, illegalConstructor, internal, nodeFinalizer, nodeState, nodeTags, paramState, sources,
} from './registry.js';
import { requireLive, requireNode, requireOpen, useContext } from './receivers.js';
import { AudioParam } from './audio-param.js';
import { toUnsignedLong } from './audio-buffer.js';

export const BaseTarget = EventTargetCtor !== undefined ? EventTargetCtor : class {};
export function registerNode(node, state) {
  nodeState.set(node, state);
  if (state.id !== 0) nodeTags.set(node, native.nodeTag(state.id));
  if (nodeFinalizer !== null && state.id !== 0) {
    nodeFinalizer.register(node, state.id);
    native.reportNodeMemory(node);
  }
  return node;
}
export function nodeRecord(id, context) {
  return { id, context, released: false, routed: false, outputs: new SetCtor(), started: false, onended: null };
}
export function markRouted(state) {
  const seen = new SetCtor();
  const walk = (s) => {
    if (seen.has(s)) return;
    seen.add(s);
    s.routed = true;
    for (const out of s.outputs) {
      if (out.released) s.outputs.delete(out);
      else walk(out);
    }
  };
  walk(state);
}
function modulationSink(context) {
  const state = context === null ? undefined : contextState.get(context);
  if (state === undefined || state.closed) throw closedError();
  useContext(state);
  if (state.modulationSink === undefined) {
    const id = call(native.createMediaElementSource);
    call(native.gainSetValue, id, 0);
    call(native.connect, id, 0);
    state.modulationSink = nodeRecord(id, context);
  }
  return state.modulationSink;
}
export function destroyNode(node) {
  const state = nodeState.get(node);
  if (state === undefined) return;
  try {
    if (!state.released) native.disconnect(state.id, true);
  } finally {
    state.released = true;
    state.outputs.clear();
    sources.delete(state.id);
  }
}
export class AudioNode extends BaseTarget {
  constructor(token) {
    if (token !== internal) throw illegalConstructor();
    super();
  }
  connect(destination) {
    const state = requireLive(this);
    if (destination !== null && typeof destination === 'object' && paramState.has(destination)) {
      const sink = modulationSink(state.context);
      call(native.connect, state.id, sink.id);
      state.outputs.add(sink);
      return undefined;
    }
    const target = requireNode(destination);
    if (target.released) throw invalidState('The audio node has been disconnected');
    if (target.context !== state.context) throw foreign();
    call(native.connect, state.id, target.id);
    for (const out of state.outputs) if (out.released) state.outputs.delete(out);
    state.outputs.add(target);
    return destination;
  }
  disconnect(output) {
    const state = requireNode(this);
    if (state.released) return;
    // disconnect(node) or disconnect(param) drops that connection only, as browsers do.
    const target = arguments.length > 0 && output !== null && typeof output === 'object'
      ? nodeState.get(output) || (paramState.has(output) ? modulationSink(state.context) : undefined) : undefined;
    if (target !== undefined) {
      if (!state.outputs.has(target)) throw domError('The node is not connected to the given destination', 'InvalidAccessError');
      call(native.disconnectOutput, state.id, target.id);
      state.outputs.delete(target);
      return;
    }
    // Any other argument is an output index (the overload browsers pick for it): "x", NaN and
    // plain objects are output 0.
    if (arguments.length > 0 && toUnsignedLong(output) !== 0) {
      throw domError('The output index is out of range', 'IndexSizeError');
    }
    // A node stays connectable after disconnect(), as in browsers, so games can rewire a bus
    // while sounds play (a lowpass on the master during pause); dropped nodes retire through
    // the finalizer instead.
    call(native.disconnect, state.id, false);
    state.outputs.clear();
  }
}
export function defineParams(prototype, names, enumerable) {
  for (const name of names) {
    defineProperty(prototype, name, {
      configurable: true, enumerable,
      get() { return requireNode(this)[name]; },
    });
  }
}
export function contextOf(context) {
  const state = requireOpen(context);
  return state;
}
export function applyOptions(node, options, names) {
  if (options === undefined || options === null) return;
  if (typeof options !== 'object' && typeof options !== 'function') throw new TypeErrorCtor('The node options must be a dictionary');
  for (const name of names) {
    if (options[name] !== undefined) {
      const member = node[name];
      if (member instanceof AudioParam) member.value = options[name];
      else node[name] = options[name];
    }
  }
}
// Node classes: built by the context's factories, or by game code through their constructors.
export function nodeConstructor(self, args, create, fill) {
  const token = args[0];
  if (token === internal) {
    const state = nodeRecord(args[1], args[2]);
    fill(self, state);
    registerNode(self, state);
    return;
  }
  if (!contextState.has(token)) throw new TypeErrorCtor('The first argument must be an AudioContext');
  contextOf(token);
  const state = nodeRecord(call(create), token);
  fill(self, state);
  registerNode(self, state);
}
