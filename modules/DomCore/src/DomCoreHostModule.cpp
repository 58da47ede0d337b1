/*
 * Gives a script realm its DOM: install fills a shared control record, wraps a table of natives
 * into functions, hands them to an embedded script on a bootstrap object and keeps the hooks which
 * that script leaves behind. The realm state then calls those hooks to build display lists, flush
 * layout and report script progress. The functions made from the table hold the record weakly, so
 * they do not keep it alive after the realm is gone. The record's mutex guards the shared fields
 * and is let go before a hook is called, because script can re-enter natives that take the same
 * mutex.
 */
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/DisplayListDecoder.h"

#include "DomCorePrelude.h"
#include "DomCoreRealmControl.h"
#include "Images/ImageDecodeQueue.h"
#include "Canvas2d/CanvasClipMasks.h"
#include "Canvas2d/CanvasNatives.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/CanvasRegistration.h"
#include "Images/ImageNatives.h"
#include "LayoutBridge/CanvasPaintFlush.h"
#include "Style/StyleNatives.h"

#include "tovarin/dom_core/PathRaster.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <malloc.h>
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
using js_runtime::ValueView;

namespace {

using detail::hookIndex;
using detail::kHookNames;

// install reads this module's internals before it publishes anything of its own, so web events
// have to be in the realm first.
constexpr std::array<std::string_view, 1> kDependencies = {web_events::WebEventsHostModule::ModuleName};

// One counter serves all realms of the process. It is atomic so that installs on different threads
// draw different numbers; install keeps the low 48 bits of what it draws.
std::atomic<std::uint64_t> nextNativeObjectSession{1};

// What each native is served by here: most belong to subsystems (images, canvases, style, text,
// layout engines) that are reached through their own services and refuse until those exist.
enum class NativeKind : std::uint8_t {
    // callNative answers this kind, and Layout, with NotSupportedError. The row still gives the
    // member a function and a place on the bootstrap object, which a later installer can replace.
    Unavailable,
    ReportUnsupportedCss,
    TextMeasureGeneration,
    MeasureText,
    NormalLineHeight,
    LayoutParagraph,
    PrepareParagraphs,
    TakeParagraphsServedAhead,
    WebFont,
    Layout, // installed over the table entry by installLayoutNatives
    InvalidateLayout,
    StyleCompute,
    ReserveDisplayList,
    UpdateDisplayListStrings,
    StyleDeliveryStats,
    StyleResolveUndisplayed,
    StylePropertyNames,
    StyleDeclarationValid,
    StyleExpandDeclaration,
    StyleSupportsCondition,
    StyleMediaMatches,
    StylePrepareSheet,
    StyleClientChanged,
    CompileEventHandler,
    RunClassicScript,
    CreateNamedPropertiesObject,
    SetNamedPropertyPresence,
    HostRequest, // pointer lock, fullscreen, clipboard and text input (HostRequests.cpp)
    Image,       // image elements (Images/ImageNatives.cpp)
};

// One row of the table. The member is the key on the bootstrap object and in lookups, while
// installedName is the function's own name and the one shown in error messages; they can differ,
// as in "deliveryStats" and "domCoreStyleDeliveryStats". The kind picks the case in callNative.
struct NativeEntry {
    std::string_view member;
    std::string_view installedName;
    unsigned arity;
    NativeKind kind;
};

// The styleCompute row must stay ahead of the deliveryStats row, because buildBootstrap hangs the
// second function on the first while it walks the table. The functions also keep pointers to these
// rows, which works because the array has static storage.
constexpr NativeEntry kNatives[] = {
    {"canvasContext", "domCoreCanvasContext", 1, NativeKind::Unavailable},
    {"canvasWebGlAvailable", "domCoreCanvasWebGlAvailable", 0, NativeKind::Unavailable},
    {"canvasWebGlContext", "domCoreCanvasWebGlContext", 2, NativeKind::Unavailable},
    {"canvasResized", "domCoreCanvasResized", 1, NativeKind::Unavailable},
    {"imageRegister", "domCoreImageRegister", 2, NativeKind::Image},
    {"imageRelease", "domCoreImageRelease", 1, NativeKind::Image},
    {"imageSweep", "domCoreImageSweep", 0, NativeKind::Image},
    {"imageLoad", "domCoreImageLoad", 4, NativeKind::Image},
    {"imageCancel", "domCoreImageCancel", 3, NativeKind::Image},
    {"imageAttachment", "domCoreImageAttachment", 3, NativeKind::Image},
    {"imageBitmapSnapshot", "domCoreImageBitmapSnapshot", 2, NativeKind::Image},
    {"imageBitmapDecode", "domCoreImageBitmapDecode", 2, NativeKind::Image},
    {"imageBitmapClose", "domCoreImageBitmapClose", 1, NativeKind::Image},
    {"imageBitmapTransform", "domCoreImageBitmapTransform", 8, NativeKind::Image},
    {"backgroundImageReference", "domCoreBackgroundImageReference", 2, NativeKind::Image},
    {"backgroundImageAcquire", "domCoreBackgroundImageAcquire", 1, NativeKind::Image},
    {"cursorApply", "domCoreCursorApply", 2, NativeKind::Image},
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
    {"canvasRasterBitmap", "domCoreCanvasRasterBitmap", 5, NativeKind::Unavailable},
    {"canvasRasterDataUrl", "domCoreCanvasRasterDataUrl", 4, NativeKind::Unavailable},
    {"canvasSerializeTransient", "domCoreCanvasSerializeTransient", 2, NativeKind::Unavailable},
    {"svgRasterStore", "domCoreSvgRasterStore", 5, NativeKind::Unavailable},
    {"svgImageSourceMetadata", "domCoreSvgImageSourceMetadata", 8, NativeKind::Unavailable},
    {"svgImageVariantStore", "domCoreSvgImageVariantStore", 5, NativeKind::Unavailable},
    {"svgImageConsumerStore", "domCoreSvgImageConsumerStore", 6, NativeKind::Unavailable},
    {"svgImageConsumerRelease", "domCoreSvgImageConsumerRelease", 1, NativeKind::Unavailable},
    {"svgImageNestedDecode", "domCoreSvgImageNestedDecode", 3, NativeKind::Unavailable},
    {"canvasRelease", "domCoreCanvasRelease", 2, NativeKind::Unavailable},
    {"pointerLockRequest", "domCorePointerLockRequest", 3, NativeKind::HostRequest},
    {"clipboardRequest", "domCoreClipboardRequest", 3, NativeKind::HostRequest},
    {"fullscreenRequest", "domCoreFullscreenRequest", 3, NativeKind::HostRequest},
    {"fullscreenExit", "domCoreFullscreenExit", 2, NativeKind::HostRequest},
    {"fullscreenSettle", "domCoreFullscreenSettle", 2, NativeKind::HostRequest},
    {"webFont", "domCoreWebFont", 3, NativeKind::WebFont},
    {"measureText", "domCoreMeasureText", 11, NativeKind::MeasureText},
    {"normalLineHeight", "domCoreNormalLineHeight", 7, NativeKind::NormalLineHeight},
    {"layoutParagraph", "domCoreLayoutParagraph", 1, NativeKind::LayoutParagraph},
    {"prepareParagraphs", "domCorePrepareParagraphs", 3, NativeKind::PrepareParagraphs},
    {"takeParagraphsServedAhead", "domCoreTakeParagraphsServedAhead", 0,
     NativeKind::TakeParagraphsServedAhead},
    {"textMeasureGeneration", "domCoreTextMeasureGeneration", 0, NativeKind::TextMeasureGeneration},
    {"layoutBuffers", "domCoreLayoutBuffers", 2, NativeKind::Layout},
    {"styleCompute", "domCoreStyleCompute", 2, NativeKind::StyleCompute},
    {"deliveryStats", "domCoreStyleDeliveryStats", 0, NativeKind::StyleDeliveryStats},
    {"styleResolveUndisplayed", "domCoreStyleResolveUndisplayed", 3, NativeKind::StyleResolveUndisplayed},
    {"stylePropertyNames", "domCoreStylePropertyNames", 0, NativeKind::StylePropertyNames},
    {"styleDeclarationValid", "domCoreStyleDeclarationValid", 2, NativeKind::StyleDeclarationValid},
    {"styleExpandDeclaration", "domCoreStyleExpandDeclaration", 2, NativeKind::StyleExpandDeclaration},
    {"styleSupportsCondition", "domCoreStyleSupportsCondition", 1, NativeKind::StyleSupportsCondition},
    {"styleMediaMatches", "domCoreStyleMediaMatches", 5, NativeKind::StyleMediaMatches},
    {"stylePrepareSheet", "domCoreStylePrepareSheet", 3, NativeKind::StylePrepareSheet},
    {"styleClientChanged", "domCoreStyleClientChanged", 1, NativeKind::StyleClientChanged},
    {"computeLayout", "domCoreComputeLayout", 5, NativeKind::Layout},
    {"invalidateLayout", "domCoreInvalidateLayout", 0, NativeKind::InvalidateLayout},
    {"reserveDisplayList", "domCoreReserveDisplayList", 5, NativeKind::ReserveDisplayList},
    {"updateDisplayListStrings", "domCoreUpdateDisplayListStrings", 1, NativeKind::UpdateDisplayListStrings},
    {"textInputFocusChanged", "domCoreTextInputFocusChanged", 6, NativeKind::HostRequest},
    {"textInputEditMenuRequested", "domCoreTextInputEditMenuRequested", 4, NativeKind::HostRequest},
    {"pointerLockExit", "domCorePointerLockExit", 1, NativeKind::HostRequest},
    {"pointerLockSettle", "domCorePointerLockSettle", 2, NativeKind::HostRequest},
    {"compileEventHandler", "compileEventHandler", 6, NativeKind::CompileEventHandler},
    {"runClassicScript", "runClassicScript", 2, NativeKind::RunClassicScript},
    {"createNamedPropertiesObject", "createNamedPropertiesObject", 2,
     NativeKind::CreateNamedPropertiesObject},
    {"setNamedPropertyPresence", "setNamedPropertyPresence", 3, NativeKind::SetNamedPropertyPresence},
};
// A new or removed row has to change this count too. Adding the row alone does not show it to the
// script: buildBootstrap must also name the member in one of its setNatives lists.
static_assert(std::size(kNatives) == 83);

// Extra arguments pass and only too few throw. One argument where two are needed gives "<name>
// requires 2 arguments"; the plural ending is dropped when the least count is 1.
void requireCount(const CallFrame& frame, std::string_view name, std::size_t least) {
    if (frame.size() < least) {
        throw NativeError(NativeErrorKind::TypeError,
                          std::string(name) + " requires " + std::to_string(least) + " argument" +
                              (least == 1 ? "" : "s"));
    }
}

// The returned pointer keeps the record alive until the native is done with it. The mutex is not
// held on return, so callers that touch guarded fields lock it themselves.
std::shared_ptr<detail::RealmControl> lockControl(const std::weak_ptr<detail::RealmControl>& weak) {
    auto control = weak.lock();
    if (!control || !control->open) {
        throw NativeError(NativeErrorKind::InvalidStateError, "DOM core realm is closed");
    }
    return control;
}

// Length and elements go through the script conversions, so an element that is the number 5 comes
// out as the text "5".
std::vector<std::string> stringArray(Realm& realm, const ValueHandle& array) {
    std::vector<std::string> out;
    const auto length = static_cast<unsigned long>(realm.toNumber(realm.property(array, "length")));
    for (unsigned long i = 0; i < length; ++i) {
        out.push_back(realm.toString(realm.arrayElement(array, i)));
    }
    return out;
}

// The five capacities of the display-list buffer, by the argument order of reserveDisplayList.
constexpr std::array<std::string_view, 5> kDisplayListLimitMessages = {
    "DOM display list exceeds the compositor item limit", "DOM display list exceeds the clip node limit",
    "DOM display list exceeds the transform node limit", "DOM display list exceeds the effect node limit",
    "DOM display list exceeds the filter operation limit",
};
// Serves as the highest capacity a request may name and as the ceiling for doubling. It equals the
// bound that nodeCount puts on counts read from the wire.
constexpr std::uint64_t kDisplayListCapacityLimit = 4096;

// Makes room for five record kinds in the one buffer that the script writes and buildDisplayList
// decodes. Capacities do not shrink: a request at or below the present ones returns the current
// buffer unchanged. All arguments are checked before the record is locked, so a bad one changes
// nothing.
NativeValue reserveDisplayList(Realm& realm, const std::weak_ptr<detail::RealmControl>& weak,
                               const CallFrame& frame) {
    if (frame.size() != 5) {
        throw NativeError(NativeErrorKind::TypeError, "Display-list capacities must be numeric");
    }
    std::array<std::uint64_t, 5> requests{};
    for (std::size_t i = 0; i < 5; ++i) {
        // The kinds of all five are tested before any range, so a string in the last place gives a
        // TypeError even when the first number is too large.
        if (frame.argument(i).kind() != ValueKind::Number) {
            throw NativeError(NativeErrorKind::TypeError, "Display-list capacities must be numeric");
        }
    }
    for (std::size_t i = 0; i < 5; ++i) {
        const double value = frame.argument(i).number();
        // Zero and 4096 pass, while 4097, -1 and 1.5 throw. The negated comparison also catches
        // NaN. The index picks the message that names the capacity at fault.
        if (!(value >= 0.0 && value <= static_cast<double>(kDisplayListCapacityLimit)) || std::trunc(value) != value) {
            throw NativeError(NativeErrorKind::RangeError, std::string(kDisplayListLimitMessages[i]));
        }
        requests[i] = static_cast<std::uint64_t>(value);
    }
    auto control = lockControl(weak);
    std::lock_guard lock(control->mutex);
    std::array<std::uint64_t*, 5> capacities = {&control->displayListItems, &control->clipNodes,
                                                &control->transformNodes, &control->effectNodes,
                                                &control->filterOperations};
    std::array<std::uint64_t, 5> grown{};
    bool changed = false;
    for (std::size_t i = 0; i < 5; ++i) {
        std::uint64_t capacity = *capacities[i];
        // Doubling keeps rebinds rare when a page grows step by step. From 512 a request for 1500
        // goes through 1024 to 2048; from 3000 a request for 4000 would double to 6000 and is held
        // at 4096.
        while (capacity < requests[i]) {
            capacity = std::min(capacity * 2, kDisplayListCapacityLimit);
        }
        grown[i] = capacity;
        changed = changed || capacity != *capacities[i];
    }
    // The wire is one run of doubles, so growth in a single section means new storage for all
    // five. The new storage starts as zeros and nothing is copied over from the old one here.
    if (changed) {
        // This temporary record does no more than carry the new counts into displayListDoubles.
        // The real record keeps its old counts until the rebind has succeeded.
        detail::RealmControl sized;
        sized.displayListItems = grown[0];
        sized.clipNodes = grown[1];
        sized.transformNodes = grown[2];
        sized.effectNodes = grown[3];
        sized.filterOperations = grown[4];
        auto storage = std::make_shared<std::vector<double>>(detail::displayListDoubles(sized), 0.0);
        js_runtime::ExternalArrayBuffer holder(control->displayListBuffer);
        // A failed rebind leaves the capacities and the buffer as they were.
        realm.rebind(holder, std::make_shared<detail::DisplayListBufferBacking>(storage));
        control->displayListBuffer = holder.value();
        control->displayListStorage = std::move(storage);
        for (std::size_t i = 0; i < 5; ++i) {
            *capacities[i] = grown[i];
        }
    }
    return control->displayListBuffer;
}

NativeValue updateDisplayListStrings(const std::weak_ptr<detail::RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 1 || frame.argument(0).kind() != ValueKind::Object || !frame.argument(0).arrayLength()) {
        throw NativeError(NativeErrorKind::TypeError, "Display-list string table requires one array");
    }
    const ValueView array = frame.argument(0);
    const std::size_t length = *array.arrayLength();
    if (length > kDisplayListStringLimit) {
        throw NativeError(NativeErrorKind::RangeError, "DOM display-list string table exceeds the entry limit");
    }
    // The table is gathered in a local vector and checked in full before the record is locked. A
    // bad element near the end therefore leaves the previous strings and their revision in place.
    std::vector<std::string> strings;
    strings.reserve(length);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const js_runtime::ScopedValue element = array.arrayElement(static_cast<unsigned long>(i));
        if (element.view().kind() != ValueKind::String) {
            throw NativeError(NativeErrorKind::TypeError, "DOM display-list string field is missing");
        }
        strings.push_back(element.view().string());
        bytes += strings.back().size();
        // Testing after each string ends the copying at the first one that passes the limit,
        // instead of after the whole table. The sum counts the bytes of the converted strings, not
        // script characters.
        if (bytes > kDisplayListStringByteLimit) {
            throw NativeError(NativeErrorKind::RangeError, "DOM display-list string table exceeds the 64 MiB byte limit");
        }
    }
    auto control = lockControl(weak);
    std::lock_guard lock(control->mutex);
    // The revision travels to the script as a double, so it may not pass 2^53 - 1, beyond which
    // two revisions could look alike. The test comes before the swap, so a refused call keeps the
    // old table.
    if (control->displayListStringRevision >= 9007199254740991ULL) {
        throw NativeError(NativeErrorKind::RangeError, "DOM display-list string revision is exhausted");
    }
    control->displayListStrings = std::move(strings);
    // Each accepted call gets a new revision, even if the strings are the same as before. The
    // decoder is handed this number together with the strings.
    control->displayListStringRevision += 1;
    return static_cast<double>(control->displayListStringRevision);
}

// The realm's HTML-script runner refuses sources over 64 KiB. The DOM script keeps that cap for
// inline script text itself; a longer source here is a fetched script (a bundle chunk), which runs
// through the plain classic-script path with the same result object.
ValueHandle runClassicScriptOutcome(Realm& realm, const std::string& source, const std::string& url) {
    constexpr std::size_t kHtmlScriptRunnerBytes = 65536;
    // A source of exactly 65536 bytes still goes to the HTML runner; 65537 bytes take the path
    // below. The size is counted in bytes of the string, not in characters.
    if (source.size() <= kHtmlScriptRunnerBytes) {
        return realm.runClassicScript(source, url, true);
    }
    bool failed = false;
    ValueHandle error;
    // The handler just notes the thrown value. The outcome object is built after evaluation has
    // returned, and it gets an "error" member only when the script failed.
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

// Each function made from the table arrives here with its own row. A kind added to the enum needs
// a case of its own, or its calls drop to the empty value after the switch.
NativeValue callNative(const NativeEntry& entry, const std::weak_ptr<detail::RealmControl>& weak,
                       detail::StyleNativeState& style, const CallFrame& frame) {
    Realm& realm = *frame.realm();
    switch (entry.kind) {
    case NativeKind::Layout:
    case NativeKind::Unavailable:
        throw NativeError(NativeErrorKind::NotSupportedError,
                          std::string(entry.installedName) + " is not available in this build.");
    case NativeKind::HostRequest:
        // Several rows share this kind, so the member name tells the helper which request is
        // meant. The result is dereferenced at once, which means that the helper has to answer
        // each member listed with this kind; the same goes for Image below.
        return *detail::hostRequestNative(entry.member, weak, frame);
    case NativeKind::Image:
        return *detail::imageNative(entry.member, weak, frame);
    case NativeKind::ReportUnsupportedCss:
        // The argument count and the open realm are checked, but the two arguments are not read
        // and nothing is stored.
        requireCount(frame, entry.installedName, 2);
        (void)lockControl(weak);
        return {};
    case NativeKind::MeasureText:
        return detail::measureTextNative(weak, frame);
    case NativeKind::NormalLineHeight:
        return detail::normalLineHeightNative(weak, frame);
    case NativeKind::LayoutParagraph:
        return detail::layoutParagraphNative(weak, frame);
    case NativeKind::PrepareParagraphs:
        return detail::prepareParagraphsNative(weak, frame);
    case NativeKind::TakeParagraphsServedAhead:
        return detail::takeParagraphsServedAheadNative(weak, frame);
    case NativeKind::WebFont:
        return detail::webFontNative(weak, frame);
    case NativeKind::TextMeasureGeneration: {
        auto control = weak.lock();
        if (!control || !control->open) {
            // A closed realm gives a plain Error here, where lockControl would give an
            // InvalidStateError.
            throw NativeError(NativeErrorKind::Error, "DOM core realm is closed");
        }
        std::lock_guard lock(control->mutex);
        const std::uint64_t source =
            control->textMeasureGenerationSource ? std::uint64_t(control->textMeasureGenerationSource()) : 0;
        // The sum moves when either counter moves: a provider generation of 3 and a source value
        // of 5 give 8, and a step in either one gives 9. It is the same sum that textGeneration
        // forms for buildDisplayList, so both sides judge staleness alike.
        return static_cast<double>(control->textProviderGeneration + source);
    }
    case NativeKind::InvalidateLayout: {
        if (frame.size() != 0) {
            throw NativeError(NativeErrorKind::TypeError, "Layout invalidation takes no arguments");
        }
        auto control = weak.lock();
        // A late call on a closed or destroyed realm is ignored instead of throwing. On an open
        // realm the flag makes the next buildDisplayList run the script's build rather than return
        // the retained list.
        if (control) {
            std::lock_guard lock(control->mutex);
            if (control->open) {
                control->displayListDirty = true;
            }
        }
        return {};
    }
    case NativeKind::StyleCompute:
        return detail::styleCompute(style, frame);
    case NativeKind::ReserveDisplayList:
        return reserveDisplayList(realm, weak, frame);
    case NativeKind::UpdateDisplayListStrings:
        return updateDisplayListStrings(weak, frame);
    case NativeKind::StyleDeliveryStats:
        return detail::styleDeliveryStats(style, frame);
    case NativeKind::StyleResolveUndisplayed:
        return detail::styleResolveUndisplayed(style, frame);
    case NativeKind::StylePropertyNames:
        return detail::stylePropertyNames(frame);
    case NativeKind::StyleDeclarationValid:
        return detail::styleDeclarationValid(frame);
    case NativeKind::StyleExpandDeclaration:
        return detail::styleExpandDeclaration(frame);
    case NativeKind::StyleSupportsCondition:
        return detail::styleSupportsCondition(frame);
    case NativeKind::StyleMediaMatches:
        return detail::styleMediaMatches(frame);
    case NativeKind::StylePrepareSheet:
        return detail::stylePrepareSheet(frame);
    case NativeKind::StyleClientChanged:
        return detail::styleClientChanged(weak.lock(), frame);
    case NativeKind::CompileEventHandler: {
        requireCount(frame, entry.installedName, 6);
        const std::string body = frame.argument(0).toString();
        const std::vector<std::string> parameters = stringArray(realm, frame.argument(1).root());
        std::vector<ValueHandle> scopes;
        const ValueHandle scopeArray = frame.argument(2).root();
        // A value that is not an object, such as undefined, simply means no extra scopes. The
        // handles are passed on in array order.
        if (realm.kind(scopeArray) == ValueKind::Object) {
            const auto length = static_cast<unsigned long>(realm.toNumber(realm.property(scopeArray, "length")));
            for (unsigned long i = 0; i < length; ++i) {
                scopes.push_back(realm.arrayElement(scopeArray, i));
            }
        }
        const std::string url = frame.argument(3).toString();
        const double line = frame.argument(4).toNumber();
        const std::string name = frame.argument(5).toString();
        // The line comes from script and may be any double. NaN and negative values become 0, 12.7
        // becomes 12, and 1e12 is cut to 4294967295 so that the narrowing to unsigned cannot wrap.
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

// Flattens the viewport for the script: each set of insets becomes four members, and hidden()
// becomes the word "hidden" or "visible". buildBootstrap is the one caller and passes the initial
// viewport, so the numbers are those at install time.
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
    // Keeping the old value instead of writing false at the end lets scopes nest: when an inner
    // scope ends, the outer one still finds the flag true.
    NativeMarkScope() : saved_(bootstrapNativeMark) { bootstrapNativeMark = true; }
    ~NativeMarkScope() { bootstrapNativeMark = saved_; }
    NativeMarkScope(const NativeMarkScope&) = delete;
    NativeMarkScope& operator=(const NativeMarkScope&) = delete;
    // The flag is per thread, so an install on one thread does not mark natives made at the same
    // moment on another.
    static thread_local bool bootstrapNativeMark;

private:
    bool saved_;
};
thread_local bool NativeMarkScope::bootstrapNativeMark = false;

} // namespace

namespace detail {

// An empty result means that the versions agree. Otherwise the text is meant to be thrown as it
// stands, which the DomCoreHostModule constructor does before any realm exists.
std::optional<std::string> uiWebContractMismatch(std::uint32_t reported) {
    if (reported == kUiWebContractVersion) {
        return std::nullopt;
    }
    return "The linked ui_web archive implements payload contract version " + std::to_string(reported) +
           " but this build was compiled against version " + std::to_string(kUiWebContractVersion) +
           ". Rebuild the ui_web archive from this source tree instead of linking a stale one.";
}

// Converting a double outside the target range is undefined in C++, so both ends are settled
// before the cast. NaN fails the first comparison and gives 0 like negative numbers do; 2.9 gives
// 2.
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


// Makes one function for each table row, then sets the members on a fresh object in a fixed order,
// mixing natives with plain option values. The functions capture the record weakly, since the
// record itself holds handles to values of the realm; a strong capture would tie the lifetime of
// each to the other.
ValueHandle buildBootstrap(Realm& realm, const DomCoreOptions& options, const std::shared_ptr<RealmControl>& control,
                           const ValueHandle& events) {
    const DomCoreOptions& options_ = options;
    const std::weak_ptr<RealmControl> weak = control;
    std::vector<std::pair<std::string_view, ValueHandle>> natives;
    ValueHandle styleCompute;
    // The style natives' buffers and counters live as long as the natives themselves.
    const auto style = std::make_shared<StyleNativeState>();
    for (const NativeEntry& entry : kNatives) {
        // The loop variable is a reference, so this is the address of the table row itself and
        // stays valid after the loop and after this method.
        const NativeEntry* pointer = &entry;
        ValueHandle function = realm.createFunction(
            std::string(entry.installedName), entry.arity,
            [pointer, weak, style](const CallFrame& frame) { return callNative(*pointer, weak, *style, frame); });
        if (entry.member == "styleCompute") {
            styleCompute = function;
        }
        // This one becomes a property of the styleCompute function instead of a bootstrap member.
        // Skipping the list below means that nativeNamed would not find it.
        if (entry.member == "deliveryStats") {
            realm.setProperty(styleCompute, "deliveryStats", function);
            continue;
        }
        natives.emplace_back(entry.member, std::move(function));
    }
    // A plain search over the list. A misspelt member fails the install with its name in the
    // message, instead of reaching the script as an undefined native.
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
    // hardware_concurrency may answer 0 when the count is not known, and the script is then told
    // 1.
    const unsigned threads = std::thread::hardware_concurrency();
    set("hardwareConcurrency", static_cast<double>(threads == 0 ? 1 : threads));
    set("initialViewport", viewportObject(realm, options_.initialViewport));
    set("documentBaseURI", options_.documentBaseURI);
    set("textControlsEnabled", options_.textControlsEnabled);
    setNatives({"canvasContext",
                "canvasWebGlContext",
                "canvasWebGlAvailable",
                "canvasResized",
                "canvasRegister",
                "canvasAssociateOwner",
                "canvasClaimWebGpu",
                "canvasClaimWebGl",
                "canvasRasterAcquire",
                "canvasRasterResize",
                "canvasRasterFill",
                "canvasRasterClear",
                "canvasRasterClearBounds",
                "canvasRasterStroke",
                "canvasRasterDraw",
                "canvasRasterDrawImage",
                "canvasRasterPut",
                "canvasRasterGet",
                "canvasRasterFillPath",
                "canvasRasterStrokePath",
                "canvasRasterDrawScaled",
                "canvasRasterDrawImageScaled",
                "canvasRasterText",
                "canvasRasterEncodePng",
                "canvasRasterBitmap",
                "canvasRasterDataUrl",
                "canvasSerializeTransient",
                "svgRasterStore",
                "svgImageSourceMetadata",
                "svgImageVariantStore",
                "svgImageConsumerStore",
                "svgImageConsumerRelease",
                "svgImageNestedDecode",
                "canvasRelease",
                "imageRegister",
                "imageRelease",
                "imageSweep"});
    set("imageRequestDeadline", true);
    set("privateSvgImageSources", options_.privateSvgImageSources);
    setNatives({"imageLoad", "imageCancel", "imageAttachment", "backgroundImageReference", "imageBitmapDecode",
                "imageBitmapSnapshot", "imageBitmapClose", "imageBitmapTransform", "backgroundImageAcquire",
                "cursorApply", "reportUnsupportedCss", "pointerLockRequest", "pointerLockExit", "pointerLockSettle",
                "clipboardRequest"});
    set("primaryShortcut", options_.primaryShortcutMeta ? "meta" : "control");
    setNatives({"textInputFocusChanged", "textInputEditMenuRequested"});
    set("fullscreenAvailable", options_.fullscreenEnabled && static_cast<bool>(options_.fullscreenHandler));
    setNatives({"fullscreenRequest", "fullscreenExit", "fullscreenSettle", "webFont", "measureText",
                "normalLineHeight", "layoutParagraph", "prepareParagraphs", "takeParagraphsServedAhead"});
    set("textMeasureBuffer", control->textMeasureBuffer);
    set("paragraphAnswerBuffer", control->paragraphAnswerBuffer);
    set("alwaysResolveLayout", options_.alwaysResolveLayout);
    set("paragraphKeyHashBits", static_cast<double>(options_.paragraphKeyHashBits));
    set("styleDiffLog", options_.styleDiffLog);
    set("styleInvalidation", options_.styleInvalidation);
    set("styleSnapshots", options_.styleSnapshots);
    set("styleDelta", options_.styleDelta);
    set("svgLayerNodes", options_.svgLayerNodes);
    // Without a value the member is left out altogether, so the script can tell "not given" from
    // an empty style sheet.
    if (options_.userAgentCascadeCss) {
        set("userAgentCascadeCss", *options_.userAgentCascadeCss);
    }
    // The epoch belongs to the layer-node mode alone. install follows the same option when it
    // skips the clearSvgOwnerDamage hook.
    if (options_.svgLayerNodes) {
        set("svgRealmEpoch", std::to_string(realm.generation().generation));
    }
    setNatives({"layoutBuffers", "textMeasureGeneration", "computeLayout", "styleCompute", "styleResolveUndisplayed",
                "styleClientChanged", "stylePropertyNames", "styleDeclarationValid", "styleExpandDeclaration", "styleSupportsCondition",
                "styleMediaMatches", "stylePrepareSheet", "invalidateLayout"});
    // The layout engine's natives replace their placeholders in place, keeping the member order.
    installLayoutNatives(realm, bootstrap, control->layoutTables);
    // These three get the bootstrap object after the table's functions have been set on it. A
    // member they set under the same name therefore takes the place of the one that throws
    // NotSupportedError; called earlier, theirs would be overwritten.
    installCanvasRasterNatives(realm, bootstrap, control, options_);
    installCanvasDrawNatives(realm, bootstrap, control, options_);
    installSvgRasterNatives(realm, bootstrap, control, options_);
    set("displayListBuffer", control->displayListBuffer);
    setNatives({"reserveDisplayList", "updateDisplayListStrings"});
    set("events", events);
    // The DOM's interfaces whose instances clones write register through this.
    set("serialisable", NativeValue(realm.createSerialisableRegistrar()));

    return bootstrap;
}

// A fixed part of 15 doubles plus a fixed stride for each record kind. With one record of each
// kind this is 15 + 84 + 15 + 8 + 10 + 28 = 160 doubles, and each further item adds 84. The
// strides must agree with what the script writes and the decoder reads.
std::size_t displayListDoubles(const RealmControl& control) {
    return 15 + 84 * control.displayListItems + 15 * control.clipNodes + 8 * control.transformNodes +
           10 * control.effectNodes + 28 * control.filterOperations;
}

} // namespace detail

std::span<const std::string_view> domCoreHookNames() noexcept { return kHookNames; }

DomCoreRealmState::DomCoreRealmState(std::shared_ptr<detail::RealmControl> control) : control_(std::move(control)) {}

// Closing here covers a state that is dropped without teardown, for example when install throws
// halfway. After an earlier close the call ends at the second test of open.
DomCoreRealmState::~DomCoreRealmState() { close(); }

// Works in stages: flush the canvas paint, stop the canvas client, empty the record under the
// lock, and only then call the decode queue, the input control and the host handlers. The locals
// carry these objects past the unlock, since their code may take the record's mutex again.
void DomCoreRealmState::close() {
    std::function<void()> closed;
    std::function<void(bool, const TextInputTraits&)> textInputFocus;
    std::shared_ptr<detail::RealmInputControl> input;
    std::shared_ptr<detail::ImageDecodeQueue> decodeQueue;
    // Canvas paint is flushed, and then the canvas client stops taking commands, before the
    // record closes.
    std::shared_ptr<canvas_cmd::Executor::Client> canvasClient;
    {
        std::lock_guard lock(control_->mutex);
        // Copied while locked and closed further down without the lock. It is fetched even when
        // the record is already closed.
        canvasClient = control_->canvas.gpu;
        if (control_->open) {
            try {
                flushCanvasPaint(*control_, true, false);
            } catch (...) {
                // A canvas that cannot be settled any more is dropped with its realm.
            }
        }
    }
    detail::clearCanvasClipCache();
    detail::releasePathRasterResources();
    if (canvasClient) {
        canvasClient->close();
    }
    {
        std::lock_guard lock(control_->mutex);
        // The mutex was free since the flush, so open is read again. A repeated close stops here,
        // which is why the host's handlers run once.
        if (!control_->open) {
            return;
        }
        control_->open = false;
        detail::releaseStyleClientLocked(*control_);
        // The record can outlive this call through other shared pointers to it. Emptying the
        // handles now lets go of the realm's values during teardown instead of whenever the last
        // owner leaves.
        for (ValueHandle& hook : control_->hooks) {
            hook = ValueHandle();
        }
        control_->dispatchDocumentLoadEvents = ValueHandle();
        control_->imageSourceResolver = nullptr;
        control_->displayListBuffer = ValueHandle();
        control_->textMeasureBuffer = ValueHandle();
        control_->paragraphAnswerBuffer = ValueHandle();
        if (control_->layoutTables) {
            // The script buffers are released through the table object while the record still
            // points to it; after the reset the record has no way to reach it.
            control_->layoutTables->releaseScriptBuffers();
            control_->layoutTables.reset();
        }
        // Moved into a local so that it is called without the mutex. A host handler that asked
        // isOpen() while the lock was held would wait for itself.
        closed = std::move(control_->realmClosedHandler);
        textInputFocus = detail::releaseHostRequests(*control_);
        detail::closeCanvasRealmState(*control_);
        detail::clearDecodedImages(*control_);
        control_->svg = detail::SvgRealmState{}; // SVG consumers, variants' state and text runs
        detail::releaseTextProviders(*control_);
        input = std::move(control_->input);
        decodeQueue = std::move(control_->imageDecodeQueue);
    }
    // After the lock: the decode thread may be finishing a job, whose task the closed record ignores.
    if (decodeQueue) {
        decodeQueue->close();
    }
    if (input) {
        input->closeInput();
    }
    if (closed) {
        try {
            closed();
        } catch (...) {
            // A host handler's failure never reaches the realm's teardown.
        }
    }
    // A host never keeps a text input open for a dead realm.
    if (textInputFocus) {
        try {
            textInputFocus(false, TextInputTraits{});
        } catch (...) {
        }
    }
}

bool DomCoreRealmState::isOpen() const {
    std::lock_guard lock(control_->mutex);
    return control_->open;
}

std::uint64_t DomCoreRealmState::nativeObjectSession() const { return control_->nativeObjectSession; }

// Reading and clearing happen under one lock, so a flag raised in between is not lost. The caller
// takes over the news: after this call buildDisplayList returns the retained list unless the flag
// is raised again or the text generation has moved.
bool DomCoreRealmState::takeDisplayListDirty() {
    std::lock_guard lock(control_->mutex);
    const bool dirty = control_->displayListDirty;
    control_->displayListDirty = false;
    return dirty;
}

// An unknown name is a caller's mistake and throws invalid_argument, whatever state the realm is
// in. A known name returns what the script supplied, which may be empty or not a function, so
// callers test the kind before they call it.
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

namespace {

// The realm record locked for a display-list operation: open, with a realm, on its owner thread.
std::unique_lock<std::mutex> lockForBuild(detail::RealmControl& control, const char* threadMessage) {
    std::unique_lock lock(control.mutex);
    if (!control.open || control.realm == nullptr) {
        throw std::logic_error("DOM core realm is closed");
    }
    // The realm's own exception is replaced by a logic_error with the caller's wording, so that
    // the message names the operation that was refused.
    try {
        control.realm->requireOwnerThread();
    } catch (const std::exception&) {
        throw std::logic_error(threadMessage);
    }
    return lock;
}

// Reads guarded fields without locking, so it must be called with the mutex held. A missing source
// counts as 0.
std::uint64_t textGeneration(const detail::RealmControl& control) {
    return control.textProviderGeneration + (control.textMeasureGenerationSource ? control.textMeasureGenerationSource() : 0);
}

} // namespace

// Returns the list kept in the record, so a later build changes what the reference shows. If
// neither the dirty flag nor the text generation asks for work, just the canvas paint is flushed;
// otherwise the script writes the wire and the decoder updates the retained list from it.
const DisplayList& DomCoreRealmState::buildDisplayList() const {
    detail::RealmControl& control = *control_;
    // Canvas diagnostics made during the build reach the sink once the lock is free, also on failure.
    struct CanvasDiagnostics {
        const std::shared_ptr<detail::RealmControl>& control;
        ~CanvasDiagnostics() { detail::flushPendingCanvasDiagnostics(control); }
    } canvasDiagnostics{control_};
    std::unique_lock lock = lockForBuild(control, "DOM layout operations require the realm owner thread");
    detail::advanceCanvasReadPolicy(control, true);
    // Remembered from before the script runs and compared again afterwards, to notice text
    // providers that changed in the middle of a build.
    const std::uint64_t generation = textGeneration(control);
    detail::CanvasPresentationState& canvas = control.canvasPresentation;
    if (generation == control.builtTextGeneration && !control.displayListDirty) {
        flushCanvasPaint(control, false, false);
        control.paintDirty = detail::canvasWorkOutstanding(control);
        canvas.presentOutstanding = false;
        // The handle is copied under the lock and called after the unlock, since the hook may
        // reach natives that lock the record. install leaves it empty when svgLayerNodes is off,
        // and then nothing is called.
        ValueHandle clearDamage = control.hooks[hookIndex("clearSvgOwnerDamage")];
        lock.unlock();
        if (!clearDamage.empty() && control.realm->kind(clearDamage) == ValueKind::Function) {
            (void)control.realm->call(clearDamage, {});
        }
        return control.retainedDisplayList;
    }
    // The latch stays raised while canvas paint is flushed ahead of the script's build.
    control.displayListDirty = true;
    bool presentationInFlight = false;
    // With an executor client the canvas paint is flushed before the script builds, and
    // presentOutstanding tells whether a presentation is now under way. Without a client the
    // presentation is merely begun here, and the flush follows after decoding.
    if (detail::canvasHasExecutorClient(control)) {
        flushCanvasPaint(control, false, true);
        presentationInFlight = canvas.presentOutstanding;
    } else {
        detail::beginCanvasPresentation(control);
    }
    // Lowered before the script is called, not after. An invalidateLayout call made during the
    // build raises it again and so brings another build next frame; clearing it afterwards would
    // lose that request.
    control.displayListDirty = false;
    control.paintDirty = detail::canvasWorkOutstanding(control);
    const ValueHandle hook = control.hooks[hookIndex("buildDisplayList")];
    lock.unlock();
    try {
        // The test stands inside the try block so that a missing hook also goes through the catch
        // below, which raises the dirty flags again.
        if (hook.empty() || control.realm->kind(hook) != ValueKind::Function) {
            throw std::logic_error("DOM hook buildDisplayList is not a function");
        }
        (void)control.realm->call(hook, {});
        lock.lock();
        // The realm was unlocked while the script ran and may have been closed in that time. The
        // handles and storage used below would then be gone.
        if (!control.open) {
            throw std::logic_error("DOM core realm is closed");
        }
        control.builtTextGeneration = textGeneration(control);
        // If the generation was 7 before the build and is 8 now, parts of this list may rest on
        // old measurements. The list is still decoded and returned, but the raised flag makes the
        // next call build again.
        if (control.builtTextGeneration != generation) {
            control.displayListDirty = true;
        }
        // The last wire is taken out of the record so that the decoder can compare the two and
        // redo just what differs. Should decoding throw, the record is left with no earlier wire
        // to compare against.
        std::vector<double> previous = std::move(control.previousDisplayListWire);
        control.previousDisplayListWire.clear();
        const detail::ImageRecordSources sources(control.images, &control);
        const std::vector<double>& wire = *control.displayListStorage;
        const std::size_t used = decodeDisplayListIncrementally(wire, previous, control.displayListStrings,
                                                                control.displayListStringRevision, sources,
                                                                control.retainedDisplayList);
        // Keeps the front part that the decoder reported as used, not the whole capacity: with 900
        // doubles used in a buffer of 40000, 900 are copied. The min keeps the end iterator inside
        // the wire whatever count came back.
        previous.assign(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(std::min(used, wire.size())));
        control.previousDisplayListWire = std::move(previous);
        detail::noteDisplayedCanvases(control);
        // Skipped when the flush ahead of the build has already left a presentation under way.
        if (!presentationInFlight) {
            flushCanvasPaint(control, false, false);
        }
        canvas.presentOutstanding = false;
        lock.unlock();
        // Giving free heap pages back to the system can be slow, so it waits until the frame is
        // decoded and the mutex is free, and happens when the layout tables ask for it.
        if (control.layoutTables && control.layoutTables->takeTrimAfterFrame()) {
            malloc_trim(0);
        }
    } catch (...) {
        // An exception can come from the script call, made without the lock, or from decoding,
        // made with it. Locking a unique_lock that already owns its mutex would itself throw.
        if (!lock.owns_lock()) {
            lock.lock();
        }
        // The next frame retries, and decodes in full.
        control.previousDisplayListWire.clear();
        control.displayListDirty = true;
        control.paintDirty = true;
        canvas.presentOutstanding = false;
        throw;
    }
    return control.retainedDisplayList;
}

// A closed realm answers false instead of throwing, unlike a call from a foreign thread.
bool DomCoreRealmState::displayListDirty() const {
    std::unique_lock lock(control_->mutex);
    if (!control_->open || control_->realm == nullptr) {
        return false;
    }
    // lockForBuild locks the same mutex, so this lock has to be released first or the thread would
    // block itself. lockForBuild then tests open and realm once more, which covers a close in the
    // gap between the two.
    lock.unlock();
    lock = lockForBuild(*control_, "DOM display-list state requires the realm owner thread");
    // Animations are advanced before the flag is read, so whatever this step raises already counts
    // in the answer. Asking whether the list is dirty is therefore also what moves animated images
    // on.
    detail::stepImageAnimations(*control_, std::chrono::steady_clock::now());
    return control_->displayListDirty || textGeneration(*control_) != control_->builtTextGeneration;
}

// More than a query: it flushes pending canvas paint first and then reports what the flag says
// after that flush. Like displayListDirty, it answers false for a closed realm and throws on a
// foreign thread.
bool DomCoreRealmState::paintDirty() const {
    const CanvasDiagnosticFlush canvasDiagnostics(control_);
    std::unique_lock lock(control_->mutex);
    if (!control_->open || control_->realm == nullptr) {
        return false;
    }
    lock.unlock();
    lock = lockForBuild(*control_, "DOM paint state requires the realm owner thread");
    flushCanvasPaint(*control_, false, control_->canvasPresentation.presentRequested);
    return control_->paintDirty;
}

// Runs the script's layout without building a display list. A script that supplies no such hook is
// accepted silently, whereas buildDisplayList throws in that case.
void DomCoreRealmState::flushLayout() const {
    std::unique_lock lock = lockForBuild(*control_, "DOM layout operations require the realm owner thread");
    const ValueHandle hook = control_->hooks[hookIndex("flushLayout")];
    lock.unlock();
    if (!hook.empty() && control_->realm->kind(hook) == ValueKind::Function) {
        (void)control_->realm->call(hook, {});
    }
}

namespace {

// Owner thread: calls a layout hook that answers with text; a hook that is not a function throws.
std::string callLayoutTextHook(detail::RealmControl& control, std::size_t index, std::string_view name) {
    std::unique_lock lock = lockForBuild(control, "DOM layout operations require the realm owner thread");
    const ValueHandle hook = control.hooks[index];
    lock.unlock();
    if (hook.empty() || control.realm->kind(hook) != ValueKind::Function) {
        throw std::logic_error("DOM hook " + std::string(name) + " is not a function");
    }
    return control.realm->toString(control.realm->call(hook, {}));
}

} // namespace

std::string DomCoreRealmState::layoutDebugSnapshotJson() const {
    return callLayoutTextHook(*control_, hookIndex("layoutDebugSnapshot"), "layoutDebugSnapshot");
}

std::string DomCoreRealmState::userAgentCascadeRewrite() const {
    return callLayoutTextHook(*control_, hookIndex("userAgentCascadeRewrite"), "userAgentCascadeRewrite");
}

// A missing hook is ignored, as in flushLayout. The call goes through callDiscardingResult, so
// nothing the hook returns reaches the caller.
void DomCoreRealmState::setStylesheetBaseUrl(const ValueHandle& element, std::string_view url) const {
    std::unique_lock lock = lockForBuild(*control_, "DOM layout operations require the realm owner thread");
    const ValueHandle hook = control_->hooks[hookIndex("setStylesheetBaseUrl")];
    lock.unlock();
    if (!hook.empty() && control_->realm->kind(hook) == ValueKind::Function) {
        const std::array<NativeValue, 2> arguments{element, url};
        control_->realm->callDiscardingResult(hook, arguments);
    }
}

ValueHandle DomCoreRealmState::callHook(std::string_view name, std::span<const NativeValue> arguments) {
    return callHookConst(name, arguments);
}

void DomCoreRealmState::captureWebFontFetch(const ValueHandle& fetch) {
    const std::array<NativeValue, 1> arguments{fetch};
    (void)callHookConst("captureWebFontFetch", arguments);
}

// The resolver can be set once; a second call throws until removeImageSourceResolver or close has
// cleared the first. An empty one is refused because an empty field is how the record says that
// none is installed.
void DomCoreRealmState::installImageSourceResolver(bundle_loader::PackagedImageSourceResolver resolver) {
    if (!resolver) {
        throw std::invalid_argument("Image source resolver is required");
    }
    std::unique_lock lock = lockForBuild(*control_, "Image source resolver must be installed on the realm owner thread");
    if (control_->imageSourceResolver) {
        throw std::logic_error("Image source resolver is already installed");
    }
    control_->imageSourceResolver = std::move(resolver);
}

// Does not throw, so cleanup code can call it freely. It also works on a closed realm, where the
// field has already been cleared.
void DomCoreRealmState::removeImageSourceResolver() noexcept {
    try {
        std::lock_guard lock(control_->mutex);
        if (control_->realm != nullptr) {
            try {
                control_->realm->requireOwnerThread();
            } catch (const std::exception&) {
                return; // only the owner thread changes the resolver
            }
        }
        control_->imageSourceResolver = nullptr;
    } catch (...) {
    }
}

// Returns a copy made under the lock, so the caller can use it without holding the mutex, even if
// the installed one is removed in the meantime.
bundle_loader::PackagedImageSourceResolver DomCoreRealmState::imageSourceResolver() const {
    std::lock_guard lock(control_->mutex);
    return control_->imageSourceResolver;
}

// On a closed realm this does nothing, since close has already dropped the decoded images.
// Failures, including one from copying the url, are swallowed to keep the noexcept promise.
void DomCoreRealmState::invalidateImageSource(std::string_view url) noexcept {
    try {
        std::lock_guard lock(control_->mutex);
        if (control_->open) {
            detail::invalidateDecodedImage(*control_, std::string(url));
        }
    } catch (...) {
    }
}

std::shared_ptr<canvas_cmd::RealmMemoryLedger> DomCoreRealmState::memoryLedger() const noexcept {
    return control_->memoryLedger;
}

// Null stands both for a closed realm and for an open one that has no canvas client.
std::shared_ptr<canvas_cmd::Executor::Client> DomCoreRealmState::canvasClient() const {
    std::lock_guard lock(control_->mutex);
    return control_->open ? control_->canvas.gpu : nullptr;
}

namespace {

// The bundle bootstrap's calls name what they could not do on a closed realm or a foreign thread.
void requireScriptRealm(detail::RealmControl& control, const char* message) {
    std::lock_guard lock(control.mutex);
    if (!control.open || control.realm == nullptr || !control.realm->ownsCurrentThread()) {
        throw std::logic_error(message);
    }
}
constexpr const char* kScriptExecutionUnavailable = "DOM core realm is unavailable for script execution";

} // namespace

void DomCoreRealmState::markScriptStarted(const ValueHandle& element) const {
    requireScriptRealm(*control_, kScriptExecutionUnavailable);
    const std::array<NativeValue, 1> arguments{element};
    (void)callHookConst("markScriptStarted", arguments);
}

void DomCoreRealmState::markParserInsertedScript(const ValueHandle& element) const {
    requireScriptRealm(*control_, kScriptExecutionUnavailable);
    const std::array<NativeValue, 1> arguments{element};
    (void)callHookConst("markParserInsertedScript", arguments);
}

void DomCoreRealmState::setCurrentScript(const ValueHandle& element) const {
    requireScriptRealm(*control_, kScriptExecutionUnavailable);
    // An empty handle is turned into null, which lets a caller say "no current script" without a
    // realm value at hand.
    const std::array<NativeValue, 1> arguments{element.empty() ? NativeValue(nullptr) : NativeValue(element)};
    (void)callHookConst("setCurrentScript", arguments);
}

bool DomCoreRealmState::reportClassicError(std::string_view message, std::string_view url, std::uint64_t line,
                                           std::uint64_t column, const ValueHandle& error) const {
    requireScriptRealm(*control_, "DOM core realm is unavailable for error dispatch");
    // The order of these five is the hook's parameter order. Line and column become doubles
    // because script numbers are doubles, and a missing error object is sent as null.
    const std::array<NativeValue, 5> arguments{message, url, static_cast<double>(line), static_cast<double>(column),
                                               error.empty() ? NativeValue(nullptr) : NativeValue(error)};
    return control_->realm->toBoolean(callHookConst("reportClassicError", arguments));
}

void DomCoreRealmState::resolveInitialFragment() const {
    requireScriptRealm(*control_, "DOM core realm is unavailable for fragment resolution");
    (void)callHookConst("resolveInitialFragment", {});
}

// Takes its function from a field of its own on the record rather than through hook(). The
// function is copied under the lock and called without it, because load listeners are page script
// and may call natives that lock the record.
void DomCoreRealmState::dispatchDocumentLoadEvents() const {
    control_->realm->requireOwnerThread();
    ValueHandle function;
    {
        std::lock_guard lock(control_->mutex);
        if (!control_->open) {
            throw std::logic_error("DOM core realm is closed");
        }
        function = control_->dispatchDocumentLoadEvents;
    }
    if (function.empty() || control_->realm->kind(function) != ValueKind::Function) {
        throw std::logic_error("DOM script gives no load events");
    }
    (void)control_->realm->call(function, {});
}

// The shared path for hooks that must exist: one that is missing or not a function throws, with
// its name in the message. hook() takes the mutex and releases it again, so the script runs
// unlocked.
ValueHandle DomCoreRealmState::callHookConst(std::string_view name, std::span<const NativeValue> arguments) const {
    control_->realm->requireOwnerThread();
    const ValueHandle function = hook(name);
    if (function.empty() || control_->realm->kind(function) != ValueKind::Function) {
        throw std::logic_error("DOM hook " + std::string(name) + " is not a function");
    }
    return control_->realm->call(function, arguments);
}

DomCoreHostModule::DomCoreHostModule(DomCoreOptions options) : options_(std::move(options)) {
    // A version given in the options takes the place of the linked one. This check comes first, so
    // mismatched archives are reported before any payload passes between the two sides.
    if (auto mismatch = detail::uiWebContractMismatch(options_.uiWebContractVersion.value_or(detail::linkedUiWebContractVersion()))) {
        throw std::runtime_error(*mismatch);
    }
    validateViewport(options_.initialViewport);
    // A ready executor wins over a factory. The factory is moved out of the options here, so later
    // code must go through lazyCanvasExecutor_, which is shared by all realms this module is
    // installed in.
    if (!options_.canvasExecutor && options_.canvasExecutorFactory) {
        lazyCanvasExecutor_ = std::make_shared<LazyCanvasExecutor>(std::move(options_.canvasExecutorFactory));
    }
}

// Builds the executor on first demand and lets one thread at a time try. Other threads wait and
// then share the result. A factory that throws or returns null gives null to this caller, and a
// later call tries again.
std::shared_ptr<canvas_cmd::Executor> DomCoreHostModule::LazyCanvasExecutor::get() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The factory may come back here on the same thread while it is still running. Waiting
        // would mean waiting for itself, so it gets null.
        if (building_ && builder_ == std::this_thread::get_id()) {
            return nullptr;
        }
        if (built_) {
            return executor_;
        }
        if (!building_) {
            break;
        }
        // The loop tests everything again after waking. After a success the waiter returns the
        // shared executor; after a failure it finds neither flag set and becomes the next builder.
        // Wakeups without cause are harmless for the same reason.
        changed_.wait(lock);
    }
    building_ = true;
    builder_ = std::this_thread::get_id();
    // The factory runs without the mutex, so built() can answer at once in the meantime. building_
    // and builder_ keep other callers out during that time.
    lock.unlock();
    std::shared_ptr<canvas_cmd::Executor> made;
    try {
        made = factory_();
    } catch (...) {
        made = nullptr;
    }
    lock.lock();
    // A null result is not remembered: built_ stays false, which is what allows another attempt.
    if (made) {
        executor_ = std::move(made);
        built_ = true;
    }
    building_ = false;
    builder_ = {};
    // All waiters are woken after a failure too, since one of them has to take over the building.
    changed_.notify_all();
    return executor_;
}

// Never starts or waits for a build. install uses it so that creating a realm does not bring up an
// executor that no canvas has asked for.
std::shared_ptr<canvas_cmd::Executor> DomCoreHostModule::LazyCanvasExecutor::built() const {
    std::lock_guard lock(mutex_);
    return built_ ? executor_ : nullptr;
}

std::span<const std::string_view> DomCoreHostModule::dependencies() const { return kDependencies; }

// The order matters: the record and its buffers come first, then the state that owns them, then
// the bootstrap object, the script that reads it, and last the hooks which that script leaves.
// When a step after the state's creation throws, the state's destructor closes the record.
std::unique_ptr<js_runtime::HostModuleState> DomCoreHostModule::install(Realm& realm) const {
    realm.requireOwnerThread();
    NativeMarkScope mark;

    auto control = std::make_shared<detail::RealmControl>();
    control->realm = &realm;
    control->realmName = std::string(realm.name());
    control->generation = realm.generation();
    // The top 16 bits are fixed and the low 48 come from the counter, so the first install gets
    // 0xD0C0000000000001. The mask keeps a very large counter from spilling into the fixed part.
    control->nativeObjectSession =
        (nextNativeObjectSession.fetch_add(1) & 0x0000ffffffffffffULL) | (0xD0C0ULL << 48);
    control->completionPort = realm.completionPort();
    control->diagnosticSink = realm.diagnosticSink();
    control->realmClosedHandler = options_.realmClosedHandler;
    control->pointerLockHandler = options_.pointerLockHandler;
    control->fullscreenHandler = options_.fullscreenHandler;
    control->clipboardHandler = options_.clipboardHandler;
    control->textInputFocusHandler = options_.textInputFocusHandler;
    control->editMenuHandler = options_.editMenuHandler;
    control->cursorImagesEnabled = options_.cursorImagesEnabled;
    control->cursorImageHandler = options_.cursorImageHandler;
    control->cursorKeywordHandler = options_.cursorKeywordHandler;
    control->fullscreenEnabled = options_.fullscreenEnabled;
    control->decodedImageBudgetBytes = options_.decodedImageBudgetBytes;
    control->canvasFlushSwitch = options_.canvasFlushSwitch;
    control->memoryLedger = std::make_shared<canvas_cmd::RealmMemoryLedger>(805306368, 201326592, 201326592);
    // The raster ledger and the realm share one memory ledger, and a canvas client connected below
    // is handed the same one.
    control->rasterLedger->memoryLedger = control->memoryLedger;
    control->lazyCanvasExecutor = lazyCanvasExecutor_;
    std::shared_ptr<canvas_cmd::Executor> executor = options_.canvasExecutor;
    // An executor that is not built yet stays unbuilt and the record starts without a canvas
    // client. The record was given lazyCanvasExecutor above, so it can still reach the builder.
    if (!executor && lazyCanvasExecutor_) {
        executor = lazyCanvasExecutor_->built();
    }
    if (executor) {
        control->canvas.gpu = executor->connect(control->generation.realmId, control->memoryLedger);
    }
    control->imageDecodeQueue =
        std::make_shared<detail::ImageDecodeQueue>(control, options_.privateSvgImageSources, detail::deliverDecodeResult);

    // Sized from the capacities the new record starts with. The buffer made next wraps this
    // storage rather than copying it, so what the script writes is what buildDisplayList decodes.
    control->displayListStorage = std::make_shared<std::vector<double>>(detail::displayListDoubles(*control), 0.0);
    control->displayListBuffer =
        realm.createExternalArrayBuffer(std::make_shared<detail::DisplayListBufferBacking>(control->displayListStorage));
    detail::makeTextBuffers(realm, *control);

    auto state = std::make_unique<DomCoreRealmState>(control);
    // The web-events state must be there before anything is published.
    const ValueHandle events = web_events::webEventsInternals(realm);

    const ValueHandle bootstrap = detail::buildBootstrap(realm, options_, control, events);
    // The script finds its natives through this global, so it has to be set before the script is
    // evaluated.
    realm.setGlobal("__domCoreBootstrap", bootstrap);
    realm.evaluateEmbedded(detail::domCorePrelude(), std::string(detail::domCorePreludeSourceUrl()),
                           detail::domCorePreludeSourceSha256());
    // The script leaves its hook object on the bootstrap object it was handed.
    ValueHandle hooks = realm.property(bootstrap, "hooks");
    if (realm.kind(hooks) != ValueKind::Object) {
        throw std::runtime_error("The DOM script ran but left no hook object on its bootstrap object.");
    }

    // The hooks are read into a local list first, because reading a property can run script, and
    // moved into the record under one lock afterwards. Slot i belongs to kHookNames[i]; hook()
    // finds its handle by that same position.
    std::vector<ValueHandle> read(kHookNames.size());
    for (std::size_t i = 0; i < kHookNames.size(); ++i) {
        // The slot stays empty without layer nodes, and buildDisplayList then skips its call for
        // clearing damage.
        if (kHookNames[i] == "clearSvgOwnerDamage" && !options_.svgLayerNodes) {
            continue;
        }
        read[i] = realm.property(hooks, kHookNames[i]);
    }
    ValueHandle loadEvents = realm.property(hooks, "dispatchDocumentLoadEvents");
    // Anything other than a function is passed over, and the realm keeps the way of handling
    // uncaught errors that it had.
    if (const ValueHandle uncaught = realm.property(hooks, "dispatchUncaughtException");
        realm.kind(uncaught) == ValueKind::Function) {
        realm.setUncaughtExceptionDispatcher(uncaught);
    }
    {
        std::lock_guard lock(control->mutex);
        for (std::size_t i = 0; i < read.size(); ++i) {
            control->hooks[i] = std::move(read[i]);
        }
        control->dispatchDocumentLoadEvents = std::move(loadEvents);
    }
    return state;
}

// The dispatcher is removed first, so errors during closing are not sent to a DOM script that is
// being taken down. A failure there is swallowed because the close after it must still happen.
void DomCoreHostModule::teardown(Realm& realm, js_runtime::HostModuleState& state) const {
    try {
        realm.setUncaughtExceptionDispatcher(ValueHandle());
    } catch (...) {
    }
    if (auto* dom = dynamic_cast<DomCoreRealmState*>(&state)) {
        dom->close();
    }
}

namespace detail {

std::string preludeLocation(unsigned line) {
    // The runs are in line order.
    const std::span<const PreludeModuleLines> runs = domCorePreludeLineMap();
    // Finds the first run that starts after the line, so the run just before it is the only one
    // that can hold the line. A line equal to a run's firstLine belongs to that run. When the
    // first run already starts later, there is none.
    const auto after =
        std::upper_bound(runs.begin(), runs.end(), line,
                         [](unsigned l, const PreludeModuleLines& run) { return l < run.firstLine; });
    if (after == runs.begin())
        return {};
    const PreludeModuleLines& run = *(after - 1);
    // Runs need not touch each other, so a line in a gap between two modules, or past the last
    // one, gives an empty string.
    if (line >= run.firstLine + run.lines)
        return {};
    return std::string(run.module) + ":" + std::to_string(run.moduleLine + (line - run.firstLine));
}

} // namespace detail

} // namespace tovarin::dom_core
