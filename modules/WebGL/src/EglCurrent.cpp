/*
 * Keeps a per-thread record of the current context and surfaces, filled from EGL on the first
 * question and overwritten by each successful switch. A switch made directly through
 * eglMakeCurrent would leave the record stale.
 */
#include "EglCurrent.h"

namespace tovarin::webgl::detail {

namespace {

struct Record {
    // False until the first question or switch, and again after a failed switch; the handles below
    // mean nothing then.
    bool known = false;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface draw = EGL_NO_SURFACE;
    EGLSurface read = EGL_NO_SURFACE;
};

thread_local Record current;

Record& known() {
    if (!current.known) {
        current.context = eglGetCurrentContext();
        current.draw = eglGetCurrentSurface(EGL_DRAW);
        current.read = eglGetCurrentSurface(EGL_READ);
        current.known = true;
    }
    return current;
}

} // namespace

EGLBoolean makeEglCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context) {
    const EGLBoolean switched = eglMakeCurrent(display, draw, read, context);
    if (switched == EGL_TRUE) {
        current = {true, context, draw, read};
    } else {
        current.known = false;
    }
    return switched;
}

EGLContext currentEglContext() {
    return known().context;
}

EGLSurface currentEglSurface(EGLint which) {
    return which == EGL_READ ? known().read : known().draw;
}

} // namespace tovarin::webgl::detail
