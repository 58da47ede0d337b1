#include "WireBuilder.h"

namespace tovarin::dom_core::test {

ItemRecord::ItemRecord() {
    slots[0] = 1;
    slots[3] = slots[4] = 10;
    slots[7] = slots[8] = 10;
    slots[17] = 1;
    slots[30] = 1;
    slots[44] = 0, slots[45] = 0, slots[46] = 1, slots[47] = 1;
    slots[48] = 16, slots[50] = 400, slots[51] = 19.2, slots[53] = 100;
    slots[57] = -1;
    slots[61] = -1;
    slots[71] = slots[72] = -1;
}

std::vector<double> WireBuilder::build() const {
    std::vector<double> wire{layoutRevision,
                             width,
                             height,
                             devicePixelRatio,
                             static_cast<double>(items.size()),
                             stringRevision,
                             2.5,
                             7,
                             3,
                             static_cast<double>(clips.size()),
                             rasterScale,
                             static_cast<double>(transforms.size()),
                             static_cast<double>(effects.size()),
                             9,
                             static_cast<double>(filters.size())};
    for (const ItemRecord& item : items)
        wire.insert(wire.end(), item.slots.begin(), item.slots.end());
    for (const auto& record : clips)
        wire.insert(wire.end(), record.begin(), record.end());
    for (const auto& record : transforms)
        wire.insert(wire.end(), record.begin(), record.end());
    for (const auto& record : effects)
        wire.insert(wire.end(), record.begin(), record.end());
    for (const auto& record : filters)
        wire.insert(wire.end(), record.begin(), record.end());
    return wire;
}

std::array<double, 8> identityTransform(double parent) { return {parent, 0, 1, 0, 0, 1, 0, 0}; }

std::array<double, 15> rectClip(double parent, double x, double y, double w, double h) {
    return {parent, 0, x, y, w, h, 0, 0, 0, 0, 1, 0, 0, 0, 0};
}

std::array<double, 10> plainEffect(double parent, double opacity) {
    return {parent, opacity, 0, 0, 0, 0, 0, 0, 0, 0};
}

} // namespace tovarin::dom_core::test
