// The snapshot a full style request carries: one record per element in tree order with its
// selector inputs, and the sheets with their scopes. Element identities are stable for life.
import './StyleRows.js'; // evaluated before this module
import { ArrayJoin, Float64ArrayCtor, FunctionCall, HTML_NAMESPACE, MapCtor, MapForEach, MapGet, MapHas, MapSet,
  NumberCtor, SVG_NAMESPACE_URI, SetAdd, SetClear, SetCtor, SetDelete, SetForEach, SetHas, SetSize, StringIncludes,
  StringIndexOf, StringSlice, StringToLowerCase, WeakMapCtor, WeakMapGet, WeakMapSet, newList, trimCssWhitespace } from '../frame/intrinsics.js';
import { native, svgLayerNodes } from '../frame/bootstrap.js';
import { CDATA_SECTION_NODE, ELEMENT_NODE, TEXT_NODE, documentElementState, isConnectedState, rootState, stateOf } from '../tree/node-state.js';
import { getAttributeValue, parseOrderedSet } from '../tree/attributes.js';
import { childTextOf } from '../components/scripts.js';
import { isShadowRootState } from '../components/event-paths.js';
import { styleListPush, styleMapClear, styleMapSize, styleRegExpTest, styleReplaceMatches, styleStartsWith, styleTypedArraySet } from './StyleIntrinsics.js';
import { cssIdentifierChar, cssInertEnd, cssSkipTrivia } from './CssScanner.js';
import { declarationBlockForCascade, shimmedCssCustomPrefix, styleSheetForCascade } from './CssShim.js';
import { userAgentCascadeCss } from './UserAgentSheet.js';
import { serializeStyleDeclarations } from './InlineStyle.js';
import { cssomStyleElementText } from './CssomSheets.js';
import { computedValuesOf, layoutElementInputChanged, layoutTreeChanged, styleRenders } from './StyleClient.js';
import { StringTrim } from '../core/Intrinsics.js';
import { MapSize } from '../layout/LayoutDriver.js';
import { layoutBoxOf } from '../layout/LayoutBoxes.js';
import { documentBaseURL, parseReflectedURL } from '../forms/reflection.js';
import { formOwner, inputCheckedness, inputElementState, inputType, inputValue, isListedElement, optionSelected, radioGroupMembers,
  selectOptionList } from '../forms/controls.js';
import { collectDescendantElements } from '../tree/collections.js';
import { textControlState, textControlValue } from '../forms/TextControls.js';
import { elementConstraintInvalid, elementOutOfRange } from '../forms/validity.js';
import { elementIsDisabled, isFormAssociatedCustom, selectorFormOwner } from '../selectors/matcher.js';
import { markPaintDirty, notePaintControlRepaint } from '../paint/PaintState.js';
import { svgTransformAttributeCss } from '../svg/SvgPathData.js';
import { nonRenderingSvgElements } from '../svg/SvgScene.js';
import { isSvgRoot, nearestSvgRoot } from '../svg/SvgRaster.js';
import { svgLayerTranslation, svgOwnerLayers } from '../svg/SvgLayers.js';
import { changedStyleNames } from '../paint/StylePatch.js';
import { focusState, htmlName, isContentEditableElement, labelledControl } from '../input/Focus.js';
import { mainDocument } from '../window/hooks.js';
let nextStyleId = 1;
const MAX_STYLE_ID = 9007199254740991;
function styleIdFor(state) {
  if (state.styleId === undefined) {
    state.styleId = nextStyleId <= MAX_STYLE_ID ? nextStyleId++ : 0;
  }
  return state.styleId;
}
let styleAttributeSelectorsPresent = false;
let emptySelectorsPresent = false;
let pointerStateSelectorsPresent = false;
let focusStateSelectorsPresent = false;
let disabledStateSelectorsPresent = false;
let placeholderShownSelectorsPresent = false;
let checkedSelectorsPresent = false;
let formStateSelectorsPresent = false;
let validitySelectorsPresent = false;
const styleEngineAttributeNames = ['id', 'class', 'lang', 'dir', 'part', 'exportparts', 'href'];
const STATE_HOVER = 2;
const STATE_ACTIVE = 1;
const STATE_FOCUS = 4;
const STATE_FOCUS_VISIBLE = 8;
const STATE_FOCUS_WITHIN = 16;
const STATE_LINK = 32;
const STATE_DISABLED = 128;
const STATE_ENABLED = 256;
const STATE_VALID = 1024;
const STATE_INVALID = 2048;
const STATE_PLACEHOLDER_SHOWN = 4096;
const STATE_CHECKED = 8192;
const STATE_REQUIRED = 16384;
const STATE_OPTIONAL = 32768;
const STATE_READ_WRITE = 65536;
const STATE_DEFAULT = 131072;
const STATE_INDETERMINATE = 262144;
const STATE_IN_RANGE = 524288;
const STATE_OUT_OF_RANGE = 1048576;
// The interactive state the input side reports: hovered, pressed and focused elements (states).
const styleInteractiveState = { __proto__: null, hover: null, active: null, focus: null, focusVisible: false };
// Bumped whenever the hover or active element moves: selector queries rebuild their state bits.
let interactiveStateGeneration = 0;
// The flat-tree parent for the hover and active chains: a slotted node's slot, a shadow root's host.
function interactiveChainParent(node) {
  if (node.assignedSlot !== undefined && node.assignedSlot !== null) return node.assignedSlot;
  const parent = node.parent;
  return parent !== null && parent !== undefined && isShadowRootState(parent) ? parent.host : parent;
}
// Marks an element and its flat-tree ancestors; as Chromium does, a label marks its labeled
// control (and that control's ancestors) too.
function markInteractiveChain(bits, start, bit) {
  for (let node = start; node !== null && node !== undefined && node.type === ELEMENT_NODE;
       node = interactiveChainParent(node)) {
    const seen = MapGet(bits, node) ?? 0;
    if ((seen & bit) !== 0) return;
    MapSet(bits, node, seen | bit);
    if (htmlName(node) === 'label') {
      const control = labelledControl(node);
      if (control !== null) markInteractiveChain(bits, control, bit);
    }
  }
}
function computeInteractiveStateBits() {
  const bits = new MapCtor();
  if (styleInteractiveState.hover !== null) markInteractiveChain(bits, styleInteractiveState.hover, STATE_HOVER);
  // The active chain stays while the button is held, also when the pointer has moved off it.
  if (styleInteractiveState.active !== null) markInteractiveChain(bits, styleInteractiveState.active, STATE_ACTIVE);
  markFocusChain(bits, styleInteractiveState.focus, styleInteractiveState.focusVisible);
  return bits;
}
// The focused element and, for :focus-within, its flat-tree ancestors (a shadow host too).
function markFocusChain(bits, focus, visible) {
  if (focus === null) return;
  for (let node = focus; node !== null && node !== undefined && node.type === ELEMENT_NODE;
       node = interactiveChainParent(node)) {
    MapSet(bits, node, (MapGet(bits, node) ?? 0) | STATE_FOCUS_WITHIN);
  }
  MapSet(bits, focus, MapGet(bits, focus) | STATE_FOCUS | (visible ? STATE_FOCUS_VISIBLE : 0));
}
// Restyles, through the style engine's deltas, the elements whose `mask` bits differ.
function restyleInteractiveChanges(before, after, mask) {
  const changed = (bits, other) => {
    MapForEach(bits, (value, state) => {
      if (((MapGet(other, state) ?? 0) & mask) !== (value & mask)) layoutElementInputChanged(state, 'interactive-state');
    });
  };
  changed(before, after);
  changed(after, before);
}
// The focused element moved or its indicator changed: style sheets' :focus, :focus-visible and
// :focus-within follow it, restyling only the elements whose state changed.
function syncFocusInteractiveState() {
  const focus = focusState.activeElement;
  const visible = focus !== null && focusState.indicatorVisible;
  if (focus === styleInteractiveState.focus && visible === styleInteractiveState.focusVisible) return;
  const before = new MapCtor();
  if (focusStateSelectorsPresent) markFocusChain(before, styleInteractiveState.focus, styleInteractiveState.focusVisible);
  styleInteractiveState.focus = focus;
  styleInteractiveState.focusVisible = visible;
  interactiveStateGeneration++;
  if (!focusStateSelectorsPresent) return;
  const after = new MapCtor();
  markFocusChain(after, focus, visible);
  restyleInteractiveChanges(before, after, STATE_FOCUS | STATE_FOCUS_VISIBLE | STATE_FOCUS_WITHIN);
}
// The pointer moved its hover or press to other elements (states, or null): only the elements
// whose hover or active bits changed are restyled, through the style engine's deltas, which
// invalidate the rules that depend on them (`tr:hover td`).
function setPointerInteractiveState(hover, active) {
  const connected = (state) => state !== null && state !== undefined && isConnectedState(state) ? state : null;
  const nextHover = connected(hover);
  const nextActive = connected(active);
  if (nextHover === styleInteractiveState.hover && nextActive === styleInteractiveState.active) return;
  const pointerBits = STATE_HOVER | STATE_ACTIVE;
  const before = new MapCtor();
  if (pointerStateSelectorsPresent) {
    if (styleInteractiveState.hover !== null) markInteractiveChain(before, styleInteractiveState.hover, STATE_HOVER);
    if (styleInteractiveState.active !== null) markInteractiveChain(before, styleInteractiveState.active, STATE_ACTIVE);
  }
  styleInteractiveState.hover = nextHover;
  styleInteractiveState.active = nextActive;
  interactiveStateGeneration++;
  if (!pointerStateSelectorsPresent) return;
  const after = new MapCtor();
  if (nextHover !== null) markInteractiveChain(after, nextHover, STATE_HOVER);
  if (nextActive !== null) markInteractiveChain(after, nextActive, STATE_ACTIVE);
  restyleInteractiveChanges(before, after, pointerBits);
}
const disableableControls = new SetCtor(['button', 'input', 'select', 'textarea', 'optgroup', 'option', 'fieldset']);
// SVG presentation attributes, as the lowest-precedence declarations of their element.
const svgPresentationAttributes = ['fill', 'fill-opacity', 'fill-rule', 'stroke', 'stroke-width', 'stroke-opacity',
  'stroke-linecap', 'stroke-linejoin', 'stroke-miterlimit', 'stroke-dasharray', 'stroke-dashoffset', 'opacity', 'color',
  'display', 'visibility', 'stop-color', 'stop-opacity', 'font-family', 'font-size', 'font-weight', 'font-style',
  'text-anchor', 'dominant-baseline', 'pointer-events', 'overflow'];
function svgPresentationHints(state) {
  let text = '';
  for (let i = 0; i < svgPresentationAttributes.length; i++) {
    const name = svgPresentationAttributes[i];
    const value = getAttributeValue(state, name);
    if (value === null) continue;
    // A value that would end its declaration early, or mark it important, is no value.
    if (StringIncludes(value, ';') || StringIncludes(value, '{') || StringIncludes(value, '}') ||
        StringIncludes(value, '!') || StringIncludes(value, '/*')) continue;
    text += name + ': ' + value + '; ';
  }
  // The transform attribute is the element's CSS transform, as browsers take it.
  const transform = getAttributeValue(state, 'transform');
  if (transform !== null) {
    const css = svgTransformAttributeCss(transform);
    if (css !== null) text += 'transform: ' + css + '; ';
  }
  return text === '' ? '' : declarationBlockForCascade(text);
}
function inlineStyleTextFor(state) {
  const style = state.inlineStyle;
  if (style === undefined || style.declarations === undefined || styleMapSize(style.declarations) === 0) return '';
  return inlineStyleUrlsResolved(declarationBlockForCascade(serializeStyleDeclarations(style, true)));
}
// The rendering document's base URL, found once per style pass (finding a <base> walks the tree);
// `beginStyleInputs` starts a pass.
let styleBaseUrlMemo = null;
function styleBaseUrl() {
  if (styleBaseUrlMemo === null) styleBaseUrlMemo = documentBaseURL(mainDocument);
  return styleBaseUrlMemo;
}
function beginStyleInputs() { styleBaseUrlMemo = null; }
// The engine parses declarations outside any sheet against about:blank; an element's own style
// resolves its relative URLs against the document's base, as in browsers. Fragment-only and
// absolute URLs are left as written.
function inlineStyleUrlsResolved(text) {
  if (!styleRegExpTest(/url\(/i, text)) return text;
  let base = null;
  let out = '';
  let from = 0;
  let i = 0;
  while (i < text.length) {
    const inert = cssInertEnd(text, i);
    if (inert >= 0) { i = inert; continue; }
    if ((text[i] !== 'u' && text[i] !== 'U') || !styleRegExpTest(/^url\($/i, StringSlice(text, i, i + 4)) ||
        (i > 0 && cssIdentifierChar(text[i - 1]))) { i++; continue; }
    let j = cssSkipTrivia(text, i + 4);
    let body = '';
    if (text[j] === '"' || text[j] === "'") {
      const end = cssInertEnd(text, j);
      if (text[end - 1] !== text[j] || end - 1 === j) { i = end; continue; }
      body = styleReplaceMatches(/\\([^])/g, StringSlice(text, j + 1, end - 1), (all, c) => c);
      j = cssSkipTrivia(text, end);
    } else {
      const close = StringIndexOf(text, ')', j);
      if (close < 0) break;
      body = styleReplaceMatches(/\\([^])/g, StringSlice(text, j, close), (all, c) => c);
      body = StringTrim(body);
      j = close;
    }
    if (text[j] !== ')') { i = j; continue; }
    if (body !== '' && body[0] !== '#' && !styleRegExpTest(/^[A-Za-z][A-Za-z0-9+.-]*:/, body)) {
      if (base === null) base = styleBaseUrl();
      const parsed = base === '' ? null : parseReflectedURL(body, base);
      if (parsed !== null) {
        out += StringSlice(text, from, i) + 'url("' + styleReplaceMatches(/["\\]/g, parsed.href, (c) => '\\' + c) + '")';
        from = j + 1;
      }
    }
    i = j + 1;
  }
  return from === 0 ? text : out + StringSlice(text, from);
}
function styleClassesOf(state) {
  const value = getAttributeValue(state, 'class');
  const classes = newList();
  if (value === null) return classes;
  const tokens = parseOrderedSet(value);
  for (let i = 0; i < tokens.length; i++) styleListPush(classes, tokens[i]);
  return classes;
}
// The controls :disabled and :enabled match: the built-in ones and form-associated custom elements.
function takesDisabledState(state) {
  return state.namespace === HTML_NAMESPACE && (SetHas(disableableControls, state.localName) || isFormAssociatedCustom(state));
}
function styleStateBitsFor(state, interactiveBits, includeDisabled) {
  let bits = interactiveBits === null ? 0 : (MapGet(interactiveBits, state) ?? 0);
  if (state.namespace === HTML_NAMESPACE && (state.localName === 'a' || state.localName === 'area') &&
      getAttributeValue(state, 'href') !== null) bits |= STATE_LINK;
  if (includeDisabled && takesDisabledState(state)) {
    bits |= elementIsDisabled(state) ? STATE_DISABLED : STATE_ENABLED;
  }
  if (placeholderShownSelectorsPresent && placeholderShown(state)) bits |= STATE_PLACEHOLDER_SHOWN;
  if (checkedSelectorsPresent && styleChecked(state)) bits |= STATE_CHECKED;
  if (formStateSelectorsPresent) bits |= styleFormStateBits(state);
  if (validitySelectorsPresent) bits |= styleValidityBits(state);
  return bits;
}
// Size containers: the elements whose computed container-type is not normal. Their laid-out
// content boxes go with their inputs, for the container queries and units below them.
const styleContainerStates = new SetCtor();
function styleContainerBoxFor(state) {
  if (!SetHas(styleContainerStates, state)) return undefined;
  const box = layoutBoxOf(state.node);
  if (box === undefined || box === null) return undefined;
  state.styleContainerBox = [box.contentWidth, box.contentHeight];
  return state.styleContainerBox;
}
// After a layout: containers whose content box is not the one their descendants were styled with
// restyle them. True when one did, and the caller lays out again.
function noteContainerBoxesLaidOut() {
  if (SetSize(styleContainerStates) === 0) return false;
  let changed = false;
  SetForEach(new SetCtor(styleContainerStates), (state) => {
    if (!isConnectedState(state)) {
      SetDelete(styleContainerStates, state);
      state.styleContainerBox = undefined;
      return;
    }
    const box = layoutBoxOf(state.node);
    if (box === undefined || box === null) return;
    const sent = state.styleContainerBox;
    if (sent !== undefined && sent[0] === box.contentWidth && sent[1] === box.contentHeight) return;
    layoutElementInputChanged(state, 'container-size');
    changed = true;
  });
  return changed;
}
const placeholderInputTypes = new SetCtor(['text', 'search', 'url', 'tel', 'email', 'password', 'number']);
// A text field with a placeholder attribute (empty or not, as the browser matches it) and an empty value.
function placeholderShown(state) {
  if (state.namespace !== HTML_NAMESPACE) return false;
  if (state.localName !== 'textarea' && !(state.localName === 'input' && SetHas(placeholderInputTypes, inputType(state)))) return false;
  if (getAttributeValue(state, 'placeholder') === null) return false;
  const record = textControlState(state);
  if (record !== undefined) return textControlValue(state, record) === '';
  return (state.localName === 'input' ? inputValue(state) : childTextOf(state)) === '';
}
// A field's value or placeholder changed: restyle only where a sheet can see it.
function notePlaceholderInputsChanged(state) {
  if (placeholderShownSelectorsPresent || validitySelectorsPresent) restyleFormStateReach(state);
}
// The elements whose form states a change of `state`'s can turn: itself, a radio's group, a select's
// options (or an option's select and its options), the form and the fieldsets holding it (their
// validity), and for a fieldset the controls under it (a disabled one bars them from validation).
function addFormStateReach(reach, state) {
  if (state.type !== ELEMENT_NODE) return;
  SetAdd(reach, state);
  if (state.namespace !== HTML_NAMESPACE) return;
  const name = state.localName;
  if (name === 'input' && inputType(state) === 'radio') {
    const members = radioGroupMembers(state);
    for (let i = 0; i < members.length; i++) {
      SetAdd(reach, members[i]);
      addHoldingFieldsets(reach, members[i]);
    }
  }
  let control = state;
  if (name === 'option' || name === 'optgroup') {
    for (let node = state.parent; node !== null && node !== undefined && node.type === ELEMENT_NODE; node = node.parent) {
      if (node.namespace === HTML_NAMESPACE && node.localName === 'select') { control = node; break; }
    }
  }
  if (control.localName === 'select') {
    SetAdd(reach, control);
    const options = selectOptionList(control);
    for (let i = 0; i < options.length; i++) SetAdd(reach, options[i]);
    // Its groups take its disabled state.
    const children = control.children;
    for (let i = 0; i < children.length; i++) {
      const child = stateOf(children[i]);
      if (child.type === ELEMENT_NODE && child.namespace === HTML_NAMESPACE && child.localName === 'optgroup') {
        SetAdd(reach, child);
      }
    }
  }
  if (name === 'fieldset') {
    const inner = collectDescendantElements(state, (node) => isListedElement(node) || isFormAssociatedCustom(node));
    for (let i = 0; i < inner.length; i++) addFormStateReach(reach, inner[i]);
  }
  if (isListedElement(control)) {
    const owner = formOwner(control);
    if (owner !== null) SetAdd(reach, owner);
  }
  addHoldingFieldsets(reach, control);
}
function addHoldingFieldsets(reach, state) {
  for (let node = state.parent; node !== null && node !== undefined && node.type === ELEMENT_NODE; node = node.parent) {
    if (node.namespace === HTML_NAMESPACE && node.localName === 'fieldset') SetAdd(reach, node);
  }
}
// Restyles, through the style engine's deltas (which compare each element's state bits with the
// last and invalidate what the rules keyed on them reach), the elements a form-state change of
// `state` can turn; without an element, every element.
function restyleFormStateReach(state) {
  if (state === null || state === undefined) {
    layoutTreeChanged(null, 'interactive-state');
    return;
  }
  const reach = new SetCtor();
  addFormStateReach(reach, state);
  SetForEach(reach, (element) => layoutElementInputChanged(element, 'interactive-state'));
}
function styleValidityBits(state) {
  const invalid = elementConstraintInvalid(state);
  let bits = invalid === null ? 0 : invalid ? STATE_INVALID : STATE_VALID;
  const out = elementOutOfRange(state);
  if (out !== null) bits |= out ? STATE_OUT_OF_RANGE : STATE_IN_RANGE;
  return bits;
}
// Something a control's validity reads changed (its value, constraints or custom error, or the
// controls a form or fieldset holds).
function noteValidityInputsChanged(state) {
  if (validitySelectorsPresent) restyleFormStateReach(state);
}
const requiredlessInputTypes = new SetCtor(['hidden', 'range', 'color', 'submit', 'image', 'reset', 'button']);
const readOnlyInputTypes = new SetCtor(['text', 'search', 'url', 'tel', 'email', 'password', 'date', 'month', 'week', 'time',
  'datetime-local', 'number']);
// Whether a control is required or optional, and whether the element is read-write (a mutable text
// field or editable content; every other element is read-only).
function styleFormStateBits(state) {
  if (state.namespace !== HTML_NAMESPACE) return 0;
  const name = state.localName;
  const required = getAttributeValue(state, 'required') !== null;
  const mutable = getAttributeValue(state, 'readonly') === null && !elementIsDisabled(state);
  if (name === 'input') {
    const type = inputType(state);
    let bits = required && !SetHas(requiredlessInputTypes, type) ? STATE_REQUIRED : STATE_OPTIONAL;
    if (mutable && SetHas(readOnlyInputTypes, type)) bits |= STATE_READ_WRITE;
    if ((type === 'checkbox' || type === 'radio') && getAttributeValue(state, 'checked') !== null) bits |= STATE_DEFAULT;
    if ((type === 'submit' || type === 'image') && isFormDefaultButton(state)) bits |= STATE_DEFAULT;
    if (type === 'checkbox' && inputElementState(state).indeterminate) bits |= STATE_INDETERMINATE;
    if (type === 'radio' && styleRadioGroupUnchecked(state)) bits |= STATE_INDETERMINATE;
    return bits;
  }
  if (name === 'option') return getAttributeValue(state, 'selected') !== null ? STATE_DEFAULT : 0;
  if (name === 'progress') return getAttributeValue(state, 'value') === null ? STATE_INDETERMINATE : 0;
  if (name === 'textarea') return (required ? STATE_REQUIRED : STATE_OPTIONAL) | (mutable ? STATE_READ_WRITE : 0);
  if (name === 'select') return required ? STATE_REQUIRED : STATE_OPTIONAL;
  if (name === 'button') return STATE_OPTIONAL | (isFormDefaultButton(state) ? STATE_DEFAULT : 0);
  return isContentEditableElement(state) ? STATE_READ_WRITE : 0;
}
// Each form's default button (its first submit button in tree order), by form, found for one pass:
// the tree does not change while a pass's records are written. Null until a pass asks.
let styleDefaultButtons = null;
function isSubmitButtonState(state) {
  if (state.localName === 'input') {
    const type = inputType(state);
    return type === 'submit' || type === 'image';
  }
  if (state.localName !== 'button') return false;
  const type = StringToLowerCase(getAttributeValue(state, 'type') ?? 'submit');
  return type !== 'reset' && type !== 'button';
}
function isFormDefaultButton(state) {
  if (!isSubmitButtonState(state)) return false;
  const owner = selectorFormOwner(state);
  if (owner === null) return false;
  if (styleDefaultButtons === null) styleDefaultButtons = new MapCtor();
  if (!MapHas(styleDefaultButtons, owner)) {
    // One walk of the owner's tree notes the first submit button of every form in it.
    const found = new MapCtor();
    const buttons = collectDescendantElements(rootState(owner), (node) => node.namespace === HTML_NAMESPACE &&
      (node.localName === 'input' || node.localName === 'button') && isSubmitButtonState(node));
    for (let i = 0; i < buttons.length; i++) {
      const form = selectorFormOwner(buttons[i]);
      if (form !== null && !MapHas(found, form)) MapSet(found, form, buttons[i]);
    }
    MapForEach(found, (button, form) => MapSet(styleDefaultButtons, form, button));
    if (!MapHas(styleDefaultButtons, owner)) MapSet(styleDefaultButtons, owner, null);
  }
  return MapGet(styleDefaultButtons, owner) === state;
}
// A radio none of whose group is checked.
function styleRadioGroupUnchecked(state) {
  if (inputCheckedness(state)) return false;
  const members = radioGroupMembers(state);
  for (let i = 0; i < members.length; i++) if (inputCheckedness(members[i])) return false;
  return true;
}
// Checked checkboxes and radios, and selected options.
function styleChecked(state) {
  if (state.namespace !== HTML_NAMESPACE) return false;
  if (state.localName === 'option') return optionSelected(state);
  if (state.localName !== 'input') return false;
  const type = inputType(state);
  return (type === 'checkbox' || type === 'radio') && inputCheckedness(state);
}
// Checkedness or selectedness changed, possibly of other controls too (radio groups, selects).
// `state` is the control whose change it was (a radio, a select or option), null for many at once.
function noteCheckednessChanged(state) {
  // The native look of checkboxes and radios shows it whether or not a selector reads it: a box
  // and a radio's group keep their sizes, so only they are painted again.
  const type = state === null || state === undefined || state.namespace !== HTML_NAMESPACE || state.localName !== 'input'
    ? '' : inputType(state);
  if (type === 'checkbox' || type === 'radio') {
    notePaintControlRepaint(state);
    if (type === 'radio') {
      const members = radioGroupMembers(state);
      for (let i = 0; i < members.length; i++) notePaintControlRepaint(members[i]);
    }
  } else {
    markPaintDirty();
  }
  if (checkedSelectorsPresent || formStateSelectorsPresent || validitySelectorsPresent) restyleFormStateReach(state);
}
// An attribute or flag the required, optional, read-only, read-write, default and indeterminate
// states read changed, of `state`; null when the change reaches further (editable content reaches
// the descendants).
function noteFormStateChanged(state) {
  if (formStateSelectorsPresent) restyleFormStateReach(state);
}
// A `disabled` attribute changed: a fieldset's turns the controls under it, an optgroup's its
// options, and any control's its read-write state and validity.
function noteDisabledChanged(state) {
  if (disabledStateSelectorsPresent || formStateSelectorsPresent || validitySelectorsPresent) restyleFormStateReach(state);
}
// The elements that stay whose disabled state a change of `parent`'s child list can turn: a
// disabled fieldset's first legend exempts what it holds, so what its legends hold (null for none).
function childListDisablednessReach(parent) {
  if (!disabledStateSelectorsPresent || parent.namespace !== HTML_NAMESPACE || parent.localName !== 'fieldset' ||
    getAttributeValue(parent, 'disabled') === null) return null;
  const reach = new SetCtor();
  const children = parent.children;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    if (child.type !== ELEMENT_NODE || child.namespace !== HTML_NAMESPACE || child.localName !== 'legend') continue;
    const inner = collectDescendantElements(child, (node) => isListedElement(node) || isFormAssociatedCustom(node));
    for (let k = 0; k < inner.length; k++) addFormStateReach(reach, inner[k]);
  }
  return reach;
}
// A <button>'s type changed: it and the first other submit button of its form are the old and the
// new default button.
function noteButtonTypeChanged(state) {
  if (!formStateSelectorsPresent) return;
  layoutElementInputChanged(state, 'interactive-state');
  const owner = selectorFormOwner(state);
  if (owner === null) return;
  const buttons = collectDescendantElements(rootState(owner), (node) => node !== state && node.namespace === HTML_NAMESPACE &&
    (node.localName === 'input' || node.localName === 'button') && isSubmitButtonState(node));
  for (let i = 0; i < buttons.length; i++) {
    if (selectorFormOwner(buttons[i]) !== owner) continue;
    layoutElementInputChanged(buttons[i], 'interactive-state');
    return;
  }
}
function styleElementHasText(state) {
  const children = state.children;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    if ((child.type === TEXT_NODE || child.type === CDATA_SECTION_NODE) && child.data !== '') return true;
  }
  return false;
}
// Each sheet text's selector kinds as bits, by the text: a sheet unchanged since it was last sent
// is the same string, found without a scan (a 1.6 MB sheet took about 4 ms to scan).
const sheetKindsByText = new MapCtor();
function sheetSelectorKinds(css) {
  const known = MapGet(sheetKindsByText, css);
  if (known !== undefined) return known;
  let kinds = 0;
  if (styleRegExpTest(/:(?:hover|active)\b/i, css)) kinds |= 1;
  if (styleRegExpTest(/:focus/i, css)) kinds |= 2;
  if (styleRegExpTest(/:(?:disabled|enabled|valid|invalid|in-range|out-of-range)\b/i, css)) kinds |= 4;
  if (styleRegExpTest(/:empty\b/i, css)) kinds |= 8;
  if (styleRegExpTest(/:placeholder-shown\b/i, css)) kinds |= 16;
  // The range states follow what validity reads (the value, its limits, whether the control validates).
  if (styleRegExpTest(/:(?:valid|invalid|in-range|out-of-range)\b/i, css)) kinds |= 32;
  if (styleRegExpTest(/:checked\b/i, css)) kinds |= 64;
  if (styleRegExpTest(/:(?:required|optional|read-only|read-write|default|indeterminate)\b/i, css)) kinds |= 128;
  if (styleRegExpTest(/\[\s*style\b/i, css)) kinds |= 256;
  if (styleMapSize(sheetKindsByText) >= 256) styleMapClear(sheetKindsByText);
  MapSet(sheetKindsByText, css, kinds);
  return kinds;
}
function noteSheetDependencies(css) {
  const kinds = sheetSelectorKinds(css);
  if (kinds & 1) pointerStateSelectorsPresent = true;
  if (kinds & 2) focusStateSelectorsPresent = true;
  if (kinds & 4) disabledStateSelectorsPresent = true;
  if (kinds & 8) emptySelectorsPresent = true;
  if (kinds & 16) placeholderShownSelectorsPresent = true;
  if (kinds & 32) validitySelectorsPresent = true;
  if (kinds & 64) checkedSelectorsPresent = true;
  if (kinds & 128) formStateSelectorsPresent = true;
  if (kinds & 256) styleAttributeSelectorsPresent = true;
}
// The text each document <style> last went to the engine with in a delta, and the number it went
// under: a later delta names an unchanged sheet by its number alone. Forgotten when the engine
// refuses a delta or the client recovers (the engine may no longer hold them).
let sentSheetTexts = new WeakMapCtor();
let offeredSheetTexts = null; // those of the delta in flight
let sheetTextNumbers = 0;
function forgetSentSheetTexts() {
  sentSheetTexts = new WeakMapCtor();
  offeredSheetTexts = null;
}
// The delta that carried the sheets was taken.
function commitSentSheetTexts() {
  if (offeredSheetTexts === null) return;
  sentSheetTexts = offeredSheetTexts;
  offeredSheetTexts = null;
}
// The sheets a delta carries when one changed: the user agent's, then each <style> element's of
// `owners` (in the document's tree, in tree order), which the next delta checks as the full pass's.
// Null when they hold state selectors the last full pass did not know of: the elements' state
// bits then go with a full pass.
function documentStyleSheets(owners) {
  const before = [pointerStateSelectorsPresent, focusStateSelectorsPresent, disabledStateSelectorsPresent,
    emptySelectorsPresent, placeholderShownSelectorsPresent, validitySelectorsPresent, checkedSelectorsPresent,
    formStateSelectorsPresent, styleAttributeSelectorsPresent];
  pointerStateSelectorsPresent = focusStateSelectorsPresent = disabledStateSelectorsPresent = false;
  emptySelectorsPresent = placeholderShownSelectorsPresent = validitySelectorsPresent = false;
  checkedSelectorsPresent = formStateSelectorsPresent = styleAttributeSelectorsPresent = false;
  const sheets = newList();
  styleListPush(sheets, { __proto__: null, css: userAgentCascadeCss(), scope: -2 });
  // The engine keeps the texts of this delta's sheets alone: so does the client, once the engine
  // took the delta.
  const offered = new WeakMapCtor();
  for (let i = 0; i < owners.length; i++) {
    const css = cssomStyleElementText(owners[i]);
    noteSheetDependencies(css);
    const sheet = { __proto__: null, scope: -1, identity: '' + styleIdFor(owners[i]), baseUrl: styleBaseUrl() };
    const sent = WeakMapGet(sentSheetTexts, owners[i]);
    if (sent !== undefined && sent.css === css) {
      sheet.textNumber = sent.number;
      WeakMapSet(offered, owners[i], sent);
    } else {
      sheet.css = styleSheetForCascade(css);
      sheet.textNumber = ++sheetTextNumbers;
      WeakMapSet(offered, owners[i], { __proto__: null, css, number: sheet.textNumber });
    }
    styleListPush(sheets, sheet);
  }
  const now = [pointerStateSelectorsPresent, focusStateSelectorsPresent, disabledStateSelectorsPresent,
    emptySelectorsPresent, placeholderShownSelectorsPresent, validitySelectorsPresent, checkedSelectorsPresent,
    formStateSelectorsPresent, styleAttributeSelectorsPresent];
  let widened = false;
  for (let i = 0; i < now.length; i++) {
    if (now[i] && !before[i]) widened = true;
    now[i] = now[i] || before[i];
  }
  // A rule taken out leaves its kind known until the next full pass: its bits are sent for nothing.
  const kept = widened ? before : now;
  pointerStateSelectorsPresent = kept[0];
  focusStateSelectorsPresent = kept[1];
  disabledStateSelectorsPresent = kept[2];
  emptySelectorsPresent = kept[3];
  placeholderShownSelectorsPresent = kept[4];
  validitySelectorsPresent = kept[5];
  checkedSelectorsPresent = kept[6];
  formStateSelectorsPresent = kept[7];
  styleAttributeSelectorsPresent = kept[8];
  if (widened) return null;
  offeredSheetTexts = offered;
  styleSheetOwners = owners;
  SetClear(styleSheetsAhead);
  return sheets;
}
// The sheets of the shadow trees a delta inserts (or whose sheets it edits: `inserted` false): for
// each [<style>, host] pair in tree order, its sheet scoped to the host's node id. Null when they hold state selectors the last full pass did not
// know of (their elements' state bits then go with a full pass); else they count as sent.
function insertedShadowTreeSheets(pairs, inserted = true) {
  const known = [pointerStateSelectorsPresent, focusStateSelectorsPresent, disabledStateSelectorsPresent,
    emptySelectorsPresent, placeholderShownSelectorsPresent, validitySelectorsPresent, checkedSelectorsPresent,
    formStateSelectorsPresent, styleAttributeSelectorsPresent];
  const sheets = newList();
  for (let i = 0; i < pairs.length; i += 2) {
    const css = cssomStyleElementText(pairs[i]);
    noteSheetDependencies(css);
    styleListPush(sheets, { __proto__: null, css: styleSheetForCascade(css), scope: styleIdFor(pairs[i + 1]),
      identity: '' + styleIdFor(pairs[i]), baseUrl: styleBaseUrl() });
  }
  const now = [pointerStateSelectorsPresent, focusStateSelectorsPresent, disabledStateSelectorsPresent,
    emptySelectorsPresent, placeholderShownSelectorsPresent, validitySelectorsPresent, checkedSelectorsPresent,
    formStateSelectorsPresent, styleAttributeSelectorsPresent];
  let widened = false;
  for (let i = 0; i < now.length; i++) if (now[i] && !known[i]) widened = true;
  if (widened) {
    pointerStateSelectorsPresent = known[0];
    focusStateSelectorsPresent = known[1];
    disabledStateSelectorsPresent = known[2];
    emptySelectorsPresent = known[3];
    placeholderShownSelectorsPresent = known[4];
    validitySelectorsPresent = known[5];
    checkedSelectorsPresent = known[6];
    formStateSelectorsPresent = known[7];
    styleAttributeSelectorsPresent = known[8];
    return null;
  }
  if (inserted) for (let i = 0; i < pairs.length; i += 2) styleListPush(styleSheetOwners, pairs[i]);
  if (pairs.length > 0) scopedStyleSheetsSent = true;
  return sheets;
}
// A long sheet starts parsing in the engine as its text arrives, on a thread beside the script that
// goes on building the page; the full pass that sends it finds it parsed. Once per element between
// full passes, so that a sheet written piece by piece costs one early parse at most.
const stylePrepareSheetNative = typeof native.stylePrepareSheet === 'function' ? native.stylePrepareSheet : null;
const STYLE_SHEET_AHEAD_LENGTH = 65536;
const styleSheetsAhead = new SetCtor();
function prepareStyleSheetAhead(state) {
  if (stylePrepareSheetNative === null || SetHas(styleSheetsAhead, state) || !styleRenders(state)) return;
  const css = cssomStyleElementText(state);
  if (css.length < STYLE_SHEET_AHEAD_LENGTH) return;
  SetAdd(styleSheetsAhead, state);
  FunctionCall(stylePrepareSheetNative, native, styleSheetForCascade(css), '' + styleIdFor(state),
    documentBaseURL(mainDocument));
}
// A full pass's node records go to the engine as numbers (the engine's node record layout), their
// strings by index into a table built once per pass: no per-element JSON on either side.
const STYLE_NODE_HEADER_SLOTS = 14;
const STYLE_NODE_HAS_TEXT = 1;
const STYLE_NODE_NAMESPACE = 2;
const STYLE_NODE_CONTAINER = 4;
const STYLE_NODE_ASSIGNED_SLOT = 8;
const STYLE_NODE_SLOT_HAS_ASSIGNED = 16;
// The engine splits the class attribute it is sent into the element's classes: a page of many
// distinct class values paid a lookup, a split and a string index per token here.
const STYLE_NODE_CLASS_ATTRIBUTE = 32;
// A custom element's states (its ElementInternals' CustomStateSet) follow the record's other tail.
const STYLE_NODE_CUSTOM_STATES = 64;
const STYLE_NODE_STATE = 9;
let styleNodeSlots = new Float64ArrayCtor(1 << 14);
// The <style> elements whose sheets the last full pass sent: a delta that takes one out of the
// tree is refused on the DOM side.
let styleSheetOwners = newList();
// Whether the last full pass sent a shadow tree's sheet (the sheets of a delta are the document's).
let scopedStyleSheetsSent = false;
function styleScopedSheetsSent() {
  return scopedStyleSheetsSent;
}
let styleNodeSlotCount = 0;
let styleNodeStrings = null;
let styleNodeStringIndex = null;
// The engine copies the records it is sent, so a large page's are not kept between full passes (a
// million elements' are 128 MB); the next pass takes room for as many as the last one wrote at once.
const STYLE_NODE_SLOTS_KEPT = 1 << 17;
let styleNodeSlotsWanted = 0;
function releaseStyleNodeRecords() {
  styleNodeStrings = null;
  styleNodeStringIndex = null;
  if (styleNodeSlots.length <= STYLE_NODE_SLOTS_KEPT) return;
  styleNodeSlotsWanted = styleNodeSlotCount;
  styleNodeSlots = new Float64ArrayCtor(1 << 14);
}
function styleNodeReserve(count) {
  if (styleNodeSlotCount + count <= styleNodeSlots.length) return;
  let size = styleNodeSlots.length * 2;
  while (size < styleNodeSlotCount + count) size *= 2;
  const grown = new Float64ArrayCtor(size);
  styleTypedArraySet(grown, styleNodeSlots);
  styleNodeSlots = grown;
}
// The table's texts end with a 0 character; 1 escapes a 1 (1 1) or a 0 (1 2).
function styleNodeString(text) {
  if (text === '') return -1;
  let index = MapGet(styleNodeStringIndex, text);
  if (index === undefined) {
    index = styleNodeStrings.length;
    MapSet(styleNodeStringIndex, text, index);
    let entry = text;
    if (StringIncludes(text, '\x01') || StringIncludes(text, '\0')) {
      entry = styleReplaceMatches(/[\x00\x01]/g, text, (c) => c === '\x01' ? '\x01\x01' : '\x01\x02');
    }
    styleListPush(styleNodeStrings, entry);
  }
  return index;
}
function styleNodeStringTable() {
  return styleNodeStrings.length === 0 ? '' : ArrayJoin(styleNodeStrings, '\0') + '\0';
}
// One node record; its header's first slot at the returned index. `classes`: a list of class names
// sent as they are (null for none).
function writeStyleNodeRecord(kind, parent, name, nodeId, flags, namespaceURI, id, style, hints, bits, assignedSlot,
  assignedSlotOrder, classes, attributes, container) {
  const classCount = classes === null ? 0 : classes.length;
  const attributeCount = attributes === null ? 0 : attributes.length;
  styleNodeReserve(STYLE_NODE_HEADER_SLOTS + classCount + 2 * attributeCount + 2);
  const s = styleNodeSlots;
  const at = styleNodeSlotCount;
  s[at] = kind;
  s[at + 1] = parent;
  s[at + 2] = name;
  s[at + 3] = nodeId;
  s[at + 4] = flags;
  s[at + 5] = namespaceURI;
  s[at + 6] = id;
  s[at + 7] = style;
  s[at + 8] = hints;
  s[at + 9] = bits;
  s[at + 10] = assignedSlot;
  s[at + 11] = assignedSlotOrder;
  s[at + 12] = classCount;
  let n = at + STYLE_NODE_HEADER_SLOTS;
  for (let i = 0; i < classCount; i++) s[n++] = styleNodeString(classes[i]);
  let attrs = 0;
  for (let i = 0; i < attributeCount; i++) {
    const record = attributes[i];
    if (record.namespace !== null) continue;
    s[n++] = styleNodeString(record.localName);
    s[n++] = styleNodeString(record.value);
    attrs++;
  }
  s[at + 13] = attrs;
  if (container !== undefined) {
    s[n++] = container[0];
    s[n++] = container[1];
  }
  styleNodeSlotCount = n;
  return at;
}
function writeCustomStates(slots, at, states) {
  slots[at++] = SetSize(states);
  SetForEach(states, (name) => { slots[at++] = styleNodeString(name); });
  return at;
}
// A delta pass's changed elements go as records of their fields alone (no tree fields), in the full
// pass's record layout and string table.
function beginStyleUpdateRecords() {
  styleDefaultButtons = null;
  styleNodeSlotCount = 0;
  styleNodeStrings = newList();
  styleNodeStringIndex = new MapCtor();
}
// An element's style inputs (id, classes, attributes, inline style, presentation hints, state bits
// and container box) as one update record.
function writeStyleUpdateRecord(state, interactiveBits) {
  const id = getAttributeValue(state, 'id');
  const bits = styleStateBitsFor(state, interactiveBits, disabledStateSelectorsPresent);
  const style = inlineStyleTextFor(state);
  const hints = state.namespace === SVG_NAMESPACE_URI ? svgPresentationHints(state) : '';
  const classes = styleClassesOf(state);
  const container = styleContainerBoxFor(state);
  writeStyleNodeRecord(0, -1, -1, styleIdFor(state), container === undefined ? 0 : STYLE_NODE_CONTAINER, -1,
    styleNodeString(id === null ? '' : id), styleNodeString(style), styleNodeString(hints), bits, 0, 0, classes,
    state.attributes, container);
}
// Whether the sheets have state selectors whose answer for one element follows others in the tree
// (a form's and a fieldset's validity, a radio group's, a form's default button): a tree change
// then goes as a full pass, which gives every element its bits again.
function styleStateFollowsTree() {
  return validitySelectorsPresent || checkedSelectorsPresent || formStateSelectorsPresent;
}
// A delta's tree changes. An inserted element's record (kind 3): a full pass's record of it, its
// parent named by node id; inserted elements go in tree order.
function writeStyleInsertedRecord(state, parentId, interactiveBits) {
  const hasText = styleElementHasText(state);
  let flags = hasText ? STYLE_NODE_HAS_TEXT : 0;
  let assignedSlot = 0;
  let assignedSlotOrder = 0;
  // A shadow tree's slot and a host's slotted children, as a full pass names them (here by node id).
  if (state.localName === 'slot' && state.namespace === HTML_NAMESPACE && isShadowRootState(rootState(state))) {
    const assigned = state.assignedNodesList;
    if (assigned !== undefined && assigned !== null && assigned.length > 0) flags |= STYLE_NODE_SLOT_HAS_ASSIGNED;
  }
  const slot = state.assignedSlot;
  if (slot !== undefined && slot !== null) {
    flags |= STYLE_NODE_ASSIGNED_SLOT;
    assignedSlot = styleIdFor(slot);
    const assigned = slot.assignedNodesList;
    for (let k = 0; assigned !== undefined && assigned !== null && k < assigned.length; k++) {
      if (assigned[k] === state) assignedSlotOrder = k;
    }
  }
  const id = getAttributeValue(state, 'id');
  const bits = styleStateBitsFor(state, interactiveBits, disabledStateSelectorsPresent);
  const style = inlineStyleTextFor(state);
  const hints = state.namespace === SVG_NAMESPACE_URI ? svgPresentationHints(state) : '';
  const container = styleContainerBoxFor(state);
  if (container !== undefined) flags |= STYLE_NODE_CONTAINER;
  let namespaceURI = -1;
  if (state.namespace !== HTML_NAMESPACE) {
    flags |= STYLE_NODE_NAMESPACE;
    namespaceURI = state.namespace === null ? -1 : styleNodeString(state.namespace);
  }
  writeStyleNodeRecord(3, parentId, styleNodeString(state.localName), styleIdFor(state), flags, namespaceURI,
    styleNodeString(id === null ? '' : id), styleNodeString(style), styleNodeString(hints), bits, assignedSlot,
    assignedSlotOrder, styleClassesOf(state), state.attributes, container);
  return hasText;
}
// An inserted shadow root (kind 4): its host's node id as its parent, its own as the one its
// children name.
function writeStyleInsertedShadowRoot(shadow) {
  writeStyleNodeRecord(4, styleIdFor(shadow.host), -1, styleIdFor(shadow), 0, -1, -1, -1, -1, 0, 0, 0, null, null,
    undefined);
}
// A changed child list (kind 2): the parent's node id, its text flag and its element children's
// node ids where a record's classes go.
function writeStyleChildListRecord(state, childIds) {
  const count = childIds.length;
  styleNodeReserve(STYLE_NODE_HEADER_SLOTS + count);
  const s = styleNodeSlots;
  const at = styleNodeSlotCount;
  s[at] = 2;
  s[at + 1] = -1;
  s[at + 2] = -1;
  s[at + 3] = styleIdFor(state);
  s[at + 4] = styleElementHasText(state) ? STYLE_NODE_HAS_TEXT : 0;
  for (let i = 5; i < 9; i++) s[at + i] = -1;
  s[at + 9] = 0;
  s[at + 10] = 0;
  s[at + 11] = 0;
  s[at + 12] = count;
  s[at + 13] = 0;
  for (let i = 0; i < count; i++) s[at + STYLE_NODE_HEADER_SLOTS + i] = childIds[i];
  styleNodeSlotCount = at + STYLE_NODE_HEADER_SLOTS + count;
}
function orStyleNodeState(record, bits) {
  styleNodeSlots[record + STYLE_NODE_STATE] = styleNodeSlots[record + STYLE_NODE_STATE] | bits;
}
function buildStyleSnapshot() {
  beginStyleInputs();
  styleDefaultButtons = null;
  SetClear(styleSheetsAhead);
  styleNodeSlotCount = 0;
  if (styleNodeSlots.length < styleNodeSlotsWanted) styleNodeSlots = new Float64ArrayCtor(styleNodeSlotsWanted);
  styleNodeStrings = newList();
  styleNodeStringIndex = new MapCtor();
  let count = 0;
  const records = newList();
  const elements = newList();
  const sheets = newList();
  styleSheetOwners = newList();
  styleListPush(sheets, { __proto__: null, css: userAgentCascadeCss(), scope: -2 });
  // A full pass sends every text, and numbers the document's sheets for the deltas after it.
  const offered = new WeakMapCtor();
  offeredSheetTexts = offered;
  scopedStyleSheetsSent = false;
  pointerStateSelectorsPresent = false;
  focusStateSelectorsPresent = false;
  disabledStateSelectorsPresent = false;
  placeholderShownSelectorsPresent = false;
  checkedSelectorsPresent = false;
  formStateSelectorsPresent = false;
  validitySelectorsPresent = false;
  const root = documentElementState(mainDocument);
  if (root === undefined) return { __proto__: null, count, elements, sheets };
  const bits = computeInteractiveStateBits();
  const anyInteractive = styleMapSize(bits) !== 0;
  const anyContainers = SetSize(styleContainerStates) !== 0;
  // Element names, attribute names and values repeat from element to element: the last of each
  // keeps its index.
  let lastLocalName = null;
  let lastLocalNameIndex = -1;
  let lastAttributeName = null;
  let lastAttributeNameIndex = -1;
  let lastAttributeValue = null;
  let lastAttributeValueIndex = -1;
  // Depth first with an explicit stack of [state, parent index]; children pushed in reverse.
  const stack = newList();
  styleListPush(stack, root);
  styleListPush(stack, -1);
  // Shadow trees go out before their host's light children, which name the slots they are
  // assigned to: a shadow root's node index by root, a slot's by slot.
  const shadowHosts = new MapCtor();
  const slotIndices = new MapCtor();
  while (stack.length > 0) {
    const parent = stack[stack.length - 1];
    const state = stack[stack.length - 2];
    stack.length -= 2;
    const index = count++;
    if (isShadowRootState(state)) {
      writeStyleNodeRecord(1, parent, -1, 0, 0, -1, -1, -1, -1, 0, 0, 0, null, null, undefined);
      MapSet(shadowHosts, state, parent);
      const children = state.children;
      for (let i = children.length - 1; i >= 0; i--) {
        const child = stateOf(children[i]);
        if (child.type !== ELEMENT_NODE) continue;
        styleListPush(stack, child);
        styleListPush(stack, index);
      }
      continue;
    }
    if (state.namespace === HTML_NAMESPACE && state.localName === 'style') {
      const css = cssomStyleElementText(state);
      styleListPush(styleSheetOwners, state);
      noteSheetDependencies(css);
      const root = rootState(state);
      const host = isShadowRootState(root) ? MapGet(shadowHosts, root) : undefined;
      if (host !== undefined) scopedStyleSheetsSent = true;
      const sheet = { __proto__: null, css: styleSheetForCascade(css), scope: host === undefined ? -1 : host,
        identity: '' + styleIdFor(state), baseUrl: styleBaseUrl() };
      if (host === undefined) {
        const sent = WeakMapGet(sentSheetTexts, state);
        sheet.textNumber = sent !== undefined && sent.css === css ? sent.number : ++sheetTextNumbers;
        WeakMapSet(offered, state, sent !== undefined && sent.number === sheet.textNumber ? sent
          : { __proto__: null, css, number: sheet.textNumber });
      }
      styleListPush(sheets, sheet);
    }
    // One pass over the children finds the text and pushes the element children (in reverse).
    const children = state.children;
    let hasText = false;
    let elementChildren = 0;
    for (let i = 0; i < children.length; i++) {
      const child = stateOf(children[i]);
      if (child.type !== ELEMENT_NODE) continue;
      // Its parent and place in the list sent, which a later change of the list is checked against.
      child.styleSentParent = state;
      child.styleSentPlace = elementChildren++;
    }
    for (let i = children.length - 1; i >= 0; i--) {
      const child = stateOf(children[i]);
      const type = child.type;
      if (type === ELEMENT_NODE) {
        styleListPush(stack, child);
        styleListPush(stack, index);
      } else if (!hasText && (type === TEXT_NODE || type === CDATA_SECTION_NODE) && child.data !== '') {
        hasText = true;
      }
    }
    state.styleHasText = hasText;
    state.styleElementChildren = elementChildren;
    let flags = hasText ? STYLE_NODE_HAS_TEXT : 0;
    let namespaceURI = -1;
    const namespace = state.namespace;
    if (namespace !== HTML_NAMESPACE) {
      flags |= STYLE_NODE_NAMESPACE;
      namespaceURI = namespace === null ? -1 : styleNodeString(namespace);
    }
    // A container's box goes with every pass: with deltas closed (some :has() rules) the full
    // passes are the only ones that carry it.
    const container = anyContainers ? styleContainerBoxFor(state) : undefined;
    if (container !== undefined) flags |= STYLE_NODE_CONTAINER;
    const localName = state.localName;
    if (localName === 'slot' && namespace === HTML_NAMESPACE && isShadowRootState(rootState(state))) {
      MapSet(slotIndices, state, index);
      const assigned = state.assignedNodesList;
      if (assigned !== undefined && assigned !== null && assigned.length > 0) flags |= STYLE_NODE_SLOT_HAS_ASSIGNED;
    }
    let assignedSlot = 0;
    let assignedSlotOrder = 0;
    const slot = state.assignedSlot;
    if (slot !== undefined && slot !== null && MapHas(slotIndices, slot)) {
      flags |= STYLE_NODE_ASSIGNED_SLOT;
      assignedSlot = MapGet(slotIndices, slot);
      const assigned = slot.assignedNodesList;
      for (let k = 0; assigned !== undefined && assigned !== null && k < assigned.length; k++) {
        if (assigned[k] === state) assignedSlotOrder = k;
      }
    }
    const style = state.inlineStyle === undefined ? '' : inlineStyleTextFor(state);
    const hints = namespace === SVG_NAMESPACE_URI ? svgPresentationHints(state) : '';
    // Most elements have no state bits: no interactive state, not a link, no form-state rules.
    const stateBits = anyInteractive || localName === 'a' || localName === 'area' || placeholderShownSelectorsPresent ||
      checkedSelectorsPresent || formStateSelectorsPresent || validitySelectorsPresent
      ? styleStateBitsFor(state, bits, false) : 0;
    const customStates = state.customStates;
    const customStateCount = customStates === undefined ? 0 : SetSize(customStates);
    if (customStateCount > 0) flags |= STYLE_NODE_CUSTOM_STATES;
    // The record written in place, its attributes in one pass that also finds the id and the class.
    const attributes = state.attributes;
    const attributeCount = attributes.length;
    styleNodeReserve(STYLE_NODE_HEADER_SLOTS + 2 * attributeCount + 3 + customStateCount);
    const slots = styleNodeSlots;
    const at = styleNodeSlotCount;
    let n = at + STYLE_NODE_HEADER_SLOTS;
    let attrs = 0;
    let id = null;
    for (let i = 0; i < attributeCount; i++) {
      const record = attributes[i];
      if (record.namespace !== null) continue;
      const name = record.localName;
      const value = record.value;
      if (name === 'id') {
        if (id === null) id = value;
      } else if (name === 'class') {
        flags |= STYLE_NODE_CLASS_ATTRIBUTE;
      }
      if (name !== lastAttributeName) {
        lastAttributeName = name;
        lastAttributeNameIndex = styleNodeString(name);
      }
      if (value !== lastAttributeValue) {
        lastAttributeValue = value;
        lastAttributeValueIndex = styleNodeString(value);
      }
      slots[n++] = lastAttributeNameIndex;
      slots[n++] = lastAttributeValueIndex;
      attrs++;
    }
    slots[at] = 0;
    slots[at + 1] = parent;
    if (localName !== lastLocalName) {
      lastLocalName = localName;
      lastLocalNameIndex = styleNodeString(localName);
    }
    slots[at + 2] = lastLocalNameIndex;
    slots[at + 3] = state.styleId !== undefined ? state.styleId : styleIdFor(state);
    slots[at + 4] = flags;
    slots[at + 5] = namespaceURI;
    slots[at + 6] = id === null ? -1 : styleNodeString(id);
    slots[at + 7] = style === '' ? -1 : styleNodeString(style);
    slots[at + 8] = hints === '' ? -1 : styleNodeString(hints);
    slots[at + 9] = stateBits;
    slots[at + 10] = assignedSlot;
    slots[at + 11] = assignedSlotOrder;
    slots[at + 12] = 0;
    slots[at + 13] = attrs;
    if (container !== undefined) {
      slots[n++] = container[0];
      slots[n++] = container[1];
    }
    if (customStateCount > 0) n = writeCustomStates(slots, n, customStates);
    styleNodeSlotCount = n;
    styleListPush(records, at);
    styleListPush(elements, state);
    const shadow = state.shadowRootState;
    if (shadow !== undefined && shadow !== null) {
      styleListPush(stack, shadow);
      styleListPush(stack, index);
    }
  }
  if (disabledStateSelectorsPresent) {
    for (let i = 0; i < elements.length; i++) {
      const state = elements[i];
      if (takesDisabledState(state)) {
        orStyleNodeState(records[i], elementIsDisabled(state) ? STATE_DISABLED : STATE_ENABLED);
      }
    }
  }
  if (placeholderShownSelectorsPresent) {
    for (let i = 0; i < elements.length; i++) {
      if (placeholderShown(elements[i])) orStyleNodeState(records[i], STATE_PLACEHOLDER_SHOWN);
    }
  }
  if (checkedSelectorsPresent) {
    for (let i = 0; i < elements.length; i++) {
      if (styleChecked(elements[i])) orStyleNodeState(records[i], STATE_CHECKED);
    }
  }
  if (formStateSelectorsPresent) {
    for (let i = 0; i < elements.length; i++) orStyleNodeState(records[i], styleFormStateBits(elements[i]));
  }
  if (validitySelectorsPresent) {
    for (let i = 0; i < elements.length; i++) orStyleNodeState(records[i], styleValidityBits(elements[i]));
  }
  return { __proto__: null, count, elements, sheets };
}
// The input side reports a hover, press or focus move here; documents whose sheets have no such
// selectors never restyle for it.
function noteInteractiveStateChanged(lane) {
  if (lane === 'pointer' ? !pointerStateSelectorsPresent : !focusStateSelectorsPresent) return;
  layoutTreeChanged(null, 'interactive-state');
}

// Whether a style row change of an element inside an inline SVG changes what the SVG draws.
const svgTransformStyleProperties = new SetCtor(['transform', 'transform-origin', 'transform-box']);
function svgPaintOnlyChange(name, before, after) {
  if (name === 'opacity' || name === 'color' || name === 'fill-opacity' || name === 'stroke-opacity') return true;
  if (name !== 'fill' && name !== 'stroke') return false;
  const none = (value) => value !== undefined && value !== null && StringToLowerCase(trimCssWhitespace('' + value)) === 'none';
  return none(before) === none(after);
}
// A rendering SVG element under a group at opacity 0 (up to its root or a non-rendering element):
// nothing of its paint shows.
function svgPaintSuppressedByGroup(element) {
  if (element.namespace !== SVG_NAMESPACE_URI || SetHas(nonRenderingSvgElements, element.localName)) return false;
  for (let node = element.parent; node !== null && node !== undefined && node.type === ELEMENT_NODE &&
       node.namespace === SVG_NAMESPACE_URI; node = node.parent) {
    if (isSvgRoot(node) || SetHas(nonRenderingSvgElements, node.localName)) return false;
    if (node.localName !== 'g') continue;
    const values = computedValuesOf(node);
    if (values !== null && values.display !== 'contents' && NumberCtor(values.opacity) === 0) return true;
  }
  return false;
}
function svgPaintStyleRowChanged(previous, next, element, hitGeometry = false) {
  if (previous === null || previous === undefined) return true;
  const suppressed = svgPaintSuppressedByGroup(element);
  const before = previous.values;
  const after = next.values;
  const root = nearestSvgRoot(element);
  const rasterDescendant = root !== null && root !== element;
  const layerOwner = svgLayerNodes && WeakMapGet(svgOwnerLayers, element) !== undefined;
  const differs = (name) => {
    if (suppressed && svgPaintOnlyChange(name, before[name], after[name])) return false;
    if (SetHas(svgTransformStyleProperties, name)) {
      if (suppressed && !hitGeometry) return false;
      if (!rasterDescendant) return false;
      if (layerOwner && svgLayerTranslation(element, after) !== null) return false;
    }
    if (name === 'opacity' && layerOwner) return false;
    return true;
  };
  const names = changedStyleNames(before, after);
  for (let i = 0; i < names.length; i++) if (differs(names[i])) return true;
  const a = previous.customProperties;
  const b = next.customProperties;
  if (a === b) return false;
  if (a === undefined || a === null || b === undefined || b === null) return a !== b;
  if (suppressed) {
    let changed = false;
    const check = (name) => {
      if (changed || MapGet(a, name) === MapGet(b, name)) return;
      if (styleStartsWith(name, shimmedCssCustomPrefix)) {
        const property = StringSlice(name, shimmedCssCustomPrefix.length);
        if (svgPaintOnlyChange(property, MapGet(a, name), MapGet(b, name))) return;
        if (!hitGeometry && SetHas(svgTransformStyleProperties, property)) return;
      }
      changed = true;
    };
    MapForEach(a, (value, name) => check(name));
    MapForEach(b, (value, name) => check(name));
    return changed;
  }
  if (MapSize(a) !== MapSize(b)) return true;
  let changed = false;
  MapForEach(b, (value, name) => { if (!MapHas(a, name) || MapGet(a, name) !== value) changed = true; });
  return changed;
}

export { styleIdFor, emptySelectorsPresent, validitySelectorsPresent, styleInteractiveState,
  interactiveStateGeneration, computeInteractiveStateBits, syncFocusInteractiveState, setPointerInteractiveState,
  svgPresentationAttributes, beginStyleInputs, styleClassesOf, styleContainerStates,
  noteContainerBoxesLaidOut, notePlaceholderInputsChanged, noteValidityInputsChanged, readOnlyInputTypes,
  styleChecked, noteCheckednessChanged, noteFormStateChanged, noteDisabledChanged, childListDisablednessReach,
  noteButtonTypeChanged, styleElementHasText, prepareStyleSheetAhead,
  styleNodeSlots, styleNodeSlotCount, releaseStyleNodeRecords, styleNodeStringTable, buildStyleSnapshot,
  beginStyleUpdateRecords, writeStyleUpdateRecord, writeStyleInsertedRecord, writeStyleChildListRecord, styleSheetOwners,
  styleStateFollowsTree, documentStyleSheets, commitSentSheetTexts, forgetSentSheetTexts, styleScopedSheetsSent, insertedShadowTreeSheets, writeStyleInsertedShadowRoot,
  svgPaintStyleRowChanged, styleFormStateBits, placeholderShown, STATE_READ_WRITE, STATE_INDETERMINATE };
