// CompressionStream and DecompressionStream, installed on the global.
import { global } from './natives.js';
import { ObjectDefineProperty, ReflectApply, readableGetter, writableGetter } from './intrinsics.js';
import { install, streamOf } from './codec-stream.js';

class CompressionStream {
  constructor(format) { install(this, 'compress', 'CompressionStream', format); }
  get readable() { return ReflectApply(readableGetter, streamOf(this), []); }
  get writable() { return ReflectApply(writableGetter, streamOf(this), []); }
}
class DecompressionStream {
  constructor(format) { install(this, 'decompress', 'DecompressionStream', format); }
  get readable() { return ReflectApply(readableGetter, streamOf(this), []); }
  get writable() { return ReflectApply(writableGetter, streamOf(this), []); }
}
for (const constructor of [CompressionStream, DecompressionStream]) {
  ObjectDefineProperty(constructor.prototype, Symbol.toStringTag, { value: constructor.name, configurable: true });
  ObjectDefineProperty(global, constructor.name, { value: constructor, writable: true, configurable: true, enumerable: false });
}
