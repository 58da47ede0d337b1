// Form owners, form control lists, radio groups, labels, the forms state of inputs with the range
// control, select and option selectedness, FormData, and form reset. Owners and selectedness are
// computed from the tree when read; only script-made changes (dirty values, checkedness and
// selectedness) are stored.
import './reflection.js'; // evaluated before this module
import { treeState } from '../tree/TreeState.js';
import { BooleanCtor, DOCUMENT_FRAGMENT_NODE, FunctionCall, HTML_NAMESPACE, MapGet, MathMax, MathMin,
  NumberCtor, NumberIsFinite, ReflectGetOwnPropertyDescriptor, RegExpExec, SetAdd, SetCtor, SetDelete,
  SetHas, StringCtor, StringIncludes, StringIndexOf, StringSlice, SymbolIterator, TypeErrorCtor, WeakMapCtor,
  WeakMapGet, WeakMapHas, WeakMapSet, WeakSetCtor, asciiLower, asciiWhitespace, defineProperty, mutationArraySet,
  mutationArraySplice, newList, requireArguments, uncurry, webIdlDomString, webIdlUnsignedLong, webIdlUsvString } from '../frame/intrinsics.js';
import { domException, events, illegalInvocation, textControlsEnabled } from '../frame/bootstrap.js';
import { CDATA_SECTION_NODE, DOCUMENT_NODE, ELEMENT_NODE, TEXT_NODE, createWalker, isInclusiveAncestor, rootState,
  stateOf, walkNext } from '../tree/node-state.js';
import { insertNode, ownerDocumentFor, removeNode, replaceNode } from '../tree/mutation.js';
import { getAttributeValue, setAttributeValue } from '../tree/attributes.js';
import { HTMLCollectionInterface, NodeListInterface, cachedCollection, collectDescendantElements, createLiveList,
  listItems, listState, listStates } from '../tree/collections.js';
import { setTextContent, textContentOf } from '../interfaces/node.js';
import { elementByIdState } from '../interfaces/character-data.js';
import { createElementState } from '../interfaces/element.js';
import { htmlInterfaces } from '../interfaces/html-elements.js';
import { WeakSetAdd, WeakSetHas } from '../interfaces/document-scripts.js';
import { dispatchTrustedAt } from '../components/event-paths.js';
import { noteCheckednessChanged, noteFormStateChanged, notePlaceholderInputsChanged } from '../style/StyleSnapshot.js';
import { MathFloor } from '../core/Intrinsics.js';
import { installInterface } from '../window/globals.js';
import { htmlTagIs, requireHtmlIdentity } from './tables.js';
import { defineReflected, enumeratedValue, parseHtmlInteger, reflectBooleanOn, reflectStringOn, removeAttributeNamed,
  stripAsciiWhitespace, webIdlLongValue } from './reflection.js';
import { resetTextControl, sanitizeInputValue, textControlValue, validFloatingPointNumber } from './TextControls.js';
import { notePaintControlRepaint } from '../paint/PaintState.js';
const listedTags = ['button', 'fieldset', 'input', 'object', 'output', 'select', 'textarea'];
function isListedElement(state) {
  if (state.type !== ELEMENT_NODE || state.namespace !== HTML_NAMESPACE) return false;
  for (let i = 0; i < listedTags.length; i++) if (state.localName === listedTags[i]) return true;
  return false;
}
function firstElementWithId(root, id) {
  return elementByIdState(root, id) ?? null;
}
function nearestFormAncestor(state) {
  for (let node = state; node !== null; node = node.parent) {
    if (htmlTagIs(node, 'form')) return node;
  }
  return null;
}
function formOwner(state) {
  const explicit = state.localName === 'img' ? null : getAttributeValue(state, 'form');
  if (explicit !== null) {
    const root = rootState(state);
    if (root.type === DOCUMENT_NODE) {
      if (explicit === '') return null;
      const found = firstElementWithId(root, explicit);
      return found !== null && htmlTagIs(found, 'form') ? found : null;
    }
  }
  return state.parent === null ? null : nearestFormAncestor(state.parent);
}
function formControls(form, includeImageButtons) {
  const root = rootState(form);
  const scope = root.type === DOCUMENT_NODE ? root : form;
  return collectDescendantElements(scope, (node) => isListedElement(node) && formOwner(node) === form &&
    (includeImageButtons || !(node.localName === 'input' && inputType(node) === 'image')));
}
function defineFormMember(interfaceName, name, value) {
  defineProperty(MapGet(htmlInterfaces, interfaceName).prototype, name,
    { value, writable: true, enumerable: true, configurable: true });
}
for (const interfaceName of ['HTMLButtonElement', 'HTMLFieldSetElement', 'HTMLObjectElement', 'HTMLOutputElement',
  'HTMLSelectElement', 'HTMLTextAreaElement', 'HTMLInputElement']) {
  defineReflected(interfaceName, 'form', (state) => {
    const owner = formOwner(state);
    return owner === null ? null : owner.node;
  });
}
// A form's controls: a name or id shared by several controls names a RadioNodeList of them.
class HTMLFormControlsCollectionInterface extends HTMLCollectionInterface {}
class RadioNodeListInterface extends NodeListInterface {
  get value() {
    const list = radioNodeListState(this);
    const items = listItems(list);
    for (let i = 0; i < items.length; i++) {
      const state = items[i];
      if (htmlTagIs(state, 'input') && inputType(state) === 'radio' && inputCheckedness(state)) {
        return getAttributeValue(state, 'value') ?? 'on';
      }
    }
    return '';
  }
  set value(value) {
    const list = radioNodeListState(this);
    const text = webIdlDomString(value);
    const items = listItems(list);
    for (let i = 0; i < items.length; i++) {
      const state = items[i];
      if (htmlTagIs(state, 'input') && inputType(state) === 'radio' && (getAttributeValue(state, 'value') ?? 'on') === text) {
        setCheckedness(state, true);
        return;
      }
    }
  }
}
const radioNodeLists = new WeakSetCtor();
function radioNodeListState(receiver) {
  if (receiver === null || typeof receiver !== 'object' || !WeakSetHas(radioNodeLists, receiver)) {
    throw illegalInvocation('RadioNodeList');
  }
  return listState(receiver, 'NodeList');
}
function formControlsNamed(form, name) {
  return collectDescendantElements(rootState(form).type === DOCUMENT_NODE ? rootState(form) : form, (node) =>
    isListedElement(node) && formOwner(node) === form && !(node.localName === 'input' && inputType(node) === 'image') &&
    (getAttributeValue(node, 'id') === name || (node.namespace === HTML_NAMESPACE && getAttributeValue(node, 'name') === name)));
}
function formControlsNamedValue(list, name) {
  const form = list.root;
  const matches = formControlsNamed(form, name);
  if (matches.length === 1) return matches[0].node;
  return cachedCollection(form, 'form:radio ' + name, () => {
    const radios = createLiveList('NodeList', RadioNodeListInterface.prototype, form, (root) => formControlsNamed(root, name), true);
    WeakSetAdd(radioNodeLists, radios);
    return radios;
  });
}
defineReflected('HTMLFormElement', 'elements', (state) => cachedCollection(state, 'form:elements', () => {
  const collection = createLiveList('HTMLCollection', HTMLFormControlsCollectionInterface.prototype, state,
    (root) => formControls(root, false), true);
  WeakMapGet(listStates, collection).namedValue = formControlsNamedValue;
  return collection;
}));
installInterface('HTMLFormControlsCollection', HTMLFormControlsCollectionInterface);
installInterface('RadioNodeList', RadioNodeListInterface);
defineReflected('HTMLFormElement', 'length', (state) => formControls(state, false).length);
defineReflected('HTMLFieldSetElement', 'elements', (state) => cachedCollection(state, 'fieldset:elements',
  () => createLiveList('HTMLCollection', HTMLCollectionInterface.prototype, state,
    (root) => collectDescendantElements(root, (node) => node !== root && isListedElement(node)), true)));

// Disabled controls: their own attribute, or a disabled fieldset ancestor unless inside its first legend.
function isDisabledControl(state) {
  if (getAttributeValue(state, 'disabled') !== null &&
      (state.localName === 'button' || state.localName === 'input' || state.localName === 'select' ||
       state.localName === 'textarea' || state.localName === 'fieldset')) {
    return true;
  }
  let child = state;
  for (let node = state.parent; node !== null; child = node, node = node.parent) {
    if (htmlTagIs(node, 'fieldset') && getAttributeValue(node, 'disabled') !== null) {
      let firstLegend = null;
      const children = node.children;
      for (let i = 0; i < children.length; i++) {
        const candidate = stateOf(children[i]);
        if (htmlTagIs(candidate, 'legend')) { firstLegend = candidate; break; }
      }
      if (firstLegend === null || child !== firstLegend) return true;
    }
  }
  return false;
}

// -- labels
function isLabelable(state) {
  if (state.type !== ELEMENT_NODE || state.namespace !== HTML_NAMESPACE) return false;
  const tag = state.localName;
  if (tag === 'input') return asciiLower(getAttributeValue(state, 'type') ?? '') !== 'hidden';
  return tag === 'button' || tag === 'meter' || tag === 'output' || tag === 'progress' || tag === 'select' ||
    tag === 'textarea';
}
function labelControl(label) {
  const target = getAttributeValue(label, 'for');
  if (target !== null) {
    if (target === '') return null;
    const root = rootState(label);
    if (root.type !== DOCUMENT_NODE && root.type !== DOCUMENT_FRAGMENT_NODE) return null;
    const found = firstElementWithId(root, target);
    return found !== null && isLabelable(found) ? found : null;
  }
  const walker = createWalker(label);
  for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) {
    if (node !== label && isLabelable(node)) return node;
  }
  return null;
}
reflectStringOn('HTMLLabelElement', 'htmlFor', 'for');
defineReflected('HTMLLabelElement', 'control', (state) => {
  const control = labelControl(state);
  return control === null ? null : control.node;
});
defineReflected('HTMLLabelElement', 'form', (state) => {
  const control = labelControl(state);
  if (control === null || !isListedElement(control)) return null;
  const owner = formOwner(control);
  return owner === null ? null : owner.node;
});

// -- input forms state
const inputTypes = ' button checkbox color date datetime-local email file hidden image month number password radio ' +
  'range reset search submit tel text time url week ';
const textFieldTypes = ' text search email password tel url number ';
const defaultValueTypes = ' button submit reset image hidden ';
function inputType(state) {
  const value = getAttributeValue(state, 'type');
  if (value === null) return 'text';
  const lowered = asciiLower(value);
  return lowered !== '' && !StringIncludes(lowered, ' ') && StringIncludes(inputTypes, ' ' + lowered + ' ') ? lowered : 'text';
}
const inputStates = new WeakMapCtor();
function inputElementState(state) {
  let record = WeakMapGet(inputStates, state.node);
  if (record === undefined) {
    record = { __proto__: null, value: '', dirtyValue: false, checkedness: false, dirtyCheckedness: false, indeterminate: false };
    WeakMapSet(inputStates, state.node, record);
  }
  return record;
}
function cloneInputFormState(source, copy) {
  const record = WeakMapGet(inputStates, source.node);
  if (record === undefined) return;
  const target = inputElementState(copy);
  target.value = record.value;
  target.dirtyValue = record.dirtyValue;
  target.checkedness = record.checkedness;
  target.dirtyCheckedness = record.dirtyCheckedness;
}
function inputCheckedness(state) {
  const record = inputElementState(state);
  return record.dirtyCheckedness ? record.checkedness : getAttributeValue(state, 'checked') !== null;
}
function removeLineBreaks(text) {
  let out = '';
  for (let i = 0; i < text.length; i++) if (text[i] !== '\r' && text[i] !== '\n') out += text[i];
  return out;
}
// Radio groups: the other radios of the same name (case-sensitive) and the same form owner in the
// owner's tree (or the radio's own tree without an owner).
function radioGroupMembers(state) {
  const name = getAttributeValue(state, 'name');
  if (inputType(state) !== 'radio' || name === null || name === '') return newList();
  const owner = formOwner(state);
  const scope = rootState(state);
  return collectDescendantElements(scope, (node) => node !== state && htmlTagIs(node, 'input') &&
    inputType(node) === 'radio' && getAttributeValue(node, 'name') === name && formOwner(node) === owner);
}
function setCheckedness(state, checked) {
  const record = inputElementState(state);
  record.checkedness = checked;
  record.dirtyCheckedness = true;
  noteCheckednessChanged(state);
  if (!checked) return;
  const members = radioGroupMembers(state);
  for (let i = 0; i < members.length; i++) {
    if (inputCheckedness(members[i])) {
      const other = inputElementState(members[i]);
      other.checkedness = false;
      other.dirtyCheckedness = true;
    }
  }
}

// Range control: values snap to the step with exact decimal arithmetic.
// Only a valid floating-point number: no sign but '-', no surrounding whitespace.
function rangeNumber(text) {
  if (text === null || RegExpExec(validFloatingPointNumber, text) === null) return null;
  const number = NumberCtor(text);
  return NumberIsFinite(number) ? number : null;
}
function rangeLimits(state) {
  const min = rangeNumber(getAttributeValue(state, 'min'));
  const max = rangeNumber(getAttributeValue(state, 'max'));
  const stepText = getAttributeValue(state, 'step');
  let step = 1;
  if (stepText !== null && asciiLower(stripAsciiWhitespace(stepText)) === 'any') step = null;
  else {
    const parsed = rangeNumber(stepText);
    if (parsed !== null && parsed > 0) step = parsed;
  }
  const base = min ?? rangeNumber(getAttributeValue(state, 'value')) ?? 0;
  return { __proto__: null, minimum: min ?? 0, maximum: max ?? 100, step, base };
}
const BigIntCtor = BigInt;
// A number as (digits, exponent) with value digits x 10^exponent.
function exactDecimal(number) {
  const text = StringCtor(number);
  let mantissa = text;
  let exponent = 0;
  const e = StringIndexOf(text, 'e');
  if (e >= 0) {
    mantissa = StringSlice(text, 0, e);
    exponent = NumberCtor(StringSlice(text, e + 1));
  }
  const dot = StringIndexOf(mantissa, '.');
  if (dot >= 0) {
    exponent -= mantissa.length - dot - 1;
    mantissa = StringSlice(mantissa, 0, dot) + StringSlice(mantissa, dot + 1);
  }
  return { __proto__: null, digits: BigIntCtor(mantissa), exponent };
}
function bigFloorDivide(a, b) {
  const q = a / b;
  return (a % b !== 0n && (a < 0n) !== (b < 0n)) ? q - 1n : q;
}
function bigCeilDivide(a, b) {
  return -bigFloorDivide(-a, b);
}
function normalizeRangeValue(state, text) {
  const limits = rangeLimits(state);
  const minimum = limits.minimum, maximum = limits.maximum, step = limits.step, base = limits.base;
  if (maximum < minimum) return formatRangeNumber(minimum);
  let value = rangeNumber(text);
  if (value === null) value = minimum / 2 + maximum / 2;
  value = MathMin(MathMax(value, minimum), maximum);
  if (step !== null) {
    const parts = [exactDecimal(value), exactDecimal(step), exactDecimal(base), exactDecimal(minimum), exactDecimal(maximum)];
    let exponent = parts[0].exponent;
    for (let i = 1; i < parts.length; i++) exponent = MathMin(exponent, parts[i].exponent);
    const scaled = newList();
    for (let i = 0; i < parts.length; i++) {
      scaled[i] = parts[i].digits * 10n ** BigIntCtor(parts[i].exponent - exponent);
    }
    const v = scaled[0], s = scaled[1], b = scaled[2], lo = scaled[3], hi = scaled[4];
    let index = bigFloorDivide(v - b, s);
    const remainder = (v - b) - index * s;
    if (2n * remainder >= s) index += 1n;
    const highest = bigFloorDivide(hi - b, s);
    if (index > highest) index = highest;
    const lowest = bigCeilDivide(lo - b, s);
    if (index < lowest) index = lowest;
    const snapped = b + index * s;
    const digits = StringCtor(snapped < 0n ? -snapped : snapped);
    value = NumberCtor((snapped < 0n ? '-' : '') + digits + 'e' + exponent);
    value = MathMin(MathMax(value, minimum), maximum);
  }
  return formatRangeNumber(value);
}
function formatRangeNumber(number) {
  return number === 0 ? '0' : StringCtor(number);
}
function rangeValue(state) {
  const record = inputElementState(state);
  return normalizeRangeValue(state, record.dirtyValue ? record.value : getAttributeValue(state, 'value'));
}
// The date and time input types: their values as numbers that order as the values do (days for
// dates, months, weeks counted through their year, milliseconds for times), or null for a string
// that is not one of the type's valid strings.
const dateInputTypes = new SetCtor(['date', 'month', 'week', 'time', 'datetime-local']);
const dateValuePattern = /^([0-9]{4,})-([0-9]{2})-([0-9]{2})$/;
const monthValuePattern = /^([0-9]{4,})-([0-9]{2})$/;
const weekValuePattern = /^([0-9]{4,})-W([0-9]{2})$/;
const timeValuePattern = /^([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\.([0-9]{1,3}))?)?$/;
function leapYear(year) {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}
// Days since 1970-01-01 of a proleptic Gregorian date.
function civilDays(year, month, day) {
  const y = month <= 2 ? year - 1 : year;
  const era = MathFloor(y / 400);
  const yoe = y - era * 400;
  const doy = MathFloor((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5) + day - 1;
  const doe = yoe * 365 + MathFloor(yoe / 4) - MathFloor(yoe / 100) + doy;
  return era * 146097 + doe - 719468;
}
function parseDateParts(text) {
  const m = RegExpExec(dateValuePattern, text);
  if (m === null) return null;
  const year = NumberCtor(m[1]), month = NumberCtor(m[2]), day = NumberCtor(m[3]);
  if (year < 1 || month < 1 || month > 12 || day < 1) return null;
  const lengths = [31, leapYear(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  return day <= lengths[month - 1] ? civilDays(year, month, day) : null;
}
function parseTimeParts(text) {
  const m = RegExpExec(timeValuePattern, text);
  if (m === null) return null;
  const hour = NumberCtor(m[1]), minute = NumberCtor(m[2]), second = m[3] === undefined ? 0 : NumberCtor(m[3]);
  if (hour > 23 || minute > 59 || second > 59) return null;
  const fraction = m[4] === undefined ? 0 : NumberCtor(StringSlice(m[4] + '00', 0, 3));
  return ((hour * 60 + minute) * 60 + second) * 1000 + fraction;
}
function weeksInYear(year) {
  // ISO years with 53 weeks start on a Thursday, or on a Wednesday in a leap year.
  const weekday = ((civilDays(year, 1, 1) % 7) + 7 + 4) % 7;
  return weekday === 4 || (weekday === 3 && leapYear(year)) ? 53 : 52;
}
// The last day a Date holds (275760-09-13) bounds every date type, as the platform's values do.
const lastDateDay = civilDays(275760, 9, 13);
function parseDateInputValue(type, text) {
  if (text === null) return null;
  if (type === 'date') {
    const days = parseDateParts(text);
    return days !== null && days <= lastDateDay ? days : null;
  }
  if (type === 'time') return parseTimeParts(text);
  if (type === 'month') {
    const m = RegExpExec(monthValuePattern, text);
    if (m === null) return null;
    const year = NumberCtor(m[1]), month = NumberCtor(m[2]);
    return year >= 1 && month >= 1 && month <= 12 && year * 12 + month - 1 <= 275760 * 12 + 8 ? year * 12 + month - 1 : null;
  }
  if (type === 'week') {
    const m = RegExpExec(weekValuePattern, text);
    if (m === null) return null;
    const year = NumberCtor(m[1]), week = NumberCtor(m[2]);
    if (year < 1 || week < 1 || week > weeksInYear(year)) return null;
    // Its Monday: the week of January 4th is the first.
    const jan4 = civilDays(year, 1, 4);
    return jan4 - (((jan4 % 7) + 7 + 3) % 7) + (week - 1) * 7 <= lastDateDay ? year * 53 + week : null;
  }
  if (type === 'datetime-local') {
    let split = StringIndexOf(text, 'T');
    if (split < 0) split = StringIndexOf(text, ' ');
    if (split < 0) return null;
    const days = parseDateParts(StringSlice(text, 0, split));
    const time = parseTimeParts(StringSlice(text, split + 1));
    if (days === null || time === null) return null;
    const ms = days * 86400000 + time;
    return ms <= lastDateDay * 86400000 ? ms : null;
  }
  return null;
}
function inputValue(state) {
  const type = inputType(state);
  const record = inputElementState(state);
  if (type === 'range') return rangeValue(state);
  if (StringIncludes(defaultValueTypes, ' ' + type + ' ')) return getAttributeValue(state, 'value') ?? '';
  if (type === 'checkbox' || type === 'radio') return getAttributeValue(state, 'value') ?? 'on';
  if (record.dirtyValue) return record.value;
  const attribute = getAttributeValue(state, 'value') ?? '';
  // A date or time that is not the type's valid string reads as empty.
  if (SetHas(dateInputTypes, type)) return parseDateInputValue(type, attribute) === null ? '' : attribute;
  return StringIncludes(textFieldTypes, ' ' + type + ' ') ? removeLineBreaks(attribute) : attribute;
}
function setInputValue(state, text) {
  const type = inputType(state);
  const record = inputElementState(state);
  if (type === 'range') {
    record.value = normalizeRangeValue(state, text);
    record.dirtyValue = true;
  } else if (StringIncludes(defaultValueTypes, ' ' + type + ' ') || type === 'checkbox' || type === 'radio') {
    // A script-set value of a checkbox or radio is what the form submits, so it lands in the attribute.
    setAttributeValue(state, 'value', text);
  } else {
    // The element keeps only what its type allows (no line breaks in text fields, numbers, dates and
    // colours in their valid forms), whether the value came from the attribute or from script.
    record.value = sanitizeInputValue(type, text);
    record.dirtyValue = true;
    notePlaceholderInputsChanged(state);
  }
}
// How each type keeps its value: in the element (value), in the value attribute (default), or
// as the value attribute with "on" when it has none (default/on); file inputs keep file names.
function inputValueMode(type) {
  if (StringIncludes(defaultValueTypes, ' ' + type + ' ')) return 'default';
  if (type === 'checkbox' || type === 'radio') return 'default/on';
  return type === 'file' ? 'filename' : 'value';
}
function typeOfAttribute(value) {
  if (value === null) return 'text';
  const lowered = asciiLower(value);
  return lowered !== '' && !StringIncludes(lowered, ' ') && StringIncludes(inputTypes, ' ' + lowered + ' ') ? lowered : 'text';
}
// A type change moves the value between the modes and sanitises what the element keeps by the
// rules of its new type, so a value the old type allowed does not outlive the change.
function inputTypeChanged(state, oldAttribute) {
  const record = WeakMapGet(inputStates, state.node);
  if (record === undefined) return;
  const previous = typeOfAttribute(oldAttribute);
  const type = inputType(state);
  if (previous === type) return;
  const before = inputValueMode(previous), after = inputValueMode(type);
  if (before === 'value' && after !== 'value') {
    const kept = record.dirtyValue ? sanitizeInputValue(previous, record.value) : '';
    if (kept !== '' && after !== 'filename') setAttributeValue(state, 'value', kept);
    record.dirtyValue = false;
    record.value = '';
    return;
  }
  if (before !== 'value' && after === 'value') {
    record.dirtyValue = false;
    record.value = '';
    return;
  }
  if (after !== 'value' || !record.dirtyValue) return;
  record.value = type === 'range' ? normalizeRangeValue(state, record.value) : sanitizeInputValue(type, record.value);
}
function nullableToEmpty(value) {
  return value === null || value === undefined ? '' : webIdlDomString(value);
}
{
  const input = 'HTMLInputElement';
  defineReflected(input, 'type', inputType, (state, value) => setAttributeValue(state, 'type', webIdlDomString(value)));
  defineReflected(input, 'value', inputValue, (state, value) => setInputValue(state, nullableToEmpty(value)));
  defineReflected(input, 'defaultValue', (state) => getAttributeValue(state, 'value') ?? '',
    (state, value) => setAttributeValue(state, 'value', nullableToEmpty(value)));
  reflectStringOn(input, 'name');
  reflectStringOn(input, 'min');
  reflectStringOn(input, 'max');
  reflectStringOn(input, 'step');
  reflectBooleanOn(input, 'disabled');
  defineReflected(input, 'checked', inputCheckedness, (state, value) => setCheckedness(state, BooleanCtor(value)));
  defineReflected(input, 'defaultChecked', (state) => getAttributeValue(state, 'checked') !== null,
    (state, value) => { if (BooleanCtor(value)) setAttributeValue(state, 'checked', ''); else removeAttributeNamed(state, 'checked'); });
  defineReflected(input, 'indeterminate', (state) => inputElementState(state).indeterminate,
    (state, value) => { inputElementState(state).indeterminate = BooleanCtor(value); noteFormStateChanged(state); notePaintControlRepaint(state); });
  reflectStringOn('HTMLTextAreaElement', 'name');
}

// -- select and option
const optionStates = new WeakMapCtor();
const selectStates = new WeakMapCtor();
function optionState(state) {
  let record = WeakMapGet(optionStates, state.node);
  if (record === undefined) {
    record = { __proto__: null, selected: false, dirty: false };
    WeakMapSet(optionStates, state.node, record);
  }
  return record;
}
function selectState(state) {
  let record = WeakMapGet(selectStates, state.node);
  if (record === undefined) {
    record = { __proto__: null, cleared: false, clearedRevision: -1, typeAhead: '', typeAheadTime: -Infinity };
    WeakMapSet(selectStates, state.node, record);
  }
  return record;
}
// The options of a select: option children, options of optgroup children, and options reached
// through other non-select, non-option elements (a wrapping div); not those of nested optgroups.
function selectOptionList(select) {
  const out = newList();
  const visit = (parent, inGroup) => {
    const children = parent.children;
    for (let i = 0; i < children.length; i++) {
      const child = stateOf(children[i]);
      if (child.type !== ELEMENT_NODE || child.namespace !== HTML_NAMESPACE) continue;
      if (child.localName === 'option') out[out.length] = child;
      else if (child.localName === 'optgroup') { if (!inGroup) visit(child, true); }
      else if (child.localName !== 'select' && child.localName !== 'hr') visit(child, inGroup);
    }
  };
  visit(select, false);
  return out;
}
function optionOwnerSelect(option) {
  let parent = option.parent;
  if (parent !== null && htmlTagIs(parent, 'optgroup')) parent = parent.parent;
  for (let node = parent; node !== null; node = node.parent) {
    if (htmlTagIs(node, 'select')) return node;
    if (node.type !== ELEMENT_NODE || node.namespace !== HTML_NAMESPACE || node.localName === 'optgroup' ||
        node.localName === 'option') return null;
  }
  return null;
}
function rawOptionSelectedness(option) {
  const record = optionState(option);
  return record.dirty ? record.selected : getAttributeValue(option, 'selected') !== null;
}
function isOptionDisabled(option) {
  if (getAttributeValue(option, 'disabled') !== null) return true;
  const parent = option.parent;
  return parent !== null && htmlTagIs(parent, 'optgroup') && getAttributeValue(parent, 'disabled') !== null;
}
function selectDisplaysSingle(select) {
  if (getAttributeValue(select, 'multiple') !== null) return false;
  const size = parseHtmlInteger(getAttributeValue(select, 'size') ?? '');
  return size === null || size <= 1;
}
// The selected options after the selectedness rules: a single-choice select keeps the last
// selected option, and one without any picks the first enabled option unless script cleared it.
function selectedOptionStates(select) {
  const list = selectOptionList(select);
  const selected = newList();
  for (let i = 0; i < list.length; i++) if (rawOptionSelectedness(list[i])) selected[selected.length] = list[i];
  if (getAttributeValue(select, 'multiple') !== null) return selected;
  if (selected.length > 0) {
    const last = newList();
    last[0] = selected[selected.length - 1];
    return last;
  }
  const record = selectState(select);
  if (record.cleared && record.clearedRevision === treeState.treeRevision) return selected;
  record.cleared = false;
  if (selectDisplaysSingle(select)) {
    for (let i = 0; i < list.length; i++) {
      if (!isOptionDisabled(list[i])) { selected[0] = list[i]; break; }
    }
  }
  return selected;
}
// A single-choice select shows its first enabled option when none is selected; browsers make that
// choice when the options go in, so the option stays selected when the select becomes multiple.
function selectBecameMultiple(select) {
  const list = selectOptionList(select);
  for (let i = 0; i < list.length; i++) if (rawOptionSelectedness(list[i])) return;
  const record = selectState(select);
  if (record.cleared && record.clearedRevision === treeState.treeRevision - 1) return;
  const size = parseHtmlInteger(getAttributeValue(select, 'size') ?? '');
  if (size !== null && size > 1) return;
  for (let i = 0; i < list.length; i++) {
    if (isOptionDisabled(list[i])) continue;
    const option = optionState(list[i]);
    option.selected = true;
    option.dirty = true;
    return;
  }
}
function selectedIndexOf(select) {
  const selected = selectedOptionStates(select);
  if (selected.length === 0) return -1;
  const list = selectOptionList(select);
  for (let i = 0; i < list.length; i++) if (list[i] === selected[0]) return i;
  return -1;
}
function setSelectedIndex(select, index) {
  const list = selectOptionList(select);
  for (let i = 0; i < list.length; i++) {
    const record = optionState(list[i]);
    record.selected = i === index;
    record.dirty = true;
  }
  noteCheckednessChanged(select);
  const record = selectState(select);
  record.cleared = index < 0 || index >= list.length;
  record.clearedRevision = treeState.treeRevision;
}
function optionSelected(option) {
  const select = optionOwnerSelect(option);
  if (select === null) return rawOptionSelectedness(option);
  const selected = selectedOptionStates(select);
  for (let i = 0; i < selected.length; i++) if (selected[i] === option) return true;
  return false;
}
function setOptionSelected(option, value) {
  const select = optionOwnerSelect(option);
  if (select !== null && value && getAttributeValue(select, 'multiple') === null) {
    const list = selectOptionList(select);
    for (let i = 0; i < list.length; i++) {
      const record = optionState(list[i]);
      record.selected = false;
      record.dirty = true;
    }
  }
  const record = optionState(option);
  record.selected = value;
  record.dirty = true;
  if (select !== null) selectState(select).cleared = false;
  noteCheckednessChanged(option);
}
function optionText(option) {
  let text = '';
  const walker = createWalker(option);
  for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) {
    if (node.type === TEXT_NODE || node.type === CDATA_SECTION_NODE) text += node.data;
  }
  // strip and collapse ASCII white space
  let out = '';
  let space = false;
  for (let i = 0; i < text.length; i++) {
    if (asciiWhitespace(text[i])) { space = out.length > 0; continue; }
    if (space) out += ' ';
    space = false;
    out += text[i];
  }
  return out;
}
function optionValue(option) {
  return getAttributeValue(option, 'value') ?? optionText(option);
}
{
  const option = 'HTMLOptionElement';
  defineReflected(option, 'value', optionValue, (state, value) => setAttributeValue(state, 'value', webIdlDomString(value)));
  defineReflected(option, 'text', optionText, (state, value) => setTextContent(state, webIdlDomString(value)));
  defineReflected(option, 'label', (state) => getAttributeValue(state, 'label') ?? optionText(state),
    (state, value) => setAttributeValue(state, 'label', webIdlDomString(value)));
  defineReflected(option, 'selected', optionSelected, (state, value) => setOptionSelected(state, BooleanCtor(value)));
  reflectBooleanOn(option, 'defaultSelected', 'selected');
  reflectBooleanOn(option, 'disabled');
  defineReflected(option, 'index', (state) => {
    const select = optionOwnerSelect(state);
    if (select === null) return 0;
    const list = selectOptionList(select);
    for (let i = 0; i < list.length; i++) if (list[i] === state) return i;
    return 0;
  });
  defineReflected(option, 'form', (state) => {
    const select = optionOwnerSelect(state);
    const owner = select === null ? null : formOwner(select);
    return owner === null ? null : owner.node;
  });
  defineReflected('HTMLOptGroupElement', 'label', (state) => getAttributeValue(state, 'label') ?? '',
    (state, value) => setAttributeValue(state, 'label', webIdlDomString(value)));

  const select = 'HTMLSelectElement';
  const optionsOf = (state) => cachedCollection(state, 'select:options', () => {
    const collection = createLiveList('HTMLCollection', HTMLOptionsCollectionInterface.prototype, state, selectOptionList, true);
    WeakMapSet(optionsCollectionSelects, collection, state);
    WeakMapGet(listStates, collection).indexedSetter = setOptionAt;
    return collection;
  });
  defineReflected(select, 'options', optionsOf);
  defineReflected(select, 'selectedOptions', (state) => cachedCollection(state, 'select:selected', () => createLiveList(
    'HTMLCollection', HTMLCollectionInterface.prototype, state, selectedOptionStates, true)));
  defineReflected(select, 'selectedIndex', selectedIndexOf,
    (state, value) => setSelectedIndex(state, webIdlLongValue(value)));
  defineReflected(select, 'value', (state) => {
    const selected = selectedOptionStates(state);
    return selected.length === 0 ? '' : optionValue(selected[0]);
  }, (state, value) => {
    const text = webIdlDomString(value);
    const list = selectOptionList(state);
    let found = false;
    for (let i = 0; i < list.length; i++) {
      const record = optionState(list[i]);
      record.selected = !found && optionValue(list[i]) === text;
      if (record.selected) found = true;
      record.dirty = true;
    }
    const record = selectState(state);
    record.cleared = !found;
    record.clearedRevision = treeState.treeRevision;
    noteCheckednessChanged(state);
  });
  defineReflected(select, 'type', (state) => (getAttributeValue(state, 'multiple') !== null ? 'select-multiple' : 'select-one'));
  reflectStringOn(select, 'name');
  reflectBooleanOn(select, 'multiple');
  defineReflected(select, 'size', (state) => {
    const parsed = parseHtmlInteger(getAttributeValue(state, 'size') ?? '');
    return parsed === null || parsed < 0 ? 0 : parsed;
  }, (state, value) => setAttributeValue(state, 'size', StringCtor(webIdlUnsignedLong(value))));
  defineFormMember(select, 'item', function item(index) {
    const state = requireHtmlIdentity(this, select);
    requireArguments('item', arguments.length, 1);
    const option = selectOptionList(state)[webIdlUnsignedLong(index)];
    return option === undefined ? null : option.node;
  });
  defineFormMember(select, 'namedItem', function namedItem(name) {
    const state = requireHtmlIdentity(this, select);
    requireArguments('namedItem', arguments.length, 1);
    const key = webIdlDomString(name);
    const list = selectOptionList(state);
    for (let i = 0; i < list.length; i++) {
      if (key !== '' && (getAttributeValue(list[i], 'id') === key || getAttributeValue(list[i], 'name') === key)) return list[i].node;
    }
    return null;
  });
  defineFormMember(select, 'add', function add(element, before = null) {
    const state = requireHtmlIdentity(this, select);
    requireArguments('add', arguments.length, 1);
    const added = stateOf(element);
    if (added === undefined || !(htmlTagIs(added, 'option') || htmlTagIs(added, 'optgroup'))) {
      throw new TypeErrorCtor('Expected an option or optgroup');
    }
    let reference = null;
    if (typeof before === 'number') {
      const option = selectOptionList(state)[webIdlUnsignedLong(before)];
      reference = option === undefined ? null : option;
    } else if (before !== null && before !== undefined) {
      reference = stateOf(before) ?? null;
      if (reference === null || reference === state || !isInclusiveAncestor(state, reference)) {
        throw domException('NotFoundError', 'The reference is not in this select.');
      }
    }
    if (reference === added) return;
    insertNode(reference === null ? state : reference.parent, added, reference);
  });
  defineFormMember(select, 'remove', function remove(index) {
    const state = requireHtmlIdentity(this, select);
    if (arguments.length === 0) {
      if (state.parent !== null) removeNode(state);
      return;
    }
    const option = selectOptionList(state)[webIdlUnsignedLong(index)];
    if (option !== undefined) removeNode(option);
  });
}

// options[i] = option | null: null removes the option at i; past the end the gap is filled with
// empty options first; otherwise the option at i is replaced.
function setOptionAt(list, index, value) {
  const select = list.root;
  const options = selectOptionList(select);
  if (value === null || value === undefined) {
    if (index < options.length) removeNode(options[index]);
    return;
  }
  const option = stateOf(value);
  if (option === undefined || !htmlTagIs(option, 'option')) throw new TypeErrorCtor('Expected an option element');
  if (index > options.length) {
    if (index - options.length > 100000) return;
    for (let i = options.length; i < index; i++) {
      insertNode(select, createElementState(ownerDocumentFor(select), 'option', HTML_NAMESPACE, null), null);
    }
  }
  const current = selectOptionList(select);
  if (index < current.length) {
    if (current[index] !== option) replaceNode(current[index].parent, current[index], option);
  } else {
    insertNode(select, option, null);
  }
}
// The options collection: an HTMLCollection whose members act on its select.
const optionsCollectionSelects = new WeakMapCtor();
class HTMLOptionsCollectionInterface extends HTMLCollectionInterface {}
function optionsCollectionSelect(receiver) {
  const select = receiver !== null && typeof receiver === 'object' ? WeakMapGet(optionsCollectionSelects, receiver) : undefined;
  if (select === undefined) throw illegalInvocation('HTMLOptionsCollection');
  return select;
}
{
  const selectPrototype = MapGet(htmlInterfaces, 'HTMLSelectElement').prototype;
  const selectAdd = selectPrototype.add;
  const selectRemove = selectPrototype.remove;
  const selectedIndexAccessor = ReflectGetOwnPropertyDescriptor(selectPrototype, 'selectedIndex');
  const lengthGetter = ReflectGetOwnPropertyDescriptor(HTMLCollectionInterface.prototype, 'length').get;
  const setOptionsLength = (select, value) => {
    const wanted = webIdlUnsignedLong(value);
    const list = selectOptionList(select);
    if (wanted > list.length) {
      if (wanted > 100000) return;
      for (let i = list.length; i < wanted; i++) {
        insertNode(select, createElementState(ownerDocumentFor(select), 'option', HTML_NAMESPACE, null), null);
      }
    } else {
      for (let i = list.length - 1; i >= wanted; i--) removeNode(list[i]);
    }
  };
  defineProperty(HTMLOptionsCollectionInterface.prototype, 'length', {
    get: function length() { optionsCollectionSelect(this); return FunctionCall(lengthGetter, this); },
    set: function length(value) { setOptionsLength(optionsCollectionSelect(this), value); },
    enumerable: true, configurable: true,
  });
  defineProperty(selectPrototype, 'length', {
    get: function length() { return selectOptionList(requireHtmlIdentity(this, 'HTMLSelectElement')).length; },
    set: function length(value) { setOptionsLength(requireHtmlIdentity(this, 'HTMLSelectElement'), value); },
    enumerable: true, configurable: true,
  });
  defineProperty(HTMLOptionsCollectionInterface.prototype, 'selectedIndex', {
    get: function selectedIndex() { return FunctionCall(selectedIndexAccessor.get, optionsCollectionSelect(this).node); },
    set: function selectedIndex(value) { FunctionCall(selectedIndexAccessor.set, optionsCollectionSelect(this).node, value); },
    enumerable: true, configurable: true,
  });
  defineProperty(HTMLOptionsCollectionInterface.prototype, 'add', {
    value: function add(element, before = null) {
      const select = optionsCollectionSelect(this);
      requireArguments('add', arguments.length, 1);
      return FunctionCall(selectAdd, select.node, element, before);
    },
    writable: true, enumerable: true, configurable: true,
  });
  defineProperty(HTMLOptionsCollectionInterface.prototype, 'remove', {
    value: function remove(index) {
      const select = optionsCollectionSelect(this);
      requireArguments('remove', arguments.length, 1);
      FunctionCall(selectRemove, select.node, index);
    },
    writable: true, enumerable: true, configurable: true,
  });
  installInterface('HTMLOptionsCollection', HTMLOptionsCollectionInterface);
}

// -- FormData, the entry list and reset
const formDataStates = new WeakMapCtor();
function formDataEntries(receiver) {
  const entries = receiver !== null && typeof receiver === 'object' ? WeakMapGet(formDataStates, receiver) : undefined;
  if (entries === undefined) throw illegalInvocation('FormData');
  return entries;
}
function formEntryValue(value, filename, hasFilename) {
  const BlobCtor = globalThis.Blob;
  let isBlob = false;
  if (typeof BlobCtor === 'function') {
    const size = ReflectGetOwnPropertyDescriptor(BlobCtor.prototype, 'size');
    if (size !== undefined && typeof size.get === 'function') {
      try { FunctionCall(size.get, value); isBlob = true; } catch { isBlob = false; }
    }
  }
  if (!isBlob) {
    if (hasFilename) throw new TypeErrorCtor('A filename requires a Blob');
    return webIdlUsvString(value);
  }
  const FileCtor = globalThis.File;
  let isFile = false;
  if (typeof FileCtor === 'function') {
    const name = ReflectGetOwnPropertyDescriptor(FileCtor.prototype, 'name');
    if (name !== undefined && typeof name.get === 'function') {
      try { FunctionCall(name.get, value); isFile = true; } catch { isFile = false; }
    }
  }
  if (isFile && !hasFilename) return value;
  if (typeof FileCtor !== 'function') return value;
  const options = { type: value.type };
  if (isFile) options.lastModified = value.lastModified;
  return new FileCtor([value], hasFilename ? webIdlUsvString(filename) : 'blob', options);
}
const constructingForms = new SetCtor();
const resettingForms = new SetCtor();
const EventForForms = events.Event;
function appendEntry(entries, name, value) {
  const pair = newList();
  pair[0] = webIdlUsvString(name);
  pair[1] = typeof value === 'string' ? webIdlUsvString(value) : value;
  entries[entries.length] = pair;
}
function constructEntryList(form, entries, formData, submitter) {
  if (SetHas(constructingForms, form)) {
    throw domException('InvalidStateError', 'The form entry list is already being constructed.');
  }
  SetAdd(constructingForms, form);
  try {
    const controls = formControls(form, false);
    for (let i = 0; i < controls.length; i++) {
      const control = controls[i];
      if (isDisabledControl(control)) continue;
      let inDatalist = false;
      for (let node = control.parent; node !== null; node = node.parent) if (htmlTagIs(node, 'datalist')) inDatalist = true;
      if (inDatalist) continue;
      const name = getAttributeValue(control, 'name') ?? '';
      const tag = control.localName;
      if (name === '' || tag === 'fieldset' || tag === 'output' || tag === 'object') continue;
      if (tag === 'button') {
        if (control === submitter) appendEntry(entries, name, getAttributeValue(control, 'value') ?? '');
        continue;
      }
      if (tag === 'input') {
        const type = inputType(control);
        if (type === 'reset' || type === 'button' || type === 'image') continue;
        if (type === 'submit') {
          if (control === submitter) appendEntry(entries, name, getAttributeValue(control, 'value') ?? 'Submit');
          continue;
        }
        if ((type === 'checkbox' || type === 'radio') && !inputCheckedness(control)) continue;
        const value = type === 'checkbox' || type === 'radio' ? getAttributeValue(control, 'value') ?? 'on' : inputValue(control);
        appendEntry(entries, name, value);
      } else if (tag === 'textarea') {
        appendEntry(entries, name, textControlsEnabled ? textControlValue(control) : textContentOf(control));
      } else if (tag === 'select') {
        const selected = selectedOptionStates(control);
        for (let j = 0; j < selected.length; j++) {
          if (!isOptionDisabled(selected[j])) appendEntry(entries, name, optionValue(selected[j]));
        }
      }
    }
    if (typeof EventForForms === 'function') {
      const event = new EventForForms('formdata', { bubbles: true, cancelable: false });
      defineProperty(event, 'formData', { value: formData, writable: false, enumerable: true, configurable: true });
      dispatchTrustedAt(form.node, event);
    }
  } finally {
    SetDelete(constructingForms, form);
  }
}
function formIsSubmitButton(state) {
  if (htmlTagIs(state, 'button')) {
    return enumeratedValue(getAttributeValue(state, 'type'), ['submit', 'reset', 'button'], 'submit', 'submit') === 'submit';
  }
  return htmlTagIs(state, 'input') && (inputType(state) === 'submit' || inputType(state) === 'image');
}
function validateSubmitter(form, submitter) {
  if (submitter === null || submitter === undefined) return null;
  const state = stateOf(submitter);
  if (state === undefined || state.type !== ELEMENT_NODE || state.namespace !== HTML_NAMESPACE) {
    throw illegalInvocation('HTMLElement');
  }
  if (!formIsSubmitButton(state)) throw new TypeErrorCtor('The submitter is not a submit button');
  if (formOwner(state) !== form) throw domException('NotFoundError', 'The submitter is not owned by this form.');
  return state;
}
class FormDataInterface {
  constructor(form = undefined, submitter = null) {
    const entries = newList();
    WeakMapSet(formDataStates, this, entries);
    if (form !== undefined) {
      const formState = requireHtmlIdentity(form, 'HTMLFormElement');
      constructEntryList(formState, entries, this, validateSubmitter(formState, submitter));
    }
  }
  append(name, value, filename) {
    const entries = formDataEntries(this);
    requireArguments('append', arguments.length, 2);
    appendEntry(entries, name, formEntryValue(value, filename, arguments.length > 2));
  }
  set(name, value, filename) {
    const entries = formDataEntries(this);
    requireArguments('set', arguments.length, 2);
    const key = webIdlUsvString(name);
    const entryValue = formEntryValue(value, filename, arguments.length > 2);
    let replaced = false;
    for (let i = 0; i < entries.length; i++) {
      if (entries[i][0] !== key) continue;
      if (!replaced) { entries[i][1] = entryValue; replaced = true; } else { mutationArraySplice(entries, i, 1); i--; }
    }
    if (!replaced) appendEntry(entries, key, entryValue);
  }
  delete(name) {
    const entries = formDataEntries(this);
    requireArguments('delete', arguments.length, 1);
    const key = webIdlUsvString(name);
    for (let i = entries.length - 1; i >= 0; i--) if (entries[i][0] === key) mutationArraySplice(entries, i, 1);
  }
  get(name) {
    const entries = formDataEntries(this);
    requireArguments('get', arguments.length, 1);
    const key = webIdlUsvString(name);
    for (let i = 0; i < entries.length; i++) if (entries[i][0] === key) return entries[i][1];
    return null;
  }
  getAll(name) {
    const entries = formDataEntries(this);
    requireArguments('getAll', arguments.length, 1);
    const key = webIdlUsvString(name);
    const out = [];
    for (let i = 0; i < entries.length; i++) if (entries[i][0] === key) mutationArraySet(out, out.length, entries[i][1]);
    return out;
  }
  has(name) {
    const entries = formDataEntries(this);
    requireArguments('has', arguments.length, 1);
    const key = webIdlUsvString(name);
    for (let i = 0; i < entries.length; i++) if (entries[i][0] === key) return true;
    return false;
  }
  *entries() {
    const entries = formDataEntries(this);
    for (let i = 0; i < entries.length; i++) yield [entries[i][0], entries[i][1]];
  }
  *keys() {
    const entries = formDataEntries(this);
    for (let i = 0; i < entries.length; i++) yield entries[i][0];
  }
  *values() {
    const entries = formDataEntries(this);
    for (let i = 0; i < entries.length; i++) yield entries[i][1];
  }
  forEach(callback, thisArg = undefined) {
    const entries = formDataEntries(this);
    requireArguments('forEach', arguments.length, 1);
    if (typeof callback !== 'function') throw new TypeErrorCtor('Callback is not callable');
    for (let i = 0; i < entries.length; i++) FunctionCall(callback, thisArg, entries[i][1], entries[i][0], this);
  }
}
defineProperty(FormDataInterface.prototype, SymbolIterator,
  { value: FormDataInterface.prototype.entries, writable: true, enumerable: false, configurable: true });
for (const name of ['append', 'set', 'delete', 'get', 'getAll', 'has', 'entries', 'keys', 'values', 'forEach']) {
  const descriptor = ReflectGetOwnPropertyDescriptor(FormDataInterface.prototype, name);
  descriptor.enumerable = true;
  defineProperty(FormDataInterface.prototype, name, descriptor);
}
installInterface('FormData', FormDataInterface);

function resetForm(form) {
  if (SetHas(resettingForms, form)) return;
  SetAdd(resettingForms, form);
  try {
    if (typeof EventForForms === 'function') {
      const event = new EventForForms('reset', { bubbles: true, cancelable: true });
      if (dispatchTrustedAt(form.node, event) === false) return;
    }
    const controls = formControls(form, true);
    for (let i = 0; i < controls.length; i++) {
      const control = controls[i];
      if (textControlsEnabled) resetTextControl(control);
      if (control.localName === 'input') {
        const record = inputElementState(control);
        record.dirtyValue = false;
        record.dirtyCheckedness = false;
        record.value = '';
      } else if (control.localName === 'output') {
        resetOutput(control);
      } else if (control.localName === 'select') {
        const list = selectOptionList(control);
        for (let j = 0; j < list.length; j++) optionState(list[j]).dirty = false;
        selectState(control).cleared = false;
      }
    }
    // Every control of the form may have changed.
    noteCheckednessChanged(null);
  } finally {
    SetDelete(resettingForms, form);
  }
}
{
  defineFormMember('HTMLFormElement', 'reset', function reset() {
    resetForm(requireHtmlIdentity(this, 'HTMLFormElement'));
  });
}
// submit() and requestSubmit() are the submission algorithm's (FormSubmission.js).

// Output elements: value mode keeps a default value apart from the shown text.
const outputDefaults = new WeakMapCtor();
const outputDefaultDelete = uncurry(WeakMapCtor.prototype.delete);
defineReflected('HTMLOutputElement', 'value', (state) => textContentOf(state), (state, value) => {
  const text = webIdlDomString(value);
  if (!WeakMapHas(outputDefaults, state.node)) WeakMapSet(outputDefaults, state.node, textContentOf(state));
  setTextContent(state, text);
});
defineReflected('HTMLOutputElement', 'defaultValue', (state) => {
  const stored = WeakMapGet(outputDefaults, state.node);
  return stored === undefined ? textContentOf(state) : stored;
}, (state, value) => {
  const text = webIdlDomString(value);
  if (WeakMapHas(outputDefaults, state.node)) WeakMapSet(outputDefaults, state.node, text);
  else setTextContent(state, text);
});
defineReflected('HTMLOutputElement', 'type', () => 'output');
reflectStringOn('HTMLOutputElement', 'name');
function resetOutput(state) {
  const stored = WeakMapGet(outputDefaults, state.node);
  if (stored === undefined) return;
  outputDefaultDelete(outputDefaults, state.node);
  setTextContent(state, stored);
}

export { inputTypeChanged, isListedElement, firstElementWithId, formOwner, formControls, defineFormMember, isDisabledControl,
  textFieldTypes, defaultValueTypes, inputType, inputStates, inputElementState, cloneInputFormState,
  inputCheckedness, removeLineBreaks, radioGroupMembers, setCheckedness, rangeLimits, normalizeRangeValue,
  rangeValue, dateInputTypes, parseDateInputValue, inputValue, civilDays, exactDecimal, bigFloorDivide, bigCeilDivide, setInputValue, optionState, selectState,
  selectOptionList, isOptionDisabled, selectDisplaysSingle, selectedOptionStates, selectBecameMultiple,
  selectedIndexOf, setSelectedIndex, optionSelected, optionText, optionValue, formDataStates, formDataEntries,
  constructingForms, EventForForms, constructEntryList, formIsSubmitButton, validateSubmitter, FormDataInterface,
  resetForm };
