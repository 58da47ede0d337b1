#include "BindingState.h"

#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <stdexcept>

namespace tovarin::web_audio {

namespace {

constexpr const char* kDecodeAbortedOnClose = "decodeAudioData was aborted because the AudioContext closed";
constexpr const char* kContextClosed = "The AudioContext is closed";

// Posts `settle` for the state's realm generation; the task does nothing once the state is gone
// or closed.
std::function<void()> settlementHook(const std::shared_ptr<BindingState>& state,
                                     void (BindingState::*settle)(js_runtime::Realm&) noexcept,
                                     std::function<void()> first, std::function<void()> second) {
    return [weak = std::weak_ptr<BindingState>(state), port = state->port, generation = state->generation, settle,
            first = std::move(first), second = std::move(second)] {
        (void)port.post(generation, [weak, settle](js_runtime::Realm& realm) {
            if (auto locked = weak.lock(); locked && locked->open) {
                ((*locked).*settle)(realm);
            }
        });
        if (first) {
            first();
        }
        if (second) {
            second();
        }
    };
}

// One channel's samples, owned by the buffer the script holds.
class ChannelBacking final : public js_runtime::ExternalArrayBufferBacking {
public:
    explicit ChannelBacking(std::vector<float> samples) : samples_(std::move(samples)) {}
    std::uint8_t* data() override { return reinterpret_cast<std::uint8_t*>(samples_.data()); }
    [[nodiscard]] std::size_t size() const override { return samples_.size() * sizeof(float); }

private:
    std::vector<float> samples_;
};

// The samples of a closed context's decode, an ArrayBuffer a channel.
js_runtime::ValueHandle detachedChannels(js_runtime::Realm& realm, const WebAudioDecodedBuffer& decoded) {
    const std::vector<float>& planar = *decoded.samples;
    const auto frames = static_cast<std::size_t>(decoded.frames);
    auto channels = realm.createArray(decoded.channels);
    for (std::uint32_t c = 0; c < decoded.channels; ++c) {
        const auto begin = planar.begin() + static_cast<std::ptrdiff_t>(c * frames);
        realm.setArrayElement(channels, c,
                              realm.createExternalArrayBuffer(std::make_shared<ChannelBacking>(
                                  std::vector<float>(begin, begin + frames))));
    }
    return channels;
}

} // namespace

js_runtime::NativeError nativeError(const WebAudioError& error) {
    using K = js_runtime::NativeErrorKind;
    switch (error.name) {
    case WebAudioErrorName::TypeError: return {K::TypeError, error.message};
    case WebAudioErrorName::RangeError: return {K::RangeError, error.message};
    case WebAudioErrorName::InvalidStateError: return {K::InvalidStateError, error.message};
    case WebAudioErrorName::NotSupportedError: return {K::NotSupportedError, error.message};
    case WebAudioErrorName::QuotaExceededError: return {K::Error, "QuotaExceededError: " + error.message};
    case WebAudioErrorName::EncodingError: return {K::Error, "EncodingError: " + error.message};
    case WebAudioErrorName::OperationError: return {K::OperationError, error.message};
    case WebAudioErrorName::AbortError: return {K::AbortError, error.message};
    default: return {K::Error, error.message};
    }
}

void throwError(const WebAudioError& error) { throw nativeError(error); }

std::shared_ptr<BindingState> requiredState(const std::weak_ptr<BindingState>& weak) {
    auto state = weak.lock();
    if (!state || !state->open || !state->session) {
        throw js_runtime::NativeError(js_runtime::NativeErrorKind::InvalidStateError, "The audio host module is closed");
    }
    return state;
}

// ---- node reclaim ----

void BindingState::reclaimCollectedNodes(js_runtime::Realm& realm) {
    for (const js_runtime::NativeObjectToken& token : realm.takeCollectedNativeObjects(kNodeTagOwner)) {
        if (WebAudioSession* s = owner(token.slot)) {
            (void)s->unreferenced(token.slot);
        }
    }
    for (const ContextSession& c : sessions) {
        c.session->forgetRetiredNodes();
    }
}

bool BindingState::collectForNodeRoom(js_runtime::Realm& realm) {
    // Whether the script dropped nodes since the last collection cannot be known, so each refusal
    // collects first, up to a few fruitless collections a task.
    if (!collectGarbage.valid() || fruitlessCollections >= kMaxFruitlessCollectionsPerTask) {
        return false;
    }
    // A forced collection runs the wrappers' weak callbacks before it returns.
    realm.callDiscardingResult(collectGarbage, {});
    reclaimCollectedNodes(realm);
    return true;
}

// ---- settlement ----

WebAudioSession* BindingState::owner(GuestId id) const {
    for (const ContextSession& c : sessions) {
        if (c.session->ownsId(id)) {
            return c.session.get();
        }
    }
    return selected;
}

WebAudioSession* BindingState::openContextSession(std::uint64_t& key) {
    // A session whose context was never made (or failed to open) serves the new one.
    for (const ContextSession& c : sessions) {
        if (c.session->active() && !c.session->contextCreated()) {
            key = c.key;
            return c.session.get();
        }
    }
    if (sessions.size() >= kMaxContextSessions) {
        auto closed = std::find_if(sessions.begin(), sessions.end(), [](const ContextSession& c) {
            return c.session->state() == 2;
        });
        if (closed == sessions.end()) {
            return nullptr;
        }
        std::unique_ptr<WebAudioSession> old = std::move(closed->session);
        sessions.erase(closed);
        if (selected == old.get()) {
            selected = nullptr;
        }
        if (session == old.get()) {
            session = nullptr;
        }
        old->teardown();
    }
    sessions.push_back({nextContextKey++, std::make_unique<WebAudioSession>(sessionOptions)});
    key = sessions.back().key;
    return sessions.back().session.get();
}

void BindingState::settleDecodeCompletions(js_runtime::Realm& realm) noexcept {
    std::vector<WebAudioDecodeCompletion> completions;
    for (const ContextSession& c : sessions) {
        try {
            auto drained = c.session->drainDecodeCompletions();
            for (auto& completion : drained) {
                completions.push_back(std::move(completion));
            }
        } catch (...) {
        }
    }
    for (auto& completion : completions) {
        const auto it = pendingDecodes.find(completion.requestId);
        if (it == pendingDecodes.end()) {
            continue;
        }
        js_runtime::PromiseResolver resolver = std::move(it->second.resolver);
        pendingDecodes.erase(it);
        if (!completion.result) {
            const WebAudioError& error = completion.result.error();
            if (diagnosticSink) {
                try {
                    js_runtime::Diagnostic d;
                    d.realmId = realmId;
                    d.realmName = realmName;
                    d.phase = js_runtime::DiagnosticPhase::NativeCompletion;
                    d.severity = completion.hostFault ? js_runtime::DiagnosticSeverity::Error
                                                      : js_runtime::DiagnosticSeverity::Warning;
                    d.message = error.message;
                    d.cause = completion.hostFault                                  ? "web-audio-decode-host-fault"
                              : error.name == WebAudioErrorName::QuotaExceededError ? "web-audio-decode-quota"
                              : error.name == WebAudioErrorName::AbortError         ? "web-audio-decode-aborted"
                                                                                    : "web-audio-decode-malformed";
                    d.moduleName = "web-audio";
                    diagnosticSink(d);
                } catch (...) {
                }
            }
            try {
                const js_runtime::NativeError converted = nativeError(error);
                (void)resolver.rejectOnOwner(realm, realm.createError(converted.kind(), converted.what()));
            } catch (...) {
            }
            continue;
        }
        try {
            const WebAudioDecodedBuffer& decoded = *completion.result;
            auto object = realm.createObject();
            if (decoded.samples) {
                realm.setProperty(object, "data", detachedChannels(realm, decoded));
            }
            realm.setProperty(object, "id", static_cast<double>(decoded.bufferId));
            realm.setProperty(object, "channels", static_cast<double>(decoded.channels));
            realm.setProperty(object, "frames", static_cast<double>(decoded.frames));
            realm.setProperty(object, "sampleRate", decoded.sampleRate);
            (void)resolver.resolveOnOwner(realm, object);
        } catch (...) {
        }
    }
}

void BindingState::publishCommands() noexcept {
    for (const ContextSession& c : sessions) {
        if (audio::web::AudioWebCore* core = c.session->core()) {
            core->publishCommands();
        }
    }
}

void BindingState::settleResumeCompletions(js_runtime::Realm& realm) noexcept {
    for (std::size_t k = 0; open && k < sessions.size(); ++k) {
        settleResumesOf(realm, sessions[k].session.get());
    }
}

void BindingState::settleResumesOf(js_runtime::Realm& realm, WebAudioSession* of) noexcept {
    while (open) {
        std::optional<WebAudioResumeOutcome> outcome;
        try {
            outcome = of->pollResume();
        } catch (...) {
            return;
        }
        if (!outcome) {
            return;
        }
        std::vector<js_runtime::PromiseResolver> resolvers;
        std::vector<PendingResume> kept;
        for (auto& entry : pendingResumes) {
            if (entry.session == of && entry.attempt == outcome->attempt) {
                resolvers.push_back(std::move(entry.resolver));
            } else {
                kept.push_back(std::move(entry));
            }
        }
        pendingResumes = std::move(kept);
        for (auto& resolver : resolvers) {
            try {
                if (outcome->result) {
                    (void)resolver.resolveOnOwner(realm, js_runtime::NativeValue());
                } else {
                    const js_runtime::NativeError converted = nativeError(outcome->result.error());
                    (void)resolver.rejectOnOwner(realm, realm.createError(converted.kind(), converted.what()));
                }
            } catch (...) {
            }
        }
    }
}

void BindingState::rejectPendingResumes(js_runtime::Realm* realm, const WebAudioSession* of) noexcept {
    std::vector<PendingResume> entries;
    std::vector<PendingResume> kept;
    for (auto& entry : pendingResumes) {
        (of == nullptr || entry.session == of ? entries : kept).push_back(std::move(entry));
    }
    pendingResumes = std::move(kept);
    for (auto& entry : entries) {
        try {
            if (realm != nullptr) {
                (void)entry.resolver.rejectOnOwner(
                    *realm, realm->createError(js_runtime::NativeErrorKind::InvalidStateError, kContextClosed));
            } else {
                (void)entry.resolver.reject(std::string("InvalidStateError: ") + kContextClosed);
            }
        } catch (...) {
        }
    }
}

void BindingState::rejectPendingDecodes(js_runtime::Realm* realm, const WebAudioSession* of) noexcept {
    std::vector<js_runtime::PromiseResolver> entries;
    for (auto it = pendingDecodes.begin(); it != pendingDecodes.end();) {
        if (of == nullptr || it->second.session == of) {
            entries.push_back(std::move(it->second.resolver));
            it = pendingDecodes.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& resolver : entries) {
        try {
            if (realm != nullptr) {
                (void)resolver.rejectOnOwner(*realm,
                                             realm->createError(js_runtime::NativeErrorKind::AbortError, kDecodeAbortedOnClose));
            } else {
                (void)resolver.reject(std::string("AbortError: ") + kDecodeAbortedOnClose);
            }
        } catch (...) {
        }
    }
}

// ---- the binding ----

WebAudioBinding::WebAudioBinding(js_runtime::Realm& realm, WebAudioSessionOptions options)
    : impl_(std::make_unique<Impl>()) {
    if (!options.backendFactory) {
        throw std::invalid_argument("A Web Audio backend factory is required");
    }
    auto state = std::make_shared<BindingState>();
    state->port = realm.completionPort();
    state->generation = realm.generation();
    state->realmId = realm.id();
    state->realmName = std::string(realm.name());
    state->diagnosticSink = realm.diagnosticSink();
    auto decodeReady = std::move(options.onDecodeReady);
    auto resumeReady = std::move(options.onResumeReady);
    options.onDecodeReady = settlementHook(state, &BindingState::settleDecodeCompletions, decodeReady, nullptr);
    options.onResumeReady = settlementHook(state, &BindingState::settleResumeCompletions, resumeReady, decodeReady);
    options.idSpace = std::make_shared<WebAudioIdSpace>();
    // What one task of the page changes reaches the render thread at the end of the task, at once.
    options.core.holdCommandsUntilPublished = true;
    state->sessionOptions = options;
    state->sessions.push_back({state->nextContextKey++, std::make_unique<WebAudioSession>(std::move(options))});
    state->selected = state->sessions.front().session.get();
    state->session = state->selected;
    state->checkpointObserver =
        realm.addCheckpointObserver([weak = std::weak_ptr<BindingState>(state)] {
            if (const auto locked = weak.lock()) {
                locked->fruitlessCollections = 0;
                locked->publishCommands();
            }
        });
    impl_->state = std::move(state);
}

WebAudioBinding::~WebAudioBinding() {
    close(nullptr);
    if (impl_) {
        impl_->state.reset();
    }
}

void WebAudioBinding::install(js_runtime::Realm& realm, const js_runtime::ValueHandle& events) {
    auto bootstrap = realm.createObject();
    if (const js_runtime::ValueHandle gc = realm.global("gc"); realm.kind(gc) == js_runtime::ValueKind::Function) {
        impl_->state->collectGarbage = gc;
    }
    impl_->state->nodeTagPrototype = realm.createObject();
    installNatives(realm, impl_->state, bootstrap);
    if (events.valid()) {
        realm.setProperty(bootstrap, "events", events);
    }
    realm.setGlobal("__webAudioBootstrap", bootstrap);
    try {
        (void)realm.evaluate(detail::webAudioPrelude(), std::string(detail::webAudioPreludeSourceUrl()));
    } catch (...) {
        close(&realm);
        throw;
    }
}

void WebAudioBinding::publishEndedEvents(js_runtime::Realm& realm) {
    if (!impl_ || !impl_->state) {
        return;
    }
    const std::shared_ptr<BindingState>& state = impl_->state;
    if (!state->open || state->sessions.empty()) {
        return;
    }
    // Changes made outside a task (by the host) are handed over once a frame at the latest.
    state->publishCommands();
    state->settleResumeCompletions(realm);
    state->settleDecodeCompletions(realm);
    state->reclaimCollectedNodes(realm);
    if (!state->endedDispatcher.valid()) {
        return;
    }
    std::vector<WebAudioEndedEvent> events;
    for (const ContextSession& c : state->sessions) {
        auto drained = c.session->drainEndedEvents();
        events.insert(events.end(), drained.begin(), drained.end());
    }
    if (events.empty()) {
        return;
    }
    (void)state->port.post(state->generation, [weak = std::weak_ptr<BindingState>(state),
                                               events = std::move(events)](js_runtime::Realm& r) {
        auto locked = weak.lock();
        if (!locked || !locked->open) {
            return;
        }
        for (const auto& event : events) {
            if (!locked->open || !locked->endedDispatcher.valid()) {
                return;
            }
            // The dispatcher may replace itself; keep this one alive for the call.
            const js_runtime::ValueHandle dispatcher = locked->endedDispatcher;
            const js_runtime::NativeValue arguments[] = {static_cast<double>(event.guestId),
                                                         webAudioEndReason(event.reason)};
            try {
                r.callDiscardingResult(dispatcher, arguments);
            } catch (...) {
            }
        }
    });
}

void WebAudioBinding::close(js_runtime::Realm* realm) noexcept {
    if (!impl_ || !impl_->state || !impl_->state->open) {
        return;
    }
    BindingState& state = *impl_->state;
    state.open = false;
    if (realm != nullptr && state.checkpointObserver != 0) {
        realm->removeCheckpointObserver(std::exchange(state.checkpointObserver, 0));
    }
    for (const ContextSession& c : state.sessions) {
        try {
            c.session->teardown();
        } catch (...) {
        }
    }
    state.rejectPendingDecodes(realm);
    for (const ContextSession& c : state.sessions) {
        try {
            (void)c.session->drainDecodeCompletions();
        } catch (...) {
        }
    }
    state.rejectPendingResumes(realm);
    state.endedDispatcher = js_runtime::ValueHandle();
    state.collectGarbage = js_runtime::ValueHandle();
    state.nodeTagPrototype = js_runtime::ValueHandle();
}

audio::web::AudioWebCore* WebAudioBinding::core() {
    if (!impl_ || !impl_->state) {
        return nullptr;
    }
    audio::web::AudioWebCore* newest = nullptr;
    for (auto c = impl_->state->sessions.rbegin(); c != impl_->state->sessions.rend(); ++c) {
        audio::web::AudioWebCore* core = c->session->core();
        if (core != nullptr && core->state() != audio::web::ContextState::Closed) {
            return core;
        }
        if (newest == nullptr) {
            newest = core;
        }
    }
    return newest;
}

std::vector<audio::web::AudioWebCore*> WebAudioBinding::openCores() {
    std::vector<audio::web::AudioWebCore*> cores;
    if (impl_ && impl_->state && impl_->state->open) {
        for (const ContextSession& c : impl_->state->sessions) {
            audio::web::AudioWebCore* core = c.session->core();
            if (core != nullptr && core->state() != audio::web::ContextState::Closed) {
                cores.push_back(core);
            }
        }
    }
    return cores;
}

std::size_t WebAudioBinding::pendingDecodeCount() const {
    return impl_ && impl_->state ? impl_->state->pendingDecodes.size() : 0;
}
std::size_t WebAudioBinding::pendingResumeCount() const {
    return impl_ && impl_->state ? impl_->state->pendingResumes.size() : 0;
}
std::size_t WebAudioBinding::liveNodeRecordCount() const {
    std::size_t n = 0;
    if (impl_ && impl_->state) {
        for (const ContextSession& c : impl_->state->sessions) {
            n += c.session->liveNodeRecordCount();
        }
    }
    return n;
}
bool WebAudioBinding::contextCreated() const {
    if (impl_ && impl_->state) {
        for (const ContextSession& c : impl_->state->sessions) {
            if (c.session->contextCreated()) {
                return true;
            }
        }
    }
    return false;
}

} // namespace tovarin::web_audio
