#pragma once

// Opens canvas versions that the shared-image broker's Vulkan back end exports for GL on ANGLE's
// Vulkan back end (consumer interface 3). The broker's back end validates consumers, imports an
// exported image with its acquire fences into a payload and ends or releases it; a WebGL
// context's GL thread, with the source transport's copy context current, turns a payload into a
// GL texture over the shared memory that waits for the producer and signals the end fence.
// One importer per process.

#include "rhi/DawnSharedImageBackend.h"
#include "rhi/SharedImageBrokerBackend.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tovarin::webgl {

struct SourceTransportCounters;

// The Vulkan device of a GL session that becomes a source owner.
struct VulkanSourceDevice {
    std::uint64_t instance = 0;
    std::uint64_t physicalDevice = 0;
    std::uint64_t device = 0;
    void* (*getInstanceProcAddr)(std::uint64_t instance, const char* name) = nullptr;
    rhi::DeviceIdentity identity;
};

// The GL image layout for a semaphore wait or signal in a Vulkan layout; 0 when GL has none.
[[nodiscard]] std::uint32_t glSemaphoreLayout(int vulkanLayout);

class GlSourceVulkan final : public rhi::ConsumerImporter {
public:
    GlSourceVulkan();
    ~GlSourceVulkan() override;
    GlSourceVulkan(const GlSourceVulkan&) = delete;
    GlSourceVulkan& operator=(const GlSourceVulkan&) = delete;

    // The broker's back end.
    [[nodiscard]] canvas_cmd::ImageFailure validate(const rhi::ConsumerRegistration& registration,
                                                    const rhi::DeviceIdentity& producer) override;
    void unregister(std::uint64_t token) override;
    [[nodiscard]] Result<std::uint64_t> import(const rhi::ExportedBacking& backing, const rhi::ImageConsumer& consumer,
                                               std::uint64_t token, std::span<const rhi::NativeFenceExport> fences,
                                               const rhi::NativeAccessState& access) override;
    [[nodiscard]] Result<rhi::ImporterAccessEnd> end(std::uint64_t payload) override;
    void release(std::uint64_t payload) override;

    // The source transport, on a GL thread with its copy context current.
    bool registerDevice(std::uint64_t token, const VulkanSourceDevice& device,
                        std::shared_ptr<SourceTransportCounters> counters);
    bool prepareGl(std::uint64_t payload);
    bool submitWaits(std::uint64_t payload);
    bool signalEnd(std::uint64_t payload, int vulkanLayout);
    [[nodiscard]] std::uint32_t sourceTexture(std::uint64_t payload);
    [[nodiscard]] int incomingLayout(std::uint64_t payload);
    [[nodiscard]] bool waitsSubmitted(std::uint64_t payload);
    [[nodiscard]] bool hasPayloads(std::uint64_t token);
    void collectReleased(std::uint64_t token);
    void sampleHighWater(std::uint64_t token);

    [[nodiscard]] std::uint64_t importAttempts() const;
    [[nodiscard]] std::string diagnostic() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tovarin::webgl
