// Canvas publications and frame sets: which binding supersedes which, when a CPU raster is
// published again, when a set is latched, and how the compositor's acknowledgement retires
// pending publications.

#include "LayoutBridge/CanvasPublications.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace tovarin::dom_core::detail {
namespace {

using Kind = CanvasPublicationKind;

// Builds an opaque-to-the-tests image: each pixel takes four zero bytes, so content matters only
// where a test writes into it. A zero width yields a real, non-null image with no pixels, which
// PresentsForDisplay uses to tell a zero-area canvas from one without an image.
std::shared_ptr<image_loader::DecodedImage> raster(std::uint32_t width, std::uint32_t height,
                                                   std::uint64_t revision = 1) {
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = width;
    image->height = height;
    // Widening the width first makes the whole product a size_t computation; in 32 bits a large
    // raster would wrap and get too small a buffer. A 3 by 2 raster gets 3 * 2 * 4 = 24 bytes.
    image->pixels.assign(std::size_t{width} * height * 4, std::byte{0});
    image->revision = revision;
    return image;
}

// Fills in the identity and ordering fields and leaves the image and the damage fields at their
// defaults. A test that depends on the size of the shown picture has to set the image itself, as
// the damage tests do.
CanvasFrameBinding binding(std::uint64_t canvas, std::uint64_t owner, Kind kind, std::uint64_t version,
                           std::uint64_t sequence) {
    CanvasFrameBinding b;
    b.canvasId = canvas;
    b.owner = owner;
    b.publication = kind;
    b.version = version;
    b.sequence = sequence;
    return b;
}

// The record shares the caller's image instead of copying it. Tests depend on that: raising
// image->revision after building the table is how they make a record look drawn into. The
// executorBacked flag keeps its default, so flushRasters picks these records up as CPU canvases.
CanvasRecordFacts cpuRecord(std::shared_ptr<image_loader::DecodedImage> image) {
    CanvasRecordFacts facts;
    facts.image = std::move(image);
    facts.acquired = true;
    return facts;
}

// One flush's worth of frame-set work over the records, as the paint flush runs it.
bool flushRasters(CanvasPresentationState& state, const CanvasRecordTable& records, bool hasClient = false) {
    // This has to run while the latched set is still the one from the previous flush, since the
    // install at the end may replace it. Pending entries are thus settled against what the
    // compositor could already have drawn.
    acknowledgeConsumedPublications(state, records);
    CanvasFrameSetDraft draft = beginCanvasFrameSet(state, records);
    for (const auto& [key, record] : records) {
        // Executor canvases are left out because their pixels arrive through
        // publishPresentedPixels, not as a raster copied from the record.
        if (record.image && record.acquired && !record.executorBacked) {
            // The 77 is the owner for a canvas that has no binding yet; one that is already in the
            // set keeps the owner it had. The result is ignored here because the draft itself
            // records whether it changed.
            publishCanvasRaster(state, draft, key, record, 77, hasClient);
        }
    }
    // The false says that no export failed during this flush; FailedExportHoldsTheSetBack passes
    // true for the opposite case. The result tells whether a new set was latched, and the tests
    // assert on it.
    return installCanvasFrameSet(state, std::move(draft), false);
}

TEST(CanvasPublicationTest, SupersedeRules) {
    struct Case {
        const char* name;
        CanvasFrameBinding current;
        CanvasFrameBinding candidate;
        bool wins;
    };
    // Within one kind the version decides and the sequence only breaks ties, so raster 2 with
    // sequence 9 loses to raster 3 with sequence 1. Across kinds the sequences are not compared:
    // raster 6 with sequence 1 replaces presentation 6 with sequence 40. A raster is not displaced
    // by a presentation even at version 7 over 6, and a binding of another owner is refused
    // however new it is.
    const Case cases[] = {
        {"higher version, same kind", binding(1, 9, Kind::Raster, 2, 5), binding(1, 9, Kind::Raster, 3, 1),
         true},
        {"lower version, same kind", binding(1, 9, Kind::Raster, 3, 1), binding(1, 9, Kind::Raster, 2, 9),
         false},
        {"equal version, higher sequence", binding(1, 9, Kind::Presentation, 4, 5),
         binding(1, 9, Kind::Presentation, 4, 6), true},
        {"equal version and sequence", binding(1, 9, Kind::Raster, 4, 5), binding(1, 9, Kind::Raster, 4, 5),
         false},
        {"raster 6 over presentation 6", binding(1, 9, Kind::Presentation, 6, 40),
         binding(1, 9, Kind::Raster, 6, 1), true},
        {"raster 5 under presentation 6", binding(1, 9, Kind::Presentation, 6, 1),
         binding(1, 9, Kind::Raster, 5, 99), false},
        {"presentation 5 under raster 6", binding(1, 9, Kind::Raster, 6, 1),
         binding(1, 9, Kind::Presentation, 5, 99), false},
        {"presentation never over raster", binding(1, 9, Kind::Raster, 6, 1),
         binding(1, 9, Kind::Presentation, 7, 1), false},
        {"other owner", binding(1, 9, Kind::Raster, 1, 1), binding(1, 8, Kind::Raster, 5, 5), false},
    };
    for (const Case& c : cases) {
        CanvasFrameSetDraft draft{std::make_shared<CanvasFrameSet>(), false};
        // An unrelated canvas stands in front, so a replacement has to find its entry by canvas
        // id. Writing to the first slot, or appending a second entry for canvas 1, would fail the
        // checks below.
        draft.set->frames.push_back(binding(2, 9, Kind::Raster, 1, 1));
        draft.set->frames.push_back(c.current);
        EXPECT_EQ(publishBinding(draft, c.candidate), c.wins) << c.name;
        // A refused candidate must leave the flag clear; otherwise a flush in which nothing won
        // would still count as a change.
        EXPECT_EQ(draft.changed, c.wins) << c.name;
        // A fatal check, because the next lines index both frames.
        ASSERT_EQ(draft.set->frames.size(), 2U) << c.name;
        const CanvasFrameBinding& kept = draft.set->frames[1];
        const CanvasFrameBinding& expected = c.wins ? c.candidate : c.current;
        EXPECT_EQ(kept.version, expected.version) << c.name;
        EXPECT_EQ(kept.sequence, expected.sequence) << c.name;
        EXPECT_EQ(kept.publication, expected.publication) << c.name;
        EXPECT_EQ(draft.set->frames[0].canvasId, 2U) << c.name;
    }
}

// Bindings stay in the order they were published: canvas 4 comes before canvas 3, so a set is not
// sorted by canvas id.
TEST(CanvasPublicationTest, NewCanvasIsAppended) {
    CanvasFrameSetDraft draft{std::make_shared<CanvasFrameSet>(), false};
    EXPECT_TRUE(publishBinding(draft, binding(4, 1, Kind::Presentation, 1, 1)));
    EXPECT_TRUE(publishBinding(draft, binding(3, 1, Kind::Raster, 1, 1)));
    ASSERT_EQ(draft.set->frames.size(), 2U);
    EXPECT_EQ(draft.set->frames[0].canvasId, 4U);
    EXPECT_EQ(draft.set->frames[1].canvasId, 3U);
    EXPECT_TRUE(draft.changed);
}

// Runs three flushes over one record: the first publishes revision 1, the second finds the same
// revision and latches nothing, the third publishes revision 2. The earlier set is kept in a local
// pointer so that the last part can show it did not change.
TEST(CanvasPublicationTest, CpuCanvasIsPublishedOncePerRevision) {
    CanvasPresentationState state;
    auto image = raster(3, 2, 1);
    // A recognisable byte, 200, that is later overwritten with 10 to tell the first published copy
    // from the second.
    image->pixels[0] = static_cast<std::byte>(200);
    CanvasRecordTable records{{5, cpuRecord(image)}};

    ASSERT_TRUE(flushRasters(state, records));
    ASSERT_TRUE(state.latchedFrames);
    // The set's sequence is the frame serial and counts latched sets, while a binding's sequence
    // is the revision of its raster. Both happen to be 1 here;
    // RasterAfterPresentationTakesTheNextVersion shows them apart, with 5 and 3.
    EXPECT_EQ(state.latchedFrames->sequence, 1U);
    const CanvasFrameBinding* first = state.latchedFrames->find(5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, CanvasFrameKind::Cpu);
    EXPECT_EQ(first->publication, Kind::Raster);
    EXPECT_EQ(first->version, 1U);
    EXPECT_EQ(first->sequence, 1U);
    EXPECT_EQ(first->owner, 77U);
    ASSERT_TRUE(first->image);
    EXPECT_NE(first->image.get(), image.get()) << "the compositor gets a copy";
    EXPECT_EQ(first->image->pixels, image->pixels);
    EXPECT_EQ(first->image->width, 3U);
    // The set points at the same counter as the state, so a serial stored through either one is
    // seen by the acknowledgement functions.
    EXPECT_EQ(state.latchedFrames->acknowledgement, state.acknowledgement);

    // Nothing drawn: nothing latched, the same set stays.
    const auto latched = state.latchedFrames;
    EXPECT_FALSE(flushRasters(state, records));
    EXPECT_EQ(state.latchedFrames, latched);
    EXPECT_EQ(state.frameSerial, 1U);

    // One more draw: same version, the new revision, a new serial; the old set is untouched.
    image->pixels[0] = static_cast<std::byte>(10);
    // The pixel write must come with a new revision, because the binding's sequence is taken from
    // it. Version 1 sequence 2 then supersedes version 1 sequence 1.
    image->revision = 2;
    ASSERT_TRUE(flushRasters(state, records));
    const CanvasFrameBinding* second = state.latchedFrames->find(5);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->version, 1U);
    EXPECT_EQ(second->sequence, 2U);
    EXPECT_EQ(std::to_integer<int>(second->image->pixels[0]), 10);
    EXPECT_EQ(state.latchedFrames->sequence, 2U);
    EXPECT_EQ(std::to_integer<int>(latched->find(5)->image->pixels[0]), 200) << "a latched set is immutable";
    EXPECT_TRUE(state.pendingPublications.empty()) << "without a client nothing waits for acknowledgement";
}

// Covers a canvas that moves from executor presents to a CPU raster. The raster's sequence
// restarts from its own revision, 3, which is below the present's 12, so the version has to carry
// the order: 7 becomes 8.
TEST(CanvasPublicationTest, RasterAfterPresentationTakesTheNextVersion) {
    CanvasPresentationState state;
    auto latched = std::make_shared<CanvasFrameSet>();
    latched->frames.push_back(binding(5, 31, Kind::Presentation, 7, 12));
    latched->sequence = 4;
    state.latchedFrames = latched;
    // Kept equal to the sequence of the hand-built set, so that the next latched set gets 4 + 1 =
    // 5 and serials go on rising.
    state.frameSerial = 4;
    CanvasRecordTable records{{5, cpuRecord(raster(2, 2, 3))}};

    ASSERT_TRUE(flushRasters(state, records, true));
    const CanvasFrameBinding* now = state.latchedFrames->find(5);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->publication, Kind::Raster);
    EXPECT_EQ(now->version, 8U);
    EXPECT_EQ(now->sequence, 3U);
    // The flush offers 77 as owner, yet the binding keeps 31. A candidate carrying a different
    // owner would be refused by the supersede rules, and the canvas would stay on its old
    // presentation.
    EXPECT_EQ(now->owner, 31U) << "the canvas keeps its owner";
    EXPECT_EQ(state.latchedFrames->sequence, 5U);
    // Checked before the lookup below, because operator[] would insert a default entry for a
    // missing key and hide the difference between absent and wrong.
    ASSERT_TRUE(state.pendingPublications.contains(5));
    EXPECT_EQ(state.pendingPublications[5], (CanvasPendingPublication{Kind::Raster, 8, 3}));
}

TEST(CanvasPublicationTest, ReleasedCanvasLeavesTheNextSet) {
    CanvasPresentationState state;
    CanvasRecordTable records{{1, cpuRecord(raster(1, 1))}, {2, cpuRecord(raster(1, 1))}};
    ASSERT_TRUE(flushRasters(state, records, true));
    ASSERT_EQ(state.latchedFrames->frames.size(), 2U);
    ASSERT_EQ(state.pendingPublications.size(), 2U);

    // Canvas 2 still has the revision it was published with, so the dropped binding is the sole
    // difference between the two sets. The pending entry of canvas 1 must go with it, as no later
    // set could show that publication.
    records.erase(1);
    ASSERT_TRUE(flushRasters(state, records, true)) << "a removal alone changes the set";
    ASSERT_EQ(state.latchedFrames->frames.size(), 1U);
    EXPECT_EQ(state.latchedFrames->frames[0].canvasId, 2U);
    EXPECT_FALSE(state.pendingPublications.contains(1));
    EXPECT_TRUE(state.pendingPublications.contains(2));
}

// A pending raster is retired when two conditions hold: the compositor's counter has reached the
// serial of the latched set, and the record is still at the revision that was published. The three
// steps below fail the first, then the second, then meet both.
TEST(CanvasPublicationTest, AcknowledgementWaitsForTheConsumedSerial) {
    CanvasPresentationState state;
    auto image = raster(2, 1, 4);
    CanvasRecordTable records{{3, cpuRecord(image)}};
    ASSERT_TRUE(flushRasters(state, records, true));
    const std::uint64_t serial = state.latchedFrames->sequence;

    // One short of the set's serial. The first set has serial 1, so this stores 0.
    state.acknowledgement->store(serial - 1);
    acknowledgeConsumedPublications(state, records);
    EXPECT_TRUE(state.pendingPublications.contains(3)) << "the compositor has not drawn the set yet";

    // Drawn, but the canvas moved on since: the newer revision is still to be shown.
    state.acknowledgement->store(serial);
    // The published sequence is 4 and the record is now at 5, so what the compositor drew is no
    // longer the canvas's latest picture.
    image->revision = 5;
    acknowledgeConsumedPublications(state, records);
    EXPECT_TRUE(state.pendingPublications.contains(3));

    // Putting the revision back shows that the refused attempt left the pending entry intact and
    // that the revision alone was holding it.
    image->revision = 4;
    acknowledgeConsumedPublications(state, records);
    EXPECT_FALSE(state.pendingPublications.contains(3));
}

// Follows one executor present from publication to retirement, with no second present in between.
// The record's own revision does not enter into it as it does for a CPU raster; the entry carries
// the present's generation and sequence.
TEST(CanvasPublicationTest, ExecutorPublicationAcknowledgedWithoutNewPresent) {
    CanvasPresentationState state;
    CanvasRecordFacts gpu;
    gpu.image = raster(4, 4);
    gpu.acquired = true;
    gpu.executorBacked = true;
    CanvasRecordTable records{{6, gpu}};
    state.displayedCanvases = {6};

    CanvasFrameSetDraft draft = beginCanvasFrameSet(state, records);
    canvas_cmd::PresentedCanvas presented;
    presented.canvas = 6;
    presented.generation = 3;
    presented.sequence = 9;
    presented.pixels = raster(4, 4);
    // The 12 is the owner for the new binding. No client flag is passed as it is for CPU rasters,
    // and the publication still ends up pending.
    publishPresentedPixels(state, draft, presented, 12);
    ASSERT_TRUE(installCanvasFrameSet(state, std::move(draft), false));
    // For a present the version is its generation, 3, and the sequence is its own, 9, so the
    // ordering starts over for each generation.
    EXPECT_EQ(state.pendingPublications[6], (CanvasPendingPublication{Kind::Presentation, 3, 9}));

    // While the canvas had an SVG store since the present began, its shown version is stale.
    state.acknowledgement->store(state.latchedFrames->sequence);
    // The serial has already been reached, so the canvas's key in this set is the one thing
    // keeping the entry pending. Clearing the keys below lets the same call retire it.
    state.svgCanvasKeys.insert(6);
    acknowledgeConsumedPublications(state, records);
    EXPECT_TRUE(state.pendingPublications.contains(6));
    state.svgCanvasKeys.clear();
    acknowledgeConsumedPublications(state, records);
    EXPECT_FALSE(state.pendingPublications.contains(6));
}

// Four canvases isolate one condition each: 1 meets them all, 2 is in the new present's list, 3 is
// bound as a raster, and 4 waits for a later version than the one shown.
TEST(CanvasPublicationTest, UnchangedExecutorPublicationsAreAcknowledgedAfterAPresent) {
    CanvasPresentationState state;
    auto latched = std::make_shared<CanvasFrameSet>();
    latched->frames = {binding(1, 1, Kind::Presentation, 3, 9), binding(2, 1, Kind::Presentation, 3, 9),
                       binding(3, 1, Kind::Raster, 3, 9), binding(4, 1, Kind::Presentation, 3, 9)};
    latched->sequence = 6;
    latched->acknowledgement = state.acknowledgement;
    state.latchedFrames = latched;
    // Canvas 4 waits for version 4 sequence 1 while version 3 sequence 9 is bound. The version is
    // compared first, so the higher sequence of the shown binding does not make it the newer one.
    state.pendingPublications = {{1, {Kind::Presentation, 3, 9}},
                                 {2, {Kind::Presentation, 3, 9}},
                                 {3, {Kind::Raster, 3, 9}},
                                 {4, {Kind::Presentation, 4, 1}}};
    const std::uint64_t presented[] = {2};

    // The set has sequence 6, so a counter at 5 means that the compositor has got no further than
    // the set before it.
    state.acknowledgement->store(5);
    acknowledgeUnchangedLatchedPublications(state, presented);
    EXPECT_EQ(state.pendingPublications.size(), 4U) << "the compositor has not consumed the set";

    state.acknowledgement->store(6);
    acknowledgeUnchangedLatchedPublications(state, presented);
    EXPECT_FALSE(state.pendingPublications.contains(1));
    EXPECT_TRUE(state.pendingPublications.contains(2)) << "presented again: its new binding decides";
    EXPECT_TRUE(state.pendingPublications.contains(3)) << "raster publications are not the present's";
    EXPECT_TRUE(state.pendingPublications.contains(4)) << "a newer version is still to be shown";
}

// A set whose export failed is parked in pendingFrames while the latched one stays in use. It
// keeps what was published into it, so the following flush can latch it without publishing again.
TEST(CanvasPublicationTest, FailedExportHoldsTheSetBack) {
    CanvasPresentationState state;
    auto image = raster(1, 1, 1);
    CanvasRecordTable records{{1, cpuRecord(image)}};
    ASSERT_TRUE(flushRasters(state, records));
    const auto latched = state.latchedFrames;

    image->revision = 2;
    // The steps of flushRasters are spelled out because that helper reports a successful export to
    // the install.
    CanvasFrameSetDraft draft = beginCanvasFrameSet(state, records);
    publishCanvasRaster(state, draft, 1, records.at(1), 77, false);
    EXPECT_FALSE(installCanvasFrameSet(state, std::move(draft), true));
    EXPECT_EQ(state.latchedFrames, latched) << "the compositor keeps the previous binding";
    ASSERT_TRUE(state.pendingFrames);
    // A parked set gets no serial. Numbering it early would leave the acknowledgement counter
    // waiting on a set the compositor was not given.
    EXPECT_EQ(state.pendingFrames->sequence, 0U);
    EXPECT_EQ(state.pendingFrames->find(1)->sequence, 2U);

    // The next flush starts from the pending set and latches it even with nothing new.
    EXPECT_TRUE(flushRasters(state, records));
    EXPECT_FALSE(state.pendingFrames);
    // The parked attempt used up no serial: the set latched before had 1 and this one has 2.
    EXPECT_EQ(state.latchedFrames->sequence, 2U);
    EXPECT_EQ(state.latchedFrames->find(1)->sequence, 2U);
}

TEST(CanvasPublicationTest, PresentsForDisplay) {
    struct Case {
        const char* name;
        bool image;
        std::uint32_t width;
        bool acquired;
        bool executorBacked;
        bool svgCanvas;
        bool svgPublished;
        bool displayed;
        bool presents;
    };
    // An ordinary executor canvas presents when it is displayed. A zero-area one does so even when
    // it is not displayed, and an SVG canvas goes by its published flag instead: published but not
    // displayed presents, displayed but unpublished does not.
    const Case cases[] = {
        {"displayed executor canvas", true, 4, true, true, false, false, true, true},
        {"executor canvas not displayed", true, 4, true, true, false, false, false, false},
        {"zero-area executor canvas", true, 0, true, true, false, false, false, true},
        {"no image", false, 4, true, true, false, false, true, false},
        {"CPU canvas", true, 4, true, false, false, false, true, false},
        {"not acquired", true, 4, false, true, false, false, true, false},
        {"published SVG canvas", true, 4, true, true, true, true, false, true},
        {"unpublished SVG canvas", true, 4, true, true, true, false, true, false},
    };
    for (const Case& c : cases) {
        CanvasPresentationState state;
        // Both lists contain the neighbours 2 and 11 and differ in canvas 8 alone, so a non-empty
        // list is not enough to count as displayed.
        state.displayedCanvases =
            c.displayed ? std::vector<std::uint64_t>{2, 8, 11} : std::vector<std::uint64_t>{2, 11};
        CanvasRecordFacts record;
        record.image = c.image ? raster(c.width, 3) : nullptr;
        record.acquired = c.acquired;
        record.executorBacked = c.executorBacked;
        record.svgCanvas = c.svgCanvas;
        record.svgPublished = c.svgPublished;
        EXPECT_EQ(presentsForDisplay(state, 8, record), c.presents) << c.name;
    }
}

// Starting a draft copies the earlier set and drops what may no longer be shown. Of the five
// bindings, canvas 1 goes because its present belongs to an older generation, and canvas 9 because
// it has no record; 2, 3 and 4 stay.
TEST(CanvasPublicationTest, StaleExecutorBindingsArePruned) {
    CanvasPresentationState state;
    CanvasRecordFacts moved; // re-created on the executor, not displayed: its old version is stale
    moved.image = raster(4, 4);
    moved.acquired = true;
    moved.executorBacked = true;
    // Generation 2 with presentedGeneration 1 means that the canvas has not presented since it was
    // re-created, so a binding at version 1 shows the earlier canvas.
    moved.generation = 2;
    moved.presentedGeneration = 1;
    CanvasRecordFacts shown = moved; // the same, but about to be presented again
    CanvasRecordFacts current = moved;
    current.presentedGeneration = 2;
    CanvasRecordTable records{{1, moved}, {2, shown}, {3, current}, {4, cpuRecord(raster(1, 1))}};
    // Being displayed is what saves canvas 2. Its old binding stays up until the coming present
    // replaces it, where dropping it would leave the canvas without a picture in between.
    state.displayedCanvases = {2};

    auto latched = std::make_shared<CanvasFrameSet>();
    latched->frames = {binding(1, 1, Kind::Presentation, 1, 1), binding(2, 1, Kind::Presentation, 1, 1),
                       binding(3, 1, Kind::Presentation, 2, 1), binding(4, 1, Kind::Raster, 1, 1),
                       binding(9, 1, Kind::Raster, 1, 1)};
    latched->sequence = 1;
    state.latchedFrames = latched;
    state.pendingPublications[9] = {Kind::Raster, 1, 1};

    const CanvasFrameSetDraft draft = beginCanvasFrameSet(state, records);
    ASSERT_EQ(draft.set->frames.size(), 3U);
    EXPECT_EQ(draft.set->frames[0].canvasId, 2U);
    EXPECT_EQ(draft.set->frames[1].canvasId, 3U);
    EXPECT_EQ(draft.set->frames[2].canvasId, 4U);
    EXPECT_TRUE(draft.changed);
    EXPECT_EQ(draft.set->sequence, 0U);
    EXPECT_TRUE(state.pendingPublications.empty());
    // Pruning worked on a copy; the set the compositor may still be reading keeps its five frames.
    EXPECT_EQ(latched->frames.size(), 5U);
}

// A raster publication carries its record's damage only over the raster publication that damage
// starts from, at the same size; anything else is published as a whole change.
TEST(CanvasPublicationTest, DamageTravelsOnlyFromThePublicationItStartsAt) {
    // The record below is at revision 6 with damage counted from revision 4. Over a binding at 4
    // the rectangle covers everything that changed. Over one at 3 it would miss the step from 3 to
    // 4, so the binding must not claim it.
    const struct {
        const char* name;
        bool current;
        Kind currentKind;
        std::uint64_t currentSequence;
        std::uint32_t currentWidth;
        bool damaged;
    } cases[] = {
        {"over the raster it starts from", true, Kind::Raster, 4, 8, true},
        {"over an older raster", true, Kind::Raster, 3, 8, false},
        {"over a presentation", true, Kind::Presentation, 4, 8, false},
        {"over another size", true, Kind::Raster, 4, 16, false},
        {"as the first publication", false, Kind::Raster, 0, 8, false},
    };
    for (const auto& c : cases) {
        CanvasPresentationState state;
        CanvasFrameSetDraft draft;
        draft.set = std::make_shared<CanvasFrameSet>();
        if (c.current) {
            CanvasFrameBinding shown = binding(1, 77, c.currentKind, 1, c.currentSequence);
            // The image is needed because the size is compared too: the same damage over a picture
            // 16 wide says nothing about the rest of an 8 wide one.
            shown.image = raster(c.currentWidth, 4, c.currentSequence);
            draft.set->frames.push_back(shown);
        }
        CanvasRecordFacts record = cpuRecord(raster(8, 4, 6));
        record.damaged = true;
        record.damageBase = 4;
        record.damageX = 1;
        record.damageY = 2;
        record.damageWidth = 3;
        record.damageHeight = 1;
        ASSERT_TRUE(publishCanvasRaster(state, draft, 1, record, 77, false)) << c.name;
        const CanvasFrameBinding* published = draft.set->find(1);
        ASSERT_NE(published, nullptr) << c.name;
        EXPECT_EQ(published->sequence, 6U) << c.name;
        EXPECT_EQ(published->damaged, c.damaged) << c.name;
        if (c.damaged) {
            EXPECT_EQ(published->damageBase, 4U);
            EXPECT_EQ(published->damageX, 1U);
            EXPECT_EQ(published->damageY, 2U);
            EXPECT_EQ(published->damageWidth, 3U);
            EXPECT_EQ(published->damageHeight, 1U);
        }
    }
}

// The same rule for executor presents, with two more ways to lose the rectangle: the present names
// none, or the binding in place refuses the present altogether.
TEST(CanvasPublicationTest, PresentDamageTravelsOnlyFromThePresentItStartsAt) {
    const struct {
        const char* name;
        bool current;
        Kind currentKind;
        std::uint64_t currentSequence;
        std::uint32_t currentWidth;
        std::uint64_t currentOwner;
        bool presentDamaged;
        bool damaged;
    } cases[] = {
        {"over the present it starts from", true, Kind::Presentation, 4, 8, 77, true, true},
        {"over an older present", true, Kind::Presentation, 3, 8, 77, true, false},
        {"over a raster publication", true, Kind::Raster, 4, 8, 77, true, false},
        {"over another size", true, Kind::Presentation, 4, 16, 77, true, false},
        {"over another owner's present", true, Kind::Presentation, 4, 8, 78, true, false},
        {"as the first publication", false, Kind::Presentation, 0, 8, 77, true, false},
        {"a present that names no rectangle", true, Kind::Presentation, 4, 8, 77, false, false},
    };
    for (const auto& c : cases) {
        CanvasPresentationState state;
        CanvasFrameSetDraft draft;
        draft.set = std::make_shared<CanvasFrameSet>();
        if (c.current) {
            // Version 2 equals the generation of the present below, so between two presents the
            // sequence decides, and 6 supersedes 3 or 4.
            CanvasFrameBinding shown = binding(1, c.currentOwner, c.currentKind, 2, c.currentSequence);
            shown.image = raster(c.currentWidth, 4, c.currentSequence);
            draft.set->frames.push_back(shown);
        }
        canvas_cmd::PresentedCanvas presented;
        presented.canvas = 1;
        presented.generation = 2;
        presented.sequence = 6;
        presented.pixels = raster(8, 4);
        presented.damaged = c.presentDamaged;
        presented.damageBase = 4;
        presented.damageX = 1;
        presented.damageY = 2;
        presented.damageWidth = 3;
        presented.damageHeight = 1;
        publishPresentedPixels(state, draft, presented, 77);
        const CanvasFrameBinding* published = draft.set->find(1);
        ASSERT_NE(published, nullptr) << c.name;
        // In these cases the present is refused, by the raster in place or by the other owner, and
        // the earlier binding stays. Its sequence is still 4, so the checks for sequence 6 further
        // down do not apply.
        if (c.currentOwner != 77 || (c.current && c.currentKind == Kind::Raster)) {
            EXPECT_FALSE(published->damaged) << c.name;
            continue;
        }
        EXPECT_EQ(published->sequence, 6U) << c.name;
        EXPECT_EQ(published->damaged, c.damaged) << c.name;
        // The state is new for each case, so the counter reads exactly 1 when the rectangle was
        // carried and 0 otherwise.
        EXPECT_EQ(state.partialPresentPublications, c.damaged ? 1U : 0U) << c.name;
        if (c.damaged) {
            EXPECT_EQ(published->damageBase, 4U);
            EXPECT_EQ(published->damageX, 1U);
            EXPECT_EQ(published->damageY, 2U);
            EXPECT_EQ(published->damageWidth, 3U);
            EXPECT_EQ(published->damageHeight, 1U);
        }
    }
}

// Presents published one after another into sets the compositor may never draw: each binding names
// the union of the rectangles since each of the last presents, as far back as its history goes,
// and a present without a rectangle ends the chain. The set shares the executor's pixels.
TEST(CanvasPublicationTest, PresentsCarryTheRectanglesSinceEarlierPresents) {
    // One present's damage against the present before it. Index 3 has a zero-size rectangle,
    // meaning known to have changed nothing, while indexes 0 and 9 are undamaged, meaning the
    // change is not known.
    struct Present {
        bool damaged;
        std::uint32_t x, y, width, height;
    };
    // Sequence n + 1 for the present at index n; each rectangle counts from the present before it.
    const Present presents[] = {
        {false, 0, 0, 0, 0}, {true, 1, 1, 2, 2}, {true, 6, 0, 1, 1}, {true, 3, 3, 0, 0},
        {true, 0, 3, 1, 1},  {true, 2, 2, 1, 1}, {true, 7, 3, 1, 1}, {true, 4, 0, 2, 1},
        {true, 5, 1, 1, 1},  {false, 0, 0, 0, 0}, {true, 1, 0, 1, 1}, {true, 2, 1, 1, 1},
    };
    CanvasPresentationState state;
    std::shared_ptr<const CanvasFrameSet> shown;
    for (std::size_t n = 0; n < std::size(presents); ++n) {
        CanvasFrameSetDraft draft;
        draft.set = std::make_shared<CanvasFrameSet>();
        if (shown) {
            // Each set starts from the previous one's bindings and none is latched, so the history
            // has to travel inside the binding itself.
            draft.set->frames = shown->frames;
        }
        canvas_cmd::PresentedCanvas presented;
        presented.canvas = 1;
        presented.generation = 2;
        presented.sequence = n + 1;
        presented.pixels = raster(8, 4);
        presented.damaged = presents[n].damaged;
        // The present at index n has sequence n + 1, so its base n is the sequence of the one just
        // before.
        presented.damageBase = n;
        presented.damageX = presents[n].x;
        presented.damageY = presents[n].y;
        presented.damageWidth = presents[n].width;
        presented.damageHeight = presents[n].height;
        publishPresentedPixels(state, draft, presented, 77);
        const CanvasFrameBinding* published = draft.set->find(1);
        ASSERT_NE(published, nullptr);
        EXPECT_EQ(published->image, presented.pixels) << "present " << n << " shares the executor's pixels";

        // The expected union since each earlier present, walking back until the chain ends.
        std::uint32_t left = 8, top = 4, right = 0, bottom = 0;
        // Adds one older rectangle per step. At n = 2 the first step gives (6, 0) sized 1 by 1;
        // the second adds (1, 1) sized 2 by 2, so the union since sequence 1 is (1, 0) sized 6 by
        // 3.
        for (std::size_t back = n; back > 0; --back) {
            const Present& step = presents[back];
            const std::uint64_t base = back; // the sequence of the present before `back`
            const std::optional<CanvasDamageSince> since = published->damageSince(base);
            // Either end of the chain must give no answer: a present without a rectangle, or a
            // step more than kCanvasDamageHistory presents behind the newest. Since n - back
            // starts at 0, the newest step and kCanvasDamageHistory older ones are expected to be
            // answered.
            if (!step.damaged || n - back > kCanvasDamageHistory) {
                EXPECT_FALSE(since.has_value()) << "present " << n << " since " << base;
                break;
            }
            // An empty rectangle still has a position, (3, 3) at index 3. Taking it into the union
            // would stretch the box over texels that did not change.
            if (step.width != 0 && step.height != 0) {
                left = std::min(left, step.x);
                top = std::min(top, step.y);
                right = std::max(right, step.x + step.width);
                bottom = std::max(bottom, step.y + step.height);
            }
            ASSERT_TRUE(since.has_value()) << "present " << n << " since " << base;
            // Reached when each step so far was empty, as at n = 3 looking back one present. The
            // answer must then be a present but empty rectangle, not a missing one, which would
            // mean that the change is unknown.
            if (right <= left) {
                EXPECT_TRUE(since->width == 0 || since->height == 0) << "present " << n << " since " << base;
            } else {
                EXPECT_EQ(since->x, left) << "present " << n << " since " << base;
                EXPECT_EQ(since->y, top) << "present " << n << " since " << base;
                EXPECT_EQ(since->width, right - left) << "present " << n << " since " << base;
                EXPECT_EQ(since->height, bottom - top) << "present " << n << " since " << base;
            }
        }
        EXPECT_FALSE(published->damageSince(n + 1).has_value()) << "nothing counts from the present itself";
        shown = draft.set;
    }
}

// The realm's own raster, handed back as a present's pixels, is copied: it goes on changing.
TEST(CanvasPublicationTest, TheRealmsOwnRasterIsCopiedIntoTheSet) {
    CanvasPresentationState state;
    CanvasFrameSetDraft draft;
    draft.set = std::make_shared<CanvasFrameSet>();
    canvas_cmd::PresentedCanvas presented;
    presented.canvas = 1;
    presented.sequence = 1;
    // Kept through a pointer to non-const, as the realm would hold it, so the set must not share
    // the object with later drawing.
    const std::shared_ptr<image_loader::DecodedImage> own = raster(8, 4);
    presented.pixels = own;
    // The last argument names the realm's own raster. It is the same object as the present's
    // pixels here, which calls for a copy; the earlier tests leave the argument out and the
    // binding shares the executor's image.
    publishPresentedPixels(state, draft, presented, 77, own.get());
    const CanvasFrameBinding* published = draft.set->find(1);
    ASSERT_NE(published, nullptr);
    ASSERT_NE(published->image, nullptr);
    EXPECT_NE(published->image.get(), own.get());
    EXPECT_EQ(published->image->pixels, own->pixels);
}

} // namespace
} // namespace tovarin::dom_core::detail
