/*
 * Draws a performance overlay over a finished frame with WebGPU, in one of three modes: a status
 * dot, a mini panel or a full dashboard. A render call makes missing GPU resources, rebuilds the
 * glyph atlas when its scale key changes, lays the panel out if something changed or 50 ms passed,
 * and encodes one pass of instanced quads. Layout turns a statistics snapshot into draw entries,
 * hit regions and a tooltip. Pointer, click and scroll calls work on the regions and sizes of the
 * last layout, and mark the state dirty so that the next render lays out again.
 */
#include "tovarin/perf_overlay/PerfOverlayRenderer.h"

#include "PerfOverlayDrawList.h"
#include "PerfOverlayReadout.h"
#include "os/ProcessIdentity.h"
#include "os/FileSystemRoot.h"
#include "os/NativeFile.h"
#include "rhi/CommandBuffer.h"
#include "rhi/RenderDevice.h"
#include "rhi/Texture.h"
#include "rhi/WebGpu.h"
#include "ui_web/ui_web.h"

#include <algorithm>
#include <limits>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tovarin::perf_overlay {

namespace {

// Room for kMaxGlyphInstances entries. The list of one layout is uploaded to offset 0 in a single
// write, so it has to fit in here.
constexpr std::uint64_t kInstanceBufferBytes = kMaxGlyphInstances * sizeof(GlyphInstance);
// An undisturbed overlay is laid out again at most every 50 ms, about 20 times a second. Frames in
// between redraw the instances already in the buffer.
constexpr std::int64_t kLayoutIntervalNs = 50'000'000;
constexpr std::int64_t kTooltipDelayNs = 250'000'000;
constexpr std::string_view kFamily = "DejaVu Sans Mono, monospace";

// Each instance is one quad of six vertices built from the vertex index, so no vertex buffer is
// bound. Pixel positions become clip space with y flipped: in a 1920x1080 viewport the point (960,
// 270) maps to (0, 0.5). The fragment stage multiplies colour by alpha times atlas coverage, and
// the pipeline's blend state relies on that premultiplied output. The two structs must keep the
// byte layout of the data written from C++: 16 bytes for the uniform and three vec4f, 48 bytes,
// for an instance.
constexpr std::string_view kShader = R"(struct OverlayUniform {
    viewport: vec2f,
    _pad: vec2f,
};
struct GlyphInstance {
    rect: vec4f,
    uv: vec4f,
    color: vec4f,
};
@group(0) @binding(0) var<uniform> u: OverlayUniform;
@group(0) @binding(1) var<storage, read> glyphs: array<GlyphInstance>;
@group(0) @binding(2) var glyphSampler: sampler;
@group(0) @binding(3) var glyphAtlas: texture_2d<f32>;
struct VertexOutput {
    @builtin(position) position: vec4f,
    @location(0) uv: vec2f,
    @location(1) color: vec4f,
};
const corners = array<vec2f, 6>(vec2f(0.0, 0.0), vec2f(1.0, 0.0), vec2f(0.0, 1.0),
                                vec2f(0.0, 1.0), vec2f(1.0, 0.0), vec2f(1.0, 1.0));
@vertex
fn vertexMain(@builtin(vertex_index) vertexIndex: u32,
              @builtin(instance_index) instanceIndex: u32) -> VertexOutput {
    let corner = corners[vertexIndex];
    let glyph = glyphs[instanceIndex];
    let p = glyph.rect.xy + corner * glyph.rect.zw;
    var out: VertexOutput;
    out.position = vec4f(p.x / u.viewport.x * 2.0 - 1.0, 1.0 - p.y / u.viewport.y * 2.0, 0.0, 1.0);
    out.uv = glyph.uv.xy + corner * glyph.uv.zw;
    out.color = glyph.color;
    return out;
}
@fragment
fn fragmentMain(in: VertexOutput) -> @location(0) vec4f {
    let coverage = textureSample(glyphAtlas, glyphSampler, in.uv).r;
    let alpha = in.color.a * coverage;
    return vec4f(in.color.rgb * alpha, alpha);
}
)";

// Nanoseconds on the monotonic clock. Layout intervals, hover delays and frame samples are
// compared on this one scale, which a change of the wall clock does not disturb.
std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A packed colour with its alpha byte replaced.
std::uint32_t withAlpha(std::uint32_t rgba, std::uint32_t alpha) { return (rgba & 0xFFFFFF00u) | (alpha & 0xFFu); }

constexpr double kMebibyte = 1024.0 * 1024.0;

// The host process's CPU seconds and memory; nothing when the platform cannot tell.
std::optional<PerfOverlayGaugeReading> queryHostGauges() {
    os::ProcessStats stats{};
    if (!os::queryProcessStats(stats)) {
        return std::nullopt;
    }
    PerfOverlayGaugeReading reading;
    reading.cpuSeconds = stats.userCpuSeconds + stats.systemCpuSeconds;
    // The alternate figure is preferred, and zero counts as not reported, in which case the
    // resident size stands in.
    const std::uint64_t bytes = stats.alternateMemoryBytes != 0 ? stats.alternateMemoryBytes : stats.residentBytes;
    reading.residentMb = double(bytes) / kMebibyte;
    // An absent value leaves memFreeMb as the reading was constructed, so it is not mistaken for
    // zero bytes free.
    if (stats.additionalMemoryBytes) {
        reading.memFreeMb = double(*stats.additionalMemoryBytes) / kMebibyte;
    }
    return reading;
}

} // namespace

bool PerfOverlayNativeLayer::ensureRaised(os::Window&, double) { return false; }

void PerfOverlayNativeLayer::setHidden(bool) {}

void PerfOverlayNativeLayer::setPanelRect(std::array<double, 4>) {}

// Holds the whole state of the overlay: what the user chose, the GPU objects, the result of the
// last layout and the hover tracking. The public class forwards to it. Layout results stay valid
// between layouts, because several frames may be drawn from one of them.
struct PerfOverlayRenderer::Impl {
    struct TextContextDeleter {
        void operator()(UiTextContext* context) const { ui_text_context_free(context); }
    };
    // A slot whose format is Undefined is free. pipelineFor fills the slots from the front and
    // does not evict.
    struct PipelineSlot {
        WGPUTextureFormat format = WGPUTextureFormat_Undefined;
        wgpu::RenderPipeline pipeline;
    };

    explicit Impl(rhi::RenderDevice& renderDevice)
        : textContext(ui_text_context_new()), instance(renderDevice.getWGPUInstance()),
          device(renderDevice.getWGPUDevice()), queue(renderDevice.getWGPUQueue()) {
        // The device resources wait for the first shown frame: a start rarely shows the overlay,
        // and its shader module would be compiled on the main thread before the first frame.
        if (!textContext || !queue) throw std::runtime_error("Could not create perf overlay resources");
    }

    bool visible = false;
    std::filesystem::path fontDirectory;
    bool systemMenuOpen = false;
    PerfOverlayMode mode = PerfOverlayMode::Mini;
    PerfOverlayMode initialMode = PerfOverlayMode::Mini;
    // Index into both the metric definitions and the snapshot's metrics. Clicks store a
    // definition's id here, so ids have to match catalogue positions.
    std::uint8_t selectedMetric = 0;
    PerfChartWindow chartWindow = PerfChartWindow::Seconds4;
    PerfOverlayStats stats;

    std::unique_ptr<UiTextContext, TextContextDeleter> textContext;
    // Set once at least one font file has been accepted. Until then each atlas build looks through
    // the font directory again.
    bool fontsRegistered = false;
    wgpu::Instance instance;
    wgpu::Device device;
    wgpu::Queue queue;
    PerfOverlayNativeLayer nativeLayer;
    bool nativeLayerAvailable = true;
    bool nativeLayerShown = false;

    wgpu::BindGroupLayout bindGroupLayout;
    wgpu::PipelineLayout pipelineLayout;
    wgpu::ShaderModule shader;
    wgpu::Sampler sampler;
    wgpu::Buffer uniformBuffer;
    wgpu::Buffer instanceBuffer;
    wgpu::BindGroup bindGroup;
    std::array<PipelineSlot, 4> pipelines;
    wgpu::Texture atlasTexture;
    wgpu::TextureView atlasView;
    // The key the installed atlas was built for. The layouts also take their line height from it,
    // so it has to change together with the glyph table.
    PerfOverlayRenderScaleKey atlasKey;

    DrawList list;
    // Number of instances uploaded by the last layout. Frames that skip the layout draw this many
    // again.
    std::uint64_t drawCount = 0;
    // The half-open range of instances that encodePass draws under the scissor rectangle. Both
    // ends are reset to 0 at the start of a layout, and only a grid with tiles sets them again.
    std::uint64_t clippedBegin = 0;
    std::uint64_t clippedEnd = 0;
    // Scissor rectangle as x, y, width and height in target pixels. It may hold values from an
    // earlier dashboard; an empty clipped range is what switches it off.
    double clip[4] = {0.0, 0.0, 0.0, 0.0};
    double bandTop = 0.0;
    double bandBottom = std::numeric_limits<double>::max();

    double scrollOffset = 0.0;
    double maxScroll = 0.0;
    double pageHeight = 0.0;
    float lastTargetWidth = 0.0f;
    float lastTargetHeight = 0.0f;
    // Viewport size last written to the uniform buffer. The negative start matches no real extent,
    // so the first pass writes it.
    float lastViewport[2] = {-1.0f, -1.0f};
    PerfOverlayGaugeSampler gaugeSampler{queryHostGauges};
    // Keeps a failure that repeats on each frame down to one warning. A frame that is drawn clears
    // it, so a later failure is reported again.
    bool failureLogged = false;
    double renderScale = 1.0;
    double pointerX = -1.0;
    double pointerY = -1.0;
    bool pointerInside = false;
    // Bounds of the panel as x, y, width and height in target pixels. All zero matches no point in
    // hitTest, because the far edges are excluded.
    double panel[4] = {0.0, 0.0, 0.0, 0.0};
    std::vector<HitRegion> hitRegions;
    // The tooltip under the pointer in the last layout, whether or not its delay has passed. It is
    // cleared and offered anew in each layout.
    std::string tooltipTitle;
    std::string tooltipBody;
    // The title hovered in the previous layout and the time it was first seen. The delay is
    // measured per title and not per position, so the pointer may move within a region without
    // restarting it.
    std::string hoverTitle;
    std::int64_t hoverStart = 0;
    // Asks the next render for a layout without waiting for the interval. Changes to state that
    // the layout reads should set it, or they show up to 50 ms late.
    bool dirty = true;
    std::int64_t lastLayoutTime = 0;
    double lastLayoutScale = 0.0;
    PerfOverlaySnapshot snapshot;
    // Target size of the current layout pass.
    double tw = 0.0;
    double th = 0.0;

    void createFixedResources();
    // Checks each handle on its own, so a creation that broke off midway counts as not made and
    // the next render starts it over.
    bool fixedResourcesMade() const {
        return bindGroupLayout && pipelineLayout && shader && sampler && uniformBuffer && instanceBuffer;
    }
    WGPURenderPipeline pipelineFor(WGPUTextureFormat format);
    bool ensureAtlas(const PerfOverlayRenderScaleKey& key);
    void registerPanelFonts();
    void encodePass(WGPUCommandEncoder encoder, WGPUTextureView view, WGPUTextureFormat format,
                    rhi::Extent2D extent, WGPULoadOp loadOp);
    void render(rhi::CommandBuffer& commands, rhi::Texture& target, double scale, bool menuOpen);

    void layout(double scale, std::int64_t now);
    void layoutDot(double s);
    void layoutMini(double s);
    void layoutDashboard(double s);
    void layoutMetricGrid(double left, double top, double right, double bottom);
    double drawHeaderStats(double x, double y, double maxRight);
    void drawBars(double x, double y, double w, double h, const PerfMetricSnapshot& m, const PerfBudget& budget,
                  const PerfMetricDef& d);
    void drawWindowButton(double x, double y, double w, double h);
    void drawCollapseButton(double x, double y, double w, double h, std::uint32_t colour, HitAction action,
                            std::string_view title, std::string_view body);
    void offerTooltip(double x, double y, double w, double h, std::string_view title, std::string_view body);
    void drawTooltip(double s);
    void addRegion(double x, double y, double w, double h, HitAction action, std::uint8_t argument = 0) {
        hitRegions.push_back({x, y, w, h, action, argument});
    }
    // Runs when the overlay goes from hidden to shown: mode, scroll, metric and chart window
    // return to their starting values. The collected statistics are left alone.
    void show() {
        scrollOffset = 0.0;
        mode = initialMode;
        selectedMetric = 0;
        chartWindow = PerfChartWindow::Seconds4;
    }
};

// Makes the objects that depend on neither scale nor target format. It throws if one of them is
// missing, and render catches that.
void PerfOverlayRenderer::Impl::createFixedResources() {
    WGPUBindGroupLayoutEntry entries[4] = {WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT, WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT,
                                           WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT, WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT};
    // The binding numbers and types repeat the shader's declarations, and ensureAtlas fills the
    // same four slots. A change to one of the three has to be made in all of them.
    entries[0].binding = 0;
    entries[0].visibility = WGPUShaderStage_Vertex;
    entries[0].buffer.type = WGPUBufferBindingType_Uniform;
    // The uniform is two vec2f, 16 bytes: the viewport size and padding.
    entries[0].buffer.minBindingSize = 16;
    entries[1].binding = 1;
    entries[1].visibility = WGPUShaderStage_Vertex;
    entries[1].buffer.type = WGPUBufferBindingType_ReadOnlyStorage;
    entries[1].buffer.minBindingSize = sizeof(GlyphInstance);
    entries[2].binding = 2;
    entries[2].visibility = WGPUShaderStage_Fragment;
    entries[2].sampler.type = WGPUSamplerBindingType_Filtering;
    entries[3].binding = 3;
    entries[3].visibility = WGPUShaderStage_Fragment;
    entries[3].texture.sampleType = WGPUTextureSampleType_Float;
    entries[3].texture.viewDimension = WGPUTextureViewDimension_2D;
    entries[3].texture.multisampled = WGPU_FALSE;
    WGPUBindGroupLayoutDescriptor layoutDescriptor = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
    layoutDescriptor.label = rhi::toStringView("perf-overlay-layout");
    layoutDescriptor.entryCount = 4;
    layoutDescriptor.entries = entries;

    // Without a device nothing is created, and the check at the end turns that into an exception.
    if (device) {
        bindGroupLayout =
            wgpu::BindGroupLayout::acquire(wgpuDeviceCreateBindGroupLayout(device.get(), &layoutDescriptor));

        WGPUBindGroupLayout layouts[1] = {bindGroupLayout.get()};
        WGPUPipelineLayoutDescriptor pipelineLayoutDescriptor = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
        pipelineLayoutDescriptor.label = rhi::toStringView("perf-overlay-pipeline-layout");
        pipelineLayoutDescriptor.bindGroupLayoutCount = bindGroupLayout ? 1 : 0;
        pipelineLayoutDescriptor.bindGroupLayouts = layouts;
        pipelineLayout =
            wgpu::PipelineLayout::acquire(wgpuDeviceCreatePipelineLayout(device.get(), &pipelineLayoutDescriptor));

        WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
        wgsl.code = rhi::toStringView(kShader);
        WGPUShaderModuleDescriptor shaderDescriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
        shaderDescriptor.nextInChain = &wgsl.chain;
        shaderDescriptor.label = rhi::toStringView("perf-overlay-shader");
        shader = wgpu::ShaderModule::acquire(wgpuDeviceCreateShaderModule(device.get(), &shaderDescriptor));

        WGPUSamplerDescriptor samplerDescriptor = WGPU_SAMPLER_DESCRIPTOR_INIT;
        samplerDescriptor.label = rhi::toStringView("perf-overlay-sampler");
        samplerDescriptor.addressModeU = WGPUAddressMode_ClampToEdge;
        samplerDescriptor.addressModeV = WGPUAddressMode_ClampToEdge;
        // Nearest filtering reads a single texel, so a glyph's edge does not blend with whatever
        // lies next to it in the atlas.
        samplerDescriptor.magFilter = WGPUFilterMode_Nearest;
        samplerDescriptor.minFilter = WGPUFilterMode_Nearest;
        samplerDescriptor.lodMinClamp = 0.0f;
        samplerDescriptor.lodMaxClamp = 32.0f;
        samplerDescriptor.compare = WGPUCompareFunction_Undefined;
        samplerDescriptor.maxAnisotropy = 1;
        sampler = wgpu::Sampler::acquire(wgpuDeviceCreateSampler(device.get(), &samplerDescriptor));

        WGPUBufferDescriptor uniformDescriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
        uniformDescriptor.label = rhi::toStringView("perf-overlay-uniform");
        uniformDescriptor.size = 16;
        uniformDescriptor.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
        uniformDescriptor.mappedAtCreation = WGPU_FALSE;
        uniformBuffer = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device.get(), &uniformDescriptor));

        WGPUBufferDescriptor instanceDescriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
        instanceDescriptor.label = rhi::toStringView("perf-overlay-instances");
        instanceDescriptor.size = kInstanceBufferBytes;
        instanceDescriptor.usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst;
        instanceDescriptor.mappedAtCreation = WGPU_FALSE;
        instanceBuffer = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device.get(), &instanceDescriptor));
    }
    if (!fixedResourcesMade()) {
        throw std::runtime_error("Could not create perf overlay resources");
    }
}

// Returns the pipeline for a target format, building it on first use. The handle stays owned by
// the cache slot, so the caller must not release it.
WGPURenderPipeline PerfOverlayRenderer::Impl::pipelineFor(WGPUTextureFormat format) {
    for (const PipelineSlot& slot : pipelines) {
        if (slot.format == format && slot.pipeline) {
            return slot.pipeline.get();
        }
    }
    WGPUBlendState blend = WGPU_BLEND_STATE_INIT;
    // The source factor is One because the shader has already multiplied colour by alpha. White at
    // half alpha arrives as 0.5 and, over black, stays 0.5; a SrcAlpha factor would darken it to
    // 0.25.
    blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
    blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
    WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
    target.format = format;
    target.blend = &blend;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
    fragment.module = shader.get();
    fragment.entryPoint = rhi::toStringView("fragmentMain");
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor descriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
    descriptor.label = rhi::toStringView("perf-overlay-pipeline");
    descriptor.layout = pipelineLayout.get();
    descriptor.vertex.module = shader.get();
    descriptor.vertex.entryPoint = rhi::toStringView("vertexMain");
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.cullMode = WGPUCullMode_None;
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFFFFFFu;
    descriptor.multisample.alphaToCoverageEnabled = WGPU_FALSE;
    descriptor.fragment = &fragment;
    wgpu::RenderPipeline pipeline =
        wgpu::RenderPipeline::acquire(wgpuDeviceCreateRenderPipeline(device.get(), &descriptor));
    if (!pipeline) {
        throw std::runtime_error("Could not create perf overlay pipeline");
    }
    // The new pipeline is kept in the first free slot. render accepts two target formats, so at
    // most two of the four slots are taken.
    for (PipelineSlot& slot : pipelines) {
        if (slot.format == WGPUTextureFormat_Undefined) {
            slot.format = format;
            slot.pipeline = std::move(pipeline);
            return slot.pipeline.get();
        }
    }
    throw std::runtime_error("Perf overlay target format cache is full");
}

// Registers the .ttf files found directly in the font directory with the text context.
// Subdirectories are not entered, and the extension is compared exactly, so ".TTF" is passed over.
void PerfOverlayRenderer::Impl::registerPanelFonts() {
    const std::filesystem::path directory =
        fontDirectory.empty() ? os::FileSystem::getRoot() / "console" / "fonts" : fontDirectory;
    std::error_code error;
    // A missing directory is a warning and not an exception. fontsRegistered stays false, so the
    // next atlas build searches again.
    if (!std::filesystem::is_directory(directory, error)) {
        spdlog::warn("Perf overlay found no font directory at '{}'; the panel will draw no text.",
                     os::filePathUtf8(directory));
        return;
    }
    std::filesystem::directory_iterator entry(directory, error);
    if (error) {
        return;
    }
    bool counted = false;
    for (const std::filesystem::directory_iterator end; entry != end; entry.increment(error)) {
        if (error) {
            break;
        }
        // The status check has its own error code. One unreadable entry is then skipped without
        // being taken for a failure of the listing, which the loop keeps in the other variable.
        std::error_code statusError;
        if (!entry->is_regular_file(statusError) || entry->path().extension() != ".ttf") {
            continue;
        }
        const std::string path = os::filePathUtf8(entry->path());
        // A result above zero counts as success, and one accepted file is enough to mark the fonts
        // as registered.
        if (ui_text_register_font_file(textContext.get(), path.data(), path.size()) > 0) {
            counted = true;
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if it had
    // finished. The error code tells the two cases apart.
    if (error) {
        throw std::system_error(error, "Perf overlay could not list its font directory");
    }
    fontsRegistered = counted;
}

// Builds the glyph atlas for a scale key and returns true when a new one was installed. The steps
// are: rasterize the glyphs, pack them into equal cells, upload the image, make the bind group,
// then swap everything in. A throw at any step leaves the installed atlas as it was.
bool PerfOverlayRenderer::Impl::ensureAtlas(const PerfOverlayRenderScaleKey& key) {
    // A missing bind group counts as a missing atlas, so a failed bind group is retried.
    if (atlasTexture && bindGroup && key == atlasKey) {
        return false;
    }
    // Fonts must be registered before the first measurement below, which looks the family up in
    // this context.
    if (!fontsRegistered) {
        registerPanelFonts();
    }
    UiTextRunStyle style{};
    style.font_size = key.fontSize;
    style.font_weight = 400.0;
    style.line_height = key.lineHeight;
    style.letter_spacing = 0.0;
    style.font_style = 0;
    style.line_height_normal = 0;
    style.font_stretch = 100.0;
    style.oblique_angle = 0.0;
    style.optical_size = 12.0;
    style.family = kFamily.data();
    style.family_len = kFamily.size();

    GlyphTable table{};
    std::array<std::vector<std::uint8_t>, kGlyphCount> bitmaps;
    // The maxima start at 1, so a cell has a usable size even for tiny glyphs.
    std::uint32_t largestWidth = 1;
    std::uint32_t largestHeight = 1;
    for (int c = kFirstGlyph; c <= kLastGlyph; ++c) {
        const char text = static_cast<char>(c);
        UiTextMetrics metrics{};
        if (ui_text_measure(textContext.get(), &text, 1, &style, &metrics) != 0) {
            throw std::runtime_error("Perf overlay glyph measurement failed");
        }
        UiTextRaster info{};
        // The first call has no buffer and yields the byte count; the second fills a buffer of
        // that size. The count must equal width times height, one coverage byte per pixel, as the
        // copy into the atlas relies on it. Colour glyphs are refused for the same reason.
        const intptr_t n = ui_text_rasterize(textContext.get(), &text, 1, &style, 255, &info, nullptr, 0);
        if (n <= 0 || info.has_colour != 0 || std::uint64_t(n) != std::uint64_t(info.width) * info.height) {
            throw std::runtime_error("Perf overlay glyph rasterization failed");
        }
        std::vector<std::uint8_t>& bitmap = bitmaps[c - kFirstGlyph];
        bitmap.resize(std::size_t(n));
        if (ui_text_rasterize(textContext.get(), &text, 1, &style, 255, &info, bitmap.data(), bitmap.size()) != n) {
            throw std::runtime_error("Perf overlay glyph rasterization failed");
        }
        AtlasGlyph& glyph = table[c - kFirstGlyph];
        glyph.advance = metrics.width;
        glyph.xOffset = info.left;
        glyph.width = info.width;
        glyph.height = info.height;
        largestWidth = std::max(largestWidth, info.width);
        largestHeight = std::max(largestHeight, info.height);
    }
    // Cells are one texel larger than the largest glyph in both directions, which leaves an empty
    // column and row between neighbours.
    const std::uint32_t cw = largestWidth + 1;
    const std::uint32_t ch = largestHeight + 1;
    // A grid of 16 by 6 cells has room for 96 glyphs. Glyph 20, for instance, sits in column 4 of
    // row 1.
    const std::uint32_t width = 16 * cw;
    const std::uint32_t height = 6 * ch;
    std::vector<std::uint8_t> image(std::size_t(width) * height, 0);
    for (std::size_t i = 0; i < kGlyphCount; ++i) {
        AtlasGlyph& glyph = table[i];
        glyph.atlasX = cw * std::uint32_t(i % 16);
        glyph.atlasY = ch * std::uint32_t(i / 16);
        for (std::uint32_t row = 0; row < glyph.height; ++row) {
            // Rows are copied one at a time because a bitmap is tightly packed at its own width,
            // while a row of the atlas is 16 cells wide.
            std::copy_n(bitmaps[i].data() + std::size_t(row) * glyph.width, glyph.width,
                        image.data() + std::size_t(glyph.atlasY + row) * width + glyph.atlasX);
        }
    }
    // A 2x2 block of full coverage at the corner of cell 94, column 14 of row 5. Plain rectangles
    // sample it, so text and fills can share one shader and one draw call.
    const std::uint32_t sx = 14 * cw;
    const std::uint32_t sy = 5 * ch;
    for (std::uint32_t dy = 0; dy < 2; ++dy) {
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
            image[std::size_t(sy + dy) * width + sx + dx] = 255;
        }
    }

    WGPUTextureDescriptor textureDescriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
    textureDescriptor.label = rhi::toStringView("perf-overlay-atlas");
    textureDescriptor.dimension = WGPUTextureDimension_2D;
    textureDescriptor.size = {width, height, 1};
    textureDescriptor.format = WGPUTextureFormat_R8Unorm;
    textureDescriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    textureDescriptor.mipLevelCount = 1;
    textureDescriptor.sampleCount = 1;
    wgpu::Texture texture = wgpu::Texture::acquire(wgpuDeviceCreateTexture(device.get(), &textureDescriptor));
    wgpu::TextureView view;
    if (texture) {
        view = wgpu::TextureView::acquire(wgpuTextureCreateView(texture.get(), nullptr));
    }
    if (!texture || !view) {
        throw std::runtime_error("Could not create perf overlay atlas texture");
    }
    WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    destination.texture = texture.get();
    destination.mipLevel = 0;
    destination.origin = {0, 0, 0};
    destination.aspect = WGPUTextureAspect_All;
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.offset = 0;
    // One byte per texel makes the row pitch equal to the width. Queue writes, unlike
    // buffer-to-texture copies, do not need rows aligned to 256 bytes.
    layout.bytesPerRow = width;
    layout.rowsPerImage = height;
    const WGPUExtent3D size{width, height, 1};
    // The queue copies the pixels during the call, so the local image may go out of scope
    // afterwards.
    wgpuQueueWriteTexture(queue.get(), &destination, image.data(), image.size(), &layout, &size);

    // The bind group is made before anything is installed: if the device refuses it, the previous
    // atlas, key and bind group stay, and the next frame tries again.
    WGPUBindGroupEntry entries[4] = {WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT,
                                     WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT};
    entries[0].binding = 0;
    entries[0].buffer = uniformBuffer.get();
    entries[0].offset = 0;
    entries[0].size = 16;
    entries[1].binding = 1;
    entries[1].buffer = instanceBuffer.get();
    entries[1].offset = 0;
    entries[1].size = kInstanceBufferBytes;
    entries[2].binding = 2;
    entries[2].sampler = sampler.get();
    entries[3].binding = 3;
    entries[3].textureView = view.get();
    WGPUBindGroupDescriptor bindDescriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    bindDescriptor.label = rhi::toStringView("perf-overlay-bind-group");
    bindDescriptor.layout = bindGroupLayout.get();
    bindDescriptor.entryCount = 4;
    bindDescriptor.entries = entries;
    wgpu::BindGroup group = wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(device.get(), &bindDescriptor));
    if (!group) {
        throw std::runtime_error("Could not create perf overlay bind group");
    }

    // From here on nothing can leave the state half changed: texture, glyph table, atlas size, key
    // and bind group are replaced together. Texture coordinates in an older draw list refer to the
    // previous atlas, which is why the caller lays out again when this returns true.
    atlasView = std::move(view);
    atlasTexture = std::move(texture);
    list.glyphs = table;
    list.atlasWidth = width;
    list.atlasHeight = height;
    // The point shared by the four solid texels. Whichever of them nearest sampling picks, the
    // coverage is 255.
    list.solidU = float(double(sx + 1) / width);
    list.solidV = float(double(sy + 1) / height);
    atlasKey = key;
    bindGroup = std::move(group);
    return true;
}

// Encodes the instances of the last layout as one render pass. Instances before the clipped range,
// inside it and after it are drawn in that order, so later entries cover earlier ones just as in
// the list.
void PerfOverlayRenderer::Impl::encodePass(WGPUCommandEncoder encoder, WGPUTextureView view,
                                           WGPUTextureFormat format, rhi::Extent2D extent, WGPULoadOp loadOp) {
    const float viewport[2] = {float(extent.width), float(extent.height)};
    // The uniform is written only when the target size changes. The write is queued ahead of the
    // commands being encoded here, so this pass already sees the new size.
    if (viewport[0] != lastViewport[0] || viewport[1] != lastViewport[1]) {
        const float data[4] = {viewport[0], viewport[1], 0.0f, 0.0f};
        wgpuQueueWriteBuffer(queue.get(), uniformBuffer.get(), 0, data, sizeof(data));
        lastViewport[0] = viewport[0];
        lastViewport[1] = viewport[1];
    }
    WGPURenderPipeline pipeline = pipelineFor(format);

    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = view;
    attachment.loadOp = loadOp;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = {0.0, 0.0, 0.0, 0.0};
    WGPURenderPassDescriptor passDescriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    passDescriptor.label = rhi::toStringView("perf-overlay-pass");
    passDescriptor.colorAttachmentCount = 1;
    passDescriptor.colorAttachments = &attachment;
    wgpu::RenderPassEncoder pass =
        wgpu::RenderPassEncoder::acquire(wgpuCommandEncoderBeginRenderPass(encoder, &passDescriptor));
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, bindGroup.get(), 0, nullptr);

    const double w = extent.width;
    const double h = extent.height;
    const std::uint64_t n = drawCount;
    // The range is cut to the number of instances, so no draw reads past what was uploaded.
    const std::uint64_t b = std::min(clippedBegin, n);
    const std::uint64_t e = std::min(clippedEnd, n);
    // WebGPU rejects a scissor rectangle that reaches outside the attachment. Origin and size are
    // therefore clamped to the target, the size against what is left after the origin: at x0 = 100
    // in a target 300 wide, a width of 250 becomes 200.
    const double x0 = std::trunc(std::min(w, std::max(0.0, clip[0])));
    const double y0 = std::trunc(std::min(h, std::max(0.0, clip[1])));
    const double w0 = std::trunc(std::min(w - x0, std::max(0.0, clip[2])));
    const double h0 = std::trunc(std::min(h - y0, std::max(0.0, clip[3])));
    // With 205 instances and a clipped range of 10 to 200, this draws 10 freely, 190 under the
    // scissor and the last 5 freely. An empty range or rectangle takes the other branch, where
    // everything is drawn in one call.
    if (w0 > 0.0 && h0 > 0.0 && b < e) {
        if (b > 0) {
            wgpuRenderPassEncoderDraw(pass.get(), 6, std::uint32_t(b), 0, 0);
        }
        wgpuRenderPassEncoderSetScissorRect(pass.get(), std::uint32_t(x0), std::uint32_t(y0), std::uint32_t(w0),
                                            std::uint32_t(h0));
        // The last argument is the first instance. In WGSL the instance index includes it, so the
        // shader reads entries from b onwards.
        wgpuRenderPassEncoderDraw(pass.get(), 6, std::uint32_t(e - b), 0, std::uint32_t(b));
        // The scissor stays set for the rest of the pass, so it is opened to the full target
        // before the scroll bar and tooltip are drawn.
        wgpuRenderPassEncoderSetScissorRect(pass.get(), 0, 0, extent.width, extent.height);
        if (e < n) {
            wgpuRenderPassEncoderDraw(pass.get(), 6, std::uint32_t(n - e), 0, std::uint32_t(e));
        }
    } else if (n > 0) {
        wgpuRenderPassEncoderDraw(pass.get(), 6, std::uint32_t(n), 0, 0);
    }
    wgpuRenderPassEncoderEnd(pass.get());
}

void PerfOverlayRenderer::Impl::render(rhi::CommandBuffer& commands, rhi::Texture& target, double scale,
                                       bool menuOpen) {
    // A hidden overlay returns here, before it touches the target or creates any GPU resource.
    if (!visible) {
        return;
    }
    // Drawn over the compositor's frame: the next one is drawn whole, which wipes this one.
    target.markOverdrawn();
    // The menu state decides whether the dashboard or the mini panel is drawn, so a change of it
    // must not wait for the interval.
    if (menuOpen != systemMenuOpen) {
        systemMenuOpen = menuOpen;
        dirty = true;
    }
    try {
        if (!fixedResourcesMade()) createFixedResources();
        // Written as a negation so that NaN falls back to 1 as well, along with zero and negative
        // scales.
        if (!(scale > 0.0)) {
            scale = 1.0;
        }
        // The atlas has to be ready before the layout, which measures text with the glyph table
        // and stores atlas coordinates in its entries.
        const bool atlasChanged = ensureAtlas(perfOverlayRenderScaleKey(scale));
        const rhi::Extent2D extent = target.getExtent();
        const float width = float(extent.width);
        const float height = float(extent.height);
        const std::int64_t now = steadyNs();
        // Lays out when the state changed, the target was resized, the atlas or scale made the old
        // layout invalid, or 50 ms have passed. In all other frames the uploaded instances are
        // reused as they are.
        if (dirty || width != lastTargetWidth || height != lastTargetHeight ||
            perfOverlayScaleInvalidatesLayout(atlasChanged, scale, lastLayoutScale) ||
            now - lastLayoutTime >= kLayoutIntervalNs) {
            // The layout takes its target size from these two members, so they must be set before
            // it runs.
            lastTargetWidth = width;
            lastTargetHeight = height;
            dirty = false;
            lastLayoutTime = now;
            lastLayoutScale = scale;
            // The snapshot is refreshed first, because the layout draws from it. Chart detail is
            // requested here; readoutSnapshot asks for less.
            gaugeSampler.sampleAndBuildSnapshot(snapshot, stats, now, chartWindow, PerfSnapshotDetail::Charts);
            layout(scale, now);
        }
        // Nothing to draw, for instance on a target too narrow for the mini panel, so no pass is
        // begun.
        if (drawCount == 0) {
            return;
        }
        WGPUTextureFormat format = WGPUTextureFormat_Undefined;
        // Only the two 8-bit UNORM formats are accepted. Any other one throws, which the handler
        // below turns into a single warning.
        switch (target.getPixelFormat()) {
        case rhi::PixelFormat::RGBA8_UNorm:
            format = WGPUTextureFormat_RGBA8Unorm;
            break;
        case rhi::PixelFormat::BGRA8_UNorm:
            format = WGPUTextureFormat_BGRA8Unorm;
            break;
        default:
            throw std::runtime_error("Perf overlay requires a UNORM presentation target");
        }
        WGPUTextureViewDescriptor viewDescriptor = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
        viewDescriptor.format = format;
        wgpu::TextureView view =
            wgpu::TextureView::acquire(wgpuTextureCreateView(target.getImageHandle(), &viewDescriptor));
        // Loading keeps the frame already in the target, and the overlay is blended on top of it.
        // A clear would wipe that frame.
        encodePass(commands.getHandle(), view.get(), format, extent, WGPULoadOp_Load);
        failureLogged = false;
    } catch (const std::exception& error) {
        // Nothing is latched apart from this flag. The next call runs through the same steps
        // again, so the overlay comes back once the cause is gone.
        if (!failureLogged) {
            failureLogged = true;
            spdlog::warn("Perf overlay disabled for this target: {}", error.what());
        }
    }
}

// Rebuilds all that one picture needs: the draw list, hit regions, panel bounds and tooltip. The
// old results are cleared first, since the mode functions append to the lists and may return
// early.
void PerfOverlayRenderer::Impl::layout(double scale, std::int64_t now) {
    renderScale = scale;
    tw = lastTargetWidth;
    th = lastTargetHeight;
    list.clear();
    hitRegions.clear();
    clippedBegin = 0;
    clippedEnd = 0;
    panel[0] = panel[1] = panel[2] = panel[3] = 0.0;
    bandTop = 0.0;
    bandBottom = std::numeric_limits<double>::max();
    tooltipTitle.clear();
    tooltipBody.clear();
    switch (mode) {
    case PerfOverlayMode::Full:
        // The dashboard would sit under the system menu; the mini panel keeps the readout.
        if (systemMenuOpen) {
            layoutMini(scale);
        } else {
            layoutDashboard(scale);
        }
        break;
    case PerfOverlayMode::Dot:
        layoutDot(scale);
        break;
    case PerfOverlayMode::Mini:
        layoutMini(scale);
        break;
    }
    // A tooltip shows once the same title has been hovered for the delay.
    if (tooltipTitle != hoverTitle) {
        hoverTitle = tooltipTitle;
        hoverStart = now;
    } else if (!tooltipTitle.empty() && now - hoverStart > kTooltipDelayNs - 1) {
        drawTooltip(scale);
    }
    // Counted after the tooltip, which has to be last in the list. It then lies over the panel and
    // behind the end of the clipped range, so the grid's scissor does not cut it.
    drawCount = list.entries.size();
    if (drawCount != 0) {
        wgpuQueueWriteBuffer(queue.get(), instanceBuffer.get(), 0, list.entries.data(),
                             drawCount * sizeof(GlyphInstance));
    }
}

// Draws the smallest mode: a box in the lower left corner with a dot in the colour of the worst
// health. The whole box is one button that opens the mini panel.
void PerfOverlayRenderer::Impl::layoutDot(double s) {
    const double w = 28.0 * s;
    const double h = 24.0 * s;
    // The box keeps 16 units from the left and the bottom. On a 1080 pixel high target at scale 1
    // it starts at y = 1040. A target 30 wide moves it to x = 2, and a still narrower one leaves
    // it at 0.
    const double x = std::min(16.0 * s, std::max(tw - w, 0.0));
    const double y = std::max(th - 16.0 * s - h, 0.0);
    const PerfHealth health = snapshot.worstHealth;
    const std::uint32_t c = perfHealthColor(health);
    // Borders are scaled but stay at least one pixel thick, so they do not disappear at scales
    // below 1. The other layouts do the same.
    const double t1 = std::max(s, 1.0);
    // Slow and Spike get a darker box and a stronger border. Other states keep the box faint.
    const bool alarming = health == PerfHealth::Slow || health == PerfHealth::Spike;
    list.pushRect(x, y, w, h, alarming ? 0x0000008Cu : 0x00000057u);
    list.pushBorder(x, y, w, h, withAlpha(c, alarming ? 230 : 115), t1);
    list.pushRect(x + (w - 8.0 * s) / 2.0, y + (h - 8.0 * s) / 2.0, 8.0 * s, 8.0 * s, c);
    panel[0] = x;
    panel[1] = y;
    panel[2] = w;
    panel[3] = h;
    addRegion(x, y, w, h, HitAction::ShowMini);
}

// Draws the compact panel from top to bottom: the selected metric's readout with the frame rate,
// its chart, and a strip of metric tiles and buttons. At scale 1 it is at most 272 wide.
void PerfOverlayRenderer::Impl::layoutMini(double s) {
    const double lh = atlasKey.lineHeight;
    const double w = std::min(std::max(tw - 32.0 * s, 0.0), 272.0 * s);
    const double iw = std::max(w - 20.0 * s, 0.0);
    // At scale 1 the 96 is made of 6 above the text, 4, the chart's 52, 4, the strip's 22 and 8
    // below. A change to one of these parts further down has to be added here too.
    const double h = lh + 96.0 * s;
    const double x = std::min(16.0 * s, std::max(tw - w, 0.0));
    const double y = std::max(th - 16.0 * s - h, 0.0);
    panel[0] = x;
    panel[1] = y;
    panel[2] = w;
    panel[3] = h;
    // The padding takes 20 units, so at scale 1 a target of 52 pixels or less leaves no inner
    // width and the list stays empty.
    if (!(iw > 0.0)) {
        return;
    }
    const double t1 = std::max(s, 1.0);
    list.pushRect(x, y, w, h, 0x00000057u);
    list.pushBorder(x, y, w, h, 0xFFFFFF1Au, t1);
    const double cx = x + 10.0 * s;
    const double cy = y + 6.0 * s;
    const double right = cx + iw;
    const PerfMetricDef* defs = perfMetricDefs();

    // The selected metric's readout, its health word and the frame rate.
    const std::size_t selected = std::min<std::size_t>(selectedMetric, kPerfMetricCount - 1);
    const PerfMetricSnapshot& m = snapshot.metrics[selected];
    const PerfMetricDef& d = defs[selected];
    const std::string readout = readoutText(m, d, false);
    const std::string_view word = m.hasValue ? perfHealthWord(m.health) : std::string_view{};
    if (m.hasValue) {
        const std::uint32_t c = perfHealthColor(m.health);
        list.drawText(cx, cy, readout, c);
        if (!word.empty()) {
            list.drawText(right - list.textWidth(word), cy, word, c);
        }
    } else {
        list.drawText(cx, cy, readout, 0xFFFFFF8Au);
    }
    if (snapshot.hasFps) {
        const double rw = list.textWidth(readout);
        const double ww = list.textWidth(word);
        std::string text = fmt::format("FPS {:.0f}", snapshot.fps);
        if (snapshot.gameSessionActive) {
            std::string longer = fmt::format("FPS {:.0f} PRESENT {:.0f}", snapshot.fps, snapshot.presentFps);
            // The longer text is used only if it fits between the readout and the health word with
            // 8 units on both sides. With a readout of 120, a word of 20 and an inner width of
            // 252, a text of 110 needs 266 and is dropped, while one of 50 needs 206 and is drawn.
            if (iw >= rw + 8.0 * s + list.textWidth(longer) + 8.0 * s + ww) {
                text = std::move(longer);
            }
        }
        const double fw = list.textWidth(text);
        if (rw + 8.0 * s + fw + 8.0 * s + ww <= iw) {
            list.drawText(right - ww - 8.0 * s - fw, cy, text, perfHealthColor(snapshot.metrics[0].health));
        }
    }
    // This row and the metric's own tile below offer the same title, so moving from one to the
    // other does not restart the hover delay.
    offerTooltip(cx, cy, iw, lh, d.label, d.description);

    drawBars(cx, cy + lh + 4.0 * s, iw, 52.0 * s, m, snapshot.budget, d);

    // The strip row, laid out from the right.
    const double ry = cy + lh + 4.0 * s + 52.0 * s + 4.0 * s;
    const double rh = 22.0 * s;
    const double ax = right - 26.0 * s;
    const double mx = std::max(right - 26.0 * s - 2.0 * s - 26.0 * s, cx);
    // Sized for "16s" whichever window is active, so cycling the window does not shift the strip.
    const double bw = list.textWidth("16s") + 10.0 * s;
    const double wx = std::max(mx - bw - 2.0 * s, cx);

    std::size_t tiles = 0;
    for (std::size_t i = 0; i < kPerfMetricCount; ++i) {
        // This test has to match the one in the drawing loop. The widths are shared out by this
        // count, and extra tiles would run into the window button.
        if (defs[i].mini && snapshot.metrics[i].hasValue) {
            ++tiles;
        }
    }
    // The space left of the window button is shared equally, up to 56 units a tile. With 163 units
    // and 5 tiles, each gets 163 / 5 - 2 = 30.6.
    const double tileWidth = tiles == 0 ? 0.0 : std::min((wx - 2.0 * s - cx) / double(tiles) - 2.0 * s, 56.0 * s);
    const double zero = list.textWidth("0");
    // Number of characters that fit into a tile with 4 units of padding, measured by the width of
    // "0", and at least one. A tile of 30.6 with digits 7 wide takes 3. The width check avoids a
    // division by zero when the font has no glyph width.
    const std::size_t q = zero > 0.0 ? std::size_t(std::max(std::floor((tileWidth - 4.0 * s) / zero), 1.0)) : 1;
    double tx = cx;
    // The width is part of the loop condition, so tiles narrower than 16 units are left out
    // altogether.
    for (std::size_t i = 0; i < kPerfMetricCount && tileWidth >= 16.0 * s; ++i) {
        const PerfMetricDef& def = defs[i];
        const PerfMetricSnapshot& metric = snapshot.metrics[i];
        if (!def.mini || !metric.hasValue) {
            continue;
        }
        if (i == selected) {
            list.pushRect(tx, ry, tileWidth, rh, 0xFFFFFF29u);
            list.pushBorder(tx, ry, tileWidth, rh, 0xFFFFFF59u, t1);
        }
        const std::string label = shortenedLabel(def.label, q);
        list.drawText(tx + (tileWidth - list.textWidth(label)) / 2.0, ry + (rh - lh) / 2.0 + 0.15 * lh, label,
                      perfHealthColor(metric.health));
        // The region carries the definition's id, while the highlight above compares the array
        // index. The two agree as long as ids follow the catalogue order.
        addRegion(tx, ry, tileWidth, rh, HitAction::SelectMetric, std::uint8_t(def.id));
        offerTooltip(tx, ry, tileWidth, rh, def.label, def.description);
        tx += tileWidth + 2.0 * s;
    }

    drawWindowButton(wx, ry, bw, rh);

    drawCollapseButton(mx, ry, 26.0 * s, rh, 0xFFFFFF8Au, HitAction::ShowDot, "Minimize to a status dot",
                       "The dot keeps glowing yellow or red when a metric misbehaves.");

    // The all-metrics button is tinted by the worst health, so trouble shows while its chart is closed.
    const PerfHealth health = snapshot.worstHealth;
    const std::uint32_t c = perfHealthColor(health);
    list.pushRect(ax, ry, 26.0 * s, rh, withAlpha(c, health == PerfHealth::Spike ? 71 : 31));
    list.pushBorder(ax, ry, 26.0 * s, rh, withAlpha(c, 140), t1);
    // Four squares of 5 units with a gap of 2 form an icon 12 wide. Centred in the 26 wide button
    // it starts 7 units in, and the squares repeat every 7.
    const double qx = ax + (26.0 * s - 2.0 * 5.0 * s - 2.0 * s) / 2.0;
    const double qy = ry + (rh - 2.0 * 5.0 * s - 2.0 * s) / 2.0;
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) {
            list.pushRect(qx + column * 7.0 * s, qy + row * 7.0 * s, 5.0 * s, 5.0 * s, c);
        }
    }
    addRegion(ax, ry, 26.0 * s, rh, HitAction::ShowFull);
    offerTooltip(ax, ry, 26.0 * s, rh, "All metrics",
                 "Opens the full dashboard. The tint follows the worst health across every metric, so trouble "
                 "shows even while its chart is closed.");
}

// Draws the full panel with a margin of 16 units on all sides: a header line with statistics and
// two buttons, and the metric grid below it. Both header parts are dropped separately when the
// width runs out.
void PerfOverlayRenderer::Impl::layoutDashboard(double s) {
    const double lh = atlasKey.lineHeight;
    const double x0 = 16.0 * s;
    const double y0 = 16.0 * s;
    const double pw = std::max(tw - 32.0 * s, 0.0);
    const double ph = std::max(th - 32.0 * s, 0.0);
    panel[0] = x0;
    panel[1] = y0;
    panel[2] = pw;
    panel[3] = ph;
    if (pw <= 0.0 || ph <= 0.0) {
        return;
    }
    list.pushRect(x0, y0, pw, ph, 0x000000FAu);
    list.pushBorder(x0, y0, pw, ph, 0xFFFFFF1Au, std::max(s, 1.0));

    const double left = x0 + 10.0 * s;
    const double top = y0 + 8.0 * s;
    const double right = x0 + pw - 10.0 * s;
    // The header is measured from the right: the collapse button, then the window button, then a
    // gap of 8. The text has to end at the limit this leaves, so it cannot run under the buttons.
    const double cx = right - 26.0 * s;
    const double bw = list.textWidth("16s") + 10.0 * s;
    const double wx = cx - bw - 2.0 * s;
    const double limit = wx - 8.0 * s;
    constexpr std::string_view kTitle = "PERFORMANCE";
    if (limit >= left + list.textWidth(kTitle)) {
        list.drawText(left, top, kTitle, 0xFFFFFFB3u);
        const double x = drawHeaderStats(left + list.textWidth(kTitle) + 12.0 * s, top, limit);
        // The grid sets the new maximum scroll after the header; the hint uses the last one.
        const std::string_view hint = maxScroll > 0.0 ? "click tiles  .  wheel or PgUp/PgDn scrolls" : "click tiles";
        if (limit >= x + list.textWidth(hint)) {
            list.drawText(x, top, hint, 0xFFFFFF62u);
        }
    }
    if (wx >= left) {
        // The buttons are centred on the text line, so they reach above it when the line is lower
        // than 22 units.
        const double by = top + (lh - 22.0 * s) / 2.0;
        drawWindowButton(wx, by, bw, 22.0 * s);
        drawCollapseButton(cx, by, 26.0 * s, 22.0 * s, perfHealthColor(snapshot.worstHealth), HitAction::ShowMini,
                           "Collapse to the mini panel", "Returns to the compact performance readout.");
    }
    // The grid ends 20 units before the panel's right edge. The scroll bar is drawn in that strip,
    // 3 units past the grid and 4 wide.
    layoutMetricGrid(left, top + lh + 8.0 * s, x0 + pw - 20.0 * s, y0 + ph - 8.0 * s);
}

// Draws the header's figures from left to right and returns the x where the next text may start.
// Without a frame rate nothing is drawn and x comes back unchanged.
double PerfOverlayRenderer::Impl::drawHeaderStats(double x, double y, double maxRight) {
    if (!snapshot.hasFps) {
        return x;
    }
    const double s = renderScale;
    const double hitches = snapshot.hitchesPerMinute;
    const std::string_view bound = perfBottleneckLabel(snapshot.bottleneck);
    // The order is the order on screen. An empty string marks a figure that does not apply now,
    // and the loop passes over it without leaving a gap.
    const std::pair<std::string, std::uint32_t> items[] = {
        {fmt::format("FPS {:.1f}", snapshot.fps), perfHealthColor(snapshot.metrics[0].health)},
        {snapshot.gameSessionActive ? fmt::format("PRESENT {:.1f}", snapshot.presentFps) : std::string(),
         0xFFFFFFB3u},
        {snapshot.hasGuestFps ? fmt::format("GUEST {:.1f}", snapshot.guestFps) : std::string(), 0xFFFFFFB3u},
        {bound.empty() ? std::string() : fmt::format("BOUND {}", bound), 0xFFFFFFB3u},
        {fmt::format("HITCH {:.1f}/min", hitches), perfHealthColor(hitchHealth(hitches))},
    };
    for (const auto& [text, colour] : items) {
        // A long item that does not fit is skipped; later, shorter ones are still tried.
        if (text.empty() || x + list.textWidth(text) > maxRight) {
            continue;
        }
        x += list.drawText(x, y, text, colour) + 12.0 * s;
    }
    return x;
}

// Lays out the scrollable tiles in four steps: group the metrics by category, work out the total
// height, clamp the scroll offset to it, then draw the rows that are in view. It also publishes
// the page height and the maximum scroll that the scroll functions use.
void PerfOverlayRenderer::Impl::layoutMetricGrid(double left, double top, double right, double bottom) {
    const double s = renderScale;
    const double lh = atlasKey.lineHeight;
    const double gw = right - left;
    const double gh = bottom - top;
    pageHeight = std::max(gh, 0.0);
    if (gw <= 0.0 || gh <= 0.0) {
        maxScroll = 0.0;
        return;
    }
    // As many columns of at least 150 units as fit, with 8 between them: n columns need n * 158 -
    // 8. A grid 1218 wide at scale 1 gets floor(1226 / 158) = 7, and a very narrow one still gets
    // one.
    const std::size_t columns = std::size_t(std::max(std::floor((gw + 8.0 * s) / (150.0 * s + 8.0 * s)), 1.0));
    const PerfMetricDef* defs = perfMetricDefs();
    // Tiles grouped by category, in catalogue order within each; fixed storage, no allocation.
    struct Group {
        std::array<std::uint8_t, kPerfMetricCount> ids{};
        std::size_t count = 0;
        [[nodiscard]] bool empty() const { return count == 0; }
        [[nodiscard]] std::size_t size() const { return count; }
        [[nodiscard]] std::size_t operator[](std::size_t i) const { return ids[i]; }
        [[nodiscard]] const std::uint8_t* begin() const { return ids.data(); }
        [[nodiscard]] const std::uint8_t* end() const { return ids.data() + count; }
    };
    std::array<Group, kPerfMetricCategoryCount> groups;
    for (std::size_t i = 0; i < kPerfMetricCount; ++i) {
        const PerfMetricSnapshot& m = snapshot.metrics[i];
        const auto category = std::size_t(defs[i].category);
        // A metric without a value appears only if it is marked unavailable, and its tile then
        // reads "n/a". One that is still waiting for its first value is left out. The category
        // check keeps an unexpected number from indexing past the groups.
        if ((m.hasValue || m.unavailable) && category < groups.size()) {
            groups[category].ids[groups[category].count++] = std::uint8_t(i);
        }
    }
    std::size_t rows = 0;
    std::size_t categories = 0;
    for (const Group& group : groups) {
        if (!group.empty()) {
            // Rounded up, so that a partly filled row counts: 9 tiles in 7 columns take 2 rows.
            rows += (group.size() + columns - 1) / columns;
            ++categories;
        }
    }
    if (rows == 0) {
        // With no tiles the scroll range has to be reset too, or scrollable would go on reporting
        // the old one.
        maxScroll = 0.0;
        return;
    }
    const double hh = lh + 2.0 * s;
    const double th = lh + 60.0 * s;
    // The columns share the whole width. The 7 columns of a 1218 wide grid become (1218 - 48) / 7,
    // about 167 units each.
    const double tileWidth = (gw - double(columns - 1) * 8.0 * s) / double(columns);
    const double pitch = th + 8.0 * s;
    // Height of all headers and rows without the gap after the last row. At scale 1 with a line
    // height of 16, 3 categories and 4 rows give 3 * 18 + 4 * 84 - 8 = 382, which in a grid 300
    // high leaves 82 to scroll.
    const double content = double(categories) * hh + double(rows) * pitch - 8.0 * s;
    const double ms = std::max(content - gh, 0.0);
    // Clamped again in each layout, because a resize or a vanished metric can shrink the content
    // below the old offset.
    scrollOffset = std::min(std::max(scrollOffset, 0.0), ms);
    maxScroll = ms;

    // Entries from here to clippedEnd are drawn under the scissor, so rows scrolled halfway out
    // are cut at the grid's edge and do not cover the header.
    clippedBegin = list.entries.size();
    clip[0] = left;
    clip[1] = top;
    clip[2] = gw;
    clip[3] = gh;
    bandTop = top;
    bandBottom = bottom;
    const double t1 = std::max(s, 1.0);
    double y = top - scrollOffset;
    for (std::size_t category = 0; category < groups.size(); ++category) {
        const Group& group = groups[category];
        if (group.empty()) {
            continue;
        }
        // Headers and rows that are wholly out of view add no entries. y still advances past them
        // below, so the visible ones keep their places.
        if (y + hh > top && y < bottom) {
            // Only measured trouble tints the header.
            PerfHealth worst = PerfHealth::None;
            for (const std::size_t i : group) {
                if (snapshot.metrics[i].hasValue) {
                    worst = worseHealth(worst, snapshot.metrics[i].health);
                }
            }
            const std::uint32_t colour =
                worst == PerfHealth::Spike || worst == PerfHealth::Slow ? perfHealthColor(worst) : 0xFFFFFF8Au;
            const std::string_view label = perfMetricCategoryLabel(PerfMetricCategory(category));
            list.drawText(left, y, label, colour);
            const double rx = left + list.textWidth(label) + 8.0 * s;
            // A thin line fills the rest of the header row, from the label to the grid's right
            // edge.
            list.pushRect(rx, y + lh / 2.0, std::max(left + gw - rx, 0.0), t1, 0xFFFFFF1Au);
        }
        y += hh;
        for (std::size_t first = 0; first < group.size(); first += columns) {
            if (y + th > top && y < bottom) {
                for (std::size_t k = first; k < std::min(first + columns, group.size()); ++k) {
                    const std::size_t i = group[k];
                    const PerfMetricSnapshot& m = snapshot.metrics[i];
                    const PerfMetricDef& d = defs[i];
                    const double x = left + double(k - first) * (tileWidth + 8.0 * s);
                    const std::uint32_t c = perfHealthColor(m.health);
                    list.pushRect(x, y, tileWidth, th, 0x00000047u);
                    list.pushBorder(x, y, tileWidth, th, withAlpha(c, m.health == PerfHealth::Spike ? 166 : 64), t1);
                    const double iw = tileWidth - 16.0 * s;
                    // The compact form leaves out the p95 value, for which a tile has little room.
                    const std::string readout = readoutText(m, d, true);
                    if (m.hasValue) {
                        list.drawText(x + 8.0 * s, y + 8.0 * s, readout, c);
                        const std::string_view word = perfHealthWord(m.health);
                        if (!word.empty()) {
                            list.drawText(x + 8.0 * s + iw - list.textWidth(word), y + 8.0 * s, word, c);
                        }
                    } else {
                        list.drawText(x + 8.0 * s, y + 8.0 * s, readout, 0xFFFFFF8Au);
                    }
                    drawBars(x + 8.0 * s, y + 8.0 * s + lh + 4.0 * s, iw, 40.0 * s, m, snapshot.budget, d);
                    // A tile half under the grid's edge answers only for its visible part.
                    const double visibleTop = std::max(bandTop, y);
                    const double visibleBottom = std::min(bandBottom, y + th);
                    if (visibleTop < visibleBottom) {
                        addRegion(x, visibleTop, tileWidth, visibleBottom - visibleTop, HitAction::SelectMetric,
                                  std::uint8_t(d.id));
                        offerTooltip(x, visibleTop, tileWidth, visibleBottom - visibleTop, d.label, d.description);
                    }
                }
            }
            y += pitch;
        }
    }
    // Closed before the scroll bar is added. The bar lies to the right of the scissor rectangle
    // and would be cut away inside the range.
    clippedEnd = list.entries.size();

    if (ms > 0.0) {
        list.pushRect(right + 3.0 * s, top, 4.0 * s, gh, 0xFFFFFF1Au);
        // The thumb takes the visible share of the content: a grid 300 high with 82 to scroll
        // gives 300 * 300 / 382, about 236. It is kept at 24 units or more so that it can be seen,
        // but no longer than the track. Its top moves over what is left of the track, so it meets
        // the bottom at full scroll.
        const double thumb = std::min(gh, std::max(24.0 * s, gh * gh / (gh + ms)));
        list.pushRect(right + 3.0 * s, top + (scrollOffset / ms) * (gh - thumb), 4.0 * s, thumb, 0xFFFFFF8Au);
    }
}

// Draws one metric's bar chart into the given rectangle: the bars, then the budget lines, then the
// scale label, so that the lines and the label lie over the bars.
void PerfOverlayRenderer::Impl::drawBars(double x, double y, double w, double h, const PerfMetricSnapshot& m,
                                         const PerfBudget& budget, const PerfMetricDef& d) {
    const double s = renderScale;
    const double lh = atlasKey.lineHeight;
    const double t1 = std::max(s, 1.0);
    // A chart without a positive maximum is scaled to 1, which keeps the divisions by it defined.
    const double mx = m.chartMax > 0.0f ? double(m.chartMax) : 1.0;
    const std::optional<double> warn = budget.warnFor(m.budgetKind);
    const std::optional<double> bad = budget.badFor(m.budgetKind);
    if (!m.bars.empty()) {
        const std::size_t capacity = m.barCount == 0 ? 1 : std::size_t(m.barCount);
        const std::size_t shown = std::min(m.bars.size(), capacity);
        // Slots are sized for a full chart, so a short history leaves the left side empty. With a
        // width of 240, room for 60 bars and 15 present, a slot is 4 wide and the first bar starts
        // at 180.
        const double pitch = w / double(capacity);
        // When slots are narrower than a pixel, the bars stay one pixel wide and overlap, so that
        // they do not fade out.
        const double barWidth = std::max(pitch, 1.0);
        // If there are more bars than slots, the oldest are left out.
        const std::size_t first = m.bars.size() - shown;
        // Right-aligned: the newest bar at the right edge.
        double bx = x + w - double(shown) * pitch;
        for (std::size_t i = first; i < m.bars.size(); ++i, bx += pitch) {
            // An empty list of flags means that all bars were measured. Otherwise a bar without a
            // set flag is skipped, and since the loop header moves bx on, its slot stays as a gap.
            if (!m.measured.empty() && !(i < m.measured.size() && m.measured[i])) {
                continue;
            }
            const double v = double(m.bars[i]);
            // Values above the maximum fill the full height and negative ones give none. A NaN
            // fails the comparison below, so it draws nothing.
            const double height = std::min(std::max(v / mx, 0.0), 1.0) * h;
            if (height > 0.0) {
                // Coloured by the bar's own value and not by the metric's current health, so an
                // old spike keeps its colour while it moves through the chart.
                list.pushRect(bx, y + h - height, barWidth, height,
                              withAlpha(perfHealthColor(budget.healthOf(m.budgetKind, v)), 217));
            }
        }
    }
    // The lines need both limits; a metric with just one of them gets neither.
    if (warn && bad) {
        for (const double line : {*warn, *bad}) {
            if (line <= mx) {
                // Measured down from the top: a limit of 16 in a chart with a maximum of 32 and a
                // height of 52 lies at 26. Limits above the maximum are skipped, as is a line that
                // would stick out below the chart.
                const double ly = (1.0 - line / mx) * h + y;
                if (y + h - t1 >= ly) {
                    list.pushRect(x, ly, w, t1, 0xFFFFFF38u);
                }
            }
        }
    }
    // The label is left out when the chart is too low or too narrow for it. Its dark backing keeps
    // it readable over the bars.
    if (lh <= h) {
        const std::string text = chartScaleLabel(mx, d.unit);
        const double g = 3.0 * s;
        const double width = list.textWidth(text);
        if (w >= 4.0 * g + width) {
            const double lx = x + w - width - g;
            list.pushRect(lx - g, y, width + 2.0 * g, lh, 0x0000008Cu);
            list.drawText(lx, y, text, 0xFFFFFF62u);
        }
    }
}

void PerfOverlayRenderer::Impl::drawWindowButton(double x, double y, double w, double h) {
    const double lh = atlasKey.lineHeight;
    const std::string_view label = perfChartWindowLabel(chartWindow);
    list.pushRect(x, y, w, h, 0xFFFFFF14u);
    list.pushBorder(x, y, w, h, 0xFFFFFF3Du, std::max(renderScale, 1.0));
    list.drawText(x + (w - list.textWidth(label)) / 2.0, y + (h - lh) / 2.0 + 0.15 * lh, label, 0xFFFFFFB3u);
    addRegion(x, y, w, h, HitAction::CycleChartWindow);
    // The title contains the current window, so a click that changes the window also restarts the
    // tooltip delay.
    offerTooltip(x, y, w, h, "Chart window " + std::string(label),
                 "Click to cycle 4s / 16s / 64s. A longer window packs more frames into each bar and keeps the "
                 "worst one, so spikes survive the compression.");
}

void PerfOverlayRenderer::Impl::drawCollapseButton(double x, double y, double w, double h, std::uint32_t colour,
                                                   HitAction action, std::string_view title,
                                                   std::string_view body) {
    const double s = renderScale;
    list.pushRect(x, y, w, h, 0xFFFFFF14u);
    list.pushBorder(x, y, w, h, 0xFFFFFF3Du, std::max(s, 1.0));
    // The icon is two horizontal strokes, 12 units long and 4 apart, centred in the button. At
    // scale 1 they take 8 of the 22 units of height and start 7 from the top. A fully transparent
    // colour skips them, but the button still works.
    if (12.0 * s > 0.0 && (colour & 0xFFu) != 0) {
        const double b = std::max(2.0 * s, 1.0);
        const double bx = (w - 12.0 * s) / 2.0 + x;
        const double by = (h - 2.0 * b - 4.0 * s) / 2.0 + y;
        list.pushRect(bx, by, 12.0 * s, b, colour);
        list.pushRect(bx, by + b + 4.0 * s, 12.0 * s, b, colour);
    }
    addRegion(x, y, w, h, action);
    offerTooltip(x, y, w, h, title, body);
}

// Records a tooltip if the pointer is inside the rectangle. A later offer replaces an earlier one,
// so where areas overlap the last one offered wins. The far edges are excluded, so areas that
// merely touch do not both match.
void PerfOverlayRenderer::Impl::offerTooltip(double x, double y, double w, double h, std::string_view title,
                                             std::string_view body) {
    if (pointerInside && pointerX >= x && pointerX < x + w && pointerY >= y && pointerY < y + h) {
        tooltipTitle = title;
        tooltipBody = body;
    }
}

// Draws the current tooltip as a box sized to its widest line, with the title above the wrapped
// body. It runs last in a layout and adds no hit region, so clicks go to what lies beneath it.
void PerfOverlayRenderer::Impl::drawTooltip(double s) {
    const double lh = atlasKey.lineHeight;
    const std::vector<std::string> lines = wrapTooltipBody(tooltipBody);
    double contentWidth = list.textWidth(tooltipTitle);
    for (const std::string& line : lines) {
        contentWidth = std::max(contentWidth, list.textWidth(line));
    }
    const double bw = contentWidth + 12.0 * s;
    const double bh = double(1 + lines.size()) * lh + 12.0 * s;
    // Placed 12 units from the pointer and pushed back to stay 4 units inside the target: in a
    // target 1280 wide, a box of 300 at pointer 1200 starts at 976. The outer max wins if the box
    // is larger than the target, so its start stays visible.
    const double x = std::max(4.0 * s, std::min(tw - bw - 4.0 * s, pointerX + 12.0 * s));
    const double y = std::max(4.0 * s, std::min(th - bh - 4.0 * s, pointerY + 12.0 * s));
    list.pushRect(x, y, bw, bh, 0x213249F5u);
    list.pushBorder(x, y, bw, bh, 0x82B7C64Du, std::max(s, 1.0));
    list.drawText(x + 6.0 * s, y + 6.0 * s, tooltipTitle, 0xFFFFFFB3u);
    double lineY = y + 6.0 * s + lh;
    for (const std::string& line : lines) {
        list.drawText(x + 6.0 * s, lineY, line, 0xF1F5F7FFu);
        lineY += lh;
    }
}

PerfOverlayRenderer::PerfOverlayRenderer(rhi::RenderDevice& device) : impl_(new Impl(device)) {}

PerfOverlayRenderer::~PerfOverlayRenderer() = default;

// Only the step from hidden to shown resets the view. Showing an overlay that is already visible
// keeps the mode, the scroll offset and the selection.
void PerfOverlayRenderer::setVisible(bool visible) {
    if (visible && !impl_->visible) {
        impl_->show();
    }
    impl_->visible = visible;
    impl_->dirty = true;
}

void PerfOverlayRenderer::toggleVisible() { setVisible(!impl_->visible); }

bool PerfOverlayRenderer::visible() const { return impl_->visible; }

// Applies at once and is also the mode to which each later showing returns.
void PerfOverlayRenderer::setInitialMode(PerfOverlayMode mode) {
    impl_->mode = mode;
    impl_->initialMode = mode;
    impl_->scrollOffset = 0.0;
    impl_->dirty = true;
}

void PerfOverlayRenderer::cycleMode() {
    switch (impl_->mode) {
    case PerfOverlayMode::Mini:
        impl_->mode = PerfOverlayMode::Full;
        break;
    case PerfOverlayMode::Full:
        impl_->mode = PerfOverlayMode::Dot;
        break;
    case PerfOverlayMode::Dot:
        impl_->mode = PerfOverlayMode::Mini;
        break;
    }
    // Each change of mode starts at the top, so the dashboard does not open at the offset it was
    // left with.
    impl_->scrollOffset = 0.0;
    impl_->dirty = true;
}

void PerfOverlayRenderer::cycleChartWindow() {
    impl_->chartWindow = nextChartWindow(impl_->chartWindow);
    impl_->dirty = true;
}

PerfChartWindow PerfOverlayRenderer::chartWindow() const { return impl_->chartWindow; }

PerfOverlayMode PerfOverlayRenderer::mode() const { return impl_->mode; }

std::uint8_t PerfOverlayRenderer::selectedMetric() const { return impl_->selectedMetric; }

void PerfOverlayRenderer::setRefreshRate(double hertz) { impl_->stats.setRefreshRate(hertz); }

// Read when the fonts are registered, so it has no effect once that has succeeded. An empty path
// selects console/fonts under the file system root.
void PerfOverlayRenderer::setFontDirectory(std::filesystem::path directory) {
    impl_->fontDirectory = std::move(directory);
}

// Runs whether or not the overlay is visible, so the charts already have a history when it is
// opened. The frame and the gauges share one timestamp.
void PerfOverlayRenderer::noteFrame(const PerfOverlayFrameSample& sample) {
    const std::int64_t now = steadyNs();
    impl_->stats.noteFrame(sample, now);
    impl_->gaugeSampler.sampleIfDue(impl_->stats, now);
}

// Builds a fresh snapshot for the caller and leaves the one used by the layout as it is. It is not
// const, because the gauge sampler may take a reading on the way.
PerfOverlaySnapshot PerfOverlayRenderer::readoutSnapshot() {
    return impl_->gaugeSampler.sampleAndBuildSnapshot(impl_->stats, steadyNs(), impl_->chartWindow,
                                                      PerfSnapshotDetail::Readout);
}

void PerfOverlayRenderer::render(rhi::CommandBuffer& commands, rhi::Texture& target, double scale,
                                 bool systemMenuOpen) {
    impl_->render(commands, target, scale, systemMenuOpen);
}

// While the overlay is visible, ensureRaised decides the result, and a refusal is remembered.
// While it is hidden, the remembered availability is returned instead.
bool PerfOverlayRenderer::renderToNativeOverlay(os::Window& window, double scale) {
    if (!impl_->visible) {
        if (impl_->nativeLayerShown) {
            impl_->nativeLayer.setHidden(true);
            impl_->nativeLayerShown = false;
        }
        return impl_->nativeLayerAvailable;
    }
    if (!impl_->nativeLayer.ensureRaised(window, scale)) {
        impl_->nativeLayerAvailable = false;
        return false;
    }
    return true;
}

// Tests against the panel of the last layout, so a change of mode counts only after the next
// render.
bool PerfOverlayRenderer::hitTest(double x, double y) const {
    const double* p = impl_->panel;
    return impl_->visible && x >= p[0] && x < p[0] + p[2] && y >= p[1] && y < p[1] + p[3];
}

void PerfOverlayRenderer::setPointer(double x, double y, bool over) {
    impl_->pointerX = x;
    impl_->pointerY = y;
    // A pointer over a hidden overlay is not kept as inside, so an old position brings up no
    // tooltip when the overlay is shown later.
    impl_->pointerInside = over && impl_->visible;
    impl_->dirty = true;
}

// Applies a click to the first matching region of the last layout and returns true if the overlay
// takes it. A click on the panel between the buttons is taken as well, through hitTest at the end.
bool PerfOverlayRenderer::handleClick(double x, double y) {
    // The regions of the last visible layout are still stored after hiding, so without this check
    // they would go on reacting.
    if (!impl_->visible) {
        return false;
    }
    for (const HitRegion& region : impl_->hitRegions) {
        if (x >= region.x && x < region.x + region.width && y >= region.y && y < region.y + region.height) {
            switch (region.action) {
            case HitAction::ShowMini:
                impl_->mode = PerfOverlayMode::Mini;
                impl_->scrollOffset = 0.0;
                break;
            case HitAction::ShowDot:
                impl_->mode = PerfOverlayMode::Dot;
                impl_->scrollOffset = 0.0;
                break;
            case HitAction::ShowFull:
                impl_->mode = PerfOverlayMode::Full;
                impl_->scrollOffset = 0.0;
                break;
            case HitAction::SelectMetric:
                impl_->selectedMetric = region.argument;
                break;
            case HitAction::CycleChartWindow:
                impl_->chartWindow = nextChartWindow(impl_->chartWindow);
                break;
            default:
                break;
            }
            impl_->dirty = true;
            // Returning here ends the search, so overlapping regions do not both act. The list
            // itself is replaced by the next layout.
            return true;
        }
    }
    return hitTest(x, y);
}

bool PerfOverlayRenderer::scrollable() const {
    return impl_->visible && impl_->mode == PerfOverlayMode::Full && !impl_->systemMenuOpen && impl_->maxScroll > 0.0;
}

bool PerfOverlayRenderer::scrollBy(double pixels) {
    // Does not look at the maximum scroll, unlike scrollable. The dashboard therefore reports true
    // for a wheel step even when it is at an end or has nothing to scroll.
    if (!impl_->visible || impl_->mode != PerfOverlayMode::Full || impl_->systemMenuOpen) {
        return false;
    }
    const double offset = std::min(impl_->maxScroll, std::max(0.0, impl_->scrollOffset + pixels));
    // A step that does not move the content requests no layout.
    if (!(offset == impl_->scrollOffset)) {
        impl_->scrollOffset = offset;
        impl_->dirty = true;
    }
    return true;
}

bool PerfOverlayRenderer::scrollByPages(double pages) {
    // A page is the visible height of the grid, but at least one text line, so a page step is not
    // zero before the first grid layout.
    return scrollBy(pages * std::max(impl_->atlasKey.lineHeight, impl_->pageHeight));
}

std::size_t PerfOverlayRenderer::hitRegionCount() const { return impl_->hitRegions.size(); }

std::optional<HitRegion> PerfOverlayRenderer::hitRegion(std::size_t index) const {
    if (index >= impl_->hitRegions.size()) {
        return std::nullopt;
    }
    return impl_->hitRegions[index];
}

// Counts rectangles as well as characters, since both are instances in the same list.
std::size_t PerfOverlayRenderer::drawCount() const { return impl_->drawCount; }

// The title is available as soon as a layout finds it under the pointer, before the box is drawn.
// The view refers to a member that the next layout rewrites, so a caller that needs it longer has
// to copy it.
std::string_view PerfOverlayRenderer::tooltipTitle() const { return impl_->tooltipTitle; }

double PerfOverlayRenderer::scrollOffset() const { return impl_->scrollOffset; }

double PerfOverlayRenderer::maximumScroll() const { return impl_->maxScroll; }

// Refers to the snapshot behind the picture on screen. The next layout overwrites it in place.
const PerfOverlaySnapshot& PerfOverlayRenderer::layoutSnapshot() const { return impl_->snapshot; }

} // namespace tovarin::perf_overlay
