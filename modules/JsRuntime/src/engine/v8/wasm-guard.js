(function installWebAssemblyGuard() {
  'use strict';

  // Every reference the guard uses is taken before anything changes, so a script that replaces
  // globals or prototype members afterwards cannot steer it.
  const WA = globalThis.WebAssembly;
  const NativeModule = WA.Module;
  const NativeMemory = WA.Memory;
  const nativeCompile = WA.compile;
  const nativeInstantiate = WA.instantiate;
  const nativeValidate = WA.validate;
  const moduleExports = NativeModule.exports;
  const CompileError = WA.CompileError;
  const TypeErrorCtor = TypeError;
  const ReflectApply = Reflect.apply;
  const ReflectConstruct = Reflect.construct;
  const defineProperty = Object.defineProperty;
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const getOwnPropertyNames = Object.getOwnPropertyNames;
  const Uint8ArrayCtor = Uint8Array;
  const promiseReject = ReflectApply(Function.prototype.bind, Promise.reject, [Promise]);

  const getterOf = (object, name) => {
    const descriptor = getOwnPropertyDescriptor(object, name);
    return descriptor === undefined ? undefined : descriptor.get;
  };
  const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
  const bufferByteLength = getterOf(ArrayBuffer.prototype, 'byteLength');
  // Engines without the getter report a detached buffer through its zero byteLength alone.
  const bufferDetached = getterOf(ArrayBuffer.prototype, 'detached');
  const typedArrayBuffer = getterOf(TypedArrayPrototype, 'buffer');
  const typedArrayByteOffset = getterOf(TypedArrayPrototype, 'byteOffset');
  const typedArrayByteLength = getterOf(TypedArrayPrototype, 'byteLength');
  const typedArraySet = TypedArrayPrototype.set;
  const dataViewBuffer = getterOf(DataView.prototype, 'buffer');
  const dataViewByteOffset = getterOf(DataView.prototype, 'byteOffset');
  const dataViewByteLength = getterOf(DataView.prototype, 'byteLength');

  const MALFORMED = 'Shared or malformed WebAssembly memory declaration';

  // A private copy of exactly the bytes the source selects. Checking, compiling and instantiating
  // all read this copy, so the caller cannot change the bytes in between.
  function snapshot(source) {
    let buffer;
    let offset = 0;
    let length;
    let offsetGetter;
    let lengthGetter;
    let whole = false;
    try {
      ReflectApply(bufferByteLength, source, []);
      buffer = source;
      whole = true;
    } catch (notABuffer) {
      try {
        buffer = ReflectApply(typedArrayBuffer, source, []);
        offsetGetter = typedArrayByteOffset;
        lengthGetter = typedArrayByteLength;
      } catch (notATypedArray) {
        buffer = ReflectApply(dataViewBuffer, source, []);
        offsetGetter = dataViewByteOffset;
        lengthGetter = dataViewByteLength;
      }
    }
    // Throws for a SharedArrayBuffer.
    const bufferLength = ReflectApply(bufferByteLength, buffer, []);
    const detached = bufferDetached === undefined ? bufferLength === 0 : ReflectApply(bufferDetached, buffer, []);
    if (detached) {
      return new Uint8ArrayCtor(0);
    }
    if (whole) {
      length = bufferLength;
    } else {
      offset = ReflectApply(offsetGetter, source, []);
      length = ReflectApply(lengthGetter, source, []);
    }
    const copy = new Uint8ArrayCtor(length);
    ReflectApply(typedArraySet, copy, [new Uint8ArrayCtor(buffer, offset, length)]);
    return copy;
  }

  // True when the module bytes declare no shared memory and their import and memory sections are
  // well formed. Other sections are left to the engine.
  function declaresOnlyUnsharedMemory(bytes) {
    const size = ReflectApply(typedArrayByteLength, bytes, []);
    let pos = 0;
    let end = size;

    const byte = () => {
      if (pos >= end) {
        throw MALFORMED;
      }
      return bytes[pos++];
    };

    // An unsigned LEB128 of at most `width` bits; the value is exact up to 32 bits.
    const leb = (width) => {
      const maxBytes = ((width + 6) / 7) | 0;
      let value = 0;
      let scale = 1;
      for (let i = 0; i < maxBytes; ++i) {
        const b = byte();
        const payload = b & 0x7f;
        const bitsLeft = width - 7 * i;
        if (bitsLeft < 7 && (payload >>> bitsLeft) !== 0) {
          throw MALFORMED;
        }
        value += payload * scale;
        scale *= 128;
        if ((b & 0x80) === 0) {
          return value;
        }
      }
      throw MALFORMED;
    };

    const skip = (count) => {
      if (count > end - pos) {
        throw MALFORMED;
      }
      pos += count;
    };

    const limits = (isMemory) => {
      const flags = leb(32);
      if (isMemory && (flags & 2) !== 0) {
        throw MALFORMED;
      }
      const width = (flags & 4) !== 0 ? 64 : 32;
      leb(width);
      if ((flags & 1) !== 0) {
        leb(width);
      }
      if (isMemory && (flags & 8) !== 0) {
        leb(32);
      }
    };

    const referenceType = () => {
      const type = byte();
      if (type === 0x63 || type === 0x64) {
        // A heap type: a signed LEB128 of at most 5 bytes; only its end matters here.
        for (let i = 0; ; ++i) {
          if (i === 5) {
            throw MALFORMED;
          }
          if ((byte() & 0x80) === 0) {
            break;
          }
        }
      }
    };

    const entryCount = () => {
      const count = leb(32);
      if (count > end - pos) {
        throw MALFORMED;
      }
      return count;
    };

    const importSection = () => {
      const count = entryCount();
      for (let i = 0; i < count; ++i) {
        skip(leb(32));
        skip(leb(32));
        const kind = byte();
        if (kind === 0) {
          leb(32);
        } else if (kind === 1) {
          referenceType();
          limits(false);
        } else if (kind === 2) {
          limits(true);
        } else if (kind === 3) {
          referenceType();
          byte();
        } else if (kind === 4) {
          byte();
          leb(32);
        } else {
          throw MALFORMED;
        }
      }
    };

    const memorySection = () => {
      const count = entryCount();
      for (let i = 0; i < count; ++i) {
        limits(true);
      }
    };

    try {
      const header = [0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00];
      if (size < 8) {
        return false;
      }
      for (let i = 0; i < 8; ++i) {
        if (bytes[i] !== header[i]) {
          return false;
        }
      }
      pos = 8;
      while (pos < size) {
        end = size;
        const id = byte();
        const sectionSize = leb(32);
        if (sectionSize > size - pos) {
          return false;
        }
        const sectionEnd = pos + sectionSize;
        if (id === 2 || id === 5) {
          end = sectionEnd;
          if (id === 2) {
            importSection();
          } else {
            memorySection();
          }
          if (pos !== sectionEnd) {
            return false;
          }
        }
        pos = sectionEnd;
      }
      return true;
    } catch (violation) {
      if (violation === MALFORMED) {
        return false;
      }
      throw violation;
    }
  }

  function checkedCopy(source) {
    const copy = snapshot(source);
    if (!declaresOnlyUnsharedMemory(copy)) {
      throw new CompileError(MALFORMED);
    }
    return copy;
  }

  // Gives `replacement` the native constructor's statics, length and prototype, points the shared
  // prototype back at it and installs it on WebAssembly with the property's own attributes, so
  // instanceof and prototype checks behave as before.
  function replaceConstructor(name, native, replacement) {
    const names = getOwnPropertyNames(native);
    for (let i = 0; i < names.length; ++i) {
      const key = names[i];
      if (key !== 'name' && key !== 'length' && key !== 'prototype') {
        defineProperty(replacement, key, getOwnPropertyDescriptor(native, key));
      }
    }
    defineProperty(replacement, 'length', getOwnPropertyDescriptor(native, 'length'));
    defineProperty(replacement, 'prototype', getOwnPropertyDescriptor(native, 'prototype'));
    const prototype = native.prototype;
    const constructorDescriptor = getOwnPropertyDescriptor(prototype, 'constructor');
    constructorDescriptor.value = replacement;
    defineProperty(prototype, 'constructor', constructorDescriptor);
    replaceMember(name, replacement);
  }

  function replaceMember(name, replacement) {
    const descriptor = getOwnPropertyDescriptor(WA, name);
    descriptor.value = replacement;
    defineProperty(WA, name, descriptor);
  }

  function replaceFunction(name, native, replacement) {
    defineProperty(replacement, 'length', getOwnPropertyDescriptor(native, 'length'));
    replaceMember(name, replacement);
  }

  const Module = function Module(source, options) {
    if (new.target === undefined) {
      throw new TypeErrorCtor('WebAssembly.Module requires new');
    }
    return ReflectConstruct(NativeModule, [checkedCopy(source), options], new.target);
  };

  const Memory = function Memory(descriptor) {
    if (new.target === undefined) {
      throw new TypeErrorCtor('WebAssembly.Memory requires new');
    }
    if ((typeof descriptor !== 'object' || descriptor === null) && typeof descriptor !== 'function') {
      throw new TypeErrorCtor('WebAssembly.Memory requires a descriptor');
    }
    // Each member is read once, in this order; the engine sees only the fresh copy.
    const address = descriptor.address;
    const initial = descriptor.initial;
    const minimum = descriptor.minimum;
    const maximum = descriptor.maximum;
    const shared = descriptor.shared;
    if (shared) {
      throw new TypeErrorCtor('Shared WebAssembly memory is disabled');
    }
    const fresh = { __proto__: null, address, initial, minimum, maximum, shared: false };
    return ReflectConstruct(NativeMemory, [fresh], new.target);
  };

  const compile = function compile(source, options) {
    try {
      return ReflectApply(nativeCompile, WA, [checkedCopy(source), options]);
    } catch (error) {
      return promiseReject(error);
    }
  };

  const instantiate = function instantiate(source, imports, options) {
    try {
      let compiled = false;
      try {
        ReflectApply(moduleExports, NativeModule, [source]);
        compiled = true;
      } catch (notAModule) {
        compiled = false;
      }
      if (compiled) {
        return ReflectApply(nativeInstantiate, WA, [source, imports]);
      }
      return ReflectApply(nativeInstantiate, WA, [checkedCopy(source), imports, options]);
    } catch (error) {
      return promiseReject(error);
    }
  };

  const validate = function validate(source, options) {
    const copy = snapshot(source);
    if (!declaresOnlyUnsharedMemory(copy)) {
      return false;
    }
    return ReflectApply(nativeValidate, WA, [copy, options]);
  };

  replaceConstructor('Module', NativeModule, Module);
  replaceConstructor('Memory', NativeMemory, Memory);
  replaceFunction('compile', nativeCompile, compile);
  replaceFunction('instantiate', nativeInstantiate, instantiate);
  replaceFunction('validate', nativeValidate, validate);
  delete WA.compileStreaming;
  delete WA.instantiateStreaming;
})();
