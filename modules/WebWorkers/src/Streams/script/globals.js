// The interfaces installed on the global, and the internals other scripts reach through the bootstrap.
import { bootstrap, global } from './bootstrap.js';
import {
  ObjectDefineProperty, ObjectFreeze, ObjectGetOwnPropertyDescriptor, ReflectOwnKeys, SymbolAsyncIterator,
  SymbolToStringTag, TypeErrorConstructor,
} from './intrinsics.js';
import { append } from './promises.js';
import {
  ReadableStream, ReadableStreamDefaultController, ReadableStreamDefaultReader, errorReadable,
  requireReadable,
} from './readable.js';
import { tee } from './tee.js';
import { WritableStream, WritableStreamDefaultController, WritableStreamDefaultWriter } from './writable.js';
import { TransformStream, TransformStreamDefaultController } from './transform.js';
import { ByteLengthQueuingStrategy, CountQueuingStrategy } from './queuing-strategies.js';

// Globals.
ObjectDefineProperty(ReadableStream.prototype, SymbolAsyncIterator, {
  value: ReadableStream.prototype.values, writable: true, configurable: true, enumerable: false,
});
const zeroLength = [
  [ReadableStream.prototype, 'cancel'], [ReadableStreamDefaultReader.prototype, 'cancel'],
  [ReadableStreamDefaultController.prototype, 'enqueue'], [ReadableStreamDefaultController.prototype, 'error'],
  [WritableStream.prototype, 'abort'], [WritableStreamDefaultWriter.prototype, 'write'],
  [WritableStreamDefaultWriter.prototype, 'abort'], [WritableStreamDefaultController.prototype, 'error'],
  [TransformStreamDefaultController.prototype, 'enqueue'], [TransformStreamDefaultController.prototype, 'error'],
];
for (let i = 0; i < zeroLength.length; i++) {
  ObjectDefineProperty(zeroLength[i][0][zeroLength[i][1]], 'length', { value: 0, configurable: true });
}
const classes = [ReadableStream, ReadableStreamDefaultReader, ReadableStreamDefaultController, WritableStream,
  WritableStreamDefaultWriter, WritableStreamDefaultController, TransformStream, TransformStreamDefaultController,
  ByteLengthQueuingStrategy, CountQueuingStrategy];
for (let i = 0; i < classes.length; i++) {
  const constructor = classes[i];
  const prototype = constructor.prototype;
  const keys = ReflectOwnKeys(prototype);
  for (let k = 0; k < keys.length; k++) {
    const key = keys[k];
    if (key === 'constructor' || typeof key !== 'string') continue;
    const descriptor = ObjectGetOwnPropertyDescriptor(prototype, key);
    descriptor.enumerable = true;
    ObjectDefineProperty(prototype, key, descriptor);
  }
  ObjectDefineProperty(prototype, SymbolToStringTag, { value: constructor.name, configurable: true });
  ObjectDefineProperty(global, constructor.name, { value: constructor, writable: true, configurable: true, enumerable: false });
}

const internals = ObjectFreeze({
  isDisturbed(stream) { return requireReadable(stream).disturbed; },
  teeForBodyClone(stream) {
    const rs = requireReadable(stream);
    if (rs.reader !== undefined) throw new TypeErrorConstructor('Stream is locked');
    return tee(stream, rs, true);
  },
  errorReadable(stream, reason) { errorReadable(requireReadable(stream), reason); },
  isTerminal(stream) { return requireReadable(stream).status !== 'readable'; },
  onTerminal(stream, callback) {
    const rs = requireReadable(stream);
    if (rs.status !== 'readable') callback();
    else append(rs.observers, callback);
  },
});
bootstrap.internals = internals;
