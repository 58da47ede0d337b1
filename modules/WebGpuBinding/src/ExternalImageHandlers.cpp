// GPUQueue.copyExternalImageToTexture: the source is resolved through the host's hooks, then
// copied on the GPU when it is a canvas version the session can import, otherwise converted on the
// CPU and written with the queue's texture write.

#include "BindingState.h"
#include "Conversion.h"
#include "ExternalImage.h"

#include "tovarin/js_runtime/NativeError.h"

#include <webgpu/webgpu.h>

#include <limits>
#include <string>
#include <variant>

namespace tovarin::webgpu {

using canvas_cmd::ImageFailure;
using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeObjectToken;
using js_runtime::NativeValue;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;
using State = WebGpuBinding::State;
using Handlers = std::unordered_map<std::string, State::Handler>;

namespace {

// The id is looked up on the first call and kept for later ones.
generated::OperationId copyOperation() {
    static const generated::OperationId id = listedOperation("GPUQueue.copyExternalImageToTexture");
    return id;
}

constexpr std::string_view kUnsupportedSource =
    "GPUQueue.copyExternalImageToTexture supports decoded HTMLImageElement, ImageBitmap and 2D HTMLCanvasElement "
    "sources only";
constexpr std::string_view kUnsupportedDestination =
    "GPUQueue.copyExternalImageToTexture supports rgba8/bgra8 destinations only";
constexpr std::string_view kOutOfBounds = "copyExternalImageToTexture source rectangle is out of bounds";

// The call's arguments after conversion from script values, passed unchanged to whichever path
// makes the copy. The origin is that of the source rectangle, in rows counted from the top as the
// script sees them.
struct Copy {
    NativeObjectToken queue;
    WGPUOrigin3D origin{0, 0, 0};
    bool flipY = false;
    GuestTexelCopyTextureInfo destination;
    WGPUExtent3D size{};
    bool premultipliedAlpha = false;
    bool displayP3 = false;
};

// All four formats take four bytes per texel, which the row size in cpuCopy and the recorded byte
// counts rely on.
bool acceptedFormat(WGPUTextureFormat format) {
    return format == WGPUTextureFormat_RGBA8Unorm || format == WGPUTextureFormat_RGBA8UnormSrgb ||
           format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

// A copy whose source could not be read would leave the texture stale without a word: the game
// hears of it, as it does in the reference browser.
[[noreturn]] void throwUnreadable(State& s, ImageFailure failure) {
    // Counted before the throw, so a refused source shows up under lostEarly even if the script
    // catches the error.
    s.session->countExternalImageLostEarly(failure);
    throw NativeError(NativeErrorKind::OperationError, "copyExternalImageToTexture source could not be read (" +
                                                           std::string(canvas_cmd::toString(failure)) + ")");
}

// Throws OperationError unless the rectangle lies inside a source of the given size and is at most
// one layer deep. Checking the origin first keeps the subtractions from wrapping: for a width of
// 64 and an origin x of 60, a copy 5 wide is refused because 4 texels remain.
void checkRectangle(const Copy& c, std::uint32_t width, std::uint32_t height) {
    if (c.size.depthOrArrayLayers > 1 || c.origin.x > width || c.origin.y > height ||
        c.size.width > width - c.origin.x || c.size.height > height - c.origin.y) {
        throw NativeError(NativeErrorKind::OperationError, std::string(kOutOfBounds));
    }
}

WGPUTextureFormat destinationFormat(State& s, const Copy& c) {
    const WGPUTextureFormat format = s.session->textureInfo(c.destination.texture).format;
    if (!acceptedFormat(format)) {
        throw NativeError(NativeErrorKind::NotSupportedError, std::string(kUnsupportedDestination));
    }
    return format;
}

// Tested by both paths only after the rectangle and destination format have been checked, so an
// empty copy with an origin outside the source still throws.
bool empty(const Copy& c) { return c.size.width == 0 || c.size.height == 0 || c.size.depthOrArrayLayers == 0; }

// Converts the rectangle on the CPU and hands it to the queue's texture write. The flipped
// argument says that the image's rows are stored bottom-up; the Copy keeps the script's view, and
// the two are combined here.
void cpuCopy(State& s, const Copy& c, const image_loader::DecodedImage& image, bool sourceDisplayP3, bool sourceOpaque,
             bool flipped) {
    // Widened to 64 bits before multiplying, so large sizes do not wrap. The division in the test
    // below guards the second product, and only then is the pixel buffer's size compared with it.
    // convertExternalImage relies on its caller for this check.
    const std::uint64_t texels = static_cast<std::uint64_t>(image.width) * image.height;
    const std::uint64_t texel = image.bytesPerTexel();
    if (image.width == 0 || image.height == 0 || texels > std::numeric_limits<std::uint64_t>::max() / texel ||
        image.pixels.size() != texels * texel) {
        throw NativeError(NativeErrorKind::InvalidStateError, "External image source has invalid decoded image data");
    }
    checkRectangle(c, image.width, image.height);
    const WGPUTextureFormat format = destinationFormat(s, c);
    if (empty(c)) {
        return;
    }
    // A source stored bottom-up flips the rows it gives: its rectangle is mirrored too.
    detail::ExternalImageRect rect{c.origin.x, c.origin.y, c.size.width, c.size.height};
    if (flipped) {
        // With a height of 50, an origin y of 5 and 10 rows, the stored rectangle starts at row
        // 35. checkRectangle has already run, so this cannot wrap.
        rect.y = image.height - (c.size.height + c.origin.y);
    }
    detail::ExternalImageTarget target;
    // Mirrored storage and a requested flip cancel out. A bottom-up image copied without flipY has
    // its rows reversed; with flipY they are written in stored order.
    target.flipY = c.flipY != flipped;
    target.premultiplyAlpha = c.premultipliedAlpha;
    target.bgra = format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
    target.destinationDisplayP3 = c.displayP3;
    target.sourceDisplayP3 = sourceDisplayP3;
    target.sourceOpaque = sourceOpaque;
    const std::vector<std::byte> bytes = detail::convertExternalImage(image, rect, target);
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.offset = 0;
    // The converted rows are tightly packed, so a width of 3 gives 12 bytes per row. A queue
    // texture write does not need the 256-byte row alignment that buffer copies do.
    layout.bytesPerRow = c.size.width * 4;
    layout.rowsPerImage = c.size.height;
    s.record(copyOperation(), bytes.size());
    s.session->writeTexture(c.queue, c.destination.texture, c.destination.mipLevel, c.destination.origin,
                            c.destination.aspect, bytes, layout, c.size);
}

// For decoded images: taken as sRGB with rows top to bottom, and opaque as the image itself says.
// The pointer must not be null, which the handler checks before calling.
void cpuCopy(State& s, const Copy& c, const ExternalDecodedImage& image) {
    cpuCopy(s, c, *image, false, image->opaque, false);
}

// A canvas version the GPU path could not copy, read back on the CPU instead.
void fallback(State& s, const Copy& c, const canvas_cmd::CanvasSourceBinding& binding,
              const canvas_cmd::GpuSource& version, ImageFailure failure, bool afterCaptureLoss) {
    // Without a hook to read the version back, the failure that ruled out the GPU path is the one
    // the script hears of. When the hook itself refuses, its own failure is reported instead.
    if (!s.options.materializeCpu) {
        throwUnreadable(s, failure);
    }
    auto pixels = s.options.materializeCpu(binding);
    if (const auto* refused = std::get_if<ImageFailure>(&pixels)) {
        throwUnreadable(s, *refused);
    }
    const ExternalDecodedImage image = std::get<ExternalDecodedImage>(std::move(pixels));
    if (!image) {
        throwUnreadable(s, ImageFailure::ProducerFailed);
    }
    // Only a capture loss is counted here, once pixels have been obtained. For other failures
    // gpuCopy has already counted the fallback, so counting again would double it.
    if (afterCaptureLoss) {
        s.session->countExternalImageFallback(ImageFailure::DeviceLost);
    }
    // Colour space and opacity come from the version's descriptor, not from the pixels read back.
    // Those are taken as stored top to bottom, so the descriptor's row order is not applied.
    cpuCopy(s, c, *image, version.descriptor.colorSpace == 1, version.descriptor.alphaMode == 2, false);
}

// Tries the session's GPU copy and goes to the CPU when it returns a failure code. Errors in the
// arguments are settled first, so they do not depend on which path ends up making the copy.
void gpuCopy(State& s, const Copy& c, const canvas_cmd::CanvasSourceBinding& binding,
             const canvas_cmd::GpuSource& version) {
    const canvas_cmd::ImageDescriptor& d = version.descriptor;
    checkRectangle(c, d.width, d.height);
    const WGPUTextureFormat format = destinationFormat(s, c);
    if (empty(c)) {
        return;
    }
    ExternalImageConversion conversion;
    conversion.sourceFormat = d.format;
    conversion.sourceAlpha = d.alphaMode;
    conversion.sourceColorSpace = d.colorSpace;
    conversion.sourceOrientation = d.flag;
    conversion.flipY = c.flipY;
    conversion.premultiplyAlpha = c.premultipliedAlpha;
    conversion.destinationDisplayP3 = c.displayP3;
    conversion.destinationFormat = format;
    const bool sameOrder = (format == WGPUTextureFormat_RGBA8Unorm && d.format == 1) ||
                           (format == WGPUTextureFormat_BGRA8Unorm && d.format == 0);
    // Uses the same tests as the session's choice of a direct copy, so the usage demanded below
    // fits the path the session will take. If the two drifted apart, a destination could pass here
    // and then be refused there as unsupported usage.
    const bool plain = sameOrder && (d.alphaMode == 2 || (d.alphaMode == 0) == c.premultipliedAlpha) &&
                       (d.colorSpace == 1) == c.displayP3 && c.flipY == (d.flag == 1);
    const std::uint64_t needed = plain ? WGPUTextureUsage_CopyDst : WGPUTextureUsage_RenderAttachment;
    if ((s.session->textureInfo(c.destination.texture).usage & needed) == 0) {
        // A missing usage is a WebGPU validation error, not an exception: the call returns
        // normally, the texture is left as it was and no CPU fallback is tried.
        s.session->injectValidationError("External image destination lacks required usage");
        return;
    }
    // A version whose capture is already lost goes straight to the readback, without an import
    // attempt.
    if (s.options.captureLost && s.options.captureLost(binding)) {
        fallback(s, c, binding, version, ImageFailure::DeviceLost, true);
        return;
    }
    const std::uint32_t result =
        s.session->copyExternalImageVersion(c.queue, binding, {c.origin.x, c.origin.y, 0}, conversion,
                                            c.destination.texture, c.destination.mipLevel, c.destination.origin,
                                            c.destination.aspect, c.size);
    // Also reached when the session lost the copy after importing; it has counted that itself, and
    // no fallback follows.
    if (result >= kExternalImageCopied) {
        s.record(copyOperation(), static_cast<std::uint64_t>(c.size.width) * c.size.height * 4);
        return;
    }
    const auto failure = static_cast<ImageFailure>(result);
    s.session->countExternalImageFallback(failure);
    fallback(s, c, binding, version, failure, false);
}

// Reads the optional origin in either form WebGPU allows, a sequence or a dictionary. Missing
// parts are zero, so [5] means x 5 and y 0, and an absent or null origin is the top-left corner.
WGPUOrigin3D sourceOrigin(State& s, const ValueHandle& info) {
    js_runtime::Realm& realm = s.realm;
    const ValueHandle value = convert::property(s, info, Atom::origin);
    const ValueKind kind = realm.kind(value);
    if (kind == ValueKind::Undefined || kind == ValueKind::Null) {
        return {0, 0, 0};
    }
    // Functions are objects in JavaScript too, so they are accepted here and have their x and y
    // read like others.
    if (kind != ValueKind::Object && kind != ValueKind::Function) {
        throw NativeError(NativeErrorKind::TypeError, "origin must be an object");
    }
    if (convert::iterable(s, value)) {
        const std::vector<ValueHandle> items = convert::sequence(s, value, "origin");
        if (items.size() > 2) {
            throw NativeError(NativeErrorKind::TypeError, "origin must contain at most two values");
        }
        return {items.empty() ? 0 : convert::size32(realm, items[0], "x"),
                items.size() < 2 ? 0 : convert::size32(realm, items[1], "y"), 0};
    }
    return {convert::optionalSize32(s, value, Atom::x, 0, "x"), convert::optionalSize32(s, value, Atom::y, 0, "y"), 0};
}

// Installs the handler that converts the arguments and chooses the path by what the source holds:
// a decoded image, a canvas version on the GPU, or canvas pixels on the CPU. Property reads can
// run script getters, so their order can be observed.
void externalImageHandlers(Handlers& h) {
    h["GPUQueue.copyExternalImageToTexture"] = [](State& s, const CallFrame& f) -> NativeValue {
        Copy c;
        c.queue = s.receiver(f, InterfaceTag::Queue, "copyExternalImageToTexture");
        if (f.size() < 3) {
            throw NativeError(NativeErrorKind::TypeError,
                              "copyExternalImageToTexture requires source, destination, and copySize");
        }
        const ValueHandle info = convert::requireDictionary(f, 0, "GPUCopyExternalImageSourceInfo");
        const ValueHandle sourceValue = convert::requiredProperty(s.realm, info, "source", "source");
        // The source is resolved first and held until the copy is made.
        ExternalImageSource source;
        // resolveImageSource takes precedence and can name a failure. The older-shaped
        // decodedImage hook is asked only when it is not set, and says no by giving a null image.
        if (s.options.resolveImageSource) {
            auto resolved = s.options.resolveImageSource(sourceValue);
            if (const auto* failure = std::get_if<ImageFailure>(&resolved)) {
                throwUnreadable(s, *failure);
            }
            source = std::get<ExternalImageSource>(std::move(resolved));
        } else if (s.options.decodedImage) {
            source = s.options.decodedImage(sourceValue);
        }
        // Tested before the origin and destination are read, so an unsupported source is reported
        // ahead of errors in those arguments.
        if (const auto* image = std::get_if<ExternalDecodedImage>(&source); image != nullptr && !*image) {
            throw NativeError(NativeErrorKind::NotSupportedError, std::string(kUnsupportedSource));
        }
        c.origin = sourceOrigin(s, info);
        c.flipY = convert::optionalBoolean(s.realm, info, "flipY", false);
        const ValueHandle destination = convert::requireDictionary(f, 1, "GPUCopyExternalImageDestInfo");
        c.destination = convert::texelCopyTexture(s, destination, "destination");
        c.size = convert::extent3D(s, convert::argument(f, 2), "copySize");
        const std::string colorSpace = convert::optionalString(s.realm, destination, "colorSpace", "srgb");
        c.premultipliedAlpha = convert::optionalBoolean(s.realm, destination, "premultipliedAlpha", false);
        // Tested only after premultipliedAlpha has been read, so a getter on that property has run
        // by the time this throws.
        if (colorSpace != "srgb" && colorSpace != "display-p3") {
            throw NativeError(NativeErrorKind::TypeError, "Invalid external image colorSpace");
        }
        c.displayP3 = colorSpace == "display-p3";
        if (const auto* image = std::get_if<ExternalDecodedImage>(&source)) {
            cpuCopy(s, c, *image);
            return {};
        }
        const auto& binding = std::get<canvas_cmd::CanvasSourceBinding>(source);
        if (const auto* version = std::get_if<canvas_cmd::GpuSource>(&binding.source)) {
            gpuCopy(s, c, binding, *version);
            return {};
        }
        const auto& cpu = std::get<canvas_cmd::CpuSource>(binding.source);
        if (!cpu.pixels) {
            throwUnreadable(s, ImageFailure::InvalidDescriptor);
        }
        // The pixels' flag already agrees with the binding in the common case, and they are used
        // in place without copying the image.
        if (cpu.pixels->premultipliedAlpha == !cpu.straightAlpha) {
            cpuCopy(s, c, *cpu.pixels, false, cpu.pixels->opaque, cpu.flipped);
            return {};
        }
        // The binding's alpha state holds over the flag of the pixels it carries.
        image_loader::DecodedImage pixels = *cpu.pixels;
        // Changed on a local copy, so the pixels the binding shares keep their own flag.
        pixels.premultipliedAlpha = !cpu.straightAlpha;
        cpuCopy(s, c, pixels, false, pixels.opaque, cpu.flipped);
        return {};
    };
}

} // namespace

void registerExternalImageHandlers(Handlers& handlers) { externalImageHandlers(handlers); }

} // namespace tovarin::webgpu
