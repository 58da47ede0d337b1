// The render block: applies the command ring, renders every voice through its route into the
// interleaved output in sub-blocks that never cross a 128-frame quantum, applies the limiter and
// hands ended sources back. Runs on the device callback thread; allocates nothing, takes no lock.

#include "Engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <xmmintrin.h>

namespace audio::web::detail {

namespace {

// Stage kinds sit in routes as plain integers, so these spare a cast at each comparison in
// runStages and computeChannelCounts. A stage of none of these three kinds falls into the last
// branch of runStages, which filters it as a biquad.
constexpr std::uint32_t kNodeKindGain = static_cast<std::uint32_t>(NodeKind::Gain);
constexpr std::uint32_t kNodeKindStereoPanner = static_cast<std::uint32_t>(NodeKind::StereoPanner);
constexpr std::uint32_t kNodeKindPanner = static_cast<std::uint32_t>(NodeKind::Panner);
// Chromium's ceiling for a buffer source's computed rate.
constexpr double kMaxPlaybackRate = 1024.0;

// Follows each change to a parameter and makes every cache built on it stale. The block cache is
// marked kNever, the epoch is raised so that no panner can keep gains settled before the change,
// and the value is published for the current clock frame.
void applyParameterCommon(RenderState& render, std::uint64_t index, std::uint32_t sequence) {
    render.blockCaches[index].block = kNever;
    ++render.parameterEpoch;
    GainState& p = render.parameters[index];
    p.sequence = sequence;
    p.publish(render.frameCounter.load(std::memory_order_relaxed));
    // A parameter that has events joins a bitmap, so the end of renderBlock publishes automated
    // parameters without scanning all of them. Index 130 sets bit 2 of word 2. The bit stays until
    // renderBlock finds the event list empty.
    if (p.eventCount != 0) {
        render.automatedSlots[index / 64] |= std::uint64_t{1} << (index % 64);
    }
}

// The stages a route keeps through a rewiring keep their filter and panner state.
void carryStageState(const Route& from, Route& to) {
    // Stages are matched by node and kind, whatever their positions in the two routes. A match
    // copies the whole old stage over the new one, so filter history, coefficients and pan gains
    // go on without a click. A stage with no match keeps what the update brought.
    for (std::uint32_t k = 0; k < to.stageCount; ++k) {
        for (std::uint32_t j = 0; j < from.stageCount; ++j) {
            if (from.stages[j].node == to.stages[k].node && from.stages[j].kind == to.stages[k].kind) {
                to.stages[k] = from.stages[j];
                break;
            }
        }
    }
}

// Installs a new route on a voice or a bus. An out-of-range index, a stale generation or an ended
// slot leaves the route as it was, yet the update is still marked consumed, since its sender waits
// on that flag and not on the outcome.
void adoptRoute(RenderState& render, const Command& c) {
    RouteUpdate* update = c.routeUpdate;
    if (update == nullptr) {
        return;
    }
    if (c.kind == CommandKind::voiceRoute) {
        if (c.index < render.voiceCapacity) {
            VoiceSlot& v = render.voices[c.index];
            // A free or finished voice belongs to the control side: its fields are not read here.
            const std::uint8_t state = v.state.load();
            // States 1 and 2 are a voice waiting for its start command and one that is playing; 3
            // is one whose end was announced while its filters still ring. The generation rejects
            // a command meant for an earlier user of the slot.
            if ((state == 1 || state == 2 || state == 3) && v.generation == c.generation) {
                // This has to come before the assignment below, which overwrites the old route and
                // with it the filter state to be carried over.
                carryStageState(v.route, update->route);
                v.route = update->route;
            }
        }
    } else if (c.index < render.buses.size()) {
        // A bus takes its level along with its route, because renderBlock orders buses by level
        // and a new route may change what the bus feeds.
        BusSlot& bus = render.buses[c.index];
        const std::uint8_t state = bus.state.load();
        if (state == 1 || state == 2) {
            carryStageState(bus.route, update->route);
            bus.route = update->route;
            bus.level = update->level;
        }
    }
    // The release store comes after the last read of the update. Once the other side sees the flag
    // it may reuse the memory, so nothing may touch `update` below this line.
    update->consumed.store(1, std::memory_order_release);
}

// A scheduled frame moved on by `delay`, short of never.
std::uint64_t framesLater(std::uint64_t frame, std::uint64_t delay) {
    // The test subtracts from the limit and does not add first, so the sum cannot wrap. Frame 1000
    // with delay 128 gives 1128; a frame too close to the top stops at kNever - 1, which still
    // counts as scheduled and not as never.
    return frame < kNever - 1 - delay ? frame + delay : kNever - 1;
}

// Dispatches by range, so it leans on the order of CommandKind: voice kinds up to voiceLoop,
// parameter kinds up to paramCurve, node kinds up to nodeReset, and bus kinds after that. Each
// range checks the index against its own table. A kind added in the wrong place would index the
// wrong table.
void applyOne(RenderState& render, const Command& c) {
    if (c.kind == CommandKind::voiceRoute || c.kind == CommandKind::busRoute) {
        adoptRoute(render, c);
        return;
    }
    const auto kind = static_cast<unsigned>(c.kind);
    if (kind <= static_cast<unsigned>(CommandKind::voiceLoop)) {
        if (c.index >= render.voiceCapacity) {
            return;
        }
        VoiceSlot& v = render.voices[c.index];
        if (v.generation != c.generation) {
            return;
        }
        // Stop times, rates and loop flags are taken while the voice waits or plays. Once it has
        // ended, they are ignored.
        const bool live = v.state == 1 || v.state == 2;
        const std::uint64_t now = render.frameCounter.load(std::memory_order_relaxed);
        switch (c.kind) {
        case CommandKind::voiceStart:
            if (v.state == 1) {
                // A task's commands arrive when it ends: when the render thread has passed the
                // batch's first start meanwhile, that start sounds at once and the batch's later
                // starts move with it.
                if (c.batchStartFrame < now && v.startFrame != kNever) {
                    v.startFrame = framesLater(v.startFrame, now - c.batchStartFrame);
                }
                v.state = 2;
                // An empty buffer whose start has arrived ends here, without waiting for
                // renderVoice. Oscillators are exempt, since they have no frame count to go by.
                if (!v.oscillator && v.frameCount == 0 && now >= v.startFrame) {
                    emitEnded(render, v, EndReason::natural, now);
                }
            }
            break;
        case CommandKind::voiceStop:
            // A stop takes effect on a playing voice alone. One still in state 1 has not been
            // started, so there is nothing to end.
            if (v.state == 2) {
                emitEnded(render, v, EndReason::stopped, now);
            }
            break;
        case CommandKind::voiceStopAt:
            if (live) {
                std::uint64_t stopFrame = c.eventFrame;
                // The stop moves by the same delay as the batch's starts, which keeps the sound's
                // length. A stop before the first start is not shifted, and kNever is kept out
                // because framesLater would turn it into a real frame.
                if (c.batchStartFrame < now && stopFrame >= c.batchStartFrame && stopFrame != kNever) {
                    stopFrame = framesLater(stopFrame, now - c.batchStartFrame);
                }
                // A stop already due ends a playing voice at once. For a waiting voice the frame
                // is stored even when it has passed, and renderVoice ends the voice by it after
                // the start command.
                if (now >= stopFrame && v.state == 2) {
                    emitEnded(render, v, EndReason::scheduled, now);
                } else {
                    v.stopFrame = stopFrame;
                }
            }
            break;
        case CommandKind::voiceRate:
            if (live) {
                // This keeps a record of the rate; renderSource takes the rate it plays at from
                // parameter plane 5.
                v.rateRecord = c.value64;
            }
            break;
        case CommandKind::voiceLoop:
            if (live) {
                v.loop = c.flag;
            }
            break;
        default:
            break;
        }
        return;
    }
    if (kind <= static_cast<unsigned>(CommandKind::paramCurve)) {
        // Parameters lie in one array by plane: plane times nodeCapacity plus the node, with the
        // listener's nine values from listenerBase on. The index arrives already worked out, so it
        // is checked against the total and not against nodeCapacity.
        if (c.index >= render.parameterCount) {
            return;
        }
        GainState& p = render.parameters[c.index];
        switch (c.kind) {
        case CommandKind::paramSet:
            p.intrinsicValue = c.value;
            break;
        case CommandKind::paramCancel:
            cancelGainEvents(p, c.eventFrame, c.seconds);
            break;
        case CommandKind::paramSetAt:
        case CommandKind::paramLinearRamp:
            insertGainEvent(render, p,
                            c.kind == CommandKind::paramSetAt ? GainEventKind::eventSet : GainEventKind::eventLinear,
                            c.value, c.eventFrame, c.nowFrame, 0.0, c.floorFrame, nullptr, 0.0, c.seconds);
            break;
        // The exponential ramp, the target and the curve arrive here. They share one call because
        // the fields one kind does not use are passed along unread, and a kind that is neither of
        // the first two is taken as a curve, so a new parameter kind needs a case of its own.
        default: {
            const GainEventKind k = c.kind == CommandKind::paramExponentialRamp ? GainEventKind::eventExponential
                                    : c.kind == CommandKind::paramTarget        ? GainEventKind::eventTarget
                                                                                : GainEventKind::eventCurve;
            insertGainEvent(render, p, k, c.value, c.eventFrame, c.nowFrame, c.timeConstantFrames, c.floorFrame,
                            c.valueCurve, c.durationFrames, c.seconds);
            break;
        }
        }
        // Shared by all parameter commands, so a new case above needs no cache handling of its
        // own.
        applyParameterCommon(render, c.index, c.sequence);
        return;
    }
    if (kind <= static_cast<unsigned>(CommandKind::nodeReset)) {
        if (c.index >= render.nodeCapacity) {
            return;
        }
        if (c.kind == CommandKind::nodeVariant) {
            render.nodeVariant[c.index] = c.selector;
        } else if (c.kind == CommandKind::pannerAttribute) {
            PannerAttributes& a = render.pannerAttributes[c.index];
            // runStages compares positions and directions, not these attributes, to decide whether
            // its gains still hold. Clearing `posed` makes it work them out again when it next
            // enters a quantum, even if nothing has moved.
            render.spatialCache[c.index].posed = 0;
            switch (c.selector) {
            case 0: a.distanceModel = static_cast<std::uint8_t>(static_cast<int>(c.value64)); break;
            case 1: a.refDistance = c.value64; break;
            case 2: a.maxDistance = c.value64; break;
            case 3: a.rolloffFactor = c.value64; break;
            case 4: a.coneInnerAngle = c.value64; break;
            case 5: a.coneOuterAngle = c.value64; break;
            case 6: a.coneOuterGain = c.value64; break;
            default: break;
            }
        } else {
            // A reset node gets all six of its parameter planes back: events cancelled, value 1,
            // sequence 0. With a capacity of 100, node 5 owns indices 5, 105, 205, 305, 405 and
            // 505. Caches and variant go too, so the node's next user inherits nothing.
            for (std::uint64_t plane = 0; plane < 6; ++plane) {
                const std::uint64_t index = plane * render.nodeCapacity + c.index;
                GainState& p = render.parameters[index];
                cancelGainEvents(p, 0, 0.0);
                p.intrinsicValue = 1.0f;
                applyParameterCommon(render, index, 0);
            }
            render.pannerAttributes[c.index] = PannerAttributes{};
            render.spatialCache[c.index] = SpatialCache{};
            render.nodeVariant[c.index] = 0;
        }
        return;
    }
    if (c.index >= render.buses.size()) {
        return;
    }
    BusSlot& bus = render.buses[c.index];
    switch (c.kind) {
    case CommandKind::busActivate:
        // Activation works from state 1 alone, so a late or repeated activate cannot revive a
        // released bus.
        if (bus.state == 1) {
            bus.state = 2;
        }
        break;
    case CommandKind::busRelease:
        // Release hands the curve and the kernel back through flags on the objects themselves, as
        // nothing is freed on this thread. After each store the other side may reclaim the object,
        // so the pointer is dropped at once. Both are returned whatever state the bus is in.
        if (bus.shaper.curve != nullptr) {
            bus.shaper.curve->released.store(1, std::memory_order_release);
            bus.shaper.curve = nullptr;
        }
        if (bus.convolver != nullptr) {
            bus.convolver->retired.store(1, std::memory_order_release);
            bus.convolver = nullptr;
        }
        if (bus.state == 1 || bus.state == 2) {
            bus.state = 3;
        }
        break;
    case CommandKind::shaperCurve:
        // The replaced curve is marked released before the new one goes in. The shaper is then
        // reset so that history built up under the old curve does not reach the new one.
        if (bus.shaper.curve != nullptr) {
            bus.shaper.curve->released.store(1, std::memory_order_release);
        }
        bus.shaper.curve = static_cast<WaveShaperCurve*>(c.shaperCurve);
        bus.shaper.reset();
        break;
    case CommandKind::shaperOversample:
        bus.shaper.oversample = c.selector;
        bus.shaper.reset();
        break;
    case CommandKind::convolverKernel:
        // The tail count and stereo hold were measured against the old kernel's length, so they
        // restart at zero with the new one. A null kernel is valid here and makes
        // renderConvolverBus put out silence.
        if (bus.convolver != nullptr) {
            bus.convolver->retired.store(1, std::memory_order_release);
        }
        bus.convolver = static_cast<ConvolverKernel*>(c.kernel);
        if (bus.convolver != nullptr) {
            bus.convolver->reset();
        }
        bus.tailCount = 0;
        bus.stereoHold = 0;
        break;
    case CommandKind::convolverChannels:
        bus.channelCount = c.selector;
        // Channel commands carry the counting mode in eventFrame. Here anything but 0 fixes the
        // count at channelCount, and 0 lets it follow the input up to that count.
        bus.explicitCount = c.eventFrame != 0 ? 1 : 0;
        bus.maxMode = 0;
        bus.discrete = c.flag;
        break;
    case CommandKind::shaperChannels:
        bus.channelCount = c.selector;
        // For the shaper, mode 2 fixes the count, 0 follows the input without a limit from
        // channelCount, and any other value follows it up to channelCount. renderBus and
        // computeChannelCounts read these flags in the same way and must stay in step.
        bus.explicitCount = c.eventFrame == 2 ? 1 : 0;
        bus.maxMode = c.eventFrame == 0 ? 1 : 0;
        bus.discrete = c.flag;
        break;
    default:
        break;
    }
}

// The biquad is the one stage kind here that keeps past samples, so it alone can sound after the
// source has ended. emitEnded and renderVoice use this to choose between a ringing tail and an
// immediate finish.
bool routeHasBiquad(const Route& route) {
    for (std::uint32_t k = 0; k < route.stageCount; ++k) {
        if (route.stages[k].kind == static_cast<std::uint8_t>(NodeKind::BiquadFilter)) {
            return true;
        }
    }
    return false;
}

// Sums the inputs named by `mask` into `out` for `n` frames at channel count `c`.
void gatherInputs(const RouteScratch& scratch, std::uint32_t mask, std::uint32_t c, MixArea& out, unsigned n) {
    // OPTIMIZATION: only rows that may hold samples are cleared.
    const std::uint32_t rowsUsed = std::min<std::uint32_t>(std::max<std::uint32_t>(c, 2), kRows);
    // Bit 0 stands for the source and bit k + 1 for stage k, so bits 0 to kMaxStages are
    // meaningful. With kMaxStages at 4, for example, the mask would be 31. Higher bits would index
    // past the areas and are cut off.
    std::uint32_t bits = mask & ((2u << kMaxStages) - 1);
    double* o0 = out.rows[0].data();
    double* o1 = out.rows[1].data();
    // OPTIMIZATION: in the mono and stereo mixes the first input is written as 0 + x, the sum the
    // cleared rows would have given, instead of clearing the rows and adding it.
    std::uint32_t cleared = 0;
    if (bits != 0 && c <= 2) {
        const MixArea& in = scratch.areas[static_cast<unsigned>(__builtin_ctz(bits))];
        const double* i0 = in.rows[0].data();
        const double* i1 = in.rows[1].data();
        for (unsigned i = 0; i < n; ++i) {
            // Adding 0.0 does change one value: negative zero comes out as positive zero, just as
            // it does in the summed path. Dropping the addition would make the two paths differ in
            // their bits.
            o0[i] = 0.0 + i0[i];
        }
        if (c == 2) {
            for (unsigned i = 0; i < n; ++i) {
                // The channel count is stored per frame, so mono and stereo frames may follow each
                // other within one block. A mono frame feeds both sides.
                o1[i] = 0.0 + (in.channels[i] == 1 ? i0[i] : i1[i]);
            }
        }
        std::copy_n(in.active.begin(), n, out.active.begin());
        // A mono mix's second row is the first's copy, made at the end.
        cleared = 2;
        // Drops the lowest set bit, the input just written, so the loop below adds the rest:
        // 0b0110 becomes 0b0100.
        bits &= bits - 1;
    } else {
        std::fill_n(out.active.begin(), n, std::uint8_t{0});
    }
    // The area may have served a wider stage before, so rows up to its old highRows are cleared as
    // well. Going from six rows to stereo with a first input written, rows 2 to 5 are zeroed and
    // highRows drops to 2.
    for (std::uint32_t r = cleared; r < std::max(rowsUsed, out.highRows); ++r) {
        std::fill_n(out.rows[r].begin(), n, 0.0);
    }
    out.highRows = rowsUsed;
    for (; bits != 0; bits &= bits - 1) {
        const MixArea& in = scratch.areas[static_cast<unsigned>(__builtin_ctz(bits))];
        const double* i0 = in.rows[0].data();
        const double* i1 = in.rows[1].data();
        // OPTIMIZATION: the mono and stereo mixes, by far the most common, are loops of their own.
        if (c <= 1) {
            for (unsigned i = 0; i < n; ++i) {
                o0[i] += i0[i];
            }
        } else if (c == 2) {
            for (unsigned i = 0; i < n; ++i) {
                o0[i] += i0[i];
                o1[i] += in.channels[i] == 1 ? i0[i] : i1[i];
            }
        } else {
            for (unsigned i = 0; i < n; ++i) {
                // Mono goes to both fronts of a four-channel mix, but to the centre alone, row 2,
                // of a six-channel one. Four channels into six keep their fronts, and their rear
                // pair moves from rows 2 and 3 to rows 4 and 5. Other pairings add row to row.
                const std::uint32_t m = in.channels[i];
                if (m == 1 && c == 4) {
                    out.rows[0][i] += in.rows[0][i];
                    out.rows[1][i] += in.rows[0][i];
                } else if (m == 1 && c == 6) {
                    out.rows[2][i] += in.rows[0][i];
                } else if (m == 4 && c == 6) {
                    out.rows[0][i] += in.rows[0][i];
                    out.rows[1][i] += in.rows[1][i];
                    out.rows[4][i] += in.rows[2][i];
                    out.rows[5][i] += in.rows[3][i];
                } else {
                    for (std::uint32_t r = 0; r < std::min(c, kRows); ++r) {
                        out.rows[r][i] += in.rows[r][i];
                    }
                }
            }
        }
        // A frame counts as active when at least one input is, even if the samples add up to zero.
        for (unsigned i = 0; i < n; ++i) {
            out.active[i] |= in.active[i];
        }
    }
    // The copy lets later code read two rows without asking for the count. The mono branch of the
    // panner scales both rows in place, and the output loops read left and right as they stand.
    if (c <= 1) {
        std::copy_n(out.rows[0].begin(), n, out.rows[1].begin());
    }
}

// The stereo panner's gains for pan `p` (clamped to `x`) in `mode` 1 (mono input) or 2 (stereo).
void panGains(ChainStage& stage, double p, float x, std::uint8_t mode) {
    // The mode doubles as the validity mark, since neither mode is 0. It has to be part of the key
    // because the same pan gives different gains for mono and stereo input.
    if (stage.panValid != mode || p != stage.lastPan) {
        if (mode == 1) {
            // Maps -1 to 1 onto a quarter circle. Pan 0 gives an angle of pi/4 and about 0.7071 on
            // both sides; pan -1 gives 1 on the left and 0 on the right.
            const float angle = (x + 1.0f) * 0.7853982f;
            stage.panLeft = std::cos(angle);
            stage.panRight = std::sin(angle);
        } else {
            // Each half of the pan range covers the quarter circle. Pan 0 gives px 1, so left is
            // nearly 0 and right is 1: nothing is folded over and both channels pass. Pan 0.5
            // gives about 0.7071 for both, so the left keeps that much and sends as much to the
            // right.
            const float px = x <= 0.0f ? x + 1.0f : x;
            stage.panLeft = std::cos(px * 1.5707964f);
            stage.panRight = std::sin(px * 1.5707964f);
        }
        stage.lastPan = p;
        stage.panValid = mode;
    }
}

// Brings the stage's coefficients up to date for frequency, detune, Q and gain, in that order. It
// is called per frame under automation, so an unchanged set returns early. It leaves the sample
// history alone, which filterRows relies on while it holds that history in a local copy.
void updateBiquad(RenderState& render, ChainStage& stage, const std::array<double, 4>& p) {
    const std::uint32_t type = render.nodeVariant[stage.node];
    if (stage.coefficientsValid && p[0] == stage.lastParameters[0] && p[1] == stage.lastParameters[1] &&
        p[2] == stage.lastParameters[2] && p[3] == stage.lastParameters[3] && type == stage.lastVariant) {
        return;
    }
    // Detune is in cents, 1200 to the octave: 440 Hz with 1200 cents gives 880 Hz. The limit of
    // 100 octaves either way keeps the power of two finite.
    const double d = std::clamp(p[1] / 1200.0, -100.0, 100.0);
    const double f = p[0] * std::exp2(d);
    // A type outside the eight known ones gets all-zero coefficients, which make the filter's
    // output zero.
    stage.coefficients = type < 8 ? biquadCoefficients(static_cast<BiquadType>(type), f, p[2], p[3], render.sampleRate)
                                  : std::array<double, 5>{};
    stage.lastParameters = p;
    stage.lastVariant = type;
    stage.coefficientsValid = 1;
}

// Filters the first R rows of `area` over `n` frames with the stage's state held in registers;
// `params` (frequency, detune, Q, gain) are looked up per frame unless null, when the
// coefficients are constant. Marks the frames where the first P rows still ring.
template <unsigned R, unsigned P>
void filterRows(RenderState& render, ChainStage& stage, MixArea& area, std::uint64_t frame, unsigned n,
                const ParameterBlock* const* params) {
    // Each row has four values: the last two inputs, then the last two outputs. The stage's own
    // copy is out of date until the state is written back after the loop, so nothing called in
    // between may read it.
    double z[4 * R];
    std::copy_n(stage.biquadState.begin(), 4 * R, z);
    std::uint32_t ringing = stage.ringingChannels;
    // OPTIMIZATION: the coefficients are held in registers, read again only after an update; the
    // rows written here could otherwise alias them and force five loads per frame.
    std::array<double, 5> k = stage.coefficients;
    for (unsigned i = 0; i < n; ++i) {
        if (params != nullptr) {
            // Parameter blocks hold one value per position in the quantum, so frame 1000 reads
            // entry 104. No sub-block crosses a quantum, so the index does not wrap partway
            // through.
            const unsigned at = (frame + i) & (kQuantum - 1);
            updateBiquad(render, stage,
                         {params[0]->values[at], params[1]->values[at], params[2]->values[at], params[3]->values[at]});
            k = stage.coefficients;
        }
        const auto& [b0, b1, b2, a1, a2] = k;
        // Direct form I, as Chromium filters: with coefficients that change per frame it gives
        // other results than the transposed form.
        for (unsigned r = 0; r < R; ++r) {
            double* w = z + 4 * r;
            const double x = area.rows[r][i];
            double y = b0 * x + b1 * w[0] + b2 * w[1] - a1 * w[2] - a2 * w[3];
            // Written as a negated comparison so that it is true for NaN as well as for infinity.
            // Clearing the history keeps one bad sample from circulating through the feedback and
            // spoiling everything after it.
            if (!(std::fabs(y) <= std::numeric_limits<double>::max())) {
                w[0] = w[1] = w[2] = w[3] = 0.0;
                y = 0.0;
            } else {
                // The older value has to be moved before the newer one is overwritten, for inputs
                // and outputs alike.
                w[1] = w[0];
                w[0] = x;
                w[3] = w[2];
                w[2] = y;
            }
            area.rows[r][i] = y;
        }
        // A frame is still ringing while some probed history value is at least 1e-12. The frame is
        // then marked active even if its input was silent, so effects further on hear the tail.
        // The verdict of the last frame stays in the stage, where computeChannelCounts reads it.
        double m = 0.0;
        for (unsigned k = 0; k < 4 * P; ++k) {
            m = std::max(m, std::fabs(z[k]));
        }
        if (m >= 1e-12) {
            ringing = P;
            area.active[i] = 1;
        } else {
            ringing = 0;
        }
    }
    std::copy_n(z, 4 * R, stage.biquadState.begin());
    stage.ringingChannels = ringing;
}

// Asks runStages to record, frame by frame, how much filter history is left once a source has
// ended. `tail` is dereferenced just when `ended` is set, so the default probe with its null
// pointer suits an ordinary run.
struct TailProbe {
    bool ended = false;
    std::array<double, kQuantum>* tail = nullptr;
};

// Runs every stage of `route` over `n` frames; area 0 holds the source. Stage k writes area k+1.
void runStages(RenderState& render, Route& route, std::uint64_t frame, unsigned n, const TailProbe& probe) {
    RouteScratch& scratch = *render.scratch;
    for (std::uint32_t k = 0; k < route.stageCount; ++k) {
        ChainStage& stage = route.stages[k];
        MixArea& area = scratch.areas[k + 1];
        // The width comes from computeChannelCounts, which has to run first in each sub-block. A
        // node counted as 0 is treated as mono.
        const std::uint32_t c = std::max<std::uint32_t>(render.nodeChannels[stage.node], 1);
        gatherInputs(scratch, route.inputMasks[k], c, area, n);
        const bool spatial = stage.kind == kNodeKindStereoPanner || stage.kind == kNodeKindPanner;
        const std::uint32_t outChannels = spatial ? 2 : c;
        std::fill_n(area.channels.begin(), n, outChannels);
        // Even a mono stage works on two rows, so that the copy in the second row stays equal to
        // the first.
        const std::uint32_t rows = std::max<std::uint32_t>(c, 2);
        if (stage.kind == kNodeKindGain) {
            const ParameterBlock& g = parameterBlock(render, stage.node, 0, frame);
            const unsigned at = frame & (kQuantum - 1);
            if (g.constant) {
                // OPTIMIZATION: a constant gain scales each row in one loop.
                const double gain = g.values[at];
                for (std::uint32_t r = 0; r < rows; ++r) {
                    double* row = area.rows[r].data();
                    for (unsigned i = 0; i < n; ++i) {
                        row[i] *= gain;
                    }
                }
            } else {
                for (std::uint32_t r = 0; r < rows; ++r) {
                    double* row = area.rows[r].data();
                    // One pointer serves the whole loop, because the sub-block ends at or before
                    // the end of the quantum that the values cover.
                    const float* gain = g.values.data() + at;
                    for (unsigned i = 0; i < n; ++i) {
                        row[i] *= static_cast<double>(gain[i]);
                    }
                }
            }
        } else if (stage.kind == kNodeKindStereoPanner) {
            const ParameterBlock& pan = parameterBlock(render, stage.node, 0, frame);
            double* row0 = area.rows[0].data();
            double* row1 = area.rows[1].data();
            // The width of the whole node picks the pan law. A mono frame mixed into a stereo
            // stage was already doubled by gatherInputs and is panned as stereo.
            const std::uint8_t mode = c <= 1 ? 1 : 2;
            if (pan.constant && n != 0) {
                // OPTIMIZATION: a constant pan works out its gains once and pans in plain loops.
                const double p = pan.values[frame & (kQuantum - 1)];
                const float x = static_cast<float>(std::clamp(p, -1.0, 1.0));
                panGains(stage, p, x, mode);
                const double left = stage.panLeft;
                const double right = stage.panRight;
                if (mode == 1) {
                    for (unsigned i = 0; i < n; ++i) {
                        const double in = row0[i];
                        row0[i] = in * left;
                        row1[i] = in * right;
                    }
                } else if (x <= 0.0f) {
                    for (unsigned i = 0; i < n; ++i) {
                        const double l = row0[i];
                        const double r = row1[i];
                        row0[i] = l + r * left;
                        row1[i] = r * right;
                    }
                } else {
                    for (unsigned i = 0; i < n; ++i) {
                        const double l = row0[i];
                        const double r = row1[i];
                        row0[i] = l * left;
                        row1[i] = r + l * right;
                    }
                }
            } else {
                for (unsigned i = 0; i < n; ++i) {
                    const double p = pan.values[(frame + i) & (kQuantum - 1)];
                    const float x = static_cast<float>(std::clamp(p, -1.0, 1.0));
                    panGains(stage, p, x, mode);
                    if (mode == 1) {
                        // Mono: equal power across both outputs.
                        const double in = row0[i];
                        row0[i] = in * stage.panLeft;
                        row1[i] = in * stage.panRight;
                    } else {
                        // Stereo: the far channel is folded into the near one, so nothing is lost
                        // at the extremes and pan 0 passes both channels unchanged.
                        const double l = row0[i];
                        const double r = row1[i];
                        if (x <= 0.0f) {
                            row0[i] = l + r * stage.panLeft;
                            row1[i] = r * stage.panRight;
                        } else {
                            row0[i] = l * stage.panLeft;
                            row1[i] = r + l * stage.panRight;
                        }
                    }
                }
            }
            // The mix may have filled more than two rows, but a panner puts out two. What lies
            // above would otherwise be read as sound by a later stage that works with more
            // channels.
            for (std::uint32_t r = 2; r < area.highRows; ++r) {
                std::fill_n(area.rows[r].begin(), n, 0.0);
            }
            area.highRows = 2;
        } else if (stage.kind == kNodeKindPanner) {
            // The cache belongs to the node and not to the stage, so voices routed through the
            // same panner share one calculation per quantum.
            SpatialCache& cache = render.spatialCache[stage.node];
            const std::uint64_t q = frame / kQuantum;
            // OPTIMIZATION: gains worked out from inputs that were all settled, with no parameter
            // changed since, hold for the later blocks.
            if (cache.block != q && cache.posed != 0 && cache.settledEpoch == render.parameterEpoch &&
                cache.block != kNever && q > cache.block) {
                cache.block = q;
            }
            if (cache.block != q) {
                // If the quantum before was worked out, the pose is read at this one's first
                // frame; after a gap or on first use, at its last. For quantum 10 that is frame
                // 1280 or frame 1407.
                const std::uint64_t at = (cache.block != kNever && cache.block + 1 == q) ? q * kQuantum
                                                                                          : q * kQuantum + kQuantum - 1;
                SpatialPose pose;
                ListenerPose listener;
                for (int a = 0; a < 3; ++a) {
                    // Planes 0 to 2 hold the position and planes 3 to 5 the orientation. The
                    // listener has nine values in a row: position, forward, up.
                    pose.position[a] = render.parameters[a * render.nodeCapacity + stage.node].valueAt(at);
                    pose.orientation[a] = render.parameters[(3 + a) * render.nodeCapacity + stage.node].valueAt(at);
                    listener.position[a] = render.parameters[render.listenerBase + a].valueAt(at);
                    listener.forward[a] = render.parameters[render.listenerBase + 3 + a].valueAt(at);
                    listener.up[a] = render.parameters[render.listenerBase + 6 + a].valueAt(at);
                }
                cache.block = q;
                bool settled = true;
                for (int a = 0; a < 3; ++a) {
                    settled = settled && render.parameters[a * render.nodeCapacity + stage.node].settledFrom(at) &&
                              render.parameters[(3 + a) * render.nodeCapacity + stage.node].settledFrom(at);
                }
                for (int a = 0; a < 9; ++a) {
                    settled = settled && render.parameters[render.listenerBase + a].settledFrom(at);
                }
                // All fifteen inputs must have stopped changing for the gains to outlast this
                // quantum. Otherwise kNever is stored, which the running epoch does not match, and
                // the next quantum works the pose out afresh.
                cache.settledEpoch = settled ? render.parameterEpoch : kNever;
                std::array<double, 15> inputs{};
                for (int a = 0; a < 3; ++a) {
                    inputs[a] = pose.position[a];
                    inputs[3 + a] = pose.orientation[a];
                    inputs[6 + a] = listener.position[a];
                    inputs[9 + a] = listener.forward[a];
                    inputs[12 + a] = listener.up[a];
                }
                // OPTIMIZATION: a panner and a listener that have not moved keep their gains.
                if (cache.posed == 0 || std::memcmp(inputs.data(), cache.inputs.data(), sizeof inputs) != 0) {
                    cache.inputs = inputs;
                    cache.posed = 1;
                    const auto [l, r] = spatialGains(render.pannerAttributes[stage.node], pose, listener);
                    cache.right = r;
                    // A stereo input pans as the equal-power law does for two channels: the far
                    // channel folds into the near one, so nothing is lost and the centre keeps its
                    // level.
                    const SpatialPlacement placed = spatialPlacement(render.pannerAttributes[stage.node], pose, listener);
                    const double g = std::isfinite(placed.gain) ? placed.gain : 0.0;
                    // Maps either side onto 0 to 1. An azimuth of -30 gives 60/90, an angle of 60
                    // degrees, hence 0.5 of the gain folded to the left and 0.866 kept on the
                    // right. Straight ahead gives 1, so nothing is folded.
                    const double x = placed.azimuth <= 0.0 ? (placed.azimuth + 90.0) / 90.0 : placed.azimuth / 90.0;
                    cache.stereoLeft = std::cos(x * 1.5707963267948966) * g;
                    cache.stereoRight = std::sin(x * 1.5707963267948966) * g;
                    cache.leftNear = placed.azimuth <= 0.0 ? 1 : 0;
                    cache.left = std::isfinite(placed.gain) ? l : 0.0;
                }
            }
            // OPTIMIZATION: the gains are read once; the rows written here could otherwise alias
            // them and force a reload per frame.
            double* row0 = area.rows[0].data();
            double* row1 = area.rows[1].data();
            // gatherInputs has left the same mono signal in both rows, so each row is scaled by
            // the gain of its own ear.
            if (c <= 1) {
                const double left = cache.left;
                const double right = cache.right;
                for (unsigned i = 0; i < n; ++i) {
                    row0[i] *= left;
                    row1[i] *= right;
                }
            } else {
                // The two stored gains are the cosine and sine of one angle times the distance and
                // cone gain, so their hypotenuse gives that gain back: 0.5 and 0.866 give 1. The
                // near channel is passed at this level and the far one is split.
                const double g = std::hypot(cache.stereoLeft, cache.stereoRight);
                const double left = cache.stereoLeft;
                const double right = cache.stereoRight;
                if (cache.leftNear) {
                    for (unsigned i = 0; i < n; ++i) {
                        const double l = row0[i];
                        const double r = row1[i];
                        row0[i] = l * g + r * left;
                        row1[i] = r * right;
                    }
                } else {
                    for (unsigned i = 0; i < n; ++i) {
                        const double l = row0[i];
                        const double r = row1[i];
                        row0[i] = l * left;
                        row1[i] = r * g + l * right;
                    }
                }
            }
            for (std::uint32_t r = 2; r < area.highRows; ++r) {
                std::fill_n(area.rows[r].begin(), n, 0.0);
            }
            area.highRows = 2;
        } else {
            // Planes 1 to 4 hold frequency, detune, Q and gain for a filter. Plane 0 is the value
            // that the gain and stereo panner stages read.
            const ParameterBlock& fq = parameterBlock(render, stage.node, 1, frame);
            const ParameterBlock& dt = parameterBlock(render, stage.node, 2, frame);
            const ParameterBlock& qq = parameterBlock(render, stage.node, 3, frame);
            const ParameterBlock& gn = parameterBlock(render, stage.node, 4, frame);
            const bool constant = fq.constant && dt.constant && qq.constant && gn.constant;
            // With all four constant, one update serves the whole sub-block and filterRows gets a
            // null pointer. If even one varies, all four are read again for each frame.
            if (constant) {
                const unsigned at = frame & (kQuantum - 1);
                updateBiquad(render, stage, {fq.values[at], dt.values[at], qq.values[at], gn.values[at]});
            }
            const std::uint32_t probeRows = std::max<std::uint32_t>(c, 1);
            // OPTIMIZATION: a mono input is mirrored into the second row. While that row's filter
            // state equals the first's it is the same filter over the same samples, so only the
            // first row is filtered and its state is copied over afterwards.
            const bool mirrored = c <= 1 && rows == 2 && !probe.ended &&
                                  std::memcmp(&stage.biquadState[0], &stage.biquadState[4], 4 * sizeof(double)) == 0;
            const std::uint32_t filtered = mirrored ? 1 : rows;
            const ParameterBlock* params[4] = {&fq, &dt, &qq, &gn};
            // OPTIMIZATION: mono and stereo filter with their state in registers.
            const bool fast = !probe.ended && filtered <= 2 && probeRows <= filtered;
            // Three shapes take the fast path: mono whose rows share their state, mono whose rows
            // have different histories, as after stereo input, and stereo. The second filters both
            // rows but lets the first alone decide whether the filter rings.
            if (fast && filtered == 1) {
                filterRows<1, 1>(render, stage, area, frame, n, constant ? nullptr : params);
            } else if (fast && probeRows == 1) {
                filterRows<2, 1>(render, stage, area, frame, n, constant ? nullptr : params);
            } else if (fast) {
                filterRows<2, 2>(render, stage, area, frame, n, constant ? nullptr : params);
            }
            // Does the same arithmetic as filterRows for what the fast path leaves out: more than
            // two rows, or an ended source whose tail is being measured. The two must be changed
            // together, or the sound would shift when a voice ends.
            for (unsigned i = 0; i < n && !fast; ++i) {
                if (!constant) {
                    const unsigned at = (frame + i) & (kQuantum - 1);
                    updateBiquad(render, stage, {fq.values[at], dt.values[at], qq.values[at], gn.values[at]});
                }
                const auto& [b0, b1, b2, a1, a2] = stage.coefficients;
                // Direct form I, as Chromium filters: with coefficients that change per frame it
                // gives other results than the transposed form.
                for (std::uint32_t r = 0; r < filtered; ++r) {
                    double* z = &stage.biquadState[4 * r];
                    const double x = area.rows[r][i];
                    double y = b0 * x + b1 * z[0] + b2 * z[1] - a1 * z[2] - a2 * z[3];
                    if (!(std::fabs(y) <= std::numeric_limits<double>::max())) {
                        z[0] = z[1] = z[2] = z[3] = 0.0;
                        y = 0.0;
                    } else {
                        z[1] = z[0];
                        z[0] = x;
                        z[3] = z[2];
                        z[2] = y;
                    }
                    area.rows[r][i] = y;
                }
                double m = 0.0;
                for (std::uint32_t r = 0; r < probeRows; ++r) {
                    for (int k = 0; k < 4; ++k) {
                        m = std::max(m, std::fabs(stage.biquadState[4 * r + k]));
                    }
                }
                if (m >= 1e-12) {
                    stage.ringingChannels = probeRows;
                    area.active[i] = 1;
                } else {
                    stage.ringingChannels = 0;
                }
                if (probe.ended) {
                    // The tail looks at the history of all rows, including those left from an
                    // earlier, wider input. The maximum is kept because several filters of one
                    // route write to the same entry, and the tail lasts as long as the slowest of
                    // them.
                    double all = 0.0;
                    for (std::uint32_t r = 0; r < 4 * kRows; ++r) {
                        all = std::max(all, std::fabs(stage.biquadState[r]));
                    }
                    (*probe.tail)[i] = std::max((*probe.tail)[i], all);
                }
            }
            if (mirrored) {
                // Without this the second row's history would fall behind, the comparison above
                // would fail in the next block, and a change to stereo would start the right
                // channel from stale state.
                std::copy_n(&stage.biquadState[0], 4, &stage.biquadState[4]);
            }
            if (c <= 1) {
                std::copy_n(area.rows[0].begin(), n, area.rows[1].begin());
            }
        }
    }
}

// Adds up, for one frame, the areas a link draws on. The first two rows are all that leave a
// route. The count starts at 1, so an empty mask gives silence with a mono count.
void linkSums(const RouteScratch& scratch, const RouteLink& link, unsigned i, double& l, double& r, std::uint32_t& m) {
    l = r = 0.0;
    m = 1;
    for (std::uint32_t bits = link.mask; bits != 0; bits &= bits - 1) {
        const MixArea& area = scratch.areas[static_cast<unsigned>(__builtin_ctz(bits))];
        l += area.rows[0][i];
        r += area.rows[1][i];
        m = std::max(m, area.channels[i]);
    }
}

// `out` and `q` start from different places: `out` already points at the first frame to write,
// while `q` is the offset into the bus inputs, which are filled from the start of the sub-block.
// Everything is added, so the targets must have been cleared beforehand.
void writeOutputs(RenderState& render, const Route& route, float* out, unsigned q, unsigned n) {
    const RouteScratch& scratch = *render.scratch;
    const std::uint32_t channels = render.channels;
    // Each frame takes the links in order, so running the links one after another over the whole
    // block adds the same values in the same order.
    for (std::uint32_t k = 0; k < route.linkCount; ++k) {
        const RouteLink& link = route.links[k];
        // A mask with one bit set gives 0 when ANDed with itself less one: 0b0100 & 0b0011 is 0,
        // while 0b0110 & 0b0101 is not. The empty mask would pass too and is excluded, since
        // counting its trailing zeros is undefined.
        if (link.bus == kNone32 && (link.mask & (link.mask - 1)) == 0 && link.mask != 0 && channels == 2) {
            // OPTIMIZATION: one stage into a stereo destination, in a loop of its own.
            const MixArea& area = scratch.areas[static_cast<unsigned>(__builtin_ctz(link.mask))];
            const double* left = area.rows[0].data();
            const double* right = area.rows[1].data();
            for (unsigned i = 0; i < n; ++i) {
                out[2 * i] += static_cast<float>(0.0 + left[i]);
                out[2 * i + 1] += static_cast<float>(0.0 + right[i]);
            }
            continue;
        }
        if (link.bus != kNone32 && (link.mask & (link.mask - 1)) == 0 && link.mask != 0) {
            // OPTIMIZATION: one stage into a shared effect's bus, in a loop of its own.
            const MixArea& area = scratch.areas[static_cast<unsigned>(__builtin_ctz(link.mask))];
            BusSlot& bus = render.buses[link.bus];
            const double* left = area.rows[0].data();
            const double* right = area.rows[1].data();
            double* busLeft = bus.input[0].data() + q;
            double* busRight = bus.input[1].data() + q;
            for (unsigned i = 0; i < n; ++i) {
                busLeft[i] += 0.0 + left[i];
                busRight[i] += 0.0 + right[i];
            }
            std::uint32_t* counts = bus.inputChannels.data() + q;
            std::uint8_t* active = bus.inputActive.data() + q;
            for (unsigned i = 0; i < n; ++i) {
                const std::uint32_t m = std::max<std::uint32_t>(1, area.channels[i]);
                // A bus takes two channels at most, and its count for a frame is the largest any
                // feeder brought. renderBlock sets it to 1 before the first feeder runs.
                counts[i] = std::max(counts[i], std::min<std::uint32_t>(m, 2));
                active[i] |= area.active[i] != 0 ? 1 : 0;
            }
            continue;
        }
        for (unsigned i = 0; i < n; ++i) {
            double l = 0.0;
            double r = 0.0;
            std::uint32_t m = 1;
            linkSums(scratch, link, i, l, r, m);
            if (link.bus != kNone32) {
                // A shared effect's bus: mono and stereo signals add up as they come.
                BusSlot& bus = render.buses[link.bus];
                bus.input[0][q + i] += l;
                bus.input[1][q + i] += r;
                bus.inputChannels[q + i] = std::max(bus.inputChannels[q + i], std::min<std::uint32_t>(m, 2));
                bool active = false;
                for (std::uint32_t bits = link.mask; bits != 0; bits &= bits - 1) {
                    active |= scratch.areas[static_cast<unsigned>(__builtin_ctz(bits))].active[i] != 0;
                }
                bus.inputActive[q + i] |= active ? 1 : 0;
                continue;
            }
            float* frame = out + static_cast<std::size_t>(i) * channels;
            // For a mono device, a stereo frame is averaged and a mono frame is taken as it is;
            // averaging would give the same, since both rows are equal. On a wider device the
            // first two channels get sound and the rest stay at zero.
            if (channels == 1) {
                frame[0] += m < 2 ? static_cast<float>(l) : static_cast<float>((l + r) * 0.5);
            } else {
                frame[0] += static_cast<float>(l);
                frame[1] += static_cast<float>(r);
            }
        }
    }
}

// Renders `n` frames of a route whose source is in area 0. Returns the frames rendered in the low
// 32 bits and bit 32 when an ended route's tail fell silent.
std::uint64_t renderRouteBlock(RenderState& render, Route& route, std::uint64_t frame, float* out, unsigned q,
                               unsigned n, bool ended, std::uint64_t tailFrames) {
    // Running the stages changes their filter history, so an ended route is saved first. If the
    // tail turns out to die partway, the run can be repeated from the same state up to exactly
    // that frame.
    RouteScratch& scratch = *render.scratch;
    TailProbe probe{ended, &scratch.tail};
    if (ended) {
        scratch.saved = route;
        std::fill_n(scratch.tail.begin(), n, 0.0);
    }
    runStages(render, route, frame, n, probe);
    std::uint64_t finished = 0;
    if (ended) {
        for (unsigned i = 0; i < n; ++i) {
            double m = scratch.tail[i];
            for (std::uint32_t k = 0; k < route.linkCount; ++k) {
                double l = 0.0;
                double r = 0.0;
                std::uint32_t ch = 1;
                linkSums(scratch, route.links[k], i, l, r, ch);
                m = std::max({m, std::fabs(l), std::fabs(r)});
            }
            // The tail is over when filter history and route output are both under 1e-12, or when
            // it has lasted ten seconds, 480000 frames at 48 kHz. The limit stops a filter that
            // never decays from holding its voice forever.
            if (m < 1e-12 || 10.0 * render.sampleRate <= static_cast<double>(tailFrames + 1 + i)) {
                if (i + 1 < n) {
                    // Render exactly up to the silent frame, from the state saved on entry.
                    route = scratch.saved;
                    // Area 0 still holds the input, because the stages write from area 1 on.
                    // Nothing has been sent to the outputs yet either, so the second run adds no
                    // frame twice.
                    runStages(render, route, frame, i + 1, TailProbe{});
                    writeOutputs(render, route, out, q, i + 1);
                    return (i + 1) | (std::uint64_t{1} << 32);
                }
                // Silence on the very last frame means the first run already stopped at the right
                // place, so it is not repeated.
                finished = std::uint64_t{1} << 32;
                break;
            }
        }
    }
    writeOutputs(render, route, out, q, n);
    return n | finished;
}

// Clears the rows of `area` from `top` on in every frame: afterwards only rows below it may hold
// samples.
void zeroRowsFrom(MixArea& area, std::uint32_t top) {
    for (std::uint32_t r = top; r < area.highRows; ++r) {
        // Whole rows are cleared, not just the frames of this sub-block, because highRows then
        // vouches for the full length of the rows above it.
        area.rows[r].fill(0.0);
    }
    area.highRows = top;
}

// Fills area 0 with up to `limit` frames of the voice's source starting at clock frame `frame`.
unsigned renderSource(RenderState& render, VoiceSlot& v, std::uint64_t frame, unsigned limit) {
    MixArea& area = render.scratch->areas[0];
    // The low 32 bits of the handle are the node's index, used for its parameters and its variant.
    const std::uint32_t node = static_cast<std::uint32_t>(v.sourceHandle & 0xFFFFFFFFu);
    unsigned i = 0;
    // OPTIMIZATION: the rows above the source's channels are cleared once, not frame by frame.
    zeroRowsFrom(area, v.oscillator ? 2 : std::min<std::uint32_t>(std::max<std::uint32_t>(v.channelCount, 2), kRows));
    if (v.oscillator) {
        const ParameterBlock& fq = parameterBlock(render, node, 1, frame);
        const ParameterBlock& dt = parameterBlock(render, node, 2, frame);
        const std::uint32_t type = render.nodeVariant[node];
        const double nyquist = render.sampleRate * 0.5;
        const double scale = render.oscillatorScale[type < 4 ? type : 0];
        // The detune factor and the wave's plan are worked out again only when their inputs change.
        float lastDetune = 0.0f;
        double detuneFactor = 1.0;
        // First the phases (row 1) and the frequencies, frame by frame; then the samples (row 0),
        // in runs of one frequency and so of one plan.
        std::array<double, kQuantum> absHz;
        double* phase = area.rows[1].data();
        double* out = area.rows[0].data();
        // OPTIMIZATION: the voice's running values live in registers through the loop; the rows
        // written here could otherwise alias them and force a store and a load per frame.
        double running = v.phase;
        double consumed = v.consumedFrames;
        double position = v.position;
        const double rateRatio = v.rateRatio;
        const double rate = render.sampleRate;
        const std::uint64_t stopFrame = v.stopFrame;
        const double durationFrames = v.durationFrames;
        for (; i < limit; ++i) {
            const std::uint64_t f = frame + i;
            // The stop and the duration are checked for each frame, so an oscillator ends on the
            // exact frame and the returned count is short. renderVoice then finds out which of the
            // two it was.
            if (f >= stopFrame || consumed >= durationFrames) {
                break;
            }
            const unsigned at = f & (kQuantum - 1);
            // The start values match each other, as no detune means a factor of 1, so a voice
            // without detune does not call exp2 at all.
            if (dt.values[at] != lastDetune) {
                lastDetune = dt.values[at];
                detuneFactor = std::exp2(std::clamp(lastDetune / 1200.0, -100.0, 100.0));
            }
            double hz = fq.values[at] * detuneFactor;
            // A negative frequency is allowed and runs the phase backward. The wave's plan depends
            // on the absolute value, which is kept separately.
            hz = std::clamp(hz, -nyquist, nyquist);
            phase[i] = running;
            absHz[i] = std::fabs(hz);
            const double x = running + hz / rate;
            // Subtracting the floor wraps both ways: 1.25 becomes 0.25, and 0.1 - 0.25 = -0.15
            // becomes 0.85.
            running = x - std::floor(x);
            consumed += 1.0;
            position += rateRatio;
        }
        v.phase = running;
        v.consumedFrames = consumed;
        v.position = position;
        std::fill_n(area.channels.begin(), i, 1u);
        std::fill_n(area.active.begin(), i, std::uint8_t{1});
        if (type == 0) {
            for (unsigned k = 0; k < i; ++k) {
                out[k] = std::sin(2.0 * M_PI * phase[k]);
            }
        } else {
            // Frames of equal frequency share one plan, so a steady tone is a single call and a
            // sweep may need one per frame.
            for (unsigned s = 0; s < i;) {
                unsigned e = s + 1;
                while (e < i && absHz[e] == absHz[s]) {
                    ++e;
                }
                waveBlock(memoisedWavePlan(render, type, absHz[s]), phase + s, out + s, e - s);
                s = e;
            }
            // Square and sawtooth would otherwise be about 1.4 dB louder than Chromium's.
            for (unsigned k = 0; k < i; ++k) {
                out[k] *= scale;
            }
        }
        // The oscillator is mono and its second row has to mirror the first. That row held the
        // phases until now, so the copy has to come last.
        std::copy_n(out, i, phase);
        return i;
    }
    const ParameterBlock& rate = parameterBlock(render, node, 5, frame);
    const std::uint64_t count = v.frameCount;
    if (rate.constant && (v.channelCount == 1 || v.channelCount == 2) && count != 0 && v.channelData[0] != nullptr &&
        (v.channelCount == 1 || v.channelData[1] != nullptr)) {
        // OPTIMIZATION: at a constant rate, away from the buffer's and the loop's end, a frame is
        // two reads and an interpolation per channel. The first frame that is not hands over to
        // the full loop below, which works it out the same way.
        const double end = v.loop ? v.loopEndFrame : static_cast<double>(count);
        // `r` counts towards the duration, while `step` moves through the buffer and also takes in
        // the rate ratio. At rate 1 and ratio 0.5 a frame uses up one frame of duration but half a
        // frame of the buffer.
        const double r = std::clamp(static_cast<double>(rate.values[frame & (kQuantum - 1)]), 0.0, kMaxPlaybackRate);
        const double step = r * v.rateRatio;
        const float* d0 = v.channelData[0];
        // For a mono buffer this is the same pointer as d0, so the second row comes out as the
        // mirror the stages expect.
        const float* d1 = v.channelData[v.channelCount - 1];
        double position = v.position;
        double consumed = v.consumedFrames;
        double* row0 = area.rows[0].data();
        double* row1 = area.rows[1].data();
        // OPTIMIZATION: the voice's fields are read once; the rows written here could otherwise
        // alias them and force a reload per frame.
        const std::uint64_t stopFrame = v.stopFrame;
        const double durationFrames = v.durationFrames;
        const bool loop = v.loop;
        const unsigned first = i;
        for (; i < limit; ++i) {
            if (frame + i >= stopFrame || consumed >= durationFrames || position >= end) {
                break;
            }
            // A position before the buffer reads the first frame, although the position itself
            // goes on advancing from its negative value.
            const double p = std::max(position, 0.0);
            const auto j = static_cast<std::uint64_t>(p);
            // The interpolation needs frame j + 1. When that lies past the buffer or on the loop's
            // end, another neighbour has to be chosen, which the full loop does.
            if (j + 1 >= count || (loop && static_cast<double>(j + 1) >= end)) {
                break;
            }
            const float t = static_cast<float>(p - static_cast<double>(j));
            row0[i] = (d0[j + 1] - d0[j]) * t + d0[j];
            row1[i] = (d1[j + 1] - d1[j]) * t + d1[j];
            consumed += r;
            position += step;
        }
        std::fill(area.channels.begin() + first, area.channels.begin() + i, v.channelCount);
        std::fill(area.active.begin() + first, area.active.begin() + i, std::uint8_t{1});
        // Position and duration are written back before the full loop starts, so it goes on from
        // the exact frame where this one stopped.
        v.position = position;
        v.consumedFrames = consumed;
    }
    // Besides finishing what the fast loop left, this renders whole blocks for a varying rate,
    // more than two channels or a channel without data.
    for (; i < limit; ++i) {
        const std::uint64_t f = frame + i;
        const double end = v.loop ? v.loopEndFrame : static_cast<double>(count);
        if (f >= v.stopFrame || v.consumedFrames >= v.durationFrames || v.position >= end) {
            break;
        }
        const double p = std::max(v.position, 0.0);
        const auto j = static_cast<std::uint64_t>(p);
        const float t = static_cast<float>(p - static_cast<double>(j));
        for (std::uint32_t c = 0; c < v.channelCount; ++c) {
            const float* d = v.channelData[c];
            float s = 0.0f;
            // A channel without data or an empty buffer gives silence, while the position still
            // advances and the voice ends at its usual time.
            if (d != nullptr && count != 0) {
                // The frame before the loop's end blends into the loop's first frame. With a loop
                // from 100 to 200 and position 199.25, the result lies a quarter of the way from
                // sample 199 to sample 100, so the seam has no step.
                if (v.loop && static_cast<double>(j + 1) >= end) {
                    const auto first = std::min(static_cast<std::uint64_t>(v.loopStartFrame), count - 1);
                    s = d[j] + (d[first] - d[j]) * t;
                } else if (j + 1 < count) {
                    s = (d[j + 1] - d[j]) * t + d[j];
                } else if (v.loop) {
                    s = d[count - 1] + (d[0] - d[count - 1]) * t;
                } else if (count >= 2) {
                    // Past the last frame Chromium carries the final slope on rather than holding
                    // the last sample; doing the same keeps fractional-rate playback alike.
                    s = d[count - 1] + (d[count - 1] - d[count - 2]) * t;
                } else {
                    // One single frame has no slope to carry on, so its value is held.
                    s = d[count - 1];
                }
            }
            area.rows[c][i] = s;
        }
        if (v.channelCount == 1) {
            area.rows[1][i] = area.rows[0][i];
        }
        area.channels[i] = v.channelCount;
        area.active[i] = 1;
        // A negative or runaway rate would read outside the buffer; keep it in [0, 1024].
        const double r = std::clamp(static_cast<double>(rate.values[f & (kQuantum - 1)]), 0.0, kMaxPlaybackRate);
        v.consumedFrames += r;
        v.position += r * v.rateRatio;
    }
    // Fewer frames than asked for means a stop, the duration, the buffer's end or the loop's end
    // was reached. The wrap to the loop's start is left to renderVoice.
    return i;
}

// Notes the end but leaves the voice's state alone. The event goes out at the end of renderBlock,
// once all ends of the callback are known and can be sorted. endedEmitted is set already here,
// because it is what makes renderVoice stop reading the source.
void recordEnd(RenderState& render, VoiceSlot& v, std::uint32_t slot, EndReason reason, std::uint64_t frame) {
    v.endReason = static_cast<std::uint8_t>(reason);
    v.endFrame = frame;
    v.endedEmitted = 1;
    if (render.endedThisCallbackCount < render.endedThisCallback.size()) {
        render.endedThisCallback[render.endedThisCallbackCount++] = slot;
    }
}

// Plays one voice over frames s to e of the callback. Each turn of the loop settles one question
// about the current frame, such as stop, start, duration or wrap, and then renders as far as the
// source goes. After an end, the rest of the sub-block feeds silence through the filters.
void renderVoice(RenderState& render, VoiceSlot& v, std::uint32_t slot, std::uint64_t f0, unsigned s, unsigned e,
                 float* out) {
    unsigned pos = s;
    while (!v.endedEmitted && pos < e) {
        const std::uint64_t frame = f0 + pos;
        // Checked before the start, so a voice whose stop is not after its start ends without a
        // sound.
        if (frame >= v.stopFrame) {
            recordEnd(render, v, slot, EndReason::scheduled, frame);
            break;
        }
        if (frame < v.startFrame) {
            // Jumps straight to the start frame or to the end of the sub-block, whichever comes
            // first. A start 40 frames in leaves those 40 untouched and plays from there, so
            // starts are exact to the frame.
            const std::uint64_t skip = std::min<std::uint64_t>(v.startFrame - frame, e - pos);
            pos += static_cast<unsigned>(skip);
            continue;
        }
        if (v.consumedFrames >= v.durationFrames) {
            recordEnd(render, v, slot, EndReason::natural, frame);
            break;
        }
        if (!v.oscillator && v.position >= (v.loop ? v.loopEndFrame : static_cast<double>(v.frameCount))) {
            bool goOn = false;
            const double span = v.loopEndFrame - v.loopStartFrame;
            if (v.loop && v.frameCount != 0 && span > 0.0) {
                // fmod keeps the overshoot and so the pitch: with a loop from 100 to 200, position
                // 200.5 goes on at 100.5 and 450 at 150. An empty buffer, a loop without length or
                // a result that is not finite ends the voice.
                v.position = v.loopStartFrame + std::fmod(v.position - v.loopStartFrame, span);
                goOn = std::isfinite(v.position);
            }
            if (!goOn) {
                recordEnd(render, v, slot, EndReason::natural, frame);
                break;
            }
        }
        const unsigned n = renderSource(render, v, frame, e - pos);
        if (n == 0) {
            // The source could not produce a frame: the loop above decides why on the next turn;
            // a zero-length looping buffer is refused before this point.
            if (v.position >= static_cast<double>(v.frameCount) && !v.loop) {
                continue;
            }
            if (frame >= v.stopFrame || v.consumedFrames >= v.durationFrames) {
                continue;
            }
            // Ends the voice if no known reason explains the empty result. Without this the loop
            // would spin forever on the callback thread, since `pos` did not move.
            recordEnd(render, v, slot, EndReason::natural, frame);
            break;
        }
        renderRouteBlock(render, v.route, frame, out + static_cast<std::size_t>(render.channels) * pos, pos - s, n,
                         false, 0);
        pos += n;
    }
    if (!v.endedEmitted || pos >= e) {
        if (v.endedEmitted && !routeHasBiquad(v.route)) {
            v.routeFinished = 1;
        }
        return;
    }
    // Without a filter nothing can ring, so the route is finished on the frame where the source
    // ends.
    if (!routeHasBiquad(v.route)) {
        v.routeFinished = 1;
        return;
    }
    // Feeds silence in and lets the filters ring out. The frames are marked inactive, and the
    // filters mark them active again while they still sound. tailFrames adds up over the
    // callbacks, which is what makes the ten-second limit work.
    while (pos < e && !v.routeFinished) {
        MixArea& area = render.scratch->areas[0];
        const unsigned n = e - pos;
        for (std::uint32_t r = 0; r < kRows; ++r) {
            std::fill_n(area.rows[r].begin(), n, 0.0);
        }
        std::fill_n(area.channels.begin(), n, v.oscillator ? 1u : std::max<std::uint32_t>(v.channelCount, 1));
        std::fill_n(area.active.begin(), n, std::uint8_t{0});
        const std::uint64_t result = renderRouteBlock(render, v.route, f0 + pos,
                                                      out + static_cast<std::size_t>(render.channels) * pos, pos - s,
                                                      n, true, v.tailFrames);
        // The low half of the result is the number of frames rendered, which is less than asked
        // for when the tail died partway.
        const unsigned done = static_cast<unsigned>(result & 0xFFFFFFFFu);
        v.tailFrames += done;
        pos += done;
        if (result >> 32) {
            // The voice becomes finished at the end of the block: once it is, the control side
            // may reclaim it at any moment, so nothing here may touch it after that store.
            v.routeFinished = 1;
        }
    }
}

// Writes the bus's processed left and right into area 0 with the counts and flags found.
void fillStereo(MixArea& area, const BusSlot& bus, unsigned len) {
    for (unsigned j = 0; j < len; ++j) {
        area.rows[0][j] = bus.left[j];
        area.rows[1][j] = bus.right[j];
        for (std::uint32_t r = 2; r < kRows; ++r) {
            area.rows[r][j] = 0.0;
        }
    }
}

// Convolves in as long runs as it can: a run opens at the first frame with input or tail left, and
// closes when the tail runs out or the sub-block ends. runStart equal to len means that no run is
// open.
void renderConvolverBus(RenderState& render, BusSlot& bus, std::uint64_t frame, float* out, unsigned len) {
    MixArea& area = render.scratch->areas[0];
    ConvolverKernel* kernel = bus.convolver;
    const std::uint64_t t = kernel != nullptr ? kernel->length() : 0;
    const std::uint32_t k = kernel != nullptr ? kernel->channels() : 1;
    unsigned runStart = len;
    for (unsigned j = 0; j < len; ++j) {
        const std::uint32_t input = bus.inputChannels[j];
        // With an explicit count the bus is as wide as it was set; otherwise it is as wide as the
        // input, up to that setting.
        const std::uint32_t c = bus.explicitCount ? bus.channelCount : std::min(bus.channelCount, input);
        float l = static_cast<float>(bus.input[0][j]);
        float r = static_cast<float>(bus.input[1][j]);
        if (c == 1) {
            // Stereo going into a mono bus is averaged. In discrete mode the right channel is
            // dropped and the left kept as it is.
            if (input > 1 && !bus.discrete) {
                l = (l + r) * 0.5f;
            }
            r = l;
        }
        bus.left[j] = l;
        bus.right[j] = r;
        const auto silent = [&] {
            bus.left[j] = bus.right[j] = 0.0f;
            area.channels[j] = 1;
            area.active[j] = 0;
        };
        if (kernel == nullptr) {
            silent();
            continue;
        }
        std::uint32_t count;
        if (bus.inputActive[j] && c == 2) {
            // The response to a stereo frame stays stereo for its whole length. With a kernel of
            // 1000 frames, this frame and the next 999 report two channels, even if the input
            // turns mono meanwhile.
            bus.stereoHold = t - 1;
            count = 2;
        } else if (bus.stereoHold != 0) {
            --bus.stereoHold;
            count = 2;
        } else {
            count = k > 1 ? 2 : std::max<std::uint32_t>(c, 1);
        }
        if (bus.inputActive[j]) {
            // The count includes the present frame, as it is lowered further down in the same
            // pass. A single active frame into a kernel of 1000 frames thus gives 1000 active
            // output frames.
            bus.tailCount = t;
            if (t == 0) {
                silent();
                continue;
            }
        } else if (bus.tailCount == 0) {
            silent();
            continue;
        }
        if (runStart == len) {
            runStart = j;
        }
        --bus.tailCount;
        area.channels[j] = count;
        area.active[j] = 1;
        if (bus.tailCount == 0) {
            // The tail is over: convolve what is open and start the next input from silence.
            kernel->process(bus.left.data() + runStart, bus.right.data() + runStart, j + 1 - runStart);
            kernel->reset();
            runStart = len;
        }
    }
    // The run is still open at the end of the sub-block. The kernel is not reset and the tail
    // count stays, so the next sub-block carries on where this one ends.
    if (runStart < len) {
        kernel->process(bus.left.data() + runStart, bus.right.data() + runStart, len - runStart);
    }
    fillStereo(area, bus, len);
    renderRouteBlock(render, bus.route, frame, out, 0, len, false, 0);
}

void renderCompressorBus(RenderState& render, BusSlot& bus, std::uint64_t frame, float* out, unsigned len) {
    MixArea& area = render.scratch->areas[0];
    const std::uint64_t quantum = frame - frame % kQuantum;
    // Parameters are read once per quantum, at the first frame rendered in it, however many
    // sub-blocks the quantum is split into. Frame 1000 belongs to the quantum that starts at 896.
    if (quantum != bus.parameterQuantum) {
        bus.parameterQuantum = quantum;
        std::array<double, 5> v{};
        for (std::uint64_t plane = 0; plane < 5; ++plane) {
            v[plane] = parameterBlock(render, bus.node, plane, frame).values[frame % kQuantum];
        }
        bus.compressor.setParameters(CompressorParameters{v[0], v[1], v[2], v[3], v[4]});
    }
    for (unsigned j = 0; j < len; ++j) {
        bus.left[j] = static_cast<float>(bus.input[0][j]);
        // A mono frame is doubled, so the compressor works on two channels throughout and its
        // output is marked as stereo.
        bus.right[j] = static_cast<float>(bus.inputChannels[j] == 1 ? bus.input[0][j] : bus.input[1][j]);
    }
    bus.compressor.process(bus.left.data(), bus.right.data(), len);
    // The reduction is published when a quantum is complete, so its reader sees one value per
    // quantum whatever the callback size. Relaxed order is enough for a lone figure that guards no
    // other data.
    if ((frame + len) % kQuantum == 0) {
        bus.reduction.store(static_cast<float>(bus.compressor.reductionDecibels()), std::memory_order_relaxed);
    }
    for (unsigned j = 0; j < len; ++j) {
        if (bus.inputActive[j]) {
            // The compressor delays its signal, so the output stays active for the latency after
            // the last input. With a latency of 288 frames, an active frame keeps the flag up for
            // itself and the 288 that follow.
            bus.tailCount = bus.compressor.latencyFrames() + 1;
        }
        if (bus.tailCount != 0) {
            --bus.tailCount;
            area.channels[j] = 2;
            area.active[j] = 1;
        } else {
            area.channels[j] = 1;
            area.active[j] = 0;
        }
    }
    fillStereo(area, bus, len);
    renderRouteBlock(render, bus.route, frame, out, 0, len, false, 0);
}

// Runs a bus's effect over a sub-block into area 0 and renders its route from there.
void renderBus(RenderState& render, BusSlot& bus, std::uint64_t frame, float* out, unsigned len) {
    if (bus.effectKind == static_cast<std::uint8_t>(NodeKind::Convolver)) {
        renderConvolverBus(render, bus, frame, out, len);
        return;
    }
    if (bus.effectKind == static_cast<std::uint8_t>(NodeKind::DynamicsCompressor)) {
        renderCompressorBus(render, bus, frame, out, len);
        return;
    }
    MixArea& area = render.scratch->areas[0];
    for (unsigned j = 0; j < len; ++j) {
        const std::uint32_t input = std::max<std::uint32_t>(bus.inputChannels[j], 1);
        // The same width rule as in computeChannelCounts, applied frame by frame to the input that
        // really came in.
        const std::uint32_t p = bus.maxMode ? input : bus.explicitCount ? bus.channelCount
                                                                          : std::min(bus.channelCount, input);
        const std::uint32_t used = std::min<std::uint32_t>(p, 2);
        if (!bus.inputActive[j]) {
            // Idle frames bypass the shaper and are written as zero, so a curve that maps zero to
            // something else adds no constant level while nothing plays. The reset makes the next
            // input start without old history.
            bus.shaper.reset();
            area.rows[0][j] = area.rows[1][j] = 0.0;
        } else {
            double l = bus.input[0][j];
            double r = bus.input[1][j];
            // Three cases are settled before shaping: stereo to mono is averaged, discrete mono
            // keeps the left, and mono to stereo is doubled.
            if (used == 1 && input >= 2 && !bus.discrete) {
                l = (l + r) * 0.5;
            } else if (used == 1) {
                // A mono bus keeps the first channel.
            } else if (input == 1) {
                r = l;
            }
            area.rows[0][j] = bus.shaper.process(static_cast<float>(l), 0);
            // A mono frame is shaped once and copied, so the shaper's second channel does not
            // advance.
            area.rows[1][j] = used == 1 ? area.rows[0][j] : bus.shaper.process(static_cast<float>(r), 1);
        }
        for (std::uint32_t r = 2; r < kRows; ++r) {
            area.rows[r][j] = 0.0;
        }
        area.channels[j] = used;
        area.active[j] = bus.inputActive[j];
    }
    renderRouteBlock(render, bus.route, frame, out, 0, len, false, 0);
}

// Finds the width of each node for the coming sub-block. Several voices may share a node and a bus
// feeds others, so one pass may not be enough: widths start at 0, can only rise, and the passes
// repeat until nothing changes. A mono and a stereo voice through one gain make it stereo for
// both.
void computeChannelCounts(RenderState& render) {
    std::fill(render.nodeChannels.begin(), render.nodeChannels.end(), 0u);
    bool changed = false;
    const auto raise = [&](std::uint32_t node, std::uint32_t c) {
        if (render.nodeChannels[node] < c) {
            render.nodeChannels[node] = c;
            changed = true;
        }
    };
    // One route: stage counts from their inputs, and the counts its links carry into buses.
    const auto walk = [&](const Route& route, std::uint32_t source) {
        std::array<std::uint32_t, kMaxStages + 1> counts{};
        counts[0] = source;
        for (std::uint32_t k = 0; k < route.stageCount; ++k) {
            const ChainStage& stage = route.stages[k];
            std::uint32_t c = render.nodeChannels[stage.node];
            for (std::uint32_t b = 0; b <= k; ++b) {
                if (route.inputMasks[k] & (1u << b)) {
                    c = std::max(c, counts[b]);
                }
            }
            // A filter that still rings in stereo keeps its width after the input has turned mono
            // or ended, so the right channel's tail is not cut off.
            c = std::max(c, stage.ringingChannels);
            raise(stage.node, c);
            const bool spatial = stage.kind == kNodeKindStereoPanner || stage.kind == kNodeKindPanner;
            // A panner puts out two channels, but one without any input stays at 0 and does not
            // widen what follows it.
            counts[k + 1] = spatial && c != 0 ? 2 : c;
        }
        for (std::uint32_t l = 0; l < route.linkCount; ++l) {
            // Links to the device do not widen a node, so those that lead to a bus are the ones
            // that count.
            if (route.links[l].bus == kNone32) {
                continue;
            }
            for (std::uint32_t b = 0; b <= route.stageCount; ++b) {
                if (route.links[l].mask & (1u << b)) {
                    raise(route.links[l].node, std::min<std::uint32_t>(counts[b], 2));
                }
            }
        }
    };
    for (std::uint64_t pass = 0; pass <= render.nodeCapacity; ++pass) {
        changed = false;
        for (VoiceSlot& v : render.voices) {
            if ((v.state != 2 && v.state != 3) || v.routeFinished) {
                continue;
            }
            // An ended source adds no channels; the tail's width then comes from the ringing
            // filters alone.
            walk(v.route, v.endedEmitted ? 0 : (v.oscillator ? 1 : v.channelCount));
        }
        for (BusSlot& bus : render.buses) {
            if (bus.state == 2) {
                const std::uint32_t input = std::max<std::uint32_t>(render.nodeChannels[bus.node], 1);
                const std::uint32_t p = bus.maxMode ? input : bus.explicitCount ? bus.channelCount
                                                                                  : std::min(bus.channelCount, input);
                std::uint32_t count = std::min<std::uint32_t>(p, 2);
                // A compressor's output is stereo. A convolver's is stereo if its kernel has
                // several channels or an earlier stereo input still sounds, which matches the
                // count renderConvolverBus gives its frames.
                if (bus.effectKind == static_cast<std::uint8_t>(NodeKind::DynamicsCompressor)) {
                    count = 2;
                } else if (bus.effectKind == static_cast<std::uint8_t>(NodeKind::Convolver) &&
                           bus.convolver != nullptr && (bus.convolver->channels() > 1 || bus.stereoHold != 0)) {
                    count = 2;
                }
                walk(bus.route, count);
            }
        }
        if (!changed) {
            break;
        }
    }
}

} // namespace

// Queues the ended event and moves the voice on. A full queue loses the event and raises the
// overflow flag, but the voice ends all the same. The time is in seconds: frame 24000 at 48 kHz
// gives 0.5.
void emitEnded(RenderState& render, VoiceSlot& voice, EndReason reason, std::uint64_t frame) {
    const std::uint64_t sequence = render.endedSequence.fetch_add(1, std::memory_order_acq_rel) + 1;
    EndedEvent event;
    event.source = voice.sourceHandle;
    event.reason = static_cast<std::uint8_t>(reason);
    event.time = render.sampleRate > 0.0 ? static_cast<double>(frame) / render.sampleRate : 0.0;
    event.sequence = sequence;
    if (!render.ended.push(event)) {
        render.ended.overflowed.store(1, std::memory_order_relaxed);
    }
    voice.endedEmitted = 1;
    // State 3 keeps the voice rendering while its filters ring out; state 4 hands it back to the
    // control side. The store to the state comes last, because after state 4 the slot may be
    // reused at any moment.
    if (routeHasBiquad(voice.route) && reason != EndReason::disposed && !voice.routeFinished) {
        voice.state = 3;
    } else {
        voice.state = 4;
    }
}

void applyCommands(RenderState& render) {
    Command c;
    while (render.commands.pop(c)) {
        // applyOne takes anything above the node kinds for a bus command, so unknown kinds have to
        // be dropped before they get there.
        if (static_cast<unsigned>(c.kind) > static_cast<unsigned>(CommandKind::busRoute)) {
            continue;
        }
        applyOne(render, c);
    }
}

// Makes the staged commands visible as one batch. It finds the earliest start among them and
// stamps it on each start and timed stop, so that applyOne can delay all of them by one amount.
// Starts at 500 and 800 both get 500.
void publishCommands(SpscRing<Command>& ring) {
    const std::uint64_t from = ring.writeIndex.load(std::memory_order_relaxed);
    std::uint64_t first = kNever;
    for (std::uint64_t i = from; i < ring.staged; ++i) {
        const Command& c = ring.slots[i & ring.mask];
        if (c.kind == CommandKind::voiceStart) {
            first = std::min(first, c.eventFrame);
        }
    }
    if (first != kNever) {
        for (std::uint64_t i = from; i < ring.staged; ++i) {
            Command& c = ring.slots[i & ring.mask];
            if (c.kind == CommandKind::voiceStart || c.kind == CommandKind::voiceStopAt) {
                c.batchStartFrame = first;
            }
        }
    }
    // The stamps have to be in place before this call, since from here on the render thread may
    // read the slots.
    ring.publish();
}

// Acts as both ends of the command ring on one thread. The ring allows a single reader, so this
// must not run while the device callback may be draining it.
void applyOwnCommands(RenderState& render) {
    publishCommands(render.commands);
    applyCommands(render);
}

// Renders one callback and returns the earlier value of the in-progress flag, so the caller can
// tell whether a render was already running. The output is cleared first, so each early return
// leaves silence and the voices can simply add to it.
std::uint8_t renderBlock(RenderState& render, float* out, unsigned frames) {
    const std::uint8_t previous = render.renderInProgress.exchange(1);
    std::fill_n(out, static_cast<std::size_t>(frames) * render.channels, 0.0f);
    // While paused, the commands stay in the ring and the clock stands still, so playback goes on
    // from the same frame afterwards.
    if (render.sessionPaused.load()) {
        render.renderInProgress.exchange(0);
        return previous;
    }
    applyCommands(render);
    // Checked after the commands are applied, so a call for no frames still brings the state up to
    // date.
    if (frames == 0) {
        render.renderInProgress.exchange(0);
        return previous;
    }
    const std::uint64_t f0 = render.frameCounter.load(std::memory_order_relaxed);
    unsigned s = 0;
    while (s < frames) {
        // Cuts at the quantum borders of the clock, not of the callback. From frame 1000, a
        // callback of 256 frames is rendered as 24, 128 and 104.
        const unsigned len = std::min<unsigned>(frames - s, kQuantum - static_cast<unsigned>((f0 + s) % kQuantum));
        const unsigned e = s + len;
        std::uint32_t deepest = 0;
        bool anyBus = false;
        for (BusSlot& bus : render.buses) {
            // Bus inputs start each sub-block empty and mono, and have to be cleared before the
            // first voice adds to them.
            if (bus.state == 2) {
                std::fill_n(bus.input[0].begin(), len, 0.0);
                std::fill_n(bus.input[1].begin(), len, 0.0);
                std::fill_n(bus.inputChannels.begin(), len, 1u);
                std::fill_n(bus.inputActive.begin(), len, std::uint8_t{0});
                deepest = std::max(deepest, bus.level);
                anyBus = true;
            }
        }
        // Widths are worked out again for each sub-block, since an end or a tail that died in the
        // one before may have changed them.
        computeChannelCounts(render);
        for (std::uint32_t slot = 0; slot < render.voices.size(); ++slot) {
            VoiceSlot& v = render.voices[slot];
            if ((v.state == 2 || v.state == 3) && !v.routeFinished) {
                renderVoice(render, v, slot, f0, s, e, out);
            }
        }
        // Deeper buses first: a bus that feeds another adds into it before that one runs.
        for (std::uint32_t level = deepest + 1; anyBus && level-- > 0;) {
            for (BusSlot& bus : render.buses) {
                // Runs from the deepest level down to and including 0. All voices have rendered by
                // now, so the deepest buses already have their full input.
                if (bus.state == 2 && bus.level == level) {
                    renderBus(render, bus, f0 + s, out + static_cast<std::size_t>(render.channels) * s, len);
                }
            }
        }
        s = e;
    }
    if (render.limiterEnabled) {
        float g = render.limiterGain;
        const float t = render.limiterThreshold;
        const float rel = render.limiterRelease;
        for (unsigned i = 0; i < frames; ++i) {
            float* frame = out + static_cast<std::size_t>(i) * render.channels;
            float peak = 0.0f;
            for (std::uint32_t c = 0; c < render.channels; ++c) {
                // The peak is taken over all channels and they share one gain, so limiting does
                // not shift the stereo image.
                peak = std::max(peak, std::fabs(frame[c]));
            }
            if (peak > t) {
                const float target = t / peak;
                // The gain falls at once and recovers slowly. With a threshold of 0.9, a peak of
                // 1.8 sets it straight to 0.5. With a release factor of 0.9, the next quiet frame
                // brings it to 0.55. The gain carries over to the next callback, so no step arises
                // between them.
                g = g > target ? target : target + (g - target) * rel;
            } else {
                g = g > 1.0f ? 1.0f : 1.0f + (g - 1.0f) * rel;
            }
            for (std::uint32_t c = 0; c < render.channels; ++c) {
                frame[c] *= g;
            }
        }
        render.limiterGain = g;
    }
    // Ended events go out in end-frame order.
    auto& list = render.endedThisCallback;
    // An insertion sort, which needs no memory and suits a short list. The strict comparison keeps
    // voices that end on the same frame in the order they were recorded.
    for (std::uint64_t i = 1; i < render.endedThisCallbackCount; ++i) {
        const std::uint32_t slot = list[i];
        std::uint64_t j = i;
        while (j > 0 && render.voices[list[j - 1]].endFrame > render.voices[slot].endFrame) {
            list[j] = list[j - 1];
            --j;
        }
        list[j] = slot;
    }
    for (std::uint64_t i = 0; i < render.endedThisCallbackCount; ++i) {
        VoiceSlot& v = render.voices[list[i]];
        // A voice whose tail finished within this same callback goes straight to state 4 here,
        // because emitEnded looks at routeFinished.
        emitEnded(render, v, static_cast<EndReason>(v.endReason), v.endFrame);
    }
    render.endedThisCallbackCount = 0;
    // A tail that finished before its end was announced is done now.
    for (VoiceSlot& v : render.voices) {
        if (v.state == 3 && v.routeFinished) {
            v.state = 4;
        }
    }
    const std::uint64_t f1 = f0 + frames;
    for (std::size_t w = 0; w < render.automatedSlots.size(); ++w) {
        // The loop walks a copy of the word, so clearing bits in the original does not disturb it.
        // Values are published for the frame after this callback, and a parameter without events
        // left drops out of the bitmap.
        for (std::uint64_t bits = render.automatedSlots[w]; bits != 0; bits &= bits - 1) {
            const std::size_t index = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
            GainState& p = render.parameters[index];
            if (p.eventCount != 0) {
                p.publish(f1);
            } else {
                render.automatedSlots[w] &= ~(std::uint64_t{1} << (index % 64));
            }
        }
    }
    // The clock moves on after all voices, buses and events are done. The release store lets a
    // thread that reads the new frame with acquire see the work that led up to it.
    render.frameCounter.store(f1, std::memory_order_release);
    render.renderInProgress.exchange(0);
    return previous;
}

// The device calls this for each block of output. While rendering is disabled it writes silence,
// applies no commands and leaves the clock alone.
void renderThunk(void* user, float* out, unsigned frames) noexcept {
    const unsigned saved = _mm_getcsr();
    // Sets the flush-to-zero and denormals-are-zero bits of the SSE control register. Decaying
    // filter tails run into denormal numbers, which are very slow on many processors. The old
    // value is restored at the end, since the thread belongs to the caller.
    _mm_setcsr(saved | 0x8040u);
    auto* render = static_cast<RenderState*>(user);
    // The plain load keeps the usual callback free of an atomic exchange. The exchange then makes
    // sure that the request is honoured once.
    if (render->enableOnFirstRender.load(std::memory_order_relaxed) != 0 &&
        render->enableOnFirstRender.exchange(0, std::memory_order_acq_rel) != 0) {
        render->renderingEnabled.store(1, std::memory_order_release);
    }
    if (render->renderingEnabled.load(std::memory_order_acquire)) {
        renderBlock(*render, out, frames);
    } else {
        std::fill_n(out, static_cast<std::size_t>(frames) * render->channels, 0.0f);
    }
    _mm_setcsr(saved);
}

} // namespace audio::web::detail
