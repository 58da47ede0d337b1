// The JSON reader of the style wire: one value, nesting at most 127 levels, duplicate keys refused,
// positions kept for messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui_web::style_engine {

struct JsonValue {
    enum class Type : uint8_t { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    bool integer = false; // written without fraction or exponent
    bool negative = false;
    uint64_t magnitude = 0; // |integer|, when it fits
    bool fits = false;      // magnitude is exact
    std::string string;
    std::vector<JsonValue> array;
    std::vector<std::pair<std::string, JsonValue>> object;
    size_t line = 1, column = 1;

    const JsonValue* find(std::string_view key) const;
    std::optional<uint64_t> asUnsigned() const;
    std::optional<int64_t> asSigned() const;
};

struct JsonError {
    std::string message;
};

// Parse exactly one JSON value (whitespace around it allowed). On error returns nullopt and
// fills the message with its position.
std::optional<JsonValue> parseJson(std::string_view text, JsonError& error);

std::string jsonPosition(const JsonValue& v);
void appendJsonString(std::string& out, std::string_view s);

} // namespace ui_web::style_engine
