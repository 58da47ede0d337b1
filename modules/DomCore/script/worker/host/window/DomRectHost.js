// A worker's parts of DOMRect (realm-host/window/DomRectHost.js in the worker's bundle).
export { installInterface, registerSerialisable } from '../realm.js';
