// Declarations as CSSOM keeps them: shorthands stored as their longhands, values in their
// serialised (specified) form, and shorthands reassembled from the longhands for reading.
import './StyleSnapshot.js'; // evaluated before this module
import { arrayItems, ArrayJoin, FunctionCall, MapCtor, MapForEach, MapGet, MapHas, MapSet, MathMax, MathMin, NumberCtor,
  NumberIsFinite, ObjectFreeze, RegExpCtor, RegExpExec, SetAdd, SetCtor, SetHas, StringCharCodeAt, StringIncludes,
  StringIndexOf, StringSlice, asciiLower, newList, trimCssWhitespace, uncurry } from '../frame/intrinsics.js';
import { native } from '../frame/bootstrap.js';
import { styleListPush, styleMathRound, styleNumberToPrecision, styleReplaceMatches, styleSetOf, styleSplit,
  styleSplitTopLevelWhitespace, styleSplitWhitespace, styleStartsWith } from './StyleIntrinsics.js';
import { cssIdentifierChar, cssIdentifierRunEnd, cssInertEnd, splitStyleTopLevel } from './CssScanner.js';
import { parseCssColor } from './CssColors.js';
import { cssValueUsesVariable, cssWideKeywordOf, cssWideKeywords } from './CssShim.js';
const engineExpandDeclaration = native.styleExpandDeclaration;
// Prefixed names the browser keeps only as aliases of the standard property.
const cssomLegacyAliases = ObjectFreeze({ __proto__: null, '-webkit-transform': 'transform',
  '-webkit-transform-origin': 'transform-origin', '-webkit-box-shadow': 'box-shadow', '-webkit-box-sizing': 'box-sizing',
  '-webkit-transition': 'transition', '-webkit-animation': 'animation', 'grid-gap': 'gap', 'grid-row-gap': 'row-gap',
  'grid-column-gap': 'column-gap' });
function cssomSides(prefix, suffix) {
  return [prefix + 'top' + suffix, prefix + 'right' + suffix, prefix + 'bottom' + suffix, prefix + 'left' + suffix];
}
function cssomPairOf(prefix, suffix) {
  return [prefix + 'start' + suffix, prefix + 'end' + suffix];
}
const cssomBorderImage = ['border-image-source', 'border-image-slice', 'border-image-width', 'border-image-outset',
  'border-image-repeat'];
const cssomBorderImageInitial = ['none', '100%', '1', '0', 'stretch'];
const cssomFontExtras = ['font-variant-ligatures', 'font-variant-numeric', 'font-variant-east-asian', 'font-variant-alternates',
  'font-size-adjust', 'font-language-override', 'font-kerning', 'font-optical-sizing', 'font-feature-settings',
  'font-variation-settings', 'font-variant-position', 'font-variant-emoji'];
const cssomFontExtrasInitial = ['normal', 'normal', 'normal', 'normal', 'none', 'normal', 'auto', 'auto', 'normal', 'normal',
  'normal', 'normal'];
// Shorthands by name: their longhands in the browser's order, the value a longhand takes when the
// shorthand leaves it out (null: the engine's own), whether the engine's names map by position
// (flow-relative names the engine stores physically), and the reassembly.
const cssomShorthands = new MapCtor();
function cssomShorthand(name, longhands, serialize, implicit = null, positional = false) {
  MapSet(cssomShorthands, name, { __proto__: null, name, longhands, serialize, implicit, positional });
}
function cssomFourSides(values) {
  const t = values[0];
  const r = values[1];
  const b = values[2];
  const l = values[3];
  if (l === r) {
    if (b === t) return r === t ? t : t + ' ' + r;
    return t + ' ' + r + ' ' + b;
  }
  return t + ' ' + r + ' ' + b + ' ' + l;
}
function cssomPair(values) {
  return values[0] === values[1] ? values[0] : values[0] + ' ' + values[1];
}
// Parts equal to their initial value are left out; nothing left is no value.
function cssomJoinGiven(values, initials, fallback = '') {
  const parts = newList();
  for (let i = 0; i < values.length; i++) {
    if (values[i] !== 'initial' && values[i] !== initials[i]) styleListPush(parts, values[i]);
  }
  return parts.length === 0 ? fallback : ArrayJoin(parts, ' ');
}
const cssomBorderSideInitial = ['medium', 'none', 'currentcolor'];
function cssomBorderSide(values) {
  return cssomJoinGiven(values, cssomBorderSideInitial);
}
for (const box of ['margin', 'padding']) {
  cssomShorthand(box, cssomSides(box + '-', ''), cssomFourSides);
  for (const axis of arrayItems(['block', 'inline'])) cssomShorthand(box + '-' + axis, cssomPairOf(box + '-' + axis + '-', ''), cssomPair, null, true);
}
cssomShorthand('inset', ['top', 'right', 'bottom', 'left'], cssomFourSides);
for (const axis of ['block', 'inline']) cssomShorthand('inset-' + axis, cssomPairOf('inset-' + axis + '-', ''), cssomPair, null, true);
for (const part of ['width', 'style', 'color']) {
  cssomShorthand('border-' + part, cssomSides('border-', '-' + part), cssomFourSides);
  for (const axis of arrayItems(['block', 'inline'])) {
    cssomShorthand('border-' + axis + '-' + part, cssomPairOf('border-' + axis + '-', '-' + part), cssomPair, null, true);
  }
}
for (const side of ['top', 'right', 'bottom', 'left']) {
  cssomShorthand('border-' + side, ['border-' + side + '-width', 'border-' + side + '-style', 'border-' + side + '-color'],
    cssomBorderSide);
}
for (const axis of ['block', 'inline']) {
  for (const edge of arrayItems(['start', 'end'])) {
    const side = 'border-' + axis + '-' + edge;
    cssomShorthand(side, [side + '-width', side + '-style', side + '-color'], cssomBorderSide, 'initial', true);
  }
}
{
  const longhands = newList();
  for (const part of arrayItems(['width', 'style', 'color'])) {
    const sides = cssomSides('border-', '-' + part);
    for (let i = 0; i < 4; i++) styleListPush(longhands, sides[i]);
  }
  for (let i = 0; i < cssomBorderImage.length; i++) styleListPush(longhands, cssomBorderImage[i]);
  const implicit = { __proto__: null };
  for (let i = 0; i < cssomBorderImage.length; i++) implicit[cssomBorderImage[i]] = cssomBorderImageInitial[i];
  cssomShorthand('border', longhands, (v) => {
    for (let i = 12; i < 17; i++) if (v[i] !== cssomBorderImageInitial[i - 12]) return '';
    for (let part = 0; part < 3; part++) {
      for (let i = 1; i < 4; i++) if (v[part * 4 + i] !== v[part * 4]) return '';
    }
    return cssomBorderSide([v[0], v[4], v[8]]);
  }, implicit);
  // A border left to substitution stores its longhands side by side.
  const pendingOrder = newList();
  for (const side of arrayItems(['top', 'right', 'bottom', 'left'])) {
    for (const part of arrayItems(['color', 'style', 'width'])) styleListPush(pendingOrder, 'border-' + side + '-' + part);
  }
  for (let i = 0; i < cssomBorderImage.length; i++) styleListPush(pendingOrder, cssomBorderImage[i]);
  MapGet(cssomShorthands, 'border').pendingOrder = pendingOrder;
}
cssomShorthand('border-image', cssomBorderImage, (v) => {
  let same = true;
  for (let i = 0; i < 5; i++) if (v[i] !== cssomBorderImageInitial[i]) same = false;
  if (same) return 'none';
  let text = v[0] === 'none' ? '' : v[0];
  let tail = v[1];
  if (v[2] !== '1' || v[3] !== '0') tail += ' / ' + v[2];
  if (v[3] !== '0') tail += ' / ' + v[3];
  text = text === '' ? tail : text + ' ' + tail;
  return v[4] === 'stretch' ? text : text + ' ' + v[4];
});
cssomShorthand('border-radius', ['border-top-left-radius', 'border-top-right-radius', 'border-bottom-right-radius',
  'border-bottom-left-radius'], (v) => {
  const h = newList();
  const w = newList();
  let vertical = false;
  for (let i = 0; i < 4; i++) {
    const parts = styleSplitTopLevelWhitespace(v[i]);
    styleListPush(h, parts[0]);
    styleListPush(w, parts.length > 1 ? parts[1] : parts[0]);
    if (parts.length > 1 && parts[1] !== parts[0]) vertical = true;
  }
  // The four corners read clockwise from top-left as the four sides do from top.
  const first = cssomFourSides(h);
  return vertical ? first + ' / ' + cssomFourSides(w) : first;
});
cssomShorthand('outline', ['outline-color', 'outline-style', 'outline-width'],
  (v) => cssomJoinGiven(v, ['currentcolor', 'none', 'medium'], 'none'), 'initial');
cssomShorthand('overflow', ['overflow-x', 'overflow-y'], cssomPair);
cssomShorthand('background-position', ['background-position-x', 'background-position-y'],
  (v) => cssomLayers(v, (l) => l[0] + ' ' + l[1]));
cssomShorthand('mask-position', ['mask-position-x', 'mask-position-y'],
  (v) => cssomLayers(v, (l) => l[0] + ' ' + l[1]), null, true);
{
  const keywords = [['normal', 'collapse', 'wrap'], ['pre', 'preserve', 'nowrap'], ['pre-wrap', 'preserve', 'wrap'],
    ['pre-line', 'preserve-breaks', 'wrap'], ['nowrap', 'collapse', 'nowrap'], ['break-spaces', 'break-spaces', 'wrap']];
  cssomShorthand('white-space', ['white-space-collapse', 'text-wrap-mode'], (v) => {
    for (let i = 0; i < keywords.length; i++) if (keywords[i][1] === v[0] && keywords[i][2] === v[1]) return keywords[i][0];
    return '';
  });
}
cssomShorthand('text-wrap', ['text-wrap-mode', 'text-wrap-style'], (v) => cssomJoinGiven(v, ['wrap', 'auto'], 'wrap'), 'initial');
for (const axis of ['block', 'inline']) {
  const start = 'border-' + axis + '-start-';
  const end = 'border-' + axis + '-end-';
  cssomShorthand('border-' + axis, [start + 'width', end + 'width', start + 'style', end + 'style', start + 'color', end + 'color'],
    (v) => v[0] === v[1] && v[2] === v[3] && v[4] === v[5] ? cssomBorderSide([v[0], v[2], v[4]]) : '', null, true);
  // The engine gives each side's width, style and colour in turn.
  MapGet(cssomShorthands, 'border-' + axis).engineOrder = [0, 3, 1, 4, 2, 5];
}
cssomShorthand('gap', ['row-gap', 'column-gap'], cssomPair);
for (const kind of ['items', 'content', 'self']) {
  cssomShorthand('place-' + kind, ['align-' + kind, 'justify-' + kind], cssomPair);
}
cssomShorthand('flex', ['flex-grow', 'flex-shrink', 'flex-basis'], (v) => v[0] + ' ' + v[1] + ' ' + v[2]);
cssomShorthand('flex-flow', ['flex-direction', 'flex-wrap'], (v) => cssomJoinGiven(v, ['row', 'nowrap'], 'row'));
// A grid line's end is left out where it is what the shorthand would infer: the start's name
// again, or auto after anything else.
function cssomGridLineName(value) {
  return RegExpExec(/^-?[A-Za-z_][A-Za-z0-9_-]*$/, value) !== null && value !== 'auto' && value !== 'span';
}
function cssomGridInferred(start, end) {
  return cssomGridLineName(start) ? end === start : end === 'auto';
}
for (const axis of ['row', 'column']) {
  cssomShorthand('grid-' + axis, ['grid-' + axis + '-start', 'grid-' + axis + '-end'],
    (v) => cssomGridInferred(v[0], v[1]) ? v[0] : v[0] + ' / ' + v[1]);
}
cssomShorthand('grid-area', ['grid-row-start', 'grid-column-start', 'grid-row-end', 'grid-column-end'], (v) => {
  let count = 4;
  if (cssomGridInferred(v[1], v[3])) {
    count = 3;
    if (cssomGridInferred(v[0], v[2])) {
      count = 2;
      if (cssomGridInferred(v[0], v[1])) count = 1;
    }
  }
  const parts = newList();
  for (let i = 0; i < count; i++) styleListPush(parts, v[i]);
  return ArrayJoin(parts, ' / ');
});
cssomShorthand('list-style', ['list-style-position', 'list-style-image', 'list-style-type'],
  (v) => cssomJoinGiven(v, ['outside', 'none', 'disc'], 'none'), 'initial');
cssomShorthand('text-decoration', ['text-decoration-line', 'text-decoration-thickness', 'text-decoration-style',
  'text-decoration-color'], (v) => cssomJoinGiven(v, ['none', 'auto', 'solid', 'currentcolor'], 'none'), 'initial');
// Comma-separated layers of the longhands, reassembled layer by layer; unequal counts are no value.
function cssomLayers(values, layer) {
  const lists = newList();
  let count = -1;
  for (let i = 0; i < values.length; i++) {
    const items = splitStyleTopLevel(values[i], ',');
    if (count >= 0 && items.length !== count) return '';
    count = items.length;
    styleListPush(lists, items);
  }
  const out = newList();
  for (let l = 0; l < count; l++) {
    const row = newList();
    for (let i = 0; i < lists.length; i++) styleListPush(row, lists[i][l]);
    const text = layer(row);
    if (text === '') return '';
    styleListPush(out, text);
  }
  return ArrayJoin(out, ', ');
}
cssomShorthand('transition', ['transition-behavior', 'transition-duration', 'transition-timing-function', 'transition-delay',
  'transition-property'], (v) => cssomLayers(v, (l) => {
  const parts = newList();
  if (l[4] !== 'all') styleListPush(parts, l[4]);
  if (l[1] !== '0s' || l[3] !== '0s') styleListPush(parts, l[1]);
  if (l[2] !== 'ease') styleListPush(parts, l[2]);
  if (l[3] !== '0s') styleListPush(parts, l[3]);
  if (l[0] !== 'normal') styleListPush(parts, l[0]);
  return parts.length === 0 ? 'all' : ArrayJoin(parts, ' ');
}), { __proto__: null, 'transition-behavior': 'normal', 'transition-duration': '0s', 'transition-timing-function': 'ease',
  'transition-delay': '0s', 'transition-property': 'all' });
cssomShorthand('animation', ['animation-duration', 'animation-timing-function', 'animation-delay', 'animation-iteration-count',
  'animation-direction', 'animation-fill-mode', 'animation-play-state', 'animation-name', 'animation-timeline',
  'animation-range-start', 'animation-range-end'], (v) => cssomLayers(v, (l) => {
  if (l[8] !== 'auto' || l[9] !== 'normal' || l[10] !== 'normal') return '';
  return l[0] + ' ' + l[1] + ' ' + l[2] + ' ' + l[3] + ' ' + l[4] + ' ' + l[5] + ' ' + l[6] + ' ' + l[7];
}), { __proto__: null, 'animation-duration': '0s', 'animation-timing-function': 'ease', 'animation-delay': '0s',
  'animation-iteration-count': '1', 'animation-direction': 'normal', 'animation-fill-mode': 'none',
  'animation-play-state': 'running', 'animation-name': 'none', 'animation-timeline': 'auto', 'animation-range-start': 'normal',
  'animation-range-end': 'normal' });
cssomShorthand('background', ['background-image', 'background-position-x', 'background-position-y', 'background-size',
  'background-repeat', 'background-attachment', 'background-origin', 'background-clip', 'background-color'],
  (v) => {
    // The colour belongs to the last layer only.
    const layers = newList();
    for (let i = 0; i < 8; i++) styleListPush(layers, v[i]);
    let last = -1;
    const count = splitStyleTopLevel(v[0], ',').length;
    return cssomLayers(layers, (l) => {
      last++;
      const parts = newList();
      if (l[0] !== 'initial') styleListPush(parts, l[0]);
      if (l[1] !== 'initial' || l[2] !== 'initial' || l[3] !== 'initial') {
        const x = l[1] === 'initial' ? '0%' : l[1];
        const y = l[2] === 'initial' ? '0%' : l[2];
        styleListPush(parts, l[3] === 'initial' ? x + ' ' + y : x + ' ' + y + ' / ' + l[3]);
      }
      for (let i = 4; i < 8; i++) if (l[i] !== 'initial') styleListPush(parts, l[i]);
      if (last === count - 1 && v[8] !== 'initial') styleListPush(parts, v[8]);
      return parts.length === 0 ? 'none' : ArrayJoin(parts, ' ');
    });
  }, 'initial');
{
  const implicit = { __proto__: null, 'font-style': 'normal', 'font-variant-caps': 'normal', 'font-weight': 'normal',
    'font-stretch': 'normal', 'line-height': 'normal' };
  for (let i = 0; i < cssomFontExtras.length; i++) implicit[cssomFontExtras[i]] = cssomFontExtrasInitial[i];
  const longhands = ['font-style', 'font-variant-caps'];
  for (let i = 0; i < cssomFontExtras.length; i++) styleListPush(longhands, cssomFontExtras[i]);
  for (const name of arrayItems(['font-weight', 'font-stretch', 'font-size', 'line-height', 'font-family'])) styleListPush(longhands, name);
  // The shorthand's grammar says only small-caps of the capitals and only keywords of the
  // stretch: anything else leaves the longhands to say it.
  const stretchKeywords = { __proto__: null, '50%': 'ultra-condensed', '62.5%': 'extra-condensed', '75%': 'condensed',
    '87.5%': 'semi-condensed', '100%': 'normal', '112.5%': 'semi-expanded', '125%': 'expanded',
    '150%': 'extra-expanded', '200%': 'ultra-expanded' };
  const stretchNames = { __proto__: null };
  for (const percentage in stretchKeywords) stretchNames[stretchKeywords[percentage]] = true;
  cssomShorthand('font', longhands, (v) => {
    for (let i = 0; i < cssomFontExtras.length; i++) if (v[i + 2] !== cssomFontExtrasInitial[i]) return '';
    if (v[1] !== 'normal' && v[1] !== 'small-caps') return '';
    const stretch = stretchKeywords[v[15]] !== undefined ? stretchKeywords[v[15]] : v[15];
    if (stretchNames[stretch] !== true) return '';
    const parts = newList();
    if (v[0] !== 'normal') styleListPush(parts, v[0]);
    if (v[1] !== 'normal') styleListPush(parts, v[1]);
    if (v[14] !== 'normal') styleListPush(parts, v[14]);
    if (stretch !== 'normal') styleListPush(parts, stretch);
    styleListPush(parts, v[17] === 'normal' ? v[16] : v[16] + ' / ' + v[17]);
    styleListPush(parts, v[18]);
    return ArrayJoin(parts, ' ');
  }, implicit);
}
// The shorthands of a longhand, those with more longhands first (the browser tries `border`
// before `border-width` before `border-top`).
const cssomShorthandsOf = new MapCtor();
MapForEach(cssomShorthands, (entry) => {
  for (let i = 0; i < entry.longhands.length; i++) {
    let list = MapGet(cssomShorthandsOf, entry.longhands[i]);
    if (list === undefined) MapSet(cssomShorthandsOf, entry.longhands[i], list = newList());
    let at = list.length;
    while (at > 0 && list[at - 1].longhands.length < entry.longhands.length) at--;
    for (let j = list.length; j > at; j--) list[j] = list[j - 1];
    list[at] = entry;
  }
});

// Numbers as the browser writes them (printf's %g): six significant digits, ties to even,
// exponents below 1e-4 and from 1e6 up.
function cssomNumber(value) {
  if (!NumberIsFinite(value)) return '' + value;
  if (value === 0) return '0';
  const negative = value < 0;
  const magnitude = negative ? -value : value;
  // OPTIMIZATION: the shortest text of most CSS numbers already has at most six significant
  // digits in the range %g writes without an exponent.
  if (magnitude >= 1e-4 && magnitude < 1e6) {
    const plain = '' + magnitude;
    let significant = 0;
    let leading = true;
    for (let i = 0; i < plain.length; i++) {
      const c = plain[i];
      if (c === '.') continue;
      if (leading && c === '0') continue;
      leading = false;
      significant++;
    }
    if (significant <= 6) return negative ? '-' + plain : plain;
  }
  // Six significant digits and the decimal exponent of the first, from toPrecision (ties away from
  // zero), mended to ties-to-even where the value is exactly halfway.
  const split = (text) => {
    const e = StringIndexOf(text, 'e');
    const mantissa = e < 0 ? text : StringSlice(text, 0, e);
    let digits = '';
    let point = -1;
    for (let i = 0; i < mantissa.length; i++) {
      if (mantissa[i] === '.') point = digits.length;
      else digits += mantissa[i];
    }
    if (point < 0) point = digits.length;
    let first = 0;
    while (first < digits.length - 1 && digits[first] === '0') first++;
    return { __proto__: null, digits: StringSlice(digits, first), exponent: point - first - 1 + (e < 0 ? 0 : NumberCtor(StringSlice(text, e + 1))) };
  };
  let rounded = split(styleNumberToPrecision(magnitude, 6));
  const seven = split(styleNumberToPrecision(magnitude, 7));
  if (seven.digits[6] === '5') {
    const exact = split(styleNumberToPrecision(magnitude, 40));
    let tie = true;
    for (let i = 7; i < exact.digits.length; i++) if (exact.digits[i] !== '0') tie = false;
    if (tie && (StringCharCodeAt(seven.digits, 5) - 48) % 2 === 0) {
      rounded = { __proto__: null, digits: StringSlice(seven.digits, 0, 6), exponent: seven.exponent };
    }
  }
  const exponent = rounded.exponent;
  const sig = '' + NumberCtor(StringSlice(rounded.digits, 0, 6));
  const trim = (text) => {
    let end = text.length;
    while (end > 0 && text[end - 1] === '0') end--;
    return StringSlice(text, 0, end);
  };
  let text;
  if (exponent < -4 || exponent >= 6) {
    const fraction = trim(StringSlice(sig, 1));
    const power = exponent < 0 ? -exponent : exponent;
    text = sig[0] + (fraction === '' ? '' : '.' + fraction) + 'e' + (exponent < 0 ? '-' : '+') + (power < 10 ? '0' : '') + power;
  } else if (exponent >= 0) {
    const fraction = trim(StringSlice(sig, exponent + 1));
    text = StringSlice(sig, 0, exponent + 1) + (fraction === '' ? '' : '.' + fraction);
  } else {
    let zeros = '';
    for (let i = -1; i > exponent; i--) zeros += '0';
    text = '0.' + zeros + trim(sig);
  }
  return negative ? '-' + text : text;
}
// Alpha as the browser writes an 8-bit alpha: the shortest of two or three decimals that reads
// back as the same byte.
function cssomAlpha(alpha) {
  const byte = styleMathRound(MathMax(0, MathMin(1, alpha)) * 255);
  const two = styleMathRound(byte / 255 * 100) / 100;
  if (styleMathRound(two * 255) === byte) return cssomNumber(two);
  return cssomNumber(styleMathRound(byte / 255 * 1000) / 1000);
}
function cssomColor(text) {
  const rgba = parseCssColor(text);
  if (rgba === null) return null;
  const r = styleMathRound(MathMax(0, MathMin(1, rgba[0])) * 255);
  const g = styleMathRound(MathMax(0, MathMin(1, rgba[1])) * 255);
  const b = styleMathRound(MathMax(0, MathMin(1, rgba[2])) * 255);
  if (rgba[3] >= 1) return 'rgb(' + r + ', ' + g + ', ' + b + ')';
  return 'rgba(' + r + ', ' + g + ', ' + b + ', ' + cssomAlpha(rgba[3]) + ')';
}
const cssomTransformNames = (() => {
  const map = new MapCtor();
  const names = ['translateX', 'translateY', 'translateZ', 'translate3d', 'scaleX', 'scaleY', 'scaleZ', 'scale3d', 'rotateX',
    'rotateY', 'rotateZ', 'rotate3d', 'skewX', 'skewY', 'matrix3d'];
  for (let i = 0; i < names.length; i++) MapSet(map, asciiLower(names[i]), names[i]);
  return map;
})();
// Properties whose identifiers are names the page chose: their case is kept.
const cssomNamedIdentifiers = styleSetOf(['font-family', 'animation-name', 'grid-area', 'grid-row-start', 'grid-row-end',
  'grid-column-start', 'grid-column-end', 'grid-template-areas', 'grid-template-columns', 'grid-template-rows',
  'counter-reset', 'counter-increment', 'counter-set', 'list-style-type', 'view-transition-name', 'container-name',
  'anchor-name', 'position-anchor', 'will-change', 'transition-property', 'font-feature-settings', 'quotes', 'content']);
// Longhands where a bare zero is a length.
const cssomZeroLengths = (() => {
  const set = styleSetOf(['width', 'height', 'min-width', 'min-height', 'max-width', 'max-height', 'top', 'right', 'bottom',
    'left', 'row-gap', 'column-gap', 'outline-width', 'outline-offset', 'letter-spacing', 'word-spacing', 'text-indent',
    'column-width', 'column-rule-width', 'border-spacing', 'perspective', 'text-underline-offset',
    'text-decoration-thickness', 'inline-size', 'block-size', 'min-inline-size', 'min-block-size', 'max-inline-size',
    'max-block-size']);
  for (const box of arrayItems(['margin', 'padding'])) {
    const sides = cssomSides(box + '-', '');
    for (let i = 0; i < 4; i++) SetAdd(set, sides[i]);
    for (const axis of arrayItems(['block', 'inline'])) for (const edge of ['start', 'end']) SetAdd(set, box + '-' + axis + '-' + edge);
  }
  for (const axis of arrayItems(['block', 'inline'])) for (const edge of ['start', 'end']) SetAdd(set, 'inset-' + axis + '-' + edge);
  const widths = cssomSides('border-', '-width');
  for (let i = 0; i < 4; i++) SetAdd(set, widths[i]);
  for (const corner of arrayItems(['top-left', 'top-right', 'bottom-right', 'bottom-left'])) SetAdd(set, 'border-' + corner + '-radius');
  return set;
})();
function cssomQuote(text) {
  let out = '"';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    const code = StringCharCodeAt(text, i);
    if (c === '"' || c === '\\') out += '\\' + c;
    else if (code < 32 || code === 127) out += '\\' + styleNumberToString(code, 16) + ' ';
    else out += c;
  }
  return out + '"';
}
const styleNumberToString = uncurry(NumberCtor.prototype.toString);
const cssomGenericFamilies = styleSetOf(['serif', 'sans-serif', 'cursive', 'fantasy', 'monospace', 'system-ui', 'math',
  'emoji', 'fangsong', 'ui-serif', 'ui-sans-serif', 'ui-monospace', 'ui-rounded', 'inherit', 'initial', 'unset', 'default',
  'revert', 'revert-layer']);
// A family is written as an identifier when it is one plain word, else quoted.
function cssomFontFamily(text) {
  const families = splitStyleTopLevel(text, ',');
  const out = newList();
  for (let i = 0; i < families.length; i++) {
    let family = families[i];
    const quoted = family[0] === '"' || family[0] === "'";
    if (quoted) {
      const end = cssInertEnd(family, 0);
      if (end !== family.length) return null;
      family = styleReplaceMatches(/\\([^])/g, StringSlice(family, 1, family.length - 1), (all, c) => c);
    } else {
      family = ArrayJoin(styleSplitWhitespace(family), ' ');
      if (!quoted && SetHas(cssomGenericFamilies, asciiLower(family))) {
        styleListPush(out, asciiLower(family));
        continue;
      }
    }
    const plain = RegExpExec(/^-?[A-Za-z_\u0080-\uffff][A-Za-z0-9_\-\u0080-\uffff]*$/, family) !== null &&
      !SetHas(cssomGenericFamilies, asciiLower(family));
    styleListPush(out, plain ? family : cssomQuote(family));
  }
  return ArrayJoin(out, ', ');
}
// One value in the form the browser gives back for a declared value: white space collapsed,
// keywords and units in lower case, numbers shortened, colours in rgb(), strings and URLs quoted.
const CSSOM_PLAIN_KEYWORD = /^[a-z][a-z-]*$/;
const CSSOM_CANONICAL_TRANSFORM = (() => {
  const number = '(?:0|-?[1-9][0-9]*(?:\\.[0-9]*[1-9])?|-?0\\.[0-9]*[1-9])(?:px|deg|%|turn|rad|grad|em|rem)?';
  const names = '(?:translate|translateX|translateY|translateZ|translate3d|scale|scaleX|scaleY|scaleZ|scale3d|rotate|' +
    'rotateX|rotateY|rotateZ|rotate3d|skew|skewX|skewY|matrix|matrix3d|perspective)';
  return new RegExpCtor('^' + names + '\\(' + number + '(?:, ' + number + ')*\\)(?: ' + names + '\\(' + number + '(?:, ' +
    number + ')*\\))*$');
})();
// Every run of digits holds at most six of them and none is below a thousandth, so each number's
// shortest text is the one %g writes.
function cssomShortNumbers(text) {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c >= '0' && c <= '9') {
      if (count === 0 && c === '0' && text[i + 1] === '.' && text[i + 2] === '0' && text[i + 3] === '0') return false;
      if (++count > 6) return false;
    } else if (c !== '.') {
      count = 0;
    }
  }
  return true;
}
const CSSOM_NUMBER = /[+-]?(?:[0-9]*\.[0-9]+|[0-9]+)(?:[eE][+-]?[0-9]+)?/y;
function cssomSerializeValue(name, text) {
  if (styleStartsWith(name, '--')) return text;
  // OPTIMIZATION: one lower-case keyword (most longhands of an expanded shorthand) is its own form,
  // and so is a transform a script writes each frame in the form the browser gives back.
  if (text.length < 32 && RegExpExec(CSSOM_PLAIN_KEYWORD, text) !== null && name !== 'font-family') return text;
  if (name === 'transform' && RegExpExec(CSSOM_CANONICAL_TRANSFORM, text) !== null && cssomShortNumbers(text)) return text;
  if (name === 'font-family') {
    const family = cssomFontFamily(text);
    if (family !== null) return family;
  }
  if (name === 'opacity' || name === 'fill-opacity' || name === 'stroke-opacity' || name === 'stop-opacity' ||
      name === 'flood-opacity') {
    const match = RegExpExec(/^([+-]?[0-9]*\.?[0-9]+(?:[eE][+-]?[0-9]+)?)%$/, text);
    if (match !== null) return cssomNumber(NumberCtor(match[1]) / 100);
  }
  if (name === 'box-shadow' || name === 'text-shadow') {
    const layers = splitStyleTopLevel(text, ',');
    if (layers.length > 1) {
      const out = newList();
      for (let i = 0; i < layers.length; i++) styleListPush(out, cssomSerializeValue(name, layers[i]));
      return ArrayJoin(out, ', ');
    }
    const items = styleSplitTopLevelWhitespace(trimCssWhitespace(text));
    let colour = null;
    let inset = null;
    const rest = newList();
    for (let i = 0; i < items.length; i++) {
      const lower = asciiLower(items[i]);
      if (lower === 'inset' && inset === null) inset = lower;
      else if (colour === null && (lower === 'currentcolor' || parseCssColor(items[i]) !== null)) colour = items[i];
      else styleListPush(rest, items[i]);
    }
    // The colour first, then the lengths, then inset, as the browser writes a shadow.
    if (colour !== null || inset !== null) {
      let ordered = colour !== null ? cssomSerializeValue('color', colour) : '';
      for (let i = 0; i < rest.length; i++) ordered += (ordered === '' ? '' : ' ') + cssomSerializeValue('width', rest[i]);
      return inset !== null ? ordered + ' inset' : ordered;
    }
  }
  const keepCase = SetHas(cssomNamedIdentifiers, name);
  const zeroLength = SetHas(cssomZeroLengths, name);
  let out = '';
  let pendingSpace = false;
  let depth = 0;
  const emit = (piece) => {
    if (pendingSpace && out !== '' && out[out.length - 1] !== '(') out += ' ';
    pendingSpace = false;
    out += piece;
  };
  for (let i = 0; i < text.length;) {
    const c = text[i];
    if (c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f') { pendingSpace = true; i++; continue; }
    if (c === '/' && text[i + 1] === '*') {
      const end = StringIndexOf(text, '*/', i + 2);
      i = end < 0 ? text.length : end + 2;
      continue;
    }
    if (c === '"' || c === "'") {
      const end = cssInertEnd(text, i);
      const body = styleReplaceMatches(/\\([^])/g, StringSlice(text, i + 1, text[end - 1] === c ? end - 1 : end), (all, ch) => ch);
      emit(cssomQuote(body));
      i = end;
      continue;
    }
    if (c === ',') { out += ','; pendingSpace = true; i++; continue; }
    if (c === ')') { out += ')'; depth--; pendingSpace = false; i++; continue; }
    if (c === '/' && depth === 0) { emit('/'); pendingSpace = true; i++; continue; }
    if (c === '#') {
      const end = cssIdentifierRunEnd(text, i + 1);
      const colour = cssomColor(StringSlice(text, i, end));
      emit(colour !== null ? colour : StringSlice(text, i, end));
      i = end > i + 1 ? end : i + 1;
      continue;
    }
    const numeric = (c >= '0' && c <= '9') || c === '.' || c === '+' || c === '-';
    let number = null;
    if (numeric) {
      CSSOM_NUMBER.lastIndex = i;
      number = RegExpExec(CSSOM_NUMBER, text);
    }
    if (number !== null && !(c === '-' && number[0] === '-') && (c !== '+' || number[0].length > 1)) {
      let end = i + number[0].length;
      let unit = '';
      if (text[end] === '%') { unit = '%'; end++; }
      else if (cssIdentifierChar(text[end] ?? ' ') && !(text[end] >= '0' && text[end] <= '9')) {
        const unitEnd = cssIdentifierRunEnd(text, end);
        unit = asciiLower(StringSlice(text, end, unitEnd));
        end = unitEnd;
      }
      // A number written without an exponent keeps seven decimals, as the browser reads it.
      let digits = number[0];
      const point = StringIndexOf(digits, '.');
      if (point >= 0 && !StringIncludes(digits, 'e') && !StringIncludes(digits, 'E') && digits.length - point - 1 > 7) {
        digits = StringSlice(digits, 0, point + 8);
      }
      const value = NumberCtor(digits);
      if (unit === '' && value === 0 && zeroLength && depth === 0) unit = 'px';
      emit(cssomNumber(value) + unit);
      i = end;
      continue;
    }
    if (cssIdentifierChar(c) || c === '\\' || (c === '-' && i + 1 < text.length)) {
      const end = cssIdentifierRunEnd(text, i);
      if (end <= i) { emit(c); i++; continue; }
      const word = StringSlice(text, i, end);
      const lower = asciiLower(word);
      if (text[end] === '(') {
        if (lower === 'url') {
          const close = StringIndexOf(text, ')', end);
          const inner = trimCssWhitespace(StringSlice(text, end + 1, close < 0 ? text.length : close));
          const quoted = inner[0] === '"' || inner[0] === "'";
          emit('url(' + cssomQuote(quoted ? StringSlice(inner, 1, inner.length - 1) : inner) + ')');
          i = close < 0 ? text.length : close + 1;
          continue;
        }
        if (lower === 'rgb' || lower === 'rgba' || lower === 'hsl' || lower === 'hsla') {
          let close = end;
          let nested = 0;
          for (; close < text.length; close++) {
            if (text[close] === '(') nested++;
            else if (text[close] === ')' && --nested === 0) break;
          }
          const colour = cssomColor(StringSlice(text, i, close + 1));
          if (colour !== null) {
            emit(colour);
            i = close + 1;
            continue;
          }
        }
        if (lower === 'calc') {
          const sum = cssomSimpleCalc(text, end + 1);
          if (sum !== null) {
            emit(sum.text);
            i = sum.end;
            continue;
          }
        }
        const canonical = MapGet(cssomTransformNames, lower);
        emit((canonical !== undefined ? canonical : lower) + '(');
        depth++;
        i = end + 1;
        continue;
      }
      const keyword = keepCase && !SetHas(cssWideKeywords, lower) ? word : lower;
      emit(keyword);
      i = end;
      continue;
    }
    if (c === '(') depth++;
    emit(c);
    i++;
  }
  return out;
}

// calc() of terms in one unit, added, subtracted, and multiplied or divided by plain numbers,
// folded to one term as the browser does; null for anything else. `start` is just past the
// parenthesis.
const CSSOM_CALC_FACTOR = /\s*([+-]?(?:[0-9]*\.[0-9]+|[0-9]+)(?:[eE][+-]?[0-9]+)?)(%|[a-zA-Z]+)?\s*/y;
function cssomSimpleCalc(text, start) {
  const close = StringIndexOf(text, ')', start);
  if (close < 0) return null;
  let at = start;
  let total = 0;
  let unit = null;
  let sign = 1;
  for (;;) {
    // One product: factors joined by * or /, at most one of them with a unit.
    let product = 1;
    let productUnit = '';
    let divide = false;
    for (;;) {
      CSSOM_CALC_FACTOR.lastIndex = at;
      const match = RegExpExec(CSSOM_CALC_FACTOR, text);
      if (match === null || at + match[0].length > close) return null;
      const u = match[2] === undefined ? '' : asciiLower(match[2]);
      const value = NumberCtor(match[1]);
      if (u !== '') {
        if (productUnit !== '' || divide) return null;
        productUnit = u;
      }
      if (divide) {
        if (value === 0) return null;
        product /= value;
      } else {
        product *= value;
      }
      at += match[0].length;
      if (text[at] === '*' || text[at] === '/') {
        divide = text[at] === '/';
        at++;
        continue;
      }
      break;
    }
    if (unit !== null && productUnit !== unit) return null;
    unit = productUnit;
    total += sign * product;
    if (at >= close) break;
    const op = text[at];
    if ((op !== '+' && op !== '-') || (text[at - 1] !== ' ' && text[at - 1] !== '\t' && text[at - 1] !== '\n')) return null;
    sign = op === '+' ? 1 : -1;
    at++;
    if (text[at] !== ' ' && text[at] !== '\t' && text[at] !== '\n') return null;
  }
  if (!NumberIsFinite(total)) return null;
  return { __proto__: null, text: 'calc(' + cssomNumber(total) + unit + ')', end: close + 1 };
}
// The longhands a declared shorthand value sets, as [name, value] pairs; null when refused.
function cssomExpandShorthand(entry, value) {
  const expanded = newList();
  const wide = cssWideKeywordOf(value);
  if (wide !== null || cssValueUsesVariable(value)) {
    const names = wide === null && entry.pendingOrder !== undefined ? entry.pendingOrder : entry.longhands;
    for (let i = 0; i < names.length; i++) styleListPush(expanded, [names[i], wide !== null ? wide : '']);
    return expanded;
  }
  // The engine has no border images: `none` alone sets the longhands to their initial values.
  if (entry.name === 'border-image' && asciiLower(value) === 'none') {
    for (let i = 0; i < cssomBorderImage.length; i++) styleListPush(expanded, [cssomBorderImage[i], cssomBorderImageInitial[i]]);
    return expanded;
  }
  if (typeof engineExpandDeclaration !== 'function') return null;
  const text = FunctionCall(engineExpandDeclaration, native, entry.name, value);
  if (typeof text !== 'string') return null;
  const given = cssomEngineLonghands(entry, text);
  // Parts the value left out read "initial" where the browser says so: a longhand (a layer of it,
  // for background) the engine gives its shorthand-wide default for, when the value never names it.
  let defaults = null;
  if (entry.implicit === 'initial') {
    const sample = FunctionCall(engineExpandDeclaration, native, entry.name, 'none');
    defaults = typeof sample === 'string' ? cssomEngineLonghands(entry, sample) : newList();
  }
  const words = asciiLower(' ' + ArrayJoin(styleSplitTopLevelWhitespace(value), ' ') + ' ');
  const named = (item) => entry.name === 'background' ? StringIncludes(words, asciiLower(item)) :
    StringIncludes(words, ' ' + asciiLower(item) + ' ');
  // One `none` in list-style is the marker type's, not the image's.
  if (entry.name === 'list-style' && given[1] === 'none' && given[2] === 'none' &&
      StringIndexOf(words, ' none ', StringIndexOf(words, ' none ') + 1) < 0) {
    given[1] = undefined;
  }
  for (let i = 0; i < entry.longhands.length; i++) {
    const name = entry.longhands[i];
    let part = given[i];
    if (part !== undefined && defaults !== null && defaults[i] !== undefined) {
      const layers = entry.name === 'background' ? splitStyleTopLevel(part, ',') : [part];
      for (let l = 0; l < layers.length; l++) {
        if (layers[l] === defaults[i] && !named(layers[l])) layers[l] = undefined;
      }
      {
        const out = newList();
        for (let l = 0; l < layers.length; l++) {
          let layer = layers[l] === undefined ? 'initial' : cssomSerializeValue(name, layers[l]);
          // One size in the shorthand is the width; the height is auto.
          if (name === 'background-size' && layer !== 'initial' && layer !== 'cover' && layer !== 'contain' &&
              styleSplitTopLevelWhitespace(layer).length === 1) {
            layer += ' auto';
          }
          styleListPush(out, layer);
        }
        styleListPush(expanded, [name, ArrayJoin(out, ', ')]);
        continue;
      }
    }
    if (part === undefined) {
      const implicit = entry.implicit === 'initial' ? 'initial' : entry.implicit !== null ? entry.implicit[name] : undefined;
      if (implicit === undefined) return null;
      styleListPush(expanded, [name, implicit]);
    } else {
      styleListPush(expanded, [name, cssomSerializeValue(name, part)]);
    }
  }
  return expanded;
}
// The engine's longhand values aligned with the shorthand's longhands (by name, or by place for
// the flow-relative ones the engine keeps under physical names).
function cssomEngineLonghands(entry, text) {
  const byName = new MapCtor();
  const order = newList();
  const items = styleSplit(text, '\x1e');
  for (let i = 0; i < items.length; i++) {
    const at = StringIndexOf(items[i], '\x1f');
    if (at < 0) continue;
    MapSet(byName, StringSlice(items[i], 0, at), StringSlice(items[i], at + 1));
    styleListPush(order, StringSlice(items[i], at + 1));
  }
  const out = newList();
  for (let i = 0; i < entry.longhands.length; i++) {
    const at = entry.engineOrder !== undefined ? entry.engineOrder[i] : i;
    styleListPush(out, entry.positional ? order[at] : MapGet(byName, entry.longhands[i]));
  }
  return out;
}
// A shorthand's value from the stored longhands: all present with one priority, else no value.
function cssomShorthandValue(declarations, entry) {
  const values = newList();
  let priority = null;
  let pending = null;
  let wide = null;
  for (let i = 0; i < entry.longhands.length; i++) {
    const stored = MapGet(declarations, entry.longhands[i]);
    if (stored === undefined) return null;
    if (priority === null) priority = stored.priority;
    else if (priority !== stored.priority) return null;
    if (stored.pending !== undefined) {
      if (pending === null && i === 0) pending = stored.pending;
      if (pending === null || stored.pending.shorthand !== pending.shorthand || stored.pending.text !== pending.text) return null;
    } else if (pending !== null) {
      return null;
    }
    // A part the shorthand left out reads "initial" without making the whole a CSS-wide keyword.
    const keyword = SetHas(cssWideKeywords, stored.value) ? stored.value : null;
    if (i === 0) wide = keyword;
    else if (wide !== keyword) wide = false;
    styleListPush(values, stored.value);
  }
  if (pending !== null) return pending.shorthand === entry.name ? { value: pending.text, priority } : null;
  if (wide === false) {
    for (let i = 0; i < values.length; i++) {
      if (SetHas(cssWideKeywords, values[i]) && (values[i] !== 'initial' || entry.implicit !== 'initial')) return null;
    }
  } else if (wide !== null) {
    return { value: wide, priority };
  }
  const value = entry.serialize(values);
  return value === '' ? null : { value, priority };
}
function cssomDeclarationValue(declarations, name) {
  const entry = MapGet(cssomShorthands, name);
  // A shorthand is stored whole only where no engine expands it.
  if (entry !== undefined && !MapHas(declarations, name)) {
    const found = cssomShorthandValue(declarations, entry);
    return found === null ? '' : found.value;
  }
  const stored = MapGet(declarations, name);
  return stored === undefined ? '' : stored.value;
}
function cssomDeclarationPriority(declarations, name) {
  const entry = MapGet(cssomShorthands, name);
  if (entry === undefined || MapHas(declarations, name)) {
    const stored = MapGet(declarations, name);
    return stored === undefined ? '' : stored.priority;
  }
  for (let i = 0; i < entry.longhands.length; i++) {
    const stored = MapGet(declarations, entry.longhands[i]);
    if (stored === undefined || stored.priority !== 'important') return '';
  }
  return 'important';
}
// The declarations as text: each longhand folded into the first of its shorthands that can be
// written, at the place of its first longhand. For the engine (`forEngine`), a shorthand left to
// substitution whose longhands were partly set since comes first, whole, so the longhands still
// waiting for it take its substituted values as the browser's do.
function cssomDeclarationsText(declarations, forEngine = false) {
  const parts = newList();
  // The longhands already written within a shorthand; made on the first one.
  let done = null;
  let pendingGroups = null;
  MapForEach(declarations, (stored, name) => {
    if (done !== null && SetHas(done, name)) return;
    const shorthands = MapGet(cssomShorthandsOf, name);
    if (shorthands !== undefined) {
      for (let i = 0; i < shorthands.length; i++) {
        const entry = shorthands[i];
        let free = true;
        for (let j = 0; done !== null && j < entry.longhands.length; j++) if (SetHas(done, entry.longhands[j])) free = false;
        if (!free) continue;
        const found = cssomShorthandValue(declarations, entry);
        if (found === null) continue;
        if (done === null) done = new SetCtor();
        for (let j = 0; j < entry.longhands.length; j++) SetAdd(done, entry.longhands[j]);
        styleListPush(parts, entry.name + ': ' + found.value + (found.priority === 'important' ? ' !important' : '') + ';');
        return;
      }
    }
    if (forEngine && stored.pending !== undefined) {
      if (pendingGroups === null) pendingGroups = new MapCtor();
      const text = stored.pending.shorthand + ': ' + stored.pending.text + (stored.priority === 'important' ? ' !important' : '') + ';';
      MapSet(pendingGroups, text, true);
      return;
    }
    styleListPush(parts, name + ': ' + stored.value + (stored.priority === 'important' ? ' !important' : '') + ';');
  });
  if (pendingGroups !== null) {
    const first = newList();
    MapForEach(pendingGroups, (unused, text) => { styleListPush(first, text); });
    for (let i = 0; i < parts.length; i++) styleListPush(first, parts[i]);
    return ArrayJoin(first, ' ');
  }
  return ArrayJoin(parts, ' ');
}
// Shorthands `getComputedStyle` answers, from the computed longhands (`read`); undefined for others.
function cssomComputedShorthand(name, read) {
  const entry = MapGet(cssomShorthands, name);
  if (entry === undefined || !SetHas(cssomComputedShorthands, name)) return undefined;
  const v = newList();
  // A longhand the engine does not compute leaves the shorthand without a value; border leaves
  // out its image and text-decoration its thickness and style, which the engine may not compute.
  const needed = name === 'border' ? 12 : name === 'text-decoration' ? 1 : entry.longhands.length;
  for (let i = 0; i < entry.longhands.length; i++) {
    const value = read(entry.longhands[i]);
    if (value === '' && i < needed) return '';
    styleListPush(v, value);
  }
  switch (name) {
    case 'border': {
      for (let part = 0; part < 3; part++) for (let i = 1; i < 4; i++) if (v[part * 4 + i] !== v[part * 4]) return '';
      return v[0] + ' ' + v[4] + ' ' + v[8];
    }
    case 'border-top': case 'border-right': case 'border-bottom': case 'border-left':
    case 'flex': case 'flex-flow': case 'list-style':
      return ArrayJoin(v, ' ');
    case 'outline':
      return v[0] + ' ' + v[1] + ' ' + v[2];
    case 'font': {
      const parts = newList();
      if (v[0] !== 'normal') styleListPush(parts, v[0]);
      if (v[1] !== 'normal') styleListPush(parts, v[1]);
      if (v[14] !== '400' && v[14] !== 'normal') styleListPush(parts, v[14]);
      if (v[15] !== '100%' && v[15] !== 'normal') styleListPush(parts, v[15]);
      styleListPush(parts, v[17] === 'normal' ? v[16] : v[16] + ' / ' + v[17]);
      styleListPush(parts, v[18]);
      return ArrayJoin(parts, ' ');
    }
    case 'text-decoration': {
      let text = v[0];
      if (v[1] !== 'auto' && v[1] !== '') text += ' ' + v[1];
      if (v[2] !== 'solid' && v[2] !== '') text += ' ' + v[2];
      return text;
    }
    case 'background':
      return cssomLayers(v, (l) => l[8] + ' ' + l[0] + ' ' + l[4] + ' ' + l[5] + ' ' + l[1] + ' ' + l[2] + ' / ' + l[3] + ' ' +
        l[6] + ' ' + l[7]);
    case 'columns':
      return v[0] === 'auto' && v[1] === 'auto' ? 'auto' : v[0] === 'auto' ? v[1] : v[1] === 'auto' ? v[0] : v[0] + ' ' + v[1];
    default:
      return entry.serialize(v);
  }
}
const cssomComputedShorthands = styleSetOf(['margin', 'padding', 'inset', 'border', 'border-top', 'border-right', 'border-bottom',
  'border-left', 'border-width', 'border-style', 'border-color', 'border-radius', 'font', 'outline', 'overflow', 'gap', 'flex',
  'flex-flow', 'list-style', 'text-decoration', 'background', 'transition', 'place-items', 'place-content', 'place-self',
  'grid-area', 'grid-row', 'grid-column', 'columns']);

export { engineExpandDeclaration, cssomLegacyAliases, cssomShorthands, cssomSerializeValue, cssomExpandShorthand,
  cssomDeclarationValue, cssomDeclarationPriority, cssomDeclarationsText, cssomComputedShorthand };
