#pragma once

// A script value on its way out of one realm and into another (or the same one), possibly on
// another thread and in another engine isolate.
//
// A ClonePacket is a read-only copy that may be read any number of times, by any realm, on any
// thread; copies share one payload. A TransferPacket is a one-time hand-over that also carries the
// contents of transferred array buffers; it has one owner at a time and is read at most once.
// What a payload holds is the engine's business; packets are made and read only through
// detail::PacketFactory.

#include <cstddef>
#include <memory>
#include <utility>

namespace tovarin::js_runtime {

namespace detail {

class PacketFactory;

// Engine payloads derive from these; they hold no data of their own.
class ClonePayload {
public:
    virtual ~ClonePayload() = default;
    // Bytes the payload holds, for queues that budget their memory.
    [[nodiscard]] virtual std::size_t byteSize() const noexcept { return 0; }

protected:
    ClonePayload() = default;
    ClonePayload(const ClonePayload&) = default;
    ClonePayload& operator=(const ClonePayload&) = default;
};

class TransferPayload {
public:
    virtual ~TransferPayload() = default;
    // Bytes the payload holds, transferred buffer contents included.
    [[nodiscard]] virtual std::size_t byteSize() const noexcept { return 0; }

protected:
    TransferPayload() = default;
    TransferPayload(const TransferPayload&) = default;
    TransferPayload& operator=(const TransferPayload&) = default;
};

} // namespace detail

class ClonePacket {
public:
    ClonePacket() = default;
    ClonePacket(const ClonePacket&) = default;
    ClonePacket(ClonePacket&& other) noexcept = default;
    ClonePacket& operator=(const ClonePacket&) = default;
    ClonePacket& operator=(ClonePacket&& other) noexcept = default;
    ~ClonePacket() = default;

    explicit operator bool() const noexcept { return payload_ != nullptr; }
    [[nodiscard]] std::size_t byteSize() const noexcept { return payload_ ? payload_->byteSize() : 0; }

private:
    friend class detail::PacketFactory;
    explicit ClonePacket(std::shared_ptr<const detail::ClonePayload> payload) noexcept
        : payload_(std::move(payload)) {}

    std::shared_ptr<const detail::ClonePayload> payload_;
};

class TransferPacket {
public:
    TransferPacket() = default;
    TransferPacket(TransferPacket&&) noexcept = default;
    TransferPacket& operator=(TransferPacket&&) noexcept = default;
    TransferPacket(const TransferPacket&) = delete;
    TransferPacket& operator=(const TransferPacket&) = delete;
    // An unread packet releases what its payload holds (for transferred buffers: their contents).
    ~TransferPacket() = default;

    explicit operator bool() const noexcept { return payload_ != nullptr; }
    [[nodiscard]] std::size_t byteSize() const noexcept { return payload_ ? payload_->byteSize() : 0; }

private:
    friend class detail::PacketFactory;
    explicit TransferPacket(std::unique_ptr<detail::TransferPayload> payload) noexcept
        : payload_(std::move(payload)) {}

    std::unique_ptr<detail::TransferPayload> payload_;
};

} // namespace tovarin::js_runtime
