// DOMExceptions, and native errors branded as the DOMExceptions they name.
import { ErrorCtor, RangeErrorCtor, TypeErrorCtor } from './bootstrap.js';

// The realm's own, which the runtime makes before any module script runs.
const DOMExceptionCtor = globalThis.DOMException;
if (typeof DOMExceptionCtor !== 'function') throw new TypeErrorCtor('The realm has no DOMException');
const captureStackTrace = ErrorCtor.captureStackTrace;
// Thrown by the platform: the stack of where it was made, as a browser's own DOMExceptions carry.
export const domError = (message, name) => {
  const error = new DOMExceptionCtor(message, name);
  captureStackTrace(error, domError);
  return error;
};
export const invalidState = (message) => domError(message, 'InvalidStateError');
export const notSupported = (message) => domError(message, 'NotSupportedError');
export const closedError = () => invalidState('The AudioContext is closed');
export const foreign = () => domError('The audio node belongs to another AudioContext', 'InvalidAccessError');

// Names that cross from native code as "Name: message" become DOMExceptions of that name.
const DOM_ERROR_NAMES = ['NotSupportedError', 'InvalidStateError', 'EncodingError', 'QuotaExceededError',
  'AbortError', 'OperationError'];
export function brand(error) {
  if (!(error instanceof ErrorCtor)) return error;
  if (error instanceof TypeErrorCtor || error instanceof RangeErrorCtor) return error;
  const name = error.name;
  if (DOM_ERROR_NAMES.indexOf(name) >= 0) {
    return error instanceof DOMExceptionCtor ? error : domError(error.message, name);
  }
  const message = String(error.message);
  const colon = message.indexOf(': ');
  if (colon > 0 && DOM_ERROR_NAMES.indexOf(message.slice(0, colon)) >= 0) {
    return domError(message.slice(colon + 2), message.slice(0, colon));
  }
  return error;
}
export function call(fn, ...args) {
  try {
    return fn(...args);
  } catch (error) {
    throw brand(error);
  }
}
