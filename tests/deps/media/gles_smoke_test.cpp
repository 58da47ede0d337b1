// OpenGL ES 3 over EGL without a window: Mesa's surfaceless platform, a context with no surface,
// drawing into a framebuffer object and reading the pixels back.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 64; // framebuffer width and height (pixels)

// Padding both strings with spaces makes this a whole-word search, so a longer extension name that
// merely contains the wanted one does not match. A null list, as from a failed query, counts as
// empty.
bool hasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const std::string all = std::string(" ") + list + " ";
  return all.find(std::string(" ") + name + " ") != std::string::npos;
}

// Returns the shader, or 0 with the compiler's message in log. 0 is never a valid shader name, so
// callers can test for it. On success log is left as it was.
GLuint compileShader(GLenum type, const char* source, std::string& log) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    // Messages longer than 1023 characters are cut off, and GL adds the terminating NUL.
    std::array<char, 1024> text{};
    glGetShaderInfoLog(shader, text.size(), nullptr, text.data());
    log = text.data();
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

class GlesSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display this asks for the client extensions, which exist before any display does.
    // The result may be null, which the failure message allows for.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    ASSERT_TRUE(hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless"))
        << "EGL client extensions: " << (clientExtensions ? clientExtensions : "(none)");
    display_ = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    ASSERT_NE(display_, EGL_NO_DISPLAY);
    EGLint major = 0, minor = 0;
    ASSERT_TRUE(eglInitialize(display_, &major, &minor)) << "eglInitialize failed: 0x" << std::hex << eglGetError();
    // The display must support this, because eglMakeCurrent below passes no surface for drawing or
    // reading.
    ASSERT_TRUE(hasExtension(eglQueryString(display_, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"));
    // eglCreateContext creates a context for the currently bound API, so this has to come first.
    ASSERT_TRUE(eglBindAPI(EGL_OPENGL_ES_API));

      // The surfaceless platform has no window configs, and EGL_SURFACE_TYPE defaults to windows.
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                                    EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // The call also succeeds when no config matches, so count is checked separately.
    ASSERT_TRUE(eglChooseConfig(display_, configAttribs, &config, 1, &count));
    ASSERT_EQ(count, 1) << "no ES3-capable config";

    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttribs);
    ASSERT_NE(context_, EGL_NO_CONTEXT) << "eglCreateContext failed: 0x" << std::hex << eglGetError();
    ASSERT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_));
  }

  // Handles a SetUp that stopped at any step. The context is released from the thread first,
  // because destroying a current context is put off until it is no longer current.
  void TearDown() override {
    if (display_ == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    eglTerminate(display_);
  }

  // The two initial values tell TearDown how far SetUp got.
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
};

TEST_F(GlesSmoke, DrawsTriangleIntoFramebufferObject) {
  const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  RecordProperty("renderer", renderer);
  // rfind with position 0 can only match at the start, so this is a prefix test. Any 3.x passes,
  // since a driver may return a newer compatible version than the 3.0 requested.
  ASSERT_EQ(version.rfind("OpenGL ES 3.", 0), 0u) << version;

  // With no surface there is no default framebuffer to draw to, so the texture attached here is
  // the only render target.
  GLuint texture = 0, framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Allocates exactly one level without initial contents. The glClear below gives every pixel a
  // defined value.
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kSize, kSize);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

  const char* vertexSource = R"(#version 300 es
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";
  const char* fragmentSource = R"(#version 300 es
precision mediump float;
uniform vec4 color;
out vec4 fragColor;
void main() { fragColor = color; }
)";
  std::string log;
  GLuint vs = compileShader(GL_VERTEX_SHADER, vertexSource, log);
  ASSERT_NE(vs, 0u) << log;
  GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragmentSource, log);
  ASSERT_NE(fs, 0u) << log;
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  // glLinkProgram returns nothing, so a failed link shows up only in this status.
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  ASSERT_TRUE(linked);

  // A triangle covering the lower-left half of the target (below the diagonal x + y = 0 in
  // clip space), leaving the upper-right half at the clear colour.
  const float vertices[] = {-1.f, -1.f, 1.f, -1.f, -1.f, 1.f};
  GLuint buffer = 0, vertexArray = 0;
  glGenVertexArrays(1, &vertexArray);
  // Bound before the attribute calls, because the vertex array is what records the pointer and the
  // enabled state.
  glBindVertexArray(vertexArray);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
  // Index 0 matches the shader's layout location. Stride 0 means tightly packed pairs, 8 bytes
  // apart, and the null pointer is offset 0 in the bound buffer.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);

  // A context first made current without a surface starts with an empty viewport, so nothing would
  // be drawn without this call.
  glViewport(0, 0, kSize, kSize);
  glClearColor(0.f, 0.f, 1.f, 1.f);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program);
  // glUniform4f acts on the program in use, so it must follow glUseProgram.
  glUniform4f(glGetUniformLocation(program, "color"), 1.f, 0.5f, 0.f, 1.f);
  glDrawArrays(GL_TRIANGLES, 0, 3);

  std::vector<uint8_t> pixels(kSize * kSize * 4);
  // Reads from the bound framebuffer into 64 * 64 * 4 = 16384 bytes. Rows of 4-byte pixels already
  // meet the default 4-byte pack alignment, so there is no padding.
  glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // GL keeps an error until it is asked for, so this also catches a failure in the earlier calls.
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  auto pixelAt = [&](int x, int y) {
    const uint8_t* p = &pixels[(y * kSize + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Allows a difference of 1 per channel, because 0.5 * 255 = 127.5 may be stored as 127 or 128.
  auto near = [](std::array<int, 4> a, std::array<int, 4> b) {
    for (int i = 0; i < 4; ++i)
      if (std::abs(a[i] - b[i]) > 1) return false;
    return true;
  };
  const std::array<int, 4> orange{255, 128, 0, 255}, blue{0, 0, 255, 255};
  // Rows start at the bottom in glReadPixels, like clip space.
  EXPECT_TRUE(near(pixelAt(4, 4), orange)) << "inside the triangle";
  EXPECT_TRUE(near(pixelAt(kSize - 5, kSize - 5), blue)) << "outside the triangle";
  // Four pixels either side of the centre on both axes. Measured at pixel centres the edge is x +
  // y + 1 = 64: (28, 28) gives 57 and is inside, (36, 36) gives 73 and is outside.
  EXPECT_TRUE(near(pixelAt(kSize / 2 - 4, kSize / 2 - 4), orange));
  EXPECT_TRUE(near(pixelAt(kSize / 2 + 4, kSize / 2 + 4), blue));

  // 2016 pixels lie strictly below the diagonal and 64 have their centre on it, so the count falls
  // between 2016 and 2080, within 64 of the expected 2048.
  int covered = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) covered += near(pixelAt(x, y), orange) ? 1 : 0;
  // Half the target, give or take the pixels on the diagonal.
  EXPECT_NEAR(covered, kSize * kSize / 2, kSize);

  // Deleting GL objects needs the context to be current, so it happens here, before TearDown
  // releases it.
  glDeleteProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &vertexArray);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
}

}  // namespace
