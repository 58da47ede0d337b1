// The realm-side half of the GPU texture-source road: source generations, the preparation of an
// upload that copies a canvas version on the GPU, and the hand-over of texture-source uploads.

#include "ThreadedDispatchInline.h"

#include "tovarin/webgl/source/OrphanedSourcePins.h"
#include "tovarin/webgl/source/SourceReadBroker.h"
#include "tovarin/webgl/source/SourceTransport.h"

#include <GLES3/gl3.h>
#include <variant>

namespace tovarin::webgl {

// Rebuilds the generation state around hooks that reach back into this dispatch, the session and
// the queue. A generation starts at once only when a transport getter was given; with an empty one
// the state stays idle, and prepareGpuSource can start a generation later from the transport that
// a source carries.
void ThreadedAngleDispatch::setSourceTransports(std::function<std::shared_ptr<const SourceTransport>()> current,
                                                std::shared_ptr<SourceRealmRetirement> realmRetirement) {
    currentTransport_ = std::move(current);
    const std::weak_ptr<AngleDispatch> weak = angle_;
    // Holds the dispatch weakly because the queue keeps this callback as its poll: it must neither
    // extend the life of angle_ nor touch it afterwards. Once the object is gone it reports false.
    const auto retire = [weak] {
        const std::shared_ptr<AngleDispatch> angle = weak.lock();
        return angle && angle->retireSourcePins();
    };
    SourceGenerationHooks hooks;
    hooks.contextLost = [this] { return session_->isContextLost(); };
    hooks.cancellationGeneration = [this] { return session_->sourceCancellationGeneration(); };
    // Runs the work through the queue and waits for it, which is what lets the job capture locals
    // by reference. If the context cannot be made current the work still runs, but with a null
    // session, so every callback passed here has to handle null and make no GL calls in that case.
    hooks.onGlThread = [this](const std::function<void(GuestGlSession*)>& work) {
        std::exception_ptr saved;
        ++waitedCalls_;
        queue_->invokeWithFailurePolicy(
            [&] {
                GuestGlSession* session = session_.get();
                try {
                    angle_->current();
                } catch (const GlContextLost&) {
                    session = nullptr;
                }
                work(session);
            },
            false, &saved);
        // A failure left by earlier posted work is still the next waiting call's to report.
        if (saved) {
            queue_->restoreFailure(saved);
        }
    };
    hooks.publishGeneration = [this](std::uint64_t generation) { angle_->setSourceGeneration(generation); };
    hooks.installRetirementPoll = [this, retire] { queue_->setRetirementPoll(retire, false); };
    hooks.retireSourcePins = [retire] { (void)retire(); };
    hooks.lastQuarantinedConsumer = [this] { return angle_->lastQuarantinedConsumer(); };
    sourceState_ = std::make_unique<SourceGenerationState>(std::move(hooks), std::move(realmRetirement),
                                                           angle_->sourceCounters());
    if (currentTransport_) {
        sourceState_->startSourceGeneration(currentTransport_());
    }
}

SourceCancelContext ThreadedAngleDispatch::sourceCancelContext() {
    SourceCancelContext context;
    context.contextLost = session_->isContextLost();
    context.currentGeneration = angle_->sourceGeneration();
    // The callback captures its own copy of the session pointer instead of this, so it can outlive
    // the dispatch that built the context.
    context.invalidateSourceGeneration = [session = session_] { session->invalidateSourceGeneration(); };
    return context;
}

// Ends in one of three ways for a GPU canvas: gpuUpload is set and the canvas binding moves into
// it, the source goes through materializeGpuFallback with a reason, or the canvas is dropped and
// the status becomes lost or unavailable. Sources without a canvas, or whose canvas is not a
// GpuSource, are left untouched.
void ThreadedAngleDispatch::prepareGpuSource(TexImageSource& source, std::uint32_t target, std::int32_t level,
                                             std::int32_t internalFormat, std::uint32_t format, std::uint32_t type,
                                             std::int32_t width, std::int32_t height, bool subImage,
                                             std::int32_t xOffset, std::int32_t yOffset) {
    if (!source.canvas) {
        return;
    }
    const auto* gpu = std::get_if<canvas_cmd::GpuSource>(&source.canvas->source);
    if (gpu == nullptr) {
        return;
    }
    const std::shared_ptr<const SourceTransport> transport = source.transport;
    const std::shared_ptr<SourceTransportCounters>& counters =
        transport && transport->counters ? transport->counters : angle_->sourceCounters();
    const auto status = [&](const char* text) {
        if (counters) {
            counters->status.store(text, std::memory_order_relaxed);
        }
    };
    // Used when there is no content left to fall back on. The failure value doubles as the index
    // into webglSourceLost, so a new ImageFailure needs a slot there.
    const auto markLost = [&](ImageFailure failure) {
        if (counters) {
            counters->webglSourceLost[static_cast<std::size_t>(failure)].fetch_add(1, std::memory_order_relaxed);
            counters->sourceLostDevice.fetch_add(1, std::memory_order_relaxed);
        }
        source.status = generated::TexSourceStatus::lost;
        source.canvas.reset();
    };
    if (!sourceState_) {
        status("transportUnavailable");
        materializeGpuFallback(source, SourceFallback::readUnavailable);
        return;
    }
    SourceGenerationState& state = *sourceState_;
    state.observeSourceLoss(true);
    // With the context gone neither a GPU copy nor a fallback would have a destination, so the
    // canvas is dropped without materializing pixels.
    if (session_->isContextLost()) {
        source.status = generated::TexSourceStatus::unavailable;
        source.canvas.reset();
        return;
    }

    // The transport the source was resolved with must be the generation's.
    const auto refuse = [&](const char* text) {
        status(text);
        materializeGpuFallback(source, SourceFallback::readUnavailable);
    };
    if (!transport || !transport->copier) {
        return refuse("transportUnavailable");
    }
    if (transport->brokerFactory) {
        // A different transport is accepted only while no consumer is registered and the state is
        // not blocked. With consumer 7 active, a new transport is refused; with consumer 0 the old
        // one is forgotten and the next step starts a generation on the new one.
        if (transport->syncDriver && transport != state.transport()) {
            if (state.consumer() != 0 || state.blocked()) {
                return refuse("transportChangedUntilRestore");
            }
            state.forgetTransport();
        }
        if (transport->syncDriver && state.consumer() == 0 && !state.blocked()) {
            state.startSourceGeneration(transport);
        }
    }
    // Checked again after the possible start above, since starting may not have yielded a broker
    // or a consumer. Transports are compared by pointer, so an equal but separate object does not
    // match.
    if (!state.broker() || !transport->syncDriver || state.consumer() == 0 || transport != state.transport()) {
        return refuse("transportUnavailable");
    }
    // A lost capture is still usable when the source carries pixels; without them the content is
    // gone and the source is marked lost.
    if (transport->provider && transport->provider->captureLost(*source.canvas)) {
        status("captureLost");
        if (gpu->pixels) {
            materializeGpuFallback(source, SourceFallback::readUnavailable);
        } else {
            markLost(ImageFailure::DeviceLost);
        }
        return;
    }

    SourceUploadEligibility eligibility;
    eligibility.gles3 = session_->glesMajorVersion() > 2;
    eligibility.contextSupported = true;
    eligibility.subImage = subImage;
    eligibility.target = target;
    eligibility.internalFormat = internalFormat;
    eligibility.format = format;
    eligibility.type = type;
    eligibility.level = level;
    eligibility.xOffset = xOffset;
    eligibility.yOffset = yOffset;
    eligibility.width = width;
    eligibility.height = height;
    eligibility.sourceWidth = static_cast<std::int32_t>(gpu->descriptor.width);
    eligibility.sourceHeight = static_cast<std::int32_t>(gpu->descriptor.height);
    // Reads the unpack state from the shadow map, which avoids waiting for the GL thread. A
    // missing or non-numeric entry gives 0, the GL default for both skip parameters.
    const auto shadowInteger = [&](std::uint32_t pname) {
        const auto found = parameterShadow_.find(pname);
        const double* value = found == parameterShadow_.end() ? nullptr : std::get_if<double>(&found->second);
        return value == nullptr ? 0 : static_cast<std::int32_t>(*value);
    };
    eligibility.unpackSkipPixels = shadowInteger(GL_UNPACK_SKIP_PIXELS);
    eligibility.unpackSkipRows = shadowInteger(GL_UNPACK_SKIP_ROWS);
    eligibility.sourceKind = static_cast<std::uint8_t>(sourceKindFor(source.interfaceName));
    eligibility.source = gpu->descriptor;
    // A sub-image upload writes into existing storage, so the recorded level's format replaces the
    // caller's internalFormat in the checks below. The sums are widened to 64 bits because an
    // offset of 2147483647 plus a width of 1 would overflow 32. For a level 256 wide, offset 200
    // with width 56 fits and width 57 does not.
    if (subImage) {
        if (const auto recorded = sourceLevel(sourceTexture(target), target, level)) {
            eligibility.destinationKnown = true;
            eligibility.internalFormat = static_cast<std::int32_t>(recorded->internalFormat);
            eligibility.destinationFits = xOffset >= 0 && yOffset >= 0 && width >= 0 && height >= 0 &&
                                          static_cast<std::int64_t>(xOffset) + width <= recorded->width &&
                                          static_cast<std::int64_t>(yOffset) + height <= recorded->height;
        }
    }
    if (const std::optional<SourceFallback> reason = gpuEligibilityFallback(eligibility)) {
        materializeGpuFallback(source, *reason);
        return;
    }
    // Compares the format after the sub-image override, so an sRGB destination is caught there
    // too. This is the one eligibility test that waits for the GL thread, hence its place after
    // the cheaper ones. A context lost during the check counts as incomplete and leads to the
    // fallback.
    if (eligibility.internalFormat == GL_SRGB8_ALPHA8) {
        if (!transport->copier->supportsSrgbCopy()) {
            materializeGpuFallback(source, SourceFallback::unsupportedFormat);
            return;
        }
        ++waitedCalls_;
        const bool complete = queue_->invokeWithFailurePolicy(
            [&] {
                try {
                    return angle_->sourceDestinationComplete(eligibility);
                } catch (const GlContextLost&) {
                    return false;
                }
            },
            false, nullptr);
        if (!complete) {
            materializeGpuFallback(source, SourceFallback::ownerDestinationIncomplete);
            return;
        }
    }

    // Records consumer, generation, epoch and broker together, so the later copy works with the
    // values that were current when the read began, even if the state moves on.
    auto prepared = std::make_shared<GpuUploadState>();
    prepared->transport = transport;
    prepared->consumer = state.consumer();
    prepared->generation = state.generation();
    prepared->broker = state.broker();
    prepared->counters = counters;
    prepared->eligibility = std::make_shared<const SourceUploadEligibility>(eligibility);
    prepared->epoch = state.epoch();
    prepared->session = session_;
    prepared->copier = transport->copier;
    prepared->syncDriver = transport->syncDriver;
    // The pin slot is reserved before the read begins, so no access is ever held without a place
    // to track it.
    if (!OrphanedSourcePins::instance().reserve(prepared)) {
        return refuse("reservationUnavailable");
    }
    SourceReservationGuard guard(prepared, sourceCancelContext());
    // A source without a lease gets a made-up failure instead of a broker call. Its detail,
    // UnknownVersion, matches neither the lost nor the busy case below, so it ends as
    // readUnavailable.
    SourceBeginRead begun = gpu->lease ? prepared->broker->beginRead(*gpu->lease, prepared->consumer)
                                       : SourceBeginRead{ImageFailure::UnsupportedUsage, nullptr,
                                                         ImageFailure::UnknownVersion};
    const bool failed = begun.failure != ImageFailure::None || !begun.access;
    if (counters) {
        counters->status.store(failed ? "beginReadFailed" : "ready", std::memory_order_relaxed);
        counters->lastReadFailure.store(static_cast<std::uint8_t>(begun.failure), std::memory_order_relaxed);
        counters->lastReadFailureDetail.store(static_cast<std::uint8_t>(begun.detail), std::memory_order_relaxed);
        counters->readAttempts.fetch_add(1, std::memory_order_relaxed);
    }
    if (failed) {
        // Device loss and a stale generation are final for this source; other failures can still
        // fall back. A stale generation with detail None is counted as DeviceLost.
        if (begun.detail == ImageFailure::DeviceLost || begun.failure == ImageFailure::StaleGeneration) {
            markLost(begun.detail == ImageFailure::None ? ImageFailure::DeviceLost : begun.detail);
        } else {
            materializeGpuFallback(source, begun.detail == ImageFailure::NativeAccessBusy
                                               ? SourceFallback::nativeAccessBusy
                                               : SourceFallback::readUnavailable);
        }
        return; // the guard frees the pin slot
    }
    prepared->access = std::move(begun.access);
    // The gpu pointer refers into the canvas being moved from, so it must not be read from here
    // on. The guard is dismissed last, once source.gpuUpload holds the state.
    prepared->binding = std::move(*source.canvas);
    source.canvas.reset();
    source.gpuUpload = prepared;
    guard.dismiss();
}

// The cancellation generation is sampled at submission and compared when the job runs. Submitted
// at 4 and run at 5, an upload with state is cancelled; one without state is stopped only by the
// cancel flag.
void ThreadedAngleDispatch::submitSourceUpload(SourceUpload upload) {
    const std::uint64_t generation = session_->sourceCancellationGeneration();
    auto body = [this, generation, state = std::move(upload.state), work = std::move(upload.work)]() mutable {
        SourceReservationGuard guard(state, sourceCancelContext());
        const bool cancelled = session_->sourceCancelFlag()->load(std::memory_order_acquire) ||
                               (state && session_->sourceCancellationGeneration() != generation);
        if (cancelled) {
            cancelQueuedGpu(state, sourceCancelContext());
            return;
        }
        guardedBody(work);
    };
    // An upload costing more than the queue's whole byte capacity could not be queued within it,
    // so it runs synchronously, as do forced ones. On the owner thread the body is called directly
    // rather than waiting on itself.
    if (session_->forceSourceSyncUploads() || upload.cost > queue_->byteCapacity()) {
        if (queue_->isOwner()) {
            body();
            return;
        }
        ++waitedCalls_;
        queue_->invokeWithFailurePolicy(body, true, nullptr);
        return;
    }
    // The factory borrows body by reference and moves it out, so it must run at most once and
    // before post returns.
    queue_->post(upload.cost, [&]() -> GlCommandQueue::Job { return std::move(body); });
}

// GL thread, at teardown: the pins of copies still in flight are retired or orphaned.
void ThreadedAngleDispatch::teardownSources() {
    // Skips the blocking glFinish when no retirement is queued and no generation was published.
    if (angle_->sourceRetirementsQueued() == 0 && angle_->sourceGeneration() == 0) {
        return;
    }
    std::vector<std::shared_ptr<GlSyncDriver>> drivers;
    try {
        // glFinish returns only when earlier GL commands are complete, so it has to precede
        // retireSourcePins, which can then release the pins of finished copies. A lost context is
        // tolerated and teardown continues.
        angle_->current();
        glFinish();
    } catch (const GlContextLost&) {
    }
    (void)angle_->retireSourcePins();
    // Must follow the retirement pass, as it takes whatever that pass left and collects the sync
    // drivers to notify.
    angle_->revokeUnretiredSources(&drivers);
    for (const auto& driver : drivers) {
        driver->onTeardownFinish();
    }
}

} // namespace tovarin::webgl
