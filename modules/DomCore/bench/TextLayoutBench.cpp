// The DOM's paragraph costs over the UI library's text engine: a 10 KB mixed-script paragraph laid
// out at widths of 200, 400 and 800 px through the layout flush (collection, the script's
// paragraph requests and the engine's paragraph layout), beside the engine's own ui_text_bench and
// modules/UiWeb/text/tests/browser/bench.mjs, which times the same page in headless Chromium.
// Run by hand.

#include "TextEngineProviders.h"

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace tovarin;

const char* const kFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
};
const char* const kFamily = "'DejaVu Sans', 'Noto Sans Thai', 'Noto Sans Arabic', 'Noto Sans Hebrew', 'Noto Sans CJK JP'";

struct TextBenchRealm {
    TextBenchRealm() {
        for (const char* font : kFonts) {
            ui_text_register_font_file(context.get(), font, std::char_traits<char>::length(font));
        }
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        dom_core::DomCoreOptions options;
        options.initialViewport.width = 1000;
        options.initialViewport.height = 800;
        runtime->registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(std::move(options)));
        realm = runtime->createRealm(js_runtime::RealmOptions{});
        auto& dom = realm->hostModuleState<dom_core::DomCoreRealmState>(
            realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
        dom.installTextMeasureProvider(dom_core::test::engineMeasure(context));
        dom.installNormalLineHeightProvider(dom_core::test::engineNormalLineHeight(context));
        dom.installParagraphLayoutProvider(
            [this, paragraphs = dom_core::test::engineParagraphs(context)](const dom_core::ParagraphRequest& request) {
                ++paragraphCalls;
                return paragraphs(request);
            });
        realm->setGlobal("family", std::string(kFamily));
    }
    void run(const char* source) { (void)realm->evaluate(source, "bench.js"); }

    std::shared_ptr<UiTextContext> context{ui_text_context_new_bundled_only(), dom_core::test::TextContextDeleter{}};
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    std::int64_t paragraphCalls = 0;
};

// A 10 KB paragraph of Latin, Thai, Hebrew, Arabic and Japanese laid out at three widths.
void BM_ParagraphThreeWidths(benchmark::State& state) {
    TextBenchRealm bench;
    bench.run("const unit = 'The quick brown fox jumps over the lazy dog. ภาษาไทย שלום مرحبا 日本語のテキスト. ';"
              "const bytes = (t) => { let n = 0; for (const c of t) { const v = c.codePointAt(0); n += v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4; } return n; };"
              "let text = ''; while (bytes(text) < 10240) text += unit;"
              "const p = document.createElement('div'); p.style.cssText = 'font: 16px ' + family;"
              "document.body.appendChild(p); p.textContent = text;");
    for (auto _ : state) {
        // Each width is a new layout pass with new paragraph leaves, as in Chromium's loop.
        bench.run("for (const w of [200, 400, 800]) { p.style.width = w + 'px'; p.offsetHeight; }");
    }
    state.counters["paragraphLayouts"] = benchmark::Counter(double(bench.paragraphCalls), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ParagraphThreeWidths)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
