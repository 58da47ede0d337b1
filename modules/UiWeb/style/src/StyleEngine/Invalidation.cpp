/*
 * Works out which elements must restyle between two style requests. build_input_generation reduces
 * a request to one record per node plus child lists keyed by their owner, and invalidate pairs
 * those records with the previous generation's by identity. Each difference becomes an InputDelta,
 * then restyle hints in a HintPlan: fine ones through the selector dependencies when the change
 * can be named as classes, ids, attributes and state, coarse ones around the element otherwise.
 * Changed child lists, unnamed elements and a device change add their hints afterwards. The arena
 * passed in must already be built from the new request, since hints are placed by its indices and
 * links.
 */
#include "StyleEngine/Invalidation.h"

#include <algorithm>

namespace ui_web::style_engine {

namespace {

// Tells whether an element is of a kind whose href makes it a link: a and area in HTML, a in SVG.
// Names are compared exactly, so the caller's localName has to be in lower case to count.
bool linkCandidate(const ElementInputs& r) {
    if (r.ns == css::kHtmlNamespace)
        return r.localName == "a" || r.localName == "area";
    return r.ns == "http://www.w3.org/2000/svg" && r.localName == "a";
}

// Keeps only the state bits inside css::kElementStateMask. Two wire values that differ only
// outside the mask still make the records differ, but then show no state change to the selectors.
uint64_t elementStateOf(uint64_t wire) {
    return wire & css::kElementStateMask;
}

// Finds where an identity's hints belong in the arena, or nullopt when the arena does not hold it.
std::optional<uint32_t> arenaIndexOf(const Arena& arena, uint64_t identity) {
    auto it = arena.indexOf(identity);
    if (!it)
        return std::nullopt;
    uint32_t index = *it;
    const ArenaNode& n = arena.nodes[index];
    if (n.kind == ArenaNode::Kind::ShadowRoot && n.host)
        return *n.host; // a shadow root stands for its host
    return index;
}

} // namespace

// Record i describes request node i: the vector gets its full size up front, and nodes without an
// id leave a default record whose node stays 0, which later loops skip. Child lists are collected
// along the way, and those with an unnamed member are dropped at the end.
InputGeneration build_input_generation(const StyleRequest& q) {
    InputGeneration g;
    static const std::vector<NodeInput> kNone;
    const auto& nodes = q.nodes ? *q.nodes : kNone;
    // A pass of its own, because a node's record needs the answer before the loop below has
    // reached the shadow root (kind 1) that makes it a host.
    std::vector<uint8_t> isHost(nodes.size(), 0);
    for (const NodeInput& n : nodes)
        if (n.kind == 1 && n.parent >= 0 && static_cast<size_t>(n.parent) < nodes.size())
            isHost[static_cast<size_t>(n.parent)] = 1;
    std::unordered_map<int64_t, uint64_t> scopedDigests;
    if (q.sheets) {
        // The sheets of one scope feed one hasher in request order, so a record can tell that its
        // scoped CSS changed by comparing a single number. Sheets with a negative scope belong to
        // no node and are left out here.
        std::unordered_map<int64_t, StyleHasher> hashers;
        for (const SheetInput& s : *q.sheets)
            if (s.scope >= 0)
                hashers[s.scope].writeText(s.css);
        for (auto& [scope, h] : hashers)
            scopedDigests[scope] = h.finish();
    }
    g.records.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const NodeInput& n = nodes[i];
        // A parent counts only when it comes earlier in the request. A node naming itself or a
        // later node as parent gets no key and so joins no child list.
        bool validParent = n.parent >= 0 && static_cast<size_t>(n.parent) < i;
        std::optional<ChildListKey> key;
        if (n.parent < 0) {
            key = ChildListKey{ChildListKey::Kind::Document, 0};
        } else if (validParent) {
            const NodeInput& p = nodes[static_cast<size_t>(n.parent)];
            if (p.kind == 1) {
                // A shadow root's children are keyed by the host's id, so the root itself needs no
                // id. The ShadowRoot kind keeps that list apart from the host's own children,
                // which have the same id under the Element kind.
                bool hostKnown = p.parent >= 0 && static_cast<size_t>(p.parent) < nodes.size();
                uint64_t host = hostKnown ? nodes[static_cast<size_t>(p.parent)].nodeId : 0;
                if (host)
                    key = ChildListKey{ChildListKey::Kind::ShadowRoot, host};
            } else if (p.nodeId) {
                key = ChildListKey{ChildListKey::Kind::Element, p.nodeId};
            }
        }
        // Must come before the unnamed nodes are skipped, so that custom states on an element
        // without an id are noted as well.
        if (!n.customStates.empty())
            g.customStates = true;
        // An unnamed node cannot be paired with its earlier self, so it is counted instead of
        // recorded, with its parent and child list noted. An unnamed shadow root is passed over
        // without counting, as its host's id stands for it.
        if (n.nodeId == 0) {
            if (n.kind == 1)
                continue;
            ++g.unnamed;
            g.unnamedParents.insert(n.parent);
            if (key)
                g.leftOut.insert(*key);
            continue;
        }
        NodeInputRecord& r = g.records[i];
        // The slot is kept by node id, not by request index: indices shift when nodes are
        // inserted, and the comparison would then report a change where there was none.
        if (n.assignedSlot && *n.assignedSlot < nodes.size())
            r.rareInputs().assignedSlot = nodes[*n.assignedSlot].nodeId;
        if (!n.fields.style.empty())
            r.rareInputs().style = n.fields.style;
        if (!n.fields.hints.empty())
            r.rareInputs().hints = n.fields.hints;
        r.childListKey = key;
        r.namespaceGiven = n.namespaceURI.has_value();
        r.state = n.fields.state;
        // Scopes are request indices, so only the node a scope names finds a digest. 0 stands for
        // no scoped sheets.
        auto digest = scopedDigests.find(static_cast<int64_t>(i));
        r.scopedSheetsDigest = digest == scopedDigests.end() ? 0 : digest->second;
        r.isHost = isHost[i];
        r.slotHasAssignedNodes = n.slotHasAssignedNodes;
        r.kind = n.kind;
        // The arena puts its document node at 0, so request node 4 is arena node 5. This also
        // leaves 0 free to mark a record that was not filled in.
        r.node = static_cast<uint32_t>(i + 1);
        if (key)
            g.childLists[*key].push_back(n.nodeId);
        ++g.named;
    }
    // A list holding an unnamed element would compare as equal although that element was replaced.
    // Its key stays in leftOut, which reports the owner as moved on each comparison. The erase
    // waits until here because named siblings may add to the list after the unnamed one was met.
    for (const ChildListKey& k : g.leftOut)
        g.childLists.erase(k);
    return g;
}

// Brings a record up to date with an element's new fields for the categories in the mask, touching
// only what the record itself holds: style, hints and state. An empty style or hints value is
// written only where a rare part exists already, to clear the old value without allocating one; a
// rare part left empty is dropped at the end.
void patch_input_record(NodeInputRecord& r, const ElementFields& f, uint8_t mask) {
    if ((mask & CategoryStyle) && (r.rare || !f.style.empty()))
        r.rareInputs().style = f.style;
    if ((mask & CategoryHints) && (r.rare || !f.hints.empty()))
        r.rareInputs().hints = f.hints;
    if (mask & CategoryState)
        r.state = f.state;
    r.dropEmptyRare();
}

// Compares an element's kept inputs with newly sent fields. When the old inputs are not known,
// each category compared here is reported as changed, so nothing is skipped for lack of something
// to compare. Tag, child list, scope and host changes are not looked for.
InputCategories InputCategories::between_elements(const ElementInputs& old, const ElementFields& now) {
    InputCategories c;
    if (!old.known()) {
        c.classes = c.attrs = c.style = c.hints = c.id = c.state = c.container = true;
        return c;
    }
    c.classes = !(*old.classes == now.classes);
    c.attrs = !(*old.attributes == now.attrs);
    c.style = old.record->style() != now.style;
    c.hints = old.record->hints() != now.hints;
    c.id = *old.id != now.id;
    c.state = old.record->state != now.state;
    c.container = *old.container != now.container;
    return c;
}

// Packs the flags into InputCategory bits: classes and state together give 1 | 64 = 65. The tag,
// moved, scopes and host flags have no part in the result.
uint8_t InputCategories::elementMask() const {
    return static_cast<uint8_t>((classes ? CategoryClasses : 0) | (attrs ? CategoryAttributes : 0) |
                                (style ? CategoryStyle : 0) | (hints ? CategoryHints : 0) |
                                (id ? CategoryId : 0) | (state ? CategoryState : 0) |
                                (container ? CategoryContainer : 0));
}

namespace {

// Unknown inputs never count as the same, which makes the delta Changed and leads on to the widest
// treatment. The short record fields are compared before the strings and lists, so many
// differences are found early.
bool sameInputs(const ElementInputs& a, const ElementInputs& b) {
    if (!a.known() || !b.known())
        return false;
    const NodeInputRecord& x = *a.record;
    const NodeInputRecord& y = *b.record;
    return x.kind == y.kind && x.state == y.state && x.childListKey == y.childListKey &&
           x.isHost == y.isHost && x.slotHasAssignedNodes == y.slotHasAssignedNodes &&
           x.scopedSheetsDigest == y.scopedSheetsDigest && x.namespaceGiven == y.namespaceGiven &&
           x.assignedSlot() == y.assignedSlot() && x.style() == y.style() && x.hints() == y.hints() &&
           a.localName == b.localName && a.ns == b.ns && a.hasText == b.hasText && *a.id == *b.id &&
           *a.classes == *b.classes && *a.attributes == *b.attributes && *a.customStates == *b.customStates &&
           *a.container == *b.container;
}

} // namespace

// The kind follows from which sides have a record; contents are compared only when both do. A
// default ElementInputs therefore stands for an element absent on that side.
InputDelta InputDelta::between(const ElementInputs& old, const ElementInputs& now) {
    InputDelta d;
    d.old = old;
    d.now = now;
    if (!old.record && !now.record)
        d.kind = Kind::Unchanged;
    else if (!old.record)
        d.kind = Kind::Added;
    else if (!now.record)
        d.kind = Kind::Removed;
    else
        d.kind = sameInputs(old, now) ? Kind::Unchanged : Kind::Changed;
    return d;
}

// Splits a Changed delta into what changed; other kinds yield no categories. If either side's
// inputs are not known, each category is set, including the structural ones that make invalidate
// take its coarse path.
InputCategories InputDelta::categories() const {
    InputCategories c;
    if (kind != Kind::Changed)
        return c;
    if (!old.known() || !now.known()) {
        c.classes = c.attrs = c.style = c.hints = c.tag = c.id = c.state = c.moved = c.scopes = c.host =
            c.container = true;
        return c;
    }
    const NodeInputRecord& a = *old.record;
    const NodeInputRecord& b = *now.record;
    c.classes = !(*old.classes == *now.classes);
    c.attrs = !(*old.attributes == *now.attributes);
    c.style = a.style() != b.style();
    c.hints = a.hints() != b.hints();
    // An explicit namespace and an implied one count as different tags even where the resulting
    // namespace is equal.
    c.tag = old.localName != now.localName || a.kind != b.kind || a.namespaceGiven != b.namespaceGiven ||
            old.ns != now.ns;
    c.id = *old.id != *now.id;
    c.state = a.state != b.state;
    // Text appearing or going away counts as a move, because like a child list change it can alter
    // what structural selectors such as :empty match.
    c.moved = a.childListKey != b.childListKey || old.hasText != now.hasText ||
              a.slotHasAssignedNodes != b.slotHasAssignedNodes;
    c.scopes = a.assignedSlot() != b.assignedSlot() || a.scopedSheetsDigest != b.scopedSheetsDigest;
    c.host = a.isHost != b.isHost;
    c.container = *old.container != *now.container;
    return c;
}

// Names the changed selector inputs so they can be looked up in the dependencies. The two special
// answers differ: an empty result means nothing selectors read has changed, while nullopt means
// the change cannot be put in these terms and the caller must mark coarsely.
std::optional<SelectorInputsChanged> InputDelta::selector_inputs_changed() const {
    if (kind == Kind::Added || kind == Kind::Removed)
        return std::nullopt;
    SelectorInputsChanged out;
    if (kind == Kind::Unchanged)
        return out;
    // Inputs not known can have changed in any way.
    if (!old.known() || !now.known())
        return std::nullopt;
    const auto& aClasses = old.classes->items();
    const auto& bClasses = now.classes->items();
    const auto& aAttributes = old.attributes->items();
    const auto& bAttributes = now.attributes->items();
    // The exclusive or leaves the bits that flipped: 0101 against 0110 gives 0011, if the mask
    // covers those bits.
    out.state = elementStateOf(old.record->state) ^ elementStateOf(now.record->state);
    // Both ids are listed, since rules for the old one stop matching and rules for the new one
    // start. An empty id names nothing and is not listed.
    if (*old.id != *now.id) {
        if (!old.id->empty())
            out.ids.push_back(*old.id);
        if (!now.id->empty())
            out.ids.push_back(*now.id);
    }
    if (aClasses != bClasses) {
        // Collects the classes found on one side only: from "a b" to "b c" the result is a and c.
        // The unchanged b cannot alter a class match.
        for (const auto& c : aClasses)
            if (std::find(bClasses.begin(), bClasses.end(), c) == bClasses.end())
                out.classes.push_back(c);
        for (const auto& c : bClasses)
            if (std::find(aClasses.begin(), aClasses.end(), c) == aClasses.end())
                out.classes.push_back(c);
        if (out.classes.empty())
            return std::nullopt; // only order or repetition changed
    }
    if (aAttributes != bAttributes) {
        using Attributes = std::vector<std::pair<std::string, std::string>>;
        auto valueOf = [](const Attributes& list, const std::string& name) -> const std::string* {
            for (const auto& [k, v] : list)
                if (k == name)
                    return &v;
            return nullptr;
        };
        // Run over both lists, so removed and added names are found as well as new values. A name
        // already listed is passed over, which keeps a changed attribute present on both sides
        // from being listed twice. Names are compared as given, and the first entry of a name
        // supplies its value.
        auto note = [&](const std::string& name) {
            if (std::find(out.attributes.begin(), out.attributes.end(), name) != out.attributes.end())
                return;
            const std::string* x = valueOf(aAttributes, name);
            const std::string* y = valueOf(bAttributes, name);
            if ((x == nullptr) != (y == nullptr) || (x && *x != *y))
                out.attributes.push_back(name);
        };
        for (const auto& [k, v] : aAttributes)
            note(k);
        for (const auto& [k, v] : bAttributes)
            note(k);
        // The lists differ but no name has a different value, as when the attributes were only
        // reordered. There is no name to look up, so the caller falls back to coarse marking.
        if (out.attributes.empty())
            return std::nullopt;
        // An href can turn a link on or off or change its target, which link pseudo-classes see
        // without naming the attribute. A lookup under "href" would not find those selectors. Both
        // sides are tested because the tag may have changed too.
        for (const auto& name : out.attributes)
            if (css::equalsIgnoringAsciiCase(name, "href") && (linkCandidate(old) || linkCandidate(now)))
                return std::nullopt;
    }
    return out;
}

// Lists the owners whose children were added, removed, reordered, or could not be compared. A key
// comes out once at most: leftOut keys were erased from next.childLists, and the last loop passes
// over keys found in either.
std::vector<ChildListKey> owners_of_moved_child_lists(const InputGeneration& previous,
                                                      const InputGeneration& next) {
    std::vector<ChildListKey> out;
    for (const auto& [key, list] : next.childLists) {
        auto it = previous.childLists.find(key);
        if (it == previous.childLists.end() || it->second != list)
            out.push_back(key);
    }
    for (const ChildListKey& key : next.leftOut)
        out.push_back(key);
    for (const auto& [key, list] : previous.childLists)
        if (!next.childLists.count(key) && !next.leftOut.count(key))
            out.push_back(key);
    return out;
}

// Folds one sheet set's dependencies into the summary: flags are joined and sibling reaches take
// the larger value. Only the address of d is kept, so it must outlive this set.
void DependencySet::add(const css::SelectorDependencies& d) {
    all.push_back(&d);
    hasInSubject |= d.hasInSubject, hasOutsideSubject |= d.hasOutsideSubject,
        hasSiblingArgument |= d.hasSiblingArgument;
    siblingReachForward = std::max(siblingReachForward, d.siblingReachForward);
    siblingReachBackward = std::max(siblingReachBackward, d.siblingReachBackward);
    siblingReachBelow |= d.siblingReachBelow, emptyDependency |= d.emptyDependency;
    // Set as soon as one selector looks at siblings or the child list. The marking functions use
    // it to decide between a node's own subtree and its parent's descendants.
    siblingSensitive |= d.structural || d.siblingCombinator || !d.siblingClasses.empty() ||
                        !d.siblingIds.empty() || !d.siblingAttributes.empty() || d.stateSibling;
}

// The coarse marking for an element whose change cannot be narrowed down. It widens from the
// node's subtree to its parent's descendants only when some selector could carry the change to
// siblings.
void mark_changed(HintPlan& plan, const Arena& arena, uint32_t index, const DependencySet& deps) {
    const ArenaNode& n = arena.nodes[index];
    if (n.parent) {
        const ArenaNode& p = arena.nodes[*n.parent];
        if (p.kind == ArenaNode::Kind::Element && p.shadowRoot) {
            // A change to one light child of a host can alter which slots its siblings land in, so
            // the host's children are marked together. The plan remembers the host: ten changed
            // children cost one walk, not ten.
            if (!plan.expandedHosts.insert(*n.parent).second)
                return;
            for (uint32_t c : p.children)
                if (arena.nodes[c].inFlatTree)
                    plan.add(c, RestyleSubtree);
            return;
        }
    }
    if (!n.inFlatTree)
        return;
    // Without selectors that look at siblings or the child list, nothing beyond the node's own
    // subtree can see the change.
    if (!deps.siblingSensitive) {
        plan.add(index, RestyleSubtree);
        return;
    }
    // The flat tree parent is used because that is the tree the hints are traversed in. A node
    // without one, such as the root, has no siblings to reach and takes the hint itself.
    if (auto parent = arena.traversal_parent_index(index))
        plan.add(*parent, RestyleDescendants);
    else
        plan.add(index, RestyleSubtree);
}

// Marks the elements whose :has() may look at this one. Matching runs upward here: a change in c
// can alter a in "a:has(b c)", and in "a:has(~ b c)" it alters an earlier sibling of c's ancestor
// b. That is why earlier siblings are walked at each element ancestor and not just at the node.
void mark_relative_anchors(HintPlan& plan, const Arena& arena, uint32_t index, const DependencySet& deps) {
    if (!deps.hasInSubject)
        return;
    auto earlierSiblings = [&](uint32_t e) {
        if (!deps.hasSiblingArgument)
            return;
        for (uint32_t s = arena.nodes[e].prevSibling; s != css::kNoElement; s = arena.nodes[s].prevSibling)
            plan.add(s, RestyleSelf);
    };
    earlierSiblings(index);
    // The anchors are ancestors in the element tree; the flat tree's (through slots and hosts) are
    // taken too, which covers a host's :has().
    for (uint32_t e = arena.parentElement(index); e != css::kNoElement; e = arena.parentElement(e)) {
        plan.add(e, RestyleSelf);
        earlierSiblings(e);
    }
    for (auto p = arena.traversal_parent_index(index); p; p = arena.traversal_parent_index(*p))
        if (arena.nodes[*p].kind == ArenaNode::Kind::Element)
            plan.add(*p, RestyleSelf);
}

// Restyles around an owner whose child list changed. For a shadow root's list the key holds the
// host's id, so the host is the owner marked.
void mark_child_list_owner(HintPlan& plan, const Arena& arena, const ChildListKey& key,
                           const DependencySet& deps) {
    // Insertions and removals reach other elements only through sibling and child-list selectors;
    // the inserted and moved nodes themselves are marked as added or changed.
    if (!deps.siblingSensitive)
        return;
    if (key.kind == ChildListKey::Kind::Document) {
        for (uint32_t c : arena.nodes[0].children)
            plan.add(c, RestyleSubtree);
        return;
    }
    // An owner that is gone from the new arena needs no hint here; its own removal shows up in the
    // list that held it.
    auto owner = arenaIndexOf(arena, key.parent);
    if (!owner || *owner == 0)
        return;
    plan.add(*owner, RestyleSubtree);
    // The owner's siblings may depend on its children as well: in "p:empty + q", giving p its
    // first child changes q.
    mark_changed(plan, arena, *owner, deps);
}

// Tells whether a change touches the "of S" part of an :nth-child(). One element joining or
// leaving S renumbers its siblings, which hints for that element alone would not reach. Class and
// id changes are also looked up as attributes, since S can contain [class] or [id].
bool nth_of_dependency(const DependencySet& deps, const SelectorInputsChanged& changed) {
    for (const css::SelectorDependencies* d : deps.all) {
        if (changed.state && d->nthOfState)
            return true;
        for (const auto& c : changed.classes)
            if (d->nthOfClasses.count(c))
                return true;
        for (const auto& i : changed.ids)
            if (d->nthOfIds.count(i))
                return true;
        for (const auto& a : changed.attributes)
            if (d->nthOfAttributes.count(css::asciiLowercase(a)))
                return true;
        if (!changed.classes.empty() && d->nthOfAttributes.count("class"))
            return true;
        if (!changed.ids.empty() && d->nthOfAttributes.count("id"))
            return true;
    }
    return false;
}

namespace {

using DescendantFeatures = css::SelectorDependencies::DescendantFeatures;

// Once whole is set it absorbs the rest, because then the complete subtree restyles and single
// features no longer narrow anything.
void mergeDescendantFeatures(DescendantFeatures& into, const DescendantFeatures& f) {
    if (into.whole)
        return;
    if (f.whole) {
        into.whole = true;
        return;
    }
    into.classes.insert(f.classes.begin(), f.classes.end());
    into.ids.insert(f.ids.begin(), f.ids.end());
    into.tags.insert(f.tags.begin(), f.tags.end());
    into.attributes.insert(f.attributes.begin(), f.attributes.end());
}

void mergeDescendantFeatures(DescendantFeatures& into,
                             const std::unordered_map<std::string, DescendantFeatures>& map,
                             const std::string& name) {
    // A name with no entry gives nothing to narrow the descendants by, so the result widens to the
    // whole subtree instead of marking none.
    auto it = map.find(name);
    if (it == map.end())
        into.whole = true;
    else
        mergeDescendantFeatures(into, it->second);
}

// One shared feature is enough, so this may pick elements that do not match in the end; they cost
// a restyle but no wrong style. Tags are tried in lower case and as given, and attribute names in
// lower case.
bool hasDescendantFeature(const ArenaNode& n, const DescendantFeatures& f) {
    if (!f.ids.empty() && !n.id.empty() && f.ids.count(n.id))
        return true;
    if (!f.classes.empty())
        for (const std::string& c : n.classes)
            if (f.classes.count(c))
                return true;
    if (!f.tags.empty() &&
        (f.tags.count(std::string(n.loweredLocalName)) || f.tags.count(std::string(n.localName))))
        return true;
    if (!f.attributes.empty())
        for (const auto& [name, value] : n.attributes)
            if (f.attributes.count(css::asciiLowercase(name)))
                return true;
    return false;
}

// Marks the descendants (through shadow roots too) that carry one of the features.
void markDescendantsWith(HintPlan& plan, const Arena& arena, uint32_t index, const DescendantFeatures& f) {
    std::vector<uint32_t> stack;
    auto pushChildren = [&](const ArenaNode& n) {
        for (uint32_t c : n.children)
            stack.push_back(c);
        if (n.shadowRoot)
            stack.push_back(*n.shadowRoot);
    };
    // Starting from the children leaves the changed element itself out; its own hint is decided
    // separately.
    pushChildren(arena.nodes[index]);
    while (!stack.empty()) {
        const ArenaNode& n = arena.nodes[stack.back()];
        stack.pop_back();
        // Only this node's hint depends on the test. The walk goes on below nodes that are outside
        // the flat tree or carry no feature, and through shadow roots.
        if (n.kind == ArenaNode::Kind::Element && n.inFlatTree && hasDescendantFeature(n, f))
            plan.add(n.index, RestyleSelf);
        pushChildren(n);
    }
}

} // namespace

// Turns named changes into the narrowest hints the dependencies allow, for the element, its
// descendants and its siblings. Free means that no dependency reads what changed, so no hint was
// added.
SnapshotOutcome invalidate_from_snapshot(HintPlan& plan, const Arena& arena, uint32_t index,
                                         const SelectorInputsChanged& changed, const DependencySet& deps) {
    // A host's shadow tree sheets match it through :host() compounds, as the subject or left of
    // their subjects, which the dependencies do not key: the host and its tree restyle.
    if (const ArenaNode& n = arena.nodes[index]; n.shadowRoot && arena.scopedCascadeData[*n.shadowRoot]) {
        plan.add(index, RestyleSubtree);
        return SnapshotOutcome::Hit;
    }
    bool self = false, descendants = false, siblings = false;
    DescendantFeatures below;
    for (const css::SelectorDependencies* d : deps.all) {
        for (const auto& c : changed.classes) {
            self |= d->selfClasses.count(c) > 0;
            // If descendantsOfClass gives class b for a changed class a, only descendants carrying
            // b are marked. Features of several changes and dependency sets add up in below, so
            // the subtree is walked once.
            if (d->ancestorClasses.count(c))
                descendants = true, mergeDescendantFeatures(below, d->descendantsOfClass, c);
            siblings |= d->siblingClasses.count(c) > 0;
        }
        for (const auto& i : changed.ids) {
            self |= d->selfIds.count(i) > 0;
            if (d->ancestorIds.count(i))
                descendants = true, mergeDescendantFeatures(below, d->descendantsOfId, i);
            siblings |= d->siblingIds.count(i) > 0;
        }
        // A class or id change can also flip selectors such as [class~="x"] or [id], so both are
        // looked up under their attribute names too. Names are put in lower case to match the
        // dependencies' keys.
        std::vector<std::string> names;
        for (const auto& a : changed.attributes)
            names.push_back(css::asciiLowercase(a));
        if (!changed.classes.empty())
            names.push_back("class");
        if (!changed.ids.empty())
            names.push_back("id");
        for (const auto& nm : names) {
            self |= d->selfAttributes.count(nm) > 0;
            if (d->ancestorAttributes.count(nm))
                descendants = true, mergeDescendantFeatures(below, d->descendantsOfAttribute, nm);
            siblings |= d->siblingAttributes.count(nm) > 0;
        }
        // State is not looked up by bit: one flipped bit brings in each state dependency.
        if (changed.state) {
            self |= d->stateSelf, siblings |= d->stateSibling;
            if (d->stateAncestor) {
                descendants = true;
                mergeDescendantFeatures(below, d->descendantsOfState);
            }
        }
    }
    if (self)
        plan.add(index, RestyleSelf);
    if (descendants && below.whole) {
        plan.add(index, RestyleSubtree);
    } else if (descendants) {
        // Only the descendants that some selector's subject can match restyle; inheritance carries
        // the rest.
        markDescendantsWith(plan, arena, index, below);
    }
    // A hint on the parent's descendants covers the siblings together with their subtrees, which a
    // selector like ".a + b c" needs.
    if (siblings) {
        if (auto parent = arena.traversal_parent_index(index))
            plan.add(*parent, RestyleDescendants);
        else
            plan.add(index, RestyleSubtree);
    }
    return self || descendants || siblings ? SnapshotOutcome::Hit : SnapshotOutcome::Free;
}

// Fills the plan with hints for what differs between the two generations and counts how the
// changes were handled. Coarse counts marked surroundings, hit counts changes that planned hints
// finely, and free those that no selector read. The plan stays filled when gaveUp is set; the
// caller decides what to do with it.
InvalidationOutcome invalidate(const InputGeneration& previous, const Arena* previousArena,
                               const InputGeneration& next, Arena& arena, const StyleRequest& q,
                               bool snapshots, bool deviceChanged, const std::unordered_set<uint64_t>& styled,
                               const DependencySet& deps, HintPlan& plan) {
    InvalidationOutcome out;
    uint32_t root = arena.rootElement();
    std::vector<std::pair<uint64_t, uint32_t>> changedIndices;
    for (const NodeInputRecord& record : next.records) {
        if (!record.node)
            continue;
        const uint64_t identity = InputGeneration::identityOf(arena, record);
        const NodeInputRecord* before = previous.find(previousArena, identity);
        InputDelta delta = InputDelta::between(before ? ElementInputs::in(previousArena, *before, identity)
                                                      : ElementInputs{},
                                               ElementInputs::in(&arena, record, identity));
        if (delta.kind == InputDelta::Kind::Unchanged)
            continue;
        // For a named shadow root this is its host's index, so a change to the root is judged and
        // marked at the host.
        auto index = arenaIndexOf(arena, identity);
        if (!index)
            continue;
        if (delta.kind == InputDelta::Kind::Added) {
            ++out.added;
            ++out.coarse;
            mark_changed(plan, arena, *index, deps);
            continue;
        }
        ++out.changed;
        InputCategories c = delta.categories();
        out.classes += c.classes, out.attrs += c.attrs, out.style += c.style || c.hints, out.tag += c.tag,
            out.id += c.id, out.moved += c.moved, out.scopes += c.scopes;
        // Fine handling needs an element in the flat tree whose identity is in styled. Identities
        // above kMaxNodeId belong to unnamed nodes and encode an arena index, so they say nothing
        // about being the same element as before.
        bool fine =
            snapshots && identity <= kMaxNodeId && arena.nodes[*index].inFlatTree && styled.count(identity);
        bool free = false;
        // A container's new size is read by what its descendants' queries and units answer.
        if (c.container)
            plan.add(*index, RestyleSubtree);
        if (!fine || c.tag || c.moved || c.scopes || c.host) {
            ++out.coarse;
            mark_changed(plan, arena, *index, deps);
        } else {
            // The style attribute and presentational hints never change what selectors match.
            if (c.style || c.hints)
                plan.add(*index, RestyleSelf);
            if (c.classes || c.attrs || c.id || c.state) {
                auto changed = delta.selector_inputs_changed();
                if (!changed || nth_of_dependency(deps, *changed)) {
                    ++out.coarse;
                    mark_changed(plan, arena, *index, deps);
                } else {
                    // The old inputs are the element's snapshot; the selector dependencies turn it into
                    // hints.
                    ArenaNode& node = arena.nodes[*index];
                    // Puts the node on the touched list, without which clear_traversal_marks would
                    // not reset the two snapshot flags set here.
                    arena.mark(*index);
                    node.hasSnapshot = true;
                    bool hit =
                        invalidate_from_snapshot(plan, arena, *index, *changed, deps) == SnapshotOutcome::Hit;
                    node.snapshotHandled = true;
                    // A change that no selector read still counts as a hit when the style
                    // attribute or hints changed with it, because RestyleSelf was planned above.
                    if (hit || c.style || c.hints) {
                        ++out.hit;
                    } else {
                        ++out.free;
                        free = true;
                    }
                }
            } else {
                ++out.hit;
            }
        }
        if (*index == root)
            out.rootChanged = true, out.rootFree = free;
        // Kept for the sample at the end: later steps may still add to these elements' hints, and
        // the sample reports the final ones.
        changedIndices.emplace_back(identity, *index);
    }
    // Removed elements have no node in the new arena to mark, so they are only counted. Their
    // effect on others comes through the changed child list of their former parent.
    if (previousArena)
        for (const NodeInputRecord& record : previous.records)
            if (record.node && !next.find(&arena, InputGeneration::identityOf(*previousArena, record)))
                ++out.removed;
    // Elements without nodeId: rematched with their siblings every time, their parents' subtrees too.
    if (next.unnamed) {
        static const std::vector<NodeInput> kNone;
        const auto& nodes = q.nodes ? *q.nodes : kNone;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].kind != 1 && nodes[i].nodeId == 0)
                mark_changed(plan, arena, static_cast<uint32_t>(i + 1), deps);
        for (int64_t parent : next.unnamedParents) {
            // Parents are request indices, one below the arena's: 3 becomes node 4. A negative one
            // is the document, which takes no hint.
            if (parent < 0 || static_cast<size_t>(parent) + 1 >= arena.nodes.size())
                continue;
            uint32_t p = static_cast<uint32_t>(parent + 1);
            if (arena.nodes[p].kind == ArenaNode::Kind::ShadowRoot && arena.nodes[p].host)
                p = *arena.nodes[p].host;
            plan.add(p, RestyleSubtree);
            mark_changed(plan, arena, p, deps);
        }
    }
    auto moved = owners_of_moved_child_lists(previous, next);
    out.topology = moved.size();
    for (const ChildListKey& key : moved)
        mark_child_list_owner(plan, arena, key, deps);
    if (deviceChanged && root != css::kNoElement)
        plan.add(root, RestyleSelf);
    for (const auto& [identity, index] : changedIndices)
        out.sample.emplace_back(identity, plan.get(index));
    // Give up when too much of the tree is unnamed, or when the root's whole subtree restyles anyway.
    size_t unnamedWeight = next.unnamed + next.unnamedParents.size() + next.leftOut.size();
    // Unnamed elements, their parents and their child lists are weighed against a quarter of the
    // elements. With 3, 2 and 2 the weight is 7: 28 exceeds 20 named plus 3 unnamed, so it gives
    // up, but not 25 plus 3.
    if (4 * unnamedWeight > next.named + next.unnamed)
        out.gaveUp = true;
    // The masked value must equal RestyleSubtree, so a root hinted with only part of it, such as
    // RestyleSelf after a device change, does not give up.
    if (root != css::kNoElement && (plan.get(root) & RestyleSubtree) == RestyleSubtree)
        out.gaveUp = true;
    return out;
}

} // namespace ui_web::style_engine
