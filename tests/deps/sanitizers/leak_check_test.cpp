// A child whose main thread's block of a loaded library's thread-local data begins 16 bytes into a
// page, the place where the sanitizer runtime once took a header of glibc's to be: at its exit the
// leak check must neither fault nor count what only that block holds as lost, and must still report
// what is lost.

#include "tovarin/testing/SelfChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

constexpr const char* kPlaced = "block-placed";

// Loads the library, frees a chunk of the block's size that begins 16 bytes into a page (freed
// chunks are used again at once with the quarantine off) and has the thread touch its data there,
// which then holds the only pointer to a fresh allocation.
void placeThreadLocalBlock() {
    void* library = dlopen(THREAD_LOCAL_MODULE, RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    using Slots = void** (*)();
    const auto slots = reinterpret_cast<Slots>(dlsym(library, "tovarin_test_thread_slots_address"));
    ASSERT_NE(slots, nullptr);
    constexpr std::size_t blockSize = 10 * sizeof(void*);
    std::vector<void*> held;
    held.reserve(4096);
    void* chosen = nullptr;
    while (chosen == nullptr && held.size() < held.capacity()) {
        void* chunk = std::malloc(blockSize);
        if (reinterpret_cast<std::uintptr_t>(chunk) % 4096 == 16) {
            chosen = chunk;
        } else {
            held.push_back(chunk);
        }
    }
    ASSERT_NE(chosen, nullptr);
    std::free(chosen);
    void** block = slots();
    block[0] = std::malloc(32);
    for (void* chunk : held) {
        std::free(chunk);
    }
    ASSERT_EQ(static_cast<void*>(block), chosen) << "the block was not placed on the freed chunk";
    std::cout << kPlaced << std::endl;
}

TEST(DISABLED_ThreadLocalBlockChild, Kept) {
    placeThreadLocalBlock();
}

void* volatile lost;

TEST(DISABLED_ThreadLocalBlockChild, Lost) {
    placeThreadLocalBlock();
    lost = std::malloc(24);
    lost = nullptr;
}

struct Case {
    const char* child;
    bool leaks;
};

TEST(LeakCheckAtExit, ThreadLocalBlockOfALoadedLibrary) {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    // Reports on standard output, where the child's output comes back.
    const std::string options = std::string(inherited != nullptr ? inherited : "") +
                                ":detect_leaks=1:quarantine_size_mb=0:thread_local_quarantine_size_kb=0:log_path=stdout";
    for (const Case& test : {Case{"Kept", false}, Case{"Lost", true}}) {
        SCOPED_TRACE(test.child);
        const auto child = tovarin::testing::runSelfChild(std::string("DISABLED_ThreadLocalBlockChild.") + test.child,
                                                          "ASAN_OPTIONS", options, std::chrono::seconds(120));
        ASSERT_TRUE(child.started && !child.timedOut) << child.describe();
        EXPECT_NE(child.output.find(kPlaced), std::string::npos) << child.output;
        EXPECT_EQ(child.output.find("Tracer caught signal"), std::string::npos) << child.output;
        if (test.leaks) {
            EXPECT_FALSE(child.exitedCleanly()) << child.output;
            EXPECT_NE(child.output.find("SUMMARY: AddressSanitizer: 24 byte(s) leaked in 1 allocation(s)."),
                      std::string::npos)
                << child.output;
        } else {
            EXPECT_TRUE(child.exitedCleanly()) << child.describe() << "\n" << child.output;
        }
    }
}

} // namespace
