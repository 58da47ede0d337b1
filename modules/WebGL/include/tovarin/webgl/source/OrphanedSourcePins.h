#pragma once

// The process-wide table of read pins of GPU texture-source uploads. Each prepared upload reserves
// a slot holding its state; a slot whose read was not ended when its context, realm or binding
// went away is retained (an orphaned pin), and a retry revokes the consumers of retained pins at
// their brokers and frees the slots. The table outlives every context and realm.

#include "tovarin/webgl/source/GpuUploadRecords.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tovarin::webgl {

class OrphanedSourcePins {
public:
    static constexpr std::size_t kSlots = 4096;
    static constexpr std::chrono::milliseconds kRetryDelay{100};

    struct BrokerActivity {
        std::uint64_t count = 0;
        bool armed = false;
        std::chrono::steady_clock::time_point retryAt{};
    };

    [[nodiscard]] static OrphanedSourcePins& instance();

    // False when every slot is taken (the upload then takes the CPU road).
    [[nodiscard]] bool reserve(const std::shared_ptr<GpuUploadState>& state);
    // Marks the state's pin orphaned; never throws.
    void retain(const std::shared_ptr<GpuUploadState>& state) noexcept;
    void release(const std::shared_ptr<GpuUploadState>& state);
    // Revokes the consumers of retained pins (of `broker`, or all); a throttled retry tries a
    // broker only when due. True while retained pins remain.
    bool retry(const SourceReadBroker* broker, bool throttled);
    // Whether `broker` has retained pins.
    [[nodiscard]] bool hasRetained(const SourceReadBroker* broker);
    [[nodiscard]] std::size_t slotsInUseForTesting();

    // The clock retries read; tests move it.
    void setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock);

private:
    struct Slot {
        std::shared_ptr<GpuUploadState> state;
        bool retained = false;
        bool failureCounted = false;
    };

    OrphanedSourcePins();
    Slot* find(const GpuUploadState* state);
    void forget(const SourceReadBroker* broker);
    std::chrono::steady_clock::time_point now() const;

    std::mutex mutex_;
    std::atomic<std::uint64_t> retainedTotal_{0};
    std::unordered_map<const SourceReadBroker*, BrokerActivity> activity_;
    bool activityIndexValid_ = true;
    std::array<Slot, kSlots> slots_{};
    std::function<std::chrono::steady_clock::time_point()> clock_;
};

// An unthrottled retry, for any caller.
bool retryOrphanedSourcePins(const SourceReadBroker* broker);

} // namespace tovarin::webgl
