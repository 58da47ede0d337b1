/*
 * Starts one X server with two clients on first use and lets tests move it forward step by step.
 * mappedWindow shows a window and then calls settle, which makes a round trip on both connections
 * before the window layer polls. LogCapture is separate from the display: it swaps the default
 * spdlog logger for the length of a scope.
 */
#include "EdgesTestDisplay.h"

#include "os/EventPoll.h"
#include "x11/Display.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <xcb/xcb.h>

#include <algorithm>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace edges_test {

namespace {

class CollectingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit CollectingSink(std::shared_ptr<std::vector<std::string>> lines) : lines_(std::move(lines)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override { lines_->emplace_back(msg.payload.begin(), msg.payload.end()); }
    void flush_() override {}

private:
    std::shared_ptr<std::vector<std::string>> lines_;
};

struct Holder {
    Display value;
    // Both clients are deleted here because this body runs before the members are destroyed, so
    // they go while the server is still held. After a failed start both pointers are null and the
    // deletes do nothing.
    ~Holder() {
        delete value.session;
        delete value.peer;
    }
};

} // namespace

Display* display(std::string* error) {
    static Holder* holder = [] {
        auto* h = new Holder{{x11_test::ServerProcess::xvfb()}};
        if (h->value.server.running()) {
            h->value.peer = new x11_test::Peer(h->value.server.display());
            x11_test::announceDesktopAtoms(*h->value.peer);
            h->value.session = new x11_test::X11Session(h->value.server.display());
        }
        return h;
    }();
    // The raw static above would never be freed; this one deletes the holder at process exit.
    static const std::unique_ptr<Holder> owner(holder);
    if (!holder->value.session) {
        if (error) *error = holder->value.server.error();
        return nullptr;
    }
    return &holder->value;
}

os::Window mappedWindow(glm::ivec2 position, glm::ivec2 extent) {
    os::Window window = os::Window::Builder().setCaption("edges").setPosition(position).setExtent(extent).build();
    window.show(os::Window::ShowMode::Background);
    settle();
    return window;
}

void settle() {
    xcb_connection_t* c = x11::getConnection();
    // The server answers a connection's requests in order, so this reply proves the earlier ones
    // were handled. The reply is heap memory owned by the caller.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (Display* d = display()) {
        xcb_connection_t* p = d->peer->connection();
        std::free(xcb_get_input_focus_reply(p, xcb_get_input_focus(p), nullptr));
    }
    os::pollEvents();
}

LogCapture::LogCapture()
    : lines_(std::make_shared<std::vector<std::string>>()), previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<CollectingSink>(lines_);
    auto logger = std::make_shared<spdlog::logger>("edges-test", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() {
    spdlog::set_default_logger(previous_);
}

std::vector<std::string> LogCapture::messages() const {
    return *lines_;
}

std::size_t LogCapture::count(const std::string& message) const {
    return static_cast<std::size_t>(std::count(lines_->begin(), lines_->end(), message));
}

} // namespace edges_test
