// AudioParam automation on the control side: parameter lookup, validation, scheduling with the
// value-curve and event-limit rules, cancellation and value reads. Each change is posted to the
// render side and applied to the control mirror alike.

#include "Engine.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace audio::web {

using namespace detail;

namespace {

// These messages are shared by several entry points so that the same mistake reads the same
// wherever it is caught.
constexpr const char* kNoParam = "The node has no such AudioParam";
constexpr const char* kBadTime = "An automation time must be finite and non-negative";
constexpr const char* kOutOfRange = "The AudioParam value is out of range";
// The largest finite float, written as a double. Values arrive as doubles but are narrowed to
// float for the event and the command, so a larger one could not be represented there.
constexpr double kFloatMax = 3.4028234663852886e38;

// Where a parameter lives: plane picks a block of one entry per node slot, and kind is the node
// type that owns the parameter. A plane of -1 means there is no such entry.
struct ParamInfo {
    int plane;
    NodeKind kind;
};

// Planes are reused between node types: gain, pan and threshold all sit on plane 0. They cannot
// collide, because a slot holds one node of one kind. Frequency and detune name only the
// oscillator here; parameterIndex also accepts them for biquad filters.
ParamInfo paramInfo(AudioParamKind kind) {
    switch (kind) {
    case AudioParamKind::gain: return {0, NodeKind::Gain};
    case AudioParamKind::pan: return {0, NodeKind::StereoPanner};
    case AudioParamKind::frequency: return {1, NodeKind::Oscillator};
    case AudioParamKind::detune: return {2, NodeKind::Oscillator};
    case AudioParamKind::Q: return {3, NodeKind::BiquadFilter};
    case AudioParamKind::filterGain: return {4, NodeKind::BiquadFilter};
    case AudioParamKind::playbackRate: return {5, NodeKind::BufferSource};
    case AudioParamKind::threshold: return {0, NodeKind::DynamicsCompressor};
    case AudioParamKind::knee: return {1, NodeKind::DynamicsCompressor};
    case AudioParamKind::ratio: return {2, NodeKind::DynamicsCompressor};
    case AudioParamKind::attack: return {3, NodeKind::DynamicsCompressor};
    case AudioParamKind::release: return {4, NodeKind::DynamicsCompressor};
    default: break;
    }
    // Kinds 12 to 17 map to planes 0 to 5 by subtraction, so their enumerators must stay
    // consecutive and in this order. Kind 14, for example, lands on plane 2.
    const int k = static_cast<int>(kind);
    if (k >= 12 && k <= 17) {
        return {k - 12, NodeKind::Panner};
    }
    return {-1, NodeKind::Gain};
}

// Callers use this to choose the step floor: 128 frames for these kinds, one frame for the others.
bool spatial(AudioParamKind kind) { return static_cast<int>(kind) >= 12 && static_cast<int>(kind) <= 23; }

// Limits a value to its parameter's range, and passes parameters without a case through unchanged.
// It runs when a value is set directly and again when one is read, since a scheduled event may
// hold a value beyond the range: a ratio event of 40 reads back as 20.
double nominalValue(AudioParamKind kind, double v) {
    switch (kind) {
    case AudioParamKind::pan: return std::clamp(v, -1.0, 1.0);
    case AudioParamKind::threshold: return std::clamp(v, -100.0, 0.0);
    case AudioParamKind::knee: return std::clamp(v, 0.0, 40.0);
    case AudioParamKind::ratio: return std::clamp(v, 1.0, 20.0);
    case AudioParamKind::attack:
    case AudioParamKind::release: return std::clamp(v, 0.0, 1.0);
    default: return v;
    }
}

// Out-of-range pans are clamped, not refused: 3 becomes 1. Only NaN and infinities fail, and the
// caller must go on with the returned value instead of its own.
Result<double> validatePan(double v) {
    if (!std::isfinite(v)) {
        return fail(CoreStatus::InvalidArgument, "pan must be finite");
    }
    return std::clamp(v, -1.0, 1.0);
}

Result<void> checkValue(AudioParamKind kind, double value) {
    // The comparisons are negated so that NaN, which compares false with everything, is rejected
    // as well. Zero is a legal gain but not a legal playback rate.
    if (!(std::fabs(value) <= kFloatMax) || (kind == AudioParamKind::gain && value < 0.0) ||
        (kind == AudioParamKind::playbackRate && !(value > 0.0))) {
        return fail(CoreStatus::InvalidArgument, kOutOfRange);
    }
    return {};
}

// paramSetAt has no case of its own and takes the default, a plain set event.
GainEventKind eventKindOf(CommandKind kind) {
    switch (kind) {
    case CommandKind::paramLinearRamp: return GainEventKind::eventLinear;
    case CommandKind::paramExponentialRamp: return GainEventKind::eventExponential;
    case CommandKind::paramTarget: return GainEventKind::eventTarget;
    case CommandKind::paramCurve: return GainEventKind::eventCurve;
    default: return GainEventKind::eventSet;
    }
}

} // namespace

// Turns a node and a parameter kind into one index, used alike for mirrors, horizon and
// render.parameters. The layout is six planes of one entry per node slot, followed by nine entries
// for the special handle tested first. An empty result means the node lacks that parameter.
std::optional<std::uint64_t> AudioWebCore::Impl::parameterIndex(NodeHandle handle, AudioParamKind kind) const {
    const std::uint64_t capacity = nodes.size();
    const int k = static_cast<int>(kind);
    // This handle's low half is one past the last node slot, so it must be caught before
    // validHandle and the nodes lookup. Kinds 12 to 14 take the first three entries after the
    // planes and 18 to 23 the next six. With 100 slots, kind 18 gives 6 * 100 + 3 = 603.
    if (handle == ((NodeHandle{1} << 32) | capacity)) {
        if (k >= 12 && k <= 14) {
            return 6 * capacity + (k - 12);
        }
        if (k >= 18 && k <= 23) {
            return 6 * capacity + 3 + (k - 18);
        }
        return std::nullopt;
    }
    if (!validHandle(handle) || k > 17) {
        return std::nullopt;
    }
    const ParamInfo info = paramInfo(kind);
    const NodeKind nodeKind = nodes[handle & 0xFFFFFFFFu].kind;
    // Frequency and detune are common to oscillators and biquad filters, while paramInfo can name
    // just one owner, hence the extra clause.
    const bool match = info.kind == nodeKind ||
                       ((kind == AudioParamKind::frequency || kind == AudioParamKind::detune) &&
                        (nodeKind == NodeKind::Oscillator || nodeKind == NodeKind::BiquadFilter));
    // The plane test is needed besides the match: the fallback entry of paramInfo carries
    // NodeKind::Gain, so an unknown kind would otherwise match a gain node.
    if (info.plane < 0 || !match) {
        return std::nullopt;
    }
    // The low 32 bits of the handle are the slot. With 64 slots, Q on slot 5 gives 3 * 64 + 5 =
    // 197.
    return static_cast<std::uint64_t>(info.plane) * capacity + (handle & 0xFFFFFFFFu);
}

// Adds one event to a parameter, or fails before anything is posted. The checks run against the
// control mirror, then the same arguments go to the render side and into the mirror, which keeps
// the two in step. curve is null except for value curves and is held as a plain pointer; nodeWord
// only fills in the limit message; frameStep must not be zero, as it divides.
Result<void> AudioWebCore::Impl::scheduleAutomationEvent(CommandKind kind, std::uint64_t parameter,
                                                         const char* nodeWord, double value, double time,
                                                         double timeConstant, std::uint64_t frameStep,
                                                         ValueCurve* curve, double durationFrames, bool clamp) {
    // 1. Time check.
    if (!std::isfinite(time) || time < 0.0) {
        return fail(CoreStatus::InvalidArgument, kBadTime);
    }
    const double r = render.sampleRate;
    // Read once, because the counter may advance meanwhile: the floor, the trial, the command and
    // the mirror all have to work from the same present.
    const std::uint64_t now = render.frameCounter.load(std::memory_order_acquire);
    // 2. The parameter's step floor.
    const std::uint64_t floor = now - now % frameStep;
    const GainEventKind eventKind = eventKindOf(kind);
    // 3. The event's frame.
    const double t = clamp ? std::max(static_cast<double>(now) / r, time) : time;
    // With clamp set, a sample rate of zero makes the division above yield NaN; frame 0 then
    // stands in for a meaningless conversion.
    std::uint64_t frame = std::isfinite(t) ? frameOfTime(t, r) : 0;
    GainState& mirror = mirrors[parameter];
    // 4. Align with value curves already scheduled.
    bool endsAtTime = false;
    // An event set exactly where a curve ends is legal, so its frame is taken from frameNotEarly,
    // the same conversion that curves use. The equality is exact: both sides are doubles in
    // seconds.
    for (const auto& iv : mirror.curveIntervals) {
        endsAtTime |= iv.duration > 0.0 && iv.start + iv.duration == time;
    }
    if (endsAtTime || curve != nullptr) {
        frame = frameNotEarly(t, r);
    }
    if (curve == nullptr) {
        // An ordinary event whose frame still falls inside a curve moves to that curve's end. This
        // includes one timed exactly at the curve's start, which the strict overlap test below
        // lets through. The frame is re-read on each pass and the intervals are sorted by start,
        // so an event can be carried across several adjoining curves.
        for (const auto& iv : mirror.curveIntervals) {
            const double at = static_cast<double>(frame) / r;
            if (iv.start <= at && at < iv.start + iv.duration) {
                frame = frameNotEarly(iv.start + iv.duration, r);
            }
        }
    }
    // 5. Conflicts with value curves.
    bool replacement = false;
    // An event of the same kind on the same frame counts as a replacement and needs no new place,
    // so it is accepted even when the list is full.
    for (std::uint32_t i = 0; i < mirror.eventCount; ++i) {
        replacement |= mirror.events[i].frame == frame && mirror.events[i].kind == eventKind;
    }
    bool overlap = false;
    if (curve != nullptr) {
        // Both ends are open. For a curve from 1 s lasting 2 s, existing events at 1 s or 3 s are
        // fine and one at 2 s is a conflict. Curve events are skipped in this loop because the
        // interval list covers them.
        const double end = time + curve->durationSeconds;
        for (std::uint32_t i = 0; i < mirror.eventCount; ++i) {
            const GainEvent& e = mirror.events[i];
            overlap |= e.curve == nullptr && e.seconds > time && e.seconds < end;
        }
        for (const auto& iv : mirror.curveIntervals) {
            // A curve with the same start is not a conflict: its interval is replaced by the new
            // one once the event has been accepted.
            if (iv.start == time) {
                continue;
            }
            // Two ways to collide: the new curve starts inside an old one, or an old one starts
            // inside the new one.
            overlap |= (iv.duration > 0.0 && iv.start < time && time < iv.start + iv.duration) ||
                       (time < iv.start && iv.start < end);
        }
    } else {
        for (const auto& iv : mirror.curveIntervals) {
            overlap |= iv.duration > 0.0 && iv.start < time && time < iv.start + iv.duration;
        }
    }
    if (overlap) {
        return fail(CoreStatus::AutomationUnsupported, "Automation events cannot overlap a value curve");
    }
    // 6. Event limit after pruning at the floor.
    if (!replacement) {
        // Counts what would remain once events before the floor are dropped: those from last
        // onward, plus the one at before when it is a different event. With 10 events, last 7 and
        // before 6, that is 10 - 7 + 1 = 4. A negative last means that all of them count.
        const auto [last, before] = prunePoints(mirror, floor);
        std::uint64_t kept = mirror.eventCount;
        if (last >= 0) {
            kept = mirror.eventCount - static_cast<std::uint64_t>(last) + (before >= 0 && before != last ? 1 : 0);
        }
        // The new event needs a place too, so a count equal to the limit is already too many.
        if (kept >= options.automationEvents) {
            return fail(CoreStatus::AutomationOverflow, std::string("A ") + nodeWord +
                                                            " in the RQM L5 audio profile holds at most " +
                                                            std::to_string(options.automationEvents) +
                                                            " scheduled automation events");
        }
    }
    // 7. Trial insertion for exponential ramps.
    GainState trial;
    // Whether an exponential ramp is valid depends on its neighbours, and a new event of another
    // kind can spoil a ramp that follows it. The insertion is therefore tried on a copy, with one
    // spare place and a scratch render state, so a refusal leaves the live lists alone.
    trial.events.assign(options.automationEvents + 1, GainEvent{});
    trial.intrinsicValue = mirror.intrinsicValue;
    trial.eventCount = mirror.eventCount;
    std::copy_n(mirror.events.begin(), mirror.eventCount, trial.events.begin());
    RenderState scratchRender;
    scratchRender.sampleRate = r;
    insertGainEvent(scratchRender, trial, eventKind, static_cast<float>(value), frame, now, timeConstant * r, floor,
                    curve, durationFrames, time);
    for (std::uint32_t i = 0; i < trial.eventCount; ++i) {
        const GainEvent& e = trial.events[i];
        // Ramps that ended before the present are not judged again.
        if (e.kind != GainEventKind::eventExponential || e.frame < now) {
            continue;
        }
        // A ramp starts from the previous event's value, except after a target event, whose value
        // is a goal it approaches and may not have reached. There, and for the first event, the
        // recorded startValue is used.
        const double start = (i == 0 || trial.events[i - 1].kind == GainEventKind::eventTarget)
                                 ? static_cast<double>(e.startValue)
                                 : static_cast<double>(trial.events[i - 1].value);
        // The ratio must be positive, so going from 1 to -2 gives -2 and is refused. Zero at
        // either end has no exponential path. The negated test also refuses NaN.
        if (e.value == 0.0f || start == 0.0 || !(e.value / start > 0.0)) {
            return fail(CoreStatus::InvalidArgument, "An exponential ramp requires non-zero values of the same sign");
        }
    }
    // 9. Post.
    Command c;
    c.kind = kind;
    c.index = static_cast<std::uint32_t>(parameter);
    c.value = static_cast<float>(value);
    c.timeConstantFrames = timeConstant * r;
    c.eventFrame = frame;
    c.nowFrame = now;
    c.floorFrame = floor;
    c.valueCurve = curve;
    c.durationFrames = durationFrames;
    c.seconds = time;
    // The number the mirror will carry after this change. currentParameter compares it with the
    // number published by the render side to tell whether that value reflects the latest change.
    c.sequence = mirror.sequence + 1;
    post(c);
    // 10-12. Mirror.
    insertGainEvent(render, mirror, eventKind, static_cast<float>(value), frame, now, timeConstant * r, floor, curve,
                    durationFrames, time);
    // The horizon only moves forward. Cancellation refuses frames before it, since events there
    // may have been pruned.
    horizon[parameter] = std::max(horizon[parameter], floor);
    if (curve != nullptr) {
        auto& ivs = mirror.curveIntervals;
        // Keeps one interval per start time and the list sorted by start, which the alignment pass
        // above relies on.
        ivs.erase(std::remove_if(ivs.begin(), ivs.end(), [&](const auto& iv) { return iv.start == time; }), ivs.end());
        ivs.push_back({time, curve->durationSeconds});
        std::sort(ivs.begin(), ivs.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    }
    mirror.sequence += 1;
    return {};
}

// Removes automation from a given time onward. Past times are raised to the present before the
// frame is computed, but the interval list is trimmed by the time as given.
Result<void> AudioWebCore::Impl::cancelAutomation(std::uint64_t parameter, double time) {
    if (!std::isfinite(time) || time < 0.0) {
        return fail(CoreStatus::InvalidArgument, "cancelScheduledValues requires a finite, non-negative time");
    }
    const double r = render.sampleRate;
    const std::uint64_t now = render.frameCounter.load(std::memory_order_acquire);
    const double t = std::max(static_cast<double>(now) / r, time);
    const std::uint64_t frame = std::isfinite(t) ? frameOfTime(t, r) : 0;
    if (frame < horizon[parameter]) {
        return fail(CoreStatus::AutomationHorizon, "cancelScheduledValues in the RQM L5 audio profile cannot reach "
                                                   "back past automation the node has already superseded");
    }
    GainState& mirror = mirrors[parameter];
    Command c;
    c.kind = CommandKind::paramCancel;
    c.index = static_cast<std::uint32_t>(parameter);
    c.eventFrame = frame;
    c.seconds = time;
    c.sequence = mirror.sequence + 1;
    post(c);
    cancelGainEvents(mirror, frame, time);
    auto& ivs = mirror.curveIntervals;
    // Only curves starting at or after the time lose their interval. With curves at 1 s lasting 2
    // s and at 4 s, a cancel at 2 s drops the second and keeps the first, which goes on blocking
    // events inside it.
    ivs.erase(std::remove_if(ivs.begin(), ivs.end(), [&](const auto& iv) { return iv.start >= time; }), ivs.end());
    mirror.sequence += 1;
    return {};
}

// Prefers the value published by the render side, which packs a sequence number in the upper 32
// bits and the float's bits in the lower. If the number differs, the latest change has not been
// reflected there yet, and the mirror is evaluated at the current frame instead. A value just set
// can thus be read back at once.
double AudioWebCore::Impl::currentParameter(std::uint64_t parameter) const {
    const GainState& mirror = mirrors[parameter];
    if (mirror.eventCount != 0) {
        const std::uint64_t packed = render.parameters[parameter].publishedValue.load(std::memory_order_acquire);
        if (static_cast<std::uint32_t>(packed >> 32) == mirror.sequence) {
            return std::bit_cast<float>(static_cast<std::uint32_t>(packed));
        }
    }
    return mirror.valueAt(render.frameCounter.load(std::memory_order_acquire));
}

// --- Entry points ---------------------------------------------------------------------------------

namespace {

Result<std::uint64_t> gainParameter(const AudioWebCore::Impl& m, NodeHandle handle) {
    if (!m.validHandle(handle) || m.nodes[handle & 0xFFFFFFFFu].kind != NodeKind::Gain) {
        return fail(CoreStatus::InvalidHandle, "The node is not a GainNode");
    }
    // Dereferencing is sound here because a valid gain node always has an entry on plane 0; the
    // check above must stay in front of it.
    return *m.parameterIndex(handle, AudioParamKind::gain);
}

Result<std::uint64_t> panParameter(const AudioWebCore::Impl& m, NodeHandle handle) {
    if (!m.validHandle(handle) || m.nodes[handle & 0xFFFFFFFFu].kind != NodeKind::StereoPanner) {
        return fail(CoreStatus::InvalidHandle, "The node is not a StereoPannerNode");
    }
    return *m.parameterIndex(handle, AudioParamKind::pan);
}

Result<void> checkGain(double value) {
    if (!std::isfinite(value) || value < 0.0 || value > kFloatMax) {
        return fail(CoreStatus::InvalidArgument, "gain must be finite and non-negative");
    }
    return {};
}

} // namespace

// Returns the error from the enclosing function if the expression failed. The expression is
// evaluated once and a successful value is dropped, so callers that need the value store the
// Result first and pass the variable. The loop makes it a single statement.
#define AUDIO_TRY(expr)                                                                                                \
    do {                                                                                                               \
        auto _r = (expr);                                                                                              \
        if (!_r) {                                                                                                     \
            return os::Unexpected(_r.error());                                                                         \
        }                                                                                                              \
    } while (0)

namespace {

// Gives checkGain the ValueCheck shape, which returns the value to use because the pan check may
// alter it.
Result<double> checkedGain(double value) {
    AUDIO_TRY(checkGain(value));
    return value;
}

using ParameterLookup = Result<std::uint64_t> (*)(const AudioWebCore::Impl&, NodeHandle);
using ValueCheck = Result<double> (*)(double);

// The gain and pan entry points: their own node test and value check, then one scheduled event.
Result<void> scheduleOn(AudioWebCore::Impl& m, ParameterLookup lookup, ValueCheck check, const char* word,
                        CommandKind kind, NodeHandle handle, double value, double time) {
    // The order decides which error wins: closed context, then wrong node, then bad value, and
    // last a bad time, found by the scheduler.
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    auto p = lookup(m, handle);
    AUDIO_TRY(p);
    auto v = check(value);
    AUDIO_TRY(v);
    // Clamp is off, so a time already past keeps its own frame, unlike in the generic entry points
    // that go through scheduleParameter.
    return m.scheduleAutomationEvent(kind, *p, word, *v, time, 0, 1, nullptr, 0, false);
}

Result<void> cancelOn(AudioWebCore::Impl& m, ParameterLookup lookup, NodeHandle handle, double time) {
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    auto p = lookup(m, handle);
    AUDIO_TRY(p);
    return m.cancelAutomation(*p, time);
}

} // namespace

Result<void> AudioWebCore::gainSetValueAtTime(NodeHandle handle, double value, double time) {
    return scheduleOn(*impl_, gainParameter, checkedGain, "GainNode", CommandKind::paramSetAt, handle, value, time);
}

Result<void> AudioWebCore::gainLinearRampToValueAtTime(NodeHandle handle, double value, double time) {
    return scheduleOn(*impl_, gainParameter, checkedGain, "GainNode", CommandKind::paramLinearRamp, handle, value, time);
}

Result<void> AudioWebCore::gainCancelScheduledValues(NodeHandle handle, double time) {
    return cancelOn(*impl_, gainParameter, handle, time);
}

Result<void> AudioWebCore::setGainValue(NodeHandle handle, double value) {
    if (impl_->state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    // These two checks are made again in setParameterValue; doing them here first yields the
    // messages specific to gain.
    AUDIO_TRY(gainParameter(*impl_, handle));
    AUDIO_TRY(checkGain(value));
    return setParameterValue(handle, AudioParamKind::gain, value);
}

Result<double> AudioWebCore::gainValue(NodeHandle handle) const {
    // The node is tested before the context state, so a wrong handle on a closed context reports
    // InvalidHandle.
    auto p = gainParameter(*impl_, handle);
    AUDIO_TRY(p);
    if (impl_->state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    return impl_->currentParameter(*p);
}

Result<void> AudioWebCore::panSetValueAtTime(NodeHandle handle, double value, double time) {
    return scheduleOn(*impl_, panParameter, validatePan, "StereoPannerNode", CommandKind::paramSetAt, handle, value,
                      time);
}

Result<void> AudioWebCore::panLinearRampToValueAtTime(NodeHandle handle, double value, double time) {
    return scheduleOn(*impl_, panParameter, validatePan, "StereoPannerNode", CommandKind::paramLinearRamp, handle,
                      value, time);
}

Result<void> AudioWebCore::panCancelScheduledValues(NodeHandle handle, double time) {
    return cancelOn(*impl_, panParameter, handle, time);
}

Result<void> AudioWebCore::setPanValue(NodeHandle handle, double value) {
    if (impl_->state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    AUDIO_TRY(panParameter(*impl_, handle));
    auto v = validatePan(value);
    AUDIO_TRY(v);
    return setParameterValue(handle, AudioParamKind::pan, *v);
}

Result<double> AudioWebCore::panValue(NodeHandle handle) const {
    auto p = panParameter(*impl_, handle);
    AUDIO_TRY(p);
    if (impl_->state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    return nominalValue(AudioParamKind::pan, impl_->currentParameter(*p));
}

namespace {

// Shared path of the set, ramp and target entry points that take a parameter kind. It clamps past
// times to the present and uses the coarser step for the spatial kinds.
Result<void> scheduleParameter(AudioWebCore::Impl& m, CommandKind command, NodeHandle handle, AudioParamKind kind,
                               double value, double time, double timeConstant) {
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (!std::isfinite(time) || time < 0.0) {
        return fail(CoreStatus::InvalidArgument, kBadTime);
    }
    const auto p = m.parameterIndex(handle, kind);
    if (!p) {
        return fail(CoreStatus::InvalidHandle, kNoParam);
    }
    AUDIO_TRY(checkValue(kind, value));
    // Pan alone is limited on the way in. Other ranged parameters keep the scheduled value, so a
    // ramp runs toward the number given, and parameterValue limits what is read.
    if (kind == AudioParamKind::pan) {
        value = std::clamp(value, -1.0, 1.0);
    }
    return m.scheduleAutomationEvent(command, *p, "AudioParam", value, time, timeConstant, spatial(kind) ? 128 : 1,
                                     nullptr, 0, true);
}

} // namespace

Result<void> AudioWebCore::parameterSetValueAtTime(NodeHandle handle, AudioParamKind kind, double value, double time) {
    return scheduleParameter(*impl_, CommandKind::paramSetAt, handle, kind, value, time, 0);
}

Result<void> AudioWebCore::parameterLinearRampToValueAtTime(NodeHandle handle, AudioParamKind kind, double value,
                                                            double time) {
    return scheduleParameter(*impl_, CommandKind::paramLinearRamp, handle, kind, value, time, 0);
}

Result<void> AudioWebCore::parameterExponentialRampToValueAtTime(NodeHandle handle, AudioParamKind kind, double value,
                                                                 double time) {
    return scheduleParameter(*impl_, CommandKind::paramExponentialRamp, handle, kind, value, time, 0);
}

Result<void> AudioWebCore::parameterSetTargetAtTime(NodeHandle handle, AudioParamKind kind, double target, double time,
                                                    double timeConstant) {
    if (!std::isfinite(timeConstant) || timeConstant < 0.0) {
        return fail(CoreStatus::InvalidArgument, "timeConstant must be finite and non-negative");
    }
    // A zero time constant means an immediate jump, so it becomes a plain set event and no target
    // event has to deal with a zero constant.
    if (timeConstant == 0.0) {
        return scheduleParameter(*impl_, CommandKind::paramSetAt, handle, kind, target, time, 0);
    }
    return scheduleParameter(*impl_, CommandKind::paramTarget, handle, kind, target, time, timeConstant);
}

// Schedules a curve and returns the start time actually used, which is later than requested if
// that time has passed.
Result<double> AudioWebCore::setValueCurveAtTime(NodeHandle handle, AudioParamKind kind, std::span<const float> values,
                                                 double startTime, double duration) {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    const auto p = m.parameterIndex(handle, kind);
    if (!p) {
        return fail(CoreStatus::InvalidHandle, kNoParam);
    }
    const double r = m.render.sampleRate;
    // The product with the sample rate is tested too, because a finite but huge duration can
    // become infinite when converted to frames.
    bool good = values.size() >= 2 && std::isfinite(startTime) && startTime >= 0.0 && std::isfinite(duration) &&
                duration > 0.0 && std::isfinite(duration * r);
    for (float v : values) {
        good = good && std::isfinite(v);
    }
    if (!good) {
        return fail(CoreStatus::InvalidArgument,
                    "A value curve requires two finite values, a non-negative start time and a positive duration");
    }
    m.reclaimConvolvers();
    // Four bytes per float: 1024 points reserve 4096 bytes. The reservation is then handed to the
    // curve object.
    const std::uint64_t bytes = 4 * values.size();
    if (!m.budget->reserve(bytes)) {
        return fail(CoreStatus::QuotaExceeded, "The value curve exceeds the audio memory budget");
    }
    const double now = static_cast<double>(m.render.frameCounter.load(std::memory_order_acquire)) / r;
    // Clamped here instead of in the scheduler, so the interval, the event's seconds and the
    // returned time all agree. At 2.0 s, a request for 0.5 s becomes 2.0.
    const double start = std::max(now, startTime);
    auto curve = std::make_unique<ValueCurve>();
    curve->reservation = BudgetReservation(m.budget, bytes);
    curve->durationSeconds = duration;
    curve->startFrame = r * start;
    curve->values.assign(values.begin(), values.end());
    // valueCurves owns the curve, while the command and the mirror's event hold this plain
    // pointer. The curve must therefore remain in that list for as long as either may use it.
    ValueCurve* raw = curve.get();
    m.valueCurves.push_back(std::move(curve));
    // The last point serves as the event's value, so a ramp that follows starts from where the
    // curve ends.
    auto scheduled = m.scheduleAutomationEvent(CommandKind::paramCurve, *p, "AudioParam", values.back(), start, 0,
                                               spatial(kind) ? 128 : 1, raw, duration * r, false);
    if (!scheduled) {
        // The scheduler fails only before posting, so nothing else refers to the curve and the
        // last element can be removed.
        m.valueCurves.pop_back();
        return os::Unexpected(scheduled.error());
    }
    return start;
}

Result<void> AudioWebCore::parameterCancelScheduledValues(NodeHandle handle, AudioParamKind kind, double time) {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    const auto p = m.parameterIndex(handle, kind);
    if (!p) {
        return fail(CoreStatus::InvalidHandle, kNoParam);
    }
    if (!std::isfinite(time) || time < 0.0) {
        return fail(CoreStatus::InvalidArgument, kBadTime);
    }
    return m.cancelAutomation(*p, time);
}

// A direct set is an event at the present frame. It therefore counts toward the event limit and
// fails inside a running value curve. Unlike scheduled values, it is limited to the nominal range
// before being stored.
Result<void> AudioWebCore::setParameterValue(NodeHandle handle, AudioParamKind kind, double value) {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    const auto p = m.parameterIndex(handle, kind);
    if (!p) {
        return fail(CoreStatus::InvalidHandle, kNoParam);
    }
    AUDIO_TRY(checkValue(kind, value));
    value = nominalValue(kind, value);
    const double r = m.render.sampleRate;
    // Without the guard, a zero sample rate would give a time that is not finite, which the
    // scheduler refuses.
    const double now = r > 0.0 ? static_cast<double>(m.render.frameCounter.load(std::memory_order_acquire)) / r : 0.0;
    AUDIO_TRY(m.scheduleAutomationEvent(CommandKind::paramSetAt, *p, "AudioParam", value, now, 0,
                                        spatial(kind) ? 128 : 1, nullptr, 0, false));
    // The node keeps its own copy, which is what playbackRate() returns; ramps do not update it.
    if (kind == AudioParamKind::playbackRate) {
        m.nodes[handle & 0xFFFFFFFFu].playbackRate = value;
    }
    return {};
}

Result<double> AudioWebCore::parameterValue(NodeHandle handle, AudioParamKind kind) const {
    if (impl_->state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    const auto p = impl_->parameterIndex(handle, kind);
    if (!p) {
        return fail(CoreStatus::InvalidHandle, kNoParam);
    }
    return nominalValue(kind, impl_->currentParameter(*p));
}

Result<void> AudioWebCore::setPlaybackRate(NodeHandle handle, double value) {
    return setParameterValue(handle, AudioParamKind::playbackRate, value);
}

Result<void> AudioWebCore::setPlaybackRateAtTime(NodeHandle handle, double value, double time) {
    AUDIO_TRY(parameterSetValueAtTime(handle, AudioParamKind::playbackRate, value, time));
    const double r = impl_->render.sampleRate;
    // The node's copy changes only if the time has already been reached. After scheduling a rate
    // for a future time, playbackRate() goes on returning the old one.
    if (static_cast<double>(impl_->render.frameCounter.load()) / r >= time) {
        impl_->nodes[handle & 0xFFFFFFFFu].playbackRate = value;
    }
    return {};
}

Result<double> AudioWebCore::playbackRate(NodeHandle handle) const {
    if (!impl_->validHandle(handle) || impl_->nodes[handle & 0xFFFFFFFFu].kind != NodeKind::BufferSource) {
        return fail(CoreStatus::InvalidHandle, "The node is not an AudioBufferSourceNode");
    }
    return impl_->nodes[handle & 0xFFFFFFFFu].playbackRate;
}

// --- Filter, oscillator and panner settings --------------------------------------------------------

namespace {

// Sets the type of a filter or an oscillator: both travel as the node's variant.
Result<void> setVariant(AudioWebCore::Impl& m, NodeHandle handle, NodeKind kind, unsigned value, unsigned count,
                        const char* notThatNode, const char* invalid) {
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (!m.validHandle(handle) || m.nodes[handle & 0xFFFFFFFFu].kind != kind) {
        return fail(CoreStatus::InvalidHandle, notThatNode);
    }
    // The value is unsigned, so a negative enumerator turns into a large number and one comparison
    // covers both ends.
    if (value >= count) {
        return fail(CoreStatus::InvalidArgument, invalid);
    }
    Command c;
    c.kind = CommandKind::nodeVariant;
    c.index = static_cast<std::uint32_t>(handle);
    c.selector = value;
    m.post(c);
    // The control side keeps the variant as well, because frequencyResponse reads the filter type
    // from here.
    m.nodes[handle & 0xFFFFFFFFu].variant = value;
    return {};
}

} // namespace

Result<void> AudioWebCore::setBiquadType(NodeHandle handle, BiquadType type) {
    return setVariant(*impl_, handle, NodeKind::BiquadFilter, static_cast<unsigned>(type), 8,
                      "The node is not a BiquadFilterNode", "Invalid biquad type");
}

Result<void> AudioWebCore::setOscillatorType(NodeHandle handle, OscillatorType type) {
    return setVariant(*impl_, handle, NodeKind::Oscillator, static_cast<unsigned>(type), 4,
                      "The node is not an OscillatorNode", "Invalid oscillator type");
}

// Evaluates the filter's response on the control side from the mirrors, at the current frame,
// without asking the render side. All three spans must have the same length; empty ones succeed
// with nothing written.
Result<void> AudioWebCore::frequencyResponse(NodeHandle handle, std::span<const float> frequencies,
                                             std::span<float> magnitudes, std::span<float> phases) const {
    const Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (!m.validHandle(handle) || m.nodes[handle & 0xFFFFFFFFu].kind != NodeKind::BiquadFilter) {
        return fail(CoreStatus::InvalidHandle, "The node is not a BiquadFilterNode");
    }
    if (frequencies.size() != magnitudes.size() || frequencies.size() != phases.size()) {
        return fail(CoreStatus::InvalidArgument, "Frequency response arrays must have matching lengths");
    }
    const std::uint64_t cap = m.nodes.size();
    const std::uint64_t i = handle & 0xFFFFFFFFu;
    const std::uint64_t now = m.render.frameCounter.load(std::memory_order_acquire);
    // Planes 1 to 4 hold frequency, detune, Q and filter gain, as laid out in paramInfo; a change
    // there must be repeated here.
    const double f = m.mirrors[1 * cap + i].valueAt(now);
    const double detune = m.mirrors[2 * cap + i].valueAt(now);
    const double q = m.mirrors[3 * cap + i].valueAt(now);
    const double g = m.mirrors[4 * cap + i].valueAt(now);
    const double rate = m.render.sampleRate;
    // Detune is in cents, 1200 to the octave, so 440 Hz with a detune of 1200 becomes 880 Hz.
    // Limiting it to 100 octaves either way keeps the power of two finite.
    const double computed = f * std::exp2(std::clamp(detune / 1200.0, -100.0, 100.0));
    const auto [b0, b1, b2, a1, a2] =
        biquadCoefficients(static_cast<BiquadType>(m.nodes[i].variant), computed, q, g, rate);
    for (std::size_t k = 0; k < frequencies.size(); ++k) {
        const double x = frequencies[k];
        // Frequencies that are negative, not finite or above half the sample rate get NaN in both
        // outputs, and the remaining entries are still computed.
        if (!std::isfinite(x) || x < 0.0 || x > 0.5 * rate) {
            magnitudes[k] = phases[k] = std::numeric_limits<float>::quiet_NaN();
            continue;
        }
        const double w = 2.0 * M_PI * x / rate;
        // Real and imaginary parts of z^-1 and z^-2 on the unit circle, hence the minus before the
        // sines. At a quarter of the sample rate w is pi/2, so z^-1 is -i.
        const double c1 = std::cos(w), s1 = -std::sin(w);
        const double c2 = std::cos(2 * w), s2 = -std::sin(2 * w);
        const double nr = b0 + b1 * c1 + b2 * c2, ni = b1 * s1 + b2 * s2;
        // The leading 1 is the normalised a0, so the coefficients must already be divided by it.
        // At frequency 0 the sines vanish and the response is (b0 + b1 + b2) / (1 + a1 + a2).
        const double dr = 1 + a1 * c1 + a2 * c2, di = a1 * s1 + a2 * s2;
        const double den = dr * dr + di * di;
        // Complex division by way of the denominator's conjugate. The magnitude below is linear,
        // not in decibels, and the phase is in radians.
        const double hr = (nr * dr + ni * di) / den;
        const double hi = (ni * dr - nr * di) / den;
        magnitudes[k] = static_cast<float>(std::hypot(hr, hi));
        phases[k] = static_cast<float>(std::atan2(hi, hr));
    }
    return {};
}

Result<void> AudioWebCore::setPannerAttribute(NodeHandle handle, PannerAttribute attribute, double value) {
    Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (!m.validHandle(handle) || m.nodes[handle & 0xFFFFFFFFu].kind != NodeKind::Panner) {
        return fail(CoreStatus::InvalidHandle, "The node is not a PannerNode");
    }
    if (!std::isfinite(value)) {
        return fail(CoreStatus::InvalidArgument, "PannerNode attributes must be finite");
    }
    const auto selector = static_cast<unsigned>(attribute);
    if (selector > 6) {
        return fail(CoreStatus::InvalidArgument, "Invalid PannerNode attribute");
    }
    switch (attribute) {
    case PannerAttribute::distanceModel:
        // The model travels as a double like the other attributes, so it has to be a whole number
        // from 0 to 2; 1.5 is refused.
        if (value != std::floor(value) || value < 0 || value > 2) {
            return fail(CoreStatus::InvalidArgument, "Invalid distance model");
        }
        break;
    case PannerAttribute::refDistance:
    case PannerAttribute::rolloffFactor:
        if (value < 0) {
            return fail(CoreStatus::InvalidArgument, "refDistance and rolloffFactor must be non-negative");
        }
        break;
    case PannerAttribute::maxDistance:
        if (!(value > 0)) {
            return fail(CoreStatus::InvalidArgument, "maxDistance must be positive");
        }
        break;
    case PannerAttribute::coneOuterGain:
        if (value < 0 || value > 1) {
            return fail(CoreStatus::InvalidArgument, "coneOuterGain must be within [0, 1]");
        }
        break;
    // The remaining attributes have no range here beyond being finite, which was tested above.
    default:
        break;
    }
    Command c;
    c.kind = CommandKind::pannerAttribute;
    c.index = static_cast<std::uint32_t>(handle);
    // Sent at full double precision, whereas automation values are narrowed to float. No copy is
    // stored on the control side.
    c.value64 = value;
    c.selector = selector;
    m.post(c);
    return {};
}

} // namespace audio::web
