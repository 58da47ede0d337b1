// The text natives: measureText, normalLineHeight, layoutParagraph and webFont turn the script's
// arguments into provider requests, answer with fallbacks when no provider is installed, and
// return measurements through the shared text-measure buffer and the web-font demand cell.
#include "DomCoreRealmControl.h"
#include "tovarin/dom_core/LayoutNatives.h"
#include "tovarin/dom_core/ParagraphRequest.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::dom_core::detail {
namespace {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::ValueKind;

constexpr std::uint64_t kWebFontBytesLimit = 33554432;

std::shared_ptr<RealmControl> openControl(const std::weak_ptr<RealmControl>& weak) {
    auto control = weak.lock();
    if (!control || !control->open) {
        throw NativeError(NativeErrorKind::Error, "DOM core realm is closed");
    }
    return control;
}

bool isNumber(const CallFrame& frame, std::size_t index) {
    return frame.argument(index).kind() == ValueKind::Number;
}

bool finiteAt(const CallFrame& frame, std::size_t index) {
    return isNumber(frame, index) && std::isfinite(frame.argument(index).number());
}

bool validSlant(double style, double stretch, double oblique) {
    return style == std::floor(style) && style >= 0 && style <= 2 && stretch >= 0 && stretch <= 1000 &&
           oblique >= -90 && oblique <= 90 && (oblique == 0 || style == 2);
}

// The decimal answer of the provider as a number; text that is not a number reads as 0.
double decimal(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && std::isfinite(value) ? value : 0.0;
}

// With the mutex held: operation 7 refreshes the demand cell.
void refreshDemandCell(RealmControl& control) {
    if (control.webFontProvider && control.webFontDemandCell) {
        (*control.webFontDemandCell)[0] = decimal(control.webFontProvider(7, "", {}));
    }
}

void refreshDemandCellIfOpen(RealmControl& control) {
    std::lock_guard lock(control.mutex);
    if (control.open) {
        refreshDemandCell(control);
    }
}

// Math.max and Math.min as the script computes them: NaN wins, and +0 is above -0.
double scriptMax(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    if (a == b) return std::signbit(a) ? b : a;
    return a > b ? a : b;
}

double scriptMin(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    if (a == b) return std::signbit(a) ? a : b;
    return a < b ? a : b;
}

// The next solve measures the batch's leaves from it, as the script's measure callback would from
// the same answers (see layoutMeasureCallback and shapeParagraph): the request at the known width,
// or at the available one of its kind, no narrower than 0; the width the known one, or for wrapping
// lines at a definite width that width within the paragraph's min- and max-content; the height the
// known one or the paragraph's; the baseline its first line's. Leaves it does not answer go
// through the script.
void offerAheadMeasures(RealmControl& control, std::shared_ptr<const ParagraphBatch> handed,
                        ParagraphAheadProvider sizes) {
    LayoutTableBuffers& tables = *control.layoutTables;
    const ParagraphBatch& batch = *handed;
    const std::size_t count = std::min(batch.nodes.size(), batch.records.size());
    std::int64_t highest = -1;
    for (std::size_t i = 0; i < count; ++i) highest = std::max(highest, batch.nodes[i]);
    // Node indices far beyond the leaves' count are no solve's: the script measures them all.
    if (highest < 0 || highest >= static_cast<std::int64_t>(count) * 64 + 65536) {
        return;
    }
    // By node: its record, and whether its lines wrap; -1 for a leaf the batch does not hold.
    auto records = std::make_shared<std::vector<std::int32_t>>(static_cast<std::size_t>(highest) + 1, -1);
    auto wraps = std::make_shared<std::vector<bool>>(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        if (batch.nodes[i] >= 0) (*records)[static_cast<std::size_t>(batch.nodes[i])] = static_cast<std::int32_t>(i);
        (*wraps)[i] = batch.head(i, paragraph_record::Wrap) == 1;
    }
    // What the solve took of each record, for the script's shapes after it.
    auto served = std::make_shared<std::vector<std::optional<RealmControl::ServedAhead>>>(count);
    control.servedAhead = served;
    tables.offerDirectMeasure([handed = std::move(handed), records, wraps, served,
                               sizes = std::move(sizes)](const LayoutTableBuffers::LeafMeasure& ask, double* out) {
        if (ask.node >= records->size() || (*records)[ask.node] < 0) return false;
        const auto record = static_cast<std::size_t>((*records)[ask.node]);
        const double asked = ask.knownWidthDefined ? ask.knownWidth : ask.availableWidth;
        const int kind = ask.knownWidthDefined ? 0 : ask.availableKind;
        const double width = std::isfinite(asked) ? scriptMax(0, asked) : 0;
        std::optional<ParagraphAheadSizes> shaped = sizes(*handed, record, width, kind);
        if (!shaped) return false;
        out[0] = ask.knownWidthDefined ? ask.knownWidth
                 : (*wraps)[record] && ask.availableKind == 0
                     ? scriptMin(shaped->maxContent, scriptMax(shaped->minContent, ask.availableWidth))
                     : shaped->width;
        out[1] = ask.knownHeightDefined ? ask.knownHeight : shaped->height;
        out[2] = shaped->firstBaseline;
        // An intrinsic request answered from max-content lines notes them, as the script's
        // callback does, for the requests after it and the next solve.
        out[3] = 0;
        if (shaped->atMaxContent && (*wraps)[record] && !ask.knownWidthDefined && ask.availableKind != 0) {
            out[3] = 1;
            out[4] = shaped->minContent;
            out[5] = shaped->maxContent;
            out[6] = shaped->width;
            out[7] = shaped->height;
            out[8] = shaped->firstBaseline;
        }
        // The script's callback shaped the leaf at each request; the boxes ask at a definite width,
        // so the last definite one is kept, or else the last.
        std::optional<RealmControl::ServedAhead>& kept = (*served)[record];
        if (!kept || kind == 0 || kept->widthKind != 0) {
            kept = RealmControl::ServedAhead{width, kind, std::move(*shaped)};
        }
        return true;
    });
}

} // namespace

NativeValue measureTextNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    // 1. Nine to eleven arguments, the text and family strings, an eleventh boolean.
    const std::size_t count = frame.size();
    if (count < 9 || count > 11 || frame.argument(0).kind() != ValueKind::String ||
        frame.argument(5).kind() != ValueKind::String ||
        (count == 11 && frame.argument(10).kind() != ValueKind::Boolean)) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Text measurement requires text and numeric style fields");
    }
    // 2. Finite numbers in their ranges.
    bool valid = true;
    for (const std::size_t index : {1u, 2u, 3u, 4u, 6u, 7u, 8u}) {
        valid = valid && finiteAt(frame, index);
    }
    if (valid && count >= 10) {
        valid = finiteAt(frame, 9) && frame.argument(9).number() >= 0 && frame.argument(9).number() <= 65536;
    }
    if (valid) {
        valid =
            validSlant(frame.argument(6).number(), frame.argument(7).number(), frame.argument(8).number());
    }
    if (!valid) {
        throw NativeError(NativeErrorKind::TypeError, "Text measurement style fields must be finite");
    }
    // 3. The run style.
    const std::string text = frame.argument(0).string();
    TextRunStyle style;
    style.fontSize = frame.argument(1).number();
    style.fontWeight = frame.argument(2).number();
    style.lineHeight = frame.argument(3).number();
    style.letterSpacing = frame.argument(4).number();
    style.fontFamily = frame.argument(5).string();
    style.fontStyle = static_cast<std::int32_t>(frame.argument(6).number());
    style.fontStretch = frame.argument(7).number();
    style.obliqueAngle = frame.argument(8).number();
    style.opticalSize = count >= 10 ? frame.argument(9).number() : style.fontSize;
    style.lineHeightNormal = count == 11 && frame.argument(10).boolean();
    // 4. Provider and buffer, copied under the mutex.
    auto control = openControl(weak);
    TextMeasureProvider provider;
    std::shared_ptr<std::vector<double>> slots;
    {
        std::lock_guard lock(control->mutex);
        provider = control->textMeasureProvider;
        slots = control->textMeasureStorage;
    }
    if (!slots || slots->size() < 6) {
        throw NativeError(NativeErrorKind::Error, "DOM core realm is closed");
    }
    // 5. The provider's metrics, or fixed-advance ones.
    TextMetrics metrics;
    if (provider) {
        metrics = provider(text, style);
    } else {
        const double n = static_cast<double>(text.size());
        metrics.width = std::max(0.0, n - 1) * style.letterSpacing + n * style.fontSize * 0.6;
        metrics.ascent = metrics.emAscent = 0.8 * style.fontSize;
        metrics.descent = metrics.emDescent = 0.2 * style.fontSize;
        metrics.lineHeight = style.lineHeight;
    }
    // 6 to 8. The slots, with the demand cell refreshed in between.
    (*slots)[0] = metrics.width;
    (*slots)[1] = metrics.ascent;
    (*slots)[2] = metrics.descent;
    (*slots)[3] = metrics.lineHeight;
    refreshDemandCellIfOpen(*control);
    (*slots)[4] = metrics.emAscent;
    (*slots)[5] = metrics.emDescent;
    return {};
}

NativeValue normalLineHeightNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    // 1. Seven arguments: five numbers, the family, the optical size.
    bool shaped = frame.size() == 7 && frame.argument(5).kind() == ValueKind::String;
    for (const std::size_t index : {0u, 1u, 2u, 3u, 4u, 6u}) {
        shaped = shaped && finiteAt(frame, index);
    }
    if (!shaped) {
        throw NativeError(NativeErrorKind::TypeError, "Normal line height requires finite font style fields");
    }
    const double size = frame.argument(0).number();
    const double stretch = frame.argument(2).number();
    const double fontStyle = frame.argument(3).number();
    const double oblique = frame.argument(4).number();
    const double optical = frame.argument(6).number();
    // 2. Ranges.
    if (!validSlant(fontStyle, stretch, oblique) || optical < 0 || optical > 65536) {
        throw NativeError(NativeErrorKind::TypeError, "Normal line height style fields are out of range");
    }
    // 3. The run style.
    TextRunStyle style;
    style.fontSize = size;
    style.fontWeight = frame.argument(1).number();
    style.fontStretch = stretch;
    style.fontStyle = static_cast<std::int32_t>(fontStyle);
    style.obliqueAngle = oblique;
    style.fontFamily = frame.argument(5).string();
    style.opticalSize = optical;
    // 4. The provider, or 1.2 em.
    auto control = openControl(weak);
    NormalLineHeightProvider provider;
    {
        std::lock_guard lock(control->mutex);
        provider = control->normalLineHeightProvider;
    }
    const double height = provider ? provider(style) : 1.2 * size;
    // 5. Only a finite, non-negative height.
    if (!std::isfinite(height) || height < 0) {
        throw NativeError(NativeErrorKind::Error, "Normal line height must be finite and non-negative");
    }
    return height;
}

void makeTextBuffers(js_runtime::Realm& realm, RealmControl& control) {
    // Run measures fill slots 0 to 5; canvas measures add the ink box in 6 to 9.
    control.textMeasureStorage = std::make_shared<std::vector<double>>(10, 0.0);
    control.textMeasureBuffer =
        realm.createExternalArrayBuffer(std::make_shared<DisplayListBufferBacking>(control.textMeasureStorage));
    control.paragraphAnswerStorage = std::make_shared<std::vector<double>>(kParagraphAnswerSlots, 0.0);
    control.paragraphAnswerBuffer =
        realm.createExternalArrayBuffer(std::make_shared<DisplayListBufferBacking>(control.paragraphAnswerStorage));
}

// The paragraph layout's arguments: the text, the request's record (`true` for one written at the
// start of the answer buffer, or a Float64Array holding it: see paragraph_record) and the font
// families its runs name.
struct ParagraphCall {
    std::span<const double> record; // empty while it stands in the answer buffer
    bool inBuffer = false;
    std::vector<std::string> families;
};

std::optional<ParagraphCall> paragraphCall(const CallFrame& frame) {
    if (frame.size() < 2 || frame.argument(0).kind() != ValueKind::String) {
        return std::nullopt;
    }
    for (std::size_t i = 2; i < frame.size(); ++i) {
        if (frame.argument(i).kind() != ValueKind::String) {
            return std::nullopt;
        }
    }
    ParagraphCall call;
    const auto numbers = frame.argument(1);
    const ValueKind kind = numbers.kind();
    if (kind == ValueKind::Boolean && numbers.boolean()) {
        call.inBuffer = true;
    } else if (kind == ValueKind::Object || kind == ValueKind::ArrayBuffer) {
        js_runtime::BorrowedBytes bytes;
        try {
            bytes = numbers.borrowBytes();
        } catch (const NativeError&) {
            return std::nullopt;
        }
        if (bytes.elementSize != sizeof(double) || bytes.isArrayBuffer ||
            (bytes.data == nullptr && bytes.byteLength != 0)) {
            return std::nullopt;
        }
        call.record =
            std::span<const double>(static_cast<const double*>(static_cast<const void*>(bytes.data)),
                                    static_cast<std::size_t>(bytes.byteLength / sizeof(double)));
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 2; i < frame.size(); ++i) {
        call.families.push_back(frame.argument(i).string());
    }
    return call;
}

// The call's record within `record` (the answer buffer's, or its own), false when its counts do
// not fit it.
bool placeRecord(std::span<const double> record, ParagraphCall& call) {
    if (record.size() < paragraph_record::HeadValues) {
        return false;
    }
    const std::size_t length = paragraph_record::length(record[paragraph_record::RunCount],
                                                        record[paragraph_record::BoxCount], record.size());
    if (length == 0) {
        return false;
    }
    call.record = record.first(length);
    return true;
}

// Paragraphs of text alone the solve is about to ask for, handed to the provider to shape ahead:
// a Float64Array of, for each, its text's byte length, its run count, its settings and its runs'
// numbers each followed by its family's index; the texts end to end; then the families. Only the
// records' places are found here: the provider's threads read them. False when no provider takes
// them.
NativeValue prepareParagraphsNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() < 3 || frame.argument(1).kind() != ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError, "Paragraph preparation requires numbers, texts and families");
    }
    auto batch = std::make_shared<ParagraphBatch>();
    // Before the families, optionally: each record's leaf in the solve (a Float64Array of node
    // indices, -1 for none), whose measures the solve then takes from the batch natively.
    std::size_t familiesAt = 2;
    if (frame.argument(2).kind() != ValueKind::String) {
        const js_runtime::BorrowedBytes nodes = frame.argument(2).borrowBytes();
        if (nodes.elementSize != sizeof(double) || (nodes.data == nullptr && nodes.byteLength != 0)) {
            throw NativeError(NativeErrorKind::TypeError, "Paragraph preparation requires node indices as a Float64Array");
        }
        const auto* values = static_cast<const double*>(static_cast<const void*>(nodes.data));
        batch->nodes.reserve(static_cast<std::size_t>(nodes.byteLength / sizeof(double)));
        for (std::size_t i = 0; i < nodes.byteLength / sizeof(double); ++i) {
            const double node = values[i];
            batch->nodes.push_back(node >= 0 && node < 4294967296.0 && node == std::floor(node)
                                       ? static_cast<std::int64_t>(node) : -1);
        }
        familiesAt = 3;
    }
    for (std::size_t i = familiesAt; i < frame.size(); ++i) {
        if (frame.argument(i).kind() != ValueKind::String) {
            throw NativeError(NativeErrorKind::TypeError, "Paragraph preparation requires family names");
        }
        batch->families.push_back(frame.argument(i).string());
    }
    auto control = openControl(weak);
    ParagraphPrepareProvider provider;
    ParagraphAheadProvider sizes;
    {
        std::lock_guard lock(control->mutex);
        provider = control->paragraphPrepareProvider;
        sizes = control->paragraphAheadProvider;
    }
    // Whatever the last batch offered the solve is withdrawn.
    control->layoutTables->offerDirectMeasure(nullptr);
    control->servedAhead.reset();
    if (!provider) {
        return false;
    }
    const js_runtime::BorrowedBytes bytes = frame.argument(0).borrowBytes();
    if (bytes.elementSize != sizeof(double) || (bytes.data == nullptr && bytes.byteLength != 0)) {
        throw NativeError(NativeErrorKind::TypeError, "Paragraph preparation requires a Float64Array");
    }
    batch->numbers.resize(static_cast<std::size_t>(bytes.byteLength / sizeof(double)));
    if (!batch->numbers.empty()) {
        std::memcpy(batch->numbers.data(), bytes.data, batch->numbers.size() * sizeof(double));
    }
    batch->texts = frame.argument(1).string();
    const std::vector<double>& numbers = batch->numbers;
    std::size_t at = 0, textAt = 0;
    // The records up to the first whose place does not read.
    while (at + paragraph_record::HeadValues <= numbers.size()) {
        const double length = numbers[at + paragraph_record::TextBytes];
        const std::size_t values =
            paragraph_record::length(numbers[at + paragraph_record::RunCount],
                                     numbers[at + paragraph_record::BoxCount], numbers.size() - at);
        if (!(length >= 0 && length <= double(batch->texts.size() - textAt) &&
              std::trunc(length) == length) ||
            values == 0) {
            break;
        }
        const auto textLength = static_cast<std::size_t>(length);
        batch->records.push_back({at, values, textAt, textLength});
        at += values;
        textAt += textLength;
    }
    std::shared_ptr<const ParagraphBatch> handed = batch;
    provider(std::move(batch));
    if (sizes && !handed->nodes.empty()) {
        offerAheadMeasures(*control, std::move(handed), std::move(sizes));
    }
    return true;
}

namespace {

// An answer's numbers at `out`: its sizes (width, height, minContent, maxContent), then id, start,
// end, x, y, width, height, baseline, line and kind of each fragment.
void writeParagraphAnswer(double width, double height, double minContent, double maxContent,
                          std::span<const ParagraphLayoutFragment> fragments, double* out) {
    out[0] = width;
    out[1] = height;
    out[2] = minContent;
    out[3] = maxContent;
    out += kParagraphAnswerSizes;
    for (const ParagraphLayoutFragment& fragment : fragments) {
        out[0] = static_cast<double>(fragment.id);
        out[1] = static_cast<double>(fragment.start);
        out[2] = static_cast<double>(fragment.end);
        out[3] = fragment.x;
        out[4] = fragment.y;
        out[5] = fragment.width;
        out[6] = fragment.height;
        out[7] = fragment.baseline;
        out[8] = static_cast<double>(fragment.line);
        out[9] = static_cast<double>(fragment.kind);
        out += kParagraphAnswerFragmentSlots;
    }
}

} // namespace

// The records of the last batch the solve measured natively, each as the request it last made
// (a Float64Array: record, width, width kind, fragment count, width, height, minContent,
// maxContent, then each fragment as layoutParagraph writes it), once: the script makes their
// shapes from it, as its measure callback would have. False when there are none. A record of more
// fragments than the answer buffer holds is left out (the script shapes it as before).
NativeValue takeParagraphsServedAheadNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    auto control = openControl(weak);
    // The threads that shaped ahead may have asked for faces: the cell tells the script.
    refreshDemandCellIfOpen(*control);
    const auto served = std::exchange(control->servedAhead, nullptr);
    if (!served) {
        return false;
    }
    auto numbers = std::make_shared<std::vector<double>>();
    for (std::size_t record = 0; record < served->size(); ++record) {
        const std::optional<RealmControl::ServedAhead>& taken = (*served)[record];
        if (!taken || taken->sizes.fragments.size() > kParagraphAnswerFragments) {
            continue;
        }
        const ParagraphAheadSizes& sizes = taken->sizes;
        numbers->insert(numbers->end(),
                        {static_cast<double>(record), taken->width, static_cast<double>(taken->widthKind),
                         static_cast<double>(sizes.fragments.size())});
        const std::size_t at = numbers->size();
        numbers->resize(at + kParagraphAnswerSizes + sizes.fragments.size() * kParagraphAnswerFragmentSlots);
        writeParagraphAnswer(sizes.width, sizes.height, sizes.minContent, sizes.maxContent, sizes.fragments,
                             numbers->data() + at);
    }
    if (numbers->empty()) {
        return false;
    }
    return frame.realm()->createExternalArrayBuffer(std::make_shared<DisplayListBufferBacking>(std::move(numbers)));
}

NativeValue layoutParagraphNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    // 1. The text, the request's record (in the answer buffer, or its own) and its families.
    constexpr std::string_view kArguments =
        "Paragraph layout requires a text, its request numbers and font family names";
    std::optional<ParagraphCall> call = paragraphCall(frame);
    if (!call) {
        throw NativeError(NativeErrorKind::TypeError, std::string(kArguments));
    }
    // 2. The provider and the answer buffer.
    auto control = openControl(weak);
    ParagraphLayoutProvider provider;
    std::shared_ptr<std::vector<double>> slots;
    {
        std::lock_guard lock(control->mutex);
        provider = control->paragraphLayoutProvider;
        slots = control->paragraphAnswerStorage;
    }
    const std::vector<double>* buffer =
        slots && slots->size() >= kParagraphAnswerSlots ? slots.get() : nullptr;
    if (!placeRecord(call->inBuffer ? (buffer ? std::span<const double>(*buffer) : std::span<const double>())
                                    : call->record,
                     *call)) {
        throw NativeError(NativeErrorKind::TypeError, std::string(kArguments));
    }
    // 3. No provider, no layout.
    if (!provider) {
        return std::string();
    }
    // 4. Read and lay out; a failure with a message is a TypeError.
    ParagraphLayout layout;
    try {
        const ParagraphRequest request =
            readParagraphRecord(call->record, frame.argument(0).string(), call->families);
        layout = provider(request);
    } catch (const NativeError&) {
        throw;
    } catch (const std::exception& error) {
        if (error.what()[0] == '\0') {
            throw;
        }
        throw NativeError(NativeErrorKind::TypeError, error.what());
    }
    // The faces the shaping asked for start loading when the script reads the cell.
    refreshDemandCellIfOpen(*control);
    // 5. The answer in the answer buffer (its fragment count) when it fits, otherwise in a buffer of
    // its own, within the answer budget.
    if (buffer != nullptr && layout.fragments.size() <= kParagraphAnswerFragments) {
        writeParagraphAnswer(layout.width, layout.height, layout.minContent, layout.maxContent,
                             layout.fragments, slots->data());
        return static_cast<double>(layout.fragments.size());
    }
    if (layout.fragments.size() > kParagraphAnswerFragmentLimit) {
        throw NativeError(NativeErrorKind::RangeError,
                          "Paragraph layout answer exceeds its budget (" +
                              std::to_string(layout.fragments.size()) + " fragments, at most " +
                              std::to_string(kParagraphAnswerFragmentLimit) + ")");
    }
    auto answer = std::make_shared<std::vector<double>>(
        kParagraphAnswerSizes + layout.fragments.size() * kParagraphAnswerFragmentSlots);
    writeParagraphAnswer(layout.width, layout.height, layout.minContent, layout.maxContent, layout.fragments,
                         answer->data());
    return frame.realm()->createExternalArrayBuffer(
        std::make_shared<DisplayListBufferBacking>(std::move(answer)));
}

NativeValue webFontNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    // 1. An operation number and a name.
    if (frame.size() < 2 || frame.argument(0).kind() != ValueKind::Number ||
        frame.argument(1).kind() != ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError, "Invalid web font operation");
    }
    // 2. Whole operations 0 to 8 only.
    const double operation = frame.argument(0).number();
    if (!(operation >= 0 && operation <= 8 && operation == std::floor(operation))) {
        return std::string("0");
    }
    const auto code = static_cast<unsigned int>(operation);
    auto control = weak.lock();
    // 3. The demand cell, shared with the script (also after close).
    if (code == 8) {
        if (!control || !control->webFontDemandCell) {
            return std::string("0");
        }
        return frame.realm()->createExternalArrayBuffer(
            std::make_shared<DisplayListBufferBacking>(control->webFontDemandCell));
    }
    // 4. A live record with a provider; borrowed bytes with exactly three arguments.
    if (!control) {
        return std::string("0");
    }
    const std::string name = frame.argument(1).string();
    std::lock_guard lock(control->mutex);
    if (!control->open || !control->webFontProvider) {
        return std::string("0");
    }
    if (frame.size() == 3) {
        const js_runtime::BorrowedBytes bytes = frame.argument(2).borrowBytes();
        if (bytes.byteLength > kWebFontBytesLimit) {
            return std::string("0");
        }
        return control->webFontProvider(
            code, name,
            std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data),
                                       static_cast<std::size_t>(bytes.byteLength)));
    }
    // 5. Without bytes; the demand cell follows operations 6 and 7.
    std::string answer = control->webFontProvider(code, name, {});
    if (code == 6) {
        refreshDemandCell(*control);
    } else if (code == 7 && control->webFontDemandCell) {
        (*control->webFontDemandCell)[0] = decimal(answer);
    }
    return answer;
}

} // namespace tovarin::dom_core::detail

namespace tovarin::dom_core {

bool ParagraphBatch::read(std::size_t i, ParagraphRequest& out) const {
    const Record& record = records[i];
    try {
        out = readParagraphRecord(std::span<const double>(numbers).subspan(record.numbers, record.length),
                                  std::string(text(i)), families);
    } catch (const std::invalid_argument&) {
        return false;
    }
    return true;
}

} // namespace tovarin::dom_core
