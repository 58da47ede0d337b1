// Validating and installing a 200 MB bundle of 2,000 files, beside the raw
// cost of the same work by system tools (sha256sum of every file, cp -r).
// Not a test: run by hand, figures reported with the change.

#include "TestBundles.h"
#include "tovarin/bundle_loader/BundleInstaller.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <random>

namespace {

using namespace tovarin::bundle_loader;
namespace fs = std::filesystem;

// The fixture fills the bundle up to about this many files, and BM_InstallCopy derives its byte
// rate from the same two constants, so a change here alters both together.
constexpr int kFiles = 2000;
constexpr std::size_t kFileBytes = 100'000; // 2,000 x 100 kB = 200 MB

// Writes the bundle's source directory once and keeps its identity, by which the benchmarks load
// and uninstall it. Installing is left to them.
struct Fixture {
    Fixture() {
        testing::TestBundle bundle = testing::TestBundle::make(testing::BundleForm::profile3);
        // The fixed seed gives the same file contents, and so the same work, in each run.
        std::mt19937_64 random(7);
        std::string bytes(kFileBytes, '\0');
        // The generated bundle already holds a handful of files.
        const int extra = kFiles - static_cast<int>(bundle.files.size()) - 2;
        for (int i = 0; i < extra; ++i) {
            for (auto& byte : bytes)
                byte = static_cast<char>(random());
            char name[64];
            // A hundred files go to a directory: i = 1234 gives assets/data/12/1234.bin.
            std::snprintf(name, sizeof name, "assets/data/%02d/%04d.bin", i / 100, i);
            bundle.addAsset(name, bytes, "application/octet-stream", "unknown");
        }
        bundle.write(source());
        identity = bundle.identity();
    }
    fs::path source() const { return scratch.path() / "source"; }
    testing::ScratchDirectory scratch;
    std::string identity;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_InstallCopy(benchmark::State& state) {
    Fixture& f = fixture();
    const BundleInstaller installer(testing::testInstallerOptions(f.scratch.path() / "store"));
    for (auto _ : state) {
        auto result = installer.install(f.source(), BundleInstallSource::copy);
        // Only a newly published bundle counts as the measured work. That is why each iteration
        // uninstalls it again, outside the timing.
        if (!result || result->disposition != BundleInstallDisposition::published)
            state.SkipWithError("install failed");
        state.PauseTiming();
        (void)installer.uninstall(f.identity);
        state.ResumeTiming();
    }
    // Each iteration counts 2,000 x 100,000 = 200,000,000 bytes. The widening to 64 bits comes
    // before the multiplication, so three iterations give 600,000,000 without overflow.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles *
                            static_cast<std::int64_t>(kFileBytes));
}

void BM_LoadInstalled(benchmark::State& state) {
    Fixture& f = fixture();
    const BundleInstaller installer(testing::testInstallerOptions(f.scratch.path() / "store"));
    // Installed once before the loop, so only load is timed. The uninstall after the loop matters
    // because BM_InstallCopy uses the same store and expects to publish.
    if (!installer.install(f.source(), BundleInstallSource::copy))
        state.SkipWithError("install failed");
    for (auto _ : state) {
        if (!installer.load(f.identity))
            state.SkipWithError("load failed");
    }
    (void)installer.uninstall(f.identity);
}

void BM_Sha256sumAndCopyBaseline(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string source = f.source().string();
    const std::string copy = (f.scratch.path() / "copy").string();
    // The null-separated list keeps unusual file names whole, and the shell reports the status of
    // xargs, the last command of the pipe.
    const std::string hash = "find '" + source + "' -type f -print0 | xargs -0 sha256sum > /dev/null";
    const std::string cp = "cp -r '" + source + "' '" + copy + "'";
    for (auto _ : state) {
        if (std::system(hash.c_str()) != 0 || std::system(cp.c_str()) != 0)
            state.SkipWithError("baseline failed");
        state.PauseTiming();
        // With the directory still there, cp -r would copy the source into it instead of creating
        // it anew.
        fs::remove_all(copy);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_InstallCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadInstalled)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Wall time is needed because the work happens in child processes, whose CPU time is not this
// process's own.
BENCHMARK(BM_Sha256sumAndCopyBaseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
