#include "FixturePaths.h"
#include "ui_web/platform_fonts/FontReader.h"
#include "ui_web/text/FontStore.h"
#include "ui_web/web_fonts/FontDecode.h"

#include <gtest/gtest.h>
#include <random>

using namespace ui_web::web_fonts;

namespace {

std::string reason(const std::vector<uint8_t>& data) {
    auto result = decodeWebFont(data);
    return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "ok";
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (24 - 8 * i));
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

} // namespace

TEST(FontDecode, ContainersDecodeToTheSameFont) {
    auto ttf = fixtureBytes("SigSans-Regular.ttf");
    EXPECT_EQ(reason(ttf), "ok");
    for (auto file : {"other/SigSans-Regular.woff", "other/SigSans-Regular.woff2"}) {
        auto result = decodeWebFont(fixtureBytes(file));
        ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(result))
            << file << ": " << std::get<std::string>(result);
        const auto& sfnt = std::get<std::vector<uint8_t>>(result);
        auto face = ui_web::platform_fonts::FontFace::open(sfnt, 0);
        ASSERT_TRUE(face) << file;
        EXPECT_NE(face->glyphFor(U'A'), 0u) << file;
        EXPECT_EQ(face->preferredFamily(), "Sig Sans") << file;
    }
}

TEST(FontDecode, RefusalsNameTheirReason) {
    auto ttf = fixtureBytes("SigSans-Regular.ttf");
    std::vector<uint8_t> header12 = {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> header12none = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(reason(std::vector<uint8_t>(header12.begin(), header12.begin() + 11)),
              "encoded font budget or header");
    EXPECT_EQ(reason(header12), "short sfnt directory");
    EXPECT_EQ(reason(header12none), "invalid sfnt table count");
    std::vector<uint8_t> woff19 = {'w', 'O', 'F', 'F'};
    woff19.resize(19, 0);
    EXPECT_EQ(reason(woff19), "short WOFF");
    auto woff = fixtureBytes("other/SigSans-Regular.woff");
    put32(woff, 16, 33554433);
    EXPECT_EQ(reason(woff), "decoded font budget");
    auto ttc = fixtureBytes("other/SigColl.ttc");
    EXPECT_EQ(reason(ttc), "unsupported font container");
    std::vector<uint8_t> trueFlavour = ttf;
    trueFlavour[0] = 't', trueFlavour[1] = 'r', trueFlavour[2] = 'u', trueFlavour[3] = 'e';
    EXPECT_EQ(reason(trueFlavour), "unsupported font container");

    auto duplicate = ttf;
    std::copy(duplicate.begin() + 12, duplicate.begin() + 16, duplicate.begin() + 28); // second tag = first
    EXPECT_EQ(reason(duplicate), "duplicate sfnt table");
    auto atZero = ttf;
    put32(atZero, 12 + 8, 0);
    EXPECT_EQ(reason(atZero), "sfnt table outside font");
    auto pastEnd = ttf;
    put32(pastEnd, 12 + 12, uint32_t(ttf.size()) - get32(ttf, 12 + 8) + 1);
    EXPECT_EQ(reason(pastEnd), "sfnt table outside font");
    auto overflow = ttf;
    put32(overflow, 12 + 8, 0xFFFFFFF0u);
    put32(overflow, 12 + 12, 0x20);
    EXPECT_EQ(reason(overflow), "sfnt table overflow");
    auto badWoff = fixtureBytes("other/SigSans-Regular.woff");
    put32(badWoff, 44 + 4, 0xFFFFFF00u); // first table's offset past the data
    EXPECT_EQ(reason(badWoff), "invalid WOFF or allocation budget");
    auto badWoff2 = fixtureBytes("other/SigSans-Regular.woff2");
    badWoff2.resize(badWoff2.size() / 2);
    EXPECT_EQ(reason(badWoff2), "invalid WOFF2 or allocation budget");
    // A WOFF2 directory announcing more table data than the working budget is refused before
    // decompression.
    std::vector<uint8_t> greedy(48, 0);
    greedy[0] = 'w', greedy[1] = 'O', greedy[2] = 'F', greedy[3] = '2';
    greedy[4] = 0, greedy[5] = 1;
    greedy[13] = 2; // two tables
    for (int t = 0; t < 2; ++t) {
        greedy.push_back(1); // 'head', not transformed
        for (uint8_t b : {0x83, 0xFF, 0xFF, 0xFF, 0x7F})
            greedy.push_back(b); // about 1 GiB
    }
    greedy.resize(200, 0);
    EXPECT_EQ(reason(greedy), "invalid WOFF2 or allocation budget");
    std::vector<uint8_t> junk(100, 0x55);
    EXPECT_EQ(reason(junk), "unsupported font container");
    std::vector<uint8_t> tooBig(kMaxEncodedFontBytes + 1, 0);
    EXPECT_EQ(reason(tooBig), "encoded font budget or header");
}

// A bounded randomised run over mutated fonts (run under ASan and UBSan in CI): the decoder and
// the reader must refuse or accept, never read out of bounds.
TEST(FontDecode, MutatedFontsNeverBreakTheDecoder) {
    std::vector<std::vector<uint8_t>> seeds = {
        fixtureBytes("SigSans-Regular.ttf"), fixtureBytes("other/SigSans-Regular.woff"),
        fixtureBytes("other/SigSans-Regular.woff2"), fixtureBytes("other/SigVar.ttf")};
    std::mt19937 random(20261219);
    size_t accepted = 0;
    for (int round = 0; round < 1500; ++round) {
        auto data = seeds[size_t(round) % seeds.size()];
        int edits = 1 + int(random() % 8);
        for (int e = 0; e < edits; ++e) {
            switch (random() % 4) {
            case 0:
                data[random() % data.size()] = uint8_t(random());
                break;
            case 1:
                data.resize(12 + random() % data.size());
                break;
            case 2: {
                size_t at = 12 + random() % (data.size() > 12 ? data.size() - 12 : 1);
                if (at + 4 <= data.size())
                    put32(data, at, uint32_t(random()));
                break;
            }
            default:
                data.insert(data.begin() + long(random() % data.size()), uint8_t(random()));
            }
        }
        auto result = decodeWebFont(data);
        if (const auto* sfnt = std::get_if<std::vector<uint8_t>>(&result)) {
            ++accepted;
            ui_web::text::FontStore::faceCovers(*sfnt, 0, "Ab\xC3\xA9");
            if (auto face = ui_web::platform_fonts::FontFace::open(*sfnt, 0)) {
                face->variationAxes();
                face->familyNames();
                face->attributes();
            }
        }
    }
    EXPECT_GT(accepted, 0u);
}
