// One native codec per compression stream, behind a transform stream.
// Owns the instance-to-stream map and the registry that frees a collected stream's codec.
import { nativeCreate, nativeFinish, nativePush, nativeRelease } from './natives.js';
import {
  ObjectCreate, ReflectApply, StringConstructor, TransformStreamConstructor, TypeErrorConstructor,
  Uint8ArrayConstructor, enqueue, weakMapGet, weakMapSet,
} from './intrinsics.js';
import { toBytes } from './buffer-source.js';

const streams = new WeakMap();
const registry = typeof FinalizationRegistry === 'function'
  ? new FinalizationRegistry((id) => { nativeRelease(id); }) : undefined;
const registryRegister = registry !== undefined ? FinalizationRegistry.prototype.register : undefined;
const registryUnregister = registry !== undefined ? FinalizationRegistry.prototype.unregister : undefined;

export function install(instance, kind, className, format) {
  const name = StringConstructor(format);
  if (name !== 'gzip' && name !== 'deflate' && name !== 'deflate-raw') {
    throw new TypeErrorConstructor(className + '(' + name + '): unsupported compression format');
  }
  const codec = { id: 0, active: false };
  const release = () => {
    if (!codec.active) return;
    codec.active = false;
    if (registry !== undefined) ReflectApply(registryUnregister, registry, [instance]);
    nativeRelease(codec.id);
  };
  const deliver = (controller, result) => {
    const chunks = result.chunks;
    for (let i = 0; i < chunks.length; i++) {
      ReflectApply(enqueue, controller, [new Uint8ArrayConstructor(chunks[i])]);
    }
    if (result.error !== null) throw new TypeErrorConstructor(result.error);
  };
  const transformer = ObjectCreate(null);
  transformer.transform = (chunk, controller) => {
    try {
      const bytes = toBytes(chunk);
      if (bytes.length === 0) return;
      deliver(controller, nativePush(codec.id, bytes));
    } catch (error) {
      release();
      throw error;
    }
  };
  transformer.flush = (controller) => {
    try {
      deliver(controller, nativeFinish(codec.id));
    } finally {
      release();
    }
  };
  transformer.cancel = () => { release(); };
  const stream = new TransformStreamConstructor(transformer, ObjectCreate(null), ObjectCreate(null));
  try {
    codec.id = nativeCreate(kind, name);
    codec.active = true;
    if (registry !== undefined) ReflectApply(registryRegister, registry, [instance, codec.id, instance]);
    ReflectApply(weakMapSet, streams, [instance, stream]);
  } catch (error) {
    release();
    throw error;
  }
}
export function streamOf(instance) {
  const stream = typeof instance === 'object' && instance !== null ? ReflectApply(weakMapGet, streams, [instance]) : undefined;
  if (stream === undefined) throw new TypeErrorConstructor('Illegal invocation on compression stream');
  return stream;
}
