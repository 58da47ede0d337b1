/*
 * Loads the Flutter, AI, Codex and relay groups of Config and interprets severity words, model
 * prices and the base URL for the Codex client. A bad Codex model or an inconsistent token limit
 * does not stop loading: a sentence is added to codexConfigError and a fallback value is used.
 * resolveCodexBaseUrl combines fields filled by loadCodexConfig and loadRelayConfig, so it should
 * be called after both.
 */
#include "ConfigDetail.h"
#include "tovarin/config/Config.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tovarin {

namespace {

constexpr std::string_view kDefaultCodexModel = "gpt-5.6-sol";

// Puts one space between messages, so several problems found in one load read as a single text.
void appendMessage(std::string& messages, std::string_view message) {
    if (!messages.empty()) {
        messages.push_back(' ');
    }
    messages += message;
}

// The prefix is a view and owns nothing; the rows below point it at string literals, which live as
// long as the program.
struct PricingRow {
    std::string_view prefix;
    CodexPricing pricing;
};

// First matching prefix wins, so the longer names come before "gpt-5.6".
constexpr std::array<PricingRow, 6> kPricingRows = {{
    {"gpt-5.6-terra", {2.5, 0.25, 15.0, 3.125}},
    {"gpt-5.6-luna", {1.0, 0.1, 6.0, 1.25}},
    {"gpt-5.6", {5.0, 0.5, 30.0, 6.25}},
    {"gpt-5.5", {5.0, 0.5, 30.0, 5.0}},
    {"gpt-5.4-mini", {0.75, 0.075, 4.5, 0.75}},
    {"gpt-5.4-nano", {0.2, 0.02, 1.25, 0.2}},
}};
// Used for a model that matches no row, such as plain "gpt-5.4", since only its mini and nano
// forms are listed.
constexpr CodexPricing kFallbackPricing = {2.5, 0.25, 15.0, 2.5};

} // namespace

void Config::loadFlutterConfig() {
    flutterBin = getConfigValue("TOVARIN_FLUTTER_BIN");
    flutterSdkRoot = getConfigValue("TOVARIN_FLUTTER_SDK_ROOT");
    if (flutterSdkRoot.empty()) {
        flutterSdkRoot = getConfigValue("FLUTTER_ROOT");
    }
    // Kept optional without a default, so readers can tell an unset scale from a chosen one.
    flutterViewportRenderScale = getConfigOptionalDouble("TOVARIN_FLUTTER_VIEWPORT_RENDER_SCALE");
}

void Config::loadAIConfig() {
    vmScenarioId = getConfigValue("TOVARIN_VM_SCENARIO_ID");
    vmRunner = getConfigValue("TOVARIN_VM_RUNNER");
    vmDir = getConfigValue("TOVARIN_VM_DIR");
    // A negative value becomes 0.
    codexAutofixMax = std::max(0, getConfigInt("TOVARIN_CODEX_AUTOFIX_MAX", 10));
    aiStateDir = getConfigValue("TOVARIN_AI_STATE_DIR");
    if (aiStateDir.empty()) {
        aiStateDir = getConfigValue("TOVARIN_VM_SCENARIO_DIR");
    }
    aiHistoryMax = getConfigSizeT("TOVARIN_AI_HISTORY_MAX", 100);
    aiDebugLog = getConfigOptionalBool("TOVARIN_AI_DEBUG_LOG").value_or(true);
    aiDebugLogCopyRuns = getConfigOptionalBool("TOVARIN_AI_DEBUG_LOG_COPY_RUNS").value_or(false);
    aiDebugLogMaxSessions = getConfigSizeT("TOVARIN_AI_DEBUG_LOG_MAX_SESSIONS", 10);
    // At least one session is kept, so 0 is read as 1.
    if (aiDebugLogMaxSessions == 0) {
        aiDebugLogMaxSessions = 1;
    }
    agentMcpDebugTools = getConfigOptionalBool("TOVARIN_AGENT_MCP_DEBUG_TOOLS").value_or(false);
}

void Config::loadCodexConfig() {
    using config_detail::trimPreserveCase;

    // Later checks only append, so a second load would otherwise repeat the messages of the first.
    codexConfigError.clear();
    codexBaseUrl = getConfigValue("TOVARIN_CODEX_BASE_URL");
    openAiApiKey = getConfigValue("OPENAI_API_KEY");
    codexApiKey = getConfigValue("TOVARIN_CODEX_API_KEY");
    if (codexApiKey.empty()) {
        codexApiKey = openAiApiKey;
    }

    // The default is set first, and each failing branch below leaves it in place. A rejected model
    // therefore still ends with a usable name and a message.
    codexModel = std::string(kDefaultCodexModel);
    if (const auto value = getEnvOptional("TOVARIN_CODEX_MODEL")) {
        // A variable that is present but blank is reported, while an unset one silently keeps the
        // default.
        const std::string trimmed = trimPreserveCase(*value);
        if (trimmed.empty()) {
            // Only the first slash separates provider from model: "openai/gpt-5.5" selects
            // "gpt-5.5", "openai/" is reported as lacking a model, and any other provider is
            // rejected.
            appendMessage(codexConfigError, "TOVARIN_CODEX_MODEL must not be empty.");
        } else if (const std::size_t slash = trimmed.find('/'); slash != std::string::npos) {
            const std::string provider =
                config_detail::normalizeLowerTrim(std::string_view(trimmed).substr(0, slash));
            const std::string model = trimPreserveCase(std::string_view(trimmed).substr(slash + 1));
            if (provider != "openai") {
                appendMessage(codexConfigError,
                              "Invalid TOVARIN_CODEX_MODEL='" + *value +
                                  "'. DAZudu expects an OpenAI model id such as gpt-5.6-sol.");
            } else if (model.empty()) {
                appendMessage(codexConfigError, "Invalid TOVARIN_CODEX_MODEL='" + *value +
                                                    "'. Missing OpenAI model id after openai/ prefix.");
            } else {
                codexModel = model;
            }
        } else {
            codexModel = trimmed;
        }
    }

    codexModelContextWindow =
        std::max(1, getConfigOptionalInt("TOVARIN_CODEX_MODEL_CONTEXT_WINDOW").value_or(1'050'000));
    codexModelAutoCompactTokenLimit =
        std::max(1, getConfigOptionalInt("TOVARIN_CODEX_MODEL_AUTO_COMPACT_TOKEN_LIMIT").value_or(945'000));
    // Runs after both values are raised to at least 1. Setting only the window to 500000 meets the
    // default limit of 945000, so a message is added and the limit drops to 500000.
    if (codexModelContextWindow < codexModelAutoCompactTokenLimit) {
        appendMessage(
            codexConfigError,
            "TOVARIN_CODEX_MODEL_AUTO_COMPACT_TOKEN_LIMIT must be <= TOVARIN_CODEX_MODEL_CONTEXT_WINDOW.");
        codexModelAutoCompactTokenLimit = codexModelContextWindow;
    }
    codexToolOutputTokenLimit =
        std::max(1, getConfigOptionalInt("TOVARIN_CODEX_TOOL_OUTPUT_TOKEN_LIMIT").value_or(12'000));
    // Values below 30 are raised to 30, so a setting of 5 waits 30 seconds.
    codexTurnStallTimeoutS =
        std::max(30, getConfigOptionalInt("TOVARIN_CODEX_TURN_STALL_TIMEOUT_S").value_or(90));

    // Must follow the model selection, because the table is searched by the final name. The
    // overrides then replace single prices and leave the others at their table values.
    codexPricing = defaultCodexPricingForModel(codexModel);
    const auto priceOverride = [this](::os::EnvironmentName key, double& price) {
        if (const auto value = getConfigOptionalDouble(key)) {
            price = *value;
        }
    };
    priceOverride("TOVARIN_CODEX_PRICE_INPUT_PER_1M_USD", codexPricing.input);
    priceOverride("TOVARIN_CODEX_PRICE_CACHED_INPUT_PER_1M_USD", codexPricing.cachedInput);
    priceOverride("TOVARIN_CODEX_PRICE_OUTPUT_PER_1M_USD", codexPricing.output);
    priceOverride("TOVARIN_CODEX_PRICE_CACHE_WRITE_INPUT_PER_1M_USD", codexPricing.cacheWriteInput);

    codexReasoningEffort = getConfigValue("TOVARIN_CODEX_REASONING_EFFORT");
    if (codexReasoningEffort.empty()) {
        codexReasoningEffort = "xhigh";
    }
    codexPreflight = getConfigOptionalBool("TOVARIN_CODEX_PREFLIGHT").value_or(false);
    codexLuaCheck = getConfigOptionalBool("TOVARIN_CODEX_LUA_CHECK").value_or(true);
    luacheckrc = getConfigValue("TOVARIN_LUACHECKRC");
    luaGlobals = getConfigValue("TOVARIN_LUA_GLOBALS");
    codexLuaTypecheckCmd = getConfigValue("TOVARIN_CODEX_LUA_TYPECHECK_CMD");
    if (const auto value = getEnvOptional("TOVARIN_CODEX_LUALS_FAIL_LEVEL")) {
        codexLualsFailLevel = parseLspSeverity(*value, 3);
    } else {
        codexLualsFailLevel = 3;
    }
    codexLualsCheckLevel = getConfigValue("TOVARIN_CODEX_LUALS_CHECKLEVEL", "Hint");
    // The text is kept as configured and its number is derived beside it; an unrecognised word
    // counts as 4.
    codexLualsCheckLevelSeverity = parseLspSeverity(codexLualsCheckLevel, 4);
}

void Config::loadRelayConfig() {
    relay.target = getConfigValue("TOVARIN_AI_CHAT_RELAY_TARGET");
    relay.host = getConfigValue("TOVARIN_AI_CHAT_RELAY_HOST", "10.0.2.2");
    relay.bind = getConfigValue("TOVARIN_AI_CHAT_RELAY_BIND", "127.0.0.1");
    // The chat relay's own port wins, then TOVARIN_RELAY_PORT, then 8787.
    relay.port =
        getConfigOptionalInt("TOVARIN_AI_CHAT_RELAY_PORT").value_or(getConfigInt("TOVARIN_RELAY_PORT", 8787));
    relay.debug = getConfigOptionalBool("TOVARIN_AI_CHAT_RELAY_DEBUG").value_or(false);
    relay.allowUnsafeUpstream =
        getConfigOptionalBool("TOVARIN_AI_CHAT_RELAY_ALLOW_UNSAFE_UPSTREAM").value_or(false);
    relay.allowUnsafeBind = getConfigOptionalBool("TOVARIN_AI_CHAT_RELAY_ALLOW_UNSAFE_BIND").value_or(false);
    relay.dumpBody = getConfigValue("TOVARIN_AI_CHAT_RELAY_DUMP_BODY");
}

// Maps a severity word or number to 1 through 4, ignoring ASCII case; everything else gives the
// caller's default.
std::int32_t Config::parseLspSeverity(const std::string& text, std::int32_t defaultValue) {
    if (text.empty()) {
        return defaultValue;
    }
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (lower == "1" || lower == "error") {
        return 1;
    }
    if (lower == "2" || lower == "warn" || lower == "warning") {
        return 2;
    }
    if (lower == "3" || lower == "info" || lower == "information") {
        return 3;
    }
    if (lower == "4" || lower == "hint") {
        return 4;
    }
    // Reached by spellings the comparisons above miss, such as "03" or "+2", which strtol accepts.
    // The end check rejects trailing text like "2x", and the range check rejects "5" as well as
    // overflow, where strtol returns an extreme value.
    const char* begin = text.c_str();
    char* end = nullptr;
    const long number = std::strtol(begin, &end, 10);
    if (end != begin && end == begin + text.size() && number >= 1 && number <= 4) {
        return static_cast<std::int32_t>(number);
    }
    return defaultValue;
}

CodexPricing Config::defaultCodexPricingForModel(std::string_view model) {
    std::string name = config_detail::normalizeLowerTrim(model);
    // Drops a provider prefix, so "openai/gpt-5.6-luna" is priced like "gpt-5.6-luna".
    if (const std::size_t slash = name.find('/'); slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    for (const PricingRow& row : kPricingRows) {
        // A prefix match also covers longer names: "gpt-5.6-sol" has no row of its own and takes
        // the "gpt-5.6" prices.
        if (name.starts_with(row.prefix)) {
            return row.pricing;
        }
    }
    return kFallbackPricing;
}

std::string Config::defaultOpenAiBaseUrl() {
    return "https://api.openai.com/v1";
}

// A non-empty override is returned whole and bypasses the relay. Otherwise the upstream is the
// relay target, then the configured base URL, then the OpenAI default.
std::string Config::resolveCodexBaseUrl() const {
    if (!codexBaseUrlOverride.empty()) {
        return codexBaseUrlOverride;
    }
    // The client always goes through the local relay; only the upstream's path is kept.
    std::string upstream = relay.target;
    if (upstream.empty()) {
        upstream = codexBaseUrl;
    }
    if (upstream.empty()) {
        upstream = defaultOpenAiBaseUrl();
    }
    // With the default upstream and port, the result is the relay host followed by ":8787/v1". An
    // upstream without a path adds nothing after the port.
    return "http://" + relay.host + ":" + std::to_string(relay.port) + extractUrlPath(upstream);
}

} // namespace tovarin
