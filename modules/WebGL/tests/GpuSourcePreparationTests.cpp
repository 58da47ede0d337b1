// The GPU texture-source road's realm-side rules: which uploads qualify, and how an upload that
// never reached its copy gives back its read and its pin.

#include "FakeSourceBroker.h"
#include "tovarin/webgl/source/GpuSourcePreparation.h"
#include "tovarin/webgl/source/OrphanedSourcePins.h"
#include "tovarin/webgl/TextureSource.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <tuple>

namespace tovarin::webgl {
namespace {

// Covers the decisions around a GPU upload in three steps: whether it qualifies, how its pixels
// must be converted, and what happens to its read and pin if it is cancelled. The first two are
// table tests over a SourceUploadEligibility, and this function supplies the qualifying record
// that the eligibility rows then alter. The cancellation tests use a fake broker with the
// process-wide OrphanedSourcePins table, so each must return its slots before the next one counts
// them. Counters, epoch and consumer number are shared by the states of one test, which is how
// once-only effects are checked.
SourceUploadEligibility canvasUpload(int width, int height, int sourceWidth, int sourceHeight) {
    SourceUploadEligibility e;
    e.gles3 = true;
    e.contextSupported = true;
    e.target = GL_TEXTURE_2D;
    e.internalFormat = GL_RGBA;
    e.format = GL_RGBA;
    e.type = GL_UNSIGNED_BYTE;
    e.width = width;
    e.height = height;
    e.sourceWidth = sourceWidth;
    e.sourceHeight = sourceHeight;
    return e;
}

TEST(GpuEligibility, TheFirstBrokenRuleNamesTheFallback) {
    struct Case {
        const char* name;
        void (*change)(SourceUploadEligibility&);
        // Empty means the upload may take the GPU road.
        std::optional<SourceFallback> expected;
    };
    // A copy does not scale: 256x128 from a 300x150 source is refused. A sub-image needs its
    // destination level both known and large enough, so subImage alone fails, adding
    // destinationKnown still fails, and adding destinationFits passes. Sized formats need GLES 3,
    // while unsized RGBA also passes on GLES 2.
    const std::vector<Case> cases = {
        {"whole canvas", [](SourceUploadEligibility&) {}, std::nullopt},
        {"scaled", [](SourceUploadEligibility& e) { e.width = 256; e.height = 128; }, SourceFallback::unsupportedExtent},
        {"skip rows", [](SourceUploadEligibility& e) { e.unpackSkipRows = 1; }, SourceFallback::unsupportedUnpack},
        {"negative level", [](SourceUploadEligibility& e) { e.level = -1; }, SourceFallback::unsupportedExtent},
        {"3D target", [](SourceUploadEligibility& e) { e.target = GL_TEXTURE_3D; }, SourceFallback::unsupportedFormat},
        {"cube face", [](SourceUploadEligibility& e) { e.target = GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; }, std::nullopt},
        {"float type", [](SourceUploadEligibility& e) { e.type = GL_FLOAT; }, SourceFallback::unsupportedFormat},
        {"RGBA8 on GLES 3", [](SourceUploadEligibility& e) { e.internalFormat = GL_RGBA8; }, std::nullopt},
        {"SRGB8_ALPHA8 on GLES 3", [](SourceUploadEligibility& e) { e.internalFormat = GL_SRGB8_ALPHA8; }, std::nullopt},
        {"RGBA8 on GLES 2", [](SourceUploadEligibility& e) { e.internalFormat = GL_RGBA8; e.gles3 = false; },
         SourceFallback::unsupportedFormat},
        {"RGBA on GLES 2", [](SourceUploadEligibility& e) { e.gles3 = false; }, std::nullopt},
        {"Display P3", [](SourceUploadEligibility& e) { e.source.colorSpace = 1; }, SourceFallback::unsupportedFormat},
        {"unknown level", [](SourceUploadEligibility& e) { e.subImage = true; }, SourceFallback::unsupportedExtent},
        {"outside the level", [](SourceUploadEligibility& e) { e.subImage = e.destinationKnown = true; },
         SourceFallback::unsupportedExtent},
        {"inside the level",
         [](SourceUploadEligibility& e) { e.subImage = e.destinationKnown = e.destinationFits = true; }, std::nullopt},
        {"negative offset", [](SourceUploadEligibility& e) { e.xOffset = -1; }, SourceFallback::unsupportedExtent},
    };
    for (const Case& c : cases) {
        // Each row starts again from an unscaled 300x150 upload, so its change is the one reason
        // for a refusal.
        SourceUploadEligibility e = canvasUpload(300, 150, 300, 150);
        c.change(e);
        EXPECT_EQ(gpuEligibilityFallback(e), c.expected) << c.name;
    }
}

TEST(GpuConversionPlan, FollowsTheUnpackFlagsTheVersionAndTheSourceKind) {
    struct Case {
        const char* name;
        // In these rows kind 0 is a canvas and 2 a bitmap; alpha mode 0 is premultiplied, 1
        // straight and 2 opaque; origin 1 means bottom-up rows; channel order 0 is BGRA and 1
        // RGBA.
        std::uint8_t kind, alphaMode, origin, channelOrder;
        bool flipY, premultiply, channelsRgba;
        SourceConversionPlan expected; // flipY, alphaOp, swizzle, unpremultiplies, forceOpaque
    };
    // For a canvas the flip is the exclusive or of the flag and the origin: asked with bottom-up
    // rows gives 1 xor 1 = 0, and bottom-up rows alone give 1. alphaOp 1 premultiplies, 2
    // unpremultiplies and 0 keeps the values, so work is needed only where the source's alpha
    // differs from what was asked. Opaque sources skip both and force alpha instead. The swizzle
    // is set for BGRA whose channels are not already sampled as RGBA.
    const std::vector<Case> cases = {
        {"premultiplied canvas, defaults", 0, 0, 0, 1, false, false, true, {0, 2, 0, 1, 0}},
        {"premultiplied canvas, premultiply asked", 0, 0, 0, 1, false, true, true, {0, 0, 0, 0, 0}},
        {"straight canvas, premultiply asked", 0, 1, 0, 1, false, true, true, {0, 1, 0, 0, 0}},
        {"straight canvas, defaults", 0, 1, 0, 1, false, false, true, {0, 0, 0, 0, 0}},
        {"opaque canvas", 0, 2, 0, 1, false, true, true, {0, 0, 0, 0, 1}},
        {"flip asked", 0, 2, 0, 1, true, false, true, {1, 0, 0, 0, 1}},
        {"bottom-up rows, flip asked", 0, 2, 1, 1, true, false, true, {0, 0, 0, 0, 1}},
        {"bottom-up rows", 0, 2, 1, 1, false, false, true, {1, 0, 0, 0, 1}},
        {"bitmap ignores the flags", 2, 0, 0, 1, true, false, true, {0, 0, 0, 0, 0}},
        {"BGRA sampled as stored", 0, 2, 0, 0, false, false, false, {0, 0, 1, 0, 1}},
        {"BGRA sampled as RGBA", 0, 2, 0, 0, false, false, true, {0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        // Extents and formats keep their defaults because the plan is computed without first
        // testing eligibility.
        SourceUploadEligibility e;
        e.sourceKind = c.kind;
        e.source.alphaMode = c.alphaMode;
        // The row origin travels in the field called flag, and the channel order in format.
        e.source.flag = c.origin;
        e.source.format = c.channelOrder;
        const SourceConversionPlan plan = sourceConversionPlan(e, c.flipY, c.premultiply, c.channelsRgba);
        EXPECT_EQ(std::tie(plan.flipY, plan.alphaOp, plan.swizzle, plan.unpremultiplies, plan.forceOpaque),
                  std::tie(c.expected.flipY, c.expected.alphaOp, c.expected.swizzle, c.expected.unpremultiplies,
                           c.expected.forceOpaque))
            << c.name;
    }
}

class Cancellation : public ::testing::Test {
protected:
    // Builds an upload as it stands between preparation and copy: a read is open and a pin slot is
    // reserved. The state is also kept in states, so it outlives a guard and the destructor can
    // release its slot.
    std::shared_ptr<GpuUploadState> prepared(std::uint64_t generation = 4) {
        auto state = std::make_shared<GpuUploadState>();
        state->broker = broker;
        state->consumer = 21;
        state->generation = generation;
        state->counters = counters;
        state->epoch = epoch;
        state->access = std::make_unique<SourceReadAccess>();
        EXPECT_TRUE(OrphanedSourcePins::instance().reserve(state));
        states.push_back(state);
        return state;
    }
    SourceCancelContext context(std::uint64_t generation = 4) {
        // The generation here is the context's current one, which may differ from the state's own.
        // The callback counts invalidations and captures the fixture, so a context must not
        // outlive the test.
        return {false, generation, [this] { ++invalidations; }};
    }
    ~Cancellation() override {
        for (const auto& state : states) {
            // Runs for every prepared state, including those whose slot is already free, so
            // release() has to accept both. A slot left behind would upset the absolute slot
            // counts in other tests of this process.
            OrphanedSourcePins::instance().release(state);
        }
    }

    std::shared_ptr<test::FakeSourceBroker> broker = std::make_shared<test::FakeSourceBroker>();
    std::shared_ptr<SourceTransportCounters> counters = std::make_shared<SourceTransportCounters>();
    std::shared_ptr<SourceEpochState> epoch = std::make_shared<SourceEpochState>();
    std::vector<std::shared_ptr<GpuUploadState>> states;
    int invalidations = 0;
};

TEST_F(Cancellation, AnEndedReadFreesThePinOnce) {
    broker->endResult = kSourceEnded;
    const auto state = prepared();
    cancelQueuedGpu(state, context());
    // The first call marks the state finished, so this one must not end the read again.
    cancelQueuedGpu(state, context());
    EXPECT_EQ(broker->ends, 1);
    EXPECT_EQ(broker->lastEnd, SourceEndKind::abandoned);
    EXPECT_TRUE(state->finished.load());
    EXPECT_EQ(OrphanedSourcePins::instance().slotsInUseForTesting(), 0u);
    EXPECT_EQ(epoch->value(), SourceEpochState::kOpen);
    EXPECT_EQ(invalidations, 0);
}

// A read the broker did not end may still be used: the pin stays, the generation is quarantined
// and, being the current one, invalidated, and the consumer is revoked.
TEST_F(Cancellation, ARejectedEndKeepsThePinAndQuarantinesTheGeneration) {
    // endResult keeps its default here, unlike in the test above, and cancelling counts that
    // answer as a rejected end.
    broker->succeed = true;
    const auto state = prepared();
    cancelQueuedGpu(state, context());
    EXPECT_EQ(counters->sourceEndReadRejected.load(), 1u);
    EXPECT_TRUE(OrphanedSourcePins::instance().hasRetained(broker.get()));
    EXPECT_EQ(epoch->value(), SourceEpochState::kQuarantined);
    EXPECT_EQ(invalidations, 1);
    EXPECT_TRUE(state->revoked.load());
    EXPECT_EQ(broker->revocations, 1);

    // A second upload of the quarantined generation counts the loss once; an older generation's
    // quarantine does not invalidate the current one.
    const auto later = prepared(3);
    // This state is of generation 3 while the context still names 4 as current. It shares the
    // epoch, already quarantined by the first upload, and consumer 21, already revoked.
    cancelQueuedGpu(later, context());
    EXPECT_EQ(counters->webglSourceLost[13].load(), 1u);
    EXPECT_EQ(counters->sourceLostDevice.load(), 1u);
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(broker->revocations, 1); // revoked once per consumer
}

TEST_F(Cancellation, TheGuardGivesBackWhatWasNotConsumed) {
    broker->endResult = kSourceEnded;
    {
        // Leaving the scope cancels the upload, which ends its read and frees its slot.
        SourceReservationGuard guard(prepared(), context());
    }
    EXPECT_EQ(broker->ends, 1);
    {
        SourceReservationGuard guard(prepared(), context());
        // After dismissal the guard leaves the state alone: no end reaches the broker and the slot
        // stays taken.
        guard.dismiss();
    }
    EXPECT_EQ(broker->ends, 1);
    {
        auto consumed = prepared();
        // A consumed upload has the same effect without a dismissal, since its read and pin no
        // longer belong to the guard.
        consumed->consumed = true;
        SourceReservationGuard guard(consumed, context());
    }
    EXPECT_EQ(broker->ends, 1);
    {
        auto unread = prepared();
        // Without an open read there is nothing to end at the broker, but the slot is still freed.
        // Of the four slots reserved in this test, this one and the first are given back.
        unread->access.reset();
        SourceReservationGuard guard(unread, context());
    }
    EXPECT_EQ(broker->ends, 1);
    // Only the dismissed and the consumed state still hold their slots.
    EXPECT_EQ(OrphanedSourcePins::instance().slotsInUseForTesting(), 2u);
}

} // namespace
} // namespace tovarin::webgl
