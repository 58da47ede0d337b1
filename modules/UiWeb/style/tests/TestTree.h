// Test helpers: style requests built from a small element description, and calls of the C
// interface with a growing buffer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "StyleEngine/Json.h"

namespace ui_web::style_test {

struct TestNode {
    std::string name;
    int64_t parent = -1;
    uint64_t nodeId = 0;
    std::vector<std::string> classes;
    std::string id;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string style;
    bool hasText = false;
    uint8_t kind = 0;
    std::optional<std::string> namespaceURI;
    std::string hints;
    uint64_t state = 0;
    std::optional<std::array<double, 2>> container;
    std::vector<std::string> customStates;
    std::optional<uint64_t> assignedSlot;
    uint64_t assignedSlotOrder = 0;
    bool slotHasAssignedNodes = false;
};

struct TestSheet {
    std::string css;
    int64_t scope = -1;
    std::string baseUrl;
};

std::string jsonString(const std::string& s);

// The nodes as ui_style_compute_tree takes them, apart from the JSON.
struct TestNodeWire {
    std::vector<double> slots;
    std::string strings;
};
TestNodeWire nodeWire(const std::vector<TestNode>& nodes);

// A request: its JSON (viewport, sheets, the given members) and its node records.
struct TestRequest {
    std::string json;
    TestNodeWire wire;
};
TestRequest requestJson(const std::vector<TestSheet>& sheets, const std::vector<TestNode>& nodes,
                        const std::string& extraMembers = "", double width = 1024, double height = 768);
// requestJson's JSON alone (its nodes go apart).
std::string requestJsonWithoutNodes(const std::vector<TestSheet>& sheets,
                                    const std::string& extraMembers = "");

struct ComputeResult {
    int64_t length = 0;
    uint64_t ticket = 0;
    std::string payload;
};
// A request of JSON alone (no tree), and one with its node records.
ComputeResult compute(const std::string& request, double timestamp = 0);
ComputeResult compute(const TestRequest& request, double timestamp = 0);
ComputeResult computeTree(const std::string& request, const TestNodeWire& wire, double timestamp = 0);
// A delta request: `head` (the JSON's members but its closing brace) and `"delta":true`, its updates
// apart as records of the nodes' ids and fields (each with parent -1 and no name).
ComputeResult computeDelta(const std::string& head, const std::vector<TestNode>& updates,
                           double timestamp = 0);
// An update of an element's classes alone.
TestNode classUpdate(uint64_t nodeId, std::vector<std::string> classes);

// The parsed payload (fails the test when it is not JSON).
style_engine::JsonValue parse(const std::string& payload);
// The payload without its client and token numbers, for comparing two clients' answers.
std::string withoutClient(const std::string& payload);
uint64_t clientOf(const ComputeResult& r);
// Where two payloads first differ (a short excerpt of each), or empty when they are equal.
std::string firstDifference(const std::string& a, const std::string& b);
// Column index of a property in the engine's rows.
size_t column(const std::string& property);
// The text of a property in a row (a JSON array).
std::string cell(const style_engine::JsonValue& row, const std::string& property);

} // namespace ui_web::style_test
