// Script elements: classic scripts inserted at run time run through the host's classic-script
// runner; module scripts and import maps are recognised and never run.
import '../selectors/matcher.js'; // evaluated before this module
import { treeState } from '../tree/TreeState.js';
import { ArrayPop, BooleanCtor, DOCUMENT_FRAGMENT_NODE, FunctionCall, HTML_NAMESPACE, MapGet, MathMin, PromiseCtor,
  RegExpCtor, RegExpExec, SetHas, StringCharCodeAt, StringCtor, StringIndexOf, StringSlice, TypeErrorCtor,
  asciiLower, mutationArrayPush, mutationArraySplice, newList, trimCssWhitespace } from '../frame/intrinsics.js';
import { events, illegalInvocation, native, queueMicrotaskInternal, runClassicScriptNative } from '../frame/bootstrap.js';
import { CDATA_SECTION_NODE, DOCUMENT_NODE, ELEMENT_NODE, TEXT_NODE, rootState, stateOf } from '../tree/node-state.js';
import { getAttributeValue } from '../tree/attributes.js';
import { mixIn } from '../interfaces/character-data.js';
import { ElementInterface } from '../interfaces/element.js';
import { htmlInterfaces, isValidCustomElementName } from '../interfaces/html-elements.js';
import { DocumentInterface, requireDocument } from '../interfaces/document.js';
import { nameSet } from '../markup/tokenizer.js';
import { dispatchTrustedAt } from './event-paths.js';
import { mutationObserverCount, queueAttributeMutationRecord } from './mutation-observers.js';
import { handlerAttributeChanged, windowNamedObject, windowNamesAttributeChanged } from '../window/window.js';
import { customElementAttributeChanged, customElementDefinitionCount, tryToUpgrade } from './custom-elements.js';
import { slotAttributeChanged } from './shadow.js';
import { mainDocument } from '../window/hooks.js';
const classicScriptTypes = nameSet('application/ecmascript application/javascript application/x-ecmascript ' +
  'application/x-javascript text/ecmascript text/javascript text/javascript1.0 text/javascript1.1 ' +
  'text/javascript1.2 text/javascript1.3 text/javascript1.4 text/javascript1.5 text/jscript text/livescript ' +
  'text/x-ecmascript text/x-javascript');
const INLINE_SCRIPT_BYTE_LIMIT = 65536;
const SCRIPT_LABEL_BYTE_LIMIT = 8192;
const SCRIPT_LABEL_CUT_LENGTH = 2048;
// Lets the mutation code skip script checks until the first script element exists.
let scriptElementCount = 0;
let scriptFetchFunction = null;

function isScriptElementState(state) {
  return state !== undefined && state !== null && state.type === ELEMENT_NODE && state.namespace === HTML_NAMESPACE &&
    state.localName === 'script';
}
function scriptElementCreated(state) {
  scriptElementCount++;
  state.script = { __proto__: null, alreadyStarted: false, parserDocument: null, forceAsync: true };
}
// Scripts made by the fragment and document parsers never run.
function markParserCreatedScript(state) {
  if (state.script !== undefined) state.script.alreadyStarted = true;
}
function utf8LengthOver(text, limit) {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = StringCharCodeAt(text, i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length &&
             StringCharCodeAt(text, i + 1) >= 0xdc00 && StringCharCodeAt(text, i + 1) <= 0xdfff) { bytes += 4; i++; }
    else bytes += 3;
    if (bytes > limit) return true;
  }
  return false;
}
function scriptLabel(url) {
  if (!utf8LengthOver(url, SCRIPT_LABEL_BYTE_LIMIT)) return url;
  let end = url.length;
  const query = StringIndexOf(url, '?');
  const hash = StringIndexOf(url, '#');
  if (query >= 0) end = query;
  if (hash >= 0 && hash < end) end = hash;
  return StringSlice(url, 0, MathMin(end, SCRIPT_LABEL_CUT_LENGTH));
}
// The text of an element's text and CDATA children, in order (scripts and textareas).
function childTextOf(state) {
  let text = '';
  const children = state.children;
  for (let i = 0; i < children.length; i++) {
    const child = stateOf(children[i]);
    if (child.type === TEXT_NODE || child.type === CDATA_SECTION_NODE) text += child.data;
  }
  return text;
}
const mimeTypePattern = new RegExpCtor("^[!#$%&'*+\\-.^_`|~0-9A-Za-z]+/[!#$%&'*+\\-.^_`|~0-9A-Za-z]+$");
function scriptTypeEssence(state) {
  let type = getAttributeValue(state, 'type');
  if (type === null) {
    const language = getAttributeValue(state, 'language');
    type = language !== null && language !== '' ? 'text/' + language : '';
  }
  if (type === '') return '';
  const semicolon = StringIndexOf(type, ';');
  const essence = asciiLower(trimCssWhitespace(semicolon < 0 ? type : StringSlice(type, 0, semicolon)));
  if (essence === 'module' || essence === 'importmap' || essence === '') return essence;
  return RegExpExec(mimeTypePattern, essence) !== null ? essence : null;
}
function composedRootIsDocument(state) {
  let root = rootState(state);
  while (root.type === DOCUMENT_FRAGMENT_NODE && root.host !== undefined && root.host !== null) root = rootState(root.host);
  return root.type === DOCUMENT_NODE;
}
function prepareScript(state) {
  const script = state.script;
  if (script === undefined || script.alreadyStarted || script.parserDocument !== null) return;
  if (!composedRootIsDocument(state)) return;
  const source = childTextOf(state);
  const src = getAttributeValue(state, 'src');
  if (src === null && source === '') return;
  const essence = scriptTypeEssence(state);
  const classic = essence === '' || (essence !== null && SetHas(classicScriptTypes, essence));
  if (!classic && essence !== 'module' && essence !== 'importmap') return;
  script.alreadyStarted = true;
  if (!classic) return;
  const documentState = state.document;
  if (!documentState.rendering || getAttributeValue(state, 'nomodule') !== null) return;
  if (src === null) {
    executeDynamicScript(state, documentState, source, documentState.url, false);
    return;
  }
  const ordered = !script.forceAsync && getAttributeValue(state, 'async') === null;
  const entry = { __proto__: null, ready: false, run: null };
  if (ordered) {
    if (documentState.orderedScripts === undefined) documentState.orderedScripts = newList();
    mutationArrayPush(documentState.orderedScripts, entry);
  }
  const base = documentState.url;
  const complete = (run) => {
    entry.run = run;
    if (!ordered) { run(); return; }
    entry.ready = true;
    const queue = documentState.orderedScripts;
    while (queue.length > 0 && queue[0].ready) {
      const head = queue[0];
      mutationArraySplice(queue, 0, 1);
      head.run();
    }
  };
  const fail = () => complete(() => {
    if (state.document === documentState && composedRootIsDocument(state)) dispatchScriptEvent(state, 'error');
  });
  queueMicrotaskInternal(() => {
    try {
      if (trimCssWhitespace(src) === '') throw new TypeErrorCtor('Empty script URL');
      const url = resolveScriptUrl(src, base);
      const fetchFunction = scriptFetchFunction ?? globalThis.fetch;
      if (typeof fetchFunction !== 'function') throw new TypeErrorCtor('Script fetch failed');
      PromiseCtor.resolve(FunctionCall(fetchFunction, undefined, url)).then((response) => {
        if (response === null || typeof response !== 'object' || response.ok !== true) throw new TypeErrorCtor('Script fetch failed');
        return response.text();
      }).then((text) => {
        complete(() => executeDynamicScript(state, documentState, StringCtor(text), url, true));
      }, fail);
    } catch (error) {
      fail();
    }
  });
}
const absoluteUrlPattern = new RegExpCtor('^[A-Za-z][A-Za-z0-9+.-]*:');
// Without a URL global, a relative reference is joined to the base by path alone.
function joinScriptUrl(src, base) {
  if (RegExpExec(absoluteUrlPattern, src) !== null) return src;
  const query = StringIndexOf(base, '?');
  const hash = StringIndexOf(base, '#');
  let end = base.length;
  if (query >= 0) end = query;
  if (hash >= 0 && hash < end) end = hash;
  const clean = StringSlice(base, 0, end);
  if (src[0] === '/' && src[1] !== '/') {
    const scheme = StringIndexOf(clean, '://');
    const pathStart = scheme < 0 ? -1 : StringIndexOf(clean, '/', scheme + 3);
    return (pathStart < 0 ? clean : StringSlice(clean, 0, pathStart)) + src;
  }
  let slash = clean.length - 1;
  while (slash >= 0 && clean[slash] !== '/') slash--;
  return StringSlice(clean, 0, slash + 1) + src;
}
function resolveScriptUrl(src, base) {
  const URLCtor = globalThis.URL;
  if (typeof URLCtor !== 'function') return joinScriptUrl(src, base);
  try {
    return StringCtor(new URLCtor(src, base));
  } catch (ignored) {
    return src;
  }
}
function dispatchScriptEvent(state, type) {
  const EventCtor = events.Event;
  dispatchTrustedAt(state.node, new EventCtor(type));
}
// The size cap applies to inline script text only: fetched scripts (bundle chunks included) run
// whatever their size.
function executeDynamicScript(state, documentState, source, url, external) {
  if (state.document !== documentState) return;
  if (!external && utf8LengthOver(source, INLINE_SCRIPT_BYTE_LIMIT)) return;
  const inShadow = rootState(state).type === DOCUMENT_FRAGMENT_NODE;
  const previous = documentState.currentScript ?? null;
  documentState.currentScript = inShadow ? null : state;
  let reached = false;
  try {
    if (typeof runClassicScriptNative !== 'function') throw new TypeErrorCtor('Classic scripts cannot run in this realm.');
    reached = true;
    const result = FunctionCall(runClassicScriptNative, native, source, scriptLabel(url));
    if (result !== null && typeof result === 'object' && result.failed === true) {
      if (result.compiled === false) {
        treeState.compileFailureLocation = { __proto__: null, filename: scriptLabel(url), lineno: 0, colno: 0 };
      }
      FunctionCall(events.reportListenerError, events, result.error, 'script-exception');
      treeState.compileFailureLocation = null;
    }
  } catch (error) {
    FunctionCall(events.reportListenerError, events, error, 'script-exception');
  } finally {
    documentState.currentScript = previous;
  }
  if (external) dispatchScriptEvent(state, reached ? 'load' : 'error');
}

// -- mutation triggers
// After `inserted` (states, in order) went into `parent`: scripts of the inserted subtrees, and
// the parent itself when it is a script.
function insertedScriptSteps(parent, inserted) {
  if (isScriptElementState(parent)) prepareScript(parent);
  if (!composedRootIsDocument(parent)) return;
  const scripts = newList();
  // shadow-including tree order: a shadow root right after its host, before the host's children
  const stack = newList();
  for (let i = inserted.length - 1; i >= 0; i--) stack[stack.length] = inserted[i];
  while (stack.length > 0) {
    const node = ArrayPop(stack);
    if (isScriptElementState(node)) scripts[scripts.length] = node;
    const children = node.children;
    if (children !== null) for (let j = children.length - 1; j >= 0; j--) stack[stack.length] = stateOf(children[j]);
    if (node.shadowRootState !== undefined && node.shadowRootState !== null) stack[stack.length] = node.shadowRootState;
  }
  for (let i = 0; i < scripts.length; i++) prepareScript(scripts[i]);
}
function scriptChildDataChanged(textState) {
  const parent = textState.parent;
  if (isScriptElementState(parent)) prepareScript(parent);
}
function scriptAttributeChanged(state, name, value) {
  if (name === 'async' && value !== null) state.script.forceAsync = false;
  else if (name === 'src' && value !== null) prepareScript(state);
}

// -- HTMLScriptElement members and the document's current script
{
  const scriptInterface = MapGet(htmlInterfaces, 'HTMLScriptElement');
  const requireScript = (receiver) => {
    const state = stateOf(receiver);
    if (!isScriptElementState(state)) throw illegalInvocation('HTMLScriptElement');
    return state;
  };
  const elementSetAttribute = ElementInterface.prototype.setAttribute;
  const elementRemoveAttribute = ElementInterface.prototype.removeAttribute;
  mixIn(scriptInterface, {
    get async() {
      const state = requireScript(this);
      return state.script.forceAsync || getAttributeValue(state, 'async') !== null;
    },
    set async(value) {
      const state = requireScript(this);
      state.script.forceAsync = false;
      if (BooleanCtor(value)) FunctionCall(elementSetAttribute, this, 'async', '');
      else FunctionCall(elementRemoveAttribute, this, 'async');
    },
    get src() {
      requireScript(this);
      const value = this.getAttribute('src');
      if (value === null || value === '') return '';
      const URLCtor = globalThis.URL;
      if (typeof URLCtor !== 'function') return value;
      try { return StringCtor(new URLCtor(value, this.baseURI)); } catch (ignored) { return value; }
    },
    set src(value) { requireScript(this); this.setAttribute('src', StringCtor(value)); },
    get type() { requireScript(this); const v = this.getAttribute('type'); return v === null ? '' : v; },
    set type(value) { requireScript(this); this.setAttribute('type', StringCtor(value)); },
    get text() { requireScript(this); return this.textContent; },
    set text(value) { requireScript(this); this.textContent = value; },
  });
  mixIn(DocumentInterface, {
    get currentScript() {
      const state = requireDocument(this);
      const current = state.currentScript ?? null;
      return current === null ? null : current.node;
    },
  });
}
const scriptHookImplementations = {
  __proto__: null,
  markParserInsertedScript(element) {
    const state = stateOf(element);
    if (!isScriptElementState(state)) return;
    state.script.parserDocument = state.document;
    state.script.forceAsync = false;
  },
  markScriptStarted(element) {
    const state = stateOf(element);
    if (!isScriptElementState(state)) return;
    if (getAttributeValue(state, 'src') === null && childTextOf(state) === '') {
      state.script.alreadyStarted = false;
      state.script.parserDocument = null;
      state.script.forceAsync = true;
      return;
    }
    state.script.alreadyStarted = true;
  },
  setCurrentScript(element) {
    const state = element === null || element === undefined ? null : stateOf(element);
    if (isScriptElementState(state)) state.script.alreadyStarted = true;
    mainDocument.currentScript = state === undefined ? null : state;
  },
  captureWebFontFetch(fetchFunction) {
    if (typeof fetchFunction === 'function') scriptFetchFunction = fetchFunction;
  },
};
function statesOf(nodes) {
  const states = newList();
  for (let i = 0; i < nodes.length; i++) states[i] = stateOf(nodes[i]);
  return states;
}
// Attribute changes that components follow: mutation records, custom-element callbacks, script
// flags and event-handler content attributes.
function componentAttributeChanged(state, record, oldValue) {
  const value = record.element === null ? null : record.value;
  if (mutationObserverCount > 0) queueAttributeMutationRecord(state, record.localName, record.namespace, oldValue);
  if (record.namespace !== null) return;
  const name = record.localName;
  if (customElementDefinitionCount > 0) customElementAttributeChanged(state, name, value, oldValue);
  if (state.script !== undefined) scriptAttributeChanged(state, name, value);
  if (treeState.shadowRootsEverCreated) slotAttributeChanged(state, name);
  if (windowNamedObject !== null) windowNamesAttributeChanged(state, name);
  if (name.length > 2 && name[0] === 'o' && name[1] === 'n') handlerAttributeChanged(state, name, value);
}
// HTML elements as they are created: script state, and the custom-element state of valid names.
function elementCreatedSteps(state) {
  if (state.localName === 'script') scriptElementCreated(state);
  else if (isValidCustomElementName(state.localName) || (state.isValue !== undefined && state.isValue !== null)) {
    state.customElementState = 'undefined';
    // an element made by a parser or a clone for a defined name upgrades in its operation's scope
    if (customElementDefinitionCount > 0) tryToUpgrade(state);
  }
}

export { scriptElementCount, markParserCreatedScript, childTextOf, composedRootIsDocument, insertedScriptSteps,
  scriptChildDataChanged, scriptHookImplementations, statesOf, componentAttributeChanged, elementCreatedSteps };
