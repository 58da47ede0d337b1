// The element arena: one client's elements, flat, in request order after a synthetic document
// node, implementing the tree the selector matcher walks.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "CSS/Cascade/StyleResolver.h"
#include "StyleEngine/StyleRequest.h"

namespace ui_web::style_engine {

inline constexpr uint64_t kMaxNodeId = 9007199254740991ull; // 2^53 - 1

// An element's pseudo-element styles (after, before, placeholder, first-letter, marker,
// first-line). Nearly every element has none, so the six are held apart, made on the first one set.
class PseudoStyles {
public:
    PseudoStyles() = default;
    PseudoStyles(const PseudoStyles& other) : styles_(copyOf(other)) {}
    PseudoStyles& operator=(const PseudoStyles& other) {
        if (this != &other)
            styles_ = copyOf(other);
        return *this;
    }
    PseudoStyles(PseudoStyles&&) noexcept = default;
    PseudoStyles& operator=(PseudoStyles&&) noexcept = default;

    const css::StylePtr& operator[](size_t slot) const {
        static const css::StylePtr kNone;
        return styles_ ? (*styles_)[slot] : kNone;
    }
    void set(size_t slot, css::StylePtr style) {
        if (!styles_) {
            if (!style)
                return;
            styles_ = std::make_unique<std::array<css::StylePtr, 6>>();
        }
        (*styles_)[slot] = std::move(style);
    }

private:
    static std::unique_ptr<std::array<css::StylePtr, 6>> copyOf(const PseudoStyles& other) {
        return other.styles_ ? std::make_unique<std::array<css::StylePtr, 6>>(*other.styles_) : nullptr;
    }
    std::unique_ptr<std::array<css::StylePtr, 6>> styles_;
};

// A node index or none, in four bytes (an optional's engaged flag would make it eight): an arena
// holds fewer than 2^32 - 1 nodes.
class ArenaIndex {
public:
    ArenaIndex() = default;
    ArenaIndex(uint32_t index) : index_(index) {}
    ArenaIndex(std::nullopt_t) {}
    explicit operator bool() const { return index_ != kNone; }
    bool has_value() const { return index_ != kNone; }
    uint32_t operator*() const { return index_; }
    uint32_t value_or(uint32_t otherwise) const { return index_ != kNone ? index_ : otherwise; }
    operator std::optional<uint32_t>() const {
        return has_value() ? std::optional<uint32_t>(index_) : std::nullopt;
    }
    bool operator==(const ArenaIndex&) const = default;

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    uint32_t index_ = kNone;
};

// What few elements have: custom states, a slot's assigned nodes, a size container's box.
struct ArenaRare {
    std::vector<std::string> customStates;
    std::optional<std::vector<uint32_t>> assignedNodes;
    std::optional<std::array<double, 2>> containerBox;
};

// An element's id text: nearly every element has none, so a text is held apart, made on the first
// one set (8 bytes where a string is 32).
class ElementIdText {
public:
    ElementIdText() = default;
    ElementIdText(const ElementIdText& other)
        : text_(other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr) {}
    ElementIdText& operator=(const ElementIdText& other) {
        if (this != &other)
            *this = other.text();
        return *this;
    }
    ElementIdText(ElementIdText&&) noexcept = default;
    ElementIdText& operator=(ElementIdText&&) noexcept = default;
    ElementIdText& operator=(const std::string& text) {
        if (text.empty())
            text_.reset();
        else if (text_)
            *text_ = text;
        else
            text_ = std::make_unique<std::string>(text);
        return *this;
    }
    const std::string& text() const { return text_ ? *text_ : kNone; }
    operator const std::string&() const { return text(); }
    bool empty() const { return !text_; }

private:
    static inline const std::string kNone;
    std::unique_ptr<std::string> text_;
};

struct ArenaNode {
    enum class Kind : uint8_t { Document, Element, ShadowRoot };
    ArenaIndex elementOrdinal;
    ArenaIndex parent;
    ArenaIndex shadowRoot;
    ArenaIndex assignedSlot;
    ArenaIndex host;
    ArenaIndex containingShadowRoot;
    std::vector<uint32_t> children;
    ClassList classes;
    AttributeList attributes; // names as given
    std::unique_ptr<ArenaRare> rare;
    // Its arena's name texts, each held once.
    std::string_view localName;
    std::string_view loweredLocalName;
    // The HTML namespace's static text or one of its arena's namespaceTexts: an element of the
    // HTML namespace, nearly every one, holds no copy of its own.
    std::string_view ns;
    uint64_t identity = 0;
    ElementIdText id;
    std::shared_ptr<css::DeclarationBlock> styleAttribute;
    std::shared_ptr<css::DeclarationBlock> presentationalHints;
    uint64_t elementState = 0;
    css::StylePtr style; // computed primary style
    PseudoStyles pseudoStyles;
    bool inFlatTree = false;
    bool hasText = false;
    Kind kind = Kind::Element;
    // Traversal marks of one pass (cleared by clear_traversal_marks).
    bool listed = false;           // on the arena's touched list
    bool dirtyDescendants = false; // some descendant needs the traversal
    bool hasSnapshot = false;      // its old inputs were kept for invalidation
    bool snapshotHandled = false;  // and have been turned into restyle hints
    uint32_t prevSibling = css::kNoElement, nextSibling = css::kNoElement;
    // Where the node sits in its parent's children when that list was last linked; trusted only
    // while the list still holds the node there, so a stale value costs a sibling walk, never a
    // wrong :nth-child.
    uint32_t childPosition = 0;
    uint32_t index = 0;

    const std::vector<std::string>& customStates() const {
        return rare ? rare->customStates : kNoRare.customStates;
    }
    const std::optional<std::vector<uint32_t>>& assignedNodes() const {
        return rare ? rare->assignedNodes : kNoRare.assignedNodes;
    }
    const std::optional<std::array<double, 2>>& containerBox() const {
        return rare ? rare->containerBox : kNoRare.containerBox;
    }
    ArenaRare& rareParts() {
        if (!rare)
            rare = std::make_unique<ArenaRare>();
        return *rare;
    }

private:
    static inline const ArenaRare kNoRare{};
};

class Arena : public css::SelectorTree {
public:
    Arena() = default;
    // Its nodes' namespaces point into it.
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    std::vector<ArenaNode> nodes;
    std::vector<std::shared_ptr<const css::CascadeData>> scopedCascadeData;
    // The namespaces other than HTML's that its nodes name, each once (a deque keeps them in place).
    std::deque<std::string> namespaceTexts;
    std::string_view namespaceText(std::string_view uri);
    // Element names, each once: a page's elements repeat a few.
    std::deque<std::string> nameTexts;
    std::unordered_map<std::string_view, std::string_view> nameIndex;
    std::string_view nameText(std::string_view name);
    // A node's index by its identity: an unnamed node's identity holds its index, and node ids are
    // looked up in a table from the lowest when they are dense (a page's nearly always are, four
    // bytes a node), else hashed.
    std::optional<uint32_t> indexOf(uint64_t identity) const {
        if (identity > kMaxNodeId) {
            const uint64_t index = ~identity;
            if (index == 0 || index >= nodes.size() || nodes[index].identity != identity)
                return std::nullopt;
            return static_cast<uint32_t>(index);
        }
        if (!idHashed_) {
            if (identity < idBase_ || identity - idBase_ >= idTable_.size() ||
                idTable_[identity - idBase_] == UINT32_MAX)
                return std::nullopt;
            return idTable_[identity - idBase_];
        }
        auto it = idMap_.find(identity);
        if (it == idMap_.end())
            return std::nullopt;
        return it->second;
    }
    // Made once for a request's node ids (lowest, highest, how many), before any is entered.
    void prepareIdentities(uint64_t lowest, uint64_t highest, size_t count);
    // False when the identity was entered already.
    bool enterIdentity(uint64_t identity, uint32_t index);
    // A delta's: enters an identity past the table's range (hashing them all when the table would
    // grow too sparse), and takes one out.
    bool addIdentity(uint64_t identity, uint32_t index);
    void removeIdentity(uint64_t identity);
    // Element ordinals given so far (a delta's new elements take the next ones), and the nodes a
    // delta removed, whose places stay empty until the next full pass.
    uint32_t ordinalCount = 0;
    size_t removedNodes = 0;
    // Which nodes hold pseudo-element styles, apart from the (large) node records, and which of them
    // the client holds rows for: a full response lists them all, a sparse one the restyled nodes'.
    std::vector<uint8_t> hasPseudo;
    std::vector<uint8_t> pseudoSent;
    void notePseudoStyles(uint32_t index) {
        if (hasPseudo.size() < nodes.size())
            hasPseudo.resize(nodes.size(), 0);
        const auto& p = nodes[index].pseudoStyles;
        hasPseudo[index] = p[0] || p[1] || p[2] || p[3] || p[4] || p[5];
    }

    std::vector<uint32_t> touched;  // nodes whose traversal marks are set
    std::vector<uint32_t> restyled; // elements the last traversal styled

    void mark(uint32_t index) {
        if (nodes[index].listed)
            return;
        nodes[index].listed = true;
        touched.push_back(index);
    }
    // Lists the node and flags its traversal ancestors, stopping at one already flagged.
    void mark_ancestors_dirty(uint32_t index) {
        mark(index);
        for (auto p = traversal_parent_index(index); p && !nodes[*p].dirtyDescendants;
             p = traversal_parent_index(*p)) {
            mark(*p);
            nodes[*p].dirtyDescendants = true;
        }
    }
    void clear_traversal_marks() {
        for (uint32_t i : touched) {
            ArenaNode& n = nodes[i];
            n.listed = n.dirtyDescendants = n.hasSnapshot = n.snapshotHandled = false;
        }
        touched.clear();
    }

    // Element inputs: applies the selected categories (classes, attributes, style, hints, tag, id, state).
    void apply_element_inputs(ArenaNode& node, const ElementFields& fields, uint8_t mask);
    std::optional<uint32_t> traversal_parent_index(uint32_t index) const;
    void traversalChildren(uint32_t index, std::vector<uint32_t>& out) const;
    uint32_t rootElement() const {
        return nodes[0].children.empty() ? css::kNoElement : nodes[0].children[0];
    }

    // SelectorTree.
    uint32_t parentElement(uint32_t e) const override;
    uint32_t shadowHostOfParent(uint32_t e) const override;
    uint32_t previousSiblingElement(uint32_t e) const override { return nodes[e].prevSibling; }
    uint32_t nextSiblingElement(uint32_t e) const override { return nodes[e].nextSibling; }
    uint32_t elementPosition(uint32_t e, bool fromEnd) const override {
        const ArenaNode& n = nodes[e];
        if (!n.parent)
            return 0;
        const std::vector<uint32_t>& siblings = nodes[*n.parent].children;
        if (n.childPosition >= siblings.size() || siblings[n.childPosition] != e)
            return 0;
        return fromEnd ? static_cast<uint32_t>(siblings.size()) - n.childPosition : n.childPosition + 1;
    }
    uint32_t firstChildElement(uint32_t e) const override {
        return nodes[e].children.empty() ? css::kNoElement : nodes[e].children.front();
    }
    std::string_view localName(uint32_t e) const override { return nodes[e].localName; }
    std::string_view namespaceUri(uint32_t e) const override { return nodes[e].ns; }
    bool isHtml(uint32_t e) const override { return nodes[e].ns == css::kHtmlNamespace; }
    std::string_view id(uint32_t e) const override { return nodes[e].id.text(); }
    bool hasClass(uint32_t e, std::string_view name) const override;
    const std::vector<std::string>& classList(uint32_t e) const override { return nodes[e].classes.items(); }
    const std::string* attribute(uint32_t e, std::string_view lowerName) const override;
    bool attributeNames(uint32_t e, std::vector<std::string_view>& out) const override {
        for (const auto& [name, value] : nodes[e].attributes)
            out.push_back(name);
        return true;
    }
    uint64_t state(uint32_t e) const override { return nodes[e].elementState; }
    bool isRoot(uint32_t e) const override { return nodes[e].parent && *nodes[e].parent == 0; }
    bool hasTextChild(uint32_t e) const override { return nodes[e].hasText; }
    bool hasCustomState(uint32_t e, std::string_view name) const override;
    uint32_t assignedSlot(uint32_t e) const override {
        return nodes[e].assignedSlot.value_or(css::kNoElement);
    }
    std::optional<std::array<double, 2>> containerBox(uint32_t e) const override {
        return nodes[e].containerBox();
    }
    const css::ComputedStyle* computedStyle(uint32_t e) const override { return nodes[e].style.get(); }
    uint32_t elementWithIdentity(uint64_t identity) const override {
        auto index = indexOf(identity);
        return !index || nodes[*index].kind != ArenaNode::Kind::Element ? css::kNoElement : *index;
    }

private:
    uint64_t idBase_ = 0;
    std::vector<uint32_t> idTable_;
    bool idHashed_ = false;
    std::unordered_map<uint64_t, uint32_t> idMap_;
};

enum InputCategory : uint8_t {
    CategoryClasses = 1,
    CategoryAttributes = 2,
    CategoryStyle = 4,
    CategoryHints = 8,
    CategoryTag = 16,
    CategoryId = 32,
    CategoryState = 64,
    CategoryContainer = 128,
};

// Whether `n` is in the flat tree, from its parent's answer and its slot's: a host's light children
// are there only through the slots they are assigned to. Nodes are set in arena order.
bool inFlatTreeOf(const Arena& arena, const ArenaNode& n);

// Build the arena of a full request, or return the refusal message.
std::variant<std::unique_ptr<Arena>, std::string>
build_arena(const std::vector<NodeInput>& nodes,
            const std::map<int64_t, std::shared_ptr<const css::CascadeData>>& scopes);

} // namespace ui_web::style_engine
