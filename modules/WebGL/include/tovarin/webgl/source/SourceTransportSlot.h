#pragma once

// Where a realm publishes its current texture-source transport, and how the transport of sessions
// on ANGLE's Vulkan back end is built: a GL importer's copier and sync driver, and a broker
// factory that registers each session as a source owner before reading through the shared-image
// broker under that owner's device identity.

#include "tovarin/webgl/source/SourceTransport.h"

#include <memory>
#include <mutex>

namespace rhi {
class SharedImageBroker;
}

namespace tovarin::webgl {

class GlSourceVulkan;

class SourceTransportSlot {
public:
    void publish(std::shared_ptr<const SourceTransport> transport) {
        const std::lock_guard lock(mutex_);
        transport_ = std::move(transport);
    }
    [[nodiscard]] std::shared_ptr<const SourceTransport> current() const {
        const std::lock_guard lock(mutex_);
        return transport_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const SourceTransport> transport_;
};

// A transport over `importer` whose brokers read from `imageBroker` for the realm `realmEpoch`.
[[nodiscard]] std::shared_ptr<const SourceTransport>
makeVulkanSourceTransport(std::shared_ptr<TexSourceProvider> provider, std::shared_ptr<rhi::SharedImageBroker> imageBroker,
                          std::shared_ptr<GlSourceVulkan> importer, std::uint64_t realmEpoch,
                          std::shared_ptr<SourceTransportCounters> counters,
                          std::shared_ptr<SourceRealmRetirement> realmRetirement);

} // namespace tovarin::webgl
