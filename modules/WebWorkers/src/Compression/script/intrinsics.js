// Built-ins and the realm's transform stream, captured before any guest script runs.
import { global } from './natives.js';

export const TransformStreamConstructor = global.TransformStream;
export const Uint8ArrayConstructor = Uint8Array;
export const TypeErrorConstructor = TypeError;
export const StringConstructor = String;
export const ArrayBufferIsView = ArrayBuffer.isView;
export const ReflectApply = Reflect.apply;
export const ObjectCreate = Object.create;
export const ObjectDefineProperty = Object.defineProperty;
const ObjectGetOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
const ObjectGetPrototypeOf = Object.getPrototypeOf;
export const arrayBufferByteLength = ObjectGetOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
export const dataViewBuffer = ObjectGetOwnPropertyDescriptor(DataView.prototype, 'buffer').get;
export const dataViewByteOffset = ObjectGetOwnPropertyDescriptor(DataView.prototype, 'byteOffset').get;
export const dataViewByteLength = ObjectGetOwnPropertyDescriptor(DataView.prototype, 'byteLength').get;
const TypedArrayPrototype = ObjectGetPrototypeOf(Uint8Array.prototype);
export const typedArrayBuffer = ObjectGetOwnPropertyDescriptor(TypedArrayPrototype, 'buffer').get;
export const typedArrayByteOffset = ObjectGetOwnPropertyDescriptor(TypedArrayPrototype, 'byteOffset').get;
export const typedArrayByteLength = ObjectGetOwnPropertyDescriptor(TypedArrayPrototype, 'byteLength').get;
export const sharedArrayBufferByteLength = typeof SharedArrayBuffer === 'function'
  ? ObjectGetOwnPropertyDescriptor(SharedArrayBuffer.prototype, 'byteLength').get : undefined;
export const enqueue = global.TransformStreamDefaultController.prototype.enqueue;
export const readableGetter = ObjectGetOwnPropertyDescriptor(TransformStreamConstructor.prototype, 'readable').get;
export const writableGetter = ObjectGetOwnPropertyDescriptor(TransformStreamConstructor.prototype, 'writable').get;
export const weakMapGet = WeakMap.prototype.get;
export const weakMapSet = WeakMap.prototype.set;
