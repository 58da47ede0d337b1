// What an accepted initial document answers: its scripts in document order, the
// contract version it needs and its compact materialisation JSON.

#include "InitialDocumentInternal.h"

#include <nlohmann/json.hpp>

#include <array>
#include <stdexcept>

namespace tovarin::bundle_loader {
namespace {

using detail::InitialDocumentNode;
using detail::InitialDocumentNodeKind;
using Requirement = InitialDocumentContractRequirement;
using Kind = Requirement::Kind;

// Shorthand for a rule that matches on the element name alone and asks for version 13; the
// threshold, element and value fields stay unused.
constexpr Requirement element(std::string_view name, std::string_view reason) {
    return {Kind::Element, name, 0, 13, reason, {}, {}, false};
}

constexpr std::string_view kSvg = "initial document inline SVG";
constexpr std::string_view kSelect = "initial document select controls";
constexpr std::string_view kTables = "initial document tables";

// Names are lowercase, as in the parsed tree, so "lineargradient" is right here although the JSON
// writes it in mixed case. The size is part of the type: adding a row without raising 31 does not
// compile.
constexpr std::array<Requirement, 31> RequiredContract = {{
    {Kind::ElementCountAbove, {}, 256, 9, "initial document over 256 elements", {}, {}, false},
    {Kind::EventHandlerAttribute, {}, 0, 11, "initial document on* attributes", {}, {}, false},
    {Kind::ElementWithoutAttribute, "src", 0, 13, "initial document image without src", "img", {}, false},
    element("svg", kSvg),
    element("g", kSvg),
    element("defs", kSvg),
    element("desc", kSvg),
    element("path", kSvg),
    element("rect", kSvg),
    element("circle", kSvg),
    element("ellipse", kSvg),
    element("line", kSvg),
    element("polyline", kSvg),
    element("polygon", kSvg),
    element("lineargradient", kSvg),
    element("radialgradient", kSvg),
    element("stop", kSvg),
    element("select", kSelect),
    element("option", kSelect),
    element("optgroup", kSelect),
    {Kind::InputType, "range", 0, 13, "initial document range input", {}, {}, false},
    element("table", kTables),
    element("caption", kTables),
    element("colgroup", kTables),
    element("col", kTables),
    element("thead", kTables),
    element("tbody", kTables),
    element("tfoot", kTables),
    element("tr", kTables),
    element("td", kTables),
    element("th", kTables),
}};

// Tests a rule against a single element; walkContract() filters out text nodes first, as a text
// reading "svg" would otherwise match the svg rule.
bool matches(const Requirement& rule, const InitialDocumentNode& node) {
    switch (rule.kind) {
    case Kind::Element:
        return node.value == rule.name;
    case Kind::InputType: {
        const auto* type = detail::attribute(node, "type");
        return node.value == "input" && type != nullptr && type->value == rule.name;
    }
    // An empty rule.element means that the element does not matter, and without hasValue the
    // attribute's presence is enough. The built-in table has no rule of this kind, so it serves
    // rules handed in by a caller.
    case Kind::Attribute: {
        if (!rule.element.empty() && node.value != rule.element)
            return false;
        const auto* found = detail::attribute(node, rule.name);
        return found != nullptr && (!rule.hasValue || found->value == rule.value);
    }
    case Kind::ElementWithoutAttribute:
        return node.value == rule.element && detail::attribute(node, rule.name) == nullptr;
    case Kind::EventHandlerAttribute:
        for (const auto& each : node.attributes) {
            if (detail::eventHandlerAttribute(each.name))
                return true;
        }
        return false;
    // One node cannot answer this; requiredContract() settles it once the walk has counted the
    // elements.
    case Kind::ElementCountAbove:
        return false;
    }
    return false;
}

// Strictly greater, so among rules of equal version the first match keeps its reason. With an on*
// attribute (11), then a table and an svg (both 13), the answer is 13 with the table reason.
void raise(InitialDocumentRequiredContract& answer, const Requirement& rule) {
    if (rule.version > answer.version)
        answer = {rule.version, rule.reason};
}

// Visits in document order and adds one to the count for each element, html, head and body
// included. Text is neither counted nor matched.
void walkContract(const InitialDocumentNode& node, std::span<const Requirement> rules,
                  InitialDocumentRequiredContract& answer, std::uint64_t& count) {
    if (node.kind != InitialDocumentNodeKind::element)
        return;
    ++count;
    for (const auto& rule : rules) {
        if (matches(rule, node))
            raise(answer, rule);
    }
    for (const auto& child : node.children)
        walkContract(child, rules, answer, count);
}

// The path holds child indexes from the root and is restored on the way back. Text nodes take up
// an index too: a script after one text and one element in body has the path 1, 2.
void listScripts(const InitialDocumentNode& node, std::vector<std::uint64_t>& path,
                 std::vector<InitialDocumentPlan::ScriptNode>& out) {
    if (node.kind == InitialDocumentNodeKind::element && node.value == "script") {
        // A script without src is attributed to "index.html". The parser gives a script at most
        // one text child and an empty one none, hence the test before front().
        const auto* src = detail::attribute(node, "src");
        out.push_back({path, std::string(detail::scriptKind(node)), src != nullptr ? src->value : "index.html",
                       node.children.empty() ? std::string() : node.children.front().value});
    }
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        path.push_back(i);
        listScripts(node.children[i], path, out);
        path.pop_back();
    }
}

// Writes name and value pairs as arrays, which keeps the order of the attributes; an object would
// sort them by name.
nlohmann::json attributesJson(const InitialDocumentNode& node, bool inSvg) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& each : node.attributes)
        list.push_back(nlohmann::json::array(
            {inSvg ? std::string(detail::initialDocumentSvgName(each.name)) : each.name, each.value}));
    return list;
}

// Once an svg element is met, it and its descendants carry the namespace and get their mixed-case
// names back. The flag is passed down by value, so siblings after the svg are not affected.
nlohmann::json nodeJson(const InitialDocumentNode& node, bool parentInSvg) {
    if (node.kind == InitialDocumentNodeKind::text)
        return {{"x", node.value}};
    const bool inSvg = parentInSvg || node.value == "svg";
    nlohmann::json children = nlohmann::json::array();
    for (const auto& child : node.children)
        children.push_back(nodeJson(child, inSvg));
    nlohmann::json object = {{"a", attributesJson(node, inSvg)},
                             {"c", std::move(children)},
                             {"e", inSvg ? std::string(detail::initialDocumentSvgName(node.value)) : node.value}};
    if (inSvg)
        object["ns"] = detail::InitialDocumentSvgNamespace;
    return object;
}

nlohmann::json childrenJson(const InitialDocumentNode& node) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& child : node.children)
        list.push_back(nodeJson(child, false));
    return list;
}

} // namespace

// The view points into the plan's shared data and is valid only while that data lives. A plan
// without data yields an empty view.
std::string_view InitialDocumentPlan::canonicalBytes() const noexcept {
    return m_data ? std::string_view(m_data->canonicalBytes) : std::string_view();
}

bool InitialDocumentPlan::usesSvgImages() const noexcept {
    return m_data && m_data->usesSvgImages;
}

std::vector<InitialDocumentPlan::ScriptNode> InitialDocumentPlan::scripts() const {
    std::vector<ScriptNode> out;
    if (!m_data)
        return out;
    std::vector<std::uint64_t> path;
    listScripts(m_data->root, path, out);
    return out;
}

InitialDocumentRequiredContract
InitialDocumentPlan::requiredContract(std::span<const InitialDocumentContractRequirement> rules) const {
    InitialDocumentRequiredContract answer;
    if (!m_data)
        return answer;
    // Count rules come after the walk, because the total is known only then. A threshold of 256 is
    // passed by 257 elements, not by 256.
    std::uint64_t count = 0;
    walkContract(m_data->root, rules, answer, count);
    for (const auto& rule : rules) {
        if (rule.kind == Kind::ElementCountAbove && rule.threshold < count)
            raise(answer, rule);
    }
    return answer;
}

InitialDocumentRequiredContract InitialDocumentPlan::requiredContract() const {
    InitialDocumentRequiredContract answer = requiredContract(RequiredContract);
    // SVG image use was recorded by the parser and cannot be found by the element rules. A version
    // already at 13 or above keeps the reason it has.
    if (usesSvgImages() && answer.version <= 12)
        answer = {13, "OLV-1050 SVG images"};
    return answer;
}

// Unlike the other accessors this throws for an empty plan. Indexing the two children relies on
// the parser having accepted only a head followed by a body.
std::string InitialDocumentPlan::materializationJson() const {
    if (!m_data)
        throw std::logic_error("Initial document plan is empty");
    const auto& root = m_data->root;
    const nlohmann::json document = {{"html",
                                      {{"a", attributesJson(root, false)},
                                       {"body", childrenJson(root.children[1])},
                                       {"bodyAttributes", attributesJson(root.children[1], false)},
                                       {"head", childrenJson(root.children[0])},
                                       {"headAttributes", attributesJson(root.children[0], false)}}}};
    // dump() without arguments adds no whitespace, and it throws on invalid UTF-8, which the
    // parser's byte check has already ruled out.
    return document.dump();
}

} // namespace tovarin::bundle_loader
