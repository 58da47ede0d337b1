// Pages of real size in a realm with the heap a game session gives its realm (256 MiB to start,
// 1 GiB at most): 100,000 elements are laid out, rows of text under a large sheet are drawn in a
// frame within a heap the size such a page needs, and a page that outgrows a small heap is
// reported as out of heap.

#include "TextEngineProviders.h"

#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/testing/TestRealmWatchdog.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace tovarin::dom_core {
namespace {

constexpr std::uint64_t kMiB = 1024ull * 1024;

struct PageRealm {
    explicit PageRealm(js_runtime::HeapLimits heap) {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        DomCoreOptions dom;
        dom.initialViewport.width = 1280;
        dom.initialViewport.height = 720;
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(std::move(dom)));
        js_runtime::RealmOptions options;
        options.name = "page";
        options.watchdogTimeout = testing::kTestRealmWatchdog;
        options.heapLimits = heap;
        realm = runtime->createRealm(std::move(options));
    }
    double number(const std::string& source) { return std::stod(realm->toString(realm->evaluate(source, "page.js"))); }
    DomCoreRealmState& dom() {
        return realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    }
    // Text measured and set in lines by the text engine over DejaVu Sans, as the player's is.
    void measureText() {
        const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        ui_text_register_font_file(text.get(), font, std::char_traits<char>::length(font));
        dom().installTextMeasureProvider(test::engineMeasure(text));
        dom().installNormalLineHeightProvider(test::engineNormalLineHeight(text));
        dom().installParagraphLayoutProvider(test::engineParagraphs(text));
    }

    std::shared_ptr<UiTextContext> text{ui_text_context_new_bundled_only(), test::TextContextDeleter{}};
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

// The game session's default heap.
const js_runtime::HeapLimits kSessionHeap{256 * kMiB, 1024 * kMiB, 768 * kMiB};

// DOM_CAPACITY_ELEMENTS: another count, to measure by hand.
int elementCount() {
    const char* override = std::getenv("DOM_CAPACITY_ELEMENTS");
    return override != nullptr ? std::atoi(override) : 100'000;
}

TEST(DomCapacity, OneHundredThousandElementsAreLaidOut) {
    PageRealm page(kSessionHeap);
    const int count = elementCount();
    const std::string build = "const n = " + std::to_string(count) +
                              ";"
                              "const root = document.createElement('div');"
                              "for (let i = 0; i < n; i++) {"
                              "  const d = document.createElement('div');"
                              "  d.className = 'row';"
                              "  d.style.height = '2px';"
                              "  root.appendChild(d);"
                              "}"
                              "document.body.appendChild(root); 0";
    (void)page.number(build);
    // Each row is 2px under the one before it.
    EXPECT_EQ(page.number("root.lastElementChild.offsetTop - root.firstElementChild.offsetTop"), 2.0 * (count - 1));
    EXPECT_EQ(page.number("root.offsetHeight"), 2.0 * count);
    // A second layout after one change, as the next frame makes it.
    EXPECT_EQ(page.number("root.firstElementChild.style.height = '3px'; root.offsetHeight"), 2.0 * count + 1);
}

// Rows with a line of text each under a sheet of 2,000 rules (each row matching two), drawn in a
// frame and drawn again after one row's width changed. The heap is what a page of this size needs:
// a page whose paragraphs each kept a copy of their computed values did not fit in it.
TEST(DomCapacity, RowsOfTextUnderLargeSheetAreDrawnInAFrame) {
    PageRealm page({64 * kMiB, 176 * kMiB, js_runtime::HeapLimits::kNoTripwire});
    page.measureText();
    const int count = 10'000;
    (void)page.number("const n = " + std::to_string(count) +
                      ";"
                      "const rules = ['body { font: 16px \"DejaVu Sans\"; margin: 0 } .row { height: 18px }'];"
                      "for (let i = 0; i < 1000; i++) rules.push(`.c${i} { margin-left: ${i % 7}px }`,"
                      "  `.rows .c${i}.d${i % 13} { padding-top: 0px }`);"
                      "document.head.appendChild(document.createElement('style')).textContent = rules.join('\\n');"
                      "const root = document.createElement('div'); root.className = 'rows';"
                      "for (let i = 0; i < n; i++) {"
                      "  const d = root.appendChild(document.createElement('div'));"
                      "  d.className = `row c${i % 1000} d${i % 13}`;"
                      "  d.textContent = `Row ${i}: the quick brown fox jumps over the lazy dog`;"
                      "}"
                      "document.body.appendChild(root); 0");
    const auto textItems = [&] {
        const DisplayList& list = page.dom().buildDisplayList();
        return std::count_if(list.items.begin(), list.items.end(),
                             [](const DisplayItem& item) { return item.kind == DisplayItemKind::Text; });
    };
    EXPECT_GT(textItems(), 0);
    EXPECT_EQ(page.number("root.lastElementChild.offsetTop - root.firstElementChild.offsetTop"), 18.0 * (count - 1));
    // Row 5 matches .c5 (margin-left: 5px).
    EXPECT_EQ(page.number("root.children[5].offsetLeft - root.offsetLeft"), 5.0);
    EXPECT_EQ(page.number("root.children[5].style.width = '300px'; root.children[5].offsetWidth"), 300.0);
    EXPECT_GT(textItems(), 0);
}

// A hidden subtree is attached and laid out too (it takes no boxes).
TEST(DomCapacity, AHiddenSubtreeOfOneHundredThousandElementsIsAttached) {
    PageRealm page(kSessionHeap);
    const int count = elementCount();
    (void)page.number("const n = " + std::to_string(count) +
                      ";"
                      "const hidden = document.createElement('div'); hidden.style.display = 'none';"
                      "for (let i = 0; i < n; i++) hidden.appendChild(document.createElement('span')).textContent = 'x';"
                      "document.body.appendChild(hidden);"
                      "const after = document.body.appendChild(document.createElement('div'));"
                      "after.style.height = '5px'; 0");
    EXPECT_EQ(page.number("hidden.offsetHeight"), 0.0);
    EXPECT_EQ(page.number("after.offsetHeight"), 5.0);
}

// A page that keeps adding laid-out elements runs out of a small heap: the realm ends, and the
// caller hears that the heap ran out, not that script ran too long.
TEST(DomCapacity, APageThatOutgrowsItsHeapIsReportedAsOutOfHeap) {
    PageRealm page({16 * kMiB, 64 * kMiB, js_runtime::HeapLimits::kNoTripwire});
    try {
        (void)page.realm->evaluate("const keep = [];"
                                   "for (;;) {"
                                   "  const d = document.body.appendChild(document.createElement('div'));"
                                   "  d.textContent = 'row ' + keep.length; keep.push(new Array(64).fill(d));"
                                   "  if (keep.length % 1000 === 0) document.body.offsetHeight;"
                                   "}",
                                   "page.js");
        ADD_FAILURE() << "the page was not stopped";
    } catch (const js_runtime::JsException& error) {
        EXPECT_EQ(error.diagnostic().phase, js_runtime::DiagnosticPhase::Heap);
        EXPECT_EQ(error.diagnostic().cause, "heap-limit");
        EXPECT_EQ(std::string(error.what()), "JavaScript heap limit exceeded; the realm is terminated");
    }
}

} // namespace
} // namespace tovarin::dom_core
