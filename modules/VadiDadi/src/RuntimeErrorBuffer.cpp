#include "tovarin/runtime_diagnostics/RuntimeErrorBuffer.h"

#include <utility>

namespace tovarin::runtime_diagnostics {

void RuntimeErrorBuffer::push(std::string text) {
    std::lock_guard lock(mutex_);
    if (texts_.size() == kCapacity) texts_.erase(texts_.begin());
    texts_.push_back(std::move(text));
}

std::vector<std::string> RuntimeErrorBuffer::snapshot() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

RuntimeErrorBuffer& processRuntimeErrors() {
    static RuntimeErrorBuffer buffer;
    return buffer;
}

} // namespace tovarin::runtime_diagnostics
