#include "tovarin/dom_core/ParagraphRequest.h"

#include <cmath>
#include <stdexcept>

namespace tovarin::dom_core {

namespace {

// A paragraph's runs and boxes are counted against the text they stand in; these only keep the
// length arithmetic exact.
constexpr double kMostRuns = 1ULL << 32;
constexpr double kMostBoxes = 1ULL << 32;
constexpr double kLargestInteger = 9007199254740991.0;

double number(double value) {
    if (!std::isfinite(value))
        throw std::invalid_argument("Paragraph numeric field is required");
    return value == 0.0 ? 0.0 : value;
}

double extent(double value) {
    const double result = number(value);
    if (result < 0.0)
        throw std::invalid_argument("Paragraph extent must be non-negative");
    return result;
}

std::uint64_t integer(double value) {
    const double result = extent(value);
    if (result > kLargestInteger || std::trunc(result) != result)
        throw std::invalid_argument("Paragraph index must be a non-negative safe integer");
    return static_cast<std::uint64_t>(result);
}

bool boolean(double value) {
    const std::uint64_t result = integer(value);
    if (result > 1)
        throw std::invalid_argument("Paragraph boolean field is invalid");
    return result == 1;
}

// A small enumeration (0 to `most`), or `message`.
std::uint8_t choice(double value, std::uint64_t most, const char* message) {
    const std::uint64_t result = integer(value);
    if (result > most)
        throw std::invalid_argument(message);
    return static_cast<std::uint8_t>(result);
}

bool continuationByte(const std::string& text, std::uint64_t offset) {
    return (static_cast<unsigned char>(text[offset]) & 0xC0U) == 0x80U;
}

bool within(double value, double low, double high) {
    return value >= low && value <= high;
}

// A run that starts at `cursor` on a character boundary of `text`, with its style in range.
bool validRun(const ParagraphRun& run, std::uint64_t cursor, const std::string& text) {
    const std::uint64_t length = text.size();
    bool valid = run.start == cursor && run.end >= run.start && run.start <= length;
    if (valid) {
        if (run.start == length)
            valid = run.end == run.start;
        else
            valid = !continuationByte(text, run.start) && run.end <= length &&
                    (run.end == length || !continuationByte(text, run.end));
    }
    return valid && within(run.opticalSize, 0, 65536) && within(run.fontStretch, 0, 1000) &&
           within(run.obliqueAngle, -90, 90) && (run.fontStyle == 2 || run.obliqueAngle == 0.0) &&
           within(run.fontSize, 0, 65536) && within(run.fontWeight, 1, 1000) &&
           within(run.lineHeight, 0, 1048576) && within(run.letterSpacing, -1048576, 1048576) &&
           within(run.tabSize, 0, 1048576) && within(run.wordSpacing, -1048576, 1048576);
}

// A box at or after the one before it, on a character boundary of `text`, its baseline inside it.
bool validBox(const ParagraphInlineBox& box, std::uint64_t previous, const std::string& text) {
    const std::uint64_t length = text.size();
    return box.index >= previous && box.index <= length &&
           !(box.index < length && continuationByte(text, box.index)) && box.baseline <= box.height;
}

ParagraphRun readRun(const double* values, std::span<const std::string> families) {
    using namespace paragraph_record;
    ParagraphRun run;
    run.fontStyle = choice(values[FontStyle], 2, "Paragraph font style is invalid");
    run.start = integer(values[RunStart]);
    run.end = integer(values[RunEnd]);
    run.id = integer(values[RunId]);
    run.fontSize = extent(values[FontSize]);
    run.opticalSize = extent(values[OpticalSize]);
    run.fontWeight = extent(values[FontWeight]);
    run.lineHeight = extent(values[LineHeight]);
    run.letterSpacing = number(values[LetterSpacing]);
    run.fontStretch = extent(values[FontStretch]);
    run.obliqueAngle = number(values[ObliqueAngle]);
    run.lineHeightNormal = boolean(values[LineHeightNormal]);
    run.tabSize = number(values[TabSize]);
    run.tabSizeKind = boolean(values[TabSizeIsLength]) ? 2 : 1;
    run.wordSpacing = number(values[WordSpacing]);
    const std::uint64_t family = integer(values[Family]);
    if (family >= families.size())
        throw std::invalid_argument("Paragraph font family is missing");
    run.fontFamily = families[family];
    return run;
}

ParagraphInlineBox readBox(const double* values) {
    using namespace paragraph_record;
    ParagraphInlineBox box;
    box.edge = choice(values[BoxEdge], 2, "Paragraph inline edge is invalid");
    box.index = integer(values[BoxIndex]);
    box.id = integer(values[BoxId]);
    box.width = extent(values[BoxWidth]);
    box.height = extent(values[BoxHeight]);
    box.baseline = extent(values[BoxBaseline]);
    return box;
}

} // namespace

std::size_t paragraph_record::length(double runs, double boxes, std::size_t available) {
    if (!(runs >= 0 && runs <= kMostRuns && std::trunc(runs) == runs && boxes >= 0 && boxes <= kMostBoxes &&
          std::trunc(boxes) == boxes))
        return 0;
    const std::size_t needed =
        HeadValues + static_cast<std::size_t>(runs) * RunValues + static_cast<std::size_t>(boxes) * BoxValues;
    return needed <= available ? needed : 0;
}

ParagraphRequest readParagraphRecord(std::span<const double> record, std::string text,
                                     std::span<const std::string> families) {
    using namespace paragraph_record;
    if (record.size() < HeadValues)
        throw std::invalid_argument("Paragraph request is cut short");
    const std::size_t runCount = static_cast<std::size_t>(integer(record[RunCount]));
    const std::size_t boxCount = static_cast<std::size_t>(integer(record[BoxCount]));
    if (length(record[RunCount], record[BoxCount], record.size()) == 0)
        throw std::invalid_argument("Paragraph request is cut short");

    ParagraphRequest request;
    const std::uint8_t widthKind =
        choice(record[WidthKind], 2, "Paragraph width kind or alignment is invalid");
    request.align = choice(record[Align], 2, "Paragraph width kind or alignment is invalid");
    request.widthKind = widthKind;
    request.direction = choice(record[Direction], 2, "Paragraph direction is invalid");
    request.text = std::move(text);
    request.width = extent(record[Width]);
    request.wrap = boolean(record[Wrap]);
    request.preserveSpaces = boolean(record[PreserveSpaces]);
    request.wordBreak = choice(record[WordBreak], 2, "Paragraph line breaking is invalid");
    request.overflowWrap = choice(record[OverflowWrap], 2, "Paragraph line breaking is invalid");
    if (runCount == 0)
        throw std::invalid_argument("Paragraph runs and boxes must be arrays");

    std::uint64_t cursor = 0;
    request.runs.reserve(runCount);
    for (std::size_t i = 0; i < runCount; ++i) {
        ParagraphRun run = readRun(record.data() + HeadValues + i * RunValues, families);
        if (!validRun(run, cursor, request.text))
            throw std::invalid_argument("Paragraph text range or style is invalid");
        cursor = run.end;
        request.runs.push_back(std::move(run));
    }
    if (cursor != request.text.size())
        throw std::invalid_argument("Paragraph text ranges must cover the entire text");

    std::uint64_t previous = 0;
    request.boxes.reserve(boxCount);
    const double* boxes = record.data() + HeadValues + runCount * RunValues;
    for (std::size_t i = 0; i < boxCount; ++i) {
        const ParagraphInlineBox box = readBox(boxes + i * BoxValues);
        if (!validBox(box, previous, request.text))
            throw std::invalid_argument("Paragraph inline box is invalid");
        previous = box.index;
        request.boxes.push_back(box);
    }
    return request;
}

} // namespace tovarin::dom_core
