/*
 * Turns a paragraph measuring request into a checked ParagraphRequest and writes the finished
 * layout back as JSON. A request arrives as JSON text or as an array of doubles with its text and
 * font families. JSON text first goes through a single-pass scanner that answers yes or no; on a
 * no, the JSON library parses the same text from the start, and that second path either accepts it
 * or throws. All routes end in the same run check, with a cursor that makes the runs tile the text
 * from its first byte to its last. Defaults and limits are written out once per route, so a change
 * to one has to be made in the others too.
 */
#include "ParagraphReader.h"
#include "os/Utf8.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace tovarin::dom_core {

using namespace std::string_view_literals;
namespace detail {
namespace paragraph_fields {

// Strings, booleans and null are refused here with std::invalid_argument, before the library's
// get<double>() could raise its own exception type.
double number(const nlohmann::json& value) {
    if (!value.is_number())
        throw std::invalid_argument("Paragraph numeric field is required");
    const double result = value.get<double>();
    // Written as a negated comparison so that NaN is caught as well: NaN <= max is false, and so
    // is infinity <= max, so both throw.
    if (!(std::fabs(result) <= std::numeric_limits<double>::max()))
        throw std::invalid_argument("Paragraph numeric field must be finite");
    return result;
}

// A negative zero passes, since -0.0 < 0.0 is false.
double extent(const nlohmann::json& value) {
    const double result = number(value);
    if (result < 0.0)
        throw std::invalid_argument("Paragraph extent must be non-negative");
    return result;
}

// The limit is 2^53 - 1, up to which a double holds each integer exactly. The value goes through a
// double, so 3 and 3.0 both give 3, while 3.5 fails the trunc test. The range test stands before
// the cast because converting a double that does not fit the integer type is undefined.
std::uint64_t integer(const nlohmann::json& value) {
    const double result = extent(value);
    if (result > 9007199254740991.0 || std::trunc(result) != result)
        throw std::invalid_argument("Paragraph index must be a non-negative safe integer");
    return static_cast<std::uint64_t>(result);
}

// Takes true and false, and also the numbers 0 and 1. A 2 throws here; a string such as "true"
// throws further down, in number().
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

// UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits decide: 0xA9 & 0xC0 is
// 0x80, a byte inside a character, while 0xC3 & 0xC0 is 0xC0, the start of one. Callers test the
// offset against the text length first.
bool continuationByte(const std::string& text, std::uint64_t offset) {
    return (static_cast<unsigned char>(text[offset]) & 0xC0U) == 0x80U;
}

// Both ends are included, and NaN is outside each range because its comparisons are false.
bool within(double value, double low, double high) { return value >= low && value <= high; }

// A run that starts at `cursor` on a character boundary of `text`, with its style in range.
bool validRun(const ParagraphRun& run, std::uint64_t cursor, const std::string& text) {
    const std::uint64_t length = text.size();
    // Starting exactly at the cursor rules out gaps and overlaps: with 5 bytes of text, runs 0-2
    // and 2-5 pass, while 0-2 and 3-5 fail at the second. An empty run is accepted and leaves the
    // cursor where it was.
    bool valid = run.start == cursor && run.end >= run.start && run.start <= length;
    if (valid) {
        // At the end of the text there is no byte to look at, so just an empty run fits. This is
        // also how empty text is described: one run from 0 to 0. Elsewhere both ends must lie on
        // character boundaries, and the end is compared with the length before its byte is read.
        if (run.start == length)
            valid = run.end == run.start;
        else
            valid = !continuationByte(text, run.start) && run.end <= length &&
                    (run.end == length || !continuationByte(text, run.end));
    }
    // An oblique angle other than zero goes with font style 2 alone; style 0 with an angle of 10
    // is refused. Weight starts at 1, not 0. Letter and word spacing may be negative, whereas a
    // negative tab size, which number() lets through, is stopped here.
    return valid && within(run.opticalSize, 0, 65536) && within(run.fontStretch, 0, 1000) &&
           within(run.obliqueAngle, -90, 90) && (run.fontStyle == 2 || run.obliqueAngle == 0.0) &&
           within(run.fontSize, 0, 65536) && within(run.fontWeight, 1, 1000) && within(run.lineHeight, 0, 1048576) &&
           within(run.letterSpacing, -1048576, 1048576) && within(run.tabSize, 0, 1048576) &&
           within(run.wordSpacing, -1048576, 1048576);
}

// A box at or after the one before it, on a character boundary of `text`, its baseline inside it.
bool validBox(const ParagraphInlineBox& box, std::uint64_t previous, const std::string& text) {
    const std::uint64_t length = text.size();
    // Several boxes may share one index, and an index equal to the length places a box after the
    // last character. That case is excluded before the byte is examined.
    return box.index >= previous && box.index <= length &&
           !(box.index < length && continuationByte(text, box.index)) && box.baseline <= box.height;
}

} // namespace

// The path that reports errors. A missing required key throws the library's exception from at(), a
// value out of range throws std::invalid_argument, and a key that is not looked up here is
// ignored. The text is read before the runs and boxes, whose offsets are checked against it.
ParagraphRequest paragraphRequest(const nlohmann::json& document) {
    using namespace paragraph_fields;
    ParagraphRequest request;
    const std::uint64_t widthKind = integer(document.at("widthKind"));
    const std::uint64_t align = integer(document.at("align"));
    // Checked while still 64 bits wide. After the cast to eight bits an align of 256 would have
    // become 0 and passed.
    if (widthKind > 2 || align > 2)
        throw std::invalid_argument("Paragraph width kind or alignment is invalid");
    request.widthKind = static_cast<std::uint32_t>(widthKind);
    request.align = static_cast<std::uint8_t>(align);
    // When an optional key is absent, the field keeps the value that ParagraphRequest gives it on
    // construction.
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
    // Each key is paired with the address of its field, so one check on the range 0 to 2 serves
    // both.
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
    // At least one run is needed even for empty text, whereas the array of boxes may be empty.
    if (!runs.is_array() || runs.empty() || !boxes.is_array())
        throw std::invalid_argument("Paragraph runs and boxes must be arrays");

    // Lengths and offsets count UTF-8 bytes, not characters: a two-byte character followed by "!"
    // has length 3, and offset 1 falls inside the first character.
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
        // The style must be set before the oblique angle below, whose default depends on it.
        run.fontStyle = static_cast<std::int32_t>(fontStyle);
        run.start = integer(object.at("start"));
        run.end = integer(object.at("end"));
        run.id = integer(object.at("id"));
        run.fontSize = extent(object.at("fontSize"));
        const auto optical = object.find("opticalSize");
        // Without its own value the optical size follows the font size, which therefore has to be
        // read first.
        run.opticalSize = optical != object.end() ? extent(*optical) : run.fontSize;
        run.fontWeight = extent(object.at("fontWeight"));
        run.lineHeight = extent(object.at("lineHeight"));
        run.letterSpacing = number(object.at("letterSpacing"));
        const auto stretch = object.find("fontStretch");
        run.fontStretch = stretch != object.end() ? extent(*stretch) : 100.0;
        const auto oblique = object.find("obliqueAngle");
        // Style 2 without an angle gets 14 degrees. The other styles get 0, the one angle validRun
        // accepts for them.
        run.obliqueAngle = oblique != object.end() ? number(*oblique) : (run.fontStyle == 2 ? 14.0 : 0.0);
        run.fontFamily = object.at("fontFamily").get<std::string>();
        // Needs a real JSON boolean: unlike the wrap setting, a 0 or 1 here makes get<bool>()
        // throw.
        if (const auto found = object.find("lineHeightNormal"); found != object.end())
            run.lineHeightNormal = found->get<bool>();
        // The kind is 2 for a length and 1 otherwise, and it is set just when a tab size is
        // present. A tabSizeIsLength without a tabSize has no effect.
        if (const auto found = object.find("tabSize"); found != object.end()) {
            run.tabSize = number(*found);
            run.tabSizeKind = object.value("tabSizeIsLength", false) ? 2 : 1;
        }
        if (const auto found = object.find("wordSpacing"); found != object.end())
            run.wordSpacing = number(*found);

        if (!validRun(run, cursor, request.text))
            throw std::invalid_argument("Paragraph text range or style is invalid");
        cursor = run.end;
        request.runs.push_back(std::move(run));
    }
    // Each run begins where the last one ended, so this one comparison proves that nothing is left
    // over. Runs 0-2 and 2-4 over 5 bytes leave the cursor at 4 and throw.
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
        if (!validBox(box, previous, request.text))
            throw std::invalid_argument("Paragraph inline box is invalid");
        // Boxes must come in text order: indexes 0, 3, 3 pass, while 3 followed by 2 throws at the
        // second box.
        previous = box.index;
        request.boxes.push_back(box);
    }
    return request;
}

} // namespace detail

namespace {

// The compact JSON the DOM script writes (no white space, ASCII escapes): its strings and numbers,
// read as the JSON library reads them; anything else (white space, other escapes, long integers) is
// left to the library, with its own errors.
class CompactScanner {
public:
    // Keeps a view of the text, not a copy, so the characters must outlive the scanner.
    explicit CompactScanner(std::string_view text) : text_(text) {}

    // A JSON number as the library keeps it: integers of up to 18 digits unsigned (signed when
    // negative), others as doubles.
    struct Number {
        enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
        // Holds the digits without their sign; for Signed the kind alone says that the number is
        // negative. Float numbers use the value field instead.
        std::uint64_t magnitude = 0;
        double value = 0;

        // The library's get<double>().
        double asDouble() const {
            // The integer "-0" is negated as an integer and so becomes plain 0.0, while "-0.0" is
            // a Float and keeps its sign. The cast to signed cannot overflow, since 18 digits stay
            // below 2^63.
            return kind == Kind::Unsigned ? static_cast<double>(magnitude)
                   : kind == Kind::Signed ? static_cast<double>(-static_cast<std::int64_t>(magnitude))
                                          : value;
        }
    };

protected:
    // Looks without moving: the caller advances at_ itself after a match. At the end of the text
    // it is false for each character, which is how truncated input is noticed.
    bool next(char c) const { return at_ < text_.size() && text_[at_] == c; }
    bool atEnd() const { return at_ == text_.size(); }

    // Well-formed UTF-8 only (no overlong forms, surrogates or code points past U+10FFFF).
    std::size_t sequenceLength(std::size_t at) const {
        // Gives 0 past the end of the text. As 0 lies outside every range tested below, a sequence
        // cut short is refused without a length check of its own.
        const auto byte = [&](std::size_t i) {
            return at + i < text_.size() ? static_cast<unsigned char>(text_[at + i]) : 0U;
        };
        const unsigned lead = byte(0);
        const auto tail = [&](std::size_t i) { return byte(i) >= 0x80U && byte(i) <= 0xBFU; };
        if (lead >= 0xC2U && lead <= 0xDFU)
            return tail(1) ? 2 : 0;
        if (lead >= 0xE0U && lead <= 0xEFU) {
            // The second byte carries the narrower limits: E0 80 is refused as overlong, because
            // E0 needs at least A0 next, and ED A0 is refused as the start of a surrogate.
            const unsigned low = lead == 0xE0U ? 0xA0U : 0x80U, high = lead == 0xEDU ? 0x9FU : 0xBFU;
            return byte(1) >= low && byte(1) <= high && tail(2) ? 3 : 0;
        }
        if (lead >= 0xF0U && lead <= 0xF4U) {
            const unsigned low = lead == 0xF0U ? 0x90U : 0x80U, high = lead == 0xF4U ? 0x8FU : 0xBFU;
            return byte(1) >= low && byte(1) <= high && tail(2) && tail(3) ? 4 : 0;
        }
        // Zero means ill-formed, which covers a stray continuation byte and the leads C0, C1 and
        // F5 upwards. ASCII would get 0 too, so string() calls this for bytes from 0x80 on.
        return 0;
    }

    // The caller has seen the opening quote at at_, and the first step moves past it. On success
    // at_ stands after the closing quote. The result is appended to out, which is not cleared
    // first, and a failure can leave part of the string there.
    bool string(std::string& out) {
        std::size_t start = ++at_;
        for (;;) {
            if (at_ >= text_.size())
                return false;
            const auto c = static_cast<unsigned char>(text_[at_]);
            // Plain bytes are copied a stretch at a time, from start up to the next escape or the
            // closing quote. For ab\ncd the appends are "ab", a line feed and "cd".
            if (c == '"') {
                out.append(text_.substr(start, at_ - start));
                ++at_;
                return true;
            }
            if (c < 0x20U)
                return false;
            if (c >= 0x80U) {
                // Steps over the whole character, so that its later bytes are not taken for leads
                // of their own.
                const std::size_t length = sequenceLength(at_);
                if (length == 0)
                    return false;
                at_ += length;
                continue;
            }
            if (c != '\\') {
                ++at_;
                continue;
            }
            out.append(text_.substr(start, at_ - start));
            if (at_ + 1 >= text_.size())
                return false;
            std::size_t length = 2;
            switch (text_[at_ + 1]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // Only escapes of ASCII: others (surrogates among them) are the library's.
                unsigned code = 0;
                // The escape takes six bytes: the backslash, the u and four digits.
                if (at_ + 6 > text_.size())
                    return false;
                const auto [end, error] = std::from_chars(text_.data() + at_ + 2, text_.data() + at_ + 6, code, 16);
                if (error != std::errc{} || end != text_.data() + at_ + 6 || code >= 0x80U)
                    return false;
                out += static_cast<char>(code);
                length = 6;
                break;
            }
            default:
                return false;
            }
            at_ += length;
            // The next stretch begins after the escape; otherwise the escape's own characters
            // would be copied as well.
            start = at_;
        }
    }

    // Doubles correctly rounded as the library's strtod rounds them.
    bool number(Number& out) {
        const std::size_t start = at_;
        const auto digit = [&] { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; };
        const bool negative = next('-');
        if (negative)
            ++at_;
        if (!digit())
            return false;
        // After a leading zero no further digit is consumed. In "012" the 1 stays unread, and the
        // caller, which expects a comma or a closing bracket, gives up there.
        if (text_[at_] == '0') {
            ++at_;
        } else {
            while (digit())
                ++at_;
        }
        const std::size_t integerEnd = at_;
        bool whole = true;
        if (next('.')) {
            whole = false;
            ++at_;
            if (!digit())
                return false;
            while (digit())
                ++at_;
        }
        // A fraction or an exponent makes the number a Float even when its value is whole: 1e2
        // becomes the double 100.0, which integer() in the request reader still accepts.
        if (next('e') || next('E')) {
            whole = false;
            ++at_;
            if (next('+') || next('-'))
                ++at_;
            if (!digit())
                return false;
            while (digit())
                ++at_;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        if (whole) {
            // The sign is not a digit: "-12" has 2 digits and gives Signed with magnitude 12.
            const std::size_t digits = integerEnd - start - (negative ? 1 : 0);
            if (digits > 18)
                return false;
            out.kind = negative ? Number::Kind::Signed : Number::Kind::Unsigned;
            out.magnitude = 0;
            // The result needs no check, because the range holds nothing but digits and at most 18
            // of them, which fit in 64 bits.
            std::from_chars(first + (negative ? 1 : 0), last, out.magnitude);
            return true;
        }
        out.kind = Number::Kind::Float;
        const auto [end, error] = std::from_chars(first, last, out.value);
        // A number too large for a double, such as 1e400, reports an error here, and the text goes
        // on to the library.
        return error == std::errc{} && end == last && std::isfinite(out.value);
    }

    std::string_view text_;
    // Index of the next unread byte. It does not go beyond the text's size, which literal() relies
    // on when it calls substr.
    std::size_t at_ = 0;
};


// A request read from the compact form straight into its fields, without a document between: only a
// well-formed, valid request of known keys, each once; on anything else it gives up, and the document
// path reads the text with its errors. Every paragraph the page measures sends one request.
class RequestReader : public CompactScanner {
public:
    using CompactScanner::CompactScanner;

    // Members may come in any order, so checks that need two of them wait until the whole object
    // has been read. On false, out may be partly filled and is not to be used.
    bool request(ParagraphRequest& out) {
        // Each member's bit; the first seven are required.
        enum : unsigned {
            WidthKind = 1,
            Align = 2,
            Text = 4,
            Width = 8,
            Wrap = 16,
            Runs = 32,
            Boxes = 64,
            // The sum of the seven bits above it. A new required member needs its bit inside this
            // mask, or its absence would go unnoticed.
            Required = 127,
            Direction = 128,
            PreserveSpaces = 256,
            WordBreak = 512,
            OverflowWrap = 1024
        };
        unsigned seen = 0;
        // Values are gathered at full width and narrowed after the range checks. An optional
        // member that is absent stays 0 here, and that 0 is what gets stored.
        std::uint64_t widthKind = 0, align = 0, direction = 0, wordBreak = 0, overflowWrap = 0;
        std::string_view key;
        const bool read = members(seen, key, [&](unsigned& bit) {
            // The comma operator names the member's bit first and then yields the result of
            // reading its value. An unknown key falls through to false, which hands the text to
            // the document path.
            if (key == "widthKind"sv)
                return (bit = WidthKind, integer(widthKind));
            if (key == "align"sv)
                return (bit = Align, integer(align));
            if (key == "direction"sv)
                return (bit = Direction, integer(direction) && direction <= 2);
            if (key == "text"sv)
                return (bit = Text, next('"') && string(out.text));
            if (key == "width"sv)
                return (bit = Width, extent(out.width));
            if (key == "wrap"sv)
                return (bit = Wrap, boolean(out.wrap));
            if (key == "preserveSpaces"sv)
                return (bit = PreserveSpaces, boolean(out.preserveSpaces));
            if (key == "wordBreak"sv)
                return (bit = WordBreak, integer(wordBreak) && wordBreak <= 2);
            if (key == "overflowWrap"sv)
                return (bit = OverflowWrap, integer(overflowWrap) && overflowWrap <= 2);
            if (key == "runs"sv)
                return (bit = Runs, runs(out.runs));
            if (key == "boxes"sv)
                return (bit = Boxes, boxes(out.boxes));
            return false;
        });
        // Even a line feed after the closing brace fails atEnd(). An empty list of runs is also
        // turned down here, so that the document path can throw for it.
        if (!read || !atEnd() || (seen & Required) != Required || widthKind > 2 || align > 2 ||
            out.runs.empty())
            return false;
        out.widthKind = static_cast<std::uint32_t>(widthKind);
        out.align = static_cast<std::uint8_t>(align);
        out.direction = static_cast<std::uint8_t>(direction);
        out.wordBreak = static_cast<std::uint8_t>(wordBreak);
        out.overflowWrap = static_cast<std::uint8_t>(overflowWrap);
        // Runs are checked only now because the text may stand after them in the object, and their
        // offsets mean nothing without it.
        std::uint64_t cursor = 0;
        for (const ParagraphRun& run : out.runs) {
            if (!detail::validRun(run, cursor, out.text))
                return false;
            cursor = run.end;
        }
        std::uint64_t previous = 0;
        for (const ParagraphInlineBox& box : out.boxes) {
            if (!detail::validBox(box, previous, out.text))
                return false;
            previous = box.index;
        }
        return cursor == out.text.size();
    }

private:
    // A member's name, as a view of the request where it holds no escape (the names the script
    // writes): a name compared as a view is its length first, not a copy and a strlen per field.
    bool name(std::string_view& out) {
        // at_ stays on the opening quote until a closing one is found, so that string() can begin
        // again from the same place when the name holds an escape or a non-ASCII byte.
        const std::size_t start = at_ + 1;
        for (std::size_t i = start; i < text_.size(); ++i) {
            const auto c = static_cast<unsigned char>(text_[i]);
            if (c == '"') {
                out = text_.substr(start, i - start);
                at_ = i + 1;
                return true;
            }
            if (c == '\\' || c < 0x20U || c >= 0x80U)
                break;
        }
        escapedName_.clear();
        if (!string(escapedName_))
            return false;
        out = escapedName_;
        return true;
    }

    // Backs the key when a name had to be decoded. Nested objects share it, so such a key holds
    // until the next decoded name: it must be compared before its value is read, as the member
    // callbacks do.
    std::string escapedName_;

    // An object's members, each key once: `member` reads the value of `key` and names its bit.
    template <typename Member>
    bool members(unsigned& seen, std::string_view& key, Member member) {
        // An empty object succeeds with no bits seen; finding out that required members are absent
        // is left to the caller.
        if (!next('{'))
            return false;
        ++at_;
        if (next('}')) {
            ++at_;
            return true;
        }
        for (;;) {
            if (!next('"') || !name(key) || !next(':'))
                return false;
            ++at_;
            unsigned bit = 0;
            // A repeated key shows up as a bit that is already set. The test follows the reading
            // of the value, so the field has been overwritten by then, but the false result ends
            // the whole read.
            if (!member(bit) || (seen & bit) != 0)
                return false;
            seen |= bit;
            // After a comma the loop insists on another quoted name, so {"a":1,} fails.
            if (next(',')) {
                ++at_;
                continue;
            }
            if (!next('}'))
                return false;
            ++at_;
            return true;
        }
    }

    // An array of objects, each read by `element`.
    template <typename Element>
    bool objects(Element element) {
        // An empty array succeeds. After a comma another element must follow, so a trailing comma
        // fails in element().
        if (!next('['))
            return false;
        ++at_;
        if (next(']')) {
            ++at_;
            return true;
        }
        for (;;) {
            if (!element())
                return false;
            if (next(',')) {
                ++at_;
                continue;
            }
            if (!next(']'))
                return false;
            ++at_;
            return true;
        }
    }

    bool runs(std::vector<ParagraphRun>& out) {
        return objects([&] {
            // The run is appended first and filled in place. The reference stays valid because
            // nothing else is added to the vector while this run is being read.
            ParagraphRun& run = out.emplace_back();
            // Each member's bit; the first eight are required.
            enum : unsigned {
                Start = 1,
                End = 2,
                Id = 4,
                Size = 8,
                Weight = 16,
                Height = 32,
                Spacing = 64,
                Family = 128,
                Required = 255,
                Optical = 256,
                Stretch = 512,
                Style = 1024,
                Oblique = 2048,
                NormalHeight = 4096,
                TabSize = 8192,
                TabSizeIsLength = 16384,
                WordSpacing = 32768
            };
            unsigned seen = 0;
            std::uint64_t fontStyle = 0;
            bool tabSizeIsLength = false;
            std::string_view key;
            const bool read = members(seen, key, [&](unsigned& bit) {
                if (key == "start"sv)
                    return (bit = Start, integer(run.start));
                if (key == "end"sv)
                    return (bit = End, integer(run.end));
                if (key == "id"sv)
                    return (bit = Id, integer(run.id));
                if (key == "fontSize"sv)
                    return (bit = Size, extent(run.fontSize));
                if (key == "opticalSize"sv)
                    return (bit = Optical, extent(run.opticalSize));
                if (key == "fontWeight"sv)
                    return (bit = Weight, extent(run.fontWeight));
                if (key == "lineHeight"sv)
                    return (bit = Height, extent(run.lineHeight));
                if (key == "letterSpacing"sv)
                    return (bit = Spacing, number(run.letterSpacing));
                if (key == "fontFamily"sv)
                    return (bit = Family, next('"') && string(run.fontFamily));
                if (key == "fontStretch"sv)
                    return (bit = Stretch, extent(run.fontStretch));
                if (key == "fontStyle"sv)
                    return (bit = Style, integer(fontStyle) && fontStyle <= 2);
                if (key == "obliqueAngle"sv)
                    return (bit = Oblique, number(run.obliqueAngle));
                if (key == "lineHeightNormal"sv)
                    return (bit = NormalHeight, literal(run.lineHeightNormal));
                if (key == "tabSize"sv)
                    return (bit = TabSize, number(run.tabSize));
                if (key == "tabSizeIsLength"sv)
                    return (bit = TabSizeIsLength, literal(tabSizeIsLength));
                if (key == "wordSpacing"sv)
                    return (bit = WordSpacing, number(run.wordSpacing));
                return false;
            });
            if (!read || (seen & Required) != Required)
                return false;
            run.fontStyle = static_cast<std::int32_t>(fontStyle);
            // Defaults wait until the object has been read, since its keys can come in any order.
            // They must match those in paragraphRequest, or the same request would read
            // differently once it held white space.
            if ((seen & Optical) == 0)
                run.opticalSize = run.fontSize;
            if ((seen & Stretch) == 0)
                run.fontStretch = 100.0;
            if ((seen & Oblique) == 0)
                run.obliqueAngle = run.fontStyle == 2 ? 14.0 : 0.0;
            // The flag may come before or after the tab size, hence the local variable. Without a
            // tab size it is dropped.
            if ((seen & TabSize) != 0)
                run.tabSizeKind = tabSizeIsLength ? 2 : 1;
            return true;
        });
    }

    bool boxes(std::vector<ParagraphInlineBox>& out) {
        return objects([&] {
            ParagraphInlineBox& box = out.emplace_back();
            // Each member's bit; the first five are required.
            enum : unsigned {
                Index = 1,
                Id = 2,
                Width = 4,
                Height = 8,
                Baseline = 16,
                Required = 31,
                Edge = 32
            };
            unsigned seen = 0;
            std::uint64_t edge = 0;
            std::string_view key;
            const bool read = members(seen, key, [&](unsigned& bit) {
                if (key == "index"sv)
                    return (bit = Index, integer(box.index));
                if (key == "id"sv)
                    return (bit = Id, integer(box.id));
                if (key == "width"sv)
                    return (bit = Width, extent(box.width));
                if (key == "height"sv)
                    return (bit = Height, extent(box.height));
                if (key == "baseline"sv)
                    return (bit = Baseline, extent(box.baseline));
                if (key == "edge"sv)
                    return (bit = Edge, integer(edge) && edge <= 2);
                return false;
            });
            // A box without an edge member gets 0.
            box.edge = static_cast<std::int32_t>(edge);
            return read && (seen & Required) == Required;
        });
    }

    // The fields as paragraph_fields reads them from a document.
    bool number(double& out) {
        Number read;
        // The qualified name is needed because this overload hides the one in CompactScanner.
        if (!CompactScanner::number(read))
            return false;
        out = read.asDouble();
        return true;
    }

    // The value is stored before its sign is tested, so out is changed even when the result is
    // false.
    bool extent(double& out) { return number(out) && out >= 0.0; }

    bool integer(std::uint64_t& out) {
        double value = 0;
        // The same bounds as in paragraph_fields, with the range settled before the cast.
        if (!extent(value) || value > 9007199254740991.0 || std::trunc(value) != value)
            return false;
        out = static_cast<std::uint64_t>(value);
        return true;
    }

    bool literal(bool& out) {
        for (const bool value : {true, false}) {
            const std::string_view spelling = value ? "true" : "false";
            // At the end of the text substr gives an empty view, which matches neither word. What
            // follows the word is not examined: in "trueX" the X makes the caller's search for a
            // comma or brace fail.
            if (text_.substr(at_, spelling.size()) == spelling) {
                at_ += spelling.size();
                out = value;
                return true;
            }
        }
        return false;
    }

    bool boolean(bool& out) {
        // A failed literal() leaves at_ and out untouched, so the number is read from the same
        // position.
        if (literal(out))
            return true;
        std::uint64_t value = 0;
        if (!integer(value) || value > 1)
            return false;
        out = value == 1;
        return true;
    }
};

} // namespace

// The settings come first: width, width kind, wrap, preserved spaces, alignment, direction, word
// break and overflow wrap; then each run's start, end, id, font size, optical size, weight, line
// height, letter spacing, stretch, style, oblique angle, normal line height, tab size, whether the
// tab size is a length, and word spacing. Booleans are 0 or 1. Each value is taken as its JSON text
// would read: finite, and a zero of either sign as zero.
bool detail::readParagraphNumbers(std::string text, const double* numbers, std::vector<std::string> families,
                                  ParagraphRequest& out) {
    // The array must hold the settings and a full block for each family, since its length is not
    // passed and cannot be checked. The settings are read even when there are no families. On
    // false, out is partly filled.
    out = ParagraphRequest{};
    bool valid = !families.empty();
    const auto number = [&](std::size_t at) {
        const double value = numbers[at];
        // The flag is only ever lowered, so one bad value anywhere makes the final result false
        // without a test after each read.
        valid = valid && std::isfinite(value);
        return value == 0.0 ? 0.0 : value;
    };
    const auto extent = [&](std::size_t at) {
        const double value = number(at);
        valid = valid && value >= 0.0;
        return value;
    };
    const auto integer = [&](std::size_t at, double most) {
        const double value = extent(at);
        valid = valid && value <= most && std::trunc(value) == value;
        // Casts just while everything so far is valid, because converting NaN or an oversized
        // double is undefined. After the first failure each integer comes out as 0.
        return valid ? static_cast<std::uint64_t>(value) : 0;
    };
    constexpr double kLargestInteger = 9007199254740991.0;
    out.width = extent(0);
    out.widthKind = static_cast<std::uint32_t>(integer(1, 2));
    out.wrap = integer(2, 1) == 1;
    out.preserveSpaces = integer(3, 1) == 1;
    out.align = static_cast<std::uint8_t>(integer(4, 2));
    out.direction = static_cast<std::uint8_t>(integer(5, 2));
    out.wordBreak = static_cast<std::uint8_t>(integer(6, 2));
    out.overflowWrap = static_cast<std::uint8_t>(integer(7, 2));
    out.text = std::move(text);
    // The number of families sets the number of runs; there is no separate count.
    out.runs.resize(families.size());
    std::uint64_t cursor = 0;
    for (std::size_t i = 0; i < families.size() && valid; ++i) {
        // Blocks follow the settings back to back: run 0 starts at kParagraphNumbersSettings and
        // run 1 a further kParagraphNumbersPerRun on. The offsets below reach at + 14, so the
        // order of the reads is the format that the sender must follow.
        const std::size_t at = kParagraphNumbersSettings + i * kParagraphNumbersPerRun;
        ParagraphRun& run = out.runs[i];
        run.start = integer(at, kLargestInteger);
        run.end = integer(at + 1, kLargestInteger);
        run.id = integer(at + 2, kLargestInteger);
        run.fontSize = extent(at + 3);
        // Nothing is optional in this form: optical size, stretch and oblique angle are taken as
        // sent, without the defaults of the JSON paths.
        run.opticalSize = extent(at + 4);
        run.fontWeight = extent(at + 5);
        run.lineHeight = extent(at + 6);
        run.letterSpacing = number(at + 7);
        run.fontStretch = extent(at + 8);
        run.fontStyle = static_cast<std::int32_t>(integer(at + 9, 2));
        run.obliqueAngle = number(at + 10);
        run.lineHeightNormal = integer(at + 11, 1) == 1;
        run.tabSize = number(at + 12);
        run.tabSizeKind = integer(at + 13, 1) == 1 ? 2 : 1;
        run.wordSpacing = number(at + 14);
        run.fontFamily = std::move(families[i]);
        // A failure ends the loop at its next test, so the runs after a bad one are not read.
        valid = valid && validRun(run, cursor, out.text);
        cursor = run.end;
    }
    return valid && cursor == out.text.size();
}

bool detail::readCompactParagraphRequest(std::string_view text, ParagraphRequest& out) {
    // Starts from a fresh request, so that nothing from an earlier use shows through where a
    // member is absent.
    out = ParagraphRequest{};
    return RequestReader(text).request(out);
}

ParagraphRequest parseParagraphRequestJson(std::string_view text) {
    // The request lives only inside this statement, so a half-read one is dropped and the document
    // path starts from a new one.
    if (ParagraphRequest request; detail::readCompactParagraphRequest(text, request))
        return request;
    // Strict: one value, no trailing content, no comments.
    std::string storage;
    // The storage is declared outside the call so that it lasts through the parse, should the view
    // point into it.
    const std::string_view readable = os::jsonForStrictReader(text, storage);
    // Malformed JSON throws the library's parse error, while well-formed JSON with bad values
    // throws from paragraphRequest. Callers should expect both kinds.
    return detail::paragraphRequest(
        nlohmann::json::parse(readable.begin(), readable.end(), nullptr, true, false));
}

namespace {

// Numbers as the JSON library writes them: shortest round-trip digits, null for NaN and infinities.
void appendNumber(std::string& out, double value) {
    // Has to come first: the library's to_chars takes finite values alone.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    // The library's own routine keeps the ".0" on whole values, so 12 is written as 12.0, where
    // std::to_chars would give 12. It adds no terminating zero, hence the append up to the
    // returned pointer.
    out.append(buffer, nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value));
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
    char buffer[24];
    // The longest 64-bit integer takes 20 characters with its sign, so 24 are enough and the error
    // code is not looked at.
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

} // namespace

// Written directly, in the JSON library's compact form with sorted keys: a layout answers every
// paragraph the page measures, and building a document for it cost more than the text.
std::string paragraphLayoutJson(const ParagraphLayout& layout) {
    std::string out;
    // An estimate that spares most regrowth; a longer result still fits, as the string grows by
    // itself.
    out.reserve(96 + layout.fragments.size() * 120);
    out += "{\"fragments\":[";
    for (std::size_t i = 0; i < layout.fragments.size(); ++i) {
        const ParagraphLayoutFragment& fragment = layout.fragments[i];
        // The comma goes before each fragment but the first, so none trails. Keys are literal text
        // in alphabetical order, and a new one has to be put in its sorted place by hand. Only
        // numbers are written as values, so nothing needs escaping.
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
    // With no fragments the array closes at once, giving {"fragments":[],"height": and so on.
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
