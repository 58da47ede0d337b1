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
    std::uint64_t attempt = 0;
    js_runtime::ValueHandle promise;
    js_runtime::PromiseResolver resolver;
};

struct BindingState {
    js_runtime::CompletionPort port;
    js_runtime::RealmGeneration generation;
    std::uint64_t realmId = 0;
    std::string realmName;
    std::function<void(const js_runtime::Diagnostic&)> diagnosticSink;
    bool open = true;
    std::unique_ptr<WebAudioSession> session;
    std::unordered_map<std::uint64_t, js_runtime::PromiseResolver> pendingDecodes;
    std::vector<PendingResume> pendingResumes;
    js_runtime::ValueHandle endedDispatcher;

    void settleDecodeCompletions(js_runtime::Realm& realm) noexcept;
    void settleResumeCompletions(js_runtime::Realm& realm) noexcept;
    void rejectPendingResumes(js_runtime::Realm* realm) noexcept;
    void rejectPendingDecodes(js_runtime::Realm* realm) noexcept;
};

// The natives' state lock: InvalidStateError "The audio host module is closed" when the state is
// gone, closed or without a session.
std::shared_ptr<BindingState> requiredState(const std::weak_ptr<BindingState>& weak);

void installNatives(js_runtime::Realm& realm, const std::weak_ptr<BindingState>& weak,
                    const js_runtime::ValueHandle& bootstrap);

struct WebAudioBinding::Impl {
    std::shared_ptr<BindingState> state;
};

} // namespace tovarin::web_audio
