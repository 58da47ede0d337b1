// Parameter timelines: event storage in frames, evaluation, insertion, pruning and cancellation,
// shared by the render side and the control mirrors.

#include "Engine.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace audio::web::detail {

// Evaluates a parameter at a given frame by walking a list of events kept sorted by frame.
// insertGainEvent does the heavy work: it prunes, moves covered events, sorts, places the new
// event, then refreshes the start points that valueAtOver later reads. parameterBlock turns the
// evaluation into one cached block per quantum and compares parameterEpoch to tell whether a
// settled cache still holds. The event array gets its full size in initialise, so that must run
// before the first insertion.
void GainState::initialise(std::uint64_t capacity) {
    intrinsicValue = 1.0f;
    events.assign(capacity, GainEvent{});
    eventCount = 0;
    sequence = 0;
    publish(0);
}

// Puts the value's bits in the low 32 bits and sequence in the high 32, so one atomic store hands
// a reader a value together with its matching sequence.
void GainState::publish(std::uint64_t frame) {
    const float v = valueAt(frame);
    const std::uint64_t packed = std::uint64_t{std::bit_cast<std::uint32_t>(v)} | (std::uint64_t{sequence} << 32);
    publishedValue.store(packed, std::memory_order_release);
}

float GainState::valueAt(std::uint64_t frame) const { return valueAtOver(frame, eventCount); }

// Looks only at the last event, which is enough because the list is sorted. A target approaches
// its value without a defined end, so it does not count as settled; a curve does once its duration
// has passed.
bool GainState::settledFrom(std::uint64_t frame) const {
    if (eventCount == 0) {
        return true;
    }
    const GainEvent& last = events[eventCount - 1];
    return last.frame <= frame && last.kind != GainEventKind::eventTarget &&
           (last.kind != GainEventKind::eventCurve ||
            static_cast<double>(frame) >= last.curve->startFrame + last.durationFrames);
}

// Uses only the first count events, so insertGainEvent can ask what the value is just before event
// i takes effect. Reached events overwrite v in turn; the first event still ahead settles the
// result and ends the walk.
float GainState::valueAtOver(std::uint64_t frame, std::uint32_t count) const {
    if (count == 0) {
        return intrinsicValue;
    }
    const double f = static_cast<double>(frame);
    double v = intrinsicValue;
    for (std::uint32_t i = 0; i < count; ++i) {
        const GainEvent& e = events[i];
        if (frame >= e.frame) {
            switch (e.kind) {
            case GainEventKind::eventCurve: {
                const double elapsed = std::max(f - e.curve->startFrame, 0.0);
                if (elapsed >= e.durationFrames) {
                    v = e.value;
                } else {
                    const auto& values = e.curve->values;
                    const std::size_t n = values.size();
                    // Three values over 100 frames, 75 frames in, give pos = 0.75 * 2 = 1.5, so k
                    // is 1 and the result lies halfway between values[1] and values[2]. The cap at
                    // n - 2 keeps k + 1 in range; it needs at least two values, as n is unsigned.
                    const double pos = elapsed / e.durationFrames * static_cast<double>(n - 1);
                    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::floor(pos)), n - 2);
                    v = values[k] + (static_cast<double>(values[k + 1]) - values[k]) * (pos - static_cast<double>(k));
                }
                break;
            }
            case GainEventKind::eventTarget:
                // With startValue 1, value 0 and one time constant elapsed, this gives exp(-1),
                // about 0.368.
                v = e.value + (static_cast<double>(e.startValue) - e.value) *
                                  std::exp(-(f - static_cast<double>(e.frame)) / e.timeConstantFrames);
                break;
            default:
                v = e.value;
                break;
            }
            continue;
        }
        // Of the events still ahead, only a ramp shapes the value before its own frame.
        if (e.kind != GainEventKind::eventLinear && e.kind != GainEventKind::eventExponential) {
            return static_cast<float>(v);
        }
        double t0 = 0.0;
        double y0 = 0.0;
        // Neither case offers a fixed earlier point to ramp from, so the start recorded in the
        // event itself is used.
        if (i == 0 || events[i - 1].kind == GainEventKind::eventTarget) {
            t0 = static_cast<double>(e.startFrame);
            y0 = e.startValue;
        } else if (events[i - 1].kind == GainEventKind::eventCurve) {
            // A curve can end between two frames, so the ramp starts at that exact end and not at
            // the curve event's frame.
            const GainEvent& p = events[i - 1];
            t0 = p.curve->startFrame + p.durationFrames;
            y0 = p.value;
        } else {
            t0 = static_cast<double>(events[i - 1].frame);
            y0 = v;
        }
        const double end = static_cast<double>(e.frame);
        // Before t0, for instance while the preceding curve still runs, the ramp has not begun and
        // v stands. A linear ramp from 0 at frame 100 to 1 at frame 200 gives 0.5 at frame 150.
        if (t0 <= f && f < end) {
            const double x = (f - t0) / (end - t0);
            if (e.kind == GainEventKind::eventLinear) {
                return static_cast<float>(y0 + (e.value - y0) * x);
            }
            // Going from 1 to 0.25, the halfway value is 0.5. A zero or a change of sign has no
            // exponential path, so the start value holds until the event's frame is reached.
            if (y0 != 0.0 && e.value / y0 > 0.0) {
                return static_cast<float>(y0 * std::pow(e.value / y0, x));
            }
            return static_cast<float>(y0);
        }
        return static_cast<float>(v);
    }
    return static_cast<float>(v);
}

namespace {

// Frees nothing: it only raises a flag on the curve, and only for the state that owns its curves,
// so a state without ownership leaves the flag alone.
void releaseCurve(const GainState& state, const GainEvent& e) {
    if (state.ownsCurves && e.curve != nullptr) {
        e.curve->released.store(1, std::memory_order_release);
    }
}

} // namespace

// For event frames 10, 20, 20, 30 and frame 20 this returns {2, 0}: the last event at or before
// the frame, and the last strictly before it. Either is -1 when there is none.
std::pair<int, int> prunePoints(const GainState& state, std::uint64_t frame) {
    int last = -1;
    int before = -1;
    for (std::uint32_t i = 0; i < state.eventCount; ++i) {
        if (state.events[i].frame <= frame) {
            last = static_cast<int>(i);
        }
        if (state.events[i].frame < frame) {
            before = static_cast<int>(i);
        }
    }
    return {last, before};
}

// The last reached event must stay because it carries the current value and is the start of a ramp
// after it. The one strictly before stays too, since a target at exactly this frame gets its start
// value from earlier events.
void pruneGainEvents(GainState& state, std::uint64_t frame) {
    const auto [last, before] = prunePoints(state, frame);
    if (last < 0) {
        return;
    }
    std::uint32_t out = 0;
    for (std::uint32_t i = 0; i < state.eventCount; ++i) {
        const bool keep = static_cast<int>(i) >= last || (static_cast<int>(i) == before && before != last);
        if (keep) {
            state.events[out++] = state.events[i];
        } else {
            releaseCurve(state, state.events[i]);
        }
    }
    state.eventCount = out;
}

// Curves are compared by their time in seconds and other events by frame. Survivors are packed to
// the front in their old order, so the list stays sorted.
void cancelGainEvents(GainState& state, std::uint64_t frame, double seconds) {
    std::uint32_t out = 0;
    for (std::uint32_t i = 0; i < state.eventCount; ++i) {
        const GainEvent& e = state.events[i];
        const bool remove = e.curve != nullptr ? e.seconds >= seconds : e.frame >= frame;
        if (remove) {
            releaseCurve(state, e);
        } else {
            state.events[out++] = e;
        }
    }
    state.eventCount = out;
}

void insertGainEvent(RenderState& render, GainState& state, GainEventKind kind, float value, std::uint64_t eventFrame,
                     std::uint64_t nowFrame, double timeConstantFrames, std::uint64_t floorFrame, ValueCurve* curve,
                     double durationFrames, double seconds) {
    // 1. The value now, before anything changes.
    const float current = state.valueAt(nowFrame);
    // 2. Drop what can no longer matter.
    pruneGainEvents(state, std::min(nowFrame, floorFrame));
    // 3. Events a new curve covers move to its end.
    if (curve != nullptr) {
        // An event whose time equals the curve's end may have been given an earlier frame, so it
        // is matched by seconds and moved as well. With a curve over frames 100 to 150 and
        // endFrame 150, an event at 120 moves to 150; std::max keeps events from moving earlier.
        const double endSeconds = seconds + curve->durationSeconds;
        const std::uint64_t endFrame = frameNotEarly(endSeconds, render.sampleRate);
        for (std::uint32_t i = 0; i < state.eventCount; ++i) {
            GainEvent& d = state.events[i];
            if (d.seconds == endSeconds) {
                d.frame = std::max(d.frame, endFrame);
            } else if (d.curve == nullptr && eventFrame <= d.frame &&
                       static_cast<double>(d.frame) < curve->startFrame + durationFrames) {
                d.frame = std::max(d.frame, endFrame);
            }
        }
    }
    // 4. Stable insertion sort by frame.
    for (std::uint32_t i = 1; i < state.eventCount; ++i) {
        // Step 3 can push an event past a curve it left in place. The strict comparison keeps
        // events of equal frame in their existing order, which decides which one wins.
        GainEvent e = state.events[i];
        std::uint32_t j = i;
        while (j > 0 && state.events[j - 1].frame > e.frame) {
            state.events[j] = state.events[j - 1];
            --j;
        }
        state.events[j] = e;
    }
    GainEvent fresh;
    fresh.kind = kind;
    fresh.value = value;
    fresh.frame = eventFrame;
    fresh.timeConstantFrames = timeConstantFrames;
    // These two are the start point of a ramp with no event before it: it runs from the value at
    // nowFrame. Step 6 replaces them where a target is involved.
    fresh.startValue = current;
    fresh.startFrame = nowFrame;
    fresh.curve = curve;
    fresh.durationFrames = durationFrames;
    fresh.seconds = seconds;
    // 5. Replace a same-frame, same-kind event, or insert after the events of that frame.
    int same = -1;
    for (std::uint32_t i = 0; i < state.eventCount; ++i) {
        if (state.events[i].frame == eventFrame && state.events[i].kind == kind) {
            same = static_cast<int>(i);
        }
    }
    // The old curve must be released before the slot is overwritten, or its pointer would be lost.
    // If several events match, the last one is replaced.
    if (same >= 0) {
        releaseCurve(state, state.events[same]);
        state.events[same] = fresh;
    } else if (state.eventCount < state.events.size()) {
        std::uint32_t at = state.eventCount;
        while (at > 0 && state.events[at - 1].frame > eventFrame) {
            state.events[at] = state.events[at - 1];
            --at;
        }
        state.events[at] = fresh;
        ++state.eventCount;
    } else {
        // No event will refer to the new curve, so an owning state must flag it here. The pruning
        // and moves made above stay in effect.
        if (state.ownsCurves && curve != nullptr) {
            curve->released.store(1, std::memory_order_release);
        }
        render.automationDropped.store(1, std::memory_order_relaxed);
        return;
    }
    // 6. Refresh the start points of targets and of ramps that follow a target.
    for (std::uint32_t i = 0; i < state.eventCount; ++i) {
        GainEvent& e = state.events[i];
        // Earlier events keep their recorded start, as the events it was computed from may be
        // pruned by now.
        if (e.frame < nowFrame) {
            continue;
        }
        if (e.kind == GainEventKind::eventTarget) {
            // Passing i leaves the target itself out. Going in list order means that earlier start
            // points are already refreshed when later ones read them.
            e.startValue = state.valueAtOver(e.frame, i);
        } else if ((e.kind == GainEventKind::eventLinear || e.kind == GainEventKind::eventExponential) && i > 0 &&
                   state.events[i - 1].kind == GainEventKind::eventTarget) {
            // A target at frame 100 followed by a ramp inserted at frame 150 makes the ramp start
            // at 150, from the value the target has reached there.
            e.startFrame = std::max(e.startFrame, state.events[i - 1].frame);
            e.startValue = state.valueAtOver(e.startFrame, i);
        }
    }
}

// Returns a reference into the cache, so its contents change when the same node and plane are
// asked for another block.
const ParameterBlock& parameterBlock(RenderState& render, std::uint32_t node, std::uint64_t plane, std::uint64_t frame) {
    const std::uint64_t index = plane * render.nodeCapacity + node;
    ParameterBlock& cache = render.blockCaches[index];
    const std::uint64_t b = frame / kQuantum;
    if (cache.block == b) {
        return cache;
    }
    // OPTIMIZATION: a settled block, with no parameter changed since, serves the later blocks as
    // it is, without a look at the parameter's events.
    if (cache.settledEpoch == render.parameterEpoch && cache.block != kNever && b > cache.block) {
        cache.block = b;
        return cache;
    }
    const GainState& state = render.parameters[index];
    const std::uint64_t base = b * kQuantum;
    // OPTIMIZATION: once settled, the whole block is one value.
    if (state.settledFrom(base)) {
        cache.settledEpoch = render.parameterEpoch;
        // OPTIMIZATION: a block that already holds this one value throughout stays as it is.
        const float value = state.valueAt(base);
        // Comparing bits keeps 0 and -0 apart, which == would treat as the same value.
        if (cache.block != kNever && cache.constant != 0 &&
            std::bit_cast<std::uint32_t>(cache.values[0]) == std::bit_cast<std::uint32_t>(value)) {
            cache.block = b;
            return cache;
        }
        cache.values.fill(value);
        // OPTIMIZATION: one value throughout is constant unless it is NaN.
        cache.constant = value == value;
        cache.block = b;
        return cache;
    }
    // Marks the block as unsettled, so the next one cannot take the shortcut above.
    cache.settledEpoch = kNever;
    for (unsigned i = 0; i < kQuantum; ++i) {
        cache.values[i] = state.valueAt(base + i);
    }
    bool constant = true;
    for (unsigned i = 1; i < kQuantum; ++i) {
        // Written as a negated equality so that a NaN counts as a difference.
        if (!(cache.values[i] == cache.values[0])) {
            constant = false;
            break;
        }
    }
    cache.constant = constant && cache.values[0] == cache.values[0];
    cache.block = b;
    return cache;
}

} // namespace audio::web::detail
