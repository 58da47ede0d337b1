// Dawn presents into an X11 window (Xvfb in the test run); the X server then holds the colour.
#include "webgpu_test_support.h"
#include "tovarin/testing/TestPeers.h"
#include "x11_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace tovarin::webgpu_test {
namespace {

// Clears surface textures to one colour, then asks the X server what the window holds, so the
// whole way to the screen is checked. The fixture owns the display connection, the window and the
// surface, while the base class supplies the instance, adapter, device and queue. The test opens
// the window, wraps it in a surface, picks one of the reported formats and presents three frames.
// It then alternates presenting and reading until five sample points match or five seconds pass.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr Rgb kColour = {51, 102, 153};

class WebGpuPresent : public GpuTest {
protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') TOVARIN_SKIP_WITHOUT_PEER() << "needs an X server: DISPLAY is not set";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "cannot open X display " << name;
    // The base set-up waits for the display, so a connection that cannot be opened ends SetUp
    // before it.
    GpuTest::SetUp();
  }

  // gtest runs this even after a fatal failure in SetUp or in the test, so the handles may still
  // be null. The surface refers to both the device and the window and goes first; the window goes
  // before the connection it was created on.
  void TearDown() override {
    if (surface_) {
      wgpuSurfaceUnconfigure(surface_);
      wgpuSurfaceRelease(surface_);
    }
    GpuTest::TearDown();
    if (window_) XDestroyWindow(display_, window_);
    if (display_) XCloseDisplay(display_);
  }

  // A failed assertion here returns only from this helper, so the caller has to check
  // HasFatalFailure.
  void openWindow() {
    int screen = DefaultScreen(display_);
    // Away from the origin, where other tests' windows usually land.
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 600, 300, kWidth, kHeight, 0,
                                  BlackPixel(display_, screen), BlackPixel(display_, screen));
    XStoreName(display_, window_, "webgpu present smoke test");
    // The mask is selected before the map request; otherwise MapNotify might never be delivered
    // and the loop would time out.
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapWindow(display_, window_);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      XEvent event;
      // Unlike XNextEvent this does not block, so the deadline is still checked. When nothing
      // matches it also flushes the output buffer, which sends the map request.
      if (XCheckTypedWindowEvent(display_, window_, MapNotify, &event)) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the window was not mapped in time";
      std::this_thread::sleep_for(10ms);
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  WGPUSurface surface_ = nullptr;
};

// Decodes an sRGB channel in the range 0 to 1: 51 / 255 = 0.2 takes the power branch and gives
// about 0.033.
double srgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

bool isSrgb(WGPUTextureFormat format) {
  return format == WGPUTextureFormat_BGRA8UnormSrgb || format == WGPUTextureFormat_RGBA8UnormSrgb;
}

TEST_F(WebGpuPresent, ClearedFramesReachTheXWindow) {
  openWindow();
  if (HasFatalFailure()) return;

  WGPUSurfaceSourceXlibWindow source = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
  source.display = display_;
  source.window = window_;
  WGPUSurfaceDescriptor surfaceDesc = WGPU_SURFACE_DESCRIPTOR_INIT;
  // The chained struct says which X window backs the surface, and it must stay alive until the
  // create call returns.
  surfaceDesc.nextInChain = &source.chain;
  surface_ = wgpuInstanceCreateSurface(instance_, &surfaceDesc);
  ASSERT_NE(surface_, nullptr);

  WGPUSurfaceCapabilities caps = WGPU_SURFACE_CAPABILITIES_INIT;
  ASSERT_EQ(wgpuSurfaceGetCapabilities(surface_, adapter_, &caps), WGPUStatus_Success);
  ASSERT_GT(caps.formatCount, 0u);
  // Copied out because the arrays in caps are gone after wgpuSurfaceCapabilitiesFreeMembers.
  std::vector<WGPUTextureFormat> formats(caps.formats, caps.formats + caps.formatCount);
  std::vector<WGPUPresentMode> modes(caps.presentModes, caps.presentModes + caps.presentModeCount);
  EXPECT_TRUE(caps.usages & WGPUTextureUsage_RenderAttachment);
  wgpuSurfaceCapabilitiesFreeMembers(caps);
  EXPECT_NE(std::find(modes.begin(), modes.end(), WGPUPresentMode_Fifo), modes.end());
  // A format without sRGB encoding stores the clear value as given, 0.2 becoming 51. The fallback
  // to front() is valid because formatCount was asserted to be above zero.
  auto plain = std::find_if(formats.begin(), formats.end(), [](WGPUTextureFormat f) { return !isSrgb(f); });
  WGPUTextureFormat format = plain != formats.end() ? *plain : formats.front();

  WGPUSurfaceConfiguration config = WGPU_SURFACE_CONFIGURATION_INIT;
  config.device = device_;
  config.format = format;
  config.width = kWidth;
  config.height = kHeight;
  config.presentMode = WGPUPresentMode_Fifo;
  wgpuSurfaceConfigure(surface_, &config);

  WGPUColor clear{kColour[0] / 255.0, kColour[1] / 255.0, kColour[2] / 255.0, 1.0};
  // An sRGB target encodes on write, so the clear value is decoded first: 0.2 goes in as about
  // 0.033 and is stored as 51 again.
  if (isSrgb(format)) clear = {srgbToLinear(clear.r), srgbToLinear(clear.g), srgbToLinear(clear.b), 1.0};

  // Each call acquires a new texture, since presenting gives the current one up. The assertion
  // leaves only the lambda, hence the HasFatalFailure check after each call.
  auto presentFrame = [&] {
    WGPUSurfaceTexture frame = WGPU_SURFACE_TEXTURE_INIT;
    wgpuSurfaceGetCurrentTexture(surface_, &frame);
    ASSERT_TRUE(frame.status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal ||
                frame.status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal)
        << "surface texture status " << frame.status;
    EXPECT_EQ(wgpuTextureGetWidth(frame.texture), uint32_t(kWidth));
    EXPECT_EQ(wgpuTextureGetFormat(frame.texture), format);
    WGPUTextureView view = wgpuTextureCreateView(frame.texture, nullptr);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_, nullptr);
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = view;
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = clear;
    WGPURenderPassDescriptor passDesc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    passDesc.colorAttachmentCount = 1;
    passDesc.colorAttachments = &attachment;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &passDesc);
    // The pass draws nothing; its clear load operation alone fills the texture.
    wgpuRenderPassEncoderEnd(pass);
    wgpuRenderPassEncoderRelease(pass);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(queue_, 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);
    wgpuSurfacePresent(surface_);
    wgpuTextureViewRelease(view);
    wgpuTextureRelease(frame.texture);
  };

  for (int i = 0; i < 3; ++i) {
    presentFrame();
    if (HasFatalFailure()) return;
  }
  finishQueue();

  // Presentation reaches the server asynchronously, and another test's window may cover ours for a
  // while: raise, present, read, until the centre and the corners show the colour.
  const std::vector<std::pair<int, int>> points = {
      {kWidth / 2, kHeight / 2}, {1, 1}, {kWidth - 2, 1}, {1, kHeight - 2}, {kWidth - 2, kHeight - 2}};
  // Still reads this way at the deadline if windowPixels never returned any pixels.
  std::string last = "nothing read";
  auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    raiseWindow(display_, window_);
    presentFrame();
    if (HasFatalFailure()) return;
    finishQueue();
    std::optional<std::vector<Rgb>> seen = windowPixels(display_, window_, points);
    if (seen && allNear(*seen, kColour, 2, &last)) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the window never showed the cleared colour: " << last;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace
}  // namespace tovarin::webgpu_test
