#pragma once

// Display edges: moments at which the display takes a new image, offered by a display-link producer
// (any thread) to a provider that latches the newest completed guest frame at each edge. The port
// and the publisher each keep a mutex; the publisher's is taken before the port's.

#include "tovarin/game_host/GuestRealmProvider.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tovarin::game_host {

inline constexpr std::uint8_t kDisplayEdgesAccepted = 2;

class HostDisplayEdgePort {
public:
    virtual ~HostDisplayEdgePort() = default;
    [[nodiscard]] virtual std::uint8_t availability() const = 0;
    virtual std::uint8_t offer(HostDisplayEdge edge) = 0;
    virtual std::uint8_t reset(HostDisplayEdgeResetReason reason) = 0;
};

// The host's port over its provider; answers 0 once the provider is detached.
class ProviderDisplayEdgePort final : public HostDisplayEdgePort {
public:
    explicit ProviderDisplayEdgePort(GuestRealmProvider* provider = nullptr) : provider_(provider) {}
    void detach();
    [[nodiscard]] std::uint8_t availability() const override;
    std::uint8_t offer(HostDisplayEdge edge) override;
    std::uint8_t reset(HostDisplayEdgeResetReason reason) override;

private:
    mutable std::mutex mutex_;
    GuestRealmProvider* provider_;
};

class HostDisplayEdgePublisher {
public:
    explicit HostDisplayEdgePublisher(std::shared_ptr<HostDisplayEdgePort> port) : port_(std::move(port)) {}
    [[nodiscard]] bool available() const;
    std::uint8_t offer(HostDisplayEdge edge);
    std::uint8_t reset(HostDisplayEdgeResetReason reason);

private:
    std::shared_ptr<HostDisplayEdgePort> port_;
    std::mutex mutex_;
    std::uint64_t lastOffered_ = 0;
};

struct CompletedGuestPresentation {
    std::uint64_t guestFrameId = 0;
    rhi::PresentedFrame frame;
};

// Picks, at each display edge, the newest guest frame completed for it. Owner thread.
class CompletedFramePresentationLatch {
public:
    struct Selection {
        std::uint8_t kind = 0; // 0 no edge to serve, 1 a frame selected, 2 the edge taken without a new frame
        std::uint64_t edge = 0;
        std::uint64_t currentGuestFrameId = 0;
        std::uint64_t droppedGuestFrameId = 0;
        std::optional<rhi::PresentedFrame> frame;
    };

    std::optional<std::uint64_t> publishCompleted(CompletedGuestPresentation presentation, std::uint64_t edge);
    std::uint64_t offerDisplayEdge();
    Selection selectAtDisplayEdge(std::uint64_t edge);
    std::uint64_t completeSelectedEdge();
    void resetDisplayEdges();
    void reset();
    [[nodiscard]] bool hasPendingDisplayEdge() const { return pendingEdge_ != 0; }
    [[nodiscard]] bool hasCompletedFrame() const { return held_.has_value(); }
    [[nodiscard]] std::uint64_t newestCompletedGuestFrameId() const { return held_ ? held_->presentation.guestFrameId : 0; }
    [[nodiscard]] std::uint64_t currentGuestFrameId() const { return currentGuestFrameId_; }

private:
    struct Held {
        CompletedGuestPresentation presentation;
        std::uint64_t edge = 0;
    };
    std::optional<Held> held_;
    std::uint64_t edgeCounter_ = 0;
    std::uint64_t pendingEdge_ = 0;
    std::uint64_t selectedEdge_ = 0;
    std::uint64_t currentGuestFrameId_ = 0;
};

// The host steady-clock time (ns) of a display-clock target; none when out of range.
[[nodiscard]] std::optional<std::uint64_t> mapDisplayTargetToHostNanoseconds(double displayNow, double displayTarget,
                                                                             std::uint64_t hostNowNanoseconds);

} // namespace tovarin::game_host
