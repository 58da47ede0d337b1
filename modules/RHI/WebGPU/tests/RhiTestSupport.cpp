/*
 * Gives tests ways to observe and load the render layer: recording log lines, holding pipeline
 * cache data in memory with counters, pumping a host up to a deadline, and queueing slow compute
 * work. Log capture and the temporary directory tie their effect to object lifetime, attaching or
 * creating in the constructor and undoing it in the destructor. The log recorder and the cache
 * guard their shared state with mutexes, and readers get copies taken under the lock.
 */
#include "RhiTestSupport.h"

#include <algorithm>
#include <spdlog/sinks/base_sink.h>
#include <stdexcept>
#include <stdlib.h>
#include <thread>

namespace rhi::test {

// Stores lines for LogCapture, which holds it by shared pointer together with the default logger.
// The base sink already serialises writers with its own mutex; the second one lets LogCapture read
// the vector without going through the base class.
struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<Line> lines; // guarded by the base sink's mutex, and by `copyMutex` for readers
    mutable std::mutex copyMutex;

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        std::lock_guard lock(copyMutex);
        // The payload is a view that lasts just for this call, so the text is copied into an owned
        // string.
        lines.push_back(Line{message.level, std::string(message.payload.data(), message.payload.size())});
    }
    void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    spdlog::default_logger()->sinks().push_back(sink_);
    // Without this the logger would drop messages below its current level before they reach the
    // sink.
    spdlog::set_level(spdlog::level::trace);
}

LogCapture::~LogCapture() {
    auto& sinks = spdlog::default_logger()->sinks();
    // Compares shared pointers, so other sinks, including those of another live capture, stay
    // attached.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

// Returns a copy, so callers can search it without holding the lock and without blocking threads
// that log meanwhile.
std::vector<LogCapture::Line> LogCapture::lines() const {
    std::lock_guard lock(sink_->copyMutex);
    return sink_->lines;
}

// Counts matching lines, not occurrences: a line that contains the fragment twice adds one.
std::size_t LogCapture::count(std::string_view fragment) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Line& line) {
        return line.text.find(fragment) != std::string::npos;
    }));
}

std::size_t LogCapture::count(spdlog::level::level_enum level, std::string_view fragment) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Line& line) {
        return line.level == level && line.text.find(fragment) != std::string::npos;
    }));
}

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovarin-rhi-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why it needs a writable string and
    // why the path is taken from that string afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    // The error_code overload reports a failed removal through this variable instead of throwing,
    // which matters inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Hands the library two static callbacks plus a raw pointer to this object, so the cache must
// outlive every device that uses the descriptor.
WGPUDawnCacheDeviceDescriptor MemoryPipelineCache::deviceDescriptor() const {
    WGPUDawnCacheDeviceDescriptor descriptor = WGPU_DAWN_CACHE_DEVICE_DESCRIPTOR_INIT;
    descriptor.isolationKey = toStringView("tovarin/test-memory-pipeline-cache");
    descriptor.loadDataFunction = load;
    descriptor.storeDataFunction = store;
    // The callbacks change entries and counters, while this method is const and the userdata field
    // takes a plain void pointer.
    descriptor.functionUserdata = const_cast<MemoryPipelineCache*>(this);
    return descriptor;
}

detail::PipelineCacheStatistics MemoryPipelineCache::snapshot() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

// Serves a two-step protocol: a call with a null value asks for the size, and a second call with a
// buffer fetches the bytes. For a stored payload of 300 bytes, the first call adds one lookup and
// returns 300, and the second copies the data, adds one hit and returns 300. An unknown key
// returns 0.
std::size_t MemoryPipelineCache::load(const void* key, std::size_t keySize, void* value,
                                      std::size_t valueSize, void* userdata) {
    auto* self = static_cast<MemoryPipelineCache*>(userdata);
    const std::string wanted(static_cast<const char*>(key), keySize);
    std::lock_guard lock(self->mutex_);
    // Lookups and misses are counted in the size query alone, so the fetch that follows does not
    // count the same request again.
    if (value == nullptr) {
        ++self->stats_.lookups;
    }
    for (const auto& [storedKey, payload] : self->entries_) {
        if (storedKey != wanted) {
            continue;
        }
        if (value == nullptr) {
            return payload.size();
        }
        // A buffer that is too small gets no partial data and counts as no hit; the caller learns
        // the needed size.
        if (valueSize < payload.size()) {
            return payload.size();
        }
        std::copy(payload.begin(), payload.end(), static_cast<char*>(value));
        ++self->stats_.hits;
        return payload.size();
    }
    if (value == nullptr) {
        ++self->stats_.misses;
    }
    return 0;
}

void MemoryPipelineCache::store(const void* key, std::size_t keySize, const void* value,
                                std::size_t valueSize, void* userdata) {
    auto* self = static_cast<MemoryPipelineCache*>(userdata);
    std::lock_guard lock(self->mutex_);
    // Key and value are copied with explicit lengths, since both are binary and may contain zero
    // bytes.
    self->entries_.emplace_back(std::string(static_cast<const char*>(key), keySize),
                                std::string(static_cast<const char*>(value), valueSize));
    ++self->stats_.stores;
    self->stats_.entries = self->entries_.size();
    self->stats_.bytes += valueSize;
}

detail::GpuHostSettings hostSettings(const std::filesystem::path& stateDirectory) {
    detail::GpuHostSettings settings;
    settings.stateDirectory = stateDirectory;
    return settings;
}

// The condition is tested before the deadline, so one that already holds succeeds even with a zero
// timeout, and one that comes true during the last sleep still counts.
bool pumpUntil(const GpuHost& host, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        host.processEvents();
        // Yields between rounds so the loop does not spin a core while waiting.
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

wgpu::ComputePipeline createComputePipeline(const RenderDevice& device, const char* wgslSource) {
    const WGPUDevice handle = device.getWGPUDevice().get();
    WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
    wgsl.code = toStringView(wgslSource);
    WGPUShaderModuleDescriptor moduleDescriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    // The WGSL source is a chained struct, and the descriptor points at it, so it has to stay
    // alive until the module is created.
    moduleDescriptor.nextInChain = &wgsl.chain;
    wgpu::ShaderModule module =
        wgpu::ShaderModule::acquire(wgpuDeviceCreateShaderModule(handle, &moduleDescriptor));
    WGPUComputePipelineDescriptor pipelineDescriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    pipelineDescriptor.compute.module = module.get();
    pipelineDescriptor.compute.entryPoint = toStringView("main");
    return wgpu::ComputePipeline::acquire(wgpuDeviceCreateComputePipeline(handle, &pipelineDescriptor));
}

// Returns right after submitting and does not wait, so the caller gets control back while the work
// may still be running.
void submitLongComputeWork(RenderDevice& device) {
    const WGPUDevice handle = device.getWGPUDevice().get();
    // Each step of the loop depends on the previous value of x, and the result is written to the
    // buffer, so the work has a visible effect.
    constexpr const char* kSource = R"(
@group(0) @binding(0) var<storage, read_write> results: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    var x = id.x;
    for (var i = 0u; i < 400000u; i = i + 1u) {
        x = x * 1664525u + 1013904223u;
    }
    results[id.x] = x;
}
)";
    wgpu::ComputePipeline pipeline = createComputePipeline(device, kSource);

    constexpr std::uint32_t kWorkgroups = 64;
    WGPUBufferDescriptor bufferDescriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    // One u32 per invocation: 64 workgroups of 64 invocations give ids 0 to 4095, which need 4096
    // * 4 = 16384 bytes.
    bufferDescriptor.size = kWorkgroups * 64 * 4;
    bufferDescriptor.usage = WGPUBufferUsage_Storage;
    wgpu::Buffer buffer = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(handle, &bufferDescriptor));

    WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
    entry.binding = 0;
    entry.buffer = buffer.get();
    entry.size = bufferDescriptor.size;
    WGPUBindGroupDescriptor groupDescriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    // The pipeline was created without an explicit layout, and a bind group for such a pipeline
    // must use the layout obtained from that same pipeline.
    wgpu::BindGroupLayout layout =
        wgpu::BindGroupLayout::acquire(wgpuComputePipelineGetBindGroupLayout(pipeline.get(), 0));
    groupDescriptor.layout = layout.get();
    groupDescriptor.entryCount = 1;
    groupDescriptor.entries = &entry;
    wgpu::BindGroup group = wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(handle, &groupDescriptor));

    wgpu::CommandEncoder encoder =
        wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(handle, nullptr));
    wgpu::ComputePassEncoder pass =
        wgpu::ComputePassEncoder::acquire(wgpuCommandEncoderBeginComputePass(encoder.get(), nullptr));
    wgpuComputePassEncoderSetPipeline(pass.get(), pipeline.get());
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), kWorkgroups, 1, 1);
    // The pass must be ended before the encoder can be finished.
    wgpuComputePassEncoderEnd(pass.get());
    wgpu::CommandBuffer commands =
        wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    const WGPUCommandBuffer submitted = commands.get();
    wgpuQueueSubmit(device.getWGPUQueue().get(), 1, &submitted);
}

} // namespace rhi::test
