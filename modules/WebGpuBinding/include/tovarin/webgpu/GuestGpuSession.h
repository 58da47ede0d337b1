#pragma once

// The WebGPU session of one guest realm: the objects the guest made on its device, its frame
// targets and the frames it presented. Owner thread of the realm.
//
// FIXME: Only the surface the realm provider drives each frame exists: a session whose guest has
// requested no device, that presents nothing and owes no completions. Devices, objects, the
// command tape and presentation arrive with the WebGPU session proper.

#include "rhi/PresentedFrame.h"
#include "rhi/WebGpu.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::webgpu {

enum class GuestGpuSessionState : std::uint8_t {
    NoDevice = 0,
    Ready = 1,
    DeviceLost = 4,
};

struct GuestGpuMemoryTelemetry {
    std::uint64_t bufferBytes = 0;
    std::uint64_t textureBytes = 0;
};

struct GuestPassGpuTiming {
    std::uint32_t passIndex = 0;
    std::string label;
    std::uint32_t colourAttachments = 0;
    std::uint8_t depthAttachment = 0;
    std::uint64_t timedSamples = 0;
    std::uint64_t drawCalls = 0;
    std::uint64_t vertices = 0;
    std::uint64_t renderBundles = 0;
    double frames = 0.0;
    double gpuMsTotal = 0.0;
};

// The frame GPU timer's progress: queries answered, its status and the last pair of ticks.
struct FrameGpuTimerDebug {
    std::uint64_t completions = 0;
    std::uint32_t status = 0;
    std::uint64_t beginTicks = 0;
    std::uint64_t endTicks = 0;
};

// A completion the device still owes the host: what it is, its id and how long it has waited.
struct OutstandingHostCompletion {
    std::string label;
    std::uint64_t id = 0;
    double pendingMilliseconds = 0.0;
};

class GuestGpuSession {
public:
    [[nodiscard]] bool deviceRequested() const { return false; }
    [[nodiscard]] std::uint64_t deviceGeneration() const { return deviceGeneration_; }
    [[nodiscard]] GuestGpuSessionState state() const { return state_; }

    // One pump of the session and the WebGPU library.
    void processEvents() { ++eventPumps_; }
    void markGuestFrameBoundary() { ++frameBoundaries_; }
    void retireImagePins(std::uint64_t budgetNanoseconds) { (void)budgetNanoseconds; }
    void writeFrameGpuTimestampEnd() {}
    void writeFrameGpuTimestampBegin() {}
    // Whether the timer is supported and whether that is known yet; without a device, neither.
    [[nodiscard]] std::array<bool, 2> frameGpuTimerSupported() const { return {false, false}; }
    [[nodiscard]] std::vector<std::uint32_t> deviceFeatures() const { return {}; }
    [[nodiscard]] FrameGpuTimerDebug frameGpuTimerDebug() const { return {}; }
    void setPassGpuTimingsEnabled(bool enabled) { passGpuTimings_ = enabled; }
    [[nodiscard]] bool passGpuTimingsEnabled() const { return passGpuTimings_; }
    // Oldest first. No device work exists yet, so nothing is owed unless a caller says so.
    [[nodiscard]] std::vector<OutstandingHostCompletion> outstandingHostCompletions() const { return outstanding_; }
    void setOutstandingHostCompletions(std::vector<OutstandingHostCompletion> outstanding) {
        outstanding_ = std::move(outstanding);
    }
    [[nodiscard]] std::uint64_t guestCompletionsOwedByDawn() const { return 0; }
    [[nodiscard]] std::optional<rhi::PresentedFrame> takePresentedFrame() { return std::nullopt; }

    void beginRecoveryLoss() { state_ = GuestGpuSessionState::DeviceLost; }
    // True once everything device-bound is released.
    [[nodiscard]] bool prepareRecovery() { return true; }
    bool attachCompositorDevice(const wgpu::Device& device);

    [[nodiscard]] std::array<std::uint64_t, 18> pipelinePreparationTelemetry() const { return {}; }
    [[nodiscard]] std::array<std::uint64_t, 6> guestRenderTelemetry() const { return {}; }
    [[nodiscard]] GuestGpuMemoryTelemetry guestGpuMemoryTelemetry() const { return {}; }
    [[nodiscard]] std::uint64_t liveObjectCount() const { return 0; }
    [[nodiscard]] std::uint64_t objectHighWater() const { return 0; }
    [[nodiscard]] std::uint64_t objectCapacity() const { return 0; }
    [[nodiscard]] std::uint64_t collectedObjectReleases() const { return 0; }
    [[nodiscard]] std::uint64_t configuredFrameTargetSlotCount() const { return 0; }
    [[nodiscard]] std::optional<float> latestFrameGpuMs() const { return std::nullopt; }
    [[nodiscard]] std::vector<GuestPassGpuTiming> takePassGpuTimings() { return {}; }

    [[nodiscard]] std::uint64_t eventPumps() const { return eventPumps_; }
    [[nodiscard]] std::uint64_t frameBoundaries() const { return frameBoundaries_; }

private:
    GuestGpuSessionState state_ = GuestGpuSessionState::NoDevice;
    std::uint64_t deviceGeneration_ = 0;
    std::uint64_t eventPumps_ = 0;
    std::uint64_t frameBoundaries_ = 0;
    bool passGpuTimings_ = false;
    std::vector<OutstandingHostCompletion> outstanding_;
};

} // namespace tovarin::webgpu
