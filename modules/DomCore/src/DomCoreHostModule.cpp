#include "tovarin/dom_core/DomCoreHostModule.h"

#include "DomCorePrelude.h"
#include "DomCoreRealmControl.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace tovarin::dom_core {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

namespace {

constexpr std::array<std::string_view, 47> kHookNames = {
    "captureWebFontFetch", "setStylesheetBaseUrl", "applyViewport", "markParserInsertedScript",
    "markScriptStarted", "setCurrentScript", "resolveInitialFragment", "reportClassicError",
    "dispatchPageHide", "resourceSnapshot", "canvasSourceHandle", "applyPointerLockDecision",
    "applyPointerLockRelease", "applyFullscreenDecision", "applyFullscreenRelease", "applyClipboardResult",
    "flushLayout", "buildDisplayList", "clearSvgOwnerDamage", "layoutDebugSnapshot", "hitTest", "rawHitTest",
    "rawHover", "refreshHover", "selectInputTargetForRecord", "focus", "clearFocus", "releaseInputOwnership",
    "deliverResizeObservers", "selectInputTarget", "dispatchKeyboard", "dispatchTextCharacter",
    "dispatchTextComposition", "dispatchEditingCommand", "dispatchMouse", "dispatchPointer", "dispatchWheel",
    "dispatchFocus", "dispatchWindowPointerLeft", "applyGamepad", "applyImageResult", "releaseImageSvgLease",
    "imageWeakDeref", "bindSvgImageElementFromBuffer", "prepareSvgImageElement", "svgImageDocumentStats",
    "refreshBackgroundImageReferences",
};
static_assert(kHookNames.size() == detail::kHookCount);
static_assert(kHookNames[2] == "applyViewport");

constexpr std::array<std::string_view, 1> kDependencies = {web_events::WebEventsHostModule::ModuleName};

std::atomic<std::uint64_t> nextNativeObjectSession{1};

// What each native is served by here: most belong to subsystems (images, canvases, style, text,
// layout engines) that are reached through their own services and refuse until those exist.
enum class NativeKind : std::uint8_t {
    Unavailable,
    ReportUnsupportedCss,
    TextMeasureGeneration,
    LayoutBuffers,
    ComputeLayout,
    InvalidateLayout,
    StyleDeliveryStats,
    CompileEventHandler,
    RunClassicScript,
    CreateNamedPropertiesObject,
    SetNamedPropertyPresence,
};

struct NativeEntry {
    std::string_view member;
    std::string_view installedName;
    unsigned arity;
    NativeKind kind;
};

constexpr NativeEntry kNatives[] = {
    {"canvasContext", "domCoreCanvasContext", 1, NativeKind::Unavailable},
    {"canvasWebGlAvailable", "domCoreCanvasWebGlAvailable", 0, NativeKind::Unavailable},
    {"canvasWebGlContext", "domCoreCanvasWebGlContext", 2, NativeKind::Unavailable},
    {"canvasResized", "domCoreCanvasResized", 1, NativeKind::Unavailable},
    {"imageRegister", "domCoreImageRegister", 2, NativeKind::Unavailable},
    {"imageRelease", "domCoreImageRelease", 1, NativeKind::Unavailable},
    {"imageSweep", "domCoreImageSweep", 0, NativeKind::Unavailable},
    {"imageLoad", "domCoreImageLoad", 4, NativeKind::Unavailable},
    {"imageCancel", "domCoreImageCancel", 3, NativeKind::Unavailable},
    {"imageAttachment", "domCoreImageAttachment", 3, NativeKind::Unavailable},
    {"imageBitmapSnapshot", "domCoreImageBitmapSnapshot", 2, NativeKind::Unavailable},
    {"imageBitmapDecode", "domCoreImageBitmapDecode", 2, NativeKind::Unavailable},
    {"imageBitmapClose", "domCoreImageBitmapClose", 1, NativeKind::Unavailable},
    {"backgroundImageReference", "domCoreBackgroundImageReference", 2, NativeKind::Unavailable},
    {"backgroundImageAcquire", "domCoreBackgroundImageAcquire", 1, NativeKind::Unavailable},
    {"cursorApply", "domCoreCursorApply", 2, NativeKind::Unavailable},
    {"reportUnsupportedCss", "domCoreReportUnsupportedCss", 2, NativeKind::ReportUnsupportedCss},
    {"canvasRegister", "domCoreCanvasRegister", 1, NativeKind::Unavailable},
    {"canvasAssociateOwner", "domCoreCanvasAssociateOwner", 2, NativeKind::Unavailable},
    {"canvasClaimWebGpu", "domCoreCanvasClaimWebGpu", 3, NativeKind::Unavailable},
    {"canvasClaimWebGl", "domCoreCanvasClaimWebGl", 3, NativeKind::Unavailable},
    {"canvasRasterAcquire", "domCoreCanvasRasterAcquire", 4, NativeKind::Unavailable},
    {"canvasRasterResize", "domCoreCanvasRasterResize", 3, NativeKind::Unavailable},
    {"canvasRasterFill", "domCoreCanvasRasterFill", 6, NativeKind::Unavailable},
    {"canvasRasterClear", "domCoreCanvasRasterClear", 5, NativeKind::Unavailable},
    {"canvasRasterClearBounds", "domCoreCanvasRasterClearBounds", 5, NativeKind::Unavailable},
    {"canvasRasterStroke", "domCoreCanvasRasterStroke", 7, NativeKind::Unavailable},
    {"canvasRasterDraw", "domCoreCanvasRasterDraw", 4, NativeKind::Unavailable},
    {"canvasRasterDrawImage", "domCoreCanvasRasterDrawImage", 5, NativeKind::Unavailable},
    {"canvasRasterPut", "domCoreCanvasRasterPut", 6, NativeKind::Unavailable},
    {"canvasRasterGet", "domCoreCanvasRasterGet", 6, NativeKind::Unavailable},
    {"canvasRasterFillPath", "domCoreCanvasRasterFillPath", 4, NativeKind::Unavailable},
    {"canvasRasterStrokePath", "domCoreCanvasRasterStrokePath", 5, NativeKind::Unavailable},
    {"canvasRasterDrawScaled", "domCoreCanvasRasterDrawScaled", 4, NativeKind::Unavailable},
    {"canvasRasterDrawImageScaled", "domCoreCanvasRasterDrawImageScaled", 5, NativeKind::Unavailable},
    {"canvasRasterText", "domCoreCanvasRasterText", 6, NativeKind::Unavailable},
    {"canvasRasterEncodePng", "domCoreCanvasRasterEncodePng", 4, NativeKind::Unavailable},
    {"canvasRasterDataUrl", "domCoreCanvasRasterDataUrl", 4, NativeKind::Unavailable},
    {"canvasSerializeTransient", "domCoreCanvasSerializeTransient", 2, NativeKind::Unavailable},
    {"svgRasterStore", "domCoreSvgRasterStore", 5, NativeKind::Unavailable},
    {"svgImageSourceMetadata", "domCoreSvgImageSourceMetadata", 8, NativeKind::Unavailable},
    {"svgImageVariantStore", "domCoreSvgImageVariantStore", 5, NativeKind::Unavailable},
    {"svgImageConsumerStore", "domCoreSvgImageConsumerStore", 6, NativeKind::Unavailable},
    {"svgImageConsumerRelease", "domCoreSvgImageConsumerRelease", 1, NativeKind::Unavailable},
    {"canvasRelease", "domCoreCanvasRelease", 2, NativeKind::Unavailable},
    {"pointerLockRequest", "domCorePointerLockRequest", 3, NativeKind::Unavailable},
    {"clipboardRequest", "domCoreClipboardRequest", 3, NativeKind::Unavailable},
    {"fullscreenRequest", "domCoreFullscreenRequest", 3, NativeKind::Unavailable},
    {"fullscreenExit", "domCoreFullscreenExit", 2, NativeKind::Unavailable},
    {"fullscreenSettle", "domCoreFullscreenSettle", 2, NativeKind::Unavailable},
    {"webFont", "domCoreWebFont", 3, NativeKind::Unavailable},
    {"measureText", "domCoreMeasureText", 11, NativeKind::Unavailable},
    {"normalLineHeight", "domCoreNormalLineHeight", 7, NativeKind::Unavailable},
    {"layoutParagraph", "domCoreLayoutParagraph", 1, NativeKind::Unavailable},
    {"textMeasureGeneration", "domCoreTextMeasureGeneration", 0, NativeKind::TextMeasureGeneration},
    {"layoutBuffers", "domCoreLayoutBuffers", 2, NativeKind::LayoutBuffers},
    {"styleCompute", "domCoreStyleCompute", 2, NativeKind::Unavailable},
    {"deliveryStats", "domCoreStyleDeliveryStats", 0, NativeKind::StyleDeliveryStats},
    {"styleResolveUndisplayed", "domCoreStyleResolveUndisplayed", 3, NativeKind::Unavailable},
    {"stylePropertyNames", "domCoreStylePropertyNames", 0, NativeKind::Unavailable},
    {"styleClientChanged", "domCoreStyleClientChanged", 1, NativeKind::Unavailable},
    {"computeLayout", "domCoreComputeLayout", 5, NativeKind::ComputeLayout},
    {"invalidateLayout", "domCoreInvalidateLayout", 0, NativeKind::InvalidateLayout},
    {"reserveDisplayList", "domCoreReserveDisplayList", 5, NativeKind::Unavailable},
    {"updateDisplayListStrings", "domCoreUpdateDisplayListStrings", 1, NativeKind::Unavailable},
    {"textInputFocusChanged", "domCoreTextInputFocusChanged", 6, NativeKind::Unavailable},
    {"textInputEditMenuRequested", "domCoreTextInputEditMenuRequested", 4, NativeKind::Unavailable},
    {"pointerLockExit", "domCorePointerLockExit", 1, NativeKind::Unavailable},
    {"pointerLockSettle", "domCorePointerLockSettle", 2, NativeKind::Unavailable},
    {"compileEventHandler", "compileEventHandler", 6, NativeKind::CompileEventHandler},
    {"runClassicScript", "runClassicScript", 2, NativeKind::RunClassicScript},
    {"createNamedPropertiesObject", "createNamedPropertiesObject", 2, NativeKind::CreateNamedPropertiesObject},
    {"setNamedPropertyPresence", "setNamedPropertyPresence", 3, NativeKind::SetNamedPropertyPresence},
};
static_assert(std::size(kNatives) == 73);

void requireCount(const CallFrame& frame, std::string_view name, std::size_t least) {
    if (frame.size() < least) {
        throw NativeError(NativeErrorKind::TypeError,
                          std::string(name) + " requires " + std::to_string(least) + " argument" +
                              (least == 1 ? "" : "s"));
    }
}

std::shared_ptr<detail::RealmControl> lockControl(const std::weak_ptr<detail::RealmControl>& weak) {
    auto control = weak.lock();
    if (!control || !control->open) {
        throw NativeError(NativeErrorKind::InvalidStateError, "DOM core realm is closed");
    }
    return control;
}

std::vector<std::string> stringArray(Realm& realm, const ValueHandle& array) {
    std::vector<std::string> out;
    const auto length = static_cast<unsigned long>(realm.toNumber(realm.property(array, "length")));
    for (unsigned long i = 0; i < length; ++i) {
        out.push_back(realm.toString(realm.arrayElement(array, i)));
    }
    return out;
}

// The realm's HTML-script runner refuses sources over 64 KiB. The DOM script keeps that cap for
// inline script text itself; a longer source here is a fetched script (a bundle chunk), which runs
// through the plain classic-script path with the same result object.
ValueHandle runClassicScriptOutcome(Realm& realm, const std::string& source, const std::string& url) {
    constexpr std::size_t kHtmlScriptRunnerBytes = 65536;
    if (source.size() <= kHtmlScriptRunnerBytes) {
        return realm.runClassicScript(source, url, true);
    }
    bool failed = false;
    ValueHandle error;
    realm.evaluateClassicScript(source, url, [&](const js_runtime::Diagnostic&, const ValueHandle& thrown) {
        failed = true;
        error = thrown;
        return true;
    });
    ValueHandle outcome = realm.createObject();
    realm.setProperty(outcome, "failed", failed);
    if (failed) {
        realm.setProperty(outcome, "error", NativeValue(error));
    }
    return outcome;
}

NativeValue callNative(const NativeEntry& entry, const std::weak_ptr<detail::RealmControl>& weak,
                       const CallFrame& frame) {
    Realm& realm = *frame.realm();
    switch (entry.kind) {
    case NativeKind::Unavailable:
        throw NativeError(NativeErrorKind::NotSupportedError,
                          std::string(entry.installedName) + " is not available in this build.");
    case NativeKind::ReportUnsupportedCss:
        requireCount(frame, entry.installedName, 2);
        (void)lockControl(weak);
        return {};
    case NativeKind::TextMeasureGeneration: {
        auto control = lockControl(weak);
        std::lock_guard lock(control->mutex);
        return static_cast<double>(control->textMeasureGeneration);
    }
    case NativeKind::LayoutBuffers: {
        requireCount(frame, entry.installedName, 2);
        auto control = lockControl(weak);
        const double nodes = frame.argument(0).toNumber();
        const double texts = frame.argument(1).toNumber();
        std::lock_guard lock(control->mutex);
        // The layout engine reads these tables while it computes: they must not move under it.
        if (control->layoutComputing) {
            throw NativeError(NativeErrorKind::InvalidStateError,
                              "Layout buffers cannot grow while computeLayout runs.");
        }
        control->layoutNodeCapacity = std::max(control->layoutNodeCapacity, detail::clampToUint64(nodes));
        control->layoutTextCapacity = std::max(control->layoutTextCapacity, detail::clampToUint64(texts));
        return static_cast<double>(control->layoutNodeCapacity);
    }
    case NativeKind::ComputeLayout: {
        requireCount(frame, entry.installedName, 5);
        auto control = lockControl(weak);
        const ValueHandle measure = frame.argument(4).root();
        {
            std::lock_guard lock(control->mutex);
            if (control->layoutComputing) {
                throw NativeError(NativeErrorKind::InvalidStateError, "computeLayout is already running.");
            }
            control->layoutComputing = true;
        }
        struct Reset {
            detail::RealmControl& control;
            ~Reset() {
                std::lock_guard lock(control.mutex);
                control.layoutComputing = false;
            }
        } reset{*control};
        // Without the layout engine only the leaf-measure callback runs, once, with the guard up.
        if (realm.kind(measure) == ValueKind::Function) {
            (void)realm.call(measure, {});
        }
        return {};
    }
    case NativeKind::InvalidateLayout: {
        auto control = lockControl(weak);
        std::lock_guard lock(control->mutex);
        control->displayListDirty = true;
        return {};
    }
    case NativeKind::StyleDeliveryStats:
        return {};
    case NativeKind::CompileEventHandler: {
        requireCount(frame, entry.installedName, 6);
        const std::string body = frame.argument(0).toString();
        const std::vector<std::string> parameters = stringArray(realm, frame.argument(1).root());
        std::vector<ValueHandle> scopes;
        const ValueHandle scopeArray = frame.argument(2).root();
        if (realm.kind(scopeArray) == ValueKind::Object) {
            const auto length = static_cast<unsigned long>(realm.toNumber(realm.property(scopeArray, "length")));
            for (unsigned long i = 0; i < length; ++i) {
                scopes.push_back(realm.arrayElement(scopeArray, i));
            }
        }
        const std::string url = frame.argument(3).toString();
        const double line = frame.argument(4).toNumber();
        const std::string name = frame.argument(5).toString();
        return realm.compileFunction(body, parameters, scopes, url,
                                     static_cast<unsigned>(std::min<std::uint64_t>(detail::clampToUint64(line), 0xffffffffu)),
                                     name);
    }
    case NativeKind::RunClassicScript:
        requireCount(frame, entry.installedName, 2);
        return runClassicScriptOutcome(realm, frame.argument(0).toString(), frame.argument(1).toString());
    case NativeKind::CreateNamedPropertiesObject:
        requireCount(frame, entry.installedName, 2);
        return realm.createNamedPropertiesObject(frame.argument(0).root(), frame.argument(1).root());
    case NativeKind::SetNamedPropertyPresence:
        requireCount(frame, entry.installedName, 3);
        realm.setNamedPropertyPresence(frame.argument(0).root(), frame.argument(1).root(),
                                       frame.argument(2).toBoolean());
        return {};
    }
    return {};
}

ValueHandle viewportObject(Realm& realm, const ViewportState& viewport) {
    ValueHandle object = realm.createObject();
    realm.setProperty(object, "width", static_cast<double>(viewport.width));
    realm.setProperty(object, "height", static_cast<double>(viewport.height));
    realm.setProperty(object, "devicePixelRatio", viewport.devicePixelRatio);
    realm.setProperty(object, "rasterScale", viewport.rasterScale);
    realm.setProperty(object, "visibility", viewport.hidden() ? "hidden" : "visible");
    realm.setProperty(object, "maxTouchPoints", static_cast<double>(viewport.maxTouchPoints));
    realm.setProperty(object, "safeAreaInsetTop", viewport.safeAreaInsets.top);
    realm.setProperty(object, "safeAreaInsetRight", viewport.safeAreaInsets.right);
    realm.setProperty(object, "safeAreaInsetBottom", viewport.safeAreaInsets.bottom);
    realm.setProperty(object, "safeAreaInsetLeft", viewport.safeAreaInsets.left);
    realm.setProperty(object, "keyboardInsetTop", viewport.keyboardInsets.top);
    realm.setProperty(object, "keyboardInsetRight", viewport.keyboardInsets.right);
    realm.setProperty(object, "keyboardInsetBottom", viewport.keyboardInsets.bottom);
    realm.setProperty(object, "keyboardInsetLeft", viewport.keyboardInsets.left);
    realm.setProperty(object, "shellUiRegions", shellUiRegionsValue(realm, viewport));
    return object;
}

// Saves and restores the realm's view of which natives the bootstrap made.
class NativeMarkScope {
public:
    NativeMarkScope() : saved_(bootstrapNativeMark) { bootstrapNativeMark = true; }
    ~NativeMarkScope() { bootstrapNativeMark = saved_; }
    NativeMarkScope(const NativeMarkScope&) = delete;
    NativeMarkScope& operator=(const NativeMarkScope&) = delete;
    static thread_local bool bootstrapNativeMark;

private:
    bool saved_;
};
thread_local bool NativeMarkScope::bootstrapNativeMark = false;

} // namespace

namespace detail {

std::optional<std::string> uiWebContractMismatch(std::uint32_t reported) {
    if (reported == kUiWebContractVersion) {
        return std::nullopt;
    }
    return "The linked ui_web archive implements payload contract version " + std::to_string(reported) +
           " but this build was compiled against version " + std::to_string(kUiWebContractVersion) +
           ". Rebuild the ui_web archive from this source tree instead of linking a stale one.";
}

std::uint64_t clampToUint64(double value) noexcept {
    if (!(value > 0.0)) {
        return 0;
    }
    // 2^64 is exact as a double; anything at or above it cannot be converted.
    if (value >= 18446744073709551616.0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(value);
}


ValueHandle buildBootstrap(Realm& realm, const DomCoreOptions& options, const std::shared_ptr<RealmControl>& control,
                           const ValueHandle& events) {
    const DomCoreOptions& options_ = options;
    const std::weak_ptr<RealmControl> weak = control;
    std::vector<std::pair<std::string_view, ValueHandle>> natives;
    ValueHandle styleCompute;
    for (const NativeEntry& entry : kNatives) {
        const NativeEntry* pointer = &entry;
        ValueHandle function = realm.createFunction(
            std::string(entry.installedName), entry.arity,
            [pointer, weak](const CallFrame& frame) { return callNative(*pointer, weak, frame); });
        if (entry.member == "styleCompute") {
            styleCompute = function;
        }
        if (entry.member == "deliveryStats") {
            realm.setProperty(styleCompute, "deliveryStats", function);
            continue;
        }
        natives.emplace_back(entry.member, std::move(function));
    }
    const auto nativeNamed = [&](std::string_view member) -> ValueHandle {
        for (const auto& [name, function] : natives) {
            if (name == member) {
                return function;
            }
        }
        throw std::logic_error("DOM native missing: " + std::string(member));
    };

    ValueHandle bootstrap = realm.createObject();
    const auto set = [&](std::string_view member, NativeValue value) { realm.setProperty(bootstrap, member, std::move(value)); };
    const auto setNatives = [&](std::initializer_list<std::string_view> members) {
        for (std::string_view member : members) {
            set(member, nativeNamed(member));
        }
    };
    set("installWindowInterface", true);
    setNatives({"compileEventHandler", "runClassicScript", "createNamedPropertiesObject", "setNamedPropertyPresence"});
    const unsigned threads = std::thread::hardware_concurrency();
    set("hardwareConcurrency", static_cast<double>(threads == 0 ? 1 : threads));
    set("initialViewport", viewportObject(realm, options_.initialViewport));
    set("documentBaseURI", options_.documentBaseURI);
    set("textControlsEnabled", options_.textControlsEnabled);
    setNatives({"canvasContext", "canvasWebGlContext", "canvasWebGlAvailable", "canvasResized", "canvasRegister",
                "canvasAssociateOwner", "canvasClaimWebGpu", "canvasClaimWebGl", "canvasRasterAcquire",
                "canvasRasterResize", "canvasRasterFill", "canvasRasterClear", "canvasRasterClearBounds",
                "canvasRasterStroke", "canvasRasterDraw", "canvasRasterDrawImage", "canvasRasterPut",
                "canvasRasterGet", "canvasRasterFillPath", "canvasRasterStrokePath", "canvasRasterDrawScaled",
                "canvasRasterDrawImageScaled", "canvasRasterText", "canvasRasterEncodePng", "canvasRasterDataUrl",
                "canvasSerializeTransient", "svgRasterStore", "svgImageSourceMetadata", "svgImageVariantStore",
                "svgImageConsumerStore", "svgImageConsumerRelease", "canvasRelease", "imageRegister",
                "imageRelease", "imageSweep"});
    set("imageRequestDeadline", true);
    set("privateSvgImageSources", options_.privateSvgImageSources);
    setNatives({"imageLoad", "imageCancel", "imageAttachment", "backgroundImageReference", "imageBitmapDecode",
                "imageBitmapSnapshot", "imageBitmapClose", "backgroundImageAcquire", "cursorApply",
                "reportUnsupportedCss", "pointerLockRequest", "pointerLockExit", "pointerLockSettle",
                "clipboardRequest"});
    set("primaryShortcut", options_.primaryShortcutMeta ? "meta" : "control");
    setNatives({"textInputFocusChanged", "textInputEditMenuRequested"});
    set("fullscreenAvailable", options_.fullscreenEnabled && static_cast<bool>(options_.fullscreenHandler));
    setNatives({"fullscreenRequest", "fullscreenExit", "fullscreenSettle", "webFont", "measureText",
                "normalLineHeight", "layoutParagraph"});
    set("textMeasureBuffer", control->textMeasureBuffer);
    set("alwaysResolveLayout", options_.alwaysResolveLayout);
    set("styleDiffLog", options_.styleDiffLog);
    set("styleInvalidation", options_.styleInvalidation);
    set("styleSnapshots", options_.styleSnapshots);
    set("styleDelta", options_.styleDelta);
    set("svgLayerNodes", options_.svgLayerNodes);
    if (options_.svgLayerNodes) {
        set("svgRealmEpoch", std::to_string(realm.generation().generation));
    }
    setNatives({"layoutBuffers", "textMeasureGeneration", "computeLayout", "styleCompute", "styleResolveUndisplayed",
                "styleClientChanged", "stylePropertyNames", "invalidateLayout"});
    set("displayListBuffer", control->displayListBuffer);
    setNatives({"reserveDisplayList", "updateDisplayListStrings"});
    set("events", events);

    return bootstrap;
}

std::size_t displayListDoubles(const RealmControl& control) {
    return 15 + 84 * control.displayListItems + 15 * control.clipNodes + 8 * control.transformNodes +
           10 * control.effectNodes + 28 * control.filterOperations;
}

} // namespace detail

std::span<const std::string_view> domCoreHookNames() noexcept { return kHookNames; }

DomCoreRealmState::DomCoreRealmState(std::shared_ptr<detail::RealmControl> control) : control_(std::move(control)) {}

DomCoreRealmState::~DomCoreRealmState() { close(); }

void DomCoreRealmState::close() {
    std::function<void()> closed;
    {
        std::lock_guard lock(control_->mutex);
        if (!control_->open) {
            return;
        }
        control_->open = false;
        for (ValueHandle& hook : control_->hooks) {
            hook = ValueHandle();
        }
        control_->displayListBuffer = ValueHandle();
        control_->textMeasureBuffer = ValueHandle();
        closed = std::move(control_->realmClosedHandler);
    }
    if (closed) {
        try {
            closed();
        } catch (...) {
            // A host handler's failure never reaches the realm's teardown.
        }
    }
}

bool DomCoreRealmState::isOpen() const {
    std::lock_guard lock(control_->mutex);
    return control_->open;
}

std::uint64_t DomCoreRealmState::nativeObjectSession() const { return control_->nativeObjectSession; }

bool DomCoreRealmState::takeDisplayListDirty() {
    std::lock_guard lock(control_->mutex);
    const bool dirty = control_->displayListDirty;
    control_->displayListDirty = false;
    return dirty;
}

ValueHandle DomCoreRealmState::hook(std::string_view name) const {
    std::size_t index = 0;
    while (index < kHookNames.size() && kHookNames[index] != name) {
        ++index;
    }
    if (index == kHookNames.size()) {
        throw std::invalid_argument("Unknown DOM hook " + std::string(name));
    }
    std::lock_guard lock(control_->mutex);
    if (!control_->open) {
        throw std::logic_error("DOM core realm is closed");
    }
    return control_->hooks[index];
}

ValueHandle DomCoreRealmState::buildDisplayList() {
    control_->realm->requireOwnerThread();
    {
        std::lock_guard lock(control_->mutex);
        control_->displayListDirty = false;
    }
    return callHook("buildDisplayList", {});
}

ValueHandle DomCoreRealmState::callHook(std::string_view name, std::span<const NativeValue> arguments) {
    control_->realm->requireOwnerThread();
    const ValueHandle function = hook(name);
    if (function.empty() || control_->realm->kind(function) != ValueKind::Function) {
        throw std::logic_error("DOM hook " + std::string(name) + " is not a function");
    }
    return control_->realm->call(function, arguments);
}

DomCoreHostModule::DomCoreHostModule(DomCoreOptions options) : options_(std::move(options)) {
    if (auto mismatch = detail::uiWebContractMismatch(options_.uiWebContractVersion.value_or(kUiWebContractVersion))) {
        throw std::runtime_error(*mismatch);
    }
    validateViewport(options_.initialViewport);
}

std::span<const std::string_view> DomCoreHostModule::dependencies() const { return kDependencies; }

std::unique_ptr<js_runtime::HostModuleState> DomCoreHostModule::install(Realm& realm) const {
    realm.requireOwnerThread();
    NativeMarkScope mark;

    auto control = std::make_shared<detail::RealmControl>();
    control->realm = &realm;
    control->realmName = std::string(realm.name());
    control->generation = realm.generation();
    control->nativeObjectSession =
        (nextNativeObjectSession.fetch_add(1) & 0x0000ffffffffffffULL) | (0xD0C0ULL << 48);
    control->completionPort = realm.completionPort();
    control->diagnosticSink = realm.diagnosticSink();
    control->realmClosedHandler = options_.realmClosedHandler;
    control->fullscreenHandler = options_.fullscreenHandler;
    control->cursorImagesEnabled = options_.cursorImagesEnabled;
    control->fullscreenEnabled = options_.fullscreenEnabled;
    control->decodedImageBudgetBytes = options_.decodedImageBudgetBytes;
    control->canvasFlushSwitch = options_.canvasFlushSwitch;

    control->displayListStorage = std::make_shared<std::vector<double>>(detail::displayListDoubles(*control), 0.0);
    control->displayListBuffer =
        realm.createExternalArrayBuffer(std::make_shared<detail::DisplayListBufferBacking>(control->displayListStorage));
    control->textMeasureStorage = std::make_shared<std::vector<double>>(6, 0.0);
    control->textMeasureBuffer =
        realm.createExternalArrayBuffer(std::make_shared<detail::DisplayListBufferBacking>(control->textMeasureStorage));

    auto state = std::make_unique<DomCoreRealmState>(control);
    // The web-events state must be there before anything is published.
    const ValueHandle events = web_events::webEventsInternals(realm);

    const ValueHandle bootstrap = detail::buildBootstrap(realm, options_, control, events);
    realm.setGlobal("__domCoreBootstrap", bootstrap);
    ValueHandle hooks = realm.evaluate(detail::domCorePrelude(), std::string(detail::domCorePreludeSourceUrl()));

    std::vector<ValueHandle> read(kHookNames.size());
    for (std::size_t i = 0; i < kHookNames.size(); ++i) {
        if (kHookNames[i] == "clearSvgOwnerDamage" && !options_.svgLayerNodes) {
            continue;
        }
        read[i] = realm.property(hooks, kHookNames[i]);
    }
    {
        std::lock_guard lock(control->mutex);
        for (std::size_t i = 0; i < read.size(); ++i) {
            control->hooks[i] = std::move(read[i]);
        }
    }
    return state;
}

void DomCoreHostModule::teardown(Realm& realm, js_runtime::HostModuleState& state) const {
    (void)realm;
    if (auto* dom = dynamic_cast<DomCoreRealmState*>(&state)) {
        dom->close();
    }
}

namespace detail {

std::string preludeLocation(unsigned line) {
    for (const PreludeModuleLines& module : domCorePreludeLineMap()) {
        if (line >= module.firstLine && line < module.firstLine + module.lines) {
            return std::string(module.module) + ":" + std::to_string(line - module.firstLine + 1);
        }
    }
    return {};
}

} // namespace detail

} // namespace tovarin::dom_core
