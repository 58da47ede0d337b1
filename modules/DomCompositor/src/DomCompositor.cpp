#include "tovarin/dom_compositor/DomCompositor.h"

#include "Text/CompositorText.h"

#include "rhi/CommandBuffer.h"
#include "rhi/PixelFormat.h"
#include "rhi/RenderDevice.h"
#include "rhi/Texture.h"
#include "rhi/WebGpu.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <system_error>
#include <vector>

namespace tovarin::dom_compositor {
namespace {

constexpr const char* kSolidSource = R"(
struct VertexOutput {
    @builtin(position) position : vec4f,
    @location(0) colour : vec4f,
};

@vertex
fn vs_main(@location(0) position : vec2f, @location(1) colour : vec4f) -> VertexOutput {
    var out : VertexOutput;
    out.position = vec4f(position, 0.0, 1.0);
    out.colour = colour;
    return out;
}

@fragment
fn fs_main(in : VertexOutput) -> @location(0) vec4f {
    return vec4f(in.colour.rgb * in.colour.a, in.colour.a);
}
)";

struct Vertex {
    float x;
    float y;
    float colour[4];
};
static_assert(sizeof(Vertex) == 24);

constexpr dom_core::CssColor kBackground{0.0, 0.0, 0.0, 1.0};

bool hasArea(const dom_core::CssRect& rect) { return rect.width > 0.0 && rect.height > 0.0; }

std::optional<dom_core::CssRect> intersect(const dom_core::CssRect& a, const dom_core::CssRect& b) {
    const double left = std::max(a.x, b.x);
    const double top = std::max(a.y, b.y);
    const double right = std::min(a.x + a.width, b.x + b.width);
    const double bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top) {
        return std::nullopt;
    }
    return dom_core::CssRect{left, top, right - left, bottom - top};
}

} // namespace

struct DomCompositor::Impl {
    rhi::RenderDevice& device;
    wgpu::ShaderModule shader;
    std::map<WGPUTextureFormat, wgpu::RenderPipeline> pipelines;
    bool gpuAttached = true;
    // The last picture composed, drawn again by encodeRetainedFrame.
    std::optional<std::vector<dom_core::DisplayItem>> retainedItems;
    double retainedWidth = 0.0;
    double retainedHeight = 0.0;
    std::optional<std::uint64_t> retainedGuestSequence;
    std::optional<std::uint64_t> consumedGuestSequence;
    DomCompositorFrameStats stats;
    detail::CompositorText text;

    Impl(rhi::RenderDevice& renderDevice, std::optional<bool> systemFonts)
        : device(renderDevice), text(systemFonts) {
        text.textures().attachDevice(device.getWGPUDevice(), device.getWGPUQueue(),
                                     device.getDeviceLimits().maxTextureDimension2D);
    }

    WGPURenderPipeline pipelineFor(WGPUTextureFormat format) {
        if (const auto found = pipelines.find(format); found != pipelines.end()) {
            return found->second.get();
        }
        const wgpu::Device wgpuDevice = device.getWGPUDevice();
        if (!shader) {
            WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
            wgsl.code = rhi::toStringView(kSolidSource);
            WGPUShaderModuleDescriptor descriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
            descriptor.nextInChain = &wgsl.chain;
            descriptor.label = rhi::toStringView("DomCompositor solid");
            shader = wgpu::ShaderModule::acquire(wgpuDeviceCreateShaderModule(wgpuDevice.get(), &descriptor));
        }
        std::array<WGPUVertexAttribute, 2> attributes{WGPU_VERTEX_ATTRIBUTE_INIT, WGPU_VERTEX_ATTRIBUTE_INIT};
        attributes[0].format = WGPUVertexFormat_Float32x2;
        attributes[0].offset = 0;
        attributes[0].shaderLocation = 0;
        attributes[1].format = WGPUVertexFormat_Float32x4;
        attributes[1].offset = 8;
        attributes[1].shaderLocation = 1;
        WGPUVertexBufferLayout layout = WGPU_VERTEX_BUFFER_LAYOUT_INIT;
        layout.stepMode = WGPUVertexStepMode_Vertex;
        layout.arrayStride = sizeof(Vertex);
        layout.attributeCount = attributes.size();
        layout.attributes = attributes.data();

        WGPUBlendState blend = WGPU_BLEND_STATE_INIT;
        blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
        blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
        WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
        target.format = format;
        target.blend = &blend;
        target.writeMask = WGPUColorWriteMask_All;
        WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
        fragment.module = shader.get();
        fragment.entryPoint = rhi::toStringView("fs_main");
        fragment.targetCount = 1;
        fragment.targets = &target;

        WGPURenderPipelineDescriptor descriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
        descriptor.label = rhi::toStringView("DomCompositor solid");
        descriptor.vertex.module = shader.get();
        descriptor.vertex.entryPoint = rhi::toStringView("vs_main");
        descriptor.vertex.bufferCount = 1;
        descriptor.vertex.buffers = &layout;
        descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
        descriptor.primitive.cullMode = WGPUCullMode_None;
        descriptor.multisample.count = 1;
        descriptor.multisample.mask = 0xFFFFFFFFu;
        descriptor.fragment = &fragment;
        wgpu::RenderPipeline pipeline =
            wgpu::RenderPipeline::acquire(wgpuDeviceCreateRenderPipeline(wgpuDevice.get(), &descriptor));
        const WGPURenderPipeline handle = pipeline.get();
        pipelines.emplace(format, std::move(pipeline));
        return handle;
    }

    static void pushRect(std::vector<Vertex>& vertices, const dom_core::CssRect& rect, const dom_core::CssColor& colour,
                         double opacity, double scaleX, double scaleY, double targetWidth, double targetHeight) {
        const auto ndcX = [&](double x) { return static_cast<float>(x * scaleX / targetWidth * 2.0 - 1.0); };
        const auto ndcY = [&](double y) { return static_cast<float>(1.0 - y * scaleY / targetHeight * 2.0); };
        const float left = ndcX(rect.x);
        const float right = ndcX(rect.x + rect.width);
        const float top = ndcY(rect.y);
        const float bottom = ndcY(rect.y + rect.height);
        const float c[4] = {static_cast<float>(colour.r), static_cast<float>(colour.g),
                            static_cast<float>(colour.b), static_cast<float>(colour.a * opacity)};
        const Vertex corners[6] = {{left, top, {c[0], c[1], c[2], c[3]}},     {right, top, {c[0], c[1], c[2], c[3]}},
                                   {left, bottom, {c[0], c[1], c[2], c[3]}},  {right, top, {c[0], c[1], c[2], c[3]}},
                                   {right, bottom, {c[0], c[1], c[2], c[3]}}, {left, bottom, {c[0], c[1], c[2], c[3]}}};
        vertices.insert(vertices.end(), std::begin(corners), std::end(corners));
    }

    static void pushItem(std::vector<Vertex>& vertices, const dom_core::DisplayItem& item, double scaleX, double scaleY,
                         double targetWidth, double targetHeight) {
        const auto clipped = [&](const dom_core::CssRect& rect) -> std::optional<dom_core::CssRect> {
            return hasArea(item.clip) ? intersect(rect, item.clip) : (hasArea(rect) ? std::optional(rect) : std::nullopt);
        };
        if (item.kind == dom_core::DisplayItemKind::Solid) {
            if (const auto rect = clipped(item.bounds)) {
                pushRect(vertices, *rect, item.primaryColor, item.opacity, scaleX, scaleY, targetWidth, targetHeight);
            }
        } else if (item.kind == dom_core::DisplayItemKind::Border) {
            const dom_core::CssRect& b = item.bounds;
            const auto& w = item.borderWidths; // top, right, bottom, left
            const dom_core::CssRect sides[4] = {{b.x, b.y, b.width, w[0]},
                                                {b.x + b.width - w[1], b.y, w[1], b.height},
                                                {b.x, b.y + b.height - w[2], b.width, w[2]},
                                                {b.x, b.y, w[3], b.height}};
            for (const dom_core::CssRect& side : sides) {
                if (const auto rect = clipped(side)) {
                    pushRect(vertices, *rect, item.primaryColor, item.opacity, scaleX, scaleY, targetWidth,
                             targetHeight);
                }
            }
        }
    }

    std::optional<std::string> draw(rhi::CommandBuffer& commands, RenderTargetView target,
                                    std::span<const dom_core::DisplayItem> guest,
                                    std::span<const dom_core::DisplayItem> shell, double width, double height) {
        if (target.second == nullptr || !*target.second) {
            return std::string("Compositor target is missing");
        }
        if (!gpuAttached) {
            return std::string("Compositor GPU resources are released");
        }
        const rhi::Texture& texture = *target.second;
        const rhi::Extent2D extent = texture.getExtent();
        const double targetWidth = std::max<double>(extent.width, 1.0);
        const double targetHeight = std::max<double>(extent.height, 1.0);
        const double scaleX = width > 0.0 ? targetWidth / width : 1.0;
        const double scaleY = height > 0.0 ? targetHeight / height : 1.0;
        std::vector<Vertex> vertices;
        vertices.reserve((guest.size() + shell.size()) * 6);
        for (const auto* span : {&guest, &shell}) {
            for (const dom_core::DisplayItem& item : *span) {
                pushItem(vertices, item, scaleX, scaleY, targetWidth, targetHeight);
            }
        }

        const WGPUTextureFormat format = rhi::detail::toWebGPU(texture.getPixelFormat());
        const WGPURenderPipeline pipeline = pipelineFor(format);
        wgpu::Buffer buffer;
        if (!vertices.empty()) {
            WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
            descriptor.label = rhi::toStringView("DomCompositor vertices");
            descriptor.size = vertices.size() * sizeof(Vertex);
            descriptor.usage = WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst;
            buffer = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device.getWGPUDevice().get(), &descriptor));
            wgpuQueueWriteBuffer(device.getWGPUQueue().get(), buffer.get(), 0, vertices.data(), descriptor.size);
        }

        WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
        attachment.view = texture.getImageView().get();
        attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        attachment.loadOp = WGPULoadOp_Clear;
        attachment.storeOp = WGPUStoreOp_Store;
        attachment.clearValue = WGPUColor{kBackground.r, kBackground.g, kBackground.b, kBackground.a};
        WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
        pass.label = rhi::toStringView("DomCompositor");
        pass.colorAttachmentCount = 1;
        pass.colorAttachments = &attachment;
        const wgpu::RenderPassEncoder encoder =
            wgpu::RenderPassEncoder::acquire(wgpuCommandEncoderBeginRenderPass(commands.getHandle(), &pass));
        if (!vertices.empty()) {
            wgpuRenderPassEncoderSetPipeline(encoder.get(), pipeline);
            wgpuRenderPassEncoderSetVertexBuffer(encoder.get(), 0, buffer.get(), 0, WGPU_WHOLE_SIZE);
            wgpuRenderPassEncoderDraw(encoder.get(), static_cast<std::uint32_t>(vertices.size()), 1, 0, 0);
        }
        wgpuRenderPassEncoderEnd(encoder.get());

        stats = DomCompositorFrameStats{};
        stats.displayItems = static_cast<std::uint32_t>(guest.size() + shell.size());
        stats.drawsPrepared = static_cast<std::uint32_t>(vertices.size() / 6);
        stats.guestDraws = static_cast<std::uint32_t>(guest.size());
        std::vector<dom_core::DisplayItem> kept(guest.begin(), guest.end());
        kept.insert(kept.end(), shell.begin(), shell.end());
        retainedItems = std::move(kept);
        retainedWidth = width;
        retainedHeight = height;
        return std::nullopt;
    }
};

DomCompositor::DomCompositor(rhi::RenderDevice& device, std::optional<bool> systemFonts)
    : impl_(std::make_unique<Impl>(device, systemFonts)) {}

detail::CompositorText& DomCompositor::text() const { return impl_->text; }

DomCompositor::~DomCompositor() = default;

void DomCompositor::reset() noexcept {
    releaseGuestResources();
    impl_->retainedItems.reset();
    impl_->retainedGuestSequence.reset();
    impl_->stats = DomCompositorFrameStats{};
}

void DomCompositor::releaseGuestResources() noexcept { impl_->consumedGuestSequence.reset(); }


os::Expected<rhi::CompositorFrameLease, std::string> DomCompositor::consume(rhi::PresentedFrame frame,
                                                                            rhi::CommandBuffer&) {
    const std::uint64_t sequence = frame.guestFrameSequence();
    auto lease = rhi::consumePresentedFrame(std::move(frame));
    if (lease.has_value()) {
        impl_->consumedGuestSequence = sequence;
    }
    return lease;
}

std::optional<std::string> DomCompositor::encode(rhi::CommandBuffer& commands, RenderTargetView target,
                                                 const dom_core::DisplayList& list,
                                                 std::span<const dom_core::DisplayItem> shellItems, double width,
                                                 double height) {
    impl_->text.beginFrame();
    auto error = impl_->draw(commands, target, list.items, shellItems, width, height);
    impl_->text.pruneTextureCaches();
    if (!error && impl_->consumedGuestSequence) {
        impl_->retainedGuestSequence = impl_->consumedGuestSequence;
    }
    return error;
}

std::optional<std::string> DomCompositor::encode(rhi::CommandBuffer& commands, RenderTargetView target,
                                                 const dom_core::DisplayList& list) {
    impl_->text.beginFrame();
    auto error = impl_->draw(commands, target, list.items, {}, list.width, list.height);
    impl_->text.pruneTextureCaches();
    return error;
}

std::optional<std::string> DomCompositor::encodeRetainedFrame(rhi::CommandBuffer& commands, RenderTargetView target) {
    if (!impl_->retainedItems) {
        return std::string("No composited image is retained");
    }
    const std::vector<dom_core::DisplayItem> items = *impl_->retainedItems;
    return impl_->draw(commands, target, items, {}, impl_->retainedWidth, impl_->retainedHeight);
}

bool DomCompositor::hasOpaqueViewportCoverage(const dom_core::DisplayList& list) const {
    for (const dom_core::DisplayItem& item : list.items) {
        if (item.kind == dom_core::DisplayItemKind::Solid && item.primaryColor.a * item.opacity >= 1.0 &&
            item.bounds.x <= 0.0 && item.bounds.y <= 0.0 && item.bounds.x + item.bounds.width >= list.width &&
            item.bounds.y + item.bounds.height >= list.height && list.width > 0.0 && list.height > 0.0 &&
            (!hasArea(item.clip) || (item.clip.x <= 0.0 && item.clip.y <= 0.0 &&
                                     item.clip.x + item.clip.width >= list.width &&
                                     item.clip.y + item.clip.height >= list.height))) {
            return true;
        }
    }
    return false;
}

bool DomCompositor::hasVisibleWebGpuCanvas(const dom_core::DisplayList&) const { return false; }

bool DomCompositor::hasDrawableGuestContent(const dom_core::DisplayList& list) const { return !list.items.empty(); }

bool DomCompositor::hasCompositedImage() const { return impl_->retainedItems.has_value(); }

std::optional<std::uint64_t> DomCompositor::retainedSequence() const { return impl_->retainedGuestSequence; }

DomCompositorFrameStats DomCompositor::latestFrameStats() const { return impl_->stats; }


void DomCompositor::frameSubmitted() {}

void DomCompositor::canvasConsumerDeviceLost() {}

void DomCompositor::releaseGpuResources() noexcept {
    impl_->pipelines.clear();
    impl_->shader = wgpu::ShaderModule();
    impl_->text.textures().detachDevice();
    impl_->gpuAttached = false;
}

void DomCompositor::attachGpuDevice() {
    impl_->text.textures().attachDevice(impl_->device.getWGPUDevice(), impl_->device.getWGPUQueue(),
                                        impl_->device.getDeviceLimits().maxTextureDimension2D);
    impl_->gpuAttached = true;
}

DiagnosticFrame buildDiagnosticFrame(const DomCompositor&, std::string_view title, std::string_view message,
                                     const dom_core::ViewportState& viewport, std::string_view actionLabel) {
    DiagnosticFrame frame;
    const double width = viewport.width;
    const double height = viewport.height;
    frame.list.width = width;
    frame.list.height = height;
    const dom_core::CssRect screen{0.0, 0.0, width, height};

    dom_core::DisplayItem background;
    background.kind = dom_core::DisplayItemKind::Solid;
    background.bounds = screen;
    background.clip = screen;
    background.primaryColor = {0.07, 0.08, 0.10, 1.0};
    frame.list.items.push_back(background);

    const double left = viewport.safeAreaInsets.left + std::min(32.0, width * 0.1);
    const double top = std::max(viewport.safeAreaInsets.top + 16.0, height * 0.2);
    dom_core::DisplayItem heading;
    heading.kind = dom_core::DisplayItemKind::Text;
    heading.textStyle.fontSize = 28.0;
    heading.textStyle.fontWeight = 700.0;
    heading.textStyle.lineHeight = 34.0;
    heading.bounds = {left, top, std::max(0.0, width - 2 * left), 34.0};
    heading.clip = screen;
    heading.primaryColor = {0.95, 0.95, 0.97, 1.0};
    heading.text = std::string(title);
    frame.list.items.push_back(heading);

    dom_core::DisplayItem body = heading;
    body.textStyle = dom_core::TextRunStyle{};
    body.textStyle.lineHeight = 22.0;
    body.bounds = {left, top + 50.0, std::max(0.0, width - 2 * left), 88.0};
    body.primaryColor = {0.75, 0.77, 0.80, 1.0};
    body.text = std::string(message);
    frame.list.items.push_back(body);

    if (!actionLabel.empty()) {
        // Below the message, kept inside a small viewport.
        const double buttonY =
            std::max(top, std::min(top + 156.0, height - viewport.safeAreaInsets.bottom - 52.0));
        const dom_core::CssRect button{left, buttonY, std::min(200.0, std::max(0.0, width - 2 * left)), 44.0};
        dom_core::DisplayItem fill;
        fill.kind = dom_core::DisplayItemKind::Solid;
        fill.bounds = button;
        fill.clip = screen;
        fill.radii.horizontal = {8.0, 8.0, 8.0, 8.0};
        fill.primaryColor = {0.20, 0.45, 0.90, 1.0};
        frame.list.items.push_back(fill);
        dom_core::DisplayItem label = body;
        label.textStyle.align = 1;
        label.bounds = {button.x, button.y + 11.0, button.width, 22.0};
        label.primaryColor = {1.0, 1.0, 1.0, 1.0};
        label.text = std::string(actionLabel);
        frame.list.items.push_back(label);
        frame.actionRect = button;
    }
    return frame;
}

} // namespace tovarin::dom_compositor
