// Teeing a readable stream into two branches.
import {
  ArrayBufferIsView, ReflectApply, Uint8ArrayConstructor, typedArrayByteLength, typedArraySet,
  uint8ArrayTag,
} from './intrinsics.js';
import { deferred, queueMicrotask, resolved, then } from './promises.js';
import {
  createReadableStream, errorReadable, newReader, readableCancel, readableClose, readableEnqueue,
  readableRead, readableStates,
} from './readable.js';

function copyBytes(chunk) {
  if (!ArrayBufferIsView(chunk) || ReflectApply(uint8ArrayTag, chunk, []) !== 'Uint8Array') return chunk;
  const copy = new Uint8ArrayConstructor(ReflectApply(typedArrayByteLength, chunk, []));
  ReflectApply(typedArraySet, copy, [chunk]);
  return copy;
}
export function tee(stream, rs, cloneForBranch2) {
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
