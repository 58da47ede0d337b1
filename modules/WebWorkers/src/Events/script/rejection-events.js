// Rejection events, and the internals the host and the DOM script reach through the bootstrap
// object. Owns the audio element hooks the DOM hands over.
import { bootstrap, global, promiseHasHandler, reportUnhandledRejection, scheduleTask } from './bootstrap.js';
import {
  NumberConstructor, NumberIsFinite, ObjectFreeze, ReflectApply, StringConstructor, TypeErrorConstructor,
  deref, newWeakMap, setTimeoutFunction,
} from './intrinsics.js';
import { errorLocation, exceptionFrame } from './stack-frames.js';
import { reportExceptionEvent, reportListenerError } from './listener-errors.js';
import { DOMException } from './dom-exception.js';
import {
  CustomEvent, ErrorEvent, Event, ProgressEvent, PromiseRejectionEvent, initializeEventState, requireEvent,
} from './event.js';
import { isAbortSignal } from './abort-state.js';
import { EventTarget, initializeEventTarget, installPassiveDefaultResolver, isEventTarget } from './event-target.js';
import { installClickDispatcher, setPathResolver } from './event-path.js';
import { dispatchWithTrust } from './dispatch.js';
import {
  activeListenerCount, createEventHandler, defineEventHandler, getEventHandler, setEventHandler,
  setUncompiledEventHandler,
} from './event-handlers.js';
import {
  AbortController, AbortSignal, abortController, addAbortAlgorithm, removeAbortAlgorithm,
} from './abort.js';
import { recoverInterruptedTask, resetInterruptedTask } from './task-recovery.js';
import { MessageEvent, internalMessageEvent, remotePortInternals } from './messaging.js';
import { deliverWorkerMessage } from './worker-scope.js';
import { defineIdlMembers } from './globals.js';
import { scriptState } from './script-state.js';

let audioMedia;
let audioElementStateReader;

// At the end of each microtask drain the realm hands over the promises rejected
// without a handler; one task later each one still unhandled is announced at the global and, unless
// a listener cancels the event, reported. A reported promise that gets a handler afterwards is
// announced again as handled. The announcement waits behind timers the same task queued, and
// the handled one goes before them, as browsers order them.
const outstandingRejections = newWeakMap();
function announceUnhandled(batch) {
  for (let i = 0; i < batch.length; i += 2) {
    const promise = batch[i];
    const reason = batch[i + 1];
    if (promiseHasHandler(promise)) continue;
    let notCanceled = true;
    if (isEventTarget(global)) {
      const event = new PromiseRejectionEvent('unhandledrejection', { cancelable: true, promise, reason });
      notCanceled = dispatchWithTrust(global, event, true, false);
    }
    if (notCanceled) reportUnhandledRejection(reason);
    if (!promiseHasHandler(promise)) outstandingRejections.set(promise, reason);
  }
}
function announceHandled(promise, reason) {
  if (!isEventTarget(global)) return;
  dispatchWithTrust(global, new PromiseRejectionEvent('rejectionhandled', { promise, reason }), true, false);
}
function notifyRejections(unhandled, handled) {
  for (let i = 0; i < handled.length; i++) {
    const promise = handled[i];
    if (!outstandingRejections.has(promise)) continue;
    const reason = outstandingRejections.get(promise);
    outstandingRejections.delete(promise);
    scheduleTask(() => announceHandled(promise, reason));
  }
  if (unhandled.length === 0) return;
  if (typeof setTimeoutFunction === 'function') ReflectApply(setTimeoutFunction, global, [() => announceUnhandled(unhandled), 0]);
  else scheduleTask(() => announceUnhandled(unhandled));
}
if (typeof promiseHasHandler === 'function' && typeof reportUnhandledRejection === 'function' && typeof scheduleTask === 'function') {
  bootstrap.rejectionNotifier = notifyRejections;
}

const eventTargetPrototype = EventTarget.prototype;
const internals = {
  defineIdlMembers,
  setAudioMedia(bridge) { audioMedia = bridge; },
  setAudioElementState(reader) { audioElementStateReader = reader; },
  audioElementState(element) { return audioElementStateReader(element); },
  audioMedia(element, state, operation, ...args) {
    if (typeof audioMedia !== 'function') return undefined;
    return audioMedia(element, state, operation, ...args);
  },
  hasAudioMedia() { return typeof audioMedia === 'function'; },
  DOMException, Event, ErrorEvent, PromiseRejectionEvent, CustomEvent, ProgressEvent, EventTarget, AbortSignal,
  AbortController, MessageEvent,
  setPathResolver,
  setPassiveDefaultResolver(resolver) { installPassiveDefaultResolver(resolver); },
  setClickDispatcher(dispatcher) { installClickDispatcher(dispatcher); },
  initializeEventTarget,
  isEventTarget,
  createEventHandler(target, type, invoke) { return createEventHandler(target, StringConstructor(type), invoke); },
  getEventHandler,
  setEventHandler,
  setUncompiledEventHandler,
  defineEventHandler,
  dispatchTrustedEvent(target, event) { return dispatchWithTrust(target, event, true, false); },
  // A trusted message event that neither bubbles nor can be cancelled, built without an init dictionary.
  dispatchMessageEvent(target, type, data, ports) {
    return dispatchWithTrust(target, internalMessageEvent(type, data, ports), true, false);
  },
  dispatchWithTrust(target, event, trusted, activateClick = false) { return dispatchWithTrust(target, event, trusted, activateClick); },
  initializeEvent(event, type, bubbles, cancelable) { return initializeEventState(requireEvent(event), type, bubbles, cancelable); },
  uninitializeEvent(event) { requireEvent(event).initialized = false; return event; },
  deliverWorkerMessage,
  ...remotePortInternals,
  currentEvent() { return scriptState.currentEventReference === undefined ? undefined : deref(scriptState.currentEventReference); },
  currentListenerEvent() { return scriptState.currentListenerEventReference === undefined ? undefined : deref(scriptState.currentListenerEventReference); },
  currentTaskGeneration() { return scriptState.taskGeneration; },
  recoverInterruptedTask,
  resetInterruptedTask,
  setInterruptedTaskRecovery(hook) { scriptState.interruptedTaskRecovery = hook; },
  setTouchTargets(event, targets) { requireEvent(event).touchTargets = targets; },
  touchTargets(event) {
    const state = requireEvent(event);
    const frame = state.frame;
    if (state.dispatching !== -1 && frame !== null && frame.touchTargets !== null) {
      return frame.touchTargets[frame.touchIndex < 0 ? 0 : frame.touchIndex];
    }
    return state.touchTargets;
  },
  setRelatedTarget(event, target) { requireEvent(event).relatedTarget = target; },
  relatedTarget(event) { return requireEvent(event).relatedTarget; },
  isAbortSignal,
  abortController,
  addAbortAlgorithm,
  removeAbortAlgorithm,
  exceptionFrame,
  errorLocation,
  applyNativeTimestamp(event, timestamp) {
    const state = requireEvent(event);
    const value = NumberConstructor(timestamp);
    if (!NumberIsFinite(value) || value < 0) throw new TypeErrorConstructor('Native event timestamp must be finite and non-negative');
    state.timestamp = value;
    return event;
  },
  reportListenerError,
  setExceptionEventReporter(reporter) { scriptState.exceptionEventReporter = reporter; },
  reportExceptionEvent,
  activeListenerCount,
  when: eventTargetPrototype.when,
  addEventListener: eventTargetPrototype.addEventListener,
  removeEventListener: eventTargetPrototype.removeEventListener,
  dispatchEvent: eventTargetPrototype.dispatchEvent,
};
bootstrap.internals = ObjectFreeze(internals);
