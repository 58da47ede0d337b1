#pragma once

// The only way into and out of clone and transfer packets; used by the engine side.

#include "tovarin/js_runtime/ClonePacket.h"

#include <memory>
#include <utility>

namespace tovarin::js_runtime::detail {

class PacketFactory {
public:
    PacketFactory() = delete;

    // Throws std::invalid_argument "Clone packet payload is empty" for an empty pointer.
    static ClonePacket clone(std::shared_ptr<const ClonePayload> payload);
    // Throws std::invalid_argument "Transfer packet payload is empty" for an empty pointer.
    static TransferPacket transfer(std::unique_ptr<TransferPayload> payload);

    // The packet keeps its payload; a copy of the pointer keeps it alive across a read.
    static const std::shared_ptr<const ClonePayload>& payload(const ClonePacket& packet) noexcept {
        return packet.payload_;
    }
    // Borrowed; the packet keeps it.
    static TransferPayload* payload(const TransferPacket& packet) noexcept { return packet.payload_.get(); }
    // Takes the payload out; the packet is empty afterwards.
    static std::unique_ptr<TransferPayload> consume(TransferPacket& packet) noexcept {
        return std::move(packet.payload_);
    }
};

} // namespace tovarin::js_runtime::detail
