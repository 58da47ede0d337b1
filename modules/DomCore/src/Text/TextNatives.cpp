// The text natives of the bootstrap object and the text-provider slots of the realm state: the
// script measures runs, line heights and paragraphs through whatever providers the host installed
// (the compositor's text binding), and gets the answers the script can compute alone without them.

#include "DomCoreRealmControl.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace tovarin::dom_core {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueKind;

namespace detail {
namespace {

// The returned pointer keeps the record alive for the rest of the call, even if the realm closes
// meanwhile. An expired or closed record gives the same Error, so script sees one message for
// both.
std::shared_ptr<RealmControl> openControl(const std::weak_ptr<RealmControl>& weak) {
    auto control = weak.lock();
    if (!control || !control->open) {
        throw NativeError(NativeErrorKind::Error, "DOM core realm is closed");
    }
    return control;
}

bool isNumber(const CallFrame& frame, std::size_t index) { return frame.argument(index).kind() == ValueKind::Number; }

// The kind is tested first, so number() is read from Number values alone; NaN and both infinities
// fail.
bool finiteNumber(const CallFrame& frame, std::size_t index) {
    return isNumber(frame, index) && std::isfinite(frame.argument(index).number());
}

// Both bounds are included. NaN fails the comparisons, and 2.5 fails because its truncation is 2,
// so a value that passes can be cast to an integer type that holds the range.
bool wholeIn(double value, double low, double high) {
    return value >= low && value <= high && std::trunc(value) == value;
}

// Style, stretch and angle checks the two measuring natives share.
bool styleFieldsInRange(double fontStyle, double fontStretch, double obliqueAngle) {
    // A slant angle goes with style 2 alone: style 2 with angle 10 passes, style 1 with angle 10
    // does not, and style 1 with angle 0 does.
    return wholeIn(fontStyle, 0, 2) && fontStretch >= 0 && fontStretch <= 1000 && obliqueAngle >= -90 &&
           obliqueAngle <= 90 && (obliqueAngle == 0 || fontStyle == 2);
}

// A provider's decimal answer; text that is not a number reads as 0.
double decimalAnswer(std::string_view text) {
    double value = 0;
    // The parse does not depend on the locale and skips no leading white space, so " 5" reads as
    // 0. It does accept "inf" and "nan", which is why the result is also tested for being finite.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    return error == std::errc() && std::isfinite(value) ? value : 0;
}

// The script gets no return value from this: the six metrics go into the storage behind the
// realm's measure buffer, so the next measurement overwrites them and the script must read them
// first.
NativeValue measureText(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    const std::size_t count = frame.size();
    // The tenth and eleventh arguments are optional, but an eleventh must be a boolean.
    if (count < 9 || count > 11 || frame.argument(0).kind() != ValueKind::String ||
        frame.argument(5).kind() != ValueKind::String ||
        (count == 11 && frame.argument(10).kind() != ValueKind::Boolean)) {
        throw NativeError(NativeErrorKind::TypeError, "Text measurement requires text and numeric style fields");
    }
    // Indices 0 and 5 are the strings checked above; index 9 may be absent and is checked where it
    // is read.
    for (std::size_t index : {1u, 2u, 3u, 4u, 6u, 7u, 8u}) {
        if (!finiteNumber(frame, index)) {
            throw NativeError(NativeErrorKind::TypeError, "Text measurement style fields must be finite");
        }
    }
    TextRunStyle style;
    style.fontSize = frame.argument(1).number();
    style.fontWeight = frame.argument(2).number();
    style.lineHeight = frame.argument(3).number();
    style.letterSpacing = frame.argument(4).number();
    style.fontFamily = frame.argument(5).string();
    const double fontStyle = frame.argument(6).number();
    style.fontStretch = frame.argument(7).number();
    style.obliqueAngle = frame.argument(8).number();
    // Without a tenth argument the optical size follows the font size; with one, that value
    // replaces it, within 0 to 65536.
    style.opticalSize = style.fontSize;
    if (count >= 10) {
        if (!finiteNumber(frame, 9) || frame.argument(9).number() < 0 || frame.argument(9).number() > 65536) {
            throw NativeError(NativeErrorKind::TypeError, "Text measurement style fields must be finite");
        }
        style.opticalSize = frame.argument(9).number();
    }
    // This has to come before the cast below: converting a double that does not fit an int32 is
    // undefined, and here the value is known to be 0, 1 or 2.
    if (!styleFieldsInRange(fontStyle, style.fontStretch, style.obliqueAngle)) {
        throw NativeError(NativeErrorKind::TypeError, "Text measurement style fields must be finite");
    }
    style.fontStyle = static_cast<std::int32_t>(fontStyle);
    style.align = 0;
    const std::string text = frame.argument(0).string();

    // The realm is looked up after the arguments are checked, so a malformed call gets its
    // TypeError even on a closed realm.
    auto control = openControl(weak);
    std::shared_ptr<const TextMeasureProvider> provider;
    std::shared_ptr<std::vector<double>> slots;
    {
        // Only the two pointers are copied under the mutex. The provider then runs without it, and
        // a removal during that call drops the slot's reference while this copy keeps the function
        // alive.
        std::lock_guard lock(control->mutex);
        provider = control->textMeasureProvider;
        slots = control->textMeasureStorage;
        if (!slots || control->textMeasureBuffer.empty()) {
            throw NativeError(NativeErrorKind::Error, "DOM core realm is closed");
        }
    }
    TextMetrics metrics;
    if (provider) {
        metrics = (*provider)(text, style);
    } else {
        // The estimate counts the bytes of the string, so a character of several bytes counts
        // several times. Three ASCII letters at size 10 with spacing 1 give 2 * 1 + 3 * 10 * 0.6 =
        // 20 wide, 8 above and 2 below the baseline. The max keeps an empty text at width 0
        // instead of minus one spacing.
        const auto n = static_cast<double>(text.size());
        metrics.width = std::max(0.0, n - 1) * style.letterSpacing + n * style.fontSize * 0.6;
        metrics.ascent = metrics.emAscent = 0.8 * style.fontSize;
        metrics.descent = metrics.emDescent = 0.2 * style.fontSize;
        metrics.lineHeight = style.lineHeight;
    }
    double* out = slots->data();
    out[0] = metrics.width;
    out[1] = metrics.ascent;
    out[2] = metrics.descent;
    out[3] = metrics.lineHeight;
    {
        // The mutex was free while the provider ran, so the realm may have closed since; the open
        // flag is tested again before the web font provider is asked for its demand generation.
        std::lock_guard lock(control->mutex);
        if (control->open) {
            refreshWebFontDemandLocked(*control);
        }
    }
    out[4] = metrics.emAscent;
    out[5] = metrics.emDescent;
    return {};
}

// Returns the height directly instead of through the measure buffer. Misshapen arguments and
// values out of range are both TypeErrors, while an unusable height is a plain Error.
NativeValue normalLineHeight(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    bool valid = frame.size() == 7 && frame.argument(5).kind() == ValueKind::String;
    // Once `valid` is false the && no longer evaluates finiteNumber, so a frame with too few
    // arguments is not indexed past its end.
    for (std::size_t index : {0u, 1u, 2u, 3u, 4u, 6u}) {
        valid = valid && finiteNumber(frame, index);
    }
    if (!valid) {
        throw NativeError(NativeErrorKind::TypeError, "Normal line height requires finite font style fields");
    }
    TextRunStyle style;
    style.fontSize = frame.argument(0).number();
    style.fontWeight = frame.argument(1).number();
    style.fontStretch = frame.argument(2).number();
    const double fontStyle = frame.argument(3).number();
    style.obliqueAngle = frame.argument(4).number();
    style.fontFamily = frame.argument(5).string();
    style.opticalSize = frame.argument(6).number();
    // Marks the request as one for the font's normal line height; the line height and letter
    // spacing fields keep their defaults.
    style.lineHeightNormal = true;
    if (!styleFieldsInRange(fontStyle, style.fontStretch, style.obliqueAngle) || style.opticalSize < 0 ||
        style.opticalSize > 65536) {
        throw NativeError(NativeErrorKind::TypeError, "Normal line height style fields are out of range");
    }
    style.fontStyle = static_cast<std::int32_t>(fontStyle);
    auto control = openControl(weak);
    std::shared_ptr<const NormalLineHeightProvider> provider;
    {
        std::lock_guard lock(control->mutex);
        provider = control->normalLineHeightProvider;
    }
    // Without a provider the height is 1.2 times the font size: 16 gives 19.2.
    const double height = provider ? (*provider)(style) : 1.2 * style.fontSize;
    // The font size has no range check of its own, so this also catches the fallback for a
    // negative one: size -10 gives -12 and ends here. Nothing but a finite height of 0 or more
    // reaches the script.
    if (!std::isfinite(height) || height < 0) {
        throw NativeError(NativeErrorKind::Error, "Normal line height must be finite and non-negative");
    }
    return height;
}

// Passes one JSON request to the provider and returns its layout as JSON.
NativeValue layoutParagraph(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 1 || frame.argument(0).kind() != ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError, "Paragraph layout requires a JSON request string");
    }
    auto control = openControl(weak);
    std::shared_ptr<const ParagraphLayoutProvider> provider;
    {
        std::lock_guard lock(control->mutex);
        provider = control->paragraphLayoutProvider;
    }
    // An empty string tells the script that no provider is installed. The request is not parsed in
    // that case, so malformed JSON raises nothing.
    if (!provider) {
        return std::string();
    }
    // Parsing, the provider and the writing of the answer all run inside this block. A NativeError
    // keeps its own kind; any other standard exception becomes a TypeError carrying its message.
    try {
        return paragraphLayoutJson((*provider)(parseParagraphRequestJson(frame.argument(0).string())));
    } catch (const NativeError&) {
        throw;
    } catch (const std::exception& error) {
        throw NativeError(NativeErrorKind::TypeError, error.what());
    }
}

// The script receives the counter as a double, which is exact up to 2^53.
NativeValue textMeasureGeneration(const std::weak_ptr<RealmControl>& weak) {
    auto control = openControl(weak);
    std::lock_guard lock(control->mutex);
    return static_cast<double>(textMeasureGenerationLocked(*control));
}

// Only a call of the wrong shape throws. An unknown operation, a missing provider, a closed realm
// or too many bytes all answer the string "0".
NativeValue webFont(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() < 2 || frame.argument(0).kind() != ValueKind::Number ||
        frame.argument(1).kind() != ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError, "Invalid web font operation");
    }
    const double operationValue = frame.argument(0).number();
    // Fractions, NaN and numbers outside 0 to 8 stop here, which also makes the cast below well
    // defined.
    if (!wholeIn(operationValue, 0, 8)) {
        return std::string("0");
    }
    const auto operation = static_cast<std::uint32_t>(operationValue);
    Realm& realm = *frame.realm();
    // Locked directly instead of through openControl, because a closed or vanished realm must get
    // an answer here, not an exception.
    auto control = weak.lock();
    // Handled before any test of the open flag: a closed record still hands out its cell, and a
    // vanished one gets a fresh cell holding 0, so the script has a buffer to read either way.
    if (operation == kWebFontDemandCell) {
        // The cell is shared, not copied: the script reads demand changes without a native call.
        auto storage = control ? control->webFontDemandStorage : std::make_shared<std::vector<double>>(1, 0.0);
        return realm.createExternalArrayBuffer(std::make_shared<DisplayListBufferBacking>(std::move(storage)));
    }
    const std::string name = frame.argument(1).string();
    // Exactly three arguments select the form with bytes, where undefined or null stands for no
    // bytes. This form returns the provider's answer without touching the demand cell.
    if (frame.size() == 3) {
        std::span<const std::byte> bytes;
        const auto kind = frame.argument(2).kind();
        if (kind != ValueKind::Undefined && kind != ValueKind::Null) {
            const js_runtime::BorrowedBytes borrowed = frame.argument(2).borrowBytes();
            // The size is tested before the mutex is taken; a length equal to the limit still
            // passes.
            if (borrowed.byteLength > kWebFontBytesLimit) {
                return std::string("0");
            }
            // A view of the borrowed bytes, not a copy: a provider that needs them after the call
            // has to copy them.
            bytes = {reinterpret_cast<const std::byte*>(borrowed.data), static_cast<std::size_t>(borrowed.byteLength)};
        }
        if (!control) {
            return std::string("0");
        }
        // Unlike the measuring providers, this one is called with the mutex held, so a removal
        // from another thread waits until the call has returned.
        std::lock_guard lock(control->mutex);
        if (!control->open || !control->webFontProvider) {
            return std::string("0");
        }
        return control->webFontProvider(operation, name, bytes);
    }
    if (!control) {
        return std::string("0");
    }
    std::lock_guard lock(control->mutex);
    if (!control->open || !control->webFontProvider) {
        return std::string("0");
    }
    std::string answer = control->webFontProvider(operation, name, {});
    // After operation 6 the provider is called a second time for its demand generation. When that
    // generation was itself the question, the answer is already at hand and goes straight into the
    // cell.
    if (operation == 6) {
        refreshWebFontDemandLocked(*control);
    } else if (operation == kWebFontDemandGeneration) {
        (*control->webFontDemandStorage)[0] = decimalAnswer(answer);
    }
    return answer;
}

} // namespace

// This list and the branches of callTextNative must stay in step: a name accepted here without a
// branch there ends in its logic_error.
bool isTextNative(std::string_view member) {
    return member == "measureText" || member == "normalLineHeight" || member == "layoutParagraph" ||
           member == "textMeasureGeneration" || member == "webFont";
}

NativeValue callTextNative(std::string_view member, const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (member == "measureText") {
        return measureText(weak, frame);
    }
    if (member == "normalLineHeight") {
        return normalLineHeight(weak, frame);
    }
    if (member == "layoutParagraph") {
        return layoutParagraph(weak, frame);
    }
    // This member takes no arguments, so whatever the script passes is ignored.
    if (member == "textMeasureGeneration") {
        return textMeasureGeneration(weak);
    }
    if (member == "webFont") {
        return webFont(weak, frame);
    }
    // A logic_error instead of a NativeError, since an unknown member is a mistake of the calling
    // C++ code and not of the script.
    throw std::logic_error("Not a text native: " + std::string(member));
}

// The caller holds the mutex. The cell is written in place, so buffers already handed to the
// script show the new value; without a provider it keeps its last one.
void refreshWebFontDemandLocked(RealmControl& control) {
    if (control.webFontProvider) {
        (*control.webFontDemandStorage)[0] = decimalAnswer(control.webFontProvider(kWebFontDemandGeneration, {}, {}));
    }
}

// The caller holds the mutex, and the source is called under it. Three slot changes and a source
// at 40 give 43, so a step of either part moves the sum.
std::uint64_t textMeasureGenerationLocked(const RealmControl& control) {
    return control.textProviderGeneration +
           (control.textMeasureGenerationSource ? control.textMeasureGenerationSource() : 0);
}

} // namespace detail

namespace {

// Install rules the four text slots share; `store` runs under the mutex once every check passed.
template <class Store>
void installTextSlot(detail::RealmControl& control, bool empty, const char* required, const char* wrongThread,
                     const char* occupied, bool slotOccupied(const detail::RealmControl&), Store store) {
    // An empty function is the caller's bad argument and is refused before locking; the refusals
    // below concern the realm's state and are logic_errors.
    if (empty) {
        throw std::invalid_argument(required);
    }
    std::lock_guard lock(control.mutex);
    // The null test also guards the call on `realm` just below.
    if (!control.open || control.realm == nullptr) {
        throw std::logic_error("DOM core realm is closed");
    }
    if (!control.realm->ownsCurrentThread()) {
        throw std::logic_error(wrongThread);
    }
    // An installed provider is not replaced: it has to be removed first.
    if (slotOccupied(control)) {
        throw std::logic_error(occupied);
    }
    // The counter moves after the store, so if storing throws, for example when memory runs out,
    // the generation still matches the unchanged slot.
    store(control);
    ++control.textProviderGeneration;
}

// Removal rules of the four text slots: a bound realm's foreign thread changes nothing.
template <class Clear>
void removeTextSlot(detail::RealmControl& control, Clear clear) noexcept {
    // Locking a mutex can throw, and an exception leaving a noexcept function would end the
    // process.
    try {
        std::lock_guard lock(control.mutex);
        // After close the realm is unbound and any thread may clean up.
        if (control.open && control.realm != nullptr && !control.realm->ownsCurrentThread()) {
            return;
        }
        // The slot is cleared and counted even if it was already empty: one install followed by
        // two removals raises the generation by 3.
        clear(control);
        ++control.textProviderGeneration;
    } catch (...) {
        // A failure to take the mutex is swallowed: removal never throws.
    }
}

} // namespace

void DomCoreRealmState::installTextMeasureProvider(TextMeasureProvider fn) {
    const bool empty = !fn;
    // Both lambdas run before installTextSlot returns, so capturing `fn` by reference is enough;
    // it is moved from only once every check has passed.
    installTextSlot(
        *control_, empty, "Text measure provider is required",
        "Text measure provider must be installed on the realm owner thread", "Text measure provider is already installed",
        [](const detail::RealmControl& c) { return static_cast<bool>(c.textMeasureProvider); },
        [&](detail::RealmControl& c) { c.textMeasureProvider = std::make_shared<const TextMeasureProvider>(std::move(fn)); });
}

void DomCoreRealmState::installNormalLineHeightProvider(NormalLineHeightProvider fn) {
    const bool empty = !fn;
    installTextSlot(
        *control_, empty, "Normal line height provider is required",
        "Normal line height provider must be installed on the realm owner thread",
        "Normal line height provider is already installed",
        [](const detail::RealmControl& c) { return static_cast<bool>(c.normalLineHeightProvider); },
        [&](detail::RealmControl& c) {
            // Held through a shared pointer to const, so normalLineHeight can take it by copying a
            // pointer and call it without the mutex.
            c.normalLineHeightProvider = std::make_shared<const NormalLineHeightProvider>(std::move(fn));
        });
}

void DomCoreRealmState::installParagraphLayoutProvider(ParagraphLayoutProvider fn) {
    const bool empty = !fn;
    installTextSlot(
        *control_, empty, "Paragraph layout provider is required",
        "Paragraph provider must be installed on the realm owner thread", "Paragraph layout provider is already installed",
        [](const detail::RealmControl& c) { return static_cast<bool>(c.paragraphLayoutProvider); },
        [&](detail::RealmControl& c) {
            c.paragraphLayoutProvider = std::make_shared<const ParagraphLayoutProvider>(std::move(fn));
        });
}

// This slot holds the function itself, not a shared pointer, so rasterizeText copies the function
// object for each call.
void DomCoreRealmState::installTextRasterProvider(TextRasterProvider fn) {
    const bool empty = !fn;
    installTextSlot(
        *control_, empty, "Text raster provider is required",
        "Text raster provider must be installed on the realm owner thread", "Text raster provider is already installed",
        [](const detail::RealmControl& c) { return static_cast<bool>(c.textRasterProvider); },
        [&](detail::RealmControl& c) { c.textRasterProvider = std::move(fn); });
}

// Has its own checks instead of installTextSlot's: every refusal is the same logic_error, and the
// text generation does not move.
void DomCoreRealmState::installWebFontProvider(WebFontProvider fn) {
    std::lock_guard lock(control_->mutex);
    if (!fn || !control_->open || control_->realm == nullptr || !control_->realm->ownsCurrentThread() ||
        control_->webFontProvider) {
        throw std::logic_error("Web font provider requires an unbound live owner-thread realm");
    }
    control_->webFontProvider = std::move(fn);
}

// This drops the slot's reference only; a measurement already running holds its own and finishes
// with the old provider.
void DomCoreRealmState::removeTextMeasureProvider() noexcept {
    removeTextSlot(*control_, [](detail::RealmControl& c) { c.textMeasureProvider.reset(); });
}

void DomCoreRealmState::removeNormalLineHeightProvider() noexcept {
    removeTextSlot(*control_, [](detail::RealmControl& c) { c.normalLineHeightProvider.reset(); });
}

void DomCoreRealmState::removeParagraphLayoutProvider() noexcept {
    removeTextSlot(*control_, [](detail::RealmControl& c) { c.paragraphLayoutProvider.reset(); });
}

void DomCoreRealmState::removeTextRasterProvider() noexcept {
    removeTextSlot(*control_, [](detail::RealmControl& c) { c.textRasterProvider = nullptr; });
}

void DomCoreRealmState::removeWebFontProvider() noexcept {
    try {
        std::lock_guard lock(control_->mutex);
        // Before the slot is emptied the provider gets one last call, operation 0 with an empty
        // JSON list. A second removal finds the slot empty and calls nothing.
        if (control_->webFontProvider) {
            try {
                (void)control_->webFontProvider(0, "[]", {});
            } catch (...) {
                // The provider must not throw here; if it does, the slot is still emptied.
            }
            control_->webFontProvider = nullptr;
        }
    } catch (...) {
    }
}

// Unlike the provider slots, a source may replace another without a removal, and an empty function
// clears it.
void DomCoreRealmState::setTextMeasureGenerationSource(TextMeasureGenerationSource fn) {
    std::lock_guard lock(control_->mutex);
    if (control_->open && control_->realm != nullptr && !control_->realm->ownsCurrentThread()) {
        // On an open, bound realm a foreign thread's attempt to clear is ignored, while its
        // attempt to set a source throws.
        if (!fn) {
            return;
        }
        throw std::logic_error("Text measure generation source must be set on the realm owner thread");
    }
    control_->textMeasureGenerationSource = std::move(fn);
    // A change of source counts by itself: with the counter at 2, swapping one source at 5 for
    // another at 5 moves the sum from 7 to 8.
    ++control_->textProviderGeneration;
}

// Also answers for a closed realm, where the script's native of the same name throws.
std::uint64_t DomCoreRealmState::textMeasureGeneration() const {
    std::lock_guard lock(control_->mutex);
    return detail::textMeasureGenerationLocked(*control_);
}

// Gives nullopt when the realm is closed or no raster provider is installed, so the caller must be
// ready for no raster at all.
std::optional<TextRaster> DomCoreRealmState::rasterizeText(std::string_view text, const TextRunStyle& style,
                                                          std::uint32_t variant) const {
    TextRasterProvider provider;
    {
        std::lock_guard lock(control_->mutex);
        if (!control_->open || !control_->textRasterProvider) {
            return std::nullopt;
        }
        // The copy lets the provider run after the mutex is released, and it stays valid if the
        // slot is emptied in the meantime.
        provider = control_->textRasterProvider;
    }
    return provider(text, style, variant);
}

} // namespace tovarin::dom_core
