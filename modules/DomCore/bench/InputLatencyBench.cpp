// Input-to-handler latency on an idle page: an XTest key press or pointer move on a private Xvfb,
// through the window layer, the realm state's routing (the DOM script's hit test and target
// selection) and the realm's native input port, until the page's listener has run. Each iteration
// waits for the listener, so the time per iteration is the whole trip (X server round trip included). Run by hand: build/modules/DomCore/dom_core_input_latency_bench

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/NativeInput.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include "os/EventPoll.h"
#include "os/Window.h"
#include "x11/Display.h"
#include "x11/X11TestSupport.h"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace tovarin;
using namespace tovarin::dom_core;

// A realm with the DOM and event modules and no page script of its own; the caller adds the
// listeners. `runtime` is declared before `realm`, so the realm is destroyed first.
struct Page {
    Page() {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(DomCoreOptions{}));
        realm = runtime->createRealm({});
    }
    DomCoreRealmState& dom() {
        return realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    }
    // Routes a window event as the ingress does: the script selects the target, the port posts.
    void route(const os::InputEvent& event) { (void)dom().inputPort().post(dom().routeInput(event, 1.0)); }
    // Reads a global counter by evaluating its name and parsing the printed value ("3" gives 3.0).
    // The global must already hold a number, since `stod` throws on text such as "undefined".
    double count(const char* name) { return std::stod(realm->toString(realm->evaluate(name, "count.js"))); }
    double handled() { return count("handled"); }
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

// Setup order matters: locals are destroyed in reverse, so the window goes before the page its
// input callback refers to, and the X server process goes last.
void runLatency(benchmark::State& state, bool key) {
    x11_test::ServerProcess server = x11_test::ServerProcess::xvfb();
    if (!server.running()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    x11_test::Peer peer(server.display());
    x11_test::announceDesktopAtoms(peer);
    std::optional<x11_test::X11Session> session;
    session.emplace(server.display());
    Page page;
    page.realm->evaluate(key ? "globalThis.handled = 0; globalThis.released = 0; "
                               "window.addEventListener('keydown', () => { handled++; }); "
                               "window.addEventListener('keyup', () => { released++; })"
                             : "globalThis.handled = 0; window.addEventListener('mousemove', () => { handled++; })",
                         "page.js");
    os::Window window = os::Window::Builder().setCaption("latency").setExtent({200, 150}).setPosition({0, 0}).build();
    window.onInput([&](const os::InputEvent& e) { page.route(e); });
    window.show();
    const std::uint32_t id = window.getNativeData()->window;
    // Polls without sleeping, so no sleep interval is added to the measured latency. Window events
    // are polled before the mailbox is drained, so input routed in a turn can reach its listener
    // in that same turn. Gives false after three seconds.
    const auto pump = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline) {
            os::pollEvents();
            page.realm->drainMailbox();
            if (done())
                return true;
        }
        return false;
    };
    // X refuses focus to a window that is not viewable, so the mapping has to be seen first.
    pump([&] { return peer.attributes(id).map_state == XCB_MAP_STATE_VIEWABLE; });
    xcb_set_input_focus(peer.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, id, XCB_CURRENT_TIME);
    xcb_flush(peer.connection());
    pump([&] { return window.hasFocus(); });
    // XTest takes a keycode, not a keysym, so the code for `a` is looked up in the display's
    // keyboard mapping.
    const auto a = static_cast<std::uint8_t>(XKeysymToKeycode(static_cast<Display*>(x11::getDisplay()), XK_a));
    std::int16_t x = 20;
    for (auto _ : state) {
        const double before = page.handled();
        if (key) {
            xcb_test_fake_input(peer.connection(), XCB_KEY_PRESS, a, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
        } else {
            // Alternates 60, 20, 60 and so on, so each request really moves the pointer. With the
            // window placed at 0,0 and sized 200 by 150, both points at y 40 are meant to fall
            // inside it.
            x = static_cast<std::int16_t>(x == 20 ? 60 : 20);
            xcb_test_fake_input(peer.connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, peer.root(), x, 40, XCB_NONE);
        }
        // xcb buffers requests; unflushed, the input might never leave while the pump waits for
        // it.
        xcb_flush(peer.connection());
        if (!pump([&] { return page.handled() > before; })) {
            state.SkipWithError("the listener never ran");
            // `SkipWithError` does not end a range-for loop by itself.
            break;
        }
        if (key) {
            // The key is released off the clock, and its keyup awaited, so the next iteration
            // starts with the key up and no leftover event to handle.
            state.PauseTiming();
            const double releasedBefore = page.count("released");
            xcb_test_fake_input(peer.connection(), XCB_KEY_RELEASE, a, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
            xcb_flush(peer.connection());
            pump([&] { return page.count("released") > releasedBefore; });
            state.ResumeTiming();
        }
    }
}
void keyPressToListener(benchmark::State& state) { runLatency(state, true); }
void pointerMoveToListener(benchmark::State& state) { runLatency(state, false); }
// The fixed count keeps the library from choosing its own number of round trips.
BENCHMARK(keyPressToListener)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(pointerMoveToListener)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
