/*
 * Serves 32-bit addresses out of one anonymous memory mapping, split into a script region and an
 * engine region, and keeps freed blocks of pooled layouts ready for reuse. A request takes a kept
 * block from its pool if there is one, and otherwise searches the first-fit range of its region; a
 * new block gets a record, an entry in the address-ordered map and one in the hash index. A
 * record's generation is non-zero while its block is live, so a handle of address, record and
 * generation goes stale when the block is freed. The heap's state changes under one mutex, and the
 * functions ending in Locked expect the caller to hold it.
 */
#include "tovarin/jolt_binding/ArenaHeap.h"

#include "os/Switches.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sys/mman.h>

namespace tovarin::jolt_binding {

namespace {

constexpr std::size_t kMinArenaBytes = std::size_t{16} << 20;
// One GiB is 0x40000000, so an address, and an address plus a block's size, stay well inside the
// 32 bits that records and handles use.
constexpr std::size_t kMaxArenaBytes = std::size_t{1} << 30;
constexpr std::size_t kDefaultArenaBytes = std::size_t{512} << 20;
// Records are made in chunks that do not move, because handles, pools and both indexes hold plain
// pointers to them.
constexpr std::size_t kRecordChunk = 4096;

// Starts at 1 because a LastTaken with serial 0 means that the thread has taken nothing yet.
std::atomic<std::uint64_t> gNextArenaSerial{1};

// The block a thread took last, by its arena's serial (0: none).
struct LastTaken {
    std::uint64_t arena = 0;
    ArenaHeap::Allocation block;
};
// The initial-exec model reads the variable at a fixed offset from the thread pointer, without a
// lookup call. It needs room in the static thread-local block when the library is loaded.
thread_local LastTaken t_lastTaken [[gnu::tls_model("initial-exec")]];

std::size_t configuredArenaBytes() {
    const char* text = ::os::readSwitch("TOVARIN_JOLT_ARENA_BYTES");
    if (text == nullptr)
        return kDefaultArenaBytes;
    // Rounding down cannot go below the minimum, which is itself a multiple of 4096: 16777217
    // becomes 16777216.
    return ArenaHeap::parseArenaBytes(text) & ~std::size_t{4095}; // whole pages, a multiple of every view's element
}

} // namespace

// An empty or inverted range gets no free block, so each allocation from it returns nullopt.
FirstFitRange::FirstFitRange(std::uint32_t begin, std::uint32_t end) {
    if (end > begin)
        insertFree(begin, end - begin);
}

// Rounds the base-2 logarithm down: class c holds sizes from 2^c to 2^(c+1)-1, so 16 and 31 both
// give 4 and 32 gives 5. Size 0 shares class 0 with size 1.
unsigned FirstFitRange::sizeClass(std::uint64_t size) noexcept {
    return size == 0 ? 0u : static_cast<unsigned>(std::bit_width(size) - 1);
}

// Free blocks are held twice, by address with their size and by size class in address order. Both
// entries are made and removed together, since allocate looks up a class entry's size in the
// address map.
void FirstFitRange::insertFree(std::uint32_t address, std::uint32_t size) {
    m_byAddress.emplace(address, size);
    m_classes[sizeClass(size)].insert(address);
}

void FirstFitRange::eraseFree(std::map<std::uint32_t, std::uint32_t>::iterator block) {
    // The class entry goes first, because its key is read through the iterator that the next line
    // invalidates.
    m_classes[sizeClass(block->second)].erase(block->first);
    m_byAddress.erase(block);
}

namespace {
// Sizes round up to 16 bytes so a freed block is reusable by any common alignment.
std::size_t roundedSize(std::size_t size) {
    // Sizes 0 and 1 give 16, 16 stays 16, and 17 gives 32.
    return ((size == 0 ? 1 : size) + 15) & ~std::size_t{15};
}
} // namespace

std::optional<std::uint32_t> FirstFitRange::allocate(std::uint32_t size, std::uint32_t alignment) {
    // The worst case: a block of this size fits wherever it starts. For 32 bytes aligned to 16 it
    // is 47. The sum is made in 64 bits so that large requests do not wrap.
    const std::uint64_t need = std::uint64_t{size} + alignment - 1;
    const auto fits = [&](std::uint32_t address, std::uint32_t blockSize) {
        const std::uint64_t aligned = (std::uint64_t{address} + alignment - 1) & ~std::uint64_t{alignment - 1};
        return aligned + size <= std::uint64_t{address} + blockSize;
    };
    // Every block of a class whose smallest size covers `need` fits: the lowest such head wins
    // among those classes. Smaller classes may hold blocks that fit too, found by an address-
    // ordered scan that stops at the best address so far, so the choice stays first-fit.
    std::optional<std::uint32_t> best;
    // The base-2 logarithm of `need` rounded up. For a need of 47, bit_width(46) is 6, so blocks
    // of 64 bytes and more are sure to fit; blocks of 32 to 63 bytes have to be checked one by
    // one.
    const unsigned sure = need <= 1 ? 0u : static_cast<unsigned>(std::bit_width(need - 1));
    for (unsigned c = sure; c < 33; ++c) {
        if (!m_classes[c].empty() && (!best || *m_classes[c].begin() < *best))
            best = *m_classes[c].begin();
    }
    // Starts at the class of the bare size, as blocks of lower classes are too small even when
    // their start is already aligned.
    for (unsigned c = sizeClass(size); c < sure && c < 33; ++c) {
        for (const std::uint32_t address : m_classes[c]) {
            if (best && address > *best)
                break;
            if (fits(address, m_byAddress.at(address))) {
                best = address;
                break;
            }
        }
    }
    if (!best)
        return std::nullopt;
    auto block = m_byAddress.find(*best);
    const std::uint32_t start = block->first;
    const std::uint32_t blockSize = block->second;
    const std::uint32_t aligned = static_cast<std::uint32_t>((std::uint64_t{start} + alignment - 1) & ~std::uint64_t{alignment - 1});
    // The old block leaves the indexes before its remains go in, since the leading remainder
    // reuses its start address as the map key. Start and size were copied because this invalidates
    // the iterator.
    eraseFree(block);
    if (aligned > start)
        insertFree(start, aligned - start);
    // What lies behind the aligned piece becomes a free block again. Taking 64 bytes aligned to 64
    // from 1024 bytes at 16 returns 64, leaving 48 bytes free at 16 and 912 at 128.
    const std::uint64_t tail = std::uint64_t{start} + blockSize - (std::uint64_t{aligned} + size);
    if (tail > 0)
        insertFree(aligned + size, static_cast<std::uint32_t>(tail));
    return aligned;
}

// Merges the freed range with the free neighbours that touch it, so that two free blocks are not
// left side by side. With 16..32 and 48..64 free, releasing 32..48 leaves one block of 48 bytes at
// 16. The size must be the rounded one the range handed out.
void FirstFitRange::release(std::uint32_t address, std::uint32_t size) {
    std::uint32_t start = address;
    std::uint64_t end = std::uint64_t{address} + size;
    auto next = m_byAddress.lower_bound(address);
    if (next != m_byAddress.begin()) {
        auto previous = std::prev(next);
        if (std::uint64_t{previous->first} + previous->second == start) {
            start = previous->first;
            eraseFree(previous);
        }
    }
    next = m_byAddress.lower_bound(address);
    if (next != m_byAddress.end() && next->first == end) {
        end += next->second;
        eraseFree(next);
    }
    insertFree(start, static_cast<std::uint32_t>(end - start));
}

void ArenaBlockStarts::insert(ArenaAllocationRecord* record) {
    // At most half the slots are filled, so a probe always meets an empty slot and ends. An empty
    // table grows to 1024 slots on the first insert, and the 513th entry doubles it.
    if ((m_count + 1) * 2 > m_slots.size())
        grow();
    std::size_t i = slotOf(record->address);
    while (m_slots[i].record != nullptr)
        i = (i + 1) & m_mask;
    m_slots[i] = Slot{record->address, record};
    ++m_count;
}

void ArenaBlockStarts::erase(std::uint32_t address) noexcept {
    if (m_slots.empty())
        return;
    std::size_t hole = slotOf(address);
    while (m_slots[hole].record != nullptr && m_slots[hole].address != address)
        hole = (hole + 1) & m_mask;
    if (m_slots[hole].record == nullptr)
        return;
    // Later entries of the probe run move back into the hole, so no lookup stops early at it.
    for (std::size_t next = (hole + 1) & m_mask; m_slots[next].record != nullptr;
         next = (next + 1) & m_mask) {
        const std::size_t home = slotOf(m_slots[next].address);
        // Distances are taken modulo the table size. The entry may move when its home slot is at
        // or before the hole. With the hole at 5 and the entry at 7, home 4 moves (3 >= 2) and
        // home 6 stays (1 < 2), since at 5 its lookup would miss it.
        if (((next - home) & m_mask) >= ((next - hole) & m_mask)) {
            m_slots[hole] = m_slots[next];
            hole = next;
        }
    }
    m_slots[hole] = Slot{};
    --m_count;
}

void ArenaBlockStarts::grow() {
    std::vector<Slot> old = std::move(m_slots);
    // Sizes stay powers of two, which the mask needs. Entries are placed anew because their slot
    // depends on the mask, and the doubled table cannot grow again while they are put in.
    m_slots.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    m_mask = m_slots.size() - 1;
    m_count = 0;
    for (const Slot& slot : old) {
        if (slot.record != nullptr)
            insert(slot.record);
    }
}

std::size_t ArenaHeap::parseArenaBytes(std::string_view text) {
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    // Checked first so that signs, spaces and suffixes are refused: "16777216" passes, "+16777216"
    // and "16MB" do not. A number too large for size_t fails in from_chars and ends in the same
    // exception.
    const bool digitsOnly = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const auto [last, error] = digitsOnly ? std::from_chars(text.data(), end, value) : std::from_chars_result{text.data(), std::errc::invalid_argument};
    if (error != std::errc() || last != end || value < kMinArenaBytes || value > kMaxArenaBytes)
        throw std::invalid_argument(fmt::format("{} must be a base-10 byte count within [{}, {}]", "TOVARIN_JOLT_ARENA_BYTES",
                                                kMinArenaBytes, kMaxArenaBytes));
    return value;
}

ArenaHeap& ArenaHeap::instance() {
    // Never destroyed: engine objects may be freed during exit.
    static ArenaHeap* const heap = [] {
        const std::size_t total = configuredArenaBytes();
        // A quarter of the arena goes to script and the rest to the engine: 128 and 384 MiB of the
        // default 512. If the setting is refused, the exception leaves the static uninitialised
        // and the next call tries again.
        return new ArenaHeap(total, total / 4);
    }();
    return *heap;
}

ArenaHeap::ArenaHeap(std::size_t totalBytes, std::size_t scriptBytes)
    : m_serial(gNextArenaSerial.fetch_add(1, std::memory_order_relaxed)), m_total(totalBytes),
      m_script(scriptBytes),
      // Address 0 is the null pointer: the script region starts one alignment unit in.
      m_scriptRange(16, static_cast<std::uint32_t>(scriptBytes)),
      m_engineRange(static_cast<std::uint32_t>(scriptBytes), static_cast<std::uint32_t>(totalBytes)) {
    if (totalBytes > kMaxArenaBytes || scriptBytes >= totalBytes || scriptBytes % 4096 != 0)
        throw std::invalid_argument("Jolt arena regions are out of range");
    // The pages read as zero and take up physical memory when first touched, so a large arena
    // costs little until it is used.
    void* memory = ::mmap(nullptr, totalBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    m_base = static_cast<std::uint8_t*>(memory);
}

ArenaHeap::~ArenaHeap() {
    ::munmap(m_base, m_total);
}

ArenaHeap::Allocation ArenaHeap::allocate(std::size_t size, std::size_t alignment, Region region) {
    if (alignment == 0)
        throw std::invalid_argument("Jolt arena alignment must be non-zero");
    if (!std::has_single_bit(alignment) || alignment > 4096)
        throw std::invalid_argument("Jolt arena alignment must be a power of two up to 4096");
    std::lock_guard lock(m_mutex);
    // Without a pool the block goes straight back to its region's range when it is freed.
    return allocateLocked(size, alignment, region, nullptr);
}

ArenaHeap::Allocation ArenaHeap::allocateLocked(std::size_t size, std::size_t alignment, Region region,
                                                ValuePool* pool) {
    // Kept for the error message, which reports the size asked for and not the rounded one.
    const std::size_t request = size;
    size = size == 0 ? 1 : size;
    const std::size_t rounded = roundedSize(size);
    std::optional<std::uint32_t> address;
    // Also keeps the casts below from cutting a huge size down to a small one that would then
    // succeed.
    if (rounded <= m_total) {
        FirstFitRange& range = region == Region::Script ? m_scriptRange : m_engineRange;
        address = range.allocate(static_cast<std::uint32_t>(rounded), static_cast<std::uint32_t>(alignment));
        // Blocks the pools keep give way before the arena counts as exhausted.
        if (!address && reclaimPooledLocked())
            address = range.allocate(static_cast<std::uint32_t>(rounded), static_cast<std::uint32_t>(alignment));
    }
    if (!address) {
        const std::string message = fmt::format(
            "JoltBinding arena exhausted: arena_size_bytes={}, live_blocks={}, bytes_in_use={}, requested_bytes={}; "
            "increase {} within [{}, {}] bytes",
            m_total, m_live.size(), m_bytesInUse, request, "TOVARIN_JOLT_ARENA_BYTES", kMinArenaBytes, kMaxArenaBytes);
        spdlog::error("{}", message);
        throw ArenaExhaustion(message);
    }
    if (m_freeRecords.empty()) {
        m_recordChunks.push_back(std::make_unique<ArenaAllocationRecord[]>(kRecordChunk));
        // Pushed from last to first, so that pop_back hands the chunk out from its lowest index
        // up.
        for (std::size_t i = kRecordChunk; i-- > 0;)
            m_freeRecords.push_back(&m_recordChunks.back()[i]);
    }
    ArenaAllocationRecord* record = m_freeRecords.back();
    m_freeRecords.pop_back();
    record->address = *address;
    record->size = static_cast<std::uint32_t>(rounded);
    // Points into the pool itself, which stays put because m_pools holds it through a unique_ptr.
    record->keptBy = pool == nullptr ? nullptr : &pool->dead;
    record->generation = m_nextGeneration;
    // Wraps from the largest value to 1, skipping 0, which marks a freed block.
    m_nextGeneration = m_nextGeneration == std::numeric_limits<std::uint32_t>::max() ? 1 : m_nextGeneration + 1;
    // The ordered map finds the block around an inner address, and the hash index answers lookups
    // of an exact start.
    m_live.emplace(*address, record);
    m_starts.insert(record);
    m_bytesInUse += rounded;
    return taken(Allocation{*address, record, record->generation});
}

ArenaHeap::Allocation ArenaHeap::taken(Allocation allocation) const noexcept {
    t_lastTaken = LastTaken{m_serial, allocation};
    return allocation;
}

std::optional<ArenaHeap::Allocation> ArenaHeap::lastTakenHere(std::uint32_t address) const noexcept {
    const LastTaken& last = t_lastTaken;
    // The record outlives its block (records are never freed with the arena alive), and a block
    // freed since has a generation of 0 or a newer one.
    if (last.arena != m_serial || last.block.address != address || last.block.record->address != address ||
        last.block.record->generation != last.block.generation)
        return std::nullopt;
    return last.block;
}

ArenaHeap::Allocation ArenaHeap::allocateReusable(std::size_t size, std::size_t alignment, Region region) {
    if (alignment == 0)
        throw std::invalid_argument("Jolt arena alignment must be non-zero");
    if (!std::has_single_bit(alignment) || alignment > 4096)
        throw std::invalid_argument("Jolt arena alignment must be a power of two up to 4096");
    const std::size_t rounded = roundedSize(size);
    // Every block starts on 16 bytes, so a smaller alignment asks for no more than 16 does.
    const std::size_t aligned = std::max<std::size_t>(alignment, 16);
    std::lock_guard lock(m_mutex);
    if (rounded > kReusableBytes || aligned > 64)
        return allocateLocked(size, alignment, region, nullptr);
    // OPTIMIZATION: the engine frees and makes blocks of a few sizes over and over (a world's
    // bodies, shapes and their arrays); a kept block serves the next one without a search of the
    // free blocks or a new entry in the live-block map.
    ValuePool*& pool = m_reusable[region == Region::Script ? 0 : 1][std::countr_zero(aligned) - 4][rounded / 16 - 1];
    // The array slot is a shortcut to the pool in m_pools. Forty bytes aligned to 64 round to 48
    // and use alignment slot 2 and size slot 2. An equal layout asked for through valuePool shares
    // the same pool.
    if (pool == nullptr) {
        auto& owned = m_pools[{rounded, aligned, region}];
        if (!owned)
            owned = std::make_unique<ValuePool>(ValuePool{rounded, aligned, region, {}});
        pool = owned.get();
    }
    if (pool->dead.empty())
        return allocateLocked(size, aligned, region, pool);
    ArenaAllocationRecord* record = pool->dead.back();
    pool->dead.pop_back();
    // Freeing into the pool took these bytes off the count, so taking the block again adds them.
    // The new generation below keeps handles to its former content stale.
    m_bytesInUse += rounded;
    record->generation = m_nextGeneration;
    m_nextGeneration = m_nextGeneration == std::numeric_limits<std::uint32_t>::max() ? 1 : m_nextGeneration + 1;
    return taken(Allocation{record->address, record, record->generation});
}

ArenaHeap::ValuePool& ArenaHeap::valuePool(std::size_t size, std::size_t alignment, Region region) {
    if (size == 0 || alignment == 0)
        throw std::invalid_argument("Jolt arena value classes require non-zero size and alignment");
    if (!std::has_single_bit(alignment) || alignment > 4096)
        throw std::invalid_argument("Jolt arena alignment must be a power of two up to 4096");
    std::lock_guard lock(m_mutex);
    // The pool is found by the size as given, while its blocks are rounded up. Reclaiming empties
    // a pool but keeps it, so the returned reference stays good.
    auto& pool = m_pools[{size, alignment, region}];
    if (!pool)
        pool = std::make_unique<ValuePool>(ValuePool{size, alignment, region, {}});
    return *pool;
}

ArenaHeap::Allocation ArenaHeap::allocateValue(ValuePool& pool) {
    std::lock_guard lock(m_mutex);
    if (pool.dead.empty())
        return allocateLocked(pool.size, pool.alignment, pool.region, &pool);
    ArenaAllocationRecord* record = pool.dead.back();
    pool.dead.pop_back();
    m_bytesInUse += roundedSize(pool.size);
    record->generation = m_nextGeneration;
    m_nextGeneration = m_nextGeneration == std::numeric_limits<std::uint32_t>::max() ? 1 : m_nextGeneration + 1;
    return taken(Allocation{record->address, record, record->generation});
}

bool ArenaHeap::reclaimPooled() noexcept {
    std::lock_guard lock(m_mutex);
    return reclaimPooledLocked();
}

// Gives the kept blocks of every pool back to the ranges, in both regions, whichever one is short.
// True means that something was kept, not that the next request will fit.
bool ArenaHeap::reclaimPooledLocked() noexcept {
    bool any = false;
    for (auto& [layout, pool] : m_pools) {
        for (ArenaAllocationRecord* record : pool->dead) {
            if (m_starts.find(record->address) == record)
                returnBlockLocked(record, false);
        }
        any = any || !pool->dead.empty();
        pool->dead.clear();
    }
    return any;
}

void ArenaHeap::freeLocked(ArenaAllocationRecord* record) noexcept {
    // Done for kept blocks too: from here on liveBlockAt, free and release treat the block as gone
    // although the indexes still hold it.
    record->generation = 0;
    if (record->keptBy != nullptr) {
        // The block stays allocated for the pool, but counts as free, as script's free-memory
        // figure has it once the object is destroyed.
        record->keptBy->push_back(record);
        m_bytesInUse -= record->size;
        return;
    }
    returnBlockLocked(record, true);
}

void ArenaHeap::returnBlockLocked(ArenaAllocationRecord* record, bool counted) noexcept {
    const std::uint32_t address = record->address;
    const std::uint32_t size = record->size;
    m_live.erase(address);
    m_starts.erase(address);
    record->generation = 0;
    record->keptBy = nullptr;
    m_freeRecords.push_back(record);
    if (counted)
        m_bytesInUse -= size;
    (address < m_script ? m_scriptRange : m_engineRange).release(address, size);
}

void ArenaHeap::free(std::uint32_t address) noexcept {
    std::lock_guard lock(m_mutex);
    ArenaAllocationRecord* record = m_starts.find(address);
    // An address inside a block, an unknown one and a block already freed are all ignored.
    if (record != nullptr && record->generation != 0)
        freeLocked(record);
}

void ArenaHeap::release(ArenaAllocationRecord* record, std::uint32_t generation) noexcept {
    std::lock_guard lock(m_mutex);
    // A record is reused for later blocks, so an old handle is recognised by its generation and
    // does nothing.
    if (record == nullptr || generation == 0 || record->generation != generation)
        return;
    // A record of this arena's is the one its index holds at its address.
    if (m_starts.find(record->address) == record)
        freeLocked(record);
}

std::optional<ArenaHeap::Allocation> ArenaHeap::liveBlockAt(std::uint32_t address) const {
    std::lock_guard lock(m_mutex);
    // A one-entry cache per hash slot, written under the mutex even though the method is const. A
    // cached record may have been reused, so it counts only if it covers the address and is still
    // indexed.
    ArenaAllocationRecord*& recent =
        m_recentHolders[(address >> 4) * 0x9E3779B1u >> (32 - kRecentHolderBits)];
    ArenaAllocationRecord* block = recent;
    if (block == nullptr || address < block->address ||
        address >= std::uint64_t{block->address} + block->size || m_starts.find(block->address) != block) {
        block = m_starts.find(address);
        if (block == nullptr) {
            // For an inner address: with a block at 96 of 48 bytes, address 100 finds the block
            // after it, and the step back gives 96.
            auto holder = m_live.upper_bound(address);
            if (holder == m_live.begin())
                return std::nullopt;
            block = std::prev(holder)->second;
        }
        recent = block;
    }
    // Turns away addresses in the gap behind the nearest block, and blocks that a pool is keeping.
    if (address >= std::uint64_t{block->address} + block->size || block->generation == 0)
        return std::nullopt;
    return Allocation{block->address, block, block->generation};
}

std::size_t ArenaHeap::blockSize(std::uint32_t address) const {
    std::lock_guard lock(m_mutex);
    const ArenaAllocationRecord* record = m_starts.find(address);
    // The rounded size, so 32 for a request of 20, also for a block a pool keeps. An address that
    // starts no block gives 0.
    return record == nullptr ? 0 : record->size;
}

std::size_t ArenaHeap::liveBlocks() const {
    std::lock_guard lock(m_mutex);
    // Includes the blocks kept by pools, which bytesInUse leaves out.
    return m_live.size();
}

std::size_t ArenaHeap::bytesInUse() const {
    std::lock_guard lock(m_mutex);
    return m_bytesInUse;
}

} // namespace tovarin::jolt_binding
