// Custom elements: the global registry, definitions, upgrades and reactions. Reactions collect in
// the scope of the operation that caused them and run before it returns.
import '../window/css-namespace.js'; // evaluated before this module
import { styleState } from '../style/StyleState.js';
import { layoutTreeChanged } from '../style/StyleClient.js';
import { ArrayPop, ArrayPrototypeValues, BooleanCtor, DOCUMENT_FRAGMENT_NODE, FunctionCall, HTML_NAMESPACE, MapCtor,
  MapDelete, MapForEach, MapGet, MapHas, MapSet, ObjectCreate, ObjectFreeze, ObjectGetPrototypeOf,
  ObjectSetPrototypeOf, PromiseCtor, ProxyCtor, ReflectApply, ReflectObject, SetAdd, SetClear, SetCtor, SetDelete,
  SetForEach, SetHas, SetSize, SetValues, SymbolIterator, TypeErrorCtor, WeakMapCtor, WeakMapGet, WeakMapSet,
  WeakSetCtor, asciiLower, defineProperty, mutationArrayIndexOf, newList, publicArray, requireArguments,
  webIdlDomString } from '../frame/intrinsics.js';
import { domException, events, illegalConstructor, illegalInvocation, invalidateNativeDisplayList, markUncloneable,
  nodeToken, queueMicrotaskInternal } from '../frame/bootstrap.js';
import { ELEMENT_NODE, createWalker, isElementState, nodeArgument, requireNodeOfTypes, stateOf, walkNext } from '../tree/node-state.js';
import { getAttributeValue, validateElementLocalName } from '../tree/attributes.js';
import { currentDocumentHolder, mixIn } from '../interfaces/character-data.js';
import { createElementState, isElementType } from '../interfaces/element.js';
import { HTMLElementInterface, HTMLUnknownElementInterface, elementInterfaceFor, htmlInterfaces,
  isValidCustomElementName } from '../interfaces/html-elements.js';
import { DocumentInterface, createElementSteps, elementCreationIsValue, requireDocument } from '../interfaces/document.js';
import { WeakSetAdd, WeakSetHas } from '../interfaces/document-scripts.js';
import { elementIsDisabled, selectorFormOwner } from '../selectors/matcher.js';
import { composedRootIsDocument } from './scripts.js';
import { dispatchTrustedAt } from './event-paths.js';
import { registerTreeMutationConsumer } from './mutation-observers.js';
import { noteValidityInputsChanged } from '../style/StyleSnapshot.js';
import { installInterface } from '../window/globals.js';
import { windowGlobal } from '../window/window.js';
import { newValidityState } from '../forms/validity.js';
import { mainDocument } from '../window/hooks.js';
let customElementDefinitionCount = 0;
let customElementConsumerRelease = null;
const registryStates = new WeakMapCtor();
const constructionStacks = new WeakMapCtor();
const alreadyConstructedMarker = ObjectFreeze(ObjectCreate(null));
let backupReactionQueue = null;

function requireRegistry(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(registryStates, receiver) : undefined;
  if (state === undefined) throw illegalInvocation('CustomElementRegistry');
  return state;
}
const builtInExtendsInterfaces = new MapCtor();
class CustomElementRegistryInterface {
  constructor() {
    WeakMapSet(registryStates, this, {
      __proto__: null, definitions: new MapCtor(), constructors: new MapCtor(), promises: new MapCtor(), defining: false,
    });
    markUncloneable(this);
  }
  define(name, constructor, options = undefined) {
    const registry = requireRegistry(this);
    requireArguments('define', arguments.length, 2);
    const definedName = webIdlDomString(name);
    if (typeof constructor !== 'function') throw new TypeErrorCtor('The custom element constructor is not a constructor');
    if (options !== undefined && options !== null && typeof options !== 'object' && typeof options !== 'function') {
      throw new TypeErrorCtor('Invalid custom element definition options');
    }
    const extendsValue = options === undefined || options === null || options.extends === undefined
      ? null : webIdlDomString(options.extends);
    if (!isConstructor(constructor)) throw new TypeErrorCtor('The custom element constructor is not a constructor');
    if (!isValidCustomElementName(definedName)) throw domException('SyntaxError', 'Invalid custom element name.');
    if (MapHas(registry.definitions, definedName) || MapHas(registry.constructors, constructor)) {
      throw domException('NotSupportedError', 'The custom element name or constructor is already registered.');
    }
    let localName = definedName;
    if (extendsValue !== null) {
      if (isValidCustomElementName(extendsValue) || elementInterfaceFor(extendsValue, HTML_NAMESPACE) === HTMLUnknownElementInterface) {
        throw domException('NotSupportedError', 'The extends value must name a known built-in HTML element.');
      }
      localName = extendsValue;
    }
    if (registry.defining) throw domException('NotSupportedError', 'A custom element definition is already running.');
    registry.defining = true;
    let definition;
    try {
      const prototype = constructor.prototype;
      if (prototype === null || (typeof prototype !== 'object' && typeof prototype !== 'function')) {
        throw new TypeErrorCtor('Invalid custom element prototype');
      }
      const callbackNames = ['connectedCallback', 'disconnectedCallback', 'connectedMoveCallback', 'adoptedCallback',
        'attributeChangedCallback'];
      const callbacks = { __proto__: null };
      for (let i = 0; i < callbackNames.length; i++) {
        const value = prototype[callbackNames[i]];
        if (value !== undefined && typeof value !== 'function') {
          throw new TypeErrorCtor("The '" + callbackNames[i] + "' callback is not a function");
        }
        callbacks[callbackNames[i]] = value === undefined ? null : value;
      }
      const observed = newList();
      if (callbacks.attributeChangedCallback !== null) {
        const list = constructor.observedAttributes;
        if (list !== undefined) {
          const iteratorMethod = list === null ? undefined : list[SymbolIterator];
          if (typeof iteratorMethod !== 'function') throw new TypeErrorCtor('observedAttributes must be iterable');
          const iterator = FunctionCall(iteratorMethod, list);
          for (let step = iterator.next(); !step.done; step = iterator.next()) observed[observed.length] = webIdlDomString(step.value);
        }
      }
      let disableShadow = false;
      let disableInternals = false;
      const disabled = constructor.disabledFeatures;
      if (disabled !== undefined && disabled !== null) {
        const iterator = disabled[SymbolIterator]();
        for (let step = iterator.next(); !step.done; step = iterator.next()) {
          const feature = webIdlDomString(step.value);
          if (feature === 'shadow') disableShadow = true;
          if (feature === 'internals') disableInternals = true;
        }
      }
      const formAssociated = BooleanCtor(constructor.formAssociated);
      definition = {
        __proto__: null, name: definedName, localName, constructor, callbacks, observed, disableShadow, disableInternals,
        formAssociated, registry,
      };
    } finally {
      registry.defining = false;
    }
    MapSet(registry.definitions, definedName, definition);
    MapSet(registry.constructors, constructor, definition);
    customElementDefinitionCount++;
    if (customElementConsumerRelease === null) customElementConsumerRelease = registerTreeMutationConsumer();
    withCustomElementReactions(() => {
      // upgrade candidates of the current document, in shadow-including tree order
      const candidates = newList();
      collectUpgradeCandidates(mainDocument, definition, candidates);
      for (let i = 0; i < candidates.length; i++) enqueueCustomElementReaction(candidates[i], { __proto__: null, upgrade: definition });
    });
    const pending = MapGet(registry.promises, definedName);
    if (pending !== undefined) {
      MapDelete(registry.promises, definedName);
      pending.resolve(constructor);
    }
  }
  get(name) {
    const registry = requireRegistry(this);
    requireArguments('get', arguments.length, 1);
    const definition = MapGet(registry.definitions, webIdlDomString(name));
    return definition === undefined ? undefined : definition.constructor;
  }
  getName(constructor) {
    const registry = requireRegistry(this);
    if (typeof constructor !== 'function') throw new TypeErrorCtor('getName requires a constructor');
    const definition = MapGet(registry.constructors, constructor);
    return definition === undefined ? null : definition.name;
  }
  whenDefined(name) {
    try {
      const registry = requireRegistry(this);
      requireArguments('whenDefined', arguments.length, 1);
      const text = webIdlDomString(name);
      if (!isValidCustomElementName(text)) throw domException('SyntaxError', 'Invalid custom element name.');
      const definition = MapGet(registry.definitions, text);
      if (definition !== undefined) return PromiseCtor.resolve(definition.constructor);
      let pending = MapGet(registry.promises, text);
      if (pending === undefined) {
        let resolve;
        const promise = new PromiseCtor((r) => { resolve = r; });
        pending = { __proto__: null, promise, resolve };
        MapSet(registry.promises, text, pending);
      }
      return pending.promise;
    } catch (error) {
      return PromiseCtor.reject(error);
    }
  }
  upgrade(root) {
    requireRegistry(this);
    requireArguments('upgrade', arguments.length, 1);
    const state = nodeArgument(root, 'upgrade', 1);
    if (customElementDefinitionCount === 0) return;
    withCustomElementReactions(() => {
      const candidates = newList();
      collectUpgradeCandidates(state, null, candidates);
      for (let i = 0; i < candidates.length; i++) tryToUpgrade(candidates[i]);
    });
  }
}
function isConstructor(value) {
  try {
    ReflectObject.construct(new ProxyCtor(value, { __proto__: null, construct() { return {}; } }), newList());
    return true;
  } catch (ignored) {
    return false;
  }
}
// Elements of `root`'s inclusive subtree (shadow trees included) still undefined, optionally only
// those a definition applies to.
function collectUpgradeCandidates(root, definition, out) {
  const stack = newList();
  stack[0] = root;
  while (stack.length > 0) {
    const node = ArrayPop(stack);
    if (node.type === ELEMENT_NODE && node.customElementState === 'undefined' &&
        (definition === null || (node.localName === definition.localName && (node.isValue ?? node.localName) === definition.name))) {
      out[out.length] = node;
    }
    const children = node.children;
    if (children !== null) for (let i = children.length - 1; i >= 0; i--) stack[stack.length] = stateOf(children[i]);
    if (node.shadowRootState !== undefined && node.shadowRootState !== null) stack[stack.length] = node.shadowRootState;
  }
}
const globalCustomElementRegistry = new CustomElementRegistryInterface();
function lookupCustomElementDefinition(documentState, namespace, localName, isValue) {
  if (namespace !== HTML_NAMESPACE || customElementDefinitionCount === 0) return null;
  const registry = WeakMapGet(registryStates, globalCustomElementRegistry);
  const byName = MapGet(registry.definitions, localName);
  if (byName !== undefined && byName.localName === localName) return byName;
  if (isValue !== null && isValue !== undefined) {
    const byIs = MapGet(registry.definitions, isValue);
    if (byIs !== undefined && byIs.localName === localName) return byIs;
  }
  return null;
}
function tryToUpgrade(element) {
  const definition = lookupCustomElementDefinition(element.document, element.namespace, element.localName, element.isValue ?? null);
  if (definition !== null) enqueueCustomElementReaction(element, { __proto__: null, upgrade: definition });
}
function upgradeCustomElement(element, definition) {
  if (element.customElementState !== 'undefined') return;
  element.customElementDefinition = definition;
  element.customElementState = 'failed';
  const attributes = element.attributes;
  for (let i = 0; i < attributes.length; i++) {
    const record = attributes[i];
    enqueueCallbackReaction(element, 'attributeChangedCallback',
      [record.localName, null, record.value, record.namespace], record.localName);
  }
  if (composedRootIsDocument(element)) enqueueCallbackReaction(element, 'connectedCallback', []);
  let stack = WeakMapGet(constructionStacks, definition.constructor);
  if (stack === undefined) { stack = newList(); WeakMapSet(constructionStacks, definition.constructor, stack); }
  const entry = { __proto__: null, element, definition };
  stack[stack.length] = entry;
  try {
    if (definition.disableShadow && element.shadowRootState !== undefined && element.shadowRootState !== null) {
      throw domException('NotSupportedError', 'Shadow roots are disabled for this custom element.');
    }
    element.customElementState = 'precustomized';
    const result = ReflectObject.construct(definition.constructor, newList());
    if (result !== element.node) throw new TypeErrorCtor('Custom element constructor did not return the element being upgraded.');
    element.customElementState = 'custom';
    styleState.styleGeneration++;
  } catch (error) {
    element.customElementState = 'failed';
    element.customElementDefinition = null;
    element.customElementReactions = null;
    throw error;
  } finally {
    stack.length--;
  }
}
// The HTML element constructor steps, for guest `new` of an HTML element class.
function isHtmlInterfaceClass(value) {
  if (value === HTMLElementInterface) return true;
  let found = false;
  MapForEach(htmlInterfaces, (interfaceClass) => { if (interfaceClass === value) found = true; });
  return found;
}
function constructHtmlElement(newTarget) {
  if (newTarget === undefined || customElementDefinitionCount === 0) throw illegalConstructor();
  let interfaceClass = newTarget;
  while (interfaceClass !== null && !isHtmlInterfaceClass(interfaceClass)) interfaceClass = ObjectGetPrototypeOf(interfaceClass);
  if (interfaceClass === null) throw illegalConstructor();
  const registry = WeakMapGet(registryStates, globalCustomElementRegistry);
  const definition = MapGet(registry.constructors, newTarget);
  if (definition === undefined || newTarget === interfaceClass) throw illegalConstructor();
  if (definition.localName === definition.name) {
    if (interfaceClass !== HTMLElementInterface) throw illegalConstructor();
  } else if (elementInterfaceFor(definition.localName, HTML_NAMESPACE) !== interfaceClass) {
    throw illegalConstructor();
  }
  let prototype = newTarget.prototype;
  if (prototype === null || (typeof prototype !== 'object' && typeof prototype !== 'function')) prototype = interfaceClass.prototype;
  const stack = WeakMapGet(constructionStacks, newTarget);
  if (stack === undefined || stack.length === 0) {
    const element = createElementState(currentDocumentHolder.state, definition.localName, HTML_NAMESPACE, null);
    element.customElementState = 'custom';
    element.customElementDefinition = definition;
    if (definition.formAssociated) element.customFormAssociated = true;
    if (definition.localName !== definition.name) element.isValue = definition.name;
    ObjectSetPrototypeOf(element.node, prototype);
    return element.node;
  }
  const entry = stack[stack.length - 1];
  if (definition.formAssociated && entry.element !== alreadyConstructedMarker) entry.element.customFormAssociated = true;
  if (entry.element === alreadyConstructedMarker) throw new TypeErrorCtor('The custom element has already been constructed.');
  const element = entry.element;
  entry.element = alreadyConstructedMarker;
  ObjectSetPrototypeOf(element.node, prototype);
  return element.node;
}

// -- reactions
function enqueueCallbackReaction(element, name, args, attributeName) {
  const definition = element.customElementDefinition;
  if (definition === undefined || definition === null) return;
  const callback = definition.callbacks[name];
  if (callback === null || callback === undefined) return;
  if (name === 'attributeChangedCallback' && mutationArrayIndexOf(definition.observed, attributeName) < 0) return;
  enqueueCustomElementReaction(element, { __proto__: null, callback, args });
}
// The current element queue: null outside any reaction scope; a number while a scope is active
// but has needed no queue yet (its dormant depth, 0 for an ordinary scope); else the queue.
let customElementQueue = null;
let customElementQueueDepth = 0;
let customElementDormantDepth = 0;
const CUSTOM_ELEMENT_QUEUE_TRIM = 1024;
function enqueueCustomElementReaction(element, reaction) {
  let reactions = element.customElementReactions;
  if (reactions === undefined || reactions === null) {
    reactions = newList();
    element.customElementReactions = reactions;
  }
  reactions[reactions.length] = reaction;
  if (customElementQueue !== null) {
    if (typeof customElementQueue === 'number') customElementQueue = newList();
    const queue = customElementQueue;
    if (queue.length === 0 || queue[queue.length - 1] !== element) queue[queue.length] = element;
    return;
  }
  // a running loop over this element's reactions takes the new one too
  if (element.customElementReactionDepth > 0) return;
  if (backupReactionQueue === null) {
    backupReactionQueue = newList();
    queueMicrotaskInternal(() => {
      const queue = backupReactionQueue;
      backupReactionQueue = null;
      invokeCustomElementReactions(queue);
    });
  }
  backupReactionQueue[backupReactionQueue.length] = element;
}
function invokeCustomElementReactions(queue) {
  if (queue === null || typeof queue === 'number') return;
  let index = 0;
  while (index < queue.length) {
    const element = queue[index];
    queue[index] = null;
    index++;
    element.customElementReactionDepth = (element.customElementReactionDepth ?? 0) + 1;
    try {
      // re-read after every reaction: a nested run may have drained and replaced the queue
      for (;;) {
        const reactions = element.customElementReactions;
        if (reactions === undefined || reactions === null || reactions.length === 0) break;
        const reaction = reactions[0];
        for (let i = 1; i < reactions.length; i++) reactions[i - 1] = reactions[i];
        reactions.length--;
        invokeOneReaction(element, reaction);
      }
    } finally {
      element.customElementReactionDepth--;
      if (element.customElementReactionDepth === 0) element.customElementReactions = null;
    }
    if (index >= CUSTOM_ELEMENT_QUEUE_TRIM) {
      for (let i = index; i < queue.length; i++) queue[i - index] = queue[i];
      queue.length -= index;
      index = 0;
    }
  }
  queue.length = 0;
}
function invokeOneReaction(element, reaction) {
  try {
    if (reaction.upgrade !== undefined) {
      upgradeCustomElement(element, reaction.upgrade);
    } else if (element.customElementState === 'custom') {
      ReflectApply(reaction.callback, element.node, reaction.args);
    }
  } catch (error) {
    FunctionCall(events.reportListenerError, events, error, 'custom-element-exception');
  }
}
// Runs the operation in a reaction scope: reactions it enqueues run before it returns. The
// scope's queue is made only when a reaction needs it.
function withCustomElementReactions(operation) {
  const previous = customElementQueue;
  customElementQueue = customElementDormantDepth;
  customElementQueueDepth++;
  try {
    return operation();
  } finally {
    const queue = customElementQueue;
    customElementQueue = previous;
    customElementQueueDepth--;
    invokeCustomElementReactions(queue);
  }
}
// For operations whose arguments could run guest code while no custom element is defined: a
// definition made inside (by a converted argument) has its later reactions run when the
// operation returns, as an active scope would.
function withDormantCustomElementReactions(operation) {
  customElementDormantDepth++;
  try {
    return withCustomElementReactions(operation);
  } finally {
    customElementDormantDepth--;
  }
}
// The scope a setter's wrapper opens, for the members that open their own (the most used ones of a
// page's build): always once an element is defined, else dormant, as the value may run script.
function ownReactionScope(steps, receiver, value) {
  if (customElementDefinitionCount > 0) return withCustomElementReactions(() => steps(receiver, value));
  return withDormantCustomElementReactions(() => steps(receiver, value));
}
// Reactions of mutations made outside any wrapped operation (the parsers, the host) still run
// before the mutation's caller goes on.
function withOwnCustomElementReactions(operation) {
  if (customElementQueue !== null) return operation();
  return withCustomElementReactions(operation);
}
function customElementInsertedSteps(inserted) {
  for (let i = 0; i < inserted.length; i++) {
    const root = inserted[i];
    if (root.type !== ELEMENT_NODE && root.type !== DOCUMENT_FRAGMENT_NODE) continue;
    const stack = newList();
    stack[0] = root;
    const order = newList();
    while (stack.length > 0) {
      const node = ArrayPop(stack);
      if (node.type === ELEMENT_NODE) order[order.length] = node;
      if (node.shadowRootState !== undefined && node.shadowRootState !== null) {
        const kids = node.shadowRootState.children;
        const children = node.children;
        for (let j = children.length - 1; j >= 0; j--) stack[stack.length] = stateOf(children[j]);
        for (let j = kids.length - 1; j >= 0; j--) stack[stack.length] = stateOf(kids[j]);
        continue;
      }
      const children = node.children;
      if (children !== null) for (let j = children.length - 1; j >= 0; j--) stack[stack.length] = stateOf(children[j]);
    }
    for (let j = 0; j < order.length; j++) {
      const element = order[j];
      if (element.customElementState === 'custom') enqueueCallbackReaction(element, 'connectedCallback', []);
      else tryToUpgrade(element);
    }
  }
}
function customElementRemovedSteps(removed) {
  for (let i = 0; i < removed.length; i++) {
    const root = removed[i];
    if (root.type !== ELEMENT_NODE) continue;
    const walker = createWalker(root);
    for (let node = root; node !== undefined; node = walkNext(walker)) {
      if (node.type === ELEMENT_NODE && node.customElementState === 'custom') {
        enqueueCallbackReaction(node, 'disconnectedCallback', []);
      }
    }
  }
}
function customElementAttributeChanged(element, name, value, oldValue) {
  if (element.customElementState !== 'custom') return;
  withOwnCustomElementReactions(() => enqueueCallbackReaction(element, 'attributeChangedCallback', [name, oldValue, value, null], name));
}
// createElement with a defined name runs the constructor at once.
{
  const createElementMethod = DocumentInterface.prototype.createElement;
  mixIn(DocumentInterface, {
    createElement(localName, options = undefined) {
      const documentState = requireDocument(this);
      if (customElementDefinitionCount === 0 || arguments.length === 0) {
        // The document member's own steps, without a second call through it.
        requireArguments('createElement', arguments.length, 1);
        return createElementSteps(documentState, webIdlDomString(localName), elementCreationIsValue(options)).node;
      }
      const name = webIdlDomString(localName);
      validateElementLocalName(name);
      const lower = documentState.isHtmlDocument ? asciiLower(name) : name;
      const isValue = options !== null && typeof options === 'object' && options.is !== undefined ? webIdlDomString(options.is) : null;
      const definition = documentState.isHtmlDocument || documentState.contentType === 'application/xhtml+xml'
        ? lookupCustomElementDefinition(documentState, HTML_NAMESPACE, lower, isValue) : null;
      if (definition === null || definition.localName !== definition.name) {
        // Without a definition the element still keeps its `is` value.
        const made = ReflectApply(createElementMethod, this, definition === null ? arguments : [localName]);
        if (definition !== null) {
          const state = stateOf(made);
          state.isValue = isValue;
          state.customElementState = 'undefined';
          withCustomElementReactions(() => enqueueCustomElementReaction(state, { __proto__: null, upgrade: definition }));
        }
        return made;
      }
      const previous = currentDocumentHolder.state;
      currentDocumentHolder.state = documentState;
      try {
        const result = ReflectObject.construct(definition.constructor, newList());
        const state = stateOf(result);
        if (!isElementState(state) || state.document !== documentState || state.parent !== null || state.children.length > 0 ||
            state.attributes.length > 0 || state.localName !== lower) {
          throw domException('NotSupportedError', 'The custom element constructor returned an unsuitable element.');
        }
        return result;
      } finally {
        currentDocumentHolder.state = previous;
      }
    },
  });
}
{
  defineProperty(windowGlobal, 'customElements', {
    get: function customElements() { return globalCustomElementRegistry; }, enumerable: true, configurable: true,
  });
}
installInterface('CustomElementRegistry', CustomElementRegistryInterface);

// -- ElementInternals and custom states
const internalsStates = new WeakMapCtor();
const customStateSets = new WeakMapCtor();
const validityFlagNames = ['badInput', 'customError', 'patternMismatch', 'rangeOverflow', 'rangeUnderflow', 'stepMismatch',
  'tooLong', 'tooShort', 'typeMismatch', 'valueMissing'];
function requireInternals(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(internalsStates, receiver) : undefined;
  if (state === undefined) throw illegalInvocation('ElementInternals');
  return state;
}
function requireFormAssociated(internals) {
  if (!internals.target.customFormAssociated) throw domException('NotSupportedError', 'The target element is not form-associated.');
  return internals;
}
function willValidate(element) {
  if (elementIsDisabled(element) || getAttributeValue(element, 'readonly') !== null) return false;
  for (let p = element.parent; p !== null; p = p.parent) {
    if (p.type === ELEMENT_NODE && p.namespace === HTML_NAMESPACE && p.localName === 'datalist') return false;
  }
  return true;
}
class CustomStateSetInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get size() { return SetSize(requireStateSet(this).values); }
  add(value) {
    const state = requireStateSet(this);
    requireArguments('add', arguments.length, 1);
    const text = webIdlDomString(value);
    if (!SetHas(state.values, text)) { SetAdd(state.values, text); customStatesChanged(state.target); }
    return this;
  }
  delete(value) {
    const state = requireStateSet(this);
    requireArguments('delete', arguments.length, 1);
    const removed = SetDelete(state.values, webIdlDomString(value));
    if (removed) customStatesChanged(state.target);
    return removed;
  }
  has(value) {
    const state = requireStateSet(this);
    requireArguments('has', arguments.length, 1);
    return SetHas(state.values, webIdlDomString(value));
  }
  clear() {
    const state = requireStateSet(this);
    if (SetSize(state.values) > 0) { SetClear(state.values); customStatesChanged(state.target); }
  }
  values() { return SetValues(new SetCtor(requireStateSet(this).values)); }
  forEach(callback, thisArg = undefined) {
    const state = requireStateSet(this);
    if (typeof callback !== 'function') throw new TypeErrorCtor('Callback is not callable');
    SetForEach(new SetCtor(state.values), (value) => FunctionCall(callback, thisArg, value, value, this));
  }
}
defineProperty(CustomStateSetInterface.prototype, 'keys', { value: CustomStateSetInterface.prototype.values, writable: true, enumerable: true, configurable: true });
defineProperty(CustomStateSetInterface.prototype, SymbolIterator, { value: CustomStateSetInterface.prototype.values, writable: true, enumerable: false, configurable: true });
{
  defineProperty(CustomStateSetInterface.prototype, 'entries', {
    value: function entries() {
      const pairs = newList();
      SetForEach(requireStateSet(this).values, (value) => { pairs[pairs.length] = [value, value]; });
      return FunctionCall(ArrayPrototypeValues, publicArray(pairs));
    },
    writable: true, enumerable: true, configurable: true,
  });
}
// Custom states reach the style engine with the tree (it restyles in full when they change).
function customStatesChanged(target) {
  styleState.styleGeneration++;
  layoutTreeChanged(target, 'custom-state');
  invalidateNativeDisplayList();
}
function requireStateSet(receiver) {
  const state = receiver !== null && typeof receiver === 'object' ? WeakMapGet(customStateSets, receiver) : undefined;
  if (state === undefined) throw illegalInvocation('CustomStateSet');
  return state;
}
class ElementInternalsInterface {
  constructor(token) {
    if (token !== nodeToken) throw illegalConstructor();
  }
  get shadowRoot() {
    const state = requireInternals(this);
    const root = state.target.shadowRootState;
    return root === undefined || root === null ? null : root.node;
  }
  get states() {
    const state = requireInternals(this);
    if (state.states === null) {
      const set = new CustomStateSetInterface(nodeToken);
      const values = new SetCtor();
      WeakMapSet(customStateSets, set, { __proto__: null, target: state.target, values });
      state.target.customStates = values;
      state.states = set;
    }
    return state.states;
  }
  get form() {
    const state = requireFormAssociated(requireInternals(this));
    const owner = selectorFormOwner(state.target);
    return owner === null ? null : owner.node;
  }
  get willValidate() { return willValidate(requireFormAssociated(requireInternals(this)).target); }
  get validationMessage() {
    const state = requireFormAssociated(requireInternals(this));
    return willValidate(state.target) ? state.message : '';
  }
  get validity() {
    const state = requireFormAssociated(requireInternals(this));
    if (state.validity === undefined) state.validity = newValidityState(() => state.flags);
    return state.validity;
  }
  setFormValue(value, state = undefined) {
    const internals = requireFormAssociated(requireInternals(this));
    requireArguments('setFormValue', arguments.length, 1);
    internals.formValue = value;
    internals.restoreState = arguments.length > 1 ? state : value;
  }
  setValidity(flags = undefined, message = undefined, anchor = undefined) {
    const internals = requireFormAssociated(requireInternals(this));
    if (flags !== undefined && flags !== null && typeof flags !== 'object' && typeof flags !== 'function') {
      throw new TypeErrorCtor('Expected ValidityStateFlags');
    }
    const source = flags === undefined || flags === null ? { __proto__: null } : flags;
    const converted = { __proto__: null };
    let any = false;
    for (let i = 0; i < validityFlagNames.length; i++) {
      const set = BooleanCtor(source[validityFlagNames[i]]);
      converted[validityFlagNames[i]] = set;
      if (set) any = true;
    }
    const text = message === undefined ? '' : webIdlDomString(message);
    if (any && text === '') throw new TypeErrorCtor('An invalid state requires a nonempty message');
    internals.flags = converted;
    internals.message = any ? text : '';
    internals.target.validityFlags = any ? 1 : 0;
    styleState.styleGeneration++;
    noteValidityInputsChanged(internals.target);
  }
  checkValidity() {
    const internals = requireFormAssociated(requireInternals(this));
    if (!willValidate(internals.target) || internals.target.validityFlags === 0 || internals.target.validityFlags === undefined) return true;
    const EventCtor = events.Event;
    dispatchTrustedAt(internals.target.node, new EventCtor('invalid', { cancelable: true }));
    return false;
  }
  reportValidity() { return this.checkValidity(); }
}
mixIn(HTMLElementInterface, {
  attachInternals() {
    const state = requireNodeOfTypes(this, 'HTMLElement', isElementType);
    const definition = state.customElementDefinition;
    if (state.isValue !== undefined && state.isValue !== null || definition === undefined || definition === null ||
        definition.disableInternals || (state.customElementState !== 'custom' && state.customElementState !== 'precustomized') ||
        state.internals !== undefined) {
      throw domException('NotSupportedError', 'Element internals are not available for this element.');
    }
    const internals = new ElementInternalsInterface(nodeToken);
    const flags = { __proto__: null };
    for (let i = 0; i < validityFlagNames.length; i++) flags[validityFlagNames[i]] = false;
    WeakMapSet(internalsStates, internals, {
      __proto__: null, target: state, formValue: null, restoreState: null, flags, message: '', states: null, validity: undefined,
    });
    markUncloneable(internals);
    state.internals = internals;
    if (definition.formAssociated) state.customFormAssociated = true;
    return internals;
  },
});
installInterface('ElementInternals', ElementInternalsInterface);
installInterface('CustomStateSet', CustomStateSetInterface);

// -- reaction boundaries
// Wraps an operation or setter so that it runs in a reaction scope only when it must: always
// once a custom element is defined; before that only when converting an argument could run
// guest code (which could define one). Wrapping is memoised both ways.
const boundaryWrappers = new WeakMapCtor();
const boundaryOperations = new WeakSetCtor();
function mayRunGuestCode(value) {
  return value !== null && (typeof value === 'object' || typeof value === 'function');
}
function mayRunGuestCodeUnlessNode(value) {
  return mayRunGuestCode(value) && stateOf(value) === undefined;
}
function customElementBoundary(operation, arity, requireReceiver = null) {
  if (WeakSetHas(boundaryOperations, operation)) return operation;
  const known = WeakMapGet(boundaryWrappers, operation);
  if (known !== undefined) return known;
  const length = operation.length;
  let wrapper;
  if (arity === null) {
    wrapper = function () {
      const self = this;
      const args = arguments;
      return withCustomElementReactions(() => ReflectApply(operation, self, args));
    };
  } else if (arity === 0 || arity === 'node' || arity === 'nodes') {
    wrapper = function () {
      if (customElementDefinitionCount === 0) {
        if (arguments.length < length && requireReceiver !== null) requireReceiver(this);
        return ReflectApply(operation, this, arguments);
      }
      const self = this;
      const args = arguments;
      return withCustomElementReactions(() => ReflectApply(operation, self, args));
    };
  } else {
    // index, one value, three values, dataset traps: the arguments' conversion may run script
    const test = arity === 'variadic' ? mayRunGuestCodeUnlessNode : mayRunGuestCode;
    wrapper = function () {
      const self = this;
      const args = arguments;
      if (customElementDefinitionCount > 0) return withCustomElementReactions(() => ReflectApply(operation, self, args));
      let risky = false;
      for (let i = 0; i < args.length; i++) if (test(args[i])) risky = true;
      if (!risky) {
        if (args.length < length && requireReceiver !== null) requireReceiver(this);
        return ReflectApply(operation, self, args);
      }
      return withDormantCustomElementReactions(() => ReflectApply(operation, self, args));
    };
  }
  defineProperty(wrapper, 'name', { value: operation.name, writable: false, enumerable: false, configurable: true });
  defineProperty(wrapper, 'length', { value: length, writable: false, enumerable: false, configurable: true });
  WeakMapSet(boundaryWrappers, operation, wrapper);
  WeakSetAdd(boundaryOperations, wrapper);
  return wrapper;
}

export { customElementDefinitionCount, lookupCustomElementDefinition, tryToUpgrade, constructHtmlElement,
  enqueueCallbackReaction, withCustomElementReactions, ownReactionScope, withOwnCustomElementReactions,
  customElementInsertedSteps, customElementRemovedSteps, customElementAttributeChanged, validityFlagNames,
  boundaryOperations, mayRunGuestCode, customElementBoundary };
