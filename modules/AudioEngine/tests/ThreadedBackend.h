#pragma once

// A device stand-in for tests: a thread of its own calls the render callback period after period
// into a buffer made before it starts, as a sound card's callback thread would. `around` runs on
// that thread before and after each callback (the real-time checks hook in there).

#include "tovarin/audio/AudioWebBackend.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace audio::web::testing {

class ThreadedBackend final : public AudioWebBackend {
public:
    struct Hooks {
        std::function<void()> threadStart; // once, on the render thread, before the first period
        std::function<void(bool entering)> around;
        std::uint64_t periods = ~std::uint64_t{0}; // periods to render before the thread idles
        // Ends the thread with a raw exit after the last period instead of returning.
        bool rawExit = false;
    };

    ThreadedBackend(double rate, std::uint32_t channels, std::uint32_t period, Hooks hooks)
        : rate_(rate), channels_(channels), period_(period), hooks_(std::move(hooks)) {}
    ~ThreadedBackend() override { stop(); }

    std::uint32_t channels() const override { return channels_; }
    double sampleRate() const override { return rate_; }
    bool pullDriven() const override { return false; }
    os::Expected<void, std::string> start(RenderCallback callback, void* user) override;
    void stop() noexcept override;

    std::atomic<std::uint64_t> rendered{0};
    std::atomic<bool> finished{false};
    // While false, periods render but do not count toward `periods`: a test holds the budget back
    // until its graph is built, or a busy machine can spend it all on a half-built one.
    std::atomic<bool> counting{true};

private:
    double rate_;
    std::uint32_t channels_;
    std::uint32_t period_;
    Hooks hooks_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

} // namespace audio::web::testing
