#pragma once

// What the telemetry client's source files share: the state files' names and helpers, the
// process-wide registry and the client's state.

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
namespace telemetry_detail {

namespace fs = std::filesystem;
using json = nlohmann::json;
using SteadyTime = std::chrono::steady_clock::time_point;
using EventOwner = TelemetryClient::EventOwner;
using QueuedEvent = TelemetryClient::QueuedEvent;

inline constexpr std::string_view kSnapshotPrefix = "queue-";
inline constexpr std::string_view kGuestSnapshotPrefix = "guest-queue-";
inline constexpr std::string_view kUnresolvedSnapshotPrefix = "unresolved-queue-";
inline constexpr std::string_view kClientEventSnapshotPrefix = "client-events-queue-";
inline constexpr std::string_view kNativeEventSpool = "native-events.jsonl";
inline constexpr std::string_view kWriterLockPrefix = "writer-";
inline constexpr std::string_view kEnvironmentOptOutNote = "environment-opt-out";
inline constexpr std::size_t kNonceLength = 16;
inline constexpr const char* kPlayerStateLeaf = "game_host";
inline constexpr int kSnapshotVersion = 2;

inline constexpr std::array<std::string_view, 12> kTypeNames = {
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
inline Registry& registry() {
    static Registry* instance = [] {
        auto* made = new Registry;
        made->processSessionId = mintUuidV4();
        made->knownSessionIds.insert(made->processSessionId);
        return made;
    }();
    return *instance;
}

inline std::uint32_t draw() {
    thread_local std::random_device device("default");
    return static_cast<std::uint32_t>(device());
}

inline std::string hex16(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

inline std::uint64_t draw64() {
    const std::uint64_t high = draw();
    return (high << 32) | draw();
}

inline std::string randomHex32() { return hex16(draw64()) + hex16(draw64()); }

inline std::string tokenFingerprint(std::string_view token) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : token) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hex16(hash);
}

inline fs::path telemetryDir(const fs::path& root) { return root / "telemetry"; }

inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

inline bool snapshotName(std::string_view name, std::string_view prefix) {
    return startsWith(name, prefix) && name.size() > prefix.size() + 5 && name.substr(name.size() - 5) == ".json";
}

inline bool snapshotOrAtomicTemporary(std::string_view name, std::string_view prefix) {
    if (snapshotName(name, prefix)) return true;
    const auto at = name.find(".json.tmp-");
    return startsWith(name, prefix) && at != std::string_view::npos && at > prefix.size();
}

inline std::string snapshotNonce(std::string_view name, std::string_view prefix) {
    if (!startsWith(name, prefix)) return {};
    const std::string_view rest = name.substr(prefix.size());
    const auto end = rest.find('.');
    return std::string(rest.substr(0, end));
}

// The snapshot prefix a file name belongs to, longest first; empty when none.
inline std::string_view snapshotPrefixOf(std::string_view name) {
    for (const std::string_view prefix :
         {kClientEventSnapshotPrefix, kUnresolvedSnapshotPrefix, kGuestSnapshotPrefix, kSnapshotPrefix}) {
        if (snapshotOrAtomicTemporary(name, prefix)) return prefix;
    }
    return {};
}

inline bool removeStatePath(const fs::path& path) {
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

inline WriteFailureLog& writeFailureLog() {
    static WriteFailureLog log;
    return log;
}

inline bool writeDurable(const fs::path& path, std::string_view text) {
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

inline std::string_view scopeText(TelemetryErasureScope scope) {
    return scope == TelemetryErasureScope::All ? "all" : "authenticated";
}

inline json eventJson(const QueuedEvent& event, bool withOwnerStamp) {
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

inline std::string optionalText(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline std::optional<std::int64_t> optionalInteger(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

inline std::string compact(const json& document) { return document.dump(-1, ' ', false, json::error_handler_t::strict); }

inline void logDeliveryState(bool reaching, std::string_view reason, std::uint64_t queued) {
    if (reaching) {
        spdlog::info("Telemetry is reaching the cloud");
    } else {
        spdlog::warn("Telemetry is not reaching the cloud | reason={} queued={}", reason, queued);
    }
}

inline std::optional<net_transport::BlockingResponse> postTelemetryJson(const std::string& origin, const char* path,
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

inline constexpr std::size_t kSpoolLimit = 65536;
inline constexpr std::string_view kSpoolAsidePrefix = "native-events.jsonl.tmp-drain-";

inline fs::path spoolPath(const fs::path& root) { return telemetryDir(root) / std::string(kNativeEventSpool); }
inline fs::path spoolLockPath(const fs::path& root) { return telemetryDir(root) / "native-events.lock"; }

inline std::string readWhole(const fs::path& path) {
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
inline std::string completeTail(std::string text) {
    if (text.size() > kSpoolLimit) {
        text.erase(0, text.size() - kSpoolLimit);
        const auto feed = text.find('\n');
        text.erase(0, feed == std::string::npos ? text.size() : feed + 1);
    }
    const auto last = text.rfind('\n');
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

inline bool canonicalUuid(std::string_view text) {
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

inline bool nativeClientEventType(ClientEventType type) {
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

inline ClientEventSessionMetadata normalizeClientEventMetadata(ClientEventSessionMetadata metadata) {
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

inline void writeClientEventMetadata(json& object, const ClientEventSessionMetadata& metadata) {
    object["platform"] = metadata.platform;
    object["appVersion"] = metadata.appVersion;
    if (!metadata.build.empty()) object["build"] = metadata.build;
    if (!metadata.osVersion.empty()) object["osVersion"] = metadata.osVersion;
    if (!metadata.deviceModel.empty()) object["deviceModel"] = metadata.deviceModel;
}

inline std::optional<ClientEventSessionMetadata> readClientEventMetadata(const json& value) {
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
inline ClientEventRecord readClientEventRecord(const json& value) {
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
inline json clientEventJson(const std::string& eventId, const ClientEventRecord& record, std::int64_t occurredAt,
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
inline bool usableClientEvent(const json& line, bool nativeOnly = true) {
    if (!line.is_object() || !optionalInteger(line, "occurredAt")) return false;
    const ClientEventRecord record = normalizeClientEventRecord(readClientEventRecord(line));
    if (!clientEventRecordValid(record) || (nativeOnly && !nativeClientEventType(record.type))) return false;
    return canonicalUuid(optionalText(line, "eventId")) && canonicalUuid(optionalText(line, "sessionId")) &&
           readClientEventMetadata(line).has_value();
}

// Whether a delivered acknowledgement's counts account for every event sent.
inline bool acknowledgementAddsUp(const TelemetryPostResult& result, std::size_t sent) {
    return result.acceptedCount && result.rejectedCount && *result.acceptedCount <= sent &&
           sent - *result.acceptedCount == *result.rejectedCount;
}

inline std::int64_t wholeMs(SteadyTime from, SteadyTime to) {
    const auto difference = to - from;
    if (difference <= std::chrono::nanoseconds(999999)) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(difference).count();
}

inline std::int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline std::pair<bool, std::uint64_t> shellLifecycleSnapshot(const std::string& rootKey) {
    Registry& shared = registry();
    std::lock_guard inbox(shared.inboxMutex);
    const auto it = shared.shellLifecycle.find(rootKey);
    if (it == shared.shellLifecycle.end()) return {false, 0};
    return {it->second.inactive || it->second.background, it->second.generation};
}



// Marker first, durably, then the files: whatever is left after a crash is finished at the next start.
inline bool eraseWithMarker(const fs::path& root, TelemetryErasureScope scope) {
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

} // namespace telemetry_detail
using namespace telemetry_detail;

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

} // namespace tovarin::player_core
