// Built-in modules: the registry's checks, selection by the manifest's
// dependencies, the bootstrap binding ABI fingerprint and the host module that
// publishes the selected packages to a realm. Also the guest location search.

#include "tovarin/bundle_loader/BuiltinModulesHostModule.h"
#include "tovarin/bundle_loader/GuestLocationSearch.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace tovarin::bundle_loader {
namespace {

// The reference digests below were taken with this exact string, so it can't change without them.
constexpr std::string_view kIdentity = "vor-uzaduzov-urezode-profile-1-game-host-v14";

// Builds a registration that the registry accepts. The one character abi fills both the integrity
// suffix and the 64-character fingerprint, so it must be a lowercase hex digit: 'a' gives
// "sha512-a" and 64 times "a". The factory keeps the calls pointer, so the counter has to outlive
// each runtime that may create a realm with it.
BuiltinModuleRegistration registration(std::string name, std::string provider, char abi, int* calls = nullptr) {
    return {std::move(name), "1.0.0", "sha512-" + std::string(1, abi), std::move(provider), std::string(64, abi),
            [calls](js_runtime::Realm& realm) {
                if (calls != nullptr)
                    ++*calls;
                auto exports = realm.createObject();
                // The count is raised before it is published, so exports.calls tells which factory
                // call made this object, starting at 1. Without a counter it is 0.
                realm.setProperty(exports, "calls", js_runtime::NativeValue(calls != nullptr ? *calls : 0));
                return exports;
            }};
}

// Describes r as a bundle manifest would, matching in all five fields, so that a test can break
// just the field it is about.
BuiltinDependency dependency(const BuiltinModuleRegistration& r) {
    return {r.name, r.version, r.integrity, r.providerId, r.guestAbiFingerprint};
}

// Returns the constructor's message, or a marker when nothing is thrown. Only
// std::invalid_argument is caught; another exception type escapes and fails the test.
std::string constructionError(std::vector<BuiltinModuleRegistration> registrations) {
    try {
        BuiltinModuleRegistry registry(std::move(registrations));
        return "(accepted)";
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
}

TEST(BuiltinModuleRegistry, ChecksEveryRegistration) {
    auto jolt = registration("jolt-physics", "jolt-physics", 'a');
    // Each edit works on a fresh copy of a valid registration, so a refusal can come only from
    // that edit.
    const auto with = [&](auto edit) {
        auto copy = jolt;
        edit(copy);
        return constructionError({copy});
    };
    EXPECT_EQ(with([](auto&) {}), "(accepted)");
    EXPECT_EQ(with([](auto& r) { r.integrity.clear(); }), "Built-in module registrations require a complete npm identity");
    // Covers an empty id, an upper-case letter, a leading digit, separators that are doubled or
    // trailing, and a space. The accepted id below shows that a dot, hyphen or underscore is fine
    // singly between letters or digits.
    for (const char* id : {"", "Jolt", "1jolt", "jolt--physics", "jolt.-x", "jolt_", "jolt physics"})
        EXPECT_EQ(with([&](auto& r) { r.providerId = id; }), "Built-in module registrations require a stable provider id")
            << id;
    EXPECT_EQ(with([](auto& r) { r.providerId = "a.b-c_d9"; }), "(accepted)");
    // The length stays at 64, so only the upper-case letter can be the reason for the refusal.
    EXPECT_EQ(with([](auto& r) { r.guestAbiFingerprint = std::string(63, 'a') + "A"; }),
              "Built-in module guest ABI fingerprints must be 64 lowercase hexadecimal characters");
    EXPECT_EQ(with([](auto& r) { r.factory = nullptr; }), "Built-in module registrations require a provider factory");
    // The two repeat checks are kept apart: here the package name repeats under a new provider id,
    // and in the next case the provider id repeats under a new name.
    EXPECT_EQ(constructionError({jolt, registration("jolt-physics", "other", 'b')}),
              "Built-in module registry repeats npm package jolt-physics");
    EXPECT_EQ(constructionError({jolt, registration("recast-navigation", "jolt-physics", 'b')}),
              "Built-in module registry repeats a provider id");
    // Given in reverse, so jolt-physics at the front shows that the registry sorts its entries by
    // name.
    const BuiltinModuleRegistry sorted({registration("recast-navigation", "recast-navigation", 'b'), jolt});
    ASSERT_EQ(sorted.entries().size(), 2u);
    EXPECT_EQ(sorted.entries()[0].name, "jolt-physics");
}

// Pins both the order of the checks (name, provider, version, integrity, ABI) and the exact
// messages. Several cases break two fields at once, and the one checked earlier has to be
// reported.
TEST(BuiltinModuleRegistry, SelectionStopsAtTheFirstMismatchInCheckOrder) {
    const auto jolt = registration("jolt-physics", "jolt-physics", 'a');
    const BuiltinModuleRegistry registry({jolt});
    using Code = BuiltinModuleCompatibilityErrorCode;
    struct Case {
        std::function<void(BuiltinDependency&)> edit;
        Code code;
        std::string message;
    };
    const std::string fingerprint(64, 'a');
    // The second case, for example, changes provider and version and expects providerMismatch. The
    // last two leave only the fingerprint wrong: an empty one shows as a gap in the message, and
    // the same digits in upper case still mismatch, so the comparison is by exact text.
    const std::vector<Case> cases = {
        {[](auto& d) { d.name = "box2d"; }, Code::missingProvider, "Host has no built-in provider for box2d"},
        {[](auto& d) { d.providerId = "other"; d.version = "9"; }, Code::providerMismatch,
         "Host provider 'jolt-physics' does not match bundle provider 'other' for jolt-physics"},
        {[](auto& d) { d.version = "2.0.0"; d.integrity = "x"; }, Code::versionMismatch,
         "Built-in version mismatch for jolt-physics: expected '2.0.0' from the bundle, actual host version '1.0.0'; "
         "rebuild the bundle against the host version or update the host to the bundle version"},
        {[](auto& d) { d.integrity = "sha512-b"; d.guestAbiFingerprint.clear(); }, Code::integrityMismatch,
         "Built-in integrity mismatch for jolt-physics: expected 'sha512-b' from the bundle, actual host integrity "
         "'sha512-a'; rebuild the bundle against the host package or update the host to the bundle package"},
        {[](auto& d) { d.guestAbiFingerprint.clear(); }, Code::abiMismatch,
         "Bundle was built against provider ABI  but the host provides " + fingerprint +
             " for jolt-physics; rebuild the bundle"},
        {[](auto& d) { d.guestAbiFingerprint = std::string(64, 'A'); }, Code::abiMismatch,
         "Bundle was built against provider ABI " + std::string(64, 'A') + " but the host provides " + fingerprint +
             " for jolt-physics; rebuild the bundle"},
    };
    for (const auto& each : cases) {
        auto wanted = dependency(jolt);
        each.edit(wanted);
        // The broken entry sits between a valid one and one without a provider. Reporting "never"
        // would mean that selection had run on past the first failure.
        const std::vector<BuiltinDependency> list{dependency(jolt), wanted, BuiltinDependency{"never", "", "", "", ""}};
        auto result = registry.select(list);
        ASSERT_FALSE(result) << each.message;
        EXPECT_EQ(result.error().code, each.code);
        EXPECT_EQ(result.error().package, wanted.name);
        EXPECT_EQ(result.error().message, each.message);
    }
}

// A selection's order and fingerprint must depend on what is selected and not on how the manifest
// or the registry lists it, hence the reversed lists.
TEST(BuiltinModuleRegistry, SelectionAndFingerprintIgnoreManifestOrder) {
    const auto jolt = registration("jolt-physics", "jolt-physics", 'a');
    const auto recast = registration("recast-navigation", "recast-navigation", 'b');
    const BuiltinModuleRegistry registry({recast, jolt});
    const std::vector<BuiltinDependency> forward{dependency(jolt), dependency(recast)};
    const std::vector<BuiltinDependency> backward{dependency(recast), dependency(jolt)};
    const auto a = registry.select(forward);
    const auto b = registry.select(backward);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->entries()[0].name, "jolt-physics");
    // Reference digests computed apart from this code over the framed byte stream.
    EXPECT_EQ(a->bootstrapBindingAbiFingerprint(kIdentity),
              "ab7f7eb7b55d9b3c371d5390056f3ff20ed863e978dc862054d346f753c79cee");
    EXPECT_EQ(b->bootstrapBindingAbiFingerprint(kIdentity), a->bootstrapBindingAbiFingerprint(kIdentity));
    // An empty selection has a fingerprint too, since the identity alone still feeds the digest.
    EXPECT_EQ(BuiltinModuleSelection().bootstrapBindingAbiFingerprint(kIdentity),
              "21f3a5e00afee80acc8d545db13c95f9cca9f77296b4c2bb85a957398c0fd38e");
    // A repeated dependency is kept and not merged: three entries remain, and the digest differs
    // from that of the two-package selection.
    const std::vector<BuiltinDependency> twice{dependency(jolt), dependency(recast), dependency(jolt)};
    const auto doubled = registry.select(twice);
    ASSERT_TRUE(doubled);
    EXPECT_EQ(doubled->entries().size(), 3u);
    EXPECT_EQ(doubled->bootstrapBindingAbiFingerprint(kIdentity),
              "033ff37cca654efc1323fd66ee51c8532ab9e87a00e88d35dbddc73031ca5212");
    EXPECT_THROW((void)a->bootstrapBindingAbiFingerprint(""), std::invalid_argument);
    // Selecting nothing is a success with an empty selection, not an error.
    EXPECT_TRUE(registry.select({})->empty());
}

class BuiltinModulesRealm : public ::testing::Test {
protected:
    // Returns the script's completion value as text, or a "threw: " line when it throws, so that
    // both outcomes can be compared as strings. The source runs inside a block, so its const and
    // let names are gone by the next call; a value that has to last must be put on globalThis.
    std::string run(js_runtime::Realm& realm, std::string_view source) {
        const std::string wrapped =
            "try { " + std::string(source) + " } catch (e) { 'threw: ' + e.name + ': ' + e.message }";
        return realm.toString(realm.evaluate(wrapped, "test://builtin.js"));
    }
};

TEST_F(BuiltinModulesRealm, ResolvesSelectedProvidersOnePerRealm) {
    // Declared before the runtime so that it is still alive whenever a factory runs.
    int joltCalls = 0;
    const auto jolt = registration("jolt-physics", "jolt-physics", 'a', &joltCalls);
    js_runtime::JsRuntime runtime({});
    runtime.registerHostModule(
        std::make_shared<BuiltinModulesHostModule>(BuiltinModuleSelection({jolt, jolt})));
    auto realm = runtime.createRealm({});
    EXPECT_EQ(joltCalls, 2); // a package selected twice builds twice; the first record stays
    // The 1 identifies the record from the first of the two factory calls. Resolving again must
    // return the very same object, and its exports must not be replaceable by a script.
    EXPECT_EQ(run(*realm, "const r = __tovarinBuiltinModules.resolve('jolt-physics');"
                          "[r.kind, r.exports.calls, r === __tovarinBuiltinModules.resolve('jolt-physics'),"
                          " Object.isFrozen(r) || !Object.getOwnPropertyDescriptor(r, 'exports').writable].join()"),
              "native,1,true,true");
    // The argument must be exactly one string: none, two and a number are refused alike, with no
    // conversion of 1 to "1".
    for (const char* call : {"resolve()", "resolve('a', 'b')", "resolve(1)"}) {
        EXPECT_EQ(run(*realm, std::string("__tovarinBuiltinModules.") + call),
                  "threw: TypeError: Built-in module provider id must be one string")
            << call;
    }
    EXPECT_EQ(run(*realm, "__tovarinBuiltinModules.resolve('recast-navigation')"),
              "threw: TypeError: Built-in module provider is not selected: recast-navigation");

    auto second = runtime.createRealm({});
    // The factories run afresh for this realm: two more calls bring the count from 2 to 4. The
    // first of them was call 3, and its record is the one kept, as in the first realm.
    EXPECT_EQ(joltCalls, 4);
    EXPECT_EQ(run(*second, "__tovarinBuiltinModules.resolve('jolt-physics').exports.calls"), "3");
}

// A script can hold on to the resolve function for longer than the records behind it live. Closing
// the state directly, while the realm can still run scripts, brings about that situation.
TEST_F(BuiltinModulesRealm, AKeptResolveAfterCloseThrowsInsteadOfTouchingReleasedRecords) {
    js_runtime::JsRuntime runtime({});
    runtime.registerHostModule(std::make_shared<BuiltinModulesHostModule>(
        BuiltinModuleSelection({registration("jolt-physics", "jolt-physics", 'a')})));
    auto realm = runtime.createRealm({});
    (void)run(*realm, "globalThis.kept = __tovarinBuiltinModules.resolve;");
    auto& state = realm->hostModuleState<BuiltinModulesRealmState>(
        realm->hostModuleStateSlot(BuiltinModulesHostModule::ModuleName));
    state.close();
    // The inner catch handles the error, so the result has no "threw: " prefix.
    EXPECT_EQ(run(*realm, "try { kept('jolt-physics'); 'resolved' } catch (e) { e.name + ': ' + e.message }"),
              "InvalidStateError: Built-in modules of this realm have been released");
}

// Were the global absent, the script would fail with a ReferenceError; the TypeError shows that
// resolve exists and ran.
TEST_F(BuiltinModulesRealm, AnEmptySelectionStillPublishesTheGlobal) {
    js_runtime::JsRuntime runtime({});
    runtime.registerHostModule(std::make_shared<BuiltinModulesHostModule>(BuiltinModuleSelection()));
    auto realm = runtime.createRealm({});
    EXPECT_EQ(run(*realm, "__tovarinBuiltinModules.resolve('jolt-physics')"),
              "threw: TypeError: Built-in module provider is not selected: jolt-physics");
}

TEST_F(BuiltinModulesRealm, AFactoryWithoutExportsStopsTheRealm) {
    auto empty = registration("jolt-physics", "jolt-physics", 'a');
    // An empty handle stands for a factory that returns without producing exports.
    empty.factory = [](js_runtime::Realm&) { return js_runtime::ValueHandle(); };
    js_runtime::JsRuntime runtime({});
    runtime.registerHostModule(std::make_shared<BuiltinModulesHostModule>(BuiltinModuleSelection({empty})));
    try {
        (void)runtime.createRealm({});
        FAIL() << "the realm was created";
    } catch (const std::exception& error) {
        // Searches within the text, so the test still holds if realm creation adds words around
        // the provider's message.
        EXPECT_NE(std::string(error.what()).find("Built-in provider factory returned no exports for jolt-physics"),
                  std::string::npos)
            << error.what();
    }
}

TEST(GuestLocationSearch, KeepsOnlyCanonicalQueries) {
    // Takes the place of the process-wide default logger, so the previous one is put back at the
    // end. The checks in the loop are EXPECTs, which don't leave the test early and skip that
    // step.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("search", sink));
    struct Case {
        std::string_view input;
        std::string_view result;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"", "", false},          {"?", "", false},          {"?#x", "", false},        {"#frag", "", false},
        {"?a=1&b=2#top", "?a=1&b=2", false},                 {"level=3", "?level=3", false},
        {"?a b", "", true},       {"?a\\b", "", true},       {"?\xC3\xA9", "", true},   {"?a\x7F", "", true},
        {"?a\tb", "", true},      {"??x", "??x", false},
    };
    for (const auto& each : cases) {
        const std::size_t before = sink->last_raw().size();
        EXPECT_EQ(normalizeGuestLocationSearch(each.input), each.result) << each.input;
        const auto logged = sink->last_raw();
        // A full ring of 8 no longer grows, so in that state the row's own flag is taken as given.
        // With one message for each of the five refused rows the ring never fills, and growth
        // decides every row.
        EXPECT_EQ(logged.size() > before || (before == 8 && each.logged), each.logged) << each.input;
        if (each.logged) {
            EXPECT_EQ(std::string(logged.back().payload.begin(), logged.back().payload.end()),
                      "Guest location.search value contains a noncanonical byte; launching with an empty query");
            EXPECT_EQ(logged.back().level, spdlog::level::err);
        }
    }
    spdlog::set_default_logger(previous);
}

} // namespace
} // namespace tovarin::bundle_loader
