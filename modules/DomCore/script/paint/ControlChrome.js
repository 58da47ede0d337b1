// The native look of checkboxes, radio buttons and range sliders that carry no author paint of
// their own, and outline rings (the automatic focus ring included).
import './Backgrounds.js'; // evaluated before this module
import { MathMax, MathMin, NumberCtor, NumberIsFinite, ObjectFreeze, StringSlice } from '../frame/intrinsics.js';
import { getAttributeValue } from '../tree/attributes.js';
import { viewportState } from '../window/globals.js';
import { inputCheckedness, inputElementState, inputType, rangeValue } from '../forms/controls.js';
import { PaintMath, clampUnit, constrainedRadii, intersectRect, paintCssColor, paintLength, paintNumberParse,
  paintRect, zeroRadii } from './PaintGeometry.js';
import { DISPLAY_ITEM_FLAG_CHECKMARK } from './PaintState.js';
import { paintFontSize, zeroScroll } from './Transforms.js';
import { appendRoundedClipNode, borderStyleCodes, collect, createPaintBox, displayItem } from './PaintWalk.js';

const checkableDefaultAccent = ObjectFreeze([0, 117 / 255, 1, 1]);
const checkableDisabledAccent = ObjectFreeze([209 / 255, 209 / 255, 209 / 255, 1]);
const checkableBorder = ObjectFreeze([118 / 255, 118 / 255, 118 / 255, 1]);
const checkableDisabledBorder = ObjectFreeze([193 / 255, 193 / 255, 193 / 255, 1]);
const checkableBackground = ObjectFreeze([1, 1, 1, 1]);
const checkableDisabledBackground = ObjectFreeze([248 / 255, 248 / 255, 248 / 255, 1]);
const checkableSelectedDisabledBackground = ObjectFreeze([237 / 255, 237 / 255, 237 / 255, 1]);
const checkableDarkMark = ObjectFreeze([59 / 255, 59 / 255, 59 / 255, 1]);
const textControlAccent = ObjectFreeze([249 / 255, 124 / 255, 61 / 255, 1]);
const checkableOutline = ObjectFreeze([16 / 255, 16 / 255, 16 / 255, 1]);

function srgbToLinear(channel) {
  return channel <= 0.04045 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
}

function relativeLuminance(color) {
  return 0.2126 * srgbToLinear(color[0]) + 0.7152 * srgbToLinear(color[1]) + 0.0722 * srgbToLinear(color[2]);
}

// The control's type as the form controls read it; '' for anything but an input.
function paintInputType(state) {
  return state.localName === 'input' ? inputType(state) : '';
}

function isCheckableControl(state, values) {
  const type = paintInputType(state);
  return (type === 'checkbox' || type === 'radio') && values['appearance'] !== 'none';
}

function controlDisabled(state) {
  const disabled = getAttributeValue(state, 'disabled');
  return disabled !== null && disabled !== undefined;
}

// Checkedness and indeterminacy are the form controls' state (the attribute until script or a
// click changes it), as :checked reads them.
function controlChecked(state) {
  return inputCheckedness(state);
}
function controlIndeterminate(state) {
  return inputElementState(state).indeterminate === true;
}

function cappedRadii(radius, width, height) {
  const r = MathMin(radius, width / 2, height / 2);
  return [r, r, r, r];
}

// Paints a checkbox or radio; true when it did (the box then paints no background or border).
function appendCheckablePaint(context, bucket, state, box, values) {
  if (!isCheckableControl(state, values)) return false;
  const radio = paintInputType(state) === 'radio';
  const disabled = controlDisabled(state);
  const indeterminate = !radio && controlIndeterminate(state);
  const selected = controlChecked(state) || indeterminate;
  let accent = checkableDefaultAccent;
  const accentSource = values['accent-color'];
  if (disabled) accent = checkableDisabledAccent;
  else if (accentSource !== undefined && accentSource !== 'auto') {
    const parsed = paintCssColor(accentSource);
    if (parsed !== null) {
      const a = parsed[3];
      accent = a < 1 ? [parsed[0] * a + (1 - a), parsed[1] * a + (1 - a), parsed[2] * a + (1 - a), 1] : parsed;
    }
  }
  const darkMark = !disabled && selected && relativeLuminance(accent) > 0.3;
  const background = darkMark ? checkableDarkMark : disabled
    ? (selected && !radio ? checkableSelectedDisabledBackground : checkableDisabledBackground) : checkableBackground;
  const border = disabled ? checkableDisabledBorder : checkableBorder;
  const size = MathMin(box.width, box.height);
  const x = box.x - box.paintScrollX + (box.width - size) / 2;
  const y = box.y - box.paintScrollY + (box.height - size) / 2;
  const shape = paintRect(x, y, size, size);
  if (size <= 2) {
    collect(context, bucket, displayItem('solid', state, box, { bounds: shape, radii: zeroRadii, primaryColor: border }));
    return true;
  }
  const radius = MathMin(radio ? size / 2 : selected ? 2 : 2.5, size / 2);
  const fill = !radio && selected ? accent : background;
  collect(context, bucket, displayItem('solid', state, box, { bounds: shape, radii: cappedRadii(radius, size, size), primaryColor: fill }));
  if (radio || !selected) {
    collect(context, bucket, displayItem('border', state, box, {
      bounds: shape, radii: cappedRadii(radius, size, size), primaryColor: radio && selected ? accent : border,
      borderWidths: [1, 1, 1, 1],
    }));
  }
  if (!selected) return true;
  if (radio) {
    const inset = size * 0.2;
    const dot = paintRect(x + inset, y + inset, size - 2 * inset, size - 2 * inset);
    collect(context, bucket, displayItem('solid', state, box, { bounds: dot, radii: cappedRadii(dot.width / 2, dot.width, dot.height), primaryColor: accent }));
  } else if (indeterminate) {
    const ix = size * 2.5 / 13;
    const iy = size * 5.5 / 13;
    const bar = paintRect(x + ix, y + iy, size - 2 * ix, size - 2 * iy);
    collect(context, bucket, displayItem('solid', state, box, { bounds: bar, radii: cappedRadii(2, bar.width, bar.height), primaryColor: background }));
  } else {
    collect(context, bucket, displayItem('solid', state, box, {
      bounds: shape, radii: cappedRadii(radius, size, size), primaryColor: background, flags: DISPLAY_ITEM_FLAG_CHECKMARK,
    }));
  }
  return true;
}

const rangeFillColor = ObjectFreeze(parsePaintHex('0075ff'));
const rangeDisabledFill = ObjectFreeze(parsePaintHex('cbcbcb'));

function parsePaintHex(hex) {
  return [NumberCtor('0x' + StringSlice(hex, 0, 2)) / 255, NumberCtor('0x' + StringSlice(hex, 2, 4)) / 255,
    NumberCtor('0x' + StringSlice(hex, 4, 6)) / 255, 1];
}

function rangeAccentTrackPalette(accent) {
  const light = relativeLuminance(accent);
  const track = relativeLuminance([239 / 255, 239 / 255, 239 / 255, 1]);
  const contrast = (MathMax(light, track) + 0.05) / (MathMin(light, track) + 0.05);
  if (contrast < 3) return { empty: parsePaintHex('3b3b3b'), border: parsePaintHex('858585'), fillBorder: parsePaintHex('858585') };
  const mix = (channel) => PaintMath.round((0x76 * 0x80 + PaintMath.round(channel * 255) * (255 - 0x80)) / 255) / 255;
  return { empty: parsePaintHex('efefef'), border: parsePaintHex('b2b2b2'), fillBorder: [mix(accent[0]), mix(accent[1]), mix(accent[2]), 1] };
}

function rangeFraction(state) {
  const number = (name, fallback) => {
    const text = getAttributeValue(state, name);
    const value = text === null || text === undefined ? NaN : paintNumberParse(text);
    return NumberIsFinite(value) ? value : fallback;
  };
  const min = number('min', 0);
  const max = MathMax(min, number('max', 100));
  // The control's current value: the user's or script's edit, else its attribute, normalised.
  const value = paintNumberParse(rangeValue(state));
  return max > min ? clampUnit((MathMin(max, MathMax(min, value)) - min) / (max - min)) : 0;
}

function snapToDevice(value) {
  const scale = viewportState.devicePixelRatio > 0 ? viewportState.devicePixelRatio : 1;
  return PaintMath.round(value * scale) / scale;
}

// The track, fill and thumb of a range slider, in its content box.
function appendRangeControlPaint(context, state, box, values, parentClipNode) {
  if (paintInputType(state) !== 'range' || values['appearance'] === 'none') return;
  const disabled = controlDisabled(state);
  const accentSource = values['accent-color'];
  const accent = !disabled && accentSource !== undefined && accentSource !== 'auto' ? paintCssColor(accentSource) : null;
  const fill = disabled ? rangeDisabledFill : accent !== null ? accent : rangeFillColor;
  let palette = accent !== null ? rangeAccentTrackPalette(accent)
    : { empty: parsePaintHex('efefef'), border: parsePaintHex('b2b2b2'), fillBorder: parsePaintHex('3b75ba') };
  if (disabled) palette = { empty: parsePaintHex('fafafa'), border: parsePaintHex('d3d3d3'), fillBorder: parsePaintHex('b2b2b2') };
  const cx = box.contentX - box.paintScrollX;
  const cy = box.contentY - box.paintScrollY;
  const track = paintRect(cx + 1, cy + (box.contentHeight - 8) / 2, MathMax(0, box.contentWidth - 2), 8);
  const thumbLeft = cx + rangeFraction(state) * MathMax(0, box.contentWidth - 16);
  const four = [4, 4, 4, 4];
  collect(context, 'displayContent', displayItem('solid', state, box, { bounds: track, radii: four, primaryColor: palette.empty }));
  collect(context, 'displayContent', displayItem('border', state, box, { bounds: track, radii: four, primaryColor: palette.border, borderWidths: [1, 1, 1, 1] }));
  const trackNode = appendRoundedClipNode(parentClipNode, { bounds: track, radii: four }, 0, 0, box.paintTransform);
  const inner = paintRect(track.x, track.y + 1, track.width, 6);
  collect(context, 'displayContent', displayItem('solid', state, box, { bounds: inner, radii: zeroRadii, primaryColor: palette.empty, roundedClipNode: trackNode }));
  const fillEnd = snapToDevice(thumbLeft + 4);
  if (fillEnd > track.x) {
    const width = fillEnd - track.x;
    const deviceWidth = 1 / (viewportState.devicePixelRatio > 0 ? viewportState.devicePixelRatio : 1);
    const clip = intersectRect(box.paintClip, paintRect(track.x, track.y, width, track.height));
    const item = (bounds, color) => displayItem('solid', state, box, { bounds, clip, radii: zeroRadii, primaryColor: color, roundedClipNode: trackNode });
    collect(context, 'displayContent', item(paintRect(track.x, track.y, width + deviceWidth, 1), palette.fillBorder));
    collect(context, 'displayContent', item(paintRect(track.x, track.y + 7, width + deviceWidth, 1), palette.fillBorder));
    collect(context, 'displayContent', item(paintRect(track.x, track.y + 1, width + deviceWidth, 6), fill));
  }
  collect(context, 'displayContent', displayItem('solid', state, box, {
    bounds: paintRect(thumbLeft + 0.5, cy + (box.contentHeight - 16) / 2 + 0.5, 15, 15), radii: [7.5, 7.5, 7.5, 7.5], primaryColor: fill,
  }));
}

function outlineRing(context, state, box, grow, thickness, color, styleCode = 0) {
  const x0 = snapToDevice(box.x - box.paintScrollX - grow);
  const y0 = snapToDevice(box.y - box.paintScrollY - grow);
  const x1 = snapToDevice(box.x - box.paintScrollX + box.width + grow);
  const y1 = snapToDevice(box.y - box.paintScrollY + box.height + grow);
  const bounds = paintRect(x0, y0, MathMax(0, x1 - x0), MathMax(0, y1 - y0));
  const base = box.outlineRadii !== undefined ? box.outlineRadii : box.paintRadii;
  const radii = [];
  for (let i = 0; i < base.length; i++) radii[i] = base[i] > 0 ? base[i] + grow : 0;
  const ring = {
    bounds, radii: constrainedRadii(radii, MathMax(bounds.width, 1e-9), MathMax(bounds.height, 1e-9)), primaryColor: color,
    borderWidths: [thickness, thickness, thickness, thickness],
  };
  if (styleCode !== 0) ring.borderStyles = [styleCode, styleCode, styleCode, styleCode];
  collect(context, 'displayOutline', displayItem('border', state, box, ring));
}

// The outline ring(s) outside the border box, over the context's content.
function appendOutline(context, state, box, values, currentColor) {
  const style = values['outline-style'];
  if (style === undefined || style === 'none' || style === 'hidden') return;
  const automatic = style === 'auto';
  const checkable = automatic && isCheckableControl(state, values);
  const fontSize = paintFontSize(values);
  let width = automatic ? 2 : paintLength(values['outline-width'], 0, fontSize);
  if (!NumberIsFinite(width)) width = 3;
  const color = automatic ? (checkable ? checkableOutline : textControlAccent)
    : values['outline-color'] === undefined ? currentColor : paintCssColor(values['outline-color'], currentColor) || currentColor;
  if (!(width > 0) || !(color[3] > 0)) return;
  let offset = paintLength(values['outline-offset'] === undefined ? '0' : values['outline-offset'], 0, fontSize);
  if (!NumberIsFinite(offset)) offset = 0;
  let ringBox = box;
  if (checkable) {
    offset += 1;
    ringBox = createPaintBox(box, { x: box.paintScrollX, y: box.paintScrollY }, zeroScroll, box.paintClip, box.paintClipNode,
      box.paintTransform, box.paintEffect, box.paintOpacity, box.paintLevel, [2.5, 2.5, 2.5, 2.5]);
  }
  const scale = viewportState.rasterScale > 0 ? viewportState.rasterScale : 1;
  if (style === 'double' && width * scale >= 3) {
    const stroke = MathMax(1, PaintMath.round(width * scale / 3)) / scale;
    outlineRing(context, state, ringBox, offset + width, stroke, color);
    outlineRing(context, state, ringBox, offset + stroke, stroke, color);
    return;
  }
  // Dashes, dots and the shaded styles are drawn as a border of that style would be.
  const code = automatic ? 0 : borderStyleCodes[style];
  outlineRing(context, state, ringBox, offset + width, width, color, code === undefined ? 0 : code);
}

export { textControlAccent, relativeLuminance, paintInputType, appendCheckablePaint, appendRangeControlPaint,
  appendOutline };
