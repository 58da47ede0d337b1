#pragma once

// The failure value of every Web Audio session operation, the translation of engine errors into
// it, and the 32-bit guest ids by which script names nodes and buffers.

#include "os/Expected.h"
#include "tovarin/audio/AudioWebCore.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tovarin::web_audio {

enum class WebAudioErrorName : std::uint8_t {
    Error = 0,
    TypeError = 1,
    RangeError = 2,
    InvalidStateError = 3,
    NotSupportedError = 4,
    QuotaExceededError = 5,
    EncodingError = 6,
    OperationError = 7,
    AbortError = 8,
};

struct WebAudioError {
    WebAudioErrorName name = WebAudioErrorName::Error;
    std::string message;
};

template <typename T>
using WebAudioResult = os::Expected<T, WebAudioError>;

inline os::Unexpected<WebAudioError> webAudioFail(WebAudioErrorName name, std::string message) {
    return os::Unexpected(WebAudioError{name, std::move(message)});
}

[[nodiscard]] std::string_view webAudioErrorName(WebAudioErrorName name) noexcept;
// The name follows the engine status; the message is the engine's, unchanged.
[[nodiscard]] WebAudioError mapCoreError(const audio::web::CoreError& error);
[[nodiscard]] WebAudioResult<void> mapped(const audio::web::Result<void>& result);
[[nodiscard]] WebAudioResult<double> mapped(const audio::web::Result<double>& result);

using GuestId = std::uint32_t;

} // namespace tovarin::web_audio
