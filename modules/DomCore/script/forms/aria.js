// ARIA reflection on Element (strings and element references) and the global HTML attributes.
import './SelectPicker.js'; // evaluated before this module
import { BooleanCtor, HTML_NAMESPACE, MapCtor, MapDelete, MapGet, MapSet, ObjectFreeze, SVG_NAMESPACE_URI, SetAdd,
  SetCtor, SetHas, StringCtor, StringIncludes, StringSlice, TypeErrorCtor, WeakMapCtor, WeakMapGet, WeakMapSet,
  WeakRefCtor, WeakRefDeref, WeakSetCtor, asciiLower, defineProperty, mutationArraySet, newList, webIdlDomString } from '../frame/intrinsics.js';
import { domException, illegalInvocation } from '../frame/bootstrap.js';
import { ELEMENT_NODE, requireNodeOfTypes, rootState, stateOf } from '../tree/node-state.js';
import { getAttributeValue, setAttributeValue } from '../tree/attributes.js';
import { ElementInterface, isElementType } from '../interfaces/element.js';
import { HTMLElementInterface } from '../interfaces/html-elements.js';
import { WeakSetAdd, WeakSetHas } from '../interfaces/document-scripts.js';
import { firstChildTagged, htmlTagIs } from './tables.js';
import { enumeratedValue, looseWhitespace, parseHtmlInteger, removeAttributeNamed, webIdlLongValue } from './reflection.js';
import { firstElementWithId, inputType } from './controls.js';
const ariaStringProperties = ['ariaAtomic', 'ariaAutoComplete', 'ariaBusy', 'ariaBrailleLabel',
  'ariaBrailleRoleDescription', 'ariaChecked', 'ariaColCount', 'ariaColIndex', 'ariaColIndexText', 'ariaColSpan',
  'ariaCurrent', 'ariaDescription', 'ariaDisabled', 'ariaExpanded', 'ariaHasPopup', 'ariaHidden', 'ariaInvalid',
  'ariaKeyShortcuts', 'ariaLabel', 'ariaLevel', 'ariaLive', 'ariaModal', 'ariaMultiLine', 'ariaMultiSelectable',
  'ariaOrientation', 'ariaPlaceholder', 'ariaPosInSet', 'ariaPressed', 'ariaReadOnly', 'ariaRelevant',
  'ariaRequired', 'ariaRoleDescription', 'ariaRowCount', 'ariaRowIndex', 'ariaRowIndexText', 'ariaRowSpan',
  'ariaSelected', 'ariaSetSize', 'ariaSort', 'ariaValueMax', 'ariaValueMin', 'ariaValueNow', 'ariaValueText'];
function ariaAttributeName(property) {
  return property === 'role' ? 'role' : 'aria-' + asciiLower(StringSlice(property, 4));
}
function defineElementAccessor(property, get, set) {
  defineProperty(ElementInterface.prototype, property, {
    get: { [property]() { return get(requireNodeOfTypes(this, 'Element', isElementType)); } }[property],
    set: { [property](value) { set(requireNodeOfTypes(this, 'Element', isElementType), value); } }[property],
    enumerable: true,
    configurable: true,
  });
}
for (const property of ['role', ...ariaStringProperties]) {
  const attribute = ariaAttributeName(property);
  defineElementAccessor(property, (state) => getAttributeValue(state, attribute),
    (state, value) => {
      if (value === null || value === undefined) removeAttributeNamed(state, attribute);
      else setAttributeValue(state, attribute, webIdlDomString(value));
    });
}

// Element references: explicitly set elements (weakly held) until the attribute is written
// again; otherwise the ids in the attribute, looked up in the element's tree.
const ariaExplicit = new WeakMapCtor();
function ariaRecord(state) {
  let record = WeakMapGet(ariaExplicit, state.node);
  if (record === undefined) {
    record = { __proto__: null, explicit: new MapCtor(), arrays: new MapCtor() };
    WeakMapSet(ariaExplicit, state.node, record);
  }
  return record;
}
function splitLooseWhitespace(text) {
  const out = newList();
  let current = '';
  for (let i = 0; i <= text.length; i++) {
    if (i === text.length || looseWhitespace(text[i])) {
      if (current !== '') out[out.length] = current;
      current = '';
    } else {
      current += text[i];
    }
  }
  return out;
}
function ariaReferencedStates(state, attribute, single) {
  const record = ariaRecord(state);
  const explicit = MapGet(record.explicit, attribute);
  if (explicit !== undefined) {
    // Still explicit only while the attribute holds the empty string this code wrote.
    if (getAttributeValue(state, attribute) === '') {
      const alive = newList();
      const root = rootState(state);
      for (let i = 0; i < explicit.length; i++) {
        const node = WeakRefDeref(explicit[i]);
        const target = node === undefined ? undefined : stateOf(node);
        if (target !== undefined && rootState(target) === root) alive[alive.length] = target;
      }
      if (alive.length > 0 || explicit.length === 0) return alive;
    }
    MapDelete(record.explicit, attribute);
  }
  let value = getAttributeValue(state, attribute);
  if (value === null && attribute === 'aria-labelledby') value = getAttributeValue(state, 'aria-labeledby');
  if (value === null) return null;
  const root = rootState(state);
  if (single) {
    const found = value === '' ? null : firstElementWithId(root, value);
    const out = newList();
    if (found !== null) out[0] = found;
    return out;
  }
  const ids = splitLooseWhitespace(value);
  const out = newList();
  for (let i = 0; i < ids.length; i++) {
    const found = firstElementWithId(root, ids[i]);
    if (found !== null) out[out.length] = found;
  }
  return out;
}
const ariaReferenceProperties = [
  ['ariaActionsElements', 'aria-actions', false], ['ariaActiveDescendantElement', 'aria-activedescendant', true],
  ['ariaControlsElements', 'aria-controls', false], ['ariaDescribedByElements', 'aria-describedby', false],
  ['ariaDetailsElements', 'aria-details', false], ['ariaErrorMessageElements', 'aria-errormessage', false],
  ['ariaFlowToElements', 'aria-flowto', false], ['ariaLabelledByElements', 'aria-labelledby', false],
  ['ariaOwnsElements', 'aria-owns', false],
];
for (let i = 0; i < ariaReferenceProperties.length; i++) {
  const property = ariaReferenceProperties[i][0];
  const attribute = ariaReferenceProperties[i][1];
  const single = ariaReferenceProperties[i][2];
  defineElementAccessor(property, (state) => {
    const states = ariaReferencedStates(state, attribute, single);
    const record = ariaRecord(state);
    if (states === null) { MapDelete(record.arrays, attribute); return null; }
    if (single) return states.length === 0 ? null : states[0].node;
    const previous = MapGet(record.arrays, attribute);
    if (previous !== undefined && previous.length === states.length) {
      let same = true;
      for (let j = 0; j < states.length; j++) if (previous[j] !== states[j].node) same = false;
      if (same) return previous;
    }
    const nodes = [];
    for (let j = 0; j < states.length; j++) mutationArraySet(nodes, nodes.length, states[j].node);
    ObjectFreeze(nodes);
    MapSet(record.arrays, attribute, nodes);
    return nodes;
  }, (state, value) => {
    const record = ariaRecord(state);
    if (value === null || value === undefined) {
      MapDelete(record.explicit, attribute);
      removeAttributeNamed(state, attribute);
      return;
    }
    const refs = newList();
    if (single) {
      if (stateOf(value) === undefined || stateOf(value).type !== ELEMENT_NODE) throw new TypeErrorCtor('Expected an Element');
      refs[0] = new WeakRefCtor(value);
    } else {
      if (value === null || typeof value !== 'object') throw new TypeErrorCtor('Expected a sequence of Elements');
      const seen = new SetCtor();
      for (const item of value) {
        const target = stateOf(item);
        if (target === undefined || target.type !== ELEMENT_NODE) throw new TypeErrorCtor('Expected a sequence of Elements');
        if (SetHas(seen, item)) continue;
        SetAdd(seen, item);
        refs[refs.length] = new WeakRefCtor(item);
      }
    }
    setAttributeValue(state, attribute, '');
    MapSet(record.explicit, attribute, refs);
  });
}

// -- global HTML attributes
function requireHTMLElement(receiver) {
  const state = stateOf(receiver);
  if (state === undefined || state.type !== ELEMENT_NODE || state.namespace !== HTML_NAMESPACE) {
    throw illegalInvocation('HTMLElement');
  }
  return state;
}
function defineHtmlGlobal(property, get, set) {
  defineProperty(HTMLElementInterface.prototype, property, {
    get: { [property]() { return get(requireHTMLElement(this)); } }[property],
    set: { [property](value) { set(requireHTMLElement(this), value); } }[property],
    enumerable: true,
    configurable: true,
  });
}
defineHtmlGlobal('translate', (state) => {
  for (let node = state; node !== null; node = node.parent) {
    if (node.type !== ELEMENT_NODE || node.namespace !== HTML_NAMESPACE) continue;
    const value = getAttributeValue(node, 'translate');
    if (value === null) continue;
    const lowered = asciiLower(value);
    if (lowered === '' || lowered === 'yes') return true;
    if (lowered === 'no') return false;
  }
  return true;
}, (state, value) => setAttributeValue(state, 'translate', BooleanCtor(value) ? 'yes' : 'no'));
const passwordOnce = new WeakSetCtor();
defineHtmlGlobal('spellcheck', (state) => {
  for (let node = state; node !== null; node = node.parent) {
    if (node.type !== ELEMENT_NODE) continue;
    if (htmlTagIs(node, 'input') && (inputType(node) === 'password' || WeakSetHas(passwordOnce, node.node))) {
      WeakSetAdd(passwordOnce, node.node);
      return false;
    }
    const value = getAttributeValue(node, 'spellcheck');
    if (value === null) continue;
    const lowered = asciiLower(value);
    if (lowered === '' || lowered === 'true') return true;
    if (lowered === 'false') return false;
  }
  return true;
}, (state, value) => setAttributeValue(state, 'spellcheck', BooleanCtor(value) ? 'true' : 'false'));
defineHtmlGlobal('dir', (state) => enumeratedValue(getAttributeValue(state, 'dir'), ['ltr', 'rtl', 'auto'], '', ''),
  (state, value) => setAttributeValue(state, 'dir', webIdlDomString(value)));
const focusableByDefault = ' a area audio button frame iframe input object select textarea video ';
function hasDefaultTabIndex(state) {
  if (state.namespace === HTML_NAMESPACE) {
    if (StringIncludes(focusableByDefault, ' ' + state.localName + ' ')) return true;
    if (state.localName === 'summary' && state.parent !== null && htmlTagIs(state.parent, 'details')) {
      return firstChildTagged(state.parent, 'summary') === state;
    }
    return false;
  }
  return state.namespace === SVG_NAMESPACE_URI && state.localName === 'a';
}
function tabIndexOf(state) {
  const parsed = parseHtmlInteger(getAttributeValue(state, 'tabindex') ?? '');
  if (parsed !== null) return parsed;
  return hasDefaultTabIndex(state) ? 0 : -1;
}
defineHtmlGlobal('tabIndex', tabIndexOf,
  (state, value) => setAttributeValue(state, 'tabindex', StringCtor(webIdlLongValue(value))));
defineHtmlGlobal('draggable', (state) => {
  const value = getAttributeValue(state, 'draggable');
  const lowered = value === null ? null : asciiLower(value);
  if (lowered === 'true') return true;
  if (lowered === 'false') return false;
  if (state.localName === 'img') return true;
  return (state.localName === 'a' || state.localName === 'area') && getAttributeValue(state, 'href') !== null;
}, (state, value) => setAttributeValue(state, 'draggable', BooleanCtor(value) ? 'true' : 'false'));
defineHtmlGlobal('contentEditable', (state) => {
  const value = getAttributeValue(state, 'contenteditable');
  if (value === null) return 'inherit';
  const lowered = asciiLower(value);
  if (lowered === '') return 'true';
  return lowered === 'true' || lowered === 'false' || lowered === 'plaintext-only' ? lowered : 'inherit';
}, (state, value) => {
  const lowered = asciiLower(webIdlDomString(value));
  if (lowered === 'inherit') removeAttributeNamed(state, 'contenteditable');
  else if (lowered === 'true' || lowered === 'false' || lowered === 'plaintext-only') setAttributeValue(state, 'contenteditable', lowered);
  else throw domException('SyntaxError', 'Invalid contentEditable value.');
});
const nonceSlots = new WeakMapCtor();
defineHtmlGlobal('nonce', (state) => WeakMapGet(nonceSlots, state.node) ?? getAttributeValue(state, 'nonce') ?? '',
  (state, value) => WeakMapSet(nonceSlots, state.node, webIdlDomString(value)));
defineHtmlGlobal('autofocus', (state) => getAttributeValue(state, 'autofocus') !== null,
  (state, value) => { if (BooleanCtor(value)) setAttributeValue(state, 'autofocus', ''); else removeAttributeNamed(state, 'autofocus'); });

export { tabIndexOf, nonceSlots };
