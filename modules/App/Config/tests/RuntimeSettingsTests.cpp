// Runtime group: instance identity, boot tokens, ports, limits and switches.

#include "ConfigDetail.h"
#include "TestEnvironment.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <utility>

namespace tovarin::config_test {
namespace {

// Nothing leaves the key unset, so that row checks the default of the field.
struct IntCase {
    std::optional<std::string> value;
    std::int32_t expected;
};

// Loads a fresh configuration with `key` set to each case's value and checks `member`.
template <typename Member>
void expectIntCases(const char* key, Member member, std::initializer_list<IntCase> cases) {
    for (const IntCase& c : cases) {
        // A new environment for each case removes the previous value first. Otherwise an absent
        // case placed after others would read what they had set.
        ScopedConfigEnvironment env;
        if (c.value) {
            env.set(key, *c.value);
        }
        // The pointer to member picks the field from the loaded object. The temporary unique_ptr
        // lives until the comparison is finished, so the field is still valid when it is read.
        EXPECT_EQ((*env.load()).*member, c.expected) << key << "=" << c.value.value_or("<absent>");
    }
}

// The accepted range is 0 to 65535, both ends included. A number outside it gives the default 7777
// and is not clamped: 65536 does not become 65535. A leading space is accepted, trailing text such
// as "80x" is not.
TEST(ConfigRuntimeSettings, RpcPort) {
    expectIntCases("TOVARIN_RPC_PORT", &Config::rpcPort,
                   {{std::nullopt, 7777},
                    {"", 7777},
                    {"65535", 65535},
                    {"65536", 7777},
                    {"-1", 7777},
                    {"80x", 7777},
                    {"0", 0},
                    {" 8080", 8080},
                    {"99999999999999999999", 7777}});
}

// These limits use a stricter parser than the port: a plus sign or a space on either side gives
// the default. Leading zeros are decimal, so "08" is 8 and not a bad octal number. "-0" passes as
// 0 while "-5" is refused, and 2147483648 is one past the largest 32-bit value.
TEST(ConfigRuntimeSettings, StrictDecimalFrameSubmitLimits) {
    expectIntCases("TOVARIN_WEBGPU_FRAME_SUBMIT_MAX_COMMAND_BUFFERS",
                   &Config::webgpuFrameSubmitMaxCommandBuffers,
                   {{std::nullopt, 32},
                    {"", 32},
                    {"+5", 32},
                    {" 5", 32},
                    {"5 ", 32},
                    {"-5", 32},
                    {"-", 32},
                    {"2147483648", 32},
                    {"2147483647", 2147483647},
                    {"08", 8},
                    {"-0", 0},
                    {"0", 0}});
    expectIntCases("TOVARIN_WEBGPU_FRAME_SUBMIT_MAX_UPLOAD_BYTES", &Config::webgpuFrameSubmitMaxUploadBytes,
                   {{std::nullopt, 2097152}, {"1x", 2097152}, {"4096", 4096}});
    expectIntCases("TOVARIN_WEBGPU_FRAME_SUBMIT_MAX_AGE_MS", &Config::webgpuFrameSubmitMaxAgeMs,
                   {{std::nullopt, 0}, {"16", 16}});
}

// Zero and negative times are replaced by 3000, not raised to 1; 1 is the smallest value kept.
TEST(ConfigRuntimeSettings, InputBlockAutoreleaseBelowOneGivesDefault) {
    expectIntCases("TOVARIN_INPUT_BLOCK_AUTORELEASE_MS", &Config::inputBlockAutoreleaseMs,
                   {{std::nullopt, 3000}, {"0", 3000}, {"-4", 3000}, {"1", 1}, {"250", 250}, {"x", 3000}});
}

TEST(ConfigRuntimeSettings, GuestDevicePixelRatioMustBeFinitePositive) {
    // strtod reads "inf" and "nan" as numbers, so a successful parse is not enough and the value
    // itself has to be checked. A dropped value leaves the ratio empty; no default such as 1.0 is
    // put in its place.
    for (const char* dropped : {"0", "-1", "inf", "nan", "", "1.5x"}) {
        ScopedConfigEnvironment env;
        env.set("TOVARIN_GUEST_DPR", dropped);
        EXPECT_EQ(env.load()->guestDevicePixelRatio, std::nullopt) << dropped;
    }
    ScopedConfigEnvironment env;
    env.set("TOVARIN_GUEST_DPR", "1.5");
    EXPECT_EQ(env.load()->guestDevicePixelRatio, std::optional<double>(1.5));
}

// Two keys can ask for blocking, and the internal interface can veto it. The interface counts as
// enabled when its key is absent, otherwise the second row could not be blocked.
TEST(ConfigRuntimeSettings, NativeInputBlocking) {
    struct Case {
        std::optional<std::string> block, disable, internalApi;
        bool blocked;
    };
    // Presence decides, not content: in the last row the first key is empty, which means false,
    // and the "1" of the second key is never considered.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, false},
        {"1", std::nullopt, std::nullopt, true},
        {std::nullopt, "1", std::nullopt, true},
        {"0", "1", std::nullopt, false}, // the first present key decides
        {"1", "1", "0", false},          // without the internal interface input is never blocked
        {"", "1", std::nullopt, false},
    };
    for (const Case& c : cases) {
        ScopedConfigEnvironment env;
        if (c.block)
            env.set("TOVARIN_BLOCK_NATIVE_INPUT", *c.block);
        if (c.disable)
            env.set("TOVARIN_DISABLE_NATIVE_INPUT", *c.disable);
        if (c.internalApi)
            env.set("TOVARIN_INTERNAL_API_ENABLED", *c.internalApi);
        EXPECT_EQ(env.load()->nativeInputBlocked, c.blocked)
            << c.block.value_or("-") << "/" << c.disable.value_or("-") << "/" << c.internalApi.value_or("-");
    }
}

TEST(ConfigRuntimeSettings, SwitchDefaultsAndPresentValuesOutsideTheVocabulary) {
    ScopedConfigEnvironment env;
    {
        // Three switches are on without any variable and three are off, so the changes below move
        // values in both directions.
        const auto config = env.load();
        EXPECT_TRUE(config->gpuPipelineCache);
        EXPECT_TRUE(config->webgl2);
        EXPECT_TRUE(config->styleDelta);
        EXPECT_FALSE(config->debugLogs);
        EXPECT_FALSE(config->agentMode);
        EXPECT_FALSE(config->playtestStartPaused);
    }
    env.set("TOVARIN_GPU_PIPELINE_CACHE", ""); // present but empty: off
    env.set("TOVARIN_WEBGL2", "disabled");     // outside the vocabulary: off
    env.set("TOVARIN_DEBUG_LOGS", "On");
    env.set("TOVARIN_AGENT_MODE", "yes"); // also the default of the paused start
    // The switches are plain fields, so the variables set above show only in a newly loaded
    // object.
    const auto config = env.load();
    EXPECT_FALSE(config->gpuPipelineCache);
    EXPECT_FALSE(config->webgl2);
    EXPECT_TRUE(config->debugLogs);
    EXPECT_TRUE(config->playtestStartPaused);
}

// Splits "<base-36 time>-<ten base-36 characters>" into its two parts; nothing for any other text.
std::optional<std::pair<std::string, std::string>> splitBootToken(const std::string& token) {
    // find_first_not_of returns npos for an empty text too, so emptiness needs its own check.
    // Upper-case digits are refused.
    const auto isBase36 = [](const std::string& text) {
        return !text.empty() &&
               text.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == std::string::npos;
    };
    // The split is at the first dash. In "a-b-c" the second one stays in the random part, where it
    // is no base-36 character, so the text is rejected.
    const std::size_t dash = token.find('-');
    if (dash == std::string::npos) {
        return std::nullopt;
    }
    std::string time = token.substr(0, dash);
    std::string random = token.substr(dash + 1);
    if (!isBase36(time) || !isBase36(random) || random.size() != 10) {
        return std::nullopt;
    }
    return std::make_pair(std::move(time), std::move(random));
}

TEST(ConfigRuntimeSettings, BootTokenAndLaunchId) {
    ScopedConfigEnvironment env;
    // Read before the first load and cut to whole milliseconds like the token, so the time in the
    // token cannot be smaller unless the system clock is set back.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const auto first = env.load();
    const auto second = env.load();
    const auto boot = splitBootToken(first->instanceBootToken);
    // A fatal check, because the parts are dereferenced below.
    ASSERT_TRUE(boot) << first->instanceBootToken;
    // The part before "-" is the creation time in base 36.
    const auto ms = std::stoull(boot->first, nullptr, 36);
    EXPECT_GE(ms, static_cast<unsigned long long>(before));
    // Allows a slow machine up to one minute between reading the clock and making the token.
    EXPECT_LT(ms, static_cast<unsigned long long>(before) + 60'000);
    // 8 time digits, the dash and 10 random characters make 19. Eight base-36 digits last until
    // 36^8 = 2821109907456 ms, which falls in 2059.
    EXPECT_EQ(first->instanceBootToken.size(), 19u);

    ASSERT_TRUE(first->instanceLaunchId.starts_with("launch-"));
    // The seven characters of "launch-" must go first: they contain a dash, and splitBootToken
    // would split there.
    const auto launch = splitBootToken(first->instanceLaunchId.substr(7));
    ASSERT_TRUE(launch) << first->instanceLaunchId;
    // Independent tokens differ in the random part even when made in the same millisecond.
    EXPECT_NE(launch->second, boot->second);
    EXPECT_NE(first->instanceBootToken, second->instanceBootToken);

    // Supplied values are used as they are. "given" does not have the shape of a generated token
    // and is still kept.
    env.set("TOVARIN_INSTANCE_BOOT_TOKEN", "given");
    env.set("TOVARIN_INSTANCE_LAUNCH_ID", "launch-given");
    const auto given = env.load();
    EXPECT_EQ(given->instanceBootToken, "given");
    EXPECT_EQ(given->instanceLaunchId, "launch-given");
}

TEST(ConfigRuntimeSettings, Base36) {
    using config_detail::toBase36;
    EXPECT_EQ(toBase36(0), "0");
    EXPECT_EQ(toBase36(35), "z");
    EXPECT_EQ(toBase36(36), "10");
    EXPECT_EQ(toBase36(1734567890123ull), "m4ukxpsb");
    // The largest 64-bit value needs 13 digits, the longest result the function can give for this
    // argument type.
    EXPECT_EQ(toBase36(~0ull), "3w5e11264sgsf");
}

// The default id comes from the name of the directory that holds .git, found by climbing from the
// working directory.
TEST(ConfigInstanceId, FromWorktreeName) {
    struct Case {
        std::string directory;
        std::string expected;
    };
    // A name of allowed characters up to 96 long is kept. Otherwise bad bytes become "-" and a
    // hash of the full name is appended, so "my worktree" cannot collide with a directory called
    // "my-worktree". The result stays within 96: for 100 x the name is cut to 89, plus the dash
    // and 6 hash characters.
    const Case cases[] = {
        {"abc123", "abc123"},
        {"a.b_c-D", "a.b_c-D"},
        {"my worktree", "my-worktree-cdu4ur"}, // FNV-1a of the unsanitised name, base 36
        {"w\xc3\xb6rk", "w--rk-ab2hav"},       // each non-ASCII byte becomes "-"
        {std::string(100, 'x'), std::string(89, 'x') + "-2tz79y"},
        {std::string(96, 'y'), std::string(96, 'y')},
    };
    for (const Case& c : cases) {
        ScopedConfigEnvironment env;
        const auto worktree = env.dir() / c.directory;
        std::filesystem::create_directories(worktree / ".git");
        std::filesystem::create_directories(worktree / "sub" / "deeper");
        // Two levels below the marker, so the search must climb and must not take "deeper" or
        // "sub" as the name.
        std::filesystem::current_path(worktree / "sub" / "deeper");
        const auto config = env.load();
        EXPECT_EQ(worktreeRootFromCwd(), worktree);
        EXPECT_EQ(config->instanceIdOrDefault(), c.expected) << c.directory;
    }
}

TEST(ConfigInstanceId, GitFileCountsAndExplicitIdWins) {
    ScopedConfigEnvironment env;
    env.writeFile("linked/.git", "gitdir: elsewhere\n"); // a linked worktree has a .git file
    std::filesystem::current_path(env.dir() / "linked");
    EXPECT_EQ(env.load()->instanceIdOrDefault(), "linked");

    // An explicit id is not sanitised: the space and the slash stay, although isInstanceIdChar
    // refuses both.
    env.set("TOVARIN_INSTANCE_ID", "any thing/at all");
    EXPECT_EQ(env.load()->instanceIdOrDefault(), "any thing/at all");
}

TEST(ConfigInstanceId, DefaultWithoutWorktree) {
    ScopedConfigEnvironment env;
    // The temporary directory lives outside any repository on this machine.
    std::filesystem::current_path(env.dir());
    // The search climbs above the temporary directory, so a .git in one of its parents would
    // supply an id and "default" could not be reached. That depends on the machine, hence a skip
    // and not a failure.
    if (worktreeRootFromCwd()) {
        GTEST_SKIP() << "the temporary directory is inside a worktree";
    }
    EXPECT_EQ(env.load()->instanceIdOrDefault(), "default");
}

TEST(ConfigInstanceId, CharacterClass) {
    for (char c : std::string("AZaz09-._")) {
        EXPECT_TRUE(isInstanceIdChar(c)) << c;
    }
    // Bytes from 0x80 up are negative where char is signed, so they check that the function does
    // not mistake them for allowed characters.
    for (char c : std::string(" /\\:@+\x7f\x80\xff")) {
        // Going through unsigned char prints 0xff as 255 and not as -1.
        EXPECT_FALSE(isInstanceIdChar(c)) << static_cast<int>(static_cast<unsigned char>(c));
    }
}

// The tag is everything after "branch=" to the end of the text, trimmed. It does not stop at a
// comma, so "main, commit=abc" is kept whole. A missing marker and an empty branch both give
// "source unknown".
TEST(ConfigWindowCaptionTag, FromBuildInfo) {
    struct Case {
        std::optional<std::string> buildInfo;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, "source unknown"},
        {"commit=abc", "source unknown"},
        {"branch=main   ", "main"},
        {"commit=abc branch=", "source unknown"},
        {"branch=main, commit=abc", "main, commit=abc"},
        {"x branch= feature/y \n", "feature/y"},
    };
    for (const Case& c : cases) {
        ScopedConfigEnvironment env;
        if (c.buildInfo) {
            env.set("TOVARIN_BUILD_INFO", *c.buildInfo);
        }
        EXPECT_EQ(env.load()->windowCaptionTag(), c.expected) << c.buildInfo.value_or("<absent>");
    }
}

} // namespace
} // namespace tovarin::config_test
