// Path group: the state directory and the sampling-profile directory.

#include "TestEnvironment.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace tovarin::config_test {
namespace {

// An absolute XDG_STATE_HOME wins. An empty, relative or absent one falls back to
// HOME/.local/state, and the "tovarin" folder is appended in both cases.
TEST(ConfigPathSettings, StateDirectory) {
    struct Case {
        // Nothing leaves the variable unset, which is a different input from an empty string.
        std::optional<std::string> xdg, home;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"/var/state", "/home/p", "/var/state/tovarin"},
        {"", "/home/p", "/home/p/.local/state/tovarin"},
        {"relative/state", "/home/p", "/home/p/.local/state/tovarin"},
        {std::nullopt, "/home/p", "/home/p/.local/state/tovarin"},
        {"/var/state", std::nullopt, "/var/state/tovarin"},
    };
    for (const Case& c : cases) {
        ScopedConfigEnvironment env;
        // The constructor points HOME at a temporary folder. Without this line the row with no
        // HOME would see that folder, and homeDir would not be ".".
        env.unset("HOME");
        if (c.xdg)
            env.set("XDG_STATE_HOME", *c.xdg);
        if (c.home)
            env.set("HOME", *c.home);
        const auto config = env.load();
        EXPECT_EQ(config->appStateDir, c.expected) << c.xdg.value_or("-") << " " << c.home.value_or("-");
        // A missing HOME alone does not stop loading: homeDir becomes "." as long as
        // XDG_STATE_HOME supplies the state directory.
        EXPECT_EQ(config->homeDir, std::filesystem::path(c.home.value_or(".")));
    }
}

// The CPU driver's own variables first, then the XDG cache folder, then ~/.cache; relative paths
// count as unset, and a driver told to keep no cache has no folder.
TEST(ConfigPathSettings, DriverShaderCacheDirectory) {
    struct Case {
        std::optional<std::string> disable, own, xdg, home;
        std::filesystem::path expected;
    };
    // The disable switch is looked at before any folder, so "true" together with /srv/shaders
    // still gives an empty path. Its words ignore case ("YES"), and "false", "0" and "" leave the
    // cache on. In the last row a relative HOME is no base for .cache either, so the result is
    // empty.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "/home/p", "/home/p/.cache"},
        {std::nullopt, std::nullopt, "/var/cache", "/home/p", "/var/cache"},
        {std::nullopt, std::nullopt, "relative", "/home/p", "/home/p/.cache"},
        {std::nullopt, "/srv/shaders", "/var/cache", "/home/p", "/srv/shaders"},
        {std::nullopt, "", "/var/cache", "/home/p", "/var/cache"},
        {"true", "/srv/shaders", "/var/cache", "/home/p", ""},
        {"1", std::nullopt, std::nullopt, "/home/p", ""},
        {"YES", std::nullopt, std::nullopt, "/home/p", ""},
        {"false", std::nullopt, std::nullopt, "/home/p", "/home/p/.cache"},
        {"0", std::nullopt, std::nullopt, "/home/p", "/home/p/.cache"},
        {"", std::nullopt, std::nullopt, "/home/p", "/home/p/.cache"},
        {std::nullopt, std::nullopt, std::nullopt, "relative", ""},
    };
    for (const Case& c : cases) {
        ScopedConfigEnvironment env;
        env.unset("HOME");
        // Gives load() a state directory that does not depend on HOME, so the HOME of a row
        // affects only the cache folder under test.
        env.set("XDG_STATE_HOME", "/var/state");
        if (c.disable)
            env.set("MESA_SHADER_CACHE_DISABLE", *c.disable);
        if (c.own)
            env.set("MESA_SHADER_CACHE_DIR", *c.own);
        if (c.xdg)
            env.set("XDG_CACHE_HOME", *c.xdg);
        if (c.home)
            env.set("HOME", *c.home);
        EXPECT_EQ(env.load()->driverShaderCacheDir, c.expected)
            << c.disable.value_or("-") << " " << c.own.value_or("-") << " " << c.xdg.value_or("-");
    }
}

// HOME is missing from the process and comes only from the .env file in the discovery root. The
// state directory must be derived from it just as from a real variable.
TEST(ConfigPathSettings, StateDirectoryFromEnvFile) {
    ScopedConfigEnvironment env;
    env.unset("HOME");
    env.writeEnvFile("HOME=/from/file\n");
    EXPECT_EQ(env.load()->appStateDir, "/from/file/.local/state/tovarin");
}

TEST(ConfigPathSettings, NoStateDirectoryFailsConstruction) {
    // An empty HOME must not put the state directory relative to the working directory.
    for (const std::optional<std::string>& home : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        ScopedConfigEnvironment env;
        env.unset("HOME");
        if (home)
            env.set("HOME", *home);
        // A relative path counts as unset, so this closes the first source and leaves the outcome
        // to HOME alone.
        env.set("XDG_STATE_HOME", "relative");
        try {
            (void)env.load();
            // FAIL() records the failure and returns from the test body, so the catch block below
            // is not involved and the remaining HOME value is not tried.
            FAIL() << "expected a failure";
        } catch (const std::runtime_error& error) {
            // The whole text is compared, so rewording the message in the configuration code means
            // changing it here too.
            EXPECT_STREQ(error.what(),
                         "Cannot determine app state directory: neither $XDG_STATE_HOME nor $HOME is set.");
        }
    }
}

// The variable is a switch and a path in one: some words turn profiling on in a folder the
// configuration chooses, some turn it off, and other text is taken as the directory itself.
TEST(ConfigPathSettings, SamplingProfileDirectory) {
    struct Case {
        std::optional<std::string> value;
        std::filesystem::path expectedRelativeToState; // empty: off; absolute: as given
        // True when the folder was chosen by the configuration and therefore contains a product
        // name that can be replaced later. Off and explicit directories are false.
        bool followsProduct;
    };
    // The switch words are matched in lower case only and are fewer than those of parseBool, so
    // "on" enables the default folder while "yes" names a directory called yes.
    const Case cases[] = {
        {std::nullopt, "", false},
        {"", "", false},
        {"1", "game_player/game_host/profiles", true},
        {"true", "game_player/game_host/profiles", true},
        {"on", "game_player/game_host/profiles", true},
        {"0", "", false},
        {"off", "", false},
        {"false", "", false},
        {"/tmp/profiles", "/tmp/profiles", false},
        {"OFF", "OFF", false}, // not the boolean vocabulary: a directory name
        {"yes", "yes", false},
    };
    for (const Case& c : cases) {
        ScopedConfigEnvironment env;
        env.set("XDG_STATE_HOME", "/state");
        if (c.value)
            env.set("TOVARIN_JS_SAMPLING_PROFILE_DIR", *c.value);
        const auto config = env.load();
        // For "1" this is /state/tovarin/game_player/game_host/profiles. An explicit value is
        // expected back unchanged, even a relative one such as "OFF", which is not placed under
        // the state directory.
        const std::filesystem::path expected =
            c.followsProduct ? std::filesystem::path("/state/tovarin") / c.expectedRelativeToState
                             : c.expectedRelativeToState;
        EXPECT_EQ(config->jsSamplingProfileDir, expected) << c.value.value_or("<absent>");
        EXPECT_EQ(config->jsSamplingProfileUsesProductStateDir, c.followsProduct);

        // Applying a product key swaps the game_player part for the key. It must leave an explicit
        // directory alone and must not switch on profiling that is off.
        config->applyJsSamplingProfileProductStateDir("game_catalogue");
        const std::filesystem::path afterApply =
            c.followsProduct ? std::filesystem::path("/state/tovarin/game_catalogue/game_host/profiles")
                             : expected;
        EXPECT_EQ(config->jsSamplingProfileDir, afterApply) << c.value.value_or("<absent>");

        // An empty key changes nothing.
        config->applyJsSamplingProfileProductStateDir("");
        EXPECT_EQ(config->jsSamplingProfileDir, afterApply);
    }
}

// A negative time and an unparsable one both end as 0, so neither stops loading.
TEST(ConfigPathSettings, SamplingProfileGameplayMs) {
    for (const auto& [value, expected] :
         std::initializer_list<std::pair<const char*, int>>{{"-5", 0}, {"1500", 1500}, {"x", 0}}) {
        ScopedConfigEnvironment env;
        env.set("TOVARIN_JS_SAMPLING_PROFILE_GAMEPLAY_MS", value);
        EXPECT_EQ(env.load()->jsSamplingProfileGameplayMs, expected) << value;
    }
}

} // namespace
} // namespace tovarin::config_test
