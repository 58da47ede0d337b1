// ByteLengthQueuingStrategy and CountQueuingStrategy. Owns their states.
import {
  ArrayBufferIsView, NumberConstructor, ReflectApply, TypeErrorConstructor, arrayBufferByteLength,
  dataViewByteLength, newWeakMap, typedArrayByteLength,
} from './intrinsics.js';
import { isObject } from './promises.js';
import { illegal } from './guest-objects.js';

// Queuing strategies.
const strategyStates = newWeakMap();
function readStrategyInit(init) {
  if (!isObject(init) || init.highWaterMark === undefined) throw new TypeErrorConstructor('Missing highWaterMark');
  return NumberConstructor(init.highWaterMark);
}
// Methods, not named function expressions: they are named "size" and, as the standard's, not
// constructors, and nothing in the bundle's merged scope can rename them.
const byteLengthSize = { size(chunk) {
  if (ArrayBufferIsView(chunk)) {
    try {
      return ReflectApply(typedArrayByteLength, chunk, []);
    } catch (notTyped) {
      return ReflectApply(dataViewByteLength, chunk, []);
    }
  }
  try {
    return ReflectApply(arrayBufferByteLength, chunk, []);
  } catch (notBuffer) {
    return chunk.byteLength;
  }
} }.size;
const countSize = { size() { return 1; } }.size;
export class ByteLengthQueuingStrategy {
  constructor(init) {
    strategyStates.set(this, { highWaterMark: readStrategyInit(init), kind: 'ByteLengthQueuingStrategy' });
  }
  get highWaterMark() {
    const state = strategyStates.get(this);
    if (state === undefined || state.kind !== 'ByteLengthQueuingStrategy') throw illegal('ByteLengthQueuingStrategy');
    return state.highWaterMark;
  }
  get size() {
    const state = strategyStates.get(this);
    if (state === undefined || state.kind !== 'ByteLengthQueuingStrategy') throw illegal('ByteLengthQueuingStrategy');
    return byteLengthSize;
  }
}
export class CountQueuingStrategy {
  constructor(init) {
    strategyStates.set(this, { highWaterMark: readStrategyInit(init), kind: 'CountQueuingStrategy' });
  }
  get highWaterMark() {
    const state = strategyStates.get(this);
    if (state === undefined || state.kind !== 'CountQueuingStrategy') throw illegal('CountQueuingStrategy');
    return state.highWaterMark;
  }
  get size() {
    const state = strategyStates.get(this);
    if (state === undefined || state.kind !== 'CountQueuingStrategy') throw illegal('CountQueuingStrategy');
    return countSize;
  }
}
