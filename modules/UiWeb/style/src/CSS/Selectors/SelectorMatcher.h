// Right-to-left selector matching over any element tree, with an ancestor Bloom filter.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CSS/Selectors/Selector.h"

namespace ui_web::css {

inline constexpr uint32_t kNoElement = 0xFFFFFFFFu;

class ComputedStyle;

// Element state flags read by pseudo-classes.
enum ElementState : uint64_t {
    StateActive = 1,
    StateHover = 2,
    StateFocus = 4,
    StateFocusVisible = 8,
    StateFocusWithin = 16,
    StateLinkFlag = 32,
    StateNotDefined = 64,
    StateDisabled = 128,
    StateEnabled = 256,
    StateTarget = 512,
    StateValid = 1024,
    StateInvalid = 2048,
    StatePlaceholderShown = 4096,
    StateChecked = 8192,
    StateRequired = 16384,
    StateOptional = 32768,
    StateReadWrite = 65536,
    StateDefault = 131072,
    StateIndeterminate = 262144,
    StateInRange = 524288,
    StateOutOfRange = 1048576,
};
// The element state bits a request's `state` carries.
inline constexpr uint64_t kElementStateMask = 0x1FFFFF;

// The tree the matcher walks. Elements are named by 32-bit handles.
class SelectorTree {
public:
    virtual ~SelectorTree() = default;
    // Parent element in the element's own tree; kNoElement at the tree's root (the root element, or
    // an element whose parent is a shadow root).
    virtual uint32_t parentElement(uint32_t e) const = 0;
    // The host of the shadow root that is e's parent, or kNoElement.
    virtual uint32_t shadowHostOfParent(uint32_t e) const = 0;
    virtual uint32_t previousSiblingElement(uint32_t e) const = 0;
    // The element's attribute names (as stored); false when the tree cannot list them, and every
    // attribute-keyed rule is then considered.
    virtual bool attributeNames(uint32_t e, std::vector<std::string_view>& out) const {
        (void)e;
        (void)out;
        return false;
    }
    virtual uint32_t nextSiblingElement(uint32_t e) const = 0;
    // The element's 1-based place among its parent's element children (counted from the last when
    // fromEnd), or 0 when the tree keeps no such index and the matcher walks the siblings.
    virtual uint32_t elementPosition(uint32_t e, bool fromEnd) const {
        (void)e;
        (void)fromEnd;
        return 0;
    }
    virtual uint32_t firstChildElement(uint32_t e) const = 0;
    virtual std::string_view localName(uint32_t e) const = 0;
    virtual std::string_view namespaceUri(uint32_t e) const = 0;
    virtual bool isHtml(uint32_t e) const = 0;
    virtual std::string_view id(uint32_t e) const = 0;
    virtual bool hasClass(uint32_t e, std::string_view name) const = 0;
    virtual const std::vector<std::string>& classList(uint32_t e) const = 0;
    // Value of the first attribute with that (lowercased for HTML) name, or nullptr.
    virtual const std::string* attribute(uint32_t e, std::string_view lowerName) const = 0;
    virtual uint64_t state(uint32_t e) const = 0;
    virtual bool isRoot(uint32_t e) const = 0;
    virtual bool hasTextChild(uint32_t e) const = 0;
    virtual bool hasCustomState(uint32_t e, std::string_view name) const = 0;
    virtual uint32_t assignedSlot(uint32_t e) const = 0;
    // Container queries: a container's laid-out content box, and an ancestor's computed style.
    virtual std::optional<std::array<double, 2>> containerBox(uint32_t e) const {
        (void)e;
        return std::nullopt;
    }
    virtual const ComputedStyle* computedStyle(uint32_t e) const {
        (void)e;
        return nullptr;
    }
    // The element with a request identity, or kNoElement.
    virtual uint32_t elementWithIdentity(uint64_t identity) const {
        (void)identity;
        return kNoElement;
    }
};

// A counting Bloom filter of the features (tag, id, classes) of the current element's ancestors.
class AncestorFilter {
public:
    void push(const SelectorTree& tree, uint32_t e);
    void pop();
    bool mightContain(uint32_t hash) const;
    bool mightMatch(const ComplexSelector& selector) const;
    bool mightMatch(const uint32_t (&ancestorHashes)[4]) const;
    void clear();
    size_t depth() const { return stack_.size(); }

private:
    void add(uint32_t hash, int delta);
    static constexpr size_t kBits = 4096;
    uint8_t counters_[kBits] = {};
    std::vector<std::vector<uint32_t>> stack_;
};

struct MatchContext {
    // The shadow host whose scope the rules come from (kNoElement for document rules).
    uint32_t scopeHost = kNoElement;
    // Set when the element is matched as the host of scopeHost's shadow tree (only :host matches).
    bool matchingHost = false;
    const AncestorFilter* filter = nullptr;
    // The @scope root :scope stands for; without one :scope is the root element.
    uint32_t scopeRoot = kNoElement;
};

class SelectorMatcher {
public:
    explicit SelectorMatcher(const SelectorTree& tree) : tree_(tree) {}

    // Does the complex selector match element e (ignoring its pseudo-element)?
    bool matches(const ComplexSelector& selector, uint32_t e, const MatchContext& context) const;
    bool matchesList(const SelectorList& list, uint32_t e, const MatchContext& context) const;

private:
    bool matchFrom(const ComplexSelector& selector, size_t compoundIndex, uint32_t e,
                   const MatchContext& context) const;
    bool matchCompound(const Compound& compound, uint32_t e, const MatchContext& context) const;
    bool matchSimple(const SimpleSelector& s, uint32_t e, const MatchContext& context) const;
    bool matchNth(const SimpleSelector& s, uint32_t e, const MatchContext& context) const;
    bool matchHas(const SimpleSelector& s, uint32_t e, const MatchContext& context) const;
    bool matchRelative(const ComplexSelector& relative, uint32_t anchor, uint32_t candidate,
                       const MatchContext& context) const;
    uint32_t parentForMatching(uint32_t e, const MatchContext& context, bool& reachedHost) const;

    const SelectorTree& tree_;
};

} // namespace ui_web::css
