#pragma once

// A realm with the DOM bootstrap object as the global `probe`, and canvases made straight in the
// realm record, for driving the canvas draw natives from script.

#include "../ProbeRealm.h"
#include "Canvas2d/CanvasClipMasks.h"
#include "Canvas2d/CanvasRaster.h"
#include "Canvas2d/CanvasRasterRecords.h"
#include "Canvas2d/CanvasRecording.h"
#include "Canvas2d/RecordedCanvasCommands.h"
#include "DomCoreRealmControl.h"
#include "ScriptedCanvasExecutor.h"
#include "tovarin/testing/TexelBytes.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::dom_core::testing {

// The realm's executor client over a scripted back end, and what the back end was given.
struct RecordingGpuClient {
    test::ScriptedCanvasExecutor executor;
    std::shared_ptr<canvas_cmd::Executor::Client> client;

    // The commands applied once everything queued ran, without the acquisitions bindGpu made.
    [[nodiscard]] std::vector<canvas_cmd::Op> ops() const {
        (void)client->present({});
        std::vector<canvas_cmd::Op> applied = executor.backend->appliedOps();
        std::erase_if(applied, [](const canvas_cmd::Op& op) { return std::holds_alternative<canvas_cmd::Acquire>(op.kind); });
        return applied;
    }
    [[nodiscard]] int reads() const { return executor.backend->readCount(); }
    [[nodiscard]] int snapshots() const { return executor.backend->snapshotCount(); }
};

// The hook the drawable-image lookup calls to reach an image element from its weak reference.
inline constexpr std::size_t ImageWeakDerefHook = 42;

struct CanvasDrawProbe : test::ProbeRealm {
    CanvasDrawProbe() : ProbeRealm("canvas-draw", DomCoreOptions{}) {
        realm->setGlobal("probe", bootstrap());
        eval("globalThis.F = Float64Array;");
        control->completionPort = realm->completionPort();
    }
    ~CanvasDrawProbe() {
        {
            std::lock_guard lock(control->mutex);
            control->canvas.records.clear(); // waits for queued paint
            control->canvas.gpu.reset();
        }
        realm.reset();
    }

    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "probe.js")); }
    // The call's result, or "Name: message" of what it threw.
    std::string attempt(std::string_view call) {
        return eval("(() => { try { return String(" + std::string(call) +
                    "); } catch (e) { return e.name + ': ' + e.message; } })()");
    }

    // A registered 2D canvas with a transparent raster (0 × 0 when `withRaster` is false).
    std::uint64_t canvas(std::uint32_t width, std::uint32_t height, bool withRaster = true) {
        std::lock_guard lock(control->mutex);
        const std::uint64_t identity = control->canvas.nextCanvasIdentity++;
        detail::CanvasRasterRecord& record = control->canvas.records[identity];
        record.clipCache = std::make_shared<detail::CanvasClipCache>();
        record.shadowCache = std::make_shared<detail::PathAlphaMaskShadowCache>();
        record.mode = 1;
        if (withRaster) {
            createCanvasRasterOwner(record);
            detail::resizeCanvasRaster(*record.raster, width, height);
        }
        return identity;
    }
    void put(std::uint64_t identity, const std::vector<std::uint8_t>& pixels, std::uint32_t width,
             std::uint32_t height) {
        std::lock_guard lock(control->mutex);
        detail::putCanvasRasterImageData(*canvasRasterOf(*control, identity), pixels, width, height, 0, 0);
    }
    // The canvas's pixels with its queued paint replayed.
    std::vector<std::uint8_t> pixels(std::uint64_t identity) {
        std::lock_guard lock(control->mutex);
        return tovarin::testing::texelValues(canvasRasterOf(*control, identity)->pixels);
    }
    // Binds the canvases to a client of a scripted executor, acquired there at their extents.
    std::shared_ptr<RecordingGpuClient> bindGpu(std::initializer_list<std::uint64_t> identities) {
        std::lock_guard lock(control->mutex);
        if (!gpu) {
            gpu = std::make_shared<RecordingGpuClient>();
            gpu->client = gpu->executor.executor->connect(control->generation.realmId, control->memoryLedger);
            control->canvas.gpu = gpu->client;
        }
        for (const std::uint64_t identity : identities) {
            detail::CanvasRasterRecord& record = control->canvas.records.at(identity);
            record.onGpu = 1;
            record.generation = std::max<std::uint64_t>(record.generation, 1); // the executor counts from 1
            canvas_cmd::RecordMeta meta;
            meta.generation = record.generation;
            detail::recordCanvasOp(*control,
                                   canvas_cmd::Op{identity, canvas_cmd::Acquire{record.raster->width, record.raster->height}},
                                   meta);
        }
        return gpu;
    }
    // An image element source (kind 0) named `identity`, bound to the script object `global`, whose
    // decoded pixels are `image` (none: not decoded yet).
    std::uint64_t imageSource(std::string_view global,
                              std::shared_ptr<const image_loader::DecodedImage> image) {
        eval("globalThis." + std::string(global) + " = {};");
        const js_runtime::ValueHandle element = realm->global(global);
        const js_runtime::ValueHandle deref = realm->evaluate("(w) => w", "probe.js");
        std::lock_guard lock(control->mutex);
        control->hooks[ImageWeakDerefHook] = deref;
        const std::uint64_t identity = control->images.nextSourceId++;
        detail::DecodedImageSourceRecord& record = control->images.sources[identity];
        record.kind = 0;
        record.weakElement = element;
        record.image = std::move(image);
        return identity;
    }
    // The element handle a canvas was registered with.
    void bindElement(std::uint64_t identity, std::string_view global) {
        eval("globalThis." + std::string(global) + " = {};");
        const js_runtime::ValueHandle element = realm->global(global);
        std::lock_guard lock(control->mutex);
        control->canvas.records.at(identity).element = element;
    }
    void pump(int times = 3) {
        for (int i = 0; i < times; ++i) {
            realm->pumpFrame();
        }
    }
    void define(std::string_view name, std::uint64_t value) {
        eval("globalThis." + std::string(name) + " = " + std::to_string(value) + ";");
    }

    std::shared_ptr<RecordingGpuClient> gpu;
};

} // namespace tovarin::dom_core::testing
