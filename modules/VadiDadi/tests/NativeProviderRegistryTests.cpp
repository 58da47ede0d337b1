// The product's native providers: an incomplete set is refused with the ids it lacks, a complete
// one is logged, and a selection is served by the built-in modules module.

#include "tovarin/game_host/NativeProviderRegistry.h"
#include "tovarin/jolt_binding/JoltBindingHostModule.h"
#include "tovarin/recast_binding/RecastBinding.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>

namespace tovarin::game_host {
namespace {

// Builds a registration in which only the package name and provider id vary, the two values these
// tests compare. The factory returns an empty handle, which is enough because no test here asks
// for the module itself.
bundle_loader::BuiltinModuleRegistration registration(std::string name, std::string provider) {
    bundle_loader::BuiltinModuleRegistration r;
    r.name = std::move(name);
    r.version = "1.1.0";
    r.integrity = "sha512-test";
    r.providerId = std::move(provider);
    r.guestAbiFingerprint = std::string(64, 'a');
    r.factory = [](js_runtime::Realm&) { return js_runtime::ValueHandle(); };
    return r;
}

TEST(NativeProviderRegistryTest, AnIncompleteSetNamesWhatItLacks) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> registered; // package, provider
        std::string message;                                         // empty: accepted
    };
    // The message lists missing ids in a fixed order, jolt-physics before recast-navigation, and
    // says "provider" for one and "providers" for two. In the fourth case the package name
    // jolt-physics matches but its provider id is jolt-physics-2, so jolt-physics is still
    // reported missing.
    const std::vector<Case> cases = {
        {{{"jolt-physics", "jolt-physics"}},
         "Product native-provider set is incomplete: missing provider 'recast-navigation'"},
        {{{"recast-navigation", "recast-navigation"}},
         "Product native-provider set is incomplete: missing provider 'jolt-physics'"},
        {{},
         "Product native-provider set is incomplete: missing providers 'jolt-physics', 'recast-navigation'"},
        // Provider ids compare exactly; the package names do not count.
        {{{"jolt-physics", "jolt-physics-2"}, {"recast-navigation", "recast-navigation"}},
         "Product native-provider set is incomplete: missing provider 'jolt-physics'"},
        {{{"jolt-physics", "jolt-physics"}, {"recast-navigation", "recast-navigation"}}, ""},
    };
    for (const Case& c : cases) {
        std::vector<bundle_loader::BuiltinModuleRegistration> registrations;
        for (const auto& [name, provider] : c.registered) {
            registrations.push_back(registration(name, provider));
        }
        const bundle_loader::BuiltinModuleRegistry registry(registrations);
        if (c.message.empty()) {
            EXPECT_NO_THROW(requireFullNativeProviderSet(registry));
            continue;
        }
        try {
            requireFullNativeProviderSet(registry);
            // Reached only when the check did not throw; without it, an incomplete set that was
            // accepted would pass unnoticed.
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        // Building the registry must apply the same check, so a caller cannot obtain an incomplete
        // one by leaving out requireFullNativeProviderSet.
        EXPECT_THROW((void)makeNativeProviderRegistry(registrations), std::runtime_error);
    }
}

TEST(NativeProviderRegistryTest, ACompleteRegistryIsLoggedAndServesItsSelection) {
    // Declared before the logger because the sink keeps a reference to this stream and must not
    // outlive it.
    std::ostringstream out;
    auto previous = spdlog::default_logger();
    auto logger =
        std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
    // Leaves only the message text, with no time or level, so the output can be compared exactly.
    logger->set_pattern("%v");
    spdlog::set_default_logger(logger);
    const auto registry =
        makeNativeProviderRegistry({registration("jolt-physics", "jolt-physics"),
                                    registration("recast-navigation", "recast-navigation")});
    // Put back before the first assertion, since a failed ASSERT_TRUE returns at once and would
    // leave the process-wide logger writing to a destroyed local stream.
    spdlog::set_default_logger(previous);
    ASSERT_TRUE(registry);
    EXPECT_EQ(registry->entries().size(), 2u);
    EXPECT_EQ(out.str(), "Product native-provider set ready | providers=jolt-physics,recast-navigation\n");

    // The physics module goes only into realms whose bundle selected the package.
    const auto plain = makeProductNativeProviderHostModules({});
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0]->name(), "asset-decoders");
    EXPECT_EQ(plain[1]->name(), "builtin-modules");
    const auto modules = makeProductNativeProviderHostModules(
        bundle_loader::BuiltinModuleSelection({jolt_binding::joltBuiltinRegistration()}));
    // One more than for the empty selection: choosing the physics package adds its own host
    // module, placed first. Choosing navigation below adds none, so that count stays at two.
    ASSERT_EQ(modules.size(), 3u);
    EXPECT_EQ(modules[0]->name(), "jolt-physics");
    EXPECT_EQ(modules[1]->name(), "asset-decoders");
    EXPECT_EQ(modules[2]->name(), "builtin-modules");
    const auto navigation = makeProductNativeProviderHostModules(
        bundle_loader::BuiltinModuleSelection({recast_binding::recastBuiltinRegistration()}));
    EXPECT_EQ(navigation.size(), 2u);
}


// Both bindings register their packages: the product's registry is complete, physics first.
TEST(NativeProviderRegistryTest, TheProductRegistryHoldsThePhysicsAndNavigationPackages) {
    const auto registry = makeProductNativeProviderRegistry();
    ASSERT_TRUE(registry);
    // Stops the test before the indexed reads below if the count is wrong.
    ASSERT_EQ(registry->entries().size(), 2u);
    EXPECT_EQ(registry->entries()[0].name, "jolt-physics");
    EXPECT_EQ(registry->entries()[1].name, "recast-navigation");
    // Pins the version that the navigation binding registers, so a change there needs the same
    // change here.
    EXPECT_EQ(registry->entries()[1].version, "0.43.1");
}

} // namespace
} // namespace tovarin::game_host
