/*
 * Checks how a diagnostic message is wrapped into lines and where the diagnostic frame puts its
 * button. The first wrap test compares exact lines for ASCII text; the second sends multi-byte
 * text through a range of widths and asks only that the lines are valid UTF-8, not empty and join
 * back to the message.
 */
#include "DiagnosticText.h"
#include "tovarin/dom_compositor/DomCompositor.h"

#include <gtest/gtest.h>

namespace tovarin::dom_compositor {
namespace {

bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A
        // continuation byte such as 0xA9 matches no case and gives 0.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Comes before the loop below so that s[i + k] stays inside the view.
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

TEST(DiagnosticWrap, BreaksAtSpacesLineFeedsAndHardAfterWBytes) {
    // "hello world" is exactly 11 bytes and still fits; at 10 the break moves back to the space
    // before it.
    EXPECT_EQ(wrapDiagnosticMessage("hello world again", 11),
              (std::vector<std::string>{"hello world", "again"}));
    EXPECT_EQ(wrapDiagnosticMessage("hello world again", 10),
              (std::vector<std::string>{"hello", "world", "again"}));
    EXPECT_EQ(wrapDiagnosticMessage("one\n\ntwo", 20), (std::vector<std::string>{"one", "", "two"}));
    EXPECT_EQ(wrapDiagnosticMessage("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
}

TEST(DiagnosticWrap, HardBreaksNeverSplitACharacter) {
    // "é" is two bytes, "€" three and "𝄞" four: cuts after w bytes would land inside them.
    const std::string message = "ééééé€€€𝄞𝄞xyz";
    for (std::size_t w = 1; w < 12; ++w) {
        std::string joined;
        for (const std::string& line : wrapDiagnosticMessage(message, w)) {
            EXPECT_TRUE(validUtf8(line)) << "w=" << w << " line=" << line;
            EXPECT_FALSE(line.empty());
            joined += line;
        }
        EXPECT_EQ(joined, message) << "w=" << w;
    }
}

dom_core::ViewportState viewport(std::uint32_t w, std::uint32_t h) {
    dom_core::ViewportState v;
    v.width = w;
    v.height = h;
    return v;
}

TEST(DiagnosticFrame, LaysOutTitleMessageAndButton) {
    const dom_core::ViewportState v = viewport(1280, 720);
    EXPECT_EQ(diagnosticActionButtonRect(v, 100), (dom_core::CssRect{32, 136, 280, 64}));
    // The button stops at 632, so with its height of 64 it ends at 696, inside the 720 viewport.
    EXPECT_EQ(diagnosticActionButtonRect(v, 10000).y, 632);
    EXPECT_EQ(diagnosticActionButtonRect(viewport(100, 720), 0).width, 64);
}

} // namespace
} // namespace tovarin::dom_compositor
