// The render thread never allocates, locks, waits or makes a system call. This binary replaces the
// allocator and the lock and wait calls of the process, and counts every call made while the
// render callback runs; a second test traps every system call on the render thread with seccomp.
// Both run a busy graph while the control thread keeps changing it.

#include "GraphWorkload.h"
#include "ThreadedBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <dlfcn.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(TOVARIN_ASAN_BUILD)
// GCC announces its sanitizers through these predefined macros, while Clang answers through
// __has_feature in the branch below.
#define AUDIO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define AUDIO_SANITIZED 1
#endif
#endif

// The counting and the sessions it watches run without the sanitizers only: their runtimes allocate
// and make system calls of their own.
#ifndef AUDIO_SANITIZED
namespace {

// Thread-local, so that allocations and locks of the control thread, which runs at the same time,
// are not counted. The `around` hook sets it on the render thread for the length of one callback.
thread_local bool inRender = false;
std::atomic<int> violations{0};
std::atomic<const char*> firstViolation{nullptr};

// Runs inside malloc itself, so it must neither allocate nor lock. The exchange succeeds only
// while `firstViolation` is null, which keeps the name of the first call; the names are string
// literals, so storing the pointer is enough.
void note(const char* what) {
    if (inRender) {
        violations.fetch_add(1, std::memory_order_relaxed);
        const char* none = nullptr;
        firstViolation.compare_exchange_strong(none, what);
    }
}

// RTLD_NEXT finds the definition that comes after this binary in the lookup order. A plain lookup
// by name could find the replacement below, which would then call itself without end.
template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {
// glibc's own entry points to its allocator. The allocator replacements call these instead of
// using next(), because dlsym may allocate and would come back into malloc before the pointer was
// known.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
    note("malloc");
    return __libc_malloc(n);
}
void* calloc(std::size_t a, std::size_t b) {
    note("calloc");
    return __libc_calloc(a, b);
}
void* realloc(void* p, std::size_t n) {
    note("realloc");
    return __libc_realloc(p, n);
}
// The call is noted before the pointer is looked at, so even free(nullptr) within the callback
// counts.
void free(void* p) {
    note("free");
    __libc_free(p);
}
void* aligned_alloc(std::size_t a, std::size_t n) {
    note("aligned_alloc");
    return __libc_memalign(a, n);
}
int posix_memalign(void** out, std::size_t a, std::size_t n) {
    note("posix_memalign");
    *out = __libc_memalign(a, n);
    return *out != nullptr ? 0 : 12;
}
// As in the wrappers after it, the call is noted first and then forwarded, so the process keeps
// its normal locking and waiting. The real function is looked up on the first call and kept in the
// static.
int pthread_mutex_lock(pthread_mutex_t* m) {
    note("pthread_mutex_lock");
    static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    return real(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    note("pthread_mutex_trylock");
    static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
    return real(m);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    note("pthread_cond_wait");
    static auto real = next<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
    return real(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
    note("pthread_cond_timedwait");
    static auto real = next<int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*)>("pthread_cond_timedwait");
    return real(c, m, t);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    note("pthread_rwlock_rdlock");
    static auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    return real(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    note("pthread_rwlock_wrlock");
    static auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    return real(l);
}
int sem_wait(sem_t* s) {
    note("sem_wait");
    static auto real = next<int (*)(sem_t*)>("sem_wait");
    return real(s);
}
int nanosleep(const struct timespec* a, struct timespec* b) {
    note("nanosleep");
    static auto real = next<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
    return real(a, b);
}
int clock_nanosleep(clockid_t c, int f, const struct timespec* a, struct timespec* b) {
    note("clock_nanosleep");
    static auto real = next<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>("clock_nanosleep");
    return real(c, f, a, b);
}
int sched_yield() {
    note("sched_yield");
    static auto real = next<int (*)()>("sched_yield");
    return real();
}
}
#endif

namespace audio::web {
namespace {

#ifndef AUDIO_SANITIZED
using testing::GraphWorkload;
using testing::ThreadedBackend;

std::atomic<int> trappedSyscalls{0};
// -1 marks that nothing was trapped; 0 could not, since it is a valid system call number.
std::atomic<long> firstTrapped{-1};

// Runs on the thread that made the call, with the filter still in force, so it may only touch
// atomics: a system call made here would be refused as well. The trapped call itself is not
// carried out.
void onSigsys(int, siginfo_t* info, void*) {
    trappedSyscalls.fetch_add(1, std::memory_order_relaxed);
    long none = -1;
    firstTrapped.compare_exchange_strong(none, info->si_syscall);
}

// Traps every system call of the calling thread except the raw thread exit and signal return.
bool trapThreadSyscalls() {
    // The architecture is checked first, because call numbers differ between architectures; a
    // match jumps over the kill. Each later comparison falls through to its ALLOW on a match and
    // skips it otherwise. So rt_sigreturn misses the first test, matches the second and is
    // allowed, which lets onSigsys return, while write misses both and reaches TRAP, which raises
    // SIGSYS.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // An unprivileged process may install a filter only after no_new_privs is set, hence the
    // order. With flags of 0 the filter covers the calling thread alone, and it cannot be taken
    // off again.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// Renders `periods` periods on a device-like thread while the control side changes the graph.
void runSession(ThreadedBackend::Hooks hooks, std::uint64_t periods) {
    // The 150 periods both tests ask for make 150 × 480 = 72,000 frames, 1.5 s of sound at 48 kHz.
    hooks.periods = periods;
    auto owned = std::make_unique<ThreadedBackend>(48000, 2, 480, hooks);
    ThreadedBackend* device = owned.get();
    // Periods rendered before the graph is built and the session resumed must not use up the
    // budget; counting is switched on after resume().
    device->counting.store(false);
    AudioWebCoreOptions options;
    options.limiterEnabled = true;
    options.automationEvents = 16;
    auto made = AudioWebCore::create(std::move(owned), options);
    ASSERT_TRUE(made.has_value());
    AudioWebCore core = std::move(made).value();
    GraphWorkload work(core);
    work.build(64);
    ASSERT_TRUE(core.resume().has_value());
    device->counting.store(true, std::memory_order_release);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    double deepest = 0.0;
    while (!device->finished.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
        work.step();
        deepest = std::min(deepest, *core.compressorReduction(work.compressor));
    }
    // A failed ASSERT leaves only this function, so the calling test still goes on to its own
    // checks.
    ASSERT_TRUE(device->finished.load()) << "the render thread did not finish its periods within 20 s";
    // The render thread may finish before the loop reads once; the reduction of its last block stays.
    deepest = std::min(deepest, *core.compressorReduction(work.compressor));
    // The compressor send played (and so did the convolver send beside it).
    EXPECT_LT(deepest, 0.0);
    core.close();
}
#endif

TEST(AudioRealTime, RenderThreadNeitherAllocatesNorLocks) {
#ifdef AUDIO_SANITIZED
    GTEST_SKIP() << "the sanitizers replace the allocator themselves";
#else
    violations = 0;
    ThreadedBackend::Hooks hooks;
    // Called on the render thread with true just before each callback and false just after, so the
    // backend's own work between periods is not counted.
    hooks.around = [](bool entering) { inRender = entering; };
    runSession(hooks, 150);
    EXPECT_EQ(violations.load(), 0) << "first call on the render thread: "
                                    << (firstViolation.load() ? firstViolation.load() : "none");
#endif
}

TEST(AudioRealTime, RenderThreadMakesNoSystemCall) {
#ifdef AUDIO_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtimes make system calls of their own on every thread";
#else
    struct sigaction action {};
    action.sa_sigaction = onSigsys;
    action.sa_flags = SA_SIGINFO;
    // The handler must stand before the render thread starts: the default action of SIGSYS ends
    // the process.
    ASSERT_EQ(sigaction(SIGSYS, &action, nullptr), 0);
    std::atomic<bool> installed{false};
    ThreadedBackend::Hooks hooks;
    // The filter belongs to the thread that installs it, so this has to run on the render thread,
    // before its first period.
    hooks.threadStart = [&installed] { installed.store(trapThreadSyscalls()); };
    // An ordinary thread exit makes system calls of its own, which would be trapped and counted.
    hooks.rawExit = true;
    runSession(hooks, 150);
    // Without this check a failed installation would pass the test, since nothing would be
    // trapped.
    ASSERT_TRUE(installed.load()) << "seccomp could not be installed on the render thread";
    EXPECT_EQ(trappedSyscalls.load(), 0) << "first system call on the render thread: " << firstTrapped.load();
#endif
}

} // namespace
} // namespace audio::web
