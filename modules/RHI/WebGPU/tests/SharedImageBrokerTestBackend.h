#pragma once

// A broker back end for the broker's tests. With a device, each backing is a real texture of that
// device (the broker's bookkeeping decides when it is made and destroyed); without one, backings
// are plain ids, so that the concurrency tests can also run under ThreadSanitizer. It checks how
// the broker uses it: no two calls at once, no access to a destroyed backing, no backing destroyed
// while an access to it is live, no payload released twice. Knobs make each call fail on demand.

#include "rhi/SharedImageBroker.h"
#include "rhi/SharedImageBrokerBackend.h"
#include "rhi/WebGpu.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace rhi::test {

class TestBrokerBackend final : public SharedImageBrokerBackend {
public:
    struct Knobs {
        bool concurrentReads = false;
        std::optional<tovarin::canvas_cmd::ImageFailure> registerFailure;
        std::optional<tovarin::canvas_cmd::ImageFailure> allocateFailure;
        bool allocateZero = false;
        std::optional<BackendAccessFailure> beginFailure;
        std::optional<tovarin::canvas_cmd::ImageFailure> endFailure; // endAccess yields no fences
        bool endWithBinaryFence = false;                             // else a timeline point per consumer
        bool nativeClosed = false;
        std::uint64_t missingRetains = 0;
    };

    struct Payload {
        std::uint64_t backing = 0;
        std::uint64_t consumer = 0;
        std::vector<FencePoint> waits;
        bool ended = false;
    };

    explicit TestBrokerBackend(wgpu::Device device = {}) : device_(std::move(device)) {}
    ~TestBrokerBackend() override = default;

    void setKnobs(const Knobs& knobs);
    [[nodiscard]] Knobs knobs() const;

    Result<std::uint64_t> registerConsumer(const ConsumerRegistration& registration) override;
    void unregisterConsumer(std::uint64_t backendConsumer) override;
    Result<std::uint64_t> allocate(const tovarin::canvas_cmd::ImageDescriptor& descriptor) override;
    void destroy(std::uint64_t backing) override;
    os::Expected<std::uint64_t, BackendAccessFailure>
    beginAccess(std::uint64_t backing, const tovarin::canvas_cmd::ImageDescriptor& descriptor,
                const ImageConsumer& consumer, std::uint64_t backendConsumer,
                const std::vector<FencePoint>& waits) override;
    Result<std::vector<FencePoint>> endAccess(std::uint64_t payload) override;
    std::optional<std::uint64_t> importerPayload(std::uint64_t payload,
                                                 std::uint64_t backendConsumer) const override;
    bool nativeAccessClosed(std::uint64_t payload) const override;
    void retireFences(std::uint64_t backing, const std::vector<FencePoint>& fences) override;
    void updateFenceDependencies(std::uint64_t backing, const std::vector<FencePoint>& fences) override;
    std::uint64_t missingTimelineRetains() const override;
    void releasePayload(std::uint64_t payload) override;
    bool supportsConcurrentReads(std::uint64_t backing) const override;

    // What is alive at the back end now.
    [[nodiscard]] std::size_t liveBackings() const;
    [[nodiscard]] std::size_t livePayloads() const;
    [[nodiscard]] std::size_t liveConsumers() const;
    [[nodiscard]] std::uint64_t destroyedBackings() const;
    [[nodiscard]] std::optional<Payload> payload(std::uint64_t id) const;
    [[nodiscard]] wgpu::Texture texture(std::uint64_t backing) const;
    [[nodiscard]] std::vector<FencePoint> dependencies(std::uint64_t backing) const;
    [[nodiscard]] std::uint64_t dependencyUpdates() const;
    [[nodiscard]] std::vector<FencePoint> retiredFences() const;
    // Uses of the interface the broker promises never to make; the tests expect none.
    [[nodiscard]] std::vector<std::string> misuse() const;

private:
    // Counts overlapping calls: the broker enters its back end only under its own lock.
    class Entry {
    public:
        explicit Entry(const TestBrokerBackend& backend);
        ~Entry();

    private:
        const TestBrokerBackend& backend_;
    };
    void note(std::string text) const; // with mutex_ held

    wgpu::Device device_;
    mutable std::atomic<int> inside_{0};
    mutable std::mutex mutex_;
    Knobs knobs_;
    std::map<std::uint64_t, wgpu::Texture> backings_;
    std::map<std::uint64_t, Payload> payloads_;
    std::map<std::uint64_t, std::uint32_t> consumers_;
    std::map<std::uint64_t, std::vector<FencePoint>> dependencies_;
    std::vector<FencePoint> retired_;
    mutable std::vector<std::string> misuse_;
    std::uint64_t nextBacking_ = 1;
    std::uint64_t nextPayload_ = 1;
    std::uint64_t nextConsumer_ = 100;
    std::uint64_t nextFence_ = 1;
    std::uint64_t timelineValue_ = 0;
    std::uint64_t destroyed_ = 0;
    std::uint64_t dependencyUpdates_ = 0;
};

// A descriptor the broker accepts: an export-ready BGRA8 image of `producer` for (realm, canvas).
[[nodiscard]] tovarin::canvas_cmd::ImageDescriptor
imageDescriptor(std::uint64_t producer, std::uint64_t realm, std::uint64_t canvas, std::uint64_t generation,
                std::uint64_t sequence, std::uint32_t width = 16, std::uint32_t height = 16);

} // namespace rhi::test
