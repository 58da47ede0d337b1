/*
 * Reads a size-limited file in one go and prints JSON in a fixed layout.
 */
#include "StateFileText.h"

#include <fstream>

namespace tovarin::ota_delivery::state_file {

bool readWholeFile(const std::filesystem::path& path, std::uint64_t maximum, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure, so the sign is tested before the cast. The limit is applied
    // before the buffer is allocated.
    if (size < 0 || static_cast<std::uint64_t>(size) > maximum) return false;
    in.seekg(0, std::ios::beg);
    if (!in) return false;
    text.assign(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), size);
    return in.gcount() == size;
}

std::string pretty(const nlohmann::json& document) {
    // The replace handler writes U+FFFD for invalid UTF-8, where the default would throw.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace tovarin::ota_delivery::state_file
