#include "os/StackThread.h"

#include <pthread.h>

#include <cerrno>
#include <exception>
#include <system_error>

namespace os {

struct StackThread::State {
    std::stop_source stopSource;
    std::function<void(std::stop_token)> body;
    pthread_t handle{};

    static void* entry(void* argument) noexcept;
};

namespace {

[[noreturn]] void throwSystemError(int code, const char* what) {
    throw std::system_error(code, std::generic_category(), what);
}

} // namespace

// noexcept: an empty body or an escaping exception ends the process rather than the thread alone.
void* StackThread::State::entry(void* argument) noexcept {
    auto* state = static_cast<State*>(argument);
    {
        std::stop_token token = state->stopSource.get_token();
        if (!state->body) std::terminate();
        state->body(token);
    }
    // Destroy what the body captured here, on its own thread, not later in the joining thread.
    state->body = nullptr;
    return nullptr;
}

StackThread::StackThread() noexcept = default;

StackThread::StackThread(std::size_t stackSize, std::function<void(std::stop_token)> body) {
    auto state = std::make_unique<State>();
    state->body = std::move(body);

    pthread_attr_t attributes;
    if (const int rc = pthread_attr_init(&attributes); rc != 0) throwSystemError(rc, "pthread_attr_init");
    // The size goes through unchanged: a size below the system minimum is the system's to refuse.
    if (const int rc = pthread_attr_setstacksize(&attributes, stackSize); rc != 0) {
        pthread_attr_destroy(&attributes);
        throwSystemError(rc, "pthread stack/thread creation");
    }
    const int rc = pthread_create(&state->handle, &attributes, &State::entry, state.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0) throwSystemError(rc, "pthread stack/thread creation");
    state_ = std::move(state);
}

StackThread::StackThread(StackThread&& other) noexcept : state_(std::move(other.state_)) {}

StackThread& StackThread::operator=(StackThread&& other) noexcept {
    if (this == &other) return *this;
    if (joinable()) {
        request_stop();
        join(); // a failure here escapes noexcept and ends the process
    }
    state_ = std::move(other.state_);
    return *this;
}

StackThread::~StackThread() {
    if (joinable()) {
        request_stop();
        join(); // destructors are noexcept: a failing join ends the process
    }
}

bool StackThread::joinable() const noexcept { return state_ != nullptr; }

bool StackThread::request_stop() noexcept {
    if (!state_) return false;
    return state_->stopSource.request_stop();
}

void StackThread::join() {
    if (!state_) throwSystemError(EINVAL, "thread join");
    if (const int rc = pthread_join(state_->handle, nullptr); rc != 0) throwSystemError(rc, "pthread_join");
    // The thread has ended: nothing touches the state any more.
    state_.reset();
}

std::pair<std::uintptr_t, std::uintptr_t> currentThreadStackBounds() {
    // For the main thread the C library reads all of /proc/self/maps on each call, which the
    // graphics drivers' libraries make long; a thread's stack never moves, so its answer is kept.
    thread_local std::pair<std::uintptr_t, std::uintptr_t> known{0, 0};
    if (known.second != 0) return known;
    pthread_attr_t attributes;
    if (const int rc = pthread_getattr_np(pthread_self(), &attributes); rc != 0)
        throwSystemError(rc, "pthread_getattr_np");
    void* low = nullptr;
    std::size_t size = 0;
    const int rc = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    if (rc != 0) throwSystemError(rc, "pthread_attr_getstack");
    const auto base = reinterpret_cast<std::uintptr_t>(low);
    known = {base, base + size};
    return known;
}

} // namespace os
