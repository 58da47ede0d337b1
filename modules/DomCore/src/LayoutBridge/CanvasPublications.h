#pragma once

// Canvas publications: the bindings a realm hands to the compositor in frame sets, the rules by
// which a newer binding replaces an older one, and the acknowledgement of what the compositor has
// consumed. Everything here runs on the realm's owner thread under the realm mutex; a latched set
// is read-only and shared with the compositor by reference counting.

#include "LayoutBridge/CanvasPresentationState.h"
#include "tovarin/canvas_cmd/CanvasSourceBinding.h"
#include "tovarin/canvas_cmd/Exchange.h"
#include "tovarin/dom_core/CanvasFrameSet.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace tovarin::image_loader {
struct DecodedImage;
}

namespace tovarin::dom_core::detail {

// What the publication rules read of one canvas raster record.
struct CanvasRecordFacts {
    std::shared_ptr<const image_loader::DecodedImage> image;
    // The record's copy of `image` at its revision, when one was taken: published as it is.
    std::shared_ptr<const image_loader::DecodedImage> copy;
    bool acquired = false;
    bool executorBacked = false;
    bool svgCanvas = false;
    bool svgPublished = false;
    std::uint64_t generation = 0;
    std::uint64_t presentedGeneration = 0;
    // The texels that changed since the raster's revision `damageBase`, when that is known.
    bool damaged = false;
    std::uint64_t damageBase = 0;
    std::uint32_t damageX = 0, damageY = 0, damageWidth = 0, damageHeight = 0;
};

// The realm's canvas records by canvas key, in key order.
using CanvasRecordTable = std::map<std::uint64_t, CanvasRecordFacts>;

// A frame set being built by one flush.
struct CanvasFrameSetDraft {
    std::shared_ptr<CanvasFrameSet> set;
    bool changed = false;
    // With SVG canvases on the executor: whether a candidate the plain rules refuse still replaces
    // the current binding of an SVG canvas.
    std::function<bool(const CanvasFrameBinding& candidate, const CanvasFrameBinding& current)> svgSupersedes;
};

// Whether the canvas takes part in the next executor present.
[[nodiscard]] bool presentsForDisplay(const CanvasPresentationState& state, std::uint64_t key,
                                      const CanvasRecordFacts& record);

// A stale executor binding: its canvas is executor-backed with a generation not yet presented, and
// will not be presented for display.
[[nodiscard]] bool dropStaleExecutorBinding(const CanvasPresentationState& state,
                                            const CanvasRecordTable& records,
                                            const CanvasFrameBinding& binding);

// Pending publications shown by a latched set the compositor has consumed are done with.
void acknowledgeConsumedPublications(CanvasPresentationState& state, const CanvasRecordTable& records);

// After a collected present: executor publications of canvases the present did not export are
// done with once a consumed latched set shows them.
void acknowledgeUnchangedLatchedPublications(CanvasPresentationState& state,
                                             std::span<const std::uint64_t> presentedCanvases);

// Whether the compositor has consumed the latched set.
[[nodiscard]] bool latchedFramesConsumed(const CanvasPresentationState& state);

// A new set over the bindings of the pending (else the latched) set, without canvases that have no
// record and without stale executor bindings; pending publications of vanished canvases go too.
[[nodiscard]] CanvasFrameSetDraft beginCanvasFrameSet(CanvasPresentationState& state,
                                                      const CanvasRecordTable& records);

// Puts a binding into the set: appended for a new canvas, else replacing the canvas's binding when
// it supersedes it. True when the set took it.
bool publishBinding(CanvasFrameSetDraft& draft, CanvasFrameBinding binding);

// Publishes a CPU canvas's own raster unless the set already shows this revision of it, with the
// record's damage when the set shows the revision that damage starts from (carrying forward the
// rectangles the set's binding knew since earlier revisions). With an executor client
// the publication stays pending until the compositor has consumed it. True when it published.
bool publishCanvasRaster(CanvasPresentationState& state, CanvasFrameSetDraft& draft, std::uint64_t key,
                         const CanvasRecordFacts& record, std::uint64_t ownerIdentity, bool hasClient);

// Publishes CPU pixels an executor present exported for a canvas, with the present's changed
// rectangle when the set shows the present that rectangle counts from (and the rectangles since
// the presents before it that the set's binding still knew). The set shares the pixels unless they
// are `realmRaster`, the canvas's own raster.
void publishPresentedPixels(CanvasPresentationState& state, CanvasFrameSetDraft& draft,
                            const canvas_cmd::PresentedCanvas& presented, std::uint64_t ownerIdentity,
                            const image_loader::DecodedImage* realmRaster = nullptr);

// Publishes a canvas version an executor present left at the shared-image broker.
void publishPresentedVersion(CanvasPresentationState& state, CanvasFrameSetDraft& draft, std::uint64_t key,
                             std::uint64_t version, std::uint64_t sequence, const canvas_cmd::GpuSource& source,
                             std::uint64_t ownerIdentity);

// Hands the set over: held back as the pending set when an export failed in this flush; otherwise
// latched with the next serial when it changed or a pending set existed, else discarded. Returns
// whether a new set was latched.
bool installCanvasFrameSet(CanvasPresentationState& state, CanvasFrameSetDraft draft, bool exportFailed);

} // namespace tovarin::dom_core::detail
