// The structural walk over a glyph's raw COLR paint graph, run before FreeType traverses it: node
// count against the operation limit, cycles and depth, with verdicts kept per face and glyph.
#include "ColrPreflight.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace ui_web::colr_raster::detail {

namespace {

using Kind = ColrRasterErrorKind;

// Big-endian reads over the table. Apart from `has`, the members check no bounds, so each read
// must follow a successful `has` or another proof that the offset is inside.
struct Reader {
    std::span<const std::uint8_t> t;
    // Compares by subtraction, since `at + n` could wrap for a huge offset. With 20 bytes, at 18
    // and n 4, it tests 4 against the 2 bytes left and fails.
    bool has(std::uint64_t at, std::uint64_t n) const { return at <= t.size() && n <= t.size() - at; }
    std::uint32_t u8(std::uint64_t at) const { return t[std::size_t(at)]; }
    std::uint32_t u16(std::uint64_t at) const { return u8(at) << 8 | u8(at + 1); }
    std::uint32_t u24(std::uint64_t at) const { return u16(at) << 8 | u8(at + 2); }
    std::uint32_t u32(std::uint64_t at) const { return u16(at) << 16 | u16(at + 2); }
};

// The state of one walk from one root. An error returns straight through the recursion and leaves
// `path` filled, so a Walk is used for a single root and then dropped. `bases` is a reference and
// must outlive it.
struct Walk {
    Reader r;
    const std::vector<std::pair<std::uint16_t, std::uint64_t>>& bases;
    std::uint64_t layerList;
    std::size_t limit;
    // Finished counts by paint offset. A subgraph shared by many parents is walked once, yet its
    // full count is added for each parent, so the work stays small even when the count grows
    // exponentially.
    std::unordered_map<std::uint64_t, std::uint64_t> memo;
    // Offsets entered but not finished. Meeting one of them again means the graph loops.
    std::set<std::uint64_t> path;

    // Needs `bases` in strictly rising glyph order; preflightPaintGraph refuses an unsorted list
    // before it builds a Walk.
    std::optional<std::uint64_t> basePaint(std::uint32_t glyph) const {
        auto it = std::lower_bound(bases.begin(), bases.end(), glyph,
                                   [](const auto& e, std::uint32_t g) { return e.first < g; });
        if (it == bases.end() || it->first != glyph)
            return std::nullopt;
        return it->second;
    }

    // Adds the count of a child to `total`; an error when the child fails or the total passes the limit.
    std::optional<ColrRasterError> add(std::uint64_t& total, std::uint64_t child, unsigned depth) {
        std::uint64_t n = 0;
        if (auto e = count(child, depth + 1, n))
            return e;
        // Tested after each child, so the walk stops as soon as the limit is passed. The overflow
        // test matters because counts of shared subgraphs can double at each level.
        if (__builtin_add_overflow(total, n, &total) || total > limit)
            return ColrRasterError{Kind::OverBudget};
        return std::nullopt;
    }

    std::optional<ColrRasterError> offset24(std::uint64_t o, std::uint64_t at, std::uint64_t& child) const {
        if (!r.has(at, 3))
            return ColrRasterError{Kind::Malformed};
        // Offsets are relative to the paint that holds them, not to the table. The result is
        // unchecked here; `count` or the colour line check tests it before reading.
        child = o + r.u24(at);
        return std::nullopt;
    }

    std::optional<ColrRasterError> count(std::uint64_t o, unsigned depth, std::uint64_t& out) {
        // Must come before the insert into `path`: a finished node reached by a second parent is
        // sharing, not a cycle.
        if (auto it = memo.find(o); it != memo.end()) {
            out = it->second;
            return std::nullopt;
        }
        if (depth > 64)
            return ColrRasterError{Kind::Malformed};
        // A failed insert means the node is its own ancestor. The same test refuses an offset past
        // the table, which makes the format byte below readable.
        if (!path.insert(o).second || o >= r.t.size())
            return ColrRasterError{Kind::Malformed};
        std::uint64_t total = 1;
        std::uint32_t format = r.u8(o);
        std::uint64_t child = 0;
        if (format == 1) {
            if (!r.has(o, 6))
                return ColrRasterError{Kind::Malformed};
            std::uint32_t layers = r.u8(o + 1);
            std::uint64_t first = r.u32(o + 2);
            for (std::uint64_t i = first; i < first + layers; ++i) {
                // Skips the list's 4-byte count: with the list at 100, layer 2 has its offset at
                // 112. That offset is in turn relative to the list, not to this paint.
                std::uint64_t at = layerList + 4 + 4 * i;
                if (!r.has(at, 4))
                    return ColrRasterError{Kind::Malformed};
                if (auto e = add(total, layerList + r.u32(at), depth))
                    return e;
            }
        } else if (format == 2 || format == 3) {
        } else if (format >= 4 && format <= 9) {
            if (auto e = offset24(o, o + 1, child))
                return e;
            if (!r.has(child, 3))
                return ColrRasterError{Kind::Malformed};
            std::uint64_t stops = r.u16(child + 1);
            // Odd formats are the variable ones, with 10-byte stops instead of 6.
            std::uint64_t stride = format % 2 == 0 ? 6 : 10;
            if (!r.has(child + 3, stops * stride))
                return ColrRasterError{Kind::Malformed};
            // The paint costs 1 plus its stops, so `stops >= limit` already means a total above
            // the limit.
            if (stops >= limit)
                return ColrRasterError{Kind::OverBudget};
            total = 1 + stops;
        } else if (format == 10) {
            if (auto e = offset24(o, o + 1, child))
                return e;
            if (auto e = add(total, child, depth))
                return e;
            // The child is added a second time, so a glyph over a solid fill counts 1 + 1 + 1 = 3.
            // The memo answers this call without another walk.
            if (auto e = add(total, child, depth))
                return e;
        } else if (format == 11) {
            if (!r.has(o, 3))
                return ColrRasterError{Kind::Malformed};
            auto paint = basePaint(r.u16(o + 1));
            if (!paint)
                return ColrRasterError{Kind::Malformed};
            if (auto e = add(total, *paint, depth))
                return e;
        } else if (format >= 12 && format <= 31) {
            if (auto e = offset24(o, o + 1, child))
                return e;
            if (auto e = add(total, child, depth))
                return e;
        } else if (format == 32) {
            if (auto e = offset24(o, o + 1, child))
                return e;
            if (auto e = add(total, child, depth))
                return e;
            // The backdrop offset sits at byte 5, after the source offset in bytes 1 to 3 and the
            // mode in byte 4.
            if (auto e = offset24(o, o + 5, child))
                return e;
            if (auto e = add(total, child, depth))
                return e;
        } else {
            return ColrRasterError{Kind::Malformed};
        }
        // Leaving the path before the result is stored lets siblings reach this node again through
        // the memo.
        path.erase(o);
        memo[o] = total;
        out = total;
        return std::nullopt;
    }
};

} // namespace

std::optional<ColrRasterError> preflightPaintGraph(std::span<const std::uint8_t> colr, std::uint32_t glyph,
                                                   std::size_t operationLimit, std::optional<PreflightCache>& entry,
                                                   std::uint64_t serial) {
    // 1. The table.
    if (colr.size() < 14)
        return ColrRasterError{Kind::MissingTable};
    Reader r{colr};

    // 2. The face's cache, rebuilt when it belongs to another table.
    if (!entry || entry->serial != serial || entry->tableLength != colr.size()) {
        // Built in a local and moved into `entry` only after all checks, so a failure leaves the
        // old entry alone and the next call tries again.
        PreflightCache cache;
        cache.serial = serial;
        cache.tableLength = colr.size();
        cache.version = std::uint16_t(r.u16(0));
        if (cache.version >= 1) {
            if (colr.size() >= 18 && r.u32(14) != 0) {
                if (colr.size() < 22)
                    return ColrRasterError{Kind::Malformed};
                // Holds the layer list's offset for version 1 and up, but the number of layer
                // records for version 0.
                cache.layerField = r.u32(18);
                std::uint64_t list = r.u32(14);
                if (!r.has(list, 4))
                    return ColrRasterError{Kind::Malformed};
                std::uint64_t n = r.u32(list);
                // Each record takes 6 bytes, so a larger count can't fit. This bounds the loop
                // before it starts.
                if (n > colr.size() / 6)
                    return ColrRasterError{Kind::Malformed};
                if (n > operationLimit)
                    return ColrRasterError{Kind::OverBudget};
                for (std::uint64_t i = 0; i < n; ++i) {
                    std::uint64_t at = list + 4 + 6 * i;
                    if (!r.has(at, 6))
                        return ColrRasterError{Kind::Malformed};
                    std::uint16_t id = std::uint16_t(r.u16(at));
                    std::uint64_t paint = list + r.u32(at + 2);
                    if (paint >= colr.size())
                        return ColrRasterError{Kind::Malformed};
                    // Equal ids count as unsorted too. The flag is kept in the cache, so later
                    // calls fail without reading the list again.
                    if (!cache.bases.empty() && id <= cache.bases.back().first)
                        cache.unsorted = true;
                    cache.bases.emplace_back(id, paint);
                }
                cache.baseCount = std::size_t(n);
            }
        } else {
            std::uint64_t bases = r.u16(2), baseAt = r.u32(4), layersAt = r.u32(8), layers = r.u16(12);
            if (!r.has(baseAt, bases * 6) || !r.has(layersAt, layers * 4))
                return ColrRasterError{Kind::Malformed};
            cache.baseCount = std::size_t(bases);
            cache.layerField = std::size_t(layers);
            // For version 0 the second value is the offset of the record itself, not of a paint.
            for (std::uint64_t i = 0; i < bases; ++i)
                cache.bases.emplace_back(std::uint16_t(r.u16(baseAt + 6 * i)), baseAt + 6 * i);
        }
        entry = std::move(cache);
    }
    PreflightCache& cache = *entry;

    // 3. Glyph ids must rise strictly for the binary searches.
    if (cache.unsorted)
        return ColrRasterError{Kind::Malformed};

    if (cache.version >= 1) {
        // 4. Count the glyph's graph once per operation limit.
        if (operationLimit < cache.baseCount)
            return ColrRasterError{Kind::OverBudget};
        auto it = std::lower_bound(cache.bases.begin(), cache.bases.end(), glyph,
                                   [](const auto& e, std::uint32_t g) { return e.first < g; });
        // No version 1 record, so there is no graph to count. A version 0 record in the same table
        // is checked by Painter::paintLayersV0 instead.
        if (it == cache.bases.end() || it->first != glyph)
            return std::nullopt;
        // The limit is part of the key because a graph that is over one limit can be within a
        // larger one. The cast loses nothing, as `glyph` has just matched a 16-bit id.
        auto key = std::make_pair(std::uint16_t(glyph), operationLimit);
        if (auto v = cache.verdicts.find(key); v != cache.verdicts.end()) {
            if (v->second == Verdict::Within)
                return std::nullopt;
            return ColrRasterError{v->second == Verdict::Over ? Kind::OverBudget : Kind::Malformed};
        }
        Walk walk{r, cache.bases, cache.layerField, operationLimit, {}, {}};
        std::uint64_t n = 0;
        auto error = walk.count(it->second, 0, n);
        if (!error) {
            cache.verdicts[key] = Verdict::Within;
            return std::nullopt;
        }
        // Both outcomes are remembered, so a repeated request for a failing glyph costs one
        // lookup.
        bool over = error->kind == Kind::OverBudget;
        cache.verdicts[key] = over ? Verdict::Over : Verdict::Malformed;
        return ColrRasterError{over ? Kind::OverBudget : Kind::Malformed};
    }

    // 5. Version 0: the layer range of the glyph's record.
    for (const auto& [id, at] : cache.bases) {
        if (id != glyph)
            continue;
        // The record is glyph id, first layer and layer count, two bytes each. The sum is 64-bit
        // and can't wrap.
        std::uint64_t first = r.u16(at + 2), layers = r.u16(at + 4);
        if (first + layers > cache.layerField)
            return ColrRasterError{Kind::Malformed};
        if (layers > operationLimit)
            return ColrRasterError{Kind::OverBudget};
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace ui_web::colr_raster::detail
