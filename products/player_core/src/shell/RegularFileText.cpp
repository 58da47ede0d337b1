/*
 * Reads a whole file in binary mode, so its bytes arrive unchanged. The type check goes through an
 * error_code, so a missing path gives nullopt and not an exception, while an empty regular file
 * gives an empty string.
 */
#include "RegularFileText.h"

#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tovarin::player_core {

std::optional<std::string> readRegularFileText(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || error) {
        return std::nullopt;
    }
    std::string text;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        // A read error surfaces as an exception from the stream buffer.
        return std::nullopt;
    }
    return text;
}

} // namespace tovarin::player_core
