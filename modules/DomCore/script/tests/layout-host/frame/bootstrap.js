// Stand-in for the DOM script's frame/bootstrap.js in the layout half evaluated on its own (the layout
// tests): the bootstrap object the layout modules read, which a test may swap (setStandInNative).
let native = globalThis.__layoutBootstrap === undefined ? null : globalThis.__layoutBootstrap;
function setStandInNative(object) {
  native = object;
}

export { native, setStandInNative };
