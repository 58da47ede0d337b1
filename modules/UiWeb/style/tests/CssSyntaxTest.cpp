// CSS Syntax: tokens, rules and declarations with the standard's error recovery.
#include <gtest/gtest.h>

#include "CSS/Cascade/CascadeData.h"
#include "CSS/Cascade/StyleSheet.h"
#include "CSS/Selectors/Selector.h"
#include "CSS/Syntax/Parser.h"
#include "CSS/Syntax/Tokenizer.h"
#include "CSS/Values/Color.h"

namespace ui_web::css {
namespace {

// Feeds CSS text to the tokenizer, the rule and declaration parsers, the style sheet builder and
// the colour parser, and checks what comes back. Token lists and parsed rules are flattened into
// strings by describe and describeRule, so one comparison covers many fields and a failure prints
// both forms. The inputs lean on error recovery, on nesting deep enough to threaten the stack, and
// on sheets long enough to be parsed in slices. The last parser test mutates a seed sheet and only
// requires that each entry point returns.
std::string describe(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& t : tokens) {
        // The separator goes in before a token, so the first has none. An EndOfFile token after
        // others would add a bare trailing space, and the expected strings have none, so they also
        // require that the token list carries no end marker.
        if (!out.empty())
            out += ' ';
        switch (t.type) {
        case TokenType::Ident:
            out += "ident(" + t.value + ")";
            break;
        case TokenType::Function:
            out += "function(" + t.value + ")";
            break;
        case TokenType::AtKeyword:
            out += "at(" + t.value + ")";
            break;
        case TokenType::Hash:
            // The flag separates `#id`, whose name is a valid identifier, from `#1x`, which is
            // only a hash: they print as id(id) and hash(1x).
            out += std::string(t.hashIsId ? "id" : "hash") + "(" + t.value + ")";
            break;
        case TokenType::String:
            out += "string(" + t.value + ")";
            break;
        case TokenType::BadString:
            out += "bad-string";
            break;
        case TokenType::Url:
            out += "url(" + t.value + ")";
            break;
        case TokenType::BadUrl:
            out += "bad-url";
            break;
        case TokenType::Delim:
            // The code point is narrowed to one byte, so table rows should use ASCII delimiters
            // only.
            out += "delim(" + std::string(1, static_cast<char>(t.delim)) + ")";
            break;
        case TokenType::Number:
            // Whether a number is an integer depends on how it is written, not on its value: `12`
            // prints int(12), while `1E3` prints num(1000) because of its exponent.
            out += (t.integer ? "int(" : "num(") + formatNumber(t.number) + ")";
            break;
        case TokenType::Percentage:
            out += "pct(" + formatNumber(t.number) + ")";
            break;
        case TokenType::Dimension:
            out += "dim(" + formatNumber(t.number) + "," + t.value + ")";
            break;
        case TokenType::Whitespace:
            out += "ws";
            break;
        case TokenType::CDO:
            out += "cdo";
            break;
        case TokenType::CDC:
            out += "cdc";
            break;
        case TokenType::Colon:
            out += ":";
            break;
        case TokenType::Semicolon:
            out += ";";
            break;
        case TokenType::Comma:
            out += ",";
            break;
        case TokenType::LeftBracket:
            out += "[";
            break;
        case TokenType::RightBracket:
            out += "]";
            break;
        case TokenType::LeftParen:
            out += "(";
            break;
        case TokenType::RightParen:
            out += ")";
            break;
        case TokenType::LeftBrace:
            out += "{";
            break;
        case TokenType::RightBrace:
            out += "}";
            break;
        case TokenType::EndOfFile:
            break;
        }
    }
    return out;
}

TEST(CssTokenizer, Tokens) {
    // Several rows turn on a single character. `-.5e2` is -0.5 times 100, so -50, but `3e` has no
    // exponent digits and becomes 3 with the unit e. A newline ends a string as bad-string and
    // stays behind as whitespace; the last quote of that row then opens an empty string that the
    // end of input closes. `url(a b)` is swallowed up to its parenthesis as one bad-url, whereas
    // `url("q")` is a function token with its own closing parenthesis. In `\31 a` the space only
    // ends the hex escape, giving 1a.
    const std::pair<const char*, const char*> cases[] = {
        {"a-b _c --d -e", "ident(a-b) ws ident(_c) ws ident(--d) ws ident(-e)"},
        {"12 +1.5 -.5e2 3e", "int(12) ws num(1.5) ws num(-50) ws dim(3,e)"},
        {"10px 5% 1E3", "dim(10,px) ws pct(5) ws num(1000)"},
        {"#id #1x #-", "id(id) ws hash(1x) ws hash(-)"},
        {"\"a\\\"b\" 'c", "string(a\"b) ws string(c)"},
        {"\"a\nb\"", "bad-string ws ident(b) string()"},
        {"url( x.png ) url(a b) url(\"q\")", "url(x.png) ws bad-url ws function(url) string(q) )"},
        {"\\31 a \\", "ident(1a) ws delim(\\)"},
        {"/* c */a/**/b", "ident(a) ident(b)"},
        {"<!-- --> @media", "cdo ws cdc ws at(media)"},
        {"a\\ b", "ident(a b)"},
        {"U+26 ~=", "ident(U) int(26) ws delim(~) delim(=)"},
    };
    for (auto& [input, expected] : cases)
        EXPECT_EQ(describe(Tokenizer::tokenize(input)), expected) << input;
}

TEST(CssTokenizer, EscapesOutsideUnicodeBecomeReplacement) {
    // Hex 110000 is one above 10FFFF, the largest code point, so the escape yields U+FFFD, which
    // is EF BF BD in UTF-8. The space after the digits belongs to the escape, so the x continues
    // the same identifier.
    auto tokens = Tokenizer::tokenize("\\110000 x \\D800 \\0");
    ASSERT_GE(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].value, "\xEF\xBF\xBD"
                               "x");
}

TEST(CssParser, RulesAndRecovery) {
    // A semicolon at the top level does not end a qualified rule, so `; c { }` is one rule with
    // the semicolon in its prelude. The four rules are therefore `a`, `@media x`, `; c` and `} d`.
    auto rules = parseAStylesheet("a{color:red} @media x { b{} } ; c { } } d{");
    // "d{" is a rule whose block the end of the input closes; the stray "}" starts a prelude.
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0].kind, Rule::Kind::Qualified);
    EXPECT_EQ(rules[1].name, "media");
    EXPECT_TRUE(rules[1].hasBlock);
}

TEST(CssParser, DeclarationsRecovery) {
    // `foo` has no colon and `12px: x` does not start with an identifier, so each is dropped up to
    // its semicolon. `@bad { }` ends at its block, which is why `width` survives with no semicolon
    // before it. Semicolons inside braces or inside a url token do not split a declaration.
    auto decls = parseAListOfDeclarations("color: red; ; foo; 12px: x; margin : 1px 2px !important ; --x: { "
                                          "a; b } ; @bad { } width: 3px; bg: url(;) x");
    std::vector<std::string> names;
    for (auto& d : decls)
        names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"color", "margin", "--x", "width", "bg"}));
    EXPECT_TRUE(decls[1].important);
    // The `!important` flag is taken out of the value, along with the spaces around it, so only
    // the two lengths are left to serialize.
    EXPECT_EQ(serializeComponentValues(decls[1].value), "1px 2px");
    EXPECT_EQ(decls[2].rawValue, "{ a; b }");
}

TEST(CssParser, CustomPropertyKeepsItsText) {
    // Custom property names are case-sensitive and keep their case, while ordinary names are
    // lowered, so `COLOR` becomes color. The raw text loses the spaces at its ends but keeps those
    // inside the parentheses.
    auto decls = parseAListOfDeclarations("--Mixed:  rgb( 1 2 3 )  ;COLOR:Red");
    ASSERT_EQ(decls.size(), 2u);
    EXPECT_EQ(decls[0].name, "--Mixed");
    EXPECT_EQ(decls[0].rawValue, "rgb( 1 2 3 )");
    EXPECT_EQ(decls[1].name, "color");
}

TEST(CssParser, DeepNestingDoesNotRecurseWithoutBound) {
    // With 100,000 unclosed brackets, a parser that recursed once per bracket could exhaust the
    // stack. The test only asks that something comes back, not how deep the result goes.
    std::string deep(100000, '(');
    auto values = parseAListOfComponentValues(deep);
    EXPECT_FALSE(values.empty());
    // One closing brace meets 100,001 opening ones, so the end of the input has to close the rest.
    // The sheet must still hold exactly the one rule `a`.
    std::string braces = "a{" + std::string(100000, '{') + "}";
    auto sheet = parseStyleSheet(braces, "about:blank", Origin::Author);
    EXPECT_EQ(sheet->rules.size(), 1u);
}

// Each level refers to its parent list three times, so the desugared selectors would triple per
// level; past the size limit the nested rules are dropped instead.
TEST(CssStyleSheet, NestedParentReferencesStayBounded) {
    // Every pass opens a block and leaves it open, so the rules nest 60 deep until the braces
    // appended after the loop close them all.
    std::string css;
    for (int i = 0; i < 60; ++i)
        css += ".a" + std::to_string(i) + ", .b & & & { color: red; ";
    css += std::string(60, '}');
    auto sheet = parseStyleSheet(css, "about:blank", Origin::Author);
    ASSERT_FALSE(sheet->rules.empty());
    // The size limit has to bite before twenty of the sixty levels have come out. The outermost
    // rule has no parent to expand, so it must keep exactly its two written selectors.
    EXPECT_LT(sheet->rules.size(), 20u);
    EXPECT_EQ(sheet->rules[0].selectors->size(), 2u);
}

// `&.on` under `.a, #b` is written per parent selector, so each rightmost compound keeps a class
// the matcher can file it under, with the specificity :is() gives (the page corpus checks the
// cascade against the browser).
TEST(CssStyleSheet, NestedSelectorsUnderShortListsKeepPlainCompounds) {
    auto sheet =
        parseStyleSheet(".a, #b { &.on { color: red } & > i { color: red } }", "about:blank", Origin::Author);
    // The outer rule comes out as rule 0 although it has no declarations of its own, so the nested
    // rules are 1 and 2, and the loop starts at 1.
    ASSERT_EQ(sheet->rules.size(), 3u);
    for (size_t r = 1; r < 3; ++r) {
        const SelectorList& list = *sheet->rules[r].selectors;
        ASSERT_EQ(list.size(), 2u);
        for (const ComplexSelector& c : list)
            for (const SimpleSelector& s : c.compounds.back().simples)
                EXPECT_NE(s.pseudo, PseudoClass::Is);
        // `:is(.a, #b)` takes the specificity of its strongest argument, so the selector written
        // for `.a` must weigh as much as the one for `#b`, although it contains no id itself.
        EXPECT_EQ(list[0].specificity, list[1].specificity);
    }
    // Ids are counted from bit 20, classes from bit 10 and types from bit 0. `&.on` has one id and
    // one class, 1048576 + 1024 = 1049600; `& > i` has one id and one type, 1048577.
    EXPECT_EQ((*sheet->rules[1].selectors)[0].specificity, (1u << 20) | (1u << 10));
    EXPECT_EQ((*sheet->rules[2].selectors)[0].specificity, (1u << 20) | 1u);
}

TEST(CssStyleSheet, GroupingRulesAndAtRules) {
    // Some statements leave no top-level rule: `@charset`, `@namespace` (kept in the sheet's
    // namespaces), the `@import` that comes after a style rule, and `@unknown` with its block.
    // Rules inside `@media`, `@supports` and `@layer` do not show at the top level either, which
    // leaves nine types.
    auto sheet = parseStyleSheet(
        "@charset \"utf-8\"; @import url(x.css) screen; @namespace s url(http://www.w3.org/2000/svg);"
        "a{} @import \"late.css\"; @media (min-width: 10px) { b{} @media print { c{} } }"
        "@supports (display: flex) and (not (display: nonsense)) { d{} } @layer x, y; @layer z { e{} }"
        "@font-face { font-family: F; src: url(f.woff2) format(\"woff2\") } @keyframes k { from { opacity: 0 "
        "} 50% { opacity: .5 } to {} }"
        "@unknown foo { x{} } s|rect{}",
        "http://h/", Origin::Author);
    std::vector<CssRule::Type> types;
    for (auto& r : sheet->rules)
        types.push_back(r.type);
    using T = CssRule::Type;
    EXPECT_EQ(types, (std::vector<T>{T::Import, T::Style, T::Media, T::Supports, T::LayerStatement, T::Layer,
                                     T::FontFace, T::Keyframes, T::Style}));
    // `nonsense` is not a display value, so the inner test fails, its `not` holds, and the whole
    // condition is true.
    EXPECT_TRUE(sheet->rules[3].supported);
    EXPECT_EQ(sheet->rules[7].keyframes.size(), 3u);
    EXPECT_EQ(sheet->namespaces.prefixes.at("s"), "http://www.w3.org/2000/svg");
}

// What a parsed rule holds that the cascade reads: its selectors (each simple selector with its
// namespace, and each specificity), its declarations and its children.
std::string describeRule(const CssRule& rule) {
    // Enum values are written as plain numbers. That is enough because the strings are only
    // compared with others made in the same run, never stored.
    std::string out = "rule" + std::to_string(static_cast<int>(rule.type)) + "[";
    // A rule without selectors is read as having an empty list. The temporary list lives as long
    // as the loop, and the missing block further down is handled the same way.
    for (const ComplexSelector& c : rule.selectors ? *rule.selectors : SelectorList{}) {
        out += "sel" + std::to_string(c.specificity) + ":";
        for (const Compound& compound : c.compounds) {
            out += std::to_string(static_cast<int>(compound.combinator));
            for (const SimpleSelector& s : compound.simples) {
                // A selector with no namespace set prints `*`, so it looks different from one
                // bound to a namespace URL.
                out += "(" + std::to_string(static_cast<int>(s.type)) + s.name + "|" + s.ns.value_or("*") +
                       "|" + s.value + "|" + std::to_string(static_cast<int>(s.pseudo)) + ")";
            }
        }
        out += ";";
    }
    for (const PropertyDeclaration& d :
         rule.block ? rule.block->declarations : std::vector<PropertyDeclaration>{}) {
        out += "decl" + std::to_string(static_cast<int>(d.id)) + d.customName + (d.important ? "!" : "") +
               "=" + std::to_string(d.value.size()) + d.rawText + ";";
    }
    // Children are written before the closing bracket, so a nested rule cannot produce the same
    // text as a sibling that follows its parent.
    for (const CssRule& child : rule.children)
        out += describeRule(child);
    return out + "]";
}

// A long sheet's top level and its long runs of style rules are parsed in slices on several
// threads: every rule comes out as the same rule parsed alone in a sheet of its own, in source
// order. The sheets hold nested rules (one source rule making several), namespaces declared
// before the run, at-rules between style rules, and `}` in comments, strings, escapes and URLs
// where a slice may be cut.
TEST(CssStyleSheet, LongSheetsParseAsEachRuleAlone) {
    // The declaration also goes in front of each rule parsed alone, because `svg|rect` is invalid
    // without its prefix and the rule would be dropped. It makes no rule itself, so it adds
    // nothing to the expected list.
    const std::string prefix = "@namespace svg url(http://www.w3.org/2000/svg);\n";
    const std::vector<std::vector<std::string>> sheets = {
        {
            ".c{i} { margin-left: {m}px }",
            ".p .d{m}.c{i} { padding-top: 1px !important }",
            "#x{i} > a, svg|rect[data-n=\"{i}\"] { color: rgb({m} 0 0); --v{i}: {m} }",
            ".n{i} { color: red; &:hover { color: blue } & > .k{m} { margin: {m}px 2px } }",
            "div:nth-child({m}n+1)::before { content: \"{i}\"; inset-inline-start: {m}% }",
        },
        {
            "/* } {i} */ .q{i} { content: \"}\"; background-image: url(a}{m}.png) }",
            "@media (min-width: {m}px) { .m{i} { color: red } .m{i}:hover { color: blue } }",
            ".e\\}{i} { color: green } /* { */",
            "@supports (display: grid) { .s{i} { display: grid; & .t { order: {m} } } }",
            ".u{i} { --raw: { a: }; width: calc({m}px + 1%) }",
            "@layer l{m} { .l{i} { color: red } }",
        },
    };
    // Fills in a template for rule number i, with `{m}` as i modulo 13. For i = 14 the first sheet
    // uses form 14 % 5 = 4, which becomes `div:nth-child(1n+1)::before` with content "14" and a 1%
    // inset.
    auto fill = [](std::string text, int i) {
        for (auto [key, value] :
             {std::pair{std::string("{i}"), std::to_string(i)}, {"{m}", std::to_string(i % 13)}}) {
            // The search restarts from the front after each replacement. It ends because the
            // inserted text is only digits and can never contain the key again.
            for (size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), value);
        }
        return text;
    };
    for (size_t kind = 0; kind < sheets.size(); ++kind) {
        const std::vector<std::string>& forms = sheets[kind];
        std::string css = prefix;
        std::vector<std::string> expected;
        for (int i = 0; i < 12000; ++i) {
            std::string rule = fill(forms[static_cast<size_t>(i) % forms.size()], i);
            css += rule + "\n";
            auto alone = parseStyleSheet(prefix + rule, "http://example.com/", Origin::Author);
            // One source rule can yield several parsed rules, as the nested `.n{i}` form does, so
            // the expected list grows per parsed rule and can be longer than 12,000.
            for (const CssRule& parsed : alone->rules)
                expected.push_back(describeRule(parsed));
        }
        // Fails if edits to the templates ever shrink the sheet to 524,288 bytes or less, since it
        // would then no longer be the long input this test is about.
        ASSERT_GT(css.size(), 512u * 1024) << "sheet " << kind;
        auto sheet = parseStyleSheet(css, "http://example.com/", Origin::Author);
        // The counts must agree before the loop indexes both lists. ASSERT inside the loop stops
        // at the first difference, because one missing rule would shift thousands after it.
        ASSERT_EQ(sheet->rules.size(), expected.size()) << "sheet " << kind;
        for (size_t k = 0; k < expected.size(); ++k)
            ASSERT_EQ(describeRule(sheet->rules[k]), expected[k]) << "sheet " << kind << " rule " << k;
    }
}

// A cut inside a long comment or an unclosed block reads the sheet again in one piece: the rules
// around the comment are all there, and an unclosed last rule keeps what follows inside it.
TEST(CssStyleSheet, LongSheetsCutInsideACommentOrBlockParseWhole) {
    std::string rules;
    for (int i = 0; i < 2000; ++i)
        rules += ".r" + std::to_string(i) + " { color: red }\n";
    std::string braces;
    // Gives 200,000 bytes in which every second character looks like the end of a rule, though
    // inside the comment none of them is.
    for (int i = 0; i < 100000; ++i)
        braces += "} ";
    auto commented = parseStyleSheet(rules + "/* " + braces + "*/\n" + rules, "about:blank", Origin::Author);
    // 2,000 rules before the comment and 2,000 after it; none may be lost or repeated.
    EXPECT_EQ(commented->rules.size(), 4000u);
    auto unclosed = parseStyleSheet(rules + ".open { color: blue; .in { " + braces + rules, "about:blank",
                                    Origin::Author);
    // The 2,000 plain rules come first, so `.open` must be at index 2000. How many rules follow it
    // is left open.
    ASSERT_GE(unclosed->rules.size(), 2001u);
    EXPECT_EQ(unclosed->rules[2000].selectors->front().compounds.back().simples.back().name, "open");
}

} // namespace
} // namespace ui_web::css

namespace ui_web::css {
namespace {

// Mutated sheets (bytes flipped, cut, duplicated) parse, match and compute without faults.
TEST(CssParser, MutatedInputIsHandled) {
    const std::string seed =
        "@media (min-width: 1px) { a:not(.b) > c[d~=\"e\" i]::before { content: \"\\41\"; margin: calc(1px + "
        "2em) var(--x, 3px) } }"
        "@layer x { :is(p, q):nth-child(2n+1 of .r) { color: rgb(1 2 3 / 50%); --y: { [ ( } } }"
        "@supports (display: grid) { @font-face { font-family: F; src: url(x) format(woff) } }"
        "@keyframes k { from { opacity: 0 } to { transform: rotate(1turn) } } :root { --x: var(--y) }";
    // The fixed start value makes a build replay the same mutations on each run, so a failing
    // round can be reproduced.
    uint64_t state = 12345;
    auto next = [&] {
        // A linear congruential step that relies on unsigned arithmetic wrapping at 64 bits. The
        // shift keeps the top 31 bits, because the low bits of such a generator repeat after short
        // cycles.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    };
    for (int round = 0; round < 300; ++round) {
        std::string text = seed;
        int edits = 1 + static_cast<int>(next() % 8);
        for (int e = 0; e < edits; ++e) {
            size_t at = next() % text.size();
            switch (next() % 4) {
            case 0:
                text[at] = static_cast<char>(next() % 256);
                break;
            case 1:
                // Removes at most 19 bytes. erase stops at the end of the text by itself, so a
                // position near the end needs no check.
                text.erase(at, next() % 20);
                break;
            case 2:
                // substr makes a copy first, so inserting a piece of the text into itself works.
                // The piece is at most 29 bytes.
                text.insert(at, text.substr(next() % text.size(), next() % 30));
                break;
            default:
                // The literal holds sixteen characters, so the index runs from 0 to 15 and cannot
                // reach the terminator.
                text.insert(at, 1, "{}()[];:,\"'\\/*@!"[next() % 16]);
                break;
            }
            // An erase can remove everything. The next edit takes a remainder by the text's size,
            // which must not be zero.
            if (text.empty())
                text = "a";
        }
        // The same text goes through the sheet parser, the cascade data, and the rule, declaration
        // and selector parsers. Nothing is compared: a round passes if all of them return.
        auto sheet = parseStyleSheet(text, "http://h/", Origin::Author);
        CascadeData data;
        data.addSheet(sheet, Device{});
        data.finish();
        for (const Rule& r : parseAStylesheet(text))
            (void)r;
        auto decls = parseAListOfDeclarations(text);
        auto block = declarationBlockFrom(decls, "about:blank");
        (void)block;
        (void)parseSelectorList(text);
    }
}

} // namespace
} // namespace ui_web::css

// Colour functions nest (color-mix() of relative colours of color-mix()...): past a fixed depth
// the value is invalid instead of recursing without bound.
TEST(CssColor, NestedColourFunctionsStopAtADepthLimit) {
    // Each level adds two functions: depth 1 gives `color-mix(in srgb, rgb(from red r g b),
    // blue)`. Depth 4 is thus 8 functions deep and must still parse, while depth 200 is 400 deep
    // and must be refused.
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "color-mix(in srgb, rgb(from ";
        text += "red";
        for (int i = 0; i < depth; ++i)
            text += " r g b), blue)";
        return text;
    };
    EXPECT_TRUE(ui_web::css::parseColor(ui_web::css::parseAListOfComponentValues(nested(4))));
    EXPECT_FALSE(ui_web::css::parseColor(ui_web::css::parseAListOfComponentValues(nested(200))));
    // Malformed modern forms are invalid, not black.
    for (const char* bad :
         {"oklch(0.5 0.1)", "color(unknown 1 0 0)", "rgb(from red x g b)", "color-mix(in srgb, red)",
          "color-mix(in srgb, red -10%, blue)", "lab(50, 40, 30)", "color-mix(in hsl longer, red, blue)",
          "oklch(from red l c h / alpha extra)"})
        EXPECT_FALSE(ui_web::css::parseColor(ui_web::css::parseAListOfComponentValues(bad))) << bad;
}
