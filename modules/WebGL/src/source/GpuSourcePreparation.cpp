/*
 * Decides whether an upload can be copied on the GPU, works out the flips and alpha changes that
 * copy must make, and gives back the read of an upload that will not run. The eligibility test and
 * the plan are pure functions of the upload's description. Cancelling works on shared upload
 * state, where the atomic consumed and finished flags settle who may end the read. The reservation
 * guard brings the two halves together by cancelling an upload whose scope ends before it was
 * committed.
 */
#include "tovarin/webgl/source/GpuSourcePreparation.h"

#include "tovarin/webgl/source/OrphanedSourcePins.h"
#include "tovarin/webgl/source/SourceReadBroker.h"
#include "tovarin/webgl/TextureSource.h"

#include <GLES3/gl3.h>

namespace tovarin::webgl {

// Returns the first reason that rules the GPU out, or nullopt when the upload qualifies.
std::optional<SourceFallback> gpuEligibilityFallback(const SourceUploadEligibility& e) {
    // A negative width gets past this test but fails further down, where it must equal a source
    // width known not to be negative.
    if (e.level < 0 || e.width == 0 || e.height == 0 || e.sourceWidth < 0 || e.sourceHeight < 0) {
        return SourceFallback::unsupportedExtent;
    }
    // The six cube face targets have consecutive values, so a range test covers them.
    const bool face = e.target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && e.target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
    if (e.target != GL_TEXTURE_2D && !face) {
        return SourceFallback::unsupportedFormat;
    }
    if (e.format != GL_RGBA || e.type != GL_UNSIGNED_BYTE) {
        return SourceFallback::unsupportedFormat;
    }
    // Sized formats are accepted only with GLES 3; plain GL_RGBA passes on either version.
    if (e.internalFormat != GL_RGBA &&
        !(e.gles3 && (e.internalFormat == GL_RGBA8 || e.internalFormat == GL_SRGB8_ALPHA8))) {
        return SourceFallback::unsupportedFormat;
    }
    if (e.source.colorSpace != 0) {
        return SourceFallback::unsupportedFormat;
    }
    if (e.unpackSkipPixels != 0 || e.unpackSkipRows != 0) {
        return SourceFallback::unsupportedUnpack;
    }
    // The copy neither scales nor crops: a 64x32 source uploaded as 32x32 is refused.
    if (e.width != e.sourceWidth || e.height != e.sourceHeight || e.xOffset < 0 || e.yOffset < 0) {
        return SourceFallback::unsupportedExtent;
    }
    if (e.subImage && !(e.destinationKnown && e.destinationFits)) {
        return SourceFallback::unsupportedExtent;
    }
    return std::nullopt;
}

// For source kind 2 the unpack flags are ignored, so just the source's own orientation and alpha
// mode count.
SourceConversionPlan sourceConversionPlan(const SourceUploadEligibility& e, bool unpackFlipY,
                                          bool unpackPremultiplyAlpha, bool channelsRgba) {
    constexpr std::uint8_t kImageBitmap = 2;
    const bool flags = e.sourceKind != kImageBitmap;
    const bool premultiply = unpackPremultiplyAlpha && flags;
    SourceConversionPlan plan;
    // Two flips cancel out. With unpack flip on and source flag 1 the result is 0; with unpack
    // flip off and flag 1 it is 1.
    plan.flipY = static_cast<std::uint8_t>((unpackFlipY && flags) != (e.source.flag == 1));
    switch (e.source.alphaMode) {
    case 0: // premultiplied
        // Operation 2 undoes the premultiplication, needed when the flags apply and premultiplied
        // texels were not asked for.
        plan.alphaOp = flags && !premultiply ? 2 : 0;
        break;
    case 1: // unpremultiplied
        plan.alphaOp = premultiply ? 1 : 0;
        break;
    default: // opaque
        plan.alphaOp = 0;
        break;
    }
    // No swizzle if the source format is 1 or the sampler already delivers RGBA order.
    plan.swizzle = static_cast<std::uint8_t>(!(e.source.format == 1 || channelsRgba));
    plan.unpremultiplies = static_cast<std::uint8_t>(plan.alphaOp == 2);
    plan.forceOpaque = static_cast<std::uint8_t>(e.source.alphaMode == 2);
    return plan;
}

// Ends the read of an upload that was queued but not executed. The tests run in order, so a
// consumed upload is not marked finished, and the exchange lets one caller through.
void cancelQueuedGpu(const std::shared_ptr<GpuUploadState>& state, const SourceCancelContext& context) {
    if (!state || !state->access || state->consumed.load(std::memory_order_acquire) ||
        state->finished.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    SourceTransportCounters* counters = state->counters.get();
    // lossCounted keeps this to one count per upload, even when submission meets the same
    // quarantined epoch.
    if (state->epoch && state->epoch->value() == SourceEpochState::kQuarantined && !context.contextLost &&
        counters != nullptr && !state->lossCounted.exchange(true, std::memory_order_acq_rel)) {
        counters->webglSourceLost[13].fetch_add(1, std::memory_order_relaxed);
        counters->sourceLostDevice.fetch_add(1, std::memory_order_relaxed);
    }
    // Starting as rejected makes an upload without a broker take the same road as a refused end.
    std::uint8_t ended = kSourceEndRejected;
    if (state->broker) {
        try {
            ended = state->broker->endRead(state->access, SourceEnd{SourceEndKind::abandoned, {}});
        } catch (...) {
            ended = kSourceEndRejected;
        }
    }
    if (ended == kSourceEnded) {
        OrphanedSourcePins::instance().release(state);
        return;
    }
    if (ended == kSourceEndRejected && counters != nullptr) {
        counters->sourceEndReadRejected.fetch_add(1, std::memory_order_relaxed);
    }
    // The read may still be in use: keep the pin and never trust this generation again.
    OrphanedSourcePins::instance().retain(state);
    // The session's generation is invalidated only if this call closed the epoch and the upload
    // belongs to the current generation; an old upload must not disturb a newer one.
    if (state->epoch && state->epoch->leaveOpen(SourceEpochState::kQuarantined) &&
        state->generation == context.currentGeneration && context.invalidateSourceGeneration) {
        context.invalidateSourceGeneration();
    }
    if (state->broker) {
        try {
            // The result is kept so that the state's destructor does not revoke again after a
            // success.
            state->revoked.store(state->broker->revokeConsumerOnce(state->consumer, SourceLossProof::readsLost),
                                 std::memory_order_release);
        } catch (...) {
            if (counters != nullptr) {
                counters->sourceCleanupFailures.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
}

// Covers early exits and exceptions between reserving and committing. With no read attached there
// is nothing to end, so just the pin is released.
SourceReservationGuard::~SourceReservationGuard() {
    if (committed_ || !state_ || state_->consumed.load(std::memory_order_acquire) ||
        state_->finished.load(std::memory_order_acquire)) {
        return;
    }
    if (state_->access) {
        cancelQueuedGpu(state_, context_);
    } else {
        OrphanedSourcePins::instance().release(state_);
    }
}

} // namespace tovarin::webgl
