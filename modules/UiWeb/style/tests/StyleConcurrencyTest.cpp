// Realms on different threads are different clients of the one engine: they wait for each other
// on its lock and never see each other's state.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "TestTree.h"
#include "ui_web/ui_web.h"

namespace ui_web::style_engine {
extern int lastRestyleMode;
extern size_t lastStyleThreads;
extern size_t styleThreadsForTesting;
extern size_t lastRestyledCount;
} // namespace ui_web::style_engine

namespace ui_web::style_test {
namespace {

TEST(StyleEngineThreads, ClientsOnSeveralThreadsKeepTheirOwnState) {
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            std::string color = "rgb(" + std::to_string(t + 1) + ", 0, 0)";
            std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"c"}}};
            std::string css = ".c { color: " + color + " } :root { --t: " + std::to_string(t) + " }";
            uint64_t client = 0;
            for (int i = 0; i < 20; ++i) {
                auto r = compute(requestJson(
                    {{css, -1}}, nodes, client ? ",\"client\":" + std::to_string(client) : std::string()));
                if (r.length <= 0) {
                    failures[static_cast<size_t>(t)] = "compute failed";
                    return;
                }
                auto v = parse(r.payload);
                client = *v.find("client")->asUnsigned();
                const auto& rows = v.find("rows")->array;
                if (i == 0 && cell(rows[2], "color") != color)
                    failures[static_cast<size_t>(t)] = "wrong colour " + cell(rows[2], "color");
                if (i > 0 && rows[2].type != style_engine::JsonValue::Type::Null)
                    failures[static_cast<size_t>(t)] = "row not retained";
                std::vector<uint8_t> names(8192);
                if (ui_style_property_names(names.data(), names.size()) <= 0)
                    failures[static_cast<size_t>(t)] = "names";
            }
            ui_style_release_client(client);
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[static_cast<size_t>(t)], "") << "thread " << t;
}

// A long sheet is parsed in slices on threads of its own: two clients doing so at once each get
// their own sheet's last rule, and the slices share nothing they write.
TEST(StyleEngineThreads, LongSheetsParsedInSlicesOnSeveralClientsAtOnce) {
    constexpr int kThreads = 2;
    std::vector<std::thread> threads;
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            std::string css;
            for (int i = 0; i < 6000; ++i) {
                css += ".c" + std::to_string(i) + " { margin-left: " + std::to_string(i % 13) +
                       "px; padding: 1px 2px }\n";
                css += ".p .d" + std::to_string(i % 97) + ".c" + std::to_string(i) +
                       " { &:hover { color: blue } }\n";
            }
            const std::string color = "rgb(" + std::to_string(t + 10) + ", 0, 0)";
            css += ".c5999 { color: " + color + " }\n";
            std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"c5999"}}};
            auto r = compute(requestJson({{css, -1}}, nodes, std::string()));
            if (r.length <= 0) {
                failures[static_cast<size_t>(t)] = "compute failed";
                return;
            }
            auto v = parse(r.payload);
            const auto& rows = v.find("rows")->array;
            if (cell(rows[2], "color") != color)
                failures[static_cast<size_t>(t)] = "wrong colour " + cell(rows[2], "color");
            ui_style_release_client(*v.find("client")->asUnsigned());
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[static_cast<size_t>(t)], "") << "thread " << t;
}

// A long sheet parsed ahead on threads of its own while passes with other long sheets run on the
// calling thread (their own slices, their styles, the value pool's collections): each pass gets its
// own sheet's last rule, and the one parsed ahead is the one its pass then takes.
TEST(StyleEngineThreads, ASheetParsedAheadWhilePassesRunBesideIt) {
    auto sheet = [](int t) {
        std::string css;
        for (int i = 0; i < 3000; ++i) {
            css += ".c" + std::to_string(i) + " { margin-left: " + std::to_string((i + t) % 13) +
                   "px; padding: 1px 2px }\n";
            css += ".p .d" + std::to_string(i % 97) + ".c" + std::to_string(i) +
                   " { &:hover { color: blue } }\n";
        }
        return css + ".c2999 { color: rgb(" + std::to_string(t + 10) + ", 0, 0) }\n";
    };
    auto colourOf = [](const std::string& css) {
        std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"c2999"}}};
        auto r = compute(requestJson({{css, -1, "http://h/"}}, nodes, std::string()));
        if (r.length <= 0)
            return std::string("compute failed");
        auto v = parse(r.payload);
        const std::string colour = cell(v.find("rows")->array[2], "color");
        ui_style_release_client(*v.find("client")->asUnsigned());
        return colour;
    };
    const std::string ahead = sheet(0);
    ASSERT_GE(ahead.size(), 64u * 1024u);
    const std::string identity, base = "http://h/";
    ui_style_prepare_sheet(reinterpret_cast<const uint8_t*>(ahead.data()), ahead.size(),
                           reinterpret_cast<const uint8_t*>(identity.data()), identity.size(),
                           reinterpret_cast<const uint8_t*>(base.data()), base.size());
    for (int t = 1; t <= 3; ++t)
        EXPECT_EQ(colourOf(sheet(t)), "rgb(" + std::to_string(t + 10) + ", 0, 0)");
    EXPECT_EQ(colourOf(ahead), "rgb(10, 0, 0)");
}

// A document of thousands of elements is styled on several threads, each with its own caches:
// its rows are byte for byte those of one thread, with style sharing on (no sibling or structural
// rules) and off (they are there), with custom properties, var(), inherited and currentcolor values,
// pseudo-elements, animations, display: none subtrees, ids, attributes and inline styles spread over
// the threads.
TEST(StyleEngineThreads, DocumentStyledOnSeveralThreadsGivesOneThreadsRows) {
    const std::string common =
        ":root { --gap: 3px; --tone: rgb(10, 20, 30) }\n"
        "body { font: 16px sans-serif; margin: 8px }\n"
        ".s { padding: var(--gap); color: var(--tone); font-size: 1.25em }\n"
        ".s > .i { margin-left: calc(var(--gap) * 2); border: 1px solid currentcolor }\n"
        ".k1 { --tone: rgb(200, 0, 0); --gap: 5px; display: flex }\n"
        ".k2 { display: none }\n"
        ".k3::before { content: 'x'; color: inherit }\n"
        ".k4 { line-height: 1.5; font-size: smaller; animation: pulse 2s infinite }\n"
        "@keyframes pulse { from { opacity: 0.5 } to { opacity: 1 } }\n"
        ".c5 .c7 { letter-spacing: 2px; text-decoration: underline }\n"
        "[data-w='1'] { height: 2em }\n"
        "li { list-style-type: square; padding-left: inherit }\n"
        "#e77, #e1201 { width: 10px; background: var(--tone) }\n";
    struct Case {
        const char* name;
        std::string css;
    } cases[] = {
        {"sharing", common},
        {"siblings", common + ".i:nth-child(3n+1) { opacity: 0.5 } .i + .i { text-indent: 1px }"},
    };
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}};
    auto add = [&](TestNode n) {
        n.nodeId = nodes.size() + 1;
        nodes.push_back(std::move(n));
        return static_cast<int64_t>(nodes.size() - 1);
    };
    for (int a = 0; a < 40; ++a) {
        const int64_t section = add({"div", 1, 0, {"s", "c" + std::to_string(a % 10)}});
        for (int b = 0; b < 30; ++b) {
            TestNode item{
                "div", section, 0, {"i", "k" + std::to_string(b % 5), "c" + std::to_string((a + b) % 9)}};
            if ((a * 30 + b) % 13 == 0)
                item.attrs = {{"data-w", "1"}};
            if ((a * 30 + b) % 17 == 0)
                item.style = "color: rgb(0, " + std::to_string(b) + ", 0)";
            item.id = "e" + std::to_string(a * 30 + b);
            item.hasText = true;
            const int64_t parent = add(item);
            for (int c = 0; c < 4; ++c)
                add({c % 2 ? "span" : "li", parent, 0, {"k" + std::to_string((b + c) % 5)}});
        }
    }
    for (const Case& c : cases) {
        const TestRequest request = requestJson({{c.css, -1}}, nodes);
        style_engine::styleThreadsForTesting = 1;
        auto one = compute(request);
        EXPECT_EQ(style_engine::lastStyleThreads, 1u) << c.name;
        style_engine::styleThreadsForTesting = 0;
        auto several = compute(request);
        EXPECT_GT(style_engine::lastStyleThreads, 1u) << c.name;
        ASSERT_GT(one.length, 0) << c.name;
        ASSERT_GT(several.length, 0) << c.name;
        // The payloads past their client numbers (withoutClient's pattern is slow on megabytes).
        auto body = [](const std::string& payload) { return payload.substr(payload.find(",\"token\"")); };
        EXPECT_EQ(firstDifference(body(one.payload), body(several.payload)), "") << c.name;
        EXPECT_NE(several.payload.find("\"0.5\""), std::string::npos)
            << c.name; // the animation's first value
        ui_style_release_client(clientOf(one));
        ui_style_release_client(clientOf(several));
    }
}

// A large request's input generation is built on a thread beside the arena and the styling, which
// read the same request: the first pass keeps it, and the next pass restyles only the element
// whose class changed (a generation that lost or mixed up an input would restyle more or fewer).
TEST(StyleEngineThreads, InputGenerationBuiltBesideTheArenaServesTheNextPass) {
    // Node records whose rows all share one class list (and the seventh rows one attribute list of
    // three) that the arena, the styling threads and the next pass read.
    {
        std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}};
        for (int i = 0; i < 5000; ++i) {
            TestNode row{"div", 1, static_cast<uint64_t>(nodes.size() + 1), {"row"}};
            if (i % 7 == 0)
                row.attrs = {{"data-k", std::to_string(i % 3)}};
            nodes.push_back(std::move(row));
        }
        const std::vector<TestSheet> sheets{
            {".row { height: 18px } .row.on { color: red } [data-k='1'] { margin-top: 1px }", -1}};
        const std::string flags = ",\"invalidate\":true,\"snapshots\":true";
        auto pass = [&](const std::string& members) { return compute(requestJson(sheets, nodes, members)); };
        auto first = pass(flags);
        ASSERT_GT(first.length, 0);
        const uint64_t client = clientOf(first);
        const std::string again = flags + ",\"client\":" + std::to_string(client);
        struct Case {
            const char* name;
            size_t node;
            std::vector<std::string> classes;
            std::vector<std::pair<std::string, std::string>> attrs;
            size_t restyled;
        } cases[] = {
            {"a row gains a class a rule keys on", 900, {"row", "on"}, {}, 1},
            {"a row's attribute a rule reads", 1202, {"row"}, {{"data-k", "1"}}, 1},
            {"a class nothing mentions", 4000, {"row", "zzz"}, {}, 0},
            {"the first row's class back as its siblings'", 900, {"row"}, {}, 1},
        };
        for (const Case& c : cases) {
            nodes[c.node].classes = c.classes;
            nodes[c.node].attrs = c.attrs;
            auto r = pass(again);
            ASSERT_GT(r.length, 0) << c.name;
            EXPECT_EQ(style_engine::lastRestyleMode, 1) << c.name;
            EXPECT_EQ(style_engine::lastRestyledCount, c.restyled) << c.name;
        }
        ui_style_release_client(client);
    }
}

// A long sheet's selector dependencies are noted in slices on threads and joined: a change that
// only a later slice's selectors read restyles as it does under the same rules without the long
// sheet's filler (noted on one thread), on retained clients that restyle what the change reaches.
TEST(StyleEngineThreads, LongSheetsDependenciesNotedInSlicesReachEveryChange) {
    const char* const rules[] = {
        ".dark .entry { color: rgb(250, 250, 250) }",
        ".entry.on + .entry { margin-top: 2px }",
        "#picked { border-left: 3px solid rgb(200, 0, 0) }",
        "[data-x='1'] .label { text-decoration: underline }",
        ".entry:hover .label { color: rgb(9, 9, 9) }",
        ".entry:nth-child(odd of .on) { margin-left: 7px }",
    };
    std::string longSheet, shortSheet;
    int filler = 0;
    for (const char* rule : rules) {
        for (int i = 0; i < 2000; ++i)
            longSheet += ".f" + std::to_string(filler++) + " { margin-left: 1px }\n";
        longSheet += std::string(rule) + "\n";
        shortSheet += std::string(rule) + "\n";
    }
    std::vector<TestNode> nodes{{"html", -1, 1}, {"body", 0, 2}, {"div", 1, 3, {"menu"}}};
    std::vector<size_t> entries;
    for (int i = 0; i < 8; ++i) {
        entries.push_back(nodes.size());
        const int64_t entry = static_cast<int64_t>(nodes.size());
        nodes.push_back({"div", 2, nodes.size() + 1, {"entry"}});
        nodes.push_back({"span", entry, nodes.size() + 1, {"label"}});
    }
    struct Change {
        const char* name;
        std::function<void(std::vector<TestNode>&)> apply;
    } changes[] = {
        {"the root gains a class", [](auto& n) { n[0].classes = {"dark"}; }},
        {"an entry gains a class its siblings read",
         [&](auto& n) {
             n[entries[3]].classes = {"entry", "on"};
         }},
        {"an entry gains an id", [&](auto& n) { n[entries[5]].id = "picked"; }},
        {"an attribute",
         [&](auto& n) {
             n[entries[6]].attrs = {{"data-x", "1"}};
         }},
        {"hover state", [&](auto& n) { n[entries[2]].state = 2; }},
        {"the class moves on",
         [&](auto& n) {
             n[entries[3]].classes = {"entry"};
             n[entries[6]].classes = {"entry", "on"};
         }},
    };
    const std::string flags = ",\"invalidate\":true,\"snapshots\":true";
    // One sheet's client through every change, then the other's: a client's stylist stays its own.
    auto run = [&](const std::string& css, std::vector<TestNode> tree) {
        std::vector<std::string> payloads;
        uint64_t client = 0;
        for (size_t k = 0; k <= std::size(changes); ++k) {
            if (k > 0)
                changes[k - 1].apply(tree);
            auto r = compute(requestJson({{css, -1}}, tree,
                                         flags + (client ? ",\"client\":" + std::to_string(client) : "")));
            if (r.length <= 0)
                return payloads;
            client = clientOf(r);
            EXPECT_EQ(style_engine::lastRestyleMode, k > 0 ? 1 : 0)
                << (k > 0 ? changes[k - 1].name : "first pass");
            payloads.push_back(withoutClient(r.payload));
        }
        ui_style_release_client(client);
        return payloads;
    };
    const auto sliced = run(longSheet, nodes), whole = run(shortSheet, nodes);
    ASSERT_EQ(sliced.size(), std::size(changes) + 1);
    ASSERT_EQ(whole.size(), sliced.size());
    for (size_t k = 0; k < sliced.size(); ++k)
        EXPECT_EQ(firstDifference(sliced[k], whole[k]), "") << (k > 0 ? changes[k - 1].name : "first pass");
}

} // namespace
} // namespace ui_web::style_test
