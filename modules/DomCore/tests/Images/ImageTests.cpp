// Image elements in a real realm: loads through an installed image source resolver over real
// files, decoded on the realm's decode thread and delivered through its event loop, checked
// against Chromium's recording (record/record.mjs); the decoded-image budget, the decode queue's
// lifecycle, the canvas memory ledger and the lazily built canvas executor.

#include "DomCoreRealmControl.h"
#include "Images/DecodedImages.h"
#include "Images/ImageDecodeQueue.h"
#include "Images/ImageNatives.h"

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/testing/TestRealmWatchdog.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::dom_core {
namespace {

namespace fs = std::filesystem;
using js_runtime::Diagnostic;
using js_runtime::NativeValue;

const fs::path kRecordDir = TOVARIN_IMAGE_CASES_DIR;
constexpr std::string_view kOrigin = "https://game.test/";

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::byte> readBytes(const fs::path& path) {
    const std::string text = readText(path);
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return {begin, begin + text.size()};
}

std::string joined(const nlohmann::json& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line.get<std::string>();
        out += '\n';
    }
    return out;
}

// Serves the fixture files under the game's origin, as the packaged resolver serves a bundle;
// counts the URLs it was asked for.
struct FixtureResolver {
    std::shared_ptr<std::atomic<int>> requests = std::make_shared<std::atomic<int>>(0);
    bundle_loader::PackagedImageSourceResolver resolver() const {
        return [requests = requests](std::string_view url)
                   -> os::Expected<bundle_loader::PackagedImageSource, bundle_loader::PackagedImageSourceError> {
            ++*requests;
            const fs::path file = kRecordDir / "fixtures" / std::string(url.substr(std::min(url.size(), kOrigin.size())));
            if (!url.starts_with(kOrigin) || !fs::is_regular_file(file)) {
                return os::Unexpected(bundle_loader::PackagedImageSourceError{
                    "Packaged image logical path is not listed by the installed game manifest", std::string(url),
                    "packaged-image-not-found", false});
            }
            const std::string text = readText(file);
            const auto* begin = reinterpret_cast<const std::byte*>(text.data());
            return bundle_loader::PackagedImageSource{
                std::make_shared<const std::vector<std::byte>>(begin, begin + text.size()), nullptr, std::string(url), false};
        };
    }
};

struct ImageRealm {
    explicit ImageRealm(std::uint64_t budget = 33554432, DomCoreOptions options = {},
                        std::function<std::chrono::steady_clock::time_point()> clock = {},
                        bundle_loader::PackagedImageSourceResolver resolver = {}) {
        js_runtime::JsRuntimeOptions runtimeOptions;
        runtimeOptions.diagnosticSink = [diagnostics = diagnostics](const Diagnostic& diagnostic) {
            std::lock_guard lock(diagnostics->mutex);
            diagnostics->seen.push_back(diagnostic);
        };
        runtime = std::make_unique<js_runtime::JsRuntime>(std::move(runtimeOptions));
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        options.documentBaseURI = std::string(kOrigin) + "index.html";
        options.decodedImageBudgetBytes = budget;
        module = std::make_shared<DomCoreHostModule>(std::move(options));
        runtime->registerHostModule(module);
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "images";
        realmOptions.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realmOptions.clock = std::move(clock);
        realm = runtime->createRealm(std::move(realmOptions));
        dom().installImageSourceResolver(resolver ? std::move(resolver) : fixtures.resolver());
        // Game realms carry the bundle prelude's URL; image sources resolve through it.
        (void)realm->evaluate(readText(TOVARIN_URL_PRELUDE), "url.js");
        (void)realm->evaluate(joined(cases()["harness"]), "harness.js");
    }
    static const nlohmann::json& cases() {
        static const nlohmann::json parsed = nlohmann::json::parse(readText(kRecordDir / "cases.json"));
        return parsed;
    }
    DomCoreRealmState& dom() {
        return realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }
    // Runs an async case body and pumps the realm until it has finished; its log as JSON.
    nlohmann::json run(const std::string& body) {
        (void)realm->evaluate("globalThis.__log = []; globalThis.__finished = false; (async () => {\n" + body +
                                  "\n})().catch((e) => log('threw', e.name, e.message)).then(() => { __finished = true; });",
                              "case.js");
        pumpUntil("__finished");
        return nlohmann::json::parse(eval("JSON.stringify(__log)"));
    }
    // Pumps until the global expression is true; a hang fails after a generous guard.
    void pumpUntil(const std::string& condition) {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!realm->toBoolean(realm->evaluate(condition, "poll.js"))) {
            ASSERT_LT(std::chrono::steady_clock::now(), guard) << "still waiting for " << condition;
            (void)realm->pumpFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::vector<Diagnostic> diagnosticsTagged(std::string_view tag) {
        std::lock_guard lock(diagnostics->mutex);
        std::vector<Diagnostic> out;
        for (const Diagnostic& d : diagnostics->seen) {
            if (d.cause == tag) out.push_back(d);
        }
        return out;
    }

    // Every diagnostic so far, one a line, for failure messages.
    std::string diagnosticText() {
        std::lock_guard lock(diagnostics->mutex);
        std::string out;
        for (const Diagnostic& d : diagnostics->seen) {
            out += d.cause + " " + d.source + ": " + d.message + "\n";
        }
        return out;
    }
    struct Diagnostics {
        std::mutex mutex;
        std::vector<Diagnostic> seen;
    };
    std::shared_ptr<Diagnostics> diagnostics = std::make_shared<Diagnostics>();
    FixtureResolver fixtures;
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::shared_ptr<DomCoreHostModule> module;
    std::unique_ptr<js_runtime::Realm> realm;
};

// The mouse moves over the page: routed like a window's event, and the realm pumped to take it.
void moveMouse(ImageRealm& realm, int x, int y) {
    os::MouseMoveEvent move;
    move.x = x;
    move.y = y;
    move.identity.window = 1;
    move.identity.source = 1;
    move.identity.timestamp = 1000.0 + x + y;
    const os::InputEvent event = move;
    const std::vector<RoutedInputRecord> batch{realm.dom().routeInput(event, 1.0)};
    ASSERT_EQ(realm.dom().inputPort().postBatch(batch).tasks, 1U);
    for (int i = 0; i < 5; ++i) (void)realm.realm->pumpFrame();
}

// Pumps until `done` holds; a generous deadline fails a hang.
template <typename Done>
void pumpWhileNot(ImageRealm& realm, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "still waiting";
        (void)realm.realm->pumpFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(DomImages, ImageElementsLoadAsChromiumRecorded) {
    const nlohmann::json expected = nlohmann::json::parse(readText(kRecordDir / "expectations" / "images.json"));
    const nlohmann::json departures = nlohmann::json::parse(readText(kRecordDir / "expectations" / "departures.json"));
    ASSERT_FALSE(expected["cases"].empty());
    for (const auto& testCase : ImageRealm::cases()["cases"]) {
        const std::string name = testCase["name"];
        if (name.starts_with("bitmap-")) {
            continue; // they need Blob: run in a packaged realm (PackagedImageTests.cpp)
        }
        if (name.starts_with("svg-")) {
            continue; // they need SVG image sources on (SvgImagesLoadAsChromiumRecorded)
        }
        SCOPED_TRACE(name);
        ImageRealm realm;
        const nlohmann::json log = realm.run(joined(testCase["script"]));
        const nlohmann::json& want = departures["cases"].contains(name) ? departures["cases"][name]["runtime"]
                                                                          : expected["cases"][name];
        EXPECT_EQ(log, want) << log.dump(1) << "\n" << realm.diagnosticText();
    }
}

// SVG documents as image sources, with their natural sizes, events and decode() outcomes.
TEST(DomImages, SvgImagesLoadAsChromiumRecorded) {
    const nlohmann::json expected = nlohmann::json::parse(readText(kRecordDir / "expectations" / "images.json"));
    int ran = 0;
    for (const auto& testCase : ImageRealm::cases()["cases"]) {
        const std::string name = testCase["name"];
        if (!name.starts_with("svg-")) {
            continue;
        }
        SCOPED_TRACE(name);
        DomCoreOptions options;
        options.privateSvgImageSources = true;
        ImageRealm realm(33554432, std::move(options));
        const nlohmann::json log = realm.run(joined(testCase["script"]));
        EXPECT_EQ(log, expected["cases"][name]) << log.dump(1) << "\n" << realm.diagnosticText();
        ++ran;
    }
    EXPECT_GE(ran, 5);
}

TEST(DomImages, TwoElementsWithOneSourceShareOneDecodeAndACachedImageNeedsNone) {
    ImageRealm realm;
    (void)realm.run("const a = new Image(); const b = new Image();\n"
                    "const both = Promise.all([settle(a, 'a'), settle(b, 'b')]);\n"
                    "a.src = 'red-3x2.png'; b.src = 'red-3x2.png'; await both;");
    EXPECT_EQ(*realm.fixtures.requests, 1);
    // The pixels stay cached while the elements hold them, and after: a new element decodes nothing.
    const nlohmann::json log = realm.run("const c = new Image(); const p = settle(c, 'c'); c.src = 'red-3x2.png'; await p;");
    EXPECT_EQ(log, nlohmann::json::parse(R"(["c load complete=true natural=3x2 true"])"));
    EXPECT_EQ(*realm.fixtures.requests, 1);
    const DomCoreResourceSnapshot snapshot = realm.dom().resourceSnapshot();
    EXPECT_EQ(snapshot.decodedImageCacheEntries, 1U);
    EXPECT_EQ(snapshot.decodedImageCacheCharge, 24U);
    EXPECT_EQ(snapshot.decodedImageCacheBytes, 24U);
    EXPECT_EQ(snapshot.imageSourcesWithDecodedImage, 3U);
    EXPECT_EQ(snapshot.decodedImageBudgetBytes, 33554432U);
}

TEST(DomImages, TheBudgetRefusesWhatCannotFitAndEvictsLeastRecentlyUsedPixels) {
    // 80 bytes: the 5x4 photo takes exactly 80, the 3x2 picture 24, the 2x2 one 16.
    ImageRealm realm(80);
    // Loaded and then let go, the first two images stay cached but evictable.
    nlohmann::json log = realm.run(
        "const a = new Image(); let p = settle(a, 'a'); a.src = 'red-3x2.png'; await p;\n"
        "const b = new Image(); p = settle(b, 'b'); b.src = 'green-2x2.png'; await p;\n"
        "a.removeAttribute('src'); b.removeAttribute('src');");
    EXPECT_EQ(realm.dom().resourceSnapshot().decodedImageCacheCharge, 40U);
    // The photo needs the whole budget: both unreferenced images are evicted for it.
    log = realm.run("globalThis.photo = new Image(); const p = settle(photo, 'photo'); photo.src = 'photo-5x4.jpg'; await p;");
    EXPECT_EQ(log, nlohmann::json::parse(R"(["photo load complete=true natural=5x4 true"])"));
    DomCoreResourceSnapshot snapshot = realm.dom().resourceSnapshot();
    EXPECT_EQ(snapshot.decodedImageCacheCharge, 80U);
    EXPECT_EQ(snapshot.decodedImageCacheEntries, 3U);
    // While the photo is held, nothing else fits: a refusal is an error event and a diagnostic,
    // and a second element with the refused source is answered without a new decode.
    const int before = *realm.fixtures.requests;
    // The elements stay reachable: a collected holder would let go of the refusal.
    log = realm.run("globalThis.c = new Image(); let p = settle(c, 'c'); c.src = 'red-3x2.png'; await p;\n"
                    "globalThis.d = new Image(); p = settle(d, 'd'); d.src = 'red-3x2.png'; await p;");
    EXPECT_EQ(log, nlohmann::json::parse(
                       R"(["c error complete=true natural=0x0 true", "d error complete=true natural=0x0 true"])"));
    EXPECT_EQ(*realm.fixtures.requests, before + 1);
    snapshot = realm.dom().resourceSnapshot();
    EXPECT_EQ(snapshot.decodedImagesOverBudget, 1U);
    EXPECT_EQ(snapshot.decodedImageCacheCharge, 80U);
    const auto refusals = realm.diagnosticsTagged("image-cache-budget");
    ASSERT_EQ(refusals.size(), 1U);
    EXPECT_EQ(refusals[0].message, "Decoded image exceeds the decoded-image budget");
    EXPECT_EQ(refusals[0].source, std::string(kOrigin) + "red-3x2.png");
    EXPECT_EQ(refusals[0].severity, js_runtime::DiagnosticSeverity::Warning);
}

// A picture that takes the whole budget, then let go in each way a game lets go of one: the budget
// comes back and a small picture loads after it.
TEST(DomImages, APictureOfTheWholeBudgetLetGoGivesItsBytesBack) {
    struct Case {
        const char* name;
        const char* release;  // runs with `photo` loaded; may await
        bool collect = false; // then the element is collected
        std::size_t refusals = 0;
    };
    const Case cases[] = {
        {"attribute removed", "photo.removeAttribute('src');"},
        {"source emptied", "photo.src = '';"},
        {"source replaced by the small picture",
         "const q = settle(photo, 'photo again'); photo.src = 'green-2x2.png'; await q;"},
        {"drawn to a canvas, then let go",
         "const c = document.createElement('canvas'); c.getContext('2d').drawImage(photo, 0, 0);"
         " photo.removeAttribute('src');"},
        {"an image bitmap closed, then let go",
         "const b = await createImageBitmap(photo); b.close(); photo.removeAttribute('src');"},
        {"in the document, then removed",
         "document.body.append(photo); photo.remove(); photo.removeAttribute('src');"},
        // The small picture was refused while the photo was held; its element is still alive.
        {"the small picture refused first, its element kept",
         "globalThis.early = new Image(); const e = settle(early, 'early'); early.src = 'green-2x2.png'; "
         "await e;"
         " photo.removeAttribute('src');",
         false, 1},
        {"unreachable and collected", "photo = null;", true},
        {"decoded by decode(), then let go", "await photo.decode(); photo.removeAttribute('src');"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 80 bytes: the 5x4 photo takes all of it.
        ImageRealm realm(80);
        nlohmann::json log =
            realm.run(std::string("globalThis.photo = new Image(); const p = settle(photo, 'photo');"
                                  " photo.src = 'photo-5x4.jpg'; await p;\n") +
                      c.release);
        if (c.collect) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (realm.dom().resourceSnapshot().imageSourcesWithDecodedImage != 0 &&
                   std::chrono::steady_clock::now() < deadline) {
                realm.eval("gc()");
                (void)realm.realm->pumpFrame();
            }
            ASSERT_EQ(realm.dom().resourceSnapshot().imageSourcesWithDecodedImage, 0U);
        }
        log = realm.run(
            "globalThis.small = new Image(); const p = settle(small, 'small'); small.src = 'green-2x2.png';"
            " await p;");
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "small load complete=true natural=2x2 true") << log.dump();
        EXPECT_EQ(realm.diagnosticsTagged("image-cache-budget").size(), c.refusals);
        const DomCoreResourceSnapshot snapshot = realm.dom().resourceSnapshot();
        EXPECT_LE(snapshot.decodedImageCacheCharge, 80U);
        EXPECT_EQ(snapshot.decodedImageCacheCharge, snapshot.decodedImageCacheBytes);
    }
}

// Big pictures loaded and let go in a loop, two at a time by turns: every one loads, and the
// cache's charge is always what its entries hold.
TEST(DomImages, BigPicturesLoadedAndLetGoInALoopNeverRunTheBudgetOut) {
    // 40,400 bytes: the 101 x 100 picture takes all of it, the 100 x 100 one 40,000.
    ImageRealm realm(40400);
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        const std::string file = i % 2 == 0 ? "grey-101x100.png" : "grey-100x100.png";
        const char* release =
            i % 3 == 0 ? "e.removeAttribute('src');"
            : i % 3 == 1
                ? "e.src = '';"
                : "const a = settle(e, 'again'); e.src = 'red-3x2.png'; await a; e.removeAttribute('src');";
        const nlohmann::json log = realm.run("const e = new Image(); const p = settle(e, 'big'); e.src = '" +
                                             file + "'; await p; " + release +
                                             " const s = new Image(); const q = settle(s, 'small'); s.src = "
                                             "'green-2x2.png'; await q; s.removeAttribute('src');");
        ASSERT_GE(log.size(), 2U) << log.dump();
        EXPECT_EQ(log[0].get<std::string>().substr(0, 8), "big load") << log.dump();
        EXPECT_EQ(log.back(), "small load complete=true natural=2x2 true") << log.dump();
        const DomCoreResourceSnapshot snapshot = realm.dom().resourceSnapshot();
        EXPECT_LE(snapshot.decodedImageCacheCharge, 40400U);
        EXPECT_EQ(snapshot.decodedImageCacheCharge, snapshot.decodedImageCacheBytes);
    }
    EXPECT_TRUE(realm.diagnosticsTagged("image-cache-budget").empty());
}

TEST(DomImages, AnSvgThatDoesNotFitTheBudgetFailsItsImageAndNotThePage) {
    // The 100 x 100 picture takes 40,000 bytes of a 41,000-byte budget; the 40 x 20 SVG's 3,200
    // bytes of pixels cannot fit beside it.
    DomCoreOptions options;
    options.privateSvgImageSources = true;
    ImageRealm realm(41000, std::move(options));
    const nlohmann::json log = realm.run(
        "globalThis.held = new Image(); let p = settle(held, 'held'); held.src = 'grey-100x100.png'; await p;\n"
        "globalThis.s = new Image(); p = settle(s, 'svg'); s.src = 'sized-40x20.svg'; await p;\n"
        "await sentinel();");
    EXPECT_EQ(log, nlohmann::json::parse(R"(["held load complete=true natural=100x100 true",
        "svg error complete=true natural=0x0 true", "sentinel load complete=true natural=2x2 true"])"));
    for (const Diagnostic& d : realm.diagnostics->seen) {
        EXPECT_NE(d.severity, js_runtime::DiagnosticSeverity::Error) << d.cause << ": " << d.message;
    }
}

TEST(DomImageBitmaps, ACanvasBitmapIsACopyOfItsPixelsAtTheCall) {
    // Drawn back, the bitmap gives the canvas's own getImageData, translucent texels included, and
    // keeps them after the canvas is cleared.
    ImageRealm realm;
    const nlohmann::json log = realm.run(
        "const c = document.createElement('canvas'); c.width = 3; c.height = 2;\n"
        "const x = c.getContext('2d'); x.fillStyle = 'rgba(200, 100, 50, 0.5)'; x.fillRect(0, 0, 2, 2);\n"
        "x.fillStyle = 'rgb(10, 20, 250)'; x.fillRect(2, 1, 1, 1);\n"
        "const before = Array.from(x.getImageData(0, 0, 3, 2).data).join();\n"
        "const b = await createImageBitmap(c);\n"
        "x.clearRect(0, 0, 3, 2);\n"
        "const d = document.createElement('canvas'); d.width = 3; d.height = 2;\n"
        "const y = d.getContext('2d'); y.drawImage(b, 0, 0);\n"
        "log(b.width, b.height, Array.from(y.getImageData(0, 0, 3, 2).data).join() === before, before);");
    ASSERT_EQ(log.size(), 1U) << log.dump();
    EXPECT_EQ(log[0].get<std::string>().substr(0, 11), "3 2 true 20") << log.dump();
}

TEST(DomImages, ALoadStillPendingAtItsThirtySecondDeadlineFails) {
    // The realm's timers read a clock the test moves; the resolver holds one URL until released.
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = std::make_shared<std::atomic<std::int64_t>>(0);
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    const FixtureResolver files;
    auto resolver = [gate, serve = files.resolver()](std::string_view url) {
        if (url.ends_with("stuck.png")) {
            std::unique_lock lock(gate->mutex);
            gate->opened.wait(lock, [&] { return gate->open; });
        }
        return serve(url);
    };
    ImageRealm realm(33554432, {}, [start, elapsed] { return start + std::chrono::milliseconds(elapsed->load()); },
                     resolver);
    const auto release = [&] {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->opened.notify_all();
    };
    // Released before the realm closes its decode thread, whatever the test's outcome.
    struct Releaser {
        std::function<void()> release;
        ~Releaser() { release(); }
    } releaser{release};
    (void)realm.run("globalThis.stuck = new Image(); settle(stuck, 'stuck'); stuck.src = 'stuck.png';");
    elapsed->store(29'900);
    for (int i = 0; i < 20; ++i) (void)realm.realm->pumpFrame();
    EXPECT_EQ(realm.eval("JSON.stringify(__log) + stuck.complete"), "[]false");
    elapsed->store(30'001);
    realm.pumpUntil("__log.length === 1");
    EXPECT_EQ(realm.eval("__log[0]"), "stuck error complete=true natural=0x0 true");
    // The abandoned request's own answer, when it comes, changes nothing.
    release();
    realm.pumpUntil("true");
    for (int i = 0; i < 20; ++i) (void)realm.realm->pumpFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 20; ++i) (void)realm.realm->pumpFrame();
    EXPECT_EQ(realm.eval("JSON.stringify(__log) + stuck.complete + stuck.naturalWidth"),
              R"(["stuck error complete=true natural=0x0 true"]true0)");
}

// The cache's rules on a record of its own, with images that carry only their extent (admission
// counts width × height × bytes per texel): a 32 MiB budget and a 4096 × 2048 RGBA8 image that
// takes all of it; least recently used pixels go first; the high water is reported per MiB.
TEST(DomImages, TheCacheAdmitsEvictsAndRefusesByItsBudgetRules) {
    detail::RealmControl control;
    control.decodedImageBudgetBytes = 33554432;
    const auto image = [](std::uint32_t width, std::uint32_t height, bool floats = false) {
        auto decoded = std::make_shared<image_loader::DecodedImage>();
        decoded->width = width;
        decoded->height = height;
        decoded->format = floats ? image_loader::DecodedPixelFormat::Rgba32Float : image_loader::DecodedPixelFormat::Rgba8Unorm;
        return std::shared_ptr<const image_loader::DecodedImage>(decoded);
    };
    // Requests an URL and admits an image for it; `hold` keeps a record holding the entry.
    std::vector<std::unique_ptr<detail::DecodedImageSourceRecord>> records;
    const auto admit = [&](const std::string& url, std::shared_ptr<const image_loader::DecodedImage> pixels,
                           bool hold) {
        const detail::DecodedImageRequest request = detail::requestDecodedImage(control, url);
        EXPECT_TRUE(request.startDecode) << url;
        request.entry->loading = false;
        detail::DecodedImageDelivery delivery;
        detail::admitDecodedImage(control, *request.entry, std::move(pixels), delivery);
        auto record = std::make_unique<detail::DecodedImageSourceRecord>();
        record->entry = request.entry;
        record->holdsEntry = true;
        ++request.entry->holders;
        detail::touchDecodedImage(control.images, *request.entry);
        if (!hold) {
            detail::releaseDecodedImageReference(control.images, *record);
        }
        records.push_back(std::move(record));
        return delivery;
    };
    const auto cached = [&](const std::string& url) { return control.images.cache.at(url).image != nullptr; };
    const auto charged = [&] { return control.rasterLedger->charged(detail::RasterChargeKind::DecodedImages); };

    // Alone, the image of the whole budget is admitted; the high water passed 1 MiB and is reported.
    detail::DecodedImageDelivery delivery = admit("full", image(4096, 2048), false);
    ASSERT_TRUE(delivery.image);
    EXPECT_EQ(delivery.highWater, 33554432U);
    EXPECT_EQ(charged(), 33554432U);
    // With unreferenced images cached, it evicts them, least recently used first and only as many
    // as needed.
    control.images = {};
    control.rasterLedger->resetDecoded();
    admit("a", image(512, 512), false);   // 1 MiB, reported
    admit("b", image(512, 256), false);   // 0.5 MiB more: not reported
    delivery = admit("c", image(512, 256), false);
    EXPECT_EQ(delivery.highWater, 2097152U); // 1 MiB above the last report
    (void)detail::requestDecodedImage(control, "a"); // touched: now the most recently used
    delivery = admit("d", image(4096, 1984), false); // 31 MiB: one MiB must go, b and c first
    ASSERT_TRUE(delivery.image);
    EXPECT_TRUE(cached("a"));
    EXPECT_FALSE(cached("b"));
    EXPECT_FALSE(cached("c"));
    EXPECT_TRUE(control.images.cache.at("b").evicted);
    EXPECT_EQ(charged(), 33554432U);
    // What exactly fills the rest fits; one byte more does not while the rest is held.
    records.clear();
    control.images = {};
    control.rasterLedger->resetDecoded();
    admit("held", image(2048, 2048), true);
    EXPECT_TRUE(admit("rest", image(2048, 2048), true).image);
    delivery = admit("over", image(1, 1), true);
    EXPECT_FALSE(delivery.image);
    EXPECT_TRUE(delivery.refusedByBudget);
    // A refusal stands while its entry is held, and is forgotten with the last hold.
    EXPECT_FALSE(detail::requestDecodedImage(control, "over").startDecode);
    detail::releaseDecodedImageReference(control.images, *records.back());
    EXPECT_TRUE(control.images.cache.at("over").evicted);
    EXPECT_TRUE(detail::requestDecodedImage(control, "over").startDecode);
    control.images.cache.at("over").loading = false;
    // Pixels let go stay cached: asking again needs no decode.
    EXPECT_FALSE(detail::requestDecodedImage(control, "rest").startDecode);
    // The whole budget while any other image is held, or a size that overflows, is refused.
    EXPECT_FALSE(admit("whole", image(4096, 2048), false).image);
    EXPECT_FALSE(admit("huge", image(0xFFFFFFFFU, 0xFFFFFFFFU, true), false).image);
    EXPECT_EQ(control.images.budgetRefusals, 3U);
    EXPECT_EQ(charged(), 33554432U);
    // The current cursor candidates keep their pixels; everything else unreferenced may go.
    records.clear();
    control.images = {};
    control.rasterLedger->resetDecoded();
    admit("cursor", image(1024, 1024), false);
    admit("other", image(1024, 1024), false);
    control.images.cursorCandidates.push_back({"cursor", 0, 0});
    EXPECT_TRUE(admit("big", image(4096, 1792), false).image); // 28 MiB: 4 MiB had to go
    EXPECT_TRUE(cached("cursor"));
    EXPECT_FALSE(cached("other"));
    EXPECT_FALSE(admit("all", image(4096, 2048), false).image);
    EXPECT_TRUE(cached("cursor"));
}

TEST(DomImages, FailuresReachTheDiagnosticSinkWithTheirCodes) {
    const struct {
        const char* source;
        const char* code;
    } cases[] = {
        {"broken.png", "image-decode"},
        {"missing.png", "packaged-image-not-found"},
        {"data:image/png;base64,Q", "image-source-data-uri"},
        {"data:image/svg+xml,<svg></svg>", "image-source-unsupported"},
        {"data:image/svg+xmlfoo,abc", "image-decode"}, // another type that merely starts alike
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        ImageRealm realm;
        const nlohmann::json log = realm.run(std::string("const img = new Image(); const p = settle(img, 'img'); img.src = '") +
                                             c.source + "'; await p;");
        EXPECT_EQ(log, nlohmann::json::parse(R"(["img error complete=true natural=0x0 true"])"));
        EXPECT_EQ(realm.diagnosticsTagged(c.code).size(), 1U);
    }
}

// Every decode runs against the realm's image budget: a few-byte file claiming 16384 × 16384 fails
// from its header (nothing allocated), and the limit moves with the budget instead of a fixed cap.
TEST(DomImages, DecodesAreBoundedByTheRealmImageBudget) {
    const struct {
        std::uint64_t budget;
        const char* source;
        const char* outcome;
        const char* message; // of the image-decode diagnostic; empty when it loads
    } cases[] = {
        {33554432, "claims-16384x16384.png", "img error complete=true natural=0x0 true",
         "Decoded image requires 1073741824 bytes, exceeding the 33554432-byte limit"},
        {40000, "grey-100x100.png", "img load complete=true natural=100x100 true", ""},
        {40000, "grey-101x100.png", "img error complete=true natural=0x0 true",
         "Decoded image requires 40400 bytes, exceeding the 40000-byte limit"},
        {40400, "grey-101x100.png", "img load complete=true natural=101x100 true", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + std::string(" within ") + std::to_string(c.budget));
        ImageRealm realm(c.budget);
        const nlohmann::json log = realm.run(std::string("const img = new Image(); const p = settle(img, 'img'); img.src = '") +
                                             c.source + "'; await p;");
        EXPECT_EQ(log, nlohmann::json::array({c.outcome}));
        const auto failures = realm.diagnosticsTagged("image-decode");
        if (*c.message == '\0') {
            EXPECT_TRUE(failures.empty());
        } else {
            ASSERT_EQ(failures.size(), 1U);
            EXPECT_EQ(failures[0].message, c.message);
        }
    }
}

// The hostile files of the image loader's corpus (small files that claim far more than they
// hold) within the budget a game realm gets by default: each fails or loads on its own, as fast
// as its header allows, and the small image queued behind the worst of them still loads.
TEST(DomImages, HostileFilesFailOnTheirOwnAndTheImageQueuedBehindThemLoads) {
    const fs::path hostile = TOVARIN_HOSTILE_IMAGES;
    const auto resolver = [hostile](std::string_view url)
        -> os::Expected<bundle_loader::PackagedImageSource, bundle_loader::PackagedImageSourceError> {
        const std::string name(url.substr(std::min(url.size(), kOrigin.size())));
        fs::path file = hostile / name;
        if (!fs::is_regular_file(file)) file = kRecordDir / "fixtures" / name;
        const std::string text = readText(file);
        const auto* begin = reinterpret_cast<const std::byte*>(text.data());
        return bundle_loader::PackagedImageSource{
            std::make_shared<const std::vector<std::byte>>(begin, begin + text.size()), nullptr, std::string(url), false};
    };
    ImageRealm realm(268435456, {}, {}, resolver);
    const nlohmann::json log = realm.run(
        "const grid = new Image(), animation = new Image(), icon = new Image(), small = new Image();\n"
        "const settled = [settle(grid, 'grid'), settle(animation, 'animation'), settle(icon, 'icon'), settle(small, 'small')];\n"
        "grid.src = 'grid-255x255-items.avif'; animation.src = 'webp-8000-canvas-3000-frames.webp';\n"
        "icon.src = 'ico-claims-16-holds-4096-png.ico'; small.src = 'green-2x2.png';\n"
        "for (const p of settled) await p;");
    // In queue order: one decode thread, each job to its end.
    EXPECT_EQ(log, nlohmann::json::parse(R"([
        "grid error complete=true natural=0x0 true",
        "animation error complete=true natural=0x0 true",
        "icon load complete=true natural=16x16 true",
        "small load complete=true natural=2x2 true"])"));
    std::vector<std::string> messages;
    for (const auto& d : realm.diagnosticsTagged("image-decode")) messages.push_back(d.message);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Decoded image requires 1076185728 bytes, exceeding the 268435456-byte limit",
                            "Animation requires 1024000000 bytes for its 4 canvases, exceeding the 268435456-byte limit"}));
}

// An image of the whole budget while another decoded image is held cannot be admitted: it is
// refused from its header, as the cache refuses it, before its 256 MiB are decoded; alone, it loads.
TEST(DomImages, AnImageThatCannotBeAdmittedIsRefusedBeforeItIsDecoded) {
    const fs::path hostile = TOVARIN_HOSTILE_IMAGES;
    const auto resolver = [hostile](std::string_view url)
        -> os::Expected<bundle_loader::PackagedImageSource, bundle_loader::PackagedImageSourceError> {
        const std::string name(url.substr(std::min(url.size(), kOrigin.size())));
        fs::path file = hostile / name;
        if (!fs::is_regular_file(file)) file = kRecordDir / "fixtures" / name;
        const std::string text = readText(file);
        const auto* begin = reinterpret_cast<const std::byte*>(text.data());
        return bundle_loader::PackagedImageSource{
            std::make_shared<const std::vector<std::byte>>(begin, begin + text.size()), nullptr, std::string(url), false};
    };
    const auto peakResident = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    };
    {
        ImageRealm realm(268435456, {}, {}, resolver);
        const std::uint64_t before = peakResident();
        const nlohmann::json log = realm.run(
            "const small = new Image(); const s = settle(small, 'small'); small.src = 'green-2x2.png';\n"
            "document.body.appendChild(small); await s;\n"
            "const big = new Image(); const b = settle(big, 'big'); big.src = 'png-8192-fills-256mib.png';\n"
            "document.body.appendChild(big); await b;");
        EXPECT_EQ(log, nlohmann::json::parse(R"(["small load complete=true natural=2x2 true",
                                                 "big error complete=true natural=0x0 true"])"));
        ASSERT_EQ(realm.diagnosticsTagged("image-cache-budget").size(), 1U);
        const DomCoreResourceSnapshot snapshot = realm.dom().resourceSnapshot();
        EXPECT_EQ(snapshot.decodedImagesOverBudget, 1U);
        EXPECT_LT(peakResident() - before, 128u << 20) << "the refused image was never decoded";
    }
    ImageRealm realm(268435456, {}, {}, resolver);
    const nlohmann::json log = realm.run("const big = new Image(); const b = settle(big, 'big');\n"
                                         "big.src = 'png-8192-fills-256mib.png'; await b;");
    EXPECT_EQ(log, nlohmann::json::parse(R"(["big load complete=true natural=8192x8192 true"])"));
}

TEST(DataUrls, DecodeAsTheFetchStandardsProcessorDoes) {
    const std::string fourK(4096, 'a');
    const struct {
        std::string url;
        std::string bytes; // or the error text
        std::string mimeType;
        bool fails = false;
    } cases[] = {
        {"data:,Hello", "Hello", "text/plain;charset=US-ASCII"},
        {"data:;base64,SGVsbG8=", "Hello", "text/plain;charset=US-ASCII"},
        {"data:;charset=utf-8,x", "x", "text/plain;charset=utf-8"},
        {"data:image/PNG ; BASE64 ,iVBORw0KGgo=", std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
        {"data:text/plain;charset=\"utf-8\";charset=x,abc", "abc", "text/plain;charset=utf-8"},
        {"data:text/plain;a=\"b c\";d,e", "e", "text/plain;a=\"b c\""},
        {"data:text/html,a%2Cb#frag", "a,b", "text/html"},
        {"data:image/png;base64,QQ", "A", "image/png"},
        {"data:image/png;base64,Q", "Data URI payload is not valid base64", "", true},
        {"data:,QQ=", "QQ=", "text/plain;charset=US-ASCII"},
        {"data:image/svg+xml", "Data URI has no payload separator", "", true},
        {"data:" + fourK + "a,x", "Data URI media type exceeds the byte limit", "", true},
        {"data:" + std::string(4092, 'a') + "/b/c,x", "x", "text/plain;charset=US-ASCII"},
        {"data:" + std::string(4094, 'a') + "/b,x", "x", fourK.substr(0, 4094) + "/b"},
        {"data:/a/./b/../c,x", "x", "text/plain;charset=US-ASCII"},
        {"data:x/y;name,z", "z", "x/y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 80));
        const auto decoded = detail::decodeDataUrl(c.url);
        if (c.fails) {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().message, c.bytes);
            EXPECT_EQ(decoded.error().code, "image-source-data-uri");
            EXPECT_EQ(decoded.error().url, c.url.substr(0, 64));
            continue;
        }
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded->bytes->data()), decoded->bytes->size()),
                  c.bytes);
        EXPECT_EQ(decoded->mimeType, c.mimeType);
        EXPECT_EQ(decoded->url,
                  detail::serializeDataUrlPath(detail::preprocessImageUrl(c.url)).substr(0, 64));
    }
    EXPECT_EQ(detail::decodeDataUrl("data:/a/./b/../c,x")->url, "data:/a/c,x");
    EXPECT_EQ(detail::decodeDataUrl(" DATA:,x\n")->url, "data:,x");
    EXPECT_EQ(detail::serializeDataUrlPath("data:/a/./b/../c,x"), "data:/a/c,x");
    EXPECT_EQ(detail::serializeDataUrlPath("data:/a/%2E%2e/b/."), "data:/b/");
    EXPECT_EQ(detail::serializeDataUrlPath("data://host/x/../y?q#f"), "data://host/y?q#f");
    EXPECT_EQ(detail::serializeDataUrlPath("data:image/png,x/../y"), "data:image/png,x/../y");
    const std::string huge = "data:," + std::string(67108864, 'a');
    const auto refused = detail::decodeDataUrl(huge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Data URI encoded input exceeds the byte limit");
    EXPECT_EQ(refused.error().url, huge.substr(0, 64));
}

TEST(DomImages, WithoutAResolverLoadsFailAndAnswerWhy) {
    ImageRealm realm;
    realm.dom().removeImageSourceResolver();
    const nlohmann::json log = realm.run("const img = new Image(); const p = settle(img, 'img'); img.src = 'red-3x2.png'; await p;");
    EXPECT_EQ(log, nlohmann::json::parse(R"(["img error complete=true natural=0x0 true"])"));
    const auto reports = realm.diagnosticsTagged("image-source-unsupported");
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].message, "No packaged image source resolver is installed");
}

// The resolver is installed once, by the owner thread, into an open realm; only the owner removes it.
TEST(DomImages, TheResolverIsInstalledOnceByTheOwnerThread) {
    ImageRealm realm;
    const auto failure = [&](auto&& call) {
        try {
            call();
            return std::string("no failure");
        } catch (const std::invalid_argument& error) {
            return std::string("invalid_argument: ") + error.what();
        } catch (const std::logic_error& error) {
            return std::string("logic_error: ") + error.what();
        }
    };
    DomCoreRealmState& dom = realm.dom();
    const auto install = [&] { dom.installImageSourceResolver(realm.fixtures.resolver()); };
    EXPECT_EQ(failure([&] { dom.installImageSourceResolver({}); }),
              "invalid_argument: Image source resolver is required");
    EXPECT_EQ(failure(install), "logic_error: Image source resolver is already installed");
    std::string elsewhere;
    std::thread([&] {
        elsewhere = failure(install);
        dom.removeImageSourceResolver(); // off the owner thread: nothing happens
    }).join();
    EXPECT_EQ(elsewhere, "logic_error: Image source resolver must be installed on the realm owner thread");
    EXPECT_TRUE(static_cast<bool>(realm.dom().imageSourceResolver()));
    realm.dom().removeImageSourceResolver();
    EXPECT_FALSE(static_cast<bool>(realm.dom().imageSourceResolver()));
    EXPECT_EQ(failure(install), "no failure");
    realm.dom().close();
    realm.dom().removeImageSourceResolver();
    EXPECT_FALSE(static_cast<bool>(realm.dom().imageSourceResolver()));
    EXPECT_EQ(failure(install), "logic_error: DOM core realm is closed");
}

// A realm record of the test's own, published as `probe`, with the given weak-reference hook.
std::shared_ptr<detail::RealmControl> probeRecord(js_runtime::Realm& r, const std::string& derefHook) {
    auto control = std::make_shared<detail::RealmControl>();
    control->realm = &r;
    control->generation = r.generation();
    control->completionPort = r.completionPort();
    control->displayListStorage =
        std::make_shared<std::vector<double>>(detail::displayListDoubles(*control), 0.0);
    control->displayListBuffer = r.createExternalArrayBuffer(
        std::make_shared<detail::DisplayListBufferBacking>(control->displayListStorage));
    detail::makeTextBuffers(r, *control);
    control->hooks[detail::hookIndex("imageWeakDeref")] = r.evaluate(derefHook, "deref.js");
    control->imageDecodeQueue =
        std::make_shared<detail::ImageDecodeQueue>(control, false, detail::deliverDecodeResult);
    r.setGlobal("probe",
                detail::buildBootstrap(r, DomCoreOptions{}, control, web_events::webEventsInternals(r)));
    return control;
}

// A page of 2,000 images: registration and loads cost a bounded number of weak dereferences per
// element (the sweep of collected elements runs when their count has doubled), not one per
// registered element per call.
TEST(DomImages, ThousandsOfElementsRegisterAndLoadInLinearScriptCalls) {
    ImageRealm realm;
    js_runtime::Realm& r = *realm.realm;
    const auto control =
        probeRecord(r, "globalThis.derefs = 0; (weak) => { ++derefs; return weak.deref(); }");
    EXPECT_EQ(realm.eval("globalThis.kept = [];"
                         "for (let i = 0; i < 2000; ++i) {"
                         "  const el = document.createElement('img');"
                         "  kept.push([probe.imageRegister(el, new WeakRef(el)), el]);"
                         "}"
                         "for (const [id, el] of kept) probe.imageLoad(id, el, 1, 'data:,x');"
                         "String(new Set(kept.map(([id]) => id)).size)"),
              "2000");
    const int derefs = std::stoi(realm.eval("String(derefs)"));
    EXPECT_LE(derefs, 3 * 2000 + 2000)
        << "registration " << 2000 << ", loads " << 2000 << ", sweeps at doublings";
    realm.eval("kept.length = 0");
    control->imageDecodeQueue->close();
}

// A chat log's avatars: 20,000 image elements, each with a source, all live at once. Chromium has
// no count limit, so none applies; every registration is charged to the realm's memory ledger.
TEST(DomImages, TwentyThousandLiveImagesRegisterWithinTheMemoryLedger) {
    ImageRealm realm;
    const auto ledger = realm.dom().memoryLedger();
    ASSERT_NE(ledger, nullptr);
    const auto registrations = [&] {
        return ledger->figures().categories[static_cast<std::size_t>(canvas_cmd::MemoryCategory::DomCore6)];
    };
    const std::uint64_t before = registrations();
    EXPECT_EQ(realm.eval("globalThis.avatars = [];"
                         "let failure = 'none';"
                         "try {"
                         "  for (let i = 0; i < 20000; ++i) {"
                         "    const img = document.createElement('img');"
                         "    img.src = 'green-2x2.png';"
                         "    avatars.push(img);"
                         "  }"
                         "} catch (e) { failure = avatars.length + ' ' + e.name + ': ' + e.message; }"
                         "failure"),
              "none");
    const std::uint64_t charged = registrations() - before;
    EXPECT_GT(charged, 0U);
    EXPECT_EQ(charged % 20000, 0U) << "one equal charge per element";
    realm.eval("avatars.length = 0");
}

// The registrations are bounded by the ledger's room, not by a count: once it is full the next
// one is refused with a RangeError (after reclaiming collected elements), and a collection makes
// room again; a refusal leaves nothing registered.
TEST(DomImages, ImageRegistrationsAreRefusedOnlyWhenTheLedgerIsFull) {
    ImageRealm realm;
    js_runtime::Realm& r = *realm.realm;
    const auto control = probeRecord(
        r, "globalThis.dropped = new Set(); (weak) => dropped.has(weak) ? undefined : weak.deref()");
    constexpr std::uint64_t kRoom = 64 * 1024; // bytes the DOM core's category may hold
    control->memoryLedger = std::make_shared<canvas_cmd::RealmMemoryLedger>(1ULL << 30, kRoom, 1ULL << 30);
    const auto charged = [&] {
        return control->memoryLedger->figures()
            .categories[static_cast<std::size_t>(canvas_cmd::MemoryCategory::DomCore6)];
    };
    realm.eval("globalThis.kept = []; globalThis.weaks = [];"
               "globalThis.fill = () => {"
               "  for (;;) {"
               "    const el = document.createElement('img');"
               "    const weak = new WeakRef(el);"
               "    try { kept.push(probe.imageRegister(el, weak)); weaks.push(weak); }"
               "    catch (e) { return e.name + ': ' + e.message; }"
               "  }"
               "};");
    const std::string refusal = realm.eval("fill()");
    EXPECT_TRUE(
        refusal.starts_with("RangeError: DOM image registration does not fit the realm's memory budget ("))
        << refusal;
    const int registered = std::stoi(realm.eval("String(kept.length)"));
    EXPECT_GT(registered, 100);
    EXPECT_LE(charged(), kRoom);
    EXPECT_EQ(charged() % registered, 0U) << "the refused registration charged nothing";
    EXPECT_EQ(control->images.sources.size(), static_cast<std::size_t>(registered));
    // Every element is gone: the refused registration's sweep reclaims them all and it succeeds.
    realm.eval("dropped = new Set(weaks); kept.length = 0;");
    EXPECT_EQ(
        realm.eval(
            "const el = document.createElement('img'); String(probe.imageRegister(el, new WeakRef(el)))"),
        std::to_string(registered + 1));
    EXPECT_EQ(control->images.sources.size(), 1U);
    EXPECT_LT(charged(), kRoom / 4);
    control->imageDecodeQueue->close();
}

// The natives over a record of their own, published as `probe`, with the weak-reference hook.
TEST(DomImages, TheNativesRefuseMismatchedIdentitiesAndOldGenerations) {
    ImageRealm realm;
    js_runtime::Realm& r = *realm.realm;
    const auto control = probeRecord(r, "(weak) => weak.deref()");
    realm.eval("globalThis.el = document.createElement('img'); globalThis.other = document.createElement('img');"
               "globalThis.attempt = (f) => { try { return String(f()); } catch (e) { return e.name + ': ' + e.message; } };"
               "globalThis.id = probe.imageRegister(el, new WeakRef(el));");
    const struct {
        const char* call;
        const char* answer;
    } cases[] = {
        {"probe.imageRegister(el)", "TypeError: Image registration requires an element"},
        {"probe.imageRegister(el, new WeakRef(other))", "TypeError: Image weak registration target does not match"},
        {"id", "1"},
        {"probe.imageLoad(id, other, 1, 'x')", "TypeError: Image element identity does not match its receiver"},
        {"probe.imageLoad(0, el, 1, 'x')", "RangeError: Image element identity is outside the safe integer range"},
        {"probe.imageLoad(2 ** 53, el, 1, 'x')", "RangeError: Image element identity is outside the safe integer range"},
        {"probe.imageLoad('1', el, 1, 'x')", "TypeError: Image element identity must be numeric"},
        {"probe.imageLoad(id, el, 1.5, 'x')", "RangeError: Image load generation is outside the safe integer range"},
        {"probe.imageLoad(id, el, 1, 5)", "TypeError: Image source must be a string"},
        {"probe.imageLoad(id, el, 1)", "TypeError: Image load requires an identity, element, generation, and source"},
        {"probe.imageLoad(id, el, 2, 'data:,x')", "undefined"},
        {"probe.imageLoad(id, el, 2, 'data:,x')", "InvalidStateError: Image load generation must increase"},
        {"probe.imageCancel(id, el, 2)", "InvalidStateError: Image load generation must increase"},
        {"probe.imageCancel(id, el, 3)", "undefined"},
        {"probe.imageAttachment(id, el, 'yes')", "TypeError: Image attachment requires an identity, element, and state"},
        {"probe.imageAttachment(id, el, true)", "true"},
        {"probe.imageRelease(id)", "undefined"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(realm.eval(std::string("attempt(() => ") + c.call + ")"), c.answer) << c.call;
    }
    // A closed decode queue refuses new work; a closed record refuses loads and ignores cancels.
    control->imageDecodeQueue->close();
    control->imageDecodeQueue->close();
    EXPECT_EQ(realm.eval("attempt(() => probe.imageLoad(id, el, 4, 'data:,y'))"),
              "InvalidStateError: DOM image decoder is closed");
    {
        // The refused decode leaves its entry idle, not waiting for an answer that never comes.
        std::lock_guard lock(control->mutex);
        const detail::DecodedImageCacheEntry& entry = control->images.cache.at("data:,y");
        EXPECT_FALSE(entry.loading);
        EXPECT_TRUE(entry.imageWaiters.empty());
    }
    // Without any queue it is the same.
    control->imageDecodeQueue.reset();
    EXPECT_EQ(realm.eval("attempt(() => probe.imageLoad(id, el, 5, 'data:,z'))"),
              "InvalidStateError: DOM image decoder is closed");
    {
        std::lock_guard lock(control->mutex);
        EXPECT_FALSE(control->images.cache.at("data:,z").loading);
    }
    control->open = false;
    EXPECT_EQ(realm.eval("attempt(() => probe.imageLoad(id, el, 6, 'data:,y'))"), "InvalidStateError: DOM core realm is closed");
    EXPECT_EQ(realm.eval("attempt(() => probe.imageCancel(id, el, 7))"), "undefined");
    EXPECT_EQ(realm.eval("attempt(() => probe.imageAttachment(id, el, false))"), "true");
}

TEST(DomImages, ClosingTheRealmWhileDecodingLosesNothingAndDeliversNothing) {
    for (int round = 0; round < 8; ++round) {
        ImageRealm realm;
        realm.eval("for (let i = 0; i < 16; i++) { const img = new Image(); img.src = i % 2 ? 'photo-5x4.jpg' : 'red-3x2.png'; "
                   "img.onload = () => { throw new Error('delivered after close'); }; }");
        if (round % 2 == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        realm.dom().close();
        EXPECT_FALSE(realm.dom().isOpen());
        (void)realm.realm->pumpFrame();
        EXPECT_EQ(realm.dom().resourceSnapshot(), DomCoreResourceSnapshot{});
        EXPECT_EQ(realm.dom().control().rasterLedger->charged(detail::RasterChargeKind::DecodedImages), 0U);
    }
}

TEST(DomImages, RevokedSourcesAreDecodedAgain) {
    ImageRealm realm;
    (void)realm.run("const a = new Image(); const p = settle(a, 'a'); a.src = 'red-3x2.png'; await p;");
    EXPECT_EQ(*realm.fixtures.requests, 1);
    realm.dom().invalidateImageSource(std::string(kOrigin) + "red-3x2.png");
    EXPECT_EQ(realm.dom().resourceSnapshot().decodedImageCacheCharge, 0U);
    (void)realm.run("const b = new Image(); const p = settle(b, 'b'); b.src = 'red-3x2.png'; await p;");
    EXPECT_EQ(*realm.fixtures.requests, 2);
}

TEST(DomImages, PageHideRejectsPendingDecodes) {
    ImageRealm realm;
    realm.eval("globalThis.pending = new Image(); pending.src = 'photo-5x4.jpg'; globalThis.outcome = '';"
               "pending.decode().then(() => { outcome = 'resolved'; }, (e) => { outcome = e.name; });");
    (void)realm.dom().callHook("dispatchPageHide", {});
    realm.pumpUntil("outcome !== ''");
    EXPECT_EQ(realm.eval("outcome"), "EncodingError");
}

// A CSS background image is acquired by paint, decoded, and drawn from the next display list on.
TEST(DomImages, BackgroundImagesReachTheDisplayListOnceDecoded) {
    ImageRealm realm;
    realm.eval("document.head.innerHTML = '<style>#tile { width: 30px; height: 20px; background-image: url(red-3x2.png) }</style>';"
               "document.body.innerHTML = '<div id=tile></div>';");
    const auto backgroundItem = [&]() -> const DisplayItem* {
        const DisplayList& list = realm.dom().buildDisplayList();
        for (const DisplayItem& item : list.items) {
            if (item.kind == DisplayItemKind::BackgroundImage) return &item;
        }
        return nullptr;
    };
    const DisplayItem* first = backgroundItem();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->image, nullptr); // still decoding
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!realm.dom().displayListDirty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), guard)
            << realm.diagnosticText() << realm.dom().resourceSnapshot().decodedImageCacheCharge << " requests "
            << *realm.fixtures.requests;
        (void)realm.realm->pumpFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const DisplayItem* drawn = backgroundItem();
    ASSERT_NE(drawn, nullptr);
    ASSERT_NE(drawn->image, nullptr);
    EXPECT_EQ(drawn->image->width, 3U);
    EXPECT_EQ(drawn->image->height, 2U);
    EXPECT_EQ(*realm.fixtures.requests, 1);
    // The element holds its background: the pixels are not evictable while it is shown.
    const DomCoreResourceSnapshot snapshot = realm.dom().resourceSnapshot();
    EXPECT_EQ(snapshot.decodedImageCacheCharge, 24U);
    std::lock_guard lock(realm.dom().control().mutex);
    EXPECT_TRUE(realm.dom().control().images.unused.empty());
}

// Removed elements give their backgrounds back, so the pixels become evictable again.
TEST(DomImages, RemovedElementsLetGoOfTheirBackgrounds) {
    ImageRealm realm;
    realm.eval("document.head.innerHTML = '<style>.tile { width: 8px; height: 8px; background-image: url(red-3x2.png) }</style>';"
               "for (let i = 0; i < 300; i++) document.body.appendChild(document.createElement('div')).className = 'tile';");
    (void)realm.dom().buildDisplayList();
    realm.pumpUntil("true");
    const auto holders = [&] {
        std::lock_guard lock(realm.dom().control().mutex);
        return realm.dom().control().images.cache.at(std::string(kOrigin) + "red-3x2.png").holders;
    };
    EXPECT_EQ(holders(), 300U);
    realm.eval("document.body.textContent = '';");
    (void)realm.dom().callHook("refreshBackgroundImageReferences", {});
    EXPECT_EQ(holders(), 0U);
}

// The host reads an element's record on the realm's thread only: its load generation and pixels,
// and for an SVG source the metadata and variant of the current load.
TEST(DomImages, ImageStateIsReadOnTheOwnerThread) {
    DomCoreOptions options;
    options.privateSvgImageSources = true;
    ImageRealm realm(33554432, std::move(options));
    (void)realm.run("globalThis.img = new Image(); let p = settle(img, 'img'); img.src = 'red-3x2.png'; await p;\n"
                    "globalThis.svg = new Image(); p = settle(svg, 'svg'); svg.src = 'sized-40x20.svg'; await p;");
    const js_runtime::ValueHandle img = realm.realm->evaluate("img", "test.js");
    const js_runtime::ValueHandle svg = realm.realm->evaluate("svg", "test.js");
    const ImageElementState raster = realm.dom().imageState(img);
    EXPECT_GE(raster.loadGeneration, 1U);
    ASSERT_TRUE(raster.image);
    EXPECT_EQ(raster.image->width, 3U);
    EXPECT_FALSE(raster.hasSvgMetadata);
    EXPECT_EQ(raster.svgVariant, 0U);
    const ImageElementState vector = realm.dom().imageState(svg);
    EXPECT_TRUE(vector.hasSvgMetadata);
    EXPECT_EQ(vector.svgNaturalWidth, 40.0);
    EXPECT_EQ(vector.svgNaturalHeight, 20.0);
    EXPECT_FALSE(vector.svgMetadataFlag);
    EXPECT_NE(vector.svgVariant, 0U);
    // A new load of the element leaves nothing of the SVG behind.
    realm.eval("svg.src = 'red-3x2.png';");
    const ImageElementState reloaded = realm.dom().imageState(svg);
    EXPECT_GT(reloaded.loadGeneration, vector.loadGeneration);
    EXPECT_FALSE(reloaded.hasSvgMetadata);
    EXPECT_EQ(reloaded.svgVariant, 0U);
    {
        // SVG documents are not kept once nothing holds them.
        std::lock_guard lock(realm.dom().control().mutex);
        EXPECT_FALSE(realm.dom().control().images.cache.contains(std::string(kOrigin) + "sized-40x20.svg"));
    }
    // Anything that is no registered image element reads as zeros.
    const ImageElementState none = realm.dom().imageState(realm.realm->evaluate("document.body", "test.js"));
    EXPECT_EQ(none.loadGeneration, 0U);
    EXPECT_FALSE(none.image);
    std::string message;
    const DomCoreRealmState& dom = realm.dom();
    std::thread([&] {
        try {
            (void)dom.imageState(img);
        } catch (const std::logic_error& error) {
            message = error.what();
        }
    }).join();
    EXPECT_EQ(message, "Image state must be read on the realm owner thread");
    realm.dom().close();
    EXPECT_EQ(realm.dom().imageState(img).loadGeneration, 0U);
}

// Images leaving the document give back their hold on the pixels, so the cache may evict them;
// returning takes it again, loading evicted pixels anew without a second load event. A load still
// in flight while its element is out of the document goes on.
TEST(DomImages, ImagesLeavingAndReenteringTheDocumentReleaseAndReacquireTheirPixels) {
    ImageRealm realm(100); // red 3x2 is 24 bytes, the photo 80
    const std::string red = std::string(kOrigin) + "red-3x2.png";
    const auto entryState = [&](const std::string& url) {
        std::lock_guard lock(realm.dom().control().mutex);
        const auto found = realm.dom().control().images.cache.find(url);
        if (found == realm.dom().control().images.cache.end()) return std::string("none");
        return std::to_string(found->second.holders) + (found->second.image ? " decoded" : " empty");
    };
    nlohmann::json log = realm.run("globalThis.img = new Image(); watch(img, 'img'); const p = settle(img, 'first');\n"
                                   "img.src = 'red-3x2.png'; document.body.appendChild(img); await p;");
    EXPECT_EQ(entryState(red), "1 decoded");
    realm.eval("img.remove();");
    EXPECT_EQ(entryState(red), "0 decoded");
    realm.eval("document.body.append(img);");
    EXPECT_EQ(entryState(red), "1 decoded");
    EXPECT_EQ(*realm.fixtures.requests, 1);

    // Out of the document, its pixels make way for another picture; back in, they are loaded again.
    realm.eval("img.remove();");
    log = realm.run("globalThis.other = new Image(); const p = settle(other, 'photo'); other.src = 'photo-5x4.jpg'; await p;");
    EXPECT_EQ(log, nlohmann::json::parse(R"(["photo load complete=true natural=5x4 true"])"));
    EXPECT_EQ(entryState(red), "0 empty");
    realm.eval("other.removeAttribute('src'); document.body.append(img);");
    realm.pumpUntil("true");
    log = realm.run("await sentinel(); log('img', describe(img));");
    EXPECT_EQ(log, nlohmann::json::parse(R"(["sentinel load complete=true natural=2x2 true", "img complete=true natural=3x2"])"));
    EXPECT_EQ(*realm.fixtures.requests, 4);
    EXPECT_EQ(entryState(red), "1 decoded");

    // A load started out of the document ends there, and its element holds the pixels once inside.
    // The elements counted are kept reachable: a collection releases a collected element's hold.
    log = realm.run("globalThis.late = new Image(); const p = settle(late, 'late'); late.src = 'green-2x2.png';\n"
                    "document.body.append(late); late.remove(); await p; document.body.append(late);");
    EXPECT_EQ(log, nlohmann::json::parse(R"(["late load complete=true natural=2x2 true"])"));
    const std::string green = std::string(kOrigin) + "green-2x2.png";
    const auto collectUntil = [&](const std::string& state) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (entryState(green) != state && std::chrono::steady_clock::now() < deadline) {
            realm.eval("gc()");
            (void)realm.realm->pumpFrame();
        }
        return entryState(green);
    };
    // The sentinel's element is unreachable: once collected, only the late image holds the pixels.
    EXPECT_EQ(collectUntil("1 decoded"), "1 decoded");
    realm.eval("gc()");
    for (int i = 0; i < 5; ++i) (void)realm.realm->pumpFrame();
    EXPECT_EQ(entryState(green), "1 decoded");
}

// An animated image on the page plays on the decode thread from its first paint: the display list
// shows its frames in turn, each the decoder's own; the element's record, which canvas draws read,
// keeps the first frame; the cache charges the decoder's canvases beside the frame.
TEST(DomImages, AnAnimatedImageOnThePagePlaysItsFramesAndItsRecordKeepsTheFirst) {
    ImageRealm realm;
    const nlohmann::json log = realm.run("globalThis.img = new Image(); const p = settle(img, 'img');\n"
                                         "img.src = 'animated-4x3.gif'; document.body.appendChild(img); await p;");
    EXPECT_EQ(log, nlohmann::json::parse(R"(["img load complete=true natural=4x3 true"])"));
    auto decoder = image_loader::AnimatedImage::open(
        std::make_shared<const std::vector<std::byte>>(readBytes(kRecordDir / "fixtures" / "animated-4x3.gif")), 1 << 20);
    ASSERT_TRUE(decoder) << decoder.error();
    ASSERT_EQ((*decoder)->frameCount(), 2U);
    const auto frameBytes = [&](std::size_t index) { return (*decoder)->frame(index)->pixels; };
    const auto shownPixels = [&]() -> std::vector<std::byte> {
        const DisplayList& list = realm.dom().buildDisplayList();
        for (const DisplayItem& item : list.items) {
            if (item.kind == DisplayItemKind::Image && item.image) return item.image->pixels;
        }
        return {};
    };
    ASSERT_EQ(shownPixels(), frameBytes(0));
    // Both frames come round twice (each shows for 100 ms).
    std::vector<std::vector<std::byte>> seen{frameBytes(0)};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.size() < 5) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << realm.diagnosticText();
        (void)realm.realm->pumpFrame();
        if (realm.dom().displayListDirty()) {
            std::vector<std::byte> shown = shownPixels();
            if (shown != seen.back()) seen.push_back(std::move(shown));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], frameBytes(i % 2)) << "change " << i;
    std::lock_guard lock(realm.dom().control().mutex);
    const auto& entry = realm.dom().control().images.cache.at(std::string(kOrigin) + "animated-4x3.gif");
    ASSERT_TRUE(entry.image);
    EXPECT_EQ(entry.image->pixels, frameBytes(0));
    EXPECT_EQ(entry.chargedBytes, 3U * 4 * 3 * 4);
}

// A bitmap keeps its pixels charged to the decoded-image counter until it is closed; a copy of a
// bitmap is charged on its own and outlives its source.
TEST(DomImageBitmaps, BitmapsAreChargedUntilClosed) {
    ImageRealm realm;
    (void)realm.run("const img = new Image(); const p = settle(img, 'img'); img.src = 'red-3x2.png'; await p;\n"
                    "globalThis.a = await createImageBitmap(img); globalThis.b = await createImageBitmap(a);");
    using Figures = std::pair<std::uint64_t, std::uint64_t>;
    const auto figures = [&] {
        const DomCoreResourceSnapshot snapshot = realm.dom().resourceSnapshot();
        return std::pair(snapshot.decodedImageSources, snapshot.decodedImageCacheCharge);
    };
    EXPECT_EQ(figures(), Figures(2, 24 + 24 + 24));
    realm.eval("a.close(); a.close();");
    EXPECT_EQ(figures(), Figures(1, 24 + 24));
    EXPECT_EQ(realm.eval("`${b.width}x${b.height}`"), "3x2");
    realm.eval("b.close();");
    EXPECT_EQ(figures(), Figures(0, 24));
}

// The decode native over a record of its own: [bitmap, promise] at once, the record empty while
// decoding; the bitmap task fills it with pixels charged to the memory ledger's CPU-pixel category,
// or erases it and rejects with the decoder's reason, or finds it closed.
TEST(DomImageBitmaps, DecodedBitmapsSettleTheirPromisesFromTheirRecords) {
    ImageRealm realm;
    js_runtime::Realm& r = *realm.realm;
    const auto control = probeRecord(r, "(weak) => weak.deref()");
    control->imageDecodeQueue->close();
    control->decodedImageBudgetBytes = 16777216;
    control->memoryLedger = std::make_shared<canvas_cmd::RealmMemoryLedger>(805306368, 201326592, 201326592);
    control->imageDecodeQueue = std::make_shared<detail::ImageDecodeQueue>(control, false, detail::deliverDecodeResult);
    const auto bytesOf = [](const std::string& name) {
        const std::string text = readText(kRecordDir / "fixtures" / name);
        std::string list;
        for (const char c : text) list += std::to_string(static_cast<unsigned char>(c)) + ",";
        return "new Uint8Array([" + list + "]).buffer";
    };
    realm.eval("globalThis.outcomes = {}; globalThis.proto = {};"
               "globalThis.decode = (label, buffer) => { const [bitmap, promise] = probe.imageBitmapDecode(buffer, proto);"
               "  promise.then((size) => { outcomes[label] = 'resolved ' + size.join('x'); },"
               "    (e) => { outcomes[label] = 'rejected ' + e.name + ': ' + e.message; }); return bitmap; };"
               "globalThis.green = () => " + bytesOf("green-2x2.png") + ";"
               "globalThis.gif = " + bytesOf("animated-4x3.gif") + ";");
    const auto records = [&] {
        std::lock_guard lock(control->mutex);
        std::size_t empty = 0;
        for (const auto& [id, record] : control->images.sources) empty += record.kind == 1 && !record.image;
        return std::pair(control->images.sources.size(), empty);
    };
    const auto cpuPixels = [&] { return control->memoryLedger->figures().categories[1]; };
    realm.eval("globalThis.kept = decode('green', green());"
               "probe.imageBitmapClose(decode('closed', green()));"
               "decode('empty', new ArrayBuffer(0)); decode('garbage', new Uint8Array([1, 2, 3, 4]).buffer);"
               "decode('animated', gif); decode('view', new Uint8Array(green(), 0));");
    using Records = std::pair<std::size_t, std::size_t>;
    EXPECT_EQ(records(), Records(5, 5)); // the closed one went at once
    realm.pumpUntil("Object.keys(outcomes).length === 6");
    if (::testing::Test::HasFatalFailure()) return;
    const struct {
        const char* label;
        const char* outcome;
    } cases[] = {
        {"green", "resolved 2x2"},
        {"view", "resolved 2x2"},
        {"closed", "rejected InvalidStateError: The ImageBitmap was closed before its source finished decoding"},
        {"empty", "rejected InvalidStateError: createImageBitmap source has no bytes"},
        {"animated", "resolved 4x3"}, // its first frame
    };
    for (const auto& c : cases) {
        EXPECT_EQ(realm.eval(std::string("outcomes['") + c.label + "']"), c.outcome) << c.label;
    }
    EXPECT_TRUE(realm.eval("outcomes.garbage").starts_with("rejected InvalidStateError: ")) << realm.eval("outcomes.garbage");
    // Failures leave no record; the two green ones hold 2 x 2 x 4 bytes each, the GIF's first
    // frame 4 x 3 x 4.
    EXPECT_EQ(records(), Records(3, 0));
    EXPECT_EQ(cpuPixels(), 80U);
    realm.eval("probe.imageBitmapClose(kept);");
    EXPECT_EQ(records().first, 2U);
    EXPECT_EQ(cpuPixels(), 64U);
    const auto attempt = [&](const std::string& call) {
        return realm.eval("(() => { try { return String(" + call + "); } catch (e) { return e.name + ': ' + e.message; } })()");
    };
    EXPECT_EQ(attempt("probe.imageBitmapDecode(5, proto)"), "TypeError: ImageBitmap decode requires a buffer and a prototype");
    EXPECT_EQ(attempt("probe.imageBitmapDecode(green())"), "TypeError: ImageBitmap decode requires a buffer and a prototype");
    EXPECT_EQ(attempt("probe.imageBitmapClose({})"), "TypeError: ImageBitmap close requires a bitmap");
    // A closed queue refuses the job and leaves no record behind.
    control->imageDecodeQueue->close();
    EXPECT_EQ(attempt("probe.imageBitmapDecode(green(), proto)"), "InvalidStateError: DOM image decoder is closed");
    EXPECT_EQ(records().first, 2U);
}

// The cursor native over a record of its own: the keyword reaches the host at once; candidates
// decode on the decode thread through the cache and the first one the host accepts is handed over
// with its pixels and clamped hotspot; a later request makes the answers of an earlier one stale.
TEST(DomCursor, CandidatesDecodeOffTheRealmThreadAndTheLatestRequestWins) {
    ImageRealm realm;
    js_runtime::Realm& r = *realm.realm;
    struct Calls {
        std::vector<os::CursorImageDescriptor> images;
        std::vector<std::string> keywords;
        int refuseFirst = 0;
        bool refuseAll = false;
        std::mutex mutex;
        std::vector<std::thread::id> resolverThreads;
    };
    auto calls = std::make_shared<Calls>();
    auto control = std::make_shared<detail::RealmControl>();
    control->realm = &r;
    control->generation = r.generation();
    control->completionPort = r.completionPort();
    control->imageSourceResolver = [calls, inner = realm.fixtures.resolver()](std::string_view url) {
        {
            std::lock_guard lock(calls->mutex);
            calls->resolverThreads.push_back(std::this_thread::get_id());
        }
        return inner(url);
    };
    control->decodedImageBudgetBytes = 33554432; // the queue decodes within the realm's image budget
    control->imageDecodeQueue = std::make_shared<detail::ImageDecodeQueue>(control, false, detail::deliverDecodeResult);
    control->cursorImageHandler = [calls](const os::CursorImageDescriptor& cursor) {
        calls->images.push_back(cursor);
        return calls->refuseAll || calls->refuseFirst-- > 0 ? CursorApplyResult::Refused : CursorApplyResult::Applied;
    };
    control->cursorKeywordHandler = [calls](std::string_view keyword) { calls->keywords.emplace_back(keyword); };
    const std::weak_ptr<detail::RealmControl> weak = control;
    r.setGlobal("cursorApply", NativeValue(r.createNativeFunction("cursorApply", 2, [weak](const js_runtime::CallFrame& frame) {
        return *detail::imageNative("cursorApply", weak, frame);
    }, false)));
    // Pumps until no decode is in flight; the result tasks run the searches on.
    const auto settleDecodes = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            (void)r.pumpFrame();
            {
                std::lock_guard lock(control->mutex);
                if (std::ranges::none_of(control->images.cache, [](const auto& entry) { return entry.second.loading; })) {
                    return;
                }
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a cursor decode never finished";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const std::string red = std::string(kOrigin) + "red-3x2.png";
    const std::string green = std::string(kOrigin) + "green-2x2.png";
    const std::string photo = std::string(kOrigin) + "photo-5x4.jpg";
    const std::string tooWide =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAIEAAAABCAYAAAD5EM2IAAAAEUlEQVR4nGNgYPj/fxSPbAwAkKABDroFMkcAAAAASUVORK5CYII=";
    const std::string text = readText(kRecordDir / "fixtures" / "red-3x2.png");
    const auto redPixels = image_loader::decodeImage(std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()));
    ASSERT_TRUE(redPixels);
    const auto candidate = [](const std::string& url, double x = 0, double y = 0) {
        return "{ url: '" + url + "', hotspotX: " + std::to_string(x) + ", hotspotY: " + std::to_string(y) + " }";
    };

    // Disabled cursor images: only the keyword reaches the host, and nothing is decoded.
    EXPECT_EQ(realm.eval("String(cursorApply([" + candidate(red, 1, 1) + "], 'pointer'))"), "undefined");
    settleDecodes();
    EXPECT_TRUE(calls->images.empty());
    EXPECT_EQ(calls->keywords, std::vector<std::string>{"pointer"});
    EXPECT_EQ(*realm.fixtures.requests, 0);

    control->cursorImagesEnabled = true;
    // An image not decoded yet is not waited for: the keyword shows, the image follows its decode,
    // which ran on another thread.
    calls->keywords.clear();
    realm.eval("cursorApply([" + candidate(red, 1, 1) + "], 'wait')");
    EXPECT_EQ(calls->keywords, std::vector<std::string>{"wait"});
    EXPECT_TRUE(calls->images.empty());
    settleDecodes();
    ASSERT_EQ(calls->images.size(), 1U);
    {
        std::lock_guard lock(calls->mutex);
        ASSERT_EQ(calls->resolverThreads.size(), 1U);
        EXPECT_NE(calls->resolverThreads[0], std::this_thread::get_id());
    }
    // A later cursor value while the first is still decoding: only the later one is offered.
    calls->images.clear();
    realm.eval("cursorApply([" + candidate(photo) + "], 'auto'); cursorApply([" + candidate(green, 1, 1) + "], 'auto')");
    settleDecodes();
    ASSERT_EQ(calls->images.size(), 1U);
    EXPECT_EQ(calls->images[0].width, 2);
    {
        std::lock_guard lock(control->mutex);
        EXPECT_TRUE(control->images.cache.at(photo).image); // decoded all the same, and cached
    }

    struct Case {
        std::string candidates;
        int refuseFirst;
        std::vector<std::pair<int, int>> hotspots; // of every red image handed over, in order
    };
    const std::vector<Case> cases = {
        {"[" + candidate(red, 1, 1) + "]", 0, {{1, 1}}},
        {"[" + candidate(red, 40, -3) + "]", 0, {{2, 0}}},
        {"[" + candidate(red, 0.5, 1.9) + "]", 0, {{0, 1}}},
        // Too large for a cursor, not found, then one that applies.
        {"[" + candidate(tooWide) + ", " + candidate(std::string(kOrigin) + "missing.png") + ", " + candidate(red, 2, 1) + "]",
         0, {{2, 1}}},
        {"[" + candidate(std::string(kOrigin) + "broken.png") + "]", 0, {}},
        {"[" + candidate(red, 1, 0) + ", " + candidate(red, 0, 1) + "]", 1, {{1, 0}, {0, 1}}},
        {"[" + candidate(red) + "]", 1, {{0, 0}}},
        {"[]", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidates);
        calls->images.clear();
        calls->keywords.clear();
        calls->refuseFirst = c.refuseFirst;
        realm.eval("cursorApply(" + c.candidates + ", 'grab')");
        settleDecodes();
        EXPECT_EQ(calls->keywords, std::vector<std::string>{"grab"});
        ASSERT_EQ(calls->images.size(), c.hotspots.size());
        for (std::size_t i = 0; i < c.hotspots.size(); ++i) {
            EXPECT_EQ(calls->images[i].width, 3);
            EXPECT_EQ(calls->images[i].height, 2);
            EXPECT_EQ(calls->images[i].hotspot.x, c.hotspots[i].first);
            EXPECT_EQ(calls->images[i].hotspot.y, c.hotspots[i].second);
            const auto* texels = reinterpret_cast<const std::uint8_t*>(redPixels->pixels.data());
            EXPECT_EQ(calls->images[i].rgba, std::vector<std::uint8_t>(texels, texels + redPixels->pixels.size()));
        }
    }
    // Every URL was resolved once: cursor images share the decoded-image cache, and only failed
    // sources are asked for again.
    EXPECT_EQ(*realm.fixtures.requests, 3 + 2);
    // A host that shows no image cursor is offered every candidate that decodes, once.
    calls->images.clear();
    calls->refuseAll = true;
    realm.eval("cursorApply([" + candidate(red) + ", " + candidate(green) + ", " + candidate(photo) + "], 'copy')");
    settleDecodes();
    EXPECT_EQ(calls->images.size(), 3U);

    const auto attempt = [&](const std::string& call) {
        return realm.eval("try { " + call + "; 'ok' } catch (e) { e.name + ': ' + e.message }");
    };
    EXPECT_EQ(attempt("cursorApply([], 3)"), "TypeError: Cursor apply requires candidates and a keyword");
    EXPECT_EQ(attempt("cursorApply([])"), "TypeError: Cursor apply requires candidates and a keyword");
    EXPECT_EQ(attempt("cursorApply('x', 'auto')"), "TypeError: Cursor candidates must be an array");
    EXPECT_EQ(attempt("cursorApply([null], 'auto')"), "TypeError: Cursor candidate must be an object");
    EXPECT_EQ(attempt("cursorApply([{ url: 42, hotspotX: 0, hotspotY: 0 }], 'auto')"),
              "TypeError: Cursor candidate fields are invalid");
    EXPECT_EQ(attempt("cursorApply([{ url: 'a.png', x: 0, y: 0 }], 'auto')"), "TypeError: Cursor candidate fields are invalid");
    EXPECT_EQ(attempt("cursorApply([{ url: 'a.png', hotspotX: NaN, hotspotY: 0 }], 'auto')"),
              "RangeError: Cursor candidate values are invalid");
    EXPECT_EQ(attempt("cursorApply([{ url: '', hotspotX: 0, hotspotY: 0 }], 'auto')"),
              "RangeError: Cursor candidate values are invalid");
    // A closed decoder leaves the keyword and no entry loading for ever.
    control->imageDecodeQueue->close();
    calls->keywords.clear();
    EXPECT_EQ(attempt("cursorApply([" + candidate(std::string(kOrigin) + "grey-100x100.png") + "], 'help')"), "ok");
    EXPECT_EQ(calls->keywords, std::vector<std::string>{"help"});
    {
        std::lock_guard lock(control->mutex);
        EXPECT_FALSE(control->images.cache.at(std::string(kOrigin) + "grey-100x100.png").loading);
    }
    {
        std::lock_guard lock(control->mutex);
        control->open = false;
    }
    EXPECT_EQ(attempt("cursorApply([], 'auto')"), "InvalidStateError: DOM core realm is closed");
}

// The element under the mouse gives the host its cursor: its url() image with the hotspot, and
// the keyword once the style names no image.
TEST(DomCursor, TheHoveredElementsCursorReachesTheHost) {
    struct Calls {
        std::vector<os::CursorImageDescriptor> images;
        std::vector<std::string> keywords;
    };
    auto calls = std::make_shared<Calls>();
    DomCoreOptions options;
    options.cursorImagesEnabled = true;
    options.cursorImageHandler = [calls](const os::CursorImageDescriptor& cursor) {
        calls->images.push_back(cursor);
        return CursorApplyResult::Applied;
    };
    options.cursorKeywordHandler = [calls](std::string_view keyword) { calls->keywords.emplace_back(keyword); };
    options.initialViewport.width = 400;
    options.initialViewport.height = 400;
    ImageRealm realm(33554432, std::move(options));
    realm.eval("document.head.innerHTML = '<style>html { cursor: wait } body { margin: 0 }"
               " .c { width: 100px; height: 100px; cursor: url(red-3x2.png) 2 1, pointer }</style>';"
               "document.body.innerHTML = '<div class=c></div>';");
    (void)realm.dom().buildDisplayList();
    const auto moveTo = [&](int x, int y) { moveMouse(realm, x, y); };
    moveTo(10, 10);
    // The keyword shows at once, the image once decoded.
    pumpWhileNot(realm, [&] { return !calls->images.empty(); });
    ASSERT_EQ(calls->images.size(), 1U) << realm.diagnosticText();
    EXPECT_EQ(calls->images[0].width, 3);
    EXPECT_EQ(calls->images[0].height, 2);
    EXPECT_EQ(calls->images[0].hotspot, glm::ivec2(2, 1));
    EXPECT_EQ(calls->keywords, std::vector<std::string>{"pointer"});
    // Over the root element only the keyword applies.
    moveTo(10, 300);
    EXPECT_EQ(calls->keywords, (std::vector<std::string>{"pointer", "wait"}));
    // A style change under a still mouse is heard after layout.
    realm.eval("document.documentElement.style.cursor = 'grab';");
    (void)realm.dom().buildDisplayList();
    realm.dom().refreshHover();
    EXPECT_EQ(calls->keywords, (std::vector<std::string>{"pointer", "wait", "grab"}));
    EXPECT_EQ(calls->images.size(), 1U);
    // The last part is always the keyword (an unknown one stands for "default"); image parts
    // before it carry no hotspot or exactly two finite numbers, else they are dropped. The red
    // image is cached now, so an image that applies does so within the hover update.
    const struct {
        const char* cursor;
        const char* keyword;
        bool image;
        int hotspotX;
        int hotspotY;
    } cases[] = {
        {"url(red-3x2.png)", "default", false, 0, 0},
        {"Zoom-Out", "zoom-out", false, 0, 0},
        {"cell", "default", false, 0, 0},
        {"url(red-3x2.png) 1, url(red-3x2.png) 1 2 3, url(red-3x2.png) 1 x, copy", "copy", false, 0, 0},
        {"url(\\'red-3x2.png\\') 1e0 .5, cell", "default", true, 1, 0},
        {"url(red-3x2.png), not-allowed", "not-allowed", true, 0, 0},
    };
    for (const auto& c : cases) {
        const std::size_t keywords = calls->keywords.size();
        const std::size_t images = calls->images.size();
        realm.eval(std::string("document.documentElement.style.cursor = \"") + c.cursor + "\";");
        (void)realm.dom().buildDisplayList();
        realm.dom().refreshHover();
        ASSERT_EQ(calls->keywords.size(), keywords + 1) << c.cursor;
        EXPECT_EQ(calls->keywords.back(), c.keyword) << c.cursor;
        ASSERT_EQ(calls->images.size(), images + (c.image ? 1 : 0)) << c.cursor;
        if (c.image) {
            EXPECT_EQ(calls->images.back().hotspot, glm::ivec2(c.hotspotX, c.hotspotY)) << c.cursor;
        }
    }
    // The same request again is not sent.
    realm.eval("document.documentElement.style.cursor = 'copy';");
    (void)realm.dom().buildDisplayList();
    realm.dom().refreshHover();
    realm.eval("document.documentElement.style.cursor = 'copy, copy';");
    (void)realm.dom().buildDisplayList();
    realm.dom().refreshHover();
    EXPECT_EQ(calls->keywords.back(), "copy");
    EXPECT_EQ(std::count(calls->keywords.begin(), calls->keywords.end(), "copy"), 2); // the table's and this one
}

// The pixels of the current cursor candidates are never evicted: with a 100-byte budget, the
// cursor's 24-byte image keeps an 80-byte photo out until the mouse moves to another cursor.
TEST(DomCursor, TheCurrentCursorImagesAreNotEvicted) {
    auto images = std::make_shared<std::atomic<int>>(0);
    DomCoreOptions options;
    options.cursorImagesEnabled = true;
    options.cursorImageHandler = [images](const os::CursorImageDescriptor&) {
        ++*images;
        return CursorApplyResult::Applied;
    };
    options.initialViewport.width = 400;
    options.initialViewport.height = 400;
    ImageRealm realm(100, std::move(options));
    realm.eval("document.head.innerHTML = '<style>body { margin: 0 } .c { width: 100px; height: 100px;"
               " cursor: url(red-3x2.png), pointer }</style>';"
               "document.body.innerHTML = '<div class=c></div>';");
    (void)realm.dom().buildDisplayList();
    const auto moveTo = [&](int x, int y) { moveMouse(realm, x, y); };
    const std::string red = std::string(kOrigin) + "red-3x2.png";
    const auto redDecoded = [&] {
        std::lock_guard lock(realm.dom().control().mutex);
        const auto found = realm.dom().control().images.cache.find(red);
        return found != realm.dom().control().images.cache.end() && found->second.image != nullptr;
    };
    moveTo(10, 10);
    pumpWhileNot(realm, [&] { return *images != 0; });
    ASSERT_EQ(*images, 1);
    nlohmann::json log = realm.run("globalThis.a = new Image(); const p = settle(a, 'a'); a.src = 'photo-5x4.jpg'; await p;");
    EXPECT_EQ(log, nlohmann::json::parse(R"(["a error complete=true natural=0x0 true"])"));
    EXPECT_TRUE(redDecoded());
    // Over the page's root the cursor names no image: the red pixels may go.
    moveTo(10, 300);
    log = realm.run("a.removeAttribute('src'); const b = new Image(); const p = settle(b, 'b'); b.src = 'photo-5x4.jpg'; await p;");
    EXPECT_EQ(log, nlohmann::json::parse(R"(["b load complete=true natural=5x4 true"])"));
    EXPECT_FALSE(redDecoded());
}

TEST(RasterLedger, OnlyRasterKindsMayBeReserved) {
    detail::RasterLedger ledger;
    ledger.reserve(detail::RasterChargeKind::SvgRasters, 10);
    ledger.reserve(detail::RasterChargeKind::CanvasRasters, 20);
    for (auto kind : {detail::RasterChargeKind::DecodedImages, detail::RasterChargeKind::Reserved}) {
        try {
            ledger.reserve(kind, 1);
            FAIL() << "reserved kind " << int(kind);
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "Invalid raster charge kind");
        }
    }
    EXPECT_EQ(ledger.charged(detail::RasterChargeKind::SvgRasters), 10U);
    EXPECT_EQ(ledger.charged(detail::RasterChargeKind::CanvasRasters), 20U);
    ledger.addDecoded(5);
    EXPECT_EQ(ledger.resetDecoded(), 5U);
    EXPECT_EQ(ledger.charged(detail::RasterChargeKind::DecodedImages), 0U);
}

TEST(CanvasExecutorOptions, ARealmConnectsToAGivenExecutorAndClosesItsClient) {
    DomCoreOptions options;
    const auto executor = canvas_cmd::Executor::create();
    options.canvasExecutor = executor;
    ImageRealm realm(33554432, std::move(options));
    const auto ledger = realm.dom().memoryLedger();
    ASSERT_NE(ledger, nullptr);
    const canvas_cmd::MemoryLedgerFigures figures = ledger->figures();
    EXPECT_EQ(figures.limit, 805306368U);
    EXPECT_EQ(figures.secondLimit, 201326592U);
    EXPECT_EQ(figures.thirdLimit, 201326592U);
    EXPECT_EQ(realm.dom().control().rasterLedger->memoryLedger, ledger);
    const auto client = realm.dom().canvasClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(executor->openClients(), 1U);
    realm.dom().close();
    EXPECT_TRUE(client->closed());
    EXPECT_EQ(realm.dom().canvasClient(), nullptr);
}

TEST(CanvasExecutorOptions, WithoutExecutorOrFactoryARealmHasNoClient) {
    ImageRealm realm;
    EXPECT_EQ(realm.module->lazyCanvasExecutor(), nullptr);
    EXPECT_EQ(realm.dom().canvasClient(), nullptr);
    EXPECT_NE(realm.dom().memoryLedger(), nullptr);
}

TEST(CanvasExecutorOptions, TheLazyExecutorIsBuiltOnceAFactorySucceeds) {
    int calls = 0;
    DomCoreOptions options;
    options.canvasExecutorFactory = [&calls]() -> std::shared_ptr<canvas_cmd::Executor> {
        if (++calls == 1) {
            throw std::runtime_error("no device yet");
        }
        return canvas_cmd::Executor::create();
    };
    ImageRealm first(33554432, std::move(options));
    const auto& lazy = first.module->lazyCanvasExecutor();
    ASSERT_NE(lazy, nullptr);
    EXPECT_EQ(first.dom().canvasClient(), nullptr); // a realm never builds the executor itself
    EXPECT_EQ(lazy->get(), nullptr);
    const auto built = lazy->get();
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(lazy->get(), built);
    EXPECT_EQ(calls, 2);
    // A realm installed after the build connects at once.
    js_runtime::RealmOptions realmOptions;
    realmOptions.name = "second";
    auto second = first.runtime->createRealm(std::move(realmOptions));
    auto& dom = second->hostModuleState<DomCoreRealmState>(second->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    EXPECT_NE(dom.canvasClient(), nullptr);
    EXPECT_EQ(built->openClients(), 1U);
}

TEST(CanvasExecutorOptions, AReentrantBuildGetsNothingAndConcurrentCallersShareOneBuild) {
    std::atomic<int> calls = 0;
    std::shared_ptr<DomCoreHostModule::LazyCanvasExecutor> lazy;
    std::shared_ptr<canvas_cmd::Executor> reentrant = canvas_cmd::Executor::create();
    lazy = std::make_shared<DomCoreHostModule::LazyCanvasExecutor>([&]() {
        ++calls;
        reentrant = lazy->get(); // the building thread asking again
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return canvas_cmd::Executor::create();
    });
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<canvas_cmd::Executor>> seen(6);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = lazy->get(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(reentrant, nullptr);
    for (const auto& executor : seen) {
        EXPECT_NE(executor, nullptr);
        EXPECT_EQ(executor, seen[0]);
    }
}

} // namespace
} // namespace tovarin::dom_core
