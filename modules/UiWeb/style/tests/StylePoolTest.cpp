// The value pool reclaims texts no style holds: an inline transform that changes every frame runs
// in bounded memory, and ids that are handed out again never bring back another text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CSS/Cascade/StyleResolver.h"
#include "StyleEngine/Arena.h"
#include "TestTree.h"
#include "ui_web/ui_web.h"

namespace ui_web::css {
namespace {

// Restores the default growth slack when a test ends.
struct SlackGuard {
    explicit SlackGuard(size_t slack) { ValuePool::setGrowthSlackForTesting(slack); }
    ~SlackGuard() { ValuePool::setGrowthSlackForTesting(size_t(1) << 16); }
};

TEST(StylePool, InlineTransformChangingEveryFrameStaysBounded) {
    std::vector<style_engine::NodeInput> nodes(2);
    nodes[0].name = "html";
    nodes[0].parent = -1;
    nodes[1].name = "div";
    nodes[1].parent = 0;
    nodes[1].fields.classes = {"t"};
    auto arena = std::move(std::get<0>(style_engine::build_arena(nodes, {})));
    Device device;
    CascadeData author;
    author.addSheet(parseStyleSheet(".t { margin-left: var(--w) }", "http://example.com/", Origin::Author),
                    device);
    author.finish();
    std::vector<ScopedCascade> cascades{{&author}};
    // Arena element 0 is the document.
    StylePtr root = StyleResolver(*arena, device).resolve(1, cascades, {}, nullptr, nullptr, nullptr);
    // Frequent reclaiming, so a hundred thousand frames go through hundreds of cycles of it
    // (TOVARIN_POOL_FRAMES=1000000 runs a million, about 20 s, a minute under the address sanitizer).
    SlackGuard slack(1024);
    ValuePool::collect();
    const size_t slotsBefore = ValuePool::stats().slots;

    const char* env = std::getenv("TOVARIN_POOL_FRAMES");
    const int kFrames = env ? std::atoi(env) : 100000;
    StylePtr style;
    for (int frame = 0; frame < kFrames; ++frame) {
        std::string n = std::to_string(frame);
        auto block = parseDeclarationBlock("transform: translateX(" + n + "px); --w: " + n + "px",
                                           "http://example.com/");
        ElementInputs inputs{block.get(), nullptr};
        // One resolver a frame, as the engine makes one a pass (its caches key on declarations).
        StyleResolver resolver(*arena, device);
        style = resolver.resolve(2, cascades, inputs, root.get(), root.get(), nullptr);
        if (frame % 9973 == 0) {
            ASSERT_EQ(style->text(PropertyId::Transform), "matrix(1, 0, 0, 1, " + n + ", 0)") << frame;
            ASSERT_TRUE(style->custom && style->custom->count("--w")) << frame;
            ASSERT_EQ(style->custom->at("--w"), n + "px") << frame;
            ASSERT_EQ(style->text(PropertyId::MarginLeft), n + "px") << frame;
        }
        // The engine does this between requests.
        ValuePool::collectIfGrown();
    }
    // Three new texts a frame without reclaiming.
    const size_t grown = ValuePool::stats().slots - slotsBefore;
    EXPECT_LT(grown, size_t(20000)) << "the pool grows with frames instead of live values";
    EXPECT_LT(ValuePool::stats().live, slotsBefore + size_t(12000));
    EXPECT_EQ(root->text(PropertyId::Display), "block");
    EXPECT_EQ(style->text(PropertyId::MarginLeft), std::to_string(kFrames - 1) + "px");
}

// Every request reclaims; values computed from long-lived declarations (the sheets') must not come
// back from caches that name reclaimed ids.
TEST(StylePool, ReclaimedIdsNeverServeStaleValues) {
    SlackGuard slack(0);
    const std::string ua =
        "@namespace h url(http://www.w3.org/1999/xhtml); h|html, h|body, h|div { display: block }";
    const std::string author = ".a { margin-left: var(--m); padding-left: calc(var(--m) * 2) } .a span { "
                               "--inner: var(--m) var(--m); "
                               "border-left: 1px solid; border-left-width: var(--m) }";
    uint64_t client = 0;
    size_t slotsAfterWarmUp = 0;
    for (int frame = 0; frame < 400; ++frame) {
        // Values cycle, so texts that were reclaimed are needed again under other ids.
        std::string m = std::to_string(frame % 7) + "px";
        std::vector<style_test::TestNode> tree = {
            {"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"a"}}, {"span", 2, 4}};
        tree[2].style = "--m: " + m + "; transform: rotate(" + std::to_string(frame) + "deg)";
        std::string extra = client ? ",\"client\":" + std::to_string(client) : "";
        auto r = style_test::compute(style_test::requestJson({{ua, -2}, {author, -1}}, tree, extra));
        auto v = style_test::parse(r.payload);
        client = *v.find("client")->asUnsigned();
        const auto& rows = v.find("rows")->array;
        ASSERT_EQ(rows.size(), 4u);
        ASSERT_NE(rows[2].type, style_engine::JsonValue::Type::Null) << frame;
        EXPECT_EQ(style_test::cell(rows[2], "margin-left"), m) << frame;
        EXPECT_EQ(style_test::cell(rows[2], "padding-left"), std::to_string(2 * (frame % 7)) + "px") << frame;
        if (rows[3].type != style_engine::JsonValue::Type::Null) {
            EXPECT_EQ(style_test::cell(rows[3], "border-left-width"), m) << frame;
            EXPECT_EQ(style_test::cell(rows[3], "border-top-width"), "0px") << frame;
            EXPECT_EQ(style_test::cell(rows[3], "display"), "inline") << frame;
        }
        if (frame == 50)
            slotsAfterWarmUp = ValuePool::stats().slots;
    }
    EXPECT_LT(ValuePool::stats().slots, slotsAfterWarmUp + 2000);
    ui_style_release_client(client);
}

} // namespace
} // namespace ui_web::css
