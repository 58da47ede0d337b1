// Readable streams, their default readers and controllers.
// Owns the per-object states of all three, and the flag that lets only this script construct a controller.
import {
  BooleanConstructor, MathMax, ObjectCreate, RangeErrorConstructor, ReflectApply, StringConstructor,
  TypeErrorConstructor, newWeakMap,
} from './intrinsics.js';
import {
  deferred, isObject, markHandled, rejected, rejectedDeferred, resolveResult, resolved, then,
} from './promises.js';
import { newQueue, queueClear, queueLength, queuePush, queueShift } from './queue.js';
import {
  callMethod, chunkSize, illegal, readHighWaterMark, readMethod, readSize, readStrategy,
} from './guest-objects.js';
import { ReadableStreamAsyncIteratorPrototype, iteratorStates } from './async-iteration.js';
import { readableFrom } from './readable-from.js';
import { tee } from './tee.js';
import { writableStates } from './writable.js';
import { pipe, readPipeOptions } from './piping.js';

// Readable streams.
export const readableStates = newWeakMap();
const readerStates = newWeakMap();
const readableControllerStates = newWeakMap();
let constructingController = false;

export function requireReadable(value) {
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
export function createReadableStream(start, pull, cancel, highWaterMark, size) {
  const stream = ObjectCreate(ReadableStream.prototype);
  const rs = newReadableState(stream);
  readableStates.set(stream, rs);
  setUpReadable(rs, undefined, start, pull, cancel, highWaterMark === undefined ? 1 : highWaterMark, size);
  return stream;
}
export function readableDesiredSize(rs) {
  if (rs.status === 'errored') return null;
  if (rs.status === 'closed') return 0;
  return rs.highWaterMark - rs.queueSize;
}
export function pendingReads(rs) {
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
export function errorReadable(rs, error) {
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
export function readableEnqueue(rs, chunk) {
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
export function readableClose(rs) {
  if (rs.status !== 'readable' || rs.closeRequested) throw new TypeErrorConstructor('Stream is not readable');
  rs.closeRequested = true;
  if (queueLength(rs.queue) === 0 && !(rs.transformReadable && rs.enqueuing)) closeReadable(rs);
}
// request: { chunk(value), close(), error(reason) }
export function readableRead(rs, request) {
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
export function readableCancel(rs, reason) {
  rs.disturbed = true;
  if (rs.status === 'closed') return resolved(undefined);
  if (rs.status === 'errored') return rejected(rs.error);
  const cancel = rs.cancel;
  const source = rs.source;
  closeReadable(rs);
  return then(callMethod(cancel, source, [reason]), () => undefined);
}

export function newReader(stream, rs) {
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
export function releaseReader(reader) {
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

export class ReadableStream {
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

export class ReadableStreamDefaultReader {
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

export class ReadableStreamDefaultController {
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
