// The style request wire: the style request and the background validation request.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ui_web::style_engine {

// An element's class or attribute list, fixed once made and shared by whatever holds it (the
// request, the arena) and by a request's elements that carry the same list, instead of a vector
// each. A request's nodes are read on two threads at once, so the count is atomic.
template <class T> class SharedList {
public:
    using List = std::vector<T>;
    using value_type = T;
    using const_iterator = typename List::const_iterator;

    SharedList() = default;
    SharedList(List items) : body_(items.empty() ? nullptr : new Body{{1}, std::move(items)}) {}
    SharedList(std::initializer_list<T> items) : SharedList(List(items)) {}
    SharedList(const SharedList& other) noexcept : body_(other.body_) {
        if (body_)
            body_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SharedList(SharedList&& other) noexcept : body_(std::exchange(other.body_, nullptr)) {}
    SharedList& operator=(SharedList other) noexcept {
        std::swap(body_, other.body_);
        return *this;
    }
    ~SharedList() {
        if (body_ && body_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete body_;
    }

    const List& items() const { return body_ ? body_->items : kEmpty; }
    const_iterator begin() const { return items().begin(); }
    const_iterator end() const { return items().end(); }
    size_t size() const { return body_ ? body_->items.size() : 0; }
    bool empty() const { return !body_; }
    const T& operator[](size_t i) const { return body_->items[i]; }
    bool sameList(const SharedList& other) const { return body_ == other.body_; }

    friend bool operator==(const SharedList& a, const SharedList& b) {
        return a.body_ == b.body_ || a.items() == b.items();
    }
    friend bool operator==(const SharedList& a, const List& b) { return a.items() == b; }

private:
    struct Body {
        std::atomic<uint32_t> refs;
        List items;
    };
    static inline const List kEmpty{};
    Body* body_ = nullptr;
};

using ClassList = SharedList<std::string>;
using AttributeList = SharedList<std::pair<std::string, std::string>>;

struct ElementFields {
    std::string id;
    ClassList classes;
    AttributeList attrs;
    std::string style;
    std::string hints;
    uint64_t state = 0;
    // A size container's content box from the last layout (width, height in px), which its
    // descendants' container queries and units read.
    std::optional<std::array<double, 2>> container;
};

struct SheetInput {
    std::string css;
    int64_t scope = -1;
    std::string identity;
    std::string baseUrl;
    // A document sheet's text number, the client's: given with `css`, the engine keeps the text
    // under it; given alone, `css` is the kept text of that number (see the client's sheet texts).
    uint64_t textNumber = 0;
    bool hasCss = true;
};

struct NodeInput {
    uint8_t kind = 0;
    int64_t parent = -1;
    std::string name;
    uint64_t nodeId = 0;
    bool hasText = false;
    std::optional<std::string> namespaceURI; // absent: HTML
    std::vector<std::string> customStates;
    std::optional<uint64_t> assignedSlot;
    uint64_t assignedSlotOrder = 0;
    bool slotHasAssignedNodes = false;
    ElementFields fields;
};

struct UpdateInput {
    uint64_t nodeId = 0;
    ElementFields fields;
};

// A delta's new child list of an element: its element children's node ids in order, and whether
// it holds text now.
struct ChildListInput {
    uint64_t parent = 0;
    bool hasText = false;
    std::vector<uint64_t> children;
};

enum class RequestMode : uint8_t { Full, TimeOnly, Delta };

struct StyleRequest {
    std::optional<std::vector<UpdateInput>> updates;
    // A delta's tree changes: the changed child lists, and the inserted nodes in tree order (each
    // one's `parent` is its parent's node id; a shadow root, kind 1, names its host; an element's
    // `assignedSlot` is its slot's node id).
    std::vector<ChildListInput> childLists;
    std::vector<NodeInput> insertions;
    // The sheets of the shadow trees a delta inserts, each one's `scope` its host's node id.
    std::vector<SheetInput> insertedSheets;
    // The hosts whose shadow trees' sheets a delta replaces, and those sheets (each one's `scope`
    // its host's node id; a host without one has none now).
    std::vector<uint64_t> shadowSheetHosts;
    std::vector<SheetInput> shadowSheets;
    double viewportWidth = 0, viewportHeight = 0, devicePixelRatio = 1;
    uint32_t maxTouchPoints = 0;
    std::optional<std::vector<SheetInput>> sheets;
    std::optional<std::vector<NodeInput>> nodes;
    uint64_t client = 0;
    std::optional<uint64_t> token;
    std::optional<uint64_t> adopted;
    bool diffLog = false, invalidate = false, treeSparse = false, rowPatches = false, snapshots = false;
    // A full response may give a row equal to an earlier one of its rows as that row's index.
    bool rowReferences = false;
    RequestMode mode = RequestMode::Full;

    uint64_t device_key() const;
};

// Either a background validation value or a style request; the error text is the reader's.
struct ParsedRequest {
    std::optional<std::string> validateBackground;
    StyleRequest request;
};

// A request's records apart from its JSON, as ui_style_compute_tree lays them out: a full pass's
// node records, or a delta's update records (node records of an element's fields alone).
struct NodeWire {
    const double* slots = nullptr;
    size_t slotCount = 0;
    std::string_view strings;
};

// The nodes (the updates, for a request with `delta`) come from `wire` alone; a JSON `nodes` is
// refused. Without `wire` a request styles no tree.
std::optional<ParsedRequest> parseStyleRequest(std::string_view text, std::string& error,
                                               const NodeWire* wire = nullptr);

// SipHash-1-3 with an all-zero key.
class StyleHasher {
public:
    StyleHasher();
    void write(const void* data, size_t length); // whole words at a time where the stream is aligned
    void writeText(std::string_view text);       // the text, then one 0xFF byte
    void writeU64(uint64_t v) { write(&v, 8); }
    uint64_t finish() const;

private:
    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;
    size_t length_ = 0;
};

} // namespace ui_web::style_engine
