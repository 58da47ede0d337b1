/*
 * Turns session, launcher, lifecycle and text-focus calls into telemetry events, queues them under
 * the client's mutex and wakes a background thread that the constructor starts and shutdown joins.
 * The session methods decide what to report while holding the mutex, gather the events in local
 * variables and record them after releasing it. Launches and launcher visits carry a key, so a
 * late call about a replaced one is ignored. A process-wide registry links the clients, which lets
 * setEnabled reset every live client of the same state root. Where locks nest, the registry's file
 * mutex comes first, then its state mutex, then a client's own mutex.
 */
#include "TelemetryClientInternal.h"

namespace tovarin::player_core {

// A client built this way has no state_. The public methods test for that first, so calls on it do
// nothing or return an empty, zero or false result.
TelemetryClient::TelemetryClient() = default;

TelemetryClient::TelemetryClient(Options options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    bool firstOfLaunch = false;
    s.options = std::move(options);
    // Limits are raised to at least 1, so an option of 0 can't mean a queue without room or a
    // batch without events.
    s.options.maxQueuedEvents = std::max<std::uint64_t>(1, s.options.maxQueuedEvents);
    s.options.batchSize = std::max<std::uint64_t>(1, s.options.batchSize);
    // Functions supplied in the options win; the built-in reader and senders fill in just the ones
    // left empty.
    if (!s.options.sessionReader) s.options.sessionReader = readCloudSession;
    if (!s.options.postBatch) s.options.postBatch = postTelemetryBatch;
    if (!s.options.postGuestBatch) s.options.postGuestBatch = postGuestTelemetryBatch;
    if (!s.options.postClientEvents) s.options.postClientEvents = postClientEventBatch;
    s.options.maxQueuedClientEvents = std::max<std::uint64_t>(1, s.options.maxQueuedClientEvents);
    s.instanceId = hex16(draw64());
    s.rootKey = stateRootKey(s.options.stateRoot);
    // Both queues get their first flush one full interval after construction, unless something
    // asks for an earlier one.
    s.accountFlushDue = s.guestFlushDue = s.now() + std::chrono::milliseconds(s.options.flushInterval);
    s.clientEventFlushDue = s.now() + std::chrono::milliseconds(s.options.clientEventInterval);

    Registry& shared = registry();
    {
        // Held for all the file work below, so clients of this process can't erase, adopt or
        // create files of a root at the same time.
        std::lock_guard files(shared.fileMutex);
        std::error_code error;
        // The error_code overload reports failure without throwing, and the result is not tested:
        // construction goes on without the directory.
        fs::create_directories(s.dir(), error);
        // Held for the client's life: it tells other clients that this writer's files are in use.
        auto lock = os::InterprocessLock::tryAcquire(s.dir() / (std::string(kWriterLockPrefix) + s.instanceId + ".lock"));
        // The lock can be missing, either through an error or because it is held elsewhere.
        // writerLock then stays empty, and shutdown skips its release.
        if (lock && lock->has_value()) s.writerLock = std::move(**lock);
        const fs::path note = s.dir() / kEnvironmentOptOutNote;
        // The note is removed only if erasing succeeded. After a failed erase it stays on disk, so
        // the next client built for this root tries again.
        if (fs::exists(note, error) &&
            eraseTelemetryFiles(s.options.stateRoot, TelemetryErasureScope::All, false)) {
            removeStatePath(note);
        }
        const auto saved = savedCollectionEnabled(s.options.stateRoot);
        // No saved choice could be obtained, so nothing is collected for now. preferencePending
        // records that this is not a settled "off": it keeps setEnabled(false) from returning
        // early as if there were nothing left to do.
        if (!saved) {
            s.enabled = false;
            s.preferencePending = true;
        } else if (!*saved || shared.disabledRoots.count(s.rootKey)) {
            // Collection is off by saved choice, or another client in this process has turned the
            // root off. The root is marked for clients built later, and whatever is left on disk
            // is erased.
            s.enabled = false;
            shared.disabledRoots.insert(s.rootKey);
            (void)eraseTelemetryFiles(s.options.stateRoot, TelemetryErasureScope::All, false);
        }
        // The call comes first in the condition so that an unfinished erasure is completed even
        // while collection is off. An installation id is read or made only once nothing is left to
        // erase and collection is on.
        if (completePendingTelemetryErasure(s.options.stateRoot) && s.enabled) {
            s.installationID = readOrCreateInstallationID(s.options.stateRoot);
        }
    }
    {
        std::lock_guard lock(shared.stateMutex);
        // try_emplace leaves an existing entry alone, so clients sharing a launch key also share
        // the start time of the first one. The bool in the pair says whether the app launch has
        // been claimed; it is read and set under the same lock, so two clients can't both claim
        // it.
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
        // emplace keeps an entry that is already there, so the first client's metadata stands for
        // the process session.
        shared.sessionMetadata.emplace(shared.processSessionId, normalizeClientEventMetadata(std::move(metadata)));
        s.lastClientEventSessionId = shared.processSessionId;
        s.clientHeartbeatDue = s.now() + std::chrono::milliseconds(s.options.clientHeartbeatInterval);
        s.textInput.lastEdgeAt = s.now();
        // From here on other clients can reach this one through the registry. registered tells the
        // destructor that there is an entry to take out.
        shared.liveClients.insert(this);
        s.registered = true;
    }
    // Runs after the registry lock is released, because publishIdentity takes this client's own
    // locks. Any status other than Present is published as no session. If the read throws, nothing
    // is published and construction continues.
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
    // Started last, so the thread finds options, identity and due times already set. It reaches
    // the state through this, which ties it to the object's address until shutdown joins it.
    s.flusher = std::thread([this, stop = s.flusherStop.get_token()] { state_->run(stop); });
}

TelemetryClient::~TelemetryClient() {
    if (!state_) return;
    // The thread is joined before the registry entry goes and before state_ is destroyed, as the
    // thread uses that state until it ends.
    TelemetryClient::shutdown();
    if (state_->registered) {
        std::lock_guard lock(registry().stateMutex);
        registry().liveClients.erase(this);
    }
}

// Adds one event to the queue, or drops it when the client is stopping or disabled. Exceptions end
// here too, so a failed allocation costs an event and does not reach the caller.
void TelemetryClient::record(TelemetryEvent event) {
    if (!state_) return;
    try {
        State& s = *state_;
        // Built before the lock is taken, to keep the time under the mutex short. The enabled
        // check comes after, under the lock, so an event can't slip into a queue that has just
        // been switched off.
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
    // Held to the end of the method. A second caller waits here until the first has finished the
    // join, then sees stopping and returns. suspend takes the same lock, so the two can't
    // interleave.
    std::lock_guard lifecycle(s.lifecycle);
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) return;
    }
    // What is still open ends with the run and is saved with the queue: queued before the flusher
    // is told to stop, since its last save may come as soon as it is.
    closeOpenSessions();
    s.flusherStop.request_stop();
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.wake.notify_all();
    if (s.flusher.joinable()) s.flusher.join();
    // Nothing is written after this: a later client may adopt what was saved.
    std::lock_guard files(registry().fileMutex);
    if (s.writerLock) {
        // The path goes first and the lock is closed after, both under the file mutex, so clients
        // of this process don't see a half-released writer.
        removeStatePath(s.dir() / (std::string(kWriterLockPrefix) + s.instanceId + ".lock"));
        s.writerLock->close();
    }
}

// Makes the given session, or none, the current identity. The identity lock is taken before the
// client's mutex; the other methods that take both keep that order.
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

// Applies an expected identity only if the session file still agrees with it. With a token, the
// file must hold that same token; without one, it must hold no session. A caller with an outdated
// view therefore changes nothing.
void TelemetryClient::publishIdentityFromSession(std::optional<std::string> expected) {
    if (!state_) return;
    State& s = *state_;
    try {
        std::lock_guard identity(s.identity);
        // The file is read under the identity lock, so no other publish on this client can come
        // between the check and the update, but outside the client's mutex, so recording doesn't
        // wait for the disk.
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

// Switches collection for the whole state root, not just this client. Enabling also needs a saved
// choice of "on" and a successful erase of old files. The result says whether the state reached is
// the one asked for; an exception gives false.
bool TelemetryClient::setEnabled(bool enable) {
    if (!state_) return false;
    State& s = *state_;
    try {
        Registry& shared = registry();
        std::lock_guard files(shared.fileMutex);
        {
            std::lock_guard lock(s.mutex);
            // Already in the wanted state, so the queue and the files are left alone. Turning off
            // still goes ahead while the saved choice is pending.
            if (s.enabled == enable && (enable || !s.preferencePending)) return true;
        }
        // The root counts as disabled during the change, even when enabling. The mark is lifted
        // near the end, once every client has been reset, so a failure on the way leaves the root
        // off.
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
        // Both directions start from empty files: turning on must not pick up events stored under
        // an earlier choice.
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
                    // Each client gets a new stop source, so later deliveries are not born
                    // cancelled. The old ones are gathered and stopped after the locks are
                    // released, because request_stop runs registered stop callbacks on this
                    // thread.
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

// Erases the stored telemetry state and starts every live client over without an account. Each
// client keeps its enabled setting, but its queues, token and owner are cleared and its
// generations advance. The result tells whether the erase worked; the clients are reset in either
// case.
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
        // Made without a stop state because it is replaced a few lines down, which avoids a
        // pointless allocation.
        std::stop_source old(std::nostopstate);
        {
            std::lock_guard lock(s.mutex);
            old = std::exchange(s.deliveryStop, std::stop_source());
            ++s.enablementGeneration;
            ++s.collectionGeneration;
        }
        // Delivery is told to stop before this thread waits for the posting lock. Posting,
        // identity and mutex are then taken in that order.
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
            // try_emplace reports whether the root is new. The id is created on the first client
            // of a root and reused for the rest, so two clients on one root end up with the same
            // id.
            auto [it, made] = freshInstallations.try_emplace(s.rootKey);
            if (made) it->second = readOrCreateInstallationID(s.options.stateRoot);
            fresh = it->second;
        }
        {
            std::lock_guard lock(s.mutex);
            // The fingerprint has to be retired before it is cleared below, or the old owner would
            // be lost.
            if (!s.ownerFingerprint.empty()) s.retiredFingerprints.insert(s.ownerFingerprint);
            s.identityKnown = true;
            s.sessionToken.clear();
            s.ownerFingerprint.clear();
            s.installationID = fresh;
            ++s.ownerGeneration;
            s.queue.clear();
            s.clientEvents.clear();
            // The dirty flags mark the emptied queues as changed.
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

// Drops what belongs to the signed-in account and keeps guest events. Compared with
// eraseForAccountDeletion, it touches this client alone, leaves the client events in place and
// does not publish a new identity; that is publishIdentity's job.
bool TelemetryClient::eraseAuthenticatedStateForAccountChange() {
    if (!state_) return false;
    State& s = *state_;
    const bool erased = eraseWithMarker(s.options.stateRoot, TelemetryErasureScope::Authenticated);
    std::stop_source old(std::nostopstate);
    {
        std::lock_guard lock(s.mutex);
        old = std::exchange(s.deliveryStop, std::stop_source());
        ++s.enablementGeneration;
        ++s.accountGeneration;
        if (!s.ownerFingerprint.empty()) s.retiredFingerprints.insert(s.ownerFingerprint);
        ++s.ownerGeneration;
        // If the queue holds three account events and two guest events, the two guest events
        // remain, in their order.
        std::erase_if(s.queue, [](const QueuedEvent& e) { return e.owner == EventOwner::Account; });
        s.playDirty = true;
        s.reaching.reset();
        ++s.wakeSequence;
    }
    old.request_stop();
    s.wake.notify_all();
    return erased;
}

// Asks for a flush and returns at once, without waiting for delivery. The flag and the sequence
// number change together under the mutex, before the notification.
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

// The failure codes that may be reported as they are. sessionLaunchFailed sends anything else as
// "unknown", which keeps free text out of the event.
constexpr std::array<std::string_view, 6> kGameLaunchFailureReasons = {
    "boot_watchdog", "realm_failed", "runtime_failed", "start_failed", "prepare_failed", "unknown"};

using Recorded = std::vector<std::pair<TelemetryEvent, TelemetryClient::CapturedOwner>>;
} // namespace

std::string TelemetryClient::sessionIdFor(std::uint64_t key) const {
    return state_ ? state_->sessionIdFor(key) : std::string();
}

// Opens a launch and reports it. A repeated call with the same key is ignored. A launch still open
// under another key is closed first with the reason "shutdown", so its exit is reported ahead of
// the new launch.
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
            // Looks back over the launch and subtracts the suspended part. A launch of 5000 ms
            // with 2000 ms suspended counts as 3000; an overlap of 5000 or more counts as 0. A
            // negative duration was raised to 0 above.
            const std::int64_t overlap = s.backgroundOverlapLocked(at - std::chrono::milliseconds(d), at);
            State::ActiveLaunch open;
            open.key = key;
            open.gameId = std::string(gameId);
            // Both ids start out equal. Milestones and launch failures are reported under
            // launchSessionId, exits under sessionId.
            open.sessionId = open.launchSessionId = id;
            open.owner = owner;
            open.launchMs = overlap >= d ? 0 : d - overlap;
            if (!suspended) {
                open.launchClockSince = at;
                open.foreground = State::SessionClock{0, at, true};
                open.nextHeartbeatAt = at + std::chrono::milliseconds(s.options.heartbeatInterval);
            }
            // A launch that begins while suspended is reported with an immediate exit of 0 ms.
            // This flag keeps closeOpenSessions and a later sessionStarted from adding another
            // exit for it, and its clocks and heartbeat stay unset.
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
            // The owner is the one captured when the launch started, so a milestone reached after
            // an identity change is still tied to the identity that launched the game.
            owner = s.launch->owner;
            if (type == TelemetryEventType::GameFirstFrame) {
                // The first heartbeat comes soon after the first frame instead of minutes after the start.
                if (!s.launch->failed && s.launch->foreground.running && !s.launch->heartbeatSent) {
                    // Only ever brings the heartbeat forward. With a delay of 10 s, one planned
                    // 300 s ahead moves to 10 s, while one due in 4 s stays. Failed or suspended
                    // launches are left out, as their heartbeat was cancelled on purpose.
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

// Reports a launch that did not reach its first frame. If the key matches the open launch, the
// event carries its session id, launch time and owner; otherwise it goes out without an id or
// duration, so failures before sessionStarted are reported too.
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
                // Once a frame has been shown the launch counts as successful, and a late failure
                // report is dropped.
                if (s.launch->presented) return;
                // The launch stays open after a failure, so its exit is still reported by
                // sessionEnded or closeOpenSessions. Its heartbeat is cancelled, and the failed
                // flag keeps a late first frame from bringing it back.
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
            // A key that doesn't match belongs to a launch that has been replaced, whose exit
            // sessionStarted has already handled. Ignoring it protects the launch that is open
            // now.
            if (!s.enabled || !s.launch || s.launch->key != key) return;
            owner = s.captureOwnerLocked();
            // The duration is foreground time, so time spent suspended is not part of it. Unlike
            // milestones, the exit uses the owner at the time of the exit.
            event = playEvent(TelemetryEventType::GameExit, s.launch->gameId, s.launch->sessionId,
                              State::foregroundMs(s.launch->foreground, s.now()), std::string(reason));
            s.launch.reset();
        }
        s.recordIfGeneration(std::move(event), owner);
    } catch (...) {
    }
}

// The launcher's counterpart of sessionStarted: the same key is ignored, a visit open under
// another key is closed first, and events are recorded after the lock is released.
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
            // A visit opened while suspended starts with a stopped clock and is reported as opened
            // and closed at once with 0 ms, so no later step should close it again.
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

// Ends the open launch and visit as if they finished now. Entries whose exit or close was already
// recorded by suspend are just discarded. Calling it again reports nothing, because both have been
// reset.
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
        // Reported once per visit: readyRecorded belongs to the visit, so a new key starts with a
        // fresh flag. The elapsed time counts from the process start, not from the moment the
        // launcher was shown.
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

// Reports the open launch and visit as ended, but keeps both so that resume can go on with them. A
// repeated call doesn't report them again; it just updates the away state and asks for another
// flush.
void TelemetryClient::suspend() {
    if (!state_) return;
    State& s = *state_;
    try {
        std::lock_guard lifecycle(s.lifecycle);
        // Taken before the client's mutex. The pair is passed on to enterAwayLocked, so the away
        // state and its generation come from the same snapshot.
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
                    // The foreground time is read before the clock is replaced. The new clock
                    // keeps the total but is stopped: after 12000 ms in front it holds 12000 until
                    // something starts it again.
                    const std::int64_t shown = State::foregroundMs(s.launch->foreground, at);
                    if (!s.launch->exitRecorded) {
                        out.emplace_back(
                            playEvent(TelemetryEventType::GameExit, s.launch->gameId, s.launch->sessionId, shown, "shutdown"),
                            owner);
                    }
                    s.launch->foreground = State::SessionClock{shown, {}, false};
                    // The launch time is folded into launchMs while launchClockSince is still set.
                    // Clearing the start first would lose the running part.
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
        // With followShellLifecycle set, this method leaves the inactive event out; the session
        // events above are reported in both cases.
        if (newly && !s.options.followShellLifecycle) {
            s.recordClientEvent(lifecycleEvent(ClientEventType::appInactive, "background", std::nullopt));
        }
        // Going to the background may be the last chance to send, so the flush is asked for now,
        // after the events above have been handed over.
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
            // Copied before the helpers below get to change the state, because returnLocked needs
            // the moment the absence began.
            const auto since = s.suspendedSince;
            s.resumeSessionClocksLocked(at);
            s.scheduleClientEventAfterForegroundLocked();
            awayMs = s.returnLocked(away, generation, at, since);
        }
        s.wake.notify_all();
        // The event is recorded only when returnLocked gives a duration. It is sent after the lock
        // is released, as recordClientEvent works on the same state.
        if (awayMs) s.recordClientEvent(lifecycleEvent(ClientEventType::appActive, "background", awayMs));
    } catch (...) {
    }
}

// The lighter form of suspend: it notes the absence and asks for a flush, but leaves the launch
// and visit clocks running and reports no exit. Only the first of several calls sets the start
// time and reports the event.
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
            // When the client follows the shell, becoming active also restarts the session clocks.
            // Otherwise that is left to resume.
            if (s.options.followShellLifecycle) s.resumeSessionClocksLocked(at);
            // Reads the start of the inactive period and clears it in one step, so the next
            // markInactive counts as new.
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
            // Only a change is reported, with the time since the previous edge. Guest focus and
            // the keyboard share lastEdgeAt: focus gained at 1000 ms and a keyboard shown at 1250
            // ms give 250 for the keyboard event.
            if (focused != input.guestFocused) {
                input.guestFocused = focused;
                records.push_back(lifecycleEvent(ClientEventType::textInputState, focused ? "focus_acquired" : "focus_lost",
                                                 wholeMs(input.lastEdgeAt, at)));
                input.lastEdgeAt = at;
            }
            // Checked on every call, even without a change, since a mismatch can come to light
            // simply because time has passed.
            input.observeDesync(at, records);
        },
        std::nullopt);
}

void TelemetryClient::noteHostTextFocus(bool focused) {
    if (!state_) return;
    state_->applyTextInputEdge(
        [focused](State::TextInputTelemetry& input, SteadyTime at, std::vector<ClientEventRecord>& records) {
            // Tells a host that reported "not focused" from one that has not reported yet. Host
            // focus adds no edge event of its own and leaves lastEdgeAt alone; it only feeds the
            // desync check.
            input.hostFocusKnown = true;
            input.hostFocused = focused;
            input.observeDesync(at, records);
        },
        std::nullopt);
}

// The caller may pass the time at which the keyboard really changed, for notices that arrive late.
// The focus methods pass no time.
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

// Counts play events waiting in memory; client events have their own queue and count below. Either
// number can be out of date as soon as the lock is released.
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

// The three paths differ in their prefix only, so play, guest and unresolved snapshots of one
// client don't share a file.
fs::path TelemetryClient::snapshotPath() const { return state_ ? state_->pathFor(kSnapshotPrefix) : fs::path(); }
fs::path TelemetryClient::guestSnapshotPath() const { return state_ ? state_->pathFor(kGuestSnapshotPrefix) : fs::path(); }
fs::path TelemetryClient::unresolvedSnapshotPath() const {
    return state_ ? state_->pathFor(kUnresolvedSnapshotPrefix) : fs::path();
}

namespace internal {
TelemetryClient::Options makeTelemetryClientOptions(TelemetryClient::Options options) {
    // Replaces any initialSession the caller had set. File and origin are copied into the
    // function, so later changes to the options don't affect it. The constructor calls it once,
    // before the background thread starts.
    options.initialSession = [file = options.sessionFile, origin = options.origin] { return readCloudSession(file, origin); };
    return options;
}
} // namespace internal

} // namespace tovarin::player_core
