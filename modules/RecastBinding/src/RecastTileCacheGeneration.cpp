/*
 * Turns a triangle mesh supplied by script into a Detour tile cache and the navigation mesh built
 * from it. generateTileCacheImpl copies the geometry and options into native memory, validates
 * them, sorts the triangles into a tree of chunks and sets up both native objects. It then goes
 * over the tile grid twice: buildTileLayers voxelises each tile into compressed layers for the
 * cache, and after that the mesh tiles are built from the cache. Script objects for the two are
 * made only once everything has succeeded. Long loops poll for interruption and leave by
 * exception, so native buffers are held by types with destructors.
 */
#include "RecastBindingInternal.h"

#include "tovarin/js_runtime/ExecutionInterrupt.h"

#include <stdexcept>

namespace tovarin::recast_binding::recast_detail {

namespace {

// A build on a huge input outlives the script watchdog: it stops at the next tile or triangle
// chunk once the script that started it is interrupted, freeing what it built.
void stopIfInterrupted() {
    if (js_runtime::executionInterrupted())
        throw std::runtime_error("recast-navigation: generateTileCache stopped: JavaScript execution exceeded its time limit");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Chunky triangle mesh: triangles bucketed by their xz boxes so a tile visits only nearby ones.

struct ChunkyTriMeshNode {
    float bmin[2];
    float bmax[2];
    int i;
    int n;
};

// Nodes lie in depth-first order, each parent directly before its first child. Only the first
// nnodes entries are in use, since the vector is allocated larger. The tris are a reordered copy
// of the input indices, so the triangles of one leaf lie next to each other and can go to Recast
// as one block.
struct ChunkyTriMesh {
    std::vector<ChunkyTriMeshNode> nodes;
    int nnodes = 0;
    std::vector<int> tris;
    int ntris = 0;
    int maxTrisPerChunk = 0;
};

// Bounds of one triangle during sorting. The index i still names the triangle in the source list
// after the items have been moved around.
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

// Index 1 is the world's z axis, because the items leave out height.
int compareItemY(const void* va, const void* vb) {
    const auto* a = static_cast<const BoundsItem*>(va);
    const auto* b = static_cast<const BoundsItem*>(vb);
    if (a->bmin[1] < b->bmin[1]) return -1;
    if (a->bmin[1] > b->bmin[1]) return 1;
    return 0;
}

// The range must hold at least one item, since the first one seeds the result. subdivide keeps to
// this because a range is split only when it has more than trisPerChunk items, so both halves are
// non-empty.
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

// Writes the node for items[first, end) and then those of its two halves, until a range fits into
// one chunk. With 600 triangles and 256 per chunk, the root splits into 300 and 300 and each of
// those into 150 and 150, which gives seven nodes with four leaves. The order is root, left half,
// its two leaves, right half, its two leaves.
void subdivide(BoundsItem* items, int first, int end, int trisPerChunk, ChunkyTriMesh& mesh, const int* sourceTris) {
    if (mesh.nnodes >= static_cast<int>(mesh.nodes.size())) return;
    const int nodeIndex = mesh.nnodes++;
    // This reference stays valid through the recursion because the node vector has its full size
    // beforehand and is not resized here.
    ChunkyTriMeshNode& node = mesh.nodes[static_cast<std::size_t>(nodeIndex)];
    const int count = end - first;
    if (count <= trisPerChunk) {
        unionBounds(items, first, end, node.bmin, node.bmax);
        // The leaf starts where the previous leaf stopped in the output, so mesh.ntris serves as
        // both the write position and the running total.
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
    // Splits across the longer side, which keeps the chunks compact; equal sides go to x. Sorting
    // touches only this node's own range, so ranges finished earlier keep their order.
    const bool alongZ = node.bmax[1] - node.bmin[1] > node.bmax[0] - node.bmin[0];
    std::qsort(items + first, static_cast<std::size_t>(count), sizeof(BoundsItem), alongZ ? compareItemY : compareItemX);
    const int split = first + count / 2;
    subdivide(items, first, split, trisPerChunk, mesh, sourceTris);
    subdivide(items, split, end, trisPerChunk, mesh, sourceTris);
    // The subtree size is known only after both halves are done. In the example with 600 triangles
    // the root gets -7 and the left half, node 1, gets -(4 - 1) = -3.
    mesh.nodes[static_cast<std::size_t>(nodeIndex)].i = -(mesh.nnodes - nodeIndex);
}

// Needs at least one triangle, which the caller ensures. Bounds take x and z of the three corners
// and ignore height.
bool rcCreateChunkyTriMesh(const float* verts, const int* tris, int ntris, int trisPerChunk, ChunkyTriMesh& mesh) {
    // Rounds up: 600 triangles give (600 + 255) / 256 = 3 chunks and room for 12 nodes. Halving a
    // range of more than 256 leaves at least 128 triangles in a leaf, so there are at most about
    // two leaves per chunk, and four nodes per chunk are enough for the whole tree.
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

// The comparisons are strict, so rectangles that merely touch at an edge count as overlapping.
bool overlapRect(const float* amin, const float* amax, const float* bmin, const float* bmax) {
    bool overlap = true;
    overlap = (amin[0] > bmax[0] || amax[0] < bmin[0]) ? false : overlap;
    overlap = (amin[1] > bmax[1] || amax[1] < bmin[1]) ? false : overlap;
    return overlap;
}

// Walks the tree without a stack and stores the node numbers of the leaves that overlap, at most
// maxIds of them.
int rcGetChunksOverlappingRect(const ChunkyTriMesh& mesh, const float* bmin, const float* bmax, int* ids, int maxIds) {
    int i = 0, n = 0;
    while (i < mesh.nnodes) {
        const ChunkyTriMeshNode& node = mesh.nodes[static_cast<std::size_t>(i)];
        const bool overlap = overlapRect(bmin, bmax, node.bmin, node.bmax);
        const bool leaf = node.i >= 0;
        if (leaf && overlap && n < maxIds) ids[n++] = i;
        // An overlapping inner node is followed by its first child, and a leaf by whatever comes
        // next. A missed inner node is skipped with its whole subtree: in the tree of seven nodes,
        // node 1 with i = -3 leads straight to node 4.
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

// Owns the layers of one tile and frees them on destruction, also when an interruption unwinds the
// build. Copying is disabled because two lists would free the same buffers. Whoever hands a buffer
// on must null its data pointer first.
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

// These defaults apply when the call has no config; the numberField calls in generateTileCacheImpl
// hold the ones for a config that lacks a field, so a change has to be made in both places. Tile
// size, height, climb and radius count cells, not world units.
struct GenerationConfig {
    std::int32_t tileSize = 32;
    float cs = 0.2f, ch = 0.2f, walkableSlopeAngle = 60;
    std::int32_t walkableHeight = 2, walkableClimb = 2, walkableRadius = 0;
    float maxSimplificationError = 1.3f;
    std::int32_t expectedLayersPerTile = 4, maxObstacles = 128;
};

// Flat lists: three floats per vertex and three vertex numbers per triangle.
struct Geometry {
    std::vector<float> positions;
    std::vector<int> indices;
};

void readGeometryList(Realm& realm, ProviderState& state, ValueView value, const char* name, bool wantFloat,
                      std::vector<float>* floats, std::vector<int>* ints) {
    // Only the list selected by wantFloat is touched, so the caller may pass null for the other
    // one.
    auto push = [&](double number) {
        if (wantFloat) floats->push_back(narrow(number));
        else ints->push_back(toInt32(number));
    };
    const ValueKind kind = value.kind();
    if (isNullish(kind)) rejectGeometryArgument(realm, value, name, "");
    // An ArrayBuffer leaves the list empty instead of being refused here; the checks on bounds and
    // triangle count deal with an empty list later.
    if (kind == ValueKind::ArrayBuffer) return;
    if (kind == ValueKind::Object) {
        if (const auto length = value.arrayLength()) {
            for (std::size_t i = 0; i < *length; ++i) {
                ScopedValue element = value.arrayElement(static_cast<unsigned long>(i));
                push(abstractToNumber(realm, state.intrinsics, element.view()));
            }
            return;
        }
        // Finds the typed array's element type by its constructor. Matching 32-bit types are
        // copied as a block, and the rest are converted one element at a time. The borrowed bytes
        // are used up before anything else is asked of the realm.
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
                // Uint32 elements are copied bit for bit, so 4294967295 becomes -1 and is later
                // refused as an index below zero.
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
    // Remaining values are first turned into an array by a script helper, which is also told
    // whether floats are wanted. A length that is not finite or not positive counts as empty.
    const ValueHandle copy = realm.call(state.intrinsics.arrayLikeCopy, arguments);
    const double length = realm.toNumber(realm.property(copy, "length"));
    if (!(std::isfinite(length) && length > 0)) return;
    const auto count = static_cast<std::size_t>(length);
    for (std::size_t i = 0; i < count; ++i)
        push(realm.toNumber(realm.arrayElement(copy, static_cast<unsigned long>(i))));
}

// Reads the three coordinates by key, so a nested array works as well as an object with matching
// keys. A missing one converts to NaN, which the finiteness checks in generateTileCacheImpl turn
// into a failed result.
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

// Bundles references to locals of generateTileCacheImpl, so it must not outlive that call.
struct GenerationContext {
    const GenerationConfig& config;
    const rcConfig& rc;
    rcContext& ctx;
    const ChunkyTriMesh& chunky;
    const Geometry& geometry;
    TileCacheRec& tileCache;
};

// Fills out with the compressed layers of tile (tx, ty). An empty list means that the tile has no
// walkable geometry or that a step failed; the two are not told apart, and the caller adds nothing
// for that tile in either case.
void buildTileLayers(const GenerationContext& g, int tx, int ty, LayerList& out) {
    out.clear();
    const rcConfig& cfg = g.rc;
    const double tcs = static_cast<double>(cfg.tileSize) * cfg.cs;
    const double bw = static_cast<double>(cfg.borderSize) * cfg.cs;
    float tbmin[3], tbmax[3];
    // The box is the tile plus a border on each side, so that filtering and erosion near the edge
    // see the neighbouring geometry. With 32 cells of 0.2 and a border of 3, tile 1 with its
    // origin at 0 runs from 6.4 - 0.6 = 5.8 to 12.8 + 0.6 = 13.4, which is 38 cells. Height covers
    // the full bounds.
    tbmin[0] = static_cast<float>(cfg.bmin[0] + tx * tcs - bw);
    tbmin[1] = cfg.bmin[1];
    tbmin[2] = static_cast<float>(cfg.bmin[2] + ty * tcs - bw);
    tbmax[0] = static_cast<float>(cfg.bmin[0] + (tx + 1) * tcs + bw);
    tbmax[1] = cfg.bmax[1];
    tbmax[2] = static_cast<float>(cfg.bmin[2] + (ty + 1) * tcs + bw);

    // Frees the intermediate Recast objects on each early return and when stopIfInterrupted
    // throws.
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
        stopIfInterrupted();
        const ChunkyTriMeshNode& node = g.chunky.nodes[static_cast<std::size_t>(ids[c])];
        const int* tris = &g.chunky.tris[static_cast<std::size_t>(node.i) * 3];
        // Must be reset for each chunk, because rcMarkWalkableTriangles sets only the walkable
        // entries and leaves the others as they were.
        areas.assign(static_cast<std::size_t>(node.n), 0);
        rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, g.geometry.positions.data(), vertexCount, tris, node.n,
                                areas.data());
        if (!rcRasterizeTriangles(&ctx, g.geometry.positions.data(), vertexCount, tris, areas.data(), node.n, *s.solid,
                                  cfg.walkableClimb))
            return;
    }
    stopIfInterrupted();
    // The filters compare spans with their neighbours and with those above, so they run after all
    // chunks have been rasterised.
    rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *s.solid);
    rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *s.solid);
    rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *s.solid);

    s.chf = rcAllocCompactHeightfield();
    if (!s.chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *s.solid, *s.chf)) return;
    stopIfInterrupted();
    // Removes walkable cells within walkableRadius of an obstacle or edge. It has to happen before
    // the layers are built, since they take over the eroded areas.
    if (!rcErodeWalkableArea(&ctx, cfg.walkableRadius, *s.chf)) return;
    s.lset = rcAllocHeightfieldLayerSet();
    // The border is cut off again here, so a layer covers just the tile itself. Places with floors
    // above each other give several layers.
    if (!s.lset || !rcBuildHeightfieldLayers(&ctx, *s.chf, cfg.borderSize, cfg.walkableHeight, *s.lset)) return;
    if (s.lset->nlayers == 0) return;

    for (int i = 0; i < s.lset->nlayers; ++i) {
        const rcHeightfieldLayer& layer = s.lset->layers[i];
        dtTileCacheLayerHeader header{};
        header.magic = DT_TILECACHE_MAGIC;
        header.version = DT_TILECACHE_VERSION;
        header.tx = tx;
        header.ty = ty;
        // The layer number separates stacked layers that share the same tx and ty.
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
            // One layer that cannot be built discards those already made, so the tile is either
            // complete or left out.
            out.clear();
            return;
        }
        out.layers.push_back(built);
    }
}

// Both outcomes carry the same keys apart from error, which only a failure has. On failure navMesh
// and tileCache are present but undefined.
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
    // The geometry is copied into native vectors before the options are read, so later changes by
    // script to its arrays do not reach the build.
    readGeometryList(realm, *state, f.argument(0), "positions", true, &geometry.positions, nullptr);
    readGeometryList(realm, *state, f.argument(1), "indices", false, nullptr, &geometry.indices);

    GenerationConfig cfg;
    // Starting from inverted infinities lets the first vertex replace both ends. With no indices
    // the infinities remain and the finiteness test further down refuses the input.
    float bmin[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                     std::numeric_limits<float>::infinity()};
    float bmax[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity()};
    bool boundsGiven = false;
    if (const auto config = optionsAt(f, 2)) {
        const ValueView c = *config;
        (void)numberField(realm, c, "borderSize", 0);
        // Options whose result is cast to void are read but do not affect the build; borderSize,
        // for instance, is derived from walkableRadius further down.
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
        // Falsy bounds such as null count as not given, and the box is then computed from the
        // geometry.
        if (bounds.view().toBoolean()) {
            readBoundsCorner(realm, bounds.view(), "0", bmin);
            readBoundsCorner(realm, bounds.view(), "1", bmax);
            boundsGiven = true;
        }
    }
    const auto& positions = geometry.positions;
    const auto& indices = geometry.indices;
    if (!boundsGiven) {
        // Only vertices that a triangle list entry refers to count, not all positions. An index
        // out of range puts NaN into the box, which fails the initialisation test, so the later
        // message that names a bad index is reached only when bounds were given.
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

    // Adding 0.5 rounds to the nearest cell count. A width of 20 with cells of 0.2 gives 100
    // cells, and with 32 cells per tile floor((100 + 31) / 32) = 4 tiles. The sum is taken in
    // double so that large values cannot overflow.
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
    // Each grid position may hold several stacked layers, and each layer takes a tile of its own.
    // A grid of 4 by 4 with 4 layers gives 64.
    const double tileProduct = static_cast<double>(tw) * th * cfg.expectedLayersPerTile;
    const std::int32_t maxTiles = saturatingInt(tileProduct);

    auto tileCacheRec = std::make_shared<TileCacheRec>();
    // The tile cache keeps plain pointers to these three helpers, so they live in the same record
    // and must last as long as the cache.
    tileCacheRec->allocator = std::make_unique<ProviderLinearAllocator>(32000);
    tileCacheRec->compressor = std::make_unique<ProviderFastLzCompressor>();
    tileCacheRec->meshProcess = std::make_unique<DefaultTileCacheMeshProcess>();
    tileCacheRec->tileCache = dtAllocTileCache();
    auto navMeshRec = std::make_shared<NavMeshRec>(dtAllocNavMesh());

    // Each refusal below goes through here, so both native objects are released before the result
    // is made.
    auto failGeneration = [&](const std::string& message) {
        tileCacheRec->release();
        navMeshRec->release();
        return generationResult(realm, false, {}, {}, message);
    };

    const int walkableRadius = cfg.walkableRadius;
    rcConfig rc{};
    rc.tileSize = ts;
    // Worked out in unsigned arithmetic because the radius has not been validated yet and a signed
    // overflow would be undefined. A radius of 0 gives a border of 3 and a width of 32 + 2 * 3 =
    // 38.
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

    // The whole condition is negated so that a NaN anywhere in it leads to refusal. A tile size of
    // zero or less has left tw and th at 0, so maxTiles fails as well.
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
    // The mesh parameters below use the same origin and tile size, so that tile (tx, ty) means the
    // same area in the cache and in the mesh.
    dtVcopy(tcparams.orig, bmin);
    tcparams.cs = cfg.cs;
    tcparams.ch = cfg.ch;
    tcparams.width = ts;
    tcparams.height = ts;
    // The cache wants world units where the config counts cells: a height of 2 cells of 0.2
    // becomes 0.4.
    tcparams.walkableHeight = static_cast<float>(cfg.walkableHeight) * cfg.ch;
    tcparams.walkableRadius = static_cast<float>(walkableRadius) * cfg.cs;
    tcparams.walkableClimb = static_cast<float>(cfg.walkableClimb) * cfg.ch;
    tcparams.maxSimplificationError = cfg.maxSimplificationError;
    tcparams.maxTiles = maxTiles;
    tcparams.maxObstacles = cfg.maxObstacles;
    if (statusFailed(tileCacheRec->tileCache->init(&tcparams, tileCacheRec->allocator.get(),
                                                   tileCacheRec->compressor.get(), tileCacheRec->meshProcess.get())))
        return failGeneration("Failed to initialize tile cache");

    // Tiles and polys share 22 bits of a 32-bit reference, which leaves the 10 bits of salt that
    // Detour requires. 64 tiles take 6 bits and leave 16, or 65536 polys per tile; 100000 tiles
    // would need 17 bits, are capped at 14 and leave 8, or 256 polys.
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
    // Recast reads vertices through these indices without testing them, so this must come before
    // the chunk tree is built. Entries left over after the last full triangle are ignored.
    for (std::size_t i = 0; i < triangleCount * 3; ++i) {
        const int index = indices[i];
        if (index < 0 || static_cast<std::int64_t>(index) * 3 + 2 >= static_cast<std::int64_t>(positions.size())) {
            return failGeneration("Index " + std::to_string(index) + " is outside the " + std::to_string(vertexCount) +
                                  " vertices supplied to generateTileCache");
        }
    }

    ChunkyTriMesh chunky;
    // The test for zero comes first because subdivide needs at least one triangle. 256 is the most
    // triangles a chunk holds.
    if (triangleCount == 0 ||
        !rcCreateChunkyTriMesh(positions.data(), indices.data(), static_cast<int>(triangleCount), 256, chunky))
        return failGeneration("Failed to build chunky triangle mesh");

    rcContext ctx(true);
    GenerationContext context{cfg, rc, ctx, chunky, geometry, *tileCacheRec};
    LayerList layers;
    for (int ty = 0; ty < th; ++ty) {
        for (int tx = 0; tx < tw; ++tx) {
            stopIfInterrupted();
            buildTileLayers(context, tx, ty, layers);
            // With the FREE_DATA flag the cache owns the buffer once addTile succeeds; after a
            // failure it is still ours and is freed here. A tile that cannot be added is logged
            // and left out, and generation goes on.
            for (BuiltLayer& layer : layers.layers) {
                const dtStatus status =
                    tileCacheRec->tileCache->addTile(layer.data, layer.dataSize, DT_COMPRESSEDTILE_FREE_DATA, nullptr);
                if (statusFailed(status)) {
                    spdlog::default_logger_raw()->log(
                        spdlog::source_loc{"modules/RecastBinding/src/RecastBinding", __LINE__, "generateTileCacheImpl"},
                        spdlog::level::warn, "recast-navigation: failed to add tile to tile cache | tx={} ty={}", tx, ty);
                    dtFree(layer.data);
                }
                // In both cases the list no longer owns the buffer. Without the null, an exception
                // before the list is emptied would make its destructor free the buffer a second
                // time.
                layer.data = nullptr;
            }
            layers.layers.clear();
        }
    }
    // The second pass builds mesh tiles from the stored layers. Grid positions without layers
    // succeed and add nothing, while a real failure ends the whole generation.
    for (int ty = 0; ty < th; ++ty) {
        for (int tx = 0; tx < tw; ++tx) {
            stopIfInterrupted();
            if (statusFailed(tileCacheRec->tileCache->buildNavMeshTilesAt(tx, ty, navMeshRec->navMesh)))
                return failGeneration("Failed to build nav mesh tiles at " + std::to_string(tx) + ", " +
                                      std::to_string(ty));
        }
    }
    // The script objects come last because makeNavMesh registers its record in the provider state,
    // which a failed build should not do.
    const ValueHandle tileCacheObject = makeTileCache(realm, state, tileCacheRec);
    const ValueHandle navMeshObject = makeNavMesh(realm, *state, navMeshRec);
    return generationResult(realm, true, tileCacheObject, navMeshObject, {});
}

} // namespace tovarin::recast_binding::recast_detail
