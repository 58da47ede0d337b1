#pragma once

// SHA-256 block compression on the processor's SHA extensions, when it has them.

#include <cstddef>
#include <cstdint>

namespace os::detail {

// Compresses `count` 64-byte blocks into `state`; false (and nothing done)
// when the processor has no SHA extensions.
bool sha256CompressAccelerated(std::uint32_t state[8], const std::byte* blocks, std::size_t count) noexcept;

} // namespace os::detail
