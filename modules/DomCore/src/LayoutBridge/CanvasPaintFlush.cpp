/*
 * Brings a realm's 2D canvases up to date for the compositor in one pass, flushCanvasPaint, which
 * the other functions here serve. CPU draws are drained first, then a snapshot of facts about the
 * canvas records is taken, and the later decisions are made from that snapshot and the live
 * records. Executor canvases go through a begin/collect pair joined by a ticket kept in the
 * realm's presentation state, so an asynchronous present can begin in one flush and be collected
 * in a later one. Results and changed CPU rasters gather in a draft frame set, which is installed
 * once at the end, or held back when an export failed.
 */
#include "LayoutBridge/CanvasPaintFlush.h"

#include "Canvas2d/CanvasRasterRecords.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/RecordedCanvasCommands.h"
#include "Canvas2d/SvgCanvasStore.h"
#include "DomCoreRealmControl.h"
#include "os/Switches.h"
#include "tovarin/canvas_cmd/ImageFailure.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <algorithm>
#include <map>
#include <vector>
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

// One nanosecond short of 5 seconds, because the test against it is "less than or equal": an
// elapsed time of exactly 5,000,000,000 ns is due, while 4,999,999,999 ns is not.
constexpr auto kBridgeLogInterval = std::chrono::nanoseconds(4'999'999'999);

// A recorded draw that failed on a raster worker: nobody waits for it any more, so it becomes a
// realm diagnostic instead of failing the frame.
void queuePaintFailure(RealmControl& control, std::uint64_t key, const char* what) {
    // Without a sink the failure is dropped here, so the caller's loop goes on to the next canvas
    // either way.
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
        // With a client, executor-backed canvases get their pixels from a present, so only the
        // others are drained here.
        if (!record.recorded || (client && record.onGpu != 0)) {
            continue;
        }
        // Failures are caught per canvas: one broken canvas neither stops the remaining ones from
        // being drained nor ends the flush.
        try {
            // flush() stands on the left so that it runs even when an earlier canvas already drew;
            // the other way round, short-circuiting would leave later canvases undrained.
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

// Needs a non-null raster and non-null canvas.pixels. It leaves the revision and the mirrored
// fields alone; the caller updates those afterwards, since the check below compares against their
// old values.
std::uint64_t mirrorPresentedPixels(CanvasRasterRecord& record, const canvas_cmd::PresentedCanvas& canvas) {
    image_loader::DecodedImage& raster = *record.raster;
    const image_loader::DecodedImage& pixels = *canvas.pixels;
    // The raster counts as holding the base only if nothing touched it since the last mirror. Say
    // sequence 5 was mirrored at revision 8: a present with damage base 5 may copy its rectangle
    // alone while the revision is still 8, but a write that raised it to 9 forces a whole copy.
    // The lock() comparison also rejects a raster object that was replaced in the meantime.
    const bool holdsBase = canvas.damaged && record.mirrored && record.mirroredSequence == canvas.damageBase &&
                           record.mirroredRevision == raster.revision && record.mirroredRaster.lock() == record.raster;
    const bool sameShape = raster.width == pixels.width && raster.height == pixels.height &&
                           raster.format == pixels.format && raster.pixels.size() == pixels.pixels.size();
    const std::uint64_t texel = pixels.bytesPerTexel();
    // The sums are widened to 64 bits so they can't wrap. On a canvas 32 texels wide, x 10 with
    // width 20 ends at 30 and fits, while x 20 with width 20 ends at 40 and falls back to the
    // whole copy.
    const bool inside = std::uint64_t{canvas.damageX} + canvas.damageWidth <= pixels.width &&
                        std::uint64_t{canvas.damageY} + canvas.damageHeight <= pixels.height &&
                        pixels.pixels.size() == std::uint64_t{pixels.width} * pixels.height * texel;
    std::uint64_t bytes = 0;
    if (holdsBase && sameShape && inside) {
        bytes = copyTexelRect(raster, pixels, canvas.damageX, canvas.damageY, canvas.damageWidth, canvas.damageHeight);
    } else {
        // The vector assignment also resizes the raster's storage, so this path serves a first
        // mirror and a changed size or format.
        raster.pixels = pixels.pixels;
        bytes = pixels.pixels.size();
    }
    // The description is copied on both paths, because colour and alpha flags can differ even when
    // size and format match.
    raster.width = pixels.width;
    raster.height = pixels.height;
    raster.format = pixels.format;
    raster.srgb = pixels.srgb;
    raster.premultipliedAlpha = pixels.premultipliedAlpha;
    raster.opaque = pixels.opaque;
    return bytes;
}

// Only the exact text "0" turns the setting off; values such as "false" or "00" turn it on.
bool canvasAsyncPresentSetting(const char* value) {
    return value != nullptr && std::strcmp(value, "0") != 0;
}

bool canvasAsyncPresent() {
    // The static is initialised on the first call, so changing the switch later in the process has
    // no effect here. A realm can still override it through its asyncPresent value.
    static const bool on = canvasAsyncPresentSetting(::os::readSwitch("TOVARIN_CANVAS2D_ASYNC_PRESENT"));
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
    // The vector is cleared and refilled in place, so canvases that left the display list drop out
    // on each call.
    std::vector<std::uint64_t>& shown = control.canvasPresentation.displayedCanvases;
    shown.clear();
    for (const DisplayItem& item : control.retainedDisplayList.items) {
        if (item.kind == DisplayItemKind::RasterCanvas && item.canvasIdentity != 0) {
            shown.push_back(item.canvasIdentity);
        }
    }
    // unique() removes only adjacent repeats, so the sort has to come first: identities 7, 3, 7
    // become 3, 7, 7 and then 3, 7.
    std::sort(shown.begin(), shown.end());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
}

void installCanvasFrames(RealmControl& control, CanvasFrameSetDraft draft, bool exportFailed,
                         std::span<const CanvasRelatch> relatch) {
    CanvasPresentationState& state = control.canvasPresentation;
    // The retained display list is given the latched frames only when the install reports a new
    // set; otherwise it keeps the one it carries.
    if (installCanvasFrameSet(state, std::move(draft), exportFailed)) {
        control.retainedDisplayList.canvasFrames = state.latchedFrames;
    }
    for (const CanvasRelatch& entry : relatch) {
        const auto found = control.canvas.records.find(entry.key);
        // An op count that differs from the entry's revision means the canvas was drawn to after
        // the present that is now shown. Latching it would mark unseen content as displayed, so it
        // is left as it is.
        if (found == control.canvas.records.end() || found->second.opCount != entry.revision) {
            continue;
        }
        CanvasRasterRecord& record = found->second;
        if (exportFailed) {
            // The set was held back, so the latch is only remembered. The next begun present that
            // lists this canvas moves the mark into latchPendingAtPresent, and a later collect can
            // turn it into a real latch.
            record.pendingLatch = 1;
        } else {
            record.latched = 1;
            record.pendingLatch = 0;
        }
    }
}

CanvasRecordTable canvasRecordFacts(const RealmControl& control) {
    CanvasRecordTable table;
    // Facts are a snapshot: changes made to a record later in the same flush don't show up in the
    // table.
    const bool client = canvasHasExecutorClient(control);
    for (const auto& [key, record] : control.canvas.records) {
        CanvasRecordFacts facts;
        facts.image = record.raster;
        facts.copy = keptCanvasRasterCopy(record);
        // A 2D backing store exists: acquired by the 2D context or stored by the SVG raster store.
        facts.acquired = record.mode == 1 && record.raster != nullptr;
        facts.executorBacked = client && record.onGpu != 0;
        facts.svgCanvas = record.svgCanvas != 0;
        facts.svgPublished = record.svgOnGpu != 0;
        facts.generation = record.generation;
        facts.presentedGeneration = record.presentedGeneration;
        // The recorded damage holds when every change since its base was a counted write.
        if (record.raster && record.raster->revision >= record.damageBase &&
            record.raster->revision - record.damageBase == *record.damageWrites) {
            // Example: base 10, revision 13 and 3 counted writes agree, so the damage box
            // describes the whole change. With only 2 counted writes, something else changed the
            // raster, and the damage fields keep their defaults. The revision is compared with the
            // base first so that the unsigned subtraction can't wrap.
            const CanvasDamageBox box = canvasDamageBox(record.damage, record.raster->width, record.raster->height);
            facts.damaged = true;
            facts.damageBase = record.damageBase;
            facts.damageX = box.x;
            facts.damageY = box.y;
            facts.damageWidth = box.width;
            facts.damageHeight = box.height;
        }
        table.emplace(key, std::move(facts));
    }
    return table;
}

std::string canvasBridgeInfoLine(const CanvasPresentationState& state) {
    // Totals are running sums that logging doesn't reset: 3,145,728 copied bytes print as 3.00 MiB
    // and 2,500,000 ns of waiting as 2.50 ms.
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
    // Cleared only after the warning line was built, since that line reads the count. The next
    // warning then covers just the failures that follow.
    state.unavailableExports = 0;
    state.lastBridgeLog = now;
    return true;
}

} // namespace tovarin::dom_core::detail

namespace tovarin::dom_core::detail {

namespace {

// The client owes the realm a settlement: a recorded error, or executor-backed canvases that
// failed since the read policy last settled.
bool clientNeedsSettling(const RealmControl& control) {
    // Dereferences the client, so callers must first know that there is one.
    canvas_cmd::Executor::Client& client = *control.canvas.gpu;
    if (client.hasPendingError()) {
        return true;
    }
    // An unchanged epoch means no failure since the read policy last settled, which avoids walking
    // the failed canvases.
    if (client.failureEpoch() == control.canvas.lastFailureGeneration) {
        return false;
    }
    for (const std::uint64_t identity : client.failedCanvases()) {
        const auto found = control.canvas.records.find(identity);
        // Failed canvases that are gone or already off the executor need no further settling, so a
        // new epoch alone isn't enough.
        if (found != control.canvas.records.end() && canvasOnGpu(control, found->second)) {
            return true;
        }
    }
    return false;
}

// Whether an executor present is due: a pending executor publication that a present must settle,
// a displayed executor canvas that moved on since it was presented, or commands since the last one.
bool presentNeeded(const RealmControl& control, const CanvasRecordTable& records) {
    const CanvasPresentationState& state = control.canvasPresentation;
    for (const auto& [key, publication] : state.pendingPublications) {
        if (publication.kind != CanvasPublicationKind::Presentation) {
            continue;
        }
        const auto found = records.find(key);
        // A pending presentation whose canvas vanished or left the executor also asks for a
        // present, so that its entry doesn't wait for a canvas that will not be presented again.
        if (found == records.end() || !found->second.executorBacked ||
            presentsForDisplay(state, key, found->second)) {
            return true;
        }
    }
    for (const std::uint64_t key : state.displayedCanvases) {
        const auto facts = records.find(key);
        if (facts == records.end() || !presentsForDisplay(state, key, facts->second)) {
            continue;
        }
        // The lookup can't miss, because the facts table was built from these same records earlier
        // in the flush.
        const CanvasRasterRecord& record = control.canvas.records.at(key);
        if (record.opCount != record.presentedOpCount || record.generation != record.presentedGeneration) {
            return true;
        }
    }
    return !control.canvas.gpuDirty.empty();
}

// What a present in flight on entry knew of a listed canvas when it began.
struct PresentMark {
    // The record's latchPendingAtPresent, saved before a newer present overwrites it.
    std::uint8_t latchPending = 0;
    // The op count that the present showed; if it still equals the record's count at collect time,
    // the canvas wasn't drawn to in between.
    std::uint64_t revision = 0;
};

} // namespace

} // namespace tovarin::dom_core::detail

namespace tovarin::dom_core {

// One call can begin a present, collect one, do both or do neither, and it may call itself once to
// drain an older present. Exceptions from the client pass through to the caller, except where SVG
// recovery below can retry.
void flushCanvasPaint(detail::RealmControl& control, bool settle, bool presenting) {
    using namespace detail;
    CanvasPresentationState& state = control.canvasPresentation;
    const bool async = state.asyncPresent.value_or(canvasAsyncPresent());
    const bool hasClient = canvasHasExecutorClient(control);

    // 1. Entry. A settling call only matters for executor results, which synchronous presentation
    // never leaves in flight.
    if (!async && settle) {
        return;
    }
    bool settling = false;
    if (async && (!hasClient || presenting)) {
        // A presenting asynchronous call doesn't ask the client about failures. This also ends the
        // recursion below: the nested call passes settle as false and presenting as true, so in
        // asynchronous mode it can't be settling itself.
        settling = settle;
    } else if (hasClient) {
        settling = settle || clientNeedsSettling(control);
    }
    if (settling && !state.presentTicket.empty()) {
        // With presenting set, the nested asynchronous call collects the ticket and begins nothing
        // new. The outer call then works from the state that leaves behind.
        flushCanvasPaint(control, false, true);
    }

    // The CPU canvases' draws are settled before anything reads their rasters: until then a raster
    // worker may still be drawing into them, revision counter included.
    control.paintDirty = settleRecordedCommands(control) || control.paintDirty;

    // 2.
    CanvasRecordTable records = canvasRecordFacts(control);
    acknowledgeConsumedPublications(state, records);

    // 3. A realm without canvases pays for draining recorded draws only.
    if (!anyCanvasAcquired(records) && !state.latchedFrames && !state.pendingFrames &&
        state.pendingPublications.empty() && state.presentTicket.empty()) {
        return;
    }

    // 4.
    CanvasFrameSetDraft draft = beginCanvasFrameSet(state, records);
    const bool svgGpu = hasClient && control.canvasFlushSwitch;
    if (svgGpu) {
        // Captures control by reference, which holds because the draft is consumed before this
        // call returns. A candidate whose canvas record is gone never replaces the current
        // binding.
        draft.svgSupersedes = [&control](const CanvasFrameBinding& candidate, const CanvasFrameBinding& current) {
            const auto found = control.canvas.records.find(candidate.canvasId);
            if (found == control.canvas.records.end()) {
                return false;
            }
            const CanvasRasterRecord& record = found->second;
            return svgCanvasPublicationSupersedes(record.svgOnGpu != 0, canvasOnGpu(control, record),
                                                  record.generation, candidate, current);
        };
    }
    const std::uint64_t owner = control.generation.realmId;
    bool exportFailed = false;
    bool collected = false;
    std::vector<CanvasRelatch> relatch;

    // 5. Begin a present, collect one, or neither.
    bool begin = false;
    bool collectOnly = false;
    if (hasClient) {
        // An asynchronous presenting call never begins a present; it may only collect. Other
        // asynchronous calls wait until the previous present is no longer marked outstanding,
        // unless they are settling.
        if (presentNeeded(control, records) && !(async && presenting)) {
            begin = !async || !state.presentOutstanding || settling;
        }
        collectOnly = !begin && !state.presentTicket.empty() && (!state.presentOutstanding || (async && presenting));
    }
    if (begin || collectOnly) {
        canvas_cmd::Executor::Client& client = *control.canvas.gpu;
        // 6. The present list, and what a present in flight was told of it.
        std::vector<std::uint64_t> list;
        for (const auto& [key, facts] : records) {
            if (presentsForDisplay(state, key, facts)) {
                list.push_back(key);
            }
        }
        bool svgCanvases = false;
        for (const auto& [key, record] : control.canvas.records) {
            svgCanvases = svgCanvases || !record.svgExecutorImages.empty();
        }
        svgCanvases = svgGpu && svgCanvases;
        const bool inFlightOnEntry = !state.presentTicket.empty();
        std::map<std::uint64_t, PresentMark> marks;
        // Beginning a new present overwrites these two record fields, yet the older present is the
        // one collected below. The marks keep what was true when that older one began.
        if (inFlightOnEntry) {
            for (const std::uint64_t key : list) {
                const CanvasRasterRecord& record = control.canvas.records.at(key);
                marks[key] = PresentMark{record.latchPendingAtPresent, record.presentedOpCount};
            }
        }
        canvas_cmd::Executor::Client::PresentTicket previous = std::move(state.presentTicket);
        state.presentTicket = {};
        // Read before the count goes up below, so zero means that this is the realm's first
        // present.
        const std::uint64_t presentsOnEntry = state.presentCount;

        // 7. Begin.
        if (begin) {
            try {
                state.presentTicket = client.beginPresent(list);
            } catch (...) {
                // The present did not start, so none of the listed canvases may keep a latch,
                // pending or not.
                for (const std::uint64_t key : list) {
                    CanvasRasterRecord& record = control.canvas.records.at(key);
                    record.latched = 0;
                    record.pendingLatch = 0;
                    record.latchPendingAtPresent = 0;
                }
                if (!svgGpu) {
                    throw;
                }
                // SVG canvases the executor lost come back to the CPU, and the present is tried
                // once more without them.
                if (!previous.empty()) {
                    // The older ticket is settled before canvases are moved. Its results are
                    // dropped and its errors ignored, since the retry replaces it.
                    try {
                        (void)client.collectPresent(std::move(previous));
                    } catch (...) {
                    }
                    previous = {};
                }
                bool demoted = false;
                for (auto& [key, record] : control.canvas.records) {
                    const bool wasBacked = record.svgCanvas != 0 && record.onGpu != 0;
                    recoverSvgCanvas(control, key, record);
                    demoted = demoted || (wasBacked && record.onGpu == 0);
                }
                // If no SVG canvas left the executor, the list would be the same and a retry would
                // have no better chance, so the original error goes on to the caller.
                if (!demoted) {
                    throw;
                }
                std::erase_if(list, [&](std::uint64_t key) { return control.canvas.records.at(key).onGpu == 0; });
                // The second attempt isn't guarded: if it throws too, the error reaches the
                // caller.
                state.presentTicket = client.beginPresent(list);
            }
            for (const std::uint64_t key : list) {
                CanvasRasterRecord& record = control.canvas.records.at(key);
                // The pending latch moves to the present that carries it, so the copy must come
                // before the clear. A value of 1 becomes latchPendingAtPresent 1 and pendingLatch
                // 0.
                record.latchPendingAtPresent = record.pendingLatch;
                record.pendingLatch = 0;
                record.presentedOpCount = record.opCount;
                record.presentedGeneration = record.generation;
                control.canvas.presented[key] = record.generation;
            }
            control.canvas.gpuDirty.clear();
            state.presentOutstanding = true;
            state.svgCanvasKeys.clear();
            ++state.presentCount;
        }

        // 8. The ticket to collect: a present in flight first.
        canvas_cmd::Executor::Client::PresentTicket ticket;
        // Asynchronous presents run one behind. The first is collected at once, so there is
        // something to show; the second is begun and left in flight; the third is begun while the
        // second is collected. Settling calls and realms with SVG executor images collect their
        // own present straight away when none was in flight.
        if (!previous.empty()) {
            ticket = std::move(previous);
        } else if (!async || presentsOnEntry == 0 || settling || svgCanvases) {
            ticket = std::move(state.presentTicket);
            state.presentTicket = {};
        }

        // 9. Collect.
        std::vector<canvas_cmd::PresentedCanvas> presented;
        if (!ticket.empty()) {
            collected = true;
            const auto started = std::chrono::steady_clock::now();
            presented = client.collectPresent(std::move(ticket));
            if (svgGpu) {
                // Layer canvases go once a present showed their SVG and nothing newer is on its way.
                const bool quiet = control.canvas.gpuDirty.empty();
                for (auto& [key, record] : control.canvas.records) {
                    recoverSvgCanvas(control, key, record);
                    if (quiet) {
                        finishSvgCanvas(control, record);
                    }
                }
            }
            std::vector<std::uint64_t> presentedIds;
            presentedIds.reserve(presented.size());
            for (const canvas_cmd::PresentedCanvas& canvas : presented) {
                presentedIds.push_back(canvas.canvas);
            }
            acknowledgeUnchangedLatchedPublications(state, presentedIds);
            // Listed canvases that the present didn't return have no new version to publish. If
            // one already has a latched frame, no failure and an unchanged op count, its pending
            // latch can be granted for the frame already shown.
            if (latchedFramesConsumed(state)) {
                for (const std::uint64_t key : list) {
                    if (std::find(presentedIds.begin(), presentedIds.end(), key) != presentedIds.end() ||
                        state.latchedFrames->find(key) == nullptr || client.canvasFailure(key)) {
                        continue;
                    }
                    const CanvasRasterRecord& record = control.canvas.records.at(key);
                    // The marks describe a present that was in flight on entry; otherwise the
                    // collected present was begun in this call, and the record itself still holds
                    // its values.
                    const PresentMark mark = inFlightOnEntry
                                                 ? marks[key]
                                                 : PresentMark{record.latchPendingAtPresent, record.presentedOpCount};
                    if (mark.latchPending != 0 && mark.revision == record.opCount) {
                        relatch.push_back({key, mark.revision});
                    }
                }
            }
            // The measured time covers the collect and the SVG and latch work after it, not the
            // publishing below.
            state.presentWaitNs += static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
                    .count());
        }

        // 10. Each presented canvas.
        for (canvas_cmd::PresentedCanvas& canvas : presented) {
            const auto found = control.canvas.records.find(canvas.canvas);
            // A canvas may have been removed, or moved to the CPU, while its present was in
            // flight; its result is then ignored.
            if (found == control.canvas.records.end() || !found->second.raster ||
                (async && !canvasOnGpu(control, found->second))) {
                continue;
            }
            CanvasRasterRecord& record = found->second;
            if (svgGpu) {
                recoverSvgCanvas(control, canvas.canvas, record);
                if (!canvasOnGpu(control, record)) {
                    continue;
                }
            }
            // Applies only to a present that was in flight on entry, and only while the canvas has
            // not been drawn to since that present began.
            const auto relatchTest = [&] {
                const auto mark = marks.find(canvas.canvas);
                if (inFlightOnEntry && mark != marks.end() && mark->second.latchPending != 0 &&
                    mark->second.revision == record.opCount) {
                    relatch.push_back({canvas.canvas, mark->second.revision});
                }
            };
            if (canvas.failure != canvas_cmd::ImageFailure::None) {
                record.latched = 0;
                // The failed version stays listed as a pending presentation, which presentNeeded
                // looks at on a later flush. The exportFailed flag holds back the whole frame set,
                // not just this canvas.
                state.pendingPublications[canvas.canvas] = CanvasPendingPublication{
                    CanvasPublicationKind::Presentation, canvas.generation, canvas.sequence};
                exportFailed = true;
                ++state.unavailableExports;
                state.lastExportFailure = canvas.failure;
                state.lastFailedCanvas = canvas.canvas;
                continue;
            }
            if (canvas.gpu) {
                // The executor's image is published directly, so no pixels are copied into the CPU
                // raster on this path.
                publishPresentedVersion(state, draft, canvas.canvas, canvas.generation, canvas.sequence, *canvas.gpu,
                                        owner);
                relatchTest();
                control.paintDirty = true;
                continue;
            }
            if (!canvas.pixels) {
                continue;
            }
            publishPresentedPixels(state, draft, canvas, owner, record.raster.get());
            relatchTest();
            image_loader::DecodedImage& raster = *record.raster;
            // The executor may hand back the raster itself, in which case there is nothing to
            // copy. The mirror has to run before the revision goes up below, because it compares
            // the revision with the one from the last mirror.
            if (&raster != canvas.pixels.get()) {
                state.copiedBytes += mirrorPresentedPixels(record, canvas);
            }
            if (canvas.flag != 0) {
                ++raster.revision;
                control.paintDirty = true;
            }
            // These fields are the base the next mirror is checked against, so the revision is
            // stored after its increment.
            record.mirrored = &raster != canvas.pixels.get();
            record.mirroredSequence = canvas.sequence;
            record.mirroredRevision = raster.revision;
            record.mirroredRaster = record.raster;
        }
        if (collected) {
            logCanvasBridgeStatistics(state, std::chrono::steady_clock::now());
        }
    }

    // 11. CPU canvases (their draws settled above): publish each raster that moved on.
    for (const auto& [key, record] : records) {
        // Uses the snapshot, so a canvas that was executor-backed on entry and moved to the CPU
        // during this call is skipped here.
        if (record.image && record.acquired && !record.executorBacked &&
            publishCanvasRaster(state, draft, key, record, owner, hasClient)) {
            // The next publication's damage starts from this one.
            CanvasRasterRecord& published = control.canvas.records.at(key);
            // Box, base and write count are reset together, so that revision minus base equals the
            // count again (0 = 0). Resetting only one of them would break the check in
            // canvasRecordFacts.
            published.damage = CanvasDamage{};
            published.damageBase = record.image->revision;
            *published.damageWrites = 0;
        }
    }

    // 12.
    installCanvasFrames(control, std::move(draft), exportFailed, relatch);

    // 13. A collected asynchronous present may have moved canvases to the CPU fallback.
    if (async && collected && hasClient && !state.readPolicyBusy) {
        // Keeps a flush that is entered while the policy is advancing from starting the policy
        // again. The flag is cleared on the exception path as well, or the policy would stay
        // blocked for this realm.
        state.readPolicyBusy = true;
        try {
            advanceCanvasReadPolicy(control, false);
        } catch (...) {
            state.readPolicyBusy = false;
            throw;
        }
        state.readPolicyBusy = false;
    }

    // 14.
    if (!state.pendingPublications.empty() || !state.presentTicket.empty()) {
        // Unconsumed publications or a ticket still in flight need another flush, so the realm
        // stays dirty even if nothing new is drawn.
        control.paintDirty = true;
    }
}

} // namespace tovarin::dom_core
