#include "tovarin/web_audio/WebAudioError.h"

namespace tovarin::web_audio {

std::string_view webAudioErrorName(WebAudioErrorName name) noexcept {
    switch (name) {
    case WebAudioErrorName::TypeError: return "TypeError";
    case WebAudioErrorName::RangeError: return "RangeError";
    case WebAudioErrorName::InvalidStateError: return "InvalidStateError";
    case WebAudioErrorName::NotSupportedError: return "NotSupportedError";
    case WebAudioErrorName::QuotaExceededError: return "QuotaExceededError";
    case WebAudioErrorName::EncodingError: return "EncodingError";
    case WebAudioErrorName::OperationError: return "OperationError";
    case WebAudioErrorName::AbortError: return "AbortError";
    default: return "Error";
    }
}

WebAudioError mapCoreError(const audio::web::CoreError& error) {
    using S = audio::web::CoreStatus;
    using N = WebAudioErrorName;
    N name = N::Error;
    switch (error.status) {
    case S::Closed:
    case S::InvalidHandle:
    case S::AlreadyStarted: name = N::InvalidStateError; break;
    case S::InvalidTopology:
    case S::AutomationOverflow:
    case S::AutomationHorizon:
    case S::AutomationUnsupported:
    case S::DeviceFailed: name = N::NotSupportedError; break;
    case S::InvalidArgument: name = N::RangeError; break;
    case S::NodeLimit:
    case S::VoiceLimit:
    case S::QuotaExceeded: name = N::QuotaExceededError; break;
    case S::MalformedMedia: name = N::EncodingError; break;
    case S::Aborted: name = N::AbortError; break;
    default: name = N::Error; break;
    }
    return WebAudioError{name, error.message};
}

WebAudioResult<void> mapped(const audio::web::Result<void>& result) {
    if (!result) {
        return os::Unexpected(mapCoreError(result.error()));
    }
    return {};
}

WebAudioResult<double> mapped(const audio::web::Result<double>& result) {
    if (!result) {
        return os::Unexpected(mapCoreError(result.error()));
    }
    return *result;
}

} // namespace tovarin::web_audio
