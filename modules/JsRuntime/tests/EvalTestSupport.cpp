/*
 * Supplies what the evaluation tests need to look at the code cache from outside: its log lines,
 * its files and engines that share a directory. A capture replaces the process-wide default logger
 * for its lifetime, and the parser splits a captured line into fields for comparison. Scratch
 * directories keep the files of different tests apart. An engine bundles a cache with the runtime
 * that uses it, and the two must be torn down in a fixed order.
 */
#include "EvalTestSupport.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace tovarin::js_runtime::test {

struct LogCapture::Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines;
    // Separate from the mutex in base_sink, which covers writers only; linesWith() reads from
    // outside the sink and needs a lock of its own.
    mutable std::mutex linesMutex;

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        std::lock_guard lock(linesMutex);
        // The payload is only a view that spdlog owns during the call, so the text is copied.
        lines.emplace_back(message.payload.data(), message.payload.size());
    }
    void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    auto previous = spdlog::default_logger();
    // Held as a shared_ptr<void>, which keeps spdlog types out of the header; the destructor casts
    // it back to the type stored here.
    previous_ = previous;
    auto logger = std::make_shared<spdlog::logger>("eval-test", sink_);
    logger->set_level(spdlog::level::trace);
    // The default logger is global, so nested captures must end in reverse order to restore the
    // right one. Block scope gives that order.
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() {
    spdlog::set_default_logger(std::static_pointer_cast<spdlog::logger>(previous_));
}

std::vector<std::string> LogCapture::linesWith(std::string_view needle) const {
    std::lock_guard lock(sink_->linesMutex);
    std::vector<std::string> found;
    for (const std::string& line : sink_->lines) {
        if (line.find(needle) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

CacheLine parseCacheLine(const std::string& line) {
    CacheLine parsed;
    // Returns the text between "key=" and the next " | ", or up to the end of the line for the
    // last field. From "realm=first | url=a.js | bytes=12", the key url gives "a.js" and bytes
    // gives "12"; a key that is not there gives an empty string.
    const auto field = [&](std::string_view key) -> std::string {
        const std::string marker = std::string(key) + "=";
        const std::size_t start = line.find(marker);
        if (start == std::string::npos) {
            return {};
        }
        const std::size_t begin = start + marker.size();
        const std::size_t end = line.find(" | ", begin);
        return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    };
    parsed.realm = field("realm");
    parsed.url = field("url");
    parsed.outcome = field("outcome");
    const std::string compile = field("compileMs");
    // A missing field becomes -1, which a test for zero or more then catches; text that is not a
    // number makes stod throw.
    parsed.compileMs = compile.empty() ? -1 : std::stod(compile);
    parsed.createMs = field("createMs");
    const std::string bytes = field("bytes");
    parsed.bytes = bytes.empty() ? 0 : std::stoull(bytes);
    return parsed;
}

ScratchDirectory::ScratchDirectory() {
    // The counter separates directories within one process, and the process id separates test
    // processes that run at the same time.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tovarin-eval-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process ids are reused, so a directory left by an earlier run may still be there.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() {
    // The overload with an error code does not report failure by throwing, which would end the
    // program from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

CachedEngine::CachedEngine(const std::filesystem::path& directory, std::string name,
                           const std::filesystem::path& shipped)
    : cache(std::make_unique<v8_engine::V8CodeCache>(directory, 16u << 20, 64u << 20, shipped)),
      runtime(std::make_unique<v8_engine::V8JsiRuntime>(std::move(name), v8_engine::V8HeapConfig{},
                                                        v8_engine::V8GcSink{}, cache.get(), false, nullptr)) {}

CachedEngine::~CachedEngine() {
    // The runtime holds a bare pointer to the cache, so it has to go first.
    runtime.reset();
    cache.reset();
}

std::vector<std::filesystem::path> cacheEntries(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> entries;
    // A directory that was never created counts as a cache without entries; the iterator would
    // throw on it.
    if (!std::filesystem::exists(directory)) {
        return entries;
    }
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() == ".v8cc") {
            entries.push_back(entry.path());
        }
    }
    // Directory iteration has no fixed order; sorting lets two listings be compared as vectors.
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Throws, so that an unreadable file is not mistaken for an empty one.
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace tovarin::js_runtime::test
