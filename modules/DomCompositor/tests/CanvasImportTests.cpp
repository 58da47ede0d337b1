// Canvas versions crossing from a producer device through the shared-image broker into the
// compositor's frames, on SwiftShader (the CPU driver that exports memory and semaphores, so the
// versions really cross between the two devices): drawn from imports, read back in pixels, held
// while shown, ended when they leave, and left out and counted when the producer fails or the
// compositor is not a consumer.

#include "Canvas/CanvasImports.h"
#include "CompositorTestSupport.h"
#include "DawnSharedImageTestSupport.h"
#include "rhi/CommandBuffer.h"
#include "rhi/SharedImageBroker.h"
#include "tovarin/canvas_cmd/ImageFailure.h"
#include "tovarin/canvas_graphite/CanvasImageBrokerBundle.h"
#include "tovarin/dom_compositor/DomCompositor.h"
#include "tovarin/dom_core/CanvasFrameSet.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tovarin::dom_compositor {
namespace {

using canvas_cmd::ImageDescriptor;
using dom_core::CanvasFrameBinding;
using dom_core::CanvasFrameKind;
using dom_core::CanvasFrameSet;
using dom_core::DisplayItem;
using dom_core::DisplayItemKind;
using dom_core::DisplayList;

// The import tests publish solid-colour versions on the producer device, wrap their leases in
// frame sets and draw a small page on the compositor device. They then compare the pixels with the
// compositor's frame statistics and the broker's count of open reads. The fixture keeps one
// compositor and one broker for the length of a test, so held reads and cached imports carry over
// from frame to frame. A version can be read only after an attach, and a frame counts as submitted
// once frameSubmitted follows its encode. The last test needs no device and checks the hash of a
// version reference.
constexpr std::uint32_t kCanvasWidth = 8;
constexpr std::uint32_t kCanvasHeight = 4;
// Leaves page visible around the canvas box, which covers x 8 to 24 and y 8 to 16: pixel (16, 12)
// samples the canvas, while (4, 4) and (16, 20) sample the grey.
constexpr std::uint32_t kTarget = 32;

class CanvasImports : public ::testing::Test {
public:
    // Members are destroyed in reverse order, so the compositor goes before the broker bundle, and
    // the devices, which both were built from, go last.
    rhi::test::DevicePair devices;
    rhi::test::TestVulkanInstance instance;
    std::shared_ptr<canvas_graphite::CanvasImageBrokerBundle> bundle =
        std::make_shared<canvas_graphite::CanvasImageBrokerBundle>(
            rhi::test::makeDawnBackend(devices, instance, std::make_shared<rhi::test::FakePlatform>()),
            rhi::ImageBrokerLimits{});
    // Refers into the bundle and is used by the next initialiser, so it has to stay between the
    // bundle and the producer id.
    rhi::SharedImageBroker& broker = *bundle->broker;
    std::uint64_t producer = broker.registerProducer();
    DomCompositor compositor{*devices.compositorDevice, false};

    // Returns a fresh binding that should be accepted: realm generation 1 and no texture resolver.
    // The refusal cases take one and spoil a single field.
    CanvasImageBrokerBinding binding() {
        return {bundle, &broker, bundle->backend.get(), devices.compositorDevice.get(), 1, {}};
    }

    // A version of canvas 1 filled with one colour on the producer device.
    rhi::VersionLease publish(std::uint64_t sequence, WGPUColor colour) {
        ImageDescriptor d = rhi::test::canvasImage(kCanvasWidth, kCanvasHeight);
        d.producer = producer;
        d.sequence = sequence;
        auto staged = broker.stage(d, rhi::SlotClass::Export);
        // The order is stage, write, commit. A failed step is recorded with ADD_FAILURE, because a
        // function that returns a value cannot use ASSERT, and the caller gets an empty lease.
        if (!staged.has_value()) {
            ADD_FAILURE() << "stage: " << canvas_cmd::imageFailureText(staged.error());
            return {};
        }
        // The write takes the waits of the staged slot and returns the fences that commit needs.
        // It must come before the commit, which moves the staged slot away.
        const auto fences = rhi::test::writeColour(*bundle->backend, devices.guest(),
                                                   broker.nativeBacking(*staged), colour, staged->waits());
        auto lease =
            broker.commit(std::move(*staged), bundle->backend->nextProducerSubmission(producer), fences);
        if (!lease.has_value()) {
            ADD_FAILURE() << "commit: " << canvas_cmd::imageFailureText(lease.error());
            return {};
        }
        return std::move(*lease);
    }

    static std::shared_ptr<const CanvasFrameSet> frameSet(const rhi::VersionLease& lease,
                                                          std::uint64_t sequence, std::uint8_t origin = 0,
                                                          std::uint8_t colorSpace = 0) {
        auto set = std::make_shared<CanvasFrameSet>();
        CanvasFrameBinding frame;
        // Must equal the canvasIdentity of the page's item, since that is how the item finds its
        // frame. It is separate from the canvas number the version has at the broker.
        frame.canvasId = 7;
        frame.kind = CanvasFrameKind::Gpu;
        frame.gpu.width = kCanvasWidth;
        frame.gpu.height = kCanvasHeight;
        frame.gpu.origin = origin;
        frame.gpu.colorSpace = colorSpace;
        // Copied, so the caller keeps its own lease and can put the same version into another set.
        frame.gpu.lease = lease;
        frame.gpu.ref = canvas_cmd::versionRef(lease.descriptor());
        set->frames.push_back(std::move(frame));
        set->sequence = sequence;
        // Starts at 0 so that a test can see the compositor store the set's sequence here; the
        // sequence therefore has to be nonzero.
        set->acknowledgement = std::make_shared<std::atomic<std::uint64_t>>(0);
        return set;
    }

    // A grey page with the canvas drawn at (8, 8) over 16 × 8 CSS pixels.
    static DisplayList page(std::shared_ptr<const CanvasFrameSet> set) {
        DisplayList list;
        list.width = kTarget;
        list.height = kTarget;
        // The background comes first and the canvas last, and tests depend on it: pop_back removes
        // the canvas, erasing the first item leaves it alone, and items.back() puts it into an
        // effect group.
        list.items.push_back(
            test::solid({0, 0, kTarget, kTarget}, {0.5, 0.5, 0.5, 1}, {0, 0, kTarget, kTarget}));
        DisplayItem canvas;
        canvas.kind = DisplayItemKind::RasterCanvas;
        // Twice the canvas's 8 × 4 pixels in both directions.
        canvas.bounds = {8, 8, 16, 8};
        canvas.clip = {0, 0, kTarget, kTarget};
        canvas.canvasIdentity = 7;
        list.items.push_back(canvas);
        list.canvasFrames = std::move(set);
        return list;
    }

    // Encodes, submits, tells the compositor and reads the frame back.
    test::Rendered frame(const DisplayList& list) {
        rhi::RenderDevice& device = *devices.compositorDevice;
        rhi::Texture target = test::makeTarget(device, kTarget, kTarget);
        test::Rendered out;
        device.execute([&](rhi::CommandBuffer& commands) {
            out.error = compositor.encode(commands, RenderTargetView{0, &target}, list);
        });
        // Without this call the compositor treats the frame as encoded but never submitted, and
        // the next frame ends the reads it opened.
        compositor.frameSubmitted();
        out.width = out.height = kTarget;
        out.rgba = test::readTarget(device, target);
        return out;
    }

    // Services submitted canvas work until none is left, letting the host process device events in
    // between. After the deadline the loop gives up, and the closing check turns the leftover work
    // into a failure instead of a hang.
    void drain() {
        // The device finishes the work on its own threads, late on a loaded machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (compositor.serviceSubmittedCanvasWork() != 0 && std::chrono::steady_clock::now() < deadline) {
            devices.host->processEvents();
        }
        EXPECT_EQ(compositor.serviceSubmittedCanvasWork(), 0u);
    }
};

// Pixels compare as 0xRRGGBBAA. The page's 0.5 grey becomes 0.5 × 255 = 127.5, stored as 128, or
// 0x80.
constexpr std::uint32_t kRed = 0xff0000ff;
constexpr std::uint32_t kGreen = 0x00ff00ff;
constexpr std::uint32_t kGrey = 0x808080ff;

TEST_F(CanvasImports, VersionsFromTheProducerAreDrawnHeldWhileShownAndEndedWhenTheyLeave) {
    compositor.attachCanvasImageBroker(binding());
    // Kept because the consumer id is needed at the end, after the detach, to ask the broker about
    // it.
    const CanvasImportStateForTesting attached = compositor.canvasImportsForTesting();
    ASSERT_TRUE(attached.attached);

    const rhi::VersionLease red = publish(1, {1, 0, 0, 1});
    ASSERT_FALSE(red.empty());
    // Held in a variable so that the same set can be drawn twice and its acknowledgement read
    // afterwards.
    const auto redSet = frameSet(red, 11);
    const DisplayList redPage = page(redSet);

    const test::Rendered first = frame(redPage);
    ASSERT_FALSE(first.error) << *first.error;
    EXPECT_EQ(first.pixel(16, 12), kRed);
    EXPECT_EQ(first.pixel(4, 4), kGrey);
    EXPECT_EQ(first.pixel(16, 20), kGrey);
    DomCompositorFrameStats stats = compositor.latestFrameStats();
    EXPECT_EQ(stats.canvasFallback, "");
    EXPECT_EQ(stats.gpuCanvasItems, 1u);
    EXPECT_EQ(stats.canvasImports, 1u);
    EXPECT_EQ(stats.canvasReadsOpened, 1u);
    // The acknowledgement now carries the sequence given to this set, not the version's own
    // sequence, which is 1.
    EXPECT_EQ(redSet->acknowledgement->load(), 11u);
    EXPECT_EQ(broker.stats()[rhi::BrokerStat::OpenReads], 1u);

    // The same set again: the held read serves it, nothing is opened or imported.
    const test::Rendered second = frame(redPage);
    ASSERT_FALSE(second.error);
    EXPECT_EQ(second.pixel(16, 12), kRed);
    stats = compositor.latestFrameStats();
    EXPECT_EQ(stats.canvasReadsOpened, 0u);
    EXPECT_EQ(stats.canvasImports, 0u);
    EXPECT_EQ(stats.canvasReadsCarried, 1u);
    EXPECT_EQ(compositor.canvasImportsForTesting().heldReads, 1u);

    // A new version replaces it: one read opened, the old one ended. Only its colour space differs
    // from the first, which does not keep it from being read.
    const rhi::VersionLease green = publish(2, {0, 1, 0, 1});
    ASSERT_FALSE(green.empty());
    const test::Rendered third = frame(page(frameSet(green, 12, 0, 1)));
    ASSERT_FALSE(third.error);
    EXPECT_EQ(third.pixel(16, 12), kGreen);
    stats = compositor.latestFrameStats();
    EXPECT_EQ(stats.canvasReadsOpened, 1u);
    EXPECT_EQ(stats.canvasReadsEnded, 1u);
    EXPECT_EQ(compositor.canvasImportsForTesting().heldReads, 1u);
    // The statistics already count red's read as ended, but the broker's figure is compared after
    // the submitted work is serviced; the one read left is green's.
    drain();
    EXPECT_EQ(compositor.pendingCanvasSubmissionsForTesting(), 0u);
    EXPECT_EQ(broker.stats()[rhi::BrokerStat::OpenReads], 1u);

    // A page without the canvas lets go of its read.
    DisplayList plain = page(std::make_shared<CanvasFrameSet>());
    // Takes away the canvas item, the last one on the page, and the set is empty too, so nothing
    // refers to the canvas any more.
    plain.items.pop_back();
    ASSERT_FALSE(frame(plain).error);
    EXPECT_EQ(compositor.latestFrameStats().canvasReadsEnded, 1u);
    EXPECT_EQ(compositor.canvasImportsForTesting().heldReads, 0u);
    EXPECT_EQ(broker.stats()[rhi::BrokerStat::OpenReads], 0u);

    // Detaching revokes the consumer; the broker keeps nothing of it.
    compositor.detachCanvasImageBroker();
    drain();
    EXPECT_FALSE(compositor.canvasImportsForTesting().attached);
    EXPECT_TRUE(broker.consumerDischarged(attached.consumerId));
}

TEST_F(CanvasImports, DetachingWithAFrameInFlightEndsItsReadsAndDischargesOnceTheGpuFinished) {
    compositor.attachCanvasImageBroker(binding());
    const std::uint64_t consumer = compositor.canvasImportsForTesting().consumerId;
    const rhi::VersionLease red = publish(1, {1, 0, 0, 1});
    const DisplayList redPage = page(frameSet(red, 1));
    rhi::Texture target = test::makeTarget(*devices.compositorDevice, kTarget, kTarget);
    // Spelled out instead of calling frame(), which also reads the target back; here the
    // submission has to be still pending when the broker is detached.
    devices.compositorDevice->execute([&](rhi::CommandBuffer& commands) {
        EXPECT_FALSE(compositor.encode(commands, RenderTargetView{0, &target}, redPage));
    });
    compositor.frameSubmitted();
    EXPECT_EQ(compositor.pendingCanvasSubmissionsForTesting(), 1u);

    compositor.detachCanvasImageBroker();
    const CanvasImportStateForTesting detached = compositor.canvasImportsForTesting();
    EXPECT_FALSE(detached.attached);
    EXPECT_EQ(detached.heldReads, 0u);
    EXPECT_EQ(compositor.pendingCanvasSubmissionsForTesting(), 0u); // the fresh state's
    // The zero above does not cover the detached consumer's frame, so its discharge is checked
    // after this drain.
    drain();
    EXPECT_TRUE(broker.consumerDischarged(consumer));
    EXPECT_EQ(broker.stats()[rhi::BrokerStat::OpenReads], 0u);

    // Attaching again registers a new consumer that reads the same version.
    compositor.attachCanvasImageBroker(binding());
    EXPECT_NE(compositor.canvasImportsForTesting().consumerId, consumer);
    const test::Rendered again = frame(redPage);
    ASSERT_FALSE(again.error);
    EXPECT_EQ(again.pixel(16, 12), kRed);
}

TEST_F(CanvasImports, CanvasesThatCannotBeReadAreLeftOutAndCountedWithoutFailingTheFrame) {
    // Published before any attach and shared by all the cases, so a refusal comes from the
    // binding, the origin or the producer and not from a different version.
    const rhi::VersionLease red = publish(1, {1, 0, 0, 1});
    ASSERT_FALSE(red.empty());

    struct Case {
        const char* name;
        std::function<void(CanvasImports&)> setUp;
        std::uint8_t origin;
        // An empty reason accepts any fallback text as long as there is one.
        std::string_view reason;
        std::uint32_t readsOpened; // opened, then ended again
    };
    // The cases run in this order on one broker. The producer failure has to stay last, because
    // revoking the producer is not undone and would reach the cases after it.
    const std::vector<Case> cases{
        {"a refused binding (another broker) leaves the compositor detached",
         [](CanvasImports& t) {
             auto other = t.binding();
             // The bundle is still set here; the missing broker pointer alone is enough for a
             // refusal.
             other.broker = nullptr;
             t.compositor.attachCanvasImageBroker(std::move(other));
         },
         0, "image unsupported", 0},
        {"a realm generation of 0 is refused",
         [](CanvasImports& t) {
             auto other = t.binding();
             other.realmGeneration = 0;
             t.compositor.attachCanvasImageBroker(std::move(other));
         },
         0, "image unsupported", 0},
        {"a version with another origin is not read",
         [](CanvasImports& t) { t.compositor.attachCanvasImageBroker(t.binding()); }, 1, "image unsupported",
         0},
        {"a texture resolver that finds nothing",
         [](CanvasImports& t) {
             auto other = t.binding();
             // The resolver is asked after the read was opened, so this case expects one read
             // opened and the same one ended, while the others open none.
             other.canvasCallback = [](const rhi::ReadAccess&) { return wgpu::Texture{}; };
             t.compositor.attachCanvasImageBroker(std::move(other));
         },
         0, "image failed", 1},
        {"the producer device failed",
         [](CanvasImports& t) {
             t.compositor.attachCanvasImageBroker(t.binding());
             t.broker.revokeDevice(t.producer, canvas_cmd::ImageFailure::ProducerFailed);
         },
         0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp(*this);
        const test::Rendered out = frame(page(frameSet(red, 1, c.origin)));
        ASSERT_FALSE(out.error) << *out.error;
        // The grey page shows where the canvas would be: the item is skipped and the rest of the
        // frame is still drawn.
        EXPECT_EQ(out.pixel(16, 12), kGrey);
        EXPECT_EQ(out.pixel(2, 2), kGrey);
        const DomCompositorFrameStats stats = compositor.latestFrameStats();
        if (c.reason.empty()) {
            EXPECT_FALSE(stats.canvasFallback.empty());
        } else {
            EXPECT_EQ(stats.canvasFallback, c.reason);
        }
        // No earlier set was shown that could stand in, so the set is dropped. With one shown
        // before, as in the fallback test below, this is false.
        EXPECT_TRUE(stats.canvasSetDropped);
        EXPECT_EQ(stats.canvasReadsOpened, c.readsOpened);
        EXPECT_EQ(stats.canvasReadsEnded, c.readsOpened);
        EXPECT_EQ(stats.gpuCanvasItems, 0u);
        EXPECT_EQ(compositor.canvasImportsForTesting().heldReads, 0u);
        // Returns the compositor to the detached state so that the next case's setUp starts
        // afresh.
        compositor.detachCanvasImageBroker();
        drain();
    }
    EXPECT_EQ(broker.stats()[rhi::BrokerStat::OpenReads], 0u);
}

TEST_F(CanvasImports, ASetThatCannotBeReadFallsBackToTheLastSubmittedOne) {
    compositor.attachCanvasImageBroker(binding());
    const rhi::VersionLease red = publish(1, {1, 0, 0, 1});
    // The page and its set are temporaries that end with this statement, so the compositor itself
    // has to keep what it needs to show red again.
    ASSERT_FALSE(frame(page(frameSet(red, 1))).error);

    // A newer version the compositor cannot read (another origin): the last shown one stays.
    const rhi::VersionLease green = publish(2, {0, 1, 0, 1});
    const test::Rendered out = frame(page(frameSet(green, 2, 1)));
    ASSERT_FALSE(out.error);
    EXPECT_EQ(out.pixel(16, 12), kRed);
    const DomCompositorFrameStats stats = compositor.latestFrameStats();
    EXPECT_EQ(stats.canvasFallback, "image unsupported");
    EXPECT_FALSE(stats.canvasSetDropped);
    EXPECT_EQ(stats.gpuCanvasItems, 1u);
    // Red is served by the read still held from the first frame, so falling back opens nothing.
    EXPECT_EQ(stats.canvasReadsOpened, 0u);
    EXPECT_EQ(compositor.canvasImportsForTesting().heldReads, 1u);
}

TEST_F(CanvasImports, ImportsOfRetiredBackingsAndReadsOfUnsubmittedFramesAreLetGo) {
    compositor.attachCanvasImageBroker(binding());
    {
        // The block makes the leases, pages and target go before the broker is asked to erase the
        // backings.
        rhi::VersionLease red = publish(1, {1, 0, 0, 1});
        const DisplayList redPage = page(frameSet(red, 1));
        ASSERT_FALSE(frame(redPage).error);
        EXPECT_EQ(compositor.canvasImportsForTesting().cachedImports, 1u);

        // Encoded but never submitted: the next frame ends the read that frame opened.
        rhi::VersionLease green = publish(2, {0, 1, 0, 1});
        rhi::Texture target = test::makeTarget(*devices.compositorDevice, kTarget, kTarget);
        devices.compositorDevice->execute([&](rhi::CommandBuffer& commands) {
            // There is no frameSubmitted after this encode, which is what leaves the frame
            // unsubmitted.
            EXPECT_FALSE(compositor.encode(commands, RenderTargetView{0, &target}, page(frameSet(green, 2))));
        });
        EXPECT_EQ(compositor.canvasImportsForTesting().heldReads, 1u);
    }
    ASSERT_FALSE(frame(page(std::make_shared<CanvasFrameSet>())).error);
    EXPECT_EQ(compositor.latestFrameStats().canvasReadsEnded, 1u);
    EXPECT_EQ(compositor.canvasImportsForTesting().heldReads, 0u);
    drain();
    EXPECT_EQ(broker.stats()[rhi::BrokerStat::OpenReads], 0u);

    // The canvas goes: once the broker erased its backings, their imports go too.
    EXPECT_EQ(compositor.canvasImportsForTesting().cachedImports, 2u);
    broker.releaseCanvas({1, 1});
    broker.cleanupAllForTesting();
    // The count is checked after one more frame, which gives the compositor the chance to drop
    // imports whose backings are gone.
    ASSERT_FALSE(frame(page(std::make_shared<CanvasFrameSet>())).error);
    EXPECT_EQ(compositor.canvasImportsForTesting().cachedImports, 0u);
}

TEST_F(CanvasImports, ADeviceLossAbandonsHeldReadsAndTheNextAttachIsANewConsumer) {
    compositor.attachCanvasImageBroker(binding());
    const std::uint64_t consumer = compositor.canvasImportsForTesting().consumerId;
    const rhi::VersionLease red = publish(1, {1, 0, 0, 1});
    ASSERT_FALSE(frame(page(frameSet(red, 1))).error);
    EXPECT_EQ(compositor.canvasImportsForTesting().heldReads, 1u);
    EXPECT_EQ(compositor.canvasImportsForTesting().cachedImports, 1u);

    // Only the notification is given; the device itself keeps working, so the test can attach and
    // draw with it again. Unlike in the detach test, the cached imports are also checked to be
    // gone at once.
    compositor.canvasConsumerDeviceLost();
    const CanvasImportStateForTesting lost = compositor.canvasImportsForTesting();
    EXPECT_FALSE(lost.attached);
    EXPECT_EQ(lost.heldReads, 0u);
    EXPECT_EQ(lost.cachedImports, 0u);
    drain();
    EXPECT_EQ(broker.stats()[rhi::BrokerStat::OpenReads], 0u);

    compositor.attachCanvasImageBroker(binding());
    EXPECT_NE(compositor.canvasImportsForTesting().consumerId, consumer);
    const rhi::VersionLease green = publish(2, {0, 1, 0, 1});
    const test::Rendered after = frame(page(frameSet(green, 2)));
    ASSERT_FALSE(after.error);
    EXPECT_EQ(after.pixel(16, 12), kGreen);
}

TEST_F(CanvasImports, AnEffectGroupHoldingACanvasShowsEachNewVersion) {
    compositor.attachCanvasImageBroker(binding());
    const auto grouped = [](std::shared_ptr<const CanvasFrameSet> set) {
        DisplayList list = page(std::move(set));
        dom_core::EffectNode group;
        group.opacity = 0.5;
        group.flags = dom_core::kEffectIsolatesOpacity;
        list.effectNodes.push_back(group);
        // Only the canvas joins the group. The grey background stays outside, so the half-opaque
        // group blends over it.
        list.items.back().effectNode = 1;
        return list;
    };
    const rhi::VersionLease red = publish(1, {1, 0, 0, 1});
    // Drawn twice with the same version, so that a group result kept between frames would already
    // exist when green arrives.
    for (int i = 0; i < 2; ++i) {
        const test::Rendered out = frame(grouped(frameSet(red, 1)));
        ASSERT_FALSE(out.error);
        // Half red over grey gives about 0.5 × 255 + 0.5 × 128 = 191 in red and 64 in green.
        // Comparing the two channels avoids depending on exact rounding.
        EXPECT_GT(out.pixel(16, 12) >> 24, (out.pixel(16, 12) >> 16) & 0xff);
    }
    const rhi::VersionLease green = publish(2, {0, 1, 0, 1});
    const test::Rendered out = frame(grouped(frameSet(green, 2)));
    ASSERT_FALSE(out.error);
    const std::uint32_t p = out.pixel(16, 12);
    EXPECT_GT((p >> 16) & 0xff, p >> 24) << std::hex << p; // green over grey, not the red kept
    EXPECT_EQ(compositor.latestFrameStats().effectGroupSurfaces, 1u);
}

TEST_F(CanvasImports, ARasterCanvasIsDrawableContentWhenItsFrameHasPixels) {
    auto raster = std::make_shared<image_loader::DecodedImage>();
    raster->width = 2;
    raster->height = 2;
    // 2 × 2 pixels of 4 bytes, all 255: opaque white, which is the 0xffffffff expected below.
    raster->pixels.assign(16, std::byte{255});
    struct Case {
        const char* name;
        std::optional<CanvasFrameKind> kind; // none: the set has no frame of the canvas
        std::uint32_t width;
        bool drawable;
    };
    const std::vector<Case> cases{
        {"a GPU frame with pixels", CanvasFrameKind::Gpu, kCanvasWidth, true},
        {"an empty GPU frame", CanvasFrameKind::Gpu, 0, false},
        {"a CPU frame with pixels", CanvasFrameKind::Cpu, 2, true},
        {"no frame of the canvas", std::nullopt, kCanvasWidth, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = std::make_shared<CanvasFrameSet>();
        if (c.kind) {
            CanvasFrameBinding frame;
            frame.canvasId = 7;
            frame.kind = *c.kind;
            frame.gpu.width = c.width;
            frame.gpu.height = c.width == 0 ? 0 : kCanvasHeight;
            // Set for GPU frames as well, so the empty GPU frame must be judged by its kind and
            // size and not by this raster.
            frame.image = raster;
            set->frames.push_back(frame);
        }
        DisplayList list = page(set);
        // The background would otherwise be content of its own and hide the answer for the canvas.
        list.items.erase(list.items.begin()); // the canvas alone
        EXPECT_EQ(compositor.hasDrawableGuestContent(list), c.drawable);
        // The GPU frames here carry no lease and no broker is attached, so only the CPU frame is
        // also drawn.
        if (c.kind == CanvasFrameKind::Cpu) {
            // The set's raster is what the item draws.
            const test::Rendered out = frame(list);
            ASSERT_FALSE(out.error);
            EXPECT_EQ(out.pixel(16, 12), 0xffffffffu);
            EXPECT_EQ(compositor.latestFrameStats().cpuCanvasItems, 1u);
        }
    }
}

TEST(CanvasRefHash, EveryWordChangesTheHash) {
    const canvas_cmd::ImageVersionRef base{1, 2, 3, 4, 5, 6};
    const std::uint64_t h = detail::canvasRefHash(base);
    for (int word = 0; word < 6; ++word) {
        // A fresh copy in each pass, so exactly one word differs from the base; the first pass,
        // for example, adds 1 to the realm alone.
        canvas_cmd::ImageVersionRef changed = base;
        std::uint64_t* words[] = {&changed.realm,    &changed.canvas, &changed.generation,
                                  &changed.producer, &changed.slot,   &changed.sequence};
        *words[word] += 1;
        EXPECT_NE(detail::canvasRefHash(changed), h) << "word " << word;
    }
}

} // namespace
} // namespace tovarin::dom_compositor
