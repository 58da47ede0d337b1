#include "../ParagraphRecords.h"
#include "tovarin/dom_core/ParagraphRequest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovarin::dom_core {
namespace {

// A request of every part: a strut, a run over multi-byte text in another family, an atom and an
// inline's two edges.
ParagraphRequest fullRequest() {
    ParagraphRequest request;
    request.text = "ab \xC3\xA9 cd";
    request.width = 120.5;
    request.wrap = true;
    request.direction = 1;
    request.align = 1;
    ParagraphRun strut;
    strut.id = 2;
    strut.lineHeight = 20;
    strut.tabSizeKind = 1;
    strut.fontFamily = "serif";
    ParagraphRun text = strut;
    text.end = request.text.size();
    text.id = 0;
    text.fontStyle = 2;
    text.obliqueAngle = -12.5;
    text.tabSizeKind = 2;
    text.tabSize = 4;
    text.fontFamily = "DejaVu Sans";
    request.runs = {strut, text};
    request.boxes = {{2, 0, 16, 20, 15, 0}, {3, 1, 10, 0, 0, 1}, {6, 2, 6, 0, 0, 2}};
    return request;
}

std::string errorOf(const std::vector<double>& record, const std::string& text,
                    const std::vector<std::string>& families) {
    try {
        (void)readParagraphRecord(record, text, families);
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "";
}

TEST(ParagraphRecordTest, ReadsTheRequestItsRecordNames) {
    const ParagraphRequest request = fullRequest();
    std::vector<double> record;
    std::vector<std::string> families;
    test::appendParagraphRecord(request, record, families);
    ASSERT_EQ(families.size(), 2u);
    EXPECT_TRUE(readParagraphRecord(record, request.text, families) == request);
    EXPECT_EQ(paragraph_record::length(2, 3, record.size()), record.size());
    EXPECT_EQ(paragraph_record::length(2, 3, record.size() - 1), 0u);
    EXPECT_EQ(paragraph_record::length(2.5, 3, record.size()), 0u);
    EXPECT_EQ(paragraph_record::length(-1, 0, record.size()), 0u);
}

// Every value but the text's length (which only places texts that travel end to end) is read:
// one that is not a finite number is refused wherever it stands, and a negative zero reads as zero.
TEST(ParagraphRecordTest, EveryValueMustBeAFiniteNumber) {
    const ParagraphRequest request = fullRequest();
    std::vector<double> record;
    std::vector<std::string> families;
    test::appendParagraphRecord(request, record, families);
    const double infinity = std::numeric_limits<double>::infinity();
    for (std::size_t at = 0; at < record.size(); ++at) {
        for (const double value : {std::numeric_limits<double>::quiet_NaN(), infinity, -infinity}) {
            std::vector<double> changed = record;
            changed[at] = value;
            EXPECT_EQ(errorOf(changed, request.text, families),
                      at == paragraph_record::TextBytes ? "" : "Paragraph numeric field is required")
                << "value " << at << " at " << value;
        }
        std::vector<double> negative = record;
        if (negative[at] != 0)
            continue;
        negative[at] = -0.0;
        EXPECT_TRUE(readParagraphRecord(negative, request.text, families) == request) << "value " << at;
    }
}

// A record shorter than its counts say is refused at every length, whatever follows it.
TEST(ParagraphRecordTest, ARecordCutShortIsRefused) {
    const ParagraphRequest request = fullRequest();
    std::vector<double> record;
    std::vector<std::string> families;
    test::appendParagraphRecord(request, record, families);
    for (std::size_t length = 0; length < record.size(); ++length) {
        const std::vector<double> cut(record.begin(), record.begin() + std::ptrdiff_t(length));
        EXPECT_EQ(errorOf(cut, request.text, families), "Paragraph request is cut short") << length;
    }
    std::vector<double> longer = record;
    longer.push_back(7);
    EXPECT_TRUE(readParagraphRecord(longer, request.text, families) == request);
}

} // namespace
} // namespace tovarin::dom_core
