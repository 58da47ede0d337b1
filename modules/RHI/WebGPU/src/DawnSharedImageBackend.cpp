/*
 * Lends images allocated on a producer device to other consumers and orders their use with fences.
 * allocate makes a backing, beginAccess opens it for one consumer as a payload, endAccess closes
 * that payload and returns the fence points later users must wait on, and releasePayload drops it;
 * beginWrite and endWrite wrap the same steps for the producer. WebGPU consumers are served on
 * their own device, others through a registered importer. Everything is kept in tables of State,
 * keyed by id and guarded by one lock, which the helpers that take a State expect their caller to
 * hold.
 */
#include "DawnSharedImageState.h"

#include "rhi/ReadbackOwners.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unistd.h>

namespace rhi {

using tovarin::canvas_cmd::ImageDescriptor;
using tovarin::canvas_cmd::ImageFailure;
using State = DawnSharedImageBackend::State;

namespace {

constexpr const char* BrokerImageLabel = "canvas broker image";

os::Unexpected<ImageFailure> fail(ImageFailure failure) {
    return os::Unexpected<ImageFailure>(failure);
}

// The flag beside the failure is true for FenceFailed alone, which sets fence trouble apart from
// every other refusal.
os::Unexpected<BackendAccessFailure> failAccess(ImageFailure failure) {
    return os::Unexpected<BackendAccessFailure>(BackendAccessFailure{failure, failure == ImageFailure::FenceFailed});
}

// Each known bit maps on its own, so sampled plus copy source gives TextureBinding | CopySrc.
// Unknown bits are dropped, and a mask of 0 gives None.
WGPUTextureUsage mapUsage(std::uint32_t mask) {
    WGPUTextureUsage usage = WGPUTextureUsage_None;
    if ((mask & tovarin::canvas_cmd::ImageUsageRenderTarget) != 0) {
        usage |= WGPUTextureUsage_RenderAttachment;
    }
    if ((mask & tovarin::canvas_cmd::ImageUsageSampled) != 0) {
        usage |= WGPUTextureUsage_TextureBinding;
    }
    if ((mask & tovarin::canvas_cmd::ImageUsageCopySource) != 0) {
        usage |= WGPUTextureUsage_CopySrc;
    }
    if ((mask & tovarin::canvas_cmd::ImageUsageCopyDestination) != 0) {
        usage |= WGPUTextureUsage_CopyDst;
    }
    return usage;
}

// The texture covers the whole backing with one mip level and one sample. acquire takes over the
// reference the C call returns, and callers test the result because creation can yield null.
wgpu::Texture createTexture(const wgpu::SharedTextureMemory& memory, const SharedImageDescription& description,
                            WGPUTextureUsage usage) {
    WGPUTextureDescriptor info = WGPU_TEXTURE_DESCRIPTOR_INIT;
    info.dimension = WGPUTextureDimension_2D;
    info.size = {description.width, description.height, 1};
    info.format = description.format;
    info.mipLevelCount = 1;
    info.sampleCount = 1;
    info.usage = usage;
    return wgpu::Texture::acquire(wgpuSharedTextureMemoryCreateTexture(memory.get(), &info));
}

// A platform slot that names a backing without owning it, for the per-access platform calls.
class BorrowedSlot {
public:
    // Needs a backing that outlives this object. The slot's owning pointer is only filled because
    // the platform calls take a slot.
    explicit BorrowedSlot(detail::PlatformBacking* backing) { slot_.backing.reset(backing); }
    // Without the release, destroying slot_ would delete a backing that State still owns.
    ~BorrowedSlot() { (void)slot_.backing.release(); }
    BorrowedSlot(const BorrowedSlot&) = delete;
    BorrowedSlot& operator=(const BorrowedSlot&) = delete;
    detail::BackendSlot& get() { return slot_; }

private:
    detail::BackendSlot slot_;
};

// An unknown id is counted rather than reported, so a caller gets no sign of it except through
// missingTimelineRetains.
void retainFence(State& s, std::uint64_t id) {
    auto it = s.fences.find(id);
    if (it == s.fences.end()) {
        ++s.missingTimelineRetains;
        return;
    }
    ++it->second.retains;
}

// The last release erases the fence. One that was never retained, such as a binary fence, is left
// alone here and goes through consumeBinaryPoints or destroy instead.
void releaseFence(State& s, std::uint64_t id) {
    auto it = s.fences.find(id);
    if (it == s.fences.end() || it->second.retains == 0) {
        return;
    }
    if (--it->second.retains == 0) {
        s.fences.erase(it);
    }
}

// A binary semaphore serves one wait per signal, so once its wait has been handed on the entry
// must go, or a later access could wait on it again. Timeline points are skipped, since their
// fences live by their retain count.
void consumeBinaryPoints(State& s, State::Backing& backing, const std::vector<FencePoint>& points) {
    for (const FencePoint& point : points) {
        if (point.binary) {
            s.fences.erase(point.fenceId);
            backing.binaryFences.erase(point.fenceId);
        }
    }
}

// Stores a fence an end of access produced; its id.
std::uint64_t storeFence(State& s, wgpu::SharedFence fence, std::uint64_t value, std::uint64_t owner) {
    // On Vulkan every end of access makes a new binary entry. The exported descriptor is kept in
    // it because beginImporterAccess passes it on to importers.
    if (s.backendType == WGPUBackendType_Vulkan) {
        WGPUSharedFenceVkSemaphoreOpaqueFDExportInfo fd = WGPU_SHARED_FENCE_VK_SEMAPHORE_OPAQUE_FD_EXPORT_INFO_INIT;
        WGPUSharedFenceExportInfo info = WGPU_SHARED_FENCE_EXPORT_INFO_INIT;
        info.nextInChain = &fd.chain;
        wgpuSharedFenceExportInfo(fence.get(), &info);
        const std::uint64_t id = s.nextFenceId++;
        State::Fence entry;
        entry.fence = std::move(fence);
        entry.id = id;
        entry.value = value;
        entry.binary = true;
        entry.handle = fd.handle;
        entry.owner = owner;
        s.fences.emplace(id, std::move(entry));
        return id;
    }
    // Elsewhere one fence object can be signalled many times, so the entry is reused for the same
    // owner. If a device ends two accesses with the same fence at values 4 and 5, both points
    // carry one id and differ only in value.
    for (const auto& [id, entry] : s.fences) {
        if (entry.owner == owner && entry.fence == fence) {
            return id;
        }
    }
    const std::uint64_t id = s.nextFenceId++;
    State::Fence entry;
    entry.fence = std::move(fence);
    entry.id = id;
    entry.value = value;
    entry.owner = owner;
    s.fences.emplace(id, std::move(entry));
    return id;
}

// Stores a fence an end of access on `backing` produced and appends its point: a binary fence is
// waited once and belongs to the backing; a timeline fence is retained as a dependency of it.
void recordEndFence(State& s, State::Backing& backing, wgpu::SharedFence fence, std::uint64_t value, bool binary,
                    std::uint64_t owner, std::vector<FencePoint>& points) {
    const std::uint64_t id = storeFence(s, std::move(fence), value, owner);
    points.push_back({id, value, binary});
    if (binary) {
        backing.binaryFences.insert(id);
    } else if (backing.dependencyFences.insert(id).second) {
        // Runs only when the id is new to the set, so each id in dependencyFences stands for one
        // retain. destroy and updateFenceDependencies rely on that when they give the retains
        // back.
        retainFence(s, id);
    }
}

// Drops a device once it has no registrations and no payload, open or closed, still names it.
// Token 1 is the producer and stays, because other methods look it up without a check.
void reclaimDevice(State& s, std::uint64_t token) {
    if (token == 1) {
        return;
    }
    auto device = s.devices.find(token);
    if (device == s.devices.end() || device->second.registrations != 0) {
        return;
    }
    for (const auto& [id, payload] : s.payloads) {
        if (payload.consumer == token) {
            return;
        }
    }
    // The memory and textures opened on the device go before the device entry that holds its
    // platform back end.
    for (auto& [id, backing] : s.backings) {
        backing.imports.erase(token);
    }
    s.devices.erase(device);
}

// The backing opened on device `token`.
os::Expected<State::Import*, ImageFailure> openBacking(State& s, State::Backing& backing, std::uint64_t token) {
    // A backing is imported once per device, and later accesses share that import.
    if (auto found = backing.imports.find(token); found != backing.imports.end()) {
        return &found->second;
    }
    // A device known only through deviceToken has no platform back end yet. registerConsumer
    // creates it, so it must come before any access.
    auto device = s.devices.find(token);
    if (device == s.devices.end() || !device->second.platform) {
        return fail(ImageFailure::IncompatibleDevice);
    }
    auto memory = device->second.platform->importBacking(device->second.device, *backing.platform, BrokerImageLabel);
    if (!memory) {
        return fail(ImageFailure::ImportFailed);
    }
    // Checked against the full usage the backing was allocated with, not just what this access
    // needs, because the import is kept for later accesses with other usages.
    if (!detail::validateSharedImageMemory(*memory, backing.description, backing.description.usage,
                                           BrokerImageLabel)) {
        return fail(ImageFailure::UnsupportedUsage);
    }
    State::Import import;
    import.memory = std::move(*memory);
    // Only the producer's import carries a default texture with fixed usages. producerTexture
    // returns it, and accesses without pixels use it.
    if (token == 1) {
        import.defaultTexture =
            createTexture(import.memory, backing.description,
                          WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment);
        if (!import.defaultTexture) {
            return fail(ImageFailure::ImportFailed);
        }
    }
    // Stored only after every check has passed, so a failed import leaves nothing behind and the
    // next access tries afresh.
    return &backing.imports.emplace(token, std::move(import)).first->second;
}

// Opens an access for a consumer that is not WebGPU. Nothing is retained, counted or consumed
// until the importer has accepted the backing, so the failures need no undo.
os::Expected<std::uint64_t, BackendAccessFailure>
beginImporterAccess(State& s, std::uint64_t backingId, State::Backing& backing, const ImageDescriptor& descriptor,
                    const ImageConsumer& consumer, std::uint64_t consumerId, const std::vector<FencePoint>& waits) {
    // An unregistered entry can linger while its accesses are open, but it takes no new ones.
    auto registration = s.registrations.find(consumerId);
    if (registration == s.registrations.end() || registration->second.unregistered ||
        registration->second.api != consumer.api) {
        return failAccess(ImageFailure::IncompatibleDevice);
    }
    detail::SharedImageBackend& producer = *s.devices.at(1).platform;
    auto exported = producer.exportBacking(*backing.platform);
    if (!exported) {
        return failAccess(ImageFailure::ImportFailed);
    }
    // All waits are resolved before the import is tried, so one unknown fence refuses the whole
    // access.
    std::vector<NativeFenceExport> records;
    for (const FencePoint& point : waits) {
        auto fence = s.fences.find(point.fenceId);
        if (fence == s.fences.end()) {
            return failAccess(ImageFailure::FenceFailed);
        }
        records.push_back({point.fenceId, point.value, point.binary, {0, 0}, fence->second.handle});
    }
    // Read again right before the import, because the importer starts from this state.
    backing.accessState = producer.accessState(*backing.platform);
    ConsumerImporter* importer = registration->second.importer;
    auto handle = importer->import(ExportedBacking{descriptor, *exported}, consumer, registration->second.key, records,
                                   backing.accessState);
    if (!handle) {
        return failAccess(handle.error());
    }
    State::Payload payload;
    payload.backing = backingId;
    payload.consumer = consumerId;
    payload.importHandle = *handle;
    payload.importer = importer;
    payload.open = true;
    for (const FencePoint& point : waits) {
        // The insert makes this one retain per fence even when waits names it twice, for example
        // at values 2 and 3. releasePayload gives back one per id in the same set.
        if (!point.binary && payload.retainedFences.insert(point.fenceId).second) {
            retainFence(s, point.fenceId);
        }
    }
    // Counted until releasePayload, not endAccess. While it is above 0, unregisterConsumer puts
    // off telling the importer.
    ++registration->second.openAccesses;
    consumeBinaryPoints(s, backing, waits);
    const std::uint64_t id = s.nextPayloadId++;
    s.payloads.emplace(id, std::move(payload));
    return id;
}

// Opens an access on a WebGPU device. The payload is built up locally and enters the table only
// after the native begin succeeds, so an early return just drops its references.
os::Expected<std::uint64_t, BackendAccessFailure>
beginDeviceAccess(State& s, std::uint64_t backingId, State::Backing& backing, const ImageDescriptor& descriptor,
                  const ImageConsumer& consumer, std::uint64_t consumerId, const std::vector<FencePoint>& waits) {
    auto device = s.devices.find(consumerId);
    if (device == s.devices.end() || !device->second.platform) {
        return failAccess(ImageFailure::IncompatibleDevice);
    }
    auto opened = openBacking(s, backing, consumerId);
    if (!opened) {
        return failAccess(opened.error());
    }
    State::Import& import = **opened;
    State::Payload payload;
    payload.backing = backingId;
    payload.consumer = consumerId;
    // The payload holds the memory itself, so an open access survives destroy of its backing.
    payload.memory = import.memory;

    const bool pixels = descriptor.hasPixels != 0;
    if (pixels) {
        // The consumer's own usage wins, and the descriptor's serves when the consumer gives 0.
        const std::uint32_t mask = consumer.usage != 0 ? consumer.usage : descriptor.consumerUsage;
        WGPUTextureUsage usage = WGPUTextureUsage_None;
        if ((mask & tovarin::canvas_cmd::ImageUsageSampled) != 0) {
            usage = WGPUTextureUsage_TextureBinding;
            if ((mask & tovarin::canvas_cmd::ImageUsageCopySource) != 0) {
                usage |= WGPUTextureUsage_CopySrc;
            }
        } else if ((mask & tovarin::canvas_cmd::ImageUsageCopySource) != 0) {
            usage = WGPUTextureUsage_CopySrc;
        } else {
            return failAccess(ImageFailure::UnsupportedUsage);
        }
        // The bit is added only for the check below to refuse it. Sampled plus render target
        // becomes TextureBinding | RenderAttachment and ends in UnsupportedUsage, rather than
        // being quietly reduced to a sampled texture.
        if ((mask & tovarin::canvas_cmd::ImageUsageRenderTarget) != 0) {
            usage |= WGPUTextureUsage_RenderAttachment;
        }
        // Readers only sample or copy.
        if ((mask & tovarin::canvas_cmd::ImageUsageCopyDestination) != 0 ||
            (usage & (WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst)) != 0) {
            return failAccess(ImageFailure::UnsupportedUsage);
        }
        // Textures are cached by their final usage bits, so masks that map to the same usage share
        // one.
        const auto key = static_cast<std::uint32_t>(usage);
        auto cached = import.cache.find(key);
        // A cached texture already in an open access can't be begun a second time, so an
        // overlapping reader of the same usage gets a texture of its own on the same memory.
        if (cached != import.cache.end() && !import.inUse.contains(cached->second.get())) {
            payload.texture = cached->second;
        } else {
            payload.texture = createTexture(import.memory, backing.description, usage);
            if (!payload.texture) {
                return failAccess(ImageFailure::ImportFailed);
            }
            // Only the first texture for a usage enters the cache. An extra one made for an
            // overlapping reader is held by its payload.
            if (cached == import.cache.end()) {
                import.cache.emplace(key, payload.texture);
            }
        }
        payload.perUsageTexture = true;
    } else {
        payload.texture = import.defaultTexture;
    }

    // The stored fences belong to the producer's side, so each is turned into one the consumer's
    // device can wait on. fences and values grow together, and index i of both describes one wait.
    for (const FencePoint& point : waits) {
        auto fence = s.fences.find(point.fenceId);
        if (fence == s.fences.end()) {
            return failAccess(ImageFailure::FenceFailed);
        }
        auto bridged = device->second.platform->bridgeFence(device->second.device, fence->second.fence);
        if (!bridged) {
            return failAccess(ImageFailure::ImportFailed);
        }
        payload.fences.push_back(std::move(*bridged));
        payload.values.push_back(point.value);
    }

    // The raw handles add no references. payload.fences keeps the objects alive, and raw and
    // payload.values must stay unchanged until the begin call returns, since the descriptor points
    // into them.
    std::vector<WGPUSharedFence> raw;
    raw.reserve(payload.fences.size());
    for (const wgpu::SharedFence& fence : payload.fences) {
        raw.push_back(fence.get());
    }
    WGPUSharedTextureMemoryBeginAccessDescriptor begin = WGPU_SHARED_TEXTURE_MEMORY_BEGIN_ACCESS_DESCRIPTOR_INIT;
    // Must agree with supportsConcurrentReads: overlapping reads are asked for only off Vulkan,
    // and only for accesses with pixels.
    begin.concurrentRead = (pixels && s.backendType != WGPUBackendType_Vulkan) ? 1 : 0;
    // Carries over what the last successful end reported. A failed write sets it back to false, so
    // its leftovers do not count as content.
    begin.initialized = backing.initialized ? 1 : 0;
    begin.fenceCount = raw.size();
    begin.fences = raw.data();
    begin.signaledValues = payload.values.data();
    {
        BorrowedSlot slot(backing.platform.get());
        if (!device->second.platform->beginAccess(slot.get(), payload.memory, payload.texture, begin)) {
            return failAccess(ImageFailure::NativeAccessBusy);
        }
    }
    payload.open = true;
    if (pixels) {
        import.inUse.insert(payload.texture.get());
    }
    for (const FencePoint& point : waits) {
        if (!point.binary && payload.retainedFences.insert(point.fenceId).second) {
            retainFence(s, point.fenceId);
        }
    }
    const std::uint64_t id = s.nextPayloadId++;
    s.payloads.emplace(id, std::move(payload));
    // An access without pixels leaves its binary waits in the table. For a producer write,
    // endWrite consumes them once the write has succeeded.
    if (pixels) {
        consumeBinaryPoints(s, backing, waits);
    }
    return id;
}

} // namespace

DawnSharedImageBackend::DawnSharedImageBackend(wgpu::Device producer, wgpu::BackendType type)
    : DawnSharedImageBackend(std::move(producer), type, detail::createSharedImageBackend) {}

// Tests or other callers can supply their own factory; it is kept, because registerConsumer calls
// it again for each further device.
DawnSharedImageBackend::DawnSharedImageBackend(wgpu::Device producer, wgpu::BackendType type, PlatformFactory factory)
    : state_(std::make_unique<State>()) {
    state_->producer = std::move(producer);
    state_->backendType = type;
    state_->factory = std::move(factory);
    auto platform = state_->factory(type, state_->producer, state_->producer);
    // Without a producer back end no method could work, so construction fails rather than leaving
    // a half-usable object.
    if (!platform) throw std::runtime_error("Shared images have no platform back end for the producer device");
    // Taken before the move below empties platform. The object itself stays where it is, so the
    // pointer holds as long as device 1 is in the map.
    state_->producerPlatform = platform.get();
    // Token 1 stands for the producer throughout, and the lookups with devices.at(1) depend on
    // this entry.
    state_->devices.emplace(1, State::Device{state_->producer, std::move(platform), 1, 0});
}

DawnSharedImageBackend::~DawnSharedImageBackend() {
    detail::forgetDawnReadbackOwner(*this);
    // The pending maps are moved out under the lock and handled after it is released, because
    // destroying a buffer ends its pending map and can run the map's callback.
    std::list<std::shared_ptr<State::PendingMap>> pending;
    {
        std::lock_guard guard(state_->lock);
        pending.swap(state_->pendingMaps);
    }
    for (const auto& map : pending) {
        if (map->buffer) {
            wgpuBufferDestroy(map->buffer.get());
        }
    }
    // The map's own mutex is taken, so the broker is not reset while another holder of that mutex
    // is using it.
    for (const auto& map : pending) {
        std::lock_guard guard(map->mutex);
        map->broker.reset();
    }
    pending.clear();
    // Payloads and backings hold memory and textures opened on the devices, so they are cleared
    // before the map that owns the platform back ends. The producer reference goes last.
    state_->registrations.clear();
    state_->importers.clear();
    state_->fences.clear();
    state_->payloads.clear();
    state_->backings.clear();
    state_->devices.clear();
    state_->producer = nullptr;
}

// WebGPU is refused silently because those consumers are served natively. The importer is kept by
// address and called until its last payload and registration are gone, so it must outlive them.
void DawnSharedImageBackend::registerImporter(ConsumerApi api, ConsumerImporter& importer) {
    if (api == ConsumerApi::WebGpu) {
        return;
    }
    std::lock_guard guard(state_->lock);
    // A second importer for the same api replaces the first for new registrations only. Existing
    // ones keep the pointer they were made with.
    state_->importers[api] = &importer;
}

// The same device gets the same token as long as its entry exists, and a null device gets 0. The
// new entry has no platform back end, so it can't open a backing until registerConsumer has run.
std::uint64_t DawnSharedImageBackend::deviceToken(const wgpu::Device& device) {
    if (!device) {
        return 0;
    }
    std::lock_guard guard(state_->lock);
    for (const auto& [token, entry] : state_->devices) {
        if (entry.device == device) {
            return token;
        }
    }
    // Tokens and registration ids come from one counter, so a consumer id can't be found in both
    // maps. unregisterConsumer depends on that to tell the two kinds apart.
    const std::uint64_t token = state_->nextId++;
    state_->devices.emplace(token, State::Device{device, nullptr, token, 0});
    return token;
}

// For WebGPU the consumer id is the device token itself, with a count of registrations. For other
// consumers it is a registration id, shared by repeated calls with the same api, importer and key.
// Each successful call needs one unregisterConsumer.
DawnSharedImageBackend::Result<std::uint64_t>
DawnSharedImageBackend::registerConsumer(const ConsumerRegistration& registration) {
    State& s = *state_;
    if (registration.api == ConsumerApi::WebGpu) {
        std::lock_guard guard(s.lock);
        auto device = s.devices.find(registration.deviceToken);
        if (device == s.devices.end() || !device->second.device) {
            return fail(ImageFailure::IncompatibleDevice);
        }
        // Created at the first registration and kept for later ones. A factory that throws is
        // treated like one that returns null.
        if (!device->second.platform) {
            try {
                device->second.platform = s.factory(s.backendType, s.producer, device->second.device);
            } catch (const std::exception&) {
                device->second.platform = nullptr;
            }
            if (!device->second.platform) {
                // Nothing has been counted yet, so an otherwise unused device is dropped here. The
                // caller then needs a new token from deviceToken before trying again.
                reclaimDevice(s, registration.deviceToken);
                return fail(ImageFailure::IncompatibleDevice);
            }
        }
        ++device->second.registrations;
        return registration.deviceToken;
    }
    const DeviceIdentity producer = producerIdentity();
    std::lock_guard guard(s.lock);
    auto importer = s.importers.find(registration.api);
    if (importer == s.importers.end()) {
        return fail(ImageFailure::IncompatibleDevice);
    }
    // The importer checks each call, even one that will end up sharing an existing registration.
    if (const ImageFailure refused = importer->second->validate(registration, producer);
        refused != ImageFailure::None) {
        return fail(refused);
    }
    for (auto& [id, entry] : s.registrations) {
        if (!entry.unregistered && entry.api == registration.api && entry.importer == importer->second &&
            entry.key == registration.deviceToken) {
            ++entry.references;
            return id;
        }
    }
    const std::uint64_t id = s.nextId++;
    s.registrations.emplace(id, State::Registration{registration.api, importer->second, registration.deviceToken, 1,
                                                    0, false});
    return id;
}

// Gives back one registration. After two calls that returned the same id, the first unregister
// leaves it usable and the second ends it. An unknown id does nothing.
void DawnSharedImageBackend::unregisterConsumer(std::uint64_t consumerId) {
    State& s = *state_;
    std::lock_guard guard(s.lock);
    if (auto registration = s.registrations.find(consumerId); registration != s.registrations.end()) {
        State::Registration& entry = registration->second;
        if (entry.references > 0 && --entry.references == 0) {
            entry.unregistered = true;
            // With accesses still open, the importer is told only when releasePayload drops the
            // last of them, since that payload still needs the importer.
            if (entry.openAccesses == 0) {
                entry.importer->unregister(entry.key);
                s.registrations.erase(registration);
            }
        }
        return;
    }
    // The count stops at 0, and the device itself stays until its last payload is released.
    if (auto device = s.devices.find(consumerId); device != s.devices.end()) {
        if (device->second.registrations > 0) {
            --device->second.registrations;
        }
        reclaimDevice(s, consumerId);
    }
}

// Only format 0 is accepted, stored as BGRA8Unorm. An empty width or height is reported as
// UnsupportedFormat too.
DawnSharedImageBackend::Result<std::uint64_t> DawnSharedImageBackend::allocate(const ImageDescriptor& descriptor) {
    if (descriptor.format != 0 || descriptor.width == 0 || descriptor.height == 0) {
        return fail(ImageFailure::UnsupportedFormat);
    }
    // The union of both sides' usages, because the same memory serves the producer's textures and
    // the consumers'. With a copy destination producer and a sampled consumer it is CopyDst |
    // TextureBinding.
    const SharedImageDescription description{descriptor.width, descriptor.height, WGPUTextureFormat_BGRA8Unorm,
                                             mapUsage(descriptor.producerUsage | descriptor.consumerUsage)};
    State& s = *state_;
    std::lock_guard guard(s.lock);
    detail::SharedImageBackend& producer = *s.devices.at(1).platform;
    auto platform = producer.allocateBacking(description, BrokerImageLabel);
    if (!platform || !*platform) {
        return fail(ImageFailure::ImportFailed);
    }
    const std::uint64_t id = s.nextBackingId++;
    State::Backing backing;
    backing.platform = std::move(*platform);
    backing.description = description;
    backing.accessState = producer.accessState(*backing.platform);
    s.backings.emplace(id, std::move(backing));
    return id;
}

// Binary fences belong to the backing and are erased outright. Timeline fences only lose the
// backing's retains, so one that an open payload or another backing still holds stays. Payloads
// are not touched and must still be ended and released.
void DawnSharedImageBackend::destroy(std::uint64_t backingId) {
    State& s = *state_;
    std::lock_guard guard(s.lock);
    auto backing = s.backings.find(backingId);
    if (backing == s.backings.end()) {
        return;
    }
    for (std::uint64_t id : backing->second.binaryFences) {
        s.fences.erase(id);
    }
    for (std::uint64_t id : backing->second.dependencyFences) {
        releaseFence(s, id);
    }
    for (std::uint64_t id : backing->second.writeEndFences) {
        releaseFence(s, id);
    }
    s.backings.erase(backing);
}

// Opens the backing on the producer's device if no access has done so yet. The import is then
// kept, so repeated calls return the same texture.
DawnSharedImageBackend::Result<wgpu::Texture> DawnSharedImageBackend::producerTexture(std::uint64_t backingId) {
    State& s = *state_;
    std::lock_guard guard(s.lock);
    auto backing = s.backings.find(backingId);
    if (backing == s.backings.end()) {
        return fail(ImageFailure::UnknownVersion);
    }
    auto import = openBacking(s, backing->second, 1);
    if (!import) {
        return fail(import.error());
    }
    return (*import)->defaultTexture;
}

// Fails after endAccess, and also for importer payloads, which carry a handle instead of a
// texture.
DawnSharedImageBackend::Result<wgpu::Texture> DawnSharedImageBackend::texture(std::uint64_t payloadId) const {
    std::lock_guard guard(state_->lock);
    auto payload = state_->payloads.find(payloadId);
    if (payload == state_->payloads.end() || !payload->second.open || !payload->second.texture) {
        return fail(ImageFailure::ImportFailed);
    }
    return payload->second.texture;
}

// The consumer must match the one that opened the payload, so an id passed to the wrong consumer
// yields nothing. The handle is withheld once the access has ended.
std::optional<std::uint64_t> DawnSharedImageBackend::importerPayload(std::uint64_t payloadId,
                                                                     std::uint64_t consumerId) const {
    std::lock_guard guard(state_->lock);
    auto payload = state_->payloads.find(payloadId);
    if (payload == state_->payloads.end() || payload->second.consumer != consumerId ||
        payload->second.importer == nullptr || !payload->second.open) {
        return std::nullopt;
    }
    return payload->second.importHandle;
}

// True only between endAccess and releasePayload. A payload that is unknown or already released
// gives false, just like an open one.
bool DawnSharedImageBackend::nativeAccessClosed(std::uint64_t payloadId) const {
    std::lock_guard guard(state_->lock);
    auto payload = state_->payloads.find(payloadId);
    return payload != state_->payloads.end() && !payload->second.open;
}

// Off Vulkan the identity keeps its default values.
DeviceIdentity DawnSharedImageBackend::producerIdentity() const {
    DeviceIdentity identity;
    if (state_->backendType != WGPUBackendType_Vulkan) {
        return identity;
    }
    // The producer's platform back end is fixed at construction; the device map, which other threads
    // change under the lock, is not read here.
    const VulkanDeviceIdentity vulkan = state_->producerPlatform->vulkanDeviceIdentity();
    identity.deviceUUID = vulkan.deviceUUID;
    identity.driverUUID = vulkan.driverUUID;
    return identity;
}

// One counter serves all producers, and it is raised under the lock, so no two submissions of this
// object share a serial.
tovarin::canvas_cmd::SubmissionIdentity DawnSharedImageBackend::nextProducerSubmission(std::uint64_t producerId) {
    std::lock_guard guard(state_->lock);
    return {producerId, 0, state_->nextSubmissionSerial++};
}

bool DawnSharedImageBackend::supportsConcurrentReads(std::uint64_t) const {
    return state_->backendType != WGPUBackendType_Vulkan;
}

std::uint64_t DawnSharedImageBackend::missingTimelineRetains() const {
    std::lock_guard guard(state_->lock);
    return state_->missingTimelineRetains;
}

// Runs without the state lock, because ticking the device can run callbacks on this thread that
// may need it.
void DawnSharedImageBackend::processEvents() {
    wgpuDeviceTick(state_->producer.get());
    drainDawnReadbackOwners();
}

// Returns a payload id that the caller must pass to endAccess and then to releasePayload. What
// consumerId means depends on the api: a device token for WebGPU, a registration id for the rest.
os::Expected<std::uint64_t, BackendAccessFailure>
DawnSharedImageBackend::beginAccess(std::uint64_t backingId, const ImageDescriptor& descriptor,
                                    const ImageConsumer& consumer, std::uint64_t consumerId,
                                    const std::vector<FencePoint>& waits) {
    State& s = *state_;
    std::lock_guard guard(s.lock);
    auto backing = s.backings.find(backingId);
    if (backing == s.backings.end()) {
        return failAccess(ImageFailure::UnknownVersion);
    }
    if (consumer.api != ConsumerApi::WebGpu) {
        return beginImporterAccess(s, backingId, backing->second, descriptor, consumer, consumerId, waits);
    }
    return beginDeviceAccess(s, backingId, backing->second, descriptor, consumer, consumerId, waits);
}

// Closes the access and returns one point for each fence it produced. The payload stays in the
// table, closed, until releasePayload. A second call for the same payload fails with
// UnknownVersion.
DawnSharedImageBackend::Result<std::vector<FencePoint>> DawnSharedImageBackend::endAccess(std::uint64_t payloadId) {
    State& s = *state_;
    std::lock_guard guard(s.lock);
    auto found = s.payloads.find(payloadId);
    if (found == s.payloads.end() || !found->second.open) {
        return fail(ImageFailure::UnknownVersion);
    }
    State::Payload& payload = found->second;
    auto backing = s.backings.find(payload.backing);
    if (backing == s.backings.end()) {
        // The backing went while the access was open: its memory is held by the payload alone, so
        // the access just closes without fences.
        payload.open = false;
        return fail(ImageFailure::UnknownVersion);
    }
    State::Backing& b = backing->second;
    detail::SharedImageBackend& producer = *s.devices.at(1).platform;
    std::vector<FencePoint> points;

    if (payload.importer != nullptr) {
        auto ended = payload.importer->end(payload.importHandle);
        // Here the payload stays open, unlike after a failed native end further down.
        if (!ended) {
            return fail(ended.error());
        }
        payload.open = false;
        if (ended->state.valid) {
            producer.storeAccessState(*b.platform, ended->state);
        }
        // Remembers the first failure and lets the loop run on, because the descriptors still to
        // come belong to this function and have to be closed. If the second of three fails, the
        // third is closed without being imported.
        std::optional<ImageFailure> failure;
        for (const NativeFenceExport& record : ended->fences) {
            if (failure) {
                if (record.handle >= 0) {
                    ::close(record.handle);
                }
                continue;
            }
            if (record.handle < 0) {
                failure = ImageFailure::FenceFailed;
                continue;
            }
            WGPUSharedFenceVkSemaphoreOpaqueFDDescriptor fd = WGPU_SHARED_FENCE_VK_SEMAPHORE_OPAQUE_FD_DESCRIPTOR_INIT;
            fd.handle = record.handle;
            WGPUSharedFenceDescriptor info = WGPU_SHARED_FENCE_DESCRIPTOR_INIT;
            info.nextInChain = &fd.chain;
            // Our descriptor is closed next whether or not the import worked, so both outcomes
            // leave none open.
            auto fence = wgpu::SharedFence::acquire(wgpuDeviceImportSharedFence(s.producer.get(), &info));
            ::close(record.handle);
            if (!fence) {
                failure = ImageFailure::FenceFailed;
                continue;
            }
            recordEndFence(s, b, std::move(fence), record.value, record.binary, payload.consumer, points);
        }
        // Read again on failure as well, since the importer may already have changed the state
        // stored above.
        b.accessState = producer.accessState(*b.platform);
        if (failure) {
            return fail(*failure);
        }
        return points;
    }

    std::optional<detail::EndAccessState> end;
    if (s.backendType == WGPUBackendType_Vulkan) {
        WGPUSharedTextureMemoryVkImageLayoutEndState layouts = WGPU_SHARED_TEXTURE_MEMORY_VK_IMAGE_LAYOUT_END_STATE_INIT;
        // The lowest value marks a layout as not filled in, so the code after the call can tell
        // whether Dawn reported one.
        layouts.oldLayout = std::numeric_limits<std::int32_t>::min();
        layouts.newLayout = std::numeric_limits<std::int32_t>::min();
        WGPUSharedTextureMemoryEndAccessState state = WGPU_SHARED_TEXTURE_MEMORY_END_ACCESS_STATE_INIT;
        state.nextInChain = &layouts.chain;
        const WGPUStatus status = wgpuSharedTextureMemoryEndAccess(payload.memory.get(), payload.texture.get(), &state);
        // layouts is local to this block, so the chain is unhooked before owned takes the state
        // over and outlives it.
        state.nextInChain = nullptr;
        detail::EndAccessState owned(state);
        if (status == WGPUStatus_Success) {
            // Saved only when both layouts were reported. The queue family isn't part of the end
            // state, so the one already known is kept.
            if (layouts.oldLayout != std::numeric_limits<std::int32_t>::min() &&
                layouts.newLayout != std::numeric_limits<std::int32_t>::min()) {
                producer.storeAccessState(*b.platform, {true, static_cast<std::uint32_t>(layouts.oldLayout),
                                                        static_cast<std::uint32_t>(layouts.newLayout),
                                                        b.accessState.queueFamilyIndex});
            }
            end = std::move(owned);
        }
    } else {
        // Off Vulkan the device that began the access must end it. If its entry or back end is
        // gone, end stays empty and the call fails below.
        auto device = s.devices.find(payload.consumer);
        if (device != s.devices.end() && device->second.platform) {
            BorrowedSlot slot(b.platform.get());
            auto ended = device->second.platform->endAccess(slot.get(), payload.memory, payload.texture);
            if (ended) {
                end = std::move(*ended);
            }
        }
    }
    // Closed even when the native end failed, so it is not tried twice on the same texture.
    payload.open = false;
    if (!end) {
        b.accessState = producer.accessState(*b.platform);
        return fail(ImageFailure::FenceFailed);
    }
    b.initialized = end->initialized();
    const bool vulkan = s.backendType == WGPUBackendType_Vulkan;
    for (std::size_t i = 0; i < end->fences().size(); ++i) {
        // share takes a reference of its own, because end keeps and later drops the ones it holds.
        // On Vulkan each of these fences is binary, elsewhere a timeline.
        recordEndFence(s, b, wgpu::SharedFence::share(end->fences()[i]), end->signaledValues()[i], vulkan,
                       payload.consumer, points);
    }
    b.accessState = producer.accessState(*b.platform);
    if (payload.perUsageTexture) {
        if (auto import = b.imports.find(payload.consumer); import != b.imports.end()) {
            import->second.inUse.erase(payload.texture.get());
        }
    }
    return points;
}

// Drops what the payload held: the importer's handle or the texture, its fence retains and its
// claim on the consumer. An unknown id is ignored, so a repeated release does nothing.
void DawnSharedImageBackend::releasePayload(std::uint64_t payloadId) {
    State& s = *state_;
    std::lock_guard guard(s.lock);
    auto found = s.payloads.find(payloadId);
    if (found == s.payloads.end()) {
        return;
    }
    State::Payload& payload = found->second;
    if (payload.importer != nullptr) {
        payload.importer->release(payload.importHandle);
        if (auto registration = s.registrations.find(payload.consumer); registration != s.registrations.end()) {
            State::Registration& entry = registration->second;
            // The count before the decrement separates the last access closing, 1 to 0, from a
            // count that was 0 already. Only the former carries out an unregister that was put
            // off.
            const std::uint32_t open = entry.openAccesses;
            if (entry.openAccesses > 0) {
                --entry.openAccesses;
            }
            if (open == 1 && entry.unregistered) {
                entry.importer->unregister(entry.key);
                s.registrations.erase(registration);
            }
        }
    } else if (payload.perUsageTexture) {
        if (auto backing = s.backings.find(payload.backing); backing != s.backings.end()) {
            if (auto import = backing->second.imports.find(payload.consumer);
                import != backing->second.imports.end()) {
                import->second.inUse.erase(payload.texture.get());
            }
        }
    }
    for (std::uint64_t id : payload.retainedFences) {
        releaseFence(s, id);
    }
    // Copied first, because payload refers into the entry that the next line erases.
    const std::uint64_t consumer = payload.consumer;
    s.payloads.erase(found);
    // Must follow the erase, since reclaimDevice keeps a device that any payload still names. A
    // registration id matches no device, so for importers this does nothing.
    reclaimDevice(s, consumer);
}

// Forgets binary fences whose wait took place elsewhere. Timeline points are ignored;
// updateFenceDependencies handles those.
void DawnSharedImageBackend::retireFences(std::uint64_t backingId, const std::vector<FencePoint>& points) {
    State& s = *state_;
    std::lock_guard guard(s.lock);
    auto backing = s.backings.find(backingId);
    if (backing == s.backings.end()) {
        return;
    }
    consumeBinaryPoints(s, backing->second, points);
}

// Makes the timeline fences in points the backing's whole dependency set. With 3 and 4 held and
// points naming 4 and 5, fence 5 is retained, 3 is released and 4 keeps its retain. Binary points
// are left out because they are never counted.
void DawnSharedImageBackend::updateFenceDependencies(std::uint64_t backingId, const std::vector<FencePoint>& points) {
    State& s = *state_;
    std::lock_guard guard(s.lock);
    auto backing = s.backings.find(backingId);
    if (backing == s.backings.end()) {
        return;
    }
    State::Backing& b = backing->second;
    std::set<std::uint64_t> next;
    for (const FencePoint& point : points) {
        if (!point.binary) {
            next.insert(point.fenceId);
        }
    }
    // Retain before release, so a fence in both sets never reaches 0.
    for (std::uint64_t id : next) {
        if (!b.dependencyFences.contains(id)) {
            retainFence(s, id);
        }
    }
    for (std::uint64_t id : b.dependencyFences) {
        if (!next.contains(id)) {
            releaseFence(s, id);
        }
    }
    b.dependencyFences = std::move(next);
    // These extra retains kept the last write's fences alive until the caller had settled the
    // dependencies. The new set now holds whatever is still needed, so they go after it is in
    // place.
    for (std::uint64_t id : b.writeEndFences) {
        releaseFence(s, id);
    }
    b.writeEndFences.clear();
}

// Opens a write as an ordinary access by device 1, the producer. It must be called without the
// lock, because beginAccess takes it.
ImageFailure DawnSharedImageBackend::beginWrite(std::uint64_t backingId, const std::vector<FencePoint>& waits) {
    ImageDescriptor descriptor;
    descriptor.kind = 1;
    descriptor.producerUsage = tovarin::canvas_cmd::ImageUsageCopyDestination;
    descriptor.consumerUsage = tovarin::canvas_cmd::ImageUsageSampled | tovarin::canvas_cmd::ImageUsageCopySource;
    ImageConsumer producer;
    producer.api = ConsumerApi::WebGpu;
    producer.usage = tovarin::canvas_cmd::ImageUsageSampled;
    auto begun = beginAccess(backingId, descriptor, producer, 1, waits);
    if (!begun) {
        return begun.error().failure;
    }
    // The lock was free since beginAccess returned, so the backing is looked up again in case it
    // was destroyed in between.
    std::lock_guard guard(state_->lock);
    if (auto backing = state_->backings.find(backingId); backing != state_->backings.end()) {
        // Kept so that endWrite can consume the binary ones.
        backing->second.writeFences = waits;
    }
    return ImageFailure::None;
}

// Ends the oldest open write of the backing and returns its fence points. It works in several
// locked stretches because endAccess and releasePayload take the lock themselves, so the backing
// is looked up anew each time.
DawnSharedImageBackend::Result<std::vector<FencePoint>> DawnSharedImageBackend::endWrite(std::uint64_t backingId,
                                                                                         bool succeeded) {
    State& s = *state_;
    std::vector<FencePoint> writeFences;
    std::uint64_t payloadId = 0;
    {
        std::lock_guard guard(s.lock);
        if (auto backing = s.backings.find(backingId); backing != s.backings.end()) {
            writeFences = std::move(backing->second.writeFences);
            backing->second.writeFences.clear();
        }
        // The first open producer payload of the backing (ids grow, so the oldest write).
        for (const auto& [id, payload] : s.payloads) {
            if (payload.backing == backingId && payload.consumer == 1 && payload.open &&
                (payloadId == 0 || id < payloadId)) {
                payloadId = id;
            }
        }
        // 0 stands for no match, so ending a write that was never begun fails here without
        // touching any payload.
        if (payloadId == 0) {
            return fail(ImageFailure::ProducerFailed);
        }
    }
    auto ended = endAccess(payloadId);
    if (ended) {
        std::lock_guard guard(s.lock);
        if (auto backing = s.backings.find(backingId); backing != s.backings.end()) {
            // A second retain beside the one in dependencyFences. It lasts until
            // updateFenceDependencies or destroy, so the write's timeline fences can't vanish
            // before the caller has passed them on.
            for (const FencePoint& point : *ended) {
                if (!point.binary && backing->second.writeEndFences.insert(point.fenceId).second) {
                    retainFence(s, point.fenceId);
                }
            }
        }
    }
    // Done even if the end failed, so a failed write leaves no payload that a later endWrite would
    // pick up.
    releasePayload(payloadId);
    {
        std::lock_guard guard(s.lock);
        if (auto backing = s.backings.find(backingId); backing != s.backings.end()) {
            // After a failed write the content no longer counts as initialized, and the binary
            // fences it just produced are dropped from the table. The result still carries their
            // points, which must not be waited on.
            if (!succeeded) {
                backing->second.initialized = false;
                if (ended) {
                    consumeBinaryPoints(s, backing->second, *ended);
                }
            } else {
                // The write has used up its binary waits, which beginDeviceAccess left in place.
                consumeBinaryPoints(s, backing->second, writeFences);
            }
        }
    }
    return ended;
}

std::size_t DawnSharedImageBackend::fenceCountForTesting() const {
    std::lock_guard guard(state_->lock);
    return state_->fences.size();
}

std::size_t DawnSharedImageBackend::pendingReadbackCountForTesting() const {
    std::lock_guard guard(state_->lock);
    return state_->pendingMaps.size();
}

// The producer's entry is included, so the count is 1 when no consumer device is known.
std::size_t DawnSharedImageBackend::deviceCountForTesting() const {
    std::lock_guard guard(state_->lock);
    return state_->devices.size();
}

// Gives 0 both for an unknown fence and for a binary one, which is never retained.
std::uint64_t DawnSharedImageBackend::fenceRetainsForTesting(std::uint64_t fenceId) const {
    std::lock_guard guard(state_->lock);
    auto fence = state_->fences.find(fenceId);
    return fence == state_->fences.end() ? 0 : fence->second.retains;
}

} // namespace rhi
