/*
 * Reports suspend and resume as events taken from the login manager's D-Bus signal. The
 * constructor subscribes, poll() runs the waiting bus messages, the signal handler queues state
 * changes, and poll() hands the queue over. The handler runs inside poll(), so the queue needs no
 * lock as long as one thread does the polling. Without a bus the source stays usable and has no
 * events to give. The display hold and the folder picker have no function here.
 */
#include "os/SystemSleep.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace os {

struct LinuxSystemSleepSource::Impl {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    bool sleeping = false; // the last reported state
    std::vector<SystemSleepEvent> pending;

    static int prepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error* error);

    void reportUnavailable(int negativeErrno);
    void disconnect();
};

namespace {

// At most this many non-blocking processing steps per poll, so a flood of messages cannot stall a frame.
constexpr int kMaxProcessStepsPerPoll = 64;

} // namespace

void LinuxSystemSleepSource::Impl::reportUnavailable(int negativeErrno) {
    std::fprintf(stderr, "Linux suspend notifications unavailable: %s\n", std::strerror(-negativeErrno));
}

void LinuxSystemSleepSource::Impl::disconnect() {
    // Both unref calls return null and the pointers are stored back, so the destructor can call
    // this again after an earlier disconnect.
    slot = sd_bus_slot_unref(slot);
    if (bus) {
        sd_bus_close(bus);
        bus = sd_bus_unref(bus);
    }
}

int LinuxSystemSleepSource::Impl::prepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* impl = static_cast<Impl*>(userdata);
    // sd-bus stores a D-Bus boolean as an int, so a bool variable here would be overrun.
    int value = 0;
    if (const int r = sd_bus_message_read(message, "b", &value); r < 0) return r;
    const bool sleeping = value != 0;
    // The login manager may repeat itself; only transitions are reported.
    if (sleeping == impl->sleeping) return 0;
    try {
        impl->pending.push_back(SystemSleepEvent{sleeping});
    } catch (const std::bad_alloc&) {
        // An exception must not pass through the C library that called this handler. The state is
        // updated only after the push, so an event that was not queued does not count as reported.
        return -ENOMEM;
    }
    impl->sleeping = sleeping;
    return 0;
}

LinuxSystemSleepSource::LinuxSystemSleepSource() : impl_(std::make_unique<Impl>()) {
    if (const int r = sd_bus_open_system(&impl_->bus); r < 0) {
        impl_->bus = nullptr;
        impl_->reportUnavailable(r);
        return;
    }
    // The handler receives the raw Impl address. It stays valid because Impl lives on the heap and
    // its destructor path releases the slot first.
    const int r = sd_bus_match_signal(impl_->bus, &impl_->slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "PrepareForSleep", &Impl::prepareForSleep,
                                      impl_.get());
    if (r < 0) {
        impl_->reportUnavailable(r);
        impl_->disconnect();
    }
}

LinuxSystemSleepSource::~LinuxSystemSleepSource() { impl_->disconnect(); }

bool LinuxSystemSleepSource::available() const { return impl_->bus != nullptr; }

std::vector<SystemSleepEvent> LinuxSystemSleepSource::poll() {
    if (impl_->bus) {
        for (int step = 0; step < kMaxProcessStepsPerPoll; ++step) {
            const int r = sd_bus_process(impl_->bus, nullptr);
            // Zero means nothing is left to process; a positive result means work was done and
            // there may be more.
            if (r == 0) break;
            if (r < 0) {
                impl_->reportUnavailable(r);
                impl_->disconnect();
                // Nobody will announce the resume any more: do not leave the game paused for good.
                if (impl_->sleeping) {
                    impl_->pending.push_back(SystemSleepEvent{false});
                    impl_->sleeping = false;
                }
                break;
            }
        }
    }
    std::vector<SystemSleepEvent> events;
    // The swap leaves the queue empty, so each event is delivered once.
    events.swap(impl_->pending);
    return events;
}

struct DisplaySleepBlocker::Request {};

// Linux offers no keep-awake request here: the hold stays unavailable.
DisplaySleepBlocker::DisplaySleepBlocker(std::string_view) {}

DisplaySleepBlocker::~DisplaySleepBlocker() = default;

bool supportsFolderPicker() { return false; }

// Fails at once with a fixed code and message, without looking at its arguments;
// supportsFolderPicker() tells callers so beforehand.
FolderPickResult pickFolder(Window&, std::string_view, std::stop_token) {
    FolderPickResult result;
    result.status = FolderPickStatus::Failed;
    result.errorCode = "unsupported";
    result.message = "Folder picking is not supported on this platform";
    return result;
}

} // namespace os
