/*
 * Reads the runtime settings of Config from environment variables and derives the strings that
 * tell running instances apart. loadRuntimeConfig replaces missing or out-of-range values with
 * defaults and generates a boot token and launch id when none are supplied. An instance id is
 * stored there only if one is given; otherwise instanceIdOrDefault works it out on each call from
 * the directory that holds a .git entry. Some settings use others read earlier in
 * loadRuntimeConfig, so the order of its statements matters.
 */
#include "ConfigDetail.h"
#include "tovarin/config/Config.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <random>

namespace tovarin {

namespace {

constexpr std::string_view kBase36Alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
// Tied to the prefix length below: a shortened id is 89 + 1 + 6 = 96 characters, so change both
// together.
constexpr std::size_t kMaxInstanceIdLength = 96;
constexpr std::size_t kHashedInstanceIdPrefixLength = 89; // leaves room for "-" and six hash digits

// Joins the wall clock in base-36 milliseconds, a dash and ten random base-36 characters. The time
// part separates tokens made in different milliseconds, the random part those made in the same
// one.
std::string generateInstanceBootToken() {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    const auto ms = static_cast<std::uint64_t>(sinceEpoch / 1'000'000);

    // The first two words hold the low and high halves of the clock, so the seed still varies with
    // time if the other four stay zero.
    std::array<std::uint32_t, 6> seedWords{
        static_cast<std::uint32_t>(ms), static_cast<std::uint32_t>(ms >> 32), 0, 0, 0, 0};
    try {
        std::random_device device("default");
        // Starts at 2 to leave the two time words in place.
        for (std::size_t i = 2; i < seedWords.size(); ++i) {
            seedWords[i] = device();
        }
    } catch (const std::exception&) {
        // No usable random device: the monotonic clock still separates tokens of the same millisecond.
        const auto monotonic = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
        seedWords[2] = static_cast<std::uint32_t>(monotonic);
    }

    std::seed_seq seed(seedWords.begin(), seedWords.end());
    std::mt19937_64 engine(seed);
    // Both bounds are inclusive, so 0 to 35 covers exactly the 36 characters of the alphabet.
    std::uniform_int_distribution<int> pick(0, 35);

    std::string token = config_detail::toBase36(ms);
    token.push_back('-');
    for (int i = 0; i < 10; ++i) {
        token.push_back(kBase36Alphabet[static_cast<std::size_t>(pick(engine))]);
    }
    return token;
}

// An optional "-" and ASCII digits only, fitting a non-negative 32-bit integer; otherwise the default.
std::int32_t parseStrictDecimal(const std::optional<std::string>& value, std::int32_t defaultValue) {
    if (!value || value->empty()) {
        return defaultValue;
    }
    std::string_view digits(*value);
    const bool negative = digits.front() == '-';
    if (negative) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return defaultValue;
    }
    std::int64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return defaultValue;
        }
        number = number * 10 + (c - '0');
        // Checking after every digit keeps the 64-bit number from overflowing, however long the
        // input is. "2147483647" is accepted, while "2147483648" gives the default at its last
        // digit.
        if (number > std::numeric_limits<std::int32_t>::max()) {
            return defaultValue;
        }
    }
    // "-0" passes as 0; every other negative number gives the default.
    if (negative && number != 0) {
        return defaultValue;
    }
    return static_cast<std::int32_t>(number);
}

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : bytes) {
        // The cast keeps bytes above 127 from being sign-extended, which would disturb the upper
        // bits and change the hash. The multiplication is meant to wrap modulo 2^64.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

// Explicit ASCII ranges keep the answer independent of the locale.
bool isInstanceIdChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

std::optional<std::filesystem::path> worktreeRootFromCwd() {
    std::error_code error;
    std::filesystem::path dir = std::filesystem::current_path(error);
    if (error || dir.empty()) {
        return std::nullopt;
    }
    for (int tested = 0; tested < 64; ++tested) {
        // A failed lookup counts as "not here" and the walk goes on, instead of throwing.
        std::error_code statusError;
        if (std::filesystem::exists(dir / ".git", statusError) && !statusError) {
            return dir;
        }
        std::filesystem::path parent = dir.parent_path();
        // The parent of a root directory is the root itself, so without this test the loop would
        // repeat it until the limit.
        if (parent.empty() || parent == dir) {
            return std::nullopt;
        }
        dir = std::move(parent);
    }
    return std::nullopt;
}

void Config::loadRuntimeConfig() {
    if (auto value = getEnvOptional("TOVARIN_INSTANCE_ID"); value && !value->empty()) {
        instanceId = std::move(*value);
    }
    agentMode = getConfigOptionalBool("TOVARIN_AGENT_MODE").value_or(false);
    guestLocationSearch = getConfigValue("TOVARIN_GUEST_LOCATION_SEARCH");
    // Zero, negative, infinite and NaN ratios are ignored and leave the field as it was.
    if (auto dpr = getConfigOptionalDouble("TOVARIN_GUEST_DPR"); dpr && std::isfinite(*dpr) && *dpr > 0) {
        guestDevicePixelRatio = dpr;
    }
    instanceBootToken = getConfigValue("TOVARIN_INSTANCE_BOOT_TOKEN");
    if (instanceBootToken.empty()) {
        instanceBootToken = generateInstanceBootToken();
    }
    instanceLaunchId = getConfigValue("TOVARIN_INSTANCE_LAUNCH_ID");
    if (instanceLaunchId.empty()) {
        // A second call to the generator, so the launch id does not reuse the boot token.
        instanceLaunchId = "launch-" + generateInstanceBootToken();
    }
    instanceMetadataDir =
        getPathEnvOptional("TOVARIN_INSTANCE_METADATA_DIR").value_or(std::filesystem::path());
    instanceLogPath = getPathEnvOptional("TOVARIN_INSTANCE_LOG_PATH").value_or(std::filesystem::path());
    // 0..65535 as a whole strtol number, else the default.
    const auto port = getConfigOptionalInt("TOVARIN_RPC_PORT");
    rpcPort = port && *port >= 0 && *port <= 65535 ? *port : 7777;
    internalApiEnabled = getConfigOptionalBool("TOVARIN_INTERNAL_API_ENABLED").value_or(true);

    // The first of the two keys that is present decides, even when it says "off".
    if (auto block = getConfigOptionalBool("TOVARIN_BLOCK_NATIVE_INPUT")) {
        blockNativeInput = *block;
    } else {
        blockNativeInput = getConfigOptionalBool("TOVARIN_DISABLE_NATIVE_INPUT").value_or(false);
    }
    // Needs both values read above: a request to block has no effect on this flag while the
    // internal API is off.
    nativeInputBlocked = blockNativeInput && internalApiEnabled;

    // Falls back to agentMode, which must therefore be read first.
    playtestStartPaused = getConfigOptionalBool("TOVARIN_PLAYTEST_START_PAUSED").value_or(agentMode);
    inputTrace = getConfigOptionalBool("TOVARIN_INPUT_TRACE").value_or(false);
    inputBlockAutoreleaseMs = getConfigOptionalInt("TOVARIN_INPUT_BLOCK_AUTORELEASE_MS").value_or(3000);
    // Zero and negative values return to 3000 rather than being raised to 1.
    if (inputBlockAutoreleaseMs < 1) {
        inputBlockAutoreleaseMs = 3000;
    }
    debugLogs = getConfigOptionalBool("TOVARIN_DEBUG_LOGS").value_or(false);
    gpuPipelineCache = getConfigOptionalBool("TOVARIN_GPU_PIPELINE_CACHE").value_or(true);
    gpuFastPath = getConfigOptionalBool("TOVARIN_GPU_FAST_PATH").value_or(false);
    svgLayerNodes = getConfigOptionalBool("TOVARIN_SVG_LAYER_NODES").value_or(false);
    webgpuCommandTape = getConfigOptionalBool("TOVARIN_WEBGPU_COMMAND_TAPE").value_or(true);
    webgl2 = getConfigOptionalBool("TOVARIN_WEBGL2").value_or(true);
    webgpuWriteTape = getConfigOptionalBool("TOVARIN_WEBGPU_WRITE_TAPE").value_or(true);
    webgpuFrameSubmit = getConfigOptionalBool("TOVARIN_WEBGPU_FRAME_SUBMIT").value_or(true);
    // These three limits use the strict parser, so "32x" or "+8" gives the default, while an
    // explicit 0 is kept.
    webgpuFrameSubmitMaxCommandBuffers =
        parseStrictDecimal(getEnvOptional("TOVARIN_WEBGPU_FRAME_SUBMIT_MAX_COMMAND_BUFFERS"), 32);
    webgpuFrameSubmitMaxUploadBytes =
        parseStrictDecimal(getEnvOptional("TOVARIN_WEBGPU_FRAME_SUBMIT_MAX_UPLOAD_BYTES"), 2 * 1024 * 1024);
    webgpuFrameSubmitMaxAgeMs =
        parseStrictDecimal(getEnvOptional("TOVARIN_WEBGPU_FRAME_SUBMIT_MAX_AGE_MS"), 0);
    webgpuUniformArena = getConfigOptionalBool("TOVARIN_WEBGPU_UNIFORM_ARENA").value_or(true);
    gpuBusyCounters = getConfigOptionalBool("TOVARIN_GPU_BUSY_COUNTERS").value_or(true);
    gameGpuTimer = getConfigOptionalBool("TOVARIN_GAME_GPU_TIMER").value_or(true);
    styleDiffLog = getConfigOptionalBool("TOVARIN_STYLE_DIFF_LOG").value_or(false);
    styleInvalidation = getConfigOptionalBool("TOVARIN_STYLE_INVALIDATION").value_or(true);
    styleSnapshots = getConfigOptionalBool("TOVARIN_STYLE_SNAPSHOTS").value_or(true);
    styleDelta = getConfigOptionalBool("TOVARIN_STYLE_DELTA").value_or(true);
    textChurnLog = getConfigOptionalBool("TOVARIN_TEXT_CHURN_LOG").value_or(false);
    forceConfigDialog = getConfigOptionalBool("TOVARIN_FORCE_CONFIG_DIALOG").value_or(false);
}

std::string Config::instanceIdOrDefault() const {
    // A configured id is returned as given, without the character replacement below.
    if (instanceId) {
        return *instanceId;
    }
    const auto root = worktreeRootFromCwd();
    if (!root) {
        return "default";
    }
    std::string name;
    // Converting a path to a narrow string can throw on some platforms.
    try {
        name = root->filename().string();
    } catch (const std::exception&) {
        return "default";
    }

    std::string sanitized;
    sanitized.reserve(name.size());
    bool replaced = false;
    for (char c : name) {
        if (isInstanceIdChar(c)) {
            sanitized.push_back(c);
        } else {
            sanitized.push_back('-');
            replaced = true;
        }
    }
    // The name is empty when the .git entry sits in the filesystem root. "." and ".." are refused
    // because they have a special meaning in paths.
    if (sanitized.empty() || sanitized == "." || sanitized == "..") {
        return "default";
    }
    // A 120-character name is cut to 89 and gets a hash. A short name gets one only if a character
    // was replaced: "my game" becomes "my-game-" plus hash digits, while "my-game" is returned
    // unchanged.
    if (sanitized.size() > kMaxInstanceIdLength) {
        sanitized.resize(kHashedInstanceIdPrefixLength);
    } else if (!replaced) {
        return sanitized;
    }
    // The hash of the original name keeps two worktrees apart whose names sanitise alike.
    return sanitized + "-" + config_detail::toBase36(fnv1a64(name)).substr(0, 6);
}

// Takes everything after the first "branch=" to the end of the value, so "commit=1 branch=main"
// gives "main".
std::string Config::windowCaptionTag() const {
    constexpr std::string_view kMarker = "branch=";
    const std::string buildInfo = getConfigValue("TOVARIN_BUILD_INFO");
    const std::size_t at = buildInfo.find(kMarker);
    if (at == std::string::npos) {
        return "source unknown";
    }
    std::string branch =
        config_detail::trimPreserveCase(std::string_view(buildInfo).substr(at + kMarker.size()));
    return branch.empty() ? "source unknown" : branch;
}

} // namespace tovarin
