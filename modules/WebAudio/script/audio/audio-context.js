// BaseAudioContext and AudioContext.
import {
  PromiseCtor, SetCtor, TypeErrorCtor, mathFround, native, numberIsFinite, rejected, resolved, then,
} from './bootstrap.js';
import { brand, call, closedError, invalidState } from './errors.js';
import { contextState, illegalConstructor, internal, nodeState, sources } from './registry.js';
import { requireContext, requireOpen, useContext } from './receivers.js';
import { defineHandler, notifyContextState } from './events.js';
import { keepSamplesOf, makeBuffer, makeOwnedBuffer } from './audio-buffer.js';
import { BaseTarget } from './audio-node.js';
import { AudioDestinationNode, GainNode, PannerNode, StereoPannerNode } from './routing-nodes.js';
import { AudioBufferSourceNode, OscillatorNode } from './source-nodes.js';
import { BiquadFilterNode, ConvolverNode, DynamicsCompressorNode, WaveShaperNode } from './effect-nodes.js';
import { AudioListener } from './audio-listener.js';
import { createMediaElementSource } from './media-elements.js';
import { contextRoles } from './contexts-state.js';

export class BaseAudioContext extends BaseTarget {
  constructor(token) {
    if (token !== internal) throw illegalConstructor();
    super();
  }
  get state() {
    const state = requireContext(this);
    if (state.closed) return 'closed';
    // As in Chromium, a context that is starting reads running before its device has opened.
    const text = native.state();
    return state.starting && text === 'suspended' ? 'running' : text;
  }
  get destination() { return requireContext(this).destination; }
  get listener() { return requireContext(this).listener; }
  get currentTime() {
    const state = requireContext(this);
    return state.closed ? state.closedTime : call(native.currentTime);
  }
  get sampleRate() {
    const state = requireContext(this);
    return state.closed ? state.closedRate : call(native.sampleRate);
  }
  createGain() { const s = requireOpen(this); return new GainNode(internal, call(native.createGain), this, s); }
  createPanner() { requireOpen(this); return new PannerNode(internal, call(native.createPanner), this); }
  createStereoPanner() { requireOpen(this); return new StereoPannerNode(internal, call(native.createStereoPanner), this); }
  createOscillator() { requireOpen(this); return new OscillatorNode(internal, call(native.createOscillator), this); }
  createBiquadFilter() { requireOpen(this); return new BiquadFilterNode(internal, call(native.createBiquadFilter), this); }
  createDynamicsCompressor() {
    requireOpen(this);
    return new DynamicsCompressorNode(internal, call(native.createDynamicsCompressor), this);
  }
  createBufferSource() { requireOpen(this); return new AudioBufferSourceNode(internal, call(native.createBufferSource), this); }
  createWaveShaper() { return new WaveShaperNode(this); }
  createConvolver() { return new ConvolverNode(this); }
  createMediaElementSource(element) { return createMediaElementSource(this, element); }
  createBuffer(numberOfChannels, length, sampleRate) {
    requireOpen(this);
    const channels = Number(numberOfChannels);
    const frames = Number(length);
    const rate = +sampleRate;
    if (!numberIsFinite(mathFround(rate))) throw new TypeErrorCtor('The sample rate must be a finite float');
    const id = call(native.createBuffer, channels, frames, rate);
    return makeBuffer(this, id, channels, frames, rate);
  }
  decodeAudioData(audioData, successCallback, errorCallback) {
    const state = requireContext(this);
    const context = this;
    let promise;
    {
      let pending;
      let counted = false;
      try {
        pending = native.decodeAudioData(audioData);
        state.pendingDecodes++;
        counted = true;
      } catch (error) {
        pending = rejected(error);
      }
      // A close waits for the decodes in flight, which end as they would have (as in Chromium).
      const settled = () => {
        if (counted && --state.pendingDecodes === 0 && state.closeAfterDecodes !== null) {
          const finish = state.closeAfterDecodes;
          state.closeAfterDecodes = null;
          then(resolved(undefined), finish);
        }
      };
      promise = then(resolved(pending), (payload) => {
        // A closed context's decode comes back as samples the buffer keeps itself.
        const buffer = payload.data !== undefined ? makeOwnedBuffer(context, payload)
          : makeBuffer(context, payload.id, payload.channels, payload.frames, payload.sampleRate);
        settled();
        return buffer;
      }, (error) => { settled(); throw brand(error); });
    }
    // The callbacks run as browsers run them: success with the buffer, error with the exception.
    if (typeof successCallback === 'function' || typeof errorCallback === 'function') {
      then(promise, (buffer) => { if (typeof successCallback === 'function') successCallback(buffer); },
        (error) => { if (typeof errorCallback === 'function') errorCallback(error); });
    }
    return promise;
  }
  suspend() {
    const state = contextState.get(this);
    if (state !== undefined) state.starting = false;
    return settleState(this, native.suspend);
  }
  resume() { return settleState(this, native.resume); }
  close() {
    const state = requireContext(this);
    if (state.closePromise !== null) return rejected(invalidState('Cannot close a closed AudioContext'));
    // A closed context keeps its clock and rate; its session may give way to a later context.
    try {
      state.closedTime = native.currentTime();
      state.closedRate = native.sampleRate();
      state.closedBaseLatency = native.baseLatency();
    } catch (error) { /* the binding may be gone */ }
    if (state.pendingDecodes === 0) {
      state.closePromise = closeSession(this, state);
      return state.closePromise;
    }
    // Decodes in flight finish first: the context reads closed and stops sounding now, and its
    // session closes once they have settled.
    try {
      const stopping = native.suspend();
      if (stopping !== undefined && stopping !== null) then(stopping, () => undefined, () => undefined);
    } catch (error) { /* closing goes on */ }
    state.closed = true;
    const context = this;
    state.closePromise = new PromiseCtor((resolve, reject) => {
      state.closeAfterDecodes = () => {
        useContext(state);
        then(closeSession(context, state), resolve, reject);
      };
    });
    notifyContextState(this);
    return state.closePromise;
  }
}
// Closes the context's session (the context routed); the close's promise.
function closeSession(context, state) {
  const wasClosed = state.closed;
  try {
    keepSamplesOf(state);
    native.close();
  } catch (error) {
    return rejected(brand(error));
  }
  state.closed = true;
  state.baselineBudget.closed = true;
  for (const baselines of state.baselineBudget.channels) {
    for (const baseline of baselines.values()) state.baselineBudget.bytes -= baseline.byteLength;
    baselines.clear();
  }
  state.baselineBudget.channels.clear();
  for (const [id, node] of sources) {
    const record = nodeState.get(node);
    if (record === undefined || record.context === context) sources.delete(id);
  }
  if (!wasClosed) notifyContextState(context);
  return resolved(undefined);
}
defineHandler(BaseAudioContext.prototype, 'statechange', requireContext);

function settleState(context, operation) {
  const state = requireContext(context);
  if (state.closed) return rejected(closedError());
  let result;
  try {
    result = operation();
  } catch (error) {
    return rejected(brand(error));
  }
  if (result === undefined || result === null) {
    notifyContextState(context);
    return resolved(undefined);
  }
  return then(result, () => { notifyContextState(context); return undefined; }, (error) => { throw brand(error); });
}

export class AudioContext extends BaseAudioContext {
  constructor() {
    super(internal);
    const options = arguments[0];
    let sampleRate;
    if (options !== undefined && options !== null) {
      if (typeof options !== 'object' && typeof options !== 'function') throw new TypeErrorCtor('AudioContext options must be a dictionary');
      const hint = options.latencyHint;
      if (hint !== undefined) {
        if (typeof hint === 'number') {
          if (!numberIsFinite(hint)) throw new TypeErrorCtor('Invalid latencyHint');
        } else {
          const text = String(hint);
          if (text !== 'balanced' && text !== 'interactive' && text !== 'playback') throw new TypeErrorCtor('Invalid latencyHint');
        }
      }
      if (options.sampleRate !== undefined) {
        sampleRate = mathFround(+options.sampleRate);
        if (!numberIsFinite(sampleRate)) throw new TypeErrorCtor('Invalid sampleRate');
      }
    }
    // Audio elements that played before the page made a context made one of their own: the page's
    // context is that one, so that they share its device.
    if (contextRoles.elementsContext !== null) {
      const adopted = contextRoles.elementsContext;
      const adoptedState = contextState.get(adopted);
      contextRoles.elementsContext = null;
      if (!adoptedState.closed) useContext(adoptedState);
      if (!adoptedState.closed && (sampleRate === undefined || sampleRate === native.sampleRate())) {
        contextRoles.currentContext = adopted;
        return adopted;
      }
    }
    // Contexts open side by side, each on a session (and device) of its own.
    const key = call(native.open);
    call(native.create, sampleRate);
    const listenerId = call(native.createListener);
    contextRoles.currentContext = this;
    const state = {
      key, closedTime: 0, closedRate: 0, closedBaseLatency: 0,
      destination: null, listener: new AudioListener(internal, listenerId), closed: false, closePromise: null, pendingDecodes: 0, closeAfterDecodes: null,
      reportedState: 'suspended', onstatechange: null, starting: false,
      baselineBudget: { bytes: 0, channels: new SetCtor(), closed: false }, liveBuffers: new SetCtor(),
    };
    contextState.set(this, state);
    state.destination = new AudioDestinationNode(internal, this);
    state.reportedState = native.state();
    // A game has no autoplay gesture to wait for: the context starts as it would in a click
    // handler, running once the device is open.
    const context = this;
    try {
      const started = native.resume();
      if (started === undefined || started === null) {
        // The change is told after the constructor returns, when the page can listen for it.
        then(resolved(undefined), () => notifyContextState(context));
      } else {
        state.starting = true;
        const settle = () => {
          state.starting = false;
          notifyContextState(context);
        };
        then(started, settle, settle);
      }
    } catch (error) {
      // The device could not start; the context stays suspended until the game resumes it.
    }
  }
  get baseLatency() {
    const state = requireContext(this);
    return state.closed ? state.closedBaseLatency : call(native.baseLatency);
  }
  // A closed context has no output any more.
  get outputLatency() {
    const state = requireContext(this);
    return state.closed ? 0 : call(native.outputLatency);
  }
}
