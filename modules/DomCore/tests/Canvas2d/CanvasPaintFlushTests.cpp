// The canvas paint flush: its configuration switch, its statistics lines, and what one flush does
// to a realm record.

#include "Canvas2d/CanvasRasterRecords.h"
#include "Canvas2d/RecordedCanvasCommands.h"
#include "DomCoreRealmControl.h"
#include "LayoutBridge/CanvasPaintFlush.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace tovarin::dom_core::detail {
namespace {

TEST(CanvasPaintFlushTest, AsyncPresentSetting) {
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"00", true},
                          {"false", true},  {"", true},   {" 0", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(canvasAsyncPresentSetting(c.value), c.on) << (c.value ? c.value : "(unset)");
    }
}

// Captures what the default logger writes while it lives.
class CapturedLog {
public:
    CapturedLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)) {
        previous_ = spdlog::default_logger();
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        logger->set_pattern("%l %v");
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~CapturedLog() { spdlog::set_default_logger(previous_); }
    std::vector<std::string> take() { return sink_->last_formatted(); }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

TEST(CanvasPaintFlushTest, BridgeStatisticsAtMostEveryFiveSeconds) {
    CanvasPresentationState state;
    state.presentCount = 12;
    state.copiedBytes = 3 * 1048576 + 524288;
    state.presentWaitNs = 2'345'678;
    state.unavailableExports = 1;
    state.lastExportFailure = canvas_cmd::ImageFailure::BudgetExceeded;
    state.lastFailedCanvas = 42;
    state.displayedCanvases = {4, 42};
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    state.lastBridgeLog = start;

    CapturedLog log;
    EXPECT_FALSE(logCanvasBridgeStatistics(state, start + std::chrono::nanoseconds(4'999'999'999)));
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(state.unavailableExports, 1U);

    const auto due = start + std::chrono::seconds(5);
    EXPECT_TRUE(logCanvasBridgeStatistics(state, due));
    const std::vector<std::string> lines = log.take();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], "info canvas2d-gpu bridge | presents=12 copiedMiB=3.50 waitMs=2.35\n");
    EXPECT_EQ(lines[1], "warning canvas2d-gpu bridge | unavailable exports=1 last=budget exceeded canvas=42 "
                        "displayedCanvases=2\n");
    EXPECT_EQ(state.unavailableExports, 0U);
    EXPECT_EQ(state.lastBridgeLog, due);
    EXPECT_EQ(state.presentCount, 12U) << "totals are never reset";

    // Without failed exports only the info line.
    CapturedLog again;
    EXPECT_TRUE(logCanvasBridgeStatistics(state, due + std::chrono::seconds(6)));
    const std::vector<std::string> next = again.take();
    ASSERT_EQ(next.size(), 1U);
    EXPECT_EQ(next[0].rfind("info canvas2d-gpu bridge | presents=12", 0), 0U);
}

TEST(CanvasPaintFlushTest, SynchronousSettlingFlushTouchesNothing) {
    if (canvasAsyncPresent()) {
        GTEST_SKIP() << "TOVARIN_CANVAS2D_ASYNC_PRESENT is set";
    }
    RealmControl control;
    CanvasPresentationState& state = control.canvasPresentation;
    state.pendingPublications[9] = {CanvasPublicationKind::Raster, 1, 1};
    flushCanvasPaint(control, true, false);
    EXPECT_TRUE(state.pendingPublications.contains(9));
    EXPECT_FALSE(control.paintDirty);

    // A non-settling flush drops the publication of a canvas that has no record, and latches the
    // (now empty) set once so the compositor stops drawing the canvas.
    auto latched = std::make_shared<CanvasFrameSet>();
    CanvasFrameBinding gone;
    gone.canvasId = 9;
    latched->frames.push_back(gone);
    latched->sequence = 1;
    state.latchedFrames = latched;
    state.frameSerial = 1;
    flushCanvasPaint(control, false, false);
    EXPECT_TRUE(state.pendingPublications.empty());
    ASSERT_TRUE(state.latchedFrames);
    EXPECT_TRUE(state.latchedFrames->frames.empty());
    EXPECT_EQ(state.latchedFrames->sequence, 2U);
    EXPECT_EQ(control.retainedDisplayList.canvasFrames, state.latchedFrames);
    EXPECT_FALSE(control.paintDirty);

    flushCanvasPaint(control, false, false);
    EXPECT_EQ(state.frameSerial, 2U) << "an unchanged set is not latched again";
}

// A 2D canvas record with a raster of the given extent, as the raster natives leave it.
std::shared_ptr<image_loader::DecodedImage> addCanvas(RealmControl& control, std::uint64_t key,
                                                      std::uint32_t width, std::uint32_t height) {
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = width;
    image->height = height;
    image->pixels.assign(std::size_t{width} * height * 4, std::byte{0});
    image->revision = 1;
    CanvasRasterRecord& record = control.canvas.records[key];
    record.mode = 1;
    record.raster = image;
    return image;
}

TEST(CanvasPaintFlushTest, CpuCanvasesReachTheLatchedSet) {
    RealmControl control;
    control.generation.realmId = 5;
    auto first = addCanvas(control, 2, 3, 1);
    first->pixels = {std::byte{255}, std::byte{0},   std::byte{0},   std::byte{255},
                     std::byte{0},   std::byte{255}, std::byte{0},   std::byte{255},
                     std::byte{0},   std::byte{0},   std::byte{255}, std::byte{128}};
    CanvasRasterRecord& unbound = control.canvas.records[7]; // registered, never acquired
    (void)unbound;
    CanvasRasterRecord& webgl = control.canvas.records[8];
    webgl.mode = 3;
    webgl.raster = std::make_shared<image_loader::DecodedImage>();

    flushCanvasPaint(control, false, false);
    const CanvasPresentationState& state = control.canvasPresentation;
    ASSERT_TRUE(state.latchedFrames);
    EXPECT_EQ(control.retainedDisplayList.canvasFrames, state.latchedFrames);
    ASSERT_EQ(state.latchedFrames->frames.size(), 1U);
    const CanvasFrameBinding& binding = state.latchedFrames->frames[0];
    EXPECT_EQ(binding.canvasId, 2U);
    EXPECT_EQ(binding.owner, 5U);
    EXPECT_EQ(binding.kind, CanvasFrameKind::Cpu);
    ASSERT_TRUE(binding.image);
    EXPECT_EQ(binding.image->pixels, first->pixels);
    EXPECT_EQ(binding.image->width, 3U);
    EXPECT_EQ(binding.image->height, 1U);
    EXPECT_FALSE(control.paintDirty) << "without a client nothing waits for the compositor";

    // A second canvas and one more draw into the first: one new set with both.
    auto second = addCanvas(control, 1, 1, 1);
    first->pixels[0] = static_cast<std::byte>(7);
    ++first->revision;
    flushCanvasPaint(control, false, false);
    ASSERT_EQ(state.latchedFrames->sequence, 2U);
    ASSERT_EQ(state.latchedFrames->frames.size(), 2U);
    EXPECT_EQ(std::to_integer<int>(state.latchedFrames->find(2)->image->pixels[0]), 7);
    EXPECT_EQ(state.latchedFrames->find(2)->sequence, 2U);
    EXPECT_EQ(state.latchedFrames->find(1)->sequence, 1U);

    flushCanvasPaint(control, false, false);
    EXPECT_EQ(state.frameSerial, 2U);

    // Released: gone from the next set.
    control.canvas.records.erase(2);
    flushCanvasPaint(control, false, false);
    EXPECT_EQ(state.frameSerial, 3U);
    ASSERT_EQ(state.latchedFrames->frames.size(), 1U);
    EXPECT_EQ(state.latchedFrames->frames[0].canvasId, 1U);
}

TEST(CanvasPaintFlushTest, RelatchedCanvasesAreMarkedWhenTheirContentDidNotMove) {
    RealmControl control;
    addCanvas(control, 1, 1, 1);
    addCanvas(control, 2, 1, 1);
    control.canvas.records[1].opCount = 5;
    control.canvas.records[2].opCount = 7; // drawn again since its present
    const CanvasRelatch relatch[] = {{1, 5}, {2, 6}, {3, 1}};

    CanvasFrameSetDraft held = beginCanvasFrameSet(control.canvasPresentation, canvasRecordFacts(control));
    held.changed = true;
    installCanvasFrames(control, std::move(held), true, relatch);
    EXPECT_FALSE(control.canvasPresentation.latchedFrames);
    EXPECT_TRUE(control.canvasPresentation.pendingFrames);
    EXPECT_EQ(control.canvas.records[1].pendingLatch, 1);
    EXPECT_EQ(control.canvas.records[1].latched, 0);
    EXPECT_EQ(control.canvas.records[2].pendingLatch, 0);

    CanvasFrameSetDraft next = beginCanvasFrameSet(control.canvasPresentation, canvasRecordFacts(control));
    installCanvasFrames(control, std::move(next), false, relatch);
    ASSERT_TRUE(control.canvasPresentation.latchedFrames) << "a held-back set is latched next time";
    EXPECT_EQ(control.retainedDisplayList.canvasFrames, control.canvasPresentation.latchedFrames);
    EXPECT_EQ(control.canvas.records[1].latched, 1);
    EXPECT_EQ(control.canvas.records[1].pendingLatch, 0);
    EXPECT_EQ(control.canvas.records[2].latched, 0);
}

TEST(CanvasPaintFlushTest, AFailedDrawBecomesADiagnosticAndOtherCanvasesStillPublish) {
    RealmControl control;
    control.realmName = "flush";
    std::vector<js_runtime::Diagnostic> delivered;
    control.diagnosticSink = [&](const js_runtime::Diagnostic& d) { delivered.push_back(d); };
    auto broken = addCanvas(control, 1, 2, 2);
    auto drawn = addCanvas(control, 2, 2, 2);
    control.canvas.records[1].recorded = std::make_shared<RecordedCanvasCommands>();
    control.canvas.records[2].recorded = std::make_shared<RecordedCanvasCommands>();
    control.canvas.records[1].recorded->record([]() -> bool { throw std::runtime_error("clip went away"); },
                                               0);
    control.canvas.records[2].recorded->record(
        [drawn]() {
            drawn->pixels[0] = static_cast<std::byte>(99);
            ++drawn->revision;
            return true;
        },
        0);

    ASSERT_NO_THROW(flushCanvasPaint(control, false, false));
    EXPECT_TRUE(control.paintDirty) << "the drawn canvas asks for a frame";
    ASSERT_EQ(control.canvas.pendingDiagnostics.size(), 1U);
    const js_runtime::Diagnostic& diagnostic = control.canvas.pendingDiagnostics[0];
    EXPECT_EQ(diagnostic.message, "canvas2d: canvas 1 draw failed: clip went away");
    EXPECT_EQ(diagnostic.cause, "canvas2d-paint-failure");
    EXPECT_EQ(diagnostic.realmName, "flush");
    ASSERT_TRUE(control.canvasPresentation.latchedFrames);
    const CanvasFrameBinding* shown = control.canvasPresentation.latchedFrames->find(2);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(std::to_integer<int>(shown->image->pixels[0]), 99);
    EXPECT_EQ(shown->sequence, 2U);
    EXPECT_NE(control.canvasPresentation.latchedFrames->find(1), nullptr)
        << "the failed canvas keeps its raster";

    // Reported once: the next flush has nothing to say.
    flushCanvasPaint(control, false, false);
    EXPECT_EQ(control.canvas.pendingDiagnostics.size(), 1U);
}

// A present's pixels reach the realm's raster by their changed rectangle only while the raster
// still holds the present that rectangle counts from; whatever else happened, whole. The raster
// ends equal to the presented pixels every time.
TEST(CanvasPaintFlushTest, PresentedPixelsReachTheRasterByTheirChangedRectangle) {
    const auto image = [](std::uint8_t fill) {
        auto made = std::make_shared<image_loader::DecodedImage>();
        made->width = 8;
        made->height = 4;
        made->pixels.assign(std::size_t{8} * 4 * 4, std::byte{fill});
        made->revision = 5;
        return made;
    };
    const struct {
        const char* name;
        bool damaged;
        std::uint64_t mirroredSequence;
        bool rasterMoved;    // written since the mirror
        bool rasterReplaced; // another raster object
        std::uint32_t width; // of the presented pixels
        std::uint32_t damageX; // 7: the rectangle reaches past the right edge
        std::uint64_t bytes;
    } cases[] = {
        {"over the present it counts from", true, 3, false, false, 8, 2, 3 * 2 * 4},
        {"without a rectangle", false, 3, false, false, 8, 2, 8 * 4 * 4},
        {"over another present", true, 2, false, false, 8, 2, 8 * 4 * 4},
        {"over a raster written since", true, 3, true, false, 8, 2, 8 * 4 * 4},
        {"over a replaced raster", true, 3, false, true, 8, 2, 8 * 4 * 4},
        {"in another size", true, 3, false, false, 16, 2, 16 * 4 * 4},
        {"with a rectangle outside", true, 3, false, false, 8, 7, 8 * 4 * 4},
    };
    for (const auto& c : cases) {
        CanvasRasterRecord record;
        record.raster = image(0x11);
        // The raster holds present 3 (all 0x11) ...
        record.mirrored = true;
        record.mirroredSequence = c.mirroredSequence;
        record.mirroredRevision = record.raster->revision;
        record.mirroredRaster = record.raster;
        if (c.rasterMoved || c.rasterReplaced) {
            // ... unless something else wrote it.
            std::fill(record.raster->pixels.begin(), record.raster->pixels.end(), std::byte{0x22});
            if (c.rasterMoved) {
                ++record.raster->revision;
            } else {
                const auto other = image(0x22);
                record.raster = other;
            }
        }
        // Present 4: present 3's pixels with 3 x 2 texels changed at (damageX, 1).
        auto pixels = image(0x11);
        if (c.width != 8) {
            pixels->width = c.width;
            pixels->pixels.assign(std::size_t{c.width} * 4 * 4, std::byte{0x11});
        }
        for (std::uint32_t y = 1; y < 3; ++y) {
            for (std::uint32_t x = 2; x < 5; ++x) {
                for (std::size_t b = 0; b < 4; ++b) {
                    pixels->pixels[(std::size_t{y} * pixels->width + x) * 4 + b] = std::byte{0x99};
                }
            }
        }
        canvas_cmd::PresentedCanvas presented;
        presented.canvas = 1;
        presented.sequence = 4;
        presented.pixels = pixels;
        presented.damaged = c.damaged;
        presented.damageBase = 3;
        presented.damageX = c.damageX;
        presented.damageY = 1;
        presented.damageWidth = 3;
        presented.damageHeight = 2;
        EXPECT_EQ(mirrorPresentedPixels(record, presented), c.bytes) << c.name;
        EXPECT_TRUE(record.raster->pixels == pixels->pixels) << c.name;
        EXPECT_EQ(record.raster->width, pixels->width) << c.name;
    }
}

// A canvas changed before every read while the last copy is still held (the compositor's frame, or
// draws of it still queued): each read is a new object with the raster's pixels, and from the third
// on it takes the storage of the copy two reads back, let go by then, instead of new pages. Once the
// canvas is read unchanged with neither copy held, the copy kept for its storage goes.
TEST(CanvasPaintFlushTest, ACanvasChangedWhileItsCopyIsReadTakesTheStorageOfTheOneBefore) {
    RealmControl control;
    CanvasRasterRecord& record = control.canvas.records[5];
    record.mode = 1;
    createCanvasRasterOwner(record);
    image_loader::DecodedImage& raster = *record.raster;
    raster.width = 16;
    raster.height = 8;
    raster.pixels.assign(16 * 8 * 4, std::byte{0});
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "drawn");
        std::shared_ptr<const image_loader::DecodedImage> held; // the last copy, read elsewhere
        std::vector<const std::byte*> storages;
        for (int read = 0; read < 6; ++read) {
            std::fill(raster.pixels.begin(), raster.pixels.end(), std::byte(read + (shown ? 1 : 101)));
            ++raster.revision;
            std::shared_ptr<const image_loader::DecodedImage> copy =
                shown ? canvasDisplaySource(control, 5) : canvasRasterCopy(control, record);
            ASSERT_TRUE(copy);
            ASSERT_NE(copy, held) << "a copy at a live copy's address";
            EXPECT_EQ(copy->revision, raster.revision);
            EXPECT_EQ(copy->pixels, raster.pixels) << "read " << read;
            storages.push_back(copy->pixels.data());
            if (read >= 2) {
                EXPECT_EQ(storages[std::size_t(read)], storages[std::size_t(read) - 2])
                    << "read " << read << " took new storage";
            }
            held = std::move(copy); // the one before is let go
        }
        held.reset();
        ASSERT_TRUE(record.displayedSpare);
        (void)(shown ? canvasDisplaySource(control, 5) : canvasRasterCopy(control, record));
        EXPECT_FALSE(record.displayedSpare) << "a canvas that stopped changing keeps one copy";
    }
}

// Every revision of a canvas is copied once however it is first asked for: shown by the display
// list, drawn into another canvas, or published for the compositor first; the others take that
// copy. A canvas changed between two presentations shows its new pixels, and pixels still held
// from an earlier frame (the compositor's, a queued draw's) never change under their holder.
TEST(CanvasPaintFlushTest, EachRevisionIsCopiedOnceAndAChangedCanvasShowsItsNewPixels) {
    enum class First { Shown, Drawn, Published };
    struct Case {
        const char* name;
        First first;
        bool holdEarlier; // the last frame's pixels are still read when the next revision is made
    };
    const Case cases[] = {
        {"shown first", First::Shown, false},
        {"shown first, earlier frame held", First::Shown, true},
        {"drawn first", First::Drawn, false},
        {"drawn first, earlier frame held", First::Drawn, true},
        {"published first", First::Published, false},
        {"published first, earlier frame held", First::Published, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealmControl control;
        control.generation.realmId = 5;
        CanvasRasterRecord& record = control.canvas.records[3];
        record.mode = 1;
        createCanvasRasterOwner(record);
        image_loader::DecodedImage& raster = *record.raster;
        raster.width = 12;
        raster.height = 6;
        const std::uint64_t bytes = std::uint64_t{12} * 6 * 4;
        const CanvasPresentationState& state = control.canvasPresentation;
        std::vector<std::pair<std::shared_ptr<const image_loader::DecodedImage>, std::vector<std::byte>>>
            held;
        for (int frame = 0; frame < 8; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            // Each frame's pixels differ from every earlier frame's in every texel.
            raster.pixels.assign(bytes, std::byte(frame * 29 + 7));
            ++raster.revision;
            const std::uint64_t copiedBefore = state.rasterPublicationBytes;
            const std::uint64_t serialBefore = state.frameSerial;
            std::shared_ptr<const image_loader::DecodedImage> asked;
            const auto ask = [&](First how) {
                return how == First::Shown ? canvasDisplaySource(control, 3)
                                           : canvasRasterCopy(control, record, 3);
            };
            if (c.first != First::Published) {
                asked = ask(c.first);
                flushCanvasPaint(control, false, false);
            } else {
                flushCanvasPaint(control, false, false);
                asked = ask(frame % 2 == 0 ? First::Shown : First::Drawn);
            }
            ASSERT_TRUE(state.latchedFrames);
            EXPECT_EQ(state.frameSerial, serialBefore + 1) << "a changed canvas makes a new set";
            const CanvasFrameBinding* shown = state.latchedFrames->find(3);
            ASSERT_TRUE(shown != nullptr && shown->image && asked);
            EXPECT_EQ(shown->image, asked) << "the revision was copied twice";
            EXPECT_EQ(shown->sequence, raster.revision);
            EXPECT_EQ(shown->image->pixels, raster.pixels) << "the set shows a stale copy";
            EXPECT_EQ(asked->pixels, raster.pixels) << "the display list shows a stale copy";
            EXPECT_EQ(state.rasterPublicationBytes - copiedBefore, c.first == First::Published ? bytes : 0U);
            EXPECT_NE(asked->pixels.data(), raster.pixels.data());

            // Unchanged: the next presentation and reads show the same pixels and copy nothing.
            flushCanvasPaint(control, false, false);
            EXPECT_EQ(state.frameSerial, serialBefore + 1);
            EXPECT_EQ(canvasDisplaySource(control, 3), asked);
            EXPECT_EQ(canvasRasterCopy(control, record, 3), asked);
            EXPECT_EQ(state.rasterPublicationBytes - copiedBefore, c.first == First::Published ? bytes : 0U);

            for (const auto& [pixels, seen] : held) {
                EXPECT_EQ(pixels->pixels, seen) << "pixels written while still read";
            }
            held.clear();
            if (c.holdEarlier) {
                held.emplace_back(asked, asked->pixels);
            }
        }
        EXPECT_EQ(state.sharedRasterPublications + state.wholeRasterPublications +
                      state.partialRasterPublications,
                  8U);
    }
}

} // namespace
} // namespace tovarin::dom_core::detail
