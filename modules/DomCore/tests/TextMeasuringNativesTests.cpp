// The text natives and the text-provider slots in a real realm: argument rules, the answers
// without providers, provider install and removal rules, and run widths measured through a
// provider over the UI library's text engine against widths recorded from headless Chromium.

#include "DomCoreRealmControl.h"
#include "ParagraphRecords.h"
#include "ProbeRealm.h"
#include "TextEngineProviders.h"

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "ui_web/ui_web.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace tovarin::dom_core {
namespace {

using js_runtime::ValueHandle;
using test::engineMeasure;
using test::engineNormalLineHeight;
using test::engineParagraphs;
using test::TextContextDeleter;

// A realm with web events, and a bootstrap over a record of the test's own (bound to the realm),
// published as `probe` so the natives can be called directly.
struct TextRealm : test::ProbeRealm {
    TextRealm() : ProbeRealm("dom-text-test", std::nullopt) {
        state = std::make_unique<DomCoreRealmState>(control);
        realm->setGlobal("probe", bootstrap());
    }
    ~TextRealm() { state.reset(); }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }

    std::unique_ptr<DomCoreRealmState> state;
};

// A realm running the real DOM script over web events, its text measured by the text engine's
// context (line heights and the engine's paragraphs when asked).
struct LaidOutRealm {
    LaidOutRealm(DomCoreOptions options, const std::shared_ptr<UiTextContext>& context,
                 bool lineHeights = false, bool paragraphs = false, bool animationFrames = false) {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(std::move(options)));
        js_runtime::RealmOptions realmOptions;
        realmOptions.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realmOptions.animationFrames = animationFrames;
        realm = runtime->createRealm(std::move(realmOptions));
        dom = &realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
        dom->installTextMeasureProvider(engineMeasure(context));
        if (lineHeights) dom->installNormalLineHeightProvider(engineNormalLineHeight(context));
        if (paragraphs) dom->installParagraphLayoutProvider(engineParagraphs(context));
    }
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    DomCoreRealmState* dom = nullptr;
};

// A text context holding DejaVu Sans, also as the generic serif the unstyled DOM asks for.
std::shared_ptr<UiTextContext> dejaVuContext() {
    std::shared_ptr<UiTextContext> context(ui_text_context_new_bundled_only(), TextContextDeleter{});
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string family = "DejaVu Sans";
    EXPECT_GT(ui_text_register_font_file(context.get(), font.data(), font.size()), 0);
    EXPECT_EQ(ui_text_set_generic_family(context.get(), UI_TEXT_GENERIC_SERIF, family.data(), family.size()), 0);
    return context;
}

// The same for the threads that shape paragraphs ahead, each of which owns the context it is given.
UiTextContext* dejaVuThreadContext() {
    UiTextContext* made = ui_text_context_new_bundled_only();
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string family = "DejaVu Sans";
    ui_text_register_font_file(made, font.data(), font.size());
    ui_text_set_generic_family(made, UI_TEXT_GENERIC_SERIF, family.data(), family.size());
    return made;
}

// The six run-metric slots (a canvas measure's ink box follows them).
constexpr std::string_view kSlots = "Array.from(new Float64Array(probe.textMeasureBuffer, 0, 6)).join()";

TEST(DomTextNatives, AnswersWithoutProviders) {
    TextRealm t;
    t.eval("probe.measureText('abc', 10, 400, 12, 1, 'serif', 0, 100, 0)");
    EXPECT_EQ(t.eval(kSlots), "20,8,2,12,8,2");
    // n counts UTF-8 bytes: é is two.
    t.eval("probe.measureText('é', 10, 400, 12, 0, 'serif', 0, 100, 0, 10, true)");
    EXPECT_EQ(t.eval(kSlots), "12,8,2,12,8,2");
    EXPECT_EQ(t.eval("probe.normalLineHeight(16, 400, 100, 0, 0, 'serif', 16)"), "19.2");
    t.eval(std::string(test::kParagraphRecordScript));
    EXPECT_EQ(t.eval("JSON.stringify(probe.layoutParagraph('ab', paragraphRecord('ab'), 'serif'))"), "\"\"");
    EXPECT_EQ(t.eval("[probe.webFont(9, ''), probe.webFont(1.5, ''), probe.webFont(0, '[]')].join()"), "0,0,0");
    EXPECT_EQ(t.eval("probe.textMeasureGeneration()"), "0");
}

TEST(DomTextNatives, RefuseMalformedArguments) {
    TextRealm t;
    t.eval(std::string(test::kParagraphRecordScript));
    constexpr std::string_view kParagraphArguments =
        "TypeError: Paragraph layout requires a text, its request numbers and font family names";
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"probe.measureText('abc', 10, 400, 12, 1, 'serif', 0, 100)",
         "TypeError: Text measurement requires text and numeric style fields"},
        {"probe.measureText(1, 10, 400, 12, 1, 'serif', 0, 100, 0)",
         "TypeError: Text measurement requires text and numeric style fields"},
        {"probe.measureText('a', 10, 400, 12, 1, 'serif', 0, 100, 0, 10, 1)",
         "TypeError: Text measurement requires text and numeric style fields"},
        {"probe.measureText('a', 10, 400, 12, 1, 'serif', 1, 100, 14)",
         "TypeError: Text measurement style fields must be finite"},
        {"probe.measureText('a', Infinity, 400, 12, 1, 'serif', 0, 100, 0)",
         "TypeError: Text measurement style fields must be finite"},
        {"probe.measureText('a', 10, 400, 12, 1, 'serif', 3, 100, 0)",
         "TypeError: Text measurement style fields must be finite"},
        {"probe.measureText('a', 10, 400, 12, 1, 'serif', 0, 100, 0, 70000)",
         "TypeError: Text measurement style fields must be finite"},
        {"probe.normalLineHeight(16, 400, 100, 0, 0, 'serif')",
         "TypeError: Normal line height requires finite font style fields"},
        {"probe.normalLineHeight(16, 400, 100, 0.5, 0, 'serif', 16)",
         "TypeError: Normal line height style fields are out of range"},
        {"probe.normalLineHeight(16, 400, 1001, 0, 0, 'serif', 16)",
         "TypeError: Normal line height style fields are out of range"},
        {"probe.layoutParagraph({})", kParagraphArguments},
        {"probe.layoutParagraph('{}')", kParagraphArguments},
        {"probe.layoutParagraph('a', false, 'serif')", kParagraphArguments},
        {"probe.layoutParagraph('a', 1, 'serif')", kParagraphArguments},
        {"probe.layoutParagraph('a', new Int32Array(27), 'serif')", kParagraphArguments},
        {"probe.layoutParagraph('a', paragraphRecord('a').buffer, 'serif')", kParagraphArguments},
        {"probe.layoutParagraph('a', paragraphRecord('a'), 7)", kParagraphArguments},
        {"probe.layoutParagraph('a', paragraphRecord('a').subarray(0, 26), 'serif')", kParagraphArguments},
        {"probe.layoutParagraph('a', paragraphRecord('a', {}, [{ start: 0, end: 1, id: 1 }], "
         "[{}]).subarray(0, 32), "
         "'serif')",
         kParagraphArguments},
        {"probe.layoutParagraph('a', (() => { const r = paragraphRecord('a'); r[1] = 1.5; return r; })(), "
         "'serif')",
         kParagraphArguments},
        {"probe.layoutParagraph('a', (() => { const r = paragraphRecord('a'); r[2] = -1; return r; })(), "
         "'serif')",
         kParagraphArguments},
        {"probe.layoutParagraph('a', (() => { new Float64Array(probe.paragraphAnswerBuffer)[1] = 41; return "
         "true; })(), "
         "'serif')",
         kParagraphArguments},
        {"probe.webFont('1', '')", "TypeError: Invalid web font operation"},
        {"probe.webFont(1)", "TypeError: Invalid web font operation"},
    };
    for (const auto& [call, expected] : cases) {
        EXPECT_EQ(t.eval("try { " + std::string(call) + "; 'ran' } catch (e) { e.name + ': ' + e.message }"), expected)
            << call;
    }
}

TEST(DomTextNatives, ClosedRecordRefusesMeasuringButKeepsTheDemandCell) {
    TextRealm t;
    t.state->close();
    for (std::string_view call :
         {"probe.measureText('a', 10, 400, 12, 1, 'serif', 0, 100, 0)",
          "probe.normalLineHeight(16, 400, 100, 0, 0, 'serif', 16)",
          "probe.layoutParagraph('a', true, 'serif')", "probe.textMeasureGeneration()"}) {
        EXPECT_EQ(t.eval("try { " + std::string(call) + "; 'ran' } catch (e) { e.name + ': ' + e.message }"),
                  "Error: DOM core realm is closed")
            << call;
    }
    EXPECT_EQ(t.eval("probe.webFont(2, 'face')"), "0");
    EXPECT_EQ(t.eval("probe.webFont(8, '').byteLength"), "8");
}

TEST(DomTextProviders, InstallRules) {
    TextRealm t;
    const auto width = [](double value) {
        return [value](std::string_view, const TextRunStyle&) { return TextMetrics{value, 1, 2, 3, 4, 5}; };
    };
    t.state->installTextMeasureProvider(width(7));
    try {
        t.state->installTextMeasureProvider(width(9));
        FAIL() << "second provider accepted";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Text measure provider is already installed");
    }
    t.eval("probe.measureText('abc', 10, 400, 12, 1, 'serif', 0, 100, 0)");
    EXPECT_EQ(t.eval(kSlots), "7,1,2,3,4,5") << "the first provider stays";
    EXPECT_EQ(t.state->textMeasureGeneration(), 1u);

    // The empty check comes before the thread check.
    std::thread([&] {
        try {
            t.state->installParagraphLayoutProvider({});
            ADD_FAILURE() << "empty provider accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Paragraph layout provider is required");
        }
        try {
            t.state->installNormalLineHeightProvider([](const TextRunStyle&) { return 1.0; });
            ADD_FAILURE() << "foreign thread accepted";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "Normal line height provider must be installed on the realm owner thread");
        }
        t.state->setTextMeasureGenerationSource({}); // ignored
        EXPECT_THROW(t.state->setTextMeasureGenerationSource([] { return std::uint64_t{1}; }), std::logic_error);
        t.state->removeTextMeasureProvider(); // a no-op from a foreign thread
    }).join();
    EXPECT_EQ(t.state->textMeasureGeneration(), 1u);

    t.state->removeParagraphLayoutProvider(); // never installed: still raises the generation
    EXPECT_EQ(t.state->textMeasureGeneration(), 2u);
    std::uint64_t fonts = 40;
    t.state->setTextMeasureGenerationSource([&] { return fonts; });
    EXPECT_EQ(t.eval("probe.textMeasureGeneration()"), "43");
    fonts = 41;
    EXPECT_EQ(t.eval("probe.textMeasureGeneration()"), "44");

    t.state->close();
    try {
        t.state->installTextRasterProvider([](std::string_view, const TextRunStyle&, std::uint32_t) { return TextRaster{}; });
        FAIL() << "installed after close";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "DOM core realm is closed");
    }
    const std::uint64_t before = t.state->textMeasureGeneration();
    t.state->removeTextRasterProvider();
    EXPECT_EQ(t.state->textMeasureGeneration(), before + 1);
}

TEST(DomTextProviders, ParagraphProviderAnswersAndItsFailuresAreTypeErrors) {
    TextRealm t;
    t.eval(std::string(test::kParagraphRecordScript));
    std::string seen;
    t.state->installParagraphLayoutProvider([&](const ParagraphRequest& request) {
        if (request.text == "boom") {
            throw std::runtime_error("paragraph engine refused");
        }
        seen = request.text;
        ParagraphLayout layout;
        layout.width = request.width;
        layout.height = 20;
        layout.maxContent = 33;
        layout.fragments.push_back({0, 0, request.text.size(), 0, 0, 33, 20, 15, 0, 0});
        return layout;
    });
    EXPECT_EQ(t.eval("probe.layoutParagraph('hello', paragraphRecord('hello'), 'serif')"), "1");
    EXPECT_EQ(seen, "hello");
    EXPECT_EQ((*t.control->paragraphAnswerStorage)[3], 33.0);
    EXPECT_EQ(t.eval("try { probe.layoutParagraph('boom', paragraphRecord('boom'), 'serif') } catch (e) { "
                     "e.name + ': ' + "
                     "e.message }"),
              "TypeError: paragraph engine refused");
}

// The bytes of doubles as hexadecimal, in memory order: NaN payloads and zeros' signs kept apart.
std::string hexOf(const double* values, std::size_t count) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(values);
    for (std::size_t i = 0; i < count * sizeof(double); ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The paragraph native answers in the answer buffer when the fragments fit it, and otherwise in a
// buffer of the answer's own: either way sizes, then ten numbers a fragment, every value's bits as
// the provider gave them.
TEST(DomTextProviders, ParagraphAnswersComeInTheBufferOrInOneOfTheirOwn) {
    TextRealm t;
    t.eval(std::string(test::kParagraphRecordScript));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::size_t fragments;
        double x, width, size;
    };
    const std::vector<Case> cases = {
        {"none", 0, 0, 0, 40},
        {"one", 1, 3.25, 33.5, 40},
        {"odd", 3, nan, inf, -0.0},
        {"sizes", 2, -0.0, 1e-300, nan},
        {"full", detail::kParagraphAnswerFragments, 1.5, 7.125, 900.75},
        {"over", detail::kParagraphAnswerFragments + 1, 1.5, 7.125, 900.75},
        {"many", 5000, -2.5, 1e300, 12.5},
    };
    const auto layoutOf = [](const Case& c) {
        ParagraphLayout layout;
        layout.width = c.size;
        layout.height = c.size * 2;
        layout.minContent = -c.size;
        layout.maxContent = c.size + 1;
        for (std::size_t i = 0; i < c.fragments; ++i) {
            layout.fragments.push_back({(std::uint64_t(1) << 40) + i, i, i + 1, c.x + double(i),
                                        20.0 * double(i), c.width, 18.75, 14.5, std::uint32_t(i / 3),
                                        std::int32_t(i % 2)});
        }
        return layout;
    };
    t.state->installParagraphLayoutProvider([&](const ParagraphRequest& request) {
        const auto found =
            std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return request.text == c.text; });
        if (found == cases.end())
            throw std::runtime_error("no such case");
        return layoutOf(*found);
    });
    t.eval(R"(
      globalThis.hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
    )");
    for (const Case& c : cases) {
        const std::string text = c.text;
        const ParagraphLayout layout = layoutOf(c);
        std::vector<double> expected = {layout.width, layout.height, layout.minContent, layout.maxContent};
        for (const ParagraphLayoutFragment& f : layout.fragments) {
            expected.insert(expected.end(), {double(f.id), double(f.start), double(f.end), f.x, f.y, f.width,
                                             f.height, f.baseline, double(f.line), double(f.kind)});
        }
        const std::string kind = t.eval("typeof (globalThis.answer = probe.layoutParagraph('" + text +
                                        "', paragraphRecord('" + text + "'), 'serif'))");
        if (c.fragments > detail::kParagraphAnswerFragments) {
            ASSERT_EQ(kind, "object") << text;
            EXPECT_EQ(t.eval("answer instanceof ArrayBuffer && answer !== probe.paragraphAnswerBuffer"),
                      "true")
                << text;
            EXPECT_EQ(t.eval("hex(answer)"), hexOf(expected.data(), expected.size())) << text;
            continue;
        }
        ASSERT_EQ(kind, "number") << text;
        EXPECT_EQ(t.eval("answer"), std::to_string(c.fragments)) << text;
        EXPECT_EQ(hexOf(t.control->paragraphAnswerStorage->data(), expected.size()),
                  hexOf(expected.data(), expected.size()))
            << text;
    }
}

// A record makes the request it names, its runs' families by index into the names beside it, in
// the answer buffer or in an array of its own (a request too large for the buffer); a record the
// reader refuses is a TypeError naming what is wrong, and no layout.
TEST(DomTextProviders, ParagraphRecordsMakeTheRequestsTheyName) {
    TextRealm t;
    t.eval(std::string(test::kParagraphRecordScript));
    std::vector<ParagraphRequest> seen;
    t.state->installParagraphLayoutProvider([&](const ParagraphRequest& request) {
        seen.push_back(request);
        return ParagraphLayout{};
    });
    t.eval(R"(
      globalThis.inBuffer = (record) => {
        new Float64Array(probe.paragraphAnswerBuffer).set(record);
        return true;
      };
    )");
    const auto run = [](std::uint64_t start, std::uint64_t end, std::uint64_t id, std::string family) {
        ParagraphRun r;
        r.start = start;
        r.end = end;
        r.id = id;
        r.lineHeight = 20;
        r.tabSizeKind = 1;
        r.fontFamily = std::move(family);
        return r;
    };
    const auto request = [](std::string text, std::vector<ParagraphRun> runs,
                            std::vector<ParagraphInlineBox> boxes) {
        ParagraphRequest r;
        r.text = std::move(text);
        r.runs = std::move(runs);
        r.boxes = std::move(boxes);
        r.width = 100;
        r.wrap = true;
        r.direction = 1;
        return r;
    };
    struct Case {
        const char* name;
        std::string call; // script
        ParagraphRequest expected;
    };
    ParagraphRequest styled =
        request("h\xC3\xA9llo", {run(0, 0, 3, "serif"), run(0, 6, 0, "DejaVu Sans")}, {});
    styled.width = 123.45678901234567;
    styled.widthKind = 1;
    styled.align = 2;
    styled.direction = 2;
    styled.wordBreak = 2;
    styled.overflowWrap = 1;
    styled.preserveSpaces = true;
    styled.wrap = false;
    styled.runs[1].fontSize = 13.5;
    styled.runs[1].opticalSize = 12;
    styled.runs[1].fontWeight = 650.5;
    styled.runs[1].letterSpacing = -0.75;
    styled.runs[1].fontStretch = 87.5;
    styled.runs[1].fontStyle = 2;
    styled.runs[1].obliqueAngle = -14;
    styled.runs[1].lineHeightNormal = true;
    styled.runs[1].tabSize = 3.5;
    styled.runs[1].tabSizeKind = 2;
    styled.runs[1].wordSpacing = 2.25;
    ParagraphRequest boxed = request("ab cd", {run(0, 5, 0, "serif")},
                                     {{2, 0, 16, 20, 15, 0}, {3, 1, 10, 0, 0, 1}, {5, 2, 6, 0, 0, 2}});
    std::vector<ParagraphRun> many;
    std::string manyText;
    for (std::uint64_t i = 0; i < 50; ++i) {
        many.push_back(run(i, i + 1, i, i % 2 ? "serif" : "sans-serif"));
        manyText += char('a' + i % 26);
    }
    const std::string manyRuns =
        "Array.from({ length: 50 }, (_, i) => ({ start: i, end: i + 1, id: i, family: i % 2 }))";
    const std::vector<Case> cases = {
        {"one run in the buffer",
         "probe.layoutParagraph('hello', inBuffer(paragraphRecord('hello')), 'serif')",
         request("hello", {run(0, 5, 1, "serif")}, {})},
        {"every field off its default",
         "probe.layoutParagraph('h\\u00e9llo', paragraphRecord('h\\u00e9llo', { width: 123.45678901234567, "
         "widthKind: 1, "
         "wrap: 0, preserveSpaces: 1, align: 2, direction: 2, wordBreak: 2, overflowWrap: 1 }, [{ start: 0, "
         "end: 0, id: 3 }, "
         "{ start: 0, end: 6, id: 0, family: 1, fontSize: 13.5, opticalSize: 12, fontWeight: 650.5, "
         "letterSpacing: -0.75, "
         "fontStretch: 87.5, fontStyle: 2, obliqueAngle: -14, lineHeightNormal: 1, tabSize: 3.5, "
         "tabSizeIsLength: 1, "
         "wordSpacing: 2.25 }]), 'serif', 'DejaVu Sans')",
         styled},
        {"negative zeros read as zeros",
         "probe.layoutParagraph('hello', paragraphRecord('hello', { width: -0 }, [{ start: -0, end: 5, id: "
         "1, "
         "letterSpacing: -0 }]), 'serif')",
         [&] {
             ParagraphRequest zero = request("hello", {run(0, 5, 1, "serif")}, {});
             zero.width = 0;
             return zero;
         }()},
        {"atoms and inline edges",
         "probe.layoutParagraph('ab cd', inBuffer(paragraphRecord('ab cd', {}, [{ start: 0, end: 5, id: 0 "
         "}], "
         "[{ index: 2, id: 0, width: 16, height: 20, baseline: 15 }, { index: 3, id: 1, width: 10, height: "
         "0, baseline: 0, "
         "edge: 1 }, { index: 5, id: 2, width: 6, height: 0, baseline: 0, edge: 2 }])), 'serif')",
         boxed},
        {"runs past the buffer in an array of their own",
         "probe.layoutParagraph('" + manyText + "', paragraphRecord('" + manyText + "', {}, " + manyRuns +
             "), 'sans-serif', 'serif')",
         request(manyText, many, {})},
    };
    for (const Case& c : cases) {
        seen.clear();
        EXPECT_EQ(t.eval(c.call), "0") << c.name;
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_TRUE(seen[0] == c.expected) << c.name;
    }
    // Refused records, the field named as the request's reader names it.
    struct Refusal {
        const char* name;
        const char* record; // script
        const char* message;
    };
    const Refusal refusals[] = {
        {"no runs", "paragraphRecord('', {}, [])", "Paragraph runs and boxes must be arrays"},
        {"a gap between runs",
         "paragraphRecord('abcdef', {}, [{ start: 0, end: 3, id: 1 }, { start: 4, end: 6, id: 2 }])",
         "Paragraph text range or style is invalid"},
        {"runs short of the text", "paragraphRecord('abcdef', {}, [{ start: 0, end: 5, id: 1 }])",
         "Paragraph text ranges must cover the entire text"},
        {"a run inside a character",
         "paragraphRecord('\\u00e9', {}, [{ start: 0, end: 1, id: 1 }, { start: 1, end: 2, id: 2 }])",
         "Paragraph text range or style is invalid"},
        {"an oblique angle on italic",
         "paragraphRecord('ab', {}, [{ start: 0, end: 2, id: 1, fontStyle: 1, obliqueAngle: 10 }])",
         "Paragraph text range or style is invalid"},
        {"a font style past oblique",
         "paragraphRecord('ab', {}, [{ start: 0, end: 2, id: 1, fontStyle: 3 }])",
         "Paragraph font style is invalid"},
        {"weight 0", "paragraphRecord('ab', {}, [{ start: 0, end: 2, id: 1, fontWeight: 0 }])",
         "Paragraph text range or style is invalid"},
        {"a negative font size", "paragraphRecord('ab', {}, [{ start: 0, end: 2, id: 1, fontSize: -1 }])",
         "Paragraph extent must be non-negative"},
        {"an id that is not whole", "paragraphRecord('ab', {}, [{ start: 0, end: 2, id: 0.5 }])",
         "Paragraph index must be a non-negative safe integer"},
        {"an id past the safe integers", "paragraphRecord('ab', {}, [{ start: 0, end: 2, id: 2 ** 53 }])",
         "Paragraph index must be a non-negative safe integer"},
        {"wrap 2", "paragraphRecord('ab', { wrap: 2 })", "Paragraph boolean field is invalid"},
        {"wrap -1", "paragraphRecord('ab', { wrap: -1 })", "Paragraph extent must be non-negative"},
        {"wrap 0.5", "paragraphRecord('ab', { wrap: 0.5 })",
         "Paragraph index must be a non-negative safe integer"},
        {"width -1", "paragraphRecord('ab', { width: -1 })", "Paragraph extent must be non-negative"},
        {"width NaN", "paragraphRecord('ab', { width: NaN })", "Paragraph numeric field is required"},
        {"width infinite", "paragraphRecord('ab', { width: Infinity })",
         "Paragraph numeric field is required"},
        {"width kind 3", "paragraphRecord('ab', { widthKind: 3 })",
         "Paragraph width kind or alignment is invalid"},
        {"align 3", "paragraphRecord('ab', { align: 3 })", "Paragraph width kind or alignment is invalid"},
        {"direction 3", "paragraphRecord('ab', { direction: 3 })", "Paragraph direction is invalid"},
        {"word break 3", "paragraphRecord('ab', { wordBreak: 3 })", "Paragraph line breaking is invalid"},
        {"overflow wrap 3", "paragraphRecord('ab', { overflowWrap: 3 })",
         "Paragraph line breaking is invalid"},
        {"a family past the names", "paragraphRecord('ab', {}, [{ start: 0, end: 2, id: 1, family: 1 }])",
         "Paragraph font family is missing"},
        {"boxes backwards",
         "paragraphRecord('abcdef', {}, null, [{ index: 5, id: 1, width: 1, height: 1, baseline: 1 }, "
         "{ index: 4, id: 2, width: 1, height: 1, baseline: 1 }])",
         "Paragraph inline box is invalid"},
        {"a baseline below its box",
         "paragraphRecord('abcdef', {}, null, [{ index: 6, id: 1, width: 1, height: 1, baseline: 2 }])",
         "Paragraph inline box is invalid"},
        {"a box inside a character",
         "paragraphRecord('\\u00e9', {}, [{ start: 0, end: 2, id: 1 }], "
         "[{ index: 1, id: 1, width: 1, height: 1, baseline: 1 }])",
         "Paragraph inline box is invalid"},
        {"an edge past closing",
         "paragraphRecord('ab', {}, null, [{ index: 1, id: 1, width: 1, height: 0, baseline: 0, edge: 3 }])",
         "Paragraph inline edge is invalid"},
    };
    for (const Refusal& r : refusals) {
        seen.clear();
        // The runs cover the text in bytes: the record's own text is its first argument.
        const std::string call =
            "(() => { const record = " + std::string(r.record) +
            "; const text = ['abcdef', 'ab', '\\u00e9', ''].find((s) => s.length === record[0]); "
            "try { probe.layoutParagraph(text, record, 'serif'); return 'laid out'; } "
            "catch (e) { return e.name + ': ' + e.message; } })()";
        EXPECT_EQ(t.eval(call), "TypeError: " + std::string(r.message)) << r.name;
        EXPECT_TRUE(seen.empty()) << r.name;
    }
}

TEST(DomTextProviders, WebFontProviderCallsAndTheDemandCell) {
    TextRealm t;
    std::vector<std::string> calls;
    std::uint64_t demand = 5;
    t.state->installWebFontProvider([&](std::uint32_t operation, std::string_view text, std::span<const std::byte> bytes) {
        calls.push_back(std::to_string(operation) + ":" + std::string(text) + ":" + std::to_string(bytes.size()));
        return operation == 7 ? std::to_string(demand) : std::string("1");
    });
    EXPECT_THROW(t.state->installWebFontProvider([](std::uint32_t, std::string_view, std::span<const std::byte>) {
                     return std::string();
                 }),
                 std::logic_error);
    t.eval("globalThis.cell = new Float64Array(probe.webFont(8, ''))");
    EXPECT_EQ(t.eval("probe.webFont(1, 'face-1', new Uint8Array(12))"), "1");
    EXPECT_EQ(t.eval("cell[0]"), "0") << "a call with bytes refreshes no demand";
    EXPECT_EQ(t.eval("probe.webFont(6, '{}')"), "1");
    EXPECT_EQ(t.eval("cell[0]"), "5");
    demand = 9;
    t.eval("probe.measureText('a', 10, 400, 12, 0, 'serif', 0, 100, 0)");
    EXPECT_EQ(t.eval("cell[0]"), "9") << "measuring reads the demand generation";
    t.state->close();
    EXPECT_EQ(calls, (std::vector<std::string>{"1:face-1:12", "6:{}:0", "7::0", "7::0", "0:[]:0"}));
    calls.clear();
    t.state->removeWebFontProvider();
    EXPECT_TRUE(calls.empty()) << "nothing installed, nothing called";
}

// The recorded runs of the text engine's Chromium comparison, with its corpus fonts.
nlohmann::json recordedText() {
    std::ifstream in(std::string(TOVARIN_UI_TEXT_BROWSER_DIR) + "/chromium-text.json");
    return nlohmann::json::parse(in);
}

TEST(DomTextProviders, RunWidthsThroughTheTextEngineMatchChromium) {
    const nlohmann::json recorded = recordedText();
    std::shared_ptr<UiTextContext> context(ui_text_context_new_bundled_only(), TextContextDeleter{});
    for (const auto& font : recorded["fonts"]) {
        const std::string path = font.get<std::string>();
        ASSERT_GT(ui_text_register_font_file(context.get(), path.data(), path.size()), 0) << path;
    }
    TextRealm t;
    t.state->installTextMeasureProvider(engineMeasure(context));
    t.realm->setGlobal("runs", t.realm->evaluate("(" + recorded["runs"].dump() + ")", "runs.js"));
    const std::string widths = t.eval(R"(
      runs.map((run) => {
        probe.measureText(run.text, run.size, run.weight ?? 400, run.size * 1.25, run.letterSpacing ?? 0,
                          run.family, run.style === 'italic' ? 1 : 0, 100, 0);
        return new Float64Array(probe.textMeasureBuffer)[0];
      }).join())");
    std::vector<double> measured;
    for (std::size_t at = 0; at <= widths.size();) {
        const std::size_t comma = std::min(widths.find(',', at), widths.size());
        measured.push_back(std::stod(widths.substr(at, comma - at)));
        at = comma + 1;
    }
    ASSERT_EQ(measured.size(), recorded["runs"].size());
    for (std::size_t i = 0; i < measured.size(); ++i) {
        const auto& run = recorded["runs"][i];
        const std::string text = run["text"];
        // One recorded departure: the space after an emoji (the text engine's departures file).
        const double tolerance = text.find("emoji") == 0 ? 3.5 : 0.5;
        EXPECT_NEAR(measured[i], run["width"].get<double>(), tolerance) << text << " in " << run["family"];
    }
}

// The real DOM script lays a paragraph out through the text natives: its lines break where
// Chromium broke the same text at the same width (the text engine's recorded paragraph case).
TEST(DomTextLayout, ParagraphOfTheDocumentWrapsAsChromiumDid) {
    const nlohmann::json recorded = recordedText();
    const auto& paragraph = recorded["paragraphs"][0];
    ASSERT_EQ(paragraph["family"], "DejaVu Sans");
    DomCoreOptions options;
    // The body's 8 px margins on both sides leave the recorded width for the paragraph.
    options.initialViewport.width = paragraph["width"].get<std::uint32_t>() + 16;
    options.initialViewport.height = 400;
    LaidOutRealm page(std::move(options), dejaVuContext(), true);
    auto& realm = page.realm;
    auto& dom = *page.dom;
    realm->setGlobal("recordedText", std::string(paragraph["text"]));
    (void)realm->evaluate("const p = document.createElement('p'); p.textContent = recordedText; "
                          "document.body.appendChild(p);",
                          "page.js");
    const auto snapshot = nlohmann::json::parse(realm->toString(dom.callHook("layoutDebugSnapshot", {})));
    nlohmann::json box;
    for (const auto& element : snapshot["elements"]) {
        if (element["path"] == "body>p") {
            box = element;
        }
    }
    ASSERT_FALSE(box.is_null()) << snapshot.dump();
    EXPECT_EQ(box["h"].get<double>(), paragraph["height"].get<double>()) << box.dump();
    EXPECT_EQ(box["w"].get<double>(), paragraph["width"].get<double>());
    EXPECT_EQ(box["y"].get<double>(), 16) << "the paragraph's 16 px margin collapses with the body's 8 px";

    // A mutation lays the document out again; the unchanged part is answered from the caches.
    (void)realm->evaluate("p.textContent = 'short';", "mutate.js");
    const auto again = nlohmann::json::parse(realm->toString(dom.callHook("layoutDebugSnapshot", {})));
    for (const auto& element : again["elements"]) {
        if (element["path"] == "body>p") {
            EXPECT_EQ(element["h"].get<double>(), 19) << element.dump();
        }
    }
    EXPECT_EQ(again["layoutFlushCount"].get<int>(), 2);
}

// The layout debug snapshot carries the text-input section: the focused control and its selection.
TEST(DomTextLayout, TheDebugSnapshotNamesTheFocusedTextControl) {
    DomCoreOptions options;
    options.textControlsEnabled = true;
    options.initialViewport.width = 400;
    options.initialViewport.height = 300;
    LaidOutRealm page(std::move(options), dejaVuContext());
    auto& realm = page.realm;
    auto& dom = *page.dom;
    const auto textInput = [&] {
        return nlohmann::json::parse(realm->toString(dom.callHook("layoutDebugSnapshot", {})))["textInput"];
    };
    const nlohmann::json idle = textInput();
    EXPECT_TRUE(idle["active"].is_null()) << idle.dump();
    EXPECT_TRUE(idle["selectionStart"].is_null());
    (void)realm->evaluate("const field = document.createElement('input'); field.id = 'name'; field.value = 'player one';"
                          "document.body.appendChild(field); field.focus(); field.setSelectionRange(2, 6);",
                          "page.js");
    const nlohmann::json focused = textInput();
    EXPECT_EQ(focused["active"], "input#name") << focused.dump();
    EXPECT_EQ(focused["selectionStart"], 2);
    EXPECT_EQ(focused["selectionEnd"], 6);
    EXPECT_EQ(focused["touchSelection"], false);
    EXPECT_TRUE(focused["handles"].is_null());
    EXPECT_EQ(focused["consumedPointers"], 0);
}

// Laid out by the real layout, the text of an inline descendant paints in that inline's colour.
TEST(DomTextLayout, TextOfAnInlinePaintsInItsOwnColour) {
    DomCoreOptions options;
    options.initialViewport.width = 400;
    options.initialViewport.height = 300;
    LaidOutRealm page(std::move(options), dejaVuContext());
    auto& realm = page.realm;
    auto& dom = *page.dom;
    (void)realm->evaluate("const p = document.createElement('p'); p.style.color = 'rgb(0, 0, 255)';"
                          "p.append('plain '); const s = document.createElement('span'); s.style.color = 'rgb(255, 0, 0)';"
                          "s.textContent = 'red'; p.append(s); document.body.appendChild(p);",
                          "page.js");
    const DisplayList& list = dom.buildDisplayList();
    std::map<std::string, double> red;
    for (const DisplayItem& item : list.items) {
        if (item.kind == DisplayItemKind::Text) red[item.text] = item.primaryColor.r;
    }
    ASSERT_TRUE(red.count("plain") && red.count("red")) << red.size();
    EXPECT_EQ(red["plain"], 0);
    EXPECT_EQ(red["red"], 1);
}

// A text field's placeholder paints in its ::placeholder colour and follows a class change that
// restyles only the placeholder, and a typed value paints in the field's own colour.
TEST(DomTextLayout, PlaceholderPaintsInItsOwnStyleAndFollowsChanges) {
    DomCoreOptions options;
    options.textControlsEnabled = true;
    options.initialViewport.width = 400;
    options.initialViewport.height = 300;
    LaidOutRealm page(std::move(options), dejaVuContext());
    auto& realm = page.realm;
    auto& dom = *page.dom;
    (void)realm->evaluate(
        "document.head.appendChild(document.createElement('style')).textContent ="
        "  'input { color: rgb(0, 0, 255) } input::placeholder { color: rgb(255, 0, 0) }"
        "   .green::placeholder { color: rgb(0, 255, 0); opacity: 0.5 }';"
        "const field = document.createElement('input'); field.placeholder = 'hint'; document.body.appendChild(field);",
        "page.js");
    const auto colour = [&](const std::string& text) {
        for (const DisplayItem& item : dom.buildDisplayList().items) {
            if (item.kind == DisplayItemKind::Text && item.text == text) {
                return std::vector<double>{item.primaryColor.r, item.primaryColor.g, item.primaryColor.b, item.primaryColor.a};
            }
        }
        return std::vector<double>{};
    };
    EXPECT_EQ(colour("hint"), (std::vector<double>{1, 0, 0, 1}));
    (void)realm->evaluate("field.className = 'green';", "change.js");
    EXPECT_EQ(colour("hint"), (std::vector<double>{0, 1, 0, 0.5}));
    (void)realm->evaluate("field.className = '';", "back.js");
    EXPECT_EQ(colour("hint"), (std::vector<double>{1, 0, 0, 1}));
    // A sheet of its own that styles only the placeholder.
    (void)realm->evaluate("document.head.appendChild(document.createElement('style')).textContent ="
                          "  'input::placeholder { color: rgb(0, 0, 0) }';",
                          "sheet.js");
    EXPECT_EQ(colour("hint"), (std::vector<double>{0, 0, 0, 1}));
    (void)realm->evaluate("field.value = 'typed';", "type.js");
    EXPECT_TRUE(colour("hint").empty());
    EXPECT_EQ(colour("typed"), (std::vector<double>{0, 0, 1, 1}));
}

// Generated ::before and ::after boxes paint their text in their own colour, follow attribute and
// class changes, and leave the display list when their content goes; the layout snapshot gives
// each element the scroll offset above it.
TEST(DomTextLayout, GeneratedContentPaintsAndFollowsChanges) {
    DomCoreOptions options;
    options.initialViewport.width = 400;
    options.initialViewport.height = 300;
    LaidOutRealm page(std::move(options), dejaVuContext());
    auto& realm = page.realm;
    auto& dom = *page.dom;
    (void)realm->evaluate(
        "document.head.appendChild(document.createElement('style')).textContent ="
        "  '.n::before { content: \"No.\\\\20 \" attr(data-n); color: rgb(255, 0, 0) }"
        "   .n::after { content: \"!\"; display: inline-block; width: 30px; color: rgb(0, 0, 255) }"
        "   .off::before, .off::after { content: none }"
        "   .bad::before { content: counter(x) }"
        "   #scroller { height: 50px; overflow: auto } #scroller p { height: 200px; margin: 0 }';"
        "const p = document.createElement('p'); p.className = 'n'; p.dataset.n = '7'; p.textContent = 'item';"
        "document.body.appendChild(p);"
        "const q = document.createElement('p'); q.className = 'bad'; q.textContent = 'plain'; document.body.appendChild(q);"
        "const s = document.createElement('div'); s.id = 'scroller'; s.innerHTML = '<p>tall</p>';"
        "document.body.appendChild(s);",
        "page.js");
    // Text items by word, with their red and blue.
    const auto texts = [&] {
        std::map<std::string, std::pair<double, double>> colours;
        for (const DisplayItem& item : dom.buildDisplayList().items) {
            if (item.kind == DisplayItemKind::Text) colours[item.text] = {item.primaryColor.r, item.primaryColor.b};
        }
        return colours;
    };
    using Colour = std::pair<double, double>;
    auto painted = texts();
    EXPECT_EQ(painted["No."], Colour(1, 0));
    EXPECT_EQ(painted["7"], Colour(1, 0));
    EXPECT_EQ(painted["!"], Colour(0, 1));
    EXPECT_EQ(painted["item"], Colour(0, 0));
    // An unsupported content value gives no box.
    EXPECT_EQ(painted["plain"], Colour(0, 0));
    // Those, the space after "No." and the scroller's text.
    EXPECT_EQ(painted.size(), 7u);
    (void)realm->evaluate("p.dataset.n = '12';", "change.js");
    painted = texts();
    EXPECT_TRUE(painted.count("12") && !painted.count("7")) << painted.size();
    // A point on the ::after box hits its origin.
    const auto before = nlohmann::json::parse(realm->toString(dom.callHook("layoutDebugSnapshot", {})));
    nlohmann::json after;
    for (const auto& element : before["elements"]) {
        if (element["path"] == "body>p:nth(0)::after") after = element;
    }
    ASSERT_TRUE(after.is_object()) << before.dump();
    EXPECT_GT(after["w"].get<double>(), 29);
    realm->setGlobal("hitX", after["x"].get<double>() + after["w"].get<double>() / 2);
    realm->setGlobal("hitY", after["y"].get<double>() + after["h"].get<double>() / 2);
    EXPECT_TRUE(realm->toBoolean(realm->evaluate("document.elementFromPoint(hitX, hitY) === p", "hit.js")));
    (void)realm->evaluate("p.classList.add('off');", "off.js");
    painted = texts();
    EXPECT_FALSE(painted.count("No.") || painted.count("12") || painted.count("!")) << painted.size();
    EXPECT_TRUE(painted.count("item"));

    (void)realm->evaluate("s.scrollTop = 30;", "scroll.js");
    const auto snapshot = nlohmann::json::parse(realm->toString(dom.callHook("layoutDebugSnapshot", {})));
    std::map<std::string, nlohmann::json> boxes;
    for (const auto& element : snapshot["elements"]) {
        boxes[element["path"].get<std::string>()] = element;
    }
    ASSERT_TRUE(boxes.contains("body>div#scroller>p")) << snapshot.dump();
    EXPECT_EQ(boxes["body>div#scroller>p"]["sy"], 30);
    EXPECT_EQ(boxes["body>div#scroller>p"]["sx"], 0);
    EXPECT_EQ(boxes["body>div#scroller"]["sy"], 0);
}

// A case of tests/paint/record-screens.mjs (a page and what Chromium's screenshot shows of it), and
// its page laid out by the real DOM script at the recorded viewport.
nlohmann::json recordedScreen(const std::string& name) {
    std::ifstream in(std::string(TOVARIN_DOM_TEXT_CASES_DIR) + "/../paint/expectations/" + name + ".json");
    return nlohmann::json::parse(in);
}
DomCoreOptions screenOptions(const nlohmann::json& recorded) {
    DomCoreOptions options;
    options.initialViewport.width = recorded["viewport"]["width"].get<std::uint32_t>();
    options.initialViewport.height = recorded["viewport"]["height"].get<std::uint32_t>();
    return options;
}
// A recorded [r, g, b] of bytes as an opaque colour.
CssColor recordedColour(const nlohmann::json& rgb) {
    return CssColor{rgb[0].get<double>() / 255, rgb[1].get<double>() / 255, rgb[2].get<double>() / 255, 1};
}
void showScreenPage(LaidOutRealm& page, const nlohmann::json& recorded) {
    page.realm->setGlobal("html", std::string(recorded["html"]));
    (void)page.realm->evaluate("document.body.innerHTML = html;", "page.js");
}

// Multi-column containers with column rules (tests/paint/record-screens.mjs: from Chromium's
// screenshot, where each container's rule colour shows), painted by the real DOM script: the rules
// stand in the gaps between columns of content, as tall as the columns.
TEST(DomTextLayout, ColumnRulesPaintWhereChromiumPaintsThem) {
    const nlohmann::json recorded = recordedScreen("column-rules");
    LaidOutRealm page(screenOptions(recorded), dejaVuContext(), true, true);
    showScreenPage(page, recorded);
    auto& realm = page.realm;
    const DisplayList& list = page.dom->buildDisplayList();
    const auto& containers = recorded["containers"];
    ASSERT_EQ(containers.size(), 4u);
    for (std::size_t i = 0; i < containers.size(); ++i) {
        const auto& want = containers[i];
        const CssColor colour = recordedColour(want["colour"]);
        double left = 1e9, right = -1e9, upper = 1e9, lower = -1e9;
        for (const DisplayItem& item : list.items) {
            if (item.kind != DisplayItemKind::Border || !(item.primaryColor == colour))
                continue;
            left = std::min(left, item.bounds.x);
            right = std::max(right, item.bounds.x + item.bounds.width);
            upper = std::min(upper, item.bounds.y);
            lower = std::max(lower, item.bounds.y + item.bounds.height);
        }
        const std::string where = "container " + std::to_string(i);
        ASSERT_LT(left, right) << where << ": no rule painted";
        const auto& seen = want["seen"];
        EXPECT_NEAR(left, seen["x"].get<double>(), 1.0) << where;
        EXPECT_NEAR(upper, seen["y"].get<double>(), 1.0) << where;
        EXPECT_NEAR(right - left, seen["width"].get<double>(), 1.0) << where;
        EXPECT_NEAR(lower - upper, seen["height"].get<double>(), 1.0) << where;
    }
    // A rule given another colour paints in it, where it stood, and its old colour goes.
    (void)realm->evaluate("document.querySelector('.mc').style.columnRuleColor = 'rgb(0, 255, 255)';",
                          "recolour.js");
    const DisplayList& again = page.dom->buildDisplayList();
    std::size_t red = 0, cyan = 0;
    for (const DisplayItem& item : again.items) {
        if (item.kind != DisplayItemKind::Border)
            continue;
        if (item.primaryColor == CssColor{1, 0, 0, 1})
            ++red;
        if (item.primaryColor == CssColor{0, 1, 1, 1}) {
            ++cyan;
            EXPECT_NEAR(item.bounds.x, containers[0]["seen"]["x"].get<double>(), 1.0);
            EXPECT_NEAR(item.bounds.height, containers[0]["seen"]["height"].get<double>(), 1.0);
        }
    }
    EXPECT_EQ(red, 0u);
    EXPECT_EQ(cyan, 1u);
}

// Cards cut across columns (tests/paint/record-screens.mjs: from Chromium's screenshot, where each
// card's edge colour shows in each column), painted by the real DOM script: a sliced card draws
// its top edge on its first piece and its bottom edge on its last, a cloned one both on every piece.
TEST(DomTextLayout, CutBoxesPaintTheirEdgesWhereChromiumPaintsThem) {
    const nlohmann::json recorded = recordedScreen("column-edges");
    LaidOutRealm page(screenOptions(recorded), dejaVuContext(), true, true);
    showScreenPage(page, recorded);
    const DisplayList& list = page.dom->buildDisplayList();
    const auto& containers = recorded["containers"];
    ASSERT_EQ(containers.size(), 4u);
    for (std::size_t i = 0; i < containers.size(); ++i) {
        const CssColor colour = recordedColour(containers[i]["colour"]);
        // The edges each border item draws: its top and bottom bands.
        std::vector<CssRect> bands;
        for (const DisplayItem& item : list.items) {
            if (item.kind != DisplayItemKind::Border || !(item.primaryColor == colour))
                continue;
            if (item.borderWidths[0] > 0)
                bands.push_back({item.bounds.x, item.bounds.y, item.bounds.width, item.borderWidths[0]});
            if (item.borderWidths[2] > 0)
                bands.push_back({item.bounds.x, item.bounds.y + item.bounds.height - item.borderWidths[2],
                                 item.bounds.width, item.borderWidths[2]});
        }
        for (std::size_t c = 0; c < containers[i]["columns"].size(); ++c) {
            const auto& column = containers[i]["columns"][c];
            const double cx = column["x"].get<double>();
            const double cw = column["width"].get<double>();
            double left = 1e9, right = -1e9, upper = 1e9, lower = -1e9;
            for (const CssRect& band : bands) {
                if (band.x + band.width <= cx + 0.5 || band.x >= cx + cw - 0.5)
                    continue;
                left = std::min(left, band.x);
                right = std::max(right, band.x + band.width);
                upper = std::min(upper, band.y);
                lower = std::max(lower, band.y + band.height);
            }
            const std::string where = "container " + std::to_string(i) + " column " + std::to_string(c);
            const auto& seen = containers[i]["seen"][c];
            if (seen.is_null()) {
                EXPECT_GT(left, right) << where << ": an edge painted where Chromium paints none";
                continue;
            }
            ASSERT_LT(left, right) << where << ": no edge painted";
            EXPECT_NEAR(left, seen["x"].get<double>(), 1.0) << where;
            EXPECT_NEAR(upper, seen["y"].get<double>(), 1.0) << where;
            EXPECT_NEAR(right - left, seen["width"].get<double>(), 1.0) << where;
            EXPECT_NEAR(lower - upper, seen["height"].get<double>(), 1.0) << where;
        }
    }
}

// Paragraphs with a ::first-line style (tests/paint/record-screens.mjs: Chromium's text rectangles
// and, from its screenshot, where the first line's text and background colours show), laid out and
// painted by the real DOM script: the first line breaks and stands as tall as in Chromium, its text
// paints in the line's colour over the line's background, with its decoration, and the lines after
// it paint in the block's own colour.
TEST(DomTextLayout, FirstLinePaintsAndLaysOutInItsOwnStyle) {
    std::ifstream in(std::string(TOVARIN_DOM_TEXT_CASES_DIR) + "/../paint/expectations/first-line.json");
    const nlohmann::json recorded = nlohmann::json::parse(in);
    DomCoreOptions options;
    options.initialViewport.width = recorded["viewport"]["width"].get<std::uint32_t>();
    options.initialViewport.height = recorded["viewport"]["height"].get<std::uint32_t>();
    LaidOutRealm page(std::move(options), dejaVuContext(), true, true);
    auto& realm = page.realm;
    realm->setGlobal("html", std::string(recorded["html"]));
    (void)realm->evaluate("document.body.innerHTML = html;", "page.js");
    const auto rects = nlohmann::json::parse(realm->toString(realm->evaluate(
        "JSON.stringify([...document.querySelectorAll('p')].map((p) => { const r = document.createRange();"
        " r.selectNodeContents(p.firstChild); return [...r.getClientRects()].map((q) => ({ x: q.x, y: q.y,"
        " width: q.width, height: q.height })); }))",
        "rects.js")));
    const DisplayList& list = page.dom->buildDisplayList();
    const auto near = [](const nlohmann::json& a, double x, double y, double w, double h, const std::string& where) {
        EXPECT_NEAR(a["x"].get<double>(), x, 1.0) << where;
        EXPECT_NEAR(a["y"].get<double>(), y, 1.0) << where;
        EXPECT_NEAR(a["width"].get<double>(), w, 1.0) << where;
        EXPECT_NEAR(a["height"].get<double>(), h, 1.0) << where;
    };
    const struct {
        CssColor text;
        CssColor background;
        bool underlined;
    } styles[] = {{{1, 0, 0, 1}, {1, 1, 0, 1}, true}, {{0, 160.0 / 255, 0, 1}, {0, 1, 1, 1}, false}};
    const auto& paragraphs = recorded["paragraphs"];
    ASSERT_EQ(rects.size(), paragraphs.size());
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        const auto& want = paragraphs[i];
        const std::string where = want["id"];
        ASSERT_EQ(rects[i].size(), want["rects"].size()) << where << ": " << rects[i].dump();
        for (std::size_t k = 0; k < want["rects"].size(); ++k) {
            const auto& r = want["rects"][k];
            near(rects[i][k], r["x"], r["y"], r["width"], r["height"], where + " line " + std::to_string(k));
        }
        const auto& box = want["box"];
        const double top = box["y"].get<double>() - 20, bottom = top + box["height"].get<double>() + 40;
        const double lineEnd = want["rects"][1]["y"].get<double>();
        std::size_t firstLineTexts = 0, laterTexts = 0;
        double left = 1e9, right = -1e9, upper = 1e9, lower = -1e9;
        bool decorated = false;
        for (const DisplayItem& item : list.items) {
            const double middle = item.bounds.y + item.bounds.height / 2;
            if (middle < top || middle > bottom) continue;
            if (item.kind == DisplayItemKind::Text) {
                const bool first = middle < lineEnd;
                const CssColor expected = first ? styles[i].text : CssColor{0, 0, 0, 1};
                EXPECT_TRUE(item.primaryColor == expected) << where << " " << item.text << " " << item.primaryColor.r << ","
                                                           << item.primaryColor.g << "," << item.primaryColor.b;
                ++(first ? firstLineTexts : laterTexts);
            } else if (item.kind == DisplayItemKind::Solid && item.primaryColor == styles[i].background) {
                left = std::min(left, item.bounds.x);
                right = std::max(right, item.bounds.x + item.bounds.width);
                upper = std::min(upper, item.bounds.y);
                lower = std::max(lower, item.bounds.y + item.bounds.height);
            } else if (item.kind == DisplayItemKind::Solid && item.primaryColor == styles[i].text) {
                // The underline runs under the first line's text only.
                decorated = true;
                EXPECT_LT(middle, lineEnd) << where;
                EXPECT_NEAR(item.bounds.x, want["seen"]["text"]["x"].get<double>(), 1.0) << where;
                EXPECT_NEAR(item.bounds.width, want["seen"]["text"]["width"].get<double>(), 1.0) << where;
            }
        }
        EXPECT_GT(firstLineTexts, 0u) << where;
        EXPECT_GT(laterTexts, 0u) << where;
        EXPECT_EQ(decorated, styles[i].underlined) << where;
        const auto& seen = want["seen"]["background"];
        near(nlohmann::json{{"x", left}, {"y", upper}, {"width", right - left}, {"height", lower - upper}}, seen["x"], seen["y"],
             seen["width"], seen["height"], where + " background");
    }
}

// Documents with inline runs of other weights and styles, forced breaks and collapsed spaces, laid
// out by the real DOM script through the text natives: every block child of the body gets the box
// Chromium gave it (tests/text/record.mjs), within 0.5 px across and 1 px down.
TEST(DomTextLayout, InlineRunsLayOutAsChromiumDid) {
    std::ifstream in(std::string(TOVARIN_DOM_TEXT_CASES_DIR) + "/chromium-layout.json");
    const nlohmann::json recorded = nlohmann::json::parse(in);
    std::shared_ptr<UiTextContext> context(ui_text_context_new_bundled_only(), TextContextDeleter{});
    for (const auto& font : recorded["fonts"]) {
        const std::string path = font.get<std::string>();
        ASSERT_GT(ui_text_register_font_file(context.get(), path.data(), path.size()), 0) << path;
    }
    const std::string family = recorded["family"];
    // The documents carry no style sheet: the DOM's default family is the generic serif.
    ASSERT_EQ(ui_text_set_generic_family(context.get(), UI_TEXT_GENERIC_SERIF, family.data(), family.size()), 0);
    // Paragraphs shaped by the script's own line breaker, then by the text engine's paragraphs.
    for (const bool engineShaped : {false, true})
    for (const auto& document : recorded["documents"]) {
        const std::string name = std::string(document["name"]) + (engineShaped ? " (engine paragraphs)" : "");
        DomCoreOptions options;
        options.initialViewport.width = document["width"].get<std::uint32_t>() + 16;
        options.initialViewport.height = 400;
        LaidOutRealm laidOut(std::move(options), context, true, engineShaped);
        auto& realm = laidOut.realm;
        auto& dom = *laidOut.dom;
        realm->setGlobal("markup", std::string(document["body"]));
        (void)realm->evaluate("document.body.innerHTML = markup;", "page.js");
        const auto snapshot = nlohmann::json::parse(realm->toString(dom.callHook("layoutDebugSnapshot", {})));
        std::map<std::string, nlohmann::json> boxes;
        for (const auto& element : snapshot["elements"]) {
            boxes[element["path"].get<std::string>()] = element;
        }
        std::map<std::string, int> counts;
        for (const auto& box : document["boxes"]) {
            ++counts[box["name"].get<std::string>()];
        }
        for (const auto& box : document["boxes"]) {
            const std::string tag = box["name"];
            const std::string path =
                "body>" + tag + (counts[tag] > 1 ? ":nth(" + std::to_string(box["index"].get<int>()) + ")" : "");
            ASSERT_TRUE(boxes.contains(path)) << name << ": " << path << " in " << snapshot.dump();
            const auto& got = boxes[path];
            EXPECT_NEAR(got["x"].get<double>(), box["x"].get<double>(), 0.5) << name << " " << path;
            EXPECT_NEAR(got["y"].get<double>(), box["y"].get<double>(), 1.0) << name << " " << path;
            EXPECT_NEAR(got["w"].get<double>(), box["w"].get<double>(), 0.5) << name << " " << path;
            EXPECT_NEAR(got["h"].get<double>(), box["h"].get<double>(), 1.0) << name << " " << path;
        }
    }
}

// One recorded page of a page set (chromium-pages.json, chromium-multicol.json), shaped by the
// script's own line breaker or by the text engine's paragraph layout (the compositor's provider in
// the player).
struct RecordedPage {
    const char* set;
    std::size_t index;
    bool engineShaped;
};

const nlohmann::json& recordedPagesOf(const std::string& set) {
    static std::map<std::string, nlohmann::json> sets;
    auto found = sets.find(set);
    if (found == sets.end()) {
        std::ifstream in(std::string(TOVARIN_DOM_TEXT_CASES_DIR) + "/chromium-" + set + ".json");
        found = sets.emplace(set, nlohmann::json::parse(in)).first;
    }
    return found->second;
}

const nlohmann::json& recordedPages() {
    return recordedPagesOf("pages");
}

std::vector<RecordedPage> recordedPageCases(const char* set) {
    std::vector<RecordedPage> cases;
    for (const bool engineShaped : {false, true}) {
        const auto& pages = recordedPagesOf(set)["pages"];
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (!engineShaped && pages[i].value("shaper", "") == "engine") {
                continue;
            }
            cases.push_back({set, i, engineShaped});
        }
    }
    return cases;
}

void PrintTo(const RecordedPage& page, std::ostream* out) {
    *out << std::string(recordedPagesOf(page.set)["pages"][page.index]["name"])
         << (page.engineShaped ? " (engine paragraphs)" : "");
}

class AuthorStyledPages : public ::testing::TestWithParam<RecordedPage> {};
class MultiColumnPages : public AuthorStyledPages {};
class GridDashboardPages : public AuthorStyledPages {};
class DataTablePages : public AuthorStyledPages {};
class WhiteSpacePages : public AuthorStyledPages {};
class InlineEdgePages : public AuthorStyledPages {};

TEST(DomTextLayout, AuthorStyledPagesAreRecorded) {
    ASSERT_GE(recordedPages()["pages"].size(), 10u);
}

TEST(DomTextLayout, MultiColumnPagesAreRecorded) {
    ASSERT_GE(recordedPagesOf("multicol")["pages"].size(), 30u);
}

// Pages with author style sheets (paddings, margins, widths, flex, grid, positioning, font sizes
// and line heights) laid out by the real DOM script from the style pass's computed values: every
// element of the body gets the box Chromium gave it (tests/text/record.mjs), within 0.5 px across
// and 1 px down, and its geometry members (client rectangles, each inline's rectangles line by
// line, offset and client metrics, offset parent, scroll containers' extents) answer what Chromium's did.
// `across` is the tolerance across (px): 0.5 for most pages, a layout unit where the page's boxes
// stand on grid tracks of no text's width.
void layOutAsChromiumDid(const RecordedPage& param, double across = 0.5, double down = 1.0) {
    const nlohmann::json& recorded = recordedPagesOf(param.set);
    const nlohmann::json& page = recorded["pages"][param.index];
    const bool engineShaped = param.engineShaped;
    std::ifstream departuresIn(std::string(TOVARIN_DOM_TEXT_CASES_DIR) + "/chromium-" + param.set +
                               "-departures.json");
    const nlohmann::json departures = nlohmann::json::parse(departuresIn);
    std::shared_ptr<UiTextContext> context(ui_text_context_new_bundled_only(), TextContextDeleter{});
    for (const auto& font : recorded["fonts"]) {
        const std::string path = font.get<std::string>();
        ASSERT_GT(ui_text_register_font_file(context.get(), path.data(), path.size()), 0) << path;
    }
    const std::string family = recorded["family"];
    // Chromium saw no other family, so its generics (and the form controls' Arial and monospace) came to this one.
    ASSERT_EQ(ui_text_set_generic_family(context.get(), UI_TEXT_GENERIC_SERIF, family.data(), family.size()), 0);
    ASSERT_EQ(ui_text_set_generic_family(context.get(), UI_TEXT_GENERIC_SANS_SERIF, family.data(), family.size()), 0);
    ASSERT_EQ(ui_text_set_generic_family(context.get(), UI_TEXT_GENERIC_MONOSPACE, family.data(), family.size()), 0);
    const std::string name = std::string(page["name"]) + (engineShaped ? " (engine paragraphs)" : "");
    DomCoreOptions options;
    options.initialViewport.width = page["width"].get<std::uint32_t>();
    options.initialViewport.height = 600;
    LaidOutRealm laidOut(std::move(options), context, true, engineShaped);
    auto& realm = laidOut.realm;
    auto& dom = *laidOut.dom;
    realm->setGlobal("family", family);
    realm->setGlobal("css", std::string(page["css"]));
    realm->setGlobal("markup", std::string(page["body"]));
    // The recorded frame's root style, then the page's sheet and body.
    (void)realm->evaluate("document.documentElement.setAttribute('style', \"font-family:'\" + family + "
                          "\"'; font-size:16px; line-height:normal\");"
                          "document.head.appendChild(document.createElement('style')).textContent = css;"
                          "document.body.innerHTML = markup;",
                          "page.js");
    // The recorded page's script (scroll positions) ran before Chromium's boxes were read.
    if (page.contains("script")) {
        (void)realm->evaluate(std::string(page["script"]), "page-script.js");
    }
    const auto snapshot = nlohmann::json::parse(realm->toString(dom.callHook("layoutDebugSnapshot", {})));
    std::map<std::string, nlohmann::json> boxes;
    for (const auto& element : snapshot["elements"]) {
        boxes[element["path"].get<std::string>()] = element;
    }
    // The page's own geometry members answer what Chromium's getBoundingClientRect did.
    nlohmann::json paths = nlohmann::json::array();
    for (const auto& box : page["boxes"]) {
        paths.push_back(box["path"]);
    }
    realm->setGlobal("paths", paths.dump());
    const auto rects = nlohmann::json::parse(realm->toString(realm->evaluate(R"JS(
      const pathOf = (e) => {
        if (e === document.body) return 'body';
        const same = [...e.parentElement.children].filter((c) => c.localName === e.localName);
        const part = e.id ? e.localName + '#' + e.id
          : same.length > 1 ? e.localName + ':nth(' + same.indexOf(e) + ')' : e.localName;
        return pathOf(e.parentElement) + '>' + part;
      };
      // Each element's children by name, listed once (a page of thousands of siblings).
      const named = new Map();
      const childrenNamed = (element, tag, id) => {
        let byName = named.get(element);
        if (byName === undefined) {
          byName = new Map();
          for (const child of element.children) {
            if (!byName.has(child.localName)) byName.set(child.localName, []);
            byName.get(child.localName).push(child);
          }
          named.set(element, byName);
        }
        const list = byName.get(tag) || [];
        return id === undefined ? list : list.filter((child) => child.id === id);
      };
      JSON.stringify(JSON.parse(paths).map((path) => {
        let element = document.documentElement;
        for (const step of path.split('>')) {
          const [named, nth] = step.split(':nth(');
          const [tag, id] = named.split('#');
          if (tag === 'body') { element = document.body; continue; }
          element = childrenNamed(element, tag, id)[nth === undefined ? 0 : parseInt(nth, 10)];
        }
        const r = element.getBoundingClientRect();
        const metrics = element instanceof HTMLElement ? {
          offsetWidth: element.offsetWidth, offsetHeight: element.offsetHeight, offsetLeft: element.offsetLeft,
          offsetTop: element.offsetTop, clientWidth: element.clientWidth, clientHeight: element.clientHeight,
          clientTop: element.clientTop, clientLeft: element.clientLeft,
          offsetParent: element.offsetParent === null ? null : pathOf(element.offsetParent),
          clientRects: element.getClientRects().length,
          scrollWidth: element.scrollWidth, scrollHeight: element.scrollHeight,
        } : null;
        const rects = [...element.getClientRects()].map((q) => ({ x: q.x, y: q.y, w: q.width, h: q.height }));
        return { x: r.x, y: r.y, w: r.width, h: r.height, metrics, rects };
      })))JS",
                                                                             "rects.js")));
    // Generated ::before and ::after boxes, which only the layout snapshot lists.
    for (const auto& box : page.value("pseudoBoxes", nlohmann::json::array())) {
        const std::string path = box["path"];
        ASSERT_TRUE(boxes.contains(path)) << name << ": " << path << " in " << snapshot.dump();
        if (departures["boxes"].contains(std::string(page["name"]) + " " + path)) {
            continue;
        }
        const nlohmann::json& got = boxes[path];
        EXPECT_NEAR(got["x"].get<double>(), box["x"].get<double>(), 0.5) << name << " " << path;
        EXPECT_NEAR(got["y"].get<double>(), box["y"].get<double>(), 1.0) << name << " " << path;
        EXPECT_NEAR(got["w"].get<double>(), box["w"].get<double>(), 0.5) << name << " " << path;
        EXPECT_NEAR(got["h"].get<double>(), box["h"].get<double>(), 1.0) << name << " " << path;
    }
    for (std::size_t i = 0; i < page["boxes"].size(); ++i) {
        const auto& box = page["boxes"][i];
        const std::string path = box["path"];
        ASSERT_TRUE(boxes.contains(path)) << name << ": " << path << " in " << snapshot.dump();
        const nlohmann::json& fromLayout = boxes[path];
        const nlohmann::json& fromScript = rects[i];
        // Where the runtime lays the page out otherwise on purpose (departures file), only the box's presence counts.
        if (departures["boxes"].contains(std::string(page["name"]) + " " + path)) {
            continue;
        }
        for (const nlohmann::json* got : std::initializer_list<const nlohmann::json*>{&fromLayout, &fromScript}) {
            const char* how = got == &fromLayout ? " (layout)" : " (getBoundingClientRect)";
            EXPECT_NEAR((*got)["x"].get<double>(), box["x"].get<double>(), across)
                << name << " " << path << how;
            EXPECT_NEAR((*got)["y"].get<double>(), box["y"].get<double>(), down)
                << name << " " << path << how;
            EXPECT_NEAR((*got)["w"].get<double>(), box["w"].get<double>(), across)
                << name << " " << path << how;
            EXPECT_NEAR((*got)["h"].get<double>(), box["h"].get<double>(), down)
                << name << " " << path << how;
        }
        // Whole-pixel metrics may round the other way where the box is within the tolerance.
        if (box["metrics"].is_object()) {
            const auto& want = box["metrics"];
            const auto& have = fromScript["metrics"];
            ASSERT_TRUE(have.is_object()) << name << " " << path;
            for (const char* metric : {"offsetWidth", "offsetHeight", "offsetLeft", "offsetTop", "clientWidth",
                                       "clientHeight", "clientTop", "clientLeft"}) {
                EXPECT_NEAR(have[metric].get<double>(), want[metric].get<double>(), 1.0)
                    << name << " " << path << " " << metric;
            }
            EXPECT_EQ(have["offsetParent"], want["offsetParent"]) << name << " " << path;
            // Scroll containers' extents (recorded for those only).
            for (const char* metric : {"scrollWidth", "scrollHeight"}) {
                if (want.contains(metric)) {
                    EXPECT_NEAR(have[metric].get<double>(), want[metric].get<double>(), 1.0)
                        << name << " " << path << " " << metric;
                }
            }
            if (!departures["clientRects"].contains(std::string(page["name"]) + " " + path)) {
                EXPECT_EQ(have["clientRects"], want["clientRects"]) << name << " " << path;
                // An inline's fragments, line by line.
                if (box.contains("rects") && fromScript["rects"].size() == box["rects"].size()) {
                    for (std::size_t k = 0; k < box["rects"].size(); ++k) {
                        const auto& a = fromScript["rects"][k];
                        const auto& b = box["rects"][k];
                        const std::string where = name + " " + path + " rectangle " + std::to_string(k);
                        EXPECT_NEAR(a["x"].get<double>(), b["x"].get<double>(), std::max(across, 0.5))
                            << where;
                        EXPECT_NEAR(a["y"].get<double>(), b["y"].get<double>(), down) << where;
                        EXPECT_NEAR(a["w"].get<double>(), b["w"].get<double>(), std::max(across, 0.5))
                            << where;
                        EXPECT_NEAR(a["h"].get<double>(), b["h"].get<double>(), down) << where;
                    }
                }
            }
        }
    }
    // The ranges the page's scripts make: their client rectangles, line by line, and their bounds.
    if (page.contains("rangeRects")) {
        nlohmann::json ranges = nlohmann::json::array();
        for (const auto& body : page["ranges"]) {
            ranges.push_back(nlohmann::json::parse(realm->toString(realm->evaluate(
                "(() => { const rect = (q) => ({ x: q.x, y: q.y, w: q.width, h: q.height });"
                "const range = (() => {" + body.get<std::string>() + "})();"
                "return JSON.stringify({ rects: [...range.getClientRects()].map(rect),"
                " bounds: rect(range.getBoundingClientRect()) }); })()",
                "ranges.js"))));
        }
        const auto& want = page["rangeRects"];
        ASSERT_EQ(ranges.size(), want.size()) << name;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const std::string where = name + " range " + std::to_string(i);
            ASSERT_EQ(ranges[i]["rects"].size(), want[i]["rects"].size()) << where << ": " << ranges[i].dump();
            std::vector<std::pair<const nlohmann::json*, const nlohmann::json*>> pairs{{&ranges[i]["bounds"], &want[i]["bounds"]}};
            for (std::size_t k = 0; k < want[i]["rects"].size(); ++k) {
                pairs.emplace_back(&ranges[i]["rects"][k], &want[i]["rects"][k]);
            }
            for (const auto& [got, box] : pairs) {
                // Chromium gives text rectangles in whole pixels, enclosing the glyphs.
                for (const char* side : {"x", "y", "w", "h"}) {
                    EXPECT_NEAR((*got)[side].get<double>(), (*box)[side].get<double>(), 1.0) << where << " " << side;
                }
            }
        }
    }
}

TEST_P(AuthorStyledPages, LayOutAsChromiumDid) {
    layOutAsChromiumDid(GetParam());
}

// Multi-column containers (tests/text/multicol-pages.mjs): every box in its column as Chromium
// placed it, and the geometry members of boxes cut across columns as Chromium answers them.
TEST_P(MultiColumnPages, LayOutAsChromiumDid) {
    layOutAsChromiumDid(GetParam());
}

// `pre-wrap` text in boxes narrower than a word, a space run or a letter, and spans whose text
// collapses away (tests/text/whitespace-pages.mjs): every line box and every run's client
// rectangles as Chromium gives them.
TEST_P(WhiteSpacePages, LayOutAsChromiumDid) {
    layOutAsChromiumDid(GetParam());
}

// Wrapped paragraphs in five scripts whose inlines carry margins, borders and padding (px, ems,
// percentages, negative, vertical, empty, nested, relatively positioned; tests/text/inline-edge-pages.mjs)
// at a wide and a narrow viewport: every inline's client rectangles as Chromium gives them, with the
// paragraphs shaped through the script and by the engine.
TEST_P(InlineEdgePages, LayOutAsChromiumDid) {
    layOutAsChromiumDid(GetParam());
}

// Dashboards of cards in auto-fill grid columns (tests/text/dashboard-pages.mjs): every card on
// Chromium's column to the layout unit, and the scroller's extent as Chromium gives it.
TEST_P(GridDashboardPages, LayOutAsChromiumDid) {
    layOutAsChromiumDid(GetParam(), 1.0 / 64);
}

// Data tables of hundreds of rows (tests/text/table-pages.mjs): every row, cell and inline box in a
// cell where Chromium placed it to the layout unit down (each row's place sums the heights above it,
// so a row's error would grow down the table).
TEST_P(DataTablePages, LayOutAsChromiumDid) {
    layOutAsChromiumDid(GetParam(), 0.5, 1.0 / 64);
}

// One change on a page of a thousand paragraphs shapes only the paragraphs it reaches and lays out
// only the boxes whose size or position it can change: the others keep their shapes and boxes from
// the frame before (the layout debug snapshot counts the text engine's paragraph layouts and the
// boxes the layout engine laid out). A whole layout would shape a thousand paragraphs and lay out
// two thousand boxes.
TEST(DomTextLayout, OneChangeLaysOutOnlyWhatItReaches) {
    std::shared_ptr<UiTextContext> context = dejaVuContext();
    DomCoreOptions options;
    options.initialViewport.width = 800;
    options.initialViewport.height = 600;
    LaidOutRealm laidOut(std::move(options), context, true, true);
    auto& realm = laidOut.realm;
    auto& dom = *laidOut.dom;
    (void)realm->evaluate("for (let i = 0; i < 1000; i++) "
                          "document.body.appendChild(document.createElement('div')).textContent = 'Line of text ' + i;",
                          "page.js");
    const auto work = [&] {
        const auto snapshot = nlohmann::json::parse(realm->toString(dom.callHook("layoutDebugSnapshot", {})));
        return std::pair{snapshot["paragraphShapeCount"].get<std::int64_t>(), snapshot["layoutBoxesLaidOut"].get<std::int64_t>()};
    };
    const auto first = work();
    ASSERT_GE(first.first, 1000);
    ASSERT_GE(first.second, 2000);
    // A block's width, a paragraph's text, a hidden, a removed and an inserted block (the boxes
    // after it are numbered anew).
    for (const char* change : {"document.body.children[500].style.width = '40px'",
                               "document.body.children[700].textContent = 'Another line'",
                               "document.body.children[300].style.display = 'none'",
                               "document.body.children[10].remove()",
                               "document.body.insertBefore(document.createElement('p'), document.body.children[20])"
                               ".textContent = 'Inserted'"}) {
        const auto before = work();
        (void)realm->evaluate(change, "change.js");
        const auto after = work();
        // The changed paragraph at the widths its block asks for (definite, min- and max-content).
        EXPECT_LE(after.first - before.first, 4) << change;
        // The changed box, its text and its ancestors (their siblings move without being laid out).
        EXPECT_LE(after.second - before.second, 12) << change;
    }
}

// A paragraph laid out again at another width (its kept shapes reused) lays out as the same page
// built fresh at that width, in a realm and text context of its own.
TEST(DomTextLayout, AParagraphAtANewWidthLaysOutAsAFreshOne) {
    // Blocks and table cells of each kind of text, the width of all of them set by the step.
    const std::string page = R"(
      const texts = [['Cell', ''], ['A line of text that wraps at the narrow widths', ''],
                     ['Trailing spaces   ', 'white-space: pre-wrap'], ['Kept on one line always', 'white-space: nowrap'],
                     ['Centred text of a line or two', 'text-align: center'], ['Right to left text', 'direction: rtl'],
                     ['Ends right', 'text-align: right']];
      const table = document.body.appendChild(document.createElement('table'));
      for (const [text, style] of texts) {
        const div = document.body.appendChild(document.createElement('div'));
        div.className = 'w';
        div.style.cssText = style;
        div.textContent = text;
        const cell = table.insertRow().insertCell();
        cell.className = 'w';
        cell.style.cssText = style;
        cell.textContent = text;
      }
      const fits = document.body.appendChild(document.createElement('span'));
      fits.textContent = texts[1][0];
      globalThis.setWidth = (width) => {
        for (const e of document.querySelectorAll('.w')) e.style.width = width;
      };
      globalThis.geometry = () => JSON.stringify([...document.querySelectorAll('.w')].map((e) => {
        const range = document.createRange();
        range.selectNodeContents(e);
        return [e.getBoundingClientRect(), ...range.getClientRects()].map((r) => [r.x, r.y, r.width, r.height]);
      }));
      // The wrapping text's max-content width: at it the text just fits.
      globalThis.fitsWidth = fits.getBoundingClientRect().width;
    )";
    const auto makeRealm = [] {
        DomCoreOptions options;
        options.initialViewport.width = 1000;
        options.initialViewport.height = 900;
        return std::make_unique<LaidOutRealm>(std::move(options), dejaVuContext(), true, true);
    };
    auto reused = makeRealm();
    (void)reused->realm->evaluate(page + "setWidth('200px');", "page.js");
    const std::string fitsWidth = reused->realm->toString(reused->realm->evaluate("String(fitsWidth)", "fits.js"));
    const std::string lessWidth =
        reused->realm->toString(reused->realm->evaluate("String(fitsWidth - 0.01)", "less.js"));
    const std::string moreWidth =
        reused->realm->toString(reused->realm->evaluate("String(fitsWidth + 0.01)", "more.js"));
    ASSERT_GT(std::stod(fitsWidth), 200) << "the wrapping text wraps at the first width";
    const struct {
        const char* name;
        std::string width;
    } steps[] = {
        {"wider", "400px"},
        {"narrower", "60px"},
        {"back to a width laid out before", "400px"},
        {"equal to the wrapping text's max-content", fitsWidth + "px"},
        {"just below it", lessWidth + "px"},
        {"just above it", moreWidth + "px"},
        {"narrower than every word", "10px"},
        {"max-content", "max-content"},
        {"min-content", "min-content"},
        {"wide", "900px"},
    };
    for (const auto& step : steps) {
        (void)reused->realm->evaluate("setWidth('" + step.width + "');", "step.js");
        const std::string again = reused->realm->toString(reused->realm->evaluate("geometry()", "geometry.js"));
        auto fresh = makeRealm();
        (void)fresh->realm->evaluate(page + "setWidth('" + step.width + "');", "page.js");
        const std::string expected = fresh->realm->toString(fresh->realm->evaluate("geometry()", "geometry.js"));
        EXPECT_EQ(again, expected) << step.name << " (" << step.width << ")";
        // The blocks (after the cells) whose line is centred, at the right by direction and by
        // text-align: a line that fits sits where its alignment puts it in its block.
        const auto boxes = nlohmann::json::parse(again);
        ASSERT_EQ(boxes.size(), 14u);
        // The wrapping block's text takes one line where it fits and more where it does not.
        const double wrapWidth = boxes[8][0][2].get<double>();
        EXPECT_EQ(boxes[8].size() == 2, wrapWidth >= std::stod(fitsWidth)) << step.name << ": " << boxes[8].dump();
        for (const auto& [index, factor] : {std::pair{11, 0.5}, std::pair{12, 1.0}, std::pair{13, 1.0}}) {
            const auto& block = boxes[index];
            if (block.size() != 2) continue;
            const double slack = block[0][2].get<double>() - block[1][2].get<double>();
            if (slack < 0) continue;
            EXPECT_NEAR(block[1][0].get<double>() - block[0][0].get<double>(), slack * factor, 0.01)
                << step.name << ": block " << index;
        }
    }
}

// Shapes of paragraphs with inline boxes are kept by a hash of their request. A seeded page of such
// paragraphs that differ in one part of the request each (a box's padding, the text, the width, a
// run's size, white-space, alignment, direction, a contents wrapper), laid out with a hash of one
// bit so that nearly all of them share a hash, and changed step by step, lays out as the same page
// built fresh with the full hash at each step.
TEST(DomTextLayout, ParagraphsThatShareAHashKeepTheirOwnShapes) {
    const std::string page = R"(
      let seed = 7;
      const next = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
      const words = ['fox', 'dog', 'quick', 'lazy', 'brown', 'jumps', 'over', 'the', 'a', 'river'];
      const phrase = (n) => { const out = []; for (let i = 0; i < n; i++) out.push(words[next(words.length)]); return out.join(' '); };
      const kinds = ['', 'white-space: nowrap', 'text-align: center', 'direction: rtl', 'text-align: right', 'font-size: 13px'];
      const root = document.body.appendChild(document.createElement('div'));
      const made = [];
      for (let i = 0; i < 120; i++) {
        const p = root.appendChild(document.createElement('div'));
        p.className = 'p';
        p.style.cssText = kinds[next(kinds.length)] + '; width: ' + (80 + next(5) * 40) + 'px';
        const host = next(4) === 0 ? p.appendChild(document.createElement('span')) : p;
        if (host !== p) host.style.display = 'contents';
        const text = phrase(1 + next(6));
        host.append(text + ' ');
        const badge = host.appendChild(document.createElement('span'));
        badge.className = 'b';
        badge.style.cssText = 'padding: 0 ' + next(3) * 4 + 'px; margin-left: ' + next(3) * 3 + 'px' +
          (next(3) === 0 ? '; font-size: 11px' : '');
        badge.textContent = String(next(3));
        host.append(' ' + (next(2) === 0 ? text : phrase(2)));
        made.push({ p, badge, text });
      }
      // Paragraphs of the same text beside each, each differing from the one it copies in one part.
      for (let i = 0; i < 60; i++) {
        const copy = root.appendChild(made[i].p.cloneNode(true));
        const badge = copy.querySelector('.b');
        const what = i % 6;
        if (what === 0) badge.style.paddingLeft = (parseFloat(getComputedStyle(badge).paddingLeft) + 3) + 'px';
        else if (what === 1) copy.style.width = (parseFloat(copy.style.width) + 17) + 'px';
        else if (what === 2) copy.style.textAlign = copy.style.textAlign === 'center' ? 'left' : 'center';
        else if (what === 3) badge.style.fontSize = '15px';
        else if (what === 4) copy.style.whiteSpace = copy.style.whiteSpace === 'nowrap' ? 'normal' : 'nowrap';
        else copy.style.direction = copy.style.direction === 'rtl' ? 'ltr' : 'rtl';
      }
      globalThis.step = (n) => {
        seed = 1000 + n;
        for (let k = 0; k < 30; k++) {
          const { p, badge } = made[next(made.length)];
          const what = next(3);
          if (what === 0) badge.style.paddingRight = next(4) * 5 + 'px';
          else if (what === 1) p.style.width = (60 + next(8) * 30) + 'px';
          else badge.textContent = String(next(100));
        }
      };
      globalThis.geometry = () => JSON.stringify([...document.querySelectorAll('.p, .b')].map((e) => {
        const range = document.createRange();
        range.selectNodeContents(e);
        return [e.getBoundingClientRect(), ...range.getClientRects()].map((r) => [r.x, r.y, r.width, r.height]);
      }));
    )";
    const auto makeRealm = [](int hashBits) {
        DomCoreOptions options;
        options.initialViewport.width = 900;
        options.initialViewport.height = 700;
        options.paragraphKeyHashBits = hashBits;
        return std::make_unique<LaidOutRealm>(std::move(options), dejaVuContext(), true, true);
    };
    auto shared = makeRealm(1);
    (void)shared->realm->evaluate(page, "page.js");
    std::string steps;
    for (int n = 0; n <= 4; ++n) {
        if (n > 0) {
            steps += "step(" + std::to_string(n) + ");";
            (void)shared->realm->evaluate("step(" + std::to_string(n) + ")", "step.js");
        }
        const std::string laidOut =
            shared->realm->toString(shared->realm->evaluate("geometry()", "geometry.js"));
        auto fresh = makeRealm(0);
        (void)fresh->realm->evaluate(page + steps, "page.js");
        const std::string expected =
            fresh->realm->toString(fresh->realm->evaluate("geometry()", "geometry.js"));
        ASSERT_GT(expected.size(), 10000u);
        EXPECT_EQ(laidOut, expected) << "after step " << n;
    }
}

// A page of many paragraphs of every kind, shaped ahead of the solve on threads of their own,
// lays out as the same page with every paragraph laid out on the realm's thread: each element's
// box and each of its text's line boxes, at the first width and after widths that break the lines
// otherwise. The threads finish before the solve asks, so every paragraph that stands unbroken is
// answered from them, and so is each that breaks its lines at its block's width where style
// gives that width (a set width, floats among them, or the containing block's less margins,
// borders and paddings).
TEST(DomTextLayout, ParagraphsShapedAheadLayOutAsOnTheRealmsThread) {
    const std::string page = R"(
      const kinds = ['', 'white-space: nowrap', 'text-align: center', 'direction: rtl', 'text-align: right',
                     'white-space: pre-wrap', 'font-size: 23px', 'font-weight: bold; letter-spacing: 1px',
                     'display: inline-block', 'width: 90px', 'float: left; clear: left; width: 110px',
                     'width: 130px; box-sizing: border-box; padding: 0 7px; border: 3px solid',
                     'width: 70px; min-width: 95px', 'width: 200px; max-width: 45px',
                     'margin: 0 13px; padding: 0 5px; border-left: 2px solid', 'max-width: 200px; box-sizing: border-box; padding: 0 9px',
                     'overflow: auto', 'margin-left: 10%', 'width: 230px; padding: 0 4px'];
      const words = ['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'zeta', 'eta', 'theta'];
      const table = document.body.appendChild(document.createElement('table'));
      for (let i = 0; i < 800; i++) {
        let text = 'Row ' + i;
        for (let k = 0; k < (i * 7) % 17; k++) text += ' ' + words[(i + k) % 8];
        // Some break their lines at their block's width.
        if (i % 4 === 3) text += ' ' + text + ' ' + text;
        if (i % 10 === 5) text += '   ';
        const div = document.body.appendChild(document.createElement('div'));
        div.className = 'w';
        div.style.cssText = kinds[i % kinds.length];
        div.textContent = text;
        if (i % 9 === 4) div.appendChild(document.createElement('b')).textContent = ' and bold';
        if (i % 13 === 6) {
          const inner = div.appendChild(document.createElement('p'));
          inner.style.margin = '0 7px';
          inner.textContent = text + ' inside';
        }
        if (i % 8 === 0) {
          const cell = table.insertRow().insertCell();
          cell.className = 'w';
          cell.textContent = text;
        }
      }
      globalThis.setWidth = (width) => { document.body.style.width = width; };
      globalThis.geometry = () => JSON.stringify([...document.querySelectorAll('.w')].map((e) => {
        const range = document.createRange();
        range.selectNodeContents(e);
        return [e.getBoundingClientRect(), ...range.getClientRects()].map((r) => [r.x, r.y, r.width, r.height]);
      }));
    )";
    const auto makeRealm = [](const std::shared_ptr<UiTextContext>& context) {
        DomCoreOptions options;
        options.initialViewport.width = 1000;
        options.initialViewport.height = 900;
        return std::make_unique<LaidOutRealm>(std::move(options), context, true, false);
    };
    const auto context = dejaVuContext();
    auto own = makeRealm(context);
    own->dom->installParagraphLayoutProvider(engineParagraphs(context));
    const auto aheadContext = dejaVuContext();
    const auto ahead = std::make_shared<ParagraphsAhead>();
    const auto prepare = test::engineParagraphsAhead(aheadContext, dejaVuThreadContext, ahead);
    auto shaped = makeRealm(aheadContext);
    shaped->dom->installParagraphLayoutProvider(engineParagraphs(aheadContext, ahead));
    shaped->dom->installParagraphPrepareProvider([prepare, ahead](std::shared_ptr<const ParagraphBatch> batch) {
        prepare(std::move(batch));
        ahead->settle();
    });
    for (const char* width : {"", "300px", "120px", "984px"}) {
        const std::string step = std::string(*width == '\0' ? page : "") + "setWidth('" + width + "'); geometry()";
        const std::string expected = own->realm->toString(own->realm->evaluate(step, "page.js"));
        EXPECT_EQ(shaped->realm->toString(shaped->realm->evaluate(step, "page.js")), expected) << "width " << width;
        if (*width == '\0') {
            EXPECT_GT(ahead->served(), 600u)
                << "the paragraphs that fit, and those that break where style gives their width, were answered from the threads";
        }
    }
}

// Runs of like rows (one style, one text length) whose batch records repeat, broken by rows of
// another width, font size or length and by rows whose length alone differs: each row lays out as
// on the realm's thread.
TEST(DomTextLayout, LikeRowsShapedAheadLayOutAsOnTheRealmsThread) {
    const std::string page = R"(
      const kinds = ['', 'width: 90px', 'font-size: 23px', 'white-space: nowrap; width: 60px', 'text-align: center'];
      for (let i = 0; i < 600; i++) {
        const div = document.body.appendChild(document.createElement('div'));
        div.className = 'w';
        // Runs of 1 to 6 rows of a kind; within a run the texts differ but keep their length, but
        // where the run's length turns.
        const run = (i * 5) % 7;
        div.style.cssText = kinds[Math.floor(i / 6) % kinds.length];
        const digits = String(100 + (i % 900)).slice(0, run === 3 ? 2 : 3);
        div.textContent = 'Row ' + digits + ': the quick brown fox jumps over the lazy dog' + (run === 5 ? ' again' : '');
      }
      globalThis.setWidth = (width) => { document.body.style.width = width; };
      globalThis.geometry = () => JSON.stringify([...document.querySelectorAll('.w')].map((e) => {
        const range = document.createRange();
        range.selectNodeContents(e);
        return [e.getBoundingClientRect(), ...range.getClientRects()].map((r) => [r.x, r.y, r.width, r.height]);
      }));
    )";
    const auto makeRealm = [](const std::shared_ptr<UiTextContext>& context) {
        DomCoreOptions options;
        options.initialViewport.width = 1000;
        options.initialViewport.height = 900;
        return std::make_unique<LaidOutRealm>(std::move(options), context, true, false);
    };
    const auto context = dejaVuContext();
    auto own = makeRealm(context);
    own->dom->installParagraphLayoutProvider(engineParagraphs(context));
    const auto aheadContext = dejaVuContext();
    const auto ahead = std::make_shared<ParagraphsAhead>();
    const auto prepare = test::engineParagraphsAhead(aheadContext, dejaVuThreadContext, ahead);
    auto shaped = makeRealm(aheadContext);
    shaped->dom->installParagraphLayoutProvider(engineParagraphs(aheadContext, ahead));
    shaped->dom->installParagraphPrepareProvider([prepare, ahead](std::shared_ptr<const ParagraphBatch> batch) {
        prepare(std::move(batch));
        ahead->settle();
    });
    for (const char* width : {"", "250px"}) {
        const std::string step = std::string(*width == '\0' ? page : "") + "setWidth('" + width + "'); geometry()";
        const std::string expected = own->realm->toString(own->realm->evaluate(step, "page.js"));
        EXPECT_EQ(shaped->realm->toString(shaped->realm->evaluate(step, "page.js")), expected) << "width " << width;
        if (*width == '\0') {
            EXPECT_GT(ahead->served(), 400u) << "the rows were answered from the threads";
        }
    }
}

// Rows whose texts change after the first frame for texts of the same length and style (the
// leaves' fields keys stand, their texts do not), one row and then several at once: each frame
// lays them out as a page built with those texts from the start does.
TEST(DomTextLayout, RowsGivenTextsOfTheirLengthLayOutAgain) {
    const std::string page = R"(
      globalThis.rowText = (i, wide) => (wide ? 'WWWW' : 'iiii') + ' row ' + String(1000 + i);
      globalThis.build = (wideRows) => {
        for (let i = 0; i < 400; i++) {
          const div = document.body.appendChild(document.createElement('div'));
          div.className = 'w';
          div.style.cssText = i % 50 === 7 ? 'float: left; clear: left' : '';
          div.textContent = rowText(i, wideRows.includes(i));
        }
      };
      globalThis.widen = (rows) => {
        const list = document.querySelectorAll('.w');
        for (const i of rows) list[i].firstChild.data = rowText(i, true);
      };
      globalThis.geometry = () => JSON.stringify([...document.querySelectorAll('.w')].map((e) => {
        const range = document.createRange();
        range.selectNodeContents(e);
        return [e.getBoundingClientRect(), ...range.getClientRects()].map((r) => [r.x, r.y, r.width, r.height]);
      }));
    )";
    const auto makeRealm = [&](const std::shared_ptr<UiTextContext>& context) {
        DomCoreOptions options;
        options.initialViewport.width = 1000;
        options.initialViewport.height = 900;
        auto realm = std::make_unique<LaidOutRealm>(std::move(options), context, true, true);
        (void)realm->realm->evaluate(page, "page.js");
        return realm;
    };
    const auto context = dejaVuContext();
    auto changed = makeRealm(context);
    (void)changed->realm->evaluate("build([]); geometry()", "build.js");
    const std::vector<std::string> steps = {"[5]", "[5, 8, 57, 399]"};
    for (const std::string& rows : steps) {
        auto fresh = makeRealm(context);
        const std::string expected = fresh->realm->toString(fresh->realm->evaluate("build(" + rows + "); geometry()", "build.js"));
        EXPECT_EQ(changed->realm->toString(changed->realm->evaluate("widen(" + rows + "); geometry()", "widen.js")), expected)
            << "rows " << rows;
    }
}

// What a display list paints, item by item: kind, places, colour, text, text style and the
// paragraph paint's request (text items draw from it).
std::string paintedItems(const DisplayList& list) {
    std::ostringstream out;
    out.precision(17);
    for (const DisplayItem& item : list.items) {
        out << int(item.kind) << ' ' << item.bounds.x << ',' << item.bounds.y << ',' << item.bounds.width << ','
            << item.bounds.height << ' ' << item.clip.x << ',' << item.clip.y << ',' << item.clip.width << ','
            << item.clip.height << ' ' << item.primaryColor.r << ',' << item.primaryColor.a << " '" << item.text << "' "
            << item.textStyle.fontSize << ',' << item.textStyle.fontFamily << ',' << item.textStyle.lineHeight;
        if (item.paragraphPaint) {
            const ParagraphPaint& paint = *item.paragraphPaint;
            out << " [" << paint.fragment << ' ' << paint.request.width << ' ' << paint.request.widthKind << ' '
                << paint.request.text << ' ' << paint.payload << ']';
        }
        out << '\n';
    }
    return out.str();
}

// The solve takes the measures of the paragraphs shaped ahead from the batch without a call into
// script: the page's boxes, line boxes and display list are those of the same page whose batch the
// script's measures take, and of one that makes no batch at all, over paragraphs that wrap and do
// not, change between frames, and while a web face is pending (no batch then). The second page is
// a table whose cells are asked at min-content first: its words of letters and digits are served
// from the batch, its texts with spaces, hyphens or a break-anywhere rule are not. The third holds
// inline edges, served from the batch, and inline blocks, which are not.
TEST(DomTextLayout, ParagraphsMeasuredFromTheBatchLayOutAndPaintAsThroughTheScript) {
    const std::string blocks = R"(
      const kinds = ['', 'white-space: nowrap', 'text-align: center', 'width: 90px', 'float: left; clear: left; width: 110px',
                     'width: 130px; box-sizing: border-box; padding: 0 7px; border: 3px solid', 'font-size: 23px',
                     'display: inline-block', 'margin: 0 13px', 'white-space: pre-wrap', 'max-width: 200px'];
      const words = ['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'zeta', 'eta', 'theta'];
      const text = (i, salt) => {
        let t = 'Row ' + i + salt;
        for (let k = 0; k < (i * 7) % 17; k++) t += ' ' + words[(i + k) % 8];
        return i % 4 === 3 ? t + ' ' + t + ' ' + t : t;
      };
      for (let i = 0; i < 700; i++) {
        const div = document.body.appendChild(document.createElement('div'));
        div.className = 'w';
        div.style.cssText = kinds[i % kinds.length];
        div.textContent = text(i, '');
        if (i % 9 === 4) div.appendChild(document.createElement('b')).textContent = ' and bold';
      }
      globalThis.setWidth = (width) => { document.body.style.width = width; };
      globalThis.retext = (salt) => {
        const all = document.querySelectorAll('.w');
        for (let i = 0; i < all.length; i += 3) all[i].firstChild.data = text(i, salt);
      };
    )";
    const std::string cells = R"(
      const table = document.body.appendChild(document.createElement('table'));
      const words = ['alpha', 'beta', 'gamma'];
      const text = (i, salt, c) => c === 0 ? String(i * 37) + salt.trim() : c === 1 ? 'W' + i + salt.trim() :
        c === 2 ? 'Row ' + i + salt : words[i % 3] + '-' + i + salt.trim();
      for (let i = 0; i < 700; i++) {
        const row = table.insertRow();
        for (let c = 0; c < 4; c++) {
          const cell = row.insertCell();
          cell.className = 'w';
          cell.textContent = text(i, '', c);
          if (i % 5 === 1 && c === 1) cell.style.cssText = 'overflow-wrap: anywhere';
          if (i % 7 === 2 && c === 0) cell.style.cssText = 'font-size: 23px';
        }
      }
      globalThis.setWidth = (width) => { table.style.width = width; };
      globalThis.retext = (salt) => {
        const all = document.querySelectorAll('.w');
        for (let i = 0; i < all.length; i += 3) all[i].firstChild.data = text(i >> 2, salt, i & 3);
      };
    )";
    // Paragraphs holding inlines with paddings, borders and margins (in pixels, ems and percentages),
    // empty ones, nested ones, and every seventh an inline block, whose size only the solve gives.
    const std::string edges = R"(
      const inlines = ['margin: 0 6px', 'padding: 0 3px; border-left: 2px solid', 'padding: 0 5%', 'margin-right: 1.5em',
                       'border: 1px solid; margin-left: -4px', 'padding-left: 9px'];
      const widths = ['', 'width: 120px', 'white-space: nowrap', 'width: 60px; overflow-wrap: anywhere'];
      const words = ['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'zeta'];
      const text = (i, salt) => {
        let t = 'Item ' + i + salt;
        for (let k = 0; k < (i * 5) % 11; k++) t += ' ' + words[(i + k) % 6];
        return t;
      };
      for (let i = 0; i < 700; i++) {
        const div = document.body.appendChild(document.createElement('div'));
        div.className = 'w';
        div.style.cssText = widths[i % widths.length];
        div.textContent = text(i, '');
        const b = div.appendChild(document.createElement('b'));
        b.style.cssText = inlines[i % inlines.length];
        b.textContent = i % 5 === 2 ? '' : ' @user' + (i % 13);
        if (i % 3 === 1) b.appendChild(document.createElement('i')).style.cssText = 'padding: 0 2px';
        div.appendChild(document.createTextNode(' posted ' + words[i % 6]));
        if (i % 7 === 3) div.appendChild(document.createElement('span')).style.cssText = 'display: inline-block; width: 11px; height: 5px';
      }
      globalThis.setWidth = (width) => { document.body.style.width = width; };
      globalThis.retext = (salt) => {
        const all = document.querySelectorAll('.w');
        for (let i = 0; i < all.length; i += 3) all[i].firstChild.data = text(i, salt);
      };
    )";
    const std::string shared = R"(
      globalThis.pendingFace = () => {
        const sheet = document.head.appendChild(document.createElement('style'));
        sheet.textContent = "@font-face { font-family: Pending; src: url(missing-face.woff2) } .w:nth-child(5n), tr:nth-child(5n) .w { font-family: Pending, serif }";
      };
      globalThis.geometry = () => JSON.stringify([...document.querySelectorAll('.w')].map((e) => {
        const range = document.createRange();
        range.selectNodeContents(e);
        return [e.getBoundingClientRect(), ...range.getClientRects()].map((r) => [r.x, r.y, r.width, r.height]);
      }));
    )";
    struct Page {
        std::unique_ptr<LaidOutRealm> realm;
        std::shared_ptr<ParagraphsAhead> ahead;
        std::shared_ptr<std::size_t> direct = std::make_shared<std::size_t>(0);
        // Paragraphs laid out through the layout provider (the threads' answers among them).
        std::shared_ptr<std::size_t> laidOut = std::make_shared<std::size_t>(0);
    };
    // Without a batch, with one the script's measures take, with one the solve's take natively, and
    // with one no thread reaches (the solve lays each out natively as it asks).
    const auto makePage = [&](int road) {
        DomCoreOptions options;
        options.initialViewport.width = 1000;
        options.initialViewport.height = 900;
        Page made;
        const auto context = dejaVuContext();
        made.realm = std::make_unique<LaidOutRealm>(std::move(options), context, true, false);
        made.ahead = std::make_shared<ParagraphsAhead>();
        made.realm->dom->installParagraphLayoutProvider(
            [layout = engineParagraphs(context, road > 0 ? made.ahead : nullptr), count = made.laidOut](const ParagraphRequest& request) {
                ++*count;
                return layout(request);
            });
        if (road == 3) {
            made.realm->dom->installParagraphPrepareProvider([context, ahead = made.ahead](std::shared_ptr<const ParagraphBatch> batch) {
                ahead->prepare(std::move(batch), ui_text_context_generation(context.get()),
                               [] { return ParagraphsAhead::Layouter(); });
                ahead->settle();
            });
        } else if (road > 0) {
            const auto prepare = test::engineParagraphsAhead(context, dejaVuThreadContext, made.ahead);
            made.realm->dom->installParagraphPrepareProvider([prepare, ahead = made.ahead](std::shared_ptr<const ParagraphBatch> batch) {
                prepare(std::move(batch));
                ahead->settle();
            });
        }
        if (road > 1) {
            const auto sizes = test::engineParagraphsAheadSizes(context, made.ahead);
            made.realm->dom->installParagraphAheadProvider([sizes, count = made.direct](const ParagraphBatch& batch,
                                                                                         std::size_t record, double width,
                                                                                         int kind) {
                std::optional<ParagraphAheadSizes> answer = sizes(batch, record, width, kind);
                if (answer) ++*count;
                return answer;
            });
        }
        return made;
    };
    for (const std::string& page : {blocks, cells, edges}) {
        SCOPED_TRACE(page == blocks ? "blocks" : page == cells ? "cells" : "inline edges");
        Page none = makePage(0), script = makePage(1), direct = makePage(2), unreached = makePage(3);
        const std::vector<std::string> steps = {page + shared + "geometry()", "setWidth('300px'); geometry()",
                                                "retext(' again'); geometry()",
                                                "setWidth('984px'); retext(' once more'); geometry()",
                                                "pendingFace(); retext(' pending'); geometry()"};
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const std::size_t before = *direct.direct, unreachedBefore = *unreached.direct;
            const std::size_t scriptLaidOut = *script.laidOut, directLaidOut = *direct.laidOut;
            const auto run = [&](Page& p) {
                const std::string boxes =
                    p.realm->realm->toString(p.realm->realm->evaluate(steps[k], "page.js"));
                return boxes + '\n' + paintedItems(p.realm->dom->buildDisplayList());
            };
            const std::string expected = run(none);
            EXPECT_EQ(run(script), expected) << "step " << k;
            EXPECT_EQ(run(direct), expected) << "step " << k;
            EXPECT_EQ(run(unreached), expected) << "step " << k;
            if (k == 0) {
                EXPECT_GT(*direct.direct - before, 500u) << "the batch's paragraphs were measured natively";
                EXPECT_GT(*unreached.direct - unreachedBefore, 500u)
                    << "the unreached paragraphs were laid out natively";
                // Their shapes were made from what the solve took, not asked of the provider again.
                EXPECT_LT(*direct.laidOut - directLaidOut + 400, *script.laidOut - scriptLaidOut);
            }
        }
    }
}

// Text whose font changes every way a page can change it: its own inline style, its class, a rule
// of a sheet changed, added or removed, what it inherits from a parent (one property or the font
// shorthand), letter and word spacing, a run inside it, and back to styles it had before. After
// each step every character's box and every element's place are those of a page built from
// scratch through the same steps. A leaf beside the changed one has its first style throughout.
TEST(DomTextLayout, TextWhoseFontChangesEveryWayLaysOutAsAFreshPage) {
    const std::string page = R"(
      const style = document.head.appendChild(document.createElement('style'));
      style.textContent = "body { margin: 0; font: 14px 'DejaVu Sans' } p { margin: 0 0 4px; width: 260px }" +
        " .bold { font-weight: bold } .spaced { letter-spacing: 2px; word-spacing: 5px } .t { font-size: 13px }" +
        " #host.big { font-size: 19px }";
      document.body.innerHTML = "<div id=host><p id=a>the quick brown fox jumps over the lazy dog twice</p>" +
        "<p id=b class=t>words in a second leaf of the same shape</p>" +
        "<p id=c>third leaf with <span id=run>a run of its own</span> and a tail</p>" +
        "<p id=d>the quick brown fox jumps over the lazy dog twice</p>" +
        "<p id=e>a leaf with <span id=boxed style='padding: 0 3px'>a padded run</span> of inline edges</p></div>";
      globalThis.$ = (id) => document.getElementById(id);
      globalThis.rule = (selector) => Array.from(document.styleSheets[0].cssRules).find((r) => r.selectorText === selector);
      globalThis.geometry = () => {
        const out = [];
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        const range = document.createRange();
        for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
          for (let i = 0; i < node.data.length; i++) {
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const r = range.getBoundingClientRect();
            out.push([r.x, r.y, r.width, r.height].join());
          }
        }
        for (const e of document.body.querySelectorAll('*')) {
          const r = e.getBoundingClientRect();
          out.push(e.id + ':' + [r.x, r.y, r.width, r.height].join());
        }
        return out.join(' ');
      };
    )";
    // Word spacing reaches the run styles but moves none of these boxes in this realm: those steps
    // check that the kept page still agrees with a fresh one.
    const struct {
        const char* script;
        bool moves;
    } steps[] = {
        {"$('a').style.fontSize = '18px'", true},
        {"$('a').style.letterSpacing = '1.5px'", true},
        {"$('a').style.wordSpacing = '7px'", false},
        {"$('a').style.fontWeight = '700'", true},
        {"$('a').style.cssText = ''", true},
        {"$('b').className = 'bold'", true},
        {"$('b').className = 't spaced'", true},
        {"$('b').className = 't'", true},
        {"rule('.t').style.fontSize = '16px'", true},
        {"rule('.t').style.wordSpacing = '3px'", false},
        {"document.styleSheets[0].insertRule('#host p { letter-spacing: 1px }', "
         "document.styleSheets[0].cssRules.length)",
         true},
        {"document.styleSheets[0].deleteRule(document.styleSheets[0].cssRules.length - 1)", true},
        {"$('host').style.fontSize = '17px'", true},
        {"$('host').style.font = 'bold 12px/22px \"DejaVu Sans\"'", true},
        {"$('host').style.font = ''", true},
        {"$('host').className = 'big'", true},
        {"$('run').style.letterSpacing = '3px'", true},
        {"$('run').style.font = 'bold 15px \"DejaVu Sans\"'", true},
        {"$('c').style.wordSpacing = '4px'", false},
        {"$('host').className = ''", true},
        {"$('run').style.cssText = ''; $('c').style.cssText = ''", true},
        // A leaf with inline edges has no key: what its runs read is compared run by run.
        {"$('boxed').style.letterSpacing = '2px'", true},
        {"$('boxed').style.fontWeight = 'bold'", true},
        {"$('boxed').style.fontSize = '11px'", true},
        {"$('e').style.letterSpacing = '1px'", true},
        {"$('boxed').style.cssText = 'padding: 0 3px'; $('e').style.cssText = ''", true},
    };
    const auto context = [] {
        std::shared_ptr<UiTextContext> fonts = dejaVuContext();
        const std::string bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
        EXPECT_GT(ui_text_register_font_file(fonts.get(), bold.data(), bold.size()), 0);
        return fonts;
    }();
    const auto makeRealm = [&context] {
        DomCoreOptions options;
        options.initialViewport.width = 400;
        options.initialViewport.height = 300;
        return std::make_unique<LaidOutRealm>(std::move(options), context, true, true);
    };
    const auto geometryOf = [](LaidOutRealm& laidOut) {
        return laidOut.realm->toString(laidOut.realm->evaluate("geometry()", "geometry.js"));
    };
    auto kept = makeRealm();
    (void)kept->realm->evaluate(page, "page.js");
    std::string script;
    std::string last = geometryOf(*kept);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.script);
        script += std::string(step.script) + ";\n";
        (void)kept->realm->evaluate(step.script, "step.js");
        const std::string geometry = geometryOf(*kept);
        auto fresh = makeRealm();
        (void)fresh->realm->evaluate(page + script, "page.js");
        EXPECT_EQ(geometry, geometryOf(*fresh));
        // A step that should move text and did not would test nothing.
        EXPECT_EQ(geometry != last, step.moves);
        last = geometry;
    }
}

// A widened column of text that fitted before shapes none of it again.
TEST(DomTextLayout, AWidenedColumnOfTextThatFitsShapesNothingAgain) {
    DomCoreOptions options;
    options.initialViewport.width = 1000;
    options.initialViewport.height = 600;
    LaidOutRealm laidOut(std::move(options), dejaVuContext(), true, true);
    auto& realm = laidOut.realm;
    auto& dom = *laidOut.dom;
    (void)realm->evaluate("const table = document.body.appendChild(document.createElement('table'));"
                          "for (let i = 0; i < 200; i++) { const row = table.insertRow();"
                          "  row.insertCell().textContent = 'Row ' + i; row.insertCell().textContent = 'Value ' + i * 7; }",
                          "page.js");
    const auto shapes = [&] {
        const auto snapshot = nlohmann::json::parse(realm->toString(dom.callHook("layoutDebugSnapshot", {})));
        return snapshot["paragraphShapeCount"].get<std::int64_t>();
    };
    const std::int64_t before = shapes();
    ASSERT_GE(before, 400);
    (void)realm->evaluate("table.rows[0].cells[1].style.width = '300px'", "change.js");
    EXPECT_EQ(shapes(), before);
    const double width = std::stod(realm->toString(realm->evaluate(
        "String(table.rows[150].cells[1].getBoundingClientRect().width)", "width.js")));
    EXPECT_GE(width, 300) << "the column took the new width";
}

// Each cell's paragraph laid out by the DOM at min-content, max-content and a definite width takes
// the sizes the text engine gives that paragraph at each, asked directly in a context of its own
// (the request the DOM sent, its width kind changed): steps change the table's width and the
// font, so kept and shared shapes are reused and made again between them, and the same paragraphs
// in wide blocks before the tables are shaped first.
TEST(DomTextLayout, ACellsMeasuredSizesAreTheTextEnginesOwn) {
    const std::shared_ptr<UiTextContext> context = dejaVuContext();
    DomCoreOptions options;
    options.initialViewport.width = 1000;
    options.initialViewport.height = 900;
    LaidOutRealm laidOut(std::move(options), context, true, false);
    auto& realm = laidOut.realm;
    // The last request the DOM sent for each text under each step's font (the key's head): a step
    // back to an earlier font is served the shapes kept from then, without a request.
    auto requests = std::make_shared<std::map<std::string, ParagraphRequest>>();
    auto font = std::make_shared<std::string>();
    laidOut.dom->installParagraphLayoutProvider(
        [requests, font, engine = engineParagraphs(context)](const ParagraphRequest& request) {
            (*requests)[*font + '|' + request.text] = request;
            return engine(request);
        });
    const auto oracle = engineParagraphs(dejaVuContext());
    // Each text in a cell of a table of its own, the table's width set by the step.
    (void)realm->evaluate(R"(
      const texts = [['7', ''], ['1234', ''], ['Cell', ''], ['the quick brown fox', ''], ['word\u00a0joined', ''],
                     ['Trail   ', 'white-space: pre-wrap'], ['two  spaced', 'white-space: pre-wrap'],
                     ['line\nbreak', 'white-space: pre-line'], ['kept whole', 'white-space: nowrap'],
                     ['alone', 'white-space: nowrap'], ['right', 'direction: rtl'], ['two rtl', 'direction: rtl'],
                     ['centre', 'text-align: center'], ['end', 'text-align: right'],
                     ['breakall', 'word-break: break-all'], ['anywhere', 'overflow-wrap: anywhere'],
                     ['keep all', 'word-break: keep-all'], ['a', ''], ['W', 'letter-spacing: 3px']];
      const sheet = document.head.appendChild(document.createElement('style'));
      sheet.textContent = 'table { border-spacing: 0 } td { padding: 0 }';
      // The same paragraphs in wide blocks first: their shapes at one line are at hand for the cells.
      for (const [text, style] of texts) {
        const block = document.body.appendChild(document.createElement('div'));
        block.style.cssText = style;
        block.textContent = text;
      }
      globalThis.cells = texts.map(([text, style]) => {
        const table = document.body.appendChild(document.createElement('table'));
        table.className = 't';
        const cell = table.insertRow().insertCell();
        cell.style.cssText = style;
        cell.textContent = text;
        return cell;
      });
      globalThis.step = (width, font) => {
        document.body.style.font = font;
        for (const t of document.querySelectorAll('.t')) t.style.width = width;
      };
      globalThis.sizes = () => JSON.stringify(cells.map((c) => {
        const r = c.getBoundingClientRect();
        return [c.textContent, r.width, r.height];
      }));
    )", "page.js");
    const struct {
        const char* width;
        std::uint32_t kind; // the width kind the cell's paragraph is laid out at
        double at;
        const char* font;
    } steps[] = {
        {"1px", 1, 0, "16px 'DejaVu Sans'"},
        {"max-content", 2, 0, "16px 'DejaVu Sans'"},
        {"300px", 0, 300, "16px 'DejaVu Sans'"},
        {"1px", 1, 0, "16px 'DejaVu Sans'"},
        {"1px", 1, 0, "bold 23px 'DejaVu Sans'"},
        {"max-content", 2, 0, "bold 23px 'DejaVu Sans'"},
        {"37px", 0, 37, "bold 23px 'DejaVu Sans'"},
        {"1px", 1, 0, "italic 11px 'DejaVu Sans'"},
        {"300px", 0, 300, "italic 11px 'DejaVu Sans'"},
        {"1px", 1, 0, "16px 'DejaVu Sans'"},
    };
    for (const auto& step : steps) {
        const std::string where = std::string(step.width) + ", " + step.font;
        *font = step.font;
        (void)realm->evaluate("step('" + std::string(step.width) + "', \"" + step.font + "\")", "step.js");
        const auto cells = nlohmann::json::parse(realm->toString(realm->evaluate("sizes()", "sizes.js")));
        ASSERT_EQ(cells.size(), 19u);
        for (const auto& cell : cells) {
            const std::string text = cell[0];
            const auto found = requests->find(std::string(step.font) + '|' + text);
            ASSERT_NE(found, requests->end()) << where << ": " << text;
            ParagraphRequest request = found->second;
            request.widthKind = step.kind;
            request.width = step.at;
            // A definite width is the cell's unless its paragraph at min-content is wider; its
            // lines are the engine's at the cell's width.
            if (step.kind == 0) {
                ParagraphRequest narrowest = request;
                narrowest.widthKind = 1;
                request.width = std::max(step.at, oracle(narrowest).width);
            }
            const ParagraphLayout want = oracle(request);
            const double width = step.kind == 0 ? request.width : want.width;
            EXPECT_NEAR(cell[1].get<double>(), width, 1e-3) << where << ": " << text;
            EXPECT_NEAR(cell[2].get<double>(), want.height, 1e-3) << where << ": " << text;
        }
    }
}

// Observers over real layout and frames report what Chromium's did (tests/observers/record.mjs):
// each step runs, then two frames are pumped.
TEST(DomObservers, ReportAsChromiumDid) {
    std::ifstream casesIn(std::string(TOVARIN_DOM_OBSERVER_CASES_DIR) + "/cases.json");
    std::ifstream recordedIn(std::string(TOVARIN_DOM_OBSERVER_CASES_DIR) + "/expectations.json");
    const nlohmann::json cases = nlohmann::json::parse(casesIn).at("cases");
    const nlohmann::json recorded = nlohmann::json::parse(recordedIn).at("cases");
    for (const auto& testCase : cases) {
        const std::string name = testCase.at("name");
        SCOPED_TRACE(name);
        DomCoreOptions options;
        options.initialViewport.width = 800;
        options.initialViewport.height = 600;
        LaidOutRealm laidOut(std::move(options), dejaVuContext(), true, false, true);
        auto& realm = laidOut.realm;
        realm->setGlobal("markup", std::string(testCase.at("html")));
        (void)realm->evaluate("document.body.innerHTML = markup;", "page.js");
        (void)realm->evaluate("{" + std::string(testCase.at("setup")) + "\n}", "setup.js");
        for (const auto& step : testCase.at("steps")) {
            (void)realm->evaluate("{" + step.get<std::string>() + "\n}", "step.js");
            (void)realm->pumpFrame();
            (void)realm->pumpFrame();
        }
        const auto log =
            nlohmann::json::parse(realm->toString(realm->evaluate("JSON.stringify(__log)", "log.js")));
        EXPECT_EQ(log, recorded.at(name)) << nlohmann::json::diff(recorded.at(name), log).dump();
    }
}

std::string recordedPageName(const ::testing::TestParamInfo<RecordedPage>& info) {
    std::string name = recordedPagesOf(info.param.set)["pages"][info.param.index]["name"];
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name + (info.param.engineShaped ? "_engine" : "");
}

INSTANTIATE_TEST_SUITE_P(DomTextLayout, AuthorStyledPages, ::testing::ValuesIn(recordedPageCases("pages")),
                         recordedPageName);
INSTANTIATE_TEST_SUITE_P(DomTextLayout, MultiColumnPages, ::testing::ValuesIn(recordedPageCases("multicol")),
                         recordedPageName);
INSTANTIATE_TEST_SUITE_P(DomTextLayout, WhiteSpacePages, ::testing::ValuesIn(recordedPageCases("whitespace")),
                         recordedPageName);
INSTANTIATE_TEST_SUITE_P(DomTextLayout, InlineEdgePages,
                         ::testing::ValuesIn(recordedPageCases("inline-edges")), recordedPageName);
INSTANTIATE_TEST_SUITE_P(DomTextLayout, GridDashboardPages,
                         ::testing::ValuesIn(recordedPageCases("dashboard")), recordedPageName);
INSTANTIATE_TEST_SUITE_P(DomTextLayout, DataTablePages, ::testing::ValuesIn(recordedPageCases("tables")),
                         recordedPageName);

} // namespace
} // namespace tovarin::dom_core
