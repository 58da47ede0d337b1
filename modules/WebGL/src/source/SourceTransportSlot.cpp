/*
 * Wires one Vulkan transport object into a SourceTransport, where it serves as copier, as sync
 * driver and, through the captured broker factory, as the place where a session is registered as
 * owner. The parts share ownership, so the Vulkan object lives as long as any of them holds it.
 */
#include "tovarin/webgl/source/SourceTransportSlot.h"

#include "tovarin/webgl/source/GlSourceVulkanTransport.h"
#include "tovarin/webgl/source/SourceReadBroker.h"

namespace tovarin::webgl {

std::shared_ptr<const SourceTransport>
makeVulkanSourceTransport(std::shared_ptr<TexSourceProvider> provider, std::shared_ptr<rhi::SharedImageBroker> imageBroker,
                          std::shared_ptr<GlSourceVulkan> importer, std::uint64_t realmEpoch,
                          std::shared_ptr<SourceTransportCounters> counters,
                          std::shared_ptr<SourceRealmRetirement> realmRetirement) {
    // Counters are copied here because the same pointer is moved into the transport further down;
    // moving it here would leave that field null.
    auto vulkan = std::make_shared<GlSourceVulkanTransport>(std::move(importer), counters);
    auto transport = std::make_shared<SourceTransport>();
    transport->provider = std::move(provider);
    transport->brokerFactory = [vulkan, imageBroker = std::move(imageBroker), realmEpoch](
                                   GuestGlSession& session, std::uint64_t generation) -> std::shared_ptr<SourceReadBroker> {
        const std::optional<rhi::DeviceIdentity> identity = vulkan->registerOwner(session, generation);
        // Without an identity no consumer can be registered, so the factory answers null and
        // callers have to test for it.
        if (!identity) {
            return nullptr;
        }
        rhi::ConsumerRegistration registration;
        registration.api = rhi::ConsumerApi::WebGl;
        registration.realm = realmEpoch;
        registration.deviceToken = generation;
        registration.producerIdentity = *identity;
        return std::make_shared<SourceReadBrokerAdapter>(imageBroker, registration, generation);
    };
    transport->copier = vulkan;
    transport->syncDriver = vulkan;
    transport->counters = std::move(counters);
    transport->realmRetirement = std::move(realmRetirement);
    return transport;
}

} // namespace tovarin::webgl
