// Input generations and invalidation: what changed between two requests of one client, and the
// restyle hints that reach only the elements the change can affect.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CSS/Cascade/CascadeData.h"
#include "StyleEngine/Arena.h"
#include "StyleEngine/StyleRequest.h"

namespace ui_web::style_engine {

enum RestyleHint : uint16_t { RestyleSelf = 1, RestyleDescendants = 8, RestyleSubtree = 9 };

// Where a node sits: under the document, under an element (its identity) or in a shadow root
// (its host's identity).
struct ChildListKey {
    enum class Kind : uint8_t { Document, Element, ShadowRoot } kind = Kind::Document;
    uint64_t parent = 0;
    bool operator==(const ChildListKey& o) const { return kind == o.kind && parent == o.parent; }
};
struct ChildListKeyHash {
    size_t operator()(const ChildListKey& k) const {
        return std::hash<uint64_t>()(k.parent * 3 + static_cast<uint64_t>(k.kind));
    }
};

// What an element's record holds beside its arena node, for the few elements that have it.
struct RareInputs {
    std::string style;
    std::string hints;
    std::optional<uint64_t> assignedSlot; // the slot's node id
    bool operator==(const RareInputs&) const = default;
};

// An element's inputs as the last pass saw them, apart from what its arena node holds (its name
// and namespace, id, class and attribute lists, custom states, text flag and container box): the
// generation is kept with the arena built from the same request, and patched with it.
struct NodeInputRecord {
    std::optional<ChildListKey> childListKey;
    uint64_t state = 0;
    uint64_t scopedSheetsDigest = 0;
    std::unique_ptr<RareInputs> rare;
    uint32_t node = 0; // its arena node: the request's index + 1 (0: no record here)
    uint8_t isHost = 0, slotHasAssignedNodes = 0, kind = 0;
    bool namespaceGiven = false; // the request named a namespace (none is HTML's)

    NodeInputRecord() = default;
    NodeInputRecord(const NodeInputRecord& o) { *this = o; }
    NodeInputRecord& operator=(const NodeInputRecord& o) {
        if (this == &o)
            return *this;
        childListKey = o.childListKey, state = o.state, scopedSheetsDigest = o.scopedSheetsDigest;
        rare = o.rare ? std::make_unique<RareInputs>(*o.rare) : nullptr;
        node = o.node, isHost = o.isHost, slotHasAssignedNodes = o.slotHasAssignedNodes, kind = o.kind;
        namespaceGiven = o.namespaceGiven;
        return *this;
    }
    NodeInputRecord(NodeInputRecord&&) noexcept = default;
    NodeInputRecord& operator=(NodeInputRecord&&) noexcept = default;

    const std::string& style() const { return rare ? rare->style : kNoText; }
    const std::string& hints() const { return rare ? rare->hints : kNoText; }
    std::optional<uint64_t> assignedSlot() const { return rare ? rare->assignedSlot : std::nullopt; }
    RareInputs& rareInputs() {
        if (!rare)
            rare = std::make_unique<RareInputs>();
        return *rare;
    }
    // A plain element holds no rare part.
    void dropEmptyRare() {
        if (rare && *rare == RareInputs{})
            rare.reset();
    }

private:
    static inline const std::string kNoText;
};

// An element's inputs as a comparison reads them: its record, and what its arena node holds (or
// copies of it taken before a delta patched the node). Not known when the arena's node is not the
// record's element, which counts as changed in every way.
struct ElementInputs {
    const NodeInputRecord* record = nullptr;
    std::string_view localName, ns;
    const std::string* id = nullptr;
    const ClassList* classes = nullptr;
    const AttributeList* attributes = nullptr;
    const std::vector<std::string>* customStates = nullptr;
    const std::optional<std::array<double, 2>>* container = nullptr;
    bool hasText = false;

    bool known() const { return record && id; }
    static ElementInputs of(const NodeInputRecord& record, const ArenaNode& n) {
        return {&record,           n.localName,       n.ns,     &n.id.text(), &n.classes, &n.attributes,
                &n.customStates(), &n.containerBox(), n.hasText};
    }
    // The record's inputs with its node in `arena`, if that node is the element of `identity`.
    static ElementInputs in(const Arena* arena, const NodeInputRecord& record, uint64_t identity) {
        if (!arena || record.node >= arena->nodes.size() || arena->nodes[record.node].identity != identity)
            return {&record};
        return of(record, arena->nodes[record.node]);
    }
};

struct InputGeneration {
    // By request index, as the arena built with it holds its nodes (each record's node is its index
    // + 1; a node without a node id has an empty place): found by identity through that arena.
    std::vector<NodeInputRecord> records;
    size_t named = 0; // records held
    const NodeInputRecord* find(const Arena* arena, uint64_t identity) const {
        if (!arena)
            return nullptr;
        auto it = arena->indexOf(identity);
        if (!it || *it == 0 || *it > records.size())
            return nullptr;
        const NodeInputRecord& r = records[*it - 1];
        return r.node == *it ? &r : nullptr;
    }
    NodeInputRecord* find(const Arena* arena, uint64_t identity) {
        return const_cast<NodeInputRecord*>(std::as_const(*this).find(arena, identity));
    }
    // The identity of a held record, as its arena names it.
    static uint64_t identityOf(const Arena& arena, const NodeInputRecord& r) {
        return arena.nodes[r.node].identity;
    }
    std::unordered_map<ChildListKey, std::vector<uint64_t>, ChildListKeyHash> childLists;
    size_t unnamed = 0;                                         // element nodes without nodeId
    std::set<int64_t> unnamedParents;                           // their parents (request indices)
    std::unordered_set<ChildListKey, ChildListKeyHash> leftOut; // lists holding such a node
    bool customStates = false;
};

InputGeneration build_input_generation(const StyleRequest& request);
void patch_input_record(NodeInputRecord& record, const ElementFields& fields, uint8_t mask);

struct InputCategories {
    bool classes = false, attrs = false, style = false, hints = false, tag = false, id = false, state = false,
         moved = false, scopes = false, host = false, container = false;
    bool any() const {
        return classes || attrs || style || hints || tag || id || state || moved || scopes || host ||
               container;
    }
    // The element-input part only, as the arena's apply mask.
    static InputCategories between_elements(const ElementInputs& old, const ElementFields& now);
    uint8_t elementMask() const;
};

struct SelectorInputsChanged {
    std::vector<std::string> attributes, classes, ids;
    uint64_t state = 0;
    bool empty() const { return attributes.empty() && classes.empty() && ids.empty() && !state; }
};

struct InputDelta {
    enum class Kind : uint8_t { Unchanged, Added, Removed, Changed } kind = Kind::Unchanged;
    ElementInputs old, now; // without a record where the element is absent
    static InputDelta between(const ElementInputs& old, const ElementInputs& now);
    InputCategories categories() const;
    std::optional<SelectorInputsChanged> selector_inputs_changed() const;
};

std::vector<ChildListKey> owners_of_moved_child_lists(const InputGeneration& previous,
                                                      const InputGeneration& next);

struct HintPlan {
    std::unordered_map<uint32_t, uint16_t> hints;
    std::unordered_set<uint32_t> expandedHosts;
    void add(uint32_t index, uint16_t hint) { hints[index] |= hint; }
    uint16_t get(uint32_t index) const {
        auto it = hints.find(index);
        return it == hints.end() ? 0 : it->second;
    }
};

// The selector dependencies the invalidation consults: every cascade data that can style the
// arena's elements.
struct DependencySet {
    std::vector<const css::SelectorDependencies*> all;
    bool siblingSensitive = false; // some selector looks at siblings or at the child list
    bool hasInSubject = false, hasOutsideSubject = false, hasSiblingArgument = false;
    uint32_t siblingReachForward = 0, siblingReachBackward = 0;
    bool siblingReachBelow = false, emptyDependency = false;
    void add(const css::SelectorDependencies& d);
};

// With :has() only in subjects: the elements whose :has() a change of the element's selector
// inputs can turn (its ancestors, and with sibling arguments the earlier siblings of it and of
// each ancestor) restyle themselves.
void mark_relative_anchors(HintPlan& plan, const Arena& arena, uint32_t index, const DependencySet& deps);

// Coarse invalidation: the node and everything its change can reach through its siblings.
void mark_changed(HintPlan& plan, const Arena& arena, uint32_t index, const DependencySet& deps);
void mark_child_list_owner(HintPlan& plan, const Arena& arena, const ChildListKey& key,
                           const DependencySet& deps);
bool nth_of_dependency(const DependencySet& deps, const SelectorInputsChanged& changed);

enum class SnapshotOutcome : uint8_t { Free, Hit };
// Exact invalidation from an element's changed selector inputs (its snapshot against its current
// inputs): hints for the element, its descendants or its siblings, as the selectors see them.
SnapshotOutcome invalidate_from_snapshot(HintPlan& plan, const Arena& arena, uint32_t index,
                                         const SelectorInputsChanged& changed, const DependencySet& deps);

struct InvalidationOutcome {
    bool gaveUp = false;
    uint64_t free = 0, hit = 0, coarse = 0;
    bool rootChanged = false, rootFree = false;
    uint64_t changed = 0, added = 0, removed = 0, topology = 0;
    uint64_t classes = 0, attrs = 0, style = 0, tag = 0, id = 0, moved = 0, scopes = 0;
    std::vector<std::pair<uint64_t, unsigned>> sample; // changed node id, planned hint bits
};

// Compares two generations into a plan over the new arena. `styled` tells whether an identity had
// a computed style before (the fine path needs one); `snapshots` enables the fine path.
// `previousArena` holds the previous generation's lists (none without a previous generation).
InvalidationOutcome invalidate(const InputGeneration& previous, const Arena* previousArena,
                               const InputGeneration& next, Arena& arena, const StyleRequest& request,
                               bool snapshots, bool deviceChanged, const std::unordered_set<uint64_t>& styled,
                               const DependencySet& deps, HintPlan& plan);

} // namespace ui_web::style_engine
