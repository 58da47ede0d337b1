/*
 * Turns the text of a style sheet into a StyleSheet holding a list of CssRule, and evaluates the
 * conditions of @media, @supports and @container. parseStyleSheet prepares the sheet and calls
 * parseRules, which walks the rules in source order, recurses into grouping rules and hands style
 * rules to parseStyleRule, where nesting is flattened. The sheet passed along carries the
 * namespaces and base URL, so both must be in place before a style rule that reads them is parsed.
 * Long input is spread over threads and joined again in source order. Support conditions are
 * settled during parsing, while media and container conditions are stored and evaluated later
 * against a Device.
 */
#include "CSS/Cascade/StyleSheet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <iterator>
#include <system_error>
#include <thread>

#include "CSS/Values/ComputedValues.h"

namespace ui_web::css {

namespace {

// Rules at depths 0 to 64 are read; anything deeper yields no rules. This bounds the mutual
// recursion of parseRules, parseStyleRule and parseNestedItems whatever the input looks like.
constexpr int kMaxRuleNesting = 64;

// Declared ahead because parseNestedItems calls it for an @scope inside a style rule. `begin` and
// `end` are offsets into `source`; `importsAllowed` is both read and cleared, so the caller starts
// it at true only where an @import may stand; `scope` is the enclosing @scope, or null outside of
// one.
std::vector<CssRule> parseRules(std::string_view source, size_t begin, size_t end, StyleSheet& sheet,
                                int depth, bool topLevel, bool& importsAllowed,
                                const ScopeRule* scope = nullptr);

// Adds one Keyframe to the rule per valid block, in source order and without merging equal
// offsets: `from, 50% { ... }` gives a single frame with offsets 0 and 0.5. The block offsets in
// each Rule index into `body`, so `body` must be the very text that was parsed.
void parseKeyframes(std::string_view body, CssRule& rule, const std::string& baseUrl) {
    for (const Rule& r : parseAListOfRules(body)) {
        if (r.kind != Rule::Kind::Qualified || !r.hasBlock)
            continue;
        Keyframe frame;
        bool ok = true;
        // One bad selector drops the whole keyframe, not just itself: `0%, 120%` leaves no frame
        // at all, because the flag is checked after the loop and the offsets gathered so far are
        // thrown away with the frame.
        for (const ComponentValues& sel : splitByComma(r.prelude)) {
            if (sel.size() != 1) {
                ok = false;
                break;
            }
            const ComponentValue& cv = sel[0];
            if (cv.isToken(TokenType::Ident) && cv.token.isIdent("from"))
                frame.offsets.push_back(0);
            else if (cv.isToken(TokenType::Ident) && cv.token.isIdent("to"))
                frame.offsets.push_back(1);
            else if (cv.isToken(TokenType::Percentage) && cv.token.number >= 0 && cv.token.number <= 100)
                frame.offsets.push_back(cv.token.number / 100);
            else {
                ok = false;
                break;
            }
        }
        if (!ok || frame.offsets.empty())
            continue;
        // !important declarations are ignored inside keyframes, and so are the animation properties
        // but animation-timing-function, which eases the segment that starts at the keyframe.
        std::vector<Declaration> decls =
            parseAListOfDeclarations(body.substr(r.blockStart, r.blockEnd - r.blockStart));
        std::vector<Declaration> kept;
        for (auto& d : decls) {
            // Comparing at position 0 makes this a prefix test, so the `animation` shorthand and
            // its longhands are caught together, and the timing function has to be let through by
            // name.
            bool animation = d.name.rfind("animation", 0) == 0 &&
                             !equalsIgnoringAsciiCase(d.name, "animation-timing-function");
            if (!d.important && !animation)
                kept.push_back(std::move(d));
        }
        frame.block = declarationBlockFrom(kept, baseUrl);
        rule.keyframes.push_back(std::move(frame));
    }
}

// Reads comma-separated dotted names, so `a.b, c` gives "a.b" and "c". Blanks inside a name are an
// error, since neither branch accepts them. `ok` is set here in every case, so callers need not
// initialise it, but they must test it: after an error the names read before the bad one are still
// returned.
std::vector<std::string> layerNameList(const ComponentValues& prelude, bool& ok) {
    std::vector<std::string> names;
    ok = true;
    for (const ComponentValues& part : splitByComma(prelude)) {
        std::string name;
        // Flips between waiting for an identifier and waiting for a dot. Still being true at the
        // end of a part means the part was empty or ended in a dot, as in `a.`, and both are
        // errors.
        bool expectIdent = true;
        for (const auto& cv : part) {
            if (expectIdent && cv.isToken(TokenType::Ident)) {
                name += cv.token.value;
                expectIdent = false;
            } else if (!expectIdent && cv.kind == ComponentValue::Kind::Token && cv.token.isDelim('.')) {
                name += '.';
                expectIdent = true;
            } else {
                ok = false;
                return names;
            }
        }
        if (expectIdent) {
            ok = false;
            return names;
        }
        names.push_back(name);
    }
    return names;
}

// The size features of container queries, in their media names; the logical ones become the
// physical ones of horizontal writing.
bool containerFeatureName(std::string& name, ContainerQuery& query) {
    // The prefix is taken off so that one comparison serves the plain, min- and max- forms, and
    // put back at the end: `min-inline-size` becomes `min-width` and sets inlineAxis. When false
    // is returned the name may already have lost its prefix, so it must not be used then.
    std::string prefix;
    if (name.rfind("min-", 0) == 0 || name.rfind("max-", 0) == 0)
        prefix = name.substr(0, 4), name = name.substr(4);
    if (name == "inline-size")
        name = "width";
    else if (name == "block-size")
        name = "height";
    // Records which axes of the container the condition depends on; a ratio or an orientation
    // needs both. Orientation has no min- or max- form, hence the extra test on the prefix.
    if (name == "width")
        query.inlineAxis = true;
    else if (name == "height")
        query.blockAxis = true;
    else if (name == "aspect-ratio")
        query.inlineAxis = query.blockAxis = true;
    else if (name == "orientation" && prefix.empty())
        query.inlineAxis = query.blockAxis = true;
    else
        return false;
    name = prefix + name;
    return true;
}

// A container condition rewritten for the media evaluator; a feature other than the size ones
// makes the rule invalid, as Chromium has it.
ComponentValues containerCondition(const ComponentValues& in, ContainerQuery& query, int depth, bool& ok) {
    // `ok` is only ever cleared here, so the caller sets it to true first and one unknown feature
    // anywhere in the tree is enough to fail the query. Blocks beyond depth 32 are copied without
    // rewriting; evaluateCondition counts depth the same way and calls everything past 32 unknown,
    // so those names are not looked at there either.
    ComponentValues out;
    for (const ComponentValue& cv : in) {
        if (!cv.isBlock(TokenType::LeftParen) || depth > 32) {
            out.push_back(cv);
            continue;
        }
        ComponentValue block = cv;
        ComponentValues inner = trimWhitespace(cv.children);
        // A parenthesis or a `not` inside the block means that it holds a condition of its own and
        // not a feature. evaluateConditionItem uses the same test, and the two must agree, or
        // names would be rewritten in one reading and missed in the other.
        bool nested = false;
        for (const auto& c : inner)
            if (c.isBlock(TokenType::LeftParen) || (c.isToken(TokenType::Ident) && c.token.isIdent("not")))
                nested = true;
        if (nested) {
            block.children = containerCondition(inner, query, depth + 1, ok);
            out.push_back(std::move(block));
            continue;
        }
        std::vector<size_t> items;
        for (size_t k = 0; k < inner.size(); ++k)
            if (!inner[k].isWhitespace())
                items.push_back(k);
        // In the form `orientation: landscape` only the first item is a feature name, and the
        // identifier after the colon is a value that must be left alone. In the other forms, such
        // as `400px <= inline-size`, each identifier is taken for a feature name wherever it
        // stands.
        bool plain = items.size() >= 2 && inner[items[1]].isToken(TokenType::Colon);
        for (size_t at = 0; at < items.size(); ++at) {
            ComponentValue& item = inner[items[at]];
            if (!item.isToken(TokenType::Ident) || (plain && at != 0))
                continue;
            std::string feature = asciiLowercase(item.token.value);
            if (!containerFeatureName(feature, query))
                ok = false;
            item.token.value = feature;
        }
        block.children = std::move(inner);
        out.push_back(std::move(block));
    }
    return out;
}

// `@container [<name>] <condition>`; the name is any identifier but the condition's keywords.
std::shared_ptr<ContainerQuery> containerQueryFrom(const ComponentValues& prelude) {
    // `sidebar (min-width: 400px)` gives the name "sidebar" and the condition after it, while in
    // `not (width > 400px)` the `not` is left in place as part of the condition. Null comes back
    // for a reserved word as name, for a name with no condition after it, and for a feature that
    // containerFeatureName rejects.
    auto query = std::make_shared<ContainerQuery>();
    size_t start = 0;
    while (start < prelude.size() && prelude[start].isWhitespace())
        ++start;
    if (start < prelude.size() && prelude[start].isToken(TokenType::Ident)) {
        const Token& word = prelude[start].token;
        if (word.isIdent("none") || word.isIdent("and") || word.isIdent("or"))
            return nullptr;
        if (!word.isIdent("not"))
            query->name = word.value, ++start;
    }
    ComponentValues rest(prelude.begin() + static_cast<std::ptrdiff_t>(start), prelude.end());
    rest = trimWhitespace(rest);
    if (rest.empty())
        return nullptr;
    bool ok = true;
    query->condition = containerCondition(rest, *query, 0, ok);
    if (!ok)
        return nullptr;
    return query;
}

// Grouping rules: the condition or layer of @media, @supports, @layer, and the ones whose rules
// never apply. False for other at-rules, or a @layer block with an invalid name.
bool groupRuleFrom(const Rule& r, CssRule& rule) {
    // Fills in the type and the condition or layer; the children are left to the caller, since a
    // group inside a style rule is read by parseNestedItems and any other by parseRules. A media
    // condition is kept as component values because its answer depends on the device, whereas a
    // support condition depends on the engine alone and is reduced to a flag at once.
    const std::string& name = r.name;
    if (name == "media") {
        rule.type = CssRule::Type::Media;
        rule.condition = trimWhitespace(r.prelude);
    } else if (name == "supports") {
        rule.type = CssRule::Type::Supports;
        rule.supported = evaluateSupportsCondition(trimWhitespace(r.prelude));
    } else if (name == "layer") {
        rule.type = CssRule::Type::Layer;
        bool ok = true;
        ComponentValues prelude = trimWhitespace(r.prelude);
        if (!prelude.empty()) {
            auto names = layerNameList(prelude, ok);
            // A block can open one layer only; a list such as `a, b` is valid just for the
            // statement form without a block, which parseRules reads itself.
            if (!ok || names.size() != 1)
                return false;
            rule.layerNames = std::move(names);
        } else {
            // An anonymous layer is stored as one unnamed entry, so a Layer rule holds exactly one
            // name in either case.
            rule.layerNames = {std::string()};
        }
    } else if (name == "container") {
        auto query = containerQueryFrom(trimWhitespace(r.prelude));
        if (!query)
            return false;
        rule.type = CssRule::Type::Container;
        rule.container = std::move(query);
    } else if (name == "document" || name == "-moz-document" || name == "starting-style") {
        // @starting-style is not supported; its rules never apply.
        rule.type = CssRule::Type::Supports;
        rule.supported = false;
    } else {
        return false;
    }
    return true;
}

// Nesting is desugared here into flat rules: a nested selector's `&` becomes :is(parent list),
// and one without `&` is relative to the parent (descendant unless it starts with a
// combinator). The matcher then needs nothing of nesting.
struct NestingParent {
    ComponentValues prelude; // the parent's selector list, already desugared
    size_t count = 0;        // selectors in it
    // True for one selector without any combinator at its top level, such as `.a.b`, which can be
    // joined onto the simple selectors of another compound.
    bool singleCompound = false;
    bool pseudoElement = false; // `&` never stands for a pseudo-element
    // Shared with the rule made for the parent itself; runs of declarations that follow a nested
    // rule point to the same list, so it must not be changed once that rule is out.
    std::shared_ptr<SelectorList> selectors;
    // Filled only for lists of two up to kMaxExpandedParents selectors. Left empty otherwise,
    // which makes resolveNesting fall back to :is().
    std::vector<ComponentValues> parts; // its selectors one by one, for a short list
};

// A nested selector that starts with its only `&` under a short parent list is written once per
// parent selector rather than with :is(), so that its rightmost compound stays one the matcher's
// buckets can file; its specificity is then set back to that of :is().
constexpr size_t kMaxExpandedParents = 8;
// Caps how many selectors expansion may write for one nested rule. With eight parent selectors,
// eight nested selectors are expanded (8 * 8 = 64), and a ninth is written once with :is().
constexpr size_t kMaxExpandedSelectors = 64;

// `& & &` at every level would grow the desugared text exponentially; past this many component
// values the nested rule is dropped.
constexpr size_t kMaxDesugaredSize = 16384;

// Counts the contents of functions and blocks as well as the function or block itself: `:is(a)` is
// three, for the colon, the function and the identifier.
size_t componentCount(const ComponentValues& values) {
    size_t n = values.size();
    for (const auto& cv : values)
        n += componentCount(cv.children);
    return n;
}

bool isNestingToken(const ComponentValue& cv) {
    return cv.kind == ComponentValue::Kind::Token && cv.token.isDelim('&');
}

// Searches inside functions and blocks too, so `:not(&)` counts as naming the parent and gets no
// parent put in front of it.
bool containsNesting(const ComponentValues& values) {
    for (const auto& cv : values)
        if (isNestingToken(cv) || containsNesting(cv.children))
            return true;
    return false;
}

size_t nestingCount(const ComponentValues& values) {
    size_t n = 0;
    for (const auto& cv : values)
        n += isNestingToken(cv) ? 1 : nestingCount(cv.children);
    return n;
}

// Whitespace counts as the descendant combinator, so a selector has to be trimmed before it is
// tested for having none.
bool isCombinator(const ComponentValue& cv) {
    return cv.isWhitespace() || (cv.kind == ComponentValue::Kind::Token &&
                                 (cv.token.isDelim('>') || cv.token.isDelim('+') || cv.token.isDelim('~')));
}

// Whether a compound starting with this would need to come first (a type or universal selector).
bool isTypeLike(const ComponentValue& cv) {
    return cv.isToken(TokenType::Ident) ||
           (cv.kind == ComponentValue::Kind::Token && (cv.token.isDelim('*') || cv.token.isDelim('|')));
}

// Writes what stands for `&`: the parent's own selector when `direct`, `:is(<parent list>)` for
// any other parent, or `:scope` without one. `direct` is only legal with a parent, as it is read
// through the pointer unchecked; both callers see to that.
void appendParent(const NestingParent* parent, bool direct, ComponentValues& out) {
    if (direct) {
        out.insert(out.end(), parent->prelude.begin(), parent->prelude.end());
        return;
    }
    ComponentValue colon;
    colon.token.type = TokenType::Colon;
    out.push_back(colon);
    if (!parent) {
        // Outside any style rule `&` is the scoping root.
        ComponentValue scope;
        scope.token.type = TokenType::Ident;
        scope.token.value = "scope";
        out.push_back(scope);
        return;
    }
    ComponentValue is;
    is.kind = ComponentValue::Kind::Function;
    is.token.type = TokenType::Function;
    is.token.value = "is";
    is.children = parent->prelude;
    out.push_back(std::move(is));
}

// Copies `in` replacing each `&`. A lone parent selector is put in place as it is where that
// keeps its meaning (first in the selector, or one compound at a compound's start), which keeps
// the rightmost compound plain for the matcher's buckets.
void substituteNesting(const ComponentValues& in, const NestingParent* parent, ComponentValues& out) {
    // Both flags describe the position of the next component. With the parent `.a .b`, `& > c`
    // becomes `.a .b > c`, since the parent opens the selector. `.x &` becomes `.x :is(.a .b)`,
    // because writing the parent out would give `.x .a .b` and wrongly require `.a` to lie inside
    // `.x`.
    bool selectorStart = true, compoundStart = true;
    for (size_t i = 0; i < in.size(); ++i) {
        const ComponentValue& cv = in[i];
        if (isNestingToken(cv)) {
            bool nextTypeLike = i + 1 < in.size() && isTypeLike(in[i + 1]);
            // In the middle of a compound a single-compound parent can be joined on unless it
            // begins with a type selector, which has to come first: `.c&` under `.a` gives `.c.a`,
            // but under `div` it gives `.c:is(div)`.
            bool direct = parent && parent->count == 1 && !nextTypeLike &&
                          (selectorStart || (parent->singleCompound &&
                                             (compoundStart || !isTypeLike(parent->prelude.front()))));
            appendParent(parent, direct, out);
            selectorStart = compoundStart = false;
            continue;
        }
        if (cv.kind == ComponentValue::Kind::Token) {
            out.push_back(cv);
            bool comma = cv.isToken(TokenType::Comma);
            // Blanks leave selectorStart as it was, so an `&` after leading blanks or after `, `
            // still counts as the first thing in its selector.
            if (!cv.isWhitespace())
                selectorStart = comma;
            compoundStart = comma || isCombinator(cv);
            continue;
        }
        // The function or block is rebuilt around substituted children. The recursion begins with
        // fresh flags because its content is a selector list of its own: under `.a .b`, `:not(&)`
        // gives `:not(.a .b)`.
        ComponentValue copy;
        copy.kind = cv.kind;
        copy.token = cv.token;
        substituteNesting(cv.children, parent, copy.children);
        out.push_back(std::move(copy));
        selectorStart = compoundStart = false;
    }
}

// The flat selector list of a rule's prelude under its parent (null at the top level);
// `expandedFrom` gets, per selector written, the parent selector it was written for, or -1.
bool resolveNesting(const ComponentValues& prelude, const NestingParent* parent, ComponentValues& out,
                    std::vector<int>* expandedFrom = nullptr) {
    // The common top-level selector without `&` is copied through unchanged. False is returned for
    // an empty selector between commas or for output that has grown too large; `out` may then be
    // half written, and the callers drop the rule.
    if (!parent && !containsNesting(prelude)) {
        out = prelude;
        return true;
    }
    bool first = true;
    // Called before each selector written, not once per selector read, because an expanded
    // selector puts out several and each needs its own separator.
    auto comma = [&] {
        if (!first) {
            ComponentValue c;
            c.token.type = TokenType::Comma;
            out.push_back(c);
        }
        first = false;
    };
    size_t expanded = 0;
    for (const ComponentValues& selector : splitByComma(prelude)) {
        if (selector.empty())
            return false;
        // With the parent list `.a, .b`, the prelude `& .c, .d` is written as `.a .c, .b .c,
        // :is(.a, .b) .d`, and expandedFrom becomes 0, 1, -1. The `&` must come first, be the only
        // one and not be followed by a type selector. Callers that pass no expandedFrom get the
        // :is() form, since they could not set the specificity back.
        if (expandedFrom && parent && parent->count > 1 && parent->parts.size() == parent->count &&
            expanded + parent->count <= kMaxExpandedSelectors && isNestingToken(selector[0]) &&
            nestingCount(selector) == 1 && !(selector.size() > 1 && isTypeLike(selector[1]))) {
            for (size_t i = 0; i < parent->parts.size(); ++i) {
                comma();
                out.insert(out.end(), parent->parts[i].begin(), parent->parts[i].end());
                out.insert(out.end(), selector.begin() + 1, selector.end());
                // Exactly one entry goes in for each selector written, here and in the branch
                // below; parseStyleRule matches the entries to the parsed selectors by position.
                expandedFrom->push_back(static_cast<int>(i));
            }
            expanded += parent->count;
            // Measured after each selector over all the output so far, so the limit can be passed
            // by no more than what one selector adds, and the next nesting level starts from a
            // bounded parent.
            if (componentCount(out) > kMaxDesugaredSize)
                return false;
            continue;
        }
        comma();
        if (expandedFrom)
            expandedFrom->push_back(-1);
        if (!parent || containsNesting(selector)) {
            substituteNesting(selector, parent, out);
        } else {
            // Without `&` the selector is relative to the parent. Under `.a`, `.c` becomes `.a
            // .c`, where the blank is the descendant combinator; in `.a > .c` the blank merely
            // stands in front of the combinator that the nested selector brought along.
            appendParent(parent, parent->count == 1, out);
            ComponentValue space;
            space.token.type = TokenType::Whitespace;
            out.push_back(space);
            out.insert(out.end(), selector.begin(), selector.end());
        }
        if (componentCount(out) > kMaxDesugaredSize)
            return false;
    }
    return true;
}

// Declared ahead because parseStyleRule and this function call each other, one level deeper for
// each nested rule.
void parseNestedItems(std::string_view body, std::vector<BlockItem>& items, size_t from,
                      const NestingParent& parent, StyleSheet& sheet, int depth, std::vector<CssRule>& out);
bool scopePrelude(const ComponentValues& prelude, const StyleSheet& sheet, ScopeRule& scope,
                  const NestingParent* parent);
void addScopeDeclarations(std::string_view body, const StyleSheet& sheet, std::vector<CssRule>& children);

// A style rule with its block: the declarations before any nested rule belong to the rule; the
// nested rules follow it, flattened, in source order.
void parseStyleRule(const ComponentValues& prelude, std::string_view body, StyleSheet& sheet, int depth,
                    std::vector<CssRule>& out, const NestingParent* from = nullptr,
                    const std::vector<int>* expandedFrom = nullptr) {
    // `prelude` must already be free of nesting. An invalid selector list drops the rule with all
    // that is nested in it. `from` and `expandedFrom` are passed only for a nested rule, and
    // describe how resolveNesting wrote the prelude.
    if (depth > kMaxRuleNesting)
        return;
    auto selectors = parseSelectorList(prelude, sheet.namespaces);
    if (!selectors)
        return;
    // The correction goes by position, so it is made only when the parser returned as many
    // selectors as were written.
    if (from && expandedFrom && expandedFrom->size() == selectors->size()) {
        // Written per parent selector: the parent part counts with the list's highest specificity.
        auto unpack = [](uint32_t x) {
            // A specificity is three counts packed ten bits apart, with the highest-ranking on
            // top: one class and one type, (0, 1, 1), is 1 * 1024 + 1 = 1025.
            return std::array<int, 3>{int(x >> 20), int((x >> 10) & 1023), int(x & 1023)};
        };
        // Take the top-level parent `#a, .b` and the nested `& .c`. The second selector written is
        // `.b .c` with (0, 2, 0); taking off the part of `.b`, (0, 1, 0), and adding the list's
        // highest, (1, 0, 0), gives (1, 1, 0), the specificity of `:is(#a, .b) .c`.
        auto top = unpack(maxSpecificity(*from->selectors));
        for (size_t k = 0; k < selectors->size(); ++k) {
            int i = (*expandedFrom)[k];
            if (i < 0)
                continue;
            auto own = unpack((*selectors)[k].specificity),
                 part = unpack((*from->selectors)[static_cast<size_t>(i)].specificity);
            uint32_t packed = 0;
            for (int c = 0; c < 3; ++c) {
                // Each count is held within its ten bits; without the clamp a count over 1023
                // would spill into the next higher one, and a negative one would set bits all over
                // the word.
                int v = std::clamp(own[c] - part[c] + top[c], 0, 1023);
                packed = (packed << 10) | static_cast<uint32_t>(v);
            }
            (*selectors)[k].specificity = packed;
        }
    }
    auto list = std::make_shared<SelectorList>(std::move(*selectors));
    std::vector<BlockItem> items = parseABlocksContents(body);
    size_t i = 0;
    std::vector<Declaration> leading;
    // Stops at the first nested rule and leaves `i` there. The items before it have been moved
    // from, so parseNestedItems has to start at `i` and not at the beginning.
    for (; i < items.size() && !items[i].isRule; ++i)
        leading.push_back(std::move(items[i].declaration));
    CssRule rule;
    rule.type = CssRule::Type::Style;
    rule.selectors = list;
    rule.block = declarationBlockFrom(std::move(leading), sheet.baseUrl);
    // The rule goes out even when it has no declarations of its own, and before the nested rules
    // are read: where specificity is equal the later rule wins in the cascade, and the nested ones
    // come later in the source.
    out.push_back(std::move(rule));
    if (i == items.size())
        return;
    // Only nested rules read the parent's desugared prelude: most rules have none and skip the copies.
    NestingParent parent;
    // Trimmed before the loop below looks for combinators, as a blank at either end would
    // otherwise make a plain `.a ` look like a selector of several compounds.
    parent.prelude = trimWhitespace(prelude);
    parent.count = list->size();
    parent.singleCompound = parent.count == 1;
    for (const auto& cv : parent.prelude)
        parent.singleCompound = parent.singleCompound && !isCombinator(cv);
    for (const ComplexSelector& c : *list)
        parent.pseudoElement |= c.pseudoElement != PseudoElement::None;
    parent.selectors = std::move(list);
    // A single parent selector needs no parts, since substituteNesting can place it directly; a
    // longer list than the limit goes through :is().
    if (parent.count > 1 && parent.count <= kMaxExpandedParents)
        parent.parts = splitByComma(parent.prelude);
    parseNestedItems(body, items, i, parent, sheet, depth, out);
}

// Nested rules and, between them, runs of declarations: each run is a rule of the parent's own
// selectors (each keeping its specificity, as the reference browser has it).
void parseNestedItems(std::string_view body, std::vector<BlockItem>& items, size_t from,
                      const NestingParent& parent, StyleSheet& sheet, int depth, std::vector<CssRule>& out) {
    // `body` must be the text that `items` were parsed from, because the block offsets of the
    // rules index into it. `out` is the flat list of the enclosing rules, or the children of the
    // group being read.
    if (depth > kMaxRuleNesting)
        return;
    std::vector<Declaration> run;
    // Closes the current run of declarations as a rule. `.a { color: red; .b { ... } margin: 0 }`
    // yields `.a` with the colour, then `.a .b`, then `.a` again with the margin, so a late
    // declaration still comes after the nested rule in order. The clear puts the moved-from vector
    // back into a known empty state.
    auto flush = [&] {
        if (run.empty())
            return;
        CssRule rule;
        rule.type = CssRule::Type::Style;
        rule.selectors = parent.selectors;
        rule.block = declarationBlockFrom(std::move(run), sheet.baseUrl);
        out.push_back(std::move(rule));
        run.clear();
    };
    for (size_t i = from; i < items.size(); ++i) {
        BlockItem& item = items[i];
        if (!item.isRule) {
            run.push_back(std::move(item.declaration));
            continue;
        }
        // Done before the rule is even examined, so what came before it is written first, and a
        // rule that is then skipped still separates the runs on its two sides.
        flush();
        const Rule& r = item.rule;
        if (!r.hasBlock)
            continue;
        std::string_view inner = body.substr(r.blockStart, r.blockEnd - r.blockStart);
        if (r.kind == Rule::Kind::Qualified) {
            // Under a pseudo-element `&` matches nothing, and so do its nested rules.
            if (parent.pseudoElement)
                continue;
            ComponentValues prelude;
            std::vector<int> expandedFrom;
            // A failure here loses this nested rule alone; its siblings and the parent's later
            // declarations are still read.
            if (resolveNesting(r.prelude, &parent, prelude, &expandedFrom))
                parseStyleRule(prelude, inner, sheet, depth + 1, out, &parent, &expandedFrom);
            continue;
        }
        if (r.name == "scope") {
            // Its rules are scoped style rules, as at the top level.
            auto rootAndLimits = std::make_shared<ScopeRule>();
            if (!scopePrelude(trimWhitespace(r.prelude), sheet, *rootAndLimits, &parent))
                continue;
            CssRule rule;
            rule.type = CssRule::Type::Scope;
            bool imports = false;
            // Reads from `body` with the rule's own offsets, not from `inner`. The pointer handed
            // down stays valid when the rule takes over rootAndLimits below, because the object
            // itself lives on the heap and only its owner changes.
            rule.children = parseRules(body, r.blockStart, r.blockEnd, sheet, depth + 1, false, imports,
                                       rootAndLimits.get());
            // Has to follow the assignment of the children, which would overwrite the rule that
            // this call inserts at their front.
            addScopeDeclarations(inner, sheet, rule.children);
            rule.scope = std::move(rootAndLimits);
            out.push_back(std::move(rule));
            continue;
        }
        CssRule group;
        if (!groupRuleFrom(r, group))
            continue;
        // Inside a style rule a group may hold bare declarations as well as rules. `.a { @media
        // print { color: red } }` becomes a Media rule whose child is `.a { color: red }`, since
        // the same parent is passed down and each run of declarations takes its selectors.
        std::vector<BlockItem> groupItems = parseABlocksContents(inner);
        parseNestedItems(inner, groupItems, 0, parent, sheet, depth + 1, group.children);
        out.push_back(std::move(group));
    }
    flush();
}

// The prelude of @scope: `(<roots>)`, `to (<limits>)`, both, or neither. `&` in either is :scope
// (the limits' :scope is the root; the roots' is the enclosing scope's root). False when invalid.
bool scopePrelude(const ComponentValues& prelude, const StyleSheet& sheet, ScopeRule& scope,
                  const NestingParent* parent) {
    // Given `(.a) to (.b)`, the first block goes to `start` and the one after `to` goes to `end`;
    // a side that is not written keeps its null pointer. On failure `scope` may be partly filled,
    // and the callers discard it.
    std::vector<const ComponentValue*> items;
    for (const auto& cv : prelude)
        if (!cv.isWhitespace())
            items.push_back(&cv);
    // Under a style rule the roots are relative to it; the limits' `&` is always the root.
    auto selectors = [&](const ComponentValue* cv, std::shared_ptr<SelectorList>& out,
                         const NestingParent* relativeTo) {
        if (cv->kind != ComponentValue::Kind::Block || cv->token.type != TokenType::LeftParen)
            return false;
        ComponentValues resolved;
        if (!resolveNesting(trimWhitespace(cv->children), relativeTo, resolved))
            return false;
        auto list = parseSelectorList(resolved, sheet.namespaces);
        if (!list)
            return false;
        out = std::make_shared<SelectorList>(std::move(*list));
        return true;
    };
    size_t i = 0;
    if (i < items.size() && items[i]->kind == ComponentValue::Kind::Block) {
        if (!selectors(items[i], scope.start, parent))
            return false;
        ++i;
    }
    if (i < items.size()) {
        // Exactly two items have to remain, the word `to` and one block. The size test also
        // guarantees that items[i + 1] exists before it is read.
        if (!items[i]->isToken(TokenType::Ident) || !items[i]->token.isIdent("to") || i + 2 != items.size())
            return false;
        if (!selectors(items[i + 1], scope.end, nullptr))
            return false;
        i += 2;
    }
    return i == items.size();
}

// A style rule's selectors under @scope: relative to the root (a descendant of it, or what a
// leading combinator says) unless they name :scope or `&`; `&` is the root without specificity.
ComponentValues whereScope() {
    ComponentValue colon;
    colon.token.type = TokenType::Colon;
    ComponentValue scope;
    scope.token.type = TokenType::Ident;
    scope.token.value = "scope";
    ComponentValue where;
    where.kind = ComponentValue::Kind::Function;
    where.token.type = TokenType::Function;
    where.token.value = "where";
    where.children = {colon, scope};
    ComponentValue whereColon = colon;
    return {whereColon, where};
}

// Decides whether a selector places itself relative to the root. Functions are searched too, so
// `:not(:scope) > .c` counts as naming the root and gets no prefix.
bool namesScope(const ComponentValues& values) {
    for (size_t k = 0; k < values.size(); ++k) {
        if (isNestingToken(values[k]))
            return true;
        if (values[k].isToken(TokenType::Colon) && k + 1 < values.size() &&
            values[k + 1].isToken(TokenType::Ident) && values[k + 1].token.isIdent("scope"))
            return true;
        if (namesScope(values[k].children))
            return true;
    }
    return false;
}

// Only `&` is replaced: `& > .c` becomes `:where(:scope) > .c`. A `:scope` that the sheet wrote
// itself is copied as it is and so keeps the specificity of a pseudo-class.
void replaceNestingWithRoot(const ComponentValues& in, ComponentValues& out) {
    for (const ComponentValue& cv : in) {
        if (isNestingToken(cv)) {
            ComponentValues root = whereScope();
            out.insert(out.end(), root.begin(), root.end());
            continue;
        }
        ComponentValue copy;
        copy.kind = cv.kind;
        copy.token = cv.token;
        replaceNestingWithRoot(cv.children, copy.children);
        out.push_back(std::move(copy));
    }
}

// Declarations written directly in an @scope block: a rule of :where(:scope), ahead of the
// block's rules.
void addScopeDeclarations(std::string_view body, const StyleSheet& sheet, std::vector<CssRule>& children) {
    // Parses the block a second time, now keeping the declarations and ignoring the rules, the
    // reverse of what parseRules does for a scope. All of them end up in one rule, wherever they
    // stood in the block; a block without any adds no rule.
    std::vector<Declaration> declarations;
    for (BlockItem& item : parseABlocksContents(body))
        if (!item.isRule)
            declarations.push_back(std::move(item.declaration));
    if (declarations.empty())
        return;
    auto selectors = parseSelectorList(whereScope(), sheet.namespaces);
    if (!selectors)
        return;
    CssRule rule;
    rule.type = CssRule::Type::Style;
    rule.selectors = std::make_shared<SelectorList>(std::move(*selectors));
    rule.block = declarationBlockFrom(std::move(declarations), sheet.baseUrl);
    children.insert(children.begin(), std::move(rule));
}

// Makes each selector of the list explicit about the root: `.a, > .b, & .c` becomes
// `:where(:scope) .a, :where(:scope) > .b, :where(:scope) .c`. As :where() adds no specificity,
// the prefix leaves the selector weighing what it did as written.
ComponentValues scopedSelectors(const ComponentValues& prelude) {
    ComponentValues out;
    bool first = true;
    for (const ComponentValues& selector : splitByComma(prelude)) {
        if (!first) {
            ComponentValue comma;
            comma.token.type = TokenType::Comma;
            out.push_back(comma);
        }
        first = false;
        ComponentValues trimmed = trimWhitespace(selector);
        if (namesScope(trimmed)) {
            replaceNestingWithRoot(trimmed, out);
            continue;
        }
        ComponentValues root = whereScope();
        out.insert(out.end(), root.begin(), root.end());
        ComponentValue space;
        space.token.type = TokenType::Whitespace;
        out.push_back(space);
        out.insert(out.end(), trimmed.begin(), trimmed.end());
    }
    return out;
}

// Runs on several threads at once when called from parseRuleRunSliced. It may therefore only read
// `sheet`, and `out` has to belong to the calling slice; a write to the sheet anywhere below this
// call would be a data race.
void parseQualifiedRule(const Rule& r, std::string_view text, StyleSheet& sheet, int depth,
                        std::vector<CssRule>& out, const ScopeRule* scope) {
    std::string_view body = text.substr(r.blockStart, r.blockEnd - r.blockStart);
    ComponentValues prelude;
    if (scope) {
        prelude = scopedSelectors(r.prelude);
        parseStyleRule(prelude, body, sheet, depth, out);
    } else if (!containsNesting(r.prelude)) {
        parseStyleRule(r.prelude, body, sheet, depth, out); // nothing to desugar: no copy
    } else if (resolveNesting(r.prelude, nullptr, prelude)) {
        parseStyleRule(prelude, body, sheet, depth, out);
    }
}

// A long sheet is read in slices, the first on the calling thread and the others on threads of
// their own, and joined in order: a page's sheet of tens of thousands of rules held its first style
// pass about 0.2 s on one thread.
constexpr size_t kMaxSlices = 4;

// The sheet being parsed on this thread takes at most this many slices.
thread_local size_t sliceLimit = kMaxSlices;

size_t sliceCount() {
    // hardware_concurrency may return 0 when the number is not known, and the clamp makes that 1.
    // sliceLimit must be at least 1 for the bounds to be valid, which parseStyleSheet ensures. It
    // is a per-thread variable, so this is called on the thread parsing the sheet and not from a
    // worker, which would see its own default.
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, sliceLimit);
}

// Runs parseSlice(0 .. count - 1), all but the first on threads of their own; rethrows a slice's
// exception once every slice is done.
template <typename ParseSlice> void parseSlices(size_t count, const ParseSlice& parseSlice) {
    // The closures passed in refer to locals of the caller, so no worker may outlive this call.
    // That holds even when slice 0 throws: the destructor of a future obtained from std::async
    // waits for its task, so unwinding this vector joins the workers first.
    std::vector<std::future<void>> workers;
    std::vector<size_t> inlined;
    for (size_t slice = 1; slice < count; ++slice) {
        try {
            workers.push_back(std::async(std::launch::async, parseSlice, slice));
        } catch (const std::system_error&) {
            inlined.push_back(slice); // no thread to be had: parsed here after the first slice
        }
    }
    parseSlice(0);
    for (size_t slice : inlined)
        parseSlice(slice);
    // get() waits and rethrows what the slice threw. If one throws, the futures after it are still
    // waited for as the vector is destroyed.
    for (auto& worker : workers)
        worker.get();
}

// A run of this many style rules or more is parsed in slices. A style rule reads only the sheet's
// namespaces and base URL, which no rule of the run changes (only at-rules do).
constexpr size_t kSlicedRuleRun = 4096;

void parseRuleRunSliced(const std::vector<Rule>& rules, size_t from, size_t to, std::string_view text,
                        StyleSheet& sheet, int depth, std::vector<CssRule>& out) {
    // Rounding up makes the slices cover the whole run: 4097 rules in 4 slices give 1025, 1025,
    // 1025 and 1022, the last cut short by `to`.
    const size_t slices = sliceCount();
    const size_t per = (to - from + slices - 1) / slices;
    std::vector<std::vector<CssRule>> parts(slices);
    // Every slice fills its own vector and only reads the rules and the text, so no lock is
    // needed, and joining by index restores source order whichever slice finishes first.
    parseSlices(slices, [&](size_t slice) {
        const size_t end = std::min(to, from + (slice + 1) * per);
        for (size_t i = from + slice * per; i < end; ++i)
            parseQualifiedRule(rules[i], text, sheet, depth, parts[slice], nullptr);
    });
    // Counts what `out` already holds from earlier rules, so that the reserve covers everything
    // and the joining loop does not reallocate.
    size_t total = out.size();
    for (const auto& part : parts)
        total += part.size();
    out.reserve(total);
    for (auto& part : parts)
        std::move(part.begin(), part.end(), std::back_inserter(out));
}

// A sheet this long has its top level read in slices too, each cut just after a `}`. A slice's
// rules are the whole sheet's when the slice before it (itself sound) ends with a rule whose block
// that `}` closes: the whole reading then stands at the top level there as well (a `}` in a comment,
// a string, an escape, a URL or a nested block leaves the slice's last block unclosed instead).
// At the first unsound cut the rest, from the last sound one, is read in one piece.
constexpr size_t kSlicedSheetBytes = 256 * 1024;

// Gives the same list as parseAStylesheet on the whole text, with block offsets counted from the
// start of `text`. Short sheets, and sheets limited to one slice, take the direct route.
std::vector<Rule> parseAStylesheetSliced(std::string_view text) {
    const size_t slices = sliceCount();
    if (text.size() < kSlicedSheetBytes || slices == 1)
        return parseAStylesheet(text);
    // A `}` ending a line most often ends a rule at the top level; any `}` else.
    std::vector<size_t> cuts{0};
    for (size_t slice = 1; slice < slices; ++slice) {
        // The nominal cuts are evenly spaced: 1,000,000 bytes in 4 slices are searched from
        // 250,000, 500,000 and 750,000. The maximum keeps the cuts rising when an earlier search
        // ran past the next nominal point.
        const size_t from = std::max(cuts.back(), slice * text.size() / slices);
        // The line-ending brace is looked for only within the next 64 KiB, so a sheet written on a
        // single line does not have all its remaining text scanned for it before the fallback is
        // tried.
        size_t at = text.substr(0, std::min(text.size(), from + kSlicedSheetBytes / 4)).find("}\n", from);
        if (at == std::string_view::npos)
            at = text.find('}', from);
        // With no brace left, or one that ends the text, there is nothing to put in a further
        // slice. The cuts found so far are used, and there are simply fewer slices than planned.
        if (at == std::string_view::npos || at + 1 >= text.size())
            break;
        cuts.push_back(at + 1);
    }
    cuts.push_back(text.size());
    const size_t count = cuts.size() - 1;
    std::vector<std::vector<Rule>> parts(count);
    parseSlices(count, [&](size_t slice) {
        parts[slice] = parseAStylesheet(text.substr(cuts[slice], cuts[slice + 1] - cuts[slice]));
    });
    std::vector<Rule> out;
    // The blocks of a slice are numbered from its own start: a block at 10 in a slice cut at
    // 250,001 lies at 250,011 in the sheet. Without the shift the callers would cut rule bodies
    // out of the wrong place.
    auto append = [&out](std::vector<Rule>& rules, size_t offset) {
        for (Rule& rule : rules) {
            rule.blockStart += offset;
            rule.blockEnd += offset;
            out.push_back(std::move(rule));
        }
    };
    for (size_t slice = 0; slice < count; ++slice) {
        const std::vector<Rule>& rules = parts[slice];
        const size_t length = cuts[slice + 1] - cuts[slice];
        // The block of the last rule has to end one character before the slice does, which is
        // where the `}` of the cut stands. The final slice needs no such test, as it ends with the
        // sheet. After a failure the results of the later slices are ignored, because they may
        // have begun in the middle of a block.
        if (slice + 1 < count &&
            (rules.empty() || !rules.back().hasBlock || rules.back().blockEnd + 1 != length)) {
            // Its end is no sound cut: from its start (a sound one) the rest is read in one piece.
            std::vector<Rule> rest = parseAStylesheet(text.substr(cuts[slice]));
            append(rest, cuts[slice]);
            break;
        }
        append(parts[slice], cuts[slice]);
    }
    return out;
}

// Returns the rules of source[begin, end) in source order. Past the depth limit the list is empty,
// so a group that deep stays in the tree without children. @namespace acts on the sheet as the
// loop reaches it, and so affects only the selectors parsed after it.
std::vector<CssRule> parseRules(std::string_view source, size_t begin, size_t end, StyleSheet& sheet,
                                int depth, bool topLevel, bool& importsAllowed, const ScopeRule* scope) {
    std::vector<CssRule> out;
    if (depth > kMaxRuleNesting)
        return out;
    std::string_view text = source.substr(begin, end - begin);
    std::vector<Rule> rules;
    if (scope) {
        // A scope's block mixes declarations (its root's) with rules, as a style rule's does.
        for (BlockItem& item : parseABlocksContents(text))
            if (item.isRule)
                rules.push_back(std::move(item.rule));
    } else {
        rules = topLevel ? parseAStylesheetSliced(text) : parseAListOfRules(text);
    }
    // The end of the run of style rules last measured, so that a short run is measured once.
    size_t runMeasured = 0;
    for (size_t k = 0; k < rules.size(); ++k) {
        Rule& r = rules[k];
        auto body = [&] { return text.substr(r.blockStart, r.blockEnd - r.blockStart); };
        if (r.kind == Rule::Kind::Qualified) {
            // The first style rule ends the part of the sheet where @import is accepted; an
            // @import further down is skipped.
            importsAllowed = false;
            // Slicing is for the top level outside any scope: parseRuleRunSliced passes no scope
            // on, and nested lists are read on whichever thread reached them.
            if (topLevel && !scope && k >= runMeasured) {
                size_t runEnd = k;
                while (runEnd < rules.size() && rules[runEnd].kind == Rule::Kind::Qualified)
                    ++runEnd;
                runMeasured = runEnd;
                if (runEnd - k >= kSlicedRuleRun) {
                    parseRuleRunSliced(rules, k, runEnd, text, sheet, depth, out);
                    // The loop's own increment then moves on to the rule after the run: for a run
                    // from 10 up to 5010, `k` becomes 5009 here and 5010 next.
                    k = runEnd - 1;
                    continue;
                }
            }
            parseQualifiedRule(r, text, sheet, depth, out, scope);
            continue;
        }
        const std::string& name = r.name;
        if (name == "charset")
            continue;
        // Accepted only at the top level, ahead of the rules that clear importsAllowed, and only
        // when it ends in a semicolon and not in a block.
        if (name == "import") {
            if (!topLevel || !importsAllowed || r.hasBlock)
                continue;
            // AD-HOC: there is no loader for imported sheets; the rule is kept but brings no rules.
            CssRule rule;
            rule.type = CssRule::Type::Import;
            ComponentValues prelude = trimWhitespace(r.prelude);
            // The first item is the address and all that follows it is stored as the condition;
            // begin() + 1 needs a prelude that is not empty.
            if (!prelude.empty()) {
                if (prelude[0].isToken(TokenType::Url) || prelude[0].isToken(TokenType::String))
                    rule.name = prelude[0].token.value;
                rule.condition.assign(prelude.begin() + 1, prelude.end());
            }
            out.push_back(std::move(rule));
            continue;
        }
        // Leaves no CssRule behind and only records the namespace, with a later rule for the same
        // prefix replacing the earlier one. Being limited to the top level is also what lets the
        // slices of a run read the map without a lock, as nothing nested in a style rule can
        // change it.
        if (name == "namespace") {
            if (!topLevel || r.hasBlock)
                continue;
            ComponentValues prelude = trimWhitespace(r.prelude);
            std::vector<const ComponentValue*> items;
            for (const auto& cv : prelude)
                if (!cv.isWhitespace())
                    items.push_back(&cv);
            // By the CSS syntax rules an unquoted url(...) arrives as one Url token, while
            // url("...") arrives as a function with a string inside, so both shapes have to be
            // looked for.
            auto uriOf = [](const ComponentValue* cv) -> std::optional<std::string> {
                if (cv->isToken(TokenType::String) || cv->isToken(TokenType::Url))
                    return cv->token.value;
                if (cv->isFunction("url")) {
                    ComponentValues inner = trimWhitespace(cv->children);
                    if (inner.size() == 1 && inner[0].isToken(TokenType::String))
                        return inner[0].token.value;
                }
                return std::nullopt;
            };
            // One item sets the default namespace, as in `@namespace "uri"`; an identifier and an
            // address bind a prefix. Any other shape is ignored.
            if (items.size() == 1) {
                if (auto uri = uriOf(items[0]))
                    sheet.namespaces.defaultNamespace = *uri;
            } else if (items.size() == 2 && items[0]->isToken(TokenType::Ident)) {
                if (auto uri = uriOf(items[1]))
                    sheet.namespaces.prefixes[items[0]->token.value] = *uri;
            }
            continue;
        }
        importsAllowed = false;
        // Of the at-rules that get this far without a block only @layer means something: `@layer
        // a, b;` declares the order of its layers and may list several names.
        if (!r.hasBlock) {
            if (name == "layer") {
                bool ok;
                auto names = layerNameList(trimWhitespace(r.prelude), ok);
                if (!ok || names.empty())
                    continue;
                CssRule rule;
                rule.type = CssRule::Type::LayerStatement;
                rule.layerNames = std::move(names);
                out.push_back(std::move(rule));
            }
            continue;
        }
        // The offsets in `r` count from `begin`, while the recursive call wants offsets into
        // `source`: with begin at 100 and a block at 20, the children start at 120.
        size_t childBegin = begin + r.blockStart, childEnd = begin + r.blockEnd;
        if (name == "scope") {
            auto rootAndLimits = std::make_shared<ScopeRule>();
            // A plain pointer to the enclosing scope, which does not own it. The enclosing rule
            // holds that ScopeRule through a shared_ptr, so its address stays the same when the
            // rule is moved into its list, but the pointer must not be used once that rule is
            // gone.
            rootAndLimits->parent = scope;
            if (!scopePrelude(trimWhitespace(r.prelude), sheet, *rootAndLimits, nullptr))
                continue;
            CssRule rule;
            rule.type = CssRule::Type::Scope;
            bool nestedImports = false;
            rule.children = parseRules(source, childBegin, childEnd, sheet, depth + 1, false, nestedImports,
                                       rootAndLimits.get());
            addScopeDeclarations(body(), sheet, rule.children);
            rule.scope = std::move(rootAndLimits);
            out.push_back(std::move(rule));
            continue;
        }
        // False also covers @property, @font-face and @keyframes, which are tried next, and a
        // @layer or @container block that is invalid, which matches none of the names below and is
        // dropped.
        if (CssRule rule; groupRuleFrom(r, rule)) {
            bool nestedImports = false;
            // `scope` is handed on, so that style rules inside an @media within an @scope are
            // still made relative to the scope's root.
            rule.children =
                parseRules(source, childBegin, childEnd, sheet, depth + 1, false, nestedImports, scope);
            out.push_back(std::move(rule));
            continue;
        }
        if (name == "property") {
            // A registration needs a syntax and inherits, and an initial value unless any value goes.
            ComponentValues prelude = trimWhitespace(r.prelude);
            if (prelude.size() != 1 || !prelude[0].isToken(TokenType::Ident) ||
                prelude[0].token.value.rfind("--", 0) != 0)
                continue;
            CssRule rule;
            rule.type = CssRule::Type::Property;
            rule.name = prelude[0].token.value;
            // The loop sets these flags as it meets each usable descriptor; whether the
            // registration stands is decided once, after all of them are read, so their order in
            // the block does not matter.
            bool syntax = false, universal = false, inherits = false, initial = false;
            for (Declaration& d : parseAListOfDeclarations(body())) {
                ComponentValues v = trimWhitespace(d.value);
                if (d.name == "syntax" && v.size() == 1 && v[0].isToken(TokenType::String)) {
                    syntax = true;
                    const std::string& text = v[0].token.value;
                    // Blanks around the syntax are ignored, so " * " is the universal syntax as
                    // well. For a string of blanks the first search finds nothing, and the test on
                    // `a` keeps substr from being called with it.
                    size_t a = text.find_first_not_of(" \t\n"), b = text.find_last_not_of(" \t\n");
                    universal = a != std::string::npos && text.substr(a, b - a + 1) == "*";
                } else if (d.name == "inherits" && v.size() == 1 &&
                           (v[0].token.isIdent("true") || v[0].token.isIdent("false"))) {
                    inherits = true;
                } else if (d.name == "initial-value") {
                    initial = true;
                } else {
                    // Skips the push below, so descriptors that are unknown or have a malformed
                    // value are not stored and do not count toward the required ones.
                    continue;
                }
                rule.descriptors.push_back(std::move(d));
            }
            // A syntax of "<length>" with `inherits: false` but no initial-value is dropped here;
            // with the syntax "*" the same block is kept.
            if (!syntax || !inherits || (!initial && !universal))
                continue;
            out.push_back(std::move(rule));
            continue;
        }
        if (name == "font-face") {
            CssRule rule;
            rule.type = CssRule::Type::FontFace;
            rule.descriptors = parseAListOfDeclarations(body());
            out.push_back(std::move(rule));
            continue;
        }
        if (name == "keyframes" || name == "-webkit-keyframes") {
            ComponentValues prelude = trimWhitespace(r.prelude);
            if (prelude.size() != 1)
                continue;
            const ComponentValue& n = prelude[0];
            if (!(n.isToken(TokenType::Ident) || n.isToken(TokenType::String)))
                continue;
            // These words are refused only as identifiers; a quoted "none" is a string and remains
            // a legal name.
            if (n.isToken(TokenType::Ident) && (n.token.isIdent("none") || n.token.isIdent("initial")))
                continue;
            CssRule rule;
            rule.type = CssRule::Type::Keyframes;
            rule.name = n.token.value;
            parseKeyframes(body(), rule, sheet.baseUrl);
            out.push_back(std::move(rule));
            continue;
        }
        // Unknown at-rules are dropped.
    }
    return out;
}

// Media queries: one query of a list.
bool evaluateFeature(const ComponentValues& inner, const Device& d) {
    // Takes the content of one pair of parentheses. False means either that the feature does not
    // match or that it could not be read, so evaluateConditionItem asks knownFeature first to keep
    // the two apart.
    ComponentValues v = trimWhitespace(inner);
    std::vector<const ComponentValue*> items;
    for (const auto& cv : v)
        if (!cv.isWhitespace())
            items.push_back(&cv);
    if (items.empty())
        return false;
    // Range syntax: groups separated by comparison operators ("400px <= width <= 1100px").
    {
        // There is always one group more than there are operators: `400px <= width <= 1100px`
        // gives the groups 400px, width and 1100px with two `<=` between them. Neighbouring
        // operator characters are joined, since `<=` arrives as two separate delimiters.
        std::vector<std::vector<const ComponentValue*>> groups(1);
        std::vector<std::string> ops;
        bool inOp = false;
        for (const ComponentValue* cv : items) {
            bool opChar = cv->kind == ComponentValue::Kind::Token && cv->token.type == TokenType::Delim &&
                          (cv->token.delim == '<' || cv->token.delim == '>' || cv->token.delim == '=');
            if (opChar) {
                if (!inOp)
                    ops.emplace_back(), groups.emplace_back();
                ops.back() += static_cast<char>(cv->token.delim);
                inOp = true;
            } else {
                groups.back().push_back(cv);
                inOp = false;
            }
        }
        if (!ops.empty()) {
            for (auto& g : groups)
                if (g.size() != 1)
                    return false;
            // With three groups the feature is in the middle. With two it is on whichever side has
            // the identifier: 0 for `width >= 400px`, 1 for `400px <= width`.
            size_t featureAt = groups.size() == 3 ? 1 : groups[0][0]->isToken(TokenType::Ident) ? 0 : 1;
            if (!groups[featureAt][0]->isToken(TokenType::Ident))
                return false;
            std::string feature = asciiLowercase(groups[featureAt][0]->token.value);
            ComputeContext rctx;
            rctx.viewportWidth = d.viewportWidth;
            rctx.viewportHeight = d.viewportHeight;
            rctx.fontSize = rctx.parentFontSize = d.queryFontSize;
            rctx.rootFontSize = d.queryRootFontSize;
            double have;
            if (feature == "width")
                have = d.viewportWidth;
            else if (feature == "height")
                have = d.viewportHeight;
            else if (feature == "resolution")
                have = d.devicePixelRatio;
            else if (feature == "aspect-ratio")
                have = d.viewportHeight > 0 ? d.viewportWidth / d.viewportHeight : 0;
            else
                return false;
            auto valueOf = [&](const ComponentValue* cv) -> std::optional<double> {
                if (feature == "resolution") {
                    if (cv->isToken(TokenType::Dimension) &&
                        (cv->token.isIdent("x") || equalsIgnoringAsciiCase(cv->token.value, "dppx") ||
                         equalsIgnoringAsciiCase(cv->token.value, "x")))
                        return cv->token.number;
                    return std::nullopt;
                }
                if (feature == "aspect-ratio")
                    return cv->isToken(TokenType::Number) ? std::optional<double>(cv->token.number)
                                                          : std::nullopt;
                // A percentage is refused because a media feature offers nothing for it to be a
                // percentage of.
                auto l = evaluateLength(*cv, rctx, false);
                if (!l || l->hasPercent)
                    return std::nullopt;
                return l->px;
            };
            auto test = [](double a, const std::string& op, double b) {
                if (op == "<")
                    return a < b;
                if (op == "<=")
                    return a <= b;
                if (op == ">")
                    return a > b;
                if (op == ">=")
                    return a >= b;
                // Values that come from a division or a unit conversion may differ in the last
                // bits, so equality allows a tiny difference.
                if (op == "=")
                    return std::fabs(a - b) < 1e-9;
                return false;
            };
            bool result = true;
            // Each operator is tested between its two neighbours, with the actual value standing
            // in for the feature's group. For `400px <= width <= 1100px` at a width of 800, the
            // first step tests 400 <= 800 and the second 800 <= 1100. One failing step makes the
            // whole range false.
            for (size_t k = 0; k < ops.size(); ++k) {
                const ComponentValue* left = groups[k][0];
                const ComponentValue* right = groups[k + 1][0];
                double a, b;
                if (k == featureAt) {
                    auto v = valueOf(right);
                    if (!v)
                        return false;
                    a = have, b = *v;
                } else {
                    auto v = valueOf(left);
                    if (!v)
                        return false;
                    a = *v, b = have;
                }
                result = result && test(a, ops[k], b);
            }
            return result;
        }
    }
    if (!items[0]->isToken(TokenType::Ident))
        return false;
    std::string name = asciiLowercase(items[0]->token.value);
    ComputeContext ctx;
    ctx.viewportWidth = d.viewportWidth;
    ctx.viewportHeight = d.viewportHeight;
    ctx.fontSize = ctx.parentFontSize = d.queryFontSize;
    ctx.rootFontSize = d.queryRootFontSize;
    auto length = [&](const ComponentValue* cv) -> std::optional<double> {
        auto l = evaluateLength(*cv, ctx, false);
        if (!l || l->hasPercent)
            return std::nullopt;
        return l->px;
    };
    // Converts the written value to the unit in which `actual` reports the feature, and returns
    // nothing when the value is of the wrong kind. Resolutions become device pixels per CSS pixel,
    // of which 96dpi make one: 192dpi is 2.
    auto value = [&](const std::string& feature, const ComponentValue* cv) -> std::optional<double> {
        if (feature == "width" || feature == "height" || feature == "device-width" ||
            feature == "device-height")
            return length(cv);
        if (feature == "resolution") {
            if (!cv->isToken(TokenType::Dimension))
                return std::nullopt;
            std::string u = asciiLowercase(cv->token.value);
            if (u == "dppx" || u == "x")
                return cv->token.number;
            if (u == "dpi")
                return cv->token.number / 96;
            if (u == "dpcm")
                return cv->token.number * 2.54 / 96;
            return std::nullopt;
        }
        if (feature == "-webkit-device-pixel-ratio" || feature == "device-pixel-ratio") {
            if (cv->isToken(TokenType::Number))
                return cv->token.number;
            return std::nullopt;
        }
        if (feature == "aspect-ratio") {
            if (cv->isToken(TokenType::Number))
                return cv->token.number;
            return std::nullopt;
        }
        return std::nullopt;
    };
    // A viewport without height has the ratio 0, which avoids a division by zero. Features without
    // a numeric value return nothing, which makes any numeric comparison with them false.
    auto actual = [&](const std::string& feature) -> std::optional<double> {
        if (feature == "width" || feature == "device-width")
            return d.viewportWidth;
        if (feature == "height" || feature == "device-height")
            return d.viewportHeight;
        if (feature == "resolution" || feature == "-webkit-device-pixel-ratio" ||
            feature == "device-pixel-ratio")
            return d.devicePixelRatio;
        if (feature == "aspect-ratio")
            return d.viewportHeight > 0 ? d.viewportWidth / d.viewportHeight : 0;
        return std::nullopt;
    };
    // The form without a value, such as `(hover)`, asks whether the feature is anything other than
    // zero or none. So `(width)` is true for any viewport that is not zero wide, and features
    // whose fixed state here is none or no preference answer false.
    if (items.size() == 1) {
        if (name == "hover" || name == "any-hover")
            return !d.coarsePointer;
        if (name == "pointer" || name == "any-pointer")
            return true;
        if (name == "color")
            return true;
        if (name == "grid" || name == "monochrome" || name == "prefers-reduced-motion" ||
            name == "inverted-colors" || name == "forced-colors" || name == "prefers-contrast" ||
            name == "prefers-reduced-transparency")
            return false;
        if (auto a = actual(name))
            return *a != 0;
        if (name == "orientation" || name == "display-mode" || name == "prefers-color-scheme" ||
            name == "scan")
            return true;
        return false;
    }
    if (items.size() >= 3 && items[1]->isToken(TokenType::Colon)) {
        const ComponentValue* val = items[2];
        // A ratio written as `16 / 9` takes five items: name, colon, number, slash, number. A zero
        // denominator is refused before the division.
        if (items.size() == 5 && items[3]->kind == ComponentValue::Kind::Token &&
            items[3]->token.isDelim('/')) {
            if (!val->isToken(TokenType::Number) || !items[4]->isToken(TokenType::Number) ||
                items[4]->token.number == 0)
                return false;
            double ratio = val->token.number / items[4]->token.number;
            double a = d.viewportHeight > 0 ? d.viewportWidth / d.viewportHeight : 0;
            if (name == "aspect-ratio")
                return std::fabs(a - ratio) < 1e-9;
            if (name == "min-aspect-ratio")
                return a >= ratio;
            if (name == "max-aspect-ratio")
                return a <= ratio;
            return false;
        }
        if (items.size() != 3)
            return false;
        // Keyword values. Hover and pointer both follow coarsePointer, so a coarse device reports
        // `hover: none` together with `pointer: coarse`. A square viewport counts as portrait.
        if (val->isToken(TokenType::Ident)) {
            std::string k = asciiLowercase(val->token.value);
            if (name == "hover" || name == "any-hover")
                return k == (d.coarsePointer ? "none" : "hover");
            if (name == "pointer" || name == "any-pointer")
                return k == (d.coarsePointer ? "coarse" : "fine");
            if (name == "orientation")
                return k == (d.viewportHeight >= d.viewportWidth ? "portrait" : "landscape");
            // From here to the end of the keywords the answers are constants and read nothing from
            // the Device; supporting a dark scheme or reduced motion would need a field there
            // first.
            if (name == "prefers-color-scheme")
                return k == "light";
            if (name == "prefers-reduced-motion")
                return k == "no-preference";
            if (name == "prefers-contrast")
                return k == "no-preference";
            if (name == "forced-colors")
                return k == "none";
            if (name == "display-mode")
                return k == "browser";
            if (name == "scripting")
                return k == "enabled";
            if (name == "update")
                return k == "fast";
            if (name == "color-gamut")
                return k == "srgb";
            if (name == "dynamic-range" || name == "video-dynamic-range")
                return k == "standard";
            if (name == "inverted-colors")
                return k == "none";
            return false;
        }
        // Splits off the bound so that `value` and `actual` need to know only the bare names:
        // `min-width` becomes `width` with cmp -1, and `-webkit-min-device-pixel-ratio` becomes
        // `-webkit-device-pixel-ratio`. Both bounds are inclusive, so `min-width: 600px` matches
        // at exactly 600.
        std::string feature = name;
        int cmp = 0; // -1 min, 1 max
        if (name.rfind("min-", 0) == 0)
            feature = name.substr(4), cmp = -1;
        else if (name.rfind("max-", 0) == 0)
            feature = name.substr(4), cmp = 1;
        else if (name.rfind("-webkit-min-", 0) == 0)
            feature = "-webkit-" + name.substr(12), cmp = -1;
        else if (name.rfind("-webkit-max-", 0) == 0)
            feature = "-webkit-" + name.substr(12), cmp = 1;
        auto want = value(feature, val);
        auto have = actual(feature);
        if (!want || !have)
            return false;
        if (name == "color" || name == "min-color" || name == "max-color")
            return false;
        if (cmp < 0)
            return *have >= *want;
        if (cmp > 0)
            return *have <= *want;
        return std::fabs(*have - *want) < 1e-9;
    }
    return false;
}

// Conditions are three-valued: an unknown feature, or a known one with a value of the wrong
// kind, is unknown; "not" keeps unknown, and a query that ends unknown is false.
enum class Tri : uint8_t { False, True, Unknown };

Tri tri(bool b) {
    return b ? Tri::True : Tri::False;
}
Tri triNot(Tri t) {
    return t == Tri::Unknown ? t : tri(t == Tri::False);
}
// One false operand settles the result whatever the unknown one might be; unknown survives only
// when no operand is false. triOr mirrors this, with true as the value that settles it.
Tri triAnd(Tri a, Tri b) {
    if (a == Tri::False || b == Tri::False)
        return Tri::False;
    return a == Tri::True && b == Tri::True ? Tri::True : Tri::Unknown;
}
Tri triOr(Tri a, Tri b) {
    if (a == Tri::True || b == Tri::True)
        return Tri::True;
    return a == Tri::False && b == Tri::False ? Tri::False : Tri::Unknown;
}

// Whether the engine knows the feature of a parenthesised media feature and, for the length
// features in the plain form, whether its value is a length.
bool knownFeature(const ComponentValues& inner, const Device& d) {
    std::vector<const ComponentValue*> items;
    for (const auto& cv : inner)
        if (!cv.isWhitespace())
            items.push_back(&cv);
    // The first identifier is the name whichever form is used: in `400px <= width` the length
    // before it is a dimension token and is passed over.
    const ComponentValue* nameToken = nullptr;
    for (const ComponentValue* cv : items)
        if (cv->isToken(TokenType::Ident)) {
            nameToken = cv;
            break;
        }
    if (!nameToken)
        return false;
    std::string name = asciiLowercase(nameToken->token.value);
    std::string base = name;
    if (base.rfind("min-", 0) == 0 || base.rfind("max-", 0) == 0)
        base = base.substr(4);
    else if (base.rfind("-webkit-min-", 0) == 0 || base.rfind("-webkit-max-", 0) == 0)
        base = "-webkit-" + base.substr(12);
    static const char* const kKnown[] = {"width",
                                         "height",
                                         "device-width",
                                         "device-height",
                                         "resolution",
                                         "-webkit-device-pixel-ratio",
                                         "device-pixel-ratio",
                                         "aspect-ratio",
                                         "device-aspect-ratio",
                                         "hover",
                                         "any-hover",
                                         "pointer",
                                         "any-pointer",
                                         "color",
                                         "color-index",
                                         "grid",
                                         "monochrome",
                                         "prefers-reduced-motion",
                                         "inverted-colors",
                                         "forced-colors",
                                         "prefers-contrast",
                                         "prefers-reduced-transparency",
                                         "orientation",
                                         "display-mode",
                                         "prefers-color-scheme",
                                         "scan",
                                         "scripting",
                                         "update",
                                         "color-gamut",
                                         "dynamic-range",
                                         "video-dynamic-range"};
    bool known = false;
    for (const char* k : kKnown)
        known |= base == k;
    if (!known)
        return false;
    // `not (width: 50%)` must not match. Were the inner feature merely false, the `not` would turn
    // it into true; calling it unknown here keeps the whole query false. The font sizes are left
    // unset, since only whether the value resolves to a length matters and not its size.
    bool lengthFeature =
        base == "width" || base == "height" || base == "device-width" || base == "device-height";
    if (lengthFeature && items.size() == 3 && items[0] == nameToken && items[1]->isToken(TokenType::Colon)) {
        ComputeContext ctx;
        ctx.viewportWidth = d.viewportWidth;
        ctx.viewportHeight = d.viewportHeight;
        auto l = evaluateLength(*items[2], ctx, false);
        return l && !l->hasPercent;
    }
    return true;
}

Tri evaluateCondition(const ComponentValues& v, const Device& d, int depth);

// Anything that is not in parentheses is unknown rather than an error, so it can still be
// outweighed by a false operand of `and` or a true one of `or`.
Tri evaluateConditionItem(const ComponentValue& cv, const Device& d, int depth) {
    if (!cv.isBlock(TokenType::LeftParen))
        return Tri::Unknown;
    ComponentValues inner = trimWhitespace(cv.children);
    // Nested condition or a feature.
    bool nested = false;
    // containerCondition tells a nested condition from a feature by the same test; change both
    // together.
    for (const auto& c : inner)
        if (c.isBlock(TokenType::LeftParen) || (c.isToken(TokenType::Ident) && c.token.isIdent("not")))
            nested = true;
    if (nested)
        return evaluateCondition(inner, d, depth + 1);
    if (!knownFeature(inner, d))
        return Tri::Unknown;
    return tri(evaluateFeature(inner, d));
}

Tri evaluateCondition(const ComponentValues& v, const Device& d, int depth) {
    // Bounds the recursion through nested parentheses. The result is unknown and not false, so
    // that a `not` further out cannot make it match.
    if (depth > 32)
        return Tri::Unknown;
    std::vector<const ComponentValue*> items;
    for (const auto& cv : v)
        if (!cv.isWhitespace())
            items.push_back(&cv);
    if (items.empty())
        return Tri::Unknown;
    if (items[0]->isToken(TokenType::Ident) && items[0]->token.isIdent("not")) {
        // `not` applies to exactly one item; longer conditions have to put what they negate in
        // parentheses.
        if (items.size() != 2)
            return Tri::Unknown;
        return triNot(evaluateConditionItem(*items[1], d, depth));
    }
    Tri result = evaluateConditionItem(*items[0], d, depth);
    // Takes an operator and an operand at a time. A dangling operator, as in `(hover) and`, leaves
    // an even number of items, which the return below turns into unknown.
    for (size_t i = 1; i + 1 < items.size(); i += 2) {
        Tri next = evaluateConditionItem(*items[i + 1], d, depth);
        if (items[i]->token.isIdent("and"))
            result = triAnd(result, next);
        else if (items[i]->token.isIdent("or"))
            result = triOr(result, next);
        else
            return Tri::Unknown;
    }
    return items.size() % 2 == 1 ? result : Tri::Unknown;
}

bool evaluateMediaQuery(const ComponentValues& q, const Device& d) {
    std::vector<const ComponentValue*> items;
    for (const auto& cv : q)
        if (!cv.isWhitespace())
            items.push_back(&cv);
    if (items.empty())
        return false;
    size_t i = 0;
    bool negate = false;
    // `not` before a media type negates the query as a whole, so `negate` is set. Before a
    // parenthesis, as in `not (hover)`, it belongs to the condition and is left for
    // evaluateCondition.
    if (items[0]->isToken(TokenType::Ident) && items[0]->token.isIdent("not") && items.size() > 1 &&
        items[1]->isToken(TokenType::Ident)) {
        negate = true;
        i = 1;
    } else if (items[0]->isToken(TokenType::Ident) && items[0]->token.isIdent("only")) {
        i = 1;
    }
    Tri result = Tri::True;
    if (i < items.size() && items[i]->isToken(TokenType::Ident) && !items[i]->token.isIdent("not")) {
        std::string type = asciiLowercase(items[i]->token.value);
        if (type != "all" && type != "screen")
            result = Tri::False;
        // These keywords cannot be media types. Like the other syntax errors in this function it
        // returns at once, ahead of the negation, so a malformed query stays false even with `not`
        // in front.
        if (type == "and" || type == "or" || type == "only")
            return false;
        ++i;
        if (i < items.size()) {
            if (!items[i]->isToken(TokenType::Ident) || !items[i]->token.isIdent("and"))
                return false;
            ++i;
            ComponentValues rest;
            for (size_t k = i; k < items.size(); ++k)
                rest.push_back(*items[k]);
            if (rest.empty())
                return false;
            // `not print and (foo)` matches on a screen: the type is false, false wins over the
            // unknown feature, and the negation gives true. `not screen and (foo)` does not match,
            // because true and unknown is unknown, which a negation leaves as it is.
            result = triAnd(result, evaluateCondition(rest, d, 0));
        }
    } else {
        // Reached with `negate` set only for `not not ...`, since otherwise the item after the
        // first `not` would have been read as a media type.
        if (negate)
            return false;
        ComponentValues rest;
        for (size_t k = i; k < items.size(); ++k)
            rest.push_back(*items[k]);
        result = evaluateCondition(rest, d, 0);
    }
    // Only a definite true matches; unknown is turned into false here, after the negation and not
    // before it.
    return (negate ? triNot(result) : result) == Tri::True;
}

bool supportsItem(const ComponentValue& cv, int depth);

// Unlike media conditions these have two values: an item the engine cannot make sense of is
// plainly false, and its `not` is true.
bool supportsCondition(const ComponentValues& v, int depth) {
    if (depth > 32)
        return false;
    std::vector<const ComponentValue*> items;
    for (const auto& cv : v)
        if (!cv.isWhitespace())
            items.push_back(&cv);
    if (items.empty())
        return false;
    if (items[0]->isToken(TokenType::Ident) && items[0]->token.isIdent("not")) {
        return items.size() == 2 && !supportsItem(*items[1], depth);
    }
    bool result = supportsItem(*items[0], depth);
    // One condition joins its terms with "and" or with "or", never both.
    const bool conjunction =
        items.size() > 1 && items[1]->isToken(TokenType::Ident) && items[1]->token.isIdent("and");
    for (size_t i = 1; i + 1 < items.size(); i += 2) {
        bool next = supportsItem(*items[i + 1], depth);
        if (!items[i]->isToken(TokenType::Ident))
            return false;
        // The first operator fixes the kind for the whole condition, so `(a) and (b) or (c)`
        // returns false at the `or`, whatever its items say. Mixing the two needs parentheses.
        if (conjunction && items[i]->token.isIdent("and"))
            result = result && next;
        else if (!conjunction && items[i]->token.isIdent("or"))
            result = result || next;
        else
            return false;
    }
    return items.size() % 2 == 1 && result;
}

bool supportsItem(const ComponentValue& cv, int depth) {
    // Asks the selector parser itself, so the answer follows whatever that parser accepts and
    // needs no list to be kept in step.
    if (cv.isFunction("selector"))
        return parseSelectorList(cv.children, NamespaceMap{}).has_value();
    if (!cv.isBlock(TokenType::LeftParen))
        return false;
    ComponentValues inner = trimWhitespace(cv.children);
    if (!inner.empty() && inner[0].isToken(TokenType::Ident)) {
        // A declaration?
        size_t k = 1;
        while (k < inner.size() && inner[k].isWhitespace())
            ++k;
        // An identifier followed by a colon is a declaration such as `(display: grid)`; anything
        // else in the parentheses is read as a nested condition, one level deeper.
        if (k < inner.size() && inner[k].isToken(TokenType::Colon)) {
            // The declaration parser works on text, so the component values are written out again
            // first. Support is then decided by the parsing and expansion used for declarations,
            // and the expanded properties are thrown away.
            std::string text = serializeComponentValues(inner);
            auto decls = parseAListOfDeclarations(text);
            if (decls.size() != 1)
                return false;
            std::vector<PropertyDeclaration> out;
            return expandDeclaration(decls[0], out);
        }
    }
    return supportsCondition(inner, depth + 1);
}

} // namespace

// An empty list matches every device, so a rule without a condition applies. Otherwise one
// matching query is enough, and a malformed one fails alone without affecting its neighbours.
bool evaluateMediaQueryList(const ComponentValues& list, const Device& device) {
    ComponentValues trimmed = trimWhitespace(list);
    if (trimmed.empty())
        return true;
    for (const ComponentValues& q : splitByComma(trimmed))
        if (evaluateMediaQuery(q, device))
            return true;
    return false;
}

bool evaluateSupportsCondition(const ComponentValues& condition) {
    return supportsCondition(condition, 0);
}

bool evaluateContainerQuery(const ContainerQuery& query, double width, double height, double fontSize,
                            double rootFontSize) {
    // The container's size takes the place of the viewport, which lets the media evaluator answer
    // the query; containerCondition has already renamed the logical features and let through only
    // those that depend on the size. The name and the axis flags of the query are not read here,
    // so choosing a fitting container is up to the caller.
    Device box;
    box.viewportWidth = width;
    box.viewportHeight = height;
    box.queryFontSize = fontSize;
    box.queryRootFontSize = rootFontSize;
    return evaluateCondition(query.condition, box, 0) == Tri::True;
}

std::shared_ptr<StyleSheet> parseStyleSheet(std::string_view css, std::string_view baseUrl, Origin origin,
                                            size_t slices) {
    // Puts the thread's previous limit back on every way out, including an exception from the
    // parser, so a limit chosen for one sheet does not carry over to the next one parsed on this
    // thread.
    struct Limit {
        size_t saved = sliceLimit;
        ~Limit() { sliceLimit = saved; }
    } limit;
    // 0 asks for the default and larger numbers are capped at kMaxSlices; 1 keeps all the parsing
    // on the calling thread.
    sliceLimit = slices == 0 ? kMaxSlices : std::min(slices, kMaxSlices);
    auto sheet = std::make_shared<StyleSheet>();
    sheet->origin = origin;
    // Must be set before parseRules runs, as declaration blocks and keyframes are built with the
    // base URL while the rules are being read.
    sheet->baseUrl = baseUrl;
    bool importsAllowed = true;
    sheet->rules = parseRules(css, 0, css.size(), *sheet, 0, true, importsAllowed);
    return sheet;
}

} // namespace ui_web::css
