#include "tovarin/player_core/StopSignals.h"

#include "os/AtomicFile.h"
#include "os/EventPoll.h"
#include "os/ThreadSchedStat.h"
#include "rhi/GpuWaitBounds.h"
#include "tovarin/webgl/GlCommandQueue.h"
#include "tovarin/webgpu/GuestGpuSession.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include <semaphore.h>
#include <unistd.h>

namespace tovarin::player_core {
namespace {

std::atomic<int> receivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Posted by the first stop signal; sem_post is one of the calls a handler may make.
sem_t stopPosted;
std::atomic<bool> stopThreadReady{false};
// The application has closed in its normal order; only the process's exit is left.
std::atomic<bool> applicationClosed{false};

// The application began its normal close: its main loop saw the request or has left.
std::atomic<bool> applicationClosing{false};

// The main loop's time to see the signal, then the time in-flight state writes get to finish;
// together within 2 s for an application stuck in native work (milliseconds).
constexpr std::chrono::milliseconds kCloseGrace{1500};
constexpr std::chrono::milliseconds kWriteGrace{350};
// A close already under way when the first grace ends gets this much more to finish. Its cost
// (the realm's engine, the device's outstanding work, the state files) grows with the machine's
// load, which the stuck case's grace does not allow for.
constexpr std::chrono::milliseconds kTeardownGrace{3000};

// A grace counts the main thread's own time: wall time less what that thread waited for a
// processor. On a machine loaded past its cores the main thread closing in order is held off its
// core for seconds, which the wall clock would count against the close.
//
// The credit is capped at three times the grace, so a main thread that is never run (a machine
// that runs nothing else) still ends at four times the grace on the wall clock: within 18 s for
// the whole stop, inside the 90 s a service manager gives a stopping service before it kills it,
// while a main thread given a quarter of a processor still closes in order.
constexpr int kMostCreditPerGrace = 3;

// Opened where the handlers are installed, on the main thread; read by the stop's thread only.
os::ThreadSchedStat* mainThreadSchedule = nullptr;

std::int64_t mainThreadQueued() {
    const std::optional<os::ThreadTimes> times =
        mainThreadSchedule != nullptr ? mainThreadSchedule->read() : std::nullopt;
    return times ? times->queued : 0;
}

void sleepFor(std::chrono::nanoseconds duration) {
    if (duration <= std::chrono::nanoseconds::zero())
        return;
    timespec pause{static_cast<time_t>(duration.count() / 1'000'000'000),
                   static_cast<long>(duration.count() % 1'000'000'000)};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// When the stop signal came, and how much of the main thread's own time has passed since.
struct StopClock {
    std::chrono::steady_clock::time_point signalledAt;
    std::chrono::nanoseconds own{0};
};

// Waits until the application has closed (true) or `grace` of the main thread's own time has
// passed. Each step is counted on the clock: on a busy machine each short sleep runs long.
bool closedWithin(std::chrono::milliseconds grace, StopClock& clock) {
    constexpr std::chrono::milliseconds kStep{10};
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t queuedAtStart = mainThreadQueued();
    const std::chrono::nanoseconds mostCredit = grace * kMostCreditPerGrace;
    const std::chrono::nanoseconds ownAtStart = clock.own;
    for (;;) {
        if (applicationClosed.load(std::memory_order_acquire))
            return true;
        const std::chrono::nanoseconds credit =
            std::min(std::chrono::nanoseconds(std::max<std::int64_t>(mainThreadQueued() - queuedAtStart, 0)),
                     mostCredit);
        const std::chrono::nanoseconds own = std::chrono::steady_clock::now() - start - credit;
        clock.own = ownAtStart + own;
        if (own >= grace)
            return false;
        sleepFor(std::min<std::chrono::nanoseconds>(kStep, grace - own));
    }
}

extern "C" void onStopSignal(int signal) {
    int expected = 0;
    const bool first = receivedSignal.compare_exchange_strong(expected, signal, std::memory_order_relaxed);
    // The signal may land on another thread than the main loop's wait.
    os::wakeEventWait();
    if (first && stopThreadReady.load(std::memory_order_acquire)) sem_post(&stopPosted);
}

// Ends the process when the application has not closed within the grace period after a stop
// signal: a game or worker in a long native call (a stroke, a decode, a draw) never returns to
// the loop. The normal close wins when it finishes first: what the exit runs after it (atexit
// work, a sanitizer's leak check) is not cut short.
void stopDeadline() {
    while (sem_wait(&stopPosted) != 0 && errno == EINTR) {
    }
    StopClock clock{std::chrono::steady_clock::now()};
    if (closedWithin(kCloseGrace, clock))
        return;
    const bool closing = applicationClosing.load(std::memory_order_acquire);
    if (closing && closedWithin(kTeardownGrace, clock))
        return;
    const bool writesDone = os::waitForAtomicWrites(kWriteGrace);
    if (applicationClosed.load(std::memory_order_acquire)) return;
    const int signal = receivedSignal.load(std::memory_order_relaxed);
    const auto ms = [](std::chrono::nanoseconds d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    const long long wall = ms(std::chrono::steady_clock::now() - clock.signalledAt);
    char text[256];
    const int length =
        closing
            ? std::snprintf(text, sizeof text,
                            "Stop signal %d: the application's close did not finish within %lld ms of its "
                            "main thread's time (%lld ms on the clock); ending the process%s.\n",
                            signal, ms(kCloseGrace + kTeardownGrace), wall,
                            writesDone ? "" : " with a state write still unfinished")
            : std::snprintf(text, sizeof text,
                            "Stop signal %d: the application did not close within %lld ms of its main "
                            "thread's time (%lld ms on the clock); ending the process%s.\n",
                            signal, ms(kCloseGrace), wall,
                            writesDone ? "" : " with a state write still unfinished");
    if (length > 0)
        (void)!::write(STDERR_FILENO, text, static_cast<std::size_t>(std::min<int>(length, sizeof text - 1)));
    ::_exit(128 + signal);
}

} // namespace

void installStopSignalHandlers() {
    if (!stopThreadReady.load(std::memory_order_acquire) && sem_init(&stopPosted, 0, 0) == 0) {
        // Kept for the process's life: the stop's thread is detached and may outlive any owner.
        mainThreadSchedule = new os::ThreadSchedStat(os::currentThreadId());
        std::thread(stopDeadline).detach();
        stopThreadReady.store(true, std::memory_order_release);
    }
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking sleep or wait returns early, so the close is seen promptly.
    action.sa_flags = 0;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
    // A page's synchronous pipeline creation waiting for a driver compile lets the close through.
    webgpu::GuestGpuSession::setProcessStopTest(&stopSignalReceived);
    // So does a page's wait on its GL thread: the context is lost and the page's task returns.
    webgl::setGlWaitStopTest(&stopSignalReceived);
}

void markApplicationClosing() noexcept { applicationClosing.store(true, std::memory_order_release); }

void markApplicationClosed() noexcept { applicationClosed.store(true, std::memory_order_release); }

void endProcess(int status) noexcept {
    // Before the choice: device work the exit's wait sees not end is left inside the driver.
    webgpu::GuestGpuSession::settleParkedDevicesBeforeExit();
    if (rhi::threadsLeftInDriver() != 0) {
        std::fflush(nullptr);
        ::_exit(status);
    }
    std::exit(status);
}

bool stopSignalReceived() noexcept { return receivedSignal.load(std::memory_order_relaxed) != 0; }

int stopSignalNumber() noexcept { return receivedSignal.load(std::memory_order_relaxed); }

} // namespace tovarin::player_core
