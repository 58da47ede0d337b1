// The layout flush over the realm's document: collect the rendered elements of the main document
// into layout entries, encode them, solve them through native.computeLayout (measuring text leaves
// and paragraphs through the text natives) and apply the boxes. Elements here are the element
// nodes (child lists hold nodes); computed values come from the style pass.
// FIXME: the animation-only style patch, calc() pendings, the flex wrapping repair, inline atoms,
// static positions and the dirty-cause bookkeeping of the full driver.

let layoutRevision = 0;
let layoutFlushCount = 0;
let layoutCollectCount = 0;
let layoutMilliseconds = 0;
let layoutFontsGeneration = -1;
let layoutTreeRevision = -1;
let layoutViewportRevision = -1;
let layoutEntries = null;
let layoutStyleRevision = 0;
let layoutStyleSeen = -1;
const PerformanceNow = typeof performance === 'object' && performance !== null && typeof performance.now === 'function'
  ? FunctionCall(FunctionPrototypeBind, performance.now, performance) : () => 0;

// Computed values per element, adopted from the style pass (`setComputedValues`).
let computedValueRecords = new WeakMapCtor();

// The style pass hands over an element's computed value map (null: no computed style).
function setComputedValues(element, values) {
  WeakMapSet(computedValueRecords, element, values);
  layoutStyleRevision++;
}

// AD-HOC: until the style pass adopts computed values, elements lay out with the user agent's
// display and font defaults for their names, which is enough to place a document's text.
const layoutDefaultBlockNames = new SetCtor([
  'html', 'body', 'address', 'article', 'aside', 'blockquote', 'dd', 'details', 'dialog', 'div', 'dl', 'dt',
  'fieldset', 'figcaption', 'figure', 'footer', 'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hgroup',
  'hr', 'legend', 'li', 'main', 'menu', 'nav', 'ol', 'p', 'pre', 'section', 'summary', 'ul', 'center',
]);
const layoutDefaultHiddenNames = new SetCtor([
  'head', 'script', 'style', 'title', 'meta', 'link', 'base', 'template', 'noscript', 'datalist', 'param',
]);
const layoutHeadingScale = { __proto__: null, h1: [2, 0.67], h2: [1.5, 0.83], h3: [1.17, 1], h4: [1, 1.33],
                             h5: [0.83, 1.67], h6: [0.67, 2.33] };

function defaultComputedValues(element, parentValues) {
  const name = stateOf(element).localName;
  const inherited = parentValues === null ? null : parentValues;
  let fontSize = inherited === null ? 16 : finiteLength(inherited['font-size'], 0, 16, 16);
  const values = {
    __proto__: null,
    display: SetHas(layoutDefaultHiddenNames, name) || hasAttributeNamed(element, 'hidden') ? 'none'
      : SetHas(layoutDefaultBlockNames, name) ? 'block' : 'inline',
    position: 'static',
    'font-family': inherited === null ? 'serif' : inherited['font-family'],
    'font-weight': inherited === null ? '400' : inherited['font-weight'],
    'font-style': inherited === null ? 'normal' : inherited['font-style'],
    'line-height': inherited === null ? 'normal' : inherited['line-height'],
    'white-space': name === 'pre' ? 'pre' : inherited === null ? 'normal' : inherited['white-space'],
    'text-align': inherited === null ? 'start' : inherited['text-align'],
    'margin-top': '0px', 'margin-right': '0px', 'margin-bottom': '0px', 'margin-left': '0px',
    'overflow-x': 'visible', 'overflow-y': 'visible',
  };
  const heading = layoutHeadingScale[name];
  if (heading !== undefined) {
    fontSize *= heading[0];
    values['font-weight'] = '700';
    values['margin-top'] = values['margin-bottom'] = (heading[1] * fontSize) + 'px';
  } else if (name === 'p' || name === 'ul' || name === 'ol' || name === 'pre' || name === 'blockquote') {
    values['margin-top'] = values['margin-bottom'] = fontSize + 'px';
  } else if (name === 'body') {
    values['margin-top'] = values['margin-right'] = values['margin-bottom'] = values['margin-left'] = '8px';
  } else if (name === 'b' || name === 'strong') {
    values['font-weight'] = '700';
  } else if (name === 'i' || name === 'em') {
    values['font-style'] = 'italic';
  }
  values['font-size'] = fontSize + 'px';
  return values;
}

function hasAttributeNamed(element, name) {
  const attributes = stateOf(element).attributes;
  for (let i = 0; i < attributes.length; i++) if (attributes[i].localName === name) return true;
  return false;
}

function layoutBoxFor(element) {
  return layoutBoxOf(element);
}

// The document adapter the collection walks: the nodes of the main document.
function layoutDocumentAdapter() {
  const defaults = new WeakMapCtor();
  const parentValuesOf = (state) => {
    const parent = state.parent; // a state record
    return parent === null || parent.type !== ELEMENT_NODE ? null : valuesOf(parent.node);
  };
  const valuesOf = (element) => {
    const state = stateOf(element);
    if (state === undefined || state.type !== ELEMENT_NODE) return null;
    const adopted = WeakMapGet(computedValueRecords, element);
    if (adopted !== undefined) return adopted;
    let values = WeakMapGet(defaults, element);
    if (values === undefined) {
      values = defaultComputedValues(element, parentValuesOf(state));
      WeakMapSet(defaults, element, values);
    }
    return values;
  };
  return {
    isText: (node) => {
      const type = stateOf(node).type;
      return type === TEXT_NODE || type === CDATA_SECTION_NODE;
    },
    data: (node) => stateOf(node).data,
    localName: (node) => stateOf(node).localName,
    children: (node) => {
      const children = stateOf(node).children;
      return children === null ? newList() : children;
    },
    valuesOf,
  };
}

// The main document's element child (after a doctype, for one), or undefined.
function layoutDocumentElement() {
  const children = mainDocument.children;
  for (let i = 0; children !== null && i < children.length; i++) {
    if (stateOf(children[i]).type === ELEMENT_NODE) return children[i];
  }
  return undefined;
}

// One full pass over the main document; returns the entry count.
function runTaffyLayout() {
  if (typeof flushStyle === 'function') flushStyle();
  layoutFontsGeneration = typeof native.textMeasureGeneration === 'function' ? native.textMeasureGeneration() : 0;
  const root = layoutDocumentElement();
  if (root === undefined) {
    layoutEntries = null;
    layoutBoxState = new WeakMapCtor();
    return 0;
  }
  const dom = layoutDocumentAdapter();
  layoutCollectCount++;
  const collected = collectLayoutEntries(root, dom);
  const entries = collected.entries;
  if (entries.length === 0) {
    layoutEntries = null;
    layoutBoxState = new WeakMapCtor();
    return 0;
  }
  ensureLayoutBuffers(entries.length, collected.trackEstimate);
  resetLayoutMeasurement();
  const rootValues = entries[0].values;
  const rootVisible = rootValues['overflow-x'] === 'visible' && rootValues['overflow-y'] === 'visible';
  let tracks = 0;
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    if (entry.isTextLeaf) {
      encodeTextLeaf(layoutNodesView, i, entry);
      continue;
    }
    entry.viewportOwnsOverflow = entry.localName === 'body' && entry.parentIndex === 0 && rootVisible;
    entry.parentValues = entry.parentIndex >= 0 ? entries[entry.parentIndex].values : null;
    entry.attributes = {};
    tracks = encodeLayoutNode(layoutNodesView, layoutTracksView, i, entry, tracks);
  }
  solveLayoutTables(entries.length, tracks, []);
  applyLayoutBoxes(entries);
  resolveScrollExtents(entries);
  layoutEntries = entries;
  return entries.length;
}

// Run after each layout, before the flush returns (scroll offsets re-clamp to the new areas).
const layoutFlushListeners = [];

// Brings layout up to date and returns layoutRevision; `site` labels the caller.
function flushLayout(site = 'unlabeled') {
  countStyleLabel('flushSites', site);
  const generation = typeof native.textMeasureGeneration === 'function' ? native.textMeasureGeneration() : 0;
  if (generation === layoutFontsGeneration && treeRevision === layoutTreeRevision &&
      viewportState.revision === layoutViewportRevision && layoutStyleRevision === layoutStyleSeen) {
    return layoutRevision;
  }
  const start = PerformanceNow();
  layoutFlushCount++;
  try {
    layoutTreeRevision = treeRevision;
    layoutViewportRevision = viewportState.revision;
    layoutStyleSeen = layoutStyleRevision;
    runTaffyLayout();
  } catch (error) {
    // The next flush owes a full layout.
    layoutTreeRevision = -1;
    layoutMeasureCache = new WeakMapCtor();
    throw error;
  }
  layoutRevision++;
  layoutMilliseconds = PerformanceNow() - start;
  for (let i = 0; i < layoutFlushListeners.length; i++) layoutFlushListeners[i]();
  return layoutRevision;
}

// The layout debug snapshot of the main document (the host's layoutDebugSnapshot hook).
function layoutDebugSnapshotJson() {
  flushLayout('debug-snapshot');
  const root = layoutDocumentElement();
  const dom = layoutDocumentAdapter();
  const stateOfView = new WeakMapCtor();
  const view = (node) => {
    const state = stateOf(node);
    const children = newList();
    const text = { value: '' };
    const visit = (child) => {
      const childState = stateOf(child);
      if (childState.type === TEXT_NODE || childState.type === CDATA_SECTION_NODE) text.value += childState.data;
      else if (childState.children !== null) for (let i = 0; i < childState.children.length; i++) visit(childState.children[i]);
    };
    visit(node);
    let id = '';
    for (let i = 0; i < state.attributes.length; i++) if (state.attributes[i].localName === 'id') id = state.attributes[i].value;
    const element = { localName: state.localName, id, textContent: text.value, children };
    WeakMapSet(stateOfView, element, node);
    for (let i = 0; i < state.children.length; i++) {
      if (stateOf(state.children[i]).type === ELEMENT_NODE) mutationArrayPush(children, view(state.children[i]));
    }
    return element;
  };
  const counters = { layoutFlushCount, layoutCollectCount };
  const document = root === undefined ? { children: newList() } : view(root);
  return layoutDebugSnapshot(document, (element) => dom.valuesOf(WeakMapGet(stateOfView, element)), counters,
                             undefined, (element) => layoutBoxOf(WeakMapGet(stateOfView, element)));
}

// The style side's view of layout: a style change owes a layout, and a style query flushes both.
// Resolved values keep reading the computed ones until the boxes are laid out from the style pass.
styleLayoutSeam.markDirty = () => { layoutStyleRevision++; };
styleLayoutSeam.flush = (site) => { flushLayout(site); };
