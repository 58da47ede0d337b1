/*
 * Runs the prelude's text script in a fresh realm and compares what textCases() returns with a
 * recorded JSON file. The comparison happens in script and comes back as one string, where empty
 * means that all cases matched. The scripts and the expectedText global must be in the realm
 * before the comparing script runs.
 */
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace tovarin::bundle_loader {
namespace {

// Reads in binary mode, so the bytes reach the engine without newline translation.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The prelude's TextDecoder on the recorded cases (the fatal option over malformed UTF-8 and
// windows-1252, the option getters), in the runtime's own engine.
TEST(PreludeText, DecoderMatchesTheRecordedCases) {
    js_runtime::JsRuntime runtime({});
    auto realm = runtime.createRealm({});
    (void)realm->evaluate(readText(TOVARIN_PRELUDE_DIR "/text.js"), "text.js");
    (void)realm->evaluate(readText(TOVARIN_TEXT_CASES "/cases.js"), "cases.js");
    realm->setGlobal("expectedText", js_runtime::NativeValue(readText(TOVARIN_TEXT_CASES "/expected.json")));
    // Names are compared before results, so a shifted list shows up as wrong names. Results are
    // compared as JSON text, which makes member order count.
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
