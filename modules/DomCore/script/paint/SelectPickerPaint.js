// The open select picker's items, appended over everything the page painted: the frame, the
// white list, the active row, the row labels and the scroll thumb.
import './ControlChrome.js'; // evaluated before this module
import { paintState } from './PaintShared.js';
import { MathMax, MathMin, ObjectFreeze } from '../frame/intrinsics.js';
import { measureTextWidth } from '../text/TextMeasuring.js';
import { viewportState } from '../window/globals.js';
import { pickerMathCeil, pickerMathFloor, selectPicker, selectPickerGeometry, selectPickerHeaderStyle } from '../forms/SelectPicker.js';
import { intersectRect, listAppend, paintRect, zeroRadii } from './PaintGeometry.js';
import { paintValuesOf } from './PaintState.js';
import { mergeExtra } from './Backgrounds.js';
import { displayItem, paintTextStyle } from './PaintWalk.js';
const selectPickerFrameColor = ObjectFreeze([0.45, 0.45, 0.45, 1]);
const selectPickerListColor = ObjectFreeze([1, 1, 1, 1]);
const selectPickerActiveColor = ObjectFreeze([0.1, 0.35, 0.75, 1]);
const selectPickerTextColor = ObjectFreeze([0, 0, 0, 1]);
const selectPickerActiveTextColor = ObjectFreeze([1, 1, 1, 1]);
const selectPickerDisabledTextColor = ObjectFreeze([0.45, 0.45, 0.45, 1]);
const selectPickerThumbColor = ObjectFreeze([0.45, 0.45, 0.45, 1]);
// Whether the last paint list carried picker items (closing it must repaint in full).
let selectPickerPainted = false;

function appendSelectPickerPaint() {
  selectPickerPainted = false;
  if (selectPicker === null) return;
  const geometry = selectPickerGeometry();
  if (geometry === null || !(geometry.width > 0 && geometry.height > 0)) return;
  const picker = selectPicker;
  const select = picker.select;
  const viewport = paintRect(0, 0, viewportState.width, viewportState.height);
  // Level 0, no transform, clip node or effect: the picker sits in viewport space.
  const box = {
    x: 0, y: 0, width: 0, height: 0, paintScrollX: 0, paintScrollY: 0, paintClip: viewport, paintRadii: zeroRadii,
    paintClipNode: 0, paintTransform: 0, paintEffect: 0, paintOpacity: 1, paintLevel: 0,
  };
  const push = (kind, extra) => listAppend(paintState.displayItems, displayItem(kind, select, box, extra));
  const frame = paintRect(geometry.x, geometry.y, geometry.width, geometry.height);
  push('solid', { bounds: frame, clip: viewport, primaryColor: selectPickerFrameColor });
  const list = paintRect(geometry.x + 1, geometry.y + 1, MathMax(0, geometry.width - 2), MathMax(0, geometry.height - 2));
  push('solid', { bounds: list, clip: viewport, primaryColor: selectPickerListColor });
  const listClip = intersectRect(list, viewport);
  const rowHeight = geometry.rowHeight;
  const rows = geometry.rows;
  const text = paintTextStyle(paintValuesOf(select));
  const lineHeight = geometry.style.lineHeight;
  const first = MathMax(0, pickerMathFloor(picker.scroll / rowHeight));
  const last = MathMin(rows.length, pickerMathCeil((picker.scroll + list.height) / rowHeight));
  for (let i = first; i < last; i++) {
    const row = rows[i];
    const top = list.y + i * rowHeight - picker.scroll;
    const active = row.option !== null && row.option === picker.active;
    if (active) {
      push('solid', { bounds: paintRect(list.x, top, list.width, rowHeight), clip: listClip, primaryColor: selectPickerActiveColor });
    }
    if (row.label === '') continue;
    const x = list.x + (row.grouped ? 20 : 6);
    const measured = measureTextWidth(row.label, row.option === null ? selectPickerHeaderStyle(geometry.style) : geometry.style);
    const width = MathMax(0, MathMin(measured, list.x + list.width - 6 - x));
    const color = active ? selectPickerActiveTextColor : row.disabled && row.option !== null ? selectPickerDisabledTextColor
      : selectPickerTextColor;
    push('text', mergeExtra(text, {
      bounds: paintRect(x, top + (rowHeight - lineHeight) / 2, width, lineHeight), clip: listClip, text: row.label,
      primaryColor: color, fontWeight: row.option === null ? 700 : text.fontWeight, lineHeight,
    }));
  }
  const bar = geometry.scrollbar;
  if (bar !== null) {
    push('solid', { bounds: paintRect(bar.x, bar.thumbY, 3, bar.thumbHeight), clip: viewport, primaryColor: selectPickerThumbColor });
  }
  selectPickerPainted = true;
}

export { selectPickerPainted, appendSelectPickerPaint };
