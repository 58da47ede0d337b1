#pragma once

// Ties one script realm to its Web Audio sessions, one per AudioContext it has open: the bootstrap
// natives and the embedded script, promise settlement on the realm thread, per-frame `ended`
// delivery, decode-failure diagnostics, and the conversion of session errors into script
// exceptions. Owner thread only.

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/ValueHandle.h"
#include "tovarin/web_audio/WebAudioSession.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::web_audio {

class WebAudioBinding {
public:
    // std::invalid_argument "A Web Audio backend factory is required" without a factory.
    WebAudioBinding(js_runtime::Realm& realm, WebAudioSessionOptions options);
    ~WebAudioBinding();
    WebAudioBinding(const WebAudioBinding&) = delete;
    WebAudioBinding& operator=(const WebAudioBinding&) = delete;

    // Publishes `__webAudioBootstrap` and evaluates the embedded script; `events` is the events
    // module's internals object (may be empty).
    void install(js_runtime::Realm& realm, const js_runtime::ValueHandle& events);
    // Once per host frame: settles finished resumes and decodes and posts the frame's ended events.
    void publishEndedEvents(js_runtime::Realm& realm);
    // Ends the binding's service; `realm` may be null. Never throws.
    void close(js_runtime::Realm* realm) noexcept;

    // The engine of the newest context still open (or of the newest one), and those of every open
    // context, oldest first.
    [[nodiscard]] audio::web::AudioWebCore* core();
    [[nodiscard]] std::vector<audio::web::AudioWebCore*> openCores();
    [[nodiscard]] std::size_t pendingDecodeCount() const;
    [[nodiscard]] std::size_t pendingResumeCount() const;
    [[nodiscard]] std::size_t liveNodeRecordCount() const;
    [[nodiscard]] bool contextCreated() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

[[nodiscard]] js_runtime::NativeError nativeError(const WebAudioError& error);
[[noreturn]] void throwError(const WebAudioError& error);

namespace detail {
[[nodiscard]] std::string_view webAudioPrelude() noexcept;
[[nodiscard]] std::string_view webAudioPreludeSourceUrl() noexcept;
// 64 lowercase hexadecimal digits of the embedded text.
[[nodiscard]] std::string_view webAudioPreludeSourceSha256() noexcept;
} // namespace detail

} // namespace tovarin::web_audio
