#pragma once

// The audio session of one audio context of a script realm, over the audio engine: guest-id tables
// for nodes and buffers, decodes on a thread of the context's own, buffer-channel views charged to
// the context's audio budget, and the ended-event drain. A realm's binding holds one session per
// open context. Owner thread only.

#include "tovarin/audio/AudioWebBackend.h"
#include "tovarin/audio/AudioWebCore.h"
#include "tovarin/web_audio/WebAudioError.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tovarin::web_audio {

struct WebAudioContextOptions {
    std::optional<double> sampleRate;
};

using WebAudioBackendFactory =
    std::function<std::unique_ptr<audio::web::AudioWebBackend>(const WebAudioContextOptions&)>;
// Encoded bytes, the budget bytes still free when the decode starts, the cancel flag.
using WebAudioDecoder = std::function<audio::web::DecodeResult(std::span<const std::byte>, std::uint64_t,
                                                                const std::atomic<bool>*)>;

// The ids the sessions of one realm hand out: shared, an id names one context's node or buffer and
// a request number one context's decode.
struct WebAudioIdSpace {
    std::uint64_t nextGuestId = 1;
    std::uint64_t nextDecodeId = 1;
};

struct WebAudioSessionOptions {
    WebAudioBackendFactory backendFactory;
    // Shared with the realm's other sessions; a session without one keeps its own.
    std::shared_ptr<WebAudioIdSpace> idSpace;
    audio::web::AudioWebCoreOptions core;
    WebAudioDecoder decoder;
    // Decode completions wait to be drained: called from the decode thread and by closeContext.
    std::function<void()> onDecodeReady;
    // An asynchronous resume finished: called from the engine's device-control thread.
    std::function<void()> onResumeReady;
};

struct WebAudioEndedEvent {
    GuestId guestId = 0;
    audio::web::EndReason reason = audio::web::EndReason::natural;
    double contextTime = 0.0;
    std::uint64_t sequence = 0;
};

struct WebAudioOfflineRender {
    GuestId bufferId = 0;
    std::uint32_t channels = 0;
    std::uint64_t length = 0;
    double sampleRate = 0.0;
};

struct WebAudioResumeStart {
    bool pending = false;
    std::uint64_t attempt = 0;
};

struct WebAudioResumeOutcome {
    std::uint64_t attempt = 0;
    WebAudioResult<void> result;
};

struct WebAudioDecodedBuffer {
    GuestId bufferId = 0;
    std::uint32_t channels = 0;
    std::uint64_t frames = 0;
    double sampleRate = 0.0;
    // Set instead of a buffer id for a decode asked of a closed context: the engine that would
    // keep the samples is gone, so they are the script's (planar, `channels` × `frames`).
    std::shared_ptr<std::vector<float>> samples;
};

struct WebAudioDecodeCompletion {
    std::uint64_t requestId = 0;
    WebAudioResult<WebAudioDecodedBuffer> result;
    bool hostFault = false;
};

struct WebAudioFrequencyResponse {
    std::vector<float> magnitude;
    std::vector<float> phase;
};

// "natural", "scheduled", "stopped" or "disposed"; "natural" for any other value.
[[nodiscard]] std::string_view webAudioEndReason(audio::web::EndReason reason) noexcept;

// The back ends of realtime contexts: the system output device, 2 channels, a 480-frame period,
// the requested rate or 48000 Hz.
[[nodiscard]] WebAudioBackendFactory makeDeviceBackendFactory();

class WebAudioSession {
public:
    struct Impl;

    explicit WebAudioSession(WebAudioSessionOptions options);
    ~WebAudioSession();
    WebAudioSession(const WebAudioSession&) = delete;
    WebAudioSession& operator=(const WebAudioSession&) = delete;
    WebAudioSession(WebAudioSession&&) noexcept;
    WebAudioSession& operator=(WebAudioSession&&) noexcept;

    // -- context lifecycle
    // A session has one open context at a time; a new one may follow once the previous one closed.
    WebAudioResult<void> createContext(const WebAudioContextOptions& options);
    WebAudioResult<void> createOfflineContext(double channels, double length, double sampleRate);
    WebAudioResult<WebAudioOfflineRender> renderOffline();
    [[nodiscard]] std::uint8_t state() const;
    [[nodiscard]] WebAudioResult<double> currentTime() const;
    [[nodiscard]] WebAudioResult<double> sampleRate() const;
    // The output's figures in seconds, read by the script as baseLatency and outputLatency: one
    // render callback's frames, and the sound system's latency after it.
    [[nodiscard]] WebAudioResult<double> baseLatency() const;
    [[nodiscard]] WebAudioResult<double> outputLatency() const;
    WebAudioResult<void> suspend();
    WebAudioResult<void> resume();
    WebAudioResult<WebAudioResumeStart> beginResume();
    std::optional<WebAudioResumeOutcome> pollResume();
    WebAudioResult<void> unreferenced(GuestId id);
    std::vector<WebAudioEndedEvent> drainEndedEvents();
    // Releases the nodes the engine retires and forgets their ids (also done by drainEndedEvents).
    void forgetRetiredNodes();
    WebAudioResult<std::vector<float>> readBufferChannel(GuestId bufferId, std::uint32_t channel);
    void closeContext();
    void teardown();

    // -- nodes
    using RequestedId = std::optional<GuestId>;
    WebAudioResult<GuestId> createGain(RequestedId requestedId = std::nullopt);
    WebAudioResult<GuestId> createStereoPanner(RequestedId requestedId = std::nullopt);
    WebAudioResult<GuestId> createPanner(RequestedId requestedId = std::nullopt);
    WebAudioResult<GuestId> createBiquadFilter(RequestedId requestedId = std::nullopt);
    WebAudioResult<GuestId> createDynamicsCompressor(RequestedId requestedId = std::nullopt);
    WebAudioResult<GuestId> createWaveShaper(RequestedId requestedId = std::nullopt);
    WebAudioResult<GuestId> createConvolver(RequestedId requestedId = std::nullopt);
    WebAudioResult<GuestId> createOscillator(RequestedId requestedId = std::nullopt);
    WebAudioResult<GuestId> createBufferSource(RequestedId requestedId = std::nullopt);
    WebAudioResult<GuestId> createMediaElementSource(RequestedId requestedId = std::nullopt);
    WebAudioResult<GuestId> createListener(RequestedId requestedId = std::nullopt);

    // -- connections (id 0 is the destination)
    WebAudioResult<void> connect(GuestId from, GuestId to);
    WebAudioResult<void> disconnect(GuestId id, bool release);
    // Drops the one connection from `from` to `to` (0: the destination), keeping the node's others.
    WebAudioResult<void> disconnectOutput(GuestId from, GuestId to);

    // -- gain and pan
    WebAudioResult<double> gainValue(GuestId id);
    WebAudioResult<void> gainSetValue(GuestId id, double value);
    WebAudioResult<void> gainCancel(GuestId id, double cancelTime);
    WebAudioResult<void> gainSetValueAtTime(GuestId id, double value, double time);
    WebAudioResult<void> gainLinearRamp(GuestId id, double value, double endTime);
    WebAudioResult<double> panValue(GuestId id);
    WebAudioResult<void> panSetValue(GuestId id, double value);
    WebAudioResult<void> panCancel(GuestId id, double cancelTime);
    WebAudioResult<void> panSetValueAtTime(GuestId id, double value, double time);
    WebAudioResult<void> panLinearRamp(GuestId id, double value, double endTime);

    // -- generic parameters
    using Kind = audio::web::AudioParamKind;
    WebAudioResult<double> parameterValue(GuestId id, Kind kind);
    WebAudioResult<void> parameterSetValue(GuestId id, Kind kind, double value);
    WebAudioResult<void> parameterCancel(GuestId id, Kind kind, double cancelTime);
    WebAudioResult<void> parameterSetValueAtTime(GuestId id, Kind kind, double value, double time);
    WebAudioResult<void> parameterLinearRamp(GuestId id, Kind kind, double value, double endTime);
    WebAudioResult<void> parameterExponentialRamp(GuestId id, Kind kind, double value, double endTime);
    WebAudioResult<double> parameterSetValueCurve(GuestId id, Kind kind, std::span<const float> values,
                                                  double startTime, double duration);
    WebAudioResult<void> parameterSetTarget(GuestId id, Kind kind, double target, double startTime,
                                            double timeConstant);

    // -- node attributes
    WebAudioResult<double> compressorReduction(GuestId id);
    WebAudioResult<void> setOscillatorType(GuestId id, audio::web::OscillatorType type);
    WebAudioResult<void> setBiquadType(GuestId id, audio::web::BiquadType type);
    WebAudioResult<WebAudioFrequencyResponse> frequencyResponse(GuestId id, std::span<const float> frequencies);
    WebAudioResult<void> pannerSetAttribute(GuestId id, audio::web::PannerAttribute attribute, double value);
    WebAudioResult<void> waveShaperSetCurve(GuestId id, std::span<const float> curve);
    WebAudioResult<void> waveShaperSetChannels(GuestId id, std::uint32_t channelCount, std::uint32_t channelCountMode,
                                               bool discrete);
    WebAudioResult<void> waveShaperSetOversample(GuestId id, std::uint32_t factor);
    WebAudioResult<void> convolverSetChannels(GuestId id, std::uint32_t channelCount, bool explicitMode,
                                              bool discrete);
    WebAudioResult<void> convolverSetBuffer(GuestId id, GuestId bufferId, bool normalize);

    // -- scheduled sources
    WebAudioResult<void> sourceSetBuffer(GuestId id, GuestId bufferId);
    WebAudioResult<void> sourceSetLoop(GuestId id, bool loop);
    // Loop points in seconds; an end at or before the start loops the whole buffer.
    WebAudioResult<void> sourceSetLoopPoints(GuestId id, double loopStart, double loopEnd);
    WebAudioResult<void> sourceSetPlaybackRate(GuestId id, double rate);
    WebAudioResult<void> sourceSetPlaybackRateAtTime(GuestId id, double rate, double time);
    WebAudioResult<void> sourceStart(GuestId id, double when, double offset, std::optional<double> duration);
    WebAudioResult<void> sourceStop(GuestId id);
    WebAudioResult<void> sourceStopAt(GuestId id, double when);

    // -- buffers
    WebAudioResult<GuestId> createBuffer(double channels, double length, double sampleRate);
    WebAudioResult<void> copyToChannel(GuestId bufferId, std::uint32_t channel, std::span<const float> samples);
    WebAudioResult<void> releaseBuffer(GuestId bufferId);

    // -- decoding
    WebAudioResult<std::uint64_t> submitDecode(std::span<const std::byte> bytes);
    bool cancelDecode(std::uint64_t id) noexcept;
    std::vector<WebAudioDecodeCompletion> drainDecodeCompletions();

    static WebAudioResult<GuestId> narrowGuestId(double value, std::string_view name);

    // -- accessors (null, 0 or false on a moved-from session)
    [[nodiscard]] audio::web::AudioWebCore* core();
    [[nodiscard]] const audio::web::AudioWebCore* core() const;
    [[nodiscard]] std::size_t pendingDecodeCount() const;
    [[nodiscard]] std::size_t liveNodeRecordCount() const;
    [[nodiscard]] bool contextCreated() const;
    [[nodiscard]] bool active() const;
    // The session's tables name this node or buffer.
    [[nodiscard]] bool ownsId(GuestId id) const;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tovarin::web_audio
