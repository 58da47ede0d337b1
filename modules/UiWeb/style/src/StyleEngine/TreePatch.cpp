#include "StyleEngine/TreePatch.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace ui_web::style_engine {

namespace {

using css::kNoElement;

// An element a child list may hold: in the document's tree, outside shadow trees and slots (a
// host's shadow tree goes with it).
bool listedElement(const ArenaNode& n) {
    return n.kind == ArenaNode::Kind::Element && n.inFlatTree && !n.containingShadowRoot && !n.assignedSlot &&
           !n.assignedNodes() && n.parent;
}

// An element whose child list a delta may replace: one holding no shadow tree either (its children
// are assigned to slots).
bool plainElement(const ArenaNode& n) {
    return listedElement(n) && !n.shadowRoot;
}

void link(Arena& arena, std::vector<uint32_t>& children) {
    for (size_t i = 0; i < children.size(); ++i) {
        ArenaNode& c = arena.nodes[children[i]];
        c.prevSibling = i ? children[i - 1] : kNoElement;
        c.nextSibling = i + 1 < children.size() ? children[i + 1] : kNoElement;
        c.childPosition = static_cast<uint32_t>(i);
    }
}

} // namespace

std::optional<std::string> apply_tree_patch(Arena& arena, InputGeneration& generation,
                                            const std::vector<ChildListInput>& lists,
                                            const std::vector<NodeInput>& insertions,
                                            const InsertedScopes& scopes, const DependencySet& deps,
                                            HintPlan& plan, TreePatchOutcome& out) {
    if (lists.empty() && insertions.empty())
        return std::nullopt;
    // 1. Checks, nothing changed yet.
    std::unordered_map<uint64_t, size_t> inserted; // node id -> its insertion
    std::unordered_map<uint64_t, uint64_t> hosts;  // an inserted host's id -> its shadow root's
    std::unordered_map<uint64_t, size_t> assignedCount;
    // The host of the shadow tree an inserted node is in, through the insertions above it.
    auto shadowOf = [&](size_t i) -> std::optional<uint64_t> {
        for (size_t steps = 0; steps <= insertions.size(); ++steps) {
            auto up = inserted.find(static_cast<uint64_t>(insertions[i].parent));
            if (up == inserted.end() || up->second >= i)
                return std::nullopt;
            i = up->second;
            if (insertions[i].kind == 1)
                return static_cast<uint64_t>(insertions[i].parent);
        }
        return std::nullopt;
    };
    for (size_t i = 0; i < insertions.size(); ++i) {
        const NodeInput& n = insertions[i];
        if (n.nodeId > kMaxNodeId || arena.indexOf(n.nodeId) || !inserted.emplace(n.nodeId, i).second)
            return "inserts a known node";
        if (!n.customStates.empty())
            return "inserts an element with custom states";
        auto parent = inserted.find(static_cast<uint64_t>(n.parent));
        if (parent != inserted.end() && parent->second >= i)
            return "inserts an element before its parent";
        const NodeInput* p = parent != inserted.end() ? &insertions[parent->second] : nullptr;
        // A shadow root's host is an element inserted with it, holding one shadow root.
        if (n.kind == 1 && (!p || p->kind != 0 || !hosts.emplace(p->nodeId, n.nodeId).second))
            return "a shadow root of no new element, or a second one";
        const bool htmlSlot =
            n.kind == 0 && n.name == "slot" && (!n.namespaceURI || *n.namespaceURI == css::kHtmlNamespace);
        if (n.slotHasAssignedNodes && (!htmlSlot || !shadowOf(i)))
            return "assigned nodes of an element other than a shadow tree's slot";
        if (n.assignedSlot) {
            // Its slot: an earlier slot with assigned nodes, in the shadow tree of its parent.
            auto slot = inserted.find(*n.assignedSlot);
            const NodeInput* s =
                slot != inserted.end() && slot->second < i ? &insertions[slot->second] : nullptr;
            auto host = s ? shadowOf(slot->second) : std::nullopt;
            if (!s || !s->slotHasAssignedNodes || !host || *host != static_cast<uint64_t>(n.parent))
                return "an inserted element assigned to a slot outside its parent's shadow tree";
            ++assignedCount[*n.assignedSlot];
        }
    }
    for (const NodeInput& n : insertions)
        if (n.slotHasAssignedNodes && !assignedCount.count(n.nodeId))
            return "a slot with assigned nodes none of which is inserted";
    for (const auto& [host, data] : scopes)
        if (!hosts.count(host))
            return "a sheet of a shadow tree not inserted";
    std::unordered_map<uint64_t, uint32_t> parents;   // list parent id -> its index
    std::unordered_map<uint32_t, uint32_t> newParent; // an existing child -> its list's parent
    std::unordered_map<uint64_t, uint32_t> placedNew; // inserted id -> its list's parent
    for (const ChildListInput& list : lists) {
        auto p = arena.indexOf(list.parent);
        if (!p || *p == 0 || !plainElement(arena.nodes[*p]) || !generation.find(&arena, list.parent))
            return "a child list of an unknown or shadow-tree element";
        parents.emplace(list.parent, *p);
        for (uint64_t id : list.children) {
            if (auto it = inserted.find(id); it != inserted.end()) {
                if (static_cast<uint64_t>(insertions[it->second].parent) != list.parent ||
                    !placedNew.emplace(id, *p).second)
                    return "an inserted element listed under another parent";
                continue;
            }
            auto c = arena.indexOf(id);
            if (!c || *c == *p || !listedElement(arena.nodes[*c]) || !newParent.emplace(*c, *p).second)
                return "a child list holds an unknown, repeated or shadow-tree element";
        }
    }
    for (const NodeInput& n : insertions) {
        const uint64_t parent = static_cast<uint64_t>(n.parent);
        if (!inserted.count(parent) && (!parents.count(parent) || !placedNew.count(n.nodeId) || n.kind != 0))
            return "an inserted element is in no child list";
    }
    // No list parent ends up inside what it holds.
    for (const auto& [id, p] : parents) {
        size_t steps = 0;
        for (uint32_t a = p; a != 0; ++steps) {
            if (steps > arena.nodes.size())
                return "a child list makes a cycle";
            auto moved = newParent.find(a);
            a = moved != newParent.end() ? moved->second : *arena.nodes[a].parent;
        }
    }
    // What leaves the tree: the old children no list holds now, with their subtrees (less what a
    // list holds again).
    std::vector<uint32_t> removed, stack;
    std::unordered_set<uint32_t> leaving;
    for (const auto& [id, p] : parents)
        for (uint32_t c : arena.nodes[p].children)
            if (!newParent.count(c))
                stack.push_back(c);
    while (!stack.empty()) {
        uint32_t e = stack.back();
        stack.pop_back();
        const ArenaNode& n = arena.nodes[e];
        if (!leaving.insert(e).second)
            continue;
        // A host leaves with its shadow tree (no list of a shadow tree is sent, so none of it
        // stays).
        if (n.kind == ArenaNode::Kind::Document)
            return "removes the document";
        if (parents.count(n.identity))
            return "a child list of an element that leaves the tree";
        removed.push_back(e);
        for (uint32_t c : n.children)
            if (!newParent.count(c))
                stack.push_back(c);
        if (n.shadowRoot)
            stack.push_back(*n.shadowRoot);
    }
    // A moved element leaves a list that was sent, or a subtree that leaves the tree.
    for (const auto& [child, parent] : newParent) {
        const uint32_t from = *arena.nodes[child].parent;
        if (from != parent && !parents.count(arena.nodes[from].identity) && !leaving.count(from))
            return "an element moved out of a child list that was not sent";
    }
    if (arena.nodes.size() + insertions.size() >= UINT32_MAX - 2)
        return "too many nodes";
    // Removed places stay empty until a full pass: past half the arena it is due.
    if (2 * (arena.removedNodes + removed.size()) > arena.nodes.size() + insertions.size() + 8192)
        return "too many removed nodes";

    // 2. Where the lists held what before: each kept child's old neighbours.
    struct Before {
        uint32_t prev, next;
        bool moved;
    };
    std::unordered_map<uint32_t, Before> before;
    for (const auto& [child, parent] : newParent) {
        const ArenaNode& c = arena.nodes[child];
        before.emplace(child, Before{c.prevSibling, c.nextSibling, *c.parent != parent});
    }
    std::unordered_map<uint32_t, bool> wasEmpty;
    for (const auto& [id, p] : parents)
        wasEmpty.emplace(p, arena.nodes[p].children.empty() && !arena.nodes[p].hasText);
    // :has() in subjects: the anchors of what leaves or moves, seen from where it was.
    if (deps.hasInSubject) {
        for (uint32_t e : removed)
            if (!leaving.count(*arena.nodes[e].parent))
                mark_relative_anchors(plan, arena, e, deps);
        for (const auto& [child, b] : before)
            if (b.moved)
                mark_relative_anchors(plan, arena, child, deps);
    }

    // 3. Removal.
    for (uint32_t e : removed) {
        ArenaNode& n = arena.nodes[e];
        if (n.shadowRoot)
            generation.childLists.erase(ChildListKey{ChildListKey::Kind::ShadowRoot, n.identity});
        if (n.kind == ArenaNode::Kind::ShadowRoot)
            arena.scopedCascadeData[e] = nullptr;
        n.shadowRoot = n.host = n.assignedSlot = std::nullopt;
        n.rare.reset();
        if (NodeInputRecord* record = generation.find(&arena, n.identity)) {
            record->node = 0;
            record->rare.reset();
            --generation.named;
        }
        generation.childLists.erase(ChildListKey{ChildListKey::Kind::Element, n.identity});
        arena.removeIdentity(n.identity);
        n.identity = ~uint64_t(e);
        n.inFlatTree = false;
        n.children.clear();
        n.style = nullptr;
        n.pseudoStyles = {};
        arena.notePseudoStyles(e);
        if (e < arena.pseudoSent.size())
            arena.pseudoSent[e] = 0; // the client lets go of its rows with the element
        n.prevSibling = n.nextSibling = kNoElement;
        ++arena.removedNodes;
    }
    out.removed = std::move(removed);

    // 4. New elements, made as a full pass makes them.
    arena.nodes.reserve(arena.nodes.size() + insertions.size());
    const uint32_t firstNew = static_cast<uint32_t>(arena.nodes.size());
    std::unordered_map<uint64_t, uint32_t> newIndex;
    arena.scopedCascadeData.resize(arena.nodes.size() + insertions.size());
    for (const NodeInput& in : insertions) {
        const uint32_t index = static_cast<uint32_t>(arena.nodes.size());
        ArenaNode& node = arena.nodes.emplace_back();
        if (in.kind == 1) {
            // Unnamed, as a full pass has it: its children name it by its node id here alone.
            ArenaNode& host = arena.nodes[newIndex.at(static_cast<uint64_t>(in.parent))];
            node.kind = ArenaNode::Kind::ShadowRoot;
            node.localName = node.loweredLocalName = arena.nameText("");
            node.ns = css::kHtmlNamespace;
            node.index = index;
            node.identity = ~uint64_t(index);
            node.parent = node.host = host.index;
            host.shadowRoot = index;
            newIndex.emplace(in.nodeId, index);
            if (auto scope = scopes.find(static_cast<uint64_t>(in.parent)); scope != scopes.end())
                arena.scopedCascadeData[index] = scope->second.data;
            if (generation.records.size() < index)
                generation.records.resize(index);
            generation.records[index - 1] = NodeInputRecord{};
            continue;
        }
        node.kind = ArenaNode::Kind::Element;
        node.elementOrdinal = arena.ordinalCount++;
        node.localName = arena.nameText(in.name);
        node.ns =
            in.namespaceURI ? arena.namespaceText(*in.namespaceURI) : std::string_view(css::kHtmlNamespace);
        node.loweredLocalName = in.namespaceURI && *in.namespaceURI != css::kHtmlNamespace
                                    ? arena.nameText(css::asciiLowercase(in.name))
                                    : node.localName;
        node.hasText = in.hasText;
        node.index = index;
        node.identity = in.nodeId;
        node.inFlatTree = true;
        arena.apply_element_inputs(node, in.fields, 0xFF & ~CategoryTag);
        arena.addIdentity(in.nodeId, index);
        newIndex.emplace(in.nodeId, index);
        const uint64_t parentId = static_cast<uint64_t>(in.parent);
        ChildListKey key{ChildListKey::Kind::Element, parentId};
        if (auto p = newIndex.find(parentId); p != newIndex.end()) {
            ArenaNode& parent = arena.nodes[p->second];
            node.parent = p->second;
            if (parent.kind == ArenaNode::Kind::ShadowRoot) {
                node.containingShadowRoot = p->second;
                key = ChildListKey{ChildListKey::Kind::ShadowRoot, arena.nodes[*parent.host].identity};
            } else {
                node.containingShadowRoot = parent.containingShadowRoot;
            }
            if (!parent.children.empty()) {
                node.prevSibling = parent.children.back();
                arena.nodes[parent.children.back()].nextSibling = index;
            }
            node.childPosition = static_cast<uint32_t>(parent.children.size());
            parent.children.push_back(index);
            generation.childLists[key].push_back(in.nodeId);
            if (in.assignedSlot) {
                const uint32_t slot = newIndex.at(*in.assignedSlot);
                node.assignedSlot = slot;
                arena.nodes[slot].rareParts().assignedNodes->push_back(index);
            }
        } else {
            node.parent = parents.at(parentId);
            plan.add(index, RestyleSubtree);
        }
        if (generation.records.size() < index)
            generation.records.resize(index);
        if (in.slotHasAssignedNodes)
            node.rareParts().assignedNodes.emplace();
        NodeInputRecord& record = generation.records[index - 1];
        record = NodeInputRecord{};
        record.childListKey = key;
        if (in.assignedSlot)
            record.rareInputs().assignedSlot = *in.assignedSlot;
        record.slotHasAssignedNodes = in.slotHasAssignedNodes;
        if (hosts.count(in.nodeId)) {
            record.isHost = 1;
            if (auto scope = scopes.find(in.nodeId); scope != scopes.end())
                record.scopedSheetsDigest = scope->second.digest;
        }
        record.namespaceGiven = in.namespaceURI.has_value();
        record.state = in.fields.state;
        if (!in.fields.style.empty())
            record.rareInputs().style = in.fields.style;
        if (!in.fields.hints.empty())
            record.rareInputs().hints = in.fields.hints;
        record.node = index;
        ++generation.named;
        out.inserted.push_back(index);
    }
    // What the flat tree holds of the new nodes (a host's light children only through its slots),
    // and each slot's assigned nodes in their slot order, as a full pass makes them.
    for (uint32_t e = firstNew; e < arena.nodes.size(); ++e) {
        ArenaNode& n = arena.nodes[e];
        n.inFlatTree = inFlatTreeOf(arena, n);
        if (n.rare && n.rare->assignedNodes && n.rare->assignedNodes->size() > 1)
            std::stable_sort(n.rare->assignedNodes->begin(), n.rare->assignedNodes->end(),
                             [&](uint32_t a, uint32_t b) {
                                 return insertions[a - firstNew].assignedSlotOrder <
                                        insertions[b - firstNew].assignedSlotOrder;
                             });
    }
    arena.scopedCascadeData.resize(arena.nodes.size());

    // 5. The lists, and what their structural selectors reach from each place that changed.
    const uint32_t forward = deps.siblingReachForward, backward = deps.siblingReachBackward;
    const uint16_t reachHint = deps.siblingReachBelow ? RestyleSubtree : RestyleSelf;
    for (const ChildListInput& list : lists) {
        const uint32_t p = parents.at(list.parent);
        ArenaNode& parent = arena.nodes[p];
        std::vector<uint32_t> children;
        children.reserve(list.children.size());
        for (uint64_t id : list.children) {
            auto n = newIndex.find(id);
            children.push_back(n != newIndex.end() ? n->second : *arena.indexOf(id));
        }
        for (uint32_t c : children) {
            ArenaNode& child = arena.nodes[c];
            child.parent = p;
            if (NodeInputRecord* record = generation.find(&arena, child.identity))
                record->childListKey = ChildListKey{ChildListKey::Kind::Element, list.parent};
        }
        parent.children = children;
        link(arena, parent.children);
        const ChildListKey key{ChildListKey::Kind::Element, list.parent};
        if (list.children.empty())
            generation.childLists.erase(key);
        else
            generation.childLists[key] = list.children;
        const bool emptyBefore = wasEmpty.at(p);
        parent.hasText = list.hasText;
        if (deps.emptyDependency && emptyBefore != (children.empty() && !list.hasText))
            mark_changed(plan, arena, p, deps);
        const size_t count = children.size();
        std::vector<uint8_t> changed(count, 0); // 1: the place before it changed, 2: the place after
        for (size_t i = 0; i < count; ++i) {
            const uint32_t c = children[i];
            auto b = before.find(c);
            const bool fresh = b == before.end() || b->second.moved;
            if (fresh) {
                plan.add(c, RestyleSubtree);
                if (b != before.end())
                    ++out.moved;
                if (deps.hasInSubject)
                    mark_relative_anchors(plan, arena, c, deps);
            }
            if (fresh || b->second.prev != arena.nodes[c].prevSibling)
                changed[i] |= 1;
            if (fresh || b->second.next != arena.nodes[c].nextSibling)
                changed[i] |= 2;
        }
        // A change between i - 1 and i reaches i .. i + forward - 1; one between i and i + 1 reaches
        // i - backward + 1 .. i. Each child is marked once however many changes reach it.
        constexpr uint32_t all = css::SelectorDependencies::kAllSiblings;
        if (forward)
            for (size_t i = 0, marked = 0; i < count; ++i) {
                if (!(changed[i] & 1))
                    continue;
                const size_t end = forward == all ? count : std::min(count, i + size_t(forward));
                for (size_t j = std::max(i, marked); j < end; ++j)
                    plan.add(children[j], reachHint);
                marked = std::max(marked, end);
            }
        if (backward)
            for (size_t i = count, marked = count; i-- > 0;) {
                if (!(changed[i] & 2))
                    continue;
                const size_t start = backward == all || i + 1 < backward ? 0 : i + 1 - backward;
                for (size_t j = std::min(i + 1, marked); j-- > start;)
                    plan.add(children[j], reachHint);
                marked = std::min(marked, start);
            }
    }
    return std::nullopt;
}

} // namespace ui_web::style_engine
