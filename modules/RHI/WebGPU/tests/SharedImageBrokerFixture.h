/*
 * Gives each test a broker wired to a checking back end with one producer already registered, and
 * steps that report a refusal as a test failure and return an empty handle so that the test can go
 * on. A usual test goes from publish, which builds a descriptor, stages it and commits it, to
 * addConsumer and consumer, and then to read. Defaults for realm and device token are shared by
 * these steps, so their identities match unless a test changes one on purpose. After the test
 * body, the misuse the back end collected is turned into failures.
 */
#pragma once

// The fixture of the broker's tests: a broker over a TestBrokerBackend (whose backings are textures
// of a real lavapipe device in the GPU test target) and shorthands for the usual steps.

#include "SharedImageBrokerTestBackend.h"
#include "rhi/SharedImageBroker.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

#if TOVARIN_BROKER_TEST_DEVICE
#include "RhiTestSupport.h"
#endif

namespace rhi::test {

using tovarin::canvas_cmd::ImageDescriptor;
using tovarin::canvas_cmd::ImageFailure;
using tovarin::canvas_cmd::SubmissionIdentity;

// One device for the whole test program; none where the tests run without a GPU.
inline wgpu::Device brokerTestDevice() {
#if TOVARIN_BROKER_TEST_DEVICE
    // Members are destroyed in reverse order: the device goes before its host, and the host before
    // the directory its settings point to.
    struct Holder {
        TemporaryDirectory state;
        std::unique_ptr<GpuHost> host = std::make_unique<GpuHost>(hostSettings(state.path()));
        std::unique_ptr<RenderDevice> device = host->createDevice();
    };
    // Built on the first call and kept until the program exits, so the tests share one host and
    // device.
    static Holder holder;
    return holder.device->getWGPUDevice();
#else
    // A null device makes the back end hand out backing ids with empty textures; the bookkeeping
    // under test is the same.
    return {};
#endif
}

class BrokerTest : public ::testing::Test {
protected:
    static constexpr std::uint64_t Realm = 7;
    static constexpr std::uint64_t CompositorToken = 41;

    // Runs while the broker still exists, so it covers the back-end calls made up to the end of
    // the test body.
    void TearDown() override {
        for (const std::string& text : backend.misuse())
            ADD_FAILURE() << "back end misuse: " << text;
    }

    [[nodiscard]] std::uint64_t addConsumer(std::uint64_t realm = Realm,
                                            std::uint64_t token = CompositorToken,
                                            ConsumerApi api = ConsumerApi::WebGpu) {
        ConsumerRegistration registration;
        registration.api = api;
        registration.realm = realm;
        registration.deviceToken = token;
        auto id = broker.registerConsumer(registration);
        EXPECT_TRUE(id.has_value());
        return id.has_value() ? *id : 0;
    }
    // The id, realm and token must be those given to addConsumer; the defaults of the two
    // functions agree. Tests vary the result to provoke a refusal.
    [[nodiscard]] static ImageConsumer consumer(std::uint64_t id, std::uint64_t realm = Realm,
                                                std::uint64_t token = CompositorToken) {
        return ImageConsumer{realm, id, token, ConsumerApi::WebGpu, tovarin::canvas_cmd::ImageUsageSampled};
    }
    [[nodiscard]] ImageDescriptor image(std::uint64_t canvas, std::uint64_t generation,
                                        std::uint64_t sequence, std::uint32_t width = 16,
                                        std::uint32_t height = 16, std::uint64_t realm = Realm) const {
        return imageDescriptor(producer, realm, canvas, generation, sequence, width, height);
    }
    [[nodiscard]] StagedVersion stage(const ImageDescriptor& d, SlotClass slotClass = SlotClass::Export) {
        auto staged = broker.stage(d, slotClass);
        EXPECT_TRUE(staged.has_value())
            << "stage refused with " << (staged.has_value() ? 0 : static_cast<int>(staged.error()));
        return staged.has_value() ? std::move(*staged) : StagedVersion{};
    }
    // The device token is 1, so a test that reports such a write retired passes 1 as well. commit
    // uses the default serial, so versions committed through it share serial 1.
    [[nodiscard]] SubmissionIdentity write(std::uint64_t serial = 1) const { return {producer, 1, serial}; }
    [[nodiscard]] VersionLease commit(StagedVersion staged, std::vector<FencePoint> fences = {}) {
        auto lease = broker.commit(std::move(staged), write(), std::move(fences));
        EXPECT_TRUE(lease.has_value())
            << "commit refused with " << (lease.has_value() ? 0 : static_cast<int>(lease.error()));
        return lease.has_value() ? std::move(*lease) : VersionLease{};
    }
    // Stage and commit one export version of `canvas`.
    [[nodiscard]] VersionLease publish(std::uint64_t canvas, std::uint64_t generation, std::uint64_t sequence,
                                       std::vector<FencePoint> fences = {}) {
        return commit(stage(image(canvas, generation, sequence)), std::move(fences));
    }
    [[nodiscard]] ReadAccess read(const VersionLease& lease, const ImageConsumer& reader) {
        auto result = broker.beginRead(lease, reader);
        EXPECT_EQ(result.outcome, ReadOutcome::Opened) << "failure " << static_cast<int>(result.failure);
        return result.access ? std::move(*result.access) : ReadAccess{};
    }
    [[nodiscard]] std::uint64_t stat(BrokerStat which) const { return broker.stats()[which]; }
    // The final true is needed for a Submitted release: the same release with false is refused as
    // InvalidDescriptor.
    static ImageReadRelease submitted(std::uint64_t consumerId, std::uint64_t serial,
                                      std::uint64_t token = CompositorToken) {
        return ImageReadRelease{ReleaseDisposition::Submitted, {consumerId, token, serial}, true};
    }

    // The order of these three matters. The broker is built on the back end and is destroyed
    // before it, and the producer id comes from a call on the finished broker.
    TestBrokerBackend backend{brokerTestDevice()};
    SharedImageBroker broker{backend, ImageBrokerLimits{}};
    std::uint64_t producer = broker.registerProducer();
};

} // namespace rhi::test
