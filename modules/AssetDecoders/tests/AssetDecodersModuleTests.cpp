// The global's shape and the ktx2 argument refusals, in a realm of the module.

#include "AssetDecodersTestRealm.h"

#include <gtest/gtest.h>

namespace tovarin::asset_decoders::testing {
namespace {

TEST(AssetDecodersModule, TheGlobalCarriesItsVersionAndFunctions) {
    AssetDecodersTestRealm realm;
    EXPECT_EQ(realm.run("[D.version, Object.keys(D).join('/'), Object.keys(M).join('/'), "
                        "M.decodeInto.name, M.decodeInto.length, M.decodeToBuffer.name, M.decodeToBuffer.length, "
                        "D.ktx2.transcode.name, D.ktx2.transcode.length].join()"),
              "1,version/meshopt/ktx2,decodeInto/decodeToBuffer,decodeInto,6,decodeToBuffer,5,transcode,4");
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
    for (const auto& [source, expected] : cases) EXPECT_EQ(realm.error(source), expected) << source;
}

} // namespace
} // namespace tovarin::asset_decoders::testing
