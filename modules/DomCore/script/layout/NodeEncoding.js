// One layout entry encoded into one node record: which computed value feeds which slot.
// An entry carries `values` (computed values), `parentIndex`, `layoutParentIndex` (out-of-flow
// boxes), `fixedToViewport`, `documentElement`, `viewportOwnsOverflow`, `parentValues` (the
// formatting parent's values, or null) and `attributes` (colspan, rowspan and span as written).
import './NodeLengths.js'; // evaluated before this module
import { layoutState } from './LayoutState.js';
import { MathMax, MathMin, MathObject, NumberIsFinite, RegExpExec, SetCtor, SetHas, StringIndexOf, StringSlice,
  StringToLowerCase } from '../frame/intrinsics.js';
import { ArrayPush, MathFloor, NumberParseFloat, StringTrim, stringStartsWith } from '../core/Intrinsics.js';
import { cssLength, cssNumber, finiteLength, reportUnsupportedCss, splitWhitespace } from '../style/CssValues.js';
import { LAYOUT_NODE_STRIDE, LAYOUT_SLOT, clearLayoutRecord, layoutBorderStyleCodes, layoutContentAlignmentCode,
  layoutItemAlignmentCode, layoutLengthUnits, layoutTableRoles } from './LayoutTables.js';
import { writeAutoTracks, writeGridAxisPlacement, writeTemplate } from './GridTracks.js';
import { innerDisplay, isOutOfFlow, layoutOverflowMode } from './BoxTreeHelpers.js';
import { layoutNodesView, ownLayoutRecord } from './LayoutBuffers.js';
import { containsMathFunction, writeLength } from './NodeLengths.js';
import { layoutMathRound } from './LayoutBoxes.js';
import { fontAnswer, measureSlotsView, measureTextWidth, textStyleFor } from 'layout-host/text/TextMeasuring.js';
import { viewportState } from 'layout-host/window/globals.js';
import { imageNaturalSizeOf } from 'layout-host/images/HTMLImageElement.js';

// Percentages inside calc(), clamp(), min() and max(): the first encoding resolves them against
// the viewport (or 0); each is resolved again against its containing block after a solve.
layoutState.layoutCalcPendings = [];

function recordCalcPending(index, slot, raw, fontSize, axis, unsetUnit) {
  if (raw === undefined || raw === null) return;
  const text = '' + raw;
  if (!containsMathFunction(text) || StringIndexOf(text, '%') < 0) return;
  ArrayPush(layoutState.layoutCalcPendings, { index, slot, raw: text, fontSize, axis, unsetUnit });
}

function flexDirectionCode(value) {
  if (value === 'column') return 1;
  if (value === 'row-reverse') return 2;
  if (value === 'column-reverse') return 3;
  return 0;
}

// An item's align-self in a column flex container: an rtl container's cross axis starts at the
// right, which the engine cannot turn, so its start and end trade places, and an item that does
// not stretch (a definite width) is set against the right.
function rtlColumnItemAlignment(parentValues, values) {
  const own = values['align-self'];
  if (parentValues === null || parentValues === undefined || parentValues.direction !== 'rtl' ||
      innerDisplay(parentValues.display) !== 'flex' ||
      (parentValues['flex-direction'] !== 'column' && parentValues['flex-direction'] !== 'column-reverse')) return own;
  const align = own === undefined || own === 'auto' ? parentValues['align-items'] : own;
  if (align === 'flex-start' || align === 'start' || align === 'self-start') return 'flex-end';
  if (align === 'flex-end' || align === 'end' || align === 'self-end') return 'flex-start';
  if (align === undefined || align === 'stretch' || align === 'normal') {
    const width = values.width;
    return width === undefined || width === 'auto' ? own : 'flex-end';
  }
  return own;
}

function flexWrapCode(value) {
  if (value === 'wrap') return 1;
  if (value === 'wrap-reverse') return 2;
  return 0;
}

function gridAutoFlowCode(value) {
  const words = splitWhitespace(StringToLowerCase('' + value));
  let column = false;
  let dense = false;
  for (let i = 0; i < words.length; i++) {
    if (words[i] === 'column') column = true;
    if (words[i] === 'dense') dense = true;
  }
  return (column ? 1 : 0) + (dense ? 2 : 0);
}

// grid-column-start and the like without line names: (2, N) for a span, (1, N) for a line,
// nothing for auto.
function writeGridLine(view, at, value) {
  const text = StringTrim('' + value);
  if (text === '' || text === 'auto') return;
  const words = splitWhitespace(text);
  if (words[0] === 'span') {
    if (words.length === 1) {
      view[at] = 2;
      view[at + 1] = 1;
      return;
    }
    const span = cssNumber(words[1], NaN);
    if (words.length === 2 && span >= 1 && MathFloor(span) === span) {
      view[at] = 2;
      view[at + 1] = span;
      return;
    }
  } else if (words.length === 1) {
    const line = cssNumber(words[0], NaN);
    if (NumberIsFinite(line) && line !== 0 && MathFloor(line) === line) {
      view[at] = 1;
      view[at + 1] = line;
      return;
    }
  }
  reportUnsupportedCss('grid-line-placement', text);
}

// The grid lines of the area `name` in a grid-template-areas value: its first row holding the name
// and the consecutive columns and rows the name fills from there; null for none.
function namedGridArea(templateAreas, name) {
  if (typeof templateAreas !== 'string' || typeof name !== 'string') return null;
  const area = StringTrim(name);
  if (area === '' || area === 'auto' || area === '.' || StringIndexOf(area, ' ') >= 0 || StringIndexOf(area, '/') >= 0) return null;
  const rows = [];
  const pattern = /"([^"]*)"|'([^']*)'/g;
  for (let match = RegExpExec(pattern, templateAreas); match !== null; match = RegExpExec(pattern, templateAreas)) {
    ArrayPush(rows, splitWhitespace(match[1] !== undefined ? match[1] : match[2]));
  }
  for (let r = 0; r < rows.length; r++) {
    let column = 0;
    while (column < rows[r].length && rows[r][column] !== area) column++;
    if (column === rows[r].length) continue;
    let columnEnd = column + 1;
    while (columnEnd < rows[r].length && rows[r][columnEnd] === area) columnEnd++;
    let rowEnd = r + 1;
    while (rowEnd < rows.length && rows[rowEnd][column] === area) rowEnd++;
    return { columnStart: column + 1, columnEnd: columnEnd + 1, rowStart: r + 1, rowEnd: rowEnd + 1 };
  }
  return null;
}

function borderWidthPx(value) {
  const width = cssLength(value, 0, 0);
  return NumberIsFinite(width) ? width : 0;
}

function spanAttribute(text, fallback, max, zeroAs) {
  if (text === null || text === undefined) return fallback;
  const value = NumberParseFloat(text);
  if (!NumberIsFinite(value) || value < 0) return fallback;
  const whole = MathFloor(value);
  if (whole === 0) return zeroAs;
  return MathMin(whole, max);
}

// The sides' border style names as written (not made for each record's read).
const layoutBorderStyleNames = ['border-top-style', 'border-right-style', 'border-bottom-style', 'border-left-style'];
function encodeTableStyle(view, at, entry) {
  const values = entry.values;
  const role = layoutTableRoles[values.display];
  view[at + LAYOUT_SLOT.tableRole] = role === undefined ? 0 : role;
  view[at + LAYOUT_SLOT.tableLayoutFixed] = values['table-layout'] === 'fixed' ? 1 : 0;
  view[at + LAYOUT_SLOT.borderCollapse] = values['border-collapse'] === 'collapse' ? 1 : 0;
  // Chromium spaces cells by whole pixels, the length taken down (2.7px and 1.5px space by 2 and 1).
  const spacing = splitWhitespace(values['border-spacing'] || '0px');
  const horizontal = MathFloor(MathMax(0, finiteLength(spacing[0], 0, 0, 0)));
  view[at + LAYOUT_SLOT.borderSpacingX] = horizontal;
  view[at + LAYOUT_SLOT.borderSpacingY] = spacing.length > 1 ? MathFloor(MathMax(0, finiteLength(spacing[1], 0, 0, 0))) : horizontal;
  const cell = entry.localName === 'td' || entry.localName === 'th';
  const attributes = entry.attributes || {};
  view[at + LAYOUT_SLOT.colspan] = cell ? spanAttribute(attributes.colspan, 1, 1000, 1) : 1;
  view[at + LAYOUT_SLOT.rowspan] = cell ? spanAttribute(attributes.rowspan, 1, 65534, 0) : 1;
  const column = entry.localName === 'col' || entry.localName === 'colgroup';
  view[at + LAYOUT_SLOT.columnSpan] = column ? spanAttribute(attributes.span, 1, 1000, 1) : 1;
  const align = values['vertical-align'];
  view[at + LAYOUT_SLOT.verticalAlign] = align === 'top' ? 1 : align === 'middle' ? 2 : align === 'bottom' ? 3 : 0;
  view[at + LAYOUT_SLOT.captionSideBottom] = values['caption-side'] === 'bottom' ? 1 : 0;
  for (let i = 0; i < 4; i++) {
    const code = layoutBorderStyleCodes[values[layoutBorderStyleNames[i]]];
    view[at + LAYOUT_SLOT.borderStyleTop + i] = code === undefined ? 0 : code;
  }
}

// The natural size of a replaced box from its element (null for a box that is not replaced):
// checkboxes and radios 13 x 13, a range input 129 x 16, canvas and img their width and height
// attributes (300 x 150 for a canvas, 0 for an img without them), svg its attributes, else its
// viewBox, else 300 x 150.
function replacedLayoutSize(entry) {
  const attributes = entry.attributes || {};
  const name = entry.localName;
  const dimension = (text, fallback) => {
    if (text === undefined || text === null) return fallback;
    const value = NumberParseFloat(text);
    return NumberIsFinite(value) && value >= 0 ? value : fallback;
  };
  if (attributes.namespace === 'http://www.w3.org/2000/svg') {
    if (name !== 'svg') return null;
    let width = 300;
    let height = 150;
    const box = attributes.viewBox === undefined ? [] : splitWhitespace(StringTrim(attributes.viewBox));
    if (box.length === 4 && cssNumber(box[2], 0) > 0 && cssNumber(box[3], 0) > 0) {
      width = cssNumber(box[2], 0);
      height = cssNumber(box[3], 0);
    }
    // With a viewBox and no width attribute the svg fills its line at the viewBox's ratio.
    const fills = attributes.width === undefined && box.length === 4 && height > 0 && width > 0;
    if (attributes.width !== undefined) width = dimension(attributes.width, 0);
    if (attributes.height !== undefined) height = dimension(attributes.height, 0);
    return { width, height, fills: fills && attributes.height === undefined };
  }
  if (name === 'input') {
    const type = attributes.type === undefined ? '' : StringToLowerCase(attributes.type);
    if ((type === 'checkbox' || type === 'radio') && entry.values.appearance !== 'none') return { width: 13, height: 13, fixed: true };
    if (type === 'range') return { width: 129, height: 16, fixed: true };
    return null;
  }
  if (name === 'canvas') return { width: dimension(attributes.width, 300), height: dimension(attributes.height, 150) };
  if (name === 'img') {
    // Without its attributes a loaded image keeps its natural size, and with one of them its ratio.
    const width = dimension(attributes.width, null);
    const height = dimension(attributes.height, null);
    const natural = imageNaturalSizeOf(entry.element);
    if (natural === null) return { width: width ?? 0, height: height ?? 0 };
    if (width !== null && height !== null) return { width, height };
    if (width !== null) return { width, height: width * natural.height / natural.width };
    if (height !== null) return { width: height * natural.width / natural.height, height };
    return { width: natural.width, height: natural.height };
  }
  return null;
}

// What kind of form control an entry is: 'text' (an editable single-line input), 'button' (a
// button element or a button input), 'buttonInput' is marked on the input too, 'textarea',
// 'select', 'color', 'file', 'datetime' (date, time, datetime-local, month and week fields), or
// '' for anything else.
const layoutMathCeil = MathObject.ceil;
// The width of the font's bounding box, which the script cannot read: DejaVu Sans's, the usual
// system sans face. FIXME: the primary face's own (Liberation Sans spans 1.85 em, Noto Sans 3.42 em).
const FONT_BOX_WIDTH_EM = 2.814;
const TEXT_INPUT_EXCLUDED = new SetCtor(['button', 'submit', 'reset', 'checkbox', 'radio', 'range', 'hidden', 'image',
  'file', 'color']);
function layoutControlKind(entry) {
  const attributes = entry.attributes || {};
  if (attributes.namespace !== undefined && attributes.namespace !== 'http://www.w3.org/1999/xhtml') return '';
  const name = entry.localName;
  if (name === 'button' || name === 'textarea' || name === 'select') return name;
  if (name !== 'input') return '';
  const type = attributes.type === undefined ? '' : StringToLowerCase(StringTrim(attributes.type));
  if (type === 'button' || type === 'submit' || type === 'reset') return 'button';
  if (type === 'color' || type === 'file') return type;
  if (DATE_TIME_FIELDS[type] !== undefined) return 'datetime';
  return SetHas(TEXT_INPUT_EXCLUDED, type) ? '' : 'text';
}

// The rounded ascent and descent of a style's primary font (0.8 and 0.2 em without the text
// natives).
function controlFontMetrics(style) {
  return fontAnswer('metrics', style, measuredControlFontMetrics);
}
function measuredControlFontMetrics(style) {
  measureTextWidth(' ', style);
  let ascent = measureSlotsView === null ? 0 : layoutMathRound(measureSlotsView[1]);
  let descent = measureSlotsView === null ? 0 : layoutMathRound(measureSlotsView[2]);
  if (!(ascent + descent > 0)) {
    ascent = 0.8 * style.fontSize;
    descent = 0.2 * style.fontSize;
  }
  return { ascent, descent };
}

// The average character width text fields are sized by: the weighted lowercase average of the
// font's advances (the OS/2 table's definition), taken up to its rounded value when that is larger.
const AVERAGE_CHARACTER_WEIGHTS = [[' ', 166], ['a', 64], ['b', 14], ['c', 27], ['d', 35], ['e', 100], ['f', 20],
  ['g', 14], ['h', 42], ['i', 63], ['j', 3], ['k', 6], ['l', 35], ['m', 20], ['n', 56], ['o', 56], ['p', 17],
  ['q', 4], ['r', 49], ['s', 56], ['t', 71], ['u', 31], ['v', 10], ['w', 18], ['x', 3], ['y', 18], ['z', 2]];
function averageCharacterWidth(style) {
  return fontAnswer('average', style, measuredAverageCharacterWidth);
}
function measuredAverageCharacterWidth(style) {
  // Measured large and scaled: advances at small sizes may be rounded to whole pixels.
  const plain = { __proto__: null };
  for (const key in style) plain[key] = style[key];
  plain.letterSpacing = 0;
  plain.fontSize = 256;
  let sum = 0;
  for (let i = 0; i < AVERAGE_CHARACTER_WEIGHTS.length; i++) {
    sum += measureTextWidth(AVERAGE_CHARACTER_WEIGHTS[i][0], plain) * AVERAGE_CHARACTER_WEIGHTS[i][1];
  }
  const average = sum / 1000 * style.fontSize / 256;
  return MathMax(average, layoutMathRound(average));
}

// A positive integer attribute (size, rows, cols), else the fallback.
function controlCountAttribute(text, fallback) {
  if (text === undefined || text === null) return fallback;
  const value = NumberParseFloat(text);
  return NumberIsFinite(value) && value >= 1 ? MathFloor(value) : fallback;
}

// The fields a date or time input shows (in the en-US order): numeric fields as their
// placeholder and their widest value, symbolic ones as their choices, and the texts between.
// The items of a few lists in order (guests may patch Array.prototype.concat).
function joinedLists(lists) {
  const out = [];
  for (let i = 0; i < lists.length; i++) for (let k = 0; k < lists[i].length; k++) ArrayPush(out, lists[i][k]);
  return out;
}
const MONTH_NAMES = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October',
  'November', 'December'];
const DATE_FIELDS = [['number', 'mm', '12'], ['text', '/'], ['number', 'dd', '31'], ['text', '/'], ['number', 'yyyy', '275760']];
const TIME_FIELDS = [['number', '--', '12'], ['text', ':'], ['number', '--', '59']];
const AM_PM_FIELDS = [['text', '\u202f'], ['choice', '--', 'AM', 'PM']];
const SECONDS_FIELDS = [['text', ':'], ['number', '--', '59']];
const MILLISECONDS_FIELDS = [['text', '.'], ['number', '---', '999']];
const DATE_TIME_FIELDS = { __proto__: null,
  date: DATE_FIELDS,
  time: TIME_FIELDS,
  'datetime-local': joinedLists([DATE_FIELDS, [['text', ', ']], TIME_FIELDS]),
  month: [joinedLists([['choice', '---------'], MONTH_NAMES]), ['text', ' '], ['number', 'yyyy', '275760']],
  week: [['text', 'Week '], ['number', '--', '53'], ['text', ', '], ['number', '----', '275760']],
};

// A text's width as Chromium's date fields measure it: each glyph's advance rounded to a whole
// pixel (the hinted advances), the kerning between them rounded as a whole.
function roundedAdvanceWidth(text, style) {
  let sum = 0;
  let rounded = 0;
  for (let i = 0; i < text.length; i++) {
    const advance = measureTextWidth(text[i], style);
    sum += advance;
    rounded += layoutMathRound(advance);
  }
  return rounded + layoutMathRound(measureTextWidth(text, style) - sum);
}

// A date or time input's content width without its picker icon: each field as wide as its
// widest text plus 2 px, and the texts between them. A time with a step below a minute shows
// seconds, below a second milliseconds.
const DATE_TIME_FIELD_PADDING = 2;
function dateTimeFieldsWidth(type, attributes, style) {
  let fields = DATE_TIME_FIELDS[type];
  if (type === 'time' || type === 'datetime-local') {
    const step = attributes.step === undefined ? NaN : NumberParseFloat(attributes.step);
    const fine = NumberIsFinite(step) && step > 0;
    if (fine && step % 60 !== 0) fields = joinedLists([fields, SECONDS_FIELDS]);
    if (fine && step % 1 !== 0) fields = joinedLists([fields, MILLISECONDS_FIELDS]);
    fields = joinedLists([fields, AM_PM_FIELDS]);
  }
  let width = 0;
  for (let i = 0; i < fields.length; i++) {
    const field = fields[i];
    if (field[0] === 'text') {
      width += roundedAdvanceWidth(field[1], style);
      continue;
    }
    let widest = 0;
    for (let k = 1; k < field.length; k++) widest = MathMax(widest, roundedAdvanceWidth(field[k], style));
    width += widest + DATE_TIME_FIELD_PADDING;
  }
  return width;
}

// Lengths in em as layout keeps them, in 1/64 px (a size of 13.333333 px is 40/3 there).
function layoutUnitsFloor(px) {
  return MathFloor(px * 64 + 1e-3) / 64;
}

// The intrinsic content sizes of a form control, its baseline from its border-box top and, for a
// select, its measured control sizes: a text field is `size` average characters wide plus room
// for the widest glyph less one average character, and one line tall; a textarea is `cols` characters plus a
// scrollbar wide and `rows` lines tall; a select is its widest option label plus its arrow wide and
// one line plus its inner padding tall. A colour well is 50 by 27 px as specified sizes (they
// follow box-sizing), with its baseline at the swatch's bottom; a file chooser is 34 rounded digit
// advances wide and as tall as its button (a line plus 1 px padding and 2 px border each side),
// with the button label's baseline.
const COLOR_WELL_WIDTH = 50;
const COLOR_WELL_HEIGHT = 27;
const COLOR_SWATCH_INSET = 4;
const FILE_CHOOSER_DIGITS = 34;
const FILE_BUTTON_EDGE = 3;
function formControlSizes(entry, kind, values, fontSize) {
  const style = textStyleFor(values);
  const metrics = controlFontMetrics(style);
  const attributes = entry.attributes || {};
  const length = (name) => MathMax(0, finiteLength(values[name], 0, 0, fontSize));
  const above = (extra) => length('border-top-width') + length('padding-top') + extra + metrics.ascent +
    (style.lineHeight - metrics.ascent - metrics.descent) / 2;
  if (kind === 'text') {
    const average = averageCharacterWidth(style);
    const size = controlCountAttribute(attributes.size, 20);
    const widest = layoutMathRound(FONT_BOX_WIDTH_EM * style.fontSize);
    return { width: layoutMathCeil(size * average) + widest - average, height: style.lineHeight, baseline: above(0) };
  }
  if (kind === 'color') {
    const borderBox = values['box-sizing'] === 'border-box';
    let height = COLOR_WELL_HEIGHT;
    if (!contentSizedLength(values.height)) height = MathMax(0, finiteLength(values.height, 0, COLOR_WELL_HEIGHT, fontSize));
    const contentBottom = borderBox ? height - length('border-bottom-width') - length('padding-bottom')
      : length('border-top-width') + length('padding-top') + height;
    return { width: COLOR_WELL_WIDTH, height: COLOR_WELL_HEIGHT, specified: true,
             baseline: contentBottom - COLOR_SWATCH_INSET };
  }
  if (kind === 'file') {
    const digit = layoutMathRound(measureTextWidth('0', style));
    return { width: FILE_CHOOSER_DIGITS * digit, height: style.lineHeight + 2 * FILE_BUTTON_EDGE,
             baseline: above(FILE_BUTTON_EDGE) };
  }
  if (kind === 'datetime') {
    // The fields and the picker icon in a row, the fields (a line and 1 px above and below)
    // centred against the icon: a calendar of 1 em plus 4 px square, a clock 1.05 em plus
    // 14 px wide and plus 6 px tall.
    const type = StringToLowerCase(StringTrim(attributes.type));
    const clock = type === 'time';
    const fieldsHeight = (values['line-height'] === 'normal' ? metrics.ascent + metrics.descent : style.lineHeight) + 2;
    const iconWidth = clock ? layoutUnitsFloor(1.05 * style.fontSize) + 14 : layoutUnitsFloor(style.fontSize) + 4;
    const iconHeight = clock ? layoutUnitsFloor(1.05 * style.fontSize) + 6 : layoutUnitsFloor(style.fontSize) + 4;
    const height = MathMax(fieldsHeight, iconHeight);
    return { width: dateTimeFieldsWidth(type, attributes, style) + iconWidth, height,
             baseline: length('border-top-width') + length('padding-top') + (height - fieldsHeight) / 2 + 1 + metrics.ascent };
  }
  if (kind === 'textarea') {
    const average = averageCharacterWidth(style);
    const cols = controlCountAttribute(attributes.cols, 20);
    const rows = controlCountAttribute(attributes.rows, 2);
    return { width: layoutMathCeil(cols * average) + 15, height: rows * style.lineHeight, baseline: NaN };
  }
  if (kind === 'select') {
    let widest = 0;
    const labels = entry.optionLabels === undefined ? [] : entry.optionLabels;
    for (let i = 0; i < labels.length; i++) widest = MathMax(widest, measureTextWidth(labels[i], style));
    return { width: widest + 20, height: style.lineHeight + 2, baseline: above(1), labels, style };
  }
  return null;
}

function contentSizedLength(value) {
  return value === undefined || value === 'auto' || value === '' || value === 'min-content' ||
    value === 'max-content' || value === 'fit-content';
}

// Encodes entry `index`; returns the track count after its grid tracks.
// The per-node property tables, made once: [name, slot, vertical] insets and [name, slot, axis,
// unset unit] lengths that may hold a percentage inside a math function.
const LAYOUT_INSETS = [
  ['top', LAYOUT_SLOT.insetTop, true],
  ['right', LAYOUT_SLOT.insetRight, false],
  ['bottom', LAYOUT_SLOT.insetBottom, true],
  ['left', LAYOUT_SLOT.insetLeft, false],
];
const LAYOUT_SIZED = [
  ['width', LAYOUT_SLOT.width, 'width', layoutLengthUnits.auto],
  ['height', LAYOUT_SLOT.height, 'height', layoutLengthUnits.auto],
  ['min-width', LAYOUT_SLOT.minWidth, 'width', layoutLengthUnits.auto],
  ['min-height', LAYOUT_SLOT.minHeight, 'height', layoutLengthUnits.auto],
  ['max-width', LAYOUT_SLOT.maxWidth, 'width', layoutLengthUnits.none],
  ['max-height', LAYOUT_SLOT.maxHeight, 'height', layoutLengthUnits.none],
  ['margin-top', LAYOUT_SLOT.marginTop, 'width', layoutLengthUnits.auto],
  ['margin-right', LAYOUT_SLOT.marginRight, 'width', layoutLengthUnits.auto],
  ['margin-bottom', LAYOUT_SLOT.marginBottom, 'width', layoutLengthUnits.auto],
  ['margin-left', LAYOUT_SLOT.marginLeft, 'width', layoutLengthUnits.auto],
  ['padding-top', LAYOUT_SLOT.paddingTop, 'width', layoutLengthUnits.px],
  ['padding-right', LAYOUT_SLOT.paddingRight, 'width', layoutLengthUnits.px],
  ['padding-bottom', LAYOUT_SLOT.paddingBottom, 'width', layoutLengthUnits.px],
  ['padding-left', LAYOUT_SLOT.paddingLeft, 'width', layoutLengthUnits.px],
];
const LAYOUT_MARGIN_NAMES = ['margin-top', 'margin-right', 'margin-bottom', 'margin-left'];
const LAYOUT_PADDING_NAMES = ['padding-top', 'padding-right', 'padding-bottom', 'padding-left'];
const LAYOUT_BORDER_WIDTH_NAMES = ['border-top-width', 'border-right-width', 'border-bottom-width', 'border-left-width'];

function establishesOwnFormattingContext(values) {
  const containerType = values['container-type'];
  return values.display === 'flow-root' ||
    (containerType !== undefined && containerType !== 'normal' && containerType !== '');
}

// `inline-start` and `inline-end` floats and clearance take the start and end sides of the line:
// right and left in a right-to-left box.
function physicalFloatSide(value, direction) {
  if (value === 'inline-start') return direction === 'rtl' ? 'right' : 'left';
  if (value === 'inline-end') return direction === 'rtl' ? 'left' : 'right';
  return value;
}

function encodeLayoutNode(view, tracks, index, entry, trackCount) {
  if (view === layoutNodesView) ownLayoutRecord(index);
  clearLayoutRecord(view, index, LAYOUT_NODE_STRIDE);
  const at = index * LAYOUT_NODE_STRIDE;
  const values = entry.values;
  const fontSize = finiteLength(values['font-size'], 0, 16, 16);
  const viewportWidth = viewportState.width;
  const viewportHeight = viewportState.height;
  const parent = entry.layoutParentIndex !== undefined ? entry.layoutParentIndex : entry.parentIndex;
  view[at + LAYOUT_SLOT.parent] = parent;
  const outOfFlow = isOutOfFlow(values);
  // Floats and clearance travel as flags: 8 and 16 float left and right, 32 and 64 clear them (a
  // positioned box does not float).
  const float = outOfFlow ? 'none' : physicalFloatSide(values.float, values.direction);
  const clear = physicalFloatSide(values.clear, values.direction);
  view[at + LAYOUT_SLOT.flags] = (entry.fixedToViewport ? 2 : 0) + (values.direction === 'rtl' ? 4 : 0) +
    (float === 'left' ? 8 : float === 'right' ? 16 : 0) +
    (clear === 'left' || clear === 'both' ? 32 : 0) +
    (clear === 'right' || clear === 'both' ? 64 : 0) +
    // 128: a block that holds its own formatting context (a flow root, a query container), so no
    // margin collapses through it.
    (establishesOwnFormattingContext(values) ? 128 : 0);
  const inner = innerDisplay(values.display);
  view[at + LAYOUT_SLOT.display] = inner === 'flex' ? 1 : inner === 'grid' ? 2 : 0;
  // A sticky box keeps its place in the flow; its insets move it only at the scroll offsets.
  const isStatic = values.position === 'static' || values.position === undefined || values.position === 'sticky';
  view[at + LAYOUT_SLOT.position] = outOfFlow ? 2 : values.position === 'relative' ? 1 : 0;

  for (let i = 0; i < 4; i++) {
    const inset = LAYOUT_INSETS[i];
    const slot = inset[1];
    if (isStatic) {
      view[at + slot] = 0;
      view[at + slot + 1] = layoutLengthUnits.auto;
    } else {
      const name = inset[0];
      writeLength(view, at + slot, values[name], fontSize, true, null, inset[2] ? viewportHeight : viewportWidth, name);
      recordCalcPending(index, slot, values[name], fontSize, inset[2] ? 'height' : 'width', layoutLengthUnits.auto);
    }
  }
  for (let i = 0; i < LAYOUT_SIZED.length; i++) {
    const sized = LAYOUT_SIZED[i];
    recordCalcPending(index, sized[1], values[sized[0]], fontSize, sized[2], sized[3]);
  }
  writeLength(view, at + LAYOUT_SLOT.width, values.width, fontSize, true, null, viewportWidth, 'width');
  const replaced = replacedLayoutSize(entry);
  const control = layoutControlKind(entry);
  // An atomic inline (a button, an inline-block) in a block container shrinks to fit its content
  // instead of stretching across the line; so does a button of any display.
  const parentDisplay = entry.parentValues === null || entry.parentValues === undefined ? 'block' : entry.parentValues.display;
  if (replaced === null && !isOutOfFlow(values) && (values.width === 'auto' || values.width === undefined) &&
      (stringStartsWith('' + values.display, 'inline-') || control === 'button') && layoutTableRoles[values.display] === undefined &&
      innerDisplay(parentDisplay) === 'block' &&
      (layoutTableRoles[parentDisplay] === undefined || layoutTableRoles[parentDisplay] === 7 || layoutTableRoles[parentDisplay] === 8)) {
    view[at + LAYOUT_SLOT.width] = 0;
    view[at + LAYOUT_SLOT.width + 1] = layoutLengthUnits.fitContent;
  }
  writeLength(view, at + LAYOUT_SLOT.height, values.height, fontSize, true, null, viewportHeight, 'height');
  // A replaced box keeps its natural size on a content-sized axis, or its ratio when only one
  // axis is content-sized.
  let replacedRatio = 0;
  if (replaced !== null) {
    const widthAuto = contentSizedLength(values.width);
    const heightAuto = contentSizedLength(values.height);
    if (replaced.fixed !== true && replaced.height > 0 && (widthAuto !== heightAuto || replaced.fills === true)) {
      replacedRatio = replaced.width / replaced.height;
    }
    if (widthAuto && replaced.fills === true) {
      view[at + LAYOUT_SLOT.width] = 0;
      view[at + LAYOUT_SLOT.width + 1] = layoutLengthUnits.stretch;
    } else if (widthAuto) {
      view[at + LAYOUT_SLOT.width] = replacedRatio > 0 ? 0 : replaced.width;
      view[at + LAYOUT_SLOT.width + 1] = replacedRatio > 0 ? layoutLengthUnits.auto : layoutLengthUnits.px;
    }
    if (heightAuto) {
      view[at + LAYOUT_SLOT.height] = replacedRatio > 0 ? 0 : replaced.height;
      view[at + LAYOUT_SLOT.height + 1] = replacedRatio > 0 ? layoutLengthUnits.auto : layoutLengthUnits.px;
    }
  }
  // Text fields and textareas take their intrinsic sizes on a content-sized axis (in px, their
  // paddings and borders added for border-box sizing); a select is measured.
  const sizes = control === 'text' || control === 'textarea' || control === 'select' || control === 'color' ||
    control === 'file' || control === 'datetime' ? formControlSizes(entry, control, values, fontSize) : null;
  entry.controlBaseline = sizes === null ? undefined : sizes.baseline;
  if (sizes !== null && control !== 'select') {
    const borderBox = values['box-sizing'] === 'border-box' && sizes.specified !== true;
    const edges = (a, b) => MathMax(0, finiteLength(values['padding-' + a], 0, 0, fontSize)) +
      MathMax(0, finiteLength(values['padding-' + b], 0, 0, fontSize)) +
      borderWidthPx(values['border-' + a + '-width']) + borderWidthPx(values['border-' + b + '-width']);
    if (contentSizedLength(values.width)) {
      view[at + LAYOUT_SLOT.width] = sizes.width + (borderBox ? edges('left', 'right') : 0);
      view[at + LAYOUT_SLOT.width + 1] = layoutLengthUnits.px;
    }
    if (contentSizedLength(values.height)) {
      view[at + LAYOUT_SLOT.height] = sizes.height + (borderBox ? edges('top', 'bottom') : 0);
      view[at + LAYOUT_SLOT.height + 1] = layoutLengthUnits.px;
    }
  } else if (sizes !== null) {
    view[at + LAYOUT_SLOT.flags] += 1;
    layoutState.layoutTextLeaves[index] = { controlWidth: sizes.width, controlHeight: sizes.height, optionLabels: sizes.labels,
                                fontStyle: sizes.style };
  }
  writeLength(view, at + LAYOUT_SLOT.minWidth, values['min-width'], fontSize, true, null, viewportWidth, 'min-width');
  writeLength(view, at + LAYOUT_SLOT.minHeight, values['min-height'], fontSize, true, null, viewportHeight, 'min-height');
  writeLength(view, at + LAYOUT_SLOT.maxWidth, values['max-width'], fontSize, false, layoutLengthUnits.none, viewportWidth, 'max-width');
  writeLength(view, at + LAYOUT_SLOT.maxHeight, values['max-height'], fontSize, false, layoutLengthUnits.none, viewportHeight, 'max-height');
  for (let i = 0; i < 4; i++) {
    const margin = LAYOUT_MARGIN_NAMES[i];
    const padding = LAYOUT_PADDING_NAMES[i];
    writeLength(view, at + LAYOUT_SLOT.marginTop + 2 * i, values[margin], fontSize, true, null, 0, margin);
    writeLength(view, at + LAYOUT_SLOT.paddingTop + 2 * i, values[padding], fontSize, false, null, 0, padding);
    view[at + LAYOUT_SLOT.borderTop + i] = borderWidthPx(values[LAYOUT_BORDER_WIDTH_NAMES[i]]);
  }
  writeLength(view, at + LAYOUT_SLOT.rowGap, values['row-gap'], fontSize, false, null, 0, 'row-gap');
  writeLength(view, at + LAYOUT_SLOT.columnGap, values['column-gap'], fontSize, false, null, 0, 'column-gap');
  view[at + LAYOUT_SLOT.boxSizing] = values['box-sizing'] === 'border-box' ? 1 : 0;
  const ownsOverflow = entry.documentElement || entry.viewportOwnsOverflow;
  view[at + LAYOUT_SLOT.overflowX] = ownsOverflow ? 0 : layoutOverflowMode(values['overflow-x']);
  view[at + LAYOUT_SLOT.overflowY] = ownsOverflow ? 0 : layoutOverflowMode(values['overflow-y']);
  // The engine knows no direction: an rtl row runs from the right, which is a reversed row, and
  // its start and end alignments trade sides with it.
  const rtlRow = values.direction === 'rtl' &&
    (values['flex-direction'] === undefined || values['flex-direction'] === 'row' || values['flex-direction'] === 'row-reverse');
  const flexDirection = flexDirectionCode(values['flex-direction']);
  view[at + LAYOUT_SLOT.flexDirection] = rtlRow ? (flexDirection === 2 ? 0 : 2) : flexDirection;
  view[at + LAYOUT_SLOT.flexWrap] = flexWrapCode(values['flex-wrap']);
  view[at + LAYOUT_SLOT.flexGrow] = MathMax(0, cssNumber(values['flex-grow'], 0));
  view[at + LAYOUT_SLOT.flexShrink] = MathMax(0, cssNumber(values['flex-shrink'], 1));
  writeLength(view, at + LAYOUT_SLOT.flexBasis, values['flex-basis'], fontSize, true, null, 0, 'flex-basis');
  view[at + LAYOUT_SLOT.alignItems] = layoutItemAlignmentCode(values['align-items']);
  view[at + LAYOUT_SLOT.alignSelf] = layoutItemAlignmentCode(rtlColumnItemAlignment(entry.parentValues, values));
  view[at + LAYOUT_SLOT.alignContent] = layoutContentAlignmentCode(values['align-content']);
  const justify = values['justify-content'];
  view[at + LAYOUT_SLOT.justifyContent] = layoutContentAlignmentCode(
    !rtlRow || inner !== 'flex' ? justify : justify === 'start' ? 'end' : justify === 'end' ? 'start' : justify);
  view[at + LAYOUT_SLOT.justifyItems] = layoutItemAlignmentCode(values['justify-items']);
  view[at + LAYOUT_SLOT.justifySelf] = layoutItemAlignmentCode(values['justify-self']);
  // A button's label is centred: the button lays its content out as a centred column.
  if (control === 'button' && inner === 'block') {
    view[at + LAYOUT_SLOT.display] = 1;
    view[at + LAYOUT_SLOT.flexDirection] = 1;
    view[at + LAYOUT_SLOT.flexWrap] = 0;
    view[at + LAYOUT_SLOT.alignItems] = layoutItemAlignmentCode('stretch');
    view[at + LAYOUT_SLOT.alignContent] = 0;
    view[at + LAYOUT_SLOT.justifyContent] = layoutContentAlignmentCode('center');
    view[at + LAYOUT_SLOT.rowGap] = 0;
    view[at + LAYOUT_SLOT.rowGap + 1] = layoutLengthUnits.px;
    view[at + LAYOUT_SLOT.columnGap] = 0;
    view[at + LAYOUT_SLOT.columnGap + 1] = layoutLengthUnits.px;
    entry.centersLabel = true;
  }
  if (entry.parentCentersLabel === true) {
    view[at + LAYOUT_SLOT.flexGrow] = 0;
    view[at + LAYOUT_SLOT.flexShrink] = 0;
  }
  view[at + LAYOUT_SLOT.reserved67] = -1;
  view[at + LAYOUT_SLOT.reserved68] = -1;

  let count = trackCount;
  if (inner === 'grid') {
    count = writeTemplate(view, tracks, index, LAYOUT_SLOT.gridColumnsStart, values['grid-template-columns'], count, fontSize);
    count = writeTemplate(view, tracks, index, LAYOUT_SLOT.gridRowsStart, values['grid-template-rows'], count, fontSize);
    view[at + LAYOUT_SLOT.gridAutoFlow] = gridAutoFlowCode(values['grid-auto-flow']);
    count = writeAutoTracks(view, tracks, index, LAYOUT_SLOT.gridAutoColumnsStart, values['grid-auto-columns'], count, fontSize);
    count = writeAutoTracks(view, tracks, index, LAYOUT_SLOT.gridAutoRowsStart, values['grid-auto-rows'], count, fontSize);
  }
  const parentValues = entry.parentValues;
  if (parentValues !== null && parentValues !== undefined && innerDisplay(parentValues.display) === 'grid') {
    const area = namedGridArea(parentValues['grid-template-areas'], values['grid-area']);
    if (area !== null) {
      view[at + LAYOUT_SLOT.gridColumnStartKind] = 1;
      view[at + LAYOUT_SLOT.gridColumnStartKind + 1] = area.columnStart;
      view[at + LAYOUT_SLOT.gridColumnEndKind] = 1;
      view[at + LAYOUT_SLOT.gridColumnEndKind + 1] = area.columnEnd;
      view[at + LAYOUT_SLOT.gridRowStartKind] = 1;
      view[at + LAYOUT_SLOT.gridRowStartKind + 1] = area.rowStart;
      view[at + LAYOUT_SLOT.gridRowEndKind] = 1;
      view[at + LAYOUT_SLOT.gridRowEndKind + 1] = area.rowEnd;
    } else {
      writeGridAxisPlacement(view, at + LAYOUT_SLOT.gridColumnStartKind, at + LAYOUT_SLOT.gridColumnEndKind,
                             values['grid-column-start'], values['grid-column-end'], parentValues, 'columns');
      writeGridAxisPlacement(view, at + LAYOUT_SLOT.gridRowStartKind, at + LAYOUT_SLOT.gridRowEndKind,
                             values['grid-row-start'], values['grid-row-end'], parentValues, 'rows');
    }
  }
  // AD-HOC: the aspect-ratio property of a box that is not replaced travels in the same slot as
  // a replaced box's natural ratio.
  const ratio = values['aspect-ratio'];
  if (replacedRatio > 0) {
    view[at + LAYOUT_SLOT.aspectRatio] = replacedRatio;
  } else if (ratio !== undefined && ratio !== 'auto') {
    let text = StringTrim(ratio);
    if (stringStartsWith(text, 'auto ')) text = StringSlice(text, 5);
    const slash = StringIndexOf(text, '/');
    const value = slash < 0 ? cssNumber(text, 0) : cssNumber(StringSlice(text, 0, slash), 0) / cssNumber(StringSlice(text, slash + 1), 0);
    view[at + LAYOUT_SLOT.aspectRatio] = NumberIsFinite(value) && value > 0 ? value : 0;
  }
  encodeTableStyle(view, at, entry);
  return count;
}

export { writeGridLine, replacedLayoutSize, layoutControlKind, establishesOwnFormattingContext, physicalFloatSide,
  encodeLayoutNode };
