#pragma once

// Play telemetry: events queued per owner (signed-in account, guest installation, or not yet known),
// kept in crash-safe snapshot files under `<state root>/telemetry/` and posted in batches by one
// flusher thread. Event ids make delivery idempotent: a batch is removed once the cloud has
// acknowledged it, and a batch whose acknowledgement never arrived is sent again by a later turn or
// run. Session tokens are secrets: they are never logged and never written into telemetry files.

#include "tovarin/player_core/ClientEventRecord.h"
#include "tovarin/player_core/CloudSession.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::player_core {

// The number is the event's wire type.
enum class TelemetryEventType : int {
    GameLaunch = 0,
    GameBridgeReady = 1,
    GameRealmLoaded = 2,
    GameFirstFrame = 3,
    GameLaunchFailed = 4,
    Heartbeat = 5,
    GameExit = 6,
    CatalogOpen = 7,
    CatalogClose = 8,
    InstallStarted = 9,
    InstallCompleted = 10,
    InstallFailed = 11,
};

// The wire name; "heartbeat" for 5 and for any value outside 0 to 11.
[[nodiscard]] std::string_view telemetryEventTypeName(TelemetryEventType type);
[[nodiscard]] std::optional<TelemetryEventType> telemetryEventTypeFromName(std::string_view name);

struct TelemetryEvent {
    TelemetryEventType type = TelemetryEventType::InstallStarted;
    std::string gameId;
    std::string sessionId;
    std::optional<std::int64_t> durationMs;
    std::string reason;
    std::string errorCode;
    std::string version;
    std::string artifactIdentity;
    std::optional<std::int64_t> bytesTotal;
};

struct TelemetryPostResult {
    bool delivered = false;
    bool unauthorized = false;
    bool rejected = false;
    std::optional<std::uint32_t> status;
    std::optional<std::uint64_t> acceptedCount;
    std::optional<std::uint64_t> rejectedCount;
    std::optional<bool> accepted;        // a device or installation report answer's "accepted"
    std::optional<bool> snapshotCreated; // an installation report answer's "snapshotCreated"
};

// 2xx delivered, 401/403 unauthorized, 400/404/405/410/413/415/422 rejected; counts absent.
[[nodiscard]] TelemetryPostResult telemetryPostResultFromStatus(std::uint32_t status);
// A 2xx answer is delivered only with an object whose "accepted" and "rejected" are non-negative
// integers; any other 2xx body sets no flag.
[[nodiscard]] TelemetryPostResult telemetryPlayResult(std::uint32_t status, std::string_view body);

// POST of a JSON body to "/api/telemetry/events"; an empty token makes no request.
[[nodiscard]] TelemetryPostResult postTelemetryBatch(const std::string& origin, const std::string& sessionToken,
                                                     const std::string& body, std::int64_t timeoutMs,
                                                     std::stop_token stop);
[[nodiscard]] TelemetryPostResult postGuestTelemetryBatch(const std::string& origin, const std::string& body,
                                                          std::int64_t timeoutMs, std::stop_token stop);

enum class TelemetryErasureScope : int { Authenticated = 0, All = 1 };

// Two roots are one when their lexically normal generic forms are equal byte for byte.
[[nodiscard]] std::string stateRootKey(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path pendingErasureMarkerPath(const std::filesystem::path& root);
[[nodiscard]] std::optional<TelemetryErasureScope> pendingErasureScope(const std::filesystem::path& root);
// Removes the matching telemetry files of the root (and, under All with eraseInstallation, the
// installation id); true when every one is gone. Files of live writers' locks are never touched.
[[nodiscard]] bool eraseTelemetryFiles(const std::filesystem::path& root, TelemetryErasureScope scope,
                                       bool eraseInstallation);
// Finishes an erasure whose marker or in-process entry is left; true when none is pending afterwards.
[[nodiscard]] bool completePendingTelemetryErasure(const std::filesystem::path& root);
// The erasure of a deleted account: the marker is durable before any file goes, so a crash part way
// is finished by the next start instead of sending the deleted account's data. Call it before the
// cloud is asked to delete the account.
[[nodiscard]] bool eraseTelemetryStateForAccountDeletion(const std::filesystem::path& root);
// The state roots of every console instance beside this one (each `<instance>/game_host` under the
// common parent), this one's included; empty for a root not named "game_host".
[[nodiscard]] std::vector<std::filesystem::path> siblingConsoleStateRoots(const std::filesystem::path& root);
// The account-owned telemetry files of a root, for an account change without a live client.
[[nodiscard]] bool eraseAuthenticatedTelemetryStateForAccountChange(const std::filesystem::path& root);
// Only the durable marker of that erasure: written before the cloud deletes the account, so that a
// crash between the two cannot keep, and later send, the deleted account's queues.
[[nodiscard]] bool markTelemetryErasurePending(const std::filesystem::path& root);

// A run with telemetry switched off by the environment leaves this durable note; a later run
// without the switch erases the queues that were kept under it instead of sending them.
[[nodiscard]] bool noteTelemetryOptedOutByEnvironment(const std::filesystem::path& root);

// The saved collection choice (the `enabled` member of the device report state); empty when
// unreadable.
[[nodiscard]] std::optional<bool> savedCollectionEnabled(const std::filesystem::path& root);
// Stores the choice durably under the device report state's lock before it returns; false when
// it could not be stored (the caller then keeps the old choice in force).
[[nodiscard]] bool storeCollectionPreference(const std::filesystem::path& root, bool enabled);

// Appends one anonymous client event recorded by native code to the root's spool
// `native-events.jsonl` (at most 64 KiB, oldest lines dropped first), for a telemetry client of this
// or a later process. Writers and drains of the spool exclude each other through
// `native-events.lock`. False when the event was not kept.
[[nodiscard]] bool persistNativeClientEvent(const std::filesystem::path& root, const ClientEventRecord& record,
                                            const std::string& sessionId, const std::string& platform,
                                            const std::string& appVersion);

// The description of the process session that produced a client event.
struct ClientEventSessionMetadata {
    std::string platform;
    std::string appVersion;
    std::string build;
    std::string osVersion;
    std::string deviceModel;
    std::optional<std::int64_t> sessionStartedAt; // seconds since the Unix epoch; never serialised
};

// Native entry points of the process-wide client-event log. Recording puts a checked, budgeted
// event of one of the native types into the in-process inbox, from which a live telemetry client of
// the root takes it; persisting moves the root's inbox events into its spool for a later process.
// None throws; false means the event was not kept.
[[nodiscard]] bool recordNativeClientEvent(const std::filesystem::path& root, ClientEventRecord record,
                                           std::int64_t occurredAt);
[[nodiscard]] bool recordNativeClientEventOfEarlierProcess(const std::filesystem::path& root, ClientEventRecord record,
                                                           std::int64_t occurredAt,
                                                           ClientEventSessionMetadata metadata);
[[nodiscard]] bool persistNativeClientEvents(const std::filesystem::path& root);
void setClientEventProcessStart(std::chrono::steady_clock::time_point start, const std::string& launchKey);
void setNativeClientEventSessionMetadata(ClientEventSessionMetadata metadata);
// The process's client-event session id (a version 4 UUID); replaced by an account deletion.
[[nodiscard]] std::string clientEventProcessSessionId();
// At most 16 events per 60 s per root for the three frequent types; any other type passes.
[[nodiscard]] bool claimClientEventBudget(const std::filesystem::path& root, ClientEventType type,
                                          std::chrono::steady_clock::time_point now);

// The cloud's answers to a device report ({"accepted": bool}) and to an installation report (also
// a string "deviceID" and a boolean "snapshotCreated").
[[nodiscard]] bool hasDeviceAnswerShape(const std::string& body);
[[nodiscard]] bool hasInstallationAnswerShape(const std::string& body);
// POST of a device report to "/api/telemetry/device" without a session; delivered only with an
// answer of the device shape, whose "accepted" it carries.
[[nodiscard]] TelemetryPostResult postDeviceReport(std::string_view origin, const std::string& body,
                                                   std::chrono::milliseconds timeout, std::stop_token stop);

// POST of an installation report to "/api/telemetry/device" with the session cookie; an empty
// token makes no request. Delivered only with an answer of the installation shape.
[[nodiscard]] TelemetryPostResult postInstallationReport(std::string_view origin, std::string_view sessionToken,
                                                         const std::string& body, std::chrono::milliseconds timeout,
                                                         std::stop_token stop);

// POST to "/api/telemetry/client-events" without a session cookie.
[[nodiscard]] TelemetryPostResult postClientEventBatch(const std::string& origin, const std::string& body,
                                                       std::int64_t timeoutMs, std::stop_token stop);

class TelemetryClient {
public:
    enum class EventOwner : int { Unresolved = 0, Guest = 1, Account = 2 };

    // The owner of an event recorded after the lock that captured it was let go.
    struct CapturedOwner {
        EventOwner owner = EventOwner::Unresolved;
        std::uint64_t generation = 0;
        std::string ownerFingerprint;
        std::string installationID;
        std::uint64_t collectionGeneration = 0;
        std::uint64_t accountGeneration = 0;
    };

    struct QueuedEvent {
        std::string eventId;
        TelemetryEventType type = TelemetryEventType::InstallStarted;
        std::int64_t occurredAt = 0;
        std::string gameId;
        std::string sessionId;
        std::optional<std::int64_t> durationMs;
        std::string reason;
        std::string errorCode;
        std::string version;
        std::string artifactIdentity;
        std::optional<std::int64_t> bytesTotal;
        EventOwner owner = EventOwner::Unresolved;
        std::uint64_t ownerEpoch = 0;
        std::string ownerFingerprint;
        std::string installationID;
    };

    using SessionReader = std::function<CloudSessionRead(const std::filesystem::path&, std::string_view)>;
    using AccountPoster = std::function<TelemetryPostResult(const std::string& origin, const std::string& token,
                                                            const std::string& body, std::int64_t timeoutMs,
                                                            std::stop_token stop)>;
    using GuestPoster = std::function<TelemetryPostResult(const std::string& origin, const std::string& body,
                                                          std::int64_t timeoutMs, std::stop_token stop)>;

    struct Options {
        std::string origin;
        std::filesystem::path sessionFile;
        std::filesystem::path stateRoot;
        std::string platform;
        std::string appVersion;
        std::string build;
        std::string osVersion;
        std::string deviceModel;
        // Away state from the process-wide shell lifecycle record instead of this client's marks.
        bool followShellLifecycle = false;
        std::string launchKey;
        std::int64_t flushInterval = 60000;
        std::int64_t heartbeatInterval = 120000;
        std::int64_t firstHeartbeatDelay = 15000;
        std::int64_t signedInClientEventInterval = 60000;
        std::int64_t clientHeartbeatInterval = 30000;
        // Monotonic now; the steady clock when empty.
        std::function<std::chrono::steady_clock::time_point()> steadyClock;
        std::int64_t maxBackoff = 900000;
        std::int64_t requestTimeout = 10000;
        std::uint64_t maxQueuedEvents = 512;
        std::uint64_t batchSize = 100;
        std::function<std::int64_t()> wallClock;
        SessionReader sessionReader;
        AccountPoster postBatch;
        GuestPoster postGuestBatch;
        GuestPoster postClientEvents;
        std::int64_t clientEventInterval = 15000;
        std::uint64_t maxQueuedClientEvents = 512;
        std::uint64_t clientEventBatchSize = 32;
        std::function<CloudSessionRead()> initialSession;
        std::function<void()> beforePostingLockHook;
        // In place of the durable owner-only write of a snapshot.
        std::function<bool(const std::filesystem::path&, std::string_view)> stateFileWriter;
    };

    explicit TelemetryClient(Options options);
    virtual ~TelemetryClient();
    TelemetryClient(const TelemetryClient&) = delete;
    TelemetryClient& operator=(const TelemetryClient&) = delete;

    // Supervisor hooks, owner thread: game sessions and launcher visits by the supervisor's keys.
    virtual void launcherShown(std::uint64_t key);
    virtual void launcherHidden(std::uint64_t key);
    virtual void launcherReady(std::uint64_t key);
    virtual void sessionStarted(std::uint64_t key, std::string_view gameId, std::chrono::milliseconds);
    virtual void sessionPresented(std::uint64_t key);
    virtual void sessionLaunchFailed(std::uint64_t key, std::string_view gameId, std::string_view code);
    virtual void sessionEnded(std::uint64_t key, std::string_view reason);
    virtual void sessionRealmLoaded(std::uint64_t key);
    virtual void sessionBridgeReady(std::uint64_t key);
    virtual void markActive();
    virtual void markInactive();
    virtual void noteHostTextFocus(bool focused);
    virtual void noteKeyboardVisible(bool visible, std::optional<std::chrono::steady_clock::time_point> at);
    virtual void noteGuestTextFocus(bool focused);
    // Checks, budgets and queues one anonymous client event of this process. Any thread.
    virtual void recordClientEvent(ClientEventRecord record);
    // The application left the foreground: what is open is reported as ended, and the clocks stop.
    virtual void suspend();
    virtual void resume();
    // Closes the open game session and launcher visit; called by shutdown.
    void closeOpenSessions();

    // Queues one event under the owner current now. Any thread; never fails.
    virtual void record(TelemetryEvent event);
    // Stops the flusher after saving the queue; idempotent.
    virtual void shutdown();

    // The signed-in session's token, or empty for a guest. A retired account's token is ignored.
    void publishIdentity(std::optional<std::string> sessionToken);
    // Publishes only what the stored session confirms: the expected token when the file holds it,
    // no account when the file holds none.
    void publishIdentityFromSession(std::optional<std::string> expectedToken);
    // Applies the collection choice to every client of the root; true when it is in force afterwards.
    bool setEnabled(bool enabled);
    // Account deletion and account change, for this client and its root.
    bool eraseForAccountDeletion();
    bool eraseAuthenticatedStateForAccountChange();
    // Makes every owner's batch due now.
    void requestFlush();

    [[nodiscard]] std::string instanceId() const;
    // The instance id, "-" and the key in decimal.
    [[nodiscard]] std::string sessionIdFor(std::uint64_t key) const;
    [[nodiscard]] std::size_t queuedEventCount() const;
    [[nodiscard]] std::size_t queuedClientEventCount() const;
    [[nodiscard]] bool enabled() const;
    [[nodiscard]] std::filesystem::path snapshotPath() const;
    [[nodiscard]] std::filesystem::path guestSnapshotPath() const;
    [[nodiscard]] std::filesystem::path unresolvedSnapshotPath() const;

protected:
    // For stand-ins that override every hook; such a client queues nothing.
    TelemetryClient();

private:
    struct State;
    std::unique_ptr<State> state_;
};

namespace internal {
// The options with `initialSession` reading the stored session of the options' file and origin.
[[nodiscard]] TelemetryClient::Options makeTelemetryClientOptions(TelemetryClient::Options options);
} // namespace internal

} // namespace tovarin::player_core
