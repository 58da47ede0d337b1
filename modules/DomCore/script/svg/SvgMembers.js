// Members of the SVG and MathML element interfaces: nonce, tabIndex and autofocus on both,
// rel and relList on SVG `a`.
import '../forms/aria.js'; // evaluated before this module
import { BooleanCtor, MATHML_NAMESPACE, MapCtor, MapGet, MapSet, SVG_NAMESPACE_URI, SetAdd, SetCtor, StringCtor,
  WeakMapGet, WeakMapSet, defineProperty, webIdlDomString } from '../frame/intrinsics.js';
import { illegalInvocation } from '../frame/bootstrap.js';
import { ELEMENT_NODE, extraOf, stateOf } from '../tree/node-state.js';
import { getAttributeValue, setAttributeValue } from '../tree/attributes.js';
import { createTokenList } from '../interfaces/element.js';
import { MathMLElementInterface, SVGAElementInterface, SVGElementInterface } from './SvgElements.js';
import { removeAttributeNamed, webIdlLongValue } from '../forms/reflection.js';
import { nonceSlots, tabIndexOf } from '../forms/aria.js';
function requireNamespacedElement(receiver, namespace, interfaceName) {
  const state = stateOf(receiver);
  if (state === undefined || state.type !== ELEMENT_NODE || state.namespace !== namespace) {
    throw illegalInvocation(interfaceName);
  }
  return state;
}
function defineForeignMember(interfaceClass, namespace, interfaceName, property, get, set) {
  defineProperty(interfaceClass.prototype, property, {
    get: { [property]() { return get(requireNamespacedElement(this, namespace, interfaceName)); } }[property],
    set: { [property](value) { set(requireNamespacedElement(this, namespace, interfaceName), value); } }[property],
    enumerable: true,
    configurable: true,
  });
}
{
  const foreign = [[SVGElementInterface, SVG_NAMESPACE_URI, 'SVGElement'], [MathMLElementInterface, MATHML_NAMESPACE, 'MathMLElement']];
  for (let i = 0; i < foreign.length; i++) {
    const interfaceClass = foreign[i][0];
    const namespace = foreign[i][1];
    const name = foreign[i][2];
    defineForeignMember(interfaceClass, namespace, name, 'nonce',
      (state) => WeakMapGet(nonceSlots, state.node) ?? getAttributeValue(state, 'nonce') ?? '',
      (state, value) => WeakMapSet(nonceSlots, state.node, webIdlDomString(value)));
    defineForeignMember(interfaceClass, namespace, name, 'tabIndex', tabIndexOf,
      (state, value) => setAttributeValue(state, 'tabindex', StringCtor(webIdlLongValue(value))));
    defineForeignMember(interfaceClass, namespace, name, 'autofocus', (state) => getAttributeValue(state, 'autofocus') !== null,
      (state, value) => { if (BooleanCtor(value)) setAttributeValue(state, 'autofocus', ''); else removeAttributeNamed(state, 'autofocus'); });
  }
  const svgAnchor = (receiver) => {
    const state = requireNamespacedElement(receiver, SVG_NAMESPACE_URI, 'SVGAElement');
    if (state.localName !== 'a') throw illegalInvocation('SVGAElement');
    return state;
  };
  defineProperty(SVGAElementInterface.prototype, 'rel', {
    get: function rel() { return getAttributeValue(svgAnchor(this), 'rel') ?? ''; },
    set: function rel(value) { setAttributeValue(svgAnchor(this), 'rel', webIdlDomString(value)); },
    enumerable: true, configurable: true,
  });
  defineProperty(SVGAElementInterface.prototype, 'relList', {
    get: function relList() {
      const state = svgAnchor(this);
      const extra = extraOf(state);
      if (extra.reflectedTokenLists === undefined) extra.reflectedTokenLists = new MapCtor();
      let list = MapGet(extra.reflectedTokenLists, 'tokens:rel');
      if (list === undefined) {
        list = createTokenList(state, 'rel');
        list.supported = new SetCtor();
        SetAdd(list.supported, 'noreferrer');
        SetAdd(list.supported, 'noopener');
        SetAdd(list.supported, 'opener');
        MapSet(extra.reflectedTokenLists, 'tokens:rel', list);
      }
      return list.object;
    },
    set: function relList(value) { setAttributeValue(svgAnchor(this), 'rel', webIdlDomString(value)); },
    enumerable: true, configurable: true,
  });
}
