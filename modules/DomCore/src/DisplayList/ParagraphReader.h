#pragma once

#include "tovarin/dom_core/ParagraphJson.h"

#include <nlohmann/json.hpp>

namespace tovarin::dom_core::detail {

// Reads a parsed request document; shared by the layout native and the paragraph paint decoder.
ParagraphRequest paragraphRequest(const nlohmann::json& document);

// The request of a compact, valid text read without a document (false for any other text, which the
// document path reads); the layout native's first try.
bool readCompactParagraphRequest(std::string_view text, ParagraphRequest& out);

namespace paragraph_fields {
double number(const nlohmann::json& value);
double extent(const nlohmann::json& value);
std::uint64_t integer(const nlohmann::json& value);
bool boolean(const nlohmann::json& value);
} // namespace paragraph_fields

} // namespace tovarin::dom_core::detail
