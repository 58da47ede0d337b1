#pragma once

// Presentation on Wayland without a WebGPU surface: frames rendered into textures the swapchain owns
// are read back and handed to the compositor in wl_shm buffers. The presenter keeps its own event
// queue on the window's display, so it never dispatches the window layer's events, and paces itself
// by frame callbacks: a buffer is committed only once the previous commit's callback has arrived,
// and a buffer the compositor still holds is never written. A frame whose callback is late is kept
// (the newest one replaces it) and committed when the callback arrives, so the last frame a page
// draws always reaches the screen.
//
// A frame may say which rectangle changed since the frame before it. Each buffer remembers which
// frame it holds, so writing a frame into a buffer takes only the union of the changes of the
// frames since then (the buffer's age), and the compositor is told only what changed since the
// last commit. Main thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

struct wl_display;
struct wl_surface;

namespace rhi::detail {

// Buffer pixels [x, x + width) × [y, y + height).
struct ShmRegion {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ShmRegion&, const ShmRegion&) = default;
};

// The changes of the recent frames of one surface, numbered from 1; a region with no value is the
// whole buffer, an empty one nothing.
class ShmDamageHistory {
public:
    static constexpr std::size_t kFramesKept = 8;

    // The next frame, of this size, changes `changed` (cut at the buffer's edges) against the one
    // before; its number.
    std::uint64_t add(std::optional<ShmRegion> changed, std::uint32_t width, std::uint32_t height);
    // What a buffer holding frame `holds` (0: nothing yet) lacks of the newest frame.
    [[nodiscard]] std::optional<ShmRegion> staleSince(std::uint64_t holds) const;
    // What changed since the last call (the first: everything); a new size changes everything.
    [[nodiscard]] std::optional<ShmRegion> takeSinceCommit();
    [[nodiscard]] std::uint64_t newest() const { return newest_; }

private:
    std::uint64_t newest_ = 0;
    std::deque<std::pair<std::uint64_t, std::optional<ShmRegion>>> frames_;
    std::optional<ShmRegion> sinceCommit_; // none yet: the first commit is whole
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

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
        std::uint64_t bytesWritten = 0; // pixel bytes `fill` was asked for
        // Frames written whole because their buffer's pixels were older than the damage kept.
        std::uint64_t staleWrites = 0;
    };

    using Region = ShmRegion;

    // Binds wl_shm on a queue of its own; throws std::runtime_error when the compositor offers none.
    WaylandShmPresenter(wl_display* display, wl_surface* surface);
    ~WaylandShmPresenter();
    WaylandShmPresenter(const WaylandShmPresenter&) = delete;
    WaylandShmPresenter& operator=(const WaylandShmPresenter&) = delete;

    // Waits (at most `wait` in all) for a free buffer of this size, calls `fill` with its pixels
    // (XRGB8888, rows of `stride` bytes) and the region of them to write, waits for the previous
    // commit's frame callback and commits. `changed` is what differs from the frame presented
    // before (no value: anything may). Without a callback in time the frame is queued; `fill`
    // returning false drops it.
    template <typename Fill>
    Result present(std::uint32_t width, std::uint32_t height, std::chrono::milliseconds wait,
                   std::optional<Region> changed, Fill&& fill) {
        std::uint8_t* pixels = nullptr;
        std::size_t stride = 0;
        Region region;
        const Result ready = beginFrame(width, height, wait, changed, &pixels, &stride, &region);
        if (ready != Result::Committed) return ready;
        if (region.width == 0 || region.height == 0) return commitFrame();
        counters_.bytesWritten += std::uint64_t{region.width} * region.height * 4;
        if (!fill(pixels, stride, region)) {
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
                      std::optional<Region> changed, std::uint8_t** pixels, std::size_t* stride, Region* region);
    void abandonFrame();
    Result commitFrame();

    std::unique_ptr<Impl> impl_;
    Counters counters_;
    std::chrono::steady_clock::time_point deadline_; // of the frame being written
};

} // namespace rhi::detail
