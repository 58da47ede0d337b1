// The mutating members that can cause custom-element reactions run inside a reaction scope, so
// the reactions they cause run before they return.
import '../input/InputHooks.js'; // evaluated before this module
import { ObjectHasOwn, ReflectOwnKeys, SetHas, newList, reflectDefine, reflectDescriptor } from '../frame/intrinsics.js';
import { NodeInterface } from '../interfaces/node.js';
import { ElementInterface } from '../interfaces/element.js';
import { datasetHandler, splitSpaces } from '../interfaces/html-elements.js';
import { WeakSetAdd } from '../interfaces/document-scripts.js';
import { nameSet } from '../markup/tokenizer.js';
import { boundaryOperations, customElementBoundary } from '../components/custom-elements.js';
{
  const interfaceNamed = (name) => {
    const descriptor = reflectDescriptor(globalThis, name);
    return descriptor !== undefined && typeof descriptor.value === 'function' ? descriptor.value : null;
  };
  const nodeLikePair = nameSet('insertBefore moveBefore replaceChild importNode');
  const noArgument = nameSet('normalize remove deleteContents extractContents cloneContents deleteFromDocument');
  const indexed = nameSet('insertRow deleteRow insertCell deleteCell');
  // Variadic members, and those that convert their own arguments.
  const variadic = nameSet('append prepend replaceChildren before after replaceWith setAttribute setAttributeNS ' +
    'removeAttribute removeAttributeNS toggleAttribute insertAdjacentHTML insertAdjacentElement createContextualFragment');
  const variadicOf = nameSet('NamedNodeMap DOMTokenList');
  const arityOf = (interfaceName, member) => {
    if (interfaceName === 'CustomElementRegistry') return null;
    if (interfaceName === 'CSSStyleDeclaration') return member === 'setProperty' ? 3 : 1;
    if (interfaceName === 'HTMLOptionsCollection' || interfaceName === 'HTMLSelectElement') return member === 'add' ? 'nodes' : 'index';
    if (SetHas(variadic, member) || (SetHas(variadicOf, interfaceName) && member !== 'setNamedItem' && member !== 'setNamedItemNS')) {
      return 'variadic';
    }
    if (SetHas(nodeLikePair, member)) return 'nodes';
    if (SetHas(noArgument, member)) return 0;
    if (SetHas(indexed, member)) return 'index';
    return 'node';
  };
  const wrapMethod = (prototype, interfaceName, member) => {
    const descriptor = reflectDescriptor(prototype, member);
    if (descriptor === undefined || typeof descriptor.value !== 'function') return;
    descriptor.value = customElementBoundary(descriptor.value, arityOf(interfaceName, member));
    reflectDefine(prototype, member, descriptor);
  };
  const wrapSetter = (prototype, member) => {
    const descriptor = reflectDescriptor(prototype, member);
    if (descriptor === undefined || typeof descriptor.set !== 'function') return;
    descriptor.set = customElementBoundary(descriptor.set, 1);
    reflectDefine(prototype, member, descriptor);
  };
  // Members that open their own reaction scope are left as they are.
  WeakSetAdd(boundaryOperations, reflectDescriptor(NodeInterface.prototype, 'appendChild').value);
  WeakSetAdd(boundaryOperations, reflectDescriptor(NodeInterface.prototype, 'textContent').set);
  WeakSetAdd(boundaryOperations, reflectDescriptor(ElementInterface.prototype, 'className').set);
  const members = [
    ['CustomElementRegistry', 'define upgrade initialize', ''],
    ['Node', 'normalize cloneNode appendChild insertBefore replaceChild removeChild append prepend replaceChildren remove',
      'nodeValue textContent'],
    ['Element', 'before after replaceWith remove', ''], ['CharacterData', 'before after replaceWith remove', ''],
    ['DocumentType', 'before after replaceWith remove', ''],
    ['Element', 'append prepend replaceChildren moveBefore', ''], ['Document', 'append prepend replaceChildren moveBefore', ''],
    ['DocumentFragment', 'append prepend replaceChildren moveBefore', ''],
    ['Document', 'importNode adoptNode', 'body title'],
    ['Element', 'setAttribute setAttributeNS removeAttribute removeAttributeNS toggleAttribute setAttributeNode ' +
      'setAttributeNodeNS removeAttributeNode insertAdjacentElement insertAdjacentHTML', 'id slot className innerHTML outerHTML'],
    ['HTMLElement', '', 'hidden innerText outerText'],
    ['Attr', '', 'value'],
    ['NamedNodeMap', 'setNamedItem setNamedItemNS removeNamedItem removeNamedItemNS', ''],
    ['DOMTokenList', 'add remove replace toggle', 'value'],
    ['CSSStyleDeclaration', 'setProperty removeProperty', 'cssText'],
    ['ShadowRoot', '', 'innerHTML'], ['HTMLTemplateElement', '', 'innerHTML'],
    ['HTMLOptionsCollection', 'add remove', 'length'], ['HTMLSelectElement', 'add remove', 'length'],
    ['HTMLInputElement', '', 'value'], ['HTMLTextAreaElement', '', 'value'],
    ['Range', 'deleteContents extractContents cloneContents insertNode surroundContents createContextualFragment', ''],
    ['Selection', 'deleteFromDocument', ''],
    ['HTMLTableElement', 'insertRow deleteRow', 'caption tHead tFoot'], ['HTMLTableSectionElement', 'insertRow deleteRow', ''],
    ['HTMLTableRowElement', 'insertCell deleteCell', ''],
  ];
  for (let i = 0; i < members.length; i++) {
    const [interfaceName, methods, setters] = members[i];
    const interfaceClass = interfaceNamed(interfaceName);
    if (interfaceClass === null) continue;
    const prototype = interfaceClass.prototype;
    const methodNames = splitSpaces(methods);
    for (let j = 0; j < methodNames.length; j++) wrapMethod(prototype, interfaceName, methodNames[j]);
    const setterNames = splitSpaces(setters);
    for (let j = 0; j < setterNames.length; j++) wrapSetter(prototype, setterNames[j]);
  }
  // Reflected attributes of the element interfaces, where each prototype defines them itself.
  const reflected = splitSpaces('title lang dir slot tabIndex name htmlFor src srcdoc width height type defaultValue ' +
    'defaultChecked placeholder maxLength disabled readOnly rows cols loop preload poster playsInline crossOrigin autoplay ' +
    'controls defaultMuted open compact behavior bgColor direction trueSpeed rel sizes href protocol username password ' +
    'host hostname port pathname search hash');
  const elementInterfaces = newList();
  const htmlElement = interfaceNamed('HTMLElement');
  const names = ReflectOwnKeys(globalThis);
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    if (typeof name !== 'string' || name === 'HTMLMarqueeElement') continue;
    const interfaceClass = interfaceNamed(name);
    if (interfaceClass === null) continue;
    if (name === 'SVGElement' || name === 'MathMLElement' || interfaceClass === htmlElement ||
        (htmlElement !== null && interfaceClass.prototype instanceof htmlElement)) {
      elementInterfaces[elementInterfaces.length] = [name, interfaceClass.prototype];
    }
  }
  for (let i = 0; i < elementInterfaces.length; i++) {
    const [name, prototype] = elementInterfaces[i];
    for (let j = 0; j < reflected.length; j++) {
      const member = reflected[j];
      if ((member === 'sizes' && name === 'HTMLLinkElement') || (member === 'htmlFor' && name === 'HTMLOutputElement')) continue;
      if (ObjectHasOwn(prototype, member)) wrapSetter(prototype, member);
    }
  }
  // The dataset traps write attributes too.
  datasetHandler.set = customElementBoundary(datasetHandler.set, 'dataset-set');
  datasetHandler.deleteProperty = customElementBoundary(datasetHandler.deleteProperty, 'dataset-delete');
}
