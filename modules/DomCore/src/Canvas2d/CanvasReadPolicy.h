#pragma once

// A GPU-bound canvas comes back to its CPU raster when the script reads it back too often (reason
// 3) or when it failed on the GPU (reason 4, settled the next time anything touches it or the frame
// advances; a failed settlement is retried 500 ms later). Each demotion and each failed settlement
// becomes a canvas diagnostic, delivered to the realm's sink once the realm mutex is free.

#include "Canvas2d/CanvasRasterRecords.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tovarin::dom_core {

// Copies the canvas's last GPU content into its raster, releases it on the client and clears
// onGpu (realm mutex held). Nothing without a client or for a canvas on the CPU.
// InvalidStateError "Canvas GPU snapshot extent mismatch" when the content cannot be copied.
void demoteCanvasToCpu(RealmControl& control, std::uint64_t identity, CanvasRasterRecord& record,
                       detail::CanvasCpuReason reason);
// Demotes a GPU canvas that the client reports as failed (reason 4). Every operation that touches
// a canvas's 2D content calls it first.
void settleFailedCanvas(RealmControl& control, std::uint64_t identity, CanvasRasterRecord& record);

// Read-back accounting after the client returned a GPU canvas's pixels (realm mutex held): the
// fourth read-back in a frame, or the first of the third consecutive reading frame, demotes it.
void noteCanvasReadback(RealmControl& control, std::uint64_t identity, CanvasRasterRecord& record);

// Delivers the queued canvas diagnostics when destroyed, after the realm mutex is released: hold
// one (made before the lock) around work that may settle canvases.
class CanvasDiagnosticFlush {
public:
    explicit CanvasDiagnosticFlush(std::shared_ptr<RealmControl> control = nullptr) noexcept
        : control_(std::move(control)) {}
    ~CanvasDiagnosticFlush();
    CanvasDiagnosticFlush(const CanvasDiagnosticFlush&) = delete;
    CanvasDiagnosticFlush& operator=(const CanvasDiagnosticFlush&) = delete;

private:
    std::shared_ptr<RealmControl> control_;
};

// The realm when it has a GPU canvas client (read under the realm mutex), else nothing: where a
// canvas call's diagnostics go.
std::shared_ptr<RealmControl> canvasDiagnosticTarget(const std::shared_ptr<RealmControl>& control);

// A canvas call's hold on a live realm: its diagnostic flush, then the realm mutex. They go in the
// other order, so the diagnostics are delivered with the mutex free.
class CanvasCallLock {
public:
    explicit CanvasCallLock(const std::shared_ptr<RealmControl>& control);
    CanvasCallLock(const CanvasCallLock&) = delete;
    CanvasCallLock& operator=(const CanvasCallLock&) = delete;

private:
    CanvasDiagnosticFlush diagnostics_;
    std::lock_guard<std::mutex> lock_;
};

} // namespace tovarin::dom_core

namespace tovarin::dom_core::detail {

// Settles failed canvases and, at the end of a frame, advances the read counters (realm mutex
// held). Never throws for a canvas: failures become retries and one diagnostic per canvas.
void advanceCanvasReadPolicy(RealmControl& control, bool endOfFrame);
// Delivers the pending canvas diagnostics (call without the realm mutex).
void flushPendingCanvasDiagnostics(const std::shared_ptr<RealmControl>& control);
// Queues a canvas diagnostic of `cause` when the realm has a sink (realm mutex held).
void queueCanvasDiagnostic(RealmControl& control, std::string message,
                           const char* cause = "canvas2d-gpu-demotion");

} // namespace tovarin::dom_core::detail
