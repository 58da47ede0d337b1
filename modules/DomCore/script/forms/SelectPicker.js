// The select picker: the drop-down list the runtime draws itself for a focused single-choice
// select, with keyboard navigation, type-ahead, scrolling and pointer handling. The painter asks
// for its geometry and rows; the input dispatch offers keys, pointers and wheels to it first.
import './FormSubmission.js'; // evaluated before this module
import { inputState } from '../input/InputState.js';
import { HTML_NAMESPACE, MapCtor, MapDelete, MapGet, MapSet, MathMax, MathMin, MathObject, NumberCtor,
  NumberIsFinite, ObjectHasOwn, RegExpExec, SetHas, StringCharCodeAt, StringCtor, StringSlice, mutationArrayIndexOf,
  mutationArrayPush, newList, uncurry } from '../frame/intrinsics.js';
import { ELEMENT_NODE, stateOf } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { performanceNowInternal, styleLayoutSeam } from '../style/StyleClient.js';
import { measureTextWidth, textStyleFor } from '../text/TextMeasuring.js';
import { viewportState } from '../window/globals.js';
import { isOptionDisabled, optionText, selectDisplaysSingle, selectOptionList, selectState, selectedIndexOf,
  selectedOptionStates, setSelectedIndex } from './controls.js';
import { scrolledRect } from '../paint/PaintGeometry.js';
import { markPaintDirty, nodeIsConnected, paintBoxOf, paintValuesOf } from '../paint/PaintState.js';
import { ensurePaintLists } from '../paint/PaintWalk.js';
import { EventBase, dispatchTrustedEvent } from '../input/EventPath.js';
import { documentRendersState, elementVisibleInStyleTree, focusIsDisabledControl, focusState, hasAttribute, htmlName } from '../input/Focus.js';
import { activePointers, inputMapClear } from '../input/Pointer.js';
import { geometryScrollOffsetOf } from '../input/Scrolling.js';
const pickerStringNormalize = uncurry(StringCtor.prototype.normalize);
const pickerToLocaleLowerCase = uncurry(StringCtor.prototype.toLocaleLowerCase);
const pickerStringStartsWith = uncurry(StringCtor.prototype.startsWith);
const pickerCodePointAt = uncurry(StringCtor.prototype.codePointAt);
const pickerFromCodePoint = StringCtor.fromCodePoint;
const pickerMathFloor = MathObject.floor;
const pickerMathCeil = MathObject.ceil;
const pickerMathSqrt = MathObject.sqrt;
const pickerCombiningMark = /^\p{M}$/u;
const SELECT_PICKER_DRAG_SLOP = 8;
const SELECT_TYPE_AHEAD_MILLISECONDS = 1000;

// null, or { select, active, scroll, reveal, geometry }.
let selectPicker = null;
// Per pointer stream ("mouse:1", "touch:3"): the press the picker took.
const selectPickerPresses = new MapCtor();
// The mouse record that accompanies the last pointer record the picker consumed: swallowed too.
let selectPickerMouseCompanion = null;
// Whether the last mouse press was canceled by the page: its click then opens no picker.

function selectPickerNow(timestamp) {
  return typeof timestamp === 'number' && NumberIsFinite(timestamp) ? timestamp : performanceNowInternal();
}

function selectIsPickable(select) {
  if (select === null || select === undefined || htmlName(select) !== 'select') return false;
  if (!selectDisplaysSingle(select) || !nodeIsConnected(select) || !documentRendersState(select)) return false;
  return !focusIsDisabledControl(select) && elementVisibleInStyleTree(select);
}

function resetSelectTypeAhead(select) {
  if (select === null || select === undefined || htmlName(select) !== 'select') return;
  const record = selectState(select);
  record.typeAhead = '';
  record.typeAheadTime = -Infinity;
}

function openSelectPicker(select) {
  if (focusState.activeElement !== select || !selectIsPickable(select)) return;
  if (selectPicker !== null && selectPicker.select === select) {
    closeSelectPicker();
    return;
  }
  resetSelectTypeAhead(select);
  const selected = selectedOptionStates(select);
  selectPicker = {
    __proto__: null, select, active: selected.length > 0 ? selected[0] : null, scroll: 0, reveal: true, geometry: null,
  };
  markPaintDirty();
}

function closeSelectPicker() {
  if (selectPicker === null) return;
  selectPicker = null;
  markPaintDirty();
}

// Everything the picker holds on input, for the host taking input away.
function releaseSelectPickerInput() {
  closeSelectPicker();
  inputMapClear(selectPickerPresses);
  selectPickerMouseCompanion = null;
}

// The non-empty label attribute, else the option's text (white space collapsed and trimmed).
function optionDisplayLabel(option) {
  const label = getAttributeValue(option, 'label');
  return label !== null && label !== '' ? label : optionText(option);
}

// The option-list walk without hidden elements and those style does not render; a first-level
// optgroup gives a disabled header row before its options.
function selectPickerRows(select) {
  styleLayoutSeam.flush('select-picker');
  const rows = newList();
  const visit = (parent, inGroup) => {
    const children = parent.children;
    for (let i = 0; i < children.length; i++) {
      const child = stateOf(children[i]);
      if (child === undefined || child.type !== ELEMENT_NODE || child.namespace !== HTML_NAMESPACE) continue;
      if (hasAttribute(child, 'hidden') || !elementVisibleInStyleTree(child)) continue;
      if (child.localName === 'option') {
        mutationArrayPush(rows, {
          __proto__: null, option: child, label: optionDisplayLabel(child), disabled: isOptionDisabled(child), grouped: inGroup,
        });
      } else if (child.localName === 'optgroup') {
        if (inGroup) continue;
        mutationArrayPush(rows, {
          __proto__: null, option: null, label: getAttributeValue(child, 'label') ?? '', disabled: true, grouped: false,
        });
        visit(child, true);
      } else if (child.localName !== 'select' && child.localName !== 'hr') {
        visit(child, inGroup);
      }
    }
  };
  visit(select, false);
  return rows;
}

function selectPickerRowIndex(rows, option) {
  if (option === null || option === undefined) return -1;
  for (let i = 0; i < rows.length; i++) if (rows[i].option === option) return i;
  return -1;
}

function selectPickerRowChoosable(row) {
  return row !== undefined && row.option !== null && !row.disabled;
}

function selectPickerTextStyle(select) {
  return textStyleFor(paintValuesOf(select));
}

function selectPickerContains(geometry, x, y) {
  return geometry !== null && geometry !== undefined && x >= geometry.x && y >= geometry.y &&
    x < geometry.x + geometry.width && y < geometry.y + geometry.height;
}

// The last computed layout of the open picker, for the painter; closes the picker (and answers
// null) when it can no longer be shown.
function selectPickerGeometry() {
  const picker = selectPicker;
  if (picker === null) return null;
  const select = picker.select;
  const fail = () => {
    if (selectPicker === picker) closeSelectPicker();
    return null;
  };
  if (!selectIsPickable(select) || focusState.activeElement !== select) return fail();
  const box = paintBoxOf(select);
  if (box === undefined || box.hidden === true) return fail();
  const offset = geometryScrollOffsetOf(select);
  const rect = scrolledRect(box, offset.x, offset.y);
  const viewportWidth = viewportState.width;
  const viewportHeight = viewportState.height;
  if (!(rect.width > 0 && rect.height > 0) || rect.x >= viewportWidth || rect.y >= viewportHeight ||
      rect.x + rect.width <= 0 || rect.y + rect.height <= 0) {
    return fail();
  }
  const rows = selectPickerRows(select);
  const style = selectPickerTextStyle(select);
  const rowHeight = MathMax(24, style.lineHeight + 6);
  const naturalHeight = rows.length * rowHeight + 2;
  const top = rect.y;
  const bottom = rect.y + rect.height;
  const roomBelow = viewportHeight - MathMax(0, bottom);
  const roomAbove = MathMin(viewportHeight, top);
  const downwards = naturalHeight <= roomBelow || roomBelow >= roomAbove;
  const height = MathMax(0, MathMin(naturalHeight, downwards ? roomBelow : roomAbove, viewportHeight));
  let width = rect.width;
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    const labelWidth = measureTextWidth(row.label, row.option === null ? selectPickerHeaderStyle(style) : style);
    width = MathMax(width, labelWidth + (row.grouped ? 32 : 20));
  }
  width = MathMin(viewportWidth, width);
  const x = MathMin(MathMax(rect.x, 0), MathMax(0, viewportWidth - width));
  const y = downwards ? MathMax(0, bottom) : MathMax(0, top - height);
  const maximumScroll = MathMax(0, naturalHeight - height);
  if (picker.active !== null && selectPickerRowIndex(rows, picker.active) < 0) picker.active = null;
  if (picker.reveal) {
    const index = selectPickerRowIndex(rows, picker.active);
    if (index >= 0) {
      const rowTop = index * rowHeight;
      if (rowTop < picker.scroll) picker.scroll = rowTop;
      else if (rowTop + rowHeight > picker.scroll + height - 2) picker.scroll = rowTop + rowHeight - (height - 2);
    }
    picker.reveal = false;
  }
  picker.scroll = MathMin(MathMax(picker.scroll, 0), maximumScroll);
  let scrollbar = null;
  if (maximumScroll > 0) {
    const track = MathMax(0, height - 2);
    const thumbHeight = MathMin(track, MathMax(12, track * track / (rows.length * rowHeight)));
    const travel = track - thumbHeight;
    scrollbar = {
      __proto__: null, x: x + width - 5, y: y + 1, width: 4, height: track, thumbHeight, travel,
      thumbY: y + 1 + travel * picker.scroll / maximumScroll,
    };
  }
  const geometry = {
    __proto__: null, x, y, width, height, rows, style, font: style, rowHeight, maximumScroll, scrollbar,
  };
  picker.geometry = geometry;
  return geometry;
}

function selectPickerHeaderStyle(style) {
  const header = { __proto__: null };
  for (const key in style) if (ObjectHasOwn(style, key)) header[key] = style[key];
  header.fontWeight = 700;
  return header;
}

function selectPickerOnScrollbar(geometry, x) {
  return geometry.scrollbar !== null && x >= geometry.scrollbar.x;
}

// The option at a point inside the picker and off its scrollbar, or null.
function selectPickerOptionAt(geometry, picker, x, y) {
  if (!selectPickerContains(geometry, x, y) || selectPickerOnScrollbar(geometry, x)) return null;
  const row = geometry.rows[pickerMathFloor((y - geometry.y - 1 + picker.scroll) / geometry.rowHeight)];
  return selectPickerRowChoosable(row) ? row.option : null;
}

function selectPickerScrollTo(picker, geometry, scroll) {
  const next = MathMin(MathMax(scroll, 0), geometry.maximumScroll);
  picker.reveal = false;
  if (next === picker.scroll) return;
  picker.scroll = next;
  markPaintDirty();
}

// Choosing an option goes through the selection rules and fires input then change when the
// selection moved.
function commitSelectOption(select, option) {
  if (option === null || option === undefined || !selectIsPickable(select)) return;
  const rows = selectPickerRows(select);
  const rowIndex = selectPickerRowIndex(rows, option);
  if (rowIndex < 0 || !selectPickerRowChoosable(rows[rowIndex])) return;
  const list = selectOptionList(select);
  const index = mutationArrayIndexOf(list, option);
  if (index < 0 || index === selectedIndexOf(select)) return;
  setSelectedIndex(select, index);
  markPaintDirty();
  dispatchTrustedEvent(select.node, new EventBase('input', { bubbles: true, composed: true }));
  dispatchTrustedEvent(select.node, new EventBase('change', { bubbles: true }));
}

// Lower-cased, decomposed and without combining marks, so accented labels match plain typing.
function selectSearchText(text) {
  const decomposed = pickerStringNormalize(pickerToLocaleLowerCase(text), 'NFD');
  let out = '';
  for (let i = 0; i < decomposed.length;) {
    const code = pickerCodePointAt(decomposed, i);
    const character = pickerFromCodePoint(code);
    if (RegExpExec(pickerCombiningMark, character) === null) out += character;
    i += character.length;
  }
  return out;
}

function selectTypeAhead(select, rows, active, key, timestamp) {
  const now = selectPickerNow(timestamp);
  const record = selectState(select);
  const fresh = record.typeAhead === undefined || record.typeAhead === '' ||
    !(now - record.typeAheadTime <= SELECT_TYPE_AHEAD_MILLISECONDS);
  const buffer = (fresh ? '' : record.typeAhead) + selectSearchText(key);
  record.typeAhead = buffer;
  record.typeAheadTime = now;
  const first = buffer === '' ? '' : pickerFromCodePoint(pickerCodePointAt(buffer, 0));
  let repeated = buffer !== '';
  for (let i = 0; repeated && i < buffer.length; i += first.length) {
    if (StringSlice(buffer, i, i + first.length) !== first) repeated = false;
  }
  const prefix = repeated ? first : buffer;
  if (rows.length === 0) return null;
  const activeIndex = selectPickerRowIndex(rows, active);
  const begin = repeated || fresh ? activeIndex + 1 : MathMax(0, activeIndex);
  for (let n = 0; n < rows.length; n++) {
    const row = rows[(begin + n) % rows.length];
    if (selectPickerRowChoosable(row) && pickerStringStartsWith(selectSearchText(row.label), prefix)) return row.option;
  }
  return null;
}

function selectPickerPageSize(open) {
  if (!open) return 3;
  const geometry = selectPicker === null ? null : selectPicker.geometry;
  const height = geometry === null ? 120 : geometry.height;
  const rowHeight = geometry === null ? 24 : geometry.rowHeight;
  return MathMax(1, pickerMathFloor(height / rowHeight) - 1);
}

// The row a navigation key lands on from `active`, over enabled rows only; undefined for a key
// that does not navigate.
function selectPickerNavigate(rows, active, key, open) {
  const current = selectPickerRowIndex(rows, active);
  const last = rows.length - 1;
  let target;
  let backwards = false;
  let paging = false;
  if (key === 'Home') target = 0;
  else if (key === 'End') { target = last; backwards = true; }
  else if (key === 'ArrowDown' || key === 'ArrowRight') target = current + 1;
  else if (key === 'ArrowUp' || key === 'ArrowLeft') { target = current < 0 ? last : current - 1; backwards = true; }
  else if (key === 'PageDown') { target = current + selectPickerPageSize(open); paging = true; }
  else if (key === 'PageUp') { target = current - selectPickerPageSize(open); backwards = true; paging = true; }
  else return undefined;
  if (rows.length === 0) return null;
  target = MathMin(MathMax(target, 0), last);
  for (let i = target; i >= 0 && i <= last; i += backwards ? -1 : 1) {
    if (selectPickerRowChoosable(rows[i])) return rows[i].option;
  }
  if (paging) {
    const step = backwards ? 1 : -1;
    for (let i = target; i >= 0 && i <= last && i !== current; i += step) {
      if (selectPickerRowChoosable(rows[i])) return rows[i].option;
    }
  }
  return null;
}

function selectKeyIsOneCharacter(key) {
  if (key.length === 1) return true;
  return key.length === 2 && (StringCharCodeAt(key, 0) & 0xfc00) === 0xd800 && (StringCharCodeAt(key, 1) & 0xfc00) === 0xdc00;
}

function applySelectKeyboardDefault(select, key, ctrlKey, altKey, metaKey, repeat, timestamp) {
  if (!selectIsPickable(select) || focusState.activeElement !== select || ctrlKey || metaKey) return false;
  const keyText = StringCtor(key);
  if (selectPicker !== null && selectPicker.select === select) {
    ensurePaintLists('select-picker-keyboard');
    if (selectPicker === null || selectPicker.select !== select) return keyText !== 'Tab';
  }
  const open = selectPicker !== null && selectPicker.select === select;
  const record = selectState(select);
  const spaceTypesAhead = keyText === ' ' && record.typeAhead !== undefined && record.typeAhead !== '';
  if (open && (keyText === 'Escape' || keyText === 'Tab')) {
    closeSelectPicker();
    return keyText !== 'Tab';
  }
  if ((keyText === 'F4' && !altKey) || (altKey && (keyText === 'ArrowDown' || keyText === 'ArrowUp')) ||
      (keyText === 'Enter' && !altKey) || (keyText === ' ' && !spaceTypesAhead && !altKey)) {
    if (!repeat) {
      if (!open) {
        openSelectPicker(select);
      } else {
        const active = selectPicker.active;
        closeSelectPicker();
        commitSelectOption(select, active);
      }
    }
    return true;
  }
  if (altKey) return false;
  const rows = selectPickerRows(select);
  let active;
  if (open) {
    active = selectPicker.active;
  } else {
    const selected = selectedOptionStates(select);
    active = selected.length > 0 ? selected[0] : null;
  }
  let result;
  if (selectKeyIsOneCharacter(keyText)) {
    result = selectTypeAhead(select, rows, active, keyText, timestamp);
  } else {
    result = selectPickerNavigate(rows, active, keyText, open);
    if (result === undefined) return false;
  }
  if (result === null) return true;
  if (open) {
    if (selectPicker.active !== result) {
      selectPicker.active = result;
      selectPicker.reveal = true;
      markPaintDirty();
    }
  } else {
    commitSelectOption(select, result);
  }
  return true;
}

function selectPickerPointerKind(type) {
  if (type === 'pointerdown' || type === 'mousedown') return 'down';
  if (type === 'pointerup' || type === 'mouseup') return 'up';
  if (type === 'pointermove' || type === 'mousemove') return 'move';
  if (type === 'pointercancel') return 'cancel';
  return '';
}

function selectPickerTravel(press, x, y) {
  const dx = x - press.startX;
  const dy = y - press.startY;
  return pickerMathSqrt(dx * dx + dy * dy);
}

function selectPickerPointer(type, x, y, button, pointerId, pointerType) {
  const kind = selectPickerPointerKind(StringCtor(type));
  const clientX = NumberCtor(x);
  const clientY = NumberCtor(y);
  const stream = StringCtor(pointerType) + ':' + NumberCtor(pointerId);
  const mouseLike = pointerType === 'mouse' || pointerType === 'pen';
  let press = MapGet(selectPickerPresses, stream);
  if (selectPicker === null && press === undefined) return false;
  ensurePaintLists('select-picker-input');
  const picker = selectPicker;
  const geometry = picker === null ? null : picker.geometry;
  if (press === undefined && SetHas(activePointers, NumberCtor(pointerId)) && kind !== 'down') {
    // Pressed outside the picker: the page owns this stream.
    if (kind === 'cancel') closeSelectPicker();
    return false;
  }
  if (kind === 'down') {
    if (picker === null) return true;
    if (NumberCtor(button) !== 0) {
      closeSelectPicker();
      return false;
    }
    if (pointerType === 'mouse') inputState.lastUserActivation = performanceNowInternal();
    const inside = selectPickerContains(geometry, clientX, clientY);
    const onScrollbar = inside && selectPickerOnScrollbar(geometry, clientX);
    const bar = geometry === null ? null : geometry.scrollbar;
    const onThumb = onScrollbar && clientY >= bar.thumbY && clientY < bar.thumbY + bar.thumbHeight;
    press = {
      __proto__: null, picker, startX: clientX, startY: clientY, startScroll: picker.scroll,
      option: inside ? selectPickerOptionAt(geometry, picker, clientX, clientY) : null, dragged: false,
      scrollbar: onScrollbar, thumb: onThumb,
    };
    MapSet(selectPickerPresses, stream, press);
    if (onScrollbar && !onThumb) {
      selectPickerScrollTo(picker, geometry, picker.scroll + (clientY < bar.thumbY ? -geometry.height : geometry.height));
    }
    if (!inside) closeSelectPicker();
    return true;
  }
  if (kind === 'cancel') {
    if (press === undefined) return false;
    MapDelete(selectPickerPresses, stream);
    closeSelectPicker();
    return true;
  }
  if (kind === 'move') {
    if (press !== undefined) {
      if (selectPickerTravel(press, clientX, clientY) > SELECT_PICKER_DRAG_SLOP) press.dragged = true;
      if (picker !== null && press.picker === picker && geometry !== null) {
        const bar = geometry.scrollbar;
        if (press.thumb && bar !== null) {
          if (bar.travel > 0) {
            selectPickerScrollTo(picker, geometry,
              press.startScroll + (clientY - press.startY) * geometry.maximumScroll / bar.travel);
          }
        } else if (pointerType === 'touch' && press.dragged && !press.scrollbar) {
          selectPickerScrollTo(picker, geometry, press.startScroll - (clientY - press.startY));
        } else if (mouseLike) {
          selectPickerHighlight(picker, geometry, clientX, clientY);
        }
      }
      return true;
    }
    if (picker === null || !selectPickerContains(geometry, clientX, clientY)) return false;
    if (mouseLike) selectPickerHighlight(picker, geometry, clientX, clientY);
    return true;
  }
  if (kind === 'up') {
    if (press === undefined) return false;
    MapDelete(selectPickerPresses, stream);
    if (pointerType !== 'mouse') inputState.lastUserActivation = performanceNowInternal();
    if (selectPickerTravel(press, clientX, clientY) > SELECT_PICKER_DRAG_SLOP) press.dragged = true;
    if (picker !== null && press.picker === picker && !press.scrollbar && selectPickerContains(geometry, clientX, clientY)) {
      const option = selectPickerOptionAt(geometry, picker, clientX, clientY);
      if (option !== null && !(pointerType === 'touch' && (press.dragged || option !== press.option))) {
        const select = picker.select;
        closeSelectPicker();
        commitSelectOption(select, option);
      }
    }
    return true;
  }
  return false;
}

function selectPickerHighlight(picker, geometry, x, y) {
  const option = selectPickerOptionAt(geometry, picker, x, y);
  if (option === null || option === picker.active) return;
  picker.active = option;
  markPaintDirty();
}

// The pointer side's entry: a consumed mouse-kind pointer record also swallows its mouse
// companion of the same kind and timestamp.
function selectPickerConsumesPointer(type, x, y, button, pointerId, pointerType, timestamp) {
  if (!selectPickerPointer(type, x, y, button, pointerId, pointerType)) return false;
  if (pointerType === 'mouse') {
    const mouseType = type === 'pointerdown' ? 'mousedown' : type === 'pointerup' ? 'mouseup' : 'mousemove';
    selectPickerMouseCompanion = { __proto__: null, type: mouseType, timestamp };
  }
  return true;
}
function selectPickerConsumesMouse(type, x, y, button, timestamp) {
  const companion = selectPickerMouseCompanion;
  if (companion !== null && companion.type === type && companion.timestamp === timestamp) {
    selectPickerMouseCompanion = null;
    return true;
  }
  if (type !== 'mousedown' && type !== 'mouseup' && type !== 'mousemove') return false;
  return selectPickerPointer(type, x, y, button, 1, 'mouse');
}

// A wheel over the open picker scrolls it and reaches no page listener.
function selectPickerWheel(x, y, deltaY, deltaMode) {
  if (selectPicker === null) return false;
  ensurePaintLists('select-picker-wheel');
  const picker = selectPicker;
  if (picker === null) return false;
  const geometry = picker.geometry;
  if (!selectPickerContains(geometry, NumberCtor(x), NumberCtor(y))) return false;
  const mode = NumberCtor(deltaMode);
  const unit = mode === 1 ? geometry.rowHeight : mode === 2 ? geometry.height : 1;
  const delta = NumberCtor(deltaY) * unit;
  if (NumberIsFinite(delta)) selectPickerScrollTo(picker, geometry, picker.scroll + delta);
  return true;
}

// The hit test's answer over the open picker: its select.
function selectPickerHit(x, y) {
  const picker = selectPicker;
  if (picker === null || !selectPickerContains(picker.geometry, x, y)) return null;
  return picker.select;
}

export { pickerMathFloor, pickerMathCeil, selectPicker, resetSelectTypeAhead, openSelectPicker, closeSelectPicker,
  releaseSelectPickerInput, selectPickerGeometry, selectPickerHeaderStyle, applySelectKeyboardDefault,
  selectPickerConsumesPointer, selectPickerConsumesMouse, selectPickerWheel, selectPickerHit };
