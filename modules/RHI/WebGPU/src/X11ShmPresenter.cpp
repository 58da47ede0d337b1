#include "X11ShmPresenter.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>

namespace rhi::detail {

std::unique_ptr<X11ShmPresenter> X11ShmPresenter::create(xcb_connection_t* connection, std::uint32_t window,
                                                         std::string& whyNot) {
    if (connection == nullptr || window == 0 || xcb_connection_has_error(connection) != 0) {
        whyNot = "no X connection or window";
        return nullptr;
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
    if (extension == nullptr || extension->present == 0) {
        whyNot = "the X server offers no MIT-SHM";
        return nullptr;
    }
    xcb_shm_query_version_reply_t* version =
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr);
    if (version == nullptr) {
        whyNot = "the X server did not answer the MIT-SHM version query";
        return nullptr;
    }
    std::free(version);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (geometry == nullptr) {
        whyNot = "the window's geometry is unknown";
        return nullptr;
    }
    const std::uint8_t depth = geometry->depth;
    std::free(geometry);
    if (depth != 24 && depth != 32) {
        whyNot = "the window is not 24 or 32 bits deep";
        return nullptr;
    }
    std::unique_ptr<X11ShmPresenter> presenter(new X11ShmPresenter(connection, window, depth));
    // A small segment proves the server can attach ours (it cannot across machines or namespaces).
    if (!presenter->ensureSegment(1, 1)) {
        whyNot = "the X server could not attach a shared-memory segment";
        return nullptr;
    }
    return presenter;
}

X11ShmPresenter::X11ShmPresenter(xcb_connection_t* connection, std::uint32_t window, std::uint8_t depth)
    : connection_(connection), window_(window), depth_(depth) {
    gc_ = xcb_generate_id(connection_);
    const std::uint32_t noExposures = 0;
    xcb_create_gc(connection_, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
}

X11ShmPresenter::~X11ShmPresenter() {
    releaseSegment();
    if (xcb_connection_has_error(connection_) == 0) {
        xcb_free_gc(connection_, gc_);
        xcb_flush(connection_);
    }
}

void X11ShmPresenter::awaitServer() {
    if (!pending_) return;
    xcb_get_input_focus_cookie_t cookie{*pending_};
    pending_.reset();
    std::free(xcb_get_input_focus_reply(connection_, cookie, nullptr));
}

void X11ShmPresenter::releaseSegment() {
    awaitServer();
    if (segment_ != 0) {
        if (xcb_connection_has_error(connection_) == 0) {
            xcb_shm_detach(connection_, segment_);
            // The server has detached before the memory goes.
            std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        }
        segment_ = 0;
    }
    if (pixels_ != nullptr) {
        shmdt(pixels_);
        pixels_ = nullptr;
    }
    if (shmId_ >= 0) {
        shmctl(shmId_, IPC_RMID, nullptr);
        shmId_ = -1;
    }
    width_ = height_ = rowPixels_ = 0;
    segmentBytes_ = 0;
    holds_ = false;
}

bool X11ShmPresenter::ensureSegment(std::uint32_t width, std::uint32_t height) {
    if (segment_ != 0 && width == width_ && height == height_) {
        return true;
    }
    releaseSegment();
    constexpr std::size_t kSegmentUnit = 64 * 1024;
    const std::uint32_t rowPixels = (width + 63u) & ~63u;
    const std::size_t bytes =
        (std::size_t{rowPixels} * height * 4 + kSegmentUnit - 1) / kSegmentUnit * kSegmentUnit;
    shmId_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmId_ < 0) {
        return false;
    }
    void* address = shmat(shmId_, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(shmId_, IPC_RMID, nullptr);
        shmId_ = -1;
        return false;
    }
    pixels_ = static_cast<std::uint8_t*>(address);
    segment_ = xcb_generate_id(connection_);
    xcb_generic_error_t* error =
        xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment_, static_cast<std::uint32_t>(shmId_), 0));
    // Attached (or refused): the segment goes once both sides let it go.
    shmctl(shmId_, IPC_RMID, nullptr);
    shmId_ = -1;
    if (error != nullptr) {
        std::free(error);
        segment_ = 0;
        shmdt(pixels_);
        pixels_ = nullptr;
        return false;
    }
    width_ = width;
    height_ = height;
    rowPixels_ = rowPixels;
    segmentBytes_ = bytes;
    holds_ = false;
    ++counters_.segments;
    return true;
}

std::optional<X11ShmPresenter::Region> X11ShmPresenter::prepare(std::uint32_t width, std::uint32_t height,
                                                                std::optional<Region> changed) {
    if (width == 0 || height == 0 || xcb_connection_has_error(connection_) != 0) {
        return std::nullopt;
    }
    if (width != width_ || height != height_) {
        awaitServer();
    }
    if (!ensureSegment(width, height)) {
        return std::nullopt;
    }
    if (!changed || !holds_) {
        return Region{0, 0, width, height};
    }
    const std::uint32_t x0 = std::min(changed->x, width);
    const std::uint32_t y0 = std::min(changed->y, height);
    const auto x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{changed->x} + changed->width, width));
    const auto y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{changed->y} + changed->height, height));
    return Region{x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0};
}

std::uint8_t* X11ShmPresenter::writablePixels() {
    awaitServer();
    // While written the segment holds no whole frame.
    holds_ = false;
    return pixels_;
}

bool X11ShmPresenter::put(const Region& area) {
    if (segment_ == 0 || xcb_connection_has_error(connection_) != 0) {
        return false;
    }
    counters_.bytesWritten += std::uint64_t{area.width} * area.height * 4;
    xcb_shm_put_image(connection_, window_, gc_, static_cast<std::uint16_t>(rowPixels_),
                      static_cast<std::uint16_t>(height_), static_cast<std::uint16_t>(area.x),
                      static_cast<std::uint16_t>(area.y), static_cast<std::uint16_t>(area.width),
                      static_cast<std::uint16_t>(area.height), static_cast<std::int16_t>(area.x),
                      static_cast<std::int16_t>(area.y), depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
    pending_ = xcb_get_input_focus(connection_).sequence;
    xcb_flush(connection_);
    holds_ = true;
    ++counters_.puts;
    return xcb_connection_has_error(connection_) == 0;
}

bool X11ShmPresenter::present(std::uint32_t width, std::uint32_t height, std::optional<Region> changed,
                              const Fill& fill) {
    const std::optional<Region> area = prepare(width, height, changed);
    if (!area) {
        return false;
    }
    if (area->width == 0 || area->height == 0) {
        return true; // nothing changed: the window already shows the frame
    }
    std::uint8_t* pixels = writablePixels();
    if (!fill(pixels, stride(), *area)) {
        return false;
    }
    return put(*area);
}

} // namespace rhi::detail
