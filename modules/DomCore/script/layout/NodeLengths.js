// Length pairs of node records: the value then its unit code, as the node encoding writes them
// from computed values.
import './LayoutBuffers.js'; // evaluated before this module
import { MathMax, NumberIsFinite, StringIndexOf, StringSlice } from '../frame/intrinsics.js';
import { StringTrim, stringEndsWith } from '../core/Intrinsics.js';
import { cssLength, cssNumber, reportUnsupportedCss } from '../style/CssValues.js';
import { layoutLengthUnits } from './LayoutTables.js';

const LAYOUT_SIZING_KEYWORDS = {
  __proto__: null,
  'min-content': layoutLengthUnits.minContent,
  'max-content': layoutLengthUnits.maxContent,
  'fit-content': layoutLengthUnits.fitContent,
  stretch: layoutLengthUnits.stretch,
  '-webkit-fill-available': layoutLengthUnits.stretch,
};
const LAYOUT_SIZING_PROPERTIES = { __proto__: null, width: true, height: true, 'flex-basis': true };

function containsMathFunction(text) {
  return (
    StringIndexOf(text, 'calc(') >= 0 ||
    StringIndexOf(text, 'clamp(') >= 0 ||
    StringIndexOf(text, 'min(') >= 0 ||
    StringIndexOf(text, 'max(') >= 0
  );
}

// Writes one (value, unit) pair. `noneUnit` is the unit a pair writes for none (max sizes), or
// null; `axisBasis` resolves math functions; `property` names the computed property.
function writeLength(view, slot, raw, fontSize, allowAuto, noneUnit, axisBasis, property) {
  const fallbackUnit = noneUnit !== null ? noneUnit : allowAuto ? layoutLengthUnits.auto : layoutLengthUnits.px;
  const set = (value, unit) => {
    view[slot] = value;
    view[slot + 1] = unit;
  };
  if (raw === undefined || raw === null) return set(0, fallbackUnit);
  const text = StringTrim('' + raw);
  if (text === '0px' || text === '0') return set(0, layoutLengthUnits.px);
  if (text === 'none' && noneUnit !== null) return set(0, noneUnit);
  if (text === 'auto' || text === '' || text === 'normal') {
    return set(0, allowAuto ? layoutLengthUnits.auto : layoutLengthUnits.px);
  }
  const keyword = LAYOUT_SIZING_KEYWORDS[text];
  if (keyword !== undefined || text === 'content') {
    if (property === 'flex-basis' && text === 'content') return set(0, layoutLengthUnits.content);
    if (keyword !== undefined && LAYOUT_SIZING_PROPERTIES[property] === true) return set(0, keyword);
    reportUnsupportedCss('width-intrinsic-keyword', property + ': ' + text);
    return set(0, fallbackUnit);
  }
  if (containsMathFunction(text)) {
    const resolved = cssLength(text, axisBasis, fontSize);
    if (NumberIsFinite(resolved)) return set(resolved, layoutLengthUnits.px);
  } else if (stringEndsWith(text, '%')) {
    const number = cssNumber(StringSlice(text, 0, -1), NaN);
    if (NumberIsFinite(number)) return set(number / 100, layoutLengthUnits.percent);
  } else {
    const resolved = cssLength(text, 0, fontSize);
    if (NumberIsFinite(resolved)) return set(resolved, layoutLengthUnits.px);
  }
  reportUnsupportedCss('css-length', property + ': ' + text);
  return set(0, fallbackUnit);
}

// Line strut of a text style: the space above and below the baseline in a line box.
function lineStrut(style, metrics, clampLeading) {
  let ascent = metrics !== null ? metrics.ascent : 0;
  let descent = metrics !== null ? metrics.descent : 0;
  if (!(ascent + descent > 0)) {
    ascent = 0.8 * style.fontSize;
    descent = 0.2 * style.fontSize;
  }
  let halfLeading = (style.lineHeight - ascent - descent) / 2;
  if (clampLeading) halfLeading = MathMax(0, halfLeading);
  // A line height below the font's height gives negative leading: the sides still add up to it.
  return { above: ascent + halfLeading, below: descent + halfLeading };
}

export { containsMathFunction, writeLength, lineStrut };
