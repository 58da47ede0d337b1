// What a worker realm gives the DOM's interfaces in place of the page's bootstrap: its DOMException,
// the clone registrar the host module leaves as `__tovarinSerialisable`, and globals installed as
// the page installs its interfaces (named, tagged, writable and not enumerable).
import { SymbolToStringTag, TypeErrorCtor, defineProperty } from '../../frame/intrinsics.js';

const registrar = globalThis.__tovarinSerialisable;
delete globalThis.__tovarinSerialisable;
const DOMExceptionCtor = globalThis.DOMException;
function domException(name, message) {
  return new DOMExceptionCtor(message, name);
}
function illegalInvocation(interfaceName) {
  return new TypeErrorCtor('Illegal invocation on ' + interfaceName);
}
const registerSerialisable = typeof registrar === 'function' ? registrar : () => {};
function installInterface(name, interfaceClass) {
  defineProperty(interfaceClass, 'name', { value: name, writable: false, enumerable: false, configurable: true });
  defineProperty(interfaceClass.prototype, SymbolToStringTag,
    { value: name, writable: false, enumerable: false, configurable: true });
  defineProperty(globalThis, name, { value: interfaceClass, writable: true, enumerable: false, configurable: true });
}
function defineGetter(prototype, name, get) {
  defineProperty(prototype, name, { get, set: undefined, enumerable: true, configurable: true });
}
export { domException, illegalInvocation, registerSerialisable, installInterface, defineGetter };
