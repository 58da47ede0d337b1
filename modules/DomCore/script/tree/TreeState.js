// The tree's shared state: the document, mutation and script bookkeeping that several tree modules change.
// Each entry names the module that owns it (declares and first sets it) and the others that write it.
const treeState = {
  // tree/node-state.js; also written by tree/mutation.js, tree/attributes.js, interfaces/character-data.js
  treeRevision: 0,
  // tree/mutation.js; also written by input/RangeSliders.js, input/SelectionGestures.js
  removedSubtreeInputWatch: null,
  // tree/mutation.js; also written by input/Focus.js
  removalTakesFocus: null,
  // tree/mutation.js; also written by input/Focus.js
  blurRemovedFocus: null,
  // tree/mutation.js; also written by input/Focus.js
  blurFocusBeforeRemoval: null,
  // tree/attributes.js; also written by input/RangeSliders.js, input/SelectionGestures.js
  inputTypeChangeWatch: null,
  // selectors/matcher.js; also written by components/shadow.js
  shadowRootsEverCreated: false,
  // selectors/matcher.js; also written by window/window.js
  initialFragmentTarget: null,
  // components/tree-hooks.js; also written by images/HTMLImageElement.js
  registeredImageCount: 0,
  // window/window.js; also written by components/scripts.js
  compileFailureLocation: null,
  // window/host-requests.js; also written by input/TextInput.js
  currentClipboardToken: null,
};

export { treeState };
