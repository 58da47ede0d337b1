// Stand-in for the DOM script's window/viewport.js in the layout half evaluated on its own (the layout
// tests): what the layout modules import from it.
const MathAbs = Math.abs;

export { MathAbs };
