/*
 * Gives script a view of a Detour navigation mesh through objects whose methods read the native
 * data on demand. makeNavMesh builds the mesh object, its getTile returns a tile view, and that
 * view leads on to header, polygon and link views. The closures hold the shared mesh record plus
 * slot and element indices, not pointers into the mesh, and go through tileAt again on each call.
 * A view can therefore outlive the tile or mesh it was made from, and liveness, slot range and
 * empty slots are dealt with at the time of reading.
 */
#include "RecastBindingInternal.h"

namespace tovarin::recast_binding::recast_detail {

// ---------------------------------------------------------------------------------------------
// Tile views

const dtMeshTile* tileAt(const NavMeshRec& record, std::int32_t index) {
    // The liveness check comes first because the code after it reads the raw navMesh pointer. A
    // slot within range can still be empty: its tile then has a null header, which callers must
    // test before they follow the tile's arrays. With 64 tiles, slots 0 to 63 pass and 64 throws.
    record.requireLive();
    const dtNavMesh* mesh = record.navMesh;
    if (index < 0 || index >= mesh->getMaxTiles())
        throwRangeError("recast-navigation: tile index " + std::to_string(index) + " is outside [0, getMaxTiles())");
    return mesh->getTile(index);
}

std::int32_t slotArgument(const CallFrame& frame, std::size_t index) {
    return truncInt32(frame.argument(index).toNumber());
}


// Serves header views, which may be made while a slot is filled and called after its tile has been
// removed. The null header is an error here, whereas the tile view's own header method answers
// null.
const dtMeshHeader& requireHeader(const dtMeshTile* tile) {
    if (!tile->header) throwTombstone("MeshTile header");
    return *tile->header;
}

// Each accessor looks the header up afresh, so the object shows whatever tile the slot holds now,
// even if that tile was put there later. The read lambda gets a reference meant for that one call
// and must turn it into a plain value.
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
        // The name is captured as an owned string because the closure outlives this helper's
        // pointer argument and still needs the text for its error message.
        installMethod(realm, header, name, 1, [record, slot, minimum, name = std::string(name)](const CallFrame& f) {
            // The index is converted before the header is looked up, so no header reference is
            // held across the conversion. The valid indices 0, 1 and 2 stand for x, y and z.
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

// Folds an empty slot and a bad index into one range error, so a caller that gets a reference back
// can read it without further tests. With polyCount 10, indices 0 to 9 pass.
const dtPoly& requirePoly(const dtMeshTile* tile, std::int32_t index) {
    if (!tile->header || index < 0 || index >= tile->header->polyCount)
        throwRangeError("recast-navigation: poly index is outside the tile's polys");
    return tile->polys[index];
}

// The poly index is not checked here but in each accessor, so an index that is out of range still
// yields an object, and the error appears on its first read.
ValueHandle makeDetourPoly(Realm& realm, const MeshPtr& record, std::int32_t slot, std::int32_t index) {
    ValueHandle poly = realm.createObject();
    auto field = [&](const char* name, auto read) {
        installMethod(realm, poly, name, 0, [record, slot, index, read](const CallFrame&) {
            return read(requirePoly(tileAt(*record, slot), index));
        });
    };
    // The message is captured as a bare pointer, so it must be a string literal or otherwise live
    // as long as the installed method.
    auto element = [&](const char* name, const char* message, bool vertices) {
        installMethod(realm, poly, name, 1, [record, slot, index, vertices, message](const CallFrame& f) {
            const dtPoly& p = requirePoly(tileAt(*record, slot), index);
            const std::int32_t i = slotArgument(f, 0);
            // Detour gives both arrays DT_VERTS_PER_POLYGON entries, six by default, whatever the
            // polygon's vertCount is. The test is against that capacity, so entries 3 to 5 of a
            // triangle can be read although they belong to no corner.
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
    // The top two bits of areaAndtype hold the type and the lower six the area. A stored 65,
    // binary 01000001, gives type 65 >> 6 = 1 and leaves area 1.
    field("getType", [](const dtPoly& p) { return NativeValue(static_cast<double>(p.areaAndtype >> 6)); });
    return poly;
}

ValueHandle makeDetourLink(Realm& realm, const MeshPtr& record, std::int32_t slot, std::int32_t index) {
    ValueHandle link = realm.createObject();
    auto field = [&](const char* name, auto read) {
        installMethod(realm, link, name, 0, [record, slot, index, read](const CallFrame&) {
            const dtMeshTile* tile = tileAt(*record, slot);
            // maxLinkCount is the size of the tile's link array, so entries on the free list pass
            // this test as well as links in use.
            if (!tile->header || index < 0 || index >= tile->header->maxLinkCount)
                throwRangeError("recast-navigation: link index is outside the tile's links");
            return read(tile->links[index]);
        });
    };
    field("ref", [](const dtLink& l) { return unsignedNumber(l.ref); });
    // This is the index of the following link in the same tile and can be passed to links() again.
    // A chain ends at DT_NULL_LINK, which is 0xffffffff, so the value must be read as unsigned.
    field("next", [](const dtLink& l) { return unsignedNumber(l.next); });
    field("edge", [](const dtLink& l) { return NativeValue(static_cast<double>(l.edge)); });
    field("side", [](const dtLink& l) { return NativeValue(static_cast<double>(l.side)); });
    field("bmin", [](const dtLink& l) { return NativeValue(static_cast<double>(l.bmin)); });
    field("bmax", [](const dtLink& l) { return NativeValue(static_cast<double>(l.bmax)); });
    return link;
}

ValueHandle makeMeshTile(Realm& realm, const MeshPtr& record, std::int32_t slot) {
    ValueHandle tile = realm.createObject();
    // The slot is stored on the object with all three attribute flags off, and getPolyRefBase of
    // the mesh object reads it back to find the tile.
    realm.defineDataProperty(tile, TileIndexProperty, NativeValue(static_cast<double>(slot)), {false, false, false});
    installMethod(realm, tile, "salt", 0, [record, slot](const CallFrame&) {
        return unsignedNumber(tileAt(*record, slot)->salt);
    });
    installMethod(realm, tile, "linksFreeList", 0, [record, slot](const CallFrame&) {
        return unsignedNumber(tileAt(*record, slot)->linksFreeList);
    });
    installMethod(realm, tile, "header", 0, [record, slot](const CallFrame& f) {
        const dtMeshTile* t = tileAt(*record, slot);
        // Null for an empty slot lets script walk over all slots and skip the unused ones without
        // catching errors.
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
        // The array is flat, with three floats per vertex: with vertCount 4, indices 0 to 11 pass,
        // and 7 is the y of vertex 2. The product is taken in 64 bits so that a large vertCount
        // cannot overflow it.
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
    // The record is registered under a fresh id and the object carries the same id, which ties the
    // script object to its record. The methods share the record through their captures; destroy
    // calls release on it, and the other methods rely on requireLive to notice that.
    const std::uint32_t id = state.nextNavMeshId++;
    state.navMeshes.emplace(id, record);
    ValueHandle object = realm.createObject();
    realm.defineDataProperty(object, NavMeshIdProperty, NativeValue(static_cast<double>(id)), {false, false, false});
    installMethod(realm, object, "getMaxTiles", 0, [record](const CallFrame&) {
        record->requireLive();
        return signedNumber(record->navMesh->getMaxTiles());
    });
    installMethod(realm, object, "getTile", 1, [record](const CallFrame& f) {
        // The tile is looked up here only to reject a bad slot or a released mesh at once instead
        // of at the view's first read. The pointer is dropped because the view finds the tile
        // again by slot.
        const std::int32_t slot = slotArgument(f, 0);
        (void)tileAt(*record, slot);
        return NativeValue(makeMeshTile(*f.realm(), record, slot));
    });
    installMethod(realm, object, "getPolyRefBase", 1, [record](const CallFrame& f) {
        record->requireLive();
        ScopedValue index = readProperty(*f.realm(), f.argument(0), TileIndexProperty);
        // A value without a numeric tile index is refused before the lookup. tileAt then repeats
        // the liveness check, since the property read lies between the first check and the use of
        // the mesh.
        if (index.view().kind() != ValueKind::Number)
            throwTypeError("recast-navigation: getPolyRefBase requires a MeshTile from getTile()");
        const dtMeshTile* tile = tileAt(*record, truncInt32(index.view().number()));
        // The base reference is the one for polygon 0 of the tile; adding a polygon's index within
        // the tile gives that polygon's reference.
        return unsignedNumber(record->navMesh->getPolyRefBase(tile));
    });
    installMethod(realm, object, "decodePolyId", 1, [record](const CallFrame& f) {
        record->requireLive();
        const dtPolyRef ref = referenceOf(f.argument(0).toNumber());
        // Checked a second time because the argument conversion lies between the first check and
        // the use of navMesh. encodePolyId and isValidPolyRef follow the same pattern.
        record->requireLive();
        unsigned int salt = 0, tileIndex = 0, polyIndex = 0;
        // How the bits divide depends on the limits the mesh was set up with. With 32-bit
        // references, 64 tiles and 65536 polys per tile, the low 16 bits are the polygon, the next
        // 6 the tile and the rest the salt, so 4325381 gives salt 1, tile 2 and polygon 5.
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
        // The salt in the reference must match the salt of the slot, so a reference kept from a
        // removed tile is recognised as stale even when the slot has been filled again.
        return NativeValue(record->navMesh->isValidPolyRef(ref));
    });
    installMethod(realm, object, "destroy", 0, [record](const CallFrame&) {
        record->release();
        return NativeValue();
    });
    return object;
}

} // namespace tovarin::recast_binding::recast_detail
