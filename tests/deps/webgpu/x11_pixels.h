// Reading a window's pixels back through the X server, for the tests that present into windows.
// Include after gtest: Xlib's macros (None, Bool, ...) break gtest's templates.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace tovarin::webgpu_test {

using Rgb = std::array<int, 3>;

inline bool nearRgb(const Rgb& a, const Rgb& b, int tolerance) {
  for (size_t i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

// The pixel at (x, y) of a window, or nothing when the server refuses (window gone, unmapped). The
// window is raised first: without a compositor, parts covered by another client's window read back
// as that window.
inline std::optional<Rgb> windowPixel(Display* display, Window window, int x, int y) {
  XRaiseWindow(display, window);
  XSync(display, False);
  auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (image == nullptr) return std::nullopt;
  unsigned long value = XGetPixel(image, 0, 0);
  // Read the channels through the visual's masks rather than assume an order.
  auto channel = [value](unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    unsigned long bits = mask >> shift;
    return int(((value & mask) >> shift) * 255 / bits);
  };
  Rgb rgb{channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask)};
  XDestroyImage(image);
  return rgb;
}

}  // namespace tovarin::webgpu_test
