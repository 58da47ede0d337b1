/*
 * Keeps upload states alive in a table of slots until the broker accepts the revocation of their
 * consumer. A state enters through reserve, is marked by retain, and leaves through release or a
 * successful retry. One mutex guards the slots and the per-broker index, while an atomic total
 * lets hasRetained and retry answer without locking when nothing is retained.
 * SourceRealmRetirement works apart from the table: it collects brokers and realm epochs and
 * retires them in its destructor.
 */
#include "tovarin/webgl/source/OrphanedSourcePins.h"

#include "tovarin/webgl/source/SourceReadBroker.h"
#include "tovarin/webgl/source/SourceTransport.h"
#include "tovarin/webgl/TextureSource.h"

#include <vector>

namespace tovarin::webgl {

GpuUploadState::GpuUploadState() = default;

// Pairs each broker with each collected epoch, since the two are stored apart: 2 brokers and 2
// epochs give 4 calls. The try sits inside both loops, so one throwing call neither skips the
// others nor escapes the destructor, which would end the process.
SourceRealmRetirement::~SourceRealmRetirement() {
    for (const auto& broker : brokers_) {
        for (const std::uint64_t epoch : epochs_) {
            try {
                broker->retireRealm(epoch);
            } catch (...) {
            }
        }
    }
}

void SourceRealmRetirement::add(const std::shared_ptr<SourceReadBroker>& broker) {
    if (!broker) {
        return;
    }
    const std::lock_guard lock(mutex_);
    brokers_.push_back(broker);
    // A broker reporting epoch 0 adds no epoch but stays listed, so it is still called with the
    // epochs of the others.
    if (const std::uint64_t epoch = broker->registeredRealmEpoch(); epoch != 0) {
        epochs_.insert(epoch);
    }
}

std::vector<std::shared_ptr<SourceReadBroker>> SourceRealmRetirement::brokerList() const {
    const std::lock_guard lock(mutex_);
    return brokers_;
}

OrphanedSourcePins::OrphanedSourcePins() { activity_.max_load_factor(1.0f); }

OrphanedSourcePins& OrphanedSourcePins::instance() {
    // Never destroyed: GL threads and destructors may reach it until the process ends.
    static OrphanedSourcePins* table = new OrphanedSourcePins();
    return *table;
}

void OrphanedSourcePins::setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock) {
    const std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

// Reads clock_ without locking, so the caller must already hold mutex_, as retry does.
std::chrono::steady_clock::time_point OrphanedSourcePins::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// The caller must hold mutex_ for as long as it uses the returned pointer. A null state would
// match the first empty slot, which is why retain and release turn null away first.
OrphanedSourcePins::Slot* OrphanedSourcePins::find(const GpuUploadState* state) {
    for (Slot& slot : slots_) {
        if (slot.state.get() == state) {
            return &slot;
        }
    }
    return nullptr;
}

// Takes the first empty slot and returns false when none is left. Duplicates are not looked for: a
// state reserved twice fills two slots, and find only ever reaches the first.
bool OrphanedSourcePins::reserve(const std::shared_ptr<GpuUploadState>& state) {
    if (!state) {
        return false;
    }
    const std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
        if (!slot.state) {
            slot = Slot{state, false, false};
            return true;
        }
    }
    return false;
}

// Needs an earlier reserve; a state without a slot is ignored. A repeated call changes nothing, so
// the totals rise once per slot.
void OrphanedSourcePins::retain(const std::shared_ptr<GpuUploadState>& state) noexcept {
    if (!state) {
        return;
    }
    const std::lock_guard lock(mutex_);
    Slot* slot = find(state.get());
    if (slot == nullptr || slot->retained) {
        return;
    }
    slot->retained = true;
    retainedTotal_.fetch_add(1, std::memory_order_relaxed);
    // The map may have to allocate. If that throws, the slot is already marked, and lookups fall
    // back from the index to scanning the slots.
    try {
        BrokerActivity& activity = activity_[state->broker.get()];
        ++activity.count;
        activity.armed = true;
    } catch (...) {
        activityIndexValid_ = false;
    }
}

// Runs under the caller's lock. The entry is erased at zero, so a missing entry means that the
// broker has nothing retained, and its retry time goes with it.
void OrphanedSourcePins::forget(const SourceReadBroker* broker) {
    const auto found = activity_.find(broker);
    if (found != activity_.end() && --found->second.count == 0) {
        activity_.erase(found);
    }
}

void OrphanedSourcePins::release(const std::shared_ptr<GpuUploadState>& state) {
    if (!state) {
        return;
    }
    // Declared outside the locked scope so that, if the slot held the last reference, the state is
    // destroyed after the mutex is released.
    std::shared_ptr<GpuUploadState> dropped;
    {
        const std::lock_guard lock(mutex_);
        Slot* slot = find(state.get());
        if (slot == nullptr) {
            return;
        }
        // A slot that was reserved but not retained was never counted, so there is nothing to
        // subtract for it.
        if (slot->retained) {
            retainedTotal_.fetch_sub(1, std::memory_order_relaxed);
            forget(state->broker.get());
        }
        dropped = std::move(slot->state);
        *slot = Slot{};
    }
}

bool OrphanedSourcePins::hasRetained(const SourceReadBroker* broker) {
    if (retainedTotal_.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    const std::lock_guard lock(mutex_);
    if (activityIndexValid_) {
        const auto found = activity_.find(broker);
        return found != activity_.end() && found->second.count > 0;
    }
    for (const Slot& slot : slots_) {
        if (slot.retained && slot.state->broker.get() == broker) {
            return true;
        }
    }
    return false;
}

// Returns whether matching states are still retained. A null broker means every broker, and then
// throttling does not apply.
bool OrphanedSourcePins::retry(const SourceReadBroker* broker, bool throttled) {
    if (retainedTotal_.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    std::vector<std::shared_ptr<GpuUploadState>> released;
    bool remaining = false;
    {
        const std::lock_guard lock(mutex_);
        const auto current = now();
        if (broker != nullptr && activityIndexValid_) {
            const auto found = activity_.find(broker);
            if (found == activity_.end()) {
                return false;
            }
            // After a failure at time t, throttled calls before t + kRetryDelay return true
            // without trying the broker, while an unthrottled call goes straight on.
            if (throttled && (!found->second.armed || current < found->second.retryAt)) {
                return true;
            }
            // Only a failed attempt below, or a new retain, arms the broker again.
            found->second.armed = false;
        }
        released.reserve(kSlots);
        for (Slot& slot : slots_) {
            if (!slot.retained || (broker != nullptr && slot.state->broker.get() != broker)) {
                continue;
            }
            GpuUploadState& state = *slot.state;
            bool revoked = false;
            if (state.broker) {
                try {
                    revoked = state.broker->revokeConsumerOnce(state.consumer, SourceLossProof::readsLost);
                } catch (...) {
                    revoked = false;
                }
            }
            if (revoked) {
                state.revoked.store(true, std::memory_order_release);
                slot.retained = false;
                retainedTotal_.fetch_sub(1, std::memory_order_relaxed);
                forget(state.broker.get());
                // The state moves out before the slot is reset; otherwise the reset could destroy
                // it while the mutex is held.
                released.push_back(std::move(slot.state));
                slot = Slot{};
                continue;
            }
            // Counted once per slot, however often it is retried: five failed attempts add 1.
            if (!slot.failureCounted) {
                if (state.counters) {
                    state.counters->sourceCleanupFailures.fetch_add(1, std::memory_order_relaxed);
                }
                slot.failureCounted = true;
            }
            if (broker != nullptr && activityIndexValid_) {
                BrokerActivity& activity = activity_[broker];
                activity.armed = true;
                activity.retryAt = current + kRetryDelay;
            }
        }
        for (const Slot& slot : slots_) {
            if (slot.retained && (broker == nullptr || slot.state->broker.get() == broker)) {
                remaining = true;
                break;
            }
        }
    }
    // The states' destruction may call into brokers: never under the table's mutex.
    released.clear();
    return remaining;
}

std::size_t OrphanedSourcePins::slotsInUseForTesting() {
    const std::lock_guard lock(mutex_);
    std::size_t used = 0;
    for (const Slot& slot : slots_) {
        used += slot.state ? 1 : 0;
    }
    return used;
}

bool retryOrphanedSourcePins(const SourceReadBroker* broker) {
    return OrphanedSourcePins::instance().retry(broker, false);
}

} // namespace tovarin::webgl
