/*
 * Feeds diagnostics to the console router and to the callbacks installed for game realms, then
 * checks what reaches the log and what reaches the process-wide runtime error buffer. The fixture
 * gives each test a logger that writes into an in-memory sink, plus a cursor marking where the
 * error buffer stood at the start. Tests pass a diagnostic in, read the captured text and level
 * back, and compare the number of errors past that cursor. The last two tests cover the
 * conversions between engine and guest diagnostics and the order in which an installed router logs
 * and forwards.
 */
#include "tovarin/console_diagnostics/ConsoleDiagnosticRouter.h"
#include "tovarin/game_host/GuestDiagnosticRouter.h"
#include "tovarin/runtime_diagnostics/RuntimeErrorBuffer.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace tovarin::game_host {
namespace {

using js_runtime::Diagnostic;
using js_runtime::DiagnosticPhase;
using js_runtime::DiagnosticSeverity;

// Keeps each message with its level instead of printing it. The base class holds its mutex while
// it calls sink_it_, so the vector needs no lock of its own there.
struct RouterLines : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::pair<spdlog::level::level_enum, std::string>> lines;
    void sink_it_(const spdlog::details::log_msg& message) override {
        // The payload is the bare message without the logger's pattern, so tests can compare whole
        // lines with no timestamp in them. It is only a view that ends with the log call, hence
        // the copy into a string.
        lines.emplace_back(message.level, std::string(message.payload.data(), message.payload.size()));
    }
    void flush_() override {}
};

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        logger_ = std::make_shared<spdlog::logger>("router", sink_);
        // An spdlog logger starts at info level, which would drop the debug line expected for a
        // GPU teardown.
        logger_->set_level(spdlog::level::trace);
        // The error buffer is shared by the whole process, so the cursor shuts out whatever
        // earlier tests left in it.
        cursor_ = runtime_diagnostics::processRuntimeErrors().snapshotCursor().cursor;
    }
    // Counts from the cursor taken in SetUp and never moves it, so the result grows over a test.
    // Loops therefore take a count before each call and compare against it.
    std::size_t newErrors() const {
        return runtime_diagnostics::processRuntimeErrors().readSince(cursor_).records.size();
    }

    std::shared_ptr<RouterLines> sink_ = std::make_shared<RouterLines>();
    std::shared_ptr<spdlog::logger> logger_;
    std::uint64_t cursor_ = 0;
};

TEST_F(RouterTest, RealmDiagnosticsFormatAndRecordRuntimeErrors) {
    const console_diagnostics::ConsoleDiagnosticRouter router(logger_);
    Diagnostic uncaught;
    uncaught.realmId = 3;
    uncaught.realmName = "game";
    uncaught.phase = DiagnosticPhase::Evaluation;
    uncaught.source = "main.js";
    uncaught.position = js_runtime::SourceLocation{12, 5};
    uncaught.message = "boom";
    router.consume(uncaught);
    // A fatal check, because the lines below index the first entry.
    ASSERT_EQ(sink_->lines.size(), 1u);
    EXPECT_EQ(sink_->lines[0].second,
              "console diagnostic | realm: game#3 | phase: evaluation | severity: error | disposition: terminal | "
              "source: main.js:12:5 | message: boom | stack: <none> | cause: <none> | moduleName: <none>");
    EXPECT_EQ(sink_->lines[0].first, spdlog::level::err);
    EXPECT_EQ(newErrors(), 1u);

    // One table row: the diagnostic, a piece of text its line must contain, the level it is logged
    // at, and whether it also adds a runtime error.
    struct Case {
        Diagnostic diagnostic;
        std::string fragment;
        spdlog::level::level_enum level;
        bool recorded;
    };
    Diagnostic nameless;
    nameless.realmId = 7;
    nameless.position = js_runtime::SourceLocation{1, 1};
    nameless.severity = static_cast<DiagnosticSeverity>(9);
    Diagnostic console;
    console.phase = DiagnosticPhase::Console;
    // Differs from the plain console diagnostic only in its cause. Both log at error level, but
    // just this one is recorded, so the level alone does not decide recording.
    Diagnostic listener = console;
    listener.cause = "listener-exception";
    Diagnostic warning;
    warning.severity = DiagnosticSeverity::Warning;
    warning.disposition = js_runtime::DiagnosticDisposition::Continue;
    // A phase of 16 has no printed name and must appear as unknown, while the severity is still
    // honoured.
    Diagnostic odd;
    odd.phase = static_cast<DiagnosticPhase>(16);
    odd.severity = DiagnosticSeverity::Info;
    const std::vector<Case> cases{
        {nameless, "realm: <none>#7 | phase: compilation | severity: error | disposition: terminal | source: <none>:1:1",
         spdlog::level::err, true},
        {console, "phase: console", spdlog::level::err, false},
        {listener, "cause: listener-exception", spdlog::level::err, true},
        {warning, "severity: warning | disposition: continue", spdlog::level::warn, false},
        {odd, "phase: unknown | severity: info", spdlog::level::info, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        sink_->lines.clear();
        const std::size_t before = newErrors();
        router.consume(c.diagnostic);
        ASSERT_EQ(sink_->lines.size(), 1u);
        EXPECT_NE(sink_->lines[0].second.find(c.fragment), std::string::npos) << sink_->lines[0].second;
        EXPECT_EQ(sink_->lines[0].first, c.level);
        EXPECT_EQ(newErrors(), before + (c.recorded ? 1 : 0));
    }
}

TEST_F(RouterTest, GpuDiagnosticsByKind) {
    const console_diagnostics::ConsoleDiagnosticRouter router(logger_);
    struct Case {
        webgpu::SessionDiagnosticKind kind;
        // Matters for the lost-device rows: a destroyed device is logged as info and not recorded,
        // while an unknown reason is an error and is recorded.
        wgpu::DeviceLostReason reason;
        std::string phaseAndCause;
        spdlog::level::level_enum level;
        bool recorded;
    };
    using Kind = webgpu::SessionDiagnosticKind;
    constexpr wgpu::DeviceLostReason unknown = WGPUDeviceLostReason_Unknown;
    for (const Case& c : {Case{Kind::Validation, unknown, "phase: webgpu-validation | severity: warning | disposition: continue",
                               spdlog::level::warn, false},
                          Case{Kind::UncapturedError, unknown, "cause: uncaptured-error", spdlog::level::warn, false},
                          Case{Kind::DeviceLost, WGPUDeviceLostReason_Destroyed, "cause: destroyed", spdlog::level::info, false},
                          Case{Kind::DeviceLost, unknown, "cause: device-lost", spdlog::level::err, true},
                          Case{Kind::Teardown, unknown, "phase: webgpu-teardown", spdlog::level::debug, false},
                          Case{static_cast<Kind>(9), unknown, "phase: webgpu | severity: error", spdlog::level::err, true}}) {
        SCOPED_TRACE(c.phaseAndCause);
        sink_->lines.clear();
        const std::size_t before = newErrors();
        // Messages differ: a GPU error's message is logged once per realm.
        router.consumeGpu({4, "game:x"}, webgpu::SessionDiagnostic{0, c.kind, WGPUErrorType_NoError, c.reason,
                                                                   "it broke: " + c.phaseAndCause, "pipeline-a"});
        ASSERT_EQ(sink_->lines.size(), 1u);
        const std::string& line = sink_->lines[0].second;
        EXPECT_NE(line.find(c.phaseAndCause), std::string::npos) << line;
        EXPECT_NE(line.find("realm: game:x#4"), std::string::npos);
        // The resource comes last on a GPU line, after the module name.
        EXPECT_TRUE(line.ends_with("moduleName: webgpu | resource: pipeline-a")) << line;
        EXPECT_EQ(sink_->lines[0].first, c.level);
        EXPECT_EQ(newErrors(), before + (c.recorded ? 1 : 0));
    }
}

// Engines repeat their stray validation errors every frame: each message is logged once per realm.
TEST_F(RouterTest, GpuErrorsAreLoggedOncePerRealmAndMessage) {
    const console_diagnostics::ConsoleDiagnosticRouter router(logger_);
    using Kind = webgpu::SessionDiagnosticKind;
    const auto error = [](Kind kind, std::string message) {
        return webgpu::SessionDiagnostic{0, kind, WGPUErrorType_Validation, WGPUDeviceLostReason_Unknown,
                                         std::move(message), ""};
    };
    sink_->lines.clear();
    // Twelve calls leave three lines, all from the first pass: "bad pipeline" and "bad bind group"
    // for realm 4, then "bad pipeline" for realm 5. The validation call is dropped although its
    // kind differs, since realm and message match an earlier line.
    for (int i = 0; i < 3; ++i) {
        router.consumeGpu({4, "game:x"}, error(Kind::UncapturedError, "bad pipeline"));
        router.consumeGpu({4, "game:x"}, error(Kind::UncapturedError, "bad bind group"));
        router.consumeGpu({4, "game:x"}, error(Kind::Validation, "bad pipeline"));
        router.consumeGpu({5, "game:x"}, error(Kind::UncapturedError, "bad pipeline"));
    }
    ASSERT_EQ(sink_->lines.size(), 3u);
    EXPECT_NE(sink_->lines[0].second.find("realm: game:x#4"), std::string::npos);
    EXPECT_NE(sink_->lines[0].second.find("message: bad pipeline"), std::string::npos);
    EXPECT_NE(sink_->lines[1].second.find("message: bad bind group"), std::string::npos);
    EXPECT_NE(sink_->lines[2].second.find("realm: game:x#5"), std::string::npos);
    // Past the limit of distinct messages one line says so, and no more follow.
    sink_->lines.clear();
    // The limit is shared by all realms of one router, and the three messages above already count
    // towards it. Realm 6 thus gets limit - 3 lines; of the 8 errors left over, the first brings
    // the closing notice and the other 7 log nothing.
    for (std::size_t i = 0; i < console_diagnostics::ConsoleDiagnosticRouter::kLoggedGpuErrorLimit + 5; ++i) {
        router.consumeGpu({6, "game:y"}, error(Kind::UncapturedError, "error " + std::to_string(i)));
    }
    ASSERT_EQ(sink_->lines.size(), console_diagnostics::ConsoleDiagnosticRouter::kLoggedGpuErrorLimit - 3 + 1);
    EXPECT_NE(sink_->lines.back().second.find("no more are logged"), std::string::npos);
}

TEST_F(RouterTest, CategoriesAndConversionsRoundTrip) {
    EXPECT_EQ(guestDiagnosticCategory(DiagnosticPhase::HostModuleInstallation), "host-module-installation");
    EXPECT_EQ(guestDiagnosticCategory(static_cast<DiagnosticPhase>(16)), "runtime");
    // Category names are matched by exact case, and a name that matches no phase falls back to
    // evaluation.
    EXPECT_EQ(detail::jsDiagnosticPhase("Timer"), DiagnosticPhase::Evaluation);
    EXPECT_EQ(detail::jsDiagnosticPhase("runtime"), DiagnosticPhase::Evaluation);
    EXPECT_EQ(detail::jsDiagnosticPhase("timer"), DiagnosticPhase::Timer);
    Diagnostic d;
    // An unknown phase does not survive the round trip: 20 becomes "runtime", which converts back
    // to evaluation.
    d.phase = static_cast<DiagnosticPhase>(20);
    d.severity = static_cast<DiagnosticSeverity>(7);
    d.disposition = js_runtime::DiagnosticDisposition::Continue;
    const GuestDiagnostic g = guestDiagnostic(d);
    EXPECT_EQ(g.category, "runtime");
    // The out-of-range severity 7 arrives as 3.
    EXPECT_EQ(g.severity, 3);
    EXPECT_TRUE(g.continues);
    EXPECT_FALSE(g.epoch);
    EXPECT_EQ(detail::jsDiagnostic(g).phase, DiagnosticPhase::Evaluation);
    GuestDiagnostic loud;
    // The way back is bounded too: 200 becomes error.
    loud.severity = 200;
    EXPECT_EQ(detail::jsDiagnostic(loud).severity, DiagnosticSeverity::Error);
}

TEST_F(RouterTest, InstalledRouterLogsFirstThenForwards) {
    const auto previous = spdlog::default_logger();
    // The install call takes only the options and no logger, so the default logger is swapped to
    // bring its lines into this sink.
    spdlog::set_default_logger(logger_);
    GuestRealmProviderOptions options;
    std::vector<std::string> order;
    // Notes how many lines were logged when the host's callback ran; "after 1" proves that logging
    // came first.
    options.onGuestDiagnostic = [&](const GuestDiagnostic&) { order.push_back("host saw it after " + std::to_string(sink_->lines.size())); };
    detail::installDiagnosticRouter(options);
    // Both callbacks were empty in the options, yet the install must fill them in.
    ASSERT_TRUE(options.onWorkerDiagnostic);
    ASSERT_TRUE(options.onGpuSessionDiagnostic);
    GuestDiagnostic report;
    report.category = "timer";
    report.message = "late";
    options.onGuestDiagnostic(report);
    options.onWorkerDiagnostic(report); // empty before: only logged
    options.onGpuSessionDiagnostic(GuestRealmEpoch{1, 2}, "game:x",
                                   webgpu::SessionDiagnostic{0, webgpu::SessionDiagnosticKind::Teardown, WGPUErrorType_NoError,
                                                             WGPUDeviceLostReason_Unknown, "bye", ""});
    spdlog::set_default_logger(previous);
    // A single entry shows that worker and GPU reports are not passed on to the host's guest
    // callback.
    EXPECT_EQ(order, (std::vector<std::string>{"host saw it after 1"}));
    // One line for each of the three reports, so forwarding does not log the first one twice.
    ASSERT_EQ(sink_->lines.size(), 3u);
    EXPECT_NE(sink_->lines[0].second.find("phase: timer"), std::string::npos);
}

} // namespace
} // namespace tovarin::game_host
