// Stand-in for the DOM script's layout/LayoutPass.js in the layout and text halves evaluated on their
// own (the layout and text tests): what those modules import from it. The text tests set the font
// generation (setStandInFontsGeneration).
const laidOutInnerSize = undefined;
const layoutBandsChangedLeaves = undefined;
const layoutHeightDefinite = undefined;
const layoutUsedEdges = undefined;
let layoutFontsGeneration = undefined;
function setStandInFontsGeneration(generation) {
  layoutFontsGeneration = generation;
}

export { laidOutInnerSize, layoutBandsChangedLeaves, layoutFontsGeneration, layoutHeightDefinite, layoutUsedEdges,
  setStandInFontsGeneration };
