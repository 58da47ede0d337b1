// The destination, gain, stereo panner and panner nodes.
import { RangeErrorCtor, TypeErrorCtor, defineProperty, native, numberIsFinite } from './bootstrap.js';
import { call, invalidState } from './errors.js';
import { internal } from './registry.js';
import { requireLive, requireNode } from './receivers.js';
import { AudioParam } from './audio-param.js';
import {
  AudioNode, applyOptions, defineParams, nodeConstructor, nodeRecord, registerNode,
} from './audio-node.js';

export class AudioDestinationNode extends AudioNode {
  constructor(token, context) {
    super(token);
    registerNode(this, nodeRecord(0, context));
  }
  get maxChannelCount() { requireNode(this); return 2; }
}

export class GainNode extends AudioNode {
  constructor(...args) {
    super(internal);
    nodeConstructor(this, args, native.createGain, (self, state) => {
      state.gain = new AudioParam(internal, 'gain', state.id);
    });
    if (args[0] !== internal) applyOptions(this, args[1], ['gain']);
  }
}
defineParams(GainNode.prototype, ['gain'], true);

export class StereoPannerNode extends AudioNode {
  constructor(...args) {
    super(internal);
    nodeConstructor(this, args, native.createStereoPanner, (self, state) => {
      state.pan = new AudioParam(internal, 'pan', state.id);
    });
    if (args[0] !== internal) applyOptions(this, args[1], ['pan']);
  }
}
defineParams(StereoPannerNode.prototype, ['pan'], true);

const PANNER_PARAMS = ['positionX', 'positionY', 'positionZ', 'orientationX', 'orientationY', 'orientationZ'];
const NUMERIC_ATTRIBUTES = [
  ['refDistance', 1, 1, (v) => { if (v < 0) throw new RangeErrorCtor('PannerNode refDistance must be non-negative'); }],
  ['maxDistance', 2, 10000, (v) => { if (!(v > 0)) throw new RangeErrorCtor('PannerNode maxDistance must be positive'); }],
  ['rolloffFactor', 3, 1, (v) => { if (v < 0) throw new RangeErrorCtor('PannerNode rolloffFactor must be non-negative'); }],
  ['coneInnerAngle', 4, 360, () => {}],
  ['coneOuterAngle', 5, 360, () => {}],
  ['coneOuterGain', 6, 0, (v) => { if (v < 0 || v > 1) throw invalidState('PannerNode coneOuterGain must be within [0, 1]'); }],
];
const DISTANCE_MODELS = ['linear', 'inverse', 'exponential'];
export class PannerNode extends AudioNode {
  constructor(...args) {
    super(internal);
    nodeConstructor(this, args, native.createPanner, (self, state) => {
      for (const name of PANNER_PARAMS) state[name] = new AudioParam(internal, name, state.id);
      for (const [name, , initial] of NUMERIC_ATTRIBUTES) state[name] = initial;
      state.panningModel = 'equalpower';
      state.distanceModel = 'inverse';
    });
    if (args[0] !== internal) {
      applyOptions(this, args[1], [...PANNER_PARAMS, 'panningModel', 'distanceModel',
        ...NUMERIC_ATTRIBUTES.map((a) => a[0])]);
    }
  }
  get panningModel() { return requireNode(this).panningModel; }
  set panningModel(value) {
    const text = String(value);
    if (text !== 'equalpower' && text !== 'HRTF') throw new TypeErrorCtor('Invalid PanningModelType');
    requireNode(this).panningModel = text;
  }
  get distanceModel() { return requireNode(this).distanceModel; }
  set distanceModel(value) {
    const text = String(value);
    const index = DISTANCE_MODELS.indexOf(text);
    if (index < 0) throw new TypeErrorCtor('Invalid DistanceModelType');
    const state = requireLive(this);
    call(native.pannerSetAttribute, state.id, 0, index);
    state.distanceModel = text;
  }
  setPosition(x, y, z) {
    const state = requireLive(this);
    state.positionX.value = x; state.positionY.value = y; state.positionZ.value = z;
  }
  setOrientation(x, y, z) {
    const state = requireLive(this);
    state.orientationX.value = x; state.orientationY.value = y; state.orientationZ.value = z;
  }
}
defineParams(PannerNode.prototype, PANNER_PARAMS, true);
for (const [name, number, , check] of NUMERIC_ATTRIBUTES) {
  defineProperty(PannerNode.prototype, name, {
    configurable: true, enumerable: true,
    get() { return requireNode(this)[name]; },
    set(value) {
      const v = +value;
      if (!numberIsFinite(v)) throw new TypeErrorCtor('PannerNode ' + name + ' must be finite');
      check(v);
      const state = requireLive(this);
      call(native.pannerSetAttribute, state.id, number, v);
      state[name] = v;
    },
  });
}
