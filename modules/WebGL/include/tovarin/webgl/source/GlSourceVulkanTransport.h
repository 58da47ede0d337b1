#pragma once

// The GPU texture-source road for WebGL sessions on ANGLE's Vulkan back end. Each registered
// session (an owner, named by its source generation) gets a private copy context shared with its
// own. One upload: the session's work is fenced and the copy context waits for it; the canvas
// image is imported and its producer fences waited on; a copy program writes the destination
// level; the end semaphore is signalled and a fence set; the session's context resumes after it.

#include "rhi/SharedImageBrokerBackend.h"
#include "tovarin/webgl/GuestGlSession.h"
#include "tovarin/webgl/source/GlSourceVulkan.h"
#include "tovarin/webgl/source/SourceTransport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tovarin::webgl {

// Requests a GL extension the context offers on request; true when it is (now) enabled.
bool requestExtension(const char* name);

// Destroys a detached session's EGL objects and drops its display reference when it held one.
void releaseDetachedVulkanSourceOwner(const VulkanSourceOwner& owner);

class GlSourceVulkanTransport final : public GlSourceCopier,
                                      public GlSyncDriver,
                                      public std::enable_shared_from_this<GlSourceVulkanTransport> {
public:
    GlSourceVulkanTransport(std::shared_ptr<GlSourceVulkan> importer, std::shared_ptr<SourceTransportCounters> counters);
    ~GlSourceVulkanTransport() override;

    // On the session's GL thread with its context current; the identity to register the
    // generation under at the broker, or none (the reason goes to the counters).
    std::optional<rhi::DeviceIdentity> registerOwner(GuestGlSession& session, std::uint64_t generation);
    bool discardGeneration(std::uint64_t generation, const VulkanSourceOwner* owner);

    // GlSourceCopier.
    [[nodiscard]] bool supportsSrgbCopy() const override;
    [[nodiscard]] bool sampledChannelsAreRgba() const override { return true; }
    bool copy(SourceReadAccess&, const SourceUploadEligibility&, SourceConversionPlan) override { return false; }
    bool copy(std::uint64_t owner, SourceReadAccess& access, const SourceUploadEligibility& eligibility,
              SourceConversionPlan plan) override;
    using GlSourceCopier::endAccess;
    bool endAccess(std::uint64_t owner, SourceReadAccess& access) override;

    // GlSyncDriver.
    bool predecessor() override { return false; }
    using GlSyncDriver::predecessor;
    bool predecessor(std::uint64_t owner, SourceReadAccess& access, const SourceUploadEligibility& eligibility,
                     canvas_cmd::CanvasIdentity canvas) override;
    [[nodiscard]] bool predecessorWaitsSubmitted(std::uint64_t owner) const override;
    std::optional<std::uint64_t> retirementSync() override { return std::nullopt; }
    std::optional<std::uint64_t> retirementSync(std::uint64_t owner) override;
    canvas_cmd::SubmissionIdentity submissionIdentity(std::uint64_t a, std::uint64_t b) override { return {a, 0, b}; }
    canvas_cmd::SubmissionIdentity submissionIdentity(std::uint64_t a, std::uint64_t b, std::uint64_t c) override {
        return {b, a, c};
    }
    void flush() override;
    void flush(std::uint64_t owner) override;
    bool retired(std::uint64_t key) override;
    bool retired(std::uint64_t, std::uint64_t key) override { return retired(key); }
    bool successor(std::uint64_t owner, std::uint64_t key) override;
    void collectReleased(std::uint64_t owner) override;

private:
    struct Owner;
    struct Retirement {
        void* display = nullptr;
        void* fence = nullptr;
        std::uint64_t generation = 0;
    };

    // With the mutex held.
    Owner* find(std::uint64_t ownerId);
    bool switchTo(void* display, void* surface, void* context);
    void destroyOwner(Owner& owner);

    std::shared_ptr<GlSourceVulkan> importer_;
    std::shared_ptr<SourceTransportCounters> counters_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::unique_ptr<Owner>> owners_;
    std::map<std::uint64_t, Retirement> retirements_;
    std::uint64_t lastKey_ = 0;
};

} // namespace tovarin::webgl
