/*
 * Builds style requests from plain element descriptions, sends them through the C interface and
 * picks the answers apart for tests. A request travels in two halves: JSON text with the viewport
 * and sheets, and a flat array of doubles whose texts are indices into one string table. The
 * compute calls all go through computeWith, which copes with a payload larger than its first
 * buffer. The answer is then parsed, and single cells are looked up by property name through the
 * engine's own column list.
 */
#include "TestTree.h"

#include <regex>
#include <stdexcept>

#include "ui_web/ui_web.h"

namespace ui_web::style_test {

std::string jsonString(const std::string& s) {
    std::string out;
    style_engine::appendJsonString(out, s);
    return out;
}

namespace {

// `extraMembers` is pasted directly after the sheets array, so a non-empty value must bring its
// own leading comma, as in `,"client":5`.
std::string requestHead(const std::vector<TestSheet>& sheets, const std::string& extraMembers, double width,
                        double height) {
    std::string out = "{\"viewportWidth\":" + std::to_string(width) +
                      ",\"viewportHeight\":" + std::to_string(height) +
                      ",\"devicePixelRatio\":1,\"sheets\":[";
    for (size_t i = 0; i < sheets.size(); ++i) {
        if (i)
            out += ',';
        out += "{\"css\":" + jsonString(sheets[i].css) + ",\"scope\":" + std::to_string(sheets[i].scope);
        // An empty base URL leaves the member out instead of sending an empty string.
        if (!sheets[i].baseUrl.empty())
            out += ",\"baseUrl\":" + jsonString(sheets[i].baseUrl);
        out += '}';
    }
    return out + "]" + extraMembers + "}";
}

} // namespace

std::string requestJsonWithoutNodes(const std::vector<TestSheet>& sheets, const std::string& extraMembers) {
    // The same size as requestJson's defaults, so both give identical JSON for the same sheets and
    // members.
    return requestHead(sheets, extraMembers, 1024, 768);
}

TestRequest requestJson(const std::vector<TestSheet>& sheets, const std::vector<TestNode>& nodes,
                        const std::string& extraMembers, double width, double height) {
    return {requestHead(sheets, extraMembers, width, height), nodeWire(nodes)};
}

// Each call starts a new string table, so slots are only meaningful with the strings of the same
// wire. Numbers travel as doubles, which hold integers exactly up to 2^53.
TestNodeWire nodeWire(const std::vector<TestNode>& nodes) {
    TestNodeWire wire;
    std::vector<std::string> table;
    // Interns a text and returns its position in the table, or -1 for an empty one. Two nodes
    // named "div" with class "a" give the table div, a: both records carry 0 and 1, and each text
    // is written once.
    auto index = [&](const std::string& text) -> double {
        if (text.empty())
            return -1;
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i] == text)
                return static_cast<double>(i);
        table.push_back(text);
        for (char c : text) {
            // A zero byte ends each text, so one inside a text is written as 1, 2, and the escape
            // byte 1 itself as 1, 1.
            if (c == '\x01')
                wire.strings += "\x01\x01";
            else if (c == '\0')
                wire.strings += "\x01\x02";
            else
                wire.strings += c;
        }
        wire.strings += '\0';
        return static_cast<double>(table.size() - 1);
    };
    for (const TestNode& n : nodes) {
        auto& s = wire.slots;
        // The flags tell an absent optional from one whose value looks empty: a namespace of ""
        // sets its flag although its index is -1.
        const double flags =
            (n.hasText ? UI_STYLE_NODE_HAS_TEXT : 0) | (n.namespaceURI ? UI_STYLE_NODE_NAMESPACE : 0) |
            (n.container ? UI_STYLE_NODE_CONTAINER : 0) | (n.assignedSlot ? UI_STYLE_NODE_ASSIGNED_SLOT : 0) |
            (n.slotHasAssignedNodes ? UI_STYLE_NODE_SLOT_HAS_ASSIGNED : 0) |
            (n.customStates.empty() ? 0 : UI_STYLE_NODE_CUSTOM_STATES);
        // Fourteen fixed slots open each record. The last two count the classes and attributes
        // that follow, so the variable tail must keep the order below: classes, name and value
        // pairs, the container's two numbers, then custom states behind their own count.
        s.insert(s.end(), {double(n.kind), double(n.parent), index(n.name), double(n.nodeId), flags,
                           n.namespaceURI ? index(*n.namespaceURI) : -1, index(n.id), index(n.style),
                           index(n.hints), double(n.state), double(n.assignedSlot.value_or(0)),
                           double(n.assignedSlotOrder), double(n.classes.size()), double(n.attrs.size())});
        for (const auto& c : n.classes)
            s.push_back(index(c));
        for (const auto& [name, value] : n.attrs) {
            s.push_back(index(name));
            s.push_back(index(value));
        }
        if (n.container)
            s.insert(s.end(), {(*n.container)[0], (*n.container)[1]});
        if (!n.customStates.empty()) {
            s.push_back(double(n.customStates.size()));
            for (const auto& c : n.customStates)
                s.push_back(index(c));
        }
    }
    return wire;
}

namespace {

// The call returns the full payload length even when that exceeds the buffer, together with a
// ticket for fetching the payload again.
template <typename Call> ComputeResult computeWith(Call call) {
    ComputeResult r;
    std::vector<uint8_t> buffer(4096);
    r.length = call(buffer.data(), buffer.size(), &r.ticket);
    // A negative length is handed back as it is with an empty payload, so a test can check for
    // failure.
    if (r.length < 0)
        return r;
    if (static_cast<size_t>(r.length) > buffer.size()) {
        buffer.resize(static_cast<size_t>(r.length));
        // A 10000-byte payload does not fit the first 4096, so it is fetched by ticket without
        // computing again, which could change the client's state.
        int64_t again = ui_style_last_payload(r.ticket, buffer.data(), buffer.size());
        if (again != r.length)
            throw std::runtime_error("payload changed size");
    }
    r.payload.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(r.length));
    return r;
}

} // namespace

ComputeResult compute(const std::string& request, double timestamp) {
    return computeWith([&](uint8_t* out, uint64_t capacity, uint64_t* ticket) {
        return ui_style_compute(reinterpret_cast<const uint8_t*>(request.data()), request.size(), out,
                                capacity, ticket, timestamp);
    });
}

ComputeResult compute(const TestRequest& request, double timestamp) {
    return computeTree(request.json, request.wire, timestamp);
}

ComputeResult computeTree(const std::string& request, const TestNodeWire& wire, double timestamp) {
    return computeWith([&](uint8_t* out, uint64_t capacity, uint64_t* ticket) {
        return ui_style_compute_tree(reinterpret_cast<const uint8_t*>(request.data()), request.size(),
                                     wire.slots.data(), wire.slots.size(),
                                     reinterpret_cast<const uint8_t*>(wire.strings.data()),
                                     wire.strings.size(), out, capacity, ticket, timestamp);
    });
}

ComputeResult computeDelta(const std::string& head, const std::vector<TestNode>& updates, double timestamp) {
    // `head` needs at least one member and no closing brace, because a comma and the brace are
    // added here.
    return computeTree(head + ",\"delta\":true}", nodeWire(updates), timestamp);
}

// With no attributes, container or custom states, the record is the fourteen fixed slots plus one
// index per class.
TestNode classUpdate(uint64_t nodeId, std::vector<std::string> classes) {
    TestNode update;
    update.nodeId = nodeId;
    update.classes = std::move(classes);
    return update;
}

style_engine::JsonValue parse(const std::string& payload) {
    style_engine::JsonError error;
    auto v = style_engine::parseJson(payload, error);
    if (!v)
        throw std::runtime_error("payload is not JSON: " + error.message);
    return std::move(*v);
}

std::string withoutClient(const std::string& payload) {
    // Only digits directly after the colon match, so `"client":17` becomes `"client":0` and other
    // numbers still take part in the comparison.
    static const std::regex numbers("\"(client|token)\":[0-9]+");
    return std::regex_replace(payload, numbers, "\"$1\":0", std::regex_constants::format_default);
}

uint64_t clientOf(const ComputeResult& r) {
    return *parse(r.payload).find("client")->asUnsigned();
}

std::string firstDifference(const std::string& a, const std::string& b) {
    if (a == b)
        return {};
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    // For a difference at byte 200 the excerpts run from 120 to 279. When one text is a prefix of
    // the other, `at` is the shorter length, so `substr` still starts in range.
    const size_t from = at > 80 ? at - 80 : 0;
    return "at byte " + std::to_string(at) + ":\n  " + a.substr(from, 160) + "\n  " + b.substr(from, 160);
}

size_t column(const std::string& property) {
    // Asked of the engine once, on first use; a name's position in this list is its cell's
    // position in a row.
    static std::vector<std::string> names = [] {
        std::vector<uint8_t> buffer(8192);
        int64_t n = ui_style_property_names(buffer.data(), buffer.size());
        auto v = parse(std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n)));
        std::vector<std::string> out;
        for (auto& s : v.array)
            out.push_back(s.string);
        return out;
    }();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == property)
            return i;
    throw std::runtime_error("no column " + property);
}

std::string cell(const style_engine::JsonValue& row, const std::string& property) {
    // `at` throws when the row has fewer cells than the column needs.
    return row.array.at(column(property)).string;
}

} // namespace ui_web::style_test
