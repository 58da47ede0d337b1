import { newList } from '../frame/intrinsics.js';

// The tree's shared state: the document, mutation and script bookkeeping that several tree modules change.
// Each entry names the module that owns it (declares and first sets it) and the others that write it.
const treeState = {
  // tree/node-state.js; also written by tree/mutation.js, tree/attributes.js, interfaces/character-data.js
  treeRevision: 0,
  // tree/TreeState.js; also written by layout/LayoutPass.js
  // The nodes whose children or text changed since layout last took them (null once more changed
  // than it keeps), and how many such changes there were: each is one of treeRevision's steps.
  layoutDirtyNodes: newList(),
  layoutDirtyCount: 0,
  // tree/TreeState.js; also written by layout/LayoutPass.js
  // How many nodes holding text alone layout takes past LAYOUT_DIRTY_NODE_LIMIT: a share of its
  // kept pass's entries (0 with none kept).
  layoutTextNoteBudget: 0,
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

// The most changed nodes layout is told of between two flushes: past them it walks the document.
// The list's memory stays bounded by it and by the text budget after it, and the relayout over
// the notes never costs more than the walk would (it refuses past its own budget of entries).
const LAYOUT_DIRTY_NODE_LIMIT = 256;

// Notes a node whose children or text changed, for layout to find what it must collect again.
// `textAlone`: a text's data changed, or an element's children are texts alone after the change
// (a cell's text child replaced), which costs layout its boundary's few entries.
function noteLayoutTreeDirt(state, textAlone = false) {
  treeState.layoutDirtyCount++;
  const list = treeState.layoutDirtyNodes;
  if (list === null) return;
  // Its text cleared and written again in a row (textContent set twice), it is listed once.
  if (textAlone && list.length > 0 && list[list.length - 1] === state) return;
  if (list.length >= LAYOUT_DIRTY_NODE_LIMIT &&
      (!textAlone || list.length >= LAYOUT_DIRTY_NODE_LIMIT + treeState.layoutTextNoteBudget)) {
    treeState.layoutDirtyNodes = null;
    return;
  }
  list[list.length] = state;
}

// What layout takes at a flush: the notes so far, which start again.
function takeLayoutTreeDirt() {
  const list = treeState.layoutDirtyNodes;
  const count = treeState.layoutDirtyCount;
  treeState.layoutDirtyNodes = newList();
  treeState.layoutDirtyCount = 0;
  return { nodes: list, count };
}

export { LAYOUT_DIRTY_NODE_LIMIT, treeState, noteLayoutTreeDirt, takeLayoutTreeDirt };
