/*
 * Turns JSON page descriptions into display lists, renders them through the compositor on a test
 * GPU, and compares the resulting pixels with a reference image. A page goes through pageList,
 * which uses addItems to fill the items and their effect and transform nodes; render then encodes
 * that list into a fresh target and reads it back as tightly packed bytes. The comparison half
 * builds a per-pixel mask that tolerates one pixel of displacement, from which a total and the
 * worst block are derived. A Gpu object must outlive the textures and buffers made from its
 * device.
 */
#include "CompositorTestSupport.h"

#include "rhi/Buffer.h"
#include "rhi/CommandBuffer.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <unistd.h>

namespace tovarin::dom_compositor::test {

using dom_core::CssColor;
using dom_core::CssRect;
using dom_core::DisplayItem;
using dom_core::DisplayItemKind;
using dom_core::DisplayList;
using nlohmann::json;

// Looks for the colour of a's pixel anywhere in the 3x3 neighbourhood of the same position in b,
// so an edge that lands one pixel away still matches. Alpha is not compared. The position must lie
// inside a; neighbours outside b are skipped, so a corner pixel has four candidates instead of
// nine.
static bool matchesNear(const PixelView& a, const PixelView& b, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = a.at(x, y);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = static_cast<int>(x) + dx;
            const int ny = static_cast<int>(y) + dy;
            if (nx < 0 || ny < 0 || nx >= static_cast<int>(b.width) || ny >= static_cast<int>(b.height)) {
                continue;
            }
            const std::uint8_t* q = b.at(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny));
            // The bytes are promoted to int before subtracting, so a negative difference survives
            // for std::abs instead of wrapping. All three channels must be within tolerance on the
            // same neighbour; matches cannot be pieced together from different ones.
            if (std::abs(p[0] - q[0]) <= kChannelTolerance && std::abs(p[1] - q[1]) <= kChannelTolerance &&
                std::abs(p[2] - q[2]) <= kChannelTolerance) {
                return true;
            }
        }
    }
    return false;
}

// Splits the mask into a fixed grid of squares and returns the origin and count of the fullest
// one. This separates a concentrated defect from the same number of pixels scattered over the
// page. The squares do not overlap, so a cluster straddling a grid line is divided between its
// neighbours.
WorstBlock worstBlock(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height) {
    WorstBlock worst;
    for (std::uint32_t by = 0; by < height; by += kWorstBlockSide) {
        for (std::uint32_t bx = 0; bx < width; bx += kWorstBlockSide) {
            std::uint32_t count = 0;
            // The min calls trim blocks at the right and bottom edges, which keeps the index
            // inside the mask when a dimension is not a multiple of the block side.
            for (std::uint32_t y = by; y < std::min(by + kWorstBlockSide, height); ++y) {
                for (std::uint32_t x = bx; x < std::min(bx + kWorstBlockSide, width); ++x) {
                    // Adding the entries counts pixels only because the mask holds nothing but 0
                    // and 1.
                    count += mask[std::size_t{y} * width + x];
                }
            }
            // The strict comparison keeps the first block in row order on a tie, and leaves the
            // default result untouched when nothing differs.
            if (count > worst.differing) {
                worst = {bx, by, count};
            }
        }
    }
    return worst;
}

// The mask takes its size from ours, and both views are read at each of its positions, so the two
// images must have the same dimensions.
std::vector<std::uint8_t> differingMask(const PixelView& ours, const PixelView& theirs) {
    std::vector<std::uint8_t> mask(std::size_t{ours.width} * ours.height, 0);
    for (std::uint32_t y = 0; y < ours.height; ++y) {
        for (std::uint32_t x = 0; x < ours.width; ++x) {
            // Both directions are needed. If theirs has a one-pixel black line on white that ours
            // lacks, each pixel of ours still finds white next to the line and passes; only the
            // lookup from theirs into ours finds black with no counterpart.
            if (!matchesNear(ours, theirs, x, y) || !matchesNear(theirs, ours, x, y)) {
                mask[std::size_t{y} * ours.width + x] = 1;
            }
        }
    }
    return mask;
}

// Returns the number of mask entries set and, when there are any, leaves two PPM images of ours in
// the temporary directory: one with differing pixels painted magenta, one as rendered. The name
// becomes part of the file name, so it must be valid there, and a later failure under the same
// name overwrites the files.
std::size_t differingPixels(const PixelView& ours, const PixelView& theirs, const std::string& name) {
    const std::vector<std::uint8_t> mask = differingMask(ours, theirs);
    const auto count = static_cast<std::size_t>(std::count(mask.begin(), mask.end(), std::uint8_t{1}));
    if (count > 0) {
        for (const bool marked : {true, false}) {
            std::ofstream out(std::filesystem::temp_directory_path() /
                                  ("dom-compositor-" + name + (marked ? "-ours.ppm" : "-ours-unmarked.ppm")),
                              std::ios::binary);
            out << "P6\n" << ours.width << " " << ours.height << "\n255\n";
            for (std::size_t i = 0; i < mask.size(); ++i) {
                // The source has four bytes per pixel and PPM has three, so alpha is dropped here.
                const std::uint8_t* p = ours.rgba + i * 4;
                const bool m = marked && mask[i] != 0;
                const char px[3] = {static_cast<char>(m ? 255 : p[0]), static_cast<char>(m ? 0 : p[1]),
                                    static_cast<char>(m ? 255 : p[2])};
                out.write(px, 3);
            }
        }
    }
    return count;
}

Gpu::Gpu() {
    // Tests run on the software Vulkan driver unless the caller chose one.
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    // The process id keeps test processes running at the same time out of each other's state
    // directory.
    stateDirectory =
        std::filesystem::temp_directory_path() / ("dom-compositor-test-" + std::to_string(getpid()));
    rhi::detail::GpuHostSettings settings;
    settings.stateDirectory = stateDirectory;
    settings.pipelineCache = false;
    host = std::make_unique<rhi::GpuHost>(settings);
    device = host->createDevice();
}

// Works in a directory supplied by the caller, with the pipeline cache on and the driver's shader
// cache placed beneath it. Because ownsDirectory is false, the contents survive destruction and a
// later Gpu on the same directory can start from them.
Gpu::Gpu(const std::filesystem::path& directory) : stateDirectory(directory), ownsDirectory(false) {
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    // The environment variable has to be set before the host is created, since the Vulkan loader
    // consults it when picking a driver. The final 0 leaves a value that is already present
    // unchanged.
    rhi::detail::GpuHostSettings settings;
    settings.stateDirectory = stateDirectory;
    settings.pipelineCache = true;
    settings.driverShaderCacheDir = driverShaderCacheDirectory(directory);
    host = std::make_unique<rhi::GpuHost>(settings);
    device = host->createDevice();
}

std::filesystem::path Gpu::driverShaderCacheDirectory(const std::filesystem::path& directory) {
    return directory / "driver-shader-cache";
}

Gpu::~Gpu() {
    // The device goes before the host that created it, and the directory is removed only after
    // both have been released.
    device.reset();
    host.reset();
    if (ownsDirectory) {
        // The error_code overload reports a failed removal without throwing, which matters inside
        // a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(stateDirectory, ignored);
    }
}

// Packs a pixel as 0xRRGGBBAA, so opaque red reads as 0xFF0000FF. The coordinates are not checked
// against the image size.
std::uint32_t Rendered::pixel(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return (std::uint32_t{rgba[i]} << 24) | (std::uint32_t{rgba[i + 1]} << 16) |
           (std::uint32_t{rgba[i + 2]} << 8) | rgba[i + 3];
}

rhi::Texture makeTarget(rhi::RenderDevice& device, std::uint32_t width, std::uint32_t height,
                        rhi::PixelFormat format) {
    // TransferSrc is what permits readTarget to copy the texture out after RenderTarget has let
    // the compositor draw into it.
    return device.createTexture2D({width, height}, format, 1, 0,
                                  rhi::ImageUsage::RenderTarget | rhi::ImageUsage::TransferSrc |
                                      rhi::ImageUsage::Sampled);
}

// Copies the texture into a mappable buffer, then strips the row padding and normalises the
// channel order, so callers get width * 4 bytes per row in RGBA. It assumes a format with four
// bytes per pixel.
std::vector<std::uint8_t> readTarget(rhi::RenderDevice& device, const rhi::Texture& target) {
    const std::uint32_t width = target.getExtent().width;
    const std::uint32_t height = target.getExtent().height;
    const std::uint32_t row = width * 4;
    // WebGPU requires bytesPerRow in a texture-to-buffer copy to be a multiple of 256. A width of
    // 100 gives a row of 400 bytes, padded to 512; a width of 64 gives exactly 256 and stays
    // there.
    const std::uint32_t padded = (row + 255) & ~255u;
    rhi::Buffer readback = device.createReadbackBuffer(std::uint64_t{padded} * height);
    device.execute([&](rhi::CommandBuffer& commands) {
        WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        source.texture = target.getImageHandle();
        WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
        destination.buffer = readback.getHandle();
        destination.layout.bytesPerRow = padded;
        destination.layout.rowsPerImage = height;
        const WGPUExtent3D size{width, height, 1};
        wgpuCommandEncoderCopyTextureToBuffer(commands.getHandle(), &source, &destination, &size);
    });
    const auto* mapped = static_cast<const std::uint8_t*>(readback.map());
    std::vector<std::uint8_t> bytes(std::size_t{row} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        // The source advances by the padded stride and the destination by the tight one; using one
        // stride for both would skew the image whenever padding exists.
        std::memcpy(bytes.data() + std::size_t{y} * row, mapped + std::size_t{y} * padded, row);
    }
    readback.unmap();
    // Swapping red and blue lets the same expected values serve for both channel orders.
    if (target.getPixelFormat() == rhi::PixelFormat::BGRA8_UNorm) {
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            std::swap(bytes[i], bytes[i + 2]);
        }
    }
    return bytes;
}

Rendered render(DomCompositor& compositor, rhi::RenderDevice& device, const DisplayList& list,
                std::uint32_t width, std::uint32_t height, rhi::PixelFormat format) {
    Rendered out;
    rhi::Texture target = makeTarget(device, width, height, format);
    device.execute([&](rhi::CommandBuffer& commands) {
        // An encoding error is stored rather than thrown, and the pixels are read back regardless,
        // so callers should check error before judging the image.
        out.error = compositor.encode(commands, RenderTargetView{0, &target}, list);
    });
    out.width = width;
    out.height = height;
    out.rgba = readTarget(device, target);
    return out;
}

namespace {

// Colour channels arrive as 0 to 255 while alpha is already 0 to 1, so [255, 0, 0, 0.5] becomes
// {1, 0, 0, 0.5}.
CssColor colour(const json& c) {
    return {c[0].get<double>() / 255.0, c[1].get<double>() / 255.0, c[2].get<double>() / 255.0,
            c[3].get<double>()};
}

CssRect rect(const json& r) {
    return {r[0], r[1], r[2], r[3]};
}

std::array<double, 4> four(const json& v) {
    return {v[0], v[1], v[2], v[3]};
}

// Builds a two-colour checkerboard in memory, so image cases need no image files. The cell size
// must not be zero because it is a divisor.
std::shared_ptr<const image_loader::DecodedImage> pattern(const json& p) {
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = p["width"];
    image->height = p["height"];
    const std::uint32_t cell = p["cell"];
    image->pixels.resize(std::size_t{image->width} * image->height * 4);
    for (std::uint32_t y = 0; y < image->height; ++y) {
        for (std::uint32_t x = 0; x < image->width; ++x) {
            // The parity of column plus row picks the colour. With a cell of 8, pixel (9, 3) gives
            // 1 + 0 and takes the second colour, while (9, 9) gives 1 + 1 and returns to the
            // first.
            const json& c = p["colors"][(x / cell + y / cell) % 2];
            auto* px =
                reinterpret_cast<std::uint8_t*>(&image->pixels[(std::size_t{y} * image->width + x) * 4]);
            px[0] = c[0];
            px[1] = c[1];
            px[2] = c[2];
            // Alpha is scaled back to a byte with rounding: 0.5 becomes 127.5, stored as 128.
            px[3] = static_cast<std::uint8_t>(std::lround(c[3].get<double>() * 255.0));
        }
    }
    return image;
}

// Appends the items in array order and recurses into groups. The effect argument is a one-based
// index into effectNodes, with 0 for the page root; each item or nested node records it to say
// which effect it sits under.
void addItems(DisplayList& list, const json& items, std::uint32_t effect, const CssRect& viewport) {
    for (const json& j : items) {
        const std::string kind = j["kind"];
        if (kind == "group") {
            dom_core::EffectNode node;
            node.parent = effect;
            node.opacity = j.value("opacity", 1.0);
            node.flags = dom_core::kEffectIsolatesOpacity;
            if (j.contains("filter")) {
                dom_core::FilterEffect filter;
                for (const json& f : j["filter"]) {
                    dom_core::FilterOperation op;
                    if (f.contains("blur")) {
                        op.kind = 1;
                        op.radius = f["blur"];
                    } else if (f.contains("dropShadow")) {
                        op.kind = 2;
                        op.offsetX = f["dropShadow"][0];
                        op.offsetY = f["dropShadow"][1];
                        op.radius = f["dropShadow"][2];
                        const CssColor c = colour(f["dropShadow"][3]);
                        op.color = {c.r, c.g, c.b, c.a};
                    } else {
                        // The Filter Effects matrices at amount 1, rows R, G, B, A with offsets.
                        op.kind = 0;
                        // Each row yields one output channel from R, G, B, A and a constant. Pure
                        // red becomes 0.2126 in all three channels with the grayscale matrix, and
                        // 0.393, 0.349, 0.272 with the other. Any key besides blur, dropShadow and
                        // grayscale selects that second matrix.
                        op.matrix = f.contains("grayscale")
                                        ? std::array<double, 20>{0.2126, 0.7152, 0.0722, 0, 0,
                                                                 0.2126, 0.7152, 0.0722, 0, 0,
                                                                 0.2126, 0.7152, 0.0722, 0, 0,
                                                                 0,      0,      0,      1, 0}
                                        : std::array<double, 20>{
                                              0.393, 0.769, 0.189, 0, 0, 0.349, 0.686, 0.168, 0, 0,
                                              0.272, 0.534, 0.131, 0, 0, 0,     0,     0,     1, 0};
                    }
                    filter.operations.push_back(op);
                }
                node.filter = filter;
                node.flags |= dom_core::kEffectIsolatesFilter;
            }
            // The group's own blur is shorthand for a filter with a single operation. It assigns
            // node.filter, so it replaces a filter list given on the same group.
            if (j.contains("blur")) {
                dom_core::FilterEffect filter;
                dom_core::FilterOperation op;
                op.kind = 1;
                op.radius = j["blur"];
                filter.operations.push_back(op);
                node.filter = filter;
                node.flags |= dom_core::kEffectIsolatesFilter;
            }
            list.effectNodes.push_back(node);
            // The node is pushed first, so the size is now its one-based index: the first node
            // gets 1. This also places a parent ahead of its children in effectNodes.
            addItems(list, j["items"], static_cast<std::uint32_t>(list.effectNodes.size()), viewport);
            continue;
        }
        DisplayItem item;
        item.bounds = rect(j["bounds"]);
        item.clip = viewport;
        item.effectNode = effect;
        if (kind == "backdrop") {
            // The backdrop boundary, then the element's own background over it.
            dom_core::EffectNode node;
            node.parent = effect;
            node.backdropKind = 1;
            node.backdropBlur = j["blur"];
            node.flags = dom_core::kEffectIsolatesBackdrop;
            list.effectNodes.push_back(node);
            item.kind = DisplayItemKind::BackdropFilter;
            // The backdrop item and the background after it share the new node rather than the
            // enclosing effect. This branch ends early, so radii, gradients and rotation are not
            // read for a backdrop.
            item.effectNode = static_cast<std::uint32_t>(list.effectNodes.size());
            list.items.push_back(item);
            DisplayItem background = solid(item.bounds, colour(j["color"]), viewport);
            background.effectNode = item.effectNode;
            list.items.push_back(background);
            continue;
        }
        if (j.contains("radii")) {
            item.radii.horizontal = four(j["radii"]);
        }
        if (j.contains("radiiY")) {
            item.radii.vertical = four(j["radiiY"]);
        }
        if (j.contains("color")) {
            item.primaryColor = colour(j["color"]);
        }
        // When present, the list must have four entries, and its first one overrides a single
        // color given on the same item.
        if (j.contains("colors")) {
            item.primaryColor = colour(j["colors"][0]);
            item.secondaryColor = colour(j["colors"][1]);
            item.tertiaryColor = colour(j["colors"][2]);
            item.quaternaryColor = colour(j["colors"][3]);
        }
        if (j.contains("stops")) {
            item.gradientStops = four(j["stops"]);
        }
        item.gradientAngle = j.value("angle", 0.0);
        if (kind == "solid") {
            item.kind = DisplayItemKind::Solid;
        } else if (kind == "border") {
            item.kind = DisplayItemKind::Border;
            item.borderWidths = four(j["widths"]);
            // The four colours have already been stored above; the flag marks them as one per side
            // instead of a single border colour.
            if (j.contains("colors")) {
                item.flags |= dom_core::kDisplayItemFlagPerSideBorderColors;
            }
        } else if (kind == "shadow") {
            item.kind = DisplayItemKind::BoxShadow;
            item.shadowOffset = {j["offset"][0], j["offset"][1]};
            item.blurRadius = j["blur"];
            item.spreadRadius = j["spread"];
            if (j.value("inset", false)) {
                item.flags |= dom_core::kDisplayItemFlagInsetShadow;
            }
        } else if (kind == "linear") {
            item.kind = DisplayItemKind::LinearGradient;
            if (j.value("repeating", false)) {
                item.flags |= dom_core::kDisplayItemFlagRepeatingGradient;
            }
        } else if (kind == "radial") {
            item.kind = DisplayItemKind::RadialGradient;
        } else if (kind == "conic") {
            item.kind = DisplayItemKind::ConicGradient;
        } else if (kind == "image") {
            item.kind = DisplayItemKind::Image;
            item.image = pattern(j["pattern"]);
        } else {
            // A misspelt kind stops the test here instead of quietly rendering a page with an item
            // missing.
            throw std::invalid_argument("unknown item kind " + kind);
        }
        if (j.contains("rotate")) {
            const double a = j["rotate"].get<double>() * std::numbers::pi / 180.0;
            const double cx = item.bounds.x + item.bounds.width / 2;
            const double cy = item.bounds.y + item.bounds.height / 2;
            dom_core::TransformNode node;
            const double c = std::cos(a);
            const double s = std::sin(a);
            // Rotation about the centre of the bounds, with the last two values chosen so that the
            // centre maps to itself. For 90 degrees about (50, 20) they are 70 and -30: (50, 20)
            // stays put and (60, 20) moves to (50, 30), which is clockwise with y pointing down.
            node.local = {c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy};
            list.transformNodes.push_back(node);
            // One-based like the effect index, so it has to be taken after the push.
            item.transformNode = static_cast<std::uint32_t>(list.transformNodes.size());
            // Replaces the viewport clip with one reaching from -10000 to 10000 on both axes, far
            // beyond the page, so that the clip does not cut into the rotated item.
            item.clip = {-10000, -10000, 20000, 20000};
        }
        list.items.push_back(std::move(item));
    }
}

} // namespace

DisplayItem solid(CssRect bounds, CssColor color, CssRect clip) {
    DisplayItem item;
    item.kind = DisplayItemKind::Solid;
    item.bounds = bounds;
    item.clip = clip;
    item.primaryColor = color;
    return item;
}

// Converts one page description to a display list. Width, height and items are required; the pixel
// ratio defaults to 1 and also sets the raster scale.
DisplayList pageList(const json& page) {
    DisplayList list;
    list.width = page["width"];
    list.height = page["height"];
    list.devicePixelRatio = page.value("dpr", 1.0);
    list.rasterScale = list.devicePixelRatio;
    const CssRect viewport{0, 0, list.width, list.height};
    // Opaque white goes in first so that it lies beneath the page's items, giving translucent
    // content and backdrops a defined colour to blend with.
    list.items.push_back(solid(viewport, {1, 1, 1, 1}, viewport));
    addItems(list, page["items"], 0, viewport);
    return list;
}

json loadCases() {
    std::ifstream file(std::filesystem::path(DOM_COMPOSITOR_REFERENCE_DIR) / "cases.json");
    // The parser throws on malformed input, and also when the file could not be opened, since it
    // then sees an empty stream.
    return json::parse(file);
}

// Fills an opaque image from a linear congruential generator, so the same seed and size reproduce
// the same bytes on every run.
std::shared_ptr<image_loader::DecodedImage> noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = width;
    image->height = height;
    image->pixels.resize(std::size_t{width} * height * 4);
    // Unsigned arithmetic wraps by definition, and the added 1 gives seed 0 a starting state of 1.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < image->pixels.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short cycles.
        // With seed 0 the first state is 1015568748, giving a first byte of 60. The state advances
        // on alpha bytes too, although their value is fixed at 255.
        image->pixels[i] = std::byte(i % 4 == 3 ? 255 : (state >> 24));
    }
    return image;
}

} // namespace tovarin::dom_compositor::test
