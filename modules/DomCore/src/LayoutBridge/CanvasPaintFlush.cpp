#include "LayoutBridge/CanvasPaintFlush.h"

#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/RecordedCanvasCommands.h"
#include "DomCoreRealmControl.h"
#include "tovarin/canvas_cmd/ImageFailure.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <spdlog/fmt/fmt.h>
#include <spdlog/spdlog.h>
#include <string>

namespace tovarin::dom_core::detail {

bool canvasHasExecutorClient(const RealmControl& control) {
    return static_cast<bool>(control.canvas.gpu);
}

namespace {

constexpr auto kBridgeLogInterval = std::chrono::nanoseconds(4'999'999'999);

// A recorded draw that failed on a raster worker: nobody waits for it any more, so it becomes a
// realm diagnostic instead of failing the frame.
void queuePaintFailure(RealmControl& control, std::uint64_t key, const char* what) {
    if (!control.diagnosticSink) {
        return;
    }
    queueCanvasDiagnostic(control, "canvas2d: canvas " + std::to_string(key) + " draw failed: " + what,
                          "canvas2d-paint-failure");
}

// Settles every CPU canvas's recorded draws; true when one of them drew since its presentation began.
bool settleRecordedCommands(RealmControl& control) {
    const bool client = canvasHasExecutorClient(control);
    bool drew = false;
    for (auto& [key, record] : control.canvas.records) {
        if (!record.recorded || (client && record.onGpu != 0)) {
            continue;
        }
        try {
            drew = record.recorded->flush() || drew;
        } catch (const std::exception& error) {
            queuePaintFailure(control, key, error.what());
        } catch (...) {
            queuePaintFailure(control, key, "unknown error");
        }
    }
    return drew;
}

bool anyCanvasAcquired(const CanvasRecordTable& records) {
    for (const auto& [key, record] : records) {
        if (record.acquired) {
            return true;
        }
    }
    return false;
}

} // namespace

bool canvasAsyncPresentSetting(const char* value) {
    return value != nullptr && std::strcmp(value, "0") != 0;
}

bool canvasAsyncPresent() {
    static const bool on = canvasAsyncPresentSetting(std::getenv("TOVARIN_CANVAS2D_ASYNC_PRESENT"));
    return on;
}

bool canvasWorkOutstanding(const RealmControl& control) {
    const CanvasPresentationState& state = control.canvasPresentation;
    return !state.pendingPublications.empty() || state.presentRequested;
}

void beginCanvasPresentation(RealmControl& control) {
    for (auto& [key, record] : control.canvas.records) {
        if (record.recorded) {
            record.recorded->beginPresentation();
        }
    }
}

void noteDisplayedCanvases(RealmControl& control) {
    std::vector<std::uint64_t>& shown = control.canvasPresentation.displayedCanvases;
    shown.clear();
    for (const DisplayItem& item : control.retainedDisplayList.items) {
        if (item.kind == DisplayItemKind::RasterCanvas && item.canvasIdentity != 0) {
            shown.push_back(item.canvasIdentity);
        }
    }
    std::sort(shown.begin(), shown.end());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
}

void installCanvasFrames(RealmControl& control, CanvasFrameSetDraft draft, bool exportFailed,
                         std::span<const CanvasRelatch> relatch) {
    CanvasPresentationState& state = control.canvasPresentation;
    if (installCanvasFrameSet(state, std::move(draft), exportFailed)) {
        control.retainedDisplayList.canvasFrames = state.latchedFrames;
    }
    for (const CanvasRelatch& entry : relatch) {
        const auto found = control.canvas.records.find(entry.key);
        if (found == control.canvas.records.end() || found->second.opCount != entry.revision) {
            continue;
        }
        CanvasRasterRecord& record = found->second;
        if (exportFailed) {
            record.pendingLatch = 1;
        } else {
            record.latched = 1;
            record.pendingLatch = 0;
        }
    }
}

CanvasRecordTable canvasRecordFacts(const RealmControl& control) {
    CanvasRecordTable table;
    const bool client = canvasHasExecutorClient(control);
    for (const auto& [key, record] : control.canvas.records) {
        CanvasRecordFacts facts;
        facts.image = record.raster;
        // A 2D backing store exists: acquired by the 2D context or stored by the SVG raster store.
        facts.acquired = record.mode == 1 && record.raster != nullptr;
        facts.executorBacked = client && record.onGpu != 0;
        facts.svgCanvas = record.svgCanvas != 0;
        facts.svgPublished = record.svgOnGpu != 0;
        facts.generation = record.generation;
        facts.presentedGeneration = record.presentedGeneration;
        table.emplace(key, std::move(facts));
    }
    return table;
}

std::string canvasBridgeInfoLine(const CanvasPresentationState& state) {
    return fmt::format("canvas2d-gpu bridge | presents={} copiedMiB={:.2f} waitMs={:.2f}", state.presentCount,
                       static_cast<double>(state.copiedBytes) / 1048576.0,
                       static_cast<double>(state.presentWaitNs) / 1000000.0);
}

std::string canvasBridgeWarningLine(const CanvasPresentationState& state) {
    if (state.unavailableExports == 0) {
        return {};
    }
    return fmt::format("canvas2d-gpu bridge | unavailable exports={} last={} canvas={} displayedCanvases={}",
                       state.unavailableExports, canvas_cmd::imageFailureText(state.lastExportFailure),
                       state.lastFailedCanvas, state.displayedCanvases.size());
}

bool logCanvasBridgeStatistics(CanvasPresentationState& state, std::chrono::steady_clock::time_point now) {
    if (now - state.lastBridgeLog <= kBridgeLogInterval) {
        return false;
    }
    spdlog::info("{}", canvasBridgeInfoLine(state));
    if (state.unavailableExports != 0) {
        spdlog::warn("{}", canvasBridgeWarningLine(state));
    }
    state.unavailableExports = 0;
    state.lastBridgeLog = now;
    return true;
}

} // namespace tovarin::dom_core::detail

namespace tovarin::dom_core {

void flushCanvasPaint(detail::RealmControl& control, bool settle, bool presenting) {
    using namespace detail;
    (void)presenting;
    CanvasPresentationState& state = control.canvasPresentation;

    // Entry. A settling call only matters for executor results, which synchronous presentation
    // never leaves in flight.
    if (!canvasAsyncPresent() && settle) {
        return;
    }

    // The CPU canvases' draws are settled before anything reads their rasters: until then a raster
    // worker may still be drawing into them, revision counter included.
    control.paintDirty = settleRecordedCommands(control) || control.paintDirty;

    CanvasRecordTable records = canvasRecordFacts(control);
    acknowledgeConsumedPublications(state, records);

    // A realm without canvases pays for draining recorded draws only.
    if (!anyCanvasAcquired(records) && !state.latchedFrames && !state.pendingFrames &&
        state.pendingPublications.empty()) {
        return;
    }

    // CPU canvases: publish each raster that moved on.
    CanvasFrameSetDraft draft = beginCanvasFrameSet(state, records);
    const bool hasClient = canvasHasExecutorClient(control);
    for (const auto& [key, record] : records) {
        if (record.image && record.acquired && !record.executorBacked) {
            publishCanvasRaster(state, draft, key, *record.image, control.generation.realmId, hasClient);
        }
    }

    installCanvasFrames(control, std::move(draft), false, {});
    if (!state.pendingPublications.empty()) {
        control.paintDirty = true;
    }
}

} // namespace tovarin::dom_core
