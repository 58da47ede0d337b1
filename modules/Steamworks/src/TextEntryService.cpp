#include "tovarin/steamworks/TextEntryService.h"

#include "tovarin/steamworks/SteamSession.h"

#include <utility>

namespace tovarin::steamworks {

TextEntryLease::TextEntryLease(std::shared_ptr<SteamSessionOps> session) : session_(std::move(session)) {}

bool TextEntryLease::available() const { return session_ != nullptr && session_->available(); }

// This build has no Steam keyboard, so no entry ever opens.
TextEntryResult TextEntryLease::begin(TextEntryRequest) {
    const std::lock_guard lock(mutex_);
    return TextEntryResult{closed_ ? "closed" : "unavailable", 0, {}};
}

TextEntryResult TextEntryLease::poll(std::uint64_t) {
    const std::lock_guard lock(mutex_);
    return TextEntryResult{closed_ ? "closed" : "failed", 0, {}};
}

void TextEntryLease::cancel(std::uint64_t) {}

void TextEntryLease::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
}

TextEntryService::TextEntryService(std::shared_ptr<SteamSessionOps> session) : session_(std::move(session)) {}

std::shared_ptr<TextEntryLease> TextEntryService::lease() { return std::make_shared<TextEntryLease>(session_); }

void TextEntryService::pump() {}

} // namespace tovarin::steamworks
