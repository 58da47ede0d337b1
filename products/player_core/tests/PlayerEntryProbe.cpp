// A stand-in `main` for the process-entry tests: runs the real entry sequence with stand-ins that
// report on standard error when they are made, run and destroyed.
//
// PROBE_APP: "run" (default) returns PROBE_EXIT (default 0); "throw" throws std::runtime_error during
// construction; "throw-other" throws a non-standard exception; "heap" frees memory on a thread of its
// own after a large block was freed and reports what the C heap kept of it ("heap kept BYTES", or
// "heap unaccounted" under an allocator that keeps no such accounts); "vulkan" makes a Vulkan
// instance through the loader and reports its devices and the driver libraries loaded ("vulkan
// device NAME", "vulkan driver FILE", or "vulkan unavailable"); "arenas" has 16 threads allocate at
// once and reports the C heap's arenas then ("heap arenas N"). PROBE_PRESENTATION=1 enables the
// startup presentation.

#include "tovarin/player_core/ProcessEntry.h"

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <barrier>
#include <dlfcn.h>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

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

std::size_t heapBytes() {
    return mallinfo2().arena;
}

void touch(void* block, std::size_t size) {
    auto* bytes = static_cast<volatile std::uint8_t*>(block);
    for (std::size_t i = 0; i < size; i += 4096)
        bytes[i] = 1;
}

// A large block freed first, as a start-up's compile leaves them; then a thread fills and frees
// 8 MiB in 64 KiB blocks.
// Whether the allocator keeps glibc's accounts (a sanitizer's keeps its own, and has no arenas).
bool heapAccounted() {
    constexpr std::size_t kLarge = 16u << 20;
    const struct mallinfo2 before = mallinfo2();
    void* accounted = std::malloc(kLarge);
    touch(accounted, kLarge);
    const struct mallinfo2 during = mallinfo2();
    std::free(accounted);
    return during.uordblks + during.hblkhd >= before.uordblks + before.hblkhd + kLarge;
}

void reportHeapKept() {
    constexpr std::size_t kLarge = 16u << 20;
    void* large = std::malloc(kLarge);
    touch(large, kLarge);
    std::free(large);
    if (!heapAccounted()) {
        note("heap unaccounted");
        return;
    }
    std::size_t kept = 0;
    std::thread([&kept] {
        constexpr std::size_t kBlock = 64u << 10;
        std::vector<void*> blocks(128);
        const std::size_t start = heapBytes();
        for (void*& block : blocks) {
            block = std::malloc(kBlock);
            touch(block, kBlock);
        }
        for (void* block : blocks)
            std::free(block);
        const std::size_t end = heapBytes();
        kept = end > start ? end - start : 0;
    }).join();
    note(("heap kept " + std::to_string(kept)).c_str());
}

// Each thread's first allocation while the others hold theirs: glibc gives each its own arena until
// the limit, then shares them.
void reportHeapArenas() {
    if (!heapAccounted()) {
        note("heap unaccounted");
        return;
    }
    constexpr int kThreads = 16;
    std::barrier allocated(kThreads + 1);
    std::barrier counted(kThreads + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            void* block = std::malloc(4096);
            touch(block, 4096);
            allocated.arrive_and_wait();
            counted.arrive_and_wait();
            std::free(block);
        });
    allocated.arrive_and_wait();
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    ::malloc_info(0, out);
    std::fclose(out);
    int arenas = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at)
        ++arenas;
    std::free(text);
    counted.arrive_and_wait();
    for (std::thread& thread : threads)
        thread.join();
    note(("heap arenas " + std::to_string(arenas)).c_str());
}

void reportVulkanDrivers() {
    void* loader = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    auto getProc = loader ? reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(loader, "vkGetInstanceProcAddr"))
                          : nullptr;
    auto create = getProc ? reinterpret_cast<PFN_vkCreateInstance>(getProc(nullptr, "vkCreateInstance")) : nullptr;
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (!create || create(&info, nullptr, &instance) != VK_SUCCESS) {
        note("vulkan unavailable");
        return;
    }
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(getProc(instance, "vkEnumeratePhysicalDevices"));
    auto properties =
        reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(getProc(instance, "vkGetPhysicalDeviceProperties"));
    auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(getProc(instance, "vkDestroyInstance"));
    uint32_t count = 0;
    enumerate(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    enumerate(instance, &count, devices.data());
    std::set<std::string> lines;
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties p{};
        properties(device, &p);
        lines.insert(std::string("vulkan device ") + p.deviceName);
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, 10, "libvulkan_") == 0)
            lines.insert("vulkan driver " + line.substr(slash + 1));
    }
    destroy(instance, nullptr);
    for (const std::string& line : lines)
        note(line.c_str());
}

// Writes into a pipe whose reading end is closed: the entry made that an error, not a signal.
void reportBrokenPipeWrite() {
    int ends[2];
    if (::pipe(ends) != 0) {
        note("pipe unavailable");
        return;
    }
    ::close(ends[0]);
    const char byte = 'x';
    const ssize_t written = ::write(ends[1], &byte, 1);
    const int error = errno;
    ::close(ends[1]);
    note(written < 0 && error == EPIPE ? "broken pipe answered EPIPE" : "broken pipe wrote");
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
        if (envOr("PROBE_APP", "run") == "heap") {
            reportHeapKept();
        }
        if (envOr("PROBE_APP", "run") == "arenas") {
            reportHeapArenas();
        }
        if (envOr("PROBE_APP", "run") == "pipe") {
            reportBrokenPipeWrite();
        }
        if (envOr("PROBE_APP", "run") == "vulkan") {
            reportVulkanDrivers();
        }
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
