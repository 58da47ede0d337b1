#pragma once

// How a canvas paint native ends: one op for the realm's GPU canvas client when the canvas is
// bound to it, else a CPU paint closure queued on the canvas's recorded commands, replayed in
// order on the path-raster workers. Also the argument readers every canvas native shares.

#include "Canvas2d/CanvasRasterRecords.h"
#include "Canvas2d/CanvasRealmState.h"
#include "Canvas2d/RecordedCanvasCommands.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>

namespace tovarin::dom_core::detail {

// ---- argument readers: each names its argument in its message (NativeError) ----

// A whole number from 1 to 2^53 - 1: TypeError name + " must be numeric", RangeError name +
// " is outside the safe integer range".
std::uint64_t canvasIdentityArgument(const js_runtime::CallFrame& frame, std::size_t index,
                                     const char* name = "Canvas identity");
// A finite number: TypeError name + " must be numeric" / " must be finite".
double canvasNumber(const js_runtime::CallFrame& frame, std::size_t index, const char* name);
// A packed 0xAARRGGBB colour ("Canvas color"): RangeError "Canvas color is outside the packed RGBA range".
std::uint32_t canvasPackedColor(const js_runtime::CallFrame& frame, std::size_t index);
// The painter's byte order (R, G, B, A in memory) of a packed 0xAARRGGBB colour.
constexpr std::uint32_t canvasPainterColorBits(std::uint32_t packed) noexcept {
    return (packed & 0xFF00FF00U) | ((packed >> 16) & 0xFFU) | ((packed & 0xFFU) << 16);
}
// A whole number from 0 to 4294967295: RangeError name + " must be an unsigned long".
std::uint32_t canvasDimension(const js_runtime::CallFrame& frame, std::size_t index, const char* name);
// A Float64Array borrowed without copying: TypeError name + " must be a Float64Array".
std::span<const double> canvasDoubleArray(const js_runtime::CallFrame& frame, std::size_t index,
                                          const char* name);
// A paint block ("Canvas paint") of `base` numbers; with `tail` also base + 2 and at least base +
// 14; with `legacy` also base + 1, and 11 and 12 for base 6. TypeError "Canvas paint block has the
// wrong arity", then "Canvas paint block must be finite".
std::span<const double> canvasPaintArray(const js_runtime::CallFrame& frame, std::size_t index,
                                         std::size_t base, bool tail, bool legacy);
// The same checks of a block already borrowed (each borrow is a walk through the engine's API).
std::span<const double> canvasPaintArray(std::span<const double> paint, std::size_t base, bool tail, bool legacy);
// Decodes a clip stream region by region unless it equals the record's last validated clip; a
// region without its end fails with std::runtime_error "Canvas clip region is unterminated".
void validateCanvasClip(CanvasRasterRecord& record, std::span<const double> clip);
// An object (or function) argument.
bool canvasObjectArgument(const js_runtime::CallFrame& frame, std::size_t index);

// ---- the live record and the hand-off ----

// The realm record when it is still there and open, else empty.
std::shared_ptr<RealmControl> liveCanvasControl(const std::weak_ptr<RealmControl>& weak);

// Connects the realm to `executor` (realm mutex held) unless it already has a client or there is
// no executor; an executor that is shutting down leaves the realm without one.
void connectCanvasExecutor(RealmControl& control, const std::shared_ptr<canvas_cmd::Executor>& executor);

// Records one op for a GPU-bound canvas (realm mutex held). Drops a whole-canvas clear of a
// latched canvas; marks the canvas for presentation; failures by the canvas error mapping.
void recordCanvasOp(RealmControl& control, canvas_cmd::Op op, canvas_cmd::RecordMeta meta = {});

// The CPU hand-off (realm mutex held), either side of making the draw's closure: opening checks the
// raster (InvalidStateError "Canvas has no 2D backing store" without one), makes the recorded
// commands and adds `damage`, what the paint may touch; closing queues the closure. `size` counts
// the bytes the closure holds. `bandable`: the paint reads and writes only its own rows through
// runPathRasterRows, so it may run in bands.
// The raster and its write count stay alive while the record's queue holds draws of them.
struct CanvasPaintSite {
    image_loader::DecodedImage* raster = nullptr;
    std::uint64_t* writes = nullptr;
};
CanvasPaintSite openCanvasPaint(RealmControl& control, std::uint64_t identity, CanvasDamage damage);
void closeCanvasPaint(RealmControl& control, std::uint64_t identity, std::uint64_t size,
                      std::function<bool()> closure, CanvasDamage damage, bool bandable);
// Queues `paint` on the record's recorded commands; it runs later on a raster worker with the
// raster, which the queue keeps alive until it has drawn it. One closure a draw: each one is made
// here and freed on this thread once drawn, its storage kept for the next ones.
template <typename Paint>
void queueCanvasPaint(RealmControl& control, std::uint64_t identity, std::uint64_t size, Paint paint,
                      CanvasDamage damage = CanvasDamage::everything(), bool bandable = false) {
    CanvasPaintSite site = openCanvasPaint(control, identity, damage);
    // Counted on the raster worker; read once the queue is settled.
    auto draw = [raster = site.raster, paint = std::move(paint), writes = site.writes]() mutable {
        if (pathRasterBandActive())
            return bool(paint(*raster)); // the batch counts it once, after every band
        const bool wrote = paint(*raster);
        *writes += wrote ? 1 : 0;
        return wrote;
    };
    std::function<bool()> closure = PooledRecordedDraw<decltype(draw)>{std::move(draw)};
    closeCanvasPaint(control, identity, size, std::move(closure), damage, bandable);
}
// The filter a canvas's next recorded paints go through, or null (realm mutex held).
std::shared_ptr<const std::vector<detail::PathFilterStep>> canvasRecordFilter(RealmControl& control,
                                                                             std::uint64_t identity);
template <typename Paint>
void recordCanvas(RealmControl& control, std::uint64_t identity, std::uint64_t size, Paint paint,
                  CanvasDamage damage = CanvasDamage::everything(), bool bandable = false) {
    std::shared_ptr<const std::vector<PathFilterStep>> filter = canvasRecordFilter(control, identity);
    filterDamage(damage, filter.get());
    bandable = bandable && !filter; // a filter reads across rows
    queueCanvasPaint(
        control, identity, size,
        [paint = std::move(paint), filter = std::move(filter)](image_loader::DecodedImage& raster) mutable {
            const detail::PathFilterScope scope(filter.get());
            return paint(raster);
        },
        damage, bandable);
}

// The canvas text builder's extent query: takes the realm mutex itself, so call it without it;
// `control` must outlive the function (the caller holds it for the call).
std::function<std::array<double, 2>()> canvasRasterSizeQuery(RealmControl& control, std::uint64_t identity);

// Keeps, in order, the identities whose records are bound to the GPU client; an identity without a
// record throws std::out_of_range.
void keepGpuBoundCanvases(const RealmControl& control, std::vector<std::uint64_t>& identities);

} // namespace tovarin::dom_core::detail
