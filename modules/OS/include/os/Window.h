#pragma once

// The process's top-level window. The shell builds it, sizes, places, shows and fullscreens it and
// subscribes to its events; the render layer makes its presentation surface from the native data;
// session and compositor code ask it for text input, cursor services and its rectangle.
//
// The window is also the event source of the window layer: window events (WindowEvents.h) and input
// records (InputEvents.h) are published on its emitter, one handler per event type.
//
// Two back ends stand behind it: X11 (the default) and SDL3 on Wayland. Only the constructor asks
// which one the process runs on; every later operation follows the window itself (a window that
// holds an SDL window is an SDL window). Main thread only.

#include "os/Emitter.h"
#include "os/InputEvents.h"
#include "os/WindowEvents.h"

#include <glm/vec2.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct xcb_connection_t;
struct SDL_Window;
struct _XIM; // Xlib's input method and input context, kept opaque
struct _XIC;

namespace os {

class Window;
struct X11TextInputState;

namespace detail {
class SdlWindow;
struct WindowAccess;
} // namespace detail

// A hardware cursor image a page asks for. Linux keeps the system cursor; nothing reads these.
struct CursorImageDescriptor {
    std::int32_t width = 0;
    std::int32_t height = 0;
    glm::ivec2 hotspot{0, 0};
    std::vector<std::uint8_t> rgba; // width x height x 4 bytes
};

// Who forces the host cursor over the page's choice.
enum class CursorOverrideSource : std::uint8_t {
    SystemMenu = 0,
    Overlay = 1,
};

class Window : public Emitter<Window> {
public:
    enum class Area : std::int32_t {
        Content = 0, // the content area
        Frame = 1,   // the content area and the window frame
    };
    enum class ShowMode : std::int32_t {
        Foreground = 0,
        Background = 1, // mapped without taking the focus
    };
    enum class State : std::int32_t {
        Normal = 0,
        Minimized = 1, // on X11 also any unmapped window
        Maximized = 2,
    };

    // Native handles. X11: the xcb connection, the window id, the Xlib display and the window's input
    // method and context. Wayland: the SDL window id, the Wayland display and surface and the SDL
    // window, whose presence marks the window as an SDL window.
    struct PlatformData {
        xcb_connection_t* connection = nullptr;
        std::uint64_t connectionGeneration = 0; // x11::getConnectionGeneration() when the window was made
        std::uint32_t window = 0; // 0: no native window
        void* display = nullptr;
        _XIM* inputMethod = nullptr;
        _XIC* inputContext = nullptr;
        X11TextInputState* textInputState = nullptr;
        SDL_Window* sdlWindow = nullptr;
        void* waylandSurface = nullptr;
    };

    // The script's text-input hints; neither back end reads them on Linux.
    struct TextInputTraits {
        std::uint8_t inputMode = 0;
        std::uint8_t enterKeyHint = 0;
        std::uint8_t autoCapitalize = 0;
        std::uint8_t autoCorrect = 0;
        std::uint8_t spellCheck = 0;
    };

    // Where a platform edit menu would open (content pixels); unused on Linux.
    struct TextInputEditMenuAnchor {
        glm::ivec2 position{0, 0};
        glm::ivec2 extent{0, 0};
    };

    class Builder {
    public:
        Builder& setParent(const Window& parent);
        Builder& setPosition(glm::ivec2 position);
        Builder& setExtent(glm::ivec2 extent);
        Builder& setAlpha(float alpha);
        Builder& setCaption(std::string_view caption);
        Window build() const;

    private:
        const Window* parent_ = nullptr;
        glm::ivec2 position_{0, 0};
        glm::ivec2 extent_{0, 0};
        float alpha_ = 1.0f;
        std::string caption_;
    };

    // No native window; the shell keeps one as a member and move-assigns the built window into it.
    Window();
    // Creates the native window, unmapped, at the position (X11; Wayland places windows itself).
    Window(const Window* parent, glm::ivec2 position, glm::ivec2 extent, float alpha, std::string_view caption);
    Window(Window&& other) noexcept;
    Window& operator=(Window&& other) noexcept;
    virtual ~Window();

    // Drops every handler and destroys the native window; the object stays, closed.
    void _destroy();

    bool isOpen() const noexcept { return platform_.window != 0; }
    explicit operator bool() const noexcept { return isOpen(); }
    // Lives as long as the window object.
    const PlatformData* getNativeData() const noexcept { return &platform_; }
    std::string_view getCaption() const noexcept { return caption_; }

    Window& setPosition(glm::ivec2 position);
    Window& setExtent(glm::ivec2 extent);
    // The outer size; X11 takes the decoration off before it resizes the content.
    Window& setFrameExtent(glm::ivec2 extent);
    Window& setAlpha(float alpha); // clamped to [0, 1]
    Window& setCaption(std::string_view caption);
    Window& show(ShowMode mode = ShowMode::Foreground);
    Window& hide();
    Window& minimize();
    Window& maximize();
    Window& focus();
    // Asks the window manager (or SDL) to close the window; the close arrives as a request later.
    void close();
    // Enters or leaves borderless fullscreen; the host's standing wish and the permission decide.
    Window& setWindowedFullscreen(bool fullscreen);

    glm::ivec2 getPosition(Area area = Area::Content) const;
    glm::ivec2 getExtent(Area area = Area::Content) const;
    State getState() const noexcept { return state_; }
    bool hasFocus() const noexcept { return focused_; }
    bool isWindowedFullscreen() const noexcept { return windowedFullscreen_; }
    // The frame position and extent while the window is neither fullscreen, minimised nor maximised.
    std::optional<std::pair<glm::ivec2, glm::ivec2>> getNormalFrame() const;
    // Composition text arrives through X input-method pre-edit callbacks.
    bool hasX11TextCompositionIngress() const;

    void setFullscreenAllowed(bool allowed) noexcept { fullscreenAllowed_ = allowed; }
    Window& setHostFullscreen(bool fullscreen);
    bool isHostFullscreen() const noexcept { return hostFullscreen_; }
    // Called by the back ends' polling with the platform's fullscreen state after it changed.
    void observePlatformFullscreen(bool fullscreen) noexcept;
    Window& setUserCloseAllowed(bool allowed) noexcept;

    void setTextInputActive(bool active, const TextInputTraits& traits);
    void requestTextInputEditMenu(const TextInputEditMenuAnchor& anchor);
    bool applyGuestCursor(const CursorImageDescriptor& cursor);
    void applyGuestCursorKeyword(std::string_view keyword);
    void setCursorHostOverride(CursorOverrideSource source, bool active);
    void cursorLeftClient();
    void resetCursorSession();

    // Installs the one callback for ten of the twelve input records (all but the pointer-left event
    // and gamepad records), replacing the handlers of those types. The callback must not be empty.
    void onInput(std::function<void(const InputEvent&)> callback);
    // Completes the record's missing fields (screen position, movement, window identity, time) and
    // publishes it to the handler of its type; a type without a handler is dropped.
    void injectInputEvent(const InputEvent& event);

private:
    friend class detail::SdlWindow;
    friend struct detail::WindowAccess;

    bool usesSdl() const noexcept { return platform_.sdlWindow != nullptr; }
    // A window the X11 layer can still act on.
    bool hasX11Window() const noexcept;
    void registerNative();
    void _destroyPlatform() noexcept;

    PlatformData platform_;
    glm::ivec2 frameInset_{0, 0}; // left decoration width, top decoration height
    glm::ivec2 position_{0, 0};   // content origin on the screen
    glm::ivec2 extent_{0, 0};     // content size
    State state_ = State::Normal;
    bool focused_ = true;
    bool shown_ = false;
    std::array<bool, 256> keyDown_{}; // per X key code, to recognise auto-repeat
    bool userCloseAllowed_ = true;
    bool windowedFullscreen_ = false;
    bool hostFullscreen_ = false;
    bool fullscreenAllowed_ = true;
    std::optional<glm::ivec2> lastMousePosition_; // of the last published mouse move
    std::string caption_;
    float alpha_ = 1.0f;
};

struct MonitorInfo {
    glm::ivec2 position{0, 0};     // in the virtual screen (pixels)
    glm::ivec2 extent{0, 0};       // pixels
    glm::ivec2 workPosition{0, 0}; // the usable area
    glm::ivec2 workExtent{0, 0};
    glm::ivec2 pixelExtent{0, 0};  // device pixels
    float pixelRatio = 0.0f;       // device pixels per window unit
    float contentScale = 0.0f;     // 1.0 at 96 dots per inch
    std::int32_t refreshRate = 0;  // whole hertz; 0 when unknown
    bool primary = false;
};

struct WindowInfo {
    double contentWidth = 0.0;
    double contentHeight = 0.0;
    double devicePixelRatio = 1.0;
    std::uint32_t windowId = 0;
};

WindowInfo queryWindowInfo(const Window& window);
// Content width over content height; the float epsilon when the height is not positive.
float getAspectRatio(const Window& window);
// Places the window in the middle of a rectangle of its monitor's size at the screen origin.
void center(Window& window);
glm::ivec2 getCenter(const Window& window);
void registerRawMouseInput(const Window& window);

// Every monitor, the primary ones first.
std::vector<MonitorInfo> getMonitors();
// The first monitor whose rectangle (edges included) contains the window's content origin.
std::optional<MonitorInfo> getMonitor(const Window& window);
// Grows with every change of the monitors or their modes the event poll has been told of; empty where
// such changes are not reported (then only reading the monitors again finds them).
std::optional<std::uint64_t> monitorChanges();

} // namespace os
