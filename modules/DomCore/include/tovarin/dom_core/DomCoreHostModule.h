#pragma once

// The "dom-core" host module: gives a game realm its DOM. Installing it builds the realm's DOM
// state, publishes the bootstrap object `__domCoreBootstrap` (the whole contract from native code
// to the DOM script), evaluates the embedded DOM script and keeps the members of the hook object
// the script returns. Native code drives the DOM afterwards only through those hooks.

#include "tovarin/bundle_loader/DocumentScriptHost.h"
#include "tovarin/bundle_loader/PackagedFetchHostModule.h"
#include "tovarin/dom_core/TextRaster.h"
#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/NativeInput.h"
#include "tovarin/dom_core/ViewportPort.h"
#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::dom_core {

// The version of the UI library's payload contract this build is compiled against.
inline constexpr std::uint32_t kUiWebContractVersion = 40;

struct FullscreenRequest {
    double requestId = 0;
    bool exit = false;
};

struct DomCoreOptions {
    bool canvasFlushSwitch = false;
    ViewportState initialViewport;
    std::string documentBaseURI = "about:blank";
    std::uint64_t decodedImageBudgetBytes = 0;
    bool privateSvgImageSources = false;
    std::function<void(const FullscreenRequest&)> fullscreenHandler;
    bool primaryShortcutMeta = false;
    bool cursorImagesEnabled = false;
    std::function<void()> realmClosedHandler;
    bool fullscreenEnabled = false;
    bool textControlsEnabled = false;
    bool alwaysResolveLayout = false;
    bool styleDiffLog = false;
    bool styleInvalidation = true;
    bool styleSnapshots = true;
    bool styleDelta = true;
    bool svgLayerNodes = false;
    // The UI library's reported contract version; empty means the one this build links.
    std::optional<std::uint32_t> uiWebContractVersion;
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
    // Calls a stored hook on the owner thread.
    js_runtime::ValueHandle callHook(std::string_view name, std::span<const js_runtime::NativeValue> arguments);
    [[nodiscard]] ViewportPort viewportPort() const noexcept { return ViewportPort(control_); }

    // Window input (owner thread; a closed record throws std::logic_error "DOM core realm is
    // closed"). `routeInput` converts the event to CSS pixels with the factor (finite and positive,
    // else std::invalid_argument) and has the script choose its target; `releaseInputOwnership`
    // makes the script let go of held keys, captures, gamepads and focus.
    [[nodiscard]] RoutedInputRecord routeInput(const os::InputEvent& event, double cssPixelsPerWindowPixel) const;
    [[nodiscard]] ExplicitInputTarget inputTarget(const os::InputEvent& event) const;
    [[nodiscard]] ExplicitInputTarget explicitInputTarget(const js_runtime::ValueHandle& value) const;
    void releaseInputOwnership() const;
    // The realm's input port (any thread); it refuses records once the record is closed.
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
    void installTextRasterProvider(TextRasterProvider provider);
    void removeTextRasterProvider() noexcept;
    void installWebFontProvider(WebFontProvider provider);
    void removeWebFontProvider() noexcept;
    void installCanvasTextRasterProvider(CanvasTextRasterProvider provider, CanvasTextCacheClear clearCaches);
    void removeCanvasTextRasterProvider() noexcept;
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

    explicit DomCoreHostModule(DomCoreOptions options);

    [[nodiscard]] std::string_view name() const override { return ModuleName; }
    [[nodiscard]] std::span<const std::string_view> dependencies() const override;
    [[nodiscard]] std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override;
    void teardown(js_runtime::Realm& realm, js_runtime::HostModuleState& state) const override;

private:
    DomCoreOptions options_;
};

// The hook members native code reads, in reading order.
std::span<const std::string_view> domCoreHookNames() noexcept;

} // namespace tovarin::dom_core
