// A stand-in `main` for the process-entry tests: runs the real entry sequence with stand-ins that
// report on standard error when they are made, run and destroyed.
//
// PROBE_APP: "run" (default) returns PROBE_EXIT (default 0); "throw" throws std::runtime_error during
// construction; "throw-other" throws a non-standard exception. PROBE_PRESENTATION=1 enables the
// startup presentation.

#include "tovarin/player_core/ProcessEntry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace {

void note(const char* text) {
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::string envOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

struct Noisy {
    explicit Noisy(const char* name) : name_(name) { note((std::string(name_) + " made").c_str()); }
    ~Noisy() { note((std::string(name_) + " destroyed").c_str()); }
    const char* name_;
};

class ProbeApp {
public:
    ProbeApp() : member_("app member") {
        const std::string mode = envOr("PROBE_APP", "run");
        if (mode == "throw") {
            throw std::runtime_error("probe construction failed");
        }
        if (mode == "throw-other") {
            throw 42;
        }
        note("app constructed");
    }
    int run() {
        note("app run");
        return std::atoi(envOr("PROBE_EXIT", "0").c_str());
    }

private:
    Noisy member_;
};

} // namespace

int main(int argc, char** argv) {
    using namespace tovarin;
    player_core::PlayerProcessParts parts;
    parts.startupPresentationEnabled = [] { return envOr("PROBE_PRESENTATION", "0") == "1"; };
    parts.beginStartupPresentation = [] { note("presentation begin"); };
    parts.endStartupPresentation = [] { note("presentation end"); };
    parts.makePlatformRuntime = [] {
        return std::static_pointer_cast<void>(std::make_shared<Noisy>("platform runtime"));
    };
    parts.runApplication = [](std::span<char*>) {
        ProbeApp app;
        return app.run();
    };
    return player_core::runPlayerProcess(std::span<char*>(argv, static_cast<std::size_t>(argc)),
                                         game_catalogue::kGameCataloguePolicy, parts);
}
