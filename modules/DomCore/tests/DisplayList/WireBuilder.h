#pragma once

// Writes display-list wires the way the DOM script's record writers lay them out, from plain
// record values, so tests can build frames slot by slot.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace tovarin::dom_core::test {

struct ItemRecord {
    std::array<double, 84> slots{};
    ItemRecord();                    // a "solid" item 10×10 at 0,0 with no text
    double& operator[](std::size_t slot) { return slots[slot]; }
};

struct WireBuilder {
    double layoutRevision = 1;
    double width = 800, height = 600, devicePixelRatio = 1, rasterScale = 1;
    double stringRevision = 0;
    std::vector<ItemRecord> items;
    std::vector<std::array<double, 15>> clips;
    std::vector<std::array<double, 8>> transforms;
    std::vector<std::array<double, 10>> effects;
    std::vector<std::array<double, 28>> filters;

    std::vector<double> build() const;
    static std::size_t itemSlot(std::size_t index, std::size_t slot) { return 15 + 84 * index + slot; }
};

std::array<double, 8> identityTransform(double parent = 0);
std::array<double, 15> rectClip(double parent, double x, double y, double w, double h);
std::array<double, 10> plainEffect(double parent, double opacity);

} // namespace tovarin::dom_core::test
