// Cascade data: the effective style rules of a set of sheets for one device, hashed by the
// rightmost compound's id, class or tag, with @layer order, keyframes and font faces.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CSS/Cascade/StyleSheet.h"

namespace ui_web::css {

// The @container queries around a rule, innermost first; each must hold.
struct ContainerConditions {
    const ContainerQuery* query = nullptr;
    const ContainerConditions* outer = nullptr;
};

struct RuleEntry {
    const ComplexSelector* selector = nullptr;
    const DeclarationBlock* block = nullptr;
    // Source order across the cascade data: the sheet's rank in the high half, the rule's place in
    // its sheet in the low one (a sheet filed alone between two others takes a rank between theirs).
    uint64_t order = 0;
    uint32_t specificity = 0;
    uint32_t layer = 0;    // the layer's rank; unlayered is the highest
    uint32_t layerKey = 0; // the layer's lasting key (by its path), which a new layer order re-ranks
    Origin origin = Origin::Author;
    const ScopeRule* scope = nullptr; // the innermost @scope around the rule
    const ContainerConditions* containers = nullptr;
    uint64_t sheetOwner = 0; // the identity of the element holding the rule's sheet, or 0
    // The selector's pseudo-element and ancestor hashes, beside the entry: a bucket's rules are
    // turned away without a read of their selectors.
    PseudoElement pseudoElement = PseudoElement::None;
    uint32_t ancestorHashes[4] = {0, 0, 0, 0};
};

struct FontFaceEntry {
    const CssRule* rule = nullptr;
    const StyleSheet* sheet = nullptr;
};

// The document's layer order: layers by their first declaration, a layer's sublayers before its
// own rules, unlayered rules last. Each layer has a lasting key by its path (an anonymous one by
// its sheet's tag and its place among the sheet's anonymous layers), kept when the tree is made
// again, so that rules filed once are re-ranked, not re-filed, when the order moves.
class LayerTree {
public:
    // The layer `name` (dotted, or "" for a new anonymous one) under `parent`; `anonymous` counts
    // the sheet's anonymous layers met so far.
    uint32_t layerFor(uint32_t parent, const std::string& name, uint64_t sheetTag, uint32_t& anonymous);
    uint32_t keyOf(uint32_t node) const { return nodes_[node].key; }
    // The rank of every key (UINT32_MAX for a key no layer holds now).
    std::vector<uint32_t> ranksByKey() const;
    // The paths of the layers, lowest rank first.
    std::vector<std::string> orderedPaths() const;
    size_t keyCount() const { return keys_.size(); }
    // No layers, the keys kept.
    void clearLayers();

private:
    struct Node {
        std::string name, path;
        std::vector<uint32_t> children;
        uint32_t key = 0;
    };
    uint32_t child(uint32_t parent, const std::string& part);
    std::vector<Node> nodes_{Node{}};
    std::unordered_map<std::string, uint32_t> keys_{{"", 0}};
};

// Which selector features can change whose style (for invalidation).
struct SelectorDependencies {
    std::unordered_set<std::string> selfClasses, ancestorClasses, siblingClasses;
    std::unordered_set<std::string> selfIds, ancestorIds, siblingIds;
    std::unordered_set<std::string> selfAttributes, ancestorAttributes, siblingAttributes;
    bool stateSelf = false, stateAncestor = false, stateSibling = false;
    bool structural = false;        // :nth-*, :first-child... depend on siblings
    bool siblingCombinator = false; // some selector has + or ~: insertions move what siblings match
    // Features inside :nth-child(... of S) and :nth-last-child(... of S): a change of one moves the
    // count of every later or earlier sibling.
    std::unordered_set<std::string> nthOfClasses, nthOfIds, nthOfAttributes;
    bool nthOfState = false;
    // What a change of an ancestor's feature can restyle below it: the features of the subjects of
    // the selectors it sits in, or the whole subtree (also for a feature listed without an entry).
    struct DescendantFeatures {
        bool whole = false;
        std::unordered_set<std::string> classes, ids, tags, attributes;
    };
    std::unordered_map<std::string, DescendantFeatures> descendantsOfClass, descendantsOfId,
        descendantsOfAttribute;
    DescendantFeatures descendantsOfState;
    // :has() only in subjects: a change below or beside an element can restyle it, and no more.
    // Elsewhere (an ancestor's or sibling's compound, nested, a scope's root) it can reach anything.
    bool hasInSubject = false, hasOutsideSubject = false;
    bool hasSiblingArgument = false; // some :has() argument looks at later siblings
    // How far along a child list an insertion or removal reaches: how many elements after the
    // place (forward: :nth-child, :first-child, +, ~ ...) and before it (backward: :nth-last-child,
    // :last-child ...) can match differently, kAllSiblings for any; with `siblingReachBelow` their
    // subtrees too (the form sits in an ancestor's compound, or under a combinator's argument).
    static constexpr uint32_t kAllSiblings = UINT32_MAX;
    uint32_t siblingReachForward = 0, siblingReachBackward = 0;
    bool siblingReachBelow = false;
    bool emptyDependency = false; // some selector has :empty
};

class CascadeData {
public:
    // `owner`: the identity of the element that holds the sheet (0 for none), which roots an @scope
    // without roots.
    void addSheet(std::shared_ptr<const StyleSheet> sheet, const Device& device, uint64_t owner = 0);
    void finish();

    // Sheets put in or taken out after finish(), filing or unfiling their own rules only; the
    // layer order and the registries (keyframes, font faces, registered properties) are made
    // again from every sheet's at-rules, and rules already filed take their layers' new ranks.
    // The result matches a build from the new list. `at` is the place in `sheets`. False, with
    // nothing changed, when no rank is left between the neighbours.
    bool insertSheet(size_t at, std::shared_ptr<const StyleSheet> sheet, const Device& device,
                     uint64_t owner);
    void removeSheet(size_t at);
    // The layer order of a list of sheets for a device, as paths, lowest rank first; `tags` (beside
    // `list`) name each sheet's anonymous layers.
    static std::vector<std::string> layerOrder(const std::vector<const StyleSheet*>& list,
                                               const std::vector<uint64_t>& tags, const Device& device);

    std::vector<std::shared_ptr<const StyleSheet>> sheets;
    std::unordered_map<std::string, std::vector<RuleEntry>> byId, byClass, byTag;
    // Rules whose subject has no id, class or type but an attribute: by the attribute's lowered name.
    std::unordered_map<std::string, std::vector<RuleEntry>> byAttribute;
    std::vector<RuleEntry> universal;
    std::vector<RuleEntry> hostRules;    // rightmost compound has :host
    std::vector<RuleEntry> slottedRules; // ::slotted()
    std::unordered_map<std::string, const CssRule*> keyframes;
    std::vector<FontFaceEntry> fontFaces;
    // Custom properties registered by @property: whether they inherit, and their initial value
    // (none for the universal syntax without one).
    struct RegisteredProperty {
        bool inherits = false;
        std::optional<std::string> initial;
    };
    std::map<std::string, RegisteredProperty> registeredProperties;
    // What each sheet's selectors depend on, beside `sheets`: a sheet taken out takes its own away.
    std::vector<std::unique_ptr<SelectorDependencies>> dependencies;
    bool usesHas = false;
    uint32_t pseudoMask = 0; // bit per PseudoElement used by some rule
    size_t ruleCount = 0;
    // Rule entries filed into the buckets and taken out of them since the data was made: the work
    // of its builds and changes.
    size_t filedCount = 0, unfiledCount = 0;
    // Rule entries given a new layer rank in place, when a sheet put in or taken out moved the order.
    size_t rerankedCount = 0;

private:
    uint32_t layerFor(uint32_t parent, const std::string& name) {
        return layers_.layerFor(parent, name, sheetTag_, anonymous_);
    }
    // The at-rules that reach past their own subjects (layers declared, keyframes, font faces,
    // registered properties) of every sheet, in order; rules filed re-ranked where ranks moved.
    void rewalkSheets();
    void declareRules(const std::vector<CssRule>& rules, const StyleSheet& sheet, const Device& device,
                      uint32_t layer);
    void registerRule(const CssRule& rule, const StyleSheet& sheet);
    void beginSheet(uint64_t tag, uint64_t rank, uint64_t owner);
    void addRules(const std::vector<CssRule>& rules, const StyleSheet& sheet, const Device& device,
                  uint32_t layer, const ScopeRule* scope = nullptr,
                  const ContainerConditions* containers = nullptr);
    void addStyleRule(const CssRule& rule, const StyleSheet& sheet, uint32_t layer, const ScopeRule* scope,
                      const ContainerConditions* containers);
    std::deque<ContainerConditions> containerConditions_;
    void noteScopeDependencies(const SelectorList& list);
    // The style rules' entries in order, which finish() files by their keys and notes the
    // dependencies of.
    std::vector<RuleEntry> filed_;
    void fileRule(const RuleEntry& entry);
    void fileAndNoteRules();
    LayerTree layers_;
    std::vector<uint32_t> rankByKey_;
    bool finished_ = false;
    bool registering_ = true; // off while an inserted sheet's rules are filed (rewalkSheets registered them)
    Device device_;
    std::vector<uint64_t> sheetTags_; // beside `sheets`: what names their anonymous layers
    uint64_t nextTag_ = 0, sheetTag_ = 0;
    uint32_t order_ = 0;                     // the next rule's place in the sheet being filed
    uint64_t rank_ = 0;                      // the sheet being filed's rank, in the high half of an order
    std::vector<uint32_t> sheetRanks_;       // beside `sheets`, ascending
    SelectorDependencies* noting_ = nullptr; // the sheet being filed's
    uint64_t owner_ = 0;
    uint32_t anonymous_ = 0;
};

} // namespace ui_web::css
