#pragma once

// Helpers for the evaluation tests: a capture of the engine's log lines, a scratch directory, and
// engine runtimes with a compiled-code cache.

#include "EngineTestRuntime.h"
#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovarin::js_runtime::test {

// Routes the default logger into memory for the capture's lifetime.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Captured messages that contain `needle`, oldest first.
    std::vector<std::string> linesWith(std::string_view needle) const;

    struct Sink;

private:
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<void> previous_;
};

// One code-cache line split into its fields.
struct CacheLine {
    std::string realm;
    std::string url;
    std::string outcome;
    double compileMs = -1;
    std::string createMs; // as logged, two decimals
    std::uint64_t bytes = 0;
};
CacheLine parseCacheLine(const std::string& line);

class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A runtime over a code cache in `directory` (and `shipped` as its read-only second tier, if not
// empty); destroying it writes out what the cache still queues.
struct CachedEngine {
    explicit CachedEngine(const std::filesystem::path& directory, std::string name = "test",
                          const std::filesystem::path& shipped = {});
    ~CachedEngine();
    std::unique_ptr<v8_engine::V8CodeCache> cache;
    std::unique_ptr<v8_engine::V8JsiRuntime> runtime;
};

// The .v8cc entries of a cache directory, sorted.
std::vector<std::filesystem::path> cacheEntries(const std::filesystem::path& directory);
std::vector<std::uint8_t> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

} // namespace tovarin::js_runtime::test
