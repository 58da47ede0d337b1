// The offline, null and failing output back ends.

#include "tovarin/audio/AudioWebBackend.h"

#include <cmath>

namespace audio::web {

namespace {

// Implements output back ends that open no device and report themselves as pull driven. Only the
// offline one ever runs the render callback: start checks the format and stores the callback,
// render calls it on the caller's thread, and stop clears it. The null one accepts a valid format
// and ignores the callback, while the failing one refuses every start with a fixed message.
// Callers get them through the factory functions, as interface pointers. A NaN rate fails the
// range check because its comparisons are false.
bool formatInRange(double rate, std::uint32_t channels) {
    return channels >= 1 && channels <= 8 && rate >= 3000.0 && rate <= 384000.0;
}

// Needs a successful start before render yields anything. After stop, render returns 0 again, but
// the rendered_ total carries on across a restart.
class OfflineBackend final : public OfflineAudioWebBackend {
public:
    explicit OfflineBackend(OfflineBackendOptions options) : options_(options) {}
    std::uint32_t channels() const override { return options_.channels; }
    double sampleRate() const override { return options_.sampleRate; }
    bool pullDriven() const override { return true; }
    bool deterministicOffline() const override { return true; }
    os::Expected<void, std::string> start(RenderCallback callback, void* user) override {
        if (callback == nullptr) {
            return os::Unexpected(std::string("An audio render callback is required"));
        }
        if (!formatInRange(options_.sampleRate, options_.channels)) {
            return os::Unexpected(std::string("The offline audio backend format is out of range"));
        }
        callback_ = callback;
        user_ = user;
        return {};
    }
    void stop() noexcept override {
        callback_ = nullptr;
        user_ = nullptr;
    }
    std::uint32_t render(std::uint32_t frames, std::vector<float>& out) override {
        if (callback_ == nullptr || frames == 0) {
            return 0;
        }
        // New samples are appended, so what the caller already has in out is kept: 128 frames of 2
        // channels add 256 floats. The write pointer is taken after the resize because growing may
        // move the buffer. The new part is zeroed, so samples the callback leaves alone are
        // silent.
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(frames) * options_.channels, 0.0f);
        callback_(user_, out.data() + at, frames);
        rendered_ += frames;
        return frames;
    }
    std::uint32_t renderedFrames() const override { return rendered_; }

private:
    OfflineBackendOptions options_;
    RenderCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::uint32_t rendered_ = 0;
};

// A successful start has no lasting effect here, so stop has nothing to undo.
class NullBackend final : public AudioWebBackend {
public:
    explicit NullBackend(OfflineBackendOptions options) : options_(options) {}
    std::uint32_t channels() const override { return options_.channels; }
    double sampleRate() const override { return options_.sampleRate; }
    bool pullDriven() const override { return true; }
    os::Expected<void, std::string> start(RenderCallback, void*) override {
        if (!formatInRange(options_.sampleRate, options_.channels)) {
            return os::Unexpected(std::string("The null audio backend format is out of range"));
        }
        return {};
    }
    void stop() noexcept override {}

private:
    OfflineBackendOptions options_;
};

// Checks no format, since start fails whatever the options are; they only feed channels and
// sampleRate. The message is copied on each start, so repeated attempts report the same text.
class FailingBackend final : public AudioWebBackend {
public:
    FailingBackend(std::string message, OfflineBackendOptions options)
        : message_(std::move(message)), options_(options) {}
    std::uint32_t channels() const override { return options_.channels; }
    double sampleRate() const override { return options_.sampleRate; }
    bool pullDriven() const override { return true; }
    os::Expected<void, std::string> start(RenderCallback, void*) override { return os::Unexpected(message_); }
    void stop() noexcept override {}

private:
    std::string message_;
    OfflineBackendOptions options_;
};

} // namespace

std::unique_ptr<OfflineAudioWebBackend> makeOfflineAudioWebBackend(OfflineBackendOptions options) {
    return std::make_unique<OfflineBackend>(options);
}
std::unique_ptr<AudioWebBackend> makeNullAudioWebBackend(OfflineBackendOptions options) {
    return std::make_unique<NullBackend>(options);
}
std::unique_ptr<AudioWebBackend> makeFailingAudioWebBackend(std::string message, OfflineBackendOptions options) {
    return std::make_unique<FailingBackend>(std::move(message), options);
}

} // namespace audio::web
