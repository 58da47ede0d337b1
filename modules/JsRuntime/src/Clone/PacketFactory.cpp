#include "tovarin/js_runtime/detail/PacketFactory.h"

#include <stdexcept>

namespace tovarin::js_runtime::detail {

ClonePacket PacketFactory::clone(std::shared_ptr<const ClonePayload> payload) {
    if (!payload) {
        throw std::invalid_argument("Clone packet payload is empty");
    }
    return ClonePacket(std::move(payload));
}

TransferPacket PacketFactory::transfer(std::unique_ptr<TransferPayload> payload) {
    if (!payload) {
        throw std::invalid_argument("Transfer packet payload is empty");
    }
    return TransferPacket(std::move(payload));
}

} // namespace tovarin::js_runtime::detail
