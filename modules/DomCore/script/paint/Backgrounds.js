// Background colours and layers, box and text shadows, and the canvas background that the root
// or the body donates to the whole viewport.
import './Effects.js'; // evaluated before this module
import { paintState } from './PaintShared.js';
import { ArrayJoin, MathMax, NumberIsFinite, ObjectFreeze, ObjectHasOwn, ReflectOwnKeys, SetCtor, SetHas,
  StringIndexOf, StringSlice, StringToLowerCase, WeakMapGet, trimCssWhitespace } from '../frame/intrinsics.js';
import { viewportState } from '../window/globals.js';
import { backgroundImageIdentityOf, svgBackgroundImageOf } from '../images/HTMLImageElement.js';
import { cachedParse, constrainedRadii, cornerLonghands, createParseCache, cssRadii, intersectRect, listAppend,
  paintCssColor, paintLength, paintPositionComponent, paintRect, paintSplitCommas, paintSplitWhitespace,
  radiiAreZero, radiusValueIsZero, radiusY, rectIsEmpty, scrolledRect, unionRects, zeroRadii } from './PaintGeometry.js';
import { DISPLAY_ITEM_FLAG_BACKGROUND_CLIP_TEXT, DISPLAY_ITEM_FLAG_PARAGRAPH, DISPLAY_ITEM_FLAG_REPEATING_GRADIENT,
  DISPLAY_ITEM_FLAG_REPEAT_X, DISPLAY_ITEM_FLAG_REPEAT_Y, elementStateOf, maximumBackgroundLayers, paintBoxOf,
  paintValuesOf, reportPaintUnsupported } from './PaintState.js';
import { boxPaint, paintFontSize, paintPatternMatches, zeroScroll } from './Transforms.js';
import { NumberIsNaNPaint, boxGeneratesBox, gradientValue, hasCssFilter, hasCssMaskEffect } from './Effects.js';
import { demandSvgDisplay, svgImageDocuments } from '../svg/SvgImages.js';
import { appendRoundedClipNode, backgroundColorItem, collect, copyDisplayItem, createPaintBox, displayItem,
  paintTextStyle } from './PaintWalk.js';

// { offsetX, offsetY, blur, spread, color, inset } of one shadow, lengths against `basis`.
function shadowValue(source, basis, currentColor, fontSize = 16) {
  const parts = paintSplitWhitespace(source);
  const lengths = [];
  let color = null;
  let inset = false;
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i];
    if (StringToLowerCase(part) === 'inset') { inset = true; continue; }
    const length = paintLength(part, basis, fontSize);
    if (NumberIsFinite(length) && lengths.length < 4) listAppend(lengths, length);
    else color = paintCssColor(part, currentColor);
  }
  return {
    offsetX: lengths.length > 0 ? lengths[0] : 0, offsetY: lengths.length > 1 ? lengths[1] : 0,
    blur: lengths.length > 2 ? MathMax(0, lengths[2]) : 0, spread: lengths.length > 3 ? lengths[3] : 0,
    color: color === null ? currentColor : color, inset,
  };
}

const noShadows = ObjectFreeze([]);
const shadowListCache = createParseCache();
function shadowList(source) {
  if (source === undefined || source === null || source === 'none' || source === '') return noShadows;
  return cachedParse(shadowListCache, '' + source, () => {
    const text = trimCssWhitespace('' + source);
    return ObjectFreeze(text === '' || text === 'none' ? [] : paintSplitCommas(text));
  });
}

// Parsed shadows by value, basis and current colour; the result is shared, never changed.
const shadowValueCache = createParseCache();
function cachedShadowValue(source, basis, currentColor, fontSize) {
  const key = source + '|' + basis + '|' + fontSize + '|' + currentColor[0] + ',' + currentColor[1] + ',' + currentColor[2] + ',' + currentColor[3];
  return cachedParse(shadowValueCache, key, () => ObjectFreeze(shadowValue(source, basis, currentColor, fontSize)));
}

// The border, padding or content box of a layout box.
function backgroundBox(box, keyword) {
  if (keyword === 'content-box') {
    return paintRect(box.contentX, box.contentY, MathMax(0, box.contentWidth), MathMax(0, box.contentHeight));
  }
  if (keyword === 'padding-box') {
    return paintRect(box.x + box.borderLeftWidth, box.y + box.borderTopWidth,
      MathMax(0, box.width - box.borderLeftWidth - box.borderRightWidth),
      MathMax(0, box.height - box.borderTopWidth - box.borderBottomWidth));
  }
  return paintRect(box.x, box.y, box.width, box.height);
}

const radiiCache = createParseCache();
function paintRadii(box, values) {
  const shorthand = values['border-radius'];
  const tl = values['border-top-left-radius'];
  const tr = values['border-top-right-radius'];
  const br = values['border-bottom-right-radius'];
  const bl = values['border-bottom-left-radius'];
  if (radiusValueIsZero(shorthand) && radiusValueIsZero(tl) && radiusValueIsZero(tr) && radiusValueIsZero(br) &&
      radiusValueIsZero(bl)) return zeroRadii;
  const fontSize = paintFontSize(values);
  const key = shorthand + '|' + tl + '|' + tr + '|' + br + '|' + bl + '|' + box.width + '|' + box.height + '|' + fontSize;
  return cachedParse(radiiCache, key, () => {
    const radii = constrainedRadii(cssRadii(values, box.width, box.height, fontSize), MathMax(box.width, 1e-9),
      MathMax(box.height, 1e-9));
    return ObjectFreeze(radii);
  });
}

// The inner rounded geometry of a box: its padding or content box with the radii shrunk by the insets.
function roundedClipGeometry(box, values, keyword) {
  const outer = paintRadii(box, values);
  if (keyword === 'border-box' || keyword === undefined) return { bounds: backgroundBox(box, 'border-box'), radii: outer };
  const inner = backgroundBox(box, keyword);
  const top = MathMax(0, inner.y - box.y);
  const left = MathMax(0, inner.x - box.x);
  const right = MathMax(0, box.x + box.width - inner.x - inner.width);
  const bottom = MathMax(0, box.y + box.height - inner.y - inner.height);
  if (radiiAreZero(outer)) return { bounds: inner, radii: zeroRadii };
  const h = [MathMax(0, outer[0] - left), MathMax(0, outer[1] - right), MathMax(0, outer[2] - right), MathMax(0, outer[3] - left)];
  const v = [MathMax(0, radiusY(outer, 0) - top), MathMax(0, radiusY(outer, 1) - top), MathMax(0, radiusY(outer, 2) - bottom),
    MathMax(0, radiusY(outer, 3) - bottom)];
  let same = true;
  for (let i = 0; i < 4; i++) {
    if (h[i] === 0 || v[i] === 0) { h[i] = 0; v[i] = 0; }
    if (h[i] !== v[i]) same = false;
  }
  const radii = same ? h : [h[0], h[1], h[2], h[3], v[0], v[1], v[2], v[3]];
  return { bounds: inner, radii: constrainedRadii(radii, MathMax(inner.width, 1e-9), MathMax(inner.height, 1e-9)) };
}

function backgroundLayerList(values) {
  const images = paintSplitCommas(values['background-image']);
  const list = (name, fallback) => {
    const value = values[name];
    return value === undefined || value === '' ? [fallback] : paintSplitCommas(value);
  };
  const sizes = list('background-size', 'auto');
  const repeats = list('background-repeat', 'repeat');
  const positionsX = list('background-position-x', '0%');
  const positionsY = list('background-position-y', '0%');
  const origins = list('background-origin', 'padding-box');
  const clips = list('background-clip', 'border-box');
  const attachments = list('background-attachment', 'scroll');
  const blends = list('background-blend-mode', 'normal');
  const layers = [];
  for (let i = 0; i < images.length; i++) {
    listAppend(layers, {
      image: images[i], size: sizes[i % sizes.length], repeat: repeats[i % repeats.length],
      positionX: positionsX[i % positionsX.length], positionY: positionsY[i % positionsY.length],
      origin: StringToLowerCase(origins[i % origins.length]), clip: StringToLowerCase(clips[i % clips.length]),
      attachment: StringToLowerCase(attachments[i % attachments.length]), blendMode: StringToLowerCase(blends[i % blends.length]),
    });
  }
  return layers;
}

function backgroundSizeValue(source, area) {
  const text = StringToLowerCase(trimCssWhitespace(source));
  if (text === 'cover') return { mode: 1, width: -1, height: -1 };
  if (text === 'contain') return { mode: 2, width: -1, height: -1 };
  const parts = paintSplitWhitespace(text);
  if (parts.length < 1 || parts.length > 2) return null;
  const axis = (part, basis) => {
    if (part === 'auto') return -1;
    if (!paintPatternMatches(/^(?:\d+\.?\d*|\.\d+)(px|%)$/, part) && part !== '0') return NaN;
    return paintLength(part, basis);
  };
  const width = axis(parts[0], area.width);
  const height = parts.length > 1 ? axis(parts[1], area.height) : -1;
  if (NumberIsNaNPaint(width) || NumberIsNaNPaint(height)) return null;
  return { mode: 0, width, height };
}

function backgroundRepeatValue(source) {
  const text = StringToLowerCase(trimCssWhitespace(source));
  if (text === 'repeat') return { x: true, y: true };
  if (text === 'no-repeat') return { x: false, y: false };
  if (text === 'repeat-x') return { x: true, y: false };
  if (text === 'repeat-y') return { x: false, y: true };
  const parts = paintSplitWhitespace(text);
  if (parts.length === 2 && (parts[0] === 'repeat' || parts[0] === 'no-repeat') && (parts[1] === 'repeat' || parts[1] === 'no-repeat')) {
    return { x: parts[0] === 'repeat', y: parts[1] === 'repeat' };
  }
  return null;
}

// The tile of an SVG background (negative identity): the concrete size of the image in the
// background area by `background-size`, and a raster of it at that size; null while the SVG has
// not loaded or renders nothing.
function svgBackgroundTile(identity, size, area, box) {
  const image = svgBackgroundImageOf(identity);
  if (image === null) return null;
  const bound = WeakMapGet(svgImageDocuments, image);
  if (bound === undefined || bound.metadata.emptyRender) return null;
  const metadata = bound.metadata;
  const ratio = metadata.ratio;
  const iw = metadata.intrinsicWidth;
  const ih = metadata.intrinsicHeight;
  let width;
  let height;
  if (size.mode === 1 || size.mode === 2) {
    if (ratio === null) {
      width = area.width; height = area.height;
    } else {
      const wide = area.width / area.height > ratio;
      const byWidth = size.mode === 1 ? wide : !wide;
      width = byWidth ? area.width : area.height * ratio;
      height = byWidth ? area.width / ratio : area.height;
    }
  } else if (size.width < 0 && size.height < 0) {
    width = iw; height = ih;
    if (width === null && height === null) {
      if (ratio !== null) {
        const wide = area.width / area.height > ratio;
        width = wide ? area.height * ratio : area.width;
        height = wide ? area.height : area.width / ratio;
      } else { width = area.width; height = area.height; }
    } else if (width === null) width = ratio !== null ? height * ratio : area.width;
    else if (height === null) height = ratio !== null ? width / ratio : area.height;
  } else if (size.width < 0) {
    height = size.height;
    width = ratio !== null ? height * ratio : iw !== null ? iw : area.width;
  } else if (size.height < 0) {
    width = size.width;
    height = ratio !== null ? width / ratio : ih !== null ? ih : area.height;
  } else {
    width = size.width; height = size.height;
  }
  if (!(width > 0 && height > 0)) return null;
  const variant = demandSvgDisplay(image, width, height, box, 'background');
  if (variant === null) return null;
  return { identity: variant.identity, size: { mode: 0, width, height } };
}

// The image layer names its picture by the URL's background identity (0: nothing to paint).
function backgroundImageIdentity(state, image) {
  try {
    return backgroundImageIdentityOf(state, image);
  } catch (error) {
    // A refused source (a closed realm, an exhausted identity space): the layer paints nothing.
    return 0;
  }
}

// The colour item and the image-layer items of one box.
function appendBackgroundItems(context, bucket, state, box, values, currentColor, extra, coverage = null) {
  const layersSource = values['background-image'];
  const color = paintCssColor(values['background-color'] === undefined ? 'transparent' : values['background-color'], currentColor);
  const lastClip = lastBackgroundClip(values['background-clip']);
  if (color !== null && color[3] > 0) {
    const geometry = lastClip === 'text' ? roundedClipGeometry(box, values, 'border-box') : roundedClipGeometry(box, values, lastClip);
    const bounds = coverage !== null ? coverage : scrolledRect(geometry.bounds, box.paintScrollX, box.paintScrollY);
    collectBackground(context, bucket, state, lastClip, extra === null || extra === undefined || extra === canvasBackgroundExtra
      ? backgroundColorItem(state, box, bounds, geometry.radii, color, extra === canvasBackgroundExtra)
      : displayItem('solid', state, box, mergeExtra(extra, { bounds, radii: geometry.radii, primaryColor: color })));
  }
  if (layersSource === undefined || layersSource === 'none' || layersSource === '') return;
  let layers = backgroundLayerList(values);
  if (layers.length > maximumBackgroundLayers) {
    reportPaintUnsupported('background-image-layers', '' + layers.length);
    layers.length = maximumBackgroundLayers;
  }
  for (let i = layers.length - 1; i >= 0; i--) {
    appendBackgroundLayer(context, bucket, state, box, values, currentColor, extra, layers[i], coverage);
  }
}

// The clip of the bottom layer, which the background colour takes: one parse per distinct value.
const backgroundClipCache = createParseCache();
function lastBackgroundClip(source) {
  if (source === undefined) return 'border-box';
  return cachedParse(backgroundClipCache, source, () => {
    const list = paintSplitCommas(source);
    return StringToLowerCase(list[list.length - 1]);
  });
}

// Whether appendBackgroundItems would paint anything for these values: a visible colour or an image layer.
function backgroundPaintsSomething(values, currentColor) {
  const layersSource = values['background-image'];
  if (layersSource !== undefined && layersSource !== 'none' && layersSource !== '') return true;
  const color = paintCssColor(values['background-color'] === undefined ? 'transparent' : values['background-color'], currentColor);
  return color !== null && color[3] > 0;
}

function mergeExtra(extra, own) {
  if (extra === null || extra === undefined) return own;
  const out = {};
  for (const key in extra) if (ObjectHasOwn(extra, key)) out[key] = extra[key];
  for (const key in own) if (ObjectHasOwn(own, key)) out[key] = own[key];
  return out;
}

const gradientCache = createParseCache();
const backgroundBoxKeywords = new SetCtor(['border-box', 'padding-box', 'content-box']);

function appendBackgroundLayer(context, bucket, state, box, values, currentColor, extra, layer, coverage) {
  const image = trimCssWhitespace(layer.image);
  if (image === 'none') return;
  if (layer.attachment !== 'scroll') { reportPaintUnsupported('background-attachment', layer.attachment); return; }
  if (layer.blendMode !== 'normal') { reportPaintUnsupported('background-blend-mode', layer.blendMode); return; }
  if (!SetHas(backgroundBoxKeywords, layer.clip) && layer.clip !== 'text') { reportPaintUnsupported('background-clip', layer.clip); return; }
  if (!SetHas(backgroundBoxKeywords, layer.origin)) { reportPaintUnsupported('background-origin', layer.origin); return; }
  const repeat = backgroundRepeatValue(layer.repeat);
  if (repeat === null) { reportPaintUnsupported('background-repeat', layer.repeat); return; }
  const sx = box.paintScrollX;
  const sy = box.paintScrollY;
  const area = scrolledRect(backgroundBox(box, layer.origin), sx, sy);
  const geometry = roundedClipGeometry(box, values, layer.clip === 'text' ? 'border-box' : layer.clip);
  const painted = scrolledRect(geometry.bounds, sx, sy);
  if (rectIsEmpty(painted)) return;
  const size = backgroundSizeValue(layer.size, area);
  if (size === null) { reportPaintUnsupported('background-size', layer.size); return; }
  if (size.mode === 0 && (size.width === 0 || size.height === 0)) return;
  const lower = StringToLowerCase(image);
  const open = StringIndexOf(lower, '(');
  const fn = open < 0 ? lower : StringSlice(lower, 0, open + 1);
  const bounds = coverage !== null ? unionRects(painted, coverage) : painted;
  if (fn === 'url(') {
    const px = paintPositionComponent(layer.positionX);
    const py = paintPositionComponent(layer.positionY);
    if (px === null || py === null) {
      reportPaintUnsupported('background-position', layer.positionX + ' ' + layer.positionY);
      return;
    }
    let identity = backgroundImageIdentity(state, image);
    let tileSize = size;
    if (identity < 0) {
      // An SVG background: its concrete size here, drawn at that size.
      const svg = svgBackgroundTile(identity, size, area, box);
      if (svg === null) return;
      identity = svg.identity;
      tileSize = svg.size;
    }
    if (identity <= 0) return;
    collectBackground(context, bucket, state, layer.clip, displayItem('background-image', state, box, mergeExtra(extra, {
      bounds, radii: geometry.radii, backgroundIdentity: identity,
      backgroundArea: [area.x, area.y, area.width, area.height],
      backgroundPosition: [px.fraction, px.pixels, py.fraction, py.pixels],
      backgroundSize: [tileSize.width, tileSize.height, tileSize.mode],
      flags: (repeat.x ? DISPLAY_ITEM_FLAG_REPEAT_X : 0) | (repeat.y ? DISPLAY_ITEM_FLAG_REPEAT_Y : 0),
    })));
    return;
  }
  // The -webkit- forms of the linear and radial gradients are painted as their standard forms.
  const standard = StringSlice(fn, 0, 8) === '-webkit-' ? StringSlice(fn, 8) : fn;
  const conic = standard === 'conic-gradient(' || standard === 'repeating-conic-gradient(';
  if ((conic && standard !== fn) || (!conic && standard !== 'linear-gradient(' &&
      standard !== 'repeating-linear-gradient(' && standard !== 'radial-gradient(' &&
      standard !== 'repeating-radial-gradient(')) {
    reportPaintUnsupported('background-image', fn);
    return;
  }
  const gradientKey = image + '|' + painted.width + '|' + painted.height + '|' + currentColor[0] + ',' + currentColor[1] + ',' +
    currentColor[2] + ',' + currentColor[3];
  const gradient = cachedParse(gradientCache, gradientKey, () => gradientValue(image, currentColor, painted));
  if (gradient === null) { reportPaintUnsupported('background-image', fn); return; }
  const fills = size.mode !== 0 || (size.width < 0 && size.height < 0) ||
    (size.width === area.width && size.height === area.height);
  if (!fills) {
    reportPaintUnsupported('background-gradient-geometry', layer.size + ' ' + layer.repeat);
    return;
  }
  // An off-centre radial gradient is drawn over a box centred on its centre, clipped to the painted one.
  let itemBounds = bounds;
  let itemClip = null;
  if (gradient.radialCentre !== undefined && gradient.radialCentre !== null) {
    if (!radiiAreZero(geometry.radii)) {
      reportPaintUnsupported('radial-gradient-position', image);
    } else {
      const cx = painted.x + gradient.radialCentre[0];
      const cy = painted.y + gradient.radialCentre[1];
      const hw = MathMax(cx - bounds.x, bounds.x + bounds.width - cx, 0);
      const hh = MathMax(cy - bounds.y, bounds.y + bounds.height - cy, 0);
      itemBounds = paintRect(cx - hw, cy - hh, 2 * hw, 2 * hh);
      itemClip = intersectRect(extra !== null && extra !== undefined && extra.clip !== undefined ? extra.clip : box.paintClip, bounds);
    }
  }
  const own = {
    bounds: itemBounds, radii: geometry.radii,
    primaryColor: gradient.colors[0], secondaryColor: gradient.colors[1], tertiaryColor: gradient.colors[2],
    quaternaryColor: gradient.colors[3], gradientStops: gradient.stops, gradientAngle: gradient.angle,
    gradientStopTable: gradientStopTable(gradient),
    radialRadii: gradient.radialRadii === null ? undefined : gradient.radialRadii,
    flags: gradient.repeating ? DISPLAY_ITEM_FLAG_REPEATING_GRADIENT : 0,
  };
  if (itemClip !== null) own.clip = itemClip;
  collectBackground(context, bucket, state, layer.clip, displayItem(gradient.kind, state, box, mergeExtra(extra, own)));
}

// A gradient of more than four stops carries all of them in the string table: position and straight
// RGBA of each, space-separated; '' when the item's four colours hold them.
function gradientStopTable(gradient) {
  if (gradient.colors.length <= 4) return '';
  const parts = [];
  for (let i = 0; i < gradient.colors.length; i++) {
    const c = gradient.colors[i];
    listAppend(parts, '' + gradient.stops[i]);
    for (let k = 0; k < 4; k++) listAppend(parts, '' + c[k]);
  }
  return ArrayJoin(parts, ' ');
}

function boxDonatesBackground(state) {
  const box = paintBoxOf(state);
  if (box === undefined || box.hidden === true) return false;
  const values = paintValuesOf(state);
  const color = paintCssColor(values['background-color'] === undefined ? 'transparent' : values['background-color']);
  if (color !== null && color[3] > 0) return true;
  const image = values['background-image'];
  return image !== undefined && image !== '' && image !== 'none';
}

function canvasBackgroundSource(root) {
  if (root === null) return null;
  if (boxDonatesBackground(root)) return root;
  const children = root.children;
  for (let i = 0; i < children.length; i++) {
    const child = elementStateOf(children[i]);
    if (child !== null && child.localName === 'body') return boxDonatesBackground(child) ? child : null;
  }
  return null;
}

function appendCanvasBackground(context, root) {
  paintState.canvasBackgroundDonor = canvasBackgroundSource(root);
  if (paintState.canvasBackgroundDonor === null) return;
  const values = paintValuesOf(paintState.canvasBackgroundDonor);
  if (values['visibility'] !== undefined && values['visibility'] !== 'visible') return;
  const viewport = { x: 0, y: 0, width: viewportState.width, height: viewportState.height, contentX: 0, contentY: 0,
    contentWidth: viewportState.width, contentHeight: viewportState.height, borderTopWidth: 0, borderRightWidth: 0,
    borderBottomWidth: 0, borderLeftWidth: 0, textRuns: null };
  const viewportBox = createPaintBox(viewport, zeroScroll, zeroScroll, viewportRect(), 0, 0, 0, 1, -1e9, zeroRadii);
  const rootValues = paintValuesOf(root);
  if (hasCssFilter(rootValues) || hasCssMaskEffect(rootValues)) {
    const rootBox = paintBoxOf(root);
    if (rootBox !== undefined) viewportBox.paintEffect = boxPaint(rootBox).effectNode;
  }
  const noRadii = { __proto__: null };
  const keys = ReflectOwnKeys(values);
  for (let i = 0; i < keys.length; i++) noRadii[keys[i]] = values[keys[i]];
  noRadii['border-radius'] = '0px';
  for (let i = 0; i < cornerLonghands.length; i++) noRadii[cornerLonghands[i]] = '0px';
  noRadii['background-origin'] = 'border-box';
  noRadii['background-clip'] = 'border-box';
  appendBackgroundItems(context, 'displayBackdrop', paintState.canvasBackgroundDonor, viewportBox, noRadii,
    paintCssColor(values['color']) || [0, 0, 0, 1], canvasBackgroundExtra);
}
const canvasBackgroundExtra = ObjectFreeze({ canvasBackground: true });

// The viewport's rectangle, the clip of every unclipped box: one frozen rectangle per viewport size.
let paintViewportRect = null;
function viewportRect() {
  const rect = paintViewportRect;
  if (rect !== null && rect.width === viewportState.width && rect.height === viewportState.height) return rect;
  paintViewportRect = ObjectFreeze(paintRect(0, 0, viewportState.width, viewportState.height));
  return paintViewportRect;
}

// -- backgrounds clipped to text: one copy of the item per text run of the element and of its
// in-flow descendants, masked by the run's glyphs.
paintState.pendingBackgroundTextClips = [];

function collectBackground(context, bucket, state, clip, item) {
  if (clip !== 'text') {
    collect(context, bucket, item);
    return;
  }
  paintState.hasTextClippedBackground = true;
  const stack = [state];
  while (stack.length > 0) {
    const current = stack[stack.length - 1];
    stack.length--;
    const box = paintBoxOf(current);
    if (box === undefined || box.hidden === true) continue;
    const values = paintValuesOf(current);
    if (current !== state && (!boxGeneratesBox(values) || box.outOfFlow === true ||
        (values['visibility'] !== undefined && values['visibility'] !== 'visible'))) continue;
    const record = boxPaint(box);
    const runs = box.textRuns;
    if (runs !== undefined && runs !== null) {
      const style = paintTextStyle(values);
      for (let i = 0; i < runs.length; i++) {
        const run = runs[i];
        if (typeof run.text !== 'string' || run.text === '') continue;
        const copy = copyDisplayItem(item);
        for (const key in style) if (ObjectHasOwn(style, key)) copy[key] = style[key];
        copy.text = run.text;
        copy.textMaskBounds = paintRect(run.x - record.childPaintScroll.x, run.y - record.childPaintScroll.y, run.width, run.height);
        copy.textMaskTransformNode = record.transformNode;
        copy.flags = item.flags | DISPLAY_ITEM_FLAG_BACKGROUND_CLIP_TEXT;
        if (run.paragraphPaint !== undefined) {
          copy.paragraphPaint = run.paragraphPaint;
          copy.flags |= DISPLAY_ITEM_FLAG_PARAGRAPH;
        }
        collect(context, bucket, copy);
        listAppend(paintState.pendingBackgroundTextClips, { item: copy, owner: box });
      }
    }
    const children = current.children;
    for (let i = children.length - 1; i >= 0; i--) {
      const child = elementStateOf(children[i]);
      if (child !== null) listAppend(stack, child);
    }
  }
}

// After the walk: copies whose run owner was not painted are dropped; the others take the owner's
// clip for its children, plus its clip rectangle as a rectangular node in that rectangle's space.
// Returns how many were dropped.
function resolveBackgroundTextClips() {
  let dropped = 0;
  for (let i = 0; i < paintState.pendingBackgroundTextClips.length; i++) {
    const { item, owner } = paintState.pendingBackgroundTextClips[i];
    const record = boxPaint(owner);
    if (record.painted !== paintState.paintListBuildCount) {
      item.backgroundTextClipDropped = true;
      dropped++;
      continue;
    }
    let node = record.childClipNode;
    if (record.childClip !== null) {
      node = appendRoundedClipNode(node, { bounds: record.childClip.rect, radii: zeroRadii }, 0, 0, record.childClip.space, true);
    }
    item.roundedClipNode = node;
  }
  paintState.pendingBackgroundTextClips = [];
  return dropped;
}

export { shadowList, cachedShadowValue, backgroundBox, paintRadii, roundedClipGeometry, backgroundSizeValue,
  backgroundRepeatValue, appendBackgroundItems, lastBackgroundClip, backgroundPaintsSomething, mergeExtra,
  backgroundBoxKeywords, canvasBackgroundSource, appendCanvasBackground, viewportRect, resolveBackgroundTextClips };
