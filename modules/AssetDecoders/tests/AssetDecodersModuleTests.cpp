// The global's shape and the ktx2 argument refusals, in a realm of the module.

#include "AssetDecodersTestRealm.h"
#include "ktxcpu/KtxTestFiles.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/details/os.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace tovarin::asset_decoders::testing {
namespace {

TEST(AssetDecodersModule, TheGlobalCarriesItsVersionAndFunctions) {
    AssetDecodersTestRealm realm;
    EXPECT_EQ(realm.run("[D.version, Object.keys(D).join('/'), Object.keys(M).join('/'), "
                        "M.decodeInto.name, M.decodeInto.length, M.decodeToBuffer.name, M.decodeToBuffer.length, "
                        "D.ktx2.transcode.name, D.ktx2.transcode.length, Object.keys(D.ktx2).join('/'), "
                        "D.ktx2.transcodeAsync.name, D.ktx2.transcodeAsync.length].join()"),
              "1,version/meshopt/ktx2,decodeInto/decodeToBuffer,decodeInto,6,decodeToBuffer,5,transcode,4,"
              "transcode/transcodeAsync,transcodeAsync,4");
}

TEST(AssetDecodersModule, TranscodeRefusesWhatIsNoPayload) {
    AssetDecodersTestRealm realm;
    realm.run("var detached = new ArrayBuffer(8); structuredClone(detached, {transfer: [detached]}); 0");
    const std::string p = "TypeError: AssetDecoders.ktx2: INVALID_ARGUMENT: ";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"D.ktx2.transcode()", p + "the native transcoder needs the KTX2 payload"},
        {"D.ktx2.transcode(undefined)", p + "the KTX2 payload must be an ArrayBuffer or a view over one"},
        {"D.ktx2.transcode('ktx')", p + "the KTX2 payload must be an ArrayBuffer or a view over one"},
        {"D.ktx2.transcode(function () {})", p + "the KTX2 payload must be an ArrayBuffer or a view over one"},
        {"D.ktx2.transcode({})", p + "the KTX2 payload cannot be read: Expected an ArrayBuffer or ArrayBufferView"},
        {"D.ktx2.transcode(detached)", p + "the KTX2 payload cannot be read: ArrayBuffer is detached"},
        {"D.ktx2.transcode(new ArrayBuffer(0))", "Error: AssetDecoders.ktx2: TRANSCODE_FAILED: Empty KTX payload"},
        {"D.ktx2.transcode(new Uint8Array(16))", "Error: AssetDecoders.ktx2: TRANSCODE_FAILED: KTX_UNKNOWN_FILE_FORMAT"},
    };
    expectErrors(realm, cases);
}

// An ASTC HDR cube map of 6x6 blocks, 10x10 with two levels, stated as sRGB with premultiplied alpha.
std::vector<std::uint8_t> cubeFile() {
    ktxcpu::testing::Ktx2Layout layout;
    layout.vkFormat = 1000066007;
    layout.width = layout.height = 10;
    layout.faces = 6;
    layout.colorModel = 162;
    layout.blockWidth = layout.blockHeight = 6;
    layout.transfer = 2;
    layout.flags = 1;
    layout.levels = {std::vector<std::uint8_t>(6 * 4 * 16), std::vector<std::uint8_t>(6 * 1 * 16)};
    return ktxcpu::testing::makeKtx2(layout);
}

TEST(AssetDecodersModule, TranscodeHandsEveryImageToScriptAndLogsOnce) {
    AssetDecodersTestRealm realm;
    std::vector<std::uint8_t> padded(7, 0xEE);
    const auto file = cubeFile();
    padded.insert(padded.end(), file.begin(), file.end());
    padded.resize(padded.size() + 5, 0xEE);
    realm.setBytes("padded", padded);
    std::ostringstream log;
    auto previous = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    logger->set_pattern("%v");
    spdlog::set_default_logger(logger);
    // A window of a larger buffer transcodes only the window; the flags follow script truthiness.
    const std::string shape = realm.run(
        "var r = D.ktx2.transcode(new Uint8Array(padded, 7, " + std::to_string(file.size()) + "), 0, '', undefined); "
        "[r.format, r.baseWidth, r.baseHeight, r.numLevels, r.numFaces, r.images.length, r.srgb, r.premultipliedAlpha, "
        "Object.keys(r).join('/'), Object.keys(r.images[0]).join('/'), "
        "r.images.map(function (i) { return i.level + ':' + i.face + ':' + i.width + 'x' + i.height + ':' + i.bytes.byteLength; }).join(' ')].join()");
    spdlog::set_default_logger(previous);
    EXPECT_EQ(shape, "RGBA16F,10,10,2,6,12,true,true,format/baseWidth/baseHeight/numLevels/numFaces/images/srgb/premultipliedAlpha,"
                     "level/face/width/height/bytes,"
                     "0:0:10x10:800 0:1:10x10:800 0:2:10x10:800 0:3:10x10:800 0:4:10x10:800 0:5:10x10:800 "
                     "1:0:5x5:200 1:1:5x5:200 1:2:5x5:200 1:3:5x5:200 1:4:5x5:200 1:5:5x5:200");
    std::vector<std::string> lines;
    std::istringstream in(log.str());
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("KTX2", 0) == 0) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 1u) << log.str();
    EXPECT_EQ(lines[0].rfind("KTX2 native transcode | format=RGBA16F 10x10 levels=2 faces=6 bytes=6000 astcCalls=12 duration_us=", 0), 0u)
        << lines[0];
}

TEST(AssetDecodersModule, TranscodeFailuresAreErrorsWithTheTranscodersText) {
    AssetDecodersTestRealm realm;
    auto file = cubeFile();
    ktxcpu::testing::put32(file, 32, 3); // three array layers
    realm.setBytes("layered", file);
    ktxcpu::testing::Ktx2Layout basis;
    basis.colorModel = 163; // ETC1S, yet without its supercompression
    basis.levels = {std::vector<std::uint8_t>(16)};
    realm.setBytes("basis", ktxcpu::testing::makeKtx2(basis));
    EXPECT_EQ(realm.error("D.ktx2.transcode(layered)"),
              "Error: AssetDecoders.ktx2: TRANSCODE_FAILED: KTX array textures are not supported: 3 layers, and only layer 0 would be decoded");
#ifdef TOVARIN_HAS_BASISU
    const std::string code = "KTX_TRANSCODE_FAILED";
#else
    const std::string code = "KTX_LIBRARY_NOT_LINKED";
#endif
    EXPECT_EQ(realm.error("D.ktx2.transcode(basis, 1, 'yes', {})"),
              "Error: AssetDecoders.ktx2: TRANSCODE_FAILED: Transcode to KTX_TTF_BC7_RGBA failed: " + code);
    EXPECT_EQ(realm.error("D.ktx2.transcode(basis, 0, 0, 1)"),
              "Error: AssetDecoders.ktx2: TRANSCODE_FAILED: Transcode to KTX_TTF_ETC failed: " + code);
}

// The settled outcome of the promise script variable `name` holds (through settle()), waiting for
// the realm's completions up to a bound far past any transcode here.
std::string settledOutcome(AssetDecodersTestRealm& realm, const std::string& name) {
    const std::string probe = "'error' in " + name + " ? " + name + ".error : ('value' in " + name +
                              " ? 'resolved' : 'pending')";
    for (int i = 0; i < 2000; ++i) {
        realm.realm().drainMailbox();
        realm.realm().drainMicrotasks();
        const std::string outcome = realm.run(probe);
        if (outcome != "pending") return outcome;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "pending";
}

// transcodeAsync gives what transcode gives, or rejects with what it throws; the transcode runs
// on a thread other than the realm's (the log line names the thread).
TEST(AssetDecodersModule, TranscodeAsyncSettlesWithWhatTranscodeGivesFromAnotherThread) {
    AssetDecodersTestRealm realm;
    realm.setBytes("cube", cubeFile());
    auto layered = cubeFile();
    ktxcpu::testing::put32(layered, 32, 3); // three array layers
    realm.setBytes("layered", layered);
    realm.run("function summary(r) { return [r.format, r.baseWidth, r.baseHeight, r.numLevels, r.numFaces, r.srgb, "
              "r.premultipliedAlpha, r.images.map(function (i) { return i.level + ':' + i.face + ':' + i.width + 'x' + "
              "i.height + ':' + hex(i.bytes); }).join(' ')].join(); } 0");
    std::ostringstream log;
    auto previous = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    logger->set_pattern("%t %v");
    spdlog::set_default_logger(logger);
    const std::string sync = realm.run("summary(D.ktx2.transcode(cube, 0, 1, 0))");
    realm.run("var async = settle(D.ktx2.transcodeAsync(cube, 0, 1, 0).then(summary)); 0");
    const std::string outcome = settledOutcome(realm, "async");
    spdlog::set_default_logger(previous);
    ASSERT_EQ(outcome, "resolved");
    EXPECT_EQ(realm.run("async.value"), sync);
    std::vector<std::string> threads;
    std::istringstream in(log.str());
    for (std::string line; std::getline(in, line);) {
        if (line.find(" KTX2 native transcode") != std::string::npos) threads.push_back(line.substr(0, line.find(' ')));
    }
    ASSERT_EQ(threads.size(), 2u) << log.str();
    EXPECT_EQ(threads[0], std::to_string(spdlog::details::os::thread_id()));
    EXPECT_NE(threads[1], threads[0]);
    for (const auto& [payload, expected] : std::vector<std::pair<std::string, std::string>>{
             {"layered", "Error: AssetDecoders.ktx2: TRANSCODE_FAILED: KTX array textures are not supported: 3 layers, "
                         "and only layer 0 would be decoded"},
             {"new ArrayBuffer(0)", "Error: AssetDecoders.ktx2: TRANSCODE_FAILED: Empty KTX payload"},
             {"'ktx'", "TypeError: AssetDecoders.ktx2: INVALID_ARGUMENT: the KTX2 payload must be an ArrayBuffer or a view over one"}}) {
        realm.run("var failed = settle(D.ktx2.transcodeAsync(" + payload + ")); 0");
        EXPECT_EQ(settledOutcome(realm, "failed"), expected) << payload;
    }
}

// A realm closed while its transcode runs or waits ends without running what waits.
TEST(AssetDecodersModule, ARealmClosesWithTranscodesQueued) {
    auto realm = std::make_unique<AssetDecodersTestRealm>();
    realm->setBytes("cube", cubeFile());
    realm->run("for (var i = 0; i < 8; i++) D.ktx2.transcodeAsync(cube); 0");
    realm.reset();
}

#ifdef TOVARIN_HAS_BASISU
// A UASTC texture stated as sRGB reaches script in each block family with its colour space.
TEST(AssetDecodersModule, BasisTexturesKeepTheirColourSpace) {
    AssetDecodersTestRealm realm;
    ktxcpu::testing::Ktx2Layout uastc;
    uastc.colorModel = 166;
    uastc.transfer = 2;
    uastc.width = uastc.height = 8;
    uastc.levels = {std::vector<std::uint8_t>(4 * 16), std::vector<std::uint8_t>(16), std::vector<std::uint8_t>(16),
                    std::vector<std::uint8_t>(16)};
    realm.setBytes("uastc", ktxcpu::testing::makeKtx2(uastc));
    EXPECT_EQ(realm.run("[[1, 0, 0], [0, 1, 0], [0, 0, 1], [0, 0, 0]].map(function (f) { "
                        "var r = D.ktx2.transcode(uastc, f[0], f[1], f[2]); "
                        "return r.format + ' ' + r.srgb + ' ' + r.images.map(function (i) { return i.bytes.byteLength; }).join('/'); }).join(', ')"),
              "BC7_RGBA_UNorm true 64/16/16/16, BC3_RGBA_UNorm true 64/16/16/16, ETC2_RGB8_UNorm true 32/8/8/8, "
              "RGBA8_UNorm true 256/64/16/4");
    // With alpha, the ETC family gives ETC2 blocks with EAC alpha.
    uastc.channelType = 3;
    uastc.transfer = 1;
    realm.setBytes("alpha", ktxcpu::testing::makeKtx2(uastc));
    EXPECT_EQ(realm.run("var a = D.ktx2.transcode(alpha, 0, 1, 1); a.format + ' ' + a.srgb + ' ' + a.images[0].bytes.byteLength"),
              "ETC2_RGBA8_UNorm false 64");
}
#endif

} // namespace
} // namespace tovarin::asset_decoders::testing
