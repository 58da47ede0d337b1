(function () {
  'use strict';
  const report = globalThis.__tovarinHandledRejectionTrace;
  delete globalThis.__tovarinHandledRejectionTrace;
  const defineProperty = Object.defineProperty;
  const apply = Reflect.apply;
  const builtinThen = Promise.prototype.then;
  const weakHas = WeakSet.prototype.has;
  const weakAdd = WeakSet.prototype.add;
  // Held weakly, so tracing keeps no reason alive.
  const reported = new WeakSet();

  // An object reason is reported once however many handlers it reaches; a primitive every time.
  function trace(reason) {
    try {
      if ((typeof reason === 'object' && reason !== null) || typeof reason === 'function') {
        if (apply(weakHas, reported, [reason])) {
          return;
        }
        apply(weakAdd, reported, [reason]);
      }
      report(reason);
    } catch (failure) {
      // A failing report changes nothing else.
    }
  }

  const traced = {
    then(onFulfilled, onRejected) {
      if (typeof onRejected !== 'function') {
        return apply(builtinThen, this, [onFulfilled, onRejected]);
      }
      const handler = function (reason) {
        trace(reason);
        return apply(onRejected, this, [reason]);
      };
      return apply(builtinThen, this, [onFulfilled, handler]);
    },
  }.then;

  defineProperty(traced, '__tovarinHandledRejectionTrace', {
    value: true,
    writable: false,
    enumerable: false,
    configurable: false,
  });
  defineProperty(Promise.prototype, 'then', { value: traced, writable: true, configurable: true });
})();
