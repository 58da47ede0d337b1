// The system device back end: against a real PulseAudio daemon with a null sink (its monitor is
// recorded and compared with the offline render; unloading the sink shows as unhealthy and
// recovery reopens), against a driver that hangs, which must not freeze the realm thread, and
// against one the test renders by hand, for a device opened ahead of the context's resume.

#include "DeviceControl.h"
#include "support/PulseAudioServer.h"
#include "tovarin/audio/AudioWebCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace audio::web {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using tovarin::audio_test::run;
using tovarin::audio_test::spawn;
using tovarin::audio_test::waitFor;

// A PulseAudio daemon of the test's own, with a float null sink as its only output.
class PulseAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<tovarin::audio_test::PulseAudioServer>();
        ASSERT_TRUE(server_->error().empty()) << server_->error();
        dir_ = server_->directory();
    }
    void TearDown() override {
        if (recorder_ > 0) {
            kill(recorder_, SIGKILL);
            waitpid(recorder_, nullptr, 0);
        }
        server_.reset();
    }

    std::unique_ptr<tovarin::audio_test::PulseAudioServer> server_;
    std::string dir_;
    pid_t recorder_ = -1;
};

std::vector<float> noiseSignal(std::size_t frames) {
    std::uint32_t x = 99;
    std::vector<float> out(frames);
    for (auto& v : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<float>(((x >> 8) / 16777216.0) - 0.5);
    }
    return out;
}

// One noise burst through a gain into the destination, started at the context's current time.
void playBurst(AudioWebCore& core, const std::vector<float>& data) {
    const BufferHandle buffer = *core.createBuffer(1, data.size(), 48000);
    ASSERT_TRUE(core.copyToChannel(buffer, 0, data).has_value());
    const NodeHandle src = *core.createBufferSource();
    const NodeHandle gain = *core.createGain();
    ASSERT_TRUE(core.setGainValue(gain, 0.5).has_value());
    ASSERT_TRUE(core.setSourceBuffer(src, buffer).has_value());
    ASSERT_TRUE(core.connect(src, gain).has_value());
    ASSERT_TRUE(core.connect(gain, core.destination()).has_value());
    ASSERT_TRUE(core.startSource(src).has_value());
}

// Which frame of the render a stretch of the capture starting at `at` is, for the failure message:
// later than expected means the capture lost frames, earlier that the sink played some twice.
long renderFrameOf(const std::vector<float>& expected, const std::vector<float>& recorded, std::size_t at) {
    const std::size_t span = std::min<std::size_t>(8, (recorded.size() - at) / 2) * 2;
    for (std::size_t e = 0; e + span <= expected.size(); e += 2) {
        bool match = true;
        for (std::size_t i = 0; i < span && match; ++i) {
            match = std::fabs(recorded[at + i] - expected[e + i]) <= 1e-6f;
        }
        if (match) {
            return static_cast<long>(e / 2);
        }
    }
    return -1;
}

TEST_F(PulseAudioTest, NullSinkMonitorHearsTheOfflineRender) {
    const std::string capture = dir_ + "/capture.raw";
    recorder_ = spawn({"parec", "--device=tovarin_sink.monitor", "--format=float32le", "--rate=48000",
                       "--channels=2", "--latency-msec=20"},
                      capture);
    ASSERT_GT(recorder_, 0);
    const auto noise = noiseSignal(9600);
    DeviceBackendOptions options{48000, 2, 480};
    auto made = AudioWebCore::create(makeDeviceAudioWebBackend(options), {});
    ASSERT_TRUE(made.has_value());
    AudioWebCore core = std::move(made).value();
    ASSERT_TRUE(core.resume().has_value());
    EXPECT_TRUE(waitFor([&] { return core.currentTime() > 0.2; })) << "the device did not render within 20 s";
    playBurst(core, noise);
    EXPECT_TRUE(waitFor([&] { return core.currentTime() > 1.0; }));
    EXPECT_TRUE(core.deviceHealthy());

    // The offline back end renders the same burst.
    auto offline = makeOfflineAudioWebBackend({48000, 2});
    OfflineAudioWebBackend* pull = offline.get();
    AudioWebCore reference = std::move(AudioWebCore::create(std::move(offline), {})).value();
    ASSERT_TRUE(reference.resume().has_value());
    playBurst(reference, noise);
    std::vector<float> expected;
    pull->render(9600, expected);

    EXPECT_TRUE(waitFor([&] { return fs::exists(capture) && fs::file_size(capture) > 48000 * 8 * 1.5; }));
    kill(recorder_, SIGKILL);
    waitpid(recorder_, nullptr, 0);
    recorder_ = -1;
    std::ifstream in(capture, std::ios::binary);
    std::vector<float> recorded((fs::file_size(capture)) / 4);
    in.read(reinterpret_cast<char*>(recorded.data()), static_cast<std::streamsize>(recorded.size() * 4));
    // Follow the burst frame by frame, in order: on a loaded machine the sink may run dry and play
    // silence at any frame, even inside a period, but every frame it plays must be the next frame
    // of the offline render.
    std::size_t first = 0;
    while (std::fabs(expected[first]) < 1e-6f) {
        ++first;
    }
    first -= first % 2;
    const auto same = [](float a, float b) { return std::fabs(a - b) <= 1e-6f; };
    std::size_t at = 0;
    while (at + 2 <= recorded.size() && !(same(recorded[at], expected[first]) && same(recorded[at + 1], expected[first + 1]))) {
        at += 2;
    }
    ASSERT_LT(at + 2, recorded.size()) << "the sink's monitor never plays the offline render's first frame";
    std::size_t frames = 0;
    for (std::size_t e = first; e + 2 <= expected.size(); e += 2) {
        while (at + 2 <= recorded.size() && !(same(recorded[at], expected[e]) && same(recorded[at + 1], expected[e + 1])) &&
               same(recorded[at], 0.f) && same(recorded[at + 1], 0.f)) {
            at += 2; // silence the sink inserted
        }
        if (at + 2 > recorded.size()) {
            break; // the capture ended
        }
        ASSERT_TRUE(same(recorded[at], expected[e]) && same(recorded[at + 1], expected[e + 1]))
            << "the sink's monitor differs from the offline render at its frame " << e / 2
            << "; the monitor's frame there is the render's frame " << renderFrameOf(expected, recorded, at)
            << " (-1: none of them)";
        at += 2;
        ++frames;
    }
    const std::size_t blocks = frames / 480;
    EXPECT_GT(blocks, 15u);
}

// The server's own account of the stream's latency (its queue plus the sink's), from pactl.
std::optional<double> serverLatencySeconds(const std::string& dir) {
    const std::string listing = dir + "/sink-inputs.txt";
    const pid_t pid = spawn({"pactl", "list", "sink-inputs"}, listing);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    std::ifstream in(listing);
    std::string line;
    double usec = 0.0;
    int found = 0;
    while (std::getline(in, line)) {
        for (const char* label : {"Buffer Latency:", "Sink Latency:"}) {
            if (const auto at = line.find(label); at != std::string::npos) {
                usec += std::stod(line.substr(at + std::strlen(label)));
                ++found;
            }
        }
    }
    return found == 2 ? std::optional<double>(usec / 1e6) : std::nullopt;
}

TEST_F(PulseAudioTest, LatenciesAreTheSinksOwn) {
    struct Calls {
        std::atomic<std::uint32_t> frames{0};
        std::atomic<std::uint32_t> mixed{0};
        std::atomic<std::uint64_t> total{0};
    } calls;
    const RenderCallback callback = [](void* user, float* out, std::uint32_t frames) noexcept {
        auto& c = *static_cast<Calls*>(user);
        std::memset(out, 0, frames * 2 * sizeof(float));
        const std::uint32_t first = c.frames.exchange(frames);
        if (first != 0 && first != frames) {
            c.mixed.store(1);
        }
        c.total.fetch_add(frames);
    };
    for (const std::uint32_t period : {480u, 960u}) {
        auto backend = makeDeviceAudioWebBackend({48000, 2, period});
        calls.frames = 0;
        calls.total = 0;
        ASSERT_TRUE(backend->start(callback, &calls).has_value());
        ASSERT_TRUE(waitFor([&] { return calls.total.load() > 48000; }));
        // The callback's size, as Chromium's frames per buffer over the rate.
        EXPECT_EQ(calls.mixed.load(), 0u);
        EXPECT_DOUBLE_EQ(backend->baseLatency(), calls.frames.load() / 48000.0) << period;
        // A settled stream: the latency the client reads and the one the server reports are taken
        // at different moments of the buffer's refills, so their differences are compared by median;
        // each reading stays within a few periods.
        // A reading taken in an underrun (a busy machine's) is 0, as the sound system reports a
        // negative latency then: the readings' median must be a latency, each one within bounds.
        std::vector<double> differences, readings;
        for (int reading = 0; reading < 5; ++reading) {
            std::this_thread::sleep_for(200ms);
            const double ours = backend->outputLatency();
            const auto server = serverLatencySeconds(dir_);
            ASSERT_TRUE(server.has_value());
            EXPECT_GE(ours, 0.0);
            EXPECT_LT(ours, 4.0 * period / 48000.0) << "period " << period << ", reading " << reading;
            readings.push_back(ours);
            differences.push_back(std::fabs(ours - *server));
        }
        std::sort(readings.begin(), readings.end());
        EXPECT_GT(readings[2], 0.0) << "period " << period;
        std::sort(differences.begin(), differences.end());
        EXPECT_LE(differences[2], 0.5 * period / 48000.0) << "period " << period;
        backend->stop();
    }
    // No sink, no latency.
    auto offline = makeOfflineAudioWebBackend({48000, 2});
    EXPECT_EQ(offline->baseLatency(), 0.0);
    EXPECT_EQ(offline->outputLatency(), 0.0);
}

TEST_F(PulseAudioTest, CallbackThreadTakesRealTimeAudioScheduling) {
    // What this process may ask for, tried on a thread of the test's own.
    bool mayUseRoundRobin = false;
    std::thread([&] {
        sched_param p{};
        p.sched_priority = 8;
        mayUseRoundRobin = pthread_setschedparam(pthread_self(), SCHED_RR, &p) == 0;
    }).join();
    struct Seen {
        std::atomic<int> policy{-1};
        std::atomic<int> priority{-1};
        std::atomic<int> nice{100};
    } seen;
    const RenderCallback callback = [](void* user, float* out, std::uint32_t frames) noexcept {
        auto& s = *static_cast<Seen*>(user);
        std::memset(out, 0, frames * 2 * sizeof(float));
        int policy = 0;
        sched_param p{};
        if (pthread_getschedparam(pthread_self(), &policy, &p) == 0) {
            s.priority.store(p.sched_priority);
            s.nice.store(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
            s.policy.store(policy);
        }
    };
    auto backend = makeDeviceAudioWebBackend({48000, 2, 480});
    ASSERT_TRUE(backend->start(callback, &seen).has_value());
    ASSERT_TRUE(waitFor([&] { return seen.policy.load() != -1; }));
    std::this_thread::sleep_for(50ms);
    if (mayUseRoundRobin) {
        EXPECT_EQ(seen.policy.load(), SCHED_RR);
        EXPECT_EQ(seen.priority.load(), 8);
    } else {
        EXPECT_LE(seen.nice.load(), 0);
    }
    backend->stop();
}

TEST_F(PulseAudioTest, MutedDevicePlaysSilenceWhileTheEngineRenders) {
    const std::string capture = dir_ + "/muted.raw";
    recorder_ = spawn({"parec", "--device=tovarin_sink.monitor", "--format=float32le", "--rate=48000",
                       "--channels=2", "--latency-msec=20"},
                      capture);
    ASSERT_GT(recorder_, 0);
    setenv("TOVARIN_AUDIO_MUTE", "1", 1);
    auto backend = makeDeviceAudioWebBackend({48000, 2, 480});
    unsetenv("TOVARIN_AUDIO_MUTE");
    AudioWebCore core = std::move(AudioWebCore::create(std::move(backend), {})).value();
    ASSERT_TRUE(core.resume().has_value());
    ASSERT_TRUE(waitFor([&] { return core.currentTime() > 0.1; }));
    playBurst(core, noiseSignal(9600));
    // The clock runs on: the engine renders, only the device hears nothing.
    EXPECT_TRUE(waitFor([&] { return core.currentTime() > 0.6; }));
    EndedEvent events[2];
    EXPECT_TRUE(waitFor([&] { return core.drainEndedEvents(events) == 1; })) << "the burst never ended";
    core.close();
    EXPECT_TRUE(waitFor([&] { return fs::exists(capture) && fs::file_size(capture) > 48000 * 8 / 2; }));
    kill(recorder_, SIGKILL);
    waitpid(recorder_, nullptr, 0);
    recorder_ = -1;
    std::ifstream in(capture, std::ios::binary);
    std::vector<float> recorded(fs::file_size(capture) / 4);
    in.read(reinterpret_cast<char*>(recorded.data()), static_cast<std::streamsize>(recorded.size() * 4));
    for (float v : recorded) {
        ASSERT_EQ(v, 0.0f);
    }
}

TEST_F(PulseAudioTest, UnloadedSinkIsUnhealthyAndRecoveryReopens) {
    auto made = AudioWebCore::create(makeDeviceAudioWebBackend({48000, 2, 480}), {});
    ASSERT_TRUE(made.has_value());
    AudioWebCore core = std::move(made).value();
    ASSERT_TRUE(core.resume().has_value());
    ASSERT_TRUE(waitFor([&] { return core.currentTime() > 0.1; }));
    ASSERT_TRUE(core.deviceHealthy());
    ASSERT_EQ(run({"pactl", "unload-module", "module-null-sink"}), 0);
    EXPECT_TRUE(waitFor([&] { return !core.deviceHealthy(); })) << "losing the sink did not show as unhealthy";
    ASSERT_EQ(run(tovarin::audio_test::PulseAudioServer::loadSinkCommand()), 0);
    ASSERT_TRUE(core.recoverDevice().has_value());
    EXPECT_TRUE(core.deviceHealthy());
    const double before = core.currentTime();
    EXPECT_TRUE(waitFor([&] { return core.currentTime() > before + 0.1; })) << "the reopened device does not render";
}

// A driver whose open or close blocks until the test lets it go.
class HangingDriver final : public detail::DeviceDriver {
public:
    detail::DeviceOpenResult open(RenderCallback, void*) override {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return release_; });
        return detail::DeviceOpenResult::opened;
    }
    void close() override {}
    bool healthy() const override { return true; }
    void gate(bool) override {}
    void release() {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

TEST(AudioDeviceControl, HangingDeviceIsReplacedInsteadOfFreezing) {
    auto hanging = std::make_shared<HangingDriver>();
    int made = 0;
    auto backend = detail::makeControlledDeviceBackend(
        [&]() -> std::shared_ptr<detail::DeviceDriver> {
            // The first driver hangs in open; the next one behaves.
            if (made++ == 0) {
                return hanging;
            }
            struct Quiet final : detail::DeviceDriver {
                detail::DeviceOpenResult open(RenderCallback, void*) override { return detail::DeviceOpenResult::opened; }
                void close() override {}
                bool healthy() const override { return true; }
                void gate(bool) override {}
            };
            return std::make_shared<Quiet>();
        },
        48000, 2);
    auto core = std::move(AudioWebCore::create(std::move(backend), {})).value();
    auto resumed = core.resume();
    ASSERT_FALSE(resumed.has_value());
    EXPECT_EQ(resumed.error().message, "The system audio device did not open in time");
    EXPECT_EQ(core.state(), ContextState::Suspended);
    // The hung driver was left behind: the next attempt opens a fresh one.
    ASSERT_TRUE(core.resume().has_value());
    EXPECT_EQ(core.state(), ContextState::Running);
    EXPECT_EQ(made, 2);
    ASSERT_TRUE(core.suspend().has_value());
    core.close();
    hanging->release();
}

// A driver whose close blocks until the test lets it go.
class SlowClosingDriver final : public detail::DeviceDriver {
public:
    detail::DeviceOpenResult open(RenderCallback, void*) override { return detail::DeviceOpenResult::opened; }
    void close() override {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return release_; });
        closed_ = true;
        released_.notify_all();
    }
    bool healthy() const override { return true; }
    void gate(bool) override {}
    void release() {
        std::unique_lock lock(mutex_);
        release_ = true;
        released_.notify_all();
        released_.wait(lock, [this] { return closed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    bool closed_ = false;
};

// Closing a context gates its render callback and leaves the device's close to the device-control
// thread: the realm thread does not wait for a sound system that is slow to let a stream go.
TEST(AudioDeviceControl, CloseDoesNotWaitForTheSoundSystem) {
    auto slow = std::make_shared<SlowClosingDriver>();
    std::atomic<int> made{0};
    auto backend = detail::makeControlledDeviceBackend(
        [&]() -> std::shared_ptr<detail::DeviceDriver> {
            ++made;
            return slow;
        },
        48000, 2);
    auto core = std::move(AudioWebCore::create(std::move(backend), {})).value();
    ASSERT_TRUE(core.resume().has_value());
    core.close();
    EXPECT_EQ(core.state(), ContextState::Closed);
    // A close that waited would have run into the device wait and replaced the driver.
    EXPECT_EQ(made.load(), 1);
    slow->release();
}

// A driver that opens at once (or fails its first `failures` opens) and renders only when the test
// calls quantum(), as a device asking for frames would.
class ManualDriver final : public detail::DeviceDriver {
public:
    explicit ManualDriver(int failures = 0) : failures_(failures) {}
    detail::DeviceOpenResult open(RenderCallback callback, void* user) override {
        std::lock_guard lock(mutex_);
        ++opens_;
        if (failures_ > 0) {
            --failures_;
            return detail::DeviceOpenResult::initFailed;
        }
        callback_ = callback;
        user_ = user;
        return detail::DeviceOpenResult::opened;
    }
    void close() override {
        std::lock_guard lock(mutex_);
        ++closes_;
        callback_ = nullptr;
    }
    bool healthy() const override { return true; }
    void gate(bool closed) override {
        std::lock_guard lock(mutex_);
        gated_ = closed;
    }
    // One 10 ms quantum of stereo frames, or nothing while the device is closed or gated.
    std::optional<std::vector<float>> quantum() {
        std::lock_guard lock(mutex_);
        if (callback_ == nullptr || gated_) {
            return std::nullopt;
        }
        std::vector<float> out(480 * 2, 1.0f);
        callback_(user_, out.data(), 480);
        return out;
    }
    int opens() {
        std::lock_guard lock(mutex_);
        return opens_;
    }
    int closes() {
        std::lock_guard lock(mutex_);
        return closes_;
    }

private:
    std::mutex mutex_;
    int failures_;
    int opens_ = 0;
    int closes_ = 0;
    RenderCallback callback_ = nullptr;
    void* user_ = nullptr;
    bool gated_ = false;
};

// `settled` is set once the device's open has come out, either way.
AudioWebCore coreOpenedAhead(const std::shared_ptr<ManualDriver>& driver, std::atomic<bool>& settled) {
    AudioWebCoreOptions options;
    options.openDeviceAhead = true;
    options.onDeviceStarted = [&settled] { settled = true; };
    return std::move(AudioWebCore::create(
                         detail::makeControlledDeviceBackend([driver] { return driver; }, 48000, 2),
                         std::move(options)))
        .value();
}

bool silent(const std::vector<float>& frames) {
    return std::all_of(frames.begin(), frames.end(), [](float v) { return v == 0.0f; });
}

// A context that starts running as it is made opens its device while the engine is built: the
// device plays silence and the clock stays at 0 until the resume, which then has nothing to wait
// for, and the clock and the first sound run from the first quantum after it.
TEST(AudioDeviceControl, DeviceOpenedAheadKeepsTheClockUntilTheResume) {
    auto driver = std::make_shared<ManualDriver>();
    std::atomic<bool> settled{false};
    AudioWebCore core = coreOpenedAhead(driver, settled);
    ASSERT_TRUE(waitFor([&] { return settled.load(); })) << "the device was not opened ahead";
    playBurst(core, noiseSignal(4800));
    core.publishCommands();
    const auto before = driver->quantum();
    ASSERT_TRUE(before.has_value());
    EXPECT_TRUE(silent(*before));
    EXPECT_EQ(core.currentTime(), 0.0);
    const auto ticket = core.beginResume();
    ASSERT_TRUE(ticket.has_value());
    EXPECT_FALSE(ticket->pending);
    EXPECT_EQ(core.state(), ContextState::Running);
    const auto first = driver->quantum();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(silent(*first));
    EXPECT_EQ(core.currentTime(), 0.01);
    EXPECT_EQ(driver->opens(), 1);
    core.close();
}

// What comes before the resume of a device opened ahead: a suspend closes it, and a failed open is
// tried again; either way the resume opens it and the context runs.
TEST(AudioDeviceControl, DeviceOpenedAheadIsClosedOrReopenedByWhatComesBeforeTheResume) {
    struct Case {
        const char* name;
        int failures;
        bool suspend;
        int closesBeforeResume;
    };
    for (const Case& c :
         {Case{"suspended before the resume", 0, true, 1}, Case{"first open failed", 1, false, 0}}) {
        SCOPED_TRACE(c.name);
        auto driver = std::make_shared<ManualDriver>(c.failures);
        std::atomic<bool> settled{false};
        AudioWebCore core = coreOpenedAhead(driver, settled);
        ASSERT_TRUE(waitFor([&] { return settled.load(); }));
        EXPECT_EQ(driver->opens(), 1);
        if (c.suspend) {
            ASSERT_TRUE(core.suspend().has_value());
        }
        ASSERT_TRUE(waitFor([&] { return driver->closes() == c.closesBeforeResume; }));
        EXPECT_FALSE(driver->quantum().has_value());
        ASSERT_TRUE(core.resume().has_value());
        EXPECT_EQ(core.state(), ContextState::Running);
        EXPECT_EQ(driver->opens(), 2);
        ASSERT_TRUE(driver->quantum().has_value());
        EXPECT_EQ(core.currentTime(), 0.01);
        core.close();
    }
}

// A context resumed on a device that opens in the background runs its clock, and ends its sounds,
// from the device's first callback: not only once the realm thread has collected the resume's
// outcome (a game busy loading collects it late).
TEST_F(PulseAudioTest, TheClockRunsFromTheDevicesFirstCallback) {
    AudioWebCore core =
        std::move(AudioWebCore::create(makeDeviceAudioWebBackend({48000, 2, 480}), {})).value();
    playBurst(core, noiseSignal(480));
    const auto ticket = core.beginResume();
    ASSERT_TRUE(ticket.has_value());
    ASSERT_TRUE(ticket->pending);
    // No pollResume: the realm thread has not heard of the start.
    EXPECT_TRUE(waitFor([&] { return core.currentTime() > 0.1; }))
        << "the clock stayed at " << core.currentTime();
    EndedEvent events[2];
    EXPECT_TRUE(waitFor([&] { return core.drainEndedEvents(events) == 1; })) << "the burst never ended";
    const auto outcome = core.pollResume();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->result.has_value());
    EXPECT_EQ(core.state(), ContextState::Running);
    // A suspend stops the clock again.
    ASSERT_TRUE(core.suspend().has_value());
    const double stopped = core.currentTime();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(core.currentTime(), stopped);
    core.close();
}

} // namespace
} // namespace audio::web
