// The WebGPU pipeline cache: its device descriptor and counters, and real runs of the library on
// lavapipe, each in its own process (rhi_pipeline_cache_probe): a second run hits what the first
// stored, damaged files are rejected and rewritten, and a small cap holds.

#include "rhi/DawnPipelineCache.h"
#include "SyntheticPipelineBlobs.h"

#include <os/AtomicFile.h>
#include <os/NativeFile.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rhi::detail {
namespace {

namespace fs = std::filesystem;

class ScratchDirectory {
public:
    ScratchDirectory() {
        auto created = os::createTemporaryDirectory(fs::temp_directory_path());
        if (!created) throw std::runtime_error("cannot create a scratch directory");
        path_ = *created;
    }
    ~ScratchDirectory() { (void)os::removeTree(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(DawnPipelineCache, DeviceDescriptorCarriesTheIsolationKeyAndRoutesToTheCache) {
    ScratchDirectory scratch;
    const fs::path dir = scratch.path() / std::string(kPipelineCacheDirectoryName);
    DawnPipelineCache cache(dir);
    EXPECT_EQ(cache.blobCache().capBytes(), 536'870'912u);
    EXPECT_EQ(cache.directory(), dir);

    const WGPUDawnCacheDeviceDescriptor d = cache.deviceDescriptor();
    EXPECT_EQ(d.chain.sType, WGPUSType_DawnCacheDeviceDescriptor);
    EXPECT_EQ(d.chain.next, nullptr);
    EXPECT_EQ(d.functionUserdata, &cache);
    const std::string key(d.isolationKey.data, d.isolationKey.length);
    ASSERT_EQ(key.size(), 68u);
    EXPECT_EQ(key.substr(0, 28), "tovarin/dawn-pipeline-cache/");
    EXPECT_EQ(key.substr(28).find_first_not_of("0123456789abcdef"), std::string::npos);
    // Fixed from run to run: a second cache gives the same text.
    DawnPipelineCache other(scratch.path() / "other");
    const WGPUDawnCacheDeviceDescriptor o = other.deviceDescriptor();
    EXPECT_EQ(std::string(o.isolationKey.data, o.isolationKey.length), key);
    EXPECT_EQ(o.functionUserdata, &other);

    const std::string k = "library key";
    const std::string v = "compiled pipeline bytes";
    d.storeDataFunction(k.data(), k.size(), v.data(), v.size(), d.functionUserdata);
    ASSERT_EQ(d.loadDataFunction(k.data(), k.size(), nullptr, 0, d.functionUserdata), v.size());
    std::string out(v.size(), '\0');
    EXPECT_EQ(d.loadDataFunction(k.data(), k.size(), out.data(), out.size(), d.functionUserdata), v.size());
    EXPECT_EQ(out, v);
    EXPECT_EQ(o.loadDataFunction(k.data(), k.size(), nullptr, 0, o.functionUserdata), 0u) << "other directory";
    // The host's view of the counters is the blob cache's, field by field.
    const std::string missing = "missing";
    (void)cache.blobCache().load(missing.data(), missing.size(), nullptr, 0);
    cache.blobCache().store(k.data(), k.size(), nullptr, 4);
    const PipelineCacheStatistics stats = static_cast<const DevicePipelineCache&>(cache).snapshot();
    EXPECT_EQ(stats.entries, 1u);
    EXPECT_EQ(stats.bytes, 80u + v.size());
    EXPECT_EQ(stats.lookups, 2u);
    EXPECT_EQ(stats.hits, 1u);
    EXPECT_EQ(stats.misses, 1u);
    EXPECT_EQ(stats.stores, 1u);
    EXPECT_EQ(stats.failures, 1u);
    EXPECT_EQ(stats.corrupt, 0u);
    EXPECT_EQ(stats.evicted, 0u);
}

std::vector<fs::path> blobPathsIfAny(const fs::path& directory) {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".blob") paths.push_back(it->path());
    }
    return paths;
}

// The library stores from the thread that makes a pipeline: a store returns before its file is
// written (held here inside the write), loads answer it meanwhile, counters and snapshot() wait for
// it, a later store of the key wins, and what is still waiting at destruction reaches the disk.
TEST(DawnPipelineCache, StoresAreWrittenOffTheCallersThreadAndLoadsSeeThemAtOnce) {
    ScratchDirectory scratch;
    const fs::path dir = scratch.path() / std::string(kPipelineCacheDirectoryName);
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
    int writesStarted = 0;
    bool onCallersThread = false;
    const std::thread::id caller = std::this_thread::get_id();
    os::detail::setAtomicWriteStepHook([&](std::string_view step, const fs::path&) {
        if (step != "temporary-written") return;
        std::unique_lock lock(mutex);
        ++writesStarted;
        changed.notify_all();
        if (std::this_thread::get_id() == caller) {
            onCallersThread = true; // holding it here would hang the test
            return;
        }
        changed.wait(lock, [&] { return !held; });
    });
    const std::string k = "library key";
    const std::string first = "first compiled bytes";
    const std::string second = "second, longer compiled bytes";
    {
        DawnPipelineCache cache(dir);
        const WGPUDawnCacheDeviceDescriptor d = cache.deviceDescriptor();
        d.storeDataFunction(k.data(), k.size(), first.data(), first.size(), d.functionUserdata);
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return writesStarted == 1; });
        }
        EXPECT_FALSE(onCallersThread) << "the store wrote its file on the library's thread";
        EXPECT_TRUE(blobPathsIfAny(dir).empty()) << "the write is held before its file is in place";
        std::string out(first.size(), '\0');
        ASSERT_EQ(d.loadDataFunction(k.data(), k.size(), nullptr, 0, d.functionUserdata), first.size());
        EXPECT_EQ(d.loadDataFunction(k.data(), k.size(), out.data(), out.size(), d.functionUserdata), first.size());
        EXPECT_EQ(out, first) << "answered from the write in progress";
        // A second store while the first is being written: loads see the newer value.
        d.storeDataFunction(k.data(), k.size(), second.data(), second.size(), d.functionUserdata);
        out.assign(second.size(), '\0');
        ASSERT_EQ(d.loadDataFunction(k.data(), k.size(), nullptr, 0, d.functionUserdata), second.size());
        EXPECT_EQ(d.loadDataFunction(k.data(), k.size(), out.data(), out.size(), d.functionUserdata), second.size());
        EXPECT_EQ(out, second);
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        changed.notify_all();
        const PipelineCacheStatistics stats = cache.snapshot();
        EXPECT_EQ(stats.stores, 2u);
        EXPECT_EQ(stats.entries, 1u);
        EXPECT_EQ(stats.lookups, 2u);
        EXPECT_EQ(stats.hits, 2u);
        EXPECT_EQ(stats.misses, 0u);
        EXPECT_EQ(stats.bytes, 80u + second.size());
        // Left waiting when the cache closes, with a budget no write can outlast.
        const std::string late = "late key";
        d.storeDataFunction(late.data(), late.size(), first.data(), first.size(), d.functionUserdata);
        EXPECT_EQ(cache.close(std::chrono::minutes(10)), 0u);
    }
    os::detail::setAtomicWriteStepHook({});
    DawnPipelineCache reopened(dir);
    std::string out(second.size(), '\0');
    EXPECT_EQ(reopened.blobCache().load(k.data(), k.size(), out.data(), out.size()), second.size());
    EXPECT_EQ(out, second) << "the later store of the key is the one on disk";
    const std::string late = "late key";
    EXPECT_EQ(reopened.blobCache().load(late.data(), late.size(), nullptr, 0), first.size())
        << "written before the cache was closed";
}

bool hasTemporaries(const fs::path& directory) {
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().find(".blob.tmp-") != std::string::npos) return true;
    }
    return false;
}

// Closing gives up on what still waits once its budget is spent: the stores left and any store that
// waits for room or comes later are dropped, none leaves a file, and the write in progress finishes.
TEST(DawnPipelineCache, CloseDropsWhatItCannotWriteInItsBudgetAndLeavesNoFileOfIt) {
    ScratchDirectory scratch;
    const fs::path dir = scratch.path() / std::string(kPipelineCacheDirectoryName);
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
    int writesStarted = 0;
    const std::thread::id caller = std::this_thread::get_id();
    os::detail::setAtomicWriteStepHook([&](std::string_view step, const fs::path&) {
        if (step != "temporary-written" || std::this_thread::get_id() == caller) return;
        std::unique_lock lock(mutex);
        ++writesStarted;
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
    });
    auto keyOf = [](int i) { return "key " + std::to_string(i); };
    auto valueOf = [](int i) { return "compiled pipeline " + std::to_string(i * 7919); };
    constexpr int kWaiting = 50;
    {
        DawnPipelineCache cache(dir);
        const WGPUDawnCacheDeviceDescriptor d = cache.deviceDescriptor();
        auto store = [&](const std::string& k, const std::string& v) {
            d.storeDataFunction(k.data(), k.size(), v.data(), v.size(), d.functionUserdata);
        };
        store(keyOf(0), valueOf(0));
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return writesStarted == 1; });
        }
        for (int i = 1; i <= kWaiting; ++i) store(keyOf(i), valueOf(i));
        // Past the allowance while the writer is held: this store waits for room until the close.
        const std::string large(DawnPipelineCache::kPendingCapBytes, 'x');
        std::thread waitingForRoom([&] { store(keyOf(kWaiting + 1), large); });
        // What a device's creation logs is read without waiting for the held write.
        EXPECT_EQ(cache.written().entries, 0u);

        EXPECT_EQ(cache.close(std::chrono::milliseconds(0)), std::uint64_t{kWaiting})
            << "the write in progress is not dropped; every store still waiting is";
        waitingForRoom.join();
        store(keyOf(kWaiting + 2), valueOf(kWaiting + 2));
        for (int i = 1; i <= kWaiting + 2; ++i) {
            EXPECT_EQ(d.loadDataFunction(keyOf(i).data(), keyOf(i).size(), nullptr, 0, d.functionUserdata), 0u)
                << "dropped " << keyOf(i);
        }
        std::string out(valueOf(0).size(), '\0');
        EXPECT_EQ(d.loadDataFunction(keyOf(0).data(), keyOf(0).size(), out.data(), out.size(), d.functionUserdata),
                  out.size());
        EXPECT_EQ(out, valueOf(0)) << "answered from the write in progress";
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        changed.notify_all();
        const PipelineCacheStatistics stats = cache.snapshot();
        EXPECT_EQ(stats.stores, 1u);
        EXPECT_EQ(stats.entries, 1u);
        EXPECT_EQ(stats.dropped, std::uint64_t{kWaiting} + 2) << "the store that waited for room and the later one";
    }
    os::detail::setAtomicWriteStepHook({});
    EXPECT_EQ(blobPathsIfAny(dir).size(), 1u);
    EXPECT_FALSE(hasTemporaries(dir)) << "the write in progress finished before the destructor returned";
    DawnPipelineCache reopened(dir);
    std::string out(valueOf(0).size(), '\0');
    EXPECT_EQ(reopened.blobCache().load(keyOf(0).data(), keyOf(0).size(), out.data(), out.size()), out.size());
    EXPECT_EQ(out, valueOf(0));
    for (int i = 1; i <= kWaiting + 2; ++i) {
        EXPECT_EQ(reopened.blobCache().load(keyOf(i).data(), keyOf(i).size(), nullptr, 0), 0u) << keyOf(i);
    }
    EXPECT_EQ(reopened.snapshot().corrupt, 0u);
}

struct ProbeRun {
    int exitCode = -1;
    std::map<std::string, std::uint64_t> values;

    std::uint64_t operator[](const std::string& name) const {
        const auto found = values.find(name);
        return found == values.end() ? ~std::uint64_t{0} : found->second;
    }
};

// Starts the probe as a child process with `arguments` and parses its "name=value" line. With
// `killWhenQueued`, sends SIGKILL once the probe says "queued" (exitCode is then -1).
ProbeRun runProbeWith(std::vector<std::string> arguments, bool killWhenQueued = false) {
    std::vector<std::string> args = {RHI_PIPELINE_CACHE_PROBE};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ProbeRun run;
    std::string output;
    char buffer[512];
    ssize_t n;
    bool killed = false;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
        if (killWhenQueued && !killed && spawned == 0 && output.find("queued\n") != std::string::npos) {
            ::kill(child, SIGKILL);
            killed = true;
        }
    }
    ::close(pipeFds[0]);
    if (spawned != 0) return run;
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream fields(output);
    std::string field;
    while (fields >> field) {
        const auto eq = field.find('=');
        if (eq != std::string::npos) run.values[field.substr(0, eq)] = std::stoull(field.substr(eq + 1));
    }
    return run;
}

ProbeRun runProbe(const fs::path& directory, std::uint64_t cap = 0) {
    std::vector<std::string> args = {directory.string()};
    if (cap != 0) args.push_back(std::to_string(cap));
    return runProbeWith(std::move(args));
}

std::vector<fs::path> blobPaths(const fs::path& directory) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().extension() == ".blob") paths.push_back(entry.path());
    }
    return paths;
}

std::uint64_t cacheDirectoryBytes(const fs::path& directory) {
    std::uint64_t total = 0;
    for (const fs::path& p : blobPaths(directory)) total += fs::file_size(p);
    return total;
}

TEST(DawnPipelineCacheRuns, SecondRunHitsWhatTheFirstStored) {
    ScratchDirectory scratch;
    const fs::path dir = scratch.path() / "dawn-pipeline-cache";

    const ProbeRun first = runProbe(dir);
    ASSERT_EQ(first.exitCode, 0) << "the first run must render and compute correctly";
    EXPECT_GT(first["stores"], 0u);
    EXPECT_EQ(first["hits"], 0u);
    EXPECT_EQ(first["failures"], 0u);
    EXPECT_EQ(first["entries"], blobPaths(dir).size());
    EXPECT_EQ(first["bytes"], cacheDirectoryBytes(dir));

    const ProbeRun second = runProbe(dir);
    ASSERT_EQ(second.exitCode, 0) << "cached pipelines must give the same results";
    EXPECT_GT(second["hits"], 0u);
    EXPECT_EQ(second["misses"], 0u) << "every lookup finds what the first run stored";
    EXPECT_EQ(second["stores"], 0u);
    EXPECT_EQ(second["corrupt"], 0u);
}

TEST(DawnPipelineCacheRuns, DamagedFilesAreNeverHandedToTheLibraryAndAreRewritten) {
    ScratchDirectory scratch;
    const fs::path dir = scratch.path() / "dawn-pipeline-cache";
    ASSERT_EQ(runProbe(dir).exitCode, 0);

    // Three kinds of damage in turn: the tag, one payload byte (digest mismatch), a truncation.
    std::vector<fs::path> files = blobPaths(dir);
    ASSERT_FALSE(files.empty());
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::fstream f(files[i], std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        f.close();
        if (i % 3 == 0) {
            std::memcpy(bytes.data(), "QVXDPC02", 8);
        } else if (i % 3 == 1) {
            bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
        } else {
            bytes.resize(bytes.size() / 2);
        }
        std::ofstream(files[i], std::ios::binary | std::ios::trunc) << bytes;
    }

    const ProbeRun damaged = runProbe(dir);
    ASSERT_EQ(damaged.exitCode, 0) << "a damaged cache must not change results";
    EXPECT_EQ(damaged["corrupt"], files.size());
    EXPECT_EQ(damaged["hits"], 0u);
    EXPECT_EQ(damaged["stores"], files.size()) << "each damaged file is replaced";

    const ProbeRun after = runProbe(dir);
    ASSERT_EQ(after.exitCode, 0);
    EXPECT_EQ(after["corrupt"], 0u);
    EXPECT_GT(after["hits"], 0u);
    EXPECT_EQ(after["misses"], 0u);
}

TEST(DawnPipelineCacheRuns, ASmallCapEvictsAndHolds) {
    ScratchDirectory scratch;
    const ProbeRun full = runProbe(scratch.path() / "full");
    ASSERT_EQ(full.exitCode, 0);
    const std::uint64_t cap = full["bytes"] / 2;
    ASSERT_GT(cap, 0u);

    const fs::path dir = scratch.path() / "small";
    const ProbeRun small = runProbe(dir, cap);
    ASSERT_EQ(small.exitCode, 0);
    EXPECT_GT(small["evicted"], 0u);
    EXPECT_LE(cacheDirectoryBytes(dir), cap);
    EXPECT_EQ(small["bytes"], cacheDirectoryBytes(dir));
}

// A player that quits, or is killed, while thousands of stores wait: whatever the cut, each entry a
// later run finds is the one stored, the rest are misses (compiled again), no leftover of an
// interrupted write counts as an entry, and the directory takes stores again.
TEST(DawnPipelineCacheRuns, AClosedOrKilledPlayerLeavesOnlyWholeEntries) {
    constexpr std::uint64_t kCount = 3000;
    constexpr std::uint64_t kBytes = 4096;
    struct Case {
        const char* name;
        bool kill;
    };
    for (const Case& c : {Case{"closed", false}, Case{"killed", true}}) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        const fs::path dir = scratch.path() / std::string(kPipelineCacheDirectoryName);
        const std::string budget = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      rhi::gpuWaitBound(rhi::GpuWait::pipelineCacheClose))
                                                      .count());
        const ProbeRun run =
            runProbeWith({"--stores", dir.string(), std::to_string(kCount), std::to_string(kBytes), budget}, c.kill);
        if (c.kill) {
            EXPECT_EQ(run.exitCode, -1) << "killed";
        } else {
            ASSERT_EQ(run.exitCode, 0);
            EXPECT_EQ(run["failures"], 0u);
            EXPECT_EQ(run["entries"] + run["dropped"], kCount) << "each store is written or dropped";
            EXPECT_FALSE(hasTemporaries(dir)) << "a clean close leaves no write half done";
        }

        DawnPipelineCache reopened(dir);
        std::uint64_t present = 0;
        std::string out;
        for (std::uint64_t i = 0; i < kCount; ++i) {
            const std::string key = test::syntheticKey(i);
            const std::size_t size = reopened.blobCache().load(key.data(), key.size(), nullptr, 0);
            if (size == 0) continue;
            ASSERT_EQ(size, kBytes) << key;
            out.assign(size, '\0');
            ASSERT_EQ(reopened.blobCache().load(key.data(), key.size(), out.data(), out.size()), kBytes) << key;
            ASSERT_EQ(out, test::syntheticValue(i, kBytes)) << key;
            ++present;
        }
        const PipelineCacheStatistics stats = reopened.snapshot();
        EXPECT_EQ(stats.corrupt, 0u);
        EXPECT_EQ(stats.entries, present) << "only whole files count as entries";
        if (!c.kill) {
            EXPECT_EQ(present, run["entries"]);
        }
        const std::string again = test::syntheticKey(kCount);
        const std::string value = test::syntheticValue(kCount, kBytes);
        const WGPUDawnCacheDeviceDescriptor d = reopened.deviceDescriptor();
        d.storeDataFunction(again.data(), again.size(), value.data(), value.size(), d.functionUserdata);
        reopened.flush();
        EXPECT_EQ(reopened.blobCache().load(again.data(), again.size(), nullptr, 0), kBytes);
    }
}

} // namespace
} // namespace rhi::detail
