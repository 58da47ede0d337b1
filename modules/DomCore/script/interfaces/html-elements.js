// HTML element interfaces and the interface chosen for each tag.
import './element.js'; // evaluated before this module
import { HTML_NAMESPACE, MATHML_NAMESPACE, MapCtor, MapGet, MapSet, ObjectCreate, ObjectHasOwn, ProxyCtor,
  ReflectDeleteProperty, ReflectGet, ReflectHas, ReflectOwnKeys, ReflectSet, SVG_NAMESPACE_URI, StringIncludes,
  StringSlice, WeakMapCtor, WeakMapGet, WeakMapSet, asciiLower, asciiUpper, defineProperty, mutationArraySet,
  newList, reflectDefine, reflectDescriptor, webIdlDomString } from '../frame/intrinsics.js';
import { domException, illegalConstructor, markUncloneable, nodeToken } from '../frame/bootstrap.js';
import { extraOf, requireNodeOfTypes } from '../tree/node-state.js';
import { findAttributeByNamespace, getAttributeValue, removeAttributeRecord, setAttributeValue,
  validateAttributeLocalName } from '../tree/attributes.js';
import { ElementInterface, isElementType } from './element.js';
import { MathMLElementInterface, svgElementInterfaceFor } from '../svg/SvgElements.js';
import { constructHtmlElement } from '../components/custom-elements.js';
function reflectString(name) {
  return {
    get() { const v = getAttributeValue(requireNodeOfTypes(this, 'HTMLElement', isElementType), name); return v === null ? '' : v; },
    set(value) { setAttributeValue(requireNodeOfTypes(this, 'HTMLElement', isElementType), name, webIdlDomString(value)); },
    enumerable: true,
    configurable: true,
  };
}
class HTMLElementInterface extends ElementInterface {
  constructor(token) {
    if (token !== nodeToken) return constructHtmlElement(new.target);
    super(token);
  }
}
defineProperty(HTMLElementInterface.prototype, 'title', reflectString('title'));
defineProperty(HTMLElementInterface.prototype, 'lang', reflectString('lang'));
// hidden: true, false or "until-found"; a value converts as a boolean, a number or a string.
defineProperty(HTMLElementInterface.prototype, 'hidden', {
  get() {
    const value = getAttributeValue(requireNodeOfTypes(this, 'HTMLElement', isElementType), 'hidden');
    if (value === null) return false;
    return asciiLower(value) === 'until-found' ? 'until-found' : true;
  },
  set(value) {
    const state = requireNodeOfTypes(this, 'HTMLElement', isElementType);
    let kept = null;
    if (typeof value === 'boolean') kept = value ? '' : null;
    else if (typeof value === 'number') kept = value === 0 || value !== value ? null : '';
    else if (value !== null && value !== undefined) {
      const text = webIdlDomString(value);
      kept = asciiLower(text) === 'until-found' ? 'until-found' : text === '' ? null : '';
    }
    if (kept !== null) setAttributeValue(state, 'hidden', kept);
    else {
      const record = findAttributeByNamespace(state, null, 'hidden');
      if (record !== null) removeAttributeRecord(state, record);
    }
  },
  enumerable: true,
  configurable: true,
});
defineProperty(HTMLElementInterface.prototype, 'accessKey', reflectString('accesskey'));
class HTMLUnknownElementInterface extends HTMLElementInterface {}

// dataset: a DOMStringMap over the element's data-* attributes.
class DOMStringMapInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
}
const stringMapTargets = new WeakMapCtor();
function datasetNames(element) {
  const names = newList();
  const attributes = element.attributes;
  for (let i = 0; i < attributes.length; i++) {
    const record = attributes[i];
    const name = record.localName;
    if (record.namespace !== null || StringSlice(name, 0, 5) !== 'data-') continue;
    let upper = false;
    for (let j = 5; j < name.length; j++) if (name[j] >= 'A' && name[j] <= 'Z') upper = true;
    if (upper) continue;
    let converted = '';
    for (let j = 5; j < name.length; j++) {
      const c = name[j];
      if (c === '-' && j + 1 < name.length && name[j + 1] >= 'a' && name[j + 1] <= 'z') {
        converted += asciiUpper(name[j + 1]);
        j++;
      } else {
        converted += c;
      }
    }
    names[names.length] = { __proto__: null, property: converted, record };
  }
  return names;
}
function datasetLookup(element, key) {
  const names = datasetNames(element);
  for (let i = 0; i < names.length; i++) if (names[i].property === key) return names[i].record;
  return null;
}
function datasetAttributeName(key) {
  for (let i = 0; i + 1 < key.length; i++) {
    if (key[i] === '-' && key[i + 1] >= 'a' && key[i + 1] <= 'z') {
      throw domException('SyntaxError', "'" + key + "' is not a valid property name.");
    }
  }
  let name = 'data-';
  for (let i = 0; i < key.length; i++) {
    const c = key[i];
    name += c >= 'A' && c <= 'Z' ? '-' + asciiLower(c) : c;
  }
  return name;
}
const datasetHandler = {
  __proto__: null,
  get(target, key, receiver) {
    if (typeof key === 'string' && !ReflectHas(target, key)) {
      const record = datasetLookup(WeakMapGet(stringMapTargets, target), key);
      if (record !== null) return record.value;
    }
    return ReflectGet(target, key, receiver);
  },
  has(target, key) {
    if (typeof key === 'string' && datasetLookup(WeakMapGet(stringMapTargets, target), key) !== null) return true;
    return ReflectHas(target, key);
  },
  set(target, key, value, receiver) {
    if (typeof key !== 'string') return ReflectSet(target, key, value, receiver);
    const element = WeakMapGet(stringMapTargets, target);
    const name = datasetAttributeName(key);
    validateAttributeLocalName(name);
    setAttributeValue(element, name, webIdlDomString(value));
    return true;
  },
  defineProperty(target, key, descriptor) {
    if (typeof key !== 'string') return reflectDefine(target, key, descriptor);
    if (!ObjectHasOwn(descriptor, 'value')) return false;
    return datasetHandler.set(target, key, descriptor.value, target);
  },
  deleteProperty(target, key) {
    if (typeof key !== 'string') return ReflectDeleteProperty(target, key);
    const element = WeakMapGet(stringMapTargets, target);
    const record = datasetLookup(element, key);
    if (record !== null) removeAttributeRecord(element, record);
    return true;
  },
  getOwnPropertyDescriptor(target, key) {
    if (typeof key === 'string') {
      const record = datasetLookup(WeakMapGet(stringMapTargets, target), key);
      if (record !== null) return { __proto__: null, value: record.value, writable: true, enumerable: true, configurable: true };
    }
    return reflectDescriptor(target, key);
  },
  ownKeys(target) {
    const names = datasetNames(WeakMapGet(stringMapTargets, target));
    const keys = [];
    for (let i = 0; i < names.length; i++) mutationArraySet(keys, keys.length, names[i].property);
    const own = ReflectOwnKeys(target);
    for (let i = 0; i < own.length; i++) mutationArraySet(keys, keys.length, own[i]);
    return keys;
  },
  preventExtensions() { return false; },
};
defineProperty(HTMLElementInterface.prototype, 'dataset', {
  get() {
    const state = requireNodeOfTypes(this, 'HTMLElement', isElementType);
    const extra = extraOf(state);
    if (extra.dataset === undefined) {
      const target = ObjectCreate(DOMStringMapInterface.prototype);
      WeakMapSet(stringMapTargets, target, state);
      extra.dataset = new ProxyCtor(target, datasetHandler);
      markUncloneable(extra.dataset);
    }
    return extra.dataset;
  },
  enumerable: true,
  configurable: true,
});

// interface name, tags; every interface is an HTMLElement subclass with no members of its own yet
const htmlInterfaceTable = [
  ['HTMLAnchorElement', 'a'], ['HTMLAreaElement', 'area'], ['HTMLAudioElement', 'audio'],
  ['HTMLBaseElement', 'base'], ['HTMLBodyElement', 'body'], ['HTMLBRElement', 'br'],
  ['HTMLButtonElement', 'button'], ['HTMLCanvasElement', 'canvas'], ['HTMLDataElement', 'data'],
  ['HTMLDataListElement', 'datalist'], ['HTMLDetailsElement', 'details'], ['HTMLDialogElement', 'dialog'],
  ['HTMLDivElement', 'div'], ['HTMLDListElement', 'dl'], ['HTMLEmbedElement', 'embed'],
  ['HTMLFieldSetElement', 'fieldset'], ['HTMLFormElement', 'form'], ['HTMLHeadElement', 'head'],
  ['HTMLHeadingElement', 'h1 h2 h3 h4 h5 h6'], ['HTMLHRElement', 'hr'], ['HTMLHtmlElement', 'html'],
  ['HTMLIFrameElement', 'iframe'], ['HTMLImageElement', 'img'], ['HTMLInputElement', 'input'],
  ['HTMLLabelElement', 'label'], ['HTMLLegendElement', 'legend'], ['HTMLLIElement', 'li'],
  ['HTMLLinkElement', 'link'], ['HTMLMapElement', 'map'], ['HTMLMenuElement', 'menu'],
  ['HTMLMetaElement', 'meta'], ['HTMLMeterElement', 'meter'], ['HTMLModElement', 'del ins'],
  ['HTMLObjectElement', 'object'], ['HTMLOListElement', 'ol'], ['HTMLOptGroupElement', 'optgroup'],
  ['HTMLOptionElement', 'option'], ['HTMLOutputElement', 'output'], ['HTMLParagraphElement', 'p'],
  ['HTMLPictureElement', 'picture'], ['HTMLPreElement', 'pre listing xmp'], ['HTMLProgressElement', 'progress'],
  ['HTMLQuoteElement', 'blockquote q'], ['HTMLScriptElement', 'script'], ['HTMLSelectElement', 'select'],
  ['HTMLSlotElement', 'slot'], ['HTMLSourceElement', 'source'], ['HTMLSpanElement', 'span'],
  ['HTMLStyleElement', 'style'], ['HTMLTableCaptionElement', 'caption'], ['HTMLTableCellElement', 'td th'],
  ['HTMLTableColElement', 'col colgroup'], ['HTMLTableElement', 'table'], ['HTMLTableRowElement', 'tr'],
  ['HTMLTableSectionElement', 'tbody thead tfoot'], ['HTMLTemplateElement', 'template'],
  ['HTMLTextAreaElement', 'textarea'], ['HTMLTimeElement', 'time'], ['HTMLTitleElement', 'title'],
  ['HTMLTrackElement', 'track'], ['HTMLUListElement', 'ul'], ['HTMLVideoElement', 'video'],
  ['HTMLFontElement', 'font'], ['HTMLDirectoryElement', 'dir'], ['HTMLFrameSetElement', 'frameset'],
  ['HTMLFrameElement', 'frame'], ['HTMLMarqueeElement', 'marquee'], ['HTMLParamElement', 'param'],
];
// Tags that are HTMLElement itself (no interface of their own).
const plainHtmlElementTags = 'abbr address article aside b bdi bdo cite code dd dfn dt em figcaption figure ' +
  'footer header hgroup i kbd main mark nav noscript rp rt ruby s samp search section small strong sub summary ' +
  'sup u var wbr acronym basefont big center nobr noembed noframes plaintext rb rtc strike tt';
const htmlInterfaces = new MapCtor();
const htmlTagInterfaces = new MapCtor();
function splitSpaces(text) {
  const out = newList();
  let start = 0;
  for (let i = 0; i <= text.length; i++) {
    if (i === text.length || text[i] === ' ') {
      if (i > start) out[out.length] = StringSlice(text, start, i);
      start = i + 1;
    }
  }
  return out;
}
function namedSubclass(base, name) {
  // An explicit constructor: the implicit one spreads its arguments through the array iterator.
  const made = class extends base { constructor(token) { super(token); } };
  defineProperty(made, 'name', { value: name, writable: false, enumerable: false, configurable: true });
  return made;
}
for (let i = 0; i < htmlInterfaceTable.length; i++) {
  const entry = htmlInterfaceTable[i];
  const interfaceClass = namedSubclass(HTMLElementInterface, entry[0]);
  MapSet(htmlInterfaces, entry[0], interfaceClass);
  const tags = splitSpaces(entry[1]);
  for (let j = 0; j < tags.length; j++) MapSet(htmlTagInterfaces, tags[j], interfaceClass);
}
{
  const tags = splitSpaces(plainHtmlElementTags);
  for (let j = 0; j < tags.length; j++) MapSet(htmlTagInterfaces, tags[j], HTMLElementInterface);
}
// Tags that are valid custom element names map to HTMLElement; anything else unknown.
function isValidCustomElementName(name) {
  if (name.length === 0 || !(name[0] >= 'a' && name[0] <= 'z')) return false;
  if (!StringIncludes(name, '-')) return false;
  for (let i = 0; i < name.length; i++) {
    const c = name[i];
    if (c >= 'A' && c <= 'Z') return false;
  }
  const reserved = ' annotation-xml color-profile font-face font-face-src font-face-uri font-face-format font-face-name missing-glyph ';
  return !StringIncludes(reserved, ' ' + name + ' ');
}
function elementInterfaceFor(localName, namespace) {
  if (namespace === SVG_NAMESPACE_URI) return svgElementInterfaceFor(localName);
  if (namespace === MATHML_NAMESPACE) return MathMLElementInterface;
  if (namespace !== HTML_NAMESPACE) return ElementInterface;
  const known = MapGet(htmlTagInterfaces, localName);
  if (known !== undefined) return known;
  return isValidCustomElementName(localName) ? HTMLElementInterface : HTMLUnknownElementInterface;
}

export { HTMLElementInterface, HTMLUnknownElementInterface, DOMStringMapInterface, datasetHandler, htmlInterfaces,
  htmlTagInterfaces, splitSpaces, isValidCustomElementName, elementInterfaceFor };
