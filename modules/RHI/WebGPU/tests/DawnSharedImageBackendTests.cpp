// The broker's WebGPU back end on SwiftShader: two real devices (producer and compositor) share
// canvas images through the Vulkan back end, writes and reads ordered by the fences each access
// hands back. The CPU driver has no DRM render node; the tests' platform access supplies the match.

#include "DawnSharedImageTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace rhi {
namespace {

using tovarin::canvas_cmd::ImageDescriptor;
using tovarin::canvas_cmd::ImageFailure;

using test::thrownText;

// BGRA8 bytes of a clear colour.
std::array<std::uint8_t, 4> bgra(WGPUColor c) {
    const auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(v * 255.0)); };
    return {byte(c.b), byte(c.g), byte(c.r), byte(c.a)};
}

void expectEveryPixel(const std::vector<std::uint8_t>& pixels, std::array<std::uint8_t, 4> expected) {
    ASSERT_FALSE(pixels.empty());
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        for (std::size_t c = 0; c < 4; ++c) {
            ASSERT_NEAR(pixels[i + c], expected[c], 1) << "byte " << i + c;
        }
    }
}

class DawnSharedImages : public ::testing::Test {
protected:
    void SetUp() override {
        backend = test::makeDawnBackend(devices, instance, platform);
        compositorToken = backend->deviceToken(devices.compositor());
        auto registered = backend->registerConsumer({ConsumerApi::WebGpu, 1, compositorToken, {}});
        ASSERT_TRUE(registered);
        ASSERT_EQ(*registered, compositorToken);
    }

    ImageConsumer compositor(std::uint32_t usage = 0) const {
        return {1, 7, compositorToken, ConsumerApi::WebGpu, usage};
    }

    // Reads the whole image on the compositor after `waits`; the fences that end the read.
    std::vector<FencePoint> readOnCompositor(std::uint64_t backing, const ImageDescriptor& image,
                                             const std::vector<FencePoint>& waits, std::vector<std::uint8_t>& pixels) {
        auto payload = backend->beginAccess(backing, image, compositor(), compositorToken, waits);
        EXPECT_TRUE(payload);
        if (!payload) {
            return {};
        }
        auto texture = backend->texture(*payload);
        EXPECT_TRUE(texture);
        pixels = test::readTexture(*devices.host, devices.compositor(), *texture, image.width, image.height);
        auto ended = backend->endAccess(*payload);
        EXPECT_TRUE(ended);
        backend->releasePayload(*payload);
        return ended ? *ended : std::vector<FencePoint>{};
    }

    test::DevicePair devices;
    test::TestVulkanInstance instance;
    std::shared_ptr<test::FakePlatform> platform = std::make_shared<test::FakePlatform>();
    std::unique_ptr<DawnSharedImageBackend> backend;
    std::uint64_t compositorToken = 0;
};

// Without an adapter DRM identity the production factory refuses, so no back end exists for the
// device, and the device keeps working.
TEST(DawnSharedImageProduction, RefusesWithoutAdapterDrmIdentity) {
    test::DevicePair devices;
    EXPECT_EQ(thrownText([&] { DawnSharedImageBackend backend(devices.guest(), WGPUBackendType_Vulkan); }),
              "Vulkan shared images require Dawn adapter DRM identity");
    EXPECT_EQ(thrownText([&] { DawnSharedImageBackend backend(devices.guest(), WGPUBackendType_OpenGLES); }),
              "External shared-image presentation is not implemented for this WebGPU backend");
}

// The producer writes known pixels; the compositor opens the version after the write's fences and
// reads the same pixels; the next write waits for the read's fences and the next read sees it.
TEST_F(DawnSharedImages, WritesAndReadsCrossDevicesOrderedByFences) {
    EXPECT_EQ(backend->deviceToken(devices.guest()), 1u);
    EXPECT_EQ(backend->deviceToken(devices.compositor()), compositorToken);
    EXPECT_EQ(compositorToken, 2u);
    EXPECT_EQ(backend->deviceToken(nullptr), 0u);

    const ImageDescriptor image = test::canvasImage(48, 20);
    auto backing = backend->allocate(image);
    ASSERT_TRUE(backing);
    ASSERT_NE(*backing, 0u);

    const WGPUColor first{1, 0.5, 0, 1};
    const std::vector<FencePoint> written = test::writeColour(*backend, devices.guest(), *backing, first);
    ASSERT_FALSE(written.empty());
    for (const FencePoint& point : written) {
        EXPECT_TRUE(point.binary); // every end fence is binary on Vulkan
    }

    std::vector<std::uint8_t> pixels;
    const std::vector<FencePoint> read = readOnCompositor(*backing, image, written, pixels);
    expectEveryPixel(pixels, bgra(first));
    ASSERT_FALSE(read.empty());

    EXPECT_EQ(backend->fenceCountForTesting(), read.size());
    const WGPUColor second{0, 0.25, 1, 1};
    const std::vector<FencePoint> rewritten = test::writeColour(*backend, devices.guest(), *backing, second, read);
    (void)readOnCompositor(*backing, image, rewritten, pixels);
    expectEveryPixel(pixels, bgra(second));

    // Consumed binary fences left the map: only the last read's end fences remain.
    EXPECT_EQ(backend->fenceCountForTesting(), 1u);
    EXPECT_FALSE(backend->supportsConcurrentReads(*backing));
    backend->destroy(*backing);
    EXPECT_EQ(backend->fenceCountForTesting(), 0u); // the backing's binary fences go with it
}

// A write that fails clears the initialized flag, so the next read begins on undefined contents,
// which the library presents as cleared.
TEST_F(DawnSharedImages, FailedWriteLeavesTheImageUninitialized) {
    const ImageDescriptor image = test::canvasImage(8, 8);
    auto backing = backend->allocate(image);
    ASSERT_TRUE(backing);
    const auto written = test::writeColour(*backend, devices.guest(), *backing, {1, 0, 0, 1});

    auto texture = backend->producerTexture(*backing);
    ASSERT_TRUE(texture);
    ASSERT_EQ(backend->beginWrite(*backing, {}), ImageFailure::None);
    test::clearTexture(devices.guest(), *texture, {0, 1, 0, 1});
    auto failed = backend->endWrite(*backing, false);
    ASSERT_TRUE(failed);
    // A failed write's end fences are dropped at once: nobody may wait for its contents.
    const auto waited = backend->beginAccess(*backing, image, compositor(), compositorToken, *failed);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().failure, ImageFailure::FenceFailed);

    std::vector<std::uint8_t> pixels;
    (void)readOnCompositor(*backing, image, {}, pixels);
    expectEveryPixel(pixels, {0, 0, 0, 0});
    (void)written;
}

TEST_F(DawnSharedImages, RefusalsOfAllocationWritesAndUsages) {
    ImageDescriptor zero = test::canvasImage(0, 4);
    EXPECT_EQ(backend->allocate(zero).error(), ImageFailure::UnsupportedFormat);
    ImageDescriptor rgba = test::canvasImage(4, 4);
    rgba.format = 1;
    EXPECT_EQ(backend->allocate(rgba).error(), ImageFailure::UnsupportedFormat);
    EXPECT_EQ(backend->producerTexture(999).error(), ImageFailure::UnknownVersion);
    EXPECT_EQ(backend->endWrite(999, true).error(), ImageFailure::ProducerFailed);
    EXPECT_EQ(backend->endAccess(999).error(), ImageFailure::UnknownVersion);
    EXPECT_EQ(backend->texture(999).error(), ImageFailure::ImportFailed);

    const ImageDescriptor image = test::canvasImage(4, 4);
    auto backing = backend->allocate(image);
    ASSERT_TRUE(backing);
    EXPECT_EQ(backend->beginAccess(*backing + 1, image, compositor(), compositorToken, {}).error().failure,
              ImageFailure::UnknownVersion);
    EXPECT_EQ(backend->endWrite(*backing, true).error(), ImageFailure::ProducerFailed);

    struct Case {
        std::uint32_t usage;
        ImageFailure expected;
    };
    using namespace tovarin::canvas_cmd;
    const Case cases[] = {
        {ImageUsageCopyDestination, ImageFailure::UnsupportedUsage},
        {ImageUsageSampled | ImageUsageCopyDestination, ImageFailure::UnsupportedUsage},
        {ImageUsageSampled | ImageUsageRenderTarget, ImageFailure::UnsupportedUsage},
        {ImageUsageRenderTarget, ImageFailure::UnsupportedUsage},
        {ImageUsageCopySource, ImageFailure::None},
        {ImageUsageSampled, ImageFailure::None},
    };
    for (const Case& c : cases) {
        auto payload = backend->beginAccess(*backing, image, compositor(c.usage), compositorToken, {});
        if (c.expected == ImageFailure::None) {
            ASSERT_TRUE(payload) << c.usage;
            ASSERT_TRUE(backend->endAccess(*payload));
            backend->releasePayload(*payload);
        } else {
            ASSERT_FALSE(payload) << c.usage;
            EXPECT_EQ(payload.error().failure, c.expected) << c.usage;
        }
    }
    // A fence id the back end never issued.
    auto missing = backend->beginAccess(*backing, image, compositor(), compositorToken, {{4242, 1, true}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().failure, ImageFailure::FenceFailed);
    EXPECT_TRUE(missing.error().fenceFailure);
    // A device that never registered.
    const std::uint64_t unregistered = backend->deviceToken(devices.host->createDevice()->getWGPUDevice());
    EXPECT_EQ(backend->beginAccess(*backing, image, compositor(), unregistered, {}).error().failure,
              ImageFailure::IncompatibleDevice);
    EXPECT_EQ(backend->registerConsumer({ConsumerApi::WebGpu, 1, 777, {}}).error(), ImageFailure::IncompatibleDevice);
}

// Reads of one usage share the import's cached texture; on Vulkan a second read while one is open
// is refused by the native access and leaves nothing behind.
TEST_F(DawnSharedImages, ReadTexturesAreCachedPerUsage) {
    const ImageDescriptor image = test::canvasImage(4, 4);
    auto backing = backend->allocate(image);
    ASSERT_TRUE(backing);
    auto first = backend->beginAccess(*backing, image, compositor(), compositorToken, {});
    ASSERT_TRUE(first);
    const WGPUTexture cached = backend->texture(*first)->get();

    auto second = backend->beginAccess(*backing, image, compositor(), compositorToken, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().failure, ImageFailure::NativeAccessBusy);

    ASSERT_TRUE(backend->endAccess(*first));
    EXPECT_TRUE(backend->nativeAccessClosed(*first));
    EXPECT_EQ(backend->endAccess(*first).error(), ImageFailure::UnknownVersion);
    backend->releasePayload(*first);
    EXPECT_FALSE(backend->nativeAccessClosed(*first));

    auto third = backend->beginAccess(*backing, image, compositor(), compositorToken, {});
    ASSERT_TRUE(third);
    EXPECT_EQ(backend->texture(*third)->get(), cached);
    auto copyOnly = backend->endAccess(*third);
    backend->releasePayload(*third);
    auto fourth = backend->beginAccess(*backing, image, compositor(tovarin::canvas_cmd::ImageUsageCopySource),
                                       compositorToken, *copyOnly);
    ASSERT_TRUE(fourth);
    EXPECT_NE(backend->texture(*fourth)->get(), cached);
    ASSERT_TRUE(backend->endAccess(*fourth));
    backend->releasePayload(*fourth);
}

// Timeline retains: a dependency update retains what is new before it releases what left, and a
// fence whose last retain goes leaves the map.
TEST_F(DawnSharedImages, FenceDependenciesRetainAndRelease) {
    const ImageDescriptor image = test::canvasImage(4, 4);
    auto backing = backend->allocate(image);
    ASSERT_TRUE(backing);
    const auto written = test::writeColour(*backend, devices.guest(), *backing, {0, 0, 1, 1});
    ASSERT_EQ(written.size(), 1u);
    const FencePoint timeline{written[0].fenceId, written[0].value, false};

    backend->updateFenceDependencies(*backing, {timeline});
    EXPECT_EQ(backend->fenceRetainsForTesting(timeline.fenceId), 1u);
    backend->updateFenceDependencies(*backing, {timeline});
    EXPECT_EQ(backend->fenceRetainsForTesting(timeline.fenceId), 1u);
    EXPECT_EQ(backend->missingTimelineRetains(), 0u);
    backend->updateFenceDependencies(*backing, {timeline, {555, 1, false}});
    EXPECT_EQ(backend->missingTimelineRetains(), 1u);
    const std::size_t before = backend->fenceCountForTesting();
    backend->updateFenceDependencies(*backing, {});
    EXPECT_EQ(backend->fenceCountForTesting(), before - 1);

    // Retiring a binary fence forgets it.
    const auto again = test::writeColour(*backend, devices.guest(), *backing, {0, 1, 1, 1});
    const std::size_t withFence = backend->fenceCountForTesting();
    backend->retireFences(*backing, again);
    EXPECT_EQ(backend->fenceCountForTesting(), withFence - again.size());
    backend->updateFenceDependencies(999, {timeline});
    backend->retireFences(999, again);
}

TEST_F(DawnSharedImages, DevicesAreReclaimedWhenTheLastUseGoes) {
    auto extra = devices.host->createDevice();
    const std::size_t before = backend->deviceCountForTesting();
    const std::uint64_t token = backend->deviceToken(extra->getWGPUDevice());
    EXPECT_EQ(token, compositorToken + 1);
    EXPECT_EQ(backend->deviceCountForTesting(), before + 1); // a token alone keeps the device

    ASSERT_TRUE(backend->registerConsumer({ConsumerApi::WebGpu, 1, token, {}}));
    const ImageDescriptor image = test::canvasImage(4, 4);
    auto backing = backend->allocate(image);
    ASSERT_TRUE(backing);
    auto payload = backend->beginAccess(*backing, image, {1, 9, token, ConsumerApi::WebGpu, 0}, token, {});
    ASSERT_TRUE(payload);
    backend->unregisterConsumer(token);
    EXPECT_EQ(backend->deviceCountForTesting(), before + 1); // the live payload keeps it
    ASSERT_TRUE(backend->endAccess(*payload));
    backend->releasePayload(*payload);
    EXPECT_EQ(backend->deviceCountForTesting(), before);

    const std::uint64_t onlyToken = backend->deviceToken(devices.host->createDevice()->getWGPUDevice());
    EXPECT_EQ(backend->deviceCountForTesting(), before + 1);
    backend->unregisterConsumer(onlyToken);
    EXPECT_EQ(backend->deviceCountForTesting(), before);
    backend->unregisterConsumer(1); // the producer is never reclaimed
    EXPECT_EQ(backend->deviceToken(devices.guest()), 1u);
}

// A native importer standing in for the WebGL path: it receives the backing's export and the
// fences to wait on, and ends its access with a semaphore of its own.
class RecordingImporter final : public ConsumerImporter {
public:
    ImageFailure validate(const ConsumerRegistration&, const DeviceIdentity& producer) override {
        identity = producer;
        return refuse;
    }
    void unregister(std::uint64_t key) override { unregistered.push_back(key); }
    Result<std::uint64_t> import(const ExportedBacking& backing, const ImageConsumer&, std::uint64_t,
                                 std::span<const NativeFenceExport> waits, const NativeAccessState&) override {
        if (failImport) {
            return os::Unexpected(ImageFailure::ImportFailed);
        }
        exported = backing;
        received.assign(waits.begin(), waits.end());
        // The handles stay the back end's; keep a semaphore of our own to signal the end with.
        ownSemaphore = waits.empty() ? -1 : ::dup(waits[0].handle);
        return ++handles;
    }
    Result<ImporterAccessEnd> end(std::uint64_t) override {
        ImporterAccessEnd result;
        if (badEndFence) {
            result.fences.push_back({0, 1, true, {0, 0}, -1});
        } else if (ownSemaphore >= 0) {
            // Hand back a semaphore the producer device can wait on; the back end owns it from now.
            result.fences.push_back({0, 1, true, {0, 0}, std::exchange(ownSemaphore, -1)});
        }
        return result;
    }
    void release(std::uint64_t handle) override { released.push_back(handle); }

    ImageFailure refuse = ImageFailure::None;
    bool failImport = false;
    bool badEndFence = false;
    DeviceIdentity identity;
    ExportedBacking exported;
    std::vector<NativeFenceExport> received;
    std::vector<std::uint64_t> unregistered;
    std::vector<std::uint64_t> released;
    std::uint64_t handles = 0;
    int ownSemaphore = -1;
};

TEST_F(DawnSharedImages, ImporterConsumersShareTheRegistrationCounter) {
    RecordingImporter importer;
    const ConsumerRegistration gl{ConsumerApi::WebGl, 1, 0xabc, {}};
    EXPECT_EQ(backend->registerConsumer(gl).error(), ImageFailure::IncompatibleDevice);
    backend->registerImporter(ConsumerApi::WebGpu, importer); // ignored
    backend->registerImporter(ConsumerApi::WebGl, importer);

    importer.refuse = ImageFailure::WrongRealm;
    EXPECT_EQ(backend->registerConsumer(gl).error(), ImageFailure::WrongRealm);
    importer.refuse = ImageFailure::None;
    auto id = backend->registerConsumer(gl);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, compositorToken + 1); // device tokens and registrations share one counter
    EXPECT_EQ(backend->registerConsumer(gl).value(), *id);
    EXPECT_NE(importer.identity, DeviceIdentity{}); // the producer's Vulkan UUIDs
    EXPECT_EQ(importer.identity, backend->producerIdentity());

    // Unregistered once of twice: still registered.
    backend->unregisterConsumer(*id);
    EXPECT_TRUE(importer.unregistered.empty());

    const ImageDescriptor image = test::canvasImage(16, 16);
    auto backing = backend->allocate(image);
    ASSERT_TRUE(backing);
    const auto written = test::writeColour(*backend, devices.guest(), *backing, {1, 1, 0, 1});
    const ImageConsumer reader{1, 8, 0xabc, ConsumerApi::WebGl, 0};

    importer.failImport = true;
    EXPECT_EQ(backend->beginAccess(*backing, image, reader, *id, written).error().failure, ImageFailure::ImportFailed);
    importer.failImport = false;
    auto payload = backend->beginAccess(*backing, image, reader, *id, written);
    ASSERT_TRUE(payload);
    EXPECT_EQ(importer.exported.native.width, 16u);
    EXPECT_EQ(importer.exported.native.vkFormat, 44u); // BGRA8Unorm
    EXPECT_GE(importer.exported.native.memoryFd, 0);
    ASSERT_EQ(importer.received.size(), written.size());
    EXPECT_GE(importer.received[0].handle, 0);
    EXPECT_EQ(backend->importerPayload(*payload, *id), 1u);
    EXPECT_FALSE(backend->importerPayload(*payload, *id + 1));

    // Unregistered while the read is open: erased only when its payload is released.
    backend->unregisterConsumer(*id);
    EXPECT_TRUE(importer.unregistered.empty());
    auto ended = backend->endAccess(*payload);
    ASSERT_TRUE(ended) << static_cast<int>(ended.error());
    ASSERT_EQ(ended->size(), 1u);
    EXPECT_FALSE(backend->importerPayload(*payload, *id));
    backend->releasePayload(*payload);
    EXPECT_EQ(importer.released, std::vector<std::uint64_t>{1});
    EXPECT_EQ(importer.unregistered, std::vector<std::uint64_t>{0xabc});

    // The producer's next write waits for the importer's semaphore; the compositor sees it.
    const auto rewritten = test::writeColour(*backend, devices.guest(), *backing, {0, 1, 0, 1}, *ended);
    std::vector<std::uint8_t> pixels;
    (void)readOnCompositor(*backing, image, rewritten, pixels);
    expectEveryPixel(pixels, bgra({0, 1, 0, 1}));
}

TEST_F(DawnSharedImages, ImporterEndWithoutAHandleFailsClosed) {
    RecordingImporter importer;
    importer.badEndFence = true;
    backend->registerImporter(ConsumerApi::WebGl, importer);
    auto id = backend->registerConsumer({ConsumerApi::WebGl, 1, 5, {}});
    ASSERT_TRUE(id);
    const ImageDescriptor image = test::canvasImage(4, 4);
    auto backing = backend->allocate(image);
    ASSERT_TRUE(backing);
    const ImageConsumer reader{1, 8, 5, ConsumerApi::WebGl, 0};
    EXPECT_EQ(backend->beginAccess(*backing, image, {1, 8, 5, ConsumerApi::WebGpu, 0}, *id, {}).error().failure,
              ImageFailure::IncompatibleDevice);
    auto payload = backend->beginAccess(*backing, image, reader, *id, {});
    ASSERT_TRUE(payload);
    EXPECT_EQ(backend->endAccess(*payload).error(), ImageFailure::FenceFailed);
    EXPECT_TRUE(backend->nativeAccessClosed(*payload));
    backend->releasePayload(*payload);
}

} // namespace
} // namespace rhi
