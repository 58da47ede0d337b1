// The sRGB copy of a canvas image into an SRGB8_ALPHA8 level, on Mesa: the byte-keeping probe, the
// direct image copy, the staged conversions and cube-map faces, read back byte for byte.

#include "SessionTestSupport.h"
#include "tovarin/webgl/source/SrgbCopy.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace tovarin::webgl {
namespace {

using Bytes = std::vector<GLubyte>;

// The constructor makes the session's context current, so the helpers can call GL directly. The
// session member is destroyed after the destructor's body, so the textures and the program are
// deleted while their context still exists.
class SrgbCopy : public ::testing::Test {
protected:
    SrgbCopy() : session(test::mesaOptions(4, 4, false)) { session.makeCurrent(); }
    ~SrgbCopy() override {
        for (GLuint texture : textures) {
            glDeleteTextures(1, &texture);
        }
        // Stays 0 unless a staged copy built a program into it.
        if (cache != 0) {
            glDeleteProgram(cache);
        }
    }

    // Takes width * height * 4 bytes in RGBA order, with the row at y = 0 first. The new texture
    // is left bound to GL_TEXTURE_2D.
    GLuint rgbaSource(int width, int height, const Bytes& pixels) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // Immutable, as an imported image is: complete for image copies at any size.
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        textures.push_back(texture);
        return texture;
    }
    // For GL_TEXTURE_CUBE_MAP the one storage call allocates all six faces, and GL then requires
    // width and height to be equal.
    GLuint srgbDestination(GLenum target, int width, int height) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(target, texture);
        glTexStorage2D(target, 1, GL_SRGB8_ALPHA8, width, height);
        textures.push_back(texture);
        return texture;
    }
    // The stored bytes of a level, read through a framebuffer (no conversion on read).
    Bytes readBack(GLuint texture, GLenum face, int width, int height) {
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        // Takes GL_TEXTURE_2D or a single cube face. A whole cube map is not a valid target for
        // this call.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, face, texture, 0);
        Bytes bytes(static_cast<std::size_t>(width) * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Texel (x, y) lands at byte (y * width + x) * 4, with the row at y = 0 first, the same
        // layout that rgbaSource takes.
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        // Clears the draw and the read binding, so a test with a framebuffer of its own must bind
        // it again to draw after a read-back.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        return bytes;
    }
    // Describes an upload that may take the direct image copy: the whole source at its own size,
    // in RGBA order, with no offset. Tests change single fields to force the staged road.
    static SourceUploadEligibility fullUpload(int width, int height) {
        SourceUploadEligibility e;
        e.gles3 = true;
        e.contextSupported = true;
        e.target = GL_TEXTURE_2D;
        e.internalFormat = GL_SRGB8_ALPHA8;
        e.format = GL_RGBA;
        e.type = GL_UNSIGNED_BYTE;
        e.width = e.sourceWidth = width;
        e.height = e.sourceHeight = height;
        e.source.format = 1; // RGBA order
        e.source.colorSpace = 0;
        return e;
    }

    GuestGlSession session;
    std::vector<GLuint> textures;
    // The copy function stores its program here through a pointer, so later copies of the same
    // test can use it again. The destructor deletes it.
    GLuint cache = 0;
};

TEST_F(SrgbCopy, TheProbeFindsBytesKeptAndLeavesBindingsAsTheyWere) {
    GLuint texture = rgbaSource(1, 1, {1, 2, 3, 4});
    GLuint draw = 0;
    GLuint read = 0;
    glGenFramebuffers(1, &draw);
    glGenFramebuffers(1, &read);
    // Draw and read get different framebuffers, so a probe that restored both from one saved value
    // would be caught below.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    glBindTexture(GL_TEXTURE_2D, texture);
    EXPECT_TRUE(detail::probeSrgbCopy());
    GLint value = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
    EXPECT_EQ(static_cast<GLuint>(value), draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &value);
    EXPECT_EQ(static_cast<GLuint>(value), read);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(static_cast<GLuint>(value), texture);
    // The probe must also leave no error behind, since the next glGetError of a caller would
    // report it as its own.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &draw);
    glDeleteFramebuffers(1, &read);
}

// A full-size, unconverted sRGB source goes across in one image copy; asking for a flip stages it.
TEST_F(SrgbCopy, AnUnconvertedSourceIsCopiedDirectlyAndAFlipIsStaged) {
    const Bytes pixels = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
    const GLuint source = rgbaSource(2, 2, pixels);
    const GLuint destination = srgbDestination(GL_TEXTURE_2D, 2, 2);
    bool direct = false;
    ASSERT_TRUE(detail::copySrgbSourceTexture(source, destination, fullUpload(2, 2), {}, &direct, &cache));
    EXPECT_TRUE(direct);
    EXPECT_EQ(cache, 0u); // no program was needed
    EXPECT_EQ(readBack(destination, GL_TEXTURE_2D, 2, 2), pixels);

    // Flipping needs the texels moved row by row, which an image copy cannot do, so this call has
    // to go through a program.
    SourceConversionPlan flip;
    flip.flipY = 1;
    ASSERT_TRUE(detail::copySrgbSourceTexture(source, destination, fullUpload(2, 2), flip, &direct, &cache));
    // direct still held true from the first copy, so false here proves that the function writes it
    // on the staged road too.
    EXPECT_FALSE(direct);
    EXPECT_NE(cache, 0u);
    // The two rows of eight bytes change places, while the order of the pixels within a row stays.
    EXPECT_EQ(readBack(destination, GL_TEXTURE_2D, 2, 2),
              (Bytes{90, 100, 110, 120, 130, 140, 150, 160, 10, 20, 30, 40, 50, 60, 70, 80}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The staged conversions in byte arithmetic, one source pixel per case.
TEST_F(SrgbCopy, StagedConversionsWorkInBytes) {
    struct Case {
        const char* name;
        Bytes source;
        SourceConversionPlan plan;
        Bytes expected;
    };
    SourceConversionPlan premultiply;
    // Each colour is multiplied by alpha / 255 and rounded: 200 * 128 / 255 = 100.4 gives 100, and
    // 50 * 128 / 255 = 25.1 gives 25.
    premultiply.alphaOp = 1;
    SourceConversionPlan unpremultiply;
    // Colours are divided by alpha and rounded to nearest: 100 * 255 / 128 = 199.2 gives 199, and
    // 50 * 255 / 128 = 99.6 gives 100. The round trip from 200 therefore loses one step. Alpha 0
    // cannot be divided by and gives all zeros.
    unpremultiply.alphaOp = 2;
    unpremultiply.unpremultiplies = 1;
    SourceConversionPlan swizzle;
    // Exchanges the first and third bytes; green and alpha keep their places.
    swizzle.swizzle = 1;
    SourceConversionPlan opaque;
    // Replaces alpha with 255 and leaves the colours unscaled, so 9, 8, 7 come through although
    // alpha was 6.
    opaque.forceOpaque = 1;
    const std::vector<Case> cases = {
        {"premultiply", {200, 100, 50, 128}, premultiply, {100, 50, 25, 128}},
        {"unpremultiply", {100, 50, 25, 128}, unpremultiply, {199, 100, 50, 128}},
        {"unpremultiply clear", {100, 50, 25, 0}, unpremultiply, {0, 0, 0, 0}},
        {"swizzle", {1, 2, 3, 4}, swizzle, {3, 2, 1, 4}},
        {"opaque", {9, 8, 7, 6}, opaque, {9, 8, 7, 255}},
    };
    // All cases share the fixture's cache, so a program kept there must follow the plan of each
    // call and not the one it was first used with.
    for (const Case& c : cases) {
        const GLuint source = rgbaSource(1, 1, c.source);
        const GLuint destination = srgbDestination(GL_TEXTURE_2D, 1, 1);
        // Starts at true, so that the false expected below must have been written by the copy.
        bool direct = true;
        ASSERT_TRUE(detail::copySrgbSourceTexture(source, destination, fullUpload(1, 1), c.plan, &direct, &cache))
            << c.name;
        EXPECT_FALSE(direct) << c.name;
        EXPECT_EQ(readBack(destination, GL_TEXTURE_2D, 1, 1), c.expected) << c.name;
    }
}

// A BGRA source and a sub-rectangle cannot go directly either; the copy lands at the offsets.
TEST_F(SrgbCopy, SubRectanglesAndCubeFacesLandWhereAsked) {
    const GLuint source = rgbaSource(1, 1, {5, 6, 7, 8});
    const GLuint destination = srgbDestination(GL_TEXTURE_2D, 2, 2);
    SourceUploadEligibility e = fullUpload(1, 1);
    // A single texel goes to (1, 1) of a 2 x 2 level, so source and destination differ in size.
    e.subImage = true;
    e.xOffset = 1;
    e.yOffset = 1;
    e.source.format = 0; // BGRA order: staged even without a plan
    bool direct = true;
    // A null cache is allowed; the copy must then manage without a place to keep its program.
    ASSERT_TRUE(detail::copySrgbSourceTexture(source, destination, e, {}, &direct, nullptr));
    EXPECT_FALSE(direct);
    const Bytes stored = readBack(destination, GL_TEXTURE_2D, 2, 2);
    // Texel (1, 1) starts at byte (1 * 2 + 1) * 4 = 12. The bytes arrive in their original order,
    // because the BGRA format only rules out the direct copy; exchanging channels is up to the
    // plan. The other texels were never written, so they are not compared.
    EXPECT_EQ(Bytes(stored.begin() + 12, stored.end()), (Bytes{5, 6, 7, 8}));

    const GLuint cube = srgbDestination(GL_TEXTURE_CUBE_MAP, 1, 1);
    SourceUploadEligibility face = fullUpload(1, 1);
    // The upload names a single face, while the texture behind it is the whole cube map.
    face.target = GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
    ASSERT_TRUE(detail::copySrgbSourceTexture(source, cube, face, {}, &direct, nullptr));
    EXPECT_TRUE(direct);
    EXPECT_EQ(readBack(cube, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 1, 1), (Bytes{5, 6, 7, 8}));
    // An image copy addresses a cube map as a whole and picks the face by depth. The faces count
    // from positive X as 0, which makes negative Z number 5.
    EXPECT_EQ(detail::copyImageAddress(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z).depth, 5);
    EXPECT_EQ(detail::copyImageAddress(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z).target, static_cast<std::uint32_t>(GL_TEXTURE_CUBE_MAP));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The transport's own copy program: it draws the source at the destination offset, converted.
TEST_F(SrgbCopy, TheDirectCopyProgramDrawsAtTheOffset) {
    // Returns 0 when the program cannot be built, as the last check of this test shows.
    const GLuint program = detail::buildCopyProgram(kDirectCopyFragment);
    ASSERT_NE(program, 0u);
    const GLuint source = rgbaSource(1, 1, {40, 80, 120, 255});
    GLuint target = 0;
    glGenTextures(1, &target);
    textures.push_back(target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 2, 2);
    GLuint framebuffer = 0;
    GLuint array = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    // Clearing to zeros gives the untouched texels a known value, so a draw that spills over would
    // show.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glGenVertexArrays(1, &array);
    glBindVertexArray(array);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    glUniform1i(glGetUniformLocation(program, "uSource"), 0);
    // The draw covers the texel at (1, 1), so the offset has to be taken off again to reach the
    // source's only texel at (0, 0).
    glUniform2i(glGetUniformLocation(program, "uOffset"), 1, 1);
    glUniform2i(glGetUniformLocation(program, "uSize"), 1, 1);
    // Turns on the exchange of red and blue: 40, 80, 120 is expected back as 120, 80, 40.
    glUniform1i(glGetUniformLocation(program, "uSwizzle"), 1);
    glEnable(GL_SCISSOR_TEST);
    // The viewport spans the whole target, so this box is what confines the triangle to the one
    // destination texel.
    glScissor(1, 1, 1, 1);
    glViewport(0, 0, 2, 2);
    // No vertex attributes are set up, so the program has to place the three vertices by itself.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisable(GL_SCISSOR_TEST);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(readBack(target, GL_TEXTURE_2D, 2, 2),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 120, 80, 40, 255}));
    glDeleteVertexArrays(1, &array);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteProgram(program);
    // A source that does not compile gives 0 and no half-built program.
    EXPECT_EQ(detail::buildCopyProgram("#version 300 es\nnot a shader"), 0u);
}

// Which image-copy function a context gets, by version and extension lists.
TEST(SrgbCopyEntryPoint, FollowsTheVersionAndTheExtensionLists) {
    // Only the addresses of these two matter: they stand for the two entry points and must not be
    // called. Being static, they can be named in the lookup below without a capture.
    static int core = 0;
    static int ext = 0;
    // The expected pointer tells which entry point was chosen, with null for none. requests is how
    // often the extension may be asked for, so a needless request fails the case too.
    struct Case {
        const char* name;
        int major, minor;
        std::string extensions, requestable, afterRequest;
        bool requestWorks;
        void* expected;
        int requests;
    };
    // Version 3.2 needs no extension. On 3.0 the extension must be listed already, or be
    // requestable with the request extension present, be granted, and then appear in the new list.
    // The name ending in _x checks that names are matched whole and not by prefix.
    const std::vector<Case> cases = {
        {"3.2 core", 3, 2, "", "", "", false, &core, 0},
        {"3.0 listed", 3, 0, "GL_EXT_copy_image", "", "", false, &ext, 0},
        {"3.0 requested", 3, 0, "GL_ANGLE_request_extension", "GL_EXT_copy_image", "GL_EXT_copy_image", true, &ext, 1},
        {"3.0 request refused", 3, 0, "GL_ANGLE_request_extension", "GL_EXT_copy_image", "", false, nullptr, 1},
        {"3.0 request not listed after", 3, 0, "GL_ANGLE_request_extension", "GL_EXT_copy_image", "", true, nullptr, 1},
        {"3.0 nothing", 3, 0, "GL_EXT_copy_image_x", "", "", false, nullptr, 0},
        {"3.0 requestable without the request extension", 3, 0, "", "GL_EXT_copy_image", "", true, nullptr, 0},
    };
    for (const Case& c : cases) {
        int requests = 0;
        detail::CopyImageQueries q;
        q.major = c.major;
        q.minor = c.minor;
        q.extensions = c.extensions;
        q.requestable = c.requestable;
        // Finds the entry points in every case, whatever the version or lists. A null result
        // therefore comes from the choice itself and not from a failed lookup.
        q.lookup = [](const char* name) -> void* {
            const std::string n = name;
            return n == "glCopyImageSubData" ? static_cast<void*>(&core)
                   : n == "glCopyImageSubDataEXT" || n == "glRequestExtensionANGLE" ? static_cast<void*>(&ext)
                                                                                    : nullptr;
        };
        // Counts the request before answering, so a refused one is counted as well.
        q.request = [&](const char*) {
            ++requests;
            return c.requestWorks;
        };
        // The list as it stands after the request. It decides the outcome even when the request
        // itself reported success.
        q.extensionsNow = [&] { return c.afterRequest; };
        EXPECT_EQ(reinterpret_cast<void*>(detail::chooseCopyImage(q)), c.expected) << c.name;
        EXPECT_EQ(requests, c.requests) << c.name;
    }
}

} // namespace
} // namespace tovarin::webgl
