// The dedicated worker global scope.
import { global, workerScopeKind } from './bootstrap.js';
import { ReflectSetPrototypeOf, TypeErrorConstructor } from './intrinsics.js';
import { EventTarget, initializeEventTarget } from './event-target.js';
import { dispatchWithTrust } from './dispatch.js';
import { defineEventHandler } from './event-handlers.js';
import { internalMessageEvent } from './messaging.js';

export let WorkerGlobalScope;
export let DedicatedWorkerGlobalScope;
export let deliverWorkerMessage;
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
    deliverWorkerMessage = function (type, data, ports = undefined) {
      if (type !== 'message' && type !== 'messageerror') throw new TypeErrorConstructor('Invalid worker message type');
      return dispatchWithTrust(global, internalMessageEvent(type, data, ports), true, false);
    };
  }
}
