#pragma once

// The realm-side rules of the GPU texture-source road: which uploads may copy a canvas version on
// the GPU, and how a prepared upload that never reached its copy gives its read and pin back.

#include "tovarin/webgl/source/GpuUploadRecords.h"
#include "tovarin/webgl/TextureSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tovarin::webgl {

// The first rule the upload breaks, as the reason to fall back to CPU pixels; none when it may
// take the GPU road (sRGB destinations still need the copier's and the destination's consent).
[[nodiscard]] std::optional<SourceFallback> gpuEligibilityFallback(const SourceUploadEligibility& eligibility);

// How the copy converts a source under the WebGL unpack flags: bitmaps ignore the flags (they
// were applied when the bitmap was made); `channelsRgba` says the copy samples RGBA whatever the
// version's channel order.
[[nodiscard]] SourceConversionPlan sourceConversionPlan(const SourceUploadEligibility& eligibility, bool unpackFlipY,
                                                        bool unpackPremultiplyAlpha, bool channelsRgba);

// What cancelling needs of the context.
struct SourceCancelContext {
    bool contextLost = false;
    std::uint64_t currentGeneration = 0; // the GL side's source generation
    std::function<void()> invalidateSourceGeneration;
};

// Gives back a prepared upload the GL side did not consume: ends its read as abandoned, frees its
// pin, or, when the broker did not take the end, keeps the pin, quarantines the generation and
// revokes its consumer. Once per state.
void cancelQueuedGpu(const std::shared_ptr<GpuUploadState>& state, const SourceCancelContext& context);

// Holds a prepared upload from preparation to its copy; unless dismissed or consumed, gives it back.
class SourceReservationGuard {
public:
    SourceReservationGuard(std::shared_ptr<GpuUploadState> state, SourceCancelContext context)
        : state_(std::move(state)), context_(std::move(context)) {}
    ~SourceReservationGuard();
    SourceReservationGuard(const SourceReservationGuard&) = delete;
    SourceReservationGuard& operator=(const SourceReservationGuard&) = delete;

    void dismiss() { committed_ = true; }

private:
    std::shared_ptr<GpuUploadState> state_;
    SourceCancelContext context_;
    bool committed_ = false;
};

} // namespace tovarin::webgl
