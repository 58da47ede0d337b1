// CSS reference checks and SVG image detection: every URL in the document's CSS
// names a declared asset, a fragment or a data: URL, and no @import reaches out.

#include "InitialDocumentInternal.h"
#include "os/Utf8.h"

#include <cstdint>

namespace tovarin::bundle_loader {
namespace detail {
namespace {

// Applies to the reference as written, before percent or base64 decoding.
constexpr std::size_t kMaxSvgDataUrlBytes = 67108864; // 64 MiB
// Limits the distance from the end of "data:" to the first comma.
constexpr std::size_t kMaxDataUrlHeaderBytes = 4096;
constexpr std::size_t kMaxXmlDeclarationBytes = 512;

// Only the kinds the reference check acts on are told apart; numbers, hashes and most punctuation
// are all other.
enum class CssTokenKind : std::int32_t {
    end = 0,
    other = 1,
    string = 2,
    ident = 3,
    function = 4,
    url = 5,
    atKeyword = 6,
    closeParen = 7,
};

// The value is set for strings, names and URLs, with escapes already decoded. A default token is
// the end token, which next() uses when the input runs out.
struct CssToken {
    CssTokenKind kind = CssTokenKind::end;
    std::string value;
};

bool cssWhitespace(char c) noexcept {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
// These tests are written out instead of using <cctype>, so they do not depend on the locale and
// accept negative char values.
bool asciiLetter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool asciiDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}
bool hexDigit(char c) noexcept {
    return asciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Each byte from 0x80 up counts as a name character, so multi-byte UTF-8 letters pass through
// without being decoded.
bool nameStart(char c) noexcept {
    return asciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool nameCharacter(char c) noexcept {
    return nameStart(c) || asciiDigit(c) || c == '-';
}

// A small CSS tokenizer that exists to find references the way a CSS parser would, through
// escapes, comments and strings. Callers construct it with the stylesheet and call next() until it
// returns the end token. Malformed input goes to reject, and the code after those calls relies on
// reject not returning.
class CssTokens {
public:
    // Preprocessing: CR LF, CR and FF become LF; NUL becomes U+FFFD.
    explicit CssTokens(std::string_view css) {
        input.reserve(css.size());
        for (std::size_t i = 0; i < css.size(); ++i) {
            const char c = css[i];
            if (c == '\r') {
                input += '\n';
                // CR LF must give one line feed, so the second character is skipped. From here on
                // a line feed is the only line break, which the escape tests count on.
                if (i + 1 < css.size() && css[i + 1] == '\n')
                    ++i;
            } else if (c == '\f') {
                input += '\n';
            } else if (c == '\0') {
                input += "\xEF\xBF\xBD";
            } else {
                input += c;
            }
        }
    }

    // Skips blanks and comments, then consumes one token. Every branch moves position forward, so
    // repeated calls reach the end token and then keep returning it.
    CssToken next() {
        for (;;) {
            while (position < input.size() && cssWhitespace(input[position]))
                ++position;
            // The position never exceeds the input size, so compare does not throw; at the very
            // end it compares an empty piece and fails.
            if (input.compare(position, 2, "/*") == 0) {
                const std::size_t close = input.find("*/", position + 2);
                if (close == std::string::npos)
                    reject("Initial document CSS contains an unterminated comment");
                position = close + 2;
                continue;
            }
            break;
        }
        if (position >= input.size())
            return {};
        const char c = input[position];
        if (c == '"' || c == '\'')
            return stringToken(c);
        if (c == '#') {
            ++position;
            // The name belongs to the hash. Without consuming it, the "url" in "#url(" would be
            // read as the start of a function.
            if (position < input.size() && (nameCharacter(input[position]) || validEscape(position)))
                (void)name();
            return {CssTokenKind::other, {}};
        }
        if (c == '@') {
            if (startsName(1)) {
                ++position;
                // Escapes are decoded and letters folded, so "@IMPORT" and "@\69mport" both give
                // "import".
                return {CssTokenKind::atKeyword, lowerAscii(name())};
            }
            ++position;
            return {CssTokenKind::other, {}};
        }
        if (startsNumber()) {
            number();
            return {CssTokenKind::other, {}};
        }
        // Reached for "-a" or "--x" but not for "-5", which the number branch has already taken.
        if (startsName(0))
            return identLike();
        ++position;
        if (c == ')')
            return {CssTokenKind::closeParen, {}};
        return {CssTokenKind::other, {}};
    }

    // Whether an identifier starts at the current position plus `offset`.
    [[nodiscard]] bool startsName(std::size_t offset) const noexcept {
        const std::size_t p = position + offset;
        if (p >= input.size())
            return false;
        const char c = input[p];
        if (nameStart(c))
            return true;
        // A backslash starts a name unless a line feed follows. At the end of the input it still
        // counts, and escape() turns it into U+FFFD.
        if (c == '\\')
            return p + 1 >= input.size() || input[p + 1] != '\n';
        // A hyphen needs a second character that can continue a name: a name start, another hyphen
        // or an escape.
        if (c == '-') {
            if (p + 1 >= input.size())
                return false;
            const char d = input[p + 1];
            if (nameStart(d) || d == '-')
                return true;
            if (d == '\\')
                return p + 2 >= input.size() || input[p + 2] != '\n';
            return false;
        }
        return false;
    }

    // The preprocessed copy, which may be longer than the source because a NUL becomes three
    // bytes. Positions refer to this text, not to the caller's.
    std::string input;
    std::size_t position = 0;

private:
    // Must agree with startsName on what an escape is, so that name() consumes at least one
    // character wherever startsName said yes.
    [[nodiscard]] bool validEscape(std::size_t at) const noexcept {
        return at < input.size() && input[at] == '\\' && (at + 1 >= input.size() || input[at + 1] != '\n');
    }

    [[nodiscard]] bool digitAt(std::size_t at) const noexcept {
        return at < input.size() && asciiDigit(input[at]);
    }

    // Looks ahead without moving; the caller has made sure that position is inside the input.
    // "+.5" is a number, while "+." and a lone "-" are not.
    [[nodiscard]] bool startsNumber() const noexcept {
        const char c = input[position];
        if (asciiDigit(c))
            return true;
        if (c == '+' || c == '-') {
            if (digitAt(position + 1))
                return true;
            return position + 1 < input.size() && input[position + 1] == '.' && digitAt(position + 2);
        }
        return c == '.' && digitAt(position + 1);
    }

    // Consumes sign, digits, fraction, exponent and unit as one token. For "1.5e-3px" that is
    // "1.5", then "e-3", then "px".
    void number() {
        if (input[position] == '+' || input[position] == '-')
            ++position;
        while (digitAt(position))
            ++position;
        // A dot without a digit behind it is not part of the number and is left for the next
        // token.
        if (position < input.size() && input[position] == '.' && digitAt(position + 1)) {
            ++position;
            while (digitAt(position))
                ++position;
        }
        if (position < input.size() && (input[position] == 'e' || input[position] == 'E')) {
            // The "e" is an exponent only when digits follow, directly or after a sign. In "1em"
            // it stays in place and is read as part of the unit.
            if (digitAt(position + 1)) {
                ++position;
            } else if (position + 1 < input.size() && (input[position + 1] == '+' || input[position + 1] == '-') &&
                       digitAt(position + 2)) {
                position += 2;
            }
            while (digitAt(position))
                ++position;
        }
        // The unit goes with the number, so "2url(" is a number with a unit followed by a
        // parenthesis and not a url function.
        if (startsName(0))
            (void)name();
        else if (position < input.size() && input[position] == '%')
            ++position;
    }

    // At a backslash that is a valid escape.
    void escape(std::string& out) {
        ++position;
        if (position >= input.size()) {
            os::appendUtf8(out, os::kReplacementCharacter);
            return;
        }
        if (!hexDigit(input[position])) {
            // Any other character stands for itself, as in "\(". For a multi-byte character this
            // takes the first byte, and the rest follow as ordinary bytes.
            out += input[position++];
            return;
        }
        std::uint32_t value = 0;
        // At most six digits are read, so the value stays below 2^24 and cannot overflow.
        for (int digits = 0; digits < 6 && position < input.size() && hexDigit(input[position]); ++digits) {
            const char h = input[position++];
            // Setting bit 0x20 folds the letter to lowercase: "F" becomes "f", which gives 5 + 10
            // = 15.
            value = value * 16 + static_cast<std::uint32_t>(asciiDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        if (value == 0)
            value = os::kReplacementCharacter;
        os::appendUtf8(out, value); // a surrogate or a value past U+10FFFF is U+FFFD too
        // One blank after the digits only ends the escape and is swallowed: "\41 b" gives "Ab".
        if (position < input.size() && cssWhitespace(input[position]))
            ++position;
    }

    // Returns the decoded name and stops at the first character that cannot belong to it. Callers
    // test for a name start first, since otherwise the result could be empty.
    std::string name() {
        std::string out;
        while (position < input.size()) {
            const char c = input[position];
            if (nameCharacter(c)) {
                out += c;
                ++position;
            } else if (validEscape(position)) {
                escape(out);
            } else {
                break;
            }
        }
        return out;
    }

    // Starts on the opening quote and returns the text between the quotes. The other kind of quote
    // is ordinary text inside.
    CssToken stringToken(char quote) {
        ++position;
        std::string out;
        for (;;) {
            if (position >= input.size())
                reject("Initial document CSS contains an unterminated string");
            const char c = input[position];
            if (c == quote) {
                ++position;
                return {CssTokenKind::string, std::move(out)};
            }
            if (c == '\n')
                reject("Initial document CSS contains a bad string");
            if (c == '\\') {
                // An escaped line break continues the string and adds nothing. This must be tested
                // before escape(), which would copy the line feed into the text.
                if (position + 1 < input.size() && input[position + 1] == '\n') {
                    position += 2;
                    continue;
                }
                escape(out);
                continue;
            }
            out += c;
            ++position;
        }
    }

    // The name is decoded before the comparison, so "u\72l(" is recognized as url too.
    CssToken identLike() {
        std::string text = lowerAscii(name());
        if (position < input.size() && input[position] == '(') {
            ++position;
            if (text != "url")
                return {CssTokenKind::function, std::move(text)};
            while (position < input.size() && cssWhitespace(input[position]))
                ++position;
            // A quoted argument is left unread, so the caller gets it from next() as a string
            // token. Only the bare form is consumed here as a whole.
            if (position < input.size() && (input[position] == '"' || input[position] == '\''))
                return {CssTokenKind::function, std::move(text)};
            return unquotedUrl();
        }
        return {CssTokenKind::ident, std::move(text)};
    }

    // Reads from the first character after "url(" and any blanks, up to and including the closing
    // parenthesis.
    CssToken unquotedUrl() {
        const auto invalid = [] { reject("Initial document CSS contains an invalid url()"); };
        std::string out;
        for (;;) {
            if (position >= input.size())
                reject("Initial document CSS contains an unterminated url()");
            const char c = input[position];
            const auto byte = static_cast<unsigned char>(c);
            if (c == ')') {
                ++position;
                return {CssTokenKind::url, std::move(out)};
            }
            if (cssWhitespace(c)) {
                while (position < input.size() && cssWhitespace(input[position]))
                    ++position;
                // Blanks may stand only before the closing parenthesis: "url(a )" gives "a", while
                // "url(a b)" is invalid.
                if (position < input.size() && input[position] == ')') {
                    ++position;
                    return {CssTokenKind::url, std::move(out)};
                }
                invalid();
            }
            if (c == '"' || c == '\'' || c == '(' || byte < 0x20 || byte == 0x7F)
                invalid();
            if (c == '\\') {
                if (!validEscape(position))
                    invalid();
                escape(out);
                continue;
            }
            out += c;
            ++position;
        }
    }
};

bool base64Byte(char c) noexcept {
    return asciiLetter(c) || asciiDigit(c) || c == '+' || c == '/';
}
// The caller must have tested the character with base64Byte, because whatever is left at the end
// maps to 63.
std::uint32_t base64Value(char c) noexcept {
    if (c >= 'A' && c <= 'Z')
        return static_cast<std::uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<std::uint32_t>(c - 'a' + 26);
    if (asciiDigit(c))
        return static_cast<std::uint32_t>(c - '0' + 52);
    return c == '+' ? 62 : 63;
}

// The forgiving-base64 decode of the Infra standard.
std::optional<std::string> forgivingBase64Decode(std::string_view text) {
    std::string data;
    for (const char c : text) {
        if (!(c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '))
            data += c;
    }
    // Padding is removed only from a length divisible by four. "YQ==" and "YQ" both decode, but
    // "YQ=" keeps its "=" and fails in the loop below.
    if (data.size() % 4 == 0) {
        if (data.ends_with("=="))
            data.resize(data.size() - 2);
        else if (data.ends_with("="))
            data.resize(data.size() - 1);
    }
    // One leftover character carries six bits, too few for a byte.
    if (data.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : data) {
        if (!base64Byte(c))
            return std::nullopt;
        // Six bits come in per character and eight go out per byte. For "YQ" the values 24 and 16
        // give 1552 with 12 bits; shifting right by 4 leaves 97, the letter "a", and the last four
        // bits are dropped.
        buffer = (buffer << 6) | base64Value(c);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// The -1 lets percentDecode use the same function as its test for hex digits.
int hexValue(char c) noexcept {
    if (asciiDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A percent sign without two hex digits is kept as text. Decoded characters are not looked
        // at again, so "%2541" becomes "%41".
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string_view trimHttpWhitespace(std::string_view text) {
    const auto ws = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '\f'; };
    while (!text.empty() && ws(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && ws(text.back()))
        text.remove_suffix(1);
    return text;
}

// The data: URL processor of the Fetch standard, as far as the SVG question needs it.
bool svgDataUrl(std::string_view reference) {
    if (reference.size() > kMaxSvgDataUrlBytes)
        reject("SVG data URL exceeds encoded budget");
    // 1. URL parsing: strip C0 controls and spaces at both ends, drop TAB, LF and CR, lowercase
    //    the scheme and leave out the fragment.
    while (!reference.empty() && static_cast<unsigned char>(reference.front()) <= 0x20)
        reference.remove_prefix(1);
    while (!reference.empty() && static_cast<unsigned char>(reference.back()) <= 0x20)
        reference.remove_suffix(1);
    // The caller has matched "data:" in the first five characters, so none of them is dropped here
    // and the substr(5) below stays in range.
    std::string url;
    url.reserve(reference.size());
    for (const char c : reference) {
        // The fragment is cut before percent decoding, so "%23" in the body remains content.
        if (c == '#')
            break;
        if (c != '\t' && c != '\n' && c != '\r')
            url += c;
    }
    // 2. The MIME part runs to the first comma.
    const std::string_view input = std::string_view(url).substr(5);
    const std::size_t comma = input.find(',');
    if (comma == std::string_view::npos || comma > kMaxDataUrlHeaderBytes)
        reject("Invalid SVG data URL header");
    std::string_view mime = trimHttpWhitespace(input.substr(0, comma));
    std::string body = percentDecode(input.substr(comma + 1));
    // 3. A ";base64" suffix, spaces allowed before the word.
    std::string_view rest = mime;
    // For "image/svg+xml; base64" the word is cut off, then the blank, then the semicolon, leaving
    // "image/svg+xml". Without the semicolon the word is ordinary MIME text and the body stays as
    // it is.
    if (rest.size() >= 6 && lowerAscii(rest.substr(rest.size() - 6)) == "base64") {
        std::string_view head = rest.substr(0, rest.size() - 6);
        while (!head.empty() && head.back() == ' ')
            head.remove_suffix(1);
        if (!head.empty() && head.back() == ';') {
            head.remove_suffix(1);
            auto decoded = forgivingBase64Decode(body);
            if (!decoded)
                reject("Invalid SVG data URL base64");
            body = std::move(*decoded);
            mime = head;
        }
    }
    // 4. The essence: type and subtype when both are tokens.
    std::string essence = "text/plain";
    // Parameters do not matter: "image/svg+xml;charset=utf-8" yields the same essence as without
    // them. If type or subtype is unusable, the essence stays text/plain.
    const std::string_view beforeParameters = mime.substr(0, mime.find(';'));
    const std::size_t slash = beforeParameters.find('/');
    if (slash != std::string_view::npos) {
        const std::string_view type = trimHttpWhitespace(beforeParameters.substr(0, slash));
        const std::string_view subtype = trimHttpWhitespace(beforeParameters.substr(slash + 1));
        if (dataMimeToken(type) && dataMimeToken(subtype))
            essence = lowerAscii(std::string(type) + "/" + std::string(subtype));
    }
    // There is no path, so the MIME type decides first and the content second. "data:,%3Csvg%3E"
    // counts as SVG through its decoded body.
    return isSvgImageSource({}, essence, std::as_bytes(std::span(body.data(), body.size())));
}

} // namespace

// An empty text is not a token. "svg+xml" passes, while a blank or a slash inside fails.
bool dataMimeToken(std::string_view text) noexcept {
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!(asciiLetter(c) || asciiDigit(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos))
            return false;
    }
    return true;
}

// Data URLs are judged by their own content and fragments are never images. Other references count
// if they are listed as SVG or if their path ends in ".svg".
bool svgImageReference(std::string_view reference, std::span<const std::string_view> svgImages) {
    const std::string folded = lowerAscii(reference.substr(0, 5));
    if (reference.size() > 4 && folded == "data:")
        return svgDataUrl(reference);
    if (reference.starts_with('#'))
        return false;
    if (contains(svgImages, reference))
        return true;
    return isSvgImageSource(reference, {}, {});
}

// Runs the tokenizer over the stylesheet, rejects the first reference that is not allowed and
// returns whether an accepted one is an SVG image.
bool validateStyleReferences(std::string_view css, std::span<const std::string_view> packagedAssets,
                             std::span<const std::string_view> svgImages) {
    CssTokens tokens(css);
    bool svg = false;
    // Gets the decoded text of a reference. It is looked up as it stands, without removing a
    // leading "./".
    const auto reference = [&](const std::string& text) {
        const bool accepted =
            text.starts_with('#') || lowerAscii(std::string_view(text).substr(0, 5)) == "data:" ||
            contains(packagedAssets, text);
        if (!accepted)
            reject("Initial document CSS contains an unpackaged url(): " + text);
        // The flag is only ever raised, so one SVG is enough, while the remaining references are
        // still checked.
        if (svgImageReference(text, svgImages))
            svg = true;
    };
    for (;;) {
        CssToken token = tokens.next();
        if (token.kind == CssTokenKind::end)
            break;
        if (token.kind == CssTokenKind::function && (token.value == "url" || token.value == "src")) {
            CssToken text = tokens.next();
            // The closing token is read only after a string. Otherwise the default end token
            // stands in and the test below fails.
            const CssToken close = text.kind == CssTokenKind::string ? tokens.next() : CssToken{};
            if (text.kind != CssTokenKind::string || close.kind != CssTokenKind::closeParen)
                reject("Initial document CSS contains an invalid " + token.value + "()");
            reference(text.value);
        } else if (token.kind == CssTokenKind::url) {
            reference(token.value);
        } else if (token.kind == CssTokenKind::atKeyword && token.value == "import") {
            reject("Initial document CSS contains an unresolved @import");
        }
    }
    return svg;
}

} // namespace detail

// The three signs are tried from cheapest to most costly, and the first match wins. The bytes
// matter only when neither MIME type nor path says SVG, so callers may pass an empty span.
bool isSvgImageSource(std::string_view path, std::string_view mimeType, std::span<const std::byte> bytes) {
    // 1. The declared MIME type.
    const std::string mime = detail::lowerAscii(mimeType);
    // "image/svg+xml" has 13 characters, so index 13 is the one right after it. Requiring a blank
    // or a semicolon there keeps longer subtype names out.
    if (mime == "image/svg+xml" ||
        (mime.starts_with("image/svg+xml") && (mime[13] == ' ' || mime[13] == ';'))) {
        return true;
    }
    // 2. The path's ending, before any query or fragment.
    const std::string_view bare = path.substr(0, path.find_first_of("?#"));
    // "a.svg?v=1" is reduced to "a.svg" first; without "?" or "#" the whole path is kept.
    if (bare.size() >= 4 && detail::lowerAscii(bare.substr(bare.size() - 4)) == ".svg")
        return true;
    // 3. The bytes: a BOM, whitespace, an XML declaration, whitespace, then an svg start tag.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t p = 0;
    const auto skipSpace = [&] {
        while (p < text.size() && (text[p] == '\t' || text[p] == '\n' || text[p] == '\r' || text[p] == ' '))
            ++p;
    };
    if (text.starts_with("\xEF\xBB\xBF"))
        p = 3;
    skipSpace();
    if (text.compare(p, 5, "<?xml") == 0) {
        const std::size_t close = text.find("?>", p + 5);
        // The declaration is close + 2 - p bytes long, so this allows at most 512 of them
        // including the closing "?>".
        if (close == std::string_view::npos || close + 1 - p >= detail::kMaxXmlDeclarationBytes)
            return false;
        p = close + 2;
        skipSpace();
    }
    if (text.compare(p, 4, "<svg") != 0)
        return false;
    p += 4;
    // The name must end here, so "<svgx>" does not match. Content that stops right after the name
    // does.
    return p == text.size() || text[p] == '\n' || text[p] == ' ' || text[p] == '>';
}

// Judges by path and MIME type alone. Lowercasing builds strings and may throw, so the catch is
// what keeps the noexcept promise without terminating the program.
bool mayBeSvgImageSource(std::string_view path, std::string_view mimeType) noexcept {
    try {
        return isSvgImageSource(path, mimeType, {});
    } catch (...) {
        return false;
    }
}

// The public entry point; the rules and the rejections come from the tokenizing check in detail.
bool validateCssReferences(std::string_view css, std::span<const std::string_view> packagedAssets,
                           std::span<const std::string_view> svgImages) {
    return detail::validateStyleReferences(css, packagedAssets, svgImages);
}

} // namespace tovarin::bundle_loader
