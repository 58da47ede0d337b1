// Message events, ports and channels.
import { scheduleTask, structuredCloneFunction } from './bootstrap.js';
import {
  ObjectCreate, ObjectDefineProperty, ObjectFreeze, ObjectGetOwnPropertyDescriptor, ObjectGetPrototypeOf,
  ReflectApply, StringConstructor, SymbolIterator, TypeErrorConstructor, append, illegal, isObject,
  markUncloneable, newMap, newWeakMap, renameFunction,
} from './intrinsics.js';
import { newDOMException } from './dom-exception.js';
import { Event, messageEventStates, requireSubclass, setupEvent } from './event.js';
import { EventTarget } from './event-target.js';
import { dispatchWithTrust } from './dispatch.js';
import { defineEventHandler } from './event-handlers.js';

const emptyPorts = ObjectFreeze([]);
const portStates = newWeakMap();
const channelStates = newWeakMap();
export class MessageEvent extends Event {
  constructor(type, init = undefined) {
    if (arguments.length === 0) throw new TypeErrorConstructor('MessageEvent type is required');
    if (init !== undefined && init !== null && !isObject(init)) throw new TypeErrorConstructor('MessageEvent init must be a dictionary');
    super(type, init);
    const state = { data: null, origin: '', lastEventId: '', source: null, ports: emptyPorts };
    if (init !== undefined && init !== null) {
      if (init.data !== undefined) state.data = init.data;
      if (init.lastEventId !== undefined) state.lastEventId = StringConstructor(init.lastEventId);
      if (init.origin !== undefined) state.origin = StringConstructor(init.origin);
      const ports = init.ports;
      if (ports !== undefined) {
        if (!isObject(ports) || typeof ports[SymbolIterator] !== 'function') throw new TypeErrorConstructor('Expected a sequence');
        const list = [];
        for (const port of ports) {
          if (portStates.get(port) === undefined) throw illegal('MessagePort');
          append(list, port);
        }
        state.ports = ObjectFreeze(list);
      }
      if (init.source !== undefined) state.source = init.source;
    }
    messageEventStates.set(this, state);
  }
  get data() { return requireSubclass(messageEventStates, this, 'MessageEvent').data; }
  get origin() { return requireSubclass(messageEventStates, this, 'MessageEvent').origin; }
  get lastEventId() { return requireSubclass(messageEventStates, this, 'MessageEvent').lastEventId; }
  get source() { return requireSubclass(messageEventStates, this, 'MessageEvent').source; }
  get ports() { return requireSubclass(messageEventStates, this, 'MessageEvent').ports; }
}
export function internalMessageEvent(type, data, ports = undefined) {
  const event = ObjectCreate(MessageEvent.prototype);
  setupEvent(event, type, { bubbles: false, cancelable: false, composed: false });
  const list = ports === undefined || ports.length === 0 ? emptyPorts : ObjectFreeze(ports);
  messageEventStates.set(event, { data, origin: '', lastEventId: '', source: null, ports: list });
  return event;
}

// Ports entangled across realms: a port whose `remote` is set talks to a channel end whose other
// end lives in another realm (a worker's or its parent's); the native end clones what is posted.
// Messages from it arrive through receiveRemotePortMessage under the end's id.
const remotePorts = newMap();
const ArrayIsArray = Array.isArray;
const ObjectKeys = Object.keys;
const ObjectPrototype = Object.prototype;
const portMarker = '\u0000tovarin-port';
// A copy of the plain objects and arrays of `value` in which `replace` swapped what it recognised;
// anything else is kept as it is.
function mapPorts(value, replace, memo) {
  if (!isObject(value)) return value;
  const replaced = replace(value);
  if (replaced !== undefined) return replaced;
  if (memo.has(value)) return memo.get(value);
  if (ArrayIsArray(value)) {
    const out = [];
    memo.set(value, out);
    for (let i = 0; i < value.length; i++) out[i] = mapPorts(value[i], replace, memo);
    return out;
  }
  const prototype = ObjectGetPrototypeOf(value);
  if (prototype !== ObjectPrototype && prototype !== null) return value;
  const out = prototype === null ? ObjectCreate(null) : {};
  memo.set(value, out);
  const keys = ObjectKeys(value);
  for (let i = 0; i < keys.length; i++) out[keys[i]] = mapPorts(value[keys[i]], replace, memo);
  return out;
}
function isPortMarker(value) {
  if (ObjectGetPrototypeOf(value) !== ObjectPrototype) return false;
  const keys = ObjectKeys(value);
  return keys.length === 1 && keys[0] === portMarker;
}
// Leaves a transferred port closed and unlinked; answers the messages that were waiting at it.
function detachPort(state) {
  const waiting = [];
  for (let i = state.head; i < state.queue.length; i++) append(waiting, state.queue[i]);
  state.peer = null;
  state.remote = null;
  state.closed = true;
  state.detached = true;
  state.queue = [];
  state.head = 0;
  return waiting;
}
export const remotePortInternals = {
  isMessagePort(value) { return isObject(value) && portStates.get(value) !== undefined; },
  // The transferred port leaves this realm: its peer now talks to `handle` under `id`; the
  // messages that were waiting at the port are returned to travel with it.
  entangleRemotely(port, handle, id) {
    const state = requirePort(port);
    if (state.detached) throw newDOMException('A transferred MessagePort cannot be transferred again', 'DataCloneError');
    const peer = state.peer;
    const waiting = detachPort(state);
    if (peer === null) {
      handle.close();
    } else {
      const peerState = portStates.get(peer);
      peerState.peer = null;
      peerState.remote = handle;
      peerState.remoteId = id;
      remotePorts.set(id, peer);
    }
    return waiting;
  },
  // A port that already talks to another realm moves on with its channel end: the end's ticket
  // id, or undefined for a port whose peer is in this realm.
  transferRemotePort(port) {
    const state = requirePort(port);
    if (state.remote === null) return undefined;
    if (state.detached) throw newDOMException('A transferred MessagePort cannot be transferred again', 'DataCloneError');
    const remote = state.remote;
    remotePorts.delete(state.remoteId);
    return remote.transfer(detachPort(state));
  },
  makeRemotePort(handle, id) {
    const port = createPort();
    const state = portStates.get(port);
    state.remote = handle;
    state.remoteId = id;
    remotePorts.set(id, port);
    return port;
  },
  receiveRemotePortMessage(id, data, ports) {
    const port = remotePorts.get(id);
    if (port === undefined) return;
    const state = portStates.get(port);
    if (state.closed) return;
    append(state.queue, ports === undefined ? data : new PortMessage(data, ObjectFreeze(ports)));
    queuePortTask(port, state);
  },
  replacePorts(data, ports) {
    return mapPorts(data, (value) => {
      for (let i = 0; i < ports.length; i++) if (ports[i] === value) return { [portMarker]: i };
      return undefined;
    }, newMap());
  },
  restorePorts(data, ports) {
    return mapPorts(data, (value) => (isPortMarker(value) ? ports[value[portMarker]] : undefined), newMap());
  },
};

let constructingPort = false;
function requirePort(value) {
  const state = isObject(value) ? portStates.get(value) : undefined;
  if (state === undefined) throw illegal('MessagePort');
  return state;
}
function takeQueued(state) {
  const value = state.queue[state.head];
  state.queue[state.head] = undefined;
  state.head++;
  if (state.head === state.queue.length) {
    state.queue = [];
    state.head = 0;
  } else if (state.head >= 64 && state.head * 2 >= state.queue.length) {
    const live = [];
    for (let i = state.head; i < state.queue.length; i++) live[live.length] = state.queue[i];
    state.queue = live;
    state.head = 0;
  }
  return value;
}
function queuePortTask(port, state) {
  if (state.closed || !state.started || state.scheduled || state.head >= state.queue.length) return;
  state.scheduled = true;
  scheduleTask(() => {
    state.scheduled = false;
    if (state.closed || state.head >= state.queue.length) return;
    const data = takeQueued(state);
    queuePortTask(port, state);
    const event = data instanceof PortMessage ? internalMessageEvent('message', data.data, data.ports)
      : internalMessageEvent('message', data);
    dispatchWithTrust(port, event, true, false);
  });
}
// A queued message that carries ports; no script ever sees one.
class PortMessage {
  constructor(data, ports) {
    this.data = data;
    this.ports = ports;
  }
}
// The ports of a transfer list, refused as browsers refuse them: the sending port itself, a port
// listed twice, a port that has already been transferred.
function transferredPorts(sender, transfer) {
  const ports = [];
  const rest = [];
  for (const item of transfer) {
    if (!isObject(item) || portStates.get(item) === undefined) {
      append(rest, item);
      continue;
    }
    if (item === sender) throw newDOMException('A port cannot transfer itself', 'DataCloneError');
    for (let i = 0; i < ports.length; i++) {
      if (ports[i] === item) throw newDOMException('A MessagePort is listed twice in the transfer list', 'DataCloneError');
    }
    if (portStates.get(item).detached) throw newDOMException('A transferred MessagePort cannot be transferred again', 'DataCloneError');
    append(ports, item);
  }
  return { ports, rest };
}
// Within the realm a transferred port becomes a new port object that takes over its link and its
// waiting messages; the old object is left closed.
function movePort(port) {
  const state = portStates.get(port);
  const moved = createPort();
  const next = portStates.get(moved);
  next.peer = state.peer;
  if (state.peer !== null) portStates.get(state.peer).peer = moved;
  next.remote = state.remote;
  next.remoteId = state.remoteId;
  if (state.remote !== null) remotePorts.set(state.remoteId, moved);
  next.closed = state.closed;
  next.queue = detachPort(state);
  return moved;
}
export class MessagePort extends EventTarget {
  constructor() {
    if (!constructingPort) throw new TypeErrorConstructor('Illegal constructor');
    super();
    portStates.set(this, { peer: null, queue: [], head: 0, started: false, closed: false, scheduled: false,
      remote: null, remoteId: 0, detached: false });
    markUncloneable(this);
  }
  postMessage(value, options = undefined) {
    const state = requirePort(this);
    if (arguments.length === 0) throw new TypeErrorConstructor('MessagePort.postMessage requires a value');
    if (options !== undefined && options !== null && !isObject(options)) {
      throw new TypeErrorConstructor('postMessage options must be a sequence or dictionary');
    }
    let transfer = [];
    if (isObject(options)) {
      if (typeof options[SymbolIterator] === 'function') {
        transfer = [];
        for (const item of options) append(transfer, item);
      } else if (options.transfer !== undefined) {
        transfer = options.transfer;
      }
    }
    const list = [];
    if (isObject(transfer) && typeof transfer[SymbolIterator] === 'function') {
      for (const item of transfer) append(list, item);
    } else if (transfer !== undefined && transfer !== null) {
      throw new TypeErrorConstructor('Expected a sequence');
    }
    const { ports, rest } = transferredPorts(this, list);
    if (state.remote !== null) {
      // The native end clones and moves the ports, and drops the message once the channel is closed.
      state.remote.post(value, list);
      return;
    }
    if (ports.length === 0) {
      const clone = structuredCloneFunction(value, { transfer: rest });
      const peer = state.peer;
      if (peer === null) return;
      const peerState = portStates.get(peer);
      if (peerState.closed) return;
      append(peerState.queue, clone);
      queuePortTask(peer, peerState);
      return;
    }
    const clone = structuredCloneFunction(remotePortInternals.replacePorts(value, ports), { transfer: rest });
    const moved = [];
    for (let i = 0; i < ports.length; i++) append(moved, movePort(ports[i]));
    const peer = state.peer;
    if (peer === null) return;
    const peerState = portStates.get(peer);
    if (peerState.closed) return;
    append(peerState.queue, new PortMessage(remotePortInternals.restorePorts(clone, moved), ObjectFreeze(moved)));
    queuePortTask(peer, peerState);
  }
  start() {
    const state = requirePort(this);
    state.started = true;
    queuePortTask(this, state);
  }
  close() {
    const state = requirePort(this);
    if (state.remote !== null) {
      state.remote.close();
      state.remote = null;
      remotePorts.delete(state.remoteId);
    }
    if (state.peer !== null) {
      portStates.get(state.peer).peer = null;
      state.peer = null;
    }
    state.closed = true;
    state.queue = [];
    state.head = 0;
  }
}
{
  const portTarget = (receiver) => {
    requirePort(receiver);
    return receiver;
  };
  defineEventHandler(MessagePort.prototype, 'message', portTarget);
  defineEventHandler(MessagePort.prototype, 'messageerror', portTarget);
  const descriptor = ObjectGetOwnPropertyDescriptor(MessagePort.prototype, 'onmessage');
  const plainSetter = descriptor.set;
  const setter = renameFunction(function (value) {
    ReflectApply(plainSetter, this, [value]);
    const state = requirePort(this);
    state.started = true;
    queuePortTask(this, state);
  }, 'set onmessage');
  ObjectDefineProperty(MessagePort.prototype, 'onmessage', { get: descriptor.get, set: setter, enumerable: true, configurable: true });
}
function createPort() {
  constructingPort = true;
  try {
    return new MessagePort();
  } finally {
    constructingPort = false;
  }
}
export class MessageChannel {
  constructor() {
    const port1 = createPort();
    const port2 = createPort();
    portStates.get(port1).peer = port2;
    portStates.get(port2).peer = port1;
    channelStates.set(this, { port1, port2 });
  }
  get port1() {
    const state = channelStates.get(this);
    if (state === undefined) throw illegal('MessageChannel');
    return state.port1;
  }
  get port2() {
    const state = channelStates.get(this);
    if (state === undefined) throw illegal('MessageChannel');
    return state.port2;
  }
}
