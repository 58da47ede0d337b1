#pragma once

// The X11 key translation of the event poll: X key code to key code, XKB key name to DOM `code`,
// and the window state the server reports. Main thread only.

#include "os/InputEvents.h"
#include "os/Window.h"

#include <xcb/xinput.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace os::detail {

// From the key's first symbol; empty for a symbol outside the table.
std::optional<KeyCode> convertKey(std::uint8_t keyCode, std::uint16_t state = 0);
// "Unidentified" for a name outside the tables.
std::string_view webCodeFromXkbName(std::string_view name);
// Entry n - 1 of the row for a name "<prefix>nn" with 1 <= n <= 12; empty otherwise.
std::string_view webCodeFromXkbRow(std::string_view name, std::string_view prefix,
                                   const std::array<std::string_view, 12>& row);
// The key code a DOM `code` stands for when the key symbol gave none; None for anything else.
KeyCode keyCodeFromWebCode(std::string_view code);
Window::State getState(std::uint32_t windowId);
// An XInput 2 touch event (begin, update or end) of a registered window, published as a touch
// pointer record; events of other windows and touches the window never saw begin are dropped.
void handleTouchEvent(const xcb_input_touch_begin_event_t& event);

} // namespace os::detail
