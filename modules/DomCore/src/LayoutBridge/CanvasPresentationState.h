#pragma once

// What the canvas paint flush keeps between display-list builds: the latched frame set and the
// presentations in flight. Guarded by the realm mutex, like the rest of the realm record.

#include "LayoutBridge/CanvasPublicationPool.h"
#include "tovarin/canvas_cmd/Executor.h"
#include "tovarin/canvas_cmd/ImageFailure.h"
#include "tovarin/dom_core/CanvasFrameSet.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tovarin::dom_core::detail {

// A binding published into a frame set that the compositor has not yet been seen to consume.
struct CanvasPendingPublication {
    CanvasPublicationKind kind = CanvasPublicationKind::Raster;
    std::uint64_t version = 0;
    std::uint64_t sequence = 0;

    bool operator==(const CanvasPendingPublication&) const = default;
};

struct CanvasPresentationState {
    using PendingPublication = CanvasPendingPublication;

    // The set the compositor reads, and the one held back while an export failed.
    std::shared_ptr<const CanvasFrameSet> latchedFrames;
    std::shared_ptr<const CanvasFrameSet> pendingFrames;
    std::uint64_t frameSerial = 0;
    // Shared with every set of the realm; the compositor raises it to the serial it consumed.
    std::shared_ptr<std::atomic<std::uint64_t>> acknowledgement =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::map<std::uint64_t, PendingPublication> pendingPublications;
    // The buffers each CPU canvas publishes its raster in.
    std::map<std::uint64_t, CanvasPublicationPool> publicationPools;
    // Sorted, distinct: the canvases the retained display list draws.
    std::vector<std::uint64_t> displayedCanvases;
    // Canvases given an SVG store since the last executor present began.
    std::set<std::uint64_t> svgCanvasKeys;

    // The executor present begun and not yet collected.
    canvas_cmd::Executor::Client::PresentTicket presentTicket;

    // The realm's own asynchronous-present switch; unset, the process-wide one decides.
    std::optional<bool> asyncPresent;

    bool presentRequested = false;
    bool presentOutstanding = false;
    bool readPolicyBusy = false;

    // The executor-to-compositor road's statistics; the first three are never reset.
    std::uint64_t presentCount = 0;
    std::uint64_t copiedBytes = 0;
    std::uint64_t presentWaitNs = 0;
    // What raster publications copied: bytes, and how many copied only a changed rectangle; and
    // how many published the copy of their revision the canvas had already taken, copying nothing.
    std::uint64_t rasterPublicationBytes = 0;
    std::uint64_t partialRasterPublications = 0;
    std::uint64_t wholeRasterPublications = 0;
    std::uint64_t sharedRasterPublications = 0;
    // Executor presents published with a changed rectangle, and whole.
    std::uint64_t partialPresentPublications = 0;
    std::uint64_t wholePresentPublications = 0;
    std::uint64_t unavailableExports = 0;
    canvas_cmd::ImageFailure lastExportFailure = canvas_cmd::ImageFailure::None;
    std::uint64_t lastFailedCanvas = 0;
    std::chrono::steady_clock::time_point lastBridgeLog{};
};

} // namespace tovarin::dom_core::detail
