// structuredClone for a realm. Runs once, right after the engine runtime is made: it takes the
// native clone function out of the global object, gives the realm a minimal DOMException when it
// has none, and installs structuredClone over the native function.
(() => {
  'use strict';
  const clone = globalThis.__tovarinClone;
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const iteratorSymbol = Symbol.iterator;
  const TypeErrorClass = TypeError;
  delete globalThis.__tovarinClone;

  if (typeof globalThis.DOMException !== 'function') {
    class DOMException extends Error {
      constructor(message = '', name = 'Error') {
        super(String(message));
        this.name = String(name);
      }

      get code() {
        if (this.name === 'DataCloneError') return 25;
        if (this.name === 'QuotaExceededError') return 22;
        return 0;
      }
    }
    defineProperty(DOMException.prototype, Symbol.toStringTag, {
      value: 'DOMException',
      configurable: true,
    });
    defineProperty(globalThis, 'DOMException', {
      value: DOMException,
      writable: true,
      configurable: true,
      enumerable: false,
    });
  }

  const isObject = (value) =>
    (typeof value === 'object' && value !== null) || typeof value === 'function';

  function structuredClone(value, options = undefined) {
    if (arguments.length === 0) {
      throw new TypeErrorClass('structuredClone requires an argument');
    }
    if (options !== undefined && options !== null && !isObject(options)) {
      throw new TypeErrorClass('structuredClone options must be a dictionary');
    }
    const transfer = options === undefined || options === null ? undefined : options.transfer;
    const list = [];
    if (transfer !== undefined) {
      if (!isObject(transfer)) {
        throw new TypeErrorClass('transfer must be an object');
      }
      const iteratorMethod = transfer[iteratorSymbol];
      if (typeof iteratorMethod !== 'function') {
        throw new TypeErrorClass('transfer must be iterable');
      }
      const iterator = apply(iteratorMethod, transfer, []);
      for (const item of { [iteratorSymbol]: () => iterator }) {
        if (!isObject(item)) {
          throw new TypeErrorClass('transfer items must be objects');
        }
        defineProperty(list, list.length, {
          value: item,
          writable: true,
          enumerable: true,
          configurable: true,
        });
      }
    }
    return apply(clone, undefined, [value, list]);
  }

  defineProperty(globalThis, 'structuredClone', {
    value: structuredClone,
    writable: true,
    configurable: true,
    enumerable: true,
  });
})();
