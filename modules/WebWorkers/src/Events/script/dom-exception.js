// DOMException: the realm's own, made by the runtime before any module script runs; its
// instances are platform objects that structured clone carries as DOMExceptions.
import { ErrorConstructor, TypeErrorConstructor } from './intrinsics.js';

export const DOMException = globalThis.DOMException;
if (typeof DOMException !== 'function') throw new TypeErrorConstructor('The realm has no DOMException');
const captureStackTrace = ErrorConstructor.captureStackTrace;
// One the platform throws, with the stack of where it was made.
export const newDOMException = (message, name) => {
  const error = new DOMException(message, name);
  captureStackTrace(error, newDOMException);
  return error;
};
