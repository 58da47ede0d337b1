// Transform streams and their controllers.
// Owns their states, and the flag that lets only this script construct a controller.
import { RangeErrorConstructor, ReflectApply, TypeErrorConstructor, newWeakMap } from './intrinsics.js';
import { deferred, isObject, rejected, resolved, then } from './promises.js';
import {
  callMethod, illegal, readHighWaterMark, readMethod, readSize, readStrategy,
} from './guest-objects.js';
import {
  createReadableStream, errorReadable, pendingReads, readableClose, readableDesiredSize, readableEnqueue,
  readableStates,
} from './readable.js';
import { controllerErrorIfNeeded, createWritableStream } from './writable.js';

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

export class TransformStream {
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

export class TransformStreamDefaultController {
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
