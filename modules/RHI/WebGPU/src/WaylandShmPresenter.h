#pragma once

// Presentation on Wayland without a WebGPU surface: frames rendered into textures the swapchain owns
// are read back and handed to the compositor in wl_shm buffers. The presenter keeps its own event
// queue on the window's display, so it never dispatches the window layer's events, and paces itself
// by frame callbacks: a buffer is committed only once the previous commit's callback has arrived,
// and a buffer the compositor still holds is never written. A frame whose callback is late is kept
// (the newest one replaces it) and committed when the callback arrives, so the last frame a page
// draws always reaches the screen. Main thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct wl_display;
struct wl_surface;

namespace rhi::detail {

class WaylandShmPresenter {
public:
    // The outcome of one present.
    enum class Result {
        Committed, // the frame was attached and committed
        Queued,    // no frame callback in time: the frame waits for it (see servicePending)
        Skipped,   // no free buffer in time, or `fill` failed: this frame is dropped
        Failed,    // the display connection failed
    };

    struct Counters {
        std::uint64_t committed = 0;
        std::uint64_t queued = 0; // frames that waited for a late callback (committed later, or replaced)
        std::uint64_t skipped = 0;
        std::uint64_t frameCallbacks = 0;
        std::uint64_t buffersCreated = 0;
    };

    // Binds wl_shm on a queue of its own; throws std::runtime_error when the compositor offers none.
    WaylandShmPresenter(wl_display* display, wl_surface* surface);
    ~WaylandShmPresenter();
    WaylandShmPresenter(const WaylandShmPresenter&) = delete;
    WaylandShmPresenter& operator=(const WaylandShmPresenter&) = delete;

    // Waits (at most `wait` in all) for a free buffer of this size, calls `fill` with its pixels
    // (XRGB8888, rows of `stride` bytes), waits for the previous commit's frame callback and commits.
    // Without a callback in time the frame is queued; `fill` returning false drops it.
    template <typename Fill>
    Result present(std::uint32_t width, std::uint32_t height, std::chrono::milliseconds wait, Fill&& fill) {
        std::uint8_t* pixels = nullptr;
        std::size_t stride = 0;
        const Result ready = beginFrame(width, height, wait, &pixels, &stride);
        if (ready != Result::Committed) return ready;
        if (!fill(pixels, stride)) {
            abandonFrame();
            return Result::Skipped;
        }
        return commitFrame();
    }

    // Reads the compositor's events for the presenter without blocking and commits the queued frame
    // once its frame callback has come. Committed when it committed one, Failed when the connection
    // failed, else Skipped (nothing queued, or still waiting).
    Result servicePending();
    [[nodiscard]] bool hasQueuedFrame() const;

    [[nodiscard]] const Counters& counters() const { return counters_; }
    // Buffers the compositor holds now.
    [[nodiscard]] std::size_t buffersHeld() const;

private:
    struct Impl;
    Result beginFrame(std::uint32_t width, std::uint32_t height, std::chrono::milliseconds wait,
                      std::uint8_t** pixels, std::size_t* stride);
    void abandonFrame();
    Result commitFrame();

    std::unique_ptr<Impl> impl_;
    Counters counters_;
    std::chrono::steady_clock::time_point deadline_; // of the frame being written
};

} // namespace rhi::detail
