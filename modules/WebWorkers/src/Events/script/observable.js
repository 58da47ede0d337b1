// Observable and Subscriber: one shared producer per Observable while it has an active
// subscriber; later subscriptions join as observers.
import { global } from './bootstrap.js';
import {
  BigInt, ErrorConstructor, MathFloor, NumberConstructor, NumberIsFinite, ObjectCreate,
  ObjectDefineProperty, PromiseConstructor, RangeErrorConstructor, ReflectApply, StringConstructor,
  SymbolAsyncIterator, SymbolIterator, TypeErrorConstructor, append, copyArray, deref, illegal, isObject,
  markUncloneable, newWeakMap, newWeakRef, rejected, resolved, then,
} from './intrinsics.js';
import { exceptionFrame } from './stack-frames.js';
import { reportListenerError } from './listener-errors.js';
import { newDOMException } from './dom-exception.js';
import { abortStateOf, isAbortSignal, propagatingAlgorithms } from './abort-state.js';
import {
  EventTarget, addListener, compactListeners, removeRegistration, targetStateOf,
} from './event-target.js';
import {
  AbortController, AbortSignal, abortController, addAbortAlgorithm, createSignal, removeAbortAlgorithm,
  signalAbort,
} from './abort.js';
import { scriptState } from './script-state.js';

const observableStates = newWeakMap();
const subscriberStates = newWeakMap();
const locationRecords = newWeakMap();
let constructingSubscriber = false;
const observableAbortReason = () => newDOMException('signal is aborted without reason', 'AbortError');
const errorAbortReason = (error) => (error === undefined ? newDOMException('signal is aborted with undefined reason', 'AbortError') : error);
function captureObservableLocation() {
  const saved = ErrorConstructor.stackTraceLimit;
  let record;
  try {
    ErrorConstructor.stackTraceLimit = 64;
    record = new ErrorConstructor();
  } finally {
    ErrorConstructor.stackTraceLimit = saved;
  }
  locationRecords.set(record, true);
  return record;
}
function reportObservable(error, record) {
  let stack;
  if (record !== undefined && locationRecords.get(record) === true) {
    try {
      const frame = exceptionFrame(record.stack, record);
      stack = frame === undefined ? undefined : frame.line;
    } catch (ignored) {
      stack = undefined;
    }
  }
  reportListenerError(error, 'listener-exception', stack);
}
function requireObservable(value) {
  const state = isObject(value) ? observableStates.get(value) : undefined;
  if (state === undefined) throw illegal('Observable');
  return state;
}
function requireSubscriber(value) {
  const state = isObject(value) ? subscriberStates.get(value) : undefined;
  if (state === undefined) throw illegal('Subscriber');
  return state;
}
function requireCallback(value) {
  if (typeof value !== 'function') throw new TypeErrorConstructor('Expected a callback function');
  return value;
}
function newSubscriber() {
  constructingSubscriber = true;
  let subscriber;
  try {
    subscriber = new Subscriber();
  } finally {
    constructingSubscriber = false;
  }
  const state = {
    subscriber, active: true, signal: createSignal(), observers: [], observerCount: 0, observerVersion: 0,
    teardowns: [],
  };
  subscriberStates.set(subscriber, state);
  return state;
}
function closeSubscription(state, reason, propagating) {
  if (!state.active) return undefined;
  state.active = false;
  const observers = state.observers;
  state.observers = [];
  state.observerCount = 0;
  for (let i = 0; i < observers.length; i++) {
    const entry = observers[i];
    if (!entry.removed && entry.signal !== undefined) removeAbortAlgorithm(entry.signal, entry.abort);
  }
  const failure = signalAbort(state.signal, reason === undefined ? observableAbortReason() : reason,
    propagating ? 'observer' : 'internal');
  const teardowns = state.teardowns;
  state.teardowns = [];
  for (let i = teardowns.length - 1; i >= 0; i--) {
    try {
      teardowns[i]();
    } catch (error) {
      reportObservable(error, captureObservableLocation());
    }
  }
  return failure;
}
function registerObserver(state, observer, signal) {
  if (signal !== undefined && abortStateOf(signal).aborted) {
    if (state.observerCount === 0) closeSubscription(state, abortStateOf(signal).reason, false);
    return;
  }
  const entry = { observer, removed: false, removedAt: 0, signal, abort: undefined };
  append(state.observers, entry);
  state.observerCount++;
  if (signal !== undefined) {
    entry.abort = () => {
      if (!state.active || entry.removed) return undefined;
      entry.removed = true;
      entry.removedAt = ++state.observerVersion;
      state.observerCount--;
      if (state.observerCount === 0) {
        const failure = closeSubscription(state, abortStateOf(signal).reason, true);
        return failure;
      }
      return undefined;
    };
    propagatingAlgorithms.set(entry.abort, true);
    addAbortAlgorithm(signal, entry.abort);
  }
}
function subscribeTo(observableState, observer, signal) {
  const current = observableState.subscriber === undefined ? undefined : deref(observableState.subscriber);
  if (current !== undefined) {
    const currentState = subscriberStates.get(current);
    if (currentState.active) {
      registerObserver(currentState, observer, signal);
      return;
    }
  }
  const state = newSubscriber();
  observableState.subscriber = newWeakRef(state.subscriber);
  registerObserver(state, observer, signal);
  try {
    observableState.callback(state.subscriber);
  } catch (error) {
    subscriberError(state, error, captureObservableLocation());
  }
}
function liveObservers(state) {
  const out = [];
  for (let i = 0; i < state.observers.length; i++) if (!state.observers[i].removed) append(out, state.observers[i]);
  return out;
}
function subscriberNext(state, value) {
  if (!state.active) return;
  const entries = state.observers;
  const length = entries.length;
  const version = state.observerVersion;
  for (let i = 0; i < length; i++) {
    const entry = entries[i];
    if (entry.removed && entry.removedAt <= version) continue;
    const next = entry.observer.next;
    if (next === undefined) continue;
    try {
      next(value);
    } catch (error) {
      reportObservable(error, captureObservableLocation());
    }
  }
}
function subscriberError(state, error, record) {
  if (!state.active) {
    reportObservable(error, record);
    return;
  }
  const entries = liveObservers(state);
  closeSubscription(state, errorAbortReason(error), false);
  for (let i = 0; i < entries.length; i++) {
    const handler = entries[i].observer.error;
    if (handler === undefined) {
      reportObservable(error, record);
      continue;
    }
    try {
      handler(error, record);
    } catch (thrown) {
      reportObservable(thrown, captureObservableLocation());
    }
  }
}
function subscriberComplete(state) {
  if (!state.active) return;
  const entries = liveObservers(state);
  closeSubscription(state, undefined, false);
  for (let i = 0; i < entries.length; i++) {
    const handler = entries[i].observer.complete;
    if (handler === undefined) continue;
    try {
      handler();
    } catch (error) {
      reportObservable(error, captureObservableLocation());
    }
  }
}

export class Subscriber {
  constructor() {
    if (!constructingSubscriber) throw new TypeErrorConstructor('Illegal constructor');
  }
  next(value) {
    const state = requireSubscriber(this);
    if (arguments.length === 0) throw new TypeErrorConstructor('next requires a value');
    subscriberNext(state, value);
  }
  error(error) {
    const state = requireSubscriber(this);
    if (arguments.length === 0) throw new TypeErrorConstructor('error requires a value');
    subscriberError(state, error, captureObservableLocation());
  }
  complete() {
    subscriberComplete(requireSubscriber(this));
  }
  addTeardown(teardown) {
    const state = requireSubscriber(this);
    requireCallback(teardown);
    if (state.active) append(state.teardowns, teardown);
    else {
      try {
        teardown();
      } catch (error) {
        reportObservable(error, captureObservableLocation());
      }
    }
  }
  get active() { return requireSubscriber(this).active; }
  get signal() { return requireSubscriber(this).signal; }
}

// Internal observers: plain functions; they never see the reporting stack unless asked.
function internalObserver(next, error, complete) {
  return { next, error, complete, scriptObserver: false };
}
function scriptObserver(value) {
  if (typeof value === 'function') return { next: (v) => value(v), error: undefined, complete: undefined, scriptObserver: true };
  if (value === undefined || value === null) return { next: undefined, error: undefined, complete: undefined, scriptObserver: true };
  if (!isObject(value)) throw new TypeErrorConstructor('Expected a dictionary');
  const complete = value.complete;
  const error = value.error;
  const next = value.next;
  for (const member of [complete, error, next]) {
    if (member !== undefined && typeof member !== 'function') throw new TypeErrorConstructor('Expected a callback function');
  }
  return {
    next: next === undefined ? undefined : (v) => ReflectApply(next, value, [v]),
    error: error === undefined ? undefined : (e) => ReflectApply(error, value, [e]),
    complete: complete === undefined ? undefined : () => ReflectApply(complete, value, []),
    scriptObserver: true,
  };
}
function readSubscribeSignal(options) {
  if (options === undefined || options === null) return undefined;
  if (!isObject(options)) throw new TypeErrorConstructor('Expected a dictionary');
  const signal = options.signal;
  if (signal !== undefined && !isAbortSignal(signal)) throw new TypeErrorConstructor('signal is not an AbortSignal');
  return signal;
}
function makeObservable(callback) {
  const observable = ObjectCreate(Observable.prototype);
  observableStates.set(observable, { callback, subscriber: undefined });
  markUncloneable(observable);
  return observable;
}
const fromMessage = 'Cannot convert value to an Observable. Input value must be an Observable, async iterable, iterable, or Promise.';
function readIteratorMethod(value, key) {
  const method = value[key];
  if (method !== undefined && method !== null && typeof method !== 'function') {
    throw new TypeErrorConstructor(StringConstructor(key) + ' must be a callable');
  }
  return method === null ? undefined : method;
}
function observableFrom(value) {
  if (isObject(value) && observableStates.get(value) !== undefined) return value;
  if (isObject(value)) {
    const asyncMethod = readIteratorMethod(value, SymbolAsyncIterator);
    if (asyncMethod !== undefined) return makeObservable((subscriber) => iterate(value, subscriberStates.get(subscriber), true));
    const syncMethod = readIteratorMethod(value, SymbolIterator);
    if (syncMethod !== undefined) return makeObservable((subscriber) => iterate(value, subscriberStates.get(subscriber), false));
    if (value instanceof PromiseConstructor) {
      return makeObservable((subscriber) => {
        const state = subscriberStates.get(subscriber);
        then(value, (result) => { subscriberNext(state, result); subscriberComplete(state); },
          (error) => subscriberError(state, error, captureObservableLocation()));
      });
    }
  }
  throw new TypeErrorConstructor(fromMessage);
}
function iterate(iterable, state, asynchronous) {
  const signalState = abortStateOf(state.signal);
  if (signalState.aborted) return;
  let iterator;
  let viaSync = false;
  try {
    let method = asynchronous ? readIteratorMethod(iterable, SymbolAsyncIterator) : undefined;
    if (method === undefined) {
      method = readIteratorMethod(iterable, SymbolIterator);
      viaSync = asynchronous;
    }
    if (method === undefined) throw new TypeErrorConstructor('Object must be iterable');
    iterator = ReflectApply(method, iterable, []);
    if (!isObject(iterator)) throw new TypeErrorConstructor('Iterator method must return an Object');
  } catch (error) {
    subscriberError(state, error, captureObservableLocation());
    return;
  }
  if (signalState.aborted) return;
  const closing = () => {
    const returnMethod = iterator.return;
    if (returnMethod === undefined || returnMethod === null) return undefined;
    if (typeof returnMethod !== 'function') throw new TypeErrorConstructor('return must be a callable');
    const result = ReflectApply(returnMethod, iterator, [signalState.reason]);
    if (asynchronous) {
      then(resolved(result), (awaited) => {
        if (!isObject(awaited)) throw new TypeErrorConstructor('Iterator return() must return an Object');
      });
      return undefined;
    }
    if (!isObject(result)) throw new TypeErrorConstructor('Iterator return() must return an Object');
    return undefined;
  };
  propagatingAlgorithms.set(closing, true);
  addAbortAlgorithm(state.signal, closing);
  if (!asynchronous) {
    try {
      for (;;) {
        const result = iterator.next();
        if (!isObject(result)) throw new TypeErrorConstructor('Iterator next() must return an Object');
        if (result.done) break;
        subscriberNext(state, result.value);
        if (signalState.aborted) return;
      }
    } catch (error) {
      removeAbortAlgorithm(state.signal, closing);
      subscriberError(state, error, captureObservableLocation());
      return;
    }
    removeAbortAlgorithm(state.signal, closing);
    subscriberComplete(state);
    return;
  }
  const step = () => {
    if (signalState.aborted) return;
    let pending;
    try {
      pending = resolved(iterator.next());
    } catch (error) {
      pending = rejected(error);
    }
    then(pending, (result) => {
      if (signalState.aborted) return;
      if (!isObject(result)) throw new TypeErrorConstructor('Iterator next() must return an Object');
      if (result.done) {
        removeAbortAlgorithm(state.signal, closing);
        subscriberComplete(state);
        return;
      }
      const deliver = (value) => {
        subscriberNext(state, value);
        step();
      };
      if (viaSync) {
        then(resolved(result.value), deliver, (error) => {
          try {
            const returnMethod = iterator.return;
            if (typeof returnMethod === 'function') ReflectApply(returnMethod, iterator, []);
          } catch (ignored) {}
          removeAbortAlgorithm(state.signal, closing);
          subscriberError(state, error, captureObservableLocation());
        });
      } else {
        deliver(result.value);
      }
    }, undefined);
    then(pending, undefined, (error) => {
      removeAbortAlgorithm(state.signal, closing);
      subscriberError(state, error, captureObservableLocation());
    });
  };
  step();
}
function toCount(value) {
  const number = NumberConstructor(value);
  if (!NumberIsFinite(number) || number === 0) return 0;
  const integer = number < 0 ? -MathFloor(-number) : MathFloor(number);
  if (integer >= 0) return integer <= 9007199254740991 ? integer : BigInt(integer);
  const wrapped = (BigInt(integer) % 18446744073709551616n + 18446744073709551616n) % 18446744073709551616n;
  return wrapped <= 9007199254740991n ? NumberConstructor(wrapped) : wrapped;
}
// Subscribes the source for a derived subscriber, forwarding error and complete unless overridden.
function subscribeSource(source, state, next, error, complete) {
  subscribeTo(observableStates.get(source), internalObserver(next,
    error !== undefined ? error : (e, record) => subscriberError(state, e, record),
    complete !== undefined ? complete : () => subscriberComplete(state)), state.signal);
}
function derived(setup) {
  return makeObservable((subscriber) => setup(subscriberStates.get(subscriber)));
}

export class Observable {
  constructor(callback) {
    requireCallback(callback);
    observableStates.set(this, { callback, subscriber: undefined });
    markUncloneable(this);
  }
  static from(value) {
    if (arguments.length === 0) throw new TypeErrorConstructor('from requires a value');
    return observableFrom(value);
  }
  subscribe(observer = undefined, options = undefined) {
    const state = requireObservable(this);
    const internal = scriptObserver(observer);
    subscribeTo(state, internal, readSubscribeSignal(options));
  }
  map(mapper) {
    requireObservable(this);
    requireCallback(mapper);
    const source = this;
    return derived((state) => {
      let index = 0;
      subscribeSource(source, state, (value) => {
        let result;
        try {
          result = mapper(value, index++);
        } catch (error) {
          subscriberError(state, error, captureObservableLocation());
          return;
        }
        subscriberNext(state, result);
      });
    });
  }
  filter(predicate) {
    requireObservable(this);
    requireCallback(predicate);
    const source = this;
    return derived((state) => {
      let index = 0;
      subscribeSource(source, state, (value) => {
        let keep;
        try {
          keep = predicate(value, index++);
        } catch (error) {
          subscriberError(state, error, captureObservableLocation());
          return;
        }
        if (keep) subscriberNext(state, value);
      });
    });
  }
  take(count) {
    requireObservable(this);
    if (arguments.length === 0) throw new TypeErrorConstructor('take requires a count');
    let remaining = toCount(count);
    const source = this;
    return derived((state) => {
      let left = remaining;
      if (left === 0 || left === 0n) {
        subscriberComplete(state);
        return;
      }
      subscribeSource(source, state, (value) => {
        subscriberNext(state, value);
        left = typeof left === 'bigint' ? left - 1n : left - 1;
        if (left === 0 || left === 0n) subscriberComplete(state);
      });
    });
  }
  drop(count) {
    requireObservable(this);
    if (arguments.length === 0) throw new TypeErrorConstructor('drop requires a count');
    const total = toCount(count);
    const source = this;
    return derived((state) => {
      let left = total;
      subscribeSource(source, state, (value) => {
        if (left !== 0 && left !== 0n) {
          left = typeof left === 'bigint' ? left - 1n : left - 1;
          return;
        }
        subscriberNext(state, value);
      });
    });
  }
  flatMap(mapper) {
    requireObservable(this);
    requireCallback(mapper);
    const source = this;
    return derived((state) => {
      const queue = [];
      let head = 0;
      let index = 1;
      let activeGeneration = -1;
      let outerComplete = false;
      let draining = false;
      // An inner that completes while the queue is being worked through only clears the mark; the
      // running loop takes the next value, so synchronous inners never nest.
      const runQueue = () => {
        if (draining) return;
        draining = true;
        try {
          while (activeGeneration !== scriptState.taskGeneration && head < queue.length && state.active) {
            const nextValue = queue[head];
            queue[head++] = undefined;
            processNext(nextValue);
          }
        } finally {
          draining = false;
        }
        if (activeGeneration !== scriptState.taskGeneration && head >= queue.length && outerComplete) subscriberComplete(state);
      };
      const processNext = (value) => {
        let inner;
        try {
          inner = observableFrom(mapper(value, index++));
        } catch (error) {
          activeGeneration = -1;
          subscriberError(state, error, captureObservableLocation());
          return;
        }
        activeGeneration = scriptState.taskGeneration;
        subscribeTo(observableStates.get(inner), internalObserver(
          (v) => subscriberNext(state, v),
          (e, record) => subscriberError(state, e, record),
          () => {
            activeGeneration = -1;
            runQueue();
          }), state.signal);
      };
      subscribeSource(source, state, (value) => {
        if (activeGeneration === scriptState.taskGeneration) append(queue, value);
        else processNext(value);
      }, undefined, () => {
        outerComplete = true;
        if (activeGeneration !== scriptState.taskGeneration && head >= queue.length) subscriberComplete(state);
      });
    });
  }
  switchMap(mapper) {
    requireObservable(this);
    requireCallback(mapper);
    const source = this;
    return derived((state) => {
      let index = 1;
      let innerController;
      let innerActive = false;
      let outerComplete = false;
      subscribeSource(source, state, (value) => {
        if (innerController !== undefined) abortController(innerController, undefined);
        const controller = new AbortController();
        innerController = controller;
        innerActive = false;
        let inner;
        try {
          inner = observableFrom(mapper(value, index++));
        } catch (error) {
          subscriberError(state, error, captureObservableLocation());
          return;
        }
        innerActive = true;
        subscribeTo(observableStates.get(inner), internalObserver(
          (v) => subscriberNext(state, v),
          (e, record) => subscriberError(state, e, record),
          () => {
            if (innerController === controller) innerActive = false;
            if (outerComplete) subscriberComplete(state);
          }), AbortSignal.any([state.signal, controller.signal]));
      }, undefined, () => {
        outerComplete = true;
        if (!innerActive) subscriberComplete(state);
      });
    });
  }
  takeUntil(notifier) {
    requireObservable(this);
    const notifierState = isObject(notifier) ? observableStates.get(notifier) : undefined;
    if (notifierState === undefined) throw new TypeErrorConstructor('takeUntil requires an Observable');
    const source = this;
    return derived((state) => {
      subscribeTo(notifierState, internalObserver(() => subscriberComplete(state), () => subscriberComplete(state), undefined), state.signal);
      if (!state.active) return;
      subscribeSource(source, state, (value) => subscriberNext(state, value));
    });
  }
  catch(callback) {
    requireObservable(this);
    requireCallback(callback);
    const source = this;
    return derived((state) => {
      subscribeSource(source, state, (value) => subscriberNext(state, value), (error) => {
        let replacement;
        try {
          replacement = observableFrom(callback(error));
        } catch (thrown) {
          subscriberError(state, thrown, captureObservableLocation());
          return;
        }
        subscribeSource(replacement, state, (value) => subscriberNext(state, value));
      });
    });
  }
  finally(callback) {
    requireObservable(this);
    requireCallback(callback);
    const source = this;
    return derived((state) => {
      append(state.teardowns, callback);
      subscribeSource(source, state, (value) => subscriberNext(state, value));
    });
  }
  inspect(inspector = undefined) {
    requireObservable(this);
    let hooks = {};
    if (typeof inspector === 'function') hooks.next = inspector;
    else if (inspector !== undefined && inspector !== null) {
      if (!isObject(inspector)) throw new TypeErrorConstructor('Expected a dictionary');
      for (const key of ['abort', 'complete', 'error', 'next', 'subscribe']) {
        const member = inspector[key];
        if (member !== undefined && typeof member !== 'function') throw new TypeErrorConstructor('Expected a callback function');
        hooks[key] = member === undefined ? undefined : (...args) => ReflectApply(member, inspector, args);
      }
    }
    const source = this;
    return derived((state) => {
      if (hooks.subscribe !== undefined) {
        try {
          hooks.subscribe();
        } catch (error) {
          subscriberError(state, error, captureObservableLocation());
          return;
        }
      }
      let abortHook;
      if (hooks.abort !== undefined) {
        abortHook = () => {
          try {
            hooks.abort(abortStateOf(state.signal).reason);
          } catch (error) {
            reportObservable(error, captureObservableLocation());
          }
        };
        addAbortAlgorithm(state.signal, abortHook);
      }
      const dropAbort = () => { if (abortHook !== undefined) removeAbortAlgorithm(state.signal, abortHook); };
      subscribeSource(source, state, (value) => {
        if (hooks.next !== undefined) {
          try {
            hooks.next(value);
          } catch (error) {
            dropAbort();
            subscriberError(state, error, captureObservableLocation());
            return;
          }
        }
        subscriberNext(state, value);
      }, (error, record) => {
        dropAbort();
        if (hooks.error !== undefined) {
          try {
            hooks.error(error);
          } catch (thrown) {
            subscriberError(state, thrown, captureObservableLocation());
            reportObservable(error, record);
            return;
          }
        }
        subscriberError(state, error, record);
      }, () => {
        dropAbort();
        if (hooks.complete !== undefined) {
          try {
            hooks.complete();
          } catch (thrown) {
            subscriberError(state, thrown, captureObservableLocation());
            return;
          }
        }
        subscriberComplete(state);
      });
    });
  }
  toArray(options = undefined) { return promiseOperation(this, 'toArray', undefined, undefined, options, false); }
  forEach(callback, options = undefined) { return promiseOperation(this, 'forEach', callback, undefined, options, true); }
  reduce(reducer, initialValue = undefined, options = undefined) {
    const supplied = initialValue !== undefined || arguments.length >= 3;
    return promiseOperation(this, 'reduce', reducer, { supplied, initialValue }, options, true);
  }
  every(predicate, options = undefined) { return promiseOperation(this, 'every', predicate, undefined, options, true); }
  some(predicate, options = undefined) { return promiseOperation(this, 'some', predicate, undefined, options, true); }
  find(predicate, options = undefined) { return promiseOperation(this, 'find', predicate, undefined, options, true); }
  first(options = undefined) { return promiseOperation(this, 'first', undefined, undefined, options, false); }
  last(options = undefined) { return promiseOperation(this, 'last', undefined, undefined, options, false); }
}

function promiseOperation(receiver, kind, callback, extra, options, needsCallback) {
  let observableState;
  let signal;
  try {
    observableState = requireObservable(receiver);
    if (needsCallback) requireCallback(callback);
    signal = readSubscribeSignal(options);
  } catch (error) {
    return rejected(error);
  }
  let resolve;
  let reject;
  const promise = new PromiseConstructor((res, rej) => { resolve = res; reject = rej; });
  const ownSignalKinds = kind !== 'toArray' && kind !== 'last';
  const controller = ownSignalKinds ? new AbortController() : undefined;
  const subscribeSignal = !ownSignalKinds ? signal
    : signal !== undefined ? AbortSignal.any([controller.signal, signal]) : controller.signal;
  let settled = false;
  let onAbort;
  const settle = (ok, value) => {
    if (settled) return;
    settled = true;
    if (onAbort !== undefined) removeAbortAlgorithm(subscribeSignal, onAbort);
    if (ok) resolve(value);
    else reject(value);
  };
  if (subscribeSignal !== undefined) {
    const signalState = abortStateOf(subscribeSignal);
    if (signalState.aborted) {
      reject(signalState.reason);
      return promise;
    }
    onAbort = () => settle(false, signalState.reason);
    addAbortAlgorithm(subscribeSignal, onAbort);
  }
  const fail = (error) => {
    settle(false, error);
    if (controller !== undefined) abortController(controller, error);
  };
  const values = [];
  let index = 0;
  let seen = false;
  let accumulator = extra !== undefined && extra.supplied ? extra.initialValue : undefined;
  let last;
  const next = (value) => {
    if (settled) return;
    try {
      switch (kind) {
        case 'toArray': append(values, value); break;
        case 'last': last = value; seen = true; break;
        case 'first': settle(true, value); abortController(controller, undefined); break;
        case 'forEach': callback(value, index++); break;
        case 'reduce':
          if (!seen && !extra.supplied) accumulator = value;
          else accumulator = callback(accumulator, value, index);
          seen = true;
          index++;
          break;
        case 'every': if (!callback(value, index++)) { settle(true, false); abortController(controller, undefined); } break;
        case 'some': if (callback(value, index++)) { settle(true, true); abortController(controller, undefined); } break;
        case 'find': if (callback(value, index++)) { settle(true, value); abortController(controller, undefined); } break;
      }
    } catch (error) {
      fail(error);
    }
  };
  const complete = () => {
    switch (kind) {
      case 'toArray': settle(true, copyArray(values)); break;
      case 'last': if (seen) settle(true, last); else settle(false, new RangeErrorConstructor('No values in Observable')); break;
      case 'first': settle(false, new RangeErrorConstructor('No values in Observable')); break;
      case 'forEach': settle(true, undefined); break;
      case 'reduce':
        if (seen || extra.supplied) settle(true, accumulator);
        else settle(false, new TypeErrorConstructor('Reduce of empty array with no initial value'));
        break;
      case 'every': settle(true, true); break;
      case 'some': settle(true, false); break;
      case 'find': settle(true, undefined); break;
    }
  };
  subscribeTo(observableState, internalObserver(next, (error) => settle(false, error), complete), subscribeSignal);
  return promise;
}

// EventTarget's when(type, options): the Observable holds the target weakly.
function whenSteps(receiver, args) {
  const target = receiver === undefined || receiver === null ? global : receiver;
  if (targetStateOf(target) === undefined) throw illegal('EventTarget');
  if (args.length === 0) throw new TypeErrorConstructor('when requires a type');
  const type = StringConstructor(args[0]);
  const options = args[1];
  if (options !== undefined && options !== null && !isObject(options)) throw new TypeErrorConstructor('Expected a dictionary');
  const capture = isObject(options) ? !!options.capture : false;
  const passive = isObject(options) && options.passive !== undefined ? !!options.passive : undefined;
  const targetReference = newWeakRef(target);
  return makeObservable((subscriber) => {
    const state = subscriberStates.get(subscriber);
    const current = deref(targetReference);
    if (current === undefined || abortStateOf(state.signal).aborted) return;
    const registration = addListener(current, targetStateOf(current), type, (event) => subscriberNext(state, event),
      { capture, once: false, passive, signal: undefined }, true);
    if (registration === undefined) return;
    const registrationReference = newWeakRef(registration);
    addAbortAlgorithm(state.signal, () => {
      const r = deref(registrationReference);
      if (r !== undefined) {
        removeRegistration(r);
        compactListeners(r.state);
      }
    });
  });
}
ObjectDefineProperty(EventTarget.prototype, 'when', {
  value: function when(type, options = undefined) { return whenSteps(this, arguments); },
  writable: true, configurable: true, enumerable: false,
});
