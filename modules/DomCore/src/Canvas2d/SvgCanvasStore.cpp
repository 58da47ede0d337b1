/*
 * Moves an SVG canvas onto the canvas executor and takes it back when the executor loses it.
 * storeSvgCanvas picks a generation above every version found for the key, translates the command
 * stream, records the resulting ops, and only then changes the record's raster, mode and retained
 * stream. The copy of the stream kept in the record is what recoverSvgCanvas replays on the CPU
 * after a failure. Until then the ids in svgExecutorImages stay alive, and finishSvgCanvas
 * releases them. svgCanvasPublicationSupersedes uses the generation to decide which of two
 * published frames wins.
 */
#include "Canvas2d/SvgCanvasStore.h"

#include "Canvas2d/CanvasRaster.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/SvgReplay.h"
#include "DomCoreRealmControl.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::dom_core::detail {

namespace {

// Stands for an exhausted counter: adding one to it would wrap to zero, so a store that meets it
// falls back to the CPU.
constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();

// The highest version the compositor may know of the canvas: its generation, its bindings in the
// latched and pending sets, and its pending publication.
std::uint64_t highestKnownVersion(const RealmControl& control, std::uint64_t key, const CanvasRasterRecord& record) {
    // With generation 4, a latched binding at 4, a pending binding at 6 and a pending publication
    // at 5, the result is 6 and the next store becomes generation 7. Taking the record's
    // generation alone would give 5, which the pending binding already outranks.
    const CanvasPresentationState& state = control.canvasPresentation;
    std::uint64_t version = record.generation;
    for (const auto* set : {state.latchedFrames.get(), state.pendingFrames.get()}) {
        if (const CanvasFrameBinding* binding = set ? set->find(key) : nullptr) {
            version = std::max(version, binding->version);
        }
    }
    if (const auto pending = state.pendingPublications.find(key); pending != state.pendingPublications.end()) {
        version = std::max(version, pending->second.version);
    }
    return version;
}

// Without a provider the result is a default-constructed function, not a wrapper around an unset
// provider.
SvgTextRasterFunction textRasterOf(const RealmControl& control) {
    return control.textRasterProvider ? SvgTextRasterFunction(control.textRasterProvider) : SvgTextRasterFunction{};
}

} // namespace

void countSvgGpuFallback(RealmControl& control, SvgGpuFallback reason) {
    const auto index = static_cast<std::size_t>(reason);
    // A reason beyond the counter array is dropped, not written out of bounds.
    if (index < control.canvas.counters.svgGpuFallbacks.size()) {
        ++control.canvas.counters.svgGpuFallbacks[index];
    }
}

bool storeSvgCanvas(RealmControl& control, std::uint64_t key, CanvasRasterRecord& record,
                    const std::shared_ptr<ChargedRaster>& raster, std::span<const double> commands,
                    std::uint64_t scratchBudget, SvgTextRasterCache* textCache) {
    CanvasRealmState& canvas = control.canvas;
    canvas_cmd::Executor::Client& client = *canvas.gpu;
    // 1, 2, 3.
    if (canvas.nextSvgCanvasId == kLast) {
        countSvgGpuFallback(control, SvgGpuFallback::Budget);
        return false;
    }
    const std::uint32_t width = raster->image.width;
    const std::uint32_t height = raster->image.height;
    const std::uint64_t known = highestKnownVersion(control, key, record);
    if (known == kLast) {
        countSvgGpuFallback(control, SvgGpuFallback::Budget);
        return false;
    }
    const std::uint64_t generation = known + 1;
    // 4. Translate.
    const std::uint64_t drawing = canvas.nextSvgCanvasId++;
    // The drawing takes one id and its layers count up from the next. The id is spent even when
    // translation fails, but nothing is recorded under it, so the only cost is a gap. This call
    // stands outside the try below: an exception passes to the caller with the record still
    // untouched.
    SvgCanvasTranslation translated =
        translateSvgCanvas(commands, drawing, width, height, scratchBudget, drawing + 1, textRasterOf(control), textCache);
    if (const auto* reason = std::get_if<SvgGpuFallback>(&translated)) {
        countSvgGpuFallback(control, *reason);
        return false;
    }
    std::vector<SvgCanvasStep>& steps = std::get<std::vector<SvgCanvasStep>>(translated);
    // 5. The retained stream is charged to the realm.
    std::optional<canvas_cmd::RealmMemoryLedger::Charge> charge;
    if (control.memoryLedger) {
        // The retained copy holds one 8-byte double per command value, so a stream of 1,000 values
        // is charged 8,000 bytes. The charge comes before anything is recorded, so a refusal has
        // nothing to undo.
        charge = control.memoryLedger->chargeWithinLimits(canvas_cmd::MemoryCategory::Journal, 8 * commands.size());
        if (!charge) {
            countSvgGpuFallback(control, SvgGpuFallback::Budget);
            return false;
        }
    }
    std::vector<std::uint64_t> ids{drawing};
    std::vector<double> retained;
    try {
        // 6, 7.
        for (const SvgCanvasStep& step : steps) {
            if (const auto* layer = std::get_if<std::uint64_t>(&step)) {
                // Layer ids arrive in the order the layers were closed, so an inner layer comes
                // before its outer one. With drawing 10 and nested layers 11 and 12 the list reads
                // 10, 12, 11, and the maximum still moves the next free id to 13.
                ids.push_back(*layer);
                canvas.nextSvgCanvasId = std::max(canvas.nextSvgCanvasId, *layer + 1);
            }
        }
        retained.assign(commands.begin(), commands.end());
        control.canvasPresentation.svgCanvasKeys.insert(key);
        // Read before the first op is recorded: if the executor changes its back end during the
        // recording, the count no longer matches the stamp and recoverSvgCanvas redraws the
        // canvas.
        const std::uint64_t fallbacks = client.stats().executorDemotions;
        ++record.opCount;
        record.latched = 0;
        record.pendingLatch = 0;
        // 8. The translation's commands, then the canvas at its new generation showing the drawing.
        canvas_cmd::RecordMeta batch;
        batch.svgBatch = true;
        for (SvgCanvasStep& step : steps) {
            if (auto* op = std::get_if<canvas_cmd::Op>(&step)) {
                client.record(std::move(*op), batch);
            }
        }
        canvas_cmd::RecordMeta resize = batch;
        resize.generation = generation;
        client.record(canvas_cmd::Op{key, canvas_cmd::Resize{width, height}}, resize);
        // Runs after the steps that build the drawing and after the resize that gives the canvas
        // its new generation; the drawing is copied over at full size and full opacity.
        client.record(canvas_cmd::Op{key, canvas_cmd::DrawCanvasScaled{drawing,
                                                                        {},
                                                                        svgCanvasImagePaint(width, height, 1.0),
                                                                        std::uint64_t(width) * height * 4}});
        record.svgStoreStamp = fallbacks;
    } catch (...) {
        // Some of the ops may already be recorded, so the drawing, its layers and the canvas
        // itself are all released. A release that throws as well is swallowed, because the caller
        // still needs the false that makes it draw on the CPU.
        try {
            client.release(ids);
            client.release(key);
        } catch (...) {
        }
        control.canvasPresentation.svgCanvasKeys.erase(key);
        countSvgGpuFallback(control, SvgGpuFallback::Budget);
        return false;
    }
    canvas.gpuDirty.insert(key);
    // 9. The pixels live on the executor; the raster holds their extent and their budget.
    if (const std::shared_ptr<ChargedRaster> owner = record.rasterOwner.lock()) {
        // A living owner is updated in place, so whoever shares it keeps the same object. Its own
        // revision goes up by one instead of taking the fresh raster's, which could repeat a
        // number already seen.
        const std::uint64_t revision = owner->image.revision;
        owner->image.pixels = std::move(raster->image.pixels);
        owner->image.width = width;
        owner->image.height = height;
        owner->image.format = raster->image.format;
        owner->image.srgb = raster->image.srgb;
        owner->image.opaque = raster->image.opaque;
        owner->image.premultipliedAlpha = raster->image.premultipliedAlpha;
        owner->image.revision = revision + 1;
        owner->reservation = std::move(raster->reservation);
    } else {
        // An aliasing pointer: it points at the image but shares ownership of the whole
        // ChargedRaster, so the budget reservation lives as long as the image does.
        record.raster = std::shared_ptr<image_loader::DecodedImage>(raster, &raster->image);
        record.rasterOwner = raster;
    }
    // 10, 11, 12.
    record.svgCommands = std::move(retained);
    if (charge) {
        record.retainedCharge = std::move(*charge);
    }
    record.svgScratchBudget = scratchBudget;
    // Appended, not assigned: ids of an earlier store that were not yet released must stay listed,
    // or finishSvgCanvas could not release them.
    record.svgExecutorImages.insert(record.svgExecutorImages.end(), ids.begin(), ids.end());
    // Counts only the move from CPU to executor; a repeated store of a canvas already there adds
    // nothing.
    if (record.svgOnGpu == 0) {
        ++canvas.counters.gpuAcquisitions;
    }
    record.mode = 1;
    record.onGpu = 1;
    record.svgCanvas = 1;
    record.svgOnGpu = 1;
    record.generation = generation;
    auto& pending = control.canvasPresentation.pendingPublications;
    // A raster publication still waiting shows the content from before this store, so it is
    // withdrawn. Its version was already counted in the new generation.
    if (const auto found = pending.find(key);
        found != pending.end() && found->second.kind == CanvasPublicationKind::Raster) {
        pending.erase(found);
    }
    control.paintDirty = true;
    return true;
}

void finishSvgCanvas(RealmControl& control, CanvasRasterRecord& record) {
    if (record.svgExecutorImages.empty() || !control.canvas.gpu) {
        return;
    }
    // The list is cleared only after the release returns, so a release that throws leaves the ids
    // listed for another try.
    control.canvas.gpu->release(record.svgExecutorImages);
    record.svgExecutorImages.clear();
}

void recoverSvgCanvas(RealmControl& control, std::uint64_t key, CanvasRasterRecord& record) {
    canvas_cmd::Executor::Client* client = control.canvas.gpu.get();
    if (record.svgCanvas == 0 || record.onGpu == 0 || client == nullptr || !record.raster) {
        return;
    }
    // 2. Unless the executor replaced its back end since the store, only a failed canvas is redrawn.
    if (client->stats().executorDemotions == record.svgStoreStamp) {
        // The back end is the same, so the loss may be partial: the canvas and each of its drawing
        // and layer canvases are asked in turn, stopping at the first failure. When the stamps
        // differ, this check is skipped and the canvas is redrawn at once.
        bool failed = static_cast<bool>(client->canvasFailure(key));
        for (std::size_t i = 0; !failed && i < record.svgExecutorImages.size(); ++i) {
            failed = static_cast<bool>(client->canvasFailure(record.svgExecutorImages[i]));
        }
        if (!failed) {
            return;
        }
    }
    // 3. Redrawn on the CPU; a failing replay leaves the record for a later flush.
    image_loader::DecodedImage pixels;
    // The replay draws into a local raster, so an exception from it leaves the record, its stream
    // and its executor canvases as they were.
    resizeCanvasRaster(pixels, record.raster->width, record.raster->height);
    replaySvgCommandStream(pixels, record.svgCommands, static_cast<unsigned long>(record.svgScratchBudget),
                           textRasterOf(control), control.svg.textCache.get());
    // 4, 5, 6.
    client->release(key);
    finishSvgCanvas(control, record);
    const std::uint64_t revision = record.raster->revision;
    record.raster->pixels = std::move(pixels.pixels);
    record.raster->revision = revision + 1;
    // Later calls now return at the first test. The generation is left alone, so the CPU pixels
    // carry the same version as the presentation they replace.
    record.onGpu = 0;
    record.cpuReason = CanvasCpuReason::GpuCanvasFailure;
    record.svgCommands.clear();
    record.retainedCharge = {};
    ++control.canvas.counters.gpuFailureDemotions;
    control.paintDirty = true;
    // 7.
    queueCanvasDiagnostic(control, "canvas2d-gpu: SVG canvas " + std::to_string(key) +
                                       " demoted to CPU: gpu-canvas-failure");
}

bool svgCanvasPublicationSupersedes(bool svgPublished, bool executorBacked, std::uint64_t generation,
                                    const CanvasFrameBinding& candidate, const CanvasFrameBinding& current) {
    const bool same = candidate.owner == current.owner && candidate.canvasId == current.canvasId;
    // The executor's presentation of the newest store replaces the raster published before it.
    if (svgPublished && executorBacked && candidate.publication == CanvasPublicationKind::Presentation &&
        current.publication == CanvasPublicationKind::Raster) {
        // At generation 5, a presentation of version 5 replaces a raster of version 4. It does not
        // replace a raster of version 5, and a late presentation of version 4 replaces neither.
        return same && candidate.version == generation && current.version < generation;
    }
    if (!same) {
        return false;
    }
    if (candidate.publication == current.publication) {
        // Between two frames of the same kind the higher version wins, and the sequence decides
        // only when the versions are equal.
        return candidate.version != current.version ? candidate.version > current.version
                                                    : candidate.sequence > current.sequence;
    }
    // Equal versions are enough here: after a demotion the redrawn raster keeps the generation of
    // the lost presentation and must still replace it. The reverse, a presentation over a raster,
    // is accepted only by the first case above.
    return candidate.publication == CanvasPublicationKind::Raster &&
           current.publication == CanvasPublicationKind::Presentation && current.version <= candidate.version;
}

} // namespace tovarin::dom_core::detail
