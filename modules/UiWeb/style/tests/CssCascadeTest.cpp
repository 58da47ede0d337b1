// The cascade and computed values through the resolver: origins, importance, layers, revert,
// custom properties, media and supports.
#include <gtest/gtest.h>

#include "CSS/Cascade/StyleResolver.h"
#include "StyleEngine/Arena.h"

namespace ui_web::css {
namespace {

// Runs small style sheets through the whole resolver and compares the text of one computed
// property. Each row supplies a user agent sheet, an author sheet and a style attribute;
// resolveTarget builds the tree, parses both sheets for a device, resolves the three elements from
// the root down and returns the target's value as text. The tests then compare that text with the
// row's expectation or with one given beside it. No state is kept between rows, since arena,
// cascades and resolver are local to the call.
struct Case {
    const char* name;
    const char* ua;
    const char* author;
    const char* inlineStyle;
    // A name starting with -- is looked up among the custom properties; another name must be one
    // propertyIdByName knows, because its result is dereferenced unchecked.
    const char* property;
    const char* expected;
};

// html > body > div.t (the target, with the inline style)
std::string resolveTarget(const Case& c, const Device& device = {}) {
    // Parents are positions in this vector, while arena indices run one higher: nodes[2], the
    // target, is element 3 below.
    std::vector<style_engine::NodeInput> nodes(3);
    nodes[0].name = "html";
    nodes[0].parent = -1;
    nodes[1].name = "body";
    nodes[1].parent = 0;
    nodes[2].name = "div";
    nodes[2].parent = 1;
    nodes[2].fields.classes = {"t"};
    nodes[2].fields.style = c.inlineStyle;
    auto arena = std::move(std::get<0>(style_engine::build_arena(nodes, {})));
    CascadeData ua, author;
    // The device goes into addSheet as well as the resolver, so trying another device means
    // building the cascades again, which a fresh call does.
    ua.addSheet(parseStyleSheet(c.ua, "about:blank", Origin::UserAgent), device);
    // The base ends in a directory, dir/, so the table's ../img/a.png climbs out of it and
    // resolves to img/a.png directly under the host.
    author.addSheet(parseStyleSheet(c.author, "http://example.com/dir/", Origin::Author), device);
    ua.finish();
    author.finish();
    // The list holds pointers to the two local cascades, user agent first and author second, so
    // both must outlive the resolver's use of them.
    std::vector<ScopedCascade> cascades{{&ua}, {&author}};
    StyleResolver resolver(*arena, device);
    StylePtr styles[4];
    // Parents come before children because each step passes the style just computed for e - 1 as
    // the parent style. The root gets null for both parent and root style; body and the target get
    // styles[1] as root, which rem lengths need.
    for (uint32_t e = 1; e <= 3; ++e) {
        ElementInputs inputs{arena->nodes[e].styleAttribute.get(), nullptr};
        styles[e] = resolver.resolve(e, cascades, inputs, e > 1 ? styles[e - 1].get() : nullptr,
                                     e > 1 ? styles[1].get() : nullptr, nullptr);
    }
    if (std::string(c.property).rfind("--", 0) == 0) {
        if (!styles[3]->custom || !styles[3]->custom->count(c.property))
            return "<none>";
        return styles[3]->custom->at(c.property);
    }
    return styles[3]->text(*propertyIdByName(c.property));
}

TEST(CssCascade, Table) {
    // Expected values tell competing rules apart. With body at 20px, font-size 1.5em gives 30px
    // and margin-top 2em then gives 60px, because margins use the element's own font size. The rem
    // row sets body to 30px but expects 2 * 10 = 20px from the root. In the revert row .t.t beats
    // .t, yet the result is 7px, not 3px, as revert discards the whole author origin. The width
    // row relies on the default device being at least 1000px wide.
    const Case cases[] = {
        {"origin: author over user agent", "div { color: red }", "div { color: blue }", "", "color",
         "rgb(0, 0, 255)"},
        {"important user agent beats author", "div { color: red !important }",
         ".t { color: blue !important }", "", "color", "rgb(255, 0, 0)"},
        {"specificity", "", ".t { color: red } div { color: blue }", "", "color", "rgb(255, 0, 0)"},
        {"order", "", "div { color: red } div { color: blue }", "", "color", "rgb(0, 0, 255)"},
        {"style attribute beats selectors", "", "#x, .t.t.t { color: red }", "color: lime", "color",
         "rgb(0, 255, 0)"},
        {"important author beats style attribute", "", ".t { color: red !important }", "color: lime", "color",
         "rgb(255, 0, 0)"},
        {"unlayered beats layered", "", ".t { color: blue } @layer a { .t.t { color: red } }", "", "color",
         "rgb(0, 0, 255)"},
        {"later layer wins", "",
         "@layer a, b; @layer b { div { color: blue } } @layer a { .t { color: red } }", "", "color",
         "rgb(0, 0, 255)"},
        {"important reverses layers", "",
         "@layer a, b; @layer a { div { color: red !important } } @layer b { div { color: blue !important } "
         "}",
         "", "color", "rgb(255, 0, 0)"},
        {"revert rolls back to the user agent", "div { margin-top: 7px }",
         ".t { margin-top: 3px } .t.t { margin-top: revert }", "", "margin-top", "7px"},
        {"revert-layer rolls back one layer", "",
         "@layer a { .t { margin-top: 4px } } @layer b { .t { margin-top: revert-layer } }", "", "margin-top",
         "4px"},
        {"inherit", "", "body { padding-top: 9px } .t { padding-top: inherit }", "", "padding-top", "9px"},
        {"unset on an inherited property inherits", "",
         "body { color: red } .t { color: blue; color: unset }", "", "color", "rgb(255, 0, 0)"},
        {"initial", "", "body { color: red } .t { color: initial }", "", "color", "rgb(0, 0, 0)"},
        {"var with fallback", "", ".t { margin-top: var(--no, 5px) }", "", "margin-top", "5px"},
        {"var in a shorthand", "", ":root { --v: 1px 2px } .t { margin: var(--v) }", "", "margin-right",
         "2px"},
        {"var inherited", "", "body { --c: red } .t { color: var(--c) }", "", "color", "rgb(255, 0, 0)"},
        {"cycle is invalid", "", ".t { --a: var(--b); --b: var(--a); }", "", "--a", "<none>"},
        {"self reference is invalid", "", ".t { --a: var(--a, 1px) }", "", "--a", "<none>"},
        {"reference to a cycle takes the fallback", "",
         ".t { --a: var(--b); --b: var(--a); margin-top: var(--a, 6px) }", "", "margin-top", "6px"},
        {"invalid at computed-value time unsets", "",
         "body { color: red } .t { color: blue; color: var(--nope) }", "", "color", "rgb(255, 0, 0)"},
        {"custom property text", "", ".t { --x:  calc( 1px + 2px )  }", "", "--x", "calc( 1px + 2px )"},
        {"invalid declarations are dropped", "", ".t { margin-top: 2px; margin-top: 3 px }", "", "margin-top",
         "2px"},
        {"media: width", "",
         "@media (min-width: 1000px) { .t { margin-top: 1px } } @media (max-width: 999px) { .t { margin-top: "
         "2px } }",
         "", "margin-top", "1px"},
        {"supports", "", "@supports (color: red) and (not (color: bogus)) { .t { margin-top: 8px } }", "",
         "margin-top", "8px"},
        {"em against the parent font size", "",
         "body { font-size: 20px } .t { font-size: 1.5em; margin-top: 2em }", "", "margin-top", "60px"},
        {"rem against the root", "",
         "html { font-size: 10px } body { font-size: 30px } .t { margin-top: 2rem }", "", "margin-top",
         "20px"},
        {"currentcolor in borders", "", ".t { color: rgb(1, 2, 3); border-top-color: currentcolor }", "",
         "border-top-color", "rgb(1, 2, 3)"},
        {"border width is zero without a style", "", ".t { border-top-width: 5px }", "", "border-top-width",
         "0px"},
        {"relative url resolves against the sheet", "", ".t { background-image: url(../img/a.png) }", "",
         "background-image", "url(\"http://example.com/img/a.png\")"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the row's name identifies the one
    // that failed.
    for (const Case& c : cases)
        EXPECT_EQ(resolveTarget(c), c.expected) << c.name;
}

TEST(CssCascade, PointerMediaFollowTheDevice) {
    // The expected field stays empty because the same sheet is resolved for two devices with
    // different answers.
    Case c{"pointer", "",           "@media (pointer: coarse) and (hover: none) { .t { margin-top: 1px } }",
           "",        "margin-top", ""};
    Device fine;
    Device coarse;
    // This one flag has to satisfy both halves of the query, pointer: coarse and hover: none,
    // since they are joined by and.
    coarse.coarsePointer = true;
    // With the query false no rule sets margin-top, so its initial value shows.
    EXPECT_EQ(resolveTarget(c, fine), "0px");
    EXPECT_EQ(resolveTarget(c, coarse), "1px");
}

TEST(CssCascade, FontMetricsAreThePlainOnes) {
    // At 20px the expected ratios are 0.5em for ex, 0.6em for ch, 0.7em for cap and 1em for ic.
    // The last row checks that medium means 13px when the family is monospace alone.
    const std::pair<const char*, const char*> cases[] = {
        {".t { font-size: 20px; margin-top: 1ex }", "10px"},
        {".t { font-size: 20px; margin-top: 1ch }", "12px"},
        {".t { font-size: 20px; margin-top: 1cap }", "14px"},
        {".t { font-size: 20px; margin-top: 1ic }", "20px"},
        {".t { font-family: monospace; font-size: medium; margin-top: 1em }", "13px"},
    };
    for (auto& [css, expected] : cases) {
        Case c{"metrics", "", css, "", "margin-top", ""};
        EXPECT_EQ(resolveTarget(c), expected) << css;
    }
}

} // namespace
} // namespace ui_web::css
