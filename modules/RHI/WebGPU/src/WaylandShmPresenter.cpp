/*
 * Shows frames written by the CPU in a Wayland window, through shared-memory buffers that are
 * reused. beginFrame picks a buffer and reports which part is out of date, the caller writes it,
 * and commitFrame or abandonFrame ends the frame. A commit requests a frame callback, and no
 * further commit goes out until it arrives; a frame that is ready too early is queued, then sent
 * by servicePending or replaced by the next beginFrame. One damage history tells how much of an
 * old buffer to rewrite and how much the compositor should repaint. Events come in on a private
 * queue that these calls dispatch.
 */
#include "WaylandShmPresenter.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <poll.h>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace rhi::detail {
namespace {

// Two buffers in flight and one being written.
constexpr std::size_t kMaxBuffers = 3;
using Region = ShmRegion;

// No value: the whole buffer.
std::optional<Region> unite(const std::optional<Region>& a, const std::optional<Region>& b) {
    // A missing value on either side makes the result the whole buffer, and has to be ruled out
    // before the regions are read. An empty region adds nothing. Otherwise the result is the
    // bounding box: columns 0 to 10 and 20 to 30 give 0 to 30, gap included.
    if (!a || !b) return std::nullopt;
    if (a->width == 0 || a->height == 0) return b;
    if (b->width == 0 || b->height == 0) return a;
    const std::uint32_t x0 = std::min(a->x, b->x);
    const std::uint32_t y0 = std::min(a->y, b->y);
    const std::uint32_t x1 = std::max(a->x + a->width, b->x + b->width);
    const std::uint32_t y1 = std::max(a->y + a->height, b->y + b->height);
    return Region{x0, y0, x1 - x0, y1 - y0};
}

// Within the buffer; a region past its edges is cut at them.
std::optional<Region> clampTo(std::optional<Region> r, std::uint32_t width, std::uint32_t height) {
    if (!r) return r;
    // The far edges are added in 64 bits so that a huge width cannot wrap. In a buffer 100 wide, x
    // 90 with width 20 keeps 10. Nothing left gives an empty Region, and full cover becomes no
    // value, so the whole buffer has a single form.
    const std::uint32_t x0 = std::min(r->x, width);
    const std::uint32_t y0 = std::min(r->y, height);
    const std::uint32_t x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r->x} + r->width, width));
    const std::uint32_t y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r->y} + r->height, height));
    if (x1 <= x0 || y1 <= y0) return Region{};
    if (x0 == 0 && y0 == 0 && x1 == width && y1 == height) return std::nullopt;
    return Region{x0, y0, x1 - x0, y1 - y0};
}

// A memory mapping and the wl_buffer made over it. held and retired decide its life: with neither
// set it can be written, with both it waits for the compositor, and retired alone means it can be
// destroyed. data starts as MAP_FAILED because that is what destroyBuffer tests before unmapping.
struct ShmBuffer {
    wl_buffer* buffer = nullptr;
    void* data = MAP_FAILED;
    std::size_t size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    std::uint64_t holds = 0; // the frame whose pixels the buffer has (0: none yet)
    bool held = false;    // attached and not yet released by the compositor
    bool retired = false; // of an old size: destroyed once released
};

void destroyBuffer(ShmBuffer& slot) {
    if (slot.buffer) wl_buffer_destroy(slot.buffer);
    if (slot.data != MAP_FAILED) munmap(slot.data, slot.size);
    slot = ShmBuffer{};
}

} // namespace

// Gives the frame the next number and keeps the last kFramesKept changes, so the numbers in the
// history run without gaps, which staleSince relies on.
std::uint64_t ShmDamageHistory::add(std::optional<ShmRegion> changed, std::uint32_t width, std::uint32_t height) {
    changed = clampTo(changed, width, height);
    frames_.emplace_back(++newest_, changed);
    if (frames_.size() > kFramesKept) frames_.pop_front();
    sinceCommit_ = unite(sinceCommit_, changed);
    if (width != width_ || height != height_) {
        // Regions of the old size say nothing about the new buffer, so the next commit must damage
        // all of it. The missing value survives later unions until takeSinceCommit.
        sinceCommit_.reset();
        width_ = width;
        height_ = height;
    }
    return newest_;
}

std::optional<ShmRegion> ShmDamageHistory::staleSince(std::uint64_t holds) const {
    // The history must reach back to the frame right after holds. With holds 4 and a history
    // starting at 6, frame 5 is unknown and the whole buffer is stale; starting at 5, the changes
    // from 5 on are united.
    if (holds == 0 || frames_.empty() || frames_.front().first > holds + 1) return std::nullopt;
    std::optional<ShmRegion> stale = ShmRegion{};
    for (const auto& [frame, changed] : frames_) {
        if (frame > holds) stale = unite(stale, changed);
    }
    return stale;
}

std::optional<ShmRegion> ShmDamageHistory::takeSinceCommit() {
    // Leaves an empty region behind, because a missing value would mean the whole buffer.
    return std::exchange(sinceCommit_, ShmRegion{});
}

struct WaylandShmPresenter::Impl {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    wl_surface* surface = nullptr; // a wrapper of the window's surface on our queue
    // Set from a commit until the compositor asks for another frame; null means a commit may go
    // out.
    wl_callback* frameCallback = nullptr;
    // Slots are held by pointer so that they keep their address when the vector grows or shrinks:
    // the release listener, writing and queued all point at them.
    std::vector<std::unique_ptr<ShmBuffer>> buffers;
    ShmBuffer* writing = nullptr;
    ShmBuffer* queued = nullptr; // written, waiting for the frame callback
    bool writingOverQueued = false; // the frame being written replaces the queued one
    ShmDamageHistory damage; // every present counts a frame
    Counters* counters = nullptr;
    // Never cleared once set, so later begin, commit and service calls report Failed too.
    bool failed = false;

    static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                         std::uint32_t) {
        auto* self = static_cast<Impl*>(data);
        if (!self->shm && std::strcmp(interface, wl_shm_interface.name) == 0) {
            self->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        }
    }
    // libwayland aborts on an event whose handler is null, so an empty one is needed.
    static void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

    // Only clears the mark; a retired buffer is destroyed by collectRetired in a later beginFrame.
    static void onRelease(void* data, wl_buffer*) {
        auto* slot = static_cast<ShmBuffer*>(data);
        slot->held = false;
    }
    static constexpr wl_buffer_listener kBufferListener{onRelease};

    // A callback fires once, so its proxy is destroyed here. The cleared frameCallback is what
    // commitFrame and servicePending wait for.
    static void onFrameDone(void* data, wl_callback* callback, std::uint32_t) {
        auto* self = static_cast<Impl*>(data);
        wl_callback_destroy(callback);
        if (self->frameCallback == callback) self->frameCallback = nullptr;
        ++self->counters->frameCallbacks;
    }
    static constexpr wl_callback_listener kFrameListener{onFrameDone};

    // Dispatches this queue's events until `done` holds or `deadline` passes (a past deadline still
    // takes what the socket holds now); reading the socket follows the multi-queue protocol, so the
    // window layer's own events stay queued for it.
    template <typename Done> bool dispatchUntil(Done&& done, std::chrono::steady_clock::time_point deadline) {
        while (!done()) {
            if (failed) return false;
            if (wl_display_dispatch_queue_pending(display, queue) < 0) {
                failed = true;
                return false;
            }
            if (done()) return true;
            // Nonzero means this queue has events to dispatch first. Zero announces a read, which
            // must end in wl_display_read_events or wl_display_cancel_read, or other threads
            // reading this display would be left waiting.
            if (wl_display_prepare_read_queue(display, queue) != 0) continue;
            wl_display_flush(display);
            const auto now = std::chrono::steady_clock::now();
            // Rounded up, so 0.4 ms left becomes 1; rounding down to 0 would spin until the
            // deadline.
            const int ms =
                now >= deadline
                    ? 0
                    : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
            pollfd fd{wl_display_get_fd(display), POLLIN, 0};
            const int ready = ::poll(&fd, 1, ms);
            if (ready > 0) {
                if (wl_display_read_events(display) < 0) {
                    failed = true;
                    return false;
                }
                // Reading only sorts events into their queues; the handlers run in the dispatch at
                // the top of the loop.
                continue;
            }
            wl_display_cancel_read(display);
            if (ready < 0 && errno != EINTR) {
                failed = true;
                return false;
            }
            if (std::chrono::steady_clock::now() >= deadline) return done();
        }
        return true;
    }

    // Attaches and commits `slot` with a frame callback for the next one, damaging what changed
    // since the last commit.
    bool commit(ShmBuffer* slot) {
        // Marked before the compositor sees the buffer, so freeBuffer cannot offer it again until
        // onRelease.
        slot->held = true;
        // The callback, the attached buffer and the damage are pending state that
        // wl_surface_commit applies together, so all three requests must come before it.
        frameCallback = wl_surface_frame(surface);
        wl_callback_add_listener(frameCallback, &kFrameListener, this);
        wl_surface_attach(surface, slot->buffer, 0, 0);
        Region changed = damage.takeSinceCommit().value_or(Region{0, 0, slot->width, slot->height});
        if (changed.width == 0 || changed.height == 0) {
            // Nothing to repaint would leave the compositor no reason to send the frame callback.
            changed = Region{0, 0, 1, 1};
        }
        const auto x = static_cast<std::int32_t>(changed.x);
        const auto y = static_cast<std::int32_t>(changed.y);
        const auto width = static_cast<std::int32_t>(changed.width);
        const auto height = static_cast<std::int32_t>(changed.height);
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface)) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION) {
            wl_surface_damage_buffer(surface, x, y, width, height);
        } else {
            wl_surface_damage(surface, x, y, width, height);
        }
        wl_surface_commit(surface);
        // EAGAIN only means the socket is full; the requests stay buffered for a later flush.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            failed = true;
            return false;
        }
        ++counters->committed;
        return true;
    }

    // The free buffer with the newest pixels, which has the least to write.
    ShmBuffer* freeBuffer(std::uint32_t width, std::uint32_t height) {
        ShmBuffer* newest = nullptr;
        for (auto& slot : buffers) {
            // The queued buffer is passed over because its frame is still to be shown. A buffer
            // never written has holds 0 and is taken only if no written one is free.
            if (!slot->held && !slot->retired && slot.get() != queued && slot->width == width &&
                slot->height == height && (!newest || slot->holds > newest->holds)) {
                newest = slot.get();
            }
        }
        return newest;
    }

    void collectRetired() {
        // Has to come before the erase, which frees the slot that queued points at.
        if (queued && queued->retired) queued = nullptr;
        buffers.erase(std::remove_if(buffers.begin(), buffers.end(),
                                     [](const std::unique_ptr<ShmBuffer>& slot) {
                                         if (!slot->held && (slot->retired || !slot->buffer)) {
                                             destroyBuffer(*slot);
                                             return true;
                                         }
                                         return false;
                                     }),
                      buffers.end());
    }

    // Returns null when the memory cannot be had, and beginFrame then waits for an existing
    // buffer. At 4 bytes per pixel, 100 by 50 gives a stride of 400 and a size of 20000.
    ShmBuffer* createBuffer(std::uint32_t width, std::uint32_t height) {
        auto slot = std::make_unique<ShmBuffer>();
        slot->width = width;
        slot->height = height;
        slot->stride = static_cast<std::size_t>(width) * 4;
        slot->size = slot->stride * height;
        const int fd = ::memfd_create("tovarin-frame", MFD_CLOEXEC);
        if (fd < 0) return nullptr;
        if (::ftruncate(fd, static_cast<off_t>(slot->size)) != 0) {
            ::close(fd);
            return nullptr;
        }
        slot->data = ::mmap(nullptr, slot->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (slot->data == MAP_FAILED) {
            ::close(fd);
            return nullptr;
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(slot->size));
        slot->buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(width),
                                                 static_cast<std::int32_t>(height),
                                                 static_cast<std::int32_t>(slot->stride), WL_SHM_FORMAT_XRGB8888);
        // The pool can go at once, since the buffer made from it keeps the memory in use.
        wl_shm_pool_destroy(pool);
        ::close(fd); // the compositor keeps its own reference to the memory
        wl_buffer_add_listener(slot->buffer, &kBufferListener, slot.get());
        ++counters->buffersCreated;
        buffers.push_back(std::move(slot));
        return buffers.back().get();
    }
};

WaylandShmPresenter::WaylandShmPresenter(wl_display* display, wl_surface* surface)
    : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.display = display;
    s.counters = &counters_;
    s.queue = wl_display_create_queue(display);
    if (!s.queue) throw std::runtime_error("Could not create a Wayland event queue for presentation");
    // The wrapper has its queue set before the registry is requested, so no registry event can
    // land on the default queue. wl_shm and its buffers come from that registry and inherit the
    // queue.
    auto* displayProxy = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(displayProxy), s.queue);
    s.registry = wl_display_get_registry(displayProxy);
    wl_proxy_wrapper_destroy(displayProxy);
    wl_registry_add_listener(s.registry, &Impl::kRegistryListener, &s);
    // After the round trip the compositor has announced its globals, so shm is either bound or not
    // on offer. The destructor does not run when the constructor throws, so what exists by now is
    // released by hand.
    if (wl_display_roundtrip_queue(display, s.queue) < 0 || !s.shm) {
        if (s.shm) wl_shm_destroy(s.shm);
        wl_registry_destroy(s.registry);
        wl_event_queue_destroy(s.queue);
        throw std::runtime_error("The Wayland compositor offers no wl_shm buffers");
    }
    // Frame callbacks requested through this wrapper arrive on the private queue, while the
    // window's surface keeps its own.
    s.surface = static_cast<wl_surface*>(wl_proxy_create_wrapper(surface));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(s.surface), s.queue);
}

// The queue goes last, after the proxies that use it. Destroying the wrapper leaves the window's
// surface alive, and the flush sends the destroy requests.
WaylandShmPresenter::~WaylandShmPresenter() {
    Impl& s = *impl_;
    if (s.frameCallback) wl_callback_destroy(s.frameCallback);
    for (auto& slot : s.buffers) destroyBuffer(*slot);
    wl_proxy_wrapper_destroy(s.surface);
    wl_shm_destroy(s.shm);
    wl_registry_destroy(s.registry);
    wl_display_flush(s.display);
    wl_event_queue_destroy(s.queue);
}

std::size_t WaylandShmPresenter::buffersHeld() const {
    return static_cast<std::size_t>(std::count_if(impl_->buffers.begin(), impl_->buffers.end(),
                                                  [](const auto& slot) { return slot->held; }));
}

WaylandShmPresenter::Result WaylandShmPresenter::beginFrame(std::uint32_t width, std::uint32_t height,
                                                            std::chrono::milliseconds wait,
                                                            std::optional<Region> changed, std::uint8_t** pixels,
                                                            std::size_t* stride, Region* region) {
    Impl& s = *impl_;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // A frame that is dropped still changed the picture: its change counts for the frames after it.
    (void)s.damage.add(changed, width, height);
    // Buffers of another size are let go as soon as the compositor is done with them.
    for (auto& slot : s.buffers) {
        if (slot->width != width || slot->height != height) slot->retired = true;
    }
    s.collectRetired();
    // A queued frame is replaced by this newer one, in its own buffer.
    ShmBuffer* slot = std::exchange(s.queued, nullptr);
    s.writingOverQueued = slot != nullptr;
    if (!slot) slot = s.freeBuffer(width, height);
    // Retired buffers that the compositor still holds count toward the limit. At the limit the
    // frame waits for a release, until the deadline.
    if (!slot && s.buffers.size() < kMaxBuffers) slot = s.createBuffer(width, height);
    if (!slot) {
        s.dispatchUntil([&] { return s.freeBuffer(width, height) != nullptr; }, deadline);
        slot = s.freeBuffer(width, height);
    }
    if (s.failed) return Result::Failed;
    if (!slot) {
        ++counters_.skipped;
        return Result::Skipped;
    }
    // commitFrame waits against this same deadline, so both calls share one budget: with a wait of
    // 16 ms and 10 used up before the commit, 6 remain.
    deadline_ = deadline;
    s.writing = slot;
    *pixels = static_cast<std::uint8_t*>(slot->data);
    *stride = slot->stride;
    // The new frame is already in the history, so its own change is included: a buffer holding
    // frame 7 that is to show frame 9 needs the changes of 8 and 9. The caller has to bring this
    // whole region up to date, not just what it changed last.
    const std::optional<Region> stale = s.damage.staleSince(slot->holds);
    if (!stale && slot->holds != 0) ++counters_.staleWrites;
    *region = stale.value_or(Region{0, 0, width, height});
    return Result::Committed;
}

// holds stays as it was, so the next frame written to this buffer still learns what it lacks.
void WaylandShmPresenter::abandonFrame() {
    // `fill` writes only once it has the whole frame, so a replaced queued frame is still intact.
    ShmBuffer* slot = std::exchange(impl_->writing, nullptr);
    if (impl_->writingOverQueued) impl_->queued = slot;
    ++counters_.skipped;
}

// Needs a beginFrame that returned Committed, because writing is used without a test.
WaylandShmPresenter::Result WaylandShmPresenter::commitFrame() {
    Impl& s = *impl_;
    // The frame is ready before the callback is waited for, so it is committed the moment the
    // compositor asks and makes its next repaint.
    s.dispatchUntil([&] { return s.frameCallback == nullptr; }, deadline_);
    if (s.failed) return Result::Failed;
    ShmBuffer* slot = std::exchange(s.writing, nullptr);
    // Set even if the frame is only queued: the pixels are in the buffer, and a frame that
    // replaces it starts from them.
    slot->holds = s.damage.newest();
    if (s.frameCallback) {
        // The compositor is late (loaded, or the window is hidden): the frame waits for it.
        s.queued = slot;
        ++counters_.queued;
        return Result::Queued;
    }
    return s.commit(slot) ? Result::Committed : Result::Failed;
}

// A deadline of now takes in the events at hand without waiting. Skipped means that nothing is
// queued or that the compositor has not asked yet.
WaylandShmPresenter::Result WaylandShmPresenter::servicePending() {
    Impl& s = *impl_;
    s.dispatchUntil([&] { return s.frameCallback == nullptr; }, std::chrono::steady_clock::now());
    if (s.failed) return Result::Failed;
    if (!s.queued || s.frameCallback) return Result::Skipped;
    return s.commit(std::exchange(s.queued, nullptr)) ? Result::Committed : Result::Failed;
}

bool WaylandShmPresenter::hasQueuedFrame() const { return impl_->queued != nullptr; }

} // namespace rhi::detail
