// A page of 2,000 images (bench/image-page-bench.js) loaded in a fresh realm per run, from the first
// element to the last load event, pumping the realm as a frame loop would; prints the median and
// range of the runs. Run by hand beside bench/image-page-bench.mjs, which loads the same page in
// headless Chromium:  dom_core_image_page_bench [runs] [images]

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tovarin;

double loadPage(const std::string& script, int images) {
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
    dom_core::DomCoreOptions options;
    options.decodedImageBudgetBytes = 256u << 20;
    runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(std::move(options)));
    js_runtime::RealmOptions realmOptions;
    realmOptions.name = "image-page-bench";
    const std::shared_ptr<js_runtime::Realm> realm = runtime.createRealm(std::move(realmOptions));
    (void)realm->evaluate(script, "image-page-bench.js");
    (void)realm->evaluate("globalThis.elapsed = -1; imagePageBench(" + std::to_string(images) +
                              ").then((ms) => { elapsed = ms; });",
                          "run.js");
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        const double elapsed = realm->number(realm->evaluate("elapsed", "poll.js"));
        if (elapsed >= 0) return elapsed;
        if (std::chrono::steady_clock::now() > guard) return -1;
        (void)realm->pumpFrame();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const int images = argc > 2 ? std::atoi(argv[2]) : 2000;
    std::ifstream in(TOVARIN_IMAGE_PAGE_BENCH_SCRIPT);
    std::stringstream script;
    script << in.rdbuf();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        times.push_back(loadPage(script.str(), images));
        if (times.back() < 0) {
            std::fprintf(stderr, "the page did not finish loading\n");
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("tovarin: %d images, %d runs: median %.1f ms (%.1f to %.1f)\n", images, runs, times[times.size() / 2],
                times.front(), times.back());
    return 0;
}
