// The style C interface: clients, tickets, payload delivery, reuse, refusals, request reading,
// arena construction and the response wire.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <limits>

#include <cstring>
#include <map>
#include <regex>
#include <set>

#include "CSS/Cascade/StyleResolver.h"
#include "StyleEngine/Json.h"
#include "os/Utf8.h"
#include "TestTree.h"
#include "ui_web/ui_web.h"

namespace ui_web::style_engine {
// How many elements the last pass restyled. It is one global, not a count per client, so a test
// reads it directly after the call it asks about: the next pass writes it again.
extern size_t lastRestyledCount;
// Compared with the sheet budget after each pass of the cache test, which shows that eviction has
// happened by the time the call returns.
extern size_t sheetCacheBytes;
// The budgets belong to the engine, not to a client, so a test that lowers them has to put them
// back before it ends, or the tests after it would run with tiny caches.
void setCacheBudgetsForTesting(size_t sheetBytes, size_t urlBytes);
} // namespace ui_web::style_engine

namespace ui_web::style_test {
namespace {

using style_engine::JsonValue;

// Sent with scope -2, the user agent's; the document's own sheets have scope -1. Only html, body
// and div are made blocks, so a span or a p in these tests keeps the initial display, inline. The
// h| prefix ties the rules to the XHTML namespace.
const char* kUa = "@namespace h url(http://www.w3.org/1999/xhtml); h|html, h|body, h|div { display: block }";

// Each entry is a name, the index of the parent in this list (-1 for the root), a node id and the
// classes. Ids are the index plus one: the div is row 2 and node 3, the span row 3 and node 4.
// Many expectations below mix the two numbers, so a node put in the middle would shift them.
std::vector<TestNode> smallTree() {
    return {{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"a"}}, {"span", 2, 4}};
}

// The extra text is pasted into the request as raw JSON members, so it has to begin with a comma.
// A request built without a client member is answered for a new client, which the test then has to
// release.
TestRequest smallRequest(const std::string& extra = "", const std::string& css = ".a span { color: red }") {
    return requestJson({{kUa, -2}, {css, -1}}, smallTree(), extra);
}

// Dereferences the member without a check, so it may be called only on the reply of a pass. A
// refusal such as {"client":3,"needFull":true} holds no token.
uint64_t tokenOf(const ComputeResult& r) {
    return *parse(r.payload).find("token")->asUnsigned();
}

// Capture the standard error stream around a call.
struct StderrCapture {
    // GoogleTest allows one capture of the stream at a time, so two of these must not overlap.
    StderrCapture() { ::testing::internal::CaptureStderr(); }
    // Ends the capture as well as returning its text. It is to be called once for each object,
    // before another capture begins.
    std::string take() { return ::testing::internal::GetCapturedStderr(); }
};

// The position of a name in this list is the column of its value in every row, so the test pins
// names at chosen positions: a property inserted in the middle would shift all the columns after
// it.
TEST(StyleEngine, ContractVersionAndPropertyNames) {
    EXPECT_EQ(ui_web_contract_version(), 40);
    // A null buffer of no capacity only asks for the length. The same call with a buffer of that
    // size then writes the text.
    int64_t n = ui_style_property_names(nullptr, 0);
    ASSERT_GT(n, 0);
    std::vector<uint8_t> small(8);
    EXPECT_EQ(ui_style_property_names(small.data(), small.size()), n);
    // The buffer starts as zeros and the text is a JSON array, so a partial write would have left
    // its opening bracket here.
    EXPECT_EQ(small[0], 0u) << "a buffer that is too small is not written";
    std::vector<uint8_t> buffer(static_cast<size_t>(n));
    ASSERT_EQ(ui_style_property_names(buffer.data(), buffer.size()), n);
    auto names = parse(std::string(buffer.begin(), buffer.end()));
    ASSERT_EQ(names.array.size(), 211u);
    EXPECT_EQ(names.array[204].string, "column-count");
    EXPECT_EQ(names.array[210].string, "column-fill");
    EXPECT_EQ(names.array[0].string, "display");
    // The name stands at two positions, 125 and 134. Code that looks a column up by name finds one
    // of them, so both columns have to carry the same value; the test of the first full response
    // checks that on a row.
    EXPECT_EQ(names.array[125].string, "visibility");
    EXPECT_EQ(names.array[134].string, "visibility");
    EXPECT_EQ(names.array[135].string, "direction");
    EXPECT_EQ(names.array[136].string, "vertical-align");
    EXPECT_EQ(names.array[139].string, "list-style-image");
    EXPECT_EQ(names.array[143].string, "scale");
    EXPECT_EQ(names.array[68].string, "-webkit-text-fill-color");
    // None of the names holds a space, so a space anywhere in the text would mean padding between
    // the JSON's members.
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()).find(' '), std::string::npos);
}

TEST(StyleEngine, NullOrEmptyRequestFailsWithoutAMessage) {
    // Starts at a value no failure gives, so that the zero read back proves the call wrote it.
    uint64_t ticket = 99;
    StderrCapture capture;
    // A null pointer with a length and a valid pointer without one are both turned away with -1,
    // and neither writes to the error stream. Other failures do write a line, as the next test
    // shows.
    EXPECT_EQ(ui_style_compute(nullptr, 5, nullptr, 0, &ticket, 0), -1);
    EXPECT_EQ(ticket, 0u);
    EXPECT_EQ(ui_style_compute(reinterpret_cast<const uint8_t*>("x"), 0, nullptr, 0, &ticket, 0), -1);
    EXPECT_EQ(capture.take(), "");
    EXPECT_EQ(ui_style_last_payload(0, nullptr, 0), -1);
    // Releasing client 0, or a client that was never made, has to be harmless: cleanup code below
    // releases ids that may already have been evicted.
    ui_style_release_client(0);
    ui_style_release_client(987654321);
}

// Runs a table of bad requests and checks four things for each: the result -1, the ticket 0, the
// reason, and that the reason took exactly one line. A new refusal belongs in this table with the
// words it writes.
TEST(StyleEngine, FailuresWriteOneLineWithTheirPrefix) {
    struct Case {
        std::string request;
        // Absent and empty are different cases. Without a value the JSON is sent alone; an engaged
        // but empty list goes through the call that takes records, and so gets as far as the
        // complaint that there is no root element.
        std::optional<std::vector<TestNode>> nodes; // sent as records apart
        // Searched for as a part of the output. Where the text ends in a newline the case also
        // pins the end of the line, so nothing may follow the reason; where it does not, details
        // may come after it.
        std::string message;
    };
    // The three fields a request cannot do without, kept without braces so that a case can append
    // the one member it is about. With them present, the member under test is what the reader
    // stumbles on.
    const std::string base = R"("viewportWidth":1,"viewportHeight":1,"devicePixelRatio":1)";
    const std::string head = "{" + base + "}";
    // A node with a parent, and an id and a name if the case needs them. An id of 0 stands for no
    // id, so several such nodes do not count as repeats.
    auto node = [](int64_t parent, uint64_t nodeId = 0, const std::string& name = "") {
        TestNode n;
        n.parent = parent;
        n.nodeId = nodeId;
        n.name = name;
        return n;
    };
    // Kind 1 marks a shadow root. With parent -1 it has no host element to hang from.
    TestNode shadowRoot = node(-1);
    shadowRoot.kind = 1;
    // The name is right but the namespace is SVG's, so the element is not an HTML slot and may not
    // claim assigned nodes.
    TestNode svgSlot = node(-1, 0, "slot");
    svgSlot.namespaceURI = "http://www.w3.org/2000/svg";
    svgSlot.slotHasAssignedNodes = true;
    // A child of node 0 that names node 0 as its slot. In its case node 0 is a div, so the index
    // is in range and the refusal has to come from the element's type.
    TestNode slotted = node(0);
    slotted.assignedSlot = 0;
    // The order of the engine's checks shows in some cases. With the ids 7, none, 7 and a middle
    // node whose parent 4 does not exist, the repeated id is the fault reported. A node whose
    // parent is itself, node 0 with parent 0, is refused as undeclared because a parent has to
    // come before its children.
    const Case cases[] = {
        {"\xff\xfe", {}, "ui_style_compute: style request UTF-8: "},
        {R"({"viewportHeight":1})",
         {},
         "ui_style_compute: style request parse: missing field `viewportWidth`"},
        {"{" + base + R"(,"bogus":1})", {}, "ui_style_compute: style request parse: unknown field `bogus`"},
        {"{" + base + R"(,"nodes":null})", {}, "ui_style_compute: style request parse: invalid type: null"},
        {"{" + base + R"(,"nodes":[]})",
         {},
         "ui_style_compute: style request parse: a request's nodes travel as records apart from its JSON"},
        {"{" + base + "} {}", {}, "ui_style_compute: style request parse: trailing characters"},
        {"{" + base + R"(,"client":1,"client":2})",
         {},
         "ui_style_compute: style request parse: duplicate field `client`"},
        {"{" + base + R"(,"updates":[],"token":1})",
         {},
         "ui_style_compute: style request parse: unknown field `updates`"},
        {"{" + base + R"(,"delta":true,"token":1})",
         {},
         "ui_style_compute: style request parse: a delta request carries its update records apart"},
        {"{" + base + R"(,"snapshots":true})",
         {},
         "ui_style_compute: style request asks for snapshots with invalidation off\n"},
        {"{" + base + R"(,"sheets":[{"scope":-1,"identity":"4"}]})",
         {},
         "ui_style_compute: style request parse: missing field `css`"},
        {"{" + base + R"(,"sheets":[{"scope":-1,"identity":"4","textNumber":0,"css":""}]})",
         {},
         "ui_style_compute: style request parse: a sheet's text number out of range"},
        {"{" + base + R"(,"sheets":[{"scope":-2,"textNumber":3}]})",
         {},
         "ui_style_compute: style request parse: only a document's sheet may come by its text number"},
        {"{" + base + R"(,"sheets":[{"scope":-1,"identity":"4","textNumber":3}]})",
         {},
         "ui_style_compute: a full style request names a sheet by a text number the engine does not hold\n"},
        {std::string(200, '[') + std::string(200, ']'), {}, "recursion limit exceeded"},
        {head, std::vector{node(-1, 7), node(0, 7)}, "ui_style_compute: style request repeats node id 7\n"},
        // A repeated node id is told before a fault of a node ahead of the repeat.
        {head, std::vector{node(-1, 7), node(4), node(0, 7)},
         "ui_style_compute: style request repeats node id 7\n"},
        {head, std::vector{node(-1, 7), node(0, 8), node(1, 8)},
         "ui_style_compute: style request repeats node id 8\n"},
        // Ids far apart are hashed rather than tabled: a repeat is told the same.
        {head, std::vector{node(-1, 7), node(0, 9007199254740991), node(1, 9007199254740991)},
         "ui_style_compute: style request repeats node id 9007199254740991\n"},
        {head, std::vector{node(0)}, "ui_style_compute: style node 0 references undeclared parent 0\n"},
        {head, std::vector{shadowRoot}, "ui_style_compute: style node 0 is a hostless shadow root\n"},
        {head, std::vector<TestNode>{}, "ui_style_compute: style request has no root element\n"},
        {head, std::vector{node(-1), node(-5)},
         "ui_style_compute: style request has more than one root element\n"},
        {head, std::vector{svgSlot},
         "ui_style_compute: slotHasAssignedNodes requires an HTML slot element\n"},
        {head, std::vector{node(-1, 0, "div"), slotted},
         "ui_style_compute: style node has an invalid assigned slot\n"},
    };
    // The capture is made anew for each case, so that the count of lines belongs to that case
    // alone.
    for (const Case& c : cases) {
        StderrCapture capture;
        auto r = c.nodes ? computeTree(c.request, nodeWire(*c.nodes)) : compute(c.request);
        std::string err = capture.take();
        EXPECT_EQ(r.length, -1) << c.request;
        EXPECT_EQ(r.ticket, 0u);
        EXPECT_NE(err.find(c.message), std::string::npos) << "request " << c.request << "\nwrote " << err;
        // One newline in all: a failure may not be reported twice, once where it is found and
        // again by its caller.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// Takes one good record and spoils a single slot, or the strings beside it, for each case. As the
// rest of the record stays valid, the reason given can come only from that change. The call is
// made directly rather than through the helpers so that the raw slots and strings are under the
// test's control.
TEST(StyleEngine, NodeRecordsApartRefuseBadRecords) {
    const std::string request = R"({"viewportWidth":1,"viewportHeight":1,"devicePixelRatio":1})";
    // A root <div> with one class: 14 header slots, then its class.
    const std::vector<double> good = {0, -1, 0, 1, 0, -1, -1, -1, -1, 0, 0, 0, 1, 0, 1};
    // The length is given because the literal holds 0 bytes: two strings, each closed by its own
    // 0, together 8 bytes. Their indices are 0 and 1, so an index of 2 is the first one out of
    // range.
    const std::string strings("div\0row\0", 8);
    struct Case {
        // 99 itself changes nothing. 99 + 10 keeps 10 slots, fewer than the 14 of a header.
        size_t slot; // the slot changed (or past the end: the record cut to that many slots)
        double value;
        std::string strings;
        std::string message;
        // Used for the custom states, whose count and string indices follow the classes: {1, 1} is
        // one state named by string 1, {3, 1} promises three states and brings one, and {1, 5}
        // names a string that does not exist.
        std::vector<double> more = {}; // slots appended after the change
    };
    // Slot 0 is the record's kind, 1 the parent, 2 the name, 3 the node id, 4 the flags, 12 the
    // number of classes and 13 the number of attributes. Raising slot 12 to 2 with a single class
    // slot behind it gives a cut tail. 9007199254740992 is 2 to the 53rd, one more than the
    // largest id accepted, because from there on a double no longer tells neighbouring integers
    // apart.
    const Case cases[] = {
        {99, 0, strings, ""},
        {2, 2, strings, "has a bad string index"},
        {2, -2, strings, "has a bad string index"},
        {14, 0.5, strings, "has a bad string index"},
        {0, 256, strings, "has a bad number"},
        {3, 9007199254740992.0, strings, "has a bad number"},
        {9, -1, strings, "has a bad number"},
        {4, 128, strings, "has a bad number"},
        {4, UI_STYLE_NODE_CUSTOM_STATES, strings, "has a cut tail"},
        {4, UI_STYLE_NODE_CUSTOM_STATES, strings, "", {1, 1}},
        {4, UI_STYLE_NODE_CUSTOM_STATES, strings, "has a bad custom state count", {0}},
        {4, UI_STYLE_NODE_CUSTOM_STATES, strings, "has a bad custom state count", {1.5, 1}},
        {4, UI_STYLE_NODE_CUSTOM_STATES, strings, "has cut custom states", {3, 1}},
        {4, UI_STYLE_NODE_CUSTOM_STATES, strings, "has a bad string index", {1, 5}},
        {4, UI_STYLE_NODE_CLASS_ATTRIBUTE, strings, "has classes beside its class attribute's"},
        {12, 2, strings, "has a cut tail"},
        {4, 4, strings, "has a cut tail"},
        {99 + 10, 0, strings, "has a cut header"},
        {99, 0, std::string("div\0row", 7), "node strings do not end with a 0 byte"},
        {99, 0, std::string("div\0r\x01w\0", 8), "node strings hold a bad escape"},
        {99, 0, std::string("div\0r\xffw\0", 8), "style request node strings UTF-8"},
    };
    for (const Case& c : cases) {
        std::vector<double> slots = good;
        // Slots from 99 up are instructions rather than positions, as the record has only 15
        // slots. They must not be used as an index.
        if (c.slot >= 99)
            slots.resize(c.slot == 99 ? slots.size() : c.slot - 99);
        else
            slots[c.slot] = c.value;
        // Appended after the change, so that a flag set in slot 4 finds its data behind the class
        // slot.
        slots.insert(slots.end(), c.more.begin(), c.more.end());
        StderrCapture capture;
        std::vector<uint8_t> out(1 << 16);
        uint64_t ticket = 0;
        const int64_t n = ui_style_compute_tree(reinterpret_cast<const uint8_t*>(request.data()),
                                                request.size(), slots.data(), slots.size(),
                                                reinterpret_cast<const uint8_t*>(c.strings.data()),
                                                c.strings.size(), out.data(), out.size(), &ticket, 0);
        const std::string err = capture.take();
        // No message means the record has to be accepted. Its client is released at once, as the
        // engine keeps a limited number of them.
        if (c.message.empty()) {
            EXPECT_GT(n, 0) << err;
            ui_style_release_client(*parse(std::string(reinterpret_cast<const char*>(out.data()), size_t(n)))
                                         .find("client")
                                         ->asUnsigned());
            continue;
        }
        EXPECT_EQ(n, -1) << c.message;
        EXPECT_NE(err.find(c.message), std::string::npos) << "wrote " << err;
    }
}

// A delta's updates come as records apart only; a record with a tree field, a repeated or
// unrepresentable id, or a delta without a token is refused with its reason.
TEST(StyleEngine, DeltaUpdateRecordsRefuseBadInput) {
    // Deltas are open only to a client whose full pass asked for invalidation. This pass also
    // gives the client id and the token that the cases build on.
    auto full = compute(smallRequest(",\"invalidate\":true"));
    ASSERT_GT(full.length, 0);
    // Left without its closing brace, so that each case can add the token or leave it out.
    const std::string head = R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"client":)" +
                             std::to_string(clientOf(full));
    const std::string token = ",\"token\":" + std::to_string(tokenOf(full));
    // An update may change an element's own data but not its place or identity. The records from
    // here to the text flag each fill one field that belongs to the tree: the parent, the name, or
    // whether there is text.
    TestNode treeField = classUpdate(3, {});
    treeField.parent = 0;
    TestNode named = classUpdate(3, {});
    named.name = "div";
    TestNode withText = classUpdate(3, {});
    withText.hasText = true;
    // The helper writes good records only, so the id that a double cannot hold exactly is put into
    // slot 3 by hand.
    TestNodeWire badId = nodeWire({classUpdate(3, {})});
    badId.slots[3] = 9007199254740992.0;
    // Slot 0 is the kind. In a delta a record of kind 1 is refused with the same words as one that
    // fills a tree field.
    TestNodeWire element = nodeWire({classUpdate(3, {})});
    element.slots[0] = 1;
    struct Case {
        std::string request;
        TestNodeWire wire;
        std::string message; // empty: accepted; needFull: answered with a full pass asked for
    };
    const Case cases[] = {
        {head + token + ",\"delta\":true}", nodeWire({classUpdate(3, {"a"})}), ""},
        // Sheets without the user agent's cannot be followed element by element.
        {head + token + ",\"delta\":true,\"sheets\":[]}", nodeWire({classUpdate(3, {})}), "needFull"},
        {head + ",\"delta\":true}", nodeWire({classUpdate(3, {})}), "delta requires token and no nodes"},
        {head + token + ",\"delta\":true}", nodeWire({classUpdate(3, {}), classUpdate(3, {"a"})}),
         "delta has an out-of-range or repeated nodeId"},
        {head + token + ",\"delta\":true}", nodeWire({treeField}), "update record 0 holds a tree field"},
        {head + token + ",\"delta\":true}", nodeWire({classUpdate(4, {}), named}),
         "update record 1 holds a tree field"},
        {head + token + ",\"delta\":true}", nodeWire({withText}), "update record 0 holds a tree field"},
        {head + token + ",\"delta\":true}", element, "update record 0 holds a tree field"},
        {head + token + ",\"delta\":true}", badId, "node record 0 at slot 0 has a bad number"},
        {head + token + ",\"delta\":true,\"nodes\":[]}", nodeWire({classUpdate(3, {})}),
         "a request's nodes travel as records apart"},
    };
    for (const Case& c : cases) {
        StderrCapture capture;
        auto r = computeTree(c.request, c.wire);
        const std::string err = capture.take();
        // An accepted delta and a request for a full pass both return a length above 0, so the
        // payload has to be looked at to tell them apart. A caller that tests the length alone
        // would take a refusal for an answer.
        if (c.message.empty() || c.message == "needFull") {
            EXPECT_EQ(r.payload.find("needFull") != std::string::npos, !c.message.empty())
                << r.payload.substr(0, 200);
            EXPECT_GT(r.length, 0) << err;
            continue;
        }
        EXPECT_EQ(r.length, -1) << c.request;
        EXPECT_NE(err.find(c.message), std::string::npos) << "request " << c.request << "\nwrote " << err;
    }
    // The client outlives its refused deltas, so it is released once, after the whole table.
    ui_style_release_client(clientOf(full));
}

// A delta's tree records: an element inserted (kind 3, its parent by node id), a child list
// (kind 2: the parent's node id, its text flag and its children's node ids in the class count's
// place). Good ones insert, move and remove, and the reply names what left; bad ones are refused
// with their reason at parsing, or with needFull before anything changes, after which the next
// good delta still applies to the tree as it was.
TEST(StyleEngine, TreeDeltaRecordsApplyOrRefuseWhole) {
    // The tree the records below change: html is node 1, body 2, the div with class a is 3 and its
    // span 4.
    auto full = compute(smallRequest(",\"invalidate\":true"));
    ASSERT_GT(full.length, 0);
    const std::string head = R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"client":)" +
                             std::to_string(clientOf(full));
    // Not constant, unlike the token of the test before: each delta that applies gives a new one,
    // and the next has to name it.
    uint64_t token = tokenOf(full);
    // Writes a record by hand: 2 as the kind, the parent's node id in slot 3, the number of
    // children in slot 12, and the children's ids after the 14 header slots. A wire passed in is
    // extended rather than replaced, so an inserted element, with the strings of its name, goes
    // ahead of the list that places it.
    const auto childList = [](uint64_t parent, std::vector<double> children, TestNodeWire wire = {}) {
        std::vector<double> r = {2, -1, -1, double(parent),          0, -1, -1, -1, -1,
                                 0, 0,  0,  double(children.size()), 0};
        r.insert(r.end(), children.begin(), children.end());
        wire.slots.insert(wire.slots.end(), r.begin(), r.end());
        return wire;
    };
    // The parent is given here by its node id, not by its index as in a full request, because a
    // delta has no list of nodes to index.
    const auto inserted = [](const char* name, int64_t parent, uint64_t id) {
        TestNode n{name, parent, id};
        n.kind = 3;
        return nodeWire({n});
    };
    // Sends one delta and moves the token on only if the delta applied. A refusal changes nothing,
    // so the old token stays the right one and the next good delta can still use it.
    const auto send = [&](const TestNodeWire& wire) {
        StderrCapture capture;
        auto r = computeTree(head + ",\"token\":" + std::to_string(token) + ",\"delta\":true}", wire);
        const std::string err = capture.take();
        if (r.length > 0 && r.payload.find("needFull") == std::string::npos)
            token = tokenOf(r);
        return std::make_pair(r, err);
    };
    // (1) A span into the div: its row (the new element's ordinal, 4) takes `.a span`.
    {
        // The list names all the children the div has afterwards, the old span 4 and the new span
        // 10. It is the whole list and not an addition.
        auto [r, err] = send(childList(3, {4, 10}, inserted("span", 3, 10)));
        ASSERT_GT(r.length, 0) << err;
        const auto reply = parse(r.payload);
        ASSERT_NE(reply.find("removed"), nullptr) << r.payload.substr(0, 300);
        // A tree delta that removes nothing still answers with the member, as an empty list.
        EXPECT_TRUE(reply.find("removed")->array.empty());
        bool found = false;
        // An entry is the element's ordinal, its node id and its row. The ordinals count in tree
        // order: html 0, body 1, div 2, the old span 3, the new one 4.
        for (const auto& row : reply.find("rows")->array)
            if (row.array[0].asUnsigned() == 4u) {
                found = true;
                EXPECT_EQ(cell(row.array[2], "color"), "rgb(255, 0, 0)");
            }
        EXPECT_TRUE(found) << r.payload.substr(0, 300);
    }
    struct Bad {
        const char* name;
        TestNodeWire wire;
        std::string message; // at parsing; empty: refused with needFull
    };
    // 0 stands for an element without an id, so it cannot name a child.
    TestNodeWire zeroChild = childList(3, {4, 0});
    // The record has 14 header slots and two children, 16 in all. Cutting two leaves a header that
    // promises two children and none behind it.
    TestNodeWire cut = childList(3, {4, 10});
    cut.slots.resize(cut.slots.size() - 2);
    // Both lists are good and even equal. Two for one parent are refused all the same, as it would
    // be unclear which one counts.
    TestNodeWire twice = childList(3, {4, 10}, childList(3, {4, 10}));
    TestNodeWire updated = inserted("b", 3, 4);
    TestNodeWire parentless = inserted("b", -1, 11);
    // The cases with a message fail while the records are read, those without one when they are
    // held against the tree. For the loop, the body's list is emptied and the span 4 takes the div
    // 3, which is its own parent. In the case of a list not sent, the body claims span 4 while the
    // div's list, which still holds it, has not been replaced.
    const Bad bad[] = {
        {"a child id of 0", zeroChild, "a bad child node id"},
        {"a cut list", cut, "a cut child list"},
        {"one list twice", twice, "delta repeats a child list"},
        {"an inserted id already known", childList(3, {4, 10}, updated), ""},
        {"an inserted element without a parent", parentless, "inserted element 0 has a bad tree field"},
        {"a list of an unknown element", childList(99, {}), ""},
        {"an inserted element in no list", inserted("b", 3, 11), ""},
        {"an element moved under its own child", childList(4, {3}, childList(2, {})), ""},
        {"an element moved out of a list not sent", childList(2, {3, 4}), ""},
        {"an element listed twice", childList(3, {4, 4, 10}), ""},
    };
    // The cases run one after another on the same client. A bad delta that changed the tree before
    // it was refused would spoil the cases behind it, or the good deltas after the loop.
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        auto [r, err] = send(b.wire);
        if (b.message.empty()) {
            EXPECT_NE(r.payload.find("needFull"), std::string::npos) << r.payload.substr(0, 200);
        } else {
            EXPECT_EQ(r.length, -1);
            EXPECT_NE(err.find(b.message), std::string::npos) << err;
        }
    }
    // A child list in a full request is refused.
    {
        StderrCapture capture;
        // The record itself is good and names elements of this very tree, so the refusal comes
        // from where it stands. A list has no strings, so its slots can be appended without
        // touching the string table.
        TestRequest request = smallRequest(",\"invalidate\":true");
        const TestNodeWire list = childList(3, {4});
        request.wire.slots.insert(request.wire.slots.end(), list.slots.begin(), list.slots.end());
        EXPECT_EQ(compute(request).length, -1);
        EXPECT_NE(capture.take().find("a child list outside a delta"), std::string::npos);
    }
    // (2) The new span moved to the body loses `.a span`; (3) the first span removed is named.
    {
        // A move needs the lists of both parents: the div's without span 10 and the body's with
        // it. The ordinal of the moved span is still 4, as it stays the last element in tree
        // order.
        auto [r, err] = send(childList(2, {3, 10}, childList(3, {4})));
        ASSERT_GT(r.length, 0) << err;
        bool found = false;
        const auto reply = parse(r.payload);
        for (const auto& row : reply.find("rows")->array)
            if (row.array[0].asUnsigned() == 4u) {
                found = true;
                EXPECT_NE(cell(row.array[2], "color"), "rgb(255, 0, 0)");
            }
        EXPECT_TRUE(found) << r.payload.substr(0, 300);
    }
    {
        auto [r, err] = send(childList(3, {}));
        ASSERT_GT(r.length, 0) << err;
        const auto reply = parse(r.payload);
        const auto* removed = reply.find("removed");
        ASSERT_NE(removed, nullptr);
        ASSERT_EQ(removed->array.size(), 1u);
        // The reply names what left by ordinal, not by node id. The span with id 4 was at ordinal
        // 3 before it was taken out.
        EXPECT_EQ(*removed->array[0].asUnsigned(), 3u);
    }
    // The client keeps its id through all the deltas, so the first reply's is the one to release.
    ui_style_release_client(clientOf(full));
}

// Strings holding the table's end and escape bytes arrive as written: an attribute selector
// matches (or not) as it does for the JSON request, whose payload the records apart give again;
// and the same request twice is answered from the first.
TEST(StyleEngine, NodeRecordsApartCarryEveryByteAndReuseAnIdenticalRequest) {
    // Two divs that the selectors below must tell apart by a single byte of an attribute.
    std::vector<TestNode> nodes = {{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3}, {"div", 1, 4}};
    // The value is split into two literals because a hex escape takes all the hex digits that
    // follow: written as one, \x01b would be a single byte. The other value gives its length,
    // since the 0 byte inside would end it early.
    nodes[2].attrs = {{"data-v", "a\x01"
                                 "b"},
                      {"data-w", std::string("x\0y", 3)}};
    nodes[2].classes = {"c\x01\x01"};
    nodes[3].attrs = {{"data-w", "xy"}};
    // In CSS a backslash, 1 and a space is the character U+0001, the space ending the escape. The
    // second selector asks for "xy" without a 0 byte: were that byte lost on the way, the first
    // div's value would become "xy" and match as well.
    const std::vector<TestSheet> sheets = {
        {"[data-v=\"a\\1 b\"] { color: rgb(1, 2, 3) } [data-w=\"xy\"] { margin-left: 7px } "
         ".c\\1\\1 { padding-top: 2px }",
         -1, ""}};
    auto json = compute(requestJson(sheets, nodes));
    auto apart = computeTree(requestJsonWithoutNodes(sheets), nodeWire(nodes));
    ASSERT_GT(json.length, 0);
    ASSERT_GT(apart.length, 0);
    EXPECT_EQ(firstDifference(withoutClient(json.payload), withoutClient(apart.payload)), "");
    const auto rows = parse(apart.payload).find("rows")->array;
    // The first div takes the colour and the padding, the second the margin. The three comparisons
    // would fail if a control byte were dropped, or if it ended the string.
    EXPECT_NE(cell(rows[2], "color"), cell(rows[3], "color"));
    EXPECT_NE(cell(rows[2], "margin-left"), cell(rows[3], "margin-left"));
    EXPECT_NE(cell(rows[2], "padding-top"), cell(rows[3], "padding-top"));
    const uint64_t client = clientOf(apart);
    // Naming the client changes the JSON, so the first request sent with this text is a pass of
    // its own. The second is the one that can be answered by reuse.
    const std::string named = requestJsonWithoutNodes(sheets, ",\"client\":" + std::to_string(client));
    auto a = computeTree(named, nodeWire(nodes));
    auto b = computeTree(named, nodeWire(nodes));
    EXPECT_EQ(a.payload, b.payload);
    EXPECT_EQ(tokenOf(a), tokenOf(b)) << "the same request is answered by the same pass";
    // The second div's value grows from "xy" to the same letters with a 0 byte between them. The
    // letters are unchanged, so the comparison of requests has to cover that byte too.
    nodes[3].attrs = {{"data-w", std::string("x\0y", 3)}};
    auto c = computeTree(named, nodeWire(nodes));
    EXPECT_NE(tokenOf(c), tokenOf(b)) << "a changed string is a new request";
    ui_style_release_client(clientOf(json));
    ui_style_release_client(client);
}

// A node whose classes the engine splits from its class attribute is styled as one whose classes
// come listed as the DOM's ordered set of the same value.
TEST(StyleEngine, NodeRecordsApartSplitTheirClassAttribute) {
    std::string many;
    std::vector<std::string> manySet;
    // Builds a value with many repeats: every third step adds t3 again behind two spaces, so i = 6
    // appends "t6  t3 ". The end repeats t19 and t0. The set beside it holds the 21 names t0 to
    // t20 once each.
    for (int i = 0; i <= 20; ++i) {
        many += "t" + std::to_string(i) + (i % 3 == 0 ? "  t3 " : " ");
        manySet.push_back("t" + std::to_string(i));
    }
    many += "t19\tt0";
    // Each value stands beside the classes it has to split into. ASCII white space separates:
    // space, tab, line feed, form feed and carriage return. An empty value gives no classes, and a
    // name given twice counts once.
    const struct {
        std::string value;
        std::vector<std::string> set;
    } cases[] = {
        {"a", {"a"}},
        {" a\tb\n", {"a", "b"}},
        {"b a b", {"b", "a"}},
        {"", {}},
        {"\f\r a ", {"a"}},
        {"a\vb", {"a\vb"}}, // a vertical tab is no ASCII whitespace
        {"\xc3\xa9 x \xc3\xa9", {"\xc3\xa9", "x"}},
        {many, manySet},
    };
    // The cases become children of the body from row 2 on, in order: "a" is row 2, the empty value
    // row 5, the one with the vertical tab row 7, the accented one row 8 and the long one row 9.
    // The comparisons at the end use these numbers.
    std::vector<TestNode> listed = {{"html", -1, 1}, {"body", 0, 2}};
    for (const auto& c : cases) {
        TestNode node{"div", 1, listed.size() + 1, c.set};
        // The attribute carries the value as written in both requests. Only who splits it into
        // classes differs.
        node.attrs = {{"data-k", "1"}, {"class", c.value}};
        listed.push_back(node);
    }
    // The escape \e9 is U+00E9, the bytes c3 a9 of the accented case. The selector [class~="b"]
    // reads the attribute's own value, so it also shows that the attribute is still there to be
    // matched after the split.
    const std::vector<TestSheet> sheets = {
        {".a { margin-left: 1px } .b { margin-top: 2px } .x { color: rgb(1, 2, 3) } "
         ".t3.t20 { padding-left: 3px } .\\e9 { padding-top: 4px } "
         "[class~=\"b\"] { padding-bottom: 6px }",
         -1, ""}};
    // The same nodes without their class lists. Nothing but the attribute can tell the engine
    // their classes now.
    std::vector<TestNode> split = listed;
    for (auto& node : split)
        node.classes.clear();
    // The helper does not set the flag that asks for the split, so it is put into slot 4 of each
    // record afterwards. A record may not carry both the flag and listed classes, which is why the
    // lists were cleared first.
    TestNodeWire wire = nodeWire(split);
    // Each record: its header, no classes, then two slots an attribute.
    for (size_t at = 0, i = 0; at < wire.slots.size(); ++i) {
        if (!split[i].attrs.empty())
            wire.slots[at + 4] = double(uint64_t(wire.slots[at + 4]) | UI_STYLE_NODE_CLASS_ATTRIBUTE);
        // The step to the next record holds only because no record here has classes or custom
        // states. A div has 14 header slots and two attributes of two slots each, 18 in all.
        at += UI_STYLE_NODE_HEADER_SLOTS + 2 * size_t(wire.slots[at + 13]);
    }
    auto json = compute(requestJson(sheets, listed));
    auto apart = computeTree(requestJsonWithoutNodes(sheets), wire);
    ASSERT_GT(json.length, 0);
    ASSERT_GT(apart.length, 0) << apart.payload;
    EXPECT_EQ(firstDifference(withoutClient(json.payload), withoutClient(apart.payload)), "");
    const auto rows = parse(apart.payload).find("rows")->array;
    // Guards against two answers that agree because both are wrong: each selector has to tell a
    // row that matches from one that does not.
    EXPECT_NE(cell(rows[2], "margin-left"), cell(rows[5], "margin-left"));
    EXPECT_NE(cell(rows[9], "padding-left"), cell(rows[2], "padding-left"));
    EXPECT_NE(cell(rows[8], "padding-top"), cell(rows[2], "padding-top"));
    EXPECT_EQ(cell(rows[7], "margin-left"), cell(rows[5], "margin-left")); // "a\vb" holds no "a"
    ui_style_release_client(clientOf(json));
    ui_style_release_client(clientOf(apart));
}

// With invalidation a full request keeps its bytes and takes no digest: the same bytes again are
// answered from the pass before, and a change in the JSON, the slots or the strings is a new pass.
TEST(StyleEngine, AnIdenticalRequestWithInvalidationIsKnownByItsBytes) {
    // Two divs whose classes take different rules, so that a change to one of them can alter its
    // row.
    std::vector<TestNode> nodes = {
        {"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"a"}}, {"div", 1, 4, {"b"}}};
    const std::vector<TestSheet> sheets = {{".a { color: rgb(1, 2, 3) } .b { margin-left: 7px }", -1, ""}};
    const std::string flags = ",\"invalidate\":true";
    auto first = computeTree(requestJsonWithoutNodes(sheets, flags), nodeWire(nodes));
    ASSERT_GT(first.length, 0);
    const uint64_t client = clientOf(first);
    // The first reply had to come before this text could be built, as it gives the client's
    // number. The pass named a is therefore new, and b is the one answered from the bytes kept.
    const std::string named =
        requestJsonWithoutNodes(sheets, flags + ",\"client\":" + std::to_string(client));
    auto a = computeTree(named, nodeWire(nodes));
    auto b = computeTree(named, nodeWire(nodes));
    ASSERT_GT(b.length, 0);
    EXPECT_EQ(a.payload, b.payload);
    EXPECT_EQ(tokenOf(a), tokenOf(b)) << "the same bytes are answered by the same pass";
    // One change for each part of the request: a class name alters the strings, the text flag
    // alters a slot, and an added member alters the JSON. Were one part left out of the
    // comparison, its case would be answered with the old token.
    struct Case {
        const char* name;
        std::function<void(std::vector<TestNode>&, std::string&)> change;
    } cases[] = {
        {"a string", [](std::vector<TestNode>& n, std::string&) { n[3].classes = {"c"}; }},
        {"a slot", [](std::vector<TestNode>& n, std::string&) { n[3].hasText = true; }},
        {"the JSON",
         [&](std::vector<TestNode>&, std::string& j) {
             j = requestJsonWithoutNodes(sheets, flags + ",\"client\":" + std::to_string(client) +
                                                     ",\"rowReferences\":true");
         }},
    };
    // Always the token of the request sent last, so each comparison is with the pass just before
    // it.
    uint64_t token = tokenOf(b);
    for (const Case& c : cases) {
        std::vector<TestNode> changed = nodes;
        // Each case starts from the same nodes and text, so the changes do not add up.
        std::string json = named;
        c.change(changed, json);
        auto r = computeTree(json, nodeWire(changed));
        ASSERT_GT(r.length, 0) << c.name;
        EXPECT_NE(tokenOf(r), token) << c.name;
        token = tokenOf(r);
        // And back to the bytes before: a pass again (the last request was the changed one).
        auto back = computeTree(named, nodeWire(nodes));
        EXPECT_NE(tokenOf(back), token) << c.name;
        token = tokenOf(back);
    }
    ui_style_release_client(client);
}

// All the required fields are missing here, and the first of them is the one named. That makes the
// message the same from run to run.
TEST(StyleEngine, RequestWithoutViewportWidthNamesItFirst) {
    StderrCapture capture;
    compute("{}");
    EXPECT_NE(capture.take().find("missing field `viewportWidth`"), std::string::npos);
}

// Pins the shape of a first answer: no padding, the order of its members, and what a client that
// knows nothing yet is told.
TEST(StyleEngine, FirstFullResponseShapeAndRows) {
    auto r = compute(smallRequest());
    ASSERT_GT(r.length, 0);
    EXPECT_NE(r.ticket, 0u);
    bool inString = false, whitespace = false;
    // Walks the text with a flag for being inside a string. A backslash inside one skips the next
    // character, so an escaped quote does not end the string. Spaces within values such as
    // "rgb(255, 0, 0)" are allowed, those between members are not.
    for (size_t i = 0; i < r.payload.size(); ++i) {
        char c = r.payload[i];
        if (inString && c == '\\')
            ++i;
        else if (c == '"')
            inString = !inString;
        else if (!inString && (c == ' ' || c == '\n'))
            whitespace = true;
    }
    EXPECT_FALSE(whitespace) << "no white space outside strings";
    auto v = parse(r.payload);
    EXPECT_TRUE(v.find("reset")->boolean);
    // Tokens are counted for each client from 1, so a new client's first pass has this one
    // whatever ran before it.
    EXPECT_EQ(*v.find("token")->asUnsigned(), 1u);
    // The request did not ask for invalidation, so the client may not send deltas, and the gate
    // gives the reason.
    EXPECT_FALSE(v.find("deltas")->boolean);
    EXPECT_EQ(v.find("deltaGate")->string, "inputs");
    EXPECT_FALSE(v.find("live")->boolean);
    ASSERT_EQ(v.find("rows")->array.size(), 4u);
    const auto& span = v.find("rows")->array[3];
    // One column for each of the 211 property names and one more at the end, which holds an
    // object.
    ASSERT_EQ(span.array.size(), 212u);
    EXPECT_EQ(cell(span, "color"), "rgb(255, 0, 0)");
    EXPECT_EQ(cell(span, "display"), "inline");
    // The two columns named visibility.
    EXPECT_EQ(span.array[125].string, span.array[134].string);
    EXPECT_EQ(cell(v.find("rows")->array[0], "display"), "block");
    // Members in order.
    const char* order[] = {"client", "token", "reset",   "deltas", "deltaGate",
                           "live",   "rows",  "pseudos", "urls",   "fontFaces"};
    // The parser keeps an object's members in the order they came, which lets the order itself be
    // compared.
    ASSERT_EQ(v.object.size(), std::size(order));
    for (size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(v.object[i].first, order[i]);
    const JsonValue* faces = v.find("fontFaces");
    // Without any font face the revision is 0. The first set of faces would be revision 1.
    EXPECT_EQ(*faces->find("revision")->asUnsigned(), 0u);
    EXPECT_TRUE(faces->find("faces")->array.empty());
}

// Follows a client from its first answer through reuse and delivery to its release.
TEST(StyleEngine, NewClientIdsAndIdenticalRequestReuse) {
    auto first = compute(smallRequest());
    uint64_t client = clientOf(first);
    // Naming an unknown client is answered for a new client one above the highest.
    auto other = compute(smallRequest(",\"client\":999999"));
    EXPECT_EQ(clientOf(other), client + 1);
    // The same full request from an installed client whose payload was delivered: reused.
    auto again = smallRequest(",\"client\":" + std::to_string(client));
    auto a = compute(again);
    auto b = compute(again);
    EXPECT_EQ(a.payload, b.payload);
    // The payload is the same but each call gets a ticket of its own, so a caller always fetches
    // by the ticket of the call it made.
    EXPECT_NE(a.ticket, b.ticket);
    EXPECT_EQ(tokenOf(a), tokenOf(b));
    // Fetching by ticket.
    std::vector<uint8_t> buffer(static_cast<size_t>(b.length));
    EXPECT_EQ(ui_style_last_payload(b.ticket, buffer.data(), buffer.size()), b.length);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), b.payload);
    // Releasing a client takes its payloads with it, so nothing may be fetched for it afterwards,
    // not even by a ticket that worked a moment ago.
    ui_style_release_client(client);
    ui_style_release_client(client + 1);
    EXPECT_EQ(ui_style_last_payload(b.ticket, nullptr, 0), -1) << "a released client's payload is gone";
}

// The engine sends only what changed since its last answer, so it has to be sure that the answer
// arrived. A payload neither written to the caller's buffer nor fetched by its ticket leaves the
// two out of step, and the client is dropped.
TEST(StyleEngine, UndeliveredPayloadForgetsTheClient) {
    auto request = smallRequest();
    // Too small for any answer, so each call through it returns the length needed and leaves the
    // payload to be fetched.
    std::vector<uint8_t> tiny(4);
    uint64_t ticket = 0;
    // Calls the engine directly because the test needs a payload that is not delivered. The ticket
    // is shared by the calls, so it names the latest one.
    auto computeInto = [&](const TestRequest& r) {
        return ui_style_compute_tree(reinterpret_cast<const uint8_t*>(r.json.data()), r.json.size(),
                                     r.wire.slots.data(), r.wire.slots.size(),
                                     reinterpret_cast<const uint8_t*>(r.wire.strings.data()),
                                     r.wire.strings.size(), tiny.data(), tiny.size(), &ticket, 0);
    };
    int64_t n = computeInto(request);
    ASSERT_GT(n, 4);
    std::vector<uint8_t> full(static_cast<size_t>(n));
    // This fetch counts as the delivery, which is why the client can be named in the request after
    // it.
    ASSERT_EQ(ui_style_last_payload(ticket, full.data(), full.size()), n);
    uint64_t client = clientOf(std::string(full.begin(), full.end()).empty()
                                   ? ComputeResult{}
                                   : ComputeResult{n, ticket, std::string(full.begin(), full.end())});
    // The next payload is not fetched; the request after it names the client again.
    auto named = smallRequest(",\"client\":" + std::to_string(client), ".a span { color: blue }");
    n = computeInto(named);
    ASSERT_GT(n, 4);
    auto next = compute(named);
    EXPECT_NE(clientOf(next), client) << "a client whose response was never delivered is forgotten";
    // The new client starts over: reset tells the caller to throw away the rows it kept.
    EXPECT_TRUE(parse(next.payload).find("reset")->boolean);
}

// The engine holds eight clients at a time. Ids rise, so the smallest is the oldest, and clients
// left by earlier tests go before any made here.
TEST(StyleEngine, NinthClientEvictsTheSmallestId) {
    std::vector<uint64_t> ids;
    for (int i = 0; i < 9; ++i)
        ids.push_back(clientOf(compute(smallRequest())));
    // The first client went when the ninth came. Asking for it makes a tenth, which pushes out the
    // second, so the check after it uses the last of the nine, which no eviction has reached.
    auto again = compute(smallRequest(",\"client\":" + std::to_string(ids[0])));
    EXPECT_NE(clientOf(again), ids[0]);
    auto kept = compute(smallRequest(",\"client\":" + std::to_string(ids[8])));
    EXPECT_EQ(clientOf(kept), ids[8]);
    // Some of these ids are gone already, which a release has to put up with.
    for (uint64_t id : ids)
        ui_style_release_client(id);
    ui_style_release_client(clientOf(again));
}

// A request with this one member is a question about a value and not a style pass. It makes no
// client, yet its answer has a ticket and can be fetched like any other.
TEST(StyleEngine, BackgroundValidation) {
    for (auto [value, valid] :
         {std::pair{"red", true}, {"url(a.png) no-repeat", true}, {"rgb(1, 2", false}, {"nonsense", false}}) {
        auto r = compute("{\"validateBackground\":" + jsonString(value) + "}");
        EXPECT_EQ(r.payload, std::string("{\"backgroundValid\":") + (valid ? "true" : "false") + "}")
            << value;
        std::vector<uint8_t> buffer(64);
        EXPECT_EQ(ui_style_last_payload(r.ticket, buffer.data(), buffer.size()), r.length);
    }
    // The value may also come as the single entry of an array.
    auto array = compute(R"(["red"])");
    EXPECT_EQ(array.payload, "{\"backgroundValid\":true}");
    StderrCapture capture;
    // With any other member beside it the request is read as a style request, where this field is
    // unknown.
    EXPECT_EQ(compute(R"({"validateBackground":"red","client":1})").length, -1);
    EXPECT_NE(capture.take().find("unknown field `validateBackground`"), std::string::npos);
}

// The kind of pass is not named in a request. It follows from which fields are there: nodes, a
// token, or a token without nodes.
TEST(StyleEngine, ModesFromFields) {
    auto full = compute(smallRequest(",\"invalidate\":true"));
    uint64_t client = clientOf(full), token = tokenOf(full);
    auto v = parse(full.payload);
    EXPECT_TRUE(v.find("deltas")->boolean);
    // An open gate is shown by the member being absent, not by an empty reason.
    EXPECT_EQ(v.find("deltaGate"), nullptr);
    std::string base = R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"client":)" +
                       std::to_string(client);
    // Time-only: a token, no nodes, empty sheets.
    auto timeOnly = compute(base + ",\"token\":" + std::to_string(token) + ",\"sheets\":[]}");
    auto t = parse(timeOnly.payload);
    // A sparse reply lists the rows that changed. With nothing animated there are none.
    EXPECT_TRUE(t.find("sparse")->boolean);
    EXPECT_EQ(*t.find("token")->asUnsigned(), token) << "no adopted: the token stays";
    EXPECT_TRUE(t.find("rows")->array.empty());
    // A stale token is refused.
    auto refused = compute(base + ",\"token\":" + std::to_string(token + 50) + "}");
    // The whole reply is compared: a refusal names the client and asks for a full pass, and has no
    // token for the caller to take up by mistake.
    EXPECT_EQ(refused.payload, "{\"client\":" + std::to_string(client) + ",\"needFull\":true}");
    ui_style_release_client(client);
}

TEST(StyleEngine, UnchangedRowsAreNullAndUrlsAreInterned) {
    // The two images are written with different quotes but are the same address, x"y.png. They
    // share one entry of the table, while the cursor's gets the next.
    std::string css =
        ".a { background-image: url(\"x\\\"y.png\"), url('x\\\"y.png') } span { cursor: url(c.cur), auto }";
    auto first = compute(requestJson({{kUa, -2}, {css, -1, "http://host/dir/page.html"}}, smallTree()));
    auto v = parse(first.payload);
    uint64_t client = clientOf(first);
    const auto& div = v.find("rows")->array[2];
    // A row holds a URL as its number in the client's table, so a long address used by many rows
    // is sent once.
    EXPECT_EQ(cell(div, "background-image"), "url(\"ui-interned-url:0\"), url(\"ui-interned-url:0\")");
    ASSERT_EQ(v.find("urls")->array.size(), 2u);
    // The addresses in the table are resolved against the sheet's own base: the page's name is
    // dropped and its directory kept.
    EXPECT_EQ(v.find("urls")->array[0].array[1].string, "http://host/dir/x\"y.png");
    EXPECT_EQ(v.find("urls")->array[1].array[1].string, "http://host/dir/c.cur");
    // The added members make this a different request from the first, so it is computed rather
    // than answered by reuse. That shows in the token, which goes from 1 to 2.
    auto second = compute(requestJson({{kUa, -2}, {css, -1, "http://host/dir/page.html"}}, smallTree(),
                                      ",\"client\":" + std::to_string(client) + ",\"diffLog\":false"));
    auto w = parse(second.payload);
    EXPECT_FALSE(w.find("reset")->boolean);
    EXPECT_EQ(*w.find("token")->asUnsigned(), 2u);
    // A null stands for a row the client already has. The entries keep their places, so the number
    // of rows still equals the number of elements.
    for (const auto& row : w.find("rows")->array)
        EXPECT_EQ(row.type, JsonValue::Type::Null);
    // Only addresses new to the client are listed, and it has been sent both of these.
    EXPECT_TRUE(w.find("urls")->array.empty());
    ui_style_release_client(client);
}

// Cousins whose parents share one style are not siblings: an ancestor's id can still tell them
// apart, with and without an ancestor that differs only in what does not inherit.
TEST(StyleEngine, SharedParentStylesDoNotMakeCousinsShareTheirStyle) {
    struct Case {
        const char* name;
        std::string css;
    } cases[] = {
        {"an ancestor's id", "#b p { color: rgb(255, 0, 0) }"},
        {"an ancestor's id and transform",
         "#b { transform: rotate(-10deg) } p { transform: rotate(20deg) } #b p { transform: scale(1.2) }"},
    };
    // html > body > (div#a.x > div.tall > p, div#b.x > div.tall > p); no rule looks at siblings.
    std::vector<TestNode> nodes{{"html", -1, 1},         {"body", 0, 2}, {"div", 1, 3, {"x"}},
                                {"div", 2, 4, {"tall"}}, {"p", 3, 5},    {"div", 1, 6, {"x"}},
                                {"div", 5, 7, {"tall"}}, {"p", 6, 8}};
    // The paragraphs are rows 4 and 7. Their parents match the same rules and get equal styles,
    // and only the ids two levels up differ, so a shortcut that compares the parents alone would
    // give both paragraphs one style.
    nodes[2].id = "a";
    nodes[5].id = "b";
    for (const Case& c : cases) {
        auto shared = compute(requestJson({{kUa, -2}, {c.css, -1}}, nodes));
        // The switch is global. It is turned back on before anything is asserted, since an ASSERT
        // that fails leaves the test at once and would leave sharing off for the tests after it.
        css::StyleResolver::setSharingEnabledForTesting(false);
        auto unshared = compute(requestJson({{kUa, -2}, {c.css, -1}}, nodes));
        css::StyleResolver::setSharingEnabledForTesting(true);
        ASSERT_GT(shared.length, 0) << c.name;
        EXPECT_EQ(firstDifference(withoutClient(shared.payload), withoutClient(unshared.payload)), "")
            << c.name;
        auto rows = parse(shared.payload).find("rows")->array;
        // The first case differs in the colour and the second in the transform. Joining the two
        // values lets one comparison serve both.
        EXPECT_NE(cell(rows[4], "color") + cell(rows[4], "transform"),
                  cell(rows[7], "color") + cell(rows[7], "transform"))
            << c.name;
        ui_style_release_client(clientOf(shared));
        ui_style_release_client(clientOf(unshared));
    }
}

// With rowReferences a row equal to an earlier written row of the same response is that row's
// index (never an unchanged null entry's), in whole-tree and tree-sparse responses alike.
TEST(StyleEngine, RepeatedRowsAreReferencesToTheirFirstEntry) {
    // The six divs are rows 2 to 7, with the classes a a a b a b.
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}};
    const char* classes[] = {"a", "a", "a", "b", "a", "b"};
    for (uint64_t i = 0; i < 6; ++i)
        nodes.push_back({"div", 1, 3 + i, {classes[i]}});
    const std::string css = ".a { color: rgb(1, 2, 3) } .b { color: rgb(4, 5, 6) } .c { margin-left: 2px }";
    const std::vector<TestSheet> sheets{{kUa, -2}, {css, -1}};
    // Invalidation lets later passes answer with what changed, and the references are asked for
    // each time: a request without the member gets every row in full.
    const std::string flags = ",\"invalidate\":true,\"snapshots\":true,\"rowReferences\":true";
    auto first = compute(requestJson(sheets, nodes, flags));
    ASSERT_GT(first.length, 0) << first.payload;
    const uint64_t client = clientOf(first);
    {
        auto rows = parse(first.payload).find("rows")->array;
        ASSERT_EQ(rows.size(), 8u);
        // Row 1 repeats row 0. Row 2 is the first a, which rows 3, 4 and 6 repeat; row 5 is the
        // first b, which row 7 repeats.
        const int64_t want[] = {-1, 0, -1, 2, 2, -1, 2, 5}; // -1: a row of its own (body styles as html)
        for (size_t i = 0; i < rows.size(); ++i) {
            if (want[i] < 0)
                EXPECT_EQ(rows[i].type, JsonValue::Type::Array) << i;
            else
                EXPECT_EQ(rows[i].asSigned(), want[i]) << i;
        }
        // Resolved, they are the rows of the same request without references.
        auto plain = compute(requestJson(sheets, nodes));
        auto expected = parse(plain.payload).find("rows")->array;
        for (size_t i = 0; i < rows.size(); ++i) {
            // One step is enough to resolve a reference, as it names a row written out and not
            // another reference.
            const JsonValue& row = want[i] < 0 ? rows[i] : rows[static_cast<size_t>(want[i])];
            EXPECT_EQ(cell(row, "color"), cell(expected[i], "color")) << i;
        }
        ui_style_release_client(clientOf(plain));
    }
    // A changed row equal to an unchanged one is written out: null entries are never referenced.
    nodes[2].classes = {"b"};
    // Rows 3 and 4 now share a style that no row had before, so the first of them is written and
    // the second refers to it. Row 2 turned into a b like rows 5 and 7, but those are null in this
    // answer and cannot be referred to.
    nodes[3].classes = {"c"};
    nodes[4].classes = {"c"};
    auto second = compute(requestJson(sheets, nodes, flags + ",\"client\":" + std::to_string(client)));
    {
        auto rows = parse(second.payload).find("rows")->array;
        ASSERT_EQ(rows.size(), 8u);
        EXPECT_EQ(rows[2].type, JsonValue::Type::Array);
        EXPECT_EQ(cell(rows[2], "color"), "rgb(4, 5, 6)");
        EXPECT_EQ(rows[3].type, JsonValue::Type::Array);
        EXPECT_EQ(cell(rows[3], "margin-left"), "2px");
        EXPECT_EQ(rows[4].asSigned(), 3);
        for (size_t i : {0u, 1u, 5u, 6u, 7u})
            EXPECT_EQ(rows[i].type, JsonValue::Type::Null) << i;
    }
    // Tree-sparse entries name the earlier entry's index among the entries.
    nodes.push_back({"div", 1, 9, {"a"}});
    // Two old elements change alike and one is added, so a reference is expected between the first
    // two.
    nodes[6].classes = {"c"};
    nodes[7].classes = {"c"};
    auto third = compute(
        requestJson(sheets, nodes, flags + ",\"treeSparse\":true,\"client\":" + std::to_string(client)));
    {
        auto v = parse(third.payload);
        ASSERT_TRUE(v.find("treeSparse") && v.find("treeSparse")->boolean) << third.payload.substr(0, 200);
        auto rows = v.find("rows")->array;
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(*rows[0].array[0].asUnsigned(), 6u);
        EXPECT_EQ(rows[0].array[2].type, JsonValue::Type::Array);
        EXPECT_EQ(*rows[1].array[0].asUnsigned(), 7u);
        // The reference is 0, the place among the three entries, and not 6, the ordinal of the
        // element there. In an answer that lists every row the two numbers are the same; here they
        // are not.
        EXPECT_EQ(rows[1].array[2].asSigned(), 0);
        EXPECT_EQ(*rows[2].array[0].asUnsigned(), 8u);
        EXPECT_EQ(rows[2].array[2].type, JsonValue::Type::Array)
            << "its equal rows are unchanged, not in the response";
    }
    ui_style_release_client(client);
}

TEST(StyleEngine, UnnamedElementsCloseDeltasAndAlwaysSendRows) {
    auto nodes = smallTree();
    // A node id of 0 is an element without a name. A delta could not address it, so the whole
    // client is kept to full passes.
    nodes[3].nodeId = 0;
    auto first = compute(requestJson({{kUa, -2}}, nodes, ",\"invalidate\":true"));
    auto v = parse(first.payload);
    EXPECT_EQ(v.find("deltaGate")->string, "unnamed");
    auto second = compute(
        requestJson({{kUa, -2}}, nodes,
                    ",\"invalidate\":true,\"diffLog\":false,\"client\":" + std::to_string(clientOf(first))));
    auto rows = parse(second.payload).find("rows")->array;
    // The div has an id and its unchanged row comes as null. The span has none under which its
    // last row could be found again, so its row is sent each time though it is the same.
    EXPECT_EQ(rows[2].type, JsonValue::Type::Null);
    EXPECT_EQ(rows[3].type, JsonValue::Type::Array);
    ui_style_release_client(clientOf(first));
}

// In the first sheet the :has() stands on an ancestor of the element styled, so a change below the
// div can restyle paragraphs far from it. Deltas are closed and the engine warns about the cost.
TEST(StyleEngine, HasSelectorsGateDeltasAndWarnOnce) {
    StderrCapture capture;
    auto first = compute(smallRequest(",\"invalidate\":true", "div:has(span) p { color: red } .hasonce{}"));
    // The same sheet again, for another client. The capture spans both passes, so the search for a
    // second warning covers both.
    auto second = compute(smallRequest(",\"invalidate\":true", "div:has(span) p { color: red } .hasonce{}"));
    std::string err = capture.take();
    EXPECT_EQ(parse(first.payload).find("deltaGate")->string, "relative");
    const std::string warning = "[style-invalidation] author styles use :has(); every full pass restyles the "
                                "whole document while they do\n";
    size_t at = err.find(warning);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(err.find(warning, at + 1), std::string::npos);
    // A :has() in the subject alone leaves deltas open: they restyle the anchors a change can turn.
    auto subject = compute(smallRequest(",\"invalidate\":true", "div:has(span) { color: red } .hasonce{}"));
    EXPECT_EQ(parse(subject.payload).find("deltaGate"), nullptr) << subject.payload.substr(0, 200);
    EXPECT_TRUE(parse(subject.payload).find("deltas")->boolean);
    ui_style_release_client(clientOf(first));
    ui_style_release_client(clientOf(second));
    ui_style_release_client(clientOf(subject));
}

TEST(StyleEngine, TrafficLineAndRefusalCounts) {
    // The client is known and its token is right, so the refusal can come only from the inputs
    // that the first pass did not keep.
    auto full = compute(smallRequest()); // without invalidate: deltas are refused
    uint64_t client = clientOf(full), token = tokenOf(full);
    // The diffLog member asks for the line on the error stream. The object is left open for the
    // helper to finish.
    std::string delta =
        R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"diffLog":true,"client":)" +
        std::to_string(client) + ",\"token\":" + std::to_string(token);
    StderrCapture capture;
    auto r = computeDelta(delta, {classUpdate(3, {})});
    std::string err = capture.take();
    EXPECT_EQ(r.payload, "{\"client\":" + std::to_string(client) + ",\"needFull\":true}");
    // The line is written for refusals too, with the client and the kind of request, and the
    // reason is counted by name.
    EXPECT_NE(err.find("[style-diff] client=" + std::to_string(client) + " delta=true outcome=refusal"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("UncommittedInputs:"), std::string::npos) << err;
    ui_style_release_client(client);
}

// A class toggle restyles what the selectors can see, not the whole document.
TEST(StyleEngine, DeltaClassToggleRestylesOnlyAffectedElements) {
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}};
    // 10 sections of 100 items; one rule keys on an item's own class, one on a section's class.
    uint64_t id = 3;
    // The ids run on through sections and items alike. Section 0 is node 3 and its items are 4 to
    // 103, so section 1 is node 104, and items[5] is node 9.
    std::vector<uint64_t> sections, items;
    for (int s = 0; s < 10; ++s) {
        // Parents are given by index, so the section's place has to be read before it is added.
        int64_t sectionIndex = static_cast<int64_t>(nodes.size());
        sections.push_back(id);
        nodes.push_back({"div", 1, id++, {"section"}});
        for (int i = 0; i < 100; ++i) {
            items.push_back(id);
            nodes.push_back({"span", sectionIndex, id++, {"item"}});
        }
    }
    // The first rule hangs on two classes of the item itself, the second on a class of its
    // section. The steps below change one and then the other.
    std::string css = ".item.on { color: red } .section.open .item { margin-top: 3px }";
    auto full = compute(requestJson({{kUa, -2}, {css, -1}}, nodes, ",\"invalidate\":true"));
    ASSERT_GT(full.length, 0);
    uint64_t client = clientOf(full), token = tokenOf(full);
    std::string head = R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"client":)" +
                       std::to_string(client);
    // 1. One item gains "on": only it restyles.
    auto d1 =
        computeDelta(head + ",\"token\":" + std::to_string(token), {classUpdate(items[5], {"item", "on"})});
    auto v1 = parse(d1.payload);
    ASSERT_TRUE(v1.find("delta") && v1.find("delta")->boolean) << d1.payload.substr(0, 200);
    // Of more than a thousand elements, one. The count and the rows sent are checked apart,
    // because a pass could restyle too much and still send only what differs.
    EXPECT_EQ(style_engine::lastRestyledCount, 1u);
    ASSERT_EQ(v1.find("rows")->array.size(), 1u);
    const auto& entry = v1.find("rows")->array[0];
    EXPECT_EQ(*entry.array[1].asUnsigned(), items[5]);
    EXPECT_EQ(cell(entry.array[2], "color"), "rgb(255, 0, 0)");
    // Each applied delta replaces the token, and the next has to name the new one.
    token = *v1.find("token")->asUnsigned();
    // 2. A section opens: its 100 items restyle, nothing else (no rule reads the class on the section).
    auto d2 = computeDelta(head + ",\"token\":" + std::to_string(token),
                           {classUpdate(sections[3], {"section", "open"})});
    auto v2 = parse(d2.payload);
    EXPECT_EQ(style_engine::lastRestyledCount, 100u);
    EXPECT_EQ(v2.find("rows")->array.size(), 100u) << "the section's own row did not change";
    token = *v2.find("token")->asUnsigned();
    // 3. A class no selector mentions restyles nothing and still advances the token.
    auto d3 = computeDelta(head + ",\"token\":" + std::to_string(token),
                           {classUpdate(items[900], {"item", "zzz"})});
    auto v3 = parse(d3.payload);
    // The new class is in no selector, so nothing needs a look.
    EXPECT_EQ(style_engine::lastRestyledCount, 0u);
    EXPECT_TRUE(v3.find("rows")->array.empty());
    // The token moves even though no row did, because the tree the engine holds has changed. A
    // client that kept the old token would be refused.
    EXPECT_EQ(*v3.find("token")->asUnsigned(), token + 1);
    // 4. The root element is a delta like any other (no rule reads its classes); an unknown node is refused.
    token = *v3.find("token")->asUnsigned();
    auto d4 = computeDelta(head + ",\"token\":" + std::to_string(token), {classUpdate(1, {"page"})});
    EXPECT_EQ(d4.payload.find("needFull"), std::string::npos) << d4.payload.substr(0, 200);
    EXPECT_EQ(style_engine::lastRestyledCount, 0u);
    token = *parse(d4.payload).find("token")->asUnsigned();
    // The token is the current one here, so the refusal is about the node.
    EXPECT_NE(computeDelta(head + ",\"token\":" + std::to_string(token), {classUpdate(777777, {})})
                  .payload.find("needFull"),
              std::string::npos);
    ui_style_release_client(client);
}

// A delta names an unchanged document sheet by the number it last came with: the engine takes the
// text it kept under that number. A number it does not hold, or another owner's, is refused (the
// client sends the texts again); a sheet taken out takes its text with it.
TEST(StyleEngine, DeltasNameUnchangedSheetsByTheirTextNumbers) {
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"hot"}}};
    // The first pass has only the user agent's sheet, so the author's sheets below all arrive by
    // delta.
    auto full = compute(requestJson({{kUa, -2}}, nodes, ",\"invalidate\":true"));
    ASSERT_GT(full.length, 0);
    const uint64_t client = clientOf(full);
    uint64_t token = tokenOf(full);
    const std::string head = R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"client":)" +
                             std::to_string(client);
    // Every delta that lists sheets lists this one too. Without the user agent's sheet a delta is
    // answered with a request for a full pass.
    const std::string agent = "{\"css\":" + jsonString(kUa) + ",\"scope\":-2}";
    // Reads the token at the time of the call, so each request names the latest. The object stays
    // open for the helper to close.
    auto withSheets = [&](const std::string& sheets) {
        return head + ",\"token\":" + std::to_string(token) + ",\"sheets\":[" + agent + sheets + "]";
    };
    // Gives "none" for a refusal and for any answer that does not hold exactly one row, so a
    // comparison with a colour also proves that the div alone was sent.
    auto colorOf = [](const ComputeResult& r) {
        auto v = parse(r.payload);
        const auto* rows = v.find("rows");
        return rows && rows->array.size() == 1 ? cell(rows->array[0].array[2], "color") : std::string("none");
    };
    // The sheet's text comes with its identity and a number. Later deltas give the identity and
    // number without the text.
    const std::string sent =
        R"(,{"css":".hot { color: rgb(1, 2, 3) }","scope":-1,"identity":"9","textNumber":1})";
    auto d1 = computeDelta(withSheets(sent), {});
    ASSERT_EQ(d1.payload.find("needFull"), std::string::npos) << d1.payload;
    EXPECT_EQ(colorOf(d1), "rgb(1, 2, 3)");
    token = tokenOf(d1);
    // The same sheet by its number beside a new one: only the new one's rule changes the element.
    auto d2 = computeDelta(
        withSheets(R"(,{"scope":-1,"identity":"9","textNumber":1})"
                   R"(,{"css":".hot { color: rgb(4, 5, 6) }","scope":-1,"identity":"10","textNumber":2})"),
        {});
    ASSERT_EQ(d2.payload.find("needFull"), std::string::npos) << d2.payload;
    // Both rules have the same specificity, so the later sheet wins. The first sheet came without
    // its text, and that it still counts shows when the second is taken out.
    EXPECT_EQ(colorOf(d2), "rgb(4, 5, 6)");
    token = tokenOf(d2);
    // The later one taken out: the first one's rule again, its text still held.
    auto d3 = computeDelta(withSheets(R"(,{"scope":-1,"identity":"9","textNumber":1})"), {});
    ASSERT_EQ(d3.payload.find("needFull"), std::string::npos) << d3.payload;
    EXPECT_EQ(colorOf(d3), "rgb(1, 2, 3)");
    token = tokenOf(d3);
    // Sheet 10 left with the delta before, and its text number 2 went with it. Neither the sheet
    // that stayed nor the one that left can use that number now.
    for (const char* refused : {R"(,{"scope":-1,"identity":"9","textNumber":2})",
                                R"(,{"scope":-1,"identity":"10","textNumber":2})"}) {
        SCOPED_TRACE(refused);
        EXPECT_NE(computeDelta(withSheets(refused), {}).payload.find("needFull"), std::string::npos);
    }
    ui_style_release_client(client);
}

// The rows kept from one full pass are an element's, whatever its place in the next request and
// however the page numbers its nodes (ids close together or far apart), and a delta finds it so.
TEST(StyleEngine, RetainedRowsFollowTheirElementsAcrossPasses) {
    const std::string css = ".a { color: red } .b { color: blue }";
    // The second numbering puts the ids 1000000007 apart, 5, 1000000012 and so on, so a plain
    // table indexed by id would be far too large and the engine has to find them another way.
    struct Numbering {
        const char* name;
        uint64_t first, step;
    } numberings[] = {{"dense", 1, 1}, {"far apart", 5, 1000000007}};
    for (const Numbering& numbering : numberings) {
        const auto idOf = [&](uint64_t k) { return numbering.first + k * numbering.step; };
        // x (red), y (blue) and z (red) under the body.
        std::vector<TestNode> nodes{{"html", -1, idOf(0)},
                                    {"body", 0, idOf(1)},
                                    {"div", 1, idOf(2), {"a"}},
                                    {"div", 1, idOf(3), {"b"}},
                                    {"div", 1, idOf(4), {"a"}}};
        // Without invalidation, so the comparisons below are between rows kept from whole passes
        // and not the result of a delta.
        const auto first = compute(requestJson({{kUa, -2}, {css, -1}}, nodes));
        ASSERT_GT(first.length, 0) << numbering.name;
        const uint64_t client = clientOf(first);
        // Carried by the later full passes of this numbering, each of which is therefore compared
        // with the one before.
        const std::string again = ",\"client\":" + std::to_string(client) + ",\"diffLog\":false";
        // 1. y moves to the front, its style the same: every row is unchanged, though y's place held x's.
        std::vector<TestNode> moved{nodes[0], nodes[1], nodes[3], nodes[2], nodes[4]};
        auto v = parse(compute(requestJson({{kUa, -2}, {css, -1}}, moved, again)).payload);
        ASSERT_EQ(v.find("rows")->array.size(), 5u) << numbering.name;
        for (const auto& row : v.find("rows")->array)
            EXPECT_EQ(row.type, JsonValue::Type::Null) << numbering.name;
        // 2. x and y trade classes where they stand: each row at a place that held the other's style
        // is sent, and z's stays unchanged.
        moved[2].classes = {"a"};
        moved[3].classes = {"b"};
        v = parse(compute(requestJson({{kUa, -2}, {css, -1}}, moved, again)).payload);
        // The list is now html, body, y, x, z. A comparison by place would have taken y for the x
        // that stood there in the first request; by id, both are seen to have changed.
        const auto& rows = v.find("rows")->array;
        ASSERT_EQ(rows.size(), 5u) << numbering.name;
        EXPECT_EQ(cell(rows[2], "color"), "rgb(255, 0, 0)") << numbering.name;
        EXPECT_EQ(cell(rows[3], "color"), "rgb(0, 0, 255)") << numbering.name;
        EXPECT_EQ(rows[4].type, JsonValue::Type::Null) << numbering.name;
        // 3. A new element at the front: it alone is sent.
        moved.insert(moved.begin() + 2, TestNode{"div", 1, idOf(9), {"b"}});
        v = parse(
            compute(requestJson({{kUa, -2}, {css, -1}}, moved, again + ",\"invalidate\":true")).payload);
        ASSERT_EQ(v.find("rows")->array.size(), 6u) << numbering.name;
        // The new element is row 2 and pushes x, y and z back by one place. Their rows stay null,
        // which holds only if they are found by id. This pass also asks for invalidation, which
        // opens the client for the delta that follows.
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(v.find("rows")->array[i].type == JsonValue::Type::Null, i != 2)
                << numbering.name << " row " << i;
        // 4. A delta on z finds it by its id; one on an id between the page's is refused.
        const std::string head =
            R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"client":)" +
            std::to_string(client) + ",\"token\":" + std::to_string(*v.find("token")->asUnsigned());
        const auto d = parse(computeDelta(head, {classUpdate(idOf(4), {"b"})}).payload);
        ASSERT_TRUE(d.find("delta") && d.find("delta")->boolean) << numbering.name;
        ASSERT_EQ(d.find("rows")->array.size(), 1u) << numbering.name;
        // The second member of an entry is the node id, so this proves that z was meant and not
        // the element at its old place.
        EXPECT_EQ(*d.find("rows")->array[0].array[1].asUnsigned(), idOf(4));
        EXPECT_EQ(cell(d.find("rows")->array[0].array[2], "color"), "rgb(0, 0, 255)") << numbering.name;
        const std::string next =
            R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"client":)" +
            std::to_string(client) + ",\"token\":" + std::to_string(*d.find("token")->asUnsigned());
        // One above z's id: 6 in the dense numbering, where 5 and 10 are taken, and 4000000034 in
        // the other. A search that settled for a near id would wrongly accept it.
        EXPECT_NE(computeDelta(next, {classUpdate(idOf(4) + 1, {})}).payload.find("needFull"),
                  std::string::npos)
            << numbering.name;
        ui_style_release_client(client);
    }
}

// A delta that restyles many elements alike sends each distinct row once and the repeats as the
// index of the entry that carried it, when the request asks for references.
TEST(StyleEngine, DeltaRowsRepeatAsReferences) {
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"section"}}};
    // The items are nodes 10 to 59, at the indices 3 to 52.
    for (uint64_t i = 0; i < 50; ++i)
        nodes.push_back({"span", 2, 10 + i, {"item"}});
    // Index 20 is node 27, the one item that matches a second rule. Its row equals none of the
    // others, so it has to be written out.
    nodes[20].classes = {"item", "odd"};
    std::string css = ".open .item { margin-top: 3px } .odd { color: rgb(1, 2, 3) }";
    auto full = compute(requestJson({{kUa, -2}, {css, -1}}, nodes, ",\"invalidate\":true"));
    ASSERT_GT(full.length, 0);
    const std::string head = R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"client":)" +
                             std::to_string(clientOf(full)) + ",\"token\":" + std::to_string(tokenOf(full));
    // The class goes on the section, whose own style does not change: all 50 rows are those of the
    // items.
    auto d = computeDelta(head + R"(,"rowReferences":true)", {classUpdate(3, {"section", "open"})});
    auto v = parse(d.payload);
    const auto& rows = v.find("rows")->array;
    ASSERT_EQ(rows.size(), 50u) << d.payload.substr(0, 300);
    size_t written = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i].array[2];
        if (row.type == style_engine::JsonValue::Type::Array) {
            ++written;
            EXPECT_EQ(cell(row, "margin-top"), "3px") << i;
            continue;
        }
        ASSERT_EQ(row.type, style_engine::JsonValue::Type::Number) << i;
        // A reference points back to an entry already read, so a client can resolve the rows in
        // one run through the list. The entry it names holds a row and not another reference.
        ASSERT_LT(row.number, static_cast<double>(i)) << i;
        const auto& earlier = rows[static_cast<size_t>(row.number)].array[2];
        ASSERT_EQ(earlier.type, style_engine::JsonValue::Type::Array) << i;
        EXPECT_EQ(cell(earlier, "margin-top"), "3px") << i;
        // The odd item's row is its own.
        EXPECT_NE(*rows[i].array[1].asUnsigned(), 27u) << i;
    }
    // 48 of the 50 entries are references.
    EXPECT_EQ(written, 2u) << "the plain items' row and the odd item's";
    ui_style_release_client(clientOf(full));
}

// A class on the root restyles rows of siblings alike: they take one style, and the rows that
// differ in an attribute, id, inline style, state or class keep their own, the same as without
// style sharing.
TEST(StyleEngine, DeltaRestyleOfSiblingsAlikeAgreesWithoutSharing) {
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}};
    uint64_t id = 3;
    // Each row is followed by its cell, so the rows are at the even indices 2 to 24 and the cells
    // at the odd ones.
    for (int i = 0; i < 12; ++i) {
        const int64_t row = static_cast<int64_t>(nodes.size());
        nodes.push_back({"div", 1, id++, {"row"}});
        nodes.push_back({"span", row, id++, {"cell"}});
        nodes.back().hasText = true;
    }
    struct Variant {
        size_t row; // request index of the row
        const char* property;
        const char* value; // what the dark rule gives it and no other row
    } variants[] = {{4, "color", "rgb(9, 9, 9)"},
                    {6, "margin-left", "3px"},
                    {8, "color", "rgb(1, 2, 3)"},
                    {10, "color", "rgb(200, 0, 0)"},
                    {12, "width", "50%"}};
    // Five rows are each made different in one way: an attribute, an id, an inline style, a state
    // and a class. Each difference shows in a property when the root is dark, so a row that
    // wrongly took its neighbour's style would miss its own value. The state 2 is what makes
    // .row:hover match.
    nodes[4].attrs = {{"data-k", "1"}};
    nodes[6].id = "pick";
    nodes[8].style = "color: rgb(1, 2, 3)";
    nodes[10].state = 2;
    nodes[12].classes = {"row", "wide"};
    const std::string css =
        ".dark body { background: #111; color: #ddd } .dark .row { background-color: rgb(34, 34, 34) }"
        " .dark [data-k] { color: rgb(9, 9, 9) } .dark #pick { margin-left: 3px }"
        " .row:hover { color: rgb(200, 0, 0) } .dark .wide { width: 50% } .dark .cell { color: inherit }";
    const std::vector<TestSheet> sheets{{kUa, -2}, {css, -1}};
    // One run of the same requests with sharing and one without. Both collect what was answered
    // and how many elements were restyled, to be compared at the end.
    struct Side {
        bool sharing;
        uint64_t client = 0, token = 0;
        std::vector<std::string> payloads;
        std::vector<size_t> restyled;
    } sides[] = {{true}, {false}};
    for (Side& side : sides) {
        // Set before the full pass, so that the whole life of the client, deltas included, runs in
        // one mode.
        css::StyleResolver::setSharingEnabledForTesting(side.sharing);
        auto full = compute(
            requestJson(sheets, nodes, ",\"invalidate\":true,\"snapshots\":true,\"rowReferences\":true"));
        ASSERT_GT(full.length, 0) << full.payload;
        side.client = clientOf(full);
        side.token = tokenOf(full);
        side.payloads.push_back(withoutClient(full.payload));
        // On, off and on again: the second change starts from styles that were themselves made by
        // a delta, and the third from a state seen before.
        for (const bool dark : {true, false, true}) {
            auto d = computeDelta(
                R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"client":)" +
                    std::to_string(side.client) + ",\"token\":" + std::to_string(side.token) +
                    R"(,"rowReferences":true)",
                {classUpdate(1, dark ? std::vector<std::string>{"dark"} : std::vector<std::string>{})});
            ASSERT_EQ(d.payload.find("needFull"), std::string::npos) << d.payload.substr(0, 200);
            // The deltas of one side form a chain, each naming the token of the one before.
            side.token = tokenOf(d);
            side.payloads.push_back(withoutClient(d.payload));
            side.restyled.push_back(style_engine::lastRestyledCount);
        }
        // Restored within the loop, so the switch is on again whichever side came last.
        css::StyleResolver::setSharingEnabledForTesting(true);
    }
    // Payload 0 is the full pass and 1 to 3 are the deltas. The client's number is taken out
    // first, as the two sides differ in it.
    for (size_t i = 0; i < sides[0].payloads.size(); ++i)
        EXPECT_EQ(firstDifference(sides[0].payloads[i], sides[1].payloads[i]), "") << "pass " << i;
    // Sharing may make a restyle cheaper, but it may not change which elements are counted as
    // restyled.
    EXPECT_EQ(sides[0].restyled, sides[1].restyled);
    // The dark pass: every row, resolved through its references, has the dark background, and each
    // variant its own value.
    auto v = parse(sides[0].payloads[1]);
    const auto& rows = v.find("rows")->array;
    // The pointers lead into the parsed value above, which has to stay alive and unchanged while
    // they are used.
    std::map<uint64_t, const JsonValue*> byOrdinal;
    for (const auto& entry : rows) {
        // A reference is a place among the entries, so it is resolved before the row is filed
        // under its ordinal.
        const JsonValue* row = &entry.array[2];
        if (row->type == JsonValue::Type::Number)
            row = &rows[static_cast<size_t>(row->number)].array[2];
        ASSERT_EQ(row->type, JsonValue::Type::Array);
        byOrdinal[*entry.array[0].asUnsigned()] = row;
    }
    for (size_t r = 2; r < nodes.size(); r += 2) {
        ASSERT_TRUE(byOrdinal.count(r)) << r;
        EXPECT_EQ(cell(*byOrdinal[r], "background-color"), "rgb(34, 34, 34)") << r;
    }
    for (const Variant& variant : variants) {
        EXPECT_EQ(cell(*byOrdinal[variant.row], variant.property), variant.value) << variant.row;
        // Row 2 is a plain row. That it lacks the value shows the value to be the variant's own
        // and not one all rows have.
        EXPECT_NE(cell(*byOrdinal[2], variant.property), variant.value) << variant.row;
    }
    ui_style_release_client(sides[0].client);
    ui_style_release_client(sides[1].client);
}

// With row patches a delta sends a row no other restyled element shares as the columns that
// changed against the row last sent; shared rows, rows with URLs and changed custom properties go
// whole.
TEST(StyleEngine, DeltaRowsOfTheirOwnGoAsTheColumnsThatChanged) {
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"section"}}};
    // The items are nodes 10 to 16, at the indices 3 to 9: three with an inline left, one with an
    // image, one with a custom property to come, and two plain.
    for (uint64_t i = 0; i < 7; ++i)
        nodes.push_back({"span", 2, 10 + i, {"item"}});
    for (uint64_t i = 0; i < 3; ++i)
        nodes[3 + i].style = "left: " + std::to_string(i + 1) + "px"; // rows of their own
    nodes[6].style = "background-image: url(\"a.png\")";
    nodes[7].classes = {"item", "vars"};
    std::string css = ".open .item { margin-top: 3px } .open .vars { --k: 1 }";
    auto full = compute(requestJson({{kUa, -2}, {css, -1}}, nodes, ",\"invalidate\":true"));
    ASSERT_GT(full.length, 0);
    const std::string head = R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"client":)" +
                             std::to_string(clientOf(full)) + ",\"token\":" + std::to_string(tokenOf(full));
    // Patches and references are both asked for, so the engine has to choose between them for each
    // row.
    auto d = computeDelta(head + R"(,"rowPatches":true,"rowReferences":true)",
                          {classUpdate(3, {"section", "open"})});
    auto v = parse(d.payload);
    const auto& rows = v.find("rows")->array;
    ASSERT_EQ(rows.size(), 7u) << d.payload.substr(0, 300);
    for (const auto& entry : rows) {
        const uint64_t id = *entry.array[1].asUnsigned();
        const auto& row = entry.array[2];
        if (id <= 12) {
            // The three inline-styled items: one column each, margin-top.
            ASSERT_EQ(row.type, style_engine::JsonValue::Type::Object) << id;
            // A patch is a list of pairs, a column and its new value. The inline left was in the
            // row sent before and is not repeated.
            const auto& patch = row.find("patch")->array;
            ASSERT_EQ(patch.size(), 1u) << id;
            EXPECT_EQ(static_cast<size_t>(patch[0].array[0].number), column("margin-top")) << id;
            EXPECT_EQ(patch[0].array[1].string, "3px") << id;
        } else if (id == 16) {
            // The two plain items share a row: whole once (15), then a reference.
            EXPECT_EQ(row.type, style_engine::JsonValue::Type::Number) << id;
        } else {
            // Whole rows are expected for 13, which holds a URL, for 14, whose custom property
            // changed, and for 15, the first of the two plain items that share a row.
            EXPECT_EQ(row.type, style_engine::JsonValue::Type::Array) << id;
        }
    }
    ui_style_release_client(clientOf(full));
}

// A full request with invalidation against the retained tree restyles only what changed.
TEST(StyleEngine, IncrementalFullPassWithTreeSparseRows) {
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}};
    for (uint64_t i = 0; i < 500; ++i)
        nodes.push_back({"div", 1, 3 + i, {"item"}});
    std::string css = ".item.on { color: red } .item { margin-top: 1px }";
    // The pass that the next one is compared with. Without invalidation here there would be no
    // retained tree to restyle from.
    auto first = compute(requestJson({{kUa, -2}, {css, -1}}, nodes, ",\"invalidate\":true"));
    uint64_t client = clientOf(first);
    // Index 100 is node 101, as the ids are one more than the index. The checks below use both
    // numbers.
    nodes[100].classes = {"item", "on"};
    auto second =
        compute(requestJson({{kUa, -2}, {css, -1}}, nodes,
                            ",\"invalidate\":true,\"treeSparse\":true,\"client\":" + std::to_string(client)));
    // All 502 nodes were sent again, yet the engine found the one that changed and left the others
    // alone.
    EXPECT_EQ(style_engine::lastRestyledCount, 1u);
    auto v = parse(second.payload);
    EXPECT_TRUE(v.find("treeSparse") && v.find("treeSparse")->boolean);
    ASSERT_EQ(v.find("rows")->array.size(), 1u);
    const auto& entry = v.find("rows")->array[0];
    EXPECT_EQ(*entry.array[0].asUnsigned(), 100u);
    EXPECT_EQ(*entry.array[1].asUnsigned(), 101u);
    EXPECT_EQ(cell(entry.array[2], "color"), "rgb(255, 0, 0)");
    // A changed structure (one more element) restyles the whole tree, in plain rows.
    nodes.push_back({"div", 1, 9000, {"item"}});
    auto third = compute(requestJson({{kUa, -2}, {css, -1}}, nodes,
                                     ",\"invalidate\":true,\"client\":" + std::to_string(client)));
    auto w = parse(third.payload);
    EXPECT_EQ(w.find("treeSparse"), nullptr);
    EXPECT_EQ(w.find("rows")->array.size(), nodes.size());
    // The styling of the whole tree does not mean that all of it is sent: a row equal to the one
    // kept is still null. The item changed by the pass before is among these, the new element at
    // the end is not.
    EXPECT_EQ(w.find("rows")->array[101].type, JsonValue::Type::Null);
    EXPECT_EQ(w.find("rows")->array.back().type, JsonValue::Type::Array);
    ui_style_release_client(client);
}

// The parsed-sheet cache and a client's URL table are bounded: the cache evicts the least
// recently used sheets, a client over its URL budget starts over with reset:true.
TEST(StyleEngine, CachesStayWithinTheirBudgets) {
    style_engine::setCacheBudgetsForTesting(20000, 40); // one URL of about 27 bytes fits, two do not
    uint64_t client = 0;
    // Each sheet is a little over 2000 bytes, so the 40 of them come to four times the budget and
    // the cache has to evict. The class and the rule change with each pass, so each brings one new
    // sheet and one new URL.
    for (int i = 0; i < 40; ++i) {
        std::string css = ".s" + std::to_string(i) + " { background-image: url(image-number-" +
                          std::to_string(i) + ".png) }" + std::string(2000, ' ');
        std::vector<TestNode> nodes = smallTree();
        nodes[2].classes = {"s" + std::to_string(i)};
        auto r = compute(requestJson({{kUa, -2}, {css, -1, "http://h/"}}, nodes,
                                     client ? ",\"client\":" + std::to_string(client) : ""));
        ASSERT_GT(r.length, 0);
        auto v = parse(r.payload);
        EXPECT_EQ(v.find("reset")->boolean, i == 0 || i % 2 == 0) << "URL table over budget at pass " << i;
        // Taken from each reply anew, so the next request names whichever client answered.
        client = clientOf(r);
        EXPECT_LE(style_engine::sheetCacheBytes, 20000u);
    }
    // Room enough that neither budget matters to the tests that follow.
    style_engine::setCacheBudgetsForTesting(64u << 20, 16u << 20);
    ui_style_release_client(client);
}

// A long sheet parsed ahead answers as the same sheet parsed by the pass, and one parsed ahead whose
// text or base URL then changed is not taken for the sheet the pass names.
TEST(StyleEngine, SheetsParsedAheadAnswerAsTheSheetThePassParses) {
    // Over the length parsed ahead, in two slices; the last rule of equal specificity wins.
    auto longSheet = [](int last, const std::string& tag) {
        std::string css = "/* " + tag + " */";
        for (int i = 0; i < 3000; ++i)
            css += "\n.a span { color: rgb(" + std::to_string(i % 256) + ", 1, 2); margin-left: 3px }";
        css += "\n.a span { color: rgb(" + std::to_string(last) + ", 5, 6); background-image: url(x.png) }";
        return css;
    };
    // Takes the text, the identity and the base URL, and returns nothing to the test. Whether the
    // work ahead was used cannot be seen from here, only that the answer is the right one.
    auto prepare = [](const std::string& css, const std::string& identity, const std::string& base) {
        ui_style_prepare_sheet(reinterpret_cast<const uint8_t*>(css.data()), css.size(),
                               reinterpret_cast<const uint8_t*>(identity.data()), identity.size(),
                               reinterpret_cast<const uint8_t*>(base.data()), base.size());
    };
    // Passes the sheet without an identity and with a fixed base URL. In the cases that prepare
    // something else, the sheet parsed ahead must not be used.
    auto rowsOf = [](const std::string& css) {
        auto r = compute(requestJson({{kUa, -2}, {css, -1, "http://h/a/"}}, smallTree()));
        EXPECT_GT(r.length, 0);
        ui_style_release_client(clientOf(r));
        return withoutClient(r.payload);
    };
    // What is prepared and what is then passed are given apart, so that they can differ in one
    // thing at a time.
    struct Case {
        const char* what;
        int preparedLast;
        std::string preparedIdentity, preparedBase;
        int passedLast;
    };
    const Case cases[] = {
        {"the sheet the pass names", 7, "", "http://h/a/", 7},
        {"another text", 7, "", "http://h/a/", 9},
        {"another base URL", 7, "", "http://h/b/", 7},
    };
    int serial = 0;
    for (const Case& c : cases) {
        // The tag goes into a comment in the sheet, so each case has a text no other case has
        // sent. Without it a sheet kept from an earlier case could answer in place of the one
        // prepared.
        const std::string tag = "case " + std::to_string(serial++);
        prepare(longSheet(c.preparedLast, tag), c.preparedIdentity, c.preparedBase);
        const std::string ahead = rowsOf(longSheet(c.passedLast, tag));
        // The same rules under another tag. This text was never prepared, so the pass parses it
        // itself and gives the answer to compare with.
        const std::string plain = rowsOf(longSheet(c.passedLast, tag + " parsed by the pass"));
        EXPECT_EQ(firstDifference(ahead, plain), "") << c.what;
        // The comparison alone would pass if both answers were wrong alike. In the case of another
        // text this asks for the 9 of the sheet passed, not the 7 of the one prepared.
        EXPECT_NE(ahead.find("rgb(" + std::to_string(c.passedLast) + ", 5, 6)"), std::string::npos) << c.what;
        EXPECT_NE(ahead.find("http://h/a/x.png"), std::string::npos) << c.what;
    }
}

// A long sheet filed ahead, beside its parse, answers as the sheet the pass files: rules under
// @media follow the request's viewport, not a device guessed ahead, and another author sheet beside
// it is filed with it.
TEST(StyleEngine, SheetsFiledAheadAnswerAsTheSheetsThePassFiles) {
    // Only the tail decides the result: it comes last, and its selector is the one of the 3000
    // rules before it.
    auto longSheet = [](const std::string& tag, const std::string& tail) {
        std::string css = "/* " + tag + " */";
        for (int i = 0; i < 3000; ++i)
            css += "\n.a span { color: rgb(" + std::to_string(i % 256) + ", 1, 2); margin-left: 3px }";
        return css + "\n" + tail;
    };
    // Always prepares with an empty identity and the base that the passes use, 11 bytes long, so
    // the sheet prepared is the very one the first pass names.
    auto prepare = [](const std::string& css) {
        ui_style_prepare_sheet(reinterpret_cast<const uint8_t*>(css.data()), css.size(),
                               reinterpret_cast<const uint8_t*>(""), 0,
                               reinterpret_cast<const uint8_t*>("http://h/a/"), 11);
    };
    auto rowsOf = [](const std::vector<TestSheet>& sheets) {
        // The viewport is 400 by 300 rather than the size the other requests use. At 400 the rule
        // for at most 600px applies and the one for at least 600px does not.
        auto r = compute(requestJson(sheets, smallTree(), "", 400, 300));
        EXPECT_GT(r.length, 0);
        ui_style_release_client(clientOf(r));
        return withoutClient(r.payload);
    };
    struct Case {
        const char* what;
        std::string tail, other, expected;
    };
    // The cases cover what cannot be settled from the long sheet alone: which media rules apply
    // depends on the request, and the last case adds a sheet after it whose equal selector has to
    // win.
    const Case cases[] = {
        {"style rules alone", ".a span { color: rgb(7, 5, 6) }", "", "rgb(7, 5, 6)"},
        {"rules under @media",
         "@media (max-width: 600px) { .a span { color: rgb(11, 5, 6) } }\n"
         "@media (min-width: 600px) { .a span { color: rgb(12, 5, 6) } }",
         "", "rgb(11, 5, 6)"},
        {"another author sheet", ".a span { color: rgb(7, 5, 6) }", ".a span { color: rgb(13, 5, 6) }",
         "rgb(13, 5, 6)"},
    };
    int serial = 0;
    for (const Case& c : cases) {
        const std::string tag = "filed case " + std::to_string(serial++);
        // Keeps the long sheet before the other one in both passes, so that the order of the
        // cascade is the same in each.
        auto sheets = [&](const std::string& css) {
            std::vector<TestSheet> list{{kUa, -2}, {css, -1, "http://h/a/"}};
            if (!c.other.empty())
                list.push_back({c.other, -1, "http://h/a/"});
            return list;
        };
        prepare(longSheet(tag, c.tail));
        const std::string ahead = rowsOf(sheets(longSheet(tag, c.tail)));
        const std::string plain = rowsOf(sheets(longSheet(tag + " filed by the pass", c.tail)));
        // Prepared and not prepared have to give the same rows, whichever of the two paths filed
        // the rules.
        EXPECT_EQ(firstDifference(ahead, plain), "") << c.what;
        EXPECT_NE(ahead.find(c.expected), std::string::npos) << c.what;
    }
}

TEST(StyleEngine, DiffLineOfAnIncrementalPass) {
    auto nodes = smallTree();
    auto first = compute(requestJson({{kUa, -2}, {".on { color: red }", -1}}, nodes, ",\"invalidate\":true"));
    uint64_t client = clientOf(first);
    // The one change between the passes, so each number in the line can be told in advance: four
    // elements, one changed, none added or removed.
    nodes[3].classes = {"on"};
    // Started after the first pass, so that its output does not mix with the line under test.
    StderrCapture capture;
    compute(requestJson({{kUa, -2}, {".on { color: red }", -1}}, nodes,
                        ",\"invalidate\":true,\"snapshots\":true,\"diffLog\":true,\"client\":" +
                            std::to_string(client)));
    std::string err = capture.take();
    EXPECT_NE(err.find("[style-diff] client=" + std::to_string(client) +
                       " pass=1 elements=4 changed=1 added=0 removed=0 topology=0"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("classes=1"), std::string::npos);
    // The sheets are the same in both requests, so the rules did not have to be gathered again.
    EXPECT_NE(err.find("stylist_rebuilt=false"), std::string::npos);
    EXPECT_NE(err.find("restyled=1 dep_free=0 dep_hit=1"), std::string::npos) << err;
    // The sample names the changed element by its node id, 4.
    EXPECT_NE(err.find("sample=[(4,1)]"), std::string::npos) << err;
    EXPECT_NE(err.find("outcome=computed"), std::string::npos) << "and the traffic line";
    ui_style_release_client(client);
}

TEST(StyleEngine, RootFontSizeChangeRestylesRemEverywhere) {
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3}, {"span", 2, 4}};
    // The body and the div have a font size of their own, so the root's new size is not inherited
    // down to the span. The span can learn of it only through its rem margin, which an engine that
    // followed inheritance alone would miss.
    std::string css = ".big { font-size: 20px } span { margin-top: 1rem } body, div { font-size: 10px }";
    auto first = compute(requestJson({{kUa, -2}, {css, -1}}, nodes, ",\"invalidate\":true"));
    uint64_t client = clientOf(first);
    nodes[0].classes = {"big"};
    auto second = compute(requestJson({{kUa, -2}, {css, -1}}, nodes,
                                      ",\"invalidate\":true,\"client\":" + std::to_string(client)));
    auto rows = parse(second.payload).find("rows")->array;
    // 1rem at the root's new size of 20px. A margin worked out from the div's font size would be
    // 10px.
    EXPECT_EQ(cell(rows[3], "margin-top"), "20px");
    ui_style_release_client(client);
}

// A pass does not work out styles below display: none. They can be asked for afterwards, one
// element at a time, as long as the pass is still the client's current one.
TEST(StyleEngine, UndisplayedResolution) {
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"hide"}}, {"span", 2, 4}};
    auto full =
        compute(requestJson({{kUa, -2}, {".hide { display: none } span { color: blue }", -1}}, nodes));
    uint64_t client = clientOf(full), token = tokenOf(full);
    auto rows = parse(full.payload).find("rows")->array;
    // The row is there, so the places of the others hold, but its columns are empty and so is the
    // object at its end.
    EXPECT_EQ(cell(rows[3], "display"), "") << "inside display: none: the empty row";
    EXPECT_EQ(rows[3].array.back().object.size(), 0u);
    std::vector<uint8_t> buffer(65536);
    // Names the element by its node id. The answer is a list of pairs, a node id and a row.
    int64_t n = ui_style_resolve_undisplayed(client, token, 4, buffer.data(), buffer.size());
    ASSERT_GT(n, 0);
    auto chain = parse(std::string(buffer.begin(), buffer.begin() + n));
    // The hidden div above it was styled by the pass already, so the list holds the span alone.
    ASSERT_EQ(chain.array.size(), 1u);
    EXPECT_EQ(*chain.array[0].array[0].asUnsigned(), 4u);
    EXPECT_EQ(cell(chain.array[0].array[1], "color"), "rgb(0, 0, 255)");
    // -2 means that the question no longer fits what the engine holds: a token that is not the
    // current one, the id 0 that stands for no id, or an id not in the tree.
    EXPECT_EQ(ui_style_resolve_undisplayed(client, token + 1, 4, buffer.data(), buffer.size()), -2);
    EXPECT_EQ(ui_style_resolve_undisplayed(client, token, 0, buffer.data(), buffer.size()), -2);
    EXPECT_EQ(ui_style_resolve_undisplayed(client, token, 99, buffer.data(), buffer.size()), -2);
    ui_style_release_client(client);
}

TEST(StyleEngine, ShadowScopesHostAndSlotted) {
    // host(div#h) > shadow root > [slot, p.inner]; light child span assigned to the slot.
    std::vector<TestNode> nodes{{"html", -1, 1},
                                {"body", 0, 2},
                                {"div", 1, 3},
                                {"", 2, 0},
                                {"slot", 3, 5},
                                {"p", 3, 6, {"inner"}},
                                {"span", 2, 7, {"light"}},
                                {"b", 2, 8}};
    nodes[2].id = "h";
    // The shadow root takes a place in the list of nodes, so it counts in the indices that
    // parents, slots and sheet scopes use, though it has no name and no id.
    nodes[3].kind = 1;
    nodes[4].slotHasAssignedNodes = true;
    // The slot is given by its index in the request. It has to be an HTML slot element, or the
    // request is refused.
    nodes[6].assignedSlot = 4;
    std::string scoped =
        ":host { color: rgb(1, 1, 1) } .inner { color: rgb(2, 2, 2) } ::slotted(.light) { margin-top: 5px }";
    std::string doc = "#h { color: rgb(9, 9, 9) } .inner { margin-left: 9px } .light { color: rgb(3, 3, 3) }";
    // A scope of 0 or more ties a sheet to the shadow tree of the host at that index, here the div
    // at index 2.
    auto r = compute(requestJson({{kUa, -2}, {doc, -1}, {scoped, 2}}, nodes));
    ASSERT_GT(r.length, 0) << r.payload;
    auto rows = parse(r.payload).find("rows")->array;
    // Eight nodes less the shadow root. From there on a row's number is one less than the node's
    // index: the slot is row 3, the p row 4, the span row 5 and the b row 6.
    ASSERT_EQ(rows.size(), 7u); // elements only
    // Both sheets colour the host. For normal declarations the tree outside goes before the shadow
    // tree's :host rule, so the document's 9, 9, 9 stands.
    EXPECT_EQ(cell(rows[2], "color"), "rgb(9, 9, 9)") << "normal declarations of the outer context win";
    EXPECT_EQ(cell(rows[4], "color"), "rgb(2, 2, 2)");
    EXPECT_EQ(cell(rows[4], "margin-left"), "0px") << "document rules do not reach into the shadow tree";
    EXPECT_EQ(cell(rows[5], "color"), "rgb(3, 3, 3)");
    // The span belongs to the document and takes its colour from there, while the margin comes
    // from the shadow tree's ::slotted rule. The two do not compete, so both apply.
    EXPECT_EQ(cell(rows[5], "margin-top"), "5px");
    EXPECT_EQ(cell(rows[6], "display"), "") << "an unassigned light child is outside the flat tree";
    ui_style_release_client(clientOf(r));
}

TEST(StyleEngine, PseudoElementRows) {
    auto r = compute(smallRequest("", "span::before { content: \"x\"; color: red } span::after { color: blue "
                                      "} div::first-letter { float: left }"));
    auto pseudos = parse(r.payload).find("pseudos")->array;
    // Three rules, two rows: the ::after has no content, so it makes no box and is left out.
    ASSERT_EQ(pseudos.size(), 2u) << r.payload.substr(r.payload.find("pseudos"), 200);
    EXPECT_EQ(*pseudos[0].array[0].asUnsigned(), 2u);
    EXPECT_EQ(pseudos[0].array[1].string, "first-letter");
    // Besides the element's ordinal, the name and the row, a ::first-letter entry carries the
    // value of its float as a fourth member.
    EXPECT_EQ(pseudos[0].array[3].string, "left");
    // The entries come in the order of their elements, the div at 2 before the span at 3.
    EXPECT_EQ(*pseudos[1].array[0].asUnsigned(), 3u);
    EXPECT_EQ(pseudos[1].array[1].string, "before");
    EXPECT_EQ(cell(pseudos[1].array[2], "color"), "rgb(255, 0, 0)");
    ui_style_release_client(clientOf(r));
}

TEST(StyleEngine, FontFaceCollection) {
    // Six faces, chosen so that some have to fall away: two are alike, one has every descriptor,
    // one sits under a media query that a viewport of 1024 does not meet, one has no src, and the
    // last has only a local source.
    const std::string faces =
        "@font-face { font-family: A; src: url(a.woff2) format(\"woff2\") }"
        "@font-face { font-family: A; src: url(a.woff2) format(\"woff2\") }"
        "@media (min-width: 1px) { @font-face { font-family: \"B C\"; src: local(Bee), url(b.ttf) "
        "format(truetype) tech(variations);"
        " font-weight: 300 700; font-style: oblique 10deg 20deg; unicode-range: U+0-7F, U+4??; font-display: "
        "swap } }"
        "@media (max-width: 1px) { @font-face { font-family: Hidden; src: url(h.woff) } }"
        "@font-face { font-family: NoSrc } @font-face { font-family: L; src: local(Lo) }";
    // The sheet has a base in another directory, against which the addresses of the sources are
    // resolved.
    auto request = [&](const std::string& css, const std::string& extra) {
        return requestJson({{kUa, -2}, {css, -1, "http://fonts.example/css/site.css"}}, smallTree(), extra);
    };
    auto first = compute(request(faces, ""));
    auto v = parse(first.payload);
    const JsonValue* ff = v.find("fontFaces");
    EXPECT_EQ(*ff->find("revision")->asUnsigned(), 1u);
    EXPECT_EQ(*ff->find("rejected")->asUnsigned(), 0u);
    const auto& list = ff->find("faces")->array;
    // The one under the unmet query and the one without a src are missing. They do not count as
    // rejected, which is 0: that number is for faces turned away by the limit.
    ASSERT_EQ(list.size(), 4u) << first.payload.substr(first.payload.find("fontFaces"));
    const std::string id0 = list[0].find("id")->string, id1 = list[1].find("id")->string;
    // An id is made from the face's content and a count after a colon. The two equal faces share
    // the first part, and the count keeps them apart.
    EXPECT_EQ(id0.substr(0, id0.size() - 2), id1.substr(0, id1.size() - 2));
    EXPECT_EQ(id0.substr(id0.size() - 2), ":0");
    EXPECT_EQ(id1.substr(id1.size() - 2), ":1");
    EXPECT_EQ(list[0].find("sources")->array[0].find("url")->string, "http://fonts.example/css/a.woff2");
    EXPECT_EQ(list[0].find("sources")->array[0].find("format")->string, "woff2");
    EXPECT_EQ(*list[0].find("scope")->asSigned(), -1);
    const JsonValue& b = list[2];
    EXPECT_EQ(b.find("family")->string, "B C");
    // Each source gives either an address or a local name, and the one it lacks is null.
    EXPECT_EQ(b.find("sources")->array[0].find("url")->type, JsonValue::Type::Null);
    EXPECT_EQ(b.find("sources")->array[0].find("local")->string, "Bee");
    EXPECT_EQ(b.find("sources")->array[1].find("format")->string, "truetype");
    EXPECT_NE(*b.find("sources")->array[1].find("tech")->asUnsigned(), 0u);
    EXPECT_EQ(b.find("weight")->array[1].number, 700);
    EXPECT_EQ(*b.find("style")->asUnsigned(), 2u);
    EXPECT_EQ(b.find("oblique")->array[0].number, 10);
    ASSERT_EQ(b.find("unicode")->array.size(), 2u);
    EXPECT_EQ(b.find("unicode")->array[1].array[0].number, 0x400);
    EXPECT_EQ(b.find("unicode")->array[1].array[1].number, 0x4FF);
    EXPECT_EQ(b.find("display")->string, "swap");
    EXPECT_EQ(list[3].find("family")->string, "L");
    uint64_t client = clientOf(first);
    // The same faces keep the revision; a changed descriptor advances it and changes the id.
    auto same = compute(request(faces + " .x{}", ",\"client\":" + std::to_string(client)));
    EXPECT_EQ(*parse(same.payload).find("fontFaces")->find("revision")->asUnsigned(), 1u);
    std::string changed = faces;
    // 18 is the length of "font-display: swap". One descriptor of the third face changes and
    // nothing else.
    changed.replace(changed.find("font-display: swap"), 18, "font-display: block");
    auto next = compute(request(changed, ",\"client\":" + std::to_string(client)));
    auto nextValue = parse(next.payload);
    auto nf = nextValue.find("fontFaces");
    EXPECT_EQ(*nf->find("revision")->asUnsigned(), 2u);
    // As the id depends on the content, a changed face is a new one to the client and cannot be
    // mistaken for the one it has loaded.
    EXPECT_NE(nf->find("faces")->array[2].find("id")->string, b.find("id")->string);
    ui_style_release_client(client);
    // No faces: revision 0.
    auto none = compute(smallRequest());
    EXPECT_EQ(*parse(none.payload).find("fontFaces")->find("revision")->asUnsigned(), 0u);
    ui_style_release_client(clientOf(none));
}

TEST(StyleEngine, FaceLimitKeepsReportedFaces) {
    std::string css;
    // Two more than the 128 faces a client may have, so the last two are turned away.
    for (int i = 0; i < 130; ++i)
        css += "@font-face { font-family: F" + std::to_string(i) + "; src: url(f.woff) }";
    auto first = compute(requestJson({{kUa, -2}, {css, -1, "http://h/"}}, smallTree()));
    auto firstValue = parse(first.payload);
    auto ff = firstValue.find("fontFaces");
    EXPECT_EQ(ff->find("faces")->array.size(), 128u);
    EXPECT_EQ(*ff->find("rejected")->asUnsigned(), 2u);
    uint64_t client = clientOf(first);
    // The new face goes to the front. Counted afresh from there it would be accepted and push
    // another out at the end.
    std::string more = "@font-face { font-family: New; src: url(n.woff) }" + css;
    auto second = compute(requestJson({{kUa, -2}, {more, -1, "http://h/"}}, smallTree(),
                                      ",\"client\":" + std::to_string(client)));
    auto secondValue = parse(second.payload);
    auto sf = secondValue.find("fontFaces");
    // 131 faces for 128 places. The 128 already reported keep theirs, and the new one joins the
    // two that were rejected before.
    EXPECT_EQ(*sf->find("rejected")->asUnsigned(), 3u);
    for (const auto& f : sf->find("faces")->array)
        EXPECT_NE(f.find("family")->string, "New");
    ui_style_release_client(client);
}

// Animations advance on the call's timestamp; time-only passes answer with patches.
TEST(StyleEngine, AnimationsAdvanceAndFinish) {
    std::string css =
        "@keyframes fade { from { opacity: 0 } to { opacity: 1 } } .a { animation: fade 1s linear 3 }"
        " .a span { animation: spin 2s linear infinite } @keyframes spin { to { transform: rotate(90deg) } }";
    // The time of the call is given as 0, and all the later times in this test count from it, in
    // milliseconds.
    auto full = compute(smallRequest(",\"invalidate\":true", css), 0);
    auto v = parse(full.payload);
    uint64_t client = clientOf(full), token = tokenOf(full);
    EXPECT_TRUE(v.find("live")->boolean);
    // At time 0 each animation gives its first value: no opacity, and no rotation, which is
    // written as the identity matrix.
    EXPECT_EQ(cell(v.find("rows")->array[2], "opacity"), "0");
    EXPECT_EQ(cell(v.find("rows")->array[3], "transform"), "matrix(1, 0, 0, 1, 0, 0)");
    // No nodes and no sheets, so each call with it only advances the time. Such a pass leaves the
    // token as it is, which is why one text serves all the calls below.
    std::string head =
        R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"rowPatches":true,"client":)" +
        std::to_string(client) + ",\"token\":" + std::to_string(token) + "}";
    // Collects the patch of one node as a map from column to value. A row sent whole is marked
    // with 999, a number no column has, so that a comparison with an expected patch fails instead
    // of passing unnoticed.
    auto patchOf = [&](const JsonValue& response, uint64_t nodeId) -> std::map<size_t, std::string> {
        std::map<size_t, std::string> out;
        for (const auto& entry : response.find("rows")->array)
            if (*entry.array[1].asUnsigned() == nodeId) {
                if (const JsonValue* patch = entry.array[2].find("patch"))
                    for (const auto& p : patch->array)
                        out[*p.array[0].asUnsigned()] = p.array[1].string;
                else
                    out[999] = "row";
            }
        return out;
    };
    auto half = parse(compute(head, 500).payload);
    EXPECT_TRUE(half.find("sparse")->boolean);
    // The whole map is compared: half of the first second gives 0.5, and no other column may be in
    // the patch.
    EXPECT_EQ(patchOf(half, 3), (std::map<size_t, std::string>{{column("opacity"), "0.5"}}));
    // A quarter of the 2 seconds is 22.5 degrees, with the cosine 0.92388 and the sine 0.382683.
    EXPECT_EQ(patchOf(half, 4)[column("transform")], "matrix(0.92388, 0.382683, -0.382683, 0.92388, 0, 0)");
    auto third = parse(compute(head, 2250).payload);
    // 2250 is a quarter into the third run of one second.
    EXPECT_EQ(patchOf(third, 3)[column("opacity")], "0.25") << "running in its third iteration";
    auto done = parse(compute(head, 3000).payload);
    // The three runs end at exactly 3000. The element then has the opacity of its rules, which is
    // the initial 1.
    EXPECT_EQ(patchOf(done, 3)[column("opacity")], "1") << "finished with fill none: the base value";
    EXPECT_TRUE(done.find("live")->boolean) << "the infinite animation still runs";
    // Hiding the infinite animation's element cancels it: live turns false.
    auto nodes = smallTree();
    // A full pass for the same client with one more rule. An element that is not displayed has no
    // running animations, and the other animation has ended already.
    auto hidden = compute(requestJson({{kUa, -2}, {css + " span { display: none }", -1}}, nodes,
                                      ",\"invalidate\":true,\"client\":" + std::to_string(client)),
                          3100);
    EXPECT_FALSE(parse(hidden.payload).find("live")->boolean);
    ui_style_release_client(client);
}

// A time-only pass of one document after another document's pass made the stylist over other
// sheets: it is answered over its own sheets, as the same pass with no other document between.
TEST(StyleEngine, TimeOnlyPassAfterAnotherClientsSheetsAnswersOverItsOwn) {
    const std::string css =
        "@keyframes fade { from { opacity: 0 } to { opacity: 1 } } .a { animation: fade 1s linear 3 }"
        " .a span { animation: spin 2s linear infinite } @keyframes spin { to { transform: rotate(90deg) } }";
    // Builds the request from the full pass it belongs to, so the client and the token always fit
    // together.
    auto timeOnlyAt = [](const ComputeResult& full, double at) {
        return compute(
            R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"rowPatches":true,"client":)" +
                std::to_string(clientOf(full)) + ",\"token\":" + std::to_string(tokenOf(full)) + "}",
            at);
    };
    // The answer to compare with: no other client's pass comes between this client's two calls.
    auto alone = compute(smallRequest(",\"invalidate\":true", css), 0);
    const std::string expected = timeOnlyAt(alone, 500).payload;
    ASSERT_EQ(expected.find("needFull"), std::string::npos) << expected;
    auto kept = compute(smallRequest(",\"invalidate\":true", css), 0);
    // Has a sheet without any animation. If the time-only pass after it used the rules gathered
    // last, it would find neither of its keyframes.
    auto other = compute(smallRequest(",\"invalidate\":true", "span { color: rgb(1, 2, 3) }"), 0);
    const std::string answer = timeOnlyAt(kept, 500).payload;
    EXPECT_EQ(answer.find("needFull"), std::string::npos) << answer;
    // The same answer; only the client's number differs.
    auto withoutClient = [](const std::string& payload) {
        return std::regex_replace(payload, std::regex("\"client\":[0-9]+"), "\"client\":0");
    };
    // Equal to the byte but for the client's number, so the rows, the token and the live flag are
    // all covered.
    EXPECT_EQ(withoutClient(answer), withoutClient(expected));
    for (const auto* r : {&alone, &kept, &other})
        ui_style_release_client(clientOf(*r));
}

// A full pass keeps the animations of the elements still in the tree, which go on from their start,
// and drops those of an element that left it.
TEST(StyleEngine, FullPassKeepsTheAnimationsOfElementsStillThere) {
    const std::string css =
        ".a span { animation: spin 2s linear infinite } @keyframes spin { to { transform: rotate(90deg) } }";
    // The animation starts with this pass, at time 0, on the span at row 3.
    auto nodes = smallTree();
    auto first = compute(requestJson({{kUa, -2}, {css, -1}}, nodes, ",\"invalidate\":true"), 0);
    uint64_t client = clientOf(first);
    const std::string again = ",\"invalidate\":true,\"client\":" + std::to_string(client);
    // A class on the body that no rule reads: a full pass over the same elements.
    nodes[1].classes = {"b"};
    auto kept = parse(compute(requestJson({{kUa, -2}, {css, -1}}, nodes, again), 500).payload);
    EXPECT_TRUE(kept.find("live")->boolean);
    const auto& rows = kept.find("rows")->array;
    ASSERT_EQ(rows.size(), 4u);
    // At 500 a quarter of the 2 seconds is over, 22.5 degrees. Had the full pass started the
    // animation again, the span would be at the identity matrix.
    EXPECT_EQ(cell(rows[3], "transform"), "matrix(0.92388, 0.382683, -0.382683, 0.92388, 0, 0)")
        << "the span's animation goes on from its start";
    // Takes away the span, the last node and the only one animated.
    nodes.pop_back();
    auto gone = parse(compute(requestJson({{kUa, -2}, {css, -1}}, nodes, again), 1000).payload);
    EXPECT_FALSE(gone.find("live")->boolean) << "the span's animation left with it";
    ui_style_release_client(client);
}

TEST(StyleEngine, TransitionStartsFromTheOldValue) {
    auto nodes = smallTree();
    std::string css =
        "span { color: rgb(0, 0, 0); transition: color 1s linear } .on span { color: rgb(200, 100, 0) }";
    // The first style a client sees starts no transition, whatever the time. It only gives the
    // value to start from.
    auto first = compute(requestJson({{kUa, -2}, {css, -1}}, nodes, ",\"invalidate\":true"), 1000);
    uint64_t client = clientOf(first);
    // Keeps the class a and adds the one that the second colour hangs on.
    nodes[2].classes = {"a", "on"};
    auto second = compute(requestJson({{kUa, -2}, {css, -1}}, nodes,
                                      ",\"invalidate\":true,\"client\":" + std::to_string(client)),
                          2000);
    auto v = parse(second.payload);
    EXPECT_TRUE(v.find("live")->boolean);
    // The transition begins at 2000, the time of this pass, so the row still has the old colour
    // although the rules already give the new one.
    EXPECT_EQ(cell(v.find("rows")->array[3], "color"), "rgb(0, 0, 0)");
    std::string head = R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"client":)" +
                       std::to_string(client) + ",\"token\":" + std::to_string(tokenOf(second)) + "}";
    auto mid = parse(compute(head, 2500).payload);
    ASSERT_EQ(mid.find("rows")->array.size(), 1u);
    // Halfway through the second, each channel is half of 200, 100 and 0.
    EXPECT_EQ(cell(mid.find("rows")->array[0].array[2], "color"), "rgb(100, 50, 0)");
    auto end = parse(compute(head, 3000).payload);
    ASSERT_EQ(end.find("rows")->array.size(), 1u);
    // The last value is sent by the pass that ends the transition. After it live is false, and the
    // client may stop asking for new times.
    EXPECT_EQ(cell(end.find("rows")->array[0].array[2], "color"), "rgb(200, 100, 0)");
    EXPECT_FALSE(end.find("live")->boolean);
    ui_style_release_client(client);
}

// The runtime's user-agent sheet, as the DOM script sends it.
TEST(StyleEngine, UserAgentSheet) {
    // The select's border and the hidden rule are tied to the HTML namespace by h|, the transform
    // origins to SVG by s|. Several checks below depend on that split.
    const std::string ua =
        R"(@namespace h url("http://www.w3.org/1999/xhtml"); @namespace s url("http://www.w3.org/2000/svg");
    h|html, h|body, h|div, h|p { display: block }
    h|table { display: table; border-collapse: separate; border-spacing: 2px; box-sizing: border-box; text-indent: 0 }
    h|td, h|th { display: table-cell; vertical-align: inherit; padding: 1px }
    h|th { text-align: center }
    h|button, h|input, h|select, h|textarea { font-family: Arial; font-size: 13.333333px; font-weight: normal; font-style: normal;
      line-height: normal; text-transform: none; text-shadow: none }
    h|button, h|input[type=button], h|input[type=submit], h|input[type=reset] { padding: 1px 6px; text-align: center }
    h|input[type=button], h|input[type=submit], h|input[type=reset] { white-space: pre }
    h|img, h|canvas, h|button, h|input, h|select { display: inline-block }
    h|*[hidden] { display: none }
    :focus-visible { outline: auto }
    s|*:not(s|svg), s|*:not(s|foreignObject) > s|svg { transform-origin: 0 0 }
    h|select { color: black; background-color: white; border: 1px solid #767676 })";
    // The tree has HTML and SVG side by side: an svg at row 7 with a rect and a second svg inside
    // it, and another svg at row 10 that carries the hidden attribute.
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2},   {"table", 1, 3}, {"td", 2, 4},
                                {"input", 1, 5}, {"select", 1, 6}, {"div", 1, 7},   {"svg", 1, 8},
                                {"rect", 7, 9},  {"svg", 7, 10},   {"svg", 1, 11}};
    // In capitals, while the sheet asks for submit in small letters. HTML compares the values of
    // this attribute without regard to case.
    nodes[4].attrs = {{"type", "SUBMIT"}};
    nodes[6].attrs = {{"hidden", ""}};
    nodes[6].state = 8;
    for (int i : {7, 8, 9})
        nodes[static_cast<size_t>(i)].namespaceURI = "http://www.w3.org/2000/svg";
    nodes[10].namespaceURI = "http://www.w3.org/2000/svg";
    nodes[10].attrs = {{"hidden", ""}};
    auto r = compute(requestJson({{ua, -2}}, nodes));
    auto rows = parse(r.payload).find("rows")->array;
    EXPECT_EQ(cell(rows[2], "display"), "table");
    EXPECT_EQ(cell(rows[2], "border-spacing"), "2px");
    EXPECT_EQ(cell(rows[3], "padding-left"), "1px");
    // 13.333333 is written with six significant digits.
    EXPECT_EQ(cell(rows[4], "font-size"), "13.3333px");
    EXPECT_EQ(cell(rows[4], "padding-left"), "6px") << "type values compare without case";
    // The sheet sets white-space to pre, which is a shorthand: it is stored as the collapse and
    // the wrap mode, each in a column of its own.
    EXPECT_EQ(cell(rows[4], "white-space-collapse"), "preserve");
    EXPECT_EQ(cell(rows[4], "text-wrap-mode"), "nowrap");
    // The hex 76 is 118.
    EXPECT_EQ(cell(rows[5], "border-top-color"), "rgb(118, 118, 118)");
    EXPECT_EQ(cell(rows[5], "border-left-width"), "1px");
    EXPECT_EQ(cell(rows[6], "display"), "none") << "hidden HTML element";
    EXPECT_EQ(cell(rows[10], "display"), "inline") << "an SVG element with hidden stays";
    EXPECT_EQ(cell(rows[7], "transform-origin"), "50% 50%") << "a top-level svg keeps the default";
    // The rect is an SVG element other than svg, which the first half of the selector takes. The
    // inner svg is matched by the second half, as its parent is SVG and not a foreignObject. The
    // outer one, under the body, is matched by neither.
    EXPECT_EQ(cell(rows[8], "transform-origin"), "0px 0px");
    EXPECT_EQ(cell(rows[9], "transform-origin"), "0px 0px") << "an svg inside svg";
    ui_style_release_client(clientOf(r));
}

// Mutated requests are answered or refused, never crash, and leave the engine usable.
TEST(StyleEngine, MutatedRequestsAreHandled) {
    // A tree that uses as many kinds of record as it can in a few nodes, with a shadow root, a
    // slot, an assigned child and a custom state, so that the changes below reach much of the
    // reader.
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"a"}},
                                {"", 2, 0},      {"slot", 3, 5}, {"b", 2, 6}};
    nodes[3].kind = 1;
    nodes[4].slotHasAssignedNodes = true;
    nodes[5].assignedSlot = 4, nodes[5].customStates = {"x"};
    const auto seed = requestJson({{kUa, -2}, {".a { color: red } :host { margin: 1px }", 2}}, nodes,
                                  ",\"invalidate\":true");
    // A fixed start, so each run makes the same 300 requests and a failure can be repeated.
    uint64_t state = 99;
    // A linear congruential generator. The high bits are taken because the low ones of such a
    // generator repeat after short periods.
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    };
    StderrCapture capture;
    // Changed requests may still be accepted, each perhaps for a new client, so the ids are
    // gathered to be released at the end.
    std::set<uint64_t> clients;
    // Small indices and counts on both sides of their limits, a fraction, and values that do not
    // fit an integer at all. Converting the last ones without a check would be undefined
    // behaviour.
    const double numbers[] = {-2,
                              -1,
                              0,
                              1,
                              2,
                              3,
                              7,
                              64,
                              255,
                              256,
                              0.5,
                              1e300,
                              -1e300,
                              9007199254740992.0,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()};
    // Strings of one byte: a NUL, a control, one that is no UTF-8 on its own, a letter.
    const char bytes[] = {'\0', '\x01', '\xff', 'a'};
    for (int round = 0; round < 300; ++round) {
        std::string text = seed.json;
        TestNodeWire wire = seed.wire;
        // At least one change and at most four. The limit is drawn again at each turn, so fewer
        // changes are more likely than four.
        for (int e = 0; e < 1 + static_cast<int>(next() % 4); ++e) {
            size_t at = next() % text.size();
            switch (next() % 5) {
            case 0:
                text[at] = "0123456789-,:{}[]\"ab"[next() % 20];
                break;
            case 1:
                text.erase(at, next() % 8);
                break;
            case 2:
                text.insert(at, text.substr(next() % text.size(), next() % 12));
                break;
            case 3:
                // Slots may have been cut to none by an earlier change, and the index is taken
                // modulo their number.
                if (!wire.slots.empty())
                    wire.slots[next() % wire.slots.size()] = numbers[next() % std::size(numbers)];
                break;
            default:
                // Half of these cut the slots at any length, which may be in the middle of a
                // record; the others spoil one byte of the strings.
                if (next() % 2)
                    wire.slots.resize(next() % (wire.slots.size() + 1));
                else
                    wire.strings[next() % wire.strings.size()] = bytes[next() % std::size(bytes)];
                break;
            }
            // Neither text may stay empty, as the next change takes a position modulo its length.
            if (text.empty())
                text = "{";
            if (wire.strings.empty())
                wire.strings = std::string(1, '\0');
        }
        auto r = computeTree(text, wire);
        EXPECT_GE(r.length, -1);
        // Only an answer that begins with the client's number belongs to a client. The position 1
        // is the one right after the opening brace.
        if (r.length > 0 && r.payload.find("\"client\":") == 1)
            clients.insert(clientOf(r));
    }
    capture.take();
    // The request before any change still has to be answered after all the broken ones.
    auto ok = compute(seed);
    EXPECT_GT(ok.length, 0);
    clients.insert(clientOf(ok));
    for (uint64_t c : clients)
        ui_style_release_client(c);
}

TEST(StyleEngine, HundredThousandDeepTreeDoesNotExhaustTheStack) {
    std::vector<TestNode> nodes;
    nodes.reserve(100000);
    // Each element is the child of the one before, and the first, with parent -1, is the root. Any
    // step that went down the tree by recursion would go 100000 calls deep.
    for (int64_t i = 0; i < 100000; ++i)
        nodes.push_back({"div", i - 1, static_cast<uint64_t>(i + 1)});
    auto r = compute(requestJson(
        {{kUa, -2}, {"div div div > div { margin-top: 1px } :is(div) div:not(.x) { color: red }", -1}},
        nodes));
    ASSERT_GT(r.length, 0);
    // Read the first rows and the last one only (the payload is large).
    size_t rows = r.payload.find("\"rows\":[") + 8;
    // The member after the rows, which keeps the searches below from running on into the
    // pseudo-elements.
    size_t end = r.payload.find("],\"pseudos\"");
    std::vector<size_t> starts{rows};
    // A row ends with an object, so the text }],[ marks the border between two rows. The next
    // row's bracket is the fourth character of it, hence the 3.
    for (size_t at = rows; starts.size() < 5 && (at = r.payload.find("}],[", at)) != std::string::npos;
         at += 4)
        starts.push_back(at + 3);
    size_t last = r.payload.rfind("}],[", end) + 3;
    // Cuts out the row from its opening bracket through the end of its last object, so that only a
    // few rows are parsed and not the whole payload.
    auto rowAt = [&](size_t start) {
        size_t stop = r.payload.find("}]", start) + 2;
        return parse(r.payload.substr(start, stop - start));
    };
    // The first selector needs three divs above the element, so row 3 is the first to match and
    // row 2 the last that does not.
    EXPECT_EQ(cell(rowAt(starts[2]), "margin-top"), "0px");
    EXPECT_EQ(cell(rowAt(starts[3]), "margin-top"), "1px");
    EXPECT_EQ(cell(rowAt(last), "margin-top"), "1px");
    EXPECT_EQ(cell(rowAt(last), "color"), "rgb(255, 0, 0)");
    // Begins at 1, because there is one border fewer than there are rows.
    size_t count = 1;
    for (size_t at = rows; (at = r.payload.find("}],[", at)) != std::string::npos && at < end; at += 4)
        ++count;
    EXPECT_EQ(count, 100000u);
    // The helper parses what it is given, so the payload is cut before its second member and
    // closed again, which leaves an object with just the client.
    ui_style_release_client(
        clientOf(ComputeResult{r.length, r.ticket, r.payload.substr(0, r.payload.find(",\"token\"")) + "}"}));
}

// The longhands a declaration expands into, as the DOM's inline style stores them; refusals for
// what does not parse, custom properties and values left to substitution; a short buffer only
// learns the length.
TEST(StyleCApi, ExpandDeclarationGivesTheLonghands) {
    // Turns each of the three outcomes into text that a table can hold: a refusal, the length
    // alone when the buffer is too small, or the list of longhands.
    auto expand = [](const std::string& name, const std::string& value, size_t capacity = 4096) {
        std::string out(capacity, '\0');
        int64_t n = ui_style_expand_declaration(reinterpret_cast<const uint8_t*>(name.data()), name.size(),
                                                reinterpret_cast<const uint8_t*>(value.data()), value.size(),
                                                reinterpret_cast<uint8_t*>(out.data()), out.size());
        if (n < 0)
            return std::string("refused");
        // The call reports the length it needs even when it does not fit. A caller has to compare
        // it with the capacity before reading the buffer.
        if (static_cast<size_t>(n) > capacity)
            return "length " + std::to_string(n);
        out.resize(static_cast<size_t>(n));
        // The engine parts a name from its value with the byte 1f and ends each pair with 1e,
        // control characters that plain values do not contain. They become = and ; here to make
        // the table readable.
        for (char& c : out)
            c = c == '\x1f' ? '=' : c == '\x1e' ? ';' : c;
        return out;
    };
    // Names compare without case and values lose the space around them. A shorthand gives all its
    // longhands, also those the value does not mention: font resets the kerning to auto. A second
    // declaration or an !important in the value is refused, as the call takes a value and nothing
    // else.
    const std::pair<std::pair<std::string, std::string>, std::string> rows[] = {
        {{"margin", "1px 2px"}, "margin-top=1px;margin-right=2px;margin-bottom=1px;margin-left=2px;"},
        {{"MARGIN-TOP", " 3px "}, "margin-top=3px;"},
        {{"font", "small-caps 10px serif"},
         "font-style=normal;font-weight=normal;font-stretch=normal;font-size=10px;"
         "line-height=normal;font-family=serif;font-variant-caps=small-caps;font-kerning=auto;"
         "font-variant-ligatures=normal;font-variant-numeric=normal;font-feature-settings=normal;"
         "font-optical-sizing=auto;"},
        {{"margin", "1px 2px 3px 4px 5px"}, "refused"},
        {{"width", "bogus"}, "refused"},
        {{"margin", "var(--a)"}, "refused"},
        {{"margin", "inherit"}, "refused"},
        {{"--x", "1"}, "refused"},
        {{"nonsense", "1"}, "refused"},
        {{"color", "red; width: 1px"}, "refused"},
        {{"color", "red !important"}, "refused"},
    };
    for (const auto& [input, want] : rows)
        EXPECT_EQ(expand(input.first, input.second), want) << input.first << ": " << input.second;
    // The four longhands take 15, 17, 18 and 16 bytes, separators included, 66 in all.
    EXPECT_EQ(expand("margin", "1px", 8), "length 66");
    // A null name with a length is refused before anything is read through it.
    EXPECT_EQ(ui_style_expand_declaration(nullptr, 3, nullptr, 0, nullptr, 0), -1);
}

} // namespace
} // namespace ui_web::style_test

// The script's JSON.stringify escapes a lone surrogate (half an emoji in a class name or a style
// text): the request reader takes it as U+FFFD, as the script's own text reaches native code.
TEST(StyleEngine, RequestStringsReadALoneSurrogateEscapeAsTheReplacementCharacter) {
    // Made by the conversion from UTF-16, so the expected text is in the same encoding as the
    // strings the reader gives.
    const std::string fffd = os::utf16ToUtf8(u"\uFFFD");
    // The literals are raw, so the reader sees the escapes themselves. A high half followed by a
    // low one is a single character. A half on its own is replaced, and what follows it has to
    // survive: the letter a, an escaped quote, or the A written as an escape of its own, none of
    // which may be swallowed as the missing half.
    const std::pair<std::string_view, std::string> cases[] = {
        {R"("a\ud83d")", "a" + fffd},       {R"("\ude00a")", fffd + "a"},
        {R"("\ude00\ud83d")", fffd + fffd}, {R"("\ud83d\ude00")", os::utf16ToUtf8(u"\U0001F600")},
        {R"("\ud83d\"\\")", fffd + "\"\\"}, {R"("\ud83d\u0041")", fffd + "A"},
    };
    for (const auto& [text, want] : cases) {
        ui_web::style_engine::JsonError error;
        const auto value = ui_web::style_engine::parseJson(text, error);
        // Stops here on a failure, since the value is dereferenced next.
        ASSERT_TRUE(value.has_value()) << text << ": " << error.message;
        EXPECT_EQ(value->string, want) << text;
    }
}
