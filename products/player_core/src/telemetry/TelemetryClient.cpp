#include "tovarin/player_core/TelemetryClient.h"

#include "tovarin/net_transport/BlockingRequest.h"
#include "tovarin/player_core/DeviceIdStore.h"
#include "tovarin/player_core/DeviceReportState.h"

#include "os/AtomicFile.h"
#include "os/InterprocessLock.h"
#include "os/NativeFile.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <spdlog/spdlog.h>
#include <thread>
#include <vector>

namespace tovarin::player_core {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using SteadyTime = std::chrono::steady_clock::time_point;
using EventOwner = TelemetryClient::EventOwner;
using QueuedEvent = TelemetryClient::QueuedEvent;

constexpr std::string_view kSnapshotPrefix = "queue-";
constexpr std::string_view kGuestSnapshotPrefix = "guest-queue-";
constexpr std::string_view kUnresolvedSnapshotPrefix = "unresolved-queue-";
constexpr std::string_view kClientEventSnapshotPrefix = "client-events-queue-";
constexpr std::string_view kNativeEventSpool = "native-events.jsonl";
constexpr std::string_view kWriterLockPrefix = "writer-";
constexpr std::string_view kEnvironmentOptOutNote = "environment-opt-out";
constexpr std::size_t kNonceLength = 16;
constexpr const char* kPlayerStateLeaf = "game_host";
constexpr int kSnapshotVersion = 2;

constexpr std::array<std::string_view, 12> kTypeNames = {
    "game_launch", "game_bridge_ready", "game_realm_loaded", "game_first_frame", "game_launch_failed", "heartbeat",
    "game_exit", "catalog_open", "catalog_close", "install_started", "install_completed", "install_failed"};

struct NativeClientEvent {
    std::string rootKey;
    std::string eventId;
    ClientEventRecord record;
    std::int64_t occurredAt = 0;
    std::string sessionId;
    ClientEventSessionMetadata metadata;
};

struct ClientEventBudget {
    SteadyTime windowStart{};
    std::uint64_t count = 0;
};

struct ShellLifecycleEntry {
    bool inactive = false;
    bool background = false;
    std::uint64_t generation = 0;
};

// Process-wide: fileMutex serialises every telemetry file of the process; the client table lets
// the collection switch and erasures reach every live client of a root. Lock order: fileMutex,
// stateMutex, inboxMutex, then a client's own lock (never while inboxMutex is held).
struct Registry {
    std::recursive_mutex fileMutex;
    std::mutex stateMutex;
    std::mutex inboxMutex;
    std::set<std::string> disabledRoots;
    std::map<std::string, TelemetryErasureScope> pendingErasures;
    std::set<TelemetryClient*> liveClients;

    std::string processSessionId;
    std::set<std::string> knownSessionIds;
    std::set<std::string> retiredSessionIds;
    std::set<std::string> busyRoots;
    std::map<std::string, ClientEventSessionMetadata> sessionMetadata;
    std::map<std::string, std::string> earlierProcessSessions;
    std::map<std::string, std::pair<SteadyTime, bool>> launchStates; // start, claimed
    std::deque<NativeClientEvent> inbox;
    std::uint64_t erasureGeneration = 0;
    std::uint64_t lifecycleGeneration = 0;
    std::map<std::string, ShellLifecycleEntry> shellLifecycle;
    std::map<std::string, std::map<std::string, SteadyTime>> staleReadTimes;
    std::map<std::string, std::map<ClientEventType, ClientEventBudget>> budgets;
};

// Never destroyed: native threads may record while static objects are being torn down.
Registry& registry() {
    static Registry* instance = [] {
        auto* made = new Registry;
        made->processSessionId = mintUuidV4();
        made->knownSessionIds.insert(made->processSessionId);
        return made;
    }();
    return *instance;
}

std::uint32_t draw() {
    thread_local std::random_device device("default");
    return static_cast<std::uint32_t>(device());
}

std::string hex16(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

std::uint64_t draw64() {
    const std::uint64_t high = draw();
    return (high << 32) | draw();
}

std::string randomHex32() { return hex16(draw64()) + hex16(draw64()); }

std::string tokenFingerprint(std::string_view token) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : token) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hex16(hash);
}

fs::path telemetryDir(const fs::path& root) { return root / "telemetry"; }

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool snapshotName(std::string_view name, std::string_view prefix) {
    return startsWith(name, prefix) && name.size() > prefix.size() + 5 && name.substr(name.size() - 5) == ".json";
}

bool snapshotOrAtomicTemporary(std::string_view name, std::string_view prefix) {
    if (snapshotName(name, prefix)) return true;
    const auto at = name.find(".json.tmp-");
    return startsWith(name, prefix) && at != std::string_view::npos && at > prefix.size();
}

std::string snapshotNonce(std::string_view name, std::string_view prefix) {
    if (!startsWith(name, prefix)) return {};
    const std::string_view rest = name.substr(prefix.size());
    const auto end = rest.find('.');
    return std::string(rest.substr(0, end));
}

// The snapshot prefix a file name belongs to, longest first; empty when none.
std::string_view snapshotPrefixOf(std::string_view name) {
    for (const std::string_view prefix :
         {kClientEventSnapshotPrefix, kUnresolvedSnapshotPrefix, kGuestSnapshotPrefix, kSnapshotPrefix}) {
        if (snapshotOrAtomicTemporary(name, prefix)) return prefix;
    }
    return {};
}

bool removeStatePath(const fs::path& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::error_code error;
        fs::remove(path, error);
        if (!error || error == std::errc::no_such_file_or_directory) return true;
    }
    return false;
}

// A failing disk fails every flush: per directory, the first failure is logged, the rest are
// counted and the count is logged when a write there succeeds again (and every 1000 failures).
struct WriteFailureLog {
    std::mutex mutex;
    std::map<fs::path, std::uint64_t> failures;
};

WriteFailureLog& writeFailureLog() {
    static WriteFailureLog log;
    return log;
}

bool writeDurable(const fs::path& path, std::string_view text) {
    auto written = os::writePrivateTextFileDurably(path, text);
    WriteFailureLog& log = writeFailureLog();
    std::lock_guard lock(log.mutex);
    if (!written) {
        const std::uint64_t failures = ++log.failures[path.parent_path()];
        if (failures == 1) {
            spdlog::warn("Could not write telemetry file | error={}", written.error().message());
        } else if (failures % 1000 == 0) {
            spdlog::warn("Telemetry files still cannot be written | failedWrites={}", failures);
        }
        return false;
    }
    if (const auto it = log.failures.find(path.parent_path()); it != log.failures.end()) {
        spdlog::info("Telemetry files are written again | failedWrites={}", it->second);
        log.failures.erase(it);
    }
    return true;
}

std::string_view scopeText(TelemetryErasureScope scope) {
    return scope == TelemetryErasureScope::All ? "all" : "authenticated";
}

json eventJson(const QueuedEvent& event, bool withOwnerStamp) {
    json object = json::object();
    object["eventId"] = event.eventId;
    object["type"] = std::string(telemetryEventTypeName(event.type));
    object["occurredAt"] = event.occurredAt;
    const auto text = [&](const char* key, const std::string& value) {
        if (!value.empty()) object[key] = value;
    };
    text("gameId", event.gameId);
    text("sessionId", event.sessionId);
    text("reason", event.reason);
    text("errorCode", event.errorCode);
    text("version", event.version);
    text("artifactIdentity", event.artifactIdentity);
    if (event.durationMs) object["durationMs"] = *event.durationMs;
    if (event.bytesTotal) object["bytesTotal"] = *event.bytesTotal;
    if (withOwnerStamp) {
        object["ownerEpoch"] = event.ownerEpoch;
        text("ownerFingerprint", event.ownerFingerprint);
        text("installationID", event.installationID);
    }
    return object;
}

std::string optionalText(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::int64_t> optionalInteger(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

std::string compact(const json& document) { return document.dump(-1, ' ', false, json::error_handler_t::strict); }

void logDeliveryState(bool reaching, std::string_view reason, std::uint64_t queued) {
    if (reaching) {
        spdlog::info("Telemetry is reaching the cloud");
    } else {
        spdlog::warn("Telemetry is not reaching the cloud | reason={} queued={}", reason, queued);
    }
}

std::optional<net_transport::BlockingResponse> postTelemetryJson(const std::string& origin, const char* path,
                                                                 const std::string& cookie, const char* userAgent,
                                                                 const std::string& body, std::int64_t timeoutMs,
                                                                 const std::stop_token& stop) {
    const std::string base = normalizeOrigin(origin);
    if (base.empty()) return std::nullopt;
    net_transport::HttpRequestOptions options;
    options.method = net_transport::HttpMethod::Post;
    options.headers.emplace_back("Accept", "application/json");
    options.headers.emplace_back("Content-Type", "application/json");
    if (!cookie.empty()) options.headers.emplace_back("Cookie", cookie);
    options.body.assign(body.begin(), body.end());
    options.maxResponseBodyBytes = 65536;
    const auto seconds = std::chrono::seconds(std::max<std::int64_t>(1, (timeoutMs + 999) / 1000));
    options.resolveTimeout = options.connectTimeout = options.ioTimeout = options.totalTimeout = seconds;
    options.userAgent = userAgent;
    auto response = net_transport::blockingRequest(base + path, options, stop);
    if (!response.answered()) return std::nullopt;
    return response;
}

constexpr std::size_t kSpoolLimit = 65536;
constexpr std::string_view kSpoolAsidePrefix = "native-events.jsonl.tmp-drain-";

fs::path spoolPath(const fs::path& root) { return telemetryDir(root) / std::string(kNativeEventSpool); }
fs::path spoolLockPath(const fs::path& root) { return telemetryDir(root) / "native-events.lock"; }

std::string readWhole(const fs::path& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

// The complete lines of the text's last 64 KiB.
std::string completeTail(std::string text) {
    if (text.size() > kSpoolLimit) {
        text.erase(0, text.size() - kSpoolLimit);
        const auto feed = text.find('\n');
        text.erase(0, feed == std::string::npos ? text.size() : feed + 1);
    }
    const auto last = text.rfind('\n');
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

bool canonicalUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

bool nativeClientEventType(ClientEventType type) {
    switch (type) {
    case ClientEventType::appleSheetPresented:
    case ClientEventType::appleSheetCancelled:
    case ClientEventType::appleSheetTimeout:
    case ClientEventType::appInactive:
    case ClientEventType::appActive:
    case ClientEventType::runtimeFailure:
    case ClientEventType::restartRequested:
    case ClientEventType::windowLayoutChanged:
    case ClientEventType::processCrash:
    case ClientEventType::processHang:
        return true;
    default:
        return false;
    }
}

ClientEventSessionMetadata normalizeClientEventMetadata(ClientEventSessionMetadata metadata) {
    const auto cut = [](std::string& text, std::size_t limit) {
        if (text.size() > limit) text.resize(limit);
    };
    cut(metadata.platform, 32);
    cut(metadata.appVersion, 64);
    cut(metadata.build, 64);
    cut(metadata.osVersion, 64);
    cut(metadata.deviceModel, 32);
    if (metadata.platform.empty()) metadata.platform = "unknown";
    if (metadata.appVersion.empty()) metadata.appVersion = "unknown";
    return metadata;
}

void writeClientEventMetadata(json& object, const ClientEventSessionMetadata& metadata) {
    object["platform"] = metadata.platform;
    object["appVersion"] = metadata.appVersion;
    if (!metadata.build.empty()) object["build"] = metadata.build;
    if (!metadata.osVersion.empty()) object["osVersion"] = metadata.osVersion;
    if (!metadata.deviceModel.empty()) object["deviceModel"] = metadata.deviceModel;
}

std::optional<ClientEventSessionMetadata> readClientEventMetadata(const json& value) {
    if (!value.is_object()) return std::nullopt;
    ClientEventSessionMetadata metadata;
    metadata.platform = optionalText(value, "platform");
    metadata.appVersion = optionalText(value, "appVersion");
    metadata.build = optionalText(value, "build");
    metadata.osVersion = optionalText(value, "osVersion");
    metadata.deviceModel = optionalText(value, "deviceModel");
    if (metadata.platform.empty() || metadata.appVersion.empty()) return std::nullopt;
    return normalizeClientEventMetadata(std::move(metadata));
}

// A record of an unknown type reads as an invalid "app_launch", which validation refuses.
ClientEventRecord readClientEventRecord(const json& value) {
    ClientEventRecord record;
    const auto type = clientEventTypeFromName(optionalText(value, "type"));
    if (!type) {
        record.reason = "invalid";
        return record;
    }
    record.type = *type;
    record.elapsedMs = optionalInteger(value, "elapsedMs");
    record.method = optionalText(value, "method");
    record.code = optionalText(value, "code");
    record.reason = optionalText(value, "reason");
    record.supportCode = optionalText(value, "supportCode");
    record.screen = optionalText(value, "screen");
    return record;
}

// One queued client event as the queue, the snapshot, the spool and the post hold it.
json clientEventJson(const std::string& eventId, const ClientEventRecord& record, std::int64_t occurredAt,
                     const std::string& sessionId, const ClientEventSessionMetadata& metadata) {
    json line = json::object();
    writeClientEventFields(line, record);
    writeClientEventMetadata(line, metadata);
    line["type"] = std::string(clientEventTypeName(record.type));
    line["eventId"] = eventId;
    line["sessionId"] = sessionId;
    line["occurredAt"] = occurredAt;
    return line;
}

// A spool line or stored client event that may be queued: the checks every reader applies. The
// spool holds only native types; a snapshot also this client's own events.
bool usableClientEvent(const json& line, bool nativeOnly = true) {
    if (!line.is_object() || !optionalInteger(line, "occurredAt")) return false;
    const ClientEventRecord record = normalizeClientEventRecord(readClientEventRecord(line));
    if (!clientEventRecordValid(record) || (nativeOnly && !nativeClientEventType(record.type))) return false;
    return canonicalUuid(optionalText(line, "eventId")) && canonicalUuid(optionalText(line, "sessionId")) &&
           readClientEventMetadata(line).has_value();
}

// Whether a delivered acknowledgement's counts account for every event sent.
bool acknowledgementAddsUp(const TelemetryPostResult& result, std::size_t sent) {
    return result.acceptedCount && result.rejectedCount && *result.acceptedCount <= sent &&
           sent - *result.acceptedCount == *result.rejectedCount;
}

std::int64_t wholeMs(SteadyTime from, SteadyTime to) {
    const auto difference = to - from;
    if (difference <= std::chrono::nanoseconds(999999)) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(difference).count();
}

std::int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::pair<bool, std::uint64_t> shellLifecycleSnapshot(const std::string& rootKey) {
    Registry& shared = registry();
    std::lock_guard inbox(shared.inboxMutex);
    const auto it = shared.shellLifecycle.find(rootKey);
    if (it == shared.shellLifecycle.end()) return {false, 0};
    return {it->second.inactive || it->second.background, it->second.generation};
}

} // namespace

namespace {

// Appends compact lines to the root's spool, keeping whole lines of its last 64 KiB. The caller
// holds fileMutex.
bool appendSpoolLines(const fs::path& root, const std::vector<json>& lines) {
    std::error_code error;
    fs::create_directories(telemetryDir(root), error);
    if (error) return false;
    auto lock = os::InterprocessLock::acquire(spoolLockPath(root), std::chrono::seconds(2));
    if (!lock) return false;
    std::string text = completeTail(readWhole(spoolPath(root)));
    for (const auto& line : lines) text += compact(line) + "\n";
    while (text.size() > kSpoolLimit) {
        const auto feed = text.find('\n');
        text.erase(0, feed == std::string::npos ? text.size() : feed + 1);
    }
    return writeDurable(spoolPath(root), text);
}

bool recordNativeClientEventImpl(const fs::path& root, ClientEventRecord record, std::int64_t occurredAt,
                                 std::optional<ClientEventSessionMetadata> earlier) {
    Registry& shared = registry();
    std::lock_guard files(shared.fileMutex);
    const std::string key = stateRootKey(root);
    const auto state = readDeviceReportState(root, systemSeconds());
    const std::int64_t collectionStart = state ? state->collectionStartedAt : std::numeric_limits<std::int64_t>::max();
    if (shared.disabledRoots.count(key)) return false;
    const auto saved = savedCollectionEnabled(root);
    if (!saved || !*saved) return false;
    if (earlier) {
        const std::int64_t reference = earlier->sessionStartedAt.value_or(occurredAt);
        if (reference <= collectionStart) return false;
    } else if (record.elapsedMs && collectionStart > 0) {
        // Never longer than collection has been on.
        const std::int64_t allowance =
            occurredAt <= collectionStart
                ? 0
                : std::min<std::int64_t>(occurredAt - collectionStart, 9223372036854775LL) * 1000;
        record.elapsedMs = std::min(*record.elapsedMs, allowance);
    }
    record = normalizeClientEventRecord(std::move(record));
    if (!nativeClientEventType(record.type) || !clientEventRecordValid(record)) return false;
    if (!claimClientEventBudget(root, record.type, std::chrono::steady_clock::now())) return false;
    std::string eventId = mintUuidV4();
    if (eventId.empty()) return false;

    std::lock_guard stateLock(shared.stateMutex);
    std::lock_guard inboxLock(shared.inboxMutex);
    std::string sessionId = shared.processSessionId;
    if (earlier) {
        ClientEventSessionMetadata metadata = normalizeClientEventMetadata(std::move(*earlier));
        const std::string metadataKey = metadata.platform + "\n" + metadata.appVersion + "\n" + metadata.build + "\n" +
                                        metadata.osVersion + "\n" + metadata.deviceModel;
        const auto found = shared.earlierProcessSessions.find(metadataKey);
        if (found != shared.earlierProcessSessions.end()) {
            sessionId = found->second;
        } else {
            sessionId = mintUuidV4();
            if (sessionId.empty()) return false;
            shared.earlierProcessSessions.emplace(metadataKey, sessionId);
        }
        shared.sessionMetadata.emplace(sessionId, std::move(metadata));
    }
    shared.knownSessionIds.insert(sessionId);
    const auto registered = shared.sessionMetadata.find(sessionId);
    ClientEventSessionMetadata metadata = registered != shared.sessionMetadata.end()
                                              ? registered->second
                                              : normalizeClientEventMetadata(ClientEventSessionMetadata{});
    if (!earlier && (record.type == ClientEventType::appInactive || record.type == ClientEventType::appActive) &&
        (record.reason == "inactive" || record.reason == "background")) {
        ShellLifecycleEntry& entry = shared.shellLifecycle[key];
        bool& flag = record.reason == "inactive" ? entry.inactive : entry.background;
        const bool target = record.type == ClientEventType::appInactive;
        if (flag != target) {
            flag = target;
            entry.generation = ++shared.lifecycleGeneration;
        }
    }
    if (shared.inbox.size() > 511) shared.inbox.pop_front();
    shared.inbox.push_back(NativeClientEvent{key, std::move(eventId), std::move(record), occurredAt, std::move(sessionId),
                                             std::move(metadata)});
    return true;
}

bool persistNativeClientEventsImpl(const fs::path& root) {
    Registry& shared = registry();
    std::lock_guard files(shared.fileMutex);
    const std::string key = stateRootKey(root);
    const auto saved = savedCollectionEnabled(root);
    const bool disabled = shared.disabledRoots.count(key) > 0;
    if (!disabled && !saved) return false;
    if (disabled || !*saved) {
        std::lock_guard inbox(shared.inboxMutex);
        std::erase_if(shared.inbox, [&](const NativeClientEvent& e) { return e.rootKey == key; });
        return eraseTelemetryFiles(root, TelemetryErasureScope::All, false);
    }
    {
        std::lock_guard stateLock(shared.stateMutex);
        if (!shared.busyRoots.insert(key).second) return true; // another thread has this root
    }
    std::vector<NativeClientEvent> batch;
    {
        std::lock_guard inbox(shared.inboxMutex);
        for (auto it = shared.inbox.begin(); it != shared.inbox.end();) {
            if (it->rootKey == key) {
                batch.push_back(std::move(*it));
                it = shared.inbox.erase(it);
            } else {
                ++it;
            }
        }
    }
    bool written = batch.empty();
    if (!batch.empty()) {
        try {
            std::vector<json> lines;
            for (const auto& e : batch) lines.push_back(clientEventJson(e.eventId, e.record, e.occurredAt, e.sessionId, e.metadata));
            written = appendSpoolLines(root, lines);
        } catch (...) {
            written = false;
        }
    }
    std::unique_lock stateLock(shared.stateMutex);
    bool result = true;
    const bool retired = std::any_of(batch.begin(), batch.end(), [&](const NativeClientEvent& e) {
        return shared.retiredSessionIds.count(e.sessionId) > 0;
    });
    if (retired) {
        // A deleted account's session must not survive in the spool.
        stateLock.unlock();
        removeStatePath(spoolPath(root));
        stateLock.lock();
    } else if (!written) {
        std::lock_guard inbox(shared.inboxMutex);
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) shared.inbox.push_front(std::move(*it));
        while (shared.inbox.size() > 512) shared.inbox.pop_front();
        result = false;
    }
    shared.busyRoots.erase(key);
    return result;
}

} // namespace

bool persistNativeClientEvent(const fs::path& root, const ClientEventRecord& input, const std::string& sessionId,
                              const std::string& platform, const std::string& appVersion) {
    try {
        const ClientEventRecord record = normalizeClientEventRecord(input);
        if (!clientEventRecordValid(record) || !nativeClientEventType(record.type)) return false;
        ClientEventSessionMetadata metadata;
        metadata.platform = platform;
        metadata.appVersion = appVersion;
        const json line = clientEventJson(mintUuidV4(), record, systemSeconds(), sessionId,
                                          normalizeClientEventMetadata(metadata));
        if (!usableClientEvent(line)) return false;
        std::lock_guard files(registry().fileMutex);
        return appendSpoolLines(root, {line});
    } catch (...) {
        return false;
    }
}

bool recordNativeClientEvent(const fs::path& root, ClientEventRecord record, std::int64_t occurredAt) {
    try {
        return recordNativeClientEventImpl(root, std::move(record), occurredAt, std::nullopt);
    } catch (...) {
        return false;
    }
}

bool recordNativeClientEventOfEarlierProcess(const fs::path& root, ClientEventRecord record, std::int64_t occurredAt,
                                             ClientEventSessionMetadata metadata) {
    try {
        return recordNativeClientEventImpl(root, std::move(record), occurredAt, std::move(metadata));
    } catch (...) {
        return false;
    }
}

bool persistNativeClientEvents(const fs::path& root) {
    try {
        return persistNativeClientEventsImpl(root);
    } catch (...) {
        try {
            std::lock_guard stateLock(registry().stateMutex);
            registry().busyRoots.erase(stateRootKey(root));
        } catch (...) {
        }
        return false;
    }
}

void setClientEventProcessStart(SteadyTime start, const std::string& launchKey) {
    try {
        std::lock_guard stateLock(registry().stateMutex);
        auto [it, made] = registry().launchStates.try_emplace(launchKey, start, false);
        if (!made && start < it->second.first) it->second.first = start;
    } catch (...) {
    }
}

void setNativeClientEventSessionMetadata(ClientEventSessionMetadata metadata) {
    try {
        Registry& shared = registry();
        std::lock_guard stateLock(shared.stateMutex);
        shared.sessionMetadata.emplace(shared.processSessionId, normalizeClientEventMetadata(std::move(metadata)));
    } catch (...) {
    }
}

std::string clientEventProcessSessionId() {
    std::lock_guard stateLock(registry().stateMutex);
    return registry().processSessionId;
}

bool claimClientEventBudget(const fs::path& root, ClientEventType type, SteadyTime now) {
    if (type != ClientEventType::textInputState && type != ClientEventType::textInputDesync &&
        type != ClientEventType::windowLayoutChanged) {
        return true;
    }
    const std::string key = stateRootKey(root);
    std::lock_guard stateLock(registry().stateMutex);
    ClientEventBudget& budget = registry().budgets[key][type];
    if (budget.count != 0 && now - budget.windowStart <= std::chrono::nanoseconds(59999999999LL)) {
        if (budget.count >= 16) return false;
        ++budget.count;
        return true;
    }
    budget.windowStart = now;
    budget.count = 1;
    return true;
}

std::string_view telemetryEventTypeName(TelemetryEventType type) {
    const int index = static_cast<int>(type);
    if (index < 0 || index >= static_cast<int>(kTypeNames.size())) return "heartbeat";
    return kTypeNames[static_cast<std::size_t>(index)];
}

std::optional<TelemetryEventType> telemetryEventTypeFromName(std::string_view name) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
        if (kTypeNames[i] == name) return static_cast<TelemetryEventType>(i);
    }
    return std::nullopt;
}

TelemetryPostResult telemetryPostResultFromStatus(std::uint32_t status) {
    TelemetryPostResult result;
    result.status = status;
    if (status >= 200 && status <= 299) {
        result.delivered = true;
    } else if (status == 401 || status == 403) {
        result.unauthorized = true;
    } else if (status == 400 || status == 404 || status == 405 || status == 410 || status == 413 || status == 415 ||
               status == 422) {
        result.rejected = true;
    }
    return result;
}

TelemetryPostResult telemetryPlayResult(std::uint32_t status, std::string_view body) {
    TelemetryPostResult result = telemetryPostResultFromStatus(status);
    if (!result.delivered) return result;
    result.delivered = false;
    const json document = json::parse(body, nullptr, false);
    if (!document.is_object()) return result;
    const auto accepted = document.find("accepted");
    const auto rejected = document.find("rejected");
    if (accepted == document.end() || rejected == document.end() || !accepted->is_number_unsigned() ||
        !rejected->is_number_unsigned()) {
        return result;
    }
    result.delivered = true;
    result.acceptedCount = accepted->get<std::uint64_t>();
    result.rejectedCount = rejected->get<std::uint64_t>();
    return result;
}

TelemetryPostResult postTelemetryBatch(const std::string& origin, const std::string& sessionToken,
                                       const std::string& body, std::int64_t timeoutMs, std::stop_token stop) {
    if (sessionToken.empty()) return {};
    const auto answer = postTelemetryJson(origin, "/api/telemetry/events", "session=" + sessionToken,
                                          "TOVarinTelemetry/1.0", body, timeoutMs, stop);
    return answer ? telemetryPlayResult(answer->status, answer->body) : TelemetryPostResult{};
}

bool hasDeviceAnswerShape(const std::string& body) {
    const json document = json::parse(body, nullptr, false, false);
    if (!document.is_object()) return false;
    const auto accepted = document.find("accepted");
    return accepted != document.end() && accepted->is_boolean();
}

bool hasInstallationAnswerShape(const std::string& body) {
    const json document = json::parse(body, nullptr, false, false);
    if (!hasDeviceAnswerShape(body)) return false;
    const auto device = document.find("deviceID");
    const auto created = document.find("snapshotCreated");
    return device != document.end() && device->is_string() && created != document.end() && created->is_boolean();
}

namespace {
TelemetryPostResult postReport(std::string_view origin, const std::string& cookie, const std::string& body,
                               std::chrono::milliseconds timeout, const std::stop_token& stop, bool installation) {
    const auto answer = postTelemetryJson(std::string(origin), "/api/telemetry/device", cookie,
                                          "TOVarinDeviceReport/1.0", body, timeout.count(), stop);
    if (!answer) return {};
    TelemetryPostResult result = telemetryPostResultFromStatus(answer->status);
    if (!result.delivered) return result;
    if (!(installation ? hasInstallationAnswerShape(answer->body) : hasDeviceAnswerShape(answer->body))) {
        result.delivered = false;
        return result;
    }
    const json document = json::parse(answer->body, nullptr, false);
    result.accepted = document.at("accepted").get<bool>();
    if (installation) result.snapshotCreated = document.at("snapshotCreated").get<bool>();
    return result;
}
} // namespace

TelemetryPostResult postDeviceReport(std::string_view origin, const std::string& body, std::chrono::milliseconds timeout,
                                     std::stop_token stop) {
    return postReport(origin, {}, body, timeout, stop, false);
}

TelemetryPostResult postInstallationReport(std::string_view origin, std::string_view sessionToken,
                                           const std::string& body, std::chrono::milliseconds timeout,
                                           std::stop_token stop) {
    if (sessionToken.empty()) return {};
    return postReport(origin, "session=" + std::string(sessionToken), body, timeout, stop, true);
}

TelemetryPostResult postClientEventBatch(const std::string& origin, const std::string& body, std::int64_t timeoutMs,
                                         std::stop_token stop) {
    const auto answer = postTelemetryJson(origin, "/api/telemetry/client-events", {}, "TOVarinClientEvents/1.0", body,
                                          timeoutMs, stop);
    return answer ? telemetryPlayResult(answer->status, answer->body) : TelemetryPostResult{};
}

TelemetryPostResult postGuestTelemetryBatch(const std::string& origin, const std::string& body, std::int64_t timeoutMs,
                                            std::stop_token stop) {
    const auto answer =
        postTelemetryJson(origin, "/api/telemetry/events", {}, "TOVarinTelemetry/1.0", body, timeoutMs, stop);
    return answer ? telemetryPlayResult(answer->status, answer->body) : TelemetryPostResult{};
}

std::string stateRootKey(const fs::path& root) { return os::genericFilePathUtf8(root.lexically_normal()); }

fs::path pendingErasureMarkerPath(const fs::path& root) { return telemetryDir(root) / "pending-erasure"; }

std::optional<TelemetryErasureScope> pendingErasureScope(const fs::path& root) {
    std::error_code error;
    if (!fs::is_regular_file(pendingErasureMarkerPath(root), error)) return std::nullopt;
    std::FILE* file = std::fopen(pendingErasureMarkerPath(root).c_str(), "rb");
    if (!file) return TelemetryErasureScope::All;
    char buffer[32] = {};
    const std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    // A marker that cannot be read as the narrower scope erases everything.
    return std::string_view(buffer, length) == "authenticated" ? TelemetryErasureScope::Authenticated
                                                               : TelemetryErasureScope::All;
}

bool eraseTelemetryFiles(const fs::path& root, TelemetryErasureScope scope, bool eraseInstallation) {
    bool result = true;
    if (scope == TelemetryErasureScope::All && eraseInstallation) result = eraseInstallationID(root);
    const fs::path dir = telemetryDir(root);
    std::error_code error;
    const auto status = fs::status(dir, error);
    if (status.type() == fs::file_type::not_found) return result;
    if (error || status.type() != fs::file_type::directory) return false;
    fs::directory_iterator it(dir, error);
    if (error) return false;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return false;
        const std::string name = os::filePathUtf8(it->path().filename());
        const std::string_view prefix = snapshotPrefixOf(name);
        bool remove = prefix == kSnapshotPrefix;
        if (scope == TelemetryErasureScope::All) {
            remove = remove || !prefix.empty() || name == kNativeEventSpool ||
                     startsWith(name, std::string(kNativeEventSpool) + ".tmp-");
        }
        if (remove && !removeStatePath(it->path())) result = false;
    }
    return !error && result;
}

bool completePendingTelemetryErasure(const fs::path& root) {
    Registry& shared = registry();
    std::lock_guard files(shared.fileMutex);
    const std::string key = stateRootKey(root);
    const auto marker = pendingErasureScope(root);
    const auto entry = shared.pendingErasures.find(key);
    if (!marker && entry == shared.pendingErasures.end()) return true;
    const bool all = (marker && *marker == TelemetryErasureScope::All) ||
                     (entry != shared.pendingErasures.end() && entry->second == TelemetryErasureScope::All);
    const auto scope = all ? TelemetryErasureScope::All : TelemetryErasureScope::Authenticated;
    shared.pendingErasures[key] = scope;
    if (!marker || *marker != scope) {
        std::error_code ignored;
        fs::create_directories(telemetryDir(root), ignored);
        (void)writeDurable(pendingErasureMarkerPath(root), scopeText(scope));
    }
    if (eraseTelemetryFiles(root, scope, true) && removeStatePath(pendingErasureMarkerPath(root))) {
        shared.pendingErasures.erase(key);
        return true;
    }
    return false;
}

namespace {

// Marker first, durably, then the files: whatever is left after a crash is finished at the next start.
bool eraseWithMarker(const fs::path& root, TelemetryErasureScope scope) {
    Registry& shared = registry();
    std::lock_guard files(shared.fileMutex);
    const std::string key = stateRootKey(root);
    const auto existing = pendingErasureScope(root);
    const auto merged = existing && *existing == TelemetryErasureScope::All ? TelemetryErasureScope::All : scope;
    std::error_code ignored;
    fs::create_directories(telemetryDir(root), ignored);
    const bool marked = writeDurable(pendingErasureMarkerPath(root), scopeText(merged));
    shared.pendingErasures[key] = merged;
    if (!marked) return false;
    return completePendingTelemetryErasure(root);
}

} // namespace

std::vector<fs::path> siblingConsoleStateRoots(const fs::path& root) {
    std::vector<fs::path> roots;
    const fs::path normal = root.lexically_normal();
    const fs::path leaf = normal.has_filename() ? normal : normal.parent_path();
    if (leaf.filename() != kPlayerStateLeaf || !leaf.has_parent_path() || !leaf.parent_path().has_parent_path())
        return roots;
    const fs::path common = leaf.parent_path().parent_path();
    if (common == leaf.parent_path()) return roots;
    std::error_code error;
    fs::directory_iterator it(common, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code statusError;
        if (fs::symlink_status(it->path(), statusError).type() != fs::file_type::directory) continue;
        const fs::path candidate = it->path() / kPlayerStateLeaf;
        if (fs::symlink_status(candidate, statusError).type() == fs::file_type::directory) roots.push_back(candidate);
    }
    return roots;
}

bool eraseTelemetryStateForAccountDeletion(const fs::path& root) {
    Registry& shared = registry();
    std::lock_guard files(shared.fileMutex);
    bool erased = eraseWithMarker(root, TelemetryErasureScope::All);
    // Every console instance beside this one may hold the deleted account's telemetry too.
    const std::string key = stateRootKey(root);
    for (const auto& sibling : siblingConsoleStateRoots(root)) {
        if (stateRootKey(sibling) != key) erased = eraseWithMarker(sibling, TelemetryErasureScope::All) && erased;
    }
    std::lock_guard stateLock(shared.stateMutex);
    std::lock_guard inbox(shared.inboxMutex);
    shared.retiredSessionIds.insert(shared.knownSessionIds.begin(), shared.knownSessionIds.end());
    shared.retiredSessionIds.insert(shared.processSessionId);
    ++shared.erasureGeneration;
    std::string fresh = mintUuidV4();
    if (!fresh.empty()) shared.processSessionId = std::move(fresh);
    shared.knownSessionIds.clear();
    // Earlier processes' sessions are retired too; their later events start new ones instead of
    // being dropped under a retired id.
    shared.earlierProcessSessions.clear();
    shared.inbox.clear();
    return erased;
}

bool eraseAuthenticatedTelemetryStateForAccountChange(const fs::path& root) {
    return eraseWithMarker(root, TelemetryErasureScope::Authenticated);
}

bool markTelemetryErasurePending(const fs::path& root) {
    Registry& shared = registry();
    std::lock_guard files(shared.fileMutex);
    std::error_code ignored;
    fs::create_directories(telemetryDir(root), ignored);
    shared.pendingErasures[stateRootKey(root)] = TelemetryErasureScope::All;
    return writeDurable(pendingErasureMarkerPath(root), scopeText(TelemetryErasureScope::All));
}

bool noteTelemetryOptedOutByEnvironment(const fs::path& root) {
    std::lock_guard files(registry().fileMutex);
    std::error_code error;
    fs::create_directories(telemetryDir(root), error);
    return !error && writeDurable(telemetryDir(root) / kEnvironmentOptOutNote, "opted out");
}

std::optional<bool> savedCollectionEnabled(const fs::path& root) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto state = readDeviceReportState(root, now);
    if (!state) return std::nullopt;
    return state->enabled;
}

bool storeCollectionPreference(const fs::path& root, bool enabled) {
    std::error_code error;
    fs::create_directories(root, error);
    auto lock = os::InterprocessLock::acquire(root / kDeviceReportStateLockFileName, std::chrono::seconds(5));
    if (!lock) {
        spdlog::warn("Could not store the telemetry choice | error={}", lock.error().message());
        return false;
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    DeviceReportState state = readDeviceReportState(root, now).value_or(DeviceReportState{});
    state.enabled = enabled;
    return writeDeviceReportState(root, state);
}

struct TelemetryClient::State {
    Options options;
    std::string instanceId;
    std::string rootKey;
    std::optional<os::InterprocessLock> writerLock;

    std::mutex mutex;
    std::condition_variable wake;
    std::mutex lifecycle;
    std::mutex identity;
    std::mutex posting;
    std::stop_source flusherStop;
    std::stop_source deliveryStop;
    std::uint64_t enablementGeneration = 0;

    bool enabled = true;
    bool preferencePending = false;
    std::deque<QueuedEvent> queue;
    bool identityKnown = false;
    std::string sessionToken;
    std::string ownerFingerprint;
    std::string installationID;
    std::uint64_t ownerGeneration = 0;
    std::uint64_t collectionGeneration = 0;
    std::uint64_t accountGeneration = 0;
    std::set<std::string> retiredFingerprints;

    SteadyTime accountFlushDue;
    SteadyTime guestFlushDue;
    std::int64_t accountBackoff = 0;
    std::int64_t guestBackoff = 0;
    std::optional<bool> reaching;

    bool playDirty = false;
    bool snapshotWarned = false;
    std::deque<json> clientEvents;
    bool clientEventsDirty = false;
    SteadyTime clientEventFlushDue;
    std::int64_t clientEventBackoff = 0;
    std::uint64_t wakeSequence = 0;
    std::uint64_t plannedSequence = 0; // the wake sequence the flusher last acted on
    bool immediateFlushRequested = false;
    bool stopping = false;
    bool registered = false;
    std::thread flusher;

    // Foreground, launch and visible time: clocks that stop while the client is suspended.
    struct SessionClock {
        std::int64_t accumulatedMs = 0;
        SteadyTime since{};
        bool running = false;
    };
    struct ActiveLaunch {
        std::uint64_t key = 0;
        std::string gameId;
        std::string sessionId;
        std::string launchSessionId;
        CapturedOwner owner;
        std::int64_t launchMs = 0;
        std::optional<SteadyTime> launchClockSince;
        SessionClock foreground;
        std::optional<SteadyTime> nextHeartbeatAt;
        bool heartbeatSent = false;
        bool failed = false;
        bool bridgeReady = false;
        bool realmLoaded = false;
        bool presented = false;
        bool exitRecorded = false;
    };
    struct LauncherVisit {
        std::uint64_t key = 0;
        std::string sessionId;
        SessionClock visible;
        bool readyRecorded = false;
        bool closeRecorded = false;
    };
    std::optional<ActiveLaunch> launch;
    std::optional<LauncherVisit> visit;
    std::optional<SteadyTime> inactiveSince;
    std::optional<SteadyTime> suspendedSince;
    std::deque<std::pair<SteadyTime, SteadyTime>> suspensions; // the 32 latest ended suspensions
    std::map<std::uint64_t, CapturedOwner> capturedOwners;
    std::optional<SteadyTime> firstUnresolvedAt;
    bool unresolvedWarned = false;
    bool wakeRequested = false;

    // Client-event schedule.
    bool cloudSessionPresent = false;
    SteadyTime clientHeartbeatDue{};
    std::optional<bool> clientReaching;
    std::string lastClientEventSessionId;
    SteadyTime processStart{};

    struct TextInputTelemetry {
        bool guestFocused = false;
        bool hostFocusKnown = false;
        bool hostFocused = false;
        bool keyboardVisible = false;
        SteadyTime lastEdgeAt{};
        std::optional<SteadyTime> desyncSince;
        bool desyncReported = false;

        bool desynchronised() const { return hostFocusKnown && guestFocused && !hostFocused; }
        std::optional<SteadyTime> pendingDue() const {
            if (!desyncSince || desyncReported) return std::nullopt;
            return *desyncSince + std::chrono::seconds(1);
        }
        void clearDesync() {
            desyncSince.reset();
            desyncReported = false;
        }
        // A desync is reported once it has lasted a second: when found due, or when it ends.
        void observeDesync(SteadyTime now, std::vector<ClientEventRecord>& records) {
            const auto report = [&] {
                ClientEventRecord record;
                record.type = ClientEventType::textInputDesync;
                record.reason = "host_unfocused";
                record.elapsedMs = wholeMs(*desyncSince, now);
                records.push_back(std::move(record));
            };
            const bool due = desyncSince && !desyncReported && now - *desyncSince > std::chrono::nanoseconds(999999999);
            if (!desynchronised()) {
                if (due) report();
                clearDesync();
            } else if (!desyncSince) {
                desyncSince = now;
                desyncReported = false;
            } else if (due) {
                report();
                desyncReported = true;
            }
        }
    };
    TextInputTelemetry textInput;
    std::uint64_t textLifecycleGeneration = 0;

    SteadyTime now() const { return options.steadyClock ? options.steadyClock() : std::chrono::steady_clock::now(); }
    std::int64_t nowSeconds() const {
        if (options.wallClock) return options.wallClock();
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    fs::path dir() const { return telemetryDir(options.stateRoot); }
    fs::path pathFor(std::string_view prefix) const {
        return dir() / (std::string(prefix) + instanceId + ".json");
    }

    static std::int64_t foregroundMs(const SessionClock& clock, SteadyTime at) {
        if (!clock.running) return clock.accumulatedMs;
        return clock.accumulatedMs + std::chrono::duration_cast<std::chrono::milliseconds>(at - clock.since).count();
    }
    std::int64_t launchTimeLocked(const ActiveLaunch& open, SteadyTime at) const {
        std::int64_t ms = open.launchMs;
        if (open.launchClockSince)
            ms += std::chrono::duration_cast<std::chrono::milliseconds>(at - *open.launchClockSince).count();
        return std::max<std::int64_t>(0, ms);
    }
    std::string sessionIdFor(std::uint64_t key) const { return instanceId + "-" + std::to_string(key); }
    QueuedEvent makeQueued(TelemetryEvent event) const;
    CapturedOwner captureOwnerLocked();
    void recordIfGeneration(TelemetryEvent event, const CapturedOwner& captured);
    std::int64_t backgroundOverlapLocked(SteadyTime from, SteadyTime to) const;
    void resumeSessionClocksLocked(SteadyTime at);
    bool lifecycleAwayLocked(bool shellAway) const {
        return options.followShellLifecycle ? shellAway : (inactiveSince.has_value() || suspendedSince.has_value());
    }
    void synchronizeTextInputLifecycleLocked(bool away, std::uint64_t generation, SteadyTime at);
    std::optional<SteadyTime> nextHeartbeatDeadlineLocked() const {
        if (!launch || launch->failed || !launch->foreground.running) return std::nullopt;
        return launch->nextHeartbeatAt;
    }
    std::int64_t clientEventIntervalLocked() const {
        return cloudSessionPresent ? options.signedInClientEventInterval : options.clientEventInterval;
    }
    void scheduleClientEventAfterForegroundLocked() {
        const SteadyTime due = now() + std::chrono::milliseconds(clientEventIntervalLocked());
        if (due < clientEventFlushDue) clientEventFlushDue = due;
        ++wakeSequence;
    }
    bool noteClientEventDeliveryLocked(bool reached) {
        if (clientReaching && *clientReaching == reached) return false;
        clientReaching = reached;
        return true;
    }
    // Leaving the foreground ends a desync watch, unless the shell's record says it goes on.
    void enterAwayLocked(bool away, std::uint64_t generation, SteadyTime at) {
        synchronizeTextInputLifecycleLocked(away, generation, at);
        if (!(options.followShellLifecycle && generation != 0 && !away)) textInput.clearDesync();
    }
    // Back in the foreground: a desync is measured afresh from now. The time away, for the client
    // event that reports it, when this client keeps its own marks.
    std::optional<std::int64_t> returnLocked(bool away, std::uint64_t generation, SteadyTime at,
                                             std::optional<SteadyTime> since) {
        if (options.followShellLifecycle) {
            synchronizeTextInputLifecycleLocked(away, generation, at);
            return std::nullopt;
        }
        if (!since) return std::nullopt;
        textInput.clearDesync();
        if (textInput.desynchronised()) textInput.desyncSince = at;
        return wholeMs(*since, at);
    }
    // Saves and flushes every queue at the flusher's next turn.
    void requestImmediateFlush() {
        {
            std::lock_guard lock(mutex);
            immediateFlushRequested = true;
            wakeRequested = true;
            ++wakeSequence;
        }
        wake.notify_all();
    }
    std::pair<bool, std::uint64_t> lifecycleSnapshot() const {
        return options.followShellLifecycle ? shellLifecycleSnapshot(rootKey) : std::pair<bool, std::uint64_t>{false, 0};
    }
    void emitDueHeartbeat();
    void emitDueClientHeartbeat();
    void emitDueTextInputDesync();
    void enqueueClientEvent(ClientEventRecord record);
    void recordClientEvent(ClientEventRecord record);
    void drainNativeClientEventInbox();
    bool adoptClientEventLocked(json event, bool registerSession);
    void applyTextInputEdge(const std::function<void(TextInputTelemetry&, SteadyTime, std::vector<ClientEventRecord>&)>& edge,
                            std::optional<SteadyTime> at);

    void pushLocked(QueuedEvent event);
    void pushClientEventLocked(json event);
    bool saveClientEventSnapshot();
    void drainNativeEventSpool();
    void adoptSpoolLines(const std::string& text);
    void flushClientEventsOnce(std::stop_token stop);
    void applyIdentityLocked(std::optional<std::string> token);
    bool writeStateFile(const fs::path& path, std::string_view text) const;
    bool saveSnapshot();
    void loadSnapshot();
    bool adoptWriterFiles(const std::string& nonce, const std::vector<fs::path>& files);
    void flushOnce(EventOwner owner, std::stop_token stop);
    void resetLocked(bool enable, std::string installation);
    bool applySavedCollectionPreference();
    void run(std::stop_token stop);
};

void TelemetryClient::State::pushLocked(QueuedEvent event) {
    if (!enabled) return;
    if (!identityKnown && !firstUnresolvedAt) firstUnresolvedAt = now();
    if (event.owner == EventOwner::Unresolved && identityKnown) {
        event.owner = sessionToken.empty() ? EventOwner::Guest : EventOwner::Account;
        event.ownerEpoch = ownerGeneration;
        event.ownerFingerprint = ownerFingerprint;
        event.installationID = installationID;
    }
    if (queue.size() >= options.maxQueuedEvents) queue.pop_front();
    const EventOwner owner = event.owner;
    queue.push_back(std::move(event));
    playDirty = true;
    if (owner != EventOwner::Unresolved) {
        const auto count = static_cast<std::uint64_t>(
            std::count_if(queue.begin(), queue.end(), [&](const QueuedEvent& e) { return e.owner == owner; }));
        if (count >= options.batchSize) {
            if (owner == EventOwner::Guest && guestBackoff == 0) guestFlushDue = now();
            if (owner == EventOwner::Account && accountBackoff == 0) accountFlushDue = now();
        }
    }
    ++wakeSequence;
}

void TelemetryClient::State::applyIdentityLocked(std::optional<std::string> token) {
    const std::string value = token.value_or(std::string());
    const std::string fingerprint = value.empty() ? std::string() : tokenFingerprint(value);
    if (!fingerprint.empty() && retiredFingerprints.count(fingerprint)) return;
    if (value.empty()) {
        std::string id = readInstallationIDForCapture(options.stateRoot);
        if (!id.empty()) installationID = std::move(id);
    }
    if (identityKnown && value == sessionToken) return;
    const SteadyTime at = now();
    const bool wasKnown = identityKnown;
    const bool wasAccount = wasKnown && !sessionToken.empty();
    const auto closing = [&](TelemetryEventType type, std::string gameId, std::string sessionId,
                             std::optional<std::int64_t> ms, std::string reason) {
        TelemetryEvent event;
        event.type = type;
        event.gameId = std::move(gameId);
        event.sessionId = std::move(sessionId);
        event.durationMs = ms;
        event.reason = std::move(reason);
        return event;
    };
    // What is open ends under the old owner.
    if (wasKnown) {
        if (launch && !launch->exitRecorded) {
            pushLocked(makeQueued(closing(TelemetryEventType::GameExit, launch->gameId, launch->sessionId,
                                          foregroundMs(launch->foreground, at), "shutdown")));
        }
        if (visit && !visit->closeRecorded) {
            pushLocked(makeQueued(closing(TelemetryEventType::CatalogClose, {}, visit->sessionId,
                                          foregroundMs(visit->visible, at), {})));
        }
    }
    identityKnown = true;
    sessionToken = value;
    ownerFingerprint = fingerprint;
    ++ownerGeneration;
    const EventOwner newOwner = value.empty() ? EventOwner::Guest : EventOwner::Account;
    if (wasAccount) {
        // The account that left takes its unsent events with it.
        ++accountGeneration;
        std::erase_if(queue, [](const QueuedEvent& e) { return e.owner == EventOwner::Account; });
        accountBackoff = 0;
    } else if (!wasKnown && !capturedOwners.count(0)) {
        capturedOwners[0] = CapturedOwner{newOwner, ownerGeneration, fingerprint, installationID, collectionGeneration,
                                          accountGeneration};
    }
    // Events queued before anyone was known belong to the first owner applied.
    for (auto& event : queue) {
        if (event.owner == EventOwner::Unresolved) {
            event.owner = newOwner;
            event.ownerEpoch = ownerGeneration;
            event.ownerFingerprint = ownerFingerprint;
            event.installationID = installationID;
        } else if (!wasKnown && event.owner == EventOwner::Account && event.ownerFingerprint == fingerprint) {
            event.ownerEpoch = ownerGeneration;
        }
    }
    // ...and goes on under the new one, as a continuation.
    if (wasKnown) {
        const bool suspended = suspendedSince.has_value();
        const std::string suffix = "-i" + std::to_string(ownerGeneration);
        if (launch) {
            launch->sessionId = sessionIdFor(launch->key) + suffix;
            launch->foreground = SessionClock{0, at, !suspended};
            launch->nextHeartbeatAt.reset();
            if (!suspended) launch->nextHeartbeatAt = at + std::chrono::milliseconds(options.heartbeatInterval);
            launch->heartbeatSent = false;
            pushLocked(makeQueued(closing(TelemetryEventType::GameLaunch, launch->gameId, launch->sessionId, std::nullopt, "continuation")));
            if (suspended) {
                pushLocked(makeQueued(closing(TelemetryEventType::GameExit, launch->gameId, launch->sessionId, 0, "shutdown")));
            }
            launch->exitRecorded = suspended;
        }
        if (visit) {
            visit->sessionId = sessionIdFor(visit->key) + suffix;
            visit->visible = SessionClock{0, at, !suspended};
            pushLocked(makeQueued(closing(TelemetryEventType::CatalogOpen, {}, visit->sessionId, std::nullopt, {})));
            if (suspended) pushLocked(makeQueued(closing(TelemetryEventType::CatalogClose, {}, visit->sessionId, 0, {})));
            visit->closeRecorded = suspended;
        }
        if (accountBackoff == 0) accountFlushDue = at;
        if (guestBackoff == 0) guestFlushDue = at;
    }
    firstUnresolvedAt.reset();
    unresolvedWarned = false;
    playDirty = true;
    ++wakeSequence;
}

TelemetryClient::QueuedEvent TelemetryClient::State::makeQueued(TelemetryEvent event) const {
    QueuedEvent queued;
    queued.eventId = randomHex32();
    queued.type = event.type;
    queued.occurredAt = nowSeconds();
    queued.gameId = std::move(event.gameId);
    queued.sessionId = std::move(event.sessionId);
    queued.durationMs = event.durationMs;
    queued.reason = std::move(event.reason);
    queued.errorCode = std::move(event.errorCode);
    queued.version = std::move(event.version);
    queued.artifactIdentity = std::move(event.artifactIdentity);
    queued.bytesTotal = event.bytesTotal;
    return queued;
}

TelemetryClient::CapturedOwner TelemetryClient::State::captureOwnerLocked() {
    CapturedOwner captured;
    if (identityKnown) {
        captured.owner = sessionToken.empty() ? EventOwner::Guest : EventOwner::Account;
        captured.generation = ownerGeneration;
        if (sessionToken.empty()) {
            std::string id = readInstallationIDForCapture(options.stateRoot);
            if (!id.empty() && id != installationID) installationID = std::move(id);
        }
    }
    captured.ownerFingerprint = ownerFingerprint;
    captured.installationID = installationID;
    captured.collectionGeneration = collectionGeneration;
    captured.accountGeneration = accountGeneration;
    return captured;
}

// An event built after its owner was captured is queued only while that owner still stands: an
// account change or erasure in between drops it.
void TelemetryClient::State::recordIfGeneration(TelemetryEvent event, const CapturedOwner& captured) {
    try {
        QueuedEvent queued = makeQueued(std::move(event));
        {
            std::lock_guard lock(mutex);
            CapturedOwner local = captured;
            if (local.owner == EventOwner::Unresolved) {
                const auto first = capturedOwners.find(local.generation);
                if (first != capturedOwners.end()) local = first->second;
            }
            if (stopping || !enabled || local.collectionGeneration != collectionGeneration) return;
            if (local.owner == EventOwner::Account &&
                (local.ownerFingerprint != ownerFingerprint || local.accountGeneration != accountGeneration)) {
                return;
            }
            queued.owner = local.owner;
            queued.ownerEpoch = local.owner == EventOwner::Account ? ownerGeneration : local.generation;
            queued.ownerFingerprint = local.ownerFingerprint;
            queued.installationID = local.installationID;
            pushLocked(std::move(queued));
        }
        wake.notify_all();
    } catch (...) {
    }
}

std::int64_t TelemetryClient::State::backgroundOverlapLocked(SteadyTime from, SteadyTime to) const {
    std::int64_t total = 0;
    for (const auto& [start, end] : suspensions) {
        if (start < to && end > from) {
            total += std::chrono::duration_cast<std::chrono::milliseconds>(std::min(end, to) - std::max(start, from)).count();
        }
    }
    if (suspendedSince && *suspendedSince < to) {
        total += std::chrono::duration_cast<std::chrono::milliseconds>(to - std::max(*suspendedSince, from)).count();
    }
    return total;
}

void TelemetryClient::State::resumeSessionClocksLocked(SteadyTime at) {
    if (!suspendedSince) return;
    suspensions.emplace_back(*suspendedSince, at);
    while (suspensions.size() > 32) suspensions.pop_front();
    suspendedSince.reset();
    if (launch) {
        launch->exitRecorded = false;
        launch->launchClockSince = at;
        launch->foreground.since = at;
        launch->foreground.running = true;
        if (!launch->failed) {
            launch->nextHeartbeatAt = at + std::chrono::milliseconds(options.firstHeartbeatDelay);
            ++wakeSequence;
        }
    }
    if (visit) {
        visit->closeRecorded = false;
        visit->visible.since = at;
        visit->visible.running = true;
    }
}

void TelemetryClient::State::synchronizeTextInputLifecycleLocked(bool away, std::uint64_t generation, SteadyTime at) {
    if (!options.followShellLifecycle || generation == textLifecycleGeneration) return;
    textLifecycleGeneration = generation;
    textInput.clearDesync();
    if (!away && textInput.desynchronised()) textInput.desyncSince = at;
}

bool TelemetryClient::State::writeStateFile(const fs::path& path, std::string_view text) const {
    try {
        if (options.stateFileWriter) return options.stateFileWriter(path, text);
        return writeDurable(path, text);
    } catch (...) {
        return false;
    }
}

bool TelemetryClient::State::saveSnapshot() {
    std::lock_guard files(registry().fileMutex);
    std::vector<QueuedEvent> copy;
    {
        std::lock_guard lock(mutex);
        if (!playDirty) return true;
        copy.assign(queue.begin(), queue.end());
        playDirty = false;
    }
    const std::array<std::pair<EventOwner, std::string_view>, 3> owners = {
        std::pair{EventOwner::Account, kSnapshotPrefix}, std::pair{EventOwner::Guest, kGuestSnapshotPrefix},
        std::pair{EventOwner::Unresolved, kUnresolvedSnapshotPrefix}};
    bool ok = true;
    try {
        for (const auto& [owner, prefix] : owners) {
            json events = json::array();
            for (const auto& event : copy) {
                if (event.owner == owner) events.push_back(eventJson(event, true));
            }
            if (events.empty()) continue;
            std::error_code error;
            fs::create_directories(dir(), error);
            if (error || !writeStateFile(pathFor(prefix), compact(json{{"events", events}, {"version", kSnapshotVersion}}))) {
                ok = false;
                break;
            }
        }
        for (const auto& [owner, prefix] : owners) {
            if (!ok) break;
            const bool any = std::any_of(copy.begin(), copy.end(), [&](const QueuedEvent& e) { return e.owner == owner; });
            if (!any && !removeStatePath(pathFor(prefix))) ok = false;
        }
    } catch (...) {
        ok = false;
    }
    std::lock_guard lock(mutex);
    if (!ok) {
        playDirty = true;
        if (!snapshotWarned) spdlog::warn("Could not keep unsent telemetry snapshot; retrying");
        snapshotWarned = true;
    } else {
        snapshotWarned = false;
    }
    return ok;
}

// Another writer's files are taken in only while its lock is free and held by this client, and are
// gone from disk before the lock is let go, so two clients never adopt, and post, the same queue.
void TelemetryClient::State::loadSnapshot() {
    std::lock_guard files(registry().fileMutex);
    {
        std::lock_guard lock(mutex);
        if (!enabled) return;
    }
    std::map<std::string, std::vector<fs::path>> byWriter;
    std::error_code error;
    for (fs::directory_iterator it(dir(), error); !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = os::filePathUtf8(it->path().filename());
        if (startsWith(name, kWriterLockPrefix) && name.size() == kWriterLockPrefix.size() + kNonceLength + 5) {
            const std::string nonce = name.substr(kWriterLockPrefix.size(), kNonceLength);
            if (nonce != instanceId) byWriter[nonce]; // a dead writer's lock alone is swept too
            continue;
        }
        const std::string_view prefix = startsWith(name, kSpoolAsidePrefix) ? kSpoolAsidePrefix : snapshotPrefixOf(name);
        if (prefix.empty()) continue;
        const std::string nonce = snapshotNonce(name, prefix);
        if (nonce.size() != kNonceLength || nonce == instanceId) continue;
        byWriter[nonce].push_back(it->path());
    }
    for (const auto& [nonce, paths] : byWriter) {
        auto lock = os::InterprocessLock::tryAcquire(dir() / (std::string(kWriterLockPrefix) + nonce + ".lock"));
        if (!lock || !lock->has_value()) continue; // a live writer, or one being adopted elsewhere
        if (adoptWriterFiles(nonce, paths)) removeStatePath(dir() / (std::string(kWriterLockPrefix) + nonce + ".lock"));
    }
}

bool TelemetryClient::State::adoptWriterFiles(const std::string& nonce, const std::vector<fs::path>& paths) {
    std::vector<fs::path> taken;
    for (const auto& path : paths) {
        const std::string name = os::filePathUtf8(path.filename());
        if (startsWith(name, kSpoolAsidePrefix)) {
            adoptSpoolLines(readWhole(path)); // a drain that died before its events were saved
            taken.push_back(path);
            continue;
        }
        const std::string_view prefix = snapshotPrefixOf(name);
        if (!snapshotName(name, prefix)) {
            taken.push_back(path); // a dead writer's temporary
            continue;
        }
        const json document = json::parse(readWhole(path), nullptr, false);
        const auto version = document.is_object() ? document.find("version") : document.end();
        if (document.is_object() && version != document.end() && version->is_number_integer() &&
            version->get<std::int64_t>() > kSnapshotVersion) {
            // A newer run's queue: not ours to read, nor to delete.
            spdlog::info("Telemetry snapshot of a newer version left alone | file={} version={}", name,
                         version->get<std::int64_t>());
            continue;
        }
        taken.push_back(path);
        if (!document.is_object() || version == document.end() || !version->is_number_integer() ||
            version->get<std::int64_t>() != kSnapshotVersion || !document.contains("events") ||
            !document["events"].is_array()) {
            if (prefix == kClientEventSnapshotPrefix) {
                const char* reason = !document.is_object()                                      ? "invalid JSON document"
                                     : version == document.end() || !version->is_number_integer() ? "invalid version"
                                                                                                  : "invalid schema";
                spdlog::warn("Malformed anonymous telemetry snapshot was retired | file={} reason={}", name, reason);
            }
            continue;
        }
        if (prefix == kClientEventSnapshotPrefix) {
            std::lock_guard registryLock(registry().stateMutex);
            std::lock_guard lock(mutex);
            for (const auto& element : document["events"]) {
                if (usableClientEvent(element, false)) adoptClientEventLocked(element, true);
            }
            continue;
        }
        const EventOwner owner = prefix == kGuestSnapshotPrefix        ? EventOwner::Guest
                                 : prefix == kUnresolvedSnapshotPrefix ? EventOwner::Unresolved
                                                                       : EventOwner::Account;
        std::lock_guard lock(mutex);
        for (const auto& element : document["events"]) {
            if (!element.is_object()) continue;
            const auto type = telemetryEventTypeFromName(optionalText(element, "type"));
            const auto occurredAt = optionalInteger(element, "occurredAt");
            QueuedEvent event;
            event.eventId = optionalText(element, "eventId");
            if (!type || !occurredAt || event.eventId.empty()) continue;
            event.type = *type;
            event.occurredAt = *occurredAt;
            event.gameId = optionalText(element, "gameId");
            event.sessionId = optionalText(element, "sessionId");
            event.reason = optionalText(element, "reason");
            event.errorCode = optionalText(element, "errorCode");
            event.version = optionalText(element, "version");
            event.artifactIdentity = optionalText(element, "artifactIdentity");
            event.durationMs = optionalInteger(element, "durationMs");
            event.bytesTotal = optionalInteger(element, "bytesTotal");
            event.owner = owner;
            event.ownerFingerprint = optionalText(element, "ownerFingerprint");
            event.installationID = optionalText(element, "installationID");
            if (owner == EventOwner::Account && event.ownerFingerprint.empty()) continue;
            if (owner == EventOwner::Guest && !event.installationID.empty() && event.installationID != installationID)
                continue;
            if (std::any_of(queue.begin(), queue.end(), [&](const QueuedEvent& e) { return e.eventId == event.eventId; }))
                continue;
            if (owner == EventOwner::Account && event.ownerFingerprint == ownerFingerprint) event.ownerEpoch = ownerGeneration;
            pushLocked(std::move(event));
        }
    }
    // The adopted events are on disk under this client's name before the old files go.
    if (!saveSnapshot() || !saveClientEventSnapshot()) {
        spdlog::warn("Telemetry snapshot of an earlier run kept for a later adoption | writer={}", nonce);
        return false;
    }
    bool removed = true;
    for (const auto& path : taken) removed = removeStatePath(path) && removed;
    return removed;
}

void TelemetryClient::State::pushClientEventLocked(json event) {
    if (!enabled) return;
    const std::string id = optionalText(event, "eventId");
    if (std::any_of(clientEvents.begin(), clientEvents.end(),
                    [&](const json& queued) { return optionalText(queued, "eventId") == id; })) {
        return;
    }
    if (clientEvents.size() >= options.maxQueuedClientEvents) clientEvents.pop_front();
    clientEvents.push_back(std::move(event));
    clientEventsDirty = true;
    ++wakeSequence;
}

// Another writer's event: placed by its time, the oldest giving way when the queue is full. The
// caller holds the registry's state lock and this client's lock.
bool TelemetryClient::State::adoptClientEventLocked(json event, bool registerSession) {
    if (!enabled) return false;
    Registry& shared = registry();
    const std::string session = optionalText(event, "sessionId");
    if (shared.retiredSessionIds.count(session)) return false;
    if (registerSession) {
        shared.knownSessionIds.insert(session);
        if (auto metadata = readClientEventMetadata(event)) shared.sessionMetadata.emplace(session, std::move(*metadata));
    }
    const std::string id = optionalText(event, "eventId");
    if (std::any_of(clientEvents.begin(), clientEvents.end(),
                    [&](const json& queued) { return optionalText(queued, "eventId") == id; })) {
        return false;
    }
    clientEvents.push_back(std::move(event));
    std::stable_sort(clientEvents.begin(), clientEvents.end(), [](const json& a, const json& b) {
        return optionalInteger(a, "occurredAt").value_or(0) < optionalInteger(b, "occurredAt").value_or(0);
    });
    while (clientEvents.size() > options.maxQueuedClientEvents) clientEvents.pop_front();
    clientEventsDirty = true;
    ++wakeSequence;
    return std::any_of(clientEvents.begin(), clientEvents.end(),
                       [&](const json& queued) { return optionalText(queued, "eventId") == id; });
}

void TelemetryClient::State::adoptSpoolLines(const std::string& text) {
    std::lock_guard registryLock(registry().stateMutex);
    std::lock_guard lock(mutex);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const json line = json::parse(std::string_view(text).substr(start, end - start), nullptr, false);
        if (usableClientEvent(line)) adoptClientEventLocked(line, true);
        start = end + 1;
    }
}

bool TelemetryClient::State::saveClientEventSnapshot() {
    std::lock_guard files(registry().fileMutex);
    json events = json::array();
    {
        std::lock_guard registryLock(registry().stateMutex);
        std::lock_guard lock(mutex);
        const auto before = clientEvents.size();
        std::erase_if(clientEvents, [&](const json& e) {
            return registry().retiredSessionIds.count(optionalText(e, "sessionId")) > 0;
        });
        if (clientEvents.size() != before) clientEventsDirty = true;
        if (!clientEventsDirty) return true;
        for (const auto& event : clientEvents) events.push_back(event);
        clientEventsDirty = false;
    }
    const fs::path path = pathFor(kClientEventSnapshotPrefix);
    std::error_code error;
    fs::create_directories(dir(), error);
    const bool ok = events.empty() ? removeStatePath(path)
                                   : writeStateFile(path, compact(json{{"events", events}, {"version", kSnapshotVersion}}));
    if (!ok) {
        std::lock_guard lock(mutex);
        clientEventsDirty = true;
    }
    return ok;
}

// The spool is renamed aside under its lock, so lines appended meanwhile go to a fresh spool; the
// aside file goes only once its events are saved, and a drain killed in between leaves it for the
// next client (it carries this writer's id).
void TelemetryClient::State::drainNativeEventSpool() {
    std::lock_guard files(registry().fileMutex);
    {
        std::lock_guard lock(mutex);
        if (!enabled) return;
    }
    const fs::path aside = dir() / (std::string(kSpoolAsidePrefix) + instanceId);
    {
        auto lock = os::InterprocessLock::acquire(spoolLockPath(options.stateRoot), std::chrono::seconds(2));
        if (!lock) return;
        std::error_code error;
        if (fs::exists(aside, error)) {
            // An earlier drain of this client whose save failed: keep both, newest lines last.
            const std::string merged = readWhole(aside) + completeTail(readWhole(spoolPath(options.stateRoot)));
            if (!writeDurable(aside, merged)) return;
            removeStatePath(spoolPath(options.stateRoot));
        } else {
            fs::rename(spoolPath(options.stateRoot), aside, error);
            if (error) return; // no spool
        }
    }
    adoptSpoolLines(readWhole(aside));
    if (saveClientEventSnapshot()) removeStatePath(aside);
}

void TelemetryClient::State::flushClientEventsOnce(std::stop_token stop) {
    if (stop.stop_requested() || !applySavedCollectionPreference()) return;
    drainNativeEventSpool();
    drainNativeClientEventInbox();
    std::stop_source flushStop;
    std::vector<json> batch;
    std::uint64_t enablement = 0;
    Registry& shared = registry();
    const auto retiredBatch = [&] {
        return std::any_of(batch.begin(), batch.end(), [&](const json& e) {
            return shared.retiredSessionIds.count(optionalText(e, "sessionId")) > 0;
        });
    };
    {
        std::lock_guard registryLock(shared.stateMutex);
        std::lock_guard lock(mutex);
        if (!enabled) return;
        flushStop = deliveryStop;
        enablement = enablementGeneration;
        const auto before = clientEvents.size();
        std::erase_if(clientEvents, [&](const json& e) {
            return shared.retiredSessionIds.count(optionalText(e, "sessionId")) > 0;
        });
        if (clientEvents.size() != before) clientEventsDirty = true;
        if (!clientEvents.empty()) {
            const std::string session = optionalText(clientEvents.front(), "sessionId");
            for (const auto& event : clientEvents) {
                if (optionalText(event, "sessionId") != session) continue;
                batch.push_back(event);
                if (batch.size() >= std::clamp<std::uint64_t>(options.clientEventBatchSize, 1, 32)) break;
            }
        }
    }
    const CloudSessionRead stored = options.sessionReader(options.sessionFile, options.origin);
    const bool present = stored.status == CloudSessionReadStatus::Present;
    if (batch.empty()) {
        std::lock_guard lock(mutex);
        cloudSessionPresent = present;
        clientEventFlushDue = now() + std::chrono::milliseconds(clientEventIntervalLocked());
        return;
    }
    std::stop_callback cancel(stop, [flushStop]() mutable { flushStop.request_stop(); });
    json body = json::object();
    json events = json::array();
    for (const auto& event : batch) {
        json sent = event;
        for (const char* key : {"platform", "appVersion", "build", "osVersion", "deviceModel"}) sent.erase(key);
        events.push_back(std::move(sent));
    }
    body["events"] = std::move(events);
    for (const char* key : {"platform", "appVersion", "build", "osVersion", "deviceModel"}) {
        const std::string value = optionalText(batch.front(), key);
        if (!value.empty()) body[key] = value;
    }
    const std::string installation = readInstallationIDForCapture(options.stateRoot);
    if (!installation.empty()) body["installationID"] = installation;
    std::lock_guard postingLock(posting);
    {
        std::lock_guard lock(mutex);
        if (!enabled || flushStop.stop_requested() || enablement != enablementGeneration) return;
    }
    const TelemetryPostResult result =
        options.postClientEvents(options.origin, compact(body), options.requestTimeout, flushStop.get_token());
    bool changed = false;
    bool reached = false;
    const char* reason = "cloud unreachable";
    std::size_t queued = 0;
    {
        std::lock_guard registryLock(shared.stateMutex);
        std::lock_guard lock(mutex);
        if (!enabled || enablement != enablementGeneration) return;
        if (retiredBatch()) {
            // A deleted account's session went while the post ran: its answer is not ours to use.
            std::erase_if(clientEvents, [&](const json& e) {
                return shared.retiredSessionIds.count(optionalText(e, "sessionId")) > 0;
            });
            clientEventsDirty = true;
            clientEventBackoff = 0;
            clientEventFlushDue = now() + std::chrono::milliseconds(clientEventIntervalLocked());
            return;
        }
        cloudSessionPresent = present;
        const std::int64_t interval = clientEventIntervalLocked();
        // A valid 2xx settles the batch even when its counts do not add up: the event ids make a
        // repeat harmless, and keeping the batch would only send it again.
        if (result.delivered || result.rejected) {
            std::set<std::string> sent;
            for (const auto& event : batch) sent.insert(optionalText(event, "eventId"));
            std::erase_if(clientEvents, [&](const json& e) { return sent.count(optionalText(e, "eventId")) > 0; });
            clientEventsDirty = true;
            clientEventBackoff = 0;
            // More of the queue may be waiting: the next batch goes at once.
            clientEventFlushDue =
                result.delivered && !clientEvents.empty() ? now() : now() + std::chrono::milliseconds(interval);
            reached = result.delivered;
            if (!result.delivered) reason = "permanent client error";
        } else {
            clientEventBackoff = clientEventBackoff == 0 ? interval : clientEventBackoff * 2;
            clientEventBackoff = std::min(clientEventBackoff, options.maxBackoff);
            clientEventFlushDue = now() + std::chrono::milliseconds(std::max(clientEventBackoff, interval));
        }
        changed = noteClientEventDeliveryLocked(reached);
        queued = clientEvents.size();
    }
    if (result.delivered && result.rejectedCount && *result.rejectedCount != 0) {
        spdlog::warn("Anonymous telemetry batch contained rejected events | rejected={}", *result.rejectedCount);
    }
    if (result.delivered && !acknowledgementAddsUp(result, batch.size())) {
        spdlog::warn("Anonymous telemetry acknowledgement did not add up; the batch is settled | sent={} accepted={} "
                     "rejected={}",
                     batch.size(), *result.acceptedCount, *result.rejectedCount);
    }
    if (result.rejected) {
        spdlog::warn("Anonymous telemetry batch retired after permanent HTTP failure | status={} events={}",
                     result.status.value_or(0), batch.size());
    }
    if (changed) {
        if (reached) {
            spdlog::info("Anonymous telemetry is reaching the cloud");
        } else {
            spdlog::warn("Anonymous telemetry is not reaching the cloud | reason={} queued={}", reason, queued);
        }
    }
}

void TelemetryClient::State::resetLocked(bool enable, std::string installation) {
    ++enablementGeneration;
    ++ownerGeneration;
    ++collectionGeneration;
    enabled = enable;
    preferencePending = false;
    queue.clear();
    clientEvents.clear();
    clientEventsDirty = true;
    installationID = std::move(installation);
    playDirty = true;
    reaching.reset();
    accountBackoff = guestBackoff = 0;
    accountFlushDue = guestFlushDue = now() + std::chrono::milliseconds(options.flushInterval);
    clientEventBackoff = 0;
    clientReaching.reset();
    clientEventFlushDue = now() + std::chrono::milliseconds(clientEventIntervalLocked());
    clientHeartbeatDue = now() + std::chrono::milliseconds(options.clientHeartbeatInterval);
    textInput = TextInputTelemetry{};
    textInput.lastEdgeAt = now();
    ++wakeSequence;
}

bool TelemetryClient::State::applySavedCollectionPreference() {
    std::lock_guard files(registry().fileMutex);
    const bool forcedOff = registry().disabledRoots.count(rootKey) > 0;
    const auto saved = savedCollectionEnabled(options.stateRoot);
    std::unique_lock lock(mutex);
    if (forcedOff) return enabled;
    if (saved && !*saved && (enabled || preferencePending)) {
        lock.unlock();
        (void)eraseTelemetryFiles(options.stateRoot, TelemetryErasureScope::All, false);
        lock.lock();
        resetLocked(false, {});
        return false;
    }
    if (saved && *saved && preferencePending) {
        lock.unlock();
        std::string id = readOrCreateInstallationID(options.stateRoot);
        lock.lock();
        preferencePending = false;
        enabled = true;
        installationID = std::move(id);
    }
    return enabled;
}

void TelemetryClient::State::flushOnce(EventOwner owner, std::stop_token stop) {
    if (stop.stop_requested() || !applySavedCollectionPreference()) return;
    std::stop_source flushStop;
    {
        std::lock_guard lock(mutex);
        if (!enabled) return;
        flushStop = deliveryStop;
    }
    std::stop_callback cancel(stop, [flushStop]() mutable { flushStop.request_stop(); });
    const bool guest = owner == EventOwner::Guest;
    const std::string readId = guest ? readInstallationID(options.stateRoot) : std::string();

    std::vector<QueuedEvent> batch;
    std::uint64_t generation = 0;
    std::uint64_t enablement = 0;
    std::string token;
    {
        std::lock_guard lock(mutex);
        (guest ? guestFlushDue : accountFlushDue) = now() + std::chrono::milliseconds(options.flushInterval);
        if (!identityKnown) return;
        if (guest) {
            if (readId.empty()) return;
            if (readId != installationID) {
                installationID = readId;
                playDirty = true;
            }
            for (auto& event : queue) {
                if (event.owner == EventOwner::Guest && event.installationID.empty()) {
                    event.installationID = installationID;
                    playDirty = true;
                }
            }
        }
        const auto before = queue.size();
        std::erase_if(queue, [&](const QueuedEvent& e) {
            if (e.owner == EventOwner::Account)
                return e.ownerFingerprint != ownerFingerprint || e.ownerEpoch != ownerGeneration;
            return e.owner == EventOwner::Guest && !e.installationID.empty() && !installationID.empty() &&
                   e.installationID != installationID;
        });
        if (queue.size() != before) playDirty = true;
        if (!guest && sessionToken.empty()) return;
        const QueuedEvent* first = nullptr;
        for (const auto& event : queue) {
            if (event.owner != owner) continue;
            if (!first) first = &event;
            if (event.ownerEpoch == first->ownerEpoch && event.ownerFingerprint == first->ownerFingerprint &&
                event.installationID == first->installationID) {
                batch.push_back(event);
                if (batch.size() >= options.batchSize) break;
            }
        }
        if (batch.empty()) return;
        generation = ownerGeneration;
        enablement = enablementGeneration;
        token = sessionToken;
    }
    if (guest) {
        if (readInstallationID(options.stateRoot) != batch.front().installationID) return;
    } else {
        const CloudSessionRead stored = options.sessionReader(options.sessionFile, options.origin);
        if (stored.status != CloudSessionReadStatus::Present || stored.session != token ||
            tokenFingerprint(token) != batch.front().ownerFingerprint) {
            return;
        }
    }
    json body = json::object();
    json events = json::array();
    for (const auto& event : batch) events.push_back(eventJson(event, false));
    body["events"] = std::move(events);
    if (!options.appVersion.empty()) body["appVersion"] = options.appVersion;
    if (!options.platform.empty()) body["platform"] = options.platform;
    const std::string installation = guest ? batch.front().installationID : readInstallationIDForCapture(options.stateRoot);
    if (!installation.empty()) body["installationID"] = installation;
    const std::string text = compact(body);
    if (stop.stop_requested() || flushStop.stop_requested() || !applySavedCollectionPreference()) return;
    if (options.beforePostingLockHook) options.beforePostingLockHook();

    std::lock_guard postingLock(posting);
    {
        std::lock_guard lock(mutex);
        if (!enabled || flushStop.stop_requested() || enablement != enablementGeneration) return;
        if (!guest && generation != ownerGeneration) return;
        if (guest && installationID != batch.front().installationID) return;
    }
    const TelemetryPostResult result =
        guest ? options.postGuestBatch(options.origin, text, options.requestTimeout, flushStop.get_token())
              : options.postBatch(options.origin, token, text, options.requestTimeout, flushStop.get_token());
    bool changed = false;
    bool reachingNow = false;
    std::size_t queued = 0;
    {
        std::lock_guard lock(mutex);
        if (!guest && generation != ownerGeneration) return;
        if (guest && installationID != batch.front().installationID) return;
        std::int64_t& backoff = guest ? guestBackoff : accountBackoff;
        SteadyTime& due = guest ? guestFlushDue : accountFlushDue;
        // A valid 2xx acknowledgement settles the batch even when its counts do not add up: the
        // cloud has the events, and their ids keep a repeat harmless, so keeping them would only
        // send them again.
        if (result.delivered || result.rejected) {
            std::set<std::string> sent;
            for (const auto& event : batch) sent.insert(event.eventId);
            std::erase_if(queue, [&](const QueuedEvent& e) { return sent.count(e.eventId) > 0; });
            playDirty = true;
            backoff = 0;
            due = now() + std::chrono::milliseconds(options.flushInterval);
        } else {
            backoff = backoff == 0 ? options.flushInterval : backoff * 2;
            backoff = std::min(backoff, options.maxBackoff);
            due = now() + std::chrono::milliseconds(std::max(backoff, options.flushInterval));
        }
        reachingNow = result.delivered;
        changed = !reaching || *reaching != reachingNow;
        reaching = reachingNow;
        queued = queue.size();
    }
    if (result.delivered && result.rejectedCount && *result.rejectedCount != 0) {
        spdlog::warn("Play telemetry batch contained rejected events | rejected={}", *result.rejectedCount);
    }
    if (result.delivered && (*result.acceptedCount > batch.size() ||
                             batch.size() - *result.acceptedCount != *result.rejectedCount)) {
        spdlog::warn("Play telemetry acknowledgement did not add up; the batch is settled | sent={} accepted={} "
                     "rejected={}",
                     batch.size(), *result.acceptedCount, *result.rejectedCount);
    }
    if (changed) {
        const char* reason = "cloud unreachable";
        if (result.unauthorized) reason = guest ? "guest endpoint unauthorized" : "not signed in";
        logDeliveryState(reachingNow, reason, queued);
    }
}

void TelemetryClient::State::run(std::stop_token stop) {
    loadSnapshot();
    drainNativeEventSpool();
    drainNativeClientEventInbox();
    try {
        const CloudSessionRead stored = options.sessionReader(options.sessionFile, options.origin);
        std::lock_guard lock(mutex);
        cloudSessionPresent = stored.status == CloudSessionReadStatus::Present;
        clientEventFlushDue = now() + std::chrono::milliseconds(clientEventIntervalLocked());
    } catch (...) {
    }
    saveSnapshot();
    saveClientEventSnapshot();
    std::chrono::milliseconds pause(100);
    bool pauseLogged = false;
    while (!stop.stop_requested()) {
        if (!completePendingTelemetryErasure(options.stateRoot)) {
            if (!pauseLogged) spdlog::warn("Telemetry posting is paused while pending local erasure is retried");
            pauseLogged = true;
            std::unique_lock lock(mutex);
            const auto until = std::chrono::steady_clock::now() + pause;
            wake.wait_until(lock, until, [&] { return stopping; });
            pause = std::min(pause * 2, std::chrono::milliseconds(60000));
            continue;
        }
        pause = std::chrono::milliseconds(100);
        pauseLogged = false;
        bool guestDue = false;
        bool accountDue = false;
        bool clientDue = false;
        bool drainNow = false;
        {
            std::unique_lock lock(mutex);
            SteadyTime deadline = std::min({accountFlushDue, guestFlushDue, clientEventFlushDue});
            if (const auto heartbeat = nextHeartbeatDeadlineLocked()) deadline = std::min(deadline, *heartbeat);
            if (!cloudSessionPresent) deadline = std::min(deadline, clientHeartbeatDue);
            if (const auto desync = textInput.pendingDue()) deadline = std::min(deadline, *desync);
            if (firstUnresolvedAt && !unresolvedWarned)
                deadline = std::min(deadline, *firstUnresolvedAt + std::chrono::seconds(60));
            // A snapshot that could not be saved is tried again within a second.
            if (playDirty || clientEventsDirty) deadline = std::min(deadline, now() + std::chrono::seconds(1));
            // Deadlines are on the client's clock; the wait is on the system's steady clock.
            const auto wait = std::max(std::chrono::milliseconds(1),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now()));
            wake.wait_until(lock, std::chrono::steady_clock::now() + wait, [&] {
                return stopping || immediateFlushRequested || wakeRequested || wakeSequence != plannedSequence;
            });
            if (stopping) break;
            plannedSequence = wakeSequence;
            if (immediateFlushRequested) {
                immediateFlushRequested = false;
                guestFlushDue = accountFlushDue = clientEventFlushDue = now();
            }
            drainNow = std::exchange(wakeRequested, false);
            if (firstUnresolvedAt && !unresolvedWarned && now() - *firstUnresolvedAt >= std::chrono::seconds(60)) {
                // Events wait for an owner that the sign-in side never named.
                unresolvedWarned = true;
                spdlog::error("Play telemetry identity was never published by native auth");
            }
        }
        try {
            emitDueHeartbeat();
            emitDueClientHeartbeat();
            emitDueTextInputDesync();
        } catch (const std::exception& error) {
            spdlog::warn("Telemetry heartbeat failed | error={}", error.what());
        }
        {
            std::lock_guard lock(mutex);
            guestDue = guestFlushDue <= now();
            accountDue = accountFlushDue <= now();
            clientDue = clientEventFlushDue <= now();
        }
        try {
            if (drainNow) {
                drainNativeEventSpool();
                drainNativeClientEventInbox();
                saveSnapshot();
                saveClientEventSnapshot();
            }
            if (guestDue || accountDue) saveSnapshot();
            if (guestDue) flushOnce(EventOwner::Guest, stop);
            if (accountDue) flushOnce(EventOwner::Account, stop);
            if (clientDue) flushClientEventsOnce(stop);
        } catch (const std::exception& error) {
            spdlog::warn("Telemetry flush failed | error={}", error.what());
        }
        saveSnapshot();
        saveClientEventSnapshot();
    }
    if (completePendingTelemetryErasure(options.stateRoot)) {
        if (!saveSnapshot()) saveSnapshot();
        drainNativeEventSpool();
        try {
            drainNativeClientEventInbox();
        } catch (...) {
        }
        if (!saveClientEventSnapshot()) saveClientEventSnapshot();
    }
}

void TelemetryClient::State::emitDueHeartbeat() {
    TelemetryEvent event;
    CapturedOwner owner;
    {
        std::lock_guard lock(mutex);
        const SteadyTime at = now();
        if (!enabled || !launch || launch->failed || !launch->foreground.running || !launch->nextHeartbeatAt ||
            at < *launch->nextHeartbeatAt) {
            return;
        }
        launch->heartbeatSent = true;
        launch->nextHeartbeatAt = at + std::chrono::milliseconds(options.heartbeatInterval);
        owner = captureOwnerLocked();
        event.type = TelemetryEventType::Heartbeat;
        event.gameId = launch->gameId;
        event.sessionId = launch->sessionId;
        event.durationMs = foregroundMs(launch->foreground, at);
    }
    recordIfGeneration(std::move(event), owner);
}

void TelemetryClient::State::emitDueClientHeartbeat() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex);
        if (!enabled || cloudSessionPresent || now() < clientHeartbeatDue) return;
        generation = enablementGeneration;
    }
    const CloudSessionRead stored = options.sessionReader(options.sessionFile, options.origin);
    ClientEventRecord heartbeat;
    {
        std::lock_guard files(registry().fileMutex);
        std::lock_guard lock(mutex);
        if (!enabled || generation != enablementGeneration) return;
        cloudSessionPresent = stored.status == CloudSessionReadStatus::Present;
        clientHeartbeatDue = now() + std::chrono::milliseconds(options.clientHeartbeatInterval);
        if (cloudSessionPresent) return;
        heartbeat.type = ClientEventType::preloginHeartbeat;
        heartbeat.elapsedMs = wholeMs(processStart, now());
    }
    enqueueClientEvent(std::move(heartbeat));
}

void TelemetryClient::State::emitDueTextInputDesync() {
    const auto [away, generation] = lifecycleSnapshot();
    std::vector<ClientEventRecord> records;
    {
        std::lock_guard lock(mutex);
        if (!enabled) return;
        const SteadyTime at = now();
        synchronizeTextInputLifecycleLocked(away, generation, at);
        if (lifecycleAwayLocked(away)) {
            textInput.clearDesync();
            return;
        }
        const auto due = textInput.pendingDue();
        if (!due || *due > at) return;
        textInput.observeDesync(at, records);
    }
    for (auto& record : records) recordClientEvent(std::move(record));
}

void TelemetryClient::State::recordClientEvent(ClientEventRecord input) {
    try {
        ClientEventRecord record = normalizeClientEventRecord(std::move(input));
        if (!clientEventRecordValid(record)) return;
        if (!claimClientEventBudget(options.stateRoot, record.type, std::chrono::steady_clock::now())) return;
        if (record.type == ClientEventType::hostReadStale) {
            // One stale read per root and reason a minute.
            Registry& shared = registry();
            std::lock_guard registryLock(shared.stateMutex);
            const SteadyTime at = now();
            auto& times = shared.staleReadTimes[rootKey];
            const auto last = times.find(record.reason);
            if (last != times.end() && at - last->second < std::chrono::seconds(60)) return;
            times[record.reason] = at;
        }
        enqueueClientEvent(std::move(record));
    } catch (...) {
    }
}

void TelemetryClient::State::enqueueClientEvent(ClientEventRecord record) {
    try {
        ClientEventSessionMetadata metadata;
        metadata.platform = options.platform;
        metadata.appVersion = options.appVersion;
        metadata.build = options.build;
        metadata.osVersion = options.osVersion;
        metadata.deviceModel = options.deviceModel;
        const std::string eventId = mintUuidV4();
        if (eventId.empty()) return;
        Registry& shared = registry();
        {
            std::lock_guard registryLock(shared.stateMutex);
            std::lock_guard lock(mutex);
            if (stopping || !enabled) return;
            const std::string session = shared.processSessionId;
            std::erase_if(clientEvents, [&](const json& e) {
                return shared.retiredSessionIds.count(optionalText(e, "sessionId")) > 0;
            });
            shared.knownSessionIds.insert(session);
            shared.sessionMetadata.emplace(session, normalizeClientEventMetadata(metadata));
            if (lastClientEventSessionId != session) {
                lastClientEventSessionId = session;
                clientEventBackoff = 0;
                clientEventFlushDue = now() + std::chrono::milliseconds(clientEventIntervalLocked());
            }
            pushClientEventLocked(clientEventJson(eventId, record, nowSeconds(), session, metadata));
            ++wakeSequence;
        }
        wake.notify_all();
    } catch (...) {
    }
}

// Each client takes the native events recorded for its own root, in the order they were recorded.
void TelemetryClient::State::drainNativeClientEventInbox() {
    Registry& shared = registry();
    std::lock_guard files(shared.fileMutex);
    std::vector<NativeClientEvent> taken;
    {
        std::lock_guard inbox(shared.inboxMutex);
        for (auto it = shared.inbox.begin(); it != shared.inbox.end();) {
            if (it->rootKey == rootKey) {
                taken.push_back(std::move(*it));
                it = shared.inbox.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (taken.empty()) return;
    {
        std::lock_guard registryLock(shared.stateMutex);
        std::lock_guard lock(mutex);
        for (auto& e : taken) {
            if (shared.retiredSessionIds.count(e.sessionId)) continue;
            shared.knownSessionIds.insert(e.sessionId);
            shared.sessionMetadata.emplace(e.sessionId, e.metadata);
            adoptClientEventLocked(clientEventJson(e.eventId, e.record, e.occurredAt, e.sessionId, e.metadata), false);
        }
    }
    wake.notify_all();
}

void TelemetryClient::State::applyTextInputEdge(
    const std::function<void(TextInputTelemetry&, SteadyTime, std::vector<ClientEventRecord>&)>& edge,
    std::optional<SteadyTime> given) {
    std::vector<ClientEventRecord> records;
    bool replan = false;
    try {
        const auto [away, generation] = lifecycleSnapshot();
        std::lock_guard lock(mutex);
        if (!enabled) return;
        const SteadyTime at = now();
        const SteadyTime edgeAt = given.value_or(at);
        const auto before = textInput.pendingDue();
        synchronizeTextInputLifecycleLocked(away, generation, at);
        edge(textInput, edgeAt, records);
        if (lifecycleAwayLocked(away)) {
            textInput.clearDesync();
            std::erase_if(records, [](const ClientEventRecord& r) { return r.type == ClientEventType::textInputDesync; });
        }
        replan = textInput.pendingDue() != before;
        if (replan) ++wakeSequence;
    } catch (...) {
        return;
    }
    if (replan) wake.notify_all();
    for (auto& record : records) recordClientEvent(std::move(record));
}

TelemetryClient::TelemetryClient() = default;

TelemetryClient::TelemetryClient(Options options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    bool firstOfLaunch = false;
    s.options = std::move(options);
    s.options.maxQueuedEvents = std::max<std::uint64_t>(1, s.options.maxQueuedEvents);
    s.options.batchSize = std::max<std::uint64_t>(1, s.options.batchSize);
    if (!s.options.sessionReader) s.options.sessionReader = readCloudSession;
    if (!s.options.postBatch) s.options.postBatch = postTelemetryBatch;
    if (!s.options.postGuestBatch) s.options.postGuestBatch = postGuestTelemetryBatch;
    if (!s.options.postClientEvents) s.options.postClientEvents = postClientEventBatch;
    s.options.maxQueuedClientEvents = std::max<std::uint64_t>(1, s.options.maxQueuedClientEvents);
    s.instanceId = hex16(draw64());
    s.rootKey = stateRootKey(s.options.stateRoot);
    s.accountFlushDue = s.guestFlushDue = s.now() + std::chrono::milliseconds(s.options.flushInterval);
    s.clientEventFlushDue = s.now() + std::chrono::milliseconds(s.options.clientEventInterval);

    Registry& shared = registry();
    {
        std::lock_guard files(shared.fileMutex);
        std::error_code error;
        fs::create_directories(s.dir(), error);
        // Held for the client's life: it tells other clients that this writer's files are in use.
        auto lock = os::InterprocessLock::tryAcquire(s.dir() / (std::string(kWriterLockPrefix) + s.instanceId + ".lock"));
        if (lock && lock->has_value()) s.writerLock = std::move(**lock);
        const fs::path note = s.dir() / kEnvironmentOptOutNote;
        if (fs::exists(note, error) &&
            eraseTelemetryFiles(s.options.stateRoot, TelemetryErasureScope::All, false)) {
            removeStatePath(note);
        }
        const auto saved = savedCollectionEnabled(s.options.stateRoot);
        if (!saved) {
            s.enabled = false;
            s.preferencePending = true;
        } else if (!*saved || shared.disabledRoots.count(s.rootKey)) {
            s.enabled = false;
            shared.disabledRoots.insert(s.rootKey);
            (void)eraseTelemetryFiles(s.options.stateRoot, TelemetryErasureScope::All, false);
        }
        if (completePendingTelemetryErasure(s.options.stateRoot) && s.enabled) {
            s.installationID = readOrCreateInstallationID(s.options.stateRoot);
        }
    }
    {
        std::lock_guard lock(shared.stateMutex);
        auto [launchState, made] = shared.launchStates.try_emplace(s.options.launchKey, s.now(), false);
        (void)made;
        s.processStart = launchState->second.first;
        firstOfLaunch = !launchState->second.second;
        launchState->second.second = true;
        shared.knownSessionIds.insert(shared.processSessionId);
        ClientEventSessionMetadata metadata;
        metadata.platform = s.options.platform;
        metadata.appVersion = s.options.appVersion;
        metadata.build = s.options.build;
        metadata.osVersion = s.options.osVersion;
        metadata.deviceModel = s.options.deviceModel;
        shared.sessionMetadata.emplace(shared.processSessionId, normalizeClientEventMetadata(std::move(metadata)));
        s.lastClientEventSessionId = shared.processSessionId;
        s.clientHeartbeatDue = s.now() + std::chrono::milliseconds(s.options.clientHeartbeatInterval);
        s.textInput.lastEdgeAt = s.now();
        shared.liveClients.insert(this);
        s.registered = true;
    }
    if (s.options.initialSession) {
        try {
            const CloudSessionRead read = s.options.initialSession();
            if (read.status == CloudSessionReadStatus::Present) {
                publishIdentity(read.session);
            } else {
                publishIdentity(std::nullopt);
            }
        } catch (...) {
        }
    }
    // The launch is told once per launch key and process, by its first client.
    if (firstOfLaunch) {
        ClientEventRecord launched;
        launched.type = ClientEventType::appLaunch;
        launched.elapsedMs = wholeMs(s.processStart, s.now());
        s.enqueueClientEvent(std::move(launched));
    }
    s.flusher = std::thread([this, stop = s.flusherStop.get_token()] { state_->run(stop); });
}

TelemetryClient::~TelemetryClient() {
    if (!state_) return;
    TelemetryClient::shutdown();
    if (state_->registered) {
        std::lock_guard lock(registry().stateMutex);
        registry().liveClients.erase(this);
    }
}

void TelemetryClient::record(TelemetryEvent event) {
    if (!state_) return;
    try {
        State& s = *state_;
        QueuedEvent queued = s.makeQueued(std::move(event));
        {
            std::lock_guard lock(s.mutex);
            if (s.stopping || !s.enabled) return;
            s.pushLocked(std::move(queued));
        }
        s.wake.notify_all();
    } catch (...) {
    }
}

void TelemetryClient::shutdown() {
    if (!state_) return;
    State& s = *state_;
    std::lock_guard lifecycle(s.lifecycle);
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) return;
    }
    s.flusherStop.request_stop();
    // What is still open ends with the run and is saved with the queue.
    closeOpenSessions();
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.wake.notify_all();
    if (s.flusher.joinable()) s.flusher.join();
    // Nothing is written after this: a later client may adopt what was saved.
    std::lock_guard files(registry().fileMutex);
    if (s.writerLock) {
        removeStatePath(s.dir() / (std::string(kWriterLockPrefix) + s.instanceId + ".lock"));
        s.writerLock->close();
    }
}

void TelemetryClient::publishIdentity(std::optional<std::string> sessionToken) {
    if (!state_) return;
    State& s = *state_;
    std::lock_guard identity(s.identity);
    {
        std::lock_guard lock(s.mutex);
        s.applyIdentityLocked(std::move(sessionToken));
    }
    s.wake.notify_all();
}

void TelemetryClient::publishIdentityFromSession(std::optional<std::string> expected) {
    if (!state_) return;
    State& s = *state_;
    try {
        std::lock_guard identity(s.identity);
        const CloudSessionRead stored = s.options.sessionReader(s.options.sessionFile, s.options.origin);
        const bool present = stored.status == CloudSessionReadStatus::Present;
        if (expected ? !(present && stored.session == *expected) : present) return;
        {
            std::lock_guard lock(s.mutex);
            s.applyIdentityLocked(std::move(expected));
        }
        s.wake.notify_all();
    } catch (...) {
    }
}

bool TelemetryClient::setEnabled(bool enable) {
    if (!state_) return false;
    State& s = *state_;
    try {
        Registry& shared = registry();
        std::lock_guard files(shared.fileMutex);
        {
            std::lock_guard lock(s.mutex);
            if (s.enabled == enable && (enable || !s.preferencePending)) return true;
        }
        shared.disabledRoots.insert(s.rootKey);
        {
            // Native events, budgets and marks of the root belong to the choice that is ending.
            std::lock_guard stateLock(shared.stateMutex);
            std::lock_guard inbox(shared.inboxMutex);
            std::erase_if(shared.inbox, [&](const NativeClientEvent& e) { return e.rootKey == s.rootKey; });
            shared.budgets.erase(s.rootKey);
            shared.shellLifecycle.erase(s.rootKey);
            shared.staleReadTimes.erase(s.rootKey);
        }
        const auto saved = savedCollectionEnabled(s.options.stateRoot);
        const bool erased = eraseTelemetryFiles(s.options.stateRoot, TelemetryErasureScope::All, false);
        bool outcome = false;
        std::string installation;
        if (enable && saved && *saved && erased) {
            outcome = true;
            installation = readOrCreateInstallationID(s.options.stateRoot);
        }
        std::vector<std::stop_source> cancelled;
        {
            std::lock_guard registryLock(shared.stateMutex);
            for (TelemetryClient* client : shared.liveClients) {
                if (!client->state_ || client->state_->rootKey != s.rootKey) continue;
                State& other = *client->state_;
                {
                    std::lock_guard lock(other.mutex);
                    cancelled.push_back(std::exchange(other.deliveryStop, std::stop_source()));
                    other.resetLocked(outcome, installation);
                }
                other.wake.notify_all();
            }
        }
        for (auto& source : cancelled) source.request_stop();
        if (outcome) shared.disabledRoots.erase(s.rootKey);
        return outcome == enable;
    } catch (...) {
        return false;
    }
}

bool TelemetryClient::eraseForAccountDeletion() {
    if (!state_) return false;
    const bool erased = eraseTelemetryStateForAccountDeletion(state_->options.stateRoot);
    std::vector<TelemetryClient*> clients;
    {
        std::lock_guard registryLock(registry().stateMutex);
        clients.assign(registry().liveClients.begin(), registry().liveClients.end());
    }
    // The process's client-event session went with the account; every client starts afresh.
    const std::string session = clientEventProcessSessionId();
    // A collecting client goes on as a guest under a new installation id, made once for the root.
    std::map<std::string, std::string> freshInstallations;
    for (TelemetryClient* client : clients) {
        if (!client->state_) continue;
        State& s = *client->state_;
        std::stop_source old;
        {
            std::lock_guard lock(s.mutex);
            old = std::exchange(s.deliveryStop, std::stop_source());
            ++s.enablementGeneration;
            ++s.collectionGeneration;
        }
        old.request_stop();
        std::lock_guard posting(s.posting);
        std::lock_guard identity(s.identity);
        bool collecting = false;
        {
            std::lock_guard lock(s.mutex);
            collecting = s.enabled;
        }
        std::string fresh;
        if (collecting && erased) {
            auto [it, made] = freshInstallations.try_emplace(s.rootKey);
            if (made) it->second = readOrCreateInstallationID(s.options.stateRoot);
            fresh = it->second;
        }
        {
            std::lock_guard lock(s.mutex);
            if (!s.ownerFingerprint.empty()) s.retiredFingerprints.insert(s.ownerFingerprint);
            s.identityKnown = true;
            s.sessionToken.clear();
            s.ownerFingerprint.clear();
            s.installationID = fresh;
            ++s.ownerGeneration;
            s.queue.clear();
            s.clientEvents.clear();
            s.clientEventsDirty = true;
            s.playDirty = true;
            s.reaching.reset();
            s.lastClientEventSessionId = session;
            s.clientEventBackoff = 0;
            s.cloudSessionPresent = false;
            s.clientReaching.reset();
            s.clientEventFlushDue = s.now() + std::chrono::milliseconds(s.options.clientEventInterval);
            s.clientHeartbeatDue = s.now() + std::chrono::milliseconds(s.options.clientHeartbeatInterval);
            ++s.wakeSequence;
        }
        s.wake.notify_all();
    }
    return erased;
}

bool TelemetryClient::eraseAuthenticatedStateForAccountChange() {
    if (!state_) return false;
    State& s = *state_;
    const bool erased = eraseWithMarker(s.options.stateRoot, TelemetryErasureScope::Authenticated);
    std::stop_source old;
    {
        std::lock_guard lock(s.mutex);
        old = std::exchange(s.deliveryStop, std::stop_source());
        ++s.enablementGeneration;
        ++s.accountGeneration;
        if (!s.ownerFingerprint.empty()) s.retiredFingerprints.insert(s.ownerFingerprint);
        ++s.ownerGeneration;
        std::erase_if(s.queue, [](const QueuedEvent& e) { return e.owner == EventOwner::Account; });
        s.playDirty = true;
        s.reaching.reset();
        ++s.wakeSequence;
    }
    old.request_stop();
    s.wake.notify_all();
    return erased;
}

void TelemetryClient::requestFlush() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->immediateFlushRequested = true;
        ++state_->wakeSequence;
    }
    state_->wake.notify_all();
}

namespace {
TelemetryEvent playEvent(TelemetryEventType type, std::string gameId, std::string sessionId,
                         std::optional<std::int64_t> durationMs = std::nullopt, std::string reason = {}) {
    TelemetryEvent event;
    event.type = type;
    event.gameId = std::move(gameId);
    event.sessionId = std::move(sessionId);
    event.durationMs = durationMs;
    event.reason = std::move(reason);
    return event;
}

constexpr std::array<std::string_view, 6> kGameLaunchFailureReasons = {
    "boot_watchdog", "realm_failed", "runtime_failed", "start_failed", "prepare_failed", "unknown"};

using Recorded = std::vector<std::pair<TelemetryEvent, TelemetryClient::CapturedOwner>>;
} // namespace

std::string TelemetryClient::sessionIdFor(std::uint64_t key) const {
    return state_ ? state_->sessionIdFor(key) : std::string();
}

void TelemetryClient::sessionStarted(std::uint64_t key, std::string_view gameId, std::chrono::milliseconds launchDuration) {
    if (!state_) return;
    State& s = *state_;
    try {
        Recorded out;
        {
            std::lock_guard lock(s.mutex);
            const SteadyTime at = s.now();
            if (!s.enabled || (s.launch && s.launch->key == key)) return;
            const CapturedOwner owner = s.captureOwnerLocked();
            const bool suspended = s.suspendedSince.has_value();
            const std::string id = s.sessionIdFor(key);
            if (s.launch && !s.launch->exitRecorded) {
                out.emplace_back(playEvent(TelemetryEventType::GameExit, s.launch->gameId, s.launch->sessionId,
                                           State::foregroundMs(s.launch->foreground, at), "shutdown"),
                                 owner);
            }
            // Time the client spent suspended during the launch is not launch time.
            const std::int64_t d = std::max<std::int64_t>(0, launchDuration.count());
            const std::int64_t overlap = s.backgroundOverlapLocked(at - std::chrono::milliseconds(d), at);
            State::ActiveLaunch open;
            open.key = key;
            open.gameId = std::string(gameId);
            open.sessionId = open.launchSessionId = id;
            open.owner = owner;
            open.launchMs = overlap >= d ? 0 : d - overlap;
            if (!suspended) {
                open.launchClockSince = at;
                open.foreground = State::SessionClock{0, at, true};
                open.nextHeartbeatAt = at + std::chrono::milliseconds(s.options.heartbeatInterval);
            }
            open.exitRecorded = suspended;
            s.launch = std::move(open);
            ++s.wakeSequence;
            out.emplace_back(playEvent(TelemetryEventType::GameLaunch, std::string(gameId), id), owner);
            if (suspended) {
                out.emplace_back(playEvent(TelemetryEventType::GameExit, std::string(gameId), id, 0, "shutdown"), owner);
            }
        }
        for (auto& [event, owner] : out) s.recordIfGeneration(std::move(event), owner);
    } catch (...) {
    }
}

namespace {
// Each launch milestone once per session, with the launch time so far.
template <typename State, typename Flag>
void recordSessionMilestone(State& s, std::uint64_t key, TelemetryEventType type, Flag flag) {
    try {
        TelemetryEvent event;
        TelemetryClient::CapturedOwner owner;
        {
            std::lock_guard lock(s.mutex);
            if (!s.enabled || !s.launch || s.launch->key != key || (*s.launch).*flag) return;
            (*s.launch).*flag = true;
            const SteadyTime at = s.now();
            event = playEvent(type, s.launch->gameId, s.launch->launchSessionId, s.launchTimeLocked(*s.launch, at));
            owner = s.launch->owner;
            if (type == TelemetryEventType::GameFirstFrame) {
                // The first heartbeat comes soon after the first frame instead of minutes after the start.
                if (!s.launch->failed && s.launch->foreground.running && !s.launch->heartbeatSent) {
                    const SteadyTime soon = at + std::chrono::milliseconds(s.options.firstHeartbeatDelay);
                    s.launch->nextHeartbeatAt =
                        s.launch->nextHeartbeatAt ? std::min(*s.launch->nextHeartbeatAt, soon) : soon;
                }
                ++s.wakeSequence;
            }
        }
        s.recordIfGeneration(std::move(event), owner);
    } catch (...) {
    }
}
} // namespace

void TelemetryClient::sessionPresented(std::uint64_t key) {
    if (state_) recordSessionMilestone(*state_, key, TelemetryEventType::GameFirstFrame, &State::ActiveLaunch::presented);
}

void TelemetryClient::sessionRealmLoaded(std::uint64_t key) {
    if (state_) recordSessionMilestone(*state_, key, TelemetryEventType::GameRealmLoaded, &State::ActiveLaunch::realmLoaded);
}

void TelemetryClient::sessionBridgeReady(std::uint64_t key) {
    if (state_) recordSessionMilestone(*state_, key, TelemetryEventType::GameBridgeReady, &State::ActiveLaunch::bridgeReady);
}

void TelemetryClient::sessionLaunchFailed(std::uint64_t key, std::string_view gameId, std::string_view code) {
    if (!state_) return;
    State& s = *state_;
    try {
        const bool known = std::find(kGameLaunchFailureReasons.begin(), kGameLaunchFailureReasons.end(), code) !=
                           kGameLaunchFailureReasons.end();
        TelemetryEvent event = playEvent(TelemetryEventType::GameLaunchFailed, std::string(gameId), {});
        event.reason = known ? std::string(code) : std::string("unknown");
        CapturedOwner owner;
        {
            std::lock_guard lock(s.mutex);
            if (!s.enabled) return;
            owner = s.captureOwnerLocked();
            if (s.launch && s.launch->key == key) {
                if (s.launch->presented) return;
                s.launch->failed = true;
                s.launch->nextHeartbeatAt.reset();
                event.sessionId = s.launch->launchSessionId;
                event.durationMs = s.launchTimeLocked(*s.launch, s.now());
                owner = s.launch->owner;
            }
        }
        s.recordIfGeneration(std::move(event), owner);
    } catch (...) {
    }
}

void TelemetryClient::sessionEnded(std::uint64_t key, std::string_view reason) {
    if (!state_) return;
    State& s = *state_;
    try {
        TelemetryEvent event;
        CapturedOwner owner;
        {
            std::lock_guard lock(s.mutex);
            if (!s.enabled || !s.launch || s.launch->key != key) return;
            owner = s.captureOwnerLocked();
            event = playEvent(TelemetryEventType::GameExit, s.launch->gameId, s.launch->sessionId,
                              State::foregroundMs(s.launch->foreground, s.now()), std::string(reason));
            s.launch.reset();
        }
        s.recordIfGeneration(std::move(event), owner);
    } catch (...) {
    }
}

void TelemetryClient::launcherShown(std::uint64_t key) {
    if (!state_) return;
    State& s = *state_;
    try {
        Recorded out;
        {
            std::lock_guard lock(s.mutex);
            const SteadyTime at = s.now();
            if (!s.enabled || (s.visit && s.visit->key == key)) return;
            const CapturedOwner owner = s.captureOwnerLocked();
            const bool suspended = s.suspendedSince.has_value();
            const std::string id = s.sessionIdFor(key);
            if (s.visit && !s.visit->closeRecorded) {
                out.emplace_back(playEvent(TelemetryEventType::CatalogClose, {}, s.visit->sessionId,
                                           State::foregroundMs(s.visit->visible, at)),
                                 owner);
            }
            State::LauncherVisit open;
            open.key = key;
            open.sessionId = id;
            open.visible = State::SessionClock{0, at, !suspended};
            open.closeRecorded = suspended;
            s.visit = std::move(open);
            out.emplace_back(playEvent(TelemetryEventType::CatalogOpen, {}, id), owner);
            if (suspended) out.emplace_back(playEvent(TelemetryEventType::CatalogClose, {}, id, 0), owner);
        }
        for (auto& [event, owner] : out) s.recordIfGeneration(std::move(event), owner);
    } catch (...) {
    }
}

void TelemetryClient::launcherHidden(std::uint64_t key) {
    if (!state_) return;
    State& s = *state_;
    try {
        TelemetryEvent event;
        CapturedOwner owner;
        {
            std::lock_guard lock(s.mutex);
            if (!s.enabled || !s.visit || s.visit->key != key) return;
            owner = s.captureOwnerLocked();
            event = playEvent(TelemetryEventType::CatalogClose, {}, s.visit->sessionId,
                              State::foregroundMs(s.visit->visible, s.now()));
            s.visit.reset();
        }
        s.recordIfGeneration(std::move(event), owner);
    } catch (...) {
    }
}

void TelemetryClient::closeOpenSessions() {
    if (!state_) return;
    State& s = *state_;
    try {
        Recorded out;
        {
            std::lock_guard lock(s.mutex);
            const SteadyTime at = s.now();
            const CapturedOwner owner = s.captureOwnerLocked();
            if (s.launch && !s.launch->exitRecorded) {
                out.emplace_back(playEvent(TelemetryEventType::GameExit, s.launch->gameId, s.launch->sessionId,
                                           State::foregroundMs(s.launch->foreground, at), "shutdown"),
                                 owner);
            }
            if (s.visit && !s.visit->closeRecorded) {
                out.emplace_back(playEvent(TelemetryEventType::CatalogClose, {}, s.visit->sessionId,
                                           State::foregroundMs(s.visit->visible, at)),
                                 owner);
            }
            s.launch.reset();
            s.visit.reset();
        }
        for (auto& [event, owner] : out) s.recordIfGeneration(std::move(event), owner);
    } catch (...) {
    }
}

void TelemetryClient::launcherReady(std::uint64_t key) {
    if (!state_) return;
    State& s = *state_;
    ClientEventRecord record;
    {
        std::lock_guard lock(s.mutex);
        if (!s.enabled || !s.visit || s.visit->key != key || s.visit->readyRecorded) return;
        s.visit->readyRecorded = true;
        record.type = ClientEventType::launcherReady;
        record.elapsedMs = wholeMs(s.processStart, s.now());
    }
    s.recordClientEvent(std::move(record));
}

void TelemetryClient::recordClientEvent(ClientEventRecord record) {
    if (state_) state_->recordClientEvent(std::move(record));
}

namespace {
ClientEventRecord lifecycleEvent(ClientEventType type, std::string reason, std::optional<std::int64_t> elapsed) {
    ClientEventRecord record;
    record.type = type;
    record.reason = std::move(reason);
    record.elapsedMs = elapsed;
    return record;
}
} // namespace

void TelemetryClient::suspend() {
    if (!state_) return;
    State& s = *state_;
    try {
        std::lock_guard lifecycle(s.lifecycle);
        const auto [away, generation] = s.lifecycleSnapshot();
        Recorded out;
        bool newly = false;
        {
            std::lock_guard lock(s.mutex);
            if (!s.enabled) return;
            const SteadyTime at = s.now();
            if (!s.suspendedSince) {
                newly = true;
                s.suspendedSince = at;
                const CapturedOwner owner = s.captureOwnerLocked();
                if (s.launch) {
                    const std::int64_t shown = State::foregroundMs(s.launch->foreground, at);
                    if (!s.launch->exitRecorded) {
                        out.emplace_back(
                            playEvent(TelemetryEventType::GameExit, s.launch->gameId, s.launch->sessionId, shown, "shutdown"),
                            owner);
                    }
                    s.launch->foreground = State::SessionClock{shown, {}, false};
                    s.launch->launchMs = s.launchTimeLocked(*s.launch, at);
                    s.launch->launchClockSince.reset();
                    s.launch->nextHeartbeatAt.reset();
                    s.launch->exitRecorded = true;
                }
                if (s.visit) {
                    const std::int64_t shown = State::foregroundMs(s.visit->visible, at);
                    if (!s.visit->closeRecorded) {
                        out.emplace_back(playEvent(TelemetryEventType::CatalogClose, {}, s.visit->sessionId, shown), owner);
                    }
                    s.visit->visible = State::SessionClock{shown, {}, false};
                    s.visit->closeRecorded = true;
                }
            }
            s.enterAwayLocked(away, generation, at);
        }
        for (auto& [event, owner] : out) s.recordIfGeneration(std::move(event), owner);
        if (newly && !s.options.followShellLifecycle) {
            s.recordClientEvent(lifecycleEvent(ClientEventType::appInactive, "background", std::nullopt));
        }
        s.requestImmediateFlush();
    } catch (...) {
    }
}

void TelemetryClient::resume() {
    if (!state_) return;
    State& s = *state_;
    try {
        const auto [away, generation] = s.lifecycleSnapshot();
        std::optional<std::int64_t> awayMs;
        {
            std::lock_guard lock(s.mutex);
            if (!s.enabled) return;
            const SteadyTime at = s.now();
            const auto since = s.suspendedSince;
            s.resumeSessionClocksLocked(at);
            s.scheduleClientEventAfterForegroundLocked();
            awayMs = s.returnLocked(away, generation, at, since);
        }
        s.wake.notify_all();
        if (awayMs) s.recordClientEvent(lifecycleEvent(ClientEventType::appActive, "background", awayMs));
    } catch (...) {
    }
}

void TelemetryClient::markInactive() {
    if (!state_) return;
    State& s = *state_;
    try {
        const auto [away, generation] = s.lifecycleSnapshot();
        bool newly = false;
        {
            std::lock_guard lock(s.mutex);
            if (!s.enabled) return;
            const SteadyTime at = s.now();
            if (!s.inactiveSince) {
                s.inactiveSince = at;
                newly = true;
            }
            s.enterAwayLocked(away, generation, at);
        }
        if (newly && !s.options.followShellLifecycle) {
            s.recordClientEvent(lifecycleEvent(ClientEventType::appInactive, "inactive", std::nullopt));
        }
        s.requestImmediateFlush();
    } catch (...) {
    }
}

void TelemetryClient::markActive() {
    if (!state_) return;
    State& s = *state_;
    try {
        const auto [away, generation] = s.lifecycleSnapshot();
        std::optional<std::int64_t> inactiveMs;
        {
            std::lock_guard lock(s.mutex);
            if (!s.enabled) return;
            const SteadyTime at = s.now();
            if (s.options.followShellLifecycle) s.resumeSessionClocksLocked(at);
            const auto since = std::exchange(s.inactiveSince, std::nullopt);
            s.scheduleClientEventAfterForegroundLocked();
            inactiveMs = s.returnLocked(away, generation, at, since);
        }
        s.wake.notify_all();
        if (inactiveMs) s.recordClientEvent(lifecycleEvent(ClientEventType::appActive, "inactive", inactiveMs));
    } catch (...) {
    }
}

void TelemetryClient::noteGuestTextFocus(bool focused) {
    if (!state_) return;
    state_->applyTextInputEdge(
        [focused](State::TextInputTelemetry& input, SteadyTime at, std::vector<ClientEventRecord>& records) {
            if (focused != input.guestFocused) {
                input.guestFocused = focused;
                records.push_back(lifecycleEvent(ClientEventType::textInputState, focused ? "focus_acquired" : "focus_lost",
                                                 wholeMs(input.lastEdgeAt, at)));
                input.lastEdgeAt = at;
            }
            input.observeDesync(at, records);
        },
        std::nullopt);
}

void TelemetryClient::noteHostTextFocus(bool focused) {
    if (!state_) return;
    state_->applyTextInputEdge(
        [focused](State::TextInputTelemetry& input, SteadyTime at, std::vector<ClientEventRecord>& records) {
            input.hostFocusKnown = true;
            input.hostFocused = focused;
            input.observeDesync(at, records);
        },
        std::nullopt);
}

void TelemetryClient::noteKeyboardVisible(bool visible, std::optional<SteadyTime> at) {
    if (!state_) return;
    state_->applyTextInputEdge(
        [visible](State::TextInputTelemetry& input, SteadyTime edgeAt, std::vector<ClientEventRecord>& records) {
            if (visible != input.keyboardVisible) {
                input.keyboardVisible = visible;
                records.push_back(lifecycleEvent(ClientEventType::textInputState,
                                                 visible ? "keyboard_shown" : "keyboard_hidden",
                                                 wholeMs(input.lastEdgeAt, edgeAt)));
                input.lastEdgeAt = edgeAt;
            }
            input.observeDesync(edgeAt, records);
        },
        at);
}

std::string TelemetryClient::instanceId() const { return state_ ? state_->instanceId : std::string(); }

std::size_t TelemetryClient::queuedEventCount() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
}

std::size_t TelemetryClient::queuedClientEventCount() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->clientEvents.size();
}

bool TelemetryClient::enabled() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->enabled;
}

fs::path TelemetryClient::snapshotPath() const { return state_ ? state_->pathFor(kSnapshotPrefix) : fs::path(); }
fs::path TelemetryClient::guestSnapshotPath() const { return state_ ? state_->pathFor(kGuestSnapshotPrefix) : fs::path(); }
fs::path TelemetryClient::unresolvedSnapshotPath() const {
    return state_ ? state_->pathFor(kUnresolvedSnapshotPrefix) : fs::path();
}

namespace internal {
TelemetryClient::Options makeTelemetryClientOptions(TelemetryClient::Options options) {
    options.initialSession = [file = options.sessionFile, origin = options.origin] { return readCloudSession(file, origin); };
    return options;
}
} // namespace internal

} // namespace tovarin::player_core
