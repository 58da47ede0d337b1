// The style pass's shared state.
// Each entry names the module that owns it (declares and first sets it) and the others that write it.
const styleState = {
  // style/StyleRows.js; also written by fonts/WebFonts.js
  styleAdoptFontFaces: undefined,
  // style/StyleClient.js; also written by window/window.js, components/custom-elements.js, forms/validity.js
  styleGeneration: 1,
  // style/StyleClient.js; also written by style/StyleRows.js
  styleIsLive: false,
  // style/StyleClient.js; also written by style/StyleRows.js
  resolvedUndisplayedRows: undefined,
  // style/StyleClient.js; also written by paint/DisplayListWriter.js
  frameAnimationTime: undefined,
};

export { styleState };
