#pragma once

// The canvas paint flush: brings a realm's canvases up to date for the compositor. It settles the
// CPU canvases' recorded draws, publishes every changed CPU raster and latches a new frame set for
// the compositor when a binding changed. Called with the realm mutex held, on the owner thread,
// by the display-list build, the paint-dirty query, the natives that need a canvas settled and
// the realm's close.

#include "LayoutBridge/CanvasPublications.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>

namespace tovarin::dom_core::detail {
struct RealmControl;
struct CanvasRasterRecord;
}

namespace tovarin::dom_core {

// `settle`: the caller needs the executor's results now. `presenting`: the host is about to
// present a frame.
void flushCanvasPaint(detail::RealmControl& control, bool settle, bool presenting);

} // namespace tovarin::dom_core

namespace tovarin::dom_core::detail {

// Asynchronous executor presentation: TOVARIN_CANVAS2D_ASYNC_PRESENT, read once per process; off
// when unset or exactly "0".
[[nodiscard]] bool canvasAsyncPresent();
[[nodiscard]] bool canvasAsyncPresentSetting(const char* value);

// Brings a canvas's raster up to pixels an executor present handed over: only the present's
// changed rectangle when the raster still holds the pixels of the present it counts from, else
// whole. Returns the bytes copied.
std::uint64_t mirrorPresentedPixels(CanvasRasterRecord& record, const canvas_cmd::PresentedCanvas& canvas);

// Canvas work the host still owes a frame for: publications the compositor has not consumed, or a
// presentation asked for.
[[nodiscard]] bool canvasWorkOutstanding(const RealmControl& control);

// Without an executor client: marks the start of presenting every canvas's recorded draws.
void beginCanvasPresentation(RealmControl& control);

// Fills the displayed canvases from the retained display list's raster-canvas items.
void noteDisplayedCanvases(RealmControl& control);

// A canvas to latch once the set showing its present is installed, with the content revision
// (the record's op count) that present showed.
struct CanvasRelatch {
    std::uint64_t key = 0;
    std::uint64_t revision = 0;
};

// Hands the flush's set over (held back when an export failed, else latched when it changed) and
// marks the listed canvases whose content did not move since: latched, or latch pending while the
// set is held back. The retained display list carries a newly latched set.
void installCanvasFrames(RealmControl& control, CanvasFrameSetDraft draft, bool exportFailed,
                         std::span<const CanvasRelatch> relatch);

// Whether the realm's canvases can be bound to the canvas executor (through its GPU canvas client).
[[nodiscard]] bool canvasHasExecutorClient(const RealmControl& control);

// The realm's canvas records as the publication rules see them.
[[nodiscard]] CanvasRecordTable canvasRecordFacts(const RealmControl& control);

// The bridge statistics lines, at most once every 5 seconds: the info line always, the warning
// line while exports failed since the last one. Returns whether the lines were due.
bool logCanvasBridgeStatistics(CanvasPresentationState& state, std::chrono::steady_clock::time_point now);

// The two lines as logged (the warning one empty when no export failed).
[[nodiscard]] std::string canvasBridgeInfoLine(const CanvasPresentationState& state);
[[nodiscard]] std::string canvasBridgeWarningLine(const CanvasPresentationState& state);

} // namespace tovarin::dom_core::detail
