#pragma once

// The per-realm record the DOM natives, the realm state and (later) the host ports share. Its
// mutex guards everything another thread may read; script values are touched on the owner thread.

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/LayoutNatives.h"
#include "tovarin/dom_core/TextProviders.h"
#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::dom_core::detail {

inline constexpr std::size_t kHookCount = 47;

// A vector of doubles shared with the script as an ArrayBuffer, without copying.
class DisplayListBufferBacking final : public js_runtime::ExternalArrayBufferBacking {
public:
    explicit DisplayListBufferBacking(std::shared_ptr<std::vector<double>> storage) : storage_(std::move(storage)) {}
    std::uint8_t* data() override { return reinterpret_cast<std::uint8_t*>(storage_->data()); }
    [[nodiscard]] std::size_t size() const override { return storage_->size() * sizeof(double); }

private:
    std::shared_ptr<std::vector<double>> storage_;
};

struct RealmControl {
    std::mutex mutex;
    bool open = true;
    js_runtime::Realm* realm = nullptr;
    std::string realmName;
    js_runtime::RealmGeneration generation;
    std::uint64_t nativeObjectSession = 0;
    std::optional<js_runtime::CompletionPort> completionPort;
    std::function<void(const js_runtime::Diagnostic&)> diagnosticSink;

    std::function<void()> realmClosedHandler;
    std::function<void(const FullscreenRequest&)> fullscreenHandler;
    bool cursorImagesEnabled = false;
    bool fullscreenEnabled = false;
    std::uint64_t decodedImageBudgetBytes = 0;
    bool canvasFlushSwitch = false;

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

    // Text providers: the shared ones are copied out under the mutex and called after it.
    std::shared_ptr<const TextMeasureProvider> textMeasureProvider;
    std::shared_ptr<const NormalLineHeightProvider> normalLineHeightProvider;
    std::shared_ptr<const ParagraphLayoutProvider> paragraphLayoutProvider;
    std::uint64_t textProviderGeneration = 0;
    TextMeasureGenerationSource textMeasureGenerationSource;
    TextRasterProvider textRasterProvider;
    WebFontProvider webFontProvider;
    // The demand generation last read from the web-font provider, shared with the script.
    std::shared_ptr<std::vector<double>> webFontDemandStorage = std::make_shared<std::vector<double>>(1, 0.0);

    std::uint64_t viewportSequence = 0;
    bool displayListDirty = false;
    // The layout tables behind layoutBuffers and computeLayout.
    std::shared_ptr<LayoutTableBuffers> layoutTables = std::make_shared<LayoutTableBuffers>();

    std::array<js_runtime::ValueHandle, kHookCount> hooks;
    bundle_loader::PackagedImageSourceResolver imageSourceResolver;
    // Beside the hooks: DOMContentLoaded and load once the bootstrap ran the document's scripts.
    js_runtime::ValueHandle dispatchDocumentLoadEvents;
};

std::size_t displayListDoubles(const RealmControl& control);

// The text natives (measureText, normalLineHeight, layoutParagraph, textMeasureGeneration,
// webFont) by their bootstrap member name; false for another name.
bool isTextNative(std::string_view member);
js_runtime::NativeValue callTextNative(std::string_view member, const std::weak_ptr<RealmControl>& weak,
                                       const js_runtime::CallFrame& frame);
// Under the mutex: asks the web-font provider for its demand generation and stores it in the cell.
void refreshWebFontDemandLocked(RealmControl& control);
// textProviderGeneration plus the generation source's answer; under the mutex.
std::uint64_t textMeasureGenerationLocked(const RealmControl& control);

// The bootstrap object over `control`, members in the contract's order; `events` is the realm's
// web-events internals object.
js_runtime::ValueHandle buildBootstrap(js_runtime::Realm& realm, const DomCoreOptions& options,
                                       const std::shared_ptr<RealmControl>& control,
                                       const js_runtime::ValueHandle& events);

} // namespace tovarin::dom_core::detail
