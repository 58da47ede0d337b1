/*
 * Gives a realm script-side storage areas when the DOM core is not there to do so. install()
 * evaluates the prelude and calls the resulting function, which publishes the connection object;
 * the two storage globals appear only when connect() is called on it. From then on each area lives
 * in a script Map, and a change sends the whole area, serialised again, to that area's callback.
 * Writes that change nothing, such as setting an equal value or clearing an empty area, send
 * nothing.
 */
#include "DomWebStorage.h"

#include "tovarin/js_runtime/Realm.h"

#include <array>
#include <stdexcept>

namespace tovarin::game_host::detail {
namespace {

// Each area is a JSON array of [key, value] pairs in insertion order. An area holds at most
// 5 MiB of key and value text (UTF-16 code units, as browsers count), else QuotaExceededError.
constexpr std::string_view kPrelude = R"JS((function () {
  'use strict';
  const quota = 5 * 1024 * 1024;
  const parse = JSON.parse, stringify = JSON.stringify, isArray = Array.isArray;
  const DOMExceptionCtor = globalThis.DOMException;
  const captureStackTrace = Error.captureStackTrace;
  const quotaError = () => {
    const message = "Failed to execute 'setItem' on 'Storage': Setting the value exceeded the quota.";
    if (typeof DOMExceptionCtor === 'function') {
      const thrown = new DOMExceptionCtor(message, 'QuotaExceededError');
      captureStackTrace(thrown, quotaError);
      return thrown;
    }
    const error = new Error(message);
    error.name = 'QuotaExceededError';
    return error;
  };
  const read = (text) => {
    let pairs;
    try { pairs = parse(text); } catch (_) { return null; }
    if (!isArray(pairs)) return null;
    const map = new Map();
    for (const pair of pairs) {
      if (!isArray(pair) || pair.length !== 2 || typeof pair[0] !== 'string' || typeof pair[1] !== 'string') return null;
      map.set(pair[0], pair[1]);
    }
    return map;
  };
  const size = (map) => { let n = 0; for (const [k, v] of map) n += k.length + v.length; return n; };
  class Storage {
    #map; #changed;
    constructor(map, changed) { this.#map = map; this.#changed = changed; }
    #publish() { this.#changed(stringify([...this.#map])); }
    get length() { return this.#map.size; }
    key(index) {
      index = Number(index) >>> 0;
      let i = 0;
      for (const k of this.#map.keys()) { if (i++ === index) return k; }
      return null;
    }
    getItem(key) { key = String(key); return this.#map.has(key) ? this.#map.get(key) : null; }
    setItem(key, value) {
      if (arguments.length < 2) throw new TypeError("Failed to execute 'setItem' on 'Storage': 2 arguments required.");
      key = String(key); value = String(value);
      if (this.#map.get(key) === value) return;
      const before = this.#map.has(key) ? key.length + this.#map.get(key).length : 0;
      if (size(this.#map) - before + key.length + value.length > quota) throw quotaError();
      this.#map.set(key, value);
      this.#publish();
    }
    removeItem(key) { if (this.#map.delete(String(key))) this.#publish(); }
    clear() { if (this.#map.size !== 0) { this.#map.clear(); this.#publish(); } }
  }
  const define = (name, value) =>
    Object.defineProperty(globalThis, name, { value, configurable: true, enumerable: true, writable: false });
  Object.defineProperty(globalThis, '__domCoreWebStorage', {
    configurable: true, writable: false, enumerable: false,
    value: Object.freeze({
      connect(localText, localChanged, sessionText, sessionChanged) {
        const local = read(localText);
        define('localStorage', new Storage(local ?? new Map(), localChanged));
        define('sessionStorage', new Storage(read(sessionText) ?? new Map(), sessionChanged));
        return local !== null;
      },
    }),
  });
}))JS";

// Must have static storage, because dependencies() returns a span that refers to it.
constexpr std::array<std::string_view, 1> kDependencies{"web-events"};

} // namespace

std::span<const std::string_view> DomWebStorageHostModule::dependencies() const {
    return kDependencies;
}

std::unique_ptr<js_runtime::HostModuleState>
DomWebStorageHostModule::install(js_runtime::Realm& realm) const {
    // With the DOM core in the realm its script owns the storage areas and the connection point.
    try {
        (void)realm.hostModuleStateSlot("dom-core");
        // The slot lookup serves as a presence test: std::invalid_argument is the one outcome that
        // leads on to the script, and any other exception leaves install().
        return std::make_unique<js_runtime::HostModuleState>();
    } catch (const std::invalid_argument&) {
    }
    // The prelude is a parenthesised function expression, so evaluating it yields a function and
    // runs none of its body. In that body the quota is tested before the map changes, so a refused
    // setItem leaves the area as it was. Replacing a 3-unit value under a 2-unit key with a
    // 10-unit one takes off 5 and adds 12.
    const js_runtime::ValueHandle install =
        realm.evaluateHostOnce(kPrelude, "tovarin://dom-core/web-storage.js");
    // This call is when the script captures JSON.parse, JSON.stringify and DOMException, so later
    // changes to those globals do not reach it. If DOMException is not a function by now, quota
    // errors are plain Error objects carrying the same name.
    realm.callDiscardingResult(install, {});
    return std::make_unique<js_runtime::HostModuleState>();
}

} // namespace tovarin::game_host::detail
