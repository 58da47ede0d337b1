// fetch() + arrayBuffer() of bundle files in a game realm, beside read(2) of
// the same files. Rates are of wall time: the fetch runs on two threads.
// Not a test: run by hand, figures reported with the change.

#include "TestBundles.h"
#include "os/Sha256.h"
#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/bundle_loader/PackagedFetchHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/web_streams/WebStreamsHostModule.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

using namespace tovarin::bundle_loader;
namespace fs = std::filesystem;

// 64 MiB, or 67,108,864 bytes. The file, the raw read buffers and the reported rates all take this
// size, so they must change together.
constexpr std::size_t kLargeBytes = 64u << 20;
constexpr int kSmallFiles = 1000;
constexpr std::size_t kSmallBytes = 4096;

// Installs one large and a thousand small random files once, then plays the part of a game host:
// open() sets up a runtime and realm that can fetch from the bundle, and run() starts a script
// call and pumps the realm until it is done. The members are destroyed in reverse order, so the
// realm goes before its runtime and the runtime before the bundle.
struct Fixture {
    Fixture() {
        testing::TestBundle generated = testing::TestBundle::make(testing::BundleForm::profile3);
        // A fixed seed keeps the file contents equal from run to run.
        std::mt19937_64 random(11);
        std::string large(kLargeBytes, '\0');
        for (auto& byte : large)
            byte = static_cast<char>(random());
        generated.addAsset("data/large.bin", large, "application/octet-stream", "unknown");
        std::string small(kSmallBytes, '\0');
        for (int i = 0; i < kSmallFiles; ++i) {
            for (auto& byte : small)
                byte = static_cast<char>(random());
            // Starting at 1000 keeps each name at four digits, 1000.bin to 1999.bin. smallList and
            // BM_ReadSmallFiles build the same names and must follow a change here.
            generated.addAsset("data/small/" + std::to_string(1000 + i) + ".bin", small,
                               "application/octet-stream", "unknown");
        }
        generated.write(scratch.path() / "source");
        const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
        bundle = installer.install(scratch.path() / "source", BundleInstallSource::copy).value().bundle;
        // Files written within the last second are verified on every read; a bundle is
        // normally installed long before it is played.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        open();
    }
    // A new runtime, and with it a new content source that has verified nothing yet.
    void open() {
        // The old realm must go before the assignment below destroys the runtime it came from. On
        // the first call there is none, and the reset does nothing.
        realm.reset();
        runtime = std::make_unique<tovarin::js_runtime::JsRuntime>(tovarin::js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<tovarin::web_events::WebEventsHostModule>(
            tovarin::web_events::WorkerScopeKind::None));
        runtime->registerHostModule(std::make_shared<tovarin::web_streams::WebStreamsHostModule>());
        runtime->registerHostModule(
            std::make_shared<PackagedFetchHostModule>(bundle, PackagedFetchHostModule::Options{}));
        // Created only after the modules are registered, so that fetch and the streams and events
        // are there when the script below runs.
        realm = runtime->createRealm({});
        (void)realm->evaluate(R"(
            globalThis.fetchAll = (paths) => {
                globalThis.done = false;
                let bytes = 0;
                Promise.all(paths.map((p) => fetch(p).then((r) => r.arrayBuffer()).then((b) => { bytes += b.byteLength; })))
                    .then(() => { globalThis.done = bytes; });
            };
        )",
                              "bench.js");
    }
    // The call must go through fetchAll, which sets done to false before it returns; a result left
    // from the previous call therefore cannot end the wait early.
    void run(std::string_view call) {
        (void)realm->evaluate(call, "run.js");
        // The type of done is the signal, not its value: it is a Boolean while fetches are pending
        // and becomes a Number, the byte total, when the last one has finished.
        while (realm->kind(realm->global("done")) == tovarin::js_runtime::ValueKind::Boolean) {
            (void)realm->pumpFrame();
            // With no completion ready, the thread gives up its turn so that the reading side can
            // go on; otherwise it pumps again at once.
            if (!realm->hasReadyNativeCompletions())
                std::this_thread::yield();
        }
    }
    testing::ScratchDirectory scratch;
    std::shared_ptr<const InstalledBundle> bundle;
    std::unique_ptr<tovarin::js_runtime::JsRuntime> runtime;
    std::unique_ptr<tovarin::js_runtime::Realm> realm;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Gives a JavaScript array literal, ['data/small/1000.bin','data/small/1001.bin', and so on, with
// a comma before each entry but the first.
std::string smallList() {
    std::string list = "[";
    for (int i = 0; i < kSmallFiles; ++i)
        list += (i ? ",'" : "'") + std::string("data/small/") + std::to_string(1000 + i) + ".bin'";
    return list + "]";
}

// Reads the file into a buffer that must be at least as large as the file, since reading stops
// when it is full.
void readRaw(const fs::path& path, std::vector<char>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t total = 0;
    for (;;) {
        // A read may return less than asked, so each one continues at total. Once a buffer of
        // exactly the file's size is full, the next call asks for 0 bytes, gets 0 and ends the
        // loop.
        const ssize_t got = ::read(fd, buffer.data() + total, buffer.size() - total);
        if (got <= 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // Using the total keeps the compiler from treating the result as unneeded.
    benchmark::DoNotOptimize(total);
}

void BM_FetchLargeFile(benchmark::State& state) {
    // Taken before the loop, so that building the fixture, with its pause of 1.1 seconds, stays
    // out of the timing.
    auto& f = fixture();
    for (auto _ : state)
        f.run("fetchAll(['data/large.bin'])");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBytes));
}
// The first read of a content source verifies the file's SHA-256 while it reads.
void BM_FetchLargeFileFirstRead(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        // Replaces the content source, so each iteration measures a first read. Setting up the
        // runtime and realm is not timed.
        f.open();
        state.ResumeTiming();
        f.run("fetchAll(['data/large.bin'])");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBytes));
}
void BM_ReadLargeFile(benchmark::State& state) {
    auto& f = fixture();
    // Allocated once, so the loop times the reading and not the allocation.
    std::vector<char> buffer(kLargeBytes);
    for (auto _ : state)
        readRaw(f.bundle->path() / "data/large.bin", buffer);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBytes));
}
// The installed bundle proves every read by SHA-256: read(2) plus that hash is the bound.
void BM_ReadAndHashLargeFile(benchmark::State& state) {
    auto& f = fixture();
    std::vector<char> buffer(kLargeBytes);
    for (auto _ : state) {
        readRaw(f.bundle->path() / "data/large.bin", buffer);
        // The hash covers the whole buffer, which is right because the buffer has exactly the
        // file's size.
        benchmark::DoNotOptimize(os::sha256(std::as_bytes(std::span(buffer))));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBytes));
}
void BM_FetchSmallFiles(benchmark::State& state) {
    auto& f = fixture();
    // One call starts all thousand fetches together and waits for them as a group, whereas
    // BM_ReadSmallFiles reads one file after another.
    const std::string call = "fetchAll(" + smallList() + ")";
    for (auto _ : state)
        f.run(call);
    // Counts files, not bytes: each iteration adds 1,000 items, so the rate reads as files per
    // second.
    state.SetItemsProcessed(state.iterations() * kSmallFiles);
}
void BM_ReadSmallFiles(benchmark::State& state) {
    auto& f = fixture();
    std::vector<char> buffer(kSmallBytes);
    for (auto _ : state) {
        // Building each path is part of the measured time here, while the fetch benchmark prepares
        // its list beforehand.
        for (int i = 0; i < kSmallFiles; ++i) {
            readRaw(f.bundle->path() / "data/small" / (std::to_string(1000 + i) + ".bin"), buffer);
        }
    }
    state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

// Wall time takes in the work and waiting of both threads; the CPU time of the benchmark thread
// alone would miss the other one.
BENCHMARK(BM_FetchLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchLargeFileFirstRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAndHashLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
