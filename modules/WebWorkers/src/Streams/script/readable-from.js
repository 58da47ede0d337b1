// ReadableStream.from: a readable stream over a guest's iterable.
import { ReflectApply, SymbolAsyncIterator, SymbolIterator, TypeErrorConstructor } from './intrinsics.js';
import { isObject, rejected, resolved, then } from './promises.js';
import { createReadableStream, readableClose, readableEnqueue, readableStates } from './readable.js';

export function readableFrom(iterable) {
  if (typeof iterable === 'string') throw new TypeErrorConstructor('Strings are not supported');
  let method = iterable === undefined || iterable === null ? undefined : iterable[SymbolAsyncIterator];
  let sync = false;
  if (method === undefined || method === null) {
    method = iterable === undefined || iterable === null ? undefined : iterable[SymbolIterator];
    sync = true;
  }
  if (typeof method !== 'function') throw new TypeErrorConstructor('Invalid iterable');
  const iterator = ReflectApply(method, iterable, []);
  if (!isObject(iterator)) throw new TypeErrorConstructor('Invalid iterator');
  const next = iterator.next;
  if (next === undefined) throw new TypeErrorConstructor('Invalid iterator next');
  if (typeof next !== 'function') throw new TypeErrorConstructor('next is not callable');
  let rs;
  const pull = () => {
    let result;
    try {
      result = ReflectApply(next, iterator, []);
    } catch (error) {
      return rejected(error);
    }
    return then(resolved(result), (value) => {
      if (!isObject(value)) throw new TypeErrorConstructor('Invalid iterator result');
      if (value.done) {
        readableClose(rs);
        return undefined;
      }
      const chunk = value.value;
      if (sync) return then(resolved(chunk), (awaited) => { readableEnqueue(rs, awaited); });
      readableEnqueue(rs, chunk);
      return undefined;
    });
  };
  const cancel = (reason) => {
    let returnMethod;
    try {
      returnMethod = iterator.return;
    } catch (error) {
      return rejected(error);
    }
    if (returnMethod === undefined || returnMethod === null) return resolved(undefined);
    if (typeof returnMethod !== 'function') return rejected(new TypeErrorConstructor('Invalid iterator return'));
    let result;
    try {
      result = ReflectApply(returnMethod, iterator, [reason]);
    } catch (error) {
      return rejected(error);
    }
    return then(resolved(result), (value) => {
      if (!isObject(value)) throw new TypeErrorConstructor('Invalid iterator return');
      return undefined;
    });
  };
  const stream = createReadableStream(undefined, pull, cancel, 0, undefined);
  rs = readableStates.get(stream);
  return stream;
}
