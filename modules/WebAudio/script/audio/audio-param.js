// AudioParam and its automation.
import {
  Float32ArrayCtor, RangeErrorCtor, TypeErrorCtor, mathFround, native, numberIsFinite,
} from './bootstrap.js';
import { call, invalidState, notSupported } from './errors.js';
import { illegalConstructor, internal, paramState } from './registry.js';
import { requireParam } from './receivers.js';

const parameterKinds = {
  gain: 0, pan: 1, frequency: 2, detune: 3, Q: 4, filterGain: 5, playbackRate: 6, threshold: 7, knee: 8, ratio: 9,
  attack: 10, release: 11, positionX: 12, positionY: 13, positionZ: 14, orientationX: 15, orientationY: 16,
  orientationZ: 17, forwardX: 18, forwardY: 19, forwardZ: 20, upX: 21, upY: 22, upZ: 23,
};
function automated(state, operation) {
  const kind = state.kind;
  const id = state.id;
  const number = parameterKinds[kind];
  if (kind === 'gain' || kind === 'pan') {
    const prefix = kind;
    switch (operation) {
      case 'value': return () => native[prefix + 'Value'](id);
      case 'set': return (v) => native[prefix + 'SetValue'](id, v);
      case 'cancel': return (t) => native[prefix + 'Cancel'](id, t);
      case 'at': return (v, t) => native[prefix + 'SetValueAtTime'](id, v, t);
      case 'linear': return (v, t) => native[prefix + 'LinearRamp'](id, v, t);
      default: break;
    }
  }
  switch (operation) {
    case 'value': return () => native.parameterValue(id, number);
    case 'set': return (v) => native.parameterSetValue(id, number, v);
    case 'cancel': return (t) => native.parameterCancel(id, number, t);
    case 'at': return (v, t) => native.parameterSetValueAtTime(id, number, v, t);
    default: return (v, t) => native.parameterLinearRamp(id, number, v, t);
  }
}
function automationTime(value, label) {
  const time = +value;
  if (!numberIsFinite(time)) throw new TypeErrorCtor(label + ' must be finite');
  if (time < 0) throw new RangeErrorCtor(label + ' must be non-negative');
  return time;
}
function checkCurveOverlap(state, time) {
  for (const curve of state.events) {
    if (time > curve.time && time < curve.time + curve.duration) {
      throw notSupported('Automation events cannot overlap a value curve');
    }
  }
}
// An AudioParam value is a float: NaN, the infinities and values beyond the float range are
// refused as a TypeError, as Web IDL converts them.
function paramValue(state, value) {
  const v = +value;
  if (!numberIsFinite(mathFround(v))) {
    throw new TypeErrorCtor(state.spatial ? 'A spatial AudioParam value must be a finite float' : 'An AudioParam value must be a finite float');
  }
  return v;
}
// A double argument or member that is not unrestricted.
export function finiteDouble(value, label) {
  const v = +value;
  if (!numberIsFinite(v)) throw new TypeErrorCtor(label + ' must be finite');
  return v;
}
export class AudioParam {
  constructor(token, kind, id) {
    if (token !== internal) throw illegalConstructor();
    paramState.set(this, { kind, id, events: [], spatial: parameterKinds[kind] >= 12 });
  }
  get value() {
    const state = requireParam(this);
    return call(automated(state, 'value'));
  }
  set value(value) {
    const state = requireParam(this);
    call(automated(state, 'set'), paramValue(state, value));
  }
  cancelScheduledValues(cancelTime) {
    const state = requireParam(this);
    const time = automationTime(cancelTime, 'An automation time');
    call(automated(state, 'cancel'), time);
    state.events = state.events.filter((curve) => curve.time < time);
    return this;
  }
  setValueAtTime(value, startTime) {
    const state = requireParam(this);
    const v = paramValue(state, value);
    const time = automationTime(startTime, 'An automation time');
    checkCurveOverlap(state, time);
    call(automated(state, 'at'), v, time);
    return this;
  }
  linearRampToValueAtTime(value, endTime) {
    const state = requireParam(this);
    const v = paramValue(state, value);
    const time = automationTime(endTime, 'An automation time');
    checkCurveOverlap(state, time);
    call(automated(state, 'linear'), v, time);
    return this;
  }
  exponentialRampToValueAtTime(value, endTime) {
    const state = requireParam(this);
    const v = paramValue(state, value);
    const time = automationTime(endTime, 'An automation time');
    if (v === 0) throw new RangeErrorCtor('An exponential ramp cannot reach zero');
    checkCurveOverlap(state, time);
    call(native.parameterExponentialRamp, state.id, parameterKinds[state.kind], v, time);
    return this;
  }
  setTargetAtTime(target, startTime, timeConstant) {
    const state = requireParam(this);
    const v = paramValue(state, target);
    const time = automationTime(startTime, 'An automation time');
    const constant = automationTime(timeConstant, 'timeConstant');
    checkCurveOverlap(state, time);
    call(native.parameterSetTarget, state.id, parameterKinds[state.kind], v, time, constant);
    return this;
  }
  setValueCurveAtTime(values, startTime, duration) {
    const state = requireParam(this);
    const curve = new Float32ArrayCtor(values.length);
    for (let i = 0; i < values.length; i++) {
      const v = mathFround(+values[i]);
      if (!numberIsFinite(v)) throw new TypeErrorCtor('Value curve values must be finite floats');
      curve[i] = v;
    }
    const start = +startTime;
    const length = +duration;
    if (!numberIsFinite(start) || !numberIsFinite(length)) throw new TypeErrorCtor('Value curve values and times must be finite');
    if (curve.length < 2) throw invalidState('A value curve needs at least two values');
    if (start < 0 || length <= 0) throw new RangeErrorCtor('A value curve needs a non-negative start time and a positive duration');
    checkCurveOverlap(state, start);
    const placed = call(native.parameterSetValueCurve, state.id, parameterKinds[state.kind], curve, start, length);
    state.events.push({ time: placed, duration: length, kind: 'curve' });
    return this;
  }
}
