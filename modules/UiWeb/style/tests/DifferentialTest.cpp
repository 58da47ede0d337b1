// The engine's computed values against getComputedStyle recorded in the reference browser
// (tests/record/record.mjs writes tests/expectations/*.json). Departures that are intended are
// listed in tests/expectations/departures.json with their reasons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "CSS/Cascade/StyleResolver.h"
#include "TestTree.h"
#include "ui_web/ui_web.h"

namespace ui_web::style_test {
namespace {

namespace fs = std::filesystem;
using style_engine::JsonValue;

// Replays recorded pages through the style engine and compares the computed values with the
// browser's. pageInputs turns a page's JSON record into sheets and nodes, requestJson packs them,
// compute runs the engine, and the resulting rows line up with the recorded nodes by index. A
// mismatch is forgiven only if an entry from departures() covers it. A second test computes each
// page with style sharing on and then off and wants equal payloads. Both run once for each JSON
// file in the expectations folder other than departures.json.
std::string readFile(const fs::path& p) {
    // A file that cannot be opened gives an empty string, not an error. pageInputs therefore
    // checks that a sheet exists before reading it.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

fs::path testsDir() {
    return fs::path(TOVARIN_STYLE_TESTS_DIR);
}

// The environment variable wins whenever it is set; otherwise the path is built under HOME, or
// under /root when HOME is unset.
fs::path frameworksDir() {
    if (const char* env = std::getenv("TOVARIN_CSS_FRAMEWORKS"))
        return env;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/root") / ".cache/tovarin-deps/css-frameworks/node_modules";
}

struct Departure {
    // A page of `*` matches all pages, while the property has to match exactly. An empty engine or
    // browser string accepts any value on that side.
    std::string page, property;
    std::string engine, browser; // when given, only this pair of values departs
    int64_t element;             // -1: every element
};

std::vector<Departure> departures() {
    std::vector<Departure> out;
    auto v = parse(readFile(testsDir() / "expectations/departures.json"));
    for (const JsonValue& d : v.find("departures")->array) {
        Departure dep;
        dep.page = d.find("page")->string;
        dep.property = d.find("property")->string;
        dep.element = d.find("element") ? *d.find("element")->asSigned() : -1;
        if (d.find("engine"))
            dep.engine = d.find("engine")->string;
        if (d.find("browser"))
            dep.browser = d.find("browser")->string;
        out.push_back(dep);
    }
    return out;
}

// Interned references back to their URLs, as getComputedStyle shows them.
std::string withResolvedUrls(std::string text, const std::map<uint64_t, std::string>& urls) {
    // The search text includes the opening quote, so looking for the next quote from at + 1 finds
    // the closing one. In `"ui-interned-url:12"` the search text is 17 characters and the closing
    // quote is at 19, so the index is the 2 characters between.
    const std::string scheme = "\"ui-interned-url:";
    size_t at;
    while ((at = text.find(scheme)) != std::string::npos) {
        size_t end = text.find('"', at + 1);
        uint64_t index = std::stoull(text.substr(at + scheme.size(), end - at - scheme.size()));
        // Both quotes are replaced along with the reference. An index the payload did not list
        // makes at() throw, so it cannot pass unnoticed.
        text.replace(at, end + 1 - at, "\"" + urls.at(index) + "\"");
    }
    return text;
}

// The parameter is the name of one recorded file in the expectations folder.
class Differential : public ::testing::TestWithParam<std::string> {};

// The engine's request for a recorded page, its sheets and nodes; false (with the test failed)
// when its data is missing.
bool pageInputs(const JsonValue& expected, std::vector<TestSheet>& sheets, std::vector<TestNode>& nodes);

TestRequest pageRequest(const JsonValue& expected) {
    std::vector<TestSheet> sheets;
    std::vector<TestNode> nodes;
    // An empty request stands for missing data. Callers test its json and return, which hides
    // nothing because pageInputs has already marked the test as failed.
    return pageInputs(expected, sheets, nodes) ? requestJson(sheets, nodes) : TestRequest();
}

bool pageInputs(const JsonValue& expected, std::vector<TestSheet>& sheets, std::vector<TestNode>& nodes) {
    // The browser's default sheet goes first, marked -2 where the page's own sheets get -1. The
    // page's sheets keep their recorded order, because between equal rules the later one wins.
    sheets = {{readFile(testsDir() / "corpus/chromium-ua.css"), -2, ""}};
    for (const JsonValue& sheet : expected.find("sheets")->array) {
        if (const JsonValue* text = sheet.find("text")) {
            // A relative URL resolves against the place its sheet came from, so inline text
            // travels with the page's URL and a sheet file with its own.
            sheets.push_back({text->string, -1, expected.find("pageUrl")->string});
            continue;
        }
        std::string path = sheet.find("file")->string;
        // rfind with position 0 is a prefix test, and 10 is the length of `framework:`.
        fs::path full = path.rfind("framework:", 0) == 0 ? frameworksDir() / path.substr(10)
                                                         : testsDir() / "corpus" / path;
        if (!fs::exists(full)) {
            ADD_FAILURE() << "test data not installed: " << full << " (tests/fetch_frameworks.sh)";
            return false;
        }
        sheets.push_back({readFile(full), -1, "file://" + full.string()});
    }
    nodes.clear();
    const auto& recorded = expected.find("nodes")->array;
    for (size_t i = 0; i < recorded.size(); ++i) {
        const JsonValue& n = recorded[i];
        TestNode node;
        node.name = n.find("name")->string;
        node.parent = *n.find("parent")->asSigned();
        // Node ids start at 1, one above the node's index in the record.
        node.nodeId = i + 1;
        node.id = n.find("id")->string;
        for (auto& c : n.find("classes")->array)
            node.classes.push_back(c.string);
        for (auto& a : n.find("attrs")->array) {
            // The style attribute is stored twice: as inline declarations and among the
            // attributes, where a selector such as `[style]` can see it.
            if (a.array[0].string == "style")
                node.style = a.array[1].string;
            node.attrs.emplace_back(a.array[0].string, a.array[1].string);
        }
        node.hasText = n.find("hasText")->boolean;
        nodes.push_back(node);
    }
    return true;
}

TEST_P(Differential, ComputedValuesMatchTheReferenceBrowser) {
    const std::string file = GetParam();
    auto expected = parse(readFile(testsDir() / "expectations" / file));
    const std::string page = expected.find("page")->string;
    const auto& recorded = expected.find("nodes")->array;
    const TestRequest request = pageRequest(expected);
    if (request.json.empty())
        return;
    auto result = compute(request);
    ASSERT_GT(result.length, 0);
    auto payload = parse(result.payload);
    const auto& rows = payload.find("rows")->array;
    // Everything below pairs row i with recorded node i, so a different count has to stop the test
    // here.
    ASSERT_EQ(rows.size(), recorded.size());
    std::vector<Departure> allowed = departures();
    std::map<uint64_t, std::string> urls;
    for (const JsonValue& u : payload.find("urls")->array)
        urls[*u.array[0].asUnsigned()] = u.array[1].string;
    // Property names are listed once per page, and each node's values follow the same order, so
    // index p serves both.
    const auto& properties = expected.find("properties")->array;
    size_t compared = 0, departed = 0;
    std::string failures;
    size_t failureCount = 0;
    std::map<std::string, int> perProperty;
    for (size_t i = 0; i < recorded.size(); ++i) {
        const auto& values = recorded[i].find("values")->array;
        for (size_t p = 0; p < properties.size(); ++p) {
            const std::string& property = properties[p].string;
            const std::string& want = values[p].string;
            if (want.empty())
                continue; // the reference browser lacks the property
            if (i == 0 && property == "display")
                continue; // the recorder hides the root
            std::string got = withResolvedUrls(cell(rows[i], property), urls);
            ++compared;
            if (got == want)
                continue;
            bool isDeparture = false;
            // All the conditions must hold in one entry. An entry with element 3 and no values
            // forgives any mismatch of its property on the node at index 3 of its page, and none
            // on other nodes.
            for (const Departure& d : allowed)
                if ((d.page == page || d.page == "*") && d.property == property &&
                    (d.element < 0 || d.element == int64_t(i)) && (d.engine.empty() || d.engine == got) &&
                    (d.browser.empty() || d.browser == want))
                    isDeparture = true;
            if (isDeparture) {
                ++departed;
                continue;
            }
            ++failureCount;
            // Every mismatch is counted, but only the first three per property are printed, so one
            // broken property cannot bury the others.
            if (++perProperty[property] <= 3)
                failures += "  element " + std::to_string(i) + " <" + recorded[i].find("name")->string +
                            " class=\"" +
                            (recorded[i].find("classes")->array.empty()
                                 ? ""
                                 : recorded[i].find("classes")->array[0].string) +
                            "\"> " + property + ": engine " + got + ", browser " + want + "\n";
        }
    }
    EXPECT_EQ(failureCount, 0u) << page << ": " << failureCount << " of " << compared << " values differ:\n"
                                << failures;
    RecordProperty("compared", static_cast<int>(compared));
    RecordProperty("departures", static_cast<int>(departed));
}

// Shared styles (equal matched declarations, sibling sharing) give every row and pseudo-element
// row the path without sharing gives.
TEST_P(Differential, SharedStylesEqualTheUnsharedPath) {
    auto expected = parse(readFile(testsDir() / "expectations" / GetParam()));
    const TestRequest request = pageRequest(expected);
    if (request.json.empty())
        return;
    auto shared = compute(request);
    // The switch is global to the process. It is turned back on before the first ASSERT, because
    // an early return in between would leave sharing off for later tests.
    css::StyleResolver::setSharingEnabledForTesting(false);
    auto unshared = compute(request);
    css::StyleResolver::setSharingEnabledForTesting(true);
    ASSERT_GT(shared.length, 0);
    ASSERT_GT(unshared.length, 0);
    // The client is taken out of both payloads, since the two computations each have their own. An
    // empty difference means they are equal.
    EXPECT_EQ(firstDifference(withoutClient(shared.payload), withoutClient(unshared.payload)), "");
    ui_style_release_client(clientOf(shared));
    ui_style_release_client(clientOf(unshared));
}

std::vector<std::string> expectationFiles() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(testsDir() / "expectations"))
        if (e.path().extension() == ".json" && e.path().filename() != "departures.json")
            out.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so sorting keeps the order of the tests stable
    // across machines.
    std::sort(out.begin(), out.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Differential, ::testing::ValuesIn(expectationFiles()), [](const auto& info) {
    // Drops the five characters of `.json`. GoogleTest allows only letters, digits and underscores
    // in these names, so `a-b.json` becomes a_b. Names must also be unique, so two files may not
    // differ in punctuation alone.
    std::string n = info.param.substr(0, info.param.size() - 5);
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
});

} // namespace
} // namespace ui_web::style_test
