// Stand-in for the DOM script's window/globals.js in the layout half evaluated on its own (the layout
// tests): what the layout modules import from it.
const viewportState = { width: 0, height: 0 };

export { viewportState };
