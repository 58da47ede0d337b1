/*
 * Checks the runtime's plain records without creating a realm: which realm options are accepted,
 * how diagnostic values map to words and back, and what the engine's wake callback does to a
 * completion state. Option cases start from a default RealmOptions, apply one change and pass the
 * result to the validator. The wake test follows a single state through its life, from open to
 * closed to destroyed, so its steps depend on their order.
 */
#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/js_runtime/detail/RealmSharedState.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tovarin::js_runtime {
namespace {

using namespace std::chrono_literals;

// A case edits default-built options in place, so fields it leaves alone keep accepted values and
// the outcome comes from the change.
struct OptionsCase {
    const char* what;
    std::function<void(RealmOptions&)> change;
    const char* error; // nullptr: accepted
};

TEST(RealmOptionsValidation, AcceptsTheBoundsAndRefusesWhatLiesBeyondThem) {
    constexpr auto kMax = HeapLimits::kNoTripwire;
    // Limits are tested as neighbours: 1 ms and 4294967295 ms, the largest 32-bit count, are
    // accepted, while 0 ms and 4294967296 ms are refused. In the same way the tripwire may equal
    // the maximum heap but not exceed it by one byte.
    const std::vector<OptionsCase> cases = {
        {"defaults", [](RealmOptions&) {}, nullptr},
        {"watchdog 1 ms", [](RealmOptions& o) { o.watchdogTimeout = 1ms; }, nullptr},
        {"watchdog 4294967295 ms", [](RealmOptions& o) { o.watchdogTimeout = 4294967295ms; }, nullptr},
        {"watchdog 0 ms", [](RealmOptions& o) { o.watchdogTimeout = 0ms; },
         "Realm watchdog timeout is out of range"},
        {"watchdog negative", [](RealmOptions& o) { o.watchdogTimeout = -5ms; },
         "Realm watchdog timeout is out of range"},
        {"watchdog 4294967296 ms", [](RealmOptions& o) { o.watchdogTimeout = 4294967296ms; },
         "Realm watchdog timeout is out of range"},
        {"tripwire at maximum",
         [](RealmOptions& o) { o.heapLimits.tripwireBytes = o.heapLimits.maximumBytes; }, nullptr},
        {"tripwire above maximum",
         [](RealmOptions& o) { o.heapLimits.tripwireBytes = o.heapLimits.maximumBytes + 1; },
         "Realm heap limits are invalid"},
        {"no tripwire", [kMax](RealmOptions& o) { o.heapLimits.tripwireBytes = kMax; }, nullptr},
        {"zero initial heap", [](RealmOptions& o) { o.heapLimits.initialBytes = 0; },
         "Realm heap limits are invalid"},
        {"zero tripwire", [](RealmOptions& o) { o.heapLimits.tripwireBytes = 0; },
         "Realm heap limits are invalid"},
        {"maximum below initial",
         [](RealmOptions& o) { o.heapLimits.maximumBytes = o.heapLimits.initialBytes - 1; },
         "Realm heap limits are invalid"},
        {"zero timer limit", [](RealmOptions& o) { o.timerLimit = 0; },
         "Event-loop work limits must be positive"},
        {"zero held frames", [](RealmOptions& o) { o.heldAnimationFrameLimit = 0; },
         "Event-loop work limits must be positive"},
        {"work limit decides before watchdog",
         [](RealmOptions& o) {
             // Both fields are invalid here, so the message tells which check comes first.
             o.microtaskLimit = 0;
             o.watchdogTimeout = 0ms;
         },
         "Event-loop work limits must be positive"},
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.what);
        RealmOptions options;
        c.change(options);
        if (c.error == nullptr) {
            // Comparing addresses shows that the validator returns the caller's own object and not
            // a copy.
            EXPECT_EQ(&detail::validatedRealmOptions(options), &options);
            continue;
        }
        try {
            detail::validatedRealmOptions(options);
            // ADD_FAILURE throws nothing, so it is not caught below. An exception of another type
            // would leave the test and fail it.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

TEST(DiagnosticWords, EveryPhaseNameReadsBackAndJsExceptionCarriesTheMessage) {
    // The values 0 to 15 must all have names, and 16 is the first without one. An empty name stops
    // the test here, before it is read back.
    for (std::int32_t value = 0; value <= 15; ++value) {
        const auto phase = static_cast<DiagnosticPhase>(value);
        const std::string_view name = diagnosticPhaseName(phase);
        ASSERT_FALSE(name.empty()) << value;
        EXPECT_EQ(diagnosticPhaseFromName(name), phase);
    }
    EXPECT_EQ(diagnosticPhaseName(DiagnosticPhase::Heap), "heap");
    EXPECT_EQ(diagnosticPhaseName(DiagnosticPhase::NativeCall), "native-call");
    EXPECT_EQ(diagnosticPhaseName(static_cast<DiagnosticPhase>(16)), "");
    // One letter beyond a real name gives no phase, so names are not matched by prefix.
    EXPECT_EQ(diagnosticPhaseFromName("heaps"), std::nullopt);
    EXPECT_EQ(diagnosticSeverityName(DiagnosticSeverity::Warning), "warning");
    EXPECT_EQ(diagnosticDispositionName(DiagnosticDisposition::Continue), "continue");

    Diagnostic diagnostic;
    EXPECT_EQ(diagnostic.severity, DiagnosticSeverity::Error);
    EXPECT_EQ(diagnostic.disposition, DiagnosticDisposition::Terminal);
    diagnostic.message = "JavaScript heap limit exceeded; the realm is terminated";
    diagnostic.stack = "at nowhere";
    const JsException exception(diagnostic);
    // The exception's text is the message alone. The stack is reached through diagnostic().
    EXPECT_STREQ(exception.what(), "JavaScript heap limit exceeded; the realm is terminated");
    EXPECT_EQ(exception.diagnostic().stack, "at nowhere");
}

TEST(EngineWakeCallback, SignalsAnOpenStateAndDoesNothingOnceItIsClosedOrGone) {
    auto state = std::make_shared<detail::CompletionState>();
    const std::function<void()> wake = detail::makeEngineWakeCallback(state);
    // The deadline is computed anew at each call, so every wait gets its own 10 ms.
    const auto soon = [] { return std::chrono::steady_clock::now() + 10ms; };

    EXPECT_FALSE(state->waitForEngineWork(soon()));
    wake();
    // The wake came before this wait began, so the signal has to be stored; a bare notification
    // would have been lost.
    EXPECT_TRUE(state->waitForEngineWork(soon()));
    EXPECT_FALSE(state->waitForEngineWork(soon())) << "taking the signal clears it";

    state->close();
    wake();
    // The flag is read directly, which shows that the closed state was not marked at all.
    EXPECT_FALSE(state->engineWorkPending);

    state.reset();
    wake(); // the state is gone: nothing to touch
}

} // namespace
} // namespace tovarin::js_runtime
