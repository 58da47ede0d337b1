#pragma once

// Helpers of the session tests: options for Mesa sessions, GL work posted to a session's GL thread,
// and Chromium's recorded answers.

#include "QueueTestSupport.h"
#include "tovarin/webgl/GuestGlSession.h"

#include <GLES3/gl3.h>
#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tovarin::webgl::test {

inline GuestGlSessionOptions mesaOptions(std::uint32_t width, std::uint32_t height, bool glThread) {
    GuestGlSessionOptions options;
    options.width = width;
    options.height = height;
    options.glThread = glThread;
    return options;
}

// Runs `work` with the session's context current: on the GL thread of a threaded session (waited),
// or here for an inline one.
template <class F>
auto onGl(GuestGlSession& session, F&& work) {
    auto run = [&] {
        session.makeCurrent();
        return work();
    };
    if (GlCommandQueue* queue = session.commandQueue()) {
        return queue->invokeWithFailurePolicy(run);
    }
    return run();
}

// Clears what the guest sees as the default framebuffer and marks it drawn.
inline void clearDefault(GuestGlSession& session, std::array<float, 4> colour) {
    onGl(session, [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, session.defaultFramebuffer());
        glClearColor(colour[0], colour[1], colour[2], colour[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        session.markDrawingBufferDirty();
    });
}

inline const nlohmann::json& chromium() {
    static const nlohmann::json recorded = [] {
        std::ifstream file(TOVARIN_WEBGL_CHROMIUM_EXPECTATIONS);
        return nlohmann::json::parse(file);
    }();
    return recorded;
}

inline std::vector<int> chromiumPixel(const char* name) { return chromium().at(name).get<std::vector<int>>(); }

inline std::vector<int> firstPixel(const image_loader::DecodedImage& image) {
    return {std::to_integer<int>(image.pixels.at(0)), std::to_integer<int>(image.pixels.at(1)),
            std::to_integer<int>(image.pixels.at(2)), std::to_integer<int>(image.pixels.at(3))};
}

} // namespace tovarin::webgl::test
