// The fontconfig warm-up against the answers of a process that never warmed. Each case runs in a
// child process of its own, since fontconfig loads its configuration once per process.
#include "FixturePaths.h"
#include "ui_web/platform_fonts/Resolver.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace ui_web::platform_fonts;

namespace {

// Family listings and character fallbacks that take every path of the resolver: the fixture
// family, generics, case-folded names, an alias class with no member installed, an unknown name.
std::string answers() {
    linux::LinuxResolver resolver;
    std::string out;
    for (const char* family : {"Sig Sans", "sig sans", "Sig Fallback", "", "sans-serif", "serif", "MONOSPACE",
                               "Arial", "Times New Roman", "DejaVu Sans", "Noto Sans", "No Such Family"}) {
        auto listed = resolver.familyFacesWithAdjustmentResult(family);
        out += std::string("list ") + family + (listed.failed() ? " failed\n" : "\n");
        if (listed.value)
            for (const auto& f : listed.value->faces)
                out += "  " + f.family + " " + f.path + " " + std::to_string(f.faceIndex) + " " +
                       std::to_string(f.style) + " " + std::to_string(f.weight.low) + " " +
                       std::to_string(f.width.low) + "\n";
        for (const char* text : {"A", "\xD0\x96", "A\xD0\x96"}) {
            CandidateQuery query;
            query.family = family;
            query.text = text;
            query.weight = 700;
            auto found = resolver.candidatesResult(query);
            out += std::string(" candidates ") + text + (found.failed() ? " failed\n" : "\n");
            if (found.value)
                for (const auto& c : *found.value)
                    out += "  " + c.family + " " + c.path + " " + std::to_string(c.faceIndex) + "\n";
        }
    }
    return out;
}

enum class Start { Unwarmed, WarmedAndWaited, WarmingWhileAsked, StartedAndDroppedRepeatedly };

// The answers of a fresh process started the given way, and its exit status (3: a waited warm-up
// did not load the configuration).
struct ChildAnswer {
    std::string text;
    int status = -1;
};

ChildAnswer inChild(Start start, bool systemConfiguration) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::fflush(nullptr); // nothing buffered is written twice
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (systemConfiguration)
            unsetenv("FONTCONFIG_FILE");
        std::string text;
        int code = 0;
        switch (start) {
        case Start::Unwarmed:
            text = answers();
            break;
        case Start::WarmedAndWaited: {
            linux::FontconfigWarmup warmup;
            code = warmup.wait() ? 0 : 3;
            text = answers();
            break;
        }
        case Start::WarmingWhileAsked: {
            linux::FontconfigWarmup warmup;
            text = answers();
            break;
        }
        case Start::StartedAndDroppedRepeatedly:
            for (int i = 0; i < 20; ++i)
                linux::FontconfigWarmup warmup;
            text = answers();
            break;
        }
        size_t at = 0;
        while (at < text.size()) {
            ssize_t n = write(fds[1], text.data() + at, text.size() - at);
            if (n <= 0) {
                code = 4;
                break;
            }
            at += size_t(n);
        }
        close(fds[1]);
        std::exit(code); // through the exit handlers, so a sanitizer's report changes the status
    }
    close(fds[1]);
    ChildAnswer answer;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        answer.text.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return answer;
}

} // namespace

// Under the tests' private configuration (the fixture fonts) and the machine's own.
TEST(FontconfigWarmup, WarmedProcessesAnswerAsOneThatNeverWarmed) {
    for (bool system : {false, true}) {
        SCOPED_TRACE(system ? "system configuration" : "fixture configuration");
        ChildAnswer unwarmed = inChild(Start::Unwarmed, system);
        ASSERT_EQ(unwarmed.status, 0);
        // The fixture family is found, so the comparison is over real answers.
        if (!system) {
            ASSERT_NE(unwarmed.text.find(fixture("")), std::string::npos) << unwarmed.text;
        }
        struct Case {
            Start start;
            const char* name;
        };
        for (auto [start, name] : {Case{Start::WarmedAndWaited, "warmed and waited"},
                                   Case{Start::WarmingWhileAsked, "asked while warming"},
                                   Case{Start::StartedAndDroppedRepeatedly, "dropped while warming"}}) {
            ChildAnswer warmed = inChild(start, system);
            EXPECT_EQ(warmed.status, 0) << name;
            EXPECT_EQ(warmed.text, unwarmed.text) << name;
        }
    }
}
