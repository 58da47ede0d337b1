/*
 * Tests the prelude's URL, URLSearchParams and TextDecoder inside the runtime's own engine. The
 * corpus and decoder tests load a prelude script, hand over recorded data as string globals and
 * let a script build a report, which is empty on success. The setter test instead steps one URL
 * object through a chain of edits, so its checks depend on their order.
 */
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tovarin::bundle_loader {
namespace {

// Binary mode keeps the recorded bytes as they are, with no newline translation.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The prelude's URL parser on the recorded corpus, in the runtime's own engine.
TEST(PreludeUrl, MatchesTheRecordedCorpus) {
    js_runtime::JsRuntime runtime({});
    auto realm = runtime.createRealm({});
    (void)realm->evaluate(readText(TOVARIN_PRELUDE_DIR "/url.js"), "url.js");
    // Compared in script: the corpus holds lone surrogates, which only script strings carry.
    realm->setGlobal("corpusText", js_runtime::NativeValue(readText(TOVARIN_URL_CASES "/corpus.json")));
    // Results are matched to corpus entries by index, so both files must keep the same order and
    // length.
    realm->setGlobal("expectedText", js_runtime::NativeValue(readText(TOVARIN_URL_CASES "/expected.json")));
    // Holds results that replace the recorded one for a given input and base.
    realm->setGlobal("departuresText",
                     js_runtime::NativeValue(readText(TOVARIN_URL_CASES "/departures.json")));
    // A TypeError counts as the expected kind of failure; another exception is kept as text and so
    // can't match a recorded failure. Departures are looked up by input and base together, and
    // each use is counted. If the count differs from the list's length, for instance 4 used out of
    // 5, a line reports it, so an entry whose case has left the corpus doesn't linger unnoticed.
    const std::string report = realm->toString(realm->evaluate(R"(
        (() => {
          const fields = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
                          'pathname', 'search', 'hash'];
          const corpus = JSON.parse(corpusText);
          const expected = JSON.parse(expectedText).results;
          const departures = JSON.parse(departuresText).cases;
          if (corpus.length !== expected.length) return 'corpus and expectations differ in length: re-run record.mjs';
          const lines = [];
          let departed = 0;
          corpus.forEach(([input, base], i) => {
            let got;
            try {
              const url = base === null ? new URL(input) : new URL(input, base);
              got = Object.fromEntries(fields.map((f) => [f, url[f]]));
            } catch (error) {
              got = error instanceof TypeError ? { failure: true } : { unexpected: String(error) };
            }
            let want = expected[i];
            const departure = departures.find((d) => d.input === input && d.base === base);
            if (departure) { want = departure.result; ++departed; }
            if (JSON.stringify(got) !== JSON.stringify(want)) {
              lines.push(JSON.stringify([input, base]) + '\n  got  ' + JSON.stringify(got) + '\n  want ' +
                         JSON.stringify(want));
            }
          });
          if (departed !== departures.length) lines.push('departures not in the corpus: ' + (departures.length - departed));
          return lines.join('\n');
        })()
    )",
                                                               "corpus.js"));
    // The report is the failure text, so gtest prints each differing case with its got and want
    // values.
    EXPECT_EQ(report, "");
}

TEST(PreludeUrl, SearchParamsAndSetters) {
    js_runtime::JsRuntime runtime({});
    auto realm = runtime.createRealm({});
    (void)realm->evaluate(readText(TOVARIN_PRELUDE_DIR "/url.js"), "url.js");
    // Each call evaluates in the same realm, so the u declared by the first script is still there,
    // with its edits, in the later ones.
    const auto run = [&](std::string_view source) {
        return realm->toString(realm->evaluate(source, "t.js"));
    };
    // Sorting goes by name only and is stable: a=1 stays ahead of a=0. The change must also show
    // in href.
    EXPECT_EQ(run("const u = new URL('https://h/p?b=2&a=1&a=0'); u.searchParams.sort(); u.href"),
              "https://h/p?a=1&a=0&b=2");
    // A space is written as "+", so a literal plus has to become %2B to stay distinct.
    EXPECT_EQ(run("u.searchParams.append('c d', 'é+'); u.search"), "?a=1&a=0&b=2&c+d=%C3%A9%2B");
    // set() replaces the value where b already stands, so b stays ahead of the appended pair.
    EXPECT_EQ(run("u.searchParams.delete('a'); u.searchParams.set('b', '3'); u.href"),
              "https://h/p?b=3&c+d=%C3%A9%2B");
    // Works in the other direction: clearing search must empty the existing searchParams object
    // and drop the "?".
    EXPECT_EQ(run("u.search = ''; [u.href, u.searchParams.size].join()"), "https://h/p,0");
    // The dot segment removes "a b" before the path is stored, leaving /c; in the hash the space
    // becomes %20, not "+".
    EXPECT_EQ(run("u.pathname = '/a b/../c'; u.hash = '#x y'; u.href"), "https://h/c#x%20y");
    // 443 is the default for https, so it is stored as no port.
    EXPECT_EQ(run("u.port = '443'; u.host"), "h");
    // 8080 isn't the default and stays, also across the host name change. The name is lower-cased
    // and converted to its ASCII form.
    EXPECT_EQ(run("u.port = '8080'; u.hostname = 'B\u00fccher.de'; u.host"), "xn--bcher-kva.de:8080");
    // A switch from https to a scheme outside the special ones is ignored without an exception.
    EXPECT_EQ(run("u.protocol = 'foo'; u.protocol"), "https:");
    // The "@" in the name is escaped, or it would read as the end of the user part.
    EXPECT_EQ(run("u.username = 'a@b'; u.href"), "https://a%40b@xn--bcher-kva.de:8080/c#x%20y");
    // Without an exception the script's value would be 'nope', so a silent setter fails this check
    // too.
    EXPECT_EQ(run("try { u.href = 'nope' } catch (e) { e.message }"), "Invalid URL");
    // A scheme alone is a valid URL, while 'x' is relative and has no base to resolve against.
    EXPECT_EQ(run("[URL.canParse('x:'), URL.canParse('x'), URL.parse('/a', 'https://h/b').href].join()"),
              "true,false,https://h/a");
    EXPECT_EQ(
        run("new URLSearchParams({a: '1', b: 'x y'}).toString() + '|' + new URLSearchParams([['k', 'v']])"),
        "a=1&b=x+y|k=v");
    EXPECT_EQ(run("try { new URLSearchParams([['k']]) } catch (e) { e.message }"),
              "URLSearchParams entry must be a pair");
    // The leading "?" is skipped, the empty piece between the two "&" yields no entry, and the
    // invalid escape %zz stays as written.
    EXPECT_EQ(run("JSON.stringify([...new URLSearchParams('?a=%zz&&b=%C3%A9+x')])"),
              "[[\"a\",\"%zz\"],[\"b\",\"é x\"]]");
}

// The prelude's TextDecoder on the recorded cases (the fatal option over malformed UTF-8 and
// windows-1252, the option getters), in the runtime's own engine.
TEST(PreludeText, DecoderMatchesTheRecordedCases) {
    js_runtime::JsRuntime runtime({});
    auto realm = runtime.createRealm({});
    (void)realm->evaluate(readText(TOVARIN_PRELUDE_DIR "/text.js"), "text.js");
    (void)realm->evaluate(readText(TOVARIN_TEXT_CASES "/cases.js"), "cases.js");
    realm->setGlobal("expectedText", js_runtime::NativeValue(readText(TOVARIN_TEXT_CASES "/expected.json")));
    // Needs textCases() and expectedText in the realm already. A difference in length returns at
    // once, since pairing by index would then mean nothing.
    const std::string report = realm->toString(realm->evaluate(R"(
        (() => {
          const expected = JSON.parse(expectedText).cases;
          const got = textCases();
          if (got.length !== expected.length) return 'cases and expectations differ in length: re-run record.sh';
          const lines = [];
          got.forEach((c, i) => {
            const want = expected[i];
            if (c.name !== want.name) lines.push('case ' + i + ' is ' + c.name + ', recorded as ' + want.name);
            else if (JSON.stringify(c.result) !== JSON.stringify(want.result))
              lines.push(c.name + '\n  got  ' + JSON.stringify(c.result) + '\n  want ' + JSON.stringify(want.result));
          });
          return lines.join('\n');
        })()
    )",
                                                               "compare.js"));
    EXPECT_EQ(report, "");
}

} // namespace
} // namespace tovarin::bundle_loader
