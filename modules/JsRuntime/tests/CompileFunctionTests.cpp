// Event-handler functions compiled from a body, parameter names and scope objects.

#include "EngineTestRuntime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tovarin::js_runtime::test {
namespace {

using ::testing::HasSubstr;

// One rejected call and the error it must raise. Rows are filled by position and the expected
// error comes last, so each row has to spell out all the fields before it, even those that keep
// their default value.
struct Refusal {
    const char* label;
    std::vector<std::string> parameters;
    int scopes = 0;
    bool numberScope = false;
    std::string url = "page.html";
    std::uint32_t line = 0;
    std::string name = "onclick";
    std::string body = "return 1;";
    const char* errorName;
    const char* message;
};

TEST(CompileFunction, RefusesBadMetadataWithTheirTexts) {
    auto runtime = newRuntime();
    // Each row spoils one argument and keeps the rest valid, so the error can come only from that
    // one. The sizes sit one above a power of two (33, 17, 8193, 129), and the line is 2147483648,
    // one more than a signed 32-bit integer can hold. A function name that is too long is a
    // RangeError, while one with a bad character is a TypeError.
    const std::vector<Refusal> cases = {
        {"33 parameters", std::vector<std::string>(33, "p"), 0, false, "page.html", 0, "onclick", "return 1;",
         "RangeError", "HTML script metadata exceeds limit"},
        {"17 scopes", {}, 17, false, "page.html", 0, "onclick", "return 1;", "RangeError",
         "HTML script metadata exceeds limit"},
        {"long url", {}, 0, false, std::string(8193, 'u'), 0, "onclick", "return 1;", "RangeError",
         "HTML script metadata exceeds limit"},
        {"long name", {}, 0, false, "page.html", 0, std::string(129, 'n'), "return 1;", "RangeError",
         "HTML script metadata exceeds limit"},
        {"line", {}, 0, false, "page.html", 2147483648u, "onclick", "return 1;", "RangeError",
         "HTML script metadata exceeds limit"},
        {"hyphen", {}, 0, false, "page.html", 0, "on-click", "return 1;", "TypeError", "Invalid HTML function name"},
        {"digit first", {}, 0, false, "page.html", 0, "1click", "return 1;", "TypeError",
         "Invalid HTML function name"},
        {"non-ascii", {}, 0, false, "page.html", 0, "onclick\xc3\xa9", "return 1;", "TypeError",
         "Invalid HTML function name"},
        {"long parameter", {std::string(129, 'p')}, 0, false, "page.html", 0, "onclick", "return 1;", "RangeError",
         "HTML script parameter exceeds limit"},
        {"number scope", {}, 0, true, "page.html", 0, "onclick", "return 1;", "TypeError",
         "HTML script scope must be an object"},
    };
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.label);
        // Built inside the loop because a jsi::Value cannot be copied and an object needs the
        // runtime to exist.
        std::vector<jsi::Value> scopes;
        for (int i = 0; i < refusal.scopes; ++i) {
            scopes.emplace_back(jsi::Object(*runtime));
        }
        if (refusal.numberScope) {
            scopes.emplace_back(3);
        }
        try {
            runtime->compileFunction(refusal.body, refusal.parameters, scopes, refusal.url, refusal.line,
                                     refusal.name);
            ADD_FAILURE() << "no exception";
        } catch (const jsi::JSError& error) {
            EXPECT_EQ(error.getMessage(), refusal.message);
            // Fatal, since the name can be read only from an object. The name property is what
            // tells a RangeError from a TypeError here; the message alone does not show the type.
            ASSERT_TRUE(error.value().isObject());
            EXPECT_EQ(error.value().getObject(*runtime).getProperty(*runtime, "name").getString(*runtime).utf8(*runtime),
                      refusal.errorName);
        }
    }
}

TEST(CompileFunction, GivesANamedFunctionWhoseBodySeesItsScopes) {
    auto runtime = newRuntime();
    jsi::Object form(*runtime);
    form.setProperty(*runtime, "answer", 40);
    jsi::Object document(*runtime);
    document.setProperty(*runtime, "answer", -1);
    document.setProperty(*runtime, "title", "doc");
    const std::vector<std::string> parameters = {"event"};
    std::vector<jsi::Value> scopes;
    // Makes a second reference to the same JavaScript object, so the local handle stays valid. The
    // order matters: document goes in first and form second.
    scopes.emplace_back(*runtime, document);
    scopes.emplace_back(*runtime, form);

    const jsi::Value compiled =
        runtime->compileFunction("return title + ':' + (answer + event);", parameters, scopes, "page.html", 4, "onclick");
    ASSERT_TRUE(compiled.isObject());
    const jsi::Function function = compiled.getObject(*runtime).getFunction(*runtime);
    EXPECT_EQ(function.getProperty(*runtime, "name").getString(*runtime).utf8(*runtime), "onclick");
    // The later scope object is the nearer one.
    EXPECT_EQ(function.call(*runtime, 2).getString(*runtime).utf8(*runtime), "doc:42");

    // An empty name keeps the engine's own.
    const jsi::Value anonymous = runtime->compileFunction("return 7;", {}, {}, "page.html", 0, "");
    EXPECT_EQ(anonymous.getObject(*runtime).getFunction(*runtime).call(*runtime).getNumber(), 7);
}

TEST(CompileFunction, BodyAndParameterErrorsAreCompilationErrorsAtTheirLine) {
    auto runtime = newRuntime();
    try {
        runtime->compileFunction("\nreturn = ;", {}, {}, "page.html", 10, "onload");
        ADD_FAILURE() << "no exception";
    } catch (const jsi::JSError& error) {
        EXPECT_THAT(error.getStack(), HasSubstr("SyntaxError"));
        // The colon after the number keeps 12 from matching a longer number such as 120.
        EXPECT_THAT(error.getStack(), HasSubstr("page.html:12:"));
    }
    // The engine refuses parameter names that are not identifiers without an exception of its own.
    const std::vector<std::string> parameters = {"a b"};
    try {
        runtime->compileFunction("return 1;", parameters, {}, "page.html", 0, "onload");
        ADD_FAILURE() << "no exception";
    } catch (const jsi::JSError& error) {
        // The text is the runtime's own and names both parameters and scopes, so it does not say
        // which of the two was refused.
        EXPECT_EQ(error.getMessage(), "Invalid HTML function parameters or scopes");
    }
    // The runtime stays usable.
    EXPECT_EQ(eval(*runtime, "1 + 2").getNumber(), 3);
}

} // namespace
} // namespace tovarin::js_runtime::test
