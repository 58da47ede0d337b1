/*
 * Turns CSS text into rules, declarations and trees of component values, and writes such values
 * back as text. The parsing loops pull one token at a time through next(), look at its type, and
 * flag it for a second reading when another consume method has to start from it. A rule's block is
 * kept only as a byte range into the input, so its contents take a further parse over that part of
 * the text. Component values recurse through blocks and functions, and every list still being
 * built shares one per-thread stack, so the lists must finish in the reverse order of their start.
 */
#include "CSS/Syntax/Parser.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace ui_web::css {

namespace {

// Expects one of the three block openers; whatever is not a brace or a bracket is answered with
// the right parenthesis. Function tokens do not come through here, since consumeAFunction tests
// for its closer directly.
TokenType mirrorOf(TokenType opening) {
    switch (opening) {
    case TokenType::LeftBrace:
        return TokenType::RightBrace;
    case TokenType::LeftBracket:
        return TokenType::RightBracket;
    default:
        return TokenType::RightParen;
    }
}

std::string_view trimAscii(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!s.empty() && ws(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && ws(s.back()))
        s.remove_suffix(1);
    return s;
}

// Nested blocks deeper than this are flattened away; it keeps hostile input from exhausting the
// stack (each level of nesting is one recursion).
constexpr int kMaxNesting = 256;
// Counts the simple blocks and functions now open on this thread. It goes up on entry and down
// once the children are taken, so each consume method must leave it as it found it, or later
// parses on the thread would reach the limit too early.
thread_local int gNesting = 0;

// Lists of component values are gathered on one stack per thread and moved out at their exact
// length: growing a vector for each prelude, block and value was most of a long sheet's mallocs.
thread_local ComponentValues gGathered;

// One list being gathered: it lies above every list still open below it (an enclosing block's).
class Gathered {
public:
    Gathered() : base_(gGathered.size()) {}
    // Drops whatever lies above base_, including the moved-from shells that take() leaves behind
    // and the values of a parse that ended early. This is what puts the enclosing list back on top
    // of the stack.
    ~Gathered() { gGathered.erase(gGathered.begin() + static_cast<long>(base_), gGathered.end()); }
    Gathered(const Gathered&) = delete;
    Gathered& operator=(const Gathered&) = delete;

    // In push(consumeAComponentValue()) the argument is finished first, so the nested lists it
    // opened are already gone from the stack when the value is appended here.
    void push(ComponentValue&& value) { gGathered.push_back(std::move(value)); }
    size_t size() const { return gGathered.size() - base_; }
    // The reference is good only until the next push, which may move the whole stack.
    ComponentValue& operator[](size_t i) { return gGathered[base_ + i]; }
    // Items [from, to) moved out.
    ComponentValues take(size_t from, size_t to) {
        ComponentValues out;
        // Covers an empty or inverted range before to - from is computed, as that unsigned
        // subtraction would wrap to a huge reserve.
        if (from >= to)
            return out;
        out.reserve(to - from);
        auto first = gGathered.begin() + static_cast<long>(base_ + from);
        std::move(first, first + static_cast<long>(to - from), std::back_inserter(out));
        return out;
    }
    ComponentValues take() { return take(0, size()); }

private:
    size_t base_;
};

} // namespace

// The tokenizer reads the same text that input_ holds, so token positions can be used directly as
// offsets into input_ when source text is cut out.
Parser::Parser(std::string_view input) : input_(input), tokenizer_(input) {}

// Returns a reference to current_, which the next fresh token overwrites; a caller that needs the
// type or the text later has to keep its own copy. When a token is handed out again, lastStart_
// and lastEnd_ stay as they are and still give that token's byte range.
const Token& Parser::next() {
    if (reconsume_) {
        reconsume_ = false;
        return current_;
    }
    lastStart_ = tokenizer_.position();
    current_ = tokenizer_.consumeAToken();
    lastEnd_ = tokenizer_.position();
    return current_;
}

std::vector<Rule> Parser::parseAStylesheet() {
    return consumeAListOfRules(true);
}

std::vector<Rule> Parser::consumeAListOfRules(bool topLevel) {
    std::vector<Rule> rules;
    for (;;) {
        const Token& t = next();
        switch (t.type) {
        case TokenType::Whitespace:
            continue;
        case TokenType::EndOfFile:
            return rules;
        case TokenType::CDO:
        case TokenType::CDC:
            // At the top level the <!-- and --> tokens are skipped like whitespace. In any other
            // list they fall through and become the start of a qualified rule's prelude.
            if (topLevel)
                continue;
            [[fallthrough]];
        default: {
            Rule rule;
            reconsume();
            // Both consume methods begin by calling next(), so the token just inspected has to be
            // flagged first; otherwise the at-keyword or the first prelude token would be lost.
            bool ok = t.type == TokenType::AtKeyword ? consumeAnAtRule(rule) : consumeAQualifiedRule(rule);
            if (ok)
                rules.push_back(std::move(rule));
        }
        }
    }
}

// The caller must have flagged an at-keyword for reconsumption, as the first next() is taken as
// the name. Reaching the end of input is not an error here: the rule is kept with the prelude read
// so far, and hasBlock tells `@a x;` from `@a x{}`.
bool Parser::consumeAnAtRule(Rule& rule) {
    rule.kind = Rule::Kind::At;
    rule.name = asciiLowercase(next().value);
    Gathered prelude;
    for (;;) {
        const Token& t = next();
        if (t.type == TokenType::Semicolon || t.type == TokenType::EndOfFile)
            break;
        if (t.type == TokenType::LeftBrace) {
            rule.hasBlock = true;
            rule.blockStart = lastEnd_;
            skipBlock();
            // The range excludes both braces. For `@a{b:c}` the block starts at 3 and the closing
            // brace at 6, giving `b:c`; without that brace the scan stops at the end of input and
            // the range runs up to there.
            rule.blockEnd = current_.type == TokenType::RightBrace ? lastStart_ : lastEnd_;
            break;
        }
        reconsume();
        prelude.push(consumeAComponentValue());
    }
    rule.prelude = prelude.take();
    return true;
}

// A semicolon does not end the prelude here, so `a;b{}` is one rule whose prelude is `a;b`. This
// differs from the nested rules in parseABlocksContents, where a semicolon drops the rule.
bool Parser::consumeAQualifiedRule(Rule& rule) {
    rule.kind = Rule::Kind::Qualified;
    Gathered prelude;
    for (;;) {
        const Token& t = next();
        if (t.type == TokenType::EndOfFile)
            return false; // parse error: no block
        if (t.type == TokenType::LeftBrace) {
            rule.hasBlock = true;
            rule.blockStart = lastEnd_;
            skipBlock();
            rule.blockEnd = current_.type == TokenType::RightBrace ? lastStart_ : lastEnd_;
            rule.prelude = prelude.take();
            return true;
        }
        reconsume();
        prelude.push(consumeAComponentValue());
    }
}

// OPTIMIZATION: a rule's block is only scanned here for its end; its contents are parsed from
// the recorded byte range by whoever needs them (declarations or nested rules).
void Parser::skipBlock() {
    size_t depth = 0;
    for (;;) {
        const Token& t = next();
        switch (t.type) {
        case TokenType::EndOfFile:
            return;
        case TokenType::LeftBrace:
        case TokenType::LeftBracket:
        case TokenType::LeftParen:
        case TokenType::Function:
            ++depth;
            break;
        case TokenType::RightBracket:
        case TokenType::RightParen:
            // A stray closer at depth 0 is passed over; lowering the unsigned depth there would
            // wrap it, and the real closing brace would no longer be recognised.
            if (depth > 0)
                --depth;
            break;
        case TokenType::RightBrace:
            if (depth == 0)
                return;
            --depth;
            break;
        default:
            break;
        }
    }
}

// The current token is moved into the value: only its type is read again before the next token.
ComponentValue Parser::consumeAComponentValue() {
    next();
    ComponentValue value;
    TokenType type = current_.type;
    if (type == TokenType::LeftBrace || type == TokenType::LeftBracket || type == TokenType::LeftParen) {
        value.kind = ComponentValue::Kind::Block;
        value.token.type = type;
        consumeASimpleBlock(value);
    } else if (type == TokenType::Function) {
        value.kind = ComponentValue::Kind::Function;
        value.token = std::move(current_);
        // Callers such as parseAListOfDeclarations look at current_.type after the value is
        // consumed, so the type is written back once the token has been moved away.
        current_.type = type;
        consumeAFunction(value);
    } else {
        value.token = std::move(current_);
        current_.type = type;
    }
    return value;
}

// An unclosed block ends at the end of input and keeps the children read so far. Other kinds of
// closer do not end it: in `[a)b]` the parenthesis becomes a child token.
void Parser::consumeASimpleBlock(ComponentValue& block) {
    TokenType ending = mirrorOf(block.token.type);
    ++gNesting;
    Gathered children;
    for (;;) {
        const Token& t = next();
        if (t.type == ending || t.type == TokenType::EndOfFile)
            break;
        // The count already includes this block, so 256 open levels may still recurse and the
        // 257th is the first to drop openers. What follows a dropped opener is read as children of
        // this level, and the first matching closer ends this level.
        if (gNesting > kMaxNesting && (t.type == TokenType::LeftBrace || t.type == TokenType::LeftBracket ||
                                       t.type == TokenType::LeftParen || t.type == TokenType::Function)) {
            continue; // AD-HOC: past the nesting limit, openers are dropped rather than recursed into
        }
        reconsume();
        children.push(consumeAComponentValue());
    }
    block.children = children.take();
    --gNesting;
}

void Parser::consumeAFunction(ComponentValue& function) {
    ++gNesting;
    Gathered children;
    for (;;) {
        const Token& t = next();
        if (t.type == TokenType::RightParen || t.type == TokenType::EndOfFile)
            break;
        if (gNesting > kMaxNesting && (t.type == TokenType::LeftBrace || t.type == TokenType::LeftBracket ||
                                       t.type == TokenType::LeftParen || t.type == TokenType::Function)) {
            continue;
        }
        reconsume();
        children.push(consumeAComponentValue());
    }
    function.children = children.take();
    --gNesting;
}

// Consume a list of declarations, streaming over the tokens; every declaration keeps its
// source text.
std::vector<Declaration> Parser::parseAListOfDeclarations() {
    std::vector<Declaration> declarations;
    for (;;) {
        const Token& t = next();
        switch (t.type) {
        case TokenType::Whitespace:
        case TokenType::Semicolon:
            continue;
        case TokenType::EndOfFile:
            return declarations;
        case TokenType::AtKeyword: {
            reconsume();
            // At-rules have no place in the returned list, but they must still be consumed whole
            // so that their block is not read as declarations.
            Rule ignored;
            consumeAnAtRule(ignored);
            continue;
        }
        case TokenType::Ident: {
            Declaration decl;
            decl.name = t.value;
            bool block = false;
            if (consumeADeclaration(decl, block))
                declarations.push_back(std::move(decl));
            continue;
        }
        default: {
            // Parse error: skip to the next top-level semicolon.
            reconsume();
            // Skipping by whole component values keeps a semicolon inside brackets from ending the
            // recovery. In `(a;b) c;color:red` the skip stops after `c`, and `color` is read as
            // the next declaration.
            for (;;) {
                const Token& u = next();
                if (u.type == TokenType::Semicolon || u.type == TokenType::EndOfFile)
                    break;
                reconsume();
                consumeAComponentValue();
            }
            if (current_.type == TokenType::EndOfFile)
                return declarations;
        }
        }
    }
}

// Called with the name already consumed. It reads through the next semicolon outside any bracket,
// or to the end of input, even when the colon is missing, so a caller can either go on with the
// next item or rewind. `block` reports whether a {} block stood directly in the value, and it is
// set even when false is returned.
bool Parser::consumeADeclaration(Declaration& decl, bool& block) {
    block = false;
    bool colon = false;
    for (;;) {
        const Token& u = next();
        if (u.type == TokenType::Whitespace)
            continue;
        colon = u.type == TokenType::Colon;
        if (!colon)
            reconsume();
        break;
    }
    // After a colon this is the offset just past it, which makes the raw text start with the value
    // itself.
    size_t valueStart = lastEnd_;
    size_t valueEnd = valueStart;
    Gathered values;
    for (;;) {
        const Token& u = next();
        if (u.type == TokenType::Semicolon || u.type == TokenType::EndOfFile) {
            valueEnd = lastStart_;
            break;
        }
        reconsume();
        values.push(consumeAComponentValue());
        block |= values[values.size() - 1].isBlock(TokenType::LeftBrace);
        valueEnd = lastEnd_;
    }
    if (!colon)
        return false; // parse error: drop it
    // The value is [b, e): whitespace trimmed, !important at the end cut.
    size_t b = 0, e = values.size();
    auto trim = [&] {
        while (e > b && values[e - 1].isWhitespace())
            --e;
        while (b < e && values[b].isWhitespace())
            ++b;
    };
    trim();
    size_t n = e - b;
    // Traced for ` red !important`: the items are space, red, space, !, important. The first trim
    // gives b=1 and e=5, k lands on the ! at 3, e becomes 3, and the second trim leaves only red.
    // At least two items are needed, so a lone `important` is an ordinary value.
    if (n >= 2 && values[e - 1].isToken(TokenType::Ident) && values[e - 1].token.isIdent("important")) {
        size_t k = e - 2;
        while (k > b && values[k].isWhitespace())
            --k;
        if (values[k].kind == ComponentValue::Kind::Token && values[k].token.isDelim('!')) {
            decl.important = true;
            e = k;
            trim();
            // Cut the source text at the last '!'.
            std::string_view source = input_.substr(valueStart, valueEnd - valueStart);
            size_t bang = source.rfind('!');
            if (bang != std::string_view::npos)
                valueEnd = valueStart + bang;
        }
    }
    // This moves the items out, so it has to follow every check that reads them.
    decl.value = values.take(b, e);
    decl.rawValue = std::string(trimAscii(input_.substr(valueStart, valueEnd - valueStart)));
    // Names starting with two dashes are case-sensitive and keep their spelling, while the others
    // are lowercased: `COLOR` becomes `color`, but `--Foo` stays.
    if (!(decl.name.size() >= 2 && decl.name[0] == '-' && decl.name[1] == '-'))
        decl.name = asciiLowercase(decl.name);
    return true;
}

// The pending flag is cleared as well, because the token held in current_ belongs to the position
// being left.
void Parser::rewindTo(size_t offset) {
    tokenizer_.seek(offset);
    reconsume_ = false;
}

// A block's contents as nesting reads them: an item that starts like a declaration is one unless
// it has no colon or (a custom property aside) its value holds a {} block; then it is read again
// as a nested style rule, whose prelude ends at the block or, dropping it, at a semicolon.
std::vector<BlockItem> Parser::parseABlocksContents() {
    std::vector<BlockItem> items;
    for (;;) {
        const Token& t = next();
        if (t.type == TokenType::Whitespace || t.type == TokenType::Semicolon)
            continue;
        if (t.type == TokenType::EndOfFile)
            return items;
        BlockItem item;
        if (t.type == TokenType::AtKeyword) {
            reconsume();
            item.isRule = true;
            consumeAnAtRule(item.rule);
            items.push_back(std::move(item));
            continue;
        }
        // Remembered before the declaration is tried, since that attempt may consume any number of
        // tokens. For `a:hover{color:red}` it first reads as a declaration of `a` with a block in
        // its value, so parsing returns to this offset and reads `a:hover` as a prelude.
        size_t mark = lastStart_;
        if (t.type == TokenType::Ident) {
            item.declaration.name = t.value;
            bool block = false;
            bool custom = t.value.size() >= 2 && t.value[0] == '-' && t.value[1] == '-';
            if (consumeADeclaration(item.declaration, block) && (custom || !block)) {
                items.push_back(std::move(item));
                continue;
            }
            rewindTo(mark);
            // Clears the name and any value the failed attempt left in the item.
            item = BlockItem{};
        } else {
            reconsume();
        }
        item.isRule = true;
        item.rule.kind = Rule::Kind::Qualified;
        Gathered prelude;
        for (;;) {
            const Token& u = next();
            if (u.type == TokenType::EndOfFile || u.type == TokenType::Semicolon)
                break;
            if (u.type == TokenType::LeftBrace) {
                item.rule.hasBlock = true;
                item.rule.blockStart = lastEnd_;
                skipBlock();
                item.rule.blockEnd = current_.type == TokenType::RightBrace ? lastStart_ : lastEnd_;
                break;
            }
            reconsume();
            prelude.push(consumeAComponentValue());
        }
        if (item.rule.hasBlock) {
            item.rule.prelude = prelude.take();
            items.push_back(std::move(item));
        }
        // The inner loop may have stopped at the end of input, either in the prelude or inside an
        // unclosed block; a rule that did reach its block has been stored by then.
        if (current_.type == TokenType::EndOfFile)
            return items;
    }
}

ComponentValues Parser::parseAListOfComponentValues() {
    Gathered values;
    for (;;) {
        const Token& t = next();
        if (t.type == TokenType::EndOfFile)
            return values.take();
        reconsume();
        values.push(consumeAComponentValue());
    }
}

// The block offsets in the returned rules count from the start of `css`, so the caller needs that
// same text to read the blocks. If a block is then parsed as a text of its own, the offsets of its
// nested rules count from the start of that smaller text.
std::vector<Rule> parseAStylesheet(std::string_view css) {
    return Parser(css).parseAStylesheet();
}
std::vector<Rule> parseAListOfRules(std::string_view css) {
    return Parser(css).parseAListOfRules();
}
std::vector<Rule> Parser::parseAListOfRules() {
    return consumeAListOfRules(false);
}
std::vector<Declaration> parseAListOfDeclarations(std::string_view css) {
    return Parser(css).parseAListOfDeclarations();
}
std::vector<BlockItem> parseABlocksContents(std::string_view css) {
    return Parser(css).parseABlocksContents();
}
std::vector<Declaration> parseDeclarationsFromSource(std::string_view source) {
    return Parser(source).parseAListOfDeclarations();
}
ComponentValues parseAListOfComponentValues(std::string_view css) {
    return Parser(css).parseAListOfComponentValues();
}

// The tail is cut first, so a list of nothing but whitespace is already empty when the leading
// scan begins.
void trimWhitespaceInPlace(ComponentValues& values) {
    size_t e = values.size();
    while (e > 0 && values[e - 1].isWhitespace())
        --e;
    values.resize(e);
    size_t b = 0;
    while (b < values.size() && values[b].isWhitespace())
        ++b;
    if (b)
        values.erase(values.begin(), values.begin() + static_cast<long>(b));
}

ComponentValues trimWhitespace(const ComponentValues& values) {
    size_t b = 0, e = values.size();
    while (b < e && values[b].isWhitespace())
        ++b;
    while (e > b && values[e - 1].isWhitespace())
        --e;
    return ComponentValues(values.begin() + static_cast<long>(b), values.begin() + static_cast<long>(e));
}

// Only commas at this level split, since those inside functions and blocks sit in their children:
// `f(1,2), b` gives two parts. Empty parts are kept, so `a,,b` gives three, and an empty list
// gives one empty part.
std::vector<ComponentValues> splitByComma(const ComponentValues& values) {
    // Each part is copied once, already trimmed.
    std::vector<ComponentValues> parts;
    auto add = [&](size_t b, size_t e) {
        while (b < e && values[b].isWhitespace())
            ++b;
        while (e > b && values[e - 1].isWhitespace())
            --e;
        parts.emplace_back(values.begin() + static_cast<long>(b), values.begin() + static_cast<long>(e));
    };
    size_t start = 0;
    for (size_t k = 0; k < values.size(); ++k) {
        if (!values[k].isToken(TokenType::Comma))
            continue;
        add(start, k);
        start = k + 1;
    }
    add(start, values.size());
    return parts;
}

std::string formatNumber(double value) {
    if (value == 0)
        return "0";
    if (!std::isfinite(value))
        return value > 0 ? "infinity" : "-infinity";
    // Six significant digits, as browsers serialise computed numbers, without trailing zeros.
    char buffer[64];
    // Rounding to six decimals first lets near-whole results print as integers: 2.9999999 becomes
    // 3. The 1e15 limit keeps llround well inside the range of long long.
    double rounded = std::round(value * 1e6) / 1e6;
    if (std::fabs(rounded - std::round(rounded)) < 1e-9 && std::fabs(rounded) < 1e15) {
        // Whole numbers (most computed lengths) print as integers.
        long long whole = std::llround(rounded);
        if (whole == 0)
            return "0";
        // to_chars writes no terminating zero, so the string is built from the returned end
        // pointer.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, whole);
        (void)ec;
        return std::string(buffer, end);
    } else {
        // Fractions below 1 use this form as it is: 0.1234567 gives 0.123457.
        std::snprintf(buffer, sizeof buffer, "%.6g", value);
        std::string s = buffer;
        if (s.find('e') == std::string::npos && std::fabs(value) >= 1) {
            // %.6g keeps six significant digits; above that, keep six fractional digits at most.
            std::snprintf(buffer, sizeof buffer, "%.6f", value);
            s = buffer;
            while (!s.empty() && s.back() == '0')
                s.pop_back();
            if (!s.empty() && s.back() == '.')
                s.pop_back();
            // Keep at most six significant digits after the point, like Chromium's formatting.
            size_t dot = s.find('.');
            if (dot != std::string::npos) {
                // The minus sign is not a digit. For -12.345678 the point is at index 3 and
                // intDigits is 2, which leaves four decimals and gives -12.3457.
                size_t intDigits = dot - (s[0] == '-' ? 1 : 0);
                if (intDigits >= 6)
                    s = s.substr(0, dot);
                else if (s.size() - dot - 1 > 6 - intDigits) {
                    std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(6 - intDigits), value);
                    s = buffer;
                    // Rounding can bring back trailing zeros: 1234.999 is printed with two
                    // decimals as 1235.00 and ends as 1235. The precision is at least 1 here, so
                    // the loop stops at the point at the latest.
                    while (s.back() == '0')
                        s.pop_back();
                    if (s.back() == '.')
                        s.pop_back();
                }
            }
        }
        if (s == "-0")
            return "0";
        return s;
    }
    std::string s = buffer;
    if (s == "-0")
        return "0";
    return s;
}

std::string serializeIdentifier(std::string_view ident) {
    std::string out;
    for (size_t i = 0; i < ident.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(ident[i]);
        bool digit = c >= '0' && c <= '9';
        if (c == 0) {
            out += "\xEF\xBF\xBD";
        } else if ((c >= 1 && c <= 0x1F) || c == 0x7F || (i == 0 && digit) ||
                   (i == 1 && digit && ident[0] == '-')) {
            char buf[16];
            // The space ends the hex escape; without it a following hex digit would be read as
            // part of the code. `1a` becomes `\31 a`, and `-1` becomes `-\31 ` with its closing
            // space.
            std::snprintf(buf, sizeof buf, "\\%x ", c);
            out += buf;
        } else if (i == 0 && c == '-' && ident.size() == 1) {
            out += "\\-";
        } else if (c >= 0x80 || c == '-' || c == '_' || digit || (c >= 'a' && c <= 'z') ||
                   (c >= 'A' && c <= 'Z')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string serializeString(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == 0) {
            out += "\xEF\xBF\xBD";
        } else if ((c >= 1 && c <= 0x1F) || c == 0x7F) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\%x ", c);
            out += buf;
        } else if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

namespace {
void appendEncoded(char32_t cp, std::string& out) {
    if (cp == '\\') {
        out += "\\\\";
        return;
    }
    appendUtf8(out, cp);
}
} // namespace

// Appends to `out` and recurses into children. Closers are written even where the source ended
// without them, and numbers go through formatNumber, so `1.50` comes back as `1.5`; a
// declaration's rawValue is the place to find the text as written.
void serializeComponentValue(const ComponentValue& value, std::string& out) {
    switch (value.kind) {
    case ComponentValue::Kind::Function:
        out += serializeIdentifier(value.token.value);
        out += '(';
        for (const auto& c : value.children)
            serializeComponentValue(c, out);
        out += ')';
        return;
    case ComponentValue::Kind::Block: {
        char open = value.token.type == TokenType::LeftBrace     ? '{'
                    : value.token.type == TokenType::LeftBracket ? '['
                                                                 : '(';
        char close = open == '{' ? '}' : open == '[' ? ']' : ')';
        out += open;
        for (const auto& c : value.children)
            serializeComponentValue(c, out);
        out += close;
        return;
    }
    case ComponentValue::Kind::Token:
        break;
    }
    const Token& t = value.token;
    switch (t.type) {
    case TokenType::Ident:
        out += serializeIdentifier(t.value);
        break;
    // consumeAComponentValue turns function tokens into values of the Function kind, which are
    // handled above, so this case serves only a bare function token and writes no closing
    // parenthesis.
    case TokenType::Function:
        out += serializeIdentifier(t.value) + "(";
        break;
    case TokenType::AtKeyword:
        out += "@" + serializeIdentifier(t.value);
        break;
    case TokenType::Hash:
        out += "#" + serializeIdentifier(t.value);
        break;
    case TokenType::String:
        out += serializeString(t.value);
        break;
    case TokenType::BadString:
        break;
    case TokenType::Url:
        // The address is written in its quoted form, so parentheses and spaces in it need no
        // escapes of their own.
        out += "url(" + serializeString(t.value) + ")";
        break;
    case TokenType::BadUrl:
        out += "url()";
        break;
    case TokenType::Delim:
        appendEncoded(t.delim, out);
        break;
    case TokenType::Number:
        out += formatNumber(t.number);
        break;
    case TokenType::Percentage:
        out += formatNumber(t.number) + "%";
        break;
    case TokenType::Dimension:
        out += formatNumber(t.number) + serializeIdentifier(t.value);
        break;
    case TokenType::Whitespace:
        out += ' ';
        break;
    case TokenType::CDO:
        out += "<!--";
        break;
    case TokenType::CDC:
        out += "-->";
        break;
    case TokenType::Colon:
        out += ':';
        break;
    case TokenType::Semicolon:
        out += ';';
        break;
    case TokenType::Comma:
        out += ',';
        break;
    case TokenType::LeftBracket:
        out += '[';
        break;
    case TokenType::RightBracket:
        out += ']';
        break;
    case TokenType::LeftParen:
        out += '(';
        break;
    case TokenType::RightParen:
        out += ')';
        break;
    case TokenType::LeftBrace:
        out += '{';
        break;
    case TokenType::RightBrace:
        out += '}';
        break;
    case TokenType::EndOfFile:
        break;
    }
}

std::string serializeComponentValues(const ComponentValues& values) {
    std::string out;
    for (const auto& v : values)
        serializeComponentValue(v, out);
    return out;
}

} // namespace ui_web::css
