#include "tovarin/jolt_binding/EmbindRuntime.h"

#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/jolt_binding/OperationScopes.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace tovarin::jolt_binding {

using js_runtime::CallFrame;
using js_runtime::NativeValue;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;
using js_runtime::ValueView;

namespace {

// Just above every arena address (an arena is at most 1 GiB): a foreign address stays below 2^31,
// so script gets it as a small integer, with no number allocated per callback argument.
constexpr std::uint32_t kForeignBase = 0x40000000u;

std::mutex gRuntimesMutex;
std::vector<EmbindRuntime*> gRuntimes;
std::atomic<std::uint64_t> gNextOwner{1};
// Other modules number their owners from 1 in the same realm (a WebGPU session, a worker's realm):
// this binding's own space keeps its slot listing from taking their tokens for its own.
constexpr std::uint64_t kOwnerSpace = 0x4A4F'4C54'0000'0000ULL;

// Script's own wrapper of an object is kept apart from the borrowed ones made for it.
std::uint64_t objectKey(std::uint32_t address, std::uint32_t classId, Ownership ownership) {
    return (std::uint64_t{address} << 32) | (std::uint64_t{classId} << 1) | (ownership == Ownership::Owned ? 1u : 0u);
}

// The script-visible region as one external buffer; the arena itself is never unmapped.
class ScriptRegionBacking final : public js_runtime::ExternalArrayBufferBacking {
public:
    ScriptRegionBacking(std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t* data() override { return m_data; }
    std::size_t size() const override { return m_size; }

private:
    std::uint8_t* m_data;
    std::size_t m_size;
};

std::uint32_t pointerArgument(ValueView value, std::string_view label) {
    if (value.kind() != ValueKind::Number)
        typeError(std::string(label) + " must be a non-negative integer guest pointer");
    const double number = value.number();
    if (!(number >= 0) || number > 4294967295.0 || std::floor(number) != number)
        typeError(std::string(label) + " must be a non-negative integer guest pointer");
    return static_cast<std::uint32_t>(number);
}

} // namespace

void typeError(std::string message) {
    throw js_runtime::NativeError(js_runtime::NativeErrorKind::TypeError, message);
}

void runtimeError(std::string message) {
    throw js_runtime::NativeError(js_runtime::NativeErrorKind::RuntimeError, message);
}

EmbindRuntime::EmbindRuntime(js_runtime::Realm& realm)
    : m_realm(realm), m_arena(ArenaHeap::instance()), m_owner(kOwnerSpace | gNextOwner.fetch_add(1)),
      m_chainTag(static_cast<std::uint32_t>(m_owner)) {
    realm.requireOwnerThread();
    // Entry slots are dense and each wraps only its newest token, as Manual. The realm holds the
    // wrappers, as the package's wrapper cache does: what script put on one it let go of stays.
    realm.holdNativeObjectsBySlot(m_owner);
    std::lock_guard lock(gRuntimesMutex);
    gRuntimes.push_back(this);
}

EmbindRuntime::~EmbindRuntime() {
    // Objects a running update may use outlive it.
    detail::finishAbandonedWorldUpdates();
    {
        std::lock_guard lock(gRuntimesMutex);
        std::erase(gRuntimes, this);
    }
    const TeardownCounts c = releaseRealmArenaState();
    // The blocks this binding chained its entries at are free for another realm's to chain at.
    for (std::size_t slot = 1; slot < m_entries.size(); ++slot) {
        ArenaAllocationRecord* record = m_entries[slot].record;
        if (record == nullptr)
            continue;
        std::uint64_t claim = record->wrapperEntries.load(std::memory_order_relaxed);
        while (static_cast<std::uint32_t>(claim >> 32) == m_chainTag &&
               !record->wrapperEntries.compare_exchange_weak(claim, 0, std::memory_order_relaxed)) {
        }
    }
    // What the pools kept of this realm's slot objects goes back to the free blocks.
    m_arena.reclaimPooled();
    if (c.destroyedOwned != 0 || c.destroyedReturnSlots != 0 || c.freedMallocBlocks != 0 ||
        c.leakedOwnedRefTargets != 0 || c.leakedExternalRecords != 0)
        spdlog::info("JoltBinding realm teardown | destroyedOwned={} destroyedReturnSlots={} freedMallocBlocks={} "
                     "leakedOwnedRefTargets={} leakedOwnedBytes={} leakedExternalRecords={} leakedExternalBytes={} "
                     "arenaBytesInUse={}",
                     c.destroyedOwned, c.destroyedReturnSlots, c.freedMallocBlocks, c.leakedOwnedRefTargets,
                     c.leakedOwnedBytes, c.leakedExternalRecords, c.leakedExternalBytes, m_arena.bytesInUse());
}

std::vector<EmbindRuntime*> EmbindRuntime::liveRuntimes() {
    std::lock_guard lock(gRuntimesMutex);
    return gRuntimes;
}

std::vector<EmbindRuntime*> EmbindRuntime::liveRuntimesOfCallingThread() {
    std::lock_guard lock(gRuntimesMutex);
    std::vector<EmbindRuntime*> own;
    for (EmbindRuntime* runtime : gRuntimes) {
        if (runtime->m_realm.ownsCurrentThread())
            own.push_back(runtime);
    }
    return own;
}

// ---- class registry ----

std::uint32_t EmbindRuntime::registerClass(const ClassInfo& info) {
    if (info.name.empty())
        throw std::invalid_argument("Jolt classes require a name");
    if (m_classIds.contains(&info))
        throw std::invalid_argument("Jolt class metadata was registered more than once");
    if (m_classNames.contains(info.name))
        throw std::invalid_argument("Jolt class name was registered more than once");
    std::uint32_t parentId = 0;
    if (info.parent != nullptr) {
        const auto parent = m_classIds.find(info.parent);
        if (parent == m_classIds.end())
            throw std::invalid_argument("Jolt parent classes must be registered before subclasses");
        parentId = parent->second;
    }
    if (info.size != 0 && info.alignment == 0)
        throw std::invalid_argument("Jolt arena value classes require non-zero size and alignment");
    ArenaHeap::ValuePool* pool = info.size != 0 ? &m_arena.valuePool(info.size, info.alignment, ArenaHeap::Region::Engine)
                                                : nullptr;
    const auto id = static_cast<std::uint32_t>(m_classes.size());
    m_classes.push_back(ClassRecord{&info, parentId, pool, {}, {}});
    m_classIds.emplace(&info, id);
    m_classNames.emplace(info.name, id);
    return id;
}

std::uint32_t EmbindRuntime::classIdNamed(std::string_view name) const noexcept {
    const auto named = m_classNames.find(name);
    return named == m_classNames.end() ? 0 : named->second;
}

void EmbindRuntime::throwUnknownClass() {
    throw std::invalid_argument("Unknown Jolt class id");
}

std::uint32_t EmbindRuntime::classIdOf(const ClassInfo& info) const {
    const auto found = m_classIds.find(&info);
    if (found == m_classIds.end())
        throw std::invalid_argument("Unknown Jolt class id");
    return found->second;
}

void EmbindRuntime::setClassObjects(std::uint32_t classId, ValueHandle constructor, ValueHandle prototype) {
    (void)classInfo(classId);
    m_recentConstructors = {};
    m_classes[classId].constructor = std::move(constructor);
    m_classes[classId].prototype = std::move(prototype);
}

const ValueHandle& EmbindRuntime::prototypeOf(std::uint32_t classId) const {
    (void)classInfo(classId);
    if (m_classes[classId].prototype.empty())
        throw std::logic_error("Jolt class has no installed prototype: " + std::string(m_classes[classId].info->name));
    return m_classes[classId].prototype;
}

std::uint32_t EmbindRuntime::classForConstructor(ValueView constructor) const {
    if (constructor.kind() == ValueKind::Function) {
        // OPTIMIZATION: the classes asked for last are tried first (a body filter's wrapPointer of
        // every candidate would otherwise compare against hundreds of constructors).
        for (const std::uint32_t id : m_recentConstructors) {
            if (id != 0 && constructor.strictlyEquals(m_classes[id].constructor))
                return id;
        }
        for (std::uint32_t id = 1; id < m_classes.size(); ++id) {
            if (!m_classes[id].constructor.empty() && constructor.strictlyEquals(m_classes[id].constructor)) {
                m_recentConstructors[m_nextRecentConstructor++ % m_recentConstructors.size()] = id;
                return id;
            }
        }
    }
    typeError("Jolt class argument must be a class constructor of this module");
}

bool EmbindRuntime::derivesFrom(std::uint32_t classId, std::uint32_t ancestorId) const {
    for (std::uint32_t id = classId; id != 0; id = m_classes[id].parentId) {
        if (id == ancestorId)
            return true;
    }
    return false;
}

bool EmbindRuntime::isValueClass(std::uint32_t classId) const noexcept {
    return std::any_of(m_valueBrands.begin(), m_valueBrands.end(), [&](const auto& brand) { return brand.first == classId; });
}

void EmbindRuntime::registerPlainMemoryClass(std::uint32_t classId) {
    (void)classInfo(classId);
    m_plainMemoryClasses.push_back(classId);
}

void EmbindRuntime::registerValueClass(std::uint32_t classId, ValueHandle brand) {
    (void)classInfo(classId);
    if (m_realm.kind(brand) != ValueKind::Function)
        throw std::invalid_argument("Jolt value classes require a brand function");
    for (const auto& [id, existing] : m_valueBrands) {
        if (id == classId)
            throw std::invalid_argument("Jolt value class was registered more than once");
    }
    m_valueBrands.emplace_back(classId, std::move(brand));
}

std::string EmbindRuntime::valueClassName(ValueView value) const {
    if (value.kind() != ValueKind::Object)
        return {};
    for (const auto& [id, brand] : m_valueBrands) {
        if (value.instanceOf(brand))
            return std::string(m_classes[id].info->name);
    }
    return {};
}

// ---- wrappers ----

bool EmbindRuntime::scopeOpen(std::uint64_t epoch) const {
    return epoch == 0 || std::find(m_openScopes.begin(), m_openScopes.end(), epoch) != m_openScopes.end();
}

bool EmbindRuntime::entryWithoutBlockLive(const WrapperEntry& entry) const {
    if (entry.address >= kForeignBase)
        return scopeOpen(entry.foreignEpoch);
    return entry.address == 0;
}

EmbindRuntime::EntryChain EmbindRuntime::chainOf(std::uint32_t address, ArenaAllocationRecord* record,
                                                 std::uint32_t classId, Ownership ownership) {
    if (address == 0) {
        const std::size_t at = std::size_t{classId} * 2 + (ownership == Ownership::Owned ? 1 : 0);
        if (at >= m_nullEntries.size())
            m_nullEntries.resize(at + 1, 0);
        return EntryChain{nullptr, &m_nullEntries[at]};
    }
    if (address >= kForeignBase) {
        const std::uint32_t index = address - kForeignBase;
        return index < m_foreign.size() ? EntryChain{nullptr, &m_foreign[index].firstEntry} : EntryChain{};
    }
    if (record == nullptr)
        return {};
    const std::uint64_t claim = record->wrapperEntries.load(std::memory_order_relaxed);
    const auto tag = static_cast<std::uint32_t>(claim >> 32);
    return tag == 0 || tag == m_chainTag ? EntryChain{record, nullptr} : EntryChain{};
}

std::uint32_t EmbindRuntime::chainFirst(const EntryChain& chain) const noexcept {
    if (chain.first != nullptr)
        return *chain.first;
    const std::uint64_t claim = chain.record->wrapperEntries.load(std::memory_order_relaxed);
    return static_cast<std::uint32_t>(claim >> 32) == m_chainTag ? static_cast<std::uint32_t>(claim) : 0;
}

bool EmbindRuntime::chainPush(const EntryChain& chain, std::uint32_t slot) noexcept {
    if (chain.first != nullptr) {
        m_entries[slot].nextAtObject = *chain.first;
        *chain.first = slot;
        return true;
    }
    std::uint64_t claim = chain.record->wrapperEntries.load(std::memory_order_relaxed);
    for (;;) {
        const auto tag = static_cast<std::uint32_t>(claim >> 32);
        if (tag != 0 && tag != m_chainTag)
            return false;
        m_entries[slot].nextAtObject = tag == 0 ? 0 : static_cast<std::uint32_t>(claim);
        if (chain.record->wrapperEntries.compare_exchange_weak(
                claim, (std::uint64_t{m_chainTag} << 32) | slot, std::memory_order_relaxed))
            return true;
    }
}

std::uint32_t EmbindRuntime::findEntry(std::uint32_t address, ArenaAllocationRecord* record,
                                       std::uint32_t classId, Ownership ownership) {
    const EntryChain chain = chainOf(address, record, classId, ownership);
    if (chain.chained()) {
        for (std::uint32_t slot = chainFirst(chain); slot != 0; slot = m_entries[slot].nextAtObject) {
            const WrapperEntry& at = m_entries[slot];
            if (at.address == address && at.classId == classId && at.ownership == ownership)
                return slot;
        }
    }
    // A block another binding chained at, then let go of, may still have entries in the table.
    if (m_entryByObject.empty())
        return 0;
    const auto found = m_entryByObject.find(objectKey(address, classId, ownership));
    return found == m_entryByObject.end() ? 0 : found->second;
}

void EmbindRuntime::renewEntry(std::uint32_t slot, WrapperEntry entry) {
    WrapperEntry& existing = m_entries[slot];
    // Nothing wraps the old token again, so the realm lets its listing go now. OPTIMIZATION: a
    // borrowed entry's wrapper is listed at the slot right after (every caller of makeEntry wraps
    // it), which replaces the old one there; an owned one's is made outside the listing.
    if (entry.ownership == Ownership::Owned)
        m_realm.forgetNativeObject(
            js_runtime::NativeObjectToken{m_owner, slot, existing.reuse, existing.classId});
    entry.reuse = existing.reuse + 1;
    entry.nextAtObject = existing.nextAtObject;
    existing = entry;
}

std::uint32_t EmbindRuntime::makeEntry(WrapperEntry entry) {
    // OPTIMIZATION: an object's entries are chained where the object is (its block's record, its
    // foreign address), so a wrap finds them without a table look-up.
    const EntryChain chain = chainOf(entry.address, entry.record, entry.classId, entry.ownership);
    std::uint32_t ended = 0; // an entry of an object that lay in the block before
    if (chain.chained()) {
        for (std::uint32_t slot = chainFirst(chain); slot != 0; slot = m_entries[slot].nextAtObject) {
            WrapperEntry& existing = m_entries[slot];
            if (existing.address == entry.address && existing.classId == entry.classId &&
                existing.ownership == entry.ownership) {
                if (entryLive(existing) && existing.record == entry.record &&
                    existing.generation == entry.generation && existing.foreignEpoch == entry.foreignEpoch)
                    return slot;
                // The old object is gone: its slot serves the new one, and old wrappers read as stale.
                renewEntry(slot, entry);
                return slot;
            }
            if (ended == 0 && chain.record != nullptr && existing.record == chain.record &&
                existing.generation != chain.record->generation)
                ended = slot;
        }
    }
    const std::uint64_t key = objectKey(entry.address, entry.classId, entry.ownership);
    if (!m_entryByObject.empty()) {
        if (const auto found = m_entryByObject.find(key); found != m_entryByObject.end()) {
            WrapperEntry& existing = m_entries[found->second];
            if (entryLive(existing) && existing.record == entry.record &&
                existing.generation == entry.generation && existing.foreignEpoch == entry.foreignEpoch)
                return found->second;
            const std::uint32_t slot = found->second;
            renewEntry(slot, entry);
            // A block chained here now: the entry moves to its chain.
            if (chain.chained() && chainPush(chain, slot))
                m_entryByObject.erase(found);
            return slot;
        }
    }
    if (ended != 0) {
        // The entry of an ended object at the block serves this one, so entries stay as many as the
        // objects a block holds at once, however often it is reused.
        renewEntry(ended, entry);
        return ended;
    }
    std::uint32_t slot;
    if (!m_freeEntries.empty()) {
        slot = m_freeEntries.back();
        m_freeEntries.pop_back();
        entry.reuse = m_entries[slot].reuse + 1;
        m_entries[slot] = entry;
    } else {
        if (m_entries.size() == 0xFFFFFFFFu)
            throw std::bad_alloc();
        slot = static_cast<std::uint32_t>(m_entries.size());
        m_entries.push_back(entry);
    }
    if (!chain.chained() || !chainPush(chain, slot))
        m_entryByObject.emplace(key, slot);
    return slot;
}

ValueHandle EmbindRuntime::wrapArena(std::uint32_t classId, std::uint32_t address, Ownership ownership) {
    return wrapArenaFrom(classId, address, ownership, Provenance::Engine);
}

bool EmbindRuntime::isPlainView(std::uint32_t classId) const noexcept {
    return isValueClass(classId) ||
           std::find(m_plainMemoryClasses.begin(), m_plainMemoryClasses.end(), classId) != m_plainMemoryClasses.end();
}

std::uint32_t EmbindRuntime::notedEntryAt(std::uint32_t address, const ArenaAllocationRecord* record,
                                          std::uint32_t generation) const noexcept {
    const std::uint64_t claim = record->wrapperEntries.load(std::memory_order_relaxed);
    if (static_cast<std::uint32_t>(claim >> 32) != m_chainTag)
        return 0;
    for (auto slot = static_cast<std::uint32_t>(claim); slot != 0; slot = m_entries[slot].nextAtObject) {
        const WrapperEntry& at = m_entries[slot];
        if (at.knownClass != 0 && at.address == address && at.record == record && at.generation == generation)
            return slot;
    }
    return 0;
}

void EmbindRuntime::noteClass(std::uint32_t address, ArenaAllocationRecord* record, std::uint32_t generation,
                              std::uint32_t classId, bool exact, std::uint32_t slot) {
    if (isPlainView(classId))
        return; // values say nothing of what else lies there
    const auto keep = [&](std::uint32_t knownClass, bool knownExact) {
        if (knownExact && !exact)
            return true;
        // Already known as something more derived.
        return !exact && !derivesFrom(classId, knownClass) && derivesFrom(knownClass, classId);
    };
    // OPTIMIZATION: on the entries chained at the block, with no table look-up.
    const std::uint64_t claim = record->wrapperEntries.load(std::memory_order_relaxed);
    std::uint32_t noted = 0;
    bool chained = false; // the object's entry is in the chain (not in the table)
    if (static_cast<std::uint32_t>(claim >> 32) == m_chainTag) {
        for (auto at = static_cast<std::uint32_t>(claim); at != 0; at = m_entries[at].nextAtObject) {
            const WrapperEntry& e = m_entries[at];
            chained = chained || at == slot;
            if (noted == 0 && e.knownClass != 0 && e.address == address && e.record == record &&
                e.generation == generation)
                noted = at;
        }
    }
    if (chained) {
        if (noted != 0 && keep(m_entries[noted].knownClass, m_entries[noted].knownExact))
            return;
        if (noted == 0)
            noted = slot;
        m_entries[noted].knownClass = classId;
        m_entries[noted].knownExact = exact;
        ++m_knownClassNotes;
        bumpWrapperStamp();
        return;
    }
    KnownClass& known = m_knownClasses[address];
    const bool live = known.record == record && known.generation == generation && known.classId != 0;
    if (live && keep(known.classId, known.exact))
        return;
    known = KnownClass{record, generation, classId, exact};
    ++m_knownClassNotes;
    bumpWrapperStamp();
}

std::optional<EmbindRuntime::KnownClass> EmbindRuntime::knownClassAt(std::uint32_t address) const {
    if (address != 0 && address < kForeignBase) {
        if (const auto block = m_arena.liveBlockAt(address)) {
            if (const std::uint32_t noted = notedEntryAt(address, block->record, block->generation)) {
                const WrapperEntry& at = m_entries[noted];
                return KnownClass{block->record, block->generation, at.knownClass, at.knownExact};
            }
        }
    }
    if (m_knownClasses.empty())
        return std::nullopt;
    const auto found = m_knownClasses.find(address);
    if (found == m_knownClasses.end() || found->second.record == nullptr ||
        found->second.record->generation != found->second.generation)
        return std::nullopt;
    return found->second;
}

bool EmbindRuntime::agrees(std::uint32_t known, bool exact, std::uint32_t classId) const {
    // An exact class may be seen as itself or an ancestor; an object known only by the type the
    // engine returned it as may also be seen as a subclass (the package's downcast).
    // Classes the package names apart over one native type (RMat44 and Mat44 in single precision)
    // share their destroy hook, an instantiation for that type.
    const ClassInfo& a = *m_classes[known].info;
    const ClassInfo& b = *m_classes[classId].info;
    const bool sameType = a.destroy != nullptr && a.destroy == b.destroy && a.size == b.size;
    return sameType || derivesFrom(known, classId) || (!exact && derivesFrom(classId, known));
}

void EmbindRuntime::checkScriptView(std::uint32_t address, std::uint32_t classId, std::string_view operation) const {
    if (address == 0)
        return;
    const std::string target(classInfo(classId).name);
    if (address >= kForeignBase) {
        const std::uint32_t index = address - kForeignBase;
        if (index < m_foreign.size() && m_foreign[index].classId != 0 &&
            !agrees(m_foreign[index].classId, false, classId))
            typeError(std::string(operation) + ": the object at " + std::to_string(address) + " is a " +
                      std::string(classInfo(m_foreign[index].classId).name) + ", not a " + target);
        return;
    }
    if (const auto known = knownClassAt(address)) {
        if (!agrees(known->classId, known->exact, classId))
            typeError(std::string(operation) + ": the object at " + std::to_string(address) + " is a " +
                      std::string(classInfo(known->classId).name) + ", not a " + target);
        return;
    }
    if (!isPlainView(classId))
        return;
    // A value view inside a block whose start holds a known engine object would overlay it.
    const auto block = m_arena.liveBlockAt(address);
    if (!block)
        return;
    if (const auto owner = knownClassAt(block->address))
        typeError(std::string(operation) + ": " + std::to_string(address) + " lies inside a " +
                  std::string(classInfo(owner->classId).name) + ", which cannot be viewed as a " + target);
}

ValueHandle EmbindRuntime::wrapArenaFrom(std::uint32_t classId, std::uint32_t address, Ownership ownership,
                                         Provenance provenance, const ArenaHeap::Allocation* made) {
    // OPTIMIZATION: an object the engine returns again, or script wraps again by its address, is
    // answered by the wrapper made last time, while its entry still stands for the same live object
    // (a replaced or ended object bumps the entry's reuse or its block's generation, as the token
    // check of a call does). Both kinds share the entry, so the wrapper is the one the token gives.
    const bool remember = ownership == Ownership::Borrowed && provenance != Provenance::Constructed && address != 0;
    RecentBorrowed* recent = nullptr;
    if (remember) {
        // Script wraps by address what a query hands its callbacks, body after body: a table wide
        // enough for a world's bodies. The engine's own returns keep to a small one.
        if (provenance == Provenance::Script) {
            recent = &recentWrappedSlot(address, classId);
        } else {
            recent = &m_recentBorrowed[((address >> 3) ^ (classId * 0x9E3779B1u)) % kRecentBorrowed];
        }
        if (recent->address == address && recent->classId == classId && !recent->wrapper.empty() &&
            recentStillStands(*recent))
            return recent->wrapper;
    }
    const ValueHandle& prototype = prototypeOf(classId);
    WrapperEntry entry;
    entry.address = address;
    entry.classId = classId;
    entry.ownership = ownership;
    if (address != 0) {
        if (address >= m_arena.totalBytes())
            typeError("Jolt pointer lies outside the arena");
        // OPTIMIZATION: the block of an object just made (by a constructor, or the engine call that
        // returns it, as CreateBody its body) is known without the arena's lock and index.
        std::optional<ArenaHeap::Allocation> block;
        if (made != nullptr)
            block = *made;
        else if (provenance == Provenance::Engine)
            block = m_arena.lastTakenHere(address);
        if (!block)
            block = m_arena.liveBlockAt(address);
        if (!block)
            typeError("Jolt pointer does not refer to a live arena allocation");
        // Script writes the script-visible region at will: only plain values may be seen there,
        // never an object the engine would call through (a forged one would steer native code).
        if (address < m_arena.scriptBytes() && !isValueClass(classId) &&
            std::find(m_plainMemoryClasses.begin(), m_plainMemoryClasses.end(), classId) == m_plainMemoryClasses.end())
            typeError(std::string(classInfo(classId).name) + " cannot be wrapped in memory that script can write");
        entry.record = block->record;
        entry.generation = block->generation;
        entry.native = m_arena.data(address);
        // Script's wrap of an object it made itself, as the class it made it: the wrapper `new`
        // gave, as the package's wrapper cache answers.
        if (provenance == Provenance::Script) {
            if (const std::uint32_t owned = findEntry(address, block->record, classId, Ownership::Owned)) {
                const WrapperEntry& made = m_entries[owned];
                if (made.ownership == Ownership::Owned && made.held && made.record == block->record &&
                    made.generation == block->generation && entryLive(made))
                    return m_realm.wrapNativeObject({m_owner, owned, made.reuse, classId}, prototype,
                                                    js_runtime::NativeObjectLifetime::Manual);
            }
        }
    }
    const std::uint32_t slot = makeEntry(entry);
    // OPTIMIZATION: an object the engine returns again was noted the first time.
    if (address != 0 && provenance != Provenance::Script && !m_entries[slot].classNoted) {
        noteClass(address, entry.record, entry.generation, classId, provenance == Provenance::Constructed,
                  slot);
        m_entries[slot].classNoted = true;
    }
    const js_runtime::NativeObjectToken token{m_owner, slot, m_entries[slot].reuse, classId};
    // An owned object is script's own, made by its constructor in a fresh block. Its wrapper is
    // held once script takes its address (getPointer), so that wrapPointer of that address as its
    // class answers with it; holding it at once would cost every object a field write into an
    // older object, which the engine's write barrier makes dearer than the wrapper itself.
    if (ownership == Ownership::Owned)
        return m_realm.wrapNewNativeObject(token, prototype);
    ValueHandle wrapped = m_realm.wrapNativeObject(token, prototype, js_runtime::NativeObjectLifetime::Manual);
    if (recent != nullptr)
        rememberBorrowed(*recent, wrapped, address, classId, slot);
    return wrapped;
}

EmbindRuntime::RecentBorrowed& EmbindRuntime::recentWrappedSlot(std::uint32_t address, std::uint32_t classId) noexcept {
    static_assert(kRecentWrapped == 1u << 10);
    // The address is multiplied before the class is mixed in: a world's bodies lie at one stride,
    // which the product spreads over the table without collisions, where mixing first scattered
    // them at random, and two bodies sharing a slot kept evicting each other's wrapper.
    return m_recentWrapped[((address * 0x9E3779B1u) ^ (classId * 0x85EBCA77u)) >> 22];
}

const ValueHandle* EmbindRuntime::checkedWrapperOf(std::uint32_t address, std::uint32_t classId) {
    // As wrapPointer's own first test.
    if (address == 0 || address >= kForeignBase)
        return nullptr;
    const RecentBorrowed& recent = recentWrappedSlot(address, classId);
    if (recent.viewCheckedAt == m_knownClassNotes + 1 && recent.address == address &&
        recent.classId == classId && !recent.wrapper.empty() && recentStillStands(recent))
        return &recent.wrapper;
    return nullptr;
}

bool EmbindRuntime::recentStillStands(const RecentBorrowed& recent) const {
    const WrapperEntry& known = m_entries[recent.slot];
    return known.reuse == recent.reuse && known.address == recent.address && known.classId == recent.classId &&
           known.ownership == Ownership::Borrowed && entryLive(known);
}

void EmbindRuntime::rememberBorrowed(RecentBorrowed& recent, const ValueHandle& wrapped, std::uint32_t address,
                                     std::uint32_t classId, std::uint32_t slot) {
    // A kept wrapper is let go only once its object has ended, and an object is kept only when
    // seen a second time: a root made before the call in progress and released in it waits for
    // the task's end, so a slot that changed hands at every call (each new body made) would pile
    // them up.
    if (!recent.wrapper.empty() && recentStillStands(recent))
        return;
    const std::uint32_t reuse = m_entries[slot].reuse;
    const bool again = recent.address == address && recent.classId == classId && recent.slot == slot &&
                       recent.reuse == reuse;
    recent = RecentBorrowed{again ? wrapped : ValueHandle(), address, classId, slot, reuse};
}

ValueHandle EmbindRuntime::wrapNative(std::uint32_t classId, void* pointer, Ownership ownership) {
    if (pointer == nullptr || m_arena.contains(pointer))
        return wrapArena(classId, pointer == nullptr ? 0 : m_arena.addressOf(pointer), ownership);
    return wrapForeign(classId, guestPointer(pointer) - kForeignBase);
}

ValueHandle EmbindRuntime::wrapForeign(std::uint32_t classId, std::uint32_t index) {
    const ValueHandle& prototype = prototypeOf(classId);
    Foreign& foreign = m_foreign[index];
    WrapperEntry entry;
    entry.address = kForeignBase + index;
    entry.classId = classId;
    entry.ownership = Ownership::Borrowed;
    entry.native = foreign.pointer;
    entry.foreignEpoch = foreign.epoch;
    if (!isPlainView(classId) && (foreign.classId == 0 || derivesFrom(classId, foreign.classId)))
        foreign.classId = classId;
    const std::uint32_t slot = makeEntry(entry);
    const js_runtime::NativeObjectToken token{m_owner, slot, m_entries[slot].reuse, classId};
    return m_realm.wrapNativeObject(token, prototype, js_runtime::NativeObjectLifetime::Manual);
}

ArenaHeap::Allocation EmbindRuntime::arenaAllocValue(std::uint32_t classId) {
    const ClassInfo& info = classInfo(classId);
    if (m_classes[classId].pool == nullptr)
        throw std::logic_error("Jolt class has no arena value layout: " + std::string(info.name));
    return m_arena.allocateValue(*m_classes[classId].pool);
}

void EmbindRuntime::arenaFreeValue(const ArenaHeap::Allocation& allocation) noexcept {
    m_arena.release(allocation.record, allocation.generation);
}

std::pair<ValueHandle, ArenaHeap::Allocation> EmbindRuntime::constructWrapped(std::uint32_t classId,
                                                                              ObjectMaker construct,
                                                                              Ownership ownership,
                                                                              bool pooled) {
    const ClassInfo& info = classInfo(classId);
    if (info.size == 0)
        throw std::logic_error("Jolt class has no arena value layout: " + std::string(info.name));
    const ArenaHeap::Allocation block = pooled ? arenaAllocValue(classId)
                                               : m_arena.allocate(info.size, info.alignment, ArenaHeap::Region::Engine);
    try {
        construct(m_arena.data(block.address));
    } catch (...) {
        m_arena.release(block.record, block.generation);
        throw;
    }
    try {
        return {wrapArenaFrom(classId, block.address, ownership, Provenance::Constructed, &block), block};
    } catch (...) {
        info.destroy(*this, block.address);
        m_arena.release(block.record, block.generation);
        throw;
    }
}

ValueHandle EmbindRuntime::constructOwned(std::uint32_t classId, ObjectMaker construct) {
    // OPTIMIZATION: from the class's pool, so that objects made and destroyed over and over (a
    // level's creation settings) reuse a block without a free-list search.
    return constructWrapped(classId, construct, Ownership::Owned, true).first;
}

const EmbindRuntime::WrapperEntry& EmbindRuntime::wrapper(ValueView value) const {
    return wrapper(value, value.nativeObjectToken());
}

const EmbindRuntime::WrapperEntry&
EmbindRuntime::wrapper(ValueView value, const std::optional<js_runtime::NativeObjectToken>& token) const {
    if (!token || token->owner != m_owner) {
        const std::string valueClass = valueClassName(value);
        if (!valueClass.empty())
            typeError(valueClass + " lives in the JavaScript heap on this provider: it has no arena pointer, so "
                                   "getPointer, compare, castObject, and the HEAP views cannot address it");
        typeError(token ? "Value is not a Jolt object from this realm" : "Value is not a Jolt object");
    }
    if (token->slot == 0 || token->slot >= m_entries.size())
        typeError("Value is not a live Jolt object");
    const WrapperEntry& entry = m_entries[token->slot];
    if (entry.reuse != token->generation || !entryLive(entry))
        typeError("Jolt object has been destroyed");
    return entry;
}

void* EmbindRuntime::upcastTo(void* pointer, std::uint32_t fromClass, std::uint32_t toClass) const {
    for (std::uint32_t id = fromClass; id != toClass; id = m_classes[id].parentId) {
        const ClassInfo& info = *m_classes[id].info;
        if (info.upcast == nullptr)
            throw std::invalid_argument("Unknown Jolt class id");
        pointer = info.upcast(pointer);
    }
    return pointer;
}

void* EmbindRuntime::nativePointer(ValueView value, std::uint32_t classId) const {
    return nativePointer(value, value.nativeObjectToken(), classId);
}

void* EmbindRuntime::nativePointer(ValueView value, const std::optional<js_runtime::NativeObjectToken>& token,
                                   std::uint32_t classId) const {
    (void)classInfo(classId);
    const WrapperEntry& entry = wrapper(value, token);
    if (!derivesFrom(entry.classId, classId))
        typeError("Jolt object has an incompatible class");
    if (entry.native == nullptr)
        return nullptr;
    return upcastTo(entry.native, entry.classId, classId);
}

void* EmbindRuntime::nativePointerOfClass(ValueView value, std::uint32_t classId) const {
    (void)classInfo(classId);
    const WrapperEntry& entry = wrapper(value);
    if (!derivesFrom(entry.classId, classId) || entry.native == nullptr)
        return nullptr;
    return upcastTo(entry.native, entry.classId, classId);
}

std::uint32_t EmbindRuntime::guestPointer(const void* pointer) {
    if (pointer == nullptr)
        return 0;
    if (m_arena.contains(pointer))
        return m_arena.addressOf(pointer);
    const std::uint64_t innermost = m_openScopes.empty() ? 0 : m_openScopes.back();
    if (const auto found = m_foreignIndex.find(pointer); found != m_foreignIndex.end()) {
        Foreign& foreign = m_foreign[found->second];
        if (!scopeOpen(foreign.epoch))
            foreign.epoch = innermost;
        return kForeignBase + found->second;
    }
    if (m_foreign.size() >= 0x10000000u)
        throw std::bad_alloc();
    m_foreign.push_back(Foreign{const_cast<void*>(pointer), innermost});
    const auto index = static_cast<std::uint32_t>(m_foreign.size() - 1);
    m_foreignIndex.emplace(pointer, index);
    return kForeignBase + index;
}

EmbindRuntime::ForeignCallbackScope::ForeignCallbackScope(EmbindRuntime& runtime) : m_runtime(runtime) {
    m_runtime.m_openScopes.push_back(m_runtime.m_nextScope++);
}

EmbindRuntime::ForeignCallbackScope::~ForeignCallbackScope() {
    m_runtime.m_openScopes.pop_back();
    if (m_runtime.m_openScopes.empty() && !m_runtime.m_keptPastCallbacks.empty()) {
        // Moved out first: ending a handle must not find the list half cleared.
        std::vector<js_runtime::ValueHandle> kept;
        kept.swap(m_runtime.m_keptPastCallbacks);
    }
}

EmbindRuntime::FilterCallBatch::FilterCallBatch(EmbindRuntime& runtime)
    : m_runtime(runtime), m_batch(runtime.realm()), m_previous(runtime.m_callBatch) {
    m_runtime.m_callBatch = &m_batch;
}

EmbindRuntime::FilterCallBatch::~FilterCallBatch() {
    m_runtime.m_callBatch = m_previous;
}

void EmbindRuntime::keepUntilCallbacksEnd(js_runtime::ValueHandle handle) {
    if (!handle.empty() && !m_openScopes.empty())
        m_keptPastCallbacks.push_back(std::move(handle));
}

EmbindRuntime::ForeignRebinding::ForeignRebinding(EmbindRuntime& runtime, std::uint32_t& address,
                                                  const void* pointer, std::uint32_t classId)
    : m_runtime(runtime) {
    if (runtime.m_openScopes.empty())
        throw std::logic_error("Jolt foreign rebinding outside a callback scope");
    if (address == 0) {
        if (runtime.m_foreign.size() >= 0x10000000u)
            throw std::bad_alloc();
        // Kept out of the pointer index: the address stands for whatever its binding says, only
        // ever an object of the class. Its epoch is one no scope ever opens: stale until bound.
        runtime.m_foreign.push_back(Foreign{nullptr, runtime.m_nextScope++, classId});
        address = kForeignBase + static_cast<std::uint32_t>(runtime.m_foreign.size() - 1);
    }
    m_index = address - kForeignBase;
    Foreign& foreign = runtime.m_foreign[m_index];
    m_previousPointer = foreign.pointer;
    m_previousEpoch = foreign.epoch;
    foreign.pointer = const_cast<void*>(pointer);
    foreign.epoch = runtime.m_openScopes.back();
    // The wrapper made in an earlier binding reads this one's object: the entry is renewed in
    // place, keeping its reuse count, so its token (and the realm's one wrapper for it) holds.
    if (const std::uint32_t found = runtime.findEntry(address, nullptr, classId, Ownership::Borrowed)) {
        WrapperEntry& entry = runtime.m_entries[found];
        if (entry.address == address && entry.classId == classId && entry.record == nullptr) {
            m_entry = found;
            entry.native = foreign.pointer;
            entry.foreignEpoch = foreign.epoch;
        }
    }
}

EmbindRuntime::ForeignRebinding::~ForeignRebinding() {
    // A binding nested in another (a query run from a hit's callback) gives the outer one back;
    // otherwise the previous epoch is closed and the address reads as stale.
    Foreign& foreign = m_runtime.m_foreign[m_index];
    foreign.pointer = m_previousPointer;
    foreign.epoch = m_previousEpoch;
    if (m_entry != 0) {
        WrapperEntry& entry = m_runtime.m_entries[m_entry];
        entry.native = m_previousPointer;
        entry.foreignEpoch = m_previousEpoch;
    }
}

// ---- return slots ----

std::uint32_t EmbindRuntime::addReturnSlot() {
    m_returnSlots.emplace_back();
    return static_cast<std::uint32_t>(m_returnSlots.size() - 1);
}

ValueHandle EmbindRuntime::storeReturnSlot(std::uint32_t slotIndex, std::uint32_t classId,
                                           ObjectMaker construct, ObjectMaker assign) {
    if (slotIndex >= m_returnSlots.size())
        throw std::logic_error("Jolt return slot is not configured");
    ReturnSlot& slot = m_returnSlots[slotIndex];
    if (slot.classId != 0 && slot.classId != classId)
        throw std::logic_error("Jolt return slot class changed between calls");
    if (slot.generation != 0 && slot.record->generation == slot.generation) {
        assign(m_arena.data(slot.address));
        return slot.wrapper;
    }
    m_returnSlotRecords.erase(slot.record);
    slot = ReturnSlot{};
    // Slot objects come from the value pools, so a slot rebuilt after its object died reuses a block.
    auto [wrapped, block] = constructWrapped(classId, construct, Ownership::Borrowed, true);
    m_returnSlotRecords.insert(block.record);
    slot = ReturnSlot{wrapped, block.record, block.address, block.generation, classId};
    return wrapped;
}

// ---- guest functions ----

std::uint64_t EmbindRuntime::retainGuestFunction(ValueView function) {
    if (function.kind() != ValueKind::Function)
        typeError("Jolt callback must be a function");
    const std::uint64_t id = m_nextGuestFunction++;
    m_guestFunctions.emplace(id, function.root());
    return id;
}

void EmbindRuntime::releaseGuestFunction(std::uint64_t id) noexcept {
    m_guestFunctions.erase(id);
}

void EmbindRuntime::noteCallbackFailure(std::exception_ptr failure) noexcept {
    if (!m_callbackFailure)
        m_callbackFailure = std::move(failure);
}

void EmbindRuntime::rethrowCallbackFailure() {
    if (!m_callbackFailure)
        return;
    std::exception_ptr failure = std::move(m_callbackFailure);
    m_callbackFailure = nullptr;
    std::rethrow_exception(failure);
}

// ---- module helpers ----

void EmbindRuntime::destroyFromScript(const CallFrame& frame) {
    if (frame.size() == 0)
        typeError("Jolt.destroy requires an object");
    // Whatever it ends (a world ends its bodies), a wrapper script kept from checkedWrapperOf may
    // stand for it.
    bumpWrapperStamp();
    const ValueView value = frame.argument(0);
    // OPTIMIZATION: the token is read once for every check below.
    const auto token = value.nativeObjectToken();
    if (!token && !valueClassName(value).empty())
        return; // value objects live in the script heap
    const WrapperEntry entry = wrapper(value, token);
    // Return slots are borrowed, so an owned object's destroy asks no table.
    if (entry.ownership == Ownership::Borrowed) {
        if (entry.record != nullptr && m_returnSlotRecords.contains(entry.record))
            return;
        typeError("Cannot destroy an externally owned Jolt object");
    }
    const ClassInfo& info = classInfo(entry.classId);
    if (entry.record == nullptr || entry.record->address != entry.address || info.destroy == nullptr)
        typeError("Jolt object cannot be destroyed through this wrapper");
    // A reference-counted object the engine still holds (a shape a body uses) outlives script's
    // claim: script's wrappers go stale and the last engine reference frees it.
    for (std::uint32_t id = entry.classId; id != 0; id = m_classes[id].parentId) {
        const ClassInfo& root = *m_classes[id].info;
        if (root.refCount == nullptr)
            continue;
        if (entry.native != nullptr && root.refCount(upcastTo(entry.native, entry.classId, id)) > 0) {
            WrapperEntry& held = m_entries[token->slot];
            held.ownership = Ownership::Borrowed;
            ++held.reuse;
            if (held.held)
                m_realm.forgetNativeObject(*token);
            held.held = false;
            return;
        }
        break;
    }
    info.destroy(*this, entry.address);
    m_arena.release(entry.record, entry.generation);
    // The realm lets go of the wrapper, as the package's cache drops its entry on destroy.
    if (entry.held)
        m_realm.forgetNativeObject(*token);
    rethrowCallbackFailure();
}

void EmbindRuntime::installModuleHelpers(const ValueHandle& module) {
    if (m_helpersInstalled)
        throw std::logic_error("Jolt module helpers are already installed");
    js_runtime::Realm& realm = m_realm;
    const js_runtime::PropertyAttributes open{true, true, true};
    const auto define = [&](std::string_view name, std::size_t length, std::function<NativeValue(const CallFrame&)> body) {
        body = settlingAbandonedUpdates(wrapForOperationTelemetry(std::string(name), std::move(body)));
        realm.defineDataProperty(module, name, NativeValue(realm.createFunction(std::string(name), length, std::move(body))), open);
    };
    define("destroy", 1, [this](const CallFrame& frame) {
        destroyFromScript(frame);
        return NativeValue();
    });
    define("getPointer", 1, [this](const CallFrame& frame) {
        if (frame.size() == 0)
            typeError("Jolt.getPointer requires an object");
        const ValueView value = frame.argument(0);
        const auto token = value.nativeObjectToken();
        const WrapperEntry& entry = wrapper(value, token);
        if (entry.ownership == Ownership::Owned && !entry.held && entry.address != 0) {
            m_realm.holdNativeObject(value.root());
            m_entries[token->slot].held = true;
        }
        return NativeValue(static_cast<double>(entry.address));
    });
    define("wrapPointer", 2, [this](const CallFrame& frame) {
        if (frame.size() < 2)
            typeError("Jolt.wrapPointer requires a pointer and class");
        const std::uint32_t pointer = pointerArgument(frame.argument(0), "pointer");
        const std::uint32_t classId = classForConstructor(frame.argument(1));
        // OPTIMIZATION: a body filter wraps each candidate by its address, query after query. A
        // wrapper kept for the same live object and class whose view check passed while no class
        // was noted since would pass it again: the check reads only the registry's class at the
        // address, which a note changes and the object's end makes moot.
        if (pointer != 0 && pointer < kForeignBase) {
            const RecentBorrowed& recent = recentWrappedSlot(pointer, classId);
            if (recent.viewCheckedAt == m_knownClassNotes + 1 && recent.address == pointer &&
                recent.classId == classId && !recent.wrapper.empty() && recentStillStands(recent))
                return NativeValue(recent.wrapper);
        }
        // AD-HOC: the package leaves wrapPointer unchecked; here the registry's class of the object
        // at the pointer must agree, since a wrong view would reach native memory.
        checkScriptView(pointer, classId, "Jolt.wrapPointer");
        if (pointer < kForeignBase) {
            ValueHandle wrapped = wrapArenaFrom(classId, pointer, Ownership::Borrowed, Provenance::Script);
            if (pointer != 0 && !isPlainView(classId)) {
                RecentBorrowed& recent = recentWrappedSlot(pointer, classId);
                if (recent.address == pointer && recent.classId == classId && !recent.wrapper.empty())
                    recent.viewCheckedAt = m_knownClassNotes + 1;
            }
            return NativeValue(std::move(wrapped));
        }
        const std::uint32_t index = pointer - kForeignBase;
        if (index >= m_foreign.size())
            typeError("Jolt foreign pointer does not refer to a registered object");
        // An address a callback handed out dies with it; wrapping must not bind it anew.
        if (!scopeOpen(m_foreign[index].epoch))
            typeError("Jolt object has been destroyed");
        return NativeValue(wrapForeign(classId, index));
    });
    define("castObject", 2, [this](const CallFrame& frame) {
        if (frame.size() < 2)
            typeError("Jolt.castObject requires an object and class");
        const std::uint32_t target = classForConstructor(frame.argument(1));
        const WrapperEntry entry = wrapper(frame.argument(0));
        if (entry.classId == target)
            return NativeValue(frame.argument(0).root());
        if (entry.address != 0 && entry.address < m_arena.scriptBytes() && !isValueClass(target))
            typeError(std::string(classInfo(target).name) + " cannot be wrapped in memory that script can write");
        // AD-HOC: the package casts unchecked; here the cast must agree with the registry's class
        // of the object (or, for an object it knows nothing of, with the wrapper's class).
        checkScriptView(entry.address, target, "Jolt.castObject");
        if (entry.address != 0 && !knownClassAt(entry.address) && !isPlainView(entry.classId) &&
            !agrees(entry.classId, false, target))
            typeError("Jolt.castObject: a " + std::string(classInfo(entry.classId).name) + " is not a " +
                      std::string(classInfo(target).name));
        WrapperEntry cast = entry;
        cast.classId = target;
        cast.ownership = Ownership::Borrowed;
        if (entry.native != nullptr && derivesFrom(entry.classId, target))
            cast.native = upcastTo(entry.native, entry.classId, target);
        const std::uint32_t slot = makeEntry(cast);
        const js_runtime::NativeObjectToken token{m_owner, slot, m_entries[slot].reuse, target};
        return NativeValue(m_realm.wrapNativeObject(token, prototypeOf(target), js_runtime::NativeObjectLifetime::Manual));
    });
    define("compare", 2, [this](const CallFrame& frame) {
        if (frame.size() < 2)
            typeError("Jolt.compare requires two objects");
        const std::uint32_t a = wrapper(frame.argument(0)).address;
        return NativeValue(a == wrapper(frame.argument(1)).address);
    });
    define("_malloc", 1, [this](const CallFrame& frame) {
        if (frame.size() == 0)
            typeError("Jolt._malloc requires a size");
        const ValueView size = frame.argument(0);
        const double bytes = size.kind() == ValueKind::Number ? size.number() : -1;
        if (!(bytes >= 0) || !std::isfinite(bytes) || std::floor(bytes) != bytes)
            typeError("allocation size must be a non-negative integer");
        if (bytes > static_cast<double>(m_arena.scriptBytes()))
            typeError("allocation size must be a non-negative integer within the Jolt arena");
        const auto block = m_arena.allocate(static_cast<std::size_t>(bytes), 16, ArenaHeap::Region::Script);
        m_mallocBlocks.insert(block.address);
        return NativeValue(static_cast<double>(block.address));
    });
    define("_free", 1, [this](const CallFrame& frame) {
        if (frame.size() == 0)
            typeError("Jolt._free requires a pointer");
        const std::uint32_t pointer = pointerArgument(frame.argument(0), "pointer");
        if (pointer == 0)
            return NativeValue();
        if (m_mallocBlocks.erase(pointer) == 0)
            typeError("Jolt._free accepts only live Jolt._malloc pointers");
        m_arena.free(pointer);
        return NativeValue();
    });
    const ValueHandle buffer =
        realm.createExternalArrayBuffer(std::make_shared<ScriptRegionBacking>(m_arena.base(), m_arena.scriptBytes()));
    const ValueHandle reflectConstruct = realm.property(realm.global("Reflect"), "construct");
    for (const char* name : {"HEAP8", "HEAP16", "HEAP32", "HEAPU8", "HEAPU16", "HEAPU32", "HEAPF32", "HEAPF64"}) {
        static constexpr std::pair<std::string_view, std::string_view> kViews[] = {
            {"HEAP8", "Int8Array"},     {"HEAP16", "Int16Array"},   {"HEAP32", "Int32Array"},
            {"HEAPU8", "Uint8Array"},   {"HEAPU16", "Uint16Array"}, {"HEAPU32", "Uint32Array"},
            {"HEAPF32", "Float32Array"}, {"HEAPF64", "Float64Array"}};
        const auto row = std::find_if(std::begin(kViews), std::end(kViews), [&](auto& r) { return r.first == name; });
        const ValueHandle arguments = realm.createArray(1);
        realm.setArrayElement(arguments, 0, NativeValue(buffer));
        const NativeValue call[] = {NativeValue(realm.global(row->second)), NativeValue(arguments)};
        realm.defineDataProperty(module, name, NativeValue(realm.call(reflectConstruct, call)), open);
    }
    m_helpersInstalled = true;
}

std::vector<void*> EmbindRuntime::liveArenaObjects(std::string_view className) const {
    std::vector<void*> objects;
    const auto named = m_classNames.find(className);
    if (named == m_classNames.end())
        return objects;
    for (std::size_t slot = 1; slot < m_entries.size(); ++slot) {
        const WrapperEntry& entry = m_entries[slot];
        if (entry.record == nullptr || entry.native == nullptr || !entryLive(entry) ||
            !derivesFrom(entry.classId, named->second))
            continue;
        void* address = upcastTo(entry.native, entry.classId, named->second);
        if (std::find(objects.begin(), objects.end(), address) == objects.end())
            objects.push_back(address);
    }
    return objects;
}

void EmbindRuntime::adoptRealmAllocation(std::uint32_t address) {
    m_realmAllocations.insert(address);
}

void EmbindRuntime::releaseRealmAllocation(std::uint32_t address) noexcept {
    m_realmAllocations.erase(address);
}

EmbindRuntime::TeardownCounts EmbindRuntime::releaseRealmArenaState() noexcept {
    TeardownCounts counts;
    static constexpr std::string_view kRefTargetRoots[] = {
        "Shape", "ShapeSettings", "PhysicsMaterial", "GroupFilter", "Constraint", "ConstraintSettings",
        "PathConstraintPath", "SoftBodySharedSettings", "CharacterBaseSettings", "VehicleCollisionTester",
        "VehicleControllerSettings", "WheelSettings", "Skeleton", "RagdollSettings", "Ragdoll"};
    const auto idOf = [&](std::string_view name) -> std::uint32_t {
        const auto named = m_classNames.find(name);
        return named == m_classNames.end() ? 0 : named->second;
    };
    std::vector<std::uint32_t> roots;
    for (const std::string_view root : kRefTargetRoots) {
        if (const std::uint32_t id = idOf(root))
            roots.push_back(id);
    }
    const std::uint32_t characters = idOf("CharacterBase");
    const std::uint32_t worlds = idOf("JoltInterface");
    const auto refRoot = [&](std::uint32_t classId) -> std::uint32_t {
        for (const std::uint32_t root : roots) {
            if (derivesFrom(classId, root))
                return root;
        }
        return 0;
    };
    // A live primary owned object: script's own wrapper of a whole live block.
    const auto primaryOwned = [&](const WrapperEntry& e) {
        return e.ownership == Ownership::Owned && e.classId != 0 && e.record != nullptr && e.generation != 0 &&
               e.record->generation == e.generation && e.record->address == e.address;
    };
    const auto end = [&](WrapperEntry& entry) {
        const ClassInfo& info = *m_classes[entry.classId].info;
        if (info.destroy == nullptr)
            return false;
        info.destroy(*this, entry.address);
        m_arena.release(entry.record, entry.generation);
        ++counts.destroyedOwned;
        return true;
    };
    const auto pass = [&](const std::function<bool(const WrapperEntry&)>& select) {
        bool any = false;
        for (std::size_t slot = m_entries.size(); slot-- > 1;) {
            WrapperEntry& entry = m_entries[slot];
            if (primaryOwned(entry) && select(entry))
                any = end(entry) || any;
        }
        return any;
    };
    try {
        if (characters != 0)
            pass([&](const WrapperEntry& e) { return derivesFrom(e.classId, characters); });
        if (worlds != 0)
            pass([&](const WrapperEntry& e) { return derivesFrom(e.classId, worlds); });
        pass([&](const WrapperEntry& e) {
            return !(characters != 0 && derivesFrom(e.classId, characters)) && refRoot(e.classId) == 0;
        });
        for (ReturnSlot& slot : m_returnSlots) {
            if (slot.generation != 0 && slot.record->generation == slot.generation) {
                const ClassInfo& info = classInfo(slot.classId);
                if (info.destroy != nullptr)
                    info.destroy(*this, slot.address);
                m_arena.release(slot.record, slot.generation);
                ++counts.destroyedReturnSlots;
            }
        }
        m_returnSlotRecords.clear();
        // Ending one object can drop the last reference to another: repeat while it helps.
        while (pass([&](const WrapperEntry& e) {
            const std::uint32_t root = refRoot(e.classId);
            if (root == 0 || e.native == nullptr || m_classes[root].info->refCount == nullptr)
                return false;
            return m_classes[root].info->refCount(upcastTo(e.native, e.classId, root)) == 0;
        })) {
        }
        std::unordered_set<ArenaAllocationRecord*> counted;
        for (std::size_t slot = 1; slot < m_entries.size(); ++slot) {
            const WrapperEntry& e = m_entries[slot];
            if (e.record == nullptr || e.generation == 0 || e.record->generation != e.generation ||
                e.record->address != e.address || !counted.insert(e.record).second)
                continue;
            const std::uint64_t bytes = m_arena.blockSize(e.record->address);
            if (e.ownership == Ownership::Owned) {
                ++counts.leakedOwnedRefTargets;
                counts.leakedOwnedBytes += bytes;
            } else {
                ++counts.leakedExternalRecords;
                counts.leakedExternalBytes += bytes;
            }
        }
    } catch (...) {
        spdlog::error("JoltBinding realm teardown stopped part-way: a class record is damaged");
    }
    counts.freedMallocBlocks = m_mallocBlocks.size();
    for (const std::uint32_t block : m_mallocBlocks)
        m_arena.free(block);
    m_mallocBlocks.clear();
    for (const std::uint32_t block : m_realmAllocations)
        m_arena.free(block);
    m_realmAllocations.clear();
    m_guestFunctions.clear();
    m_recentBorrowed = {};
    m_recentWrapped = {};
    m_callbackFailure = nullptr;
    return counts;
}

} // namespace tovarin::jolt_binding
