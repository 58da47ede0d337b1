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

namespace {

constexpr std::string_view kVersion = "0.43.1";
// The published tarball's digest, and the SHA-256 of the type declarations
// of the script interface this provider follows (@recast-navigation/core dist/index.d.ts).
constexpr std::string_view kIntegrity =
    "sha512-BVBQEHE6uqD36opJomVkI5TxMVZ8bBLdDn90mYtBUYJnNlqEuNFOL8DH8lLOksfVVaC+kjykYuS57P6MrxVB7A==";
constexpr std::string_view kInterfaceFingerprint = "fb71ed2ae3bb679abbb1709c563074b71239f7c6b70e446aa7dd3a820ef9a4c3";

constexpr const char* NavMeshIdProperty = "__tovarinRecastNavMeshId";
constexpr const char* TileIndexProperty = "__tovarinRecastTileIndex";
constexpr const char* AgentIndexProperty = "agentIndex";
constexpr std::array<const char*, 3> AxisKeys = {"0", "1", "2"};

constexpr std::uint32_t kSuccess = DT_SUCCESS;
constexpr std::uint32_t kFailure = DT_FAILURE;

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

struct TypedArrayKind {
    TypedArrayElement element;
    std::size_t size;
    const char* name;
};

constexpr std::array<TypedArrayKind, 11> AllTypedArrayKinds = {{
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

struct GuestIntrinsics {
    ValueHandle toNumber;
    ValueHandle arrayLikeCopy;
    bool available = false;
};

[[noreturn]] void throwTombstone(const std::string& what) {
    throw NativeError(NativeErrorKind::InvalidStateError,
                      "recast-navigation: " + what +
                          " was destroyed; the native provider tombstones use-after-destroy instead of reading "
                          "freed memory");
}

[[noreturn]] void throwTypeError(const std::string& message) { throw NativeError(NativeErrorKind::TypeError, message); }
[[noreturn]] void throwRangeError(const std::string& message) {
    throw NativeError(NativeErrorKind::RangeError, message);
}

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
    void release() noexcept {
        if (!destroyed && navMesh) dtFreeNavMesh(navMesh);
        navMesh = nullptr;
        destroyed = true;
    }
};

// Vector components are read and written on every query and agent call: their atoms are interned
// once, and plain objects of the ordinary prototype holding numbers are read in one engine call.
struct VectorKeys {
    std::array<js_runtime::PropertyAtom, 3> xyz{};
    ValueHandle objectPrototype;
    bool plainReads = false;
};

// Names of the result objects that queries and tile caches hand out on every call, interned once.
struct ResultNames {
    js_runtime::PropertyAtom success, status, nearestRef, nearestPoint, isOverPoly, closestPoint, isPointOverPoly, path,
        error, name, halfExtents, defaultQueryHalfExtents, filter, upToDate;
};

struct ProviderState {
    std::int32_t randomSeed = 1337;
    std::uint32_t nextNavMeshId = 1;
    std::map<std::uint32_t, std::shared_ptr<NavMeshRec>> navMeshes;
    std::vector<std::pair<std::size_t, ValueHandle>> typedArrayConstructors;
    GuestIntrinsics intrinsics;
    std::map<std::int32_t, ValueHandle> userDataObjects;
    std::optional<ValueHandle> getOwnPropertyDescriptor;
    VectorKeys vectorKeys;
    ResultNames names;
    // Appends vector objects made from the numbers after its first argument to that array (a new
    // one when it is null): a path crosses into script in one call instead of three per point.
    ValueHandle appendVectors;
};

using State = std::shared_ptr<ProviderState>;

struct QueryRec {
    dtNavMeshQuery* query = nullptr;
    std::shared_ptr<NavMeshRec> navMeshRec;
    bool destroyed = false;
    dtQueryFilter defaultFilter;
    State provider;

    QueryRec(const QueryRec&) = delete;
    QueryRec& operator=(const QueryRec&) = delete;
    QueryRec(std::shared_ptr<NavMeshRec> mesh, State state) : navMeshRec(std::move(mesh)), provider(std::move(state)) {}
    ~QueryRec() { release(); }

    void requireLive() const {
        if (destroyed || !query) throwTombstone("NavMeshQuery");
        if (!navMeshRec || navMeshRec->destroyed) throwTombstone("NavMesh borrowed by this NavMeshQuery");
    }
    void release() noexcept {
        if (!destroyed && query) dtFreeNavMeshQuery(query);
        query = nullptr;
        destroyed = true;
    }
};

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
        objects.swap(agentObjects);
        agentUserData.clear();
    }
};

using CrowdPtr = std::shared_ptr<CrowdRec>;

// ---------------------------------------------------------------------------------------------
// Tile-cache providers

class ProviderLinearAllocator final : public dtTileCacheAlloc {
public:
    explicit ProviderLinearAllocator(std::size_t capacity)
        : m_buffer(static_cast<unsigned char*>(dtAlloc(capacity, DT_ALLOC_PERM))),
          m_capacity(m_buffer ? capacity : 0) {}
    ~ProviderLinearAllocator() override { dtFree(m_buffer); }
    ProviderLinearAllocator(const ProviderLinearAllocator&) = delete;
    ProviderLinearAllocator& operator=(const ProviderLinearAllocator&) = delete;

    void reset() override {
        m_high = std::max(m_high, m_top);
        m_top = 0;
    }
    // Blocks start on the strictest fundamental alignment: the tile cache builds structures with
    // pointers in them, and reading those from an unaligned address is undefined.
    void* alloc(const size_t size) override {
        constexpr std::uint64_t alignment = alignof(std::max_align_t);
        const std::uint64_t start = (m_top + alignment - 1) & ~(alignment - 1);
        if (!m_buffer || start > m_capacity || size > m_capacity - start) return nullptr;
        void* block = m_buffer + start;
        m_top = start + size;
        return block;
    }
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
    void process(dtNavMeshCreateParams* params, unsigned char* polyAreas, unsigned short* polyFlags) override {
        for (int i = 0; i < params->polyCount; ++i) {
            polyAreas[i] = 0;
            polyFlags[i] = 1;
        }
    }
};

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
            if (allocator) allocator->reset();
        }
        tileCache = nullptr;
        destroyed = true;
    }
};

// ---------------------------------------------------------------------------------------------
// Number conversions

// Truncation toward zero to 32 bits; what cannot be represented becomes the lowest value.
std::int32_t truncInt32(double value) noexcept {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Truncation toward zero to 64 bits, low 32 bits unsigned; NaN and magnitudes of 2^63 give 0.
std::uint32_t referenceOf(double value) noexcept {
    if (!(std::fabs(value) < 9223372036854775808.0)) return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// The script language's ToInt32.
std::int32_t toInt32(double value) noexcept {
    if (!std::isfinite(value)) return 0;
    double t = std::trunc(value);
    double m = std::fmod(t, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    if (m >= 2147483648.0) m -= 4294967296.0;
    return static_cast<std::int32_t>(m);
}

std::int32_t saturatingInt(double value) noexcept {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

float narrow(double value) noexcept { return static_cast<float>(value); }

unsigned char byteOf(double value) noexcept {
    return static_cast<unsigned char>(static_cast<std::uint32_t>(truncInt32(value)) & 0xffu);
}

bool statusSucceeded(dtStatus status) noexcept { return (status & DT_SUCCESS) != 0; }
bool statusFailed(dtStatus status) noexcept { return (status & DT_FAILURE) != 0; }

// ---------------------------------------------------------------------------------------------
// Argument helpers

bool isNullish(ValueKind kind) noexcept { return kind == ValueKind::Undefined || kind == ValueKind::Null; }

ScopedValue readProperty(Realm& realm, ValueView value, std::string_view name) {
    return value.property(realm.intern(name));
}

std::string formatNumber(double value) {
    if (std::isnan(value)) return "nan";
    char text[512];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

std::string describeArgument(Realm& realm, ValueView value) {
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

double numberField(Realm& realm, ValueView object, std::string_view name, double fallback) {
    ScopedValue field = readProperty(realm, object, name);
    if (isNullish(field.view().kind())) return fallback;
    return field.view().toNumber();
}

double abstractToNumber(Realm& realm, const GuestIntrinsics& intrinsics, ValueView value) {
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
static_assert(sizeof(Vec3) == 3 * sizeof(float));

Vec3 readVec3(Realm& realm, const ProviderState& state, ValueView value) {
    const VectorKeys& keys = state.vectorKeys;
    double read[3];
    if (keys.plainReads && value.kind() == ValueKind::Object && value.ownNumberProperties(keys.objectPrototype, keys.xyz, read))
        return Vec3{narrow(read[0]), narrow(read[1]), narrow(read[2])};
    float out[3];
    for (int i = 0; i < 3; ++i) {
        ScopedValue component = value.property(keys.xyz[static_cast<std::size_t>(i)]);
        out[i] = isNullish(component.view().kind()) ? 0.f : narrow(component.view().toNumber());
    }
    return Vec3{out[0], out[1], out[2]};
}

Vec3 readHalfExtents(Realm& realm, const ProviderState& state, const std::optional<ValueView>& options,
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

ValueHandle makeVec3(Realm& realm, const ProviderState& state, float x, float y, float z) {
    ValueHandle vector = realm.createObject();
    const double values[3] = {x, y, z};
    realm.setNumberProperties(vector, state.vectorKeys.xyz, values);
    return vector;
}
ValueHandle makeVec3(Realm& realm, const ProviderState& state, const float* v) {
    return makeVec3(realm, state, v[0], v[1], v[2]);
}

double loadTypedElement(const std::uint8_t* bytes, TypedArrayElement element, std::size_t index) {
    auto load = [&](auto sample) {
        using T = decltype(sample);
        T value;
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
    case TypedArrayElement::BigInt64:
    case TypedArrayElement::BigUint64: return 0.0;
    }
    return 0.0;
}

[[noreturn]] void rejectGeometryArgument(Realm& realm, ValueView value, const std::string& name,
                                         const std::string& detail) {
    throwTypeError("recast-navigation: " + name +
                   " must be an array of numbers, a TypedArray, an ArrayBuffer or a DataView; received " +
                   describeArgument(realm, value) + detail);
}

void rejectCustomFilter(Realm& realm, const std::optional<ValueView>& options, const std::string& method) {
    if (!options) return;
    ScopedValue filter = readProperty(realm, *options, "filter");
    if (filter.view().kind() != ValueKind::Undefined) {
        throw NativeError(NativeErrorKind::NotSupportedError,
                          "recast-navigation: custom QueryFilter options are not implemented by the native "
                          "provider yet (" +
                              method + ")");
    }
}

std::int32_t readUserDataAssignment(Realm& realm, const GuestIntrinsics& intrinsics, ValueView value) {
    const ValueKind kind = value.kind();
    if ((kind == ValueKind::Object || kind == ValueKind::Function || kind == ValueKind::ArrayBuffer) &&
        value.toBoolean()) {
        ScopedValue pointer = readProperty(realm, value, "ptr");
        return toInt32(abstractToNumber(realm, intrinsics, pointer.view()));
    }
    return toInt32(abstractToNumber(realm, intrinsics, value));
}

// Options are the argument at `index` when it is present and neither undefined nor null.
std::optional<ValueView> optionsAt(const CallFrame& frame, std::size_t index) {
    if (frame.size() <= index) return std::nullopt;
    ValueView value = frame.argument(index);
    if (isNullish(value.kind())) return std::nullopt;
    return value;
}

ValueHandle installMethod(Realm& realm, const ValueHandle& object, const std::string& name, std::size_t arity,
                          std::function<NativeValue(const CallFrame&)> callable) {
    ValueHandle function = realm.createFunction(name, arity, std::move(callable));
    realm.setProperty(object, name, NativeValue(function));
    return function;
}

std::shared_ptr<NavMeshRec> resolveNavMesh(Realm& realm, ProviderState& state, ValueView value,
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

ValueHandle userDataPointer(Realm& realm, ProviderState& state, std::int32_t value) {
    if (const auto found = state.userDataObjects.find(value); found != state.userDataObjects.end())
        return found->second;
    ValueHandle pointer = realm.createObject();
    realm.setProperty(pointer, "ptr", NativeValue(static_cast<double>(value)));
    return state.userDataObjects.emplace(value, pointer).first->second;
}

NativeValue unsignedNumber(std::uint32_t value) { return NativeValue(static_cast<double>(value)); }
NativeValue signedNumber(std::int32_t value) { return NativeValue(static_cast<double>(value)); }

// ---------------------------------------------------------------------------------------------
// Tile views

const dtMeshTile* tileAt(const NavMeshRec& record, std::int32_t index) {
    record.requireLive();
    const dtNavMesh* mesh = record.navMesh;
    if (index < 0 || index >= mesh->getMaxTiles())
        throwRangeError("recast-navigation: tile index " + std::to_string(index) + " is outside [0, getMaxTiles())");
    return mesh->getTile(index);
}

std::int32_t slotArgument(const CallFrame& frame, std::size_t index) {
    return truncInt32(frame.argument(index).toNumber());
}

using MeshPtr = std::shared_ptr<NavMeshRec>;

const dtMeshHeader& requireHeader(const dtMeshTile* tile) {
    if (!tile->header) throwTombstone("MeshTile header");
    return *tile->header;
}

ValueHandle makeMeshHeader(Realm& realm, const MeshPtr& record, std::int32_t slot) {
    ValueHandle header = realm.createObject();
    auto field = [&](const char* name, auto read) {
        installMethod(realm, header, name, 0, [record, slot, read](const CallFrame&) {
            return read(requireHeader(tileAt(*record, slot)));
        });
    };
    field("magic", [](const dtMeshHeader& h) { return signedNumber(h.magic); });
    field("version", [](const dtMeshHeader& h) { return signedNumber(h.version); });
    field("x", [](const dtMeshHeader& h) { return signedNumber(h.x); });
    field("y", [](const dtMeshHeader& h) { return signedNumber(h.y); });
    field("layer", [](const dtMeshHeader& h) { return signedNumber(h.layer); });
    field("userId", [](const dtMeshHeader& h) { return unsignedNumber(h.userId); });
    field("polyCount", [](const dtMeshHeader& h) { return signedNumber(h.polyCount); });
    field("vertCount", [](const dtMeshHeader& h) { return signedNumber(h.vertCount); });
    field("maxLinkCount", [](const dtMeshHeader& h) { return signedNumber(h.maxLinkCount); });
    field("detailMeshCount", [](const dtMeshHeader& h) { return signedNumber(h.detailMeshCount); });
    field("detailVertCount", [](const dtMeshHeader& h) { return signedNumber(h.detailVertCount); });
    field("detailTriCount", [](const dtMeshHeader& h) { return signedNumber(h.detailTriCount); });
    field("bvNodeCount", [](const dtMeshHeader& h) { return signedNumber(h.bvNodeCount); });
    field("offMeshConCount", [](const dtMeshHeader& h) { return signedNumber(h.offMeshConCount); });
    field("offMeshBase", [](const dtMeshHeader& h) { return signedNumber(h.offMeshBase); });
    field("walkableHeight", [](const dtMeshHeader& h) { return NativeValue(static_cast<double>(h.walkableHeight)); });
    field("walkableRadius", [](const dtMeshHeader& h) { return NativeValue(static_cast<double>(h.walkableRadius)); });
    field("walkableClimb", [](const dtMeshHeader& h) { return NativeValue(static_cast<double>(h.walkableClimb)); });
    field("bvQuantFactor", [](const dtMeshHeader& h) { return NativeValue(static_cast<double>(h.bvQuantFactor)); });
    auto corner = [&](const char* name, bool minimum) {
        installMethod(realm, header, name, 1, [record, slot, minimum, name = std::string(name)](const CallFrame& f) {
            const std::int32_t i = slotArgument(f, 0);
            if (i < 0 || i > 2) throwRangeError("recast-navigation: " + name + " index out of range");
            const dtMeshHeader& h = requireHeader(tileAt(*record, slot));
            return NativeValue(static_cast<double>(minimum ? h.bmin[i] : h.bmax[i]));
        });
    };
    corner("bmin", true);
    corner("bmax", false);
    return header;
}

const dtPoly& requirePoly(const dtMeshTile* tile, std::int32_t index) {
    if (!tile->header || index < 0 || index >= tile->header->polyCount)
        throwRangeError("recast-navigation: poly index is outside the tile's polys");
    return tile->polys[index];
}

ValueHandle makeDetourPoly(Realm& realm, const MeshPtr& record, std::int32_t slot, std::int32_t index) {
    ValueHandle poly = realm.createObject();
    auto field = [&](const char* name, auto read) {
        installMethod(realm, poly, name, 0, [record, slot, index, read](const CallFrame&) {
            return read(requirePoly(tileAt(*record, slot), index));
        });
    };
    auto element = [&](const char* name, const char* message, bool vertices) {
        installMethod(realm, poly, name, 1, [record, slot, index, vertices, message](const CallFrame& f) {
            const dtPoly& p = requirePoly(tileAt(*record, slot), index);
            const std::int32_t i = slotArgument(f, 0);
            if (i < 0 || i >= DT_VERTS_PER_POLYGON) throwRangeError(message);
            return NativeValue(static_cast<double>(vertices ? p.verts[i] : p.neis[i]));
        });
    };
    field("firstLink", [](const dtPoly& p) { return unsignedNumber(p.firstLink); });
    element("verts", "recast-navigation: poly vert index range", true);
    element("neis", "recast-navigation: poly nei index range", false);
    field("flags", [](const dtPoly& p) { return NativeValue(static_cast<double>(p.flags)); });
    field("vertCount", [](const dtPoly& p) { return NativeValue(static_cast<double>(p.vertCount)); });
    field("areaAndType", [](const dtPoly& p) { return NativeValue(static_cast<double>(p.areaAndtype)); });
    field("getType", [](const dtPoly& p) { return NativeValue(static_cast<double>(p.areaAndtype >> 6)); });
    return poly;
}

ValueHandle makeDetourLink(Realm& realm, const MeshPtr& record, std::int32_t slot, std::int32_t index) {
    ValueHandle link = realm.createObject();
    auto field = [&](const char* name, auto read) {
        installMethod(realm, link, name, 0, [record, slot, index, read](const CallFrame&) {
            const dtMeshTile* tile = tileAt(*record, slot);
            if (!tile->header || index < 0 || index >= tile->header->maxLinkCount)
                throwRangeError("recast-navigation: link index is outside the tile's links");
            return read(tile->links[index]);
        });
    };
    field("ref", [](const dtLink& l) { return unsignedNumber(l.ref); });
    field("next", [](const dtLink& l) { return unsignedNumber(l.next); });
    field("edge", [](const dtLink& l) { return NativeValue(static_cast<double>(l.edge)); });
    field("side", [](const dtLink& l) { return NativeValue(static_cast<double>(l.side)); });
    field("bmin", [](const dtLink& l) { return NativeValue(static_cast<double>(l.bmin)); });
    field("bmax", [](const dtLink& l) { return NativeValue(static_cast<double>(l.bmax)); });
    return link;
}

ValueHandle makeMeshTile(Realm& realm, const MeshPtr& record, std::int32_t slot) {
    ValueHandle tile = realm.createObject();
    realm.defineDataProperty(tile, TileIndexProperty, NativeValue(static_cast<double>(slot)), {false, false, false});
    installMethod(realm, tile, "salt", 0, [record, slot](const CallFrame&) {
        return unsignedNumber(tileAt(*record, slot)->salt);
    });
    installMethod(realm, tile, "linksFreeList", 0, [record, slot](const CallFrame&) {
        return unsignedNumber(tileAt(*record, slot)->linksFreeList);
    });
    installMethod(realm, tile, "header", 0, [record, slot](const CallFrame& f) {
        const dtMeshTile* t = tileAt(*record, slot);
        if (!t->header) return NativeValue(nullptr);
        return NativeValue(makeMeshHeader(*f.realm(), record, slot));
    });
    installMethod(realm, tile, "polys", 1, [record, slot](const CallFrame& f) {
        return NativeValue(makeDetourPoly(*f.realm(), record, slot, slotArgument(f, 0)));
    });
    installMethod(realm, tile, "links", 1, [record, slot](const CallFrame& f) {
        return NativeValue(makeDetourLink(*f.realm(), record, slot, slotArgument(f, 0)));
    });
    installMethod(realm, tile, "verts", 1, [record, slot](const CallFrame& f) {
        const dtMeshTile* t = tileAt(*record, slot);
        const std::int32_t i = slotArgument(f, 0);
        if (i < 0 || !t->header || static_cast<std::int64_t>(i) >= 3 * static_cast<std::int64_t>(t->header->vertCount))
            throwRangeError("recast-navigation: tile vert index range");
        return NativeValue(static_cast<double>(t->verts[i]));
    });
    installMethod(realm, tile, "dataSize", 0, [record, slot](const CallFrame&) {
        return signedNumber(tileAt(*record, slot)->dataSize);
    });
    installMethod(realm, tile, "flags", 0, [record, slot](const CallFrame&) {
        return signedNumber(tileAt(*record, slot)->flags);
    });
    return tile;
}

// ---------------------------------------------------------------------------------------------
// NavMesh

ValueHandle makeNavMesh(Realm& realm, ProviderState& state, const MeshPtr& record) {
    const std::uint32_t id = state.nextNavMeshId++;
    state.navMeshes.emplace(id, record);
    ValueHandle object = realm.createObject();
    realm.defineDataProperty(object, NavMeshIdProperty, NativeValue(static_cast<double>(id)), {false, false, false});
    installMethod(realm, object, "getMaxTiles", 0, [record](const CallFrame&) {
        record->requireLive();
        return signedNumber(record->navMesh->getMaxTiles());
    });
    installMethod(realm, object, "getTile", 1, [record](const CallFrame& f) {
        const std::int32_t slot = slotArgument(f, 0);
        (void)tileAt(*record, slot);
        return NativeValue(makeMeshTile(*f.realm(), record, slot));
    });
    installMethod(realm, object, "getPolyRefBase", 1, [record](const CallFrame& f) {
        record->requireLive();
        ScopedValue index = readProperty(*f.realm(), f.argument(0), TileIndexProperty);
        if (index.view().kind() != ValueKind::Number)
            throwTypeError("recast-navigation: getPolyRefBase requires a MeshTile from getTile()");
        const dtMeshTile* tile = tileAt(*record, truncInt32(index.view().number()));
        return unsignedNumber(record->navMesh->getPolyRefBase(tile));
    });
    installMethod(realm, object, "decodePolyId", 1, [record](const CallFrame& f) {
        record->requireLive();
        const dtPolyRef ref = referenceOf(f.argument(0).toNumber());
        record->requireLive();
        unsigned int salt = 0, tileIndex = 0, polyIndex = 0;
        record->navMesh->decodePolyId(ref, salt, tileIndex, polyIndex);
        Realm& r = *f.realm();
        ValueHandle out = r.createObject();
        r.setProperty(out, "tileSalt", unsignedNumber(salt));
        r.setProperty(out, "tileIndex", unsignedNumber(tileIndex));
        r.setProperty(out, "tilePolygonIndex", unsignedNumber(polyIndex));
        return NativeValue(out);
    });
    installMethod(realm, object, "encodePolyId", 3, [record](const CallFrame& f) {
        record->requireLive();
        const unsigned int salt = referenceOf(f.argument(0).toNumber());
        const unsigned int tileIndex = referenceOf(f.argument(1).toNumber());
        const unsigned int polyIndex = referenceOf(f.argument(2).toNumber());
        record->requireLive();
        return unsignedNumber(record->navMesh->encodePolyId(salt, tileIndex, polyIndex));
    });
    installMethod(realm, object, "isValidPolyRef", 1, [record](const CallFrame& f) {
        record->requireLive();
        const dtPolyRef ref = referenceOf(f.argument(0).toNumber());
        record->requireLive();
        return NativeValue(record->navMesh->isValidPolyRef(ref));
    });
    installMethod(realm, object, "destroy", 0, [record](const CallFrame&) {
        record->release();
        return NativeValue();
    });
    return object;
}

// ---------------------------------------------------------------------------------------------
// NavMeshQuery

using QueryPtr = std::shared_ptr<QueryRec>;

ValueHandle statusResult(Realm& realm, const ProviderState& state, dtStatus status) {
    ValueHandle result = realm.createObject();
    realm.setProperty(result, state.names.success, NativeValue(statusSucceeded(status)));
    realm.setProperty(result, state.names.status, unsignedNumber(status));
    return result;
}

NativeValue pathFailure(Realm& realm, const ProviderState& state, const char* name, std::optional<dtStatus> status) {
    const ResultNames& names = state.names;
    ValueHandle result = realm.createObject();
    realm.setProperty(result, names.success, NativeValue(false));
    ValueHandle error = realm.createObject();
    realm.setProperty(error, names.name, NativeValue(name));
    if (status) realm.setProperty(error, names.status, unsignedNumber(*status));
    realm.setProperty(result, names.error, NativeValue(error));
    realm.setProperty(result, names.path, NativeValue(realm.createArray(0)));
    return NativeValue(result);
}

// A buffer size read from the options: at most `limit`, since the buffers are sized from it and
// Detour never fills more than its node pool allows.
int bufferCount(Realm& realm, const std::optional<ValueView>& options, const char* name, int limit) {
    const std::int32_t count = options ? truncInt32(numberField(realm, *options, name, 256)) : 256;
    if (count > limit) {
        throwRangeError(std::string("recast-navigation: ") + name + " must be at most " + std::to_string(limit));
    }
    return count;
}

NativeValue computePath(const QueryPtr& rec, const CallFrame& f) {
    Realm& realm = *f.realm();
    rec->requireLive();
    if (f.size() < 2) throwTypeError("recast-navigation: computePath requires start and end positions");
    const std::optional<ValueView> options = optionsAt(f, 2);
    const ProviderState& state = *rec->provider;
    rejectCustomFilter(realm, options, "computePath");
    const Vec3 start = readVec3(realm, state, f.argument(0));
    const Vec3 end = readVec3(realm, state, f.argument(1));
    const Vec3 halfExtents = readHalfExtents(realm, state, options, f.thisValue());
    rec->requireLive();
    dtPolyRef startRef = 0, endRef = 0;
    float startNearest[3] = {0, 0, 0}, endNearest[3] = {0, 0, 0};
    dtStatus status = rec->query->findNearestPoly(start.data(), halfExtents.data(), &rec->defaultFilter, &startRef,
                                            startNearest);
    if (statusFailed(status)) return pathFailure(realm, state, "findNearestPoly for start position failed", status);
    status = rec->query->findNearestPoly(end.data(), halfExtents.data(), &rec->defaultFilter, &endRef, endNearest);
    if (statusFailed(status)) return pathFailure(realm, state, "findNearestPoly for end position failed", status);

    const int maxPathPolys = bufferCount(realm, options, "maxPathPolys", detail::MaxPathPolys);
    rec->requireLive();
    std::vector<dtPolyRef> path(static_cast<std::size_t>(std::max(0, maxPathPolys)), 0);
    int pathCount = 0;
    status = rec->query->findPath(startRef, endRef, start.data(), end.data(), &rec->defaultFilter,
                            path.empty() ? nullptr : path.data(), &pathCount, maxPathPolys);
    if (statusFailed(status)) return pathFailure(realm, state, "findPath unsuccessful", status);
    if (pathCount == 0) return pathFailure(realm, state, "no polygon path found", std::nullopt);

    float target[3] = {end.x, end.y, end.z};
    if (path[static_cast<std::size_t>(pathCount - 1)] != endRef) {
        status = rec->query->closestPointOnPoly(path[static_cast<std::size_t>(pathCount - 1)], end.data(), target, nullptr);
        if (statusFailed(status)) return pathFailure(realm, state, "no closest point on last polygon found", status);
    }

    const int maxStraight = bufferCount(realm, options, "maxStraightPathPoints", detail::MaxStraightPathPoints);
    rec->requireLive();
    const std::size_t points = static_cast<std::size_t>(std::max(0, maxStraight));
    std::vector<float> straight(points * 3, 0.f);
    std::vector<unsigned char> flags(points, 0);
    std::vector<dtPolyRef> refs(points, 0);
    int straightCount = 0;
    status = rec->query->findStraightPath(start.data(), target, path.data(), pathCount,
                                    points ? straight.data() : nullptr, points ? flags.data() : nullptr,
                                    points ? refs.data() : nullptr, &straightCount, maxStraight, 0);
    if (statusFailed(status)) return pathFailure(realm, state, "findStraightPath unsuccessful", status);

    ValueHandle array;
    if (!state.appendVectors.empty()) {
        constexpr int kPointsPerCall = 1024;
        std::vector<NativeValue> arguments;
        arguments.reserve(1 + 3 * kPointsPerCall);
        for (int first = 0; first < straightCount || array.empty(); first += kPointsPerCall) {
            arguments.clear();
            arguments.emplace_back(array.empty() ? NativeValue(nullptr) : NativeValue(array));
            for (int i = first; i < std::min(straightCount, first + kPointsPerCall); ++i)
                for (int axis = 0; axis < 3; ++axis)
                    arguments.emplace_back(static_cast<double>(straight[static_cast<std::size_t>(3 * i + axis)]));
            array = realm.call(state.appendVectors, arguments);
        }
    } else {
        array = realm.createArray(static_cast<unsigned long>(straightCount));
        for (int i = 0; i < straightCount; ++i)
            realm.setArrayElement(array, static_cast<unsigned long>(i),
                                  NativeValue(makeVec3(realm, state, &straight[3 * i])));
    }
    ValueHandle result = realm.createObject();
    realm.setProperty(result, state.names.success, NativeValue(true));
    realm.setProperty(result, state.names.path, NativeValue(array));
    return NativeValue(result);
}

NativeValue constructQuery(const State& state, const CallFrame& f) {
    Realm& realm = *f.realm();
    if (f.size() == 0) throwTypeError("recast-navigation: new NavMeshQuery(navMesh)");
    MeshPtr mesh = resolveNavMesh(realm, *state, f.argument(0), "new NavMeshQuery");
    mesh->requireLive();
    std::int32_t maxNodes = 2048;
    if (const auto options = optionsAt(f, 1)) {
        maxNodes = truncInt32(numberField(realm, *options, "maxNodes", 2048));
        ScopedValue filter = readProperty(realm, *options, "defaultQueryFilter");
        if (filter.view().kind() != ValueKind::Undefined) {
            throw NativeError(NativeErrorKind::NotSupportedError,
                              "recast-navigation: defaultQueryFilter is not implemented by the native provider yet");
        }
    }
    auto rec = std::make_shared<QueryRec>(mesh, state);
    mesh->requireLive();
    rec->query = dtAllocNavMeshQuery();
    if (!rec->query || maxNodes < 1 || maxNodes > 65535 || statusFailed(rec->query->init(mesh->navMesh, maxNodes))) {
        rec->release();
        throw NativeError(NativeErrorKind::OperationError, "recast-navigation: dtNavMeshQuery::init failed");
    }

    ValueHandle object = realm.createObject();
    realm.setProperty(object, "defaultQueryHalfExtents", NativeValue(makeVec3(realm, *state, 1.f, 1.f, 1.f)));
    installMethod(realm, object, "findNearestPoly", 2, [rec](const CallFrame& c) {
        Realm& r = *c.realm();
        rec->requireLive();
        if (c.size() == 0) throwTypeError("recast-navigation: findNearestPoly requires a position");
        const std::optional<ValueView> options = c.size() >= 2 ? optionsAt(c, 1) : std::nullopt;
        rejectCustomFilter(r, options, "findNearestPoly");
        const Vec3 center = readVec3(r, *rec->provider, c.argument(0));
        const Vec3 halfExtents = readHalfExtents(r, *rec->provider, options, c.thisValue());
        rec->requireLive();
        dtPolyRef ref = 0;
        float nearest[3] = {0, 0, 0};
        bool over = false;
        const dtStatus status =
            rec->query->findNearestPoly(center.data(), halfExtents.data(), &rec->defaultFilter, &ref, nearest, &over);
        const ProviderState& state = *rec->provider;
        ValueHandle result = statusResult(r, state, status);
        r.setProperty(result, state.names.nearestRef, unsignedNumber(ref));
        r.setProperty(result, state.names.nearestPoint, NativeValue(makeVec3(r, state, nearest)));
        r.setProperty(result, state.names.isOverPoly, NativeValue(over));
        return NativeValue(result);
    });
    installMethod(realm, object, "closestPointOnPoly", 2, [rec](const CallFrame& c) {
        Realm& r = *c.realm();
        rec->requireLive();
        const dtPolyRef ref = referenceOf(c.argument(0).toNumber());
        const Vec3 position = readVec3(r, *rec->provider, c.argument(1));
        rec->requireLive();
        float closest[3] = {0, 0, 0};
        bool over = false;
        const dtStatus status = rec->query->closestPointOnPoly(ref, position.data(), closest, &over);
        const ProviderState& state = *rec->provider;
        ValueHandle result = statusResult(r, state, status);
        r.setProperty(result, state.names.closestPoint, NativeValue(makeVec3(r, state, closest)));
        r.setProperty(result, state.names.isPointOverPoly, NativeValue(over));
        return NativeValue(result);
    });
    installMethod(realm, object, "computePath", 3, [rec](const CallFrame& c) { return computePath(rec, c); });
    installMethod(realm, object, "destroy", 0, [rec](const CallFrame&) {
        rec->release();
        return NativeValue();
    });
    return NativeValue(object);
}

// ---------------------------------------------------------------------------------------------
// Crowd agents

// The crowd's proximity grid, of cells 3 × maxAgentRadius wide, is walked cell by cell over each
// agent's radius and collision query range; so is the navigation mesh, tile by tile, over the
// placement extents of 2 × maxAgentRadius. The library bounds neither walk (a radius of 10^9 is
// 10^17 cells), so spans are limited to this many cells or tiles per axis.
constexpr double kMaxCrowdSpanCells = 256;

std::string plainNumber(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// AD-HOC: the package's build runs such an agent for ever; here it is refused with a RangeError.
void requireBoundedAgentParams(const CrowdRec& rec, const dtCrowdAgentParams& params) {
    const double cell = 3.0 * static_cast<double>(rec.maxAgentRadius);
    if (!(cell > 0)) return; // a grid of no size: every agent falls into one cell
    const double reach = std::max(static_cast<double>(params.radius), static_cast<double>(params.collisionQueryRange));
    if (std::isfinite(params.radius) && std::isfinite(params.collisionQueryRange) && 2 * reach / cell <= kMaxCrowdSpanCells)
        return;
    throw NativeError(NativeErrorKind::RangeError,
                      "recast-navigation: an agent's radius (" + plainNumber(params.radius) +
                          ") and collision query range (" + plainNumber(params.collisionQueryRange) +
                          ") must be finite and span at most 256 cells of the crowd's grid (cells of 3 × maxAgentRadius = " +
                          plainNumber(cell) + ")");
}

void requireBoundedAgents(const CrowdRec& rec) {
    for (int i = 0; i < rec.crowd->getAgentCount(); ++i) {
        const dtCrowdAgent* agent = rec.crowd->getAgent(i);
        if (agent != nullptr && agent->active) requireBoundedAgentParams(rec, agent->params);
    }
}


struct CrowdAgentParamsDefaults {
    double radius = 0.5, height = 1, maxAcceleration = 20, maxSpeed = 6, collisionQueryRange = 2.5,
           pathOptimizationRange = 0, separationWeight = 0, updateFlags = 7, obstacleAvoidanceType = 0,
           queryFilterType = 0;
    std::int32_t userData = 0;
};

struct AgentParams {
    dtCrowdAgentParams params{};
    std::int32_t userData = 0;
};

constexpr std::array<const char*, 7> kFloatParams = {"radius", "height", "maxAcceleration", "maxSpeed",
                                                     "collisionQueryRange", "pathOptimizationRange",
                                                     "separationWeight"};
constexpr std::array<const char*, 3> kByteParams = {"updateFlags", "obstacleAvoidanceType", "queryFilterType"};

float& floatParam(dtCrowdAgentParams& p, std::size_t i) {
    float* fields[] = {&p.radius, &p.height, &p.maxAcceleration, &p.maxSpeed, &p.collisionQueryRange,
                       &p.pathOptimizationRange, &p.separationWeight};
    return *fields[i];
}
unsigned char& byteParam(dtCrowdAgentParams& p, std::size_t i) {
    unsigned char* fields[] = {&p.updateFlags, &p.obstacleAvoidanceType, &p.queryFilterType};
    return *fields[i];
}

AgentParams readAgentParams(Realm& realm, const GuestIntrinsics& intrinsics, const std::optional<ValueView>& source,
                            const CrowdAgentParamsDefaults& d) {
    const double floats[7] = {d.radius, d.height, d.maxAcceleration, d.maxSpeed, d.collisionQueryRange,
                              d.pathOptimizationRange, d.separationWeight};
    const double bytes[3] = {d.updateFlags, d.obstacleAvoidanceType, d.queryFilterType};
    AgentParams out;
    out.params.userData = nullptr;
    out.userData = d.userData;
    for (std::size_t i = 0; i < 7; ++i) floatParam(out.params, i) = narrow(floats[i]);
    for (std::size_t i = 0; i < 3; ++i) byteParam(out.params, i) = byteOf(bytes[i]);
    if (!source) return out;
    for (std::size_t i = 0; i < 7; ++i)
        floatParam(out.params, i) = narrow(numberField(realm, *source, kFloatParams[i], floats[i]));
    for (std::size_t i = 0; i < 3; ++i)
        byteParam(out.params, i) = byteOf(numberField(realm, *source, kByteParams[i], bytes[i]));
    ScopedValue userData = readProperty(realm, *source, "userData");
    if (userData.view().kind() != ValueKind::Undefined) {
        out.userData = readUserDataAssignment(realm, intrinsics, userData.view());
    } else {
        const ValueHandle handle = source->root();
        for (const std::string& name : realm.ownEnumerablePropertyNames(handle)) {
            if (name == "userData") {
                out.userData = 0;
                break;
            }
        }
    }
    return out;
}

dtCrowdAgent* editableAgent(const CrowdRec& rec, std::int32_t index) {
    rec.requireLive();
    dtCrowdAgent* agent = rec.crowd->getEditableAgent(index);
    if (!agent)
        throwRangeError("recast-navigation: agent index " + std::to_string(index) + " is not a live crowd agent");
    return agent;
}

std::int32_t userDataOf(const CrowdRec& rec, std::int32_t index) {
    const auto found = rec.agentUserData.find(index);
    return found == rec.agentUserData.end() ? 0 : found->second;
}

void verifyWritableAccessor(Realm& realm, ProviderState& state, const ValueHandle& agent, const char* name) {
    const spdlog::source_loc where{__FILE__, __LINE__, "verifyWritableAccessor"};
    const NativeValue arguments[] = {NativeValue(agent), NativeValue(name)};
    const ValueHandle descriptor = realm.call(*state.getOwnPropertyDescriptor, arguments);
    if (realm.kind(descriptor) != ValueKind::Object) {
        spdlog::default_logger_raw()->log(
            where, spdlog::level::err,
            "recast-navigation provider: property '{}' vanished after it was defined — the guest will see a missing "
            "property where the package has an accessor",
            name);
        return;
    }
    if (realm.kind(realm.property(descriptor, "set")) == ValueKind::Function) return;
    const bool getter = realm.kind(realm.property(descriptor, "get")) == ValueKind::Function;
    spdlog::default_logger_raw()->log(
        where, spdlog::level::err,
        "recast-navigation provider: property '{}' installed WITHOUT its setter (getter present={}, realm termination "
        "requested={}) — guest code assigning it will die with \"Cannot assign to property '{}' which has only a "
        "getter\". This is a HOST seam failure, not a package divergence: Realm::defineAccessorProperty installs the "
        "getter unconditionally but the setter only `if (setter.valid())`, and ValueHandle::valid() reports false for "
        "every handle in the realm once requestTermination has closed the completion port. If termination was "
        "requested, look upstream for what killed the session — this agent is a casualty, not the cause",
        name, getter ? "true" : "false", realm.terminationRequested() ? "true" : "false", name);
}

ValueHandle makeParametersObject(Realm& realm, ProviderState& state, const CrowdRec& rec, std::int32_t index) {
    dtCrowdAgent* agent = editableAgent(rec, index);
    ValueHandle out = realm.createObject();
    for (std::size_t i = 0; i < 7; ++i)
        realm.setProperty(out, kFloatParams[i], NativeValue(static_cast<double>(floatParam(agent->params, i))));
    for (std::size_t i = 0; i < 3; ++i)
        realm.setProperty(out, kByteParams[i], NativeValue(static_cast<double>(byteParam(agent->params, i))));
    realm.setProperty(out, "userData", NativeValue(userDataPointer(realm, state, userDataOf(rec, index))));
    return out;
}

ValueHandle makeCrowdAgent(Realm& realm, const State& state, const CrowdPtr& rec, std::int32_t index) {
    ValueHandle agent = realm.createObject();
    realm.defineDataProperty(agent, AgentIndexProperty, NativeValue(static_cast<double>(index)), {true, true, true});
    realm.setProperty(agent, "interpolatedPosition", NativeValue(makeVec3(realm, *state, editableAgent(*rec, index)->npos)));

    // The float and byte members of one accessor family: a getter and setter over the slot's field.
    auto installAccessor = [&](const std::string& name, auto field, auto store) {
        ValueHandle getter = realm.createFunction(name, 0, [rec, index, field](const CallFrame&) {
            return NativeValue(static_cast<double>(field(editableAgent(*rec, index)->params)));
        });
        ValueHandle setter = realm.createFunction(name, 1, [rec, index, field, store](const CallFrame& f) {
            const double value = f.argument(0).toNumber();
            field(editableAgent(*rec, index)->params) = store(value);
            return NativeValue();
        });
        realm.defineAccessorProperty(agent, realm.intern(name), getter, setter, {true, true, false});
    };
    for (std::size_t i = 0; i < kFloatParams.size(); ++i)
        installAccessor(kFloatParams[i], [i](dtCrowdAgentParams& p) -> float& { return floatParam(p, i); }, narrow);
    for (std::size_t i = 0; i < kByteParams.size(); ++i)
        installAccessor(kByteParams[i], [i](dtCrowdAgentParams& p) -> unsigned char& { return byteParam(p, i); }, byteOf);
    ValueHandle userGetter = realm.createFunction("userData", 0, [state, rec, index](const CallFrame& f) {
        rec->requireLive();
        return NativeValue(userDataPointer(*f.realm(), *state, userDataOf(*rec, index)));
    });
    ValueHandle userSetter = realm.createFunction("userData", 1, [state, rec, index](const CallFrame& f) {
        rec->requireLive();
        const std::int32_t value = readUserDataAssignment(*f.realm(), state->intrinsics, f.argument(0));
        rec->agentUserData[index] = value;
        return NativeValue();
    });
    realm.defineAccessorProperty(agent, realm.intern("userData"), userGetter, userSetter, {true, true, false});
    if (state->getOwnPropertyDescriptor) verifyWritableAccessor(realm, *state, agent, "userData");

    installMethod(realm, agent, "requestMoveTarget", 1, [rec, index](const CallFrame& f) {
        rec->requireLive();
        if (f.size() == 0) throwTypeError("recast-navigation: requestMoveTarget requires a position");
        const Vec3 position = readVec3(*f.realm(), *rec->provider, f.argument(0));
        rec->requireLive();
        const float halfExtents[3] = {1, 1, 1};
        const dtQueryFilter filter;
        dtPolyRef ref = 0;
        float nearest[3] = {0, 0, 0};
        bool over = false;
        (void)rec->crowd->getNavMeshQuery()->findNearestPoly(position.data(), halfExtents, &filter, &ref, nearest,
                                                             &over);
        return NativeValue(rec->crowd->requestMoveTarget(index, ref, nearest));
    });
    installMethod(realm, agent, "requestMoveVelocity", 1, [rec, index](const CallFrame& f) {
        rec->requireLive();
        const Vec3 velocity = readVec3(*f.realm(), *rec->provider, f.argument(0));
        rec->requireLive();
        return NativeValue(rec->crowd->requestMoveVelocity(index, velocity.data()));
    });
    installMethod(realm, agent, "resetMoveTarget", 0, [rec, index](const CallFrame&) {
        rec->requireLive();
        return NativeValue(rec->crowd->resetMoveTarget(index));
    });
    installMethod(realm, agent, "teleport", 1, [rec, index](const CallFrame& f) {
        Realm& r = *f.realm();
        const Vec3 position = readVec3(r, *rec->provider, f.argument(0));
        rec->requireLive();
        const float halfExtents[3] = {1, 1, 1};
        const dtQueryFilter filter;
        dtPolyRef ref = 0;
        (void)rec->crowd->getNavMeshQuery()->findNearestPoly(position.data(), halfExtents, &filter, &ref, nullptr);
        dtCrowdAgent* a = editableAgent(*rec, index);
        a->corridor.reset(ref, position.data());
        a->boundary.reset();
        a->topologyOptTime = 0;
        a->targetReplanTime = 0;
        dtVset(a->dvel, 0, 0, 0);
        dtVset(a->nvel, 0, 0, 0);
        dtVset(a->vel, 0, 0, 0);
        a->partial = false;
        dtVcopy(a->npos, position.data());
        a->nneis = 0;
        a->desiredSpeed = 0;
        a->targetState = DT_CROWDAGENT_TARGET_NONE;
        a->state = ref ? DT_CROWDAGENT_STATE_WALKING : DT_CROWDAGENT_STATE_INVALID;
        ScopedValue interpolated = readProperty(r, f.thisValue(), "interpolatedPosition");
        if (interpolated.view().kind() == ValueKind::Object) {
            const ValueHandle target = interpolated.view().root();
            r.setProperty(target, "x", NativeValue(static_cast<double>(position.x)));
            r.setProperty(target, "y", NativeValue(static_cast<double>(position.y)));
            r.setProperty(target, "z", NativeValue(static_cast<double>(position.z)));
        }
        return NativeValue();
    });
    auto vectorMethod = [&](const char* name, int which) {
        installMethod(realm, agent, name, 0, [rec, index, which](const CallFrame& f) {
            const dtCrowdAgent* a = editableAgent(*rec, index);
            const float* v = which == 0   ? a->npos
                             : which == 1 ? a->vel
                             : which == 2 ? a->dvel
                             : which == 3 ? a->nvel
                             : which == 4 ? a->targetPos
                                          : a->cornerVerts;
            return NativeValue(makeVec3(*f.realm(), *rec->provider, v));
        });
    };
    vectorMethod("position", 0);
    vectorMethod("velocity", 1);
    vectorMethod("desiredVelocity", 2);
    vectorMethod("desiredVelocityObstacleAdjusted", 3);
    vectorMethod("target", 4);
    vectorMethod("nextTargetInPath", 5);
    installMethod(realm, agent, "state", 0, [rec, index](const CallFrame&) {
        return NativeValue(static_cast<double>(editableAgent(*rec, index)->state));
    });
    installMethod(realm, agent, "corners", 0, [rec, index](const CallFrame& f) {
        const dtCrowdAgent* a = editableAgent(*rec, index);
        Realm& r = *f.realm();
        const int count = std::max(0, a->ncorners);
        ValueHandle array = r.createArray(static_cast<unsigned long>(count));
        for (int i = 0; i < count; ++i)
            r.setArrayElement(array, static_cast<unsigned long>(i), NativeValue(makeVec3(r, *rec->provider, &a->cornerVerts[3 * i])));
        return NativeValue(array);
    });
    installMethod(realm, agent, "parameters", 0, [state, rec, index](const CallFrame& f) {
        return NativeValue(makeParametersObject(*f.realm(), *state, *rec, index));
    });
    installMethod(realm, agent, "updateParameters", 1, [state, rec, index](const CallFrame& f) {
        dtCrowdAgent* a = editableAgent(*rec, index);
        CrowdAgentParamsDefaults current;
        double* floats[] = {&current.radius, &current.height, &current.maxAcceleration, &current.maxSpeed,
                            &current.collisionQueryRange, &current.pathOptimizationRange, &current.separationWeight};
        double* bytes[] = {&current.updateFlags, &current.obstacleAvoidanceType, &current.queryFilterType};
        for (std::size_t i = 0; i < 7; ++i) *floats[i] = floatParam(a->params, i);
        for (std::size_t i = 0; i < 3; ++i) *bytes[i] = byteParam(a->params, i);
        current.userData = userDataOf(*rec, index);
        const AgentParams params = readAgentParams(*f.realm(), state->intrinsics, optionsAt(f, 0), current);
        rec->requireLive();
        requireBoundedAgentParams(*rec, params.params);
        rec->crowd->updateAgentParameters(index, &params.params);
        rec->agentUserData[index] = params.userData;
        return NativeValue();
    });
    installMethod(realm, agent, "setParameters", 1, [state, rec, index](const CallFrame& f) {
        const AgentParams params = readAgentParams(*f.realm(), state->intrinsics, optionsAt(f, 0), {});
        rec->requireLive();
        requireBoundedAgentParams(*rec, params.params);
        rec->crowd->updateAgentParameters(index, &params.params);
        rec->agentUserData[index] = params.userData;
        return NativeValue();
    });
    installMethod(realm, agent, "overOffMeshConnection", 0, [rec, index](const CallFrame&) {
        const dtCrowdAgent* a = editableAgent(*rec, index);
        if (a->ncorners <= 0) return NativeValue(false);
        if (!(a->cornerFlags[a->ncorners - 1] & DT_STRAIGHTPATH_OFFMESH_CONNECTION)) return NativeValue(false);
        const float* last = &a->cornerVerts[(a->ncorners - 1) * 3];
        const float trigger = a->params.radius * 2.25f;
        const float dx = last[0] - a->npos[0];
        const float dz = last[2] - a->npos[2];
        return NativeValue(trigger * trigger > dx * dx + dz * dz);
    });
    return agent;
}

// ---------------------------------------------------------------------------------------------
// Crowd

void updateCrowd(const CrowdPtr& rec, const CallFrame& f) {
    Realm& realm = *f.realm();
    const float dt = narrow(f.argument(0).toNumber());
    if (f.size() <= 1 || isNullish(f.argument(1).kind())) {
        rec->requireLive();
        requireBoundedAgents(*rec);
        rec->crowd->update(dt, nullptr);
        return;
    }
    double maxSteps = 10;
    if (f.size() > 2 && !isNullish(f.argument(2).kind())) maxSteps = f.argument(2).toNumber();
    const double elapsed = f.argument(1).toNumber();
    rec->updateAccumulator += elapsed;
    const double step = static_cast<double>(dt);
    rec->requireLive();
    requireBoundedAgents(*rec);
    int steps = 0;
    while (rec->updateAccumulator >= step && maxSteps > steps) {
        rec->crowd->update(dt, nullptr);
        rec->updateAccumulator -= step;
        ++steps;
    }
    const double t = dt == 0.f ? 0.0 : std::fmod(rec->updateAccumulator, step) / step;

    // Script run by the property accesses may remove agents or destroy the crowd: walk a copy of
    // the table and look each slot up again.
    std::vector<std::pair<std::int32_t, ValueHandle>> agents(rec->agentObjects.begin(), rec->agentObjects.end());
    for (const auto& [index, object] : agents) {
        if (rec->destroyed || !rec->crowd || rec->navMeshRec->destroyed) return;
        if (!rec->crowd->getEditableAgent(index)) continue;
        ValueHandle interpolated = realm.property(object, "interpolatedPosition");
        if (realm.kind(interpolated) != ValueKind::Object) continue;
        const double ox = realm.toNumber(realm.property(interpolated, "x"));
        const double oy = realm.toNumber(realm.property(interpolated, "y"));
        const double oz = realm.toNumber(realm.property(interpolated, "z"));
        if (rec->destroyed || !rec->crowd || rec->navMeshRec->destroyed) return;
        const dtCrowdAgent* a = rec->crowd->getEditableAgent(index);
        if (!a) continue;
        const double px = a->npos[0], py = a->npos[1], pz = a->npos[2];
        realm.setProperty(interpolated, "x", NativeValue(ox + (px - ox) * t));
        realm.setProperty(interpolated, "y", NativeValue(oy + (py - oy) * t));
        realm.setProperty(interpolated, "z", NativeValue(oz + (pz - oz) * t));
    }
}

NativeValue constructCrowd(const State& state, const CallFrame& f) {
    Realm& realm = *f.realm();
    if (f.size() < 2) throwTypeError("recast-navigation: new Crowd(navMesh, {maxAgents, maxAgentRadius})");
    MeshPtr mesh = resolveNavMesh(realm, *state, f.argument(0), "new Crowd");
    mesh->requireLive();
    const ValueView options = f.argument(1);
    ScopedValue maxAgentsValue = readProperty(realm, options, "maxAgents");
    const std::int32_t maxAgents =
        isNullish(maxAgentsValue.view().kind()) ? 0 : truncInt32(maxAgentsValue.view().toNumber());
    ScopedValue radiusValue = readProperty(realm, options, "maxAgentRadius");
    const float maxAgentRadius = isNullish(radiusValue.view().kind()) ? 0.f : narrow(radiusValue.view().toNumber());
    auto rec = std::make_shared<CrowdRec>(mesh, state);
    mesh->requireLive();
    // AD-HOC: placement queries walk the mesh's tiles over 2 × maxAgentRadius each way; a radius
    // spanning more tiles than the bound is refused (the package's build runs for ever).
    {
        const dtNavMeshParams* meshParams = mesh->navMesh->getParams();
        const double tile = std::min(meshParams->tileWidth, meshParams->tileHeight);
        if (!std::isfinite(maxAgentRadius) || (tile > 0 && 4.0 * maxAgentRadius / tile > kMaxCrowdSpanCells))
            throw NativeError(NativeErrorKind::RangeError,
                              "recast-navigation: maxAgentRadius (" + plainNumber(maxAgentRadius) +
                                  ") must be finite and its placement extents span at most 256 navigation-mesh tiles");
    }
    rec->maxAgentRadius = maxAgentRadius;
    rec->crowd = dtAllocCrowd();
    if (!rec->crowd || !rec->crowd->init(maxAgents, maxAgentRadius, mesh->navMesh)) {
        rec->release();
        throw NativeError(NativeErrorKind::OperationError, "recast-navigation: dtCrowd::init failed");
    }

    ValueHandle object = realm.createObject();
    installMethod(realm, object, "addAgent", 2, [state, rec](const CallFrame& c) {
        Realm& r = *c.realm();
        rec->requireLive();
        if (c.size() == 0) throwTypeError("recast-navigation: addAgent requires a position");
        const Vec3 position = readVec3(r, *state, c.argument(0));
        const AgentParams params = readAgentParams(r, state->intrinsics, optionsAt(c, 1), {});
        rec->requireLive();
        requireBoundedAgentParams(*rec, params.params);
        const int index = rec->crowd->addAgent(position.data(), &params.params);
        if (index < 0)
            throw NativeError(NativeErrorKind::OperationError, "recast-navigation: the crowd is full (maxAgents reached)");
        rec->agentUserData[index] = params.userData;
        ValueHandle agent = makeCrowdAgent(r, state, rec, index);
        rec->agentObjects[index] = agent;
        return NativeValue(agent);
    });
    installMethod(realm, object, "getAgent", 1, [rec](const CallFrame& c) {
        rec->requireLive();
        const std::int32_t index = truncInt32(c.argument(0).toNumber());
        rec->requireLive();
        const auto found = rec->agentObjects.find(index);
        if (found == rec->agentObjects.end()) return NativeValue(nullptr);
        return NativeValue(found->second);
    });
    installMethod(realm, object, "removeAgent", 1, [rec](const CallFrame& c) {
        Realm& r = *c.realm();
        rec->requireLive();
        const ValueView argument = c.argument(0);
        std::int32_t index = 0;
        if (argument.kind() == ValueKind::Number) {
            index = truncInt32(argument.number());
        } else {
            ScopedValue value = readProperty(r, argument, AgentIndexProperty);
            if (value.view().kind() != ValueKind::Number)
                throwTypeError("recast-navigation: removeAgent requires an agent or an agent index");
            index = truncInt32(value.view().number());
        }
        rec->requireLive();
        rec->crowd->removeAgent(index);
        rec->agentObjects.erase(index);
        return NativeValue();
    });
    installMethod(realm, object, "getAgentCount", 0, [rec](const CallFrame&) {
        rec->requireLive();
        return signedNumber(rec->crowd->getAgentCount());
    });
    installMethod(realm, object, "getActiveAgentCount", 0, [rec](const CallFrame&) {
        rec->requireLive();
        const int capacity = rec->crowd->getAgentCount();
        std::vector<dtCrowdAgent*> agents(static_cast<std::size_t>(std::max(0, capacity)), nullptr);
        return signedNumber(rec->crowd->getActiveAgents(agents.data(), capacity));
    });
    installMethod(realm, object, "getAgents", 0, [rec](const CallFrame& c) {
        Realm& r = *c.realm();
        rec->requireLive();
        ValueHandle array = r.createArray(static_cast<unsigned long>(rec->agentObjects.size()));
        unsigned long i = 0;
        for (const auto& entry : rec->agentObjects) r.setArrayElement(array, i++, NativeValue(entry.second));
        return NativeValue(array);
    });
    installMethod(realm, object, "update", 3, [rec](const CallFrame& c) {
        rec->requireLive();
        updateCrowd(rec, c);
        return NativeValue();
    });
    installMethod(realm, object, "destroy", 0, [rec](const CallFrame&) {
        rec->release();
        return NativeValue();
    });
    return NativeValue(object);
}

// ---------------------------------------------------------------------------------------------
// Tile cache

using TileCachePtr = std::shared_ptr<TileCacheRec>;

bool validObstacleRef(ValueView value, std::uint32_t& ref) {
    if (value.kind() != ValueKind::Number) return false;
    const double number = value.number();
    if (!std::isfinite(number) || number < 0 || number >= 4294967295.0 || std::trunc(number) != number) return false;
    ref = static_cast<std::uint32_t>(number);
    return true;
}

ValueHandle makeTileCache(Realm& realm, const State& state, const TileCachePtr& rec) {
    ValueHandle object = realm.createObject();
    installMethod(realm, object, "update", 1, [state, rec](const CallFrame& f) {
        Realm& r = *f.realm();
        rec->requireLive();
        if (f.size() == 0) throwTypeError("recast-navigation: tileCache.update requires a NavMesh");
        MeshPtr mesh = resolveNavMesh(r, *state, f.argument(0), "tileCache.update");
        rec->requireLive();
        mesh->requireLive();
        bool upToDate = false;
        const dtStatus status = rec->tileCache->update(0, mesh->navMesh, &upToDate);
        ValueHandle result = statusResult(r, *state, status);
        r.setProperty(result, state->names.upToDate, NativeValue(upToDate));
        return NativeValue(result);
    });
    installMethod(realm, object, "addCylinderObstacle", 3, [state, rec](const CallFrame& f) {
        Realm& r = *f.realm();
        rec->requireLive();
        if (f.size() < 3) throwTypeError("recast-navigation: addCylinderObstacle requires position, radius, height");
        const Vec3 position = readVec3(r, *state, f.argument(0));
        const float radius = narrow(f.argument(1).toNumber());
        const float height = narrow(f.argument(2).toNumber());
        rec->requireLive();
        dtObstacleRef ref = 0;
        const dtStatus status = rec->tileCache->addObstacle(position.data(), radius, height, &ref);
        if (status != kSuccess) return NativeValue(statusResult(r, *state, status));
        ValueHandle obstacle = r.createObject();
        r.setProperty(obstacle, "type", NativeValue("cylinder"));
        r.setProperty(obstacle, "ref", unsignedNumber(ref));
        r.setProperty(obstacle, "position", NativeValue(f.argument(0).root()));
        r.setProperty(obstacle, "radius", NativeValue(static_cast<double>(radius)));
        r.setProperty(obstacle, "height", NativeValue(static_cast<double>(height)));
        ValueHandle result = statusResult(r, *state, status);
        r.setProperty(result, "obstacle", NativeValue(obstacle));
        return NativeValue(result);
    });
    installMethod(realm, object, "addBoxObstacle", 3, [state, rec](const CallFrame& f) {
        Realm& r = *f.realm();
        rec->requireLive();
        if (f.size() < 2) throwTypeError("recast-navigation: addBoxObstacle requires position and halfExtents");
        const Vec3 position = readVec3(r, *state, f.argument(0));
        const Vec3 halfExtents = readVec3(r, *state, f.argument(1));
        float angle = 0;
        if (const auto given = optionsAt(f, 2)) angle = narrow(given->toNumber());
        rec->requireLive();
        dtObstacleRef ref = 0;
        const dtStatus status = rec->tileCache->addBoxObstacle(position.data(), halfExtents.data(), angle, &ref);
        if (status != kSuccess) return NativeValue(statusResult(r, *state, status));
        ValueHandle obstacle = r.createObject();
        r.setProperty(obstacle, "type", NativeValue("box"));
        r.setProperty(obstacle, "ref", unsignedNumber(ref));
        r.setProperty(obstacle, "position", NativeValue(f.argument(0).root()));
        r.setProperty(obstacle, "halfExtents", NativeValue(f.argument(1).root()));
        r.setProperty(obstacle, "angle", NativeValue(static_cast<double>(angle)));
        ValueHandle result = statusResult(r, *state, status);
        r.setProperty(result, "obstacle", NativeValue(obstacle));
        return NativeValue(result);
    });
    installMethod(realm, object, "removeObstacle", 1, [state, rec](const CallFrame& f) {
        Realm& r = *f.realm();
        rec->requireLive();
        std::uint32_t ref = 0;
        bool valid = false;
        if (f.size() > 0) {
            const ValueView argument = f.argument(0);
            if (argument.kind() == ValueKind::Number) {
                valid = validObstacleRef(argument, ref);
            } else if (argument.kind() == ValueKind::Object) {
                ScopedValue inner = readProperty(r, argument, "ref");
                valid = validObstacleRef(inner.view(), ref);
            }
        }
        if (!valid) return NativeValue(statusResult(r, *state, kFailure));
        rec->requireLive();
        return NativeValue(statusResult(r, *state, rec->tileCache->removeObstacle(ref)));
    });
    installMethod(realm, object, "destroy", 0, [rec](const CallFrame&) {
        rec->release();
        return NativeValue();
    });
    return object;
}

// ---------------------------------------------------------------------------------------------
// Chunky triangle mesh: triangles bucketed by their xz boxes so a tile visits only nearby ones.

struct ChunkyTriMeshNode {
    float bmin[2];
    float bmax[2];
    int i;
    int n;
};

struct ChunkyTriMesh {
    std::vector<ChunkyTriMeshNode> nodes;
    int nnodes = 0;
    std::vector<int> tris;
    int ntris = 0;
    int maxTrisPerChunk = 0;
};

struct BoundsItem {
    float bmin[2];
    float bmax[2];
    int i;
};

int compareItemX(const void* va, const void* vb) {
    const auto* a = static_cast<const BoundsItem*>(va);
    const auto* b = static_cast<const BoundsItem*>(vb);
    if (a->bmin[0] < b->bmin[0]) return -1;
    if (a->bmin[0] > b->bmin[0]) return 1;
    return 0;
}

int compareItemY(const void* va, const void* vb) {
    const auto* a = static_cast<const BoundsItem*>(va);
    const auto* b = static_cast<const BoundsItem*>(vb);
    if (a->bmin[1] < b->bmin[1]) return -1;
    if (a->bmin[1] > b->bmin[1]) return 1;
    return 0;
}

void unionBounds(const BoundsItem* items, int first, int end, float* bmin, float* bmax) {
    bmin[0] = items[first].bmin[0];
    bmin[1] = items[first].bmin[1];
    bmax[0] = items[first].bmax[0];
    bmax[1] = items[first].bmax[1];
    for (int i = first + 1; i < end; ++i) {
        bmin[0] = std::min(bmin[0], items[i].bmin[0]);
        bmin[1] = std::min(bmin[1], items[i].bmin[1]);
        bmax[0] = std::max(bmax[0], items[i].bmax[0]);
        bmax[1] = std::max(bmax[1], items[i].bmax[1]);
    }
}

void subdivide(BoundsItem* items, int first, int end, int trisPerChunk, ChunkyTriMesh& mesh, const int* sourceTris) {
    if (mesh.nnodes >= static_cast<int>(mesh.nodes.size())) return;
    const int nodeIndex = mesh.nnodes++;
    ChunkyTriMeshNode& node = mesh.nodes[static_cast<std::size_t>(nodeIndex)];
    const int count = end - first;
    if (count <= trisPerChunk) {
        unionBounds(items, first, end, node.bmin, node.bmax);
        node.i = mesh.ntris;
        node.n = count;
        for (int i = first; i < end; ++i) {
            const int* src = &sourceTris[items[i].i * 3];
            int* dst = &mesh.tris[static_cast<std::size_t>(mesh.ntris) * 3];
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            ++mesh.ntris;
        }
        return;
    }
    unionBounds(items, first, end, node.bmin, node.bmax);
    const bool alongZ = node.bmax[1] - node.bmin[1] > node.bmax[0] - node.bmin[0];
    std::qsort(items + first, static_cast<std::size_t>(count), sizeof(BoundsItem), alongZ ? compareItemY : compareItemX);
    const int split = first + count / 2;
    subdivide(items, first, split, trisPerChunk, mesh, sourceTris);
    subdivide(items, split, end, trisPerChunk, mesh, sourceTris);
    mesh.nodes[static_cast<std::size_t>(nodeIndex)].i = -(mesh.nnodes - nodeIndex);
}

bool rcCreateChunkyTriMesh(const float* verts, const int* tris, int ntris, int trisPerChunk, ChunkyTriMesh& mesh) {
    const int chunks = (ntris + trisPerChunk - 1) / trisPerChunk;
    mesh.nodes.assign(static_cast<std::size_t>(chunks) * 4, ChunkyTriMeshNode{});
    mesh.tris.assign(static_cast<std::size_t>(ntris) * 3, 0);
    mesh.ntris = 0;
    mesh.nnodes = 0;
    std::vector<BoundsItem> items(static_cast<std::size_t>(ntris));
    for (int i = 0; i < ntris; ++i) {
        const int* t = &tris[i * 3];
        BoundsItem& it = items[static_cast<std::size_t>(i)];
        it.i = i;
        it.bmin[0] = it.bmax[0] = verts[t[0] * 3 + 0];
        it.bmin[1] = it.bmax[1] = verts[t[0] * 3 + 2];
        for (int j = 1; j < 3; ++j) {
            const float* v = &verts[t[j] * 3];
            it.bmin[0] = std::min(it.bmin[0], v[0]);
            it.bmin[1] = std::min(it.bmin[1], v[2]);
            it.bmax[0] = std::max(it.bmax[0], v[0]);
            it.bmax[1] = std::max(it.bmax[1], v[2]);
        }
    }
    subdivide(items.data(), 0, ntris, trisPerChunk, mesh, tris);
    mesh.maxTrisPerChunk = 0;
    for (int i = 0; i < mesh.nnodes; ++i) {
        const ChunkyTriMeshNode& node = mesh.nodes[static_cast<std::size_t>(i)];
        if (node.i >= 0) mesh.maxTrisPerChunk = std::max(mesh.maxTrisPerChunk, node.n);
    }
    return true;
}

bool overlapRect(const float* amin, const float* amax, const float* bmin, const float* bmax) {
    bool overlap = true;
    overlap = (amin[0] > bmax[0] || amax[0] < bmin[0]) ? false : overlap;
    overlap = (amin[1] > bmax[1] || amax[1] < bmin[1]) ? false : overlap;
    return overlap;
}

int rcGetChunksOverlappingRect(const ChunkyTriMesh& mesh, const float* bmin, const float* bmax, int* ids, int maxIds) {
    int i = 0, n = 0;
    while (i < mesh.nnodes) {
        const ChunkyTriMeshNode& node = mesh.nodes[static_cast<std::size_t>(i)];
        const bool overlap = overlapRect(bmin, bmax, node.bmin, node.bmax);
        const bool leaf = node.i >= 0;
        if (leaf && overlap && n < maxIds) ids[n++] = i;
        if (overlap || leaf) ++i;
        else i += -node.i;
    }
    return n;
}

// ---------------------------------------------------------------------------------------------
// Tile-cache generation

struct BuiltLayer {
    unsigned char* data = nullptr;
    int dataSize = 0;
};

struct LayerList {
    std::vector<BuiltLayer> layers;
    LayerList() = default;
    LayerList(const LayerList&) = delete;
    LayerList& operator=(const LayerList&) = delete;
    ~LayerList() { clear(); }
    void clear() {
        for (BuiltLayer& layer : layers) dtFree(layer.data);
        layers.clear();
    }
};

struct GenerationConfig {
    std::int32_t tileSize = 32;
    float cs = 0.2f, ch = 0.2f, walkableSlopeAngle = 60;
    std::int32_t walkableHeight = 2, walkableClimb = 2, walkableRadius = 0;
    float maxSimplificationError = 1.3f;
    std::int32_t expectedLayersPerTile = 4, maxObstacles = 128;
};

struct Geometry {
    std::vector<float> positions;
    std::vector<int> indices;
};

void readGeometryList(Realm& realm, ProviderState& state, ValueView value, const char* name, bool wantFloat,
                      std::vector<float>* floats, std::vector<int>* ints) {
    auto push = [&](double number) {
        if (wantFloat) floats->push_back(narrow(number));
        else ints->push_back(toInt32(number));
    };
    const ValueKind kind = value.kind();
    if (isNullish(kind)) rejectGeometryArgument(realm, value, name, "");
    if (kind == ValueKind::ArrayBuffer) return;
    if (kind == ValueKind::Object) {
        if (const auto length = value.arrayLength()) {
            for (std::size_t i = 0; i < *length; ++i) {
                ScopedValue element = value.arrayElement(static_cast<unsigned long>(i));
                push(abstractToNumber(realm, state.intrinsics, element.view()));
            }
            return;
        }
        for (const auto& [row, constructor] : state.typedArrayConstructors) {
            if (!value.instanceOf(constructor)) continue;
            const TypedArrayKind& typed = AllTypedArrayKinds[row];
            if (typed.element == TypedArrayElement::BigInt64 || typed.element == TypedArrayElement::BigUint64)
                rejectGeometryArgument(realm, value, name,
                                       "; TypedArray.prototype.set refuses to mix BigInt and Number elements");
            js_runtime::BorrowedBytes bytes;
            try {
                bytes = value.borrowBytes();
            } catch (const NativeError& error) {
                rejectGeometryArgument(realm, value, name, std::string(" (") + error.what() + ")");
            }
            if (bytes.elementSize != typed.size)
                rejectGeometryArgument(realm, value, name,
                                       "; the view reports an element size its constructor does not have");
            const std::size_t count = bytes.byteLength / typed.size;
            if (wantFloat && typed.element == TypedArrayElement::Float32) {
                floats->resize(count);
                if (count) std::memcpy(floats->data(), bytes.data, count * 4);
            } else if (!wantFloat &&
                       (typed.element == TypedArrayElement::Int32 || typed.element == TypedArrayElement::Uint32)) {
                ints->resize(count);
                if (count) std::memcpy(ints->data(), bytes.data, count * 4);
            } else {
                for (std::size_t i = 0; i < count; ++i) push(loadTypedElement(bytes.data, typed.element, i));
            }
            return;
        }
    }
    if (!state.intrinsics.available)
        rejectGeometryArgument(realm, value, name, " (the array-like copy seam is unavailable)");
    const NativeValue arguments[] = {NativeValue(value.root()), NativeValue(wantFloat)};
    const ValueHandle copy = realm.call(state.intrinsics.arrayLikeCopy, arguments);
    const double length = realm.toNumber(realm.property(copy, "length"));
    if (!(std::isfinite(length) && length > 0)) return;
    const auto count = static_cast<std::size_t>(length);
    for (std::size_t i = 0; i < count; ++i)
        push(realm.toNumber(realm.arrayElement(copy, static_cast<unsigned long>(i))));
}

void readBoundsCorner(Realm& realm, ValueView bounds, const char* key, float* corner) {
    ScopedValue value = readProperty(realm, bounds, key);
    const ValueKind kind = value.view().kind();
    if (kind != ValueKind::Object && kind != ValueKind::ArrayBuffer) {
        throwTypeError(std::string("recast-navigation: generateTileCache bounds[") + key +
                       "] must be a three-number sequence; received " + describeArgument(realm, value.view()));
    }
    for (int axis = 0; axis < 3; ++axis) {
        ScopedValue element = readProperty(realm, value.view(), AxisKeys[static_cast<std::size_t>(axis)]);
        corner[axis] = narrow(element.view().toNumber());
    }
}

struct GenerationContext {
    const GenerationConfig& config;
    const rcConfig& rc;
    rcContext& ctx;
    const ChunkyTriMesh& chunky;
    const Geometry& geometry;
    TileCacheRec& tileCache;
};

void buildTileLayers(const GenerationContext& g, int tx, int ty, LayerList& out) {
    out.clear();
    const rcConfig& cfg = g.rc;
    const double tcs = static_cast<double>(cfg.tileSize) * cfg.cs;
    const double bw = static_cast<double>(cfg.borderSize) * cfg.cs;
    float tbmin[3], tbmax[3];
    tbmin[0] = static_cast<float>(cfg.bmin[0] + tx * tcs - bw);
    tbmin[1] = cfg.bmin[1];
    tbmin[2] = static_cast<float>(cfg.bmin[2] + ty * tcs - bw);
    tbmax[0] = static_cast<float>(cfg.bmin[0] + (tx + 1) * tcs + bw);
    tbmax[1] = cfg.bmax[1];
    tbmax[2] = static_cast<float>(cfg.bmin[2] + (ty + 1) * tcs + bw);

    struct Scratch {
        rcHeightfield* solid = nullptr;
        rcCompactHeightfield* chf = nullptr;
        rcHeightfieldLayerSet* lset = nullptr;
        ~Scratch() {
            rcFreeHeightfieldLayerSet(lset);
            rcFreeCompactHeightfield(chf);
            rcFreeHeightField(solid);
        }
    } s;
    rcContext& ctx = g.ctx;
    s.solid = rcAllocHeightfield();
    if (!s.solid || !rcCreateHeightfield(&ctx, *s.solid, cfg.width, cfg.height, tbmin, tbmax, cfg.cs, cfg.ch)) return;

    int ids[512];
    const float rmin[2] = {tbmin[0], tbmin[2]};
    const float rmax[2] = {tbmax[0], tbmax[2]};
    const int chunkCount = rcGetChunksOverlappingRect(g.chunky, rmin, rmax, ids, 512);
    if (chunkCount == 0) return;
    const int vertexCount = static_cast<int>(g.geometry.positions.size() / 3);
    std::vector<unsigned char> areas;
    for (int c = 0; c < chunkCount; ++c) {
        const ChunkyTriMeshNode& node = g.chunky.nodes[static_cast<std::size_t>(ids[c])];
        const int* tris = &g.chunky.tris[static_cast<std::size_t>(node.i) * 3];
        areas.assign(static_cast<std::size_t>(node.n), 0);
        rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, g.geometry.positions.data(), vertexCount, tris, node.n,
                                areas.data());
        if (!rcRasterizeTriangles(&ctx, g.geometry.positions.data(), vertexCount, tris, areas.data(), node.n, *s.solid,
                                  cfg.walkableClimb))
            return;
    }
    rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *s.solid);
    rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *s.solid);
    rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *s.solid);

    s.chf = rcAllocCompactHeightfield();
    if (!s.chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *s.solid, *s.chf)) return;
    if (!rcErodeWalkableArea(&ctx, cfg.walkableRadius, *s.chf)) return;
    s.lset = rcAllocHeightfieldLayerSet();
    if (!s.lset || !rcBuildHeightfieldLayers(&ctx, *s.chf, cfg.borderSize, cfg.walkableHeight, *s.lset)) return;
    if (s.lset->nlayers == 0) return;

    for (int i = 0; i < s.lset->nlayers; ++i) {
        const rcHeightfieldLayer& layer = s.lset->layers[i];
        dtTileCacheLayerHeader header{};
        header.magic = DT_TILECACHE_MAGIC;
        header.version = DT_TILECACHE_VERSION;
        header.tx = tx;
        header.ty = ty;
        header.tlayer = i;
        dtVcopy(header.bmin, layer.bmin);
        dtVcopy(header.bmax, layer.bmax);
        header.width = static_cast<unsigned char>(layer.width);
        header.height = static_cast<unsigned char>(layer.height);
        header.minx = static_cast<unsigned char>(layer.minx);
        header.maxx = static_cast<unsigned char>(layer.maxx);
        header.miny = static_cast<unsigned char>(layer.miny);
        header.maxy = static_cast<unsigned char>(layer.maxy);
        header.hmin = static_cast<unsigned short>(layer.hmin);
        header.hmax = static_cast<unsigned short>(layer.hmax);
        BuiltLayer built;
        const dtStatus status = dtBuildTileCacheLayer(g.tileCache.compressor.get(), &header, layer.heights,
                                                      layer.areas, layer.cons, &built.data, &built.dataSize);
        if (statusFailed(status)) {
            out.clear();
            return;
        }
        out.layers.push_back(built);
    }
}

NativeValue generationResult(Realm& realm, bool success, const ValueHandle& tileCache, const ValueHandle& navMesh,
                             const std::string& error) {
    ValueHandle intermediates = realm.createObject();
    realm.setProperty(intermediates, "type", NativeValue("tilecache"));
    realm.setProperty(intermediates, "tileIntermediates", NativeValue(realm.createArray(0)));
    ValueHandle result = realm.createObject();
    realm.setProperty(result, "success", NativeValue(success));
    if (success) {
        realm.setProperty(result, "tileCache", NativeValue(tileCache));
        realm.setProperty(result, "navMesh", NativeValue(navMesh));
        realm.setProperty(result, "intermediates", NativeValue(intermediates));
    } else {
        realm.setProperty(result, "navMesh", NativeValue());
        realm.setProperty(result, "tileCache", NativeValue());
        realm.setProperty(result, "intermediates", NativeValue(intermediates));
        realm.setProperty(result, "error", NativeValue(error));
    }
    return NativeValue(result);
}

NativeValue generateTileCacheImpl(const CallFrame& f, const State& state) {
    Realm& realm = *f.realm();
    if (f.size() < 2) throwTypeError("recast-navigation: generateTileCache requires positions and indices");
    Geometry geometry;
    readGeometryList(realm, *state, f.argument(0), "positions", true, &geometry.positions, nullptr);
    readGeometryList(realm, *state, f.argument(1), "indices", false, nullptr, &geometry.indices);

    GenerationConfig cfg;
    float bmin[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                     std::numeric_limits<float>::infinity()};
    float bmax[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity()};
    bool boundsGiven = false;
    if (const auto config = optionsAt(f, 2)) {
        const ValueView c = *config;
        (void)numberField(realm, c, "borderSize", 0);
        cfg.tileSize = saturatingInt(numberField(realm, c, "tileSize", 32));
        cfg.cs = narrow(numberField(realm, c, "cs", 0.2));
        cfg.ch = narrow(numberField(realm, c, "ch", 0.2));
        cfg.walkableSlopeAngle = narrow(numberField(realm, c, "walkableSlopeAngle", 60));
        cfg.walkableHeight = saturatingInt(numberField(realm, c, "walkableHeight", 2));
        cfg.walkableClimb = saturatingInt(numberField(realm, c, "walkableClimb", 2));
        cfg.walkableRadius = saturatingInt(numberField(realm, c, "walkableRadius", 0.5));
        (void)numberField(realm, c, "maxEdgeLen", 12);
        cfg.maxSimplificationError = narrow(numberField(realm, c, "maxSimplificationError", 1.3));
        (void)numberField(realm, c, "minRegionArea", 8);
        (void)numberField(realm, c, "mergeRegionArea", 20);
        (void)numberField(realm, c, "maxVertsPerPoly", 6);
        (void)numberField(realm, c, "detailSampleDist", 6);
        (void)numberField(realm, c, "detailSampleMaxError", 1);
        cfg.expectedLayersPerTile = saturatingInt(numberField(realm, c, "expectedLayersPerTile", 4));
        cfg.maxObstacles = saturatingInt(numberField(realm, c, "maxObstacles", 128));
        ScopedValue bounds = readProperty(realm, c, "bounds");
        if (bounds.view().toBoolean()) {
            readBoundsCorner(realm, bounds.view(), "0", bmin);
            readBoundsCorner(realm, bounds.view(), "1", bmax);
            boundsGiven = true;
        }
    }
    const auto& positions = geometry.positions;
    const auto& indices = geometry.indices;
    if (!boundsGiven) {
        for (const int index : indices) {
            for (int axis = 0; axis < 3; ++axis) {
                const std::int64_t at = static_cast<std::int64_t>(index) * 3 + axis;
                const float v = (index < 0 || at >= static_cast<std::int64_t>(positions.size()))
                                    ? std::numeric_limits<float>::quiet_NaN()
                                    : positions[static_cast<std::size_t>(at)];
                // NaN sticks once it is in.
                bmin[axis] = (std::isnan(bmin[axis]) || std::isnan(v)) ? std::numeric_limits<float>::quiet_NaN()
                                                                        : std::min(bmin[axis], v);
                bmax[axis] = (std::isnan(bmax[axis]) || std::isnan(v)) ? std::numeric_limits<float>::quiet_NaN()
                                                                        : std::max(bmax[axis], v);
            }
        }
    }

    const float gwf = (bmax[0] - bmin[0]) / cfg.cs + 0.5f;
    const float ghf = (bmax[2] - bmin[2]) / cfg.cs + 0.5f;
    const std::int32_t gw = saturatingInt(gwf);
    const std::int32_t gh = saturatingInt(ghf);
    const std::int32_t ts = cfg.tileSize;
    std::int32_t tw = 0, th = 0;
    if (ts > 0) {
        tw = saturatingInt(std::floor((static_cast<double>(gw) + ts - 1) / ts));
        th = saturatingInt(std::floor((static_cast<double>(gh) + ts - 1) / ts));
    }
    const double tileProduct = static_cast<double>(tw) * th * cfg.expectedLayersPerTile;
    const std::int32_t maxTiles = saturatingInt(tileProduct);

    auto tileCacheRec = std::make_shared<TileCacheRec>();
    tileCacheRec->allocator = std::make_unique<ProviderLinearAllocator>(32000);
    tileCacheRec->compressor = std::make_unique<ProviderFastLzCompressor>();
    tileCacheRec->meshProcess = std::make_unique<DefaultTileCacheMeshProcess>();
    tileCacheRec->tileCache = dtAllocTileCache();
    auto navMeshRec = std::make_shared<NavMeshRec>(dtAllocNavMesh());

    auto failGeneration = [&](const std::string& message) {
        tileCacheRec->release();
        navMeshRec->release();
        return generationResult(realm, false, {}, {}, message);
    };

    const int walkableRadius = cfg.walkableRadius;
    rcConfig rc{};
    rc.tileSize = ts;
    rc.borderSize = static_cast<int>(static_cast<std::uint32_t>(walkableRadius) + 3u);
    rc.width = static_cast<int>(static_cast<std::uint32_t>(ts) + 2u * static_cast<std::uint32_t>(rc.borderSize));
    rc.height = rc.width;
    rc.cs = cfg.cs;
    rc.ch = cfg.ch;
    dtVcopy(rc.bmin, bmin);
    dtVcopy(rc.bmax, bmax);
    rc.walkableSlopeAngle = cfg.walkableSlopeAngle;
    rc.walkableHeight = cfg.walkableHeight;
    rc.walkableClimb = cfg.walkableClimb;
    rc.walkableRadius = walkableRadius;

    if (!(maxTiles > 0 && tileCacheRec->tileCache && ts > 0 && cfg.maxObstacles > 0 && std::isfinite(bmin[0]) &&
          std::isfinite(bmin[1]) && std::isfinite(bmin[2])))
        return failGeneration("Failed to initialize tile cache");
    // AD-HOC: configurations the library cannot build are refused here with the same result, where
    // the package's build traps (or the library would crash or run for ever): cells of no size; a
    // tile grid whose references do not fit the tile cache's 22 tile bits (huge bounds, cells or
    // layer counts), whose arrays the library would allocate first and fail on afterwards; more
    // obstacles than its 16-bit obstacle references name; and tiles of fewer than three cells,
    // whose contours come out empty and make the library divide by zero.
    constexpr double kMaxTileCacheTiles = 4194304.0; // 2^22
    constexpr int kMaxTileCacheObstacles = 65536;    // 2^16
    constexpr int kMinTileCells = 3;
    if (!(cfg.cs > 0 && std::isfinite(cfg.cs) && cfg.ch > 0 && std::isfinite(cfg.ch) && tileProduct <= kMaxTileCacheTiles &&
          cfg.maxObstacles <= kMaxTileCacheObstacles && ts >= kMinTileCells && std::isfinite(bmax[0]) &&
          std::isfinite(bmax[1]) && std::isfinite(bmax[2])))
        return failGeneration("Failed to initialize tile cache");
    dtTileCacheParams tcparams{};
    dtVcopy(tcparams.orig, bmin);
    tcparams.cs = cfg.cs;
    tcparams.ch = cfg.ch;
    tcparams.width = ts;
    tcparams.height = ts;
    tcparams.walkableHeight = static_cast<float>(cfg.walkableHeight) * cfg.ch;
    tcparams.walkableRadius = static_cast<float>(walkableRadius) * cfg.cs;
    tcparams.walkableClimb = static_cast<float>(cfg.walkableClimb) * cfg.ch;
    tcparams.maxSimplificationError = cfg.maxSimplificationError;
    tcparams.maxTiles = maxTiles;
    tcparams.maxObstacles = cfg.maxObstacles;
    if (statusFailed(tileCacheRec->tileCache->init(&tcparams, tileCacheRec->allocator.get(),
                                                   tileCacheRec->compressor.get(), tileCacheRec->meshProcess.get())))
        return failGeneration("Failed to initialize tile cache");

    int tileBits = 14;
    if (tileProduct < 2147483647.0) {
        const double whole = std::trunc(tileProduct);
        const unsigned int count = whole <= 0 ? 0u : static_cast<unsigned int>(whole);
        tileBits = std::min(14, static_cast<int>(dtIlog2(dtNextPow2(count))));
    }
    dtNavMeshParams params{};
    dtVcopy(params.orig, bmin);
    params.tileWidth = static_cast<float>(ts) * cfg.cs;
    params.tileHeight = static_cast<float>(ts) * cfg.cs;
    params.maxTiles = 1 << tileBits;
    params.maxPolys = 1 << (22 - tileBits);
    if (!navMeshRec->navMesh || statusFailed(navMeshRec->navMesh->init(&params)))
        return failGeneration("Failed to initialize tiled navmesh");

    const int vertexCount = static_cast<int>(positions.size() / 3);
    const std::size_t triangleCount = indices.size() / 3;
    for (std::size_t i = 0; i < triangleCount * 3; ++i) {
        const int index = indices[i];
        if (index < 0 || static_cast<std::int64_t>(index) * 3 + 2 >= static_cast<std::int64_t>(positions.size())) {
            return failGeneration("Index " + std::to_string(index) + " is outside the " + std::to_string(vertexCount) +
                                  " vertices supplied to generateTileCache");
        }
    }

    ChunkyTriMesh chunky;
    if (triangleCount == 0 ||
        !rcCreateChunkyTriMesh(positions.data(), indices.data(), static_cast<int>(triangleCount), 256, chunky))
        return failGeneration("Failed to build chunky triangle mesh");

    rcContext ctx(true);
    GenerationContext context{cfg, rc, ctx, chunky, geometry, *tileCacheRec};
    LayerList layers;
    for (int ty = 0; ty < th; ++ty) {
        for (int tx = 0; tx < tw; ++tx) {
            buildTileLayers(context, tx, ty, layers);
            for (BuiltLayer& layer : layers.layers) {
                const dtStatus status =
                    tileCacheRec->tileCache->addTile(layer.data, layer.dataSize, DT_COMPRESSEDTILE_FREE_DATA, nullptr);
                if (statusFailed(status)) {
                    spdlog::default_logger_raw()->log(
                        spdlog::source_loc{"modules/RecastBinding/src/RecastBinding", __LINE__, "generateTileCacheImpl"},
                        spdlog::level::warn, "recast-navigation: failed to add tile to tile cache | tx={} ty={}", tx, ty);
                    dtFree(layer.data);
                }
                layer.data = nullptr;
            }
            layers.layers.clear();
        }
    }
    for (int ty = 0; ty < th; ++ty) {
        for (int tx = 0; tx < tw; ++tx) {
            if (statusFailed(tileCacheRec->tileCache->buildNavMeshTilesAt(tx, ty, navMeshRec->navMesh)))
                return failGeneration("Failed to build nav mesh tiles at " + std::to_string(tx) + ", " +
                                      std::to_string(ty));
        }
    }
    const ValueHandle tileCacheObject = makeTileCache(realm, state, tileCacheRec);
    const ValueHandle navMeshObject = makeNavMesh(realm, *state, navMeshRec);
    return generationResult(realm, true, tileCacheObject, navMeshObject, {});
}

// ---------------------------------------------------------------------------------------------
// Module

constexpr std::string_view kIntrinsicsScript = R"((function () {
  'use strict';
  var F32 = Float32Array, I32 = Int32Array, Arr = Array, set = Float32Array.prototype.set;
  return {
    toNumber: function (value) { return +value; },
    arrayLikeCopy: function (value, wantFloat) {
      var size = value.length | 0;
      var typed = wantFloat ? new F32(size) : new I32(size);
      set.call(typed, value);
      var out = new Arr(size);
      for (var i = 0; i < size; i++) out[i] = typed[i];
      return out;
    }
  };
})())";

constexpr std::string_view kAppendVectorsScript = R"((function () {
  'use strict';
  var Arr = Array;
  return function appendVectors(path) {
    var out = path === null ? new Arr(0) : path;
    for (var i = 1; i + 2 < arguments.length; i += 3) {
      var v = {};
      v.x = arguments[i];
      v.y = arguments[i + 1];
      v.z = arguments[i + 2];
      out[out.length] = v;
    }
    return out;
  };
})())";

bool isFunction(Realm& realm, const ValueHandle& handle) {
    return handle.valid() && realm.kind(handle) == ValueKind::Function;
}

} // namespace

namespace detail {

int fastLzMaxCompressedSize(int bufferSize) noexcept {
    const int fivePercent = static_cast<int>(std::ceil(static_cast<double>(bufferSize) * 1.05));
    return std::max(66, fivePercent);
}

int fastLzCompress(const unsigned char* buffer, int bufferSize, unsigned char* compressed) {
    return fastlz_compress(buffer, bufferSize, compressed);
}

} // namespace detail

std::string_view RecastBinding::packageVersion() noexcept { return kVersion; }
std::string_view RecastBinding::packageIntegrity() noexcept { return kIntegrity; }

ValueHandle RecastBinding::exports(Realm& realm) {
    auto state = std::make_shared<ProviderState>();
    for (std::size_t row = 0; row < AllTypedArrayKinds.size(); ++row) {
        ValueHandle constructor = realm.global(AllTypedArrayKinds[row].name);
        if (isFunction(realm, constructor)) state->typedArrayConstructors.emplace_back(row, std::move(constructor));
    }
    const ValueHandle intrinsics = realm.evaluate(kIntrinsicsScript, "recast-navigation://intrinsics.js");
    if (intrinsics.valid() && realm.kind(intrinsics) == ValueKind::Object) {
        ValueHandle toNumber = realm.property(intrinsics, "toNumber");
        ValueHandle arrayLikeCopy = realm.property(intrinsics, "arrayLikeCopy");
        if (isFunction(realm, toNumber) && isFunction(realm, arrayLikeCopy)) {
            state->intrinsics = GuestIntrinsics{std::move(toNumber), std::move(arrayLikeCopy), true};
        }
    }
    const ValueHandle object = realm.global("Object");
    if (isFunction(realm, object)) {
        ValueHandle describe = realm.property(object, "getOwnPropertyDescriptor");
        if (isFunction(realm, describe)) state->getOwnPropertyDescriptor = std::move(describe);
        ValueHandle prototype = realm.property(object, "prototype");
        if (prototype.valid() && realm.kind(prototype) == ValueKind::Object) {
            state->vectorKeys.objectPrototype = std::move(prototype);
            state->vectorKeys.plainReads = true;
        }
    }
    state->vectorKeys.xyz = {realm.intern("x"), realm.intern("y"), realm.intern("z")};
    ValueHandle appendVectors = realm.evaluate(kAppendVectorsScript, "recast-navigation://append-vectors.js");
    if (isFunction(realm, appendVectors)) state->appendVectors = std::move(appendVectors);
    state->names = ResultNames{realm.intern("success"), realm.intern("status"), realm.intern("nearestRef"),
                               realm.intern("nearestPoint"), realm.intern("isOverPoly"), realm.intern("closestPoint"),
                               realm.intern("isPointOverPoly"), realm.intern("path"), realm.intern("error"),
                               realm.intern("name"), realm.intern("halfExtents"), realm.intern("defaultQueryHalfExtents"),
                               realm.intern("filter"), realm.intern("upToDate")};

    ValueHandle core = realm.createObject();
    realm.setProperty(core, "init", NativeValue(realm.createPromiseFunction("init", 0, [](const CallFrame& f) {
        Realm& r = *f.realm();
        js_runtime::Promise promise = r.createPromise();
        promise.resolver.resolveOnOwner(r, NativeValue());
        return NativeValue(promise.value);
    })));
    realm.setProperty(core, "Crowd", NativeValue(realm.createFunction("Crowd", 2, [state](const CallFrame& f) {
        return constructCrowd(state, f);
    })));
    realm.setProperty(core, "NavMeshQuery", NativeValue(realm.createFunction("NavMeshQuery", 2, [state](const CallFrame& f) {
        return constructQuery(state, f);
    })));
    realm.setProperty(core, "setRandomSeed", NativeValue(realm.createFunction("setRandomSeed", 1, [state](const CallFrame& f) {
        state->randomSeed = truncInt32(f.argument(0).toNumber());
        return NativeValue();
    })));
    realm.setProperty(core, "getRandomSeed", NativeValue(realm.createFunction("getRandomSeed", 0, [state](const CallFrame&) {
        return NativeValue(static_cast<double>(state->randomSeed));
    })));
    ValueHandle generators = realm.createObject();
    realm.setProperty(generators, "generateTileCache",
                      NativeValue(realm.createFunction("generateTileCache", 3, [state](const CallFrame& f) {
                          return generateTileCacheImpl(f, state);
                      })));
    ValueHandle module = realm.createObject();
    realm.setProperty(module, "core", NativeValue(core));
    realm.setProperty(module, "generators", NativeValue(generators));
    return module;
}

bundle_loader::BuiltinModuleRegistration
recastBuiltinRegistration(std::function<js_runtime::ValueHandle(js_runtime::Realm&)> factory) {
    return bundle_loader::BuiltinModuleRegistration{"recast-navigation", std::string(kVersion), std::string(kIntegrity),
                                                    "recast-navigation", std::string(kInterfaceFingerprint),
                                                    std::move(factory)};
}

bundle_loader::BuiltinModuleRegistration recastBuiltinRegistration() {
    return recastBuiltinRegistration([](js_runtime::Realm& realm) {
        spdlog::info("Native recast-navigation provider init | version={}", kVersion);
        return RecastBinding::exports(realm);
    });
}

} // namespace tovarin::recast_binding
