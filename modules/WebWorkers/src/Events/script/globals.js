// The interfaces installed on the global.
import { global } from './bootstrap.js';
import {
  ObjectDefineProperty, ObjectGetOwnPropertyDescriptor, ReflectOwnKeys, SymbolToStringTag, append,
  defineHidden, newSet, renameFunction,
} from './intrinsics.js';
import { DOMException } from './dom-exception.js';
import { CustomEvent, ErrorEvent, Event, ProgressEvent, PromiseRejectionEvent } from './event.js';
import { EventTarget } from './event-target.js';
import { AbortController, AbortSignal } from './abort.js';
import { Observable, Subscriber } from './observable.js';
import { MessageChannel, MessageEvent, MessagePort } from './messaging.js';
import { DedicatedWorkerGlobalScope, WorkerGlobalScope } from './worker-scope.js';

export function defineIdlMembers(prototype) {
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
