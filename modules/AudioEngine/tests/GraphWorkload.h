/*
 * Builds eight parallel effect chains with two shared effects and a set of looping or oscillating
 * voices, then changes that graph at random, one operation per step() call. build() must run
 * before step() or startVoice(), since both pick a chain modulo the number of filters. Node and
 * buffer creation is expected to succeed and is dereferenced at once, while the results of
 * connections and parameter changes are discarded, so a refused change does not stop the run. The
 * random generator has a fixed seed, and the core is held by reference and must outlive the
 * workload.
 */
#pragma once

// A busy graph for the threaded tests: voices through biquads, gains, stereo panners and panners,
// sends into a compressor and a convolver, with automation of every kind, and a control side that
// keeps changing it while it plays.

#include "tovarin/audio/AudioWebCore.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace audio::web::testing {

struct GraphWorkload {
    AudioWebCore& core;
    std::mt19937 random{12345};
    // The four lists are parallel: index k names the filter, gain, stereo panner and panner of one
    // chain.
    std::vector<NodeHandle> filters, gains, panners, spatial;
    // Voices not yet stopped by step(); their handles are needed to stop or rewire them.
    std::vector<NodeHandle> sources;
    BufferHandle buffer = 0;
    NodeHandle compressor = 0, convolver = 0;
    std::vector<BufferHandle> impulses;

    explicit GraphWorkload(AudioWebCore& c) : core(c) {}

    void build(int voices) {
        buffer = *core.createBuffer(2, 4800, 44100);
        std::vector<float> data(4800);
        for (std::size_t i = 0; i < data.size(); ++i) {
            // A repeatable pattern between -1 and 0.998, with no random draws spent on it.
            data[i] = static_cast<float>((i * 7919 % 1000) / 500.0 - 1.0);
        }
        (void)core.copyToChannel(buffer, 0, data);
        (void)core.copyToChannel(buffer, 1, data);
        for (int i = 0; i < 8; ++i) {
            const NodeHandle f = *core.createBiquadFilter();
            const NodeHandle g = *core.createGain();
            const NodeHandle p = *core.createStereoPanner();
            const NodeHandle s = *core.createPanner();
            (void)core.connect(f, g);
            (void)core.connect(g, p);
            (void)core.connect(p, s);
            (void)core.connect(s, core.destination());
            (void)core.parameterExponentialRampToValueAtTime(f, AudioParamKind::frequency, 4000, 0.5);
            (void)core.parameterSetTargetAtTime(g, AudioParamKind::gain, 0.2, 0.1, 0.05);
            // The pan sweeps from full left to full right and back to the centre over 0.3 seconds.
            const float curve[] = {-1.0f, 1.0f, 0.0f};
            (void)core.setValueCurveAtTime(p, AudioParamKind::pan, curve, 0.0, 0.3);
            (void)core.parameterLinearRampToValueAtTime(s, AudioParamKind::positionX, 3, 0.4);
            filters.push_back(f);
            gains.push_back(g);
            panners.push_back(p);
            spatial.push_back(s);
        }
        // Impulse responses that reach every convolution stage, and a short mono one.
        for (const auto& [channels, frames] : {std::pair{2u, 10000u}, std::pair{1u, 3000u}}) {
            // A convolver requires the response to be at the context's rate, so this buffer
            // follows the core, unlike the voices' 44100 Hz one.
            const BufferHandle ir = *core.createBuffer(channels, frames, core.sampleRate());
            std::vector<float> d(frames);
            for (std::size_t i = 0; i < d.size(); ++i) {
                // The pattern decays by a factor of e every 2,000 frames, to about 0.7% at frame
                // 10,000. The index is converted to double before it is negated, because negating
                // an unsigned value would wrap.
                d[i] = static_cast<float>(((i * 6007 % 997) / 498.5 - 1.0) * std::exp(-static_cast<double>(i) / 2000.0));
            }
            for (std::uint32_t c = 0; c < channels; ++c) {
                (void)core.copyToChannel(ir, c, d);
            }
            impulses.push_back(ir);
        }
        compressor = *core.createDynamicsCompressor();
        convolver = *core.createConvolver();
        (void)core.setConvolverBuffer(convolver, impulses[0], true);
        (void)core.parameterLinearRampToValueAtTime(compressor, AudioParamKind::threshold, -40, 0.5);
        (void)core.connect(gains[0], compressor);
        (void)core.connect(gains[1], convolver);
        (void)core.connect(compressor, core.destination());
        (void)core.connect(convolver, core.destination());
        for (int i = 0; i < voices; ++i) {
            startVoice(i);
        }
    }

    void startVoice(int i) {
        // The number selects the kind, waveform and chain of a voice and is not an identity. With
        // eight chains, 9 gives an oscillator of type 1 on chain 1, and 4 gives a looping buffer
        // on chain 4.
        const bool oscillator = i % 3 == 0;
        const NodeHandle src = oscillator ? *core.createOscillator() : *core.createBufferSource();
        if (oscillator) {
            (void)core.setOscillatorType(src, static_cast<OscillatorType>(i % 4));
        } else {
            (void)core.setSourceBuffer(src, buffer);
            (void)core.setSourceLoop(src, true);
        }
        (void)core.connect(src, filters[static_cast<std::size_t>(i) % filters.size()]);
        (void)core.startSource(src);
        // The source is marked unreferenced but its handle stays in the list, because step() goes
        // on using it.
        core.markUnreferenced(src);
        sources.push_back(src);
    }

    // One random change of the kind a game makes every frame.
    void step() {
        const std::size_t k = random() % filters.size();
        const double t = core.currentTime();
        switch (random() % 11) {
        case 0: (void)core.setGainValue(gains[k], (random() % 100) / 100.0); break;
        case 1: (void)core.parameterSetValueAtTime(filters[k], AudioParamKind::frequency, 200 + random() % 5000, t + 0.01); break;
        case 2: (void)core.setBiquadType(filters[k], static_cast<BiquadType>(random() % 8)); break;
        case 3: (void)core.panLinearRampToValueAtTime(panners[k], (random() % 200) / 100.0 - 1.0, t + 0.02); break;
        case 4:
            if (!sources.empty()) {
                const std::size_t s = random() % sources.size();
                (void)core.stopSource(sources[s]);
                sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(s));
            }
            break;
        case 5:
            // The cap of 64 listed voices keeps a long run from growing the graph without end.
            if (sources.size() < 64) {
                startVoice(static_cast<int>(random() % 64));
            }
            break;
        case 6:
            // Preparing a response is heavy: swap one in now and then.
            if (random() % 4 == 0) {
                (void)core.setConvolverBuffer(convolver, impulses[random() % impulses.size()], random() % 2 == 0);
            }
            break;
        case 7: (void)core.setParameterValue(compressor, AudioParamKind::threshold, -(random() % 60)); break;
        case 8: {
            // Rewiring while the voices play: a chain's gain skips its panners or goes through the
            // shared effects, and the first gain's send moves between the effects.
            (void)core.disconnect(gains[k], false);
            // Four equally likely targets: the chain's own stereo panner, the destination, the
            // compressor or the convolver.
            const unsigned way = random() % 4;
            const NodeHandle to = way == 0 ? panners[k] : way == 1 ? core.destination() : way == 2 ? compressor : convolver;
            (void)core.connect(gains[k], to);
            // The disconnect above also dropped the first gain's compressor send. It is put back
            // here unless way 2 has just made that connection.
            if (k == 0 && way != 2) {
                (void)core.connect(gains[0], compressor);
            }
            break;
        }
        case 9:
            // A playing source is unplugged and plugged into another chain, or left unheard.
            if (!sources.empty()) {
                const NodeHandle src = sources[random() % sources.size()];
                (void)core.disconnect(src, false);
                // One time in four the source stays unplugged but listed, so a later step can stop
                // it or connect it again.
                if (random() % 4 != 0) {
                    (void)core.connect(src, filters[random() % filters.size()]);
                }
            }
            break;
        default: {
            // Reached when the draw is 10. Up to 64 ended events and 64 retired nodes are taken
            // from the core per call, and their contents are ignored.
            EndedEvent events[64];
            core.drainEndedEvents(events);
            NodeHandle retired[64];
            core.collectRetiredNodes(retired);
            break;
        }
        }
    }
};

} // namespace audio::web::testing
