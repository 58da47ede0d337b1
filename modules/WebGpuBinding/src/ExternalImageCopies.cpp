// External-image copies on the session's side: the checks before a canvas version could be copied
// on the GPU, and the counters of copies that fell back, were lost early or lost late.

#include "GuestGpuSessionImpl.h"

#include "rhi/WebGpu.h"

#include <algorithm>
#include <array>
#include <string>
#include <variant>

namespace tovarin::webgpu {

using canvas_cmd::ImageFailure;
using js_runtime::NativeObjectToken;
using Impl = GuestGpuSession::Impl;

namespace {

// The numeric value doubles as a return code of copyExternalImageVersion. The caller in
// ExternalImageHandlers.cpp treats results from kExternalImageCopied upward as success and casts
// lower ones back to ImageFailure, so the failures have to stay below that constant.
std::uint32_t code(ImageFailure failure) { return static_cast<std::uint32_t>(failure); }

} // namespace

// Builds one counter per pair of kind and failure, such as webgpu.externalImage.lostLate{...} with
// the failure's text between the braces. The map creates a missing entry at zero, so a counter
// first appears when it is first counted.
void Impl::countExternalImage(std::string_view kind, ImageFailure failure) {
    std::string name = "webgpu.externalImage.";
    name.append(kind).append("{").append(canvas_cmd::toString(failure)).append("}");
    ++externalImageCounters[name];
}

void GuestGpuSession::countExternalImageFallback(ImageFailure failure) {
    impl_->countExternalImage("fallback", failure);
}
void GuestGpuSession::countExternalImageLostEarly(ImageFailure failure) {
    impl_->countExternalImage("lostEarly", failure);
}
void GuestGpuSession::countExternalImageLostLate(ImageFailure failure) {
    impl_->countExternalImage("lostLate", failure);
}
// Returns the map by value, so the caller holds a snapshot that later copies do not change.
std::map<std::string, std::uint64_t> GuestGpuSession::externalImageCounters() const {
    return impl_->externalImageCounters;
}

namespace {

// Draws a version into its destination with the conversions the CPU path makes: flip, alpha either
// way, sRGB transfer and the sRGB / Display P3 gamut.
constexpr std::string_view kCopyShader = R"(struct Params {
  sourceX: u32, sourceY: u32, width: u32, height: u32, destX: u32, destY: u32, flags: u32, pad: u32,
};
@group(0) @binding(0) var source: texture_2d<f32>;
@group(0) @binding(1) var<uniform> params: Params;

@vertex fn vs(@builtin(vertex_index) index: u32) -> @builtin(position) vec4f {
  var corners = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(corners[index], 0.0, 1.0);
}

fn decode(c: vec3f) -> vec3f {
  return select(pow((c + vec3f(0.055)) / 1.055, vec3f(2.4)), c / 12.92, c <= vec3f(0.04045));
}
fn encode(c: vec3f) -> vec3f {
  let x = clamp(c, vec3f(0.0), vec3f(1.0));
  return select(1.055 * pow(x, vec3f(1.0 / 2.4)) - vec3f(0.055), 12.92 * x, x <= vec3f(0.0031308));
}

@fragment fn fs(@builtin(position) position: vec4f) -> @location(0) vec4f {
  let x = u32(position.x) - params.destX;
  let y = u32(position.y) - params.destY;
  var sy = y;
  if ((params.flags & 1u) != 0u) { sy = params.height - y - 1u; }
  var c = textureLoad(source, vec2u(params.sourceX + x, params.sourceY + sy), 0);
  let sourcePremultiplied = (params.flags & 2u) != 0u;
  let destinationPremultiplied = (params.flags & 4u) != 0u;
  let sourceP3 = (params.flags & 8u) != 0u;
  let destinationP3 = (params.flags & 16u) != 0u;
  if ((params.flags & 64u) != 0u) { c.a = 1.0; }
  var rgb = c.rgb;
  if (sourceP3 == destinationP3 && sourcePremultiplied == destinationPremultiplied) {
    if (sourcePremultiplied) { rgb = min(rgb, vec3f(c.a)); }
  } else if (!sourceP3 && !destinationP3) {
    if (sourcePremultiplied) { rgb = select(rgb / c.a, vec3f(0.0), c.a == 0.0); }
    if (destinationPremultiplied) { rgb = rgb * c.a; }
  } else {
    if (sourcePremultiplied) {
      if (c.a == 0.0) { rgb = vec3f(0.0); } else { rgb = rgb / c.a; }
    }
    var l = decode(rgb);
    if (destinationP3 && !sourceP3) {
      l = vec3f(0.82246197 * l.r + 0.17753803 * l.g, 0.03319420 * l.r + 0.96680580 * l.g,
                0.01708263 * l.r + 0.07239744 * l.g + 0.91051993 * l.b);
    } else if (sourceP3 && !destinationP3) {
      l = vec3f(1.2249401 * l.r - 0.2249401 * l.g, -0.0420569 * l.r + 1.0420569 * l.g,
                -0.0196376 * l.r - 0.0786361 * l.g + 1.0982737 * l.b);
    }
    rgb = encode(l);
    if (destinationPremultiplied) { rgb = rgb * c.a; }
  }
  if ((params.flags & 32u) != 0u) { rgb = decode(rgb); }
  return vec4f(rgb, c.a);
}
)";

// Writes to these formats pass through the GPU's own sRGB encoding. The shader is told so by flag
// 32 and decodes its result first, so the two cancel out: an encoded 0.5 leaves the shader as
// about 0.214 and is stored as 0.5 again.
bool srgbFormat(WGPUTextureFormat format) {
    return format == WGPUTextureFormat_RGBA8UnormSrgb || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

// Completes an unfinished read as abandoned when the copy that imported it ends without a submission.
struct ReadGuard {
    // Held by reference, so the guard must not outlive the session. It is a local of
    // copyExternalImageVersion and runs on every way out of that method after the import,
    // successful or not.
    Impl& session;
    std::shared_ptr<GuestImportRead> read;
    ~ReadGuard() {
        auto& tracked = session.trackedImageReads;
        // Untracking comes first and does not depend on the outcome. After a successful submission
        // the read normally is finished already, and this removal is all the guard does.
        tracked.erase(std::remove(tracked.begin(), tracked.end(), read), tracked.end());
        if (!read->finished) {
            try {
                (void)read->complete({1, 0, 0, 0, 0});
            } catch (...) {
                // A destructor must not let an exception out, so a failing completion is swallowed
                // and the read is marked finished, which keeps the GuestImportRead destructor from
                // trying again.
                read->finished = true;
            }
        }
    }
};

// Returns the pipeline that draws into the given format, building it on first use and then keeping
// it in the session's cache. Formats need separate pipelines because the colour target's format is
// part of the pipeline. The result can be empty, and the caller has to test it before drawing.
wgpu::RenderPipeline copyPipeline(Impl& s, WGPUTextureFormat format) {
    if (const auto found = s.copyPipelines.find(format); found != s.copyPipelines.end()) {
        return found->second;
    }
    WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
    wgsl.code = rhi::toStringView(kCopyShader);
    WGPUShaderModuleDescriptor module = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    module.nextInChain = &wgsl.chain;
    module.label = rhi::toStringView("external-image-copy");
    const wgpu::ShaderModule shader = wgpu::ShaderModule::acquire(wgpuDeviceCreateShaderModule(s.device(), &module));
    // Returns before anything is cached, so a failed shader module is tried again by the next copy
    // to this format, unlike a failed pipeline.
    if (!shader) {
        return {};
    }
    WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
    target.format = format;
    target.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
    // The descriptor names no pipeline layout, so WebGPU derives one from the shader. That is why
    // the copy asks the pipeline itself for bind group layout 0.
    fragment.module = shader.get();
    fragment.entryPoint = rhi::toStringView("fs");
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor descriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
    descriptor.label = rhi::toStringView("external-image-copy");
    descriptor.vertex.module = shader.get();
    descriptor.vertex.entryPoint = rhi::toStringView("vs");
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.fragment = &fragment;
    // A pipeline that failed stays cached: later copies to the format fail alike.
    wgpu::RenderPipeline pipeline = wgpu::RenderPipeline::acquire(wgpuDeviceCreateRenderPipeline(s.device(), &descriptor));
    s.copyPipelines.emplace(format, pipeline);
    return pipeline;
}

} // namespace

// Takes over both the imported image and the source binding. The read is shared with the retained
// pin after a submission, so both stay held until the pin is erased, not just until the copy call
// returns.
GuestImportRead::GuestImportRead(GuestImportedImage i, canvas_cmd::CanvasSourceBinding s)
    : image(std::move(i)), source(std::move(s)) {}

// Last resort for a read dropped without having been completed. With a lease still open it reports
// the same completion as ReadGuard does; without a lease there is nothing to report.
GuestImportRead::~GuestImportRead() {
    if (!finished && image.lease) {
        try {
            (void)image.lease->complete({1, 0, 0, 0, 0});
        } catch (...) {
            // An abandoned read has nobody left to tell.
        }
    }
}

// Reports the outcome to the lease at most once. A second call, or a read without a lease, answers
// as finished with no failure and does not reach the lease, so guard, teardown and destructor can
// all call it or check the flag without coordinating.
GuestImportCompletionResult GuestImportRead::complete(GuestImportCompletion completion) {
    if (finished || !image.lease) {
        finished = true;
        return {ImageFailure::None, true};
    }
    // Set before the lease is called: if that call throws, the read still counts as finished and
    // no later path reports it a second time.
    finished = true;
    return image.lease->complete(completion);
}

// Replaces the importer for later copies. Pins already made hold their own reference to the
// importer that served them, so their retirement is still reported to that one.
void GuestGpuSession::setImageImporter(std::shared_ptr<GuestImageImporter> importer) {
    impl_->imageImporter = std::move(importer);
}

// No ReadGuard is tied to a read added here, so it stays in the list until endImagePins completes
// it and clears the list.
void GuestGpuSession::trackExternalImageReadForTesting(std::shared_ptr<GuestImportRead> read) {
    impl_->trackedImageReads.push_back(std::move(read));
}

std::uint64_t GuestGpuSession::outstandingImagePins() const { return impl_->imagePins.size(); }

// Walks the pins of submitted copies and drops those whose work-done callback has run. Erasing a
// pin releases its hold on the read, and so on the imported image. Pins still waiting are stepped
// over, so completion order does not matter.
void Impl::retireDoneImagePins() {
    for (auto pin = imagePins.begin(); pin != imagePins.end();) {
        if (!pin->done->load(std::memory_order_acquire)) {
            ++pin;
            continue;
        }
        // The status is read only after done was seen as true. The callback stores the status
        // first and done second with release order, so this load sees the callback's result and
        // not the initial Success.
        const std::uint32_t status = pin->status->load(std::memory_order_acquire);
        // The importer learns of the retired serial only when the GPU finished the work
        // successfully. Any other status is counted as a late loss, since the script was already
        // told the copy was made.
        if (status == WGPUQueueWorkDoneStatus_Success) {
            if (pin->importer) {
                pin->importer->submissionRetired(static_cast<unsigned long>(pin->serial));
            }
        } else {
            countExternalImage("lostLate", ImageFailure::DeviceLost);
        }
        pin = imagePins.erase(pin);
    }
}

// Callbacks are registered to run from event processing, so events are pumped first and the pins
// they completed are dropped right after. The body runs at least once: a zero timeout means one
// poll without waiting, and a positive one polls until no pin is left or the time is up.
void GuestGpuSession::retireImagePins(std::chrono::nanoseconds timeout) {
    Impl& s = *impl_;
    const auto start = std::chrono::steady_clock::now();
    do {
        s.host.processEvents();
        s.retireDoneImagePins();
    } while (timeout.count() > 0 && !s.imagePins.empty() && std::chrono::steady_clock::now() < start + timeout);
}

// Ends all outstanding image work when the device goes away. Reads still tracked and pinned reads
// are completed before the importer is told of the loss, so leases are closed while it still
// regards the device as present. A read found in both lists is reported once, because complete
// ignores the second call.
void Impl::endImagePins(bool teardown) {
    for (const std::shared_ptr<GuestImportRead>& read : trackedImageReads) {
        try {
            (void)read->complete({2, 0, 0, 0, 0});
        } catch (...) {
            read->finished = true;
        }
    }
    trackedImageReads.clear();
    for (RetainedImageRead& pin : imagePins) {
        if (!pin.read->finished) {
            try {
                (void)pin.read->complete({2, 0, 0, 0, 0});
            } catch (...) {
                pin.read->finished = true;
            }
        }
    }
    // Dropping pins whose callbacks have not run is fine for memory: a callback holds its own
    // references to the two atomics. Those pins are neither reported as retired nor counted as
    // lost.
    imagePins.clear();
    // The pipelines belong to the device that is ending and cannot be used with another one.
    // Clearing them also forgets cached failures.
    copyPipelines.clear();
    // The order is loss, then destruction, then, only for a final teardown, retirement.
    if (imageImporter) {
        imageImporter->deviceLost();
        imageImporter->deviceDestroyed();
        if (teardown) {
            imageImporter->teardownRetired();
        }
    }
}

// Copies a rectangle of a canvas version into a texture on the GPU, by a plain texture copy where
// the bytes already match and by a conversion draw otherwise. Up to and including the import, a
// problem returns its failure code and the caller can still take the CPU path. After the import,
// problems are counted as lostLate and the result is still kExternalImageCopied, so no second copy
// is made.
std::uint32_t GuestGpuSession::copyExternalImageVersion(NativeObjectToken queue, const canvas_cmd::CanvasSourceBinding& source,
                                                        WGPUOrigin3D sourceOrigin, ExternalImageConversion conversion,
                                                        NativeObjectToken destination, std::uint32_t mipLevel,
                                                        WGPUOrigin3D destinationOrigin, WGPUTextureAspect aspect,
                                                        WGPUExtent3D copySize) {
    Impl& s = *impl_;
    const auto* gpu = std::get_if<canvas_cmd::GpuSource>(&source.source);
    if (gpu == nullptr) {
        return code(ImageFailure::InvalidDescriptor);
    }
    // An empty copy succeeds at once, before the rectangle, importer, device or destination is
    // looked at.
    if (copySize.width == 0 || copySize.height == 0 || copySize.depthOrArrayLayers == 0) {
        return kExternalImageCopied;
    }
    const canvas_cmd::ImageDescriptor& d = gpu->descriptor;
    // The origin is compared first, so the unsigned subtractions cannot wrap. With a width of 256
    // and an origin x of 200, 56 texels remain, and a copy 100 wide is refused.
    if (d.width == 0 || d.height == 0 || sourceOrigin.x > d.width || sourceOrigin.y > d.height ||
        d.width - sourceOrigin.x < copySize.width || d.height - sourceOrigin.y < copySize.height) {
        return code(ImageFailure::InvalidDescriptor);
    }
    if (!s.imageImporter || !gpu->pin) {
        return code(ImageFailure::ImportFailed);
    }
    if (s.slotFor(queue, InterfaceTag::Queue, "") == nullptr || !s.usableDevice()) {
        return code(ImageFailure::DeviceLost);
    }
    Impl::TextureRecord* texture = s.textureFor(destination);
    if (texture == nullptr) {
        return code(ImageFailure::InvalidDescriptor);
    }
    const WGPUTextureFormat format = conversion.destinationFormat;
    // A plain copy moves bytes unchanged, so it needs the same channel order, alpha form, colour
    // space and row order on both sides. An opaque source (alpha 2) fits either alpha form. The
    // sRGB formats are not listed and go through the shader. The caller picks its required usage
    // with the same tests, so a change here must be made to its plain flag too.
    const bool direct = ((conversion.sourceFormat == 1 && format == WGPUTextureFormat_RGBA8Unorm) ||
                         (conversion.sourceFormat == 0 && format == WGPUTextureFormat_BGRA8Unorm)) &&
                        (conversion.sourceAlpha == 2 || (conversion.sourceAlpha == 0) == conversion.premultiplyAlpha) &&
                        (conversion.sourceColorSpace == 1) == conversion.destinationDisplayP3 &&
                        conversion.flipY == (conversion.sourceOrientation == 1);
    // The two paths need different usages: copy source and copy destination for the plain copy,
    // sampling and render attachment for the draw.
    if (direct ? ((d.consumerUsage & canvas_cmd::ImageUsageCopySource) == 0 ||
                  (texture->usage & WGPUTextureUsage_CopyDst) == 0)
               : ((d.consumerUsage & canvas_cmd::ImageUsageSampled) == 0 ||
                  (texture->usage & WGPUTextureUsage_RenderAttachment) == 0)) {
        return code(ImageFailure::UnsupportedUsage);
    }
    // The format was read by the caller and passed in. It must still equal the texture's own,
    // because the path choice, the pipeline and the view are all based on it.
    if (mipLevel >= texture->mipLevelCount || destinationOrigin.z >= texture->depthOrArrayLayers ||
        format != texture->format) {
        return code(ImageFailure::InvalidDescriptor);
    }
    // Flushed before this copy's own commands are encoded and submitted, so whatever flush sends
    // goes ahead of them.
    s.flush("copyExternalImageVersion");
    const wgpu::Device device = s.guestDevice->getWGPUDevice();
    const wgpu::Texture target = texture->handle;
    const std::optional<Impl::FrameTargetDependency> frameTarget = texture->frameTarget;
    // Mip sizes halve per level and stop at 1: a width of 100 at level 3 gives 12, and at level 7
    // gives 1 rather than 0. Shifting a 32-bit value by 32 or more is undefined, hence the test
    // against 31.
    const std::uint32_t mipWidth = mipLevel > 31 ? 1 : std::max(texture->width >> mipLevel, 1U);
    const std::uint32_t mipHeight = mipLevel > 31 ? 1 : std::max(texture->height >> mipLevel, 1U);
    std::uint32_t sourceY = sourceOrigin.y;
    // Rows of such a source are stored bottom-up, so the rectangle is mirrored inside the image.
    // With a height of 100, an origin y of 10 and 20 rows, reading starts at stored row 70. The
    // bounds check above keeps this from going below zero.
    if (d.flag == 1) {
        sourceY = d.height - (copySize.height + sourceOrigin.y);
    }
    const wgpu::CommandEncoder encoder =
        wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(device.get(), nullptr));
    if (!encoder) {
        return code(ImageFailure::ImportFailed);
    }
    wgpu::RenderPipeline pipeline;
    wgpu::Buffer uniforms;
    wgpu::TextureView view;
    // All that the draw needs besides the source is made before the import, so a failure here
    // returns while no read is open and the CPU path can still serve the copy.
    if (!direct) {
        pipeline = copyPipeline(s, format);
        WGPUBufferDescriptor buffer = WGPU_BUFFER_DESCRIPTOR_INIT;
        buffer.label = rhi::toStringView("external-image-copy-parameters");
        // Eight 32-bit words, the size of Params in the shader. The bind group entry further down
        // binds the same 32 bytes.
        buffer.size = 32;
        buffer.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
        uniforms = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device.get(), &buffer));
        WGPUTextureViewDescriptor viewDescriptor = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
        viewDescriptor.format = format;
        viewDescriptor.dimension = WGPUTextureViewDimension_2D;
        // A render attachment must be a single mip level and a single layer, so the view is
        // narrowed to the destination's level and to the layer given by origin z.
        viewDescriptor.baseMipLevel = mipLevel;
        viewDescriptor.mipLevelCount = 1;
        viewDescriptor.baseArrayLayer = destinationOrigin.z;
        viewDescriptor.arrayLayerCount = 1;
        view = wgpu::TextureView::acquire(wgpuTextureCreateView(target.get(), &viewDescriptor));
        if (!pipeline || !uniforms || !view) {
            return code(ImageFailure::ImportFailed);
        }
        // Stored bottom-up and a requested flip cancel each other. Only when exactly one of them
        // holds does the shader reverse the rows within the rectangle.
        const bool flip = (conversion.sourceOrientation == 1) != conversion.flipY;
        // The bits are those tested in kCopyShader. For example, an unflipped premultiplied
        // Display P3 source going to a straight-alpha sRGB destination in an sRGB format gives 2 +
        // 8 + 32 = 42.
        const std::uint32_t flags = (flip ? 1U : 0U) | (conversion.sourceAlpha == 0 ? 2U : 0U) |
                                    (conversion.premultiplyAlpha ? 4U : 0U) |
                                    (conversion.sourceColorSpace == 1 ? 8U : 0U) |
                                    (conversion.destinationDisplayP3 ? 16U : 0U) | (srgbFormat(format) ? 32U : 0U) |
                                    (conversion.sourceAlpha == 2 ? 64U : 0U);
        // The order must follow the fields of Params in the shader, with a zero for the padding
        // word.
        const std::array<std::uint32_t, 8> parameters = {sourceOrigin.x,     sourceY,           copySize.width,
                                                         copySize.height,    destinationOrigin.x, destinationOrigin.y,
                                                         flags,              0};
        wgpuQueueWriteBuffer(s.queue(), uniforms.get(), 0, parameters.data(), sizeof parameters);
    }
    auto imported = s.imageImporter->importVersion(*gpu, device);
    if (const auto* refused = std::get_if<GuestReadUnavailable>(&imported)) {
        // Reason 2 wins over a failure the importer may also have given. Otherwise its own failure
        // is passed on, and without one the reason decides between a lost device and a failed
        // import.
        if (refused->reason == 2) {
            return code(ImageFailure::NativeAccessBusy);
        }
        if (refused->failure != ImageFailure::None) {
            return code(refused->failure);
        }
        return code(refused->reason == 4 ? ImageFailure::DeviceLost : ImageFailure::ImportFailed);
    }
    auto read = std::make_shared<GuestImportRead>(std::get<GuestImportedImage>(std::move(imported)), source);
    // Tracked so that endImagePins can complete the read if the device ends while the copy is in
    // progress. The guard is created right after, and undoes this on return.
    s.trackedImageReads.push_back(read);
    const ReadGuard guard{s, read};
    try {
        if (direct) {
            WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
            from.texture = read->image.texture.get();
            // Uses the mirrored row for bottom-up sources. Row order inside the rectangle needs no
            // change, as this path was chosen only where storage order and flipY agree.
            from.origin = {sourceOrigin.x, sourceY, sourceOrigin.z};
            WGPUTexelCopyTextureInfo to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
            to.texture = target.get();
            to.mipLevel = mipLevel;
            to.origin = destinationOrigin;
            to.aspect = aspect;
            wgpuCommandEncoderCopyTextureToTexture(encoder.get(), &from, &to, &copySize);
        } else {
            const wgpu::TextureView sourceView =
                wgpu::TextureView::acquire(wgpuTextureCreateView(read->image.texture.get(), nullptr));
            const wgpu::BindGroupLayout layout =
                wgpu::BindGroupLayout::acquire(wgpuRenderPipelineGetBindGroupLayout(pipeline.get(), 0));
            std::array<WGPUBindGroupEntry, 2> entries{};
            entries[0] = WGPU_BIND_GROUP_ENTRY_INIT;
            entries[0].binding = 0;
            entries[0].textureView = sourceView.get();
            entries[1] = WGPU_BIND_GROUP_ENTRY_INIT;
            entries[1].binding = 1;
            entries[1].buffer = uniforms.get();
            entries[1].size = 32;
            WGPUBindGroupDescriptor group = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
            group.layout = layout.get();
            group.entryCount = entries.size();
            group.entries = entries.data();
            const wgpu::BindGroup bindGroup =
                sourceView && layout ? wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(device.get(), &group))
                                     : wgpu::BindGroup();
            // The version has been imported by now, so this counts as a late loss and reports the
            // copy as made instead of sending the caller to the CPU path. The guard completes the
            // read as abandoned.
            if (!bindGroup) {
                s.countExternalImage("lostLate", ImageFailure::ImportFailed);
                return kExternalImageCopied;
            }
            WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
            attachment.view = view.get();
            // Loading keeps the texels outside the copied rectangle; clearing would wipe the rest
            // of the mip level.
            attachment.loadOp = WGPULoadOp_Load;
            attachment.storeOp = WGPUStoreOp_Store;
            WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
            pass.colorAttachmentCount = 1;
            pass.colorAttachments = &attachment;
            const wgpu::RenderPassEncoder encoderPass =
                wgpu::RenderPassEncoder::acquire(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass));
            wgpuRenderPassEncoderSetPipeline(encoderPass.get(), pipeline.get());
            wgpuRenderPassEncoderSetBindGroup(encoderPass.get(), 0, bindGroup.get(), 0, nullptr);
            // The viewport covers the whole mip level, so the fragment position equals the
            // destination texel. The shader subtracts the destination origin from it: at origin x
            // 40, the fragment at 42.5 truncates to 42 and reads column 2 of the rectangle.
            wgpuRenderPassEncoderSetViewport(encoderPass.get(), 0, 0, static_cast<float>(mipWidth),
                                             static_cast<float>(mipHeight), 0, 1);
            wgpuRenderPassEncoderSetScissorRect(encoderPass.get(), destinationOrigin.x, destinationOrigin.y,
                                                copySize.width, copySize.height);
            // One triangle with corners at -1 and 3 covers the whole viewport, and the scissor
            // cuts it down to the rectangle.
            wgpuRenderPassEncoderDraw(encoderPass.get(), 3, 1, 0, 0);
            wgpuRenderPassEncoderEnd(encoderPass.get());
        }
        const wgpu::CommandBuffer commands =
            wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
        if (!commands) {
            s.countExternalImage("lostLate", ImageFailure::ImportFailed);
            return kExternalImageCopied;
        }
        const WGPUCommandBuffer native = commands.get();
        // Submission comes before the lease is completed, and the completion then carries this
        // copy's serial, which is the one the importer gets back when the pin retires.
        s.submitNow({&native, 1});
        s.markFrameTargetSubmitted(frameTarget);
        const std::uint64_t imported = s.imageImporter->importGeneration();
        // The importer's generation is preferred; zero means it has none to give, and the
        // session's own is used.
        const std::uint64_t generation = imported != 0 ? imported : s.deviceGeneration;
        const std::uint64_t serial = ++s.externalImageSerial;
        ImageFailure leaseFailure = ImageFailure::None;
        // Without a lease, or with the read already finished, there is nobody to answer and the
        // copy counts as reported.
        bool reported = !read->image.lease || read->finished;
        if (!reported) {
            try {
                const GuestImportCompletionResult answer = read->complete({0, generation, 1, 0, serial});
                reported = answer.finished;
                leaseFailure = answer.failure;
            } catch (...) {
                leaseFailure = ImageFailure::ImportFailed;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto status = std::make_shared<std::atomic<std::uint32_t>>(WGPUQueueWorkDoneStatus_Success);
        WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
        info.mode = WGPUCallbackMode_AllowProcessEvents;
        // The flags outlive both the pin and the callback: each holds a reference.
        info.callback = [](WGPUQueueWorkDoneStatus result, WGPUStringView, void* first, void* second) {
            auto* doneFlag = static_cast<std::shared_ptr<std::atomic<bool>>*>(first);
            auto* statusWord = static_cast<std::shared_ptr<std::atomic<std::uint32_t>>*>(second);
            (*statusWord)->store(static_cast<std::uint32_t>(result), std::memory_order_release);
            (*doneFlag)->store(true, std::memory_order_release);
            delete doneFlag;
            delete statusWord;
        };
        // The callback takes raw pointers, so each shared pointer is copied to the heap and
        // deleted by the callback after its stores.
        info.userdata1 = new std::shared_ptr<std::atomic<bool>>(done);
        info.userdata2 = new std::shared_ptr<std::atomic<std::uint32_t>>(status);
        (void)wgpuQueueOnSubmittedWorkDone(s.queue(), info);
        // The pin is kept even if the lease refused the completion, because the GPU may still be
        // reading the image. It holds the read until retireDoneImagePins sees the done flag or
        // endImagePins clears the list.
        s.imagePins.push_back({read, done, status, s.imageImporter, serial});
        if (reported) {
            // A reported copy raises two counters: the one for its path and the common native one.
            // An unreported copy raises neither and is counted as lostLate.
            ++s.externalImageCounters[direct ? "webgpu.externalImage.gpu" : "webgpu.externalImage.convert"];
            ++s.externalImageCounters["webgpu.externalImage.native"];
        } else {
            s.countExternalImage("lostLate", leaseFailure == ImageFailure::None ? ImageFailure::ImportFailed
                                                                                : leaseFailure);
        }
    } catch (...) {
        // An exception does not reach the script. The copy is counted as lost, and the guard
        // completes the read as abandoned if it was still open.
        s.countExternalImage("lostLate", ImageFailure::ImportFailed);
    }
    return kExternalImageCopied;
}

} // namespace tovarin::webgpu
