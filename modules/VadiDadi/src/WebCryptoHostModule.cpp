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

constexpr std::string_view kPrelude = R"JS('use strict';
(function () {
  const bootstrap = globalThis.__webCryptoBootstrap;
  delete globalThis.__webCryptoBootstrap;
  if (bootstrap === undefined) {
    throw new Error('Web Crypto bootstrap is unavailable');
  }
  const nativeDigest = bootstrap.digest;
  const nativeFill = bootstrap.fill;
  const isView = ArrayBuffer.isView;
  const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
  const typedArrayTag = Object.getOwnPropertyDescriptor(TypedArrayPrototype, Symbol.toStringTag).get;
  const domError = (message, name) => {
    if (typeof DOMException === 'function') {
      return new DOMException(message, name);
    }
    const error = new Error(message);
    Object.defineProperty(error, 'name', { value: name, configurable: true, writable: true });
    return error;
  };
  const integerArrays = ['Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array',
                         'Int32Array', 'Uint32Array', 'BigInt64Array', 'BigUint64Array'];

  const subtle = {};
  Object.defineProperty(subtle, 'digest', {
    value: function digest(algorithm, data) {
      let bytes;
      try {
        if (data instanceof ArrayBuffer) {
          bytes = new Uint8Array(data);
        } else if (isView(data)) {
          bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
        } else {
          return Promise.reject(new TypeError('Web Crypto digest data must be a buffer source'));
        }
      } catch (error) {
        return Promise.reject(error);
      }
      let name;
      try {
        if (typeof algorithm === 'string') {
          name = algorithm;
        } else if (algorithm !== null && (typeof algorithm === 'object' || typeof algorithm === 'function')) {
          name = algorithm.name;
          if (typeof name !== 'string') {
            return Promise.reject(new TypeError('Web Crypto algorithm name must be a string'));
          }
        } else {
          return Promise.reject(new TypeError('Web Crypto algorithm must be a string or an object with a name'));
        }
      } catch (error) {
        return Promise.reject(error);
      }
      if (name.toLowerCase() !== 'sha-256') {
        return Promise.reject(domError("Web Crypto supports only the 'SHA-256' digest algorithm", 'NotSupportedError'));
      }
      return nativeDigest(bytes);
    },
    writable: true, enumerable: true, configurable: true,
  });
  Object.defineProperty(subtle, Symbol.toStringTag, { value: 'SubtleCrypto', configurable: true });

  const crypto = {};
  Object.defineProperty(crypto, 'subtle', { value: subtle, enumerable: true, configurable: true, writable: false });
  Object.defineProperty(crypto, 'getRandomValues', {
    value: function getRandomValues(array) {
      const tag = isView(array) ? typedArrayTag.call(array) : undefined;
      if (!integerArrays.includes(tag)) {
        throw domError('Web Crypto random values need an integer typed array', 'TypeMismatchError');
      }
      if (array.byteLength > 65536) {
        throw domError('Web Crypto random values are limited to 65536 bytes at a time', 'QuotaExceededError');
      }
      nativeFill(array);
      return array;
    },
    writable: true, enumerable: true, configurable: true,
  });
  Object.defineProperty(crypto, 'randomUUID', {
    value: function randomUUID() {
      const b = new Uint8Array(16);
      nativeFill(b);
      b[6] = (b[6] & 0x0f) | 0x40;
      b[8] = (b[8] & 0x3f) | 0x80;
      let hex = '';
      for (let i = 0; i < 16; ++i) {
        hex += (b[i] < 16 ? '0' : '') + b[i].toString(16);
        if (i === 3 || i === 5 || i === 7 || i === 9) {
          hex += '-';
        }
      }
      return hex;
    },
    writable: true, enumerable: true, configurable: true,
  });
  Object.defineProperty(crypto, Symbol.toStringTag, { value: 'Crypto', configurable: true });
  Object.defineProperty(globalThis, 'crypto', { value: crypto, writable: true, enumerable: false, configurable: true });
})();
)JS";

constexpr std::array<std::string_view, 1> kDependencies{"web-events"};

class DigestBacking final : public js_runtime::ExternalArrayBufferBacking {
public:
    explicit DigestBacking(const std::array<std::byte, 32>& digest) { std::memcpy(bytes_.data(), digest.data(), 32); }
    std::uint8_t* data() override { return bytes_.data(); }
    [[nodiscard]] std::size_t size() const override { return bytes_.size(); }

private:
    std::array<std::uint8_t, 32> bytes_{};
};

void fillRandom(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = getrandom(data, size, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw js_runtime::NativeError(js_runtime::NativeErrorKind::OperationError, "Random values are unavailable");
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
}

} // namespace

std::span<const std::string_view> WebCryptoHostModule::dependencies() const { return kDependencies; }

std::unique_ptr<js_runtime::HostModuleState> WebCryptoHostModule::install(js_runtime::Realm& realm) const {
    const js_runtime::ValueHandle digest = realm.createPromiseFunction(
        "webCryptoDigest", 1, [](const js_runtime::CallFrame& frame) -> js_runtime::NativeValue {
            if (frame.size() < 1) {
                throw js_runtime::NativeError(js_runtime::NativeErrorKind::TypeError, "Web Crypto digest data is required");
            }
            const js_runtime::BorrowedBytes bytes = frame.argument(0).borrowBytes();
            os::Sha256 hash;
            hash.update(std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data), bytes.byteLength));
            js_runtime::Realm& owner = *frame.realm();
            js_runtime::Promise promise = owner.createPromise();
            const js_runtime::ValueHandle buffer =
                owner.createExternalArrayBuffer(std::make_shared<DigestBacking>(hash.finishBytes()));
            promise.resolver.resolveOnOwner(owner, js_runtime::NativeValue(buffer));
            return js_runtime::NativeValue(promise.value);
        });
    const js_runtime::ValueHandle fill =
        realm.createFunction("webCryptoFill", 1, [](const js_runtime::CallFrame& frame) -> js_runtime::NativeValue {
            const js_runtime::MutableBorrowedBytes bytes = frame.argument(0).borrowMutableBytes();
            fillRandom(bytes.data, static_cast<std::size_t>(bytes.byteLength));
            return {};
        });
    const js_runtime::ValueHandle bootstrap = realm.createObject();
    realm.setProperty(bootstrap, "digest", js_runtime::NativeValue(digest));
    realm.setProperty(bootstrap, "fill", js_runtime::NativeValue(fill));
    realm.setGlobal("__webCryptoBootstrap", js_runtime::NativeValue(bootstrap));
    (void)realm.evaluate(kPrelude, std::string(detail::webCryptoPreludeSourceUrl()));
    return std::make_unique<WebCryptoRealmState>();
}

std::string_view detail::webCryptoPrelude() { return kPrelude; }

std::string_view detail::webCryptoPreludeSourceUrl() { return "tovarin://web-crypto/prelude.js"; }

std::string_view detail::webCryptoPreludeSourceSha256() {
    static const std::string digest = [] {
        os::Sha256 hash;
        hash.update(std::as_bytes(std::span(kPrelude.data(), kPrelude.size())));
        return hash.finish();
    }();
    return digest;
}

} // namespace tovarin::game_host
