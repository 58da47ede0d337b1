// The engine's option checks, node table, graph rules and route limits, and the lifecycle of
// sources and their ended events on the offline back end.

#include "tovarin/audio/AudioWebCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace audio::web {
namespace {

// Builds the offline back end, which moves its clock only when a test calls render on it. A test
// that renders must take the raw pointer with get() before it moves the unique_ptr into create,
// since the core owns the back end from then on and the pointer is good only while the core lives.
std::unique_ptr<OfflineAudioWebBackend> offline(double rate = 48000.0, std::uint32_t channels = 2) {
    return makeOfflineAudioWebBackend({rate, channels});
}

// For tests that never pull audio: the back end goes straight into the core and no pointer to it
// is kept. The options are moved through, and the core is moved out of the result rather than
// copied.
AudioWebCore make(AudioWebCoreOptions options = {}) {
    auto core = AudioWebCore::create(offline(), std::move(options));
    EXPECT_TRUE(core.has_value());
    return std::move(core).value();
}

// Each case starts from default options, spoils them with its edit and expects creation to fail
// with one status and one message. The message tells which group of options was refused, the
// core's sizes or the limiter's, so a case also fails when the wrong check catches it.
TEST(AudioCoreOptions, RangesAreCheckedInOrder) {
    // The edit is a plain function pointer, which a lambda without captures converts to, so the
    // table needs no owning function objects.
    struct Case {
        const char* name;
        void (*edit)(AudioWebCoreOptions&);
        CoreStatus status;
        const char* message;
    };
    // Together with the accepted edges at the end of the test, the table brackets the limits: 7
    // nodes fail and 8 pass, a threshold of 0 fails and 1.0 passes, 257 buses fail and 0 pass. NaN
    // has its own case because every ordered comparison with it is false, so a range check written
    // as "below the low end or above the high end" would let it through.
    const Case cases[] = {
        {"nodes 7", [](AudioWebCoreOptions& o) { o.maxNodes = 7; }, CoreStatus::InvalidArgument,
         "Audio core options are out of range"},
        {"nodes 715827882", [](AudioWebCoreOptions& o) { o.maxNodes = 715827882; }, CoreStatus::InvalidArgument,
         "Audio core options are out of range"},
        {"voices 0", [](AudioWebCoreOptions& o) { o.maxVoices = 0; }, CoreStatus::InvalidArgument,
         "Audio core options are out of range"},
        {"events 2", [](AudioWebCoreOptions& o) { o.automationEvents = 2; }, CoreStatus::InvalidArgument,
         "Audio core options are out of range"},
        {"buses 257", [](AudioWebCoreOptions& o) { o.maxBuses = 257; }, CoreStatus::InvalidArgument,
         "Audio core options are out of range"},
        {"threshold 0", [](AudioWebCoreOptions& o) { o.limiterThreshold = 0; }, CoreStatus::InvalidArgument,
         "Destination limiter options are out of range"},
        {"threshold NaN", [](AudioWebCoreOptions& o) { o.limiterThreshold = std::nan(""); },
         CoreStatus::InvalidArgument, "Destination limiter options are out of range"},
        {"release 0 with limiter off",
         [](AudioWebCoreOptions& o) {
             // Switching the limiter off does not excuse its other options: a release of 0 is
             // refused here although the limiter would not run.
             o.limiterEnabled = false;
             o.limiterReleaseMs = 0;
         },
         CoreStatus::InvalidArgument, "Destination limiter options are out of range"},
    };
    for (const Case& c : cases) {
        // Fresh options for each case keep one edit from leaking into the next and being refused
        // for the wrong reason.
        AudioWebCoreOptions o;
        c.edit(o);
        auto core = AudioWebCore::create(offline(), o);
        // An assertion rather than an expectation, because the next lines read the error, which
        // exists only when creation failed.
        ASSERT_FALSE(core.has_value()) << c.name;
        EXPECT_EQ(core.error().status, c.status) << c.name;
        EXPECT_EQ(core.error().message, c.message) << c.name;
    }
    // Several limit values are set at once and accepted together: the smallest node table, no mix
    // buses at all, and the highest threshold tried here.
    AudioWebCoreOptions edges;
    edges.maxNodes = 8;
    edges.maxBuses = 0;
    edges.limiterThreshold = 1.0;
    EXPECT_TRUE(AudioWebCore::create(offline(), edges).has_value());
}

// A missing back end and an unusable one fail differently. A null pointer is reported as an error
// and not dereferenced, while a back end with zero channels is reported as a device failure, not
// as a bad argument of the caller.
TEST(AudioCoreOptions, BackEndFormatAndPresence) {
    auto none = AudioWebCore::create(nullptr, {});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "An audio backend is required");
    auto zero = AudioWebCore::create(offline(48000, 0), {});
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().status, CoreStatus::DeviceFailed);
    EXPECT_EQ(zero.error().message, "The audio backend reported an unusable output format");
    EXPECT_EQ(describe(CoreStatus::Aborted), "aborted");
    // A scoped enumeration has a fixed underlying type, so casting a number that names no
    // enumerator is well defined, and describe must answer with a fallback text for it.
    EXPECT_EQ(describe(static_cast<CoreStatus>(15)), "unknown");
    EXPECT_EQ(describe(static_cast<CoreStatus>(255)), "unknown");
}

// A handle holds a slot index in its low 32 bits and the slot's generation in its high 32 bits.
// Reusing a slot raises the generation, which is how an old handle is told from the node that now
// occupies its slot.
TEST(AudioNodeTable, HandlesCarryGenerations) {
    AudioWebCoreOptions o;
    o.maxNodes = 8;
    AudioWebCore core = make(o);
    // The destination takes slot 0 with generation 1, so its handle is 1 << 32 and never the plain
    // value 0.
    EXPECT_EQ(core.destination(), NodeHandle{1} << 32);
    auto first = core.createGain();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, (NodeHandle{1} << 32) | 1);
    // The destination counts towards the limit: one destination, the first gain and these six make
    // eight, so the next creation is refused.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(core.createGain().has_value());
    }
    auto eighth = core.createGain();
    ASSERT_FALSE(eighth.has_value());
    EXPECT_EQ(eighth.error().status, CoreStatus::NodeLimit);
    EXPECT_EQ(eighth.error().message,
              "The realm's audio node budget is exhausted; the RQM L5 audio profile allows 8 live nodes");
    ASSERT_TRUE(core.destroyNode(*first).has_value());
    auto again = core.createGain();
    ASSERT_TRUE(again.has_value());
    // Slot 1 is the one just freed, so it is handed out again, now with generation 2. The handle
    // in first still says generation 1 and must fail from here on instead of reaching the new
    // gain.
    EXPECT_EQ(*again, (NodeHandle{2} << 32) | 1);
    auto stale = core.nodeKind(*first);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().message, "The audio node belongs to another AudioContext");
    // Nothing has been rendered, so the clock still stands at its start.
    EXPECT_EQ(core.currentTime(), 0.0);
    core.close();
    // Closing twice is allowed, and the core stays usable enough afterwards to answer calls with
    // the Closed status.
    core.close();
    auto closed = core.createGain();
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().status, CoreStatus::Closed);
}

// Every refusal is checked by its text or status, because several rules could refuse the same
// call: connecting a node to itself, for instance, is also a cycle but has its own message.
TEST(AudioGraph, ConnectRulesInOrder) {
    AudioWebCore core = make();
    const NodeHandle a = *core.createGain();
    const NodeHandle b = *core.createGain();
    const NodeHandle osc = *core.createOscillator();
    const NodeHandle p1 = *core.createStereoPanner();
    const NodeHandle p2 = *core.createStereoPanner();
    ASSERT_TRUE(core.connect(a, b).has_value());
    // Making the same edge again succeeds and adds nothing, so callers need not remember what they
    // have connected.
    ASSERT_TRUE(core.connect(a, b).has_value());
    EXPECT_EQ(core.connect(b, a).error().message, "The connection would create a cycle");
    EXPECT_EQ(core.connect(a, a).error().message, "An audio node cannot connect to itself");
    EXPECT_EQ(core.connect(a, osc).error().message,
              "This audio profile connects nothing into a source node and no StereoPannerNode straight into another");
    // This covers two panners joined directly. Two panners with another node between them pass
    // connect and are caught when a source starts, as the start limits test shows.
    EXPECT_EQ(core.connect(p1, p2).error().status, CoreStatus::InvalidTopology);
    EXPECT_EQ(core.connect(core.destination(), a).error().message, "The AudioDestinationNode has no output");
    EXPECT_EQ(core.disconnect(core.destination(), false).error().message,
              "The AudioDestinationNode cannot be disconnected");

    // Fan-out: eight good edges refuse a ninth until one target is released.
    const NodeHandle hub = *core.createGain();
    std::vector<NodeHandle> targets;
    for (int i = 0; i < 8; ++i) {
        targets.push_back(*core.createGain());
        ASSERT_TRUE(core.connect(hub, targets.back()).has_value());
    }
    const NodeHandle extra = *core.createGain();
    EXPECT_EQ(core.connect(hub, extra).error().message,
              "An audio node in the RQM L5 audio profile connects to at most 8 nodes");
    // Destroying a target also removes the edge leading to it, which frees one of the hub's eight
    // places for the extra node.
    ASSERT_TRUE(core.destroyNode(targets[3]).has_value());
    EXPECT_TRUE(core.connect(hub, extra).has_value());
    // The hub is back at eight edges here, so this passes only because an existing edge is
    // recognised before the fan-out limit is applied.
    EXPECT_EQ(core.connect(hub, targets[0]).has_value(), true); // already connected: accepted
}

// As in browsers, a playing source that is disconnected plays on unheard and ends when its buffer
// does, with or without a filter (whose tail would otherwise ring on) in its route; plugged in
// again, it is heard from where it has got to.
TEST(AudioRoutes, DisconnectedPlayingSourcePlaysOnUnheardAndIsHeardAgain) {
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "through a lowpass" : "through a gain");
        auto backend = offline();
        OfflineAudioWebBackend* pull = backend.get();
        AudioWebCore core = std::move(AudioWebCore::create(std::move(backend), {})).value();
        ASSERT_TRUE(core.resume().has_value());
        const BufferHandle buffer = *core.createBuffer(1, 1024, 48000);
        // The ramp runs from 0.25 at frame 0 to about 0.75 at frame 1023. No sample is zero, so a
        // zero in the output means silence, and all values differ and are exact in a float, so one
        // output sample tells the position being played.
        std::vector<float> ramp(1024);
        for (std::size_t i = 0; i < ramp.size(); ++i) {
            ramp[i] = 0.25f + static_cast<float>(i) / 2048.0f;
        }
        ASSERT_TRUE(core.copyToChannel(buffer, 0, ramp).has_value());
        const NodeHandle src = *core.createBufferSource();
        const NodeHandle effect = filtered ? *core.createBiquadFilter() : *core.createGain();
        ASSERT_TRUE(core.setSourceBuffer(src, buffer).has_value());
        ASSERT_TRUE(core.connect(src, effect).has_value());
        ASSERT_TRUE(core.connect(effect, core.destination()).has_value());
        ASSERT_TRUE(core.startSource(src).has_value());
        std::vector<float> out;
        pull->render(256, out);
        // The output is interleaved stereo, so index 2 * 255 is the left sample of frame 255, the
        // last one of this block.
        EXPECT_GT(std::fabs(out[2 * 255]), 0.1f);
        ASSERT_TRUE(core.disconnect(src, false).has_value());
        EndedEvent events[4];
        // Rendering appends to the vector, so it is emptied before each block whose samples are
        // read by index.
        out.clear();
        // The source has played 256 frames and runs through another 512 unheard, which puts it at
        // frame 768 when it is connected again. Exact zeros are required, so not even the ringing
        // of the lowpass may be heard.
        pull->render(512, out);
        EXPECT_EQ(core.drainEndedEvents(events), 0u) << "the source stopped at its disconnection";
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
        ASSERT_TRUE(core.connect(src, effect).has_value());
        out.clear();
        pull->render(512, out);
        // Through the gain the samples arrive unchanged and can be compared exactly: the block
        // opens at ramp[768] = 0.625 and its frame 255 is ramp[1023], the last of the buffer. The
        // lowpass alters the values, so that case checks just that sound is present.
        if (!filtered) {
            EXPECT_EQ(out[0], ramp[768]) << "heard again where it has got to";
            EXPECT_EQ(out[2 * 255], ramp[1023]);
        } else {
            EXPECT_GT(std::fabs(out[2 * 200]), 0.1f);
        }
        ASSERT_EQ(core.drainEndedEvents(events), 1u);
        EXPECT_EQ(events[0].reason, static_cast<std::uint8_t>(EndReason::natural));
        // The event carries the moment the buffer ran out, 1024 frames after a start at time 0.
        // Neither the 1280 frames rendered by now nor the unheard stretch shifts it.
        EXPECT_DOUBLE_EQ(events[0].time, 1024.0 / 48000.0);
        if (!filtered) {
            // The buffer ends halfway through the block of 512, and the remaining 256 frames are
            // silent.
            EXPECT_TRUE(std::all_of(out.begin() + 2 * 256, out.end(), [](float v) { return v == 0.0f; }));
        }
    }
}

// A rewiring that the profile cannot carry for a sound already playing is refused whole and
// leaves the sound on its route; nodes that leave every route are freed once released; a source
// started before it is connected is heard once it is. Alike whether each change reaches the render
// side at once or at the end of its task, when the routes it changed are planned.
TEST(AudioRoutes, RewiringAPlayingRoute) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held until published" : "at once");
        auto backend = offline(48000, 1);
        OfflineAudioWebBackend* pullBackend = backend.get();
        AudioWebCoreOptions options;
        options.holdCommandsUntilPublished = held;
        AudioWebCore core = std::move(AudioWebCore::create(std::move(backend), options)).value();
        // Each render ends the task before it.
        struct Pull {
            AudioWebCore& core;
            OfflineAudioWebBackend* backend;
            void render(std::uint32_t frames, std::vector<float>& out) const {
                // In the held mode the changes stay with the control side until this call, so
                // without it the render below would play the old wiring. Calling it in both modes
                // lets one set of expectations serve both.
                core.publishCommands();
                backend->render(frames, out);
            }
        } pullTask{core, pullBackend};
        const Pull* pull = &pullTask;
        ASSERT_TRUE(core.resume().has_value());
        const BufferHandle buffer = *core.createBuffer(1, 4096, 48000);
        ASSERT_TRUE(core.copyToChannel(buffer, 0, std::vector<float>(4096, 0.5f)).has_value());
        const NodeHandle src = *core.createBufferSource();
        ASSERT_TRUE(core.setSourceBuffer(src, buffer).has_value());
        std::vector<NodeHandle> chain;
        NodeHandle prev = src;
        // Sixteen gains fill the route to its limit. A new gain node passes its input unchanged,
        // so the constant 0.5 of the buffer arrives as 0.5.
        for (int i = 0; i < 16; ++i) {
            chain.push_back(*core.createGain());
            ASSERT_TRUE(core.connect(prev, chain.back()).has_value());
            prev = chain.back();
        }
        ASSERT_TRUE(core.connect(prev, core.destination()).has_value());
        ASSERT_TRUE(core.startSource(src).has_value());
        std::vector<float> out;
        pull->render(128, out);
        EXPECT_EQ(out[127], 0.5f);
        // A 17th node on the playing route is one too many.
        const NodeHandle extra = *core.createGain();
        // The extra gain is audible on purpose: if the refused edge were added after all, the
        // output would be 0.5 + 0.25 = 0.75 instead of 0.5.
        ASSERT_TRUE(core.setGainValue(extra, 0.5).has_value());
        ASSERT_TRUE(core.connect(extra, core.destination()).has_value());
        const auto refused = core.connect(prev, extra);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message, "A route holds at most 16 nodes between a source, each "
                                           "DynamicsCompressorNode and the destination in "
                                           "this profile");
        out.clear();
        pull->render(128, out);
        EXPECT_EQ(out[127], 0.5f) << "the refused edge was not added";
        // Halving through the last gain, then releasing a gain the route no longer passes.
        ASSERT_TRUE(core.setGainValue(chain[15], 0.5).has_value());
        const std::uint64_t live = core.liveNodeCount();
        // The chain is cut after its fourth gain and joined to its last, so the sound now passes
        // gains 0 to 3 and 15, and the output is 0.5 * 0.5 = 0.25. Gains 4 to 14 are left off the
        // route, and one of them is destroyed to see the live count drop by one.
        ASSERT_TRUE(core.disconnect(chain[3], false).has_value());
        ASSERT_TRUE(core.connect(chain[3], chain[15]).has_value());
        ASSERT_TRUE(core.destroyNode(chain[4]).has_value());
        out.clear();
        pull->render(128, out);
        EXPECT_EQ(out[127], 0.25f);
        EXPECT_EQ(core.liveNodeCount(), live - 1) << "a node off every route goes at once";
        // Releasing a node the sound still passes keeps the sound.
        ASSERT_TRUE(core.destroyNode(chain[15]).has_value());
        out.clear();
        pull->render(128, out);
        // The last gain was the one way from chain[3] to the destination, so destroying it cuts
        // the sound off.
        EXPECT_EQ(out[127], 0.0f) << "the released node took its edges with it";

        // Started before it is connected, a source is heard once it is.
        const NodeHandle late = *core.createBufferSource();
        ASSERT_TRUE(core.setSourceBuffer(late, buffer).has_value());
        ASSERT_TRUE(core.startSource(late).has_value());
        out.clear();
        pull->render(128, out);
        // The source runs with nowhere to go. Its buffer is constant, so the check after
        // connecting does not depend on how far it got unheard.
        EXPECT_EQ(out[127], 0.0f);
        ASSERT_TRUE(core.connect(late, core.destination()).has_value());
        out.clear();
        pull->render(128, out);
        EXPECT_EQ(out[127], 0.5f);
    }
}

// disconnect(from, to) drops that one connection, from a playing route too, and keeps the node's
// others; a connection that is not there changes nothing.
TEST(AudioRoutes, DisconnectingOneOutput) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held until published" : "at once");
        auto backend = offline(48000, 1);
        OfflineAudioWebBackend* pull = backend.get();
        AudioWebCoreOptions options;
        options.holdCommandsUntilPublished = held;
        AudioWebCore core = std::move(AudioWebCore::create(std::move(backend), options)).value();
        ASSERT_TRUE(core.resume().has_value());
        const BufferHandle buffer = *core.createBuffer(1, 4096, 48000);
        ASSERT_TRUE(core.copyToChannel(buffer, 0, std::vector<float>(4096, 0.5f)).has_value());
        const NodeHandle src = *core.createBufferSource();
        ASSERT_TRUE(core.setSourceBuffer(src, buffer).has_value());
        // The source loops, so it cannot run out during the steps and be taken for a dropped
        // connection.
        ASSERT_TRUE(core.setSourceLoop(src, true).has_value());
        const NodeHandle a = *core.createGain();
        const NodeHandle half = *core.createGain();
        const NodeHandle quarter = *core.createGain();
        ASSERT_TRUE(core.setGainValue(half, 0.5).has_value());
        ASSERT_TRUE(core.setGainValue(quarter, 0.25).has_value());
        ASSERT_TRUE(core.connect(src, a).has_value());
        // One gain feeds three ways out: straight to the destination at 0.5, through half at 0.25
        // and through quarter at 0.125. They add up to 0.875, and since each share is a different
        // power of two, the sum shows which connections are left. These sums are exact in a float,
        // so they can be compared for equality.
        for (const NodeHandle to : {half, quarter, core.destination()}) {
            ASSERT_TRUE(core.connect(a, to).has_value());
        }
        ASSERT_TRUE(core.connect(half, core.destination()).has_value());
        ASSERT_TRUE(core.connect(quarter, core.destination()).has_value());
        ASSERT_TRUE(core.startSource(src).has_value());
        // Steps build on one another: each one starts from the wiring the previous one left. A
        // from of 0 means no call is made, which cannot clash with a real node because live
        // handles carry a generation of at least 1 in their upper half.
        struct Step {
            const char* name;
            NodeHandle from;
            NodeHandle to;
            float heard; // 0.5 through each of a's outputs left
        };
        const Step steps[] = {
            {"all three", 0, 0, 0.5f + 0.25f + 0.125f},
            {"without the half gain", a, half, 0.5f + 0.125f},
            {"again: nothing changes", a, half, 0.5f + 0.125f},
            {"a connection never made", half, quarter, 0.5f + 0.125f},
            {"without the destination", a, core.destination(), 0.125f},
            {"without the last", a, quarter, 0.0f},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            if (step.from != 0) {
                // Dropping a connection that is no longer there, or never was, must still report
                // success, so callers need not check first.
                ASSERT_TRUE(core.disconnectOutput(step.from, step.to).has_value());
            }
            core.publishCommands();
            std::vector<float> out;
            pull->render(128, out);
            EXPECT_EQ(out[127], step.heard);
        }
        // The gain has lost all its outputs while its source plays on. A new edge must bring the
        // sound back: 0.5 through half gives 0.25.
        ASSERT_TRUE(core.connect(a, half).has_value());
        core.publishCommands();
        std::vector<float> out;
        pull->render(128, out);
        EXPECT_EQ(out[127], 0.25f) << "a node keeps taking new connections";
    }
}

// An edge made again is checked again once the graph grew meanwhile: by an edge elsewhere that
// lengthens the route, by an edge that closes a cycle with it, or by a sound started whose route
// would pass it. With nothing added, it is made again at once.
TEST(AudioRoutes, AnEdgeMadeAgainAfterTheGraphGrew) {
    // Names what is added between removing the edge and making it again. The same edge was
    // accepted a moment before, so an answer remembered from then would be wrong in each case but
    // none.
    enum class Growth { none, longerRoute, cycle, startedVoice };
    // The expected refusal also says which rule must catch the edge, the length of the route or
    // the cycle.
    struct Case {
        const char* name;
        Growth growth;
        const char* refusal; // nullptr: the edge is made again
    };
    constexpr const char* kLong = "A route holds at most 16 nodes between a source, each "
                                  "DynamicsCompressorNode and the destination in this "
                                  "profile";
    const Case cases[] = {
        {"nothing added", Growth::none, nullptr},
        {"a parallel path of two more nodes", Growth::longerRoute, kLong},
        {"the reverse edge", Growth::cycle, "The connection would create a cycle"},
        {"a sound started with a longer way in", Growth::startedVoice, kLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = offline(48000, 1);
        AudioWebCoreOptions options;
        options.holdCommandsUntilPublished = true;
        AudioWebCore core = std::move(AudioWebCore::create(std::move(backend), options)).value();
        ASSERT_TRUE(core.resume().has_value());
        const BufferHandle buffer = *core.createBuffer(1, 4096, 48000);
        // Hangs the given number of gains one after another behind a node and returns the last
        // one, so that routes of an exact length can be built.
        const auto chain = [&](NodeHandle from, int length) {
            for (int i = 0; i < length; ++i) {
                const NodeHandle g = *core.createGain();
                EXPECT_TRUE(core.connect(from, g).has_value());
                from = g;
            }
            return from;
        };
        const NodeHandle src = *core.createBufferSource();
        ASSERT_TRUE(core.setSourceBuffer(src, buffer).has_value());
        // The playing route holds 14 gains, which leaves room for two more nodes.
        const NodeHandle last = chain(src, 14);
        ASSERT_TRUE(core.connect(last, core.destination()).has_value());
        ASSERT_TRUE(core.startSource(src).has_value());
        // A second sound whose way in is one node longer, started only in its case.
        const NodeHandle other = *core.createBufferSource();
        ASSERT_TRUE(core.setSourceBuffer(other, buffer).has_value());
        // Fifteen gains and then last make 16 nodes on the way to the destination, exactly the
        // limit. Until this source is started its length does not count, which is why the edge to
        // extra is accepted the first time.
        ASSERT_TRUE(core.connect(chain(other, 15), last).has_value());
        const NodeHandle extra = *core.createGain();
        ASSERT_TRUE(core.connect(extra, core.destination()).has_value());
        const NodeHandle loose = *core.createGain();
        // The edge: 15 nodes on the playing route.
        ASSERT_TRUE(core.connect(last, extra).has_value());
        ASSERT_TRUE(core.disconnectOutput(last, extra).has_value());
        switch (c.growth) {
        case Growth::none:
            break;
        // The limit counts the nodes of all branches of a route, not its longest path. The new
        // branch brings the route to 14 + 2 = 16 nodes, which is allowed. The branch through extra
        // would be just 15 nodes long by itself, but it would make 17 in total and is refused.
        case Growth::longerRoute: {
            const NodeHandle p = *core.createGain();
            ASSERT_TRUE(core.connect(last, p).has_value());
            ASSERT_TRUE(core.connect(chain(p, 1), core.destination()).has_value());
            break;
        }
        // The way back from extra through loose to last is legal while the edge is out. Putting
        // the edge in again would close the loop.
        case Growth::cycle:
            ASSERT_TRUE(core.connect(extra, loose).has_value());
            ASSERT_TRUE(core.connect(loose, last).has_value());
            break;
        case Growth::startedVoice:
            // Starting the second source is allowed at 16 nodes, but through extra it would pass
            // 17. The first source would pass 15, so the refusal comes from the second alone: an
            // edge must suit all the playing sources whose routes it joins.
            ASSERT_TRUE(core.startSource(other).has_value());
            break;
        }
        const auto again = core.connect(last, extra);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(again.has_value());
        } else {
            ASSERT_FALSE(again.has_value());
            EXPECT_EQ(again.error().message, c.refusal);
        }
        core.publishCommands();
    }
}

// Held until published, a task's rewiring of a playing route reaches the render side as its last
// wiring, at the end of the task, however often the task rewired and however small the ring.
TEST(AudioRoutes, ATasksRewiringArrivesAsItsLastWiring) {
    auto backend = offline(48000, 1);
    OfflineAudioWebBackend* pull = backend.get();
    AudioWebCoreOptions options;
    // A ring of 64 entries is far smaller than the nearly 20,000 wiring calls made below. If each
    // call posted its own command, the ring would overflow before the task ended.
    options.commandCapacity = 64;
    options.holdCommandsUntilPublished = true;
    AudioWebCore core = std::move(AudioWebCore::create(std::move(backend), options)).value();
    ASSERT_TRUE(core.resume().has_value());
    const BufferHandle buffer = *core.createBuffer(1, 4096, 48000);
    ASSERT_TRUE(core.copyToChannel(buffer, 0, std::vector<float>(4096, 0.5f)).has_value());
    const NodeHandle src = *core.createBufferSource();
    ASSERT_TRUE(core.setSourceBuffer(src, buffer).has_value());
    ASSERT_TRUE(core.setSourceLoop(src, true).has_value());
    const NodeHandle a = *core.createGain();
    const NodeHandle b = *core.createGain();
    ASSERT_TRUE(core.setGainValue(b, 0.5).has_value());
    ASSERT_TRUE(core.connect(src, a).has_value());
    ASSERT_TRUE(core.connect(a, core.destination()).has_value());
    ASSERT_TRUE(core.connect(b, core.destination()).has_value());
    ASSERT_TRUE(core.startSource(src).has_value());
    core.publishCommands();
    std::vector<float> out;
    pull->render(128, out);
    ASSERT_EQ(out[127], 0.5f);
    // Every wiring the task passes through sounds otherwise: 0.75, silence, 0.25.
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(core.connect(a, b).has_value());
        ASSERT_TRUE(core.disconnect(a, false).has_value());
        ASSERT_TRUE(core.connect(a, b).has_value());
        // The last round leaves out the direct edge, so the task ends with a connected to b alone,
        // at 0.5 * 0.5 = 0.25. Any earlier state that slipped through would give another value.
        if (i + 1 < 5000) {
            ASSERT_TRUE(core.connect(a, core.destination()).has_value());
        }
    }
    out.clear();
    // Rendered without publishing, in the middle of the task, so the render side must still play
    // the wiring from before the loop.
    pull->render(128, out);
    EXPECT_EQ(out[127], 0.5f) << "nothing of the task is heard before it ends";
    core.publishCommands();
    out.clear();
    pull->render(128, out);
    EXPECT_EQ(out[127], 0.25f) << "the last wiring: a through b";
    // The way back is one task as well: for a moment both ways out exist, then none, then the
    // direct one, and the render side sees just the last.
    ASSERT_TRUE(core.connect(a, core.destination()).has_value());
    ASSERT_TRUE(core.disconnect(a, false).has_value());
    ASSERT_TRUE(core.connect(a, core.destination()).has_value());
    core.publishCommands();
    out.clear();
    pull->render(128, out);
    EXPECT_EQ(out[127], 0.5f) << "and back";
    // Counts how often the control side had to take over from a full ring. Zero shows the small
    // ring was never a problem.
    EXPECT_EQ(core.renderStallTakeovers(), 0u);
}

// A task's starts reach the render side when the task ends, however long the render thread ran
// on meanwhile (it renders `lead` frames during the task here): a first start that is then past
// sounds at once and the task's later starts and stops keep their distances to it; a batch whose
// first start is still ahead sounds at the frames it asked for.
TEST(AudioSources, StartsOfOneTaskKeepTheirDistancesWhenTheTaskEndsLate) {
    // The expected onsets are counted from the first clock read, at which the output vector is
    // empty, so they are plain indexes into it.
    struct Case {
        const char* name;
        std::uint32_t lead;       // frames rendered between the task's clock reads and its end
        bool leadBetweenStarts;   // the render thread ran between the two starts' clock reads
        double first;             // seconds after the clock the task read
        double second;            // seconds after the clock read for the second start
        std::optional<double> stopFirst; // stop(when) of the first, after the clock read
        std::uint64_t firstAt;    // frames after the clock the task read
        std::uint64_t secondAt;
        std::uint64_t firstLength;
    };
    // At 48000 Hz a second start at 0.3 s is 14400 frames away. A first start that is past at the
    // end of the task is moved there, and the later times move by as much: 20 ms is 960 frames, so
    // with a lead of 1440 the shift is 480 and the second start lands at 14880. A start asked for
    // before the clock counts as asked for at the clock, so the case at -0.5 shifts by 1440 as
    // well. With the first start at 4800 still ahead, nothing moves.
    const Case cases[] = {
        {"in time", 0, false, 0.0, 0.3, std::nullopt, 0, 14400, 2400},
        {"a quantum late", 128, false, 0.0, 0.3, std::nullopt, 128, 14528, 2400},
        {"30 ms late", 1440, false, 0.0, 0.3, std::nullopt, 1440, 15840, 2400},
        {"a past start", 1440, false, -0.5, 0.3, std::nullopt, 1440, 15840, 2400},
        {"the clock moved between the reads", 1440, true, 0.0, 0.3, std::nullopt, 1440, 17280, 2400},
        {"a stop keeps its distance", 1440, false, 0.0, 0.3, 0.025, 1440, 15840, 1200},
        {"first start still ahead", 1440, false, 0.1, 0.3, std::nullopt, 4800, 14400, 2400},
        {"first start just passed", 1440, false, 0.02, 0.3, std::nullopt, 1440, 14880, 2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = offline(48000, 1);
        OfflineAudioWebBackend* pull = backend.get();
        AudioWebCoreOptions options;
        options.holdCommandsUntilPublished = true;
        AudioWebCore core = std::move(AudioWebCore::create(std::move(backend), options)).value();
        ASSERT_TRUE(core.resume().has_value());
        // Makes a sound of 2400 equal samples, 50 ms, wired straight to the destination. Each
        // sound has its own value, and the two never overlap in these cases, so a sound can be
        // found in the output by its value alone.
        const auto sound = [&](float value) {
            const BufferHandle buffer = *core.createBuffer(1, 2400, 48000);
            EXPECT_TRUE(core.copyToChannel(buffer, 0, std::vector<float>(2400, value)).has_value());
            const NodeHandle src = *core.createBufferSource();
            EXPECT_TRUE(core.setSourceBuffer(src, buffer).has_value());
            EXPECT_TRUE(core.connect(src, core.destination()).has_value());
            return src;
        };
        const NodeHandle first = sound(0.25f);
        const NodeHandle second = sound(0.5f);
        // The set-up is published as a task of its own, so the task under test holds nothing but
        // the starts and the stop.
        core.publishCommands();
        std::vector<float> out;
        // Moves the clock to 0.1 s, so that a start can be asked for before the clock without the
        // time going negative.
        pull->render(4800, out);
        out.clear();
        const double read = core.currentTime();
        // The clamp matters in the case at -0.5, where 0.1 - 0.5 would otherwise hand a negative
        // time to the start.
        ASSERT_TRUE(core.startSourceAt(first, std::max(0.0, read + c.first), 0.0, std::nullopt).has_value());
        if (c.stopFirst) {
            ASSERT_TRUE(core.stopSourceAt(first, read + *c.stopFirst).has_value());
        }
        if (c.leadBetweenStarts) {
            // These frames are rendered while the task is still open, so they are silent, but they
            // stay in the vector and count towards the onsets. In this case the second start reads
            // a clock that has already moved by 1440 frames, which gives 1440 + 14400 + 1440 =
            // 17280.
            pull->render(c.lead, out);
        }
        ASSERT_TRUE(core.startSourceAt(second, core.currentTime() + c.second, 0.0, std::nullopt).has_value());
        if (!c.leadBetweenStarts) {
            pull->render(c.lead, out);
        }
        core.publishCommands();
        // Long enough for the latest case, whose second sound ends at frame 17280 + 2400 = 19680.
        pull->render(24000, out);
        // A value that never sounds gives the length of the output, which matches none of the
        // expected onsets, so a missing sound fails the check.
        const auto onset = [&](float value) {
            return static_cast<std::uint64_t>(std::find(out.begin(), out.end(), value) - out.begin());
        };
        const std::uint64_t firstAt = onset(0.25f);
        EXPECT_EQ(firstAt, c.firstAt);
        EXPECT_EQ(onset(0.5f), c.secondAt);
        // A stop 0.025 s after the clock read allows 1200 of the 2400 samples. It has to move
        // along with the late start: left at its own time it would lie before the start at 1440,
        // and the sound would be lost.
        EXPECT_EQ(std::count(out.begin(), out.end(), 0.25f), static_cast<std::ptrdiff_t>(c.firstLength));
    }
}

// A rewiring past a shared effect changes the sound of the voices that feed the effect, and only
// the routes the changed node lies on.
TEST(AudioRoutes, RewiringPastASharedEffect) {
    auto backend = offline(48000, 1);
    OfflineAudioWebBackend* pull = backend.get();
    AudioWebCore core = std::move(AudioWebCore::create(std::move(backend), {})).value();
    ASSERT_TRUE(core.resume().has_value());
    // A looping source of one constant value, so each voice adds a fixed amount to the mix and the
    // sum shows the way each of them takes.
    const auto constant = [&](float value) {
        const BufferHandle buffer = *core.createBuffer(1, 4096, 48000);
        EXPECT_TRUE(core.copyToChannel(buffer, 0, std::vector<float>(4096, value)).has_value());
        const NodeHandle src = *core.createBufferSource();
        EXPECT_TRUE(core.setSourceBuffer(src, buffer).has_value());
        EXPECT_TRUE(core.setSourceLoop(src, true).has_value());
        return src;
    };
    const NodeHandle first = constant(0.5f);
    const NodeHandle second = constant(0.125f);
    // A shaper without a curve passes its input unchanged, so it takes part here purely as a
    // shared effect with a route of its own behind it.
    const NodeHandle shaper = *core.createWaveShaper();
    const NodeHandle after = *core.createGain();
    const NodeHandle half = *core.createGain();
    const NodeHandle own = *core.createGain();
    ASSERT_TRUE(core.setGainValue(half, 0.5).has_value());
    ASSERT_TRUE(core.connect(first, shaper).has_value());
    ASSERT_TRUE(core.connect(shaper, after).has_value());
    ASSERT_TRUE(core.connect(after, core.destination()).has_value());
    ASSERT_TRUE(core.connect(half, core.destination()).has_value());
    ASSERT_TRUE(core.connect(second, own).has_value());
    ASSERT_TRUE(core.connect(own, core.destination()).has_value());
    ASSERT_TRUE(core.startSource(first).has_value());
    ASSERT_TRUE(core.startSource(second).has_value());
    std::vector<float> out;
    pull->render(256, out);
    // The first voice arrives at 0.5 through the shaper and the second at 0.125 through its own
    // gain.
    ASSERT_EQ(out[255], 0.625f);
    // The changed node lies behind the shaper, not between the voice and the shaper, so the route
    // to be renewed is the effect's. The first voice drops to 0.25 and the second stays at 0.125,
    // together 0.375.
    ASSERT_TRUE(core.disconnect(after, false).has_value());
    ASSERT_TRUE(core.connect(after, half).has_value());
    out.clear();
    pull->render(256, out);
    EXPECT_EQ(out[255], 0.375f) << "the effect's output goes through the half gain";
    // Now the second voice goes through the shared half gain too, which gives 0.25 + 0.0625 =
    // 0.3125.
    ASSERT_TRUE(core.disconnect(own, false).has_value());
    ASSERT_TRUE(core.connect(own, half).has_value());
    out.clear();
    pull->render(256, out);
    EXPECT_EQ(out[255], 0.3125f) << "and the other voice too";
}

// The core is never resumed: the limits are checked when the start is called, with no need for a
// running device.
TEST(AudioRoutes, LimitsAtStart) {
    AudioWebCore core = make();
    auto buffer = *core.createBuffer(1, 128, 48000);
    // 16 gains pass, 17 fail.
    for (int count : {16, 17}) {
        const NodeHandle src = *core.createBufferSource();
        ASSERT_TRUE(core.setSourceBuffer(src, buffer).has_value());
        NodeHandle prev = src;
        std::vector<NodeHandle> chain;
        for (int i = 0; i < count; ++i) {
            chain.push_back(*core.createGain());
            ASSERT_TRUE(core.connect(prev, chain.back()).has_value());
            prev = chain.back();
        }
        ASSERT_TRUE(core.connect(prev, core.destination()).has_value());
        auto started = core.startSource(src);
        if (count == 16) {
            EXPECT_TRUE(started.has_value());
        } else {
            ASSERT_FALSE(started.has_value());
            EXPECT_EQ(started.error().message, "A route holds at most 16 nodes between a source, each "
                                               "DynamicsCompressorNode and the destination in this profile");
        }
    }
    const NodeHandle lonely = *core.createBufferSource();
    ASSERT_TRUE(core.setSourceBuffer(lonely, buffer).has_value());
    const NodeHandle dead = *core.createGain();
    ASSERT_TRUE(core.connect(lonely, dead).has_value());
    EXPECT_TRUE(core.startSource(lonely).has_value()) << "a source that reaches nothing starts unheard";

    const NodeHandle src = *core.createBufferSource();
    ASSERT_TRUE(core.setSourceBuffer(src, buffer).has_value());
    const NodeHandle p1 = *core.createStereoPanner();
    const NodeHandle g = *core.createGain();
    const NodeHandle p2 = *core.createStereoPanner();
    ASSERT_TRUE(core.connect(src, p1).has_value());
    // No panner feeds another directly, so each edge is accepted by itself. It takes the whole
    // path, seen at the start, to find the second panner.
    ASSERT_TRUE(core.connect(p1, g).has_value());
    ASSERT_TRUE(core.connect(g, p2).has_value());
    ASSERT_TRUE(core.connect(p2, core.destination()).has_value());
    EXPECT_EQ(core.startSource(src).error().message, "A path between a source, each DynamicsCompressorNode and the "
                                                     "destination carries at most one StereoPannerNode in this profile");
}

TEST(AudioSources, EndedEventsAndRetirement) {
    auto backend = offline();
    OfflineAudioWebBackend* pull = backend.get();
    AudioWebCore core = std::move(AudioWebCore::create(std::move(backend), {})).value();
    ASSERT_TRUE(core.resume().has_value());
    // At 100 frames the sound ends inside the first block of 256, so one render is enough to
    // produce its event. The samples are never filled in, since just the timing matters.
    const BufferHandle buffer = *core.createBuffer(1, 100, 48000);
    const NodeHandle src = *core.createBufferSource();
    const NodeHandle a = *core.createGain();
    const NodeHandle b = *core.createGain();
    ASSERT_TRUE(core.setSourceBuffer(src, buffer).has_value());
    ASSERT_TRUE(core.connect(src, a).has_value());
    ASSERT_TRUE(core.connect(a, b).has_value());
    ASSERT_TRUE(core.connect(b, core.destination()).has_value());
    ASSERT_TRUE(core.startSource(src).has_value());
    EXPECT_EQ(core.startSource(src).error().message, "An AudioBufferSourceNode can only be started once");
    std::vector<float> out;
    pull->render(256, out);
    EndedEvent events[4];
    ASSERT_EQ(core.drainEndedEvents(events), 1u);
    EXPECT_EQ(events[0].source, src);
    EXPECT_EQ(events[0].reason, static_cast<std::uint8_t>(EndReason::natural));
    // The time is that of the last frame of the sound, not the end of the block in which it was
    // noticed.
    EXPECT_DOUBLE_EQ(events[0].time, 100.0 / 48000.0);
    // The first collection swaps the lists; nodes the script still holds are not retired.
    NodeHandle retired[4];
    EXPECT_EQ(core.collectRetiredNodes(retired), 0u);
    EXPECT_EQ(core.collectRetiredNodes(retired), 0u);
    EXPECT_TRUE(core.nodeKind(a).has_value());
    // A pooled sound plays its own gain node again through a new source.
    const NodeHandle again = *core.createBufferSource();
    ASSERT_TRUE(core.setSourceBuffer(again, buffer).has_value());
    // The gain outlives the source that first fed it, so a sound can be repeated with a new source
    // on the same chain.
    ASSERT_TRUE(core.connect(again, a).has_value());
    ASSERT_TRUE(core.startSource(again).has_value());
    // The marks are set while the second source still plays. Being unreferenced is not enough to
    // release it: it must also have ended, which the render below brings about.
    core.markUnreferenced(src);
    core.markUnreferenced(again);
    core.markUnreferenced(a);
    pull->render(256, out);
    ASSERT_EQ(core.drainEndedEvents(events), 1u);
    // All three are unreferenced now: the sweep releases both sources, then the gain they fed.
    ASSERT_EQ(core.collectRetiredNodes(retired), 3u);
    // The order is part of the result: both sources come first, the newer before the older, and
    // the gain last, because it cannot go while something still feeds it. The second gain was
    // never marked and stays, although nothing feeds it any more.
    EXPECT_EQ(retired[0], again);
    EXPECT_EQ(retired[1], src);
    EXPECT_EQ(retired[2], a);
    EXPECT_TRUE(core.nodeKind(b).has_value());
    EXPECT_FALSE(core.nodeKind(again).has_value());
    EXPECT_FALSE(core.nodeKind(a).has_value());
}

TEST(AudioSources, NegativeRateCurveNeverReadsBeforeTheBuffer) {
    auto backend = offline(48000, 1);
    OfflineAudioWebBackend* pull = backend.get();
    AudioWebCore core = std::move(AudioWebCore::create(std::move(backend), {})).value();
    ASSERT_TRUE(core.resume().has_value());
    const BufferHandle buffer = *core.createBuffer(1, 256, 48000);
    std::vector<float> ramp(256);
    for (int i = 0; i < 256; ++i) {
        // The values run from 1 to 256, so a zero means silence, and a value between 0 and 1 would
        // show a read mixing in something from before the first frame.
        ramp[i] = static_cast<float>(i + 1);
    }
    ASSERT_TRUE(core.copyToChannel(buffer, 0, ramp).has_value());
    const NodeHandle src = *core.createBufferSource();
    ASSERT_TRUE(core.setSourceBuffer(src, buffer).has_value());
    ASSERT_TRUE(core.connect(src, core.destination()).has_value());
    // The curve drives the rate from 1 down to -8 over 64 frames and holds it there.
    const std::vector<float> curve{1.0f, -8.0f};
    // On the straight line from 1 to -8 the rate reaches 0 after a ninth of the 64 frames, at
    // about frame 7. From there on, an engine that followed the curve would run backwards and soon
    // pass the start of the buffer.
    ASSERT_TRUE(core.setValueCurveAtTime(src, AudioParamKind::playbackRate, curve, 0, 64.0 / 48000).has_value());
    ASSERT_TRUE(core.startSource(src).has_value());
    std::vector<float> out;
    pull->render(512, out);
    // The read position stops where the rate reaches 0 and never goes below the first frame:
    // every sample is one of the buffer's values or between two of them.
    for (float v : out) {
        EXPECT_TRUE(v == 0.0f || (v >= 1.0f && v <= 256.0f)) << v;
    }
    // Checks that the source is still sounding long after the curve has ended. Without it, an
    // output of pure silence would pass the loop above.
    EXPECT_GT(out[200], 1.0f);
}

TEST(AudioBuffers, BudgetReturnsWhenNothingHoldsTheBuffer) {
    AudioWebCoreOptions o;
    o.memoryBudgetBytes = 4096;
    AudioWebCore core = make(o);
    auto one = core.createBuffer(2, 256, 48000);
    ASSERT_TRUE(one.has_value());
    // Two channels of 256 floats at 4 bytes each take 2048 bytes.
    EXPECT_EQ(core.budgetUsedBytes(), 2048u);
    // This buffer needs 2400 bytes, and 2048 + 2400 is more than 4096. The refusal must leave the
    // count as it was, as the message shows.
    auto refused = core.createBuffer(2, 300, 48000);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "The realm's audio buffer budget is exhausted (2048 of 4096 bytes in use)");
    // No source uses the buffer, so its bytes return at once and its handle stops being valid.
    core.releaseBuffer(*one);
    EXPECT_EQ(core.budgetUsedBytes(), 0u);
    EXPECT_EQ(core.bufferDescription(*one).error().message, "The AudioBuffer belongs to another AudioContext");
    // Many short-lived effect buffers never exhaust the budget once released.
    for (int i = 0; i < 2000; ++i) {
        // Each of these buffers takes 4096 bytes, the entire budget, so a single one that was not
        // given back would make the next creation fail.
        auto b = core.createBuffer(1, 1024, 48000);
        ASSERT_TRUE(b.has_value()) << i;
        core.releaseBuffer(*b);
    }
    EXPECT_EQ(core.budgetUsedBytes(), 0u);
    // The budget is empty at this point, so these refusals come from the argument checks and not
    // from a lack of memory.
    EXPECT_EQ(core.createBuffer(9, 1, 48000).error().message, "An AudioBuffer must have between 1 and 8 channels");
    EXPECT_EQ(core.createBuffer(1, 1, 2999).error().message,
              "An AudioBuffer sample rate must be between 3000 and 384000 Hz");
}

} // namespace
} // namespace audio::web

namespace audio::web {
namespace {

TEST(AudioWaveShaper, SettersAndTheBusLifecycle) {
    AudioWebCoreOptions o;
    // One bus makes the budget visible: each shaper takes one, so the second is refused, and a
    // later one can be created only if the first gave its bus back.
    o.maxBuses = 1;
    auto backend = makeOfflineAudioWebBackend({48000, 1});
    OfflineAudioWebBackend* pull = backend.get();
    AudioWebCore core = std::move(AudioWebCore::create(std::move(backend), o)).value();
    ASSERT_TRUE(core.resume().has_value());
    const NodeHandle ws = *core.createWaveShaper();
    auto second = core.createWaveShaper();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, "The audio mix bus budget is exhausted");
    const float one[] = {0.5f};
    EXPECT_EQ(core.setWaveShaperCurve(ws, one).error().message, "A waveshaping curve needs at least two samples");
    EXPECT_EQ(core.setWaveShaperOversample(ws, 3).error().message, "Invalid oversampling factor");
    EXPECT_EQ(core.setWaveShaperChannels(ws, 9, 0, false).error().message, "Invalid waveshaper channels");
    EXPECT_EQ(core.setWaveShaperChannels(ws, 2, 3, false).error().message, "Invalid waveshaper channels");
    const NodeHandle gain = *core.createGain();
    // The curve is empty, yet the answer is about the kind of the node, so a wrong node is
    // reported as such whatever is passed with it.
    EXPECT_EQ(core.setWaveShaperCurve(gain, {}).error().message, "The node is not a WaveShaperNode");

    // A two-point curve (-1, 1) is the identity inside [-1, 1] and clips outside.
    const float identity[] = {-1.0f, 1.0f};
    ASSERT_TRUE(core.setWaveShaperCurve(ws, identity).has_value());
    const BufferHandle b = *core.createBuffer(1, 4, 48000);
    // Read with both the curve and the buffer in place, to find out later what destroying the
    // shaper gives back.
    const std::uint64_t withCurve = core.budgetUsedBytes();
    // Two samples inside the curve's range and two outside: the first two come out unchanged, 3.0
    // becomes 1.0 and -2.0 becomes -1.0.
    const float samples[] = {0.25f, -0.5f, 3.0f, -2.0f};
    ASSERT_TRUE(core.copyToChannel(b, 0, samples).has_value());
    const NodeHandle src = *core.createBufferSource();
    ASSERT_TRUE(core.setSourceBuffer(src, b).has_value());
    ASSERT_TRUE(core.connect(src, ws).has_value());
    ASSERT_TRUE(core.connect(ws, core.destination()).has_value());
    ASSERT_TRUE(core.startSource(src).has_value());
    std::vector<float> out;
    pull->render(128, out);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], -0.5f);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_EQ(out[3], -1.0f);

    // A shaper that has played can be rewired.
    const NodeHandle other = *core.createGain();
    EXPECT_TRUE(core.connect(ws, other).has_value());
    // Destroying the node hands its bus and its curve back; the bus serves a new shaper.
    ASSERT_TRUE(core.destroyNode(ws).has_value());
    // The render side gets another pass, and the control side collects its events, before the
    // budget is read.
    pull->render(128, out);
    EndedEvent events[2];
    core.drainEndedEvents(events);
    // Just the two floats of the curve, 8 bytes, have left the budget. The sample buffer was not
    // released and still counts.
    EXPECT_EQ(core.budgetUsedBytes(), withCurve - 2 * sizeof(float));
    EXPECT_TRUE(core.createWaveShaper().has_value());
}

} // namespace
} // namespace audio::web
