// Stand-in for the DOM script's fonts/WebFonts.js in the layout and text halves evaluated on their own (the
// layout and text tests): what those modules import from it, as far as a test gives it on
// globalThis.__layoutHost.
const given = globalThis.__layoutHost === undefined ? {} : globalThis.__layoutHost;
const fontFaceSetMembers = given.fontFaceSetMembers;
const noteWebFontDemands = given.noteWebFontDemands;
const webFontsStyleFaces = given.webFontsStyleFaces;

export { fontFaceSetMembers, noteWebFontDemands, webFontsStyleFaces };
