// The page's parts of DOMRect, which window/DomRect.js imports as realm-host/window/DomRectHost.js
// (a worker's bundle maps realm-host/ to script/worker/host instead).
export { registerSerialisable } from '../frame/bootstrap.js';
export { installInterface } from './globals.js';
