// The system output device: a miniaudio playback device behind a driver interface, opened and
// closed by one process-wide device-control thread so that the realm thread never blocks on the
// sound system. Every wait on that thread is bounded: a device that hangs is abandoned (its
// callback gated off) and the back end carries on as a null sink.

#include "DeviceControl.h"
#include "Engine.h"

#include "os/Switches.h"

#include <miniaudio.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace audio::web::detail {

struct DeviceControlJob {
    virtual void run() = 0;
    DeviceControlJob* next = nullptr;

protected:
    ~DeviceControlJob() = default;
};

class DeviceControlThread {
public:
    static DeviceControlThread& instance() {
        static DeviceControlThread* thread = new DeviceControlThread(); // lives for the process
        return *thread;
    }
    void submit(DeviceControlJob* job) {
        {
            std::lock_guard lock(mutex_);
            job->next = nullptr;
            if (tail_ != nullptr) {
                tail_->next = job;
            } else {
                head_ = job;
            }
            tail_ = job;
        }
        wake_.notify_one();
    }
    static bool onThisThread() { return isDeviceControlThread; }

private:
    DeviceControlThread() : thread_([this] { loop(); }) { thread_.detach(); }
    void loop() {
        isDeviceControlThread = true;
        for (;;) {
            DeviceControlJob* job = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return head_ != nullptr; });
                job = head_;
                head_ = job->next;
                if (head_ == nullptr) {
                    tail_ = nullptr;
                }
            }
            job->run();
        }
    }
    static thread_local bool isDeviceControlThread;
    std::mutex mutex_;
    std::condition_variable wake_;
    DeviceControlJob* head_ = nullptr;
    DeviceControlJob* tail_ = nullptr;
    std::thread thread_;
};

thread_local bool DeviceControlThread::isDeviceControlThread = false;

namespace {

// How long the device-control thread waits for the sound system to open or close a device.
constexpr auto kDeviceWait = std::chrono::seconds(5);

bool mutedByEnvironment() {
    const char* v = ::os::readSwitch("TOVARIN_AUDIO_MUTE");
    if (v == nullptr || *v == 0) {
        return false;
    }
    for (const char* off : {"0", "no", "off", "false"}) {
        if (std::strcmp(v, off) == 0) {
            return false;
        }
    }
    return true;
}

// The device's callback thread takes the scheduling Chromium gives its real-time audio threads:
// round-robin at priority 8, or else nice -10; without the right to either it stays as it is.
// A busy machine then delays the render by no more than other real-time work does.
void raiseRenderThreadPriority() {
    sched_param param{};
    param.sched_priority = 8;
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) {
        return;
    }
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
}

// The PulseAudio calls the sound system's library offers beside those miniaudio resolves: the
// stream's latency and a refresh of its timing. Looked up in the library miniaudio loaded.
struct PulseTiming {
    using GetLatency = int (*)(void* stream, std::uint64_t* usec, int* negative);
    using UpdateTiming = void* (*)(void* stream, void* callback, void* user);
    using Unref = void (*)(void* operation);
    GetLatency getLatency = nullptr;
    UpdateTiming updateTiming = nullptr;
    Unref unref = nullptr;

    static const PulseTiming& instance() {
        static const PulseTiming timing = [] {
            PulseTiming t;
            for (const char* name : {"libpulse.so", "libpulse.so.0"}) {
                void* library = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
                if (library == nullptr) {
                    continue;
                }
                t.getLatency = reinterpret_cast<GetLatency>(dlsym(library, "pa_stream_get_latency"));
                t.updateTiming = reinterpret_cast<UpdateTiming>(dlsym(library, "pa_stream_update_timing_info"));
                t.unref = reinterpret_cast<Unref>(dlsym(library, "pa_operation_unref"));
                if (t.getLatency != nullptr && t.updateTiming != nullptr && t.unref != nullptr) {
                    return t;
                }
                t = PulseTiming{};
            }
            return t;
        }();
        return timing;
    }
};

class MiniaudioDriver final : public DeviceDriver {
public:
    MiniaudioDriver(DeviceBackendOptions options, double rate, std::uint32_t channels, bool muted)
        : options_(options), rate_(rate), channels_(channels), muted_(muted),
          // Until the device opens, the period it is asked for (miniaudio's 10 ms when none is).
          baseLatency_((options.periodFrames != 0 ? options.periodFrames : std::round(rate / 100.0)) / rate) {}
    ~MiniaudioDriver() override { close(); }

    DeviceOpenResult open(RenderCallback callback, void* user) override {
        if (started_) {
            return DeviceOpenResult::opened;
        }
        ma_device_config config = ma_device_config_init(ma_device_type_playback);
        config.sampleRate = static_cast<ma_uint32>(rate_);
        config.periodSizeInFrames = options_.periodFrames;
        config.playback.format = ma_format_f32;
        config.playback.channels = channels_;
        config.dataCallback = &MiniaudioDriver::onData;
        config.notificationCallback = &MiniaudioDriver::onNotification;
        config.pUserData = this;
        callback_.store(callback);
        user_.store(user);
        closing_.store(false);
        stoppedUnexpectedly_.store(false);
        if (ma_device_init(nullptr, &config, &device_) != MA_SUCCESS) {
            callback_.store(nullptr);
            user_.store(nullptr);
            return DeviceOpenResult::initFailed;
        }
        initialised_ = true;
        measureLatencies();
        if (ma_device_start(&device_) != MA_SUCCESS) {
            closing_.store(true);
            ma_device_uninit(&device_);
            initialised_ = false;
            callback_.store(nullptr);
            user_.store(nullptr);
            stoppedUnexpectedly_.store(false);
            return DeviceOpenResult::startFailed;
        }
        lastCallback_.store(std::chrono::steady_clock::now().time_since_epoch().count());
        started_ = true;
        return DeviceOpenResult::opened;
    }

    void close() override {
        closing_.store(true);
        if (initialised_) {
            ma_device_uninit(&device_); // waits for the device thread
            initialised_ = false;
        }
        started_ = false;
        callback_.store(nullptr);
        user_.store(nullptr);
        stoppedUnexpectedly_.store(false);
    }

    // A device whose callback has stopped coming (a sink that went away without a stop notice)
    // is as unhealthy as one that reported a stop.
    bool healthy() const override {
        if (stoppedUnexpectedly_.load(std::memory_order_relaxed)) {
            return false;
        }
        if (!started_.load()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        return now - lastCallback_.load(std::memory_order_relaxed) < kSilentLimit.count();
    }

    double baseLatency() const override { return baseLatency_.load(std::memory_order_relaxed); }
    double outputLatency() const override { return outputLatency_.load(std::memory_order_relaxed); }

    void gate(bool closed) override {
        gated_.store(closed, std::memory_order_seq_cst);
        if (closed) {
            // The render callback never blocks, so a call in progress ends within one period.
            while (inCallback_.load(std::memory_order_seq_cst) != 0) {
                std::this_thread::yield();
            }
        }
    }

private:
    static void onData(ma_device* device, void* output, const void*, ma_uint32 frames) {
        auto* self = static_cast<MiniaudioDriver*>(device->pUserData);
        if (self == nullptr) {
            return;
        }
        auto* out = static_cast<float*>(output);
        self->inCallback_.fetch_add(1, std::memory_order_seq_cst);
        self->lastCallback_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                  std::memory_order_relaxed);
        // The first fill may come on the device-control thread while it starts the device.
        static thread_local bool raised = false;
        if (!raised && !DeviceControlThread::onThisThread()) {
            raised = true;
            raiseRenderThreadPriority();
        }
        self->followPulseLatency(frames);
        const RenderCallback callback = self->callback_.load();
        if (callback != nullptr && !self->gated_.load(std::memory_order_seq_cst)) {
            callback(self->user_.load(), out, frames);
            if (!self->muted_) {
                self->inCallback_.fetch_sub(1, std::memory_order_seq_cst);
                return;
            }
        }
        self->inCallback_.fetch_sub(1, std::memory_order_seq_cst);
        std::memset(out, 0, static_cast<std::size_t>(frames) * self->channels_ * sizeof(float));
    }

    static void onNotification(const ma_device_notification* n) {
        if (n == nullptr || n->pDevice == nullptr) {
            return;
        }
        auto* self = static_cast<MiniaudioDriver*>(n->pDevice->pUserData);
        if (self == nullptr || self->closing_.load()) {
            return;
        }
        if (n->type == ma_device_notification_type_started) {
            self->stoppedUnexpectedly_.store(false);
        } else if (n->type == ma_device_notification_type_stopped) {
            self->stoppedUnexpectedly_.store(true);
        }
    }

    // The callback's frames as the device asks for them, and the whole device buffer until the
    // sound system reports its own latency.
    void measureLatencies() {
        const ma_uint32 callbackFrames = device_.playback.intermediaryBufferCap != 0
                                             ? device_.playback.intermediaryBufferCap
                                             : device_.playback.internalPeriodSizeInFrames;
        const double rate = device_.sampleRate != 0 ? static_cast<double>(device_.sampleRate) : rate_;
        baseLatency_.store(callbackFrames / rate, std::memory_order_relaxed);
        outputLatency_.store(static_cast<double>(device_.playback.internalPeriodSizeInFrames) *
                                 std::max<ma_uint32>(1, device_.playback.internalPeriods) / rate,
                             std::memory_order_relaxed);
        pulse_ = device_.pContext != nullptr && device_.pContext->backend == ma_backend_pulseaudio &&
                 PulseTiming::instance().getLatency != nullptr;
        framesSinceTiming_ = kTimingFrames;
    }

    // Runs inside the PulseAudio main loop's write callback, where the stream may be used: asks for
    // fresh timing a few times a second. The latency is read when it arrives, since without
    // interpolation it counts the time since the timing was taken as buffered audio.
    void followPulseLatency(ma_uint32 frames) {
        if (!pulse_ || device_.pulse.pStreamPlayback == nullptr) {
            return;
        }
        framesSinceTiming_ += frames;
        if (framesSinceTiming_ < kTimingFrames) {
            return;
        }
        framesSinceTiming_ = 0;
        const PulseTiming& pa = PulseTiming::instance();
        if (void* operation = pa.updateTiming(device_.pulse.pStreamPlayback, reinterpret_cast<void*>(&onTiming), this);
            operation != nullptr) {
            pa.unref(operation);
        }
    }
    // In the main loop, while the stream lives: no callback comes once it is torn down.
    static void onTiming(void* stream, int success, void* user) {
        std::uint64_t usec = 0;
        int negative = 0;
        if (success != 0 && PulseTiming::instance().getLatency(stream, &usec, &negative) == 0) {
            static_cast<MiniaudioDriver*>(user)->outputLatency_.store(
                negative != 0 ? 0.0 : static_cast<double>(usec) / 1e6, std::memory_order_relaxed);
        }
    }

    DeviceBackendOptions options_;
    double rate_;
    std::uint32_t channels_;
    bool muted_;
    ma_device device_{};
    static constexpr std::uint64_t kTimingFrames = 12000;
    bool pulse_ = false;
    std::uint64_t framesSinceTiming_ = 0;
    std::atomic<double> baseLatency_{0.0};
    std::atomic<double> outputLatency_{0.0};
    // How long a started device may go without asking for frames before it counts as stopped.
    static constexpr std::chrono::steady_clock::duration kSilentLimit = std::chrono::seconds(1);
    bool initialised_ = false;
    std::atomic<bool> started_{false};
    std::atomic<std::chrono::steady_clock::rep> lastCallback_{0};
    std::atomic<RenderCallback> callback_{nullptr};
    std::atomic<void*> user_{nullptr};
    std::atomic<bool> closing_{false};
    std::atomic<bool> stoppedUnexpectedly_{false};
    std::atomic<bool> gated_{false};
    std::atomic<int> inCallback_{0};
};

class ControlledDeviceBackend final : public AudioWebBackend {
public:
    ControlledDeviceBackend(DriverFactory factory, double rate, std::uint32_t channels)
        : rate_(rate), channels_(channels) {
        state_->factory = std::move(factory);
        state_->driver = state_->factory();
        job_->state = state_;
    }

    // A job still queued or running for an abandoned device owns itself until it ends.
    ~ControlledDeviceBackend() override { stop(); }

    std::uint32_t channels() const override { return channels_; }
    double sampleRate() const override { return rate_; }
    bool pullDriven() const override { return false; }
    bool healthy() const override {
        std::lock_guard lock(state_->mutex);
        return state_->driver->healthy();
    }
    double baseLatency() const override {
        std::lock_guard lock(state_->mutex);
        return state_->driver->baseLatency();
    }
    double outputLatency() const override {
        std::lock_guard lock(state_->mutex);
        return state_->driver->outputLatency();
    }

    StartStatus beginStart(RenderCallback callback, void* user, std::function<void()> notify) override {
        if (callback == nullptr) {
            return {StartState::failed, "An audio render callback is required"};
        }
        if (control_ == nullptr) {
            control_ = &DeviceControlThread::instance();
        }
        bool queued = false;
        {
            std::lock_guard lock(state_->mutex);
            const StartState s = state_->startState.load();
            if (state_->wantRunning && (s == StartState::pending || s == StartState::started)) {
                return {s, {}};
            }
            state_->callback = callback;
            state_->user = user;
            state_->onStarted = std::move(notify);
            ++state_->requestedGeneration;
            state_->wantRunning = true;
            state_->failure.store(0);
            state_->startState.store(StartState::pending);
            queued = std::exchange(state_->jobQueued, true);
        }
        if (!queued) {
            submitJob();
        }
        return {StartState::pending, {}};
    }

    StartPoll pollStart() const override {
        const StartState s = state_->startState.load(std::memory_order_relaxed);
        if (s != StartState::failed) {
            return {s, nullptr};
        }
        const std::uint8_t f = state_->failure.load(std::memory_order_relaxed);
        return {s, f == 2 ? "The system audio device could not be started"
                   : f == 1 ? "The system audio device could not be opened"
                            : nullptr};
    }

    os::Expected<void, std::string> start(RenderCallback callback, void* user) override {
        if (DeviceControlThread::onThisThread()) {
            return os::Unexpected(std::string("The audio device cannot be opened from its own thread"));
        }
        const StartStatus status = beginStart(callback, user, {});
        if (status.state == StartState::started) {
            return {};
        }
        if (status.state == StartState::failed) {
            return os::Unexpected(status.message);
        }
        std::unique_lock lock(state_->mutex);
        const std::uint64_t g = state_->requestedGeneration;
        state_->done.wait(lock, [&] { return state_->completedGeneration >= g; });
        if (state_->timedOut) {
            return os::Unexpected(std::string("The system audio device did not open in time"));
        }
        if (state_->startState.load() == StartState::started) {
            return {};
        }
        return os::Unexpected(std::string(state_->failure.load() == 2 ? "The system audio device could not be started"
                                                                      : "The system audio device could not be opened"));
    }

    void stop() noexcept override {
        if (control_ == nullptr || DeviceControlThread::onThisThread()) {
            return;
        }
        std::unique_lock lock(state_->mutex);
        // No render call may run once stop returns, whatever the sound system does next: the gate
        // is enough, so the device closes on the device-control thread while the caller goes on
        // (a sound system may take a long time to let a stream go).
        state_->driver->gate(true);
        state_->wantRunning = false;
        state_->startState.store(StartState::idle);
        const std::uint64_t g = ++state_->requestedGeneration;
        if (!state_->jobQueued) {
            if (!state_->deviceOpen) {
                state_->completedGeneration = g;
            } else {
                state_->closeRequested = true;
                state_->jobQueued = true;
                lock.unlock();
                submitJob();
                lock.lock();
            }
        } else {
            // An open in progress closes again once it is done.
            state_->closeRequested = true;
        }
        state_->callback = nullptr;
        state_->user = nullptr;
        state_->onStarted = nullptr;
    }

private:
    // Shared with a device job that may outlive an abandoned back end.
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool wantRunning = false;
        bool jobQueued = false;
        bool deviceOpen = false;
        // A stop came after the device was (or began to be) opened: the job closes it before it
        // opens it again.
        bool closeRequested = false;
        std::uint64_t requestedGeneration = 0;
        std::uint64_t completedGeneration = 0;
        RenderCallback callback = nullptr;
        void* user = nullptr;
        std::function<void()> onStarted;
        std::atomic<StartState> startState{StartState::idle};
        std::atomic<std::uint8_t> failure{0};
        bool timedOut = false; // the last open did not finish in time
        DriverFactory factory;
        std::shared_ptr<DeviceDriver> driver;
    };

    struct Job final : DeviceControlJob {
        std::shared_ptr<State> state;
        std::shared_ptr<Job> self; // set while queued or running

        // Runs `work` on a helper thread and waits for it at most kDeviceWait. On time-out the
        // helper keeps the driver alive and finishes on its own; the caller replaces the driver.
        // A helper that answered in time is joined, so that it has let go of the driver (and its
        // thread has ended) before the caller goes on: nothing of a closed device outlives its close.
        template <typename Work>
        static std::optional<DeviceOpenResult> bounded(const std::shared_ptr<DeviceDriver>& driver, Work work) {
            struct Shared {
                std::mutex mutex;
                std::condition_variable done;
                std::optional<DeviceOpenResult> result;
            };
            auto shared = std::make_shared<Shared>();
            std::thread helper([shared, driver, work] {
                const DeviceOpenResult r = work(*driver);
                std::lock_guard lock(shared->mutex);
                shared->result = r;
                shared->done.notify_all();
            });
            std::optional<DeviceOpenResult> result;
            {
                std::unique_lock lock(shared->mutex);
                shared->done.wait_for(lock, kDeviceWait, [&] { return shared->result.has_value(); });
                result = shared->result;
            }
            if (result) {
                helper.join();
            } else {
                helper.detach();
            }
            return result;
        }

        void replaceHungDriver(const std::shared_ptr<DeviceDriver>& hung) {
            hung->gate(true);
            std::lock_guard lock(state->mutex);
            if (state->driver == hung) {
                state->driver = state->factory();
            }
            state->deviceOpen = false;
        }

        void run() override {
            std::shared_ptr<Job> keep = std::move(self);
            for (;;) {
                std::unique_lock lock(state->mutex);
                const bool want = state->wantRunning;
                const std::uint64_t g = state->requestedGeneration;
                const RenderCallback callback = state->callback;
                void* user = state->user;
                const bool open = state->deviceOpen;
                const bool closing = open && (!want || state->closeRequested);
                const std::shared_ptr<DeviceDriver> driver = state->driver;
                if (!open && want) {
                    // Opened under the lock: a stop from now on gates the device again.
                    driver->gate(false);
                }
                if (closing || (!open && want)) {
                    state->closeRequested = false;
                }
                lock.unlock();
                if (!open && want) {
                    auto r = bounded(driver, [callback, user](DeviceDriver& d) { return d.open(callback, user); });
                    if (!r) {
                        replaceHungDriver(driver);
                    }
                    std::function<void()> notify;
                    lock.lock();
                    const bool opened = r && *r == DeviceOpenResult::opened;
                    state->deviceOpen = opened;
                    // A later request (a stop that came meanwhile) answers for itself.
                    if (state->requestedGeneration == g) {
                        state->timedOut = !r;
                        state->failure.store(static_cast<std::uint8_t>(r ? *r : DeviceOpenResult::initFailed));
                        state->startState.store(opened ? StartState::started : StartState::failed);
                        if (state->wantRunning) {
                            notify = std::move(state->onStarted);
                        }
                        state->onStarted = nullptr;
                    }
                    lock.unlock();
                    if (notify) {
                        try {
                            notify();
                        } catch (...) {
                        }
                    }
                } else if (closing) {
                    auto r = bounded(driver, [](DeviceDriver& d) {
                        d.close();
                        return DeviceOpenResult::opened;
                    });
                    if (!r) {
                        replaceHungDriver(driver);
                    }
                    lock.lock();
                    state->deviceOpen = false;
                    lock.unlock();
                    // A start that came before the close was done opens it again.
                    continue;
                }
                lock.lock();
                if (state->requestedGeneration == g) {
                    state->jobQueued = false;
                    state->completedGeneration = g;
                    state->done.notify_all();
                    return;
                }
            }
        }
    };

    void submitJob() {
        job_->self = job_;
        control_->submit(job_.get());
    }

    double rate_;
    std::uint32_t channels_;
    DeviceControlThread* control_ = nullptr;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_ptr<Job> job_ = std::make_shared<Job>();
};

} // namespace

std::unique_ptr<AudioWebBackend> makeControlledDeviceBackend(DriverFactory factory, double rate,
                                                             std::uint32_t channels) {
    return std::make_unique<ControlledDeviceBackend>(std::move(factory), rate, channels);
}

} // namespace audio::web::detail

namespace audio::web {

void prepareDeviceAudio() {
    // Queued once: a device open asked for meanwhile runs after it on the same thread.
    struct PrepareJob final : detail::DeviceControlJob {
        void run() override {
            detail::prepareOscillatorTables();
            // Kept loaded for the process: each device's sound-system context finds the library
            // instead of loading and relocating it again on the way to the first quantum.
            for (const char* name : {"libpulse.so.0", "libpulse.so"}) {
                if (dlopen(name, RTLD_NOW) != nullptr) {
                    break;
                }
            }
        }
    };
    static std::once_flag once;
    std::call_once(once, [] {
        static PrepareJob job;
        detail::DeviceControlThread::instance().submit(&job);
    });
}

std::unique_ptr<AudioWebBackend> makeDeviceAudioWebBackend(DeviceBackendOptions options) {
    const std::uint32_t channels = options.channels == 0 ? 2 : options.channels;
    const double rate = options.sampleRate >= 3000.0 && options.sampleRate <= 384000.0 ? options.sampleRate : 48000.0;
    const bool muted = detail::mutedByEnvironment();
    return detail::makeControlledDeviceBackend(
        [options, rate, channels, muted] { return std::make_shared<detail::MiniaudioDriver>(options, rate, channels, muted); },
        rate, channels);
}

} // namespace audio::web
