// CompressionStream and DecompressionStream on the realm's TransformStream, over one native zlib
// codec per stream. Evaluated once per realm before guest scripts; built-ins are captured here.
(function () {
  'use strict';

  const global = globalThis;
  const bootstrap = global.__webCompressionBootstrap;
  delete global.__webCompressionBootstrap;
  const nativeCreate = bootstrap.create;
  const nativePush = bootstrap.push;
  const nativeFinish = bootstrap.finish;
  const nativeRelease = bootstrap.release;

  const TransformStreamConstructor = global.TransformStream;
  const Uint8ArrayConstructor = Uint8Array;
  const TypeErrorConstructor = TypeError;
  const StringConstructor = String;
  const ArrayBufferIsView = ArrayBuffer.isView;
  const ReflectApply = Reflect.apply;
  const ObjectCreate = Object.create;
  const ObjectDefineProperty = Object.defineProperty;
  const ObjectGetOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const ObjectGetPrototypeOf = Object.getPrototypeOf;
  const arrayBufferByteLength = ObjectGetOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const dataViewBuffer = ObjectGetOwnPropertyDescriptor(DataView.prototype, 'buffer').get;
  const dataViewByteOffset = ObjectGetOwnPropertyDescriptor(DataView.prototype, 'byteOffset').get;
  const dataViewByteLength = ObjectGetOwnPropertyDescriptor(DataView.prototype, 'byteLength').get;
  const TypedArrayPrototype = ObjectGetPrototypeOf(Uint8Array.prototype);
  const typedArrayBuffer = ObjectGetOwnPropertyDescriptor(TypedArrayPrototype, 'buffer').get;
  const typedArrayByteOffset = ObjectGetOwnPropertyDescriptor(TypedArrayPrototype, 'byteOffset').get;
  const typedArrayByteLength = ObjectGetOwnPropertyDescriptor(TypedArrayPrototype, 'byteLength').get;
  const sharedArrayBufferByteLength = typeof SharedArrayBuffer === 'function'
    ? ObjectGetOwnPropertyDescriptor(SharedArrayBuffer.prototype, 'byteLength').get : undefined;
  const enqueue = global.TransformStreamDefaultController.prototype.enqueue;
  const readableGetter = ObjectGetOwnPropertyDescriptor(TransformStreamConstructor.prototype, 'readable').get;
  const writableGetter = ObjectGetOwnPropertyDescriptor(TransformStreamConstructor.prototype, 'writable').get;
  const weakMapGet = WeakMap.prototype.get;
  const weakMapSet = WeakMap.prototype.set;
  const streams = new WeakMap();
  const registry = typeof FinalizationRegistry === 'function'
    ? new FinalizationRegistry((id) => { nativeRelease(id); }) : undefined;
  const registryRegister = registry !== undefined ? FinalizationRegistry.prototype.register : undefined;
  const registryUnregister = registry !== undefined ? FinalizationRegistry.prototype.unregister : undefined;

  function isSharedBuffer(buffer) {
    if (sharedArrayBufferByteLength === undefined) return false;
    try {
      ReflectApply(sharedArrayBufferByteLength, buffer, []);
      return true;
    } catch (notShared) {
      return false;
    }
  }
  function toBytes(chunk) {
    let buffer;
    let offset = 0;
    let length;
    if (ArrayBufferIsView(chunk)) {
      let isDataView = true;
      try {
        buffer = ReflectApply(dataViewBuffer, chunk, []);
      } catch (notDataView) {
        isDataView = false;
      }
      if (isDataView) {
        offset = ReflectApply(dataViewByteOffset, chunk, []);
        length = ReflectApply(dataViewByteLength, chunk, []);
      } else {
        buffer = ReflectApply(typedArrayBuffer, chunk, []);
        offset = ReflectApply(typedArrayByteOffset, chunk, []);
        length = ReflectApply(typedArrayByteLength, chunk, []);
      }
      if (isSharedBuffer(buffer)) throw new TypeErrorConstructor('SharedArrayBuffer is not supported');
    } else {
      if (isSharedBuffer(chunk)) throw new TypeErrorConstructor('SharedArrayBuffer is not supported');
      try {
        length = ReflectApply(arrayBufferByteLength, chunk, []);
      } catch (notBuffer) {
        throw new TypeErrorConstructor('Compression chunk must be a BufferSource');
      }
      buffer = chunk;
    }
    return new Uint8ArrayConstructor(buffer, offset, length);
  }

  function install(instance, kind, className, format) {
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
  function streamOf(instance) {
    const stream = typeof instance === 'object' && instance !== null ? ReflectApply(weakMapGet, streams, [instance]) : undefined;
    if (stream === undefined) throw new TypeErrorConstructor('Illegal invocation on compression stream');
    return stream;
  }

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
})();
