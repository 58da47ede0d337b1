// Preparation of fetched web-font bytes: container recognition, WOFF and WOFF2 unpacking within
// fixed budgets, and the sfnt directory checks. Decoding is serialised process-wide.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ui_web::web_fonts {

constexpr uint64_t kMaxEncodedFontBytes = 33554432; // 32 MiB
constexpr uint64_t kMaxDecodedFontBytes = 33554432; // 32 MiB
constexpr uint64_t kWoff2WorkingBudget = 134217728; // 128 MiB

// The decoded sfnt, or the refusal's reason ("short WOFF", "sfnt table outside font", ...).
using DecodeResult = std::variant<std::vector<uint8_t>, std::string>;

DecodeResult decodeWebFont(std::span<const uint8_t> data);

// The sfnt header and table directory checks of a decoded font; empty when it passes.
std::string checkSfnt(std::span<const uint8_t> sfnt);

} // namespace ui_web::web_fonts
