// SVG documents as image sources: an image element whose source is SVG gets the bytes undecoded;
// the script parses them as an XML document, records its intrinsic size with the native side and
// draws it, from its own attributes, style sheet and style attributes (no page style reaches it),
// into the element's pixels through the native SVG image store.
import './SvgLayers.js'; // evaluated before this module
import { paintState } from '../paint/PaintShared.js';
import { ArrayPop, FunctionCall, HTML_NAMESPACE, MapCtor, MapDelete, MapForEach, MapGet, MapSet, MathMax,
  NumberIsFinite, ObjectFreeze, ReflectOwnKeys, SVG_NAMESPACE_URI, SetCtor, SetHas, StringCharCodeAt,
  StringIncludes, StringSlice, WeakMapCtor, WeakMapGet, WeakMapSet, asciiLower,
  newList, trimCssWhitespace } from '../frame/intrinsics.js';
import { native, setTimeoutInternal } from '../frame/bootstrap.js';
import { CDATA_SECTION_NODE, ELEMENT_NODE, TEXT_NODE, documentElementState, stateOf } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { newDocument } from '../interfaces/document.js';
import { XmlDocumentParser } from '../markup/xml-parser.js';
import { parseStylesheetSelector } from '../selectors/parser.js';
import { matchesComplexSelector, stylesheetSelectorContext } from '../selectors/matcher.js';
import { styleEndsWith, styleListPush } from '../style/StyleIntrinsics.js';
import { parseCssColor } from '../style/CssColors.js';
import { canonicalSvgUnit, shimmedCssByProperty } from '../style/CssShim.js';
import { svgPresentationAttributes } from '../style/StyleSnapshot.js';
import { declarationWins, fallbackCssMediaMatches, fallbackDeclarations, parseCssRules } from '../style/FallbackCascade.js';
import { MapClear, MapSize } from '../layout/LayoutDriver.js';
import { htmlTagIs } from '../forms/tables.js';
import { imageStates } from '../images/HTMLImageElement.js';
import { svgMathCeil, svgMathFloor, svgMathLog2, svgMathRound, svgPointsList, svgPush } from './SvgPathData.js';
import { buildSvgSceneCommands, svgAttribute, svgHref, svgLengthOf, svgSceneRefusal, svgTreeRootOf } from './SvgScene.js';
import { SvgCommandArray, svgMaximumCommandValues, svgMaximumRasterSide, svgResolutionStamp } from './SvgRaster.js';
const svgImageDocuments = new WeakMapCtor(); // image element state -> { root, metadata, generation }
let svgImageDocumentsBound = 0;
const svgDefaultObjectWidth = 300;
const svgDefaultObjectHeight = 150;


// An absolute length of an outermost svg's width or height attribute; null for none, a
// percentage or anything unreadable.
function svgIntrinsicLength(text) {
  if (text === null) return null;
  const value = trimCssWhitespace(text);
  if (value === '' || styleEndsWith(value, '%')) return null;
  const length = svgLengthOf(value, 'x', { viewportWidth: 0, viewportHeight: 0 }, 16);
  return NumberIsFinite(length) && length >= 0 ? length : null;
}

// The intrinsic sizes, ratio and natural (concrete default) size of an SVG image document.
function svgImageMetadata(root) {
  const intrinsicWidth = svgIntrinsicLength(svgAttribute(root, 'width'));
  const intrinsicHeight = svgIntrinsicLength(svgAttribute(root, 'height'));
  let ratio = null;
  const box = svgAttribute(root, 'viewBox') === null ? [] : svgPointsList(svgAttribute(root, 'viewBox'));
  if (box.length === 4 && box[2] > 0 && box[3] > 0) ratio = box[2] / box[3];
  else if (intrinsicWidth !== null && intrinsicHeight !== null && intrinsicWidth > 0 && intrinsicHeight > 0) {
    ratio = intrinsicWidth / intrinsicHeight;
  }
  let naturalWidth;
  let naturalHeight;
  if (intrinsicWidth !== null && intrinsicHeight !== null) {
    naturalWidth = intrinsicWidth; naturalHeight = intrinsicHeight;
  } else if (intrinsicWidth !== null) {
    naturalWidth = intrinsicWidth; naturalHeight = ratio !== null ? intrinsicWidth / ratio : svgDefaultObjectHeight;
  } else if (intrinsicHeight !== null) {
    naturalHeight = intrinsicHeight; naturalWidth = ratio !== null ? intrinsicHeight * ratio : svgDefaultObjectWidth;
  } else if (ratio !== null) {
    // The largest size of the image's ratio that fits the default object size.
    if (ratio >= svgDefaultObjectWidth / svgDefaultObjectHeight) {
      naturalWidth = svgDefaultObjectWidth; naturalHeight = svgDefaultObjectWidth / ratio;
    } else {
      naturalHeight = svgDefaultObjectHeight; naturalWidth = svgDefaultObjectHeight * ratio;
    }
  } else {
    naturalWidth = svgDefaultObjectWidth; naturalHeight = svgDefaultObjectHeight;
  }
  return { __proto__: null, intrinsicWidth, intrinsicHeight, ratio, naturalWidth, naturalHeight,
    emptyRender: !(naturalWidth > 0 && naturalHeight > 0) };
}

// The document's own style sheet: the rules of its <style> elements in tree order, each arm read
// by the selector engine. Refused beyond what a document may ask of the matcher.
const svgImageMaximumSheetText = 1 << 20; // UTF-16 units over all style elements
const svgImageMaximumMatchWork = 1 << 22; // rule arms times elements
function svgImageStyleSheet(root) {
  const documentState = svgTreeRootOf(root);
  const rules = newList();
  let elements = 0;
  let textLength = 0;
  const stack = [documentState];
  while (stack.length > 0) {
    const node = ArrayPop(stack);
    if (node.type === ELEMENT_NODE) {
      elements++;
      const type = getAttributeValue(node, 'type');
      if (node.localName === 'style' && (node.namespace === SVG_NAMESPACE_URI || node.namespace === HTML_NAMESPACE) &&
          (type === null || type === '' || asciiLower(trimCssWhitespace(type)) === 'text/css')) {
        let text = '';
        const children = node.children;
        for (let i = 0; i < children.length; i++) {
          const child = stateOf(children[i]);
          if (child.type === TEXT_NODE || child.type === CDATA_SECTION_NODE) text += child.data;
        }
        textLength += text.length;
        if (textLength > svgImageMaximumSheetText) throw svgSceneRefusal('svg-style-budget', 'SVG style sheet is beyond its budget');
        const parsed = parseCssRules(text, parseStylesheetSelector);
        for (let i = 0; i < parsed.length; i++) styleListPush(rules, parsed[i]);
      }
    }
    const children = node.children;
    if (children !== undefined && children !== null) {
      for (let i = children.length - 1; i >= 0; i--) svgPush(stack, stateOf(children[i]));
    }
  }
  let arms = 0;
  for (let i = 0; i < rules.length; i++) arms += rules[i].arms.length;
  if (arms * elements > svgImageMaximumMatchWork) throw svgSceneRefusal('svg-style-budget', 'SVG style sheet is beyond its budget');
  return { __proto__: null, document: documentState, rules };
}

// Computed SVG values of a document no page style reaches: presentation attributes, then the
// document's own rules and style attributes in cascade order, over the parent's inherited values.
const svgInheritedProperties = new SetCtor(['fill', 'fill-opacity', 'fill-rule', 'stroke', 'stroke-width', 'stroke-opacity',
  'stroke-linecap', 'stroke-linejoin', 'stroke-miterlimit', 'stroke-dasharray', 'stroke-dashoffset', 'color', 'visibility',
  'font-family', 'font-size', 'font-weight', 'font-style', 'text-anchor', 'dominant-baseline', 'letter-spacing']);
const svgPrivateInitialValues = ObjectFreeze({ __proto__: null, fill: 'black', 'fill-opacity': '1', 'fill-rule': 'nonzero',
  stroke: 'none', 'stroke-width': '1', 'stroke-opacity': '1', 'stroke-linecap': 'butt', 'stroke-linejoin': 'miter',
  'stroke-miterlimit': '4', 'stroke-dasharray': 'none', 'stroke-dashoffset': '0', color: 'black', visibility: 'visible',
  'font-family': 'serif', 'font-size': '16px', 'font-weight': '400', 'font-style': 'normal', 'text-anchor': 'start',
  'dominant-baseline': 'auto', 'letter-spacing': 'normal', opacity: '1', display: 'inline', 'stop-color': 'black',
  'stop-opacity': '1', filter: 'none' });
// The properties a presentation attribute sets: the page's list, and filter.
const svgPrivatePresentationAttributes = [...svgPresentationAttributes, 'filter'];
// A declared value as the property keeps it; null for one it cannot take (dropped as an invalid
// declaration is, so the next one in the cascade applies).
function svgPrivateDeclaredValue(name, value) {
  if (svgPrivateInitialValues[name] === undefined) return null;
  let text = trimCssWhitespace(value);
  if (text === '' || text === 'inherit') return null;
  if (text === 'initial') return svgPrivateInitialValues[name];
  const shim = MapGet(shimmedCssByProperty, name);
  if (shim !== undefined) {
    text = shim.canonical(text);
    if (text === null) return null;
  } else if (name === 'color') {
    if (parseCssColor(text, null) === null) return null;
  } else if (name === 'opacity') {
    if (canonicalSvgUnit(text) === null) return null;
  } else if (StringIncludes(text, ';') || StringIncludes(text, '!')) {
    return null;
  }
  return text;
}
function svgPrivateValuesResolver(sheet = null, viewportWidth = 0, viewportHeight = 0) {
  const memo = new MapCtor();
  const context = sheet !== null && sheet.rules.length > 0 ? stylesheetSelectorContext(sheet.document) : null;
  const resolve = (state) => {
    const known = MapGet(memo, state);
    if (known !== undefined) return known;
    const parent = state.parent;
    const inherited = parent !== null && parent !== undefined && parent.type === ELEMENT_NODE ? resolve(parent) : null;
    const values = { __proto__: null };
    const names = ReflectOwnKeys(svgPrivateInitialValues);
    for (let i = 0; i < names.length; i++) {
      const name = names[i];
      values[name] = inherited !== null && SetHas(svgInheritedProperties, name) ? inherited[name] : svgPrivateInitialValues[name];
    }
    for (let i = 0; i < svgPrivatePresentationAttributes.length; i++) {
      const value = getAttributeValue(state, svgPrivatePresentationAttributes[i]);
      const declared = value === null ? null : svgPrivateDeclaredValue(svgPrivatePresentationAttributes[i], value);
      if (declared !== null) values[svgPrivatePresentationAttributes[i]] = declared;
    }
    // The rules that match, then the style attribute; each property takes its winning declaration.
    const candidates = newList();
    const offer = (declarations, inline, specificity) => {
      for (let d = 0; d < declarations.length; d++) {
        const declaration = declarations[d];
        const value = svgPrivateDeclaredValue(declaration.name, declaration.value);
        if (value === null) continue;
        styleListPush(candidates, { __proto__: null, name: declaration.name, value, important: declaration.important, inline,
          specificity, order: candidates.length });
      }
    };
    if (context !== null) {
      const rules = sheet.rules;
      for (let r = 0; r < rules.length; r++) {
        const rule = rules[r];
        let mediaOk = true;
        for (let m = 0; m < rule.media.length && mediaOk; m++) {
          mediaOk = fallbackCssMediaMatches(rule.media[m], viewportWidth, viewportHeight);
        }
        if (!mediaOk) continue;
        let specificity = -1;
        for (let a = 0; a < rule.arms.length; a++) {
          const arm = rule.arms[a];
          if (arm.specificity > specificity && matchesComplexSelector(state, arm.selector, context)) specificity = arm.specificity;
        }
        if (specificity >= 0) offer(rule.declarations, false, specificity);
      }
    }
    const style = getAttributeValue(state, 'style');
    if (style !== null) offer(fallbackDeclarations(style), true, 0);
    const winners = new MapCtor();
    for (let i = 0; i < candidates.length; i++) {
      const candidate = candidates[i];
      const previous = MapGet(winners, candidate.name);
      if (previous === undefined || declarationWins(candidate, previous)) MapSet(winners, candidate.name, candidate);
    }
    MapForEach(winners, (winner, name) => { values[name] = winner.value; });
    // Colours resolve against this element's own color.
    const colour = parseCssColor(values.color, null);
    if (colour !== null) values.color = 'rgba(' + colour[0] * 255 + ', ' + colour[1] * 255 + ', ' + colour[2] * 255 + ', ' + colour[3] + ')';
    MapSet(memo, state, values);
    return values;
  };
  return resolve;
}

// The stream of an SVG image document drawn at `width` by `height` pixels.
function buildPrivateSvgImageCommands(root, metadata, width, height, sheet = null, images = null) {
  const box = { contentWidth: metadata.naturalWidth, contentHeight: metadata.naturalHeight };
  return buildSvgSceneCommands(root, box, width, height, [0, 0, 0, 1], null, null, null, null,
    svgPrivateValuesResolver(sheet, metadata.naturalWidth, metadata.naturalHeight), images ?? new MapCtor());
}

// The document's <image> elements with data: pictures, decoded natively (within the image budget)
// for the element's load: a map of element to { index, width, height }. Other references are not
// fetched, as an SVG image fetches nothing.
const svgImageMaximumNestedImages = 64;
function decodeSvgImageNestedImages(image, generation, root) {
  const images = new MapCtor();
  if (typeof native.svgImageNestedDecode !== 'function') return images;
  const stack = [root];
  let asked = 0;
  while (stack.length > 0 && asked < svgImageMaximumNestedImages) {
    const node = ArrayPop(stack);
    if (node.type !== ELEMENT_NODE) continue;
    if (node.localName === 'image' && node.namespace === SVG_NAMESPACE_URI) {
      const href = svgHref(node);
      const url = href === null ? '' : trimCssWhitespace(href);
      if (asciiLower(StringSlice(url, 0, 5)) === 'data:') {
        asked++;
        const picture = FunctionCall(native.svgImageNestedDecode, native, image, generation, url);
        if (picture !== null && picture !== undefined && picture.width > 0 && picture.height > 0) {
          MapSet(images, node, { __proto__: null, index: picture.index, width: picture.width, height: picture.height });
        }
      }
    }
    const children = node.children;
    if (children !== undefined && children !== null) {
      for (let i = children.length - 1; i >= 0; i--) svgPush(stack, stateOf(children[i]));
    }
  }
  return images;
}

function svgImageFailure(diagnostic) {
  return { __proto__: null, ok: false, diagnostic };
}
function svgCommandArrayOf(commands) {
  const array = new SvgCommandArray(commands.length);
  for (let i = 0; i < commands.length; i++) array[i] = commands[i];
  return array;
}

// Hook: the element's source is the SVG document `text` (its bytes decoded natively).
function bindSvgImageElementFromText(image, text) {
  const state = stateOf(image);
  if (!htmlTagIs(state, 'img')) return svgImageFailure('svg-image-receiver');
  const record = WeakMapGet(imageStates, state);
  if (record === undefined) return svgImageFailure('svg-image-receiver');
  let documentState;
  try {
    documentState = newDocument('xml', 'image/svg+xml');
    // A byte-order mark is not content.
    const source = StringCharCodeAt(text, 0) === 0xFEFF ? StringSlice(text, 1) : text;
    new XmlDocumentParser(documentState, source).parse();
  } catch (error) {
    return svgImageFailure('svg-image-parse');
  }
  // A document with errors has an error block for its root.
  const root = documentElementState(documentState) ?? null;
  if (root === null || root.namespace !== SVG_NAMESPACE_URI || root.localName !== 'svg') {
    return svgImageFailure('svg-image-root');
  }
  const metadata = svgImageMetadata(root);
  let sheet;
  try {
    sheet = svgImageStyleSheet(root);
  } catch (error) {
    return svgImageFailure(error !== null && typeof error === 'object' && typeof error.svgFeature === 'string'
      ? error.svgFeature : 'svg-image-style');
  }
  if (typeof native.svgImageSourceMetadata === 'function') {
    FunctionCall(native.svgImageSourceMetadata, native, image, record.loadGeneration, metadata.intrinsicWidth,
      metadata.intrinsicHeight, metadata.ratio, metadata.naturalWidth, metadata.naturalHeight, metadata.emptyRender);
  }
  let images;
  try {
    images = decodeSvgImageNestedImages(image, record.loadGeneration, root);
  } catch (error) {
    return svgImageFailure('svg-image-nested');
  }
  WeakMapSet(svgImageDocuments, state, { root, metadata, sheet, images, generation: record.loadGeneration,
    consumers: new MapCtor() });
  svgImageDocumentsBound++;
  return { __proto__: null, ok: true, metadata };
}

// Hook: the element's pixels at `width` by `height`, for a logical size of `logicalWidth` by
// `logicalHeight` CSS pixels.
function prepareSvgImageElement(image, logicalWidth, logicalHeight, width, height) {
  const state = stateOf(image);
  const bound = state === undefined ? undefined : WeakMapGet(svgImageDocuments, state);
  const record = state === undefined ? undefined : WeakMapGet(imageStates, state);
  if (bound === undefined || record === undefined || bound.generation !== record.loadGeneration) {
    return svgImageFailure('svg-image-unbound');
  }
  let commands;
  try {
    commands = buildPrivateSvgImageCommands(bound.root, bound.metadata, width, height, bound.sheet, bound.images);
  } catch (error) {
    return svgImageFailure(error !== null && typeof error === 'object' && typeof error.svgFeature === 'string'
      ? error.svgFeature : 'svg-image-build');
  }
  if (commands.length > svgMaximumCommandValues) return svgImageFailure('svg-command-budget');
  if (typeof native.svgImageVariantStore !== 'function') return svgImageFailure('svg-image-store');
  // A refusal (the image budget full, a stale request) fails this image: its error event, not the page.
  let identity;
  try {
    identity = FunctionCall(native.svgImageVariantStore, native, image, record.loadGeneration, width, height,
      svgCommandArrayOf(commands));
  } catch (error) {
    const message = error !== null && typeof error === 'object' ? '' + error.message : '';
    return svgImageFailure(StringIncludes(message, 'budget') ? 'svg-image-budget' : 'svg-image-store');
  }
  return { __proto__: null, ok: identity !== undefined, identity: identity === undefined ? 0 : identity };
}

// Pixels of an SVG-backed image element for an object box of `width` by `height` CSS pixels at
// the raster scale: the element's own variant when that is the size, else a consumer raster of
// the size (its scale rounded up to a quarter power of two, at most 4096 pixels a side), kept
// per element for later builds. Null when the element is not an SVG image or nothing can be made.
const svgMaximumConsumersPerElement = 8;
function demandSvgDisplay(state, width, height, box, kind) {
  const bound = WeakMapGet(svgImageDocuments, state);
  const record = WeakMapGet(imageStates, state);
  if (bound === undefined || record === undefined || record.request !== 'decoded' || bound.metadata.emptyRender) return null;
  if (bound.generation !== record.loadGeneration) {
    // A newer load dropped the old consumers natively.
    MapClear(bound.consumers);
    return null;
  }
  const natural = bound.metadata;
  const own = [MathMax(1, svgMathRound(natural.naturalWidth)), MathMax(1, svgMathRound(natural.naturalHeight))];
  const stretch = MathMax(width / natural.naturalWidth, height / natural.naturalHeight) * svgResolutionStamp();
  if (!(stretch > 0) || !NumberIsFinite(stretch)) return null;
  const scale = 2 ** (svgMathCeil(4 * svgMathLog2(stretch) - 1e-9) / 4);
  let pixelsWide = MathMax(1, svgMathCeil(natural.naturalWidth * scale - 1e-6));
  let pixelsHigh = MathMax(1, svgMathCeil(natural.naturalHeight * scale - 1e-6));
  if (pixelsWide > svgMaximumRasterSide || pixelsHigh > svgMaximumRasterSide) {
    const fit = svgMaximumRasterSide / MathMax(pixelsWide, pixelsHigh);
    pixelsWide = MathMax(1, svgMathFloor(pixelsWide * fit));
    pixelsHigh = MathMax(1, svgMathFloor(pixelsHigh * fit));
  }
  // A background names pixels by consumer identities only.
  if (kind !== 'background' && pixelsWide === own[0] && pixelsHigh === own[1]) return { __proto__: null, identity: record.identity };
  if (typeof native.svgImageConsumerStore !== 'function') return null;
  const key = pixelsWide + 'x' + pixelsHigh + ':' + kind;
  let consumer = MapGet(bound.consumers, key);
  if (consumer !== undefined) {
    MapDelete(bound.consumers, key); // most recently used last
    MapSet(bound.consumers, key, consumer);
    consumer.build = paintState.paintListBuildCount;
    return { __proto__: null, identity: consumer.identity };
  }
  let commands;
  try {
    commands = buildPrivateSvgImageCommands(bound.root, bound.metadata, pixelsWide, pixelsHigh, bound.sheet, bound.images);
  } catch (error) {
    return null;
  }
  if (commands.length > svgMaximumCommandValues) return null;
  const array = svgCommandArrayOf(commands);
  let identity;
  for (;;) {
    try {
      identity = FunctionCall(native.svgImageConsumerStore, native, state.node, record.loadGeneration, pixelsWide, pixelsHigh,
        array, kind);
      break;
    } catch (error) {
      // A full budget gives back this element's oldest consumer that nothing shows now, and tries again.
      const message = error !== null && typeof error === 'object' ? '' + error.message : '';
      if (!StringIncludes(message, 'budget') || !releaseOldestSvgConsumer(bound, true)) return null;
    }
  }
  if (identity === undefined) return null;
  consumer = { __proto__: null, identity, build: paintState.paintListBuildCount };
  MapSet(bound.consumers, key, consumer);
  while (MapSize(bound.consumers) > svgMaximumConsumersPerElement && releaseOldestSvgConsumer(bound, false)) { /* trimmed */ }
  return { __proto__: null, identity };
}
// Drops the least recently used consumer not shown by the current build; false when none is left.
// The native release waits for a zero-delay timer (the list being built may still name it),
// unless `now` asks for the room at once.
function releaseOldestSvgConsumer(bound, now) {
  let oldestKey = null;
  MapForEach(bound.consumers, (consumer, key) => {
    if (oldestKey === null && consumer.build !== paintState.paintListBuildCount) oldestKey = key;
  });
  if (oldestKey === null) return false;
  const identity = MapGet(bound.consumers, oldestKey).identity;
  MapDelete(bound.consumers, oldestKey);
  const release = () => {
    try { FunctionCall(native.svgImageConsumerRelease, native, identity); } catch (error) { /* the realm is closing */ }
  };
  if (typeof native.svgImageConsumerRelease === 'function') {
    if (now) release();
    else setTimeoutInternal(release, 0);
  }
  return true;
}

function svgImageDocumentStats() {
  return { __proto__: null, bound: svgImageDocumentsBound };
}

const svgImageHookImplementations = {
  __proto__: null,
  bindSvgImageElementFromText,
  prepareSvgImageElement,
  svgImageDocumentStats,
};

export { svgImageDocuments, svgImageDocumentsBound, demandSvgDisplay, svgImageHookImplementations };
