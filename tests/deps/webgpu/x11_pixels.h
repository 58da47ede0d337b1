// Reading a window's pixels back through the X server, for the tests that present into windows.
// Include after gtest: Xlib's macros (None, Bool, ...) break gtest's templates.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovarin::webgpu_test {

using Rgb = std::array<int, 3>;

inline bool nearRgb(const Rgb& a, const Rgb& b, int tolerance) {
  for (size_t i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

// Without a compositor, the parts of a window that another client's window covers read back as
// that window: raise ours, then let it draw again before reading.
inline void raiseWindow(Display* display, Window window) {
  XRaiseWindow(display, window);
  XSync(display, False);
}

// The pixels at the given points of a window, read in one request; nothing when the server refuses
// (window gone or unmapped).
inline std::optional<std::vector<Rgb>> windowPixels(Display* display, Window window,
                                                    const std::vector<std::pair<int, int>>& points) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                            AllPlanes, ZPixmap);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (image == nullptr) return std::nullopt;
  // Read the channels through the visual's masks rather than assume an order.
  auto channel = [](unsigned long value, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    return int(((value & mask) >> shift) * 255 / (mask >> shift));
  };
  std::vector<Rgb> result;
  for (auto [x, y] : points) {
    if (x < 0 || y < 0 || x >= attributes.width || y >= attributes.height) {
      XDestroyImage(image);
      return std::nullopt;
    }
    unsigned long value = XGetPixel(image, x, y);
    result.push_back({channel(value, image->red_mask), channel(value, image->green_mask),
                      channel(value, image->blue_mask)});
  }
  XDestroyImage(image);
  return result;
}

// Whether every pixel is within tolerance of the colour; `report` describes the first that is not.
inline bool allNear(const std::vector<Rgb>& pixels, const Rgb& colour, int tolerance, std::string* report) {
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (!nearRgb(pixels[i], colour, tolerance)) {
      if (report)
        *report = "point " + std::to_string(i) + " is (" + std::to_string(pixels[i][0]) + ", " +
                  std::to_string(pixels[i][1]) + ", " + std::to_string(pixels[i][2]) + ")";
      return false;
    }
  }
  return true;
}

}  // namespace tovarin::webgpu_test
