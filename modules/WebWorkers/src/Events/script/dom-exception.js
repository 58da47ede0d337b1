// DOMException.
import {
  ErrorConstructor, ObjectDefineProperty, ReflectSetPrototypeOf, StringConstructor, illegal, newMap, newWeakMap,
} from './intrinsics.js';

const domExceptionNames = [
  ['IndexSizeError', 1], ['HierarchyRequestError', 3], ['WrongDocumentError', 4], ['InvalidCharacterError', 5],
  ['NoModificationAllowedError', 7], ['NotFoundError', 8], ['NotSupportedError', 9], ['InUseAttributeError', 10],
  ['InvalidStateError', 11], ['SyntaxError', 12], ['InvalidModificationError', 13], ['NamespaceError', 14],
  ['InvalidAccessError', 15], ['TypeMismatchError', 17], ['SecurityError', 18], ['NetworkError', 19],
  ['AbortError', 20], ['URLMismatchError', 21], ['QuotaExceededError', 22], ['TimeoutError', 23],
  ['InvalidNodeTypeError', 24], ['DataCloneError', 25],
];
const domExceptionConstants = [
  'INDEX_SIZE_ERR', 'DOMSTRING_SIZE_ERR', 'HIERARCHY_REQUEST_ERR', 'WRONG_DOCUMENT_ERR', 'INVALID_CHARACTER_ERR',
  'NO_DATA_ALLOWED_ERR', 'NO_MODIFICATION_ALLOWED_ERR', 'NOT_FOUND_ERR', 'NOT_SUPPORTED_ERR', 'INUSE_ATTRIBUTE_ERR',
  'INVALID_STATE_ERR', 'SYNTAX_ERR', 'INVALID_MODIFICATION_ERR', 'NAMESPACE_ERR', 'INVALID_ACCESS_ERR',
  'VALIDATION_ERR', 'TYPE_MISMATCH_ERR', 'SECURITY_ERR', 'NETWORK_ERR', 'ABORT_ERR', 'URL_MISMATCH_ERR',
  'QUOTA_EXCEEDED_ERR', 'TIMEOUT_ERR', 'INVALID_NODE_TYPE_ERR', 'DATA_CLONE_ERR',
];
const domExceptionCodes = newMap();
for (let i = 0; i < domExceptionNames.length; i++) domExceptionCodes.set(domExceptionNames[i][0], domExceptionNames[i][1]);
const domExceptionState = newWeakMap();
// An instance holds nothing of its own: name, message and code are the prototype's getters over
// the state kept here, and the prototype chains to Error's without the constructor calling it, so
// a page's `new DOMException()` has no stack while one the platform throws gets one.
export class DOMException {
  constructor(message = '', name = 'Error') {
    domExceptionState.set(this, { message: StringConstructor(message), name: StringConstructor(name) });
  }
  get name() {
    const state = domExceptionState.get(this);
    if (state === undefined) throw illegal('DOMException');
    return state.name;
  }
  get message() {
    const state = domExceptionState.get(this);
    if (state === undefined) throw illegal('DOMException');
    return state.message;
  }
  get code() {
    const state = domExceptionState.get(this);
    if (state === undefined) throw illegal('DOMException');
    const code = domExceptionCodes.get(state.name);
    return code === undefined ? 0 : code;
  }
}
ReflectSetPrototypeOf(DOMException.prototype, ErrorConstructor.prototype);
for (let i = 0; i < domExceptionConstants.length; i++) {
  const descriptor = { value: i + 1, enumerable: true, writable: false, configurable: false };
  ObjectDefineProperty(DOMException, domExceptionConstants[i], descriptor);
  ObjectDefineProperty(DOMException.prototype, domExceptionConstants[i], descriptor);
}
const captureStackTrace = ErrorConstructor.captureStackTrace;
// One the platform throws, with the stack of where it was made.
export const newDOMException = (message, name) => {
  const error = new DOMException(message, name);
  captureStackTrace(error, newDOMException);
  return error;
};
