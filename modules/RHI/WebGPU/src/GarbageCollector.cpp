#include "rhi/GarbageCollector.h"

#include <algorithm>

namespace rhi {

void GarbageCollector::stepList(std::vector<Entry>& list, std::uint8_t frameCount) {
    for (Entry& entry : list) {
        entry.age = static_cast<std::uint8_t>(entry.age + 1);
    }
    // The expired objects leave the list before any of them is destroyed: a destructor may hand
    // further garbage to this collector.
    const auto firstExpired = std::stable_partition(
        list.begin(), list.end(), [&](const Entry& entry) { return entry.age <= frameCount; });
    std::vector<Entry> expired(std::make_move_iterator(firstExpired), std::make_move_iterator(list.end()));
    list.erase(firstExpired, list.end());
}

void GarbageCollector::step(std::uint8_t frameCount) {
    stepList(buffers_, frameCount);
    stepList(textures_, frameCount);
}

void GarbageCollector::clear() {
    std::vector<Entry> textures = std::move(textures_);
    std::vector<Entry> buffers = std::move(buffers_);
    textures_.clear();
    buffers_.clear();
    textures.clear();
    buffers.clear();
}

} // namespace rhi
