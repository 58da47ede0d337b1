#pragma once

// A script source over text built into the program (static storage), handed to the engine without
// a copy; the engine may read it in place for as long as the process lives.

#include <jsi/jsi.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovarin::js_runtime::detail {

class EmbeddedSource final : public facebook::jsi::Buffer {
public:
    explicit EmbeddedSource(std::string_view text) : text_(text) {}
    std::size_t size() const override { return text_.size(); }
    const std::uint8_t* data() const override { return reinterpret_cast<const std::uint8_t*>(text_.data()); }

private:
    std::string_view text_;
};

} // namespace tovarin::js_runtime::detail
