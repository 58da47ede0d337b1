#pragma once

// Window events carried by a window's event emitter beside the input records. A back end builds one
// only when a handler for its type is installed.

#include <glm/vec2.hpp>

namespace os {

// The window manager asked to close a window whose user close is allowed, or the process was asked
// to quit.
struct CloseWindowEvent {};

struct ResizeWindowEvent {
    glm::ivec2 extent{0, 0}; // content area (pixels)
};

struct MoveWindowEvent {
    glm::ivec2 position{0, 0}; // screen position of the content area (pixels)
};

struct WindowVisibilityEvent {
    bool hidden = false; // minimised or unmapped
};

// Produced by the system-sleep source, not by a window back end.
struct SystemSleepEvent {
    bool sleeping = false; // true before the system sleeps, false after it wakes
};

struct RelativeMouseMoveEvent {
    glm::ivec2 delta{0, 0}; // pixels
};

} // namespace os
