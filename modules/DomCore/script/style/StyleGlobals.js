// The style side's script-visible surface: CSSStyleDeclaration, getComputedStyle and the `style`
// attribute's declaration object.
import '../window/host-requests.js'; // evaluated before this module
import { HTML_NAMESPACE, MapGet, SetAdd, TypeErrorCtor, defineProperty, webIdlDomString } from '../frame/intrinsics.js';
import { DOCUMENT_NODE, ELEMENT_NODE, isConnectedState, requireNode, rootState, stateOf } from '../tree/node-state.js';
import { requireElement } from '../interfaces/element.js';
import { HTMLElementInterface, htmlInterfaces } from '../interfaces/html-elements.js';
import { MathMLElementInterface, SVGElementInterface } from '../svg/SvgElements.js';
import { DocumentInterface } from '../interfaces/document.js';
import { emptySelectorsPresent, prepareStyleSheetAhead } from './StyleSnapshot.js';
import { CSSStyleDeclarationInterface, inlineStyleOf, replaceStyleText } from './InlineStyle.js';
import { CSSRuleInterface, CSSRuleListInterface, CSSStyleRuleInterface, CSSStyleSheetInterface,
  StyleSheetListInterface, cssomSheetOf, cssomStyleSheetList } from './CssomSheets.js';
import { invalidateStyleInputs, layoutTreeChanged, styleSheetChanged, styleChildListDirty, styleDeltaDirty, styleIsRowElement } from './StyleClient.js';
import { computedStyleDeclaration } from './ComputedStyle.js';
import { installInterface } from '../window/globals.js';
installInterface('CSSStyleDeclaration', CSSStyleDeclarationInterface);
installInterface('CSSStyleSheet', CSSStyleSheetInterface);
installInterface('CSSRuleList', CSSRuleListInterface);
installInterface('CSSRule', CSSRuleInterface);
installInterface('CSSStyleRule', CSSStyleRuleInterface);
installInterface('StyleSheetList', StyleSheetListInterface);
{
  defineProperty(MapGet(htmlInterfaces, 'HTMLStyleElement').prototype, 'sheet', {
    get: function sheet() {
      const state = requireElement(this);
      const found = cssomSheetOf(state);
      return found === null ? null : found.object;
    },
    enumerable: true, configurable: true,
  });
}
{
  defineProperty(DocumentInterface.prototype, 'styleSheets', {
    get: function styleSheets() {
      requireNode(this, 'Document');
      return cssomStyleSheetList();
    },
    enumerable: true, configurable: true,
  });
}
{
  defineProperty(globalThis, 'getComputedStyle', {
    value: function getComputedStyle(element, pseudoElement = null) {
      if (arguments.length < 1) throw new TypeErrorCtor("Failed to execute 'getComputedStyle' on 'Window': 1 argument required, but only 0 present.");
      const state = stateOf(element);
      if (state === undefined || state.type !== ELEMENT_NODE) {
        throw new TypeErrorCtor("Failed to execute 'getComputedStyle' on 'Window': parameter 1 is not of type 'Element'.");
      }
      return computedStyleDeclaration(element, pseudoElement, true);
    },
    writable: true, enumerable: true, configurable: true,
  });
}
{
  // HTML, SVG and MathML elements alike carry their `style` attribute's declarations.
  const styleMember = {
    get: function style() {
      return inlineStyleOf(requireElement(this)).object;
    },
    set: function style(value) {
      const declaration = inlineStyleOf(requireElement(this));
      replaceStyleText(declaration, value === null ? '' : webIdlDomString(value));
    },
    enumerable: true, configurable: true,
  };
  defineProperty(HTMLElementInterface.prototype, 'style', styleMember);
  defineProperty(SVGElementInterface.prototype, 'style', styleMember);
  defineProperty(MathMLElementInterface.prototype, 'style', styleMember);
}
function isStyleSheetElement(state) {
  return state.type === ELEMENT_NODE && state.localName === 'style' && state.namespace === HTML_NAMESPACE;
}
// Tree and text seams: a change of the tree's shape closes deltas.
// OPTIMIZATION: a row element whose children changed while deltas are open is checked at the next
// pass instead: when its element children and text presence are those of the last snapshot (a
// text update, the common case in games), the tree's shape did not change for style.
function styleChildrenChanged(state) {
  if (state.type !== ELEMENT_NODE && state.type !== DOCUMENT_NODE) return;
  if (state.document === null || state.document.rendering !== true) return;
  // A <style> element's new text is a new sheet, which only a full pass reads.
  if (isStyleSheetElement(state)) {
    styleSheetChanged(state, 'style-sheet-text');
    prepareStyleSheetAhead(state);
    // Its element children are the tree's as any others'.
    if (styleDeltaDirty !== null && styleIsRowElement(state)) SetAdd(styleChildListDirty, state);
    return;
  }
  if (state.type === ELEMENT_NODE && styleDeltaDirty !== null && styleIsRowElement(state)) {
    SetAdd(styleChildListDirty, state);
    invalidateStyleInputs(state, 'children');
    return;
  }
  // An element of the document's tree made since the last pass (every other one is a row) came in
  // with a list the next delta carries, which takes it whole.
  if (state.type === ELEMENT_NODE && styleDeltaDirty !== null && isConnectedState(state) &&
      rootState(state).type === DOCUMENT_NODE) {
    invalidateStyleInputs(state, 'children');
    return;
  }
  layoutTreeChanged(state.type === DOCUMENT_NODE ? null : state, 'tree-children');
}
function styleTextChanged(state) {
  const parent = state.parent;
  if (parent !== null && isStyleSheetElement(parent)) {
    styleSheetChanged(parent, 'style-sheet-text');
    prepareStyleSheetAhead(parent);
    return;
  }
  if (parent === null || parent.type !== ELEMENT_NODE || !emptySelectorsPresent) return;
  // With deltas open the parent's text presence goes with its child list.
  if (styleDeltaDirty !== null && styleIsRowElement(parent)) {
    SetAdd(styleChildListDirty, parent);
    invalidateStyleInputs(parent, 'children');
    return;
  }
  layoutTreeChanged(parent, 'tree-text');
}

export { isStyleSheetElement, styleChildrenChanged, styleTextChanged };
