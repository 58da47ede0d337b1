#pragma once

// Shared pieces of the render-layer tests: captured log lines, a private state directory, bounded
// pumping, and a compute workload long enough to span several 10 ms wait slices.

#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <spdlog/spdlog.h>
#include <string>
#include <string_view>
#include <vector>

namespace rhi::test {

using namespace std::chrono_literals;

// Collects every line logged through the default logger while it lives.
class LogCapture {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::vector<Line> lines() const;
    [[nodiscard]] std::size_t count(std::string_view fragment) const;
    [[nodiscard]] std::size_t count(spdlog::level::level_enum level, std::string_view fragment) const;

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
};

// A fresh directory under the system's temporary directory, removed with the object.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A pipeline cache kept in memory that counts what the library asks of it.
class MemoryPipelineCache final : public detail::DevicePipelineCache {
public:
    explicit MemoryPipelineCache(std::filesystem::path directory) : directory_(std::move(directory)) {}

    std::filesystem::path directory() const override { return directory_; }
    WGPUDawnCacheDeviceDescriptor deviceDescriptor() const override;
    detail::PipelineCacheStatistics snapshot() const override;

private:
    static std::size_t load(const void* key, std::size_t keySize, void* value, std::size_t valueSize,
                            void* userdata);
    static void store(const void* key, std::size_t keySize, const void* value, std::size_t valueSize,
                      void* userdata);

    std::filesystem::path directory_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> entries_;
    detail::PipelineCacheStatistics stats_;
};

// Switches as the defaults give them, with the state directory `stateDirectory`.
[[nodiscard]] detail::GpuHostSettings hostSettings(const std::filesystem::path& stateDirectory);

// Pumps the host until `done` answers true; false when it did not within `timeout`.
[[nodiscard]] bool pumpUntil(const GpuHost& host, const std::function<bool()>& done,
                             std::chrono::milliseconds timeout = 10s);

// A compute pipeline made with the raw library calls (entry point "main", layout derived).
[[nodiscard]] wgpu::ComputePipeline createComputePipeline(const RenderDevice& device, const char* wgslSource);

// Submits a compute dispatch that keeps the device's queue busy for a good while (well above one
// wait slice on the CPU driver).
void submitLongComputeWork(RenderDevice& device);

} // namespace rhi::test
