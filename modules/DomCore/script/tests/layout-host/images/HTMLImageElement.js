// Stand-in for the DOM script's images/HTMLImageElement.js in the layout half evaluated on its own (the layout
// tests): what the layout modules import from it.
// Not there without the rest of the DOM (the layout modules ask typeof of some).
const imageNaturalSizeOf = undefined;

export { imageNaturalSizeOf };
