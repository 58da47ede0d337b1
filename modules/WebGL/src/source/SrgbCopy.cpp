/*
 * Copies a source texture into an sRGB destination without letting GL re-encode the bytes. An
 * OpenGL ES 3 draw into an sRGB attachment converts linear values to sRGB, so pixels that need
 * converting are drawn into an RGBA8 staging texture and a raw image copy moves them on. The
 * image-copy entry point is looked up again for each probe and each copy, and without it both
 * report false. The GL work needs a current context, and errors pending on that context are
 * consumed along the way.
 */
#include "tovarin/webgl/source/SrgbCopy.h"

#include "tovarin/webgl/GuestGlSession.h"

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <array>
#include <cstring>

namespace tovarin::webgl {

// Builds one triangle from gl_VertexID alone, so no vertex buffer is needed. IDs 0, 1 and 2 give p
// = (0,0), (2,0) and (0,2), which become the clip positions (-1,-1), (3,-1) and (-1,3); the part
// inside the viewport is the full square.
const char* const kFullScreenTriangleVertex = "#version 300 es\n"
                                              "void main() {\n"
                                              "    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
                                              "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                                              "}\n";

// What both copy shaders declare; the direct copy also takes the destination offset.
#define TOVARIN_COPY_FRAGMENT_HEAD                                                                                     \
    "#version 300 es\n"                                                                                               \
    "precision highp float;\n"                                                                                        \
    "precision highp int;\n"                                                                                          \
    "uniform highp sampler2D uSource;\n"                                                                              \
    "uniform ivec2 uSize;\n"                                                                                          \
    "uniform int uFlip;\n"                                                                                            \
    "uniform int uAlpha;\n"                                                                                           \
    "uniform int uOpaque;\n"                                                                                          \
    "uniform int uSwizzle;\n"                                                                                         \
    "out vec4 outColor;\n"

// Subtracting uOffset turns a destination pixel into a source texel, and the flip then mirrors the
// row: with uSize.y 4, row 0 reads row 3. The colour maths stays in floating point, and a zero
// alpha yields black rather than a division by zero.
const char* const kDirectCopyFragment = TOVARIN_COPY_FRAGMENT_HEAD
    "uniform ivec2 uOffset;\n"
    "void main() {\n"
    "    ivec2 p = ivec2(gl_FragCoord.xy) - uOffset;\n"
    "    if (uFlip != 0) p.y = uSize.y - p.y - 1;\n"
    "    vec4 c = texelFetch(uSource, p, 0);\n"
    "    if (uSwizzle != 0) c = c.bgra;\n"
    "    if (uAlpha == 1) c.rgb *= c.a;\n"
    "    if (uAlpha == 2) c.rgb = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);\n"
    "    if (uOpaque != 0) c.a = 1.0;\n"
    "    outColor = c;\n"
    "}\n";

// Works on whole bytes so that rounding is decided here and the result maps back to an exact RGBA8
// value. Premultiplying 200 by alpha 128 gives (25600 + 127) / 255 = 100; dividing 100 by alpha
// 128 gives (25500 + 64) / 128 = 199. The min matters when a colour exceeds its alpha: 200 over
// 100 would give 510 and is held at 255.
const char* const kSrgbStagingFragment = TOVARIN_COPY_FRAGMENT_HEAD
    "void main() {\n"
    "    ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "    if (uFlip != 0) p.y = uSize.y - p.y - 1;\n"
    "    vec4 c = texelFetch(uSource, p, 0);\n"
    "    if (uSwizzle != 0) c = c.bgra;\n"
    "    ivec4 b = ivec4(round(c * 255.0));\n"
    "    if (uAlpha == 1) b.rgb = (b.rgb * b.a + 127) / 255;\n"
    "    if (uAlpha == 2) b.rgb = b.a > 0 ? min((b.rgb * 255 + b.a / 2) / b.a, ivec3(255)) : ivec3(0);\n"
    "    if (uOpaque != 0) b.a = 255;\n"
    "    outColor = vec4(b) / 255.0;\n"
    "}\n";

#undef TOVARIN_COPY_FRAGMENT_HEAD

namespace detail {

namespace {

constexpr GLenum kRequestableExtensions = 0x93A8;
constexpr char kCopyImage[] = "GL_EXT_copy_image";

std::string glString(GLenum name) {
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    return text != nullptr ? text : "";
}

GLint integer(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

void drainErrors() {
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

GLuint compile(GLenum type, const char* text) {
    const GLuint shader = glCreateShader(type);
    if (shader == 0) {
        return 0;
    }
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

CopyImageSubData chooseCopyImage(const CopyImageQueries& q) {
    if (!q.lookup) {
        return nullptr;
    }
    const bool core = (q.major > 3 || (q.major == 3 && q.minor > 1)) && q.lookup("glCopyImageSubData") != nullptr;
    if (!core) {
        if (q.lookup("glCopyImageSubDataEXT") == nullptr) {
            return nullptr;
        }
        // A resolved pointer proves little, because eglGetProcAddress may return one for a
        // function the context does not support; the extension list has the last word.
        const bool listed = hasExtension(q.extensions.c_str(), kCopyImage);
        const bool requestable = hasExtension(q.extensions.c_str(), "GL_ANGLE_request_extension") &&
                                 hasExtension(q.requestable.c_str(), kCopyImage);
        if (!listed && !requestable) {
            return nullptr;
        }
        if (!listed) {
            // The lookup has to come before q.request, whose implementation in currentCopyImage
            // calls the resolved pointer without a test of its own.
            if (q.lookup("glRequestExtensionANGLE") == nullptr || !q.request || !q.request(kCopyImage)) {
                return nullptr;
            }
            // The list is read again since a request that raised no error still counts only once
            // the extension shows up as enabled.
            const std::string after = q.extensionsNow ? q.extensionsNow() : std::string();
            if (!hasExtension(after.c_str(), kCopyImage)) {
                return nullptr;
            }
        }
    }
    return reinterpret_cast<CopyImageSubData>(q.lookup(core ? "glCopyImageSubData" : "glCopyImageSubDataEXT"));
}

CopyImageSubData currentCopyImage() {
    CopyImageQueries q;
    q.major = integer(GL_MAJOR_VERSION);
    q.minor = integer(GL_MINOR_VERSION);
    q.extensions = glString(GL_EXTENSIONS);
    drainErrors();
    if (hasExtension(q.extensions.c_str(), "GL_ANGLE_request_extension")) {
        q.requestable = glString(kRequestableExtensions);
        drainErrors();
    }
    q.lookup = [](const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); };
    q.request = [](const char* name) {
        using Request = void (*)(const char*);
        auto request = reinterpret_cast<Request>(eglGetProcAddress("glRequestExtensionANGLE"));
        drainErrors();
        request(name);
        return glGetError() == GL_NO_ERROR;
    };
    q.extensionsNow = [] { return glString(GL_EXTENSIONS); };
    return chooseCopyImage(q);
}

// Image copies address a cube map as a whole, with the face as the z offset: positive X is 0,
// negative Z is 5. Any target other than GL_TEXTURE_2D is taken for a cube face.
CopyImageAddress copyImageAddress(std::uint32_t target) {
    if (target == GL_TEXTURE_2D) {
        return {GL_TEXTURE_2D, 0};
    }
    return {GL_TEXTURE_CUBE_MAP, static_cast<std::int32_t>(target - GL_TEXTURE_CUBE_MAP_POSITIVE_X)};
}

// Tries the copy on one texel and accepts it only if the four bytes come back unchanged; an sRGB
// encoding on the way would turn 0x80 into about 0xBC. The uploads and the read pass client
// pointers, so no pixel unpack or pack buffer may be bound on entry.
bool probeSrgbCopy() {
    try {
        const CopyImageSubData copyImage = currentCopyImage();
        if (copyImage == nullptr) {
            return false;
        }
        const GLint texture2d = integer(GL_TEXTURE_BINDING_2D);
        const GLint drawFramebuffer = integer(GL_DRAW_FRAMEBUFFER_BINDING);
        const GLint readFramebuffer = integer(GL_READ_FRAMEBUFFER_BINDING);
        drainErrors();
        const std::array<GLubyte, 4> written = {0x80, 0x40, 0x20, 0xFF};
        std::array<GLuint, 2> textures{};
        glGenTextures(2, textures.data());
        glBindTexture(GL_TEXTURE_2D, textures[0]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, written.data());
        glBindTexture(GL_TEXTURE_2D, textures[1]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        bool kept = false;
        GLuint framebuffer = 0;
        if (textures[0] != 0 && textures[1] != 0 && glGetError() == GL_NO_ERROR) {
            copyImage(textures[0], GL_TEXTURE_2D, 0, 0, 0, 0, textures[1], GL_TEXTURE_2D, 0, 0, 0, 0, 1, 1, 1);
            glGenFramebuffers(1, &framebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
            if (glGetError() == GL_NO_ERROR && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
                std::array<GLubyte, 4> read{};
                glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
                kept = glGetError() == GL_NO_ERROR && read == written;
            }
        }
        if (framebuffer != 0) {
            glDeleteFramebuffers(1, &framebuffer);
        }
        glDeleteTextures(2, textures.data());
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture2d));
        return kept;
    } catch (...) {
        return false;
    }
}

// Returns 0 on a compile or link failure, otherwise a program the caller owns. Deleting the
// shaders after linking only flags them while they are attached, and they go away with the
// program.
std::uint32_t buildCopyProgram(const char* fragment) {
    const GLuint vertexShader = compile(GL_VERTEX_SHADER, kFullScreenTriangleVertex);
    const GLuint fragmentShader = compile(GL_FRAGMENT_SHADER, fragment);
    GLuint program = 0;
    if (vertexShader != 0 && fragmentShader != 0) {
        program = glCreateProgram();
        if (program != 0) {
            glAttachShader(program, vertexShader);
            glAttachShader(program, fragmentShader);
            glLinkProgram(program);
            GLint linked = GL_FALSE;
            glGetProgramiv(program, GL_LINK_STATUS, &linked);
            if (linked != GL_TRUE) {
                glDeleteProgram(program);
                program = 0;
            }
        }
    }
    if (vertexShader != 0) {
        glDeleteShader(vertexShader);
    }
    if (fragmentShader != 0) {
        glDeleteShader(fragmentShader);
    }
    return program;
}

// Returns true once the destination holds the pixels; *direct is set only when the source went
// over without staging. A direct copy that raises an error is not final, as control falls through
// to the staged path. With programCache the program outlives the call and belongs to the caller;
// without it the program is built and deleted here.
bool copySrgbSourceTexture(std::uint32_t source, std::uint32_t destination, const SourceUploadEligibility& e,
                           SourceConversionPlan plan, bool* direct, std::uint32_t* programCache) {
    if (direct != nullptr) {
        *direct = false;
    }
    try {
        const CopyImageSubData copyImage = currentCopyImage();
        if (copyImage == nullptr) {
            return false;
        }
        const CopyImageAddress to = copyImageAddress(e.target);
        drainErrors();
        if (e.internalFormat == GL_SRGB8_ALPHA8 && plan.identity() && e.width == e.sourceWidth &&
            e.height == e.sourceHeight && e.unpackSkipPixels == 0 && e.unpackSkipRows == 0 && e.source.format == 1 &&
            e.source.colorSpace == 0) {
            copyImage(source, GL_TEXTURE_2D, 0, 0, 0, 0, destination, to.target, e.level, e.xOffset, e.yOffset, to.depth,
                      e.width, e.height, 1);
            if (glGetError() == GL_NO_ERROR) {
                if (direct != nullptr) {
                    *direct = true;
                }
                return true;
            }
        }

        // Staged: convert into RGBA8, then move the bytes unconverted.
        const GLint activeUnit = integer(GL_ACTIVE_TEXTURE);
        const GLint activeTexture = integer(GL_TEXTURE_BINDING_2D);
        const GLint drawFramebuffer = integer(GL_DRAW_FRAMEBUFFER_BINDING);
        const GLint readFramebuffer = integer(GL_READ_FRAMEBUFFER_BINDING);
        const GLint vertexArray = integer(GL_VERTEX_ARRAY_BINDING);
        const GLint currentProgram = integer(GL_CURRENT_PROGRAM);
        // The source will be bound on unit 0, so that unit's texture is saved apart from the
        // active unit's. Going back to the original unit makes the staging bind below land on the
        // binding saved as activeTexture.
        glActiveTexture(GL_TEXTURE0);
        const GLint unitZeroTexture = integer(GL_TEXTURE_BINDING_2D);
        glActiveTexture(static_cast<GLenum>(activeUnit));

        GLuint staging = 0;
        GLuint framebuffer = 0;
        GLuint array = 0;
        glGenTextures(1, &staging);
        glBindTexture(GL_TEXTURE_2D, staging);
        // RGBA8 rather than an sRGB format keeps the draw from encoding its output, and both
        // formats have 32-bit texels, which the image copy requires.
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, e.width, e.height);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, staging, 0);
        glGenVertexArrays(1, &array);

        GLuint program = programCache != nullptr ? *programCache : 0;
        if (program == 0) {
            program = buildCopyProgram(kSrgbStagingFragment);
            if (programCache != nullptr) {
                *programCache = program;
            }
        }
        bool copied = false;
        if (program != 0 && staging != 0 && framebuffer != 0 && array != 0 &&
            glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && glGetError() == GL_NO_ERROR) {
            // Each of these could drop, clip or alter fragments: scissoring would leave part of
            // the staging texture unwritten, dithering could change the bytes.
            for (const GLenum capability : {GL_BLEND, GL_DITHER, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE,
                                            GL_SCISSOR_TEST, GL_RASTERIZER_DISCARD}) {
                glDisable(capability);
            }
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glViewport(0, 0, e.width, e.height);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, source);
            // Restricting the source to level 0 with nearest filtering makes it complete without
            // mipmaps, which texelFetch needs for defined results. The parameters belong to the
            // texture object, not to the unit.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glUseProgram(program);
            glBindVertexArray(array);
            glUniform1i(glGetUniformLocation(program, "uSource"), 0);
            glUniform2i(glGetUniformLocation(program, "uSize"), e.width, e.height);
            glUniform1i(glGetUniformLocation(program, "uFlip"), plan.flipY);
            glUniform1i(glGetUniformLocation(program, "uAlpha"), plan.alphaOp == 1 ? 1 : plan.alphaOp == 2 ? 2 : 0);
            glUniform1i(glGetUniformLocation(program, "uOpaque"), plan.forceOpaque);
            glUniform1i(glGetUniformLocation(program, "uSwizzle"), plan.swizzle);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            // The destination is written only after a draw without errors, so a failed draw leaves
            // its old contents in place.
            if (glGetError() == GL_NO_ERROR) {
                copyImage(staging, GL_TEXTURE_2D, 0, 0, 0, 0, destination, to.target, e.level, e.xOffset, e.yOffset,
                          to.depth, e.width, e.height, 1);
                copied = glGetError() == GL_NO_ERROR;
            }
        }

        if (programCache == nullptr && program != 0) {
            glDeleteProgram(program);
        }
        // Deletion comes first because deleting a bound object resets its binding to 0; the saved
        // bindings are then put back. Zero names are ignored by these calls.
        glDeleteVertexArrays(1, &array);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &staging);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
        glBindVertexArray(static_cast<GLuint>(vertexArray));
        glUseProgram(static_cast<GLuint>(currentProgram));
        // Unit 0 goes first so that the original unit ends up active; if that is unit 0 as well,
        // both saved names are equal and the second bind changes nothing.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(unitZeroTexture));
        glActiveTexture(static_cast<GLenum>(activeUnit));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(activeTexture));
        return copied;
    } catch (...) {
        return false;
    }
}

} // namespace detail
} // namespace tovarin::webgl
