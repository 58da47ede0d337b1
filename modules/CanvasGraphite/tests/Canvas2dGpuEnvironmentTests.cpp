// The Canvas 2D GPU policy: the environment words it accepts, how it tells SteamOS from other
// systems, and the trace settings with their refusals, read from real environment variables and
// identification files.

#include "tovarin/canvas_graphite/Canvas2dGpuEnvironment.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::game_host {
namespace {

// Keeps the bare message without time, level or logger name, so tests can compare whole lines for
// equality. The base class holds its mutex while it calls sink_it_.
class Lines final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> taken;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        taken.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
};

// Cleared before and after each test. A variable that a test sets but that is not listed here
// would leak into the tests that run after it in the same process.
constexpr const char* kVariables[] = {"TOVARIN_CANVAS2D_GPU",       "TOVARIN_CANVAS2D_GPU_PARITY",
                                      "TOVARIN_SVG_GPU",            "TOVARIN_CANVAS2D_TRACE_DIR",
                                      "TOVARIN_CANVAS2D_PERF_AB",   "TOVARIN_CANVAS2D_TRACE_IDENTITY"};

// Gives each test a cleared environment, a directory of its own and a default logger that writes
// into lines_. The code under test logs through spdlog's default logger, so replacing that logger
// is enough to capture its output.
class Canvas2dGpuEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            ::unsetenv(name);
        }
        // The process id keeps parallel runs of the binary apart, and the test name keeps tests
        // within one run apart.
        dir_ = std::filesystem::temp_directory_path() /
               ("canvas2d-env-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        lines_ = std::make_shared<Lines>();
        // Must be saved before the next line replaces it, since TearDown puts this logger back.
        previous_ = spdlog::default_logger();
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("canvas2d-env", lines_));
    }
    void TearDown() override {
        spdlog::set_default_logger(previous_);
        for (const char* name : kVariables) {
            ::unsetenv(name);
        }
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path file(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before its path is returned. Binary mode keeps "\r\n" and the last newline exactly
        // as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Swapping empties the sink, so each call returns only the lines logged since the call before
    // it. The loops below depend on this to see one case at a time.
    std::vector<std::string> taken() {
        std::vector<std::string> out;
        out.swap(lines_->taken);
        return out;
    }

    std::filesystem::path dir_;
    std::shared_ptr<Lines> lines_;
    std::shared_ptr<spdlog::logger> previous_;
};

// Each row sets or unsets the variable, evaluates the environment again and checks both the result
// and the log. Evaluation is repeated within one process, so the function must not cache its first
// answer.
TEST_F(Canvas2dGpuEnvironmentTest, TheGpuPathIsOffUnlessAskedForInOneOfSixWords) {
    const auto release = file("os-release", "NAME=Debian\nID=debian\n");
    struct Case {
        std::optional<std::string> value;
        bool enabled;
        std::string summary;
        bool warned;
    };
    // An empty value counts as unset: the source is "default" and nothing is warned about. Words
    // are matched exactly, so "TRUE" and " 1" are invalid rather than being folded or trimmed, and
    // an invalid word falls back to the platform default, which is off here.
    const std::vector<Case> cases = {
        {std::nullopt, false, "enabled=false source=default platform=linux", false},
        {"", false, "enabled=false source=default platform=linux", false},
        {"1", true, "enabled=true source=env-on platform=linux", false},
        {"on", true, "enabled=true source=env-on platform=linux", false},
        {"true", true, "enabled=true source=env-on platform=linux", false},
        {"0", false, "enabled=false source=env-off platform=linux", false},
        {"off", false, "enabled=false source=env-off platform=linux", false},
        {"false", false, "enabled=false source=env-off platform=linux", false},
        {"TRUE", false, "enabled=false source=env-invalid platform=linux", true},
        {" 1", false, "enabled=false source=env-invalid platform=linux", true},
        {"yes", false, "enabled=false source=env-invalid platform=linux", true},
    };
    for (const Case& c : cases) {
        if (c.value) {
            ::setenv("TOVARIN_CANVAS2D_GPU", c.value->c_str(), 1);
        } else {
            ::unsetenv("TOVARIN_CANVAS2D_GPU");
        }
        const Canvas2dGpuEnvironment environment = detail::canvas2dGpuEnvironment(release);
        EXPECT_EQ(environment.enabled, c.enabled) << c.value.value_or("<unset>");
        const std::vector<std::string> lines = taken();
        // Asserts rather than expects, because lines[0] and lines.back() below would be undefined
        // on an empty vector. A valid word gives just the summary line; an invalid one gives the
        // warning first and then the summary.
        ASSERT_EQ(lines.size(), c.warned ? 2u : 1u) << c.value.value_or("<unset>");
        if (c.warned) {
            EXPECT_EQ(lines[0], "canvas2d-gpu | TOVARIN_CANVAS2D_GPU='" + *c.value +
                                    "' is not 0/1/on/off/true/false; using the linux default");
        }
        // Parity and trace stay off in every row because SetUp cleared their variables.
        EXPECT_EQ(lines.back(), "canvas2d-gpu | " + c.summary + " parity=false trace=off");
    }
}

// Checks the parser on plain text first, then the same decision through real files.
TEST_F(Canvas2dGpuEnvironmentTest, OnlyTheExactSteamOsIdentifierNamesThatPlatform) {
    struct Case {
        std::string text;
        std::string_view platform;
    };
    // The accepted forms are a bare, single-quoted or double-quoted value, with "\r\n" line ends,
    // blank lines before it or no newline at the end. Case and spaces count, and the key must
    // start its line: ID_LIKE=steamos does not make ID=arch a SteamOS system.
    for (const Case& c : std::vector<Case>{{"NAME=SteamOS\r\nID=steamos\r\n", "steamos"},
                                           {"ID='steamos'\n", "steamos"},
                                           {"\n\nID=\"steamos\"", "steamos"},
                                           {"ID=SteamOS\n", "linux"},
                                           {"ID= steamos\n", "linux"},
                                           {" ID=steamos\n", "linux"},
                                           {"ID_LIKE=steamos\nID=arch\n", "linux"},
                                           {"", "linux"}}) {
        EXPECT_EQ(detail::canvas2dPlatformWord(c.text), c.platform) << c.text;
    }
    // A missing file is another Linux, and the platform word reaches the warning.
    ::setenv("TOVARIN_CANVAS2D_GPU", "yes", 1);
    (void)detail::canvas2dGpuEnvironment(file("steam", "ID=steamos\n"));
    // The invalid word makes two lines, so front() is the warning and back() would be the summary.
    EXPECT_EQ(taken().front(),
              "canvas2d-gpu | TOVARIN_CANVAS2D_GPU='yes' is not 0/1/on/off/true/false; using the steamos default");
    (void)detail::canvas2dGpuEnvironment(dir_ / "missing");
    // The variable is still "yes" here, so a warning comes first again and the platform has to be
    // looked for in the last line.
    EXPECT_NE(taken().back().find("platform=linux"), std::string::npos);
}

// These switches are stricter than the main one: "true" and "on" turn on TOVARIN_CANVAS2D_GPU but
// leave these off. The main variable stays unset throughout, so parity and svgGpu are also
// reported while the GPU path itself is disabled.
TEST_F(Canvas2dGpuEnvironmentTest, CompanionSwitchesTakeOnlyTheDigitOne) {
    const auto release = file("os-release", "ID=debian\n");
    for (const auto& [value, on] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {"true", false}, {"on", false}, {"", false}}) {
        ::setenv("TOVARIN_CANVAS2D_GPU_PARITY", value.c_str(), 1);
        ::setenv("TOVARIN_SVG_GPU", value.c_str(), 1);
        const Canvas2dGpuEnvironment environment = detail::canvas2dGpuEnvironment(release);
        EXPECT_EQ(environment.parity, on) << value;
        EXPECT_EQ(environment.svgGpu, on) << value;
        EXPECT_NE(taken().back().find(on ? "parity=true" : "parity=false"), std::string::npos) << value;
    }
}

// Every case has the trace directory set, so what decides the outcome is the performance switch,
// and the identity file decides only whether a warning is given.
TEST_F(Canvas2dGpuEnvironmentTest, ATraceIsRefusedForPerformanceRunsAndKeepsItsIdentityByteForByte) {
    const auto release = file("os-release", "ID=debian\n");
    // The newline at the end is part of the check: the second case expects it back in
    // traceIdentity, so the content must not be trimmed.
    const auto identity = file("identity", "engine=test\n");
    const std::string refused = "canvas2d-gpu trace | refused: TOVARIN_CANVAS2D_PERF_AB=1 (performance A/B)";
    const std::string anonymous = "canvas2d-gpu trace | no TOVARIN_CANVAS2D_TRACE_IDENTITY: the trace header carries "
                                  "engine fields only and offline comparison will refuse it";
    const std::string on = "trace=on (diagnostic, not valid for performance)";
    struct Case {
        std::optional<std::string> perf;
        std::optional<std::string> identity;
        std::string directory;
        std::string traceIdentity;
        std::vector<std::string> warnings;
        bool traced;
    };
    // With the performance switch at "1" the directory and the identity both come back empty,
    // although both were supplied, and the refusal is the only warning. A "0" does not refuse. An
    // identity path that cannot be read gives the same warning as no path at all, and the trace
    // still runs.
    const std::vector<Case> cases = {
        {"1", identity.string(), "", "", {refused}, false},
        {"0", identity.string(), dir_.string(), "engine=test\n", {}, true},
        {std::nullopt, (dir_ / "missing").string(), dir_.string(), "", {anonymous}, true},
        {std::nullopt, std::nullopt, dir_.string(), "", {anonymous}, true},
    };
    ::setenv("TOVARIN_CANVAS2D_TRACE_DIR", dir_.c_str(), 1);
    for (const Case& c : cases) {
        // Both variables are set or removed for each case; otherwise the third case would inherit
        // the "0" of the second.
        for (const auto& [name, value] : {std::pair{"TOVARIN_CANVAS2D_PERF_AB", c.perf},
                                          std::pair{"TOVARIN_CANVAS2D_TRACE_IDENTITY", c.identity}}) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
        const Canvas2dGpuEnvironment environment = detail::canvas2dGpuEnvironment(release);
        EXPECT_EQ(environment.traceDirectory, c.directory);
        EXPECT_EQ(environment.traceIdentity, c.traceIdentity);
        std::vector<std::string> lines = taken();
        // Copied before pop_back destroys the element. What remains in lines is then exactly the
        // warnings, which may be none.
        const std::string summary = lines.back();
        lines.pop_back();
        EXPECT_EQ(lines, c.warnings);
        // The trace word closes the summary, so ends_with is enough to tell a running trace from a
        // refused one.
        EXPECT_EQ(summary.ends_with(on), c.traced) << summary;
    }
}

} // namespace
} // namespace tovarin::game_host
