/*
 * Shows a logo as the background pixmap of an X11 window, which the server can paint before the
 * program draws a frame. install drops any earlier backdrop, then installBackdrop checks the
 * window's visual, takes the logo's pixels from a cache file or samples them from the picture,
 * uploads them and sets the pixmap. The shared installed state keeps the pixmap until restore puts
 * a plain colour back and frees it; PlatformStartupRevealHooks links that to StartupReveal. The
 * state has no lock, so install and restore must not run at the same time.
 */
#include "tovarin/player_core/StartupWindowBackdrop.h"

#include "os/AtomicFile.h"
#include "os/FileSystemRoot.h"
#include "os/LinuxDesktop.h"
#include "os/Sha256.h"
#include "os/Window.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/player_core/StartupReveal.h"

#include <spdlog/spdlog.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tovarin::player_core::startup_window_backdrop {

namespace {

namespace fs = std::filesystem;

// At 4 bytes a pixel this is 128 MB. A 5120x2880 monitor fits, while 7680x4320 has 33,177,600
// pixels and gets no backdrop. It also bounds the size of an accepted cache file.
constexpr std::uint64_t kMaxPixmapPixels = 32'000'000;

// A null connection or zero pixmap means that no backdrop is installed. The connection belongs to
// the window, so restore has to run while it is still open.
State installed;

// xcb allocates replies and errors with malloc, so they need free and not delete.
struct FreeReply {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Waits for a checked request; a refusal is logged with the X error code.
bool accepted(xcb_connection_t* c, xcb_void_cookie_t cookie) {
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
    for (int i = 0; i < bytes; ++i) {
        // Pixel 0x112233 in 3 bytes is stored as 11 22 33 with the most significant byte first,
        // otherwise as 33 22 11.
        const int shift = msbFirst ? 8 * (bytes - 1 - i) : 8 * i;
        at[i] = static_cast<std::uint8_t>(pixel >> shift);
    }
}

// X resources made on the way; freed unless the backdrop took them.
struct Resources {
    xcb_connection_t* c = nullptr;
    xcb_pixmap_t pixmap = 0;
    xcb_gcontext_t gc = 0;
    // A zero id means there is nothing to free, which is how installBackdrop keeps the pixmap
    // alive past this object. xcb only queues the frees, so the flush sends them.
    ~Resources() {
        if (gc) xcb_free_gc(c, gc);
        if (pixmap) xcb_free_pixmap(c, pixmap);
        if (gc || pixmap) xcb_flush(c);
    }
};

// The logo's pixels as sent to the server: the box clipped to the pixmap, rows padded to 4 bytes.
struct LogoImage {
    // Position in the pixmap, after clipping; it differs from the box's corner when the box starts
    // outside the pixmap.
    int x = 0, y = 0, width = 0, height = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> bytes;
};

// Cache file: magic, key digest (32 bytes), x, y, width, height (u32 each), payload length (u64),
// payload checksum (u64), payload; little-endian.
constexpr std::array<std::uint8_t, 8> kCacheMagic = {'T', 'V', 'B', 'K', 'D', 'R', 'P', '1'};
// 72 bytes: the key starts at 8, the four numbers at 40, the length at 56, the checksum at 64 and
// the payload at 72. readCachedLogo uses these offsets as literals, so a layout change has to
// touch both.
constexpr std::size_t kCacheHeaderBytes = 8 + 32 + 16 + 8 + 8;
constexpr const char* kCacheFileName = "startup-backdrop.bin";

void putLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

std::uint64_t getLittleEndian(const std::uint8_t* in, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t(in[i]) << (8 * i);
    return value;
}

// Catches damage, not tampering: the file is the user's own.
std::uint64_t checksum(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::size_t i = 0;
    // Mixes 8 bytes at a time and the tail singly, so 20 bytes are two words and four bytes.
    // Multiplication carries changes only upwards; the shift brings high bits back down.
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        hash = (hash ^ word) * 0x100000001b3ull;
        hash ^= hash >> 29;
    }
    for (; i < bytes.size(); ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

// Everything the logo's bytes depend on.
std::array<std::byte, 32> cacheKey(std::span<const std::byte> splash, int width, int height, const StartupLogoBox& box,
                                   const xcb_visualtype_t& visual, int bytesPerPixel, bool msbFirst) {
    // Hashing the picture's bytes means that a replaced picture misses the cache even under the
    // same name and size. The key does not see the sampling code: if that changes the pixels, the
    // leading text has to change too, or old files still match.
    os::Sha256 splashHash;
    splashHash.update(splash);
    const std::string text = fmt::format(
        "startup-backdrop 1\nsplash={}\npixmap={}x{}\nbox={},{},{}x{}\nmasks={:x},{:x},{:x}\nbytes={}\nmsb={}\n",
        splashHash.finish(), width, height, box.x, box.y, box.width, box.height, visual.red_mask, visual.green_mask,
        visual.blue_mask, bytesPerPixel, msbFirst);
    os::Sha256 keyHash;
    keyHash.update(std::as_bytes(std::span<const char>(text.data(), text.size())));
    return keyHash.finishBytes();
}

// The stored logo for `key`; none when absent, damaged or made for anything else.
std::optional<LogoImage> readCachedLogo(const fs::path& file, const std::array<std::byte, 32>& key, int pixmapWidth,
                                        int pixmapHeight, int bytesPerPixel) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    // The lower bound keeps the fixed header offsets inside the data, and the upper bound limits
    // the allocation made from the file's size.
    if (error || size < kCacheHeaderBytes || size > kCacheHeaderBytes + kMaxPixmapPixels * 4) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()))) return std::nullopt;
    if (!std::equal(kCacheMagic.begin(), kCacheMagic.end(), data.begin()) ||
        std::memcmp(data.data() + 8, key.data(), key.size()) != 0)
        return std::nullopt;
    LogoImage logo;
    logo.x = int(getLittleEndian(data.data() + 40, 4));
    logo.y = int(getLittleEndian(data.data() + 44, 4));
    logo.width = int(getLittleEndian(data.data() + 48, 4));
    logo.height = int(getLittleEndian(data.data() + 52, 4));
    const std::uint64_t length = getLittleEndian(data.data() + 56, 8);
    const std::uint64_t sum = getLittleEndian(data.data() + 64, 8);
    // The checksum covers only the payload, so the header's numbers need their own check against
    // the pixmap. Zero sizes are refused too.
    if (logo.x < 0 || logo.y < 0 || logo.width <= 0 || logo.height <= 0 || logo.x + logo.width > pixmapWidth ||
        logo.y + logo.height > pixmapHeight)
        return std::nullopt;
    // Rows are padded to 4 bytes: 5 pixels of 3 bytes are 15 bytes, so the stride is 16.
    logo.stride = (std::size_t(logo.width) * bytesPerPixel + 3) & ~std::size_t(3);
    // The stored length has to agree with both the bytes after the header and the size the box
    // implies, which catches a cut or extended file.
    if (length != size - kCacheHeaderBytes || length != logo.stride * std::size_t(logo.height)) return std::nullopt;
    logo.bytes.assign(data.begin() + kCacheHeaderBytes, data.end());
    if (checksum(logo.bytes) != sum) return std::nullopt;
    return logo;
}

// Best effort: a failed write only costs the next start the sampling.
void writeCachedLogo(const fs::path& file, const std::array<std::byte, 32>& key, const LogoImage& logo) {
    std::vector<std::uint8_t> data(kCacheMagic.begin(), kCacheMagic.end());
    data.reserve(kCacheHeaderBytes + logo.bytes.size());
    for (const std::byte b : key) data.push_back(std::uint8_t(b));
    // The order and widths here have to match the offsets in readCachedLogo.
    putLittleEndian(data, std::uint32_t(logo.x), 4);
    putLittleEndian(data, std::uint32_t(logo.y), 4);
    putLittleEndian(data, std::uint32_t(logo.width), 4);
    putLittleEndian(data, std::uint32_t(logo.height), 4);
    putLittleEndian(data, logo.bytes.size(), 8);
    putLittleEndian(data, checksum(logo.bytes), 8);
    data.insert(data.end(), logo.bytes.begin(), logo.bytes.end());
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) return;
    if (!os::writeFileAtomically(file, std::as_bytes(std::span<const std::uint8_t>(data))))
        spdlog::debug("Startup splash cache not written");
}

// Returns true only after the server has accepted the pixmap as the window's background. A refusal
// before that leaves the window as it was, and made frees whatever had been created.
bool installBackdrop(os::Window& window, bool coverMonitor, const fs::path& cacheDirectory) {
    // 1.
    if (os::linux_desktop::usesWayland()) return false;

    // 2. No picture is a normal installation choice: silent.
    const fs::path path = os::FileSystem::getRoot() / kSplashResourcePath;
    std::error_code statusError;
    if (!fs::is_regular_file(path, statusError) || statusError) return false;

    // 3. The picture's bytes; decoded only when the cached logo does not fit.
    std::vector<std::byte> splash;
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad() || text.empty()) {
            spdlog::warn("Startup splash decode failed");
            return false;
        }
        splash.resize(text.size());
        std::memcpy(splash.data(), text.data(), text.size());
    }

    // 4.
    const os::Window::PlatformData* native = window.getNativeData();
    if (!native || !native->connection || native->window == 0 || native->sdlWindow) return false;
    xcb_connection_t* c = native->connection;
    const xcb_window_t windowId = native->window;
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (!setup || xcb_setup_roots_length(setup) == 0) return false;

    // 5.
    const auto attributesCookie = xcb_get_window_attributes(c, windowId);
    // Both requests go out before either reply is awaited, so they share one round trip.
    const auto geometryCookie = xcb_get_geometry(c, windowId);
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    if (!attributes || !geometry) return false;
    const xcb_screen_t* screen = nullptr;
    // A display can have several screens; the window's root tells which one supplies the depths
    // and the black pixel.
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
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d)) {
        if (d.data->depth != depth) continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            // startupVisualPixel builds a pixel straight from the masks, which suits TrueColor;
            // palette classes would need colours looked up in a colormap.
            if (v.data->visual_id == visualId && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                visual = *v.data;
                break;
            }
        }
    }
    // A window whose depth differs from the root's, such as a 32-bit window on a 24-bit root, gets
    // no backdrop. The screen's black pixel is defined for the root's default colormap.
    if (!visual || screen->root_depth != depth) return false;

    // 7. The monitor that holds the window, so the picture stays right when the window grows.
    int width = windowWidth;
    int height = windowHeight;
    if (auto monitor = os::getMonitor(window)) {
        width = monitor->extent.x;
        height = monitor->extent.y;
    }
    // The protocol carries pixmap sides as 16-bit values. The product is taken in 64 bits, since
    // two such sides can overflow an int.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        std::uint64_t(width) * std::uint64_t(height) > kMaxPixmapPixels)
        return false;

    // 8.
    std::optional<xcb_format_t> format;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        // Depth and bits per pixel differ: depth 24 is often stored in 32 bits. Only whole-byte
        // pixels with rows padded to 32 bits match what storePixel and the stride produce.
        if (f.data->depth == depth && (f.data->bits_per_pixel == 24 || f.data->bits_per_pixel == 32) &&
            f.data->scanline_pad == 32) {
            format = *f.data;
            break;
        }
    }
    if (!format) return false;
    const int bytesPerPixel = format->bits_per_pixel / 8;
    const bool msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;

    // 9-12. The logo box, averaged from the picture and converted to the visual, clipped to the
    // pixmap; the rest of the pixmap is filled with black by the server.
    const int referenceWidth = coverMonitor ? width : windowWidth;
    const int referenceHeight = coverMonitor ? height : windowHeight;
    const StartupLogoBox box = startupLogoBox(referenceWidth, referenceHeight, os::queryWindowInfo(window).devicePixelRatio);
    const fs::path cacheFile = cacheDirectory.empty() ? fs::path() : cacheDirectory / kCacheFileName;
    // The key needs only the picture's raw bytes, so a cache hit skips both decoding and sampling.
    const std::array<std::byte, 32> key = cacheKey(splash, width, height, box, *visual, bytesPerPixel, msbFirst);
    std::optional<LogoImage> logo;
    if (!cacheFile.empty()) logo = readCachedLogo(cacheFile, key, width, height, bytesPerPixel);
    const bool fromCache = logo.has_value();
    if (!logo) {
        auto decoded = image_loader::decodeImage(std::span<const std::byte>(splash));
        // The sampler reads 4 bytes per pixel, so a float image cannot be passed to it.
        if (!decoded || (decoded->format == image_loader::DecodedPixelFormat::Rgba32Float) || decoded->width == 0 ||
            decoded->height == 0) {
            spdlog::warn("Startup splash decode failed");
            return false;
        }
        const image_loader::DecodedImage& picture = *decoded;
        logo.emplace();
        // Clips the box to the pixmap. With box.y = -69 and a height of 338 in a pixmap 200 high,
        // y becomes 0 and the height 200.
        logo->x = std::max(box.x, 0);
        logo->y = std::max(box.y, 0);
        logo->width = std::min(box.x + box.width, width) - logo->x;
        logo->height = std::min(box.y + box.height, height) - logo->y;
        if (logo->width > 0 && logo->height > 0) {
            logo->stride = (std::size_t(logo->width) * bytesPerPixel + 3) & ~std::size_t(3);
            logo->bytes.assign(logo->stride * std::size_t(logo->height), 0);
            const std::span rgba(reinterpret_cast<const std::uint8_t*>(picture.pixels.data()), picture.pixels.size());
            for (int row = 0; row < logo->height; ++row) {
                // Counted from the unclipped box, so clipping cuts the logo and does not squeeze
                // it: with box.y = -69 the first row sampled is 69.
                const int v = logo->y + row - box.y;
                std::uint8_t* out = logo->bytes.data() + std::size_t(row) * logo->stride;
                for (int column = 0; column < logo->width; ++column) {
                    const int u = logo->x + column - box.x;
                    const Rgb8 colour =
                        startupLogoSample(rgba, picture.width, picture.height, box.width, box.height, u, v);
                    const std::uint32_t pixel =
                        startupVisualPixel(colour, visual->red_mask, visual->green_mask, visual->blue_mask);
                    storePixel(out + std::size_t(column) * bytesPerPixel, pixel, bytesPerPixel, msbFirst);
                }
            }
        } else {
            // A box wholly outside the pixmap is not an error; the upload is skipped and the
            // backdrop is plain black.
            logo->width = logo->height = 0;
        }
    }

    // 13. Pixmap and context, then the upload in bands the server accepts.
    Resources made{c};
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    if (!accepted(c, xcb_create_pixmap_checked(c, depth, pixmap, windowId, std::uint16_t(width), std::uint16_t(height))))
        return false;
    // Recorded only once the server has accepted it, because freeing an id that was never created
    // raises an X error.
    made.pixmap = pixmap;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    if (!accepted(c, xcb_create_gc_checked(c, gc, pixmap, 0, nullptr))) return false;
    made.gc = gc;

    // A new pixmap's contents are undefined, so the whole of it is filled before the logo is drawn
    // on top.
    const std::uint32_t black[] = {screen->black_pixel};
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, black);
    const xcb_rectangle_t whole{0, 0, std::uint16_t(width), std::uint16_t(height)};
    if (!accepted(c, xcb_poly_fill_rectangle_checked(c, pixmap, gc, 1, &whole))) return false;
    bool uploaded = true;
    if (logo->width > 0 && logo->height > 0) {
        // The limit is in 4-byte units, and 32 bytes are set aside for the request header. With
        // 65535 units and a stride of 2880, (262140 - 32) / 2880 gives 91 rows, so 405 rows take
        // five requests. Below 9 units no row could fit, and the unsigned subtraction could wrap.
        const std::uint64_t maxRequestUnits = xcb_get_maximum_request_length(c);
        const std::int64_t rowsPerRequest =
            maxRequestUnits < 9 ? 0 : std::int64_t((maxRequestUnits * 4 - 32) / logo->stride);
        // Without at least one row per request, the loop below would not advance.
        if (rowsPerRequest <= 0) return false;
        for (int first = 0; first < logo->height && uploaded; first += int(rowsPerRequest)) {
            const int rows = int(std::min<std::int64_t>(rowsPerRequest, logo->height - first));
            uploaded = accepted(c, xcb_put_image_checked(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc,
                                                         std::uint16_t(logo->width), std::uint16_t(rows),
                                                         std::int16_t(logo->x), std::int16_t(logo->y + first), 0,
                                                         depth, std::uint32_t(std::size_t(rows) * logo->stride),
                                                         logo->bytes.data() + std::size_t(first) * logo->stride));
        }
    }
    xcb_free_gc(c, gc);
    // Zeroed so that the destructor of made does not free the context a second time.
    made.gc = 0;
    if (!uploaded) return false;

    // 14.
    const std::uint32_t background[] = {pixmap};
    if (!accepted(c, xcb_change_window_attributes_checked(c, windowId, XCB_CW_BACK_PIXMAP, background))) return false;
    // Changing the attribute repaints nothing by itself. Clearing with zero width and height
    // covers the whole window with the new background.
    xcb_clear_area(c, 0, windowId, 0, 0, 0, 0);
    xcb_flush(c);
    made.pixmap = 0; // the backdrop owns it now
    installed = State{c, windowId, pixmap, screen->black_pixel, fromCache};
    // Done last, so the disk write does not hold up the picture.
    if (!fromCache && !cacheFile.empty()) writeCachedLogo(cacheFile, key, *logo);
    return true;
}

} // namespace

// An earlier backdrop is gone even if the new one is then refused. Exceptions become false, and
// the inner try does the same for one thrown by the logging itself.
bool install(os::Window& window, bool coverMonitor, const std::filesystem::path& cacheDirectory) {
    try {
        restore(); // one backdrop at a time
        return installBackdrop(window, coverMonitor, cacheDirectory);
    } catch (...) {
        try {
            spdlog::warn("Startup splash setup failed");
        } catch (...) {
        }
        return false;
    }
}

void restore() {
    // With nothing installed this returns at once, so a second call has no effect.
    if (!installed.connection || !installed.pixmap) return;
    xcb_connection_t* c = installed.connection;
    const std::uint32_t background[] = {installed.blackPixel};
    // Not cleared: the next frame covers the window.
    xcb_change_window_attributes(c, installed.windowId, XCB_CW_BACK_PIXEL, background);
    xcb_free_pixmap(c, installed.pixmap);
    xcb_flush(c);
    installed = State{};
}

// Returns a copy, so a later install or restore does not change what the caller holds.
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
    // The message is passed as an argument, so braces in it are not read as format fields.
    spdlog::info("{}", message);
}

} // namespace tovarin::player_core
