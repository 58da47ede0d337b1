#pragma once

// The per-realm record the DOM natives, the realm state and (later) the host ports share. Its
// mutex guards everything another thread may read; script values are touched on the owner thread.

#include "Canvas2d/CanvasRealmState.h"
#include "Canvas2d/SvgRealmState.h"
#include "Images/DecodedImages.h"
#include "LayoutBridge/CanvasPresentationState.h"
#include "tovarin/canvas_cmd/Executor.h"
#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/LayoutNatives.h"
#include "tovarin/dom_core/TextRaster.h"
#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/Promise.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::dom_core::detail {

struct RealmInputControl;
class ImageDecodeQueue;

inline constexpr std::size_t kHookCount = 50;
// The hook object's members, in the order the realm record keeps them.
inline constexpr std::array<std::string_view, kHookCount> kHookNames = {
    "captureWebFontFetch",
    "setStylesheetBaseUrl",
    "applyViewport",
    "markParserInsertedScript",
    "markScriptStarted",
    "setCurrentScript",
    "resolveInitialFragment",
    "reportClassicError",
    "dispatchPageHide",
    "resourceSnapshot",
    "canvasSourceHandle",
    "applyPointerLockDecision",
    "applyPointerLockRelease",
    "applyFullscreenDecision",
    "applyFullscreenRelease",
    "applyClipboardResult",
    "flushLayout",
    "buildDisplayList",
    "clearSvgOwnerDamage",
    "layoutDebugSnapshot",
    "hitTest",
    "rawHitTest",
    "rawHover",
    "refreshHover",
    "selectInputTargetForRecord",
    "focus",
    "clearFocus",
    "releaseInputOwnership",
    "deliverResizeObservers",
    "selectInputTarget",
    "dispatchKeyboard",
    "dispatchTextCharacter",
    "dispatchTextComposition",
    "dispatchEditingCommand",
    "dispatchMouse",
    "dispatchPointer",
    "dispatchWheel",
    "dispatchFocus",
    "dispatchWindowPointerLeft",
    "applyGamepad",
    "applyImageResult",
    "releaseImageSvgLease",
    "imageWeakDeref",
    "bindSvgImageElementFromText",
    "prepareSvgImageElement",
    "svgImageDocumentStats",
    "refreshBackgroundImageReferences",
    "imageSource",
    "userAgentCascadeRewrite",
    "frameCounters",
};
static_assert(!kHookNames.back().empty(), "every hook has a name");
// A hook's position by name; a name the table lacks does not compile.
consteval std::size_t hookIndex(std::string_view name) {
    for (std::size_t i = 0; i < kHookNames.size(); ++i) {
        if (kHookNames[i] == name) {
            return i;
        }
    }
    throw "no such DOM hook";
}

// A vector of doubles shared with the script as an ArrayBuffer, without copying.
class DisplayListBufferBacking final : public js_runtime::ExternalArrayBufferBacking {
public:
    explicit DisplayListBufferBacking(std::shared_ptr<std::vector<double>> storage) : storage_(std::move(storage)) {}
    std::uint8_t* data() override { return reinterpret_cast<std::uint8_t*>(storage_->data()); }
    [[nodiscard]] std::size_t size() const override { return storage_->size() * sizeof(double); }

private:
    std::shared_ptr<std::vector<double>> storage_;
};

// A fullscreen or pointer-lock request the host has not had settled yet: the requesting element
// and the promise the script got.
struct PendingHostRequest {
    js_runtime::ValueHandle element;
    js_runtime::PromiseResolver resolver;
};
using PendingPointerLock = PendingHostRequest;
using PendingFullscreen = PendingHostRequest;

// The canvas text provider held once and shared: a native takes its copy under the realm mutex
// and calls it without, and copying the function itself allocated its closure at every draw and
// measure. Assigned from the function as the field was.
class SharedCanvasTextProvider {
public:
    SharedCanvasTextProvider& operator=(CanvasTextRasterProvider provider) {
        shared_ = provider ? std::make_shared<const CanvasTextRasterProvider>(std::move(provider)) : nullptr;
        return *this;
    }
    SharedCanvasTextProvider& operator=(std::nullptr_t) {
        shared_.reset();
        return *this;
    }
    explicit operator bool() const noexcept { return shared_ != nullptr; }
    // Empty for none.
    const CanvasTextRasterProvider& function() const noexcept {
        static const CanvasTextRasterProvider none;
        return shared_ ? *shared_ : none;
    }
    CanvasTextRasterResult operator()(const CanvasTextRasterRequest& request) const {
        return (*shared_)(request);
    }

private:
    std::shared_ptr<const CanvasTextRasterProvider> shared_;
};

struct RealmControl {
    // The realm's memory ledger, which the raster ledger shares, read without the mutex; and the
    // module's lazily built canvas executor (set at install, never changed), which the canvas
    // natives build before they take the mutex. The executor client is `canvas.gpu`.
    std::shared_ptr<canvas_cmd::RealmMemoryLedger> memoryLedger;
    std::shared_ptr<DomCoreHostModule::LazyCanvasExecutor> lazyCanvasExecutor;
    std::mutex mutex;
    bool open = true;
    js_runtime::Realm* realm = nullptr;
    std::string realmName;
    js_runtime::RealmGeneration generation;
    std::uint64_t nativeObjectSession = 0;
    std::optional<js_runtime::CompletionPort> completionPort;
    std::function<void(const js_runtime::Diagnostic&)> diagnosticSink;

    std::function<void()> realmClosedHandler;
    std::function<void(const PointerLockRequest&, const PointerLockPort&)> pointerLockHandler;
    std::function<void(const FullscreenRequest&, const FullscreenPort&)> fullscreenHandler;
    std::function<void(const ClipboardRequest&, const ClipboardPort&)> clipboardHandler;
    std::function<void(bool, const TextInputTraits&)> textInputFocusHandler;
    std::function<void(const TextInputEditMenuAnchor&)> editMenuHandler;
    std::unordered_map<std::uint64_t, PendingPointerLock> pendingPointerLocks;
    std::unordered_map<std::uint64_t, PendingFullscreen> pendingFullscreen;
    bool cursorImagesEnabled = false;
    CursorImageHandler cursorImageHandler;
    CursorKeywordHandler cursorKeywordHandler;
    bool fullscreenEnabled = false;
    std::uint64_t decodedImageBudgetBytes = 0;
    bool canvasFlushSwitch = false;
    // Decoded images: source records, the cache by URL and its budget counters.
    DecodedImageTables images;
    std::shared_ptr<RasterLedger> rasterLedger = std::make_shared<RasterLedger>();

    // display-list capacities: 64 of each to start
    std::uint64_t displayListItems = 64;
    std::uint64_t clipNodes = 64;
    std::uint64_t transformNodes = 64;
    std::uint64_t effectNodes = 64;
    std::uint64_t filterOperations = 64;
    std::shared_ptr<std::vector<double>> displayListStorage;
    js_runtime::ValueHandle displayListBuffer;
    std::shared_ptr<std::vector<double>> textMeasureStorage;
    js_runtime::ValueHandle textMeasureBuffer;
    // A paragraph layout answered in numbers: the four sizes, then ten numbers a fragment.
    std::shared_ptr<std::vector<double>> paragraphAnswerStorage;
    js_runtime::ValueHandle paragraphAnswerBuffer;
    // Grows with every install and removal of a text provider, every generation source change and
    // close(); the script's text-measure generation is this plus the source's value.
    std::uint64_t textProviderGeneration = 0;

    // The realm's decode thread; taken out and closed by close(), after the lock.
    std::shared_ptr<ImageDecodeQueue> imageDecodeQueue;
    std::uint64_t viewportSequence = 0;
    bool displayListDirty = true; // a fresh realm owes its first frame
    // The realm's current style-engine client (0: none); released when it changes and at close.
    std::uint64_t styleClient = 0;
    // The layout tables behind layoutBuffers and computeLayout.
    std::shared_ptr<LayoutTableBuffers> layoutTables = std::make_shared<LayoutTableBuffers>();
    // the string table the wire's records index, replaced whole by each publication
    std::vector<std::string> displayListStrings;
    std::uint64_t displayListStringRevision = 0;
    // what the host draws, and the wire values its last successful decode used
    DisplayList retainedDisplayList;
    std::vector<double> previousDisplayListWire;
    std::uint64_t builtTextGeneration = 0;
    bool paintDirty = false;

    std::array<js_runtime::ValueHandle, kHookCount> hooks;
    bundle_loader::PackagedImageSourceResolver imageSourceResolver;
    // Beside the hooks: DOMContentLoaded and load once the bootstrap ran the document's scripts.
    js_runtime::ValueHandle dispatchDocumentLoadEvents;

    // The host's text providers, installed on the owner thread; natives copy them under the mutex
    // and call them after it.
    TextMeasureProvider textMeasureProvider;
    TextMeasureGenerationSource textMeasureGenerationSource;
    NormalLineHeightProvider normalLineHeightProvider;
    ParagraphLayoutProvider paragraphLayoutProvider;
    ParagraphPrepareProvider paragraphPrepareProvider;
    ParagraphAheadProvider paragraphAheadProvider;
    // The batch's paragraphs the solve measured natively, as it last asked each (realm thread):
    // the script makes their shapes from them after the solve.
    struct ServedAhead {
        double width = 0;
        int widthKind = 0;
        ParagraphAheadSizes sizes;
    };
    std::shared_ptr<std::vector<std::optional<ServedAhead>>> servedAhead;
    TextRasterProvider textRasterProvider;
    WebFontProvider webFontProvider;
    // The web-font demand generation last read from the provider, shared with the script.
    std::shared_ptr<std::vector<double>> webFontDemandCell = std::make_shared<std::vector<double>>(1, 0.0);
    SharedCanvasTextProvider canvasTextRasterProvider;
    CanvasTextCacheClear canvasTextCacheClear;
    // The input record targets and the input port refer to; made on first use, closed with the realm.
    std::shared_ptr<RealmInputControl> input;

    // 2D canvases and their rasters.
    CanvasRealmState canvas;
    // The canvas paint flush's latched frame set and presentations in flight.
    CanvasPresentationState canvasPresentation;
    // SVG rasters.
    SvgRealmState svg;
};

std::size_t displayListDoubles(const RealmControl& control);
// With the mutex held, at close: the web-font provider hears an empty snapshot, every text slot
// is emptied and the provider generation moves on.
void releaseTextProviders(RealmControl& control) noexcept;

// The text natives of the bootstrap object.
js_runtime::NativeValue measureTextNative(const std::weak_ptr<RealmControl>& weak, const js_runtime::CallFrame& frame);
js_runtime::NativeValue normalLineHeightNative(const std::weak_ptr<RealmControl>& weak,
                                               const js_runtime::CallFrame& frame);
// layoutParagraph(text, record, ...families) answers in the paragraph answer buffer when the
// fragments fit: sizes (width, height, minContent, maxContent), then id, start, end, x, y, width,
// height, baseline, line and kind of each fragment; a larger answer comes in a buffer of its own,
// of at most kParagraphAnswerFragmentLimit fragments (about 160 MiB).
inline constexpr std::size_t kParagraphAnswerFragments = 64;
inline constexpr std::size_t kParagraphAnswerFragmentLimit = std::size_t{1} << 21;
inline constexpr std::size_t kParagraphAnswerSizes = 4;
inline constexpr std::size_t kParagraphAnswerFragmentSlots = 10;
inline constexpr std::size_t kParagraphAnswerSlots =
    kParagraphAnswerSizes + kParagraphAnswerFragments * kParagraphAnswerFragmentSlots;
// The text natives' shared buffers: the measure slots and the paragraph answer.
void makeTextBuffers(js_runtime::Realm& realm, RealmControl& control);
js_runtime::NativeValue prepareParagraphsNative(const std::weak_ptr<RealmControl>& weak,
                                                const js_runtime::CallFrame& frame);
// The paragraphs of the last batch the solve measured natively (see takeParagraphsServedAheadNative).
js_runtime::NativeValue takeParagraphsServedAheadNative(const std::weak_ptr<RealmControl>& weak,
                                                         const js_runtime::CallFrame& frame);
js_runtime::NativeValue layoutParagraphNative(const std::weak_ptr<RealmControl>& weak,
                                              const js_runtime::CallFrame& frame);
js_runtime::NativeValue webFontNative(const std::weak_ptr<RealmControl>& weak, const js_runtime::CallFrame& frame);

// The host-request and text-input natives of the bootstrap object, by member name; nothing for
// any other member.
std::optional<js_runtime::NativeValue> hostRequestNative(std::string_view member,
                                                         const std::weak_ptr<RealmControl>& weak,
                                                         const js_runtime::CallFrame& frame);
// With the mutex held, at close: the handlers and pending requests are dropped; the focus handler
// is handed back to be told once, after the lock, that no text input is open.
std::function<void(bool, const TextInputTraits&)> releaseHostRequests(RealmControl& control) noexcept;
// Whether a port of the realm can still post: the record is open and its completion port too.
bool realmPortOpen(const std::weak_ptr<RealmControl>& weak) noexcept;

// The bootstrap object over `control`, members in the contract's order; `events` is the realm's
// web-events internals object.
js_runtime::ValueHandle buildBootstrap(js_runtime::Realm& realm, const DomCoreOptions& options,
                                       const std::shared_ptr<RealmControl>& control,
                                       const js_runtime::ValueHandle& events);

} // namespace tovarin::dom_core::detail
