#include "tovarin/steamworks/SteamSession.h"

namespace tovarin::steamworks {
namespace {

// No Steam client in this build: every answer says Steam is absent.
class Session final : public SteamSessionOps {
public:
    bool available() const override { return false; }
    bool onSteamDeck() const override { return false; }
    bool needsPresent() const override { return false; }
    bool overlayActive() const override { return false; }
    void pump() override {}
};

} // namespace

std::shared_ptr<SteamSessionOps> makeSteamSession() { return std::make_shared<Session>(); }

} // namespace tovarin::steamworks
