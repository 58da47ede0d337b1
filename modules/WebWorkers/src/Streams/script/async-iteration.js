// Async iteration of a readable stream. Owns the iterators' states.
import {
  AsyncIteratorPrototype, ObjectCreate, ObjectDefineProperty, SymbolToStringTag, newWeakMap,
} from './intrinsics.js';
import { deferred, isObject, rejected, resolved, then } from './promises.js';
import { illegal } from './guest-objects.js';
import { readableCancel, readableRead, releaseReader } from './readable.js';

export const iteratorStates = newWeakMap();
function iteratorNextSteps(it) {
  if (it.finished) return resolved({ value: undefined, done: true });
  const reader = it.reader;
  const d = deferred();
  readableRead(reader.stream, {
    chunk: (value) => d.resolve({ value, done: false }),
    close: () => {
      it.finished = true;
      releaseReader(reader);
      d.resolve({ value: undefined, done: true });
    },
    error: (reason) => {
      it.finished = true;
      releaseReader(reader);
      d.reject(reason);
    },
  });
  return d.promise;
}
function iteratorReturnSteps(it, value) {
  if (it.finished) return resolved({ value, done: true });
  it.finished = true;
  const reader = it.reader;
  if (!it.preventCancel) {
    const result = readableCancel(reader.stream, value);
    releaseReader(reader);
    return then(result, () => ({ value, done: true }));
  }
  releaseReader(reader);
  return resolved({ value, done: true });
}
export const ReadableStreamAsyncIteratorPrototype = ObjectCreate(AsyncIteratorPrototype);
{
  const methods = {
    next() {
      const it = isObject(this) ? iteratorStates.get(this) : undefined;
      if (it === undefined) return rejected(illegal('ReadableStreamAsyncIterator'));
      const step = () => iteratorNextSteps(it);
      it.ongoing = it.ongoing === undefined ? step() : then(it.ongoing, step, step);
      const current = it.ongoing;
      then(current, () => { if (it.ongoing === current) it.ongoing = undefined; }, () => { if (it.ongoing === current) it.ongoing = undefined; });
      return current;
    },
    return(value = undefined) {
      const it = isObject(this) ? iteratorStates.get(this) : undefined;
      if (it === undefined) return rejected(illegal('ReadableStreamAsyncIterator'));
      const step = () => iteratorReturnSteps(it, value);
      it.ongoing = it.ongoing === undefined ? step() : then(it.ongoing, step, step);
      return it.ongoing;
    },
  };
  ObjectDefineProperty(ReadableStreamAsyncIteratorPrototype, 'next', { value: methods.next, writable: true, configurable: true });
  ObjectDefineProperty(ReadableStreamAsyncIteratorPrototype, 'return', { value: methods.return, writable: true, configurable: true });
  ObjectDefineProperty(ReadableStreamAsyncIteratorPrototype, SymbolToStringTag, { value: 'ReadableStream AsyncIterator', configurable: true });
}
