#pragma once

// Everything the runtime knows about Steam goes through SteamSession. This build carries no Steam
// client library: makeSteamSession() gives the inert session, which reports Steam as absent in
// every answer, and the logic above the interface runs against that answer.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::steamworks {

struct InputActionBinding {
    std::string action; // Steam Input action name
    std::string label;  // display text
    std::string image;  // glyph of the bound control as a PNG data URL
    bool bound = false;
};

// One Steam Input controller as the session reports it.
struct InputController {
    std::uint64_t handle = 0; // identity; matched against a standard gamepad's Steam handle
    std::uint8_t type = 0;    // 1 Xbox, 2 PlayStation, 3 Nintendo, 4 Steam Deck, 5 generic, else unknown
    float axes[4] = {};       // standard-mapping axes 0 to 3
    float buttons[17] = {};   // analog values of standard buttons 0 to 16
    std::shared_ptr<const std::vector<InputActionBinding>> bindings;
    std::shared_ptr<const std::map<std::string, std::string>> glyphs;
};

// Null means no snapshot; callers treat it as an empty list.
using InputSnapshot = std::shared_ptr<const std::vector<InputController>>;

class SteamSession {
public:
    virtual ~SteamSession() = default;

    // A Steam client is connected.
    [[nodiscard]] virtual bool available() const = 0;
    [[nodiscard]] virtual std::optional<std::uint32_t> appID() const { return std::nullopt; }
    [[nodiscard]] virtual bool onSteamDeck() const = 0;
    // Steam needs frames presented now (for example while its keyboard animates).
    [[nodiscard]] virtual bool needsPresent() const = 0;
    [[nodiscard]] virtual bool overlayActive() const = 0;
    [[nodiscard]] virtual InputSnapshot inputSnapshot() const { return nullptr; }
    // The Steam Input bindings of an action set, by its name.
    [[nodiscard]] virtual std::vector<InputActionBinding> inputBindings(const std::string& name) const {
        (void)name;
        return {};
    }
    // Shows a web page in the Steam overlay: 1 shown, 2 refused, anything else no overlay.
    virtual int openOverlayWebPage(const std::string& url) {
        (void)url;
        return 0;
    }
    // Delivers the client's callbacks on the calling thread.
    virtual void pump() = 0;
};

// Adds the web-API ticket side used by sign-in.
class SteamSessionOps : public SteamSession {
public:
    [[nodiscard]] virtual bool authAvailable() const { return false; }
    [[nodiscard]] virtual bool loggedOn() const { return false; }
    // 0 when unknown.
    [[nodiscard]] virtual std::uint64_t steamId() const { return 0; }
    [[nodiscard]] virtual std::string personaName() const { return {}; }
};

// The inert session of this build.
[[nodiscard]] std::shared_ptr<SteamSessionOps> makeSteamSession();

} // namespace tovarin::steamworks
