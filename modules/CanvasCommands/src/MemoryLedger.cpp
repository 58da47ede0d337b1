/*
 * Keeps running byte totals, overall and per category, behind one mutex, and hands out move-only
 * style handles that give their bytes back when destroyed. Each handle holds a shared pointer to
 * its ledger, so the ledger outlives the handles charged to it. Bytes enter through the two
 * charging methods, change through adjust and leave through release.
 */
#include "tovarin/canvas_cmd/MemoryLedger.h"

#include <stdexcept>
#include <utility>

namespace tovarin::canvas_cmd {

RealmMemoryLedger::RealmMemoryLedger(std::uint64_t limit, std::uint64_t secondLimit, std::uint64_t thirdLimit) noexcept {
    figures_.limit = limit;
    figures_.secondLimit = secondLimit;
    figures_.thirdLimit = thirdLimit;
}

// Counts the bytes without consulting the limits. The ledger must already be owned by a
// shared_ptr, or shared_from_this throws before any figure changes.
RealmMemoryLedger::Charge RealmMemoryLedger::charge(MemoryCategory category, std::uint64_t bytes) {
    const auto index = static_cast<std::size_t>(category);
    if (index >= kMemoryCategoryCount) {
        throw std::invalid_argument("Invalid memory ledger category");
    }
    std::shared_ptr<RealmMemoryLedger> self = shared_from_this();
    {
        std::lock_guard lock(mutex_);
        figures_.categories[index] += bytes;
        figures_.total += bytes;
    }
    return Charge(std::move(self), category, bytes);
}

std::optional<RealmMemoryLedger::Charge> RealmMemoryLedger::chargeWithinLimits(MemoryCategory category,
                                                                              std::uint64_t bytes) {
    const auto index = static_cast<std::size_t>(category);
    if (index >= kMemoryCategoryCount) {
        throw std::invalid_argument("Invalid memory ledger category");
    }
    std::shared_ptr<RealmMemoryLedger> self = shared_from_this();
    std::lock_guard lock(mutex_);
    // Testing bytes against the limit first keeps the subtraction from wrapping. With limit 100
    // and total 90, a charge of 20 is refused because 90 > 80.
    const bool overall = bytes > figures_.limit || figures_.total > figures_.limit - bytes;
    // A sum smaller than bytes means the category addition wrapped, which also counts as over the
    // limit.
    const bool second = figures_.categories[index] + bytes > figures_.secondLimit ||
                        figures_.categories[index] + bytes < bytes;
    if (overall || second) {
        ++figures_.refusedCharges;
        return std::nullopt;
    }
    figures_.categories[index] += bytes;
    figures_.total += bytes;
    // Built while the mutex is held. The moved-from temporary has no bytes left, so its destructor
    // does not try to lock again.
    return Charge(std::move(self), category, bytes);
}

void RealmMemoryLedger::noteRefusedCharge() noexcept {
    std::lock_guard lock(mutex_);
    ++figures_.refusedCharges;
}

MemoryLedgerFigures RealmMemoryLedger::figures() const {
    std::lock_guard lock(mutex_);
    return figures_;
}

RealmMemoryLedger::Charge::Charge(Charge&& other) noexcept
    : ledger_(std::move(other.ledger_)), category_(other.category_), bytes_(std::exchange(other.bytes_, 0)) {}

// Gives back the current charge before taking over the other one.
RealmMemoryLedger::Charge& RealmMemoryLedger::Charge::operator=(Charge&& other) noexcept {
    if (this != &other) {
        release();
        ledger_ = std::move(other.ledger_);
        category_ = other.category_;
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

RealmMemoryLedger::Charge::~Charge() { release(); }

void RealmMemoryLedger::Charge::adjust(std::uint64_t bytes) noexcept {
    if (!ledger_ || bytes == bytes_) {
        return;
    }
    std::lock_guard lock(ledger_->mutex_);
    // Shrinking relies on unsigned wraparound: going from 10 to 4 gives 2^64 - 6, and adding that
    // lowers the totals by 6.
    const std::uint64_t difference = bytes - bytes_;
    ledger_->figures_.categories[static_cast<std::size_t>(category_)] += difference;
    ledger_->figures_.total += difference;
    bytes_ = bytes;
}

void RealmMemoryLedger::Charge::release() noexcept {
    if (ledger_ && bytes_ != 0) {
        std::lock_guard lock(ledger_->mutex_);
        ledger_->figures_.categories[static_cast<std::size_t>(category_)] -= bytes_;
        ledger_->figures_.total -= bytes_;
    }
    // Dropped after the lock's scope ends, since this may be the last reference and destroy the
    // mutex. A second release then does nothing.
    ledger_.reset();
    bytes_ = 0;
}

} // namespace tovarin::canvas_cmd
