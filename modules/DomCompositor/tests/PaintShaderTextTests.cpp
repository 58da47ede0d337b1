/*
 * Checks the cut that drops the marked rare paint regions from the shader text. Small hand-written
 * inputs go straight to withoutRarePaints, with exact results or a refusal expected, and the last
 * test looks at the embedded full and common texts themselves.
 */
#include "EmbeddedShader.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace tovarin::dom_compositor::detail {
namespace {

// Both marker lines go too, with their indentation and line ends: in "one region" only the four
// spaces of `x();` itself remain. An end marker without a final newline also counts.
TEST(PaintShaderText, RarePaintRegionsGoAsWholeLines) {
    struct Case {
        const char* name;
        std::string text;
        std::string common;
    };
    const Case cases[] = {
        {"no region", "fn a() {}\n", "fn a() {}\n"},
        {"one region",
         "fn a() {\n    // rare paints: begin\n    if (fullPaint) { return; }\n    // rare paints: end\n    "
         "x();\n}\n",
         "fn a() {\n    x();\n}\n"},
        {"two regions",
         "a\n// rare paints: begin\nb\n// rare paints: end\nc\n  // rare paints: begin\nd\n  // rare paints: "
         "end\ne",
         "a\nc\ne"},
        {"at the start and the end",
         "// rare paints: begin\nb\n// rare paints: end\nc\n// rare paints: begin\nd\n// rare paints: end",
         "c\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withoutRarePaints(c.text), c.common) << c.name;
    }
}

// In order: a begin never closed, an end never opened, and nested regions, refused although their
// counts match.
TEST(PaintShaderText, UnbalancedRegionsAreRefused) {
    const char* texts[] = {
        "a\n// rare paints: begin\nb\n",
        "a\n// rare paints: end\nb\n",
        "// rare paints: begin\n// rare paints: begin\nb\n// rare paints: end\n// rare paints: end\n",
    };
    for (const char* text : texts) {
        EXPECT_THROW(withoutRarePaints(text), std::invalid_argument) << text;
    }
}

// A rare paint left outside a region stays in the common pipelines' code: every read of
// `fullPaint` must go with its region.
TEST(PaintShaderText, CommonTextReadsNoFullPaint) {
    const std::string full(paintShaderSource());
    const std::string common(commonPaintShaderSource());
    const std::string declaration = "const fullPaint = true;";
    // Without a read in the full text the last check would prove nothing.
    ASSERT_NE(full.find("if (fullPaint"), std::string::npos);
    const std::size_t at = common.find(declaration);
    ASSERT_NE(at, std::string::npos);
    // The search starts behind the declaration, which itself names `fullPaint`.
    EXPECT_EQ(common.find("fullPaint", at + declaration.size()), std::string::npos);
}

} // namespace
} // namespace tovarin::dom_compositor::detail
