#include "tovarin/dom_core/Clipboard.h"

#include <stdexcept>

namespace tovarin::dom_core {
namespace {

// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool strictUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++p;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (p[i] & 0x3F);
        }
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
            return false;
        }
        p += length;
    }
    return true;
}

} // namespace

bool ClipboardPort::complete(std::uint64_t id, ClipboardResult result) const {
    if (!validRequestId(id)) {
        throw std::invalid_argument("Clipboard request id is outside the safe integer range");
    }
    if (result.status == 0 && result.text.size() > kMaxReadBytes) {
        result = ClipboardResult{3, {}};
    } else if (result.status == 0 && !strictUtf8(result.text)) {
        result = ClipboardResult{2, {}};
    } else if (result.status != 0) {
        result.text.clear();
    }
    const std::shared_ptr<ClipboardPortTarget> target = target_.lock();
    if (!target) {
        return false;
    }
    std::function<void(std::uint64_t, ClipboardResult)> post;
    {
        const std::lock_guard lock(target->mutex);
        if (target->generation != generation_ || !target->post) {
            return false;
        }
        post = target->post;
    }
    post(id, std::move(result));
    return true;
}

} // namespace tovarin::dom_core
