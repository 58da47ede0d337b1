/*
 * Checks how failures inside V8 reach C++ callers as jsi exceptions, and what can be learned from
 * them afterwards. Script errors arrive as JSError with the thrown value, while their source
 * location is kept by the runtime and fetched in a separate call. A small native function that
 * fails on purpose supplies the errors that must be told apart from those a script makes itself.
 * Each test builds its own runtime, so no pending location or global carries over.
 */
#include "EngineTestRuntime.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace tovarin::js_runtime::v8_engine {
namespace {

using test::eval;
using test::evalString;
namespace jsi = facebook::jsi;

// A native function that fails the way a host callback reports native exceptions.
void failingNative(const v8::FunctionCallbackInfo<v8::Value>& info) {
    // The runtime pointer was wrapped in an External when the function was installed; it is not
    // owned, so the runtime must outlive every call.
    auto* runtime = static_cast<V8JsiRuntime*>(info.Data().As<v8::External>()->Value());
    try {
        throw std::runtime_error("native boom");
    } catch (const std::exception& error) {
        // The C++ exception ends here and continues as a script exception, which a script can
        // catch like any other.
        runtime->throwHostFailure(error.what());
    }
}

void installFailingNative(V8JsiRuntime& runtime) {
    // Comes first because the local handles made below need an entered isolate and an open handle
    // scope.
    V8JsiRuntime::V8Scope scope(runtime);
    v8::Isolate* isolate = runtime.isolate();
    const v8::Local<v8::Context> context = runtime.context();
    const v8::Local<v8::Function> function =
        v8::Function::New(context, &failingNative, v8::External::New(isolate, &runtime)).ToLocalChecked();
    // Set gives an empty result if it throws, and FromMaybe(false) counts that as a failure too.
    // The assertion returns from this helper only, not from the test that called it.
    ASSERT_TRUE(context->Global()
                    ->Set(context, v8::String::NewFromUtf8Literal(isolate, "failingNative"), function)
                    .FromMaybe(false));
}

TEST(EngineErrors, AScriptErrorCarriesItsValueAndItsLocationIsTakenOnce) {
    auto runtime = test::newRuntime();
    try {
        runtime->evaluateSource("// line 1\n\n      throw new Error('boom');\n", "a.js", 0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const jsi::JSError& error) {
        EXPECT_EQ(error.getMessage(), "boom");
        ASSERT_TRUE(error.value().isObject());
        EXPECT_TRUE(error.value().getObject(*runtime).instanceOf(
            *runtime, runtime->global().getPropertyAsFunction(*runtime, "Error")));
    }
    // Taking the location also clears it, so the second call finds nothing and an old location
    // cannot be attached to a later error.
    EXPECT_EQ(runtime->takeExceptionLocation(), (ExceptionLocation{"a.js", 3, 7}));
    EXPECT_EQ(runtime->takeExceptionLocation(), std::nullopt);
}

// A thrown number has no stack to read a position from, so the location has to come from the
// runtime and not from the value.
TEST(EngineErrors, AThrownPrimitiveIsCarriedAsItIsWithItsLocation) {
    auto runtime = test::newRuntime();
    try {
        runtime->evaluateSource("throw 1;", "b.js", 0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const jsi::JSError& error) {
        ASSERT_TRUE(error.value().isNumber());
        EXPECT_EQ(error.value().getNumber(), 1);
    }
    EXPECT_EQ(runtime->takeExceptionLocation(), (ExceptionLocation{"b.js", 1, 1}));
}

TEST(EngineErrors, ClassicScriptSyntaxErrorsGetAStackNamingTheUrlLineAndColumn) {
    auto runtime = test::newRuntime();
    // Starts as true so that the check for false below shows that the call wrote it.
    bool compiled = true;
    try {
        // In the second line the first equals sign is at column 5 and the unexpected one at column
        // 7, which is the column in both the stack and the location.
        runtime->runClassicScript("let fine = 1;\nlet = = 2;", "page.html", &compiled);
        ADD_FAILURE() << "no exception";
    } catch (const jsi::JSError& error) {
        EXPECT_EQ(error.getStack(), "SyntaxError: Unexpected token '='\n    at page.html:2:7");
        EXPECT_TRUE(error.value().isObject());
    }
    EXPECT_FALSE(compiled);
    EXPECT_EQ(runtime->takeExceptionLocation(), (ExceptionLocation{"page.html", 2, 7}));

    // An empty script counts as compiled and yields undefined. The flag was false from the failed
    // run, so it must be written on success as well.
    EXPECT_EQ(runtime->runClassicScript("", "empty.html", &compiled).isUndefined(), true);
    EXPECT_TRUE(compiled);
    try {
        // The source itself is valid; the URL of 8193 characters alone causes the error.
        runtime->runClassicScript("1", std::string(8193, 'u'), &compiled);
        ADD_FAILURE() << "no exception";
    } catch (const jsi::JSError& error) {
        EXPECT_EQ(error.getMessage(), "HTML script URL exceeds limit");
    }
}

TEST(EngineErrors, OnlyErrorsMadeFromNativeExceptionsAreHostFailures) {
    auto runtime = test::newRuntime();
    installFailingNative(*runtime);
    EXPECT_FALSE(runtime->isHostFailure(jsi::Value(3)));
    EXPECT_FALSE(runtime->isHostFailure(eval(*runtime, "new Error('from script')")));
    // The completion value of a try statement is that of the block that ran last, so eval returns
    // the caught error e itself.
    const jsi::Value hostError = eval(*runtime, "try { failingNative(); } catch (e) { e }");
    EXPECT_TRUE(runtime->isHostFailure(hostError));
    EXPECT_EQ(
        hostError.getObject(*runtime).getProperty(*runtime, "message").getString(*runtime).utf8(*runtime),
        "native boom");
    // The same error, now left uncaught by the script, must keep its mark on the way out through
    // JSError.
    try {
        eval(*runtime, "failingNative()");
        ADD_FAILURE() << "no exception";
    } catch (const jsi::JSError& error) {
        EXPECT_TRUE(runtime->isHostFailure(error.value()));
    }
}

TEST(EngineErrors, FixedFailuresAndTypedErrors) {
    auto runtime = test::newRuntime();
    {
        V8JsiRuntime::V8Scope scope(*runtime);
        // Nothing has been thrown in V8 when this TryCatch is used. The failure is therefore a
        // native exception that names the operation, and checkPending finds nothing to rethrow.
        v8::TryCatch tryCatch(runtime->isolate());
        try {
            runtime->throwEmptyResultFailure(tryCatch, "private property read");
        } catch (const jsi::JSINativeException& error) {
            EXPECT_STREQ(error.what(), "V8 operation failed: private property read");
        }
        EXPECT_NO_THROW(runtime->checkPending(tryCatch));
    }
    try {
        runtime->throwTypeError("Expected a TypedArray");
    } catch (const jsi::JSError& error) {
        EXPECT_EQ(error.getMessage(), "Expected a TypedArray");
        // Compared with the runtime's own constructor, since the message alone would not tell a
        // TypeError from a plain Error.
        EXPECT_TRUE(error.value().getObject(*runtime).instanceOf(
            *runtime, runtime->global().getPropertyAsFunction(*runtime, "TypeError")));
    }
    try {
        runtime->throwRangeError("too far");
    } catch (const jsi::JSError& error) {
        EXPECT_TRUE(error.value().getObject(*runtime).instanceOf(
            *runtime, runtime->global().getPropertyAsFunction(*runtime, "RangeError")));
    }
}

} // namespace
} // namespace tovarin::js_runtime::v8_engine
