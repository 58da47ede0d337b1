#pragma once

// Presentation on X11 through MIT-SHM, for render devices that are CPU devices: frames rendered
// into textures the swapchain owns are read back into one shared-memory segment the X server maps,
// and only the rectangle that changed is put into the window. The segment always holds the frame
// last put, so a frame writes only what changed since. Before the segment is written again the
// presenter waits for the server's answer to a request sent after the last put, so the server has
// read it. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace rhi::detail {

class X11ShmPresenter {
public:
    // Window pixels [x, x + width) × [y, y + height).
    struct Region {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    // Writes `area` of the frame into `pixels` (rows of `stride` bytes, BGRX words); false when it
    // could not.
    using Fill = std::function<bool(std::uint8_t* pixels, std::size_t stride, const Region& area)>;

    struct Counters {
        std::uint64_t puts = 0;
        std::uint64_t bytesWritten = 0; // pixel bytes `fill` was asked for
        std::uint64_t segments = 0;     // segments attached (one per size)
    };

    // Null, with the reason, when the server offers no MIT-SHM, the window is not a 24- or 32-bit
    // TrueColor drawable, or the segment cannot be made or attached.
    static std::unique_ptr<X11ShmPresenter> create(xcb_connection_t* connection, std::uint32_t window,
                                                   std::string& whyNot);
    ~X11ShmPresenter();
    X11ShmPresenter(const X11ShmPresenter&) = delete;
    X11ShmPresenter& operator=(const X11ShmPresenter&) = delete;

    // Puts a frame of this size into the window: the changed rectangle (no value: all of it; the
    // whole frame after a new size) is filled and put. False when the fill fails, a segment cannot
    // be made or the connection failed.
    [[nodiscard]] bool present(std::uint32_t width, std::uint32_t height, std::optional<Region> changed,
                               const Fill& fill);
    // The same in steps, for a caller whose pixels arrive later: the rectangle to write for a frame
    // of this size (empty: nothing changed; no value: no segment or no connection), then, once the
    // pixels are at hand, the segment to write them into (after the server has read the last put)
    // and the put of that rectangle.
    [[nodiscard]] std::optional<Region> prepare(std::uint32_t width, std::uint32_t height,
                                                std::optional<Region> changed);
    [[nodiscard]] std::uint8_t* writablePixels();
    // The segment's address without waiting for the server (to name the memory, not to write it).
    [[nodiscard]] std::uint8_t* writablePixelsUnchecked() const { return pixels_; }
    // The segment to read from: a read leaves the frame it holds.
    [[nodiscard]] const std::uint8_t* pixels() const { return pixels_; }
    // Rows are padded to 64 pixels (256 bytes), the row pitch of a device's copy into a buffer, so
    // that a device can copy a frame straight into the segment.
    [[nodiscard]] std::size_t stride() const { return std::size_t{rowPixels_} * 4; }
    // The segment's mapped bytes: whole 64 KiB units (a device that takes host memory maps whole
    // units of its alignment).
    [[nodiscard]] std::size_t segmentBytes() const { return segmentBytes_; }
    // Whether the attached segment is the one for frames of this size.
    [[nodiscard]] bool segmentIs(std::uint32_t width, std::uint32_t height) const {
        return segment_ != 0 && width == width_ && height == height_;
    }
    [[nodiscard]] bool put(const Region& area);
    // The segment no longer holds the frame on screen (the window was exposed or another path drew
    // into it): the next present is whole.
    void invalidate() { holds_ = false; }
    // Whether the segment holds the frame last put (before writablePixels is asked for).
    [[nodiscard]] bool holdsFrame() const { return holds_; }

    [[nodiscard]] const Counters& counters() const { return counters_; }

private:
    X11ShmPresenter(xcb_connection_t* connection, std::uint32_t window, std::uint8_t depth);
    [[nodiscard]] bool ensureSegment(std::uint32_t width, std::uint32_t height);
    void releaseSegment();
    void awaitServer();

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t window_ = 0;
    std::uint8_t depth_ = 24;
    std::uint32_t gc_ = 0;
    std::uint32_t segment_ = 0; // the server's id of the attached segment, 0: none
    int shmId_ = -1;
    std::uint8_t* pixels_ = nullptr;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t rowPixels_ = 0;
    std::size_t segmentBytes_ = 0;
    bool holds_ = false;                    // the segment holds the frame last put
    std::optional<std::uint32_t> pending_; // the sequence of the request sent after the last put
    Counters counters_;
};

} // namespace rhi::detail
