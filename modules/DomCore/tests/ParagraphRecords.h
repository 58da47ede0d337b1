#pragma once

// Paragraph records as the DOM script writes them (see paragraph_record), for tests that make
// requests in C++.

#include "tovarin/dom_core/ParagraphRequest.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::dom_core::test {

// Appends `request`'s record to `out`, its families added to `families` where new.
inline void appendParagraphRecord(const ParagraphRequest& request, std::vector<double>& out,
                                  std::vector<std::string>& families) {
    using namespace paragraph_record;
    const std::size_t at = out.size();
    out.resize(at + HeadValues + request.runs.size() * RunValues + request.boxes.size() * BoxValues);
    double* head = out.data() + at;
    head[TextBytes] = double(request.text.size());
    head[RunCount] = double(request.runs.size());
    head[BoxCount] = double(request.boxes.size());
    head[Width] = request.width;
    head[WidthKind] = request.widthKind;
    head[Wrap] = request.wrap ? 1 : 0;
    head[PreserveSpaces] = request.preserveSpaces ? 1 : 0;
    head[Align] = request.align;
    head[Direction] = request.direction;
    head[WordBreak] = request.wordBreak;
    head[OverflowWrap] = request.overflowWrap;
    double* values = head + HeadValues;
    for (const ParagraphRun& run : request.runs) {
        const auto found = std::find(families.begin(), families.end(), run.fontFamily);
        const std::size_t family = std::size_t(found - families.begin());
        if (found == families.end())
            families.push_back(run.fontFamily);
        values[RunStart] = double(run.start);
        values[RunEnd] = double(run.end);
        values[RunId] = double(run.id);
        values[FontSize] = run.fontSize;
        values[OpticalSize] = run.opticalSize;
        values[FontWeight] = run.fontWeight;
        values[LineHeight] = run.lineHeight;
        values[LetterSpacing] = run.letterSpacing;
        values[FontStretch] = run.fontStretch;
        values[FontStyle] = run.fontStyle;
        values[ObliqueAngle] = run.obliqueAngle;
        values[LineHeightNormal] = run.lineHeightNormal ? 1 : 0;
        values[TabSize] = run.tabSize;
        values[TabSizeIsLength] = run.tabSizeKind == 2 ? 1 : 0;
        values[WordSpacing] = run.wordSpacing;
        values[Family] = double(family);
        values += RunValues;
    }
    for (const ParagraphInlineBox& box : request.boxes) {
        values[BoxIndex] = double(box.index);
        values[BoxId] = double(box.id);
        values[BoxWidth] = box.width;
        values[BoxHeight] = box.height;
        values[BoxBaseline] = box.baseline;
        values[BoxEdge] = box.edge;
        values += BoxValues;
    }
}

// A display item's paragraph paint as the script writes it: the fragment, the scale, the item
// text's byte length, the family count and each family's byte length, then the request's record
// (numbers in their shortest form, space-separated); '|'; the request's text, the item's text and
// the families end to end.
inline std::string paragraphPaintPayload(const ParagraphRequest& request, double fragment,
                                         const std::string& text, double scale = 1) {
    std::vector<double> record;
    std::vector<std::string> families;
    appendParagraphRecord(request, record, families);
    std::vector<double> numbers = {fragment, scale, double(text.size()), double(families.size())};
    for (const std::string& family : families)
        numbers.push_back(double(family.size()));
    numbers.insert(numbers.end(), record.begin(), record.end());
    std::string out;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        char buffer[32];
        if (i > 0)
            out += ' ';
        out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, numbers[i]).ptr);
    }
    out += '|' + request.text + text;
    for (const std::string& family : families)
        out += family;
    return out;
}

// The same in a test's script: paragraphRecord(text, settings, runs, boxes) is a Float64Array of
// the record, each field absent from `settings`, a run or a box at the value named here (a run of
// the whole text by default; `family` an index into the families passed beside it).
inline constexpr std::string_view kParagraphRecordScript = R"js(
  globalThis.paragraphRecord = (text, settings = {}, runs = null, boxes = []) => {
    const s = settings;
    const list = runs ?? [{ start: 0, end: text.length, id: 1 }];
    const head = [text.length, list.length, boxes.length, s.width ?? 100, s.widthKind ?? 0, s.wrap ?? 1,
                  s.preserveSpaces ?? 0, s.align ?? 0, s.direction ?? 1, s.wordBreak ?? 0, s.overflowWrap ?? 0];
    const runValues = list.flatMap((r) => [r.start, r.end, r.id, r.fontSize ?? 16, r.opticalSize ?? 16,
      r.fontWeight ?? 400, r.lineHeight ?? 20, r.letterSpacing ?? 0, r.fontStretch ?? 100, r.fontStyle ?? 0,
      r.obliqueAngle ?? 0, r.lineHeightNormal ?? 0, r.tabSize ?? 8, r.tabSizeIsLength ?? 0, r.wordSpacing ?? 0,
      r.family ?? 0]);
    const boxValues = boxes.flatMap((b) => [b.index, b.id, b.width, b.height, b.baseline, b.edge ?? 0]);
    return new Float64Array([...head, ...runValues, ...boxValues]);
  };
)js";

} // namespace tovarin::dom_core::test
