/*
 * Buffers telemetry in two queues, play events tagged with an owner and anonymous client events,
 * mirrors both to files named after this writer, and posts them in batches from the worker loop in
 * run(). Producers build an event, queue it under `mutex` and raise `wakeSequence`, which makes
 * the loop plan its deadlines again. Where locks nest, the registry's file mutex comes first, then
 * its state mutex, then `mutex`; network calls hold `posting` but not `mutex`. Generation counters
 * are copied before slow work and compared afterwards, so a result or event from before a sign-out
 * or reset is discarded. Event ids tie it together: they settle batches and drop duplicates when
 * files are adopted.
 */
#include "TelemetryClientInternal.h"

namespace tovarin::player_core {

// The caller holds `mutex`. An event that arrives with an owner keeps it, while an unresolved one
// is stamped here as soon as an identity is known. With collection off the event is dropped
// silently.
void TelemetryClient::State::pushLocked(QueuedEvent event) {
    if (!enabled) return;
    // Starts the 60-second wait after which run() reports that no identity arrived;
    // applyIdentityLocked clears it.
    if (!identityKnown && !firstUnresolvedAt) firstUnresolvedAt = now();
    if (event.owner == EventOwner::Unresolved && identityKnown) {
        // An empty session token is how a known guest is represented, as opposed to an identity
        // that is not known yet.
        event.owner = sessionToken.empty() ? EventOwner::Guest : EventOwner::Account;
        event.ownerEpoch = ownerGeneration;
        event.ownerFingerprint = ownerFingerprint;
        event.installationID = installationID;
    }
    // At capacity the oldest event gives way whoever owns it, so a burst from one owner can push
    // out events of another.
    if (queue.size() >= options.maxQueuedEvents) queue.pop_front();
    // Copied first because the event is moved into the queue on the next line.
    const EventOwner owner = event.owner;
    queue.push_back(std::move(event));
    playDirty = true;
    // Unresolved events cannot be posted, so they do not bring a flush forward. For the others the
    // count is per owner: with a batch size of 20, a queue of 19 guest and 5 account events
    // triggers nothing, and the next guest event makes the guest flush due at once.
    if (owner != EventOwner::Unresolved) {
        const auto count = static_cast<std::uint64_t>(
            std::count_if(queue.begin(), queue.end(), [&](const QueuedEvent& e) { return e.owner == owner; }));
        if (count >= options.batchSize) {
            // A non-zero backoff means the last post failed. The due time is then left alone, or
            // each new event would cut the backoff short.
            if (owner == EventOwner::Guest && guestBackoff == 0) guestFlushDue = now();
            if (owner == EventOwner::Account && accountBackoff == 0) accountFlushDue = now();
        }
    }
    // Changes the condition run() waits on. Nothing is notified here because the lock is still
    // held; a caller that wants the loop to react at once notifies after releasing it.
    ++wakeSequence;
}

// Switches the owner of everything recorded from now on; no token or an empty one means guest. The
// order matters: open sessions are closed under the old owner, the owner fields change, a
// departing account's events are erased, waiting events are claimed, and the sessions are reopened
// under the new owner. The caller holds `mutex`.
void TelemetryClient::State::applyIdentityLocked(std::optional<std::string> token) {
    const std::string value = token.value_or(std::string());
    const std::string fingerprint = value.empty() ? std::string() : tokenFingerprint(value);
    // A token whose fingerprint has been retired is refused outright, leaving the present identity
    // as it was.
    if (!fingerprint.empty() && retiredFingerprints.count(fingerprint)) return;
    // Done before the unchanged-identity return below, so a repeated guest call still picks up an
    // installation id that appeared or changed on disk. An empty read keeps the id already held.
    if (value.empty()) {
        std::string id = readInstallationIDForCapture(options.stateRoot);
        if (!id.empty()) installationID = std::move(id);
    }
    // `identityKnown` has to be part of the test: a first call for a guest compares an empty token
    // with an empty `sessionToken` and must still go through to claim the waiting events.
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
        // These pushes must precede the assignments to the owner fields below, since pushLocked
        // stamps whatever owner is in force when it runs. A launch whose exit is already recorded,
        // as happens while suspended, is not closed twice.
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
    // flushOnce compares this number around its post, so an account batch prepared for the
    // previous identity is neither sent nor settled under the new one.
    ++ownerGeneration;
    const EventOwner newOwner = value.empty() ? EventOwner::Guest : EventOwner::Account;
    if (wasAccount) {
        // The account that left takes its unsent events with it.
        ++accountGeneration;
        // This also removes the closing events queued above for that account, so closing events
        // outlive the switch when the old owner was a guest.
        std::erase_if(queue, [](const QueuedEvent& e) { return e.owner == EventOwner::Account; });
        // The backoff came from the departed account's failures; zero lets the next owner's flush
        // be scheduled at once further down.
        accountBackoff = 0;
    } else if (!wasKnown && !capturedOwners.count(0)) {
        // Remembers the first owner applied, once. recordIfGeneration uses it to resolve events
        // whose owner was captured before any identity was known, even if the identity has changed
        // again by then.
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
        // The id is rebuilt from the key each time, so suffixes do not pile up: after generations
        // 2 and 3 the session ends in "-i3", not "-i2-i3".
        const std::string suffix = "-i" + std::to_string(ownerGeneration);
        if (launch) {
            launch->sessionId = sessionIdFor(launch->key) + suffix;
            // The clock restarts at zero because the time so far was reported with the closing
            // event; carrying it over would count it twice. It stands still if the app is
            // suspended.
            launch->foreground = SessionClock{0, at, !suspended};
            launch->nextHeartbeatAt.reset();
            if (!suspended) launch->nextHeartbeatAt = at + std::chrono::milliseconds(options.heartbeatInterval);
            launch->heartbeatSent = false;
            pushLocked(makeQueued(closing(TelemetryEventType::GameLaunch, launch->gameId, launch->sessionId, std::nullopt, "continuation")));
            // While suspended, the continued session is opened and closed at once with 0 ms,
            // matching how a suspended launch already looks. resumeSessionClocksLocked clears
            // `exitRecorded` when the app returns, so its real end can still be recorded.
            if (suspended) {
                pushLocked(makeQueued(closing(TelemetryEventType::GameExit, launch->gameId, launch->sessionId, 0, "shutdown")));
            }
            launch->exitRecorded = suspended;
        }
        // The catalog visit follows the launch's pattern: new id, zeroed clock, and an immediate
        // close when suspended.
        if (visit) {
            visit->sessionId = sessionIdFor(visit->key) + suffix;
            visit->visible = SessionClock{0, at, !suspended};
            pushLocked(makeQueued(closing(TelemetryEventType::CatalogOpen, {}, visit->sessionId, std::nullopt, {})));
            if (suspended) pushLocked(makeQueued(closing(TelemetryEventType::CatalogClose, {}, visit->sessionId, 0, {})));
            visit->closeRecorded = suspended;
        }
        // Posts the handover events without waiting out the interval, unless that queue is backing
        // off after a failure.
        if (accountBackoff == 0) accountFlushDue = at;
        if (guestBackoff == 0) guestFlushDue = at;
    }
    firstUnresolvedAt.reset();
    unresolvedWarned = false;
    playDirty = true;
    ++wakeSequence;
}

// Gives the event its identity and time: a fresh random id and the clock at this call. It leaves
// the owner fields for the caller or pushLocked to fill, and touches no queue state, which is why
// recordIfGeneration can call it before locking.
TelemetryClient::QueuedEvent TelemetryClient::State::makeQueued(TelemetryEvent event) const {
    QueuedEvent queued;
    // This id is what removes the event after a post and what exposes a duplicate when snapshot
    // files are adopted.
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

// Takes a stamp of the current owner and generations for an event that will be finished outside
// the lock. Before an identity is known the owner and generation keep their defaults, and
// recordIfGeneration resolves them later. The caller holds `mutex`.
TelemetryClient::CapturedOwner TelemetryClient::State::captureOwnerLocked() {
    CapturedOwner captured;
    if (identityKnown) {
        captured.owner = sessionToken.empty() ? EventOwner::Guest : EventOwner::Account;
        captured.generation = ownerGeneration;
        if (sessionToken.empty()) {
            // For guests the id is read again from disk, so the stamp carries the one in force
            // now. This can change `installationID` as a side effect; an empty read does not.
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
    // Recording telemetry must not disturb the caller, so an exception while building or queueing
    // the event drops it quietly.
    try {
        QueuedEvent queued = makeQueued(std::move(event));
        {
            std::lock_guard lock(mutex);
            CapturedOwner local = captured;
            // The owner was not known at capture time. If one has been applied since, its stored
            // record replaces the capture and the checks below run on that record; otherwise the
            // event is queued as unresolved.
            if (local.owner == EventOwner::Unresolved) {
                const auto first = capturedOwners.find(local.generation);
                if (first != capturedOwners.end()) local = first->second;
            }
            // resetLocked raises `collectionGeneration`, so an event captured before an erasure
            // cannot slip into the emptied queue afterwards.
            if (stopping || !enabled || local.collectionGeneration != collectionGeneration) return;
            // Both values are needed: the fingerprint detects another account, the generation
            // detects the same account after a sign-out. Guest events have no such check and may
            // still be queued after a sign-in.
            if (local.owner == EventOwner::Account &&
                (local.ownerFingerprint != ownerFingerprint || local.accountGeneration != accountGeneration)) {
                return;
            }
            queued.owner = local.owner;
            // An account event that passed the checks gets the current epoch, or flushOnce would
            // erase it. A guest event keeps the epoch of its capture, which is what flushOnce
            // groups batches by.
            queued.ownerEpoch = local.owner == EventOwner::Account ? ownerGeneration : local.generation;
            queued.ownerFingerprint = local.ownerFingerprint;
            queued.installationID = local.installationID;
            pushLocked(std::move(queued));
        }
        // Notified after the lock is released, so the worker does not wake only to block on it.
        wake.notify_all();
    } catch (...) {
    }
}

// Milliseconds of the span from `from` to `to` that the app spent suspended. For a span of 10 s to
// 30 s, a finished suspension from 5 s to 12 s adds 2000 and one still open since 25 s adds 5000,
// giving 7000. Suspensions already dropped from the list by resumeSessionClocksLocked are not
// counted.
std::int64_t TelemetryClient::State::backgroundOverlapLocked(SteadyTime from, SteadyTime to) const {
    std::int64_t total = 0;
    for (const auto& [start, end] : suspensions) {
        if (start < to && end > from) {
            total += std::chrono::duration_cast<std::chrono::milliseconds>(std::min(end, to) - std::max(start, from)).count();
        }
    }
    // An open suspension has no end, so it counts up to `to`. The guard keeps one that began after
    // `to` from adding a negative amount.
    if (suspendedSince && *suspendedSince < to) {
        total += std::chrono::duration_cast<std::chrono::milliseconds>(to - std::max(*suspendedSince, from)).count();
    }
    return total;
}

// Ends a suspension and restarts the clocks of the open launch and visit. Without a suspension it
// returns at once, so a repeated call cannot restart a running clock. The caller holds `mutex`.
void TelemetryClient::State::resumeSessionClocksLocked(SteadyTime at) {
    if (!suspendedSince) return;
    // The open suspension becomes a finished interval for backgroundOverlapLocked. The list keeps
    // the newest 32, which bounds its size in a long session.
    suspensions.emplace_back(*suspendedSince, at);
    while (suspensions.size() > 32) suspensions.pop_front();
    suspendedSince.reset();
    if (launch) {
        // The exit recorded for the suspension no longer stands, so a later end of the game has to
        // be recordable again.
        launch->exitRecorded = false;
        launch->launchClockSince = at;
        // Moving the start forward, without touching the time already accumulated, keeps the time
        // away out of the foreground total.
        launch->foreground.since = at;
        launch->foreground.running = true;
        // A failed launch sends no heartbeats, so none is scheduled. After a resume the first one
        // comes after the initial delay, not the regular interval.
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

// Acts once per lifecycle change: a repeated generation returns early, so callers may call this
// before each use of `textInput`. The caller holds `mutex`.
void TelemetryClient::State::synchronizeTextInputLifecycleLocked(bool away, std::uint64_t generation, SteadyTime at) {
    if (!options.followShellLifecycle || generation == textLifecycleGeneration) return;
    textLifecycleGeneration = generation;
    // A pending desync is forgotten at the change. If the app is in front and the state still
    // disagrees, the wait begins anew at `at`, so time spent in the background does not make it
    // due.
    textInput.clearDesync();
    if (!away && textInput.desynchronised()) textInput.desyncSince = at;
}

// The single write path for snapshots, with an optional replacement writer from the options.
// Exceptions become false, so callers handle any failure by marking the state dirty and trying
// again.
bool TelemetryClient::State::writeStateFile(const fs::path& path, std::string_view text) const {
    try {
        if (options.stateFileWriter) return options.stateFileWriter(path, text);
        return writeDurable(path, text);
    } catch (...) {
        return false;
    }
}

// Writes the play queue to one file per owner kind. The file mutex is held throughout, but `mutex`
// only while copying, so slow disk work does not hold up threads that record events. True means
// the files match the queue as copied, or that nothing had changed.
bool TelemetryClient::State::saveSnapshot() {
    std::lock_guard files(registry().fileMutex);
    std::vector<QueuedEvent> copy;
    {
        std::lock_guard lock(mutex);
        if (!playDirty) return true;
        copy.assign(queue.begin(), queue.end());
        // Cleared together with the copy and before writing: an event pushed during the write sets
        // it again and gets its own save.
        playDirty = false;
    }
    const std::array<std::pair<EventOwner, std::string_view>, 3> owners = {
        std::pair{EventOwner::Account, kSnapshotPrefix}, std::pair{EventOwner::Guest, kGuestSnapshotPrefix},
        std::pair{EventOwner::Unresolved, kUnresolvedSnapshotPrefix}};
    bool ok = true;
    try {
        // Files are written before any is deleted. When waiting events have just become guest
        // events, the guest file exists before the unresolved one goes, so a crash in between
        // leaves duplicates, which adoption drops by id, rather than a loss.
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
        // Skipped after a failed write, since the old files may then hold the last copy on disk.
        for (const auto& [owner, prefix] : owners) {
            if (!ok) break;
            const bool any = std::any_of(copy.begin(), copy.end(), [&](const QueuedEvent& e) { return e.owner == owner; });
            if (!any && !removeStatePath(pathFor(prefix))) ok = false;
        }
    } catch (...) {
        ok = false;
    }
    std::lock_guard lock(mutex);
    // Setting the flag again makes run() retry within a second. The warning appears once per run
    // of failures, not at each retry.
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
    // Held for the whole adoption. adoptWriterFiles calls saveSnapshot and
    // saveClientEventSnapshot, which lock it again on the same thread, so this mutex has to be
    // recursive.
    std::lock_guard files(registry().fileMutex);
    {
        std::lock_guard lock(mutex);
        if (!enabled) return;
    }
    // Files are grouped by the writer id in their names, so one lock decides the fate of all that
    // writer's files together.
    std::map<std::string, std::vector<fs::path>> byWriter;
    std::error_code error;
    // A directory that is missing or cannot be read ends the scan through `error`, and nothing is
    // adopted.
    for (fs::directory_iterator it(dir(), error); !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = os::filePathUtf8(it->path().filename());
        // The 5 is the length of ".lock"; checking the full length keeps other names that share
        // the prefix from being cut into a false writer id.
        if (startsWith(name, kWriterLockPrefix) && name.size() == kWriterLockPrefix.size() + kNonceLength + 5) {
            const std::string nonce = name.substr(kWriterLockPrefix.size(), kNonceLength);
            if (nonce != instanceId) byWriter[nonce]; // a dead writer's lock alone is swept too
            continue;
        }
        const std::string_view prefix = startsWith(name, kSpoolAsidePrefix) ? kSpoolAsidePrefix : snapshotPrefixOf(name);
        if (prefix.empty()) continue;
        const std::string nonce = snapshotNonce(name, prefix);
        // Names without a full-length writer id are ignored, and so are this client's own files,
        // which it keeps up to date itself.
        if (nonce.size() != kNonceLength || nonce == instanceId) continue;
        byWriter[nonce].push_back(it->path());
    }
    for (const auto& [nonce, paths] : byWriter) {
        auto lock = os::InterprocessLock::tryAcquire(dir() / (std::string(kWriterLockPrefix) + nonce + ".lock"));
        if (!lock || !lock->has_value()) continue; // a live writer, or one being adopted elsewhere
        // Removed only after a complete adoption and while the lock is still held. After a failure
        // the lock file and the data stay for a later attempt.
        if (adoptWriterFiles(nonce, paths)) removeStatePath(dir() / (std::string(kWriterLockPrefix) + nonce + ".lock"));
    }
}

// Merges a dead writer's files into this client's queues, saves them under this client's name,
// then deletes the originals. `taken` collects what may be deleted. The result is true when the
// save and each of those deletions worked; a file from a newer version is left out of `taken` and
// does not make it false.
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
        // Parsing is told not to throw: broken text yields a value that is not an object and falls
        // into the malformed branch below.
        const json document = json::parse(readWhole(path), nullptr, false);
        const auto version = document.is_object() ? document.find("version") : document.end();
        if (document.is_object() && version != document.end() && version->is_number_integer() &&
            version->get<std::int64_t>() > kSnapshotVersion) {
            // A newer run's queue: not ours to read, nor to delete.
            spdlog::info("Telemetry snapshot of a newer version left alone | file={} version={}", name,
                         version->get<std::int64_t>());
            continue;
        }
        // From here on the file will be deleted even if its content is unusable or of an older
        // version, as it would otherwise be read again at each start.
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
            // adoptClientEventLocked expects both locks, and the registry's is taken first, as
            // elsewhere.
            std::lock_guard registryLock(registry().stateMutex);
            std::lock_guard lock(mutex);
            for (const auto& element : document["events"]) {
                if (usableClientEvent(element, false)) adoptClientEventLocked(element, true);
            }
            continue;
        }
        // The owner kind comes from the file name, not from the events inside.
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
            // Type, time and id are required; other fields may be absent. Without an id the event
            // could be neither deduplicated nor settled after a post.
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
            // An account event with no fingerprint cannot be matched to an account, so it is not
            // kept.
            if (owner == EventOwner::Account && event.ownerFingerprint.empty()) continue;
            // Guest events of a different installation are dropped. One with no id yet passes and
            // receives the current one in flushOnce.
            if (owner == EventOwner::Guest && !event.installationID.empty() && event.installationID != installationID)
                continue;
            // The same event can sit in two files when an earlier run stopped between writing a
            // new file and deleting the old one.
            if (std::any_of(queue.begin(), queue.end(), [&](const QueuedEvent& e) { return e.eventId == event.eventId; }))
                continue;
            // Makes the event postable if its account is signed in now. If the identity is not
            // known yet, applyIdentityLocked does this when that account is applied.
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
    // The call stands before `&&` so that each file is tried even after one deletion has failed.
    for (const auto& path : taken) removed = removeStatePath(path) && removed;
    return removed;
}

// Appends without sorting, for events created by this client as they happen; adopted ones go
// through adoptClientEventLocked, which sorts. An id already queued is ignored, and a full queue
// loses its oldest entry. The caller holds `mutex`.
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
    // Events of a retired session must not come back through a file, the spool or the inbox after
    // they were erased.
    if (shared.retiredSessionIds.count(session)) return false;
    // False when the caller has registered the session itself, as the inbox drain does. `emplace`
    // keeps metadata already stored for the session.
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
    // The sort is stable, so events of the same second keep their arrival order. One without a
    // time sorts as 0 and is therefore the first to be trimmed.
    std::stable_sort(clientEvents.begin(), clientEvents.end(), [](const json& a, const json& b) {
        return optionalInteger(a, "occurredAt").value_or(0) < optionalInteger(b, "occurredAt").value_or(0);
    });
    while (clientEvents.size() > options.maxQueuedClientEvents) clientEvents.pop_front();
    clientEventsDirty = true;
    ++wakeSequence;
    // The new event may itself have been trimmed, so the answer is looked up. With room for three
    // and times 10, 20 and 30 queued, an event of time 5 lands first and is cut, giving false; one
    // of time 25 displaces 10 and gives true.
    return std::any_of(clientEvents.begin(), clientEvents.end(),
                       [&](const json& queued) { return optionalText(queued, "eventId") == id; });
}

// Reads one JSON event per line and queues the usable ones. A last line without a line break is
// still read: in "a\nb" the second search finds nothing, `end` becomes 3, `start` becomes 4 and
// the loop ends.
void TelemetryClient::State::adoptSpoolLines(const std::string& text) {
    std::lock_guard registryLock(registry().stateMutex);
    std::lock_guard lock(mutex);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // Parsing does not throw, so a damaged line costs that line and not the ones after it.
        const json line = json::parse(std::string_view(text).substr(start, end - start), nullptr, false);
        if (usableClientEvent(line)) adoptClientEventLocked(line, true);
        start = end + 1;
    }
}

// The client-event counterpart of saveSnapshot, with the same pattern of copying under the lock
// and writing outside it. Events of retired sessions are purged first, so erased data is not
// written back to disk.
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
        // Must come before the dirty check: if the purge was the sole change, the file on disk
        // still holds the purged events and has to be rewritten.
        if (clientEvents.size() != before) clientEventsDirty = true;
        if (!clientEventsDirty) return true;
        for (const auto& event : clientEvents) events.push_back(event);
        clientEventsDirty = false;
    }
    const fs::path path = pathFor(kClientEventSnapshotPrefix);
    std::error_code error;
    fs::create_directories(dir(), error);
    // An empty queue is represented by having no file, not by a file with an empty list.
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
    // Covers the drain from rename to delete, so another thread cannot save or drain in the middle
    // of it.
    std::lock_guard files(registry().fileMutex);
    {
        std::lock_guard lock(mutex);
        if (!enabled) return;
    }
    const fs::path aside = dir() / (std::string(kSpoolAsidePrefix) + instanceId);
    {
        // Appenders take this lock too. If it is not free within two seconds the spool stays in
        // place for the next drain.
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
    // Runs after the spool lock is released, so appenders wait for the rename at most and not for
    // parsing and saving.
    adoptSpoolLines(readWhole(aside));
    if (saveClientEventSnapshot()) removeStatePath(aside);
}

// One delivery round for anonymous events: check the preference, pull in events from the spool and
// inbox, choose a batch, post it without holding `mutex`, then settle it or back off. After each
// wait or slow step the state is checked again, because a reset may have emptied the queue
// meanwhile.
void TelemetryClient::State::flushClientEventsOnce(std::stop_token stop) {
    if (stop.stop_requested()) return;
    if (!applySavedCollectionPreference()) {
        // Off: the next look is an interval away, not at once (a due time left in the past had the
        // loop re-read the state files a thousand times a second).
        std::lock_guard lock(mutex);
        clientEventFlushDue = now() + std::chrono::milliseconds(clientEventIntervalLocked());
        return;
    }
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
        // Copies of a stop source share one state, so a stop requested on `deliveryStop` also
        // cancels this post.
        flushStop = deliveryStop;
        enablement = enablementGeneration;
        const auto before = clientEvents.size();
        std::erase_if(clientEvents, [&](const json& e) {
            return shared.retiredSessionIds.count(optionalText(e, "sessionId")) > 0;
        });
        if (clientEvents.size() != before) clientEventsDirty = true;
        if (!clientEvents.empty()) {
            // A batch holds one session, that of the oldest event, because platform, version and
            // device fields are sent once for the whole batch.
            const std::string session = optionalText(clientEvents.front(), "sessionId");
            for (const auto& event : clientEvents) {
                if (optionalText(event, "sessionId") != session) continue;
                batch.push_back(event);
                // The configured size is held to 1 to 32: a setting of 0 sends single events, and
                // 100 sends 32.
                if (batch.size() >= std::clamp<std::uint64_t>(options.clientEventBatchSize, 1, 32)) break;
            }
        }
    }
    // Read outside the locks. It serves to update `cloudSessionPresent`, which governs the
    // pre-login heartbeat; no token is passed to the post.
    const CloudSessionRead stored = options.sessionReader(options.sessionFile, options.origin);
    const bool present = stored.status == CloudSessionReadStatus::Present;
    // Even with nothing to send, the due time has to move forward, or the loop would find this
    // flush due again immediately.
    if (batch.empty()) {
        std::lock_guard lock(mutex);
        cloudSessionPresent = present;
        clientEventFlushDue = now() + std::chrono::milliseconds(clientEventIntervalLocked());
        return;
    }
    // Passes the worker's own stop on to the post, so shutting down does not have to wait for the
    // request timeout.
    std::stop_callback cancel(stop, [flushStop]() mutable { flushStop.request_stop(); });
    json body = json::object();
    json events = json::array();
    for (const auto& event : batch) {
        // Fields common to the session are taken out of each event and placed once in the body,
        // with their values from the first event.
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
    // One post runs at a time per client. Waiting here can last as long as another request, hence
    // the renewed check of the state right after.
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
        // resetLocked has already cleared the queue and set new due times, so the outcome of the
        // old post must not overwrite them.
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
            // Settled by id, not by position: while the post ran the queue may have grown, been
            // sorted again or lost its oldest events.
            std::set<std::string> sent;
            for (const auto& event : batch) sent.insert(optionalText(event, "eventId"));
            std::erase_if(clientEvents, [&](const json& e) { return sent.count(optionalText(e, "eventId")) > 0; });
            clientEventsDirty = true;
            clientEventBackoff = 0;
            // More of the queue may be waiting: the next batch goes at once.
            clientEventFlushDue =
                result.delivered && !clientEvents.empty() ? now() : now() + std::chrono::milliseconds(interval);
            // A permanent rejection ends the batch like a delivery but still counts as not
            // reaching the cloud.
            reached = result.delivered;
            if (!result.delivered) reason = "permanent client error";
        } else {
            // Doubles from one interval up to the cap: with an interval of 30 s and a cap of 100 s
            // the waits are 30, 60, 100 and 100 s. The `max` below keeps a cap smaller than the
            // interval from making retries faster than normal sending.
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
    // Logged on a change of state only, and after the locks are released.
    if (changed) {
        if (reached) {
            spdlog::info("Anonymous telemetry is reaching the cloud");
        } else {
            spdlog::warn("Anonymous telemetry is not reaching the cloud | reason={} queued={}", reason, queued);
        }
    }
}

// Empties both queues and restarts delivery with collection on or off. The three counters each
// stop a different straggler: posts in progress, account batches, and events whose owner was
// captured earlier. The identity is kept, so later events are stamped for the same owner. The
// caller holds `mutex`.
void TelemetryClient::State::resetLocked(bool enable, std::string installation) {
    ++enablementGeneration;
    ++ownerGeneration;
    ++collectionGeneration;
    enabled = enable;
    preferencePending = false;
    queue.clear();
    clientEvents.clear();
    // Marks an empty queue as changed, so the next save deletes this client's file.
    clientEventsDirty = true;
    installationID = std::move(installation);
    playDirty = true;
    // Forgets the last delivery result, so the next one is logged as a change.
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

// Brings the client in line with the preference on disk and returns whether collection is on. The
// file mutex stays held throughout, while `mutex` is released around disk work so recorders are
// not held up.
bool TelemetryClient::State::applySavedCollectionPreference() {
    std::lock_guard files(registry().fileMutex);
    const bool forcedOff = registry().disabledRoots.count(rootKey) > 0;
    const auto saved = savedCollectionEnabled(options.stateRoot);
    std::unique_lock lock(mutex);
    // For a root that is forced off in this process the saved preference is not consulted; the
    // current state stands.
    if (forcedOff) return enabled;
    // After the reset both flags are false, so later calls do not erase again while the preference
    // stays off.
    if (saved && !*saved && (enabled || preferencePending)) {
        lock.unlock();
        (void)eraseTelemetryFiles(options.stateRoot, TelemetryErasureScope::All, false);
        lock.lock();
        // Also clears events that were queued while `mutex` was released for the erasure.
        resetLocked(false, {});
        return false;
    }
    // A saved "on" takes effect here only while the preference is pending; a client that was
    // switched off otherwise stays off.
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

// One delivery round for the play events of a guest or an account. It picks a batch that belongs
// to a single owner, confirms with the files on disk that this owner still stands, posts, and
// settles by event id. Most early returns leave the events queued for a later round.
void TelemetryClient::State::flushOnce(EventOwner owner, std::stop_token stop) {
    if (stop.stop_requested()) return;
    if (!applySavedCollectionPreference()) {
        std::lock_guard lock(mutex); // off: looked at again an interval from now
        (owner == EventOwner::Guest ? guestFlushDue : accountFlushDue) =
            now() + std::chrono::milliseconds(options.flushInterval);
        return;
    }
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
        // The due time moves on before the checks that follow, so each early return below means
        // another look an interval later, not a busy loop.
        std::lock_guard lock(mutex);
        (guest ? guestFlushDue : accountFlushDue) = now() + std::chrono::milliseconds(options.flushInterval);
        if (!identityKnown) return;
        if (guest) {
            if (readId.empty()) return;
            // The id on disk wins. Guest events tied to the previous id are then removed by the
            // purge below.
            if (readId != installationID) {
                installationID = readId;
                playDirty = true;
            }
            for (auto& event : queue) {
                // Guest events recorded before an installation id existed receive it now, as the
                // comparisons before posting need one.
                if (event.owner == EventOwner::Guest && event.installationID.empty()) {
                    event.installationID = installationID;
                    playDirty = true;
                }
            }
        }
        const auto before = queue.size();
        // Purges what can no longer be sent: account events of another account or an earlier
        // epoch, and guest events of another installation. It covers both kinds whichever flush is
        // running.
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
            // The batch takes events that share epoch, fingerprint and installation with this
            // owner's oldest one, skipping others in between. Guest events of epochs 1, 1 and 3 go
            // out as a batch of two, then one.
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
        // Read again outside the lock: if the installation id has been removed or replaced since
        // the batch was chosen, nothing is sent under the old one.
        if (readInstallationID(options.stateRoot) != batch.front().installationID) return;
    } else {
        const CloudSessionRead stored = options.sessionReader(options.sessionFile, options.origin);
        // The token must still be the one stored on disk and must match the batch's fingerprint,
        // which prevents sending one account's events with another's credentials.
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
    // The preference is read once more, as it may have changed while the batch was built. It has
    // to happen before `posting` is taken, since it locks the file mutex.
    if (stop.stop_requested() || flushStop.stop_requested() || !applySavedCollectionPreference()) return;
    if (options.beforePostingLockHook) options.beforePostingLockHook();

    std::lock_guard postingLock(posting);
    {
        std::lock_guard lock(mutex);
        if (!enabled || flushStop.stop_requested() || enablement != enablementGeneration) return;
        // Any identity change cancels an account batch. A guest batch depends on the installation
        // id alone, so it may still go out after the user signs in.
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
        // The identity changed during the post; its events are gone from the queue, and the
        // backoff now belongs to the new owner.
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
            // What remains waits a full interval, unlike in flushClientEventsOnce. With 45 events
            // and a batch size of 20, 25 stay behind, and the next event pushed for this owner
            // makes the flush due at once.
            due = now() + std::chrono::milliseconds(options.flushInterval);
        } else {
            backoff = backoff == 0 ? options.flushInterval : backoff * 2;
            backoff = std::min(backoff, options.maxBackoff);
            due = now() + std::chrono::milliseconds(std::max(backoff, options.flushInterval));
        }
        reachingNow = result.delivered;
        // The first result after a start or reset counts as a change. Guest and account posts
        // share this one flag.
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

// The worker thread. It adopts what earlier runs left and saves it, then loops: finish any pending
// erasure, sleep until the earliest deadline or a change, emit heartbeats, flush what is due,
// save. After a stop it makes one last save.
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
        // An unfinished erasure blocks the rest of the loop, so nothing is posted or saved while
        // files meant to be deleted remain. Retries wait 100, 200, 400 ms and so on, up to a
        // minute.
        if (!completePendingTelemetryErasure(options.stateRoot)) {
            if (!pauseLogged) spdlog::warn("Telemetry posting is paused while pending local erasure is retried");
            pauseLogged = true;
            std::unique_lock lock(mutex);
            const auto until = std::chrono::steady_clock::now() + pause;
            // Only stopping ends this pause early; new events do not.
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
            // The sleep ends at the earliest thing that needs doing, so a new kind of timed work
            // has to be added here or it runs late.
            SteadyTime deadline = std::min({accountFlushDue, guestFlushDue, clientEventFlushDue});
            if (const auto heartbeat = nextHeartbeatDeadlineLocked()) deadline = std::min(deadline, *heartbeat);
            // Switched off, the client heartbeat is not sent, so its due time is no reason to wake.
            if (!cloudSessionPresent && enabled) deadline = std::min(deadline, clientHeartbeatDue);
            if (const auto desync = textInput.pendingDue()) deadline = std::min(deadline, *desync);
            if (firstUnresolvedAt && !unresolvedWarned)
                deadline = std::min(deadline, *firstUnresolvedAt + std::chrono::seconds(60));
            // A snapshot that could not be saved is tried again within a second.
            if (playDirty || clientEventsDirty) deadline = std::min(deadline, now() + std::chrono::seconds(1));
            // Deadlines are on the client's clock; the wait is on the system's steady clock.
            const auto wait = std::max(std::chrono::milliseconds(1),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now()));
            // The condition is tested before blocking, so a counter raised while the loop was busy
            // ends the wait at once even if its notification was missed.
            wake.wait_until(lock, std::chrono::steady_clock::now() + wait, [&] {
                return stopping || immediateFlushRequested || wakeRequested || wakeSequence != plannedSequence;
            });
            if (stopping) break;
            // Recorded under the lock: any later change, including events queued in this same
            // pass, makes the two numbers differ and starts another round of planning.
            plannedSequence = wakeSequence;
            if (immediateFlushRequested) {
                immediateFlushRequested = false;
                // A requested flush sets the due times directly and so overrides a running
                // backoff.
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
            // Read after the heartbeats, because an event they queued may have filled a batch and
            // made a flush due.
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
            // Saved before posting, so events survive if the process dies during the request.
            if (guestDue || accountDue) saveSnapshot();
            if (guestDue) flushOnce(EventOwner::Guest, stop);
            if (accountDue) flushOnce(EventOwner::Account, stop);
            if (clientDue) flushClientEventsOnce(stop);
        } catch (const std::exception& error) {
            spdlog::warn("Telemetry flush failed | error={}", error.what());
        }
        // Saved again afterwards, so settled events leave the disk and are not adopted and sent
        // again by a later run.
        saveSnapshot();
        saveClientEventSnapshot();
    }
    // Skipped while an erasure is still pending, so data due for deletion is not written anew.
    // Each save gets one second try, as there is no later round.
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

// Queues a heartbeat for a running game once its time has come. The event is filled in under the
// lock and handed over after it, because recordIfGeneration locks `mutex` itself.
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
        // Counted from now and not from the missed time, so a late wake sends one heartbeat
        // instead of a burst: with a 60 s interval, due at 100 s and woken at 250 s, the next is
        // due at 310 s.
        launch->nextHeartbeatAt = at + std::chrono::milliseconds(options.heartbeatInterval);
        // Captured together with the session id, so an identity change before queueing cannot
        // attach this session to another owner.
        owner = captureOwnerLocked();
        event.type = TelemetryEventType::Heartbeat;
        event.gameId = launch->gameId;
        event.sessionId = launch->sessionId;
        event.durationMs = foregroundMs(launch->foreground, at);
    }
    recordIfGeneration(std::move(event), owner);
}

// Queues a heartbeat while no cloud session exists. The session file is read outside `mutex`, so
// the state is checked a second time before acting on the answer.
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
        // Moved on even when a session turns up, so the heartbeat does not fire at once if that
        // session later disappears.
        clientHeartbeatDue = now() + std::chrono::milliseconds(options.clientHeartbeatInterval);
        if (cloudSessionPresent) return;
        heartbeat.type = ClientEventType::preloginHeartbeat;
        heartbeat.elapsedMs = wholeMs(processStart, now());
    }
    // Goes straight to the queue, without the budget claim that recordClientEvent makes.
    enqueueClientEvent(std::move(heartbeat));
}

// Turns a text-input desync that has lasted long enough into client events. They are recorded
// after `mutex` is released, because recordClientEvent can take the registry's state lock, which
// has to come before it.
void TelemetryClient::State::emitDueTextInputDesync() {
    const auto [away, generation] = lifecycleSnapshot();
    std::vector<ClientEventRecord> records;
    {
        std::lock_guard lock(mutex);
        if (!enabled) return;
        const SteadyTime at = now();
        synchronizeTextInputLifecycleLocked(away, generation, at);
        // In the background a pending desync is dropped, not postponed.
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

// The gate for client events: normalise, validate, claim budget, limit stale reads, then queue.
// Exceptions are swallowed, so a failed recording does not reach the caller.
void TelemetryClient::State::recordClientEvent(ClientEventRecord input) {
    try {
        ClientEventRecord record = normalizeClientEventRecord(std::move(input));
        // Checked before the budget, so an invalid record does not use any up.
        if (!clientEventRecordValid(record)) return;
        if (!claimClientEventBudget(options.stateRoot, record.type, std::chrono::steady_clock::now())) return;
        if (record.type == ClientEventType::hostReadStale) {
            // One stale read per root and reason a minute.
            Registry& shared = registry();
            std::lock_guard registryLock(shared.stateMutex);
            const SteadyTime at = now();
            auto& times = shared.staleReadTimes[rootKey];
            const auto last = times.find(record.reason);
            // Dropped reads do not extend the minute: after one at 0 s, one at 59 s is dropped and
            // one at 60 s passes.
            if (last != times.end() && at - last->second < std::chrono::seconds(60)) return;
            times[record.reason] = at;
        }
        enqueueClientEvent(std::move(record));
    } catch (...) {
    }
}

// Gives a record its id, time, session and device metadata and queues it. Both locks are held
// while queueing, so the session cannot be retired between reading its id and adding the event.
void TelemetryClient::State::enqueueClientEvent(ClientEventRecord record) {
    try {
        ClientEventSessionMetadata metadata;
        metadata.platform = options.platform;
        metadata.appVersion = options.appVersion;
        metadata.build = options.build;
        metadata.osVersion = options.osVersion;
        metadata.deviceModel = options.deviceModel;
        const std::string eventId = mintUuidV4();
        // Without an id the event could not be told apart from others or settled after a post.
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
            // A new process session does not inherit the backoff of the last one; its first flush
            // is due one interval from now.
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
        // Held just long enough to move the entries out, and released before the state lock is
        // taken, so native recorders are not blocked by the queueing below.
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
            // Passes false because the session and its metadata were registered in the two lines
            // above.
            adoptClientEventLocked(clientEventJson(e.eventId, e.record, e.occurredAt, e.sessionId, e.metadata), false);
        }
    }
    wake.notify_all();
}

// Runs a caller's change on the text-input state under `mutex` and collects the events it
// produces. `given` lets the caller supply the time the edge happened, while lifecycle handling
// uses the present time. As in emitDueTextInputDesync, the events are recorded after unlocking.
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
        // Must run before the edge, or a lifecycle change noticed here would wipe the desync state
        // that the edge has just set.
        synchronizeTextInputLifecycleLocked(away, generation, at);
        edge(textInput, edgeAt, records);
        if (lifecycleAwayLocked(away)) {
            textInput.clearDesync();
            // While away, desync reports are discarded, but other events from the same edge are
            // kept.
            std::erase_if(records, [](const ClientEventRecord& r) { return r.type == ClientEventType::textInputDesync; });
        }
        // The worker sleeps towards the old due time, so it has to be woken when that time moves,
        // appears or vanishes.
        replan = textInput.pendingDue() != before;
        if (replan) ++wakeSequence;
    } catch (...) {
        return;
    }
    if (replan) wake.notify_all();
    for (auto& record : records) recordClientEvent(std::move(record));
}

} // namespace tovarin::player_core
