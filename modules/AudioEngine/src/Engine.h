#pragma once

// Shared internals of the audio engine: the render state the device callback owns, the records
// that travel between the two threads, and the engine's control-side tables.

#include "tovarin/audio/AudioWebCore.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <span>
#include <string>
#include <vector>

namespace audio::web::detail {

inline constexpr std::uint64_t kNever = ~std::uint64_t{0};
inline constexpr std::uint32_t kNone32 = ~std::uint32_t{0};
inline constexpr unsigned kQuantum = 128;
inline constexpr unsigned kMaxStages = 16;
inline constexpr unsigned kMaxLinks = 8;
inline constexpr unsigned kMaxEdges = 8;
inline constexpr unsigned kRows = 8;

// Frame of a time in seconds: the nearest frame, 0 for times not above 0, "never" past 9e15.
inline std::uint64_t frameOfTime(double seconds, double rate) {
    if (!(seconds > 0.0)) {
        return 0;
    }
    const double x = seconds * rate;
    if (!(x < 9e15)) {
        return kNever;
    }
    return static_cast<std::uint64_t>(x + 0.5);
}

// The same frame, moved on by one when it would fall before `seconds`.
inline std::uint64_t frameNotEarly(double seconds, double rate) {
    std::uint64_t f = frameOfTime(seconds, rate);
    if (f != kNever && static_cast<double>(f) / rate < seconds) {
        ++f;
    }
    return f;
}

// Single-producer single-consumer ring of trivially copyable records.
template <typename T>
struct SpscRing {
    std::vector<T> slots;
    std::uint64_t mask = 0;
    std::atomic<std::uint64_t> writeIndex{0};
    std::atomic<std::uint64_t> readIndex{0};
    std::atomic<std::uint8_t> overflowed{0};
    // Producer only: records pushed but, while `holding`, not yet published to the consumer.
    std::uint64_t staged = 0;
    bool holding = false;

    void reset(std::uint64_t n) {
        std::uint64_t capacity = 1;
        while (capacity < n) {
            capacity <<= 1;
        }
        slots.assign(capacity, T{});
        mask = capacity - 1;
        writeIndex.store(0);
        readIndex.store(0);
        overflowed.store(0);
        staged = 0;
    }
    [[nodiscard]] bool full() const { return staged - readIndex.load(std::memory_order_acquire) > mask; }
    bool push(const T& record) {
        const std::uint64_t w = staged;
        if (w - readIndex.load(std::memory_order_acquire) > mask) {
            return false;
        }
        slots[w & mask] = record;
        staged = w + 1;
        if (!holding) {
            writeIndex.store(staged, std::memory_order_release);
        }
        return true;
    }
    // Producer: the records pushed while holding become visible to the consumer, all at once.
    void publish() {
        if (writeIndex.load(std::memory_order_relaxed) != staged) {
            writeIndex.store(staged, std::memory_order_release);
        }
    }
    bool pop(T& record) {
        const std::uint64_t r = readIndex.load(std::memory_order_relaxed);
        if (r == writeIndex.load(std::memory_order_acquire)) {
            return false;
        }
        record = slots[r & mask];
        readIndex.store(r + 1, std::memory_order_release);
        return true;
    }
};

enum class CommandKind : std::uint8_t {
    voiceStart = 0, voiceStop, voiceStopAt, voiceRate, voiceLoop,
    paramSet, paramCancel, paramSetAt, paramLinearRamp, paramExponentialRamp, paramTarget, paramCurve,
    nodeVariant, pannerAttribute, nodeReset,
    busActivate, busRelease, shaperCurve, shaperOversample, shaperChannels, convolverKernel, convolverChannels,
    voiceRoute, busRoute,
};

struct ValueCurve;
struct RouteUpdate;

struct Command {
    CommandKind kind = CommandKind::voiceStart;
    std::uint32_t index = 0;
    std::uint32_t generation = 0;
    float value = 0.0f;
    double value64 = 0.0;
    double timeConstantFrames = 0.0;
    std::uint32_t selector = 0;
    std::uint64_t eventFrame = 0;
    std::uint64_t nowFrame = 0;
    std::uint64_t floorFrame = kNever;
    std::uint8_t flag = 0;
    void* kernel = nullptr;
    void* shaperCurve = nullptr;
    ValueCurve* valueCurve = nullptr;
    RouteUpdate* routeUpdate = nullptr;
    double durationFrames = 0.0;
    double seconds = 0.0;
    std::uint32_t sequence = 0;
    // voiceStart, voiceStopAt: the earliest start frame of the batch the command was published
    // in (kNever when it held no start). A batch taken after that frame moves its starts and
    // stops by the delay, so the sounds one task scheduled keep their distances.
    std::uint64_t batchStartFrame = kNever;
};

enum class GainEventKind : std::uint8_t { eventSet = 0, eventLinear, eventExponential, eventTarget, eventCurve };

struct ValueCurve {
    BudgetReservation reservation;
    double durationSeconds = 0.0;
    double startFrame = 0.0;
    std::vector<float> values;
    std::atomic<std::uint8_t> released{0};
};

struct GainEvent {
    GainEventKind kind = GainEventKind::eventSet;
    float value = 0.0f;
    std::uint64_t frame = 0;
    double timeConstantFrames = 0.0;
    float startValue = 0.0f;
    std::uint64_t startFrame = 0;
    ValueCurve* curve = nullptr;
    double durationFrames = 0.0;
    double seconds = 0.0;
};

struct GainState {
    struct CurveInterval {
        double start = 0.0;
        double duration = 0.0;
    };
    float intrinsicValue = 1.0f;
    // Beside the intrinsic value: a parameter without events is read in one line.
    std::uint32_t eventCount = 0;
    std::atomic<std::uint64_t> publishedValue{0};
    std::uint32_t sequence = 0;
    std::vector<GainEvent> events;
    std::uint8_t ownsCurves = 0;
    std::vector<CurveInterval> curveIntervals;

    void initialise(std::uint64_t capacity);
    [[nodiscard]] float valueAt(std::uint64_t frame) const;
    // Every value from `frame` on is the one at `frame`: every event has taken effect and the
    // last one holds its value (a set, a finished ramp or a finished curve).
    [[nodiscard]] bool settledFrom(std::uint64_t frame) const;
    // The value at `frame` over the first `count` events only.
    [[nodiscard]] float valueAtOver(std::uint64_t frame, std::uint32_t count) const;
    void publish(std::uint64_t frame);
};

struct RenderState;

void insertGainEvent(RenderState& render, GainState& state, GainEventKind kind, float value, std::uint64_t eventFrame,
                     std::uint64_t nowFrame, double timeConstantFrames, std::uint64_t floorFrame, ValueCurve* curve,
                     double durationFrames, double seconds);
void pruneGainEvents(GainState& state, std::uint64_t frame);
// The events a prune at `frame` keeps: the last at or before it and the last before it (-1 when none).
std::pair<int, int> prunePoints(const GainState& state, std::uint64_t frame);
void cancelGainEvents(GainState& state, std::uint64_t frame, double seconds);

struct ParameterBlock {
    std::uint64_t block = kNever;
    // The parameter epoch at which the block was found settled (kNever when it was not).
    std::uint64_t settledEpoch = kNever;
    // Next to the block number and the first values, so a constant block is read in one line.
    std::uint8_t constant = 0;
    std::array<float, kQuantum> values{};
};

struct PcmBuffer {
    BudgetReservation reservation;
    std::uint32_t channels = 1;
    std::uint64_t frames = 0;
    double sampleRate = 48000.0;
    std::vector<float> samples;
    std::uint32_t voiceUsers = 0;
};

struct ChainStage {
    std::uint8_t kind = static_cast<std::uint8_t>(NodeKind::Gain);
    std::uint32_t node = 0;
    std::uint32_t ringingChannels = 0;
    // Biquad: the last two inputs and outputs per channel and the current coefficients.
    std::array<double, 4 * kRows> biquadState{};
    std::array<double, 5> coefficients{};
    std::array<double, 4> lastParameters{};
    std::uint32_t lastVariant = 0;
    std::uint8_t coefficientsValid = 0;
    // Stereo panner cache.
    double lastPan = 0.0;
    float panLeft = 0.0f;
    float panRight = 0.0f;
    std::uint8_t panValid = 0;
};

struct RouteLink {
    std::uint32_t mask = 0;
    std::uint32_t bus = kNone32;
    std::uint32_t node = 0;
};

struct Route {
    std::array<ChainStage, kMaxStages> stages{};
    std::array<std::uint32_t, kMaxStages> inputMasks{};
    std::uint32_t stageCount = 0;
    std::array<RouteLink, kMaxLinks> links{};
    std::uint32_t linkCount = 0;
};

// OPTIMIZATION: a route is copied as far as its counts reach: a whole one is some 6 KiB, most of it
// stages a short chain leaves untouched, and no reader looks past the counts.
inline void copyUsedRoute(Route& to, const Route& from) {
    std::copy_n(from.stages.begin(), from.stageCount, to.stages.begin());
    std::copy_n(from.inputMasks.begin(), from.stageCount, to.inputMasks.begin());
    to.stageCount = from.stageCount;
    std::copy_n(from.links.begin(), from.linkCount, to.links.begin());
    to.linkCount = from.linkCount;
}

// A replanned route on its way to the render thread, which takes it over at the start of its next
// block and then sets `consumed`; the control side frees it after that.
struct RouteUpdate {
    Route route;
    std::uint32_t level = 0;
    std::atomic<std::uint8_t> consumed{0};
};

// What the control side planned for a voice or bus: the nodes whose route references it holds
// and the wiring, to tell whether a replan changed anything.
struct RouteShape {
    std::array<std::uint32_t, kMaxStages> nodes{};
    std::array<std::uint8_t, kMaxStages> kinds{};
    std::array<std::uint32_t, kMaxStages> inputMasks{};
    std::uint32_t stageCount = 0;
    std::array<RouteLink, kMaxLinks> links{};
    std::uint32_t linkCount = 0;
    std::uint32_t level = 0;

    static RouteShape of(const Route& route, std::uint32_t level);
    [[nodiscard]] bool operator==(const RouteShape& other) const;
};

struct VoiceSlot {
    std::atomic<std::uint8_t> state{0}; // 0 free, 1 pending, 2 playing, 3 tail, 4 finished
    std::uint32_t generation = 0;
    std::shared_ptr<PcmBuffer> buffer;
    std::array<const float*, kRows> channelData{};
    std::uint32_t channelCount = 0;
    std::uint64_t frameCount = 0;
    std::uint8_t oscillator = 0;
    std::uint8_t endedEmitted = 0;
    std::uint8_t routeFinished = 0;
    std::uint64_t tailFrames = 0;
    double phase = 0.0;
    std::uint64_t startFrame = 0;
    double durationFrames = std::numeric_limits<double>::infinity();
    double consumedFrames = 0.0;
    double rateRatio = 1.0;
    Route route;
    double position = 0.0;
    double rateRecord = 1.0;
    std::uint8_t loop = 0;
    // The looped region in buffer frames; the whole buffer unless the source set loop points.
    double loopStartFrame = 0.0;
    double loopEndFrame = 0.0;
    std::uint64_t stopFrame = kNever;
    std::uint64_t endFrame = 0;
    std::uint64_t sourceHandle = 0;
    std::array<std::uint32_t, 17> ownNodes{};
    std::uint32_t ownCount = 0;
    std::uint8_t endReason = 0;
};

struct WaveShaperCurve {
    BudgetReservation reservation;
    std::vector<float> samples;
    std::atomic<std::uint8_t> released{0};
};

struct WaveShaperKernel {
    WaveShaperCurve* curve = nullptr;
    std::uint32_t oversample = 1;
    std::array<float, kRows> lastInput{};
    std::array<double, 2 * kRows> filterState{};

    void reset() {
        lastInput.fill(0.0f);
        filterState.fill(0.0);
    }
    static float shape(float x, const std::vector<float>& curve);
    float process(float x, unsigned channel);
};

struct CompressorParameters {
    double threshold = -24.0;
    double knee = 30.0;
    double ratio = 12.0;
    double attack = 0.003;
    double release = 0.25;
};

// Feed-forward peak compressor with a 6 ms look-ahead, exponential soft knee and makeup gain.
class CompressorKernel {
public:
    void configure(double sampleRate);
    void reset();
    void setParameters(const CompressorParameters& parameters);
    void process(float* left, float* right, unsigned frames);
    [[nodiscard]] double reductionDecibels() const;
    [[nodiscard]] std::uint32_t latencyFrames() const { return latency_; }
    [[nodiscard]] double makeupGain() const { return makeup_; }
    [[nodiscard]] double attackFrames() const { return attackFrames_; }
    [[nodiscard]] double kneeCurve(double x, double k) const;
    [[nodiscard]] double slopeAt(double x, double k) const;
    [[nodiscard]] double curve(double x) const;

private:
    double rate_ = 48000.0;
    std::vector<float> delayLeft_;
    std::vector<float> delayRight_;
    std::uint32_t latency_ = 1;
    std::uint32_t writeIndex_ = 0;
    CompressorParameters applied_{};
    bool hasApplied_ = false;
    double linearThreshold_ = 0.0;
    double kneeEndDb_ = 0.0;
    double kneeEndLinear_ = 0.0;
    double kneeEndCurveDb_ = 0.0;
    double slope_ = 1.0;
    double kneeShape_ = 0.0;
    double makeup_ = 1.0;
    double attackFrames_ = 0.0;
    double releaseFrames_ = 0.0;
    double detectorFrames_ = 0.0;
    double detectorGain_ = 1.0;
    double compressorGain_ = 1.0;
    std::uint32_t silentFrames_ = 0;
};

class ConvolverKernel;

// Runs the long convolution stages of every attached kernel on one thread; synchronous (no
// thread) for a deterministic offline context, whose stages then run on the render thread.
class ConvolverWorker {
public:
    explicit ConvolverWorker(bool synchronous);
    ~ConvolverWorker();
    ConvolverWorker(const ConvolverWorker&) = delete;
    ConvolverWorker& operator=(const ConvolverWorker&) = delete;
    void attach(ConvolverKernel* kernel);
    void detach(ConvolverKernel* kernel);
    void service();

    const bool synchronous;

private:
    std::mutex mutex_;
    std::array<ConvolverKernel*, 256> kernels_{};
    std::jthread thread_;
};

// Zero-latency partitioned convolution: a direct head of 128 taps, then FFT stages of 128-,
// 1024- and 4096-frame blocks; the two long stages run on the convolution worker.
class ConvolverKernel {
public:
    static constexpr std::uint64_t HeadEnd = 2048;
    static constexpr std::uint64_t TailStart = 8192;

    ConvolverKernel(BudgetReservation reservation, std::uint64_t length, std::uint32_t channels, double sampleRate,
                    std::span<const float> impulse, bool normalize, std::shared_ptr<ConvolverWorker> worker = {});
    ~ConvolverKernel();
    ConvolverKernel(const ConvolverKernel&) = delete;
    ConvolverKernel& operator=(const ConvolverKernel&) = delete;

    void process(float* left, float* right, unsigned frames);
    void reset();
    // Runs one waiting job of each long stage (worker side).
    void service();
    [[nodiscard]] std::uint32_t channels() const { return channels_; }
    [[nodiscard]] std::uint64_t length() const { return length_; }
    [[nodiscard]] double scale() const { return scale_; }
    static std::uint64_t storageBytes(std::uint64_t length, std::uint32_t channels);
    static std::uint64_t processingWork(std::uint64_t length, std::uint32_t channels);

    std::atomic<std::uint8_t> retired{0};
    std::atomic<std::uint64_t> deadlineMisses{0};
    std::uint32_t busSlot = 0;

    struct Stage;

private:
    BudgetReservation reservation_;
    std::uint32_t channels_ = 1;
    std::uint64_t length_ = 0;
    double scale_ = 1.0;
    std::array<std::array<double, kQuantum>, 4> headTaps_{};
    std::array<std::array<double, 2 * kQuantum>, 2> history_{};
    std::array<std::array<double, kQuantum>, 2> mix_{};
    std::array<std::unique_ptr<Stage>, 3> stages_;
    std::shared_ptr<ConvolverWorker> worker_;
};

// A shared effect's mix bus: voices routed into the effect add here, the effect runs once over
// the sum, and the bus's own route carries the result on.
struct BusSlot {
    std::atomic<std::uint8_t> state{0}; // 0 idle, 1 pending, 2 active, 3 released
    std::uint32_t node = 0;
    Route route;
    std::uint32_t level = 0;
    std::uint8_t effectKind = static_cast<std::uint8_t>(NodeKind::WaveShaper);
    std::array<std::array<double, kQuantum>, 2> input{};
    std::array<std::uint32_t, kQuantum> inputChannels{};
    std::array<std::uint8_t, kQuantum> inputActive{};
    WaveShaperKernel shaper;
    CompressorKernel compressor;
    ConvolverKernel* convolver = nullptr;
    std::uint64_t parameterQuantum = kNever;
    std::atomic<float> reduction{0.0f};
    // Frames the effect's output stays active after its input, and frames a stereo input keeps
    // the convolver's output stereo.
    std::uint64_t tailCount = 0;
    std::uint64_t stereoHold = 0;
    std::array<float, kQuantum> left{};
    std::array<float, kQuantum> right{};
    std::uint32_t channelCount = 2;
    std::uint8_t explicitCount = 0;
    std::uint8_t maxMode = 1;
    std::uint8_t discrete = 0;
};

struct PannerAttributes {
    std::uint8_t distanceModel = 1;
    double refDistance = 1.0;
    double maxDistance = 10000.0;
    double rolloffFactor = 1.0;
    double coneInnerAngle = 360.0;
    double coneOuterAngle = 360.0;
    double coneOuterGain = 0.0;
};

struct SpatialCache {
    std::uint64_t block = kNever;
    double left = 0.0;
    double right = 0.0;
    // For a stereo input: the gains of the near-side fold and which side is near.
    double stereoLeft = 0.0;
    double stereoRight = 0.0;
    std::uint8_t leftNear = 0;
    // The pose and listener the gains were worked out for (valid when `posed`): the same ones
    // with the same attributes give the same gains.
    std::array<double, 15> inputs{};
    std::uint8_t posed = 0;
    // The parameter epoch at which every input was found settled (kNever when one was not).
    std::uint64_t settledEpoch = kNever;
};

struct SpatialPose {
    std::array<double, 3> position{};
    std::array<double, 3> orientation{};
};

struct ListenerPose {
    std::array<double, 3> position{};
    std::array<double, 3> forward{};
    std::array<double, 3> up{};
};

std::optional<std::array<double, 3>> normalized(const std::array<double, 3>& v);
std::pair<double, double> spatialGains(const PannerAttributes& a, const SpatialPose& p, const ListenerPose& l);
// The folded azimuth in degrees ([-90, 90], 0 straight ahead) and the distance and cone gain.
struct SpatialPlacement {
    double azimuth = 0.0;
    double gain = 0.0;
};
SpatialPlacement spatialPlacement(const PannerAttributes& a, const SpatialPose& p, const ListenerPose& l);
std::array<double, 5> biquadCoefficients(BiquadType type, double frequency, double q, double gain, double sampleRate);

// One mixing area of the route scratch: 8 rows of 128 doubles with per-frame counts and flags.
struct MixArea {
    std::array<std::array<double, kQuantum>, kRows> rows{};
    // Rows at and beyond this one are zero; the rest may hold the last run's samples.
    std::uint32_t highRows = kRows;
    std::array<std::uint32_t, kQuantum> channels{};
    std::array<std::uint8_t, kQuantum> active{};
};

struct RouteScratch {
    std::array<MixArea, kMaxStages + 1> areas{};
    std::array<double, kQuantum> tail{};
    Route saved;
};

struct WavePlanMemo;

struct RenderState {
    double sampleRate = 48000.0;
    std::uint32_t channels = 2;
    std::uint64_t automationEvents = 8;
    std::uint64_t voiceCapacity = 0;
    std::uint64_t parameterCount = 0;
    std::uint64_t listenerBase = 0;
    std::uint8_t limiterEnabled = 0;
    float limiterThreshold = 0.98f;
    float limiterRelease = 0.0f;
    float limiterGain = 1.0f;
    std::vector<VoiceSlot> voices;
    std::vector<BusSlot> buses;
    std::uint64_t busCapacity = 0;
    std::vector<GainState> parameters;
    // Counts the changes to any parameter: a value found settled stays until it moves on.
    std::uint64_t parameterEpoch = 0;
    std::vector<ParameterBlock> blockCaches;
    // One bit per parameter slot that may hold events: the end of a callback publishes those
    // values only, instead of passing over every slot of the table.
    std::vector<std::uint64_t> automatedSlots;
    std::unique_ptr<RouteScratch> scratch;
    std::vector<std::uint32_t> nodeChannels;
    std::vector<std::uint32_t> nodeVariant;
    std::vector<PannerAttributes> pannerAttributes;
    std::vector<SpatialCache> spatialCache;
    std::uint64_t nodeCapacity = 0;
    SpscRing<Command> commands;
    SpscRing<EndedEvent> ended;
    std::atomic<std::uint64_t> frameCounter{0};
    std::atomic<std::uint8_t> renderingEnabled{0};
    // Set while a device start is pending: its first callback turns rendering on, so the clock runs
    // from the first quantum the device asks for, not from when the realm thread hears of it.
    std::atomic<std::uint8_t> enableOnFirstRender{0};
    std::atomic<std::uint8_t> sessionPaused{0};
    std::atomic<std::uint8_t> renderInProgress{0};
    std::atomic<std::uint64_t> endedSequence{0};
    std::atomic<std::uint8_t> automationDropped{0};
    std::vector<std::uint32_t> endedThisCallback;
    std::uint64_t endedThisCallbackCount = 0;
    // Loudness of each waveform type, as Chromium normalises its built-in periodic waves.
    std::array<double, 4> oscillatorScale{1.0, 1.0, 1.0, 1.0};
    // The wave plans worked out last, by a hash of their waveform and frequency.
    std::vector<WavePlanMemo> wavePlans;
};

// The scale that brings a full-band square, sawtooth or triangle to a peak of 1; computed once.
const std::array<double, 4>& oscillatorScales();

// What a square (1), sawtooth (2) or triangle (3) at one frequency sums: its partials up to the
// last below the Nyquist frequency (at most 128), those up to 0.9 of it at full weight, read as
// one band-limited table, and the few above with their raised-cosine taper.
struct WavePlan {
    static constexpr int kMaxTapered = 24;
    const float* table = nullptr; // null: the wave is silent
    // The tapered partials of non-zero weight, in order: their numbers and weights.
    int tapered = 0;
    std::array<double, kMaxTapered> taperedPartial{};
    std::array<double, kMaxTapered> taperedWeight{};
};
// Builds the wave tables (once per process; off the render thread, before any plan).
void prepareWaveTables();
// Both of the above: the tables a context is built with (once per process).
void prepareOscillatorTables();
// `absHz` is |f| after the clamp to the Nyquist frequency.
WavePlan planWave(std::uint32_t type, double absHz, double sampleRate);
struct WavePlanMemo {
    std::uint32_t type = 0;
    double absHz = -1.0;
    WavePlan plan;
};
inline constexpr std::size_t kWavePlanMemos = 128;
// planWave at the render's rate, from `render.wavePlans` when the same wave was planned last.
const WavePlan& memoisedWavePlan(RenderState& render, std::uint32_t type, double absHz);
// The plan's unscaled sample at `phase` (in periods, [0, 1)).
double waveSample(const WavePlan& plan, double phase);
// waveSample for `n` frames at once: out[i] is waveSample(plan, phase[i]).
void waveBlock(const WavePlan& plan, const double* phase, double* out, unsigned n);

void applyCommands(RenderState& render);
// The producer: makes the held commands visible, each start and stop of them marked with the
// batch's earliest start frame.
void publishCommands(SpscRing<Command>& ring);
// The owner thread applying commands itself, while no render thread runs: held ones included.
void applyOwnCommands(RenderState& render);
void emitEnded(RenderState& render, VoiceSlot& voice, EndReason reason, std::uint64_t frame);
std::uint8_t renderBlock(RenderState& render, float* out, unsigned frames);
const ParameterBlock& parameterBlock(RenderState& render, std::uint32_t node, std::uint64_t plane, std::uint64_t frame);
// The render callback handed to back ends.
void renderThunk(void* user, float* out, unsigned frames) noexcept;

struct NodeEdge {
    std::uint32_t targetIndex = 0;
    std::uint32_t targetGeneration = 0;
};

struct NodeSlot {
    std::uint8_t live = 0;
    std::uint8_t retained = 0;
    std::uint8_t unreferenced = 0;
    NodeKind kind = NodeKind::Gain;
    std::uint32_t generation = 0;
    std::array<NodeEdge, kMaxEdges> edges{};
    std::uint32_t edgeCount = 0;
    std::shared_ptr<PcmBuffer> sourceBuffer;
    double playbackRate = 1.0;
    std::uint8_t loop = 0;
    double loopStart = 0.0; // seconds
    double loopEnd = 0.0;
    std::uint8_t sourceStarted = 0;
    std::uint32_t voiceIndex = 0;
    std::uint8_t voiceAttached = 0;
    std::uint32_t resourceIndex = kNone32;
    std::uint32_t variant = 0;
};

struct BufferSlot {
    std::shared_ptr<PcmBuffer> buffer;
    std::uint32_t generation = 0;
};

struct RouteWalk {
    std::array<std::uint32_t, kMaxStages> nodes{};
    std::uint32_t count = 0;
};

} // namespace audio::web::detail

namespace audio::web {

// What a call on a closed context rejects or throws with.
inline constexpr const char* kClosed = "The AudioContext is closed";

struct AudioWebCore::Impl {
    AudioWebCoreOptions options;
    std::unique_ptr<AudioWebBackend> backend;
    std::shared_ptr<AudioBudget> budget;
    ContextState state = ContextState::Suspended;
    std::uint8_t deviceHeld = 0;
    detail::RenderState render;
    std::uint64_t stallTakeovers = 0;
    std::uint8_t lastTakeoverCause = 0;
    std::uint8_t deviceStarted = 0;
    std::uint64_t resumeSequence = 0;
    std::uint64_t pendingResume = 0;
    struct Outcome {
        std::uint64_t id = 0;
        std::optional<std::string> failure;
    };
    std::deque<Outcome> resumeOutcomes;

    std::vector<detail::NodeSlot> nodes;
    std::vector<std::uint32_t> generations;
    std::vector<std::uint32_t> freeNodes;
    std::vector<std::uint32_t> routeRefs;
    std::vector<std::uint32_t> inboundCounts;
    std::vector<std::uint32_t> sweepStack;
    std::vector<std::uint8_t> disconnectedBits;

    std::vector<detail::GainState> mirrors;
    std::vector<std::uint64_t> horizon;

    std::vector<NodeHandle> retiredCandidates;
    std::vector<NodeHandle> retiredPending;

    std::vector<detail::BufferSlot> buffers;
    std::vector<std::uint32_t> freeBufferIndexes;

    std::vector<std::uint32_t> freeVoices;
    std::vector<std::uint32_t> freeBuses;

    std::vector<std::unique_ptr<detail::ValueCurve>> valueCurves;
    std::vector<std::unique_ptr<detail::WaveShaperCurve>> shaperCurves;
    std::vector<std::unique_ptr<detail::ConvolverKernel>> kernelList;
    std::shared_ptr<detail::ConvolverWorker> convolutionWorker;
    struct BusPlan {
        std::uint32_t node = 0;
        std::uint32_t bus = 0;
        detail::Route route;
        std::uint32_t level = 0;
    };
    std::vector<BusPlan> busPlans;
    // The routes last handed to each voice and bus, whose node references they hold.
    std::vector<detail::RouteShape> voiceShapes;
    std::vector<detail::RouteShape> busShapes;
    // Route updates posted and not yet taken by the render thread, in the ring's order (so in the
    // order it takes them), and taken ones kept to post again.
    std::deque<std::unique_ptr<detail::RouteUpdate>> routeUpdates;
    std::vector<std::unique_ptr<detail::RouteUpdate>> spareRouteUpdates;
    // The update last posted for each voice and bus, and where it went in the command ring: while
    // that command is held unpublished, a later replan rewrites it instead of posting another.
    struct PostedRoute {
        detail::RouteUpdate* update = nullptr;
        std::uint64_t position = 0;
        std::uint32_t generation = 0;
    };
    std::vector<PostedRoute> postedVoiceRoutes;
    std::vector<PostedRoute> postedBusRoutes;
    struct VoicePlan {
        std::uint32_t voice = 0;
        detail::Route route;
    };
    // The plans of one replan: the first voicePlanCount are in use; the rest keep their storage
    // for the next replan, and the scratch route takes each walk before it is known to change.
    std::vector<VoicePlan> voicePlans;
    std::size_t voicePlanCount = 0;
    detail::Route replanScratch;
    std::vector<std::uint8_t> voicePlanned;
    // The voices marked in voicePlanned, in index order: a replan visits the voices that play, not
    // every voice slot.
    std::vector<std::uint32_t> plannedVoices;
    std::vector<std::uint32_t> replanVoices;
    void setVoicePlanned(std::uint32_t voice, bool planned);
    // Voices whose routes a graph change of this task may have changed, replanned once before the
    // render thread next takes commands: a task that rewires a bus a thousand times while sounds
    // play walks each route once, not a thousand times.
    std::vector<std::uint8_t> replanPendingBits;
    std::vector<std::uint32_t> replanPending;
    std::uint8_t replanFlushing = 0;
    // The marked voices that are planned (replanPending may also hold voices that ended since).
    std::size_t pendingPlanned = 0;
    // Counts the changes that can make a route longer or wider: an edge made and a voice planned.
    std::uint64_t growthEpoch = 0;
    // The last edge made, and growthEpoch just after it.
    struct CheckedEdge {
        std::uint32_t from = 0;
        std::uint32_t fromGeneration = 0;
        std::uint32_t to = 0;
        std::uint32_t toGeneration = 0;
        std::uint64_t epoch = ~std::uint64_t{0};
        bool operator==(const CheckedEdge&) const = default;
    };
    CheckedEdge lastCheckedEdge;
    // A superset of the nodes that playing sources reach, stale after a disconnection or an end:
    // an edge added or removed outside it changes no playing route.
    std::vector<std::uint32_t> feedStamps;
    std::uint32_t feedStamp = 0;
    std::uint8_t feedStale = 1;

    std::vector<std::uint32_t> walkStack;
    std::vector<std::uint32_t> walkStamps;
    std::uint32_t walkStamp = 0;
    std::vector<std::uint32_t> routeStamps;
    std::uint32_t routeStamp = 0;

    // Core.
    Result<std::uint32_t> allocateNode(NodeKind kind);
    // A shared effect node that owns the last free mix bus; `noBus` is the error without one.
    Result<std::uint32_t> allocateEffectNode(NodeKind kind, const std::string& noBus);
    void finaliseNodeRelease(std::uint32_t index);
    [[nodiscard]] bool validHandle(NodeHandle handle) const;
    [[nodiscard]] const detail::NodeSlot* edgeTarget(const detail::NodeEdge& edge) const;
    bool reaches(std::uint32_t from, std::uint32_t to, bool throughEffects);
    void bumpWalkStamp();
    std::shared_ptr<detail::PcmBuffer> resolveBuffer(BufferHandle handle) const;
    BufferHandle installBuffer(std::shared_ptr<detail::PcmBuffer> buffer, CoreError& error);
    void resetParameterPlanes(std::uint32_t index);

    // Ring.
    void post(const detail::Command& command);
    void holdDevice();

    // Routes and reclaim.
    // With `unheard`, a node that reaches no destination gets an empty route instead of an error.
    Result<void> walkRoute(std::uint32_t node, detail::Route& route, bool unheard = false);
    Result<bool> collectStages(const detail::NodeSlot& node, detail::RouteWalk& walk);
    void collectOwnNodes(const detail::Route& route, detail::VoiceSlot& voice);
    Result<std::uint32_t> planBus(std::uint32_t effectNode);
    Result<void> installBusPlans();
    void takeRouteRefs(const detail::RouteShape& shape);
    void dropRouteRefs(const detail::RouteShape& shape);
    // Plans every playing voice, and the shared effects they feed, over the graph as it is now and
    // hands the routes that changed to the render thread; on a failure nothing changes.
    // Replans the routes of the voices in replanVoices.
    Result<void> replanRoutes();
    // The playing voices whose sources reach `node`, into replanVoices: the only routes a change
    // of the node's outputs can change.
    void collectVoicesReaching(std::uint32_t node);
    // As collectVoicesReaching, for a removal of edges: leaves out what is marked already.
    void collectPendingVoicesReaching(std::uint32_t node);
    // Walks the routes of the voices in replanVoices (and the effects they feed) without handing
    // anything on: the check that a new connection is one the profile can carry.
    Result<void> checkRoutes();
    // Marks the voices in replanVoices for the replan of flushReplans(), which runs at once when
    // commands are not held until published.
    void deferReplan();
    // Replans the marked voices; called before every hand-over of commands to the render thread.
    void flushReplans();
    // The hand-over points, each after flushReplans().
    void publishOwn();
    void applyOwn();
    void markFed(std::uint32_t node);
    bool feedsPlaying(std::uint32_t node);
    void postRoute(detail::CommandKind kind, std::uint32_t index, std::uint32_t generation,
                   const detail::Route& route, std::uint32_t level);
    void dropRouteRef(std::uint32_t node);
    void reclaimVoices();
    void reclaimConvolvers();
    // Moves the updates the render thread has taken to the spares, keeping a few.
    void recycleRouteUpdates();

    // Device.
    Result<void> startDeviceSync(const char* fallback);
    void finishStart();
    void stopDevice();
    // Stops a pending asynchronous start and queues its outcome; true when the start had failed.
    bool settlePendingResume();

    // Parameters.
    [[nodiscard]] std::optional<std::uint64_t> parameterIndex(NodeHandle handle, AudioParamKind kind) const;
    Result<void> scheduleAutomationEvent(detail::CommandKind kind, std::uint64_t parameter, const char* nodeWord, double value,
                                         double time, double timeConstant, std::uint64_t frameStep,
                                         detail::ValueCurve* curve, double durationFrames, bool clamp);
    Result<void> cancelAutomation(std::uint64_t parameter, double time);
    [[nodiscard]] double currentParameter(std::uint64_t parameter) const;
};

Result<NodeHandle> createWithParameters(AudioWebCore::Impl& impl, NodeKind kind,
                                        std::initializer_list<std::pair<AudioParamKind, double>> pairs);

} // namespace audio::web
