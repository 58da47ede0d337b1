// Shadow roots, named slot assignment and template contents.
import './custom-elements.js'; // evaluated before this module
import { treeState } from '../tree/TreeState.js';
import { BooleanCtor, DOCUMENT_FRAGMENT_NODE, HTML_NAMESPACE, MapCtor, MapGet, MapHas, MapSet, SetHas, TypeErrorCtor,
  defineProperty, mutationArrayIndexOf, mutationArraySplice, newList, publicArray, requireArguments, webIdlDomString } from '../frame/intrinsics.js';
import { domException, illegalConstructor, illegalInvocation, nodeToken } from '../frame/bootstrap.js';
import { ELEMENT_NODE, TEXT_NODE, createNodeState, createWalker, requireNode, requireNodeOfTypes, rootState, stateOf,
  walkNext } from '../tree/node-state.js';
import { ownerDocumentFor, placeNode, replaceAll } from '../tree/mutation.js';
import { getAttributeValue, setAttributeValue } from '../tree/attributes.js';
import { NodeInterface, nodeOrNull } from '../interfaces/node.js';
import { DocumentFragmentInterface, TextInterface, cloneNodeState, createDocumentFragmentState, elementByIdState,
  isTextType, mixIn } from '../interfaces/character-data.js';
import { ElementInterface, requireElement } from '../interfaces/element.js';
import { htmlInterfaces, isValidCustomElementName } from '../interfaces/html-elements.js';
import { newDocument } from '../interfaces/document.js';
import { nameSet } from '../markup/tokenizer.js';
import { serializeChildren } from '../markup/serialize.js';
import { parseMarkupFragment } from '../markup/entry-points.js';
import { isShadowRootState } from './event-paths.js';
import { signalSlotChange } from './mutation-observers.js';
import { layoutTreeChanged } from '../style/StyleClient.js';
import { installInterface } from '../window/globals.js';
import { lookupCustomElementDefinition } from './custom-elements.js';
const shadowHostNames = nameSet('article aside blockquote body div footer h1 h2 h3 h4 h5 h6 header main nav p section span');
class ShadowRootInterface extends DocumentFragmentInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
    super(token);
  }
  get mode() { return requireShadowRoot(this).mode; }
  get host() { return requireShadowRoot(this).host.node; }
  get delegatesFocus() { return requireShadowRoot(this).delegatesFocus; }
  get slotAssignment() { return requireShadowRoot(this).slotAssignment; }
  get clonable() { return requireShadowRoot(this).clonable; }
  get serializable() { return requireShadowRoot(this).serializable; }
  get innerHTML() { return serializeChildren(requireShadowRoot(this)); }
  set innerHTML(value) {
    const state = requireShadowRoot(this);
    const source = webIdlDomString(value);
    parseMarkupFragment(state.host, source, (fragment) => replaceAll(fragment, state));
  }
  getElementById(id) {
    const state = requireShadowRoot(this);
    requireArguments('getElementById', arguments.length, 1);
    return nodeOrNull(elementByIdState(state, webIdlDomString(id)));
  }
}
function requireShadowRoot(receiver) {
  const state = stateOf(receiver);
  if (!isShadowRootState(state)) throw illegalInvocation('ShadowRoot');
  return state;
}
function attachShadowSteps(host, init) {
  if (init === null || init === undefined || (typeof init !== 'object' && typeof init !== 'function')) {
    throw new TypeErrorCtor("Failed to execute 'attachShadow' on 'Element': 1 argument required, but only 0 present.");
  }
  const modeValue = init.mode;
  const mode = webIdlDomString(modeValue);
  if (mode !== 'open' && mode !== 'closed') {
    throw new TypeErrorCtor("Failed to execute 'attachShadow' on 'Element': The provided value '" + mode +
      "' is not a valid enum value of type ShadowRootMode.");
  }
  const delegatesFocus = BooleanCtor(init.delegatesFocus);
  const slotAssignment = init.slotAssignment === undefined ? 'named' : webIdlDomString(init.slotAssignment);
  const clonable = BooleanCtor(init.clonable);
  const serializable = BooleanCtor(init.serializable);
  if (host.namespace !== HTML_NAMESPACE) throw domException('NotSupportedError', 'This element does not support attachShadow');
  const name = host.localName;
  const custom = isValidCustomElementName(name) || (host.isValue !== undefined && host.isValue !== null);
  if (!custom && !SetHas(shadowHostNames, name)) throw domException('NotSupportedError', 'This element does not support attachShadow');
  const definition = custom ? lookupCustomElementDefinition(host.document, HTML_NAMESPACE, name, host.isValue ?? null) : null;
  if (definition !== null && definition.disableShadow) throw domException('NotSupportedError', 'This element does not support attachShadow');
  if (host.shadowRootState !== undefined && host.shadowRootState !== null) {
    throw domException('NotSupportedError', 'Shadow root cannot be created on a host which already hosts a shadow tree.');
  }
  const root = createShadowRootState(host, mode, delegatesFocus, slotAssignment === 'manual' ? 'manual' : 'named',
    clonable, serializable);
  assignSlottablesOfHost(host);
  // The host's children leave the flat tree for the shadow root's.
  layoutTreeChanged(host, 'shadow-tree');
  return root;
}
function createShadowRootState(host, mode, delegatesFocus, slotAssignment, clonable, serializable) {
  const root = createNodeState(new ShadowRootInterface(nodeToken), DOCUMENT_FRAGMENT_NODE, host.document);
  root.host = host;
  root.mode = mode;
  root.delegatesFocus = delegatesFocus;
  root.slotAssignment = slotAssignment;
  root.clonable = clonable;
  root.serializable = serializable;
  host.shadowRootState = root;
  treeState.shadowRootsEverCreated = true;
  return root;
}
// A copy of a host whose shadow root is clonable gets a shadow root of the same kind holding deep
// copies of its children, whether or not the copy is deep. Gives the list of such copies, which
// need their slots filled once their light children are in place.
function cloneClonableShadowRoot(source, copy, documentState, hosts) {
  if (source.type !== ELEMENT_NODE || copy.type !== ELEMENT_NODE) return hosts;
  const shadow = source.shadowRootState;
  if (shadow === undefined || shadow === null || !shadow.clonable) return hosts;
  const root = createShadowRootState(copy, shadow.mode, shadow.delegatesFocus, shadow.slotAssignment, true, shadow.serializable);
  const children = shadow.children;
  for (let i = 0; i < children.length; i++) placeNode(root, cloneNodeState(stateOf(children[i]), documentState, true), null);
  const list = hosts ?? newList();
  list[list.length] = copy;
  return list;
}
mixIn(ElementInterface, {
  attachShadow(init) {
    const state = requireElement(this);
    requireArguments('attachShadow', arguments.length, 1);
    return attachShadowSteps(state, init).node;
  },
  get shadowRoot() {
    const root = requireElement(this).shadowRootState;
    return root === undefined || root === null || root.mode !== 'open' ? null : root.node;
  },
  get assignedSlot() {
    const slot = requireElement(this).assignedSlot;
    if (slot === undefined || slot === null) return null;
    const root = rootState(slot);
    return isShadowRootState(root) && root.mode === 'open' ? slot.node : null;
  },
});
mixIn(TextInterface, {
  get assignedSlot() {
    const slot = requireNodeOfTypes(this, 'Text', isTextType).assignedSlot;
    if (slot === undefined || slot === null) return null;
    const root = rootState(slot);
    return isShadowRootState(root) && root.mode === 'open' ? slot.node : null;
  },
});
// getRootNode({composed: true}) crosses shadow boundaries.
{
  defineProperty(NodeInterface.prototype, 'getRootNode', {
    value: function getRootNode(options = undefined) {
      const state = requireNode(this, 'Node');
      const composed = options !== null && (typeof options === 'object' || typeof options === 'function') && BooleanCtor(options.composed);
      let root = rootState(state);
      while (composed && isShadowRootState(root)) root = rootState(root.host);
      return root.node;
    },
    writable: true, enumerable: true, configurable: true,
  });
}

// -- slots: named assignment, recomputed for a host whenever its children or slots change
function isSlotState(state) {
  return state !== undefined && state !== null && state.type === ELEMENT_NODE && state.namespace === HTML_NAMESPACE &&
    state.localName === 'slot';
}
function slotName(state) {
  return getAttributeValue(state, 'name') ?? '';
}
function slottableName(state) {
  return state.type === ELEMENT_NODE ? getAttributeValue(state, 'slot') ?? '' : '';
}
function slotsOfShadowRoot(root) {
  const slots = newList();
  const walker = createWalker(root);
  for (let node = walkNext(walker); node !== undefined; node = walkNext(walker)) if (isSlotState(node)) slots[slots.length] = node;
  return slots;
}
function assignSlottablesOfHost(host) {
  const root = host.shadowRootState;
  if (root === undefined || root === null) return;
  const slots = slotsOfShadowRoot(root);
  const firstByName = new MapCtor();
  for (let i = 0; i < slots.length; i++) {
    const name = slotName(slots[i]);
    if (!MapHas(firstByName, name)) MapSet(firstByName, name, slots[i]);
  }
  const assigned = new MapCtor();
  let reassigned = false;
  const children = host.children;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    if (child.type !== ELEMENT_NODE && child.type !== TEXT_NODE) continue;
    const slot = root.slotAssignment === 'manual' ? (child.manualSlot ?? null) : (MapGet(firstByName, slottableName(child)) ?? null);
    if (child.assignedSlot !== slot) {
      child.assignedSlot = slot;
      reassigned = true;
    }
    if (slot !== null) {
      let list = MapGet(assigned, slot);
      if (list === undefined) { list = newList(); MapSet(assigned, slot, list); }
      list[list.length] = child;
    }
  }
  for (let i = 0; i < slots.length; i++) {
    const slot = slots[i];
    const list = MapGet(assigned, slot) ?? newList();
    const previous = slot.assignedNodesList ?? newList();
    let changed = previous.length !== list.length;
    for (let j = 0; !changed && j < list.length; j++) if (previous[j] !== list[j]) changed = true;
    slot.assignedNodesList = list;
    if (changed && (previous.length > 0 || list.length > 0)) {
      signalSlotChange(slot);
      reassigned = true;
    }
  }
  // Styles and boxes follow the flat tree, which the assignment shapes.
  if (reassigned) layoutTreeChanged(host, 'shadow-tree');
}
function slotAttributeChanged(state, name) {
  if (name === 'slot' && state.parent !== null && state.parent.shadowRootState !== undefined && state.parent.shadowRootState !== null) {
    assignSlottablesOfHost(state.parent);
  } else if (name === 'name' && isSlotState(state)) {
    const root = rootState(state);
    if (isShadowRootState(root)) assignSlottablesOfHost(root.host);
  }
}
function shadowTreeChanged(parent) {
  if (!treeState.shadowRootsEverCreated) return;
  // A <style>'s children are its sheet's text, which style follows as a sheet edit; no slot or box
  // depends on them.
  if (parent.type === ELEMENT_NODE && parent.localName === 'style' && parent.namespace === HTML_NAMESPACE) return;
  if (parent.shadowRootState !== undefined && parent.shadowRootState !== null) assignSlottablesOfHost(parent);
  const root = rootState(parent);
  if (isShadowRootState(root)) assignSlottablesOfHost(root.host);
  // Styles and boxes follow the flat tree, which a shadow root's children and slots shape.
  const host = parent.shadowRootState !== undefined && parent.shadowRootState !== null ? parent
    : isShadowRootState(root) ? root.host : null;
  if (host !== null) layoutTreeChanged(host, 'shadow-tree');
}
function flattenedAssignedNodes(slot, flatten, elementsOnly, out) {
  const list = slot.assignedNodesList ?? newList();
  if (list.length === 0 && flatten) {
    const children = slot.children;
    for (let i = 0; i < children.length; i++) {
      const child = stateOf(children[i]);
      if (isSlotState(child) && isShadowRootState(rootState(child))) flattenedAssignedNodes(child, true, elementsOnly, out);
      else if ((child.type === ELEMENT_NODE || (!elementsOnly && child.type === TEXT_NODE))) out[out.length] = child.node;
    }
    return;
  }
  for (let i = 0; i < list.length; i++) {
    const node = list[i];
    if (flatten && isSlotState(node) && isShadowRootState(rootState(node))) flattenedAssignedNodes(node, true, elementsOnly, out);
    else if (!elementsOnly || node.type === ELEMENT_NODE) out[out.length] = node.node;
  }
}
{
  const slotInterface = MapGet(htmlInterfaces, 'HTMLSlotElement');
  const requireSlot = (receiver) => {
    const state = stateOf(receiver);
    if (!isSlotState(state)) throw illegalInvocation('HTMLSlotElement');
    return state;
  };
  mixIn(slotInterface, {
    get name() { return slotName(requireSlot(this)); },
    set name(value) { setAttributeValue(requireSlot(this), 'name', webIdlDomString(value)); },
    assignedNodes(options = undefined) {
      const state = requireSlot(this);
      const flatten = options !== null && typeof options === 'object' && BooleanCtor(options.flatten);
      const out = newList();
      if (isShadowRootState(rootState(state))) flattenedAssignedNodes(state, flatten, false, out);
      return publicArray(out);
    },
    assignedElements(options = undefined) {
      const state = requireSlot(this);
      const flatten = options !== null && typeof options === 'object' && BooleanCtor(options.flatten);
      const out = newList();
      if (isShadowRootState(rootState(state))) flattenedAssignedNodes(state, flatten, true, out);
      return publicArray(out);
    },
    assign(...nodes) {
      const state = requireSlot(this);
      const previous = state.manualAssigned ?? newList();
      for (let i = 0; i < previous.length; i++) if (previous[i].manualSlot === state) previous[i].manualSlot = null;
      const assigned = newList();
      for (let i = 0; i < nodes.length; i++) {
        const node = stateOf(nodes[i]);
        if (node === undefined || (node.type !== ELEMENT_NODE && node.type !== TEXT_NODE)) {
          throw new TypeErrorCtor("Failed to execute 'assign' on 'HTMLSlotElement': The provided value is not of type '(Element or Text)'.");
        }
        if (node.manualSlot !== undefined && node.manualSlot !== null && node.manualSlot !== state) {
          const other = node.manualSlot.manualAssigned;
          const index = mutationArrayIndexOf(other, node);
          if (index >= 0) mutationArraySplice(other, index, 1);
        }
        node.manualSlot = state;
        if (mutationArrayIndexOf(assigned, node) < 0) assigned[assigned.length] = node;
      }
      state.manualAssigned = assigned;
      const root = rootState(state);
      if (isShadowRootState(root)) assignSlottablesOfHost(root.host);
    },
  });
}

// -- template contents: a fragment owned by an inert document of the template's document
function templateContentState(element) {
  if (element.templateContent === undefined) {
    const documentState = element.document;
    if (documentState.templateOwner === undefined) {
      documentState.templateOwner = documentState.isHtmlDocument ? newDocument('html', 'text/html') : newDocument('xml', 'application/xml');
      documentState.templateOwner.templateOwner = documentState.templateOwner;
    }
    element.templateContent = createDocumentFragmentState(documentState.templateOwner);
    element.templateContent.templateHost = element;
  }
  return element.templateContent;
}
// A deep copy of a template copies its contents into the copy's own contents.
function cloneTemplateContents(source, copy, documentState) {
  if (source.type !== ELEMENT_NODE || source.templateContent === undefined || source.localName !== 'template' ||
      source.namespace !== HTML_NAMESPACE || copy.type !== ELEMENT_NODE) return;
  const children = source.templateContent.children;
  if (children.length === 0) return;
  const content = templateContentState(copy);
  const contentDocument = ownerDocumentFor(content);
  for (let i = 0; i < children.length; i++) {
    placeNode(content, cloneNodeState(stateOf(children[i]), contentDocument, true), null);
  }
}
{
  const templateInterface = MapGet(htmlInterfaces, 'HTMLTemplateElement');
  mixIn(templateInterface, {
    get content() {
      const state = stateOf(this);
      if (state === undefined || state.type !== ELEMENT_NODE || state.localName !== 'template' || state.namespace !== HTML_NAMESPACE) {
        throw illegalInvocation('HTMLTemplateElement');
      }
      return templateContentState(state).node;
    },
  });
}
installInterface('ShadowRoot', ShadowRootInterface);

export { ShadowRootInterface, cloneClonableShadowRoot, isSlotState, assignSlottablesOfHost, slotAttributeChanged,
  shadowTreeChanged, templateContentState, cloneTemplateContents };
