#include "ParagraphReader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tovarin::dom_core {
namespace detail {
namespace paragraph_fields {

double number(const nlohmann::json& value) {
    if (!value.is_number())
        throw std::invalid_argument("Paragraph numeric field is required");
    const double result = value.get<double>();
    if (!(std::fabs(result) <= std::numeric_limits<double>::max()))
        throw std::invalid_argument("Paragraph numeric field must be finite");
    return result;
}

double extent(const nlohmann::json& value) {
    const double result = number(value);
    if (result < 0.0)
        throw std::invalid_argument("Paragraph extent must be non-negative");
    return result;
}

std::uint64_t integer(const nlohmann::json& value) {
    const double result = extent(value);
    if (result > 9007199254740991.0 || std::trunc(result) != result)
        throw std::invalid_argument("Paragraph index must be a non-negative safe integer");
    return static_cast<std::uint64_t>(result);
}

bool boolean(const nlohmann::json& value) {
    if (value.is_boolean())
        return value.get<bool>();
    const std::uint64_t result = integer(value);
    if (result > 1)
        throw std::invalid_argument("Paragraph boolean field is invalid");
    return result == 1;
}

} // namespace paragraph_fields

namespace {

bool continuationByte(const std::string& text, std::uint64_t offset) {
    return (static_cast<unsigned char>(text[offset]) & 0xC0U) == 0x80U;
}

bool within(double value, double low, double high) { return value >= low && value <= high; }

} // namespace

ParagraphRequest paragraphRequest(const nlohmann::json& document) {
    using namespace paragraph_fields;
    ParagraphRequest request;
    const std::uint64_t widthKind = integer(document.at("widthKind"));
    const std::uint64_t align = integer(document.at("align"));
    if (widthKind > 2 || align > 2)
        throw std::invalid_argument("Paragraph width kind or alignment is invalid");
    request.widthKind = static_cast<std::uint32_t>(widthKind);
    request.align = static_cast<std::uint8_t>(align);
    if (const auto found = document.find("direction"); found != document.end()) {
        const std::uint64_t direction = integer(*found);
        if (direction > 2)
            throw std::invalid_argument("Paragraph direction is invalid");
        request.direction = static_cast<std::uint8_t>(direction);
    }
    request.text = document.at("text").get<std::string>();
    request.width = extent(document.at("width"));
    request.wrap = boolean(document.at("wrap"));
    if (const auto found = document.find("preserveSpaces"); found != document.end())
        request.preserveSpaces = boolean(*found);
    for (const auto& [key, field] : {std::pair{"wordBreak", &request.wordBreak},
                                     std::pair{"overflowWrap", &request.overflowWrap}}) {
        if (const auto found = document.find(key); found != document.end()) {
            const std::uint64_t value = integer(*found);
            if (value > 2)
                throw std::invalid_argument("Paragraph line breaking is invalid");
            *field = static_cast<std::uint8_t>(value);
        }
    }
    const nlohmann::json& runs = document.at("runs");
    const nlohmann::json& boxes = document.at("boxes");
    if (!runs.is_array() || runs.empty() || !boxes.is_array())
        throw std::invalid_argument("Paragraph runs and boxes must be arrays");

    const std::uint64_t length = request.text.size();
    std::uint64_t cursor = 0;
    request.runs.reserve(runs.size());
    for (const nlohmann::json& object : runs) {
        ParagraphRun run;
        std::uint64_t fontStyle = 0;
        if (const auto found = object.find("fontStyle"); found != object.end()) {
            fontStyle = integer(*found);
            if (fontStyle > 2)
                throw std::invalid_argument("Paragraph font style is invalid");
        }
        run.fontStyle = static_cast<std::int32_t>(fontStyle);
        run.start = integer(object.at("start"));
        run.end = integer(object.at("end"));
        run.id = integer(object.at("id"));
        run.fontSize = extent(object.at("fontSize"));
        const auto optical = object.find("opticalSize");
        run.opticalSize = optical != object.end() ? extent(*optical) : run.fontSize;
        run.fontWeight = extent(object.at("fontWeight"));
        run.lineHeight = extent(object.at("lineHeight"));
        run.letterSpacing = number(object.at("letterSpacing"));
        const auto stretch = object.find("fontStretch");
        run.fontStretch = stretch != object.end() ? extent(*stretch) : 100.0;
        const auto oblique = object.find("obliqueAngle");
        run.obliqueAngle = oblique != object.end() ? number(*oblique) : (run.fontStyle == 2 ? 14.0 : 0.0);
        run.fontFamily = object.at("fontFamily").get<std::string>();
        if (const auto found = object.find("lineHeightNormal"); found != object.end())
            run.lineHeightNormal = found->get<bool>();
        if (const auto found = object.find("tabSize"); found != object.end()) {
            run.tabSize = number(*found);
            run.tabSizeKind = object.value("tabSizeIsLength", false) ? 2 : 1;
        }
        if (const auto found = object.find("wordSpacing"); found != object.end())
            run.wordSpacing = number(*found);

        bool valid = run.start == cursor && run.end >= run.start && run.start <= length;
        if (valid) {
            if (run.start == length)
                valid = run.end == run.start;
            else
                valid = !continuationByte(request.text, run.start) && run.end <= length &&
                        (run.end == length || !continuationByte(request.text, run.end));
        }
        valid = valid && within(run.opticalSize, 0, 65536) && within(run.fontStretch, 0, 1000) &&
                within(run.obliqueAngle, -90, 90) && (run.fontStyle == 2 || run.obliqueAngle == 0.0) &&
                within(run.fontSize, 0, 65536) && within(run.fontWeight, 1, 1000) &&
                within(run.lineHeight, 0, 1048576) && within(run.letterSpacing, -1048576, 1048576) &&
                within(run.tabSize, 0, 1048576) && within(run.wordSpacing, -1048576, 1048576);
        if (!valid)
            throw std::invalid_argument("Paragraph text range or style is invalid");
        cursor = run.end;
        request.runs.push_back(std::move(run));
    }
    if (cursor != length)
        throw std::invalid_argument("Paragraph text ranges must cover the entire text");

    std::uint64_t previous = 0;
    request.boxes.reserve(boxes.size());
    for (const nlohmann::json& object : boxes) {
        ParagraphInlineBox box;
        if (const auto found = object.find("edge"); found != object.end()) {
            const std::uint64_t edge = integer(*found);
            if (edge > 2)
                throw std::invalid_argument("Paragraph inline edge is invalid");
            box.edge = static_cast<std::int32_t>(edge);
        }
        box.index = integer(object.at("index"));
        box.id = integer(object.at("id"));
        box.width = extent(object.at("width"));
        box.height = extent(object.at("height"));
        box.baseline = extent(object.at("baseline"));
        if (box.index < previous || box.index > length ||
            (box.index < length && continuationByte(request.text, box.index)) || box.baseline > box.height)
            throw std::invalid_argument("Paragraph inline box is invalid");
        previous = box.index;
        request.boxes.push_back(box);
    }
    return request;
}

} // namespace detail

ParagraphRequest parseParagraphRequestJson(std::string_view text) {
    // Strict: one value, no trailing content, no comments.
    const nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
    return detail::paragraphRequest(document);
}

namespace {

// Numbers as the JSON library writes them: shortest round-trip digits, null for NaN and infinities.
void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    out.append(buffer, nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value));
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

} // namespace

// Written directly, in the JSON library's compact form with sorted keys: a layout answers every
// paragraph the page measures, and building a document for it cost more than the text.
std::string paragraphLayoutJson(const ParagraphLayout& layout) {
    std::string out;
    out.reserve(96 + layout.fragments.size() * 120);
    out += "{\"fragments\":[";
    for (std::size_t i = 0; i < layout.fragments.size(); ++i) {
        const ParagraphLayoutFragment& fragment = layout.fragments[i];
        out += i == 0 ? "{\"baseline\":" : ",{\"baseline\":";
        appendNumber(out, fragment.baseline);
        out += ",\"end\":";
        appendInteger(out, fragment.end);
        out += ",\"height\":";
        appendNumber(out, fragment.height);
        out += ",\"id\":";
        appendInteger(out, fragment.id);
        out += ",\"kind\":";
        appendInteger(out, fragment.kind);
        out += ",\"line\":";
        appendInteger(out, fragment.line);
        out += ",\"start\":";
        appendInteger(out, fragment.start);
        out += ",\"width\":";
        appendNumber(out, fragment.width);
        out += ",\"x\":";
        appendNumber(out, fragment.x);
        out += ",\"y\":";
        appendNumber(out, fragment.y);
        out += '}';
    }
    out += "],\"height\":";
    appendNumber(out, layout.height);
    out += ",\"maxContent\":";
    appendNumber(out, layout.maxContent);
    out += ",\"minContent\":";
    appendNumber(out, layout.minContent);
    out += ",\"width\":";
    appendNumber(out, layout.width);
    out += '}';
    return out;
}

} // namespace tovarin::dom_core
