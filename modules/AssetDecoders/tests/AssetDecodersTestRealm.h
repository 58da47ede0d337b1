#pragma once

// A realm carrying the asset-decoders module, with a way to hand native bytes to script.

#include "tovarin/asset_decoders/AssetDecodersHostModule.h"
#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::asset_decoders::testing {

class BytesBacking final : public js_runtime::ExternalArrayBufferBacking {
public:
    explicit BytesBacking(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    std::uint8_t* data() override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    [[nodiscard]] std::size_t size() const override { return m_bytes.size(); }

private:
    std::vector<std::uint8_t> m_bytes;
};

class AssetDecodersTestRealm {
public:
    AssetDecodersTestRealm() : m_runtime(js_runtime::JsRuntimeOptions{}) {
        m_runtime.registerHostModule(std::make_shared<AssetDecodersHostModule>());
        js_runtime::RealmOptions options;
        options.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        m_realm = m_runtime.createRealm(std::move(options));
        run("var D = __tovarinAssetDecoders, M = D.meshopt; "
            "function hex(buffer) { var b = new Uint8Array(buffer), s = ''; "
            "for (var i = 0; i < b.length; i++) s += (b[i] < 16 ? '0' : '') + b[i].toString(16); return s; } "
            "function settle(p) { var out = {}; p.then(function (v) { out.value = v; }, function (e) { out.error = e.name + ': ' + e.message; }); return out; } 0");
    }

    js_runtime::Realm& realm() { return *m_realm; }
    // A copy of `bytes` as the script ArrayBuffer `name` (a fresh buffer, so a view over it has its own memory).
    void setBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        m_realm->setGlobal("__native", m_realm->createExternalArrayBuffer(std::make_shared<BytesBacking>(bytes)));
        run("var " + name + " = __native.slice(0); delete globalThis.__native; 0");
    }
    std::string run(const std::string& source) { return m_realm->toString(m_realm->evaluate(source, "test://asset-decoders.js")); }
    // "name: message" of the error `source` throws, or "no error".
    std::string error(const std::string& source) {
        return run("(function () { try { " + source +
                   "; return 'no error'; } catch (e) { return e.name + ': ' + e.message; } })()");
    }
    // The rejection "name: message" of the promise `source` gives, or "resolved".
    std::string rejection(const std::string& source) {
        run("var __settled = settle(" + source + "); 0");
        return run("__settled.error !== undefined ? __settled.error : ('value' in __settled ? 'resolved' : 'pending')");
    }

private:
    js_runtime::JsRuntime m_runtime;
    std::unique_ptr<js_runtime::Realm> m_realm;
};

// Each script of `cases` throws the "name: message" beside it.
inline void expectErrors(AssetDecodersTestRealm& realm, const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [source, expected] : cases) EXPECT_EQ(realm.error(source), expected) << source;
}

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace tovarin::asset_decoders::testing
