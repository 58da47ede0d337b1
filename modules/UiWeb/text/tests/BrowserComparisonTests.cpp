// The text engine against headless Chromium (chromium-text.json, written by browser/record.mjs):
// canvas measureText widths of runs, and the line of every character and the rectangles of every
// line of paragraphs, with the same fonts on both sides.
#include "TextTestSupport.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace {

// Parsed on the first call and kept for the whole run, so both tests walk one shared document. A
// file that cannot be opened leaves the stream empty and the parse throws.
const nlohmann::json& recorded() {
    static nlohmann::json doc = [] {
        std::ifstream in(std::string(UI_TEXT_SOURCE_DIR) + "/browser/chromium-text.json");
        return nlohmann::json::parse(in);
    }();
    return doc;
}

// Entries under "runs" and "lines" widen the allowed difference for particular texts; a text
// without an entry gets the default of the lookup functions below.
const nlohmann::json& departures() {
    static nlohmann::json doc = [] {
        std::ifstream in(std::string(UI_TEXT_SOURCE_DIR) + "/browser/chromium-text-departures.json");
        return nlohmann::json::parse(in);
    }();
    return doc;
}

// Matches by text alone, so one entry covers that text in every family and size it was recorded
// in; the first match wins.
double runTolerance(const std::string& text) {
    for (const auto& d : departures()["runs"])
        if (d["text"] == text)
            return d["tolerance"];
    return 0.5;
}

// `line` counts from 0 in top-to-bottom order, as the test numbers lines; the one tolerance serves
// both the left and the right edge.
double lineTolerance(const std::string& text, int line) {
    for (const auto& d : departures()["lines"])
        if (d["text"] == text && d["line"] == line)
            return d["tolerance"];
    return 1.0;
}

ContextPtr corpusContext() {
    ContextPtr c(ui_text_context_new_bundled_only());
    for (const auto& f : recorded()["fonts"]) {
        std::string path = f.get<std::string>();
        // EXPECT rather than ASSERT, because a function returning a value cannot use ASSERT; a
        // font that fails to register is reported by path and the others still load.
        EXPECT_GT(ui_text_register_font_file(c.get(), path.data(), path.size()), 0) << path;
    }
    return c;
}

// UTF-16 unit index -> byte offset.
std::vector<size_t> unitBytes(const std::string& text) {
    std::vector<size_t> out;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = uint8_t(text[i]);
        // The lead byte gives the sequence length, which holds only for valid UTF-8.
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        out.push_back(i);
        // A four-byte character is a surrogate pair in UTF-16, so both of its units map to the
        // same byte. For "é" followed by an emoji the result is 0, 2, 2.
        if (len == 4)
            out.push_back(i);
        i += len;
    }
    return out;
}

} // namespace

TEST(BrowserComparison, RunWidthsMatchMeasureText) {
    auto c = corpusContext();
    for (const auto& r : recorded()["runs"]) {
        std::string text = r["text"], family = r["family"];
        UiTextRunStyle s = runStyle(family, r["size"].get<double>());
        s.font_weight = r.value("weight", 400.0);
        s.letter_spacing = r.value("letterSpacing", 0.0);
        s.font_style = r.value("style", std::string("normal")) == "italic" ? 1 : 0;
        UiTextMetrics m{};
        ASSERT_EQ(ui_text_measure(c.get(), text.data(), text.size(), &s, &m), 0);
        EXPECT_NEAR(m.width, r["width"].get<double>(), runTolerance(text)) << text << " in " << family;
    }
}

TEST(BrowserComparison, ParagraphLinesMatchClientRects) {
    auto c = corpusContext();
    for (const auto& p : recorded()["paragraphs"]) {
        std::string text = p["text"], family = p["family"];
        double size = p["size"];
        UiTextRunStyle s = runStyle(family, size);
        double normal = 0;
        // The engine's own normal line height is asked for first and then put into the style, so
        // the paragraph height compared below rests on it.
        ASSERT_EQ(ui_text_normal_line_height(c.get(), &s, &normal), 0);
        s.line_height = normal;
        s.line_height_normal = 1;
        std::vector<UiTextParagraphStyle> styles{{0, 0, 0, s}, {0, text.size(), 1, s}};
        std::vector<UiTextParagraphBox> boxes;
        auto bytes = unitBytes(text);
        if (p.contains("atom") && !p["atom"].is_null()) {
            // The atom stands before code point `at` (these texts are ASCII there).
            size_t at = p["atom"]["at"].get<size_t>();
            // The id 9 is how the atom's fragment is found again among the results.
            boxes.push_back({at, 9, p["atom"].value("width", 0.0), p["atom"].value("height", 0.0),
                             p["atom"].value("height", 0.0), 0});
        }
        std::string ws = p["whiteSpace"];
        // The keyword takes the low values 0 to 2, and the word-break and overflow-wrap flags are
        // then OR-ed onto it.
        uint32_t whiteSpace = ws == "nowrap" ? 0 : ws == "pre-wrap" ? 2 : 1;
        std::string wordBreak = p.value("wordBreak", std::string("normal"));
        std::string overflowWrap = p.value("overflowWrap", std::string("normal"));
        whiteSpace |= wordBreak == "break-all" ? UI_TEXT_WORD_BREAK_ALL : wordBreak == "keep-all" ? UI_TEXT_WORD_KEEP_ALL : 0;
        whiteSpace |= overflowWrap == "anywhere"     ? UI_TEXT_OVERFLOW_WRAP_ANYWHERE
                      : overflowWrap == "break-word" ? UI_TEXT_OVERFLOW_WRAP_BREAK_WORD
                                                     : 0;
        std::string align = p.value("align", std::string("start"));
        uint32_t alignCode = align == "center" ? 1 : align == "end" || align == "right" ? 2 : 0;
        UiTextParagraphMetrics m{};
        // Called without a buffer, the layout only returns the fragment count, negative on
        // failure. The second call must repeat the same arguments so that its fragments fit the
        // vector sized from that count.
        int64_t n = ui_text_paragraph_layout(c.get(), text.data(), text.size(), styles.data(), styles.size(),
                                             boxes.data(), boxes.size(), p["width"], 0, whiteSpace, alignCode, &m,
                                             nullptr, 0);
        ASSERT_GE(n, 0);
        std::vector<UiTextParagraphFragment> frags(static_cast<size_t>(n));
        ui_text_paragraph_layout(c.get(), text.data(), text.size(), styles.data(), styles.size(), boxes.data(),
                                 boxes.size(), p["width"], 0, whiteSpace, alignCode, &m, frags.data(), frags.size());
        // Line of every character: Chromium's by the distinct tops, ours by fragment.
        const auto& tops = p["unitTops"];
        std::set<int> distinct;
        for (const auto& t : tops)
            if (!t.is_null())
                distinct.insert(t.get<int>());
        std::map<int, int> lineOfTop;
        for (int t : distinct)
            lineOfTop.emplace(t, int(lineOfTop.size()));
        // Keyed by byte, since fragments carry byte ranges while the recording is indexed by
        // UTF-16 unit; `bytes` joins the two.
        std::map<size_t, uint32_t> ourLine;
        uint32_t lines = 0;
        for (const auto& f : frags) {
            // Fragments of every kind count here, so a line holding only the atom is still
            // counted.
            lines = std::max(lines, f.line + 1);
            if (f.kind == 0)
                for (size_t b = f.start; b < f.end; ++b)
                    ourLine[b] = f.line;
        }
        EXPECT_EQ(lines, lineOfTop.size()) << text;
        int mismatches = 0;
        for (size_t u = 0; u < tops.size() && u < bytes.size(); ++u) {
            // A character that no text fragment covers counts as a mismatch below, so spaces and
            // units without a recorded top must be left out first.
            if (tops[u].is_null() || text[bytes[u]] == ' ')
                continue;
            auto it = ourLine.find(bytes[u]);
            if (it == ourLine.end() || int(it->second) != lineOfTop[tops[u].get<int>()])
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0) << text;
        EXPECT_NEAR(m.height, p["height"].get<double>(), 1.0) << text;
        // The key has to be present in every paragraph, null where there is no atom, because `[]`
        // on a const JSON object may not be given a missing key.
        if (!p["atomRect"].is_null()) {
            bool found = false;
            for (const auto& f : frags)
                if (f.kind == 1 && f.id == 9) {
                    found = true;
                    EXPECT_NEAR(f.x, p["atomRect"]["x"].get<double>(), 1.0) << text;
                }
            EXPECT_TRUE(found) << text;
        }
        // The horizontal extent of every line.
        std::map<int, std::pair<double, double>> chromeExtent, ourExtent;
        for (const auto& r : p["rects"]) {
            if (r["width"].get<double>() == 0)
                continue;
            int line = lineOfTop.lower_bound(int(std::lround(r["y"].get<double>())) - 3)->second;
            // The extent starts inverted, so the first rectangle replaces both ends and later ones
            // on the same line only widen it.
            auto& e = chromeExtent.try_emplace(line, 1e9, -1e9).first->second;
            e.first = std::min(e.first, r["x"].get<double>());
            e.second = std::max(e.second, r["x"].get<double>() + r["width"].get<double>());
        }
        for (const auto& f : frags) {
            // The same filter as for the recorded rectangles: atoms and zero-width pieces must not
            // stretch a line on one side only.
            if (f.kind != 0 || f.width == 0)
                continue;
            auto& e = ourExtent.try_emplace(int(f.line), 1e9, -1e9).first->second;
            e.first = std::min(e.first, f.x);
            e.second = std::max(e.second, f.x + f.width);
        }
        for (const auto& [line, e] : chromeExtent) {
            auto it = ourExtent.find(line);
            // ASSERT, because the iterator is dereferenced next.
            ASSERT_NE(it, ourExtent.end()) << text << " line " << line;
            EXPECT_NEAR(it->second.first, e.first, lineTolerance(text, line)) << text << " line " << line;
            EXPECT_NEAR(it->second.second, e.second, lineTolerance(text, line)) << text << " line " << line;
        }
    }
}
