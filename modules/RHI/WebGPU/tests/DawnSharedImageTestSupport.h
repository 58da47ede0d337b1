#pragma once

// Helpers of the broker back-end tests: a back end whose producer is the pair's guest device and
// whose platform back ends come from the Vulkan back end with the tests' DRM match (the CPU drivers
// have no render node), image descriptors, and a read path over the back end itself standing in for
// the broker (which orders reads the same way: begin after the version's fences, end, release).

#include "SharedImageTestSupport.h"
#include "rhi/DawnSharedImageBackend.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rhi::test {

// `width` x `height` with pixels, written by the producer and sampled or copied by readers.
[[nodiscard]] tovarin::canvas_cmd::ImageDescriptor canvasImage(std::uint32_t width, std::uint32_t height);

// A broker back end on `devices.guest()` whose platform back ends use the tests' platform access.
[[nodiscard]] std::unique_ptr<DawnSharedImageBackend> makeDawnBackend(const DevicePair& devices,
                                                                      const TestVulkanInstance& instance,
                                                                      std::shared_ptr<FakePlatform> platform);

// Opens reads of one backing and ends them, the way the broker does for a readback: each read
// waits for the fences that ended the previous access. Records what the readback reported.
class BackingReads final : public ReadbackReads {
public:
    BackingReads(DawnSharedImageBackend& backend, std::uint64_t backing, tovarin::canvas_cmd::ImageDescriptor descriptor,
                 std::vector<FencePoint> waits, std::uint64_t consumerId);

    os::Expected<Read, tovarin::canvas_cmd::ImageFailure> beginRead(const ImageConsumer& consumer) override;
    tovarin::canvas_cmd::ImageFailure endRead(const Release& release) override;
    void submissionRetired(std::uint64_t ownerId, std::uint64_t queueToken, std::uint64_t serial) override;

    struct Retirement {
        std::uint64_t ownerId, queueToken, serial;
    };
    [[nodiscard]] std::vector<Release> releases() const;
    [[nodiscard]] std::vector<Retirement> retirements() const;
    [[nodiscard]] int begun() const;
    // The fences the last ended read returned.
    [[nodiscard]] std::vector<FencePoint> endFences() const;

private:
    DawnSharedImageBackend& backend_;
    std::uint64_t backing_;
    tovarin::canvas_cmd::ImageDescriptor descriptor_;
    std::vector<FencePoint> waits_;
    std::uint64_t consumerId_;
    mutable std::mutex mutex_;
    std::uint64_t payload_ = 0;
    int begun_ = 0;
    std::vector<Release> releases_;
    std::vector<Retirement> retirements_;
    std::vector<FencePoint> endFences_;
};

// Writes one colour into a backing through the producer's write; the fences that end it.
[[nodiscard]] std::vector<FencePoint> writeColour(DawnSharedImageBackend& backend, const wgpu::Device& producer,
                                                  std::uint64_t backing, WGPUColor colour,
                                                  const std::vector<FencePoint>& waits = {});

} // namespace rhi::test
