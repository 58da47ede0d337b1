#pragma once

// The binding's shared state: the binding holds the only strong reference; natives and posted
// tasks hold weak ones and lock them for one call.

#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/Promise.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "tovarin/web_audio/WebAudioBinding.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovarin::web_audio {

struct PendingResume {
    const WebAudioSession* session = nullptr;
    std::uint64_t attempt = 0;
    js_runtime::ValueHandle promise;
    js_runtime::PromiseResolver resolver;
};

struct PendingDecodeRequest {
    const WebAudioSession* session = nullptr;
    js_runtime::PromiseResolver resolver;
};

// One audio context of the realm: its session and the key the script names it by.
struct ContextSession {
    std::uint64_t key = 0;
    std::unique_ptr<WebAudioSession> session;
};

struct BindingState {
    js_runtime::CompletionPort port;
    js_runtime::RealmGeneration generation;
    std::uint64_t realmId = 0;
    std::string realmName;
    std::function<void(const js_runtime::Diagnostic&)> diagnosticSink;
    bool open = true;
    // Oldest first; the first is made with the binding, later ones as the script opens contexts.
    std::vector<ContextSession> sessions;
    std::uint64_t nextContextKey = 1;
    WebAudioSessionOptions sessionOptions;
    // The context the script addressed last, and the session the running native call works on.
    WebAudioSession* selected = nullptr;
    WebAudioSession* session = nullptr;
    std::unordered_map<std::uint64_t, PendingDecodeRequest> pendingDecodes;
    std::vector<PendingResume> pendingResumes;
    js_runtime::ValueHandle endedDispatcher;
    // The engine's collector as the realm had it before game code ran, and the prototype of the
    // tags whose collection says a node's script object is gone.
    js_runtime::ValueHandle collectGarbage;
    js_runtime::ValueHandle nodeTagPrototype;
    // Forced collections in this task that found no room; a few at most, so that a page that keeps
    // asking a full table for nodes does not collect on every call.
    std::uint32_t fruitlessCollections = 0;
    // The realm's checkpoint observer that publishes what each task changed.
    std::uint64_t checkpointObserver = 0;

    // The session whose tables name `id`, or the selected one.
    [[nodiscard]] WebAudioSession* owner(GuestId id) const;
    // A session for a context the script is making; null when the realm has too many open.
    WebAudioSession* openContextSession(std::uint64_t& key);
    void settleDecodeCompletions(js_runtime::Realm& realm) noexcept;
    // Hands each context's held changes to its render thread.
    void publishCommands() noexcept;
    void settleResumeCompletions(js_runtime::Realm& realm) noexcept;
    void settleResumesOf(js_runtime::Realm& realm, WebAudioSession* of) noexcept;
    // Of one session, or of all of them when `of` is null.
    void rejectPendingResumes(js_runtime::Realm* realm, const WebAudioSession* of = nullptr) noexcept;
    void rejectPendingDecodes(js_runtime::Realm* realm, const WebAudioSession* of = nullptr) noexcept;
    // Tells the sessions which nodes lost their script objects and forgets the nodes they retire.
    void reclaimCollectedNodes(js_runtime::Realm& realm);
    // A full node table: collects and reclaims, so that nodes the script dropped give their slots
    // back before a creation is refused; true when a retry may find room.
    bool collectForNodeRoom(js_runtime::Realm& realm);
};

// The owner of node tags among the realm's native objects.
inline constexpr std::uint64_t kNodeTagOwner = 0x5741'5544'4e4f'4445ULL;

// At most this many contexts of one realm hold an engine at once; the oldest closed one gives
// way to a new one.
inline constexpr std::size_t kMaxContextSessions = 8;

// Forced collections one task may make that free no node slot.
inline constexpr std::uint32_t kMaxFruitlessCollectionsPerTask = 4;

// The natives' state lock: InvalidStateError "The audio host module is closed" when the state is
// gone, closed or without a session.
std::shared_ptr<BindingState> requiredState(const std::weak_ptr<BindingState>& weak);

void installNatives(js_runtime::Realm& realm, const std::weak_ptr<BindingState>& weak,
                    const js_runtime::ValueHandle& bootstrap);

struct WebAudioBinding::Impl {
    std::shared_ptr<BindingState> state;
};

} // namespace tovarin::web_audio
