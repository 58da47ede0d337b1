// CSS colour parsing for paint, text and SVG code: named, hex, rgb(), hsl() and color() colours as
// [red, green, blue, alpha] in [0, 1] (sRGB), with a bounded cache.
import './CssScanner.js'; // evaluated before this module
import { MapCtor, MapGet, MapSet, MathMax, MathMin, MathObject, NumberCtor, NumberIsFinite, ObjectHasOwn, RegExpExec,
  StringIndexOf, StringSlice, asciiLower, newList, trimCssWhitespace } from '../frame/intrinsics.js';
import { styleEndsWith, styleListPush, styleMapClear, styleMapSize, styleMathPow, styleNumberIsNaN, styleRegExpTest,
  styleSplit, styleSplitWhitespace, styleStartsWith } from './StyleIntrinsics.js';
import { reportStyleUnsupportedCss } from './CssScanner.js';
const cssNamedColors = (() => {
  const table = new MapCtor();
  const text = 'aliceblue f0f8ff antiquewhite faebd7 aqua 00ffff aquamarine 7fffd4 azure f0ffff beige f5f5dc bisque ffe4c4 ' +
    'black 000000 blanchedalmond ffebcd blue 0000ff blueviolet 8a2be2 brown a52a2a burlywood deb887 cadetblue 5f9ea0 ' +
    'chartreuse 7fff00 chocolate d2691e coral ff7f50 cornflowerblue 6495ed cornsilk fff8dc crimson dc143c cyan 00ffff ' +
    'darkblue 00008b darkcyan 008b8b darkgoldenrod b8860b darkgray a9a9a9 darkgreen 006400 darkgrey a9a9a9 ' +
    'darkkhaki bdb76b darkmagenta 8b008b darkolivegreen 556b2f darkorange ff8c00 darkorchid 9932cc darkred 8b0000 ' +
    'darksalmon e9967a darkseagreen 8fbc8f darkslateblue 483d8b darkslategray 2f4f4f darkslategrey 2f4f4f ' +
    'darkturquoise 00ced1 darkviolet 9400d3 deeppink ff1493 deepskyblue 00bfff dimgray 696969 dimgrey 696969 ' +
    'dodgerblue 1e90ff firebrick b22222 floralwhite fffaf0 forestgreen 228b22 fuchsia ff00ff gainsboro dcdcdc ' +
    'ghostwhite f8f8ff gold ffd700 goldenrod daa520 gray 808080 green 008000 greenyellow adff2f grey 808080 ' +
    'honeydew f0fff0 hotpink ff69b4 indianred cd5c5c indigo 4b0082 ivory fffff0 khaki f0e68c lavender e6e6fa ' +
    'lavenderblush fff0f5 lawngreen 7cfc00 lemonchiffon fffacd lightblue add8e6 lightcoral f08080 lightcyan e0ffff ' +
    'lightgoldenrodyellow fafad2 lightgray d3d3d3 lightgreen 90ee90 lightgrey d3d3d3 lightpink ffb6c1 ' +
    'lightsalmon ffa07a lightseagreen 20b2aa lightskyblue 87cefa lightslategray 778899 lightslategrey 778899 ' +
    'lightsteelblue b0c4de lightyellow ffffe0 lime 00ff00 limegreen 32cd32 linen faf0e6 magenta ff00ff maroon 800000 ' +
    'mediumaquamarine 66cdaa mediumblue 0000cd mediumorchid ba55d3 mediumpurple 9370db mediumseagreen 3cb371 ' +
    'mediumslateblue 7b68ee mediumspringgreen 00fa9a mediumturquoise 48d1cc mediumvioletred c71585 ' +
    'midnightblue 191970 mintcream f5fffa mistyrose ffe4e1 moccasin ffe4b5 navajowhite ffdead navy 000080 ' +
    'oldlace fdf5e6 olive 808000 olivedrab 6b8e23 orange ffa500 orangered ff4500 orchid da70d6 palegoldenrod eee8aa ' +
    'palegreen 98fb98 paleturquoise afeeee palevioletred db7093 papayawhip ffefd5 peachpuff ffdab9 peru cd853f ' +
    'pink ffc0cb plum dda0dd powderblue b0e0e6 purple 800080 rebeccapurple 663399 red ff0000 rosybrown bc8f8f ' +
    'royalblue 4169e1 saddlebrown 8b4513 salmon fa8072 sandybrown f4a460 seagreen 2e8b57 seashell fff5ee ' +
    'sienna a0522d silver c0c0c0 skyblue 87ceeb slateblue 6a5acd slategray 708090 slategrey 708090 snow fffafa ' +
    'springgreen 00ff7f steelblue 4682b4 tan d2b48c teal 008080 thistle d8bfd8 tomato ff6347 turquoise 40e0d0 ' +
    'violet ee82ee wheat f5deb3 white ffffff whitesmoke f5f5f5 yellow ffff00 yellowgreen 9acd32 transparent 00000000';
  const words = styleSplit(text, ' ');
  for (let i = 0; i + 1 < words.length; i += 2) MapSet(table, words[i], words[i + 1]);
  return table;
})();
const cssColorCache = new MapCtor();
const CSS_COLOR_NUMBER = /^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:e[+-]?[0-9]+)?$/;
function cssColorHex(digits) {
  if (!styleRegExpTest(/^[0-9a-f]*$/, digits)) return null;
  let full = digits;
  if (digits.length === 3 || digits.length === 4) {
    full = '';
    for (let i = 0; i < digits.length; i++) full += digits[i] + digits[i];
  }
  if (full.length !== 6 && full.length !== 8) return null;
  const channel = (at) => NumberCtor('0x' + StringSlice(full, at, at + 2)) / 255;
  return [channel(0), channel(2), channel(4), full.length === 8 ? channel(6) : 1];
}
// A number or percentage divided by its full value (percentages by 100), clamped to [0, 1]; NaN when neither.
function cssColorChannel(token, full) {
  if (styleEndsWith(token, '%')) {
    const body = StringSlice(token, 0, token.length - 1);
    if (!styleRegExpTest(CSS_COLOR_NUMBER, body)) return NaN;
    return MathMin(1, MathMax(0, NumberCtor(body) / 100));
  }
  if (!styleRegExpTest(CSS_COLOR_NUMBER, token)) return NaN;
  const value = NumberCtor(token);
  return NumberIsFinite(value) ? MathMin(1, MathMax(0, value / full)) : NaN;
}
function cssHueDegrees(token) {
  const text = token;
  const units = [['deg', 1], ['grad', 0.9], ['rad', 180 / MathObject.PI], ['turn', 360]];
  for (let i = 0; i < units.length; i++) {
    if (styleEndsWith(text, units[i][0])) {
      const body = StringSlice(text, 0, text.length - units[i][0].length);
      return styleRegExpTest(CSS_COLOR_NUMBER, body) ? NumberCtor(body) * units[i][1] : NaN;
    }
  }
  return styleRegExpTest(CSS_COLOR_NUMBER, text) ? NumberCtor(text) : NaN;
}
// The function's arguments: the legacy comma form (3 or 4 parts) or the modern space form with an
// optional "/ alpha"; null when neither.
function cssColorArguments(body) {
  if (StringIndexOf(body, ',') >= 0) {
    const parts = styleSplit(body, ',');
    if (parts.length < 3 || parts.length > 4) return null;
    const out = newList();
    for (let i = 0; i < parts.length; i++) {
      const part = trimCssWhitespace(parts[i]);
      if (part === '' || styleRegExpTest(/[\s/]/, part)) return null;
      styleListPush(out, part);
    }
    out.legacy = true;
    return out;
  }
  const slash = styleSplit(body, '/');
  if (slash.length > 2) return null;
  const channels = styleSplitWhitespace(trimCssWhitespace(slash[0]));
  if (channels.length !== 3) return null;
  const out = newList();
  for (let i = 0; i < 3; i++) styleListPush(out, channels[i]);
  if (slash.length === 2) {
    const alpha = trimCssWhitespace(slash[1]);
    if (alpha === '' || styleRegExpTest(/\s/, alpha)) return null;
    styleListPush(out, alpha);
  }
  out.legacy = false;
  return out;
}
function srgbDecode(v) {
  const m = v < 0 ? -v : v;
  const linear = m <= 0.04045 ? m / 12.92 : styleMathPow((m + 0.055) / 1.055, 2.4);
  return v < 0 ? -linear : linear;
}
function srgbEncode(v) {
  const c = MathMin(1, MathMax(0, v));
  return c <= 0.0031308 ? c * 12.92 : 1.055 * styleMathPow(c, 1 / 2.4) - 0.055;
}
function parseCssColorUncached(source, currentColor) {
  const text = asciiLower(trimCssWhitespace(source));
  if (text === '') return null;
  if (text === 'currentcolor') return currentColor === null ? null : [currentColor[0], currentColor[1], currentColor[2], currentColor[3]];
  const named = MapGet(cssNamedColors, text);
  if (named !== undefined) return cssColorHex(named);
  if (text[0] === '#') return cssColorHex(StringSlice(text, 1));
  if (text[text.length - 1] !== ')') return null;
  const open = StringIndexOf(text, '(');
  if (open < 0) return null;
  const name = StringSlice(text, 0, open);
  const args = cssColorArguments(StringSlice(text, open + 1, text.length - 1));
  if (args === null) return null;
  const alpha = args.length === 4 ? cssColorChannel(args[3], 1) : 1;
  if (styleNumberIsNaN(alpha)) return null;
  if (name === 'rgb' || name === 'rgba') {
    if (args.legacy) {
      const kinds = styleEndsWith(args[0], '%');
      if (styleEndsWith(args[1], '%') !== kinds || styleEndsWith(args[2], '%') !== kinds) return null;
    }
    const r = cssColorChannel(args[0], 255);
    const g = cssColorChannel(args[1], 255);
    const b = cssColorChannel(args[2], 255);
    return styleNumberIsNaN(r) || styleNumberIsNaN(g) || styleNumberIsNaN(b) ? null : [r, g, b, alpha];
  }
  if (name === 'hsl' || name === 'hsla') {
    const hue = cssHueDegrees(args[0]);
    if (styleNumberIsNaN(hue) || !styleEndsWith(args[1], '%') || !styleEndsWith(args[2], '%')) return null;
    const s = cssColorChannel(args[1], 1);
    const l = cssColorChannel(args[2], 1);
    if (styleNumberIsNaN(s) || styleNumberIsNaN(l)) return null;
    const h = ((hue % 360) + 360) % 360;
    const channel = (offset) => {
      const position = (offset + h / 30) % 12;
      return l - s * MathMin(l, 1 - l) * MathMax(-1, MathMin(position - 3, 9 - position, 1));
    };
    return [channel(0), channel(8), channel(4), alpha];
  }
  return null;
}
// Linear-light transfer functions and primaries (to XYZ D65) of the predefined colour spaces.
const cssColorSpaces = {
  'srgb': [srgbDecode, [0.41239079926595934, 0.357584339383878, 0.1804807884018343, 0.21263900587151027, 0.715168678767756,
    0.07219231536073371, 0.01933081871559182, 0.11919477979462598, 0.9505321522496607]],
  'srgb-linear': [(v) => v, null],
  'display-p3': [srgbDecode, [0.4865709486482162, 0.26566769316909306, 0.1982172852343625, 0.2289745640697488,
    0.6917385218365064, 0.079286914093745, 0, 0.04511338185890264, 1.043944368900976]],
  'a98-rgb': [(v) => (v < 0 ? -1 : 1) * styleMathPow(v < 0 ? -v : v, 563 / 256), [0.5766690429101305, 0.1855582379065463,
    0.1882286462349947, 0.29734497525053605, 0.6273635662554661, 0.07529145849399788, 0.02703136138641234,
    0.07068885253582723, 0.9913375368376388]],
  'prophoto-rgb': [(v) => {
    const m = v < 0 ? -v : v;
    return m <= 16 / 512 ? v / 16 : (v < 0 ? -1 : 1) * styleMathPow(m, 1.8);
  }, 'd50', [0.7977666449006423, 0.13518129740053308, 0.0313477341283922, 0.2880748288194013, 0.711835234241873,
    0.00008993693872564, 0, 0, 0.8251046025104602]],
  'rec2020': [(v) => {
    const m = v < 0 ? -v : v;
    return m < 0.018053968510807 * 4.5 ? v / 4.5 : (v < 0 ? -1 : 1) * styleMathPow((m + 0.09929682680944) / 1.09929682680944, 1 / 0.45);
  }, [0.6369580483012914, 0.14461690358620832, 0.1688809751641721, 0.2627002120112671, 0.6779980715188708,
    0.05930171646986196, 0, 0.028072693049087428, 1.060985057710791]],
  'xyz': [null, null], 'xyz-d65': [null, null], 'xyz-d50': [null, 'd50'],
};
const cssXyzToSrgb = [3.2409699419045226, -1.537383177570094, -0.4986107602930034, -0.9692436362808796, 1.8759675015077202,
  0.04155505740717559, 0.05563007969699366, -0.20397695888897652, 1.0569715142428786];
const cssD50ToD65 = [0.9554734527042182, -0.023098536874261423, 0.0632593086610217, -0.028369706963208136,
  1.0099954580058226, 0.021041398966943008, 0.012314001688319899, -0.020507696433477912, 1.3303659366080753];
function cssMatrix(m, v) {
  return [m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2], m[6] * v[0] + m[7] * v[1] + m[8] * v[2]];
}
// XYZ (D65) to clipped sRGB channels in [0, 1].
function cssXyzToSrgbChannels(xyz) {
  const linear = cssMatrix(cssXyzToSrgb, xyz);
  return [srgbEncode(linear[0]), srgbEncode(linear[1]), srgbEncode(linear[2])];
}
// The three channels and alpha of "name(c1 c2 c3 [/ alpha])"; percentages scale by `full`.
function cssSpacedChannels(body, full) {
  const slash = StringIndexOf(body, '/');
  const parts = styleSplitWhitespace(trimCssWhitespace(slash < 0 ? body : StringSlice(body, 0, slash)));
  if (parts.length !== 3) return null;
  const out = newList();
  for (let i = 0; i < 3; i++) {
    const part = parts[i];
    let value;
    if (part === 'none') value = 0;
    else if (styleEndsWith(part, '%')) value = styleRegExpTest(CSS_COLOR_NUMBER, StringSlice(part, 0, part.length - 1)) ? NumberCtor(StringSlice(part, 0, part.length - 1)) / 100 * full[i] : NaN;
    else if (styleEndsWith(part, 'deg')) value = styleRegExpTest(CSS_COLOR_NUMBER, StringSlice(part, 0, part.length - 3)) ? NumberCtor(StringSlice(part, 0, part.length - 3)) : NaN;
    else value = styleRegExpTest(CSS_COLOR_NUMBER, part) ? NumberCtor(part) : NaN;
    if (styleNumberIsNaN(value)) return null;
    styleListPush(out, value);
  }
  const alphaText = slash < 0 ? '' : trimCssWhitespace(StringSlice(body, slash + 1));
  const alpha = slash < 0 ? 1 : alphaText === 'none' ? 0 : cssColorChannel(alphaText, 1);
  if (styleNumberIsNaN(alpha)) return null;
  styleListPush(out, MathMin(1, MathMax(0, alpha)));
  return out;
}
// color(space c1 c2 c3 [/ alpha]) for the predefined spaces.
function parseCssPredefinedColor(text) {
  const match = RegExpExec(/^color\(\s*([a-z0-9-]+)\s+([^)]*)\)$/, text);
  if (match === null) return null;
  const space = cssColorSpaces[match[1]];
  if (space === undefined || !ObjectHasOwn(cssColorSpaces, match[1])) return null;
  const c = cssSpacedChannels(match[2], [1, 1, 1]);
  if (c === null) return null;
  if (match[1] === 'srgb') return [MathMin(1, MathMax(0, c[0])), MathMin(1, MathMax(0, c[1])), MathMin(1, MathMax(0, c[2])), c[3]];
  const decode = space[0];
  let v = decode === null ? [c[0], c[1], c[2]] : [decode(c[0]), decode(c[1]), decode(c[2])];
  const primaries = space[space.length - 1];
  if (match[1] === 'srgb-linear') v = cssMatrix(cssColorSpaces.srgb[1], v);
  else if (primaries !== null && primaries !== 'd50') v = cssMatrix(primaries, v);
  if (space[1] === 'd50') v = cssMatrix(cssD50ToD65, v);
  const rgb = cssXyzToSrgbChannels(v);
  return [rgb[0], rgb[1], rgb[2], c[3]];
}
// lab(), lch(), oklab() and oklch() with plain channels (as computed values write them).
function parseCssLabColor(name, body) {
  const polar = name === 'lch' || name === 'oklch';
  const ok = name === 'oklab' || name === 'oklch';
  const c = cssSpacedChannels(body, ok ? [1, 0.4, polar ? 0 : 0.4] : [100, polar ? 150 : 125, polar ? 0 : 125]);
  if (c === null) return null;
  let a = c[1];
  let b = c[2];
  if (polar) {
    const h = c[2] * MathObject.PI / 180;
    a = c[1] * MathObject.cos(h);
    b = c[1] * MathObject.sin(h);
  }
  let xyz;
  if (ok) {
    const l = c[0] + 0.3963377773761749 * a + 0.2158037573099136 * b;
    const m = c[0] - 0.1055613458156586 * a - 0.0638541728258133 * b;
    const s = c[0] - 0.0894841775298119 * a - 1.2914855480194092 * b;
    xyz = cssMatrix([1.2268798758459243, -0.5578149944602171, 0.2813910456659647, -0.0405757452148008, 1.1122868032803170,
      -0.0717110580655164, -0.0763729366746601, -0.4214933324022432, 1.5869240198367816], [l * l * l, m * m * m, s * s * s]);
  } else {
    const kappa = 24389 / 27;
    const epsilon = 216 / 24389;
    const f1 = (c[0] + 16) / 116;
    const f0 = a / 500 + f1;
    const f2 = f1 - b / 200;
    const x = f0 * f0 * f0 > epsilon ? f0 * f0 * f0 : (116 * f0 - 16) / kappa;
    const y = c[0] > kappa * epsilon ? f1 * f1 * f1 : c[0] / kappa;
    const z = f2 * f2 * f2 > epsilon ? f2 * f2 * f2 : (116 * f2 - 16) / kappa;
    xyz = cssMatrix(cssD50ToD65, [x * 0.3457 / 0.3585, y, z * (1 - 0.3457 - 0.3585) / 0.3585]);
  }
  const rgb = cssXyzToSrgbChannels(xyz);
  return [rgb[0], rgb[1], rgb[2], c[3]];
}
function parseCssModernColor(text) {
  if (styleStartsWith(text, 'color(')) return parseCssPredefinedColor(text);
  const match = RegExpExec(/^(lab|lch|oklab|oklch)\(([^)]*)\)$/, text);
  return match === null ? null : parseCssLabColor(match[1], match[2]);
}
function parseCssColor(source, currentColor = null) {
  const text = '' + source;
  if (currentColor === null && text.length <= 256) {
    const cached = MapGet(cssColorCache, text);
    if (cached !== undefined) return cached === null ? null : [cached[0], cached[1], cached[2], cached[3]];
  }
  const lowered = asciiLower(trimCssWhitespace(text));
  const modern = RegExpExec(/^(color|lab|lch|oklab|oklch)\(/, lowered) !== null;
  const parsed = modern ? parseCssModernColor(lowered) : parseCssColorUncached(text, currentColor);
  if (currentColor === null && text.length <= 256) {
    if (styleMapSize(cssColorCache) >= 1024) styleMapClear(cssColorCache);
    MapSet(cssColorCache, text, parsed);
  }
  return parsed === null ? null : [parsed[0], parsed[1], parsed[2], parsed[3]];
}
// The colour to paint: an unreadable text is reported once and paints transparent.
function cssPaintColor(text, currentColor = null) {
  const parsed = parseCssColor(text, currentColor);
  if (parsed !== null) return parsed;
  reportStyleUnsupportedCss('css-color', trimCssWhitespace('' + text));
  return [0, 0, 0, 0];
}
function htmlTextFillColor(values, currentColor) {
  const value = values['-webkit-text-fill-color'];
  if (value === undefined || asciiLower(trimCssWhitespace(value)) === 'currentcolor') return currentColor;
  return cssPaintColor(value, currentColor);
}

export { parseCssModernColor, parseCssColor, cssHueDegrees, cssPaintColor };
