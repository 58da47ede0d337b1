// The three.js shim on the module: meshopt buffers through GLTFLoader's decoder shape, and KTX2
// textures in the constants of the three build the tests fetch (read from its source).

#include "AssetDecodersTestRealm.h"
#include "ktxcpu/KtxTestFiles.h"

#include <meshoptimizer.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace tovarin::asset_decoders::testing {
namespace {

// Runs the shim script in a JavaScript test realm and checks its output against bytes made in C++
// and constants cut from three's source. The shim must be loaded and the THREE object defined
// before the decode calls that use them. Vertex bytes go through meshoptimizer's encoder and back
// through the shim, while small KTX2 files go in as buffers and come out as texture objects whose
// fields are compared. A file that cannot be opened reads as an empty string, so the test looks
// for three's core first and skips without it.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `var THREE = {...}` holding three's own values of the constants the shim maps to.
std::string threeConstants() {
    const std::string core = readFile(TOVARIN_THREE_CORE);
    std::string out = "var THREE = {";
    for (const char* name : {"RGBAFormat", "UnsignedByteType", "HalfFloatType", "RGBA_BPTC_Format", "RGBA_S3TC_DXT5_Format",
                             "RGB_ETC2_Format", "RGBA_ETC2_EAC_Format", "SRGBColorSpace", "LinearSRGBColorSpace"}) {
        std::smatch match;
        // The capture keeps everything up to the semicolon, quotes included, so numbers and
        // strings alike paste into the object as JavaScript literals.
        const std::regex rule(std::string("\\nconst ") + name + " = ([^;]+);");
        // A miss does not stop the loop: the captured text is then empty and the object literal
        // will not parse, so the name logged here shows the cause.
        EXPECT_TRUE(std::regex_search(core, match, rule)) << name;
        out += std::string(name) + ": " + match[1].str() + ", ";
    }
    return out + "}; 0";
}

TEST(ThreeShim, PresentsTheModuleAsThreesDecoders) {
    if (!std::ifstream(TOVARIN_THREE_CORE)) GTEST_SKIP() << "three is not in the dependency cache: " << TOVARIN_THREE_CORE;
    AssetDecodersTestRealm realm;
    realm.run(readFile(TOVARIN_THREE_SHIM) + "\n0");
    realm.run(threeConstants());
    std::vector<std::uint8_t> vertices(48 * 8);
    for (std::size_t i = 0; i < vertices.size(); ++i) vertices[i] = static_cast<std::uint8_t>(i * 5);
    std::vector<std::uint8_t> encoded(meshopt_encodeVertexBufferBound(48, 8));
    // The bound is only an upper limit; trimming to the returned size keeps unused tail bytes out
    // of the source.
    encoded.resize(meshopt_encodeVertexBuffer(encoded.data(), encoded.size(), vertices.data(), 48, 8));
    realm.setBytes("src", encoded);
    realm.run("var got = settle(TovarinThreeDecoders.meshoptDecoder.decodeGltfBufferAsync(48, 8, new Uint8Array(src), 'ATTRIBUTES', 'NONE')); 0");
    // A failed decode puts its error text in the comparison, so the mismatch shows the reason.
    EXPECT_EQ(realm.run("got.value instanceof Uint8Array ? hex(got.value.buffer) : String(got.error)"), hex(vertices));

    ktxcpu::testing::Ktx2Layout hdr;
    hdr.vkFormat = 1000066000;
    hdr.colorModel = 162;
    hdr.blockWidth = hdr.blockHeight = 4;
    hdr.levels = {std::vector<std::uint8_t>(16)};
    realm.setBytes("hdr", ktxcpu::testing::makeKtx2(hdr));
    // With no block format offered, this file must come out as half floats in linear sRGB.
    EXPECT_EQ(realm.run("var t = TovarinThreeDecoders.transcodeKtx2(THREE, hdr, {}); "
                        "[t.format === THREE.RGBAFormat, t.type === THREE.HalfFloatType, t.colorSpace, t.mipmaps.length, "
                        "t.mipmaps[0].data instanceof Uint16Array].join()"),
              "true,true,srgb-linear,1,true");
#ifdef TOVARIN_HAS_BASISU
    ktxcpu::testing::Ktx2Layout uastc;
    uastc.colorModel = 166;
    uastc.transfer = 2;
    uastc.levels = {std::vector<std::uint8_t>(16)};
    realm.setBytes("uastc", ktxcpu::testing::makeKtx2(uastc));
    EXPECT_EQ(realm.run("var b = TovarinThreeDecoders.transcodeKtx2(THREE, uastc, {bptc: true}); "
                        "[b.format === THREE.RGBA_BPTC_Format, b.colorSpace, b.premultiplyAlpha].join()"),
              "true,srgb,false");
#endif
}

} // namespace
} // namespace tovarin::asset_decoders::testing
