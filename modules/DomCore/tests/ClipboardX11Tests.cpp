// Guest clipboard requests on a private Xvfb: the request native hands them to the game host's
// platform routing, the real X11 clipboard serves them against xclip in another process, and the
// answers come back through the realm's port to the clipboard result hook.

#include "DomCoreRealmControl.h"

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/game_host/ClipboardRouting.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include "os/EventPoll.h"
#include "os/Platform.h"
#include "x11/X11TestSupport.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace tovarin::dom_core {
namespace {

using namespace std::chrono_literals;

const std::string& display() {
    static x11_test::ServerProcess server = x11_test::ServerProcess::xvfb();
    if (!server.running()) {
        throw std::runtime_error(server.error());
    }
    return server.display();
}

// Runs a shell command against the test display; its standard output.
std::string run(const std::string& command, const std::string& input = {}) {
    const std::string line = "DISPLAY=" + display() + " " + command;
    FILE* pipe = popen(line.c_str(), input.empty() ? "r" : "w");
    if (pipe == nullptr) {
        return "popen failed";
    }
    std::string out;
    if (input.empty()) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, got);
        }
    } else {
        std::fwrite(input.data(), 1, input.size(), pipe);
    }
    pclose(pipe);
    return out;
}

// A second client that stays connected (a server without clients resets) and has made the
// desktop's atoms known, as a desktop session would have.
struct Desktop {
    Desktop() : peer(display()) { x11_test::announceDesktopAtoms(peer); }
    x11_test::Peer peer;
};

class ClipboardX11 : public ::testing::Test {
protected:
    ClipboardX11()
        : displayEnv_("DISPLAY", display().c_str()), backend_("TOVARIN_LINUX_WINDOW_BACKEND", "x11"), platform_() {
        runtime_.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime_.registerHostModule(std::make_shared<DomCoreHostModule>(DomCoreOptions{}));
        js_runtime::RealmOptions options;
        options.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        options.name = "clipboard-x11";
        realm_ = runtime_.createRealm(std::move(options));
        // The natives over a record of their own whose result hook records what arrives.
        control_ = std::make_shared<detail::RealmControl>();
        control_->realm = realm_.get();
        control_->generation = realm_->generation();
        control_->completionPort = realm_->completionPort();
        control_->clipboardHandler = [this](const ClipboardRequest& request, const ClipboardPort& port) {
            game_host::detail::routePlatformClipboardRequest(platform_, request, port);
        };
        control_->displayListStorage = std::make_shared<std::vector<double>>(detail::displayListDoubles(*control_), 0.0);
        control_->displayListBuffer = realm_->createExternalArrayBuffer(
            std::make_shared<detail::DisplayListBufferBacking>(control_->displayListStorage));
        detail::makeTextBuffers(*realm_, *control_);
        realm_->setGlobal("probe", detail::buildBootstrap(*realm_, DomCoreOptions{}, control_,
                                                          web_events::webEventsInternals(*realm_)));
        realm_->evaluate("globalThis.seen = []", "test.js");
        control_->hooks[detail::hookIndex("applyClipboardResult")] = realm_->evaluate("(id, status, text) => seen.push(id + ':' + status + ':' + text)", "test.js");
    }
    ~ClipboardX11() override { DomCoreRealmState(control_).close(); }

    std::string eval(const std::string& source) { return realm_->toString(realm_->evaluate(source, "test.js")); }
    // Pumps the window layer and the realm until `done` or the limit.
    void pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) {
            (void)os::pollEvents();
            (void)realm_->drainMailbox();
            std::this_thread::sleep_for(1ms);
        }
    }
    std::string seen() {
        pumpUntil([&] { return eval("seen.length") != "0"; });
        return eval("(() => { const out = seen.join(' | '); seen = []; return out; })()");
    }
    xcb_window_t clipboardOwner() const {
        xcb_connection_t* c = desktop_.peer.connection();
        auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, desktop_.peer.atom("CLIPBOARD")), nullptr);
        const xcb_window_t owner = reply != nullptr ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
        std::free(reply);
        return owner;
    }
    // xclip -i takes the clipboard in a process of its own; returns once it owns it.
    void offerWithXclip(const std::string& text) {
        const xcb_window_t previous = clipboardOwner();
        (void)run("xclip -i -selection clipboard", text);
        pumpUntil([&] {
            const xcb_window_t owner = clipboardOwner();
            return owner != previous && owner != XCB_WINDOW_NONE;
        });
        ASSERT_NE(clipboardOwner(), previous) << "xclip did not take the clipboard";
    }
    // xclip -o in another process while this one serves the clipboard.
    std::string readWithXclip() {
        auto output = std::async(std::launch::async, [] { return run("xclip -o -selection clipboard 2>&1"); });
        pumpUntil([&] { return output.wait_for(0s) == std::future_status::ready; });
        return output.get();
    }

    Desktop desktop_;
    x11_test::ScopedEnv displayEnv_;
    x11_test::ScopedEnv backend_;
    os::Platform platform_;
    js_runtime::JsRuntime runtime_{js_runtime::JsRuntimeOptions{}};
    std::unique_ptr<js_runtime::Realm> realm_;
    std::shared_ptr<detail::RealmControl> control_;
};

TEST_F(ClipboardX11, GuestWritesReachOtherClientsAndTheirTextComesBack) {
    eval("probe.clipboardRequest(1, 'write', 'copied from the game \\u2713')");
    EXPECT_EQ(seen(), "1:success:");
    EXPECT_EQ(readWithXclip(), "copied from the game \xE2\x9C\x93");

    // Another client takes the clipboard; the guest's read waits for its answer.
    offerWithXclip("pasted from xclip \xC3\xA9");
    eval("probe.clipboardRequest(2, 'read', '')");
    EXPECT_EQ(seen(), "2:success:pasted from xclip \xC3\xA9");

    offerWithXclip("bad \xC0\xAF");
    eval("probe.clipboardRequest(3, 'read', '')");
    EXPECT_EQ(seen(), "3:invalid-text:");

    offerWithXclip(std::string(1'048'577, 'a'));
    eval("probe.clipboardRequest(4, 'read', '')");
    EXPECT_EQ(seen(), "4:too-large:");
}

TEST_F(ClipboardX11, ReadsAnsweredAfterTheRealmClosedReachNothing) {
    offerWithXclip("late");
    eval("probe.clipboardRequest(5, 'read', '')");
    DomCoreRealmState(control_).close();
    pumpUntil([] { return false; }, 300ms); // xclip answers a local read well within this
    EXPECT_EQ(eval("seen.length"), "0");
}

} // namespace
} // namespace tovarin::dom_core
