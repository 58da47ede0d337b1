// Tool groups: Flutter, AI assistant, Codex client and relay.

#include "TestEnvironment.h"

#include <gtest/gtest.h>

namespace tovarin::config_test {
namespace {

TEST(ConfigToolSettings, Defaults) {
    ScopedConfigEnvironment env;
    const auto config = env.load();
    EXPECT_EQ(config->codexModel, "gpt-5.6-sol");
    EXPECT_EQ(config->codexConfigError, "");
    EXPECT_EQ(config->codexModelContextWindow, 1'050'000);
    // 945,000 is 90% of the 1,050,000 window above.
    EXPECT_EQ(config->codexModelAutoCompactTokenLimit, 945'000);
    EXPECT_EQ(config->codexReasoningEffort, "xhigh");
    EXPECT_EQ(config->codexLualsFailLevel, 3);
    EXPECT_EQ(config->codexLualsCheckLevel, "Hint");
    // The severity is the numeric form of the level above: Hint is 4.
    EXPECT_EQ(config->codexLualsCheckLevelSeverity, 4);
    EXPECT_EQ(config->aiHistoryMax, 100u);
    EXPECT_TRUE(config->aiDebugLog);
    EXPECT_EQ(config->relay.host, "10.0.2.2");
    EXPECT_EQ(config->relay.bind, "127.0.0.1");
    EXPECT_EQ(config->relay.port, 8787);
    // Put together from the relay host and port checked above and the path of the default base
    // URL, which the next check shows to be "/v1".
    EXPECT_EQ(config->resolveCodexBaseUrl(), "http://10.0.2.2:8787/v1");
    EXPECT_EQ(Config::extractUrlPath(Config::defaultOpenAiBaseUrl()), "/v1");
}

// A bad model name does not stop loading: the default model is used and the reason goes into
// codexConfigError. The value is trimmed, an "openai/" prefix is dropped whatever its case, and
// the rest is trimmed again, so "OpenAI/ gpt-5.5 " becomes gpt-5.5. Another prefix is an error.
TEST(ConfigToolSettings, CodexModel) {
    struct Case {
        std::string value;
        std::string model;
        std::string error;
    };
    const Case cases[] = {
        {"  gpt-5.4-mini ", "gpt-5.4-mini", ""},
        {"OpenAI/ gpt-5.5 ", "gpt-5.5", ""},
        {"anthropic/x", "gpt-5.6-sol",
         "Invalid TOVARIN_CODEX_MODEL='anthropic/x'. DAZudu expects an OpenAI model id such as gpt-5.6-sol."},
        {"openai/", "gpt-5.6-sol",
         "Invalid TOVARIN_CODEX_MODEL='openai/'. Missing OpenAI model id after openai/ prefix."},
        {" \t", "gpt-5.6-sol", "TOVARIN_CODEX_MODEL must not be empty."},
    };
    for (const Case& c : cases) {
        ScopedConfigEnvironment env;
        env.set("TOVARIN_CODEX_MODEL", c.value);
        const auto config = env.load();
        EXPECT_EQ(config->codexModel, c.model) << c.value;
        EXPECT_EQ(config->codexConfigError, c.error) << c.value;
    }
}

TEST(ConfigToolSettings, TokenLimitsAndMessagesJoinWithSpaces) {
    ScopedConfigEnvironment env;
    env.set("TOVARIN_CODEX_MODEL", "");
    env.set("TOVARIN_CODEX_MODEL_CONTEXT_WINDOW", "1000");
    env.set("TOVARIN_CODEX_MODEL_AUTO_COMPACT_TOKEN_LIMIT", "2000");
    env.set("TOVARIN_CODEX_TURN_STALL_TIMEOUT_S", "5");
    env.set("TOVARIN_CODEX_TOOL_OUTPUT_TOKEN_LIMIT", "0");
    const auto config = env.load();
    // The limit 2000 exceeds the window 1000, so it is lowered to the window and also reported.
    EXPECT_EQ(config->codexModelAutoCompactTokenLimit, 1000);
    // The timeout 5 is raised to 30 and the output limit 0 to 1. Both happen silently, as the
    // message below mentions neither.
    EXPECT_EQ(config->codexTurnStallTimeoutS, 30);
    EXPECT_EQ(config->codexToolOutputTokenLimit, 1);
    // Both problems are reported together, the model first, with one space between them.
    EXPECT_EQ(config->codexConfigError,
              "TOVARIN_CODEX_MODEL must not be empty. "
              "TOVARIN_CODEX_MODEL_AUTO_COMPACT_TOKEN_LIMIT must be <= TOVARIN_CODEX_MODEL_CONTEXT_WINDOW.");
}

TEST(ConfigToolSettings, DefaultPricing) {
    struct Case {
        std::string model;
        CodexPricing pricing;
    };
    // The lookup trims, ignores case, drops any prefix before the slash and accepts extra text
    // after a known name, as in "openai/GPT-5.6-terra-x". The longer names must be tried before
    // "gpt-5.4", or mini and nano would get its price. The fourth number is 1.25 times the first
    // in the 5.6 rows and equal to it in the others.
    const Case cases[] = {
        {"gpt-5.6-sol", {5.0, 0.5, 30.0, 6.25}},    {"openai/GPT-5.6-terra-x", {2.5, 0.25, 15.0, 3.125}},
        {" gpt-5.6-luna ", {1.0, 0.1, 6.0, 1.25}},  {"gpt-5.5", {5.0, 0.5, 30.0, 5.0}},
        {"gpt-5.4-mini", {0.75, 0.075, 4.5, 0.75}}, {"x/gpt-5.4-nano", {0.2, 0.02, 1.25, 0.2}},
        {"gpt-5.4", {2.5, 0.25, 15.0, 2.5}},
    };
    for (const Case& c : cases) {
        const CodexPricing p = Config::defaultCodexPricingForModel(c.model);
        EXPECT_EQ(p.input, c.pricing.input) << c.model;
        EXPECT_EQ(p.cachedInput, c.pricing.cachedInput) << c.model;
        EXPECT_EQ(p.output, c.pricing.output) << c.model;
        EXPECT_EQ(p.cacheWriteInput, c.pricing.cacheWriteInput) << c.model;
    }
}

// "Whole" refers to the text, which must be a number from start to end: 1.25 is accepted, "12usd"
// is not. Each price is overridden on its own, so the other fields keep the defaults of gpt-5.5.
TEST(ConfigToolSettings, PriceOverridesNeedWholeNumbers) {
    ScopedConfigEnvironment env;
    env.set("TOVARIN_CODEX_MODEL", "gpt-5.5");
    env.set("TOVARIN_CODEX_PRICE_INPUT_PER_1M_USD", "1.25");
    env.set("TOVARIN_CODEX_PRICE_OUTPUT_PER_1M_USD", "12usd");
    const auto config = env.load();
    EXPECT_EQ(config->codexPricing.input, 1.25);
    EXPECT_EQ(config->codexPricing.cachedInput, 0.5);
    EXPECT_EQ(config->codexPricing.output, 30.0);
}

TEST(ConfigToolSettings, LspSeverity) {
    // The fallback passed below is 3, the same as Info. The numbers run from 1 to 4, so "0" and
    // "9" fall back. Leading whitespace is accepted and trailing whitespace is not: " 2" is 2 but
    // "2 " gives 3.
    const std::pair<const char*, int> cases[] = {
        {"", 3},     {"1", 1}, {"ERROR", 1}, {"warn", 2}, {"WARNING", 2},  {"Info", 3}, {"information", 3},
        {"hint", 4}, {"9", 3}, {" 2", 2},    {"2 ", 3},   {"nonsense", 3}, {"0", 3},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Config::parseLspSeverity(text, 3), expected) << text;
    }
}

// The fail level is kept as a number only, while the check level keeps its text as given and gets
// a number beside it.
TEST(ConfigToolSettings, LualsLevels) {
    ScopedConfigEnvironment env;
    env.set("TOVARIN_CODEX_LUALS_FAIL_LEVEL", "warning");
    env.set("TOVARIN_CODEX_LUALS_CHECKLEVEL", "Error");
    const auto config = env.load();
    EXPECT_EQ(config->codexLualsFailLevel, 2);
    EXPECT_EQ(config->codexLualsCheckLevel, "Error");
    EXPECT_EQ(config->codexLualsCheckLevelSeverity, 1);
}

// General variables serve as a second source for the tool settings. Two limits are also checked at
// their lower bounds: -2 becomes 0 and 0 sessions become 1.
TEST(ConfigToolSettings, FallbackKeys) {
    ScopedConfigEnvironment env;
    env.set("OPENAI_API_KEY", "sk-test");
    env.set("FLUTTER_ROOT", "/opt/flutter");
    env.set("TOVARIN_VM_SCENARIO_DIR", "/scenarios");
    env.set("TOVARIN_CODEX_AUTOFIX_MAX", "-2");
    env.set("TOVARIN_AI_DEBUG_LOG_MAX_SESSIONS", "0");
    auto config = env.load();
    EXPECT_EQ(config->codexApiKey, "sk-test");
    EXPECT_EQ(config->flutterSdkRoot, "/opt/flutter");
    EXPECT_EQ(config->aiStateDir, "/scenarios");
    EXPECT_EQ(config->codexAutofixMax, 0);
    EXPECT_EQ(config->aiDebugLogMaxSessions, 1u);

    // The general keys are still set here, so the results show that the tool's own keys take
    // precedence and not merely that they are read.
    env.set("TOVARIN_CODEX_API_KEY", "sk-own");
    env.set("TOVARIN_FLUTTER_SDK_ROOT", "/sdk");
    config = env.load();
    EXPECT_EQ(config->codexApiKey, "sk-own");
    EXPECT_EQ(config->flutterSdkRoot, "/sdk");
}

TEST(ConfigToolSettings, RelayPortAndCodexUrl) {
    struct Case {
        std::optional<std::string> chatPort, relayPort;
        int expected;
    };
    // The chat key comes first, but only if it parses: "nine" and the overflowing 99999999999 pass
    // the choice on to the second key. This differs from the native input keys, where the first
    // present one decides whatever it holds.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 8787}, {"9000", "9100", 9000},
        {std::nullopt, "9100", 9100},       {"nine", "9100", 9100},
        {"99999999999", "9100", 9100},      {"70000", std::nullopt, 70000},
    };
    for (const Case& c : cases) {
        ScopedConfigEnvironment env;
        if (c.chatPort)
            env.set("TOVARIN_AI_CHAT_RELAY_PORT", *c.chatPort);
        if (c.relayPort)
            env.set("TOVARIN_RELAY_PORT", *c.relayPort);
        EXPECT_EQ(env.load()->relay.port, c.expected)
            << c.chatPort.value_or("-") << "/" << c.relayPort.value_or("-");
    }

    ScopedConfigEnvironment env;
    env.set("TOVARIN_AI_CHAT_RELAY_HOST", "127.0.0.1");
    env.set("TOVARIN_AI_CHAT_RELAY_PORT", "9000");
    env.set("TOVARIN_CODEX_BASE_URL", "https://models.example.com/openai/v2");
    // Only the path of the configured base URL survives; scheme, host and port are replaced by
    // those of the relay, so the client talks to the relay and not to the model server.
    EXPECT_EQ(env.load()->resolveCodexBaseUrl(), "http://127.0.0.1:9000/openai/v2");
    env.set("TOVARIN_AI_CHAT_RELAY_TARGET", "https://relay-target.example.com");
    // With an explicit relay target the path is left out as well, and the client gets the bare
    // relay address.
    EXPECT_EQ(env.load()->resolveCodexBaseUrl(), "http://127.0.0.1:9000");
}

} // namespace
} // namespace tovarin::config_test
