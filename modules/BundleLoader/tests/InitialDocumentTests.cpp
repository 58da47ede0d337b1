// The installer's reading of initial documents and stylesheets.

#include "tovarin/bundle_loader/InitialDocument.h"

#include <array>
#include <gtest/gtest.h>

namespace tovarin::bundle_loader {
namespace {

const std::array<std::string_view, 2> kAssets = {"assets/logo.png", "assets/icon.svg"};
const std::array<std::string_view, 1> kSvg = {"assets/icon.svg"};

TEST(InitialDocument, FindsScriptsWithTheirNodePathsKindsAndSources) {
    const auto plan = parseInitialDocument(
        "<!doctype html>\n<html><head><title>T</title><script src=\"boot.js\"></script></head>"
        "<body><p>text</p><script>run();</script>\n<script type=\"module\"></script></body></html>",
        {kAssets, kSvg});
    ASSERT_TRUE(plan) << plan.error().message;
    const auto& scripts = plan->scripts();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[0].nodePath, (std::vector<std::uint64_t>{0, 0, 1}));
    EXPECT_EQ(scripts[0].kind, "classic-src");
    EXPECT_EQ(scripts[0].source, "boot.js");
    EXPECT_EQ(scripts[1].nodePath, (std::vector<std::uint64_t>{0, 1, 1}));
    EXPECT_EQ(scripts[1].kind, "classic-inline");
    EXPECT_EQ(scripts[1].source, "index.html");
    EXPECT_EQ(scripts[1].inlineText, "run();");
    EXPECT_EQ(scripts[2].nodePath, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(scripts[2].kind, "module-entry");
    EXPECT_EQ(plan->requiredContract().generation, 1u);
}

TEST(InitialDocument, SvgImagesRaiseTheRequiredGeneration) {
    const auto plan = parseInitialDocument(
        "<html><body><img src=\"assets/icon.svg\"><img src=\"./assets/logo.png\"></body></html>",
        {kAssets, kSvg});
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->requiredContract().generation, 13u);
    EXPECT_EQ(plan->requiredContract().label, "OLV-1050 SVG images");
}

TEST(InitialDocument, RefusesMalformedDocumentsAndUndeclaredAssets) {
    for (const char* document :
         {"<html><body><img src=\"assets/none.png\"></body></html>", "<html><body>", "<html></body></html>",
          "<html><img src=assets/logo.png></html>", "<!-- open", "<script>never closed",
          "<html a=\"1\" a=\"2\"></html>", "<!ENTITY x>"}) {
        EXPECT_FALSE(parseInitialDocument(document, {kAssets, kSvg})) << document;
    }
}

TEST(InitialDocument, SvgSourcesNeedTheTypeTheExtensionAndNoScript) {
    const auto bytes = [](std::string_view text) {
        return std::as_bytes(std::span(text.data(), text.size()));
    };
    const std::string_view svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";
    EXPECT_TRUE(isSvgImageSource("a/i.svg", "image/svg+xml", bytes(svg)));
    EXPECT_TRUE(isSvgImageSource("a/i.SVG", "image/svg+xml", bytes(svg)));
    EXPECT_FALSE(isSvgImageSource("a/i.png", "image/svg+xml", bytes(svg)));
    EXPECT_FALSE(isSvgImageSource("a/i.svg", "image/png", bytes(svg)));
    EXPECT_FALSE(isSvgImageSource("a/i.svg", "image/svg+xml", bytes("<svg><script>x()</script></svg>")));
    EXPECT_FALSE(isSvgImageSource("a/i.svg", "image/svg+xml", bytes("plain text")));
    EXPECT_TRUE(mayBeSvgImageSource("a/i.svg", "application/octet-stream"));
    EXPECT_FALSE(mayBeSvgImageSource("a/i.png", "image/png"));
}

TEST(Stylesheets, ReferencesMustBeDeclaredAssets) {
    EXPECT_FALSE(validateCssReferences("a { background: url('assets/logo.png') }", kAssets, kSvg));
    EXPECT_TRUE(validateCssReferences("a { background: url( \"assets/icon.svg\" ) }", kAssets, kSvg));
    EXPECT_FALSE(validateCssReferences("a { background: url(data:image/png;base64,AAAA) }", kAssets, kSvg));
    EXPECT_THROW((void)validateCssReferences("@import url(x.css);", kAssets, kSvg), std::runtime_error);
    EXPECT_THROW((void)validateCssReferences("a { background: url(assets/none.png) }", kAssets, kSvg),
                 std::runtime_error);
    EXPECT_THROW((void)validateCssReferences("a { background: url(assets/logo.png }", kAssets, kSvg),
                 std::runtime_error);
}

} // namespace
} // namespace tovarin::bundle_loader
