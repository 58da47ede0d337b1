#pragma once

// What the shared-image broker asks of the GPU side: the records that cross between the broker,
// its back end and the consumers, and the back-end interface itself. The broker owns no GPU object;
// every allocation, access and fence export goes through a SharedImageBrokerBackend.
//
// Threads: the broker calls its back end only under its own state lock, so a back end is never
// entered concurrently by one broker. A back end must not call back into the broker.

#include "os/Expected.h"
#include "rhi/FencePoint.h"

#include <array>
#include <cstdint>
#include <optional>
#include <tovarin/canvas_cmd/ImageDescriptor.h>
#include <tovarin/canvas_cmd/ImageFailure.h>
#include <vector>

namespace rhi {

// The interface a consumer reads through; the back end keys its importers by it. Other values
// name importers registered with the back end.
enum class ConsumerApi : std::uint8_t {
    WebGpu = 0, // a WebGPU device of this process, such as the compositor's
    WebGl = 3,
};

// One reader of an image version, as passed to a read and to the back end's access.
struct ImageConsumer {
    std::uint64_t realm = 0;
    std::uint64_t consumerId = 0;  // issued by the broker's registerConsumer
    std::uint64_t deviceToken = 0; // the consumer device; the queue token of its submissions
    ConsumerApi api = ConsumerApi::WebGpu;
    std::uint32_t usage = 0; // canvas_cmd::ImageUsage* bits; all must be in the version's consumer usage
};

// The producer device as its back end identifies it; all zero means none. Opaque to the broker.
struct DeviceIdentity {
    std::array<std::uint8_t, 16> reserved{}; // left zero
    std::array<std::uint8_t, 16> deviceUUID{};
    std::array<std::uint8_t, 16> driverUUID{};
    friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};
static_assert(sizeof(DeviceIdentity) == 48);

// What a consumer registers with. The broker stores it whole and hands it to the back end.
struct ConsumerRegistration {
    ConsumerApi api = ConsumerApi::WebGpu;
    std::uint64_t realm = 0;
    // The back end's key of the consumer: for WebGpu the consumer device's token at the back end,
    // for an importer a key that the importer understands.
    std::uint64_t deviceToken = 0;
    DeviceIdentity producerIdentity; // what the consumer expects, as the back end reported it
};

// Why a back-end access could not begin; a fence failure poisons the slot's fences.
struct BackendAccessFailure {
    tovarin::canvas_cmd::ImageFailure failure = tovarin::canvas_cmd::ImageFailure::None;
    bool fenceFailure = false;
};

class SharedImageBrokerBackend {
public:
    template <typename T> using Result = os::Expected<T, tovarin::canvas_cmd::ImageFailure>;

    virtual ~SharedImageBrokerBackend() = default;

    // A back-end consumer id, or why the consumer cannot read this producer's images.
    virtual Result<std::uint64_t> registerConsumer(const ConsumerRegistration& registration) = 0;
    virtual void unregisterConsumer(std::uint64_t backendConsumer) = 0;
    // A backing id; an id of 0 counts as a failure.
    virtual Result<std::uint64_t> allocate(const tovarin::canvas_cmd::ImageDescriptor& descriptor) = 0;
    virtual void destroy(std::uint64_t backing) = 0;
    // Opens the consumer's access to the backing after `waits`; the result is the access's payload.
    virtual os::Expected<std::uint64_t, BackendAccessFailure>
    beginAccess(std::uint64_t backing, const tovarin::canvas_cmd::ImageDescriptor& descriptor,
                const ImageConsumer& consumer, std::uint64_t backendConsumer,
                const std::vector<FencePoint>& waits) = 0;
    // The fences that signal the end of the access, or a failure when none could be produced.
    virtual Result<std::vector<FencePoint>> endAccess(std::uint64_t payload) = 0;
    // The value the consumer's importer needs for the access, if any.
    virtual std::optional<std::uint64_t> importerPayload(std::uint64_t /*payload*/,
                                                         std::uint64_t /*backendConsumer*/) const {
        return std::nullopt;
    }
    // Whether the consumer-side native access of a payload is closed.
    virtual bool nativeAccessClosed(std::uint64_t /*payload*/) const { return false; }
    // The fences of an erased version will never be waited through the broker again.
    virtual void retireFences(std::uint64_t /*backing*/, const std::vector<FencePoint>& /*fences*/) {}
    // The full list of fences that guard the backing now.
    virtual void updateFenceDependencies(std::uint64_t /*backing*/,
                                         const std::vector<FencePoint>& /*fences*/) {}
    // A diagnostic count shown in the broker's statistics.
    virtual std::uint64_t missingTimelineRetains() const { return 0; }
    // Frees what beginAccess created for the payload.
    virtual void releasePayload(std::uint64_t payload) = 0;
    // Whether several reads of the backing may be open at once.
    virtual bool supportsConcurrentReads(std::uint64_t /*backing*/) const { return false; }
};

} // namespace rhi
