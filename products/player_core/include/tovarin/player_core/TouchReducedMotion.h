#pragma once

#include <functional>
#include <thread>

namespace tovarin::player_core {

// Whether the desktop has animations switched off (GNOME's interface setting, read through GIO
// each call); false without GIO, the schema or the key.
[[nodiscard]] bool systemTouchReducedMotion();

// The setting as the frame loop reads it. The first read loads GIO and its settings backend, which
// costs milliseconds, so it can be made early on a thread of its own; a read waits for that one to
// end, then reads as usual, so every read gives what it would have given without it.
class ReducedMotionReader {
public:
    using Read = std::function<bool()>;

    explicit ReducedMotionReader(Read read = systemTouchReducedMotion) : read_(std::move(read)) {}
    // Waits for the early read.
    ~ReducedMotionReader();
    ReducedMotionReader(const ReducedMotionReader&) = delete;
    ReducedMotionReader& operator=(const ReducedMotionReader&) = delete;

    // Starts the early read; does nothing when one was started already or no thread can be made.
    void prepareInBackground();
    // The owner's thread.
    [[nodiscard]] bool read();

private:
    Read read_;
    std::thread early_;
    bool started_ = false;
};

} // namespace tovarin::player_core
