// copyExternalImageToTexture: the shared case corpus against Chromium's recording, canvas sources
// that fall back from the GPU path to the CPU, and the conversion's own edge cases.

#include "BindingTestSupport.h"
#include "ExternalImage.h"

#include "tovarin/js_runtime/NativeError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace tovarin::webgpu::testing {
namespace {

using canvas_cmd::ImageFailure;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::ValueHandle;

std::shared_ptr<image_loader::DecodedImage> rgba(std::vector<int> bytes, std::uint32_t width, std::uint32_t height) {
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = width;
    image->height = height;
    for (int b : bytes) image->pixels.push_back(static_cast<std::byte>(b));
    return image;
}

std::vector<int> ints(const std::vector<std::byte>& bytes) {
    std::vector<int> out;
    for (std::byte b : bytes) out.push_back(std::to_integer<int>(b));
    return out;
}

// Where the runtime answers otherwise than Chromium, on purpose: a value that is no image source is
// a NotSupportedError, only 8-bit RGBA and BGRA destinations are accepted, and the CPU path needs
// only COPY_DST of its destination, as a texture write does.
const std::map<std::string, std::string> kChromiumDepartures = {
    {"errors/notASource", "NotSupportedError"},
    {"errors/float16Destination", "NotSupportedError"},
    {"errors/r8Destination", "NotSupportedError"},
    {"errors/copyDstOnly", "ok"},
};

// The test's sources: objects with `data`, `width` and `height` stand for decoded images, the
// other values of the corpus for what a page cannot copy; `canvas` objects are canvas bindings.
class ExternalImageTest : public BindingTest {
protected:
    WebGpuBindingOptions options() const override {
        WebGpuBindingOptions o;
        o.resolveImageSource = [this](const ValueHandle& value)
            -> std::variant<ExternalImageSource, ImageFailure> {
            if (realm_->kind(realm_->property(value, "unresolved")) == js_runtime::ValueKind::Boolean) {
                return ImageFailure::UnknownVersion;
            }
            if (realm_->kind(realm_->property(value, "closed")) == js_runtime::ValueKind::Boolean) {
                throw NativeError(NativeErrorKind::InvalidStateError, "The ImageBitmap has been closed");
            }
            if (realm_->kind(realm_->property(value, "canvas")) == js_runtime::ValueKind::Boolean) {
                return ExternalImageSource(canvasSource);
            }
            const ValueHandle data = realm_->property(value, "data");
            if (realm_->kind(data) == js_runtime::ValueKind::Undefined) {
                return ExternalImageSource(ExternalDecodedImage());
            }
            auto image = std::make_shared<image_loader::DecodedImage>();
            image->width = static_cast<std::uint32_t>(realm_->toNumber(realm_->property(value, "width")));
            image->height = static_cast<std::uint32_t>(realm_->toNumber(realm_->property(value, "height")));
            const auto length = static_cast<unsigned long>(realm_->toNumber(realm_->property(data, "length")));
            for (unsigned long i = 0; i < length; ++i) {
                image->pixels.push_back(static_cast<std::byte>(realm_->toNumber(realm_->property(data, std::to_string(i)))));
            }
            if (!gpuVersions) {
                return ExternalImageSource(ExternalDecodedImage(image));
            }
            // The same pixels as a straight-alpha RGBA version at the broker, which the test's
            // importer opens from its CPU copy.
            canvas_cmd::GpuSource version;
            version.descriptor.width = image->width;
            version.descriptor.height = image->height;
            version.descriptor.format = 1;
            version.descriptor.alphaMode = 1;
            version.pin = image;
            version.pixels = image;
            canvas_cmd::CanvasSourceBinding binding;
            binding.source = version;
            return ExternalImageSource(binding);
        };
        o.materializeCpu = [this](const canvas_cmd::CanvasSourceBinding&)
            -> std::variant<ExternalDecodedImage, ImageFailure> {
            ++materialized;
            if (materializeFailure != ImageFailure::None) {
                return materializeFailure;
            }
            return ExternalDecodedImage(canvasPixels);
        };
        o.captureLost = [this](const canvas_cmd::CanvasSourceBinding&) { return captureLostAnswer; };
        return o;
    }
    void SetUp() override {
        BindingTest::SetUp();
        realm_->evaluate(
            "globalThis.sources = {"
            "  imageData: (bytes, width, height) => ({data: new Uint8Array(bytes), width, height}),"
            "  unresolved: () => ({unresolved: true}),"
            "  closedBitmap: () => ({closed: true}),"
            "  notASource: () => ({width: 2, height: 2}),"
            "};",
            "test:sources");
    }

    // Runs the corpus and compares it with Chromium's recording outside the departures; pixels
    // may be `tolerance` apart where `tolerated` is in the key.
    void expectChromiumAnswers(int tolerance, std::string_view tolerated) {
        realm_->evaluate(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/external/cases.js"), "test:external-cases.js");
        const std::string text =
            settle("webgpuExternalImageCases(navigator.gpu, sources).then(function (r) { return JSON.stringify(r); })");
        ASSERT_EQ(text.rfind('{', 0), 0u) << text;
        nlohmann::json ours = nlohmann::json::parse(text);
        nlohmann::json chromium =
            nlohmann::json::parse(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/external/chromium.json"));
        for (const auto& [key, answer] : kChromiumDepartures) {
            EXPECT_EQ(ours.at(key), answer) << key;
            ours[key] = chromium.at(key);
        }
        for (auto it = chromium.begin(); it != chromium.end();) {
            it = it.key().rfind("canvas/", 0) == 0 ? chromium.erase(it)
                                                   : std::next(it); // this realm has no canvases
        }
        ASSERT_EQ(ours.size(), chromium.size());
        for (auto& [key, expected] : chromium.items()) {
            ASSERT_TRUE(ours.contains(key)) << key;
            if (!expected.is_array()) {
                EXPECT_EQ(ours[key], expected) << key;
                continue;
            }
            ASSERT_TRUE(ours[key].is_array()) << key << ": " << ours[key];
            ASSERT_EQ(ours[key].size(), expected.size()) << key;
            const int allowed = key.find(tolerated) != std::string::npos ? tolerance : 0;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_LE(std::abs(ours[key][i].get<int>() - expected[i].get<int>()), allowed)
                    << key << " byte " << i << ": " << ours[key] << " against " << expected;
            }
        }
    }

    // Read and counted by the hooks, which options() makes.
    mutable canvas_cmd::CanvasSourceBinding canvasSource;
    mutable std::shared_ptr<image_loader::DecodedImage> canvasPixels;
    mutable ImageFailure materializeFailure = ImageFailure::None;
    mutable bool captureLostAnswer = false;
    mutable int materialized = 0;
    bool gpuVersions = false;
};

TEST_F(ExternalImageTest, CaseCorpusAnswersAndCopiesAsChromium) {
    // Chromium converts colour spaces through its own colour pipeline: a step of 1 apart.
    expectChromiumAnswers(1, "displayP3");
    EXPECT_EQ(session_->externalImageCounters(),
              (std::map<std::string, std::uint64_t>{{"webgpu.externalImage.lostEarly{unknown version}", 1}}));
}

// A canvas version at the broker: with no importer it is read back on the CPU, counted once as a
// fallback of its failure; a capture already lost is counted as "device lost"; a read-back that
// fails throws and leaves the destination as it was.
TEST_F(ExternalImageTest, CanvasVersionsFallBackToTheirCpuPixels) {
    canvas_cmd::GpuSource version;
    version.descriptor.width = 2;
    version.descriptor.height = 1;
    version.descriptor.format = 1;    // RGBA
    version.descriptor.alphaMode = 0; // premultiplied
    canvasSource.source = version;
    canvasPixels = rgba({100, 50, 0, 128, 10, 20, 30, 255}, 2, 1);
    canvasPixels->premultipliedAlpha = true;
    const char* copy =
        "(() => { const device = globalThis.device;"
        "  const texture = device.createTexture({size: [2, 1], format: 'rgba8unorm',"
        "    usage: GPUTextureUsage.COPY_DST | GPUTextureUsage.COPY_SRC | GPUTextureUsage.RENDER_ATTACHMENT});"
        "  let thrown = 'none';"
        "  try { device.queue.copyExternalImageToTexture({source: {canvas: true}}, {texture}, [2, 1]); }"
        "  catch (e) { thrown = e.name; }"
        "  const buffer = device.createBuffer({size: 256, usage: GPUBufferUsage.COPY_DST | GPUBufferUsage.MAP_READ});"
        "  const encoder = device.createCommandEncoder();"
        "  encoder.copyTextureToBuffer({texture}, {buffer, bytesPerRow: 256}, [2, 1]);"
        "  device.queue.submit([encoder.finish()]);"
        "  return buffer.mapAsync(GPUMapMode.READ).then(() =>"
        "    thrown + ' ' + Array.from(new Uint8Array(buffer.getMappedRange()).slice(0, 8)).join(','));"
        "})()";
    ASSERT_EQ(settle("navigator.gpu.requestAdapter().then(a => a.requestDevice())"
                     ".then(d => { globalThis.device = d; return 'ok'; })"),
              "ok");
    // Premultiplied pixels unpremultiplied for a straight-alpha destination.
    EXPECT_EQ(settle(copy), "none 199,100,0,128,10,20,30,255");
    EXPECT_EQ(materialized, 1);
    captureLostAnswer = true;
    EXPECT_EQ(settle(copy), "none 199,100,0,128,10,20,30,255");
    captureLostAnswer = false;
    materializeFailure = ImageFailure::ProducerFailed;
    EXPECT_EQ(settle(copy), "OperationError 0,0,0,0,0,0,0,0");
    EXPECT_EQ(session_->externalImageCounters(),
              (std::map<std::string, std::uint64_t>{{"webgpu.externalImage.fallback{import failed}", 2},
                                                    {"webgpu.externalImage.fallback{device lost}", 1},
                                                    {"webgpu.externalImage.lostEarly{producer failed}", 1}}));
    // Only the two copies made are counted, with their texel bytes.
    const auto& rows = binding_->operationTelemetry();
    const auto row = std::find_if(rows.begin(), rows.end(), [](const WebGpuOperationTelemetry& r) {
        return r.name == "GPUQueue.copyExternalImageToTexture";
    });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->calls, 2u);
    EXPECT_EQ(row->bytes, 16u);
}

// The GPU path's usage rule: a version in BGRA order into an rgba8unorm texture must be drawn, so a
// destination with COPY_DST alone is a validation error and nothing is read back.
TEST_F(ExternalImageTest, GpuPathNeedsTheUsageOfItsCopy) {
    canvas_cmd::GpuSource version;
    version.descriptor.width = 1;
    version.descriptor.height = 1;
    version.descriptor.format = 0;    // BGRA
    version.descriptor.alphaMode = 2; // opaque
    canvasSource.source = version;
    canvasPixels = rgba({1, 2, 3, 255}, 1, 1);
    ASSERT_EQ(settle("navigator.gpu.requestAdapter().then(a => a.requestDevice()).then(device => {"
                     "  const scoped = (format, usage) => {"
                     "    device.pushErrorScope('validation');"
                     "    const texture = device.createTexture({size: [1, 1], format, usage});"
                     "    device.queue.copyExternalImageToTexture({source: {canvas: true}}, {texture}, [1, 1]);"
                     "    return device.popErrorScope().then(e => e ? e.message.split('\\n')[0] : 'none');"
                     "  };"
                     "  return Promise.all([scoped('rgba8unorm', GPUTextureUsage.COPY_DST),"
                     "                      scoped('bgra8unorm', GPUTextureUsage.COPY_DST)]).then(r => r.join('|'));"
                     "})"),
              "External image destination lacks required usage|none");
    EXPECT_EQ(materialized, 1);
}

// Opens a version from its CPU copy as a texture of the guest device; counts what the session
// tells it.
struct CpuCopyImporter final : GuestImageImporter {
    struct Lease final : GuestImportLease {
        explicit Lease(CpuCopyImporter& owner) : owner(owner) {}
        GuestImportCompletionResult complete(GuestImportCompletion completion) override {
            ++owner.completions[completion.outcome];
            return {ImageFailure::None, true};
        }
        CpuCopyImporter& owner;
    };
    std::variant<GuestImportedImage, GuestReadUnavailable> importVersion(const canvas_cmd::GpuSource& version,
                                                                         const wgpu::Device& device) override {
        WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
        descriptor.size = {version.descriptor.width, version.descriptor.height, 1};
        descriptor.format = WGPUTextureFormat_RGBA8Unorm;
        descriptor.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
        GuestImportedImage image;
        image.texture = wgpu::Texture::acquire(wgpuDeviceCreateTexture(device.get(), &descriptor));
        WGPUTexelCopyTextureInfo to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        to.texture = image.texture.get();
        WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
        layout.bytesPerRow = version.descriptor.width * 4;
        layout.rowsPerImage = version.descriptor.height;
        wgpuQueueWriteTexture(wgpuDeviceGetQueue(device.get()), &to, version.pixels->pixels.data(),
                              version.pixels->pixels.size(), &layout, &descriptor.size);
        image.lease = std::make_unique<Lease>(*this);
        ++imports;
        return image;
    }
    std::uint64_t importGeneration() override { return 0; }
    void submissionRetired(unsigned long) override { ++retired; }
    int imports = 0;
    int retired = 0;
    std::map<std::uint32_t, int> completions;
};

class GpuVersionTest : public ExternalImageTest {
protected:
    void SetUp() override {
        gpuVersions = true;
        ExternalImageTest::SetUp();
        session_->setImageImporter(importer);
    }
    std::shared_ptr<CpuCopyImporter> importer = std::make_shared<CpuCopyImporter>();
};

// The same corpus with every decoded source standing in as a canvas version at the broker: the
// session imports it and copies it on the GPU, plainly or through the copy shader, and the pixels
// are Chromium's within a step of 1; every read is submitted once and released when the queue is done.
TEST_F(GpuVersionTest, CaseCorpusCopiedOnTheGpuGivesChromiumsPixels) {
    expectChromiumAnswers(1, "pixels/");
    session_->retireImagePins(std::chrono::seconds(20));
    EXPECT_EQ(session_->outstandingImagePins(), 0u);
    const auto counters = session_->externalImageCounters();
    EXPECT_GE(counters.at("webgpu.externalImage.gpu"), 1u);
    EXPECT_GE(counters.at("webgpu.externalImage.convert"), 1u);
    EXPECT_EQ(counters.at("webgpu.externalImage.native"),
              counters.at("webgpu.externalImage.gpu") + counters.at("webgpu.externalImage.convert"));
    EXPECT_EQ(importer->completions, (std::map<std::uint32_t, int>{{0, importer->imports}}));
    EXPECT_EQ(importer->retired, importer->imports);
    EXPECT_EQ(static_cast<std::uint64_t>(importer->imports), counters.at("webgpu.externalImage.native"));
}

// The session's answers before anything is imported, in the order of its checks, and the reads
// that are still being encoded when the session ends, which end as lost.
TEST_F(GpuVersionTest, SessionAnswersItsChecksInOrderAndEndsTrackedReadsAsLost) {
    ASSERT_TRUE(startDevice());
    WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
    descriptor.size = {4, 4, 1};
    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.usage = WGPUTextureUsage_CopyDst;
    const js_runtime::NativeObjectToken copyOnly = session_->createTexture(descriptor, "copy-only");
    canvas_cmd::GpuSource version;
    version.descriptor.width = 2;
    version.descriptor.height = 2;
    version.descriptor.format = 0; // BGRA: an rgba8unorm destination needs the shader
    version.pin = std::make_shared<int>(0);
    version.pixels = rgba(std::vector<int>(16, 0), 2, 2);
    canvas_cmd::CanvasSourceBinding gpu;
    gpu.source = version;
    canvas_cmd::CanvasSourceBinding noPin = gpu;
    std::get<canvas_cmd::GpuSource>(noPin.source).pin = nullptr;
    const canvas_cmd::CanvasSourceBinding cpu;
    ExternalImageConversion conversion;
    conversion.destinationFormat = WGPUTextureFormat_RGBA8Unorm;
    const struct {
        const char* name;
        const canvas_cmd::CanvasSourceBinding& source;
        WGPUOrigin3D origin;
        WGPUExtent3D size;
        std::uint32_t expected;
    } cases[] = {
        {"CPU pixels", cpu, {0, 0, 0}, {1, 1, 1}, 1},
        {"empty copy", gpu, {9, 9, 0}, {0, 1, 1}, kExternalImageCopied},
        {"rectangle past the edge", gpu, {1, 0, 0}, {2, 1, 1}, 1},
        {"no broker handle", noPin, {0, 0, 0}, {1, 1, 1}, 8},
        {"shader path without RENDER_ATTACHMENT", gpu, {0, 0, 0}, {1, 1, 1}, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session_->copyExternalImageVersion(session_->queueToken(), c.source, c.origin, conversion, copyOnly, 0,
                                                     {0, 0, 0}, WGPUTextureAspect_All, c.size),
                  c.expected)
            << c.name;
    }
    EXPECT_EQ(importer->imports, 0);
    session_->setImageImporter(nullptr);
    EXPECT_EQ(session_->copyExternalImageVersion(session_->queueToken(), gpu, {0, 0, 0}, conversion, copyOnly, 0,
                                                 {0, 0, 0}, WGPUTextureAspect_All, {1, 1, 1}),
              8u);
    session_->setImageImporter(importer);
    GuestImportedImage image;
    image.lease = std::make_unique<CpuCopyImporter::Lease>(*importer);
    session_->trackExternalImageReadForTesting(std::make_shared<GuestImportRead>(std::move(image), gpu));
    binding_.reset();
    session_->teardown("test over");
    EXPECT_EQ(importer->completions, (std::map<std::uint32_t, int>{{2, 1}}));
}

struct ConversionCase {
    const char* name;
    std::vector<int> source;
    std::uint32_t width, height;
    bool premultiplied;
    detail::ExternalImageTarget target;
    std::vector<int> expected;
};

// The conversion's edge cases with the values the rules give for them.
TEST(ExternalImageConversion, EdgeCasesOfBothPaths) {
    const ConversionCase cases[] = {
        {"transparent premultiplied, byte path", {9, 9, 9, 0}, 1, 1, true, {}, {0, 0, 0, 0}},
        {"transparent premultiplied, float path", {9, 9, 9, 0}, 1, 1, true, {.destinationDisplayP3 = true}, {0, 0, 0, 0}},
        {"colour above alpha is clamped", {200, 50, 0, 100}, 1, 1, true, {.premultiplyAlpha = true}, {100, 50, 0, 100}},
        {"flipY of one row", {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, false, {.flipY = true}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"opaque source with alpha 0", {10, 20, 30, 0}, 1, 1, false, {.sourceOpaque = true}, {10, 20, 30, 255}},
        {"unchanged straight bytes", {1, 2, 3, 4}, 1, 1, false, {}, {1, 2, 3, 4}},
        {"bgra swaps red and blue", {1, 2, 3, 4}, 1, 1, false, {.bgra = true}, {3, 2, 1, 4}},
        {"8-bit premultiplication", {255, 128, 0, 128}, 1, 1, false, {.premultiplyAlpha = true}, {128, 64, 0, 128}},
    };
    for (const ConversionCase& c : cases) {
        auto image = rgba(c.source, c.width, c.height);
        image->premultipliedAlpha = c.premultiplied;
        EXPECT_EQ(ints(detail::convertExternalImage(*image, {0, 0, c.width, c.height}, c.target)), c.expected)
            << c.name;
    }
}

TEST(ExternalImageConversion, NonFiniteFloatTexelsRefuseTheWholeImage) {
    image_loader::DecodedImage image;
    image.width = 2;
    image.height = 1;
    image.format = image_loader::DecodedPixelFormat::Rgba32Float;
    image.srgb = false;
    const float texels[8] = {0.5F, 0.5F, 0.5F, 1.0F, 0.0F, NAN, 0.0F, 1.0F};
    image.pixels.resize(sizeof texels);
    std::memcpy(image.pixels.data(), texels, sizeof texels);
    try {
        (void)detail::convertExternalImage(image, {0, 0, 2, 1}, {});
        FAIL() << "no error";
    } catch (const NativeError& error) {
        EXPECT_EQ(error.kind(), NativeErrorKind::InvalidStateError);
        EXPECT_STREQ(error.what(), "HTMLImageElement decoded image contains non-finite texels");
    }
}

} // namespace
} // namespace tovarin::webgpu::testing
