// The web-crypto module in a real realm against what Chromium answers (tests/web-crypto), with the
// module's deliberate departures in a file of their own, and its digests against OpenSSL.

#include "tovarin/game_host/WebCryptoHostModule.h"

#include "os/Sha256.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tovarin::game_host {
namespace {

// Gives an empty string for a file that can't be opened; the JSON parser then throws on it, so a
// missing data file can't pass unnoticed.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::filesystem::path kCases = std::filesystem::path(TOVARIN_VADI_DADI_TEST_DATA) / "web-crypto";

// The events module the crypto module depends on; its script surface is not needed here.
class EventsStandIn final : public js_runtime::HostModule {
public:
    // The name has to be exactly this one, since dependencies are declared by name.
    std::string_view name() const override { return "web-events"; }
    std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm&) const override {
        return std::make_unique<js_runtime::HostModuleState>();
    }
    void teardown(js_runtime::Realm&, js_runtime::HostModuleState&) const override {}
};

class WebCryptoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registered before the crypto module, which depends on it.
        runtime_.registerHostModule(std::make_shared<EventsStandIn>());
        runtime_.registerHostModule(std::make_shared<WebCryptoHostModule>());
        js_runtime::RealmOptions options;
        options.name = "crypto-test";
        realm_ = runtime_.createRealm(std::move(options));
    }

    // Runs `source` (an expression giving a promise of a JSON-able value) to completion.
    nlohmann::json await(const std::string& source) {
        (void)realm_->evaluate("globalThis.__done = undefined; Promise.resolve(" + source +
                                   ").then((v) => { globalThis.__done = JSON.stringify(v); }, "
                                   "(e) => { globalThis.__done = JSON.stringify({ failed: String(e) }); }); undefined",
                               "tovarin-test://await.js");
        // Promises settle as frames are pumped, so this stops at the first frame with a result and
        // gives up after 100. The slot is reset to undefined before each run, so an earlier answer
        // can't be taken for this one. A rejection arrives as an object with a "failed" member. An
        // expression resolving to undefined has no JSON text and would count as no result.
        for (int i = 0; i < 100; ++i) {
            (void)realm_->pumpFrame();
            const js_runtime::ValueHandle done = realm_->global("__done");
            if (realm_->kind(done) == js_runtime::ValueKind::String) {
                return nlohmann::json::parse(realm_->string(done));
            }
        }
        // Not fatal: the caller goes on with a null value, which its own comparison then has to
        // reject.
        ADD_FAILURE() << "no result for " << source;
        return {};
    }

    // Declared before the realm, so the realm is destroyed first.
    js_runtime::JsRuntime runtime_{js_runtime::JsRuntimeOptions{}};
    std::unique_ptr<js_runtime::Realm> realm_;
};

TEST_F(WebCryptoTest, AnswersAsChromiumDoesExceptWhereItDepartsOnPurpose) {
    const nlohmann::json expected = nlohmann::json::parse(readText(kCases / "expected.json"))["results"];
    const nlohmann::json departures = nlohmann::json::parse(readText(kCases / "departures.json"))["results"];
    (void)realm_->evaluate(readText(kCases / "cases.js"), "tovarin-test://cases.js");
    const nlohmann::json results = await("webCryptoCases()");
    ASSERT_TRUE(results.is_object()) << results.dump();
    // Driven by the expected names: each must be present in the results, while extra results are
    // ignored.
    for (const auto& [name, value] : expected.items()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(results.contains(name));
        // A name listed among the departures is held to that value instead of Chromium's. A
        // departure without an expected entry of the same name is never looked at.
        EXPECT_EQ(results[name], departures.contains(name) ? departures[name] : value);
    }
}

TEST_F(WebCryptoTest, DigestsMatchOpenSsl) {
    // The sizes sit around SHA-256's 64-byte blocks. 55 bytes is the longest message that still
    // fits one block with its padding (55 + 1 + 8 = 64); 64 fills a block, so the padding needs
    // another.
    for (const std::size_t size : {std::size_t{1}, std::size_t{55}, std::size_t{64}, std::size_t{4097}, std::size_t{300000}}) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> data(size);
        for (std::size_t i = 0; i < size; ++i) {
            // The script below fills its array with the same formula, so both sides hash equal
            // bytes: 7, 138, 18 and so on. Change one and the other must follow.
            data[i] = static_cast<unsigned char>((i * 131 + 7) % 251);
        }
        unsigned char reference[SHA256_DIGEST_LENGTH];
        SHA256(data.data(), data.size(), reference);
        std::string referenceHex;
        for (const unsigned char b : reference) {
            // Two hex digits and the terminating zero.
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", b);
            referenceHex += digits;
        }
        const nlohmann::json hex = await(
            "crypto.subtle.digest('SHA-256', Uint8Array.from({ length: " + std::to_string(size) +
            " }, (_, i) => (i * 131 + 7) % 251)).then((b) => Array.from(new Uint8Array(b), (x) => "
            "x.toString(16).padStart(2, '0')).join(''))");
        EXPECT_EQ(hex, referenceHex);
    }
}

TEST_F(WebCryptoTest, BootstrapIsGoneAndThePreludeDigestIsItsOwn) {
    // Asks for the typeof string because undefined itself could not pass through await() as JSON.
    EXPECT_EQ(await("typeof globalThis.__webCryptoBootstrap"), "undefined");
    os::Sha256 hash;
    // Hashes the prelude text afresh, so the digest the module reports must match the source it
    // actually holds.
    hash.update(std::as_bytes(std::span(detail::webCryptoPrelude().data(), detail::webCryptoPrelude().size())));
    EXPECT_EQ(detail::webCryptoPreludeSourceSha256(), hash.finish());
    EXPECT_EQ(detail::webCryptoPreludeSourceUrl(), "tovarin://web-crypto/prelude.js");
    EXPECT_EQ(WebCryptoHostModule().dependencies().size(), 1u);
}


// The patches are applied after the module was installed, and each would show if the module looked
// the built-in up at call time. With toLowerCase always giving 'sha-256', for example, the SHA-1
// request would resolve instead of being refused. The inputs are Int8Array because the test has
// replaced Uint8Array itself. The fixture makes a new realm per test, so the patches end with this
// one.
TEST_F(WebCryptoTest, PatchedBuiltInsDoNotReachTheModule) {
    const nlohmann::json result = await(
        "(() => { Promise.reject = () => 'patched'; String.prototype.toLowerCase = () => 'sha-256';"
        " Object.defineProperty(Uint8Array.prototype, 'buffer', { get() { throw new Error('patched'); } });"
        " globalThis.Uint8Array = function () { throw new Error('patched'); };"
        " const sha1 = crypto.subtle.digest('SHA-1', new Int8Array(2)).then(() => 'resolved', (e) => e.name);"
        " const ok = crypto.subtle.digest('SHA-256', new Int8Array(2)).then((b) => b.byteLength);"
        " return Promise.all([sha1, ok, crypto.randomUUID().length]); })()");
    // SHA-1 is refused by name, a SHA-256 digest has 32 bytes, and a UUID in text form has 36
    // characters.
    EXPECT_EQ(result, nlohmann::json::parse(R"(["NotSupportedError", 32, 36])"));
}
} // namespace
} // namespace tovarin::game_host
