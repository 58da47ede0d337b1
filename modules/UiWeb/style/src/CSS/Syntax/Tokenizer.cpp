/*
 * Turns UTF-8 CSS text into tokens one at a time, by looking a few bytes ahead of a cursor and
 * moving it past what the token uses. consumeAToken() skips comments, then goes by the first byte
 * to fixed punctuation or to a consumer for strings, numbers, names or URLs. The lookahead tests
 * leave the cursor alone, so the kind of token is settled before its text is read. The consumers
 * share that cursor and expect it at a set place, such as just after an opening quote. Malformed
 * input gives a bad, shortened or delimiter token and tokenizing goes on.
 */
#include "CSS/Syntax/Tokenizer.h"

#include <cmath>
#include <cstdlib>

namespace ui_web::css {

namespace {

// Takes the place of NUL in names and strings, and of hex escapes that name zero, a surrogate or a
// value past 0x10FFFF.
constexpr char32_t kReplacement = 0xFFFD;

// Line ends are not normalised beforehand, so CR and form feed count here too. Where CRLF must
// count as one newline, the caller tests for the pair.
bool isNewline(int c) {
    return c == '\n' || c == '\r' || c == '\f';
}
bool isWhitespace(int c) {
    return c == ' ' || c == '\t' || isNewline(c);
}
bool isDigit(int c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(int c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Every byte from 0x80 up counts as a name byte, so multi-byte UTF-8 sequences pass through names
// without being decoded. The -1 that peek() gives at the end fails each test here.
bool isIdentStart(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80 || c == 0;
}
bool isIdentChar(int c) {
    return isIdentStart(c) || isDigit(c) || c == '-';
}
bool isNonPrintable(int c) {
    return (c >= 0 && c <= 8) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}
// Expects a byte that isHexDigit() accepts; anything else falls through to the last line and gives
// a meaningless number.
int hexValue(int c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

} // namespace

bool Token::isIdent(std::string_view name) const {
    return type == TokenType::Ident && equalsIgnoringAsciiCase(value, name);
}

bool ComponentValue::isFunction(std::string_view name) const {
    return kind == Kind::Function && equalsIgnoringAsciiCase(token.value, name);
}

// Folds only A to Z. Non-ASCII bytes must match exactly, so the result does not depend on the
// locale.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

std::string asciiLowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

// -1 past the end; NUL reads as itself and is replaced where it is consumed.
bool Tokenizer::startsValidEscape(size_t at) const {
    if (peek(at) != '\\')
        return false;
    // A backslash before a newline or at the end of the input starts no escape.
    int next = peek(at + 1);
    return next != -1 ? !isNewline(next) : false;
}

bool Tokenizer::startsIdentSequence(size_t at) const {
    int c = peek(at);
    // A hyphen needs a name byte, a second hyphen or an escape after it: -a and --x start names,
    // -1 and a lone - do not.
    if (c == '-') {
        int n = peek(at + 1);
        return (n != -1 && isIdentStart(n)) || n == '-' || startsValidEscape(at + 1);
    }
    if (c != -1 && isIdentStart(c))
        return true;
    return startsValidEscape(at);
}

bool Tokenizer::startsNumber(size_t at) const {
    int c = peek(at);
    // Looks at up to three bytes: +5 and +.5 start a number, while "+." and "+a" do not.
    if (c == '+' || c == '-') {
        int n = peek(at + 1);
        if (isDigit(n))
            return true;
        return n == '.' && isDigit(peek(at + 2));
    }
    if (c == '.')
        return isDigit(peek(at + 1));
    return isDigit(c);
}

// Loops because comments may follow one another directly. An unclosed comment runs to the end of
// the input. Whitespace on both sides of a comment still gives two whitespace tokens, as each call
// skips comments only before its token.
void Tokenizer::consumeComments() {
    while (peek() == '/' && peek(1) == '*') {
        size_t end = input_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? input_.size() : end + 2;
    }
}

// Consume an escaped code point: the backslash is already consumed.
char32_t Tokenizer::consumeEscapedCodePoint() {
    int c = peek();
    if (c == -1)
        return kReplacement;
    if (isHexDigit(c)) {
        char32_t value = 0;
        // At most six digits belong to the escape: in \0000411 the value is 0x41 and the last 1
        // stays in the input.
        for (int n = 0; n < 6 && isHexDigit(peek()); ++n) {
            value = value * 16 + static_cast<char32_t>(hexValue(peek()));
            ++pos_;
        }
        // One whitespace after the hex digits ends the escape and is swallowed with it, so "\41 b"
        // reads as Ab. CRLF counts as one.
        if (peek() == '\r' && peek(1) == '\n')
            pos_ += 2;
        else if (isWhitespace(peek()))
            ++pos_;
        if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            return kReplacement;
        return value;
    }
    // Any other code point stands for itself; copy a whole UTF-8 sequence.
    ++pos_;
    if (c < 0x80)
        return c == 0 ? kReplacement : static_cast<char32_t>(c);
    // The lead byte tells how many bytes follow, and the mask keeps its payload bits. For C3 A9,
    // extra is 1, C3 & 1F gives 3, and 3 << 6 | 29 gives E9.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    char32_t cp = static_cast<char32_t>(c & (0x3F >> extra));
    // Stops early when the input ends inside the sequence.
    for (int i = 0; i < extra && peek() != -1; ++i)
        cp = (cp << 6) | (peek() & 0x3F), ++pos_;
    return cp;
}

std::string Tokenizer::consumeIdentSequence() {
    std::string result;
    for (;;) {
        // OPTIMIZATION: copy a run of plain ident bytes at once.
        size_t run = pos_;
        while (run < input_.size()) {
            unsigned char b = static_cast<unsigned char>(input_[run]);
            // NUL is a name byte but ends the run, since it has to be replaced and not copied. The
            // outer loop handles it and then starts a new run.
            if (b == 0 || !isIdentChar(b))
                break;
            ++run;
        }
        if (run > pos_) {
            result.append(input_.data() + pos_, run - pos_);
            pos_ = run;
        }
        int c = peek();
        if (c != -1 && isIdentChar(c)) {
            if (c == 0)
                appendUtf8(result, kReplacement);
            else
                result.push_back(static_cast<char>(c));
            ++pos_;
        } else if (startsValidEscape(0)) {
            ++pos_;
            appendUtf8(result, consumeEscapedCodePoint());
        } else {
            return result;
        }
    }
}

// Expects the cursor where startsNumber() holds. Both flags are set on each call, whatever they
// held before.
double Tokenizer::consumeNumber(bool& integer, bool& sign) {
    size_t start = pos_;
    integer = true;
    sign = false;
    if (peek() == '+' || peek() == '-')
        ++pos_, sign = true;
    while (isDigit(peek()))
        ++pos_;
    // The dot belongs to the number only with a digit after it, so "1." is the number 1 and then a
    // delimiter.
    if (peek() == '.' && isDigit(peek(1))) {
        integer = false;
        pos_ += 2;
        while (isDigit(peek()))
            ++pos_;
    }
    int e = peek();
    if (e == 'e' || e == 'E') {
        int n = peek(1);
        // An e is an exponent only when digits follow, with or without a sign: 1e3 is a number,
        // while 1em keeps its e for the unit.
        if (isDigit(n) || ((n == '+' || n == '-') && isDigit(peek(2)))) {
            integer = false;
            pos_ += (isDigit(n) ? 1 : 2);
            while (isDigit(peek()))
                ++pos_;
        }
    }
    // strtod needs a terminated string, and must see just the bytes accepted above: for 0x10 the
    // text is "0" and x10 becomes the unit, where strtod alone would read hexadecimal.
    std::string text(input_.substr(start, pos_ - start));
    double value = std::strtod(text.c_str(), nullptr);
    // Very large input such as 1e999 becomes a finite value, so later arithmetic does not start
    // from infinity.
    if (!std::isfinite(value))
        value = value > 0 ? 3.4e38 : -3.4e38;
    return value;
}

Token Tokenizer::consumeNumericToken() {
    Token token;
    token.number = consumeNumber(token.integer, token.signPresent);
    if (startsIdentSequence(0)) {
        token.type = TokenType::Dimension;
        token.value = consumeIdentSequence();
    } else if (peek() == '%') {
        ++pos_;
        token.type = TokenType::Percentage;
    } else {
        token.type = TokenType::Number;
    }
    return token;
}

Token Tokenizer::consumeIdentLikeToken() {
    Token token;
    token.value = consumeIdentSequence();
    if (equalsIgnoringAsciiCase(token.value, "url") && peek() == '(') {
        ++pos_;
        // Leaves at most one whitespace before the argument. If a quote follows, that one still
        // comes out as its own token.
        while (isWhitespace(peek()) && isWhitespace(peek(1)))
            ++pos_;
        int c = peek(), n = peek(1);
        // With a quoted argument url( is an ordinary function and its string is the next token.
        // Otherwise the whole url(...) becomes one token.
        if (c == '"' || c == '\'' || (isWhitespace(c) && (n == '"' || n == '\''))) {
            token.type = TokenType::Function;
            return token;
        }
        return consumeUrlToken();
    }
    if (peek() == '(') {
        ++pos_;
        token.type = TokenType::Function;
        return token;
    }
    token.type = TokenType::Ident;
    return token;
}

Token Tokenizer::consumeStringToken(char quote) {
    Token token;
    token.type = TokenType::String;
    for (;;) {
        int c = peek();
        if (c == -1)
            return token; // parse error, but a string token
        if (c == quote) {
            ++pos_;
            return token;
        }
        // The newline is not consumed, so the next token starts with it as whitespace.
        if (isNewline(c)) {
            token.type = TokenType::BadString;
            return token;
        }
        if (c == '\\') {
            int n = peek(1);
            // A backslash as the very last byte adds nothing to the string.
            if (n == -1) {
                ++pos_;
                continue;
            }
            // An escaped newline continues the string on the next line and leaves no character in
            // it.
            if (isNewline(n)) {
                pos_ += (n == '\r' && peek(2) == '\n') ? 3 : 2;
                continue;
            }
            ++pos_;
            appendUtf8(token.value, consumeEscapedCodePoint());
            continue;
        }
        if (c == 0)
            appendUtf8(token.value, kReplacement);
        else
            token.value.push_back(static_cast<char>(c));
        ++pos_;
    }
}

Token Tokenizer::consumeUrlToken() {
    Token token;
    token.type = TokenType::Url;
    while (isWhitespace(peek()))
        ++pos_;
    for (;;) {
        int c = peek();
        if (c == ')') {
            ++pos_;
            return token;
        }
        // An unclosed URL at the end of the input counts as complete with what was read.
        if (c == -1)
            return token;
        // Whitespace may only stand before the closing parenthesis: url(a b) is a bad URL, and the
        // text gathered so far is dropped.
        if (isWhitespace(c)) {
            while (isWhitespace(peek()))
                ++pos_;
            if (peek() == ')') {
                ++pos_;
                return token;
            }
            if (peek() == -1)
                return token;
            consumeRemnantsOfBadUrl();
            return Token{TokenType::BadUrl};
        }
        if (c == '"' || c == '\'' || c == '(' || isNonPrintable(c)) {
            consumeRemnantsOfBadUrl();
            return Token{TokenType::BadUrl};
        }
        if (c == '\\') {
            if (startsValidEscape(0)) {
                ++pos_;
                appendUtf8(token.value, consumeEscapedCodePoint());
                continue;
            }
            consumeRemnantsOfBadUrl();
            return Token{TokenType::BadUrl};
        }
        token.value.push_back(static_cast<char>(c));
        ++pos_;
    }
}

void Tokenizer::consumeRemnantsOfBadUrl() {
    for (;;) {
        int c = peek();
        if (c == -1)
            return;
        if (c == ')') {
            ++pos_;
            return;
        }
        // Steps over escapes whole, so that \) does not end the bad URL.
        if (startsValidEscape(0)) {
            ++pos_;
            consumeEscapedCodePoint();
            continue;
        }
        ++pos_;
    }
}

Token Tokenizer::consumeAToken() {
    consumeComments();
    int c = peek();
    if (c == -1)
        return Token{TokenType::EndOfFile};
    auto simple = [&](TokenType t) {
        ++pos_;
        return Token{t};
    };
    // Does not move the cursor; each caller has already done so.
    auto delim = [&](char32_t d) {
        Token t{TokenType::Delim};
        t.delim = d;
        return t;
    };
    if (isWhitespace(c)) {
        while (isWhitespace(peek()))
            ++pos_;
        return Token{TokenType::Whitespace};
    }
    switch (c) {
    case '"':
    case '\'':
        ++pos_;
        return consumeStringToken(static_cast<char>(c));
    case '#': {
        // Any name byte may follow, so #123 is a hash too; hashIsId tells whether the rest would
        // also stand as an identifier. That must be tested before the name is consumed.
        if ((peek(1) != -1 && isIdentChar(peek(1))) || startsValidEscape(1)) {
            ++pos_;
            Token t{TokenType::Hash};
            t.hashIsId = startsIdentSequence(0);
            t.value = consumeIdentSequence();
            return t;
        }
        ++pos_;
        return delim('#');
    }
    case '(':
        return simple(TokenType::LeftParen);
    case ')':
        return simple(TokenType::RightParen);
    case '[':
        return simple(TokenType::LeftBracket);
    case ']':
        return simple(TokenType::RightBracket);
    case '{':
        return simple(TokenType::LeftBrace);
    case '}':
        return simple(TokenType::RightBrace);
    case ',':
        return simple(TokenType::Comma);
    case ':':
        return simple(TokenType::Colon);
    case ';':
        return simple(TokenType::Semicolon);
    case '+':
    case '.':
        if (startsNumber(0))
            return consumeNumericToken();
        ++pos_;
        return delim(static_cast<char32_t>(c));
    case '-':
        if (startsNumber(0))
            return consumeNumericToken();
        // Tested before names, because the two hyphens of --> would otherwise start an identifier.
        if (peek(1) == '-' && peek(2) == '>') {
            pos_ += 3;
            return Token{TokenType::CDC};
        }
        if (startsIdentSequence(0))
            return consumeIdentLikeToken();
        ++pos_;
        return delim('-');
    case '<':
        if (peek(1) == '!' && peek(2) == '-' && peek(3) == '-') {
            pos_ += 4;
            return Token{TokenType::CDO};
        }
        ++pos_;
        return delim('<');
    case '@':
        if (startsIdentSequence(1)) {
            ++pos_;
            Token t{TokenType::AtKeyword};
            t.value = consumeIdentSequence();
            return t;
        }
        ++pos_;
        return delim('@');
    case '\\':
        if (startsValidEscape(0))
            return consumeIdentLikeToken();
        ++pos_;
        return delim('\\');
    default:
        break;
    }
    if (isDigit(c))
        return consumeNumericToken();
    if (isIdentStart(c))
        return consumeIdentLikeToken();
    // A delimiter: one whole code point.
    size_t start = pos_;
    ++pos_;
    while (peek() != -1 && (peek() & 0xC0) == 0x80)
        ++pos_;
    std::string_view bytes = input_.substr(start, pos_ - start);
    char32_t cp = static_cast<unsigned char>(bytes[0]);
    if (bytes.size() > 1) {
        cp &= (0x3F >> (bytes.size() - 1));
        for (size_t i = 1; i < bytes.size(); ++i)
            cp = (cp << 6) | (bytes[i] & 0x3F);
    }
    return delim(cp);
}

// The end marker is not part of the list, so empty input gives an empty list. Tokens own their
// text and do not refer to the input.
std::vector<Token> Tokenizer::tokenize(std::string_view input) {
    Tokenizer tokenizer(input);
    std::vector<Token> tokens;
    for (;;) {
        Token t = tokenizer.consumeAToken();
        if (t.type == TokenType::EndOfFile)
            break;
        tokens.push_back(std::move(t));
    }
    return tokens;
}

} // namespace ui_web::css
