/*
 * Turns JSON text into a tree of JsonValue, each node carrying the line and column it began at,
 * and writes strings back out as JSON literals. Parsing is recursive descent in a single pass: one
 * Reader moves a shared cursor, and each parsing method starts at the cursor and leaves it just
 * past what it consumed. The first failure writes its message and position to the caller's
 * JsonError, and the callers above return an empty result without adding to it. A number is kept
 * both as a double and as sign and magnitude, so the integer accessors can answer exactly or
 * refuse.
 */
#include "StyleEngine/Json.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "os/Utf8.h"

#include <cstdio>
#include <cstdlib>

namespace ui_web::style_engine {

namespace {

// The root is read at depth 0 and a container is refused at depth 127, so 127 nested containers
// parse and the 128th fails. This bounds the recursion of value().
constexpr int kMaxDepth = 127;

// Serves one parse. It holds a view of the text and a reference to the error, so both must outlive
// it. pos_ never passes the end of the text, and line_ and col_ must move with it, or the reported
// positions drift.
class Reader {
public:
    Reader(std::string_view t, JsonError& e) : t_(t), error_(e) {}

    std::optional<JsonValue> document() {
        skip();
        auto v = value(0);
        if (!v)
            return std::nullopt;
        // Whitespace may follow the root value, but anything else means the text is more than one
        // value.
        skip();
        if (pos_ != t_.size())
            return fail("trailing characters");
        return v;
    }

private:
    // Reports where the cursor stands now, which may be well past the start of the value being
    // read. A message already present is kept.
    std::optional<JsonValue> fail(const std::string& what) {
        if (error_.message.empty())
            error_.message = what + " at line " + std::to_string(line_) + " column " + std::to_string(col_);
        return std::nullopt;
    }
    // Needs pos_ inside the text. Columns count bytes, so a two-byte UTF-8 character moves col_ by
    // two.
    void advance() {
        if (t_[pos_] == '\n')
            ++line_, col_ = 1;
        else
            ++col_;
        ++pos_;
    }
    void skip() {
        while (pos_ < t_.size() &&
               (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
            advance();
    }
    // Consumes the word only on a full match, and substr shortens itself near the end of the text.
    // What follows is not looked at: in "truex" the word matches and the caller then rejects the
    // x.
    bool literal(std::string_view word) {
        if (t_.substr(pos_, word.size()) != word)
            return false;
        for (size_t i = 0; i < word.size(); ++i)
            advance();
        return true;
    }

    std::optional<JsonValue> value(int depth) {
        if (pos_ >= t_.size())
            return fail("EOF while parsing a value");
        JsonValue v;
        // Taken before anything is consumed, so jsonPosition() later points at the value's first
        // byte.
        v.line = line_;
        v.column = col_;
        char c = t_[pos_];
        if (c == '{' || c == '[') {
            if (depth >= kMaxDepth)
                return fail("recursion limit exceeded");
            advance();
            skip();
            bool object = c == '{';
            v.type = object ? JsonValue::Type::Object : JsonValue::Type::Array;
            char close = object ? '}' : ']';
            // The empty container is settled here because the loop below demands an item first.
            if (pos_ < t_.size() && t_[pos_] == close) {
                advance();
                return v;
            }
            for (;;) {
                skip();
                if (object) {
                    if (pos_ >= t_.size() || t_[pos_] != '"')
                        return fail("key must be a string");
                    std::string key;
                    if (!string(key))
                        return std::nullopt;
                    for (const auto& [k, unused] : v.object)
                        if (k == key)
                            return fail("duplicate field `" + key + "`");
                    skip();
                    if (pos_ >= t_.size() || t_[pos_] != ':')
                        return fail("expected `:`");
                    advance();
                    skip();
                    auto member = value(depth + 1);
                    if (!member)
                        return std::nullopt;
                    v.object.emplace_back(std::move(key), std::move(*member));
                } else {
                    auto item = value(depth + 1);
                    if (!item)
                        return std::nullopt;
                    v.array.push_back(std::move(*item));
                }
                skip();
                if (pos_ >= t_.size())
                    return fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
                if (t_[pos_] == ',') {
                    advance();
                    skip();
                    // Without this check a closing bracket after a comma would be reported as a
                    // missing key or value. If the text ends after the comma, the next round
                    // reports that instead.
                    if (pos_ < t_.size() && t_[pos_] == close)
                        return fail("trailing comma");
                    continue;
                }
                if (t_[pos_] == close) {
                    advance();
                    return v;
                }
                return fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
            }
        }
        if (c == '"') {
            v.type = JsonValue::Type::String;
            if (!string(v.string))
                return std::nullopt;
            return v;
        }
        if (literal("true"))
            return v.type = JsonValue::Type::Bool, v.boolean = true, v;
        if (literal("false"))
            return v.type = JsonValue::Type::Bool, v;
        // Null is the value as constructed, with only its position filled in.
        if (literal("null"))
            return v;
        if (c == '-' || (c >= '0' && c <= '9'))
            return number(v);
        return fail("expected value");
    }

    std::optional<JsonValue> number(JsonValue& v) {
        size_t start = pos_;
        v.type = JsonValue::Type::Number;
        if (t_[pos_] == '-')
            v.negative = true, advance();
        if (pos_ >= t_.size() || !(t_[pos_] >= '0' && t_[pos_] <= '9'))
            return fail("invalid number");
        // A leading zero must stand alone: 0 and 0.5 pass, 01 fails.
        if (t_[pos_] == '0' && pos_ + 1 < t_.size() && t_[pos_ + 1] >= '0' && t_[pos_ + 1] <= '9')
            return fail("invalid number");
        v.integer = true;
        v.fits = true;
        while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') {
            uint64_t d = static_cast<uint64_t>(t_[pos_] - '0');
            // Tests for overflow before multiplying. With magnitude 1844674407370955161, a next
            // digit 5 gives exactly UINT64_MAX and is taken, while 6 clears fits. Once fits is
            // false it stays so and magnitude means nothing, but the digits are still consumed.
            if (v.magnitude > (UINT64_MAX - d) / 10)
                v.fits = false;
            else
                v.magnitude = v.magnitude * 10 + d;
            advance();
        }
        if (pos_ < t_.size() && t_[pos_] == '.') {
            // A fraction or an exponent makes the number a non-integer whatever its value, so the
            // integer accessors refuse 1.0 and 1e3.
            v.integer = false;
            advance();
            if (pos_ >= t_.size() || !(t_[pos_] >= '0' && t_[pos_] <= '9'))
                return fail("invalid number");
            while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9')
                advance();
        }
        if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
            v.integer = false;
            advance();
            if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-'))
                advance();
            if (pos_ >= t_.size() || !(t_[pos_] >= '0' && t_[pos_] <= '9'))
                return fail("invalid number");
            while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9')
                advance();
        }
        // strtod needs a terminated string, which a view into the text does not give.
        std::string text(t_.substr(start, pos_ - start));
        v.number = std::strtod(text.c_str(), nullptr);
        return v;
    }

    // Reads exactly four hex digits, in either case: 00e9 gives 14 * 16 + 9 = 233. It leaves the
    // message to the caller.
    bool hex4(uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= t_.size())
                return false;
            char c = t_[pos_];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0)
                return false;
            out = out * 16 + static_cast<uint32_t>(d);
            advance();
        }
        return true;
    }

    // The cursor must be on the opening quote. Decoded text is appended to out, which is not
    // cleared first; on false the error is already set.
    bool string(std::string& out) {
        advance(); // opening quote
        for (;;) {
            if (pos_ >= t_.size())
                return fail("EOF while parsing a string"), false;
            // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters by
            // the comparison below.
            unsigned char c = static_cast<unsigned char>(t_[pos_]);
            if (c == '"') {
                advance();
                return true;
            }
            if (c < 0x20)
                return fail("control character in string"), false;
            if (c != '\\') {
                // A run of plain bytes at once: none of them is a line break (control characters end it).
                size_t end = pos_ + 1;
                while (end < t_.size()) {
                    unsigned char d = static_cast<unsigned char>(t_[end]);
                    if (d == '"' || d == '\\' || d < 0x20)
                        break;
                    ++end;
                }
                out.append(t_.data() + pos_, end - pos_);
                col_ += end - pos_;
                pos_ = end;
                continue;
            }
            { // an escape
                advance();
                if (pos_ >= t_.size())
                    return fail("EOF while parsing a string"), false;
                char e = t_[pos_];
                advance();
                switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t cp;
                    if (!hex4(cp))
                        return fail("invalid escape"), false;
                    // The script's JSON escapes a lone surrogate; it reads as U+FFFD, as the script's own
                    // text does when it becomes UTF-8.
                    if (os::isHighSurrogate(cp) && t_.substr(pos_, 2) == "\\u") {
                        size_t pair = pos_;
                        advance();
                        advance();
                        uint32_t low;
                        if (!hex4(low))
                            return fail("invalid escape"), false;
                        if (os::isLowSurrogate(low)) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            pos_ = pair; // the next escape is read on its own
                            col_ -= 6;
                        }
                    }
                    os::appendUtf8(out, cp);
                    break;
                }
                default:
                    return fail("invalid escape"), false;
                }
                continue;
            }
        }
    }

    std::string_view t_;
    JsonError& error_;
    size_t pos_ = 0, line_ = 1, col_ = 1;
};

} // namespace

// Linear search that gives null when the key is absent. The pointer refers to this value's own
// members. In a parsed object the first match is the only one, since duplicates are refused.
const JsonValue* JsonValue::find(std::string_view key) const {
    for (const auto& [k, v] : object)
        if (k == key)
            return &v;
    return nullptr;
}

// Any minus sign is refused, even in -0, which asSigned() reads as 0.
std::optional<uint64_t> JsonValue::asUnsigned() const {
    if (type != Type::Number || !integer || negative || !fits)
        return std::nullopt;
    return magnitude;
}

std::optional<int64_t> JsonValue::asSigned() const {
    if (type != Type::Number || !integer || !fits)
        return std::nullopt;
    if (negative) {
        // The negative range reaches one further than the positive: 9223372036854775808 is allowed
        // only with a minus sign. It is returned as INT64_MIN directly because the cast and
        // negation below cannot represent it.
        if (magnitude > uint64_t(INT64_MAX) + 1)
            return std::nullopt;
        return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > uint64_t(INT64_MAX))
        return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

std::optional<JsonValue> parseJson(std::string_view text, JsonError& error) {
    return Reader(text, error).document();
}

// Same wording as the parser's own errors, so a complaint about a parsed value can end the same
// way.
std::string jsonPosition(const JsonValue& v) {
    return " at line " + std::to_string(v.line) + " column " + std::to_string(v.column);
}

// Index of the first byte at or after i that needs an escape (or the text's length).
static size_t nextEscape(std::string_view s, size_t i) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
    // Only whole 16-byte blocks are loaded, so nothing past the text is read. The byte loop below
    // handles the rest by the same test.
    for (; i + 16 <= s.size(); i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        // SSE2 has no unsigned byte comparison, so control bytes are found by maximum: max(x,
        // 0x1F) equals 0x1F only when x is at most 0x1F. Bytes from 0x80 up do not match.
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                   _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
        int mask = _mm_movemask_epi8(hit);
        // Bit k stands for byte k, so the lowest set bit is the first hit. A zero mask must be
        // skipped, as __builtin_ctz is undefined for it.
        if (mask)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == '"' || c == '\\')
            return i;
    }
    return i;
}

// Appends to out, copying unescaped stretches whole. For a"b the loop stops at index 1, copies a,
// writes the escaped quote and sets run to 2; the final append adds b. Bytes from 0x80 up pass
// through unchanged.
void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    size_t run = 0; // start of the pending run of literal bytes
    for (size_t i = nextEscape(s, 0); i < s.size(); i = nextEscape(s, i + 1)) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            // Only the remaining control characters get here; six characters and the terminator
            // fit in the eight bytes.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

} // namespace ui_web::style_engine
