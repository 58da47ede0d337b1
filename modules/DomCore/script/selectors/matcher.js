// Selector matching, right to left, with per-query memos of compound failures and combinator
// searches, and lazily built sibling indexes.
// The state bits the style snapshot gives the style engine (hover 2, active 1), read back here.
import './parser.js'; // evaluated before this module
import { treeState } from '../tree/TreeState.js';
import { styleState } from '../style/StyleState.js';
import { ArrayPop, DOCUMENT_FRAGMENT_NODE, FunctionCall, HTML_NAMESPACE, MapCtor, MapGet, MapSet, MathTrunc,
  ObjectFreeze, ObjectSetPrototypeOf, SVG_NAMESPACE_URI, SetAdd, SetCtor, SetHas, StringCharCodeAt, StringIncludes,
  StringIndexOf, StringSlice, WeakMapCtor, WeakMapGet, WeakMapSet, XLINK_NAMESPACE, XML_NAMESPACE, asciiLower,
  asciiWhitespace, newList, requireArguments } from '../frame/intrinsics.js';
import { native } from '../frame/bootstrap.js';
import { CDATA_SECTION_NODE, DOCUMENT_NODE, ELEMENT_NODE, TEXT_NODE, childIndexOf, createWalker,
  descendantTextContent, documentElementState, nextSiblingState, previousSiblingState, requireNodeOfTypes, rootState,
  stateOf, walkNext } from '../tree/node-state.js';
import { isParentType } from '../tree/mutation.js';
import { attributeName, findAttributeByNamespace, getAttributeValue } from '../tree/attributes.js';
import { createStaticNodeList } from '../tree/collections.js';
import { DocumentFragmentInterface, elementByIdState, mixIn } from '../interfaces/character-data.js';
import { ElementInterface, requireElement } from '../interfaces/element.js';
import { DocumentInterface } from '../interfaces/document.js';
import { nameSet } from '../markup/tokenizer.js';
import { parseSelector } from './parser.js';
import { STATE_INDETERMINATE, STATE_READ_WRITE, computeInteractiveStateBits, interactiveStateGeneration,
  placeholderShown, styleChecked, styleFormStateBits } from '../style/StyleSnapshot.js';
import { elementConstraintInvalid, elementOutOfRange, elementRequiredness, elementUserValidity } from '../forms/validity.js';
import { focusState } from '../input/Focus.js';
const INTERACTIVE_HOVER = 2;
const INTERACTIVE_ACTIVE = 1;
const INTERACTIVE_FOCUS = 4;
const INTERACTIVE_FOCUS_VISIBLE = 8;
const INTERACTIVE_FOCUS_WITHIN = 16;
// Provided by the shadow-tree layer once it exists: node -> shadow root record, or null.
let selectorShadowRootOf = (state) => null;

class SelectorMatchContext {
  constructor(scope, host, shadowRoot) {
    this.scope = scope;
    this.host = host;
    this.shadowRoot = shadowRoot;
    this.siblings = new MapCtor();
    this.memo = new MapCtor();
    this.relativeResults = new WeakMapCtor();
    this.relativeAnchor = null;
    this.queryOwner = null;
    this.interactiveOwner = null;
    // Script queries (matches, closest, querySelector) read focus from the focus state itself.
    this.query = false;
  }
}
ObjectSetPrototypeOf(SelectorMatchContext.prototype, null);
function createSelectorContext(scope, host, shadowRoot) {
  return new SelectorMatchContext(scope, host, shadowRoot);
}
function selectorContext(receiver, matching) {
  if (receiver.type === DOCUMENT_FRAGMENT_NODE && receiver.host !== undefined && receiver.host !== null) {
    const context = createSelectorContext(null, receiver.host, receiver);
    context.queryOwner = context;
    context.query = true;
    return context;
  }
  const scope = receiver.type === ELEMENT_NODE ? receiver
    : receiver.type === DOCUMENT_NODE ? documentElementState(receiver) ?? null : null;
  let host = null;
  let shadowRoot = null;
  if (matching && treeState.shadowRootsEverCreated) {
    const root = rootState(receiver);
    if (root.type === DOCUMENT_FRAGMENT_NODE && root.host !== undefined && root.host !== null) {
      host = root.host;
      shadowRoot = root;
    }
  }
  const context = createSelectorContext(scope, host, shadowRoot);
  context.queryOwner = context;
  context.query = true;
  return context;
}
function stylesheetSelectorContext(scope) {
  if (scope.type === DOCUMENT_NODE) {
    const context = createSelectorContext(documentElementState(scope) ?? null, null, null);
    context.queryOwner = context;
    return context;
  }
  const context = createSelectorContext(null, scope.host ?? null, scope);
  context.queryOwner = context;
  return context;
}
// Per-owner state that lives while the style generation holds.
const selectorOwnerStates = new WeakMapCtor();
function selectorStateFor(context) {
  const owner = context.queryOwner ?? context;
  let state = WeakMapGet(selectorOwnerStates, owner);
  if (state === undefined || state.generation !== styleState.styleGeneration) {
    state = {
      __proto__: null, generation: styleState.styleGeneration, autoDirections: new MapCtor(), defaultOwners: new MapCtor(),
      defaultButtonsByRoot: new MapCtor(), hostArgumentContext: null, interactive: null, interactiveGeneration: -1,
    };
    WeakMapSet(selectorOwnerStates, owner, state);
  }
  return state;
}
function hostArgumentContextFor(context) {
  const state = selectorStateFor(context);
  if (state.hostArgumentContext === null) {
    const made = createSelectorContext(null, null, null);
    made.queryOwner = context.queryOwner ?? context;
    state.hostArgumentContext = made;
  }
  return state.hostArgumentContext;
}
function interactiveSelectorBitsFor(context, element) {
  if (computeInteractiveStateBits === null) return 0;
  const state = selectorStateFor(context);
  if (state.interactive === null || state.interactiveGeneration !== interactiveStateGeneration) {
    state.interactive = computeInteractiveStateBits();
    state.interactiveGeneration = interactiveStateGeneration;
  }
  const bits = state.interactive === null || state.interactive === undefined ? undefined : MapGet(state.interactive, element);
  return bits === undefined ? 0 : bits;
}

// -- tree steps used by matching
function selectorParent(element, context) {
  if (element === context.host) return null;
  const parent = element.parent;
  if (parent === null) return null;
  if (parent.type === ELEMENT_NODE) return parent;
  if (context.shadowRoot !== null && parent === context.shadowRoot) return context.host;
  return null;
}
function previousElementSiblingState(element, context) {
  if (element === context.host) return null;
  let s = previousSiblingState(element);
  while (s !== undefined && s.type !== ELEMENT_NODE) s = previousSiblingState(s);
  return s === undefined ? null : s;
}
function nextElementSiblingState(element) {
  let s = nextSiblingState(element);
  while (s !== undefined && s.type !== ELEMENT_NODE) s = nextSiblingState(s);
  return s === undefined ? null : s;
}
function elementTypeKey(element) {
  const ns = element.namespace;
  return (ns === null ? '-' : ns.length + ':' + ns) + ':' + element.localName;
}
// Sibling index: the first question under a parent is answered by one scan, the second builds
// the full index.
function selectorSiblingInfo(context, parent) {
  let info = MapGet(context.siblings, parent);
  if (info === undefined) {
    MapSet(context.siblings, parent, null);
    return null;
  }
  if (info === null) {
    const elements = newList();
    const index = new MapCtor();
    const children = parent.children;
    for (let i = 0; i < children.length; i++) {
      const child = stateOf(children[i]);
      if (child.type !== ELEMENT_NODE) continue;
      MapSet(index, child, elements.length);
      elements[elements.length] = child;
    }
    info = { __proto__: null, elements, index, types: null };
    MapSet(context.siblings, parent, info);
  }
  return info;
}
function typePositions(info) {
  if (info.types === null) {
    const types = new MapCtor();
    const counts = new MapCtor();
    const elements = info.elements;
    for (let i = 0; i < elements.length; i++) {
      const key = elementTypeKey(elements[i]);
      const count = MapGet(counts, key) ?? 0;
      MapSet(counts, key, count + 1);
      MapSet(types, elements[i], count);
    }
    info.types = { __proto__: null, positions: types, counts };
  }
  return info.types;
}
// 1-based positions of `element` from the start and from the end among its element siblings (or
// same-type siblings).
function siblingPositions(element, context, ofType, needEnd) {
  const parent = element.parent;
  if (parent === null) return [1, 1];
  const info = selectorSiblingInfo(context, parent);
  if (info === null) {
    const key = ofType ? elementTypeKey(element) : null;
    let first = 1;
    let last = 1;
    if (!needEnd) {
      for (let s = previousSiblingState(element); s !== undefined; s = previousSiblingState(s)) {
        if (s.type === ELEMENT_NODE && (key === null || elementTypeKey(s) === key)) first++;
      }
      return [first, 0];
    }
    for (let s = nextSiblingState(element); s !== undefined; s = nextSiblingState(s)) {
      if (s.type === ELEMENT_NODE && (key === null || elementTypeKey(s) === key)) last++;
    }
    return [0, last];
  }
  const index = MapGet(info.index, element);
  if (!ofType) return [index + 1, info.elements.length - index];
  const types = typePositions(info);
  const position = MapGet(types.positions, element);
  return [position + 1, MapGet(types.counts, elementTypeKey(element)) - position];
}
// An nth position among the siblings that match the formula's selector list (the element among them).
function matchesNthOf(element, formula, fromEnd, context, mode) {
  if (!matchesSelector(element, formula.of, context, mode)) return false;
  let position = 1;
  if (element !== context.host && element.parent !== null) {
    const step = fromEnd ? nextSiblingState : previousSiblingState;
    for (let s = step(element); s !== undefined; s = step(s)) {
      if (s.type === ELEMENT_NODE && matchesSelector(s, formula.of, context, mode)) position++;
    }
  }
  return formulaMatches(formula, position);
}
function queryContext(context) {
  return (context.queryOwner ?? context).query === true;
}
// The realm's focused element, as focus moves keep it.
function selectorFocusedElement() {
  return typeof focusState === 'object' && focusState !== null ? focusState.activeElement : null;
}
function containsFocusedElement(element) {
  for (let node = selectorFocusedElement(); node !== null && node !== undefined;) {
    if (node === element) return true;
    if (node.type === DOCUMENT_FRAGMENT_NODE && node.host !== undefined && node.host !== null) node = node.host;
    else node = node.parent;
  }
  return false;
}
function formulaMatches(formula, position) {
  const a = formula.a;
  const b = formula.b;
  if (a === 0) return position === b;
  const steps = (position - b) / a;
  return steps >= 0 && steps === MathTrunc(steps);
}

// -- attribute values
function hasClassToken(value, token) {
  if (token === '') return false;
  let from = 0;
  for (;;) {
    const at = StringIndexOf(value, token, from);
    if (at < 0) return false;
    const end = at + token.length;
    if ((at === 0 || asciiWhitespace(value[at - 1])) && (end === value.length || asciiWhitespace(value[end]))) return true;
    from = at + 1;
  }
}
function attributeValueMatches(attribute, value, insensitive) {
  const operator = attribute.operator;
  if (operator === null) return true;
  let expected = attribute.value;
  let actual = value;
  if (insensitive) { expected = asciiLower(expected); actual = asciiLower(actual); }
  switch (operator) {
    case '=': return actual === expected;
    case '~=': return !attribute.invalidWord && hasClassToken(actual, expected);
    case '|=': return actual === expected || (StringSlice(actual, 0, expected.length + 1) === expected + '-');
    case '^=': return expected !== '' && StringSlice(actual, 0, expected.length) === expected;
    case '$=': return expected !== '' && actual.length >= expected.length && StringSlice(actual, actual.length - expected.length) === expected;
    case '*=': return expected !== '' && StringIncludes(actual, expected);
    default: return false;
  }
}
function matchesAttributeSelector(element, attribute) {
  const htmlDocument = element.document !== null && element.document.isHtmlDocument;
  const htmlElement = element.namespace === HTML_NAMESPACE && htmlDocument;
  const insensitive = attribute.insensitive || (attribute.htmlInsensitive && htmlElement);
  const records = element.attributes;
  if (attribute.anyNamespace || attribute.noNamespace || (attribute.domQuery && htmlDocument && !htmlElement)) {
    for (let i = 0; i < records.length; i++) {
      const record = records[i];
      if (!attribute.anyNamespace && record.namespace !== null) continue;
      const name = attributeName(record);
      const nameMatches = htmlDocument && !htmlElement ? asciiLower(name) === attribute.htmlName
        : htmlElement ? name === attribute.htmlName : name === attribute.name;
      if (!nameMatches) continue;
      if (attributeValueMatches(attribute, record.value, insensitive)) return true;
      if (!attribute.anyNamespace) return false;
    }
    return false;
  }
  const name = htmlElement ? attribute.htmlName : attribute.name;
  for (let i = 0; i < records.length; i++) {
    const record = records[i];
    if (attributeName(record) === name) return attributeValueMatches(attribute, record.value, insensitive);
  }
  return false;
}

// -- compounds
function matchesCompound(element, compound, context, mode = 'normal') {
  if (element === context.host && context.host !== null) {
    if (!compound.hostOnly) return false;
    const pseudos = compound.pseudos;
    for (let i = 0; i < pseudos.length; i++) {
      const pseudo = pseudos[i];
      if (pseudo.name === 'host') {
        if (pseudo.compound !== null && !matchesCompound(element, pseudo.compound, hostArgumentContextFor(context), mode)) return false;
      } else if (pseudo.name === 'has') {
        if (!matchesRelativeSelectors(element, pseudo.selectors, context, mode)) return false;
      } else {
        return false;
      }
    }
    return true;
  }
  if (compound.namespace === null && element.namespace !== null) return false;
  if (compound.type !== null && (compound.type !== '*' || compound.literalStar)) {
    const document = element.document;
    if (document !== null && document.isHtmlDocument) {
      if (element.namespace === HTML_NAMESPACE) {
        if (element.localName !== compound.htmlType) return false;
      } else if (asciiLower(element.localName) !== compound.htmlType) {
        return false;
      }
    } else if (element.localName !== compound.type) {
      return false;
    }
  }
  const ids = compound.ids;
  if (ids.length > 0) {
    const id = getAttributeValue(element, 'id');
    for (let i = 0; i < ids.length; i++) if (id !== ids[i]) return false;
  }
  const classes = compound.classes;
  if (classes.length > 0) {
    const value = getAttributeValue(element, 'class');
    if (value === null) return false;
    for (let i = 0; i < classes.length; i++) if (!hasClassToken(value, classes[i])) return false;
  }
  const attributes = compound.attributes;
  for (let i = 0; i < attributes.length; i++) if (!matchesAttributeSelector(element, attributes[i])) return false;
  const pseudos = compound.pseudos;
  for (let i = 0; i < pseudos.length; i++) if (!matchesPseudoClass(element, pseudos[i], context, mode)) return false;
  return true;
}
function invertMode(mode) {
  return mode === 'possible' ? 'definite' : mode === 'definite' ? 'possible' : mode;
}
const formControlNames = nameSet('button input select textarea fieldset option optgroup');
function isFormAssociatedCustom(element) {
  return element.customFormAssociated === true;
}
function matchesPseudoClass(element, pseudo, context, mode) {
  switch (pseudo.name) {
    case 'position': {
      const formula = pseudo.fromStart ?? pseudo.fromEnd;
      if (formula.of) return matchesNthOf(element, formula, pseudo.fromStart === null, context, mode);
      if (pseudo.fromStart !== null) {
        const positions = siblingPositions(element, context, pseudo.ofType, false);
        if (!formulaMatches(pseudo.fromStart, positions[0])) return false;
      }
      if (pseudo.fromEnd !== null) {
        const positions = siblingPositions(element, context, pseudo.ofType, true);
        if (!formulaMatches(pseudo.fromEnd, positions[1])) return false;
      }
      return true;
    }
    case 'not': return !matchesSelector(element, pseudo.selectors, context, invertMode(mode));
    case 'is': case 'where': return matchesSelector(element, pseudo.selectors, context, mode);
    case 'has': return matchesRelativeSelectors(element, pseudo.selectors, context, mode);
    case 'host': case 'host-context': return false;
    case 'scope': return context.scope !== null ? element === context.scope : false;
    case 'root': return element.parent !== null && element.parent.type === DOCUMENT_NODE;
    case 'empty': {
      const children = element.children;
      for (let i = 0; i < children.length; i++) {
        const child = stateOf(children[i]);
        if (child.type === ELEMENT_NODE) return false;
        if ((child.type === TEXT_NODE || child.type === CDATA_SECTION_NODE) && child.data !== '') return false;
      }
      return true;
    }
    case 'defined': {
      const ce = element.customElementState;
      return ce === undefined || ce === 'uncustomized' || ce === 'custom';
    }
    case 'state': {
      const states = element.customStates;
      return states !== undefined && states !== null && SetHas(states, pseudo.value);
    }
    case 'link': case 'any-link':
      if (element.namespace === HTML_NAMESPACE) {
        return (element.localName === 'a' || element.localName === 'area') && getAttributeValue(element, 'href') !== null;
      }
      return element.namespace === SVG_NAMESPACE_URI && element.localName === 'a' &&
        (getAttributeValue(element, 'href') !== null || findAttributeByNamespace(element, XLINK_NAMESPACE, 'href') !== null);
    case 'disabled': case 'enabled': {
      if (!((element.namespace === HTML_NAMESPACE && SetHas(formControlNames, element.localName)) || isFormAssociatedCustom(element))) {
        return false;
      }
      const disabled = elementIsDisabled(element);
      return pseudo.name === 'disabled' ? disabled : !disabled;
    }
    case 'valid': case 'invalid': {
      const invalid = elementConstraintInvalid(element);
      if (invalid === null) return false;
      return pseudo.name === 'invalid' ? invalid : !invalid;
    }
    case 'required': case 'optional': return elementRequiredness(element) === pseudo.name;
    case 'in-range': case 'out-of-range': {
      const out = elementOutOfRange(element);
      if (out === null) return false;
      return pseudo.name === 'out-of-range' ? out : !out;
    }
    case 'user-valid': case 'user-invalid': {
      const invalid = elementUserValidity(element);
      if (invalid === null) return false;
      return pseudo.name === 'user-invalid' ? invalid : !invalid;
    }
    case 'checked': return styleChecked(element);
    // The same answers the sheets get from the style records.
    case 'read-write': return (styleFormStateBits(element) & STATE_READ_WRITE) !== 0;
    case 'read-only': return (styleFormStateBits(element) & STATE_READ_WRITE) === 0;
    case 'indeterminate': return (styleFormStateBits(element) & STATE_INDETERMINATE) !== 0;
    case 'placeholder-shown': return placeholderShown(element);
    case 'target': return treeState.initialFragmentTarget !== null && element === treeState.initialFragmentTarget && element.document.rendering === true;
    case 'default': return matchesDefault(element, context);
    case 'dir': {
      if (pseudo.value !== 'ltr' && pseudo.value !== 'rtl') return false;
      return selectorDirection(element, context) === pseudo.value;
    }
    case 'lang': {
      const language = selectorLanguage(element);
      const wanted = pseudo.value;
      return language === wanted || (StringSlice(language, 0, wanted.length + 1) === wanted + '-');
    }
    case 'hover': return (interactiveSelectorBitsFor(context, element) & INTERACTIVE_HOVER) !== 0;
    case 'active': return (interactiveSelectorBitsFor(context, element) & INTERACTIVE_ACTIVE) !== 0;
    case 'focus':
      return (interactiveSelectorBitsFor(context, element) & INTERACTIVE_FOCUS) !== 0 ||
        (queryContext(context) && element === selectorFocusedElement());
    case 'focus-visible':
      return (interactiveSelectorBitsFor(context, element) & INTERACTIVE_FOCUS_VISIBLE) !== 0 ||
        (queryContext(context) && element === selectorFocusedElement() && focusState.indicatorVisible);
    case 'focus-within':
      return (interactiveSelectorBitsFor(context, element) & INTERACTIVE_FOCUS_WITHIN) !== 0 ||
        (queryContext(context) && containsFocusedElement(element));
    case 'pseudo-element': return false;
    case 'unsupported': return mode !== 'definite';
    default: return false;
  }
}
const constraintValidationNames = nameSet('input button select textarea form fieldset output object');
const reportedSelectorFeatures = new SetCtor();
function reportUnsupportedSelectorFeature(feature, detail) {
  const key = feature + '\u0000' + detail;
  if (SetHas(reportedSelectorFeatures, key)) return;
  SetAdd(reportedSelectorFeatures, key);
  const report = native.reportUnsupportedCss;
  if (typeof report === 'function') {
    try { FunctionCall(report, native, feature, detail); } catch (ignored) {}
  }
}
function htmlParentNamed(element, name) {
  const parent = element.parent;
  return parent !== null && parent.type === ELEMENT_NODE && parent.namespace === HTML_NAMESPACE &&
    parent.localName === name ? parent : null;
}
// The disabled state of form controls: the attribute, a disabled fieldset ancestor (outside its
// first legend); for an option its disabled optgroup or select, for an optgroup its select.
function elementIsDisabled(element) {
  if (getAttributeValue(element, 'disabled') !== null) return true;
  const name = element.localName;
  if (name === 'option') {
    const group = htmlParentNamed(element, 'optgroup');
    if (group !== null) return elementIsDisabled(group);
    const select = htmlParentNamed(element, 'select');
    return select !== null && elementIsDisabled(select);
  }
  if (name === 'optgroup') {
    const select = htmlParentNamed(element, 'select');
    return select !== null && elementIsDisabled(select);
  }
  let child = element;
  for (let p = element.parent; p !== null && p.type === ELEMENT_NODE; p = p.parent) {
    if (p.namespace === HTML_NAMESPACE && p.localName === 'fieldset' && getAttributeValue(p, 'disabled') !== null) {
      const legend = firstLegendChild(p);
      if (legend === undefined || legend !== child) return true;
    }
    child = p;
  }
  return false;
}
function firstLegendChild(fieldset) {
  const children = fieldset.children;
  for (let i = 0; i < children.length; i++) {
    const c = stateOf(children[i]);
    if (c.type === ELEMENT_NODE && c.namespace === HTML_NAMESPACE && c.localName === 'legend') return c;
  }
  return undefined;
}
function isSubmitButton(element) {
  if (element.namespace !== HTML_NAMESPACE) return false;
  if (element.localName === 'input') {
    const type = asciiLower(getAttributeValue(element, 'type') ?? '');
    return type === 'submit' || type === 'image';
  }
  if (element.localName === 'button') {
    const type = asciiLower(getAttributeValue(element, 'type') ?? 'submit');
    return type !== 'reset' && type !== 'button';
  }
  return false;
}
// The form owner: the `form` attribute's element by id in the tree, else the nearest form ancestor.
function selectorFormOwner(element) {
  const formId = getAttributeValue(element, 'form');
  if (formId !== null) {
    const found = elementByIdState(rootState(element), formId);
    return found !== undefined && found.namespace === HTML_NAMESPACE && found.localName === 'form' ? found : null;
  }
  for (let p = element.parent; p !== null; p = p.parent) {
    if (p.type === ELEMENT_NODE && p.namespace === HTML_NAMESPACE && p.localName === 'form') return p;
  }
  return null;
}
function matchesDefault(element, context) {
  if (element.namespace !== HTML_NAMESPACE) return false;
  const name = element.localName;
  if (name === 'option') return getAttributeValue(element, 'selected') !== null;
  if (name === 'input') {
    const type = asciiLower(getAttributeValue(element, 'type') ?? '');
    if (type === 'checkbox' || type === 'radio') return getAttributeValue(element, 'checked') !== null;
  }
  if (!isSubmitButton(element)) return false;
  const state = selectorStateFor(context);
  let owner = MapGet(state.defaultOwners, element);
  if (owner === undefined) { owner = selectorFormOwner(element); MapSet(state.defaultOwners, element, owner); }
  if (owner === null) return false;
  let first = MapGet(state.defaultButtonsByRoot, owner);
  if (first === undefined) {
    first = null;
    const root = rootState(owner);
    const walker = createWalker(root);
    for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) {
      if (node.type === ELEMENT_NODE && isSubmitButton(node) && selectorFormOwner(node) === owner) { first = node; break; }
    }
    MapSet(state.defaultButtonsByRoot, owner, first);
  }
  return first === element;
}

// -- directionality and language
function inheritanceParent(element) {
  const parent = element.parent;
  if (parent === null) return null;
  if (parent.type === ELEMENT_NODE) return parent;
  if (parent.type === DOCUMENT_FRAGMENT_NODE && parent.host !== undefined && parent.host !== null) return parent.host;
  return null;
}
function validDirAttribute(element) {
  if (element.namespace !== HTML_NAMESPACE) return null;
  const value = getAttributeValue(element, 'dir');
  if (value === null) return null;
  const lower = asciiLower(value);
  return lower === 'ltr' || lower === 'rtl' || lower === 'auto' ? lower : null;
}
function selectorDirection(element, context) {
  for (let e = element; e !== null; e = inheritanceParent(e)) {
    const dir = validDirAttribute(e);
    if (dir === 'ltr' || dir === 'rtl') return dir;
    if (dir === 'auto' || (dir === null && e.namespace === HTML_NAMESPACE && e.localName === 'bdi')) {
      const state = selectorStateFor(context);
      let resolved = MapGet(state.autoDirections, e);
      if (resolved === undefined) { resolved = autoDirection(e, context); MapSet(state.autoDirections, e, resolved); }
      return resolved ?? 'ltr';
    }
    if (e.namespace === HTML_NAMESPACE && e.localName === 'input' && asciiLower(getAttributeValue(e, 'type') ?? '') === 'tel') {
      return 'ltr';
    }
  }
  return 'ltr';
}
const autoDirectionInputTypes = nameSet('hidden text search tel url email password submit reset button');
function autoDirection(element, context) {
  if (element.namespace === HTML_NAMESPACE) {
    if (element.localName === 'textarea') {
      const value = typeof element.textControlValue === 'string' ? element.textControlValue : descendantTextContent(element);
      return firstStrongDirection(value);
    }
    if (element.localName === 'input') {
      const type = asciiLower(getAttributeValue(element, 'type') ?? 'text');
      if (SetHas(autoDirectionInputTypes, type) || !SetHas(knownInputTypes, type)) {
        const value = typeof element.textControlValue === 'string' ? element.textControlValue
          : typeof element.dirtyValue === 'string' ? element.dirtyValue : getAttributeValue(element, 'value') ?? '';
        return firstStrongDirection(value);
      }
    }
  }
  // depth-first over the descendants' text, skipping isolating and non-text elements
  const stack = newList();
  const children = element.children;
  for (let i = children.length - 1; i >= 0; i--) stack[stack.length] = stateOf(children[i]);
  while (stack.length > 0) {
    const node = ArrayPop(stack);
    if (node.type === TEXT_NODE || node.type === CDATA_SECTION_NODE) {
      const found = firstStrongDirection(node.data);
      if (found !== null) return found;
      continue;
    }
    if (node.type !== ELEMENT_NODE) continue;
    if (node.namespace === HTML_NAMESPACE &&
        (node.localName === 'bdi' || node.localName === 'script' || node.localName === 'style' || node.localName === 'textarea')) continue;
    if (validDirAttribute(node) !== null) continue;
    const kids = node.children;
    for (let i = kids.length - 1; i >= 0; i--) stack[stack.length] = stateOf(kids[i]);
  }
  return null;
}
const knownInputTypes = nameSet('hidden text search tel url email password date month week time datetime-local ' +
  'number range color checkbox radio file submit image reset button');
// Strong right-to-left ranges (R and AL) and the left-to-right ones (L) by block; a character
// outside both tables is neutral or weak.
const strongRtlRanges = [
  0x0590, 0x05ff, 0x0600, 0x07bf, 0x07c0, 0x08ff, 0xfb1d, 0xfdff, 0xfe70, 0xfeff, 0x10800, 0x10fff, 0x1e800, 0x1efff,
];
function isRtlCode(code) {
  if (code >= 0x0591 && code <= 0x05bd) return false; // Hebrew points are non-spacing marks
  if (code >= 0x0610 && code <= 0x061a) return false;
  if (code >= 0x064b && code <= 0x065f) return false;
  if (code >= 0x0660 && code <= 0x0669) return false; // Arabic-Indic digits are AN
  if (code === 0x0670 || (code >= 0x06d6 && code <= 0x06ed && code !== 0x06e5 && code !== 0x06e6)) return false;
  if (code >= 0x06f0 && code <= 0x06f9) return false;
  for (let i = 0; i < strongRtlRanges.length; i += 2) {
    if (code >= strongRtlRanges[i] && code <= strongRtlRanges[i + 1]) return true;
  }
  return false;
}
function isLtrCode(code) {
  if ((code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a)) return true;
  if (code === 0xaa || code === 0xb5 || code === 0xba) return true;
  if (code >= 0xc0 && code <= 0x2b8 && code !== 0xd7 && code !== 0xf7) return true;
  if (code >= 0x370 && code <= 0x58f) {
    return !(code >= 0x374 && code <= 0x375) && code !== 0x37e && code !== 0x384 && code !== 0x385 && code !== 0x387 &&
      !(code >= 0x483 && code <= 0x489);
  }
  if (code >= 0x0900 && code <= 0x1fff) {
    return !(code >= 0x1680 && code <= 0x1680);
  }
  if (code >= 0x2c00 && code <= 0x2dff) return true;
  if (code >= 0x3040 && code <= 0x9fff) return true;
  if (code >= 0xac00 && code <= 0xd7a3) return true;
  if (code >= 0xf900 && code <= 0xfaff) return true;
  if (code >= 0xff21 && code <= 0xff3a) return true;
  if (code >= 0xff41 && code <= 0xff5a) return true;
  if (code >= 0x10000 && code <= 0x107ff) return true;
  if (code >= 0x20000 && code <= 0x3ffff) return true;
  return false;
}
function firstStrongDirection(text) {
  for (let i = 0; i < text.length; i++) {
    let code = StringCharCodeAt(text, i);
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      const low = StringCharCodeAt(text, i + 1);
      if (low >= 0xdc00 && low <= 0xdfff) { code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00); i++; }
    }
    if (isRtlCode(code)) return 'rtl';
    if (isLtrCode(code)) return 'ltr';
  }
  return null;
}
function selectorLanguage(element) {
  for (let e = element; e !== null; e = inheritanceParent(e)) {
    const xml = findAttributeByNamespace(e, XML_NAMESPACE, 'lang');
    if (xml !== null) return asciiLower(xml.value);
    if (e.namespace === HTML_NAMESPACE || e.namespace === SVG_NAMESPACE_URI) {
      const lang = getAttributeValue(e, 'lang');
      if (lang !== null) return asciiLower(lang);
    }
    if (e.parent !== null && e.parent.type === DOCUMENT_NODE) {
      const pragma = e.parent.pragmaLanguage;
      return typeof pragma === 'string' ? asciiLower(pragma) : '';
    }
  }
  return '';
}

// -- complex selectors
function selectorMemo(context, selector, mode) {
  let slots = MapGet(context.memo, selector);
  if (slots === undefined) {
    slots = { __proto__: null, normal: null, possible: null, definite: null };
    MapSet(context.memo, selector, slots);
  }
  let memo = slots[mode];
  if (memo === null) {
    memo = { __proto__: null, failures: newList(), searchMisses: newList(), searchHits: newList() };
    for (let i = 0; i < selector.compounds.length; i++) {
      memo.failures[i] = new SetCtor();
      memo.searchMisses[i] = new SetCtor();
      memo.searchHits[i] = new SetCtor();
    }
    slots[mode] = memo;
  }
  return memo;
}
function matchesComplexSelector(element, selector, context, mode = 'normal') {
  const compounds = selector.compounds;
  const last = compounds.length - 1;
  if (last === 0 && selector.relative === undefined) return matchesCompound(element, compounds[0], context, mode);
  const memo = selectorMemo(context, selector, mode);
  return matchFrom(element, last, selector, context, mode, memo);
}
// Whether `element` matches compounds[0..index] with compounds[index] matched at `element`.
function matchFrom(element, index, selector, context, mode, memo) {
  const compounds = selector.compounds;
  // recursion goes one compound left per level, so its depth is bounded by the selector; the
  // rightmost compound is tried once per element, so remembering its failures buys nothing
  const rightmost = index === compounds.length - 1;
  if (!rightmost && SetHas(memo.failures[index], element)) return false;
  if (!matchesCompound(element, compounds[index], context, mode)) {
    if (!rightmost) SetAdd(memo.failures[index], element);
    return false;
  }
  if (index === 0) {
    if (selector.relative === undefined) return true;
    return relativeAnchorMatches(element, selector.relative, context);
  }
  const combinator = selector.combinators[index - 1];
  const hits = memo.searchHits[index - 1];
  const misses = memo.searchMisses[index - 1];
  // Inside :has(), a relative arm never reaches above its anchor (or, for sibling relations, above
  // the anchor's level): candidates stay in the tested subtrees, so the searches stay bounded.
  const ceiling = selector.relative === undefined || context.relativeAnchor === null ? null
    : selector.relative === ' ' || selector.relative === '>' ? context.relativeAnchor : context.relativeAnchor.parent;
  const up = (c) => {
    const parent = selectorParent(c, context);
    return parent !== null && parent === ceiling ? null : parent;
  };
  // A sibling arm of :has() never reaches back to its anchor: every element of its chain follows it.
  const stopAt = selector.relative === '~' || selector.relative === '+' ? context.relativeAnchor : null;
  const before = (c) => {
    const previous = previousElementSiblingState(c, context);
    return previous !== null && previous === stopAt ? null : previous;
  };
  if (combinator === '>' || combinator === '+') {
    const next = combinator === '>' ? up(element) : before(element);
    return next !== null && matchFrom(next, index - 1, selector, context, mode, memo);
  }
  const visited = newList();
  let found = false;
  for (let c = combinator === ' ' ? up(element) : before(element);
    c !== null;
    c = combinator === ' ' ? up(c) : before(c)) {
    if (SetHas(hits, c)) { found = true; break; }
    if (SetHas(misses, c)) break;
    visited[visited.length] = c;
    if (matchFrom(c, index - 1, selector, context, mode, memo)) { found = true; break; }
  }
  const record = found ? hits : misses;
  for (let i = 0; i < visited.length; i++) SetAdd(record, visited[i]);
  return found;
}
function relativeAnchorMatches(element, relation, context) {
  const anchor = context.relativeAnchor;
  if (anchor === null) return false;
  if (relation === '>') return selectorParent(element, context) === anchor;
  if (relation === '+') return previousElementSiblingState(element, context) === anchor;
  if (relation === '~') {
    return element !== anchor && element.parent !== null && element.parent === anchor.parent &&
      childIndexOf(anchor) < childIndexOf(element);
  }
  // ' ': the arm's searches stop below the anchor, so a candidate is a descendant unless it is the
  // anchor itself
  return element !== anchor;
}
function matchesSelector(element, selectors, context, mode = 'normal') {
  for (let i = 0; i < selectors.length; i++) {
    if (matchesComplexSelector(element, selectors[i], context, mode)) return true;
  }
  return false;
}
function selectorHasSiblingCombinator(selector) {
  const combinators = selector.combinators;
  for (let i = 0; i < combinators.length; i++) if (combinators[i] === '+' || combinators[i] === '~') return true;
  return false;
}
function matchesRelativeSelectors(anchor, selectors, context, mode) {
  let byList = WeakMapGet(context.relativeResults, anchor);
  if (byList === undefined) { byList = new MapCtor(); WeakMapSet(context.relativeResults, anchor, byList); }
  let byMode = MapGet(byList, selectors);
  if (byMode === undefined) { byMode = { __proto__: null }; MapSet(byList, selectors, byMode); }
  if (byMode[mode] !== undefined) return byMode[mode];
  const relative = createSelectorContext(context.scope, context.host, context.shadowRoot);
  relative.relativeAnchor = anchor;
  relative.siblings = context.siblings;
  relative.relativeResults = context.relativeResults;
  relative.queryOwner = context.queryOwner ?? context;
  let result = false;
  for (let i = 0; i < selectors.length && !result; i++) {
    const arm = selectors[i];
    if (arm.relative === '+' || arm.relative === '~') {
      if (anchor === context.host || anchor.parent === null) continue;
      const deep = arm.compounds.length > 1;
      const keepGoing = arm.relative === '~' || selectorHasSiblingCombinator(arm);
      for (let s = nextElementSiblingState(anchor); s !== null && !result; s = nextElementSiblingState(s)) {
        if (matchesComplexSelector(s, arm, relative, mode)) { result = true; break; }
        if (deep) {
          const walker = createWalker(s);
          for (let d = walkNext(walker); d !== undefined; d = walkNext(walker)) {
            if (d.type === ELEMENT_NODE && matchesComplexSelector(d, arm, relative, mode)) { result = true; break; }
          }
        }
        if (!keepGoing) break;
      }
    } else if (arm.relative === '>' && arm.compounds.length === 1) {
      // a child arm of one compound only ever matches children
      const root = anchor === context.host && context.shadowRoot !== null ? context.shadowRoot : anchor;
      const children = root.children;
      for (let k = 0; k < children.length; k++) {
        const child = stateOf(children[k]);
        if (child.type === ELEMENT_NODE && matchesComplexSelector(child, arm, relative, mode)) { result = true; break; }
      }
    } else {
      const root = anchor === context.host && context.shadowRoot !== null ? context.shadowRoot : anchor;
      const walker = createWalker(root);
      for (let d = walkNext(walker); d !== undefined; d = walkNext(walker)) {
        if (d.type === ELEMENT_NODE && matchesComplexSelector(d, arm, relative, mode)) { result = true; break; }
      }
    }
  }
  byMode[mode] = result;
  return result;
}

// -- DOM queries
// Element descendants in tree order; template contents are separate documents' fragments and are
// never children, so they are not entered.
function* elementDescendants(root) {
  const walker = createWalker(root);
  for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) {
    if (node.type === ELEMENT_NODE) yield node;
  }
}
// Query indexes: the second query under one root at a tree revision keeps the root's element
// descendants in tree order and, on first use, their positions by tag name, class token, id and
// attribute name. They answer until the tree or any attribute changes (each moves the revision);
// every candidate is still matched in full, so state the revision does not see (focus, form
// state) is read live.
class QueryIndex {
  constructor(revision) {
    this.revision = revision;
    this.elements = null;
    this.parents = null; // each element's parent position, -1 under the root
    this.byTag = null;
    this.byClass = null;
    this.byId = null;
    this.byAttribute = null;
  }
}
ObjectSetPrototypeOf(QueryIndex.prototype, null);
const queryIndexes = new WeakMapCtor();
const noPositions = ObjectFreeze(newList());
function queryIndexFor(root) {
  const held = WeakMapGet(queryIndexes, root);
  if (held !== undefined && held.revision === treeState.treeRevision) {
    if (held.elements === null) queryIndexElements(held, root);
    return held;
  }
  WeakMapSet(queryIndexes, root, new QueryIndex(treeState.treeRevision));
  return null;
}
function queryIndexElements(held, root) {
  const elements = newList();
  const parents = newList();
  const arrays = newList();
  const indexes = newList();
  const owners = newList();
  let depth = 0;
  let children = root.children;
  let index = 0;
  let owner = -1;
  for (;;) {
    if (index >= children.length) {
      if (depth === 0) break;
      depth--;
      children = arrays[depth];
      index = indexes[depth];
      owner = owners[depth];
      continue;
    }
    const node = stateOf(children[index++]);
    if (node.type !== ELEMENT_NODE) continue;
    const position = elements.length;
    elements[position] = node;
    parents[position] = owner;
    if (node.children.length > 0) {
      arrays[depth] = children;
      indexes[depth] = index;
      owners[depth] = owner;
      depth++;
      children = node.children;
      index = 0;
      owner = position;
    }
  }
  held.elements = elements;
  held.parents = parents;
}
function addPosition(map, key, position) {
  const list = MapGet(map, key);
  if (list === undefined) {
    const made = newList();
    made[0] = position;
    MapSet(map, key, made);
  } else if (list[list.length - 1] !== position) {
    list[list.length] = position;
  }
}
// Tag buckets are keyed by the ASCII-lowercased local name: a superset of what any type selector
// with that name matches, in HTML and XML documents alike.
function tagPositions(index, htmlType) {
  if (index.byTag === null) {
    index.byTag = new MapCtor();
    const elements = index.elements;
    for (let i = 0; i < elements.length; i++) {
      const e = elements[i];
      addPosition(index.byTag, asciiLower(e.localName), i);
    }
  }
  return MapGet(index.byTag, htmlType) ?? noPositions;
}
function classPositions(index, token) {
  if (index.byClass === null) {
    index.byClass = new MapCtor();
    const elements = index.elements;
    for (let i = 0; i < elements.length; i++) {
      const value = getAttributeValue(elements[i], 'class');
      if (value === null) continue;
      let start = -1;
      for (let k = 0; k <= value.length; k++) {
        const space = k === value.length || asciiWhitespace(value[k]);
        if (!space) {
          if (start < 0) start = k;
        } else if (start >= 0) {
          addPosition(index.byClass, StringSlice(value, start, k), i);
          start = -1;
        }
      }
    }
  }
  return MapGet(index.byClass, token) ?? noPositions;
}
function idPositions(index, id) {
  if (index.byId === null) {
    index.byId = new MapCtor();
    const elements = index.elements;
    for (let i = 0; i < elements.length; i++) {
      const value = getAttributeValue(elements[i], 'id');
      if (value !== null) addPosition(index.byId, value, i);
    }
  }
  return MapGet(index.byId, id) ?? noPositions;
}
// Keyed by the ASCII-lowercased qualified name, a superset of every attribute selector's match.
function attributePositions(index, htmlName) {
  if (index.byAttribute === null) {
    index.byAttribute = new MapCtor();
    const elements = index.elements;
    for (let i = 0; i < elements.length; i++) {
      const records = elements[i].attributes;
      for (let k = 0; k < records.length; k++) addPosition(index.byAttribute, asciiLower(attributeName(records[k])), i);
    }
  }
  return MapGet(index.byAttribute, htmlName) ?? noPositions;
}
// The smallest candidate list the rightmost compound of a lone selector allows, or null for
// every element. `exact` is set when membership alone decides the match.
function queryCandidates(index, list) {
  if (list.length !== 1) return null;
  const selector = list[0];
  if (selector.relative !== undefined) return null;
  const compound = selector.compounds[selector.compounds.length - 1];
  if (compound.hostOnly) return null;
  let best = null;
  const consider = (positions) => {
    if (best === null || positions.length < best.length) best = positions;
  };
  if (compound.ids.length > 0) consider(idPositions(index, compound.ids[0]));
  if (compound.classes.length > 0) consider(classPositions(index, compound.classes[0]));
  if (compound.type !== null && compound.type !== '*' && (best === null || best.length > 0)) {
    consider(tagPositions(index, compound.htmlType));
  }
  const attributes = compound.attributes;
  for (let i = 0; i < attributes.length && (best === null || best.length > 0); i++) {
    consider(attributePositions(index, attributes[i].htmlName));
  }
  return best;
}
// A selector whose combinators are all descendant ones matches an element when its other
// compounds match a subsequence of the ancestor chain, top down; taking each compound at the first
// ancestor that matches it is optimal, so one pass over the index in tree order gives every
// element's matched prefix with one compound test per element instead of an ancestor search per
// candidate.
function descendantChainSelector(list, receiver, context) {
  if (list.length !== 1) return false;
  const selector = list[0];
  const compounds = selector.compounds;
  if (selector.relative !== undefined || compounds.length < 2 || context.host !== null) return false;
  if (receiver.type !== DOCUMENT_NODE && receiver.type !== ELEMENT_NODE) return false;
  const combinators = selector.combinators;
  for (let i = 0; i < combinators.length; i++) if (combinators[i] !== ' ') return false;
  return true;
}
function descendantChainMatches(index, selector, receiver, context, all, results) {
  const compounds = selector.compounds;
  const last = compounds.length - 1;
  // the receiver and its ancestors come first in the chain
  let base = 0;
  if (receiver.type === ELEMENT_NODE) {
    const chain = newList();
    for (let e = receiver; e !== null; e = selectorParent(e, context)) chain[chain.length] = e;
    for (let i = chain.length - 1; i >= 0 && base < last; i--) {
      if (matchesCompound(chain[i], compounds[base], context)) base++;
    }
  }
  const elements = index.elements;
  const parents = index.parents;
  const after = newList(); // the prefix matched once each element is counted in
  for (let i = 0; i < elements.length; i++) {
    const parent = parents[i];
    const prefix = parent < 0 ? base : after[parent];
    const node = elements[i];
    if (prefix === last) {
      after[i] = last;
      if (matchesCompound(node, compounds[last], context)) {
        if (!all) return node.node;
        results[results.length] = node.node;
      }
    } else {
      after[i] = matchesCompound(node, compounds[prefix], context) ? prefix + 1 : prefix;
    }
  }
  return null;
}
function exactCandidates(list) {
  const selector = list[0];
  if (selector.compounds.length !== 1) return false;
  const compound = selector.compounds[0];
  return compound.namespace === undefined && (compound.type === null || (compound.type === '*' && !compound.literalStar)) &&
    compound.ids.length + compound.classes.length === 1 && compound.attributes.length === 0 &&
    compound.pseudos.length === 0 && compound.pseudoElement === null && !compound.hostOnly;
}
function querySelectorFrom(receiver, selector, all) {
  const list = parseSelector(selector);
  const context = selectorContext(receiver, false);
  const results = all ? newList() : null;
  const index = queryIndexFor(receiver);
  if (index !== null) {
    const elements = index.elements;
    const candidates = queryCandidates(index, list);
    // a few candidates are cheaper to test one by one than a pass over every element
    if ((candidates === null || candidates.length * 8 > elements.length) &&
      descendantChainSelector(list, receiver, context)) {
      const first = descendantChainMatches(index, list[0], receiver, context, all, results);
      return all ? createStaticNodeList(results) : first;
    }
    if (candidates === null) {
      for (let i = 0; i < elements.length; i++) {
        const node = elements[i];
        if (matchesSelector(node, list, context)) {
          if (!all) return node.node;
          results[results.length] = node.node;
        }
      }
    } else if (exactCandidates(list)) {
      if (!all) return candidates.length > 0 ? elements[candidates[0]].node : null;
      for (let i = 0; i < candidates.length; i++) results[i] = elements[candidates[i]].node;
    } else {
      for (let i = 0; i < candidates.length; i++) {
        const node = elements[candidates[i]];
        if (matchesSelector(node, list, context)) {
          if (!all) return node.node;
          results[results.length] = node.node;
        }
      }
    }
    return all ? createStaticNodeList(results) : null;
  }
  // pre-order over child arrays with a stack that never shrinks: no walker object, no length writes
  const arrays = newList();
  const indexes = newList();
  let depth = 0;
  let children = receiver.children;
  let at = 0;
  for (;;) {
    if (at >= children.length) {
      if (depth === 0) break;
      depth--;
      children = arrays[depth];
      at = indexes[depth];
      continue;
    }
    const node = stateOf(children[at++]);
    if (node.type !== ELEMENT_NODE) continue;
    if (matchesSelector(node, list, context)) {
      if (!all) return node.node;
      results[results.length] = node.node;
    }
    if (node.children.length > 0) {
      arrays[depth] = children;
      indexes[depth] = at;
      depth++;
      children = node.children;
      at = 0;
    }
  }
  return all ? createStaticNodeList(results) : null;
}
function elementMatchesSelectorText(element, selector) {
  const list = parseSelector(selector);
  return matchesSelector(element, list, selectorContext(element, list.usesHost));
}
function closestElement(element, selector) {
  const list = parseSelector(selector);
  const context = selectorContext(element, list.usesHost);
  for (let e = element; e !== null; e = e.parent !== null && e.parent.type === ELEMENT_NODE ? e.parent : null) {
    if (matchesSelector(e, list, context)) return e.node;
  }
  return null;
}
const selectorQueryMembers = {
  querySelector(selectors) {
    const state = requireNodeOfTypes(this, 'ParentNode', isParentType);
    requireArguments('querySelector', arguments.length, 1);
    return querySelectorFrom(state, selectors, false);
  },
  querySelectorAll(selectors) {
    const state = requireNodeOfTypes(this, 'ParentNode', isParentType);
    requireArguments('querySelectorAll', arguments.length, 1);
    return querySelectorFrom(state, selectors, true);
  },
};
mixIn(ElementInterface, selectorQueryMembers);
mixIn(DocumentInterface, selectorQueryMembers);
mixIn(DocumentFragmentInterface, selectorQueryMembers);
mixIn(ElementInterface, {
  matches(selectors) {
    const state = requireElement(this);
    requireArguments('matches', arguments.length, 1);
    return elementMatchesSelectorText(state, selectors);
  },
  webkitMatchesSelector(selectors) {
    const state = requireElement(this);
    requireArguments('webkitMatchesSelector', arguments.length, 1);
    return elementMatchesSelectorText(state, selectors);
  },
  closest(selectors) {
    const state = requireElement(this);
    requireArguments('closest', arguments.length, 1);
    return closestElement(state, selectors);
  },
});

export { stylesheetSelectorContext, formControlNames, isFormAssociatedCustom, constraintValidationNames,
  reportUnsupportedSelectorFeature, elementIsDisabled, selectorFormOwner, matchesComplexSelector, queryIndexFor,
  tagPositions, classPositions };
