/*
 * Holds what the provider's script functions have in common: owners for Detour objects, the state
 * of one module instance, and the conversions between script values and native ones. Native
 * objects sit in shared records with a destroyed flag; queries and crowds keep their mesh's
 * record, so after an explicit release they can report an error where they would otherwise follow
 * a dangling pointer. Callers check requireLive before they touch the Detour pointer. Number
 * helpers differ on purpose in how they treat NaN and overflow, so one cannot stand in for
 * another.
 */
#pragma once

// The navigation provider's records, provider state and argument helpers, shared by its source files.

#include "tovarin/recast_binding/RecastBinding.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <DetourAlloc.h>
#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <DetourStatus.h>
#include <DetourTileCache.h>
#include <DetourTileCacheBuilder.h>
#include <Recast.h>
#include <fastlz.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::recast_binding {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::PropertyAttributes;
using js_runtime::Realm;
using js_runtime::ScopedValue;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;
using js_runtime::ValueView;

namespace recast_detail {

// Version, integrity and interface fingerprint describe one release of the package and have to
// change together.
inline constexpr std::string_view kVersion = "0.43.1";
// The published tarball's digest, and the SHA-256 of the type declarations
// of the script interface this provider follows (@recast-navigation/core dist/index.d.ts).
inline constexpr std::string_view kIntegrity =
    "sha512-BVBQEHE6uqD36opJomVkI5TxMVZ8bBLdDn90mYtBUYJnNlqEuNFOL8DH8lLOksfVVaC+kjykYuS57P6MrxVB7A==";
inline constexpr std::string_view kInterfaceFingerprint = "fb71ed2ae3bb679abbb1709c563074b71239f7c6b70e446aa7dd3a820ef9a4c3";

// Script objects carry a number under this name, not an address; resolveNavMesh looks it up in the
// provider's table.
inline constexpr const char* NavMeshIdProperty = "__tovarinRecastNavMeshId";
inline constexpr const char* TileIndexProperty = "__tovarinRecastTileIndex";
inline constexpr const char* AgentIndexProperty = "agentIndex";
inline constexpr std::array<const char*, 3> AxisKeys = {"0", "1", "2"};

inline constexpr std::uint32_t kSuccess = DT_SUCCESS;
inline constexpr std::uint32_t kFailure = DT_FAILURE;

// ---------------------------------------------------------------------------------------------
// Records and provider state

enum class TypedArrayElement : int {
    Int8 = 0,
    Uint8 = 1,
    Uint8Clamped = 2,
    Int16 = 3,
    Uint16 = 4,
    Int32 = 5,
    Uint32 = 6,
    Float32 = 7,
    Float64 = 8,
    BigInt64 = 9,
    BigUint64 = 10,
};

// `size` is the width of one element in bytes, and `name` is the global under which exports looks
// for the constructor.
struct TypedArrayKind {
    TypedArrayElement element;
    std::size_t size;
    const char* name;
};

// A row is not the enum's value: row 1 is Uint8ClampedArray with element 2, and row 2 is
// Uint8Array with element 1. Code that holds a row has to read the element from this table, not
// cast the row.
inline constexpr std::array<TypedArrayKind, 11> AllTypedArrayKinds = {{
    {TypedArrayElement::Int8, 1, "Int8Array"},
    {TypedArrayElement::Uint8Clamped, 1, "Uint8ClampedArray"},
    {TypedArrayElement::Uint8, 1, "Uint8Array"},
    {TypedArrayElement::Int16, 2, "Int16Array"},
    {TypedArrayElement::Uint16, 2, "Uint16Array"},
    {TypedArrayElement::Int32, 4, "Int32Array"},
    {TypedArrayElement::Uint32, 4, "Uint32Array"},
    {TypedArrayElement::Float32, 4, "Float32Array"},
    {TypedArrayElement::Float64, 8, "Float64Array"},
    {TypedArrayElement::BigInt64, 8, "BigInt64Array"},
    {TypedArrayElement::BigUint64, 8, "BigUint64Array"},
}};

// The handles may be used only while `available` is true; exports sets all three at once.
struct GuestIntrinsics {
    ValueHandle toNumber;
    ValueHandle arrayLikeCopy;
    bool available = false;
};

// Reaches script as an InvalidStateError; `what` opens the sentence, as in "NavMesh was
// destroyed".
[[noreturn]] inline void throwTombstone(const std::string& what) {
    throw NativeError(NativeErrorKind::InvalidStateError,
                      "recast-navigation: " + what +
                          " was destroyed; the native provider tombstones use-after-destroy instead of reading "
                          "freed memory");
}

[[noreturn]] inline void throwTypeError(const std::string& message) { throw NativeError(NativeErrorKind::TypeError, message); }
[[noreturn]] inline void throwRangeError(const std::string& message) {
    throw NativeError(NativeErrorKind::RangeError, message);
}

// Sole owner of its dtNavMesh, hence not copyable: a copy would free the mesh twice. Others hold
// the record through a shared pointer, and it outlives the mesh so that they can still read
// `destroyed`.
struct NavMeshRec {
    dtNavMesh* navMesh = nullptr;
    bool destroyed = false;

    explicit NavMeshRec(dtNavMesh* mesh) : navMesh(mesh) {}
    NavMeshRec(const NavMeshRec&) = delete;
    NavMeshRec& operator=(const NavMeshRec&) = delete;
    ~NavMeshRec() { release(); }

    [[nodiscard]] bool live() const noexcept { return !destroyed && navMesh != nullptr; }
    void requireLive() const {
        if (!live()) throwTombstone("NavMesh");
    }
    // May run twice, once on explicit destruction and again from the destructor: the first call
    // clears the pointer and sets the flag, which turns the second into a no-op.
    void release() noexcept {
        if (!destroyed && navMesh) dtFreeNavMesh(navMesh);
        navMesh = nullptr;
        destroyed = true;
    }
};

// Vector components are read and written on every query and agent call: their atoms are interned
// once, and plain objects of the ordinary prototype holding numbers are read in one engine call.
struct VectorKeys {
    // Slots 0, 1 and 2 are x, y and z; readVec3 and makeVec3 match their number arrays to them by
    // position.
    std::array<js_runtime::PropertyAtom, 3> xyz{};
    ValueHandle objectPrototype;
    // While false, vectors are read one property at a time and objectPrototype is not used.
    bool plainReads = false;
};

// Names of the result objects that queries and tile caches hand out on every call, interned once.
struct ResultNames {
    // exports initialises these by position, so a new name has to be added at the same place in
    // both lists.
    js_runtime::PropertyAtom success, status, nearestRef, nearestPoint, isOverPoly, closestPoint, isPointOverPoly, path,
        error, name, halfExtents, defaultQueryHalfExtents, filter, upToDate;
};

// One instance per module object. Query and crowd records hold it too, so it can outlive the
// module object itself.
struct ProviderState {
    std::int32_t randomSeed = 1337;
    // Starts at 1, while referenceOf answers 0 for numbers it cannot convert, so a malformed id
    // does not hit the first one handed out.
    std::uint32_t nextNavMeshId = 1;
    // An entry keeps the record alive, not necessarily the mesh in it, which may have been
    // released already.
    std::map<std::uint32_t, std::shared_ptr<NavMeshRec>> navMeshes;
    // Pairs of a row in AllTypedArrayKinds and the realm's constructor of that name.
    std::vector<std::pair<std::size_t, ValueHandle>> typedArrayConstructors;
    GuestIntrinsics intrinsics;
    // Filled by userDataPointer, one object for each number.
    std::map<std::int32_t, ValueHandle> userDataObjects;
    // Empty when the realm's Object offers no such function.
    std::optional<ValueHandle> getOwnPropertyDescriptor;
    VectorKeys vectorKeys;
    ResultNames names;
    // Appends vector objects made from the numbers after its first argument to that array (a new
    // one when it is null): a path crosses into script in one call instead of three per point.
    ValueHandle appendVectors;
};

using State = std::shared_ptr<ProviderState>;

// Owns its dtNavMeshQuery but only borrows the mesh. The constructor leaves `query` null, so
// requireLive fails until one has been assigned.
struct QueryRec {
    dtNavMeshQuery* query = nullptr;
    std::shared_ptr<NavMeshRec> navMeshRec;
    bool destroyed = false;
    dtQueryFilter defaultFilter;
    State provider;

    QueryRec(const QueryRec&) = delete;
    QueryRec& operator=(const QueryRec&) = delete;
    QueryRec(std::shared_ptr<NavMeshRec> mesh, State state) : navMeshRec(std::move(mesh)), provider(std::move(state)) {}
    // The body runs before the members are destroyed, so the query is freed while navMeshRec still
    // holds the mesh's record.
    ~QueryRec() { release(); }

    void requireLive() const {
        if (destroyed || !query) throwTombstone("NavMeshQuery");
        // The query's own state is checked first, so a destroyed query is reported as such even if
        // its mesh is gone too.
        if (!navMeshRec || navMeshRec->destroyed) throwTombstone("NavMesh borrowed by this NavMeshQuery");
    }
    void release() noexcept {
        if (!destroyed && query) dtFreeNavMeshQuery(query);
        query = nullptr;
        destroyed = true;
    }
};

// Same ownership as QueryRec, with script-side agent data added: both maps go by agent index and
// are emptied together with the crowd.
struct CrowdRec {
    dtCrowd* crowd = nullptr;
    std::shared_ptr<NavMeshRec> navMeshRec;
    bool destroyed = false;
    std::map<std::int32_t, ValueHandle> agentObjects;
    std::map<std::int32_t, std::int32_t> agentUserData;
    double updateAccumulator = 0.0;
    float maxAgentRadius = 0.f;
    State provider;

    CrowdRec(std::shared_ptr<NavMeshRec> mesh, State state) : navMeshRec(std::move(mesh)), provider(std::move(state)) {}
    CrowdRec(const CrowdRec&) = delete;
    CrowdRec& operator=(const CrowdRec&) = delete;
    ~CrowdRec() { release(); }

    // The crowd check: the record first, then the mesh it borrows.
    void requireLive() const {
        if (destroyed || !crowd) throwTombstone("Crowd");
        if (!navMeshRec || navMeshRec->destroyed) throwTombstone("NavMesh borrowed by this Crowd");
    }
    void release() noexcept {
        if (!destroyed && crowd) dtFreeCrowd(crowd);
        crowd = nullptr;
        destroyed = true;
        // The table is empty before its handles are released.
        std::map<std::int32_t, ValueHandle> objects;
        // The handles are dropped when the local map ends with the function. By then the record is
        // marked destroyed and its table is empty, so code triggered by the release finds no
        // half-cleared entries.
        objects.swap(agentObjects);
        agentUserData.clear();
    }
};

using CrowdPtr = std::shared_ptr<CrowdRec>;

// ---------------------------------------------------------------------------------------------
// Tile-cache providers

class ProviderLinearAllocator final : public dtTileCacheAlloc {
public:
    // m_buffer is declared before m_capacity and so is initialised first, which the second
    // initialiser depends on. If dtAlloc fails, the capacity is 0 and alloc returns null.
    explicit ProviderLinearAllocator(std::size_t capacity)
        : m_buffer(static_cast<unsigned char*>(dtAlloc(capacity, DT_ALLOC_PERM))),
          m_capacity(m_buffer ? capacity : 0) {}
    ~ProviderLinearAllocator() override { dtFree(m_buffer); }
    ProviderLinearAllocator(const ProviderLinearAllocator&) = delete;
    ProviderLinearAllocator& operator=(const ProviderLinearAllocator&) = delete;

    // Takes back every block at once, so pointers handed out earlier must no longer be used.
    // m_high keeps the largest fill level seen at a reset.
    void reset() override {
        m_high = std::max(m_high, m_top);
        m_top = 0;
    }
    // Blocks start on the strictest fundamental alignment: the tile cache builds structures with
    // pointers in them, and reading those from an unaligned address is undefined.
    void* alloc(const size_t size) override {
        constexpr std::uint64_t alignment = alignof(std::max_align_t);
        // Rounds up to the next multiple of the alignment. With 16 and m_top at 20, (20 + 15) &
        // ~15 gives 32; a block of 40 bytes then moves m_top to 72.
        const std::uint64_t start = (m_top + alignment - 1) & ~(alignment - 1);
        // Comparing `size` with the remaining room avoids the sum start + size, which could wrap
        // for a huge request. `start` is checked first so that the subtraction cannot wrap either.
        // A refused request leaves m_top unchanged.
        if (!m_buffer || start > m_capacity || size > m_capacity - start) return nullptr;
        void* block = m_buffer + start;
        m_top = start + size;
        return block;
    }
    // Single blocks are not returned; their room comes back only with reset.
    void free(void*) override {}

private:
    unsigned char* m_buffer;
    std::uint64_t m_capacity;
    std::uint64_t m_top = 0;
    std::uint64_t m_high = 0;
};

class ProviderFastLzCompressor final : public dtTileCacheCompressor {
public:
    int maxCompressedSize(const int bufferSize) override { return detail::fastLzMaxCompressedSize(bufferSize); }
    // The capacity argument is unused because fastlz_compress takes none; the caller's buffer has
    // to follow maxCompressedSize.
    dtStatus compress(const unsigned char* buffer, const int bufferSize, unsigned char* compressed,
                      const int /*maxCompressedSize*/, int* compressedSize) override {
        *compressedSize = detail::fastLzCompress(buffer, bufferSize, compressed);
        return DT_SUCCESS;
    }
    dtStatus decompress(const unsigned char* compressed, const int compressedSize, unsigned char* buffer,
                        const int maxBufferSize, int* bufferSize) override {
        *bufferSize = fastlz_decompress(compressed, compressedSize, buffer, maxBufferSize);
        return *bufferSize < 0 ? DT_FAILURE : DT_SUCCESS;
    }
};

class DefaultTileCacheMeshProcess final : public dtTileCacheMeshProcess {
public:
    // Gives each polygon area 0 and flag bit 1. The flag must not be 0, since a default
    // dtQueryFilter accepts only polygons with at least one included flag set, and queries would
    // find nothing.
    void process(dtNavMeshCreateParams* params, unsigned char* polyAreas, unsigned short* polyFlags) override {
        for (int i = 0; i < params->polyCount; ++i) {
            polyAreas[i] = 0;
            polyFlags[i] = 1;
        }
    }
};

// Owns the tile cache and the three helper objects it works with; the helpers have to stay at the
// same address while it exists, which the unique pointers ensure.
struct TileCacheRec {
    dtTileCache* tileCache = nullptr;
    std::unique_ptr<ProviderLinearAllocator> allocator;
    std::unique_ptr<ProviderFastLzCompressor> compressor;
    std::unique_ptr<DefaultTileCacheMeshProcess> meshProcess;
    bool destroyed = false;

    TileCacheRec() = default;
    TileCacheRec(const TileCacheRec&) = delete;
    TileCacheRec& operator=(const TileCacheRec&) = delete;
    ~TileCacheRec() {
        // Written out so that the cache is freed before the helpers whatever the order in which
        // the members are declared.
        release();
        meshProcess.reset();
        compressor.reset();
        allocator.reset();
    }

    void requireLive() const {
        if (destroyed || !tileCache) throwTombstone("TileCache");
    }
    // The tile cache holds plain pointers to the providers: it always goes first.
    void release() noexcept {
        if (!destroyed && tileCache) {
            dtFreeTileCache(tileCache);
            // Only rewinds the buffer; the memory itself is freed with the allocator, when the
            // record dies.
            if (allocator) allocator->reset();
        }
        tileCache = nullptr;
        destroyed = true;
    }
};

// ---------------------------------------------------------------------------------------------
// Number conversions

// Truncation toward zero to 32 bits; what cannot be represented becomes the lowest value.
inline std::int32_t truncInt32(double value) noexcept {
    // Written as a negated range so that NaN, which fails both comparisons, takes this branch;
    // casting such values would be undefined. The lower bound lets -2147483648.9 through, as it
    // truncates to a valid integer.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Truncation toward zero to 64 bits, low 32 bits unsigned; NaN and magnitudes of 2^63 give 0.
inline std::uint32_t referenceOf(double value) noexcept {
    // The limit keeps the cast to 64 bits defined, and NaN fails the comparison. Below it the
    // value wraps: 4294967301 gives 5 and -1 gives 4294967295.
    if (!(std::fabs(value) < 9223372036854775808.0)) return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// The script language's ToInt32.
inline std::int32_t toInt32(double value) noexcept {
    if (!std::isfinite(value)) return 0;
    double t = std::trunc(value);
    double m = std::fmod(t, 4294967296.0);
    // Brings the remainder into 0 to 2^32 before the upper half is mapped to negatives. 4294967295
    // ends as -1; -5 becomes 4294967291 here and -5 again on the next line.
    if (m < 0) m += 4294967296.0;
    if (m >= 2147483648.0) m -= 4294967296.0;
    return static_cast<std::int32_t>(m);
}

// Clamps where truncInt32 falls to the lowest value: 1e12 gives 2147483647, and NaN gives 0.
inline std::int32_t saturatingInt(double value) noexcept {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

inline float narrow(double value) noexcept { return static_cast<float>(value); }

// Keeps the low eight bits and does not clamp: 300 gives 44, -1 gives 255, and NaN gives 0 because
// the low byte of the lowest integer is 0.
inline unsigned char byteOf(double value) noexcept {
    return static_cast<unsigned char>(static_cast<std::uint32_t>(truncInt32(value)) & 0xffu);
}

// Detour can set detail bits beside the outcome, such as a partial result, so the bit is masked
// and the status not compared as a whole.
inline bool statusSucceeded(dtStatus status) noexcept { return (status & DT_SUCCESS) != 0; }
inline bool statusFailed(dtStatus status) noexcept { return (status & DT_FAILURE) != 0; }

// ---------------------------------------------------------------------------------------------
// Argument helpers

inline bool isNullish(ValueKind kind) noexcept { return kind == ValueKind::Undefined || kind == ValueKind::Null; }

// Interns the name on every call; paths that run often use the atoms kept in ProviderState.
inline ScopedValue readProperty(Realm& realm, ValueView value, std::string_view name) {
    return value.property(realm.intern(name));
}

inline std::string formatNumber(double value) {
    // Handled apart because printf may write NaN with a sign.
    if (std::isnan(value)) return "nan";
    // Large enough for any double: the longest has 309 digits before the point, plus a sign, the
    // point and six decimals.
    char text[512];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// Wording for error messages. An object is named after its constructor, so a Map becomes "a Map";
// these property reads can run script getters.
inline std::string describeArgument(Realm& realm, ValueView value) {
    switch (value.kind()) {
    case ValueKind::Undefined: return "undefined";
    case ValueKind::Null: return "null";
    case ValueKind::Boolean: return value.boolean() ? "the boolean true" : "the boolean false";
    case ValueKind::Number: return "the number " + formatNumber(value.number());
    case ValueKind::String: return "a string";
    case ValueKind::Symbol: return "a symbol";
    case ValueKind::BigInt: return "a bigint";
    case ValueKind::Function: return "a function";
    case ValueKind::ArrayBuffer: return "an ArrayBuffer";
    case ValueKind::Object: {
        ScopedValue constructor = readProperty(realm, value, "constructor");
        if (constructor.view().kind() == ValueKind::Function) {
            ScopedValue name = readProperty(realm, constructor.view(), "name");
            if (name.view().kind() == ValueKind::String) {
                const std::string text = name.view().string();
                if (!text.empty() && text != "Object") return "a " + text;
            }
        }
        return "a plain object";
    }
    }
    return "a plain object";
}

// Only a missing or null field takes the fallback; 0 is kept, and other values are converted, so
// NaN can come out.
inline double numberField(Realm& realm, ValueView object, std::string_view name, double fallback) {
    ScopedValue field = readProperty(realm, object, name);
    if (isNullish(field.view().kind())) return fallback;
    return field.view().toNumber();
}

// Numbers skip the call into script. Other values go through the captured unary plus, which throws
// a TypeError for symbols and bigints.
inline double abstractToNumber(Realm& realm, const GuestIntrinsics& intrinsics, ValueView value) {
    if (value.kind() == ValueKind::Number) return value.number();
    if (intrinsics.available) {
        const NativeValue arguments[] = {NativeValue(value.root())};
        const ValueHandle result = realm.call(intrinsics.toNumber, arguments);
        return realm.toNumber(result);
    }
    return value.toNumber();
}

struct Vec3 {
    float x = 0, y = 0, z = 0;
    [[nodiscard]] const float* data() const noexcept { return &x; }
    float* data() noexcept { return &x; }
};
// data() passes the address of x as an array of three floats, which needs the members packed
// without padding.
static_assert(sizeof(Vec3) == 3 * sizeof(float));

inline Vec3 readVec3(Realm& realm, const ProviderState& state, ValueView value) {
    const VectorKeys& keys = state.vectorKeys;
    double read[3];
    if (keys.plainReads && value.kind() == ValueKind::Object && value.ownNumberProperties(keys.objectPrototype, keys.xyz, read))
        return Vec3{narrow(read[0]), narrow(read[1]), narrow(read[2])};
    float out[3];
    // Slow path for what the single read refuses. A missing or null component counts as 0, so {x:
    // 1, z: 3} gives (1, 0, 3); others are converted to a number.
    for (int i = 0; i < 3; ++i) {
        ScopedValue component = value.property(keys.xyz[static_cast<std::size_t>(i)]);
        out[i] = isNullish(component.view().kind()) ? 0.f : narrow(component.view().toNumber());
    }
    return Vec3{out[0], out[1], out[2]};
}

// Takes the first object found: halfExtents from the options, then defaultQueryHalfExtents from
// the receiver, then one unit on each axis. A halfExtents that is not an object, such as the
// number 2, is passed over without an error.
inline Vec3 readHalfExtents(Realm& realm, const ProviderState& state, const std::optional<ValueView>& options,
                     ValueView thisValue) {
    if (options) {
        ScopedValue extents = options->property(state.names.halfExtents);
        if (extents.view().kind() == ValueKind::Object) return readVec3(realm, state, extents.view());
    }
    if (thisValue.kind() == ValueKind::Object) {
        ScopedValue fallback = thisValue.property(state.names.defaultQueryHalfExtents);
        if (fallback.view().kind() == ValueKind::Object) return readVec3(realm, state, fallback.view());
    }
    return Vec3{1.f, 1.f, 1.f};
}

inline ValueHandle makeVec3(Realm& realm, const ProviderState& state, float x, float y, float z) {
    ValueHandle vector = realm.createObject();
    // The floats are widened exactly, so a component stored as 0.1f appears in script as
    // 0.10000000149011612.
    const double values[3] = {x, y, z};
    realm.setNumberProperties(vector, state.vectorKeys.xyz, values);
    return vector;
}
// `v` must point at three readable floats.
inline ValueHandle makeVec3(Realm& realm, const ProviderState& state, const float* v) {
    return makeVec3(realm, state, v[0], v[1], v[2]);
}

// `index` counts elements, not bytes: index 3 of an Int16 view reads bytes 6 and 7. There is no
// bounds check, so the caller has to keep it within the view.
inline double loadTypedElement(const std::uint8_t* bytes, TypedArrayElement element, std::size_t index) {
    auto load = [&](auto sample) {
        using T = decltype(sample);
        T value;
        // Copied bytewise because the start of the data need not be aligned for T.
        std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
        return static_cast<double>(value);
    };
    switch (element) {
    case TypedArrayElement::Int8: return load(std::int8_t{});
    case TypedArrayElement::Uint8:
    case TypedArrayElement::Uint8Clamped: return load(std::uint8_t{});
    case TypedArrayElement::Int16: return load(std::int16_t{});
    case TypedArrayElement::Uint16: return load(std::uint16_t{});
    case TypedArrayElement::Int32: return load(std::int32_t{});
    case TypedArrayElement::Uint32: return load(std::uint32_t{});
    case TypedArrayElement::Float32: return load(float{});
    case TypedArrayElement::Float64: return load(double{});
    // 64-bit integer elements are not converted; they read as 0 whatever the bytes hold.
    case TypedArrayElement::BigInt64:
    case TypedArrayElement::BigUint64: return 0.0;
    }
    return 0.0;
}

// `detail` is appended directly after the description, so it has to bring its own leading space or
// punctuation.
[[noreturn]] inline void rejectGeometryArgument(Realm& realm, ValueView value, const std::string& name,
                                         const std::string& detail) {
    throwTypeError("recast-navigation: " + name +
                   " must be an array of numbers, a TypedArray, an ArrayBuffer or a DataView; received " +
                   describeArgument(realm, value) + detail);
}

inline void rejectCustomFilter(Realm& realm, const std::optional<ValueView>& options, const std::string& method) {
    if (!options) return;
    ScopedValue filter = readProperty(realm, *options, "filter");
    // Only undefined passes: an explicit null filter is refused as well, so that a caller's filter
    // is never silently ignored.
    if (filter.view().kind() != ValueKind::Undefined) {
        throw NativeError(NativeErrorKind::NotSupportedError,
                          "recast-navigation: custom QueryFilter options are not implemented by the native "
                          "provider yet (" +
                              method + ")");
    }
}

// Accepts the objects userDataPointer makes as well as bare numbers: {ptr: 7} and 7 both give 7.
// Null and undefined end as 0, and 4294967295 wraps to -1.
inline std::int32_t readUserDataAssignment(Realm& realm, const GuestIntrinsics& intrinsics, ValueView value) {
    const ValueKind kind = value.kind();
    if ((kind == ValueKind::Object || kind == ValueKind::Function || kind == ValueKind::ArrayBuffer) &&
        value.toBoolean()) {
        ScopedValue pointer = readProperty(realm, value, "ptr");
        return toInt32(abstractToNumber(realm, intrinsics, pointer.view()));
    }
    return toInt32(abstractToNumber(realm, intrinsics, value));
}

// Options are the argument at `index` when it is present and neither undefined nor null.
inline std::optional<ValueView> optionsAt(const CallFrame& frame, std::size_t index) {
    // The count is checked before the argument is read. Callers then test one optional for all
    // forms of "no options".
    if (frame.size() <= index) return std::nullopt;
    ValueView value = frame.argument(index);
    if (isNullish(value.kind())) return std::nullopt;
    return value;
}

// Returns the installed function so that the caller can keep a handle to the very object script
// sees.
inline ValueHandle installMethod(Realm& realm, const ValueHandle& object, const std::string& name, std::size_t arity,
                          std::function<NativeValue(const CallFrame&)> callable) {
    ValueHandle function = realm.createFunction(name, arity, std::move(callable));
    realm.setProperty(object, name, NativeValue(function));
    return function;
}

// Leads from a script object to its record in three steps, each with its own TypeError: an object,
// a numeric id on it, an entry for that id. It does not ask whether the mesh is still live, so
// callers need requireLive on the result.
inline std::shared_ptr<NavMeshRec> resolveNavMesh(Realm& realm, ProviderState& state, ValueView value,
                                           const std::string& context) {
    if (value.kind() != ValueKind::Object) throwTypeError("recast-navigation: " + context + " requires a NavMesh");
    ScopedValue id = readProperty(realm, value, NavMeshIdProperty);
    if (id.view().kind() != ValueKind::Number)
        throwTypeError("recast-navigation: " + context + " requires a NavMesh created by this provider");
    const auto found = state.navMeshes.find(referenceOf(id.view().number()));
    if (found == state.navMeshes.end())
        throwTypeError("recast-navigation: " + context + " received an unknown NavMesh");
    return found->second;
}

// The same number yields the same object on each call, so script can compare two results by
// identity.
inline ValueHandle userDataPointer(Realm& realm, ProviderState& state, std::int32_t value) {
    if (const auto found = state.userDataObjects.find(value); found != state.userDataObjects.end())
        return found->second;
    ValueHandle pointer = realm.createObject();
    realm.setProperty(pointer, "ptr", NativeValue(static_cast<double>(value)));
    return state.userDataObjects.emplace(value, pointer).first->second;
}

// The sign matters for the upper half: the bits 0x80000000 become 2147483648 here and -2147483648
// through signedNumber. A double holds either exactly.
inline NativeValue unsignedNumber(std::uint32_t value) { return NativeValue(static_cast<double>(value)); }
inline NativeValue signedNumber(std::int32_t value) { return NativeValue(static_cast<double>(value)); }


using MeshPtr = std::shared_ptr<NavMeshRec>;
using TileCachePtr = std::shared_ptr<TileCacheRec>;

ValueHandle makeNavMesh(Realm& realm, ProviderState& state, const MeshPtr& record);
ValueHandle statusResult(Realm& realm, const ProviderState& state, dtStatus status);
// This and constructCrowd take the shared pointer, not a plain reference, because QueryRec and
// CrowdRec keep the provider state alive.
NativeValue constructQuery(const State& state, const CallFrame& f);
NativeValue constructCrowd(const State& state, const CallFrame& f);
ValueHandle makeTileCache(Realm& realm, const State& state, const TileCachePtr& rec);
NativeValue generateTileCacheImpl(const CallFrame& f, const State& state);

} // namespace recast_detail
using namespace recast_detail;

} // namespace tovarin::recast_binding
