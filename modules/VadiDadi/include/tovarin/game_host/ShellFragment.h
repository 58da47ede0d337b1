#pragma once

// The bounded append handle through which the host, its system menu and the session chrome add
// display items over the guest frame: an append is refused, and `exceeded` set, once the list holds
// `limit` items.

#include "tovarin/dom_core/DisplayList.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tovarin::game_host {

struct ShellFragment {
    std::vector<dom_core::DisplayItem>& items;
    std::uint64_t limit = 0;
    bool exceeded = false;

    bool append(dom_core::DisplayItem item) {
        if (items.size() >= limit) {
            exceeded = true;
            return false;
        }
        items.push_back(std::move(item));
        return true;
    }
};

// Makes shell items clipped to one rectangle.
struct Painter {
    ShellFragment* fragment = nullptr;
    dom_core::CssRect clip;

    void solid(const dom_core::CssRect& rect, const dom_core::CssColor& colour, double radius) const;
    void border(const dom_core::CssRect& rect, const dom_core::CssColor& colour, double radius, double width) const;
    void text(double x, double y, std::string text, const dom_core::TextRunStyle& style,
              const dom_core::CssColor& colour) const;
};

// TOVARIN_PRESENT_BEACON set, not empty and not "0"; read once.
[[nodiscard]] bool presentBeaconEnabled();
// 14 squares of 24 pixels along the top edge: white ends, bits 0 to 11 of `sequence` between.
void appendPresentBeacon(ShellFragment& fragment, std::uint64_t sequence, double width, double height);

} // namespace tovarin::game_host
