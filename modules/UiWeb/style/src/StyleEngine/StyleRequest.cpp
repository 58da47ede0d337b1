/*
 * Turns a style request, sent as JSON text and optionally a flat array of doubles with a string
 * table, into a checked ParsedRequest, and provides the streaming hash behind device_key.
 * parseStyleRequest reads the JSON keys first, then the records: as plain nodes, or, when the JSON
 * says delta, as updates, insertions and child lists. Rules that span several fields are tested
 * last, once everything is read, because JSON keys may come in any order. Each reader reports
 * trouble by filling the caller's error string and returning false, and the first failure ends the
 * whole parse.
 */
#include "StyleEngine/StyleRequest.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "StyleEngine/Json.h"
#include "ui_web/ui_web.h"

namespace ui_web::style_engine {

namespace {

// The type's name for refusal messages; a number is named by its integer flag, so 3 and 3.5 read
// differently in an error.
const char* typeName(const JsonValue& v) {
    switch (v.type) {
    case JsonValue::Type::Null:
        return "null";
    case JsonValue::Type::Bool:
        return "boolean";
    case JsonValue::Type::Number:
        return v.integer ? "integer" : "floating point";
    case JsonValue::Type::String:
        return "string";
    case JsonValue::Type::Array:
        return "sequence";
    case JsonValue::Type::Object:
        return "map";
    }
    return "value";
}

// Typed readers over one borrowed error string, which must outlive the reader. Each writes its
// output after its check has passed, so a refused value leaves the target as it was, and the bool
// results let callers chain reads with ||.
struct FieldReader {
    std::string& error;
    // The constant false result lets a reader set the message and fail in a single return
    // statement.
    bool bad(const JsonValue& v, const std::string& what) {
        error = std::string("invalid type: ") + typeName(v) + ", expected " + what + jsonPosition(v);
        return false;
    }
    bool u64(const JsonValue& v, uint64_t& out) {
        auto u = v.asUnsigned();
        if (!u)
            return bad(v, "u64");
        out = *u;
        return true;
    }
    // Reads at 64 bits and then compares, so 4294967296 is refused rather than wrapped to 0.
    bool u32(const JsonValue& v, uint32_t& out) {
        auto u = v.asUnsigned();
        if (!u || *u > UINT32_MAX)
            return bad(v, "u32");
        out = static_cast<uint32_t>(*u);
        return true;
    }
    bool i64(const JsonValue& v, int64_t& out) {
        auto s = v.asSigned();
        if (!s)
            return bad(v, "i64");
        out = *s;
        return true;
    }
    // Whole and fractional numbers both pass, since the integer flag is not consulted.
    bool f64(const JsonValue& v, double& out) {
        if (v.type != JsonValue::Type::Number)
            return bad(v, "f64");
        out = v.number;
        return true;
    }
    bool boolean(const JsonValue& v, bool& out) {
        if (v.type != JsonValue::Type::Bool)
            return bad(v, "a boolean");
        out = v.boolean;
        return true;
    }
    bool string(const JsonValue& v, std::string& out) {
        if (v.type != JsonValue::Type::String)
            return bad(v, "a string");
        out = v.string;
        return true;
    }
};

// Text for the unknown-key message alone. What is accepted is decided by the if chain in
// parseStyleRequest, so a new key has to be added in both places.
constexpr const char* kRequestKeys =
    "`delta`, `viewportWidth`, `viewportHeight`, `devicePixelRatio`, `maxTouchPoints`, `sheets`, "
    "`client`, "
    "`token`, `adopted`, `diffLog`, `invalidate`, `treeSparse`, `rowPatches`, `snapshots`, `rowReferences`, "
    "`insertedSheets`, `shadowSheetHosts`, `shadowSheets`";

// Accepts two shapes: a sequence of two to four values in the order css, scope, identity, baseUrl,
// or an object with those names. The object form alone can give a text number in place of css.
// Keys it does not know are passed over, unlike those of the request itself.
bool readSheet(FieldReader& r, const JsonValue& v, SheetInput& sheet) {
    if (v.type == JsonValue::Type::Array) {
        if (v.array.size() < 2 || v.array.size() > 4) {
            r.error = "invalid length " + std::to_string(v.array.size()) +
                      ", expected struct SheetInput with 4 elements" + jsonPosition(v);
            return false;
        }
        // The || stops at the first bad element, so the error describes that one and is not
        // overwritten by a later check.
        if (!r.string(v.array[0], sheet.css) || !r.i64(v.array[1], sheet.scope))
            return false;
        if (v.array.size() > 2 && !r.string(v.array[2], sheet.identity))
            return false;
        if (v.array.size() > 3 && !r.string(v.array[3], sheet.baseUrl))
            return false;
        return true;
    }
    if (v.type != JsonValue::Type::Object)
        return r.bad(v, "struct SheetInput");
    // Presence is tracked apart from the values, because an empty css text or a scope of 0 is a
    // legitimate value and cannot signal a missing key.
    bool css = false, scope = false;
    for (const auto& [k, f] : v.object) {
        if (k == "css")
            css = true, (void)0;
        if (k == "css" && !r.string(f, sheet.css))
            return false;
        if (k == "scope")
            scope = true;
        if (k == "scope" && !r.i64(f, sheet.scope))
            return false;
        if (k == "identity" && !r.string(f, sheet.identity))
            return false;
        if (k == "baseUrl" && !r.string(f, sheet.baseUrl))
            return false;
        // Zero is refused because the check after the loop reads 0 as no number given. The upper
        // bound is 2^53 - 1, up to which a double holds every whole number exactly.
        if (k == "textNumber") {
            if (!r.u64(f, sheet.textNumber))
                return false;
            if (sheet.textNumber == 0 || sheet.textNumber > 9007199254740991ull)
                return r.error = "a sheet's text number out of range" + jsonPosition(f), false;
        }
    }
    // Either the text or its number is enough: {"scope": -1, "textNumber": 7} passes with hasCss
    // false, while {"scope": -1} alone is refused.
    if (!css && sheet.textNumber == 0)
        return r.error = "missing field `css`" + jsonPosition(v), false;
    sheet.hasCss = css;
    if (!scope)
        return r.error = "missing field `scope`" + jsonPosition(v), false;
    return true;
}

// A sequence of sheets that each name the host of their shadow tree (`what` says which, in the
// refusal): false with the reader's error set otherwise.
bool readHostedSheets(FieldReader& r, const JsonValue& f, std::vector<SheetInput>& out, const char* what) {
    if (f.type != JsonValue::Type::Array)
        return r.bad(f, "a sequence");
    // Sheets before a bad one stay in the output, which does no harm since the caller drops the
    // whole request on false.
    for (const auto& s : f.array) {
        SheetInput sheet;
        if (!readSheet(r, s, sheet))
            return false;
        // Scope is the host's id here, so the document's -1 and 0 are both refused.
        if (sheet.scope < 1)
            return r.error = std::string(what) + " names no host" + jsonPosition(s), false;
        if (!sheet.hasCss)
            return r.error = std::string(what) + " carries no text" + jsonPosition(s), false;
        out.push_back(std::move(sheet));
    }
    return true;
}

// The wire's string table: each text ends at a 0 byte; 0x01 escapes a 0x01 (0x01 0x01) or a 0 (0x01 0x02).
bool readWireStrings(std::string_view table, std::vector<std::string>& out, std::string& error) {
    // Records refer to strings by their position in this list, so empty pieces must be kept: the
    // bytes a 0 0 b 0 give three strings, "a", "" and "b". An empty table gives none.
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\0', start);
        if (end == std::string_view::npos)
            return error = "node strings do not end with a 0 byte", false;
        std::string_view piece = table.substr(start, end - start);
        // A piece with no escape byte is copied whole; the byte-by-byte path is needed just for
        // pieces that hold one.
        if (piece.find('\x01') == std::string_view::npos) {
            out.emplace_back(piece);
        } else {
            std::string text;
            for (size_t i = 0; i < piece.size(); ++i) {
                if (piece[i] != '\x01') {
                    text += piece[i];
                    continue;
                }
                // An escape must have its second byte inside the same piece. The bytes a 01 02 b
                // decode to a, 0, b, while a 01 at the end of a piece is refused at its offset in
                // the whole table.
                if (i + 1 >= piece.size() || (piece[i + 1] != '\x01' && piece[i + 1] != '\x02'))
                    return error = "node strings hold a bad escape at byte " + std::to_string(start + i),
                           false;
                // The increment steps onto the second byte of the pair, and the loop's own
                // increment then moves past it.
                text += piece[++i] == '\x01' ? '\x01' : '\0';
            }
            out.push_back(std::move(text));
        }
        start = end + 1;
    }
    return true;
}

// One record slot as a whole number within [low, high], else nothing.
std::optional<int64_t> wireInteger(double v, double low, double high) {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // The range test must come before the cast, since converting an out-of-range double to an
    // integer is undefined. A value such as 3.5 casts to 3, compares unequal and gives nothing.
    if (!(v >= low && v <= high) || v != static_cast<double>(static_cast<int64_t>(v)))
        return std::nullopt;
    return static_cast<int64_t>(v);
}

// A class attribute's tokens as an ordered set: split at ASCII whitespace, repeats dropped.
void splitClassTokens(std::string_view value, std::vector<std::string>& out) {
    // The five ASCII whitespace characters that HTML uses to separate class names. With them " a
    // b a " gives a, b, in order of first appearance.
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    std::unordered_set<std::string> many;
    size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && space(value[i]))
            ++i;
        const size_t start = i;
        while (i < value.size() && !space(value[i]))
            ++i;
        // Whitespace at the end of the value leaves an empty run here, which must not become a
        // token.
        if (i == start)
            continue;
        const std::string_view token = value.substr(start, i - start);
        bool seen;
        // Up to 16 kept tokens are searched directly. At 16 the set is filled from the output
        // once, and from then on each new token enters both, so the two stay in step.
        if (out.size() >= 16) {
            // A long list looks its repeats up in a set rather than over every token before it.
            if (many.empty())
                many.insert(out.begin(), out.end());
            // The emplace both tests and records the token: no insertion means it was there
            // already.
            seen = !many.emplace(token).second;
        } else {
            seen = std::find(out.begin(), out.end(), token) != out.end();
        }
        if (!seen)
            out.emplace_back(token);
    }
}

// The lists already read, by the string slots they were read from: a page's elements mostly repeat
// a few lists. Bounded, so a page of lists all different holds no more than this while it is read.
template <class List> class ListsBySlots {
public:
    // The hash just finds a candidate; tag, count and slots are then compared in full, so two keys
    // that collide give a miss and not a wrong list. The pointer stays good while the cache lives,
    // as entries are not erased and growth of an unordered_map does not move them.
    const List* find(const double* slots, size_t count, uint8_t tag) const {
        auto it = lists_.find(key(slots, count, tag));
        if (it == lists_.end() || it->second.tag != tag || it->second.slots.size() != count ||
            !std::equal(slots, slots + count, it->second.slots.begin()))
            return nullptr;
        return &it->second.list;
    }
    // Storing is optional for correctness: when the cache is full, or another entry holds the same
    // key, the list is simply not kept and gets read afresh next time.
    void add(const double* slots, size_t count, uint8_t tag, const List& list) {
        if (lists_.size() >= kMaxLists)
            return;
        lists_.try_emplace(key(slots, count, tag),
                           Entry{std::vector<double>(slots, slots + count), tag, list});
    }

private:
    static constexpr size_t kMaxLists = 4096;
    // Keeps the slots themselves beside the list so that find can confirm a match.
    struct Entry {
        std::vector<double> slots;
        // Separates two readings of the same slot number. String 5 taken as one class name (tag 0)
        // is not the list obtained by splitting string 5 at its spaces (tag 1).
        uint8_t tag;
        List list;
    };
    // Mixes the exact bit patterns of the slots, with count and tag in the seed: one slot gives
    // the factor 2 under tag 0 and 3 under tag 1. The multiplications wrap on purpose, which is
    // defined for unsigned integers.
    static uint64_t key(const double* slots, size_t count, uint8_t tag) {
        uint64_t h = 0x9E3779B97F4A7C15ull * (count * 2 + tag + 1);
        for (size_t i = 0; i < count; ++i) {
            uint64_t bits;
            std::memcpy(&bits, &slots[i], sizeof bits);
            h = (h ^ bits) * 0x100000001B3ull;
            h ^= h >> 29;
        }
        return h;
    }
    std::unordered_map<uint64_t, Entry> lists_;
};

// Node records; with `childLists` (a delta's) also child list records (kind 2: the parent's node
// id, its text flag and, where a record's classes go, its element children's node ids).
bool readWireNodes(const NodeWire& wire, std::vector<NodeInput>& nodes, std::string& error,
                   std::vector<ChildListInput>* childLists = nullptr) {
    // Both caches live for one call, because a slot number has a meaning only against this wire's
    // own string table.
    ListsBySlots<ClassList> classLists;
    ListsBySlots<AttributeList> attributeLists;
    std::vector<std::string> strings;
    if (!readWireStrings(wire.strings, strings, error))
        return false;
    const double* s = wire.slots;
    const size_t n = wire.slotCount;
    // With an empty table this is -1, which leaves -1, the empty string, as the single index that
    // text accepts.
    const double lastString = static_cast<double>(strings.size()) - 1;
    constexpr double kMaxSafe = 9007199254740991.0;
    size_t at = 0;
    // Each node takes at least a whole header, so this is an upper bound and the vector does not
    // grow again while reading.
    nodes.reserve(n / UI_STYLE_NODE_HEADER_SLOTS);
    // The record number in the message counts nodes read so far, without child lists; the slot
    // offset is the start of the record at fault.
    auto fail = [&](const char* what) {
        error = std::string("node record ") + std::to_string(nodes.size()) + " at slot " +
                std::to_string(at) + " has " + what;
        return false;
    };
    // -1 is the empty string.
    auto text = [&](double v, std::string& out) {
        auto i = wireInteger(v, -1, lastString);
        if (!i)
            return false;
        // For -1 the output is left untouched, so it keeps the empty value it was created with.
        if (*i >= 0)
            out = strings[static_cast<size_t>(*i)];
        return true;
    };
    while (at < n) {
        // Subtracting from n, with at known to be below it, avoids an addition that could
        // overflow.
        if (n - at < UI_STYLE_NODE_HEADER_SLOTS)
            return fail("a cut header");
        const double* r = s + at;
        NodeInput node;
        auto kind = wireInteger(r[0], 0, 255);
        auto parent = wireInteger(r[1], -kMaxSafe, kMaxSafe);
        auto nodeId = wireInteger(r[3], 0, kMaxSafe);
        auto flags = wireInteger(r[4], 0, 127);
        auto state = wireInteger(r[9], 0, kMaxSafe);
        auto slot = wireInteger(r[10], 0, kMaxSafe);
        auto order = wireInteger(r[11], 0, kMaxSafe);
        auto classes = wireInteger(r[12], 0, kMaxSafe);
        auto attrs = wireInteger(r[13], 0, kMaxSafe);
        // The string slots 2, 6, 7 and 8 are checked later through text, and slot 5 is looked at
        // just when the namespace flag is set.
        if (!kind || !parent || !nodeId || !flags || !state || !slot || !order || !classes || !attrs)
            return fail("a bad number");
        // Handled before the general kind test. The record reuses the class count slot as the
        // number of children, and its header allows no flag but the text one.
        if (*kind == 2) {
            if (!childLists)
                return fail("a child list outside a delta");
            if (*nodeId == 0 || *parent != -1 || (*flags & ~int64_t(UI_STYLE_NODE_HAS_TEXT)) || *attrs != 0 ||
                *state != 0 || *slot != 0 || *order != 0)
                return fail("a bad child list header");
            // Tested before the reserve below, so a huge count is refused instead of asking for
            // that much memory.
            if (static_cast<uint64_t>(*classes) > n - at - UI_STYLE_NODE_HEADER_SLOTS)
                return fail("a cut child list");
            ChildListInput list;
            list.parent = static_cast<uint64_t>(*nodeId);
            list.hasText = (*flags & UI_STYLE_NODE_HAS_TEXT) != 0;
            list.children.reserve(static_cast<size_t>(*classes));
            const double* c = r + UI_STYLE_NODE_HEADER_SLOTS;
            for (int64_t i = 0; i < *classes; ++i) {
                auto child = wireInteger(c[i], 1, kMaxSafe);
                if (!child)
                    return fail("a bad child node id");
                list.children.push_back(static_cast<uint64_t>(*child));
            }
            at += UI_STYLE_NODE_HEADER_SLOTS + static_cast<size_t>(*classes);
            childLists->push_back(std::move(list));
            continue;
        }
        // Kinds 0 and 1 are accepted everywhere. Kinds 3 and 4 pass only when the caller gave a
        // child list output, which readWireUpdates does.
        if (*kind > 1 && !(childLists && (*kind == 3 || *kind == 4)))
            return fail("a bad kind");
        node.kind = static_cast<uint8_t>(*kind);
        node.parent = *parent;
        node.nodeId = static_cast<uint64_t>(*nodeId);
        node.fields.state = static_cast<uint64_t>(*state);
        node.hasText = (*flags & UI_STYLE_NODE_HAS_TEXT) != 0;
        node.slotHasAssignedNodes = (*flags & UI_STYLE_NODE_SLOT_HAS_ASSIGNED) != 0;
        // The slot's value is range-checked for every node but kept only under its flag, so an
        // unset assignedSlot differs from one holding 0.
        if (*flags & UI_STYLE_NODE_ASSIGNED_SLOT)
            node.assignedSlot = static_cast<uint64_t>(*slot);
        node.assignedSlotOrder = static_cast<uint64_t>(*order);
        if (!text(r[2], node.name) || !text(r[6], node.fields.id) || !text(r[7], node.fields.style) ||
            !text(r[8], node.fields.hints))
            return fail("a bad string index");
        // The flag tells an absent namespace from an empty one: with it set, index -1 yields a
        // present but empty string.
        if (*flags & UI_STYLE_NODE_NAMESPACE) {
            std::string ns;
            if (!text(r[5], ns))
                return fail("a bad string index");
            node.namespaceURI = std::move(ns);
        }
        const bool container = (*flags & UI_STYLE_NODE_CONTAINER) != 0;
        const bool customStates = (*flags & UI_STYLE_NODE_CUSTOM_STATES) != 0;
        // Slots after the header whose number is known now: 2 classes, 3 attributes, a container
        // and custom states make 2 + 6 + 2 + 1 = 11. The final 1 is just the count of custom
        // states; their names are measured after it is read. Each count is at most 2^53 - 1, so
        // the sum fits in 64 bits.
        const uint64_t tail = static_cast<uint64_t>(*classes) + 2 * static_cast<uint64_t>(*attrs) +
                              (container ? 2 : 0) + (customStates ? 1 : 0);
        if (tail > n - at - UI_STYLE_NODE_HEADER_SLOTS)
            return fail("a cut tail");
        // The tail's order is fixed: class names, attribute name and value pairs, two container
        // numbers, then the custom state count and names. The pointer t moves through it, so the
        // blocks below must keep this order.
        const double* t = r + UI_STYLE_NODE_HEADER_SLOTS;
        const bool classAttribute = (*flags & UI_STYLE_NODE_CLASS_ATTRIBUTE) != 0;
        const double* classSlots = t;
        const double* attrSlots = t + *classes;
        t = attrSlots + 2 * *attrs;
        // Each list is shared with an earlier element's read from the same string slots (a class
        // attribute's list follows from its value's string): a page's elements repeat a few lists.
        if (*classes != 0) {
            // A hit needs no index check, since a list is added to the cache only after all its
            // slots were read successfully.
            if (const ClassList* known = classLists.find(classSlots, size_t(*classes), 0)) {
                node.fields.classes = *known;
            } else {
                std::vector<std::string> list(static_cast<size_t>(*classes));
                const double* c = classSlots;
                for (auto& name : list)
                    if (!text(*c++, name))
                        return fail("a bad string index");
                node.fields.classes = std::move(list);
                classLists.add(classSlots, size_t(*classes), 0, node.fields.classes);
            }
        }
        if (*attrs != 0) {
            // The key covers names and values alike, so elements share a list when every pair
            // matches in the same order.
            if (const AttributeList* known = attributeLists.find(attrSlots, 2 * size_t(*attrs), 0)) {
                node.fields.attrs = *known;
            } else {
                std::vector<std::pair<std::string, std::string>> list(static_cast<size_t>(*attrs));
                const double* a = attrSlots;
                for (auto& [name, value] : list)
                    if (!text(*a++, name) || !text(*a++, value))
                        return fail("a bad string index");
                node.fields.attrs = std::move(list);
                attributeLists.add(attrSlots, 2 * size_t(*attrs), 0, node.fields.attrs);
            }
        }
        // Under this flag the record sends no class names and they are derived from its attribute
        // named class. Sending both is refused, since the two could disagree.
        if (classAttribute) {
            if (*classes != 0)
                return fail("classes beside its class attribute's");
            for (size_t i = 0; i < node.fields.attrs.size(); ++i) {
                if (node.fields.attrs[i].first != "class")
                    continue;
                // Pairs lie name first, so attribute 2 has its value at offset 5 of the attribute
                // slots. That single slot is the cache key.
                const double* valueSlot = attrSlots + 2 * i + 1;
                if (const ClassList* known = classLists.find(valueSlot, 1, 1)) {
                    node.fields.classes = *known;
                } else {
                    std::vector<std::string> list;
                    splitClassTokens(node.fields.attrs[i].second, list);
                    node.fields.classes = std::move(list);
                    classLists.add(valueSlot, 1, 1, node.fields.classes);
                }
                // The first attribute named class decides; without one the class list stays empty.
                break;
            }
        }
        if (container) {
            node.fields.container = std::array<double, 2>{t[0], t[1]};
            t += 2;
        }
        if (customStates) {
            // The tail check has already made sure that the count slot exists. With t moved past
            // it, n - (t - s) is the number of slots left for the names.
            auto count = wireInteger(*t++, 1, kMaxSafe);
            if (!count || static_cast<uint64_t>(*count) > n - static_cast<size_t>(t - s))
                return fail(count ? "cut custom states" : "a bad custom state count");
            node.customStates.resize(static_cast<size_t>(*count));
            for (auto& name : node.customStates)
                if (!text(*t++, name))
                    return fail("a bad string index");
        }
        // By now t stands just past the record, which is where the next header begins.
        at = static_cast<size_t>(t - s);
        nodes.push_back(std::move(node));
    }
    return true;
}

// A delta's update records: node records of an element's fields alone, their tree fields (kind,
// parent, name, namespace, text and slots) at their defaults.
// An inserted element (kind 3) is a node record whose parent is its parent's node id and whose
// assigned slot is its slot's; an inserted shadow root (kind 4) names its host as its parent.
bool readWireUpdates(const NodeWire& wire, std::vector<UpdateInput>& updates,
                     std::vector<ChildListInput>& lists, std::vector<NodeInput>& insertions,
                     std::string& error) {
    // Reuses the node reader for the layout, then sorts the records by kind and checks which
    // fields each kind may carry. Child lists go straight to their own output.
    std::vector<NodeInput> records;
    if (!readWireNodes(wire, records, error, &lists))
        return false;
    updates.reserve(records.size());
    for (NodeInput& record : records) {
        // Both ids must be real: the parent at least 1 and the node's own not 0. A slot may be
        // absent, but if given it cannot be 0.
        if (record.kind == 3) {
            if (record.parent < 1 || record.nodeId == 0 || (record.assignedSlot && *record.assignedSlot == 0))
                return error =
                           "inserted element " + std::to_string(insertions.size()) + " has a bad tree field",
                       false;
            // Kinds 3 and 4 exist on the wire alone; an insertion is stored with the kind of an
            // ordinary node record, 0 for an element and 1 for a shadow root.
            record.kind = 0;
            insertions.push_back(std::move(record));
            continue;
        }
        if (record.kind == 4) {
            if (record.parent < 1 || record.nodeId == 0 || !record.name.empty() || record.namespaceURI ||
                record.hasText || record.assignedSlot || record.assignedSlotOrder != 0 ||
                record.slotHasAssignedNodes || !record.customStates.empty() ||
                !record.fields.classes.empty() || !record.fields.attrs.empty() || !record.fields.id.empty() ||
                !record.fields.style.empty() || !record.fields.hints.empty() || record.fields.state != 0)
                return error = "inserted shadow root " + std::to_string(insertions.size()) +
                               " has an element's field",
                       false;
            record.kind = 1;
            insertions.push_back(std::move(record));
            continue;
        }
        // Kinds 2, 3 and 4 have been dealt with, so this refuses a kind 1 record as well as an
        // update that carries tree data. The parent has to be written as -1.
        if (record.kind != 0 || record.parent != -1 || !record.name.empty() || record.namespaceURI ||
            record.hasText || record.assignedSlot || record.assignedSlotOrder != 0 ||
            record.slotHasAssignedNodes || !record.customStates.empty())
            return error = "update record " + std::to_string(updates.size()) + " holds a tree field", false;
        updates.push_back(UpdateInput{record.nodeId, std::move(record.fields)});
    }
    return true;
}

} // namespace

std::optional<ParsedRequest> parseStyleRequest(std::string_view text, std::string& error,
                                               const NodeWire* wire) {
    JsonError jerr;
    auto doc = parseJson(text, jerr);
    if (!doc) {
        error = jerr.message;
        return std::nullopt;
    }
    ParsedRequest out;
    // A background validation request: one key (or one element) holding a string.
    if (doc->type == JsonValue::Type::Object && doc->object.size() == 1 &&
        doc->object[0].first == "validateBackground" &&
        doc->object[0].second.type == JsonValue::Type::String) {
        // Returns before the required fields are looked at, so such a request needs no viewport.
        // If the value is not a string, the object falls through and is refused below as an
        // unknown key.
        out.validateBackground = doc->object[0].second.string;
        return out;
    }
    if (doc->type == JsonValue::Type::Array && doc->array.size() == 1 &&
        doc->array[0].type == JsonValue::Type::String) {
        out.validateBackground = doc->array[0].string;
        return out;
    }
    FieldReader r{error};
    if (doc->type != JsonValue::Type::Object) {
        r.bad(*doc, "an object");
        return std::nullopt;
    }
    StyleRequest& q = out.request;
    // The delta flag is held back until the loop ends, because it decides how the wire is read and
    // may come after any other key.
    bool haveW = false, haveH = false, haveD = false, delta = false;
    for (const auto& [k, f] : doc->object) {
        bool ok = true;
        // An explicit null is refused for every key; leaving a value out means leaving out its
        // key.
        if (f.type == JsonValue::Type::Null) {
            r.bad(f, "a value for `" + k + "`");
            return std::nullopt;
        }
        if (k == "delta")
            ok = r.boolean(f, delta);
        else if (k == "viewportWidth")
            ok = r.f64(f, q.viewportWidth), haveW = true;
        else if (k == "viewportHeight")
            ok = r.f64(f, q.viewportHeight), haveH = true;
        else if (k == "devicePixelRatio")
            ok = r.f64(f, q.devicePixelRatio), haveD = true;
        else if (k == "maxTouchPoints")
            ok = r.u32(f, q.maxTouchPoints);
        else if (k == "insertedSheets")
            ok = readHostedSheets(r, f, q.insertedSheets, "an inserted sheet");
        else if (k == "shadowSheets")
            ok = readHostedSheets(r, f, q.shadowSheets, "a shadow tree's sheet");
        else if (k == "shadowSheetHosts") {
            if (f.type != JsonValue::Type::Array)
                ok = r.bad(f, "a sequence");
            else
                for (const auto& h : f.array) {
                    uint64_t id = 0;
                    if (!r.u64(h, id))
                        return std::nullopt;
                    if (id == 0 || id > 9007199254740991ull)
                        return error = "a shadow sheet host out of range" + jsonPosition(h), std::nullopt;
                    q.shadowSheetHosts.push_back(id);
                }
        } else if (k == "sheets") {
            if (f.type != JsonValue::Type::Array)
                ok = r.bad(f, "a sequence");
            else {
                // Created before the loop, so that an empty sequence is recorded as present but
                // empty.
                q.sheets.emplace();
                for (const auto& s : f.array) {
                    SheetInput sheet;
                    if (!readSheet(r, s, sheet))
                        return std::nullopt;
                    // Scope -1 marks a document's sheet, the one kind allowed to arrive by number;
                    // a sheet with another scope must bring its text.
                    if (!sheet.hasCss && sheet.scope != -1)
                        return error =
                                   "only a document's sheet may come by its text number" + jsonPosition(s),
                               std::nullopt;
                    q.sheets->push_back(std::move(sheet));
                }
            }
        } else if (k == "nodes") {
            // Given its own message, since nodes are a real part of a request but come through the
            // wire argument.
            return error = "a request's nodes travel as records apart from its JSON" + jsonPosition(f),
                   std::nullopt;
        } else if (k == "client")
            ok = r.u64(f, q.client);
        else if (k == "token") {
            uint64_t t;
            ok = r.u64(f, t);
            q.token = t;
        } else if (k == "adopted") {
            uint64_t t;
            ok = r.u64(f, t);
            q.adopted = t;
        } else if (k == "diffLog")
            ok = r.boolean(f, q.diffLog);
        else if (k == "invalidate")
            ok = r.boolean(f, q.invalidate);
        else if (k == "treeSparse")
            ok = r.boolean(f, q.treeSparse);
        else if (k == "rowPatches")
            ok = r.boolean(f, q.rowPatches);
        else if (k == "snapshots")
            ok = r.boolean(f, q.snapshots);
        else if (k == "rowReferences")
            ok = r.boolean(f, q.rowReferences);
        else {
            error = "unknown field `" + k + "`, expected one of " + kRequestKeys + jsonPosition(f);
            return std::nullopt;
        }
        // Branches that only set ok meet here; those that read sequences return from inside their
        // loops instead.
        if (!ok)
            return std::nullopt;
    }
    if (delta && !wire)
        return error = "a delta request carries its update records apart" + jsonPosition(*doc), std::nullopt;
    // The wire's meaning hangs on the delta flag alone. With neither wire nor delta, both updates
    // and nodes stay unset, which the mode choice below relies on.
    if (wire && delta) {
        q.updates.emplace();
        if (!readWireUpdates(*wire, *q.updates, q.childLists, q.insertions, error))
            return std::nullopt;
    } else if (wire) {
        q.nodes.emplace();
        if (!readWireNodes(*wire, *q.nodes, error))
            return std::nullopt;
    }
    if (!haveW)
        return error = "missing field `viewportWidth`" + jsonPosition(*doc), std::nullopt;
    if (!haveH)
        return error = "missing field `viewportHeight`" + jsonPosition(*doc), std::nullopt;
    if (!haveD)
        return error = "missing field `devicePixelRatio`" + jsonPosition(*doc), std::nullopt;
    // Mode.
    if (q.updates) {
        // A delta may carry the whole sheet list when a sheet changed; never nodes.
        if (!q.token || q.nodes)
            return error = "delta requires token and no nodes", std::nullopt;
        // Updates alone do not justify inserted sheets; there must be at least one inserted node.
        if (!q.insertedSheets.empty() && q.insertions.empty())
            return error = "a delta's inserted sheets with no insertion", std::nullopt;
        // One set serves both loops, so an id may be updated once or inserted once but not both:
        // updates of 4 and 7 with an insertion of 7 are refused.
        std::unordered_set<uint64_t> seen;
        for (const auto& u : *q.updates)
            if (u.nodeId > 9007199254740991ull || !seen.insert(u.nodeId).second)
                return error = "delta has an out-of-range or repeated nodeId", std::nullopt;
        for (const auto& n : q.insertions)
            if (!seen.insert(n.nodeId).second)
                return error = "delta inserts a repeated or updated nodeId", std::nullopt;
        // A separate set, because a parent with a child list may well be updated or inserted in
        // the same delta.
        std::unordered_set<uint64_t> parents;
        for (const auto& list : q.childLists)
            if (!parents.insert(list.parent).second)
                return error = "delta repeats a child list", std::nullopt;
        q.mode = RequestMode::Delta;
    } else if (q.token && *q.token != 0 && (!q.nodes || q.nodes->empty()) &&
               (!q.sheets || q.sheets->empty())) {
        // Needs a token other than 0 and nothing new to style, with an empty list counting as
        // none. Token 5 with "sheets": [] lands here; token 5 with one sheet is a full request.
        q.mode = RequestMode::TimeOnly;
    } else {
        q.mode = RequestMode::Full;
    }
    // Has to follow the mode choice, as the same keys are valid in a delta.
    if (q.mode != RequestMode::Delta &&
        (!q.insertedSheets.empty() || !q.shadowSheetHosts.empty() || !q.shadowSheets.empty()))
        return error = "shadow trees' sheets outside a delta", std::nullopt;
    {
        // Hosts must be unique and each shadow sheet must belong to a listed one, but a host may
        // be listed with no sheets. The cast is sound because readHostedSheets has refused scopes
        // below 1. Outside a delta both lists are empty and the loops do nothing.
        std::unordered_set<uint64_t> hosts;
        for (uint64_t h : q.shadowSheetHosts)
            if (!hosts.insert(h).second)
                return error = "a delta repeats a shadow sheet host", std::nullopt;
        for (const SheetInput& sheet : q.shadowSheets)
            if (!hosts.count(static_cast<uint64_t>(sheet.scope)))
                return error = "a shadow tree's sheet of a host not listed", std::nullopt;
    }
    return out;
}

// Hashes the doubles by bit pattern, so equal keys go with identical bits, and 0.0 and -0.0 count
// as different. The order of the writes is part of the key.
uint64_t StyleRequest::device_key() const {
    StyleHasher h;
    uint64_t bits;
    std::memcpy(&bits, &viewportWidth, 8);
    h.writeU64(bits);
    std::memcpy(&bits, &viewportHeight, 8);
    h.writeU64(bits);
    std::memcpy(&bits, &devicePixelRatio, 8);
    h.writeU64(bits);
    // Just whether there is any touch point matters: 1 and 5 give the same key, 0 another.
    uint8_t pointer = maxTouchPoints > 0 ? 1 : 6;
    h.write(&pointer, 1);
    return h.finish();
}

// SipHash-1-3.
namespace {
// Valid for b from 1 to 63; with 0 the right shift would be by 64, which is undefined.
inline uint64_t rotl(uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}
// One SipHash round over the four state words. Order and rotation counts are set by the algorithm,
// and altering any of them changes the hashes.
inline void sipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}
} // namespace

// SipHash's starting words, fixed here, so the same bytes hash alike in each run.
StyleHasher::StyleHasher()
    : v0_(0x736f6d6570736575ull), v1_(0x646f72616e646f6dull), v2_(0x6c7967656e657261ull),
      v3_(0x7465646279746573ull) {}

// Takes bytes as a stream: how they are split over calls does not matter, so "ab" then "c" equals
// "abc". Between calls tail_ holds the length_ % 8 bytes not yet mixed in, lowest byte first, with
// its free bytes 0.
void StyleHasher::write(const void* data, size_t length) {
    if (length == 0)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Must be read before length_ grows, since it counts the bytes already waiting in tail_.
    const size_t used = length_ % 8;
    length_ += length;
    // The pending word's free bytes first, taken in when it is whole: the short texts of a node
    // record (a name, a class) mostly land there, a copy each instead of a step a byte.
    if (used != 0) {
        // With 5 bytes waiting and 10 new ones, 3 complete the word and the other 7 end up in
        // tail_. As used is 1 to 7 here, the shift below is 8 to 56 bits and stays valid.
        const size_t fill = std::min(8 - used, length);
        uint64_t part = 0;
        std::memcpy(&part, p, fill);
        tail_ |= part << (8 * used);
        p += fill;
        length -= fill;
        if (used + fill < 8)
            return;
        v3_ ^= tail_;
        sipRound(v0_, v1_, v2_, v3_);
        v0_ ^= tail_;
        // Cleared because the copy at the end overwrites only the low bytes; old ones left above
        // them would spoil the next word.
        tail_ = 0;
    }
    // Aligned: whole little-endian words.
    for (; length >= 8; p += 8, length -= 8) {
        uint64_t m;
        std::memcpy(&m, p, 8);
        v3_ ^= m;
        sipRound(v0_, v1_, v2_, v3_);
        v0_ ^= m;
    }
    if (length != 0)
        std::memcpy(&tail_, p, length); // tail_ is 0 here
}

// The closing 0xFF byte, which does not occur in UTF-8, marks where a text ends, so "ab", "c" and
// "a", "bc" hash differently.
void StyleHasher::writeText(std::string_view text) {
    write(text.data(), text.size());
    uint8_t ff = 0xFF;
    write(&ff, 1);
}

// Works on copies of the state, so it can be called repeatedly and more can be written afterwards.
uint64_t StyleHasher::finish() const {
    uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // The last word has the low byte of the length on top and the waiting bytes below. After
    // writeText("abc") on a new hasher it is 0x04000000FF636261.
    uint64_t b = (uint64_t(length_ & 0xFF) << 56) | tail_;
    v3 ^= b;
    sipRound(v0, v1, v2, v3);
    v0 ^= b;
    // This constant and the three closing rounds are SipHash's finalisation; the 1 and 3 in the
    // variant's name are the rounds per word and at the end.
    v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i)
        sipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace ui_web::style_engine
