/*
 * Collects play events and native client events in memory, mirrors them to JSON files in a
 * "telemetry" directory and posts them in batches from one flusher thread per client. Recording
 * pushes an event under the client's mutex and wakes the flusher, which saves the queues, posts
 * what is due and saves again. Play events belong to an account, a guest or a not yet known owner,
 * and go out only while that owner is still current. Queues left by writers that are gone are
 * adopted at start. Generation counters and stop sources cut off a batch when collection is
 * switched off or data is erased. Where both locks are needed, the process-wide fileMutex is taken
 * before a client's mutex.
 */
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

// A queue file is named prefix, writer id, ".json", such as queue-0123456789abcdef.json. The
// prefix alone tells whose events it holds, so adoption and erasure can choose files without
// opening them.
constexpr std::string_view kSnapshotPrefix = "queue-";
constexpr std::string_view kGuestSnapshotPrefix = "guest-queue-";
constexpr std::string_view kUnresolvedSnapshotPrefix = "unresolved-queue-";
constexpr std::string_view kClientEventSnapshotPrefix = "client-events-queue-";
constexpr std::string_view kNativeEventSpool = "native-events.jsonl";
constexpr std::string_view kWriterLockPrefix = "writer-";
// The mere presence of this file makes the next client of the root erase the telemetry files.
constexpr std::string_view kEnvironmentOptOutNote = "environment-opt-out";
// Must equal the length of what hex16 returns, since instance ids are made with it and names with
// another id length are ignored.
constexpr std::size_t kNonceLength = 16;
// On adoption a file with a higher version is left alone, and one with a lower version is removed
// without its events being read.
constexpr int kSnapshotVersion = 2;

// The position of a name is the numeric value of its enum entry, in both directions, so this list
// and the enum must keep the same order. The names are also stored in queue files: after a rename,
// events saved under the old name are skipped.
constexpr std::array<std::string_view, 12> kTypeNames = {
    "game_launch", "game_bridge_ready", "game_realm_loaded", "game_first_frame", "game_launch_failed", "heartbeat",
    "game_exit", "catalog_open", "catalog_close", "install_started", "install_completed", "install_failed"};

// Process-wide: fileMutex serialises every telemetry file of the process; the client table lets
// the collection switch and erasures reach every live client of a root.
struct Registry {
    // Recursive because holders call each other: eraseWithMarker keeps it while
    // completePendingTelemetryErasure locks it again. It also covers disabledRoots and
    // pendingErasures, whereas stateMutex covers liveClients.
    std::recursive_mutex fileMutex;
    std::mutex stateMutex;
    std::set<std::string> disabledRoots;
    std::map<std::string, TelemetryErasureScope> pendingErasures;
    std::set<TelemetryClient*> liveClients;
};

Registry& registry() {
    static Registry instance;
    return instance;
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

// The same token gives the same 16 digits in every run, so a stored event can be matched to its
// account while the token itself stays out of the queue files. The unsigned cast keeps bytes above
// 0x7F from being sign-extended.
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

// At least one character must stand between prefix and ".json": "queue-.json" has 11 characters,
// not more than 6 + 5, and fails.
bool snapshotName(std::string_view name, std::string_view prefix) {
    return startsWith(name, prefix) && name.size() > prefix.size() + 5 && name.substr(name.size() - 5) == ".json";
}

// Also matches what an interrupted atomic write leaves behind, such as queue-ab.json.tmp-1, so
// that erasure and adoption sweep it up too.
bool snapshotOrAtomicTemporary(std::string_view name, std::string_view prefix) {
    if (snapshotName(name, prefix)) return true;
    const auto at = name.find(".json.tmp-");
    return startsWith(name, prefix) && at != std::string_view::npos && at > prefix.size();
}

// Takes the text up to the first dot: "queue-0123.json" gives "0123". With no dot, as in the names
// of drained spools, the whole rest is the id.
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

// A file that is already gone counts as removed, so erasures can be repeated. Other errors get
// three tries in all.
bool removeStatePath(const fs::path& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::error_code error;
        fs::remove(path, error);
        if (!error || error == std::errc::no_such_file_or_directory) return true;
    }
    return false;
}

bool writeDurable(const fs::path& path, std::string_view text) {
    auto written = os::writePrivateTextFileDurably(path, text);
    if (!written) {
        spdlog::warn("Could not write telemetry file | error={}", written.error().message());
        return false;
    }
    return true;
}

std::string_view scopeText(TelemetryErasureScope scope) {
    return scope == TelemetryErasureScope::All ? "all" : "authenticated";
}

// The owner stamp is written for files on disk, where adoption needs it to find the owner again,
// and left out of posted bodies. Empty texts and unset numbers are omitted, which reads back as
// empty or unset.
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

// A value of the wrong type counts as missing: 12 is taken, 12.5 and "12" are not.
std::optional<std::int64_t> optionalInteger(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

// Invalid UTF-8 throws instead of being replaced. saveSnapshot turns that into a failed save and
// persistNativeClientEvent into false.
std::string compact(const json& document) { return document.dump(-1, ' ', false, json::error_handler_t::strict); }

void logDeliveryState(bool reaching, std::string_view reason, std::uint64_t queued) {
    if (reaching) {
        spdlog::info("Telemetry is reaching the cloud");
    } else {
        spdlog::warn("Telemetry is not reaching the cloud | reason={} queued={}", reason, queued);
    }
}

// Returns nothing when the origin cannot be normalised or no answer came. The callers turn that
// into a result with no flag set, which the flusher treats as a reason to try again later.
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
    // Rounds up to whole seconds with a minimum of one: 1500 ms becomes 2 s, 0 becomes 1 s.
    const auto seconds = std::chrono::seconds(std::max<std::int64_t>(1, (timeoutMs + 999) / 1000));
    options.resolveTimeout = options.connectTimeout = options.ioTimeout = options.totalTimeout = seconds;
    options.userAgent = userAgent;
    auto response = net_transport::blockingRequest(base + path, options, stop);
    if (!response.answered()) return std::nullopt;
    return response;
}

constexpr std::size_t kSpoolLimit = 65536;
// It starts with the spool's name plus ".tmp-", so a full erasure removes drained spools by the
// same test as the spool's temporaries.
constexpr std::string_view kSpoolAsidePrefix = "native-events.jsonl.tmp-drain-";

fs::path spoolPath(const fs::path& root) { return telemetryDir(root) / std::string(kNativeEventSpool); }
fs::path spoolLockPath(const fs::path& root) { return telemetryDir(root) / "native-events.lock"; }

// A missing or unreadable file gives the empty string; callers cannot tell it from an empty file.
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
    // The cut can land in the middle of a line, so everything up to the next newline goes as well.
    // With no newline left, nothing is kept.
    if (text.size() > kSpoolLimit) {
        text.erase(0, text.size() - kSpoolLimit);
        const auto feed = text.find('\n');
        text.erase(0, feed == std::string::npos ? text.size() : feed + 1);
    }
    // A last line without its newline is dropped: "a\nb" becomes "a\n". Text appended afterwards
    // then starts on a line of its own.
    const auto last = text.rfind('\n');
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

// Accepts the lower-case form of a version 4 UUID only: the version digit at index 14 must be 4
// and the variant digit at index 19 one of 8, 9, a, b. Upper-case hex fails.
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

// A type known by name elsewhere is still refused here unless it is on this list, both when an
// event is written and when it is read back.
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

// A spool line or stored client event that may be queued: the checks every reader applies.
bool usableClientEvent(const json& line) {
    if (!line.is_object() || !optionalInteger(line, "occurredAt")) return false;
    const auto type = clientEventTypeFromName(optionalText(line, "type"));
    return type && nativeClientEventType(*type) && canonicalUuid(optionalText(line, "eventId")) &&
           canonicalUuid(optionalText(line, "sessionId")) && !optionalText(line, "platform").empty();
}

} // namespace

// Works without a TelemetryClient: the event goes into a spool file shared by the root, and a
// client's flusher later takes it over. False means that the event was not stored.
bool persistNativeClientEvent(const fs::path& root, const ClientEventRecord& input, const std::string& sessionId,
                              const std::string& platform, const std::string& appVersion) {
    try {
        const ClientEventRecord record = normalizeClientEventRecord(input);
        if (!clientEventRecordValid(record) || !nativeClientEventType(record.type)) return false;
        json line = json::object();
        writeClientEventFields(line, record);
        line["type"] = std::string(clientEventTypeName(record.type));
        line["eventId"] = mintUuidV4();
        line["sessionId"] = sessionId;
        line["occurredAt"] = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        line["platform"] = platform;
        line["appVersion"] = appVersion;
        // The finished line must pass the same test as on reading. A session id that is no version
        // 4 UUID or an empty platform is thus refused now instead of being lost at the drain.
        if (!usableClientEvent(line)) return false;
        std::lock_guard files(registry().fileMutex);
        std::error_code error;
        fs::create_directories(telemetryDir(root), error);
        // fileMutex holds back other threads of this process; this lock holds back other processes
        // that append to or drain the spool. The whole read and rewrite must happen under both.
        auto lock = os::InterprocessLock::acquire(spoolLockPath(root), std::chrono::seconds(2));
        if (!lock) return false;
        // The new line goes last and whole lines are then dropped from the front: 65,500 bytes
        // plus a line of 300 make 65,800, so the oldest lines go until at most 65,536 remain.
        std::string text = completeTail(readWhole(spoolPath(root))) + compact(line) + "\n";
        while (text.size() > kSpoolLimit) text.erase(0, text.find('\n') + 1);
        return writeDurable(spoolPath(root), text);
    } catch (...) {
        return false;
    }
}

// A value outside the table yields a valid name instead of reading past its end.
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

// Three outcomes matter to the flusher: delivered and rejected both remove the batch, since a
// rejected one would fail the same way again. Unauthorized keeps it and only changes the logged
// reason. Other codes, such as 429 or 503, set no flag and lead to a retry.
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
    // A 2xx status alone is not enough, because a page served by something in between can carry
    // one too. The flag returns only once the body is an object with both counts as unsigned
    // numbers: {"accepted":3,"rejected":1} passes, while a count of -1 or "3" does not.
    result.delivered = false;
    // Parsing with exceptions off gives a discarded value for bad input, which is not an object.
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
    // Without a token no request is made, and the empty result keeps the batch queued.
    if (sessionToken.empty()) return {};
    const auto answer = postTelemetryJson(origin, "/api/telemetry/events", "session=" + sessionToken,
                                          "TOVarinTelemetry/1.0", body, timeoutMs, stop);
    return answer ? telemetryPlayResult(answer->status, answer->body) : TelemetryPostResult{};
}

TelemetryPostResult postClientEventBatch(const std::string& origin, const std::string& body, std::int64_t timeoutMs,
                                         std::stop_token stop) {
    const auto answer = postTelemetryJson(origin, "/api/telemetry/client-events", {}, "TOVarinClientEvents/1.0", body,
                                          timeoutMs, stop);
    return answer ? telemetryPlayResult(answer->status, answer->body) : TelemetryPostResult{};
}

// Uses the same path as the account batch but sends no cookie; the body's installationID is what
// ties the events to this guest.
TelemetryPostResult postGuestTelemetryBatch(const std::string& origin, const std::string& body, std::int64_t timeoutMs,
                                            std::stop_token stop) {
    const auto answer =
        postTelemetryJson(origin, "/api/telemetry/events", {}, "TOVarinTelemetry/1.0", body, timeoutMs, stop);
    return answer ? telemetryPlayResult(answer->status, answer->body) : TelemetryPostResult{};
}

// "data/./x" and "data/x" share a key, so all clients of one root meet in the registry. The path
// is normalised as text, without resolving symbolic links.
std::string stateRootKey(const fs::path& root) { return os::genericFilePathUtf8(root.lexically_normal()); }

fs::path pendingErasureMarkerPath(const fs::path& root) { return telemetryDir(root) / "pending-erasure"; }

std::optional<TelemetryErasureScope> pendingErasureScope(const fs::path& root) {
    std::error_code error;
    if (!fs::is_regular_file(pendingErasureMarkerPath(root), error)) return std::nullopt;
    std::FILE* file = std::fopen(pendingErasureMarkerPath(root).c_str(), "rb");
    // A marker that exists but cannot be opened counts as the wider scope, so a request to erase
    // is not narrowed by a read error.
    if (!file) return TelemetryErasureScope::All;
    char buffer[32] = {};
    const std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    // A marker that cannot be read as the narrower scope erases everything.
    return std::string_view(buffer, length) == "authenticated" ? TelemetryErasureScope::Authenticated
                                                               : TelemetryErasureScope::All;
}

// Authenticated removes the account queues and their temporaries only. All adds the guest,
// unresolved and client event queues and the spool with its temporaries. Writer locks, the pending
// marker and the opt-out note stay in either case. Queues in memory are not touched: that is up to
// the caller.
bool eraseTelemetryFiles(const fs::path& root, TelemetryErasureScope scope, bool eraseInstallation) {
    bool result = true;
    if (scope == TelemetryErasureScope::All && eraseInstallation) result = eraseInstallationID(root);
    const fs::path dir = telemetryDir(root);
    std::error_code error;
    const auto status = fs::status(dir, error);
    // With no directory there is nothing to erase, which counts as success.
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
        // One file that cannot be removed does not end the walk. The rest still go, and the false
        // result makes a pending erasure run again.
        if (remove && !removeStatePath(it->path())) result = false;
    }
    // A failed increment turns the iterator into the end iterator, so the loop simply stops; the
    // error must be looked at here to notice files that were not reached.
    return !error && result;
}

// Finishes whatever erasure is recorded on disk or in this process, and returns true when nothing
// is pending. The flusher calls it every round and does not post while it returns false.
bool completePendingTelemetryErasure(const fs::path& root) {
    Registry& shared = registry();
    std::lock_guard files(shared.fileMutex);
    const std::string key = stateRootKey(root);
    const auto marker = pendingErasureScope(root);
    const auto entry = shared.pendingErasures.find(key);
    if (!marker && entry == shared.pendingErasures.end()) return true;
    // The wider of the two records wins: a marker saying "authenticated" and an in-process All
    // together erase everything.
    const bool all = (marker && *marker == TelemetryErasureScope::All) ||
                     (entry != shared.pendingErasures.end() && entry->second == TelemetryErasureScope::All);
    const auto scope = all ? TelemetryErasureScope::All : TelemetryErasureScope::Authenticated;
    // The in-process entry keeps the request alive even if the marker cannot be written.
    shared.pendingErasures[key] = scope;
    if (!marker || *marker != scope) {
        std::error_code ignored;
        fs::create_directories(telemetryDir(root), ignored);
        (void)writeDurable(pendingErasureMarkerPath(root), scopeText(scope));
    }
    // The marker goes last. If the process dies before that, the next start finds it and repeats
    // the erasure, which is harmless for files already gone.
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
    // A pending full erasure is not narrowed by a later request for the account queues only.
    const auto merged = existing && *existing == TelemetryErasureScope::All ? TelemetryErasureScope::All : scope;
    std::error_code ignored;
    fs::create_directories(telemetryDir(root), ignored);
    const bool marked = writeDurable(pendingErasureMarkerPath(root), scopeText(merged));
    shared.pendingErasures[key] = merged;
    // Without a durable marker nothing is erased yet and the caller gets false. The registry entry
    // set above still makes a later completePendingTelemetryErasure in this process do the work.
    if (!marked) return false;
    return completePendingTelemetryErasure(root);
}

} // namespace

bool eraseTelemetryStateForAccountDeletion(const fs::path& root) { return eraseWithMarker(root, TelemetryErasureScope::All); }

// Records a full erasure without doing it. The files go when a client of this root next calls
// completePendingTelemetryErasure, in its constructor or its flusher.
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

// Three answers: true or false for a saved choice, and nothing when no state could be read.
// Clients treat the last as undecided and collect nothing until a choice appears.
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
    // The state holds more than this flag, so it is read, changed and written back under one lock;
    // otherwise a concurrent writer's fields could be overwritten with old values.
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

// `mutex` guards the queues, identity, flags, due times and generations. `identity` orders
// identity changes, and `lifecycle` keeps two shutdowns apart. Methods ending in Locked expect the
// caller to hold `mutex`.
struct TelemetryClient::State {
    Options options;
    std::string instanceId;
    std::string rootKey;
    std::optional<os::InterprocessLock> writerLock;

    std::mutex mutex;
    std::condition_variable wake;
    std::mutex lifecycle;
    std::mutex identity;
    // Held across the network request. Account deletion takes it to wait until a request under way
    // has ended.
    std::mutex posting;
    std::stop_source flusherStop;
    // Cancelling swaps in a fresh source before stopping the old one, since a stopped source stays
    // stopped and would cancel all later batches too.
    std::stop_source deliveryStop;
    // Goes up whenever collection is reset or data erased. A batch remembers the value it was
    // built under and is dropped if it has moved on.
    std::uint64_t enablementGeneration = 0;

    bool enabled = true;
    // True while collection is off only because no choice has been saved yet. It lets a later
    // saved "on" enable the client, which a plain "off" does not.
    bool preferencePending = false;
    std::deque<QueuedEvent> queue;
    bool identityKnown = false;
    std::string sessionToken;
    std::string ownerFingerprint;
    std::string installationID;
    // Stamped into events as ownerEpoch. It rises on each change of owner, so events queued under
    // a former owner no longer match.
    std::uint64_t ownerGeneration = 0;
    std::uint64_t collectionGeneration = 0;
    std::uint64_t accountGeneration = 0;
    // Sessions whose data was erased. A late publishIdentity with such a token is ignored, so the
    // erased account does not come back.
    std::set<std::string> retiredFingerprints;

    SteadyTime accountFlushDue;
    SteadyTime guestFlushDue;
    std::int64_t accountBackoff = 0;
    std::int64_t guestBackoff = 0;
    // Unset until the first answer. Comparing against it makes the log report changes only, not
    // every batch.
    std::optional<bool> reaching;

    bool playDirty = false;
    bool snapshotWarned = false;
    std::deque<json> clientEvents;
    bool clientEventsDirty = false;
    SteadyTime clientEventFlushDue;
    std::int64_t clientEventBackoff = 0;
    // Counts changes instead of flagging them: whatever is queued while the flusher is busy
    // posting leaves this ahead of plannedSequence, so the next wait returns at once.
    std::uint64_t wakeSequence = 0;
    std::uint64_t plannedSequence = 0; // the wake sequence the flusher last acted on
    bool immediateFlushRequested = false;
    bool stopping = false;
    bool registered = false;
    std::thread flusher;

    // The open game session and launcher visit (owner thread only).
    struct OpenSession {
        std::uint64_t key = 0;
        std::string gameId;
        SteadyTime since;
        bool presented = false;
        bool realmLoaded = false;
        bool bridgeReady = false;
    };
    std::optional<OpenSession> game;
    std::optional<std::pair<std::uint64_t, SteadyTime>> visit;

    SteadyTime now() const { return std::chrono::steady_clock::now(); }
    std::int64_t nowSeconds() const {
        if (options.wallClock) return options.wallClock();
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    fs::path dir() const { return telemetryDir(options.stateRoot); }
    fs::path pathFor(std::string_view prefix) const {
        return dir() / (std::string(prefix) + instanceId + ".json");
    }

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
    // With a known identity the event is stamped right away; before that it stays Unresolved until
    // applyIdentityLocked assigns it.
    if (event.owner == EventOwner::Unresolved && identityKnown) {
        event.owner = sessionToken.empty() ? EventOwner::Guest : EventOwner::Account;
        event.ownerEpoch = ownerGeneration;
        event.ownerFingerprint = ownerFingerprint;
        event.installationID = installationID;
    }
    // A full queue gives up its oldest event for the new one.
    if (queue.size() >= options.maxQueuedEvents) queue.pop_front();
    const EventOwner owner = event.owner;
    queue.push_back(std::move(event));
    playDirty = true;
    if (owner != EventOwner::Unresolved) {
        // A full batch for this owner makes its flush due now instead of at the next interval.
        // During a backoff the due time stays, so that new events do not cut short the wait after
        // a failure.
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
    // An absent token and an empty one both mean a guest.
    const std::string value = token.value_or(std::string());
    const std::string fingerprint = value.empty() ? std::string() : tokenFingerprint(value);
    if (!fingerprint.empty() && retiredFingerprints.count(fingerprint)) return;
    // The same owner again: only the token is stored. The generation stays, so a batch on its way
    // remains valid.
    if (identityKnown && fingerprint == ownerFingerprint) {
        sessionToken = value;
        return;
    }
    identityKnown = true;
    sessionToken = value;
    ownerFingerprint = fingerprint;
    // Events of the former owner stay queued for now; flushOnce drops account events whose epoch
    // no longer matches.
    ++ownerGeneration;
    // Events queued before anyone was known belong to the first owner applied.
    for (auto& event : queue) {
        if (event.owner != EventOwner::Unresolved) continue;
        event.owner = value.empty() ? EventOwner::Guest : EventOwner::Account;
        event.ownerEpoch = ownerGeneration;
        event.ownerFingerprint = ownerFingerprint;
        event.installationID = installationID;
        playDirty = true;
    }
    ++wakeSequence;
}

bool TelemetryClient::State::writeStateFile(const fs::path& path, std::string_view text) const {
    // A writer supplied through the options may throw. Here that becomes a failed save, which is
    // tried again.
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
        // Events are copied under the mutex and written without it, so recording does not wait for
        // the disk. The flag is cleared together with the copy: an event that arrives during the
        // write sets it again and gets its own save.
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
        // Files of owners without events are removed only after all writes succeeded. When events
        // move from Unresolved to Account, the new file exists before the old one goes; a crash in
        // between leaves them twice, and adoption drops the repeat by event id.
        for (const auto& [owner, prefix] : owners) {
            if (!ok) break;
            const bool any = std::any_of(copy.begin(), copy.end(), [&](const QueuedEvent& e) { return e.owner == owner; });
            if (!any && !removeStatePath(pathFor(prefix))) ok = false;
        }
    } catch (...) {
        ok = false;
    }
    std::lock_guard lock(mutex);
    // The flag goes back up so that the flusher tries again within a second. The warning comes
    // once per run of failures.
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
        // Matches "writer-", 16 id characters and ".lock", whose length is the 5.
        if (startsWith(name, kWriterLockPrefix) && name.size() == kWriterLockPrefix.size() + kNonceLength + 5) {
            const std::string nonce = name.substr(kWriterLockPrefix.size(), kNonceLength);
            if (nonce != instanceId) byWriter[nonce]; // a dead writer's lock alone is swept too
            continue;
        }
        // snapshotPrefixOf does not know the names of drained spools, so they are tested first.
        const std::string_view prefix = startsWith(name, kSpoolAsidePrefix) ? kSpoolAsidePrefix : snapshotPrefixOf(name);
        if (prefix.empty()) continue;
        const std::string nonce = snapshotNonce(name, prefix);
        // This client's own files are skipped, and so are names whose id has another length.
        if (nonce.size() != kNonceLength || nonce == instanceId) continue;
        byWriter[nonce].push_back(it->path());
    }
    for (const auto& [nonce, paths] : byWriter) {
        auto lock = os::InterprocessLock::tryAcquire(dir() / (std::string(kWriterLockPrefix) + nonce + ".lock"));
        if (!lock || !lock->has_value()) continue; // a live writer, or one being adopted elsewhere
        // The lock file goes only when the writer's files are dealt with. Otherwise it stays and a
        // later client tries again.
        if (adoptWriterFiles(nonce, paths)) removeStatePath(dir() / (std::string(kWriterLockPrefix) + nonce + ".lock"));
    }
}

// Returns true once the usable events are saved under this client's id and the old files are gone.
// `taken` lists the files to delete at the end; nothing is deleted while a save could still fail.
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
        // Unreadable JSON becomes a discarded value rather than an exception. It then counts as a
        // file without usable events and is deleted.
        const json document = json::parse(readWhole(path), nullptr, false);
        const auto version = document.is_object() ? document.find("version") : document.end();
        if (document.is_object() && version != document.end() && version->is_number_integer() &&
            version->get<std::int64_t>() > kSnapshotVersion) {
            // A newer run's queue: not ours to read, nor to delete.
            spdlog::info("Telemetry snapshot of a newer version left alone | file={} version={}", name,
                         version->get<std::int64_t>());
            continue;
        }
        // From here on the file will be deleted, even if the checks below find nothing usable in
        // it.
        taken.push_back(path);
        if (!document.is_object() || version == document.end() || !version->is_number_integer() ||
            version->get<std::int64_t>() != kSnapshotVersion || !document.contains("events") ||
            !document["events"].is_array()) {
            continue;
        }
        if (prefix == kClientEventSnapshotPrefix) {
            std::lock_guard lock(mutex);
            for (const auto& element : document["events"]) {
                if (usableClientEvent(element)) pushClientEventLocked(element);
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
            // Without a fingerprint the account cannot be told, so the event must not be posted
            // for whoever is signed in now.
            if (owner == EventOwner::Account && event.ownerFingerprint.empty()) continue;
            // Guest events of another installation are dropped. Those without an id are kept and
            // get the current one at the next guest flush.
            if (owner == EventOwner::Guest && !event.installationID.empty() && event.installationID != installationID)
                continue;
            // The same event can sit in two files when an earlier run stopped between saving and
            // cleaning up; the event id keeps it single.
            if (std::any_of(queue.begin(), queue.end(), [&](const QueuedEvent& e) { return e.eventId == event.eventId; }))
                continue;
            // Epochs count within one client and mean nothing to the next, so the stored one is
            // not used. An event of the current account gets the current epoch; one of another
            // account fails the owner check in flushOnce.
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
    // The call stands on the left of && so that every path is tried even after one has failed.
    for (const auto& path : taken) removed = removeStatePath(path) && removed;
    return removed;
}

void TelemetryClient::State::pushClientEventLocked(json event) {
    if (!enabled) return;
    const std::string id = optionalText(event, "eventId");
    // A spool line can be read twice, for instance when its drained file stayed behind after a
    // failed save, so an id already queued is ignored.
    if (std::any_of(clientEvents.begin(), clientEvents.end(),
                    [&](const json& queued) { return optionalText(queued, "eventId") == id; })) {
        return;
    }
    if (clientEvents.size() >= options.maxQueuedClientEvents) clientEvents.pop_front();
    clientEvents.push_back(std::move(event));
    clientEventsDirty = true;
    ++wakeSequence;
}

void TelemetryClient::State::adoptSpoolLines(const std::string& text) {
    std::lock_guard lock(mutex);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // A last line without a newline is tried as well. If it is only half written it does not
        // parse and is skipped like any other bad line.
        if (end == std::string::npos) end = text.size();
        const json line = json::parse(std::string_view(text).substr(start, end - start), nullptr, false);
        if (usableClientEvent(line)) pushClientEventLocked(line);
        start = end + 1;
    }
}

bool TelemetryClient::State::saveClientEventSnapshot() {
    std::lock_guard files(registry().fileMutex);
    json events = json::array();
    {
        std::lock_guard lock(mutex);
        if (!clientEventsDirty) return true;
        for (const auto& event : clientEvents) events.push_back(event);
        // Cleared with the copy, as in saveSnapshot, so an event pushed during the write is not
        // missed.
        clientEventsDirty = false;
    }
    const fs::path path = pathFor(kClientEventSnapshotPrefix);
    std::error_code error;
    fs::create_directories(dir(), error);
    // An empty queue removes its file; otherwise events already delivered would be adopted and
    // sent again by the next client.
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
    // The writer's id in the name lets loadSnapshot tie the file to this client's lock, so another
    // client takes it only after this one is gone.
    const fs::path aside = dir() / (std::string(kSpoolAsidePrefix) + instanceId);
    {
        // Held only while the file is moved aside, not while its lines are parsed, so that other
        // processes can soon append again.
        auto lock = os::InterprocessLock::acquire(spoolLockPath(options.stateRoot), std::chrono::seconds(2));
        if (!lock) return;
        std::error_code error;
        if (fs::exists(aside, error)) {
            // An earlier drain of this client whose save failed: keep both, newest lines last.
            const std::string merged = readWhole(aside) + completeTail(readWhole(spoolPath(options.stateRoot)));
            // If the merged file cannot be written, both parts stay as they are. If the process
            // ends before the spool below is removed, its lines exist twice, and the id check
            // drops the repeats.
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

// Sends one batch of client events. They carry no account, so unlike flushOnce there is no owner
// to check, only whether collection is still on.
void TelemetryClient::State::flushClientEventsOnce(std::stop_token stop) {
    if (stop.stop_requested() || !applySavedCollectionPreference()) return;
    drainNativeEventSpool();
    std::stop_source flushStop;
    std::vector<json> batch;
    std::uint64_t enablement = 0;
    {
        std::lock_guard lock(mutex);
        // Moved on before anything can return early, so an empty queue or a skipped round does not
        // leave the flush due and the flusher spinning.
        clientEventFlushDue = now() + std::chrono::milliseconds(options.clientEventInterval);
        if (!enabled || clientEvents.empty()) return;
        flushStop = deliveryStop;
        enablement = enablementGeneration;
        // The oldest event picks the session and only events of that session join the batch.
        // Others wait for a following batch.
        const std::string session = optionalText(clientEvents.front(), "sessionId");
        for (const auto& event : clientEvents) {
            if (optionalText(event, "sessionId") != session) continue;
            batch.push_back(event);
            // The configured size is held between 1 and 32: 0 becomes 1 and 100 becomes 32.
            if (batch.size() >= std::clamp<std::uint64_t>(options.clientEventBatchSize, 1, 32)) break;
        }
    }
    // Links the flusher's stop to the delivery's: shutdown and a cancelled delivery both end the
    // request through flushStop. The copy in the lambda shares its state with the original.
    std::stop_callback cancel(stop, [flushStop]() mutable { flushStop.request_stop(); });
    json body = json::object();
    json events = json::array();
    for (const auto& event : batch) {
        // These five fields are taken out of the events and sent once for the whole batch, with
        // the first event's values.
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
        // Waiting for the posting lock can take as long as another request, so the conditions are
        // checked again right before sending.
        if (!enabled || flushStop.stop_requested() || enablement != enablementGeneration) return;
    }
    const TelemetryPostResult result =
        options.postClientEvents(options.origin, compact(body), options.requestTimeout, flushStop.get_token());
    {
        std::lock_guard lock(mutex);
        // The queue has been reset or erased meanwhile, and the answer says nothing about what is
        // in it now.
        if (enablement != enablementGeneration) return;
        if (result.delivered || result.rejected) {
            // Removal goes by id, not by position, because events may have been pushed, or pushed
            // out, during the request.
            std::set<std::string> sent;
            for (const auto& event : batch) sent.insert(optionalText(event, "eventId"));
            std::erase_if(clientEvents, [&](const json& e) { return sent.count(optionalText(e, "eventId")) > 0; });
            clientEventsDirty = true;
            clientEventBackoff = 0;
            // More of the queue may be waiting: the next batch goes at once.
            if (!clientEvents.empty()) clientEventFlushDue = now();
        } else {
            // Doubles up to the maximum: with an interval of 10 s and a maximum of 60 s, repeated
            // failures wait 10, 20, 40, 60 and 60 s.
            clientEventBackoff = clientEventBackoff == 0 ? options.clientEventInterval : clientEventBackoff * 2;
            clientEventBackoff = std::min(clientEventBackoff, options.maxBackoff);
            clientEventFlushDue = now() + std::chrono::milliseconds(std::max(clientEventBackoff, options.clientEventInterval));
        }
    }
    if (!result.delivered && !result.rejected) {
        spdlog::warn("Anonymous telemetry is not reaching the cloud | reason=cloud unreachable queued={}", batch.size());
    }
}

// Empties both queues and makes every batch under way stale by raising the generations. Token and
// fingerprint stay, so a client enabled again still knows its owner.
void TelemetryClient::State::resetLocked(bool enable, std::string installation) {
    ++enablementGeneration;
    ++ownerGeneration;
    ++collectionGeneration;
    enabled = enable;
    preferencePending = false;
    queue.clear();
    clientEvents.clear();
    // Empty but dirty on purpose: the next save then removes the files that held the old events.
    clientEventsDirty = true;
    installationID = std::move(installation);
    playDirty = true;
    reaching.reset();
    accountBackoff = guestBackoff = 0;
    accountFlushDue = guestFlushDue = now() + std::chrono::milliseconds(options.flushInterval);
    ++wakeSequence;
}

// Brings the client in line with the choice saved on disk, which another process may have changed,
// and returns whether collection is on. The flushes ask this before building a batch, and
// flushOnce again before posting.
bool TelemetryClient::State::applySavedCollectionPreference() {
    std::lock_guard files(registry().fileMutex);
    const bool forcedOff = registry().disabledRoots.count(rootKey) > 0;
    const auto saved = savedCollectionEnabled(options.stateRoot);
    std::unique_lock lock(mutex);
    // A root switched off within this process ignores the saved choice until setEnabled lifts it.
    if (forcedOff) return enabled;
    // A saved "off" erases the files and resets the client. Once it is off and not pending, this
    // branch is not taken again, so the erasure does not repeat every round.
    if (saved && !*saved && (enabled || preferencePending)) {
        // The mutex is let go during file work so that recording does not wait on the disk.
        // fileMutex stays held and keeps other file work out.
        lock.unlock();
        (void)eraseTelemetryFiles(options.stateRoot, TelemetryErasureScope::All, false);
        lock.lock();
        resetLocked(false, {});
        return false;
    }
    // The first saved "on" ends the undecided state. The installation id is created only now, not
    // while the choice was open.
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

// Sends one batch for one owner in three stages: choose it under the mutex, check it against the
// files on disk, then post and settle it. The state can change between the stages, so each one
// repeats the checks that matter to it.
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
            // The installation id on disk is the one that counts. When it differs, guest events
            // stamped with the old id are dropped further down.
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
        // Drops what no longer has a valid owner, whichever owner is being flushed. If account A
        // signs out and B signs in, the epoch goes up twice and A's events match neither epoch nor
        // fingerprint.
        std::erase_if(queue, [&](const QueuedEvent& e) {
            if (e.owner == EventOwner::Account)
                return e.ownerFingerprint != ownerFingerprint || e.ownerEpoch != ownerGeneration;
            return e.owner == EventOwner::Guest && !e.installationID.empty() && !installationID.empty() &&
                   e.installationID != installationID;
        });
        if (queue.size() != before) playDirty = true;
        // Placed after the cleanup, so that events of a former account leave the queue even when
        // nobody is signed in.
        if (!guest && sessionToken.empty()) return;
        const QueuedEvent* first = nullptr;
        for (const auto& event : queue) {
            if (event.owner != owner) continue;
            if (!first) first = &event;
            // A batch carries one owner and one installation id, so only events stamped like the
            // first one join. The rest wait for a later flush.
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
        // The id may have been erased or replaced since it was read above; then the batch is left
        // for the next flush.
        if (readInstallationID(options.stateRoot) != batch.front().installationID) return;
    } else {
        // The session on disk must still be the token this batch was chosen for. After a sign-out
        // or a new sign-in stored there, nothing is sent under the old token.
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
    // Building the body involved file reads, so a stop or a changed choice is looked for once more
    // before waiting on the posting lock.
    if (stop.stop_requested() || flushStop.stop_requested() || !applySavedCollectionPreference()) return;
    if (options.beforePostingLockHook) options.beforePostingLockHook();

    std::lock_guard postingLock(posting);
    {
        std::lock_guard lock(mutex);
        if (!enabled || flushStop.stop_requested() || enablement != enablementGeneration) return;
        // A new owner since the batch was chosen means that the token is no longer current, so
        // nothing is sent.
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
        // The owner changed during the request. The answer must not alter the new owner's backoff
        // or delivery state; the next flush drops the old events.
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
            // The first failure waits one flush interval and each further one twice as long, up to
            // the maximum. Below, the wait is kept from falling under the normal interval.
            backoff = backoff == 0 ? options.flushInterval : backoff * 2;
            backoff = std::min(backoff, options.maxBackoff);
            due = now() + std::chrono::milliseconds(std::max(backoff, options.flushInterval));
        }
        reachingNow = result.delivered;
        // Also true for the very first answer, so the log states once whether delivery works.
        changed = !reaching || *reaching != reachingNow;
        reaching = reachingNow;
        queued = queue.size();
    }
    if (result.delivered && result.rejectedCount && *result.rejectedCount != 0) {
        spdlog::warn("Play telemetry batch contained rejected events | rejected={}", *result.rejectedCount);
    }
    // Both counts are read without a test, so a post function given in the options must set them
    // whenever it reports delivered, as telemetryPlayResult does. The first comparison guards the
    // unsigned subtraction. Of 10 sent, 7 accepted and 3 rejected add up; 7 and 2 warn.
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
    // Earlier queues and the spool are taken in before the loop, so their events join the first
    // batches, and both saves then put the result under this client's name.
    loadSnapshot();
    drainNativeEventSpool();
    saveSnapshot();
    saveClientEventSnapshot();
    std::chrono::milliseconds pause(100);
    bool pauseLogged = false;
    while (!stop.stop_requested()) {
        // Nothing is posted while an erasure is unfinished. Retries wait 100 ms, 200, 400 and so
        // on, up to a minute, and only a shutdown cuts the wait short.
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
        {
            std::unique_lock lock(mutex);
            SteadyTime deadline = std::min({accountFlushDue, guestFlushDue, clientEventFlushDue});
            // A snapshot that could not be saved is tried again within a second.
            if (playDirty || clientEventsDirty) deadline = std::min(deadline, now() + std::chrono::seconds(1));
            // The predicate filters out spurious wake-ups. A change counted before this wait began
            // ends it at once.
            wake.wait_until(lock, deadline,
                            [&] { return stopping || immediateFlushRequested || wakeSequence != plannedSequence; });
            if (stopping) break;
            plannedSequence = wakeSequence;
            if (immediateFlushRequested) {
                immediateFlushRequested = false;
                // An explicit request makes all three flushes due, even those waiting out a
                // backoff.
                guestFlushDue = accountFlushDue = clientEventFlushDue = now();
            }
            guestDue = guestFlushDue <= now();
            accountDue = accountFlushDue <= now();
            clientDue = clientEventFlushDue <= now();
        }
        // Saved before the request, so that a crash while posting leaves the events on disk for a
        // later client.
        if (guestDue || accountDue) saveSnapshot();
        try {
            if (guestDue) flushOnce(EventOwner::Guest, stop);
            if (accountDue) flushOnce(EventOwner::Account, stop);
            if (clientDue) flushClientEventsOnce(stop);
        } catch (const std::exception& error) {
            spdlog::warn("Telemetry flush failed | error={}", error.what());
        }
        saveSnapshot();
        saveClientEventSnapshot();
    }
    // The last save before the thread ends, with a second try for each queue. It is skipped while
    // an erasure is pending, so that erased data is not written back.
    if (completePendingTelemetryErasure(options.stateRoot)) {
        if (!saveSnapshot()) saveSnapshot();
        drainNativeEventSpool();
        if (!saveClientEventSnapshot()) saveClientEventSnapshot();
    }
}

// A client built this way has no state. Every public method then returns at once with false, zero
// or an empty value.
TelemetryClient::TelemetryClient() = default;

TelemetryClient::TelemetryClient(Options options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = std::move(options);
    // Zero limits are raised to one: the push would otherwise pop from an empty queue, and a batch
    // size of zero would count as full at every event.
    s.options.maxQueuedEvents = std::max<std::uint64_t>(1, s.options.maxQueuedEvents);
    s.options.batchSize = std::max<std::uint64_t>(1, s.options.batchSize);
    if (!s.options.sessionReader) s.options.sessionReader = readCloudSession;
    if (!s.options.postBatch) s.options.postBatch = postTelemetryBatch;
    if (!s.options.postGuestBatch) s.options.postGuestBatch = postGuestTelemetryBatch;
    if (!s.options.postClientEvents) s.options.postClientEvents = postClientEventBatch;
    s.options.maxQueuedClientEvents = std::max<std::uint64_t>(1, s.options.maxQueuedClientEvents);
    // Fresh random digits per client name its files and its lock and start its session ids, so
    // runs and processes sharing a root stay apart.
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
        // The note is removed only after the erasure worked, so a failed one is repeated at the
        // next start. The installation id is kept.
        if (fs::exists(note, error) &&
            eraseTelemetryFiles(s.options.stateRoot, TelemetryErasureScope::All, false)) {
            removeStatePath(note);
        }
        const auto saved = savedCollectionEnabled(s.options.stateRoot);
        // No saved choice: collection starts off but pending, and applySavedCollectionPreference
        // turns it on once a choice says so.
        if (!saved) {
            s.enabled = false;
            s.preferencePending = true;
        } else if (!*saved || shared.disabledRoots.count(s.rootKey)) {
            s.enabled = false;
            // Marking the root keeps it off for every client of the process until setEnabled
            // clears it.
            shared.disabledRoots.insert(s.rootKey);
            (void)eraseTelemetryFiles(s.options.stateRoot, TelemetryErasureScope::All, false);
        }
        // An id is created only while collection is on and no erasure is open; otherwise the
        // erasure would remove it again or it would exist without consent.
        if (completePendingTelemetryErasure(s.options.stateRoot) && s.enabled) {
            s.installationID = readOrCreateInstallationID(s.options.stateRoot);
        }
    }
    {
        std::lock_guard lock(shared.stateMutex);
        shared.liveClients.insert(this);
        s.registered = true;
    }
    if (s.options.initialSession) {
        // If the reader throws, the identity stays unknown and events queue up as Unresolved. A
        // read without a session settles on guest instead.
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
    // Started last, because the thread uses the options, the id and the state set up above.
    s.flusher = std::thread([this, stop = s.flusherStop.get_token()] { state_->run(stop); });
}

TelemetryClient::~TelemetryClient() {
    if (!state_) return;
    // Joins the flusher before the state goes. The client leaves the table afterwards, under the
    // lock that setEnabled holds while walking it.
    TelemetryClient::shutdown();
    if (state_->registered) {
        std::lock_guard lock(registry().stateMutex);
        registry().liveClients.erase(this);
    }
}

// Exceptions are swallowed, so recording an event cannot disturb the caller. Id and time are taken
// before the mutex, so the time is that of the event, not of its posting.
void TelemetryClient::record(TelemetryEvent event) {
    if (!state_) return;
    try {
        State& s = *state_;
        QueuedEvent queued;
        queued.eventId = randomHex32();
        queued.type = event.type;
        queued.occurredAt = s.nowSeconds();
        queued.gameId = std::move(event.gameId);
        queued.sessionId = std::move(event.sessionId);
        queued.durationMs = event.durationMs;
        queued.reason = std::move(event.reason);
        queued.errorCode = std::move(event.errorCode);
        queued.version = std::move(event.version);
        queued.artifactIdentity = std::move(event.artifactIdentity);
        queued.bytesTotal = event.bytesTotal;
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
        // A second caller waits on lifecycle until the first has finished and then leaves here.
        if (s.stopping) return;
    }
    // Asked for first, so that a request under way is cancelled and the join below does not have
    // to wait for its timeout.
    s.flusherStop.request_stop();
    // What is still open ends with the run and is saved with the queue.
    if (s.game) sessionEnded(s.game->key, "shutdown");
    if (s.visit) launcherHidden(s.visit->first);
    {
        std::lock_guard lock(s.mutex);
        // Set only after the closing events were recorded, since record refuses everything once
        // this is true.
        s.stopping = true;
    }
    s.wake.notify_all();
    if (s.flusher.joinable()) s.flusher.join();
    // Nothing is written after this: a later client may adopt what was saved.
    std::lock_guard files(registry().fileMutex);
    if (s.writerLock) {
        // Removed while the lock is still held, so another client does not come across the file
        // and mistake it for the lock of a dead writer.
        removeStatePath(s.dir() / (std::string(kWriterLockPrefix) + s.instanceId + ".lock"));
        s.writerLock->close();
    }
}

// Nothing or an empty token means a guest. The first call also gives an owner to everything queued
// before it.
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

bool TelemetryClient::setEnabled(bool enable) {
    if (!state_) return false;
    State& s = *state_;
    try {
        Registry& shared = registry();
        std::lock_guard files(shared.fileMutex);
        {
            std::lock_guard lock(s.mutex);
            // Nothing to do if the client is already as asked. Switching off an undecided client
            // still goes on, because its pending state must end too.
            if (s.enabled == enable && (enable || !s.preferencePending)) return true;
        }
        // Off is the starting point: if a later step fails or throws, the root stays marked as
        // off.
        shared.disabledRoots.insert(s.rootKey);
        const auto saved = savedCollectionEnabled(s.options.stateRoot);
        const bool erased = eraseTelemetryFiles(s.options.stateRoot, TelemetryErasureScope::All, false);
        bool outcome = false;
        std::string installation;
        // Enabling needs a saved "on", so storeCollectionPreference has to come before this call,
        // and old files must be gone. If either is missing, all clients of the root end up off and
        // the result is false.
        if (enable && saved && *saved && erased) {
            outcome = true;
            installation = readOrCreateInstallationID(s.options.stateRoot);
        }
        std::vector<std::stop_source> cancelled;
        {
            std::lock_guard registryLock(shared.stateMutex);
            // The switch applies to every client of the same root in this process, this one
            // included, as they share the files just erased.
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
        // Stopped after the client mutexes are released, because request_stop runs the registered
        // callbacks right here on this thread.
        for (auto& source : cancelled) source.request_stop();
        if (outcome) shared.disabledRoots.erase(s.rootKey);
        return outcome == enable;
    } catch (...) {
        return false;
    }
}

// Files go first, then the request under way is cancelled, then memory is cleared. False means the
// files are not all gone; memory is cleared regardless, and the flusher keeps retrying the
// recorded erasure.
bool TelemetryClient::eraseForAccountDeletion() {
    if (!state_) return false;
    State& s = *state_;
    const bool erased = eraseTelemetryStateForAccountDeletion(s.options.stateRoot);
    std::stop_source old;
    {
        std::lock_guard lock(s.mutex);
        old = std::exchange(s.deliveryStop, std::stop_source());
        ++s.enablementGeneration;
        ++s.collectionGeneration;
    }
    old.request_stop();
    // Waits for a request that is already out. Cancelling it above keeps this short, and identity
    // keeps publishIdentity from setting an owner halfway through.
    std::lock_guard posting(s.posting);
    std::lock_guard identity(s.identity);
    {
        std::lock_guard lock(s.mutex);
        // The deleted account's token may still be published by a late caller; as a retired one it
        // is ignored.
        if (!s.ownerFingerprint.empty()) s.retiredFingerprints.insert(s.ownerFingerprint);
        // The client goes on as a known guest without an installation id. Later events are guest
        // events and get an id at a flush that finds one on disk.
        s.identityKnown = true;
        s.sessionToken.clear();
        s.ownerFingerprint.clear();
        s.installationID.clear();
        ++s.ownerGeneration;
        s.queue.clear();
        s.clientEvents.clear();
        s.clientEventsDirty = true;
        s.playDirty = true;
        s.reaching.reset();
        ++s.wakeSequence;
    }
    s.wake.notify_all();
    return erased;
}

// The narrower erasure: only account events leave disk and memory, while guest, unresolved and
// client events stay. Unlike account deletion it does not wait for a request under way, but
// cancels it.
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
        // With a new epoch, flushOnce ignores the answer to a batch sent before the change.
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
        // The count goes up along with the flag, so the flusher also sees the request if it was
        // busy when this was called.
        ++state_->wakeSequence;
    }
    state_->wake.notify_all();
}

namespace {
std::int64_t elapsedMs(SteadyTime since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}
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
} // namespace

// Key 7 gives something like 0123456789abcdef-7. The random part keeps equal keys of different
// runs apart.
std::string TelemetryClient::sessionIdFor(std::uint64_t key) const {
    return state_ ? state_->instanceId + "-" + std::to_string(key) : std::string();
}

void TelemetryClient::sessionStarted(std::uint64_t key, std::string_view gameId, std::chrono::milliseconds) {
    if (!state_) return;
    State& s = *state_;
    // A session still open is closed with the reason "shutdown" first, so every recorded launch
    // gets its exit before the next one starts.
    if (s.game) {
        record(playEvent(TelemetryEventType::GameExit, s.game->gameId, sessionIdFor(s.game->key),
                         elapsedMs(s.game->since), "shutdown"));
    }
    s.game = State::OpenSession{key, std::string(gameId), std::chrono::steady_clock::now()};
    record(playEvent(TelemetryEventType::GameLaunch, std::string(gameId), sessionIdFor(key)));
}

// Each launch milestone once per session, with the launch time so far.
void TelemetryClient::sessionPresented(std::uint64_t key) {
    // The exchange comes last in the condition, so a call with a foreign key returns before it can
    // mark the open session's milestone as done.
    if (!state_ || !state_->game || state_->game->key != key || std::exchange(state_->game->presented, true)) return;
    record(playEvent(TelemetryEventType::GameFirstFrame, state_->game->gameId, sessionIdFor(key),
                     elapsedMs(state_->game->since)));
}

void TelemetryClient::sessionRealmLoaded(std::uint64_t key) {
    if (!state_ || !state_->game || state_->game->key != key || std::exchange(state_->game->realmLoaded, true)) return;
    record(playEvent(TelemetryEventType::GameRealmLoaded, state_->game->gameId, sessionIdFor(key),
                     elapsedMs(state_->game->since)));
}

void TelemetryClient::sessionBridgeReady(std::uint64_t key) {
    if (!state_ || !state_->game || state_->game->key != key || std::exchange(state_->game->bridgeReady, true)) return;
    record(playEvent(TelemetryEventType::GameBridgeReady, state_->game->gameId, sessionIdFor(key),
                     elapsedMs(state_->game->since)));
}

void TelemetryClient::sessionLaunchFailed(std::uint64_t key, std::string_view gameId, std::string_view code) {
    if (!state_) return;
    State& s = *state_;
    const bool open = s.game && s.game->key == key;
    // After a first frame the launch has succeeded, so a late failure is not recorded as one.
    if (open && s.game->presented) return;
    TelemetryEvent event = playEvent(TelemetryEventType::GameLaunchFailed, std::string(gameId),
                                     open ? sessionIdFor(key) : std::string(),
                                     open ? std::optional<std::int64_t>(elapsedMs(s.game->since)) : std::nullopt);
    event.reason = std::string(code);
    record(std::move(event));
}

void TelemetryClient::sessionEnded(std::uint64_t key, std::string_view reason) {
    if (!state_ || !state_->game || state_->game->key != key) return;
    // Moved out and cleared before recording, so a repeated call for the same key finds nothing
    // open and does not record a second exit.
    State::OpenSession ended = std::move(*state_->game);
    state_->game.reset();
    record(playEvent(TelemetryEventType::GameExit, ended.gameId, sessionIdFor(key), elapsedMs(ended.since),
                     std::string(reason)));
}

void TelemetryClient::launcherShown(std::uint64_t key) {
    if (!state_) return;
    State& s = *state_;
    // A visit that was not hidden is closed first, so each open has a matching close.
    if (s.visit) {
        record(playEvent(TelemetryEventType::CatalogClose, {}, sessionIdFor(s.visit->first), elapsedMs(s.visit->second)));
    }
    s.visit = std::pair{key, std::chrono::steady_clock::now()};
    record(playEvent(TelemetryEventType::CatalogOpen, {}, sessionIdFor(key)));
}

void TelemetryClient::launcherHidden(std::uint64_t key) {
    // A late call for an earlier visit does not close the present one.
    if (!state_ || !state_->visit || state_->visit->first != key) return;
    const auto since = state_->visit->second;
    state_->visit.reset();
    record(playEvent(TelemetryEventType::CatalogClose, {}, sessionIdFor(key), elapsedMs(since)));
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
    // File and origin are captured by value, so the reader does not depend on this options object,
    // which is returned and moved on.
    options.initialSession = [file = options.sessionFile, origin = options.origin] { return readCloudSession(file, origin); };
    return options;
}
} // namespace internal

} // namespace tovarin::player_core
