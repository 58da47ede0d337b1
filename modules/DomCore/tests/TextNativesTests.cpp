// The text natives of the bootstrap object over a probe record: argument rules, fallbacks without
// providers, provider answers through the shared buffers, and the web-font demand cell.
#include "ParagraphRecords.h"
#include "ProbeRealm.h"

#include <gtest/gtest.h>

namespace tovarin::dom_core {
namespace {

struct TextProbe : test::ProbeRealm {
    TextProbe() : ProbeRealm("text-natives", DomCoreOptions{}) {
        control->webFontDemandCell = std::make_shared<std::vector<double>>(1, 0.0);
        realm->setGlobal("probe", bootstrap());
        state = std::make_unique<DomCoreRealmState>(control);
    }
    ~TextProbe() {
        state.reset();
        realm.reset();
    }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "probe.js")); }

    std::unique_ptr<DomCoreRealmState> state;
};

TEST(TextNatives, MeasureFallsBackToFixedAdvances) {
    TextProbe probe;
    probe.eval("probe.measureText('abc', 10, 400, 12, 1, 'x', 0, 100, 0)");
    EXPECT_EQ(*probe.control->textMeasureStorage, (std::vector<double>{20, 8, 2, 12, 8, 2, 0, 0, 0, 0}));
}

TEST(TextNatives, MeasureChecksItsArguments) {
    TextProbe probe;
    const char* calls[] = {
        "probe.measureText('abc', 10, 400, 12, 1, 'x', 1, 100, 14)",
        "probe.measureText('abc', NaN, 400, 12, 1, 'x', 0, 100, 0)",
        "probe.measureText('abc', 10, 400, 12, 1, 'x', 0, 100, 0, 70000)",
        "probe.measureText('abc', 10, 400, 12, 1, 'x', 3, 100, 0)",
    };
    for (const char* call : calls) {
        EXPECT_EQ(
            probe.eval(std::string("try { ") + call + "; 'none' } catch (e) { e.name + ': ' + e.message }"),
            "TypeError: Text measurement style fields must be finite")
            << call;
    }
    EXPECT_EQ(probe.eval("try { probe.measureText('abc', 10, 400, 12, 1, 'x', 0, 100, 0, 10, 1); 'none' } "
                         "catch (e) { e.message }"),
              "Text measurement requires text and numeric style fields");
}

TEST(TextNatives, MeasureAsksTheProviderAndRefreshesTheDemandCell) {
    TextProbe probe;
    TextRunStyle seen;
    probe.state->installTextMeasureProvider([&seen](std::string_view, const TextRunStyle& style) {
        seen = style;
        return TextMetrics{5, 4, 3, 2, 1, 0.5};
    });
    probe.state->installWebFontProvider([](unsigned int kind, std::string_view, std::span<const std::byte>) {
        return std::string(kind == 7 ? "42" : "1");
    });
    probe.eval("probe.measureText('abc', 10, 500, 12, 1, 'Fam', 2, 90, -10, 0, true)");
    EXPECT_EQ(*probe.control->textMeasureStorage, (std::vector<double>{5, 4, 3, 2, 1, 0.5, 0, 0, 0, 0}));
    EXPECT_EQ(seen.fontFamily, "Fam");
    EXPECT_EQ(seen.obliqueAngle, -10.0);
    EXPECT_TRUE(seen.lineHeightNormal);
    EXPECT_EQ((*probe.control->webFontDemandCell)[0], 42.0);
    EXPECT_EQ(probe.eval("new Float64Array(probe.webFont(8, ''))[0]"), "42");
}

TEST(TextNatives, NormalLineHeightAndParagraphFallbacks) {
    TextProbe probe;
    EXPECT_EQ(probe.eval("probe.normalLineHeight(16, 400, 100, 0, 0, 'x', 16)"), "19.2");
    probe.eval(std::string(test::kParagraphRecordScript));
    EXPECT_EQ(probe.eval("probe.layoutParagraph('abcd', paragraphRecord('abcd'), 'x')"), "");
    probe.state->installNormalLineHeightProvider([](const TextRunStyle&) { return -1.0; });
    EXPECT_EQ(
        probe.eval("try { probe.normalLineHeight(16, 400, 100, 0, 0, 'x', 16) } catch (e) { e.message }"),
        "Normal line height must be finite and non-negative");
    probe.state->installParagraphLayoutProvider([](const ParagraphRequest& request) {
        ParagraphLayout layout;
        layout.width = double(request.text.size());
        return layout;
    });
    EXPECT_EQ(probe.eval("probe.layoutParagraph('abcd', paragraphRecord('abcd'), 'x') + ' ' + "
                         "new Float64Array(probe.paragraphAnswerBuffer)[0]"),
              "0 4");
    EXPECT_EQ(probe.eval("try { probe.layoutParagraph('{') } catch (e) { e.name }"), "TypeError");
}

TEST(TextNatives, WebFontAnswersZeroWithoutAProvider) {
    TextProbe probe;
    EXPECT_EQ(probe.eval("probe.webFont(9, '') + probe.webFont(1.5, '') + probe.webFont(0, '[]')"), "000");
    EXPECT_EQ(probe.eval("probe.webFont(8, '').byteLength"), "8");
    std::vector<std::size_t> sizes;
    probe.state->installWebFontProvider(
        [&sizes](unsigned int, std::string_view, std::span<const std::byte> bytes) {
            sizes.push_back(bytes.size());
            return std::string("1");
        });
    EXPECT_EQ(probe.eval("probe.webFont(1, 'face', new Uint8Array(5))"), "1");
    EXPECT_EQ(sizes, (std::vector<std::size_t>{5}));
    probe.state->close();
    EXPECT_EQ(probe.eval("probe.webFont(2, 'face')"), "0");
    EXPECT_EQ(probe.eval("probe.webFont(8, '').byteLength"), "8");
}

} // namespace
} // namespace tovarin::dom_core
