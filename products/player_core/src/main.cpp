// The smallest presenting program: an X11 window that Dawn clears to the backdrop colour at the
// display's pace until the window is closed or the process is asked to stop. The player shell
// replaces it.
#include <webgpu/webgpu.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Differs from the 1 returned when presenting fails later, so a caller can tell a failed start
// from a window lost while running.
constexpr int kExitStartFailure = 255;
constexpr unsigned kWidth = 1280;
constexpr unsigned kHeight = 720;
constexpr const char* kTitle = "Brevane";
constexpr double kBackdrop[3] = {16 / 255.0, 24 / 255.0, 32 / 255.0};  // #101820
constexpr uint64_t kWaitTimeoutNs = 10'000'000'000;                      // 10 s

// Written by the signal handler and polled once per frame by main. A volatile sig_atomic_t is a
// type a handler may store to, and the handler does nothing else, so teardown runs in normal code.
volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

// A view with null data becomes an empty string. WGPU_STRLEN as the length means the text is
// null-terminated; otherwise exactly length bytes are copied, since such text need not end in a
// null.
std::string toString(WGPUStringView view) {
  if (view.data == nullptr) return {};
  return view.length == WGPU_STRLEN ? std::string(view.data) : std::string(view.data, view.length);
}

WGPUStringView toView(std::string_view text) { return {text.data(), text.size()}; }

// Undoes the encoding an sRGB target applies when it stores a colour. For example 16/255 is about
// 0.0627, above the threshold, and becomes about 0.0052; the target encodes that back to 16.
double srgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

bool isSrgb(WGPUTextureFormat format) {
  return format == WGPUTextureFormat_BGRA8UnormSrgb || format == WGPUTextureFormat_RGBA8UnormSrgb;
}

// Owns the X connection, the window and the WebGPU objects. Call start() once, then alternate
// handleEvents() and presentFrame() until one returns false. The device-lost callback keeps a
// pointer to this object, so it must stay at one address while the device lives.
struct Player {
  Display* display = nullptr;
  Window window = 0;
  Atom deleteWindow = 0;
  unsigned width = kWidth;
  unsigned height = kHeight;

  WGPUInstance instance = nullptr;
  WGPUSurface surface = nullptr;
  WGPUAdapter adapter = nullptr;
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  WGPUTextureFormat format = WGPUTextureFormat_Undefined;
  std::string deviceLostMessage;
  bool deviceLost = false;

  // Runs after a partial start too, so each handle is checked first. The order goes from
  // dependants to what they rest on: the surface is unconfigured while its device still exists,
  // the instance goes after the objects made from it, and the window and display go last because
  // the surface draws to them.
  ~Player() {
    if (surface) {
      if (device) wgpuSurfaceUnconfigure(surface);
      wgpuSurfaceRelease(surface);
    }
    if (queue) wgpuQueueRelease(queue);
    if (device) wgpuDeviceRelease(device);
    if (adapter) wgpuAdapterRelease(adapter);
    if (instance) {
      wgpuInstanceProcessEvents(instance);
      wgpuInstanceRelease(instance);
    }
    if (window) XDestroyWindow(display, window);
    if (display) XCloseDisplay(display);
  }

  // Returns an empty string on success, else the reason start-up failed.
  std::string start() {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      const char* name = std::getenv("DISPLAY");
      return std::string("cannot open the X display (DISPLAY=") + (name ? name : "") + ")";
    }
    // The order matters: the surface made in openDevice needs the window, and configureSurface
    // needs the adapter and device. The first non-empty reason ends start-up, and the destructor
    // releases whatever was made by then.
    if (std::string reason = openWindow(); !reason.empty()) return reason;
    if (std::string reason = openDevice(); !reason.empty()) return reason;
    return configureSurface();
  }

  std::string openWindow() {
    int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen);
    // Without this mask the server would not send the ConfigureNotify and DestroyNotify events
    // that handleEvents relies on.
    attributes.event_mask = StructureNotifyMask;
    window = XCreateWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    if (window == 0) return "cannot create the window";

    XStoreName(display, window, kTitle);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(kTitle), int(std::string_view(kTitle).size()));
    // Xlib takes 32-bit property data as an array of long, even where long has 64 bits, so the pid
    // is held in a long rather than a pid_t.
    long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XClassHint classHint{const_cast<char*>("tovarin-player"), const_cast<char*>(kTitle)};
    XSetClassHint(display, window, &classHint);
    // Taking part in this protocol makes the window manager send a ClientMessage when the user
    // closes the window, instead of cutting the connection. handleEvents compares against this
    // atom.
    deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XMapWindow(display, window);
    XFlush(display);
    return {};
  }

  // Blocks until the future completes or the timeout passes. The request callbacks use WaitAnyOnly
  // mode, so they run inside this call, and their results are already stored when it returns true.
  // True means only that an answer came; the caller still checks the handle for null.
  bool wait(WGPUFuture future) {
    WGPUFutureWaitInfo info{future, WGPU_FALSE};
    return wgpuInstanceWaitAny(instance, 1, &info, kWaitTimeoutNs) == WGPUWaitStatus_Success && info.completed;
  }

  std::string openDevice() {
    WGPUInstanceDescriptor instanceDesc = WGPU_INSTANCE_DESCRIPTOR_INIT;
    // wait() passes a non-zero timeout, which WebGPU accepts only with this capability enabled. It
    // waits on one future at a time, hence the count of 1.
    instanceDesc.capabilities.timedWaitAnyEnable = WGPU_TRUE;
    instanceDesc.capabilities.timedWaitAnyMaxCount = 1;
    instance = wgpuCreateInstance(&instanceDesc);
    if (instance == nullptr) return "cannot create the WebGPU instance";

    WGPUSurfaceSourceXlibWindow source = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
    source.display = display;
    source.window = window;
    WGPUSurfaceDescriptor surfaceDesc = WGPU_SURFACE_DESCRIPTOR_INIT;
    surfaceDesc.nextInChain = &source.chain;
    surface = wgpuInstanceCreateSurface(instance, &surfaceDesc);
    if (surface == nullptr) return "cannot create a WebGPU surface for the window";

    std::string message;
    WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
    // Asks for an adapter that can present to this window, which is why the surface is created
    // before the adapter.
    options.compatibleSurface = surface;
    WGPURequestAdapterCallbackInfo adapterCallback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    adapterCallback.mode = WGPUCallbackMode_WaitAnyOnly;
    adapterCallback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter result, WGPUStringView text,
                                  void* userdata1, void* userdata2) {
      // On failure the handle stays null and the text explains why, so the caller can report the
      // driver's own message.
      if (status == WGPURequestAdapterStatus_Success) *static_cast<WGPUAdapter*>(userdata1) = result;
      *static_cast<std::string*>(userdata2) = toString(text);
    };
    adapterCallback.userdata1 = &adapter;
    adapterCallback.userdata2 = &message;
    if (!wait(wgpuInstanceRequestAdapter(instance, &options, adapterCallback)))
      return "no answer from the GPU driver while requesting an adapter";
    if (adapter == nullptr) return "no GPU adapter (" + message + ")";

    WGPUDeviceDescriptor deviceDesc = WGPU_DEVICE_DESCRIPTOR_INIT;
    deviceDesc.label = toView("player device");
    deviceDesc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    deviceDesc.deviceLostCallbackInfo.callback = [](WGPUDevice const*, WGPUDeviceLostReason reason,
                                                    WGPUStringView text, void* userdata1, void*) {
      // These two reasons come from the program's own teardown of the device or instance, not from
      // a failure, so they are not recorded as a loss.
      if (reason == WGPUDeviceLostReason_Destroyed || reason == WGPUDeviceLostReason_CallbackCancelled) return;
      auto* self = static_cast<Player*>(userdata1);
      self->deviceLost = true;
      self->deviceLostMessage = toString(text);
    };
    deviceDesc.deviceLostCallbackInfo.userdata1 = this;
    deviceDesc.uncapturedErrorCallbackInfo.callback = [](WGPUDevice const*, WGPUErrorType, WGPUStringView text,
                                                         void*, void*) {
      std::fprintf(stderr, "Brevane: WebGPU error: %s\n", toString(text).c_str());
    };
    WGPURequestDeviceCallbackInfo deviceCallback = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
    deviceCallback.mode = WGPUCallbackMode_WaitAnyOnly;
    deviceCallback.callback = [](WGPURequestDeviceStatus status, WGPUDevice result, WGPUStringView text,
                                 void* userdata1, void* userdata2) {
      if (status == WGPURequestDeviceStatus_Success) *static_cast<WGPUDevice*>(userdata1) = result;
      *static_cast<std::string*>(userdata2) = toString(text);
    };
    deviceCallback.userdata1 = &device;
    deviceCallback.userdata2 = &message;
    if (!wait(wgpuAdapterRequestDevice(adapter, &deviceDesc, deviceCallback)))
      return "no answer from the GPU driver while requesting a device";
    if (device == nullptr) return "no GPU device (" + message + ")";
    queue = wgpuDeviceGetQueue(device);
    return {};
  }

  std::string configureSurface() {
    WGPUSurfaceCapabilities caps = WGPU_SURFACE_CAPABILITIES_INIT;
    // The adapter matters here because the formats on offer depend on both it and the surface. An
    // empty list is treated as a failure, since formats[0] is read below.
    if (wgpuSurfaceGetCapabilities(surface, adapter, &caps) != WGPUStatus_Success || caps.formatCount == 0) {
      wgpuSurfaceCapabilitiesFreeMembers(caps);
      return "the window's surface offers no format";
    }
    // A plain (not sRGB) format keeps the backdrop's numbers as they are.
    format = caps.formats[0];
    // Takes the first plain format in the surface's order of preference. With BGRA8UnormSrgb then
    // BGRA8Unorm the second is chosen; if all are sRGB, formats[0] stays and presentFrame converts
    // the clear colour instead.
    for (size_t i = 0; i < caps.formatCount; ++i) {
      if (!isSrgb(caps.formats[i])) {
        format = caps.formats[i];
        break;
      }
    }
    wgpuSurfaceCapabilitiesFreeMembers(caps);
    configure();
    return {};
  }

  // Applies the current width, height and format to the surface. It runs at start-up, after a
  // resize and when a frame could not be acquired, so those fields must be set before the call.
  void configure() {
    WGPUSurfaceConfiguration config = WGPU_SURFACE_CONFIGURATION_INIT;
    config.device = device;
    config.format = format;
    config.width = width;
    config.height = height;
    config.presentMode = WGPUPresentMode_Fifo;
    wgpuSurfaceConfigure(surface, &config);
  }

  // False when the window was closed.
  bool handleEvents() {
    bool resized = false;
    // Drains the whole queue before reconfiguring, so a drag that queued sizes 1300, 1320 and 1340
    // wide costs one configure() at 1340. XPending does not block when nothing is queued.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && Atom(event.xclient.data.l[0]) == deleteWindow) return false;
      if (event.type == DestroyNotify) return false;
      // Moving the window also sends ConfigureNotify, so an unchanged size is ignored. Zero sizes
      // are skipped because a surface cannot be configured with them.
      if (event.type == ConfigureNotify && event.xconfigure.width > 0 && event.xconfigure.height > 0 &&
          (unsigned(event.xconfigure.width) != width || unsigned(event.xconfigure.height) != height)) {
        width = unsigned(event.xconfigure.width);
        height = unsigned(event.xconfigure.height);
        resized = true;
      }
    }
    if (resized) configure();
    return true;
  }

  // False when the surface can no longer be presented to.
  bool presentFrame() {
    WGPUSurfaceTexture frame = WGPU_SURFACE_TEXTURE_INIT;
    wgpuSurfaceGetCurrentTexture(surface, &frame);
    switch (frame.status) {
      case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal:
      case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal:
        break;
      case WGPUSurfaceGetCurrentTextureStatus_Timeout:
      case WGPUSurfaceGetCurrentTextureStatus_Outdated:
        if (frame.texture) wgpuTextureRelease(frame.texture);
        // Nothing is drawn this time. The surface is set up again with the current size, and true
        // lets the loop try a new frame.
        configure();
        return true;
      default:
        if (frame.texture) wgpuTextureRelease(frame.texture);
        return false;
    }

    WGPUColor clear{kBackdrop[0], kBackdrop[1], kBackdrop[2], 1.0};
    if (isSrgb(format)) clear = {srgbToLinear(clear.r), srgbToLinear(clear.g), srgbToLinear(clear.b), 1.0};
    WGPUTextureView view = wgpuTextureCreateView(frame.texture, nullptr);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = view;
    // The pass holds no draw calls: the clear on load paints the whole frame, and the store below
    // keeps that result for presenting.
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = clear;
    WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments = &attachment;
    WGPURenderPassEncoder encoderPass = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
    wgpuRenderPassEncoderEnd(encoderPass);
    wgpuRenderPassEncoderRelease(encoderPass);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);
    wgpuTextureViewRelease(view);
    // FIFO: this waits for the display when frames queue up, which paces the loop.
    wgpuSurfacePresent(surface);
    // The frame's texture is held until after the present, and released on every path that
    // acquired one.
    wgpuTextureRelease(frame.texture);
    // Gives Dawn a regular chance to deliver pending callbacks, so a device loss can show up in
    // the flag returned next.
    wgpuInstanceProcessEvents(instance);
    return !deviceLost;
  }
};

}  // namespace

int main() {
  // Installed before start-up, so a stop signal during it does not kill the process; the loop
  // below then ends at its first check.
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  Player player;
  if (std::string reason = player.start(); !reason.empty()) {
    std::fprintf(stderr, "Brevane failed to start: %s\n", reason.c_str());
    return kExitStartFailure;
  }
  // Closing the window or a stop signal leaves with 0, while a lost surface or device leaves with
  // 1. Either way player is destroyed on return and releases everything.
  while (!stopRequested) {
    if (!player.handleEvents()) break;
    if (!player.presentFrame()) {
      std::fprintf(stderr, "Brevane: the window can no longer be drawn to%s%s\n",
                   player.deviceLostMessage.empty() ? "" : ": ", player.deviceLostMessage.c_str());
      return 1;
    }
  }
  return 0;
}
