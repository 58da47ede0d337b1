// The idle main loop's wait: the window connection's descriptor (X11 or Wayland) and an event
// descriptor that other threads and signal handlers write to, polled together until a deadline.

#include "EventWaitInternal.h"
#include "SdlWindow.h"
#include "os/EventPoll.h"
#include "os/LinuxDesktop.h"
#include "x11/X11State.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace os {
namespace {

using Clock = std::chrono::steady_clock;

// Made by the first wait; a wake before it has nobody to wake and only sets the pending flag, which
// that first wait reads after making the descriptor.
std::atomic<int> wakeDescriptor{-1};
std::atomic<bool> wakePending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the wake runs in signal handlers");

int ensureWakeDescriptor() {
    int fd = wakeDescriptor.load();
    if (fd >= 0) return fd;
    const int made = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0) return -1;
    if (!wakeDescriptor.compare_exchange_strong(fd, made)) {
        ::close(made);
        return fd;
    }
    return made;
}

// Takes a pending wake; the descriptor is drained with it (a write still on its way only makes the
// next wait return early).
bool takeWake(int fd) {
    if (!wakePending.exchange(false)) return false;
    if (fd >= 0) {
        std::uint64_t count = 0;
        while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
    return true;
}

int timeoutMilliseconds(Clock::time_point until) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounded up, so the deadline has passed when the wait times out.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<std::int64_t>(ms, INT_MAX));
}

EventWaitResult pollDescriptors(int connection, int wake, Clock::time_point until, bool* connectionReady) {
    pollfd fds[2] = {{wake, POLLIN, 0}, {connection, POLLIN, 0}};
    const nfds_t count = connection >= 0 ? 2 : 1;
    const int ready = ::poll(fds, count, timeoutMilliseconds(until));
    if (ready < 0) return errno == EINTR ? EventWaitResult::Interrupted : EventWaitResult::DeadlinePassed;
    const bool connectionHasData = count == 2 && fds[1].revents != 0;
    if (connectionReady) *connectionReady = connectionHasData;
    if (fds[0].revents != 0) {
        // A write follows its flag, so the flag is taken with it; a wake landing in between leaves
        // the flag set and only ends the next wait early.
        wakePending.store(false);
        std::uint64_t count = 0;
        while (::read(wake, &count, sizeof count) < 0 && errno == EINTR) {
        }
        return EventWaitResult::Woken;
    }
    return connectionHasData ? EventWaitResult::EventsReady : EventWaitResult::DeadlinePassed;
}

EventWaitResult waitX11(int wake, Clock::time_point until) {
    xcb_connection_t* c = x11::getConnection();
    if (!c) return pollDescriptors(-1, wake, until, nullptr);
    if (!x11::g_deferredEvents.empty()) return EventWaitResult::EventsReady;
    // Another thread reading the socket (a presentation engine waiting for its own events) may have
    // queued ours already; the socket would then stay quiet.
    if (xcb_generic_event_t* queued = xcb_poll_for_queued_event(c)) {
        x11::deferEvent(x11::OwnedEvent(queued));
        return EventWaitResult::EventsReady;
    }
    // Requests still buffered may be what the server's answer is waited for.
    xcb_flush(c);
    if (xcb_connection_has_error(c)) return pollDescriptors(-1, wake, until, nullptr);
    return pollDescriptors(xcb_get_file_descriptor(c), wake, until, nullptr);
}

} // namespace

EventWaitResult waitEvents(Clock::time_point until) {
    const int wake = ensureWakeDescriptor();
    if (takeWake(wake)) return EventWaitResult::Woken;
    if (wake < 0) {
        // Without a descriptor of our own the wait cannot be ended from outside: keep it short.
        until = std::min(until, Clock::now() + std::chrono::milliseconds(16));
    }
    if (linux_desktop::usesWayland()) return detail::SdlWindow::waitForEvents(wake, until);
    return waitX11(wake, until);
}

void wakeEventWait() noexcept {
    if (wakePending.exchange(true)) return;
    const int fd = wakeDescriptor.load();
    if (fd < 0) return;
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

namespace detail {

EventWaitResult waitOnDescriptors(int connection, int wake, Clock::time_point until, bool* connectionReady) {
    return pollDescriptors(connection, wake, until, connectionReady);
}

} // namespace detail

} // namespace os
