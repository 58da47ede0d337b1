// The GL-thread half of the GPU texture-source road: a prepared upload is checked against its
// destination, ordered against its producer, copied and its read ended with the submission that
// used it; the read stays pinned until that GL work retires. Reads that cannot end cleanly go to
// the process-wide pin table.

#include "../DispatchGl.h"
#include "tovarin/webgl/GlCommandQueue.h"
#include "tovarin/webgl/source/GpuSourcePreparation.h"
#include "tovarin/webgl/source/OrphanedSourcePins.h"
#include "tovarin/webgl/source/SourceReadBroker.h"
#include "tovarin/webgl/source/SourceTransport.h"

#include <algorithm>
#include <variant>

namespace tovarin::webgl {

namespace {

// Does nothing without counters, so callers need not test for them.
void add(const std::shared_ptr<SourceTransportCounters>& counters, SourceTransportCounters::Counter SourceTransportCounters::*field,
         std::uint64_t amount = 1) {
    if (counters) {
        ((*counters).*field).fetch_add(amount, std::memory_order_relaxed);
    }
}

void countFallback(const std::shared_ptr<SourceTransportCounters>& counters, SourceFallback reason) {
    if (counters) {
        counters->sourceFallbacks[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
    }
}

// The CPU copy of the source's pixels, or null if the binding is no GPU source or has none; null
// rules out the CPU fallback.
std::shared_ptr<const image_loader::DecodedImage> snapshotOf(const GpuUploadState& state) {
    const auto* gpu = std::get_if<canvas_cmd::GpuSource>(&state.binding.source);
    return gpu != nullptr ? gpu->pixels : nullptr;
}

// Revokes the consumer once as lost; a broker that throws is counted, never propagated.
bool revokeLost(const std::shared_ptr<SourceReadBroker>& broker, std::uint64_t consumer,
                const std::shared_ptr<SourceTransportCounters>& counters) {
    if (!broker) {
        return false;
    }
    try {
        return broker->revokeConsumerOnce(consumer, SourceLossProof::readsLost);
    } catch (...) {
        add(counters, &SourceTransportCounters::sourceCleanupFailures);
        return false;
    }
}

// A null broker or an exception looks like a rejected end, leaving callers one failure road. The
// access goes by reference, and callers test afterwards whether it is still held.
std::uint8_t endQuietly(const std::shared_ptr<SourceReadBroker>& broker, std::unique_ptr<SourceReadAccess>& access,
                        SourceEnd end) {
    if (!broker) {
        return kSourceEndRejected;
    }
    try {
        return broker->endRead(access, end);
    } catch (...) {
        return kSourceEndRejected;
    }
}

} // namespace

// The last holder of an upload's record gives back a read nobody ended.
GpuUploadState::~GpuUploadState() {
    // Nothing is left to give back once the read has been handed over or the consumer was revoked.
    if (!broker || !access || revoked.load(std::memory_order_acquire)) {
        return;
    }
    try {
        // After the GPU may have read the source it cannot be returned as unused, so the consumer
        // is revoked as lost instead.
        if (consumed.load(std::memory_order_acquire)) {
            (void)broker->revokeConsumerOnce(consumer, SourceLossProof::readsLost);
            return;
        }
        std::uint8_t ended = broker->endRead(access, SourceEnd{SourceEndKind::abandoned, {}});
        // A rejected end gets one more try; a second rejection falls back to revoking.
        if (ended == kSourceEndRejected) {
            ended = broker->endRead(access, SourceEnd{SourceEndKind::abandoned, {}});
            if (ended == kSourceEndRejected) {
                (void)broker->revokeConsumerOnce(consumer, SourceLossProof::readsLost);
            }
        } else if (ended == kSourceEndedQuarantine) {
            if (epoch) {
                (void)epoch->leaveOpen(SourceEpochState::kQuarantined);
            }
            (void)broker->revokeConsumerOnce(consumer, SourceLossProof::readsLost);
        }
    } catch (...) {
        // An exception leaving a destructor would end the program, so failures are counted, and
        // the revocation tried here has a catch of its own.
        add(counters, &SourceTransportCounters::sourceCleanupFailures);
        try {
            (void)broker->revokeConsumerOnce(consumer, SourceLossProof::readsLost);
        } catch (...) {
            add(counters, &SourceTransportCounters::sourceCleanupFailures);
        }
    }
}

// Closes the epoch as no longer usable, then revokes its consumer. The session is invalidated only
// if this call closed the epoch and the generation is still current. A revocation that fails
// leaves revoked false, which callers use to keep the pin.
void AngleDispatch::quarantineSourceEpoch(const std::shared_ptr<GpuUploadState>& state) {
    lastQuarantinedConsumer_.store(state->consumer, std::memory_order_release);
    if (state->epoch && state->epoch->leaveOpen(SourceEpochState::kQuarantined) &&
        state->generation == sourceGeneration_) {
        session_->invalidateSourceGeneration();
    }
    state->revoked.store(revokeLost(state->broker, state->consumer, state->counters), std::memory_order_release);
}

// Ends a read as unused. The exchange on finished makes a second call do nothing. A caller that
// already found the epoch quarantined passes true, which forces the quarantine steps even after a
// clean end.
void AngleDispatch::abandonSource(const std::shared_ptr<GpuUploadState>& state, bool epochQuarantined) {
    if (state->finished.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    const std::uint8_t ended = endQuietly(state->broker, state->access, SourceEnd{SourceEndKind::abandoned, {}});
    auto& pins = OrphanedSourcePins::instance();
    if (ended == kSourceEndRejected) {
        add(state->counters, &SourceTransportCounters::sourceEndReadRejected);
    }
    if (ended != kSourceEnded || epochQuarantined) {
        quarantineSourceEpoch(state);
        // The pin is kept while the read is still held, or while a quarantined epoch has not been
        // revoked; otherwise the pixels can be let go.
        if (state->access || (epochQuarantined && !state->revoked.load(std::memory_order_acquire))) {
            pins.retain(state);
        } else {
            pins.release(state);
        }
    } else if (state->access) {
        pins.retain(state);
    } else {
        pins.release(state);
    }
    // Comes after the end, so the driver can free an import this read was the last to hold.
    if (state->syncDriver) {
        state->syncDriver->collectReleased(state->generation);
    }
}

// For failures that can no longer be hidden, because the source was consumed or the guest's
// texture could not be written. The guest sees a lost context.
void AngleDispatch::gpuSourceLateFailure(ImageFailure failure) {
    const auto index = static_cast<std::size_t>(failure);
    add(sourceCounters_, &SourceTransportCounters::glLateFailureContextLosses);
    if (sourceCounters_) {
        sourceCounters_->glImportLostSources[index].fetch_add(1, std::memory_order_relaxed);
        sourceCounters_->webglSourceLost[index].fetch_add(1, std::memory_order_relaxed);
    }
    session_->loseContext(true);
}

// Writes the version's CPU copy where the GPU copy could not go; false when nothing was written.
bool AngleDispatch::gpuSourceCpuFallback(const GpuUploadState& state, unsigned int target, int level, int xOffset,
                                         int yOffset, int width, int height, unsigned int format, unsigned int type,
                                         bool checkErrors) {
    // Held by its own reference, so the pixels stay alive through conversion and upload.
    std::shared_ptr<const image_loader::DecodedImage> snapshot = snapshotOf(state);
    if (!snapshot) {
        return false;
    }
    TexImageSource copy;
    copy.interfaceName = "HTMLCanvasElement";
    copy.image = std::move(snapshot);
    // The snapshot passes through the same conversion as a CPU upload, so the unpack settings need
    // no handling here.
    std::optional<SourcePixels> pixels = sourcePixels(std::move(copy), format, type);
    if (!pixels) {
        return false;
    }
    const SourceStore store(pixels->width);
    // Errors left over from earlier calls are drained first, so one found after the upload belongs
    // to it.
    if (checkErrors) {
        drainErrors();
    }
    // Cut as the CPU road cuts for small sized levels, so both roads store the same texels.
    const void* data = narrowLikeReference(pixels->bytes.data(), levelInternalFormat(target, level), width, height,
                                           format, type);
    // Writes into storage that already exists: submitGpuSource either allocated the level or
    // checked the recorded one.
    glTexSubImage2D(target, level, xOffset, yOffset, width, height, format, type, data);
    if (checkErrors && drainErrors()) {
        return false;
    }
    add(sourceCounters_, &SourceTransportCounters::sourceCpuUploads);
    // Counts the bytes before narrowing, not the size of what GL was given.
    add(sourceCounters_, &SourceTransportCounters::sourceCpuBytes, pixels->bytes.size());
    return true;
}

// Runs one prepared upload on the GL thread. False means just that the source carries no GPU
// upload and the caller must take another road; true means it was dealt with, be it copied,
// refused with a GL error, or ended by losing the context.
bool AngleDispatch::submitGpuSource(unsigned int target, int level, int internalFormat, int xOffset, int yOffset,
                                    int width, int height, int border, unsigned int format, unsigned int type,
                                    const TexImageSource& source, bool subImage) {
    const std::shared_ptr<GpuUploadState> state = source.gpuUpload;
    if (!state) {
        return false;
    }
    // Remembered so that retireSourcePins can retry this broker's pins when no upload is queued.
    lastSourceBroker_ = state->broker;
    auto& pins = OrphanedSourcePins::instance();
    // The epoch went bad while the upload was queued: the loss is counted once, the read is given
    // up and no GL call is made for the texture.
    if (state->epoch && state->epoch->value() == SourceEpochState::kQuarantined) {
        if (!state->lossCounted.exchange(true, std::memory_order_acq_rel) && state->counters) {
            state->counters->webglSourceLost[13].fetch_add(1, std::memory_order_relaxed);
            state->counters->sourceLostDevice.fetch_add(1, std::memory_order_relaxed);
        }
        abandonSource(state, true);
        return true;
    }
    if (!state->access) {
        recordError(kInvalidOperation);
        pins.release(state);
        return true;
    }
    // With an unpack buffer bound the null pointer passed to glTexImage2D below would mean offset
    // 0 in that buffer, not empty storage.
    if (integer(GL_PIXEL_UNPACK_BUFFER_BINDING) != 0) {
        recordError(kInvalidOperation);
        abandonSource(state, false);
        return true;
    }
    // A private copy, because the internal format may be replaced below and others may still hold
    // the shared record.
    auto eligibility = std::make_shared<SourceUploadEligibility>(*state->eligibility);
    if (!subImage) {
        drainErrors();
        // Allocates the level without data in the guest context; the fence in predecessor then
        // orders it before the copy. A refused allocation ends the upload here.
        glTexImage2D(target, level, internalFormat, width, height, border, format, type, nullptr);
        if (drainErrors()) {
            abandonSource(state, false);
            return true;
        }
        if (level >= 0 && width >= 0 && height >= 0) {
            accountTexture(target, level, static_cast<unsigned int>(internalFormat), width, height, 1, 1, type);
        }
    } else {
        // Common exit for a destination that fails validation: the GL error is recorded and the
        // read returned unused.
        const auto rejected = [&](std::uint32_t code) {
            recordError(code);
            countFallback(state->counters, SourceFallback::ownerDestinationRejected);
            abandonSource(state, false);
            return true;
        };
        const GLenum binding = textureBinding(target);
        const Object* texture = binding == 0 ? nullptr : boundObject(Kind::Texture, binding);
        if (texture == nullptr) {
            return rejected(kInvalidOperation);
        }
        // Levels are recorded per face and level, so a face that was not defined is an error even
        // if its siblings are.
        const auto found = texture->sourceLevels.find({target, level});
        if (found == texture->sourceLevels.end()) {
            return rejected(kInvalidOperation);
        }
        const SourceDestinationLevel& destination = found->second;
        // The sums are made in 64 bits: offset 2147483647 plus width 1 gives 2147483648 and is
        // rejected, where 32 bits would overflow.
        if (xOffset < 0 || yOffset < 0 || width < 0 || height < 0 ||
            static_cast<std::int64_t>(xOffset) + width > destination.width ||
            static_cast<std::int64_t>(yOffset) + height > destination.height) {
            return rejected(kInvalidValue);
        }
        if (format != GL_RGBA || type != GL_UNSIGNED_BYTE) {
            return rejected(kInvalidOperation);
        }
        const unsigned int recorded = destination.internalFormat;
        const bool srgb = state->copier && state->copier->supportsSrgbCopy();
        const bool copyable =
            (recorded == GL_RGBA && (destination.type == 0 || destination.type == GL_UNSIGNED_BYTE ||
                                     (session_->glesMajorVersion() > 2 &&
                                      (destination.type == GL_UNSIGNED_SHORT_4_4_4_4 ||
                                       destination.type == GL_UNSIGNED_SHORT_5_5_5_1)))) ||
            recorded == GL_RGBA8 || (recorded == GL_SRGB8_ALPHA8 && srgb);
        // Formats that are valid for this upload but may be out of reach of the GPU copy. sRGB is
        // in both lists, so it ends up here only when the copier cannot handle it.
        const bool unsupported = recorded == GL_RGBA4 || recorded == GL_RGB5_A1 || recorded == GL_SRGB8_ALPHA8;
        if (!copyable && !unsupported) {
            return rejected(kInvalidOperation);
        }
        // A GL_RGBA4 level, for example, is counted as a fallback, written from the CPU snapshot,
        // and the read is then abandoned.
        if (!copyable) {
            countFallback(state->counters, SourceFallback::ownerDestinationUnsupported);
            (void)gpuSourceCpuFallback(*state, target, level, xOffset, yOffset, width, height, GL_RGBA,
                                       GL_UNSIGNED_BYTE, false);
            abandonSource(state, false);
            return true;
        }
        // The copier chooses its road by this field, so it must hold the format the level really
        // has.
        eligibility->internalFormat = static_cast<std::int32_t>(recorded);
    }
    state->eligibility = eligibility;

    // The copy on the GPU.
    drainErrors();
    // Names the stage reached, for the loss report: import failure covers the time from the opened
    // read until the copy succeeds.
    ImageFailure lateFailure = ImageFailure::FenceFailed;
    GlSyncDriver& sync = *state->syncDriver;
    GlSourceCopier& copier = *state->copier;
    const bool rgba = copier.sampledChannelsAreRgba() || sync.sampledChannelsAreRgba();
    const SourceConversionPlan plan = sourceConversionPlan(*eligibility, unpackFlipY_, unpackPremultiplyAlpha_, rgba);
    const canvas_cmd::CanvasIdentity canvas = state->binding.identity;
    bool copied = false;
    std::optional<std::uint64_t> key;
    if (sync.predecessor(state->generation, *state->access, *eligibility, canvas)) {
        // Set before the copy, since the producer's waits are submitted by now. From here on the
        // read cannot be abandoned as unused.
        state->consumed.store(true, std::memory_order_release);
        lateFailure = ImageFailure::ImportFailed;
        copied = copier.copy(state->generation, *state->access, *eligibility, plan);
        // Called even after a failed copy, so a source that can still be signalled goes back to
        // its producer.
        const bool ended = copier.endAccess(state->generation, *state->access);
        if (copied) {
            lateFailure = ImageFailure::FenceFailed;
        }
        if (ended) {
            key = sync.retirementSync(state->generation);
        }
    } else {
        // A predecessor can fail with its waits already submitted, and the source then counts as
        // consumed.
        state->consumed.store(sync.predecessorWaitsSubmitted(state->generation), std::memory_order_release);
    }

    if (!key) {
        // Early failure: no copy that completed consumed the source.
        const bool restored = sync.successor(state->generation, 0);
        // The source was consumed but no fence tells when the GPU is done with it, so it stays
        // pinned and the context is lost.
        if (state->consumed.load(std::memory_order_acquire)) {
            quarantineSourceEpoch(state);
            pins.retain(state);
            gpuSourceLateFailure(lateFailure);
            return true;
        }
        abandonSource(state, false);
        // The CPU road needs the guest context back, because it writes to the texture bound there.
        // If either step fails the destination stays unwritten and the context is lost.
        if (restored && gpuSourceCpuFallback(*state, target, level, xOffset, yOffset, width, height, format, type,
                                             true)) {
            countFallback(state->counters, SourceFallback::readUnavailable);
        } else {
            gpuSourceLateFailure(lateFailure);
        }
        return true;
    }

    state->retirementKey = *key;
    // Done while the copy context is still current. Retirement is polled without a flush, so an
    // unflushed fence might not be seen to finish.
    sync.flush(state->generation);
    const std::uint64_t sequence = ++sourceSubmissionSequence_;
    const canvas_cmd::SubmissionIdentity identity = sync.submissionIdentity(state->generation, state->consumer, sequence);
    // Stored because retireSourcePins may have to repeat the end with the same kind.
    state->endKind = static_cast<std::uint8_t>(copied ? SourceEndKind::copied : SourceEndKind::failed);
    // The read ends at submission, not completion; the identity lets the broker match the later
    // submissionRetired call to it.
    const std::uint8_t ended = endQuietly(state->broker, state->access,
                                          SourceEnd{static_cast<SourceEndKind>(state->endKind), identity});
    if (ended == kSourceEndRejected) {
        add(state->counters, &SourceTransportCounters::sourceEndReadRejected);
        // The submission is left unset on this road, and the pin is held since the broker did not
        // take the read back.
        pins.retain(state);
        quarantineSourceEpoch(state);
    } else {
        state->submission = identity;
        if (ended == kSourceEndedQuarantine) {
            quarantineSourceEpoch(state);
        }
    }
    // Back to the guest context, whose GPU work now waits for the copy. If that fails, later draws
    // could read unfinished texels, so the context is lost.
    const bool ok = sync.successor(state->generation, *key);
    if (!ok) {
        quarantineSourceEpoch(state);
        gpuSourceLateFailure(lateFailure);
    }
    if (copied) {
        add(state->counters, &SourceTransportCounters::sourceGpuCopies);
    }
    // Queued on success and failure alike, because the GPU may still be using the source until the
    // fence is reached.
    retirementQueue_.push_back(state);
    if (GlCommandQueue* queue = session_->commandQueue()) {
        queue->setPinsOutstanding(true);
    }
    if (!copied) {
        // The copy failed but its read ended in order, so the epoch can be closed as retired once
        // this consumer's queued uploads are done, rather than quarantined.
        if (!(state->epoch && state->epoch->value() == SourceEpochState::kQuarantined)) {
            epochRetirements_.push_back({state->broker, state->consumer, state->epoch});
            (void)retireSourcePins();
        }
        lastQuarantinedConsumer_.store(state->consumer, std::memory_order_release);
        // If the switch back failed, the loss was already reported above and must not be counted
        // twice.
        if (ok) {
            gpuSourceLateFailure(lateFailure);
        }
    }
    return true;
}

// Polls for finished copies, lets go of their sources and closes epochs that have run dry. True
// means something is still held and the caller should poll again.
bool AngleDispatch::retireSourcePins() {
    auto& pins = OrphanedSourcePins::instance();
    bool outstanding = false;
    if (lastSourceBroker_) {
        outstanding = pins.retry(lastSourceBroker_.get(), true);
    }
    for (auto it = retirementQueue_.begin(); it != retirementQueue_.end();) {
        // A copy of the pointer, so the state survives the erase at the end of the loop body.
        const std::shared_ptr<GpuUploadState> state = *it;
        // An unfinished upload stays queued, and the loop goes on, as uploads need not finish in
        // queue order.
        if (!state->syncDriver || !state->syncDriver->retired(state->generation, state->retirementKey)) {
            ++it;
            continue;
        }
        bool removed = false;
        // Serial 0 marks an upload with no submission the broker accepted, so there is nothing to
        // report as retired.
        if (state->submission.serial != 0) {
            if (state->broker) {
                state->broker->submissionRetired(state->submission);
            }
            // Still held after the first end, so it is ended again now that the GPU is done. A
            // result other than a clean end puts the epoch in quarantine.
            if (state->access) {
                const std::uint8_t ended = endQuietly(
                    state->broker, state->access, SourceEnd{static_cast<SourceEndKind>(state->endKind), state->submission});
                if (ended != kSourceEnded) {
                    quarantineSourceEpoch(state);
                    pins.retain(state);
                    removed = true;
                } else {
                    state->syncDriver->collectReleased(state->generation);
                }
            }
        }
        // Skipped if the pin was settled just above. Otherwise the rule of abandonSource applies:
        // keep it while the read is held or a quarantined epoch is not yet revoked.
        if (!removed) {
            const bool quarantined = state->epoch && state->epoch->value() == SourceEpochState::kQuarantined;
            if (state->access || (quarantined && !state->revoked.load(std::memory_order_acquire))) {
                pins.retain(state);
            } else {
                pins.release(state);
            }
        }
        it = retirementQueue_.erase(it);
    }
    for (auto it = epochRetirements_.begin(); it != epochRetirements_.end();) {
        const std::uint64_t consumer = it->consumer;
        // An epoch waits for every queued upload of its consumer: with two still queued it is
        // looked at again on a later poll.
        if (std::any_of(retirementQueue_.begin(), retirementQueue_.end(),
                        [consumer](const auto& state) { return state->consumer == consumer; })) {
            ++it;
            continue;
        }
        const EpochRetirement entry = *it;
        // Removed before the broker is called, so an entry is handled once whatever the broker
        // does.
        it = epochRetirements_.erase(it);
        // If the epoch had already left the open state, someone else dealt with it and no retired
        // revocation is due.
        if (!entry.epoch || !entry.epoch->leaveOpen(SourceEpochState::kRetired) || !entry.broker) {
            continue;
        }
        bool revoked = false;
        try {
            revoked = entry.broker->revokeConsumerOnce(entry.consumer, SourceLossProof::readsRetired);
        } catch (...) {
            add(sourceCounters_, &SourceTransportCounters::sourceCleanupFailures);
        }
        if (!revoked) {
            // The retired state is final, so the loss is marked by the lost revocation alone.
            (void)revokeLost(entry.broker, entry.consumer, sourceCounters_);
        }
    }
    // Pins retained for the last broker also count, so polling goes on after the queue itself is
    // empty.
    if (!retirementQueue_.empty() || outstanding) {
        return true;
    }
    return lastSourceBroker_ && pins.hasRetained(lastSourceBroker_.get());
}

// Gives up waiting: queued epochs are quarantined and their pins handed to the process-wide table.
// When a list is given, each driver still in use is added to it once, so the caller can go on
// working with them after the queue is cleared.
void AngleDispatch::revokeUnretiredSources(std::vector<std::shared_ptr<GlSyncDriver>>* drivers) {
    for (const EpochRetirement& entry : epochRetirements_) {
        if (entry.epoch) {
            (void)entry.epoch->leaveOpen(SourceEpochState::kQuarantined);
        }
        (void)revokeLost(entry.broker, entry.consumer, sourceCounters_);
    }
    epochRetirements_.clear();
    auto& pins = OrphanedSourcePins::instance();
    for (const auto& state : retirementQueue_) {
        if (drivers != nullptr && state->syncDriver &&
            std::find(drivers->begin(), drivers->end(), state->syncDriver) == drivers->end()) {
            drivers->push_back(state->syncDriver);
        }
        if (state->epoch) {
            (void)state->epoch->leaveOpen(SourceEpochState::kQuarantined);
        }
        // No fence has confirmed the end of the GPU work, so the sources must outlive this queue.
        pins.retain(state);
    }
    retirementQueue_.clear();
    if (lastSourceBroker_) {
        (void)pins.retry(lastSourceBroker_.get(), false);
    }
}

// Checks ahead of an upload whether an sRGB destination would be a complete texture. Other formats
// pass as soon as a texture is bound.
bool AngleDispatch::sourceDestinationComplete(const SourceUploadEligibility& e) {
    current();
    const GLenum binding = textureBinding(e.target);
    const Object* texture = binding == 0 ? nullptr : boundObject(Kind::Texture, binding);
    if (texture == nullptr) {
        return false;
    }
    // A sub-image keeps the level's recorded format, so that one decides; a full upload brings its
    // own.
    unsigned int destination = static_cast<unsigned int>(e.internalFormat);
    if (e.subImage) {
        if (const auto found = texture->sourceLevels.find({e.target, e.level}); found != texture->sourceLevels.end()) {
            destination = found->second.internalFormat;
        }
    }
    if (destination != GL_SRGB8_ALPHA8) {
        return true;
    }
    // Texture parameters belong to the whole cube map, and GL does not accept a face target in
    // these queries.
    const GLenum bindTarget = e.target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
    GLint minFilter = 0;
    GLint baseLevel = 0;
    GLint maxLevel = 0;
    glGetTexParameteriv(bindTarget, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(bindTarget, GL_TEXTURE_BASE_LEVEL, &baseLevel);
    glGetTexParameteriv(bindTarget, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    // A full upload replaces its level, so the check gets the new size and format instead of the
    // recorded ones; for a sub-image it stays empty.
    std::optional<SourceDestinationLevel> incoming;
    if (!e.subImage) {
        incoming = SourceDestinationLevel{e.width, e.height, static_cast<unsigned int>(e.internalFormat), GL_UNSIGNED_BYTE};
    }
    return copyImageDestinationComplete(texture->sourceLevels, e.target, e.level, incoming,
                                        static_cast<unsigned int>(minFilter), baseLevel, maxLevel,
                                        static_cast<int>(texture->immutableLevels));
}

} // namespace tovarin::webgl
