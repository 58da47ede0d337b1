#pragma once

// The process-wide runtime configuration.
//
// Every setting is read once, at first use, from the process environment first and from a discovered
// `.env` file second. After start-up the object does not change and may be read from any thread
// without a lock; the one exception (`applyJsSamplingProfileProductStateDir`) runs on the main thread
// before any reader of that member exists.

#include "os/Switches.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tovarin {

inline constexpr std::string_view kProductIdentityName = "product-identity.json";
inline constexpr std::string_view kShippedProductIdentityName = "product-identity.shipped.json";
inline constexpr std::string_view kConsoleSessionFileName = "console-session.json";

// Development TLS trust. Nothing fills or reads it in this product; it stays empty.
struct DevelopmentTlsTrustConfig {
    std::string host;
    std::filesystem::path caCertificatePath;
    std::string serverName;
};

// Where over-the-air delivery comes from: the product identity file, or the environment when the
// runtime root has no such file.
struct GamesDeliveryConfig {
    std::string cdnBaseUrl; // without trailing "/"; empty means delivery is not configured
    std::string releaseChannel;
    std::string deliveryBinding;  // "<base url>|<channel>" the runtime was shipped with
    std::string releaseTrustKeys; // "<key id>:<hex key>" slots joined by ","
    std::uint64_t launcherReleaseFloor = 0;
    std::string error; // empty when the result is usable
    bool declaredByProductIdentity = false;
};

// The local relay of the Codex model client.
struct RelaySettings {
    std::string target;
    std::string host = "10.0.2.2";
    std::string bind = "127.0.0.1";
    std::int32_t port = 8787;
    bool debug = false;
    bool allowUnsafeUpstream = false;
    bool allowUnsafeBind = false;
    std::string dumpBody;
};

// Prices in US dollars per million tokens.
struct CodexPricing {
    double input = 0;
    double cachedInput = 0;
    double output = 0;
    double cacheWriteInput = 0;
};

// Letters, digits, "-", "." and "_" (ASCII only).
bool isInstanceIdChar(char c);

// The nearest directory at or above the working directory that holds a ".git" entry.
std::optional<std::filesystem::path> worktreeRootFromCwd();

namespace config_detail {
// Removes space, tab, line feed and carriage return from both ends, then lowercases (ASCII).
std::string normalizeLowerTrim(std::string_view text);
} // namespace config_detail

// Owned by the process; built on the first `instance()` call. Not copyable.
class Config {
public:
    static Config& instance();

    // Directory whose `.env` is loaded instead of searching upwards from the working directory.
    // Main thread, before the first `instance()`.
    static void setEnvDiscoveryRoot(std::filesystem::path root);
    // Goes back to searching from the working directory (for tests and tools).
    static void clearEnvDiscoveryRoot();

    // Builds a separate object by the same steps as `instance()`, reading the current environment
    // and discovery root. For tests and tools; the process-wide object is unaffected.
    static std::unique_ptr<Config> loadFresh();

    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;
    ~Config();

    // Lookup: the process environment (even an empty value), else the `.env` file. A TOVARIN_* key must
    // be a switch of os::kSwitches (checked while compiling).
    std::optional<std::string> getEnvOptional(::os::EnvironmentName key) const;
    // The driver shader cache folder from the current environment (see driverShaderCacheDir).
    std::filesystem::path resolveDriverShaderCacheDir() const;
    // The same from the values of MESA_SHADER_CACHE_DISABLE, MESA_SHADER_CACHE_DIR, XDG_CACHE_HOME
    // and HOME; empty when the driver keeps no cache.
    static std::filesystem::path driverShaderCacheDirFrom(const std::optional<std::string>& disable,
                                                          const std::optional<std::string>& own,
                                                          const std::optional<std::string>& xdgCacheHome,
                                                          const std::optional<std::string>& home);

    // Empty is false; otherwise "1", "true", "yes" or "on" in any ASCII case. No trimming.
    static bool parseBool(const std::string& value);

    std::int32_t getConfigInt(::os::EnvironmentName key, std::int32_t defaultValue) const;
    std::optional<std::int32_t> getConfigOptionalInt(::os::EnvironmentName key) const;
    std::size_t getConfigSizeT(::os::EnvironmentName key, std::size_t defaultValue) const;
    std::optional<double> getConfigOptionalDouble(::os::EnvironmentName key) const;
    std::string getConfigValue(::os::EnvironmentName key, const std::string& defaultValue = {}) const;
    std::optional<bool> getConfigOptionalBool(::os::EnvironmentName key) const;
    bool getConfigBool(::os::EnvironmentName key) const;
    std::optional<std::filesystem::path> getPathEnvOptional(::os::EnvironmentName key) const;

    // Runtime identity and captions.
    std::string instanceIdOrDefault() const;
    std::string windowCaptionTag() const;

    // Re-points the sampling-profile directory at `<appStateDir>/<key>/game_host/profiles` when
    // profiling was switched on by a boolean word. Main thread, once, during start-up.
    void applyJsSamplingProfileProductStateDir(std::string_view productStateKey);

    // Reads `product-identity.json` (and its shipped copy) below `runtimeRoot` afresh on every call;
    // without the file, the environment settings apply. Never throws for file or content problems.
    GamesDeliveryConfig resolveGamesDeliveryConfig(const std::filesystem::path& runtimeRoot) const;

    // True when the cloud is configured and the session file is a regular file.
    bool cloudAuthSessionPresent() const;

    // The path part of a URL ("/v1" of "https://host/v1"); empty when it has none.
    static std::string extractUrlPath(const std::string& url);

    // Tool helpers.
    static std::int32_t parseLspSeverity(const std::string& text, std::int32_t defaultValue);
    static CodexPricing defaultCodexPricingForModel(std::string_view model);
    static std::string defaultOpenAiBaseUrl();
    std::string resolveCodexBaseUrl() const;

    // Filled once from the `.env` file; empty when none was found.
    std::unordered_map<std::string, std::string> envFileValues;

    // -- Runtime group
    std::optional<std::string> instanceId;
    bool agentMode = false;
    std::string guestLocationSearch;
    std::optional<double> guestDevicePixelRatio;
    std::string instanceBootToken;
    std::string instanceLaunchId;
    std::filesystem::path instanceMetadataDir;
    std::filesystem::path instanceLogPath;
    std::int32_t rpcPort = 7777;
    bool internalApiEnabled = true;
    bool blockNativeInput = false;
    bool nativeInputBlocked = false; // while true, native window input is not processed
    bool playtestStartPaused = false;
    bool inputTrace = false;
    std::int32_t inputBlockAutoreleaseMs = 3000; // milliseconds
    bool debugLogs = false;
    bool gpuPipelineCache = true;
    bool gpuFastPath = false;
    bool svgLayerNodes = false;
    bool webgpuCommandTape = true;
    bool webgl2 = true;
    bool webgpuWriteTape = true;
    bool webgpuFrameSubmit = true;
    std::int32_t webgpuFrameSubmitMaxCommandBuffers = 32;
    std::int32_t webgpuFrameSubmitMaxUploadBytes = 2 * 1024 * 1024; // bytes
    std::int32_t webgpuFrameSubmitMaxAgeMs = 0;                     // milliseconds
    bool webgpuUniformArena = true;
    bool gpuBusyCounters = true;
    bool gameGpuTimer = true;
    bool styleDiffLog = false;
    bool styleInvalidation = true;
    bool styleSnapshots = true;
    bool styleDelta = true;
    bool textChurnLog = false;
    bool forceConfigDialog = false;

    // -- Path group
    std::filesystem::path homeDir;
    std::filesystem::path appStateDir;
    // The folder the CPU driver keeps its shader cache under (its own variables, else the user's
    // cache folder); empty when its disk cache is off.
    std::filesystem::path driverShaderCacheDir;
    std::filesystem::path jsSamplingProfileDir; // empty: profiling is off
    bool jsSamplingProfileUsesProductStateDir = false;
    std::int32_t jsSamplingProfileGameplayMs = 0; // milliseconds

    // -- Flutter tool group
    std::string flutterBin;
    std::string flutterSdkRoot;
    std::optional<double> flutterViewportRenderScale;

    // -- AI assistant group
    std::string vmScenarioId;
    std::string vmRunner;
    std::string vmDir;
    std::int32_t codexAutofixMax = 10;
    std::string aiStateDir;
    std::size_t aiHistoryMax = 100;
    bool aiDebugLog = true;
    bool aiDebugLogCopyRuns = false;
    std::size_t aiDebugLogMaxSessions = 10;
    bool agentMcpDebugTools = false;

    // -- Codex model client group. The API keys are held in memory only: never written, logged or sent.
    std::string codexBaseUrl;
    std::string openAiApiKey;
    std::string codexApiKey;
    std::string codexModel = "gpt-5.6-sol";
    std::int32_t codexModelContextWindow = 1'050'000;       // tokens
    std::int32_t codexModelAutoCompactTokenLimit = 945'000; // tokens
    std::int32_t codexToolOutputTokenLimit = 12'000;        // tokens
    std::int32_t codexTurnStallTimeoutS = 90;               // seconds
    CodexPricing codexPricing;
    std::string codexReasoningEffort = "xhigh";
    bool codexPreflight = false;
    bool codexLuaCheck = true;
    std::string luacheckrc;
    std::string luaGlobals;
    std::string codexLuaTypecheckCmd;
    std::int32_t codexLualsFailLevel = 3;
    std::string codexLualsCheckLevel = "Hint";
    std::int32_t codexLualsCheckLevelSeverity = 4;
    std::string codexConfigError;
    std::string codexBaseUrlOverride; // takes precedence in resolveCodexBaseUrl; nothing sets it

    // -- Relay group
    RelaySettings relay;

    // -- Cloud group
    std::string cloudBaseUrl;
    std::string cloudGraphqlUrl;
    std::string cloudAuthNamespace;
    bool telemetryDisabled = false;
    std::filesystem::path cloudSessionPath;
    std::filesystem::path consoleSessionPath;
    std::string cloudConfigError; // empty when the group is valid

    // -- Games delivery environment group
    std::string gamesCdnBaseUrl;
    std::string gamesReleasePubkey;
    bool otaLauncherAutoUpdate = true;
    std::string gamesDeliveryConfigError;

    DevelopmentTlsTrustConfig developmentTlsTrust;

private:
    Config();

    void findAndLoadEnvFile();
    void loadEnvFile(const std::filesystem::path& file);
    void loadRuntimeConfig();
    void loadPathConfig();
    void loadFlutterConfig();
    void loadAIConfig();
    void loadCodexConfig();
    void loadRelayConfig();
    void loadCloudConfig();
    void loadGamesDeliveryConfig();
    void loadDevelopmentTlsTrustConfig();
};

} // namespace tovarin
