// The inline SVG scene builder: an `<svg>` subtree and its computed SVG paint into one command
// stream, in raster pixels of the root's content box.
import './SvgPathData.js'; // evaluated before this module
import { paintState } from '../paint/PaintShared.js';
import { ArrayPop, ErrorCtor, MapCtor, MapGet, MapHas, MapSet, MathMax, MathMin, NumberCtor, NumberIsFinite,
  ObjectFreeze, RegExpExec, SVG_NAMESPACE_URI, SetAdd, SetCtor, SetDelete, SetHas, StringCharCodeAt, StringIncludes,
  StringSlice, XLINK_NAMESPACE, XML_NAMESPACE, asciiLower, trimCssWhitespace } from '../frame/intrinsics.js';
import { CDATA_SECTION_NODE, ELEMENT_NODE, TEXT_NODE, stateOf } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { StringReplace } from '../markup/tokenizer.js';
import { styleEndsWith, styleSplitWhitespace, styleStartsWith } from '../style/StyleIntrinsics.js';
import { parseCssColor } from '../style/CssColors.js';
import { svgPaintReference } from '../style/CssShim.js';
import { NumberParseFloat, StringTrim } from '../core/Intrinsics.js';
import { layoutMeasureTextNative } from '../layout/LayoutDriver.js';
import { measureSlotsView, measureTextWidth, textStyleFor } from '../text/TextMeasuring.js';
import { paintRect } from '../paint/PaintGeometry.js';
import { paintInputGeneration, paintValuesOf, reportPaintUnsupported } from '../paint/PaintState.js';
import { layoutTransform } from '../paint/Transforms.js';
import { SVG_OP_ARC_CENTER, SVG_OP_ARC_ENDPOINT, SVG_OP_BEGIN, SVG_OP_CLOSE, SVG_OP_DASH, SVG_OP_FILL,
  SVG_OP_FILL_GRADIENT, SVG_OP_IMAGE, SVG_OP_LINE, SVG_OP_MOVE, SVG_OP_POP_BLURRED_LAYER, SVG_OP_POP_LAYER,
  SVG_OP_PUSH_LAYER, SVG_OP_STROKE, SVG_OP_STROKE_GRADIENT, SVG_OP_TEXT, SVG_OP_TRANSFORM, appendSvgPathData,
  svgIdentity, svgMathAbs, svgMathHypot, svgMathPI, svgMathSqrt, svgMultiply, svgNumberList, svgPointsList, svgPush,
  svgTransformList } from './SvgPathData.js';
import { getAttributeValueNS } from '../input/Focus.js';

// Elements that never render, and the subtrees that only others reference.
const nonRenderingSvgElements = new SetCtor(['defs', 'title', 'desc', 'metadata', 'linearGradient', 'radialGradient',
  'stop', 'script', 'style']);
const svgReferencedOnlyElements = new SetCtor(['clipPath', 'mask', 'pattern', 'symbol', 'marker', 'filter']);
const svgShapeElements = new SetCtor(['path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon']);
const svgContainerElements = new SetCtor(['svg', 'g', 'a', 'switch']);
const svgMaximumGradientStops = 256;

// A scene the builder cannot express: its diagnostic feature and text.
function svgSceneRefusal(feature, detail) {
  const error = new ErrorCtor(detail);
  error.svgFeature = feature;
  return error;
}

function svgAttribute(state, name) {
  return getAttributeValue(state, name);
}
function svgHref(state) {
  const plain = getAttributeValue(state, 'href');
  if (plain !== null) return plain;
  return getAttributeValueNS(state, XLINK_NAMESPACE, 'href');
}
// A length attribute in user units: numbers, px and the absolute units, em from the font size,
// percentages of the viewport's width, height or normalised diagonal. NaN when unreadable.
function svgLengthOf(text, axis, scene, fontSize) {
  if (text === null) return NaN;
  const value = trimCssWhitespace('' + text);
  const match = RegExpExec(/^([+-]?(?:\d*\.\d+|\d+\.?\d*)(?:[eE][+-]?\d+)?)(px|%|em|ex|pt|pc|cm|mm|in|q)?$/i, value);
  if (match === null) return NaN;
  const number = NumberCtor(match[1]);
  const unit = match[2] === undefined ? '' : asciiLower(match[2]);
  switch (unit) {
    case '': case 'px': return number;
    case '%': {
      const basis = axis === 'x' ? scene.viewportWidth : axis === 'y' ? scene.viewportHeight
        : svgMathHypot(scene.viewportWidth, scene.viewportHeight) / svgMathSqrt(2);
      return number * basis / 100;
    }
    case 'em': return number * fontSize;
    case 'ex': return number * fontSize / 2;
    case 'pt': return number * 4 / 3;
    case 'pc': return number * 16;
    case 'in': return number * 96;
    case 'cm': return number * 96 / 2.54;
    case 'mm': return number * 96 / 25.4;
    case 'q': return number * 96 / 101.6;
  }
  return NaN;
}
function svgLengthAttribute(state, name, axis, scene, values, fallback) {
  const text = svgAttribute(state, name);
  if (text === null) return fallback;
  const length = svgLengthOf(text, axis, scene, svgFontSize(values));
  return NumberIsFinite(length) ? length : fallback;
}
function svgFontSize(values) {
  const size = NumberParseFloat(values['font-size']);
  return NumberIsFinite(size) && size > 0 ? size : 16;
}
function svgNumberValue(text, fallback) {
  if (text === undefined || text === null) return fallback;
  const number = NumberCtor(trimCssWhitespace('' + text));
  return NumberIsFinite(number) ? number : fallback;
}

// The viewBox mapping of a viewport of `width` by `height` (null when the element has no usable
// viewBox), by preserveAspectRatio.
function svgViewBoxMatrix(state, width, height) {
  const text = svgAttribute(state, 'viewBox');
  if (text === null) return null;
  const numbers = svgPointsList(text);
  if (numbers.length !== 4 || !(numbers[2] > 0 && numbers[3] > 0)) return null;
  const minX = numbers[0]; const minY = numbers[1]; const boxWidth = numbers[2]; const boxHeight = numbers[3];
  return { matrix: svgAspectMatrix(state, minX, minY, boxWidth, boxHeight, width, height), width: boxWidth, height: boxHeight };
}
// The mapping of a box onto a viewport of `width` by `height` by the element's preserveAspectRatio.
function svgAspectMatrix(state, minX, minY, boxWidth, boxHeight, width, height) {
  const aspect = trimCssWhitespace(svgAttribute(state, 'preserveAspectRatio') ?? '');
  const words = styleSplitWhitespace(aspect, true);
  let align = words.length > 0 && words[0] !== '' ? words[0] : 'xMidYMid';
  const slice = words.length > 1 && words[1] === 'slice';
  let sx = width / boxWidth;
  let sy = height / boxHeight;
  if (align !== 'none') {
    const known = 'xMinYMin xMidYMin xMaxYMin xMinYMid xMidYMid xMaxYMid xMinYMax xMidYMax xMaxYMax';
    if (!StringIncludes(known, align) || align.length !== 8) align = 'xMidYMid';
    const scale = slice ? MathMax(sx, sy) : MathMin(sx, sy);
    sx = scale;
    sy = scale;
  }
  let tx = -minX * sx;
  let ty = -minY * sy;
  if (align !== 'none') {
    const xAlign = StringSlice(align, 1, 4);
    const yAlign = StringSlice(align, 5, 8);
    const freeX = width - boxWidth * sx;
    const freeY = height - boxHeight * sy;
    if (xAlign === 'Mid') tx += freeX / 2; else if (xAlign === 'Max') tx += freeX;
    if (yAlign === 'Mid') ty += freeY / 2; else if (yAlign === 'Max') ty += freeY;
  }
  return [sx, 0, 0, sy, tx, ty];
}

// An <image> whose picture the scene's owner decoded (an SVG image document's data: images): the
// picture placed in its viewport by preserveAspectRatio and clipped to it. Anything else is left
// out (and reported where no owner decodes pictures).
function svgEmitImage(scene, state, values, matrix) {
  const picture = scene.images === null ? undefined : MapGet(scene.images, state);
  if (picture === undefined) {
    if (scene.images === null) reportPaintUnsupported('svg-element', 'image');
    return;
  }
  if (values.visibility === 'hidden' || values.visibility === 'collapse') return;
  const opacity = MathMin(1, MathMax(0, svgNumberValue(values.opacity, 1)));
  const x = svgLengthAttribute(state, 'x', 'x', scene, values, 0);
  const y = svgLengthAttribute(state, 'y', 'y', scene, values, 0);
  let width = svgLengthAttribute(state, 'width', 'x', scene, values, NaN);
  let height = svgLengthAttribute(state, 'height', 'y', scene, values, NaN);
  // An auto size is the picture's, keeping its ratio when only one side is given.
  if (!NumberIsFinite(width) && !NumberIsFinite(height)) { width = picture.width; height = picture.height; }
  else if (!NumberIsFinite(width)) width = height * picture.width / picture.height;
  else if (!NumberIsFinite(height)) height = width * picture.height / picture.width;
  if (!(width > 0 && height > 0) || opacity <= 0) return;
  const placed = svgAspectMatrix(state, 0, 0, picture.width, picture.height, width, height);
  svgEmitTransform(scene, matrix);
  const c = scene.commands;
  svgPush(c, SVG_OP_IMAGE); svgPush(c, picture.index);
  svgPush(c, x + placed[4]); svgPush(c, y + placed[5]); svgPush(c, picture.width * placed[0]); svgPush(c, picture.height * placed[3]);
  svgPush(c, x); svgPush(c, y); svgPush(c, width); svgPush(c, height); svgPush(c, opacity);
  scene.shapes++;
}

// An element's own transform: its CSS `transform` (the attribute reaches it as a presentational
// hint) over the view box, else the attribute as written.
function svgLocalTransform(state, values = null, scene = null) {
  const css = values === null ? undefined : values.transform;
  if (css !== undefined && css !== null && css !== 'none' && css !== '' && scene !== null) {
    const m = layoutTransform(paintRect(0, 0, scene.viewportWidth, scene.viewportHeight), css, values['transform-origin'],
      svgFontSize(values));
    if (m !== null) return [m.a, m.b, m.c, m.d, m.e, m.f];
  }
  const text = svgAttribute(state, 'transform');
  if (text === null) return svgIdentity;
  const matrix = svgTransformList(text);
  return matrix === null ? svgIdentity : matrix;
}

function svgColourChannels(colour, alphaScale) {
  return [colour[0], colour[1], colour[2], MathMin(1, MathMax(0, colour[3] * alphaScale))];
}

// The element a `url(#id)` paint names, in the root's tree; null for another document's.
function svgReferencedElement(scene, url) {
  const reference = svgPaintReference(url);
  if (reference === null || reference.url[0] !== '#' || reference.url.length < 2) return null;
  return svgElementById(scene, StringSlice(reference.url, 1));
}
// The id index of a tree, shared by the scenes of one paint build (a document with many SVG roots
// walks its tree once a build, not once a root).
let svgIdIndexMemo = null;
function svgElementById(scene, id) {
  let index = scene.ids;
  if (index === null && svgIdIndexMemo !== null && svgIdIndexMemo.root === scene.treeRoot &&
      svgIdIndexMemo.build === paintState.paintListBuildCount && svgIdIndexMemo.generation === paintInputGeneration) {
    index = svgIdIndexMemo.index;
    scene.ids = index;
  }
  if (index === null) {
    index = new MapCtor();
    const stack = [scene.treeRoot];
    while (stack.length > 0) {
      const node = ArrayPop(stack);
      if (node.type === ELEMENT_NODE) {
        const own = getAttributeValue(node, 'id');
        if (own !== null && !MapHas(index, own)) MapSet(index, own, node);
      }
      const children = node.children;
      if (children !== undefined && children !== null) {
        for (let i = children.length - 1; i >= 0; i--) svgPush(stack, stateOf(children[i]));
      }
    }
    scene.ids = index;
    svgIdIndexMemo = { __proto__: null, root: scene.treeRoot, build: paintState.paintListBuildCount, generation: paintInputGeneration, index };
  }
  return MapGet(index, id) ?? null;
}
function svgElementChildren(state) {
  const out = [];
  const children = state.children;
  if (children === undefined || children === null) return out;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    if (child.type === ELEMENT_NODE && child.namespace === SVG_NAMESPACE_URI) svgPush(out, child);
  }
  return out;
}

// A gradient's attribute, following its href chain to the first gradient that sets it.
function svgGradientChain(scene, gradient) {
  const chain = [gradient];
  const seen = new SetCtor();
  SetAdd(seen, gradient);
  let current = gradient;
  for (;;) {
    const href = svgHref(current);
    if (href === null || href[0] !== '#') break;
    const next = svgElementById(scene, StringSlice(href, 1));
    if (next === null || SetHas(seen, next) || (next.localName !== 'linearGradient' && next.localName !== 'radialGradient')) break;
    SetAdd(seen, next);
    svgPush(chain, next);
    current = next;
  }
  return chain;
}
function svgChainAttribute(chain, name) {
  for (let i = 0; i < chain.length; i++) {
    const value = svgAttribute(chain[i], name);
    if (value !== null) return value;
  }
  return null;
}

// A gradient paint as the stream's block, or a solid colour when it degenerates; null paints nothing.
function svgGradientPaint(scene, gradient, bbox, alpha) {
  const chain = svgGradientChain(scene, gradient);
  let stopsOwner = null;
  for (let i = 0; i < chain.length && stopsOwner === null; i++) {
    const children = svgElementChildren(chain[i]);
    for (let j = 0; j < children.length; j++) if (children[j].localName === 'stop') { stopsOwner = chain[i]; break; }
  }
  const stops = [];
  if (stopsOwner !== null) {
    const children = svgElementChildren(stopsOwner);
    let last = 0;
    for (let j = 0; j < children.length; j++) {
      const stop = children[j];
      if (stop.localName !== 'stop') continue;
      const values = scene.valuesOf(stop);
      let offsetText = trimCssWhitespace(svgAttribute(stop, 'offset') ?? '0');
      let offset = 0;
      if (styleEndsWith(offsetText, '%')) offset = svgNumberValue(StringSlice(offsetText, 0, offsetText.length - 1), 0) / 100;
      else offset = svgNumberValue(offsetText, 0);
      offset = MathMax(last, MathMin(1, MathMax(0, offset)));
      last = offset;
      const colourText = values['stop-color'] ?? 'black';
      const colour = parseCssColor(colourText, scene.currentColorOf(stop)) ?? [0, 0, 0, 1];
      const opacity = MathMin(1, MathMax(0, svgNumberValue(values['stop-opacity'], 1)));
      svgPush(stops, [offset, svgColourChannels(colour, opacity)]);
    }
  }
  if (stops.length > svgMaximumGradientStops) throw svgSceneRefusal('svg-gradient-stops', 'SVG gradient has more than 256 stops');
  if (stops.length === 0) return null;
  const lastColour = stops[stops.length - 1][1];
  const solid = { solid: [lastColour[0], lastColour[1], lastColour[2], lastColour[3] * alpha] };
  if (stops.length === 1) return solid;
  const objectUnits = svgChainAttribute(chain, 'gradientUnits') !== 'userSpaceOnUse';
  if (objectUnits && !(bbox.width > 0 && bbox.height > 0)) return null;
  const radial = gradient.localName === 'radialGradient';
  const unit = (name, fallback, axis) => {
    const text = svgChainAttribute(chain, name);
    const source = text === null ? fallback : trimCssWhitespace(text);
    if (objectUnits) {
      if (styleEndsWith(source, '%')) return svgNumberValue(StringSlice(source, 0, source.length - 1), NaN) / 100;
      return svgNumberValue(source, NaN);
    }
    return svgLengthOf(source, axis, scene, 16);
  };
  let points;
  if (radial) {
    const cx = unit('cx', '50%', 'x');
    const cy = unit('cy', '50%', 'y');
    const r = unit('r', '50%', 'd');
    const fxText = svgChainAttribute(chain, 'fx');
    const fyText = svgChainAttribute(chain, 'fy');
    const fx = fxText === null ? cx : unit('fx', '50%', 'x');
    const fy = fyText === null ? cy : unit('fy', '50%', 'y');
    const fr = unit('fr', '0%', 'd');
    points = [fx, fy, fr, cx, cy, r];
  } else {
    points = [unit('x1', '0%', 'x'), unit('y1', '0%', 'y'), 0, unit('x2', '100%', 'x'), unit('y2', '0%', 'y'), 0];
    if (points[0] === points[3] && points[1] === points[4]) return solid;
  }
  for (let i = 0; i < 6; i++) if (!NumberIsFinite(points[i])) return null;
  if (radial && !(points[5] > 0)) return solid;
  const spreadText = svgChainAttribute(chain, 'spreadMethod');
  const spread = spreadText === 'reflect' ? 1 : spreadText === 'repeat' ? 2 : 0;
  let transform = objectUnits ? [bbox.width, 0, 0, bbox.height, bbox.x, bbox.y] : [1, 0, 0, 1, 0, 0];
  const gradientTransform = svgChainAttribute(chain, 'gradientTransform');
  if (gradientTransform !== null) {
    const matrix = svgTransformList(gradientTransform);
    if (matrix !== null) transform = svgMultiply(transform, matrix);
  }
  const block = [radial ? 1 : 0, spread, points[0], points[1], points[2], points[3], points[4], points[5],
    transform[0], transform[1], transform[2], transform[3], transform[4], transform[5], stops.length];
  for (let i = 0; i < stops.length; i++) {
    const offset = stops[i][0]; const colour = stops[i][1];
    svgPush(block, offset);
    svgPush(block, colour[0]); svgPush(block, colour[1]); svgPush(block, colour[2]); svgPush(block, colour[3]);
  }
  return { block, opacity: MathMin(1, MathMax(0, alpha)) };
}

// What a fill or stroke paints: { solid: [r, g, b, a] }, { block, opacity }, or null for nothing.
function svgPaintOf(scene, state, text, opacity, bbox) {
  if (text === undefined || text === null) return null;
  const value = trimCssWhitespace(text);
  if (value === 'none') return null;
  if (styleStartsWith(value, 'url(')) {
    const target = svgReferencedElement(scene, value);
    if (target !== null && (target.localName === 'linearGradient' || target.localName === 'radialGradient')) {
      return svgGradientPaint(scene, target, bbox, opacity);
    }
    // A missing, external or unsupported paint server falls back to the colour after the URL, else
    // none (an SVG image fetches nothing).
    const reference = svgPaintReference(value);
    const fallback = reference === null ? '' : reference.fallback;
    if (fallback === '' || fallback === 'none') {
      if (target !== null) reportPaintUnsupported('svg-paint', value);
      return null;
    }
    return svgPaintOf(scene, state, fallback, opacity, bbox);
  }
  const colour = parseCssColor(value, scene.currentColorOf(state));
  if (colour === null) return null;
  return { solid: svgColourChannels(colour, opacity) };
}

// The geometry records of a shape and its user-space bounding box; null when it draws nothing.
function svgShapeGeometry(scene, state, values) {
  const records = [];
  const points = [];
  const length = (name, axis) => svgLengthAttribute(state, name, axis, scene, values, 0);
  const push = (...values) => { for (let i = 0; i < values.length; i++) svgPush(records, values[i]); };
  switch (state.localName) {
    case 'line': {
      const x1 = length('x1', 'x'); const y1 = length('y1', 'y'); const x2 = length('x2', 'x'); const y2 = length('y2', 'y');
      push(SVG_OP_MOVE, x1, y1, SVG_OP_LINE, x2, y2);
      svgPush(points, x1); svgPush(points, y1); svgPush(points, x2); svgPush(points, y2);
      break;
    }
    case 'circle': {
      const cx = length('cx', 'x'); const cy = length('cy', 'y'); const r = length('r', 'd');
      if (!(r > 0)) return null;
      push(SVG_OP_ARC_CENTER, cx, cy, r, 0, 2 * svgMathPI, 0, SVG_OP_CLOSE);
      svgPush(points, cx - r); svgPush(points, cy - r); svgPush(points, cx + r); svgPush(points, cy + r);
      break;
    }
    case 'ellipse': {
      const cx = length('cx', 'x'); const cy = length('cy', 'y');
      let rx = svgLengthAttribute(state, 'rx', 'x', scene, values, NaN);
      let ry = svgLengthAttribute(state, 'ry', 'y', scene, values, NaN);
      if (!NumberIsFinite(rx)) rx = ry;
      if (!NumberIsFinite(ry)) ry = rx;
      if (!(rx > 0 && ry > 0)) return null;
      push(SVG_OP_MOVE, cx + rx, cy, SVG_OP_ARC_ENDPOINT, rx, ry, 0, 0, 1, cx - rx, cy,
        SVG_OP_ARC_ENDPOINT, rx, ry, 0, 0, 1, cx + rx, cy, SVG_OP_CLOSE);
      svgPush(points, cx - rx); svgPush(points, cy - ry); svgPush(points, cx + rx); svgPush(points, cy + ry);
      break;
    }
    case 'rect': {
      const x = length('x', 'x'); const y = length('y', 'y');
      const w = length('width', 'x'); const h = length('height', 'y');
      if (!(w > 0 && h > 0)) return null;
      let rx = svgLengthAttribute(state, 'rx', 'x', scene, values, NaN);
      let ry = svgLengthAttribute(state, 'ry', 'y', scene, values, NaN);
      if (!(rx >= 0)) rx = NaN;
      if (!(ry >= 0)) ry = NaN;
      if (!NumberIsFinite(rx)) rx = NumberIsFinite(ry) ? ry : 0;
      if (!NumberIsFinite(ry)) ry = rx;
      rx = MathMin(rx, w / 2);
      ry = MathMin(ry, h / 2);
      if (rx > 0 && ry > 0) {
        push(SVG_OP_MOVE, x + rx, y, SVG_OP_LINE, x + w - rx, y, SVG_OP_ARC_ENDPOINT, rx, ry, 0, 0, 1, x + w, y + ry,
          SVG_OP_LINE, x + w, y + h - ry, SVG_OP_ARC_ENDPOINT, rx, ry, 0, 0, 1, x + w - rx, y + h,
          SVG_OP_LINE, x + rx, y + h, SVG_OP_ARC_ENDPOINT, rx, ry, 0, 0, 1, x, y + h - ry,
          SVG_OP_LINE, x, y + ry, SVG_OP_ARC_ENDPOINT, rx, ry, 0, 0, 1, x + rx, y, SVG_OP_CLOSE);
      } else {
        push(SVG_OP_MOVE, x, y, SVG_OP_LINE, x + w, y, SVG_OP_LINE, x + w, y + h, SVG_OP_LINE, x, y + h, SVG_OP_CLOSE);
      }
      svgPush(points, x); svgPush(points, y); svgPush(points, x + w); svgPush(points, y + h);
      break;
    }
    case 'polyline': case 'polygon': {
      const list = svgPointsList(svgAttribute(state, 'points') ?? '');
      if (list.length < 2) return null;
      push(SVG_OP_MOVE, list[0], list[1]);
      for (let i = 2; i < list.length; i += 2) push(SVG_OP_LINE, list[i], list[i + 1]);
      if (state.localName === 'polygon') push(SVG_OP_CLOSE);
      for (let i = 0; i < list.length; i++) svgPush(points, list[i]);
      break;
    }
    case 'path': {
      const data = svgAttribute(state, 'd');
      if (data === null || trimCssWhitespace(data) === '') return null;
      if (!appendSvgPathData(records, data, points)) {
        throw svgSceneRefusal('svg-path-data', 'SVG path data is malformed');
      }
      break;
    }
    default:
      return null;
  }
  if (points.length < 2) return null;
  let minX = points[0]; let minY = points[1]; let maxX = minX; let maxY = minY;
  for (let i = 2; i < points.length; i += 2) {
    minX = MathMin(minX, points[i]); maxX = MathMax(maxX, points[i]);
    minY = MathMin(minY, points[i + 1]); maxY = MathMax(maxY, points[i + 1]);
  }
  return { records, bbox: { x: minX, y: minY, width: maxX - minX, height: maxY - minY } };
}

function svgStrokeDash(values, scene) {
  const text = values['stroke-dasharray'];
  if (text === undefined || text === 'none') return null;
  const parts = styleSplitWhitespace(StringReplace(text, /,/g, ' '), true);
  const lengths = [];
  let positive = false;
  for (let i = 0; i < parts.length; i++) {
    if (parts[i] === '') continue;
    const length = svgLengthOf(parts[i], 'd', scene, svgFontSize(values));
    if (!(length >= 0)) return null;
    if (length > 0) positive = true;
    svgPush(lengths, length);
  }
  if (lengths.length === 0 || !positive) return null;
  const offset = svgLengthOf(values['stroke-dashoffset'] ?? '0', 'd', scene, svgFontSize(values));
  return { lengths, offset: NumberIsFinite(offset) ? offset : 0 };
}

function svgEmitTransform(scene, matrix) {
  const c = scene.commands;
  svgPush(c, SVG_OP_TRANSFORM);
  for (let i = 0; i < 6; i++) svgPush(c, matrix[i]);
  svgPush(c, SVG_OP_BEGIN);
}

// One shape's records: geometry, fill, then stroke.
function svgEmitShape(scene, state, values, matrix) {
  if (values.visibility === 'hidden' || values.visibility === 'collapse') return;
  const geometry = svgShapeGeometry(scene, state, values);
  if (geometry === null) return;
  const opens = state.localName !== 'line';
  const fillOpacity = MathMin(1, svgNumberValue(values['fill-opacity'], 1));
  const fill = opens ? svgPaintOf(scene, state, values.fill ?? 'black', fillOpacity, geometry.bbox) : null;
  const strokeWidth = svgLengthOf(values['stroke-width'] ?? '1', 'd', scene, svgFontSize(values));
  const strokeOpacity = MathMin(1, svgNumberValue(values['stroke-opacity'], 1));
  const stroke = strokeWidth > 0 ? svgPaintOf(scene, state, values.stroke ?? 'none', strokeOpacity, geometry.bbox) : null;
  if (fill === null && stroke === null) return;
  svgEmitPaints(scene, state, values, matrix, geometry.records, geometry.bbox, fill, stroke, strokeWidth);
}

// The records of one painted element: its geometry (or text) with its fill, then its stroke,
// inside a layer when the element itself is translucent.
function svgEmitPaints(scene, state, values, matrix, records, bbox, fill, stroke, strokeWidth) {
  const c = scene.commands;
  const opacity = MathMin(1, MathMax(0, svgNumberValue(values.opacity, 1)));
  if (opacity <= 0) return;
  if (opacity < 1) svgPush(c, SVG_OP_PUSH_LAYER);
  svgEmitTransform(scene, matrix);
  for (let i = 0; i < records.length; i++) svgPush(c, records[i]);
  if (fill !== null) {
    const rule = values['fill-rule'] === 'evenodd' ? 1 : 0;
    if (fill.solid !== undefined) {
      svgPush(c, SVG_OP_FILL); svgPush(c, rule);
      for (let i = 0; i < 4; i++) svgPush(c, fill.solid[i]);
    } else {
      svgPush(c, SVG_OP_FILL_GRADIENT); svgPush(c, rule); svgPush(c, fill.opacity);
      for (let i = 0; i < fill.block.length; i++) svgPush(c, fill.block[i]);
    }
  }
  if (stroke !== null) {
    const dash = svgStrokeDash(values, scene);
    if (dash !== null) {
      svgPush(c, SVG_OP_DASH); svgPush(c, dash.lengths.length); svgPush(c, dash.offset);
      for (let i = 0; i < dash.lengths.length; i++) svgPush(c, dash.lengths[i]);
    }
    const capText = values['stroke-linecap'];
    const cap = capText === 'round' ? 1 : capText === 'square' ? 2 : 0;
    const joinText = values['stroke-linejoin'];
    const join = joinText === 'round' ? 1 : 0;
    const miter = joinText === 'bevel' ? 0 : MathMax(1, svgNumberValue(values['stroke-miterlimit'], 4));
    if (stroke.solid !== undefined) {
      svgPush(c, SVG_OP_STROKE); svgPush(c, strokeWidth); svgPush(c, cap); svgPush(c, join); svgPush(c, miter);
      for (let i = 0; i < 4; i++) svgPush(c, stroke.solid[i]);
    } else {
      svgPush(c, SVG_OP_STROKE_GRADIENT); svgPush(c, strokeWidth); svgPush(c, cap); svgPush(c, join); svgPush(c, miter);
      svgPush(c, stroke.opacity);
      for (let i = 0; i < stroke.block.length; i++) svgPush(c, stroke.block[i]);
    }
  }
  if (opacity < 1) { svgPush(c, SVG_OP_POP_LAYER); svgPush(c, opacity); }
  scene.shapes++;
  if (scene.hitShapes !== null) {
    svgPush(scene.hitShapes, { element: state.node, matrix, bounds: bbox, fill: fill !== null,
      strokeHalf: stroke !== null ? strokeWidth / 2 : 0, owner: scene.owner, buildOffset: null });
  }
}

// The text of a text element: its descendants' text, line breaks and tabs as spaces, spaces
// collapsed and the ends trimmed unless xml:space says preserve.
function svgTextContent(state) {
  let text = '';
  const stack = [state];
  while (stack.length > 0) {
    const node = ArrayPop(stack);
    if (node.type === TEXT_NODE || node.type === CDATA_SECTION_NODE) { text += node.data; continue; }
    const children = node.children;
    if (children === null || children === undefined) continue;
    for (let i = children.length - 1; i >= 0; i--) svgPush(stack, stateOf(children[i]));
  }
  text = StringReplace(text, /[\n\r\t]/g, ' ');
  if (getAttributeValueNS(state, XML_NAMESPACE, 'space') !== 'preserve') text = StringTrim(StringReplace(text, / +/g, ' '));
  return text;
}
function svgFirstLength(state, name, axis, scene, values) {
  const text = svgAttribute(state, name);
  if (text === null) return 0;
  const first = styleSplitWhitespace(StringReplace(text, /,/g, ' '), true);
  for (let i = 0; i < first.length; i++) {
    if (first[i] === '') continue;
    const length = svgLengthOf(first[i], axis, scene, svgFontSize(values));
    return NumberIsFinite(length) ? length : 0;
  }
  return 0;
}
// Unicode scalar values of a text, lone surrogates as U+FFFD.
function svgScalars(text, out) {
  for (let i = 0; i < text.length; i++) {
    const unit = StringCharCodeAt(text, i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.length) {
      const next = StringCharCodeAt(text, i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        svgPush(out, (unit - 0xD800) * 0x400 + (next - 0xDC00) + 0x10000);
        i++;
        continue;
      }
    }
    svgPush(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
  }
}
const svgTextAnchorCodes = ObjectFreeze({ __proto__: null, start: 0, middle: 1, end: 2 });
const svgBaselineCodes = ObjectFreeze({ __proto__: null, auto: 0, alphabetic: 0, middle: 1, central: 2, hanging: 3 });
// One text record for a text element, then its paints as for a shape.
function svgEmitText(scene, state, values, matrix) {
  if (values.visibility === 'hidden' || values.visibility === 'collapse') return;
  const text = svgTextContent(state);
  if (text === '') return;
  const style = textStyleFor(values, state);
  if (!(style.fontSize > 0)) return;
  if (text.length > 32768 || style.fontSize > 4096 || style.fontFamily.length === 0 || style.fontFamily.length > 2048) {
    throw svgSceneRefusal('svg-text-budget', 'SVG text is beyond its budget');
  }
  const characters = [];
  svgScalars(text, characters);
  const family = [];
  svgScalars(style.fontFamily, family);
  if (characters.length > 16384 || family.length > 1024) throw svgSceneRefusal('svg-text-budget', 'SVG text is beyond its budget');
  const advance = measureTextWidth(text, style);
  const ascent = layoutMeasureTextNative === null ? 0.8 * style.fontSize : measureSlotsView[1];
  const descent = layoutMeasureTextNative === null ? 0.2 * style.fontSize : measureSlotsView[2];
  const x = svgFirstLength(state, 'x', 'x', scene, values) + svgFirstLength(state, 'dx', 'x', scene, values);
  const y = svgFirstLength(state, 'y', 'y', scene, values) + svgFirstLength(state, 'dy', 'y', scene, values);
  const anchor = svgTextAnchorCodes[values['text-anchor']] ?? 0;
  const baseline = svgBaselineCodes[values['dominant-baseline']] ?? 0;
  const left = x - (anchor === 1 ? advance / 2 : anchor === 2 ? advance : 0);
  const bbox = { x: left, y: y - ascent, width: advance, height: ascent + descent };
  const fillOpacity = MathMin(1, svgNumberValue(values['fill-opacity'], 1));
  const fill = svgPaintOf(scene, state, values.fill ?? 'black', fillOpacity, bbox);
  const strokeWidth = svgLengthOf(values['stroke-width'] ?? '1', 'd', scene, style.fontSize);
  const strokeOpacity = MathMin(1, svgNumberValue(values['stroke-opacity'], 1));
  const stroke = strokeWidth > 0 ? svgPaintOf(scene, state, values.stroke ?? 'none', strokeOpacity, bbox) : null;
  if (fill === null && stroke === null) return;
  const records = [SVG_OP_TEXT, x, y, style.fontSize, style.fontWeight, style.fontStyle, style.letterSpacing,
    style.fontStretch, style.obliqueAngle, style.opticalSize, anchor, baseline, advance, ascent, descent,
    characters.length, family.length];
  for (let i = 0; i < characters.length; i++) svgPush(records, characters[i]);
  for (let i = 0; i < family.length; i++) svgPush(records, family[i]);
  svgEmitPaints(scene, state, values, matrix, records, bbox, fill, stroke, strokeWidth);
}

// The Gaussian deviation (user units) of the filter an element's `filter` names when that filter
// is one feGaussianBlur of the element's own graphic; null when there is none to draw (none named,
// the reference missing, or a filter the scene cannot draw, which is reported and not applied).
function svgFilterBlur(scene, values) {
  const text = values.filter;
  if (text === undefined || text === null || text === 'none' || text === '') return null;
  const reference = svgPaintReference(trimCssWhitespace(text));
  if (reference === null || reference.fallback !== '') {
    reportPaintUnsupported('svg-filter', text);
    return null;
  }
  const target = reference.url[0] === '#' ? svgElementById(scene, StringSlice(reference.url, 1)) : null;
  if (target === null || target.localName !== 'filter') return null;
  const primitives = svgElementChildren(target);
  const blur = primitives.length === 1 && primitives[0].localName === 'feGaussianBlur' ? primitives[0] : null;
  const input = blur === null ? null : svgAttribute(blur, 'in');
  const deviations = blur === null ? [] : svgNumberList(svgAttribute(blur, 'stdDeviation') ?? '0');
  const x = deviations.length > 0 ? deviations[0] : 0;
  const y = deviations.length > 1 ? deviations[1] : x;
  if (blur === null || (input !== null && input !== 'SourceGraphic') || deviations.length > 2 || !(x >= 0) || x !== y ||
      !NumberIsFinite(x)) {
    reportPaintUnsupported('svg-filter', text);
    return null;
  }
  return x;
}

// An element and its subtree under `matrix` (user space of the parent to raster pixels).
function svgEmitElement(scene, state, matrix, depth) {
  if (depth > 64) throw svgSceneRefusal('svg-raster', 'SVG nesting is too deep');
  const name = state.localName;
  if (SetHas(nonRenderingSvgElements, name) || SetHas(svgReferencedOnlyElements, name)) return;
  let values = scene.valuesOf(state);
  if (values.display === 'none') return;
  const ownLocal = svgLocalTransform(state, values, scene);
  if (scene.layerOwners !== null && scene.owner === null && scene.useDepth === 0 && SetHas(scene.layerOwners, state)) {
    // A layer owner draws into a stream of its own; its opacity is its layer's.
    svgBeginSegment(scene, state, matrix, ownLocal);
    try {
      values = { __proto__: values, opacity: '1' };
      svgEmitOwnElement(scene, state, name, values, svgMultiply(matrix, ownLocal), depth);
    } finally {
      svgBeginSegment(scene, null, null, null);
    }
    return;
  }
  const local = svgMultiply(matrix, ownLocal);
  // A blurred element draws into a layer of its own (not in a scene cut into layer segments).
  const deviation = scene.layerOwners === null ? svgFilterBlur(scene, values) : null;
  if (deviation === null) {
    svgEmitOwnElement(scene, state, name, values, local, depth);
    return;
  }
  const c = scene.commands;
  const mark = c.length;
  const shapesBefore = scene.shapes;
  svgPush(c, SVG_OP_PUSH_LAYER);
  svgEmitOwnElement(scene, state, name, values, local, depth);
  if (scene.shapes === shapesBefore) {
    c.length = mark;
    return;
  }
  // The deviation in raster pixels (the filter's primitive units are the element's user space).
  const scale = svgMathSqrt(svgMathAbs(local[0] * local[3] - local[1] * local[2]));
  svgPush(c, SVG_OP_POP_BLURRED_LAYER); svgPush(c, 1); svgPush(c, deviation * scale);
}
// Starts the stream that the next records go to: a layer owner's, or (null) the one after it.
function svgBeginSegment(scene, owner, parentMatrix, local) {
  scene.commands = [];
  scene.owner = owner;
  svgPush(scene.segments, { owner, commands: scene.commands, parentMatrix, local, viewportWidth: scene.viewportWidth,
    viewportHeight: scene.viewportHeight });
}
function svgEmitOwnElement(scene, state, name, values, local, depth) {
  if (name === 'use') {
    const href = svgHref(state);
    if (href === null || href[0] !== '#' || scene.useDepth > 8) return;
    const target = svgElementById(scene, StringSlice(href, 1));
    if (target === null || target === state || SetHas(scene.using, target)) return;
    local = svgMultiply(local, [1, 0, 0, 1, svgLengthAttribute(state, 'x', 'x', scene, values, 0),
      svgLengthAttribute(state, 'y', 'y', scene, values, 0)]);
    SetAdd(scene.using, target);
    scene.useDepth++;
    try { svgEmitGroup(scene, state, values, local, [target], depth); } finally {
      scene.useDepth--;
      SetDelete(scene.using, target);
    }
    return;
  }
  if (SetHas(svgShapeElements, name)) {
    svgEmitShape(scene, state, values, local);
    return;
  }
  if (name === 'text') {
    svgEmitText(scene, state, values, local);
    return;
  }
  if (name === 'image') {
    svgEmitImage(scene, state, values, local);
    return;
  }
  if (!SetHas(svgContainerElements, name)) {
    if (name === 'foreignObject') reportPaintUnsupported('svg-element', name);
    return;
  }
  let children = svgElementChildren(state);
  if (name === 'switch') children = children.length > 0 ? [children[0]] : children;
  if (name === 'svg' && depth > 0) {
    // A nested viewport: its position, size and viewBox.
    const x = svgLengthAttribute(state, 'x', 'x', scene, values, 0);
    const y = svgLengthAttribute(state, 'y', 'y', scene, values, 0);
    const width = svgLengthAttribute(state, 'width', 'x', scene, values, scene.viewportWidth);
    const height = svgLengthAttribute(state, 'height', 'y', scene, values, scene.viewportHeight);
    if (!(width > 0 && height > 0)) return;
    local = svgMultiply(local, [1, 0, 0, 1, x, y]);
    const box = svgViewBoxMatrix(state, width, height);
    if (box !== null) local = svgMultiply(local, box.matrix);
  }
  svgEmitGroup(scene, state, values, local, children, depth);
}
function svgEmitGroup(scene, state, values, matrix, children, depth) {
  // Geometry queries want each container's user space: the boxes of its children meet there.
  if (scene.containerMatrices !== null && scene.useDepth === 0) MapSet(scene.containerMatrices, state.node, matrix);
  const opacity = MathMin(1, MathMax(0, svgNumberValue(values.opacity, 1)));
  if (opacity <= 0) return;
  const c = scene.commands;
  const mark = c.length;
  if (opacity < 1) svgPush(c, SVG_OP_PUSH_LAYER);
  const shapesBefore = scene.shapes;
  for (let i = 0; i < children.length; i++) svgEmitElement(scene, children[i], matrix, depth + 1);
  if (opacity < 1) {
    if (scene.shapes === shapesBefore) c.length = mark; // an empty layer draws nothing
    else { svgPush(c, SVG_OP_POP_LAYER); svgPush(c, opacity); }
  }
}

// The stream of the inline SVG `root` whose content box is `box`, drawn into a raster of
// `deviceWidth` by `deviceHeight` pixels covering that box. With a set of `layerOwners` the answer
// is the list of segments in paint order ({ owner, commands, parentMatrix, local }): each owner's
// subtree in a stream of its own, the rest cut around them. Layers are drawn where their owners
// are now, so `layerTranslations` and `deviceGrid` change nothing here.
// `images` maps <image> elements to the pictures their owner decoded ({ index, width, height }).
// Throws a refusal (with `svgFeature`) for what it cannot express.
function buildSvgSceneCommands(root, box, deviceWidth, deviceHeight, currentColor, layerOwners = null,
  layerTranslations = null, deviceGrid = null, hitShapes = null, valuesOf = paintValuesOf, images = null,
  containerMatrices = null) {
  const width = box.contentWidth;
  const height = box.contentHeight;
  const scene = {
    commands: [], viewportWidth: width, viewportHeight: height, treeRoot: svgTreeRootOf(root), ids: null,
    shapes: 0, using: new SetCtor(), useDepth: 0, hitShapes, valuesOf, layerOwners, owner: null, segments: null, images,
    containerMatrices,
    currentColorOf(state) {
      const values = valuesOf(state);
      const colour = values.color === undefined ? null : parseCssColor(values.color, null);
      return colour ?? currentColor ?? [0, 0, 0, 1];
    },
  };
  if (layerOwners !== null) scene.segments = [{ owner: null, commands: scene.commands, parentMatrix: null, local: null }];
  if (!(width > 0 && height > 0 && deviceWidth > 0 && deviceHeight > 0)) return layerOwners !== null ? scene.segments : scene.commands;
  let matrix = [deviceWidth / width, 0, 0, deviceHeight / height, 0, 0];
  const viewBox = svgViewBoxMatrix(root, width, height);
  if (viewBox !== null) {
    matrix = svgMultiply(matrix, viewBox.matrix);
    scene.viewportWidth = viewBox.width;
    scene.viewportHeight = viewBox.height;
  }
  const values = valuesOf(root);
  // The root's own opacity is the box's effect; its transform is the box's.
  svgEmitGroup(scene, root, { __proto__: null, opacity: '1', display: values.display }, matrix,
    svgElementChildren(root), 0);
  return layerOwners !== null ? scene.segments : scene.commands;
}
function svgTreeRootOf(state) {
  let current = state;
  while (current.parent !== null && current.parent !== undefined) current = current.parent;
  return current;
}

export { nonRenderingSvgElements, svgReferencedOnlyElements, svgSceneRefusal, svgAttribute, svgHref, svgLengthOf,
  svgNumberValue, svgLocalTransform, buildSvgSceneCommands, svgTreeRootOf };
