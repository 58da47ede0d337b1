#pragma once

// The state behind rhi::DawnSharedImageBackend, shared by its access code and its readback.

#include "rhi/DawnSharedImageBackend.h"

#include <list>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace rhi {

struct DawnSharedImageBackend::State {
    struct Device {
        wgpu::Device device;
        std::unique_ptr<detail::SharedImageBackend> platform; // empty until the device first registers
        std::uint64_t token = 0;
        std::uint32_t registrations = 0;
    };

    struct Import {
        wgpu::SharedTextureMemory memory;
        wgpu::Texture defaultTexture; // the producer's import only
        std::unordered_map<std::uint32_t, wgpu::Texture> cache; // by WGPUTextureUsage
        std::set<WGPUTexture> inUse;
    };

    struct Backing {
        std::unique_ptr<detail::PlatformBacking> platform;
        SharedImageDescription description;
        std::unordered_map<std::uint64_t, Import> imports; // by device token
        NativeAccessState accessState;
        std::set<std::uint64_t> binaryFences;
        std::set<std::uint64_t> dependencyFences;
        std::set<std::uint64_t> writeEndFences;
        std::vector<FencePoint> writeFences;
        bool initialized = false;
    };

    struct Fence {
        wgpu::SharedFence fence;
        std::uint64_t id = 0;
        std::uint64_t value = 0;
        bool binary = false;
        std::uint64_t words[2] = {0, 0};
        int handle = -1;
        std::uint64_t owner = 0;
        std::uint64_t retains = 0;
    };

    struct Payload {
        std::uint64_t backing = 0;
        std::uint64_t consumer = 0;
        std::uint64_t importHandle = 0;
        ConsumerImporter* importer = nullptr;
        wgpu::SharedTextureMemory memory;
        wgpu::Texture texture;
        std::vector<wgpu::SharedFence> fences;
        std::vector<std::uint64_t> values;
        std::set<std::uint64_t> retainedFences;
        bool perUsageTexture = false;
        bool open = false;
    };

    struct Registration {
        ConsumerApi api = ConsumerApi::WebGpu;
        ConsumerImporter* importer = nullptr;
        std::uint64_t key = 0;
        std::uint32_t references = 0;
        std::uint32_t openAccesses = 0;
        bool unregistered = false;
    };

    struct PendingMap {
        wgpu::Buffer buffer;
        std::uint64_t mapFuture = 0;
        std::atomic<std::int32_t> status{0}; // 0 pending, 1 mapped, -1 failed
        std::mutex mutex;
        std::shared_ptr<ReadbackReads> broker;
        // The copy's submission: the reading consumer, its queue (device token) and the serial.
        std::uint64_t ownerId = 0;
        std::uint64_t queueToken = 0;
        std::uint64_t serial = 0;
    };

    wgpu::Device producer;
    wgpu::BackendType backendType = WGPUBackendType_Undefined;
    PlatformFactory factory;
    detail::SharedImageBackend* producerPlatform = nullptr; // token 1's, set once by the constructor
    mutable std::mutex lock;
    std::unordered_map<std::uint64_t, Device> devices;
    std::unordered_map<std::uint64_t, Backing> backings;
    std::unordered_map<std::uint64_t, Payload> payloads;
    std::unordered_map<std::uint64_t, Fence> fences;
    std::list<std::shared_ptr<PendingMap>> pendingMaps;
    std::map<ConsumerApi, ConsumerImporter*> importers;
    std::unordered_map<std::uint64_t, Registration> registrations;
    std::uint64_t nextId = 2;
    std::uint64_t nextBackingId = 1;
    std::uint64_t nextPayloadId = 1;
    std::uint64_t nextFenceId = 1;
    std::uint64_t nextSubmissionSerial = 1;
    std::uint64_t missingTimelineRetains = 0;
};

namespace detail {
// Removes the back end from the readback owner registry (its destructor's first step).
void forgetDawnReadbackOwner(const DawnSharedImageBackend& backend);
// A strong reference to the back end's readback owner; null when none is set or it is gone.
[[nodiscard]] std::shared_ptr<void> lockDawnReadbackOwner(const DawnSharedImageBackend& backend);
} // namespace detail

} // namespace rhi
