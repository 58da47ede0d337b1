// Writable streams, their default writers and controllers.
// Owns the per-object states of all three, and the flag that lets only this script construct a controller.
import {
  AbortControllerConstructor, MathMax, ObjectCreate, RangeErrorConstructor, ReflectApply,
  TypeErrorConstructor, abortController, newWeakMap,
} from './intrinsics.js';
import {
  deferred, isObject, markHandled, rejected, rejectedDeferred, resolved, settledDeferred, then,
} from './promises.js';
import { newQueue, queueClear, queueLength, queuePeek, queuePush, queueShift } from './queue.js';
import {
  callMethod, chunkSize, illegal, readHighWaterMark, readMethod, readSize, readStrategy,
} from './guest-objects.js';

// Writable streams.
export const writableStates = newWeakMap();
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
export function createWritableStream(start, write, close, abort, highWaterMark, size) {
  const stream = ObjectCreate(WritableStream.prototype);
  const ws = newWritableState(stream);
  writableStates.set(stream, ws);
  setUpWritable(ws, undefined, start, write, close, abort, highWaterMark, size);
  return ws;
}
function writableDesiredSize(ws) { return ws.highWaterMark - ws.queueSize; }
function writableBackpressure(ws) { return writableDesiredSize(ws) <= 0; }
export function closeQueuedOrInFlight(ws) { return ws.closeRequest !== undefined || ws.inFlightClose !== undefined; }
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
export function controllerErrorIfNeeded(ws, error) {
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
export function writableAbort(ws, reason) {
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
export function writerWrite(writer, chunk) {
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
export function newWriter(ws) {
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
export function releaseWriter(writer) {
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
export function writerCloseWithErrorPropagation(writer) {
  const ws = writer.stream;
  if (closeQueuedOrInFlight(ws) || ws.status === 'closed') return resolved(undefined);
  if (ws.status === 'errored') return rejected(ws.error);
  return writableClose(ws);
}

export class WritableStream {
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
export class WritableStreamDefaultWriter {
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

export class WritableStreamDefaultController {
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
