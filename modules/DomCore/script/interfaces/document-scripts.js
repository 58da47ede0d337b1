// The bundle bootstrap's side of the document's scripts: the script elements the document parser
// inserted and those that already started (the DOM never runs a script element itself),
// document.currentScript, and the load events once the document's scripts ran.
import './document.js'; // evaluated before this module
import { FunctionCall, SetAdd, SetCtor, SetDelete, SetSize, WeakSetCtor, defineProperty, uncurry } from '../frame/intrinsics.js';
import { EventTargetCtor, events, setTimeoutInternal } from '../frame/bootstrap.js';
import { stateOf } from '../tree/node-state.js';
import { DocumentInterface, requireDocument } from './document.js';
import { mainDocument } from '../window/hooks.js';
const WeakSetAdd = uncurry(WeakSetCtor.prototype.add);
const WeakSetHas = uncurry(WeakSetCtor.prototype.has);
let currentScriptNode = null;
const startedScripts = new WeakSetCtor();
const parserInsertedScripts = new WeakSetCtor();
const EventCtor = events.Event;
const EventTargetDispatchEvent = EventTargetCtor.prototype.dispatchEvent;
const isEventTargetValue = typeof events.isEventTarget === 'function' ? events.isEventTarget : () => false;

{
  defineProperty(DocumentInterface.prototype, 'currentScript', {
    get: function currentScript() {
      const state = requireDocument(this);
      return state === mainDocument ? currentScriptNode : null;
    },
    set: undefined,
    enumerable: true,
    configurable: true,
  });
}

function markScriptStarted(element) {
  if (stateOf(element) !== undefined) WeakSetAdd(startedScripts, element);
}

function markParserInsertedScript(element) {
  if (stateOf(element) !== undefined) WeakSetAdd(parserInsertedScripts, element);
}

function setCurrentScript(element) {
  currentScriptNode = element === null || element === undefined || stateOf(element) === undefined ? null : element;
}

// The main document's readiness: 'loading' until its scripts ran, 'interactive' from
// DOMContentLoaded until the images it waits for have settled, then 'complete' and the window's
// load. Other documents are complete from the start.
let documentReadyState = 'loading';
let documentLoadFinishQueued = false;
const loadDelayingImages = new SetCtor();
{
  defineProperty(DocumentInterface.prototype, 'readyState', {
    get: function readyState() {
      const state = requireDocument(this);
      return state === mainDocument ? documentReadyState : 'complete';
    },
    set: undefined,
    enumerable: true,
    configurable: true,
  });
}
function setDocumentReadyState(value) {
  documentReadyState = value;
  FunctionCall(EventTargetDispatchEvent, mainDocument.node, new EventCtor('readystatechange'));
}
// An image of the main document started loading before the window's load: the load waits for it.
function delayDocumentLoad(record) {
  if (documentReadyState !== 'complete') SetAdd(loadDelayingImages, record);
}
// Its load or error event has been dispatched (or queued as a microtask), or the load was dropped.
function releaseDocumentLoad(record) {
  if (SetDelete(loadDelayingImages, record)) finishDocumentLoadWhenSettled();
}
// The window's load runs as a task of its own, after the last image's load or error event.
function finishDocumentLoadWhenSettled() {
  if (documentReadyState !== 'interactive' || documentLoadFinishQueued || SetSize(loadDelayingImages) > 0) return;
  documentLoadFinishQueued = true;
  setTimeoutInternal(() => {
    documentLoadFinishQueued = false;
    if (documentReadyState !== 'interactive' || SetSize(loadDelayingImages) > 0) return;
    setDocumentReadyState('complete');
    if (isEventTargetValue(globalThis)) {
      FunctionCall(EventTargetDispatchEvent, globalThis, new EventCtor('load'));
    }
  }, 0);
}
// DOMContentLoaded on the document once its scripts ran, then load on the window (when the window
// is an event target) once the document's images have loaded or failed.
function dispatchDocumentLoadEvents() {
  if (documentReadyState !== 'loading') return;
  setDocumentReadyState('interactive');
  FunctionCall(EventTargetDispatchEvent, mainDocument.node, new EventCtor('DOMContentLoaded', { bubbles: true }));
  finishDocumentLoadWhenSettled();
}

export { WeakSetAdd, WeakSetHas, EventCtor, EventTargetDispatchEvent, isEventTargetValue, markScriptStarted,
  markParserInsertedScript, setCurrentScript, delayDocumentLoad, releaseDocumentLoad, dispatchDocumentLoadEvents };
