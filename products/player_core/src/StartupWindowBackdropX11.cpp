/*
 * Gives an X11 window a background pixmap that holds a logo picture on the screen's black, which
 * the X server paints before the program has drawn a frame. install first calls restore, then
 * installBackdrop, which gives up with false at the first condition it cannot meet and fills the
 * shared `installed` record only after the window has taken the pixmap. restore reads that record
 * to set a plain background colour and release the pixmap. No lock guards the record, so install,
 * restore and state must not overlap. The reveal hooks at the end forward to restore,
 * startup_splash and spdlog.
 */
#include "tovarin/player_core/StartupWindowBackdrop.h"

#include "os/FileSystemRoot.h"
#include "os/LinuxDesktop.h"
#include "os/Window.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/player_core/StartupReveal.h"

#include <spdlog/spdlog.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tovarin::player_core::startup_window_backdrop {

namespace {

namespace fs = std::filesystem;

// At 4 bytes a pixel this caps the upload buffer at 128 MB. A 3840x2160 monitor (8,294,400 pixels)
// passes; 7680x4320 (33,177,600) does not and gets no backdrop.
constexpr std::uint64_t kMaxPixmapPixels = 32'000'000;

// A set connection and pixmap mean a backdrop is in place and the pixmap is ours to free; a
// default State means there is none.
State installed;

// xcb hands out replies and errors as malloc memory that the caller must release with free, not
// delete.
struct FreeReply {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Waits for a checked request; a refusal is logged with the X error code.
bool accepted(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    // This blocks until the server has dealt with the request, so every checked request costs a
    // round trip. Null means it succeeded.
    Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    if (!error) return true;
    if (error->error_code == 0) {
        spdlog::warn("Startup splash X11 request failed");
    } else {
        spdlog::warn("Startup splash X11 request failed: {}", int{error->error_code});
    }
    return false;
}

// Writes the low `bytes` bytes of the pixel in the server's image byte order.
void storePixel(std::uint8_t* at, std::uint32_t pixel, int bytes, bool msbFirst) {
    // With pixel 0x00112233 and 4 bytes, least significant first stores 33 22 11 00 and most
    // significant first 00 11 22 33. With 3 bytes the top byte is left out: 33 22 11 or 11 22 33.
    for (int i = 0; i < bytes; ++i) {
        const int shift = msbFirst ? 8 * (bytes - 1 - i) : 8 * i;
        at[i] = static_cast<std::uint8_t>(pixel >> shift);
    }
}

// X resources made on the way; freed unless the backdrop took them.
struct Resources {
    // An id is stored here only after the server accepted its creation, and set back to 0 once it
    // was freed or handed over, so the destructor frees exactly what is still owned.
    xcb_connection_t* c = nullptr;
    xcb_pixmap_t pixmap = 0;
    xcb_gcontext_t gc = 0;
    ~Resources() {
        if (gc) xcb_free_gc(c, gc);
        if (pixmap) xcb_free_pixmap(c, pixmap);
        if (gc || pixmap) xcb_flush(c);
    }
};

// The window itself stays untouched until the last step, so an early return only has to drop what
// was built on the way.
bool installBackdrop(os::Window& window, bool coverMonitor) {
    // 1.
    if (os::linux_desktop::usesWayland()) return false;

    // 2. No picture is a normal installation choice: silent.
    const fs::path path = os::FileSystem::getRoot() / kSplashResourcePath;
    std::error_code statusError;
    if (!fs::is_regular_file(path, statusError) || statusError) return false;

    // 3.
    auto decoded = image_loader::decodeImageSTB(path);
    // Float pictures are refused because the sampling further down reads the pixels as single
    // bytes.
    if (!decoded || (decoded->format == image_loader::DecodedPixelFormat::Rgba32Float) ||
        decoded->width == 0 || decoded->height == 0) {
        spdlog::warn("Startup splash decode failed");
        return false;
    }
    const image_loader::DecodedImage& picture = *decoded;

    // 4.
    const os::Window::PlatformData* native = window.getNativeData();
    // Only a window with its own xcb connection and id qualifies; one that carries an sdlWindow is
    // left alone.
    if (!native || !native->connection || native->window == 0 || native->sdlWindow) return false;
    xcb_connection_t* c = native->connection;
    const xcb_window_t windowId = native->window;
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (!setup || xcb_setup_roots_length(setup) == 0) return false;

    // 5.
    const auto attributesCookie = xcb_get_window_attributes(c, windowId);
    // Both requests are sent before either reply is read, so the two answers share one round trip.
    const auto geometryCookie = xcb_get_geometry(c, windowId);
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    if (!attributes || !geometry) return false;
    // Black pixel and root depth differ between screens, so they must come from the screen whose
    // root this window hangs under.
    const xcb_screen_t* screen = nullptr;
    for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it)) {
        if (it.data->root == geometry->root) {
            screen = it.data;
            break;
        }
    }
    if (!screen) return false;
    const std::uint8_t depth = geometry->depth;
    const xcb_visualid_t visualId = attributes->visual;
    const int windowWidth = geometry->width;
    const int windowHeight = geometry->height;
    attributes.reset();
    geometry.reset();

    // 6.
    std::optional<xcb_visualtype_t> visual;
    // Only a TrueColor visual will do, since its pixels are composed directly from the red, green
    // and blue masks. The visual is copied out, and having a value ends the outer loop.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d)) {
        if (d.data->depth != depth) continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == visualId && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                visual = *v.data;
                break;
            }
        }
    }
    // The black pixel belongs to the root's depth. A depth 32 window on a depth 24 root would need
    // another value, so it gets no backdrop.
    if (!visual || screen->root_depth != depth) return false;

    // 7. The monitor that holds the window, so the picture stays right when the window grows.
    int width = windowWidth;
    int height = windowHeight;
    if (auto monitor = os::getMonitor(window)) {
        width = monitor->extent.x;
        height = monitor->extent.y;
    }
    // X11 carries pixmap sizes in 16 bits, and the casts below would cut off anything above 65535.
    // The product is taken in 64 bits because 65535 x 65535 overflows an int.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        std::uint64_t(width) * std::uint64_t(height) > kMaxPixmapPixels)
        return false;

    // 8.
    std::optional<xcb_format_t> format;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        // storePixel writes whole bytes, so only 3 or 4 byte pixels fit, and the row padding must
        // be the 32 bits that the stride is rounded to.
        if (f.data->depth == depth && (f.data->bits_per_pixel == 24 || f.data->bits_per_pixel == 32) &&
            f.data->scanline_pad == 32) {
            format = *f.data;
            break;
        }
    }
    if (!format) return false;
    const int bytesPerPixel = format->bits_per_pixel / 8;
    // Rounds a row up to a multiple of 4 bytes: 1366 pixels of 3 bytes are 4098, plus 3 is 4101,
    // masked to 4100.
    const std::size_t stride = (std::size_t(width) * bytesPerPixel + 3) & ~std::size_t(3);
    const bool msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;

    // 9.
    std::vector<std::uint8_t> buffer(std::size_t(height) * stride, 0);
    // The buffer starts as zeros, which already is black when the black pixel is 0, so the fill is
    // needed only for another value.
    if (screen->black_pixel != 0) {
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = buffer.data() + std::size_t(y) * stride;
            for (int x = 0; x < width; ++x) storePixel(row + std::size_t(x) * bytesPerPixel, screen->black_pixel, bytesPerPixel, msbFirst);
        }
    }

    // 10-12. The logo box, averaged from the picture and converted to the visual.
    const int referenceWidth = coverMonitor ? width : windowWidth;
    // The pixmap size is the same either way; coverMonitor only decides whether the logo is laid
    // out for the monitor or for the window's present size.
    const int referenceHeight = coverMonitor ? height : windowHeight;
    const StartupLogoBox box = startupLogoBox(referenceWidth, referenceHeight, os::queryWindowInfo(window).devicePixelRatio);
    const std::span rgba(reinterpret_cast<const std::uint8_t*>(picture.pixels.data()), picture.pixels.size());
    for (int v = 0; v < box.height; ++v) {
        const int py = box.y + v;
        // The box may reach past the pixmap. Hidden rows and columns are skipped while u and v
        // keep counting from the box's edge, so the picture is cropped, not squeezed: with box.y =
        // -10, v = 10 lands on row 0.
        if (py < 0 || py >= height) continue;
        for (int u = 0; u < box.width; ++u) {
            const int px = box.x + u;
            if (px < 0 || px >= width) continue;
            const Rgb8 colour =
                startupLogoSample(rgba, picture.width, picture.height, box.width, box.height, u, v);
            const std::uint32_t pixel =
                startupVisualPixel(colour, visual->red_mask, visual->green_mask, visual->blue_mask);
            storePixel(buffer.data() + std::size_t(py) * stride + std::size_t(px) * bytesPerPixel, pixel,
                       bytesPerPixel, msbFirst);
        }
    }

    // 13. Pixmap and context, then the upload in bands the server accepts.
    Resources made{c};
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    if (!accepted(c, xcb_create_pixmap_checked(c, depth, pixmap, windowId, std::uint16_t(width), std::uint16_t(height))))
        return false;
    made.pixmap = pixmap;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    if (!accepted(c, xcb_create_gc_checked(c, gc, pixmap, 0, nullptr))) return false;
    made.gc = gc;

    const std::uint64_t maxRequestUnits = xcb_get_maximum_request_length(c);
    // The limit counts units of 4 bytes, and 32 bytes are set aside for the request header. With
    // 65535 units and a 7680 byte stride, 262108 / 7680 gives 34 rows. Below 9 units no image
    // bytes would remain and the unsigned subtraction could wrap.
    const std::int64_t rowsPerRequest =
        maxRequestUnits < 9 ? 0 : std::int64_t((maxRequestUnits * 4 - 32) / stride);
    // With zero rows the loop below would not advance.
    if (rowsPerRequest <= 0) return false;
    bool uploaded = true;
    // 1080 rows in bands of 34 take 32 requests, the last with 26 rows. A refused band ends the
    // loop.
    for (int first = 0; first < height && uploaded; first += int(rowsPerRequest)) {
        const int rows = int(std::min<std::int64_t>(rowsPerRequest, height - first));
        uploaded = accepted(c, xcb_put_image_checked(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(width),
                                                     std::uint16_t(rows), 0, std::int16_t(first), 0, depth,
                                                     std::uint32_t(std::size_t(rows) * stride),
                                                     buffer.data() + std::size_t(first) * stride));
    }
    // The context served only the upload. Clearing the id keeps the destructor from freeing it a
    // second time.
    xcb_free_gc(c, gc);
    made.gc = 0;
    if (!uploaded) return false;

    // 14.
    const std::uint32_t background[] = {pixmap};
    if (!accepted(c, xcb_change_window_attributes_checked(c, windowId, XCB_CW_BACK_PIXMAP, background))) return false;
    // A zero width and height mean the rest of the window, so the server repaints all of it with
    // the new background at once.
    xcb_clear_area(c, 0, windowId, 0, 0, 0, 0);
    xcb_flush(c);
    made.pixmap = 0; // the backdrop owns it now
    installed = State{c, windowId, pixmap, screen->black_pixel};
    return true;
}

} // namespace

// Since restore runs first, a failed install leaves no earlier backdrop behind. Logging can throw
// as well, hence the inner try: no exception leaves this function.
bool install(os::Window& window, bool coverMonitor) {
    try {
        restore(); // one backdrop at a time
        return installBackdrop(window, coverMonitor);
    } catch (...) {
        try {
            spdlog::warn("Startup splash setup failed");
        } catch (...) {
        }
        return false;
    }
}

// A second call finds an empty record and does nothing. The window is switched to the plain colour
// before the pixmap id is freed, and the flush sends the requests, as no reply is awaited here.
void restore() {
    if (!installed.connection || !installed.pixmap) return;
    xcb_connection_t* c = installed.connection;
    const std::uint32_t background[] = {installed.blackPixel};
    // Not cleared: the next frame covers the window.
    xcb_change_window_attributes(c, installed.windowId, XCB_CW_BACK_PIXEL, background);
    xcb_free_pixmap(c, installed.pixmap);
    xcb_flush(c);
    installed = State{};
}

State state() {
    return installed;
}

} // namespace tovarin::player_core::startup_window_backdrop

namespace tovarin::player_core {

void PlatformStartupRevealHooks::restoreBackdrop() {
    startup_window_backdrop::restore();
}

void PlatformStartupRevealHooks::endSplash() {
    startup_splash::end();
}

std::int64_t PlatformStartupRevealHooks::sinceProcessStartMs() {
    return startup_splash::sinceProcessStartMs();
}

void PlatformStartupRevealHooks::logInfo(std::string_view message) {
    spdlog::info("{}", message);
}

} // namespace tovarin::player_core
