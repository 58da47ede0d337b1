#pragma once

// Which keyboard layouts the desktop has and which one is active, for the launcher. Each layout of
// the session's keymap (read through XKB on X11, through SDL on Wayland) is reduced to a key
// signature over the 48 writing-system keys of an ISO keyboard and named by comparing it with
// signatures compiled from a few well-known layouts through xkbcommon. The result is kept in a
// process-wide snapshot that the event poll refreshes and any thread may read: on X11 after the server
// reports a keyboard change, elsewhere at most every 250 ms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct xkb_keymap;

namespace os {

// All three strings empty: nothing could be determined.
struct KeyboardLayout {
    std::string id;       // "us-qwerty", "xkb:<layout>", "linux-keymap:<16 hex digits>", ...
    std::string language; // "en", "ru", "sr", "de", "fr", or "und"
    std::string label;    // empty for the named layouts; the server's group name or "Current keyboard layout"

    bool empty() const noexcept { return id.empty() && language.empty() && label.empty(); }
    bool operator==(const KeyboardLayout&) const = default;
};

struct KeyboardLayoutSnapshot {
    bool available = false;
    std::string coverage = "unavailable"; // "complete" (every group read), "partial" (the active one inferred)
    std::vector<KeyboardLayout> layouts;  // unique by id, in group order
    std::optional<std::string> activeLayoutId;

    bool operator==(const KeyboardLayoutSnapshot&) const = default;
};

// Starts compiling the layouts known by name on a thread of its own, so that the first refresh
// need not; any thread, any number of times.
void prepareLinuxKeyboardLayouts();
// Called by every event poll on the thread that polls. On X11 it reads the keyboard again only when
// the poll has been told of a change since the last read (or the display is new); without a display
// and on Wayland at most every 250 ms.
void refreshLinuxKeyboardLayouts();
// A copy of the snapshot; any thread.
[[nodiscard]] KeyboardLayoutSnapshot keyboardLayouts();
// Back to unavailable; the refresh throttle and the last change count are left as they are.
void clearLinuxKeyboardLayouts();

// The name of an XKB layout and variant, by table; other layouts get an "xkb:" id.
[[nodiscard]] KeyboardLayout keyboardLayoutFromXkb(std::string_view layout, std::string_view variant);
// One layout of an xkbcommon keymap, by its key symbols on every shift level. The empty layout for
// no keymap or an index at or past the keymap's layouts.
[[nodiscard]] KeyboardLayout keyboardLayoutFromLinuxKeymap(xkb_keymap* keymap, std::uint32_t layoutIndex);
// The same by the characters typed on the four shift levels (none, Shift, AltGr, both).
[[nodiscard]] KeyboardLayout keyboardLayoutFromLinuxProjection(xkb_keymap* keymap, std::uint32_t layoutIndex);

namespace detail {

// The refresh itself, without the throttle; the refresh time is not touched.
void refreshLinuxKeyboardLayoutsNow();

} // namespace detail

} // namespace os
