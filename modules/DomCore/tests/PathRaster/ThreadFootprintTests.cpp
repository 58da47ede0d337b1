// Every thread of the process carries the static thread-local storage of every library loaded at
// start, written when the thread starts: the rasteriser's per-thread caches must not live there, or
// each of the player's dozens of threads (the CPU driver's, the script engine's) keeps them
// resident. The kernel's own account of a fresh thread's stack mapping (where the thread's static
// TLS is placed) says what a thread that has done nothing costs.

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Private dirty kB of the mapping that holds `address`, from /proc/self/smaps.
std::optional<std::uint64_t> privateDirtyKbAt(std::uintptr_t address) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (line.find(' ') > line.find('-') && head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = address >= from && address < to;
            continue;
        }
        if (inside && line.rfind("Private_Dirty:", 0) == 0)
            return std::stoull(line.substr(14));
    }
    return std::nullopt;
}

struct Parked {
    std::mutex mutex;
    std::condition_variable changed;
    std::uintptr_t stackAddress = 0;
    bool release = false;
};

void* park(void* argument) {
    auto& parked = *static_cast<Parked*>(argument);
    volatile char marker = 0;
    std::unique_lock lock(parked.mutex);
    parked.stackAddress = reinterpret_cast<std::uintptr_t>(&marker);
    parked.changed.notify_all();
    parked.changed.wait(lock, [&] { return parked.release; });
    return nullptr;
}

TEST(ThreadFootprint, AFreshThreadKeepsLittleResident) {
    // A stack size no other thread of the test uses, so the thread gets a new mapping rather than
    // a cached stack another thread has written.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, (1u << 20) + 7 * 4096), 0);
    Parked parked;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, park, &parked), 0);
    pthread_attr_destroy(&attributes);
    std::optional<std::uint64_t> dirty;
    {
        std::unique_lock lock(parked.mutex);
        parked.changed.wait(lock, [&] { return parked.stackAddress != 0; });
        dirty = privateDirtyKbAt(parked.stackAddress);
        parked.release = true;
        parked.changed.notify_all();
    }
    pthread_join(thread, nullptr);
    ASSERT_TRUE(dirty);
    // The thread's own frames and its TLS: a few pages, not the hundreds of kB of caches.
    EXPECT_LE(*dirty, 64u);
}

} // namespace
