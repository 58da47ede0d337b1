/*
 * Stands in for the native side of the broker with maps of consumers, backings and payloads, and
 * records wrong calls as text instead of stopping. The broker's calls pass through an Entry, which
 * detects overlapping calls, and then take the mutex that guards the maps, counters and knobs. A
 * payload appears in beginAccess, is marked in endAccess and leaves in releasePayload, so a leak
 * shows up as a live count. Tests steer failures through the knobs and read the results through
 * accessors that return copies.
 */
#include "SharedImageBrokerTestBackend.h"

#include <string>

namespace rhi::test {

using tovarin::canvas_cmd::ImageDescriptor;
using tovarin::canvas_cmd::ImageFailure;

// fetch_add returns the count before this call, so anything but 0 means another call is still
// inside. Methods create the Entry before they lock: with the mutex taken first, a second caller
// would wait outside the counter and the overlap would go unseen.
TestBrokerBackend::Entry::Entry(const TestBrokerBackend& backend) : backend_(backend) {
    if (backend_.inside_.fetch_add(1) != 0) {
        std::lock_guard lock(backend_.mutex_);
        backend_.note("the back end was entered concurrently");
    }
}

TestBrokerBackend::Entry::~Entry() {
    backend_.inside_.fetch_sub(1);
}

// The caller must hold the mutex, since misuse_ is changed here without a lock.
void TestBrokerBackend::note(std::string text) const {
    misuse_.push_back(std::move(text));
}

// Replaces the whole set. A knob not named in the new value goes back to its default, so
// setKnobs({}) clears every injected failure.
void TestBrokerBackend::setKnobs(const Knobs& knobs) {
    std::lock_guard lock(mutex_);
    knobs_ = knobs;
}

TestBrokerBackend::Knobs TestBrokerBackend::knobs() const {
    std::lock_guard lock(mutex_);
    return knobs_;
}

SharedImageBrokerBackend::Result<std::uint64_t>
TestBrokerBackend::registerConsumer(const ConsumerRegistration&) {
    Entry entry(*this);
    std::lock_guard lock(mutex_);
    if (knobs_.registerFailure)
        return os::Unexpected(*knobs_.registerFailure);
    const std::uint64_t id = nextConsumer_++;
    consumers_[id] = 1;
    return id;
}

// A consumer must go after its accesses. Each payload still held for it adds a note, even one that
// was ended but not released.
void TestBrokerBackend::unregisterConsumer(std::uint64_t backendConsumer) {
    Entry entry(*this);
    std::lock_guard lock(mutex_);
    if (consumers_.erase(backendConsumer) == 0)
        note("unregistered an unknown consumer");
    for (const auto& [id, payload] : payloads_)
        if (payload.consumer == backendConsumer)
            note("unregistered a consumer whose access is live");
}

SharedImageBrokerBackend::Result<std::uint64_t>
TestBrokerBackend::allocate(const ImageDescriptor& descriptor) {
    Entry entry(*this);
    std::lock_guard lock(mutex_);
    // Injected results come before the size check and use up no backing id. allocateZero reports
    // success with id 0, to show how the broker treats a back end that returns no usable id.
    if (knobs_.allocateFailure)
        return os::Unexpected(*knobs_.allocateFailure);
    if (knobs_.allocateZero)
        return std::uint64_t{0};
    if (descriptor.width == 0 || descriptor.height == 0) {
        note("allocated a zero-size image");
        return os::Unexpected(ImageFailure::UnsupportedFormat);
    }
    wgpu::Texture texture;
    // Without a device the texture stays empty, yet the backing gets an id and counts as live.
    if (device_) {
        WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
        desc.size = {descriptor.width, descriptor.height, 1};
        desc.format = descriptor.format == 0 ? WGPUTextureFormat_BGRA8Unorm : WGPUTextureFormat_RGBA8Unorm;
        desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding |
                     WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
        texture = wgpu::Texture::acquire(wgpuDeviceCreateTexture(device_.get(), &desc));
        if (!texture)
            return os::Unexpected(ImageFailure::ImportFailed);
    }
    const std::uint64_t id = nextBacking_++;
    backings_.emplace(id, std::move(texture));
    return id;
}

// An unknown id is noted and changes nothing. A backing with payloads is noted once for each of
// them and destroyed all the same, so the counts stay true to what the broker asked for.
void TestBrokerBackend::destroy(std::uint64_t backing) {
    Entry entry(*this);
    std::lock_guard lock(mutex_);
    auto it = backings_.find(backing);
    if (it == backings_.end()) {
        note("destroyed an unknown backing " + std::to_string(backing));
        return;
    }
    for (const auto& [id, payload] : payloads_)
        if (payload.backing == backing)
            note("destroyed backing " + std::to_string(backing) + " under a live access");
    // Destroys the GPU texture now, even if a test still holds a reference obtained from
    // texture().
    if (it->second)
        wgpuTextureDestroy(it->second.get());
    backings_.erase(it);
    dependencies_.erase(backing);
    ++destroyed_;
}

os::Expected<std::uint64_t, BackendAccessFailure>
TestBrokerBackend::beginAccess(std::uint64_t backing, const ImageDescriptor&, const ImageConsumer&,
                               std::uint64_t backendConsumer, const std::vector<FencePoint>& waits) {
    Entry entry(*this);
    std::lock_guard lock(mutex_);
    // An unknown backing fails the call, while an unknown consumer is only noted and the access
    // goes on. Both checks come before the injected failure, so a wrong id is noted even when the
    // begin is set to fail.
    if (backings_.count(backing) == 0) {
        note("began an access to an unknown backing " + std::to_string(backing));
        return os::Unexpected(BackendAccessFailure{ImageFailure::ImportFailed, false});
    }
    if (consumers_.count(backendConsumer) == 0)
        note("began an access for an unknown consumer");
    if (knobs_.beginFailure)
        return os::Unexpected(*knobs_.beginFailure);
    const std::uint64_t id = nextPayload_++;
    // Keeps the waits the broker passed, so that a test can compare them with what the reader's
    // handle reports.
    payloads_[id] = Payload{backing, backendConsumer, waits, false};
    return id;
}

SharedImageBrokerBackend::Result<std::vector<FencePoint>>
TestBrokerBackend::endAccess(std::uint64_t payload) {
    Entry entry(*this);
    std::lock_guard lock(mutex_);
    auto it = payloads_.find(payload);
    if (it == payloads_.end()) {
        note("ended an unknown access");
        return os::Unexpected(ImageFailure::UnknownVersion);
    }
    // An injected failure returns before the payload is marked, so a later attempt is not mistaken
    // for a second end.
    if (knobs_.endFailure)
        return os::Unexpected(*knobs_.endFailure);
    if (it->second.ended)
        note("ended an access twice");
    // The payload stays in the map after its end; releasePayload removes it.
    it->second.ended = true;
    if (knobs_.endWithBinaryFence)
        return std::vector<FencePoint>{{nextFence_++, 1, true}};
    // One timeline per consumer: 1'000'000 + the consumer id.
    return std::vector<FencePoint>{{1'000'000 + it->second.consumer, ++timelineValue_, false}};
}

std::optional<std::uint64_t> TestBrokerBackend::importerPayload(std::uint64_t payload,
                                                                std::uint64_t backendConsumer) const {
    Entry entry(*this);
    std::lock_guard lock(mutex_);
    auto it = payloads_.find(payload);
    if (it == payloads_.end() || it->second.consumer != backendConsumer)
        return std::nullopt;
    return payload * 10;
}

// An unknown payload counts as not closed, whatever the knob says.
bool TestBrokerBackend::nativeAccessClosed(std::uint64_t payload) const {
    Entry entry(*this);
    std::lock_guard lock(mutex_);
    return payloads_.count(payload) != 0 && knobs_.nativeClosed;
}

// Adds to one list for the whole back end. The backing is ignored, so tests see the fences in the
// order they were retired but not whose they were.
void TestBrokerBackend::retireFences(std::uint64_t, const std::vector<FencePoint>& fences) {
    Entry entry(*this);
    std::lock_guard lock(mutex_);
    retired_.insert(retired_.end(), fences.begin(), fences.end());
}

void TestBrokerBackend::updateFenceDependencies(std::uint64_t backing,
                                                const std::vector<FencePoint>& fences) {
    Entry entry(*this);
    std::lock_guard lock(mutex_);
    if (backings_.count(backing) == 0)
        note("updated the dependencies of an unknown backing");
    // The new list replaces the old one, so dependencies() shows the guards of the latest update
    // and not a history.
    dependencies_[backing] = fences;
    ++dependencyUpdates_;
}

std::uint64_t TestBrokerBackend::missingTimelineRetains() const {
    Entry entry(*this);
    std::lock_guard lock(mutex_);
    return knobs_.missingRetains;
}

// Removes the payload whether or not it was ended, which lets the broker drop an access whose end
// failed.
void TestBrokerBackend::releasePayload(std::uint64_t payload) {
    Entry entry(*this);
    std::lock_guard lock(mutex_);
    if (payloads_.erase(payload) == 0)
        note("released an unknown payload " + std::to_string(payload));
}

bool TestBrokerBackend::supportsConcurrentReads(std::uint64_t) const {
    Entry entry(*this);
    std::lock_guard lock(mutex_);
    return knobs_.concurrentReads;
}

// This and the accessors below take the mutex but no Entry, so a test that looks in during a
// broker call is not noted as a concurrent entry.
std::size_t TestBrokerBackend::liveBackings() const {
    std::lock_guard lock(mutex_);
    return backings_.size();
}

std::size_t TestBrokerBackend::livePayloads() const {
    std::lock_guard lock(mutex_);
    return payloads_.size();
}

std::size_t TestBrokerBackend::liveConsumers() const {
    std::lock_guard lock(mutex_);
    return consumers_.size();
}

std::uint64_t TestBrokerBackend::destroyedBackings() const {
    std::lock_guard lock(mutex_);
    return destroyed_;
}

// Returns a copy, which stays valid after the payload is released; nullopt tells a test that it is
// gone.
std::optional<TestBrokerBackend::Payload> TestBrokerBackend::payload(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    auto it = payloads_.find(id);
    if (it == payloads_.end())
        return std::nullopt;
    return it->second;
}

wgpu::Texture TestBrokerBackend::texture(std::uint64_t backing) const {
    std::lock_guard lock(mutex_);
    auto it = backings_.find(backing);
    return it == backings_.end() ? wgpu::Texture{} : it->second;
}

// An empty list can mean that no update came, that the last one was empty, or that the backing was
// destroyed.
std::vector<FencePoint> TestBrokerBackend::dependencies(std::uint64_t backing) const {
    std::lock_guard lock(mutex_);
    auto it = dependencies_.find(backing);
    return it == dependencies_.end() ? std::vector<FencePoint>{} : it->second;
}

std::uint64_t TestBrokerBackend::dependencyUpdates() const {
    std::lock_guard lock(mutex_);
    return dependencyUpdates_;
}

std::vector<FencePoint> TestBrokerBackend::retiredFences() const {
    std::lock_guard lock(mutex_);
    return retired_;
}

std::vector<std::string> TestBrokerBackend::misuse() const {
    std::lock_guard lock(mutex_);
    return misuse_;
}

// Builds the descriptor the tests start from; fields not set here keep their defaults. Consumers
// may sample and copy from the image but not copy into it, and the usage refusal in the read tests
// relies on that.
ImageDescriptor imageDescriptor(std::uint64_t producer, std::uint64_t realm, std::uint64_t canvas,
                                std::uint64_t generation, std::uint64_t sequence, std::uint32_t width,
                                std::uint32_t height) {
    ImageDescriptor d;
    d.kind = 1;
    d.realm = realm;
    d.canvas = canvas;
    d.generation = generation;
    d.producer = producer;
    d.sequence = sequence;
    d.width = width;
    d.height = height;
    d.producerUsage = tovarin::canvas_cmd::ImageUsageRenderTarget;
    d.consumerUsage = tovarin::canvas_cmd::ImageUsageSampled | tovarin::canvas_cmd::ImageUsageCopySource;
    return d;
}

} // namespace rhi::test
