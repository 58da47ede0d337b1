// Readable, writable and transform streams with their readers, writers and controllers, and the
// two queuing strategies (no byte streams). Evaluated once per realm before guest scripts; all
// per-object state lives in weak maps, and every built-in is captured here.
(function () {
  'use strict';

  const global = globalThis;
  const bootstrap = global.__webStreamsBootstrap;
  delete global.__webStreamsBootstrap;
  const events = bootstrap.events;

  // -- captured built-ins
  const PromiseConstructor = Promise;
  const promiseThen = Promise.prototype.then;
  const promiseResolve = Promise.resolve;
  const promiseReject = Promise.reject;
  const TypeErrorConstructor = TypeError;
  const RangeErrorConstructor = RangeError;
  const NumberConstructor = Number;
  const StringConstructor = String;
  const BooleanConstructor = Boolean;
  const MathMax = Math.max;
  const ObjectCreate = Object.create;
  const ObjectDefineProperty = Object.defineProperty;
  const ObjectGetOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const ObjectGetPrototypeOf = Object.getPrototypeOf;
  const ObjectFreeze = Object.freeze;
  const ReflectApply = Reflect.apply;
  const ReflectOwnKeys = Reflect.ownKeys;
  const weakMapGet = WeakMap.prototype.get;
  const weakMapSet = WeakMap.prototype.set;
  const weakMapHas = WeakMap.prototype.has;
  const WeakMapConstructor = WeakMap;
  const ArrayBufferIsView = ArrayBuffer.isView;
  const arrayBufferByteLength = ObjectGetOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const TypedArrayPrototype = ObjectGetPrototypeOf(Uint8Array.prototype);
  const typedArrayByteLength = ObjectGetOwnPropertyDescriptor(TypedArrayPrototype, 'byteLength').get;
  const typedArrayByteOffset = ObjectGetOwnPropertyDescriptor(TypedArrayPrototype, 'byteOffset').get;
  const typedArrayBuffer = ObjectGetOwnPropertyDescriptor(TypedArrayPrototype, 'buffer').get;
  const typedArraySet = TypedArrayPrototype.set;
  const dataViewByteLength = ObjectGetOwnPropertyDescriptor(DataView.prototype, 'byteLength').get;
  const Uint8ArrayConstructor = Uint8Array;
  const uint8ArrayTag = ObjectGetOwnPropertyDescriptor(TypedArrayPrototype, Symbol.toStringTag).get;
  const queueMicrotaskFunction = global.queueMicrotask;
  const AbortControllerConstructor = global.AbortController;
  const SymbolAsyncIterator = Symbol.asyncIterator;
  const SymbolIterator = Symbol.iterator;
  const SymbolToStringTag = Symbol.toStringTag;
  const AsyncIteratorPrototype = ObjectGetPrototypeOf(ObjectGetPrototypeOf(async function* () {}).prototype);

  const isAbortSignal = events.isAbortSignal;
  const abortController = events.abortController;
  const addAbortAlgorithm = events.addAbortAlgorithm;
  const removeAbortAlgorithm = events.removeAbortAlgorithm;

  function newWeakMap() {
    const map = new WeakMapConstructor();
    ObjectDefineProperty(map, 'get', { value: weakMapGet });
    ObjectDefineProperty(map, 'set', { value: weakMapSet });
    ObjectDefineProperty(map, 'has', { value: weakMapHas });
    return map;
  }
  const then = (promise, onFulfilled, onRejected) => ReflectApply(promiseThen, promise, [onFulfilled, onRejected]);
  const resolved = (value) => ReflectApply(promiseResolve, PromiseConstructor, [value]);
  const rejected = (reason) => ReflectApply(promiseReject, PromiseConstructor, [reason]);
  const noop = () => {};
  const markHandled = (promise) => { then(promise, undefined, noop); return promise; };
  const isObject = (value) => (typeof value === 'object' && value !== null) || typeof value === 'function';
  const queueMicrotask = (callback) => queueMicrotaskFunction(callback);
  const append = (array, value) => { array[array.length] = value; };

  // Deferred promise whose resolve and reject act only while pending.
  function deferred() {
    const d = { promise: undefined, status: 'pending', resolve: undefined, reject: undefined };
    d.promise = new PromiseConstructor((resolve, reject) => {
      d.resolve = (value) => { if (d.status === 'pending') { d.status = 'fulfilled'; resolve(value); } };
      d.reject = (reason) => { if (d.status === 'pending') { d.status = 'rejected'; reject(reason); } };
    });
    return d;
  }
  function settledDeferred(value) {
    const d = deferred();
    d.resolve(value);
    return d;
  }
  function rejectedDeferred(reason) {
    const d = deferred();
    markHandled(d.promise);
    d.reject(reason);
    return d;
  }
  // A read result never exposes `then` while it resolves a promise.
  function resolveResult(d, value, done) {
    const result = { done, value, then: undefined };
    d.resolve(result);
    delete result.then;
  }

  // Queue with a head index: compacted once the head reaches 64 and half the array is dead.
  function newQueue() { return { items: [], head: 0 }; }
  function queueLength(q) { return q.items.length - q.head; }
  function queuePush(q, value) { q.items[q.items.length] = value; }
  function queuePeek(q) { return q.items[q.head]; }
  function queueShift(q) {
    const value = q.items[q.head];
    q.items[q.head] = undefined;
    q.head++;
    if (q.head === q.items.length) {
      q.items = [];
      q.head = 0;
    } else if (q.head >= 64 && q.head * 2 >= q.items.length) {
      const live = [];
      for (let i = q.head; i < q.items.length; i++) live[live.length] = q.items[i];
      q.items = live;
      q.head = 0;
    }
    return value;
  }
  function queueClear(q) { q.items = []; q.head = 0; }

  const illegal = (name) => new TypeErrorConstructor('Illegal invocation on ' + name);

  function readMethod(object, name) {
    if (object === undefined) return undefined;
    const method = object[name];
    if (method === undefined) return undefined;
    if (typeof method !== 'function') throw new TypeErrorConstructor(name + ' is not callable');
    return method;
  }
  function readHighWaterMark(strategy, fallback) {
    const value = strategy === undefined ? undefined : strategy.highWaterMark;
    if (value === undefined) return fallback;
    const number = NumberConstructor(value);
    if (number !== number || number < 0) throw new RangeErrorConstructor('Invalid highWaterMark');
    return number;
  }
  function readSize(strategy) {
    const size = strategy === undefined ? undefined : strategy.size;
    if (size === undefined) return undefined;
    if (typeof size !== 'function') throw new TypeErrorConstructor('size is not callable');
    return size;
  }
  function readStrategy(strategy) {
    if (strategy === undefined || strategy === null) return undefined;
    if (!isObject(strategy)) throw new TypeErrorConstructor('Invalid strategy');
    return strategy;
  }
  function chunkSize(sizeFunction, chunk) {
    if (sizeFunction === undefined) return 1;
    const size = NumberConstructor(sizeFunction(chunk));
    if (!(size >= 0) || size === Infinity) throw new RangeErrorConstructor('Invalid chunk size');
    return size;
  }
  function callMethod(method, receiver, args) {
    if (method === undefined) return resolved(undefined);
    try {
      return resolved(ReflectApply(method, receiver, args));
    } catch (error) {
      return rejected(error);
    }
  }

  // =============================================================================================
  // Readable streams.
  const readableStates = newWeakMap();
  const readerStates = newWeakMap();
  const readableControllerStates = newWeakMap();
  let constructingController = false;

  function requireReadable(value) {
    const state = isObject(value) ? readableStates.get(value) : undefined;
    if (state === undefined) throw illegal('ReadableStream');
    return state;
  }
  function newReadableState(stream) {
    return {
      stream, status: 'readable', error: undefined, disturbed: false, reader: undefined,
      queue: newQueue(), queueSize: 0, highWaterMark: 1, size: undefined,
      source: undefined, pull: undefined, cancel: undefined,
      started: false, pulling: false, pullAgain: false, closeRequested: false,
      controller: undefined, observers: [], enqueuing: false, transformReadable: false, terminateRequested: false,
    };
  }
  function createController() {
    constructingController = true;
    try {
      return new ReadableStreamDefaultController();
    } finally {
      constructingController = false;
    }
  }
  // Sets the stream up with algorithms instead of a guest source; `start` returns a value or promise.
  function setUpReadable(rs, source, start, pull, cancel, highWaterMark, size) {
    rs.source = source;
    rs.pull = pull;
    rs.cancel = cancel;
    rs.highWaterMark = highWaterMark;
    rs.size = size;
    const controller = createController();
    rs.controller = controller;
    readableControllerStates.set(controller, rs);
    const startResult = start === undefined ? undefined : ReflectApply(start, source, [controller]);
    then(resolved(startResult), () => {
      rs.started = true;
      callPullIfNeeded(rs);
    }, (error) => errorReadable(rs, error));
  }
  function createReadableStream(start, pull, cancel, highWaterMark, size) {
    const stream = ObjectCreate(ReadableStream.prototype);
    const rs = newReadableState(stream);
    readableStates.set(stream, rs);
    setUpReadable(rs, undefined, start, pull, cancel, highWaterMark === undefined ? 1 : highWaterMark, size);
    return stream;
  }
  function readableDesiredSize(rs) {
    if (rs.status === 'errored') return null;
    if (rs.status === 'closed') return 0;
    return rs.highWaterMark - rs.queueSize;
  }
  function pendingReads(rs) {
    const reader = rs.reader;
    return reader === undefined ? 0 : queueLength(reader.requests);
  }
  function callPullIfNeeded(rs) {
    if (!rs.started || rs.status !== 'readable' || rs.closeRequested) return;
    if (pendingReads(rs) === 0 && !(readableDesiredSize(rs) > 0)) return;
    if (rs.pulling) {
      rs.pullAgain = true;
      return;
    }
    rs.pulling = true;
    then(callMethod(rs.pull, rs.source, [rs.controller]), () => {
      rs.pulling = false;
      if (rs.pullAgain) {
        rs.pullAgain = false;
        callPullIfNeeded(rs);
      }
    }, (error) => errorReadable(rs, error));
  }
  function notifyTerminal(rs) {
    const observers = rs.observers;
    rs.observers = [];
    for (let i = 0; i < observers.length; i++) observers[i]();
  }
  function closeReadable(rs) {
    if (rs.status !== 'readable') return;
    rs.status = 'closed';
    queueClear(rs.queue);
    rs.queueSize = 0;
    rs.source = undefined;
    rs.pull = undefined;
    rs.cancel = undefined;
    notifyTerminal(rs);
    const reader = rs.reader;
    if (reader !== undefined) {
      reader.closed.resolve(undefined);
      while (queueLength(reader.requests) > 0) queueShift(reader.requests).close();
    }
  }
  function errorReadable(rs, error) {
    if (rs.status !== 'readable') return;
    rs.status = 'errored';
    rs.error = error;
    queueClear(rs.queue);
    rs.queueSize = 0;
    rs.source = undefined;
    rs.pull = undefined;
    rs.cancel = undefined;
    notifyTerminal(rs);
    const reader = rs.reader;
    if (reader !== undefined) {
      markHandled(reader.closed.promise);
      reader.closed.reject(error);
      while (queueLength(reader.requests) > 0) queueShift(reader.requests).error(error);
    }
  }
  function readableEnqueue(rs, chunk) {
    if (rs.status !== 'readable' || rs.closeRequested) throw new TypeErrorConstructor('Stream is not readable');
    if (pendingReads(rs) > 0) {
      queueShift(rs.reader.requests).chunk(chunk);
    } else {
      let size;
      rs.enqueuing = true;
      try {
        size = chunkSize(rs.size, chunk);
      } catch (error) {
        rs.enqueuing = false;
        errorReadable(rs, error);
        throw error;
      }
      rs.enqueuing = false;
      if (!rs.terminateRequested && rs.status === 'readable') {
        queuePush(rs.queue, { chunk, size });
        rs.queueSize += size;
      }
    }
    if (rs.closeRequested && queueLength(rs.queue) === 0) closeReadable(rs);
    else callPullIfNeeded(rs);
  }
  function readableClose(rs) {
    if (rs.status !== 'readable' || rs.closeRequested) throw new TypeErrorConstructor('Stream is not readable');
    rs.closeRequested = true;
    if (queueLength(rs.queue) === 0 && !(rs.transformReadable && rs.enqueuing)) closeReadable(rs);
  }
  // request: { chunk(value), close(), error(reason) }
  function readableRead(rs, request) {
    rs.disturbed = true;
    if (rs.status === 'closed') {
      request.close();
    } else if (rs.status === 'errored') {
      request.error(rs.error);
    } else if (queueLength(rs.queue) > 0) {
      const entry = queueShift(rs.queue);
      rs.queueSize = MathMax(0, rs.queueSize - entry.size);
      if (rs.closeRequested && queueLength(rs.queue) === 0) closeReadable(rs);
      else callPullIfNeeded(rs);
      request.chunk(entry.chunk);
    } else {
      queuePush(rs.reader.requests, request);
      callPullIfNeeded(rs);
    }
  }
  function readableCancel(rs, reason) {
    rs.disturbed = true;
    if (rs.status === 'closed') return resolved(undefined);
    if (rs.status === 'errored') return rejected(rs.error);
    const cancel = rs.cancel;
    const source = rs.source;
    closeReadable(rs);
    return then(callMethod(cancel, source, [reason]), () => undefined);
  }

  function newReader(stream, rs) {
    if (rs.reader !== undefined) throw new TypeErrorConstructor('Stream is locked');
    const reader = { stream: rs, requests: newQueue(), closed: deferred() };
    markHandled(reader.closed.promise);
    if (rs.status === 'closed') reader.closed.resolve(undefined);
    else if (rs.status === 'errored') reader.closed.reject(rs.error);
    rs.reader = reader;
    return reader;
  }
  function acquireReader(stream) {
    const reader = ObjectCreate(ReadableStreamDefaultReader.prototype);
    readerStates.set(reader, newReader(stream, readableStates.get(stream)));
    return reader;
  }
  function releaseReader(reader) {
    const rs = reader.stream;
    const error = new TypeErrorConstructor('Reader released');
    if (reader.closed.status === 'pending') {
      reader.closed.reject(error);
    } else {
      reader.closed = rejectedDeferred(error);
    }
    while (queueLength(reader.requests) > 0) queueShift(reader.requests).error(error);
    rs.reader = undefined;
    reader.stream = undefined;
  }
  function promiseRequest() {
    const d = deferred();
    return {
      promise: d.promise,
      chunk: (value) => resolveResult(d, value, false),
      close: () => resolveResult(d, undefined, true),
      error: (reason) => d.reject(reason),
    };
  }

  class ReadableStream {
    constructor(underlyingSource = undefined, strategy = undefined) {
      let source = underlyingSource;
      if (source === null || (source !== undefined && !isObject(source))) throw new TypeErrorConstructor('Invalid source');
      const givenStrategy = readStrategy(strategy);
      if (source !== undefined && source.type !== undefined) {
        if (StringConstructor(source.type) === 'bytes') throw new RangeErrorConstructor('Byte streams are unsupported');
        throw new TypeErrorConstructor('Unsupported stream type');
      }
      const highWaterMark = readHighWaterMark(givenStrategy, 1);
      const size = readSize(givenStrategy);
      const pull = readMethod(source, 'pull');
      const cancel = readMethod(source, 'cancel');
      const start = readMethod(source, 'start');
      const rs = newReadableState(this);
      readableStates.set(this, rs);
      setUpReadable(rs, source, start, pull, cancel, highWaterMark, size);
    }
    get locked() {
      return requireReadable(this).reader !== undefined;
    }
    cancel(reason = undefined) {
      const rs = isObject(this) ? readableStates.get(this) : undefined;
      if (rs === undefined) return rejected(new TypeErrorConstructor('Invalid stream'));
      if (rs.reader !== undefined) return rejected(new TypeErrorConstructor('Stream is locked'));
      return readableCancel(rs, reason);
    }
    getReader(options = undefined) {
      requireReadable(this);
      if (options !== undefined && options !== null && !isObject(options)) throw new TypeErrorConstructor('Invalid reader options');
      if (isObject(options) && options.mode !== undefined) {
        StringConstructor(options.mode);
        throw new TypeErrorConstructor('BYOB readers are unsupported');
      }
      return acquireReader(this);
    }
    pipeThrough(transform, options = undefined) {
      const rs = requireReadable(this);
      const readable = isObject(transform) ? transform.readable : undefined;
      const readableState = isObject(readable) ? readableStates.get(readable) : undefined;
      if (readableState === undefined) throw new TypeErrorConstructor('Invalid readable');
      const writable = transform.writable;
      const ws = isObject(writable) ? writableStates.get(writable) : undefined;
      if (ws === undefined) throw new TypeErrorConstructor('Invalid writable');
      const pipeOptions = readPipeOptions(options);
      if (rs.reader !== undefined || ws.writer !== undefined) throw new TypeErrorConstructor('Stream is locked');
      markHandled(pipe(rs, ws, pipeOptions));
      return readable;
    }
    pipeTo(destination, options = undefined) {
      const rs = isObject(this) ? readableStates.get(this) : undefined;
      if (rs === undefined) return rejected(new TypeErrorConstructor('Invalid stream'));
      const ws = isObject(destination) ? writableStates.get(destination) : undefined;
      if (ws === undefined) return rejected(new TypeErrorConstructor('Invalid destination'));
      let pipeOptions;
      try {
        pipeOptions = readPipeOptions(options);
      } catch (error) {
        return rejected(error);
      }
      if (rs.reader !== undefined || ws.writer !== undefined) return rejected(new TypeErrorConstructor('Stream is locked'));
      return pipe(rs, ws, pipeOptions);
    }
    tee() {
      const rs = requireReadable(this);
      if (rs.reader !== undefined) throw new TypeErrorConstructor('Stream is locked');
      return tee(this, rs, false);
    }
    values(options = undefined) {
      const rs = requireReadable(this);
      if (options !== undefined && options !== null && !isObject(options)) throw new TypeErrorConstructor('Invalid iterator options');
      const preventCancel = isObject(options) ? BooleanConstructor(options.preventCancel) : false;
      const reader = newReader(this, rs);
      const iterator = ObjectCreate(ReadableStreamAsyncIteratorPrototype);
      iteratorStates.set(iterator, { reader, preventCancel, finished: false, ongoing: undefined });
      return iterator;
    }
    static from(iterable) {
      return readableFrom(iterable);
    }
  }

  class ReadableStreamDefaultReader {
    constructor(stream) {
      const rs = requireReadable(stream);
      readerStates.set(this, newReader(stream, rs));
    }
    get closed() {
      const reader = readerStates.get(this);
      if (reader === undefined) return rejected(illegal('ReadableStreamDefaultReader'));
      return reader.closed.promise;
    }
    read() {
      const reader = isObject(this) ? readerStates.get(this) : undefined;
      if (reader === undefined || reader.stream === undefined) return rejected(new TypeErrorConstructor('Reader released'));
      const request = promiseRequest();
      readableRead(reader.stream, request);
      return request.promise;
    }
    cancel(reason = undefined) {
      const reader = isObject(this) ? readerStates.get(this) : undefined;
      if (reader === undefined) return rejected(new TypeErrorConstructor('Invalid reader'));
      if (reader.stream === undefined) return rejected(new TypeErrorConstructor('Reader released'));
      return readableCancel(reader.stream, reason);
    }
    releaseLock() {
      const reader = readerStates.get(this);
      if (reader === undefined) throw illegal('ReadableStreamDefaultReader');
      if (reader.stream !== undefined) releaseReader(reader);
    }
  }

  class ReadableStreamDefaultController {
    constructor() {
      if (!constructingController) throw new TypeErrorConstructor('Illegal constructor');
    }
    get desiredSize() {
      const rs = readableControllerStates.get(this);
      if (rs === undefined) throw illegal('ReadableStreamDefaultController');
      return readableDesiredSize(rs);
    }
    close() {
      const rs = readableControllerStates.get(this);
      if (rs === undefined) throw illegal('ReadableStreamDefaultController');
      readableClose(rs);
    }
    enqueue(chunk = undefined) {
      const rs = readableControllerStates.get(this);
      if (rs === undefined) throw illegal('ReadableStreamDefaultController');
      readableEnqueue(rs, chunk);
    }
    error(reason = undefined) {
      const rs = readableControllerStates.get(this);
      if (rs === undefined) throw illegal('ReadableStreamDefaultController');
      errorReadable(rs, reason);
    }
  }

  // -- async iteration
  const iteratorStates = newWeakMap();
  function iteratorNextSteps(it) {
    if (it.finished) return resolved({ value: undefined, done: true });
    const reader = it.reader;
    const d = deferred();
    readableRead(reader.stream, {
      chunk: (value) => d.resolve({ value, done: false }),
      close: () => {
        it.finished = true;
        releaseReader(reader);
        d.resolve({ value: undefined, done: true });
      },
      error: (reason) => {
        it.finished = true;
        releaseReader(reader);
        d.reject(reason);
      },
    });
    return d.promise;
  }
  function iteratorReturnSteps(it, value) {
    if (it.finished) return resolved({ value, done: true });
    it.finished = true;
    const reader = it.reader;
    if (!it.preventCancel) {
      const result = readableCancel(reader.stream, value);
      releaseReader(reader);
      return then(result, () => ({ value, done: true }));
    }
    releaseReader(reader);
    return resolved({ value, done: true });
  }
  const ReadableStreamAsyncIteratorPrototype = ObjectCreate(AsyncIteratorPrototype);
  {
    const methods = {
      next() {
        const it = isObject(this) ? iteratorStates.get(this) : undefined;
        if (it === undefined) return rejected(illegal('ReadableStreamAsyncIterator'));
        const step = () => iteratorNextSteps(it);
        it.ongoing = it.ongoing === undefined ? step() : then(it.ongoing, step, step);
        const current = it.ongoing;
        then(current, () => { if (it.ongoing === current) it.ongoing = undefined; }, () => { if (it.ongoing === current) it.ongoing = undefined; });
        return current;
      },
      return(value = undefined) {
        const it = isObject(this) ? iteratorStates.get(this) : undefined;
        if (it === undefined) return rejected(illegal('ReadableStreamAsyncIterator'));
        const step = () => iteratorReturnSteps(it, value);
        it.ongoing = it.ongoing === undefined ? step() : then(it.ongoing, step, step);
        return it.ongoing;
      },
    };
    ObjectDefineProperty(ReadableStreamAsyncIteratorPrototype, 'next', { value: methods.next, writable: true, configurable: true });
    ObjectDefineProperty(ReadableStreamAsyncIteratorPrototype, 'return', { value: methods.return, writable: true, configurable: true });
    ObjectDefineProperty(ReadableStreamAsyncIteratorPrototype, SymbolToStringTag, { value: 'ReadableStream AsyncIterator', configurable: true });
  }

  // -- ReadableStream.from
  function readableFrom(iterable) {
    if (typeof iterable === 'string') throw new TypeErrorConstructor('Strings are not supported');
    let method = iterable === undefined || iterable === null ? undefined : iterable[SymbolAsyncIterator];
    let sync = false;
    if (method === undefined || method === null) {
      method = iterable === undefined || iterable === null ? undefined : iterable[SymbolIterator];
      sync = true;
    }
    if (typeof method !== 'function') throw new TypeErrorConstructor('Invalid iterable');
    const iterator = ReflectApply(method, iterable, []);
    if (!isObject(iterator)) throw new TypeErrorConstructor('Invalid iterator');
    const next = iterator.next;
    if (next === undefined) throw new TypeErrorConstructor('Invalid iterator next');
    if (typeof next !== 'function') throw new TypeErrorConstructor('next is not callable');
    let rs;
    const pull = () => {
      let result;
      try {
        result = ReflectApply(next, iterator, []);
      } catch (error) {
        return rejected(error);
      }
      return then(resolved(result), (value) => {
        if (!isObject(value)) throw new TypeErrorConstructor('Invalid iterator result');
        if (value.done) {
          readableClose(rs);
          return undefined;
        }
        const chunk = value.value;
        if (sync) return then(resolved(chunk), (awaited) => { readableEnqueue(rs, awaited); });
        readableEnqueue(rs, chunk);
        return undefined;
      });
    };
    const cancel = (reason) => {
      let returnMethod;
      try {
        returnMethod = iterator.return;
      } catch (error) {
        return rejected(error);
      }
      if (returnMethod === undefined || returnMethod === null) return resolved(undefined);
      if (typeof returnMethod !== 'function') return rejected(new TypeErrorConstructor('Invalid iterator return'));
      let result;
      try {
        result = ReflectApply(returnMethod, iterator, [reason]);
      } catch (error) {
        return rejected(error);
      }
      return then(resolved(result), (value) => {
        if (!isObject(value)) throw new TypeErrorConstructor('Invalid iterator return');
        return undefined;
      });
    };
    const stream = createReadableStream(undefined, pull, cancel, 0, undefined);
    rs = readableStates.get(stream);
    return stream;
  }

  // -- tee
  function copyBytes(chunk) {
    if (!ArrayBufferIsView(chunk) || ReflectApply(uint8ArrayTag, chunk, []) !== 'Uint8Array') return chunk;
    const copy = new Uint8ArrayConstructor(ReflectApply(typedArrayByteLength, chunk, []));
    ReflectApply(typedArraySet, copy, [chunk]);
    return copy;
  }
  function tee(stream, rs, cloneForBranch2) {
    const reader = newReader(stream, rs);
    let reading = false;
    let readAgain = false;
    let canceled1 = false;
    let canceled2 = false;
    let reason1;
    let reason2;
    let branch1;
    let branch2;
    const cancelPromise = deferred();
    const open = (branch) => branch.status === 'readable' && !branch.closeRequested;
    const pull = () => {
      if (reading) {
        readAgain = true;
        return resolved(undefined);
      }
      reading = true;
      readableRead(rs, {
        chunk: (chunk) => {
          queueMicrotask(() => {
            readAgain = false;
            let chunk2 = chunk;
            if (!canceled2 && cloneForBranch2 && open(branch2)) {
              try {
                chunk2 = copyBytes(chunk);
              } catch (error) {
                if (open(branch1)) errorReadable(branch1, error);
                if (open(branch2)) errorReadable(branch2, error);
                cancelPromise.resolve(readableCancel(rs, error));
                reading = false;
                return;
              }
            }
            if (!canceled1 && open(branch1)) readableEnqueue(branch1, chunk);
            if (!canceled2 && open(branch2)) readableEnqueue(branch2, chunk2);
            reading = false;
            if (readAgain) pull();
          });
        },
        close: () => {
          reading = false;
          if (!canceled1 && open(branch1)) readableClose(branch1);
          if (!canceled2 && open(branch2)) readableClose(branch2);
          if (!canceled1 || !canceled2) cancelPromise.resolve(undefined);
        },
        error: () => { reading = false; },
      });
      return resolved(undefined);
    };
    const cancelBoth = () => {
      cancelPromise.resolve(readableCancel(rs, [reason1, reason2]));
    };
    const cancel1 = (reason) => {
      canceled1 = true;
      reason1 = reason;
      if (canceled2) cancelBoth();
      return cancelPromise.promise;
    };
    const cancel2 = (reason) => {
      canceled2 = true;
      reason2 = reason;
      if (canceled1) cancelBoth();
      return cancelPromise.promise;
    };
    const stream1 = createReadableStream(undefined, pull, cancel1, 1, undefined);
    const stream2 = createReadableStream(undefined, pull, cancel2, 1, undefined);
    branch1 = readableStates.get(stream1);
    branch2 = readableStates.get(stream2);
    then(reader.closed.promise, undefined, (error) => {
      errorReadable(branch1, error);
      errorReadable(branch2, error);
      if (!canceled1 || !canceled2) cancelPromise.resolve(undefined);
    });
    return [stream1, stream2];
  }

  // =============================================================================================
  // Writable streams.
  const writableStates = newWeakMap();
  const writerStates = newWeakMap();
  const writableControllerStates = newWeakMap();
  let constructingWritableController = false;
  const closeSentinel = {};

  function requireWritable(value) {
    const state = isObject(value) ? writableStates.get(value) : undefined;
    if (state === undefined) throw illegal('WritableStream');
    return state;
  }
  function newWritableState(stream) {
    return {
      stream, status: 'writable', error: undefined, writer: undefined, queue: newQueue(), queueSize: 0,
      size: undefined, highWaterMark: 1, started: false, inFlightWrite: undefined, inFlightClose: undefined,
      closeRequest: undefined, pendingAbort: undefined, backpressure: false,
      sink: undefined, write: undefined, close: undefined, abort: undefined,
      abortController: new AbortControllerConstructor(), controller: undefined, writeRequests: newQueue(),
      transformCancel: false, terminated: false, sinkAlgorithms: undefined,
    };
  }
  function setUpWritable(ws, sink, start, write, close, abort, highWaterMark, size) {
    ws.sink = sink;
    ws.write = write;
    ws.close = close;
    ws.abort = abort;
    ws.highWaterMark = highWaterMark;
    ws.size = size;
    constructingWritableController = true;
    let controller;
    try {
      controller = new WritableStreamDefaultController();
    } finally {
      constructingWritableController = false;
    }
    ws.controller = controller;
    writableControllerStates.set(controller, ws);
    updateBackpressure(ws, writableBackpressure(ws));
    const startResult = start === undefined ? undefined : ReflectApply(start, sink, [controller]);
    then(resolved(startResult), () => {
      ws.started = true;
      advanceQueueIfNeeded(ws);
    }, (error) => {
      ws.started = true;
      dealWithRejection(ws, error);
    });
  }
  function createWritableStream(start, write, close, abort, highWaterMark, size) {
    const stream = ObjectCreate(WritableStream.prototype);
    const ws = newWritableState(stream);
    writableStates.set(stream, ws);
    setUpWritable(ws, undefined, start, write, close, abort, highWaterMark, size);
    return ws;
  }
  function writableDesiredSize(ws) { return ws.highWaterMark - ws.queueSize; }
  function writableBackpressure(ws) { return writableDesiredSize(ws) <= 0; }
  function closeQueuedOrInFlight(ws) { return ws.closeRequest !== undefined || ws.inFlightClose !== undefined; }
  function hasOperationInFlight(ws) { return ws.inFlightWrite !== undefined || ws.inFlightClose !== undefined; }
  function updateBackpressure(ws, backpressure) {
    const writer = ws.writer;
    if (writer !== undefined && backpressure !== ws.backpressure) {
      if (backpressure) {
        writer.ready = deferred();
        markHandled(writer.ready.promise);
      } else {
        writer.ready.resolve(undefined);
      }
    }
    ws.backpressure = backpressure;
  }
  function clearSink(ws) {
    ws.sink = undefined;
    ws.write = undefined;
    ws.close = undefined;
    ws.abort = undefined;
  }
  function startErroring(ws, reason) {
    ws.status = 'erroring';
    ws.error = reason;
    const writer = ws.writer;
    if (writer !== undefined) {
      if (writer.ready.status !== 'pending') writer.ready = deferred();
      markHandled(writer.ready.promise);
      writer.ready.reject(reason);
    }
    if (!hasOperationInFlight(ws) && ws.started) finishErroring(ws);
  }
  function finishErroring(ws) {
    ws.status = 'errored';
    queueClear(ws.queue);
    ws.queueSize = 0;
    const error = ws.error;
    while (queueLength(ws.writeRequests) > 0) queueShift(ws.writeRequests).reject(error);
    const abortRequest = ws.pendingAbort;
    if (abortRequest === undefined) {
      rejectCloseAndClosed(ws);
      clearSink(ws);
      return;
    }
    ws.pendingAbort = undefined;
    if (abortRequest.wasAlreadyErroring) {
      abortRequest.deferred.reject(error);
      rejectCloseAndClosed(ws);
      clearSink(ws);
      return;
    }
    const abort = ws.abort;
    const sink = ws.sink;
    clearSink(ws);
    then(callMethod(abort, sink, [abortRequest.reason]), () => {
      abortRequest.deferred.resolve(undefined);
      rejectCloseAndClosed(ws);
    }, (failure) => {
      abortRequest.deferred.reject(failure);
      rejectCloseAndClosed(ws);
    });
  }
  function rejectCloseAndClosed(ws) {
    if (ws.closeRequest !== undefined) {
      ws.closeRequest.reject(ws.error);
      ws.closeRequest = undefined;
    }
    const writer = ws.writer;
    if (writer !== undefined) {
      markHandled(writer.closed.promise);
      writer.closed.reject(ws.error);
    }
  }
  function dealWithRejection(ws, error) {
    if (ws.status === 'writable') {
      startErroring(ws, error);
      return;
    }
    finishErroring(ws);
  }
  function controllerErrorIfNeeded(ws, error) {
    if (ws.status === 'writable') {
      clearSink(ws);
      startErroring(ws, error);
    }
  }
  function advanceQueueIfNeeded(ws) {
    if (!ws.started || ws.inFlightWrite !== undefined) return;
    if (ws.status === 'erroring') {
      finishErroring(ws);
      return;
    }
    if (queueLength(ws.queue) === 0) return;
    const entry = queuePeek(ws.queue);
    if (entry.chunk === closeSentinel) {
      ws.inFlightClose = ws.closeRequest;
      ws.closeRequest = undefined;
      queueShift(ws.queue);
      const close = ws.close;
      const sink = ws.sink;
      clearSink(ws);
      then(callMethod(close, sink, []), () => {
        ws.inFlightClose.resolve(undefined);
        ws.inFlightClose = undefined;
        if (ws.status === 'erroring') {
          ws.error = undefined;
          if (ws.pendingAbort !== undefined) {
            ws.pendingAbort.deferred.resolve(undefined);
            ws.pendingAbort = undefined;
          }
        }
        ws.status = 'closed';
        if (ws.writer !== undefined) ws.writer.closed.resolve(undefined);
      }, (error) => {
        ws.inFlightClose.reject(error);
        ws.inFlightClose = undefined;
        if (ws.pendingAbort !== undefined) {
          ws.pendingAbort.deferred.reject(error);
          ws.pendingAbort = undefined;
        }
        dealWithRejection(ws, error);
      });
      return;
    }
    ws.inFlightWrite = queueShift(ws.writeRequests);
    then(callMethod(ws.write, ws.sink, [entry.chunk, ws.controller]), () => {
      ws.inFlightWrite.resolve(undefined);
      ws.inFlightWrite = undefined;
      queueShift(ws.queue);
      ws.queueSize = MathMax(0, ws.queueSize - entry.size);
      if (!closeQueuedOrInFlight(ws) && ws.status === 'writable') updateBackpressure(ws, writableBackpressure(ws));
      advanceQueueIfNeeded(ws);
    }, (error) => {
      if (ws.status === 'writable') clearSink(ws);
      ws.inFlightWrite.reject(error);
      ws.inFlightWrite = undefined;
      dealWithRejection(ws, error);
    });
  }
  function writableAbort(ws, reason) {
    if (ws.status === 'closed' || ws.status === 'errored') return resolved(undefined);
    abortController(ws.abortController, reason);
    if (ws.status === 'closed' || ws.status === 'errored') return resolved(undefined);
    if (ws.pendingAbort !== undefined) return ws.pendingAbort.deferred.promise;
    const wasAlreadyErroring = ws.status === 'erroring';
    const d = deferred();
    ws.pendingAbort = { deferred: d, reason: wasAlreadyErroring ? undefined : reason, wasAlreadyErroring };
    if (!wasAlreadyErroring) startErroring(ws, reason);
    return d.promise;
  }
  function writableClose(ws) {
    if (ws.status === 'closed' || ws.status === 'errored') {
      return rejected(ws.transformCancel && ws.status === 'errored' ? ws.error : new TypeErrorConstructor(ws.status === 'errored' ? 'Stream is errored' : 'Stream is closing'));
    }
    if (closeQueuedOrInFlight(ws)) return rejected(new TypeErrorConstructor('Stream is closing'));
    const d = deferred();
    ws.closeRequest = d;
    if (ws.writer !== undefined && ws.backpressure && ws.status === 'writable') ws.writer.ready.resolve(undefined);
    queuePush(ws.queue, { chunk: closeSentinel, size: 0 });
    advanceQueueIfNeeded(ws);
    return d.promise;
  }
  function writerWrite(writer, chunk) {
    const ws = writer.stream;
    let size;
    try {
      size = chunkSize(ws.size, chunk);
    } catch (error) {
      controllerErrorIfNeeded(ws, error);
      size = 1;
    }
    if (ws !== writer.stream) return rejected(new TypeErrorConstructor('Stream changed during size calculation'));
    if (ws.status === 'errored') return rejected(ws.error);
    if (closeQueuedOrInFlight(ws) || ws.status === 'closed') return rejected(new TypeErrorConstructor('Stream is closing'));
    if (ws.status === 'erroring') return rejected(ws.error);
    const d = deferred();
    queuePush(ws.writeRequests, d);
    queuePush(ws.queue, { chunk, size });
    ws.queueSize += size;
    if (!closeQueuedOrInFlight(ws) && ws.status === 'writable') updateBackpressure(ws, writableBackpressure(ws));
    advanceQueueIfNeeded(ws);
    return d.promise;
  }
  function newWriter(ws) {
    if (ws.writer !== undefined) throw new TypeErrorConstructor('Stream is locked');
    const writer = { stream: ws, ready: undefined, closed: undefined };
    ws.writer = writer;
    const status = ws.status;
    if (status === 'writable') {
      writer.ready = !closeQueuedOrInFlight(ws) && ws.backpressure ? deferred() : settledDeferred(undefined);
      writer.closed = deferred();
    } else if (status === 'erroring') {
      writer.ready = rejectedDeferred(ws.error);
      writer.closed = deferred();
    } else if (status === 'closed') {
      writer.ready = settledDeferred(undefined);
      writer.closed = settledDeferred(undefined);
    } else {
      writer.ready = rejectedDeferred(ws.error);
      writer.closed = rejectedDeferred(ws.error);
    }
    markHandled(writer.ready.promise);
    markHandled(writer.closed.promise);
    return writer;
  }
  function acquireWriter(stream) {
    const writer = ObjectCreate(WritableStreamDefaultWriter.prototype);
    writerStates.set(writer, newWriter(writableStates.get(stream)));
    return writer;
  }
  function releaseWriter(writer) {
    const ws = writer.stream;
    const error = new TypeErrorConstructor('Writer released');
    if (writer.ready.status === 'pending') writer.ready.reject(error);
    else writer.ready = rejectedDeferred(error);
    if (writer.closed.status === 'pending') writer.closed.reject(error);
    else writer.closed = rejectedDeferred(error);
    markHandled(writer.ready.promise);
    markHandled(writer.closed.promise);
    ws.writer = undefined;
    writer.stream = undefined;
  }
  function writerCloseWithErrorPropagation(writer) {
    const ws = writer.stream;
    if (closeQueuedOrInFlight(ws) || ws.status === 'closed') return resolved(undefined);
    if (ws.status === 'errored') return rejected(ws.error);
    return writableClose(ws);
  }

  class WritableStream {
    constructor(underlyingSink = undefined, strategy = undefined) {
      let sink = underlyingSink === null ? undefined : underlyingSink;
      if (sink !== undefined && !isObject(sink)) throw new TypeErrorConstructor('Invalid sink');
      const givenStrategy = readStrategy(strategy);
      if (sink !== undefined && sink.type !== undefined) throw new RangeErrorConstructor('Unsupported sink type');
      const size = readSize(givenStrategy);
      const highWaterMark = readHighWaterMark(givenStrategy, 1);
      const write = readMethod(sink, 'write');
      const close = readMethod(sink, 'close');
      const abort = readMethod(sink, 'abort');
      const start = readMethod(sink, 'start');
      const ws = newWritableState(this);
      writableStates.set(this, ws);
      setUpWritable(ws, sink, start, write, close, abort, highWaterMark, size);
    }
    get locked() { return requireWritable(this).writer !== undefined; }
    abort(reason = undefined) {
      const ws = isObject(this) ? writableStates.get(this) : undefined;
      if (ws === undefined) return rejected(new TypeErrorConstructor('Invalid stream'));
      if (ws.writer !== undefined) return rejected(new TypeErrorConstructor('Stream is locked'));
      return writableAbort(ws, reason);
    }
    close() {
      const ws = isObject(this) ? writableStates.get(this) : undefined;
      if (ws === undefined) return rejected(new TypeErrorConstructor('Invalid stream'));
      if (ws.writer !== undefined) return rejected(new TypeErrorConstructor('Stream is locked'));
      if (ws.status === 'erroring') return rejected(ws.error);
      if (ws.status === 'errored') return rejected(new TypeErrorConstructor('Stream is errored'));
      if (closeQueuedOrInFlight(ws) || ws.status !== 'writable') return rejected(new TypeErrorConstructor('Stream is closing'));
      return writableClose(ws);
    }
    getWriter() {
      requireWritable(this);
      return acquireWriter(this);
    }
  }

  function requireWriter(value) {
    const writer = isObject(value) ? writerStates.get(value) : undefined;
    if (writer === undefined) throw illegal('WritableStreamDefaultWriter');
    return writer;
  }
  class WritableStreamDefaultWriter {
    constructor(stream) {
      const ws = requireWritable(stream);
      writerStates.set(this, newWriter(ws));
    }
    get closed() {
      const writer = isObject(this) ? writerStates.get(this) : undefined;
      if (writer === undefined) return rejected(illegal('WritableStreamDefaultWriter'));
      return writer.closed.promise;
    }
    get ready() {
      const writer = isObject(this) ? writerStates.get(this) : undefined;
      if (writer === undefined) return rejected(illegal('WritableStreamDefaultWriter'));
      return writer.ready.promise;
    }
    get desiredSize() {
      const writer = requireWriter(this);
      if (writer.stream === undefined) throw new TypeErrorConstructor('Writer released');
      const ws = writer.stream;
      if (ws.status === 'errored' || ws.status === 'erroring') return null;
      if (ws.status === 'closed') return 0;
      return writableDesiredSize(ws);
    }
    write(chunk = undefined) {
      const writer = isObject(this) ? writerStates.get(this) : undefined;
      if (writer === undefined) return rejected(illegal('WritableStreamDefaultWriter'));
      if (writer.stream === undefined) return rejected(new TypeErrorConstructor('Writer released'));
      return writerWrite(writer, chunk);
    }
    close() {
      const writer = isObject(this) ? writerStates.get(this) : undefined;
      if (writer === undefined) return rejected(illegal('WritableStreamDefaultWriter'));
      if (writer.stream === undefined) return rejected(new TypeErrorConstructor('Writer released'));
      if (closeQueuedOrInFlight(writer.stream)) return rejected(new TypeErrorConstructor('Stream is closing'));
      return writableClose(writer.stream);
    }
    abort(reason = undefined) {
      const writer = isObject(this) ? writerStates.get(this) : undefined;
      if (writer === undefined) return rejected(illegal('WritableStreamDefaultWriter'));
      if (writer.stream === undefined) return rejected(new TypeErrorConstructor('Writer released'));
      return writableAbort(writer.stream, reason);
    }
    releaseLock() {
      const writer = requireWriter(this);
      if (writer.stream !== undefined) releaseWriter(writer);
    }
  }

  class WritableStreamDefaultController {
    constructor() {
      if (!constructingWritableController) throw new TypeErrorConstructor('Illegal constructor');
    }
    get signal() {
      const ws = writableControllerStates.get(this);
      if (ws === undefined) throw illegal('WritableStreamDefaultController');
      return ws.abortController.signal;
    }
    error(reason = undefined) {
      const ws = writableControllerStates.get(this);
      if (ws === undefined) throw illegal('WritableStreamDefaultController');
      if (ws.status !== 'writable') return;
      controllerErrorIfNeeded(ws, reason);
    }
  }

  // =============================================================================================
  // Piping.
  function readPipeOptions(options) {
    if (options !== undefined && options !== null && !isObject(options)) throw new TypeErrorConstructor('Invalid pipe options');
    if (options === undefined || options === null) return { preventAbort: false, preventCancel: false, preventClose: false, signal: undefined };
    const preventAbort = BooleanConstructor(options.preventAbort);
    const preventCancel = BooleanConstructor(options.preventCancel);
    const preventClose = BooleanConstructor(options.preventClose);
    const signal = options.signal;
    if (signal !== undefined && !isAbortSignal(signal)) throw new TypeErrorConstructor('Invalid AbortSignal');
    return { preventAbort, preventCancel, preventClose, signal };
  }
  function pipe(rs, ws, options) {
    const reader = newReader(rs.stream, rs);
    const writer = newWriter(ws);
    rs.disturbed = true;
    let shuttingDown = false;
    let currentWrite = resolved(undefined);
    const result = deferred();
    let abortAlgorithm;
    const waitForWrites = () => {
      const oldWrite = currentWrite;
      return then(oldWrite, () => (oldWrite !== currentWrite ? waitForWrites() : undefined), () => (oldWrite !== currentWrite ? waitForWrites() : undefined));
    };
    const finalize = (isError, error) => {
      if (writer.stream !== undefined) releaseWriter(writer);
      if (reader.stream !== undefined) releaseReader(reader);
      if (options.signal !== undefined) removeAbortAlgorithm(options.signal, abortAlgorithm);
      if (isError) result.reject(error);
      else result.resolve(undefined);
    };
    const shutdownWithAction = (action, originalIsError, originalError) => {
      if (shuttingDown) return;
      shuttingDown = true;
      const doTheRest = () => {
        then(action(), () => finalize(originalIsError, originalError), (newError) => finalize(true, newError));
      };
      if (ws.status === 'writable' && !closeQueuedOrInFlight(ws)) then(waitForWrites(), doTheRest);
      else doTheRest();
    };
    const shutdown = (isError, error) => {
      if (shuttingDown) return;
      shuttingDown = true;
      if (ws.status === 'writable' && !closeQueuedOrInFlight(ws)) then(waitForWrites(), () => finalize(isError, error));
      else finalize(isError, error);
    };
    if (options.signal !== undefined) {
      abortAlgorithm = () => {
        const error = options.signal.reason;
        const actions = [];
        if (!options.preventAbort) {
          append(actions, () => (ws.status === 'writable' ? writableAbort(ws, error) : resolved(undefined)));
        }
        if (!options.preventCancel) {
          append(actions, () => (rs.status === 'readable' ? readableCancel(rs, error) : resolved(undefined)));
        }
        shutdownWithAction(() => {
          const promises = [];
          for (let i = 0; i < actions.length; i++) append(promises, actions[i]());
          return waitAll(promises);
        }, true, error);
      };
      if (options.signal.aborted) {
        abortAlgorithm();
        return result.promise;
      }
      addAbortAlgorithm(options.signal, abortAlgorithm);
    }
    const onSourceErrored = (error) => {
      if (!options.preventAbort) shutdownWithAction(() => writableAbort(ws, error), true, error);
      else shutdown(true, error);
    };
    const onDestErrored = (error) => {
      if (!options.preventCancel) shutdownWithAction(() => readableCancel(rs, error), true, error);
      else shutdown(true, error);
    };
    const onSourceClosed = () => {
      if (!options.preventClose) shutdownWithAction(() => writerCloseWithErrorPropagation(writer), false, undefined);
      else shutdown(false, undefined);
    };
    const onDestClosed = () => {
      const error = new TypeErrorConstructor('Destination is closing');
      if (!options.preventCancel) shutdownWithAction(() => readableCancel(rs, error), true, error);
      else shutdown(true, error);
    };
    // Watch both ends.
    then(reader.closed.promise, () => { if (!shuttingDown) onSourceClosed(); }, (error) => { if (!shuttingDown) onSourceErrored(error); });
    then(writer.closed.promise, undefined, (error) => { if (!shuttingDown) onDestErrored(error); });
    if (rs.status === 'errored') onSourceErrored(rs.error);
    else if (ws.status === 'errored' || ws.status === 'erroring') onDestErrored(ws.error);
    else if (rs.status === 'closed') onSourceClosed();
    else if (closeQueuedOrInFlight(ws) || ws.status === 'closed') onDestClosed();
    if (shuttingDown) return result.promise;
    const step = () => {
      if (shuttingDown) return;
      then(writer.ready.promise, () => {
        if (shuttingDown) return;
        readableRead(rs, {
          chunk: (chunk) => {
            if (shuttingDown) return;
            currentWrite = writerWrite(writer, chunk);
            then(currentWrite, undefined, noop);
            step();
          },
          close: () => {},
          error: () => {},
        });
      }, noop);
    };
    step();
    return result.promise;
  }
  function waitAll(promises) {
    const d = deferred();
    let remaining = promises.length;
    let failed = false;
    let failure;
    if (remaining === 0) d.resolve(undefined);
    for (let i = 0; i < promises.length; i++) {
      then(promises[i], () => {
        if (--remaining === 0) { if (failed) d.reject(failure); else d.resolve(undefined); }
      }, (error) => {
        if (!failed) { failed = true; failure = error; }
        if (--remaining === 0) d.reject(failure);
      });
    }
    return d.promise;
  }

  // =============================================================================================
  // Transform streams.
  const transformStates = newWeakMap();
  const transformControllerStates = newWeakMap();
  let constructingTransformController = false;

  function setTransformBackpressure(ts, backpressure) {
    if (ts.backpressureChange !== undefined) ts.backpressureChange.resolve(undefined);
    ts.backpressureChange = deferred();
    ts.backpressure = backpressure;
  }
  function transformErrorWritableAndUnblockWrite(ts, error) {
    clearTransformer(ts);
    controllerErrorIfNeeded(ts.writable, error);
    if (ts.backpressure) setTransformBackpressure(ts, false);
  }
  function transformError(ts, error) {
    errorReadable(ts.readable, error);
    transformErrorWritableAndUnblockWrite(ts, error);
  }
  function clearTransformer(ts) {
    ts.transform = undefined;
    ts.flush = undefined;
    ts.cancel = undefined;
  }
  function transformEnqueue(ts, chunk) {
    const rs = ts.readable;
    if (rs.status !== 'readable' || rs.closeRequested) throw new TypeErrorConstructor('Transform is not readable');
    try {
      readableEnqueue(rs, chunk);
    } catch (error) {
      transformErrorWritableAndUnblockWrite(ts, error);
      throw rs.error;
    }
    const backpressure = !(readableDesiredSize(rs) > 0) && pendingReads(rs) === 0;
    if (backpressure !== ts.backpressure) setTransformBackpressure(ts, true);
  }
  function transformTerminate(ts) {
    const rs = ts.readable;
    if (rs.status === 'readable' && !rs.closeRequested) readableClose(rs);
    transformErrorWritableAndUnblockWrite(ts, new TypeErrorConstructor('Transform terminated'));
  }
  function performTransform(ts, chunk) {
    const transform = ts.transform;
    const promise = transform === undefined
      ? (() => { try { transformEnqueue(ts, chunk); return resolved(undefined); } catch (error) { return rejected(error); } })()
      : callMethod(transform, ts.transformer, [chunk, ts.controller]);
    return then(promise, undefined, (error) => {
      transformError(ts, error);
      throw error;
    });
  }

  class TransformStream {
    constructor(transformer = undefined, writableStrategy = undefined, readableStrategy = undefined) {
      const given = transformer === null ? undefined : transformer;
      if (given !== undefined && !isObject(given)) throw new TypeErrorConstructor('Invalid transformer');
      const writableGiven = readStrategy(writableStrategy);
      const readableGiven = readStrategy(readableStrategy);
      if (given !== undefined && (given.readableType !== undefined || given.writableType !== undefined)) {
        throw new RangeErrorConstructor('Unsupported transform type');
      }
      const readableHighWaterMark = readHighWaterMark(readableGiven, 0);
      const readableSize = readSize(readableGiven);
      const writableHighWaterMark = readHighWaterMark(writableGiven, 1);
      const writableSize = readSize(writableGiven);
      const ts = {
        readable: undefined, writable: undefined, controller: undefined, backpressure: undefined,
        backpressureChange: undefined, transformer: given, transform: readMethod(given, 'transform'),
        flush: readMethod(given, 'flush'), cancel: readMethod(given, 'cancel'), finish: undefined,
      };
      const start = readMethod(given, 'start');
      const startPromise = deferred();
      constructingTransformController = true;
      try {
        ts.controller = new TransformStreamDefaultController();
      } finally {
        constructingTransformController = false;
      }
      transformControllerStates.set(ts.controller, ts);
      transformStates.set(this, ts);
      const writableStream = createWritableStream(() => startPromise.promise, (chunk) => {
        const ws = ts.writable;
        if (ts.backpressure) {
          return then(ts.backpressureChange.promise, () => {
            if (ws.status === 'erroring') throw ws.error;
            return performTransform(ts, chunk);
          });
        }
        return performTransform(ts, chunk);
      }, () => {
        if (ts.finish !== undefined) return ts.finish.promise;
        const rs = ts.readable;
        ts.finish = deferred();
        const flushPromise = callMethod(ts.flush, ts.transformer, [ts.controller]);
        clearTransformer(ts);
        then(flushPromise, () => {
          if (rs.status === 'errored') ts.finish.reject(rs.error);
          else {
            if (rs.status === 'readable' && !rs.closeRequested) readableClose(rs);
            ts.finish.resolve(undefined);
          }
        }, (error) => {
          errorReadable(rs, error);
          ts.finish.reject(error);
        });
        return ts.finish.promise;
      }, (reason) => {
        if (ts.finish !== undefined) return ts.finish.promise;
        const rs = ts.readable;
        ts.finish = deferred();
        const cancelPromise = callMethod(ts.cancel, ts.transformer, [reason]);
        clearTransformer(ts);
        then(cancelPromise, () => {
          if (rs.status === 'errored') ts.finish.reject(rs.error);
          else {
            errorReadable(rs, reason);
            ts.finish.resolve(undefined);
          }
        }, (error) => {
          errorReadable(rs, error);
          ts.finish.reject(error);
        });
        return ts.finish.promise;
      }, writableHighWaterMark, writableSize);
      ts.writable = writableStream;
      writableStream.transformCancel = true;
      const readableStream = createReadableStream(() => startPromise.promise, () => {
        setTransformBackpressure(ts, false);
        return ts.backpressureChange.promise;
      }, (reason) => {
        if (ts.finish !== undefined) return ts.finish.promise;
        const ws = ts.writable;
        ts.finish = deferred();
        const cancelPromise = callMethod(ts.cancel, ts.transformer, [reason]);
        clearTransformer(ts);
        then(cancelPromise, () => {
          if (ws.status === 'errored') ts.finish.reject(ws.error);
          else {
            controllerErrorIfNeeded(ws, reason);
            if (ts.backpressure) setTransformBackpressure(ts, false);
            ts.finish.resolve(undefined);
          }
        }, (error) => {
          controllerErrorIfNeeded(ws, error);
          if (ts.backpressure) setTransformBackpressure(ts, false);
          ts.finish.reject(error);
        });
        return ts.finish.promise;
      }, readableHighWaterMark, readableSize);
      ts.readable = readableStates.get(readableStream);
      ts.readable.transformReadable = true;
      ts.readableStream = readableStream;
      setTransformBackpressure(ts, true);
      try {
        startPromise.resolve(start === undefined ? undefined : ReflectApply(start, given, [ts.controller]));
      } catch (error) {
        startPromise.reject(error);
        throw error;
      }
    }
    get readable() {
      const ts = transformStates.get(this);
      if (ts === undefined) throw illegal('TransformStream');
      return ts.readableStream;
    }
    get writable() {
      const ts = transformStates.get(this);
      if (ts === undefined) throw illegal('TransformStream');
      return ts.writable.stream;
    }
  }

  class TransformStreamDefaultController {
    constructor() {
      if (!constructingTransformController) throw new TypeErrorConstructor('Illegal constructor');
    }
    get desiredSize() {
      const ts = transformControllerStates.get(this);
      if (ts === undefined) throw illegal('TransformStreamDefaultController');
      return readableDesiredSize(ts.readable);
    }
    enqueue(chunk = undefined) {
      const ts = transformControllerStates.get(this);
      if (ts === undefined) throw illegal('TransformStreamDefaultController');
      transformEnqueue(ts, chunk);
    }
    error(reason = undefined) {
      const ts = transformControllerStates.get(this);
      if (ts === undefined) throw illegal('TransformStreamDefaultController');
      transformError(ts, reason);
    }
    terminate() {
      const ts = transformControllerStates.get(this);
      if (ts === undefined) throw illegal('TransformStreamDefaultController');
      transformTerminate(ts);
    }
  }

  // =============================================================================================
  // Queuing strategies.
  const strategyStates = newWeakMap();
  function readStrategyInit(init) {
    if (!isObject(init) || init.highWaterMark === undefined) throw new TypeErrorConstructor('Missing highWaterMark');
    return NumberConstructor(init.highWaterMark);
  }
  const byteLengthSize = function size(chunk) {
    if (ArrayBufferIsView(chunk)) {
      try {
        return ReflectApply(typedArrayByteLength, chunk, []);
      } catch (notTyped) {
        return ReflectApply(dataViewByteLength, chunk, []);
      }
    }
    try {
      return ReflectApply(arrayBufferByteLength, chunk, []);
    } catch (notBuffer) {
      return chunk.byteLength;
    }
  };
  const countSize = function size() { return 1; };
  class ByteLengthQueuingStrategy {
    constructor(init) {
      strategyStates.set(this, { highWaterMark: readStrategyInit(init), kind: 'ByteLengthQueuingStrategy' });
    }
    get highWaterMark() {
      const state = strategyStates.get(this);
      if (state === undefined || state.kind !== 'ByteLengthQueuingStrategy') throw illegal('ByteLengthQueuingStrategy');
      return state.highWaterMark;
    }
    get size() {
      const state = strategyStates.get(this);
      if (state === undefined || state.kind !== 'ByteLengthQueuingStrategy') throw illegal('ByteLengthQueuingStrategy');
      return byteLengthSize;
    }
  }
  class CountQueuingStrategy {
    constructor(init) {
      strategyStates.set(this, { highWaterMark: readStrategyInit(init), kind: 'CountQueuingStrategy' });
    }
    get highWaterMark() {
      const state = strategyStates.get(this);
      if (state === undefined || state.kind !== 'CountQueuingStrategy') throw illegal('CountQueuingStrategy');
      return state.highWaterMark;
    }
    get size() {
      const state = strategyStates.get(this);
      if (state === undefined || state.kind !== 'CountQueuingStrategy') throw illegal('CountQueuingStrategy');
      return countSize;
    }
  }

  // =============================================================================================
  // Globals.
  ObjectDefineProperty(ReadableStream.prototype, SymbolAsyncIterator, {
    value: ReadableStream.prototype.values, writable: true, configurable: true, enumerable: false,
  });
  const zeroLength = [
    [ReadableStream.prototype, 'cancel'], [ReadableStreamDefaultReader.prototype, 'cancel'],
    [ReadableStreamDefaultController.prototype, 'enqueue'], [ReadableStreamDefaultController.prototype, 'error'],
    [WritableStream.prototype, 'abort'], [WritableStreamDefaultWriter.prototype, 'write'],
    [WritableStreamDefaultWriter.prototype, 'abort'], [WritableStreamDefaultController.prototype, 'error'],
    [TransformStreamDefaultController.prototype, 'enqueue'], [TransformStreamDefaultController.prototype, 'error'],
  ];
  for (let i = 0; i < zeroLength.length; i++) {
    ObjectDefineProperty(zeroLength[i][0][zeroLength[i][1]], 'length', { value: 0, configurable: true });
  }
  const classes = [ReadableStream, ReadableStreamDefaultReader, ReadableStreamDefaultController, WritableStream,
    WritableStreamDefaultWriter, WritableStreamDefaultController, TransformStream, TransformStreamDefaultController,
    ByteLengthQueuingStrategy, CountQueuingStrategy];
  for (let i = 0; i < classes.length; i++) {
    const constructor = classes[i];
    const prototype = constructor.prototype;
    const keys = ReflectOwnKeys(prototype);
    for (let k = 0; k < keys.length; k++) {
      const key = keys[k];
      if (key === 'constructor' || typeof key !== 'string') continue;
      const descriptor = ObjectGetOwnPropertyDescriptor(prototype, key);
      descriptor.enumerable = true;
      ObjectDefineProperty(prototype, key, descriptor);
    }
    ObjectDefineProperty(prototype, SymbolToStringTag, { value: constructor.name, configurable: true });
    ObjectDefineProperty(global, constructor.name, { value: constructor, writable: true, configurable: true, enumerable: false });
  }

  const internals = ObjectFreeze({
    isDisturbed(stream) { return requireReadable(stream).disturbed; },
    teeForBodyClone(stream) {
      const rs = requireReadable(stream);
      if (rs.reader !== undefined) throw new TypeErrorConstructor('Stream is locked');
      return tee(stream, rs, true);
    },
    errorReadable(stream, reason) { errorReadable(requireReadable(stream), reason); },
    isTerminal(stream) { return requireReadable(stream).status !== 'readable'; },
    onTerminal(stream, callback) {
      const rs = requireReadable(stream);
      if (rs.status !== 'readable') callback();
      else append(rs.observers, callback);
    },
  });
  bootstrap.internals = internals;
})();
