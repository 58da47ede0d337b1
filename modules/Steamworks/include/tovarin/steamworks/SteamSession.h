#pragma once

// Everything the runtime knows about Steam goes through SteamSession. This build carries no Steam
// client library: makeSteamSession() gives the inert session, which reports Steam as absent in
// every answer, and the logic above the interface runs against that answer.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::steamworks {

// The Steam Input action of each standard-mapping button, in button order.
inline constexpr std::array<std::string_view, 17> InputButtonActions = {
    "confirm",       "back",           "details",         "downloads",        "left_shoulder",     "right_shoulder",
    "left_trigger",  "right_trigger",  "view",            "menu",             "left_stick_click",  "right_stick_click",
    "navigate_up",   "navigate_down",  "navigate_left",   "navigate_right",   "guide"};

struct TextEntryRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct TextEntryRequest {
    std::string title;
    std::string value; // the initial text
    std::string kind = "text";
    std::optional<double> maxLength; // in Unicode scalar values
    std::optional<TextEntryRect> rect; // where the caller's text field sits
};

// "pending" carries the request's id and "submitted" the entered text; a Steam session may answer
// other words, which are passed on.
struct TextEntryResult {
    std::string status;
    std::uint64_t id = 0;
    std::string value;
};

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

enum class OverlayPageOutcome : std::uint32_t { NotHandled = 0, Opened = 1, Failed = 2 };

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
    virtual OverlayPageOutcome openOverlayWebPage(std::string_view url) = 0;
    [[nodiscard]] virtual InputSnapshot inputSnapshot() const { return nullptr; }
    // The Steam Input bindings of an action set, by its name.
    [[nodiscard]] virtual std::vector<InputActionBinding> inputBindings(std::string_view actionSet) const {
        (void)actionSet;
        return {};
    }
    // Callbacks are delivered only from inside pump(), on its thread.
    virtual void subscribe(int callbackId, std::function<void(const void* payload, int size)> callback) = 0;
    virtual void pump() = 0;
    // Whether the on-screen keyboard is showing.
    virtual bool showTextEntry(const TextEntryRequest& request, unsigned int maxChars) = 0;
    virtual void dismissTextEntry() = 0;
    virtual std::optional<TextEntryResult> takeTextEntryResult() = 0;
};

// Adds the web-API ticket side used by sign-in.
class SteamSessionOps : public SteamSession {
public:
    [[nodiscard]] virtual bool authAvailable() const { return false; }
    [[nodiscard]] virtual bool loggedOn() const { return false; }
    // 0 when unknown.
    [[nodiscard]] virtual std::uint64_t steamId() const { return 0; }
    [[nodiscard]] virtual std::string personaName() const { return {}; }
    // 0 when refused; the answer comes later as callback 168.
    virtual std::uint64_t requestWebApiTicket(std::string_view identity) {
        (void)identity;
        return 0;
    }
    virtual void cancelWebApiTicket(unsigned long handle) { (void)handle; }
};

// The text entry slots of a session, as the text entry service drives them.
class TextEntryBackend {
public:
    virtual ~TextEntryBackend() = default;
    [[nodiscard]] virtual bool available() const = 0;
    virtual bool show(const TextEntryRequest& request, unsigned int maxChars) = 0;
    virtual void dismiss() = 0;
    virtual std::optional<TextEntryResult> pump() = 0;
};

// The ticket slots of a session, as the authentication service drives them.
class AuthBackend {
public:
    // One web-API ticket callback.
    struct Event {
        std::uint64_t handle = 0;
        std::int32_t result = 0; // 1 issued
        std::vector<std::uint8_t> ticket;
        bool malformed = false;
    };

    virtual ~AuthBackend() = default;
    [[nodiscard]] virtual bool authAvailable() const = 0;
    [[nodiscard]] virtual bool loggedOn() const = 0;
    [[nodiscard]] virtual std::uint64_t steamId() const = 0;
    [[nodiscard]] virtual std::string personaName() const = 0;
    virtual std::uint64_t requestWebApiTicket(std::string_view identity) = 0;
    virtual void cancelTicket(unsigned long handle) = 0;
    // Every callback since the last call, oldest first.
    virtual std::vector<Event> pumpAuth() = 0;
};

inline constexpr int kWebApiTicketCallback = 168;
inline constexpr std::size_t kWebApiTicketPayloadSize = 2572;
inline constexpr std::size_t kWebApiTicketCapacity = 2560;

// The inert session of this build.
[[nodiscard]] std::shared_ptr<SteamSessionOps> makeSteamSession();
[[nodiscard]] std::unique_ptr<TextEntryBackend> makeSteamBackend(std::shared_ptr<SteamSessionOps> session);
[[nodiscard]] std::unique_ptr<AuthBackend> makeSteamAuthBackend(std::shared_ptr<SteamSessionOps> session);
// The event a web-API ticket callback payload describes; a payload of the wrong shape is malformed.
[[nodiscard]] AuthBackend::Event parseWebApiTicketCallback(const void* payload, int size);

} // namespace tovarin::steamworks
