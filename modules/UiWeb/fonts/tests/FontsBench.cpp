// Speed of the font paths every text call crosses: cached stack resolution, cached web cluster
// matching, the coverage test, family-list parsing and WOFF2 preparation.
#include "FixturePaths.h"
#include "ui_web/font_families/FamilyList.h"
#include "ui_web/text/FontStore.h"
#include "ui_web/web_fonts/FontDecode.h"

#include <benchmark/benchmark.h>

using namespace ui_web::text;

namespace {

// Registers three fixture fonts on a store built without the system's fonts, so timings do not
// depend on which fonts the machine has installed.
std::unique_ptr<FontStore> storeWithFixtures() {
    auto store = FontStore::bundledOnly();
    for (auto file : {"SigSans-Regular.ttf", "SigSans-Bold.ttf", "SigGreek-Regular.ttf"})
        store->registerFontBytes(sharedFixture(file));
    return store;
}

// Times repeated lookups of one family list and style against an unchanged store.
void BM_ResolveStackCached(benchmark::State& state) {
    auto store = storeWithFixtures();
    // A declared web face makes stacks go through the cache.
    auto snapshot = ui_web::web_fonts::readFaceSnapshot(
        "[{\"id\":\"w\",\"scope\":-1,\"baseUrl\":\"\",\"family\":\"Web\",\"sources\":[],\"weight\":[400,400],"
        "\"stretch\":[100,100],\"style\":0,\"oblique\":[0,0],\"unicode\":[[0,1114111]],\"display\":\"swap\"}"
        "]");
    store->reconcileWebFaces(*snapshot);
    RunStyle style;
    // This untimed call fills the cache, so the first timed iteration is already a hit. The list
    // and style must match the timed call exactly.
    store->resolveStack("Sig Sans, Sig Greek, serif", style);
    for (auto _ : state)
        benchmark::DoNotOptimize(store->resolveStack("Sig Sans, Sig Greek, serif", style));
}
BENCHMARK(BM_ResolveStackCached);

void BM_WebClusterCached(benchmark::State& state) {
    auto store = FontStore::bundledOnly();
    auto snapshot = ui_web::web_fonts::readFaceSnapshot(
        "[{\"id\":\"w\",\"scope\":-1,\"baseUrl\":\"\",\"family\":\"Web\",\"sources\":[],\"weight\":[400,400],"
        "\"stretch\":[100,100],\"style\":0,\"oblique\":[0,0],\"unicode\":[[0,1114111]],\"display\":\"swap\"}"
        "]");
    store->reconcileWebFaces(*snapshot);
    auto bytes = fixtureBytes("SigSans-Regular.ttf");
    // Preparing hands the face its bytes and committing makes it active, so the order is fixed.
    // While a face is pending, results are not cached and the loop would time the full matching.
    store->prepareWebFace("w", bytes);
    store->commitWebFace("w");
    RunStyle style;
    // The clock is read once, which keeps its cost out of the loop and gives each iteration the
    // same instant.
    Instant now = store->now();
    store->webClusterAt("Web, serif", style, "a", now);
    for (auto _ : state)
        benchmark::DoNotOptimize(store->webClusterAt("Web, serif", style, "a", now));
}
BENCHMARK(BM_WebClusterCached);

void BM_FaceCovers(benchmark::State& state) {
    // The file is read before the loop, so only the coverage test is timed.
    auto bytes = fixtureBytes("SigSans-Regular.ttf");
    for (auto _ : state)
        benchmark::DoNotOptimize(FontStore::faceCovers(bytes, 0, "A"));
}
BENCHMARK(BM_FaceCovers);

void BM_ParseFamilyList(benchmark::State& state) {
    // The list mixes double-quoted, single-quoted, bare and generic names, so one parse goes
    // through each form.
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ui_web::font_families::parseFamilyList("\"Game Sans\", 'Noto Sans', Arial, sans-serif"));
}
BENCHMARK(BM_ParseFamilyList);

void BM_DecodeWoff2(benchmark::State& state) {
    // Only decoding is timed, and the same compressed bytes are decoded anew in each iteration.
    auto bytes = fixtureBytes("other/SigSans-Regular.woff2");
    for (auto _ : state)
        benchmark::DoNotOptimize(ui_web::web_fonts::decodeWebFont(bytes));
}
BENCHMARK(BM_DecodeWoff2);

} // namespace

BENCHMARK_MAIN();
