/*
 * Installs a small Web Crypto object in a realm: SHA-256 digests, random values and random UUIDs.
 * Two native functions do the hashing and the filling, and a script prelude does the argument
 * checks and builds the object that the game sees. The natives reach the prelude through a
 * temporary global, which it removes before it goes on, so install has to set that global first
 * and then evaluate the script. Accessors at the end expose the prelude's text, its source name
 * and its hash.
 */
#include "tovarin/game_host/WebCryptoHostModule.h"

#include "os/Sha256.h"
#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Promise.h"
#include "tovarin/js_runtime/Realm.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tovarin::game_host {
namespace {

// The script checks what the natives do not. digest turns its own argument failures into rejected
// promises, while getRandomValues throws at once for a non-integer array or one above 65536 bytes.
// randomUUID forces the version and variant bits: a random 0xff in byte 6 becomes 0x4f, and in
// byte 8 it becomes 0xbf. The 'use strict' directive must stay the first statement to take effect.
// Editing any character here, comments included, changes the result of
// webCryptoPreludeSourceSha256.
constexpr std::string_view kPrelude = R"JS('use strict';
(function () {
  const bootstrap = globalThis.__webCryptoBootstrap;
  delete globalThis.__webCryptoBootstrap;
  if (bootstrap === undefined) {
    throw new Error('Web Crypto bootstrap is unavailable');
  }
  // Everything is captured now, before any guest code runs: nothing below looks a method up on an
  // object the guest can reach.
  const nativeDigest = bootstrap.digest;
  const nativeFill = bootstrap.fill;
  const call = Function.prototype.call;
  const uncurry = (f) => call.bind(f);
  const isView = ArrayBuffer.isView;
  const ArrayBufferCtor = ArrayBuffer;
  const Uint8ArrayCtor = Uint8Array;
  const TypeErrorCtor = TypeError;
  const ErrorCtor = Error;
  const DOMExceptionCtor = typeof DOMException === 'function' ? DOMException : undefined;
  const defineProperty = Object.defineProperty;
  const promiseReject = Promise.reject.bind(Promise);
  const toLowerCase = uncurry(String.prototype.toLowerCase);
  const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
  const getter = (prototype, name) => uncurry(Object.getOwnPropertyDescriptor(prototype, name).get);
  const typedArrayTag = getter(TypedArrayPrototype, Symbol.toStringTag);
  const typedArrayBuffer = getter(TypedArrayPrototype, 'buffer');
  const typedArrayByteOffset = getter(TypedArrayPrototype, 'byteOffset');
  const typedArrayByteLength = getter(TypedArrayPrototype, 'byteLength');
  const dataViewBuffer = getter(DataView.prototype, 'buffer');
  const dataViewByteOffset = getter(DataView.prototype, 'byteOffset');
  const dataViewByteLength = getter(DataView.prototype, 'byteLength');
  const isArrayBuffer = (value) => {
    try {
      getter(ArrayBufferCtor.prototype, 'byteLength')(value);
      return true;
    } catch (error) {
      return false;
    }
  };
  const integerArrays = Object.create(null);
  for (const name of ['Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'Int32Array',
                      'Uint32Array', 'BigInt64Array', 'BigUint64Array']) {
    integerArrays[name] = true;
  }
  const hexByte = [];
  for (let i = 0; i < 256; ++i) {
    hexByte[i] = (i < 16 ? '0' : '') + i.toString(16);
  }
  const domError = (message, name) => {
    if (DOMExceptionCtor !== undefined) {
      const thrown = new DOMExceptionCtor(message, name);
      ErrorCtor.captureStackTrace(thrown, domError);
      return thrown;
    }
    const error = new ErrorCtor(message);
    defineProperty(error, 'name', { value: name, configurable: true, writable: true });
    return error;
  };
  // The bytes a buffer source names, read through the built-in accessors; none for other values.
  const bufferSourceBytes = (data) => {
    if (isView(data)) {
      if (typedArrayTag(data) !== undefined) {
        return new Uint8ArrayCtor(typedArrayBuffer(data), typedArrayByteOffset(data), typedArrayByteLength(data));
      }
      return new Uint8ArrayCtor(dataViewBuffer(data), dataViewByteOffset(data), dataViewByteLength(data));
    }
    if (isArrayBuffer(data)) {
      return new Uint8ArrayCtor(data);
    }
    return undefined;
  };

  const subtle = {};
  defineProperty(subtle, 'digest', {
    value: function digest(algorithm, data) {
      // Data first, then the algorithm, as Web IDL converts them; every failure is a rejection.
      let bytes;
      try {
        bytes = bufferSourceBytes(data);
      } catch (error) {
        return promiseReject(error);
      }
      if (bytes === undefined) {
        return promiseReject(new TypeErrorCtor('Web Crypto digest data must be a buffer source'));
      }
      let name;
      try {
        if (typeof algorithm === 'string') {
          name = algorithm;
        } else if (algorithm !== null && (typeof algorithm === 'object' || typeof algorithm === 'function')) {
          name = algorithm.name;
          if (typeof name !== 'string') {
            return promiseReject(new TypeErrorCtor('Web Crypto algorithm name must be a string'));
          }
        } else {
          return promiseReject(new TypeErrorCtor('Web Crypto algorithm must be a string or an object with a name'));
        }
      } catch (error) {
        return promiseReject(error);
      }
      if (toLowerCase(name) !== 'sha-256') {
        return promiseReject(domError("Web Crypto supports only the 'SHA-256' digest algorithm", 'NotSupportedError'));
      }
      return nativeDigest(bytes);
    },
    writable: true, enumerable: true, configurable: true,
  });
  defineProperty(subtle, Symbol.toStringTag, { value: 'SubtleCrypto', configurable: true });

  const crypto = {};
  defineProperty(crypto, 'subtle', { value: subtle, enumerable: true, configurable: true, writable: false });
  defineProperty(crypto, 'getRandomValues', {
    value: function getRandomValues(array) {
      const tag = isView(array) ? typedArrayTag(array) : undefined;
      if (tag === undefined || integerArrays[tag] !== true) {
        throw domError('Web Crypto random values need an integer typed array', 'TypeMismatchError');
      }
      if (typedArrayByteLength(array) > 65536) {
        throw domError('Web Crypto random values are limited to 65536 bytes at a time', 'QuotaExceededError');
      }
      nativeFill(array);
      return array;
    },
    writable: true, enumerable: true, configurable: true,
  });
  defineProperty(crypto, 'randomUUID', {
    value: function randomUUID() {
      const b = new Uint8ArrayCtor(16);
      nativeFill(b);
      b[6] = (b[6] & 0x0f) | 0x40; // version 4
      b[8] = (b[8] & 0x3f) | 0x80; // the RFC 4122 variant
      let text = '';
      for (let i = 0; i < 16; ++i) {
        text += hexByte[b[i]];
        if (i === 3 || i === 5 || i === 7 || i === 9) {
          text += '-';
        }
      }
      return text;
    },
    writable: true, enumerable: true, configurable: true,
  });
  defineProperty(crypto, Symbol.toStringTag, { value: 'Crypto', configurable: true });
  defineProperty(globalThis, 'crypto', { value: crypto, writable: true, enumerable: false, configurable: true });
})();
)JS";

// Has web-events in place before the prelude runs, since the prelude captures DOMException at that
// moment and otherwise falls back to a plain Error with a changed name.
constexpr std::array<std::string_view, 1> kDependencies{"web-events"};

// Owns the 32 bytes behind the ArrayBuffer that a digest resolves to, so the result does not
// depend on the hash object, which is gone when the native call returns.
class DigestBacking final : public js_runtime::ExternalArrayBufferBacking {
public:
    // Copies the digest because std::byte and std::uint8_t arrays are different types; both sides
    // are exactly 32 bytes.
    explicit DigestBacking(const std::array<std::byte, 32>& digest) { std::memcpy(bytes_.data(), digest.data(), 32); }
    std::uint8_t* data() override { return bytes_.data(); }
    [[nodiscard]] std::size_t size() const override { return bytes_.size(); }

private:
    std::array<std::uint8_t, 32> bytes_{};
};

// Fills the whole range or throws; a size of zero returns without asking the system. After a throw
// the front of the range may already hold random bytes.
void fillRandom(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // With flags 0 the call waits until the kernel's random source is initialised. It may also
        // deliver fewer bytes than asked, which is why this sits in a loop.
        const ssize_t got = getrandom(data, size, 0);
        if (got < 0) {
            // A signal arrived before any bytes were delivered, so the same request is made again.
            if (errno == EINTR) {
                continue;
            }
            throw js_runtime::NativeError(js_runtime::NativeErrorKind::OperationError, "Random values are unavailable");
        }
        // Moves past the part already filled: after 256 of 1000 bytes the next request is for the
        // remaining 744.
        data += got;
        size -= static_cast<std::size_t>(got);
    }
}

} // namespace

std::span<const std::string_view> WebCryptoHostModule::dependencies() const { return kDependencies; }

// The order matters: create both natives, publish them on the bootstrap object, then evaluate the
// prelude, which throws if the bootstrap global is undefined.
std::unique_ptr<js_runtime::HostModuleState> WebCryptoHostModule::install(js_runtime::Realm& realm) const {
    // Hashing happens inside the call itself, so the promise is already resolved when the script
    // receives it.
    const js_runtime::ValueHandle digest = realm.createPromiseFunction(
        "webCryptoDigest", 1, [](const js_runtime::CallFrame& frame) -> js_runtime::NativeValue {
            // The prelude passes the bytes itself; this covers a call without arguments.
            if (frame.size() < 1) {
                throw js_runtime::NativeError(js_runtime::NativeErrorKind::TypeError, "Web Crypto digest data is required");
            }
            // The bytes are borrowed from the script's buffer, so they are hashed before the realm
            // is asked to create the promise and the result buffer.
            const js_runtime::BorrowedBytes bytes = frame.argument(0).borrowBytes();
            os::Sha256 hash;
            hash.update(std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data), bytes.byteLength));
            js_runtime::Realm& owner = *frame.realm();
            js_runtime::Promise promise = owner.createPromise();
            // The backing is shared with the new ArrayBuffer, so the digest bytes live on after
            // this lambda returns.
            const js_runtime::ValueHandle buffer =
                owner.createExternalArrayBuffer(std::make_shared<DigestBacking>(hash.finishBytes()));
            promise.resolver.resolveOnOwner(owner, js_runtime::NativeValue(buffer));
            return js_runtime::NativeValue(promise.value);
        });
    const js_runtime::ValueHandle fill =
        realm.createFunction("webCryptoFill", 1, [](const js_runtime::CallFrame& frame) -> js_runtime::NativeValue {
            // Writes straight into the memory of the caller's array. The 65536-byte limit and the
            // integer-type check are made in the prelude, not here.
            const js_runtime::MutableBorrowedBytes bytes = frame.argument(0).borrowMutableBytes();
            fillRandom(bytes.data, static_cast<std::size_t>(bytes.byteLength));
            return {};
        });
    // Carries the natives under the two names that the prelude reads, digest and fill; a renamed
    // property would leave the captured function undefined.
    const js_runtime::ValueHandle bootstrap = realm.createObject();
    realm.setProperty(bootstrap, "digest", js_runtime::NativeValue(digest));
    realm.setProperty(bootstrap, "fill", js_runtime::NativeValue(fill));
    // Visible to scripts until the prelude deletes it, so no game code may run between this line
    // and the evaluation below.
    realm.setGlobal("__webCryptoBootstrap", js_runtime::NativeValue(bootstrap));
    (void)realm.evaluate(kPrelude, std::string(detail::webCryptoPreludeSourceUrl()));
    // The realm state receives nothing from here; the installed functions are reached through the
    // realm.
    return std::make_unique<WebCryptoRealmState>();
}

std::string_view detail::webCryptoPrelude() { return kPrelude; }

std::string_view detail::webCryptoPreludeSourceUrl() { return "tovarin://web-crypto/prelude.js"; }

// Hashes exactly the text that install evaluates, so the two cannot drift apart.
std::string_view detail::webCryptoPreludeSourceSha256() {
    // Computed on the first call and kept for the life of the program, which keeps the returned
    // view valid; the initialisation of a local static is thread-safe.
    static const std::string digest = [] {
        os::Sha256 hash;
        hash.update(std::as_bytes(std::span(kPrelude.data(), kPrelude.size())));
        return hash.finish();
    }();
    return digest;
}

} // namespace tovarin::game_host
