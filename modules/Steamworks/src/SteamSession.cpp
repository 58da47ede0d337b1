#include "tovarin/steamworks/SteamSession.h"

#include <cstring>
#include <utility>

namespace tovarin::steamworks {
namespace {

// No Steam client in this build: every answer says Steam is absent.
class Session final : public SteamSessionOps {
public:
    bool available() const override { return false; }
    bool onSteamDeck() const override { return false; }
    bool needsPresent() const override { return false; }
    bool overlayActive() const override { return false; }
    OverlayPageOutcome openOverlayWebPage(std::string_view) override { return OverlayPageOutcome::NotHandled; }
    void subscribe(int, std::function<void(const void*, int)>) override {}
    void pump() override {}
    bool showTextEntry(const TextEntryRequest&, unsigned int) override { return false; }
    void dismissTextEntry() override {}
    std::optional<TextEntryResult> takeTextEntryResult() override { return std::nullopt; }
};

class Backend final : public TextEntryBackend {
public:
    explicit Backend(std::shared_ptr<SteamSessionOps> session) : session_(std::move(session)) {}
    bool available() const override { return session_->available(); }
    bool show(const TextEntryRequest& request, unsigned int maxChars) override {
        return session_->showTextEntry(request, maxChars);
    }
    void dismiss() override { session_->dismissTextEntry(); }
    std::optional<TextEntryResult> pump() override { return session_->takeTextEntryResult(); }

private:
    std::shared_ptr<SteamSessionOps> session_;
};

class SessionAuthBackend final : public AuthBackend {
public:
    explicit SessionAuthBackend(std::shared_ptr<SteamSessionOps> session) : session_(std::move(session)) {
        // Callbacks come only from the session's pump on the main thread, which also drains them.
        session_->subscribe(kWebApiTicketCallback,
                            [this](const void* payload, int size) {
                                pending_.push_back(parseWebApiTicketCallback(payload, size));
                            });
    }
    bool authAvailable() const override { return session_->authAvailable(); }
    bool loggedOn() const override { return session_->loggedOn(); }
    std::uint64_t steamId() const override { return session_->steamId(); }
    std::string personaName() const override { return session_->personaName(); }
    std::uint64_t requestWebApiTicket(std::string_view identity) override {
        return session_->requestWebApiTicket(identity);
    }
    void cancelTicket(unsigned long handle) override { session_->cancelWebApiTicket(handle); }
    std::vector<Event> pumpAuth() override { return std::exchange(pending_, {}); }

private:
    std::shared_ptr<SteamSessionOps> session_;
    std::vector<Event> pending_;
};

std::uint32_t littleEndianWord(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

} // namespace

std::shared_ptr<SteamSessionOps> makeSteamSession() { return std::make_shared<Session>(); }

std::unique_ptr<TextEntryBackend> makeSteamBackend(std::shared_ptr<SteamSessionOps> session) {
    return std::make_unique<Backend>(std::move(session));
}

std::unique_ptr<AuthBackend> makeSteamAuthBackend(std::shared_ptr<SteamSessionOps> session) {
    return std::make_unique<SessionAuthBackend>(std::move(session));
}

AuthBackend::Event parseWebApiTicketCallback(const void* payload, int size) {
    AuthBackend::Event event;
    event.malformed = true;
    const auto* bytes = static_cast<const unsigned char*>(payload);
    if (bytes == nullptr || size < 4) {
        return event;
    }
    event.handle = littleEndianWord(bytes);
    if (static_cast<std::size_t>(size) != kWebApiTicketPayloadSize) {
        return event;
    }
    event.result = static_cast<std::int32_t>(littleEndianWord(bytes + 4));
    const std::uint32_t length = littleEndianWord(bytes + 8);
    if (length <= kWebApiTicketCapacity) {
        event.malformed = false;
        event.ticket.assign(bytes + 12, bytes + 12 + length);
    }
    return event;
}

} // namespace tovarin::steamworks
