/*
 * Collects native client events in a shared in-memory inbox and later moves them to a spool file
 * for each state root. Recording checks that collection is on, limits noisy event types, attaches
 * a session and queues the event. Persisting takes one root's events out of the inbox, writes
 * them, and puts them back if the write fails. Where locks are nested, the order is fileMutex,
 * then stateMutex, then inboxMutex, and new code must keep it to avoid a deadlock.
 */
#include "TelemetryClientInternal.h"

namespace tovarin::player_core {

namespace {

// Appends compact lines to the root's spool, keeping whole lines of its last 64 KiB. The caller
// holds fileMutex.
bool appendSpoolLines(const fs::path& root, const std::vector<json>& lines) {
    std::error_code error;
    fs::create_directories(telemetryDir(root), error);
    if (error) return false;
    // fileMutex covers only this process, so this second lock guards the read and rewrite against
    // others. After two seconds the call gives up and returns false.
    auto lock = os::InterprocessLock::acquire(spoolLockPath(root), std::chrono::seconds(2));
    if (!lock) return false;
    std::string text = completeTail(readWhole(spoolPath(root)));
    for (const auto& line : lines) text += compact(line) + "\n";
    // Whole lines go from the front, oldest first. A single line longer than the limit is removed
    // as well, which leaves the spool empty.
    while (text.size() > kSpoolLimit) {
        const auto feed = text.find('\n');
        text.erase(0, feed == std::string::npos ? text.size() : feed + 1);
    }
    return writeDurable(spoolPath(root), text);
}

// A value in earlier means the event belongs to a process that has already ended; without it, the
// event is tied to the current process session.
bool recordNativeClientEventImpl(const fs::path& root, ClientEventRecord record, std::int64_t occurredAt,
                                 std::optional<ClientEventSessionMetadata> earlier) {
    Registry& shared = registry();
    std::lock_guard files(shared.fileMutex);
    const std::string key = stateRootKey(root);
    const auto state = readDeviceReportState(root, systemSeconds());
    // With no readable report state the start counts as infinitely late, so events of an earlier
    // process are dropped and a current event's elapsed time is cut to 0.
    const std::int64_t collectionStart = state ? state->collectionStartedAt : std::numeric_limits<std::int64_t>::max();
    if (shared.disabledRoots.count(key)) return false;
    const auto saved = savedCollectionEnabled(root);
    if (!saved || !*saved) return false;
    if (earlier) {
        // An earlier session must have begun strictly after collection did; when its start is
        // unknown, the time of the event stands in.
        const std::int64_t reference = earlier->sessionStartedAt.value_or(occurredAt);
        if (reference <= collectionStart) return false;
    } else if (record.elapsedMs && collectionStart > 0) {
        // Never longer than collection has been on.
        const std::int64_t allowance =
            occurredAt <= collectionStart
                ? 0
                : std::min<std::int64_t>(occurredAt - collectionStart, 9223372036854775LL) * 1000;
        // With collection on since second 1000 and an event at second 1010, the allowance is 10000
        // ms, so an elapsed time of 60000 becomes 10000. The cap on the seconds keeps the
        // multiplication by 1000 within 64 bits.
        record.elapsedMs = std::min(*record.elapsedMs, allowance);
    }
    record = normalizeClientEventRecord(std::move(record));
    if (!nativeClientEventType(record.type) || !clientEventRecordValid(record)) return false;
    // Claimed after validation, so rejected events use up no budget. It also locks stateMutex
    // itself, so it has to run before that lock is taken below.
    if (!claimClientEventBudget(root, record.type, std::chrono::steady_clock::now())) return false;
    std::string eventId = mintUuidV4();
    if (eventId.empty()) return false;

    std::lock_guard stateLock(shared.stateMutex);
    std::lock_guard inboxLock(shared.inboxMutex);
    std::string sessionId = shared.processSessionId;
    if (earlier) {
        ClientEventSessionMetadata metadata = normalizeClientEventMetadata(std::move(*earlier));
        // Events of earlier processes with the same five normalized values share one session ID; a
        // new combination gets a new one.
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
    // The reason picks the flag and the type sets or clears it: appInactive with "background" sets
    // background, and appActive with "background" clears it. The generation moves only on a real
    // change, so repeated events leave it alone.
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
    // Makes room before the push, so the inbox holds at most 512 events. The oldest one goes,
    // whichever root it belongs to.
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
    // An unreadable setting is not treated as switched off: the events stay queued and no file is
    // erased.
    if (!disabled && !saved) return false;
    if (disabled || !*saved) {
        std::lock_guard inbox(shared.inboxMutex);
        // Once collection is off, queued events are discarded along with the files, or a later
        // call could write them.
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
                // Moved out in queue order, so inboxMutex is not held during the file write.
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
    // Checked after the write, since stateMutex was free meanwhile and a session could have been
    // retired during it.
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
        // Walking backwards while pushing to the front restores the order: A and B returned ahead
        // of C give A, B, C. If that exceeds 512, the oldest are lost.
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) shared.inbox.push_front(std::move(*it));
        while (shared.inbox.size() > 512) shared.inbox.pop_front();
        result = false;
    }
    shared.busyRoots.erase(key);
    return result;
}

} // namespace

// Writes a single event straight to the spool under the given session ID and the current time,
// bypassing the inbox and the budget.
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
            // An exception may have left the root marked busy. Without this, later calls would
            // return true and write nothing.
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
        // Keeps the earliest start reported for a launch key; a later time changes nothing.
        if (!made && start < it->second.first) it->second.first = start;
    } catch (...) {
    }
}

void setNativeClientEventSessionMetadata(ClientEventSessionMetadata metadata) {
    try {
        Registry& shared = registry();
        std::lock_guard stateLock(shared.stateMutex);
        // emplace does not overwrite, so metadata already stored for this process session stays.
        shared.sessionMetadata.emplace(shared.processSessionId, normalizeClientEventMetadata(std::move(metadata)));
    } catch (...) {
    }
}

std::string clientEventProcessSessionId() {
    std::lock_guard stateLock(registry().stateMutex);
    return registry().processSessionId;
}

// Limits three event types to 16 per window, counted separately for each root and type; other
// types pass freely. A window opens at its first event and is not extended by later ones. With 16
// events since second 0, one at second 59 is refused, while one at second 60 opens a new window
// with a count of 1.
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

} // namespace tovarin::player_core
