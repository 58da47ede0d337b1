#pragma once

// Case files that the browser recorders run hold many cases, each opened by a line
// "//# case <name>" and running to the next such line or the end of the file.

#include <optional>
#include <string>
#include <string_view>

namespace tovarin::testing {

// The body of the named case, without its opening line; nothing when the file has no such case.
[[nodiscard]] inline std::optional<std::string> recordedCaseBody(std::string_view cases,
                                                                 std::string_view name) {
    const std::string marker = "//# case " + std::string(name) + "\n";
    const std::size_t from = cases.find(marker);
    if (from == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t begin = from + marker.size();
    const std::size_t end = cases.find("//# case ", begin);
    return std::string(
        cases.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
}

} // namespace tovarin::testing
