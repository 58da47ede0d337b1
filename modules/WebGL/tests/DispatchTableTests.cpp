// The dispatch's own bookkeeping, which no browser shows: guest ids, deferred collection and the
// retired handles, loss and restoration, memory accounting, pixel sizes and the shader front check.

#include "SessionTestSupport.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/webgl/AngleDispatch.h"

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <gtest/gtest.h>

namespace tovarin::webgl {
namespace {

using generated::ObjectHandle;

constexpr std::uint32_t kInvalidEnum = 0x0500;
constexpr std::uint32_t kInvalidValue = 0x0501;
constexpr std::uint32_t kInvalidOperation = 0x0502;

// Gives each test a fresh 8 by 8 session and a dispatch on it, called straight from the test's
// thread. The threaded case has a test of its own further down.
class GlSideDispatch : public ::testing::Test {
protected:
    GlSideDispatch() {
        GuestGlSessionOptions options = test::mesaOptions(8, 8, false);
        options.attributes.antialias = false;
        session = std::make_shared<GuestGlSession>(std::move(options));
        session->manageRestoration();
        gl = std::make_unique<AngleDispatch>(session);
    }
    // Destroys the dispatch while the fixture still holds the session, so the GL context is there
    // for its clean-up.
    ~GlSideDispatch() override { gl.reset(); }

    // Runs a call as the bindings do: a raised validation error is recorded.
    template <class F>
    void call(F&& f) {
        try {
            f();
        } catch (const generated::GlValidationError& error) {
            gl->injectError(error.code);
        }
    }
    // Drains the pending errors in the order getError gives them. Reading empties the set, so each
    // check in a test sees just the errors raised since the one before.
    std::vector<std::uint32_t> errors() {
        std::vector<std::uint32_t> codes;
        for (std::uint32_t code = gl->getError(); code != 0; code = gl->getError()) {
            codes.push_back(code);
        }
        return codes;
    }
    static bool retired(const std::vector<ObjectHandle>& list, std::string_view name, unsigned int id) {
        return std::find(list.begin(), list.end(), ObjectHandle{std::string(name), id}) != list.end();
    }
    // Being a helper, its ASSERT leaves this function alone and not the calling test; the failure
    // is still reported.
    void restore() {
        session->allowRestoration(true);
        gl->restoreContext();
        ASSERT_FALSE(gl->isContextLost());
    }
    // Returns a program whose shaders are already flagged as deleted but live on because they are
    // attached. The tests use its vec4 uniform u, which stays active because gl_Position is
    // computed from it.
    unsigned int linkedProgram() {
        const unsigned int vs = gl->createShader(GL_VERTEX_SHADER);
        gl->shaderSource(vs, "#version 300 es\nuniform vec4 u;\nvoid main() { gl_Position = u; }\n");
        gl->compileShader(vs);
        const unsigned int fs = gl->createShader(GL_FRAGMENT_SHADER);
        gl->shaderSource(fs, "#version 300 es\nprecision mediump float;\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
        gl->compileShader(fs);
        const unsigned int program = gl->createProgram();
        gl->attachShader(program, vs);
        gl->attachShader(program, fs);
        gl->linkProgram(program);
        gl->deleteShader(vs);
        gl->deleteShader(fs);
        return program;
    }

    std::shared_ptr<GuestGlSession> session;
    std::unique_ptr<AngleDispatch> gl;
};

TEST_F(GlSideDispatch, ErrorSetKeepsEachCodeOnceInFirstOrder) {
    gl->injectError(kInvalidEnum);
    gl->recordError(kInvalidValue);
    gl->injectError(kInvalidEnum);
    // Three codes went in, but the second kInvalidEnum was still pending from the first and adds
    // nothing, nor does it move the code behind kInvalidValue.
    EXPECT_EQ(errors(), (std::vector<std::uint32_t>{kInvalidEnum, kInvalidValue}));
}

TEST_F(GlSideDispatch, GuestIdsCountUpAcrossKindsAndNeverRepeat) {
    EXPECT_EQ(gl->retainedObjectCount(), 0U);
    EXPECT_EQ(gl->createBuffer(), 1U);
    EXPECT_EQ(gl->retainedObjectCount(), 2U); // the entry and its reverse index
    EXPECT_EQ(gl->createTexture(), 2U);
    EXPECT_EQ(gl->createProgram(), 3U);
    // Moves the counter to the largest 32-bit value, where the next creation has to fail because
    // counting on would wrap to 0, the id for no object.
    gl->setNextObjectIdForTesting(0xFFFFFFFFU);
    try {
        (void)gl->createBuffer();
        FAIL() << "the last id was handed out";
    } catch (const js_runtime::NativeError& error) {
        EXPECT_EQ(error.kind(), js_runtime::NativeErrorKind::RangeError);
        EXPECT_STREQ(error.what(), "WebGL data range is too small or overflows");
    }
    // The failed creation left the counter where it was, so a further attempt fails the same way
    // instead of starting over at low ids.
    EXPECT_EQ(gl->nextObjectIdForTesting(), 0xFFFFFFFFU);
}

TEST_F(GlSideDispatch, WrongKindsAreRefusedWithoutTouchingTheObject) {
    const unsigned int buffer = gl->createBuffer();
    call([&] { gl->bindTexture(GL_TEXTURE_2D, buffer); });
    call([&] { gl->deleteTexture(buffer); });
    EXPECT_FALSE(gl->isTexture(buffer));
    // Both the bind and the delete are refused, yet one code remains, since a code that is still
    // pending is not added twice.
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kInvalidOperation});
    // The buffer is still registered and not flagged, so the delete of the wrong kind had no
    // effect on it.
    ASSERT_NE(gl->find(buffer), nullptr);
    EXPECT_FALSE(gl->find(buffer)->deleted);
    gl->deleteBuffer(buffer);
    gl->deleteBuffer(buffer); // already deleted: nothing
    gl->deleteBuffer(0);
    EXPECT_TRUE(errors().empty());
}

TEST_F(GlSideDispatch, BufferOfAnUnboundVertexArrayWaitsForIt) {
    const unsigned int array = gl->createVertexArray();
    const unsigned int buffer = gl->createBuffer();
    gl->bindVertexArray(array);
    gl->bindBuffer(GL_ARRAY_BUFFER, buffer);
    // This is what ties the buffer to the vertex array. The GL_ARRAY_BUFFER binding belongs to the
    // context, whereas the attribute pointer records the buffer in the array.
    gl->vertexAttribPointer(0, 2, GL_FLOAT, false, 0, 0);
    // Unbound before the delete on purpose: the GL detaches a deleted buffer from the bound vertex
    // array only, so this one keeps its reference.
    gl->bindVertexArray(0);
    gl->deleteBuffer(buffer);
    EXPECT_FALSE(gl->isBuffer(buffer));
    // The script no longer sees a buffer, but its handle is not retired while the array can still
    // read from it.
    EXPECT_TRUE(gl->takeRetiredObjects().empty());
    gl->deleteVertexArray(array);
    const auto handles = gl->takeRetiredObjects();
    EXPECT_TRUE(retired(handles, "WebGLBuffer", buffer));
    EXPECT_TRUE(retired(handles, "WebGLVertexArrayObject", array));
    EXPECT_EQ(gl->find(buffer), nullptr);
    // Both the entries and their reverse index entries are gone, back to the count of a fresh
    // dispatch.
    EXPECT_EQ(gl->retainedObjectCount(), 0U);
}

TEST_F(GlSideDispatch, ElementBufferOfTheBoundVertexArrayIsReleasedAtOnce) {
    const unsigned int array = gl->createVertexArray();
    const unsigned int buffer = gl->createBuffer();
    gl->bindVertexArray(array);
    // The element binding is part of the vertex array itself. As that array is still bound at the
    // delete, the GL drops the reference at once and nothing is left to wait for.
    gl->bindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    gl->deleteBuffer(buffer);
    EXPECT_TRUE(retired(gl->takeRetiredObjects(), "WebGLBuffer", buffer));
}

TEST_F(GlSideDispatch, TextureOfAFramebufferIsCollectedOnlyWhenNothingHoldsIt) {
    const unsigned int framebuffer = gl->createFramebuffer();
    const unsigned int bound = gl->createTexture();
    const unsigned int held = gl->createTexture();
    const unsigned int other = gl->createFramebuffer();
    gl->bindFramebuffer(GL_FRAMEBUFFER, other);
    gl->bindTexture(GL_TEXTURE_2D, held);
    gl->framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, held, 0);
    gl->bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Takes the place of held on the texture unit, so from here on the framebuffer other is the
    // only thing that keeps held.
    gl->bindTexture(GL_TEXTURE_2D, bound);
    gl->framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, bound, 0);
    gl->deleteTexture(bound); // attached to the bound framebuffer: detached and collected
    gl->deleteTexture(held);  // attached to a framebuffer not bound: waits
    auto handles = gl->takeRetiredObjects();
    EXPECT_TRUE(retired(handles, "WebGLTexture", bound));
    EXPECT_FALSE(retired(handles, "WebGLTexture", held));
    // The waiting texture still answers as the framebuffer's attachment.
    gl->bindFramebuffer(GL_FRAMEBUFFER, other);
    const auto name = gl->getFramebufferAttachmentParameter(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                            GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME);
    EXPECT_EQ(std::get<ObjectHandle>(name), (ObjectHandle{"WebGLTexture", held}));
    // Attaching 0 removes the last reference, and the texture deleted earlier is collected by this
    // call.
    gl->framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    EXPECT_TRUE(retired(gl->takeRetiredObjects(), "WebGLTexture", held));
}

TEST_F(GlSideDispatch, ShadersAndProgramsLiveWhileTheGlKeepsThem) {
    const unsigned int program = linkedProgram(); // its shaders are deleted but attached
    EXPECT_TRUE(gl->takeRetiredObjects().empty());
    gl->useProgram(program);
    // Asked for before the delete, so that there is a location whose handle must later be retired
    // together with the program.
    const int location = gl->getUniformLocation(program, "u");
    ASSERT_GE(location, 0);
    gl->deleteProgram(program); // in use: kept
    EXPECT_TRUE(std::get<bool>(gl->getProgramParameter(program, GL_DELETE_STATUS)));
    // A program in use still maps from its GL name back to its guest id although it is flagged as
    // deleted. A deleted buffer is refused in the same lookup, as DeletedBufferIdentityIsRefused
    // shows.
    EXPECT_EQ(gl->identity(static_cast<unsigned int>(gl->find(program)->glName), Kind::Program, false), program);
    EXPECT_TRUE(gl->takeRetiredObjects().empty());
    // Ends the last use, which sets off the whole chain: the program goes, its uniform location
    // with it, and the two shaders that were held by their attachment alone.
    gl->useProgram(0);
    const auto handles = gl->takeRetiredObjects();
    EXPECT_TRUE(retired(handles, "WebGLProgram", program));
    EXPECT_TRUE(retired(handles, "WebGLUniformLocation", static_cast<unsigned int>(location)));
    EXPECT_EQ(std::count_if(handles.begin(), handles.end(), [](const auto& h) { return h.interface == "WebGLShader"; }), 2);
    EXPECT_TRUE(errors().empty());
}

TEST_F(GlSideDispatch, DeletedBufferIdentityIsRefused) {
    const unsigned int buffer = gl->createBuffer();
    gl->bindBuffer(GL_ARRAY_BUFFER, buffer);
    // Read while the buffer is live, because the lookups below start from the GL name.
    const auto name = static_cast<unsigned int>(gl->find(buffer)->glName);
    // Clears the context binding so that the element binding of the vertex array made next is the
    // sole holder.
    gl->bindBuffer(GL_ARRAY_BUFFER, 0);
    const unsigned int array = gl->createVertexArray();
    gl->bindVertexArray(array);
    gl->bindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    gl->bindVertexArray(0);
    gl->deleteBuffer(buffer); // pending: the vertex array holds it
    // With false as the last argument a deleted buffer is answered with 0 and an error is
    // recorded; with true its id is returned and nothing is recorded. That leaves exactly one code
    // in the check below.
    EXPECT_EQ(gl->identity(name, Kind::Buffer, false), 0U);
    EXPECT_EQ(gl->identity(name, Kind::Buffer, true), buffer);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kInvalidOperation});
}

TEST_F(GlSideDispatch, LossIsReportedOnceAndRestorationStartsAfresh) {
    const unsigned int buffer = gl->createBuffer();
    const unsigned int program = linkedProgram();
    gl->useProgram(program);
    const int location = gl->getUniformLocation(program, "u");
    // State of the old context that must not survive: unpackFlipY is expected to be false after
    // the restoration.
    gl->pixelStorei(0x9240, 1);
    gl->injectError(kInvalidEnum);
    gl->loseContext();
    // The first read after the loss gives the loss code in place of the kInvalidEnum injected
    // before it, and the second read already gives 0.
    EXPECT_EQ(gl->getError(), 0x9242U);
    EXPECT_EQ(gl->getError(), 0U);
    // Memory counts as released the moment the context is lost, not when it is restored.
    EXPECT_EQ(gl->memoryTelemetry(), MemoryTelemetry{});
    EXPECT_THROW(gl->uniform4f(location, 1, 2, 3, 4), GlContextLost);
    EXPECT_THROW(gl->bindVertexArray(0), GlContextLost);
    EXPECT_THROW(gl->deleteBuffer(buffer), GlContextLost);
    // The delete threw before it touched the object, so the entry is unchanged; nor did any of the
    // three throwing calls leave an error behind.
    EXPECT_FALSE(gl->find(buffer)->deleted);
    EXPECT_EQ(gl->getError(), 0U);
    restore();
    EXPECT_EQ(gl->getError(), 0U); // the set was emptied
    // Restoration retires the handles of the lost context's objects, uniform locations included,
    // though none of them was deleted successfully.
    const auto handles = gl->takeRetiredObjects();
    EXPECT_TRUE(retired(handles, "WebGLBuffer", buffer));
    EXPECT_TRUE(retired(handles, "WebGLProgram", program));
    EXPECT_TRUE(retired(handles, "WebGLUniformLocation", static_cast<unsigned int>(location)));
    EXPECT_EQ(gl->find(buffer), nullptr);
    EXPECT_FALSE(gl->unpackFlipY());
    const unsigned int next = gl->createBuffer();
    EXPECT_GT(next, program); // ids of the lost context are never handed out again
    gl->restoreContext();     // not lost: nothing happens
    EXPECT_NE(gl->find(next), nullptr);
    // A second loss is reported afresh, so the restoration must also have reset the state that
    // limits the report to one.
    gl->loseContext();
    EXPECT_EQ(gl->getError(), 0x9242U);
}

TEST_F(GlSideDispatch, ExtensionTableNamesAndIds) {
    // The lookup ignores case, while the handle that comes back carries the table's own spelling
    // and id.
    const auto loseContext = gl->getExtension("webgl_LOSE_context");
    ASSERT_TRUE(loseContext.has_value());
    EXPECT_EQ(std::get<ObjectHandle>(*loseContext), (ObjectHandle{"WEBGL_lose_context", 13}));
    EXPECT_FALSE(gl->getExtension("WEBGL_debug_renderer_info").has_value());
    const auto names = gl->getSupportedExtensions().value();
    EXPECT_NE(std::find(names.begin(), names.end(), "WEBGL_lose_context"), names.end());
    // Each name offered to script has to be in the extension table, or getExtension would have no
    // handle to give for it.
    for (const std::string& name : names) {
        EXPECT_TRUE(std::any_of(std::begin(AngleDispatch::extensions_), std::end(AngleDispatch::extensions_),
                                [&](const auto& row) { return row.first == name; }))
            << name;
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(GlSideDispatch, IdentityStringsAreTheSystemsOwn) {
    EXPECT_EQ(std::get<std::string>(gl->getParameter(GL_VENDOR)), "Pellam Games");
    EXPECT_EQ(std::get<std::string>(gl->getParameter(GL_RENDERER)), "ANGLE");
    EXPECT_EQ(std::get<std::string>(gl->getParameter(GL_VERSION)), "WebGL 2.0 (OpenGL ES 3.0 ANGLE)");
    EXPECT_EQ(std::get<std::string>(gl->getParameter(GL_SHADING_LANGUAGE_VERSION)), "WebGL GLSL ES 3.00 (ANGLE)");
    const auto attributes = gl->getContextAttributes().value();
    EXPECT_FALSE(attributes.preserveDrawingBuffer);
    EXPECT_EQ(attributes.powerPreference, "default");
    EXPECT_FALSE(attributes.antialias);
}

// A uniform array whose selected length is not a whole number of elements is an INVALID_VALUE of
// that very call; nothing is thrown and the calls after it do their work.
TEST_F(GlSideDispatch, UnevenUniformArrayIsRecordedAtTheCall) {
    const unsigned int program = linkedProgram();
    gl->useProgram(program);
    const int location = gl->getUniformLocation(program, "u");
    // The uniform is a vec4, so five floats are one element and a remainder.
    const std::vector<float> five{1, 2, 3, 4, 5};
    EXPECT_NO_THROW(gl->uniform4fv(location, five, 0, 0));
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kInvalidValue});
    // Starting at offset 1 with length 0, which means the rest of the array, selects 2, 3, 4, 5:
    // exactly one vec4, so the call goes through.
    gl->uniform4fv(location, five, 1, 0);
    EXPECT_EQ(std::get<std::vector<float>>(gl->getUniform(program, location)), (std::vector<float>{2, 3, 4, 5}));
    EXPECT_TRUE(errors().empty());
}

// WebGL's longest client wait is 0: any longer timeout fails at once.
TEST_F(GlSideDispatch, ClientWaitBeyondTheLimitFailsWithoutWaiting) {
    const auto sync = gl->fenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    ASSERT_NE(sync.id, 0U);
    EXPECT_EQ(gl->clientWaitSync(sync, 0, UINT64_MAX), static_cast<unsigned int>(GL_WAIT_FAILED));
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kInvalidOperation});
    EXPECT_EQ(std::get<double>(gl->getParameter(0x9247)), 0.0);
    // Makes the GL complete all earlier commands, the fence among them, so a wait with timeout 0
    // finds it signaled and need not expire.
    gl->finish();
    EXPECT_EQ(gl->clientWaitSync(sync, 0, 0), static_cast<unsigned int>(GL_ALREADY_SIGNALED));
}

TEST_F(GlSideDispatch, TextureAndRenderbufferMemoryFollowsTheirLevels) {
    const std::vector<std::pair<const char*, std::uint64_t>> texel{{"rgba8", 4}, {"rgba32f", 16}};
    const unsigned int texture = gl->createTexture();
    gl->bindTexture(GL_TEXTURE_2D, texture);
    // A null view, whose last field is isNull: it allocates each level without source pixels.
    const generated::BufferView none{nullptr, 0, 1, false, true};
    gl->texImage2D_0(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, none);
    EXPECT_EQ(gl->memoryTelemetry().textureBytes, 256U * 256 * 4);
    gl->texImage2D_0(GL_TEXTURE_2D, 0, GL_RGBA32F, 256, 256, 0, GL_RGBA, GL_FLOAT, none);
    // Defining level 0 again replaces its old size and is not added to it: 256 * 256 * 16 =
    // 1048576 bytes.
    EXPECT_EQ(gl->memoryTelemetry().textureBytes, 256U * 256 * 16);
    gl->texImage2D_0(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, none);
    gl->generateMipmap(GL_TEXTURE_2D);
    // Sums the levels from 256 down to 1 at 4 bytes a texel, 349524 bytes in all. The halving
    // takes side from 1 to 0, which ends the loop.
    std::uint64_t chain = 0;
    for (std::uint64_t side = 256; side >= 1; side /= 2) {
        chain += side * side * 4;
    }
    EXPECT_EQ(gl->memoryTelemetry().textureBytes, chain);

    const unsigned int storage = gl->createTexture();
    gl->bindTexture(GL_TEXTURE_CUBE_MAP, storage);
    gl->texStorage2D(GL_TEXTURE_CUBE_MAP, 9, GL_RGBA8, 256, 256);
    // The first texture is still there with its chain, and the cube adds one such chain for each
    // of its six faces.
    EXPECT_EQ(gl->memoryTelemetry().textureBytes, chain + 6 * chain);
    // Nine levels on each of six faces.
    EXPECT_EQ(gl->find(storage)->sourceLevels.size(), 54U);

    const unsigned int volume = gl->createTexture();
    gl->bindTexture(GL_TEXTURE_3D, volume);
    gl->texStorage3D(GL_TEXTURE_3D, 7, GL_RGBA8, 64, 64, 64);
    std::uint64_t cube = 0;
    for (std::uint64_t side = 64; side >= 1; side /= 2) {
        cube += side * side * side * 4;
    }
    // All seven levels of the immutable volume are booked under level 0 as one amount: 1198372
    // bytes for sides 64 down to 1.
    EXPECT_EQ(gl->find(volume)->levelBytes.at({GL_TEXTURE_3D, 0}), cube);

    const unsigned int renderbuffer = gl->createRenderbuffer();
    gl->bindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    gl->renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_STENCIL, 100, 100);
    // A combined depth and stencil pixel counts as 5 bytes, so 100 by 100 is 50000. A renderbuffer
    // has no target or level, hence the key {0, 0}.
    EXPECT_EQ(gl->find(renderbuffer)->levelBytes.at({0, 0}), 100U * 100 * 5);
    EXPECT_EQ(std::get<double>(gl->getRenderbufferParameter(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT)),
              static_cast<double>(GL_DEPTH_STENCIL));
    gl->renderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_DEPTH24_STENCIL8, 100, 100);
    // The GL may grant more samples than the four requested, so the expected size uses the count
    // it reports.
    const auto samples = static_cast<std::uint64_t>(
        std::get<double>(gl->getRenderbufferParameter(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES)));
    EXPECT_EQ(gl->find(renderbuffer)->levelBytes.at({0, 0}), 100U * 100 * 5 * std::max<std::uint64_t>(samples, 1));

    gl->deleteTexture(texture);
    gl->deleteTexture(storage);
    gl->deleteTexture(volume);
    gl->deleteRenderbuffer(renderbuffer);
    // Everything is counted down again on deletion, although some of these objects were still
    // bound.
    EXPECT_EQ(gl->memoryTelemetry(), MemoryTelemetry{});
    EXPECT_TRUE(errors().empty());
}

TEST_F(GlSideDispatch, BufferMemoryIsTheStoreGlReports) {
    const unsigned int buffer = gl->createBuffer();
    gl->bindBuffer(GL_COPY_READ_BUFFER, buffer);
    gl->bufferData_0(GL_COPY_READ_BUFFER, 1000, GL_STATIC_DRAW);
    EXPECT_EQ(gl->memoryTelemetry().bufferBytes, 1000U);
    // A refused size leaves the old store in place, so the amount must still be 1000.
    gl->bufferData_0(GL_COPY_READ_BUFFER, -1, GL_STATIC_DRAW);
    EXPECT_EQ(gl->memoryTelemetry().bufferBytes, 1000U);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kInvalidValue});
}

TEST_F(GlSideDispatch, PixelSpansFollowThePackAndUnpackState) {
    // The calls below go straight to the GL and to free functions that take no dispatch, so the
    // context has to be current on this thread first.
    gl->current();
    struct Case {
        int width, height;
        unsigned int format, type;
        int alignment, skipPixels, skipRows;
        bool pack;
        std::uint64_t bytes;
    };
    // Rows are padded to the alignment except the last; skips come before the first pixel.
    const Case cases[] = {
        {3, 2, GL_RGB, GL_UNSIGNED_BYTE, 4, 0, 0, true, 12 + 9},
        {3, 2, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, 0, true, 12 + 12},
        {2, 2, GL_RGBA, GL_UNSIGNED_BYTE, 1, 0, 1, false, 8 + 8 + 8},
        {0, 5, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, 0, true, 0},
        {1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 4, 0, 0, true, 16},
        {2, 1, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 4, 0, 0, true, 16},
    };
    // In the first case a row of 3 RGB pixels is 9 bytes, padded to 12, and the last row is not
    // padded: 12 + 9 = 21. In the third, one skipped row of 8 bytes comes before two rows of 8,
    // which makes 24.
    for (const Case& c : cases) {
        glPixelStorei(c.pack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT, c.alignment);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, c.skipPixels);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, c.skipRows);
        EXPECT_EQ(pixelBytes(c.width, c.height, 1, c.format, c.type, c.pack, false), c.bytes) << c.width << "x" << c.height;
    }
    // Back to the defaults, since the checks that follow depend on whatever state is left here.
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    // Runs a call and returns the code of its validation error, or 0 if none was raised.
    const auto code = [](auto&& f) {
        try {
            f();
        } catch (const generated::GlValidationError& error) {
            return error.code;
        }
        return 0U;
    };
    EXPECT_EQ(code([] { (void)pixelSize(GL_RGBA, GL_HALF_FLOAT_OES); }), kInvalidEnum);
    EXPECT_EQ(code([] { (void)pixelSize(GL_BGRA_EXT, GL_UNSIGNED_BYTE); }), kInvalidEnum);
    // Rows of 2^31 - 1 pixels at 16 bytes, times as many rows, come to nearly 2^66 bytes, more
    // than 64 bits hold. It has to be reported and must not wrap to a small size.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0x7FFFFFFF);
    EXPECT_EQ(code([] { (void)pixelBytes(0x7FFFFFFF, 0x7FFFFFFF, 1, GL_RGBA, GL_FLOAT, true, false); }), kInvalidValue);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // Skipped pixels and the width past the row (the width itself when no length is set) overlap
    // the next row, and image rows past the image height the next image (Chromium answers so in
    // realm/bounds-scenes.json).
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 1);
    // One skipped pixel and a width of 2 reach to 3, past the row of 2 that applies while no row
    // length is set.
    EXPECT_EQ(code([] { (void)pixelBytes(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, false, false); }),
              kInvalidOperation);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
    // With a row length of 3 the same skip just fits: 4 bytes skipped, one full row of 12, and a
    // last row of 8 for its two pixels.
    EXPECT_EQ(pixelBytes(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, false, false), 4 + 12 + 8);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 1);
    // Two rows do not fit an image height of 1.
    EXPECT_EQ(code([] { (void)pixelBytes(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, false, true); }),
              kInvalidOperation);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    // A negative offset is refused for its value; offset 0 is a valid value but fails because no
    // pack buffer is bound.
    EXPECT_EQ(code([] { (void)bufferOffset(-1, GL_PIXEL_PACK_BUFFER_BINDING); }), kInvalidValue);
    EXPECT_EQ(code([] { (void)bufferOffset(0, GL_PIXEL_PACK_BUFFER_BINDING); }), kInvalidOperation);
}

// Each upload form lands its source bytes, from the source offset on, in the image that a read
// of the attached level or layer gives back.
TEST_F(GlSideDispatch, UploadsFromViewsAndUnpackBuffersLandInTheirImage) {
    // Four leading bytes, then two 2 by 2 RGBA images of 16 bytes each, 36 in all. The images
    // start at offsets 4 and 20, the offsets that the uploads below use.
    std::vector<std::uint8_t> source(4 + 2 * 2 * 4 * 2);
    for (std::size_t i = 0; i < source.size(); ++i) {
        // Gives 36 different bytes, from 3 up to 248, so an upload from a wrong offset or layer
        // cannot match by chance.
        source[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    const auto view = [&] { return generated::BufferView{source.data(), source.size(), 1}; };
    const std::span<const std::uint8_t> layer0(source.data() + 4, 16);
    const std::span<const std::uint8_t> layer1(source.data() + 20, 16);
    struct Case {
        const char* name;
        unsigned int target;
        // The array layer to read back, or -1 for a plain 2D texture.
        int layer;
        std::function<void()> upload;
        std::span<const std::uint8_t> expected;
    };
    // Shared between cases: the first unpack buffer case creates and fills it and the last one
    // reuses it, so their order matters.
    unsigned int unpack = 0;
    const std::vector<Case> cases{
        {"texImage2D from a view at an offset", GL_TEXTURE_2D, -1,
         [&] { gl->texImage2D_4(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, view(), 4); }, layer0},
        {"texSubImage2D from a view at an offset", GL_TEXTURE_2D, -1,
         [&] {
             // A sub-image upload needs an existing image, so an empty one is allocated first.
             gl->texImage2D_0(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                              generated::BufferView{nullptr, 0, 1, false, true});
             gl->texSubImage2D_4(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, view(), 20);
         },
         layer1},
        {"texImage3D from a view at an offset", GL_TEXTURE_2D_ARRAY, 1,
         [&] { gl->texImage3D_3(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, 2, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, view(), 4); },
         layer1},
        {"texImage2D from the unpack buffer", GL_TEXTURE_2D, -1,
         [&] {
             unpack = gl->createBuffer();
             gl->bindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
             gl->bufferData_1(GL_PIXEL_UNPACK_BUFFER, view(), GL_STATIC_DRAW);
             gl->texImage2D_2(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, 20);
             // Must be unbound again: WebGL refuses uploads from a view, and the null view of the
             // next case, while an unpack buffer is bound.
             gl->bindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
         },
         layer1},
        {"texSubImage3D from the unpack buffer", GL_TEXTURE_2D_ARRAY, 0,
         [&] {
             gl->texImage3D_2(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, 2, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                              generated::BufferView{nullptr, 0, 1, false, true});
             gl->bindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
             // Writes one layer, at depth 0, from byte 4 of the buffer.
             gl->texSubImage3D_0(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0, 2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, 4);
             gl->bindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
         },
         layer0},
    };
    for (const Case& c : cases) {
        const unsigned int texture = gl->createTexture();
        gl->bindTexture(c.target, texture);
        c.upload();
        const unsigned int framebuffer = gl->createFramebuffer();
        gl->bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        if (c.layer < 0) {
            gl->framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        } else {
            gl->framebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, c.layer);
        }
        // Exactly 2 by 2 RGBA pixels. Rows of 8 bytes need no padding at the default pack
        // alignment of 4, so the comparison is byte for byte.
        std::array<std::uint8_t, 16> read{};
        gl->readPixels_0(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, generated::BufferView{read.data(), read.size(), 1});
        EXPECT_TRUE(std::equal(read.begin(), read.end(), c.expected.begin(), c.expected.end())) << c.name;
        EXPECT_TRUE(errors().empty()) << c.name;
        gl->bindFramebuffer(GL_FRAMEBUFFER, 0);
        gl->deleteFramebuffer(framebuffer);
        gl->deleteTexture(texture);
    }
}

TEST(GlBufferSourceRanges, CutElementsOrRefuse) {
    std::array<std::uint32_t, 4> words{};
    // With an element size of 4, offsets and lengths count words and not bytes: offset 1 and
    // length 2 give 8 bytes that start at the second word.
    const generated::BufferView view{reinterpret_cast<std::uint8_t*>(words.data()), 16, 4};
    EXPECT_EQ(bytes(view, 1, 2).size(), 8U);
    EXPECT_EQ(bytes(view, 1, 2).data(), reinterpret_cast<std::byte*>(words.data() + 1));
    // An offset right at the end is allowed and leaves an empty rest; one element further throws,
    // and so does 2 + 3 in a view of 4.
    EXPECT_EQ(bytes(view, 4, 0).size(), 0U);
    EXPECT_THROW((void)bytes(view, 5, 0), generated::GlValidationError);
    EXPECT_THROW((void)bytes(view, 2, 3), generated::GlValidationError);
    // A null view, a byte length that is not a multiple of the element size, and an element size
    // of 0. These are script errors of kind TypeError and not GL errors.
    for (const generated::BufferView bad : {generated::BufferView{nullptr, 0, 1, false, true},
                                            generated::BufferView{reinterpret_cast<std::uint8_t*>(words.data()), 15, 4},
                                            generated::BufferView{reinterpret_cast<std::uint8_t*>(words.data()), 16, 0}}) {
        try {
            (void)bytes(bad, 0, 0);
            FAIL();
        } catch (const js_runtime::NativeError& error) {
            EXPECT_EQ(error.kind(), js_runtime::NativeErrorKind::TypeError);
            EXPECT_STREQ(error.what(), "WebGL requires a non-null, aligned BufferSource");
        }
    }
}

TEST(GlShaderFrontCheck, RefusesWhatWebGlsLanguageDoesNotAdmit) {
    // One character over the longest admitted identifier; dropping a single one in the last case
    // gives 1024, which passes.
    const std::string longName(1025, 'a');
    const std::pair<std::string, bool> cases[] = {
        {"#version 300 es\nvoid main() {}\n", true},
        {"  #  version   300   es\nvoid main() {}\n", true},
        {"#version 100\nvoid main() {}\n", true},
        {"void main() {}\n", true},
        {"#version 310 es\nvoid main() {}\n", false},
        {"#version 320 es\nvoid main() {}\n", false},
        {"#version 330\nvoid main() {}\n", false},
        {"#version 300 es\nin vec4 webgl_a;\nvoid main() {}\n", false},
        {"#version 300 es\nin vec4 _webgl_a;\nvoid main() {}\n", false},
        {"#version 300 es\n// webgl_a in a comment\n/* _webgl_b */\nvoid main() {}\n", true},
        {"#version 300 es\nin vec4 my_webgl_a;\nvoid main() {}\n", true},
        {"#version 300 es\nfloat " + longName + ";\nvoid main() {}\n", false},
        {"#version 300 es\nfloat " + longName.substr(1) + ";\nvoid main() {}\n", true},
    };
    for (const auto& [source, admitted] : cases) {
        // An empty refusal means the source is admitted. The reserved prefixes count just at the
        // start of an identifier and not in comments, so my_webgl_a passes while _webgl_a does
        // not.
        EXPECT_EQ(shaderSourceRefusal(source).empty(), admitted) << source.substr(0, 60);
    }
}

} // namespace
} // namespace tovarin::webgl

namespace tovarin::webgl {
namespace {

TEST_F(GlSideDispatch, MultiDrawListsMustCoverTheDrawCount) {
    const std::vector<int> three{0, 0, 0};
    const std::vector<int> none;
    // The list of three read from offset 2 leaves one entry for two draws.
    gl->multiDrawArraysWEBGL(GL_TRIANGLES, three, 2, three, 0, 2);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kInvalidValue});
    gl->multiDrawArraysWEBGL(GL_TRIANGLES, none, 0, none, 0, -1);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kInvalidValue});
    // Zero draws need no entries, so empty lists are accepted, while the count of -1 before was
    // refused.
    gl->multiDrawArraysWEBGL(GL_TRIANGLES, none, 0, none, 0, 0);
    EXPECT_TRUE(errors().empty());
    // Long enough for three draws, so what is refused is the negative byte offset in the middle.
    const std::vector<int> offsets{0, -2, 4};
    gl->multiDrawElementsWEBGL(GL_TRIANGLES, three, 0, GL_UNSIGNED_SHORT, offsets, 0, 3);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kInvalidValue});
    // The first two lists cover the draw, but the list of instance counts is empty; each list is
    // checked on its own.
    gl->multiDrawArraysInstancedWEBGL(GL_TRIANGLES, three, 0, three, 0, none, 0, 1);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kInvalidValue});
}

TEST_F(GlSideDispatch, SourceStorePacksRowsForOneUpload) {
    gl->pixelStorei(GL_UNPACK_ALIGNMENT, 8);
    gl->pixelStorei(GL_UNPACK_ROW_LENGTH, 3);
    {
        // Sets tight alignment and the given row length for as long as it lives and puts back the
        // earlier values in its destructor, which is why it sits in a block of its own.
        AngleDispatch::SourceStore store(17);
        EXPECT_EQ(std::get<double>(gl->getParameter(GL_UNPACK_ALIGNMENT)), 1.0);
        EXPECT_EQ(std::get<double>(gl->getParameter(GL_UNPACK_ROW_LENGTH)), 17.0);
    }
    EXPECT_EQ(std::get<double>(gl->getParameter(GL_UNPACK_ALIGNMENT)), 8.0);
    EXPECT_EQ(std::get<double>(gl->getParameter(GL_UNPACK_ROW_LENGTH)), 3.0);
}

// With a GL thread the dispatch runs there; its destruction from the realm thread deletes its GL
// objects on the GL thread after the queued work.
TEST(GlSideDispatchThreaded, RunsOnTheGlThreadAndTearsDownThere) {
    auto session = std::make_shared<GuestGlSession>(test::mesaOptions(4, 4, true));
    GlCommandQueue* queue = session->commandQueue();
    ASSERT_NE(queue, nullptr);
    auto gl = std::make_unique<AngleDispatch>(session);
    unsigned int glName = 0;
    // The dispatch belongs to the GL thread, so its methods are called through the queue. The call
    // waits for the lambda, so writing to the local glName by reference is fine.
    queue->invokeWithFailurePolicy([&] {
        const unsigned int buffer = gl->createBuffer();
        gl->bindBuffer(GL_ARRAY_BUFFER, buffer);
        glName = static_cast<unsigned int>(gl->find(buffer)->glName);
        EXPECT_EQ(gl->getError(), 0U);
    });
    gl.reset();
    // Queued after the teardown, so it sees the result of it. The session outlives the dispatch,
    // and its context is made current because glIsBuffer is called directly.
    const bool stillBuffer = queue->invokeWithFailurePolicy([&] {
        session->makeCurrent();
        return glIsBuffer(glName) != GL_FALSE;
    });
    EXPECT_FALSE(stillBuffer);
}

} // namespace
} // namespace tovarin::webgl

namespace tovarin::webgl {
namespace {

// GL errors the script left pending survive the session's own GL work and reach getError.
TEST_F(GlSideDispatch, ErrorsPendingBeforeSessionWorkStillReachTheScript) {
    // An invalid hint target leaves its error pending inside the GL. The resize then does GL work
    // of its own, which must neither swallow that error nor let it fall behind the kInvalidValue
    // injected afterwards.
    gl->hint(0x1234, GL_NICEST);
    session->resize(6, 6);
    gl->injectError(kInvalidValue);
    EXPECT_EQ(errors(), (std::vector<std::uint32_t>{kInvalidEnum, kInvalidValue}));
}

} // namespace
} // namespace tovarin::webgl

#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/testing/TestRealmWatchdog.h"

namespace tovarin::webgl {
namespace {

// With a realm, a query ended during one turn of the realm's event loop reports no result for the
// rest of that turn, and asks the GL at most once per turn after it.
TEST(GlSideDispatchRealm, QueryResultsWaitForTheRealmsNextTurn) {
    js_runtime::JsRuntime runtime(js_runtime::JsRuntimeOptions{});
    js_runtime::RealmOptions options;
    options.name = "webgl-queries";
    options.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
    const std::unique_ptr<js_runtime::Realm> realm = runtime.createRealm(std::move(options));
    auto session = std::make_shared<GuestGlSession>(test::mesaOptions(4, 4, false));
    // Declared after the runtime, realm and session, so it is destroyed before them.
    AngleDispatch gl(session, realm.get());
    const unsigned int query = gl.createQuery();
    gl.beginQuery(GL_ANY_SAMPLES_PASSED, query);
    gl.clear(GL_COLOR_BUFFER_BIT);
    gl.endQuery(GL_ANY_SAMPLES_PASSED);
    // The GL has finished the query by now, so the false below comes from the rule about turns and
    // not from work still under way.
    gl.finish();
    EXPECT_FALSE(std::get<bool>(gl.getQueryParameter(query, GL_QUERY_RESULT_AVAILABLE)));
    // Lets the realm's event loop go on to its next turn, after which the result may be shown.
    realm->drainMailbox();
    EXPECT_TRUE(std::get<bool>(gl.getQueryParameter(query, GL_QUERY_RESULT_AVAILABLE)));
    // A repeated question within the same turn must give the same answer as the first.
    EXPECT_TRUE(std::get<bool>(gl.getQueryParameter(query, GL_QUERY_RESULT_AVAILABLE)));
    EXPECT_EQ(gl.getError(), 0U);
    // A new begin starts over.
    gl.beginQuery(GL_ANY_SAMPLES_PASSED, query);
    gl.endQuery(GL_ANY_SAMPLES_PASSED);
    gl.finish();
    // The result known from the first run must not show through: beginning the query again
    // discards it, and the new end waits for the next turn once more.
    EXPECT_FALSE(std::get<bool>(gl.getQueryParameter(query, GL_QUERY_RESULT_AVAILABLE)));
}

} // namespace
} // namespace tovarin::webgl
