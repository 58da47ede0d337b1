// The bundle bootstrap's side of the document's scripts: the script elements the document parser
// inserted and those that already started (the DOM never runs a script element itself),
// document.currentScript, and the load events once the document's scripts ran.
const WeakSetAdd = uncurry(WeakSetCtor.prototype.add);
const WeakSetHas = uncurry(WeakSetCtor.prototype.has);
let currentScriptNode = null;
const startedScripts = new WeakSetCtor();
const parserInsertedScripts = new WeakSetCtor();
const EventCtor = events.Event;
const EventTargetDispatchEvent = EventTargetCtor.prototype.dispatchEvent;
const isEventTargetValue = typeof events.isEventTarget === 'function' ? events.isEventTarget : () => false;

defineProperty(DocumentInterface.prototype, 'currentScript', {
  get: function currentScript() {
    const state = requireDocument(this);
    return state === mainDocument ? currentScriptNode : null;
  },
  set: undefined,
  enumerable: true,
  configurable: true,
});

function markScriptStarted(element) {
  if (stateOf(element) !== undefined) WeakSetAdd(startedScripts, element);
}

function markParserInsertedScript(element) {
  if (stateOf(element) !== undefined) WeakSetAdd(parserInsertedScripts, element);
}

function setCurrentScript(element) {
  currentScriptNode = element === null || element === undefined || stateOf(element) === undefined ? null : element;
}

// DOMContentLoaded on the document, then load on the window (when the window is an event target).
function dispatchDocumentLoadEvents() {
  FunctionCall(EventTargetDispatchEvent, mainDocument.node, new EventCtor('DOMContentLoaded', { bubbles: true }));
  if (isEventTargetValue(globalThis)) {
    FunctionCall(EventTargetDispatchEvent, globalThis, new EventCtor('load'));
  }
}
