// Uploads of a canvas version held at the shared-image broker, from script through a realm's
// contexts on Mesa: the Vulkan transport refuses the session and the upload reads the version back;
// a test transport whose copy writes the version's CPU copy shows the GPU road's read, end,
// retirement, refusals and teardown. Either way the texels equal those of the CPU road.

#include "SessionTestSupport.h"
#include "SharedImageBrokerFixture.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/RealmOptions.h"
#include "tovarin/webgl/WebGlBinding.h"
#include "tovarin/webgl/source/GlSourceVulkan.h"
#include "tovarin/webgl/source/OrphanedSourcePins.h"
#include "tovarin/webgl/source/SourceReadBroker.h"
#include "tovarin/webgl/source/SourceTransport.h"

#include <GLES3/gl3.h>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace tovarin::webgl {
namespace {

constexpr std::uint32_t kSide = 4;

// Straight-alpha RGBA with every alpha a premultiplication would change.
std::shared_ptr<image_loader::DecodedImage> snapshotPixels() {
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = kSide;
    image->height = kSide;
    image->pixels.resize(kSide * kSide * 4);
    for (std::size_t i = 0; i < image->pixels.size(); ++i) {
        image->pixels[i] = static_cast<std::byte>(i % 4 == 3 ? 64 + 12 * (i / 4) : 17 * i % 251);
    }
    return image;
}

// The canvas versions the script's canvases answer with.
class VersionProvider final : public TexSourceProvider {
public:
    bool canvasBackedImageBitmap(const js_runtime::ValueHandle&) override { return false; }
    SourceCaptureResult capture(const js_runtime::ValueHandle&) override { return next; }
    SourceCpuResult materializeCpu(const canvas_cmd::CanvasSourceBinding& binding, const std::atomic<bool>*) override {
        ++readBacks;
        return std::get<canvas_cmd::GpuSource>(binding.source).pixels;
    }
    bool captureLost(const canvas_cmd::CanvasSourceBinding&) const override { return false; }
    std::shared_ptr<const image_loader::DecodedImage> decodedImage(const js_runtime::ValueHandle&) override {
        return nullptr;
    }
    std::uint8_t canvasMode(const js_runtime::ValueHandle&) override { return 2; }

    canvas_cmd::CanvasSourceBinding next;
    int readBacks = 0;
};

// A copy that writes the version's CPU copy into the destination, and ordering whose retirement
// the test decides.
struct SnapshotCopier final : GlSourceCopier, GlSyncDriver {
    bool supportsSrgbCopy() const override { return srgb; }
    bool sampledChannelsAreRgba() const override { return true; }
    bool copy(SourceReadAccess&, const SourceUploadEligibility&, SourceConversionPlan) override { return false; }
    bool copy(std::uint64_t, SourceReadAccess&, const SourceUploadEligibility& e, SourceConversionPlan plan) override {
        plans.push_back(plan);
        glTexSubImage2D(e.target, e.level, e.xOffset, e.yOffset, e.width, e.height, GL_RGBA, GL_UNSIGNED_BYTE,
                        image->pixels.data());
        return glGetError() == GL_NO_ERROR;
    }
    bool endAccess(std::uint64_t, SourceReadAccess&) override { return true; }

    bool predecessor() override { return false; }
    bool predecessor(std::uint64_t, SourceReadAccess&, const SourceUploadEligibility&, canvas_cmd::CanvasIdentity) override {
        return importAccepted;
    }
    bool predecessorWaitsSubmitted(std::uint64_t) const override { return waitsSubmitted; }
    std::optional<std::uint64_t> retirementSync() override { return std::nullopt; }
    std::optional<std::uint64_t> retirementSync(std::uint64_t) override { return ++lastKey; }
    canvas_cmd::SubmissionIdentity submissionIdentity(std::uint64_t a, std::uint64_t b) override { return {a, 0, b}; }
    canvas_cmd::SubmissionIdentity submissionIdentity(std::uint64_t a, std::uint64_t b, std::uint64_t c) override {
        return {b, a, c};
    }
    void flush() override {}
    void flush(std::uint64_t) override {}
    bool retired(std::uint64_t key) override { return key <= retiredUpTo.load(); }
    bool retired(std::uint64_t, std::uint64_t key) override { return retired(key); }
    bool successor(std::uint64_t, std::uint64_t key) override { return key == 0 || successorOk; }
    void collectReleased(std::uint64_t) override {}

    std::shared_ptr<image_loader::DecodedImage> image;
    bool importAccepted = true;
    bool successorOk = true;
    bool waitsSubmitted = false; // a refused import had already made GL wait on the producer
    bool srgb = false;
    std::uint64_t lastKey = 0;            // GL thread
    std::atomic<std::uint64_t> retiredUpTo{0};
    std::vector<SourceConversionPlan> plans; // GL thread; read after a waited call
};

js_runtime::RealmOptions realmOptions() {
    js_runtime::RealmOptions options;
    options.name = "webgl-gpu-sources";
    options.watchdogTimeout = std::chrono::milliseconds(20'000);
    return options;
}

class GpuSourceRoad : public rhi::test::BrokerTest {
protected:
    GpuSourceRoad() : runtime_(js_runtime::JsRuntimeOptions{}), realm(runtime_.createRealm(realmOptions())) {
        (void)realm->evaluate("globalThis.ImageBitmap = class ImageBitmap {};"
                              "globalThis.Event = class Event {};"
                              "globalThis.HTMLCanvasElement = class HTMLCanvasElement {"
                              "  constructor() { this.width = 4; this.height = 4; }"
                              "};"
                              "globalThis.ImageData = class ImageData {"
                              "  constructor(data, width, height) { this.data = data; this.width = width; this.height = height; }"
                              "};",
                              "setup.js");
        binding = std::make_unique<WebGlBinding>(*realm);
        binding->install();
        binding->setTexSourceProvider(provider);
        realm->setGlobal("makeContext", js_runtime::NativeValue(realm->createFunction(
                                            "makeContext", 0, [this](const js_runtime::CallFrame&) {
                                                GuestGlSessionOptions options = test::mesaOptions(kSide, kSide, true);
                                                options.attributes.antialias = false;
                                                auto session = std::make_shared<GuestGlSession>(std::move(options));
                                                sessions.push_back(session);
                                                return js_runtime::NativeValue(binding->createContext(session));
                                            })));
        // The version: leased at the broker, with the CPU copy its back end made.
        canvas_cmd::GpuSource gpu;
        gpu.lease = std::make_shared<const rhi::VersionLease>(commit(stage(image(1, 1, 1, kSide, kSide))));
        gpu.descriptor = gpu.lease->descriptor();
        gpu.descriptor.format = 1;    // RGBA
        gpu.descriptor.alphaMode = 1; // unpremultiplied, as the CPU copy is
        gpu.pixels = copier->image;
        provider->next.identity = {Realm, 1};
        provider->next.source = gpu;
        (void)realm->evaluate(
            "globalThis.canvas = new HTMLCanvasElement();"
            "globalThis.texels = (gl, upload) => {"
            "  const tex = gl.createTexture(); gl.bindTexture(gl.TEXTURE_2D, tex); upload(gl);"
            "  const fb = gl.createFramebuffer(); gl.bindFramebuffer(gl.FRAMEBUFFER, fb);"
            "  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);"
            "  const out = new Uint8Array(64); gl.readPixels(0, 0, 4, 4, gl.RGBA, gl.UNSIGNED_BYTE, out);"
            "  const error = gl.getError(); gl.bindFramebuffer(gl.FRAMEBUFFER, null);"
            "  return Array.from(out).join(',') + ' error ' + error;"
            "};",
            "texels.js");
        const std::string bytes = [&] {
            std::string list;
            for (const std::byte b : copier->image->pixels) {
                list += (list.empty() ? "" : ",") + std::to_string(static_cast<int>(b));
            }
            return list;
        }();
        (void)realm->evaluate("globalThis.imageData = new ImageData(new Uint8ClampedArray([" + bytes + "]), 4, 4);",
                              "image-data.js");
    }
    ~GpuSourceRoad() override {
        binding.reset();
        // No read outlives the realm's binding in the process-wide pin table.
        EXPECT_EQ(pinSlots(), slotsAtStart);
        realm.reset();
        sessions.clear();
    }

    std::string run(const std::string& source) { return realm->toString(realm->evaluate(source, "test.js")); }

    // A transport over the test back end's broker whose copies go through `copier`.
    void useSnapshotTransport() {
        binding->setSourceTransport(
            nullptr,
            [this](GuestGlSession&, std::uint64_t generation) -> std::shared_ptr<SourceReadBroker> {
                rhi::ConsumerRegistration registration;
                registration.api = rhi::ConsumerApi::WebGl;
                registration.realm = Realm;
                registration.deviceToken = generation;
                auto adapter = std::make_shared<SourceReadBrokerAdapter>(
                    shared, registration, generation,
                    [](const rhi::ReadAccess&, std::uint64_t consumer) { return consumer + 1000; });
                const std::lock_guard lock(mutex);
                adapters.push_back(adapter);
                generations.push_back(generation);
                return adapter;
            },
            copier, copier);
    }
    std::shared_ptr<SourceReadBrokerAdapter> adapter(std::size_t i) {
        const std::lock_guard lock(mutex);
        return i < adapters.size() ? adapters[i] : nullptr;
    }
    // Waits (20 s at most) for the GL thread's retirement poll to reach `done`.
    template <class Done>
    bool eventually(Done&& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::uint64_t fallbacks(SourceFallback reason) const {
        return binding->sourceCounters()->sourceFallbacks[static_cast<std::size_t>(reason)].load();
    }
    static std::size_t pinSlots() { return OrphanedSourcePins::instance().slotsInUseForTesting(); }

    static constexpr const char* kCpuRoad =
        "texels(gl, g => g.texImage2D(g.TEXTURE_2D, 0, g.RGBA, g.RGBA, g.UNSIGNED_BYTE, imageData))";
    static constexpr const char* kCanvasUpload =
        "texels(gl, g => g.texImage2D(g.TEXTURE_2D, 0, g.RGBA, g.RGBA, g.UNSIGNED_BYTE, canvas))";

    std::shared_ptr<SnapshotCopier> copier = [] {
        auto made = std::make_shared<SnapshotCopier>();
        made->image = snapshotPixels();
        return made;
    }();
    std::shared_ptr<VersionProvider> provider = std::make_shared<VersionProvider>();
    std::shared_ptr<rhi::SharedImageBroker> shared = std::make_shared<rhi::SharedImageBroker>(broker);
    std::size_t slotsAtStart = pinSlots();
    std::mutex mutex;
    std::vector<std::shared_ptr<SourceReadBrokerAdapter>> adapters;
    std::vector<std::uint64_t> generations;

private:
    js_runtime::JsRuntime runtime_;

public:
    std::unique_ptr<js_runtime::Realm> realm;
    std::unique_ptr<WebGlBinding> binding;
    std::vector<std::shared_ptr<GuestGlSession>> sessions;
};

// Mesa's EGL has no ANGLE Vulkan back end: the session cannot own sources, so the upload reads the
// version back, counted as readUnavailable, and the texels are the CPU road's.
TEST_F(GpuSourceRoad, TheVulkanTransportRefusesTheSessionAndTheVersionIsReadBack) {
    binding->setVulkanSourceTransport(shared, std::make_shared<GlSourceVulkan>(), Realm);
    ASSERT_EQ(run("var gl = makeContext(); 'made'"), "made");
    const std::string cpu = run(kCpuRoad);
    ASSERT_NE(cpu.find(" error 0"), std::string::npos) << cpu;
    EXPECT_EQ(run(kCanvasUpload), cpu);
    EXPECT_EQ(fallbacks(SourceFallback::readUnavailable), 1u);
    EXPECT_EQ(provider->readBacks, 0); // the version carries its CPU copy
    const auto& counters = *binding->sourceCounters();
    EXPECT_EQ(std::string_view(counters.status.load()), "transportUnavailable");
    EXPECT_NE(std::string_view(counters.ownerFailure.load()), "none");
    EXPECT_EQ(counters.sourceGpuCopies.load(), 0u);
    EXPECT_EQ(counters.readAttempts.load(), 0u);
}

// The copy reads the version at the broker; its read ends with the copy's submission and stays
// pinned until the GL work retires, then the submission is retired at the broker and the pin freed.
TEST_F(GpuSourceRoad, ACopiedVersionStaysPinnedUntilItsGlWorkRetires) {
    useSnapshotTransport();
    const std::size_t before = pinSlots();
    ASSERT_EQ(run("var gl = makeContext(); 'made'"), "made");
    const std::string cpu = run(kCpuRoad);
    EXPECT_EQ(run(kCanvasUpload), cpu);
    const auto& counters = *binding->sourceCounters();
    EXPECT_EQ(counters.sourceGpuCopies.load(), 1u);
    EXPECT_EQ(counters.readAttempts.load(), 1u);
    EXPECT_EQ(std::string_view(counters.status.load()), "ready");
    EXPECT_EQ(provider->readBacks, 0);
    ASSERT_EQ(copier->plans.size(), 1u);
    EXPECT_TRUE(copier->plans[0].identity());
    const auto first = adapter(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pendingSubmissions(), 1u);
    EXPECT_EQ(pinSlots(), before + 1);

    copier->retiredUpTo = 1;
    EXPECT_TRUE(eventually([&] { return first->pendingSubmissions() == 0 && pinSlots() == before; }));

    // Flip-Y reaches the copy's plan; the second copy uses the same generation.
    EXPECT_EQ(run("gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);" + std::string(kCanvasUpload) + ".slice(-7)"),
              "error 0");
    ASSERT_EQ(copier->plans.size(), 2u);
    EXPECT_EQ(copier->plans[1].flipY, 1);
    EXPECT_EQ(generations.size(), 1u);
    copier->retiredUpTo = 2;
    EXPECT_TRUE(eventually([&] { return pinSlots() == before; }));
}

// Where the importer refuses the version before GL touched it, the CPU copy is written instead.
TEST_F(GpuSourceRoad, ARefusedImportWritesTheCpuCopyAsReadUnavailable) {
    useSnapshotTransport();
    copier->importAccepted = false;
    const std::size_t before = pinSlots();
    ASSERT_EQ(run("var gl = makeContext(); 'made'"), "made");
    const std::string cpu = run(kCpuRoad);
    EXPECT_EQ(run(kCanvasUpload), cpu);
    const auto& counters = *binding->sourceCounters();
    EXPECT_EQ(fallbacks(SourceFallback::readUnavailable), 1u);
    EXPECT_EQ(counters.sourceGpuCopies.load(), 0u);
    EXPECT_EQ(counters.glLateFailureContextLosses.load(), 0u);
    EXPECT_EQ(run("gl.isContextLost()"), "false");
    EXPECT_EQ(pinSlots(), before);
}

// Uploads the GPU road does not take are read back with their reason, as the CPU road uploads them.
TEST_F(GpuSourceRoad, UploadsTheRoadRefusesFallBackWithTheirReason) {
    useSnapshotTransport();
    ASSERT_EQ(run("var gl = makeContext(); 'made'"), "made");
    struct Case {
        const char* upload; // `s` is the source
        SourceFallback reason;
    };
    const std::vector<Case> cases = {
        {"g.texImage2D(g.TEXTURE_2D, 0, g.RGBA, 2, 2, 0, g.RGBA, g.UNSIGNED_BYTE, s)", SourceFallback::unsupportedExtent},
        {"g.texImage2D(g.TEXTURE_2D, 0, g.RGBA4, g.RGBA, g.UNSIGNED_SHORT_4_4_4_4, s)", SourceFallback::unsupportedFormat},
        {"g.texImage2D(g.TEXTURE_2D, 0, g.RGBA, 4, 4, 0, g.RGBA, g.UNSIGNED_BYTE, null);"
         "g.pixelStorei(g.UNPACK_SKIP_PIXELS, 1); g.texSubImage2D(g.TEXTURE_2D, 0, 0, 0, 3, 4, g.RGBA, g.UNSIGNED_BYTE, s);"
         "g.pixelStorei(g.UNPACK_SKIP_PIXELS, 0)",
         SourceFallback::unsupportedUnpack},
    };
    for (const Case& c : cases) {
        const std::uint64_t counted = fallbacks(c.reason);
        const auto upload = [&](const char* source) {
            return run(std::string("var s = ") + source + "; texels(gl, g => {" + c.upload + "})");
        };
        const std::string cpu = upload("imageData");
        EXPECT_EQ(upload("canvas"), cpu) << c.upload;
        EXPECT_EQ(fallbacks(c.reason), counted + 1) << c.upload;
    }
    EXPECT_EQ(binding->sourceCounters()->sourceGpuCopies.load(), 0u);
}

// A pixel-unpack buffer bound at the copy refuses it and leaves the texture as it was.
TEST_F(GpuSourceRoad, ABoundUnpackBufferRefusesTheCopy) {
    useSnapshotTransport();
    const std::size_t before = pinSlots();
    ASSERT_EQ(run("var gl = makeContext(); var buffer = gl.createBuffer(); 'made'"), "made");
    const std::string upload =
        "texels(gl, g => { g.texImage2D(g.TEXTURE_2D, 0, g.RGBA, 4, 4, 0, g.RGBA, g.UNSIGNED_BYTE, null);"
        "g.bindBuffer(g.PIXEL_UNPACK_BUFFER, buffer);"
        "g.texSubImage2D(g.TEXTURE_2D, 0, 0, 0, g.RGBA, g.UNSIGNED_BYTE, canvas);"
        "globalThis.refused = g.getError(); g.bindBuffer(g.PIXEL_UNPACK_BUFFER, null); })";
    const std::string texels = run(upload);
    EXPECT_EQ(run("refused"), std::to_string(GL_INVALID_OPERATION));
    EXPECT_EQ(texels.substr(0, 8), "0,0,0,0,") << texels;
    EXPECT_EQ(binding->sourceCounters()->sourceGpuCopies.load(), 0u);
    EXPECT_TRUE(eventually([&] { return pinSlots() == before; }));
}

// Losing the context revokes the generation's consumer; after the restore the next copy starts a
// new generation at a new consumer.
TEST_F(GpuSourceRoad, ARestoredContextCopiesUnderANewGeneration) {
    useSnapshotTransport();
    ASSERT_EQ(run("var gl = makeContext(); var ext = gl.getExtension('WEBGL_lose_context'); 'made'"), "made");
    const std::string cpu = run(kCpuRoad);
    EXPECT_EQ(run(kCanvasUpload), cpu);
    copier->retiredUpTo = 1;
    ASSERT_EQ(run("ext.loseContext(); gl.isContextLost()"), "true");
    ASSERT_EQ(run("ext.restoreContext(); gl.isContextLost()"), "false");
    EXPECT_EQ(run(kCanvasUpload), cpu);
    ASSERT_EQ(generations.size(), 2u);
    EXPECT_LT(generations[0], generations[1]);
    EXPECT_EQ(binding->sourceCounters()->sourceGpuCopies.load(), 2u);
    EXPECT_EQ(adapter(0)->pendingSubmissions(), 0u);
}

// Teardown with a copy in flight orphans its pin, quarantines its generation, and the binding's
// retry revokes the consumer so the pin table lets go.
TEST_F(GpuSourceRoad, TeardownOrphansPinsInFlightAndTheBindingRevokesThem) {
    useSnapshotTransport();
    const std::size_t before = pinSlots();
    ASSERT_EQ(run("var gl = makeContext(); 'made'"), "made");
    ASSERT_NE(run(kCanvasUpload).find(" error 0"), std::string::npos);
    EXPECT_EQ(pinSlots(), before + 1);
    const auto first = adapter(0);
    (void)realm->evaluate("gl = null;", "drop.js");
    binding.reset();
    EXPECT_EQ(pinSlots(), before);
    EXPECT_EQ(first->pendingSubmissions(), 0u);
}

// A bitmap's binding is kept for the capture of that same object only, and only once.
TEST_F(GpuSourceRoad, TheCaptureCacheAnswersTheSameBitmapOnce) {
    SourceCaptureCache cache(realm.get());
    const js_runtime::ValueHandle bitmap = realm->evaluate("({})", "bitmap.js");
    const js_runtime::ValueHandle other = realm->evaluate("({})", "other.js");
    canvas_cmd::CanvasSourceBinding binding = provider->next;
    binding.sequence = 77;
    cache.fill(bitmap, binding);
    EXPECT_FALSE(cache.take(other));
    EXPECT_FALSE(cache.empty());
    const std::optional<canvas_cmd::CanvasSourceBinding> taken = cache.take(bitmap);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->sequence, 77u);
    EXPECT_TRUE(std::holds_alternative<canvas_cmd::GpuSource>(taken->source));
    EXPECT_FALSE(cache.take(bitmap));
    EXPECT_TRUE(cache.empty());
}

// A copy whose ordering after it fails loses the context: GL work may still read the version.
TEST_F(GpuSourceRoad, AFailedSuccessorLosesTheContext) {
    useSnapshotTransport();
    copier->successorOk = false;
    ASSERT_EQ(run("var gl = makeContext(); 'made'"), "made");
    (void)run(kCanvasUpload);
    EXPECT_EQ(run("gl.isContextLost()"), "true");
    const auto& counters = *binding->sourceCounters();
    EXPECT_EQ(counters.glLateFailureContextLosses.load(), 1u);
    EXPECT_EQ(counters.glImportLostSources[static_cast<std::size_t>(ImageFailure::FenceFailed)].load(), 1u);
}

// An import refused after GL already waited on the producer cannot fall back: the context is lost
// and the read stays pinned until the binding revokes it.
TEST_F(GpuSourceRoad, ARefusedImportAfterTheWaitsLosesTheContext) {
    useSnapshotTransport();
    copier->importAccepted = false;
    copier->waitsSubmitted = true;
    const std::size_t before = pinSlots();
    ASSERT_EQ(run("var gl = makeContext(); 'made'"), "made");
    (void)run(kCanvasUpload);
    EXPECT_EQ(run("gl.isContextLost()"), "true");
    const auto& counters = *binding->sourceCounters();
    EXPECT_EQ(counters.glImportLostSources[static_cast<std::size_t>(ImageFailure::FenceFailed)].load(), 1u);
    EXPECT_EQ(fallbacks(SourceFallback::readUnavailable), 0u);
    binding.reset();
    EXPECT_EQ(pinSlots(), before);
}

// With every pin slot taken the upload reads the version back.
TEST_F(GpuSourceRoad, AFullPinTableFallsBackAsReservationUnavailable) {
    useSnapshotTransport();
    ASSERT_EQ(run("var gl = makeContext(); 'made'"), "made");
    std::vector<std::shared_ptr<GpuUploadState>> held;
    auto& pins = OrphanedSourcePins::instance();
    for (auto state = std::make_shared<GpuUploadState>(); pins.reserve(state); state = std::make_shared<GpuUploadState>()) {
        held.push_back(state);
    }
    const std::string cpu = run(kCpuRoad);
    EXPECT_EQ(run(kCanvasUpload), cpu);
    EXPECT_EQ(std::string_view(binding->sourceCounters()->status.load()), "reservationUnavailable");
    EXPECT_EQ(fallbacks(SourceFallback::readUnavailable), 1u);
    for (const auto& state : held) {
        pins.release(state);
    }
}

// An sRGB destination is copied only while the copy keeps the texture complete.
TEST_F(GpuSourceRoad, AnSrgbDestinationNeedsACompleteTexture) {
    useSnapshotTransport();
    copier->srgb = true;
    ASSERT_EQ(run("var gl = makeContext(); 'made'"), "made");
    const auto srgbUpload = [&](const char* filter) {
        return run(std::string("texels(gl, g => { g.texParameteri(g.TEXTURE_2D, g.TEXTURE_MIN_FILTER, g.") + filter +
                   "); g.texImage2D(g.TEXTURE_2D, 0, g.SRGB8_ALPHA8, g.RGBA, g.UNSIGNED_BYTE, canvas); })");
    };
    (void)srgbUpload("LINEAR_MIPMAP_LINEAR");
    EXPECT_EQ(fallbacks(SourceFallback::ownerDestinationIncomplete), 1u);
    EXPECT_EQ(binding->sourceCounters()->sourceGpuCopies.load(), 0u);
    (void)srgbUpload("LINEAR");
    EXPECT_EQ(binding->sourceCounters()->sourceGpuCopies.load(), 1u);
    copier->srgb = false;
    (void)srgbUpload("LINEAR");
    EXPECT_EQ(fallbacks(SourceFallback::unsupportedFormat), 1u);
}

// The GL side checks a prepared copy against its own level records, which the realm side's may
// not match: copies into levels it cannot copy to are refused or written from the CPU copy.
class GlSideCopy : public rhi::test::BrokerTest {
protected:
    GlSideCopy() : session(std::make_shared<GuestGlSession>(test::mesaOptions(kSide, kSide, false))) {
        gl = std::make_unique<AngleDispatch>(session);
        gl->setSourceServices(counters, nullptr);
        gl->current();
        rhi::ConsumerRegistration registration;
        registration.api = rhi::ConsumerApi::WebGl;
        registration.realm = Realm;
        registration.deviceToken = kGeneration;
        adapter = std::make_shared<SourceReadBrokerAdapter>(
            shared, registration, kGeneration,
            [](const rhi::ReadAccess&, std::uint64_t consumer) { return consumer + 1000; });
        consumer = adapter->registerConsumer();
        copier->image = snapshotPixels();
        texture = gl->createTexture();
        gl->bindTexture(GL_TEXTURE_2D, texture);
    }
    // A prepared sub-image copy of the whole version into level 0.
    generated::TexImageSource prepared(bool snapshot) {
        auto state = std::make_shared<GpuUploadState>();
        state->broker = adapter;
        state->consumer = consumer;
        state->generation = kGeneration;
        state->counters = counters;
        SourceUploadEligibility e;
        e.gles3 = e.contextSupported = e.subImage = e.destinationKnown = e.destinationFits = true;
        e.target = GL_TEXTURE_2D;
        e.internalFormat = GL_RGBA;
        e.format = GL_RGBA;
        e.type = GL_UNSIGNED_BYTE;
        e.width = e.height = e.sourceWidth = e.sourceHeight = kSide;
        e.source.format = 1;
        e.source.alphaMode = 1;
        state->eligibility = std::make_shared<const SourceUploadEligibility>(e);
        state->epoch = std::make_shared<SourceEpochState>();
        state->copier = copier;
        state->syncDriver = copier;
        canvas_cmd::GpuSource gpu;
        if (snapshot) {
            gpu.pixels = copier->image;
        }
        state->binding.source = gpu;
        state->access = adapter->beginRead(lease, consumer).access;
        EXPECT_NE(state->access, nullptr);
        EXPECT_TRUE(OrphanedSourcePins::instance().reserve(state));
        generated::TexImageSource source;
        source.interfaceName = "HTMLCanvasElement";
        source.gpuUpload = std::move(state);
        return source;
    }
    std::vector<std::uint8_t> level0() {
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        GLint name = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, static_cast<GLuint>(name), 0);
        std::vector<std::uint8_t> out(kSide * kSide * 4);
        glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        return out;
    }
    std::uint64_t fallbacks(SourceFallback reason) const {
        return counters->sourceFallbacks[static_cast<std::size_t>(reason)].load();
    }

    static constexpr std::uint64_t kGeneration = 5;
    static constexpr generated::BufferView kNoPixels{nullptr, 0, 1, false, true};
    std::shared_ptr<GuestGlSession> session;
    std::unique_ptr<AngleDispatch> gl;
    std::shared_ptr<SourceTransportCounters> counters = std::make_shared<SourceTransportCounters>();
    std::shared_ptr<rhi::SharedImageBroker> shared = std::make_shared<rhi::SharedImageBroker>(broker);
    rhi::VersionLease lease = commit(stage(image(1, 1, 1, kSide, kSide)));
    std::shared_ptr<SourceReadBrokerAdapter> adapter;
    std::uint64_t consumer = 0;
    std::shared_ptr<SnapshotCopier> copier = std::make_shared<SnapshotCopier>();
    std::uint32_t texture = 0;
};

// An RGBA4 level takes the version's CPU copy through the CPU, or nothing without one; the read
// is given back either way.
TEST_F(GlSideCopy, AnRgba4LevelTakesTheCpuCopyOrNothing) {
    const std::size_t before = OrphanedSourcePins::instance().slotsInUseForTesting();
    gl->texImage2D_0(GL_TEXTURE_2D, 0, GL_RGBA4, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, kNoPixels);
    ASSERT_EQ(gl->getError(), 0u);
    EXPECT_TRUE(gl->submitGpuSource(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                                    prepared(false), true));
    EXPECT_EQ(level0(), std::vector<std::uint8_t>(kSide * kSide * 4, 0));
    EXPECT_TRUE(gl->submitGpuSource(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                                    prepared(true), true));
    EXPECT_EQ(fallbacks(SourceFallback::ownerDestinationUnsupported), 2u);
    EXPECT_EQ(counters->sourceCpuUploads.load(), 1u);
    EXPECT_EQ(counters->sourceGpuCopies.load(), 0u);
    EXPECT_TRUE(copier->plans.empty());
    // The same texels as an RGBA4 upload of the CPU copy.
    const std::vector<std::uint8_t> written = level0();
    generated::TexImageSource cpu;
    cpu.interfaceName = "ImageData";
    cpu.image = copier->image;
    gl->texSubImage2D_1(GL_TEXTURE_2D, 0, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, std::move(cpu));
    EXPECT_EQ(written, level0());
    EXPECT_EQ(gl->getError(), 0u);
    EXPECT_EQ(OrphanedSourcePins::instance().slotsInUseForTesting(), before);
}

// A rectangle past the recorded level, or no recorded level, is refused as WebGL refuses it.
TEST_F(GlSideCopy, ARectanglePastTheLevelIsRejected) {
    gl->texImage2D_0(GL_TEXTURE_2D, 0, GL_RGBA, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, kNoPixels);
    ASSERT_EQ(gl->getError(), 0u);
    EXPECT_TRUE(gl->submitGpuSource(GL_TEXTURE_2D, 0, GL_RGBA, 1, 0, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                                    prepared(true), true));
    EXPECT_EQ(gl->getError(), static_cast<std::uint32_t>(GL_INVALID_VALUE));
    EXPECT_TRUE(gl->submitGpuSource(GL_TEXTURE_2D, 1, GL_RGBA, 0, 0, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                                    prepared(true), true));
    EXPECT_EQ(gl->getError(), static_cast<std::uint32_t>(GL_INVALID_OPERATION));
    EXPECT_EQ(fallbacks(SourceFallback::ownerDestinationRejected), 2u);
    EXPECT_EQ(level0(), std::vector<std::uint8_t>(kSide * kSide * 4, 0));
    // A source nobody prepared is the CPU road's.
    EXPECT_FALSE(gl->submitGpuSource(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                                     generated::TexImageSource{}, true));
}

} // namespace
} // namespace tovarin::webgl
