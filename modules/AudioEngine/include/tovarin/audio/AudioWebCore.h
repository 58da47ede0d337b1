#pragma once

// The audio engine of one audio context: a node table addressed by generation handles, parameter
// timelines, buffers charged to the realm's byte budget, and a render block fed by a command ring.
// Owner thread: the realm thread that created it; no operation is thread-safe.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/Expected.h"
#include "tovarin/audio/AudioWebBackend.h"

namespace audio::web {

enum class CoreStatus : std::uint8_t {
    Ok = 0,
    Closed = 1,
    InvalidHandle = 2,
    InvalidTopology = 3,
    InvalidArgument = 4,
    NodeLimit = 5,
    VoiceLimit = 6,
    QuotaExceeded = 7,
    AutomationOverflow = 8,
    AutomationHorizon = 9,
    AutomationUnsupported = 10,
    DeviceFailed = 11,
    MalformedMedia = 12,
    AlreadyStarted = 13,
    Aborted = 14,
};

std::string_view describe(CoreStatus status);

struct CoreError {
    CoreStatus status = CoreStatus::Ok;
    std::string message;
};

template <typename T>
using Result = os::Expected<T, CoreError>;

inline os::Unexpected<CoreError> fail(CoreStatus status, std::string message) {
    return os::Unexpected(CoreError{status, std::move(message)});
}

using NodeHandle = std::uint64_t;
using BufferHandle = std::uint64_t;

enum class NodeKind : std::uint8_t {
    BufferSource = 0,
    Oscillator = 1,
    BiquadFilter = 2,
    Gain = 3,
    StereoPanner = 4,
    Panner = 5,
    Destination = 6,
    DynamicsCompressor = 7,
    Convolver = 8,
    WaveShaper = 9,
};

enum class AudioParamKind : std::uint8_t {
    gain = 0, pan = 1, frequency = 2, detune = 3, Q = 4, filterGain = 5, playbackRate = 6,
    threshold = 7, knee = 8, ratio = 9, attack = 10, release = 11,
    positionX = 12, positionY = 13, positionZ = 14,
    orientationX = 15, orientationY = 16, orientationZ = 17,
    forwardX = 18, forwardY = 19, forwardZ = 20,
    upX = 21, upY = 22, upZ = 23,
};

enum class BiquadType : std::uint8_t { lowpass = 0, highpass, bandpass, lowshelf, highshelf, peaking, notch, allpass };
enum class OscillatorType : std::uint8_t { sine = 0, square, sawtooth, triangle };
enum class PannerAttribute : std::uint8_t {
    distanceModel = 0, refDistance, maxDistance, rolloffFactor, coneInnerAngle, coneOuterAngle, coneOuterGain,
};
enum class ContextState : std::uint8_t { Suspended = 0, Running = 1, Closed = 2 };
enum class EndReason : std::uint8_t { natural = 0, scheduled = 1, stopped = 2, disposed = 3 };

struct EndedEvent {
    std::uint64_t source = 0;
    std::uint8_t reason = 0;
    double time = 0.0;
    std::uint64_t sequence = 0;
};

struct ResumeTicket {
    bool pending = false;
    std::uint64_t id = 0;
};

struct ResumeOutcome {
    std::uint64_t id = 0;
    Result<void> result;
};

struct AudioWebCoreOptions {
    std::uint64_t memoryBudgetBytes = 201326592; // 192 MiB
    std::uint64_t maxNodes = 2048;
    std::uint64_t maxVoices = 512;
    std::uint64_t commandCapacity = 2048;
    std::uint64_t endedCapacity = 512;
    std::uint64_t automationEvents = 8;
    std::uint64_t maxBuses = 32;
    bool limiterEnabled = false;
    double limiterThreshold = 0.98;
    double limiterReleaseMs = 80.0;
    std::function<void()> onDeviceStarted;
    // Changes wait, unseen by the render thread, until publishCommands(): what one script task
    // changed then reaches the render thread at once (a source started and its gain set in the
    // same task sound together, even when the render thread ran between the two calls).
    bool holdCommandsUntilPublished = false;
    // A back end that renders on its own (a device) starts opening as the engine is made, not at
    // the first resume: it renders silence until then, and the clock runs from the first quantum
    // after the resume, however long the device took to open. Only when a resume is to follow at
    // once (a context that starts running as it is made).
    bool openDeviceAhead = false;
};

// The realm's byte budget for audio data. Any thread.
class AudioBudget {
public:
    explicit AudioBudget(std::uint64_t limit) : limit_(limit) {}
    bool reserve(std::uint64_t bytes);
    void release(std::uint64_t bytes);
    [[nodiscard]] std::uint64_t used() const { return used_.load(std::memory_order_acquire); }
    [[nodiscard]] std::uint64_t limit() const { return limit_; }
    [[nodiscard]] std::uint64_t remaining() const {
        const std::uint64_t u = used();
        return u < limit_ ? limit_ - u : 0;
    }

private:
    std::uint64_t limit_;
    std::atomic<std::uint64_t> used_{0};
};

// Owns bytes charged to a budget; returns them when destroyed.
class BudgetReservation {
public:
    BudgetReservation() = default;
    BudgetReservation(std::shared_ptr<AudioBudget> budget, std::uint64_t bytes)
        : budget_(std::move(budget)), bytes_(bytes) {}
    BudgetReservation(BudgetReservation&& other) noexcept
        : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
    BudgetReservation& operator=(BudgetReservation&& other) noexcept {
        if (this != &other) {
            reset();
            budget_ = std::move(other.budget_);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    BudgetReservation(const BudgetReservation&) = delete;
    BudgetReservation& operator=(const BudgetReservation&) = delete;
    ~BudgetReservation() { reset(); }
    [[nodiscard]] std::uint64_t bytes() const { return bytes_; }
    void reset() {
        if (budget_ && bytes_ != 0) {
            budget_->release(bytes_);
        }
        bytes_ = 0;
        budget_.reset();
    }

private:
    std::shared_ptr<AudioBudget> budget_;
    std::uint64_t bytes_ = 0;
};

// Bytes of `channels` × `frames` float samples; empty when that does not fit.
std::optional<std::uint64_t> pcmByteSize(std::uint32_t channels, std::uint64_t frames);

struct DecodedAudio {
    std::uint32_t channels = 0;
    std::uint64_t frames = 0;
    double sampleRate = 0.0;
    std::vector<float> samples; // planar
};

struct DecodeError {
    std::uint8_t code = 1; // 1 malformed, 2 over budget, 3 aborted
    std::string message;
};

using DecodeResult = os::Expected<DecodedAudio, DecodeError>;

// Decodes WAV, Ogg Opus, Ogg Vorbis or MP3 bytes; the result is resampled to `targetRate` when
// that is above 0 and differs from the file's rate. `budgetBytes` bounds the result at the rate it
// is delivered in, and is checked against the length the file declares before decoding starts.
// Runs on any thread.
DecodeResult decodeEncodedAudio(std::span<const std::uint8_t> bytes, std::uint64_t budgetBytes,
                                const std::atomic<bool>* abort, double targetRate = 0.0);
// `targetRate` above 0: the budget bounds the audio once resampled to that rate (it is not
// resampled here).
DecodeResult decodeWave(std::span<const std::uint8_t> bytes, std::uint64_t budgetBytes,
                        const std::atomic<bool>* abort, double targetRate = 0.0);
// Resamples planar audio to `targetRate` (linear-phase windowed sinc); used by decoding.
DecodedAudio resampleDecoded(DecodedAudio audio, double targetRate);
// The frames `frames` at `fromRate` become at `toRate` (the same when either rate is not above 0).
std::uint64_t resampledFrameCount(std::uint64_t frames, double fromRate, double toRate);

struct BufferDescription {
    std::uint32_t channels = 0;
    std::uint64_t frames = 0;
    double sampleRate = 0.0;
};

class AudioWebCore {
public:
    struct Impl;

    static Result<AudioWebCore> create(std::unique_ptr<AudioWebBackend> backend, AudioWebCoreOptions options);

    AudioWebCore(AudioWebCore&& other) noexcept;
    AudioWebCore& operator=(AudioWebCore&& other) noexcept;
    AudioWebCore(const AudioWebCore&) = delete;
    AudioWebCore& operator=(const AudioWebCore&) = delete;
    ~AudioWebCore();

    // Nodes.
    Result<NodeHandle> createGain();
    Result<NodeHandle> createStereoPanner();
    Result<NodeHandle> createPanner();
    Result<NodeHandle> createBufferSource();
    Result<NodeHandle> createOscillator();
    Result<NodeHandle> createBiquadFilter();
    Result<NodeKind> nodeKind(NodeHandle handle) const;
    Result<void> setNodeRetained(NodeHandle handle, bool retained);
    void markUnreferenced(NodeHandle handle);
    [[nodiscard]] NodeHandle destination() const;
    [[nodiscard]] NodeHandle listener() const;

    // Graph. Sounds already playing follow every change; a disconnected source plays on unheard.
    Result<void> connect(NodeHandle from, NodeHandle to);
    Result<void> disconnect(NodeHandle node, bool permanent);
    // Drops the one connection from `from` to `to` (none: nothing changes), keeping the others.
    Result<void> disconnectOutput(NodeHandle from, NodeHandle to);
    Result<void> destroyNode(NodeHandle node) { return disconnect(node, true); }

    // Parameters.
    Result<void> gainSetValueAtTime(NodeHandle handle, double value, double time);
    Result<void> gainLinearRampToValueAtTime(NodeHandle handle, double value, double time);
    Result<void> gainCancelScheduledValues(NodeHandle handle, double time);
    Result<void> setGainValue(NodeHandle handle, double value);
    Result<double> gainValue(NodeHandle handle) const;
    Result<void> panSetValueAtTime(NodeHandle handle, double value, double time);
    Result<void> panLinearRampToValueAtTime(NodeHandle handle, double value, double time);
    Result<void> panCancelScheduledValues(NodeHandle handle, double time);
    Result<void> setPanValue(NodeHandle handle, double value);
    Result<double> panValue(NodeHandle handle) const;
    Result<void> parameterSetValueAtTime(NodeHandle handle, AudioParamKind kind, double value, double time);
    Result<void> parameterLinearRampToValueAtTime(NodeHandle handle, AudioParamKind kind, double value, double time);
    Result<void> parameterExponentialRampToValueAtTime(NodeHandle handle, AudioParamKind kind, double value,
                                                       double time);
    Result<void> parameterSetTargetAtTime(NodeHandle handle, AudioParamKind kind, double target, double time,
                                          double timeConstant);
    Result<double> setValueCurveAtTime(NodeHandle handle, AudioParamKind kind, std::span<const float> values,
                                       double startTime, double duration);
    Result<void> parameterCancelScheduledValues(NodeHandle handle, AudioParamKind kind, double time);
    Result<void> setParameterValue(NodeHandle handle, AudioParamKind kind, double value);
    Result<double> parameterValue(NodeHandle handle, AudioParamKind kind) const;
    Result<void> setPlaybackRate(NodeHandle handle, double value);
    Result<void> setPlaybackRateAtTime(NodeHandle handle, double value, double time);
    Result<double> playbackRate(NodeHandle handle) const;

    // Filters, oscillators, panners.
    Result<void> setBiquadType(NodeHandle handle, BiquadType type);
    Result<void> setOscillatorType(NodeHandle handle, OscillatorType type);
    Result<void> frequencyResponse(NodeHandle handle, std::span<const float> frequencies, std::span<float> magnitudes,
                                   std::span<float> phases) const;
    Result<void> setPannerAttribute(NodeHandle handle, PannerAttribute attribute, double value);

    // Wave shapers: shared effects that own a mix bus. Channel count mode 0 max, 1 clamped-max,
    // 2 explicit; `discrete` picks the discrete channel interpretation over speakers.
    Result<NodeHandle> createWaveShaper();
    Result<void> setWaveShaperCurve(NodeHandle handle, std::span<const float> samples);
    Result<void> setWaveShaperOversample(NodeHandle handle, unsigned factor);
    Result<void> setWaveShaperChannels(NodeHandle handle, unsigned count, unsigned mode, bool discrete);

    // Dynamics compressors and convolvers: shared effects on a mix bus as well. The reduction is
    // the compressor's meter in decibels (0 or negative), refreshed once per render quantum.
    Result<NodeHandle> createDynamicsCompressor();
    Result<double> compressorReduction(NodeHandle handle) const;
    Result<NodeHandle> createConvolver();
    Result<void> setConvolverChannels(NodeHandle handle, unsigned channelCount, bool explicitMode, bool discrete);
    // Buffer 0 removes the impulse response; the buffer must have 1, 2 or 4 channels at the
    // context's rate.
    Result<void> setConvolverBuffer(NodeHandle handle, BufferHandle buffer, bool normalize);
    [[nodiscard]] std::uint64_t convolverDeadlineMisses() const;

    // Buffers.
    Result<BufferHandle> createBuffer(std::uint32_t channels, std::uint64_t frames, double sampleRate);
    Result<BufferHandle> adoptDecoded(DecodedAudio decoded);
    void releaseBuffer(BufferHandle handle);
    Result<BufferDescription> bufferDescription(BufferHandle handle) const;
    Result<std::vector<float>> readBufferChannel(BufferHandle handle, std::uint32_t channel) const;
    Result<void> copyToChannel(BufferHandle handle, std::uint32_t channel, std::span<const float> source);

    // Sources.
    Result<void> setSourceBuffer(NodeHandle source, BufferHandle buffer);
    Result<void> setSourceLoop(NodeHandle source, bool loop);
    Result<bool> sourceLoop(NodeHandle source) const;
    // Loop points in seconds of the buffer, taken when the source starts.
    Result<void> setSourceLoopPoints(NodeHandle source, double loopStart, double loopEnd);
    Result<void> startSourceAt(NodeHandle source, double when, double offset, std::optional<double> duration);
    Result<void> startSource(NodeHandle source) { return startSourceAt(source, 0.0, 0.0, std::nullopt); }
    Result<void> stopSource(NodeHandle source);
    Result<void> stopSourceAt(NodeHandle source, double when);

    // Ended events and retirement.
    std::size_t drainEndedEvents(std::span<EndedEvent> out);
    std::size_t collectRetiredNodes(std::span<NodeHandle> out);

    // Context and device state.
    Result<void> suspend();
    Result<void> resume();
    Result<ResumeTicket> beginResume();
    std::optional<ResumeOutcome> pollResume();
    void suspendDevice();
    Result<void> resumeDevice();
    Result<void> recoverDevice();
    [[nodiscard]] bool deviceHealthy() const;
    [[nodiscard]] bool deviceSuspendHeld() const;
    [[nodiscard]] std::uint64_t renderStallTakeovers() const;
    [[nodiscard]] std::uint8_t lastRenderTakeoverCause() const;
    void setSessionPaused(bool paused);
    [[nodiscard]] bool sessionPauseAcknowledged() const;
    // With holdCommandsUntilPublished: hands the changes made since the last call to the render
    // thread.
    void publishCommands();

    // Accessors.
    [[nodiscard]] double sampleRate() const;
    // The back end's figures in seconds: one render callback's frames, and the sound system's
    // latency after the callback (both 0 offline).
    [[nodiscard]] double baseLatency() const;
    [[nodiscard]] double outputLatency() const;
    [[nodiscard]] std::uint32_t channels() const;
    [[nodiscard]] ContextState state() const;
    [[nodiscard]] double currentTime() const;
    [[nodiscard]] std::shared_ptr<AudioBudget> budget() const;
    [[nodiscard]] std::uint64_t budgetUsedBytes() const;
    [[nodiscard]] std::uint64_t budgetLimitBytes() const;
    [[nodiscard]] std::uint64_t liveNodeCount() const;
    [[nodiscard]] std::uint64_t activeVoiceCount() const;
    [[nodiscard]] std::uint64_t liveBufferCount() const;
    [[nodiscard]] bool endedEventsDropped() const;
    [[nodiscard]] bool automationEventsDropped() const;

    void close();

private:
    explicit AudioWebCore(std::unique_ptr<Impl> impl);
    // A new oscillator or filter takes its first type; if that fails the node goes again.
    Result<NodeHandle> settleVariant(NodeHandle node, Result<void> typed);
    std::unique_ptr<Impl> impl_;
};

} // namespace audio::web
