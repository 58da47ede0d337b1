/*
 * Moves canvases from the GPU back to their CPU raster and carries the messages about it out of
 * the realm lock. Read-back counting and failure settlement both end in demoteCanvasToCpu, which
 * changes the record only once it has a usable snapshot. advanceCanvasReadPolicy drives settlement
 * and retries for the whole realm and closes each frame's read counts. Messages queue in the realm
 * state under the mutex, and CanvasDiagnosticFlush takes them out and calls the sink after
 * unlocking.
 */
#include "Canvas2d/CanvasReadPolicy.h"

#include "Canvas2d/SvgCanvasStore.h"
#include "DomCoreRealmControl.h"
#include "tovarin/js_runtime/NativeError.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::dom_core {

using detail::CanvasCpuReason;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;

namespace {

constexpr auto kSettlementRetryDelay = std::chrono::milliseconds(500);

// A further demotion reason would be worded as frequent-readback here but counted under
// gpuFailureDemotions in demoteCanvasToCpu, so both places need extending together.
const char* reasonWord(CanvasCpuReason reason) {
    return reason == CanvasCpuReason::GpuCanvasFailure ? "gpu-canvas-failure" : "frequent-readback";
}

} // namespace

void demoteCanvasToCpu(RealmControl& control, std::uint64_t identity, CanvasRasterRecord& record,
                       CanvasCpuReason reason) {
    canvas_cmd::Executor::Client* client = control.canvas.gpu.get();
    if (client == nullptr || record.onGpu == 0) {
        return;
    }
    // Taken before any state changes: if this or the extent check below throws, the record is
    // still GPU-bound with its raster and read counters untouched.
    const std::shared_ptr<const image_loader::DecodedImage> snapshot =
        underCanvasErrors([&] { return client->snapshotForDemotion(identity); });
    if (!snapshot || !record.raster || snapshot->width != record.raster->width ||
        snapshot->height != record.raster->height) {
        throw NativeError(NativeErrorKind::InvalidStateError, "Canvas GPU snapshot extent mismatch");
    }
    image_loader::DecodedImage& raster = *record.raster;
    // When the snapshot is the raster object itself there is nothing to copy, and the revision
    // stays put.
    if (snapshot.get() != &raster) {
        raster.pixels = snapshot->pixels;
        raster.format = snapshot->format;
        raster.srgb = snapshot->srgb;
        raster.premultipliedAlpha = snapshot->premultipliedAlpha;
        raster.opaque = snapshot->opaque;
        // Copies kept for display are matched by revision, so without this step they would go on
        // showing the old pixels.
        ++raster.revision;
    }
    // The GPU content goes only after its pixels are in the raster. If the release throws, onGpu
    // stays set and the record still counts as GPU-bound.
    underCanvasErrors([&] { client->release(identity); });
    record.latched = 0;
    record.pendingLatch = 0;
    record.latchPendingAtPresent = 0;
    record.onGpu = 0;
    record.cpuReason = reason;
    record.readsThisFrame = 0;
    record.readFrames = 0;
    if (reason == CanvasCpuReason::FrequentReadback) {
        ++control.canvas.counters.frequentReadbackDemotions;
    } else {
        ++control.canvas.counters.gpuFailureDemotions;
    }
    control.paintDirty = true;
    detail::queueCanvasDiagnostic(control, "canvas2d-gpu: canvas " + std::to_string(identity) +
                                               " demoted to CPU: " + reasonWord(reason));
}

void settleFailedCanvas(RealmControl& control, std::uint64_t identity, CanvasRasterRecord& record) {
    // SVG canvases leave before the client, onGpu and failure checks below, so those conditions
    // are not tested for them here.
    if (record.svgCanvas != 0) {
        // An SVG canvas that failed on the executor is redrawn from its retained stream.
        underCanvasErrors([&] { recoverSvgCanvas(control, identity, record); });
        return;
    }
    canvas_cmd::Executor::Client* client = control.canvas.gpu.get();
    if (client == nullptr || record.onGpu == 0) {
        return;
    }
    if (!underCanvasErrors([&] { return client->canvasFailure(identity); })) {
        return;
    }
    // demoteCanvasToCpu clears these only after its copy and release succeed; clearing them first
    // leaves the canvas unlatched even when the demotion throws.
    record.latched = 0;
    record.pendingLatch = 0;
    demoteCanvasToCpu(control, identity, record, CanvasCpuReason::GpuCanvasFailure);
}

void noteCanvasReadback(RealmControl& control, std::uint64_t identity, CanvasRasterRecord& record) {
    const std::uint32_t prior = record.readsThisFrame;
    record.readsThisFrame = prior + 1;
    ++control.canvas.counters.gpuReadbacks;
    // Four reads in one frame see prior as 0, 1, 2 and 3, so the fourth demotes. With one read in
    // each of two frames, readFrames is 2 and the next frame's first read demotes.
    if (prior >= 3 || (prior == 0 && record.readFrames >= 2)) {
        try {
            demoteCanvasToCpu(control, identity, record, CanvasCpuReason::FrequentReadback);
        } catch (...) {
            // The canvas stays on the GPU and starts counting again.
            record.readsThisFrame = 0;
            record.readFrames = 0;
        }
    }
}

std::shared_ptr<RealmControl> canvasDiagnosticTarget(const std::shared_ptr<RealmControl>& control) {
    // The guard ends with this function, which lets CanvasCallLock take the same non-recursive
    // mutex straight afterwards.
    std::lock_guard lock(control->mutex);
    return control->canvas.gpu ? control : nullptr;
}

// Members initialise in declaration order, so the target is looked up before the mutex is held. If
// the call itself creates the client, this flush has no target and its messages wait for a later
// one.
CanvasCallLock::CanvasCallLock(const std::shared_ptr<RealmControl>& control)
    : diagnostics_(canvasDiagnosticTarget(control)), lock_(control->mutex) {}

CanvasDiagnosticFlush::~CanvasDiagnosticFlush() {
    if (!control_) {
        return;
    }
    std::function<void(const js_runtime::Diagnostic&)> sink;
    std::vector<js_runtime::Diagnostic> pending;
    {
        // Sink and messages are taken together under the lock, so the sink runs without it and may
        // call back into the realm.
        std::lock_guard lock(control_->mutex);
        sink = control_->diagnosticSink;
        pending = std::move(control_->canvas.pendingDiagnostics);
        control_->canvas.pendingDiagnostics.clear();
    }
    if (!sink) {
        return;
    }
    for (const js_runtime::Diagnostic& diagnostic : pending) {
        // An exception leaving a destructor would end the process; catching per message also lets
        // the remaining ones through.
        try {
            sink(diagnostic);
        } catch (...) {
            // A sink's failure never reaches the canvas call that ended.
        }
    }
}

} // namespace tovarin::dom_core

namespace tovarin::dom_core::detail {

void queueCanvasDiagnostic(RealmControl& control, std::string message, const char* cause) {
    if (!control.diagnosticSink) {
        return;
    }
    js_runtime::Diagnostic diagnostic;
    diagnostic.realmId = control.generation.realmId;
    diagnostic.realmName = control.realmName;
    diagnostic.phase = js_runtime::DiagnosticPhase::NativeCall;
    diagnostic.severity = js_runtime::DiagnosticSeverity::Warning;
    diagnostic.disposition = js_runtime::DiagnosticDisposition::Continue;
    diagnostic.message = std::move(message);
    diagnostic.cause = cause;
    diagnostic.moduleName = "dom-core";
    control.canvas.pendingDiagnostics.push_back(std::move(diagnostic));
}

void advanceCanvasReadPolicy(RealmControl& control, bool endOfFrame) {
    CanvasRealmState& canvas = control.canvas;
    if (!canvas.gpu) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Read before the failed list, so a failure that arrives in between still shows as a changed
    // epoch on the next call.
    const std::uint64_t failureGeneration = canvas.gpu->failureEpoch();
    const bool anyDue = std::any_of(canvas.settlementRetries.begin(), canvas.settlementRetries.end(),
                                    [&](const auto& entry) { return entry.second <= now; });
    if (anyDue || failureGeneration != canvas.lastFailureGeneration) {
        std::vector<std::uint64_t> failed;
        try {
            failed = canvas.gpu->failedCanvases();
        } catch (...) {
            failed.clear();
        }
        // Gathered first because settle inserts into and erases from settlementRetries, which
        // would upset a loop over it.
        std::vector<std::uint64_t> due;
        for (const auto& [identity, time] : canvas.settlementRetries) {
            if (time <= now) {
                due.push_back(identity);
            }
        }
        std::sort(due.begin(), due.end());
        const auto settle = [&](std::uint64_t identity) {
            const auto found = canvas.records.find(identity);
            if (found == canvas.records.end() || found->second.onGpu == 0) {
                return;
            }
            try {
                settleFailedCanvas(control, identity, found->second);
                canvas.settlementRetries.erase(identity);
            } catch (...) {
                canvas.settlementRetries[identity] = now + kSettlementRetryDelay;
                std::string text = "unknown error";
                try {
                    // Rethrown only to read the text; anything not derived from std::exception
                    // keeps "unknown error".
                    throw;
                } catch (const std::exception& error) {
                    text = error.what();
                } catch (...) {
                }
                // The sink is tested first, so a canvas is not marked as reported while nobody can
                // receive the message.
                if (control.diagnosticSink && canvas.reportedFailures.insert(identity).second) {
                    queueCanvasDiagnostic(control, "canvas2d-gpu: canvas " + std::to_string(identity) +
                                                       " CPU settlement failed: " + text);
                }
            }
        };
        for (const std::uint64_t identity : failed) {
            const auto retry = canvas.settlementRetries.find(identity);
            // A settlement that failed at 0 ms is skipped by a pass at 200 ms, even one caused by
            // another canvas, and tried again from 500 ms.
            if (retry != canvas.settlementRetries.end() && retry->second > now) {
                continue;
            }
            settle(identity);
        }
        for (const std::uint64_t identity : due) {
            // Due canvases also in the failed list were tried by the loop above; this avoids a
            // second attempt in the same pass.
            if (std::find(failed.begin(), failed.end(), identity) == failed.end()) {
                settle(identity);
            }
        }
        // While retries remain, a changed epoch stays unrecorded and later calls keep asking for
        // the failed list.
        if (canvas.settlementRetries.empty()) {
            canvas.lastFailureGeneration = failureGeneration;
        }
    }
    if (endOfFrame) {
        for (auto& [identity, record] : canvas.records) {
            if (record.onGpu == 0) {
                continue;
            }
            // Frames with 2, 1 and 0 reads give readFrames 1, 2 and 0: one frame without a read
            // breaks the run.
            record.readFrames = record.readsThisFrame > 0 ? record.readFrames + 1 : 0;
            record.readsThisFrame = 0;
        }
    }
}

void flushPendingCanvasDiagnostics(const std::shared_ptr<RealmControl>& control) {
    if (!control) {
        return;
    }
    bool hasClient = false;
    {
        std::lock_guard lock(control->mutex);
        hasClient = control->canvas.gpu != nullptr;
    }
    if (hasClient) {
        // Destroyed at once, which does the delivery; its destructor locks the mutex, so the guard
        // above must already be gone.
        CanvasDiagnosticFlush flush(control);
    }
}

} // namespace tovarin::dom_core::detail
