#pragma once

// What this thread has current in EGL, as this module made it. Asking EGL costs a system call per
// question (the dispatch library checks for a fork at every entry) and every GL call asks, so the
// module switches only through `makeEglCurrent` and answers the questions from its record.

#include <EGL/egl.h>

namespace tovarin::webgl::detail {

// eglMakeCurrent, recorded; after a failed switch the next question asks EGL again.
EGLBoolean makeEglCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context);

[[nodiscard]] EGLContext currentEglContext();
// `which` is EGL_DRAW or EGL_READ.
[[nodiscard]] EGLSurface currentEglSurface(EGLint which);

} // namespace tovarin::webgl::detail
