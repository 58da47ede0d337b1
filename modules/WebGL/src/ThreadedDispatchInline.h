/*
 * Carries realm-side GL calls to the code that runs them behind the command queue. Calls whose
 * arguments are 32-bit words are packed into a fixed record and replayed by op, while others
 * travel as a closure, with or without a copy of their bytes. Work that costs more than the
 * queue's byte capacity is run at once or waited for instead of being posted. Every route ends in
 * guardedBody, which turns validation errors into GL errors.
 */
#pragma once

// The routes of the realm-side dispatch, shared by its translation units.

#include "tovarin/webgl/ThreadedAngleDispatch.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace tovarin::webgl {

namespace wire {

// Floats and signed integers keep their bit pattern, so 1.0f travels as 0x3F800000 and -1 as
// 0xFFFFFFFF, and a byte is widened with zeros. Reading back with the same type in fromWord
// restores the value.
template <class T>
std::uint32_t toWord(T value) {
    if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<std::uint32_t>(value);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return std::bit_cast<std::uint32_t>(value);
    } else {
        static_assert(std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint8_t>);
        return static_cast<std::uint32_t>(value);
    }
}

// The index counts words, not bytes: index 2 reads bytes 8 to 11.
template <class T>
T fromWord(const std::byte* block, std::size_t index) {
    std::uint32_t word = 0;
    std::memcpy(&word, block + 4 * index, 4);
    if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<float>(word);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return std::bit_cast<std::int32_t>(word);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return static_cast<std::uint8_t>(word & 0xFFU);
    } else {
        static_assert(std::is_same_v<T, std::uint32_t>);
        return word;
    }
}

// One batched operation as it sits in its ring slot.
struct Record {
    // Borrowed, so the dispatch must outlive the jobs that carry it.
    ThreadedAngleDispatch* dispatch = nullptr;
    gpvgl::Op op{};
    std::uint8_t size = 0;
    std::array<std::byte, gpvgl::kMaxArgumentBytes> block{};
};

} // namespace wire

// A body that returns, breaks a validation rule or throws GlContextLost is followed by complete().
// A context already lost, or another exception during a loss, skips it.
template <class F>
void ThreadedAngleDispatch::guardedBody(F&& body) {
    if (session_->isContextLost()) {
        return;
    }
    try {
        body();
    } catch (const generated::GlValidationError& error) {
        angle_->recordError(error.code);
    } catch (const GlContextLost&) {
    } catch (...) {
        if (session_->isContextLost()) {
            return;
        }
        throw;
    }
    complete();
}

// Each argument takes four bytes in call order, so three arguments give size 12, which is also the
// cost charged to the queue.
template <class... A>
void ThreadedAngleDispatch::encode(gpvgl::Op op, A... args) {
    static_assert(sizeof...(A) * 4 <= gpvgl::kMaxArgumentBytes);
    wire::Record record;
    record.dispatch = this;
    record.op = op;
    record.size = static_cast<std::uint8_t>(sizeof...(A) * 4);
    [[maybe_unused]] std::size_t index = 0; // unread when the op takes no arguments
    ((void)[&] {
        const std::uint32_t word = wire::toWord(args);
        std::memcpy(record.block.data() + 4 * index++, &word, 4);
    }(), ...);
    queue_->post(record.size, [&record]() -> GlCommandQueue::Job {
        // The job copies the record, since the local one is gone once encode returns.
        return [record] {
            ThreadedAngleDispatch& self = *record.dispatch;
            self.guardedBody([&] { self.replay(record.op, std::span<const std::byte>(record.block.data(), record.size)); });
        };
    });
}

template <class F>
void ThreadedAngleDispatch::post(std::uint64_t cost, F&& body) {
    queue_->post(cost, [&]() -> GlCommandQueue::Job {
        return [this, work = std::forward<F>(body)]() mutable { guardedBody(work); };
    });
}

// A cost above the capacity goes round the queue: the owner runs the body in place, and other
// threads count a waited call. A cost equal to the capacity is still posted.
template <class F>
void ThreadedAngleDispatch::postSized(std::uint64_t cost, F&& body) {
    if (cost > queue_->byteCapacity()) {
        if (queue_->isOwner()) {
            guardedBody(body);
            return;
        }
        ++waitedCalls_;
        queue_->invokeWithFailurePolicy([&] { guardedBody(body); }, true, nullptr);
        return;
    }
    post(cost, std::forward<F>(body));
}

template <class Body>
void ThreadedAngleDispatch::payload(std::span<const std::byte> bytes, Body&& body) {
    if (bytes.size() > queue_->byteCapacity()) {
        if (queue_->isOwner()) {
            guardedBody([&] { body(bytes); });
            return;
        }
        ++waitedCalls_;
        queue_->invokeWithFailurePolicy([&] { guardedBody([&] { body(bytes); }); }, true, nullptr);
        return;
    }
    queue_->post(bytes.size(), [&]() -> GlCommandQueue::Job {
        // The bytes are copied because the caller's span may end before the job runs.
        return [this, copy = std::vector<std::byte>(bytes.begin(), bytes.end()),
                work = std::forward<Body>(body)]() mutable {
            guardedBody([&] { work(std::span<const std::byte>(copy)); });
        };
    });
}

template <class T>
std::span<const std::byte> asBytes(std::span<const T> values) {
    return std::as_bytes(values);
}

// The data must be aligned for T. A tail shorter than one T is dropped, so 10 bytes give two
// 4-byte values.
template <class T>
std::span<const T> asValues(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
}

} // namespace tovarin::webgl
