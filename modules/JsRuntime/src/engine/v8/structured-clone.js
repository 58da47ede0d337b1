// structuredClone for a realm. Runs once, right after the engine runtime is made: it takes the
// native clone function out of the global object, gives the realm its DOMException (whose instances
// the runtime makes) when it has none, and installs structuredClone over the native function.
(() => {
  'use strict';
  const clone = globalThis.__tovarinClone;
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const iteratorSymbol = Symbol.iterator;
  const TypeErrorClass = TypeError;
  delete globalThis.__tovarinClone;

  const makePlatformObject = globalThis.__tovarinDomException;
  const fieldOf = globalThis.__tovarinDomExceptionField;
  delete globalThis.__tovarinDomException;
  delete globalThis.__tovarinDomExceptionField;

  // The realm's one DOMException, which the other modules take over as it is.
  if (typeof globalThis.DOMException !== 'function') {
    const codes = new Map([
      ['IndexSizeError', 1], ['HierarchyRequestError', 3], ['WrongDocumentError', 4], ['InvalidCharacterError', 5],
      ['NoModificationAllowedError', 7], ['NotFoundError', 8], ['NotSupportedError', 9], ['InUseAttributeError', 10],
      ['InvalidStateError', 11], ['SyntaxError', 12], ['InvalidModificationError', 13], ['NamespaceError', 14],
      ['InvalidAccessError', 15], ['TypeMismatchError', 17], ['SecurityError', 18], ['NetworkError', 19],
      ['AbortError', 20], ['URLMismatchError', 21], ['QuotaExceededError', 22], ['TimeoutError', 23],
      ['InvalidNodeTypeError', 24], ['DataCloneError', 25],
    ]);
    const constants = [
      'INDEX_SIZE_ERR', 'DOMSTRING_SIZE_ERR', 'HIERARCHY_REQUEST_ERR', 'WRONG_DOCUMENT_ERR', 'INVALID_CHARACTER_ERR',
      'NO_DATA_ALLOWED_ERR', 'NO_MODIFICATION_ALLOWED_ERR', 'NOT_FOUND_ERR', 'NOT_SUPPORTED_ERR', 'INUSE_ATTRIBUTE_ERR',
      'INVALID_STATE_ERR', 'SYNTAX_ERR', 'INVALID_MODIFICATION_ERR', 'NAMESPACE_ERR', 'INVALID_ACCESS_ERR',
      'VALIDATION_ERR', 'TYPE_MISMATCH_ERR', 'SECURITY_ERR', 'NETWORK_ERR', 'ABORT_ERR', 'URL_MISMATCH_ERR',
      'QUOTA_EXCEEDED_ERR', 'TIMEOUT_ERR', 'INVALID_NODE_TYPE_ERR', 'DATA_CLONE_ERR',
    ];
    const messageField = 0;
    const nameField = 1;
    // An instance holds nothing of its own: it is a platform object whose message and name the
    // runtime keeps, read by the prototype's getters and written by structured clone whatever the
    // instance's prototype and own properties are. The prototype chains to Error's without the
    // constructor calling it.
    class DOMException {
      constructor(message = '', name = 'Error') {
        const text = String(message);
        const kind = String(name);
        const prototype = new.target.prototype;
        return makePlatformObject(
          (typeof prototype === 'object' && prototype !== null) || typeof prototype === 'function'
            ? prototype : DOMException.prototype,
          text, kind);
      }

      get name() { return fieldOf(this, nameField); }

      get message() { return fieldOf(this, messageField); }

      get code() { return codes.get(fieldOf(this, nameField)) ?? 0; }
    }
    Object.setPrototypeOf(DOMException.prototype, Error.prototype);
    for (const key of ['name', 'message', 'code']) {
      const descriptor = Object.getOwnPropertyDescriptor(DOMException.prototype, key);
      descriptor.enumerable = true;
      defineProperty(DOMException.prototype, key, descriptor);
    }
    for (let i = 0; i < constants.length; i++) {
      const descriptor = { value: i + 1, enumerable: true, writable: false, configurable: false };
      defineProperty(DOMException, constants[i], descriptor);
      defineProperty(DOMException.prototype, constants[i], descriptor);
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
