/*
 * Walks style sheets and files their selectors into buckets by the id, class, tag or attribute of
 * the subject compound, collecting layers, keyframes, font faces and registered properties on the
 * way. It also notes, sheet by sheet, which element changes the selectors depend on. addSheet
 * gathers entries in filed_; finish files them and ranks their layers, after which insertSheet and
 * removeSheet change the result in place. The vectors sheets, sheetRanks_, sheetTags_ and
 * dependencies run in parallel and must change together. A sheet's rank in the upper half of a
 * rule's order leads back to its sheet.
 */
#include "CSS/Cascade/CascadeData.h"

#include <algorithm>
#include <functional>
#include <future>
#include <iterator>
#include <system_error>
#include <thread>

namespace ui_web::css {

// Finds the child of that name or appends one. Layers are thus created in the order their names
// are first met, which is the order ranksByKey walks them in.
uint32_t LayerTree::child(uint32_t parent, const std::string& part) {
    for (uint32_t c : nodes_[parent].children)
        if (nodes_[c].name == part)
            return c;
    Node node;
    node.name = part;
    // Parts are joined by a byte no name holds (names are identifiers).
    node.path = parent ? nodes_[parent].path + '\x02' + part : part;
    // A path met before gets its old key back, and a new path takes the next number. Keys outlive
    // the nodes, so filed rules can refer to a layer by key while the tree is rebuilt.
    node.key = keys_.try_emplace(node.path, static_cast<uint32_t>(keys_.size())).first->second;
    nodes_.push_back(std::move(node));
    const auto id = static_cast<uint32_t>(nodes_.size() - 1);
    // The parent is looked up by index again because push_back may have moved the nodes.
    nodes_[parent].children.push_back(id);
    return id;
}

// Returns the node for a possibly dotted name, creating what is absent. An anonymous layer gets
// the same path on a later walk of its sheet if the counter starts at 0 again and the rules are
// visited in the same order.
uint32_t LayerTree::layerFor(uint32_t parent, const std::string& name, uint64_t sheetTag,
                             uint32_t& anonymous) {
    // An anonymous layer: a new one each time, named by its sheet and its place in it.
    if (name.empty())
        return child(parent, "\x01" + std::to_string(sheetTag) + ':' + std::to_string(anonymous++));
    uint32_t current = parent;
    size_t start = 0;
    // For "a.b" the first round takes "a" and the second "b"; start then lies past the end and the
    // loop stops.
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        current = child(current, name.substr(start, dot - start));
        start = dot + 1;
    }
    return current;
}

// Leaves just the root. keys_ is kept, so a layer declared again under the same path gets its old
// key and the layerKey of filed rules stays valid.
void LayerTree::clearLayers() {
    nodes_.assign(1, Node{});
}

// Numbers the nodes as the walk leaves them. With layers a, a.b and c, the ranks are a.b 0, a 1, c
// 2 and the root 3. A key whose layer is not in the tree at present keeps UINT32_MAX.
std::vector<uint32_t> LayerTree::ranksByKey() const {
    // A layer's sublayers precede its own rules; unlayered rules (the root) come last.
    std::vector<uint32_t> out(keys_.size(), UINT32_MAX);
    uint32_t next = 0;
    std::vector<std::pair<uint32_t, size_t>> stack{{0, 0}};
    while (!stack.empty()) {
        auto& [node, at] = stack.back();
        if (at < nodes_[node].children.size()) {
            // The child is copied and the position advanced before emplace_back, since that call
            // may move the stack and leave node and at dangling.
            uint32_t c = nodes_[node].children[at++];
            stack.emplace_back(c, 0);
            continue;
        }
        out[nodes_[node].key] = next++;
        stack.pop_back();
    }
    return out;
}

// Ranks of live nodes run from 0 to the node count less one without gaps, so each indexes out
// directly. The root comes last.
std::vector<std::string> LayerTree::orderedPaths() const {
    std::vector<uint32_t> ranks = ranksByKey();
    std::vector<std::string> out(nodes_.size());
    for (const Node& node : nodes_)
        out[ranks[node.key]] = node.path;
    return out;
}

namespace {

// Ranks of sheets filed in order are this far apart, so that about twelve sheets put in one after
// another at the same place still find a rank between their neighbours'.
constexpr uint32_t kRankGap = 1u << 12;

} // namespace

// Gathers the sheet's rules without filing them, so finish must follow the last call. Entries
// point into the sheet's rules, and the shared pointer kept in sheets is what holds those alive.
void CascadeData::addSheet(std::shared_ptr<const StyleSheet> sheet, const Device& device, uint64_t owner) {
    const uint32_t last = sheetRanks_.empty() ? 0 : sheetRanks_.back();
    // Ranks rise by 4096, starting at 4096, so there is room before the first sheet too. Near the
    // 32-bit limit the step shrinks to what is left.
    const uint32_t rank = last + std::min(kRankGap, std::max<uint32_t>(UINT32_MAX - last, 1));
    sheets.push_back(sheet);
    sheetRanks_.push_back(rank);
    sheetTags_.push_back(nextTag_++);
    dependencies.push_back(std::make_unique<SelectorDependencies>());
    // Scope and :has() notes go straight here during the walk. The set is held by its own pointer,
    // so its address stays the same when the vector grows.
    noting_ = dependencies.back().get();
    // Kept for rewalkSheets, which evaluates the media queries of the sheets again without being
    // handed a device.
    device_ = device;
    // Most of a long sheet's rules are style rules of one selector.
    filed_.reserve(filed_.size() + sheet->rules.size());
    beginSheet(sheetTags_.back(), rank, owner);
    addRules(sheet->rules, *sheet, device, 0);
    owner_ = 0;
}

// Must run before a sheet's rules are added. Resetting the anonymous counter makes layer paths
// repeatable, and resetting order_ numbers the rules from 0 within the sheet's rank.
void CascadeData::beginSheet(uint64_t tag, uint64_t rank, uint64_t owner) {
    sheetTag_ = tag;
    anonymous_ = 0;
    owner_ = owner;
    rank_ = rank;
    order_ = 0;
}

// Keeps pointers into the sheet. A later @keyframes or @property of the same name replaces the
// earlier one, so the order in which sheets are walked decides which one counts.
void CascadeData::registerRule(const CssRule& rule, const StyleSheet& sheet) {
    switch (rule.type) {
    case CssRule::Type::FontFace:
        fontFaces.push_back(FontFaceEntry{&rule, &sheet});
        break;
    case CssRule::Type::Keyframes:
        keyframes[rule.name] = &rule;
        break;
    case CssRule::Type::Property: {
        RegisteredProperty entry;
        for (const Declaration& d : rule.descriptors) {
            if (d.name == "inherits")
                entry.inherits = trimWhitespace(d.value)[0].token.isIdent("true");
            else if (d.name == "initial-value")
                entry.initial = d.rawValue;
        }
        // Replaces the whole entry, so a descriptor absent from the later rule falls back to its
        // default and is not inherited from the earlier rule.
        registeredProperties[rule.name] = std::move(entry);
        break;
    }
    default:
        break;
    }
}

// Must create the same layers in the same order as addRules. If the two walks drifted apart, the
// anonymous counters would differ and rules would be filed under keys of other layers.
void CascadeData::declareRules(const std::vector<CssRule>& rules, const StyleSheet& sheet,
                               const Device& device, uint32_t layer) {
    // The walk addRules makes, without the style rules.
    for (const CssRule& rule : rules) {
        switch (rule.type) {
        case CssRule::Type::Media:
            if (evaluateMediaQueryList(rule.condition, device))
                declareRules(rule.children, sheet, device, layer);
            break;
        case CssRule::Type::Supports:
            if (rule.supported)
                declareRules(rule.children, sheet, device, layer);
            break;
        case CssRule::Type::Layer:
            declareRules(rule.children, sheet, device, layerFor(layer, rule.layerNames.front()));
            break;
        case CssRule::Type::LayerStatement:
            for (const std::string& name : rule.layerNames)
                layerFor(layer, name);
            break;
        // Neither scope nor container conditions limit what is registered here, so the children
        // are walked regardless.
        case CssRule::Type::Scope:
        case CssRule::Type::Container:
            declareRules(rule.children, sheet, device, layer);
            break;
        default:
            registerRule(rule, sheet);
            break;
        }
    }
}

// Rebuilds the layer tree and the registries from the sheets in their current order. The filed
// rules are touched just when a rank in use has changed, which keeps a plain insertion or removal
// cheap.
void CascadeData::rewalkSheets() {
    // Starts from an empty tree because a sheet put in or taken out in the middle can change which
    // name is met first.
    layers_.clearLayers();
    keyframes.clear();
    fontFaces.clear();
    registeredProperties.clear();
    for (size_t i = 0; i < sheets.size(); ++i) {
        sheetTag_ = sheetTags_[i];
        anonymous_ = 0;
        declareRules(sheets[i]->rules, *sheets[i], device_, 0);
    }
    std::vector<uint32_t> ranks = layers_.ranksByKey();
    bool moved = false;
    // Keys are not removed, so ranks is at least as long as the old list. A layer that has gone
    // now reads UINT32_MAX and counts as moved. Adding one layer raises the root's rank too, so
    // unlayered rules have to be renumbered as well.
    for (size_t k = 0; k < rankByKey_.size() && !moved; ++k)
        moved = rankByKey_[k] != UINT32_MAX && rankByKey_[k] != ranks[k];
    if (moved) {
        auto rerank = [&](std::vector<RuleEntry>& entries) {
            // layerKey is the lasting name of the layer; layer is its rank for the moment and is
            // derived from it.
            for (RuleEntry& e : entries)
                e.layer = ranks[e.layerKey];
            rerankedCount += entries.size();
        };
        for (auto* bucket : {&byId, &byClass, &byTag, &byAttribute})
            for (auto& [key, entries] : *bucket)
                rerank(entries);
        rerank(universal);
        rerank(hostRules);
        rerank(slottedRules);
    }
    // Stored after the comparison above, which needs the old ranks.
    rankByKey_ = std::move(ranks);
}

// Walks the sheets in a throwaway object to learn the layer order without filing a rule. The tags
// must be those the sheets were given elsewhere for the paths of anonymous layers to agree.
std::vector<std::string> CascadeData::layerOrder(const std::vector<const StyleSheet*>& list,
                                                 const std::vector<uint64_t>& tags, const Device& device) {
    CascadeData walk;
    for (size_t i = 0; i < list.size(); ++i) {
        walk.sheetTag_ = tags[i];
        walk.anonymous_ = 0;
        walk.declareRules(list[i]->rules, *list[i], device, 0);
    }
    return walk.layers_.orderedPaths();
}

// Adds a sheet to a finished cascade without refiling the others. A false result is returned
// before anything has changed, and the caller then has to build the cascade anew.
bool CascadeData::insertSheet(size_t at, std::shared_ptr<const StyleSheet> sheet, const Device& device,
                              uint64_t owner) {
    // The @container conditions of sheets taken out stay until a build, and so do the keys of
    // their anonymous layers: past this many, build.
    constexpr size_t kMaxContainerConditions = 4096, kMaxLayerKeys = 4096;
    if (!finished_ || at > sheets.size() || containerConditions_.size() > kMaxContainerConditions ||
        layers_.keyCount() > kMaxLayerKeys)
        return false;
    // Takes the middle between the neighbours' ranks: between 4096 and 8192 the new sheet gets
    // 6144. At the end it gets 4096 above the last one, the step addSheet uses. The sums are in 64
    // bits so that they cannot wrap.
    const uint64_t before = at ? sheetRanks_[at - 1] : 0;
    const uint64_t after =
        at < sheetRanks_.size() ? sheetRanks_[at] : std::min<uint64_t>(before + 2 * kRankGap, UINT32_MAX);
    // No whole number lies between the two ranks, and giving the sheet a neighbour's rank would
    // mix their rules up.
    if (after <= before + 1)
        return false;
    const uint32_t rank = static_cast<uint32_t>(before + (after - before) / 2);
    const auto place = static_cast<std::ptrdiff_t>(at);
    // All four vectors take the new sheet at the same index, as later lookups go from a rank's
    // position to the other vectors.
    sheets.insert(sheets.begin() + place, sheet);
    sheetRanks_.insert(sheetRanks_.begin() + place, rank);
    sheetTags_.insert(sheetTags_.begin() + place, nextTag_++);
    dependencies.insert(dependencies.begin() + place, std::make_unique<SelectorDependencies>());
    noting_ = dependencies[at].get();
    device_ = device;
    // The new order and registries first; the sheet's rules then find their layers made.
    rewalkSheets();
    // Resets the anonymous counter that the walk above left at the last sheet's count, so this
    // sheet's anonymous layers resolve to the nodes just made for them.
    beginSheet(sheetTags_[at], rank, owner);
    // rewalkSheets has already registered this sheet's font faces, keyframes and properties; doing
    // so again would list each font face twice.
    registering_ = false;
    addRules(sheet->rules, *sheet, device, 0);
    registering_ = true;
    owner_ = 0;
    // finish does not run again for an inserted sheet, so its entries get their layer ranks here,
    // before they are copied into the buckets.
    for (RuleEntry& entry : filed_)
        entry.layer = rankByKey_[entry.layerKey];
    fileAndNoteRules();
    return true;
}

// Takes a sheet's rules out by rank and rebuilds what cannot be subtracted. An index past the end
// does nothing.
void CascadeData::removeSheet(size_t at) {
    if (at >= sheets.size())
        return;
    const uint64_t rank = sheetRanks_[at];
    auto unfile = [&](std::vector<RuleEntry>& entries) {
        // The upper 32 bits of order hold the rank, which no other sheet shares, so this picks out
        // exactly the rules of this sheet.
        const size_t gone =
            std::erase_if(entries, [rank](const RuleEntry& e) { return e.order >> 32 == rank; });
        ruleCount -= gone;
        unfiledCount += gone;
    };
    for (auto* bucket : {&byId, &byClass, &byTag, &byAttribute})
        for (auto it = bucket->begin(); it != bucket->end();) {
            unfile(it->second);
            // A bucket left empty is dropped from the map, and erase hands back the next iterator,
            // since the old one is no longer valid.
            it = it->second.empty() ? bucket->erase(it) : std::next(it);
        }
    unfile(universal);
    unfile(hostRules);
    unfile(slottedRules);
    // The sheet may be freed here, so its rule entries have to be gone by now. The registries
    // still point into it until rewalkSheets clears them, and nothing reads them in between.
    sheets.erase(sheets.begin() + static_cast<std::ptrdiff_t>(at));
    sheetRanks_.erase(sheetRanks_.begin() + static_cast<std::ptrdiff_t>(at));
    sheetTags_.erase(sheetTags_.begin() + static_cast<std::ptrdiff_t>(at));
    dependencies.erase(dependencies.begin() + static_cast<std::ptrdiff_t>(at));
    rewalkSheets();
    // Every selector with :has() marks its sheet's dependencies so.
    usesHas = false;
    for (const auto& d : dependencies)
        usesHas |= d->hasInSubject || d->hasOutsideSubject;
}

namespace {

// Where a selector's :has() sit: all of them plain simple selectors of its subject compound, or
// not; and whether an argument looks at later siblings.
struct HasPlacement {
    bool subjectOnly = true, siblingArgument = false;
};

// Assumes the best and looks for counterexamples. .a:has(> .b) is subject only, .a:has(.b) .c is
// not, and .a:has(+ .b) looks at siblings.
HasPlacement hasPlacement(const ComplexSelector& selector) {
    HasPlacement out;
    if (selector.usesHost || selector.slottedArgument)
        out.subjectOnly = false;
    for (size_t k = 0; k < selector.compounds.size(); ++k)
        for (const SimpleSelector& s : selector.compounds[k].simples) {
            if (!s.argument)
                continue;
            for (const ComplexSelector& inner : *s.argument) {
                // A :has() inside another pseudo-class's argument is not a plain simple selector
                // of the subject, whichever compound it sits in.
                if (inner.usesHas)
                    out.subjectOnly = false;
                if (s.type != SimpleSelector::Type::PseudoClass || s.pseudo != PseudoClass::Has)
                    continue;
                // Another compound follows, so this :has() sits on an ancestor or a sibling of the
                // subject.
                if (k + 1 < selector.compounds.size())
                    out.subjectOnly = false;
                bool sibling = inner.leadingCombinator == Combinator::NextSibling ||
                               inner.leadingCombinator == Combinator::SubsequentSibling;
                // A sibling combinator deeper in the argument counts too, as in :has(.a + .b).
                for (const Compound& c : inner.compounds)
                    sibling |= c.combinator == Combinator::NextSibling ||
                               c.combinator == Combinator::SubsequentSibling;
                out.siblingArgument |= sibling;
            }
        }
    return out;
}

// How far along its parent's child list a change reaches for one selector (see
// SelectorDependencies::siblingReachForward).
struct SiblingReach {
    // forward counts the siblings after a change that it can affect and backward those before it,
    // where kAllSiblings means no limit. below says that descendants of those siblings are
    // affected as well.
    uint32_t forward = 0, backward = 0;
    bool below = false, empty = false;
};

// Adds without wrapping: a sum that would pass kAllSiblings stops there, and once a reach is
// unlimited it stays so.
uint32_t addReach(uint32_t a, uint32_t b) {
    constexpr uint32_t all = SelectorDependencies::kAllSiblings;
    return a == all || b == all || a > all - b ? all : a + b;
}

SiblingReach siblingReachOf(const ComplexSelector& selector, int depth) {
    constexpr uint32_t all = SelectorDependencies::kAllSiblings;
    SiblingReach r;
    // Past the depth the other notes stop at, anything can be reached.
    if (depth > 8)
        return {all, all, true, true};
    const size_t last = selector.compounds.size();
    for (size_t k = 0; k < last; ++k) {
        // What the compound's own pseudo-classes reach from its element.
        uint32_t forward = 0, backward = 0;
        bool below = false;
        for (const SimpleSelector& s : selector.compounds[k].simples) {
            if (s.type != SimpleSelector::Type::PseudoClass)
                continue;
            switch (s.pseudo) {
            // These count from the start of the list, so adding or removing a child shifts the
            // result for the siblings after it.
            case PseudoClass::NthChild:
            case PseudoClass::NthOfType:
            case PseudoClass::FirstOfType:
                forward = all;
                break;
            // These count from the end, so the siblings before the change are the ones affected.
            case PseudoClass::NthLastChild:
            case PseudoClass::NthLastOfType:
            case PseudoClass::LastOfType:
                backward = all;
                break;
            case PseudoClass::OnlyOfType:
                forward = backward = all;
                break;
            // An element put in first takes the match from the one right after it, hence a reach
            // of one.
            case PseudoClass::FirstChild:
                forward = std::max<uint32_t>(forward, 1);
                break;
            case PseudoClass::LastChild:
                backward = std::max<uint32_t>(backward, 1);
                break;
            case PseudoClass::OnlyChild:
                forward = std::max<uint32_t>(forward, 1), backward = std::max<uint32_t>(backward, 1);
                break;
            case PseudoClass::Empty:
                r.empty = true;
                break;
            default:
                break;
            }
            // Arguments (:is, :not, :where, :nth-child(of S)) match at this compound's element.
            if (s.argument && s.pseudo != PseudoClass::Has)
                for (const ComplexSelector& inner : *s.argument) {
                    // The argument is matched at the same element, so its reach is combined by
                    // maximum and not added on top.
                    SiblingReach in = siblingReachOf(inner, depth + 1);
                    forward = std::max(forward, in.forward), backward = std::max(backward, in.backward);
                    below |= in.below, r.empty |= in.empty;
                }
        }
        // The combinators between the compound and the subject: the siblings it sits before the
        // subject (or the subject's ancestor) by, and whether an ancestor's compound it is.
        uint32_t offset = 0;
        // Counts sibling combinators until the first descendant or child combinator. Those further
        // on belong to later compounds, which get a turn of their own in the outer loop.
        bool run = true;
        for (size_t j = k + 1; j < last; ++j) {
            Combinator c = selector.compounds[j].combinator;
            if (c == Combinator::Descendant || c == Combinator::Child)
                below = true, run = false;
            else if (run && c == Combinator::NextSibling)
                offset = addReach(offset, 1);
            else if (run && c == Combinator::SubsequentSibling)
                offset = all;
        }
        // The subject stands offset siblings after this compound's element, so the two distances
        // add up. A reach of 1 from :first-child and one + combinator give 2.
        if (offset != 0) {
            forward = forward ? addReach(offset, forward) : offset;
            // A sibling's place counted from the end moves with changes after the subject too.
            if (backward)
                backward = all;
        }
        // Descendants matter just under a sibling that is reached, so below is dropped when this
        // compound reaches none.
        if (!forward && !backward)
            continue;
        r.forward = std::max(r.forward, forward), r.backward = std::max(r.backward, backward);
        r.below |= below;
    }
    return r;
}

// Adds one selector's reach to the sheet's totals by maximum. A scope root or limit decides the
// match for whole subtrees, so for those a reach of any size is widened to all siblings and their
// descendants.
void noteSiblingReach(SelectorDependencies& d, const ComplexSelector& selector, bool scope) {
    SiblingReach r = siblingReachOf(selector, 0);
    if (scope && (r.forward || r.backward))
        r.forward = r.backward = SelectorDependencies::kAllSiblings, r.below = true;
    d.siblingReachForward = std::max(d.siblingReachForward, r.forward);
    d.siblingReachBackward = std::max(d.siblingReachBackward, r.backward);
    d.siblingReachBelow |= r.below;
    d.emptyDependency |= r.empty;
}

// What a selector's features can change, added to `dependencies`; `usesHas` set when it has :has().
void noteDependencies(SelectorDependencies& dependencies, bool& usesHas, const ComplexSelector& selector,
                      int depth) {
    // Stops the recursion through nested arguments at a fixed depth; siblingReachOf answers with
    // the widest reach beyond the same depth.
    if (depth > 8)
        return;
    // siblingReachOf goes through nested arguments itself, so it is asked once for the outermost
    // selector.
    if (depth == 0)
        noteSiblingReach(dependencies, selector, false);
    usesHas |= selector.usesHas;
    size_t last = selector.compounds.size();
    // The subject's most selective feature: an ancestor's change restyles only the descendants that
    // have it. Nested and shadow-crossing selectors restyle the whole subtree.
    auto subjectInto = [&](SelectorDependencies::DescendantFeatures& f) {
        // Once a whole subtree has to be restyled, listing single features adds nothing.
        if (f.whole)
            return;
        const SimpleSelector* pick = nullptr;
        int rank = 0;
        // For .menu .item.big the subject's first class wins, so the entry for menu lists item. An
        // id would win over a class, a class over a tag and a tag over an attribute.
        if (depth == 0 && last > 0 && !selector.usesHost && !selector.slottedArgument)
            for (const SimpleSelector& s : selector.compounds[last - 1].simples) {
                int r = s.type == SimpleSelector::Type::Id          ? 4
                        : s.type == SimpleSelector::Type::Class     ? 3
                        : s.type == SimpleSelector::Type::Tag       ? 2
                        : s.type == SimpleSelector::Type::Attribute ? 1
                                                                    : 0;
                if (r > rank)
                    rank = r, pick = &s;
            }
        if (!pick)
            f.whole = true;
        else if (rank == 4)
            f.ids.insert(pick->name);
        else if (rank == 3)
            f.classes.insert(pick->name);
        else if (rank == 2)
            f.tags.insert(pick->lowerName);
        else
            f.attributes.insert(pick->lowerName);
    };
    for (size_t k = 0; k < last; ++k) {
        Combinator combinator = selector.compounds[k].combinator;
        if (combinator == Combinator::NextSibling || combinator == Combinator::SubsequentSibling)
            dependencies.siblingCombinator = true;
        // Where does a feature of compound k sit relative to the subject?
        enum { Self, Ancestor, Sibling } where = Self;
        if (k + 1 < last) {
            where = Ancestor;
            // Each compound stores the combinator that joins it to the one before, so the path
            // from compound k to the subject starts at k + 1. One sibling combinator on the way is
            // enough to make it a sibling.
            for (size_t j = k + 1; j < last; ++j) {
                Combinator c = selector.compounds[j].combinator;
                if (c == Combinator::NextSibling || c == Combinator::SubsequentSibling)
                    where = Sibling;
            }
            // A sibling's ancestor, or an ancestor's sibling: both reach beyond a subtree; treat them as
            // siblings of the nearest ancestor (coarse, but complete).
            if (where == Sibling) {
                bool ancestorToo = false;
                for (size_t j = k + 1; j < last; ++j) {
                    Combinator c = selector.compounds[j].combinator;
                    if (c == Combinator::Descendant || c == Combinator::Child)
                        ancestorToo = true;
                }
                // A mixed path such as .a ~ .b .c reaches beyond the siblings themselves, so the
                // structural flag is set in addition.
                if (ancestorToo)
                    where = Sibling, dependencies.structural = true;
            }
        }
        for (const SimpleSelector& s : selector.compounds[k].simples) {
            auto add = [&](std::unordered_set<std::string>& self, std::unordered_set<std::string>& anc,
                           std::unordered_set<std::string>& sib, const std::string& v) {
                (where == Self ? self : where == Ancestor ? anc : sib).insert(v);
            };
            switch (s.type) {
            case SimpleSelector::Type::Class:
                add(dependencies.selfClasses, dependencies.ancestorClasses, dependencies.siblingClasses,
                    s.name);
                // Just an ancestor's class points down into its subtree, so the subject's feature
                // is recorded to limit which descendants are restyled.
                if (where == Ancestor)
                    subjectInto(dependencies.descendantsOfClass[s.name]);
                break;
            case SimpleSelector::Type::Id:
                add(dependencies.selfIds, dependencies.ancestorIds, dependencies.siblingIds, s.name);
                if (where == Ancestor)
                    subjectInto(dependencies.descendantsOfId[s.name]);
                break;
            case SimpleSelector::Type::Attribute:
                add(dependencies.selfAttributes, dependencies.ancestorAttributes,
                    dependencies.siblingAttributes, s.lowerName);
                if (where == Ancestor)
                    subjectInto(dependencies.descendantsOfAttribute[s.lowerName]);
                break;
            case SimpleSelector::Type::PseudoClass:
                switch (s.pseudo) {
                case PseudoClass::NthChild:
                case PseudoClass::NthLastChild:
                    dependencies.structural = true;
                    // With "of S" a sibling that starts or stops matching S shifts the count for
                    // others, so the features of S go into sets of their own, and the recursion
                    // below then notes them in the usual way.
                    if (s.argument)
                        for (const ComplexSelector& inner : *s.argument) {
                            for (const Compound& c : inner.compounds)
                                for (const SimpleSelector& is : c.simples) {
                                    if (is.type == SimpleSelector::Type::Class)
                                        dependencies.nthOfClasses.insert(is.name);
                                    else if (is.type == SimpleSelector::Type::Id)
                                        dependencies.nthOfIds.insert(is.name);
                                    else if (is.type == SimpleSelector::Type::Attribute)
                                        dependencies.nthOfAttributes.insert(is.lowerName);
                                    else if (is.type == SimpleSelector::Type::PseudoClass)
                                        dependencies.nthOfState = true;
                                }
                            noteDependencies(dependencies, usesHas, inner, depth + 1);
                        }
                    break;
                case PseudoClass::NthOfType:
                case PseudoClass::NthLastOfType:
                case PseudoClass::FirstChild:
                case PseudoClass::LastChild:
                case PseudoClass::OnlyChild:
                case PseudoClass::FirstOfType:
                case PseudoClass::LastOfType:
                case PseudoClass::OnlyOfType:
                case PseudoClass::Empty:
                    dependencies.structural = true;
                    break;
                case PseudoClass::Lang:
                    // The language comes from the nearest lang attribute of the element or an ancestor.
                    dependencies.selfAttributes.insert("lang");
                    dependencies.ancestorAttributes.insert("lang");
                    // The subject's features are not used to narrow this, since a language set on
                    // an ancestor applies to everything under it.
                    dependencies.descendantsOfAttribute["lang"].whole = true;
                    break;
                case PseudoClass::Is:
                case PseudoClass::Where:
                case PseudoClass::Not:
                case PseudoClass::Has:
                    // Arguments: their features count where this compound sits (or anywhere, coarsely).
                    if (s.argument)
                        for (const ComplexSelector& inner : *s.argument) {
                            for (const Compound& c : inner.compounds)
                                for (const SimpleSelector& is : c.simples) {
                                    if (is.type == SimpleSelector::Type::Class) {
                                        // The argument's features always count on the element
                                        // itself. They count for ancestors and siblings as well if
                                        // the compound is not the subject, the argument has
                                        // combinators, or it belongs to :has(). So .x:not(.y)
                                        // notes y on the element alone, while :is(.y .z) also
                                        // notes it for ancestors.
                                        dependencies.selfClasses.insert(is.name);
                                        if (where != Self || inner.compounds.size() > 1 ||
                                            s.pseudo == PseudoClass::Has)
                                            dependencies.ancestorClasses.insert(is.name),
                                                dependencies.siblingClasses.insert(is.name),
                                                dependencies.descendantsOfClass[is.name].whole = true;
                                    } else if (is.type == SimpleSelector::Type::Id) {
                                        dependencies.selfIds.insert(is.name);
                                        if (where != Self || inner.compounds.size() > 1 ||
                                            s.pseudo == PseudoClass::Has)
                                            dependencies.ancestorIds.insert(is.name),
                                                dependencies.siblingIds.insert(is.name),
                                                dependencies.descendantsOfId[is.name].whole = true;
                                    } else if (is.type == SimpleSelector::Type::Attribute) {
                                        dependencies.selfAttributes.insert(is.lowerName);
                                        if (where != Self || inner.compounds.size() > 1 ||
                                            s.pseudo == PseudoClass::Has)
                                            dependencies.ancestorAttributes.insert(is.lowerName),
                                                dependencies.siblingAttributes.insert(is.lowerName),
                                                dependencies.descendantsOfAttribute[is.lowerName].whole =
                                                    true;
                                    } else if (is.type == SimpleSelector::Type::PseudoClass &&
                                               (where != Self || inner.compounds.size() > 1 ||
                                                s.pseudo == PseudoClass::Has)) {
                                        // The argument's own walk takes a state it holds for the
                                        // subject's: it reaches wherever this compound sits.
                                        dependencies.stateAncestor = dependencies.stateSibling = true;
                                        // An empty set would say that no descendant depends on the
                                        // state, so the whole subtree is marked.
                                        dependencies.descendantsOfState.whole = true;
                                    }
                                }
                            // Handles what the flat loop above skips, such as arguments nested in
                            // this one. At a depth above 0 subjectInto does not narrow and marks
                            // whole subtrees.
                            noteDependencies(dependencies, usesHas, inner, depth + 1);
                        }
                    break;
                default:
                    // Pseudo-classes not named above, such as :hover, are taken as element state
                    // and sorted by where the compound sits.
                    if (where == Self)
                        dependencies.stateSelf = true;
                    else if (where == Ancestor)
                        dependencies.stateAncestor = true, subjectInto(dependencies.descendantsOfState);
                    else
                        dependencies.stateSibling = true;
                }
                break;
            default:
                break;
            }
        }
    }
}

void mergeFeatures(std::unordered_map<std::string, SelectorDependencies::DescendantFeatures>& into,
                   std::unordered_map<std::string, SelectorDependencies::DescendantFeatures>& from);

// Adds `from` to `into`, taking its entries. Sets are unions and flags ors, so the order selectors
// were noted in changes only the features listed beside a whole subtree, which are never read.
void mergeDependencies(SelectorDependencies& into, SelectorDependencies& from) {
    // merge moves the nodes across without copying the strings. Values already present in the
    // target stay behind in from, which is of no further use afterwards.
    for (auto [to, of] : {std::pair{&into.selfClasses, &from.selfClasses},
                          {&into.ancestorClasses, &from.ancestorClasses},
                          {&into.siblingClasses, &from.siblingClasses},
                          {&into.selfIds, &from.selfIds},
                          {&into.ancestorIds, &from.ancestorIds},
                          {&into.siblingIds, &from.siblingIds},
                          {&into.selfAttributes, &from.selfAttributes},
                          {&into.ancestorAttributes, &from.ancestorAttributes},
                          {&into.siblingAttributes, &from.siblingAttributes},
                          {&into.nthOfClasses, &from.nthOfClasses},
                          {&into.nthOfIds, &from.nthOfIds},
                          {&into.nthOfAttributes, &from.nthOfAttributes}})
        to->merge(*of);
    into.stateSelf |= from.stateSelf;
    into.stateAncestor |= from.stateAncestor;
    into.stateSibling |= from.stateSibling;
    into.structural |= from.structural;
    into.siblingCombinator |= from.siblingCombinator;
    into.nthOfState |= from.nthOfState;
    into.hasInSubject |= from.hasInSubject;
    into.hasOutsideSubject |= from.hasOutsideSubject;
    into.hasSiblingArgument |= from.hasSiblingArgument;
    // Reaches are limits and not flags, so the larger of the two covers both.
    into.siblingReachForward = std::max(into.siblingReachForward, from.siblingReachForward);
    into.siblingReachBackward = std::max(into.siblingReachBackward, from.siblingReachBackward);
    into.siblingReachBelow |= from.siblingReachBelow;
    into.emptyDependency |= from.emptyDependency;
    mergeFeatures(into.descendantsOfClass, from.descendantsOfClass);
    mergeFeatures(into.descendantsOfId, from.descendantsOfId);
    mergeFeatures(into.descendantsOfAttribute, from.descendantsOfAttribute);
    SelectorDependencies::DescendantFeatures& state = into.descendantsOfState;
    state.whole |= from.descendantsOfState.whole;
    state.classes.merge(from.descendantsOfState.classes);
    state.ids.merge(from.descendantsOfState.ids);
    state.tags.merge(from.descendantsOfState.tags);
    state.attributes.merge(from.descendantsOfState.attributes);
}

void mergeFeatures(std::unordered_map<std::string, SelectorDependencies::DescendantFeatures>& into,
                   std::unordered_map<std::string, SelectorDependencies::DescendantFeatures>& from) {
    into.merge(from); // what is left in `from` has an entry in `into` too
    // Just names that both maps hold are left at this point, so into[name] finds an entry and does
    // not create one.
    for (auto& [name, f] : from) {
        SelectorDependencies::DescendantFeatures& to = into[name];
        to.whole |= f.whole;
        to.classes.merge(f.classes);
        to.ids.merge(f.ids);
        to.tags.merge(f.tags);
        to.attributes.merge(f.attributes);
    }
}

// This many style rules or more have their dependencies noted in slices on threads of their own:
// a sheet of 50,000 rules took about 12 ms to note on one thread.
constexpr size_t kSlicedSelectors = 8192;
constexpr size_t kMaxSlices = 4;

} // namespace

// Empties filed_ into the buckets and the dependency sets. Both finish and insertSheet end up
// here, the first with the rules of all sheets and the second with those of one.
void CascadeData::fileAndNoteRules() {
    // A long list's dependencies are noted on other threads (in slices, joined in order) while the
    // rules are filed here; a short one's are noted here first.
    const size_t slices = filed_.size() < kSlicedSelectors
                              ? 0
                              : std::clamp<size_t>(std::thread::hardware_concurrency(), 2, kMaxSlices);
    // Rounds up so that no rule is left over: 10,001 rules in four slices make three of 2,501 and
    // one of 2,498. The lower clamp of 2 also covers a hardware_concurrency of 0, which means
    // unknown.
    const size_t per = slices ? (filed_.size() + slices - 1) / slices : filed_.size();
    // Each slice notes into one set per sheet it crosses, merged into the sheets' own after.
    struct Part {
        std::vector<std::pair<uint32_t, SelectorDependencies>> bySheet; // by rank
        bool usesHas = false;
    };
    // At least one part is needed, because a short list is noted as slice 0 on this thread.
    std::vector<Part> parts(std::max<size_t>(slices, 1));
    // Writes to its own part alone and reads filed_, which does not change until the workers are
    // done, so the slices need no lock.
    auto noteSlice = [&](size_t slice) {
        Part& part = parts[slice];
        SelectorDependencies* into = nullptr;
        for (size_t i = slice * per; i < std::min(filed_.size(), (slice + 1) * per); ++i) {
            const auto rank = static_cast<uint32_t>(filed_[i].order >> 32);
            // Rules of one sheet lie next to each other, so a new set starts when the rank
            // changes. The pointer is taken again whenever the vector grows, since growing may
            // move the earlier sets.
            if (!into || part.bySheet.back().first != rank)
                into = &part.bySheet.emplace_back(rank, SelectorDependencies{}).second;
            noteDependencies(*into, part.usesHas, *filed_[i].selector, 0);
        }
    };
    // Declared after parts on purpose of lifetime: if something throws, these futures are
    // destroyed first, and their destructors wait for the threads that still write to parts.
    std::vector<std::future<void>> workers;
    std::vector<size_t> inlined;
    for (size_t slice = 0; slice < slices; ++slice) {
        try {
            workers.push_back(std::async(std::launch::async, noteSlice, slice));
        } catch (const std::system_error&) {
            inlined.push_back(slice); // no thread to be had: noted here after the filing
        }
    }
    if (!slices)
        noteSlice(0);
    // A few rules filed into a long map leave it as it is (a reserve would rehash it).
    if (filed_.size() > byClass.size())
        byClass.reserve(byClass.size() + filed_.size());
    // Filing stays on this thread, since the buckets are shared and fileRule picks a class by how
    // long the lists are so far, which depends on the order of filing.
    for (const RuleEntry& entry : filed_)
        fileRule(entry);
    filedCount += filed_.size();
    for (size_t slice : inlined)
        noteSlice(slice);
    // Waits for each thread before its part is read, and passes on an exception thrown there.
    for (auto& worker : workers)
        worker.get();
    for (Part& part : parts) {
        for (auto& [rank, noted] : part.bySheet) {
            // sheetRanks_ is in ascending order and holds this rank, so the search finds its exact
            // place, which is also the index of the sheet's dependencies. A sheet split over two
            // slices is merged in twice.
            auto at = std::lower_bound(sheetRanks_.begin(), sheetRanks_.end(), rank);
            mergeDependencies(*dependencies[static_cast<size_t>(at - sheetRanks_.begin())], noted);
        }
        usesHas |= part.usesHas;
    }
    // Cleared after the workers have finished, because they read the entries from here. Each
    // bucket holds its own copy by now.
    filed_.clear();
    filed_.shrink_to_fit();
}

// A scope's roots and limits decide what their descendants match: their features count both on
// the element and on its ancestors.
void CascadeData::noteScopeDependencies(const SelectorList& list) {
    // noting_ must point to the set of the sheet being walked, which addSheet and insertSheet see
    // to before they add its rules.
    SelectorDependencies& dependencies = *noting_;
    for (const ComplexSelector& selector : list) {
        // Notes the selector as an ordinary one first, then widens what it found, since a change
        // here can bring elements into or out of the scope.
        noteDependencies(dependencies, usesHas, selector, 0);
        noteSiblingReach(dependencies, selector, true);
        // The subject of a scope selector is the scope's root or limit and not the element being
        // styled, so its :has() counts as outside the subject.
        if (selector.usesHas)
            dependencies.hasOutsideSubject = true;
        for (const Compound& compound : selector.compounds)
            for (const SimpleSelector& s : compound.simples) {
                if (s.type == SimpleSelector::Type::Class)
                    dependencies.ancestorClasses.insert(s.name),
                        dependencies.descendantsOfClass[s.name].whole = true;
                else if (s.type == SimpleSelector::Type::Id)
                    dependencies.ancestorIds.insert(s.name),
                        dependencies.descendantsOfId[s.name].whole = true;
                else if (s.type == SimpleSelector::Type::Attribute)
                    dependencies.ancestorAttributes.insert(s.lowerName),
                        dependencies.descendantsOfAttribute[s.lowerName].whole = true;
                else if (s.type == SimpleSelector::Type::PseudoClass)
                    dependencies.stateAncestor = true, dependencies.structural = true,
                    dependencies.descendantsOfState.whole = true;
            }
    }
}

// Makes one entry for each selector of the list, all sharing the rule's block. They wait in filed_
// until fileAndNoteRules puts them into buckets. Pointers into the rule are kept, so the sheet
// must not change while its entries exist.
void CascadeData::addStyleRule(const CssRule& rule, const StyleSheet& sheet, uint32_t layer,
                               const ScopeRule* scope, const ContainerConditions* containers) {
    for (const ComplexSelector& selector : *rule.selectors) {
        RuleEntry entry;
        entry.selector = &selector;
        entry.block = rule.block.get();
        // The sheet's rank goes in the upper 32 bits and a running number in the lower ones. The
        // third selector of the sheet with rank 4096 gets 4096 << 32 | 2, which sorts after all
        // rules of lower-ranked sheets, whatever their number.
        entry.order = rank_ << 32 | order_++;
        entry.specificity = selector.specificity;
        // The rank is not known yet, since later sheets may add layers before this one, so just
        // the key is stored. finish or insertSheet fills in layer.
        entry.layerKey = layers_.keyOf(layer);
        entry.origin = sheet.origin;
        entry.scope = scope;
        entry.containers = containers;
        entry.sheetOwner = owner_;
        entry.pseudoElement = selector.pseudoElement;
        std::copy(std::begin(selector.ancestorHashes), std::end(selector.ancestorHashes),
                  std::begin(entry.ancestorHashes));
        ++ruleCount;
        // One bit for each kind of pseudo-element seen; the enum's values must stay below 32 for
        // the shift to be valid.
        pseudoMask |= 1u << static_cast<unsigned>(selector.pseudoElement);
        if (selector.usesHas) {
            // These two flags are set for each selector with :has(), which is what lets
            // removeSheet work out usesHas again from the sheets that remain.
            HasPlacement placement = hasPlacement(selector);
            (placement.subjectOnly ? noting_->hasInSubject : noting_->hasOutsideSubject) = true;
            noting_->hasSiblingArgument |= placement.siblingArgument;
        }
        filed_.push_back(entry);
    }
}

// Puts the entry in exactly one bucket, chosen by a feature the subject must have. The order of
// choice is slotted, host, id, class, tag, attribute and, with none of these, universal.
void CascadeData::fileRule(const RuleEntry& entry) {
    const ComplexSelector& selector = *entry.selector;
    if (selector.slottedArgument) {
        slottedRules.push_back(entry);
        return;
    }
    // The last compound is the subject. A selector without compounds must not get this far, as
    // back() needs one.
    const Compound& subject = selector.compounds.back();
    bool host = false;
    for (const SimpleSelector& s : subject.simples)
        if (s.type == SimpleSelector::Type::PseudoClass && s.pseudo == PseudoClass::Host)
            host = true;
    if (host) {
        hostRules.push_back(entry);
        return;
    }
    const SimpleSelector* key = nullptr;
    for (const SimpleSelector& s : subject.simples)
        if (s.type == SimpleSelector::Type::Id)
            key = &s;
    // Of several classes, the one whose list is shortest so far: a sheet that pairs a common class
    // with a rare one (`.row.c123`) must not leave every `.row` element testing all such rules.
    // The list found is kept, so that the rule goes in without another lookup.
    std::vector<RuleEntry>* classList = nullptr;
    if (!key) {
        // Counted first so that the common case of a single class skips the extra lookup in the
        // map.
        size_t classes = 0;
        for (const SimpleSelector& s : subject.simples)
            classes += s.type == SimpleSelector::Type::Class;
        size_t shortest = 0;
        for (const SimpleSelector& s : subject.simples) {
            if (s.type != SimpleSelector::Type::Class)
                continue;
            if (classes == 1) {
                key = &s;
                break;
            }
            auto it = byClass.find(s.name);
            size_t size = it == byClass.end() ? 0 : it->second.size();
            // With 500 rules under row and none under c123, the rule .row.c123 goes under c123. Of
            // equally short lists the first is kept. The pointer stays good because nothing is
            // added to the map before it is used.
            if (!key || size < shortest)
                key = &s, shortest = size, classList = it == byClass.end() ? nullptr : &it->second;
        }
    }
    if (!key)
        for (const SimpleSelector& s : subject.simples)
            if (s.type == SimpleSelector::Type::Tag)
                key = &s;
    if (!key)
        for (const SimpleSelector& s : subject.simples)
            if (s.type == SimpleSelector::Type::Attribute) {
                key = &s;
                break;
            }
    if (!key) {
        // Nothing in the subject can serve as a key, as with * or a lone :hover.
        universal.push_back(entry);
    } else if (key->type == SimpleSelector::Type::Attribute) {
        byAttribute[asciiLowercase(key->lowerName)].push_back(entry);
    } else if (key->type == SimpleSelector::Type::Id) {
        byId[key->name].push_back(entry);
    } else if (key->type == SimpleSelector::Type::Class) {
        (classList ? *classList : byClass[key->name]).push_back(entry);
    } else {
        byTag[key->lowerName].push_back(entry);
    }
}

// Walks nested rules with the layer, scope and container conditions in force. Media and supports
// conditions are settled here, so a change of device that alters a media query needs a new walk.
void CascadeData::addRules(const std::vector<CssRule>& rules, const StyleSheet& sheet, const Device& device,
                           uint32_t layer, const ScopeRule* scope, const ContainerConditions* containers) {
    for (const CssRule& rule : rules) {
        switch (rule.type) {
        case CssRule::Type::Style:
            addStyleRule(rule, sheet, layer, scope, containers);
            break;
        case CssRule::Type::Media:
            if (evaluateMediaQueryList(rule.condition, device))
                addRules(rule.children, sheet, device, layer, scope, containers);
            break;
        case CssRule::Type::Supports:
            if (rule.supported)
                addRules(rule.children, sheet, device, layer, scope, containers);
            break;
        case CssRule::Type::Layer:
            // The first name serves for the block, and an empty one makes an anonymous layer. The
            // new layer holds for the children alone; rules after the block are back in the outer
            // one.
            addRules(rule.children, sheet, device, layerFor(layer, rule.layerNames.front()), scope,
                     containers);
            break;
        case CssRule::Type::Scope:
            // Noted once for the scope and not for each rule in it, since its root and limit bear
            // on all the rules inside.
            if (rule.scope->start)
                noteScopeDependencies(*rule.scope->start);
            if (rule.scope->end)
                noteScopeDependencies(*rule.scope->end);
            // The inner scope takes the place of the outer one for the children, while the
            // container conditions carry on.
            addRules(rule.children, sheet, device, layer, rule.scope.get(), containers);
            break;
        case CssRule::Type::LayerStatement:
            // Naming layers ahead of their blocks fixes their order: after "@layer a, b" the layer
            // a ranks below b even if the block of b comes first.
            for (const std::string& name : rule.layerNames)
                layerFor(layer, name);
            break;
        case CssRule::Type::FontFace:
        case CssRule::Type::Keyframes:
        case CssRule::Type::Property:
            if (registering_)
                registerRule(rule, sheet);
            break;
        case CssRule::Type::Container:
            // Each condition links to the enclosing one, so a rule reaches the whole chain through
            // a single pointer. Rules keep pointers to these elements, so containerConditions_
            // must not move them as it grows.
            containerConditions_.push_back(ContainerConditions{rule.container.get(), containers});
            addRules(rule.children, sheet, device, layer, scope, &containerConditions_.back());
            break;
        case CssRule::Type::Import:
            break;
        }
    }
}

// Ends the first build; call it once the last sheet has been added. Layer ranks are worked out
// here because a layer's place is not settled until all sheets have named theirs.
void CascadeData::finish() {
    fileAndNoteRules();
    rankByKey_ = layers_.ranksByKey();
    auto rank = [&](std::vector<RuleEntry>& entries) {
        // layerKey indexes the ranks directly, as keys are handed out from 0 upward without gaps.
        for (RuleEntry& e : entries)
            e.layer = rankByKey_[e.layerKey];
    };
    for (auto* bucket : {&byId, &byClass, &byTag, &byAttribute})
        for (auto& [key, entries] : *bucket)
            rank(entries);
    rank(universal);
    rank(hostRules);
    rank(slottedRules);
    // From here on insertSheet accepts sheets; before this it returns false, as the entries carry
    // no layer ranks yet.
    finished_ = true;
}

} // namespace ui_web::css
