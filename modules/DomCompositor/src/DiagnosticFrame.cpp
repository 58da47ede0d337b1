/*
 * Builds the display list of a full-screen message: a dark background, a title, the message broken
 * into lines and, when an action label is given, a button. The layout runs top to bottom through
 * one running y that each text line advances, so items must be added in reading order, which is
 * also paint order. The wrap width is a byte count, taken from the measured advance of one
 * monospace character. Widths come from the compositor's own text engine, and a fixed fallback
 * keeps the screen usable when that engine refuses.
 */
#include "DiagnosticText.h"
#include "tovarin/dom_compositor/DomCompositor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

namespace tovarin::dom_compositor {
namespace {

using dom_core::CssColor;
using dom_core::CssRect;
using dom_core::DisplayItem;
using dom_core::DisplayItemKind;
using dom_core::TextRunStyle;

constexpr CssColor kBackground{0.11, 0.02, 0.04, 1};
constexpr CssColor kTitle{1, 0.85, 0.82, 1};
constexpr CssColor kMessage{0.92, 0.9, 0.88, 1};
constexpr CssColor kButtonFill{1, 1, 1, 0.08};
constexpr CssColor kButtonBorder{1, 0.85, 0.82, 0.6};
constexpr CssColor kButtonLabel{1, 0.95, 0.94, 1};

TextRunStyle style(double size, double weight, double lineHeight) {
    TextRunStyle s;
    s.fontSize = size;
    s.fontWeight = weight;
    s.lineHeight = lineHeight;
    s.fontStretch = 100;
    s.fontFamily = "'DejaVu Sans Mono', monospace";
    return s;
}

bool continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The run's width as the text engine lays it out, so the button's label is centred on what is drawn.
// A run the engine refuses (a notice that is not UTF-8) measures 0 rather than failing the screen.
double measuredWidth(const DomCompositor& compositor, std::string_view text, const TextRunStyle& s) {
    try {
        return compositor.measureText(text, s).width;
    } catch (const std::exception&) {
        return 0;
    }
}

// Where a hard break of at most `w` bytes may fall without cutting a UTF-8 sequence; at least one
// whole character.
std::size_t characterCut(std::string_view text, std::size_t w) {
    // Needs non-empty text. With "é" (two bytes) and w = 1, the cut at 1 lands on a continuation
    // byte and backs up to 0; the second loop then goes forward to 2, so the character stays whole
    // and the caller still makes progress.
    std::size_t cut = std::min(w, text.size());
    while (cut > 0 && cut < text.size() && continuation(static_cast<unsigned char>(text[cut]))) {
        --cut;
    }
    if (cut == 0) {
        cut = 1;
        while (cut < text.size() && continuation(static_cast<unsigned char>(text[cut]))) {
            ++cut;
        }
    }
    return cut;
}

} // namespace

// Each line feed ends a line, so an empty message gives one empty line and a trailing line feed
// adds another. Lengths are bytes, not characters: text outside ASCII wraps earlier than its width
// on screen would need.
std::vector<std::string> wrapDiagnosticMessage(std::string_view message, std::size_t w) {
    std::vector<std::string> lines;
    // A width of 0 would let the inner loop cut nothing, so at least one byte is taken as the
    // limit.
    w = std::max<std::size_t>(w, 1);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = message.find('\n', start);
        std::string_view piece =
            message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        while (piece.size() > w) {
            std::size_t line = 0;
            // The search starts at w itself, because a space there leaves a line of exactly w
            // bytes: "aaa bbb ccc" with w = 7 breaks at index 7 into "aaa bbb" and "ccc". Index 0
            // is left out, as breaking there would give an empty line.
            for (std::size_t p = std::min(w, piece.size() - 1); p > 0; --p) {
                if (piece[p] == ' ') {
                    line = p;
                    break;
                }
            }
            if (line == 0) {
                line = characterCut(piece, w);
            }
            lines.emplace_back(piece.substr(0, line));
            piece.remove_prefix(line);
            // Spaces at the break are dropped, while those that open a message line are kept.
            while (!piece.empty() && piece.front() == ' ') {
                piece.remove_prefix(1);
            }
        }
        lines.emplace_back(piece);
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

CssRect diagnosticActionButtonRect(const dom_core::ViewportState& viewport, double top) {
    const auto& insets = viewport.safeAreaInsets;
    const double w = viewport.width;
    const double h = viewport.height;
    const double x = 32 + std::max(insets.left, insets.right);
    // Sits 36 below the text, but is held 24 above the bottom inset: at height 720 without insets,
    // a top of 200 gives 236 and a top of 700 gives 632.
    const double y = std::min(h - insets.bottom - 24 - 64, top + 36);
    return {x, y, std::min(280.0, std::max(64.0, w - 2 * x)), 64};
}

DiagnosticFrame buildDiagnosticFrame(const DomCompositor& compositor, std::string_view title, std::string_view message,
                                     const dom_core::ViewportState& viewport, std::string_view actionLabel) {
    DiagnosticFrame frame;
    dom_core::DisplayList& list = frame.list;
    const double W = viewport.width;
    const double H = viewport.height;
    const auto& insets = viewport.safeAreaInsets;
    list.width = W;
    list.height = H;
    list.devicePixelRatio = viewport.devicePixelRatio;
    list.rasterScale = viewport.rasterScale;
    const CssRect screen{0, 0, W, H};
    const TextRunStyle titleStyle = style(21, 700, 30);
    const TextRunStyle messageStyle = style(15, 400, 22);
    const TextRunStyle labelStyle = style(18, 700, 26);

    // The larger side inset is used on both sides, which keeps the column centred. The button rect
    // repeats this formula, so the two must change together to stay aligned.
    const double m = 32 + std::max(insets.left, insets.right);
    const double advance = measuredWidth(compositor, "M", messageStyle);
    // With a measured advance of 9 and W = 1024 without insets, 960 / 9 gives 106 bytes a line.
    // Very narrow screens still get 16.
    const std::size_t w =
        advance > 0
            ? static_cast<std::size_t>(std::max(16.0, std::floor(std::max(64.0, W - 2 * m) / advance)))
            : 60;

    DisplayItem background;
    background.kind = DisplayItemKind::Solid;
    background.bounds = screen;
    background.clip = screen;
    background.primaryColor = kBackground;
    list.items.push_back(background);

    double y = 40 + insets.top;
    const auto addText = [&](std::string_view text, const TextRunStyle& s, const CssColor& colour) {
        DisplayItem item;
        item.kind = DisplayItemKind::Text;
        item.bounds = {m, y, std::max(measuredWidth(compositor, text, s), 1.0), s.lineHeight};
        item.clip = screen;
        item.primaryColor = colour;
        item.textStyle = s;
        item.text = std::string(text);
        list.items.push_back(std::move(item));
        y += s.lineHeight;
    };
    addText(title, titleStyle, kTitle);
    y += 8;
    // The 100 kept for the button is its 64 height plus the 36 gap. At height 720 without insets
    // the limit is 596: a message line may start at 574 at the latest, a closing "..." ends by
    // 618, and the button starts no lower than 632.
    const double limit = H - insets.bottom - 24 - (actionLabel.empty() ? 0 : 100);
    for (const std::string& line : wrapDiagnosticMessage(message, w)) {
        if (y > limit - 22) {
            addText("...", messageStyle, kMessage);
            break;
        }
        addText(line, messageStyle, kMessage);
    }
    if (!actionLabel.empty()) {
        const CssRect button = diagnosticActionButtonRect(viewport, y);
        frame.actionRect = button;
        DisplayItem fill;
        fill.kind = DisplayItemKind::Solid;
        fill.bounds = button;
        fill.clip = screen;
        fill.radii.horizontal = {12, 12, 12, 12};
        fill.primaryColor = kButtonFill;
        list.items.push_back(fill);
        DisplayItem border = fill;
        border.kind = DisplayItemKind::Border;
        border.borderWidths = {2, 2, 2, 2};
        border.primaryColor = kButtonBorder;
        list.items.push_back(border);
        DisplayItem label;
        label.kind = DisplayItemKind::Text;
        const double width = std::max(measuredWidth(compositor, actionLabel, labelStyle), 1.0);
        // A label wider than the button starts at its left edge instead of left of it, so its
        // beginning stays in place.
        label.bounds = {std::max(button.x, button.x + (button.width - width) / 2), button.y + (64 - 26) / 2.0,
                        width, 26};
        label.clip = screen;
        label.primaryColor = kButtonLabel;
        label.textStyle = labelStyle;
        label.text = std::string(actionLabel);
        list.items.push_back(std::move(label));
    }
    return frame;
}

} // namespace tovarin::dom_compositor
