// Bootstrapping a bundle with a 1 MB library and a 200-element initial
// document: preparing every script (start) without a code cache, with an empty
// one (first run) and with the one a first run left (second run), and playing
// the prepared bundle in a fresh realm over the test DOM (materialisation,
// libraries, entry). Not a test: run by hand, figures reported with the change.

#include "TestBundles.h"
#include "TestDocumentHost.h"

#include "tovarin/bundle_loader/BundleBootstrap.h"
#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>

namespace {

using namespace tovarin::bundle_loader;
namespace js = tovarin::js_runtime;

// One installed bundle serves every benchmark below, and each of them builds its own runtime and
// bootstrap over it. The constructor needs scratch ready before it writes the source and the store
// there, and the benchmarks put their code caches under the same directory. Since bundle is
// declared after scratch, it is released first, while the directory object still exists.
struct Fixture {
    Fixture() {
        auto b = testing::TestBundle::make(testing::BundleForm::graph);
        std::string library;
        // The size, not a count, ends the loop, so the library passes the limit by less than one
        // line. Function 0 takes 40 bytes and a five-digit one 48, which gives 21,297 functions
        // and 1,000,036 bytes.
        for (int i = 0; library.size() < 1'000'000; ++i)
            library += "function f" + std::to_string(i) + "(a, b) { return a * " + std::to_string(i) + " + b; }\n";
        std::string body;
        // The paragraphs take child indexes 0 to 194 of the body. The script paths set below
        // depend on this count.
        for (int i = 0; i < 195; ++i)
            body += "<p class=\"row\">item " + std::to_string(i) + "</p>";
        const std::string inlineScript = "console.log('ready');";
        // Both graphs get the same scripts, although the benchmarks here play only the in-process
        // one.
        for (const char* root : {"graphs/in-process/", "graphs/browser/"}) {
            b.setFile(std::string(root) + "libraries/util.js", library);
            // f1 comes from the library, so the entry works only after the library has run; the
            // call gives 2 * 1 + 3 = 5.
            b.setFile(std::string(root) + "main.js", "f1(2, 3);\n");
        }
        b.setFile("index.html", "<!doctype html><html><head><title>Demo</title></head><body>" + body + "<script>" +
                                    inlineScript + "</script><script src=\"main.js\" type=\"module\"></script></body></html>\n");
        auto& scripts = b.manifest["initialDocumentScripts"]["scripts"];
        // Child 1 of the html element is the body, after the head. Its child 195 is the inline
        // script and 196 the one that loads main.js; a change in the number of paragraphs must
        // move both.
        scripts[0]["nodePath"] = {1, 195};
        scripts[1]["nodePath"] = {1, 196};
        b.write(scratch.path() / "source");
        const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
        auto installed = installer.install(scratch.path() / "source", BundleInstallSource::copy);
        // An exception here leaves the static in fixture() unconstructed, so no benchmark goes on
        // with a null bundle.
        if (!installed)
            throw std::runtime_error(installed.error().message);
        bundle = installed->bundle;
    }
    testing::ScratchDirectory scratch;
    std::shared_ptr<const InstalledBundle> bundle;
};

// Built on the first call and then shared, so directories made under scratch need names of their
// own: source, store, cold-N, warm and play.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

js::JsRuntime runtimeWithDocument(const std::filesystem::path& cache = {}) {
    js::JsRuntimeOptions options;
    // An empty path leaves scriptCache unset, which is how the benchmarks without a code cache ask
    // for none.
    if (!cache.empty())
        options.scriptCache = js::ScriptCacheOptions{cache, {}, {}, {}, js::kDefaultCodeCacheMaxEntryBytes,
                                                     js::kDefaultCodeCacheMaxTotalBytes};
    js::JsRuntime runtime(std::move(options));
    runtime.registerHostModule(std::make_shared<testing::TestDocumentHostModule>());
    return runtime;
}

void BM_BootstrapStart(benchmark::State& state) {
    auto runtime = runtimeWithDocument();
    for (auto _ : state) {
        // A new bootstrap for each iteration begins in the idle state, while the runtime is kept.
        // The 64 letters only fill the fingerprint, which must not be empty.
        BundleBootstrap bootstrap(runtime, fixture().bundle, BundleGraphKind::inProcess, {std::string(64, 'a'), {}});
        auto started = bootstrap.start();
        if (!started)
            state.SkipWithError(started.error().message.c_str());
    }
}
BENCHMARK(BM_BootstrapStart)->Unit(benchmark::kMillisecond);

// The bootstrap dies on return, so its destruction counts in the caller's timing. False means the
// error has already been reported to state.
bool startOnce(benchmark::State& state, js::JsRuntime& runtime) {
    BundleBootstrap bootstrap(runtime, fixture().bundle, BundleGraphKind::inProcess, {std::string(64, 'a'), {}});
    auto started = bootstrap.start();
    if (!started)
        state.SkipWithError(started.error().message.c_str());
    return static_cast<bool>(started);
}

// First run: a runtime over an empty code cache.
void BM_BootstrapStartFirstRun(benchmark::State& state) {
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The number gives each iteration a directory that no earlier one has filled: cold-0,
        // cold-1 and so on.
        const auto cache = fixture().scratch.path() / ("cold-" + std::to_string(run++));
        auto runtime = std::make_unique<js::JsRuntime>(runtimeWithDocument(cache));
        state.ResumeTiming();
        // Reporting an error does not end a range-for loop over state, so the loop is left here.
        if (!startOnce(state, *runtime))
            break;
        state.PauseTiming();
        runtime.reset(); // the cache's writer finishes here
        std::filesystem::remove_all(cache);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BootstrapStartFirstRun)->Unit(benchmark::kMillisecond);

// Second run: a new runtime over the cache a first run wrote.
void BM_BootstrapStartSecondRun(benchmark::State& state) {
    const auto cache = fixture().scratch.path() / "warm";
    {
        // The block destroys this runtime before the loop, so its cache writer has finished when
        // the measured runtimes open the directory.
        auto first = runtimeWithDocument(cache);
        if (!startOnce(state, first))
            return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // A new runtime each time leaves only the directory to carry prepared code over from the
        // first run.
        auto runtime = std::make_unique<js::JsRuntime>(runtimeWithDocument(cache));
        state.ResumeTiming();
        if (!startOnce(state, *runtime))
            break;
        state.PauseTiming();
        runtime.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BootstrapStartSecondRun)->Unit(benchmark::kMillisecond);

// `state.range(0)`: 1 plays scripts taken from a warm code cache.
void BM_BootstrapPlayInFreshRealm(benchmark::State& state) {
    const auto cache = fixture().scratch.path() / "play";
    if (state.range(0) == 1) {
        auto first = runtimeWithDocument(cache);
        (void)startOnce(state, first);
    }
    // Without the warm cache the path is empty, and runtimeWithDocument then sets up no cache at
    // all.
    auto runtime = runtimeWithDocument(state.range(0) == 1 ? cache : std::filesystem::path());
    BundleBootstrap bootstrap(runtime, fixture().bundle, BundleGraphKind::inProcess, {std::string(64, 'a'), {}});
    if (!bootstrap.start())
        state.SkipWithError("start failed");
    for (auto _ : state) {
        state.PauseTiming();
        // play is refused a second time in one realm generation, so each iteration needs a new
        // realm. Creating it is not timed.
        auto realm = runtime.createRealm({});
        state.ResumeTiming();
        benchmark::DoNotOptimize(bootstrap.play(*realm));
        state.PauseTiming();
        // Destroyed by hand while the clock stands; at the end of the loop body it would count as
        // play time.
        realm.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BootstrapPlayInFreshRealm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
