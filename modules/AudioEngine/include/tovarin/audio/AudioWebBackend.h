#pragma once

// The output a context's engine renders through: a system device, an offline stream pulled by its
// owner, a null sink that never renders, or a back end whose every start fails.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/Expected.h"

namespace audio::web {

// Fills `frames` interleaved frames; called on the back end's render thread. Never throws.
using RenderCallback = void (*)(void* user, float* out, unsigned frames) noexcept;

enum class StartState : std::uint8_t { idle = 0, pending = 1, started = 2, failed = 3 };

struct StartStatus {
    StartState state = StartState::idle;
    std::string message;
};

struct StartPoll {
    StartState state = StartState::idle;
    const char* message = nullptr; // static text or null
};

class AudioWebBackend {
public:
    virtual ~AudioWebBackend() = default;
    [[nodiscard]] virtual std::uint32_t channels() const = 0;
    [[nodiscard]] virtual double sampleRate() const = 0;
    // Nothing calls the callback unless the owner pulls frames.
    [[nodiscard]] virtual bool pullDriven() const = 0;
    [[nodiscard]] virtual bool deterministicOffline() const { return false; }
    virtual os::Expected<void, std::string> start(RenderCallback callback, void* user) = 0;
    virtual StartStatus beginStart(RenderCallback callback, void* user, std::function<void()> notify);
    [[nodiscard]] virtual StartPoll pollStart() const { return {}; }
    // Returns only once the callback can no longer run.
    virtual void stop() noexcept = 0;
    [[nodiscard]] virtual bool healthy() const { return true; }
    // Seconds of one render callback's frames, as the sink asks for them; 0 without a sink.
    [[nodiscard]] virtual double baseLatency() const { return 0.0; }
    // Seconds from a frame leaving the callback to the sink playing it, as the sound system last
    // reported; 0 without a sink.
    [[nodiscard]] virtual double outputLatency() const { return 0.0; }
};

class OfflineAudioWebBackend : public AudioWebBackend {
public:
    // Appends `frames` rendered frames to `out`; 0 when not started.
    virtual std::uint32_t render(std::uint32_t frames, std::vector<float>& out) = 0;
    [[nodiscard]] virtual std::uint32_t renderedFrames() const = 0;
};

struct OfflineBackendOptions {
    double sampleRate = 48000.0;
    std::uint32_t channels = 2;
};

struct DeviceBackendOptions {
    double sampleRate = 48000.0;
    std::uint32_t channels = 2;     // 0 for the default (2)
    std::uint32_t periodFrames = 0; // 0 lets the library choose
};

std::unique_ptr<OfflineAudioWebBackend> makeOfflineAudioWebBackend(OfflineBackendOptions options);
std::unique_ptr<AudioWebBackend> makeNullAudioWebBackend(OfflineBackendOptions options);
std::unique_ptr<AudioWebBackend> makeFailingAudioWebBackend(std::string message, OfflineBackendOptions options);
std::unique_ptr<AudioWebBackend> makeDeviceAudioWebBackend(DeviceBackendOptions options);

// Takes the one-time costs of a process's first device context ahead, off the calling thread: the
// oscillator tables every context is built with and the sound system's library. Returns at once;
// the first context waits only for what is not done yet. Called once a realm can make a context,
// so that these costs come before its clock, not on the way to its first quantum.
void prepareDeviceAudio();

} // namespace audio::web
