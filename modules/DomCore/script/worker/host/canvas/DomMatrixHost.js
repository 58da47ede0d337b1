// A worker's parts of DOMMatrix (realm-host/canvas/DomMatrixHost.js in the worker's bundle): no
// transform text, no stringifier.
export { domException, illegalInvocation, installInterface, registerSerialisable } from '../realm.js';
export const functionMatrix4 = null;
export const transformFunctions = null;
export const windowRealm = false;
