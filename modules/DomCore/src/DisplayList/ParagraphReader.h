#pragma once

#include "tovarin/dom_core/ParagraphJson.h"

#include <nlohmann/json.hpp>

namespace tovarin::dom_core::detail {

// Reads a parsed request document; shared by the layout native and the paragraph paint decoder.
ParagraphRequest paragraphRequest(const nlohmann::json& document);

// The request of a compact, valid text read without a document (false for any other text, which the
// document path reads); the layout native's first try.
bool readCompactParagraphRequest(std::string_view text, ParagraphRequest& out);

// A paragraph of text alone given as numbers (see kParagraphNumbersSettings and
// kParagraphNumbersPerRun) with its text and each run's font family: false unless the numbers make
// a request the JSON readers take, which `out` then holds as they would read it.
inline constexpr std::size_t kParagraphNumbersSettings = 8;
inline constexpr std::size_t kParagraphNumbersPerRun = 15;
bool readParagraphNumbers(std::string text, const double* numbers, std::vector<std::string> families,
                          ParagraphRequest& out);

namespace paragraph_fields {
double number(const nlohmann::json& value);
double extent(const nlohmann::json& value);
std::uint64_t integer(const nlohmann::json& value);
bool boolean(const nlohmann::json& value);
} // namespace paragraph_fields

} // namespace tovarin::dom_core::detail
