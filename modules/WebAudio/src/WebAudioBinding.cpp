#include "BindingState.h"

#include "tovarin/js_runtime/Realm.h"

#include <stdexcept>

namespace tovarin::web_audio {

namespace {

constexpr const char* kDecodeAborted = "decodeAudioData was aborted because the AudioContext closed";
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

// ---- settlement ----

void BindingState::settleDecodeCompletions(js_runtime::Realm& realm) noexcept {
    if (!session) {
        return;
    }
    std::vector<WebAudioDecodeCompletion> completions;
    try {
        completions = session->drainDecodeCompletions();
    } catch (...) {
        return;
    }
    for (auto& completion : completions) {
        const auto it = pendingDecodes.find(completion.requestId);
        if (it == pendingDecodes.end()) {
            continue;
        }
        js_runtime::PromiseResolver resolver = std::move(it->second);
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
            realm.setProperty(object, "id", static_cast<double>(decoded.bufferId));
            realm.setProperty(object, "channels", static_cast<double>(decoded.channels));
            realm.setProperty(object, "frames", static_cast<double>(decoded.frames));
            realm.setProperty(object, "sampleRate", decoded.sampleRate);
            (void)resolver.resolveOnOwner(realm, object);
        } catch (...) {
        }
    }
}

void BindingState::settleResumeCompletions(js_runtime::Realm& realm) noexcept {
    while (open && session) {
        std::optional<WebAudioResumeOutcome> outcome;
        try {
            outcome = session->pollResume();
        } catch (...) {
            return;
        }
        if (!outcome) {
            return;
        }
        std::vector<js_runtime::PromiseResolver> resolvers;
        std::vector<PendingResume> kept;
        for (auto& entry : pendingResumes) {
            if (entry.attempt == outcome->attempt) {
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

void BindingState::rejectPendingResumes(js_runtime::Realm* realm) noexcept {
    std::vector<PendingResume> entries = std::move(pendingResumes);
    pendingResumes.clear();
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

void BindingState::rejectPendingDecodes(js_runtime::Realm* realm) noexcept {
    auto entries = std::move(pendingDecodes);
    pendingDecodes.clear();
    for (auto& [id, resolver] : entries) {
        try {
            if (realm != nullptr) {
                (void)resolver.rejectOnOwner(*realm,
                                             realm->createError(js_runtime::NativeErrorKind::AbortError, kDecodeAborted));
            } else {
                (void)resolver.reject(std::string("AbortError: ") + kDecodeAborted);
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
    state->session = std::make_unique<WebAudioSession>(std::move(options));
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
    if (!state->open || !state->session) {
        return;
    }
    state->settleResumeCompletions(realm);
    state->settleDecodeCompletions(realm);
    if (!state->endedDispatcher.valid()) {
        return;
    }
    auto events = state->session->drainEndedEvents();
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
    if (state.session) {
        try {
            state.session->teardown();
        } catch (...) {
        }
        state.rejectPendingDecodes(realm);
        try {
            (void)state.session->drainDecodeCompletions();
        } catch (...) {
        }
    }
    state.rejectPendingResumes(realm);
    state.endedDispatcher = js_runtime::ValueHandle();
}

audio::web::AudioWebCore* WebAudioBinding::core() {
    if (!impl_ || !impl_->state || !impl_->state->session) {
        return nullptr;
    }
    return impl_->state->session->core();
}

std::size_t WebAudioBinding::pendingDecodeCount() const {
    return impl_ && impl_->state ? impl_->state->pendingDecodes.size() : 0;
}
std::size_t WebAudioBinding::pendingResumeCount() const {
    return impl_ && impl_->state ? impl_->state->pendingResumes.size() : 0;
}
std::size_t WebAudioBinding::liveNodeRecordCount() const {
    return impl_ && impl_->state && impl_->state->session ? impl_->state->session->liveNodeRecordCount() : 0;
}
bool WebAudioBinding::contextCreated() const {
    return impl_ && impl_->state && impl_->state->session && impl_->state->session->contextCreated();
}

} // namespace tovarin::web_audio
