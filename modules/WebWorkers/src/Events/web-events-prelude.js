// Events, event targets, abort signals, message channels and the dedicated worker global scope.
// Evaluated once per realm before any guest script; everything it relies on is captured here, and
// no method is looked up on an object a guest can reach.
(function () {
  'use strict';

  // -- start: the bootstrap object and the realm's clone helpers
  const global = globalThis;
  const bootstrap = global.__webEventsBootstrap;
  delete global.__webEventsBootstrap;
  const structuredCloneFunction = global.structuredClone;
  const markUncloneableFunction = global.__tovarinMarkUncloneable;
  const workerScopeKind = bootstrap.workerGlobalScope;
  if (workerScopeKind !== undefined) {
    delete global.__tovarinMarkUncloneable;
  }
  const scheduleTask = bootstrap.scheduleTask;
  if (typeof scheduleTask === 'function' &&
      (typeof structuredCloneFunction !== 'function' || typeof markUncloneableFunction !== 'function')) {
    throw new TypeError('MessageChannel requires structuredClone and markUncloneable');
  }
  const nativeReportListenerError = bootstrap.reportListenerError;
  const promiseHasHandler = bootstrap.promiseHasHandler;
  const reportUnhandledRejection = bootstrap.reportUnhandledRejection;

  // -- captured built-ins
  const ObjectFreeze = Object.freeze;
  const ObjectCreate = Object.create;
  const ObjectDefineProperty = Object.defineProperty;
  const ObjectGetOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const ObjectGetOwnPropertyNames = Object.getOwnPropertyNames;
  const ObjectGetPrototypeOf = Object.getPrototypeOf;
  const ObjectSetPrototypeOf = Object.setPrototypeOf;
  const ReflectApply = Reflect.apply;
  const ReflectDefineProperty = Reflect.defineProperty;
  const ReflectOwnKeys = Reflect.ownKeys;
  const ErrorConstructor = Error;
  const TypeErrorConstructor = TypeError;
  const RangeErrorConstructor = RangeError;
  const StringConstructor = String;
  const NumberConstructor = Number;
  const MathFloor = Math.floor;
  const NumberIsFinite = Number.isFinite;
  const BigInt = globalThis.BigInt;
  const PromiseConstructor = Promise;
  const promiseThen = Promise.prototype.then;
  const promiseResolve = Promise.resolve;
  const promiseReject = Promise.reject;
  const SymbolIterator = Symbol.iterator;
  const SymbolAsyncIterator = Symbol.asyncIterator;
  const SymbolToStringTag = Symbol.toStringTag;
  const SymbolHasInstance = Symbol.hasInstance;
  const WeakRefConstructor = WeakRef;
  const weakRefDeref = WeakRef.prototype.deref;
  const FinalizationRegistryConstructor = typeof FinalizationRegistry === 'function' ? FinalizationRegistry : undefined;
  const registryRegister = FinalizationRegistryConstructor ? FinalizationRegistryConstructor.prototype.register : undefined;
  const registryUnregister = FinalizationRegistryConstructor ? FinalizationRegistryConstructor.prototype.unregister : undefined;
  const WeakMapConstructor = WeakMap;
  const weakMapMethods = { get: WeakMap.prototype.get, set: WeakMap.prototype.set, has: WeakMap.prototype.has, delete: WeakMap.prototype.delete };
  const MapConstructor = Map;
  const mapMethods = { get: Map.prototype.get, set: Map.prototype.set, has: Map.prototype.has, delete: Map.prototype.delete };
  const mapForEach = Map.prototype.forEach;
  const functionHasInstance = Function.prototype[Symbol.hasInstance];
  const ReflectSetPrototypeOf = Reflect.setPrototypeOf;
  const SetConstructor = Set;
  const setMethods = { add: Set.prototype.add, has: Set.prototype.has, delete: Set.prototype.delete, clear: Set.prototype.clear, forEach: Set.prototype.forEach };
  const setSize = ObjectGetOwnPropertyDescriptor(Set.prototype, 'size').get;
  const setTimeoutFunction = global.setTimeout;
  const dateNow = Date.now;
  const stringSlice = String.prototype.slice;
  const stringIndexOf = String.prototype.indexOf;
  const stringLastIndexOf = String.prototype.lastIndexOf;
  const stringSplit = String.prototype.split;
  const stringTrim = String.prototype.trim;
  const stringStartsWith = String.prototype.startsWith;
  const regExpExec = RegExp.prototype.exec;
  let timeSource;
  {
    const performanceObject = global.performance;
    const now = performanceObject !== undefined && performanceObject !== null ? performanceObject.now : undefined;
    if (typeof now === 'function') {
      timeSource = () => ReflectApply(now, performanceObject, []);
    } else {
      const origin = dateNow();
      timeSource = () => dateNow() - origin;
    }
  }

  // Collections whose methods are own properties, so that guest patches of the prototypes do not
  // reach them (the instances themselves never leave this closure).
  function ownMethods(target, methods) {
    for (const key of ReflectOwnKeys(methods)) {
      ObjectDefineProperty(target, key, { value: methods[key] });
    }
    return target;
  }
  const newWeakMap = () => ownMethods(new WeakMapConstructor(), weakMapMethods);
  const newMap = () => ownMethods(new MapConstructor(), mapMethods);
  const newSet = () => ownMethods(new SetConstructor(), setMethods);
  const sizeOf = (set) => ReflectApply(setSize, set, []);
  const deref = (ref) => ReflectApply(weakRefDeref, ref, []);
  const newWeakRef = (value) => new WeakRefConstructor(value);
  const append = (array, value) => { array[array.length] = value; };
  const copyArray = (array) => {
    const out = [];
    for (let i = 0; i < array.length; i++) out[i] = array[i];
    return out;
  };
  const setValues = (set) => {
    const out = [];
    ReflectApply(setMethods.forEach, set, [(value) => { out[out.length] = value; }]);
    return out;
  };
  const newRegistry = (cleanup) => (FinalizationRegistryConstructor ? new FinalizationRegistryConstructor(cleanup) : undefined);
  const register = (registry, target, held, token) => {
    if (registry !== undefined) ReflectApply(registryRegister, registry, token === undefined ? [target, held] : [target, held, token]);
  };
  const unregister = (registry, token) => {
    if (registry !== undefined) ReflectApply(registryUnregister, registry, [token]);
  };
  const then = (promise, onFulfilled, onRejected) => ReflectApply(promiseThen, promise, [onFulfilled, onRejected]);
  const resolved = (value) => ReflectApply(promiseResolve, PromiseConstructor, [value]);
  const rejected = (reason) => ReflectApply(promiseReject, PromiseConstructor, [reason]);
  const isObject = (value) => (typeof value === 'object' && value !== null) || typeof value === 'function';
  const markUncloneable = (value) => { if (typeof markUncloneableFunction === 'function') markUncloneableFunction(value); };

  function defineHidden(target, key, value) {
    ObjectDefineProperty(target, key, { value, writable: true, configurable: true, enumerable: false });
  }
  function renameFunction(fn, name) {
    ObjectDefineProperty(fn, 'name', { value: name, configurable: true });
    return fn;
  }
  function illegal(name) {
    return new TypeErrorConstructor('Illegal invocation on ' + name);
  }

  // -- script-wide state shared by events, abort signals, channels and the worker scope
  let taskGeneration = 0;
  let dispatchDepth = 0;
  let currentEventReference;
  let currentListenerEventReference;
  let currentEventTracking = false;
  let exceptionEventReporter;
  let reportingException = -1;
  let interruptedTaskRecovery;
  let audioMedia;
  let audioElementStateReader;

  // ---------------------------------------------------------------------------------------------
  // Stack-frame location of guest code in a stack text.
  let ownFileName;
  const frameLinePattern = /^\s+at /;
  const headerPattern = /^(?:[A-Za-z_$][\w$]*(?:Error|DOMException)(?::|$)|[A-Z][\w$]*: )/;
  const locationPattern = /^(.*):(\d+):(\d+)$/;
  const schemeAtPattern = /@(?=[A-Za-z][A-Za-z0-9+.-]*:|[\\/])/;

  function pathOf(fileName) {
    let path = fileName;
    const scheme = ReflectApply(regExpExec, /^[A-Za-z][A-Za-z0-9+.-]*:(\/\/[^/]*)?/, [path]);
    if (scheme !== null) path = ReflectApply(stringSlice, path, [scheme[0].length]);
    const query = ReflectApply(regExpExec, /[?#]/, [path]);
    if (query !== null) path = ReflectApply(stringSlice, path, [0, query.index]);
    return path;
  }
  function isHostFrame(fileName) {
    if (fileName === ownFileName) return true;
    if (ReflectApply(stringStartsWith, fileName, ['tovarin://'])) return true;
    const path = pathOf(fileName);
    if (path === '/__vessel-worker.js') return true;
    return ReflectApply(stringStartsWith, path, ['/__vessel/']) && !ReflectApply(stringStartsWith, path, ['/__vessel/libraries/']);
  }
  function frameLocation(line, v8Style) {
    if (v8Style) {
      let location = ReflectApply(stringSlice, ReflectApply(stringTrim, line, []), [3]);
      if (location.length > 0 && location[location.length - 1] === ')') {
        let depth = 0;
        let open = -1;
        let outerOpen = -1;
        for (let i = location.length - 2; i >= 0; i--) {
          const ch = location[i];
          if (ch === ')') depth++;
          else if (ch === '(') {
            if (depth === 0) { open = i; break; }
            depth--;
          }
        }
        if (open > 0) {
          // A "(" left open before the chosen one: use that group's when a space precedes it.
          let balance = 0;
          for (let i = open - 1; i >= 0; i--) {
            const ch = location[i];
            if (ch === ')') balance++;
            else if (ch === '(') {
              if (balance === 0) { outerOpen = i; break; }
              balance--;
            }
          }
          if (outerOpen > 0 && location[outerOpen - 1] === ' ') open = outerOpen;
        }
        if (open <= 0 || location[open - 1] !== ' ') {
          open = ReflectApply(stringIndexOf, location, [' (']);
          if (open < 0) return undefined;
          open += 1;
        }
        location = ReflectApply(stringSlice, location, [open + 1, location.length - 1]);
      }
      if (ReflectApply(stringStartsWith, location, ['eval at '])) {
        const cut = ReflectApply(stringLastIndexOf, location, ['), ']);
        if (cut >= 0) location = ReflectApply(stringSlice, location, [cut + 3]);
      }
      return location;
    }
    if (ReflectApply(regExpExec, headerPattern, [line]) !== null) return undefined;
    const scheme = ReflectApply(regExpExec, schemeAtPattern, [line]);
    let at = scheme !== null ? scheme.index : ReflectApply(stringLastIndexOf, line, ['@']);
    if (at < 0) return undefined;
    return ReflectApply(stringTrim, ReflectApply(stringSlice, line, [at + 1]), []);
  }
  function parseFrames(stack, includeHost) {
    const lines = ReflectApply(stringSplit, stack, ['\n']);
    let v8Style = false;
    for (let i = 0; i < lines.length; i++) {
      if (ReflectApply(regExpExec, frameLinePattern, [lines[i]]) !== null) { v8Style = true; break; }
    }
    for (let i = 0; i < lines.length; i++) {
      const line = lines[i];
      if (v8Style && ReflectApply(regExpExec, frameLinePattern, [line]) === null) continue;
      const location = frameLocation(line, v8Style);
      if (location === undefined) continue;
      const match = ReflectApply(regExpExec, locationPattern, [location]);
      if (match === null) continue;
      const filename = match[1];
      if (!includeHost && isHostFrame(filename)) continue;
      return { line, filename, lineno: NumberConstructor(match[2]), colno: NumberConstructor(match[3]) };
    }
    return undefined;
  }
  function exceptionFrame(stack, error) {
    if (ownFileName === undefined) {
      const probe = parseFrames(StringConstructor(new ErrorConstructor().stack), true);
      ownFileName = probe !== undefined ? probe.filename : '';
    }
    if (typeof stack !== 'string') return undefined;
    let text = stack;
    if (error !== undefined && error !== null && typeof error === 'object') {
      let name = 'Error';
      let message = '';
      try {
        if (error.name !== undefined) name = StringConstructor(error.name);
        if (error.message !== undefined) message = StringConstructor(error.message);
      } catch (ignored) {}
      const header = name === '' ? message : message === '' ? name : name + ': ' + message;
      if (text === header) text = '';
      else if (ReflectApply(stringStartsWith, text, [header + '\n'])) text = ReflectApply(stringSlice, text, [header.length + 1]);
    }
    return parseFrames(text, false);
  }
  function errorLocation(error, reportingStack) {
    let frame;
    if (error instanceof ErrorConstructor) {
      let stack;
      try { stack = error.stack; } catch (ignored) {}
      if (typeof stack === 'string') frame = exceptionFrame(stack, error);
    }
    if (frame === undefined && typeof reportingStack === 'string') frame = exceptionFrame(reportingStack);
    return frame;
  }
  function captureLocation() {
    let stack;
    try { stack = new ErrorConstructor().stack; } catch (ignored) {}
    return typeof stack === 'string' ? stack : undefined;
  }

  // ---------------------------------------------------------------------------------------------
  // Listener-error reporting.
  function reportExceptionEvent(reporter, error, reportingStack) {
    if (typeof reporter !== 'function') return false;
    if (reportingException === taskGeneration) return false;
    reportingException = taskGeneration;
    try {
      return reporter(error, reportingStack);
    } finally {
      reportingException = -1;
    }
  }
  function reportListenerError(error, cause, reportingStack) {
    if (cause === undefined) cause = 'listener-exception';
    if (exceptionEventReporter !== undefined && reportExceptionEvent(exceptionEventReporter, error, reportingStack)) return;
    let message = 'Uncaught exception in event listener';
    let stack = reportingStack === undefined ? '' : reportingStack;
    try {
      if (error instanceof ErrorConstructor) {
        message = StringConstructor(error.name) + ': ' + StringConstructor(error.message);
        const errorStack = error.stack;
        if (typeof errorStack === 'string' && (reportingStack === undefined || exceptionFrame(errorStack, error) !== undefined)) {
          stack = errorStack;
        }
      } else {
        message = StringConstructor(error);
      }
    } catch (ignored) {}
    if (typeof stack !== 'string') stack = StringConstructor(stack);
    if (cause === 'listener-exception') nativeReportListenerError(message, stack);
    else nativeReportListenerError(message, stack, cause);
  }

  // ---------------------------------------------------------------------------------------------
  // DOMException.
  const domExceptionNames = [
    ['IndexSizeError', 1], ['HierarchyRequestError', 3], ['WrongDocumentError', 4], ['InvalidCharacterError', 5],
    ['NoModificationAllowedError', 7], ['NotFoundError', 8], ['NotSupportedError', 9], ['InUseAttributeError', 10],
    ['InvalidStateError', 11], ['SyntaxError', 12], ['InvalidModificationError', 13], ['NamespaceError', 14],
    ['InvalidAccessError', 15], ['TypeMismatchError', 17], ['SecurityError', 18], ['NetworkError', 19],
    ['AbortError', 20], ['URLMismatchError', 21], ['QuotaExceededError', 22], ['TimeoutError', 23],
    ['InvalidNodeTypeError', 24], ['DataCloneError', 25],
  ];
  const domExceptionConstants = [
    'INDEX_SIZE_ERR', 'DOMSTRING_SIZE_ERR', 'HIERARCHY_REQUEST_ERR', 'WRONG_DOCUMENT_ERR', 'INVALID_CHARACTER_ERR',
    'NO_DATA_ALLOWED_ERR', 'NO_MODIFICATION_ALLOWED_ERR', 'NOT_FOUND_ERR', 'NOT_SUPPORTED_ERR', 'INUSE_ATTRIBUTE_ERR',
    'INVALID_STATE_ERR', 'SYNTAX_ERR', 'INVALID_MODIFICATION_ERR', 'NAMESPACE_ERR', 'INVALID_ACCESS_ERR',
    'VALIDATION_ERR', 'TYPE_MISMATCH_ERR', 'SECURITY_ERR', 'NETWORK_ERR', 'ABORT_ERR', 'URL_MISMATCH_ERR',
    'QUOTA_EXCEEDED_ERR', 'TIMEOUT_ERR', 'INVALID_NODE_TYPE_ERR', 'DATA_CLONE_ERR',
  ];
  const domExceptionCodes = newMap();
  for (let i = 0; i < domExceptionNames.length; i++) domExceptionCodes.set(domExceptionNames[i][0], domExceptionNames[i][1]);
  const domExceptionState = newWeakMap();
  class DOMException extends ErrorConstructor {
    constructor(message = '', name = 'Error') {
      super();
      domExceptionState.set(this, { message: StringConstructor(message), name: StringConstructor(name) });
    }
    get name() {
      const state = domExceptionState.get(this);
      if (state === undefined) throw illegal('DOMException');
      return state.name;
    }
    get message() {
      const state = domExceptionState.get(this);
      if (state === undefined) throw illegal('DOMException');
      return state.message;
    }
    get code() {
      const state = domExceptionState.get(this);
      if (state === undefined) throw illegal('DOMException');
      const code = domExceptionCodes.get(state.name);
      return code === undefined ? 0 : code;
    }
  }
  for (let i = 0; i < domExceptionConstants.length; i++) {
    const descriptor = { value: i + 1, enumerable: true, writable: false, configurable: false };
    ObjectDefineProperty(DOMException, domExceptionConstants[i], descriptor);
    ObjectDefineProperty(DOMException.prototype, domExceptionConstants[i], descriptor);
  }
  const newDOMException = (message, name) => new DOMException(message, name);

  // ---------------------------------------------------------------------------------------------
  // Events.
  const NONE = 0, CAPTURING_PHASE = 1, AT_TARGET = 2, BUBBLING_PHASE = 3;
  const eventStates = newWeakMap();
  const errorEventStates = newWeakMap();
  const promiseRejectionEventStates = newWeakMap();
  const customEventStates = newWeakMap();
  const progressEventStates = newWeakMap();
  const messageEventStates = newWeakMap();

  const isTrustedGetter = renameFunction(function () {
    const state = eventStates.get(this);
    if (state === undefined) throw illegal('Event');
    return state.trusted;
  }, 'get isTrusted');

  function roundedTimestamp() {
    return MathFloor(timeSource() * 200) / 200;
  }
  function newEventState(type, bubbles, cancelable, composed) {
    return {
      initialized: true, trusted: false, type, bubbles, cancelable, composed,
      target: null, currentTarget: null, relatedTarget: null, touchTargets: undefined,
      phase: NONE, timestamp: roundedTimestamp(),
      defaultPrevented: false, propagationStopped: false, immediateStopped: false, inPassiveListener: false,
      dispatching: -1, frame: null, eventReference: undefined,
    };
  }
  function readEventInit(init) {
    if (init === undefined || init === null) return { bubbles: false, cancelable: false, composed: false, dict: undefined };
    if (!isObject(init)) throw new TypeErrorConstructor('Event init must be a dictionary');
    return { bubbles: !!init.bubbles, cancelable: !!init.cancelable, composed: !!init.composed, dict: init };
  }
  function setupEvent(event, type, init) {
    const state = newEventState(StringConstructor(type), init.bubbles, init.cancelable, init.composed);
    eventStates.set(event, state);
    ObjectDefineProperty(event, 'isTrusted', { get: isTrustedGetter, enumerable: true, configurable: false });
    markUncloneable(event);
    return state;
  }
  function requireEvent(event, name) {
    const state = eventStates.get(event);
    if (state === undefined) throw illegal(name === undefined ? 'Event' : name);
    if (state.dispatching !== -1 && state.dispatching !== taskGeneration) finishDispatch(state, state.frame, false);
    return state;
  }
  function initializeEventState(state, type, bubbles, cancelable) {
    if (state.dispatching !== -1) return false;
    state.initialized = true;
    state.trusted = false;
    state.type = StringConstructor(type);
    state.bubbles = !!bubbles;
    state.cancelable = !!cancelable;
    state.defaultPrevented = false;
    state.propagationStopped = false;
    state.immediateStopped = false;
    return true;
  }
  function preventDefaultState(state) {
    if (state.cancelable && !state.inPassiveListener) state.defaultPrevented = true;
  }

  class Event {
    constructor(type, init = undefined) {
      if (arguments.length === 0) throw new TypeErrorConstructor('Event type is required');
      const options = readEventInit(init);
      setupEvent(this, type, options);
    }
    get type() { return requireEvent(this).type; }
    get target() { return requireEvent(this).target; }
    get currentTarget() { return requireEvent(this).currentTarget; }
    get srcElement() { return requireEvent(this).target; }
    get eventPhase() { return requireEvent(this).phase; }
    get bubbles() { return requireEvent(this).bubbles; }
    get cancelable() { return requireEvent(this).cancelable; }
    get composed() { return requireEvent(this).composed; }
    get timeStamp() { return requireEvent(this).timestamp; }
    get defaultPrevented() { return requireEvent(this).defaultPrevented; }
    get cancelBubble() { return requireEvent(this).propagationStopped; }
    set cancelBubble(value) { const state = requireEvent(this); if (value) state.propagationStopped = true; }
    get returnValue() { return !requireEvent(this).defaultPrevented; }
    set returnValue(value) { const state = requireEvent(this); if (!value) preventDefaultState(state); }
    composedPath() { return composedPath(requireEvent(this)); }
    preventDefault() { preventDefaultState(requireEvent(this)); }
    stopPropagation() { requireEvent(this).propagationStopped = true; }
    stopImmediatePropagation() {
      const state = requireEvent(this);
      state.propagationStopped = true;
      state.immediateStopped = true;
    }
    initEvent(type, bubbles = false, cancelable = false) {
      const state = requireEvent(this);
      if (arguments.length === 0) throw new TypeErrorConstructor('Event type is required');
      initializeEventState(state, type, bubbles, cancelable);
    }
  }
  for (const [name, value] of [['NONE', NONE], ['CAPTURING_PHASE', CAPTURING_PHASE], ['AT_TARGET', AT_TARGET], ['BUBBLING_PHASE', BUBBLING_PHASE]]) {
    const descriptor = { value, enumerable: true, writable: false, configurable: false };
    ObjectDefineProperty(Event, name, descriptor);
    ObjectDefineProperty(Event.prototype, name, descriptor);
  }

  function toUint32(value) {
    const number = NumberConstructor(value);
    if (!NumberIsFinite(number) || number === 0) return 0;
    const integer = number < 0 ? -MathFloor(-number) : MathFloor(number);
    const modulo = integer % 4294967296;
    return modulo < 0 ? modulo + 4294967296 : modulo;
  }
  function hasOwn(object, key) {
    return ObjectGetOwnPropertyDescriptor(object, key) !== undefined;
  }

  class ErrorEvent extends Event {
    constructor(type, init = undefined) {
      if (arguments.length === 0) throw new TypeErrorConstructor('Event type is required');
      super(type, init);
      const dict = init === undefined || init === null ? undefined : init;
      const state = { message: '', filename: '', lineno: 0, colno: 0, error: null };
      if (dict !== undefined) {
        if (dict.message !== undefined) state.message = StringConstructor(dict.message);
        if (dict.filename !== undefined) state.filename = StringConstructor(dict.filename);
        if (dict.lineno !== undefined) state.lineno = toUint32(dict.lineno);
        if (dict.colno !== undefined) state.colno = toUint32(dict.colno);
        if (hasOwn(dict, 'error')) state.error = dict.error;
      }
      errorEventStates.set(this, state);
    }
    get message() { return requireSubclass(errorEventStates, this, 'ErrorEvent').message; }
    get filename() { return requireSubclass(errorEventStates, this, 'ErrorEvent').filename; }
    get lineno() { return requireSubclass(errorEventStates, this, 'ErrorEvent').lineno; }
    get colno() { return requireSubclass(errorEventStates, this, 'ErrorEvent').colno; }
    get error() { return requireSubclass(errorEventStates, this, 'ErrorEvent').error; }
  }

  class PromiseRejectionEvent extends Event {
    constructor(type, init) {
      if (arguments.length < 2) throw new TypeErrorConstructor('PromiseRejectionEvent requires a type and an init dictionary');
      if (init !== undefined && init !== null && !isObject(init)) throw new TypeErrorConstructor('PromiseRejectionEvent init must be an object');
      super(type, init);
      const promise = init === undefined || init === null ? undefined : init.promise;
      if (promise === undefined) throw new TypeErrorConstructor('PromiseRejectionEvent init requires a promise');
      const reason = init.reason;
      promiseRejectionEventStates.set(this, { promise: ReflectApply(promiseResolve, PromiseConstructor, [promise]), reason });
    }
    get promise() { return requireSubclass(promiseRejectionEventStates, this, 'PromiseRejectionEvent').promise; }
    get reason() { return requireSubclass(promiseRejectionEventStates, this, 'PromiseRejectionEvent').reason; }
  }
  function requireSubclass(states, object, name) {
    const state = states.get(object);
    if (state === undefined) throw illegal(name);
    return state;
  }

  class CustomEvent extends Event {
    constructor(type, init = undefined) {
      if (arguments.length === 0) throw new TypeErrorConstructor('CustomEvent type is required');
      super(type, init);
      let detail = null;
      if (init !== undefined && init !== null && init.detail !== undefined) detail = init.detail;
      customEventStates.set(this, { detail });
    }
    get detail() { return requireSubclass(customEventStates, this, 'CustomEvent').detail; }
    initCustomEvent(type, bubbles = false, cancelable = false, detail = null) {
      const custom = requireSubclass(customEventStates, this, 'CustomEvent');
      if (arguments.length === 0) throw new TypeErrorConstructor('Event type is required');
      if (initializeEventState(requireEvent(this), type, bubbles, cancelable)) custom.detail = detail;
    }
  }

  class ProgressEvent extends Event {
    constructor(type, init = undefined) {
      if (arguments.length === 0) throw new TypeErrorConstructor('ProgressEvent type is required');
      super(type, init);
      const state = { lengthComputable: false, loaded: 0, total: 0 };
      if (init !== undefined && init !== null) {
        state.lengthComputable = !!init.lengthComputable;
        if (init.loaded !== undefined) { const n = NumberConstructor(init.loaded); state.loaded = n === n ? n : 0; }
        if (init.total !== undefined) { const n = NumberConstructor(init.total); state.total = n === n ? n : 0; }
      }
      progressEventStates.set(this, state);
    }
    get lengthComputable() { return requireSubclass(progressEventStates, this, 'ProgressEvent').lengthComputable; }
    get loaded() { return requireSubclass(progressEventStates, this, 'ProgressEvent').loaded; }
    get total() { return requireSubclass(progressEventStates, this, 'ProgressEvent').total; }
  }

  // ---------------------------------------------------------------------------------------------
  // Event targets. The state is a private slot stamped on the object; the global object's lives in
  // a weak map.
  const sharedEmptyListeners = newMap();
  let activeListeners = 0;
  const liveCounts = newSet();
  const countRegistry = newRegistry((record) => {
    if (sizeOf(liveCounts) > 0 && liveCounts.has(record)) {
      activeListeners -= record.count;
      liveCounts.delete(record);
    }
  });
  class Stamp {
    constructor(object) { return object; }
  }
  class TargetSlot extends Stamp {
    #target;
    constructor(object, state) {
      super(object);
      this.#target = state;
    }
    static read(object) {
      return isObject(object) && #target in object ? object.#target : undefined;
    }
    static write(object, state) {
      if (#target in object) object.#target = state;
      else new TargetSlot(object, state);
    }
  }
  const globalTargetState = newWeakMap();
  function newTargetState() {
    return { listeners: sharedEmptyListeners, count: null, nextSerial: 1, dirty: false, handlers: undefined };
  }
  // Every target starts with this one state: most nodes never get a listener or a handler, and a
  // state each cost a page's elements 64 bytes apiece. Frozen, so a write that missed
  // ownTargetState throws rather than reaching every target.
  const pristineTargetState = ObjectFreeze(newTargetState());
  function targetStateOf(object) {
    if (object === global) return globalTargetState.get(object);
    return TargetSlot.read(object);
  }
  // The target's own state, made on its first listener or handler.
  function ownTargetState(object, state) {
    if (state !== pristineTargetState) return state;
    const own = newTargetState();
    TargetSlot.write(object, own);
    return own;
  }
  function initializeEventTarget(value) {
    if (value === global) globalTargetState.set(value, newTargetState());
    else TargetSlot.write(value, pristineTargetState);
    return value;
  }
  function isEventTarget(value) {
    return isObject(value) && targetStateOf(value) !== undefined;
  }
  function requireTarget(receiver) {
    const target = receiver === undefined || receiver === null ? global : receiver;
    const state = targetStateOf(target);
    if (state === undefined) throw illegal('EventTarget');
    return { target, state };
  }

  function flattenListenerOptions(options) {
    if (options === undefined || options === null) return { capture: false, once: false, passive: undefined, signal: undefined };
    if (!isObject(options)) return { capture: !!options, once: false, passive: undefined, signal: undefined };
    const capture = !!options.capture;
    const once = !!options.once;
    const passiveValue = options.passive;
    const passive = passiveValue === undefined ? undefined : !!passiveValue;
    const signal = options.signal;
    if (signal !== undefined && !isAbortSignal(signal)) throw new TypeErrorConstructor('signal is not an AbortSignal');
    return { capture, once, passive, signal };
  }
  function checkListener(listener) {
    if (listener !== undefined && listener !== null && !isObject(listener)) throw new TypeErrorConstructor('Expected EventListener');
  }
  let passiveDefaultResolver = () => false;

  function addListener(target, pristineOrOwn, type, callback, options, observableListener) {
    if (options.signal !== undefined && abortStateOf(options.signal).aborted) return undefined;
    const state = ownTargetState(target, pristineOrOwn);
    let passive = options.passive;
    if (passive === undefined) passive = !!passiveDefaultResolver(target, type);
    let list = state.listeners === sharedEmptyListeners ? undefined : state.listeners.get(type);
    if (list !== undefined) {
      for (let i = 0; i < list.length; i++) {
        const r = list[i];
        if (!r.removed && r.callback === callback && r.capture === options.capture) return undefined;
      }
    }
    if (state.listeners === sharedEmptyListeners) state.listeners = newMap();
    if (list === undefined) {
      list = [];
      state.listeners.set(type, list);
    }
    const registration = {
      target, state, type, callback, capture: options.capture, once: options.once, passive,
      signal: options.signal, serial: state.nextSerial++, removed: false, observableListener: !!observableListener,
    };
    append(list, registration);
    activeListeners++;
    if (state.count === null) {
      state.count = { count: 0, target: newWeakRef(target) };
      register(countRegistry, target, state.count);
    }
    if (state.count.count === 0) liveCounts.add(state.count);
    state.count.count++;
    if (type === 'abort' && isAbortSignal(target)) updateDependentRetention(target);
    if (options.signal !== undefined) abortStateOf(options.signal).registrations.add(registration);
    return registration;
  }
  function removeRegistration(registration) {
    if (registration.removed) return;
    registration.removed = true;
    const state = registration.state;
    activeListeners--;
    if (state.count !== null) {
      state.count.count--;
      if (state.count.count === 0) liveCounts.delete(state.count);
    }
    state.dirty = true;
    if (registration.type === 'abort' && isAbortSignal(registration.target)) updateDependentRetention(registration.target);
    if (registration.signal !== undefined) {
      const signalState = abortStateOf(registration.signal);
      if (signalState !== undefined) signalState.registrations.delete(registration);
    }
  }
  function compactListeners(state) {
    if (!state.dirty || state.listeners === sharedEmptyListeners) return;
    state.dirty = false;
    ReflectApply(mapForEach, state.listeners, [(list) => {
      let write = 0;
      for (let read = 0; read < list.length; read++) {
        if (!list[read].removed) list[write++] = list[read];
      }
      list.length = write;
    }]);
  }

  function addEventListenerSteps(receiver, args) {
    const { target, state } = requireTarget(receiver);
    if (args.length < 2) throw new TypeErrorConstructor('addEventListener requires 2 arguments');
    const type = StringConstructor(args[0]);
    const listener = args[1];
    checkListener(listener);
    const options = flattenListenerOptions(args[2]);
    if (listener === undefined || listener === null) return;
    addListener(target, state, type, listener, options, false);
  }
  function removeEventListenerSteps(receiver, args) {
    const { state } = requireTarget(receiver);
    if (args.length < 2) throw new TypeErrorConstructor('removeEventListener requires 2 arguments');
    const type = StringConstructor(args[0]);
    const listener = args[1];
    checkListener(listener);
    const options = args[2];
    const capture = isObject(options) ? !!options.capture : !!options;
    if (listener === undefined || listener === null || state.listeners === sharedEmptyListeners) return;
    const list = state.listeners.get(type);
    if (list === undefined) return;
    for (let i = 0; i < list.length; i++) {
      const r = list[i];
      if (!r.removed && r.callback === listener && r.capture === capture) {
        removeRegistration(r);
        break;
      }
    }
    compactListeners(state);
  }
  function dispatchEventSteps(receiver, event) {
    return dispatchWithTrust(receiver, event, false, true);
  }

  class EventTarget {
    constructor() {
      initializeEventTarget(this);
    }
    addEventListener(type, listener, options = undefined) { addEventListenerSteps(this, arguments); }
    removeEventListener(type, listener, options = undefined) { removeEventListenerSteps(this, arguments); }
    dispatchEvent(event) {
      requireTarget(this);
      if (arguments.length === 0) throw new TypeErrorConstructor("Failed to execute 'dispatchEvent': 1 argument required");
      return dispatchEventSteps(this, event);
    }
  }
  ObjectDefineProperty(EventTarget, SymbolHasInstance, {
    value: renameFunction(function (value) {
      if (this === EventTarget) return isEventTarget(value);
      return ReflectApply(functionHasInstance, this, [value]);
    }, '[Symbol.hasInstance]'),
    configurable: true,
  });

  // -- path hooks (the DOM replaces them; the defaults make every target a lone one)
  const defaultHooks = {
    parent: () => null, retarget: (current, original) => original, inShadowTree: () => false, slotRoot: () => null,
    touchScope: () => null, isShadowRoot: () => false, isClosedShadowRoot: () => false, isNode: () => false,
    canStop: () => false, stopsAt: () => false,
  };
  let hooks = defaultHooks;
  function setPathResolver(given) {
    if (!isObject(given) || typeof given.parent !== 'function' || typeof given.retarget !== 'function') {
      throw new TypeErrorConstructor('Path hooks require parent and retarget');
    }
    const next = {};
    for (const key of ReflectOwnKeys(defaultHooks)) {
      next[key] = typeof given[key] === 'function' ? given[key] : defaultHooks[key];
    }
    hooks = next;
    currentEventTracking = true;
  }
  let clickDispatcher;

  // -- dispatch
  function retargetAgainst(value, entry, frame) {
    return value === null || value === undefined ? value : hooks.retarget(entry, value, frame);
  }
  function buildPath(frame, target, state, trusted) {
    const path = frame.path, targets = frame.targets, relatedTargets = frame.relatedTargets, shadow = frame.shadow;
    const relatedTarget = state.relatedTarget;
    const targetInShadow = !!hooks.inShadowTree(target, frame);
    const relatedInShadow = relatedTarget !== null && relatedTarget !== undefined && !!hooks.inShadowTree(relatedTarget, frame);
    frame.targetInShadow = targetInShadow;
    frame.relatedInShadow = relatedInShadow;
    const stopping = !!hooks.canStop(state, trusted);
    let entry = target;
    let inShadow = targetInShadow;
    let lastChanged = 0;
    let previousTarget = target;
    while (entry !== null && entry !== undefined) {
      if (stopping && hooks.stopsAt(entry)) break;
      const retargeted = targetInShadow ? retargetAgainst(target, entry, frame) : target;
      const retargetedRelated = relatedTarget !== null && relatedTarget !== undefined && (relatedInShadow || targetInShadow)
        ? retargetAgainst(relatedTarget, entry, frame) : relatedTarget;
      if (path.length === 0) {
        if (retargetedRelated === target && relatedTarget !== target) break;
      } else if (retargeted !== previousTarget && entry === retargetedRelated) {
        break;
      }
      const index = path.length;
      path[index] = entry;
      targets[index] = retargeted;
      relatedTargets[index] = retargetedRelated;
      shadow[index] = inShadow;
      if (retargeted !== previousTarget) lastChanged = index;
      previousTarget = retargeted;
      const parent = hooks.parent(entry, state.composed, frame);
      const slot = parent === null || parent === undefined ? null : hooks.slotRoot(entry, parent, frame);
      if (slot !== null && slot !== undefined) {
        if (frame.slotRoots === null) frame.slotRoots = [];
        frame.slotRoots[index + 1] = slot;
        inShadow = true;
      } else if (hooks.isShadowRoot(entry)) {
        inShadow = parent !== null && parent !== undefined ? !!hooks.inShadowTree(parent, frame) : false;
      }
      entry = parent;
    }
    frame.length = path.length;
    frame.lastChanged = lastChanged;
  }
  function computeTouchTargets(frame, state, trusted, target) {
    const touch = state.touchTargets;
    if (!trusted || touch === undefined || !hooks.touchScope(target, frame)) return;
    const perScope = newMap();
    frame.touchTargets = [];
    for (let i = 0; i < frame.length; i++) {
      const entry = frame.path[i];
      const scope = hooks.touchScope(entry, frame);
      let list = scope === null || scope === undefined ? undefined : perScope.get(scope);
      if (list === undefined) {
        list = [];
        for (let j = 0; j < touch.length; j++) {
          const t = touch[j];
          list[j] = hooks.isNode(t) ? hooks.retarget(entry, t, frame) : null;
        }
        if (scope !== null && scope !== undefined) perScope.set(scope, list);
      }
      frame.touchTargets[i] = list;
    }
  }
  function shouldClearTargets(frame, state) {
    if (frame.length === 0) return false;
    const index = frame.lastChanged;
    const t = frame.targets[index];
    const r = frame.relatedTargets[index];
    if (t !== null && t !== undefined && hooks.inShadowTree(t, frame)) return true;
    if (r !== null && r !== undefined && hooks.inShadowTree(r, frame)) return true;
    if (frame.touchTargets !== null) {
      const list = frame.touchTargets[index];
      for (let i = 0; list !== undefined && i < list.length; i++) {
        if (list[i] !== null && hooks.inShadowTree(list[i], frame)) return true;
      }
    }
    return false;
  }
  function finishDispatch(state, frame, clear) {
    if (frame !== null && frame !== undefined) {
      if (clear || frame.clearTargets) {
        state.target = null;
        state.relatedTarget = null;
      } else if (frame.length > 0) {
        state.target = frame.targets[frame.length - 1];
        state.relatedTarget = frame.relatedTargets[frame.length - 1];
      }
      if (frame.touchTargets !== null && frame.touchIndex >= 0) state.touchTargets = frame.touchTargets[frame.touchIndex];
    }
    state.propagationStopped = false;
    state.immediateStopped = false;
    state.currentTarget = null;
    state.phase = NONE;
    state.inPassiveListener = false;
    state.dispatching = -1;
    state.frame = null;
  }
  function dispatchWithTrust(receiver, event, trusted, activateClick) {
    const target = receiver === undefined || receiver === null ? global : receiver;
    if (targetStateOf(target) === undefined) throw illegal('EventTarget');
    const state = requireEvent(event);
    if (state.dispatching !== -1 || !state.initialized) {
      throw newDOMException('The event is already being dispatched or is uninitialized.', 'InvalidStateError');
    }
    state.trusted = !!trusted;
    return dispatch(target, event, state, !!trusted, !!activateClick);
  }
  function dispatch(target, event, state, trusted, activateClick) {
    if (dispatchDepth === 0) currentEventReference = undefined;
    dispatchDepth++;
    const frame = {
      path: [], targets: [], relatedTargets: [], shadow: [], slotRoots: null, length: 0,
      touchTargets: null, touchIndex: -1, roots: undefined, ancestors: undefined, clearTargets: false, lastChanged: 0,
    };
    try {
      buildPath(frame, target, state, trusted);
      computeTouchTargets(frame, state, trusted, target);
      frame.clearTargets = shouldClearTargets(frame, state);
      state.currentTarget = null;
      state.phase = NONE;
      state.dispatching = taskGeneration;
      state.frame = frame;
      if (activateClick && state.type === 'click' && typeof clickDispatcher === 'function') {
        const run = () => {
          const result = invokeListeners(event, state, frame);
          if (state.frame === frame) finishDispatch(state, frame, false);
          return result;
        };
        return clickDispatcher(target, event, frame.path, run);
      }
      return invokeListeners(event, state, frame);
    } finally {
      dispatchDepth--;
      if (state.frame === frame) finishDispatch(state, frame, false);
    }
  }
  function invokeListeners(event, state, frame) {
    const length = frame.length;
    for (let i = length - 1; i > 0 && !state.propagationStopped; i--) {
      const phase = frame.path[i] === frame.targets[i] ? AT_TARGET : CAPTURING_PHASE;
      invokeEntry(event, state, frame, i, phase, 1);
    }
    if (length > 0 && !state.propagationStopped) {
      if (hooks.isNode(frame.path[0])) {
        invokeEntry(event, state, frame, 0, AT_TARGET, 1);
        if (!state.propagationStopped) invokeEntry(event, state, frame, 0, AT_TARGET, 2);
      } else {
        invokeEntry(event, state, frame, 0, AT_TARGET, 0);
      }
    }
    if (!state.propagationStopped) {
      for (let i = 1; i < length; i++) {
        const atTarget = frame.path[i] === frame.targets[i];
        if (!atTarget && !state.bubbles) continue;
        invokeEntry(event, state, frame, i, atTarget ? AT_TARGET : BUBBLING_PHASE, 2);
        if (state.propagationStopped) break;
      }
    }
    state.currentTarget = null;
    state.phase = NONE;
    return !state.defaultPrevented;
  }
  // pass: 0 every listener, 1 capture listeners only, 2 non-capture listeners only
  function invokeEntry(event, state, frame, index, phase, pass) {
    if (frame.touchTargets !== null) frame.touchIndex = index;
    const entry = frame.path[index];
    const targetState = targetStateOf(entry);
    if (targetState === undefined || targetState.listeners === sharedEmptyListeners) return;
    const list = targetState.listeners.get(state.type);
    if (list === undefined || list.length === 0) return;
    state.currentTarget = entry;
    state.phase = phase;
    state.target = frame.targets[index];
    state.relatedTarget = frame.relatedTargets[index];
    const inShadow = frame.shadow[index];
    if (list.length === 1) {
      const r = list[0];
      if (!r.removed && (pass === 0 || r.capture === (pass === 1))) invokeListener(event, state, r, entry, inShadow);
    } else {
      const lastSerial = targetState.nextSerial - 1;
      const copy = copyArray(list);
      for (let i = 0; i < copy.length; i++) {
        const r = copy[i];
        if (r.serial > lastSerial) break;
        if (r.removed) continue;
        if (pass !== 0 && r.capture !== (pass === 1)) continue;
        invokeListener(event, state, r, entry, inShadow);
        if (state.immediateStopped) break;
      }
    }
    compactListeners(targetState);
  }
  function eventReferenceOf(event, state) {
    if (state.eventReference === undefined) state.eventReference = newWeakRef(event);
    return state.eventReference;
  }
  function invokeListener(event, state, registration, currentTarget, inShadow) {
    if (registration.once) removeRegistration(registration);
    state.inPassiveListener = registration.passive;
    const savedEvent = currentEventReference;
    const savedListenerEvent = currentListenerEventReference;
    if (currentEventTracking) {
      currentListenerEventReference = eventReferenceOf(event, state);
      if (!inShadow && !registration.observableListener) currentEventReference = currentListenerEventReference;
    }
    try {
      const callback = registration.callback;
      if (typeof callback === 'function') {
        ReflectApply(callback, currentTarget, [event]);
      } else {
        const handleEvent = callback.handleEvent;
        if (typeof handleEvent === 'function') ReflectApply(handleEvent, callback, [event]);
      }
    } catch (error) {
      reportListenerError(error);
    }
    currentEventReference = savedEvent;
    currentListenerEventReference = savedListenerEvent;
    state.inPassiveListener = false;
  }

  function composedPath(state) {
    const frame = state.frame;
    if (state.dispatching === -1 || frame === null) return [];
    const path = frame.path;
    const currentTarget = state.currentTarget;
    let currentIndex = -1;
    for (let i = 0; i < frame.length; i++) if (path[i] === currentTarget) { currentIndex = i; break; }
    if (currentIndex < 0) return [];
    const closedRoot = (i) => !!hooks.isClosedShadowRoot(path[i]);
    const closedSlot = (i) => frame.slotRoots !== null && frame.slotRoots[i] !== undefined && !!hooks.isClosedShadowRoot(frame.slotRoots[i]);
    const composed = [];
    let currentHiddenLevel = 0;
    let currentTargetHiddenLevel = 0;
    for (let i = frame.length - 1; i >= 0; i--) {
      if (closedRoot(i)) currentHiddenLevel++;
      if (i === currentIndex) { currentTargetHiddenLevel = currentHiddenLevel; break; }
      if (closedSlot(i)) currentHiddenLevel--;
    }
    let level = currentTargetHiddenLevel;
    let maxLevel = currentTargetHiddenLevel;
    const before = [];
    for (let i = currentIndex - 1; i >= 0; i--) {
      if (closedRoot(i)) level++;
      if (level <= maxLevel) append(before, path[i]);
      if (closedSlot(i)) { level--; if (level < maxLevel) maxLevel = level; }
    }
    for (let i = before.length - 1; i >= 0; i--) append(composed, before[i]);
    append(composed, currentTarget);
    level = currentTargetHiddenLevel;
    maxLevel = currentTargetHiddenLevel;
    for (let i = currentIndex + 1; i < frame.length; i++) {
      if (closedSlot(i)) level++;
      if (level <= maxLevel) append(composed, path[i]);
      if (closedRoot(i)) { level--; if (level < maxLevel) maxLevel = level; }
    }
    return composed;
  }

  // -- event-handler attributes
  function handlerRecords(target) {
    const found = targetStateOf(target);
    if (found === undefined) throw illegal('EventTarget');
    const state = ownTargetState(target, found);
    if (state.handlers === undefined) state.handlers = newMap();
    return state.handlers;
  }
  function readHandler(record) {
    if (record.compiler !== null && !record.compiling) {
      const compiler = record.compiler;
      record.compiling = true;
      let result;
      try {
        result = compiler();
      } finally {
        record.compiling = false;
      }
      if (record.compiler === compiler) {
        record.callback = typeof result === 'function' ? result : null;
        record.compiler = null;
      }
      return typeof result === 'function' ? result : null;
    }
    return record.callback;
  }
  function createEventHandler(target, type, invoke) {
    const records = handlerRecords(target);
    let record = records.get(type);
    if (record !== undefined) return record;
    record = { target, type, callback: null, compiler: null, compiling: false, registered: false, invoke, listener: undefined };
    record.listener = function (event) {
      const handler = readHandler(record);
      if (typeof handler !== 'function') return;
      if (typeof record.invoke === 'function') {
        if (record.invoke(handler, this, event)) preventDefaultState(requireEvent(event));
      } else if (ReflectApply(handler, this, [event]) === false) {
        preventDefaultState(requireEvent(event));
      }
    };
    records.set(type, record);
    return record;
  }
  function updateHandlerRegistration(record) {
    const active = record.callback !== null || record.compiler !== null;
    const state = targetStateOf(record.target);
    if (active && !record.registered) {
      record.registered = true;
      addListener(record.target, state, record.type, record.listener, { capture: false, once: false, passive: undefined, signal: undefined }, false);
    } else if (!active && record.registered) {
      record.registered = false;
      const list = state.listeners === sharedEmptyListeners ? undefined : state.listeners.get(record.type);
      if (list !== undefined) {
        for (let i = 0; i < list.length; i++) {
          const r = list[i];
          if (!r.removed && r.callback === record.listener && !r.capture) { removeRegistration(r); break; }
        }
        compactListeners(state);
      }
    }
  }
  function setHandlerValue(record, value, compiler) {
    record.callback = isObject(value) ? value : null;
    record.compiler = typeof compiler === 'function' ? compiler : null;
    updateHandlerRegistration(record);
  }
  function getEventHandler(target, type) {
    const state = targetStateOf(target);
    if (state === undefined) throw illegal('EventTarget');
    const record = state.handlers === undefined ? undefined : state.handlers.get(StringConstructor(type));
    return record === undefined ? null : readHandler(record);
  }
  function setEventHandler(target, type, value, invoke, compiler) {
    const key = StringConstructor(type);
    const state = targetStateOf(target);
    if (state === undefined) throw illegal('EventTarget');
    let record = state.handlers === undefined ? undefined : state.handlers.get(key);
    if (record === undefined) {
      if (!isObject(value) && typeof compiler !== 'function') return;
      record = createEventHandler(target, key, invoke);
    }
    setHandlerValue(record, value, compiler);
  }
  function setUncompiledEventHandler(target, type, compile, invoke) {
    const record = createEventHandler(target, StringConstructor(type), invoke);
    setHandlerValue(record, null, compile);
  }
  function defineEventHandler(prototype, type, targetOf, invoke) {
    const name = 'on' + type;
    const resolve = typeof targetOf === 'function' ? targetOf : (receiver) => receiver;
    const getter = renameFunction(function () {
      const target = resolve(this);
      if (target === null || target === undefined) return null;
      return getEventHandler(target, type);
    }, 'get ' + name);
    const setter = renameFunction(function (value) {
      const target = resolve(this);
      if (target === null || target === undefined) return;
      setEventHandler(target, type, value, invoke, null);
    }, 'set ' + name);
    ObjectDefineProperty(prototype, name, { get: getter, set: setter, enumerable: true, configurable: true });
  }

  function activeListenerCount() {
    const records = setValues(liveCounts);
    for (let i = 0; i < records.length; i++) {
      const record = records[i];
      if (deref(record.target) === undefined) {
        activeListeners -= record.count;
        liveCounts.delete(record);
      }
    }
    return activeListeners;
  }

  // ---------------------------------------------------------------------------------------------
  // Abort signals and controllers.
  const abortStates = newWeakMap();
  const controllerStates = newWeakMap();
  const propagatingAlgorithms = newWeakMap();
  const abortQueue = { generation: 0, depth: 0, logicalDepth: 0, propagate: false, entries: [], head: 0 };
  const dependentRegistry = newRegistry((held) => {
    for (let i = 0; i < held.sources.length; i++) {
      const source = deref(held.sources[i]);
      if (source === undefined) continue;
      const sourceState = abortStates.get(source);
      if (sourceState !== undefined) sourceState.dependents.delete(held.reference);
    }
  });
  let constructingSignal = false;
  function abortStateOf(value) {
    return isObject(value) ? abortStates.get(value) : undefined;
  }
  function isAbortSignal(value) {
    return abortStateOf(value) !== undefined;
  }
  function requireSignal(value) {
    const state = abortStateOf(value);
    if (state === undefined) throw illegal('AbortSignal');
    return state;
  }
  function createSignal() {
    constructingSignal = true;
    try {
      return new AbortSignal();
    } finally {
      constructingSignal = false;
    }
  }
  function defaultAbortReason() {
    return newDOMException('This operation was aborted', 'AbortError');
  }
  function liveSources(state) {
    const out = [];
    for (let i = 0; i < state.sources.length; i++) {
      const source = deref(state.sources[i]);
      if (source !== undefined) append(out, source);
    }
    return out;
  }
  function hasAbortListener(signal) {
    const target = targetStateOf(signal);
    if (target === undefined || target.listeners === sharedEmptyListeners) return false;
    const list = target.listeners.get('abort');
    if (list === undefined) return false;
    for (let i = 0; i < list.length; i++) if (!list[i].removed) return true;
    return false;
  }
  function updateDependentRetention(signal) {
    const state = abortStateOf(signal);
    if (state === undefined || state.aborted || state.sources.length === 0) return;
    const observed = sizeOf(state.abortAlgorithms) > 0 || hasAbortListener(signal);
    const sources = liveSources(state);
    for (let i = 0; i < sources.length; i++) {
      const sourceState = abortStates.get(sources[i]);
      if (observed) sourceState.retainedDependents.add(signal);
      else sourceState.retainedDependents.delete(signal);
    }
  }

  class AbortSignal extends EventTarget {
    constructor() {
      if (!constructingSignal) throw new TypeErrorConstructor('Illegal constructor');
      super();
      abortStates.set(this, {
        aborted: false, reason: undefined, registrations: newSet(), abortAlgorithms: newSet(),
        sources: [], dependents: newSet(), retainedDependents: newSet(), dependentReference: undefined,
      });
    }
    static abort(reason = undefined) {
      const signal = createSignal();
      const state = abortStates.get(signal);
      state.aborted = true;
      state.reason = reason === undefined ? defaultAbortReason() : reason;
      return signal;
    }
    static timeout(milliseconds) {
      const delay = NumberConstructor(milliseconds);
      if (!NumberIsFinite(delay) || delay < 0) throw new TypeErrorConstructor('AbortSignal.timeout requires a non-negative delay');
      const signal = createSignal();
      setTimeoutFunction(() => {
        signalAbort(signal, newDOMException('The operation timed out', 'TimeoutError'), 'internal');
      }, delay);
      return signal;
    }
    static any(signals) {
      if (signals === undefined || signals === null || typeof signals[SymbolIterator] !== 'function') {
        throw new TypeErrorConstructor('AbortSignal.any requires an iterable of AbortSignal');
      }
      const list = [];
      for (const entry of signals) append(list, entry);
      for (let i = 0; i < list.length; i++) requireSignal(list[i]);
      const dependent = createSignal();
      const state = abortStates.get(dependent);
      for (let i = 0; i < list.length; i++) {
        const entryState = abortStates.get(list[i]);
        if (entryState.aborted) {
          state.aborted = true;
          state.reason = entryState.reason;
          return dependent;
        }
      }
      state.dependentReference = newWeakRef(dependent);
      const linked = [];
      for (let i = 0; i < list.length; i++) {
        const entryState = abortStates.get(list[i]);
        const origins = entryState.sources.length === 0 ? [list[i]] : liveSources(entryState);
        for (let j = 0; j < origins.length; j++) {
          const origin = origins[j];
          let known = false;
          for (let k = 0; k < linked.length; k++) if (linked[k] === origin) { known = true; break; }
          if (known) continue;
          append(linked, origin);
          append(state.sources, newWeakRef(origin));
          abortStates.get(origin).dependents.add(state.dependentReference);
        }
      }
      if (state.sources.length > 0) {
        register(dependentRegistry, dependent, { sources: copyArray(state.sources), reference: state.dependentReference }, dependent);
      }
      return dependent;
    }
    get aborted() { return requireSignal(this).aborted; }
    get reason() { return requireSignal(this).reason; }
    throwIfAborted() {
      const state = requireSignal(this);
      if (state.aborted) throw state.reason;
    }
  }
  ObjectDefineProperty(AbortSignal, 'length', { value: 0, configurable: true });
  defineEventHandler(AbortSignal.prototype, 'abort', (receiver) => {
    requireSignal(receiver);
    return receiver;
  });

  class AbortController {
    constructor() {
      controllerStates.set(this, { signal: createSignal() });
    }
    get signal() {
      const state = controllerStates.get(this);
      if (state === undefined) throw illegal('AbortController');
      return state.signal;
    }
    abort(reason = undefined) {
      const state = controllerStates.get(this);
      if (state === undefined) throw illegal('AbortController');
      const failure = signalAbort(state.signal, reason === undefined ? defaultAbortReason() : reason, 'page');
      if (failure !== undefined) throw failure.error;
    }
  }

  function unlinkDependent(dependent, state) {
    unregister(dependentRegistry, dependent);
    const sources = liveSources(state);
    for (let i = 0; i < sources.length; i++) {
      const sourceState = abortStates.get(sources[i]);
      sourceState.dependents.delete(state.dependentReference);
      sourceState.retainedDependents.delete(dependent);
    }
    state.sources = [];
  }
  function signalAbort(signal, reason, caller) {
    const queue = abortQueue;
    if (queue.generation !== taskGeneration) {
      queue.generation = taskGeneration;
      queue.depth = 0;
    }
    if (queue.depth === 0) {
      queue.logicalDepth = 0;
      queue.propagate = false;
      drainAbortQueue();
    }
    const state = abortStates.get(signal);
    if (state.aborted) return undefined;
    const chainDepth = queue.logicalDepth + 1;
    if (chainDepth > 1024) {
      reportListenerError(new RangeErrorConstructor('Maximum call stack size exceeded'), 'listener-exception', captureLocation());
      return undefined;
    }
    const first = queue.entries.length;
    append(queue.entries, { signal, chainDepth, dispatched: false, failure: undefined });
    state.aborted = true;
    state.reason = reason;
    const dependents = setValues(state.dependents);
    for (let i = 0; i < dependents.length; i++) {
      const dependent = deref(dependents[i]);
      if (dependent === undefined) {
        state.dependents.delete(dependents[i]);
        continue;
      }
      const dependentState = abortStates.get(dependent);
      if (dependentState.aborted) continue;
      append(queue.entries, { signal: dependent, chainDepth, dispatched: false, failure: undefined });
      dependentState.aborted = true;
      dependentState.reason = reason;
      unlinkDependent(dependent, dependentState);
    }
    if (queue.depth >= 64) return undefined;
    const propagate = caller === 'page' || (caller === 'observer' && queue.propagate);
    const last = queue.entries.length;
    queue.depth++;
    let failure;
    try {
      for (let i = first; i < last; i++) {
        const entry = queue.entries[i];
        if (entry === undefined) continue;
        const result = runAbortSteps(entry, propagate);
        queue.entries[i] = undefined;
        if (result !== undefined) failure = result;
      }
      if (queue.depth === 1) drainAbortQueueWithin();
    } finally {
      queue.depth--;
      if (queue.depth === 0) {
        let allDone = true;
        for (let i = queue.head; i < queue.entries.length; i++) if (queue.entries[i] !== undefined) { allDone = false; break; }
        if (allDone) { queue.entries = []; queue.head = 0; }
      }
    }
    return failure;
  }
  function runAbortSteps(entry, propagate) {
    const queue = abortQueue;
    const savedDepth = queue.logicalDepth;
    const savedPropagate = queue.propagate;
    queue.logicalDepth = entry.chainDepth;
    queue.propagate = propagate;
    try {
      const signal = entry.signal;
      const state = abortStates.get(signal);
      const registrations = setValues(state.registrations);
      ReflectApply(setMethods.clear, state.registrations, []);
      for (let i = 0; i < registrations.length; i++) removeRegistration(registrations[i]);
      if (!propagate && entry.failure !== undefined) {
        const failure = entry.failure;
        entry.failure = undefined;
        reportListenerError(failure.error, 'listener-exception', failure.location);
      }
      const algorithms = setValues(state.abortAlgorithms);
      for (let i = 0; i < algorithms.length; i++) {
        const algorithm = algorithms[i];
        if (!state.abortAlgorithms.has(algorithm)) continue;
        state.abortAlgorithms.delete(algorithm);
        const propagating = propagatingAlgorithms.has(algorithm);
        try {
          const result = algorithm();
          if (propagating && result !== undefined) entry.failure = result;
        } catch (error) {
          const location = captureLocation();
          if (propagating && propagate) entry.failure = { error, location };
          else reportListenerError(error, 'listener-exception', location);
        }
      }
      ReflectApply(setMethods.clear, state.abortAlgorithms, []);
      if (!entry.dispatched) {
        entry.dispatched = true;
        const event = new Event('abort');
        dispatchWithTrust(signal, event, true, false);
      }
      return entry.failure;
    } finally {
      queue.logicalDepth = savedDepth;
      queue.propagate = savedPropagate;
    }
  }
  function drainAbortQueueWithin() {
    const queue = abortQueue;
    for (let i = queue.head; i < queue.entries.length; i++) {
      const entry = queue.entries[i];
      if (entry === undefined) continue;
      const failure = runAbortSteps(entry, false);
      queue.entries[i] = undefined;
      queue.head = i + 1;
      if (failure !== undefined && failure.error !== undefined) reportListenerError(failure.error, 'listener-exception', failure.location);
    }
    queue.entries = [];
    queue.head = 0;
  }
  function drainAbortQueue() {
    const queue = abortQueue;
    if (queue.entries.length === 0) return;
    queue.depth++;
    try {
      drainAbortQueueWithin();
    } finally {
      queue.depth--;
    }
  }
  function abortController(controller, reason) {
    const state = controllerStates.get(controller);
    if (state === undefined) throw illegal('AbortController');
    return signalAbort(state.signal, reason === undefined ? defaultAbortReason() : reason, 'internal');
  }
  function addAbortAlgorithm(signal, algorithm) {
    const state = requireSignal(signal);
    if (state.aborted) return;
    state.abortAlgorithms.add(algorithm);
    updateDependentRetention(signal);
  }
  function removeAbortAlgorithm(signal, algorithm) {
    const state = requireSignal(signal);
    state.abortAlgorithms.delete(algorithm);
    updateDependentRetention(signal);
  }

  // ---------------------------------------------------------------------------------------------
  // Observable and Subscriber: one shared producer per Observable while it has an active
  // subscriber; later subscriptions join as observers.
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

  class Subscriber {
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

  class Observable {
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
            while (activeGeneration !== taskGeneration && head < queue.length && state.active) {
              const nextValue = queue[head];
              queue[head++] = undefined;
              processNext(nextValue);
            }
          } finally {
            draining = false;
          }
          if (activeGeneration !== taskGeneration && head >= queue.length && outerComplete) subscriberComplete(state);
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
          activeGeneration = taskGeneration;
          subscribeTo(observableStates.get(inner), internalObserver(
            (v) => subscriberNext(state, v),
            (e, record) => subscriberError(state, e, record),
            () => {
              activeGeneration = -1;
              runQueue();
            }), state.signal);
        };
        subscribeSource(source, state, (value) => {
          if (activeGeneration === taskGeneration) append(queue, value);
          else processNext(value);
        }, undefined, () => {
          outerComplete = true;
          if (activeGeneration !== taskGeneration && head >= queue.length) subscriberComplete(state);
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

  // ---------------------------------------------------------------------------------------------
  // Interrupted-task recovery.
  function resetInterruptedTask() {
    taskGeneration++;
    dispatchDepth = 0;
    currentEventReference = undefined;
    currentListenerEventReference = undefined;
  }
  function recoverInterruptedTask() {
    resetInterruptedTask();
    abortQueue.generation = taskGeneration;
    abortQueue.depth = 0;
    abortQueue.logicalDepth = 0;
    try {
      if (typeof interruptedTaskRecovery === 'function') interruptedTaskRecovery();
    } finally {
      drainAbortQueue();
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Message events, ports and channels.
  const emptyPorts = ObjectFreeze([]);
  const portStates = newWeakMap();
  const channelStates = newWeakMap();
  class MessageEvent extends Event {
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
  function internalMessageEvent(type, data, ports = undefined) {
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
  const remotePortInternals = {
    isMessagePort(value) { return isObject(value) && portStates.get(value) !== undefined; },
    // The transferred port leaves this realm: its peer now talks to `handle` under `id`; the
    // messages that were waiting at the port are returned to travel with it.
    entangleRemotely(port, handle, id) {
      const state = requirePort(port);
      if (state.detached) throw new DOMException('A transferred MessagePort cannot be transferred again', 'DataCloneError');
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
      if (state.detached) throw new DOMException('A transferred MessagePort cannot be transferred again', 'DataCloneError');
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
      if (item === sender) throw new DOMException('A port cannot transfer itself', 'DataCloneError');
      for (let i = 0; i < ports.length; i++) {
        if (ports[i] === item) throw new DOMException('A MessagePort is listed twice in the transfer list', 'DataCloneError');
      }
      if (portStates.get(item).detached) throw new DOMException('A transferred MessagePort cannot be transferred again', 'DataCloneError');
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
  class MessagePort extends EventTarget {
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
  class MessageChannel {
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

  // ---------------------------------------------------------------------------------------------
  // The dedicated worker global scope.
  let WorkerGlobalScope;
  let DedicatedWorkerGlobalScope;
  let deliverWorkerMessage;
  if (workerScopeKind !== undefined) {
    const scopeClasses = {
      WorkerGlobalScope: class WorkerGlobalScope extends EventTarget {
        constructor() { throw new TypeErrorConstructor('Illegal constructor'); }
      },
    };
    scopeClasses.DedicatedWorkerGlobalScope = class DedicatedWorkerGlobalScope extends scopeClasses.WorkerGlobalScope {
      constructor() { throw new TypeErrorConstructor('Illegal constructor'); }
    };
    let installed = false;
    try {
      installed = ReflectSetPrototypeOf(global, scopeClasses.DedicatedWorkerGlobalScope.prototype);
    } catch (ignored) {
      installed = false;
    }
    if (installed) {
      WorkerGlobalScope = scopeClasses.WorkerGlobalScope;
      DedicatedWorkerGlobalScope = scopeClasses.DedicatedWorkerGlobalScope;
      initializeEventTarget(global);
      const scopeTarget = (receiver) => {
        if (receiver === undefined || receiver === null || receiver === global) return global;
        throw new TypeErrorConstructor('Illegal invocation on worker global scope');
      };
      defineEventHandler(global, 'message', scopeTarget);
      defineEventHandler(global, 'messageerror', scopeTarget);
      defineEventHandler(global, 'rejectionhandled', scopeTarget);
      defineEventHandler(global, 'unhandledrejection', scopeTarget);
      deliverWorkerMessage = function deliverWorkerMessage(type, data, ports = undefined) {
        if (type !== 'message' && type !== 'messageerror') throw new TypeErrorConstructor('Invalid worker message type');
        return dispatchWithTrust(global, internalMessageEvent(type, data, ports), true, false);
      };
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Global installation.
  function defineIdlMembers(prototype) {
    for (const key of ReflectOwnKeys(prototype)) {
      if (key === 'constructor') continue;
      const descriptor = ObjectGetOwnPropertyDescriptor(prototype, key);
      if (descriptor === undefined || !descriptor.configurable) continue;
      if (typeof key === 'string') {
        if (descriptor.get !== undefined && descriptor.get.name !== 'get ' + key) renameFunction(descriptor.get, 'get ' + key);
        if (descriptor.set !== undefined && descriptor.set.name !== 'set ' + key) renameFunction(descriptor.set, 'set ' + key);
      }
      if (!descriptor.enumerable) {
        descriptor.enumerable = true;
        ObjectDefineProperty(prototype, key, descriptor);
      }
    }
    return prototype;
  }
  for (const [owner, key] of [[AbortSignal, 'abort'], [AbortSignal, 'any'], [AbortSignal, 'timeout'], [Observable, 'from']]) {
    const descriptor = ObjectGetOwnPropertyDescriptor(owner, key);
    descriptor.enumerable = true;
    ObjectDefineProperty(owner, key, descriptor);
  }
  const interfaces = [DOMException, Event, ErrorEvent, PromiseRejectionEvent, CustomEvent, ProgressEvent, EventTarget,
    AbortSignal, AbortController, Observable, Subscriber];
  const configurableTag = newSet();
  configurableTag.add(Observable);
  configurableTag.add(Subscriber);
  if (WorkerGlobalScope !== undefined) {
    append(interfaces, WorkerGlobalScope);
    append(interfaces, DedicatedWorkerGlobalScope);
    configurableTag.add(WorkerGlobalScope);
    configurableTag.add(DedicatedWorkerGlobalScope);
  }
  append(interfaces, MessageEvent);
  append(interfaces, MessagePort);
  append(interfaces, MessageChannel);
  for (let i = 0; i < interfaces.length; i++) {
    const constructor = interfaces[i];
    defineIdlMembers(constructor.prototype);
    ObjectDefineProperty(constructor.prototype, SymbolToStringTag, {
      value: constructor.name, writable: false, enumerable: false, configurable: configurableTag.has(constructor),
    });
    defineHidden(global, constructor.name, constructor);
  }

  // ---------------------------------------------------------------------------------------------
  // Rejection events. At the end of each microtask drain the realm hands over the promises rejected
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
    setPassiveDefaultResolver(resolver) { passiveDefaultResolver = typeof resolver === 'function' ? resolver : () => false; },
    setClickDispatcher(dispatcher) { clickDispatcher = dispatcher; },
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
    currentEvent() { return currentEventReference === undefined ? undefined : deref(currentEventReference); },
    currentListenerEvent() { return currentListenerEventReference === undefined ? undefined : deref(currentListenerEventReference); },
    currentTaskGeneration() { return taskGeneration; },
    recoverInterruptedTask,
    resetInterruptedTask,
    setInterruptedTaskRecovery(hook) { interruptedTaskRecovery = hook; },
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
    setExceptionEventReporter(reporter) { exceptionEventReporter = reporter; },
    reportExceptionEvent,
    activeListenerCount,
    when: eventTargetPrototype.when,
    addEventListener: eventTargetPrototype.addEventListener,
    removeEventListener: eventTargetPrototype.removeEventListener,
    dispatchEvent: eventTargetPrototype.dispatchEvent,
  };
  bootstrap.internals = ObjectFreeze(internals);
})();
