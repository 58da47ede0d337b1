// Piping a readable stream to a writable one.
import {
  BooleanConstructor, TypeErrorConstructor, addAbortAlgorithm, isAbortSignal, removeAbortAlgorithm,
} from './intrinsics.js';
import { append, deferred, isObject, noop, resolved, then } from './promises.js';
import { newReader, readableCancel, readableRead, releaseReader } from './readable.js';
import {
  closeQueuedOrInFlight, newWriter, releaseWriter, writableAbort, writerCloseWithErrorPropagation,
  writerWrite,
} from './writable.js';

// Piping.
export function readPipeOptions(options) {
  if (options !== undefined && options !== null && !isObject(options)) throw new TypeErrorConstructor('Invalid pipe options');
  if (options === undefined || options === null) return { preventAbort: false, preventCancel: false, preventClose: false, signal: undefined };
  const preventAbort = BooleanConstructor(options.preventAbort);
  const preventCancel = BooleanConstructor(options.preventCancel);
  const preventClose = BooleanConstructor(options.preventClose);
  const signal = options.signal;
  if (signal !== undefined && !isAbortSignal(signal)) throw new TypeErrorConstructor('Invalid AbortSignal');
  return { preventAbort, preventCancel, preventClose, signal };
}
export function pipe(rs, ws, options) {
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
