// Layout entry collection: the rendered document as the flat list of layout entries whose order
// is the node index order of the layout tables. `dom` adapts the document: isText(node),
// data(node), localName(element), children(node) and valuesOf(element) (computed values, or null
// without a computed style).
// (An out-of-flow box placed in a grid needs no grid-area
// entry: the engine positions it against its grid area.)
import './LayoutDriver.js'; // evaluated before this module
import { layoutState } from './LayoutState.js';
import { Float32ArrayCtor, MapCtor, MapGet, MapSet, MathMax, MathMin, ObjectCtor, RegExpExec, SetCtor, SetHas,
  StringCharCodeAt, StringCtor, StringIndexOf, StringSlice, StringToLowerCase, isCollapsibleSpace } from '../frame/intrinsics.js';
import { StringReplace } from 'layout-host/markup/tokenizer.js';
import { ArrayPush, ArraySlice, MathRound, RegExpTest, StringToUpperCase, StringTrim, stringEndsWith } from '../core/Intrinsics.js';
import { finiteLength, reportUnsupportedCss } from '../style/CssValues.js';
import { LAYOUT_NODE_STRIDE, LAYOUT_SLOT, clearLayoutRecord, layoutItemAlignmentCode, layoutLengthUnits,
  layoutTableRoles } from './LayoutTables.js';
import { gridTrackEstimate } from './GridTracks.js';
import { establishesBackdropBlock, hasComputedTransform, innerDisplay, isOutOfFlow } from './BoxTreeHelpers.js';
import { TypedArraySet, layoutNodesView, ownLayoutRecord } from './LayoutBuffers.js';
import { encodeLayoutNode } from './NodeEncoding.js';
import { layoutParagraphsEnabled } from './LayoutDriver.js';
import { applyFirstLetter, applyFirstLine, firstLetterUnit, sharedTextStyleFor, textStyleFor, transformedText } from 'layout-host/text/TextMeasuring.js';

// Whether a paragraph being built holds an atomic inline (markers of out-of-flow boxes aside).
function paragraphHasAtoms(paragraph) {
  for (let k = 0; k < paragraph.atoms.length; k++) if (paragraph.atoms[k].entry >= 0) return true;
  return false;
}

// Whether an atomic inline comes before the paragraph's first letter (which then has none; the
// atoms' sizes are not known yet, so any atom counts).
function atomBeforeFirstLetter(paragraph) {
  const unit = firstLetterUnit(paragraph.text);
  for (let k = 0; k < paragraph.atoms.length; k++) {
    const atom = paragraph.atoms[k];
    if (atom.entry >= 0 && (unit === null || atom.at <= unit.start)) return true;
  }
  return false;
}

// The displays whose first line can have a ::first-letter.
const FIRST_LETTER_HOSTS = { __proto__: null, block: true, 'flow-root': true, 'inline-block': true, 'list-item': true,
  'table-cell': true, 'table-caption': true };

// White space collapsed: runs become one space, none at either end. Text that is already so
// comes back as it is, and the rest is copied by the run, not by the character.
function normalizeLeafText(text, whiteSpace) {
  if (whiteSpace === 'pre' || whiteSpace === 'pre-wrap' || whiteSpace === 'break-spaces') return text;
  const length = text.length;
  let i = 0;
  while (i < length && isCollapsibleSpace(StringCharCodeAt(text, i))) i++;
  let out = '';
  let kept = i;
  while (i < length) {
    const unit = StringCharCodeAt(text, i);
    if (!isCollapsibleSpace(unit)) { i++; continue; }
    let end = i + 1;
    while (end < length && isCollapsibleSpace(StringCharCodeAt(text, end))) end++;
    if (end === length) break;
    if (unit !== 0x20 || end !== i + 1) {
      out += StringSlice(text, kept, i) + ' ';
      kept = end;
    }
    i = end;
  }
  return kept === 0 && i === length ? text : out + StringSlice(text, kept, i);
}

// Whether normalizeLeafText leaves nothing of a text, found without building it.
function leafTextCollapsesToNothing(text, whiteSpace) {
  if (whiteSpace === 'pre' || whiteSpace === 'pre-wrap' || whiteSpace === 'break-spaces') return text === '';
  for (let i = 0; i < text.length; i++) if (!isCollapsibleSpace(StringCharCodeAt(text, i))) return false;
  return true;
}

function textLeafStyle(values) {
  const fontSize = finiteLength(values['font-size'], 0, 16, 16);
  const lineHeight = finiteLength(values['line-height'], 0, 1.2 * fontSize, fontSize);
  return { fontSize, lineHeight, fontFamily: values['font-family'] };
}

// The containing block of an out-of-flow box among its entry ancestors: the nearest that
// establishes a fixed containing block or, for a box that is not fixed, is positioned.
function containingBlockIndex(ancestors, values) {
  const fixed = values.position === 'fixed';
  for (let i = ancestors.length - 1; i >= 0; i--) {
    const a = ancestors[i].values;
    const establishesFixed = hasComputedTransform(a) || establishesBackdropBlock(a) ||
      (a.filter !== undefined && a.filter !== 'none' && i > 0);
    if (establishesFixed || (!fixed && a.position !== undefined && a.position !== 'static')) return ancestors[i].index;
  }
  return -1;
}

function checkableInput(element, dom) {
  const type = dom.attribute(element, 'type');
  if (type === null || type === undefined) return false;
  const lower = StringToLowerCase(type);
  return lower === 'checkbox' || lower === 'radio';
}

const LAYOUT_LEAF_NAMES = new SetCtor(['canvas', 'img', 'video', 'iframe', 'embed', 'object', 'svg', 'input',
  'select', 'textarea', 'audio', 'meter', 'progress']);

// An atomic inline (inline-block, inline-flex, inline-grid, inline-table) in flow.
function isAtomicInline(values) {
  const display = values.display;
  return (display === 'inline-block' || display === 'inline-flex' || display === 'inline-grid' ||
          display === 'inline-table') && !isOutOfFlow(values);
}

// Whether an out-of-flow box in a block container has an axis whose insets are both auto (flex
// and grid containers align such boxes themselves).
function needsStaticAnchor(values, parentValues) {
  if (layoutTableRoles[parentValues.display] !== undefined) return false;
  const auto = (name) => values[name] === undefined || values[name] === 'auto';
  return (auto('left') && auto('right')) || (auto('top') && auto('bottom'));
}

// The horizontal padding plus border at the start and end of a non-atomic inline, and its
// margins (percentages resolve against 0: the containing block is not solved yet).
function inlineEdgeWidths(values) {
  const fontSize = finiteLength(values['font-size'], 0, 16, 16);
  return {
    start: MathMax(0, finiteLength(values['padding-left'], 0, 0, fontSize)) +
      inlineEdgeBorder(values['border-left-style'], values['border-left-width'], fontSize),
    end: MathMax(0, finiteLength(values['padding-right'], 0, 0, fontSize)) +
      inlineEdgeBorder(values['border-right-style'], values['border-right-width'], fontSize),
    startMargin: finiteLength(values['margin-left'], 0, 0, fontSize),
    endMargin: finiteLength(values['margin-right'], 0, 0, fontSize),
  };
}
// A side's border width (CSS px), none where its style draws none; names written out, not made
// for each read (every inline of a page).
function inlineEdgeBorder(style, width, fontSize) {
  return style === undefined || style === 'none' || style === 'hidden' ? 0 : MathMax(0, finiteLength(width, 0, 0, fontSize));
}

// The texts of a select's options (in its option groups too), white space collapsed.
function selectOptionLabels(select, dom) {
  const labels = [];
  const text = (node) => {
    if (dom.isText(node)) return dom.data(node);
    let out = '';
    const children = dom.children(node);
    for (let i = 0; i < children.length; i++) out += text(children[i]);
    return out;
  };
  const visit = (node) => {
    const children = dom.children(node);
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      if (dom.isText(child)) continue;
      const name = dom.localName(child);
      if (name === 'option') ArrayPush(labels, normalizeLeafText(text(child), 'normal'));
      else if (name === 'optgroup') visit(child);
    }
  };
  visit(select);
  return labels;
}

// The label of a button input (its value, else "Submit" or "Reset" by type), on one line; null
// for other inputs.
function buttonInputLabel(input, dom, values) {
  if (typeof dom.attribute !== 'function') return null;
  const rawType = dom.attribute(input, 'type');
  const type = rawType === null || rawType === undefined ? '' : StringToLowerCase(StringTrim(rawType));
  if (type !== 'button' && type !== 'submit' && type !== 'reset') return null;
  const value = dom.attribute(input, 'value');
  let label = value !== null && value !== undefined ? value : type === 'submit' ? 'Submit' : type === 'reset' ? 'Reset' : '';
  label = StringReplace(label, /[\r\n]/g, '');
  return normalizeLeafText(label, values['white-space']);
}

// The innermost of the open inline elements that is the containing block of an out-of-flow box
// with `values`, or null.
function inlineContainingBlock(inlineStack, values) {
  const fixed = values.position === 'fixed';
  for (let i = inlineStack.length - 1; i >= 0; i--) {
    const a = inlineStack[i].values;
    const establishesFixed = hasComputedTransform(a) || establishesBackdropBlock(a) || (a.filter !== undefined && a.filter !== 'none');
    if (establishesFixed || (!fixed && a.position !== undefined && a.position !== 'static')) return inlineStack[i];
  }
  return null;
}

// An inline containing-block proxy's record: an absolutely positioned border box with the inline's
// borders and paddings, placed and sized over the inline's lines by the driver.
function encodeInlineProxy(view, tracks, index, entry) {
  const values = { __proto__: null };
  const keys = ObjectCtor.keys(entry.values);
  for (let i = 0; i < keys.length; i++) values[keys[i]] = entry.values[keys[i]];
  const fixed = { position: 'absolute', display: 'block', left: '0px', top: '0px', right: 'auto', bottom: 'auto',
    width: '0px', height: '0px', 'min-width': '0px', 'min-height': '0px', 'max-width': 'none', 'max-height': 'none',
    'box-sizing': 'border-box', 'margin-top': '0px', 'margin-right': '0px', 'margin-bottom': '0px', 'margin-left': '0px',
    transform: 'none' };
  const fixedKeys = ObjectCtor.keys(fixed);
  for (let i = 0; i < fixedKeys.length; i++) values[fixedKeys[i]] = fixed[fixedKeys[i]];
  encodeLayoutNode(view, tracks, index, { values, parentIndex: entry.parentIndex, layoutParentIndex: entry.parentIndex,
                                          parentValues: null, attributes: {}, localName: '' }, 0);
}

// The shared text style of the computed values last asked for in this collection: rows of one
// style share their values, and the style's cache compares every input on each lookup.
let collectedStyleValues = null;
let collectedStyle = null;
function collectedTextStyleFor(values) {
  if (values !== collectedStyleValues) {
    collectedStyle = sharedTextStyleFor(values);
    collectedStyleValues = values;
  }
  return collectedStyle;
}

// What the collection reads of an element's values (computed values records hold their names
// as a dictionary does), for the last values met: the rows of a page share theirs.
let collectedTraitsValues = null;
const collectedTraits = {
  values: null, display: '', outOfFlow: false, floats: false, wraps: false, inner: '', firstLetterHost: false,
  plainText: false, whiteSpace: '', textAlign: '', direction: '', overflowWrap: '', wordBreak: '', wrap: false,
  preserveSpaces: false, textStyle: null,
};
function collectedTraitsOf(values) {
  const traits = collectedTraits;
  if (values === collectedTraitsValues) return traits;
  const display = values.display;
  const whiteSpace = values['white-space'];
  const transform = values['text-transform'];
  const caps = values['font-variant-caps'];
  traits.values = values;
  traits.display = display;
  traits.outOfFlow = isOutOfFlow(values);
  traits.floats = values.float !== undefined && values.float !== 'none';
  traits.wraps = values['flex-wrap'] === 'wrap';
  traits.inner = innerDisplay(display);
  traits.firstLetterHost = FIRST_LETTER_HOSTS[display] === true;
  // A text child of such values makes its paragraph as addPlainParagraph does.
  traits.plainText = (whiteSpace === 'normal' || whiteSpace === 'nowrap') && (transform === undefined || transform === 'none') &&
    (caps === undefined || caps === 'normal');
  traits.whiteSpace = whiteSpace;
  traits.textAlign = values['text-align'];
  traits.direction = values['direction'];
  traits.overflowWrap = values['overflow-wrap'];
  traits.wordBreak = values['word-break'];
  traits.wrap = whiteSpace !== 'nowrap' && whiteSpace !== 'pre';
  traits.preserveSpaces = whiteSpace === 'pre' || whiteSpace === 'pre-wrap' || whiteSpace === 'break-spaces';
  // Asked for by the paragraphs alone (see collectedTraitsTextStyle).
  traits.textStyle = null;
  collectedTraitsValues = values;
  return traits;
}
function collectedTraitsTextStyle(traits) {
  if (traits.textStyle === null) traits.textStyle = collectedTextStyleFor(traits.values);
  return traits.textStyle;
}

// A paragraph leaf of its text, runs, atoms and text nodes, in its block's values' traits.
function paragraphLeaf(text, runs, atoms, textNodes, traits) {
  return {
    paragraph: true, text, runs, fontStyle: collectedTraitsTextStyle(traits), whiteSpace: traits.whiteSpace, atoms, textNodes,
    textAlign: traits.textAlign, direction: traits.direction, overflowWrap: traits.overflowWrap,
    wordBreak: traits.wordBreak, wrap: traits.wrap, preserveSpaces: traits.preserveSpaces,
    // What measuring keeps on every paragraph (its quick key, byte offsets and last shape), here
    // from the start rather than added one by one to a store of its own.
    quickKey: undefined, quickKeyEntries: undefined, quickKeyText: undefined, quickKeyRuns: undefined,
    quickKeyStyle: undefined, byteOffsets: undefined, shapeFonts: undefined, shapeFields: undefined,
    shapeWidth: undefined, shapeWidthKind: undefined, shape: undefined,
  };
}

// A text node's data in a paragraph as one styled run, or the run before it extended.
function addTextRun(paragraph, values, data, small) {
  const start = paragraph.text.length;
  paragraph.text += data;
  const style = small ? textStyleFor(values) : collectedTextStyleFor(values);
  if (small) {
    // Synthesised small capitals: upper-case letters at 0.7 of the font size, rounded to a whole
    // pixel as Chromium sizes its small-capital face.
    style.fontSize = MathRound(style.fontSize * SMALL_CAPS_SCALE);
    style.opticalSize *= SMALL_CAPS_SCALE;
  }
  const last = paragraph.runs[paragraph.runs.length - 1];
  // Elements of one style share their computed values: a run ends at its element's end.
  if (last !== undefined && last.values === values && last.element === paragraph.element && last.smallCaps === small) {
    last.end = paragraph.text.length;
  } else {
    const run = { start, end: paragraph.text.length, style, values, element: paragraph.element, smallCaps: small };
    // Text under display: contents elements keeps them for its white-space.
    if (paragraph.contentsStack.length > 0) {
      run.ancestors = [];
      for (let k = 0; k < paragraph.contentsStack.length; k++) ArrayPush(run.ancestors, paragraph.contentsStack[k]);
      paragraph.hasContents = true;
    }
    ArrayPush(paragraph.runs, run);
  }
}

const SMALL_CAPS_SCALE = 0.7;

// A text's pieces under font-variant-caps as [text, small, ...]: what is drawn small (lower-case
// letters, or all of the text under all-small-caps), upper-cased where that keeps the text's
// length, and the rest.
function smallCapsPieces(data, caps) {
  const all = caps === 'all-small-caps' || caps === 'all-petite-caps';
  if (!all && caps !== 'small-caps' && caps !== 'petite-caps') return [data, false];
  const pieces = [];
  let text = '';
  let small = false;
  for (let i = 0; i < data.length;) {
    const unit = StringCharCodeAt(data, i);
    const pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < data.length;
    const character = StringSlice(data, i, i + (pair ? 2 : 1));
    i += character.length;
    const upper = StringToUpperCase(character);
    const turns = all || (upper.length === character.length && upper !== character);
    if (turns !== small && text !== '') {
      ArrayPush(pieces, text, small);
      text = '';
    }
    small = turns;
    text += turns && upper.length === character.length ? upper : character;
  }
  if (text !== '') ArrayPush(pieces, text, small);
  return pieces;
}

// The runs of a paragraph that still hold text.
function keptRuns(runs) {
  const kept = [];
  for (let r = 0; r < runs.length; r++) if (runs[r].start < runs[r].end) ArrayPush(kept, runs[r]);
  return kept;
}

// Whether a paragraph's atoms are all markers of out-of-flow boxes and floats, with no text.
function markersOnly(paragraph, values) {
  for (let k = 0; k < paragraph.atoms.length; k++) if (paragraph.atoms[k].marker !== true) return false;
  return leafTextCollapsesToNothing(paragraph.text, values['white-space']);
}

// An element entry's simple leaves: most entries hold one, in a list of that size.
function addTextLeafIndex(entry, leafIndex) {
  if (entry.textLeafIndices === undefined) entry.textLeafIndices = [leafIndex];
  else ArrayPush(entry.textLeafIndices, leafIndex);
}

// What the last collection saw of its entries' values: whether any box has a float value or a
// flex-wrap of wrap. Without them (a page of rows) the float passes and the wrapping flex rows'
// search skip their walks over every entry (see floatContextsOf and wrappingFlexRows).
let collectedEntriesTraits = { entries: null, floats: true, wrapping: true };

// One collection's state, passed down its walk: the entries so far, the open ancestors' indices
// and values (the containing blocks of out-of-flow boxes), and what the entries' values held.
function newEntryCollection(documentElement, dom) {
  return { dom, documentElement, entries: [], ancestors: [], trackEstimate: 0, floatValues: false, wrapValues: false };
}

function collectLayoutEntries(documentElement, dom) {
  collectedStyleValues = null;
  collectedStyle = null;
  collectedTraitsValues = null;
  collectedEntriesTraits = { entries: null, floats: true, wrapping: true };
  const c = newEntryCollection(documentElement, dom);
  walkElement(c, documentElement, -1, undefined, undefined, undefined);
  collectedStyleValues = null;
  collectedStyle = null;
  collectedTraitsValues = null;
  collectedEntriesTraits = { entries: c.entries, floats: c.floatValues, wrapping: c.wrapValues };
  return { entries: c.entries, trackEstimate: c.trackEstimate };
}

// The entries of element entry `index` of `entries` and of all it holds, collected again as the
// document's walk would make them there, its ancestors' entries as they stand: the new entries from
// `index` on, and whether any of them has floats, wrapping flex rows or grid tracks. The list the
// walk fills holds only the ancestors below `index`, so it costs what the subtree holds.
// Gives the empty list `list` the length `length`, its places holes, without a store of that size
// (a length set on a list allocates and fills every place: a subtree collected again deep in a
// page of many entries paid for all the entries before it, each time).
function holesUpTo(list, length) {
  if (length > 0) list[length - 1] = undefined;
}

function collectLayoutSubtree(entries, index, documentElement, dom) {
  collectedStyleValues = null;
  collectedStyle = null;
  collectedTraitsValues = null;
  const c = newEntryCollection(documentElement, dom);
  const list = c.entries;
  holesUpTo(list, index);
  const chain = [];
  for (let p = entries[index].parentIndex; p >= 0; p = entries[p].parentIndex) {
    list[p] = entries[p];
    ArrayPush(chain, p);
  }
  for (let k = chain.length - 1; k >= 0; k--) ArrayPush(c.ancestors, { index: chain[k], values: entries[chain[k]].values });
  const entry = entries[index];
  walkElement(c, entry.element, entry.parentIndex, undefined, undefined, undefined);
  collectedStyleValues = null;
  collectedStyle = null;
  collectedTraitsValues = null;
  const collected = [];
  for (let i = index; i < list.length; i++) ArrayPush(collected, list[i]);
  return { entries: collected, grid: c.trackEstimate > 0, floats: c.floatValues, wrapping: c.wrapValues };
}

// The entries of `element`, a new child of element entry `parentIndex` of `entries`, collected as
// the document's walk would make them there, its ancestors' entries as they stand, numbered from
// `base` (past every entry of `entries`, so that a number below it names an ancestor): the new
// entries, and whether any of them has floats, wrapping flex rows or grid tracks.
function collectLayoutChild(entries, parentIndex, element, base, documentElement, dom) {
  collectedStyleValues = null;
  collectedStyle = null;
  collectedTraitsValues = null;
  const c = newEntryCollection(documentElement, dom);
  const list = c.entries;
  holesUpTo(list, base);
  const chain = [];
  for (let p = parentIndex; p >= 0; p = entries[p].parentIndex) {
    list[p] = entries[p];
    ArrayPush(chain, p);
  }
  for (let k = chain.length - 1; k >= 0; k--) ArrayPush(c.ancestors, { index: chain[k], values: entries[chain[k]].values });
  walkElement(c, element, parentIndex, undefined, undefined, undefined);
  collectedStyleValues = null;
  collectedStyle = null;
  collectedTraitsValues = null;
  const collected = [];
  for (let i = base; i < list.length; i++) ArrayPush(collected, list[i]);
  return { entries: collected, grid: c.trackEstimate > 0, floats: c.floatValues, wrapping: c.wrapValues };
}

// Entries spliced from a collection without floats or wrapping rows hold none either.
function keepCollectedTraits(entries) {
  collectedEntriesTraits = { entries, floats: false, wrapping: false };
}

// A text leaf that is not a paragraph (a control's label, an anonymous item's text).
function addLeaf(c, parentIndex, text, values, textNodes) {
  const index = c.entries.length;
  const fontStyle = layoutParagraphsEnabled ? collectedTextStyleFor(values) : textLeafStyle(values);
  ArrayPush(c.entries, { isTextLeaf: true, parentIndex, leaf: { text, whiteSpace: values['white-space'], fontStyle,
                                                                 overflowWrap: values['overflow-wrap'],
                                                                 textAlign: values['text-align'],
                                                                 direction: values['direction'], textNodes } });
  return index;
}

// Inline content of a block container becomes paragraph leaves between its block-level
// children (anonymous blocks); inline elements contribute their text as styled runs. Returns the
// leaf's index, or undefined when the paragraph collapses to nothing.
function addParagraph(c, parentIndex, paragraph, values) {
  const text = paragraph.text;
  if (paragraph.atoms.length === 0 && leafTextCollapsesToNothing(text, values['white-space'])) return undefined;
  const index = c.entries.length;
  // Lists of their own size: the paragraph's were built by pushes, and a page keeps one a paragraph.
  const leaf = paragraphLeaf(text, ArraySlice(paragraph.runs), paragraph.atoms, ArraySlice(paragraph.textNodes),
                             collectedTraitsOf(values));
  if (paragraph.hasContents === true && leaf.wrap) keepContentsRunsUnbroken(leaf);
  if (paragraph.firstLetter !== null && paragraph.firstLetter !== undefined && !atomBeforeFirstLetter(paragraph)) {
    applyFirstLetter(leaf, paragraph.firstLetter);
  }
  if (paragraph.firstLine !== null && paragraph.firstLine !== undefined) applyFirstLine(leaf, paragraph.firstLine, values);
  ArrayPush(c.entries, { isTextLeaf: true, parentIndex, leaf });
  return index;
}

// The walk's state for the paragraph being gathered in block `host`.
function newParagraph(host, contentsStack, firstLetter, firstLine) {
  return { text: '', runs: [], element: null, inlines: [], atoms: [], afterAtom: -1, host, inlineStack: [], proxies: null,
           contentsStack, hasContents: false, firstLetter, firstLine, textNodes: [] };
}

// A text node's data in the paragraph, white space collapsed and transformed.
function inlineText(c, node, values, paragraph) {
  // Collapsible white space: each run becomes one space, none at the paragraph's start or
  // after a forced break.
  let data = c.dom.data(node);
  const whiteSpace = values['white-space'];
  // An atom counts as a character: the space after it stays.
  const before = paragraph.afterAtom === paragraph.text.length ? 'x'
    : paragraph.text === '' ? ' ' : StringSlice(paragraph.text, -1);
  const collapses = whiteSpace !== 'pre' && whiteSpace !== 'pre-wrap' && whiteSpace !== 'break-spaces';
  if (whiteSpace === 'pre-line') {
    data = collapsePreLineSpaces(data, before);
    // Spaces before a kept line feed go, as before a <br>.
    if (data[0] === '\n') {
      trimParagraphSpaces(paragraph);
      const last = paragraph.runs[paragraph.runs.length - 1];
      if (last !== undefined && last.end > paragraph.text.length) last.end = paragraph.text.length;
    }
  } else if (collapses) {
    data = collapseLeafSpaces(data, before, null);
  }
  // text-transform reaches shaping; capitalisation sees the paragraph's previous character,
  // so a word split across elements is one word. A transform that changes the text's length
  // (sharp s to SS) is left out: positions in the paragraph must stay those of the DOM text.
  const transform = values['text-transform'];
  if (data !== '' && transform !== undefined && transform !== 'none') {
    const previous = paragraph.text === '' ? '' : StringSlice(paragraph.text, -1);
    const joined = transformedText(previous + data, transform);
    if (joined.length === previous.length + data.length) data = StringSlice(joined, previous.length);
  }
  if (data === '') return;
  // Each kept line feed in an inline ends the inline's box on its line, as a <br> would, so a
  // line of nothing but the feed still has the inline's rectangle.
  if (paragraph.element !== null) {
    for (let at = StringIndexOf(data, '\n'); at >= 0; at = StringIndexOf(data, '\n', at + 1)) {
      ArrayPush(paragraph.atoms, { entry: -1, edge: 2, inline: paragraph.element, at: paragraph.text.length + at, width: 0,
                                   height: 0, baseline: 0, margin: 0, marginLeft: 0, marginTop: 0 });
    }
  }
  // Where the node's text went, for the geometry of ranges.
  ArrayPush(paragraph.textNodes, node, paragraph.text.length, collapses ? before : null);
  const caps = values['font-variant-caps'];
  if (caps === undefined || caps === 'normal') {
    addTextRun(paragraph, values, data, false);
    return;
  }
  const pieces = smallCapsPieces(data, caps);
  for (let p = 0; p < pieces.length; p += 2) addTextRun(paragraph, values, pieces[p], pieces[p + 1]);
}

// The paragraph's trailing spaces go (before a forced break).
function trimParagraphSpaces(paragraph) {
  while (stringEndsWith(paragraph.text, ' ')) paragraph.text = StringSlice(paragraph.text, 0, paragraph.text.length - 1);
  // Edges in the trimmed spaces close the text.
  for (let k = 0; k < paragraph.atoms.length; k++) {
    if (paragraph.atoms[k].at > paragraph.text.length) paragraph.atoms[k].at = paragraph.text.length;
  }
}

function inlineContent(c, node, values, paragraph) {
  if (c.dom.isText(node)) inlineText(c, node, values, paragraph);
  else inlineElement(c, node, c.dom.valuesOf(node), values, paragraph);
}

function inlineChildren(c, node, values, paragraph) {
  const children = c.dom.children(node);
  for (let i = 0; i < children.length; i++) inlineContent(c, children[i], values, paragraph);
}

// An element in a paragraph, `childValues` its computed values.
function inlineElement(c, node, childValues, values, paragraph) {
  if (childValues === null || childValues.display === 'none') return;
  if (childValues.display === 'contents') {
    // No box: its children are the paragraph's own content, styled by it.
    ArrayPush(paragraph.contentsStack, { values: childValues, parentValues: values });
    inlineChildren(c, node, childValues, paragraph);
    paragraph.contentsStack.length--;
  } else if (isOutOfFlow(childValues)) {
    inlineOutOfFlow(c, node, childValues, paragraph);
  } else if (childValues.float !== undefined && childValues.float !== 'none') {
    // A float inside an inline is the block's, standing where the marker puts it.
    walkFloatWithMarker(c, node, childValues, paragraph);
  } else if (isAtomicInline(childValues) ||
             (childValues.display === 'inline' && SetHas(LAYOUT_LEAF_NAMES, c.dom.localName(node)))) {
    inlineAtom(c, node, childValues, paragraph);
  } else if (c.dom.localName(node) === 'br') {
    inlineBreak(node, childValues, paragraph);
  } else {
    inlineBox(c, node, childValues, paragraph);
  }
}

// An out-of-flow box met in a paragraph: laid out from the paragraph's block; a positioned inline
// around it is its containing block, through a proxy box that the driver places over the
// inline's lines.
function inlineOutOfFlow(c, node, childValues, paragraph) {
  const entries = c.entries;
  const inline = inlineContainingBlock(paragraph.inlineStack, childValues);
  const proxy = inline === null ? -1 : inlineProxyIndex(c, inline, paragraph);
  const from = entries.length;
  walkElement(c, node, paragraph.host, undefined, undefined, childValues);
  for (let k = from; k < entries.length; k++) {
    if (entries[k].staticAnchor === true && entries[entries[k].sourceIndex].element === node) {
      // A zero-width marker where the box would have stood places its static position.
      ArrayPush(paragraph.atoms, { entry: -1, marker: true, anchor: k, at: paragraph.text.length, width: 0, height: 0,
                                   baseline: 0, marginLeft: 0, marginTop: 0 });
      continue;
    }
    if (proxy < 0 || entries[k].element !== node) continue;
    entries[k].layoutParentIndex = proxy;
    entries[k].fixedToViewport = false;
    break;
  }
}

// The proxy entry of a positioned inline in the paragraph, made on first use.
function inlineProxyIndex(c, inline, paragraph) {
  if (paragraph.proxies === null) paragraph.proxies = new MapCtor();
  let proxy = MapGet(paragraph.proxies, inline.element);
  if (proxy !== undefined) return proxy;
  proxy = c.entries.length;
  if (inline.values.float !== undefined && inline.values.float !== 'none') c.floatValues = true;
  if (inline.values['flex-wrap'] === 'wrap') c.wrapValues = true;
  ArrayPush(c.entries, { inlineProxy: true, parentIndex: paragraph.host, layoutParentIndex: paragraph.host,
                         outOfFlow: true, fixedToViewport: false, values: inline.values, inlineElement: inline.element });
  MapSet(paragraph.proxies, inline.element, proxy);
  return proxy;
}

// A float in a paragraph, walked as a box of the paragraph's block; a zero-width marker where it
// stood finds the line whose top it takes.
function walkFloatWithMarker(c, node, childValues, paragraph) {
  const floatIndex = c.entries.length;
  walkElement(c, node, paragraph.host, undefined, undefined, childValues);
  if (c.entries.length > floatIndex) {
    ArrayPush(paragraph.atoms, { entry: -1, marker: true, float: floatIndex, at: paragraph.text.length, width: 0,
                                 height: 0, baseline: 0, marginLeft: 0, marginTop: 0 });
  }
}

// An atomic inline: laid out as a box of its own, then placed where the paragraph puts its
// inline box.
function inlineAtom(c, node, childValues, paragraph) {
  const entries = c.entries;
  const atomIndex = entries.length;
  walkElement(c, node, paragraph.host, undefined, undefined, childValues);
  if (entries.length > atomIndex) {
    entries[atomIndex].inlineAtom = true;
    entries[atomIndex].atomEnd = entries.length;
    ArrayPush(paragraph.atoms, { entry: atomIndex, at: paragraph.text.length, width: 0, height: 0, baseline: 0,
                                 marginLeft: 0, marginTop: 0 });
    paragraph.afterAtom = paragraph.text.length;
  }
}

// A <br>: the break's box is an empty inline at the end of its line, as tall as its font, which
// an end edge of no width places (it never breaks the line before it).
function inlineBreak(node, childValues, paragraph) {
  trimParagraphSpaces(paragraph);
  ArrayPush(paragraph.inlines, { element: node, values: childValues, parent: paragraph.element });
  ArrayPush(paragraph.atoms, { entry: -1, edge: 2, inline: node, at: paragraph.text.length, width: 0, height: 0,
                               baseline: 0, margin: 0, marginLeft: 0, marginTop: 0 });
  paragraph.text += '\n';
  const last = paragraph.runs[paragraph.runs.length - 1];
  if (last !== undefined) last.end = paragraph.text.length;
}

// A non-atomic inline gets its box from the fragments of its text (applyInlineBoxes); its
// horizontal paddings, borders and margins travel as edge boxes that advance the line.
function inlineBox(c, node, childValues, paragraph) {
  const saved = paragraph.element;
  ArrayPush(paragraph.inlines, { element: node, values: childValues, parent: saved });
  const edges = inlineEdgeWidths(childValues);
  if (edges.start !== 0 || edges.startMargin !== 0) {
    ArrayPush(paragraph.atoms, { entry: -1, edge: 1, inline: node, at: paragraph.text.length,
                                 width: MathMax(0, edges.start + edges.startMargin), height: 0, baseline: 0,
                                 margin: edges.startMargin, marginLeft: 0, marginTop: 0 });
  }
  const textBefore = paragraph.text.length;
  const atomsBefore = paragraph.atoms.length;
  paragraph.element = node;
  ArrayPush(paragraph.inlineStack, { element: node, values: childValues });
  inlineChildren(c, node, childValues, paragraph);
  paragraph.inlineStack.length--;
  paragraph.element = saved;
  // An inline whose text all collapsed away (or that has none, or only spaces that may hang at a
  // line's end) still has a box where it stands: an end edge of no width places it, as for a <br>.
  const whiteSpace = childValues['white-space'];
  const spacesHang = whiteSpace !== 'pre' && whiteSpace !== 'pre-wrap' && whiteSpace !== 'break-spaces';
  let placed = paragraph.atoms.length !== atomsBefore;
  for (let k = textBefore; k < paragraph.text.length && !placed; k++) placed = !spacesHang || paragraph.text[k] !== ' ';
  if (edges.end !== 0 || edges.endMargin !== 0 || !placed) {
    ArrayPush(paragraph.atoms, { entry: -1, edge: 2, inline: node, at: paragraph.text.length,
                                 width: MathMax(0, edges.end + edges.endMargin), height: 0, baseline: 0,
                                 margin: edges.endMargin, marginLeft: 0, marginTop: 0 });
  }
}

function isInlineLevel(dom, node) {
  return dom.isText(node) || isInlineLevelElement(dom, node, dom.valuesOf(node));
}

function isInlineLevelElement(dom, node, values) {
  // A display: contents element is as inline as all its children are.
  if (values !== null && values.display === 'contents') {
    const children = dom.children(node);
    for (let i = 0; i < children.length; i++) if (!isInlineLevel(dom, children[i])) return false;
    return true;
  }
  // Out-of-flow boxes leave the line open (their static position is inside it).
  return values !== null && (values.display === 'inline' || values.display === 'none' || isAtomicInline(values) ||
    isOutOfFlow(values));
}

// A block whose one child is a text node of collapsible, untransformed text (most rows of a
// page): its paragraph made straight, as the walk's paragraph state makes it. False when the
// child is not such a text.
function addPlainParagraph(c, index, entry, node, traits) {
  if (!traits.plainText || !c.dom.isText(node)) return false;
  let text = collapseLeafSpaces(c.dom.data(node), ' ', null);
  if (text === '') return true;
  while (stringEndsWith(text, ' ')) text = StringSlice(text, 0, text.length - 1);
  if (leafTextCollapsesToNothing(text, traits.whiteSpace)) return true;
  // The leaf as addParagraph makes it of the walk's paragraph state, without that state and its
  // lists' copies.
  const run = { start: 0, end: text.length, style: collectedTraitsTextStyle(traits), values: traits.values, element: null,
                smallCaps: false };
  const leafIndex = c.entries.length;
  ArrayPush(c.entries, { isTextLeaf: true, parentIndex: index, leaf: paragraphLeaf(text, [run], [], [node, 0, ' '], traits) });
  if (entry.textLeafIndex === undefined) entry.textLeafIndex = leafIndex;
  addTextLeafIndex(entry, leafIndex);
  return true;
}

// Replaced elements and form controls lay out no content of their own here: a select keeps
// its option labels for its size, a button input gets its label as a text leaf. Returns the
// children laid out: a checkbox's or radio's ::before and ::after boxes (custom ticks are made so).
function leafElementChildren(c, entry, index) {
  const dom = c.dom;
  const element = entry.element;
  if (entry.localName === 'select') entry.optionLabels = selectOptionLabels(element, dom);
  const label = entry.localName === 'input' ? buttonInputLabel(element, dom, entry.values) : null;
  if (label !== null && label !== '') {
    entry.textLeafIndex = addLeaf(c, index, label, entry.values, undefined);
    entry.textLeafIndices = [entry.textLeafIndex];
  }
  return entry.localName === 'input' && typeof dom.generatedChildren === 'function' && checkableInput(element, dom)
    ? dom.generatedChildren(element) : [];
}

// An element and what it holds, as entries. `known`: the element's computed values when the
// caller has them.
function walkElement(c, element, parentIndex, inheritedFirstLetter, inheritedFirstLine, known) {
  const dom = c.dom;
  const values = known !== undefined ? known : dom.valuesOf(element);
  if (values === null) return;
  // What the walk asks of the values, asked once for a run of elements that share them.
  const traits = collectedTraitsOf(values);
  if (traits.display === 'none') return;
  if (traits.display === 'contents') {
    walkContentsChildren(c, element, parentIndex, values);
    return;
  }
  if (traits.outOfFlow && parentIndex >= 0) addStaticAnchor(c, parentIndex, values);
  const index = c.entries.length;
  const entry = addElementEntry(c, element, parentIndex, values, traits);
  const inner = traits.inner;
  if (inner === 'grid') c.trackEstimate += gridTrackEstimate(values);
  const children = SetHas(LAYOUT_LEAF_NAMES, entry.localName) ? leafElementChildren(c, entry, index)
    : dom.children(element);
  // Nothing under it: no paragraph, anonymous item or child to gather (a page of empty rows).
  if (children.length === 0) return;
  // The first line's first letter takes the element's ::first-letter style, until a block
  // child comes first; so does its first line the ::first-line style.
  let firstLetter = null;
  let firstLine = null;
  if (inner !== 'flex' && inner !== 'grid' && layoutParagraphsEnabled) {
    // Asked again: a control's children, collected above, may have left another values' traits.
    const rowTraits = collectedTraitsOf(values);
    firstLetter = rowTraits.firstLetterHost && typeof dom.firstLetterValuesOf === 'function'
      ? dom.firstLetterValuesOf(element) : null;
    if (firstLetter === null && inheritedFirstLetter !== undefined) firstLetter = inheritedFirstLetter;
    firstLine = rowTraits.firstLetterHost && typeof dom.firstLineValuesOf === 'function'
      ? dom.firstLineValuesOf(element) : null;
    if (firstLine === null && inheritedFirstLine !== undefined) firstLine = inheritedFirstLine;
    // A row of one plain text (most rows of a page) is its own paragraph, and no ancestor of what
    // its walk adds.
    if (firstLetter === null && firstLine === null && children.length === 1 &&
        addPlainParagraph(c, index, entry, children[0], rowTraits)) {
      return;
    }
  }
  ArrayPush(c.ancestors, { index, values });
  if (inner === 'flex' || inner === 'grid') walkItemChildren(c, entry, index, children);
  else if (layoutParagraphsEnabled) walkBlockChildren(c, entry, index, children, firstLetter, firstLine);
  else walkDirectTextChildren(c, entry, index, children);
  c.ancestors.length--;
}

// A display: contents element makes no entry: its children are its parent's, and in a flex or
// grid container its text is an anonymous item of the container's.
function walkContentsChildren(c, element, parentIndex, values) {
  const dom = c.dom;
  const children = dom.children(element);
  const parent = parentIndex >= 0 ? c.entries[parentIndex] : undefined;
  const itemsParent = parent !== undefined && parent.values !== undefined && innerDisplay(parent.values.display) !== 'block';
  for (let i = 0; i < children.length; i++) {
    if (!dom.isText(children[i])) {
      walkElement(c, children[i], parentIndex, undefined, undefined, undefined);
      continue;
    }
    const text = itemsParent ? normalizeLeafText(dom.data(children[i]), values['white-space']) : '';
    if (text === '') continue;
    const leafIndex = addLeaf(c, parentIndex, text, values, undefined);
    if (parent.textLeafIndex === undefined) parent.textLeafIndex = leafIndex;
    addTextLeafIndex(parent, leafIndex);
  }
}

// An out-of-flow box with an axis left to its static position keeps a zero-size anchor in
// the block flow it came from: where the anchor lands is that static position.
// The anchor is itself out of flow, placed by its container at the source box's size. A flex
// or grid container that is the box's containing block places the box itself.
function addStaticAnchor(c, parentIndex, values) {
  const parentValues = c.entries[parentIndex].values;
  if (!needsStaticAnchor(values, parentValues)) return;
  if (innerDisplay(parentValues.display) !== 'block' && containingBlockIndex(c.ancestors, values) === parentIndex) return;
  ArrayPush(c.entries, { staticAnchor: true, parentIndex, sourceIndex: c.entries.length + 1, aligned: true, width: 0,
                         height: 0 });
}

// An element's own entry, pushed.
function addElementEntry(c, element, parentIndex, values, traits) {
  // With the fields the collection and the encoding add to most entries, so that they are not
  // added one by one to a store of their own.
  const entry = { element, values, parentIndex, outOfFlow: traits.outOfFlow, fixedToViewport: false,
                  localName: c.dom.localName(element), documentElement: element === c.documentElement,
                  textLeafIndex: undefined, textLeafIndices: undefined, viewportOwnsOverflow: false, parentValues: null,
                  attributes: null, controlBaseline: undefined };
  if (traits.floats) c.floatValues = true;
  if (traits.wraps) c.wrapValues = true;
  if (entry.outOfFlow) {
    entry.layoutParentIndex = containingBlockIndex(c.ancestors, values);
    entry.fixedToViewport = values.position === 'fixed' && entry.layoutParentIndex === -1;
  }
  ArrayPush(c.entries, entry);
  return entry;
}

// A flex or grid container's children: text between element children becomes anonymous items.
function walkItemChildren(c, entry, index, children) {
  const dom = c.dom;
  let pending = '';
  let pendingNodes = [];
  for (let i = 0; i < children.length; i++) {
    if (dom.isText(children[i])) {
      pending += dom.data(children[i]);
      ArrayPush(pendingNodes, children[i]);
      continue;
    }
    addAnonymousItem(c, entry, index, pending, pendingNodes);
    pending = '';
    pendingNodes = [];
    walkElement(c, children[i], index, undefined, undefined, undefined);
  }
  addAnonymousItem(c, entry, index, pending, pendingNodes);
}

function addAnonymousItem(c, entry, index, pending, pendingNodes) {
  const values = entry.values;
  const text = normalizeLeafText(pending, values['white-space']);
  if (text === '') return;
  addTextLeafIndex(entry, addLeaf(c, index, text, values, anonymousItemTextNodes(pendingNodes, text, values, c.dom)));
}

// Without paragraph layout: a block's direct text is one leaf, its elements walked after it.
function walkDirectTextChildren(c, entry, index, children) {
  const dom = c.dom;
  let direct = '';
  for (let i = 0; i < children.length; i++) if (dom.isText(children[i])) direct += dom.data(children[i]);
  const text = normalizeLeafText(direct, entry.values['white-space']);
  if (text !== '') {
    entry.textLeafIndex = addLeaf(c, index, text, entry.values, undefined);
    entry.textLeafIndices = [entry.textLeafIndex];
  }
  for (let i = 0; i < children.length; i++) {
    if (!dom.isText(children[i])) walkElement(c, children[i], index, undefined, undefined, undefined);
  }
}

// A block container's children: its inline content gathered into paragraphs between its
// block-level children.
function walkBlockChildren(c, entry, index, children, firstLetter, firstLine) {
  const paragraph = visitBlockChildren(c, entry, children, entry.values, newParagraph(index, [], firstLetter, firstLine));
  flushParagraph(c, entry, paragraph, true);
}

// Visits `list` (the block's children, or a display: contents child's) into `paragraph`;
// returns the paragraph open after them (a block child ends the one before it).
function visitBlockChildren(c, entry, list, textValues, paragraph) {
  const dom = c.dom;
  const values = entry.values;
  for (let i = 0; i < list.length; i++) {
    const child = list[i];
    if (dom.isText(child)) {
      inlineText(c, child, textValues, paragraph);
      continue;
    }
    const childValues = dom.valuesOf(child);
    const inlineLevel = isInlineLevelElement(dom, child, childValues);
    if (childValues !== null && childValues.display === 'contents' && !inlineLevel) {
      // A display: contents element with block children: its children are this block's.
      ArrayPush(paragraph.contentsStack, { values: childValues, parentValues: textValues });
      paragraph = visitBlockChildren(c, entry, dom.children(child), childValues, paragraph);
      paragraph.contentsStack.length--;
      continue;
    }
    if (inlineLevel) {
      inlineElement(c, child, childValues, textValues, paragraph);
      continue;
    }
    // A float after text keeps the paragraph whole: it goes before the paragraph's lines in
    // the block's flow, so it stands at their top and they are set round it.
    if (childValues !== null && childValues.float !== undefined && childValues.float !== 'none' &&
        !isOutOfFlow(childValues) && !leafTextCollapsesToNothing(paragraph.text, values['white-space'])) {
      walkFloatWithMarker(c, child, childValues, paragraph);
      continue;
    }
    // A block child before any text holds the first line, and so the first letter.
    const holds = holdsFirstLine(paragraph, childValues, values);
    const passed = holds ? paragraph.firstLetter : null;
    const passedLine = holds && paragraph.firstLine !== undefined ? paragraph.firstLine : null;
    const host = paragraph.host;
    paragraph = flushParagraph(c, entry, paragraph, false);
    walkElement(c, child, host, passed === null ? undefined : passed, passedLine === null ? undefined : passedLine,
                childValues);
  }
  return paragraph;
}

// Whether a block child takes the paragraph's first-letter and first-line styles: it comes
// before any of the paragraph's text.
function holdsFirstLine(paragraph, childValues, values) {
  const firstStyled = (paragraph.firstLetter !== null && paragraph.firstLetter !== undefined) ||
    (paragraph.firstLine !== null && paragraph.firstLine !== undefined);
  return firstStyled && childValues !== null && FIRST_LETTER_HOSTS[childValues.display] === true &&
    (childValues.float === undefined || childValues.float === 'none') &&
    leafTextCollapsesToNothing(paragraph.text, values['white-space']) && !paragraphHasAtoms(paragraph);
}

// Whether the paragraph gathered nothing (a block child after another).
function paragraphIsEmpty(paragraph) {
  return paragraph.text === '' && paragraph.runs.length === 0 && paragraph.atoms.length === 0 &&
    paragraph.inlines.length === 0 && paragraph.textNodes.length === 0 && paragraph.proxies === null &&
    paragraph.hasContents === false && paragraph.afterAtom === -1;
}

// Ends the paragraph: its leaf and inline elements go to the block's entry. Returns the
// paragraph that follows it (unless `last`).
function flushParagraph(c, entry, paragraph, last) {
  // Nothing gathered: only the first line's styles end.
  if (paragraphIsEmpty(paragraph)) {
    paragraph.firstLetter = null;
    paragraph.firstLine = null;
    return paragraph;
  }
  const values = entry.values;
  const space = values['white-space'];
  if (space !== 'pre' && space !== 'pre-wrap' && space !== 'break-spaces') hangTrailingSpaces(paragraph);
  coverTextWithRuns(paragraph, values);
  // Markers alone make no line: their boxes keep their places in the block's flow.
  if (paragraph.atoms.length > 0 && markersOnly(paragraph, values)) paragraph.atoms = [];
  if (paragraph.text !== '' || paragraph.atoms.length > 0) addParagraphLeaf(c, entry, paragraph);
  for (let k = 0; k < paragraph.inlines.length; k++) {
    if (entry.inlineElements === undefined) entry.inlineElements = [];
    ArrayPush(entry.inlineElements, paragraph.inlines[k]);
  }
  if (last === true) return paragraph;
  // Inside a display: contents element the next paragraph is still under it.
  const contentsStack = [];
  for (let k = 0; k < paragraph.contentsStack.length; k++) ArrayPush(contentsStack, paragraph.contentsStack[k]);
  return newParagraph(paragraph.host, contentsStack, null, null);
}

// Trailing collapsible space hangs at the end of the paragraph: it goes, back to the last atom.
function hangTrailingSpaces(paragraph) {
  let keep = 0;
  for (let k = 0; k < paragraph.atoms.length; k++) {
    if (paragraph.atoms[k].edge === undefined && paragraph.atoms[k].marker !== true) keep = paragraph.atoms[k].at;
  }
  while (paragraph.text.length > keep && stringEndsWith(paragraph.text, ' ')) {
    paragraph.text = StringSlice(paragraph.text, 0, paragraph.text.length - 1);
  }
  // Inline edges after the trimmed spaces close the text.
  for (let k = 0; k < paragraph.atoms.length; k++) {
    if (paragraph.atoms[k].at > paragraph.text.length) paragraph.atoms[k].at = paragraph.text.length;
  }
}

// The paragraph's runs cut to its text, emptied ones dropped, covering the text end to end: a
// trimmed gap joins the run before it.
function coverTextWithRuns(paragraph, values) {
  // Most paragraphs keep every run: the list is copied to its own size later anyway.
  let kept = paragraph.runs;
  let emptied = false;
  for (let r = 0; r < kept.length; r++) {
    const run = kept[r];
    run.end = MathMin(run.end, paragraph.text.length);
    if (run.start >= run.end) emptied = true;
  }
  if (emptied) kept = keptRuns(paragraph.runs);
  if (kept.length === 0) ArrayPush(kept, { start: 0, end: 0, style: collectedTextStyleFor(values), values, element: null });
  kept[0].start = 0;
  for (let r = 0; r < kept.length; r++) kept[r].end = r + 1 < kept.length ? kept[r + 1].start : paragraph.text.length;
  paragraph.runs = kept;
}

// The paragraph's leaf, its markers told which leaf places them.
function addParagraphLeaf(c, entry, paragraph) {
  const leafIndex = addParagraph(c, paragraph.host, paragraph, entry.values);
  if (leafIndex === undefined) return;
  for (let k = 0; k < paragraph.atoms.length; k++) {
    const marker = paragraph.atoms[k];
    if (marker.marker !== true) continue;
    if (marker.float !== undefined) c.entries[marker.float].floatMarker = { leaf: leafIndex, id: k };
    else c.entries[marker.anchor].marker = { leaf: leafIndex, id: k };
  }
  if (entry.textLeafIndex === undefined) entry.textLeafIndex = leafIndex;
  addTextLeafIndex(entry, leafIndex);
}

// Collapsible white space: each run becomes one space, none after `last` (a space or forced break
// before the text). With `offsets`, offsets[i] is where character i of the text lands.
// Where the text nodes of an anonymous item went in its text, for the geometry of ranges: node,
// start and the character its collapsible spaces follow (null when they are kept), as a
// paragraph lists them; undefined when the text is not theirs collapsed.
function anonymousItemTextNodes(nodes, text, values, dom) {
  const whiteSpace = values['white-space'];
  const collapses = whiteSpace !== 'pre' && whiteSpace !== 'pre-wrap' && whiteSpace !== 'break-spaces';
  const out = [];
  let joined = '';
  for (let i = 0; i < nodes.length; i++) {
    const before = joined === '' ? ' ' : StringSlice(joined, -1);
    ArrayPush(out, nodes[i], joined.length, collapses ? before : null);
    joined += collapses ? collapseLeafSpaces(dom.data(nodes[i]), before, null) : dom.data(nodes[i]);
  }
  if (collapses) while (stringEndsWith(joined, ' ')) joined = StringSlice(joined, 0, joined.length - 1);
  return joined === text ? out : undefined;
}

function collapseLeafSpaces(data, last, offsets) {
  // Copied by the run, not by the character: a string grown by one character at a time costs a
  // rope node per character, which a 1 MB paragraph pays again on every collection.
  let out = '';
  let from = 0;
  let length = 0;
  let afterSpace = last === ' ' || last === '\n';
  for (let i = 0; i < data.length; i++) {
    if (offsets !== null) offsets[i] = length;
    const unit = StringCharCodeAt(data, i);
    if (unit === 0x20 || unit === 0x09 || unit === 0x0a || unit === 0x0c || unit === 0x0d) {
      if (unit !== 0x20 || afterSpace) {
        out += StringSlice(data, from, i);
        if (!afterSpace) out += ' ';
        from = i + 1;
      }
      if (!afterSpace) length++;
      afterSpace = true;
    } else {
      length++;
      afterSpace = false;
    }
  }
  if (offsets !== null) offsets[data.length] = length;
  return from === 0 ? data : out + StringSlice(data, from);
}

// pre-line: spaces and tabs collapse as in normal text, line feeds stay as forced breaks, and the
// spaces on either side of a line feed go.
function collapsePreLineSpaces(data, last) {
  let out = '';
  let start = 0;
  for (let i = 0; i <= data.length; i++) {
    if (i < data.length && StringCharCodeAt(data, i) !== 0x0a) continue;
    const previous = out === '' ? last : StringSlice(out, -1);
    let piece = collapseLeafSpaces(StringSlice(data, start, i), previous === '\n' ? ' ' : previous, null);
    if (i < data.length) {
      while (stringEndsWith(piece, ' ')) piece = StringSlice(piece, 0, piece.length - 1);
      if (piece === '') while (stringEndsWith(out, ' ')) out = StringSlice(out, 0, out.length - 1);
      piece += '\n';
    }
    out += piece;
    start = i + 1;
  }
  return out;
}

const layoutFromCodePoint = StringCtor.fromCodePoint;

// The text of a `content` value: quoted strings (escapes resolved) and attr(name); null when the
// value gives no box. Anything else is reported and gives no box. `attribute(name)` reads the
// origin's attributes (null when absent).
function generatedContentText(content, attribute) {
  if (content === undefined || content === null) return null;
  const text = StringTrim(content);
  if (text === '' || text === 'none' || text === 'normal') return null;
  let out = '';
  let i = 0;
  const space = (ch) => ch === ' ' || ch === '\t' || ch === '\n' || ch === '\r' || ch === '\f';
  while (i < text.length) {
    const ch = text[i];
    if (space(ch)) { i++; continue; }
    if (ch === '"' || ch === "'") {
      let j = i + 1;
      let closed = false;
      while (j < text.length) {
        const c = text[j];
        if (c === ch) { closed = true; j++; break; }
        if (c === '\\') {
          j++;
          if (j >= text.length) break;
          let hex = '';
          while (hex.length < 6 && j < text.length && RegExpTest(/[0-9a-fA-F]/, text[j])) hex += text[j++];
          if (hex !== '') {
            if (j < text.length && space(text[j])) j++;
            let code = 0;
            for (let k = 0; k < hex.length; k++) code = code * 16 + StringIndexOf('0123456789abcdef', StringToLowerCase(hex[k]));
            out += code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ? '\ufffd' : layoutFromCodePoint(code);
          } else if (text[j] === '\n') {
            j++;
          } else {
            out += text[j++];
          }
          continue;
        }
        out += c;
        j++;
      }
      if (!closed) break;
      i = j;
      continue;
    }
    const call = RegExpExec(/^attr\(\s*([-_a-zA-Z0-9]+)\s*\)/, StringSlice(text, i));
    if (call !== null) {
      const value = attribute(StringToLowerCase(call[1]));
      if (value !== null) out += value;
      i += call[0].length;
      continue;
    }
    reportUnsupportedCss('content', content);
    return null;
  }
  if (i < text.length) {
    reportUnsupportedCss('content', content);
    return null;
  }
  return out;
}

// Text under a display: contents element whose white-space keeps it on one line (nowrap, pre)
// inside a wrapping paragraph: its spaces become no-break spaces of the same width, so the line
// breaks only around it and pre spaces stay as written.
const NO_BREAK_SPACE = '\u00a0';
function keepContentsRunsUnbroken(leaf) {
  let text = '';
  let at = 0;
  for (let r = 0; r < leaf.runs.length; r++) {
    const run = leaf.runs[r];
    const ancestors = run.ancestors;
    if (ancestors === undefined) continue;
    // The innermost contents element whose white-space differs from its parent's decides.
    let whiteSpace = leaf.whiteSpace;
    for (let k = ancestors.length - 1; k >= 0; k--) {
      const a = ancestors[k];
      if (a.parentValues !== null && a.parentValues !== undefined && a.values['white-space'] !== a.parentValues['white-space']) {
        whiteSpace = a.values['white-space'];
        break;
      }
    }
    if (whiteSpace !== 'nowrap' && whiteSpace !== 'pre') continue;
    text += StringSlice(leaf.text, at, run.start);
    for (let i = run.start; i < run.end; i++) text += leaf.text[i] === ' ' ? NO_BREAK_SPACE : leaf.text[i];
    at = run.end;
  }
  if (at > 0) leaf.text = text + StringSlice(leaf.text, at);
}

// A static-position anchor's record: an empty block in its formatting parent's flow.
function encodeStaticAnchor(view, index, entry, sourceValues) {
  if (view === layoutNodesView) ownLayoutRecord(index);
  clearLayoutRecord(view, index, LAYOUT_NODE_STRIDE);
  const at = index * LAYOUT_NODE_STRIDE;
  view[at + LAYOUT_SLOT.parent] = entry.parentIndex;
  if (entry.aligned === true) {
    view[at + LAYOUT_SLOT.position] = 2;
    view[at + LAYOUT_SLOT.width] = entry.width;
    view[at + LAYOUT_SLOT.height] = entry.height;
    view[at + LAYOUT_SLOT.alignSelf] = layoutItemAlignmentCode(sourceValues['align-self']);
    view[at + LAYOUT_SLOT.justifySelf] = layoutItemAlignmentCode(sourceValues['justify-self']);
  }
  const autoPairs = [LAYOUT_SLOT.insetTop, LAYOUT_SLOT.insetRight, LAYOUT_SLOT.insetBottom, LAYOUT_SLOT.insetLeft,
    LAYOUT_SLOT.minWidth, LAYOUT_SLOT.minHeight, LAYOUT_SLOT.flexBasis];
  for (let i = 0; i < autoPairs.length; i++) view[at + autoPairs[i] + 1] = layoutLengthUnits.auto;
  view[at + LAYOUT_SLOT.maxWidth + 1] = layoutLengthUnits.none;
  view[at + LAYOUT_SLOT.maxHeight + 1] = layoutLengthUnits.none;
  view[at + LAYOUT_SLOT.boxSizing] = 1;
  view[at + LAYOUT_SLOT.reserved67] = -1;
  view[at + LAYOUT_SLOT.reserved68] = -1;
  view[at + LAYOUT_SLOT.colspan] = 1;
  view[at + LAYOUT_SLOT.rowspan] = 1;
  view[at + LAYOUT_SLOT.columnSpan] = 1;
}

// A simple text leaf's record: measured, content-sized, shrinkable. Every leaf's is the same but
// for its parent and shrink, so each is copied from one made once (a page's leaves were written
// slot by slot, mostly in the lower tiers, on its first layout).
function encodeTextLeaf(view, index, entry) {
  if (view === layoutNodesView) ownLayoutRecord(index);
  const at = index * LAYOUT_NODE_STRIDE;
  TypedArraySet(view, textLeafRecordTemplate(), at);
  view[at + LAYOUT_SLOT.parent] = entry.parentIndex;
  // A centred button label keeps its size.
  view[at + LAYOUT_SLOT.flexShrink] = entry.parentCentersLabel === true ? 0 : 1;
  layoutState.layoutTextLeaves[index] = entry.leaf;
}
let textLeafRecord = null;
function textLeafRecordTemplate() {
  if (textLeafRecord !== null) return textLeafRecord;
  const record = new Float32ArrayCtor(LAYOUT_NODE_STRIDE);
  record[LAYOUT_SLOT.flags] = 1;
  const autoPairs = [LAYOUT_SLOT.insetTop, LAYOUT_SLOT.insetRight, LAYOUT_SLOT.insetBottom, LAYOUT_SLOT.insetLeft,
    LAYOUT_SLOT.width, LAYOUT_SLOT.height, LAYOUT_SLOT.minWidth, LAYOUT_SLOT.minHeight, LAYOUT_SLOT.flexBasis];
  for (let i = 0; i < autoPairs.length; i++) record[autoPairs[i] + 1] = layoutLengthUnits.auto;
  record[LAYOUT_SLOT.maxWidth + 1] = layoutLengthUnits.none;
  record[LAYOUT_SLOT.maxHeight + 1] = layoutLengthUnits.none;
  record[LAYOUT_SLOT.reserved67] = -1;
  record[LAYOUT_SLOT.reserved68] = -1;
  record[LAYOUT_SLOT.colspan] = 1;
  record[LAYOUT_SLOT.rowspan] = 1;
  record[LAYOUT_SLOT.columnSpan] = 1;
  textLeafRecord = record;
  return record;
}

export { LAYOUT_LEAF_NAMES, encodeInlineProxy, collectedEntriesTraits, collectLayoutEntries, collectLayoutSubtree, collapseLeafSpaces,
  generatedContentText, encodeStaticAnchor, encodeTextLeaf, collectLayoutChild, keepCollectedTraits, isInlineLevelElement,
  leafTextCollapsesToNothing };
