// The bootstrap object the host leaves for this script, and the realm's clone helpers.
export const global = globalThis;
export const bootstrap = global.__webEventsBootstrap;
delete global.__webEventsBootstrap;
export const structuredCloneFunction = global.structuredClone;
export const markUncloneableFunction = global.__tovarinMarkUncloneable;
export const workerScopeKind = bootstrap.workerGlobalScope;
if (workerScopeKind !== undefined) {
  delete global.__tovarinMarkUncloneable;
}
export const scheduleTask = bootstrap.scheduleTask;
if (typeof scheduleTask === 'function' &&
    (typeof structuredCloneFunction !== 'function' || typeof markUncloneableFunction !== 'function')) {
  throw new TypeError('MessageChannel requires structuredClone and markUncloneable');
}
export const nativeReportListenerError = bootstrap.reportListenerError;
export const promiseHasHandler = bootstrap.promiseHasHandler;
export const reportUnhandledRejection = bootstrap.reportUnhandledRejection;
