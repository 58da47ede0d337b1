// The page's parts of DOMMatrix, which canvas/DomMatrix.js imports as realm-host/canvas/DomMatrixHost.js
// (a worker's bundle maps realm-host/ to script/worker/host instead).
import '../paint/Transforms.js'; // evaluated before the matrices
export { domException, illegalInvocation, registerSerialisable } from '../frame/bootstrap.js';
export { installInterface } from '../window/globals.js';
export { functionMatrix4, transformFunctions } from '../paint/Transforms.js';
// The window's matrices parse transform text and have a stringifier.
export const windowRealm = true;
