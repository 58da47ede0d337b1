#include "ui_web/web_fonts/FaceDescriptor.h"
#include "os/Utf8.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace ui_web::web_fonts;

namespace {

std::string descriptorObject(const std::string& replace = "", const std::string& extra = "") {
    std::string fields[][2] = {{"id", "\"f1\""},
                               {"scope", "-1"},
                               {"baseUrl", "\"app://game/\""},
                               {"family", "\"Game Sans\""},
                               {"sources", "[{\"url\":\"a.woff2\",\"format\":\"woff2\",\"tech\":0}]"},
                               {"weight", "[100,900]"},
                               {"stretch", "[100,100]"},
                               {"style", "0"},
                               {"oblique", "[0,0]"},
                               {"unicode", "[[0,1114111]]"},
                               {"display", "\"swap\""}};
    std::string out = "{";
    bool first = true;
    for (auto& f : fields) {
        std::string value = f[1];
        if (!replace.empty() && replace.rfind(f[0] + "=", 0) == 0)
            value = replace.substr(f[0].size() + 1);
        if (value == "<omit>")
            continue;
        if (!first)
            out += ",";
        first = false;
        out += "\"" + f[0] + "\":" + value;
    }
    out += extra + "}";
    return out;
}

bool reads(const std::string& json) {
    return readFaceSnapshot(json).has_value();
}

} // namespace

TEST(FaceDescriptor, ReadsObjectAndArrayForms) {
    auto one = readFaceSnapshot(" [" + descriptorObject() + "] ");
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    const auto& d = (*one)[0];
    EXPECT_EQ(d.id, "f1");
    EXPECT_EQ(d.scope, -1);
    EXPECT_EQ(d.weight, (std::pair<float, float>{100, 900}));
    EXPECT_EQ(d.sources.size(), 1u);
    EXPECT_EQ(d.sources[0].url, std::optional<std::string>("a.woff2"));
    EXPECT_FALSE(d.sources[0].local);
    EXPECT_EQ(d.display, "swap");
    auto array =
        readFaceSnapshot("[[\"f1\",-1,\"app://game/\",\"Game "
                         "Sans\",[[\"a.woff2\",null,\"woff2\",0]],[100,900],[100,100],0,[0,0],[[0,1114111]],"
                         "\"swap\"]]");
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, *one);
    EXPECT_TRUE(readFaceSnapshot("[]").value().empty());
}

TEST(FaceDescriptor, RefusesEveryMalformedSnapshotWhole) {
    EXPECT_TRUE(reads("[" + descriptorObject("", ",\"extra\":{\"x\":[1,2]}") + "]"));
    EXPECT_FALSE(reads("[" + descriptorObject("unicode=<omit>") + "]"));
    EXPECT_FALSE(reads("[" + descriptorObject("weight=[400]") + "]"));
    EXPECT_FALSE(reads("[" + descriptorObject("style=2.0") + "]"));
    EXPECT_FALSE(reads("[" + descriptorObject("style=256") + "]"));
    EXPECT_FALSE(reads("[" + descriptorObject("id=3") + "]"));
    EXPECT_FALSE(reads("[" + descriptorObject("scope=9223372036854775808") + "]"));
    EXPECT_TRUE(reads("[" + descriptorObject("scope=-9223372036854775808") + "]"));
    EXPECT_FALSE(reads("[" + descriptorObject("", ",\"family\":\"Again\"") + "]"));
    EXPECT_FALSE(reads("[" + descriptorObject("sources=[{\"url\":\"a\"}]") + "]"));
    EXPECT_FALSE(reads("[" + descriptorObject("sources=[{\"tech\":65536}]") + "]"));
    EXPECT_FALSE(reads("[" + descriptorObject("unicode=[[-1,5]]") + "]"));
    EXPECT_FALSE(reads("[" + descriptorObject() + "] x"));
    EXPECT_FALSE(reads("{}"));
    EXPECT_FALSE(reads("[1]"));
    EXPECT_FALSE(reads("[[\"f1\"]]"));
    // Sources: only tech is required; null equals absent.
    auto a = readFaceSnapshot("[" + descriptorObject("sources=[{\"tech\":0}]") + "]");
    auto b = readFaceSnapshot("[" + descriptorObject("sources=[{\"url\":null,\"tech\":0}]") + "]");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_FALSE((*a)[0].sources[0].url || (*a)[0].sources[0].local || (*a)[0].sources[0].format);
}

TEST(FaceDescriptor, EqualityIsNumericSoNanIsUnequal) {
    FaceDescriptor d;
    d.weight = {NAN, 400};
    EXPECT_FALSE(d == d);
    FaceDescriptor a, b;
    a.sources = {FaceSource{"x", {}, {}, 0}, FaceSource{"y", {}, {}, 0}};
    b.sources = {a.sources[1], a.sources[0]};
    EXPECT_FALSE(a == b);
}

TEST(FaceDescriptor, SplitsScopedFamilies) {
    auto check = [](const std::string& text, std::optional<int64_t> scope, const std::string& rest) {
        auto [s, r] = splitFamily(text);
        EXPECT_EQ(s, scope) << text;
        EXPECT_EQ(std::string(r), rest) << text;
    };
    check("\x1F"
          "12:Foo:Bar",
          12, "Foo:Bar");
    check("\x1F-7,3:Foo", -7, "Foo");
    check("\x1F:Foo", std::nullopt, "\x1F:Foo");
    check("\x1F+:Foo", std::nullopt, "\x1F+:Foo");
    check("\x1Fx:Foo", std::nullopt, "\x1Fx:Foo");
    check("Foo", std::nullopt, "Foo");
    check("\x1F"
          "99999999999999999999:Foo",
          std::nullopt,
          "\x1F"
          "99999999999999999999:Foo");
    auto [scopes, list] = familyScopes("\x1F+7,-2,x,:Foo");
    EXPECT_EQ(scopes, (std::vector<int64_t>{7, -2}));
    EXPECT_EQ(list, "Foo");
}

TEST(FaceDescriptor, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    std::string deep(200000, '[');
    EXPECT_FALSE(reads(deep));
    std::string nested =
        "[" + descriptorObject("", ",\"extra\":" + std::string(100000, '[') + std::string(100000, ']')) + "]";
    EXPECT_TRUE(reads(nested));
}

// The script writes half an emoji in a family as JSON.stringify escapes it: the face reads with
// U+FFFD there, as the script's text reaches native code, and the snapshot's other faces stay.
TEST(FaceDescriptor, ReadsALoneSurrogateEscapeAsTheReplacementCharacter) {
    auto faces = readFaceSnapshot("[" + descriptorObject("family=\"Game \\ud83d\"") + "," +
                                  descriptorObject("id=\"f2\"") + "]");
    ASSERT_TRUE(faces);
    ASSERT_EQ(faces->size(), 2u);
    EXPECT_EQ((*faces)[0].family, "Game " + os::utf16ToUtf8(u"\uFFFD"));
    EXPECT_EQ((*faces)[1].family, "Game Sans");
}
