// Gradients with their stops, `filter` chains reduced to filter operations, backdrop blur,
// clip-path polygons, and the effect tree: one node per element that needs an isolated group.
import '../canvas/DomPoint.js'; // evaluated before this module
import { paintState } from './PaintShared.js';
import { diagnostics } from '../frame/diagnostics.js';
import { ArrayJoin, MathMax, MathMin, NumberCtor, NumberIsFinite, RegExpExec, SetCtor, SetHas, StringIncludes,
  StringIndexOf, StringSlice, StringToLowerCase, WeakMapCtor, WeakMapSet, trimCssWhitespace } from '../frame/intrinsics.js';
import { svgLayerNodes } from '../frame/bootstrap.js';
import { ObjectIs, PaintMath, blackColor, clampUnit, listAppend, paintCssColor, paintLength, paintPositionComponent,
  paintRect, paintSplitCommas, paintSplitWhitespace, scrolledRect, zeroRadii } from './PaintGeometry.js';
import { effectIsolatesBackdrop, effectIsolatesFilter, effectIsolatesMask, effectIsolatesOpacity, elementStateOf,
  emptyPaintValues, maximumClipPolygonPoints, maximumEffectNodes, maximumFilterOperationRecords,
  maximumFilterOperations, maximumMaskLayers, paintBoxOf, paintValuesOf, reportPaintUnsupported } from './PaintState.js';
import { boxPaint, paintFontSize, stringEndsWithPaint, transformAngle, transformFunctions } from './Transforms.js';
import { backgroundBox, backgroundBoxKeywords, backgroundRepeatValue, backgroundSizeValue, roundedClipGeometry } from './Backgrounds.js';
import { isSvgRoot } from '../svg/SvgRaster.js';
import { appendSvgOwnerEffects } from '../svg/SvgLayers.js';
import { finiteList } from './DisplayListWriter.js';

let effectNodes = [];
let composedEffects = [1];
let effectOwners = new WeakMapCtor();
let effectFallback = false;
paintState.pendingEffectRecords = [];
paintState.pendingFilterRecords = [];

const linearDirectionKeywords = {
  __proto__: null, 'to top': 0, 'to right': 90, 'to bottom': 180, 'to left': 270, 'to top right': 45,
  'to right top': 45, 'to bottom right': 135, 'to right bottom': 135, 'to bottom left': 225, 'to left bottom': 225,
  'to top left': 315, 'to left top': 315,
};
const radialColorStarts = ['#', 'rgb', 'hsl', 'transparent', 'black', 'white', 'red', 'green', 'blue'];

function collapseSpaces(text) {
  return ArrayJoin(paintSplitWhitespace(text), ' ');
}

function degreesOf(text) {
  const match = RegExpExec(/^(-?(?:\d+\.?\d*|\.\d+))deg$/, text);
  return match === null ? NaN : NumberCtor(match[1]);
}

const legacyOppositeSides = { __proto__: null, left: 'right', right: 'left', top: 'bottom', bottom: 'top' };
const legacyPositionWords = { __proto__: null, center: 'center', left: 'left', right: 'right', top: 'top', bottom: 'bottom' };
const legacyCentre = { __proto__: null, center: 'center' };
const legacyShapeWords = { __proto__: null, circle: 'circle', ellipse: 'ellipse', contain: 'closest-side',
  cover: 'farthest-corner', 'closest-side': 'closest-side', 'closest-corner': 'closest-corner',
  'farthest-side': 'farthest-side', 'farthest-corner': 'farthest-corner' };

// The prefixed forms Chromium still paints, as their standard equivalents: a -webkit- linear
// gradient's first argument names where it starts rather than where it goes (from a corner, along
// the box's diagonal), and its angles run counter-clockwise from east; a -webkit- radial gradient names its centre first, then its shape and
// size with `contain` and `cover` for closest-side and farthest-corner. Anything else is unchanged.
function unprefixedGradient(text, gradientBox) {
  const lower = StringToLowerCase(text);
  if (StringSlice(lower, 0, 8) !== '-webkit-') return text;
  const open = StringIndexOf(text, '(');
  const name = StringSlice(lower, 8, open);
  if (name !== 'linear-gradient' && name !== 'repeating-linear-gradient' && name !== 'radial-gradient' &&
      name !== 'repeating-radial-gradient') return text;
  const args = paintSplitCommas(StringSlice(text, open + 1, text.length - 1));
  const wordsOf = (arg) => paintSplitWhitespace(collapseSpaces(StringToLowerCase(arg)));
  const words = wordsOf(args[0]);
  // The words of an argument through `table`, or null when one is not in it (or there are none).
  const mapped = (table, list = words) => {
    let out = '';
    for (let i = 0; i < list.length; i++) {
      if (table[list[i]] === undefined) return null;
      out += (i ? ' ' : '') + table[list[i]];
    }
    return list.length > 0 ? out : null;
  };
  let first = 0;
  let head = null;
  if (name === 'linear-gradient' || name === 'repeating-linear-gradient') {
    const deg = words.length === 1 ? degreesOf(words[0]) : NaN;
    const sides = words.length <= 2 ? mapped(legacyOppositeSides) : null;
    if (NumberIsFinite(deg)) head = (90 - deg) + 'deg';
    else if (sides !== null && words.length === 2 && gradientBox !== null && gradientBox.width > 0 &&
             gradientBox.height > 0) {
      // A corner start runs along the box's diagonal to the opposite corner.
      const dx = StringIncludes(sides, 'right') ? gradientBox.width : -gradientBox.width;
      const dy = StringIncludes(sides, 'bottom') ? gradientBox.height : -gradientBox.height;
      head = ((PaintMath.atan2(dx, -dy) * 180 / PaintMath.PI + 360) % 360) + 'deg';
    } else if (sides !== null) head = 'to ' + sides;
    if (head !== null) first = 1;
  } else {
    if (mapped(legacyPositionWords) !== null) {
      // Only a centred gradient is painted, as for the standard form.
      if (mapped(legacyCentre) === null) return null;
      first = 1;
    }
    const shape = first < args.length ? mapped(legacyShapeWords, wordsOf(args[first])) : null;
    if (shape !== null) { head = shape; first += 1; }
  }
  let result = name + '(' + (head === null ? '' : head);
  for (let i = first; i < args.length; i++) result += (head === null && i === first ? '' : ',') + args[i];
  return result + ')';
}

// A CSS gradient as { kind, colors, stops (four or more each), angle, repeating }, or null.
function gradientValue(source, currentColor, gradientBox, maskStops = false) {
  const text = unprefixedGradient(trimCssWhitespace('' + source), gradientBox);
  if (text === null) return null;
  const lower = StringToLowerCase(text);
  let kind = null;
  let repeating = false;
  const open = StringIndexOf(text, '(');
  if (open < 0 || text[text.length - 1] !== ')') return null;
  const name = StringSlice(lower, 0, open);
  if (name === 'linear-gradient') kind = 'linear-gradient';
  else if (name === 'repeating-linear-gradient') { kind = 'linear-gradient'; repeating = true; }
  else if (name === 'radial-gradient') kind = 'radial-gradient';
  else if (name === 'conic-gradient') kind = 'conic-gradient';
  else return null;
  const args = paintSplitCommas(StringSlice(text, open + 1, text.length - 1));
  let angle = kind === 'conic-gradient' ? 0 : 180;
  let first = 0;
  // The painted ellipse reaches the sides of the box; the default ending shape reaches its corners.
  let radialReach = PaintMath.SQRT2;
  let radialShape = 'ellipse';
  let radialSize = 'farthest-corner';
  const radialLengths = [];
  let radialPosition = null;
  if (kind === 'conic-gradient') {
    const head = StringToLowerCase(args[0]);
    if (StringSlice(head, 0, 4) === 'from') {
      const parts = paintSplitWhitespace(head);
      const deg = parts.length > 1 ? degreesOf(parts[1]) : NaN;
      if (NumberIsFinite(deg)) angle = deg;
      first = 1;
    }
  } else if (kind === 'linear-gradient') {
    const head = collapseSpaces(StringToLowerCase(args[0]));
    const deg = degreesOf(head);
    if (NumberIsFinite(deg)) { angle = deg; first = 1; }
    else if (linearDirectionKeywords[head] !== undefined) {
      angle = linearDirectionKeywords[head];
      first = 1;
      if (angle % 90 !== 0 && gradientBox !== null && gradientBox.width > 0 && gradientBox.height > 0) {
        const c = PaintMath.atan2(gradientBox.height, gradientBox.width) * 180 / PaintMath.PI;
        angle = angle === 45 ? c : angle === 135 ? 180 - c : angle === 225 ? 180 + c : 360 - c;
      }
    } else if (StringSlice(head, 0, 3) === 'to ' || RegExpExec(/^-?[\d.]+(rad|grad|turn)$/, head) !== null) return null;
  } else {
    const head = StringToLowerCase(args[0]);
    let colour = false;
    for (let i = 0; i < radialColorStarts.length; i++) if (StringSlice(head, 0, radialColorStarts[i].length) === radialColorStarts[i]) colour = true;
    if (!colour) {
      first = 1;
      const words = paintSplitWhitespace(head);
      let i = 0;
      for (; i < words.length && words[i] !== 'at'; i++) {
        const word = words[i];
        if (word === 'closest-side' || word === 'farthest-side') { radialReach = 1; radialSize = word; }
        else if (word === 'closest-corner' || word === 'farthest-corner') radialSize = word;
        else if (word === 'circle' || word === 'ellipse') radialShape = word;
        else listAppend(radialLengths, word);
      }
      if (i < words.length) {
        const rest = [];
        for (let k = i + 1; k < words.length; k++) listAppend(rest, words[k]);
        radialPosition = radialPositionValue(rest);
        if (radialPosition === null) return null;
      }
    }
  }
  const radians = angle * PaintMath.PI / 180;
  const lineLength = kind === 'linear-gradient' && gradientBox !== null
    ? PaintMath.abs(gradientBox.width * PaintMath.sin(radians)) + PaintMath.abs(gradientBox.height * PaintMath.cos(radians)) : 1;
  const colors = [];
  const positions = [];
  for (let i = first; i < args.length; i++) {
    let parts = paintSplitWhitespace(args[i]);
    if (parts.length === 0) return null;
    const color = paintCssColor(parts[0], currentColor);
    if (color === null) {
      if (maskStops) return null;
      return null;
    }
    if (parts.length > 3) {
      if (!maskStops) reportPaintUnsupported('linear-gradient-stop', args[i]);
      return null;
    }
    const stopPositions = [];
    for (let k = 1; k < parts.length; k++) {
      let position = NaN;
      const part = parts[k];
      if (kind === 'linear-gradient') {
        const component = paintPositionComponent(part);
        if (component === null || (component.pixels !== 0 && !repeating)) {
          if (!maskStops) reportPaintUnsupported('linear-gradient-stop', args[i]);
          return null;
        }
        position = component.fraction + component.pixels / MathMax(lineLength, 1e-9);
      } else if (stringEndsWithPaint(part, '%')) position = NumberCtor(StringSlice(part, 0, part.length - 1)) / 100;
      else if (kind === 'conic-gradient' && stringEndsWithPaint(part, 'deg')) position = degreesOf(part) / 360;
      else if (part === '0') position = 0;
      if (!NumberIsFinite(position)) return null;
      listAppend(stopPositions, position);
    }
    if (stopPositions.length === 0) { listAppend(colors, color); listAppend(positions, NaN); }
    for (let k = 0; k < stopPositions.length; k++) { listAppend(colors, color); listAppend(positions, stopPositions[k]); }
  }
  if (colors.length === 0) return null;
  if (colors.length > 4 && maskStops) return null;
  if (NumberIsNaNPaint(positions[0])) positions[0] = 0;
  if (positions.length > 1 && NumberIsNaNPaint(positions[positions.length - 1])) positions[positions.length - 1] = 1;
  let previous = positions[0];
  for (let i = 1; i < positions.length; i++) {
    if (!NumberIsNaNPaint(positions[i])) {
      if (positions[i] < previous) positions[i] = previous;
      previous = positions[i];
    }
  }
  for (let i = 1; i < positions.length; i++) {
    if (!NumberIsNaNPaint(positions[i])) continue;
    let next = i;
    while (NumberIsNaNPaint(positions[next])) next++;
    const from = positions[i - 1];
    const to = positions[next];
    for (let k = i; k < next; k++) positions[k] = from + (to - from) * (k - i + 1) / (next - i + 1);
  }
  const last = colors.length > 0 ? colors[colors.length - 1] : currentColor;
  const lastPosition = positions[positions.length - 1];
  while (colors.length < 4) {
    listAppend(colors, last);
    listAppend(positions, repeating ? lastPosition : MathMax(1, lastPosition));
  }
  // A radial gradient over a known box gets its ending shape's radii (centred: the sides and corners
  // of a centred shape are equidistant); without a box its stops are scaled to the painted ellipse.
  // The centre in the box's pixels, null when it is the box's centre.
  let radialCentre = null;
  if (kind === 'radial-gradient' && radialPosition !== null && gradientBox !== null) {
    const cx = radialPosition.x.fraction * gradientBox.width + radialPosition.x.pixels;
    const cy = radialPosition.y.fraction * gradientBox.height + radialPosition.y.pixels;
    if (cx !== gradientBox.width / 2 || cy !== gradientBox.height / 2) radialCentre = [cx, cy];
  }
  const radialRadii = kind === 'radial-gradient' && gradientBox !== null
    ? radialEndingRadii(radialShape, radialSize, radialLengths, gradientBox, radialCentre) : null;
  if (kind === 'radial-gradient' && radialRadii === null) for (let i = 0; i < positions.length; i++) positions[i] *= radialReach;
  // The painted conic sweep starts along +x; CSS's starts at the top.
  if (kind === 'conic-gradient') angle -= 90;
  return { kind, colors, stops: positions, angle, repeating, radialRadii, radialCentre };
}

// The position after `at` of a radial gradient as { x, y } position components, or null: one or two
// values, keywords in either order, each keyword edge with an offset from it.
const radialPositionKeywords = { __proto__: null, left: 'x', right: 'x', top: 'y', bottom: 'y', center: '' };
function radialPositionValue(words) {
  const groups = [];
  for (let i = 0; i < words.length; i++) {
    const word = words[i];
    const axis = radialPositionKeywords[word];
    if (axis !== undefined) {
      const group = { keyword: word, axis, offset: null };
      const next = i + 1 < words.length ? words[i + 1] : null;
      if (next !== null && radialPositionKeywords[next] === undefined && word !== 'center') {
        group.offset = paintPositionComponent(next);
        if (group.offset === null) return null;
        i++;
      }
      listAppend(groups, group);
    } else {
      const offset = paintPositionComponent(word);
      if (offset === null) return null;
      listAppend(groups, { keyword: null, axis: '', offset });
    }
  }
  if (groups.length === 0 || groups.length > 2) return null;
  if (groups.length === 1) listAppend(groups, { keyword: 'center', axis: '', offset: null });
  if (groups[0].axis === 'y' || groups[1].axis === 'x') {
    const swap = groups[0];
    groups[0] = groups[1];
    groups[1] = swap;
  }
  if (groups[0].axis === 'y' || groups[1].axis === 'x') return null;
  const component = (group) => {
    if (group.keyword === null) return group.offset;
    if (group.keyword === 'center') return { fraction: 0.5, pixels: 0 };
    const far = group.keyword === 'right' || group.keyword === 'bottom';
    const offset = group.offset ?? { fraction: 0, pixels: 0 };
    return far ? { fraction: 1 - offset.fraction, pixels: -offset.pixels } : offset;
  };
  return { x: component(groups[0]), y: component(groups[1]) };
}

// The radii of a radial gradient's ending shape over `box`, centred at `centre` (box pixels; the
// box's centre when null), or null when it has none.
function radialEndingRadii(shape, size, lengths, box, centre = null) {
  const cx = centre === null ? box.width / 2 : centre[0];
  const cy = centre === null ? box.height / 2 : centre[1];
  const sides = [PaintMath.abs(cx), PaintMath.abs(box.width - cx), PaintMath.abs(cy), PaintMath.abs(box.height - cy)];
  const closeX = MathMin(sides[0], sides[1]);
  const closeY = MathMin(sides[2], sides[3]);
  const farX = MathMax(sides[0], sides[1]);
  const farY = MathMax(sides[2], sides[3]);
  let radii;
  if (lengths.length > 0) {
    const rx = paintLength(lengths[0], box.width);
    const ry = lengths.length > 1 ? paintLength(lengths[1], box.height) : rx;
    radii = [rx, shape === 'circle' || lengths.length === 1 ? rx : ry];
  } else if (shape === 'circle') {
    const r = size === 'closest-side' ? MathMin(closeX, closeY) : size === 'farthest-side' ? MathMax(farX, farY)
      : size === 'closest-corner' ? PaintMath.hypot(closeX, closeY) : PaintMath.hypot(farX, farY);
    radii = [r, r];
  } else if (size === 'closest-side') {
    radii = [closeX, closeY];
  } else if (size === 'farthest-side') {
    radii = [farX, farY];
  } else {
    // The corner sizes keep the aspect ratio of the matching side size.
    const near = size === 'closest-corner';
    radii = [(near ? closeX : farX) * PaintMath.SQRT2, (near ? closeY : farY) * PaintMath.SQRT2];
  }
  return NumberIsFinite(radii[0]) && NumberIsFinite(radii[1]) && radii[0] > 0 && radii[1] > 0 ? radii : null;
}

function NumberIsNaNPaint(value) {
  return value !== value;
}

function identityColorMatrix() {
  return [1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0];
}

function filterAmount(args, name) {
  if (args.length === 0) return name === 'hue-rotate' ? 0 : 1;
  if (args.length !== 1) return NaN;
  const text = trimCssWhitespace(args[0]);
  if (name === 'hue-rotate') return transformAngle(text);
  const value = stringEndsWithPaint(text, '%') ? NumberCtor(StringSlice(text, 0, text.length - 1)) / 100 : NumberCtor(text);
  return value >= 0 ? value : NaN;
}

function colorMatrixFor(name, amount) {
  const m = identityColorMatrix();
  const a = name === 'grayscale' || name === 'sepia' || name === 'invert' || name === 'opacity' ? MathMin(amount, 1) : amount;
  const rgbBlock = (rows) => {
    for (let r = 0; r < 3; r++) for (let c = 0; c < 3; c++) m[r * 5 + c] = rows[r][c];
  };
  if (name === 'brightness') { m[0] = a; m[6] = a; m[12] = a; }
  else if (name === 'contrast') { m[0] = a; m[6] = a; m[12] = a; m[4] = m[9] = m[14] = 0.5 * (1 - a); }
  else if (name === 'invert') { m[0] = m[6] = m[12] = 1 - 2 * a; m[4] = m[9] = m[14] = a; }
  else if (name === 'opacity') m[18] = a;
  else if (name === 'sepia' || name === 'grayscale') {
    const target = name === 'sepia' ? [[0.393, 0.769, 0.189], [0.349, 0.686, 0.168], [0.272, 0.534, 0.131]]
      : [[0.2126, 0.7152, 0.0722], [0.2126, 0.7152, 0.0722], [0.2126, 0.7152, 0.0722]];
    const rows = [];
    for (let r = 0; r < 3; r++) {
      rows[r] = [];
      for (let c = 0; c < 3; c++) {
        const id = r === c ? 1 : 0;
        rows[r][c] = id + a * (target[r][c] - id);
      }
    }
    rgbBlock(rows);
  } else if (name === 'saturate') {
    rgbBlock([[0.213 + 0.787 * a, 0.715 - 0.715 * a, 0.072 - 0.072 * a],
      [0.213 - 0.213 * a, 0.715 + 0.285 * a, 0.072 - 0.072 * a],
      [0.213 - 0.213 * a, 0.715 - 0.715 * a, 0.072 + 0.928 * a]]);
  } else if (name === 'hue-rotate') {
    const c = PaintMath.cos(a);
    const s = PaintMath.sin(a);
    rgbBlock([[0.213 + 0.787 * c - 0.213 * s, 0.715 - 0.715 * c - 0.715 * s, 0.072 - 0.072 * c + 0.928 * s],
      [0.213 - 0.213 * c + 0.143 * s, 0.715 + 0.285 * c + 0.140 * s, 0.072 - 0.072 * c - 0.283 * s],
      [0.213 - 0.213 * c - 0.787 * s, 0.715 - 0.715 * c + 0.715 * s, 0.072 + 0.928 * c + 0.072 * s]]);
  }
  return m;
}

const colorMatrixFilters = new SetCtor(['brightness', 'contrast', 'grayscale', 'sepia', 'saturate', 'invert', 'opacity',
  'hue-rotate']);

function hasCssFilter(values) {
  const filter = values['filter'];
  return filter !== undefined && filter !== '' && filter !== 'none';
}

// The `filter` value as { transform, operations } or null; any refusal reports "svg-filter".
function cssFilterEffect(values) {
  if (!hasCssFilter(values)) return null;
  const source = values['filter'];
  const refuse = () => { reportPaintUnsupported('svg-filter', source); return null; };
  const functions = transformFunctions(source);
  if (functions === null || functions.length > maximumFilterOperations) return refuse();
  const fontSize = paintFontSize(values);
  const operations = [];
  for (let i = 0; i < functions.length; i++) {
    const { name, args } = functions[i];
    if (name === 'blur') {
      const text = args.length === 0 ? '0' : args[0];
      if (args.length > 1 || StringIndexOf(text, '%') >= 0) return refuse();
      const radius = paintLength(text, 0, fontSize);
      if (!(radius >= 0)) return refuse();
      listAppend(operations, { kind: 1, radius });
    } else if (name === 'drop-shadow') {
      if (args.length !== 1) return refuse();
      const parts = paintSplitWhitespace(args[0]);
      const lengths = [];
      let color = null;
      let colorAt = -1;
      for (let k = 0; k < parts.length; k++) {
        const length = StringIndexOf(parts[k], '%') >= 0 ? NaN : paintLength(parts[k], 0, fontSize);
        if (NumberIsFinite(length)) {
          if (colorAt >= 0 && colorAt !== 0) return refuse();
          listAppend(lengths, length);
        } else {
          if (color !== null) return refuse();
          color = paintCssColor(parts[k], paintCssColor(values['color']));
          if (color === null) return refuse();
          colorAt = lengths.length;
        }
      }
      if (lengths.length < 2 || lengths.length > 3) return refuse();
      if (colorAt > 0 && colorAt < lengths.length) return refuse();
      const blur = lengths.length > 2 ? lengths[2] : 0;
      if (!(blur >= 0)) return refuse();
      if (color === null) color = paintCssColor(values['color'] === undefined ? 'black' : values['color']) || [0, 0, 0, 1];
      listAppend(operations, { kind: 2, radius: blur, offset: [lengths[0], lengths[1]], color });
    } else if (SetHas(colorMatrixFilters, name)) {
      const amount = filterAmount(args, name);
      if (!NumberIsFinite(amount)) return refuse();
      listAppend(operations, { kind: 0, matrix: colorMatrixFor(name, amount) });
    } else return refuse();
  }
  return { transform: 0, operations };
}

function filterReach(filter) {
  let x = 0;
  let y = 0;
  if (filter === null) return [0, 0];
  for (let i = 0; i < filter.operations.length; i++) {
    const op = filter.operations[i];
    if (op.kind === 1) { x += 3 * op.radius; y += 3 * op.radius; }
    else if (op.kind === 2) { x += PaintMath.abs(op.offset[0]) + 3 * op.radius; y += PaintMath.abs(op.offset[1]) + 3 * op.radius; }
  }
  return [x, y];
}

function filterSourceBounds(bounds, filter, matrix) {
  const reach = filterReach(filter);
  const rx = PaintMath.abs(matrix.a) * reach[0] + PaintMath.abs(matrix.c) * reach[1];
  const ry = PaintMath.abs(matrix.b) * reach[0] + PaintMath.abs(matrix.d) * reach[1];
  return paintRect(bounds.x - rx, bounds.y - ry, bounds.width + 2 * rx, bounds.height + 2 * ry);
}

function backdropBlurRadius(source, fontSize = 16) {
  const functions = transformFunctions(source);
  if (functions === null) return 0;
  let sum = 0;
  for (let i = 0; i < functions.length; i++) {
    if (functions[i].name !== 'blur') {
      reportPaintUnsupported('backdrop-filter-function', functions[i].name);
      continue;
    }
    const radius = functions[i].args.length === 0 ? 0 : paintLength(functions[i].args[0], 0, fontSize);
    if (radius > 0) sum += radius * radius;
  }
  return PaintMath.sqrt(sum);
}

function hasCssMaskEffect(values) {
  const clip = values['clip-path'];
  const mask = values['mask-image'];
  return (clip !== undefined && clip !== '' && clip !== 'none') || (mask !== undefined && mask !== '' && mask !== 'none');
}

// clip-path: polygon(...) [border-box] as { points, evenodd }; null when there is no clip path.
function clipPolygonValue(source, box) {
  if (source === undefined || source === null) return null;
  const text = trimCssWhitespace('' + source);
  if (text === '' || text === 'none') return null;
  const parts = paintSplitWhitespace(text);
  const fn = parts[0];
  if (parts.length > 2 || (parts.length === 2 && parts[1] !== 'border-box') ||
      StringToLowerCase(StringSlice(fn, 0, 8)) !== 'polygon(' || fn[fn.length - 1] !== ')') {
    reportPaintUnsupported('clip-path', text);
    return { points: [], evenodd: false };
  }
  const args = paintSplitCommas(StringSlice(fn, 8, fn.length - 1));
  let evenodd = false;
  let first = 0;
  if (args[0] === 'evenodd' || args[0] === 'nonzero') { evenodd = args[0] === 'evenodd'; first = 1; }
  if (args.length - first > maximumClipPolygonPoints) {
    reportPaintUnsupported('clip-path-points', '' + (args.length - first));
    return { points: [], evenodd };
  }
  const points = [];
  for (let i = first; i < args.length; i++) {
    const xy = paintSplitWhitespace(args[i]);
    const px = xy.length === 2 ? paintPositionComponent(xy[0]) : null;
    const py = xy.length === 2 ? paintPositionComponent(xy[1]) : null;
    if (px === null || py === null) {
      reportPaintUnsupported('clip-path', text);
      return { points: [], evenodd };
    }
    const point = [box.x + px.pixels + px.fraction * box.width, box.y + py.pixels + py.fraction * box.height];
    if (!NumberIsFinite(point[0]) || !NumberIsFinite(point[1])) {
      reportPaintUnsupported('clip-path', text);
      return { points: [], evenodd };
    }
    listAppend(points, point);
  }
  return { points, evenodd };
}

// The mask of a painted box: its clip polygon; mask images other than none hide the element.
function cssMaskEffect(values, box) {
  const mask = { polygon: [], evenodd: false, emptyClip: false, hidden: false, layers: [], transform: 0 };
  const painted = box.paintScrollX === undefined ? box
    : paintRect(box.x - box.paintScrollX, box.y - box.paintScrollY, box.width, box.height);
  const polygon = clipPolygonValue(values['clip-path'], painted);
  if (polygon !== null) {
    mask.evenodd = polygon.evenodd;
    if (polygon.points.length < 3) { mask.emptyClip = true; mask.hidden = true; }
    else mask.polygon = polygon.points;
  }
  const image = values['mask-image'];
  if (image === undefined || image === '' || image === 'none') return mask;
  const images = paintSplitCommas(image);
  let any = false;
  for (let i = 0; i < images.length; i++) if (images[i] !== 'none') any = true;
  if (!any) return mask;
  if (images.length > maximumMaskLayers) {
    reportPaintUnsupported('mask-image-layers', '' + images.length);
    mask.hidden = true;
    return mask;
  }
  const list = (name, fallback) => {
    const value = values[name];
    return value === undefined || value === '' ? [fallback] : paintSplitCommas(value);
  };
  const clips = list('mask-clip', 'border-box');
  const origins = list('mask-origin', 'border-box');
  const sizes = list('mask-size', 'auto');
  const repeats = list('mask-repeat', 'repeat');
  const positionsX = list('mask-position-x', '0%');
  const positionsY = list('mask-position-y', '0%');
  const composites = list('mask-composite', 'add');
  const modes = list('mask-mode', 'match-source');
  const layoutBox = box.borderTopWidth === undefined ? null : box;
  const sx = layoutBox === null ? 0 : box.paintScrollX;
  const sy = layoutBox === null ? 0 : box.paintScrollY;
  const refuse = (feature, value) => {
    reportPaintUnsupported(feature, value);
    mask.hidden = true;
  };
  for (let i = 0; i < images.length; i++) {
    const clip = StringToLowerCase(clips[i % clips.length]);
    const origin = StringToLowerCase(origins[i % origins.length]);
    const mode = StringToLowerCase(modes[i % modes.length]);
    const composite = StringToLowerCase(composites[i % composites.length]);
    if (!SetHas(backgroundBoxKeywords, clip)) { refuse('mask-clip', clip); continue; }
    if (!SetHas(backgroundBoxKeywords, origin)) { refuse('mask-origin', origin); continue; }
    if (mode !== 'alpha' && mode !== 'match-source') { refuse('mask-mode', mode); continue; }
    const compositeIndex = composite === 'add' ? 0 : composite === 'subtract' ? 1 : composite === 'intersect' ? 2 :
      composite === 'exclude' ? 3 : -1;
    if (compositeIndex < 0) { refuse('mask-composite', composite); continue; }
    const originBox = layoutBox === null ? box : scrolledRect(backgroundBox(layoutBox, origin), sx, sy);
    const size = backgroundSizeValue(sizes[i % sizes.length], originBox);
    if (size === null) { refuse('mask-size', sizes[i % sizes.length]); continue; }
    const repeat = backgroundRepeatValue(repeats[i % repeats.length]);
    if (repeat === null) { refuse('mask-repeat', repeats[i % repeats.length]); continue; }
    const px = paintPositionComponent(positionsX[i % positionsX.length]);
    const py = paintPositionComponent(positionsY[i % positionsY.length]);
    if (px === null || py === null) { refuse('mask-position', positionsX[i % positionsX.length] + ' ' + positionsY[i % positionsY.length]); continue; }
    const tileWidth = size.mode === 0 && size.width >= 0 ? size.width : originBox.width;
    const tileHeight = size.mode === 0 && size.height >= 0 ? size.height : originBox.height;
    const tile = [originBox.x + (originBox.width - tileWidth) * px.fraction + px.pixels,
      originBox.y + (originBox.height - tileHeight) * py.fraction + py.pixels, tileWidth, tileHeight];
    if (!finiteList(tile) || !(tileWidth >= 0) || !(tileHeight >= 0)) { refuse('mask-size', sizes[i % sizes.length]); continue; }
    const layerImage = trimCssWhitespace(images[i]);
    let alphas = [0, 0, 0, 0];
    let stops = [0, 1, 1, 1];
    let angle = 0;
    if (layerImage !== 'none') {
      const gradient = StringToLowerCase(StringSlice(layerImage, 0, 16)) === 'linear-gradient('
        ? gradientValue(layerImage, blackColor, { width: tileWidth, height: tileHeight }, true) : null;
      if (gradient === null) { refuse('mask-image', StringSlice(layerImage, 0, 80)); continue; }
      alphas = [gradient.colors[0][3], gradient.colors[1][3], gradient.colors[2][3], gradient.colors[3][3]];
      stops = gradient.stops;
      angle = gradient.angle;
    }
    const geometry = layoutBox === null ? { bounds: box, radii: zeroRadii } : roundedClipGeometry(layoutBox, paintValuesOfBox(layoutBox), clip);
    const clipRect = scrolledRect(geometry.bounds, sx, sy);
    listAppend(mask.layers, {
      clip: [clipRect.x, clipRect.y, clipRect.width, clipRect.height], tile, radii: geometry.radii, alphas, stops, angle,
      composite: compositeIndex, repeat: (repeat.x ? 1 : 0) | (repeat.y ? 2 : 0),
    });
  }
  return mask;
}

// The values a paint box was made with (the box carries them for mask geometry).
function paintValuesOfBox(box) {
  return box.paintValues !== undefined ? box.paintValues : emptyPaintValues;
}

function boxGeneratesBox(values) {
  const display = values['display'];
  return display !== 'none' && display !== 'contents';
}

function effectiveOpacity(values) {
  if (!boxGeneratesBox(values)) return 1;
  const opacity = NumberCtor(values['opacity']);
  return NumberIsFinite(opacity) ? clampUnit(opacity) : 1;
}

// One node per element with opacity below 1, a backdrop filter, a mask or a filter.
function rebuildEffectTree(root) {
  effectNodes = [];
  effectOwners = new WeakMapCtor();
  effectFallback = false;
  paintState.pendingEffectRecords = [];
  paintState.pendingFilterRecords = [];
  paintState.svgPromotionPending = false;
  diagnostics.effectOperationTotal = 0;
  plainEffectValues = null;
  const stack = [];
  if (root !== null) listAppend(stack, { state: root, parent: 0, omitted: 1, filtered: false });
  // Each box in a call of its own: the engine compiles the small body beside the frame rather than
  // this loop over every box on the main thread in the middle of its run.
  while (stack.length > 0) {
    const entry = stack[stack.length - 1];
    stack.length--;
    rebuildEffectNodeOf(entry, stack);
  }
  composeEffects();
}

// The filter operations the tree's nodes hold so far, against their limit.
// The values record last found to need no node of its own in this rebuild.
let plainEffectValues = null;
// Whether a box of these values generates and needs no node: fully opaque, with no backdrop
// filter, mask, clip path or filter.
function valuesNeedNoEffect(values) {
  if (!boxGeneratesBox(values) || effectiveOpacity(values) < 1 || hasCssMaskEffect(values) || hasCssFilter(values)) return false;
  const backdrop = values['backdrop-filter'];
  return backdrop === undefined || backdrop === '' || backdrop === 'none';
}

// One box's effect node, if it needs one; its children go on the stack.
function rebuildEffectNodeOf(entry, stack) {
  const state = entry.state;
  const box = paintBoxOf(state);
  if (box === undefined || box.hidden === true) return;
  const values = paintValuesOf(state);
  // Values last found to need no node (the records a long list's rows share) are not read again:
  // they are opaque and have no backdrop filter, mask or filter.
  const plain = values === plainEffectValues;
  const generates = plain || boxGeneratesBox(values);
  const opacity = plain ? 1 : effectiveOpacity(values);
  const backdropSource = plain ? undefined : values['backdrop-filter'];
  const backdrop = generates && backdropSource !== undefined && backdropSource !== '' && backdropSource !== 'none';
  const masked = !plain && generates && hasCssMaskEffect(values) && state.localName !== 'svg';
  let filter = generates && !plain ? cssFilterEffect(values) : null;
  if (filter !== null && diagnostics.effectOperationTotal + filter.operations.length > maximumFilterOperationRecords) {
    reportPaintUnsupported('filter-operation-limit', '4096');
    filter = null;
  }
  let parent = entry.parent;
  let omitted = entry.omitted;
  const record = boxPaint(box);
  if (record.effectNode !== parent) record.effectNode = parent;
  if (record.filteredAncestor !== entry.filtered) record.filteredAncestor = entry.filtered;
  const filtered = entry.filtered || filter !== null;
  if (record.filtered !== filtered) record.filtered = filtered;
  if (!plain && opacity >= 1 && !backdrop && !masked && filter === null && valuesNeedNoEffect(values)) plainEffectValues = values;
  if (opacity < 1 || backdrop || masked || filter !== null) {
    if (effectNodes.length >= maximumEffectNodes) {
      reportPaintUnsupported('effect-node-limit', '4096');
      effectFallback = true;
      omitted *= masked ? 0 : opacity;
    } else {
      const isolation = (opacity < 1 ? effectIsolatesOpacity : 0) | (backdrop ? effectIsolatesBackdrop : 0) |
        (masked ? effectIsolatesMask : 0) | (filter !== null ? effectIsolatesFilter : 0);
      listAppend(effectNodes, {
        parent, opacity, kind: backdrop ? 1 : 0,
        blur: backdrop ? backdropBlurRadius(backdropSource, paintFontSize(values)) : 0,
        isolation, flags: isolation, outputClipNode: 0, boundaryClip: 0, masked, mask: null, filter, element: state,
        firstFilter: 0, maskText: '',
      });
      if (filter !== null) diagnostics.effectOperationTotal += filter.operations.length;
      parent = effectNodes.length;
      WeakMapSet(effectOwners, state, parent);
      record.effectNode = parent;
    }
  }
  if (!ObjectIs(record.omittedOpacity, omitted)) record.omittedOpacity = omitted;
  if (svgLayerNodes && paintState.svgRootsConstructed > 0 && isSvgRoot(state)) appendSvgOwnerEffects(state, box, record.effectNode);
  if (state.localName === 'svg' || state.localName === 'select' || state.localName === 'textarea') return;
  const children = state.children;
  const filteredBelow = record.filtered;
  for (let i = children.length - 1; i >= 0; i--) {
    const child = elementStateOf(children[i]);
    if (child !== null && !plainEffectLeafOf(child, parent, omitted, filteredBelow)) {
      listAppend(stack, { state: child, parent, omitted, filtered: filteredBelow });
    }
  }
}

// A childless box whose values need no node (the rows of a long list, asked once for the values
// they share) takes its record's fields here, as rebuildEffectNodeOf would give them, without an
// entry of its own: it adds no node, so the nodes keep their order. False when it takes the whole step.
function plainEffectLeafOf(state, parent, omitted, filtered) {
  const children = state.children;
  for (let i = 0; i < children.length; i++) if (elementStateOf(children[i]) !== null) return false;
  const box = paintBoxOf(state);
  if (box === undefined || box.hidden === true || (svgLayerNodes && paintState.svgRootsConstructed > 0 && isSvgRoot(state))) return false;
  const values = paintValuesOf(state);
  if (values !== plainEffectValues) {
    if (!valuesNeedNoEffect(values)) return false;
    plainEffectValues = values;
  }
  const record = boxPaint(box);
  if (record.effectNode !== parent) record.effectNode = parent;
  if (record.filteredAncestor !== filtered) record.filteredAncestor = filtered;
  if (record.filtered !== filtered) record.filtered = filtered;
  if (!ObjectIs(record.omittedOpacity, omitted)) record.omittedOpacity = omitted;
  return true;
}

function composeEffects() {
  composedEffects = [1];
  for (let i = 0; i < effectNodes.length; i++) {
    composedEffects[i + 1] = composedEffects[effectNodes[i].parent] * effectNodes[i].opacity;
  }
}

export { effectNodes, composedEffects, effectOwners, effectFallback, gradientValue, NumberIsNaNPaint, hasCssFilter,
  cssFilterEffect, filterReach, hasCssMaskEffect, cssMaskEffect, boxGeneratesBox, effectiveOpacity,
  rebuildEffectTree, composeEffects, clipPolygonValue };
