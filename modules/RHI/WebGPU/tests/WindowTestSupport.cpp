/*
 * Gives swapchain tests a real X11 window and an outside view of its contents. ensureDisplay comes
 * first, because the window layer and each XOpenDisplay(nullptr) here rely on the server it
 * settles on. showWindow then drives the window layer's events until the server reports the window
 * viewable, and waitForWindowColour repeats readWindowPixels until the picture matches. Waiting is
 * by polling against a steady clock, so a stuck server ends in a false result, not a hang.
 */
#include "WindowTestSupport.h"

#include "PrivateXvfb.h"

#include "os/EventPoll.h"
#include "x11/Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace rhi::test {
bool ensureDisplay() {
    // The lambda runs on the first call only; later calls get the same answer, a failure included,
    // without another attempt.
    static const bool ready = [] {
        // A private server even when the runner has one: the pixels are read back from the
        // window, and windows of tests running beside these on a shared display would cover it.
        const char* display = std::getenv("DISPLAY");
        // An inherited DISPLAY counts only when the private server did not start, and an empty
        // value counts as none.
        if (!tovarin::test::startPrivateXvfb() && !(display && *display)) {
            return false;
        }
        x11::init();
        std::atexit(x11::shutdown);
        return true;
    }();
    return ready;
}

bool pumpEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so even a zero timeout checks it once and
    // success during the last sleep still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        os::pollEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

os::Window showWindow(std::int32_t width, std::int32_t height) {
    os::Window window = os::Window::Builder().setExtent({width, height}).setCaption("swapchain test").build();
    window.show(os::Window::ShowMode::Background);
    Display* display = XOpenDisplay(nullptr);
    // The wait is best effort: the window is returned even if this connection fails or the time
    // runs out.
    if (display) {
        (void)pumpEventsUntil([&] {
            XWindowAttributes attributes{};
            // Zero means the query failed, which just leads to another try; IsViewable also
            // requires the window's ancestors to be mapped.
            return XGetWindowAttributes(display, window.getNativeData()->window, &attributes) != 0 &&
                   attributes.map_state == IsViewable;
        });
        XCloseDisplay(display);
    }
    return window;
}

std::optional<std::vector<std::uint32_t>> readWindowPixels(std::uint32_t window, std::uint32_t width,
                                                           std::uint32_t height) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return std::nullopt;
    }
    std::optional<std::vector<std::uint32_t>> pixels;
    if (XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap)) {
        pixels.emplace();
        pixels->reserve(static_cast<std::size_t>(width) * height);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // Drops whatever lies above the 24 colour bits, so 0xFF336699 becomes 0x336699 and
                // compares equal to a plain RGB value.
                pixels->push_back(
                    static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(x), static_cast<int>(y))) &
                    0xFFFFFFu);
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return pixels;
}

bool waitForWindowColour(std::uint32_t window, std::uint32_t width, std::uint32_t height, std::uint32_t rgb,
                         std::uint32_t* seen) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto pixels = readWindowPixels(window, width, height);
        // An empty reading must not match: the loop below would find no differing pixel in it.
        bool all = pixels.has_value() && !pixels->empty();
        if (pixels) {
            for (const std::uint32_t pixel : *pixels) {
                if (pixel != rgb) {
                    all = false;
                    // Holds the first differing pixel of the latest mismatching reading; a failed
                    // reading leaves the earlier value in place.
                    if (seen) {
                        *seen = pixel;
                    }
                    break;
                }
            }
        }
        if (all) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace rhi::test
