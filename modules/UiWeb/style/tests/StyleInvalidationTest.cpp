// Input generations, their comparison and the restyle plans of full and delta requests.
#include <gtest/gtest.h>

#include <functional>

#include "CSS/Cascade/StyleResolver.h"
#include "StyleEngine/Invalidation.h"
#include "TestTree.h"
#include "ui_web/ui_web.h"

namespace ui_web::style_engine {
// The tests read these engine globals straight after a compute call, and the next pass can
// overwrite them. Several tests preset a counter to 12345, a value no small document produces, to
// tell "not written" from a written 0.
extern size_t lastRestyledCount;
// As the tests below observe it: 0 after a pass that restyles everything, 1 after an incremental
// pass that compared inputs, 2 after an identical request that restyled only animations.
extern int lastRestyleMode;
// Counts the elements a second traversal restyled because their animation had already ended when
// it was created.
extern size_t lastEndedRestyleCount;
extern size_t scopedCacheBytes;
// The budget outlives the test that sets it, so a test that lowers it has to put the normal value
// back.
void setScopedCacheBudgetForTesting(size_t bytes);
} // namespace ui_web::style_engine

namespace ui_web::style_test {
namespace {

using namespace ui_web::style_engine;

// Passed first and with scope -2 wherever a test lists its sheets; the author CSS follows with -1.
// Only html, body and div become blocks here.
const char* kUaSheet =
    "@namespace h url(http://www.w3.org/1999/xhtml); h|html, h|body, h|div { display: block }";

// The nodes travel twice, as JSON and as binary slots with their strings. NodeWire holds a raw
// pointer into request.wire.slots, so request has to stay alive until parsing is done.
StyleRequest requestOf(const std::vector<TestNode>& nodes, const std::vector<TestSheet>& sheets = {}) {
    std::string error;
    const TestRequest request = requestJson(sheets, nodes);
    const NodeWire wire{request.wire.slots.data(), request.wire.slots.size(), request.wire.strings};
    auto parsed = parseStyleRequest(request.json, error, &wire);
    EXPECT_TRUE(parsed) << error;
    return parsed->request;
}

// A 10,000-element document: body > 100 sections > 99 items each.
struct BigDocument {
    // A node is written as name, parent, nodeId, classes. The parent is an index into this vector,
    // with -1 for the root, while the nodeId is what identifies an element from one request to the
    // next.
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}};
    // Section s sits at index 2 + 99 * s, so sections[40] is 3962 and sections[40] + 7 is its
    // seventh item.
    std::vector<size_t> sections; // request indices
    BigDocument() {
        // Ids 1 and 2 belong to html and body, so every nodeId here is the element's index plus
        // one.
        uint64_t id = 3;
        for (int s = 0; s < 100; ++s) {
            sections.push_back(nodes.size());
            // Taken before the push, so it is the index the section is about to get and its items
            // can name it as parent.
            int64_t parent = static_cast<int64_t>(nodes.size());
            nodes.push_back({"section", 1, id++, {"section"}});
            // With 98 items a section adds 99 nodes, which makes 2 + 100 * 99 = 9902 in all.
            for (int i = 0; i < 98; ++i)
                nodes.push_back({"div", parent, id++, {"item"}});
        }
    }
};

// A menu of entries, a shadow host with a slot and rules of every kind invalidation tracks: each
// change is answered by the retained client the same with style sharing and without it.
TEST(StyleInvalidation, SharedStylesFollowEveryKindOfChange) {
    // The menu is index 2, and the entries below name it as their parent.
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"menu"}}};
    uint64_t id = 4;
    std::vector<size_t> entries;
    // Each turn adds four nodes (entry, label, hint, value), so entries[i] is 3 + 4 * i. The hint
    // is nested in the label, and the value is the label's sibling.
    for (int i = 0; i < 12; ++i) {
        entries.push_back(nodes.size());
        int64_t entry = static_cast<int64_t>(nodes.size());
        nodes.push_back({"div", 2, id++, {"entry"}});
        // Entries differ in what their children do not inherit.
        nodes.back().style = "margin-bottom: " + std::to_string(i) + "px";
        int64_t label = static_cast<int64_t>(nodes.size());
        nodes.push_back({"span", entry, id++, {"label"}});
        nodes.push_back({"span", label, id++, {"hint"}});
        nodes.push_back({"span", entry, id++, {"value"}});
        nodes.back().hasText = true;
    }
    // Twelve entries of four nodes put the host at 3 + 48 = 51. Its shadow root is then 52, the
    // slot 53, the inner paragraph 54 and the two slotted spans 55 and 56. The offsets from host
    // used below rely on this push order.
    const size_t host = nodes.size();
    nodes.push_back({"div", 1, id++});
    nodes.back().id = "h";
    // The shadow root has no name and nodeId 0; kind = 1 is what marks it. It is a child of the
    // host in the request.
    nodes.push_back({"", static_cast<int64_t>(host), 0});
    nodes.back().kind = 1;
    nodes.push_back({"slot", static_cast<int64_t>(host + 1), id++});
    nodes.back().slotHasAssignedNodes = true;
    nodes.push_back({"p", static_cast<int64_t>(host + 1), id++, {"inner"}});
    // Light children are parented to the host, not to the slot. assignedSlot carries the link to
    // the slot at host + 2.
    nodes.push_back({"span", static_cast<int64_t>(host), id++, {"light"}});
    nodes.back().assignedSlot = host + 2;
    nodes.push_back({"span", static_cast<int64_t>(host), id++, {"light"}});
    nodes.back().assignedSlot = host + 2;
    // The .value rule inherits background-color and padding-left, which do not normally inherit,
    // so those children depend on more of their parent than other elements do. var(--w, 2px) takes
    // 4px under every third entry and the 2px fallback elsewhere, and the 2rem width follows the
    // root's font size.
    const std::string css = R"(
    .menu > .entry { color: rgb(1, 2, 3); font-size: 1.25em }
    .dark .entry { color: rgb(250, 250, 250); background-color: rgb(5, 5, 10) }
    .entry:nth-child(2n) { background-color: rgb(30, 30, 44) }
    .entry:nth-child(odd of .on) { margin-left: 7px }
    .entry:first-child, .entry:last-child { padding-left: 1px }
    .entry.on + .entry { margin-top: 2px }
    .entry.on ~ .entry .label { font-size: 20px }
    #picked { border-left: 3px solid rgb(200, 0, 0) }
    [data-x="1"] .label { text-decoration: underline }
    .entry:hover .label { color: rgb(9, 9, 9) }
    .label { width: 2rem; --k: 3px } .label .hint { margin-right: var(--k); line-height: 1.5 }
    .hint::before { content: "x"; color: currentcolor }
    .value { background-color: inherit; border-top: var(--w, 2px) solid; padding-left: inherit }
    .entry:nth-child(3n) { padding-left: 5px; --w: 4px }
    .light { color: rgb(3, 3, 3) })";
    // ::slotted(.light.on) is more specific than ::slotted(.light), so a slotted span that gains
    // "on" goes from a 5px to a 6px top margin.
    const std::string scoped =
        ":host { color: rgb(1, 1, 1) } :host(.on) { color: rgb(0, 128, 0) } .inner { margin-left: 4px }"
        " ::slotted(.light) { margin-top: 5px } ::slotted(.light.on) { margin-top: 6px }";
    // host + 1 is the index of the shadow root, which ties the third sheet to that tree.
    const std::vector<TestSheet> sheets{{kUaSheet, -2}, {css, -1}, {scoped, static_cast<int64_t>(host + 1)}};
    // These are extra members appended to the request's JSON object, hence the leading comma.
    const std::string flags = ",\"invalidate\":true,\"snapshots\":true";
    // The changes are cumulative: each edits the nodes the previous one left, so their order
    // matters. "The class moves on", for instance, takes back the class that the second change
    // gave to entries[3].
    struct Change {
        const char* name;
        std::function<void(std::vector<TestNode>&)> apply;
    } changes[] = {
        {"the root gains a class", [](auto& n) { n[0].classes = {"dark"}; }},
        {"an entry gains a class siblings look at",
         [&](auto& n) {
             // This reaches entries[4] through the + rule, the labels of entries[4] to entries[11]
             // through the ~ rule, and the entry itself, which as the first .on child now matches
             // :nth-child(odd of .on).
             n[entries[3]].classes = {"entry", "on"};
         }},
        {"an entry gains an id", [&](auto& n) { n[entries[5]].id = "picked"; }},
        {"an attribute",
         [&](auto& n) {
             // The label below is underlined through [data-x="1"] .label, so the restyled element
             // is a descendant of the one that changed.
             n[entries[7]].attrs = {{"data-x", "1"}};
         }},
        {"hover state", [&](auto& n) { n[entries[2]].state = 2; }},
        {"the class moves on",
         [&](auto& n) {
             // Two elements change in a single request, so the old and the new reach of .entry.on
             // have to be combined.
             n[entries[3]].classes = {"entry"};
             n[entries[8]].classes = {"entry", "on"};
         }},
        {"the shadow host and a slotted child",
         [&](auto& n) {
             // host + 4 is the first slotted span. The host's class drives :host(.on) inside the
             // shadow tree, and the span's class drives ::slotted(.light.on).
             n[host].classes = {"on"};
             n[host + 4].classes = {"light", "on"};
         }},
        {"the root's font size (rem) and class",
         [](auto& n) {
             // Two changes at once: losing "dark" undoes the first change for all entries, and the
             // 10px root makes each label's 2rem width 20px.
             n[0].classes = {};
             n[0].style = "font-size: 10px";
         }},
        {"an entry's inline style", [&](auto& n) { n[entries[4]].style = "color: rgb(7, 7, 7)"; }},
        {"an inline style its children take through inherit",
         [&](auto& n) { n[entries[6]].style = "background-color: rgb(1, 1, 1)"; }},
    };
    // Zero means no client yet, so the first request of each side leaves the client member out and
    // creates a retained tree.
    uint64_t sharedClient = 0, unsharedClient = 0;
    // Sends the current nodes for one of two retained clients. Both sides see the same sequence of
    // requests, so any difference between their responses comes from style sharing alone.
    auto step = [&](bool sharing, uint64_t& client) {
        // The switch is static on StyleResolver, not per client, so it is turned back on right
        // after the pass and before anything else can run.
        css::StyleResolver::setSharingEnabledForTesting(sharing);
        auto r = compute(
            requestJson(sheets, nodes, flags + (client ? ",\"client\":" + std::to_string(client) : "")));
        css::StyleResolver::setSharingEnabledForTesting(true);
        // A failed pass keeps the previous client id; the caller then stops at its ASSERT on
        // shared.length.
        if (r.length > 0)
            client = clientOf(r);
        return r;
    };
    {
        auto shared = step(true, sharedClient), unshared = step(false, unsharedClient);
        ASSERT_GT(shared.length, 0) << shared.payload;
        // The client id differs between the two trees by design, so it is taken out before the
        // payloads are compared.
        ASSERT_EQ(firstDifference(withoutClient(shared.payload), withoutClient(unshared.payload)), "");
    }
    for (const Change& c : changes) {
        c.apply(nodes);
        auto shared = step(true, sharedClient), unshared = step(false, unsharedClient);
        ASSERT_GT(shared.length, 0) << c.name << shared.payload;
        // EXPECT rather than ASSERT lets the later changes still run after a mismatch, and c.name
        // tells which one diverged.
        EXPECT_EQ(firstDifference(withoutClient(shared.payload), withoutClient(unshared.payload)), "")
            << c.name;
    }
    ui_style_release_client(sharedClient);
    ui_style_release_client(unsharedClient);
    // A fresh pass over the final tree agrees too.
    uint64_t fresh = 0, freshUnshared = 0;
    // Both ids start at zero, so both passes build new trees from the final nodes. They are
    // compared with each other, once with sharing and once without.
    auto shared = step(true, fresh), unshared = step(false, freshUnshared);
    EXPECT_EQ(firstDifference(withoutClient(shared.payload), withoutClient(unshared.payload)), "");
    ui_style_release_client(fresh);
    ui_style_release_client(freshUnshared);
}

// Full requests with snapshots against the retained tree: a class toggle restyles only what
// the selectors can see.
TEST(StyleInvalidation, ClassToggleInTenThousandElementsRestylesOnlyWhatItReaches) {
    BigDocument doc;
    ASSERT_EQ(doc.nodes.size(), 9902u);
    // "on" matters only to the element itself, "open" to a section's descendants, and "far" to the
    // next sibling. These are the three reaches the cases below tell apart.
    std::string css = ".item.on { color: red } .section.open .item { margin-top: 3px } .item.far + .item { "
                      "margin-left: 1px }";
    // treeSparse asks for a response that holds only the rows that changed, which is why rows and
    // restyled elements are counted separately.
    const std::string flags = ",\"invalidate\":true,\"snapshots\":true,\"treeSparse\":true";
    auto first = compute(requestJson({{kUaSheet, -2}, {css, -1}}, doc.nodes, flags));
    ASSERT_GT(first.length, 0);
    uint64_t client = clientOf(first);
    // Every case goes to this one client, so each request is compared with the tree the case
    // before it left.
    const std::string again = flags + ",\"client\":" + std::to_string(client);
    // restyled counts the elements matched again, and rows the ones sent back. They differ for
    // "far": all 98 children of the section are rematched, but only the following item gets a new
    // style. Opening a section gives 98 and not 99, because the section is the subject of no rule.
    struct Case {
        const char* name;
        size_t node;
        std::vector<std::string> classes;
        size_t restyled;
        size_t rows;
    } cases[] = {
        {"an item gains a class a rule keys on", doc.sections[40] + 7, {"item", "on"}, 1, 1},
        {"it loses it again", doc.sections[40] + 7, {"item"}, 1, 1},
        {"a section opens: its items", doc.sections[3], {"section", "open"}, 98, 98},
        {"a class nothing mentions", doc.sections[70] + 2, {"item", "zzz"}, 0, 0},
        {"a sibling-combinator class: the parent's children", doc.sections[9] + 1, {"item", "far"}, 98, 1},
    };
    for (const Case& c : cases) {
        // Nothing is reset between cases. The "open" and "far" classes stay in place and are what
        // the full request at the end looks for.
        doc.nodes[c.node].classes = c.classes;
        auto r = compute(requestJson({{kUaSheet, -2}, {css, -1}}, doc.nodes, again));
        ASSERT_GT(r.length, 0) << c.name;
        EXPECT_EQ(lastRestyledCount, c.restyled) << c.name;
        auto v = parse(r.payload);
        // The response has to say that it is sparse; otherwise a short list of rows could not be
        // told from a complete one.
        ASSERT_TRUE(v.find("treeSparse") && v.find("treeSparse")->boolean) << c.name;
        EXPECT_EQ(v.find("rows")->array.size(), c.rows) << c.name;
    }
    // The rows are right: the opened section's items have the margin, the toggled item lost red.
    auto full = parse(compute(requestJson({{kUaSheet, -2}, {css, -1}}, doc.nodes)).payload);
    // This request has no treeSparse, so there is a row for each node and a request index can be
    // used as a row index. The reference points into full, which has to outlive it.
    const auto& rows = full.find("rows")->array;
    EXPECT_EQ(cell(rows[doc.sections[3] + 1], "margin-top"), "3px");
    // Section 4 never opened, so its items show that the margin stayed within section 3.
    EXPECT_EQ(cell(rows[doc.sections[4] + 1], "margin-top"), "0px");
    EXPECT_EQ(cell(rows[doc.sections[40] + 7], "color"), "rgb(0, 0, 0)");
    // sections[9] + 1 carries "far", so the item after it takes the margin. This is the one row
    // the last case reported.
    EXPECT_EQ(cell(rows[doc.sections[9] + 2], "margin-left"), "1px");
    ui_style_release_client(client);
    ui_style_release_client(clientOf(compute(requestJson({{kUaSheet, -2}}, {{"html", -1, 1}}))));
}

// Inserting and removing elements: without sibling selectors only the new element styles; with
// them the parent's children are rematched.
TEST(StyleInvalidation, InsertionsRestyleTheNewElementOrItsSiblings) {
    // With :first-child, an insertion restyles the box, its 11 items and the box's 20 siblings, 32
    // in all. The removal leaves 10 items and so 31. With class rules alone, only the new element
    // is styled, and a removal styles nothing.
    struct Case {
        const char* css;
        size_t insertRestyled;
        size_t removeRestyled;
    } cases[] = {
        {".item { color: blue } .box .item { margin-top: 2px }", 1, 0},
        // The child list changed: its owner's whole subtree and the owner's siblings rematch.
        {".item:first-child { color: blue }", 32, 31},
    };
    for (const Case& c : cases) {
        // The box is index 2 and its items start at index 3 with nodeIds from 10 on.
        std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"box"}}};
        for (uint64_t i = 0; i < 10; ++i)
            nodes.push_back({"div", 2, 10 + i, {"item"}});
        // These siblings of the box match neither sheet. They are there to be counted when the
        // plan widens to the owner's siblings.
        for (uint64_t i = 0; i < 20; ++i)
            nodes.push_back({"div", 1, 100 + i});
        const std::string flags = ",\"invalidate\":true,\"snapshots\":true";
        // The sheets are part of the request, so each case starts a client of its own.
        uint64_t client = clientOf(compute(requestJson({{kUaSheet, -2}, {c.css, -1}}, nodes, flags)));
        const std::string again = flags + ",\"client\":" + std::to_string(client);
        // A new first item.
        nodes.insert(nodes.begin() + 3, TestNode{"div", 2, 50, {"item"}});
        // The insertion at index 3 shifts the later nodes, but none of them names a parent beyond
        // index 2, so the parent indices still hold. The old first item keeps nodeId 10 while its
        // row moves from 3 to 4.
        auto r = compute(requestJson({{kUaSheet, -2}, {c.css, -1}}, nodes, again));
        EXPECT_EQ(lastRestyledCount, c.insertRestyled) << c.css;
        auto rows = parse(r.payload).find("rows")->array;
        // True for both sheets: the first colours each .item, and the second colours the new
        // element as the first child.
        EXPECT_EQ(cell(rows[3], "color"), "rgb(0, 0, 255)") << c.css;
        // A count above 1 picks out the :first-child sheet. Under the class-only sheet the old
        // first item stays blue.
        if (c.insertRestyled > 1) {
            EXPECT_EQ(cell(rows[4], "color"), "rgb(0, 0, 0)") << "the old first item lost :first-child";
        }
        // And gone again.
        nodes.erase(nodes.begin() + 3);
        r = compute(requestJson({{kUaSheet, -2}, {c.css, -1}}, nodes, again));
        // Under the class-only sheet this is 0: a removed element needs no style, and no remaining
        // element's match depends on it.
        EXPECT_EQ(lastRestyledCount, c.removeRestyled) << c.css;
        rows = parse(r.payload).find("rows")->array;
        if (c.insertRestyled > 1) {
            EXPECT_EQ(cell(rows[3], "color"), "rgb(0, 0, 255)") << "first again";
        }
        ui_style_release_client(client);
    }
}

// Without snapshots a changed element is rematched coarsely: with sibling selectors in the sheet
// its parent's children restyle.
TEST(StyleInvalidation, WithoutSnapshotsChangesAreCoarse) {
    // The thirty divs are indices 2 to 31, so nodes[5] below is the fourth of them.
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}};
    for (uint64_t i = 0; i < 30; ++i)
        nodes.push_back({"div", 1, 10 + i});
    std::string css = ".on { color: red } div + div { margin-top: 1px }";
    // The same edit is made under both settings, so the two counts show what the snapshots save.
    for (bool snapshots : {true, false}) {
        std::string flags = snapshots ? ",\"invalidate\":true,\"snapshots\":true" : ",\"invalidate\":true";
        // The previous turn left "on" here. Without the reset the second client would start with
        // the class already set and see no change.
        nodes[5].classes = {};
        uint64_t client = clientOf(compute(requestJson({{kUaSheet, -2}, {css, -1}}, nodes, flags)));
        nodes[5].classes = {"on"};
        compute(
            requestJson({{kUaSheet, -2}, {css, -1}}, nodes, flags + ",\"client\":" + std::to_string(client)));
        // With snapshots the changed class is known to be "on", which no sibling rule names, so
        // one div is enough. Without them the presence of div + div brings in all thirty children
        // of the body.
        EXPECT_EQ(lastRestyledCount, snapshots ? 1u : 30u) << snapshots;
        ui_style_release_client(client);
    }
}

// Each case starts a new client on the same 22-element tree, changes one node and checks how far
// the sheet's selectors carry that change. The cases do not depend on each other.
TEST(StyleInvalidation, StateNthOfAndRootChanges) {
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}};
    for (uint64_t i = 0; i < 20; ++i)
        nodes.push_back({"div", 1, 10 + i, {"x"}});
    struct Case {
        const char* name;
        const char* css;
        // Index 7 is one of the twenty divs and index 0 is the root.
        size_t node;
        uint64_t state; // the node's state bits after the change
        std::vector<std::string> classes;
        // 20 stands for the divs alone and 22 for the whole tree with html and body. The loop also
        // uses 22 to recognise a full restyle.
        size_t restyled;
    } cases[] = {
        {":hover under a sheet without state rules", ".x { color: red }", 7, 2, {"x"}, 0},
        {":hover with a :hover rule", ".x:hover { color: red }", 7, 2, {"x"}, 1},
        {"a class inside :nth-child(of S)", ":nth-child(2 of .on) { color: red }", 7, 0, {"x", "on"}, 20},
        {"a class the root's descendants depend on: the elements the rule's subject names",
         ".dark .x { color: red }",
         0,
         0,
         {"dark"},
         20},
        {"a class a universal subject reads under the root: the whole tree",
         ".dark * { color: red }",
         0,
         0,
         {"dark"},
         22},
    };
    for (const Case& c : cases) {
        // A copy, so nodes keeps the starting state for the next case.
        auto changed = nodes;
        std::string flags = ",\"invalidate\":true,\"snapshots\":true";
        uint64_t client = clientOf(compute(requestJson({{kUaSheet, -2}, {c.css, -1}}, nodes, flags)));
        changed[c.node].state = c.state;
        changed[c.node].classes = c.classes;
        // A full restyle leaves the counter alone, so finding 12345 afterwards proves that path
        // was taken, where a stale count could pass for a real one.
        lastRestyledCount = 12345;
        auto r = compute(requestJson({{kUaSheet, -2}, {c.css, -1}}, changed,
                                     flags + ",\"client\":" + std::to_string(client)));
        ASSERT_GT(r.length, 0);
        // A plan that restyles the root's whole subtree is a full restyle (no count of its own).
        if (c.restyled == 22)
            EXPECT_EQ(lastRestyledCount, 12345u) << c.name;
        else
            EXPECT_EQ(lastRestyledCount, c.restyled) << c.name;
        ui_style_release_client(client);
    }
}

// The request digest and the records' fingerprints are SipHash-1-3 with a zero key, whatever
// pieces the bytes come in. The values are CPython 3.11's hash of the bytes with PYTHONHASHSEED=0
// (its siphash13 with a zero key), read once: `PYTHONHASHSEED=0 python3 -c "print(hash(b'div') %
// 2**64)"`.
TEST(StyleInvalidation, HasherGivesSipHashOfTheBytesHoweverTheyAreSplit) {
    // SipHash takes its input in 8-byte words. The lengths 1, 3 and 7 leave only a tail, 8 and 16
    // end exactly on a word, and 9, 10 and 30 leave a rest after full words.
    struct Case {
        std::string bytes;
        uint64_t hash;
    };
    const Case cases[] = {
        {"a", 4644417185603328019ull},
        {"div", 1557564413196076955ull},
        {"abcdefg", 7904145750247929094ull},
        {"abcdefgh", 4574395652268504554ull},
        {"abcdefghi", 17913969820989044453ull},
        {"class\xffrow\xff", 6854327711499401456ull},
        {"0123456789abcdef", 2108444454683020324ull},
        {"the quick brown fox jumps over", 12501358395253974665ull},
    };
    for (const Case& c : cases) {
        // The unsplit hash is checked first, so a wrong algorithm shows up apart from a fault in
        // buffering pieces.
        StyleHasher whole;
        whole.write(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(whole.finish(), c.hash) << c.bytes;
        // In two pieces split anywhere, and in three with an empty piece between.
        for (size_t at = 0; at <= c.bytes.size(); ++at) {
            // The split point runs from 0 to the full length inclusive, so the first or the last
            // piece may be empty too. The empty write in the middle must leave a half-filled word
            // as it is.
            StyleHasher split;
            split.write(c.bytes.data(), at);
            split.write(c.bytes.data() + at, 0);
            split.write(c.bytes.data() + at, c.bytes.size() - at);
            EXPECT_EQ(split.finish(), c.hash) << c.bytes << " split at " << at;
        }
        // A byte at a time.
        StyleHasher bytes;
        // Here each word has to be gathered over eight separate writes.
        for (char b : c.bytes)
            bytes.write(&b, 1);
        EXPECT_EQ(bytes.finish(), c.hash) << c.bytes;
    }
    // A text is its bytes and a 0xFF byte.
    StyleHasher text;
    // The closing byte keeps neighbouring texts apart: without it "class", "row" and "classr",
    // "ow" would feed the hasher the same bytes. 0xFF does not occur in valid UTF-8, so no such
    // text can imitate it.
    text.writeText("class");
    text.writeText("row");
    // The same value as the "class\xffrow\xff" entry in the table above.
    EXPECT_EQ(text.finish(), 6854327711499401456ull);
}

// Works up in stages: what a generation records for a request, how two sets of inputs compare,
// which selector inputs a delta can name, how a record is patched, and which child lists count as
// moved. The stages share g, arena, base and baseInputs, so those must stay unchanged throughout.
TEST(StyleInvalidation, GenerationRecordsAndDeltas) {
    // nodeId 3 is the link with two classes, 4 a div with the same href, and 5 a div inside that
    // one. The span has nodeId 0 and counts as unnamed.
    std::vector<TestNode> nodes{{"html", -1, 1},
                                {"body", 0, 2},
                                {"a", 1, 3, {"p", "q"}, "", {{"href", "x"}}},
                                {"div", 1, 4, {}, "", {{"href", "x"}}},
                                {"span", 1, 0},
                                {"div", 3, 5}};
    const StyleRequest request = requestOf(nodes);
    InputGeneration g = build_input_generation(request);
    // build_arena returns a tuple whose first part owns the arena. It is moved out, because the
    // inputs below are read through its nodes.
    auto arena = std::move(std::get<0>(build_arena(*request.nodes, {})));
    EXPECT_EQ(g.named, 5u);
    EXPECT_EQ(g.unnamed, 1u);
    // Keys and list entries are nodeIds, not indices: 2 is the body. One unnamed child is enough
    // to leave the whole list out.
    EXPECT_TRUE(g.leftOut.count(ChildListKey{ChildListKey::Kind::Element, 2}))
        << "body's list holds an unnamed child";
    EXPECT_FALSE(g.childLists.count(ChildListKey{ChildListKey::Kind::Element, 2}));
    // The inner div's parent is index 3, whose nodeId is 4, so the key is 4 and the list holds
    // nodeId 5.
    EXPECT_EQ(g.childLists.at(ChildListKey{ChildListKey::Kind::Element, 4}), std::vector<uint64_t>{5});
    // A record's inputs are read with its arena node, found only for the element the record names.
    ASSERT_TRUE(g.find(arena.get(), 3));
    EXPECT_FALSE(g.find(arena.get(), 6)) << "no such node";
    EXPECT_FALSE(g.find(arena.get(), ~uint64_t(5))) << "the unnamed span's own identity names no record";
    // A reference into g. The cases below copy the record before they change it, so base stays the
    // common starting point.
    const NodeInputRecord& base = *g.find(arena.get(), 3);
    const ElementInputs baseInputs = ElementInputs::in(arena.get(), base, 3);
    ASSERT_TRUE(baseInputs.known());
    EXPECT_EQ(baseInputs.classes->items(), (std::vector<std::string>{"p", "q"}));
    EXPECT_EQ(baseInputs.localName, "a");
    // The record belongs to nodeId 3. Asking for it as 4, or without an arena, gives inputs that
    // are not known instead of another element's values.
    EXPECT_FALSE(ElementInputs::in(arena.get(), base, 4).known());
    EXPECT_FALSE(ElementInputs::in(nullptr, base, 3).known());
    EXPECT_FALSE(base.rare) << "a plain element's record holds no rare part";
    // Each input, changed in a second request, is seen in its category (and nothing else is).
    struct InputCase {
        const char* what;
        std::function<void(TestNode&)> change;
        std::function<bool(const InputCategories&)> category;
    };
    // Some inputs share a category: name and namespace both show as tag, and text and parent both
    // as moved. A change of custom states falls in no category at all, so its check is that none
    // is set.
    const InputCase inputs[] = {
        {"classes",
         [](TestNode& n) {
             n.classes = {"q", "z"};
         },
         [](const InputCategories& c) { return c.classes; }},
        {"attributes",
         [](TestNode& n) {
             n.attrs = {{"href", "y"}};
         },
         [](const InputCategories& c) { return c.attrs; }},
        {"id", [](TestNode& n) { n.id = "i"; }, [](const InputCategories& c) { return c.id; }},
        {"style", [](TestNode& n) { n.style = "color: red"; },
         [](const InputCategories& c) { return c.style; }},
        {"name", [](TestNode& n) { n.name = "b"; }, [](const InputCategories& c) { return c.tag; }},
        {"namespace", [](TestNode& n) { n.namespaceURI = "http://www.w3.org/2000/svg"; },
         [](const InputCategories& c) { return c.tag; }},
        {"text", [](TestNode& n) { n.hasText = true; }, [](const InputCategories& c) { return c.moved; }},
        {"parent", [](TestNode& n) { n.parent = 0; }, [](const InputCategories& c) { return c.moved; }},
        {"state", [](TestNode& n) { n.state = 2; }, [](const InputCategories& c) { return c.state; }},
        {"container",
         [](TestNode& n) {
             n.container = std::array<double, 2>{10, 20};
         },
         [](const InputCategories& c) { return c.container; }},
        {"custom states", [](TestNode& n) { n.customStates = {"on"}; },
         [](const InputCategories& c) { return !c.any(); }},
    };
    for (const InputCase& c : inputs) {
        // Starting from a fresh copy keeps each case to a single changed input.
        std::vector<TestNode> changed = nodes;
        c.change(changed[2]);
        const StyleRequest other = requestOf(changed);
        InputGeneration h = build_input_generation(other);
        auto otherArena = std::move(std::get<0>(build_arena(*other.nodes, {})));
        // Both sides are looked up by nodeId 3, each record with the arena of its own request.
        InputDelta d = InputDelta::between(
            baseInputs, ElementInputs::in(otherArena.get(), *h.find(otherArena.get(), 3), 3));
        // This holds for custom states as well, so a delta can be Changed while its categories are
        // all empty.
        EXPECT_EQ(d.kind, InputDelta::Kind::Changed) << c.what;
        const InputCategories seen = d.categories();
        EXPECT_TRUE(c.category(seen)) << c.what;
        // The flags add up as integers. The sum has to be 1, which catches a change that also
        // leaks into a second category, or 0 for the custom states case.
        int count = seen.classes + seen.attrs + seen.style + seen.hints + seen.tag + seen.id + seen.state +
                    seen.moved + seen.scopes + seen.host + seen.container;
        EXPECT_EQ(count, seen.any() ? 1 : 0) << c.what;
    }
    // Deltas and their selector inputs: the same record beside other lists or state.
    struct ListsCase {
        // Chooses the record to start from, the link (3) or the div (4). An empty optional keeps
        // that element's own list, and a state of 0 keeps its own state.
        uint64_t identity;
        std::optional<ClassList> classes;
        std::optional<AttributeList> attributes;
        uint64_t state;
        InputDelta::Kind kind;
        // When false, selector_inputs_changed returns nothing: the delta is known to be a change
        // but cannot be put as a list of names.
        bool selectorInputs; // the change is known input by input
        std::vector<std::string> classesChanged, attributesChanged;
        uint64_t stateChanged;
        const char* what;
    };
    // Swapping q for z in {p, q} reports both q, which left, and z, which came. Reordering to {q,
    // p} is a change with no name to report. The same href edit can be named on the div but not on
    // the link. In the last case 2 | 2097152 is reported as just 2.
    const ListsCase cases[] = {
        {3,
         ClassList{"p", "q"},
         std::nullopt,
         0,
         InputDelta::Kind::Unchanged,
         true,
         {},
         {},
         0,
         "equal lists held apart"},
        {3,
         ClassList{"q", "p"},
         std::nullopt,
         0,
         InputDelta::Kind::Changed,
         false,
         {},
         {},
         0,
         "reordered classes"},
        {3,
         ClassList{"p", "z"},
         std::nullopt,
         0,
         InputDelta::Kind::Changed,
         true,
         {"q", "z"},
         {},
         0,
         "a class swapped"},
        {3,
         std::nullopt,
         AttributeList{{"href", "y"}},
         0,
         InputDelta::Kind::Changed,
         false,
         {},
         {},
         0,
         "href of a link"},
        {4,
         std::nullopt,
         AttributeList{{"href", "y"}},
         0,
         InputDelta::Kind::Changed,
         true,
         {},
         {"href"},
         0,
         "href of a div"},
        {4,
         std::nullopt,
         std::nullopt,
         2 | 2097152,
         InputDelta::Kind::Changed,
         true,
         {},
         {},
         2,
         "bits above the table are ignored"},
    };
    for (const ListsCase& c : cases) {
        const NodeInputRecord& before = *g.find(arena.get(), c.identity);
        const ElementInputs old = ElementInputs::in(arena.get(), before, c.identity);
        // A copy, so setting the state does not alter the record held in g.
        NodeInputRecord r = before;
        if (c.state)
            r.state = c.state;
        // now starts as the old inputs and is then pointed at r and at the case's own lists. It
        // owns none of them, so they have to live until the comparison is done.
        ElementInputs now = old;
        now.record = &r;
        if (c.classes)
            now.classes = &*c.classes;
        if (c.attributes)
            now.attributes = &*c.attributes;
        InputDelta d = InputDelta::between(old, now);
        EXPECT_EQ(d.kind, c.kind) << c.what;
        auto changed = d.selector_inputs_changed();
        // A mismatch ends the test here, before an empty optional could be read below.
        ASSERT_EQ(changed.has_value(), c.selectorInputs) << c.what;
        // A change that cannot be named has no lists to compare.
        if (!changed)
            continue;
        EXPECT_EQ(changed->classes, c.classesChanged) << c.what;
        EXPECT_EQ(changed->attributes, c.attributesChanged) << c.what;
        EXPECT_EQ(changed->state, c.stateChanged) << c.what;
    }
    // Inputs not known count as changed, in no known way.
    InputDelta blind = InputDelta::between(ElementInputs{&base}, baseInputs);
    // The left side has a record but no class list or name to read, so it counts as not known. The
    // comparison then reports the categories as changed, even though the record is the same one.
    EXPECT_EQ(blind.kind, InputDelta::Kind::Changed);
    EXPECT_FALSE(blind.selector_inputs_changed());
    EXPECT_TRUE(blind.categories().classes && blind.categories().tag);
    // Inputs without even a record stand for an element that was not there before, which gives
    // Added and not Changed.
    EXPECT_EQ(InputDelta::between({}, baseInputs).kind, InputDelta::Kind::Added);
    EXPECT_EQ(InputDelta::between(baseInputs, baseInputs).kind, InputDelta::Kind::Unchanged);
    // A patch takes a rare part only for the inputs that need one, and gives it back once empty.
    NodeInputRecord patched = base;
    // Only the style is filled in. The mask given to the patch says which fields to take over, so
    // the other defaults here do not erase the record's values.
    ElementFields fields;
    fields.style = "color: red";
    patch_input_record(patched, fields, CategoryStyle);
    ASSERT_TRUE(patched.rare);
    EXPECT_EQ(patched.style(), "color: red");
    EXPECT_EQ(InputDelta::between(baseInputs, ElementInputs::of(patched, arena->nodes[3])).categories().style,
              true);
    // Empty fields under the style mask clear the style. It was the only input that needed the
    // rare part, so that part goes as well.
    patch_input_record(patched, ElementFields{}, CategoryStyle);
    EXPECT_FALSE(patched.rare);
    // Moved child lists: the left-out list is reported every time, a reordered list once.
    InputGeneration same = build_input_generation(requestOf(nodes));
    auto moved = owners_of_moved_child_lists(g, same);
    // Both generations come from equal nodes, so no list really moved. The one entry is the
    // body's, which cannot be compared because of the unnamed span.
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0], (ChildListKey{ChildListKey::Kind::Element, 2}));
}

// The scoped cascade-data cache is byte-budgeted: old shadow scopes go, the ones in use stay.
TEST(StyleInvalidation, ScopedCascadeDataCacheStaysWithinItsBudget) {
    // Each sheet's text is a little over 3000 bytes, so by text alone three fit in this budget and
    // a fourth does not.
    setScopedCacheBudgetForTesting(10000);
    for (int i = 0; i < 30; ++i) {
        // The class number makes each sheet different, so no turn can reuse an earlier one. The
        // trailing spaces add size without adding rules.
        std::string scoped = ".s" + std::to_string(i) + " { color: red }" + std::string(3000, ' ');
        std::vector<TestNode> nodes{{"html", -1, 1},
                                    {"body", 0, 2},
                                    {"div", 1, 3},
                                    {"", 2, 0, {}, "", {}, "", false, 1},
                                    {"span", 3, 4, {"s" + std::to_string(i)}}};
        auto r = compute(requestJson({{kUaSheet, -2}, {scoped, 2}}, nodes));
        ASSERT_GT(r.length, 0);
        // The span is node 4 but is read from row 3, because the shadow root before it takes no
        // row. The colour shows that the scoped rules still apply while older entries are being
        // dropped.
        EXPECT_EQ(cell(parse(r.payload).find("rows")->array[3], "color"), "rgb(255, 0, 0)") << i;
        // Checked after each pass, so the cache has to be trimmed as it grows and not only at some
        // later time.
        EXPECT_LE(scopedCacheBytes, 10000u);
        // Only from the third sheet on has enough been added for a lower bound. It shows that
        // going over the budget does not empty the cache.
        if (i >= 2) {
            EXPECT_GT(scopedCacheBytes, 6000u) << "the recent scopes stay";
        }
        ui_style_release_client(clientOf(r));
    }
    // Back to 16 MiB (16 * 1048576 = 16777216 bytes), so that later tests do not run with the tiny
    // budget.
    setScopedCacheBudgetForTesting(16u << 20);
}

} // namespace
} // namespace ui_web::style_test

namespace ui_web::style_test {
namespace {

// An animation whose negative delay already ran it to its end applies nothing in the response of
// the pass that created it: a second traversal restyles its element. Animations still applying
// after creation need no second traversal.
TEST(StyleInvalidation, AnimationEndedAtCreationDoesNotApply) {
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"a"}}};
    // A 1s animation with a -5s delay starts 5s in and is over at once. Without a forwards fill
    // the opacity returns to 1, which takes the second traversal, while forwards keeps the end
    // value 0.5 and needs none. At 5s of 10s the linear fade is halfway: 0.25 + 0.5 * 0.25 =
    // 0.375, and still live.
    struct Case {
        const char* animation;
        const char* opacity;
        size_t restyledAgain;
        bool live;
    } cases[] = {
        {"fade 1s -5s", "1", 1, false},
        {"fade 1s -5s backwards", "1", 1, false},
        {"fade 1s -5s forwards", "0.5", 0, false},
        {"fade 10s -5s linear", "0.375", 0, true},
    };
    // Each animation runs through a plain request and through one with invalidation, and both must
    // give the same result.
    for (const Case& c : cases)
        for (const char* flags : {"", ",\"invalidate\":true,\"snapshots\":true"}) {
            std::string css =
                std::string(
                    "@keyframes fade { from { opacity: 0.25 } to { opacity: 0.5 } } .a { animation: ") +
                c.animation + " }";
            // Preset so that an expected 0 has to be written by the pass and cannot be left over
            // from before.
            lastEndedRestyleCount = 12345;
            // The second argument is the time of the pass in milliseconds.
            auto r = compute(requestJson({{kUaSheet, -2}, {css, -1}}, nodes, flags), 1000);
            auto v = parse(r.payload);
            EXPECT_EQ(cell(v.find("rows")->array[2], "opacity"), c.opacity) << c.animation << flags;
            EXPECT_EQ(lastEndedRestyleCount, c.restyledAgain) << c.animation << flags;
            EXPECT_EQ(v.find("live")->boolean, c.live) << c.animation << flags;
            ui_style_release_client(clientOf(r));
        }
    // The same in an incremental pass: the class that starts the animation arrives later.
    std::string css =
        "@keyframes fade { from { opacity: 0.25 } to { opacity: 0.5 } } .a { animation: fade 1s -5s }";
    const std::string flags = ",\"invalidate\":true,\"snapshots\":true";
    // The same tree without the class, so the client exists before any animation does.
    auto plain = nodes;
    plain[2].classes = {};
    // Three passes for one client: at 1000 it is created, at 1500 nothing in the tree changes, and
    // at 2000 the class arrives and starts the animation.
    uint64_t client = clientOf(compute(requestJson({{kUaSheet, -2}, {css, -1}}, plain, flags), 1000));
    compute(requestJson({{kUaSheet, -2}, {css, -1}}, plain, flags + ",\"client\":" + std::to_string(client)),
            1500);
    auto r = compute(
        requestJson({{kUaSheet, -2}, {css, -1}}, nodes, flags + ",\"client\":" + std::to_string(client)),
        2000);
    // Makes sure the pass really was incremental; a full restyle would give the same opacity and
    // prove nothing about this path.
    EXPECT_EQ(lastRestyleMode, 1);
    EXPECT_EQ(lastEndedRestyleCount, 1u);
    EXPECT_EQ(cell(parse(r.payload).find("rows")->array[2], "opacity"), "1");
    ui_style_release_client(client);
}

} // namespace
} // namespace ui_web::style_test

namespace ui_web::style_test {
namespace {

// Rules keyed by an attribute of their subject match whatever case the element gives the name.
TEST(StyleInvalidation, AttributeKeyedRules) {
    // The divs carry data-k only, Title only, both, and neither, so each rule has elements it must
    // match and elements it must skip.
    std::vector<TestNode> nodes{{"html", -1, 1},
                                {"body", 0, 2},
                                {"div", 1, 3, {}, "", {{"data-k", "1"}}},
                                {"div", 1, 4, {}, "", {{"Title", "y"}}},
                                {"div", 1, 5, {}, "", {{"data-k", "2"}, {"title", "z"}}},
                                {"div", 1, 6}};
    // The rule asks for TITLE while the elements say Title and title, since attribute names of
    // HTML elements match in any case. The third rule needs two attributes on the same element.
    std::string css =
        "[data-k] { width: 7px } [TITLE] { height: 3px } [data-k=\"2\"][title] { margin-top: 1px }";
    auto r = compute(requestJson({{kUaSheet, -2}, {css, -1}}, nodes));
    auto v = parse(r.payload);
    const auto& rows = v.find("rows")->array;
    EXPECT_EQ(cell(rows[2], "width"), "7px");
    // This div has only Title, so it takes the height, and its width stays auto because the data-k
    // rule must not reach it.
    EXPECT_EQ(cell(rows[3], "height"), "3px");
    EXPECT_EQ(cell(rows[3], "width"), "auto");
    EXPECT_EQ(cell(rows[4], "margin-top"), "1px");
    // With no attributes at all, this div must be touched by none of the keyed rules.
    EXPECT_EQ(cell(rows[5], "width"), "auto");
    EXPECT_EQ(cell(rows[5], "height"), "auto");
    ui_style_release_client(clientOf(r));
}

} // namespace
} // namespace ui_web::style_test

namespace ui_web::style_test {
namespace {

// An element without nodeId cannot be compared between requests: it and its parent's subtree
// restyle on every request, and the rest of the document does not.
TEST(StyleInvalidation, UnnamedElementsRestyleTheirParentsSubtreeEveryTime) {
    // The divs take indices 2 to 31 and nodeIds 10 to 39, so index 7 is nodeId 15.
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}};
    for (uint64_t i = 0; i < 30; ++i)
        nodes.push_back({"div", 1, 10 + i});
    nodes.push_back({"span", 7, 0}); // under the div with nodeId 15
    // A named element that never changes. It is restyled all the same, because it lies in the
    // subtree of the unnamed span's parent.
    nodes.push_back({"b", 7, 100});
    const std::string flags = ",\"invalidate\":true,\"snapshots\":true";
    // The plain rule restyles the div, its span and its b, which makes 3. With div + div the div's
    // siblings join in: 30 divs plus the span and the b make 32.
    for (auto [css, restyled] : {std::pair<const char*, size_t>{"span { color: red }", 3},
                                 std::pair<const char*, size_t>{"div + div { color: red }", 32}}) {
        uint64_t client = clientOf(compute(requestJson({{kUaSheet, -2}, {css, -1}}, nodes, flags)));
        // The request is the same in both passes. The second shows that the restyle comes back
        // every time and does not settle after the first.
        for (int pass = 0; pass < 2; ++pass) {
            auto r = compute(requestJson({{kUaSheet, -2}, {css, -1}}, nodes,
                                         flags + ",\"client\":" + std::to_string(client)));
            ASSERT_GT(r.length, 0);
            EXPECT_EQ(lastRestyledCount, restyled) << css << " pass " << pass;
            // The response names the unnamed element as the reason at the delta gate.
            EXPECT_NE(r.payload.find("\"deltaGate\":\"unnamed\""), std::string::npos);
        }
        ui_style_release_client(client);
    }
}

} // namespace
} // namespace ui_web::style_test

namespace ui_web::style_test {
namespace {

// Starts with a comma because it is appended to the members of the request object.
const std::string kInvalidate = ",\"invalidate\":true,\"snapshots\":true";
// The flags for a follow-up request: the client id tells the engine which retained tree to compare
// with.
std::string withClient(uint64_t client) {
    return kInvalidate + ",\"client\":" + std::to_string(client);
}

// A byte-identical request from the client that ran the last pass carries the previous styles
// over and restyles only what animates; anything in between (another client, a delta, a diff
// log) makes it compare inputs again.
TEST(StyleInvalidation, IdenticalRequestRestylesOnlyAnimations) {
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}};
    for (uint64_t i = 0; i < 40; ++i)
        nodes.push_back({"div", 1, 10 + i, {"x"}});
    // The only element that animates. It accounts for the single restyled element below and is
    // read back from row 5.
    nodes[5].classes = {"x", "spin"};
    std::string css =
        "@keyframes fade { from { opacity: 0 } to { opacity: 1 } } .spin { animation: fade 10s linear } "
        ".x.on { color: red }";
    const std::vector<TestSheet> sheets{{kUaSheet, -2}, {css, -1}};
    // The animation starts at 1000, which fixes the opacities expected later.
    uint64_t client = clientOf(compute(requestJson(sheets, nodes, kInvalidate), 1000));
    // Kept as one object and sent again and again, because this path depends on the request text
    // being the same byte for byte.
    auto same = requestJson(sheets, nodes, withClient(client));
    compute(same, 2000); // the first request's text differs (no client member)
    lastRestyledCount = 12345;
    // At 3000 the fade has run 2s of its 10s, so the opacity is 0.2. It would be stale if the
    // animating element were carried over like the rest.
    auto r = compute(same, 3000);
    EXPECT_EQ(lastRestyleMode, 2);
    EXPECT_EQ(lastRestyledCount, 1u);
    auto v = parse(r.payload);
    EXPECT_EQ(cell(v.find("rows")->array[5], "opacity"), "0.2");
    EXPECT_TRUE(v.find("live")->boolean);

    // With the diff log the inputs are compared (and the diff line is written).
    auto logged = requestJson(sheets, nodes, withClient(client) + ",\"diffLog\":true");
    // Sent once outside the capture, so that the next request is identical to the one before it
    // and only the diff log can be the reason for comparing inputs.
    compute(logged, 3500);
    testing::internal::CaptureStderr();
    compute(logged, 4000);
    std::string err = testing::internal::GetCapturedStderr();
    // Mode 1 although the text repeats: a diff needs the inputs compared, which mode 2 skips.
    EXPECT_EQ(lastRestyleMode, 1);
    EXPECT_NE(err.find("[style-diff] client=" + std::to_string(client)), std::string::npos) << err;

    // Another client ran in between: not the same retained tree's last pass.
    compute(same, 4500);
    // The new client now holds the last pass. The next identical request of the first client is
    // compared again, and the one after that is back in mode 2.
    uint64_t other = clientOf(compute(requestJson(sheets, nodes, kInvalidate), 4600));
    compute(same, 5000);
    EXPECT_EQ(lastRestyleMode, 1);
    compute(same, 5500);
    EXPECT_EQ(lastRestyleMode, 2);
    ui_style_release_client(other);

    // A delta changed the tree: the identical text must restyle back what the delta changed.
    auto rs = parse(compute(same, 6000).payload);
    // The delta has to carry the token from this client's latest full response, so that response
    // is parsed first.
    uint64_t token = *rs.find("token")->asUnsigned();
    std::string delta = R"({"viewportWidth":1024,"viewportHeight":768,"devicePixelRatio":1,"client":)" +
                        std::to_string(client) + ",\"token\":" + std::to_string(token);
    // nodeId 20 is the div at index 12. The class makes it match .x.on and turns it red in the
    // retained tree only, while the text of the full request still says plain x.
    auto d = computeDelta(delta, {classUpdate(20, {"x", "on"})}, 6500);
    // An answer of needFull would mean that the delta was not applied, and the check below would
    // pass for no reason.
    ASSERT_EQ(d.payload.find("needFull"), std::string::npos) << d.payload;
    auto back = parse(compute(same, 7000).payload);
    // Carrying styles over here would keep the red the delta brought in. Comparing again returns
    // row 12 to black.
    EXPECT_NE(lastRestyleMode, 2);
    EXPECT_EQ(cell(back.find("rows")->array[12], "color"), "rgb(0, 0, 0)");
    ui_style_release_client(client);
}

// The root font size armed for a pass is the root's previously reported one; incremental
// restyling needs it to equal the one the last pass armed, so the pass after the root's font
// size changes restyles everything once more.
TEST(StyleInvalidation, RootFontSizeBaseline) {
    // The root starts with "big", so it reports 20px after the first pass, while that pass could
    // only be armed with 16px.
    std::vector<TestNode> nodes{{"html", -1, 1, {"big"}}, {"body", 0, 2}};
    for (uint64_t i = 0; i < 30; ++i)
        nodes.push_back({"div", 1, 10 + i, {"x"}});
    std::string css =
        ".big { font-size: 20px } .huge { font-size: 24px } .x { margin-left: 1rem } .x.on { color: red }";
    const std::vector<TestSheet> sheets{{kUaSheet, -2}, {css, -1}};
    uint64_t client = clientOf(compute(requestJson(sheets, nodes, kInvalidate)));
    // The armed sizes from the creating pass on are 16, 20, 20, 20, 24, 24. A step runs in mode 0
    // where its value differs from the one before it, at the first step (20 after 16) and the
    // fourth (24 after 20), and in mode 1 elsewhere.
    struct Step {
        const char* name;
        size_t node;
        std::vector<std::string> classes;
        int mode;
        const char* margin; // of the first div
    } steps[] = {
        {"the new client armed 16px, the root reports 20px", 5, {"x", "on"}, 0, "20px"},
        {"both 20px", 5, {"x"}, 1, "20px"},
        {"the root grows: rem follows at once", 0, {"huge"}, 1, "24px"},
        {"armed 24px against the baseline's 20px", 6, {"x", "on"}, 0, "24px"},
        {"both 24px", 6, {"x"}, 1, "24px"},
    };
    for (const Step& st : steps) {
        // Classes stay as the earlier steps left them, so the root keeps "huge" from the third
        // step on.
        nodes[st.node].classes = st.classes;
        auto r = compute(requestJson(sheets, nodes, withClient(client)));
        ASSERT_GT(r.length, 0) << st.name;
        // Read before the full request below, which is a pass of its own.
        EXPECT_EQ(lastRestyleMode, st.mode) << st.name;
        auto full = compute(requestJson(sheets, nodes));
        // The margin is 1rem and so shows the root's font size directly. It is read from a fresh
        // full request for the same nodes, which gets its own client and is released at once.
        EXPECT_EQ(cell(parse(full.payload).find("rows")->array[2], "margin-left"), st.margin) << st.name;
        ui_style_release_client(clientOf(full));
    }
    ui_style_release_client(client);
}

} // namespace
} // namespace ui_web::style_test
