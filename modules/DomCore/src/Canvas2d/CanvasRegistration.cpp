/*
 * Gives canvas elements numeric identities, keeps one record for each in the realm, and takes the
 * records down again on release or when the realm closes. The natives find the realm through a
 * weak pointer, and those that claim or release a canvas also check that the element passed is the
 * one registered under the identity. Context and resize requests go to functions the host has
 * installed in slots of the same canvas state; they are copied first and run without the realm
 * mutex held by the native. The DomCoreRealmState methods at the end fill and empty those slots
 * and count the canvases by back end.
 */
#include "Canvas2d/CanvasRegistration.h"

#include "Canvas2d/CanvasClipMasks.h"
#include "Canvas2d/CanvasNativeNames.h"
#include "Canvas2d/CanvasRaster.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/CanvasRecording.h"
#include "Canvas2d/RecordedCanvasCommands.h"
#include "Canvas2d/SvgCanvasStore.h"
#include "DomCoreRealmControl.h"
#include "HostSlots.h"
#include "LayoutBridge/CanvasPaintFlush.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <stdexcept>
#include <utility>

namespace tovarin::dom_core {

namespace detail {

namespace {

// Matches the upper limit that canvasIdentityArgument accepts; an identity above it could be
// handed out but never passed back in.
constexpr std::uint64_t kMaxCanvasIdentity = 9007199254740991ULL;

void requireReceiver(const CanvasRasterRecord& record, const CallFrame& frame, std::size_t index) {
    // An identity is a plain number that script can pass with any element. Requiring the
    // registered element keeps a mismatched pair from changing another canvas's record.
    if (!frame.argument(index).strictlyEquals(record.element)) {
        throw NativeError(NativeErrorKind::TypeError, "Canvas identity does not match its receiver");
    }
}

} // namespace

NativeValue canvasRegisterNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 1 || !canvasObjectArgument(frame, 0)) {
        throw NativeError(NativeErrorKind::TypeError, "Canvas registration requires an element");
    }
    const auto control = liveCanvasControl(weak);
    if (!control) {
        throw NativeError(NativeErrorKind::InvalidStateError, "DOM core realm is closed");
    }
    // The rooted handle outlives this call's frame. It moves into the record, where
    // requireReceiver compares later arguments with it.
    ValueHandle handle = frame.argument(0).root();
    std::lock_guard lock(control->mutex);
    CanvasRealmState& canvas = control->canvas;
    // Tested before the increment, so the limit itself is still issued and the next request fails.
    // The counter only goes up here, so a released identity is not handed out again.
    if (canvas.nextCanvasIdentity > kMaxCanvasIdentity) {
        throw NativeError(NativeErrorKind::RangeError, "DOM canvas element identity space is exhausted");
    }
    const std::uint64_t identity = canvas.nextCanvasIdentity++;
    CanvasRasterRecord record;
    // The record gets clip and shadow caches of its own, so they are not shared with other
    // canvases.
    record.clipCache = std::make_shared<CanvasClipCache>();
    record.shadowCache = std::make_shared<PathAlphaMaskShadowCache>();
    record.element = std::move(handle);
    canvas.records.emplace(identity, std::move(record));
    // The limit above ensures that the identity converts to a double exactly.
    return static_cast<double>(identity);
}

NativeValue canvasAssociateOwnerNative(const CallFrame& frame) {
    if (frame.size() != 2 || !canvasObjectArgument(frame, 0) || !canvasObjectArgument(frame, 1)) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Canvas owner association requires an owner and handle");
    }
    return {};
}

// Mode 0 means unclaimed. The first committed claim fixes the API, after which the same API may
// claim again and a different one gets false. Without commit the call only asks whether a claim
// would succeed.
NativeValue canvasClaimNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame,
                              std::uint8_t api) {
    if (frame.size() != 3 || !canvasObjectArgument(frame, 1) ||
        frame.argument(2).kind() != ValueKind::Boolean) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Canvas context claim requires an identity, element, and commit flag");
    }
    // Arguments are read before the realm is looked up, so malformed ones throw even when the
    // realm has closed.
    const std::uint64_t identity = canvasIdentityArgument(frame, 0);
    const bool commit = frame.argument(2).boolean();
    const auto control = liveCanvasControl(weak);
    if (!control) {
        return false;
    }
    std::lock_guard lock(control->mutex);
    CanvasRasterRecord& record = canvasRecord(*control, identity);
    requireReceiver(record, frame, 1);
    if (record.mode != 0 && record.mode != api) {
        return false;
    }
    if (commit) {
        // The test and this write happen under one lock, so no other claim can come between them.
        record.mode = api;
    }
    return true;
}

NativeValue canvasContextNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 1) {
        throw NativeError(NativeErrorKind::TypeError, "Canvas context request requires a canvas");
    }
    const auto control = liveCanvasControl(weak);
    if (!control) {
        return nullptr;
    }
    // The call below runs on a copy, so the provider stays valid even if its slot is emptied while
    // it runs. A closed realm and an empty slot both give script null.
    const CanvasContextProvider provider = copyHostSlot(*control, control->canvas.contextProvider);
    if (!provider) {
        return nullptr;
    }
    return provider(*frame.realm(), frame.argument(0).root());
}

NativeValue canvasWebGlContextNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 2) {
        throw NativeError(NativeErrorKind::TypeError, "Canvas context request requires a canvas");
    }
    const auto control = liveCanvasControl(weak);
    if (!control) {
        return nullptr;
    }
    const CanvasWebGlContextProvider provider = copyHostSlot(*control, control->canvas.webGlContextProvider);
    if (!provider) {
        return nullptr;
    }
    // Missing or primitive attributes are replaced by a new empty object, so the provider receives
    // an object either way.
    const ValueHandle attributes =
        canvasObjectArgument(frame, 1) ? frame.argument(1).root() : frame.realm()->createObject();
    return provider(*frame.realm(), frame.argument(0).root(), attributes);
}

NativeValue canvasWebGlAvailableNative(const std::weak_ptr<RealmControl>& weak) {
    const auto control = liveCanvasControl(weak);
    if (!control) {
        return false;
    }
    std::lock_guard lock(control->mutex);
    // Reports only that a provider is installed. It is not called, so a later context request may
    // still fail.
    return static_cast<bool>(control->canvas.webGlContextProvider);
}

NativeValue canvasResizedNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 1) {
        throw NativeError(NativeErrorKind::TypeError, "Canvas resize notification requires a canvas");
    }
    const auto control = liveCanvasControl(weak);
    if (!control) {
        return nullptr;
    }
    CanvasResizeObserver canvasObserver;
    CanvasResizeObserver webGlObserver;
    {
        // Both observers are copied in one locked block and called after it ends. An observer may
        // therefore call back into code that takes this mutex, such as removeCanvasResizeObserver.
        std::lock_guard lock(control->mutex);
        canvasObserver = control->canvas.resizeObserver;
        webGlObserver = control->canvas.webGlResizeObserver;
    }
    const ValueHandle element = frame.argument(0).root();
    // The observers run in a fixed order, and an exception from the first keeps the second from
    // running.
    if (canvasObserver) {
        canvasObserver(*frame.realm(), element);
    }
    if (webGlObserver) {
        webGlObserver(*frame.realm(), element);
    }
    return nullptr;
}

// The order of steps matters: pending presentation is flushed and outside resources are let go
// while the record still exists, then the record is erased, then the tables keyed by its identity
// are cleaned.
NativeValue canvasReleaseNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 2 || !canvasObjectArgument(frame, 1)) {
        throw NativeError(NativeErrorKind::TypeError, "Canvas release requires an identity and element");
    }
    const std::uint64_t identity = canvasIdentityArgument(frame, 0);
    const auto control = liveCanvasControl(weak);
    if (!control) {
        return {};
    }
    std::lock_guard lock(control->mutex);
    CanvasRealmState& canvas = control->canvas;
    const auto found = canvas.records.find(identity);
    // Releasing an identity that is already gone does nothing, and the element is not compared in
    // that case.
    if (found == canvas.records.end()) {
        return {};
    }
    CanvasRasterRecord& record = found->second;
    requireReceiver(record, frame, 1);
    // Presentation work pending for this or other canvases is done before the record goes.
    underCanvasErrors([&] { flushCanvasPaint(*control, true, false); });
    // Tells the engine that this element no longer holds memory outside its heap. It needs
    // record.element, so it must come before the erase.
    frame.realm()->setExternalMemoryPressure(record.element, 0);
    // A canvas that never got a raster, or one drawn on the CPU, has nothing to release at the GPU
    // client.
    if (canvasOnGpu(*control, record) && record.raster) {
        underCanvasErrors([&] { canvas.gpu->release(identity); });
    }
    // An SVG canvas's drawing and layer canvases go with it.
    underCanvasErrors([&] { finishSvgCanvas(*control, record); });
    control->canvasPresentation.svgCanvasKeys.erase(identity);
    // Copied out because erasing the record below leaves the record reference dangling.
    const CanvasCpuReason reason = record.cpuReason;
    // Destroying the record waits for its recorded paint; queued closures keep the raster alive.
    canvas.records.erase(found);
    // Without these erasures the tables would still name a canvas that has no record;
    // keepGpuBoundCanvases, for one, throws on such an identity.
    canvas.gpuDirty.erase(identity);
    canvas.presented.erase(identity);
    canvas.settlementRetries.erase(identity);
    // Script gets the number of these four reasons and 0 for any other, so it can tell when the
    // canvas was on the CPU for one of them.
    switch (reason) {
    case CanvasCpuReason::WillReadFrequently:
    case CanvasCpuReason::FrequentReadback:
    case CanvasCpuReason::GpuCanvasFailure:
    case CanvasCpuReason::ScriptReason:
        return static_cast<double>(reason);
    default:
        return 0.0;
    }
}

// Nothing may escape from here, so failures are caught per canvas and per step: a failed flush
// does not stop the GPU release, and one bad canvas does not stop the rest.
void closeCanvasRealmState(RealmControl& control) noexcept {
    CanvasRealmState& canvas = control.canvas;
    for (auto& [identity, record] : canvas.records) {
        try {
            // Queued paint is finished first, while the record and its raster are still in place.
            if (record.recorded) {
                (void)record.recorded->flush();
            }
        } catch (...) {
            // Paint that failed is dropped with its canvas.
        }
        try {
            // The engine is only called from the realm's own thread. On another thread, or with no
            // realm left, the memory report is skipped and the rest of the teardown goes on.
            if (record.raster && control.realm != nullptr && control.realm->ownsCurrentThread()) {
                control.realm->setExternalMemoryPressure(record.element, 0);
            }
            if (canvas.gpu && record.onGpu != 0) {
                canvas.gpu->release(identity);
            }
        } catch (...) {
        }
    }
    // Records go after the loop and the GPU client after them, because the release calls above
    // still need the client.
    canvas.records.clear();
    canvas.gpuDirty.clear();
    canvas.presented.clear();
    canvas.settlementRetries.clear();
    canvas.gpu.reset();
    // Emptied slots make later context requests return null and keep the host's functions from
    // outliving the realm's canvases.
    canvas.contextProvider = nullptr;
    canvas.resizeObserver = nullptr;
    canvas.webGlContextProvider = nullptr;
    canvas.webGlResizeObserver = nullptr;
    canvas.webGlSnapshot = nullptr;
}

} // namespace detail

namespace {

using detail::foreignThread;
using detail::SlotMessages;

// The three texts cover a missing function, a call from the wrong thread and a slot already in
// use. The 2D and WebGL slots share them, so a message does not say which of the two was meant.
constexpr SlotMessages kContextProvider{"Canvas context provider is required",
                                        "Canvas context provider must be installed on the realm owner thread",
                                        "Canvas context provider is already installed"};
constexpr SlotMessages kResizeObserver{"Canvas resize observer is required",
                                       "Canvas resize observer must be installed on the realm owner thread",
                                       "Canvas resize observer is already installed"};
constexpr SlotMessages kSnapshotProvider{
    "Canvas snapshot provider is required",
    "Canvas snapshot provider must be installed on the realm owner thread",
    "Canvas snapshot provider is already installed"};

// The member pointer selects the slot, so one template serves all five. The checks behind the
// messages are left to installHostSlot.
template <class Function>
void installSlot(detail::RealmControl& control, Function detail::CanvasRealmState::*slot, Function provider,
                 const SlotMessages& messages) {
    detail::installHostSlot(control, control.canvas.*slot, std::move(provider), messages, [] {});
}

// The old function is destroyed after the mutex is released.
template <class Function>
void removeSlot(detail::RealmControl& control, Function detail::CanvasRealmState::*slot) noexcept {
    // Declared outside the try block so that it outlives the lock guard. The function's destructor
    // may run host code, which could otherwise try to take the mutex again.
    Function old;
    try {
        std::lock_guard lock(control.mutex);
        // While the realm is open, a call from another thread is silently ignored. Once it is
        // closed, any thread may empty the slot.
        if (control.open && foreignThread(control)) {
            return;
        }
        old = std::move(control.canvas.*slot);
        // A moved-from function has no guaranteed state, so the slot is set to null explicitly;
        // the natives test it for emptiness.
        control.canvas.*slot = nullptr;
    } catch (...) {
    }
}

} // namespace

void DomCoreRealmState::installCanvasContextProvider(CanvasContextProvider provider) {
    installSlot(*control_, &detail::CanvasRealmState::contextProvider, std::move(provider), kContextProvider);
}
// Removing from an empty slot does no harm, so the host can call this without tracking whether it
// installed a provider.
void DomCoreRealmState::removeCanvasContextProvider() noexcept {
    removeSlot(*control_, &detail::CanvasRealmState::contextProvider);
}
void DomCoreRealmState::installCanvasResizeObserver(CanvasResizeObserver observer) {
    installSlot(*control_, &detail::CanvasRealmState::resizeObserver, std::move(observer), kResizeObserver);
}
void DomCoreRealmState::removeCanvasResizeObserver() noexcept {
    removeSlot(*control_, &detail::CanvasRealmState::resizeObserver);
}
void DomCoreRealmState::installCanvasWebGlContextProvider(CanvasWebGlContextProvider provider) {
    installSlot(*control_, &detail::CanvasRealmState::webGlContextProvider, std::move(provider),
                kContextProvider);
}
void DomCoreRealmState::removeCanvasWebGlContextProvider() noexcept {
    removeSlot(*control_, &detail::CanvasRealmState::webGlContextProvider);
}
void DomCoreRealmState::installCanvasWebGlResizeObserver(CanvasResizeObserver observer) {
    installSlot(*control_, &detail::CanvasRealmState::webGlResizeObserver, std::move(observer),
                kResizeObserver);
}
void DomCoreRealmState::removeCanvasWebGlResizeObserver() noexcept {
    removeSlot(*control_, &detail::CanvasRealmState::webGlResizeObserver);
}
void DomCoreRealmState::installCanvasWebGlSnapshot(CanvasWebGlSnapshotProvider provider) {
    installSlot(*control_, &detail::CanvasRealmState::webGlSnapshot, std::move(provider), kSnapshotProvider);
}
void DomCoreRealmState::removeCanvasWebGlSnapshot() noexcept {
    removeSlot(*control_, &detail::CanvasRealmState::webGlSnapshot);
}

CanvasBackendStats DomCoreRealmState::canvasBackendStats() const {
    CanvasBackendStats stats;
    std::lock_guard lock(control_->mutex);
    // A closed realm gives the default statistics, not an error.
    if (!control_->open) {
        return stats;
    }
    const detail::CanvasBackendCounters& counters = control_->canvas.counters;
    stats.gpuAcquisitions = counters.gpuAcquisitions;
    stats.willReadFrequentlyAcquisitions = counters.willReadFrequentlyAcquisitions;
    stats.frequentReadbackDemotions = counters.frequentReadbackDemotions;
    stats.gpuFailureDemotions = counters.gpuFailureDemotions;
    stats.gpuReadbacks = counters.gpuReadbacks;
    // Copied entry by entry, so the array in stats must have at least as many entries as the
    // counters' array.
    for (std::size_t i = 0; i < counters.svgGpuFallbacks.size(); ++i) {
        stats.svgGpuFallbacks[i] = counters.svgGpuFallbacks[i];
    }
    for (const auto& [identity, record] : control_->canvas.records) {
        // Only canvases claimed with mode 1 that have a raster are counted; SVG canvases are left
        // out. The totals can therefore be smaller than the number of records.
        if (record.mode != 1 || !record.raster || record.svgCanvas != 0) {
            continue;
        }
        // The conditional picks which counter to increment. Two mode 1 canvases with rasters, one
        // on the GPU and one not, plus a mode 2 canvas, give gpuCanvases 1 and cpuCanvases 1.
        ++(record.onGpu != 0 ? stats.gpuCanvases : stats.cpuCanvases);
    }
    return stats;
}

} // namespace tovarin::dom_core
