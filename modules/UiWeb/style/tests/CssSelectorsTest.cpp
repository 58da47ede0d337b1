// Selectors: parsing, specificity and right-to-left matching over the element arena.
#include <gtest/gtest.h>

#include "CSS/Selectors/SelectorMatcher.h"
#include "StyleEngine/Arena.h"

namespace ui_web::css {
namespace {

using style_engine::Arena;
using style_engine::NodeInput;

// Checks selectors in two stages: parseSelectorList decides validity and specificity, then
// SelectorMatcher tests the parsed list against elements of an arena. The matching tests describe
// a tree with element, turn it into an arena with arenaOf and name elements by arena index, which
// is one more than the position in the node list. The last two tests cover what keeps matching
// cheap: a filter of ancestors that rejects early, and a bound on backtracking in deep trees.
uint32_t specificity(int a, int b, int c) {
    // Ten bits each for b and c let plain integer comparison order specificities, as long as both
    // stay below 1024. For example (1, 3, 0) packs to 1048576 + 3072 = 1051648, above any value
    // with a = 0.
    return (uint32_t(a) << 20) | (uint32_t(b) << 10) | uint32_t(c);
}

TEST(CssSelectors, ValidityAndSpecificity) {
    struct Case {
        const char* text;
        bool valid;
        // Not compared for rows marked invalid, which just carry 0.
        uint32_t specificity;
    };
    // Functional pseudo-classes count differently: :is and :not take their most specific argument,
    // so :is(#a, .b) span is (1, 0, 1), :where adds nothing, and :nth-child(2n+1 of .x) adds
    // itself plus .x for (0, 2, 0). :is drops an unknown argument and stays valid, while :not
    // fails as a whole. x|div is invalid here because no namespace map is passed to declare x.
    const Case cases[] = {
        {"*", true, specificity(0, 0, 0)},
        {"div", true, specificity(0, 0, 1)},
        {"#a.b[c]:hover", true, specificity(1, 3, 0)},
        {"ul > li + li ~ p a", true, specificity(0, 0, 5)},
        {":is(#a, .b) span", true, specificity(1, 0, 1)},
        {":where(#a) span", true, specificity(0, 0, 1)},
        {":not(.a, #b)", true, specificity(1, 0, 0)},
        {":has(> .a)", true, specificity(0, 1, 0)},
        {":nth-child(2n+1 of .x)", true, specificity(0, 2, 0)},
        {"li:nth-child(-n + 3)", true, specificity(0, 1, 1)},
        {"p::before", true, specificity(0, 0, 2)},
        {"p:first-letter", true, specificity(0, 0, 2)},
        {"[a=\"b\" i]", true, specificity(0, 1, 0)},
        {":is(.a, :bogus)", true, specificity(0, 1, 0)},
        {"div::-webkit-scrollbar", true, specificity(0, 0, 2)},
        {"::slotted(.x)", true, specificity(0, 1, 1)},
        {":host(.x)", true, specificity(0, 2, 0)},
        {":not(.a, :bogus)", false, 0},
        {"a >", false, 0},
        {"> a", false, 0},
        {"a::before span", false, 0},
        {"::bogus", false, 0},
        {":has(:has(a))", false, 0},
        {"x|div", false, 0},
        {"li:nth-child(2 n)", false, 0},
        {"[a=]", false, 0},
        {"a,,b", false, 0},
        {".5x", false, 0},
    };
    for (const Case& c : cases) {
        auto list = parseSelectorList(c.text);
        EXPECT_EQ(list.has_value(), c.valid) << c.text;
        // An unexpected parse result has already been reported above, and a list that failed to
        // parse must not be dereferenced.
        if (list && c.valid) {
            EXPECT_EQ(maxSpecificity(*list), c.specificity) << c.text;
        }
    }
}

// The parent is a position in the node list, with -1 for the root, not an arena index. The
// namespace is left at its default for the caller to change before building.
NodeInput element(const char* name, int64_t parent, std::vector<std::string> classes = {},
                  const char* id = "", std::vector<std::pair<std::string, std::string>> attrs = {}) {
    NodeInput n;
    n.name = name;
    n.parent = parent;
    n.fields.classes = std::move(classes);
    n.fields.id = id;
    n.fields.attrs = std::move(attrs);
    return n;
}

// The caller owns the arena and must keep it alive while a matcher made from it is in use.
std::unique_ptr<Arena> arenaOf(const std::vector<NodeInput>& nodes) {
    auto built = style_engine::build_arena(nodes, {});
    return std::move(std::get<0>(built));
}

TEST(CssSelectors, MatchingTable) {
    // 1 html > 2 body > [3 div#a.x > [4 p.one, 5 p.two[lang=en-US], 6 span], 7 ul > [8 li, 9 li.odd, 10 li,
    // 11 li.odd, 12 li]]
    auto arena = arenaOf({element("html", -1), element("body", 0), element("div", 1, {"x"}, "a"),
                          element("p", 2, {"one"}),
                          element("p", 2, {"two"}, "", {{"lang", "en-US"}, {"data-v", "Alpha Beta"}}),
                          element("span", 2), element("ul", 1), element("li", 6), element("li", 6, {"odd"}),
                          element("li", 6), element("li", 6, {"odd"}), element("li", 6)});
    SelectorMatcher matcher(*arena);
    struct Case {
        const char* selector;
        std::vector<uint32_t> matches; // arena indices
    };
    // The li elements 8 to 12 are positions 1 to 5, so nth-child(odd) gives 8, 10, 12 and
    // nth-last-child(2) gives position 4, element 11. With "2 of .odd" only 9 and 11 are counted,
    // and the second is 11. The i flag lets ^=alpha match "Alpha Beta", while *="a B" matches
    // across the space with case intact.
    const Case cases[] = {
        {"p", {4, 5}},
        {"#a > p", {4, 5}},
        {"body p", {4, 5}},
        {"html > p", {}},
        {"p + span", {6}},
        {"p ~ span", {6}},
        {".one ~ *", {5, 6}},
        {"[lang|=en]", {5}},
        {"[data-v~=Beta]", {5}},
        {"[data-v^=alpha i]", {5}},
        {"[data-v$=ta]", {5}},
        {"[data-v*=\"a B\"]", {5}},
        {"li:nth-child(odd)", {8, 10, 12}},
        {"li:nth-last-child(2)", {11}},
        {"li:nth-child(2 of .odd)", {11}},
        {"li:nth-child(-n+2)", {8, 9}},
        {"li:first-child, li:last-child", {8, 12}},
        {"p:first-of-type", {4}},
        {"span:only-of-type", {6}},
        {":root", {1}},
        {"div:has(> span)", {3}},
        {"body:has(.odd)", {2}},
        {"div:has(+ ul)", {3}},
        {"p:has(~ span)", {4, 5}},
        {":is(div, ul) > :where(.two, li.odd)", {5, 9, 11}},
        {"li:not(.odd):not(:first-child)", {10, 12}},
        {"*|p.one", {4}},
        {"html div > p.two", {5}},
        {"div div p", {}},
    };
    for (const Case& c : cases) {
        auto list = parseSelectorList(c.selector);
        // ASSERT rather than EXPECT, because the loop below dereferences the list.
        ASSERT_TRUE(list) << c.selector;
        std::vector<uint32_t> got;
        // Elements start at index 1, and the ascending walk means expected lists must be in
        // ascending order too.
        for (uint32_t e = 1; e < arena->nodes.size(); ++e)
            if (matcher.matchesList(*list, e, MatchContext{}))
                got.push_back(e);
        EXPECT_EQ(got, c.matches) << c.selector;
    }
}

TEST(CssSelectors, NamespacesAndCase) {
    // Arena indices are 1 html, 2 svg, 3 foreignObject and 4 DIV, a second child of html.
    std::vector<NodeInput> nodes{element("html", -1), element("svg", 0), element("foreignObject", 1),
                                 element("DIV", 0)};
    nodes[1].namespaceURI = kSvgNamespace;
    nodes[2].namespaceURI = kSvgNamespace;
    auto arena = arenaOf(nodes);
    SelectorMatcher matcher(*arena);
    // Only prefixes are declared, no default namespace, so an unprefixed type selector accepts any
    // namespace.
    NamespaceMap ns;
    ns.prefixes["s"] = kSvgNamespace;
    ns.prefixes["h"] = kHtmlNamespace;
    auto match = [&](const char* sel, uint32_t e) {
        // The parse result is dereferenced unchecked, so selectors given to this helper must be
        // valid with these prefixes.
        return matcher.matchesList(*parseSelectorList(sel, ns), e, {});
    };
    EXPECT_TRUE(match("s|svg", 2));
    EXPECT_FALSE(match("h|svg", 2));
    EXPECT_TRUE(match("foreignobject", 3)) << "outside HTML, type selectors ignore case";
    EXPECT_FALSE(match("div", 4)) << "an HTML element's name compares exactly with the lowered selector";
    // An empty prefix before the bar asks for an element in no namespace, which the svg element is
    // not.
    EXPECT_TRUE(match("|svg", 2) == false);
}

TEST(CssSelectors, AncestorFilterRejectsWithoutFalseNegatives) {
    auto arena = arenaOf({element("html", -1), element("body", 0, {"page"}), element("div", 1, {"x"}, "main"),
                          element("p", 2)});
    AncestorFilter filter;
    // Ancestors go in from the root down, and the subject, element 4, stays out: the filter
    // describes only what lies above the element being matched.
    filter.push(*arena, 1);
    filter.push(*arena, 2);
    filter.push(*arena, 3);
    SelectorMatcher matcher(*arena);
    MatchContext ctx;
    ctx.filter = &filter;
    auto hit = parseSelectorList(".page #main.x > p");
    auto miss = parseSelectorList(".absent p");
    // True means only that the ancestors do not rule the selector out, so the matcher still has to
    // confirm it. False is final, as for .absent, which no ancestor carries.
    EXPECT_TRUE(filter.mightMatch(hit->front()));
    EXPECT_TRUE(matcher.matches(hit->front(), 4, ctx));
    EXPECT_FALSE(filter.mightMatch(miss->front()));
    // One pop for each push empties the filter, and the selector accepted before must now be
    // rejected because its ancestor requirements can no longer be met.
    filter.pop();
    filter.pop();
    filter.pop();
    EXPECT_FALSE(filter.mightMatch(hit->front()));
}

TEST(CssSelectors, DescendantMatchingIsLinearOnDeepTrees) {
    // Many descendant combinators over a deep chain that nearly matches: the failure statuses stop
    // the backtracking (this would take exponential time otherwise).
    std::vector<NodeInput> nodes;
    // Node i hangs under node i - 1, and i = 0 gets parent -1 as the root, so the deepest element
    // has arena index 3000.
    for (int i = 0; i < 3000; ++i)
        nodes.push_back(element("div", i - 1));
    auto arena = arenaOf(nodes);
    SelectorMatcher matcher(*arena);
    // Each div can match at a great many depths, but the tree has no span, so failure shows only
    // at the leftmost part.
    auto list = parseSelectorList("span div div div div div div div div div div");
    // No ancestor filter is set in this context, so the missing span is left for the matcher
    // itself to find.
    EXPECT_FALSE(matcher.matchesList(*list, 3000, {}));
}

} // namespace
} // namespace ui_web::css
