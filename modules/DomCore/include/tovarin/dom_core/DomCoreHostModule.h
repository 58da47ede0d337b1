#pragma once

// The "dom-core" host module: gives a game realm its DOM. Installing it builds the realm's DOM
// state, publishes the bootstrap object `__domCoreBootstrap` (the whole contract from native code
// to the DOM script), evaluates the embedded DOM script and keeps the members of the hook object
// the script returns. Native code drives the DOM afterwards only through those hooks.

#include "tovarin/bundle_loader/DocumentScriptHost.h"
#include "tovarin/canvas_cmd/Executor.h"
#include "tovarin/dom_core/CanvasProviders.h"
#include "tovarin/bundle_loader/PackagedFetchHostModule.h"
#include "tovarin/dom_core/Clipboard.h"
#include "tovarin/dom_core/Cursor.h"
#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/HostRequests.h"
#include "tovarin/dom_core/NativeInput.h"
#include "tovarin/dom_core/PointerLock.h"
#include "tovarin/dom_core/PrivateSvgImage.h"
#include "tovarin/dom_core/TextRaster.h"
#include "tovarin/dom_core/ViewportPort.h"
#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/ValueHandle.h"
#include "os/Expected.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::dom_core {

// The version of the UI library's payload contract this build is compiled against.
inline constexpr std::uint32_t kUiWebContractVersion = 40;

struct DomCoreOptions {
    // The process's canvas command executor when it already exists; else the factory builds it on
    // first use (either may be empty).
    std::shared_ptr<canvas_cmd::Executor> canvasExecutor;
    std::function<std::shared_ptr<canvas_cmd::Executor>()> canvasExecutorFactory;
    bool canvasFlushSwitch = false;
    ViewportState initialViewport;
    std::string documentBaseURI = "about:blank";
    std::uint64_t decodedImageBudgetBytes = 0;
    bool privateSvgImageSources = false;
    // The host's handlers: each may be empty, and each realm gets its own copies.
    std::function<void(const PointerLockRequest&, const PointerLockPort&)> pointerLockHandler;
    std::function<void(const FullscreenRequest&, const FullscreenPort&)> fullscreenHandler;
    std::function<void(const ClipboardRequest&, const ClipboardPort&)> clipboardHandler;
    bool primaryShortcutMeta = false;
    bool cursorImagesEnabled = false;
    CursorImageHandler cursorImageHandler;
    CursorKeywordHandler cursorKeywordHandler;
    std::function<void()> realmClosedHandler;
    std::function<void(bool, const TextInputTraits&)> textInputFocusHandler;
    std::function<void(const TextInputEditMenuAnchor&)> editMenuHandler;
    bool fullscreenEnabled = false;
    bool textControlsEnabled = false;
    bool alwaysResolveLayout = false;
    // Diagnostic: the bits of the hash that finds kept shapes of paragraphs with inline boxes (1 to
    // 30; 0 keeps the script's 30), so that tests can make many paragraphs share one hash.
    int paragraphKeyHashBits = 0;
    bool styleDiffLog = false;
    bool styleInvalidation = true;
    bool styleSnapshots = true;
    bool styleDelta = true;
    bool svgLayerNodes = false;
    // The user-agent sheet as the build rewrote it for the cascade (readBuiltUserAgentCascade);
    // empty: each realm rewrites it on first use.
    std::shared_ptr<const std::string> userAgentCascadeCss;
    // The UI library's reported contract version; empty means the one this build links.
    std::optional<std::uint32_t> uiWebContractVersion;
};

// What a realm's DOM holds, for the host's resource report. All zero for a closed realm.
// What an image element's record holds for the host: its newest load generation, the pixels it
// shows, and the SVG metadata and variant of its current load.
struct ImageElementState {
    std::uint64_t loadGeneration = 0;
    std::shared_ptr<const image_loader::DecodedImage> image;
    bool hasSvgMetadata = false;
    double svgNaturalWidth = 0.0;
    double svgNaturalHeight = 0.0;
    bool svgMetadataFlag = false; // the metadata renders nothing
    std::uint64_t svgVariant = 0;
};

struct DomCoreResourceSnapshot {
    std::uint64_t activeEventListeners = 0;
    std::uint64_t pendingPointerLockRequests = 0;
    std::uint64_t pendingImageSources = 0;
    std::uint64_t decodedImageSources = 0;
    std::uint64_t imageSourcesWithDecodedImage = 0;
    std::uint64_t svgRasterBytes = 0;
    std::uint64_t svgImageDocuments = 0;
    std::uint64_t svgImageDocumentBytes = 0;
    std::uint64_t svgImageLeases = 0;
    std::uint64_t svgImageElementLeases = 0;
    std::uint64_t canvasRasters = 0;
    std::uint64_t chargedCanvasRasters = 0;
    std::uint64_t resizeObservers = 0;
    std::uint64_t mediaQueryLists = 0;
    bool pointerLocked = false;
    std::uint64_t decodedImageCacheEntries = 0;
    std::uint64_t decodedImageCacheCharge = 0;
    std::uint64_t decodedImageCacheBytes = 0;
    std::uint64_t decodedImageCacheHighWater = 0;
    std::uint64_t decodedImageBudgetBytes = 0;
    std::uint64_t decodedImagesOverBudget = 0;
    std::uint64_t decodedImageIds = 0;

    friend bool operator==(const DomCoreResourceSnapshot&, const DomCoreResourceSnapshot&) = default;
};

namespace detail {
struct RealmControl;
// The message of a mismatched UI library contract, or nothing when `reported` is the expected one.
std::optional<std::string> uiWebContractMismatch(std::uint32_t reported);
// A double as an unsigned 64-bit count: NaN and negatives give 0, values at or above 2^64 the largest.
std::uint64_t clampToUint64(double value) noexcept;
} // namespace detail

// The per-realm DOM state: the shared record and the hooks read from the script. It is the
// document host of the bundle bootstrap (the initial document, its scripts and load events).
class DomCoreRealmState final : public bundle_loader::DocumentScriptHost {
public:
    explicit DomCoreRealmState(std::shared_ptr<detail::RealmControl> control);
    ~DomCoreRealmState() override;

    // Closes the record: hooks and buffers are released, the closed handler runs once.
    void close();
    [[nodiscard]] bool isOpen() const;
    // The nativeObjectSession tag of the realm's record (0xD0C0 in the top 16 bits).
    [[nodiscard]] std::uint64_t nativeObjectSession() const;
    // True once script raised the display-list-dirty flag; taking it lowers it.
    [[nodiscard]] bool takeDisplayListDirty();
    // A stored hook by its member name; std::logic_error "DOM core realm is closed" after close,
    // std::invalid_argument for a name that is not a hook.
    [[nodiscard]] js_runtime::ValueHandle hook(std::string_view name) const;
    // Owner thread: when something changed, has the script write its display list and decodes it
    // into the retained list; a clean frame does not enter the script. The list stays valid until
    // the next build or close. Script and decode failures propagate and leave both dirty flags up.
    const DisplayList& buildDisplayList() const;
    // Whether a build would produce a different list (a mutation, a failed build, a text provider
    // change); false once closed.
    [[nodiscard]] bool displayListDirty() const;
    // Whether canvas paint is still outstanding after the last build; false once closed.
    [[nodiscard]] bool paintDirty() const;
    // Runs the script's layout flush.
    void flushLayout() const;
    // Owner thread: the script's layout diagnostics as JSON text. std::logic_error "DOM core realm
    // is closed" or "DOM layout operations require the realm owner thread".
    [[nodiscard]] std::string layoutDebugSnapshotJson() const;
    // Owner thread (same errors): the user-agent sheet rewritten for the cascade by the script now,
    // whatever text the options carried.
    [[nodiscard]] std::string userAgentCascadeRewrite() const;
    // Owner thread: records a stylesheet element's base URL (same errors).
    void setStylesheetBaseUrl(const js_runtime::ValueHandle& element, std::string_view url) const;
    // Calls a stored hook on the owner thread.
    js_runtime::ValueHandle callHook(std::string_view name, std::span<const js_runtime::NativeValue> arguments);
    [[nodiscard]] ViewportPort viewportPort() const noexcept { return ViewportPort(control_); }
    [[nodiscard]] LifecyclePort lifecyclePort() const noexcept { return LifecyclePort(control_); }
    [[nodiscard]] FullscreenPort fullscreenPort() const noexcept { return FullscreenPort(control_); }
    [[nodiscard]] PointerLockPort pointerLockPort() const { return PointerLockPort(control_); }
    // Owner thread once the record is open (std::logic_error "DomCore resource snapshot requires
    // the realm owner thread"); zeros, calling no script, when closed.
    [[nodiscard]] DomCoreResourceSnapshot resourceSnapshot() const;
    // A clipboard port for the realm's current generation.
    [[nodiscard]] ClipboardPort clipboardPort() const;

    // Input routing (owner thread): the script picks each event's target. A closed record throws
    // std::logic_error "DOM core realm is closed", another thread std::logic_error too.
    [[nodiscard]] RoutedInputRecord routeInput(const os::InputEvent& event, double cssPixelScale) const;
    [[nodiscard]] ExplicitInputTarget inputTarget(const os::InputEvent& event) const;
    [[nodiscard]] ExplicitInputTarget explicitInputTarget(const js_runtime::ValueHandle& value) const;
    [[nodiscard]] ExplicitInputTarget hitTest(double x, double y, int pointerId) const;
    [[nodiscard]] RawHitResult rawHitTest(double x, double y) const;
    [[nodiscard]] std::optional<RawHitResult> rawHover(int pointerId) const;
    void refreshHover() const;
    void focus(const js_runtime::ValueHandle& element) const;
    void clearFocus() const;
    void releaseInputOwnership() const;
    void deliverResizeObservers() const;
    // The port routed records of this realm generation are posted through (any thread).
    [[nodiscard]] NativeInputPort inputPort() const;

    // The host's text providers. Installing needs a function, an open realm, its owner thread and
    // an empty slot (std::invalid_argument, then std::logic_error). Removals never throw and do
    // nothing on another thread while a realm is bound; removing the canvas text raster provider
    // calls its cache-clearing companion first, removing the web-font provider sends it an empty
    // snapshot.
    void installTextMeasureProvider(TextMeasureProvider provider);
    void removeTextMeasureProvider() noexcept;
    // An empty source removes it; the script's generation is then the provider generation alone.
    void setTextMeasureGenerationSource(TextMeasureGenerationSource source);
    void installNormalLineHeightProvider(NormalLineHeightProvider provider);
    void removeNormalLineHeightProvider() noexcept;
    void installParagraphLayoutProvider(ParagraphLayoutProvider provider);
    void removeParagraphLayoutProvider() noexcept;
    void installParagraphPrepareProvider(ParagraphPrepareProvider provider);
    void removeParagraphPrepareProvider() noexcept;
    // The solve then takes the sizes of the batch's paragraphs from it without a call into script.
    void installParagraphAheadProvider(ParagraphAheadProvider provider);
    void removeParagraphAheadProvider() noexcept;
    void installTextRasterProvider(TextRasterProvider provider);
    void removeTextRasterProvider() noexcept;
    void installWebFontProvider(WebFontProvider provider);
    void removeWebFontProvider() noexcept;
    void installCanvasTextRasterProvider(CanvasTextRasterProvider provider, CanvasTextCacheClear clearCaches);
    void removeCanvasTextRasterProvider() noexcept;
    // The host's canvas providers, installed and removed as the text providers are.
    void installCanvasContextProvider(CanvasContextProvider provider);
    void removeCanvasContextProvider() noexcept;
    void installCanvasResizeObserver(CanvasResizeObserver observer);
    void removeCanvasResizeObserver() noexcept;
    void installCanvasWebGlContextProvider(CanvasWebGlContextProvider provider);
    void removeCanvasWebGlContextProvider() noexcept;
    void installCanvasWebGlResizeObserver(CanvasResizeObserver observer);
    void removeCanvasWebGlResizeObserver() noexcept;
    void installCanvasWebGlSnapshot(CanvasWebGlSnapshotProvider provider);
    void removeCanvasWebGlSnapshot() noexcept;
    // The canvas back end's counters and canvases by back end; zeros once closed.
    [[nodiscard]] CanvasBackendStats canvasBackendStats() const;
    // Owner thread: a canvas's identity, mode, extent, revision and current pixels, matched by the
    // handle its record was registered with (or the canvas itself); zeros for no such canvas.
    [[nodiscard]] CanvasRasterState canvasRasterState(const js_runtime::ValueHandle& source) const;
    // Owner thread: the handle a canvas's record is registered with (the canvas itself when it has
    // none of its own, or in a closed realm).
    [[nodiscard]] js_runtime::ValueHandle canvasRecordHandle(const js_runtime::ValueHandle& canvas) const;
    // Owner thread: a canvas (or its handle) as a source binding; failure 3 for anything that is not
    // a 2D canvas of this realm, a closed realm or another thread.
    [[nodiscard]] CanvasCaptureResult captureSource(const js_runtime::ValueHandle& source,
                                                    canvas_cmd::CaptureLifetime lifetime) const;
    // Owner thread (std::logic_error otherwise): the pixels of an image element, image bitmap,
    // ImageData or canvas; empty when the value stands for none yet. InvalidStateError "The
    // ImageBitmap has been closed" for a closed bitmap.
    [[nodiscard]] std::shared_ptr<const image_loader::DecodedImage> decodedImage(const js_runtime::ValueHandle& value) const;
    // Owner thread: a value as a source of GPU uploads: CPU pixels or a canvas capture; failure 3
    // for what has no pixels (yet), a closed realm or another thread.
    [[nodiscard]] CanvasCaptureResult resolveImageSource(const js_runtime::ValueHandle& value,
                                                         canvas_cmd::CaptureLifetime lifetime) const;
    // Owner thread: whether the value is of an image-source kind at all (image element, ImageData,
    // bitmap, canvas), whatever it holds now.
    [[nodiscard]] bool isImageSource(const js_runtime::ValueHandle& value) const;
    // Any thread: a binding's pixels; never throws (failure 10 for a failure on the way, 13 without
    // a GPU canvas client for a GPU binding).
    [[nodiscard]] CanvasPixelsResult materializeCpu(const canvas_cmd::CanvasSourceBinding& binding,
                                                    const std::atomic<bool>* cancel = nullptr) const noexcept;
    // Any thread: whether a GPU binding's version was lost; false for a CPU binding.
    [[nodiscard]] bool captureLost(const canvas_cmd::CanvasSourceBinding& binding) const;
    // Owner thread: the decoded pixels of an image element that finished loading or of an open
    // image bitmap; null for anything else. A closed bitmap throws the InvalidStateError "The
    // ImageBitmap has been closed".
    [[nodiscard]] std::shared_ptr<const image_loader::DecodedImage> loadedImagePixels(const js_runtime::ValueHandle& source);
    // Owner thread (std::logic_error "Image state must be read on the realm owner thread" otherwise
    // or once the realm is gone): the record of an image element; zeros when it is not registered
    // or the record is closed.
    [[nodiscard]] ImageElementState imageState(const js_runtime::ValueHandle& element) const;
    // Owner thread (std::logic_error otherwise): runs the script's private SVG pipeline for an
    // image element over the document bytes and answers the prepared image or the failure's text.
    [[nodiscard]] os::Expected<PreparedPrivateSvgImage, std::string>
    preparePrivateSvgImage(const js_runtime::ValueHandle& element, std::span<const std::uint8_t> bytes,
                           double logicalWidth, double logicalHeight, std::uint32_t width, std::uint32_t height);
    // Copies of the installed providers, empty when none (any thread).
    [[nodiscard]] TextMeasureProvider textMeasureProvider() const;
    [[nodiscard]] TextMeasureGenerationSource textMeasureGenerationSource() const;
    [[nodiscard]] NormalLineHeightProvider normalLineHeightProvider() const;
    [[nodiscard]] ParagraphLayoutProvider paragraphLayoutProvider() const;
    [[nodiscard]] TextRasterProvider textRasterProvider() const;
    [[nodiscard]] WebFontProvider webFontProvider() const;
    [[nodiscard]] CanvasTextRasterProvider canvasTextRasterProvider() const;
    // The text-measure generation the script reads: provider generation plus the source's value.
    [[nodiscard]] std::uint64_t textMeasureGeneration() const;
    [[nodiscard]] detail::RealmControl& control() const noexcept { return *control_; }

    // The packaged content's side (owner thread): the fetch that web fonts and scripts load with,
    // and the resolver the DOM's image loading asks for image bytes (called from any thread).
    void captureWebFontFetch(const js_runtime::ValueHandle& fetch);
    // std::logic_error on a closed record, an empty resolver or an installed one.
    void installImageSourceResolver(bundle_loader::PackagedImageSourceResolver resolver);
    void removeImageSourceResolver() noexcept;
    [[nodiscard]] bundle_loader::PackagedImageSourceResolver imageSourceResolver() const;
    // A revoked object URL: no decoded image may be answered for it again.
    void invalidateImageSource(std::string_view url) noexcept;
    // The realm's canvas memory ledger (no lock taken; empty only for a record built by hand).
    [[nodiscard]] std::shared_ptr<canvas_cmd::RealmMemoryLedger> memoryLedger() const noexcept;
    // The canvas executor's client of this realm; empty when it started without one or closed.
    [[nodiscard]] std::shared_ptr<canvas_cmd::Executor::Client> canvasClient() const;

    // The bundle bootstrap's document host (owner thread; hooks of a closed record throw).
    void markScriptStarted(const js_runtime::ValueHandle& element) const override;
    void markParserInsertedScript(const js_runtime::ValueHandle& element) const override;
    void setCurrentScript(const js_runtime::ValueHandle& element) const override;
    bool reportClassicError(std::string_view message, std::string_view url, std::uint64_t line, std::uint64_t column,
                            const js_runtime::ValueHandle& error) const override;
    void resolveInitialFragment() const override;
    void dispatchDocumentLoadEvents() const override;

private:
    js_runtime::ValueHandle callHookConst(std::string_view name, std::span<const js_runtime::NativeValue> arguments) const;

    std::shared_ptr<detail::RealmControl> control_;
};

class DomCoreHostModule final : public js_runtime::HostModule {
public:
    static constexpr std::string_view ModuleName = "dom-core";

    // Builds the shared canvas executor on first use, from any thread: the factory runs at most
    // once at a time; a factory that throws or gives nothing leaves it unbuilt for the next caller;
    // a caller that re-enters while its own thread is building gets nothing instead of deadlocking.
    class LazyCanvasExecutor {
    public:
        explicit LazyCanvasExecutor(std::function<std::shared_ptr<canvas_cmd::Executor>()> factory)
            : factory_(std::move(factory)) {}
        [[nodiscard]] std::shared_ptr<canvas_cmd::Executor> get();
        // The executor when it was built, without building it.
        [[nodiscard]] std::shared_ptr<canvas_cmd::Executor> built() const;

    private:
        mutable std::mutex mutex_;
        std::condition_variable changed_;
        bool building_ = false;
        std::thread::id builder_;
        bool built_ = false;
        std::shared_ptr<canvas_cmd::Executor> executor_;
        std::function<std::shared_ptr<canvas_cmd::Executor>()> factory_;
    };

    explicit DomCoreHostModule(DomCoreOptions options);

    [[nodiscard]] std::string_view name() const override { return ModuleName; }
    [[nodiscard]] std::span<const std::string_view> dependencies() const override;
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override;
    // Present only when the options gave no executor but a factory.
    [[nodiscard]] const std::shared_ptr<LazyCanvasExecutor>& lazyCanvasExecutor() const noexcept { return lazyCanvasExecutor_; }

private:
    std::shared_ptr<LazyCanvasExecutor> lazyCanvasExecutor_;
    DomCoreOptions options_;
};

// The hook members native code reads, in reading order.
std::span<const std::string_view> domCoreHookNames() noexcept;

} // namespace tovarin::dom_core
