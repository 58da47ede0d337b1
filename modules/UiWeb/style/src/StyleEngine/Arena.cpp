/*
 * Builds the node tree that styles are computed on and answers questions about it. build_arena
 * checks a flat list of inputs and turns it into an Arena, or into an error text at the first
 * refusal. Node 0 is the document and input i becomes node i + 1. Parents must come before their
 * children and slots before the nodes assigned to them, so the later passes can fill in shadow
 * scopes and flat tree membership in one forward walk. Node ids are found through a dense table or
 * a hash map, whichever suits their spread.
 */
#include "StyleEngine/Arena.h"

#include <algorithm>
#include <unordered_set>

namespace ui_web::style_engine {

using css::kNoElement;

// Fields outside the mask keep their values, so an update can carry just what changed. Empty style
// or hint text becomes a null block.
void Arena::apply_element_inputs(ArenaNode& node, const ElementFields& f, uint8_t mask) {
    if (mask & CategoryClasses)
        node.classes = f.classes;
    if (mask & CategoryAttributes)
        node.attributes = f.attrs;
    if (mask & CategoryStyle)
        node.styleAttribute = f.style.empty() ? nullptr : css::parseDeclarationBlock(f.style, "about:blank");
    if (mask & CategoryHints)
        node.presentationalHints =
            f.hints.empty() ? nullptr : css::parseDeclarationBlock(f.hints, "about:blank");
    if (mask & CategoryId)
        node.id = f.id;
    if (mask & CategoryState)
        node.elementState = f.state & css::kElementStateMask;
    // Rare parts are not created just to store an empty container, but if they exist an old
    // container box has to be cleared.
    if ((mask & CategoryContainer) && (f.container || node.rare))
        node.rareParts().containerBox = f.container;
}

// The returned view points into namespaceTexts, or at the constant for HTML, so stored texts must
// not move or go away while nodes use them.
std::string_view Arena::namespaceText(std::string_view uri) {
    if (uri == css::kHtmlNamespace)
        return css::kHtmlNamespace;
    for (const std::string& known : namespaceTexts)
        if (known == uri)
            return known;
    return namespaceTexts.emplace_back(uri);
}

std::string_view Arena::nameText(std::string_view name) {
    auto it = nameIndex.find(name);
    if (it != nameIndex.end())
        return it->second;
    std::string_view text = nameTexts.emplace_back(name);
    // The key is the stored text, not the argument, whose characters may be gone after the call.
    nameIndex.emplace(text, text);
    return text;
}

// kNoElement covers a node without a parent as well as a child of the document or of a shadow
// root; shadowHostOfParent answers for the last case.
uint32_t Arena::parentElement(uint32_t e) const {
    const auto& n = nodes[e];
    if (!n.parent)
        return kNoElement;
    const auto& p = nodes[*n.parent];
    return p.kind == ArenaNode::Kind::Element ? *n.parent : kNoElement;
}

uint32_t Arena::shadowHostOfParent(uint32_t e) const {
    const auto& n = nodes[e];
    if (!n.parent)
        return kNoElement;
    const auto& p = nodes[*n.parent];
    return p.kind == ArenaNode::Kind::ShadowRoot && p.host ? *p.host : kNoElement;
}

bool Arena::hasClass(uint32_t e, std::string_view name) const {
    for (const auto& c : nodes[e].classes)
        if (c == name)
            return true;
    return false;
}

// lowerName must be in lower case, as just HTML elements ignore case here. The pointer leads into
// the node's own attributes and is void once they are replaced.
const std::string* Arena::attribute(uint32_t e, std::string_view lowerName) const {
    bool html = isHtml(e);
    for (const auto& [name, value] : nodes[e].attributes) {
        if (html ? css::equalsIgnoringAsciiCase(name, lowerName) : name == lowerName)
            return &value;
    }
    return nullptr;
}

bool Arena::hasCustomState(uint32_t e, std::string_view name) const {
    for (const auto& s : nodes[e].customStates())
        if (s == name)
            return true;
    return false;
}

// The parent in the flat tree, the counterpart of traversalChildren: an assigned node hangs under
// its slot and a shadow root's child under the host. The root element has none, nor has a child
// that is not shown because its parent has a shadow root or is a slot with assigned nodes.
std::optional<uint32_t> Arena::traversal_parent_index(uint32_t index) const {
    const auto& n = nodes[index];
    if (n.assignedSlot)
        return *n.assignedSlot;
    if (!n.parent)
        return std::nullopt;
    const auto& p = nodes[*n.parent];
    if (p.kind == ArenaNode::Kind::Document)
        return std::nullopt;
    if (p.kind == ArenaNode::Kind::Element) {
        if (p.shadowRoot || p.assignedNodes())
            return std::nullopt;
        return *n.parent;
    }
    return p.host;
}

void Arena::traversalChildren(uint32_t index, std::vector<uint32_t>& out) const {
    const auto& n = nodes[index];
    // A slot's list can exist and be empty; the slot then has no children here, and its fallback
    // content is still left out. Results are appended to out without clearing it.
    if (const auto& assigned = n.assignedNodes()) {
        out.insert(out.end(), assigned->begin(), assigned->end());
    } else if (n.shadowRoot) {
        const auto& sr = nodes[*n.shadowRoot].children;
        out.insert(out.end(), sr.begin(), sr.end());
    } else {
        out.insert(out.end(), n.children.begin(), n.children.end());
    }
}

void Arena::prepareIdentities(uint64_t lowest, uint64_t highest, size_t count) {
    idTable_.clear();
    idMap_.clear();
    idBase_ = lowest;
    // A table at most four places a node id (a page numbers its text and other nodes too).
    idHashed_ = count != 0 && highest - lowest >= 4 * uint64_t(count) + 1024;
    if (idHashed_)
        idMap_.reserve(count);
    else if (count != 0)
        idTable_.assign(highest - lowest + 1, UINT32_MAX);
}

bool Arena::enterIdentity(uint64_t identity, uint32_t index) {
    // An unnamed node's identity is its index's complement: found without an entry, never repeated.
    if (identity > kMaxNodeId)
        return true;
    if (idHashed_)
        return idMap_.emplace(identity, index).second;
    // at() throws for an id outside the prepared range; one below idBase_ wraps to a huge offset
    // and is caught too.
    uint32_t& at = idTable_.at(identity - idBase_);
    if (at != UINT32_MAX)
        return false;
    at = index;
    return true;
}

// Enters a node that comes after the build. The table serves while the id is inside it or near
// enough to grow to; an id below idBase_ or too far above moves the entries to the map. False
// means a repeated id or one above kMaxNodeId.
bool Arena::addIdentity(uint64_t identity, uint32_t index) {
    if (identity > kMaxNodeId)
        return false;
    if (!idHashed_ && identity >= idBase_ && identity - idBase_ < idTable_.size())
        return enterIdentity(identity, index);
    if (!idHashed_ && identity >= idBase_ && identity - idBase_ < 4 * uint64_t(nodes.size()) + 1024) {
        // With base 10 and 50 nodes the limit is 1224, so id 500 grows the table to 491 places,
        // the new ones marked empty.
        idTable_.resize(identity - idBase_ + 1, UINT32_MAX);
        return enterIdentity(identity, index);
    }
    if (!idHashed_) {
        idMap_.reserve(nodes.size());
        for (size_t i = 0; i < idTable_.size(); ++i)
            if (idTable_[i] != UINT32_MAX)
                idMap_.emplace(idBase_ + i, idTable_[i]);
        // Swapping with an empty vector releases the memory, which clear() would keep.
        std::vector<uint32_t>().swap(idTable_);
        idHashed_ = true;
    }
    return idMap_.emplace(identity, index).second;
}

// An id that is not entered is ignored. The table keeps its size, so the freed place can be used
// again.
void Arena::removeIdentity(uint64_t identity) {
    if (identity > kMaxNodeId)
        return;
    if (idHashed_)
        idMap_.erase(identity);
    else if (identity >= idBase_ && identity - idBase_ < idTable_.size())
        idTable_[identity - idBase_] = UINT32_MAX;
}

std::variant<std::unique_ptr<Arena>, std::string>
build_arena(const std::vector<NodeInput>& nodes,
            const std::map<int64_t, std::shared_ptr<const css::CascadeData>>& scopes) {
    // 1. Identities: each below the bound here, each once as the nodes are entered into the
    // identity map (a set of its own cost a node allocation an element).
    for (const auto& n : nodes)
        if (n.nodeId > kMaxNodeId)
            return "style request node id " + std::to_string(n.nodeId) + " is above " +
                   std::to_string(kMaxNodeId);
    // A refusal met while the nodes are entered: a repeated node id anywhere comes first, as it
    // did when every id was checked before the tree was built.
    auto refuse = [&nodes](std::string message) -> std::string {
        // Id 0 means unnamed and may repeat. The set is built just when a request is refused, so a
        // good request does not pay for it.
        std::unordered_set<uint64_t> seen;
        for (const auto& n : nodes)
            if (n.nodeId != 0 && !seen.insert(n.nodeId).second)
                return "style request repeats node id " + std::to_string(n.nodeId);
        return message;
    };
    // Node indices are 32-bit, one of them meaning none.
    if (nodes.size() >= UINT32_MAX - 1)
        return "style request has " + std::to_string(nodes.size()) + " nodes, too many";
    auto arena = std::make_unique<Arena>();
    arena->nodes.reserve(nodes.size() + 1);
    // Indexed like nodes, with one more place than there are inputs for the document.
    arena->scopedCascadeData.resize(nodes.size() + 1);
    uint64_t lowest = UINT64_MAX, highest = 0;
    size_t named = 0;
    for (const NodeInput& n : nodes)
        if (n.nodeId != 0) {
            lowest = std::min<uint64_t>(lowest, n.nodeId);
            highest = std::max<uint64_t>(highest, n.nodeId);
            ++named;
        }
    arena->prepareIdentities(lowest, highest, named);
    ArenaNode document;
    document.kind = ArenaNode::Kind::Document;
    document.localName = document.loweredLocalName = arena->nameText("html");
    document.ns = css::kHtmlNamespace;
    // The complement of index 0, by the same rule as unnamed nodes below.
    document.identity = ~uint64_t(0);
    document.inFlatTree = true;
    arena->nodes.push_back(std::move(document));
    uint32_t elements = 0;
    std::string_view lastName = arena->nodes[0].localName;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const NodeInput& in = nodes[i];
        // Any negative parent means the document. At input i the arena holds i + 1 nodes, so the
        // check below refuses a parent that is not an earlier input: at i = 3, parent 2 maps to 3
        // and passes, while parent 3 maps to 4 and fails.
        uint64_t parent = in.parent < 0 ? 0 : uint64_t(in.parent) + 1;
        if (parent >= arena->nodes.size())
            return refuse("style node " + std::to_string(i) + " references undeclared parent " +
                          std::to_string(in.parent));
        bool shadow = in.kind == 1;
        if (shadow && in.parent < 0)
            return refuse("style node " + std::to_string(i) + " is a hostless shadow root");
        if (in.slotHasAssignedNodes &&
            (shadow || in.name != "slot" || (in.namespaceURI && *in.namespaceURI != css::kHtmlNamespace)))
            return refuse("slotHasAssignedNodes requires an HTML slot element");
        // Made in place: a node is large, and a page has many.
        ArenaNode& node = arena->nodes.emplace_back();
        node.kind = shadow ? ArenaNode::Kind::ShadowRoot : ArenaNode::Kind::Element;
        if (!shadow)
            node.elementOrdinal = elements++;
        node.parent = static_cast<uint32_t>(parent);
        // Siblings mostly share their name: the last one is tried before the table.
        node.localName = in.name == lastName ? lastName : lastName = arena->nameText(in.name);
        node.ns =
            in.namespaceURI ? arena->namespaceText(*in.namespaceURI) : std::string_view(css::kHtmlNamespace);
        node.loweredLocalName = in.namespaceURI && *in.namespaceURI != css::kHtmlNamespace
                                    ? arena->nameText(css::asciiLowercase(in.name))
                                    : node.localName;
        if (!in.customStates.empty())
            node.rareParts().customStates = in.customStates;
        node.hasText = in.hasText;
        node.index = static_cast<uint32_t>(i + 1);
        node.identity = in.nodeId != 0 ? in.nodeId : ~uint64_t(node.index);
        // An empty list already marks the slot as filled, even if no input names it, and so hides
        // its fallback content.
        if (in.slotHasAssignedNodes)
            node.rareParts().assignedNodes.emplace();
        // The tag is left out because the name was set above.
        arena->apply_element_inputs(node, in.fields, 0xFF & ~CategoryTag);
        // An unnamed node's identity (above every node id) is its own.
        if (!arena->enterIdentity(node.identity, node.index))
            return "style request repeats node id " + std::to_string(in.nodeId);
        ArenaNode& p = arena->nodes[parent];
        // A shadow root is reached through its host and is kept out of children, so it has no
        // siblings and does not shift the positions of the host's own children.
        if (shadow) {
            p.shadowRoot = node.index;
            node.host = static_cast<uint32_t>(parent);
        } else {
            if (!p.children.empty()) {
                node.prevSibling = p.children.back();
                arena->nodes[p.children.back()].nextSibling = node.index;
            }
            node.childPosition = static_cast<uint32_t>(p.children.size());
            p.children.push_back(node.index);
        }
    }
    arena->ordinalCount = elements;
    const auto& root = arena->nodes[0].children;
    if (root.empty())
        return std::string("style request has no root element");
    if (root.size() > 1)
        return std::string("style request has more than one root element");
    // A parent's scope is settled before its children read it. A shadow root itself belongs to the
    // scope its host is in, not to its own.
    for (size_t i = 1; i < arena->nodes.size(); ++i) {
        ArenaNode& n = arena->nodes[i];
        const ArenaNode& p = arena->nodes[*n.parent];
        if (p.kind == ArenaNode::Kind::ShadowRoot)
            n.containingShadowRoot = *n.parent;
        else
            n.containingShadowRoot = p.containingShadowRoot;
        if (n.containingShadowRoot && !arena->scopedCascadeData[*n.containingShadowRoot]) {
            uint32_t sr = *n.containingShadowRoot;
            // scopes is keyed by the host's input index, one less than its arena index.
            auto it = scopes.find(int64_t(*arena->nodes[sr].host) - 1);
            if (it != scopes.end())
                arena->scopedCascadeData[sr] = it->second;
        }
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i].assignedSlot)
            continue;
        uint64_t s = *nodes[i].assignedSlot;
        // s + 1 would wrap to 0 and name the document.
        if (s == UINT64_MAX)
            return std::string("assigned slot index overflow");
        // The slot must be an earlier input, an HTML slot, and inside the shadow tree of the
        // node's own parent; a shadow root cannot be assigned. Hence a host's shadow tree has to
        // precede its assigned children in the request.
        bool valid = nodes[i].kind != 1 && s < i;
        if (valid) {
            const ArenaNode& slot = arena->nodes[s + 1];
            valid = slot.kind == ArenaNode::Kind::Element && slot.localName == "slot" &&
                    slot.ns == css::kHtmlNamespace && slot.containingShadowRoot &&
                    arena->nodes[*slot.containingShadowRoot].host == arena->nodes[i + 1].parent;
        }
        if (!valid)
            return std::string("style node has an invalid assigned slot");
        arena->nodes[i + 1].assignedSlot = static_cast<uint32_t>(s + 1);
        auto& list = arena->nodes[s + 1].rareParts().assignedNodes;
        if (!list)
            list.emplace();
        list->push_back(static_cast<uint32_t>(i + 1));
    }
    for (auto& n : arena->nodes)
        if (n.rare && n.rare->assignedNodes && n.rare->assignedNodes->size() > 1)
            std::stable_sort(n.rare->assignedNodes->begin(), n.rare->assignedNodes->end(),
                             [&](uint32_t a, uint32_t b) {
                                 // List entries are arena indices, so 1 is taken off to reach the
                                 // input. Equal orders stay in input order.
                                 return nodes[a - 1].assignedSlotOrder < nodes[b - 1].assignedSlotOrder;
                             });
    // In flat tree, in arena order.
    for (size_t i = 1; i < arena->nodes.size(); ++i)
        arena->nodes[i].inFlatTree = inFlatTreeOf(*arena, arena->nodes[i]);
    return arena;
}

// Reads the finished answer of the parent or slot, so those must be computed first, and must not
// be given the document, which has no parent.
bool inFlatTreeOf(const Arena& arena, const ArenaNode& n) {
    const ArenaNode& p = arena.nodes[*n.parent];
    // Tested before the parent, because an assigned node is a child of a shadow host and would be
    // rejected below. The shadow root test comes early for the same reason.
    if (n.assignedSlot)
        return arena.nodes[*n.assignedSlot].inFlatTree;
    if (n.kind == ArenaNode::Kind::ShadowRoot)
        return p.inFlatTree;
    if (p.kind == ArenaNode::Kind::Element && (p.shadowRoot || p.assignedNodes()))
        return false;
    return p.inFlatTree;
}

} // namespace ui_web::style_engine
