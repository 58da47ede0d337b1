// Idle CPU of a game host on a static page: the shell's loop (advance, then sleep until the host's
// next wake-up when it needs no frame) for a while, then the CPU time this process and the X
// server used, as a share of one core.
//
// usage: vadi_dadi_idle_cpu [seconds]

#include "../tests/HostTestSupport.h"
#include "tovarin/game_host/ConsoleFramePolicy.h"

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// utime + stime of another process, in seconds.
double otherCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0.0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0;
    double stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) {
            utime = std::stod(field);
        } else if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char** argv) {
    using namespace tovarin::game_host;
    using namespace tovarin::game_host::test;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!ensureDisplay()) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    auto state = std::make_shared<ScriptState>();
    // A launcher-like static page with a slow clock.
    state->entrySource = "setInterval(() => {}, 1000); undefined";
    GpuWindow gpu(640, 360);
    tovarin::bundle_loader::GameManifest manifest;
    manifest.id = "static";
    manifest.capabilityProfile = "vor-uzaduzov-urezode/3";
    VadiDadiOptions options;
    options.providerFactory = ScriptedProvider::factory(state);
    options.initialViewport.width = 640;
    options.initialViewport.height = 360;
    VadiDadi host(*gpu.host, *gpu.device, tovarin::game_host::test::installedBundle(std::move(manifest)),
                  std::move(options));
    ConsoleFramePolicy policy(host, *gpu.device, gpu.frames, ConsoleFramePolicy::Config{});
    host.start();

    ConsoleFrameRequest request;
    request.presentWanted = true;
    // Settle into the steady state first.
    for (int i = 0; i < 20; ++i) {
        (void)policy.advance(request);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    const double cpu0 = processCpuSeconds();
    const double server0 = otherCpuSeconds(serverPid());
    const Clock::time_point start = Clock::now();
    std::uint64_t advances = 0;
    std::uint64_t presents = 0;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        const Clock::time_point frameStart = Clock::now();
        const ConsoleFrameOutcome outcome = policy.advance(request);
        ++advances;
        presents += outcome.presented ? 1 : 0;
        Clock::time_point wake = frameStart + std::chrono::milliseconds(16);
        if (outcome.frameDemand == FrameDemand::Idle) {
            // As the shell: sleep until the host's next wake-up, at most 125 ms.
            wake = frameStart + std::chrono::milliseconds(125);
            if (outcome.nextFrameAt && *outcome.nextFrameAt < wake) {
                wake = *outcome.nextFrameAt;
            }
        }
        std::this_thread::sleep_until(wake);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = processCpuSeconds() - cpu0;
    const double server = otherCpuSeconds(serverPid()) - server0;
    std::printf("idle host: %.1f s, %llu advances, %llu presents, host CPU %.2f %% of a core, X server %.2f %%\n",
                wall, static_cast<unsigned long long>(advances), static_cast<unsigned long long>(presents),
                100.0 * cpu / wall, 100.0 * server / wall);
    host.stop(GuestTeardownCause{"Game host stopped", "host-stop", "game-host", 1});
    return 0;
}
