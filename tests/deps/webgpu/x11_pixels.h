// Reading a window's pixels back through the X server, for the tests that present into windows.
// Include after gtest: Xlib's macros (None, Bool, ...) break gtest's templates.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/types.h>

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

// The top-level window whose _NET_WM_PID is pid, if it is mapped and viewable. Other clients of the
// shared server destroy windows between the tree query and the property reads: those requests fail
// with BadWindow, which Xlib's default handler would answer by ending this process (leaving the
// player behind), so errors are ignored while the windows are read.
inline Window findViewableWindowOf(Display* display, pid_t pid) {
  XSync(display, False);
  const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  struct RestoreHandler {
    Display* display;
    int (*previous)(Display*, XErrorEvent*);
    ~RestoreHandler() {
      XSync(display, False);
      XSetErrorHandler(previous);
    }
  } restore{display, previous};
  Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success && data != nullptr) {
      if (items == 1 && format == 32 && pid_t(*reinterpret_cast<long*>(data)) == pid) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
          found = children[i];
      }
      XFree(data);
    }
  }
  if (children) XFree(children);
  return found;
}

// A window's whole image, row by row; nothing when the server refuses (window gone or unmapped).
struct WindowImage {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
};

inline std::optional<WindowImage> windowImage(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  std::vector<std::pair<int, int>> points;
  points.reserve(size_t(attributes.width) * size_t(attributes.height));
  for (int y = 0; y < attributes.height; ++y)
    for (int x = 0; x < attributes.width; ++x) points.emplace_back(x, y);
  std::optional<std::vector<Rgb>> pixels = windowPixels(display, window, points);
  if (!pixels) return std::nullopt;
  return WindowImage{attributes.width, attributes.height, std::move(*pixels)};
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
