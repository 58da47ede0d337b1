#include "tovarin/player_core/StopSignals.h"

#include "os/EventPoll.h"

#include <atomic>
#include <csignal>

namespace tovarin::player_core {
namespace {

std::atomic<int> receivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int signal) {
    receivedSignal.store(signal, std::memory_order_relaxed);
    // The signal may land on another thread than the main loop's wait.
    os::wakeEventWait();
}

} // namespace

void installStopSignalHandlers() {
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking sleep or wait returns early, so the close is seen promptly.
    action.sa_flags = 0;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool stopSignalReceived() noexcept { return receivedSignal.load(std::memory_order_relaxed) != 0; }

int stopSignalNumber() noexcept { return receivedSignal.load(std::memory_order_relaxed); }

} // namespace tovarin::player_core
