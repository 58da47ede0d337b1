// The slots through which the host serves the realm's text: measuring, normal line heights,
// paragraph layout, run rasters, web fonts and canvas text rasters.
#include "DomCoreRealmControl.h"

#include "tovarin/js_runtime/Realm.h"

#include <stdexcept>
#include <string>

namespace tovarin::dom_core {
namespace {

template <class Function>
void installInto(detail::RealmControl& control, Function& slot, Function provider, const char* what) {
    if (!provider) {
        throw std::invalid_argument(std::string(what) + " provider is required");
    }
    std::lock_guard lock(control.mutex);
    if (!control.open) {
        throw std::logic_error("DOM core realm is closed");
    }
    if (control.realm != nullptr && !control.realm->ownsCurrentThread()) {
        throw std::logic_error(std::string(what) + " provider must be installed on the realm owner thread");
    }
    if (slot) {
        throw std::logic_error(std::string(what) + " provider is already installed");
    }
    slot = std::move(provider);
}

template <class Function>
Function copyOf(detail::RealmControl& control, const Function& slot) {
    std::lock_guard lock(control.mutex);
    return slot;
}

} // namespace

void DomCoreRealmState::installTextMeasureProvider(TextMeasureProvider provider) {
    installInto(*control_, control_->textMeasureProvider, std::move(provider), "Text measure");
}

void DomCoreRealmState::removeTextMeasureProvider() {
    TextMeasureProvider old;
    std::lock_guard lock(control_->mutex);
    old = std::move(control_->textMeasureProvider);
    control_->textMeasureProvider = nullptr;
}

void DomCoreRealmState::setTextMeasureGenerationSource(TextMeasureGenerationSource source) {
    std::lock_guard lock(control_->mutex);
    control_->textMeasureGenerationSource = std::move(source);
}

void DomCoreRealmState::installNormalLineHeightProvider(NormalLineHeightProvider provider) {
    installInto(*control_, control_->normalLineHeightProvider, std::move(provider), "Normal line height");
}

void DomCoreRealmState::removeNormalLineHeightProvider() {
    std::lock_guard lock(control_->mutex);
    control_->normalLineHeightProvider = nullptr;
}

void DomCoreRealmState::installParagraphLayoutProvider(ParagraphLayoutProvider provider) {
    installInto(*control_, control_->paragraphLayoutProvider, std::move(provider), "Paragraph layout");
}

void DomCoreRealmState::removeParagraphLayoutProvider() {
    std::lock_guard lock(control_->mutex);
    control_->paragraphLayoutProvider = nullptr;
}

void DomCoreRealmState::installTextRasterProvider(TextRasterProvider provider) {
    installInto(*control_, control_->textRasterProvider, std::move(provider), "Text raster");
    std::lock_guard lock(control_->mutex);
    ++control_->textRasterProviderGeneration;
}

void DomCoreRealmState::removeTextRasterProvider() {
    std::lock_guard lock(control_->mutex);
    control_->textRasterProvider = nullptr;
    ++control_->textRasterProviderGeneration;
}

void DomCoreRealmState::installWebFontProvider(WebFontProvider provider) {
    installInto(*control_, control_->webFontProvider, std::move(provider), "Web font");
}

void DomCoreRealmState::removeWebFontProvider() {
    std::lock_guard lock(control_->mutex);
    control_->webFontProvider = nullptr;
}

void DomCoreRealmState::installCanvasTextRasterProvider(CanvasTextRasterProvider provider,
                                                        CanvasTextCacheClear clearCaches) {
    if (!clearCaches) {
        throw std::invalid_argument("Canvas text raster provider is required");
    }
    installInto(*control_, control_->canvasTextRasterProvider, std::move(provider), "Canvas text raster");
    std::lock_guard lock(control_->mutex);
    control_->canvasTextCacheClear = std::move(clearCaches);
}

void DomCoreRealmState::removeCanvasTextRasterProvider() {
    CanvasTextCacheClear clear;
    {
        std::lock_guard lock(control_->mutex);
        clear = std::move(control_->canvasTextCacheClear);
        control_->canvasTextCacheClear = nullptr;
    }
    // Called outside the lock: the companion is host code.
    if (clear) {
        clear();
    }
    std::lock_guard lock(control_->mutex);
    control_->canvasTextRasterProvider = nullptr;
}

TextMeasureProvider DomCoreRealmState::textMeasureProvider() const {
    return copyOf(*control_, control_->textMeasureProvider);
}

TextMeasureGenerationSource DomCoreRealmState::textMeasureGenerationSource() const {
    return copyOf(*control_, control_->textMeasureGenerationSource);
}

NormalLineHeightProvider DomCoreRealmState::normalLineHeightProvider() const {
    return copyOf(*control_, control_->normalLineHeightProvider);
}

ParagraphLayoutProvider DomCoreRealmState::paragraphLayoutProvider() const {
    return copyOf(*control_, control_->paragraphLayoutProvider);
}

TextRasterProvider DomCoreRealmState::textRasterProvider() const {
    return copyOf(*control_, control_->textRasterProvider);
}

std::uint64_t DomCoreRealmState::textRasterProviderGeneration() const {
    std::lock_guard lock(control_->mutex);
    return control_->textRasterProviderGeneration;
}

WebFontProvider DomCoreRealmState::webFontProvider() const { return copyOf(*control_, control_->webFontProvider); }

CanvasTextRasterProvider DomCoreRealmState::canvasTextRasterProvider() const {
    return copyOf(*control_, control_->canvasTextRasterProvider);
}

} // namespace tovarin::dom_core
