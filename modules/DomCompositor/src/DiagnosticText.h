#pragma once

// Line breaking of the diagnostic frame's message: at line feeds, then at the last space within
// `w` bytes, else after at most `w` bytes without splitting a UTF-8 sequence.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::dom_compositor {

std::vector<std::string> wrapDiagnosticMessage(std::string_view message, std::size_t w);

} // namespace tovarin::dom_compositor
