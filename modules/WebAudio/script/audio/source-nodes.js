// Scheduled sources: oscillators and buffer sources.
import { TypeErrorCtor, native, numberIsFinite } from './bootstrap.js';
import { call, invalidState, notSupported } from './errors.js';
import { internal, nodeState, sources } from './registry.js';
import { requireBuffer, requireLive, requireNode } from './receivers.js';
import { defineHandler, fire } from './events.js';
import { AudioParam, finiteDouble } from './audio-param.js';
import { bufferIn } from './audio-buffer.js';
import { AudioNode, applyOptions, defineParams, markRouted, nodeConstructor } from './audio-node.js';

// Scheduled sources.
export function sourceEnded(id) {
  const node = sources.get(id);
  if (node === undefined) return;
  const state = nodeState.get(node);
  sources.delete(id);
  if (state === undefined) return;
  state.outputs.clear();
  fire(node, 'ended', state);
}
export function startSource(node, state, args, startNative) {
  if (state.started) throw invalidState('The source has already started');
  markRouted(state);
  try {
    const when = args.length > 0 && args[0] !== undefined ? finiteDouble(args[0], 'The start time') : 0;
    const offset = args.length > 1 && args[1] !== undefined ? finiteDouble(args[1], 'The start offset') : 0;
    const duration = args.length > 2 && args[2] !== undefined ? finiteDouble(args[2], 'The duration') : undefined;
    if (state.buffer !== undefined && state.buffer !== null) bufferIn(state.context, state.buffer);
    markRouted(state);
    if (state.loopPoints) call(native.sourceSetLoopPoints, state.id, state.loopStart, state.loopEnd);
    call(startNative, state.id, when, offset, duration);
  } finally {
    markRouted(state);
  }
  state.started = true;
  sources.set(state.id, node);
}

const OSCILLATOR_TYPES = ['sine', 'square', 'sawtooth', 'triangle'];
export class OscillatorNode extends AudioNode {
  constructor(...args) {
    super(internal);
    nodeConstructor(this, args, native.createOscillator, (self, state) => {
      state.type = 'sine';
      state.frequency = new AudioParam(internal, 'frequency', state.id);
      state.detune = new AudioParam(internal, 'detune', state.id);
    });
    if (args[0] !== internal) applyOptions(this, args[1], ['type', 'frequency', 'detune']);
  }
  get type() { return requireNode(this).type; }
  set type(value) {
    const text = String(value);
    if (text === 'custom') throw notSupported('Custom periodic waves are not supported');
    const index = OSCILLATOR_TYPES.indexOf(text);
    if (index < 0) throw new TypeErrorCtor('Invalid OscillatorType');
    const state = requireLive(this);
    call(native.setOscillatorType, state.id, index);
    state.type = text;
  }
  setPeriodicWave() { throw notSupported('Custom periodic waves are not supported'); }
  start(when = 0) {
    const state = requireLive(this);
    if (state.started) throw invalidState('The source has already started');
    markRouted(state);
    call(native.sourceStart, state.id, finiteDouble(when, 'The start time'), 0);
    state.started = true;
    sources.set(state.id, this);
  }
  stop(when = 0) {
    const state = requireLive(this);
    call(native.sourceStopAt, state.id, finiteDouble(when, 'The stop time'));
  }
}
defineParams(OscillatorNode.prototype, ['frequency', 'detune'], true);
defineHandler(OscillatorNode.prototype, 'ended', requireNode);

export class AudioBufferSourceNode extends AudioNode {
  constructor(...args) {
    super(internal);
    nodeConstructor(this, args, native.createBufferSource, (self, state) => {
      state.buffer = null;
      state.loop = false;
      state.loopStart = 0;
      state.loopEnd = 0;
      state.playbackRate = new AudioParam(internal, 'playbackRate', state.id);
    });
    if (args[0] !== internal) applyOptions(this, args[1], ['buffer', 'loop', 'loopStart', 'loopEnd', 'playbackRate']);
  }
  get buffer() { return requireNode(this).buffer; }
  set buffer(value) {
    const state = requireLive(this);
    if (value === null || value === undefined) return;
    const buffer = requireBuffer(value);
    if (buffer.released) throw invalidState('The AudioBuffer has been released');
    if (state.buffer !== null) throw invalidState('An AudioBufferSourceNode buffer can only be assigned once');
    call(native.sourceSetBuffer, state.id, bufferIn(state.context, value).id);
    state.buffer = value;
  }
  get loop() { return requireNode(this).loop; }
  set loop(value) {
    const state = requireLive(this);
    call(native.sourceSetLoop, state.id, Boolean(value));
    state.loop = Boolean(value);
  }
  get loopStart() { return requireNode(this).loopStart; }
  set loopStart(value) {
    const v = +value;
    if (!numberIsFinite(v)) throw new TypeErrorCtor('loopStart must be finite');
    const state = requireLive(this);
    state.loopStart = v;
    state.loopPoints = true;
  }
  get loopEnd() { return requireNode(this).loopEnd; }
  set loopEnd(value) {
    const v = +value;
    if (!numberIsFinite(v)) throw new TypeErrorCtor('loopEnd must be finite');
    const state = requireLive(this);
    state.loopEnd = v;
    state.loopPoints = true;
  }
  start(...args) {
    const state = requireLive(this);
    startSource(this, state, args, native.sourceStart);
  }
  stop(when) {
    const state = requireLive(this);
    if (when === undefined) call(native.sourceStop, state.id);
    else call(native.sourceStopAt, state.id, finiteDouble(when, 'The stop time'));
  }
}
defineParams(AudioBufferSourceNode.prototype, ['playbackRate'], true);
defineHandler(AudioBufferSourceNode.prototype, 'ended', requireNode);

export const BIQUAD_TYPES = ['lowpass', 'highpass', 'bandpass', 'lowshelf', 'highshelf', 'peaking', 'notch', 'allpass'];
