/*
 * Cuts marked regions out of the paint shader's source to give the common pipelines a shorter
 * module. The cutting runs once, on the first request, and the result is kept for later ones.
 */
#include "EmbeddedShader.h"

#include <stdexcept>
#include <string>

namespace tovarin::dom_compositor::detail {

// Copies the text between regions and skips each region from the start of its begin line to the
// end of its end line: "a\n// rare paints: begin\nb\n// rare paints: end\nc" gives "a\nc". Regions
// can't nest.
std::string withoutRarePaints(std::string_view text) {
    constexpr std::string_view begin = "// rare paints: begin";
    constexpr std::string_view end = "// rare paints: end";
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find(begin, at);
        if (open == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        const std::size_t close = text.find(end, open + begin.size());
        const std::size_t nested = text.find(begin, open + begin.size());
        if (close == std::string_view::npos || nested < close) {
            throw std::invalid_argument("paint shader: a rare-paint region without its end");
        }
        // Whole lines go, so the line after the end marker keeps its indentation.
        const std::size_t lineStart = text.rfind('\n', open);
        const std::size_t from = lineStart == std::string_view::npos ? 0 : lineStart + 1;
        const std::size_t lineEnd = text.find('\n', close);
        out.append(text.substr(at, from - at));
        at = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    }
    // Paired end markers went with their regions, so one left in the output had no beginning.
    if (out.find(end) != std::string::npos) {
        throw std::invalid_argument("paint shader: a rare-paint end without its beginning");
    }
    return out;
}

std::string_view commonPaintShaderSource() {
    // The returned view points into this static string, so callers may keep it without a copy.
    static const std::string text = withoutRarePaints(paintShaderSource());
    return text;
}

} // namespace tovarin::dom_compositor::detail
