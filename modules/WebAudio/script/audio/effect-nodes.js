// Biquad filters, compressors, wave shapers and convolvers.
import { Float32ArrayCtor, TypeErrorCtor, native } from './bootstrap.js';
import { call, domError, invalidState, notSupported } from './errors.js';
import { contextState, illegalConstructor, internal } from './registry.js';
import { requireBuffer, requireLive, requireNode } from './receivers.js';
import { AudioParam } from './audio-param.js';
import { bufferIn } from './audio-buffer.js';
import {
  AudioNode, applyOptions, contextOf, defineParams, destroyNode, nodeConstructor, nodeRecord, registerNode,
} from './audio-node.js';
import { BIQUAD_TYPES } from './source-nodes.js';

export class BiquadFilterNode extends AudioNode {
  constructor(...args) {
    super(internal);
    nodeConstructor(this, args, native.createBiquadFilter, (self, state) => {
      state.type = 'lowpass';
      state.frequency = new AudioParam(internal, 'frequency', state.id);
      state.detune = new AudioParam(internal, 'detune', state.id);
      state.Q = new AudioParam(internal, 'Q', state.id);
      state.gain = new AudioParam(internal, 'filterGain', state.id);
    });
    if (args[0] !== internal) applyOptions(this, args[1], ['type', 'frequency', 'detune', 'Q', 'gain']);
  }
  get type() { return requireNode(this).type; }
  set type(value) {
    const text = String(value);
    const index = BIQUAD_TYPES.indexOf(text);
    if (index < 0) throw new TypeErrorCtor('Invalid BiquadFilterType');
    const state = requireLive(this);
    call(native.setBiquadType, state.id, index);
    state.type = text;
  }
  getFrequencyResponse(frequencyHz, magResponse, phaseResponse) {
    const state = requireLive(this);
    if (!(frequencyHz instanceof Float32ArrayCtor) || !(magResponse instanceof Float32ArrayCtor) ||
        !(phaseResponse instanceof Float32ArrayCtor)) throw new TypeErrorCtor('getFrequencyResponse requires Float32Arrays');
    if (magResponse.length !== frequencyHz.length || phaseResponse.length !== frequencyHz.length) {
      throw domError('The response arrays must be as long as the frequency array', 'InvalidAccessError');
    }
    call(native.frequencyResponse, state.id, frequencyHz, magResponse, phaseResponse);
  }
}
defineParams(BiquadFilterNode.prototype, ['frequency', 'detune', 'Q', 'gain'], true);

const COMPRESSOR_PARAMS = ['threshold', 'knee', 'ratio', 'attack', 'release'];
export class DynamicsCompressorNode extends AudioNode {
  constructor(...args) {
    super(internal);
    nodeConstructor(this, args, native.createDynamicsCompressor, (self, state) => {
      for (const name of COMPRESSOR_PARAMS) state[name] = new AudioParam(internal, name, state.id);
      state.reduction = 0;
    });
    if (args[0] !== internal) applyOptions(this, args[1], COMPRESSOR_PARAMS);
  }
  get reduction() {
    const state = requireNode(this);
    try {
      state.reduction = native.compressorReduction(state.id);
    } catch (error) {
      // A closed context keeps the last reading.
    }
    return state.reduction;
  }
}
defineParams(DynamicsCompressorNode.prototype, COMPRESSOR_PARAMS, true);

const CHANNEL_MODES = ['max', 'clamped-max', 'explicit'];
const OVERSAMPLE = { none: 1, '2x': 2, '4x': 4 };
export class WaveShaperNode extends AudioNode {
  constructor(context, options) {
    super(internal);
    if (context === internal) throw illegalConstructor();
    if (!contextState.has(context)) throw new TypeErrorCtor('The first argument must be an AudioContext');
    contextOf(context);
    const state = nodeRecord(call(native.createWaveShaper), context);
    state.curve = null;
    state.oversample = 'none';
    state.channelCount = 2;
    state.channelCountMode = 'max';
    state.channelInterpretation = 'speakers';
    registerNode(this, state);
    try {
      applyOptions(this, options, ['curve', 'oversample', 'channelCount', 'channelCountMode', 'channelInterpretation']);
    } catch (error) {
      destroyNode(this);
      throw error;
    }
  }
  get context() { return requireNode(this).context; }
  get numberOfInputs() { requireNode(this); return 1; }
  get numberOfOutputs() { requireNode(this); return 1; }
  get curve() { return requireNode(this).curve; }
  set curve(value) {
    const state = requireLive(this);
    if (value === null || value === undefined) {
      call(native.waveShaperSetCurve, state.id, new Float32ArrayCtor(0));
      state.curve = null;
      return;
    }
    if (!(value instanceof Float32ArrayCtor)) throw new TypeErrorCtor('WaveShaperNode curve must be a Float32Array');
    const copy = new Float32ArrayCtor(value);
    call(native.waveShaperSetCurve, state.id, copy);
    state.curve = copy;
  }
  get oversample() { return requireNode(this).oversample; }
  set oversample(value) {
    const text = String(value);
    if (!(text in OVERSAMPLE)) return;
    const state = requireLive(this);
    call(native.waveShaperSetOversample, state.id, OVERSAMPLE[text]);
    state.oversample = text;
  }
  get channelCount() { return requireNode(this).channelCount; }
  set channelCount(value) {
    const count = Math.trunc(Number(value));
    if (!(count >= 1 && count <= 8)) throw notSupported('The native audio profile supports 1 to 8 channels');
    const state = requireLive(this);
    call(native.waveShaperSetChannels, state.id, count, CHANNEL_MODES.indexOf(state.channelCountMode),
      state.channelInterpretation === 'discrete' ? 1 : 0);
    state.channelCount = count;
  }
  get channelCountMode() { return requireNode(this).channelCountMode; }
  set channelCountMode(value) {
    const text = String(value);
    const mode = CHANNEL_MODES.indexOf(text);
    if (mode < 0) throw new TypeErrorCtor('Invalid ChannelCountMode');
    const state = requireLive(this);
    call(native.waveShaperSetChannels, state.id, state.channelCount, mode, state.channelInterpretation === 'discrete' ? 1 : 0);
    state.channelCountMode = text;
  }
  get channelInterpretation() { return requireNode(this).channelInterpretation; }
  set channelInterpretation(value) {
    const text = String(value);
    if (text !== 'speakers' && text !== 'discrete') throw new TypeErrorCtor('Invalid ChannelInterpretation');
    const state = requireLive(this);
    call(native.waveShaperSetChannels, state.id, state.channelCount, CHANNEL_MODES.indexOf(state.channelCountMode),
      text === 'discrete' ? 1 : 0);
    state.channelInterpretation = text;
  }
}

export class ConvolverNode extends AudioNode {
  constructor(context, options) {
    super(internal);
    if (context === internal) throw illegalConstructor();
    if (!contextState.has(context)) throw new TypeErrorCtor('The first argument must be an AudioContext');
    contextOf(context);
    if (options !== undefined && options !== null && typeof options !== 'object') {
      throw new TypeErrorCtor('ConvolverOptions must be a dictionary');
    }
    const state = nodeRecord(call(native.createConvolver), context);
    state.buffer = null;
    state.normalize = true;
    state.channelCount = 2;
    state.channelCountMode = 'clamped-max';
    state.channelInterpretation = 'speakers';
    registerNode(this, state);
    try {
      if (options !== undefined && options !== null) {
        if (options.disableNormalization !== undefined) state.normalize = !options.disableNormalization;
        applyOptions(this, options, ['buffer', 'channelCount', 'channelCountMode', 'channelInterpretation']);
      }
    } catch (error) {
      destroyNode(this);
      throw error;
    }
  }
  get context() { return requireNode(this).context; }
  get numberOfInputs() { requireNode(this); return 1; }
  get numberOfOutputs() { requireNode(this); return 1; }
  get buffer() { return requireNode(this).buffer; }
  set buffer(value) {
    const state = requireLive(this);
    if (value === null || value === undefined) {
      call(native.convolverSetBuffer, state.id, 0, state.normalize ? 1 : 0);
      state.buffer = null;
      return;
    }
    const buffer = requireBuffer(value);
    if (buffer.released) throw invalidState('The AudioBuffer has been released');
    call(native.convolverSetBuffer, state.id, bufferIn(state.context, value).id, state.normalize ? 1 : 0);
    state.buffer = value;
  }
  get normalize() { return requireNode(this).normalize; }
  set normalize(value) { requireLive(this).normalize = Boolean(value); }
  get channelCount() { return requireNode(this).channelCount; }
  set channelCount(value) {
    const count = Number(value);
    if (count !== 1 && count !== 2) throw notSupported('ConvolverNode channelCount must be 1 or 2');
    const state = requireLive(this);
    call(native.convolverSetChannels, state.id, count, state.channelCountMode === 'explicit' ? 1 : 0,
      state.channelInterpretation === 'discrete' ? 1 : 0);
    state.channelCount = count;
  }
  get channelCountMode() { return requireNode(this).channelCountMode; }
  set channelCountMode(value) {
    const text = String(value);
    if (CHANNEL_MODES.indexOf(text) < 0) throw new TypeErrorCtor('Invalid ChannelCountMode');
    if (text === 'max') throw notSupported('ConvolverNode does not support max channelCountMode');
    const state = requireLive(this);
    call(native.convolverSetChannels, state.id, state.channelCount, text === 'explicit' ? 1 : 0,
      state.channelInterpretation === 'discrete' ? 1 : 0);
    state.channelCountMode = text;
  }
  get channelInterpretation() { return requireNode(this).channelInterpretation; }
  set channelInterpretation(value) {
    const text = String(value);
    if (text !== 'speakers' && text !== 'discrete') throw new TypeErrorCtor('Invalid ChannelInterpretation');
    const state = requireLive(this);
    call(native.convolverSetChannels, state.id, state.channelCount, state.channelCountMode === 'explicit' ? 1 : 0,
      text === 'discrete' ? 1 : 0);
    state.channelInterpretation = text;
  }
}
