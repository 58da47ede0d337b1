// SDL3 on the X server the runner provides: a window, and a virtual joystick that SDL maps as a
// gamepad, read back through the gamepad API.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The standard face, shoulder, stick and d-pad buttons: SDL numbers the virtual joystick's buttons
// in mask-bit order, so with a contiguous mask joystick button i is gamepad button i.
constexpr int kButtons = SDL_GAMEPAD_BUTTON_DPAD_RIGHT + 1;
constexpr int kAxes = SDL_GAMEPAD_AXIS_COUNT;

class Sdl3Smoke : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && *display != '\0') << "needs an X server: DISPLAY is not set";
    ASSERT_TRUE(SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11"));
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
    initialized_ = true;
  }

  void TearDown() override {
    if (gamepad_ != nullptr) SDL_CloseGamepad(gamepad_);
    if (joystickId_ != 0) SDL_DetachVirtualJoystick(joystickId_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (initialized_) SDL_Quit();
  }

  bool initialized_ = false;
  SDL_Window* window_ = nullptr;
  SDL_JoystickID joystickId_ = 0;
  SDL_Gamepad* gamepad_ = nullptr;
};

TEST_F(Sdl3Smoke, WindowAndVirtualGamepad) {
  ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");

  window_ = SDL_CreateWindow("media smoke", 320, 240, 0);
  ASSERT_NE(window_, nullptr) << SDL_GetError();
  EXPECT_NE(SDL_GetWindowID(window_), 0u);
  int width = 0, height = 0;
  ASSERT_TRUE(SDL_GetWindowSize(window_, &width, &height));
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  SDL_PumpEvents();

  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = kAxes;
  desc.nbuttons = kButtons;
  desc.button_mask = (1u << kButtons) - 1;
  desc.axis_mask = (1u << kAxes) - 1;
  desc.name = "Tovarin Virtual Pad";
  joystickId_ = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(joystickId_, 0u) << SDL_GetError();
  ASSERT_TRUE(SDL_IsJoystickVirtual(joystickId_));
  ASSERT_TRUE(SDL_IsGamepad(joystickId_)) << "the virtual joystick got no gamepad mapping";

  gamepad_ = SDL_OpenGamepad(joystickId_);
  ASSERT_NE(gamepad_, nullptr) << SDL_GetError();
  EXPECT_STREQ(SDL_GetGamepadName(gamepad_), "Tovarin Virtual Pad");
  SDL_Joystick* joystick = SDL_GetGamepadJoystick(gamepad_);
  ASSERT_NE(joystick, nullptr);
  EXPECT_EQ(SDL_GetNumJoystickButtons(joystick), kButtons);
  EXPECT_EQ(SDL_GetNumJoystickAxes(joystick), kAxes);
  EXPECT_TRUE(SDL_GamepadHasButton(gamepad_, SDL_GAMEPAD_BUTTON_SOUTH));
  EXPECT_TRUE(SDL_GamepadHasAxis(gamepad_, SDL_GAMEPAD_AXIS_LEFTX));

  // Drop the events of the attach so that only those of the state change remain.
  SDL_UpdateGamepads();
  SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);

  ASSERT_TRUE(SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, true)) << SDL_GetError();
  ASSERT_TRUE(SDL_SetJoystickVirtualAxis(joystick, SDL_GAMEPAD_AXIS_LEFTX, -20000)) << SDL_GetError();
  // The virtual state reaches the gamepad only on the next update.
  EXPECT_FALSE(SDL_GetGamepadButton(gamepad_, SDL_GAMEPAD_BUTTON_SOUTH));
  SDL_UpdateGamepads();

  EXPECT_TRUE(SDL_GetGamepadButton(gamepad_, SDL_GAMEPAD_BUTTON_SOUTH));
  EXPECT_FALSE(SDL_GetGamepadButton(gamepad_, SDL_GAMEPAD_BUTTON_EAST));
  EXPECT_EQ(SDL_GetGamepadAxis(gamepad_, SDL_GAMEPAD_AXIS_LEFTX), -20000);
  EXPECT_EQ(SDL_GetGamepadAxis(gamepad_, SDL_GAMEPAD_AXIS_LEFTY), 0);

  bool sawButtonDown = false, sawAxis = false;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN && event.gbutton.which == joystickId_ &&
        event.gbutton.button == SDL_GAMEPAD_BUTTON_SOUTH)
      sawButtonDown = true;
    if (event.type == SDL_EVENT_GAMEPAD_AXIS_MOTION && event.gaxis.which == joystickId_ &&
        event.gaxis.axis == SDL_GAMEPAD_AXIS_LEFTX && event.gaxis.value == -20000)
      sawAxis = true;
  }
  EXPECT_TRUE(sawButtonDown);
  EXPECT_TRUE(sawAxis);

  ASSERT_TRUE(SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, false));
  SDL_UpdateGamepads();
  EXPECT_FALSE(SDL_GetGamepadButton(gamepad_, SDL_GAMEPAD_BUTTON_SOUTH));
}

}  // namespace
