// Extensions, parameters, capabilities and pixel-store flags; draws, clears, fixed-function state,
// queries and syncs.

#include "DispatchGl.h"

#include <EGL/egl.h>
#include <algorithm>
#include <cmath>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <limits>

namespace tovarin::webgl {

// Each row pairs the extension name script asks for with the GL extension that backs it. Position
// matters: the row constants below pick out special rows by index, and getExtension hands back
// index + 1 as the handle's id, so inserting or moving a row shifts both. The GL name of row 12 is
// not consulted, because both lookups answer that row before they read it.
const std::pair<std::string_view, std::string_view> AngleDispatch::extensions_[15] = {
    {"EXT_clip_control", "GL_EXT_clip_control"},
    {"EXT_color_buffer_float", "GL_EXT_color_buffer_float"},
    {"EXT_texture_compression_bptc", "GL_EXT_texture_compression_bptc"},
    {"EXT_texture_compression_rgtc", "GL_EXT_texture_compression_rgtc"},
    {"EXT_texture_filter_anisotropic", "GL_EXT_texture_filter_anisotropic"},
    {"EXT_texture_norm16", "GL_EXT_texture_norm16"},
    {"KHR_parallel_shader_compile", "GL_KHR_parallel_shader_compile"},
    {"WEBGL_compressed_texture_astc", "GL_KHR_texture_compression_astc_ldr"},
    {"WEBGL_compressed_texture_etc", "GL_ANGLE_compressed_texture_etc"},
    {"WEBGL_compressed_texture_pvrtc", "GL_IMG_texture_compression_pvrtc"},
    {"WEBGL_compressed_texture_s3tc", "GL_EXT_texture_compression_s3tc"},
    {"WEBGL_compressed_texture_s3tc_srgb", "GL_EXT_texture_compression_s3tc_srgb"},
    {"WEBGL_lose_context", ""},
    {"WEBGL_multi_draw", "GL_ANGLE_multi_draw"},
    {"OES_texture_float_linear", "GL_OES_texture_float_linear"},
};

namespace {

constexpr GLenum kRequestableExtensions = 0x93A8;
// These indexes count from zero in extensions_ and are tied to its rows by position alone.
// WEBGL_compressed_texture_etc is the ninth entry, hence 8. Change them together with the table,
// or a special rule lands on the wrong extension.
constexpr std::size_t kLoseContextRow = 12;
constexpr std::size_t kEtcRow = 8;
constexpr std::size_t kS3tcRow = 10;
constexpr std::size_t kParallelRow = 6;
// These three together stand in for GL_EXT_texture_compression_s3tc on a GL that lacks it. WebGL
// offers S3TC as one extension, so one missing name rules the whole set out.
constexpr std::string_view kDxt[] = {"GL_EXT_texture_compression_dxt1", "GL_ANGLE_texture_compression_dxt3",
                                     "GL_ANGLE_texture_compression_dxt5"};

// Asks whether an extension could be had without switching it on. getSupportedExtensions relies on
// this to build its list without requesting anything.
bool listedOrRequestable(AngleDispatch& d, std::string_view name) {
    return d.extension(name) || d.requestableExtension(name);
}

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold for bytes above 127.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The list a name sits in decides which GL getter getParameter uses and which type script gets
// back. These come back as true or false, so moving one to another list changes the type script
// sees.
constexpr GLenum kBooleanNames[] = {GL_BLEND, GL_CULL_FACE, GL_DEPTH_TEST, GL_DEPTH_WRITEMASK, GL_DITHER,
                                    GL_POLYGON_OFFSET_FILL, GL_RASTERIZER_DISCARD, GL_SAMPLE_ALPHA_TO_COVERAGE,
                                    GL_SAMPLE_COVERAGE, GL_SAMPLE_COVERAGE_INVERT, GL_SCISSOR_TEST, GL_STENCIL_TEST,
                                    GL_TRANSFORM_FEEDBACK_ACTIVE, GL_TRANSFORM_FEEDBACK_PAUSED};
// Names read through integer() and returned as a double. The four stencil mask names are listed
// here too, but getParameter excludes them before it tries this list and answers them from
// stencilMasks_.
constexpr GLenum kIntegerNames[] = {
    GL_ACTIVE_TEXTURE, GL_ALPHA_BITS, GL_BLEND_DST_ALPHA, GL_BLEND_DST_RGB, GL_BLEND_EQUATION_RGB,
    GL_BLEND_EQUATION_ALPHA, GL_BLEND_SRC_ALPHA, GL_BLEND_SRC_RGB, GL_BLUE_BITS, GL_CULL_FACE_MODE, GL_DEPTH_BITS,
    GL_DEPTH_FUNC, GL_FRAGMENT_SHADER_DERIVATIVE_HINT, GL_FRONT_FACE, GL_GENERATE_MIPMAP_HINT, GL_GREEN_BITS,
    GL_IMPLEMENTATION_COLOR_READ_FORMAT, GL_IMPLEMENTATION_COLOR_READ_TYPE, GL_MAX_3D_TEXTURE_SIZE,
    GL_MAX_ARRAY_TEXTURE_LAYERS, GL_MAX_COLOR_ATTACHMENTS, GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS,
    GL_MAX_COMBINED_UNIFORM_BLOCKS, GL_MAX_CUBE_MAP_TEXTURE_SIZE, GL_MAX_DRAW_BUFFERS, GL_MAX_ELEMENTS_INDICES,
    GL_MAX_ELEMENTS_VERTICES, GL_MAX_FRAGMENT_INPUT_COMPONENTS, GL_MAX_FRAGMENT_UNIFORM_BLOCKS,
    GL_MAX_FRAGMENT_UNIFORM_COMPONENTS, GL_MAX_FRAGMENT_UNIFORM_VECTORS, GL_MAX_PROGRAM_TEXEL_OFFSET,
    GL_MAX_RENDERBUFFER_SIZE, GL_MAX_SAMPLES, GL_MAX_TEXTURE_IMAGE_UNITS, GL_MAX_TEXTURE_SIZE,
    GL_MAX_TRANSFORM_FEEDBACK_INTERLEAVED_COMPONENTS, GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_ATTRIBS,
    GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_COMPONENTS, GL_MAX_UNIFORM_BUFFER_BINDINGS, GL_MAX_VARYING_COMPONENTS,
    GL_MAX_VARYING_VECTORS, GL_MAX_VERTEX_ATTRIBS, GL_MAX_VERTEX_OUTPUT_COMPONENTS, GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS,
    GL_MAX_VERTEX_UNIFORM_BLOCKS, GL_MAX_VERTEX_UNIFORM_COMPONENTS, GL_MAX_VERTEX_UNIFORM_VECTORS,
    GL_MIN_PROGRAM_TEXEL_OFFSET, GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_PIXELS, GL_PACK_SKIP_ROWS,
    GL_RED_BITS, GL_SAMPLES, GL_SAMPLE_BUFFERS, GL_STENCIL_BACK_FAIL, GL_STENCIL_BACK_FUNC,
    GL_STENCIL_BACK_PASS_DEPTH_FAIL, GL_STENCIL_BACK_PASS_DEPTH_PASS, GL_STENCIL_BACK_REF, GL_STENCIL_BACK_VALUE_MASK,
    GL_STENCIL_BACK_WRITEMASK, GL_STENCIL_BITS, GL_STENCIL_CLEAR_VALUE, GL_STENCIL_FAIL, GL_STENCIL_FUNC,
    GL_STENCIL_PASS_DEPTH_FAIL, GL_STENCIL_PASS_DEPTH_PASS, GL_STENCIL_REF, GL_STENCIL_VALUE_MASK,
    GL_STENCIL_WRITEMASK, GL_SUBPIXEL_BITS, GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, GL_UNPACK_ALIGNMENT,
    GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_ROWS};
constexpr GLenum kFloatNames[] = {GL_DEPTH_CLEAR_VALUE, GL_LINE_WIDTH, GL_MAX_TEXTURE_LOD_BIAS,
                                  GL_POLYGON_OFFSET_FACTOR, GL_POLYGON_OFFSET_UNITS, GL_SAMPLE_COVERAGE_VALUE};
// Read with the 64-bit getter because their values may pass the range of a GLint. The result still
// becomes a double, which is exact up to 2^53.
constexpr GLenum kInteger64Names[] = {GL_MAX_COMBINED_FRAGMENT_UNIFORM_COMPONENTS,
                                      GL_MAX_COMBINED_VERTEX_UNIFORM_COMPONENTS, GL_MAX_ELEMENT_INDEX,
                                      GL_MAX_SERVER_WAIT_TIMEOUT, GL_MAX_UNIFORM_BLOCK_SIZE};

// N is deduced from the array, so a table can grow without a separate count to keep in step.
template <std::size_t N>
bool among(const GLenum (&names)[N], GLenum pname) {
    return std::find(std::begin(names), std::end(names), pname) != std::end(names);
}

// State names whose value is a GL object name. Script must get its own object back and not the raw
// number, so each name carries the kind of object that bound() should look for.
struct BoundName {
    GLenum pname;
    Kind kind;
};
constexpr BoundName kBoundNames[] = {
    {GL_ARRAY_BUFFER_BINDING, Kind::Buffer},         {GL_ELEMENT_ARRAY_BUFFER_BINDING, Kind::Buffer},
    {GL_COPY_READ_BUFFER_BINDING, Kind::Buffer},     {GL_COPY_WRITE_BUFFER_BINDING, Kind::Buffer},
    {GL_PIXEL_PACK_BUFFER_BINDING, Kind::Buffer},    {GL_PIXEL_UNPACK_BUFFER_BINDING, Kind::Buffer},
    {GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, Kind::Buffer}, {GL_UNIFORM_BUFFER_BINDING, Kind::Buffer},
    {GL_DRAW_FRAMEBUFFER_BINDING, Kind::Framebuffer}, {GL_READ_FRAMEBUFFER_BINDING, Kind::Framebuffer},
    {GL_CURRENT_PROGRAM, Kind::Program},             {GL_RENDERBUFFER_BINDING, Kind::Renderbuffer},
    {GL_SAMPLER_BINDING, Kind::Sampler},             {GL_TEXTURE_BINDING_2D, Kind::Texture},
    {GL_TEXTURE_BINDING_3D, Kind::Texture},          {GL_TEXTURE_BINDING_CUBE_MAP, Kind::Texture},
    {GL_TEXTURE_BINDING_2D_ARRAY, Kind::Texture},    {GL_TRANSFORM_FEEDBACK_BINDING, Kind::TransformFeedback},
    {GL_VERTEX_ARRAY_BINDING, Kind::VertexArray},
};

// T and N must match what the GL writes for this name: `read` gets a bare pointer, so a name with
// more than N values would write past the array. A GL error gives the empty value instead of a
// list of zeros.
template <class T, std::size_t N, class Read>
generated::GlesValue listRead(AngleDispatch& d, GLenum pname, Read read) {
    std::array<T, N> values{};
    read(pname, values.data());
    if (d.drainErrors()) {
        return {};
    }
    return std::vector<T>(values.begin(), values.end());
}

} // namespace

// Capabilities that the GL knows but WebGL does not are left out, such as
// GL_PRIMITIVE_RESTART_FIXED_INDEX of OpenGL ES 3.0. They get false here, and capability() turns
// that into INVALID_ENUM.
bool webGlCapability(unsigned int cap) {
    switch (cap) {
    case GL_BLEND:
    case GL_CULL_FACE:
    case GL_DEPTH_TEST:
    case GL_DITHER:
    case GL_POLYGON_OFFSET_FILL:
    case GL_RASTERIZER_DISCARD:
    case GL_SAMPLE_ALPHA_TO_COVERAGE:
    case GL_SAMPLE_COVERAGE:
    case GL_SCISSOR_TEST:
    case GL_STENCIL_TEST: return true;
    default: return false;
    }
}

// Walks the GL's list one entry at a time and compares whole names, so a name that is only the
// beginning of a longer one does not match. The list is read afresh on each call, which lets
// enableExtension see an extension appear after its request.
bool AngleDispatch::extension(std::string_view name) {
    const GLint count = integer(GL_NUM_EXTENSIONS);
    for (GLint i = 0; i < count; ++i) {
        const auto* entry = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (entry != nullptr && name == entry) {
            return true;
        }
    }
    return false;
}

bool AngleDispatch::requestableExtension(std::string_view name) {
    // The string queried below belongs to GL_ANGLE_request_extension. On a GL without that
    // extension the enum is unknown and the query would raise an error, so this check has to come
    // first.
    if (!extension("GL_ANGLE_request_extension")) {
        return false;
    }
    return hasExtension(reinterpret_cast<const char*>(glGetString(kRequestableExtensions)), std::string(name).c_str());
}

// Under ANGLE a requestable extension is listed once requested; a GL without requests lists all it
// has, and the ones behind WebGL extensions count as on once script asked for them.
bool AngleDispatch::extensionEnabled(std::string_view name) {
    // requested_ holds the GL names that enableExtension has switched on or found listed. This is
    // the one way to a yes on a GL without requests, where being listed does not show that script
    // asked.
    if (requested_.contains(std::string(name))) {
        return true;
    }
    return extension("GL_ANGLE_request_extension") && extension(name);
}

// Three ways through: a listed extension is noted as requested, one that is neither listed nor
// requestable fails, and a requestable one is asked for and then looked up again. A name enters
// requested_ only once the GL lists it.
bool AngleDispatch::enableExtension(std::string_view name) {
    if (extension(name)) {
        requested_.insert(std::string(name));
        return true;
    }
    if (!requestableExtension(name)) {
        return false;
    }
    using Request = void (*)(const char*);
    auto request = reinterpret_cast<Request>(eglGetProcAddress("glRequestExtensionANGLE"));
    if (request == nullptr) {
        return false;
    }
    // The temporary string supplies the terminating null that the C entry point needs, since a
    // string_view need not have one.
    request(std::string(name).c_str());
    // The request returns no result, so reading the list again is the only way to learn whether it
    // took effect.
    if (!extension(name)) {
        return false;
    }
    requested_.insert(std::string(name));
    return true;
}

// There is no single extension to look for here, so support is read from the compressed format
// list. All ten consecutive format values, 0x9270 to 0x9279, must be present; one gap is enough to
// answer no.
bool AngleDispatch::formatListHasEtc() {
    const GLint count = integer(GL_NUM_COMPRESSED_TEXTURE_FORMATS);
    if (count <= 0) {
        return false;
    }
    std::vector<GLint> formats(static_cast<std::size_t>(count));
    glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, formats.data());
    for (GLint format = 0x9270; format <= 0x9279; ++format) {
        if (std::find(formats.begin(), formats.end(), format) == formats.end()) {
            return false;
        }
    }
    return true;
}

// Decides whether a row may be shown to script, without enabling anything. getExtension follows
// the same rules when it enables a row, so a change to one belongs in the other, or script could
// be offered an extension it then cannot get.
bool AngleDispatch::availableRow(std::size_t row) {
    if (row == kLoseContextRow) {
        return true;
    }
    if (row == kEtcRow) {
        return formatListHasEtc();
    }
    // The S3TC row prefers its own GL extension and turns to the three DXT ones only when that is
    // neither listed nor requestable.
    if (row == kS3tcRow && !listedOrRequestable(*this, extensions_[row].second)) {
        return std::all_of(std::begin(kDxt), std::end(kDxt), [&](std::string_view n) { return listedOrRequestable(*this, n); });
    }
    return listedOrRequestable(*this, extensions_[row].second);
}

std::optional<std::vector<std::string>> AngleDispatch::getSupportedExtensions() {
    current();
    std::vector<std::string> names;
    for (std::size_t row = 0; row < std::size(extensions_); ++row) {
        if (availableRow(row)) {
            names.emplace_back(extensions_[row].first);
        }
    }
    return names;
}

// Finds the row by name, enables whatever backs it, and returns a handle. An unknown name and a GL
// that refuses both give nullopt, with no error recorded here. Calling it again for an enabled
// extension gives an equal handle, because the id comes from the row.
std::optional<generated::GlesValue> AngleDispatch::getExtension(std::string name) {
    current();
    // Both sides are lowered, so "webgl_lose_context" finds the same row as "WEBGL_lose_context".
    // The handle still carries the table's spelling.
    const std::string wanted = lower(name);
    for (std::size_t row = 0; row < std::size(extensions_); ++row) {
        if (lower(extensions_[row].first) != wanted) {
            continue;
        }
        bool enabled = false;
        if (row == kLoseContextRow) {
            enabled = true;
        } else if (row == kEtcRow) {
            enabled = formatListHasEtc();
        } else if (row == kS3tcRow && !listedOrRequestable(*this, extensions_[row].second)) {
            // Availability of all three is settled before the first is requested, so a missing one
            // does not leave the others switched on for nothing.
            if (std::all_of(std::begin(kDxt), std::end(kDxt), [&](std::string_view n) { return listedOrRequestable(*this, n); })) {
                enabled = std::all_of(std::begin(kDxt), std::end(kDxt), [&](std::string_view n) { return enableExtension(n); });
            }
        } else if (listedOrRequestable(*this, extensions_[row].second)) {
            enabled = enableExtension(extensions_[row].second);
        }
        if (!enabled) {
            return std::nullopt;
        }
        // Set only after the extension is really enabled, so code that reads the flag does not act
        // on a mere attempt.
        if (row == kParallelRow) {
            parallelCompile_ = true;
        }
        enabledExtensions_.insert(std::string(extensions_[row].first));
        // The id is the row plus one, which keeps 0 out of use: the first row gets 1 and
        // WEBGL_compressed_texture_s3tc, row 10, gets 11.
        return generated::GlesValue{generated::ObjectHandle{std::string(extensions_[row].first),
                                                            static_cast<unsigned int>(row + 1)}};
    }
    return std::nullopt;
}

std::vector<std::string> AngleDispatch::getSupportedProfiles() {
    current();
    std::vector<std::string> profiles;
    // Asks extension() and not the requestable list, so a profile shows only when the GL lists its
    // extension now. Either of the two names below is enough for "hdr", which is added once.
    if (extension("GL_KHR_texture_compression_astc_ldr")) {
        profiles.emplace_back("ldr");
    }
    if (extension("GL_KHR_texture_compression_astc_hdr") || extension("GL_OES_texture_compression_astc")) {
        profiles.emplace_back("hdr");
    }
    return profiles;
}

// A lost context answers nullopt. Otherwise the values are those the session reports as in effect,
// which may differ from what script asked for.
std::optional<generated::WebGLContextAttributes> AngleDispatch::getContextAttributes() {
    if (session_->isContextLost()) {
        return std::nullopt;
    }
    const GlContextAttributes& effective = session_->attributes();
    generated::WebGLContextAttributes result;
    result.alpha = effective.alpha;
    result.depth = effective.depth;
    result.stencil = effective.stencil;
    result.antialias = effective.antialias;
    result.premultipliedAlpha = effective.premultipliedAlpha;
    return result;
}

std::optional<generated::WebGLShaderPrecisionFormat> AngleDispatch::getShaderPrecisionFormat(unsigned int shaderType,
                                                                                            unsigned int precisionType) {
    current();
    // Errors left by earlier calls are drained first, so that the check after the query speaks for
    // this query alone. The same pair of calls frames most reads in this class that can fail.
    drainErrors();
    GLint range[2] = {0, 0};
    GLint precision = 0;
    glGetShaderPrecisionFormat(shaderType, precisionType, range, &precision);
    if (drainErrors()) {
        return std::nullopt;
    }
    return generated::WebGLShaderPrecisionFormat{range[0], range[1], precision};
}

// Tries the name against one group after another: booleans, integers, floats, 64-bit values, lists
// and fixed answers, bound objects, then read and draw buffers. The order matters, because special
// cases must be caught ahead of the general group that also lists their name. A name no group
// takes records INVALID_ENUM and gives the empty value.
generated::GlesValue AngleDispatch::getParameter(unsigned int pname) {
    current();
    drainErrors();
    if (among(kBooleanNames, pname)) {
        GLboolean value = GL_FALSE;
        glGetBooleanv(pname, &value);
        if (drainErrors()) {
            return {};
        }
        return value != GL_FALSE;
    }
    // These two names count only while GL_EXT_clip_control is enabled. Otherwise they match
    // nothing further down and end as INVALID_ENUM, as an unknown name does.
    const bool clipControl = pname == 0x935C || pname == 0x935D;
    const bool stencilMask = pname == GL_STENCIL_VALUE_MASK || pname == GL_STENCIL_BACK_VALUE_MASK ||
                             pname == GL_STENCIL_WRITEMASK || pname == GL_STENCIL_BACK_WRITEMASK;
    // Must stand before the integer list, which also holds this name and would return BGRA
    // unchanged. It applies only while the read framebuffer is the session's default one; for
    // script's own framebuffers the GL's answer goes through as it is.
    if (pname == GL_IMPLEMENTATION_COLOR_READ_FORMAT &&
        static_cast<GLuint>(integer(GL_READ_FRAMEBUFFER_BINDING)) == session_->defaultFramebuffer()) {
        // The drawing buffer is stored as BGRA below; WebGL reads it as RGBA, which GL takes too.
        const GLint format = integer(pname);
        return static_cast<double>(format == GL_BGRA_EXT ? GL_RGBA : format);
    }
    if (!stencilMask && (among(kIntegerNames, pname) || (clipControl && extensionEnabled("GL_EXT_clip_control")))) {
        return static_cast<double>(integer(pname));
    }
    // The anisotropy limit is a valid name only once its extension is enabled, so it is kept out
    // of kFloatNames and tested here.
    const bool anisotropy = pname == GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT;
    if (among(kFloatNames, pname) || (anisotropy && extensionEnabled("GL_EXT_texture_filter_anisotropic"))) {
        GLfloat value = 0;
        glGetFloatv(pname, &value);
        if (drainErrors()) {
            return {};
        }
        return static_cast<double>(value);
    }
    if (among(kInteger64Names, pname)) {
        GLint64 value = 0;
        glGetInteger64v(pname, &value);
        if (drainErrors()) {
            return {};
        }
        return static_cast<double>(value);
    }
    const auto floats = [](GLenum p, GLfloat* v) { glGetFloatv(p, v); };
    const auto ints = [](GLenum p, GLint* v) { glGetIntegerv(p, v); };
    switch (pname) {
    case GL_ALIASED_LINE_WIDTH_RANGE:
    case GL_ALIASED_POINT_SIZE_RANGE:
    case GL_DEPTH_RANGE: return listRead<float, 2>(*this, pname, floats);
    case GL_BLEND_COLOR:
    case GL_COLOR_CLEAR_VALUE: return listRead<float, 4>(*this, pname, floats);
    case GL_MAX_VIEWPORT_DIMS: return listRead<int, 2>(*this, pname, ints);
    case GL_SCISSOR_BOX:
    case GL_VIEWPORT: return listRead<int, 4>(*this, pname, ints);
    case GL_COLOR_WRITEMASK: {
        std::array<GLboolean, 4> mask{};
        glGetBooleanv(pname, mask.data());
        if (drainErrors()) {
            return {};
        }
        return std::vector<bool>{mask[0] != 0, mask[1] != 0, mask[2] != 0, mask[3] != 0};
    }
    case GL_COMPRESSED_TEXTURE_FORMATS: {
        const GLint count = integer(GL_NUM_COMPRESSED_TEXTURE_FORMATS);
        // A zero or negative count gives an empty list, and the GL is then not asked to write into
        // an empty vector.
        std::vector<GLint> formats(static_cast<std::size_t>(std::max(count, 0)));
        if (!formats.empty()) {
            glGetIntegerv(pname, formats.data());
        }
        if (drainErrors()) {
            return {};
        }
        return std::vector<unsigned int>(formats.begin(), formats.end());
    }
    // The four identity strings are constants and do not come from the driver, so they read the
    // same on every GL.
    case GL_VENDOR: return std::string("Pellam Games");
    case GL_RENDERER: return std::string("ANGLE");
    case GL_VERSION: return std::string("WebGL 2.0 (OpenGL ES 3.0 ANGLE)");
    case GL_SHADING_LANGUAGE_VERSION: return std::string("WebGL GLSL ES 3.00 (ANGLE)");
    // This and the two flags after it are WebGL pixel-store settings that the GL does not know.
    // They are answered from the members that pixelStorei sets.
    case 0x9240: return unpackFlipY_;
    case 0x9241: return unpackPremultiplyAlpha_;
    case 0x9243: return static_cast<double>(unpackColorspaceConversion_);
    case 0x9247: return 0.0;
    // Slots 0 and 1 hold the front and back value masks, 2 and 3 the front and back write masks.
    // The stencil setters below fill them in the same order.
    case GL_STENCIL_VALUE_MASK: return static_cast<double>(stencilMasks_[0]);
    case GL_STENCIL_BACK_VALUE_MASK: return static_cast<double>(stencilMasks_[1]);
    case GL_STENCIL_WRITEMASK: return static_cast<double>(stencilMasks_[2]);
    case GL_STENCIL_BACK_WRITEMASK: return static_cast<double>(stencilMasks_[3]);
    default: break;
    }
    for (const BoundName& name : kBoundNames) {
        if (name.pname == pname) {
            return bound(pname, name.kind, interfaceName(name.kind));
        }
    }
    // Script knows the drawing buffer's colour output as BACK, while here the drawing buffer can
    // be a framebuffer object whose output is COLOR_ATTACHMENT0. The name is translated back only
    // for that framebuffer; on script's own framebuffers COLOR_ATTACHMENT0 is the right answer.
    // drawBuffers does the reverse.
    if (pname == GL_READ_BUFFER || (pname >= GL_DRAW_BUFFER0 && pname <= GL_DRAW_BUFFER15)) {
        const GLint value = integer(pname);
        if (drainErrors()) {
            return {};
        }
        const GLuint drawingBuffer = session_->defaultFramebuffer();
        const GLenum binding = pname == GL_READ_BUFFER ? GL_READ_FRAMEBUFFER_BINDING : GL_DRAW_FRAMEBUFFER_BINDING;
        if (drawingBuffer != 0 && static_cast<GLuint>(integer(binding)) == drawingBuffer && value == GL_COLOR_ATTACHMENT0) {
            return static_cast<double>(GL_BACK);
        }
        return static_cast<double>(value);
    }
    recordError(kInvalidEnum);
    return {};
}

void AngleDispatch::enable(unsigned int cap) {
    if (capability(cap)) {
        glEnable(cap);
    }
}

void AngleDispatch::disable(unsigned int cap) {
    if (capability(cap)) {
        glDisable(cap);
    }
}

// The && stops at a refused capability, so the GL is not asked about it and only the error from
// capability() is raised.
std::uint8_t AngleDispatch::isEnabled(unsigned int cap) { return capability(cap) && glIsEnabled(cap) != GL_FALSE; }

// The capability filter: only WebGL's ten capabilities reach the GL.
bool AngleDispatch::capability(unsigned int cap) {
    // Done here so that enable, disable and isEnabled need no such call of their own.
    current();
    if (!webGlCapability(cap)) {
        recordError(kInvalidEnum);
        return false;
    }
    return true;
}

void AngleDispatch::hint(unsigned int target, unsigned int mode) {
    current();
    glHint(target, mode);
}

void AngleDispatch::pixelStorei(unsigned int pname, int param) {
    current();
    // The first three names are handled in members and do not reach the GL, which would reject
    // them. Any other name goes to glPixelStorei, whose own checks decide whether it is valid.
    switch (pname) {
    case 0x9240: unpackFlipY_ = param != 0; return;
    case 0x9241: unpackPremultiplyAlpha_ = param != 0; return;
    case 0x9243:
        // Only two values are accepted: kBrowserDefaultWebGl and 0. Anything else is refused
        // before the member changes, so the last valid setting stays in force.
        if (param != static_cast<int>(kBrowserDefaultWebGl) && param != 0) {
            recordError(kInvalidValue);
            return;
        }
        unpackColorspaceConversion_ = static_cast<unsigned int>(param);
        return;
    default: glPixelStorei(pname, param);
    }
}

void AngleDispatch::clipControlEXT(unsigned int origin, unsigned int depth) {
    current();
    using ClipControl = void (*)(GLenum, GLenum);
    // The entry point is looked up on each call, and a GL that does not have it makes this call do
    // nothing.
    if (auto call = reinterpret_cast<ClipControl>(eglGetProcAddress("glClipControlEXT")); call != nullptr) {
        call(origin, depth);
    }
}

// Draws and clears.

// Incomplete for WebGL though the GL below may accept it: a texture attachment with an inverted level
// range, or a float colour attachment while float colour buffers are not switched on.
bool AngleDispatch::framebufferIncomplete(unsigned int binding) {
    // Tested first because it applies whatever extensions are on. The float test below it can be
    // skipped entirely once GL_EXT_color_buffer_float is enabled.
    if (levelRangeIncomplete(binding)) {
        return true;
    }
    const GLint name = integer(binding);
    const auto found = objectIds_.find({Kind::Framebuffer, static_cast<std::uint64_t>(name)});
    // A framebuffer that is not in objectIds_ was not made by script, as with the drawing buffer,
    // and has no attachments on record to inspect.
    if (found == objectIds_.end() || extensionEnabled("GL_EXT_color_buffer_float")) {
        return false;
    }
    const GLenum target = binding == GL_READ_FRAMEBUFFER_BINDING ? GL_READ_FRAMEBUFFER : GL_DRAW_FRAMEBUFFER;
    for (const auto& [slot, id] : objects_.at(found->second).references) {
        // The references also include attachments such as depth, which may be float without this
        // extension. Only the sixteen colour slots are held to the rule.
        if (slot < GL_COLOR_ATTACHMENT0 || slot > GL_COLOR_ATTACHMENT15) {
            continue;
        }
        GLint type = 0;
        // The GL is asked for the component type of what is really attached, through the target
        // that matches `binding`. The framebuffer must therefore still be bound there.
        glGetFramebufferAttachmentParameteriv(target, slot, GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, &type);
        if (type == GL_FLOAT) {
            return true;
        }
    }
    return false;
}

// A draw framebuffer that is incomplete for WebGL skips the call.
bool AngleDispatch::drawTargetIncomplete() {
    if (framebufferIncomplete(GL_DRAW_FRAMEBUFFER_BINDING)) {
        recordError(kInvalidFramebufferOperation);
        return true;
    }
    return false;
}

bool AngleDispatch::levelRangeIncomplete(unsigned int binding) {
    const GLint name = integer(binding);
    // Name 0 is the GL's own default framebuffer, which has no texture attachments.
    if (name == 0) {
        return false;
    }
    const auto found = objectIds_.find({Kind::Framebuffer, static_cast<std::uint64_t>(name)});
    if (found == objectIds_.end()) {
        return false;
    }
    for (const auto& [slot, id] : objects_.at(found->second).references) {
        const auto image = objects_.find(id);
        // Only mutable textures are tested, those with no immutable level count. With a base level
        // of 3 and a maximum level of 1 there is no level left to use, so the attachment cannot be
        // complete. Attachments that are not textures, or are no longer in objects_, are passed
        // over.
        if (image != objects_.end() && image->second.kind == Kind::Texture && image->second.immutableLevels == 0 &&
            image->second.maxLevel < image->second.baseLevel) {
            return true;
        }
    }
    return false;
}


// WebGL refuses a draw while an enabled attribute has no buffer, whether or not the program reads
// it. Reads past the end of a buffer are left to the GL, which bounds vertex fetches.
bool AngleDispatch::enabledAttributeWithoutBuffer() {
    const GLint count = integer(GL_MAX_VERTEX_ATTRIBS);
    for (GLint index = 0; index < count; ++index) {
        GLint enabled = 0;
        glGetVertexAttribiv(static_cast<GLuint>(index), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        if (enabled == 0) {
            continue;
        }
        GLint buffer = 0;
        glGetVertexAttribiv(static_cast<GLuint>(index), GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        if (buffer == 0) {
            return true;
        }
    }
    return false;
}

namespace {
// What every enabled array of one kind holds from its offset (the most a draw can read): vertices
// of the per-vertex arrays, or instances of the per-instance ones (elements times divisor);
// unbounded when none of that kind is enabled. `bytesOf` gives a GL buffer's size.
template <class BytesOf> std::uint64_t arraysCover(bool perInstance, const BytesOf& bytesOf) {
    // Starts at the largest value so that the first matching array sets the limit and each later
    // one can only lower it. If none matches, the largest value is returned and means no limit.
    std::uint64_t covered = std::numeric_limits<std::uint64_t>::max();
    GLint count = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &count);
    for (GLint index = 0; index < count; ++index) {
        const auto read = [index](GLenum pname) {
            GLint value = 0;
            glGetVertexAttribiv(static_cast<GLuint>(index), pname, &value);
            return value;
        };
        // A divisor of 0 advances the array once per vertex; any other value advances it once per
        // that many instances. That splits the arrays into the two kinds that `perInstance`
        // chooses between.
        const auto divisor =
            static_cast<std::uint64_t>(static_cast<GLuint>(read(GL_VERTEX_ATTRIB_ARRAY_DIVISOR)));
        if (read(GL_VERTEX_ATTRIB_ARRAY_ENABLED) == 0 || (divisor != 0) != perInstance) {
            continue;
        }
        const std::uint64_t size = bytesOf(read(GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING));
        void* pointer = nullptr;
        glGetVertexAttribPointerv(static_cast<GLuint>(index), GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        const auto offset = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
        const GLint type = read(GL_VERTEX_ATTRIB_ARRAY_TYPE);
        // Byte types take 1 byte and short or half-float types 2. The rest, among them float, int
        // and fixed, fall to 4.
        const std::uint64_t component =
            type == GL_BYTE || type == GL_UNSIGNED_BYTE                              ? 1
            : type == GL_SHORT || type == GL_UNSIGNED_SHORT || type == GL_HALF_FLOAT ? 2
                                                                                     : 4;
        // The packed types keep all four components in a single 32-bit word, so multiplying by the
        // component count would make the element four times too large.
        const bool packed = type == GL_INT_2_10_10_10_REV || type == GL_UNSIGNED_INT_2_10_10_10_REV;
        const std::uint64_t element =
            packed ? 4
                   : component * static_cast<std::uint64_t>(std::max(read(GL_VERTEX_ATTRIB_ARRAY_SIZE), 1));
        const auto stride = static_cast<std::uint64_t>(read(GL_VERTEX_ATTRIB_ARRAY_STRIDE));
        // A stride of 0 means tightly packed, so the step from one element to the next is the
        // element's own size. This also keeps the division below from dividing by zero.
        const std::uint64_t step = stride != 0 ? stride : element;
        std::uint64_t held = 0;
        // The last element needs only its own bytes and not a full stride, hence the subtraction
        // before the division and the + 1 after it. With 120 bytes, offset 0, elements of 12 and a
        // stride of 24, that is 108 / 24 + 1 = 5 elements. An array too short for even one element
        // holds 0, and the test also keeps the unsigned subtraction from wrapping.
        if (withinBound(offset, element, size)) {
            held = (size - offset - element) / step + 1;
        }
        std::uint64_t reach = held;
        // Each element serves `divisor` instances in a row, so 5 elements with a divisor of 3
        // cover 15 instances. A product too large for 64 bits is held at the maximum, since a
        // wrapped one would look like a very small limit.
        if (perInstance && __builtin_mul_overflow(held, divisor, &reach)) {
            reach = std::numeric_limits<std::uint64_t>::max();
        }
        covered = std::min(covered, reach);
    }
    return covered;
}

// An instance count held to what the per-instance arrays cover, and never below the one instance
// a single draw makes whatever its arrays hold.
template <class BytesOf> int clampedInstances(int instanceCount, const BytesOf& bytesOf) {
    // Counts of 0 and 1 pass unchanged and save the walk over the attributes. For larger counts
    // the arrays decide: 1000000 instances over arrays that cover 200 become 200, and with no
    // per-instance array enabled the count stays as it was. The result cannot exceed
    // instanceCount, so the cast back to int loses nothing.
    if (instanceCount <= 1) {
        return instanceCount;
    }
    const std::uint64_t covered = std::max<std::uint64_t>(arraysCover(true, bytesOf), 1);
    return static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(instanceCount), covered));
}
} // namespace

// Counts the per-vertex arrays only. A buffer name with no record counts as 0 bytes, so its array
// covers no vertices and drawArraysInstanced ends a large draw early.
std::uint64_t AngleDispatch::arrayVerticesCovered() {
    return arraysCover(false, [this](GLint buffer) {
        const auto entry = objectIds_.find({Kind::Buffer, static_cast<std::uint64_t>(buffer)});
        return entry == objectIds_.end() ? std::uint64_t{0} : objects_.at(entry->second).bufferBytes;
    });
}

// Index data must lie inside the element buffer, at a multiple of the index size.
bool AngleDispatch::elementRangeFail(int count, unsigned int type, long offset) {
    const std::uint64_t unit = type == GL_UNSIGNED_BYTE ? 1 : type == GL_UNSIGNED_SHORT ? 2 : type == GL_UNSIGNED_INT ? 4 : 0;
    // A unit of 0 marks a type that is not an index type. It must leave here, because the
    // remainder below would otherwise divide by zero.
    if (unit == 0 || count < 0) {
        return false; // the GL reports the bad type or count
    }
    if (static_cast<std::uint64_t>(offset) % unit != 0) {
        return true;
    }
    // With no element buffer bound the size is 0, so any draw that needs indices fails. Six
    // UNSIGNED_SHORT indices at offset 4 need 12 bytes and so a buffer of at least 16.
    const auto entry = objectIds_.find({Kind::Buffer, static_cast<std::uint64_t>(integer(GL_ELEMENT_ARRAY_BUFFER_BINDING))});
    const std::uint64_t size = entry == objectIds_.end() ? 0 : objects_.at(entry->second).bufferBytes;
    return !withinBound(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(count) * unit, size);
}

// Draws this small end soon whatever their arrays hold; larger ones are held to their arrays.
constexpr std::int64_t kVerticesAlwaysDrawn = std::int64_t{1} << 16;

void AngleDispatch::drawArrays(unsigned int mode, int first, int count) { drawArraysInstanced(mode, first, count, 1); }

// What WebGL checks before any draw: one of its seven modes and a program in use.
void AngleDispatch::drawStart(unsigned int mode) {
    current();
    // The seven modes are numbered without gaps from GL_POINTS, 0, to GL_TRIANGLE_FAN, 6, so a
    // single upper bound on an unsigned value covers them.
    if (mode > GL_TRIANGLE_FAN) {
        validationError(kInvalidEnum);
    }
    // validationError leaves by exception, so nothing after it in the draw runs. The feedback-loop
    // test is the costlier half and runs only when a program is in use.
    if (integer(GL_CURRENT_PROGRAM) == 0 || samplesDrawTarget()) {
        validationError(kInvalidOperation);
    }
}

namespace {
// Maps a sampler uniform's type to the texture target it reads. 0 means the uniform is no sampler,
// and samplesDrawTarget then skips it.
GLenum samplerTarget(GLenum type) {
    switch (type) {
    case GL_SAMPLER_2D:
    case GL_SAMPLER_2D_SHADOW:
    case GL_INT_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_2D: return GL_TEXTURE_2D;
    case GL_SAMPLER_3D:
    case GL_INT_SAMPLER_3D:
    case GL_UNSIGNED_INT_SAMPLER_3D: return GL_TEXTURE_3D;
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_CUBE_SHADOW:
    case GL_INT_SAMPLER_CUBE:
    case GL_UNSIGNED_INT_SAMPLER_CUBE: return GL_TEXTURE_CUBE_MAP;
    case GL_SAMPLER_2D_ARRAY:
    case GL_SAMPLER_2D_ARRAY_SHADOW:
    case GL_INT_SAMPLER_2D_ARRAY:
    case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY: return GL_TEXTURE_2D_ARRAY;
    default: return 0;
    }
}
} // namespace

// Whether the texture bound to `target` of the active unit can be sampled: a mutable texture with a
// mipmapping filter needs every level of its chain (an incomplete one samples as black and reads
// nothing back from the framebuffer).
bool AngleDispatch::sampledComplete(unsigned int target, int glName) {
    const auto found = objectIds_.find({Kind::Texture, static_cast<std::uint64_t>(glName)});
    // A texture without a record cannot be judged, so it counts as complete and the caller treats
    // it as one that can form a loop.
    if (found == objectIds_.end()) {
        return true;
    }
    const Object& texture = objects_.at(found->second);
    GLint filter = 0;
    glGetTexParameteriv(target, GL_TEXTURE_MIN_FILTER, &filter);
    // Immutable storage has all its levels from the start, and the two filters without mipmaps
    // read the base level alone. In both cases there is no chain to walk.
    if (texture.immutableLevels != 0 || filter == GL_NEAREST || filter == GL_LINEAR) {
        return true;
    }
    // The levels of a cube map are looked up under its first face, which stands for the chain
    // here.
    const GLenum face = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target;
    const auto base = texture.levelDescriptors.find({face, texture.baseLevel});
    if (base == texture.levelDescriptors.end()) {
        return false;
    }
    const LevelDescriptor& d = base->second;
    // Depth counts only for 3D textures, since the layers of an array texture do not shrink from
    // level to level.
    const std::uint32_t largest = d.dimension3D ? std::max({d.width, d.height, d.depthOrArrayLayers}) : std::max(d.width, d.height);
    // bit_width gives the number of levels in a full chain. For 256 x 64 the largest side is 256
    // and its bit width 9, so with base level 0 the last level is 8; a maximum level of 4 would
    // end the chain at 4. The inner max with 1 keeps a zero size from putting the last level below
    // the base.
    const int last = std::min(texture.maxLevel, texture.baseLevel + static_cast<int>(std::bit_width(std::max(largest, 1U))) - 1);
    for (int level = texture.baseLevel + 1; level <= last; ++level) {
        if (!texture.levelDescriptors.contains({face, level})) {
            return false;
        }
    }
    return true;
}

// A draw whose program samples a texture that the draw framebuffer renders into is a feedback loop,
// which WebGL refuses. The program's sampler locations are gathered once per link.
bool AngleDispatch::samplesDrawTarget() {
    const auto framebuffer = objectIds_.find({Kind::Framebuffer, static_cast<std::uint64_t>(integer(GL_DRAW_FRAMEBUFFER_BINDING))});
    if (framebuffer == objectIds_.end()) {
        return false; // the drawing buffer, or nothing the script made
    }
    // Collects the GL names of all textures attached to the draw framebuffer, whatever their slot.
    // GL names are used because the binding queries further down answer in GL names. With no
    // texture attached there can be no loop, and the program is not looked at.
    std::set<GLint> attached;
    for (const auto& [slot, id] : objects_.at(framebuffer->second).references) {
        const auto image = objects_.find(id);
        if (image != objects_.end() && image->second.kind == Kind::Texture) {
            attached.insert(static_cast<GLint>(image->second.glName));
        }
    }
    const auto program = objectIds_.find({Kind::Program, static_cast<std::uint64_t>(integer(GL_CURRENT_PROGRAM))});
    if (attached.empty() || program == objectIds_.end()) {
        return false;
    }
    Object& entry = objects_.at(program->second);
    const auto name = static_cast<GLuint>(entry.glName);
    // The stored sampler list is good for one link. A relink changes linkGeneration, the two
    // numbers differ, and the list is built again; until then a draw skips the uniform queries.
    if (entry.samplersGeneration != entry.linkGeneration) {
        entry.samplers.clear();
        GLint count = 0;
        GLint longest = 0;
        glGetProgramiv(name, GL_ACTIVE_UNIFORMS, &count);
        glGetProgramiv(name, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
        std::string buffer(static_cast<std::size_t>(std::max(longest, 1)), '\0');
        for (GLint i = 0; i < count; ++i) {
            GLsizei written = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(name, static_cast<GLuint>(i), longest, &written, &size, &type, buffer.data());
            const GLenum target = samplerTarget(type);
            if (target == 0) {
                continue;
            }
            std::string base(buffer.data(), static_cast<std::size_t>(std::max(written, 0)));
            // The GL reports an array uniform under the name of its first element. Dropping the
            // suffix gives a base from which each element can be named: "maps[0]" with size 3
            // becomes "maps[0]", "maps[1]" and "maps[2]", each with its own location.
            if (base.ends_with("[0]")) {
                base.resize(base.size() - 3);
            }
            for (GLint j = 0; j < size; ++j) {
                const std::string element = size > 1 ? base + "[" + std::to_string(j) + "]" : base;
                const GLint location = glGetUniformLocation(name, element.c_str());
                // Elements that the linked program does not use report -1 and are left out, as
                // there is no unit to read for them.
                if (location >= 0) {
                    entry.samplers.emplace_back(location, target);
                }
            }
        }
        entry.samplersGeneration = entry.linkGeneration;
    }
    if (entry.samplers.empty()) {
        return false;
    }
    // The loop has to switch units, because a texture binding is read for the active unit only.
    // The script's unit is saved here and put back after the loop.
    const GLint active = integer(GL_ACTIVE_TEXTURE);
    bool loop = false;
    for (const auto& [location, target] : entry.samplers) {
        GLint unit = 0;
        // Units are read on every draw and not stored with the locations, because script can point
        // a sampler at another unit without relinking.
        glGetUniformiv(name, location, &unit);
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        const GLint bound = integer(textureBinding(target));
        if (attached.contains(bound) && sampledComplete(target, bound)) {
            loop = true;
            // Leaves the loop with break and not return, so that the active unit is still restored
            // below.
            break;
        }
    }
    glActiveTexture(static_cast<GLenum>(active));
    return loop;
}

// Runs the checks in a fixed order, then trims the draw to what its buffers hold, then calls the
// GL. An incomplete draw framebuffer records its error and returns, while the validationError
// checks leave by exception. drawArrays comes through here with one instance, so both share these
// rules.
void AngleDispatch::drawArraysInstanced(unsigned int mode, int first, int count, int instanceCount) {
    const auto drawnInstances = [this](int instances) {
        return clampedInstances(instances, [this](GLint buffer) {
            const auto entry = objectIds_.find({Kind::Buffer, static_cast<std::uint64_t>(buffer)});
            return entry == objectIds_.end() ? std::uint64_t{0} : objects_.at(entry->second).bufferBytes;
        });
    };
    drawStart(mode);
    if (drawTargetIncomplete()) {
        return;
    }
    // Marked before the remaining checks, so even a draw that is then refused or trimmed to
    // nothing leaves the drawing buffer marked.
    session_->markDrawingBufferDirty();
    if (first < 0 || count < 0 || instanceCount < 0) {
        validationError(kInvalidValue);
    }
    if (enabledAttributeWithoutBuffer()) {
        validationError(kInvalidOperation);
    }
    // There is room to check only while a recording is running and not paused. Without one, the
    // draw skips this block whatever its mode.
    if (const std::optional<std::uint64_t> room = feedbackRoom()) {
        // A draw in another mode than the recording's captures nothing and leaves its room alone.
        if (mode != feedbackRecordings_[currentTransformFeedback_].mode) {
            validationError(kInvalidOperation);
        }
        // The vertices of whole primitives, in the mode the recording began with.
        const std::uint64_t perPrimitive = mode == GL_TRIANGLES ? 3 : mode == GL_LINES ? 2 : 1;
        // The division drops vertices of an unfinished primitive before the instances are
        // multiplied in. Seven vertices as GL_TRIANGLES in 2 instances give 7 / 3 * 3 * 2 = 12.
        // The 64-bit type holds the product of two int values without overflow.
        const std::uint64_t vertices =
            static_cast<std::uint64_t>(count) / perPrimitive * perPrimitive * static_cast<std::uint64_t>(instanceCount);
        if (vertices > *room) {
            validationError(kInvalidOperation);
        }
        // Room carries over from draw to draw, so what this one takes is no longer there for the
        // next one in the same recording.
        feedbackRecordings_[currentTransformFeedback_].room = *room - vertices;
    }
    // Vertices past 2^31 - 1 or past every enabled array's store read nothing (the reference
    // browser's robust access): the draw stops where its arrays do, not after billions of vertices.
    if (static_cast<std::int64_t>(first) + count > std::numeric_limits<GLint>::max()) {
        return;
    }
    // Small draws skip the attribute walk, which makes several GL queries per attribute. With
    // first 60000, count 100000 and arrays covering 80000 vertices, count becomes 20000; had first
    // been 80000 or more, nothing would be drawn.
    if (static_cast<std::int64_t>(first) + count > kVerticesAlwaysDrawn) {
        const std::uint64_t covered = arrayVerticesCovered();
        if (static_cast<std::uint64_t>(first) >= covered) {
            return;
        }
        count = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count),
                                                         covered - static_cast<std::uint64_t>(first)));
    }
    // Instances past every per-instance array's end read nothing new (the reference browser's
    // robust access): the draw stops where those arrays do rather than run a billion copies.
    instanceCount = drawnInstances(instanceCount);
    // A single instance takes the plain call. A count of 0 goes to the instanced call, because the
    // plain one would draw once.
    if (instanceCount == 1) {
        glDrawArrays(mode, first, count);
    } else {
        glDrawArraysInstanced(mode, first, count, instanceCount);
    }
}

void AngleDispatch::drawElements(unsigned int mode, int count, unsigned int type, long offset) {
    drawElementsInstanced(mode, count, type, offset, 1);
}

// Follows the order of drawArraysInstanced but does not trim the vertex count, since which
// vertices are read depends on the indices and not on count. What is checked instead is that the
// index data itself lies inside the element buffer. Instances are still held to the per-instance
// arrays.
void AngleDispatch::drawElementsInstanced(unsigned int mode, int count, unsigned int type, long offset, int instanceCount) {
    const auto drawnInstances = [this](int instances) {
        return clampedInstances(instances, [this](GLint buffer) {
            const auto entry = objectIds_.find({Kind::Buffer, static_cast<std::uint64_t>(buffer)});
            return entry == objectIds_.end() ? std::uint64_t{0} : objects_.at(entry->second).bufferBytes;
        });
    };
    drawStart(mode);
    if (drawTargetIncomplete()) {
        return;
    }
    session_->markDrawingBufferDirty();
    (void)bufferOffset(offset, GL_ELEMENT_ARRAY_BUFFER_BINDING);
    if (count < 0 || instanceCount < 0) {
        validationError(kInvalidValue);
    }
    // The index range is tested first because it needs little work; the attribute walk runs only
    // if it passes.
    if (elementRangeFail(count, type, offset) || enabledAttributeWithoutBuffer()) {
        validationError(kInvalidOperation);
    }
    // With an element buffer bound, the GL reads this pointer argument as a byte offset into the
    // buffer, so the number is cast and does not point to memory.
    const auto* pointer = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(offset));
    instanceCount = drawnInstances(instanceCount);
    if (instanceCount == 1) {
        glDrawElements(mode, count, type, pointer);
    } else {
        glDrawElementsInstanced(mode, count, type, pointer, instanceCount);
    }
}

void AngleDispatch::drawRangeElements(unsigned int mode, unsigned int start, unsigned int end, int count,
                                      unsigned int type, long offset) {
    // The same checks as the other indexed draws, plus one: `end` may not lie below `start`. There
    // are no instances here, so nothing is trimmed.
    drawStart(mode);
    if (drawTargetIncomplete()) {
        return;
    }
    session_->markDrawingBufferDirty();
    (void)bufferOffset(offset, GL_ELEMENT_ARRAY_BUFFER_BINDING);
    if (count < 0 || end < start) {
        validationError(kInvalidValue);
    }
    if (elementRangeFail(count, type, offset) || enabledAttributeWithoutBuffer()) {
        validationError(kInvalidOperation);
    }
    glDrawRangeElements(mode, start, end, count, type, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(offset)));
}

// Multi-draws: every list must hold drawcount entries from its offset. The draws then run one by one
// under the single-draw rules (the GL here has no multi-draw entry point).
namespace {
void requireEntries(std::span<const int> list, unsigned long offset, int drawcount) {
    // The offset is compared with the size before it is subtracted, or the unsigned difference
    // would wrap to a huge value and pass. A list of 10 with offset 8 serves a drawcount of 2 but
    // not 3. drawcount must not be negative, since the cast would make it huge; the caller checks
    // that first.
    if (list.size() < offset || list.size() - offset < static_cast<std::size_t>(drawcount)) {
        validationError(kInvalidValue);
    }
}
} // namespace

// Checks shared by the multi-draws, run before the first draw is issued, so a short list refuses
// the whole call and not just its tail. True means the error has been recorded and the caller must
// return without drawing.
bool AngleDispatch::multiDrawRefused(int drawcount, std::initializer_list<std::pair<List<int>, unsigned long>> lists) {
    if (drawTargetIncomplete()) {
        return true;
    }
    try {
        if (drawcount < 0) {
            validationError(kInvalidValue);
        }
        for (const auto& [list, offset] : lists) {
            requireEntries(list, offset, drawcount);
        }
    } catch (const generated::GlValidationError& error) {
        recordError(error.code);
        return true;
    }
    return false;
}

void AngleDispatch::multiDrawArraysWEBGL(unsigned int mode, List<int> firsts, unsigned long firstsOffset, List<int> counts,
                                         unsigned long countsOffset, int drawcount) {
    current();
    if (multiDrawRefused(drawcount, {{firsts, firstsOffset}, {counts, countsOffset}})) {
        return;
    }
    for (int i = 0; i < drawcount; ++i) {
        // Each entry passes all single-draw checks again. If one throws, the loop ends there: the
        // draws before it have been issued and those after it are not.
        drawArrays(mode, firsts[firstsOffset + i], counts[countsOffset + i]);
    }
}

void AngleDispatch::multiDrawArraysInstancedWEBGL(unsigned int mode, List<int> firsts, unsigned long firstsOffset,
                                                  List<int> counts, unsigned long countsOffset, List<int> instanceCounts,
                                                  unsigned long instanceCountsOffset, int drawcount) {
    current();
    if (multiDrawRefused(drawcount, {{firsts, firstsOffset}, {counts, countsOffset}, {instanceCounts, instanceCountsOffset}})) {
        return;
    }
    for (int i = 0; i < drawcount; ++i) {
        drawArraysInstanced(mode, firsts[firstsOffset + i], counts[countsOffset + i], instanceCounts[instanceCountsOffset + i]);
    }
}

namespace {
bool negativeOffset(std::span<const int> offsets, unsigned long from, int drawcount) {
    // The iterators are built without a bounds check, so this may be called only after
    // multiDrawRefused has confirmed that the list holds drawcount entries from `from`.
    return std::any_of(offsets.begin() + static_cast<std::ptrdiff_t>(from),
                       offsets.begin() + static_cast<std::ptrdiff_t>(from) + drawcount, [](int o) { return o < 0; });
}
} // namespace

void AngleDispatch::multiDrawElementsWEBGL(unsigned int mode, List<int> counts, unsigned long countsOffset, unsigned int type,
                                           List<int> offsets, unsigned long offsetsOffset, int drawcount) {
    current();
    if (multiDrawRefused(drawcount, {{counts, countsOffset}, {offsets, offsetsOffset}})) {
        return;
    }
    // Looks through all offsets before the first draw. Left to the loop, a negative one would be
    // noticed only after the earlier entries had been drawn.
    if (negativeOffset(offsets, offsetsOffset, drawcount)) {
        recordError(kInvalidValue);
        return;
    }
    for (int i = 0; i < drawcount; ++i) {
        drawElements(mode, counts[countsOffset + i], type, offsets[offsetsOffset + i]);
    }
}

void AngleDispatch::multiDrawElementsInstancedWEBGL(unsigned int mode, List<int> counts, unsigned long countsOffset,
                                                    unsigned int type, List<int> offsets, unsigned long offsetsOffset,
                                                    List<int> instanceCounts, unsigned long instanceCountsOffset,
                                                    int drawcount) {
    current();
    if (multiDrawRefused(drawcount, {{counts, countsOffset}, {offsets, offsetsOffset}, {instanceCounts, instanceCountsOffset}})) {
        return;
    }
    // Comes after multiDrawRefused, which has established that the offsets list is long enough to
    // be read here.
    if (negativeOffset(offsets, offsetsOffset, drawcount)) {
        recordError(kInvalidValue);
        return;
    }
    for (int i = 0; i < drawcount; ++i) {
        drawElementsInstanced(mode, counts[countsOffset + i], type, offsets[offsetsOffset + i],
                              instanceCounts[instanceCountsOffset + i]);
    }
}

void AngleDispatch::clear(unsigned int mask) {
    current();
    // An incomplete target returns before the session is marked, since in that case nothing is
    // written to the drawing buffer.
    if (drawTargetIncomplete()) {
        return;
    }
    session_->markDrawingBufferDirty();
    glClear(mask);
}

namespace {
template <class T>
void checkClearValues(unsigned int buffer, std::span<const T> values, unsigned long srcOffset) {
    // The GL reads four values for a colour buffer and one for depth or stencil through a bare
    // pointer, so the list must hold that many from srcOffset. A list of 6 with offset 2 is just
    // enough for a colour; offset 3 is refused.
    const std::size_t needed = buffer == GL_COLOR ? 4 : 1;
    if (values.size() < srcOffset || values.size() - srcOffset < needed) {
        validationError(kInvalidValue);
    }
}
} // namespace

// The common path of the three typed clears: target check, list check, mark, then the call. `call`
// receives a pointer to the first value to use, with srcOffset already applied, so callers must
// not add it again.
template <class T, class Call>
void AngleDispatch::clearBuffer(unsigned int buffer, std::span<const T> values, unsigned long srcOffset, Call&& call) {
    if (drawTargetIncomplete()) {
        return;
    }
    checkClearValues(buffer, values, srcOffset);
    session_->markDrawingBufferDirty();
    call(values.data() + srcOffset);
}

void AngleDispatch::clearBufferfv(unsigned int buffer, int drawbuffer, List<float> values, unsigned long srcOffset) {
    clearBuffer(buffer, values, srcOffset, [&](const float* v) { glClearBufferfv(buffer, drawbuffer, v); });
}

void AngleDispatch::clearBufferiv(unsigned int buffer, int drawbuffer, List<int> values, unsigned long srcOffset) {
    clearBuffer(buffer, values, srcOffset, [&](const int* v) { glClearBufferiv(buffer, drawbuffer, v); });
}

void AngleDispatch::clearBufferuiv(unsigned int buffer, int drawbuffer, List<unsigned int> values, unsigned long srcOffset) {
    clearBuffer(buffer, values, srcOffset, [&](const unsigned int* v) { glClearBufferuiv(buffer, drawbuffer, v); });
}

void AngleDispatch::clearBufferfi(unsigned int buffer, int drawbuffer, float depth, int stencil) {
    current();
    // Depth and stencil arrive as plain arguments here, so there is no list to measure and
    // clearBuffer is not used.
    if (drawTargetIncomplete()) {
        return;
    }
    session_->markDrawingBufferDirty();
    glClearBufferfi(buffer, drawbuffer, depth, stencil);
}

void AngleDispatch::drawBuffers(std::vector<std::uint32_t> buffers) {
    current();
    std::vector<GLenum> list(buffers.begin(), buffers.end());
    const GLuint drawingBuffer = session_->defaultFramebuffer();
    // Script names the drawing buffer's output BACK, but on a framebuffer object the GL accepts
    // only attachments. BACK is replaced only while the drawing buffer is the draw target; on
    // script's own framebuffers it passes unchanged, for the GL to reject.
    if (drawingBuffer != 0 && static_cast<GLuint>(integer(GL_DRAW_FRAMEBUFFER_BINDING)) == drawingBuffer) {
        std::replace(list.begin(), list.end(), static_cast<GLenum>(GL_BACK), static_cast<GLenum>(GL_COLOR_ATTACHMENT0));
    }
    // glDrawBuffers takes a signed count, and a larger size would turn into a wrong or negative
    // number in the cast.
    if (list.size() > static_cast<std::size_t>(std::numeric_limits<GLsizei>::max())) {
        validationError(kInvalidValue);
    }
    glDrawBuffers(static_cast<GLsizei>(list.size()), list.data());
}

// Fixed-function state goes to the GL unchanged.
void AngleDispatch::activeTexture(unsigned int texture) { current(); glActiveTexture(texture); }
void AngleDispatch::blendColor(float r, float g, float b, float a) { current(); glBlendColor(r, g, b, a); }
void AngleDispatch::blendEquation(unsigned int mode) { current(); glBlendEquation(mode); }
void AngleDispatch::blendEquationSeparate(unsigned int rgb, unsigned int alpha) { current(); glBlendEquationSeparate(rgb, alpha); }
void AngleDispatch::blendFunc(unsigned int s, unsigned int d) { current(); glBlendFunc(s, d); }
void AngleDispatch::blendFuncSeparate(unsigned int sr, unsigned int dr, unsigned int sa, unsigned int da) {
    current();
    glBlendFuncSeparate(sr, dr, sa, da);
}
// WebGL takes a NaN clear colour component as 0, as the reference browser answers.
void AngleDispatch::clearColor(float r, float g, float b, float a) {
    current();
    const auto number = [](float v) { return std::isnan(v) ? 0.0F : v; };
    glClearColor(number(r), number(g), number(b), number(a));
}
void AngleDispatch::clearDepth(float depth) { current(); glClearDepthf(depth); }
void AngleDispatch::clearStencil(int s) { current(); glClearStencil(s); }
void AngleDispatch::colorMask(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) { current(); glColorMask(r, g, b, a); }
void AngleDispatch::cullFace(unsigned int mode) { current(); glCullFace(mode); }
void AngleDispatch::depthFunc(unsigned int func) { current(); glDepthFunc(func); }
void AngleDispatch::depthMask(std::uint8_t flag) { current(); glDepthMask(flag != 0 ? GL_TRUE : GL_FALSE); }
// WebGL refuses a near plane beyond the far one, which GL would take.
void AngleDispatch::depthRange(float n, float f) {
    current();
    // validationError throws, so a refused range leaves the previous one in place.
    if (n > f) {
        validationError(kInvalidOperation);
    }
    glDepthRangef(n, f);
}
void AngleDispatch::frontFace(unsigned int mode) { current(); glFrontFace(mode); }
// A NaN width is INVALID_VALUE, as in the reference browser; GL would take it.
void AngleDispatch::lineWidth(float width) {
    current();
    if (std::isnan(width)) {
        recordError(kInvalidValue);
        return;
    }
    glLineWidth(width);
}
void AngleDispatch::polygonOffset(float factor, float units) { current(); glPolygonOffset(factor, units); }
void AngleDispatch::sampleCoverage(float value, std::uint8_t invert) { current(); glSampleCoverage(value, invert != 0 ? GL_TRUE : GL_FALSE); }
void AngleDispatch::scissor(int x, int y, int w, int h) { current(); glScissor(x, y, w, h); }
// The GL below answers stencil masks cut to the stencil bits; WebGL answers them as set.
void AngleDispatch::stencilFunc(unsigned int func, int ref, unsigned int mask) {
    stencilFuncSeparate(GL_FRONT_AND_BACK, func, ref, mask);
}
void AngleDispatch::stencilFuncSeparate(unsigned int face, unsigned int func, int ref, unsigned int mask) {
    current();
    drainErrors();
    glStencilFuncSeparate(face, func, ref, mask);
    // The masks are remembered only if the GL accepted the call, so a bad face or function leaves
    // the reported values alone. The two tests are written as "not the other face" so that
    // GL_FRONT_AND_BACK passes both and sets both slots.
    if (!drainErrors()) {
        if (face != GL_BACK) {
            stencilMasks_[0] = mask;
        }
        if (face != GL_FRONT) {
            stencilMasks_[1] = mask;
        }
    }
}
void AngleDispatch::stencilMask(unsigned int mask) { stencilMaskSeparate(GL_FRONT_AND_BACK, mask); }
void AngleDispatch::stencilMaskSeparate(unsigned int face, unsigned int mask) {
    current();
    drainErrors();
    glStencilMaskSeparate(face, mask);
    // The same rule as for the value masks, with slots 2 and 3 for the write masks. getParameter
    // reads these slots and not the GL.
    if (!drainErrors()) {
        if (face != GL_BACK) {
            stencilMasks_[2] = mask;
        }
        if (face != GL_FRONT) {
            stencilMasks_[3] = mask;
        }
    }
}
void AngleDispatch::stencilOp(unsigned int f, unsigned int zf, unsigned int zp) { current(); glStencilOp(f, zf, zp); }
void AngleDispatch::stencilOpSeparate(unsigned int face, unsigned int f, unsigned int zf, unsigned int zp) {
    current();
    glStencilOpSeparate(face, f, zf, zp);
}
void AngleDispatch::viewport(int x, int y, int w, int h) { current(); glViewport(x, y, w, h); }
// The GL below records what fits in the transform feedback buffers and drops the rest; WebGL
// refuses a draw that would pass their end with INVALID_OPERATION, which is checked here.
void AngleDispatch::beginTransformFeedback(unsigned int mode) {
    current();
    glBeginTransformFeedback(mode);
    if (integer(GL_TRANSFORM_FEEDBACK_ACTIVE) != 0) {
        feedbackRecordings_[currentTransformFeedback_] = {false, feedbackCapacity(), mode};
    }
}
void AngleDispatch::endTransformFeedback() {
    current();
    glEndTransformFeedback();
    // The recording is dropped only once the GL reports feedback as inactive, so an end that the
    // GL refuses keeps its room and mode.
    if (integer(GL_TRANSFORM_FEEDBACK_ACTIVE) == 0) {
        feedbackRecordings_.erase(currentTransformFeedback_);
    }
}
void AngleDispatch::pauseTransformFeedback() {
    current();
    glPauseTransformFeedback();
    if (const auto found = feedbackRecordings_.find(currentTransformFeedback_); found != feedbackRecordings_.end()) {
        // The state is read back from the GL and not assumed, so a pause that was refused does not
        // lift the room check from later draws.
        found->second.paused = integer(GL_TRANSFORM_FEEDBACK_PAUSED) != 0;
    }
}
void AngleDispatch::resumeTransformFeedback() {
    current();
    glResumeTransformFeedback();
    if (const auto found = feedbackRecordings_.find(currentTransformFeedback_); found != feedbackRecordings_.end()) {
        // Once resumed, the recording goes on with the room it had left before the pause; the
        // capacity is not worked out again.
        found->second.paused = integer(GL_TRANSFORM_FEEDBACK_PAUSED) != 0;
    }
}

// Vertices the bound buffers can take for the program in use: each buffer's bound range (the whole
// store from its offset when bound without one) over the bytes a vertex writes into it.
std::uint64_t AngleDispatch::feedbackCapacity() {
    const auto program = static_cast<GLuint>(integer(GL_CURRENT_PROGRAM));
    GLint varyings = 0;
    GLint bufferMode = 0;
    glGetProgramiv(program, GL_TRANSFORM_FEEDBACK_VARYINGS, &varyings);
    glGetProgramiv(program, GL_TRANSFORM_FEEDBACK_BUFFER_MODE, &bufferMode);
    // Interleaved varyings share one buffer and so one stride; separate ones get a buffer and a
    // stride each. A vec4 and a vec2 give a single stride of 16 + 8 = 24 bytes when interleaved,
    // or strides of 16 and 8 when separate.
    std::vector<std::uint64_t> stride(bufferMode == GL_INTERLEAVED_ATTRIBS ? 1 : static_cast<std::size_t>(std::max(varyings, 0)), 0);
    for (GLint k = 0; k < varyings; ++k) {
        GLsizei size = 0;
        GLenum type = 0;
        char name[1];
        glGetTransformFeedbackVarying(program, static_cast<GLuint>(k), 0, nullptr, &size, &type, name);
        // The switch names the types with more than one component. Scalars fall to the default and
        // keep 1.
        std::uint64_t components = 1;
        switch (type) {
        case GL_FLOAT_VEC2: case GL_INT_VEC2: case GL_UNSIGNED_INT_VEC2: components = 2; break;
        case GL_FLOAT_VEC3: case GL_INT_VEC3: case GL_UNSIGNED_INT_VEC3: components = 3; break;
        case GL_FLOAT_VEC4: case GL_INT_VEC4: case GL_UNSIGNED_INT_VEC4: case GL_FLOAT_MAT2: components = 4; break;
        case GL_FLOAT_MAT2x3: case GL_FLOAT_MAT3x2: components = 6; break;
        case GL_FLOAT_MAT2x4: case GL_FLOAT_MAT4x2: components = 8; break;
        case GL_FLOAT_MAT3: components = 9; break;
        case GL_FLOAT_MAT3x4: case GL_FLOAT_MAT4x3: components = 12; break;
        case GL_FLOAT_MAT4: components = 16; break;
        default: break;
        }
        // Each component takes 4 bytes, and `size` counts the elements of an array varying, so an
        // array of three vec2 adds 2 * 4 * 3 = 24 bytes.
        stride[bufferMode == GL_INTERLEAVED_ATTRIBS ? 0 : static_cast<std::size_t>(k)] +=
            components * 4 * static_cast<std::uint64_t>(std::max(size, 0));
    }
    std::uint64_t capacity = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 0; i < stride.size(); ++i) {
        // A buffer that receives nothing sets no limit, and skipping it avoids dividing by zero
        // below.
        if (stride[i] == 0) {
            continue;
        }
        GLint name = 0;
        glGetIntegeri_v(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, static_cast<GLuint>(i), &name);
        GLint64 start = 0;
        GLint64 range = 0;
        glGetInteger64i_v(GL_TRANSFORM_FEEDBACK_BUFFER_START, static_cast<GLuint>(i), &start);
        glGetInteger64i_v(GL_TRANSFORM_FEEDBACK_BUFFER_SIZE, static_cast<GLuint>(i), &range);
        std::uint64_t store = 0;
        // Looks the store up by GL name to learn its size in bytes. Without a buffer bound, name
        // is 0, the store stays 0, and the capacity becomes 0.
        for (const auto& [id, object] : objects_) {
            if (object.kind == Kind::Buffer && object.glName == static_cast<std::uint64_t>(name) && name != 0) {
                store = object.bufferBytes;
                break;
            }
        }
        const std::uint64_t from = static_cast<std::uint64_t>(std::max<GLint64>(start, 0));
        // A start at or past the end of the store leaves 0 bytes; the comparison keeps the
        // unsigned subtraction from wrapping.
        std::uint64_t bytes = store > from ? store - from : 0;
        if (range > 0) {
            bytes = std::min(bytes, static_cast<std::uint64_t>(range));
        }
        // The buffer that fills first decides, and the division rounds down to whole vertices. A
        // range of 256 bytes with a stride of 24 takes 10.
        capacity = std::min(capacity, bytes / stride[i]);
    }
    return capacity;
}

std::optional<std::uint64_t> AngleDispatch::feedbackRoom() {
    const auto found = feedbackRecordings_.find(currentTransformFeedback_);
    // nullopt means there is nothing to check, either because no recording runs or because it is
    // paused and draws are not captured. That differs from a room of 0, which refuses any draw
    // that would record a vertex.
    if (found == feedbackRecordings_.end() || found->second.paused) {
        return std::nullopt;
    }
    return found->second.room;
}
void AngleDispatch::flush() { current(); glFlush(); }
void AngleDispatch::finish() { current(); session_->finish(); }

// Queries and syncs.

void AngleDispatch::beginQuery(unsigned int target, unsigned int query) {
    prepareMutation();
    GLuint name = 0;
    Object* entry = nullptr;
    if (query != 0) {
        // An id that is no live query is refused before the GL sees it. Id 0 skips the lookup and
        // goes to the GL as name 0, which the GL rejects itself.
        entry = liveObject(query, Kind::Query);
        if (entry == nullptr) {
            validationError(kInvalidOperation);
        }
        name = static_cast<GLuint>(entry->glName);
    }
    glBeginQuery(target, name);
    if (drainErrors() || entry == nullptr) {
        return;
    }
    // Beginning a query again wipes its stored answer, so an earlier result cannot be taken for
    // the new one. queryTarget also marks the query as begun, which getQueryParameter requires.
    entry->queryTarget = target;
    entry->resultAvailable = false;
    entry->result = 0;
    // The flag starts false, so the result cannot be polled until allowQueryPoll has let it
    // through. Without a realm there is no event loop to wait for; the null pointer then means
    // that polling is free.
    entry->pollAllowed = realm_ != nullptr ? std::make_shared<std::atomic<bool>>(false) : nullptr;
}

void AngleDispatch::endQuery(unsigned int target) {
    current();
    drainErrors();
    // The active query has to be read before glEndQuery, after which the GL no longer names it and
    // its entry could not be found.
    GLint active = 0;
    glGetQueryiv(target, GL_CURRENT_QUERY, &active);
    if (drainErrors()) {
        return;
    }
    glEndQuery(target);
    if (drainErrors() || active == 0) {
        return;
    }
    const auto found = objectIds_.find({Kind::Query, static_cast<std::uint64_t>(active)});
    // The GL query has already ended at this point. What is refused is handing on a result for a
    // query that has no record or that script has deleted.
    if (found == objectIds_.end() || objects_.at(found->second).deleted) {
        recordError(kInvalidOperation);
        return;
    }
    // The result shows no earlier than the realm's next turn of its event loop.
    if (const auto& flag = objects_.at(found->second).pollAllowed) {
        allowQueryPoll(flag);
    }
}

unsigned int AngleDispatch::getQuery(unsigned int target, unsigned int pname) {
    current();
    drainErrors();
    if (pname != GL_CURRENT_QUERY) {
        recordError(kInvalidEnum);
        return 0;
    }
    GLint active = 0;
    glGetQueryiv(target, GL_CURRENT_QUERY, &active);
    if (drainErrors() || active == 0) {
        return 0;
    }
    // The GL answers with its own name, which is turned back into the id script knows. A query
    // that is still running but already deleted by script is an error here.
    const auto found = objectIds_.find({Kind::Query, static_cast<std::uint64_t>(active)});
    if (found == objectIds_.end() || objects_.at(found->second).deleted) {
        recordError(kInvalidOperation);
        return 0;
    }
    return found->second;
}

// Results are kept in the entry once they arrive, so later reads need no new poll and cannot
// change. Until then the GL is asked at most once for each permission in pollAllowed, and script
// sees the same answer in between.
generated::GlesValue AngleDispatch::getQueryParameter(unsigned int query, unsigned int pname) {
    current();
    drainErrors();
    if (pname != GL_QUERY_RESULT && pname != GL_QUERY_RESULT_AVAILABLE) {
        recordError(kInvalidEnum);
        return {};
    }
    Object* entry = liveObject(query, Kind::Query);
    // A queryTarget of 0 means the query was created but has not been begun, so there is no result
    // to ask for.
    if (entry == nullptr || entry->queryTarget == 0) {
        recordError(kInvalidOperation);
        return {};
    }
    GLint active = 0;
    glGetQueryiv(entry->queryTarget, GL_CURRENT_QUERY, &active);
    // A query that is still recording may not be read. It has to be compared with the active one
    // on its own target, as other targets can run queries at the same time.
    if (static_cast<std::uint64_t>(active) == entry->glName) {
        recordError(kInvalidOperation);
        return {};
    }
    // exchange reads the permission and uses it up in one step, so a second read in the same turn
    // does not poll again. A null flag leaves polling free.
    const bool mayPoll = !entry->pollAllowed || entry->pollAllowed->exchange(false);
    if (!entry->resultAvailable && mayPoll) {
        GLuint available = 0;
        glGetQueryObjectuiv(static_cast<GLuint>(entry->glName), GL_QUERY_RESULT_AVAILABLE, &available);
        if (drainErrors()) {
            return {};
        }
        // The result is fetched only once the GL reports it ready, because reading GL_QUERY_RESULT
        // earlier would block until the GPU has finished.
        if (available != 0) {
            GLuint value = 0;
            glGetQueryObjectuiv(static_cast<GLuint>(entry->glName), GL_QUERY_RESULT, &value);
            if (drainErrors()) {
                return {};
            }
            entry->result = value;
            entry->resultAvailable = true;
        } else if (entry->pollAllowed) {
            // The permission was just spent without an answer. It is asked for again here, or no
            // later read would be able to poll.
            allowQueryPoll(entry->pollAllowed);
        }
    }
    if (pname == GL_QUERY_RESULT_AVAILABLE) {
        return entry->resultAvailable;
    }
    // Before the result has arrived this is the 0 that beginQuery stored, so script should ask for
    // availability first.
    return static_cast<double>(entry->result);
}

namespace {
::GLsync glSync(std::uint64_t name) { return reinterpret_cast<::GLsync>(static_cast<std::uintptr_t>(name)); }
} // namespace

generated::GLsync AngleDispatch::fenceSync(unsigned int condition, unsigned int flags) {
    current();
    ::GLsync sync = glFenceSync(condition, flags);
    // The GL's sync is a pointer. It is kept as a 64-bit number so that it fits the same record as
    // other objects, and glSync turns it back when a call needs it.
    const unsigned int id = keep(Kind::Sync, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(sync)));
    // As in the reference browser, a fence reads signalled only from a later task of the realm on.
    if (realm_ != nullptr && id != 0) {
        Object& entry = objects_.at(id);
        entry.pollAllowed = std::make_shared<std::atomic<bool>>(false);
        allowQueryPoll(entry.pollAllowed);
    }
    return GLsync{id};
}

namespace {
// Whether a fence was made in the realm's current task, which cannot see it signalled yet.
bool madeThisTask(const AngleDispatch& d, generated::GLsync sync) {
    // The object id is the low 32 bits of the sync's id. Fences made without a realm have no flag
    // and are not held back.
    const Object* entry = d.find(static_cast<unsigned int>(sync.id & 0xFFFFFFFFU));
    return entry != nullptr && entry->pollAllowed && !entry->pollAllowed->load();
}
} // namespace

namespace {
std::uint64_t syncName(AngleDispatch& d, generated::GLsync sync) {
    const auto id = static_cast<unsigned int>(sync.id & 0xFFFFFFFFU);
    // Id 0 is passed on as name 0 without a lookup. Any other id must name a live sync, so an id
    // of another kind of object or a deleted one throws INVALID_OPERATION.
    if (id == 0) {
        return 0;
    }
    const Object* entry = d.find(id);
    if (entry == nullptr || entry->kind != Kind::Sync || entry->deleted) {
        validationError(kInvalidOperation);
    }
    return entry->glName;
}
} // namespace

// WebGL's largest client wait is 0: a longer timeout fails at once instead of blocking the thread.
unsigned int AngleDispatch::clientWaitSync(GLsync sync, unsigned int flags, std::uint64_t timeout) {
    current();
    std::uint64_t name = 0;
    // syncName reports a bad sync by exception. Here it is caught and recorded because the call
    // must still return GL_WAIT_FAILED; waitSync and getSyncParameter let it pass to their caller.
    try {
        name = syncName(*this, sync);
    } catch (const generated::GlValidationError& error) {
        recordError(error.code);
        return GL_WAIT_FAILED;
    }
    // Flags come before the answer a fence of this task gets.
    if ((flags & ~static_cast<unsigned int>(GL_SYNC_FLUSH_COMMANDS_BIT)) != 0) {
        recordError(kInvalidValue);
        return GL_WAIT_FAILED;
    }
    if (timeout > 0) {
        recordError(kInvalidOperation);
        return GL_WAIT_FAILED;
    }
    // The fence may already be signalled in the GL, but script must not see that within the task
    // that made it. It gets the answer of an unfinished wait, and the GL is not asked.
    if (madeThisTask(*this, sync)) {
        return GL_TIMEOUT_EXPIRED;
    }
    // The timeout is 0 by now, so this only polls and does not block the thread.
    return glClientWaitSync(glSync(name), flags, 0);
}

void AngleDispatch::waitSync(GLsync sync, unsigned int flags, std::int64_t timeout) {
    current();
    const std::uint64_t name = syncName(*this, sync);
    // The cast keeps the bits: the -1 that script passes as TIMEOUT_IGNORED becomes the all-ones
    // value the GL uses for the same constant.
    glWaitSync(glSync(name), flags, static_cast<GLuint64>(timeout));
}

generated::GlesValue AngleDispatch::getSyncParameter(GLsync sync, unsigned int pname) {
    current();
    drainErrors();
    const std::uint64_t name = syncName(*this, sync);
    // Only the status is held back for a fence of the current task, in step with clientWaitSync.
    // Its other parameters do not depend on progress and are read from the GL.
    if (pname == GL_SYNC_STATUS && madeThisTask(*this, sync)) {
        return static_cast<double>(GL_UNSIGNALED);
    }
    GLint value = 0;
    glGetSynciv(glSync(name), pname, 1, nullptr, &value);
    if (drainErrors()) {
        return {};
    }
    return static_cast<double>(value);
}

} // namespace tovarin::webgl
