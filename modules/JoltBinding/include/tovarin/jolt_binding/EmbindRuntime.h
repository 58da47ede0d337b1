#pragma once

// The per-realm runtime of the physics package: its class registry, the script wrappers of arena
// and foreign objects, call-site return slots, script functions held as engine callbacks, the
// package's module helpers, and what a realm still owns at teardown. Owner thread only, except
// liveRuntimes.

#include "tovarin/jolt_binding/ArenaHeap.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/ScriptCallBatch.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tovarin::jolt_binding {

class EmbindRuntime;

using DestroyHook = void (*)(EmbindRuntime&, std::uint32_t);
using UpcastFunction = void* (*)(void*);
using RefCountHook = std::uint32_t (*)(const void*);

// The static record of one script class.
struct ClassInfo {
    std::string_view name;
    const ClassInfo* parent = nullptr;
    UpcastFunction upcast = nullptr; // to the parent
    DestroyHook destroy = nullptr;   // null: script can neither allocate nor destroy it
    RefCountHook refCount = nullptr; // reference-counted classes
    std::uint32_t size = 0;
    std::uint32_t alignment = 0;
};

enum class Ownership : std::uint8_t { Owned, Borrowed };

// What makes an object in a block, called before the call it is given to returns. It refers to
// the callable instead of copying it: a std::function keeps captures past 16 bytes on the heap, and
// a constructor's lambda captures its arguments, so every construction took an allocation.
class ObjectMaker {
public:
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, ObjectMaker>>>
    ObjectMaker(const F& make) noexcept // NOLINT(google-explicit-constructor): lambdas pass as they are
        : m_target(&make),
          m_call([](const void* target, void* at) { (*static_cast<const F*>(target))(at); }) {}
    void operator()(void* at) const { m_call(m_target, at); }

private:
    const void* m_target;
    void (*m_call)(const void*, void*);
};

class EmbindRuntime {
public:
    struct WrapperEntry {
        std::uint32_t address = 0; // guest address
        std::uint32_t classId = 0;
        ArenaAllocationRecord* record = nullptr;
        std::uint32_t generation = 0; // the record's generation when wrapped
        Ownership ownership = Ownership::Borrowed;
        void* native = nullptr;
        std::uint64_t foreignEpoch = 0; // callback scope a foreign address is bound to
        std::uint32_t reuse = 1;
        bool classNoted = false; // the object's class is in the known-class table
        bool held = false;       // an owned wrapper the realm holds (once script took its address)
        std::uint32_t nextAtObject = 0; // the next entry chained at the same block or foreign address
        // The registry's class of the object at `address`, noted on one live entry there (0: none).
        std::uint32_t knownClass = 0;
        bool knownExact = false;
    };

    explicit EmbindRuntime(js_runtime::Realm& realm);
    ~EmbindRuntime();
    EmbindRuntime(const EmbindRuntime&) = delete;
    EmbindRuntime& operator=(const EmbindRuntime&) = delete;

    [[nodiscard]] js_runtime::Realm& realm() const noexcept { return m_realm; }
    [[nodiscard]] static std::vector<EmbindRuntime*> liveRuntimes();
    // The live runtimes whose realm the calling thread owns: the only ones whose worlds it may walk
    // (another thread's realm may be stepping its world at the time).
    [[nodiscard]] static std::vector<EmbindRuntime*> liveRuntimesOfCallingThread();
    [[nodiscard]] ArenaHeap& arena() const noexcept { return m_arena; }
    [[nodiscard]] void* arenaData(std::uint32_t address) const noexcept { return m_arena.data(address); }
    // A block of the class's value layout from the pool it shares with classes of that layout:
    // std::invalid_argument for an unknown class, std::logic_error for one without a layout.
    ArenaHeap::Allocation arenaAllocValue(std::uint32_t classId);
    // Ignored unless the allocation is still live.
    void arenaFreeValue(const ArenaHeap::Allocation& allocation) noexcept;

    // ---- class registry ----
    std::uint32_t registerClass(const ClassInfo& info);
    // OPTIMIZATION: inline, as every wrap and receiver lookup asks it.
    [[nodiscard]] const ClassInfo& classInfo(std::uint32_t classId) const {
        if (classId == 0 || classId >= m_classes.size()) [[unlikely]]
            throwUnknownClass();
        return *m_classes[classId].info;
    }
    [[nodiscard]] std::uint32_t classIdOf(const ClassInfo& info) const;
    // 0 when no class of that name is registered.
    [[nodiscard]] std::uint32_t classIdNamed(std::string_view name) const noexcept;
    void setClassObjects(std::uint32_t classId, js_runtime::ValueHandle constructor, js_runtime::ValueHandle prototype);
    [[nodiscard]] const js_runtime::ValueHandle& prototypeOf(std::uint32_t classId) const;
    // The class of a constructor the module carries; TypeError otherwise.
    [[nodiscard]] std::uint32_t classForConstructor(js_runtime::ValueView constructor) const;
    // The wrapper Jolt.wrapPointer(address, class) answers at once, as it would now, or null when
    // that call would check or make one.
    [[nodiscard]] const js_runtime::ValueHandle* checkedWrapperOf(std::uint32_t address,
                                                                  std::uint32_t classId);
    // An arena double counted up at every class note and every destroy from script: script holding
    // a wrapper checkedWrapperOf gave may answer with it while the count stays (0: none).
    void setWrapperStampCell(std::uint32_t address) noexcept { m_wrapperStampCell = address; }
    [[nodiscard]] bool derivesFrom(std::uint32_t classId, std::uint32_t ancestorId) const;
    void registerValueClass(std::uint32_t classId, js_runtime::ValueHandle brand);
    [[nodiscard]] std::string valueClassName(js_runtime::ValueView value) const;
    [[nodiscard]] bool isValueClass(std::uint32_t classId) const noexcept;
    // A class that names plain numbers in memory (a float or integer memory reference): like a
    // value class, it may be wrapped in memory script writes.
    void registerPlainMemoryClass(std::uint32_t classId);

    // ---- wrappers ----
    // A new arena object of the class, made by `construct` in a fresh engine-region block, wrapped
    // as owned by script.
    js_runtime::ValueHandle constructOwned(std::uint32_t classId, ObjectMaker construct);
    js_runtime::ValueHandle wrapArena(std::uint32_t classId, std::uint32_t address, Ownership ownership);
    // A view script asks for by address (wrapPointer, castObject): refused with a TypeError unless
    // the class agrees with what the registry knows of the object there, so script cannot lay a
    // value or an unrelated class over an engine object's header.
    void checkScriptView(std::uint32_t address, std::uint32_t classId, std::string_view operation) const;
    js_runtime::ValueHandle wrapNative(std::uint32_t classId, void* pointer, Ownership ownership);
    [[nodiscard]] const WrapperEntry& wrapper(js_runtime::ValueView value) const;
    // The same, for `value` whose token (if any) the caller has read already.
    [[nodiscard]] const WrapperEntry& wrapper(js_runtime::ValueView value,
                                              const std::optional<js_runtime::NativeObjectToken>& token) const;
    // The object as `classId` (the wrapper's class or an ancestor); null for a null wrapper.
    [[nodiscard]] void* nativePointer(js_runtime::ValueView value, std::uint32_t classId) const;
    // The same, for `value` whose token (if any) the caller has read already.
    [[nodiscard]] void* nativePointer(js_runtime::ValueView value, const std::optional<js_runtime::NativeObjectToken>& token,
                                      std::uint32_t classId) const;
    // As nativePointer, but null for a wrapper of a class that does not derive from `classId`.
    [[nodiscard]] void* nativePointerOfClass(js_runtime::ValueView value, std::uint32_t classId) const;
    [[nodiscard]] std::uint32_t guestPointer(const void* pointer);

    // Whether a callback scope is open (script runs on the engine's behalf).
    [[nodiscard]] bool inCallbackScope() const noexcept { return !m_openScopes.empty(); }
    // How many callback scopes are open: script called from script run on the engine's behalf is deeper.
    [[nodiscard]] std::size_t callbackScopeDepth() const noexcept { return m_openScopes.size(); }
    // A script function (or receiver) a proxy let go of while a callback scope is open, held until
    // the outermost scope closes: the callback in progress may be that very function.
    void keepUntilCallbacksEnd(js_runtime::ValueHandle handle);

    class ForeignCallbackScope {
    public:
        explicit ForeignCallbackScope(EmbindRuntime& runtime);
        ~ForeignCallbackScope();
        ForeignCallbackScope(const ForeignCallbackScope&) = delete;
        ForeignCallbackScope& operator=(const ForeignCallbackScope&) = delete;

    private:
        EmbindRuntime& m_runtime;
    };
    // One foreign address standing for engine object after engine object of one class (the hits a
    // collector is handed, one at a time, which the package's build hands at one address): bound,
    // inside a callback scope, to `pointer` until the binding ends, when the binding before it
    // returns. Its wrapper of that class is one object across bindings, reading the object of the
    // binding in force, and stale while none is. `address` is the caller's (0 until the first).
    class ForeignRebinding {
    public:
        ForeignRebinding(EmbindRuntime& runtime, std::uint32_t& address, const void* pointer,
                         std::uint32_t classId);
        ~ForeignRebinding();
        ForeignRebinding(const ForeignRebinding&) = delete;
        ForeignRebinding& operator=(const ForeignRebinding&) = delete;

    private:
        EmbindRuntime& m_runtime;
        std::uint32_t m_index;
        std::uint32_t m_entry = 0; // the address's wrapper entry of the class, once there is one
        void* m_previousPointer;
        std::uint64_t m_previousEpoch;
    };

    // The script calls of one query that asks script filters about its candidates, made through
    // one batch of the realm (opened where the query begins, above every filter call); a query
    // inside a filter opens its own, and the outer one is in force again when it ends.
    class FilterCallBatch {
    public:
        explicit FilterCallBatch(EmbindRuntime& runtime);
        ~FilterCallBatch();
        FilterCallBatch(const FilterCallBatch&) = delete;
        FilterCallBatch& operator=(const FilterCallBatch&) = delete;

    private:
        EmbindRuntime& m_runtime;
        js_runtime::ScriptCallBatch m_batch;
        js_runtime::ScriptCallBatch* m_previous;
    };
    // The batch of the query running now; null when none is.
    [[nodiscard]] js_runtime::ScriptCallBatch* callBatch() const noexcept { return m_callBatch; }

    // ---- return slots: one reused object per call site ----
    std::uint32_t addReturnSlot();
    js_runtime::ValueHandle storeReturnSlot(std::uint32_t slot, std::uint32_t classId, ObjectMaker construct,
                                            ObjectMaker assign);

    // ---- script functions held by engine callbacks ----
    std::uint64_t retainGuestFunction(js_runtime::ValueView function);
    void releaseGuestFunction(std::uint64_t id) noexcept;
    // The first failure of a script callback the engine ran: kept until the engine call that ran
    // it returns, then thrown there, so the engine always finishes its work.
    void noteCallbackFailure(std::exception_ptr failure) noexcept;
    [[nodiscard]] bool callbackFailed() const noexcept { return static_cast<bool>(m_callbackFailure); }
    void rethrowCallbackFailure();

    // ---- module helpers: destroy, getPointer, wrapPointer, castObject, compare, _malloc, _free, HEAP* ----
    void installModuleHelpers(const js_runtime::ValueHandle& module);

    // Native pointers of the live wrapped arena objects of the named class and its subclasses.
    [[nodiscard]] std::vector<void*> liveArenaObjects(std::string_view className) const;
    struct TeardownCounts {
        std::uint64_t destroyedOwned = 0;
        std::uint64_t destroyedReturnSlots = 0;
        std::uint64_t freedMallocBlocks = 0;
        std::uint64_t leakedOwnedRefTargets = 0;
        std::uint64_t leakedOwnedBytes = 0;
        std::uint64_t leakedExternalRecords = 0;
        std::uint64_t leakedExternalBytes = 0;
    };
    // Ends every object script still owns, in an order the engine bears, and frees its blocks;
    // what is still referenced elsewhere is left and counted.
    TeardownCounts releaseRealmArenaState() noexcept;
    // Blocks native code allocated for the realm, freed at teardown unless released before.
    void adoptRealmAllocation(std::uint32_t address);
    void releaseRealmAllocation(std::uint32_t address) noexcept;

private:
    struct ClassRecord {
        const ClassInfo* info = nullptr;
        std::uint32_t parentId = 0;
        ArenaHeap::ValuePool* pool = nullptr; // of classes with a value layout
        js_runtime::ValueHandle constructor;
        js_runtime::ValueHandle prototype;
    };
    struct ReturnSlot {
        js_runtime::ValueHandle wrapper;
        ArenaAllocationRecord* record = nullptr;
        std::uint32_t address = 0;
        std::uint32_t generation = 0;
        std::uint32_t classId = 0;
    };
    // A wrapper the engine handed out borrowed, kept so that the object returned again (a world's
    // body interface, its query objects) is answered without the entry and wrapper tables; an
    // object seen once is noted without its wrapper.
    struct RecentBorrowed {
        js_runtime::ValueHandle wrapper;
        std::uint32_t address = 0;
        std::uint32_t classId = 0;
        std::uint32_t slot = 0;
        std::uint32_t reuse = 0;
        // For a wrapper script made by address: one more than the count of class notes when its
        // view check passed (0: not passed, or a value view, whose check reads the arena as well).
        std::uint64_t viewCheckedAt = 0;
    };
    static constexpr std::size_t kRecentBorrowed = 64;
    static constexpr std::size_t kRecentWrapped = 1024; // a world's bodies, each in a slot of its own
    struct Foreign {
        void* pointer = nullptr;
        std::uint64_t epoch = 0;
        std::uint32_t classId = 0; // the most derived class the engine handed it out as
        std::uint32_t firstEntry = 0; // the entries of the address, chained
    };
    // Where the entries of one object are chained: at its block's record, at its foreign address,
    // or for a null object at its class's place; none (the table) for a block another realm's
    // binding chains at.
    struct EntryChain {
        ArenaAllocationRecord* record = nullptr;
        std::uint32_t* first = nullptr;
        [[nodiscard]] bool chained() const noexcept { return record != nullptr || first != nullptr; }
    };
    // The class of the object at an address as far as the registry knows it: exact when script
    // constructed it, at least that class when the engine handed it out typed so.
    struct KnownClass {
        ArenaAllocationRecord* record = nullptr;
        std::uint32_t generation = 0;
        std::uint32_t classId = 0;
        bool exact = false;
    };
    enum class Provenance : std::uint8_t { Engine, Constructed, Script };
    // `made` is the block at `address` when the caller has just taken it (a constructed object).
    js_runtime::ValueHandle wrapArenaFrom(std::uint32_t classId, std::uint32_t address, Ownership ownership,
                                          Provenance provenance, const ArenaHeap::Allocation* made = nullptr);
    RecentBorrowed& recentWrappedSlot(std::uint32_t address, std::uint32_t classId) noexcept;
    // Noted on the entries chained at the block (`slot` is the object's entry just made), else in
    // the table.
    void noteClass(std::uint32_t address, ArenaAllocationRecord* record, std::uint32_t generation,
                   std::uint32_t classId, bool exact, std::uint32_t slot);
    [[nodiscard]] std::optional<KnownClass> knownClassAt(std::uint32_t address) const;
    // The live entry at `address` in the record's chain that carries the note, 0 for none.
    [[nodiscard]] std::uint32_t notedEntryAt(std::uint32_t address, const ArenaAllocationRecord* record,
                                             std::uint32_t generation) const noexcept;
    [[nodiscard]] bool isPlainView(std::uint32_t classId) const noexcept;
    // Whether a class of the lineage `known` may be viewed as `classId`.
    [[nodiscard]] bool agrees(std::uint32_t known, bool exact, std::uint32_t classId) const;

    std::uint32_t makeEntry(WrapperEntry entry);
    [[nodiscard]] EntryChain chainOf(std::uint32_t address, ArenaAllocationRecord* record,
                                     std::uint32_t classId, Ownership ownership);
    [[nodiscard]] std::uint32_t chainFirst(const EntryChain& chain) const noexcept;
    // Chains `slot` first; false when another realm's binding took the block's record meanwhile.
    bool chainPush(const EntryChain& chain, std::uint32_t slot) noexcept;
    // The slot of the entry for (address, class, ownership), 0 for none.
    [[nodiscard]] std::uint32_t findEntry(std::uint32_t address, ArenaAllocationRecord* record,
                                          std::uint32_t classId, Ownership ownership);
    // Gives `slot` to a new object: old wrappers of it read as stale, and the realm lets their token
    // go (for a borrowed entry, when the caller lists the new wrapper at the slot, as it does at once).
    void renewEntry(std::uint32_t slot, WrapperEntry entry);
    [[nodiscard]] bool recentStillStands(const RecentBorrowed& recent) const;
    void rememberBorrowed(RecentBorrowed& recent, const js_runtime::ValueHandle& wrapped, std::uint32_t address,
                          std::uint32_t classId, std::uint32_t slot);
    // A fresh engine-region block of the class, constructed and wrapped; nothing is left on failure.
    std::pair<js_runtime::ValueHandle, ArenaHeap::Allocation>
    constructWrapped(std::uint32_t classId, ObjectMaker construct, Ownership ownership, bool pooled = false);
    [[nodiscard]] bool entryLive(const WrapperEntry& entry) const {
        if (entry.record != nullptr)
            return entry.record->generation == entry.generation;
        return entryWithoutBlockLive(entry);
    }
    // A foreign or null object's entry.
    [[nodiscard]] bool entryWithoutBlockLive(const WrapperEntry& entry) const;
    [[noreturn]] static void throwUnknownClass();
    [[nodiscard]] void* upcastTo(void* pointer, std::uint32_t fromClass, std::uint32_t toClass) const;
    [[nodiscard]] bool scopeOpen(std::uint64_t epoch) const;
    js_runtime::ValueHandle wrapForeign(std::uint32_t classId, std::uint32_t index);
    void destroyFromScript(const js_runtime::CallFrame& frame);

    js_runtime::Realm& m_realm;
    ArenaHeap& m_arena;
    std::uint64_t m_owner;
    std::vector<ClassRecord> m_classes{ClassRecord{}}; // id 0 is no class
    std::unordered_map<const ClassInfo*, std::uint32_t> m_classIds;
    std::unordered_map<std::string_view, std::uint32_t> m_classNames;
    std::vector<std::pair<std::uint32_t, js_runtime::ValueHandle>> m_valueBrands;
    std::vector<std::uint32_t> m_plainMemoryClasses;
    std::vector<WrapperEntry> m_entries{WrapperEntry{}}; // slot 0 is never used
    std::vector<std::uint32_t> m_freeEntries;
    // (address, class) -> slot, only for blocks another realm's binding chains its entries at.
    std::unordered_map<std::uint64_t, std::uint32_t> m_entryByObject;
    std::vector<std::uint32_t> m_nullEntries; // by class and ownership
    std::uint32_t m_chainTag;                 // this binding's, in a record's wrapperEntries
    // By guest address, for blocks another realm's binding chains its entries at.
    std::unordered_map<std::uint32_t, KnownClass> m_knownClasses;
    std::uint64_t m_knownClassNotes = 0; // how often m_knownClasses was written
    std::uint32_t m_wrapperStampCell = 0;
    void bumpWrapperStamp() noexcept {
        if (m_wrapperStampCell != 0)
            *static_cast<double*>(m_arena.data(m_wrapperStampCell)) += 1;
    }
    std::vector<ReturnSlot> m_returnSlots;
    std::array<RecentBorrowed, kRecentBorrowed> m_recentBorrowed{};
    std::array<RecentBorrowed, kRecentWrapped> m_recentWrapped{}; // those script wrapped by address
    // Class ids classForConstructor found last, first match of their constructor each.
    mutable std::array<std::uint32_t, 4> m_recentConstructors{};
    mutable std::uint32_t m_nextRecentConstructor = 0;
    std::unordered_set<ArenaAllocationRecord*> m_returnSlotRecords;
    std::vector<Foreign> m_foreign; // address 0x40000000 + index
    std::unordered_map<const void*, std::uint32_t> m_foreignIndex;
    std::vector<std::uint64_t> m_openScopes;
    std::vector<js_runtime::ValueHandle> m_keptPastCallbacks; // see keepUntilCallbacksEnd
    std::uint64_t m_nextScope = 1;
    std::unordered_map<std::uint64_t, js_runtime::ValueHandle> m_guestFunctions;
    std::uint64_t m_nextGuestFunction = 1;
    std::exception_ptr m_callbackFailure;
    js_runtime::ScriptCallBatch* m_callBatch = nullptr;
    std::unordered_set<std::uint32_t> m_mallocBlocks;
    std::unordered_set<std::uint32_t> m_realmAllocations;
    bool m_helpersInstalled = false;
};

// The TypeError every refusal of the binding raises.
[[noreturn]] void typeError(std::string message);
// The RuntimeError the package's WebAssembly build raises where its engine traps or aborts: here
// raised before the engine is asked to do what it cannot survive.
[[noreturn]] void runtimeError(std::string message);

} // namespace tovarin::jolt_binding
