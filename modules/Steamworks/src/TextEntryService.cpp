#include "tovarin/steamworks/TextEntryService.h"

#include "tovarin/steamworks/SteamSession.h"

#include <utility>

namespace tovarin::steamworks {

TextEntryLease::TextEntryLease(std::shared_ptr<SteamSessionOps> session) : session_(std::move(session)) {}

bool TextEntryLease::available() const { return session_ != nullptr && session_->available(); }

TextEntryService::TextEntryService(std::shared_ptr<SteamSessionOps> session) : session_(std::move(session)) {}

std::shared_ptr<TextEntryLease> TextEntryService::lease() { return std::make_shared<TextEntryLease>(session_); }

void TextEntryService::pump() {}

} // namespace tovarin::steamworks
