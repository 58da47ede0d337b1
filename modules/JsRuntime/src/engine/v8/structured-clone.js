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
    const codes = new Map([
      ['IndexSizeError', 1], ['HierarchyRequestError', 3], ['WrongDocumentError', 4], ['InvalidCharacterError', 5],
      ['NoModificationAllowedError', 7], ['NotFoundError', 8], ['NotSupportedError', 9], ['InUseAttributeError', 10],
      ['InvalidStateError', 11], ['SyntaxError', 12], ['InvalidModificationError', 13], ['NamespaceError', 14],
      ['InvalidAccessError', 15], ['TypeMismatchError', 17], ['SecurityError', 18], ['NetworkError', 19],
      ['AbortError', 20], ['URLMismatchError', 21], ['QuotaExceededError', 22], ['TimeoutError', 23],
      ['InvalidNodeTypeError', 24], ['DataCloneError', 25],
    ]);
    const states = new WeakMap();
    const stateOf = (object) => {
      const state = states.get(object);
      if (state === undefined) throw new TypeErrorClass('Illegal invocation');
      return state;
    };
    // An instance holds nothing of its own: its name, message and code are the prototype's
    // getters, and the prototype chains to Error's without the constructor calling it.
    class DOMException {
      constructor(message = '', name = 'Error') {
        states.set(this, { message: String(message), name: String(name) });
      }

      get name() { return stateOf(this).name; }

      get message() { return stateOf(this).message; }

      get code() { return codes.get(stateOf(this).name) ?? 0; }
    }
    Object.setPrototypeOf(DOMException.prototype, Error.prototype);
    for (const key of ['name', 'message', 'code']) {
      const descriptor = Object.getOwnPropertyDescriptor(DOMException.prototype, key);
      descriptor.enumerable = true;
      defineProperty(DOMException.prototype, key, descriptor);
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
