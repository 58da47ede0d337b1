// A private Xvfb with one focused window of the window layer, for the tests that drive real X
// input through XTest into the DOM.
#pragma once

#include "os/EventPoll.h"
#include "os/Window.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace tovarin::dom_core::test {

// Polls the window layer until `done` holds, for at most 20 s.
inline bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        os::pollEvents();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

struct XTestWindow {
    x11_test::ServerProcess server = x11_test::ServerProcess::xvfb();
    std::optional<x11_test::Peer> peer;
    std::optional<x11_test::X11Session> session;
    std::optional<os::Window> window;

    // Starts the server, shows a window at (40, 30) (200 x 150 unless told) and gives it the input focus;
    // false (with a test failure) when any step does not happen.
    bool open(const char* caption, std::function<void(const os::InputEvent&)> onInput,
              glm::ivec2 extent = {200, 150}) {
        EXPECT_TRUE(server.running()) << server.error();
        if (!server.running())
            return false;
        peer.emplace(server.display());
        x11_test::announceDesktopAtoms(*peer);
        session.emplace(server.display());
        window.emplace(
            os::Window::Builder().setCaption(caption).setExtent(extent).setPosition({40, 30}).build());
        window->on<os::WindowPointerLeftEvent>(
            [onInput](os::WindowPointerLeftEvent& e, os::Window&) { onInput(os::InputEvent{e}); });
        window->onInput(std::move(onInput));
        window->show();
        const std::uint32_t id = window->getNativeData()->window;
        if (!pumpUntil([&] { return peer->attributes(id).map_state == XCB_MAP_STATE_VIEWABLE; })) {
            ADD_FAILURE() << "the window never became viewable";
            return false;
        }
        xcb_set_input_focus(peer->connection(), XCB_INPUT_FOCUS_POINTER_ROOT, id, XCB_CURRENT_TIME);
        xcb_flush(peer->connection());
        if (!pumpUntil([&] { return window->hasFocus(); })) {
            ADD_FAILURE() << "the window never took the focus";
            return false;
        }
        return true;
    }
};

} // namespace tovarin::dom_core::test
