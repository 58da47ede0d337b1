// The DOM's interfaces a worker realm has too, made by the page's own definitions: ImageData and
// DOMRectReadOnly.
// Evaluated once per worker realm after the events and streams modules; the host leaves the
// realm's clone registrar as `__tovarinSerialisable` for it.
'use strict';
import { SymbolToStringTag, TypeErrorCtor, defineProperty } from '../frame/intrinsics.js';
import { defineImageData } from '../canvas/ImageData.js';
import { defineDomRectReadOnly } from '../window/DomRectReadOnly.js';

const registrar = globalThis.__tovarinSerialisable;
delete globalThis.__tovarinSerialisable;
const DOMExceptionCtor = globalThis.DOMException;
const host = {
  domException: (name, message) => new DOMExceptionCtor(message, name),
  illegalInvocation: (interfaceName) => new TypeErrorCtor('Illegal invocation on ' + interfaceName),
  registerSerialisable: typeof registrar === 'function' ? registrar : () => {},
  // As the page installs its interfaces: named, tagged and a writable, non-enumerable global.
  installInterface(name, interfaceClass) {
    defineProperty(interfaceClass, 'name', { value: name, writable: false, enumerable: false, configurable: true });
    defineProperty(interfaceClass.prototype, SymbolToStringTag,
      { value: name, writable: false, enumerable: false, configurable: true });
    defineProperty(globalThis, name, { value: interfaceClass, writable: true, enumerable: false, configurable: true });
  },
  defineGetter(prototype, name, get) {
    defineProperty(prototype, name, { get, set: undefined, enumerable: true, configurable: true });
  },
};
defineImageData(host);
defineDomRectReadOnly(host);
