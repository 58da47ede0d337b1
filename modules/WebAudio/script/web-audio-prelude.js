(function () {
  'use strict';
  // Everything the script uses is captured now, before any game code runs.
  const native = globalThis.__webAudioBootstrap;
  delete globalThis.__webAudioBootstrap;
  if (native === undefined) throw new Error('Web Audio bootstrap is unavailable');
  const defineProperty = Object.defineProperty;
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const eventsDescriptor = getOwnPropertyDescriptor(native, 'events');
  const events = eventsDescriptor === undefined ? undefined : eventsDescriptor.value;
  const hook = (name) => (events !== undefined && events !== null && typeof events[name] === 'function' ? events[name] : undefined);
  const EventTargetCtor = typeof globalThis.EventTarget === 'function' ? globalThis.EventTarget : undefined;
  const EventCtor = (events !== undefined && typeof events.Event === 'function') ? events.Event
    : (typeof globalThis.Event === 'function' ? globalThis.Event : undefined);
  const dispatchTrustedEvent = hook('dispatchTrustedEvent') || ((target, event) => {
    if (typeof target.dispatchEvent === 'function') target.dispatchEvent(event);
  });
  const addEventListener = hook('addEventListener') ||
    (EventTargetCtor !== undefined ? ((target, type, listener) => EventTargetCtor.prototype.addEventListener.call(target, type, listener)) : undefined);
  const removeEventListener = hook('removeEventListener') ||
    (EventTargetCtor !== undefined ? ((target, type, listener) => EventTargetCtor.prototype.removeEventListener.call(target, type, listener)) : undefined);
  const getEventHandler = hook('getEventHandler');
  const setEventHandler = hook('setEventHandler');
  const audioElementState = hook('audioElementState');
  const setAudioMedia = hook('setAudioMedia');
  const PromiseCtor = Promise;
  const promiseThen = Promise.prototype.then;
  const then = (promise, onFulfilled, onRejected) => promiseThen.call(promise, onFulfilled, onRejected);
  const resolved = (value) => PromiseCtor.resolve(value);
  const rejected = (reason) => PromiseCtor.reject(reason);
  const isView = ArrayBuffer.isView;
  const Float32ArrayCtor = Float32Array;
  const Uint32ArrayCtor = Uint32Array;
  const WeakMapCtor = WeakMap;
  const MapCtor = Map;
  const SetCtor = Set;
  const mathFround = Math.fround;
  const mathFloor = Math.floor;
  const numberIsFinite = Number.isFinite;
  const ErrorCtor = Error;
  const TypeErrorCtor = TypeError;
  const RangeErrorCtor = RangeError;
  const FinalizationRegistryCtor = typeof FinalizationRegistry === 'function' ? FinalizationRegistry : null;

  let DOMExceptionCtor = globalThis.DOMException;
  if (typeof DOMExceptionCtor !== 'function') {
    DOMExceptionCtor = class DOMException extends ErrorCtor {
      constructor(message = '', name = 'Error') {
        super(String(message));
        defineProperty(this, 'name', { value: String(name), configurable: true, enumerable: true, writable: false });
      }
      toString() { return this.name + ': ' + this.message; }
    };
  }
  const domError = (message, name) => new DOMExceptionCtor(message, name);
  const invalidState = (message) => domError(message, 'InvalidStateError');
  const notSupported = (message) => domError(message, 'NotSupportedError');
  const closedError = () => invalidState('The AudioContext is closed');
  const foreign = () => domError('The audio node belongs to another AudioContext', 'InvalidAccessError');

  // Names that cross from native code as "Name: message" become DOMExceptions of that name.
  const DOM_ERROR_NAMES = ['NotSupportedError', 'InvalidStateError', 'EncodingError', 'QuotaExceededError',
    'AbortError', 'OperationError'];
  function brand(error) {
    if (!(error instanceof ErrorCtor)) return error;
    if (error instanceof TypeErrorCtor || error instanceof RangeErrorCtor) return error;
    const name = error.name;
    if (DOM_ERROR_NAMES.indexOf(name) >= 0) {
      return error instanceof DOMExceptionCtor ? error : domError(error.message, name);
    }
    const message = String(error.message);
    const colon = message.indexOf(': ');
    if (colon > 0 && DOM_ERROR_NAMES.indexOf(message.slice(0, colon)) >= 0) {
      return domError(message.slice(colon + 2), message.slice(0, colon));
    }
    return error;
  }
  function call(fn, ...args) {
    try {
      return fn(...args);
    } catch (error) {
      throw brand(error);
    }
  }

  const internal = { token: 'web-audio' };
  const illegalConstructor = () => new TypeErrorCtor('Illegal constructor');
  const illegal = (name) => new TypeErrorCtor('Illegal invocation on ' + name);
  const contextState = new WeakMapCtor();
  const bufferState = new WeakMapCtor();
  const nodeState = new WeakMapCtor();
  // Each node's tag, which the engine's collection reports as soon as the node is gone.
  const nodeTags = new WeakMapCtor();
  const paramState = new WeakMapCtor();
  const listenerState = new WeakMapCtor();
  // Started sources that still owe their `ended` event, by native id; keeps them alive until then.
  const sources = new MapCtor();
  let currentContext = null;
  // The context audio elements made for themselves, until the page makes one.
  let elementsContext = null;
  const MAXIMUM_BASELINE_BYTES = 16 * 1024 * 1024;

  const nodeFinalizer = FinalizationRegistryCtor === null ? null : new FinalizationRegistryCtor((id) => {
    try { native.unreferenced(id); } catch (error) { /* the binding may be gone */ }
  });
  // A collected buffer gives back its baselines and its native samples, as browsers free the
  // memory of unreachable buffers; playing sources keep their own reference to the samples.
  const bufferFinalizer = FinalizationRegistryCtor === null ? null : new FinalizationRegistryCtor((held) => {
    releaseBaselines(held);
    releaseTwins(held.twins);
    if (held.budget.closed || held.released.value) return;
    try { native.releaseBuffer(held.id); } catch (error) { /* the binding may be gone */ }
  });

  // Each context has a session of its own; what follows addresses this one.
  function useContext(state) {
    native.use(state.key);
  }
  function requireContext(receiver) {
    const state = receiver !== null && typeof receiver === 'object' ? contextState.get(receiver) : undefined;
    if (state === undefined) throw illegal('AudioContext');
    useContext(state);
    return state;
  }
  function requireOpen(receiver) {
    const state = requireContext(receiver);
    if (state.closed) throw closedError();
    return state;
  }
  function requireBuffer(receiver) {
    const state = receiver !== null && typeof receiver === 'object' ? bufferState.get(receiver) : undefined;
    if (state === undefined) throw illegal('AudioBuffer');
    return state;
  }
  function requireNode(receiver) {
    const state = receiver !== null && typeof receiver === 'object' ? nodeState.get(receiver) : undefined;
    if (state === undefined) throw illegal('AudioNode');
    return state;
  }
  function requireLive(receiver) {
    const state = requireNode(receiver);
    if (state.released) throw invalidState('The audio node has been disconnected');
    return state;
  }
  function requireParam(receiver) {
    const state = receiver !== null && typeof receiver === 'object' ? paramState.get(receiver) : undefined;
    if (state === undefined) throw illegal('AudioParam');
    return state;
  }

  // ---- events and handler attributes ----
  function makeEvent(type, target) {
    if (EventCtor !== undefined) return new EventCtor(type);
    return { type, target };
  }
  function defineHandler(prototype, type, stateOf) {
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
  function fire(target, type, state) {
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
  function notifyContextState(context) {
    const state = contextState.get(context);
    if (state === undefined) return;
    if (!state.closed) useContext(state);
    const text = state.closed ? 'closed' : nativeState();
    if (text === state.reportedState) return;
    state.reportedState = text;
    fire(context, 'statechange', state);
  }

  // ---- AudioParam ----
  const parameterKinds = {
    gain: 0, pan: 1, frequency: 2, detune: 3, Q: 4, filterGain: 5, playbackRate: 6, threshold: 7, knee: 8, ratio: 9,
    attack: 10, release: 11, positionX: 12, positionY: 13, positionZ: 14, orientationX: 15, orientationY: 16,
    orientationZ: 17, forwardX: 18, forwardY: 19, forwardZ: 20, upX: 21, upY: 22, upZ: 23,
  };
  function automated(state, operation) {
    const kind = state.kind;
    const id = state.id;
    const number = parameterKinds[kind];
    if (kind === 'gain' || kind === 'pan') {
      const prefix = kind;
      switch (operation) {
        case 'value': return () => native[prefix + 'Value'](id);
        case 'set': return (v) => native[prefix + 'SetValue'](id, v);
        case 'cancel': return (t) => native[prefix + 'Cancel'](id, t);
        case 'at': return (v, t) => native[prefix + 'SetValueAtTime'](id, v, t);
        case 'linear': return (v, t) => native[prefix + 'LinearRamp'](id, v, t);
        default: break;
      }
    }
    switch (operation) {
      case 'value': return () => native.parameterValue(id, number);
      case 'set': return (v) => native.parameterSetValue(id, number, v);
      case 'cancel': return (t) => native.parameterCancel(id, number, t);
      case 'at': return (v, t) => native.parameterSetValueAtTime(id, number, v, t);
      default: return (v, t) => native.parameterLinearRamp(id, number, v, t);
    }
  }
  function automationTime(value, label) {
    const time = +value;
    if (!numberIsFinite(time)) throw new TypeErrorCtor(label + ' must be finite');
    if (time < 0) throw new RangeErrorCtor(label + ' must be non-negative');
    return time;
  }
  function checkCurveOverlap(state, time) {
    for (const curve of state.events) {
      if (time > curve.time && time < curve.time + curve.duration) {
        throw notSupported('Automation events cannot overlap a value curve');
      }
    }
  }
  // An AudioParam value is a float: NaN, the infinities and values beyond the float range are
  // refused as a TypeError, as Web IDL converts them.
  function paramValue(state, value) {
    const v = +value;
    if (!numberIsFinite(mathFround(v))) {
      throw new TypeErrorCtor(state.spatial ? 'A spatial AudioParam value must be a finite float' : 'An AudioParam value must be a finite float');
    }
    return v;
  }
  // A double argument or member that is not unrestricted.
  function finiteDouble(value, label) {
    const v = +value;
    if (!numberIsFinite(v)) throw new TypeErrorCtor(label + ' must be finite');
    return v;
  }
  class AudioParam {
    constructor(token, kind, id) {
      if (token !== internal) throw illegalConstructor();
      paramState.set(this, { kind, id, events: [], spatial: parameterKinds[kind] >= 12 });
    }
    get value() {
      const state = requireParam(this);
      return call(automated(state, 'value'));
    }
    set value(value) {
      const state = requireParam(this);
      call(automated(state, 'set'), paramValue(state, value));
    }
    cancelScheduledValues(cancelTime) {
      const state = requireParam(this);
      const time = automationTime(cancelTime, 'An automation time');
      call(automated(state, 'cancel'), time);
      state.events = state.events.filter((curve) => curve.time < time);
      return this;
    }
    setValueAtTime(value, startTime) {
      const state = requireParam(this);
      const v = paramValue(state, value);
      const time = automationTime(startTime, 'An automation time');
      checkCurveOverlap(state, time);
      call(automated(state, 'at'), v, time);
      return this;
    }
    linearRampToValueAtTime(value, endTime) {
      const state = requireParam(this);
      const v = paramValue(state, value);
      const time = automationTime(endTime, 'An automation time');
      checkCurveOverlap(state, time);
      call(automated(state, 'linear'), v, time);
      return this;
    }
    exponentialRampToValueAtTime(value, endTime) {
      const state = requireParam(this);
      const v = paramValue(state, value);
      const time = automationTime(endTime, 'An automation time');
      if (v === 0) throw new RangeErrorCtor('An exponential ramp cannot reach zero');
      checkCurveOverlap(state, time);
      call(native.parameterExponentialRamp, state.id, parameterKinds[state.kind], v, time);
      return this;
    }
    setTargetAtTime(target, startTime, timeConstant) {
      const state = requireParam(this);
      const v = paramValue(state, target);
      const time = automationTime(startTime, 'An automation time');
      const constant = automationTime(timeConstant, 'timeConstant');
      checkCurveOverlap(state, time);
      call(native.parameterSetTarget, state.id, parameterKinds[state.kind], v, time, constant);
      return this;
    }
    setValueCurveAtTime(values, startTime, duration) {
      const state = requireParam(this);
      const curve = new Float32ArrayCtor(values.length);
      for (let i = 0; i < values.length; i++) {
        const v = mathFround(+values[i]);
        if (!numberIsFinite(v)) throw new TypeErrorCtor('Value curve values must be finite floats');
        curve[i] = v;
      }
      const start = +startTime;
      const length = +duration;
      if (!numberIsFinite(start) || !numberIsFinite(length)) throw new TypeErrorCtor('Value curve values and times must be finite');
      if (curve.length < 2) throw invalidState('A value curve needs at least two values');
      if (start < 0 || length <= 0) throw new RangeErrorCtor('A value curve needs a non-negative start time and a positive duration');
      checkCurveOverlap(state, start);
      const placed = call(native.parameterSetValueCurve, state.id, parameterKinds[state.kind], curve, start, length);
      state.events.push({ time: placed, duration: length, kind: 'curve' });
      return this;
    }
  }

  // ---- buffers ----
  function releaseBaselines(held) {
    for (const baseline of held.baselines.values()) held.budget.bytes -= baseline.byteLength;
    held.baselines.clear();
    held.budget.channels.delete(held.baselines);
  }
  function rememberUploadedChannel(buffer, channel, samples) {
    const count = Math.min(samples.length, buffer.frames);
    const baseline = buffer.baselines.get(channel);
    if (baseline !== undefined) {
      baseline.set(samples.subarray(0, count));
      return;
    }
    const bytes = count * 4;
    if (count !== buffer.frames || buffer.budget.closed || bytes > MAXIMUM_BASELINE_BYTES - buffer.budget.bytes) return;
    buffer.baselines.set(channel, new Float32ArrayCtor(samples.subarray(0, count)));
    buffer.budget.bytes += bytes;
    buffer.budget.channels.add(buffer.baselines);
  }
  function uploadBufferChannel(buffer, channel, samples) {
    const baseline = buffer.baselines.get(channel);
    if (baseline !== undefined && baseline.length >= samples.length) {
      const a = new Uint32ArrayCtor(samples.buffer, samples.byteOffset, samples.length);
      const b = new Uint32ArrayCtor(baseline.buffer, baseline.byteOffset, samples.length);
      let same = true;
      for (let i = 0; i < a.length; i++) {
        if (a[i] !== b[i]) { same = false; break; }
      }
      if (same) return;
    }
    call(native.copyToChannel, buffer.id, channel, samples);
    rememberUploadedChannel(buffer, channel, samples);
  }
  function uploadCachedChannels(buffer) {
    for (const [channel, data] of buffer.channelData) uploadBufferChannel(buffer, channel, data);
  }
  function channelIndex(state, channel) {
    const index = Number(channel);
    if (!Number.isInteger(index) || index < 0 || index >= state.channels) {
      throw domError('The channel index is out of range', 'IndexSizeError');
    }
    return index;
  }
  function bufferRecord(context, id, channels, frames, sampleRate) {
    const budget = contextState.get(context).baselineBudget;
    return { id, context, channels, frames, sampleRate, released: false, channelData: new MapCtor(), baselines: new MapCtor(),
      budget, twins: [] };
  }
  function makeBuffer(context, id, channels, frames, sampleRate) {
    const buffer = new AudioBuffer(internal);
    const state = bufferRecord(context, id, channels, frames, sampleRate);
    bufferState.set(buffer, state);
    if (bufferFinalizer !== null) {
      const released = { value: false };
      state.releasedBox = released;
      bufferFinalizer.register(buffer, { id, baselines: state.baselines, budget: state.budget, released, twins: state.twins });
    }
    return buffer;
  }
  // An AudioBuffer belongs to no context in browsers; each context's engine keeps samples of its
  // own, so a buffer used in another context has a twin there, brought up to date at each use.
  function releaseTwins(twins) {
    for (const twin of twins) {
      releaseBaselines(twin);
      if (twin.budget.closed) continue;
      try { native.releaseBuffer(twin.id); } catch (error) { /* the binding may be gone */ }
    }
    twins.length = 0;
  }
  function bufferIn(context, value) {
    const buffer = requireBuffer(value);
    if (buffer.released) throw invalidState('The AudioBuffer has been released');
    if (buffer.context === context) {
      uploadCachedChannels(buffer);
      return buffer;
    }
    let twin;
    for (const t of buffer.twins) if (t.context === context) twin = t;
    if (twin === undefined) {
      const contextRecord = requireOpen(context);
      useContext(contextRecord);
      const id = call(native.createBuffer, buffer.channels, buffer.frames, buffer.sampleRate);
      twin = bufferRecord(context, id, buffer.channels, buffer.frames, buffer.sampleRate);
      buffer.twins.push(twin);
    }
    for (let c = 0; c < buffer.channels; c++) uploadBufferChannel(twin, c, value.getChannelData(c));
    return twin;
  }
  class AudioBuffer {
    constructor(token) {
      if (token !== internal) throw illegalConstructor();
    }
    get sampleRate() { return requireBuffer(this).sampleRate; }
    get numberOfChannels() { return requireBuffer(this).channels; }
    get length() { return requireBuffer(this).frames; }
    get duration() {
      const state = requireBuffer(this);
      return state.sampleRate > 0 ? state.frames / state.sampleRate : 0;
    }
    getChannelData(channel) {
      const state = requireBuffer(this);
      if (state.released) throw invalidState('The AudioBuffer has been released');
      const index = channelIndex(state, channel);
      let data = state.channelData.get(index);
      if (data === undefined) {
        data = new Float32ArrayCtor(state.frames);
        call(native.readBufferChannel, state.id, index, data);
        state.channelData.set(index, data);
      }
      return data;
    }
    copyToChannel(source, channel) {
      const state = requireBuffer(this);
      if (state.released) throw invalidState('The AudioBuffer has been released');
      if (!isView(source) || !(source instanceof Float32ArrayCtor)) throw new TypeErrorCtor('copyToChannel requires a Float32Array');
      const index = channelIndex(state, channel);
      call(native.copyToChannel, state.id, index, source);
      rememberUploadedChannel(state, index, source);
      const cached = state.channelData.get(index);
      if (cached !== undefined) cached.set(source.subarray(0, cached.length));
    }
    close() {
      const state = requireBuffer(this);
      if (state.released) return;
      state.released = true;
      if (state.releasedBox !== undefined) state.releasedBox.value = true;
      releaseBaselines(state);
      releaseTwins(state.twins);
      call(native.releaseBuffer, state.id);
    }
  }

  // WebIDL's unsigned long conversion: a Symbol or BigInt throws a TypeError, NaN and infinities
  // become 0, and the rest is truncated modulo 2 to the 32nd.
  function toUnsignedLong(value) {
    const number = +value;
    if (!numberIsFinite(number)) return 0;
    const integer = number < 0 ? -mathFloor(-number) : mathFloor(number);
    const wrapped = integer % 4294967296;
    return wrapped < 0 ? wrapped + 4294967296 : wrapped + 0;
  }
  // ---- nodes ----
  const BaseTarget = EventTargetCtor !== undefined ? EventTargetCtor : class {};
  function registerNode(node, state) {
    nodeState.set(node, state);
    if (state.id !== 0) nodeTags.set(node, native.nodeTag(state.id));
    if (nodeFinalizer !== null && state.id !== 0) {
      nodeFinalizer.register(node, state.id);
      native.reportNodeMemory(node);
    }
    return node;
  }
  function nodeRecord(id, context) {
    return { id, context, released: false, routed: false, outputs: new SetCtor(), started: false, onended: null };
  }
  function markRouted(state) {
    const seen = new SetCtor();
    const walk = (s) => {
      if (seen.has(s)) return;
      seen.add(s);
      s.routed = true;
      for (const out of s.outputs) {
        if (out.released) s.outputs.delete(out);
        else walk(out);
      }
    };
    walk(state);
  }
  function modulationSink(context) {
    const state = context === null ? undefined : contextState.get(context);
    if (state === undefined || state.closed) throw closedError();
    useContext(state);
    if (state.modulationSink === undefined) {
      const id = call(native.createMediaElementSource);
      call(native.gainSetValue, id, 0);
      call(native.connect, id, 0);
      state.modulationSink = nodeRecord(id, context);
    }
    return state.modulationSink;
  }
  function destroyNode(node) {
    const state = nodeState.get(node);
    if (state === undefined) return;
    try {
      if (!state.released) native.disconnect(state.id, true);
    } finally {
      state.released = true;
      state.outputs.clear();
      sources.delete(state.id);
    }
  }
  class AudioNode extends BaseTarget {
    constructor(token) {
      if (token !== internal) throw illegalConstructor();
      super();
    }
    connect(destination) {
      const state = requireLive(this);
      if (destination !== null && typeof destination === 'object' && paramState.has(destination)) {
        const sink = modulationSink(state.context);
        call(native.connect, state.id, sink.id);
        state.outputs.add(sink);
        return undefined;
      }
      const target = requireNode(destination);
      if (target.released) throw invalidState('The audio node has been disconnected');
      if (target.context !== state.context) throw foreign();
      call(native.connect, state.id, target.id);
      for (const out of state.outputs) if (out.released) state.outputs.delete(out);
      state.outputs.add(target);
      return destination;
    }
    disconnect(output) {
      const state = requireNode(this);
      if (state.released) return;
      // disconnect(node) or disconnect(param) drops that connection only, as browsers do.
      const target = arguments.length > 0 && output !== null && typeof output === 'object'
        ? nodeState.get(output) || (paramState.has(output) ? modulationSink(state.context) : undefined) : undefined;
      if (target !== undefined) {
        if (!state.outputs.has(target)) throw domError('The node is not connected to the given destination', 'InvalidAccessError');
        call(native.disconnectOutput, state.id, target.id);
        state.outputs.delete(target);
        return;
      }
      // Any other argument is an output index (the overload browsers pick for it): "x", NaN and
      // plain objects are output 0.
      if (arguments.length > 0 && toUnsignedLong(output) !== 0) {
        throw domError('The output index is out of range', 'IndexSizeError');
      }
      // A node stays connectable after disconnect(), as in browsers, so games can rewire a bus
      // while sounds play (a lowpass on the master during pause); dropped nodes retire through
      // the finalizer instead.
      call(native.disconnect, state.id, false);
      state.outputs.clear();
    }
  }
  function defineParams(prototype, names, enumerable) {
    for (const name of names) {
      defineProperty(prototype, name, {
        configurable: true, enumerable,
        get() { return requireNode(this)[name]; },
      });
    }
  }
  function contextOf(context) {
    const state = requireOpen(context);
    return state;
  }
  function applyOptions(node, options, names) {
    if (options === undefined || options === null) return;
    if (typeof options !== 'object' && typeof options !== 'function') throw new TypeErrorCtor('The node options must be a dictionary');
    for (const name of names) {
      if (options[name] !== undefined) {
        const member = node[name];
        if (member instanceof AudioParam) member.value = options[name];
        else node[name] = options[name];
      }
    }
  }
  // Node classes: built by the context's factories, or by game code through their constructors.
  function nodeConstructor(self, args, create, fill) {
    const token = args[0];
    if (token === internal) {
      const state = nodeRecord(args[1], args[2]);
      fill(self, state);
      registerNode(self, state);
      return;
    }
    if (!contextState.has(token)) throw new TypeErrorCtor('The first argument must be an AudioContext');
    contextOf(token);
    const state = nodeRecord(call(create), token);
    fill(self, state);
    registerNode(self, state);
  }

  class AudioDestinationNode extends AudioNode {
    constructor(token, context) {
      super(token);
      registerNode(this, nodeRecord(0, context));
    }
    get maxChannelCount() { requireNode(this); return 2; }
  }

  class GainNode extends AudioNode {
    constructor(...args) {
      super(internal);
      nodeConstructor(this, args, native.createGain, (self, state) => {
        state.gain = new AudioParam(internal, 'gain', state.id);
      });
      if (args[0] !== internal) applyOptions(this, args[1], ['gain']);
    }
  }
  defineParams(GainNode.prototype, ['gain'], true);

  class StereoPannerNode extends AudioNode {
    constructor(...args) {
      super(internal);
      nodeConstructor(this, args, native.createStereoPanner, (self, state) => {
        state.pan = new AudioParam(internal, 'pan', state.id);
      });
      if (args[0] !== internal) applyOptions(this, args[1], ['pan']);
    }
  }
  defineParams(StereoPannerNode.prototype, ['pan'], true);

  const PANNER_PARAMS = ['positionX', 'positionY', 'positionZ', 'orientationX', 'orientationY', 'orientationZ'];
  const NUMERIC_ATTRIBUTES = [
    ['refDistance', 1, 1, (v) => { if (v < 0) throw new RangeErrorCtor('PannerNode refDistance must be non-negative'); }],
    ['maxDistance', 2, 10000, (v) => { if (!(v > 0)) throw new RangeErrorCtor('PannerNode maxDistance must be positive'); }],
    ['rolloffFactor', 3, 1, (v) => { if (v < 0) throw new RangeErrorCtor('PannerNode rolloffFactor must be non-negative'); }],
    ['coneInnerAngle', 4, 360, () => {}],
    ['coneOuterAngle', 5, 360, () => {}],
    ['coneOuterGain', 6, 0, (v) => { if (v < 0 || v > 1) throw invalidState('PannerNode coneOuterGain must be within [0, 1]'); }],
  ];
  const DISTANCE_MODELS = ['linear', 'inverse', 'exponential'];
  class PannerNode extends AudioNode {
    constructor(...args) {
      super(internal);
      nodeConstructor(this, args, native.createPanner, (self, state) => {
        for (const name of PANNER_PARAMS) state[name] = new AudioParam(internal, name, state.id);
        for (const [name, , initial] of NUMERIC_ATTRIBUTES) state[name] = initial;
        state.panningModel = 'equalpower';
        state.distanceModel = 'inverse';
      });
      if (args[0] !== internal) {
        applyOptions(this, args[1], [...PANNER_PARAMS, 'panningModel', 'distanceModel',
          ...NUMERIC_ATTRIBUTES.map((a) => a[0])]);
      }
    }
    get panningModel() { return requireNode(this).panningModel; }
    set panningModel(value) {
      const text = String(value);
      if (text !== 'equalpower' && text !== 'HRTF') throw new TypeErrorCtor('Invalid PanningModelType');
      requireNode(this).panningModel = text;
    }
    get distanceModel() { return requireNode(this).distanceModel; }
    set distanceModel(value) {
      const text = String(value);
      const index = DISTANCE_MODELS.indexOf(text);
      if (index < 0) throw new TypeErrorCtor('Invalid DistanceModelType');
      const state = requireLive(this);
      call(native.pannerSetAttribute, state.id, 0, index);
      state.distanceModel = text;
    }
    setPosition(x, y, z) {
      const state = requireLive(this);
      state.positionX.value = x; state.positionY.value = y; state.positionZ.value = z;
    }
    setOrientation(x, y, z) {
      const state = requireLive(this);
      state.orientationX.value = x; state.orientationY.value = y; state.orientationZ.value = z;
    }
  }
  defineParams(PannerNode.prototype, PANNER_PARAMS, true);
  for (const [name, number, , check] of NUMERIC_ATTRIBUTES) {
    defineProperty(PannerNode.prototype, name, {
      configurable: true, enumerable: true,
      get() { return requireNode(this)[name]; },
      set(value) {
        const v = +value;
        if (!numberIsFinite(v)) throw new TypeErrorCtor('PannerNode ' + name + ' must be finite');
        check(v);
        const state = requireLive(this);
        call(native.pannerSetAttribute, state.id, number, v);
        state[name] = v;
      },
    });
  }

  // Scheduled sources.
  function sourceEnded(id) {
    const node = sources.get(id);
    if (node === undefined) return;
    const state = nodeState.get(node);
    sources.delete(id);
    if (state === undefined) return;
    state.outputs.clear();
    fire(node, 'ended', state);
  }
  function startSource(node, state, args, startNative) {
    if (state.started) throw invalidState('The source has already started');
    markRouted(state);
    try {
      const when = args.length > 0 && args[0] !== undefined ? finiteDouble(args[0], 'The start time') : 0;
      const offset = args.length > 1 && args[1] !== undefined ? finiteDouble(args[1], 'The start offset') : 0;
      const duration = args.length > 2 && args[2] !== undefined ? finiteDouble(args[2], 'The duration') : undefined;
      if (state.buffer !== undefined && state.buffer !== null) bufferIn(state.context, state.buffer);
      markRouted(state);
      if (state.loopPoints) call(native.sourceSetLoopPoints, state.id, state.loopStart, state.loopEnd);
      call(startNative, state.id, when, offset, duration);
    } finally {
      markRouted(state);
    }
    state.started = true;
    sources.set(state.id, node);
  }

  const OSCILLATOR_TYPES = ['sine', 'square', 'sawtooth', 'triangle'];
  class OscillatorNode extends AudioNode {
    constructor(...args) {
      super(internal);
      nodeConstructor(this, args, native.createOscillator, (self, state) => {
        state.type = 'sine';
        state.frequency = new AudioParam(internal, 'frequency', state.id);
        state.detune = new AudioParam(internal, 'detune', state.id);
      });
      if (args[0] !== internal) applyOptions(this, args[1], ['type', 'frequency', 'detune']);
    }
    get type() { return requireNode(this).type; }
    set type(value) {
      const text = String(value);
      if (text === 'custom') throw notSupported('Custom periodic waves are not supported');
      const index = OSCILLATOR_TYPES.indexOf(text);
      if (index < 0) throw new TypeErrorCtor('Invalid OscillatorType');
      const state = requireLive(this);
      call(native.setOscillatorType, state.id, index);
      state.type = text;
    }
    setPeriodicWave() { throw notSupported('Custom periodic waves are not supported'); }
    start(when = 0) {
      const state = requireLive(this);
      if (state.started) throw invalidState('The source has already started');
      markRouted(state);
      call(native.sourceStart, state.id, finiteDouble(when, 'The start time'), 0);
      state.started = true;
      sources.set(state.id, this);
    }
    stop(when = 0) {
      const state = requireLive(this);
      call(native.sourceStopAt, state.id, finiteDouble(when, 'The stop time'));
    }
  }
  defineParams(OscillatorNode.prototype, ['frequency', 'detune'], true);
  defineHandler(OscillatorNode.prototype, 'ended', requireNode);

  class AudioBufferSourceNode extends AudioNode {
    constructor(...args) {
      super(internal);
      nodeConstructor(this, args, native.createBufferSource, (self, state) => {
        state.buffer = null;
        state.loop = false;
        state.loopStart = 0;
        state.loopEnd = 0;
        state.playbackRate = new AudioParam(internal, 'playbackRate', state.id);
      });
      if (args[0] !== internal) applyOptions(this, args[1], ['buffer', 'loop', 'loopStart', 'loopEnd', 'playbackRate']);
    }
    get buffer() { return requireNode(this).buffer; }
    set buffer(value) {
      const state = requireLive(this);
      if (value === null || value === undefined) return;
      const buffer = requireBuffer(value);
      if (buffer.released) throw invalidState('The AudioBuffer has been released');
      if (state.buffer !== null) throw invalidState('An AudioBufferSourceNode buffer can only be assigned once');
      call(native.sourceSetBuffer, state.id, bufferIn(state.context, value).id);
      state.buffer = value;
    }
    get loop() { return requireNode(this).loop; }
    set loop(value) {
      const state = requireLive(this);
      call(native.sourceSetLoop, state.id, Boolean(value));
      state.loop = Boolean(value);
    }
    get loopStart() { return requireNode(this).loopStart; }
    set loopStart(value) {
      const v = +value;
      if (!numberIsFinite(v)) throw new TypeErrorCtor('loopStart must be finite');
      const state = requireLive(this);
      state.loopStart = v;
      state.loopPoints = true;
    }
    get loopEnd() { return requireNode(this).loopEnd; }
    set loopEnd(value) {
      const v = +value;
      if (!numberIsFinite(v)) throw new TypeErrorCtor('loopEnd must be finite');
      const state = requireLive(this);
      state.loopEnd = v;
      state.loopPoints = true;
    }
    start(...args) {
      const state = requireLive(this);
      startSource(this, state, args, native.sourceStart);
    }
    stop(when) {
      const state = requireLive(this);
      if (when === undefined) call(native.sourceStop, state.id);
      else call(native.sourceStopAt, state.id, finiteDouble(when, 'The stop time'));
    }
  }
  defineParams(AudioBufferSourceNode.prototype, ['playbackRate'], true);
  defineHandler(AudioBufferSourceNode.prototype, 'ended', requireNode);

  const BIQUAD_TYPES = ['lowpass', 'highpass', 'bandpass', 'lowshelf', 'highshelf', 'peaking', 'notch', 'allpass'];
  class BiquadFilterNode extends AudioNode {
    constructor(...args) {
      super(internal);
      nodeConstructor(this, args, native.createBiquadFilter, (self, state) => {
        state.type = 'lowpass';
        state.frequency = new AudioParam(internal, 'frequency', state.id);
        state.detune = new AudioParam(internal, 'detune', state.id);
        state.Q = new AudioParam(internal, 'Q', state.id);
        state.gain = new AudioParam(internal, 'filterGain', state.id);
      });
      if (args[0] !== internal) applyOptions(this, args[1], ['type', 'frequency', 'detune', 'Q', 'gain']);
    }
    get type() { return requireNode(this).type; }
    set type(value) {
      const text = String(value);
      const index = BIQUAD_TYPES.indexOf(text);
      if (index < 0) throw new TypeErrorCtor('Invalid BiquadFilterType');
      const state = requireLive(this);
      call(native.setBiquadType, state.id, index);
      state.type = text;
    }
    getFrequencyResponse(frequencyHz, magResponse, phaseResponse) {
      const state = requireLive(this);
      if (!(frequencyHz instanceof Float32ArrayCtor) || !(magResponse instanceof Float32ArrayCtor) ||
          !(phaseResponse instanceof Float32ArrayCtor)) throw new TypeErrorCtor('getFrequencyResponse requires Float32Arrays');
      if (magResponse.length !== frequencyHz.length || phaseResponse.length !== frequencyHz.length) {
        throw domError('The response arrays must be as long as the frequency array', 'InvalidAccessError');
      }
      call(native.frequencyResponse, state.id, frequencyHz, magResponse, phaseResponse);
    }
  }
  defineParams(BiquadFilterNode.prototype, ['frequency', 'detune', 'Q', 'gain'], true);

  const COMPRESSOR_PARAMS = ['threshold', 'knee', 'ratio', 'attack', 'release'];
  class DynamicsCompressorNode extends AudioNode {
    constructor(...args) {
      super(internal);
      nodeConstructor(this, args, native.createDynamicsCompressor, (self, state) => {
        for (const name of COMPRESSOR_PARAMS) state[name] = new AudioParam(internal, name, state.id);
        state.reduction = 0;
      });
      if (args[0] !== internal) applyOptions(this, args[1], COMPRESSOR_PARAMS);
    }
    get reduction() {
      const state = requireNode(this);
      try {
        state.reduction = native.compressorReduction(state.id);
      } catch (error) {
        // A closed context keeps the last reading.
      }
      return state.reduction;
    }
  }
  defineParams(DynamicsCompressorNode.prototype, COMPRESSOR_PARAMS, true);

  const CHANNEL_MODES = ['max', 'clamped-max', 'explicit'];
  const OVERSAMPLE = { none: 1, '2x': 2, '4x': 4 };
  class WaveShaperNode extends AudioNode {
    constructor(context, options) {
      super(internal);
      if (context === internal) throw illegalConstructor();
      if (!contextState.has(context)) throw new TypeErrorCtor('The first argument must be an AudioContext');
      contextOf(context);
      const state = nodeRecord(call(native.createWaveShaper), context);
      state.curve = null;
      state.oversample = 'none';
      state.channelCount = 2;
      state.channelCountMode = 'max';
      state.channelInterpretation = 'speakers';
      registerNode(this, state);
      try {
        applyOptions(this, options, ['curve', 'oversample', 'channelCount', 'channelCountMode', 'channelInterpretation']);
      } catch (error) {
        destroyNode(this);
        throw error;
      }
    }
    get context() { return requireNode(this).context; }
    get numberOfInputs() { requireNode(this); return 1; }
    get numberOfOutputs() { requireNode(this); return 1; }
    get curve() { return requireNode(this).curve; }
    set curve(value) {
      const state = requireLive(this);
      if (value === null || value === undefined) {
        call(native.waveShaperSetCurve, state.id, new Float32ArrayCtor(0));
        state.curve = null;
        return;
      }
      if (!(value instanceof Float32ArrayCtor)) throw new TypeErrorCtor('WaveShaperNode curve must be a Float32Array');
      const copy = new Float32ArrayCtor(value);
      call(native.waveShaperSetCurve, state.id, copy);
      state.curve = copy;
    }
    get oversample() { return requireNode(this).oversample; }
    set oversample(value) {
      const text = String(value);
      if (!(text in OVERSAMPLE)) return;
      const state = requireLive(this);
      call(native.waveShaperSetOversample, state.id, OVERSAMPLE[text]);
      state.oversample = text;
    }
    get channelCount() { return requireNode(this).channelCount; }
    set channelCount(value) {
      const count = Math.trunc(Number(value));
      if (!(count >= 1 && count <= 8)) throw notSupported('The native audio profile supports 1 to 8 channels');
      const state = requireLive(this);
      call(native.waveShaperSetChannels, state.id, count, CHANNEL_MODES.indexOf(state.channelCountMode),
        state.channelInterpretation === 'discrete' ? 1 : 0);
      state.channelCount = count;
    }
    get channelCountMode() { return requireNode(this).channelCountMode; }
    set channelCountMode(value) {
      const text = String(value);
      const mode = CHANNEL_MODES.indexOf(text);
      if (mode < 0) throw new TypeErrorCtor('Invalid ChannelCountMode');
      const state = requireLive(this);
      call(native.waveShaperSetChannels, state.id, state.channelCount, mode, state.channelInterpretation === 'discrete' ? 1 : 0);
      state.channelCountMode = text;
    }
    get channelInterpretation() { return requireNode(this).channelInterpretation; }
    set channelInterpretation(value) {
      const text = String(value);
      if (text !== 'speakers' && text !== 'discrete') throw new TypeErrorCtor('Invalid ChannelInterpretation');
      const state = requireLive(this);
      call(native.waveShaperSetChannels, state.id, state.channelCount, CHANNEL_MODES.indexOf(state.channelCountMode),
        text === 'discrete' ? 1 : 0);
      state.channelInterpretation = text;
    }
  }

  class ConvolverNode extends AudioNode {
    constructor(context, options) {
      super(internal);
      if (context === internal) throw illegalConstructor();
      if (!contextState.has(context)) throw new TypeErrorCtor('The first argument must be an AudioContext');
      contextOf(context);
      if (options !== undefined && options !== null && typeof options !== 'object') {
        throw new TypeErrorCtor('ConvolverOptions must be a dictionary');
      }
      const state = nodeRecord(call(native.createConvolver), context);
      state.buffer = null;
      state.normalize = true;
      state.channelCount = 2;
      state.channelCountMode = 'clamped-max';
      state.channelInterpretation = 'speakers';
      registerNode(this, state);
      try {
        if (options !== undefined && options !== null) {
          if (options.disableNormalization !== undefined) state.normalize = !options.disableNormalization;
          applyOptions(this, options, ['buffer', 'channelCount', 'channelCountMode', 'channelInterpretation']);
        }
      } catch (error) {
        destroyNode(this);
        throw error;
      }
    }
    get context() { return requireNode(this).context; }
    get numberOfInputs() { requireNode(this); return 1; }
    get numberOfOutputs() { requireNode(this); return 1; }
    get buffer() { return requireNode(this).buffer; }
    set buffer(value) {
      const state = requireLive(this);
      if (value === null || value === undefined) {
        call(native.convolverSetBuffer, state.id, 0, state.normalize ? 1 : 0);
        state.buffer = null;
        return;
      }
      const buffer = requireBuffer(value);
      if (buffer.released) throw invalidState('The AudioBuffer has been released');
      call(native.convolverSetBuffer, state.id, bufferIn(state.context, value).id, state.normalize ? 1 : 0);
      state.buffer = value;
    }
    get normalize() { return requireNode(this).normalize; }
    set normalize(value) { requireLive(this).normalize = Boolean(value); }
    get channelCount() { return requireNode(this).channelCount; }
    set channelCount(value) {
      const count = Number(value);
      if (count !== 1 && count !== 2) throw notSupported('ConvolverNode channelCount must be 1 or 2');
      const state = requireLive(this);
      call(native.convolverSetChannels, state.id, count, state.channelCountMode === 'explicit' ? 1 : 0,
        state.channelInterpretation === 'discrete' ? 1 : 0);
      state.channelCount = count;
    }
    get channelCountMode() { return requireNode(this).channelCountMode; }
    set channelCountMode(value) {
      const text = String(value);
      if (CHANNEL_MODES.indexOf(text) < 0) throw new TypeErrorCtor('Invalid ChannelCountMode');
      if (text === 'max') throw notSupported('ConvolverNode does not support max channelCountMode');
      const state = requireLive(this);
      call(native.convolverSetChannels, state.id, state.channelCount, text === 'explicit' ? 1 : 0,
        state.channelInterpretation === 'discrete' ? 1 : 0);
      state.channelCountMode = text;
    }
    get channelInterpretation() { return requireNode(this).channelInterpretation; }
    set channelInterpretation(value) {
      const text = String(value);
      if (text !== 'speakers' && text !== 'discrete') throw new TypeErrorCtor('Invalid ChannelInterpretation');
      const state = requireLive(this);
      call(native.convolverSetChannels, state.id, state.channelCount, state.channelCountMode === 'explicit' ? 1 : 0,
        text === 'discrete' ? 1 : 0);
      state.channelInterpretation = text;
    }
  }

  class MediaElementAudioSourceNode extends AudioNode {
    constructor(token, id, context, element) {
      super(internal);
      if (token !== internal) throw illegalConstructor();
      const state = nodeRecord(id, context);
      state.mediaElement = element;
      state.gain = new AudioParam(internal, 'gain', id);
      registerNode(this, state);
    }
    get mediaElement() { return requireNode(this).mediaElement; }
  }

  const LISTENER_PARAMS = ['positionX', 'positionY', 'positionZ', 'forwardX', 'forwardY', 'forwardZ', 'upX', 'upY', 'upZ'];
  class AudioListener {
    constructor(token, id) {
      if (token !== internal) throw illegalConstructor();
      const params = {};
      for (const name of LISTENER_PARAMS) params[name] = new AudioParam(internal, name, id);
      listenerState.set(this, { params });
    }
    setPosition(x, y, z) {
      const p = this.positionX; p.value = x; this.positionY.value = y; this.positionZ.value = z;
    }
    setOrientation(x, y, z, ux, uy, uz) {
      this.forwardX.value = x; this.forwardY.value = y; this.forwardZ.value = z;
      this.upX.value = ux; this.upY.value = uy; this.upZ.value = uz;
    }
  }
  for (const name of LISTENER_PARAMS) {
    defineProperty(AudioListener.prototype, name, {
      configurable: true, enumerable: false,
      get() {
        const state = this !== null && typeof this === 'object' ? listenerState.get(this) : undefined;
        if (state === undefined) throw illegal('AudioListener');
        return state.params[name];
      },
    });
  }

  // ---- contexts ----
  class BaseAudioContext extends BaseTarget {
    constructor(token) {
      if (token !== internal) throw illegalConstructor();
      super();
    }
    get state() {
      const state = requireContext(this);
      if (state.closed) return 'closed';
      // As in Chromium, a context that is starting reads running before its device has opened.
      const text = native.state();
      return state.starting && text === 'suspended' ? 'running' : text;
    }
    get destination() { return requireContext(this).destination; }
    get listener() { return requireContext(this).listener; }
    get currentTime() {
      const state = requireContext(this);
      return state.closed ? state.closedTime : call(native.currentTime);
    }
    get sampleRate() {
      const state = requireContext(this);
      return state.closed ? state.closedRate : call(native.sampleRate);
    }
    createGain() { const s = requireOpen(this); return new GainNode(internal, call(native.createGain), this, s); }
    createPanner() { requireOpen(this); return new PannerNode(internal, call(native.createPanner), this); }
    createStereoPanner() { requireOpen(this); return new StereoPannerNode(internal, call(native.createStereoPanner), this); }
    createOscillator() { requireOpen(this); return new OscillatorNode(internal, call(native.createOscillator), this); }
    createBiquadFilter() { requireOpen(this); return new BiquadFilterNode(internal, call(native.createBiquadFilter), this); }
    createDynamicsCompressor() {
      requireOpen(this);
      return new DynamicsCompressorNode(internal, call(native.createDynamicsCompressor), this);
    }
    createBufferSource() { requireOpen(this); return new AudioBufferSourceNode(internal, call(native.createBufferSource), this); }
    createWaveShaper() { return new WaveShaperNode(this); }
    createConvolver() { return new ConvolverNode(this); }
    createMediaElementSource(element) { return createMediaElementSource(this, element); }
    createBuffer(numberOfChannels, length, sampleRate) {
      requireOpen(this);
      const channels = Number(numberOfChannels);
      const frames = Number(length);
      const rate = +sampleRate;
      if (!numberIsFinite(mathFround(rate))) throw new TypeErrorCtor('The sample rate must be a finite float');
      const id = call(native.createBuffer, channels, frames, rate);
      return makeBuffer(this, id, channels, frames, rate);
    }
    decodeAudioData(audioData, successCallback, errorCallback) {
      const state = requireContext(this);
      const context = this;
      let promise;
      if (state.closed) {
        promise = rejected(closedError());
      } else {
        let pending;
        let counted = false;
        try {
          pending = native.decodeAudioData(audioData);
          state.pendingDecodes++;
          counted = true;
        } catch (error) {
          pending = rejected(error);
        }
        // A close waits for the decodes in flight, which end as they would have (as in Chromium).
        const settled = () => {
          if (counted && --state.pendingDecodes === 0 && state.closeAfterDecodes !== null) {
            const finish = state.closeAfterDecodes;
            state.closeAfterDecodes = null;
            then(resolved(undefined), finish);
          }
        };
        promise = then(resolved(pending), (payload) => {
          const buffer = makeBuffer(context, payload.id, payload.channels, payload.frames, payload.sampleRate);
          settled();
          return buffer;
        }, (error) => { settled(); throw brand(error); });
      }
      // The callbacks run as browsers run them: success with the buffer, error with the exception.
      if (typeof successCallback === 'function' || typeof errorCallback === 'function') {
        then(promise, (buffer) => { if (typeof successCallback === 'function') successCallback(buffer); },
          (error) => { if (typeof errorCallback === 'function') errorCallback(error); });
      }
      return promise;
    }
    suspend() {
      const state = contextState.get(this);
      if (state !== undefined) state.starting = false;
      return settleState(this, native.suspend);
    }
    resume() { return settleState(this, native.resume); }
    close() {
      const state = requireContext(this);
      if (state.closePromise !== null) return rejected(invalidState('Cannot close a closed AudioContext'));
      // A closed context keeps its clock and rate; its session may give way to a later context.
      try {
        state.closedTime = native.currentTime();
        state.closedRate = native.sampleRate();
        state.closedBaseLatency = native.baseLatency();
      } catch (error) { /* the binding may be gone */ }
      if (state.pendingDecodes === 0) {
        state.closePromise = closeSession(this, state);
        return state.closePromise;
      }
      // Decodes in flight finish first: the context reads closed and stops sounding now, and its
      // session closes once they have settled.
      try {
        const stopping = native.suspend();
        if (stopping !== undefined && stopping !== null) then(stopping, () => undefined, () => undefined);
      } catch (error) { /* closing goes on */ }
      state.closed = true;
      const context = this;
      state.closePromise = new PromiseCtor((resolve, reject) => {
        state.closeAfterDecodes = () => {
          useContext(state);
          then(closeSession(context, state), resolve, reject);
        };
      });
      notifyContextState(this);
      return state.closePromise;
    }
  }
  // Closes the context's session (the context routed); the close's promise.
  function closeSession(context, state) {
    const wasClosed = state.closed;
    try {
      native.close();
    } catch (error) {
      return rejected(brand(error));
    }
    state.closed = true;
    state.baselineBudget.closed = true;
    for (const baselines of state.baselineBudget.channels) {
      for (const baseline of baselines.values()) state.baselineBudget.bytes -= baseline.byteLength;
      baselines.clear();
    }
    state.baselineBudget.channels.clear();
    for (const [id, node] of sources) {
      const record = nodeState.get(node);
      if (record === undefined || record.context === context) sources.delete(id);
    }
    if (!wasClosed) notifyContextState(context);
    return resolved(undefined);
  }
  defineHandler(BaseAudioContext.prototype, 'statechange', requireContext);

  function settleState(context, operation) {
    const state = requireContext(context);
    if (state.closed) return rejected(closedError());
    let result;
    try {
      result = operation();
    } catch (error) {
      return rejected(brand(error));
    }
    if (result === undefined || result === null) {
      notifyContextState(context);
      return resolved(undefined);
    }
    return then(result, () => { notifyContextState(context); return undefined; }, (error) => { throw brand(error); });
  }

  class AudioContext extends BaseAudioContext {
    constructor() {
      super(internal);
      const options = arguments[0];
      let sampleRate;
      if (options !== undefined && options !== null) {
        if (typeof options !== 'object' && typeof options !== 'function') throw new TypeErrorCtor('AudioContext options must be a dictionary');
        const hint = options.latencyHint;
        if (hint !== undefined) {
          if (typeof hint === 'number') {
            if (!numberIsFinite(hint)) throw new TypeErrorCtor('Invalid latencyHint');
          } else {
            const text = String(hint);
            if (text !== 'balanced' && text !== 'interactive' && text !== 'playback') throw new TypeErrorCtor('Invalid latencyHint');
          }
        }
        if (options.sampleRate !== undefined) {
          sampleRate = mathFround(+options.sampleRate);
          if (!numberIsFinite(sampleRate)) throw new TypeErrorCtor('Invalid sampleRate');
        }
      }
      // Audio elements that played before the page made a context made one of their own: the page's
      // context is that one, so that they share its device.
      if (elementsContext !== null) {
        const adopted = elementsContext;
        const adoptedState = contextState.get(adopted);
        elementsContext = null;
        if (!adoptedState.closed) useContext(adoptedState);
        if (!adoptedState.closed && (sampleRate === undefined || sampleRate === native.sampleRate())) {
          currentContext = adopted;
          return adopted;
        }
      }
      // Contexts open side by side, each on a session (and device) of its own.
      const key = call(native.open);
      call(native.create, sampleRate);
      const listenerId = call(native.createListener);
      currentContext = this;
      const state = {
        key, closedTime: 0, closedRate: 0, closedBaseLatency: 0,
        destination: null, listener: new AudioListener(internal, listenerId), closed: false, closePromise: null, pendingDecodes: 0, closeAfterDecodes: null,
        reportedState: 'suspended', onstatechange: null, starting: false,
        baselineBudget: { bytes: 0, channels: new SetCtor(), closed: false },
      };
      contextState.set(this, state);
      state.destination = new AudioDestinationNode(internal, this);
      state.reportedState = native.state();
      // A game has no autoplay gesture to wait for: the context starts as it would in a click
      // handler, running once the device is open.
      const context = this;
      try {
        const started = native.resume();
        if (started === undefined || started === null) {
          // The change is told after the constructor returns, when the page can listen for it.
          then(resolved(undefined), () => notifyContextState(context));
        } else {
          state.starting = true;
          const settle = () => {
            state.starting = false;
            notifyContextState(context);
          };
          then(started, settle, settle);
        }
      } catch (error) {
        // The device could not start; the context stays suspended until the game resumes it.
      }
    }
    get baseLatency() {
      const state = requireContext(this);
      return state.closed ? state.closedBaseLatency : call(native.baseLatency);
    }
    // A closed context has no output any more.
    get outputLatency() {
      const state = requireContext(this);
      return state.closed ? 0 : call(native.outputLatency);
    }
  }

  // ---- HTML audio elements ----
  const MEDIA_LIMIT = 64 * 1024 * 1024;
  const mediaPlayers = new WeakMapCtor();
  function elementState(element) {
    const state = audioElementState === undefined ? undefined : audioElementState(element);
    if (state === undefined || state === null) throw new TypeErrorCtor('The media element is not a DomCore audio element');
    return state;
  }
  function mediaPlayer(element, context) {
    let player = mediaPlayers.get(element);
    if (player === undefined) {
      let ctx = context || (currentContext !== null && !contextState.get(currentContext).closed ? currentContext : null);
      if (ctx === null) {
        ctx = new AudioContext();
        elementsContext = ctx;
      }
      player = {
        element, context: ctx, state: elementState(element), output: null, voice: null, buffer: null, pending: null,
        controller: null, starting: null, routed: false, startedAt: 0, generation: 0,
      };
      mediaPlayers.set(element, player);
    } else if (context && player.context !== context) {
      throw invalidState('The media element belongs to another AudioContext');
    }
    return player;
  }
  function playerTime(player) {
    const state = player.state;
    if (player.voice === null) return state.currentTime;
    const position = state.currentTime + player.context.currentTime - player.startedAt;
    const duration = player.buffer === null ? 0 : player.buffer.duration;
    if (state.loop && duration > 0) return position % duration;
    return Math.min(position, duration);
  }
  function setVolume(player) {
    if (player.output === null) return;
    const id = nodeState.get(player.output).id;
    call(native.gainSetValue, id, player.state.muted ? 0 : player.state.volume);
  }
  function pausePlayer(player) {
    if (player.voice === null) return;
    const voice = player.voice;
    player.state.currentTime = playerTime(player);
    player.voice = null;
    voice.onended = null;
    try { voice.stop(); } catch (error) { /* already ended */ }
  }
  function loadPlayer(player) {
    if (player.pending !== null) return player.pending;
    const state = player.state;
    if (!state.src) {
      player.pending = rejected(notSupported('The audio element has no source'));
      return player.pending;
    }
    const generation = player.generation;
    const Controller = globalThis.AbortController;
    player.controller = typeof Controller === 'function' ? new Controller() : null;
    const fetchFunction = globalThis.fetch;
    const init = player.controller === null ? undefined : { signal: player.controller.signal };
    player.pending = then(then(resolved(undefined), () => fetchFunction(player.element.src, init)), (response) => {
      if (!response.ok) throw notSupported('The audio resource could not be fetched');
      const length = response.headers && typeof response.headers.get === 'function' ? response.headers.get('content-length') : null;
      if (length !== null && Number(length) > MEDIA_LIMIT) throw domError('The media resource exceeds 64 MiB', 'QuotaExceededError');
      return response.arrayBuffer();
    });
    player.pending = then(player.pending, (bytes) => {
      if (bytes.byteLength > MEDIA_LIMIT) throw domError('The media resource exceeds 64 MiB', 'QuotaExceededError');
      if (generation !== player.generation) throw domError('Media load replaced', 'AbortError');
      return player.context.decodeAudioData(bytes);
    });
    player.pending = then(player.pending, (buffer) => {
      if (generation !== player.generation) {
        buffer.close();
        throw domError('Media load replaced', 'AbortError');
      }
      player.buffer = buffer;
      state.duration = buffer.duration;
      state.readyState = 4;
      for (const type of ['loadedmetadata', 'canplaythrough']) {
        const event = EventCtor !== undefined ? new EventCtor(type, { cancelable: true }) : { type, target: player.element };
        dispatchTrustedEvent(player.element, event);
      }
      return buffer;
    });
    return player.pending;
  }
  function playPlayer(player) {
    const generation = player.generation;
    return then(loadPlayer(player), () => {
      const state = player.state;
      if (generation !== player.generation || state.paused) throw domError('Media playback interrupted', 'AbortError');
      if (player.voice !== null) return player.starting === null ? undefined : player.starting;
      const duration = player.buffer.duration;
      if (state.currentTime >= duration) state.currentTime = 0;
      if (player.output === null) {
        player.output = player.context.createGain();
        player.output.connect(player.context.destination);
      }
      setVolume(player);
      const voice = player.context.createBufferSource();
      try {
        voice.buffer = player.buffer;
        voice.loop = Boolean(state.loop);
        voice.connect(player.output);
        voice.onended = () => {
          if (player.voice !== voice) return;
          player.voice = null;
          state.currentTime = duration;
          state.paused = true;
          state.ended = true;
          const event = EventCtor !== undefined ? new EventCtor('ended', { cancelable: true }) : { type: 'ended', target: player.element };
          dispatchTrustedEvent(player.element, event);
        };
        player.startedAt = player.context.currentTime;
        startSource(voice, requireLive(voice), [0, state.currentTime, undefined], native.sourceStartConfirmed);
      } catch (error) {
        voice.onended = null;
        try { destroyNode(voice); } catch (ignored) { /* nothing to undo */ }
        throw error;
      }
      player.voice = voice;
      state.ended = false;
      if (player.routed) return undefined;
      const starting = then(player.context.resume(), () => {
        if (player.voice !== voice) throw domError('Media playback interrupted', 'AbortError');
        return undefined;
      }, (error) => {
        if (player.voice === voice) pausePlayer(player);
        throw error;
      });
      player.starting = starting;
      then(starting, () => { if (player.starting === starting) player.starting = null; },
        () => { if (player.starting === starting) player.starting = null; });
      return starting;
    });
  }
  function resetPlayer(player) {
    try {
      pausePlayer(player);
    } finally {
      player.voice = null;
      player.generation += 1;
      if (player.controller !== null) {
        try { player.controller.abort(); } catch (error) { /* nothing to abort */ }
      }
      player.controller = null;
      const buffer = player.buffer;
      player.buffer = null;
      player.pending = null;
      player.state.currentTime = 0;
      player.state.duration = NaN;
      player.state.readyState = 0;
      player.state.ended = false;
      if (buffer !== null) buffer.close();
    }
  }
  function releasePlayer(player) {
    let failure;
    const step = (fn) => { try { fn(); } catch (error) { if (failure === undefined) failure = error; } };
    const voice = player.voice;
    step(() => resetPlayer(player));
    if (voice !== null) step(() => destroyNode(voice));
    if (!player.routed && player.output !== null) {
      const output = player.output;
      step(() => destroyNode(output));
      player.output = null;
    }
    player.starting = null;
    if (failure !== undefined) throw failure;
  }
  function audioMedia(element, ignored, operation, ...args) {
    const existing = mediaPlayers.get(element);
    const creates = operation === 'attach' || operation === 'load' || operation === 'reload' || operation === 'play';
    if (existing === undefined && !creates) {
      const state = elementState(element);
      if (operation === 'seek') state.currentTime = Number(args[0]);
      if (operation === 'time') return state.currentTime;
      return undefined;
    }
    const player = existing || mediaPlayer(element, null);
    player.state = elementState(element);
    switch (operation) {
      case 'attach': return undefined;
      case 'load': return loadPlayer(player);
      case 'reload': resetPlayer(player); return loadPlayer(player);
      case 'play': return playPlayer(player);
      case 'pause': pausePlayer(player); return undefined;
      case 'time': return playerTime(player);
      case 'reset': resetPlayer(player); return undefined;
      case 'release': releasePlayer(player); return undefined;
      case 'volume': setVolume(player); return undefined;
      case 'loop':
        if (player.voice !== null) player.voice.loop = Boolean(player.state.loop);
        return undefined;
      case 'seek':
        pausePlayer(player);
        player.state.currentTime = Number(args[0]);
        if (!player.state.paused) then(playPlayer(player), undefined, () => {});
        return undefined;
      default: return undefined;
    }
  }
  function createMediaElementSource(context, element) {
    const state = requireContext(context);
    if (state.closed) throw closedError();
    const Element = globalThis.HTMLAudioElement;
    if (typeof Element !== 'function' || !(element instanceof Element)) throw new TypeErrorCtor('Expected an HTMLAudioElement');
    const existing = mediaPlayers.get(element);
    if (existing !== undefined && existing.routed) throw invalidState('The media element already has a MediaElementAudioSourceNode');
    const player = mediaPlayer(element, context);
    pausePlayer(player);
    if (player.output !== null) destroyNode(player.output);
    const id = call(native.createMediaElementSource);
    const node = new MediaElementAudioSourceNode(internal, id, context, element);
    player.output = node;
    player.routed = true;
    call(native.gainSetValue, id, element.muted ? 0 : element.volume);
    if (!element.paused) then(playPlayer(player), undefined, () => {});
    return node;
  }
  if (setAudioMedia !== undefined) setAudioMedia(audioMedia);

  native.setEndedDispatcher(sourceEnded);

  const globals = [
    ['AudioContext', AudioContext], ['BaseAudioContext', BaseAudioContext], ['AudioNode', AudioNode],
    ['AudioParam', AudioParam], ['AudioBuffer', AudioBuffer], ['AudioBufferSourceNode', AudioBufferSourceNode],
    ['AudioDestinationNode', AudioDestinationNode], ['AudioListener', AudioListener], ['GainNode', GainNode],
    ['PannerNode', PannerNode], ['StereoPannerNode', StereoPannerNode], ['OscillatorNode', OscillatorNode],
    ['BiquadFilterNode', BiquadFilterNode], ['DynamicsCompressorNode', DynamicsCompressorNode],
    ['ConvolverNode', ConvolverNode], ['WaveShaperNode', WaveShaperNode],
    ['MediaElementAudioSourceNode', MediaElementAudioSourceNode],
  ];
  for (const [name, ctor] of globals) {
    defineProperty(ctor.prototype, Symbol.toStringTag, { value: name, writable: false, enumerable: false, configurable: false });
    defineProperty(globalThis, name, { value: ctor, writable: true, configurable: true, enumerable: false });
  }
})();
