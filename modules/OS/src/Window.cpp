/*
 * Implements the window object on top of two back ends: SDL under Wayland and direct X11 calls
 * otherwise. Most operations branch on usesSdl() first and, on the X11 side, send and flush a
 * request only while hasX11Window() holds. The registry, the X11 user data and the text input
 * state refer back to the window object, so registerNative must run whenever a native window gets
 * a new owner, and _destroyPlatform takes the entry out again. Requests for position and size
 * leave the stored fields alone; the back ends update those through WindowAccess. The registry has
 * no lock.
 */
#include "os/Window.h"

#include "InjectedInputInternal.h"
#include "SdlWindow.h"
#include "WindowInternal.h"
#include "X11TextInput.h"
#include "os/LinuxDesktop.h"
#include "x11/Display.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

namespace os {

namespace detail {

// Built on first use, so it is ready however early a window is created. The pointers do not own
// their windows.
std::unordered_map<std::uint32_t, Window*>& registeredWindows() {
    static std::unordered_map<std::uint32_t, Window*> windows;
    return windows;
}

// An id in the snapshot may be gone by the time it is used; look it up again with
// findRegisteredWindow, which then returns null.
std::vector<std::uint32_t> registeredWindowIds() {
    std::vector<std::uint32_t> ids;
    ids.reserve(registeredWindows().size());
    for (const auto& [id, window] : registeredWindows()) ids.push_back(id);
    return ids;
}

Window* findRegisteredWindow(std::uint32_t id) {
    // Looks up with find, since operator[] would add a null entry for an unknown id.
    const auto& windows = registeredWindows();
    const auto found = windows.find(id);
    return found == windows.end() ? nullptr : found->second;
}

bool handleUserCloseRequest(Window& window) {
    if (!WindowAccess::userCloseAllowed(window)) return false;
    // With a handler present the window stays open and the handler decides. Without one, _destroy
    // releases the native window, but the object and the caller's reference stay valid.
    if (window.contains<CloseWindowEvent>()) window.publish(CloseWindowEvent{});
    else window._destroy();
    return true;
}

} // namespace detail

namespace {

using detail::SdlWindow;

// Opacity in [0, 1]; NaN reads as transparent.
float clampAlpha(float alpha) {
    // Written as a negation because any ordered comparison with NaN is false, which sends NaN down
    // this branch. So -0.2 and NaN give 0, and 1.7 gives 1.
    if (!(alpha >= 0.0f)) return 0.0f;
    return std::min(alpha, 1.0f);
}

} // namespace

Window::Window() = default;

Window::Window(const Window* parent, glm::ivec2 position, glm::ivec2 extent, float alpha, std::string_view caption)
    : Window() {
    // Delegated: the destructor cleans up should anything below throw.
    if (linux_desktop::usesWayland()) {
        SdlWindow::create(*this, parent, position, extent, alpha, caption);
        return;
    }
    platform_.window = x11::createWindow(parent ? parent->platform_.window : 0, position, extent, alpha, caption);
    platform_.connection = x11::getConnection();
    // Has to be set before registerNative, which does nothing for an X11 window whose generation
    // does not match the current connection.
    platform_.connectionGeneration = x11::getConnectionGeneration();
    platform_.display = x11::getDisplay();
    detail::initializeTextInput(platform_);
    registerNative();
    position_ = position;
    alpha_ = alpha; // as asked; setAlpha clamps
    extent_ = extent;
    caption_ = caption;
}

// Takes over the native window and blanks the source's platform data, so two objects never hold
// the same window. The last mouse position is not carried over, so movement starts afresh.
Window::Window(Window&& other) noexcept
    : Emitter(std::move(other)),
      platform_(other.platform_),
      frameInset_(other.frameInset_),
      position_(other.position_),
      extent_(other.extent_),
      state_(other.state_),
      focused_(other.focused_),
      shown_(other.shown_),
      keyDown_(other.keyDown_),
      userCloseAllowed_(true),
      windowedFullscreen_(other.windowedFullscreen_),
      hostFullscreen_(other.hostFullscreen_),
      fullscreenAllowed_(other.fullscreenAllowed_),
      caption_(std::move(other.caption_)),
      alpha_(other.alpha_) {
    other.clear();
    other.platform_ = {};
    registerNative();
}

Window& Window::operator=(Window&& other) noexcept {
    // Needed because moving caption_ onto itself could lose its text.
    if (this == &other) return *this;
    swap(other);
    // Swapped rather than copied: our former native window goes to the source, which releases it
    // when it is destroyed. The inset, position and extent describe that window and travel with
    // it.
    std::swap(platform_, other.platform_);
    std::swap(frameInset_, other.frameInset_);
    std::swap(position_, other.position_);
    std::swap(extent_, other.extent_);
    state_ = other.state_;
    focused_ = other.focused_;
    shown_ = other.shown_;
    keyDown_ = other.keyDown_;
    windowedFullscreen_ = other.windowedFullscreen_;
    hostFullscreen_ = other.hostFullscreen_;
    fullscreenAllowed_ = other.fullscreenAllowed_;
    alpha_ = other.alpha_;
    // The old position was measured in another native window, so a difference against it would be
    // a false jump.
    lastMousePosition_.reset();
    caption_ = std::move(other.caption_);
    registerNative();
    // The source now holds our former native window (if any) until it is destroyed: events and user
    // data for it must find the source, not us.
    if (other.platform_.window != 0) other.registerNative();
    return *this;
}

Window::~Window() {
    clear();
    _destroyPlatform();
    detail::forgetInjectedEventsFor(this);
}

// Releases the native window while the object lives on. A later destructor run is harmless on X11,
// as platform_.window is then 0.
void Window::_destroy() {
    clear();
    _destroyPlatform();
}

// A window made under generation 1 fails this test once the connection is at generation 2, so the
// setters stop sending requests for it.
bool Window::hasX11Window() const noexcept {
    // A window made on an earlier display connection is gone with that connection; its id may name
    // another client's window on the current one.
    return platform_.window != 0 && platform_.connectionGeneration != 0 &&
           platform_.connectionGeneration == x11::getConnectionGeneration();
}

// Call it after platform_ is in place. It overwrites the previous owner's pointer under the same
// id, which is how a moved window starts receiving its events.
void Window::registerNative() {
    if (usesSdl()) {
        SdlWindow::rebind(*this);
        return;
    }
    if (!hasX11Window()) return;
    x11::setUserData(platform_.window, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this)));
    detail::registeredWindows()[platform_.window] = this;
    detail::bindTextInputState(*this);
}

// Runs from the destructor and is noexcept, so an exception that escaped would end the program;
// both back ends are therefore wrapped.
void Window::_destroyPlatform() noexcept {
    if (usesSdl()) {
        try {
            SdlWindow::destroy(*this);
        } catch (...) {
            // Teardown has nobody to report to.
        }
        return;
    }
    if (platform_.window == 0) return;
    const std::uint32_t id = platform_.window;
    auto& windows = detail::registeredWindows();
    // The id may meanwhile belong to another object, for instance when a new connection hands out
    // the same number again, so the entry goes only if it still points here.
    if (const auto found = windows.find(id); found != windows.end() && found->second == this) windows.erase(found);
    // Also runs for a window of an earlier connection; only the destroy request below is skipped
    // for that one.
    detail::releaseTextInput(platform_);
    if (hasX11Window()) {
        try {
            x11::destroyWindow(id);
            x11::flush();
        } catch (...) {
            // The connection is going away; the server destroys the window with it.
        }
    }
    platform_.window = 0;
}

// position_ is not touched on X11, so getPosition can still return the old place right after this
// call.
Window& Window::setPosition(glm::ivec2 position) {
    if (usesSdl()) {
        SdlWindow::setPosition(*this, position);
    } else if (hasX11Window()) {
        x11::setPosition(platform_.window, position);
        x11::flush();
    }
    return *this;
}

// The size given here is that of the whole frame, not of the content.
Window& Window::setExtent(glm::ivec2 extent) {
    return setFrameExtent(extent);
}

Window& Window::setFrameExtent(glm::ivec2 extent) {
    if (usesSdl()) {
        SdlWindow::setExtent(*this, extent);
    } else if (hasX11Window()) {
        // Reverses getExtent(Area::Frame): with an inset of (0, 30), a request for 800 x 630 asks
        // X11 for a content size of 800 x 600.
        x11::setExtent(platform_.window, extent - frameInset_);
        x11::flush();
    }
    return *this;
}

Window& Window::setAlpha(float alpha) {
    if (usesSdl()) {
        SdlWindow::setAlpha(*this, alpha);
        return *this;
    }
    alpha_ = clampAlpha(alpha);
    if (hasX11Window()) {
        x11::setAlpha(platform_.window, alpha_);
        x11::flush();
    }
    return *this;
}

Window& Window::setCaption(std::string_view caption) {
    if (usesSdl()) {
        SdlWindow::setCaption(*this, caption);
        return *this;
    }
    caption_ = caption;
    if (hasX11Window()) {
        x11::setCaption(platform_.window, caption_);
        x11::flush();
    }
    return *this;
}

Window& Window::show(ShowMode mode) {
    if (usesSdl()) {
        SdlWindow::show(*this, mode);
        return *this;
    }
    if (hasX11Window()) {
        // The window manager maps a window fullscreen when its own state list says so.
        if (windowedFullscreen_) x11::setInitialFullscreen(platform_.window, true);
        // Must follow the state list edit, since the window manager reads that list when the
        // window is mapped.
        x11::show(platform_.window, mode != ShowMode::Background);
        x11::flush();
    }
    // setWindowedFullscreen reads this flag to choose between asking the window manager and
    // editing the state list.
    shown_ = true;
    return *this;
}

Window& Window::hide() {
    if (usesSdl()) {
        SdlWindow::hide(*this);
        return *this;
    }
    if (hasX11Window()) {
        x11::hide(platform_.window);
        x11::flush();
    }
    shown_ = false;
    return *this;
}

Window& Window::minimize() {
    if (usesSdl()) {
        SdlWindow::minimize(*this);
    } else if (hasX11Window()) {
        x11::minimize(platform_.window);
        x11::flush();
    }
    return *this;
}

Window& Window::maximize() {
    if (usesSdl()) {
        SdlWindow::maximize(*this);
    } else if (hasX11Window()) {
        x11::maximize(platform_.window);
        x11::flush();
    }
    return *this;
}

Window& Window::focus() {
    if (usesSdl()) {
        SdlWindow::focus(*this);
    } else if (hasX11Window()) {
        x11::focus(platform_.window);
        x11::flush();
    }
    return *this;
}

void Window::close() {
    if (usesSdl()) {
        SdlWindow::close(*this);
    } else if (hasX11Window()) {
        x11::close(platform_.window);
        x11::flush();
    }
}

// While hostFullscreen_ is set, a call with false still aims for fullscreen. Only
// setHostFullscreen(false) or a platform report clears that wish.
Window& Window::setWindowedFullscreen(bool fullscreen) {
    // The host's standing wish keeps the window fullscreen; nothing enters it while not allowed.
    const bool target = fullscreenAllowed_ && (fullscreen || hostFullscreen_);
    if (usesSdl()) {
        SdlWindow::fullscreen(*this, target); // the flag follows from the platform's report
        return *this;
    }
    if (target == windowedFullscreen_) return *this;
    if (hasX11Window()) {
        // A mapped window asks the window manager; an unmapped one edits its own state list.
        if (shown_) x11::setFullscreen(platform_.window, target);
        else x11::setInitialFullscreen(platform_.window, target);
        x11::flush();
    }
    // Set at once, before the window manager has answered. A later report of the same value then
    // shows no change and leaves the host's wish alone.
    windowedFullscreen_ = target;
    return *this;
}

Window& Window::setHostFullscreen(bool fullscreen) {
    // Stored before the call because setWindowedFullscreen combines it with its argument; an old
    // true would keep the window from leaving fullscreen.
    hostFullscreen_ = fullscreen && fullscreenAllowed_;
    return setWindowedFullscreen(hostFullscreen_);
}

void Window::observePlatformFullscreen(bool fullscreen) noexcept {
    // A change made by the user or the window manager becomes the host's wish.
    if (fullscreen != windowedFullscreen_) hostFullscreen_ = fullscreen;
    windowedFullscreen_ = fullscreen;
}

Window& Window::setUserCloseAllowed(bool allowed) noexcept {
    userCloseAllowed_ = allowed;
    return *this;
}

// The stored position is that of the content. With content at (100, 130) and an inset of (0, 30),
// the frame starts at (100, 100).
glm::ivec2 Window::getPosition(Area area) const {
    return area == Area::Frame ? position_ - frameInset_ : position_;
}

glm::ivec2 Window::getExtent(Area area) const {
    return area == Area::Frame ? extent_ + frameInset_ : extent_;
}

// Yields nothing while the window is fullscreen or not in the Normal state, as the current
// rectangle is then not its normal one.
std::optional<std::pair<glm::ivec2, glm::ivec2>> Window::getNormalFrame() const {
    if (windowedFullscreen_ || state_ != State::Normal) return std::nullopt;
    return std::pair{getPosition(Area::Frame), getExtent(Area::Frame)};
}

bool Window::hasX11TextCompositionIngress() const {
    // Tested from left to right, so the text input state is dereferenced only when it exists.
    return !usesSdl() && platform_.inputContext && platform_.textInputState &&
           detail::hasPreeditCallbacks(*platform_.textInputState);
}

void Window::setTextInputActive(bool active, const TextInputTraits& traits) {
    if (usesSdl()) SdlWindow::textInput(*this, active, traits);
    // X11: the input context stays focused with the window; nothing to switch.
}

// Platform edit menus and guest cursors do not exist on Linux; the system cursor stays.
void Window::requestTextInputEditMenu(const TextInputEditMenuAnchor&) {}
bool Window::applyGuestCursor(const CursorImageDescriptor&) {
    return true;
}
void Window::applyGuestCursorKeyword(std::string_view) {}
void Window::setCursorHostOverride(CursorOverrideSource, bool) {}
void Window::cursorLeftClient() {}
void Window::resetCursorSession() {}

Window::Builder& Window::Builder::setParent(const Window& parent) {
    // Only the address is kept, so the parent must still exist when build() runs.
    parent_ = &parent;
    return *this;
}

Window::Builder& Window::Builder::setPosition(glm::ivec2 position) {
    position_ = position;
    return *this;
}

Window::Builder& Window::Builder::setExtent(glm::ivec2 extent) {
    extent_ = extent;
    return *this;
}

Window::Builder& Window::Builder::setAlpha(float alpha) {
    alpha_ = alpha;
    return *this;
}

Window::Builder& Window::Builder::setCaption(std::string_view caption) {
    caption_ = caption;
    return *this;
}

Window Window::Builder::build() const {
    // The window is constructed directly in the caller's storage, with no move and no second
    // registration.
    return Window(parent_, position_, extent_, alpha_, caption_);
}

WindowInfo queryWindowInfo(const Window& window) {
    const glm::ivec2 extent = window.getExtent(Window::Area::Content);
    return WindowInfo{static_cast<double>(extent.x), static_cast<double>(extent.y), 1.0,
                      window.getNativeData()->window};
}

float getAspectRatio(const Window& window) {
    const glm::ivec2 extent = window.getExtent(Window::Area::Content);
    // Avoids a division by zero and keeps the ratio positive. An 800 x 600 window gives about
    // 1.33; the casts prevent integer division, which would give 1.
    if (extent.y <= 0) return std::numeric_limits<float>::epsilon();
    return static_cast<float>(extent.x) / static_cast<float>(extent.y);
}

void center(Window& window) {
    const std::optional<MonitorInfo> monitor = getMonitor(window);
    // Without a monitor the window stays put. On a 1920 x 1080 monitor an 800 x 600 window goes to
    // (560, 240).
    if (!monitor) return;
    // Within a rectangle of the monitor's size at the screen origin; the shell calls this right
    // after building, while the window still stands at the origin.
    window.setPosition(monitor->extent / 2 - window.getExtent(Window::Area::Content) / 2);
}

glm::ivec2 getCenter(const Window& window) {
    // Halves are whole pixels: content at (100, 100) sized 801 x 600 has its centre at (500, 400).
    return window.getPosition(Window::Area::Content) + window.getExtent(Window::Area::Content) / 2;
}

void registerRawMouseInput(const Window&) {
    // Raw mouse input needs no registration on Linux.
}

} // namespace os
