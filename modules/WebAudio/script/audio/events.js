// Events, handler attributes, and context state changes.
import {
  EventCtor, addEventListener, defineProperty, dispatchTrustedEvent, getEventHandler, native,
  removeEventListener, setEventHandler,
} from './bootstrap.js';
import { contextState } from './registry.js';
import { useContext } from './receivers.js';

function makeEvent(type, target) {
  if (EventCtor !== undefined) return new EventCtor(type);
  return { type, target };
}
export function defineHandler(prototype, type, stateOf) {
  defineProperty(prototype, 'on' + type, {
    configurable: true,
    enumerable: true,
    get() {
      const state = stateOf(this);
      if (getEventHandler !== undefined) return getEventHandler(this, type);
      return state['on' + type] || null;
    },
    set(value) {
      const state = stateOf(this);
      const handler = typeof value === 'function' ? value : null;
      if (setEventHandler !== undefined) {
        setEventHandler(this, type, handler);
        return;
      }
      state['on' + type] = handler;
      if (addEventListener === undefined) return;
      const key = type + 'Listener';
      if (handler !== null && state[key] === undefined) {
        const target = this;
        state[key] = (event) => {
          const current = state['on' + type];
          if (typeof current === 'function') current.call(target, event);
        };
        addEventListener(target, type, state[key]);
      } else if (handler === null && state[key] !== undefined) {
        removeEventListener(this, type, state[key]);
        state[key] = undefined;
      }
    },
  });
}
export function fire(target, type, state) {
  try {
    dispatchTrustedEvent(target, makeEvent(type, target));
  } finally {
    if (addEventListener === undefined && state !== undefined && typeof state['on' + type] === 'function') {
      state['on' + type].call(target, makeEvent(type, target));
    }
  }
}

function nativeState() {
  const text = native.state();
  return text;
}
export function notifyContextState(context) {
  const state = contextState.get(context);
  if (state === undefined) return;
  if (!state.closed) useContext(state);
  const text = state.closed ? 'closed' : nativeState();
  if (text === state.reportedState) return;
  state.reportedState = text;
  fire(context, 'statechange', state);
}
