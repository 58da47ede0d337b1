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

std::string requestJson(const std::vector<TestSheet>& sheets, const std::vector<TestNode>& nodes,
                        const std::string& extraMembers, double width, double height) {
    std::string out = "{\"viewportWidth\":" + std::to_string(width) +
                      ",\"viewportHeight\":" + std::to_string(height) +
                      ",\"devicePixelRatio\":1,\"sheets\":[";
    for (size_t i = 0; i < sheets.size(); ++i) {
        if (i)
            out += ',';
        out += "{\"css\":" + jsonString(sheets[i].css) + ",\"scope\":" + std::to_string(sheets[i].scope);
        if (!sheets[i].baseUrl.empty())
            out += ",\"baseUrl\":" + jsonString(sheets[i].baseUrl);
        out += '}';
    }
    out += "],\"nodes\":[";
    for (size_t i = 0; i < nodes.size(); ++i) {
        const TestNode& n = nodes[i];
        if (i)
            out += ',';
        out += "{\"parent\":" + std::to_string(n.parent) + ",\"name\":" + jsonString(n.name) +
               ",\"nodeId\":" + std::to_string(n.nodeId);
        if (n.extra.find("\"kind\"") == std::string::npos)
            out += ",\"kind\":0";
        if (!n.id.empty())
            out += ",\"id\":" + jsonString(n.id);
        if (!n.classes.empty()) {
            out += ",\"classes\":[";
            for (size_t k = 0; k < n.classes.size(); ++k)
                out += (k ? "," : "") + jsonString(n.classes[k]);
            out += "]";
        }
        if (!n.attrs.empty()) {
            out += ",\"attrs\":[";
            for (size_t k = 0; k < n.attrs.size(); ++k)
                out += std::string(k ? "," : "") + "[" + jsonString(n.attrs[k].first) + "," +
                       jsonString(n.attrs[k].second) + "]";
            out += "]";
        }
        if (!n.style.empty())
            out += ",\"style\":" + jsonString(n.style);
        if (n.hasText)
            out += ",\"hasText\":true";
        out += n.extra + "}";
    }
    out += "]" + extraMembers + "}";
    return out;
}

std::string requestJsonWithoutNodes(const std::vector<TestSheet>& sheets, const std::string& extraMembers) {
    std::string out = requestJson(sheets, {}, extraMembers);
    const std::string nodes = ",\"nodes\":[]";
    out.erase(out.find(nodes), nodes.size());
    return out;
}

TestNodeWire nodeWire(const std::vector<TestNode>& nodes) {
    TestNodeWire wire;
    std::vector<std::string> table;
    auto index = [&](const std::string& text) -> double {
        if (text.empty())
            return -1;
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i] == text)
                return static_cast<double>(i);
        table.push_back(text);
        for (char c : text) {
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
        if (!n.extra.empty())
            throw std::runtime_error("a wire node carries extra JSON");
        auto& s = wire.slots;
        s.insert(s.end(), {0, double(n.parent), index(n.name), double(n.nodeId), n.hasText ? 1.0 : 0.0, -1,
                           index(n.id), index(n.style), -1, 0, 0, 0, double(n.classes.size()),
                           double(n.attrs.size())});
        for (const auto& c : n.classes)
            s.push_back(index(c));
        for (const auto& [name, value] : n.attrs) {
            s.push_back(index(name));
            s.push_back(index(value));
        }
    }
    return wire;
}

namespace {

template <typename Call> ComputeResult computeWith(Call call) {
    ComputeResult r;
    std::vector<uint8_t> buffer(4096);
    r.length = call(buffer.data(), buffer.size(), &r.ticket);
    if (r.length < 0)
        return r;
    if (static_cast<size_t>(r.length) > buffer.size()) {
        buffer.resize(static_cast<size_t>(r.length));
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

ComputeResult computeTree(const std::string& request, const TestNodeWire& wire, double timestamp) {
    return computeWith([&](uint8_t* out, uint64_t capacity, uint64_t* ticket) {
        return ui_style_compute_tree(reinterpret_cast<const uint8_t*>(request.data()), request.size(),
                                     wire.slots.data(), wire.slots.size(),
                                     reinterpret_cast<const uint8_t*>(wire.strings.data()),
                                     wire.strings.size(), out, capacity, ticket, timestamp);
    });
}

ComputeResult computeDelta(const std::string& head, const std::vector<TestNode>& updates, double timestamp) {
    return computeTree(head + ",\"delta\":true}", nodeWire(updates), timestamp);
}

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
    const size_t from = at > 80 ? at - 80 : 0;
    return "at byte " + std::to_string(at) + ":\n  " + a.substr(from, 160) + "\n  " + b.substr(from, 160);
}

size_t column(const std::string& property) {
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
    return row.array.at(column(property)).string;
}

} // namespace ui_web::style_test
