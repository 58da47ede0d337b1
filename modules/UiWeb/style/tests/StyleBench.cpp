// Style benchmarks: sheet parsing, a full style pass over generated documents under about 1 MB
// of real-world CSS (three frameworks), and a class toggle answered by a delta pass.
// bench/chromium_recalc.mjs measures the reference browser on the same documents.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CSS/Cascade/StyleResolver.h"
#include "CSS/Cascade/StyleSheet.h"
#include "TestTree.h"
#include "ui_web/ui_web.h"

namespace {

namespace fs = std::filesystem;
using namespace ui_web::style_test;

std::string frameworksCss() {
    const char* env = std::getenv("TOVARIN_CSS_FRAMEWORKS");
    const char* home = std::getenv("HOME");
    fs::path dir = env ? fs::path(env)
                       : fs::path(home ? home : "/root") / ".cache/tovarin-deps/css-frameworks/node_modules";
    std::string css;
    for (const char* f :
         {"bootstrap/dist/css/bootstrap.css", "bulma/css/bulma.css", "@picocss/pico/css/pico.css"}) {
        std::ifstream in(dir / f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        css += ss.str();
    }
    return css;
}

const std::string& sheet() {
    static const std::string css = frameworksCss();
    return css;
}

// Bootstrap alone: it uses no :has(), so deltas stay open.
const std::string& bootstrapSheet() {
    static const std::string css = [] {
        std::string all = frameworksCss();
        const char* home = std::getenv("HOME");
        fs::path dir =
            std::getenv("TOVARIN_CSS_FRAMEWORKS")
                ? fs::path(std::getenv("TOVARIN_CSS_FRAMEWORKS"))
                : fs::path(home ? home : "/root") / ".cache/tovarin-deps/css-frameworks/node_modules";
        std::ifstream in(dir / "bootstrap/dist/css/bootstrap.css", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }();
    return css;
}

// The generated document: element i > 0 hangs under (i - 1) / 8; tags and classes cycle through
// fixed lists (bench/chromium_recalc.mjs builds the same tree).
std::vector<TestNode> document(size_t count) {
    static const char* const kTags[] = {"div", "span", "p", "a", "li", "section", "ul", "h2"};
    static const char* const kClasses[] = {
        "container", "row",        "col-md-6", "card",       "card-body",    "btn",    "btn-primary",
        "d-flex",    "p-3",        "mt-2",     "text-muted", "columns",      "column", "box",
        "button",    "is-primary", "title",    "tag",        "notification", "level"};
    std::vector<TestNode> nodes;
    nodes.push_back({"html", -1, 1});
    nodes.push_back({"body", 0, 2});
    for (size_t i = 2; i < count; ++i) {
        TestNode n;
        n.name = kTags[i % 8];
        n.parent = static_cast<int64_t>(i == 2 ? 1 : 1 + (i - 2) / 8);
        n.nodeId = i + 1;
        n.classes = {kClasses[i % 20], kClasses[(i * 7) % 20]};
        n.hasText = i % 3 == 0;
        nodes.push_back(std::move(n));
    }
    return nodes;
}

void BM_ParseSheet(benchmark::State& state) {
    if (sheet().empty())
        return state.SkipWithError("frameworks not installed (tests/fetch_frameworks.sh)");
    for (auto _ : state) {
        auto parsed =
            ui_web::css::parseStyleSheet(sheet(), "http://example.com/", ui_web::css::Origin::Author);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sheet().size()));
}
BENCHMARK(BM_ParseSheet)->Unit(benchmark::kMillisecond);

// The sheet of the page-size benchmark's rules50k page (bench/page-size-bench.js in the DOM module):
// 50,000 short class rules, half of them compound selectors.
const std::string& manyRulesSheet() {
    static const std::string css = [] {
        std::string out = "body { font: 16px \"DejaVu Sans\"; margin: 8px }";
        for (int i = 0; i < 25000; ++i) {
            out += "\n.c" + std::to_string(i) + " { margin-left: " + std::to_string(i % 13) + "px }";
            out += "\n.p .d" + std::to_string(i % 97) + ".c" + std::to_string(i) + " { padding-top: 1px }";
        }
        return out;
    }();
    return css;
}

void BM_ParseManyRules(benchmark::State& state) {
    for (auto _ : state) {
        auto parsed = ui_web::css::parseStyleSheet(manyRulesSheet(), "http://example.com/",
                                                   ui_web::css::Origin::Author);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * manyRulesSheet().size()));
}
BENCHMARK(BM_ParseManyRules)->Unit(benchmark::kMillisecond);

uint64_t clientOf(const std::string& payload) {
    size_t at = payload.find("\"client\":") + 9;
    return std::stoull(payload.substr(at, 20));
}

// A call as the DOM host makes it: one output buffer per realm that grows to the largest payload
// and is kept, so a payload crosses the interface once.
struct HostCall {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);
    std::string_view call(const TestRequest& request) {
        uint64_t ticket = 0;
        int64_t n =
            ui_style_compute_tree(reinterpret_cast<const uint8_t*>(request.json.data()), request.json.size(),
                                  request.wire.slots.data(), request.wire.slots.size(),
                                  reinterpret_cast<const uint8_t*>(request.wire.strings.data()),
                                  request.wire.strings.size(), buffer.data(), buffer.size(), &ticket, 0);
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) > buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            if (ui_style_last_payload(ticket, buffer.data(), buffer.size()) != n)
                return {};
        }
        return {reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n)};
    }
};

uint64_t clientOf(std::string_view payload) {
    return clientOf(std::string(payload.substr(0, 64)));
}

// A full pass for a new client each time, with the sheet already parsed and the stylist built
// (a warm engine, as every frame after the first sees it).
void BM_FullStylePass(benchmark::State& state) {
    if (sheet().empty())
        return state.SkipWithError("frameworks not installed (tests/fetch_frameworks.sh)");
    TestRequest request =
        requestJson({{sheet(), -1, "http://example.com/"}}, document(static_cast<size_t>(state.range(0))));
    HostCall host;
    ui_style_release_client(clientOf(host.call(request)));
    size_t bytes = 0;
    for (auto _ : state) {
        auto payload = host.call(request);
        bytes = payload.size();
        state.PauseTiming();
        ui_style_release_client(clientOf(payload));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullStylePass)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_FullStylePassBootstrap(benchmark::State& state) {
    if (bootstrapSheet().empty())
        return state.SkipWithError("frameworks not installed (tests/fetch_frameworks.sh)");
    TestRequest request = requestJson({{bootstrapSheet(), -1, "http://example.com/"}},
                                      document(static_cast<size_t>(state.range(0))));
    HostCall host;
    ui_style_release_client(clientOf(host.call(request)));
    for (auto _ : state) {
        auto payload = host.call(request);
        state.PauseTiming();
        ui_style_release_client(clientOf(payload));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FullStylePassBootstrap)->Arg(10000)->Unit(benchmark::kMillisecond);

// One element's class list toggles in a 10,000-element document: a delta pass each time.
void BM_ClassToggle(benchmark::State& state) {
    if (sheet().empty())
        return state.SkipWithError("frameworks not installed (tests/fetch_frameworks.sh)");
    auto nodes = document(10000);
    auto full =
        compute(requestJson({{bootstrapSheet(), -1, "http://example.com/"}}, nodes, ",\"invalidate\":true"));
    uint64_t client = clientOf(full.payload);
    size_t at = full.payload.find("\"token\":") + 8;
    uint64_t token = std::stoull(full.payload.substr(at, 20));
    bool on = false;
    for (auto _ : state) {
        on = !on;
        std::vector<std::string> classes =
            on ? std::vector<std::string>{"card", "p-3", "btn"} : std::vector<std::string>{"card", "p-3"};
        std::string delta = R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"client":)" +
                            std::to_string(client) + ",\"token\":" + std::to_string(token);
        auto r = computeDelta(delta, {classUpdate(5001, classes)});
        size_t t = r.payload.find("\"token\":");
        if (t == std::string::npos)
            return state.SkipWithError("delta refused");
        token = std::stoull(r.payload.substr(t + 8, 20));
    }
    ui_style_release_client(client);
}
BENCHMARK(BM_ClassToggle)->Unit(benchmark::kMicrosecond);

// The same toggle sent as a whole-tree request with invalidation and snapshots: the engine
// compares the inputs with the retained tree and restyles only what the change reaches.
void BM_ClassToggleFullRequest(benchmark::State& state) {
    if (bootstrapSheet().empty())
        return state.SkipWithError("frameworks not installed (tests/fetch_frameworks.sh)");
    auto nodes = document(10000);
    const std::string flags = ",\"invalidate\":true,\"snapshots\":true,\"treeSparse\":true";
    HostCall host;
    uint64_t client =
        clientOf(host.call(requestJson({{bootstrapSheet(), -1, "http://example.com/"}}, nodes, flags)));
    std::string with = flags + ",\"client\":" + std::to_string(client);
    auto on = nodes, off = nodes;
    on[5000].classes = {"card", "p-3", "btn"};
    off[5000].classes = {"card", "p-3"};
    TestRequest requests[2] = {requestJson({{bootstrapSheet(), -1, "http://example.com/"}}, on, with),
                               requestJson({{bootstrapSheet(), -1, "http://example.com/"}}, off, with)};
    size_t i = 0;
    for (auto _ : state)
        if (host.call(requests[i++ % 2]).empty())
            return state.SkipWithError("request failed");
    ui_style_release_client(client);
}
BENCHMARK(BM_ClassToggleFullRequest)->Unit(benchmark::kMillisecond);

// The game menu of DomCore's bench/style-menu.js (2,005 elements under the reference browser's
// default sheet) with its class toggle on the root, as the DOM host sends it: a whole-tree request
// with invalidation against the retained tree. Arguments: style sharing off or on, row references
// off or on (both off is the engine before either existed). bench/style-bench.mjs in DomCore
// measures the reference browser's recalculation for the same toggle.
void BM_MenuRootClassToggle(benchmark::State& state) {
    std::ifstream in(fs::path(TOVARIN_STYLE_TESTS_DIR) / "corpus/chromium-ua.css", std::ios::binary);
    std::stringstream ua;
    ua << in.rdbuf();
    const std::string css =
        ".menu { display: flex; flex-direction: column; padding: 8px; background-color: rgb(20, 20, 30) }\n"
        ".entry { display: flex; margin: 2px 0; padding: 4px 8px; border-radius: 4px; color: rgb(220, 220, "
        "220) }\n"
        ".entry .icon { width: 24px; height: 24px; background-color: rgb(80, 80, 120) }\n"
        ".entry .label { font-size: 14px; margin-left: 8px }\n"
        ".entry .hint { font-size: 11px; opacity: 0.7 }\n"
        ".entry .badge { padding: 0 4px; border: 1px solid rgb(200, 180, 60) }\n"
        ".entry:nth-child(2n) { background-color: rgb(30, 30, 44) }\n"
        ".dark .entry { color: rgb(250, 250, 250); background-color: rgb(5, 5, 10) }\n"
        ".dark .entry .badge { border-color: rgb(255, 80, 80) }\n"
        "@keyframes glow { from { opacity: 0.2; transform: scale(1) } to { opacity: 1; transform: scale(1.1) "
        "} }\n"
        ".glow { animation: glow 1s ease-in-out infinite alternate }";
    std::vector<TestNode> nodes{
        {"html", -1, 1}, {"head", 0, 2}, {"style", 1, 3}, {"body", 0, 4}, {"div", 3, 5, {"menu"}}};
    uint64_t id = 6;
    for (int i = 0; i < 200; ++i) {
        const int64_t entry = static_cast<int64_t>(nodes.size());
        nodes.push_back({"div", 4, id++, {"entry"}});
        for (const char* part :
             {"icon", "label", "hint", "badge", "value", "arrow", "key", "extra", "tail"}) {
            nodes.push_back({"span", entry, id++, {part}});
            nodes.back().hasText = true;
        }
    }
    nodes[5 + 7 * 10 + 1].classes.push_back("glow");
    const bool sharing = state.range(0) != 0;
    std::string flags = ",\"invalidate\":true,\"snapshots\":true";
    if (state.range(1) != 0)
        flags += ",\"rowReferences\":true";
    const std::vector<TestSheet> sheets{{ua.str(), -2}, {css, -1}};
    ui_web::css::StyleResolver::setSharingEnabledForTesting(sharing);
    HostCall host;
    const uint64_t client = clientOf(host.call(requestJson(sheets, nodes, flags)));
    auto dark = nodes;
    dark[0].classes = {"dark"};
    const std::string with = flags + ",\"client\":" + std::to_string(client);
    const TestRequest requests[2] = {requestJson(sheets, dark, with), requestJson(sheets, nodes, with)};
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        auto payload = host.call(requests[i++ % 2]);
        if (payload.empty())
            return state.SkipWithError("request failed");
        bytes = payload.size();
    }
    ui_web::css::StyleResolver::setSharingEnabledForTesting(true);
    ui_style_release_client(client);
    state.counters["request_bytes"] = static_cast<double>(
        requests[0].json.size() + 8 * requests[0].wire.slots.size() + requests[0].wire.strings.size());
    state.counters["response_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MenuRootClassToggle)->Args({0, 0})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
