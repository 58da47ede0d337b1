// Reading image versions back into CPU pixels on SwiftShader: the producer renders known pixels,
// the compositor device reads the version after the write's fences, and the pixels come back as
// RGBA rows; the copy's retirement and the owner's release follow through the library's callbacks.

#include "DawnSharedImageTestSupport.h"
#include "rhi/ReadbackOwners.h"
#include "rhi/SharedImageBroker.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace rhi {
namespace {

using tovarin::canvas_cmd::ImageDescriptor;
using tovarin::canvas_cmd::ImageFailure;

// An owner that says when it is destroyed (through a flag that outlives the test, since a deferred
// release may come later).
struct Owner {
    explicit Owner(std::shared_ptr<std::atomic<bool>> destroyed) : destroyed(std::move(destroyed)) {}
    ~Owner() { *destroyed = true; }
    std::shared_ptr<std::atomic<bool>> destroyed;
};

class DawnReadback : public ::testing::Test {
protected:
    void SetUp() override {
        backend = test::makeDawnBackend(devices, instance, platform);
        token = backend->deviceToken(devices.compositor());
        ASSERT_TRUE(backend->registerConsumer({ConsumerApi::WebGpu, 1, token, {}}));
        setDawnReadbackOwner(*backend, owner);
    }

    // A version of `width` x `height` written in one colour, and reads of it on the compositor.
    // Read on the compositor device unless `reader` names another device token.
    std::shared_ptr<test::BackingReads> version(std::uint32_t width, std::uint32_t height, WGPUColor colour,
                                                std::uint64_t reader = 0, std::uint8_t alphaMode = 0) {
        ImageDescriptor image = test::canvasImage(width, height);
        image.alphaMode = alphaMode;
        auto backing = backend->allocate(image);
        EXPECT_TRUE(backing);
        auto fences = test::writeColour(*backend, devices.guest(), *backing, colour);
        return std::make_shared<test::BackingReads>(*backend, *backing, image, fences, reader != 0 ? reader : token);
    }

    ImageConsumer consumer(std::uint64_t reader = 0) const {
        return {1, 7, reader != 0 ? reader : token, ConsumerApi::WebGpu, 0};
    }

    static void expectColour(const tovarin::image_loader::DecodedImage& image, std::array<std::uint8_t, 4> rgba) {
        ASSERT_EQ(image.pixels.size(), std::size_t{image.width} * image.height * 4);
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            for (std::size_t c = 0; c < 4; ++c) {
                ASSERT_NEAR(std::to_integer<std::uint8_t>(image.pixels[i + c]), rgba[c], 1)
                    << "byte " << i + c;
            }
        }
    }

    // Pumps the host until `done` (the library reports work done through pumps).
    bool pumpUntil(const std::function<bool()>& done) {
        return test::pumpUntil(*devices.host, done, std::chrono::seconds(20));
    }

    test::DevicePair devices;
    test::TestVulkanInstance instance;
    std::shared_ptr<test::FakePlatform> platform = std::make_shared<test::FakePlatform>();
    std::unique_ptr<DawnSharedImageBackend> backend;
    std::uint64_t token = 0;
    std::shared_ptr<std::atomic<bool>> ownerDestroyed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Owner> owner = std::make_shared<Owner>(ownerDestroyed);
};

// The pixels come back premultiplied, as the GPU holds them, and opaque exactly for alpha mode 0.
TEST_F(DawnReadback, TheImageCarriesItsOpaqueAndPremultipliedFlags) {
    for (const std::uint8_t alphaMode : {0, 1, 2}) {
        SCOPED_TRACE(int(alphaMode));
        auto reads = version(4, 2, {0, 0, 1, 1}, 0, alphaMode);
        auto image = backend->readback(reads, consumer(), nullptr, nullptr, {}, {});
        ASSERT_TRUE(image) << imageFailureText(image.error());
        EXPECT_EQ((*image)->opaque, alphaMode == 0);
        EXPECT_TRUE((*image)->premultipliedAlpha);
        ASSERT_TRUE(pumpUntil([&] { return !reads->releases().empty(); }));
    }
}

TEST_F(DawnReadback, ReadsRenderedPixelsAsRgbaRows) {
    struct Size {
        std::uint32_t width, height;
        std::uint64_t reader; // 1: the producer device reads its own version
    };
    // One row of 256 bytes, one of 512, and several rows.
    for (const Size size : {Size{1, 1, 0}, Size{65, 1, 1}, Size{37, 9, 0}}) {
        const ImageConsumer reader = consumer(size.reader);
        auto reads = version(size.width, size.height, {1, 0.5, 0, 1}, reader.deviceToken);
        int registered = 0;
        int retired = 0;
        bool retiredOk = false;
        auto image = backend->readback(
            reads, reader, nullptr, nullptr, [&] { ++registered; },
            [&](bool ok) {
                ++retired;
                retiredOk = ok;
            });
        ASSERT_TRUE(image) << imageFailureText(image.error());
        EXPECT_EQ(registered, 1);
        ASSERT_EQ((*image)->width, size.width);
        ASSERT_EQ((*image)->height, size.height);
        EXPECT_FALSE((*image)->format == tovarin::image_loader::DecodedPixelFormat::Rgba32Float);
        ASSERT_EQ((*image)->pixels.size(), std::size_t{size.width} * size.height * 4);
        for (std::size_t i = 0; i < (*image)->pixels.size(); i += 4) {
            ASSERT_EQ(std::to_integer<int>((*image)->pixels[i]), 255) << i;
            ASSERT_NEAR(std::to_integer<std::uint8_t>((*image)->pixels[i + 1]), 128, 1) << i;
            ASSERT_EQ(std::to_integer<int>((*image)->pixels[i + 2]), 0) << i;
            ASSERT_EQ(std::to_integer<int>((*image)->pixels[i + 3]), 255) << i;
        }
        ASSERT_TRUE(pumpUntil([&] { return retired > 0; }));
        EXPECT_EQ(retired, 1);
        EXPECT_TRUE(retiredOk);
        const auto releases = reads->releases();
        ASSERT_EQ(releases.size(), 1u);
        EXPECT_EQ(releases[0].kind, 0);
        EXPECT_TRUE(releases[0].submitted);
        EXPECT_EQ(releases[0].ownerId, reader.consumerId);
        EXPECT_EQ(releases[0].queueToken, reader.deviceToken);
        const auto retirements = reads->retirements();
        ASSERT_EQ(retirements.size(), 1u);
        EXPECT_EQ(retirements[0].ownerId, reader.consumerId);
        EXPECT_EQ(retirements[0].queueToken, reader.deviceToken);
        EXPECT_EQ(retirements[0].serial, releases[0].serial);
    }
    // Serials come from the producer's submission counter.
    EXPECT_EQ(backend->nextProducerSubmission(3).serial, 4u);
}

TEST_F(DawnReadback, RefusesWithoutAnOwnerOrARead) {
    auto reads = version(4, 4, {0, 0, 1, 1});
    DawnSharedImageBackend::Result<std::shared_ptr<tovarin::image_loader::DecodedImage>> result =
        os::Unexpected(ImageFailure::None);

    owner.reset(); // the registered owner is gone
    EXPECT_TRUE(*ownerDestroyed);
    result = backend->readback(reads, consumer(), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(result.error(), ImageFailure::UnsupportedUsage);
    EXPECT_EQ(reads->begun(), 0); // the broker was not touched

    auto fresh = std::make_shared<int>(1);
    setDawnReadbackOwner(*backend, fresh);
    ImageConsumer copyDestination = consumer();
    copyDestination.usage = tovarin::canvas_cmd::ImageUsageCopyDestination;
    result = backend->readback(reads, copyDestination, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(result.error(), ImageFailure::UnsupportedUsage);
    EXPECT_EQ(reads->begun(), 1);
    EXPECT_EQ(fresh.use_count(), 1);
}

// Cancelled before the map completes: the call fails at once with "fence failed", the pending map
// stays until its callback ran, retirement is still reported once, and everything is released.
TEST_F(DawnReadback, CancellationReleasesEverything) {
    auto reads = version(16, 16, {0, 1, 0, 1});
    std::atomic<bool> cancel{true};
    int retired = 0;
    auto result = backend->readback(reads, consumer(), nullptr, &cancel, nullptr, [&](bool) { ++retired; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ImageFailure::FenceFailed);
    EXPECT_EQ(backend->pendingReadbackCountForTesting(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return retired > 0 && owner.use_count() == 1; }));
    EXPECT_EQ(retired, 1);
    EXPECT_EQ(reads->retirements().size(), 1u);

    // The next readback prunes the finished map.
    auto next = version(2, 2, {1, 1, 1, 1});
    std::atomic<bool> stop{false};
    ASSERT_TRUE(backend->readback(next, consumer(), &stop, nullptr, nullptr, nullptr));
    EXPECT_EQ(backend->pendingReadbackCountForTesting(), 1u);
}

// An owner whose last reference goes inside the work-done callback is released only by the next
// drain outside a callback; a drain from inside the callback does nothing.
TEST_F(DawnReadback, OwnerReleasedInsideTheCallbackWaitsForTheDrain) {
    auto reads = version(4, 4, {1, 0, 1, 1});
    std::atomic<bool> retired{false};
    auto image = backend->readback(reads, consumer(), nullptr, nullptr, nullptr, [&](bool) {
        drainDawnReadbackOwners(); // inside the callback: no effect
        retired = true;
    });
    ASSERT_TRUE(image);
    owner.reset(); // only the readback holds it now
    const auto adapter = wgpu::Adapter::acquire(wgpuDeviceGetAdapter(devices.guest().get()));
    const auto wgpuInstance = wgpu::Instance::acquire(wgpuAdapterGetInstance(adapter.get()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!retired && std::chrono::steady_clock::now() < deadline) {
        wgpuInstanceProcessEvents(wgpuInstance.get()); // a pump that does not drain
        wgpuDeviceTick(devices.compositor().get());
    }
    ASSERT_TRUE(retired);
    EXPECT_FALSE(*ownerDestroyed);
    drainDawnReadbackOwners();
    EXPECT_TRUE(*ownerDestroyed);
}

TEST_F(DawnReadback, ThrowingRegistrationLeavesNothingBehind) {
    auto reads = version(4, 4, {1, 0, 0, 1});
    int retired = 0;
    EXPECT_THROW((void)backend->readback(
                     reads, consumer(), nullptr, nullptr, [] { throw std::runtime_error("full"); },
                     [&](bool) { ++retired; }),
                 std::runtime_error);
    EXPECT_EQ(backend->pendingReadbackCountForTesting(), 0u);
    ASSERT_EQ(reads->releases().size(), 1u);
    EXPECT_EQ(reads->releases()[0].kind, 2); // nothing was submitted
    devices.host->processEvents();
    EXPECT_EQ(retired, 0);
    EXPECT_EQ(owner.use_count(), 1);
}

// Destroying the back end with a readback's buffer still pending leaves the owner registry and the
// pending buffers released.
TEST_F(DawnReadback, DestructionWithPendingMapsReleasesThem) {
    auto reads = version(8, 8, {0, 0, 0, 1});
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(backend->readback(reads, consumer(), nullptr, &cancel, nullptr, nullptr));
    backend.reset();
    ASSERT_TRUE(pumpUntil([&] { return owner.use_count() == 1; }));
}

// The whole path through the broker: the producer stages a version, writes it after the slot's
// fences, commits it with the write's fences, and the compositor device reads the leased version
// back; the broker hears of the copy's retirement, and a second readback of the version works too.
TEST_F(DawnReadback, CommittedBrokerVersionReadsBack) {
    int retired = 0;
    {
        SharedImageBroker broker(*backend, ImageBrokerLimits{});
        const std::uint64_t producer = broker.registerProducer();
        auto consumerId = broker.registerConsumer({ConsumerApi::WebGpu, 1, token, backend->producerIdentity()});
        ASSERT_TRUE(consumerId);
        ImageDescriptor image = test::canvasImage(20, 10);
        image.producer = producer;
        auto staged = broker.stage(image, SlotClass::Export);
        ASSERT_TRUE(staged) << imageFailureText(staged.error());
        const std::uint64_t backing = broker.nativeBacking(*staged);
        ASSERT_NE(backing, 0u);
        auto texture = backend->producerTexture(backing);
        ASSERT_TRUE(texture);
        ASSERT_EQ(backend->beginWrite(backing, staged->waits()), ImageFailure::None);
        test::clearTexture(devices.guest(), *texture, {0.25, 1, 0.5, 1});
        auto fences = backend->endWrite(backing, true);
        ASSERT_TRUE(fences);
        auto lease = broker.commit(std::move(*staged), backend->nextProducerSubmission(producer), *fences);
        ASSERT_TRUE(lease) << imageFailureText(lease.error());

        const ImageConsumer reader{1, *consumerId, token, ConsumerApi::WebGpu, 0};
        for (int round = 0; round < 2; ++round) {
            auto pixels = backend->readback(broker, *lease, reader, nullptr, nullptr, nullptr,
                                            [&](bool ok) { retired += ok ? 1 : 100; });
            ASSERT_TRUE(pixels) << imageFailureText(pixels.error());
            expectColour(**pixels, {64, 255, 128, 255});
            ASSERT_TRUE(pumpUntil([&] { return retired == round + 1; }));
        }
    }
    EXPECT_EQ(retired, 2);
    ASSERT_TRUE(pumpUntil([&] { return owner.use_count() == 1; }));
}

// Readbacks from several threads at once, each of its own version, all come back right.
TEST_F(DawnReadback, ConcurrentReadbacksFromSeveralThreads) {
    constexpr int Threads = 4;
    const WGPUColor colours[Threads] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    std::vector<std::shared_ptr<test::BackingReads>> reads;
    for (const WGPUColor& colour : colours) {
        reads.push_back(version(12, 7, colour));
    }
    std::atomic<int> retired{0};
    std::vector<std::vector<std::byte>> results(Threads);
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                auto image = backend->readback(reads[i], consumer(), nullptr, nullptr, nullptr,
                                               [&](bool) { ++retired; });
                if (!image) {
                    ADD_FAILURE() << imageFailureText(image.error());
                    results[i].clear();
                    return;
                }
                results[i] = (*image)->pixels;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < Threads; ++i) {
        tovarin::image_loader::DecodedImage image;
        image.width = 12;
        image.height = 7;
        image.pixels = results[i];
        const auto byte = [](double v) { return static_cast<std::uint8_t>(v * 255); };
        expectColour(image, {byte(colours[i].r), byte(colours[i].g), byte(colours[i].b), 255});
    }
    ASSERT_TRUE(pumpUntil([&] { return retired == Threads * 3; }));
}

// The GPU host's pump and the back end's own pump release deferred owners.
TEST_F(DawnReadback, PumpsDrainDeferredOwners) {
    const std::function<void()> pumps[] = {[&] { devices.host->processEvents(); }, [&] { backend->processEvents(); }};
    for (const auto& pump : pumps) {
        auto destroyed = std::make_shared<std::atomic<bool>>(false);
        auto node = std::make_unique<DeferredReadbackOwner>();
        node->owner = std::make_shared<Owner>(destroyed);
        deferDawnReadbackOwner(std::move(node));
        EXPECT_FALSE(*destroyed);
        pump();
        EXPECT_TRUE(*destroyed);
    }
}

} // namespace
} // namespace rhi
