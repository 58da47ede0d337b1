// The input presentation module in a real realm: what a game reads, that it cannot change it, and
// that teardown takes it away.

#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/player_core/InputPresentationHostModule.h"

#include <gtest/gtest.h>

namespace tovarin::player_core {
namespace {

// Holds one realm in which the input module is installed. It keeps its own pointer to the module
// so that a test can call the module's teardown by hand while the realm stays usable.
class PresentationRealm {
public:
    explicit PresentationRealm(InputPreference preference)
        : runtime_(js_runtime::JsRuntimeOptions{}), module_(std::make_shared<InputPresentationHostModule>(preference)) {
        // The module is registered before the realm is created, so the first evaluation already
        // finds tovarinInput.
        runtime_.registerHostModule(module_);
        realm_ = runtime_.createRealm({});
    }
    std::string eval(const std::string& source) { return realm_->toString(realm_->evaluate(source, "input-test.js")); }
    void teardown() {
        // The module's per-realm state is looked up by the module's name, then handed back to the
        // module itself. The realm is not destroyed, which lets a later eval look at what is left
        // of the global.
        const js_runtime::HostModuleStateSlot slot = realm_->hostModuleStateSlot(InputPresentationHostModule::ModuleName);
        module_->teardown(*realm_, realm_->hostModuleState(slot));
    }

private:
    js_runtime::JsRuntime runtime_;
    std::shared_ptr<InputPresentationHostModule> module_;
    std::unique_ptr<js_runtime::Realm> realm_;
};

TEST(InputPresentationHostModule, EveryPreferenceHasItsName) {
    struct Case {
        std::uint32_t value;
        const char* name;
    };
    // The values 3 and 0xffffffff lie past the named preferences and must still read as "pointer",
    // not as an empty or missing name.
    for (const Case c : {Case{0, "pointer"}, Case{1, "touch"}, Case{2, "gamepad"}, Case{3, "pointer"},
                         Case{0xffffffffu, "pointer"}}) {
        SCOPED_TRACE(c.value);
        PresentationRealm realm(static_cast<InputPreference>(c.value));
        EXPECT_EQ(realm.eval("tovarinInput.preferredInput"), c.name);
        EXPECT_EQ(realm.eval("String(tovarinInput.version)"), "1");
    }
}

TEST(InputPresentationHostModule, TheGameCanReadButNeitherChangeNorDeleteIt) {
    PresentationRealm realm(InputPreference::gamepad);
    EXPECT_EQ(realm.eval("JSON.stringify(Object.keys(tovarinInput))"), "[\"version\",\"preferredInput\"]");
    // In sloppy mode a write to a read-only property, or a delete of a fixed one, fails silently.
    // The script therefore runs to its last expression, which shows both values unchanged.
    EXPECT_EQ(realm.eval("tovarinInput.version = 7; tovarinInput.preferredInput = 'touch';"
                         "delete tovarinInput.version; delete tovarinInput.preferredInput;"
                         "JSON.stringify(tovarinInput)"),
              "{\"version\":1,\"preferredInput\":\"gamepad\"}");
    // The directive opens the script and so makes all of it strict, where the same write throws a
    // TypeError instead of being ignored.
    EXPECT_EQ(realm.eval("'use strict'; let threw = false; try { tovarinInput.version = 2; } catch (e) {"
                         "threw = e instanceof TypeError; } String(threw)"),
              "true");
    EXPECT_EQ(realm.eval("JSON.stringify(Object.getOwnPropertyDescriptor(tovarinInput, 'preferredInput'))"),
              "{\"value\":\"gamepad\",\"writable\":false,\"enumerable\":true,\"configurable\":false}");
    EXPECT_EQ(realm.eval("String(Object.getPrototypeOf(tovarinInput) === Object.prototype)"), "true");
}

TEST(InputPresentationHostModule, TeardownLeavesTheGlobalUndefined) {
    PresentationRealm realm(InputPreference::touch);
    realm.teardown();
    // typeof does not throw on an undeclared name, so the check holds whether the global was
    // deleted or set to undefined.
    EXPECT_EQ(realm.eval("typeof tovarinInput"), "undefined");
}

} // namespace
} // namespace tovarin::player_core
