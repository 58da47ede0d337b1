#include "WgslSyntax.h"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tovarin::webgpu::wgsl {
namespace {

constexpr std::size_t kMaxSource = 0xfffffffeu;

// One code point of UTF-8 at `i`: its value and length, or length 0 for an ill-formed sequence.
struct CodePoint {
    char32_t value = 0;
    std::uint32_t length = 0;
};

CodePoint decodeAt(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        return {b0, 1};
    }
    std::uint32_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if ((b0 & 0xe0) == 0xc0) {
        length = 2;
        value = b0 & 0x1f;
        least = 0x80;
    } else if ((b0 & 0xf0) == 0xe0) {
        length = 3;
        value = b0 & 0x0f;
        least = 0x800;
    } else if ((b0 & 0xf8) == 0xf0) {
        length = 4;
        value = b0 & 0x07;
        least = 0x10000;
    } else {
        return {};
    }
    if (i + length > s.size()) {
        return {};
    }
    for (std::uint32_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) {
            return {};
        }
        value = (value << 6) | (byte(i + k) & 0x3f);
    }
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        return {};
    }
    return {value, length};
}

bool isBlank(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0x200e || c == 0x200f || c == 0x2028 ||
           c == 0x2029;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool xidStart(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_START) != 0;
}

bool xidContinue(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_XID_CONTINUE) != 0;
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

bool hexDigit(char c) {
    return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads the source's text forms one at a time; every reader leaves `at` unchanged when nothing
// matches and sets `error` when the text cannot be read on.
struct Scanner {
    std::string_view s;
    std::size_t at = 0;
    std::optional<SyntaxError> error;

    void fail(std::size_t offset, std::string message) {
        if (!error) {
            error = SyntaxError{positionAt(s, static_cast<std::uint32_t>(offset)), std::move(message)};
        }
    }

    [[nodiscard]] char peek(std::size_t k = 0) const { return at + k < s.size() ? s[at + k] : '\0'; }

    // Blank space and comments, as many as follow. Block comments nest.
    void skipBlankAndComments() {
        while (at < s.size() && !error) {
            const char b = s[at];
            if (b == ' ' || b == '\n' || b == '\t' || b == '\r') {
                ++at; // the common blanks, without decoding
                continue;
            }
            if (static_cast<unsigned char>(b) < 0x80 && b != '/' && !(b >= 0x0b && b <= 0x0c)) {
                return;
            }
            const CodePoint c = decodeAt(s, at);
            if (c.length == 0) {
                fail(at, "the source is not well-formed UTF-8");
                return;
            }
            if (isBlank(c.value)) {
                at += c.length;
            } else if (c.value == '/' && peek(1) == '/') {
                at += 2;
                while (at < s.size()) {
                    const unsigned char ascii = static_cast<unsigned char>(s[at]);
                    if (ascii < 0x80 && (ascii < 0x0a || ascii > 0x0d)) {
                        ++at;
                        continue;
                    }
                    const CodePoint d = decodeAt(s, at);
                    if (d.length == 0) {
                        fail(at, "the source is not well-formed UTF-8");
                        return;
                    }
                    if (isLineBreak(d.value)) {
                        break;
                    }
                    at += d.length;
                }
            } else if (c.value == '/' && peek(1) == '*') {
                const std::size_t start = at;
                at += 2;
                std::size_t depth = 1;
                while (depth != 0) {
                    if (at >= s.size()) {
                        fail(start, "a block comment is not closed");
                        return;
                    }
                    if (s[at] == '/' && peek(1) == '*') {
                        ++depth;
                        at += 2;
                    } else if (s[at] == '*' && peek(1) == '/') {
                        --depth;
                        at += 2;
                    } else {
                        const CodePoint d = decodeAt(s, at);
                        if (d.length == 0) {
                            fail(at, "the source is not well-formed UTF-8");
                            return;
                        }
                        at += d.length;
                    }
                }
            } else {
                return;
            }
        }
    }

    // The longest numeric literal at `at` (its length, 0 if none), and whether it is a float.
    [[nodiscard]] std::pair<std::size_t, bool> number() const {
        const std::size_t i = at;
        const auto c = [&](std::size_t k) { return k < s.size() ? s[k] : '\0'; };
        const auto exponent = [&](std::size_t k, char e1, char e2) -> std::size_t {
            if (c(k) != e1 && c(k) != e2) {
                return 0;
            }
            std::size_t p = k + 1;
            if (c(p) == '+' || c(p) == '-') {
                ++p;
            }
            if (!digit(c(p))) {
                return 0;
            }
            while (digit(c(p))) {
                ++p;
            }
            return p - k;
        };
        std::size_t best = 0;
        bool isFloat = false;
        const auto take = [&](std::size_t length, bool f) {
            if (length > best) {
                best = length;
                isFloat = f;
            }
        };
        if (c(i) == '0' && (c(i + 1) == 'x' || c(i + 1) == 'X')) {
            std::size_t j = i + 2;
            while (hexDigit(c(j))) {
                ++j;
            }
            const std::size_t whole = j - (i + 2);
            if (whole > 0) {
                take(j - i + ((c(j) == 'i' || c(j) == 'u') ? 1 : 0), false);
                if (const std::size_t e = exponent(j, 'p', 'P'); e > 0) {
                    take(j + e - i + ((c(j + e) == 'f' || c(j + e) == 'h') ? 1 : 0), true);
                }
            }
            if (c(j) == '.') {
                std::size_t m = j + 1;
                while (hexDigit(c(m))) {
                    ++m;
                }
                if (whole > 0 || m > j + 1) {
                    std::size_t length = m - i;
                    if (const std::size_t e = exponent(m, 'p', 'P'); e > 0) {
                        length += e + ((c(m + e) == 'f' || c(m + e) == 'h') ? 1 : 0);
                    }
                    take(length, true);
                }
            }
        }
        std::size_t j = i;
        while (digit(c(j))) {
            ++j;
        }
        const std::size_t whole = j - i;
        if (whole > 0) {
            const std::size_t integer = c(i) == '0' ? 1 : whole;
            const char suffix = c(i + integer);
            take(integer + ((suffix == 'i' || suffix == 'u') ? 1 : 0), false);
            if (suffix == 'f' || suffix == 'h') {
                take(integer + 1, true);
            }
            if (const std::size_t e = exponent(j, 'e', 'E'); e > 0) {
                take(whole + e + ((c(j + e) == 'f' || c(j + e) == 'h') ? 1 : 0), true);
            }
        }
        if (c(j) == '.') {
            std::size_t m = j + 1;
            while (digit(c(m))) {
                ++m;
            }
            if (whole > 0 || m > j + 1) {
                std::size_t length = m - i;
                const std::size_t e = exponent(m, 'e', 'E');
                length += e;
                if (c(i + length) == 'f' || c(i + length) == 'h') {
                    ++length;
                }
                take(length, true);
            }
        }
        return {best, isFloat};
    }

    // The length of the identifier pattern at `at` (keywords and `__` names included), 0 if none.
    [[nodiscard]] std::size_t identifierPattern() {
        if (at >= s.size()) {
            return 0;
        }
        const CodePoint first = decodeAt(s, at);
        if (first.length == 0 || !(first.value == '_' || xidStart(first.value))) {
            return 0;
        }
        std::size_t j = at + first.length;
        while (j < s.size()) {
            const unsigned char ascii = static_cast<unsigned char>(s[j]);
            if (ascii < 0x80) {
                if (!xidContinue(ascii)) {
                    break;
                }
                ++j;
                continue;
            }
            const CodePoint next = decodeAt(s, j);
            if (next.length == 0 || !xidContinue(next.value)) {
                break;
            }
            j += next.length;
        }
        if (first.value == '_' && j == at + 1) {
            return 0; // `_` alone is its own token
        }
        return j - at;
    }
};

// Where template lists start and end, by the language's discovery algorithm: a `<` right after an
// identifier is a candidate; a `>` closes the latest candidate at the same bracket depth; an
// assignment, `;`, `{` or `:` ends every candidate, and `)`, `]`, `&&` and `||` end those nested
// within. Marks are 1 at a start and 2 at an end.
std::optional<SyntaxError> discoverTemplateLists(std::string_view source, std::vector<std::uint8_t>& marks) {
    struct Candidate {
        std::size_t position;
        std::size_t depth;
    };
    std::vector<Candidate> pending;
    std::size_t depth = 0;
    Scanner sc{source};
    const auto popNested = [&] {
        while (!pending.empty() && pending.back().depth >= depth) {
            pending.pop_back();
        }
    };
    while (sc.at < source.size()) {
        // Blank space, comments and literals, as many as follow.
        for (;;) {
            const std::size_t before = sc.at;
            sc.skipBlankAndComments();
            if (sc.error) {
                return sc.error;
            }
            if (const std::size_t n = sc.number().first; n > 0) {
                sc.at += n;
            }
            if (sc.at == before) {
                break;
            }
        }
        if (sc.at >= source.size()) {
            break;
        }
        if (const std::size_t n = sc.identifierPattern(); n > 0) {
            sc.at += n;
            sc.skipBlankAndComments();
            if (sc.error) {
                return sc.error;
            }
            if (sc.peek() == '<') {
                pending.push_back(Candidate{sc.at, depth});
                ++sc.at;
                if (sc.peek() == '<' || sc.peek() == '=') {
                    pending.pop_back(); // `<<` or `<=`
                    ++sc.at;
                }
            }
            continue;
        }
        const char c = source[sc.at];
        if (c == '>') {
            if (!pending.empty() && pending.back().depth == depth) {
                marks[pending.back().position] = 1;
                marks[sc.at] = 2;
                pending.pop_back();
                ++sc.at;
                continue;
            }
            ++sc.at;
            if (sc.peek() == '=') {
                ++sc.at;
            }
        } else if (c == '(' || c == '[') {
            ++depth;
            ++sc.at;
        } else if (c == ')' || c == ']') {
            popNested();
            depth = depth == 0 ? 0 : depth - 1;
            ++sc.at;
        } else if (c == '!') {
            ++sc.at;
            if (sc.peek() == '=') {
                ++sc.at;
            }
        } else if (c == '=') {
            ++sc.at;
            if (sc.peek() == '=') {
                ++sc.at;
            } else {
                depth = 0;
                pending.clear();
            }
        } else if (c == ';' || c == '{' || c == ':') {
            depth = 0;
            pending.clear();
            ++sc.at;
        } else if ((c == '&' && sc.peek(1) == '&') || (c == '|' && sc.peek(1) == '|')) {
            popNested();
            sc.at += 2;
        } else {
            const CodePoint cp = decodeAt(source, sc.at);
            if (cp.length == 0) {
                return SyntaxError{positionAt(source, static_cast<std::uint32_t>(sc.at)),
                                   "the source is not well-formed UTF-8"};
            }
            sc.at += cp.length;
        }
    }
    return std::nullopt;
}

struct Punctuation {
    std::string_view text;
    TokenKind kind;
};

// Longest first.
constexpr std::array kPunctuation{
    Punctuation{">>=", TokenKind::ShiftRightEqual},
    Punctuation{"<<=", TokenKind::ShiftLeftEqual},
    Punctuation{"&&", TokenKind::AndAnd},
    Punctuation{"->", TokenKind::Arrow},
    Punctuation{"==", TokenKind::EqualEqual},
    Punctuation{"!=", TokenKind::NotEqual},
    Punctuation{">=", TokenKind::GreaterEqual},
    Punctuation{">>", TokenKind::ShiftRight},
    Punctuation{"<=", TokenKind::LessEqual},
    Punctuation{"<<", TokenKind::ShiftLeft},
    Punctuation{"--", TokenKind::MinusMinus},
    Punctuation{"++", TokenKind::PlusPlus},
    Punctuation{"||", TokenKind::OrOr},
    Punctuation{"+=", TokenKind::PlusEqual},
    Punctuation{"-=", TokenKind::MinusEqual},
    Punctuation{"*=", TokenKind::StarEqual},
    Punctuation{"/=", TokenKind::SlashEqual},
    Punctuation{"%=", TokenKind::PercentEqual},
    Punctuation{"&=", TokenKind::AndEqual},
    Punctuation{"|=", TokenKind::OrEqual},
    Punctuation{"^=", TokenKind::XorEqual},
    Punctuation{"&", TokenKind::And},
    Punctuation{"@", TokenKind::At},
    Punctuation{"/", TokenKind::Slash},
    Punctuation{"!", TokenKind::Bang},
    Punctuation{"[", TokenKind::LeftBracket},
    Punctuation{"]", TokenKind::RightBracket},
    Punctuation{"{", TokenKind::LeftBrace},
    Punctuation{"}", TokenKind::RightBrace},
    Punctuation{":", TokenKind::Colon},
    Punctuation{",", TokenKind::Comma},
    Punctuation{"=", TokenKind::Equal},
    Punctuation{">", TokenKind::Greater},
    Punctuation{"<", TokenKind::Less},
    Punctuation{"%", TokenKind::Percent},
    Punctuation{"-", TokenKind::Minus},
    Punctuation{".", TokenKind::Period},
    Punctuation{"+", TokenKind::Plus},
    Punctuation{"|", TokenKind::Or},
    Punctuation{"(", TokenKind::LeftParen},
    Punctuation{")", TokenKind::RightParen},
    Punctuation{";", TokenKind::Semicolon},
    Punctuation{"*", TokenKind::Star},
    Punctuation{"~", TokenKind::Tilde},
    Punctuation{"_", TokenKind::Underscore},
    Punctuation{"^", TokenKind::Xor},
};

constexpr std::array<std::string_view, 27> kKeywords{
    "alias",   "break",      "case",    "const", "const_assert", "continue", "continuing",
    "default", "diagnostic", "discard", "else",  "enable",       "false",    "fn",
    "for",     "if",         "let",     "loop",  "override",     "requires", "return",
    "struct",  "switch",     "true",    "var",   "while",        "_"};

bool isKeyword(std::string_view word) {
    return std::find(kKeywords.begin(), kKeywords.end() - 1, word) != kKeywords.end() - 1;
}

std::string_view describe(TokenKind kind) {
    switch (kind) {
    case TokenKind::End:
        return "the end of the module";
    case TokenKind::Identifier:
        return "a name";
    case TokenKind::IntLiteral:
    case TokenKind::FloatLiteral:
        return "a number";
    case TokenKind::TemplateStart:
        return "'<'";
    case TokenKind::TemplateEnd:
        return "'>'";
    default:
        break;
    }
    for (const Punctuation& p : kPunctuation) {
        if (p.kind == kind) {
            return p.text;
        }
    }
    return "a token";
}

} // namespace

Position positionAt(std::string_view source, std::uint32_t offset) {
    Position p{1, 1};
    std::size_t i = 0;
    const std::size_t end = std::min<std::size_t>(offset, source.size());
    while (i < end) {
        const CodePoint c = decodeAt(source, i);
        if (c.length == 0) {
            ++i;
            ++p.column;
            continue;
        }
        i += c.length;
        if (isLineBreak(c.value)) {
            if (c.value == '\r' && i < source.size() && source[i] == '\n') {
                if (i >= end) {
                    break; // between the two of one break
                }
                ++i;
            }
            ++p.line;
            p.column = 1;
        } else {
            p.column += c.value >= 0x10000 ? 2 : 1;
        }
    }
    return p;
}

Tokens tokenize(std::string_view source) {
    Tokens out;
    if (source.size() > kMaxSource) {
        out.error = SyntaxError{{1, 1}, "the module is too large"};
        out.tokens.push_back(Token{});
        return out;
    }
    std::vector<std::uint8_t> marks(source.size() + 1, 0);
    if (std::optional<SyntaxError> e = discoverTemplateLists(source, marks)) {
        out.error = std::move(e);
        out.tokens.push_back(Token{});
        return out;
    }
    Scanner sc{source};
    const auto add = [&](TokenKind kind, std::size_t length) {
        out.tokens.push_back(
            Token{kind, static_cast<std::uint32_t>(sc.at), static_cast<std::uint32_t>(sc.at + length)});
        sc.at += length;
    };
    for (;;) {
        sc.skipBlankAndComments();
        if (sc.error) {
            out.error = sc.error;
            break;
        }
        if (sc.at >= source.size()) {
            break;
        }
        if (const auto [n, isFloat] = sc.number(); n > 0) {
            // `0` read alone before more digits, or before an `x` with no digits after it, is a
            // literal the grammar has no form for: refused where it begins.
            const char next = sc.peek(n);
            if (!isFloat && n == 1 && digit(next)) {
                sc.fail(sc.at, "an integer literal must not begin with 0");
            } else if (!isFloat && n == 1 && (next == 'x' || next == 'X') && !hexDigit(sc.peek(2)) &&
                       sc.peek(2) != '.') {
                sc.fail(sc.at, "a hexadecimal literal needs a digit");
            }
            if (sc.error) {
                out.error = sc.error;
                break;
            }
            add(isFloat ? TokenKind::FloatLiteral : TokenKind::IntLiteral, n);
            continue;
        }
        if (const std::size_t n = sc.identifierPattern(); n > 0) {
            const std::string_view word = source.substr(sc.at, n);
            if (word.size() >= 2 && word[0] == '_' && word[1] == '_') {
                sc.fail(sc.at, fmt::format("'{}': a name must not begin with two underscores", word));
                out.error = sc.error;
                break;
            }
            add(TokenKind::Identifier, n);
            continue;
        }
        if (marks[sc.at] == 1) {
            add(TokenKind::TemplateStart, 1);
            continue;
        }
        if (marks[sc.at] == 2) {
            add(TokenKind::TemplateEnd, 1);
            continue;
        }
        const std::string_view rest = source.substr(sc.at);
        const auto found = std::find_if(kPunctuation.begin(), kPunctuation.end(), [&](const Punctuation& p) {
            return p.text[0] == rest[0] && rest.starts_with(p.text);
        });
        if (found == kPunctuation.end()) {
            const CodePoint c = decodeAt(source, sc.at);
            sc.fail(sc.at, c.length == 0 ? std::string("the source is not well-formed UTF-8")
                                         : fmt::format("U+{:04X} cannot begin a token",
                                                       static_cast<std::uint32_t>(c.value)));
            out.error = sc.error;
            break;
        }
        add(found->kind, found->text.size());
    }
    // The end is placed right after the last token, where a missing one is reported.
    const std::uint32_t end = out.tokens.empty() || out.error
                                  ? static_cast<std::uint32_t>(std::min(sc.at, source.size()))
                                  : out.tokens.back().end;
    out.tokens.push_back(Token{TokenKind::End, end, end});
    return out;
}

namespace {

// Recursive descent over the tokens, one function per rule of the grammar. Every rule that can
// hold itself counts a level of `depth`; past kMaxNesting the parse stops with an error.
class Parser {
public:
    Parser(Module& m) : m_(m) {}

    std::optional<SyntaxError> run() {
        while (ok() && (isWord("enable") || isWord("requires") || isWord("diagnostic"))) {
            directive();
        }
        while (error_.empty() && kind() != TokenKind::End) {
            globalDeclaration();
        }
        if (error_.empty()) {
            return std::nullopt;
        }
        return SyntaxError{positionAt(m_.source, m_.tokens[errorToken_].begin), error_, tooDeep_};
    }

private:
    Module& m_;
    Index at_ = 0;
    std::uint32_t depth_ = 0;
    std::string error_;
    Index errorToken_ = 0;
    bool tooDeep_ = false;

    // --- tokens

    [[nodiscard]] TokenKind kind(Index ahead = 0) const {
        const Index i = at_ + ahead;
        return i < m_.tokens.size() ? m_.tokens[i].kind : TokenKind::End;
    }
    [[nodiscard]] bool isWord(std::string_view w) const {
        return kind() == TokenKind::Identifier && m_.text(at_) == w;
    }
    [[nodiscard]] bool ok() const { return error_.empty(); }

    void fail(std::string message) {
        if (error_.empty()) {
            error_ = std::move(message);
            errorToken_ = std::min<Index>(at_, static_cast<Index>(m_.tokens.size() - 1));
        }
        at_ = static_cast<Index>(m_.tokens.size() - 1); // the End token: every loop stops
    }
    void expected(std::string_view what) {
        const std::string_view found = kind() == TokenKind::Identifier ? m_.text(at_) : describe(kind());
        fail(fmt::format("expected {}, found '{}'", what, found));
    }
    bool accept(TokenKind k) {
        if (kind() == k) {
            ++at_;
            return true;
        }
        return false;
    }
    bool acceptWord(std::string_view w) {
        if (isWord(w)) {
            ++at_;
            return true;
        }
        return false;
    }
    bool expect(TokenKind k) {
        if (accept(k)) {
            return true;
        }
        expected(fmt::format("'{}'", describe(k)));
        return false;
    }
    bool expectWord(std::string_view w) {
        if (acceptWord(w)) {
            return true;
        }
        expected(fmt::format("'{}'", w));
        return false;
    }
    // A name that is not a keyword.
    Index identifier() {
        if (kind() == TokenKind::Identifier && !isKeyword(m_.text(at_))) {
            return at_++;
        }
        if (kind() == TokenKind::Identifier) {
            fail(fmt::format("'{}' is a keyword, not a name", m_.text(at_)));
        } else {
            expected("a name");
        }
        return kNone;
    }

    // One level deeper for the life of the guard.
    struct Level {
        Parser& p;
        explicit Level(Parser& parser) : p(parser) {
            if (++p.depth_ > kMaxNesting && p.ok()) {
                p.tooDeep_ = true;
                p.fail(fmt::format("the module nests deeper than {} levels", kMaxNesting));
            }
        }
        ~Level() { --p.depth_; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
    };

    Range keep(const std::vector<Index>& items) {
        const Range r{static_cast<Index>(m_.lists.size()), static_cast<Index>(items.size())};
        m_.lists.insert(m_.lists.end(), items.begin(), items.end());
        return r;
    }
    Index add(Expression e) {
        m_.expressions.push_back(e);
        return static_cast<Index>(m_.expressions.size() - 1);
    }
    Index add(Statement s) {
        m_.statements.push_back(std::move(s));
        return static_cast<Index>(m_.statements.size() - 1);
    }

    // --- directives and module-scope declarations

    void directive() {
        Declaration d;
        d.token = at_;
        const std::string_view word = m_.text(at_++);
        std::vector<Index> arguments;
        if (word == "diagnostic") {
            d.kind = DeclarationKind::Diagnostic;
            diagnosticControl(arguments);
        } else {
            d.kind = word == "enable" ? DeclarationKind::Enable : DeclarationKind::Requires;
            do {
                if (kind() == TokenKind::Semicolon && !arguments.empty()) {
                    break; // a trailing comma
                }
                const Index name = identifier();
                if (!ok()) {
                    return;
                }
                arguments.push_back(add(Expression{ExpressionKind::Identifier, TokenKind::End, name}));
            } while (accept(TokenKind::Comma));
        }
        expect(TokenKind::Semicolon);
        d.directiveArguments = keep(arguments);
        m_.declarations.push_back(std::move(d));
    }

    // `(severity, rule)` or `(severity, namespace.rule)`, a trailing comma allowed.
    void diagnosticControl(std::vector<Index>& out) {
        if (!expect(TokenKind::LeftParen)) {
            return;
        }
        out.push_back(add(Expression{ExpressionKind::Identifier, TokenKind::End, identifier()}));
        expect(TokenKind::Comma);
        if (!ok()) {
            return;
        }
        if (kind() != TokenKind::Identifier) {
            expected("a diagnostic rule");
            return;
        }
        Index rule = add(Expression{ExpressionKind::Identifier, TokenKind::End, at_++});
        if (accept(TokenKind::Period)) {
            if (kind() != TokenKind::Identifier) {
                expected("a diagnostic rule");
                return;
            }
            rule = add(Expression{ExpressionKind::Member, TokenKind::End, at_++, rule});
        }
        out.push_back(rule);
        accept(TokenKind::Comma);
        expect(TokenKind::RightParen);
    }

    void globalDeclaration() {
        if (accept(TokenKind::Semicolon)) {
            return;
        }
        if (isWord("enable") || isWord("requires") || isWord("diagnostic")) {
            fail(fmt::format("'{}' must come before every declaration", m_.text(at_)));
            return;
        }
        Declaration d;
        d.attributes = attributes();
        d.token = at_;
        if (!ok()) {
            return;
        }
        if (acceptWord("var")) {
            d.kind = DeclarationKind::Var;
            d.templateArguments = optionalTemplateList();
            typedName(d.name, d.type);
            if (accept(TokenKind::Equal)) {
                d.initializer = expression();
            }
            expect(TokenKind::Semicolon);
        } else if (acceptWord("override")) {
            d.kind = DeclarationKind::Override;
            typedName(d.name, d.type);
            if (accept(TokenKind::Equal)) {
                d.initializer = expression();
            }
            expect(TokenKind::Semicolon);
        } else if (d.attributes.count == 0 && acceptWord("const")) {
            d.kind = DeclarationKind::Const;
            typedName(d.name, d.type);
            expect(TokenKind::Equal);
            d.initializer = expression();
            expect(TokenKind::Semicolon);
        } else if (d.attributes.count == 0 && acceptWord("alias")) {
            d.kind = DeclarationKind::Alias;
            d.name = identifier();
            expect(TokenKind::Equal);
            d.type = typeSpecifier();
            expect(TokenKind::Semicolon);
        } else if (d.attributes.count == 0 && acceptWord("struct")) {
            d.kind = DeclarationKind::Struct;
            d.name = identifier();
            expect(TokenKind::LeftBrace);
            while (ok() && kind() != TokenKind::RightBrace) {
                Field f;
                f.attributes = attributes();
                f.name = identifier();
                expect(TokenKind::Colon);
                f.type = typeSpecifier();
                d.members.push_back(f);
                if (!accept(TokenKind::Comma)) {
                    break;
                }
            }
            expect(TokenKind::RightBrace);
            if (ok() && d.members.empty()) {
                fail("a structure needs at least one member");
            }
        } else if (acceptWord("fn")) {
            d.kind = DeclarationKind::Function;
            d.name = identifier();
            expect(TokenKind::LeftParen);
            while (ok() && kind() != TokenKind::RightParen) {
                Field p;
                p.attributes = attributes();
                p.name = identifier();
                expect(TokenKind::Colon);
                p.type = typeSpecifier();
                d.parameters.push_back(p);
                if (!accept(TokenKind::Comma)) {
                    break;
                }
            }
            expect(TokenKind::RightParen);
            if (accept(TokenKind::Arrow)) {
                d.returnAttributes = attributes();
                d.type = typeSpecifier();
            }
            if (ok()) {
                d.body = compound({});
            }
        } else if (d.attributes.count == 0 && acceptWord("const_assert")) {
            d.kind = DeclarationKind::ConstAssert;
            d.initializer = expression();
            expect(TokenKind::Semicolon);
        } else {
            expected(d.attributes.count == 0 ? "a declaration"
                                             : "'var', 'override' or 'fn' after attributes");
        }
        if (ok()) {
            m_.declarations.push_back(std::move(d));
        }
    }

    // `name` or `name : type`.
    void typedName(Index& name, Index& type) {
        name = identifier();
        if (accept(TokenKind::Colon)) {
            type = typeSpecifier();
        }
    }

    Range attributes() {
        std::vector<Attribute> found;
        while (ok() && accept(TokenKind::At)) {
            Attribute a;
            if (kind() != TokenKind::Identifier) {
                expected("an attribute name");
                break;
            }
            a.name = at_++;
            std::vector<Index> arguments;
            if (m_.text(a.name) == "diagnostic") {
                diagnosticControl(arguments);
            } else if (kind() == TokenKind::LeftParen) {
                arguments = argumentList();
            }
            a.arguments = keep(arguments);
            found.push_back(a);
        }
        const Range r{static_cast<Index>(m_.attributes.size()), static_cast<Index>(found.size())};
        m_.attributes.insert(m_.attributes.end(), found.begin(), found.end());
        return r;
    }

    // `( expression, ... )`, a trailing comma allowed.
    std::vector<Index> argumentList() {
        std::vector<Index> out;
        if (!expect(TokenKind::LeftParen)) {
            return out;
        }
        const Level level(*this);
        while (ok() && kind() != TokenKind::RightParen) {
            out.push_back(expression());
            if (!accept(TokenKind::Comma)) {
                break;
            }
        }
        // `f(a < b, c > d)` reads `a<b, c>` as a template list; what follows it then makes no sense.
        if (ok() && kind() != TokenKind::RightParen && !out.empty()) {
            const Expression& last = m_.expressions[out.back()];
            if (last.kind == ExpressionKind::Identifier && last.templateArguments.count != 0) {
                at_ = last.token;
                fail(fmt::format("'{}<' begins a template list here: a comparison needs parentheses",
                                 m_.text(last.token)));
                return out;
            }
        }
        expect(TokenKind::RightParen);
        return out;
    }

    Range optionalTemplateList() {
        if (kind() != TokenKind::TemplateStart) {
            return {};
        }
        ++at_;
        const Level level(*this);
        std::vector<Index> out;
        do {
            if (kind() == TokenKind::TemplateEnd && !out.empty()) {
                break; // a trailing comma
            }
            out.push_back(expression());
        } while (ok() && accept(TokenKind::Comma));
        expect(TokenKind::TemplateEnd);
        return keep(out);
    }

    // A name with its template list where given: every type is written so.
    Index typeSpecifier() {
        const Index name = identifier();
        if (!ok()) {
            return kNone;
        }
        Expression e{ExpressionKind::Identifier, TokenKind::End, name};
        e.templateArguments = optionalTemplateList();
        return add(e);
    }

    // --- statements

    Index compound(Range attributesBefore) {
        const Level level(*this);
        Statement s;
        s.kind = StatementKind::Compound;
        s.attributes = attributesBefore.count != 0 ? attributesBefore : attributes();
        s.token = at_;
        if (!expect(TokenKind::LeftBrace)) {
            return kNone;
        }
        std::vector<Index> body;
        while (ok() && kind() != TokenKind::RightBrace && kind() != TokenKind::End) {
            body.push_back(statement());
        }
        expect(TokenKind::RightBrace);
        s.body = keep(body);
        return add(std::move(s));
    }

    Index statement() {
        const Level level(*this);
        const Index first = at_;
        const Range attrs = attributes();
        if (!ok()) {
            return kNone;
        }
        Statement s;
        s.token = at_;
        s.attributes = attrs;
        if (kind() == TokenKind::LeftBrace) {
            return compound(attrs.count != 0 ? attrs : Range{});
        }
        if (isWord("if")) {
            return ifStatement(attrs);
        }
        if (acceptWord("switch")) {
            s.kind = StatementKind::Switch;
            s.expression = expression();
            const Range bodyAttributes = attributes();
            (void)bodyAttributes;
            expect(TokenKind::LeftBrace);
            std::vector<Index> clauses;
            while (ok() && kind() != TokenKind::RightBrace) {
                clauses.push_back(caseClause());
            }
            expect(TokenKind::RightBrace);
            if (ok() && clauses.empty()) {
                fail("a switch needs at least one clause");
            }
            s.body = keep(clauses);
            return add(std::move(s));
        }
        if (acceptWord("loop")) {
            s.kind = StatementKind::Loop;
            attributes();
            expect(TokenKind::LeftBrace);
            std::vector<Index> body;
            while (ok() && kind() != TokenKind::RightBrace) {
                if (isWord("continuing")) {
                    body.push_back(continuing());
                    break;
                }
                body.push_back(statement());
            }
            expect(TokenKind::RightBrace);
            s.body = keep(body);
            return add(std::move(s));
        }
        if (acceptWord("for")) {
            s.kind = StatementKind::For;
            expect(TokenKind::LeftParen);
            if (ok() && kind() != TokenKind::Semicolon) {
                s.init = simpleStatement(true);
            }
            expect(TokenKind::Semicolon);
            if (ok() && kind() != TokenKind::Semicolon) {
                s.expression = expression();
            }
            expect(TokenKind::Semicolon);
            if (ok() && kind() != TokenKind::RightParen) {
                s.update = simpleStatement(false);
            }
            expect(TokenKind::RightParen);
            if (ok()) {
                s.then = compound({});
            }
            return add(std::move(s));
        }
        if (acceptWord("while")) {
            s.kind = StatementKind::While;
            s.expression = expression();
            if (ok()) {
                s.then = compound({});
            }
            return add(std::move(s));
        }
        if (attrs.count != 0) {
            at_ = first + 1; // the first attribute's name
            fail("attributes here must be followed by a block, 'if', 'switch', 'loop', 'for' or 'while'");
            return kNone;
        }
        if (accept(TokenKind::Semicolon)) {
            s.kind = StatementKind::Empty;
            return add(std::move(s));
        }
        if (acceptWord("return")) {
            s.kind = StatementKind::Return;
            if (kind() != TokenKind::Semicolon) {
                s.expression = expression();
            }
        } else if (acceptWord("break")) {
            s.kind = StatementKind::Break;
            if (acceptWord("if")) {
                s.kind = StatementKind::BreakIf;
                s.expression = expression();
            }
        } else if (acceptWord("continue")) {
            s.kind = StatementKind::Continue;
        } else if (acceptWord("discard")) {
            s.kind = StatementKind::Discard;
        } else if (acceptWord("const_assert")) {
            s.kind = StatementKind::ConstAssert;
            s.expression = expression();
        } else {
            const Index simple = simpleStatement(true);
            expect(TokenKind::Semicolon);
            return simple;
        }
        expect(TokenKind::Semicolon);
        return add(std::move(s));
    }

    Index ifStatement(Range attrs) {
        // `else if` chains are read in a loop, each link kept as an If in the one before.
        std::vector<Index> chain;
        Statement s;
        s.kind = StatementKind::If;
        s.token = at_;
        s.attributes = attrs;
        expectWord("if");
        s.expression = expression();
        if (ok()) {
            s.then = compound({});
        }
        chain.push_back(add(std::move(s)));
        while (ok() && acceptWord("else")) {
            if (isWord("if")) {
                Statement link;
                link.kind = StatementKind::If;
                link.token = at_++;
                link.expression = expression();
                if (ok()) {
                    link.then = compound({});
                }
                const Index i = add(std::move(link));
                m_.statements[chain.back()].otherwise = i;
                chain.push_back(i);
            } else {
                const Index block = compound({});
                m_.statements[chain.back()].otherwise = block;
                break;
            }
        }
        return chain.front();
    }

    Index caseClause() {
        const Level level(*this);
        Statement s;
        s.kind = StatementKind::Case;
        s.token = at_;
        std::vector<Index> selectors;
        if (acceptWord("default")) {
            selectors.push_back(kNone);
        } else if (acceptWord("case")) {
            do {
                if (!selectors.empty() && (kind() == TokenKind::Colon || kind() == TokenKind::LeftBrace ||
                                           kind() == TokenKind::At)) {
                    break; // a trailing comma
                }
                selectors.push_back(acceptWord("default") ? kNone : expression());
            } while (ok() && accept(TokenKind::Comma));
        } else {
            expected("'case' or 'default'");
            return kNone;
        }
        accept(TokenKind::Colon);
        s.selectors = keep(selectors);
        if (ok()) {
            s.then = compound({});
        }
        return add(std::move(s));
    }

    Index continuing() {
        Statement s;
        s.kind = StatementKind::Continuing;
        s.token = at_++;
        const Index block = compound({});
        if (block != kNone) {
            s.body = m_.statements[block].body;
            s.attributes = m_.statements[block].attributes;
        }
        return add(std::move(s));
    }

    // A declaration, an assignment, an increment or a call: the statements a `for` header may hold
    // (declarations only in its first part).
    Index simpleStatement(bool declarations) {
        Statement s;
        s.token = at_;
        if (declarations && (isWord("var") || isWord("let") || isWord("const"))) {
            const std::string_view word = m_.text(at_++);
            s.kind = word == "var"   ? StatementKind::Var
                     : word == "let" ? StatementKind::Let
                                     : StatementKind::Const;
            if (s.kind == StatementKind::Var) {
                s.templateArguments = optionalTemplateList();
            }
            typedName(s.name, s.type);
            if (s.kind == StatementKind::Var ? accept(TokenKind::Equal) : expect(TokenKind::Equal)) {
                s.expression = expression();
            }
            return add(std::move(s));
        }
        if (accept(TokenKind::Underscore)) {
            s.kind = StatementKind::Assign;
            s.op = TokenKind::Equal;
            expect(TokenKind::Equal);
            s.value = expression();
            return add(std::move(s));
        }
        // A name followed by `(` or a template list is a call; nothing else begins so.
        if (kind() == TokenKind::Identifier &&
            (kind(1) == TokenKind::LeftParen || kind(1) == TokenKind::TemplateStart)) {
            s.kind = StatementKind::Call;
            s.expression = primary();
            if (ok() && m_.expressions[s.expression].kind != ExpressionKind::Call) {
                expected("'('");
            }
            return add(std::move(s));
        }
        s.expression = leftHandSide();
        if (!ok()) {
            return kNone;
        }
        switch (kind()) {
        case TokenKind::PlusPlus:
            s.kind = StatementKind::Increment;
            ++at_;
            break;
        case TokenKind::MinusMinus:
            s.kind = StatementKind::Decrement;
            ++at_;
            break;
        case TokenKind::Equal:
        case TokenKind::PlusEqual:
        case TokenKind::MinusEqual:
        case TokenKind::StarEqual:
        case TokenKind::SlashEqual:
        case TokenKind::PercentEqual:
        case TokenKind::AndEqual:
        case TokenKind::OrEqual:
        case TokenKind::XorEqual:
        case TokenKind::ShiftRightEqual:
        case TokenKind::ShiftLeftEqual:
            s.kind = StatementKind::Assign;
            s.op = kind();
            ++at_;
            s.value = expression();
            break;
        default:
            expected("an assignment, '++' or '--'");
            return kNone;
        }
        return add(std::move(s));
    }

    // `*` and `&` before a name or a parenthesised left-hand side, then members and indices.
    Index leftHandSide() {
        const Level level(*this);
        std::vector<Index> prefixes;
        while (kind() == TokenKind::Star || kind() == TokenKind::And) {
            prefixes.push_back(at_++);
        }
        Index core = kNone;
        if (kind() == TokenKind::LeftParen) {
            const Index open = at_++;
            const Index inner = leftHandSide();
            expect(TokenKind::RightParen);
            core = add(Expression{ExpressionKind::Paren, TokenKind::End, open, inner});
        } else {
            core = add(Expression{ExpressionKind::Identifier, TokenKind::End, identifier()});
        }
        core = postfix(core);
        for (auto p = prefixes.rbegin(); p != prefixes.rend() && ok(); ++p) {
            core = add(Expression{ExpressionKind::Unary, m_.tokens[*p].kind, *p, core});
        }
        return core;
    }

    // --- expressions

    static bool isComparison(TokenKind k) {
        return k == TokenKind::Less || k == TokenKind::Greater || k == TokenKind::LessEqual ||
               k == TokenKind::GreaterEqual || k == TokenKind::EqualEqual || k == TokenKind::NotEqual;
    }

    static bool isBinaryOperator(TokenKind k) {
        return isComparison(k) || k == TokenKind::And || k == TokenKind::Or || k == TokenKind::Xor ||
               k == TokenKind::AndAnd || k == TokenKind::OrOr || k == TokenKind::ShiftLeft ||
               k == TokenKind::ShiftRight || k == TokenKind::Plus || k == TokenKind::Minus ||
               k == TokenKind::Star || k == TokenKind::Slash || k == TokenKind::Percent;
    }

    // An operator left over after a whole expression is one the grammar does not let follow the
    // ones before it: refused at the expression's first operator, outside any brackets.
    void refuseMixedOperators(Index start) {
        if (!ok() || !isBinaryOperator(kind())) {
            return;
        }
        std::uint32_t nested = 0;
        for (Index i = start; i < at_; ++i) {
            const TokenKind k = m_.tokens[i].kind;
            if (k == TokenKind::LeftParen || k == TokenKind::LeftBracket || k == TokenKind::TemplateStart) {
                ++nested;
            } else if (k == TokenKind::RightParen || k == TokenKind::RightBracket ||
                       k == TokenKind::TemplateEnd) {
                nested = nested == 0 ? 0 : nested - 1;
            } else if (nested == 0 && i > start && isBinaryOperator(k)) {
                const std::string message =
                    fmt::format("'{}' and '{}' need parentheses to be mixed", describe(k), describe(kind()));
                at_ = i;
                fail(message);
                return;
            }
        }
    }

    Index binary(Index left, Index op, Index right) {
        return add(Expression{ExpressionKind::Binary, m_.tokens[op].kind, op, left, right});
    }

    // The grammar gives no precedence between bitwise operators, or between `&&` and `||`, or
    // between two comparisons: each such mix needs parentheses.
    Index expression() {
        const Level level(*this);
        const Index start = at_;
        const Index e = expressionBody();
        refuseMixedOperators(start);
        return e;
    }

    Index expressionBody() {
        const Index first = unary();
        if (!ok()) {
            return kNone;
        }
        const TokenKind k = kind();
        if (k == TokenKind::And || k == TokenKind::Or || k == TokenKind::Xor) {
            Index left = first;
            while (ok() && kind() == k) {
                const Index op = at_++;
                left = binary(left, op, unary());
            }
            return left;
        }
        Index left = relational(first);
        if (kind() == TokenKind::AndAnd || kind() == TokenKind::OrOr) {
            const TokenKind logical = kind();
            while (ok() && kind() == logical) {
                const Index op = at_++;
                left = binary(left, op, relational(unary()));
            }
        }
        return left;
    }

    Index relational(Index first) {
        const Index left = shift(first);
        if (ok() && isComparison(kind())) {
            const Index op = at_++;
            return binary(left, op, shift(unary()));
        }
        return left;
    }

    Index shift(Index first) {
        if (ok() && (kind() == TokenKind::ShiftLeft || kind() == TokenKind::ShiftRight)) {
            const Index op = at_++;
            return binary(first, op, unary());
        }
        Index left = multiplicative(first);
        while (ok() && (kind() == TokenKind::Plus || kind() == TokenKind::Minus)) {
            const Index op = at_++;
            left = binary(left, op, multiplicative(unary()));
        }
        return left;
    }

    Index multiplicative(Index first) {
        Index left = first;
        while (ok() &&
               (kind() == TokenKind::Star || kind() == TokenKind::Slash || kind() == TokenKind::Percent)) {
            const Index op = at_++;
            left = binary(left, op, unary());
        }
        return left;
    }

    // Prefix operators are read in a loop, so a long run of them costs no stack. Before an operand
    // `--` is two negations and `&&` two address-ofs, as the library reads them.
    Index unary() {
        std::vector<std::pair<Index, TokenKind>> prefixes;
        for (;;) {
            const TokenKind k = kind();
            if (k == TokenKind::Minus || k == TokenKind::Bang || k == TokenKind::Tilde ||
                k == TokenKind::Star || k == TokenKind::And) {
                prefixes.emplace_back(at_++, k);
            } else if (k == TokenKind::MinusMinus || k == TokenKind::AndAnd) {
                const TokenKind half = k == TokenKind::MinusMinus ? TokenKind::Minus : TokenKind::And;
                prefixes.emplace_back(at_, half);
                prefixes.emplace_back(at_++, half);
            } else {
                break;
            }
        }
        Index e = postfix(primary());
        for (auto p = prefixes.rbegin(); p != prefixes.rend() && ok(); ++p) {
            e = add(Expression{ExpressionKind::Unary, p->second, p->first, e});
        }
        return e;
    }

    Index primary() {
        if (!ok()) {
            return kNone;
        }
        switch (kind()) {
        case TokenKind::IntLiteral:
        case TokenKind::FloatLiteral:
            return add(Expression{ExpressionKind::Literal, TokenKind::End, at_++});
        case TokenKind::LeftParen: {
            const Index open = at_++;
            const Index inner = expression();
            expect(TokenKind::RightParen);
            return add(Expression{ExpressionKind::Paren, TokenKind::End, open, inner});
        }
        case TokenKind::Identifier: {
            if (isWord("true") || isWord("false")) {
                return add(Expression{ExpressionKind::Literal, TokenKind::End, at_++});
            }
            Expression e{ExpressionKind::Identifier, TokenKind::End, identifier()};
            e.templateArguments = optionalTemplateList();
            if (ok() && kind() == TokenKind::LeftParen) {
                e.kind = ExpressionKind::Call;
                e.arguments = keep(argumentList());
            }
            return add(e);
        }
        default:
            expected("an expression");
            return kNone;
        }
    }

    Index postfix(Index e) {
        while (ok()) {
            if (accept(TokenKind::LeftBracket)) {
                const Index inside = expression();
                expect(TokenKind::RightBracket);
                e = add(Expression{ExpressionKind::Index, TokenKind::End, kNone, e, inside});
            } else if (accept(TokenKind::Period)) {
                if (kind() != TokenKind::Identifier) {
                    expected("a member name");
                    break;
                }
                e = add(Expression{ExpressionKind::Member, TokenKind::End, at_++, e});
            } else {
                break;
            }
        }
        return e;
    }
};

} // namespace

Parsed parse(std::string_view source) {
    Parsed out;
    out.module.source = source;
    Tokens t = tokenize(source);
    out.module.tokens = std::move(t.tokens);
    if (t.error) {
        out.error = std::move(t.error);
        return out;
    }
    Parser parser(out.module);
    out.error = parser.run();
    return out;
}

} // namespace tovarin::webgpu::wgsl
