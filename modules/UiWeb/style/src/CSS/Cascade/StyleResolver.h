// The cascade and computed values of one element: matching rules of the cascade data that
// apply to it, cascade order (origin, importance, context, element-attached, layer, specificity,
// order), revert and revert-layer, custom properties with var() and cycle detection, then every
// longhand's computed value.
#pragma once

#include <array>
#include <bitset>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "CSS/Cascade/CascadeData.h"
#include "CSS/Selectors/SelectorMatcher.h"
#include "CSS/Values/ComputedValues.h"

namespace ui_web::css {

using generated::kPropertyCount;

class ComputedStyle;

// Interned computed value texts, shared by every style. Texts no live style holds are reclaimed
// by collect(), which must run while no resolution is under way (the style engine calls it
// under its lock, between requests); caches that keep ids elsewhere check generation().
class ValuePool {
public:
    static uint32_t intern(std::string_view text);
    // For ids kept by the process for good (initial values and the like).
    static uint32_t internPinned(std::string_view text);
    static const std::string& text(uint32_t id);
    static uint32_t generation();
    // Reclaim every text no live style holds; returns how many were freed.
    static size_t collect();
    // collect() once the pool has grown enough since the last one that the work is amortised.
    static void collectIfGrown();
    struct Stats {
        size_t slots = 0; // texts ever allocated (the pool's high-water mark)
        size_t live = 0;  // texts in use
    };
    static Stats stats();
    static void setGrowthSlackForTesting(size_t slack);
};

// Every computed style is on one list, so the pool can see which ids are held.
class StyleRoot {
public:
    // A number no other style (alive or gone) has: caches keyed by a parent style use it, since an
    // address may come back for another style.
    uint64_t serial() const { return serial_; }

protected:
    StyleRoot();
    StyleRoot(const StyleRoot&);
    StyleRoot& operator=(const StyleRoot&) { return *this; }
    ~StyleRoot();

private:
    friend class ValuePool;
    uint64_t serial_;
    StyleRoot* prev_ = nullptr;
    StyleRoot* next_ = nullptr;
};

// An element's custom properties: (name, value) ids of the value pool, sorted by name text, so
// that inheriting one is a copy of a flat array.
class CustomProperties {
public:
    CustomProperties();
    CustomProperties(const CustomProperties& other);
    CustomProperties& operator=(const CustomProperties&) = delete;
    // A number no other map (or state of this one) has: computed values cached per map use it.
    uint64_t serial() const { return serial_; }
    struct Entry {
        uint32_t name, value;
        bool operator==(const Entry& o) const { return name == o.name && value == o.value; }
    };
    const std::string* find(std::string_view name) const;
    // The value's pool id, or UINT32_MAX when the property has no value here.
    uint32_t valueId(std::string_view name) const;
    size_t count(std::string_view name) const { return find(name) ? 1 : 0; }
    const std::string& at(std::string_view name) const;
    void set(std::string_view name, std::string_view value);
    void erase(std::string_view name);
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }
    bool operator==(const CustomProperties& o) const { return entries_ == o.entries_; }

private:
    std::vector<Entry>::const_iterator lower(std::string_view name) const;
    static uint64_t nextSerial();
    std::vector<Entry> entries_;
    uint64_t serial_;
};

class ComputedStyle : public StyleRoot {
public:
    std::array<uint32_t, kPropertyCount> values{};
    std::shared_ptr<const CustomProperties> custom;
    double fontSize = 16;
    double lineHeightPx = 19.2;
    double lineHeightNumber = -1; // a unitless line height (inherited as the number), or -1
    Rgba color;
    bool fontSizeFromKeyword = true;
    bool textFillIsCurrentColor = true;
    // The transform's function list (a value pool id), which animations interpolate function by
    // function where the computed matrix has lost them; UINT32_MAX when there is none.
    uint32_t transformFunctions = UINT32_MAX;
    // What descendants' container units read: the nearest container's content box (the element's
    // own when it is one), negative without one.
    double containerWidth = -1, containerHeight = -1;
    // Properties an !important declaration won: animations do not override them.
    std::bitset<kPropertyCount> important;
    // Colours whose computed value is the keyword currentcolor, and those whose value mixes it in
    // (their declared value): a child inheriting them resolves them against its own color.
    std::bitset<kPropertyCount> currentColorKeyword;
    std::shared_ptr<const std::vector<std::pair<PropertyId, ComponentValues>>> currentColorMixes;
    const std::string& text(PropertyId id) const { return ValuePool::text(values[static_cast<size_t>(id)]); }
    // Some winning declaration of a property that does not inherit reads the parent's value
    // (inherit, or var()): the style follows the parent's non-inherited values too.
    bool readsParentExactly = false;
    bool displayNone() const { return text(PropertyId::Display) == "none"; }
    bool sameValues(const ComputedStyle& other) const;
    // Whether children resolve alike under either style: what they inherit and the display their
    // blockification reads.
    bool sameForChildren(const ComputedStyle& other) const;
};

using StylePtr = std::shared_ptr<const ComputedStyle>;

using DeclarationMemos = std::unordered_map<const PropertyDeclaration*, ComputedMemo>;

// One cascade data that applies to the element, with its scope.
struct ScopedCascade {
    const CascadeData* data = nullptr;
    uint32_t scopeHost = kNoElement; // shadow host of the scope, kNoElement for the document
    enum class Role : uint8_t { Normal, Host, Slotted } role = Role::Normal;
};

struct ElementInputs {
    const DeclarationBlock* styleAttribute = nullptr;
    const DeclarationBlock* presentationalHints = nullptr;
};

// The selectors this thread has run against an element (those of its buckets' rules that the
// ancestor filter let through): what a pass's matching cost, read before and after it.
uint64_t selectorsTestedOnThisThread();

class StyleResolver {
public:
    StyleResolver(const SelectorTree& tree, const Device& device)
        : tree_(tree), matcher_(tree), device_(device) {}

    // Resolve the primary style (pseudo None) or a pseudo-element style. Returns nullptr for a
    // pseudo-element that no rule creates.
    StylePtr resolve(uint32_t element, const std::vector<ScopedCascade>& cascades,
                     const ElementInputs& inputs, const ComputedStyle* parent, const ComputedStyle* root,
                     const AncestorFilter* filter, PseudoElement pseudo = PseudoElement::None,
                     const ComputedStyle* layoutParent = nullptr);

    static StylePtr initialStyle();
    // Keep the declarations' computed values in this resolver instead of on the declarations, for
    // a resolver that runs beside others over the same sheets.
    void keepOwnMemos() { ownMemos_ = true; }
    // Style sharing (the matched-declarations cache here, sibling sharing in the engine) is on
    // unless a test turns it off to compare against the unshared path.
    static bool sharingEnabled();
    static void setSharingEnabledForTesting(bool enabled);
    double rootFontSize = 16;
    double rootLineHeight = 19.2;

private:
    std::shared_ptr<const CustomProperties>
    registeredInheritance(const std::vector<ScopedCascade>& cascades,
                          const std::shared_ptr<const CustomProperties>& parent);
    std::shared_ptr<const CustomProperties>
    withRegisteredInitials(const std::vector<ScopedCascade>& cascades,
                           const std::shared_ptr<const CustomProperties>& map);
    std::shared_ptr<const CustomProperties>
    internedCustom(const std::shared_ptr<const CustomProperties>& map);
    bool scopeLimited(const ScopeRule& scope, uint32_t root, uint32_t element,
                      const MatchContext& context) const;
    bool isScopeRoot(const ScopeRule& scope, uint32_t root, const MatchContext& context, int depth,
                     uint64_t owner) const;
    bool containerQueryHolds(const ContainerQuery& query, uint32_t element) const;
    std::optional<uint32_t> scopedMatch(const ScopeRule& scope, const ComplexSelector& selector,
                                        uint32_t element, const MatchContext& context, uint64_t owner) const;
    const SelectorTree& tree_;
    SelectorMatcher matcher_;
    Device device_;
    // Custom property maps by (inherited map, winning declarations): equal inputs give one shared
    // map, which the row writer then serialises once.
    std::unordered_map<std::string, std::shared_ptr<const CustomProperties>> customCache_;
    // Maps by content: equal maps are one object, so whatever is kept per map is kept once.
    std::unordered_multimap<uint64_t, std::shared_ptr<const CustomProperties>> customByContent_;
    // Specified values of declarations with var(), by the declaration and the values of the custom
    // properties it references (substitution and shorthand expansion depend on nothing else).
    struct SpecifiedKey {
        const void* declaration = nullptr;
        std::array<uint32_t, 6> values{};
        bool operator==(const SpecifiedKey&) const = default;
    };
    struct SpecifiedKeyHash {
        size_t operator()(const SpecifiedKey& k) const {
            uint64_t h = reinterpret_cast<uintptr_t>(k.declaration) * 0x9E3779B97F4A7C15ull;
            for (uint32_t v : k.values)
                h = (h ^ v) * 1099511628211ull;
            return static_cast<size_t>(h ^ (h >> 31));
        }
    };
    struct SpecifiedEntry {
        bool inherit = false, initial = false;
        std::optional<ComponentValues> value;
    };
    std::unordered_map<SpecifiedKey, SpecifiedEntry, SpecifiedKeyHash> specifiedCache_;
    // Styles by everything resolution reads past matching: the matched blocks in order with their
    // cascade keys, the root's font metrics, the layout parent's display, whether the element is the
    // root, and of the parent what its children inherit (all of it when a winning declaration of a
    // property that does not inherit can take the parent's value: inherit, or var()). Elements with
    // equal inputs get one style (which the row writer then also serialises once). Kept for one
    // pass: blocks stay put while it runs.
    struct MatchedEntry {
        StylePtr style;
        uint64_t parentSerial = 0;
        bool exactParent = false;
        std::vector<uint32_t> inherited; // the parent's values of the inherited properties
        std::shared_ptr<const CustomProperties> custom;
        std::shared_ptr<const std::vector<std::pair<PropertyId, ComponentValues>>> currentColorMixes;
        std::bitset<kPropertyCount> currentColorKeyword;
        double fontSize = 0, lineHeightPx = 0, lineHeightNumber = 0;
        bool fontSizeFromKeyword = false, textFillIsCurrentColor = false;
        bool sameParent(const ComputedStyle& parent) const;
    };
    std::unordered_map<std::string, std::vector<MatchedEntry>> matchedCache_;
    size_t matchedEntries_ = 0;
    bool sharing_ = sharingEnabled();
    bool ownMemos_ = false;
    DeclarationMemos memos_;

    // The steps of resolve() and the state they pass on (defined beside it).
    struct Candidate;
    struct MatchedRules;
    struct CascadeWinners;
    struct ValueComputation;
    void matchCascade(const ScopedCascade& cascade, const AncestorFilter* filter,
                      MatchedRules& matched) const;
    void matchHostRules(const ScopedCascade& cascade, MatchContext context, MatchedRules& matched) const;
    void matchAttributeEntries(const ScopedCascade& cascade, const MatchContext& context,
                               MatchedRules& matched) const;
    void matchEntries(const std::vector<RuleEntry>& entries, const ScopedCascade& cascade,
                      const MatchContext& context, MatchedRules& matched) const;
    bool slottedEntryMatches(const RuleEntry& entry, const ScopedCascade& cascade, uint32_t element) const;
    bool containersHold(const ContainerConditions* conditions, uint32_t element) const;
    void keyResolutionInputs(MatchedRules& matched, const ComputedStyle* root, const ComputedStyle& parent,
                             const ComputedStyle& layoutParent, bool isRoot, bool hasParent) const;
    const MatchedEntry* sharedStyle(const std::string& key, const ComputedStyle& parent) const;
    StylePtr keepShared(StylePtr style, MatchedRules& matched, const ComputedStyle& parent, bool exactParent);
    void resolveCustomProperties(const std::vector<ScopedCascade>& cascades, const ComputedStyle& parent,
                                 const std::vector<const PropertyDeclaration*>& declared,
                                 std::unordered_map<std::string, ComponentValues>& parsed,
                                 ComputedStyle& style);
    void setContainerBox(ComputedStyle& style, const ComputedStyle& parent, uint32_t element) const;
};

std::string initialFontFamily();

// A declaration's value after var() substitution against `custom` (null: none) and expansion of a
// pending shorthand; nullopt when it is invalid at computed-value time or a CSS-wide keyword.
std::optional<ComponentValues> substitutedValue(const PropertyDeclaration& d, const CustomProperties* custom);

} // namespace ui_web::css
