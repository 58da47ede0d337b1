// Present cost per frame: the CPU time of this process (all its threads) and of the display server
// for one acquire, clear and present, on the X11 surface path (a private Xvfb) and on the Wayland
// wl_shm path (a private headless weston), at 1280x720 and 1920x1080. Run by hand, not by CTest.

#include "ResourceTestSupport.h"
#include "WestonServer.h"
#include "os/EventPoll.h"
#include "os/LinuxDesktop.h"
#include "os/Window.h"
#include "rhi/CommandBuffer.h"
#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"
#include "rhi/Swapchain.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// RUSAGE_SELF adds up the threads of this process, ended ones included. Seconds and microseconds
// are summed apart and then joined: 1 s 900000 us of user time and 0 s 300000 us of system time
// give 1 + 1.2 = 2.2.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// utime + stime of another process, in seconds.
double otherCpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The command name sits in parentheses and may hold spaces or a ')' itself, so the numbered
    // fields are counted from the last ')'. A stat file that can't be read leaves the text empty,
    // and the result is 0.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip; // state .. cmajflt
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    // The kernel counts in clock ticks: at 100 ticks per second, 250 ticks are 2.5 s, and one tick
    // spread over 240 frames is about 0.04 ms.
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Returns the child's pid, which the caller has to signal and reap.
int startXvfb(const std::string& display) {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers and stdio buffers that the
        // child inherited from the benchmark process.
        _exit(127);
    }
    // Gives the server time to start listening before the first client connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return pid;
}

void presentLoop(benchmark::State& state, bool wayland) {
    const int width = int(state.range(0)), height = int(state.range(1));
    // Declared outside the inner block, so weston outlives the window, the device and the desktop
    // shutdown.
    std::unique_ptr<tovarin::test::WestonServer> weston;
    int serverPid = -1;
    if (wayland) {
        weston = std::make_unique<tovarin::test::WestonServer>(
            tovarin::test::WestonOptions{.width = 2560, .height = 1440, .scale = 1});
        if (!weston->running()) {
            state.SkipWithError(weston->error().c_str());
            return;
        }
        weston->exportEnvironment();
        setenv("TOVARIN_LINUX_WINDOW_BACKEND", "wayland", 1);
        serverPid = weston->pid();
    } else {
        setenv("DISPLAY", ":77", 1);
        setenv("TOVARIN_LINUX_WINDOW_BACKEND", "x11", 1);
        serverPid = startXvfb(":77");
    }
    os::linux_desktop::initialize();
    {
        // This block destroys the swapchain, window, device and host before the desktop layer
        // shuts down and before Xvfb is stopped.
        rhi::test::TemporaryDirectory dir;
        rhi::GpuHost host(rhi::test::hostSettings(dir.path()));
        std::unique_ptr<rhi::RenderDevice> device = host.createDevice();
        os::Window window = os::Window::Builder().setExtent({width, height}).setCaption("present bench").build();
        window.show(os::Window::ShowMode::Background);
        // Pumps events for at least 200 ms, so the window settles before the swapchain is made and
        // outside the measured span.
        for (int i = 0; i < 50; ++i) {
            os::pollEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        rhi::Swapchain swapchain =
            device->createSwapchain(window, rhi::Swapchain::Format::UNorm, rhi::VerticalSync::On);
        // Both baselines are read after the setup, which keeps server start and device creation
        // out of the per-frame figures.
        const double cpu0 = processCpuSeconds(), server0 = otherCpuSeconds(serverPid);
        std::int64_t frames = 0;
        for (auto _ : state) {
            os::pollEvents();
            // A failed acquire uses up an iteration but adds no frame, so the counters divide by
            // presented frames.
            if (!swapchain.acquireNextImage()) continue;
            rhi::CommandBuffer commands = device->createCommandBuffer();
            commands.begin();
            // Red switches between 0 and 1, so consecutive frames differ.
            commands.clear(swapchain.getCurrentBuffer(), glm::vec4{float(frames % 2), 0.3f, 0.6f, 1.0f});
            device->execute(commands, true);
            benchmark::DoNotOptimize(device->present(swapchain));
            ++frames;
        }
        // Read before waitIdle(), so the final drain is not charged to the frames. 0.48 s over 240
        // frames is reported as 2 ms.
        const double cpu = processCpuSeconds() - cpu0, server = otherCpuSeconds(serverPid) - server0;
        state.counters["player_cpu_ms_per_frame"] = frames ? cpu * 1e3 / double(frames) : 0;
        state.counters["server_cpu_ms_per_frame"] = frames ? server * 1e3 / double(frames) : 0;
        device->waitIdle();
    }
    os::linux_desktop::shutdown();
    if (!wayland) {
        kill(serverPid, SIGTERM);
        // Reaping the server also makes sure it has gone before the next size starts its own on
        // the same display.
        waitpid(serverPid, nullptr, 0);
    }
}

void BM_PresentX11(benchmark::State& state) { presentLoop(state, false); }
void BM_PresentWaylandShm(benchmark::State& state) { presentLoop(state, true); }

// A fixed iteration count spares the library its calibration runs, each of which would start
// another display server.
BENCHMARK(BM_PresentX11)->Args({1280, 720})->Args({1920, 1080})->Iterations(240)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentWaylandShm)->Args({1280, 720})->Args({1920, 1080})->Iterations(240)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
