// Constraint validation of form controls: the validity flags, computed from the control's state
// each time they are read, the custom error, the messages Chromium shows, and the invalid events
// of checkValidity and reportValidity. Element internals keep their own stored flags and share the
// ValidityState interface.
import './TextControls.js'; // evaluated before this module
import { styleState } from '../style/StyleState.js';
import { styleNumberToPrecision } from '../style/StyleIntrinsics.js';
import { FunctionCall, HTML_NAMESPACE, MapGet, MathMax, MathMin, NumberCtor, NumberIsFinite, RegExpCtor, RegExpExec, SetCtor,
  SetHas, StringCtor, StringIncludes, StringIndexOf, StringSlice, WeakMapCtor, WeakMapGet, WeakMapSet, asciiLower,
  ReflectGetOwnPropertyDescriptor, TypeErrorCtor, defineProperty, newList, requireArguments, uncurry, webIdlDomString } from '../frame/intrinsics.js';
import { domException, events, illegalConstructor, illegalInvocation, nodeToken, textControlsEnabled } from '../frame/bootstrap.js';
import { ELEMENT_NODE, isConnectedState, stateOf } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { collectDescendantElements } from '../tree/collections.js';
import { textContentOf } from '../interfaces/node.js';
import { htmlInterfaces } from '../interfaces/html-elements.js';
import { constraintValidationNames, elementIsDisabled, isFormAssociatedCustom } from '../selectors/matcher.js';
import { dispatchTrustedAt } from '../components/event-paths.js';
import { noteValidityInputsChanged, readOnlyInputTypes } from '../style/StyleSnapshot.js';
import { MathFloor, MathRound, RegExpTest } from '../core/Intrinsics.js';
import { installInterface } from '../window/globals.js';
import { validityFlagNames } from '../components/custom-elements.js';
import { htmlTagIs, requireHtmlIdentity } from './tables.js';
import { defineReflected, reflectBooleanOn, reflectStringOn, stripAsciiWhitespace, webIdlLongValue } from './reflection.js';
import { bigCeilDivide, bigFloorDivide, civilDays, dateInputTypes, defineFormMember, exactDecimal, formControls, inputCheckedness, inputType, inputValue, isListedElement,
  optionValue, parseDateInputValue, radioGroupMembers, selectDisplaysSingle, selectOptionList, selectedOptionStates } from './controls.js';
import { parseNonNegativeIntegerAttribute, sanitizeInputValue, textControlState, textControlValue,
  trimAsciiWhitespace, validFloatingPointNumber } from './TextControls.js';
import { MathAbs, defineGetter } from '../window/viewport.js';
import { NumberToFixed } from '../canvas/CanvasPaint.js';
import { focusElement } from '../input/Focus.js';
const customValidityMessages = new WeakMapCtor();
const validityStateReaders = new WeakMapCtor();
const controlValidityStates = new WeakMapCtor();

class ValidityStateInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
}
function readValidityFlags(receiver) {
  const read = receiver !== null && typeof receiver === 'object' ? WeakMapGet(validityStateReaders, receiver) : undefined;
  if (read === undefined) throw illegalInvocation('ValidityState');
  return read();
}
// The getters in the order of the interface, which is not the order of the stored flags.
const validityGetterOrder = ['valueMissing', 'typeMismatch', 'patternMismatch', 'tooLong', 'tooShort', 'rangeUnderflow',
  'rangeOverflow', 'stepMismatch', 'badInput', 'customError'];
for (let i = 0; i < validityGetterOrder.length; i++) {
  const name = validityGetterOrder[i];
  defineGetter(ValidityStateInterface.prototype, name, { [name]() { return readValidityFlags(this)[name]; } }[name]);
}
{
  defineGetter(ValidityStateInterface.prototype, 'valid', function valid() { return flagsAreValid(readValidityFlags(this)); });
}
installInterface('ValidityState', ValidityStateInterface);

// A ValidityState whose getters read `read()`, a record of the ten flags.
function newValidityState(read) {
  const validity = new ValidityStateInterface(nodeToken);
  WeakMapSet(validityStateReaders, validity, read);
  return validity;
}
function flagsAreValid(flags) {
  for (let i = 0; i < validityFlagNames.length; i++) if (flags[validityFlagNames[i]]) return false;
  return true;
}

// -- which controls are candidates for constraint validation
const validatedInputTypesBarred = ' hidden reset button ';
const patternInputTypes = ' text search url tel email password ';
const lengthInputTypes = ' text search url tel email password ';
const requiredInputTypes = ' text search url tel email password date month week time datetime-local number checkbox radio file ';
const numericInputTypes = ' number range ';
function hasDatalistAncestor(state) {
  for (let p = state.parent; p !== null; p = p.parent) if (htmlTagIs(p, 'datalist')) return true;
  return false;
}
function buttonType(state) {
  const type = getAttributeValue(state, 'type');
  const lowered = type === null ? 'submit' : asciiLower(type);
  return lowered === 'reset' || lowered === 'button' ? lowered : 'submit';
}
function controlWillValidate(state) {
  const tag = state.localName;
  if (tag !== 'input' && tag !== 'textarea' && tag !== 'select' && tag !== 'button') return false;
  if (elementIsDisabled(state) || hasDatalistAncestor(state)) return false;
  if (tag === 'input') {
    const type = inputType(state);
    if (StringIncludes(validatedInputTypesBarred, ' ' + type + ' ')) return false;
    if (getAttributeValue(state, 'readonly') !== null && SetHas(readOnlyInputTypes, type)) return false;
  } else if (tag === 'textarea') {
    if (getAttributeValue(state, 'readonly') !== null) return false;
  } else if (tag === 'button') {
    if (buttonType(state) !== 'submit') return false;
  }
  return true;
}

// -- the flags
function controlValue(state) {
  if (state.localName === 'textarea') return textControlsEnabled ? textControlValue(state) : textContentOf(state);
  return textControlsEnabled ? textControlValue(state) : sanitizeInputValue(inputType(state), inputValue(state));
}
function lastEditWasByUser(state) {
  const record = textControlState(state);
  return record !== undefined && record.lastEditByUser === true;
}
function validFloat(text) {
  if (text === null || !RegExpTest(validFloatingPointNumber, text)) return null;
  const number = NumberCtor(text);
  return NumberIsFinite(number) ? number : null;
}
// The step of a number or range input, its base and limits; a null step allows any value.
function numericConstraints(state) {
  const min = validFloat(getAttributeValue(state, 'min'));
  const max = validFloat(getAttributeValue(state, 'max'));
  const stepText = getAttributeValue(state, 'step');
  let step = 1;
  if (stepText !== null && asciiLower(stripAsciiWhitespace(stepText)) === 'any') step = null;
  else {
    const parsed = validFloat(stepText);
    if (parsed !== null && parsed > 0) step = parsed;
  }
  const base = min ?? validFloat(getAttributeValue(state, 'value')) ?? 0;
  return { __proto__: null, min, max, step, base };
}
// How many steps from the base a value lies, when that is not a whole number (within the error
// that decimal steps bring); null when it is.
function stepsOffGrid(value, limits) {
  if (limits.step === null) return null;
  const steps = (value - limits.base) / limits.step;
  const nearest = MathRound(steps);
  return MathAbs(steps - nearest) <= 1e-9 * MathMax(1, MathAbs(steps)) ? null : steps;
}
const constraintEmailPattern = new RegExpCtor("^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?" +
  '(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$');
const constraintUrlScheme = /^[a-zA-Z][a-zA-Z0-9+.-]*:/;
const constraintSpecialUrl = /^(?:https?|wss?|ftp):[/\\]*[^/\\?#\s]/i;
const constraintSpecialScheme = /^(?:https?|wss?|ftp|file):/i;
const constraintFileScheme = /^file:/i;
function isValidAbsoluteUrl(text) {
  if (!RegExpTest(constraintUrlScheme, text)) return false;
  if (RegExpTest(constraintSpecialScheme, text) && !RegExpTest(constraintFileScheme, text)) return RegExpTest(constraintSpecialUrl, text);
  return true;
}
function emailAddresses(state, value) {
  const list = newList();
  if (getAttributeValue(state, 'multiple') === null) { list[0] = value; return list; }
  let start = 0;
  for (let i = 0; i <= value.length; i++) {
    if (i === value.length || value[i] === ',') {
      list[list.length] = trimAsciiWhitespace(StringSlice(value, start, i));
      start = i + 1;
    }
  }
  return list;
}
let patternFlags = null;
function patternMatcher(pattern) {
  if (patternFlags === null) {
    try { new RegExpCtor('', 'v'); patternFlags = 'v'; } catch (ignored) { patternFlags = 'u'; }
  }
  try { return new RegExpCtor('^(?:' + pattern + ')$', patternFlags); } catch (ignored) { return null; }
}
function radioGroupChecked(state) {
  if (inputCheckedness(state)) return true;
  const members = radioGroupMembers(state);
  for (let i = 0; i < members.length; i++) if (inputCheckedness(members[i])) return true;
  return false;
}
function radioGroupRequired(state) {
  if (getAttributeValue(state, 'required') !== null) return true;
  const members = radioGroupMembers(state);
  for (let i = 0; i < members.length; i++) if (getAttributeValue(members[i], 'required') !== null) return true;
  return false;
}
function selectValueMissing(state) {
  if (getAttributeValue(state, 'required') === null) return false;
  const selected = selectedOptionStates(state);
  if (selected.length === 0) return true;
  if (selected.length > 1 || !selectDisplaysSingle(state)) return false;
  const first = selectOptionList(state)[0];
  return selected[0] === first && first.parent === state && optionValue(first) === '';
}
function emptyValidityFlags() {
  const flags = { __proto__: null };
  for (let i = 0; i < validityFlagNames.length; i++) flags[validityFlagNames[i]] = false;
  return flags;
}
// The flags of a control, with what the message needs: `emailAddress` (the first bad address),
// `length`, `steps` (from the base) and the numeric limits.
function controlValidityFlags(state) {
  const flags = emptyValidityFlags();
  flags.customError = (WeakMapGet(customValidityMessages, state.node) ?? '') !== '';
  // A control barred from validation suffers from nothing but its custom error.
  if (!controlWillValidate(state)) return flags;
  const tag = state.localName;
  if (tag === 'select') {
    flags.valueMissing = selectValueMissing(state);
    return flags;
  }
  if (tag !== 'input' && tag !== 'textarea') return flags;
  const type = tag === 'textarea' ? 'textarea' : inputType(state);
  const value = type === 'checkbox' || type === 'radio' || type === 'file' ? '' : controlValue(state);
  const required = getAttributeValue(state, 'required') !== null;
  if (type === 'checkbox') flags.valueMissing = required && !inputCheckedness(state);
  // A radio without a name belongs to no group, so Chromium never finds its value missing.
  else if (type === 'radio') {
    flags.valueMissing = (getAttributeValue(state, 'name') ?? '') !== '' && radioGroupRequired(state) && !radioGroupChecked(state);
  }
  else if (type === 'file') flags.valueMissing = required;
  else if (type === 'textarea' || StringIncludes(requiredInputTypes, ' ' + type + ' ')) flags.valueMissing = required && value === '';
  if (value === '') return flags;
  if (type === 'email') {
    const addresses = emailAddresses(state, value);
    for (let i = 0; i < addresses.length; i++) {
      if (!RegExpTest(constraintEmailPattern, addresses[i])) { flags.typeMismatch = true; flags.emailAddress = addresses[i]; break; }
    }
  } else if (type === 'url') {
    flags.typeMismatch = !isValidAbsoluteUrl(value);
  }
  const pattern = getAttributeValue(state, 'pattern');
  if (pattern !== null && StringIncludes(patternInputTypes, ' ' + type + ' ')) {
    const matcher = patternMatcher(pattern);
    if (matcher !== null) {
      const values = type === 'email' ? emailAddresses(state, value) : [value];
      for (let i = 0; i < values.length; i++) if (!RegExpTest(matcher, values[i])) flags.patternMismatch = true;
    }
  }
  if ((type === 'textarea' || StringIncludes(lengthInputTypes, ' ' + type + ' ')) && lastEditWasByUser(state)) {
    // Length limits only judge what the user typed, never a value script gave.
    const maxLength = parseNonNegativeIntegerAttribute(getAttributeValue(state, 'maxlength'), -1);
    const minLength = parseNonNegativeIntegerAttribute(getAttributeValue(state, 'minlength'), -1);
    flags.tooLong = maxLength >= 0 && value.length > maxLength;
    flags.tooShort = minLength >= 0 && value.length < minLength;
    flags.length = value.length;
  }
  if (StringIncludes(numericInputTypes, ' ' + type + ' ')) {
    const number = validFloat(value);
    if (number !== null) {
      const limits = numericConstraints(state);
      flags.limits = limits;
      flags.rangeUnderflow = limits.min !== null && number < limits.min;
      flags.rangeOverflow = limits.max !== null && number > limits.max;
      const steps = stepsOffGrid(number, limits);
      if (steps !== null) { flags.stepMismatch = true; flags.steps = steps; }
    }
  }
  if (SetHas(dateInputTypes, type)) {
    const number = parseDateInputValue(type, value);
    if (number !== null) {
      const limits = dateRangeLimits(state, type);
      flags.dateLimits = limits;
      if (limits.reversed) {
        // A time range whose maximum is before its minimum wraps past midnight.
        const outside = number < limits.min && number > limits.max;
        flags.rangeUnderflow = outside;
        flags.rangeOverflow = outside;
      } else {
        flags.rangeUnderflow = limits.min !== null && number < limits.min;
        flags.rangeOverflow = limits.max !== null && number > limits.max;
      }
      if (limits.step !== null && (number - limits.base) % limits.step !== 0) {
        flags.stepMismatch = true;
        flags.steps = MathFloor((number - limits.base) / limits.step);
      }
    }
  }
  return flags;
}
// The step of each date and time type in its own units (days, months, milliseconds), by default
// and per unit of the step attribute; weeks are not stepped.
const dateStepUnits = { __proto__: null, date: [1, 1], month: [1, 1], time: [60000, 1000], 'datetime-local': [60000, 1000] };
function dateRangeLimits(state, type) {
  const min = parseDateInputValue(type, getAttributeValue(state, 'min'));
  const max = parseDateInputValue(type, getAttributeValue(state, 'max'));
  const reversed = type === 'time' && min !== null && max !== null && max < min;
  const units = dateStepUnits[type];
  let step = null;
  if (units !== undefined) {
    step = units[0];
    const stepText = getAttributeValue(state, 'step');
    if (stepText !== null && asciiLower(stripAsciiWhitespace(stepText)) === 'any') step = null;
    else {
      const parsed = validFloat(stepText);
      if (parsed !== null && parsed > 0) step = MathMax(1, MathRound(parsed * units[1]));
    }
  }
  const base = min ?? parseDateInputValue(type, getAttributeValue(state, 'value')) ?? (type === 'month' ? 1970 * 12 : 0);
  return { __proto__: null, min, max, reversed, step, base };
}
// A date or time number of a type back as the type's valid string.
function twoDigits(number) {
  return (number < 10 ? '0' : '') + StringCtor(number);
}
function yearText(year) {
  const text = StringCtor(year);
  return text.length >= 4 ? text : StringSlice('000' + text, text.length - 1);
}
function civilDateText(days) {
  const z = days + 719468;
  const era = MathFloor(z / 146097);
  const doe = z - era * 146097;
  const yoe = MathFloor((doe - MathFloor(doe / 1460) + MathFloor(doe / 36524) - MathFloor(doe / 146096)) / 365);
  const doy = doe - (365 * yoe + MathFloor(yoe / 4) - MathFloor(yoe / 100));
  const mp = MathFloor((5 * doy + 2) / 153);
  const day = doy - MathFloor((153 * mp + 2) / 5) + 1;
  const month = mp < 10 ? mp + 3 : mp - 9;
  const year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return yearText(year) + '-' + twoDigits(month) + '-' + twoDigits(day);
}
function timeOfDayText(ms) {
  const seconds = MathFloor(ms / 1000) % 60;
  const minutes = MathFloor(ms / 60000) % 60;
  const text = twoDigits(MathFloor(ms / 3600000)) + ':' + twoDigits(minutes);
  return seconds === 0 ? text : text + ':' + twoDigits(seconds);
}
function dateInputText(type, number) {
  if (type === 'date') return civilDateText(number);
  if (type === 'month') return yearText(MathFloor(number / 12)) + '-' + twoDigits((number % 12) + 1);
  if (type === 'time') return timeOfDayText(number);
  const days = MathFloor(number / 86400000);
  return civilDateText(days) + 'T' + timeOfDayText(number - days * 86400000);
}
// For :in-range and :out-of-range: whether a control that has range limits (a range input, or a
// number, date or time input with a valid min or max) is out of them; null for any other element.
function elementOutOfRange(element) {
  if (element.namespace !== HTML_NAMESPACE || element.localName !== 'input') return null;
  const type = inputType(element);
  if (type === 'range') return controlWillValidate(element) ? false : null;
  if (type !== 'number' && !SetHas(dateInputTypes, type)) return null;
  if (!controlWillValidate(element)) return null;
  const parse = (text) => (type === 'number' ? validFloat(text) : parseDateInputValue(type, text));
  // Without limits only an empty value (one that parses to no number) is in range, as Chromium has it.
  if (parse(getAttributeValue(element, 'min')) === null && parse(getAttributeValue(element, 'max')) === null) {
    return parse(controlValue(element)) === null ? false : null;
  }
  const flags = controlValidityFlags(element);
  return flags.rangeUnderflow || flags.rangeOverflow;
}
// For :required and :optional: 'required' for a control that takes the attribute and has it,
// 'optional' for other inputs, selects, textareas and buttons, else null.
const requiredAttributeControls = new SetCtor(['select', 'textarea']);
function elementRequiredness(element) {
  if (element.namespace !== HTML_NAMESPACE) return null;
  const name = element.localName;
  const required = getAttributeValue(element, 'required') !== null;
  if (name === 'input') {
    return required && StringIncludes(requiredInputTypes, ' ' + inputType(element) + ' ') ? 'required' : 'optional';
  }
  if (SetHas(requiredAttributeControls, name)) return required ? 'required' : 'optional';
  return name === 'button' ? 'optional' : null;
}
// For :user-valid and :user-invalid: the validity of a control the user has edited, else null.
function elementUserValidity(element) {
  if (element.namespace !== HTML_NAMESPACE) return null;
  const name = element.localName;
  if ((name !== 'input' && name !== 'textarea') || !lastEditWasByUser(element)) return null;
  return elementConstraintInvalid(element);
}

// -- the messages
// The digits after the point that a number's shortest form has (1.5e-7 has 8).
function decimalsOf(number) {
  const text = StringCtor(number);
  const e = StringIndexOf(text, 'e-');
  const mantissa = e < 0 ? text : StringSlice(text, 0, e);
  const dot = StringIndexOf(mantissa, '.');
  const fraction = dot < 0 ? 0 : mantissa.length - dot - 1;
  return MathMin(20, fraction + (e < 0 ? 0 : NumberCtor(StringSlice(text, e + 2))));
}
function stepValueText(number, limits) {
  const digits = MathMax(decimalsOf(limits.step), decimalsOf(limits.base));
  return StringCtor(NumberCtor(NumberToFixed(number, MathMin(20, digits))));
}
// A valid date or time string as Chromium's messages show it (its English forms).
const monthNames = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October',
  'November', 'December'];
function timeLimitText(text) {
  const hour = NumberCtor(StringSlice(text, 0, 2));
  const seconds = text.length >= 8 && StringSlice(text, 6, 8) !== '00' ? ':' + StringSlice(text, 6, 8) : '';
  return StringCtor(hour % 12 === 0 ? 12 : hour % 12) + ':' + StringSlice(text, 3, 5) + seconds + (hour < 12 ? '\u202fAM' : '\u202fPM');
}
function dateLimitText(type, text) {
  if (text === null) return '';
  if (type === 'time') return timeLimitText(text);
  if (type === 'month') {
    const dash = StringIndexOf(text, '-');
    return monthNames[NumberCtor(StringSlice(text, dash + 1)) - 1] + ' ' + StringSlice(text, 0, dash);
  }
  if (type === 'week') {
    const dash = StringIndexOf(text, '-');
    return 'Week ' + StringSlice(text, dash + 2) + ', ' + StringSlice(text, 0, dash);
  }
  let split = StringIndexOf(text, 'T');
  if (split < 0) split = StringIndexOf(text, ' ');
  const date = type === 'date' ? text : StringSlice(text, 0, split);
  const dash = date.length - 6;
  const shown = StringSlice(date, dash + 1, dash + 3) + '/' + StringSlice(date, dash + 4) + '/' + StringSlice(date, 0, dash);
  return type === 'date' ? shown : shown + ', ' + timeLimitText(StringSlice(text, split + 1));
}
function emailMismatchMessage(address) {
  const at = StringIndexOf(address, '@');
  if (at < 0) return "Please include an '@' in the email address. '" + address + "' is missing an '@'.";
  const local = StringSlice(address, 0, at);
  const domain = StringSlice(address, at + 1);
  if (local === '') return "Please enter a part followed by '@'. '" + address + "' is incomplete.";
  if (domain === '') return "Please enter a part following '@'. '" + address + "' is incomplete.";
  const localMatch = RegExpExec(/[^a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]/, local);
  if (localMatch !== null) return "A part followed by '@' should not contain the symbol '" + localMatch[0] + "'.";
  const domainMatch = RegExpExec(/[^a-zA-Z0-9.-]/, domain);
  if (domainMatch !== null) return "A part following '@' should not contain the symbol '" + domainMatch[0] + "'.";
  if (domain[0] === '.' || domain[domain.length - 1] === '.' || StringIncludes(domain, '..')) return "'.' is used at a wrong position in '" + domain + "'.";
  return 'Please enter an email address.';
}
function valueMissingMessage(state) {
  if (state.localName === 'select') return 'Please select an item in the list.';
  if (state.localName === 'input') {
    const type = inputType(state);
    if (type === 'checkbox') return 'Please check this box if you want to proceed.';
    if (type === 'radio') return 'Please select one of these options.';
    if (type === 'file') return 'Please select a file.';
  }
  return 'Please fill out this field.';
}
function controlValidationMessage(state, flags) {
  const custom = WeakMapGet(customValidityMessages, state.node) ?? '';
  if (flags.customError) return custom;
  if (flags.valueMissing) return valueMissingMessage(state);
  if (flags.typeMismatch) return inputType(state) === 'email' ? emailMismatchMessage(flags.emailAddress) : 'Please enter a URL.';
  if (flags.patternMismatch) return 'Please match the requested format.';
  if (flags.tooLong) {
    return 'Please shorten this text to ' + getAttributeValue(state, 'maxlength') + ' characters or less (you are currently using ' +
      flags.length + ' characters).';
  }
  if (flags.tooShort) {
    return 'Please lengthen this text to ' + getAttributeValue(state, 'minlength') + ' characters or more (you are currently using ' +
      flags.length + ' characters).';
  }
  const dates = flags.dateLimits;
  if (dates !== undefined && (flags.rangeUnderflow || flags.rangeOverflow)) {
    const type = inputType(state);
    const min = dateLimitText(type, getAttributeValue(state, 'min'));
    const max = dateLimitText(type, getAttributeValue(state, 'max'));
    if (dates.reversed) return 'Value must be between ' + min + ' and ' + max + '.';
    if (dates.min !== null && dates.max !== null && dates.max < dates.min) {
      return 'Minimum date (' + min + ') must come before Maximum date (' + max + ').';
    }
    return flags.rangeUnderflow ? 'Value must be ' + min + ' or later.' : 'Value must be ' + max + ' or earlier.';
  }
  if (dates !== undefined && flags.stepMismatch) {
    const type = inputType(state);
    const below = dates.base + flags.steps * dates.step;
    return 'Please enter a valid value. The two nearest valid values are ' + dateLimitText(type, dateInputText(type, below)) +
      ' and ' + dateLimitText(type, dateInputText(type, below + dates.step)) + '.';
  }
  const limits = flags.limits;
  if (flags.rangeUnderflow) return 'Value must be greater than or equal to ' + StringCtor(limits.min) + '.';
  if (flags.rangeOverflow) return 'Value must be less than or equal to ' + StringCtor(limits.max) + '.';
  if (flags.stepMismatch) {
    const below = limits.base + MathFloor(flags.steps) * limits.step;
    const above = below + limits.step;
    const low = stepValueText(below, limits);
    if (limits.max !== null && above > limits.max) return 'Please enter a valid value. The nearest valid value is ' + low + '.';
    return 'Please enter a valid value. The two nearest valid values are ' + low + ' and ' + stepValueText(above, limits) + '.';
  }
  return '';
}

// -- the members
// Fires invalid at the control when it is a candidate and is not valid; gives whether it was valid
// and, for an invalid control, whether the event was left uncancelled.
function checkControlValidity(state) {
  if (!controlWillValidate(state) || flagsAreValid(controlValidityFlags(state))) return { __proto__: null, valid: true };
  const EventCtor = events.Event;
  const uncancelled = dispatchTrustedAt(state.node, new EventCtor('invalid', { cancelable: true }));
  return { __proto__: null, valid: false, uncancelled: uncancelled !== false };
}
// reportValidity shows no bubble; the first invalid control that nobody handled takes the focus.
function focusReportedControl(state) {
  if (typeof focusElement === 'function' && isConnectedState(state)) focusElement(state);
}
for (const interfaceName of ['HTMLInputElement', 'HTMLTextAreaElement', 'HTMLSelectElement', 'HTMLButtonElement',
  'HTMLFieldSetElement', 'HTMLOutputElement', 'HTMLObjectElement']) {
  if (MapGet(htmlInterfaces, interfaceName) === undefined) continue;
  defineReflected(interfaceName, 'willValidate', controlWillValidate);
  defineReflected(interfaceName, 'validity', (state) => {
    let validity = WeakMapGet(controlValidityStates, state.node);
    if (validity === undefined) {
      validity = newValidityState(() => controlValidityFlags(state));
      WeakMapSet(controlValidityStates, state.node, validity);
    }
    return validity;
  });
  defineReflected(interfaceName, 'validationMessage', (state) => {
    if (!controlWillValidate(state)) return '';
    return controlValidationMessage(state, controlValidityFlags(state));
  });
  defineFormMember(interfaceName, 'checkValidity', function checkValidity() {
    return checkControlValidity(requireHtmlIdentity(this, interfaceName)).valid;
  });
  defineFormMember(interfaceName, 'reportValidity', function reportValidity() {
    const state = requireHtmlIdentity(this, interfaceName);
    const outcome = checkControlValidity(state);
    if (!outcome.valid && outcome.uncancelled) focusReportedControl(state);
    return outcome.valid;
  });
  defineFormMember(interfaceName, 'setCustomValidity', function setCustomValidity(error) {
    const state = requireHtmlIdentity(this, interfaceName);
    requireArguments('setCustomValidity', arguments.length, 1);
    WeakMapSet(customValidityMessages, state.node, webIdlDomString(error));
    styleState.styleGeneration++;
    noteValidityInputsChanged(state);
  });
}
// For :invalid and :valid: whether a control that takes part in validation is invalid (null for one
// that does not), and whether a form or fieldset holds an invalid one.
function nativeConstraintInvalid(element) {
  const tag = element.localName;
  if (tag === 'form' || tag === 'fieldset') {
    const controls = tag === 'form' ? formControls(element, true)
      : collectDescendantElements(element, (node) => isListedElement(node));
    for (let i = 0; i < controls.length; i++) {
      if (controlWillValidate(controls[i]) && !flagsAreValid(controlValidityFlags(controls[i]))) return true;
    }
    return false;
  }
  if (!controlWillValidate(element)) return null;
  return !flagsAreValid(controlValidityFlags(element));
}
// What :valid and :invalid see: whether the element is invalid, or null when it is neither (not a
// candidate for constraint validation).
function elementConstraintInvalid(element) {
  if (element.namespace === HTML_NAMESPACE && SetHas(constraintValidationNames, element.localName)) {
    return nativeConstraintInvalid(element);
  }
  if (!isFormAssociatedCustom(element)) return null;
  if (elementIsDisabled(element) || getAttributeValue(element, 'readonly') !== null) return null;
  for (let p = element.parent; p !== null; p = p.parent) {
    if (p.type === ELEMENT_NODE && p.namespace === HTML_NAMESPACE && p.localName === 'datalist') return null;
  }
  return element.validityFlags !== undefined && element.validityFlags !== 0;
}
// The content attributes of the constraints.
for (const interfaceName of ['HTMLInputElement', 'HTMLTextAreaElement', 'HTMLSelectElement']) {
  reflectBooleanOn(interfaceName, 'required');
}
reflectBooleanOn('HTMLInputElement', 'multiple');
reflectStringOn('HTMLInputElement', 'pattern');
reflectBooleanOn('HTMLInputElement', 'formNoValidate');
reflectBooleanOn('HTMLFormElement', 'noValidate');
// A form checks every control it owns, firing invalid at each invalid one.
function checkFormValidity(form, report) {
  const controls = formControls(form, true);
  let valid = true;
  let focused = !report;
  for (let i = 0; i < controls.length; i++) {
    const outcome = checkControlValidity(controls[i]);
    if (outcome.valid) continue;
    valid = false;
    if (!focused && outcome.uncancelled) { focusReportedControl(controls[i]); focused = true; }
  }
  return valid;
}
{
  defineFormMember('HTMLFormElement', 'checkValidity', function checkValidity() {
    return checkFormValidity(requireHtmlIdentity(this, 'HTMLFormElement'), false);
  });
}
{
  defineFormMember('HTMLFormElement', 'reportValidity', function reportValidity() {
    return checkFormValidity(requireHtmlIdentity(this, 'HTMLFormElement'), true);
  });
}

// -- stepUp and stepDown
// Each steppable type's value as a number in its own units (days, months, milliseconds; a week as
// the day of its Monday),
// the scale from the step attribute to those units, its default step and base, and the limits it
// has without min and max. Stepping is done on exact decimals so decimal steps land on the grid.
const BigIntCtor = BigInt;
const weekStepPattern = /^([0-9]{4,})-W([0-9]{2})$/;
// A week as the days since 1970-01-01 of its Monday; its year is the year of its Thursday.
function weekMonday(text) {
  if (parseDateInputValue('week', text) === null) return null;
  const m = RegExpExec(weekStepPattern, text);
  const jan4 = civilDays(NumberCtor(m[1]), 1, 4);
  return jan4 - (((jan4 % 7) + 7 + 3) % 7) + (NumberCtor(m[2]) - 1) * 7;
}
function weekText(days) {
  const thursday = days - (((days % 7) + 7 + 3) % 7) + 3;
  const date = civilDateText(thursday);
  const year = NumberCtor(StringSlice(date, 0, StringIndexOf(date, '-', 1)));
  return yearText(year) + '-W' + twoDigits(MathFloor((thursday - civilDays(year, 1, 1)) / 7) + 1);
}
function threeDigits(number) {
  return (number < 10 ? '00' : number < 100 ? '0' : '') + StringCtor(number);
}
// A time of day written to the precision its step can reach.
function steppedTimeText(ms, step) {
  const seconds = MathFloor(ms / 1000) % 60;
  const fraction = ms % 1000;
  let text = twoDigits(MathFloor(ms / 3600000)) + ':' + twoDigits(MathFloor(ms / 60000) % 60);
  const precision = step % 60000 === 0 ? 0 : step % 1000 === 0 ? 1 : 2;
  if (precision > 0 || seconds !== 0 || fraction !== 0) text += ':' + twoDigits(seconds);
  if (precision > 1 || fraction !== 0) text += '.' + threeDigits(fraction);
  return text;
}
const parseDateOf = (type) => (text) => parseDateInputValue(type, text);
const steppingRules = {
  __proto__: null,
  number: { __proto__: null, parse: validFloat, text: (n) => (n === 0 ? '0' : StringCtor(n)),
    scale: 1, integral: false, step: 1, base: 0, zero: 0, min: null, max: null },
  range: { __proto__: null, parse: validFloat, text: (n) => (n === 0 ? '0' : StringCtor(n)),
    scale: 1, integral: false, step: 1, base: 0, zero: 0, min: '0', max: '100' },
  date: { __proto__: null, parse: parseDateOf('date'), text: (n) => dateInputText('date', n),
    scale: 1, integral: true, step: 1, base: 0, zero: 0, min: '0001-01-01', max: '275760-09-13' },
  month: { __proto__: null, parse: parseDateOf('month'), text: (n) => dateInputText('month', n),
    scale: 1, integral: true, step: 1, base: 1970 * 12, zero: 1970 * 12, min: '0001-01', max: '275760-09' },
  week: { __proto__: null, parse: weekMonday, text: weekText,
    scale: 7, integral: true, step: 1, base: -3, zero: 0, min: '0001-W01', max: '275760-W37' },
  time: { __proto__: null, parse: parseDateOf('time'), text: null,
    scale: 1000, integral: false, step: 60, base: 0, zero: 0, min: '00:00', max: '23:59:59.999' },
  'datetime-local': { __proto__: null, parse: parseDateOf('datetime-local'), text: null,
    scale: 1000, integral: false, step: 60, base: 0, zero: 0, min: '0001-01-01T00:00', max: '275760-09-13T00:00' },
};
function steppedText(type, rule, number, step) {
  if (type === 'time') return steppedTimeText(number, step);
  if (type === 'datetime-local') {
    const days = MathFloor(number / 86400000);
    // A local date and time is written in its shortest form, whatever the step.
    return civilDateText(days) + 'T' + steppedTimeText(number - days * 86400000, 60000);
  }
  return rule.text(number);
}
// The allowed step in the type's units, or null for `step="any"`.
function allowedStep(state, rule) {
  const text = getAttributeValue(state, 'step');
  if (text !== null && asciiLower(stripAsciiWhitespace(text)) === 'any') return null;
  const parsed = validFloat(text);
  const step = parsed !== null && parsed > 0 ? parsed : rule.step;
  if (rule.integral) return MathMax(1, MathRound(step)) * rule.scale;
  return rule.scale === 1 ? step : MathMax(1, MathRound(step * rule.scale));
}
function scaledDecimals(numbers) {
  const parts = newList();
  let exponent = 0;
  for (let i = 0; i < numbers.length; i++) {
    // Numbers are taken to the 15 significant digits a double holds for certain.
    parts[i] = exactDecimal(NumberCtor(styleNumberToPrecision(numbers[i], 15)));
    exponent = MathMin(exponent, parts[i].exponent);
  }
  const out = newList();
  for (let i = 0; i < parts.length; i++) out[i] = parts[i].digits * 10n ** BigIntCtor(parts[i].exponent - exponent);
  out[parts.length] = exponent;
  return out;
}
const inputValueMember = ReflectGetOwnPropertyDescriptor(MapGet(htmlInterfaces, 'HTMLInputElement').prototype, 'value');
function stepInput(element, count) {
  const state = requireHtmlIdentity(element, 'HTMLInputElement');
  const type = inputType(state);
  const rule = steppingRules[type];
  if (rule === undefined) throw domException('InvalidStateError', 'This form element is not steppable.');
  const step = allowedStep(state, rule);
  if (step === null) throw domException('InvalidStateError', 'This form element does not have an allowed value step.');
  const given = (name) => rule.parse(getAttributeValue(state, name));
  let min = given('min'), max = given('max');
  const base = min ?? given('value') ?? rule.base;
  if (min === null && rule.min !== null) min = rule.parse(rule.min);
  if (max === null && rule.max !== null) max = rule.parse(rule.max);
  // A range whose maximum is below its minimum has only its minimum.
  if (type === 'range' && min !== null && max !== null && max < min) max = min;
  if (min !== null && max !== null && min > max) return;
  // An empty or unreadable value steps from the type's zero (1970-01-01, midnight, 0).
  const parsed = rule.parse(FunctionCall(inputValueMember.get, element));
  const current = parsed ?? rule.zero;
  const scaled = scaledDecimals([current, step, base, min ?? 0, max ?? 0]);
  const v = scaled[0], s = scaled[1], b = scaled[2], lo = scaled[3], hi = scaled[4], exponent = scaled[5];
  let n = BigIntCtor(count);
  let next = v;
  // A value off the grid first moves to the grid line on the side it steps towards.
  if ((v - b) % s !== 0n) {
    if (n < 0n) { next = b + bigFloorDivide(v - b, s) * s; n += 1n; }
    else if (n > 0n) { next = b + bigCeilDivide(v - b, s) * s; n -= 1n; }
  }
  next += s * n;
  if (min !== null && next < lo) next = b + bigCeilDivide(lo - b, s) * s;
  if (max !== null && next > hi) next = b + bigFloorDivide(hi - b, s) * s;
  // A valid value never moves against the call's direction; an empty one lands wherever the limits put it.
  if (parsed !== null && ((n < 0n && v < next) || (n > 0n && v > next))) return;
  const digits = StringCtor(next < 0n ? -next : next);
  const number = NumberCtor((next < 0n ? '-' : '') + digits + 'e' + exponent);
  FunctionCall(inputValueMember.set, element, steppedText(type, rule, number, step));
}
{
  defineFormMember('HTMLInputElement', 'stepUp', function stepUp(count = 1) {
    stepInput(this, webIdlLongValue(count));
  });
  defineFormMember('HTMLInputElement', 'stepDown', function stepDown(count = 1) {
    stepInput(this, -webIdlLongValue(count));
  });
}

// -- valueAsNumber and valueAsDate: a date as milliseconds since 1970-01-01 UTC (a week as its
// Monday's), a month as months since 1970-01, a time as milliseconds since midnight.
const DateCtor = Date;
const dateTimeValue = uncurry(Date.prototype.getTime);
const dateUTCFullYear = uncurry(Date.prototype.getUTCFullYear);
const dateUTCMonth = uncurry(Date.prototype.getUTCMonth);
const dayMs = 86400000;
// The latest moment a Date holds, and the first day of year 1 (days since 1970-01-01).
const latestDateMs = 8.64e15;
const firstDay = civilDays(1, 1, 1);
const monthsTo1970 = 1970 * 12;
// The largest month count whose year is 275760 September at most.
const lastMonth = 275760 * 12 + 8;
const valueAsNumberTypes = ' number range date month week time datetime-local ';
const valueAsDateTypes = ' date month week time ';
function requireInput(receiver) {
  const state = stateOf(receiver);
  if (state === undefined || !htmlTagIs(state, 'input')) throw new TypeErrorCtor('Illegal invocation');
  return state;
}
function inputNumberOf(state, type) {
  const text = FunctionCall(inputValueMember.get, state.node);
  if (type === 'number') {
    const n = validFloat(text);
    return n === null ? NaN : n === 0 ? 0 : n;
  }
  if (type === 'range') return NumberCtor(text);
  if (type === 'week') {
    const monday = weekMonday(text);
    return monday === null ? NaN : monday * dayMs;
  }
  const parsed = parseDateInputValue(type, text);
  if (parsed === null) return NaN;
  if (type === 'date') return parsed * dayMs;
  if (type === 'month') return parsed - monthsTo1970;
  return parsed;
}
// The value text for a number in the type's units; empty where the type holds no such moment.
function inputTextOfNumber(type, number) {
  if (number !== number) return '';
  if (type === 'number') return number === 0 ? '0' : StringCtor(number);
  if (type === 'range') return StringCtor(number);
  if (type === 'time') {
    const ms = MathFloor(number) % dayMs;
    return steppedTimeText(ms < 0 ? ms + dayMs : ms, 60000);
  }
  if (type === 'month') {
    const months = (number < 0 ? -MathRound(-number) : MathRound(number)) + monthsTo1970;
    return months < 12 || months > lastMonth ? '' : dateInputText('month', months);
  }
  if (type === 'week') {
    const days = MathFloor(number / dayMs);
    return days < firstDay || days > latestDateMs / dayMs ? '' : weekText(days);
  }
  if (number > latestDateMs || number < firstDay * dayMs) return '';
  if (type === 'date') return civilDateText(MathFloor(number / dayMs));
  const ms = MathRound(number);
  const days = MathFloor(ms / dayMs);
  // A local date and time drops its fraction's trailing zeros (.88, not .880); a time keeps three digits.
  let time = steppedTimeText(ms - days * dayMs, 60000);
  if (StringIndexOf(time, '.') >= 0) {
    let end = time.length;
    while (time[end - 1] === '0') end--;
    time = StringSlice(time, 0, end);
  }
  return civilDateText(days) + 'T' + time;
}
{
  const numberContext = "Failed to set the 'valueAsNumber' property on 'HTMLInputElement': ";
  const dateContext = "Failed to set the 'valueAsDate' property on 'HTMLInputElement': ";
  const members = {
    get valueAsNumber() {
      const state = requireInput(this);
      const type = inputType(state);
      return StringIncludes(valueAsNumberTypes, ' ' + type + ' ') ? inputNumberOf(state, type) : NaN;
    },
    set valueAsNumber(value) {
      const state = requireInput(this);
      if (typeof value === 'symbol' || typeof value === 'bigint') {
        throw new TypeErrorCtor(numberContext + 'Cannot convert a ' + (typeof value === 'symbol' ? 'Symbol' : 'BigInt') +
          ' value to a number');
      }
      const number = NumberCtor(value);
      if (number === Infinity || number === -Infinity) throw new TypeErrorCtor(numberContext + 'The value provided is infinite.');
      const type = inputType(state);
      if (!StringIncludes(valueAsNumberTypes, ' ' + type + ' ')) {
        throw domException('InvalidStateError', numberContext + 'This input element does not support Number values.');
      }
      FunctionCall(inputValueMember.set, state.node, inputTextOfNumber(type, number));
    },
    get valueAsDate() {
      const state = requireInput(this);
      const type = inputType(state);
      if (!StringIncludes(valueAsDateTypes, ' ' + type + ' ')) return null;
      const number = inputNumberOf(state, type);
      if (number !== number) return null;
      if (type !== 'month') return new DateCtor(number);
      // Years below 100 taken as they are (Date.UTC would read them as 19xx).
      const months = number + monthsTo1970;
      return new DateCtor(civilDays(MathFloor(months / 12), (months % 12) + 1, 1) * dayMs);
    },
    set valueAsDate(value) {
      const state = requireInput(this);
      let time = NaN;
      if (value !== null && value !== undefined) {
        if (typeof value !== 'object' && typeof value !== 'function') {
          throw new TypeErrorCtor(dateContext + "Failed to convert value to 'object'.");
        }
        try {
          time = dateTimeValue(value);
        } catch (error) {
          throw new TypeErrorCtor(dateContext + 'The provided value is not a Date.');
        }
      }
      const type = inputType(state);
      if (!StringIncludes(valueAsDateTypes, ' ' + type + ' ')) {
        throw domException('InvalidStateError', dateContext + 'This input element does not support Date values.');
      }
      // A month is the Date's own UTC year and month.
      const text = type === 'month' && time === time
        ? inputTextOfNumber('month', (dateUTCFullYear(value) - 1970) * 12 + dateUTCMonth(value)) : inputTextOfNumber(type, time);
      FunctionCall(inputValueMember.set, state.node, text);
    },
  };
  const prototype = MapGet(htmlInterfaces, 'HTMLInputElement').prototype;
  for (const name of ['valueAsNumber', 'valueAsDate']) {
    const d = ReflectGetOwnPropertyDescriptor(members, name);
    defineProperty(prototype, name, { get: d.get, set: d.set, enumerable: true, configurable: true });
  }
}

export { newValidityState, buttonType, elementOutOfRange, elementRequiredness, elementUserValidity,
  elementConstraintInvalid, checkFormValidity };
