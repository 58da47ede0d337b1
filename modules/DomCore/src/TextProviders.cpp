// The slots through which the host serves the realm's text: measuring, normal line heights,
// paragraph layout, run rasters, web fonts and canvas text rasters.
#include "DomCoreRealmControl.h"
#include "tovarin/dom_core/LayoutNatives.h"
#include "HostSlots.h"
#include "tovarin/js_runtime/Realm.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace tovarin::dom_core {
namespace {

using detail::foreignThread;
using detail::SlotMessages;

// The common install path for the slots whose change has to be visible in textMeasureGeneration.
// The slot comes in by reference, so one template serves each provider type, and the three
// messages cover, in order, an empty provider, a call from another thread and a slot that is
// already filled.
template <class Function>
void installInto(detail::RealmControl& control, Function& slot, Function provider,
                 const SlotMessages& messages) {
    // The callback is what ties an install to the generation counter; without it, text measured
    // before the new provider arrived would still carry the current number.
    detail::installHostSlot(control, slot, std::move(provider), messages,
                            [&control] { ++control.textProviderGeneration; });
}

// Empties a slot; the old function is destroyed after the mutex is released.
template <class Function> void removeFrom(detail::RealmControl& control, Function& slot) noexcept {
    // Declared ahead of the lock so that it outlives it: destroying a host function can run host
    // code, which should not happen while the mutex is held.
    Function old;
    try {
        std::lock_guard lock(control.mutex);
        // A noexcept removal has no way to report a wrong thread, so it returns with the slot and
        // the counter unchanged, where an install would throw.
        if (foreignThread(control)) {
            return;
        }
        old = std::move(slot);
        // Moving from a function object does not guarantee that it ends up empty, and the install
        // checks rely on an empty slot, so it is cleared explicitly.
        slot = nullptr;
        ++control.textProviderGeneration;
    } catch (...) {
        // A mutex that cannot be taken leaves the slot as it was.
    }
}

} // namespace

namespace detail {

// Empties seven text slots in one go when the realm closes. It takes no mutex itself, so exclusion
// is up to the caller. The counter goes up once for the whole group, not once per slot.
void releaseTextProviders(RealmControl& control) noexcept {
    // This has to come before the assignments below, since the provider can only be given its last
    // call while its slot is still filled. The arguments match those in removeWebFontProvider.
    if (control.webFontProvider) {
        try {
            (void)control.webFontProvider(0, "[]", {});
        } catch (...) {
            // The provider must not throw here; a closing realm ignores it when it does.
        }
    }
    control.textMeasureProvider = nullptr;
    control.normalLineHeightProvider = nullptr;
    control.paragraphLayoutProvider = nullptr;
    control.paragraphPrepareProvider = nullptr;
    control.paragraphAheadProvider = nullptr;
    control.textRasterProvider = nullptr;
    control.webFontProvider = nullptr;
    ++control.textProviderGeneration;
}

} // namespace detail

// The provider is taken by value and moved into the slot, so the host can pass a temporary or give
// up its own copy.
void DomCoreRealmState::installTextMeasureProvider(TextMeasureProvider provider) {
    installInto(*control_, control_->textMeasureProvider, std::move(provider),
                {"Text measure provider is required",
                 "Text measure provider must be installed on the realm owner thread",
                 "Text measure provider is already installed"});
}

void DomCoreRealmState::removeTextMeasureProvider() noexcept {
    removeFrom(*control_, control_->textMeasureProvider);
}

// Unlike the providers, a source may be replaced without removing the old one first, and an empty
// source clears the slot. From a foreign thread, setting a source throws, while clearing one is
// silently ignored, so teardown code can clear without handling an exception.
void DomCoreRealmState::setTextMeasureGenerationSource(TextMeasureGenerationSource source) {
    // Declared before the lock, so the replaced source is destroyed only after the mutex has been
    // released.
    TextMeasureGenerationSource old;
    std::lock_guard lock(control_->mutex);
    if (foreignThread(*control_)) {
        if (source) {
            throw std::logic_error("Text measure generation source must be set on the realm owner thread");
        }
        return;
    }
    old = std::exchange(control_->textMeasureGenerationSource, std::move(source));
    // The source is one part of the sum that textMeasureGeneration returns, so swapping it also
    // moves the counter.
    ++control_->textProviderGeneration;
}

void DomCoreRealmState::installNormalLineHeightProvider(NormalLineHeightProvider provider) {
    installInto(*control_, control_->normalLineHeightProvider, std::move(provider),
                {"Normal line height provider is required",
                 "Normal line height provider must be installed on the realm owner thread",
                 "Normal line height provider is already installed"});
}

void DomCoreRealmState::removeNormalLineHeightProvider() noexcept {
    removeFrom(*control_, control_->normalLineHeightProvider);
}

void DomCoreRealmState::installParagraphLayoutProvider(ParagraphLayoutProvider provider) {
    installInto(*control_, control_->paragraphLayoutProvider, std::move(provider),
                {"Paragraph layout provider is required",
                 "Paragraph provider must be installed on the realm owner thread",
                 "Paragraph layout provider is already installed"});
}

// Empties the layout slot alone; the prepare and ahead providers stay in place until their own
// removals run.
void DomCoreRealmState::removeParagraphLayoutProvider() noexcept {
    removeFrom(*control_, control_->paragraphLayoutProvider);
}

void DomCoreRealmState::installParagraphPrepareProvider(ParagraphPrepareProvider provider) {
    installInto(*control_, control_->paragraphPrepareProvider, std::move(provider),
                {"Paragraph prepare provider is required",
                 "Paragraph prepare provider must be installed on the realm owner thread",
                 "Paragraph prepare provider is already installed"});
}

void DomCoreRealmState::removeParagraphPrepareProvider() noexcept {
    removeFrom(*control_, control_->paragraphPrepareProvider);
}

void DomCoreRealmState::installParagraphAheadProvider(ParagraphAheadProvider provider) {
    installInto(*control_, control_->paragraphAheadProvider, std::move(provider),
                {"Paragraph ahead provider is required",
                 "Paragraph ahead provider must be installed on the realm owner thread",
                 "Paragraph ahead provider is already installed"});
}

// Needs one step more than its siblings, because the layout tables can hold on to the provider
// outside its slot.
void DomCoreRealmState::removeParagraphAheadProvider() noexcept {
    removeFrom(*control_, control_->paragraphAheadProvider);
    // A measure offered to the next solve holds the provider: it goes with it.
    if (control_->layoutTables) control_->layoutTables->offerDirectMeasure(nullptr);
}

void DomCoreRealmState::installTextRasterProvider(TextRasterProvider provider) {
    installInto(*control_, control_->textRasterProvider, std::move(provider),
                {"Text raster provider is required",
                 "Text raster provider must be installed on the realm owner thread",
                 "Text raster provider is already installed"});
}

void DomCoreRealmState::removeTextRasterProvider() noexcept {
    removeFrom(*control_, control_->textRasterProvider);
}

// Does its own checks instead of going through installInto: an empty provider, a closed or missing
// realm, a foreign thread and an occupied slot all end in the same logic_error. A successful
// install leaves textProviderGeneration alone.
void DomCoreRealmState::installWebFontProvider(WebFontProvider provider) {
    std::lock_guard lock(control_->mutex);
    if (!provider || !control_->open || control_->realm == nullptr || foreignThread(*control_) ||
        control_->webFontProvider) {
        throw std::logic_error("Web font provider requires an unbound live owner-thread realm");
    }
    control_->webFontProvider = std::move(provider);
}

// Gives the provider one last call while it is still in its slot, then moves it to a local that is
// destroyed after the lock is gone. With an empty slot the call is skipped and the rest has no
// effect.
void DomCoreRealmState::removeWebFontProvider() noexcept {
    WebFontProvider old;
    try {
        std::lock_guard lock(control_->mutex);
        if (control_->webFontProvider) {
            try {
                (void)control_->webFontProvider(0, "[]", {});
            } catch (...) {
                // The provider must not throw on removal; its slot is emptied all the same.
            }
        }
        old = std::move(control_->webFontProvider);
        control_->webFontProvider = nullptr;
    } catch (...) {
        // A mutex that cannot be taken leaves the slot as it was.
    }
}

// Installs two functions as a pair: the raster provider and the companion that clears its caches.
// Both are mandatory, because removal calls the companion before it drops the provider. A missing
// one gives invalid_argument, while a closed realm, a foreign thread or an occupied slot gives
// logic_error.
void DomCoreRealmState::installCanvasTextRasterProvider(CanvasTextRasterProvider provider,
                                                        CanvasTextCacheClear clearCaches) {
    if (!provider || !clearCaches) {
        throw std::invalid_argument("Canvas text raster provider is required");
    }
    std::lock_guard lock(control_->mutex);
    if (!control_->open || control_->realm == nullptr) {
        throw std::logic_error("DOM core realm is closed");
    }
    if (foreignThread(*control_)) {
        throw std::logic_error("Canvas text raster provider must be installed on the realm owner thread");
    }
    if (control_->canvasTextRasterProvider) {
        throw std::logic_error("Canvas text raster provider is already installed");
    }
    // Both slots are written only after every check has passed, so a refused install leaves the
    // existing pair as it was.
    control_->canvasTextRasterProvider = std::move(provider);
    control_->canvasTextCacheClear = std::move(clearCaches);
}

// Works in two locked steps with the companion's call between them. Until the second step the
// provider slot is still filled, so an install attempted from within the companion is refused as
// already installed.
void DomCoreRealmState::removeCanvasTextRasterProvider() noexcept {
    detail::SharedCanvasTextProvider old;
    CanvasTextCacheClear clear;
    try {
        {
            std::lock_guard lock(control_->mutex);
            if (foreignThread(*control_)) {
                return;
            }
            // Taking the companion out under the lock means that a second removal finds it empty
            // and does not clear the caches twice.
            clear = std::move(control_->canvasTextCacheClear);
            control_->canvasTextCacheClear = nullptr;
        }
        // The companion is host code: called outside the lock, before the provider goes.
        if (clear) {
            clear();
        }
        std::lock_guard lock(control_->mutex);
        old = std::move(control_->canvasTextRasterProvider);
        control_->canvasTextRasterProvider = nullptr;
    } catch (...) {
        // Removal never throws; a failing companion still leaves the caches to the provider.
    }
}

// Returns by value, as do the getters below, so the caller's function object stays usable after
// the slot has been emptied.
TextMeasureProvider DomCoreRealmState::textMeasureProvider() const {
    return detail::copyHostSlot(*control_, control_->textMeasureProvider);
}

TextMeasureGenerationSource DomCoreRealmState::textMeasureGenerationSource() const {
    return detail::copyHostSlot(*control_, control_->textMeasureGenerationSource);
}

NormalLineHeightProvider DomCoreRealmState::normalLineHeightProvider() const {
    return detail::copyHostSlot(*control_, control_->normalLineHeightProvider);
}

ParagraphLayoutProvider DomCoreRealmState::paragraphLayoutProvider() const {
    return detail::copyHostSlot(*control_, control_->paragraphLayoutProvider);
}

TextRasterProvider DomCoreRealmState::textRasterProvider() const {
    return detail::copyHostSlot(*control_, control_->textRasterProvider);
}

WebFontProvider DomCoreRealmState::webFontProvider() const {
    return detail::copyHostSlot(*control_, control_->webFontProvider);
}

// This slot holds a shared wrapper instead of the bare function, so the callable is taken out of
// the copy, not out of the slot itself.
CanvasTextRasterProvider DomCoreRealmState::canvasTextRasterProvider() const {
    return detail::copyHostSlot(*control_, control_->canvasTextRasterProvider).function();
}

// Adds the realm's own counter to the number the host source reports, so a change on either side
// shows. With the counter at 5 and the source at 40 the result is 45; installing a measure
// provider makes it 46. Without a source, the counter stands alone. The source is called with the
// mutex held.
std::uint64_t DomCoreRealmState::textMeasureGeneration() const {
    std::lock_guard lock(control_->mutex);
    const std::uint64_t source =
        control_->textMeasureGenerationSource ? std::uint64_t(control_->textMeasureGenerationSource()) : 0;
    return control_->textProviderGeneration + source;
}

} // namespace tovarin::dom_core
