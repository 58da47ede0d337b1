// Buffers, textures, samplers, renderbuffers, framebuffer attachments, pixel reads and copies, and
// the GPU memory they are counted with.

#include "DispatchGl.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <atomic>
#include <limits>

namespace tovarin::webgl {

namespace {

// Upper limits for a store of undefined contents, tested from the largest down in bufferData_0
// because the ranges nest and the middle one gives a different error. A size of 0x7FF00000 lies
// between the first two and gets INVALID_VALUE, while 0x60000000 passes both and fails only the
// third, as INVALID_OPERATION.
constexpr std::int64_t kLargestBufferStore = 0x7FFFFFFF;
constexpr std::int64_t kLargestTransferableStore = 0x7FE00000;
constexpr std::int64_t kLargestBufferAllocation = std::int64_t{1} << 30;
// Size of the shared zero block with which bufferData_0 fills new stores. A larger value means
// fewer uploads for a big buffer, but the block stays allocated for the life of the process once
// it is first used.
constexpr std::size_t kZeroBlockBytes = 1 << 20;

// Both helpers return true when the sum or product fits in 64 bits. On overflow they return false
// and leave the wrapped value in out, so a caller must look at the result before it trusts out.
bool checkedAdd(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }
bool checkedMul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// Channel count for client pixel formats, used to scale the per-channel types in pixelSize. An
// unlisted format ends in INVALID_ENUM rather than a guessed size.
std::uint64_t components(unsigned int format) {
    switch (format) {
    case GL_DEPTH_COMPONENT:
    case GL_RED:
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_RED_INTEGER: return 1;
    case GL_LUMINANCE_ALPHA:
    case GL_RG:
    case GL_RG_INTEGER: return 2;
    case GL_RGB:
    case GL_RGB_INTEGER: return 3;
    case GL_RGBA:
    case GL_RGBA_INTEGER:
    case GL_DEPTH_STENCIL: return 4;
    default: validationError(kInvalidEnum);
    }
}

// Builds a descriptor with just the cost per texel, or per 4x4 block when block is true. Callers
// must fill in the dimensions, layers, mip count and sample count before passing it to
// levelAllocationBytes.
LevelDescriptor texel(std::uint32_t bytes, bool block = false) {
    LevelDescriptor d;
    d.texelBytes = bytes;
    d.blockCompressed = block;
    return d;
}

} // namespace

std::uint64_t pixelSize(unsigned int format, unsigned int type) {
    // The format is looked up before the type, so an unknown format is refused even when the type
    // is a packed one whose size does not depend on the channel count. For unpacked types the
    // count scales the size: GL_RGB with GL_HALF_FLOAT gives 3 * 2 = 6 bytes.
    const std::uint64_t n = components(format);
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE: return n;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT: return 2 * n;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT: return 4 * n;
    // Packed types hold a whole pixel in one value, so the count in n is ignored here.
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_5_6_5: return 2;
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_24_8:
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_5_9_9_9_REV: return 4;
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return 8;
    default: validationError(kInvalidEnum);
    }
}

// Number of bytes of client memory a transfer reaches under the current pack or unpack parameters,
// counted from the start of the data and including the skipped part. A 3x2 GL_RGB image of bytes
// with alignment 4 has 9 bytes per row and a stride of 12, and needs 12 + 9 = 21 bytes, because
// the last row is not padded.
std::uint64_t pixelBytes(int width, int height, int depth, unsigned int format, unsigned int type, bool pack, bool image3D) {
    // Returning early for an empty image also protects the h - 1 and d - 1 terms below, which
    // would wrap around at zero.
    if (width == 0 || height == 0 || depth == 0) {
        return 0;
    }
    const std::uint64_t bpp = pixelSize(format, type);
    const auto read = [](GLenum pname) { return static_cast<std::uint64_t>(std::max(integer(pname), 0)); };
    const std::uint64_t rowLength = read(pack ? GL_PACK_ROW_LENGTH : GL_UNPACK_ROW_LENGTH);
    // Held to at least 1, since the stride is divided by this value.
    const std::uint64_t alignment = std::max<std::uint64_t>(read(pack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT), 1);
    const std::uint64_t skipRows = read(pack ? GL_PACK_SKIP_ROWS : GL_UNPACK_SKIP_ROWS);
    const std::uint64_t skipPixels = read(pack ? GL_PACK_SKIP_PIXELS : GL_UNPACK_SKIP_PIXELS);
    // Image height and skipped images are read from the unpack state and apply only to 3D uploads.
    // At zero they drop out of the sum: the image height falls back to h and no image is skipped.
    const std::uint64_t imageHeight = image3D ? read(GL_UNPACK_IMAGE_HEIGHT) : 0;
    const std::uint64_t skipImages = image3D ? read(GL_UNPACK_SKIP_IMAGES) : 0;
    // Sign extension turns a negative dimension into a huge unsigned number, so it fails in the
    // checked arithmetic or at the 32-bit limit instead of passing as a small size.
    const auto w = static_cast<std::uint64_t>(static_cast<std::int64_t>(width));
    const auto h = static_cast<std::uint64_t>(static_cast<std::int64_t>(height));
    const auto d = static_cast<std::uint64_t>(static_cast<std::int64_t>(depth));
    std::uint64_t stride = 0;
    std::uint64_t imageBytes = 0;
    std::uint64_t skip = 0;
    std::uint64_t t = 0;
    std::uint64_t u = 0;
    std::uint64_t result = 0;
    bool ok = checkedMul(rowLength != 0 ? rowLength : w, bpp, stride) && checkedAdd(stride, alignment - 1, stride);
    // Rounds the stride up to the alignment, the addition of alignment - 1 having been done above.
    // If that step overflowed, ok is already false and the value computed here is never used for
    // an answer.
    stride = stride / alignment * alignment;
    // The total is the skipped images, rows and pixels, then d - 1 full images, h - 1 full strides
    // and one unpadded row. The chain stops at the first overflow, which leaves later variables at
    // old values, so result has meaning only while ok holds.
    ok = ok && checkedMul(stride, imageHeight != 0 ? imageHeight : h, imageBytes) &&
         checkedMul(skipImages, imageBytes, skip) && checkedMul(skipRows, stride, t) && checkedAdd(skip, t, skip) &&
         checkedMul(skipPixels, bpp, t) && checkedAdd(skip, t, skip) && checkedMul(w, bpp, t) &&
         checkedAdd(skip, t, result) && checkedMul(h - 1, stride, u) && checkedAdd(result, u, result) &&
         checkedMul(d - 1, imageBytes, u) && checkedAdd(result, u, result);
    // The reference browser sums an image's bytes in 32 bits and refuses what does not fit.
    if (!ok || result > std::numeric_limits<std::uint32_t>::max()) {
        validationError(kInvalidValue);
    }
    // A row or image length set shorter than the rows or images it describes overlaps them.
    // A row is the image's width when no length is set.
    const std::uint64_t row = rowLength != 0 ? rowLength : w;
    // With a row length of 10, 4 skipped pixels and a width of 8, the row would have to hold 12
    // pixels and is refused. With no row length the row equals w, so a skip of even one pixel
    // fails the same test. Rows are tested only when an image height is set.
    if ((row != 0 && row < skipPixels + w) || (imageHeight != 0 && imageHeight < skipRows + h)) {
        validationError(kInvalidOperation);
    }
    return result;
}

// Checks an offset into a bound buffer, where the GL call would take a client pointer. A negative
// offset is INVALID_VALUE and is tested first; having no buffer at the given binding point is
// INVALID_OPERATION, since GL would otherwise read the offset as a memory address.
std::int64_t bufferOffset(std::int64_t offset, unsigned int binding) {
    if (offset < 0) {
        validationError(kInvalidValue);
    }
    if (integer(binding) == 0) {
        validationError(kInvalidOperation);
    }
    return offset;
}

// The counterpart of bufferOffset: with a pixel buffer bound, GL treats a client pointer as an
// offset into that buffer, so calls that pass client memory must be turned away first.
void requireCpuMemory(bool pixelBufferBound) {
    if (pixelBufferBound) {
        validationError(kInvalidOperation);
    }
}

// Sums the bytes of a mip chain, with each dimension halved per level and held to at least 1. A
// 4x4 texture at 4 bytes per texel with 3 levels gives 64 + 16 + 4 = 84. A zero dimension is also
// raised to 1 here, so callers that want nothing charged for an empty image test for it
// themselves.
std::uint64_t levelAllocationBytes(const LevelDescriptor& d) {
    std::uint64_t total = 0;
    for (std::uint32_t level = 0; level < std::max<std::uint32_t>(d.mipLevelCount, 1); ++level) {
        const std::uint64_t w = std::max<std::uint64_t>(d.width >> level, 1);
        const std::uint64_t h = std::max<std::uint64_t>(d.height >> level, 1);
        // Depth shrinks with the level only for 3D textures. Array layers and cube faces keep
        // their number at each level.
        const std::uint64_t layers = d.dimension3D ? std::max<std::uint64_t>(d.depthOrArrayLayers >> level, 1)
                                                   : std::max<std::uint64_t>(d.depthOrArrayLayers, 1);
        // Compressed sizes are rounded up to whole 4x4 blocks, and texelBytes is then the cost of
        // a block. A 5x5 image takes 2 * 2 blocks, or 32 bytes at 8 bytes per block.
        const std::uint64_t texels = d.blockCompressed ? ((w + 3) / 4) * ((h + 3) / 4) : w * h;
        total += texels * layers * d.texelBytes;
    }
    return total * std::max<std::uint32_t>(d.sampleCount, 1);
}

// Estimated storage cost of an internal format, used both to admit an allocation and to record it,
// so the two figures agree. The type matters only for unsized formats, where it picks the width of
// a channel; callers with a sized format pass 0.
LevelDescriptor AngleDispatch::accountedFormat(unsigned int internalFormat, unsigned int type) {
    switch (internalFormat) {
    case GL_RED:
    case GL_ALPHA:
    case GL_LUMINANCE: return texel(type == GL_FLOAT ? 4 : type == GL_HALF_FLOAT ? 2 : 1);
    case GL_LUMINANCE_ALPHA:
    case GL_RG: return texel(type == GL_FLOAT ? 8 : type == GL_HALF_FLOAT ? 4 : 2);
    // Three-channel images are charged like four-channel ones: 16 bytes for floats, 8 for half
    // floats and 4 otherwise, unless a 16-bit packed type is used.
    case GL_RGB:
    case GL_RGBA:
        if (type == GL_FLOAT) {
            return texel(16);
        }
        if (type == GL_HALF_FLOAT) {
            return texel(8);
        }
        if (type == GL_UNSIGNED_SHORT_4_4_4_4 || type == GL_UNSIGNED_SHORT_5_5_5_1 || type == GL_UNSIGNED_SHORT_5_6_5) {
            return texel(2);
        }
        return texel(4);
    case GL_DEPTH_STENCIL:
    case GL_DEPTH24_STENCIL8:
    case GL_DEPTH32F_STENCIL8: return texel(5);
    case GL_R8:
    case GL_R8I:
    case GL_R8UI:
    case GL_R8_SNORM:
    case GL_STENCIL_INDEX8: return texel(1);
    case GL_RG8:
    case GL_R16F:
    case GL_R16I:
    case GL_R16UI:
    case GL_RG8I:
    case GL_RG8UI:
    case GL_RGBA4:
    case GL_RGB5_A1:
    case GL_RGB565:
    case GL_RG8_SNORM:
    case GL_DEPTH_COMPONENT16: return texel(2);
    case 0x8054: case 0x805B: case GL_RG32F: case GL_RG32I: case GL_RG32UI: case GL_RGBA16F: case GL_RGB16F:
    case GL_RGBA16UI: case GL_RGB16UI: case GL_RGBA16I: case GL_RGB16I: case 0x8F9A: case 0x8F9B: return texel(8);
    case GL_RGBA32F: case GL_RGB32F: case GL_RGBA32UI: case GL_RGB32UI: case GL_RGBA32I: case GL_RGB32I: return texel(16);
    case GL_DEPTH_COMPONENT24:
    case GL_DEPTH_COMPONENT32F: return texel(4);
    case 0x9270: case 0x9271: return texel(8, true);
    case 0x9272: case 0x9273: return texel(16, true);
    case 0x9274: case 0x9275: case 0x9276: case 0x9277: return texel(8, true);
    case 0x9278: case 0x9279: return texel(16, true);
    // Formats not listed are charged 4 bytes per texel, so a new format with larger texels needs
    // its own case or it will be counted too low.
    default: return texel(4);
    }
}

void AngleDispatch::accountTexture(unsigned int target, int level, unsigned int internalFormat, int width, int height,
                                   int depth, int levels, unsigned int type) {
    // Invalid dimensions leave the records untouched, which keeps negative values out of the
    // unsigned casts below.
    if (level < 0 || width < 0 || height < 0 || depth < 0) {
        return;
    }
    const GLenum binding = textureBinding(target);
    Object* texture = binding == 0 ? nullptr : boundObject(Kind::Texture, binding);
    if (texture == nullptr) {
        return;
    }
    // Each target and level pair has one entry in the three maps, so defining a level again
    // replaces its old charge instead of adding to it. Cube faces count separately because each
    // face is its own target.
    const LevelKey key{target, level};
    LevelDescriptor descriptor = accountedFormat(internalFormat, type);
    descriptor.dimension3D = target == GL_TEXTURE_3D;
    descriptor.width = static_cast<std::uint32_t>(width);
    descriptor.height = static_cast<std::uint32_t>(height);
    // The target GL_TEXTURE_CUBE_MAP stands for a whole storage and is charged for six faces.
    // Images defined face by face arrive under their face targets with their own depth.
    descriptor.depthOrArrayLayers = target == GL_TEXTURE_CUBE_MAP ? 6 : static_cast<std::uint32_t>(depth);
    descriptor.mipLevelCount = static_cast<std::uint32_t>(std::max(levels, 1));
    texture->levelDescriptors[key] = descriptor;
    texture->sourceLevels[key] = {width, height, internalFormat, type};
    // An empty image is recorded with a charge of 0, since levelAllocationBytes would count it as
    // at least one texel.
    texture->levelBytes[key] = width != 0 && height != 0 && depth != 0 ? levelAllocationBytes(descriptor) : 0;
}

// Records immutable storage after the GL has accepted it. The descriptor and the byte charge are
// kept once, at level 0, and cover the whole mip chain, while sourceLevels gets an entry for each
// level and, for cubes, each face.
void AngleDispatch::accountStorage(unsigned int target, unsigned int internalFormat, int width, int height, int depth,
                                   int levels) {
    // The cap of 31 levels keeps the shifts by i further down within the width of an int.
    if (width < 1 || height < 1 || depth < 1 || levels < 1 || levels > 31) {
        return;
    }
    const int largest = target == GL_TEXTURE_3D ? std::max({width, height, depth}) : std::max(width, height);
    // bit_width gives the longest chain a size allows: 256 has 9 levels, 256 down to 1, and 300
    // also has 9. Only for 3D textures does depth count towards the largest side.
    if (levels > static_cast<int>(std::bit_width(static_cast<unsigned int>(largest)))) {
        return;
    }
    const GLenum binding = textureBinding(target);
    Object* texture = binding == 0 ? nullptr : boundObject(Kind::Texture, binding);
    if (binding == 0 || texture == nullptr) {
        return;
    }
    texture->immutableLevels = static_cast<unsigned int>(levels);
    // Storage replaces whatever levels the texture had, so the old entries must go first or their
    // bytes would still be counted beside the new ones.
    texture->levelDescriptors.clear();
    texture->levelBytes.clear();
    texture->sourceLevels.clear();
    accountTexture(target, 0, internalFormat, width, height, depth, levels, 0);
    // accountTexture has just written a source entry under the whole-cube target. It is removed
    // because the loop below records the six faces under their own targets.
    if (target == GL_TEXTURE_CUBE_MAP) {
        texture->sourceLevels.erase({target, 0});
    }
    const unsigned int type = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : 0;
    for (int i = 0; i < levels; ++i) {
        const SourceDestinationLevel shape{std::max(width >> i, 1), std::max(height >> i, 1), internalFormat, type};
        if (target == GL_TEXTURE_CUBE_MAP) {
            for (unsigned int face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face) {
                texture->sourceLevels[{face, i}] = shape;
            }
        } else {
            texture->sourceLevels[{target, i}] = shape;
        }
    }
}

// Takes the shape from accountTexture, then corrects two things: the charge becomes the real size
// of the supplied data instead of an estimate, and the source entry is dropped so the level is not
// listed as an uncompressed source. The call to accountTexture must come first, as it writes both.
void AngleDispatch::accountCompressed(unsigned int target, int level, unsigned int internalFormat, int width, int height,
                                      int depth, std::uint64_t imageSize) {
    if (level >= 0 && width >= 0 && height >= 0 && depth >= 0) {
        accountTexture(target, level, internalFormat, width, height, depth, 1, 0);
    }
    const GLenum binding = textureBinding(target);
    if (Object* texture = binding == 0 ? nullptr : boundObject(Kind::Texture, binding)) {
        texture->sourceLevels.erase({target, level});
        texture->levelBytes[{target, level}] = imageSize;
    }
}

// Must run after a successful storage call with the renderbuffer still bound, because size, format
// and samples are read back from GL. The sample count GL chose can be higher than the one asked
// for, and the charge follows the real one.
void AngleDispatch::accountRenderbuffer(unsigned int requestedFormat) {
    Object* renderbuffer = boundObject(Kind::Renderbuffer, GL_RENDERBUFFER_BINDING);
    if (renderbuffer == nullptr) {
        return;
    }
    // Kept apart from the format GL reports, so getRenderbufferParameter can answer with
    // GL_DEPTH_STENCIL when that was what the caller asked for.
    renderbuffer->requestedFormat = requestedFormat;
    GLint width = 0;
    GLint height = 0;
    GLint format = 0;
    GLint samples = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
    LevelDescriptor descriptor = accountedFormat(static_cast<unsigned int>(format), 0);
    descriptor.width = static_cast<std::uint32_t>(width);
    descriptor.height = static_cast<std::uint32_t>(height);
    descriptor.sampleCount = static_cast<std::uint32_t>(std::max(samples, 1));
    // A renderbuffer has a single image, so the fixed key {0, 0} makes a new allocation overwrite
    // the previous charge.
    renderbuffer->levelBytes[{0, 0}] = width != 0 && height != 0 ? levelAllocationBytes(descriptor) : 0;
}

// Memory budgets.

namespace {
// Limit for the whole process, 2 GiB until setProcessGpuMemoryBudget changes it. Lowering it frees
// nothing; it only makes later requests fail.
std::atomic<std::uint64_t> processBudget{std::uint64_t{2} << 30};
// Sum of what all contexts have settled for buffers, textures and renderbuffers. Drawing buffers
// are counted separately in processDrawingBuffers. Both are atomic because contexts can settle
// from different threads.
std::atomic<std::uint64_t> processCharged{0};
} // namespace

void setProcessGpuMemoryBudget(std::uint64_t bytes) { processBudget.store(bytes); }
std::uint64_t processGpuMemoryBudget() { return processBudget.load(); }
std::uint64_t processGpuMemoryCharged() { return processCharged.load(); }

namespace {
std::atomic<std::uint64_t> processDrawingBuffers{0};
} // namespace

std::uint64_t processDrawingBufferBytes() {
    return processDrawingBuffers.load();
}

// Swaps a drawing buffer's old share of the process total for a new one, and returns false with
// nothing changed if that would exceed a budget. Only growth with checked set can be refused;
// shrinking, releasing with wanted at 0 and unchecked calls succeed.
bool reserveDrawingBufferMemory(std::uint64_t held, std::uint64_t wanted, std::uint64_t contextBudget,
                                bool checked) {
    const bool grows = checked && wanted > held;
    if (grows && wanted > contextBudget) {
        return false;
    }
    std::uint64_t now = processDrawingBuffers.load();
    std::uint64_t after = 0;
    do {
        // With a total of 100, 30 held and 50 wanted, the new total is 120. The min keeps the
        // subtraction from wrapping if held is larger than the total.
        after = now - std::min(held, now) + wanted;
        if (grows && processCharged.load() + after > processBudget.load()) {
            return false;
        }
    } while (!processDrawingBuffers.compare_exchange_weak(now, after));
    return true;
}

// Brings the process total in line with what this context's objects hold now, by adding or
// subtracting the difference from the last settled figure. Calling it twice without a change in
// between adds nothing.
void AngleDispatch::settleMemoryCharge() {
    const MemoryTelemetry held = memoryTelemetry();
    const std::uint64_t now = held.bufferBytes + held.textureBytes;
    // The figures are unsigned, so growth and shrinkage are handled apart instead of through a
    // signed difference.
    if (now >= chargedBytes_) {
        processCharged.fetch_add(now - chargedBytes_);
    } else {
        processCharged.fetch_sub(chargedBytes_ - now);
    }
    chargedBytes_ = now;
}

// Takes this context's whole share out of the process total. Zeroing chargedBytes_ makes a second
// call harmless and lets a later settle start from nothing.
void AngleDispatch::releaseMemoryCharge() {
    processCharged.fetch_sub(std::min(chargedBytes_, processCharged.load()));
    chargedBytes_ = 0;
}

// Decides whether an allocation of bytes may replace one of replaced bytes, and records
// OUT_OF_MEMORY if not. With a context budget of 100 and 60 charged, swapping 20 for 50 gives 90
// and passes, while swapping 20 for 70 gives 110 and fails. It reserves nothing: the charge
// follows once GL has succeeded.
bool AngleDispatch::budgetAdmits(std::uint64_t bytes, std::uint64_t replaced) {
    // Settling first picks up bytes that were recorded since the last settlement, so chargedBytes_
    // is current for the sums below.
    settleMemoryCharge();
    const std::uint64_t after = chargedBytes_ - std::min(replaced, chargedBytes_) + bytes;
    // The process total already contains this context's charge. It is taken out here so that the
    // new figure in after is not counted on top of the old one.
    const std::uint64_t others = processCharged.load() - std::min(chargedBytes_, processCharged.load());
    if (after > session_->memoryBudgetBytes() || others + after > processBudget.load()) {
        recordError(kOutOfMemory);
        return false;
    }
    return true;
}

bool AngleDispatch::textureAdmits(unsigned int target, int level, unsigned int internalFormat, int width, int height,
                                  int depth, int levels, unsigned int type, bool storage) {
    // The 16-bit normalised formats belong to EXT_texture_norm16: without it an image of one is
    // INVALID_VALUE, as in the reference browser.
    static constexpr unsigned int kNorm16[] = {0x822A, 0x822C, 0x8054, 0x805B, 0x8F98, 0x8F99, 0x8F9A, 0x8F9B};
    // Applies to texture images, not to storage calls, which pass storage as true. The error is
    // recorded here, so a caller just returns when it gets false.
    if (!storage && std::find(std::begin(kNorm16), std::end(kNorm16), internalFormat) != std::end(kNorm16) &&
        !extensionEnabled("GL_EXT_texture_norm16")) {
        recordError(kInvalidValue);
        return false;
    }
    // Returning true does not mean the arguments are valid, only that the budget has nothing to
    // say. The GL call that follows produces the proper error, and levels stays within the range
    // levelAllocationBytes can shift by.
    if (level < 0 || width <= 0 || height <= 0 || depth <= 0 || levels < 1 || levels > 32) {
        return true; // GL's own checks answer
    }
    const GLenum binding = textureBinding(target);
    const Object* texture = binding == 0 ? nullptr : boundObject(Kind::Texture, binding);
    if (texture == nullptr) {
        return true;
    }
    // Built the same way as in accountTexture, so that the size tested before the GL call is the
    // size charged after it. A change to one has to be made in the other.
    LevelDescriptor descriptor = accountedFormat(internalFormat, type);
    descriptor.dimension3D = target == GL_TEXTURE_3D;
    descriptor.width = static_cast<std::uint32_t>(width);
    descriptor.height = static_cast<std::uint32_t>(height);
    descriptor.depthOrArrayLayers = target == GL_TEXTURE_CUBE_MAP ? 6 : static_cast<std::uint32_t>(depth);
    descriptor.mipLevelCount = static_cast<std::uint32_t>(levels);
    const std::uint64_t bytes = levelAllocationBytes(descriptor);
    // A single allocation must fit in 32 bits whatever the budget says. The error depends on the
    // entry point: INVALID_OPERATION for storage, INVALID_VALUE for a single level.
    if (bytes > std::numeric_limits<std::uint32_t>::max()) {
        recordError(storage ? kInvalidOperation : kInvalidValue);
        return false;
    }
    std::uint64_t replaced = 0;
    for (const auto& [key, count] : texture->levelBytes) {
        // New storage gives back every level the texture holds, while a single image gives back
        // just the level it redefines. Without this credit, reallocating a texture at the same
        // size could fail near the budget.
        if (storage || key == LevelKey{target, level}) {
            replaced += count;
        }
    }
    return budgetAdmits(bytes, replaced);
}

// Buffers.

void AngleDispatch::accountBuffer(unsigned int target) {
    // Records the size GL holds for the bound buffer rather than the size requested, so it must be
    // called after the allocation has succeeded and before the binding changes.
    const GLenum binding = bufferBinding(target);
    if (binding == 0) {
        return;
    }
    if (Object* buffer = boundObject(Kind::Buffer, binding)) {
        GLint64 size = 0;
        glGetBufferParameteri64v(target, GL_BUFFER_SIZE, &size);
        buffer->bufferBytes = size < 0 ? 0 : static_cast<std::uint64_t>(size);
    }
}

void AngleDispatch::bufferData_0(unsigned int target, std::int64_t size, unsigned int usage) {
    current();
    if (size < 0) {
        recordError(kInvalidValue);
        return;
    }
    // Chromium's answers for stores it cannot take: past 2^31 - 1 bytes and past 1 GiB
    // INVALID_OPERATION, within 2 MiB below 2^31 INVALID_VALUE.
    if (size > kLargestBufferStore) {
        recordError(kInvalidOperation);
        return;
    }
    if (size > kLargestTransferableStore) {
        recordError(kInvalidValue);
        return;
    }
    if (size > kLargestBufferAllocation) {
        recordError(kInvalidOperation);
        return;
    }
    // The store being replaced is credited through bufferBytes. With no buffer bound the budget is
    // skipped and the GL call reports the error.
    const Object* buffer = bufferBinding(target) == 0 ? nullptr : boundObject(Kind::Buffer, bufferBinding(target));
    if (buffer != nullptr && !budgetAdmits(static_cast<std::uint64_t>(size), buffer->bufferBytes)) {
        return;
    }
    // Errors already pending are drained first, so that the result of the drain after the call
    // speaks for that call alone. The same pattern is used around the other allocating calls and
    // the parameter queries.
    drainErrors();
    glBufferData(target, static_cast<GLsizeiptr>(size), nullptr, usage);
    if (drainErrors()) {
        return;
    }
    // A new store reads as zeros in WebGL: written a bounded block at a time, never copied whole.
    // Never destroyed: a GL thread given up to endless work may still run while the process exits.
    static const std::vector<std::byte>& zeros = *new std::vector<std::byte>(kZeroBlockBytes);
    // A store of 2.5 MiB takes three uploads of 1, 1 and 0.5 MiB. The last length is cut to what
    // remains, as GL refuses a write past the end of the store, and a size of zero skips the loop.
    for (std::int64_t offset = 0; offset < size; offset += static_cast<std::int64_t>(zeros.size())) {
        const std::int64_t length = std::min<std::int64_t>(size - offset, static_cast<std::int64_t>(zeros.size()));
        glBufferSubData(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(length), zeros.data());
    }
    if (!drainErrors()) {
        accountBuffer(target);
        settleMemoryCharge();
    }
}

void AngleDispatch::bufferData_1(unsigned int target, BufferView data, unsigned int usage) {
    bufferData_2(target, data, usage, 0, 0);
}

void AngleDispatch::bufferData_2(unsigned int target, BufferView data, unsigned int usage, unsigned long srcOffset,
                                 unsigned int length) {
    current();
    // Resolves the source range inside the view. bufferData_1 passes 0 for both offset and length
    // to stand for the whole view. No zero fill is needed here, since the data covers the entire
    // new store.
    const std::span<std::byte> span = bytes(data, srcOffset, length);
    const Object* buffer = bufferBinding(target) == 0 ? nullptr : boundObject(Kind::Buffer, bufferBinding(target));
    if (buffer != nullptr && !budgetAdmits(span.size(), buffer->bufferBytes)) {
        return;
    }
    drainErrors();
    glBufferData(target, static_cast<GLsizeiptr>(span.size()), span.data(), usage);
    // The charge is updated only after GL accepted the store. On an error the buffer keeps its
    // previous record.
    if (!drainErrors()) {
        accountBuffer(target);
        settleMemoryCharge();
    }
}

void AngleDispatch::bufferSubData_0(unsigned int target, std::int64_t dstByteOffset, BufferView data) {
    bufferSubData_1(target, dstByteOffset, data, 0, 0);
}

void AngleDispatch::bufferSubData_1(unsigned int target, std::int64_t dstByteOffset, BufferView data,
                                    unsigned long srcOffset, unsigned int length) {
    current();
    // Writing into an existing store does not change its size, so neither the budget nor the
    // accounting is involved.
    const std::span<std::byte> span = bytes(data, srcOffset, length);
    requireInt32Extent(dstByteOffset);
    glBufferSubData(target, dstByteOffset, static_cast<GLsizeiptr>(span.size()), span.data());
}

void AngleDispatch::copyBufferSubData(unsigned int readTarget, unsigned int writeTarget, std::int64_t readOffset,
                                      std::int64_t writeOffset, std::int64_t size) {
    current();
    // Element data and other data never meet, not even through a copy.
    const Object* from = bufferBinding(readTarget) == 0 ? nullptr : boundObject(Kind::Buffer, bufferBinding(readTarget));
    const Object* to = bufferBinding(writeTarget) == 0 ? nullptr : boundObject(Kind::Buffer, bufferBinding(writeTarget));
    // The test fails only if the two uses differ and one of them is element data. Two element
    // buffers may copy to each other, and so may two buffers that both hold other data.
    if (from != nullptr && to != nullptr && from->bufferUse != to->bufferUse &&
        (from->bufferUse == BufferUse::ElementArray || to->bufferUse == BufferUse::ElementArray)) {
        validationError(kInvalidOperation);
    }
    for (const std::int64_t extent : {readOffset, writeOffset, size}) {
        requireInt32Extent(extent);
    }
    glCopyBufferSubData(readTarget, writeTarget, readOffset, writeOffset, size);
}

void AngleDispatch::getBufferSubData(unsigned int target, std::int64_t srcByteOffset, BufferView dstData,
                                     unsigned long dstOffset, unsigned int length) {
    current();
    drainErrors();
    // Validation failures are thrown as GlValidationError. This method catches them and records
    // the code itself, so a bad argument ends as a GL error and the caller's memory stays
    // unwritten.
    try {
        const std::span<std::byte> span = bytes(dstData, dstOffset, length);
        if (srcByteOffset < 0) {
            validationError(kInvalidValue);
        }
        // As in the reference browser: an offset past 2^31 - 1 is INVALID_OPERATION, and a read of
        // nothing reads nothing wherever it starts.
        if (srcByteOffset > std::numeric_limits<GLint>::max()) {
            validationError(kInvalidOperation);
        }
        GLint64 size = 0;
        glGetBufferParameteri64v(target, GL_BUFFER_SIZE, &size);
        // The empty read returns after the offset tests but before the range test, so a negative
        // offset is still an error while an offset past the end of the buffer is not.
        if (drainErrors() || span.empty()) {
            return;
        }
        // The first comparison ensures that size - srcByteOffset is not negative before it is cast
        // to unsigned. A 16-byte buffer read from offset 12 can supply 4 bytes, and asking for 8
        // is refused.
        if (size < srcByteOffset || static_cast<std::uint64_t>(size - srcByteOffset) < span.size()) {
            validationError(kInvalidValue);
        }
        session_->finish(); // the map waits for the GPU: bounded first
        const void* mapped = glMapBufferRange(target, srcByteOffset, static_cast<GLsizeiptr>(span.size()), GL_MAP_READ_BIT);
        if (mapped == nullptr) {
            return;
        }
        std::memcpy(span.data(), mapped, span.size());
        // GL_FALSE means the store's contents were lost while it was mapped, so the bytes just
        // copied cannot be relied on. The error is recorded, but the destination has already been
        // written.
        if (glUnmapBuffer(target) == GL_FALSE) {
            recordError(kInvalidOperation);
        }
    } catch (const generated::GlValidationError& error) {
        recordError(error.code);
    }
}

generated::GlesValue AngleDispatch::getBufferParameter(unsigned int target, unsigned int pname) {
    current();
    drainErrors();
    // Only these two parameters are passed on, so other things the GL below can report about a
    // buffer stay hidden from the script.
    if (pname != GL_BUFFER_SIZE && pname != GL_BUFFER_USAGE) {
        recordError(kInvalidEnum);
        return {};
    }
    if (bufferBinding(target) == 0) {
        recordError(kInvalidEnum);
        return {};
    }
    GLint64 value = 0;
    glGetBufferParameteri64v(target, pname, &value);
    if (drainErrors()) {
        return {};
    }
    // Numbers are handed to the script as doubles, which hold a 64-bit size exactly up to 2^53.
    return static_cast<double>(value);
}

// Textures.

void AngleDispatch::texStorage2D(unsigned int target, int levels, unsigned int internalFormat, int width, int height) {
    current();
    if (target != GL_TEXTURE_2D && target != GL_TEXTURE_CUBE_MAP) {
        validationError(kInvalidEnum);
    }
    // The order matters from here: the budget is asked before GL allocates, the charge is recorded
    // and settled only on success, and the clear comes last because it needs the storage to exist.
    // texStorage3D follows the same steps.
    if (!textureAdmits(target, 0, internalFormat, width, height, 1, levels, 0, true)) {
        return;
    }
    drainErrors();
    glTexStorage2D(target, levels, internalFormat, width, height);
    if (!drainErrors()) {
        accountStorage(target, internalFormat, width, height, 1, levels);
        settleMemoryCharge();
        clearNewStorage(target, internalFormat, levels, 1);
    }
}

void AngleDispatch::texStorage3D(unsigned int target, int levels, unsigned int internalFormat, int width, int height,
                                 int depth) {
    current();
    if (target != GL_TEXTURE_3D && target != GL_TEXTURE_2D_ARRAY) {
        validationError(kInvalidEnum);
    }
    // Depth is the number of layers for an array and a size that halves per level for a 3D
    // texture. Admission, accounting and clearing each make that distinction from the target.
    if (!textureAdmits(target, 0, internalFormat, width, height, depth, levels, 0, true)) {
        return;
    }
    drainErrors();
    glTexStorage3D(target, levels, internalFormat, width, height, depth);
    if (!drainErrors()) {
        accountStorage(target, internalFormat, width, height, depth, levels);
        settleMemoryCharge();
        clearNewStorage(target, internalFormat, levels, depth);
    }
}

namespace {
// Relies on the four swizzle enums being consecutive, from R to A.
bool swizzle(unsigned int pname) { return pname >= GL_TEXTURE_SWIZZLE_R && pname <= GL_TEXTURE_SWIZZLE_A; }
} // namespace

namespace {
// One integer or float parameter read, answered as a number (or a boolean), or null on a GL error.
template <class T, class Read>
generated::GlesValue parameterRead(AngleDispatch& d, Read&& read, bool boolean = false) {
    // The reader gets a pointer to a value that starts at zero. The caller should have drained
    // older errors, since any error found after the read turns the answer into null.
    T value = 0;
    read(&value);
    if (d.drainErrors()) {
        return {};
    }
    if (boolean) {
        return value != 0;
    }
    return static_cast<double>(value);
}
} // namespace

// Parameters the GL below has but WebGL does not: swizzles, and anisotropy until its extension is on.
bool AngleDispatch::foreignTextureParameter(unsigned int pname) {
    return swizzle(pname) || (pname == GL_TEXTURE_MAX_ANISOTROPY_EXT && !extensionEnabled("GL_EXT_texture_filter_anisotropic"));
}

template <class Set>
void AngleDispatch::texParameter(unsigned int target, unsigned int pname, Set&& set) {
    // Shared body of the integer and float setters; set makes the actual GL call. Parameters WebGL
    // lacks are refused before set runs, so they never reach the driver.
    current();
    if (foreignTextureParameter(pname)) {
        recordError(kInvalidEnum);
        return;
    }
    drainErrors();
    set();
    // The level range is kept for the framebuffer tests, as the GL holds it after the call.
    if (!drainErrors() && (pname == GL_TEXTURE_BASE_LEVEL || pname == GL_TEXTURE_MAX_LEVEL) && textureBinding(target) != 0) {
        if (Object* texture = boundObject(Kind::Texture, textureBinding(target))) {
            // Both limits are read back instead of being taken from the argument, which also
            // covers the float setter, where GL does the conversion to an integer.
            glGetTexParameteriv(target, GL_TEXTURE_BASE_LEVEL, &texture->baseLevel);
            glGetTexParameteriv(target, GL_TEXTURE_MAX_LEVEL, &texture->maxLevel);
        }
    }
}

void AngleDispatch::texParameteri(unsigned int target, unsigned int pname, int param) {
    texParameter(target, pname, [&] { glTexParameteri(target, pname, param); });
}

void AngleDispatch::texParameterf(unsigned int target, unsigned int pname, float param) {
    texParameter(target, pname, [&] { glTexParameterf(target, pname, param); });
}

generated::GlesValue AngleDispatch::getTexParameter(unsigned int target, unsigned int pname) {
    current();
    drainErrors();
    if (foreignTextureParameter(pname)) {
        recordError(kInvalidEnum);
        return {};
    }
    // An explicit list of what the script may query. Anything else is INVALID_ENUM even if the GL
    // below would answer it. GL_TEXTURE_IMMUTABLE_FORMAT is the one entry returned as a boolean.
    switch (pname) {
    case GL_TEXTURE_MAG_FILTER: case GL_TEXTURE_MIN_FILTER: case GL_TEXTURE_WRAP_S: case GL_TEXTURE_WRAP_T:
    case GL_TEXTURE_WRAP_R: case GL_TEXTURE_BASE_LEVEL: case GL_TEXTURE_MAX_LEVEL: case GL_TEXTURE_IMMUTABLE_LEVELS:
    case GL_TEXTURE_COMPARE_MODE: case GL_TEXTURE_COMPARE_FUNC: case GL_TEXTURE_IMMUTABLE_FORMAT:
        return parameterRead<GLint>(*this, [&](GLint* v) { glGetTexParameteriv(target, pname, v); },
                                    pname == GL_TEXTURE_IMMUTABLE_FORMAT);
    // Anisotropy can reach this case only with its extension enabled, because
    // foreignTextureParameter has already refused it otherwise.
    case GL_TEXTURE_MIN_LOD: case GL_TEXTURE_MAX_LOD: case GL_TEXTURE_MAX_ANISOTROPY_EXT:
        return parameterRead<GLfloat>(*this, [&](GLfloat* v) { glGetTexParameterfv(target, pname, v); });
    default: recordError(kInvalidEnum); return {};
    }
}

void AngleDispatch::generateMipmap(unsigned int target) {
    current();
    drainErrors();
    glGenerateMipmap(target);
    // From here on the method only updates the records, to match the levels GL has just created
    // below the base level.
    if (drainErrors() || textureBinding(target) == 0) {
        return;
    }
    Object* texture = boundObject(Kind::Texture, textureBinding(target));
    if (texture == nullptr) {
        return;
    }
    GLint immutable = 0;
    GLint base = 0;
    GLint max = 0;
    glGetTexParameteriv(target, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    // Immutable storage was charged for its full chain when it was allocated, so adding entries
    // for its levels would count them twice.
    if (immutable != 0) {
        return;
    }
    glGetTexParameteriv(target, GL_TEXTURE_BASE_LEVEL, &base);
    glGetTexParameteriv(target, GL_TEXTURE_MAX_LEVEL, &max);
    // A copy is iterated because the loop adds new levels to the same map.
    const auto descriptors = texture->levelDescriptors;
    for (const auto& [key, d] : descriptors) {
        // Levels are derived from the base level alone. For a cube map this matches once per
        // recorded face, so each face gets its own chain.
        if (key.second != base) {
            continue;
        }
        const std::uint32_t largest = d.dimension3D ? std::max({d.width, d.height, d.depthOrArrayLayers}) : std::max(d.width, d.height);
        if (largest == 0) {
            continue;
        }
        const std::int64_t chain = std::bit_width(largest);
        // The chain ends at the 1x1 level or at the maximum level, whichever comes first. A 256x64
        // base at level 0 allows 9 levels, so i runs from 1 to 8 and level 3 is recorded as 32x8.
        // The sum is done in 64 bits because the maximum level may be the largest int.
        const std::int64_t count = std::min<std::int64_t>(chain, static_cast<std::int64_t>(max) - base + 1);
        for (std::int64_t i = 1; i < count; ++i) {
            LevelDescriptor next = d;
            next.width = std::max<std::uint32_t>(d.width >> i, 1);
            next.height = std::max<std::uint32_t>(d.height >> i, 1);
            if (d.dimension3D) {
                next.depthOrArrayLayers = std::max<std::uint32_t>(d.depthOrArrayLayers >> i, 1);
            }
            const LevelKey level{key.first, base + static_cast<int>(i)};
            texture->levelDescriptors[level] = next;
            texture->levelBytes[level] = levelAllocationBytes(next);
            // Levels without a source entry, such as compressed ones, pass that absence on to the
            // levels made from them.
            if (const auto shape = texture->sourceLevels.find(key); shape != texture->sourceLevels.end()) {
                texture->sourceLevels[level] = {static_cast<int>(next.width), static_cast<int>(next.height),
                                                shape->second.internalFormat, shape->second.type};
            }
        }
    }
}

void AngleDispatch::samplerParameteri(unsigned int sampler, unsigned int pname, int param) {
    current();
    // Samplers share the texture parameters' filter, but here the refusal is thrown rather than
    // recorded. The sampler id is translated to its GL name only after that test.
    if (foreignTextureParameter(pname)) {
        validationError(kInvalidEnum);
    }
    glSamplerParameteri(resolveName(sampler, Kind::Sampler), pname, param);
}

void AngleDispatch::samplerParameterf(unsigned int sampler, unsigned int pname, float param) {
    current();
    if (foreignTextureParameter(pname)) {
        validationError(kInvalidEnum);
    }
    glSamplerParameterf(resolveName(sampler, Kind::Sampler), pname, param);
}

generated::GlesValue AngleDispatch::getSamplerParameter(unsigned int sampler, unsigned int pname) {
    current();
    drainErrors();
    GLuint name = 0;
    // resolveName throws for an id it cannot use. The setters let that pass, while this query
    // catches it, records the error and answers null.
    try {
        name = resolveName(sampler, Kind::Sampler);
    } catch (const generated::GlValidationError& error) {
        recordError(error.code);
        return {};
    }
    if (foreignTextureParameter(pname)) {
        recordError(kInvalidEnum);
        return {};
    }
    switch (pname) {
    // Shorter than the list in getTexParameter, since a sampler has no level range and no
    // immutable format.
    case GL_TEXTURE_MAG_FILTER: case GL_TEXTURE_MIN_FILTER: case GL_TEXTURE_WRAP_S: case GL_TEXTURE_WRAP_T:
    case GL_TEXTURE_WRAP_R: case GL_TEXTURE_COMPARE_MODE: case GL_TEXTURE_COMPARE_FUNC:
        return parameterRead<GLint>(*this, [&](GLint* v) { glGetSamplerParameteriv(name, pname, v); });
    case GL_TEXTURE_MIN_LOD: case GL_TEXTURE_MAX_LOD: case GL_TEXTURE_MAX_ANISOTROPY_EXT:
        return parameterRead<GLfloat>(*this, [&](GLfloat* v) { glGetSamplerParameterfv(name, pname, v); });
    default: recordError(kInvalidEnum); return {};
    }
}

// New storage reads as WebGL defines it (colour and stencil 0, depth 1) where the GL below leaves it
// undefined: each new image is cleared through a framebuffer of its own, with the script's masks,
// scissor and discard set aside. Images the GL cannot render into are left as they are.
void AngleDispatch::clearNewImages(unsigned int internalFormat,
                                   const std::function<void(unsigned int, const std::function<void()>&)>& eachImage) {
    // Integer formats are listed by sign because glClearBuffer has a separate entry point for
    // signed, unsigned and float colour, and the one called must match the type of the attachment.
    static constexpr unsigned int kSigned[] = {GL_R8I, GL_R16I, GL_R32I, GL_RG8I, GL_RG16I, GL_RG32I,
                                               GL_RGB8I, GL_RGB16I, GL_RGB32I, GL_RGBA8I, GL_RGBA16I, GL_RGBA32I};
    static constexpr unsigned int kUnsigned[] = {GL_R8UI, GL_R16UI, GL_R32UI, GL_RG8UI, GL_RG16UI, GL_RG32UI, GL_RGB8UI,
                                                 GL_RGB16UI, GL_RGB32UI, GL_RGBA8UI, GL_RGBA16UI, GL_RGBA32UI, GL_RGB10_A2UI};
    const bool depth = internalFormat == GL_DEPTH_COMPONENT16 || internalFormat == GL_DEPTH_COMPONENT24 ||
                       internalFormat == GL_DEPTH_COMPONENT32F;
    const bool depthStencil = internalFormat == GL_DEPTH24_STENCIL8 || internalFormat == GL_DEPTH32F_STENCIL8 ||
                              internalFormat == GL_DEPTH_STENCIL;
    const bool stencil = internalFormat == GL_STENCIL_INDEX8;
    const bool isSigned = std::find(std::begin(kSigned), std::end(kSigned), internalFormat) != std::end(kSigned);
    const bool isUnsigned = std::find(std::begin(kUnsigned), std::end(kUnsigned), internalFormat) != std::end(kUnsigned);
    // The attachment point follows from the format, since a depth or stencil image cannot be
    // attached as colour. It is handed to eachImage, which uses it to attach its images.
    const GLenum attachment = depth          ? GL_DEPTH_ATTACHMENT
                              : depthStencil ? GL_DEPTH_STENCIL_ATTACHMENT
                              : stencil      ? GL_STENCIL_ATTACHMENT
                                             : GL_COLOR_ATTACHMENT0;
    // The state that can limit a clear, and the draw framebuffer, are saved here and put back at
    // the end. The read framebuffer binding is never touched, which copyTexImage2D relies on.
    const GLint draw = integer(GL_DRAW_FRAMEBUFFER_BINDING);
    const bool scissor = glIsEnabled(GL_SCISSOR_TEST) != GL_FALSE;
    const bool discard = glIsEnabled(GL_RASTERIZER_DISCARD) != GL_FALSE;
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    // The front and back stencil masks may differ, while glStencilMask below overwrites both, so
    // each is saved and restored on its own.
    const GLint stencilFront = integer(GL_STENCIL_WRITEMASK);
    const GLint stencilBack = integer(GL_STENCIL_BACK_WRITEMASK);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_RASTERIZER_DISCARD);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFFU);
    // A new framebuffer draws to its first colour attachment by default. That is switched off when
    // there will be no colour image.
    if (attachment != GL_COLOR_ATTACHMENT0) {
        const GLenum none = GL_NONE;
        glDrawBuffers(1, &none);
    }
    // eachImage attaches one image at a time to the temporary framebuffer and calls the given
    // function after each. The function clears whatever is attached at that moment.
    eachImage(attachment, [&] {
        // This is how formats that cannot be rendered into are skipped without raising an error on
        // the clear.
        if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            return;
        }
        const GLint ints[4] = {0, 0, 0, 0};
        const GLuint uints[4] = {0, 0, 0, 0};
        const GLfloat floats[4] = {0, 0, 0, 0};
        const GLfloat far = 1;
        // Combined images are cleared in one call, to depth 1 and stencil 0. The order of the
        // tests does not matter, since a format falls into at most one of the groups, and colour
        // that is not integer takes the last branch.
        if (depthStencil) {
            glClearBufferfi(GL_DEPTH_STENCIL, 0, 1, 0);
        } else if (depth) {
            glClearBufferfv(GL_DEPTH, 0, &far);
        } else if (stencil) {
            glClearBufferiv(GL_STENCIL, 0, ints);
        } else if (isSigned) {
            glClearBufferiv(GL_COLOR, 0, ints);
        } else if (isUnsigned) {
            glClearBufferuiv(GL_COLOR, 0, uints);
        } else {
            glClearBufferfv(GL_COLOR, 0, floats);
        }
    });
    glStencilMaskSeparate(GL_FRONT, static_cast<GLuint>(stencilFront));
    glStencilMaskSeparate(GL_BACK, static_cast<GLuint>(stencilBack));
    glDepthMask(depthMask);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    if (discard) {
        glEnable(GL_RASTERIZER_DISCARD);
    }
    if (scissor) {
        glEnable(GL_SCISSOR_TEST);
    }
    // The previous framebuffer is bound again before the temporary one is deleted, because
    // deleting a bound framebuffer resets the binding to 0.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
    glDeleteFramebuffers(1, &framebuffer);
}

void AngleDispatch::clearNewRenderbuffer(unsigned int internalFormat) {
    // Works on the renderbuffer currently bound, so it must run before the binding changes.
    const auto renderbuffer = static_cast<GLuint>(integer(GL_RENDERBUFFER_BINDING));
    clearNewImages(internalFormat, [&](unsigned int attachment, const std::function<void()>& clear) {
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, attachment, GL_RENDERBUFFER, renderbuffer);
        clear();
    });
}

void AngleDispatch::clearNewStorage(unsigned int target, unsigned int internalFormat, int levels, int depth) {
    const GLenum binding = textureBinding(target);
    const auto texture = static_cast<GLuint>(integer(binding));
    clearNewImages(internalFormat, [&](unsigned int attachment, const std::function<void()>& clear) {
        // A single temporary framebuffer serves the whole storage, with each image attached in
        // place of the one before. A cube map with 3 levels is cleared in 18 steps.
        for (int level = 0; level < levels; ++level) {
            if (target == GL_TEXTURE_2D || target == GL_TEXTURE_CUBE_MAP) {
                const GLenum first = target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP_POSITIVE_X;
                const GLenum last = target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
                for (GLenum face = first; face <= last; ++face) {
                    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, face, texture, level);
                    clear();
                }
                continue;
            }
            // A 3D texture of depth 8 has 2 slices left at level 2, while an array of 8 layers has
            // 8 at each level. Attaching a slice beyond the real depth would be an error.
            const int layers = target == GL_TEXTURE_3D ? std::max(depth >> level, 1) : depth;
            for (int layer = 0; layer < layers; ++layer) {
                glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, attachment, texture, level, layer);
                clear();
            }
        }
    });
}

// Float renderbuffers need float colour buffers switched on.
bool AngleDispatch::floatRenderbufferRefused(unsigned int internalFormat) {
    static constexpr unsigned int kFloat[] = {GL_R16F, GL_RG16F, GL_RGBA16F, GL_R32F, GL_RG32F, GL_RGBA32F, GL_R11F_G11F_B10F};
    // Formats outside the list pass whether or not the extension is on. A refusal records
    // INVALID_ENUM here, so callers just return.
    if (std::find(std::begin(kFloat), std::end(kFloat), internalFormat) == std::end(kFloat) ||
        extensionEnabled("GL_EXT_color_buffer_float")) {
        return false;
    }
    recordError(kInvalidEnum);
    return true;
}

bool AngleDispatch::renderbufferAdmits(unsigned int internalFormat, int width, int height, int samples) {
    const Object* renderbuffer = boundObject(Kind::Renderbuffer, GL_RENDERBUFFER_BINDING);
    if (renderbuffer == nullptr || width <= 0 || height <= 0 || samples < 0) {
        return true; // GL's own checks answer
    }
    LevelDescriptor descriptor = accountedFormat(internalFormat, 0);
    descriptor.width = static_cast<std::uint32_t>(width);
    descriptor.height = static_cast<std::uint32_t>(height);
    // The estimate uses the requested sample count, with 0 counted as one sample.
    // accountRenderbuffer later replaces it with the count GL really allocated.
    descriptor.sampleCount = static_cast<std::uint32_t>(std::max(samples, 1));
    std::uint64_t replaced = 0;
    for (const auto& [key, count] : renderbuffer->levelBytes) {
        replaced += count;
    }
    return budgetAdmits(levelAllocationBytes(descriptor), replaced);
}

void AngleDispatch::renderbufferStorage(unsigned int target, unsigned int internalFormat, int width, int height) {
    current();
    drainErrors();
    // The format test comes first, so a refused float format is answered with INVALID_ENUM even
    // when the size would also break the budget.
    if (floatRenderbufferRefused(internalFormat) || !renderbufferAdmits(internalFormat, width, height, 1)) {
        return;
    }
    // GL_DEPTH_STENCIL is an unsized format that GL does not accept as renderbuffer storage, so a
    // sized one is substituted. The original value goes to accountRenderbuffer, which remembers it
    // for later queries.
    glRenderbufferStorage(target, internalFormat == GL_DEPTH_STENCIL ? GL_DEPTH24_STENCIL8 : internalFormat, width, height);
    if (!drainErrors()) {
        accountRenderbuffer(internalFormat);
        settleMemoryCharge();
        clearNewRenderbuffer(internalFormat);
    }
}

void AngleDispatch::renderbufferStorageMultisample(unsigned int target, int samples, unsigned int internalFormat,
                                                   int width, int height) {
    current();
    drainErrors();
    // The unsized depth-stencil format is allowed only without multisampling. With samples at 0 it
    // is mapped to the sized format below, as in renderbufferStorage.
    if (internalFormat == GL_DEPTH_STENCIL && samples > 0) {
        recordError(kInvalidOperation);
        return;
    }
    if (floatRenderbufferRefused(internalFormat) || !renderbufferAdmits(internalFormat, width, height, samples)) {
        return;
    }
    glRenderbufferStorageMultisample(target, samples, internalFormat == GL_DEPTH_STENCIL ? GL_DEPTH24_STENCIL8 : internalFormat,
                                     width, height);
    if (!drainErrors()) {
        accountRenderbuffer(internalFormat);
        settleMemoryCharge();
        clearNewRenderbuffer(internalFormat);
    }
}

generated::GlesValue AngleDispatch::getRenderbufferParameter(unsigned int target, unsigned int pname) {
    current();
    // Both ranges depend on the GL values being consecutive: width, height and internal format in
    // the first, the six channel sizes in the second.
    const bool accepted = pname == GL_RENDERBUFFER_SAMPLES || (pname >= GL_RENDERBUFFER_WIDTH && pname <= GL_RENDERBUFFER_INTERNAL_FORMAT) ||
                          (pname >= GL_RENDERBUFFER_RED_SIZE && pname <= GL_RENDERBUFFER_STENCIL_SIZE);
    if (!accepted) {
        recordError(kInvalidEnum);
        return {};
    }
    drainErrors();
    GLint value = 0;
    glGetRenderbufferParameteriv(target, pname, &value);
    if (drainErrors()) {
        return {};
    }
    // A depth-stencil renderbuffer reads back as the format it was asked for.
    const Object* renderbuffer = boundObject(Kind::Renderbuffer, GL_RENDERBUFFER_BINDING);
    if (pname == GL_RENDERBUFFER_INTERNAL_FORMAT && renderbuffer != nullptr && renderbuffer->requestedFormat == GL_DEPTH_STENCIL) {
        return static_cast<double>(GL_DEPTH_STENCIL);
    }
    return static_cast<double>(value);
}

generated::GlesValue AngleDispatch::getInternalformatParameter(unsigned int target, unsigned int internalFormat,
                                                               unsigned int pname) {
    static constexpr unsigned int kFormats[] = {
        0x1907, 0x1908, 0x8051, 0x8056, 0x8057, 0x8058, 0x8059, 0x8D62, 0x8C41, 0x8C43, 0x906F, 0x8229, 0x822B,
        0x822D, 0x822E, 0x822F, 0x8230, 0x8231, 0x8232, 0x8233, 0x8234, 0x8235, 0x8236, 0x8237, 0x8238, 0x8239,
        0x823A, 0x823B, 0x823C, 0x8814, 0x8815, 0x881A, 0x881B, 0x8C3A, 0x8C3D, 0x8D70, 0x8D71, 0x8D76, 0x8D77,
        0x8D7C, 0x8D7D, 0x8D82, 0x8D83, 0x8D88, 0x8D89, 0x8D8E, 0x8D8F, 0x8F94, 0x8F95, 0x8F96, 0x8F97, 0x81A5,
        0x81A6, 0x84F9, 0x88F0, 0x8CAC, 0x8CAD, 0x8D48};
    static constexpr unsigned int kNorm16[] = {0x8054, 0x805B, 0x822A, 0x822C, 0x8F98, 0x8F99, 0x8F9A, 0x8F9B};
    current();
    drainErrors();
    // The second list counts only while the 16-bit normalised extension is on. Otherwise those
    // formats are INVALID_ENUM, like an unknown one.
    const bool listed = std::find(std::begin(kFormats), std::end(kFormats), internalFormat) != std::end(kFormats) ||
                        (std::find(std::begin(kNorm16), std::end(kNorm16), internalFormat) != std::end(kNorm16) &&
                         extensionEnabled("GL_EXT_texture_norm16"));
    if (pname != GL_SAMPLES || !listed) {
        recordError(kInvalidEnum);
        return {};
    }
    GLint n = 0;
    // The number of sample counts is asked first to size the vector. A format without
    // multisampling gives an empty list, which is a valid answer and differs from the null
    // returned on an error.
    glGetInternalformativ(target, internalFormat, GL_NUM_SAMPLE_COUNTS, 1, &n);
    if (drainErrors()) {
        return {};
    }
    std::vector<int> samples(static_cast<std::size_t>(std::max(n, 0)));
    if (!samples.empty()) {
        glGetInternalformativ(target, internalFormat, GL_SAMPLES, n, samples.data());
    }
    if (drainErrors()) {
        return {};
    }
    return samples;
}

// Framebuffers.

namespace {
// GL_FRAMEBUFFER resolves to the draw binding, as in GL itself. Other values land there as well,
// so callers test the target with framebufferTarget or attachTarget.
GLenum framebufferBinding(unsigned int target) {
    return target == GL_READ_FRAMEBUFFER ? GL_READ_FRAMEBUFFER_BINDING : GL_DRAW_FRAMEBUFFER_BINDING;
}
bool framebufferTarget(unsigned int target) {
    return target == GL_READ_FRAMEBUFFER || target == GL_DRAW_FRAMEBUFFER || target == GL_FRAMEBUFFER;
}
} // namespace

bool AngleDispatch::attachTarget(unsigned int target, unsigned int attachment) {
    if (!framebufferTarget(target)) {
        return false;
    }
    if (attachment == GL_DEPTH_ATTACHMENT || attachment == GL_STENCIL_ATTACHMENT || attachment == GL_DEPTH_STENCIL_ATTACHMENT) {
        return true;
    }
    // The limit is exclusive: with 8 colour attachments, points 0 to 7 are accepted.
    return attachment >= GL_COLOR_ATTACHMENT0 &&
           attachment < GL_COLOR_ATTACHMENT0 + static_cast<unsigned int>(integer(GL_MAX_COLOR_ATTACHMENTS));
}

// Common path of the three attach calls: check the points, refuse the drawing buffer, turn the
// script's id into a GL name, run attach with it, and remember the id on success.
void AngleDispatch::attachImage(unsigned int target, unsigned int attachment, unsigned int id, Kind kind, auto&& attach) {
    current();
    if (!attachTarget(target, attachment)) {
        recordError(kInvalidEnum);
        return;
    }
    const GLenum binding = framebufferBinding(target);
    // The drawing buffer may be a real framebuffer object in the GL below, which would accept a
    // new attachment, so the script is stopped here from changing it.
    if (static_cast<GLuint>(integer(binding)) == session_->defaultFramebuffer()) {
        recordError(kInvalidOperation);
        return;
    }
    drainErrors();
    GLuint name = 0;
    // An id of 0 skips the lookup and detaches, as name 0 does in GL. Any other id must name a
    // live object of the expected kind.
    if (id != 0) {
        const Object* image = liveObject(id, kind);
        if (image == nullptr) {
            recordError(kInvalidOperation);
            return;
        }
        name = static_cast<GLuint>(image->glName);
    }
    attach(name);
    if (drainErrors()) {
        return;
    }
    if (Object* framebuffer = boundObject(Kind::Framebuffer, binding)) {
        // A combined attachment is remembered under both points. getFramebufferAttachmentParameter
        // compares the two entries, and a later change to just one of them then shows up as a
        // mismatch.
        if (attachment == GL_DEPTH_STENCIL_ATTACHMENT) {
            rememberReference(*framebuffer, GL_DEPTH_ATTACHMENT, id);
            rememberReference(*framebuffer, GL_STENCIL_ATTACHMENT, id);
        } else {
            rememberReference(*framebuffer, attachment, id);
        }
    }
}

void AngleDispatch::framebufferTexture2D(unsigned int target, unsigned int attachment, unsigned int textarget,
                                         unsigned int texture, int level) {
    attachImage(target, attachment, texture, Kind::Texture,
                [&](GLuint name) { glFramebufferTexture2D(target, attachment, textarget, name, level); });
}

void AngleDispatch::framebufferTextureLayer(unsigned int target, unsigned int attachment, unsigned int texture, int level,
                                            int layer) {
    attachImage(target, attachment, texture, Kind::Texture,
                [&](GLuint name) { glFramebufferTextureLayer(target, attachment, name, level, layer); });
}

void AngleDispatch::framebufferRenderbuffer(unsigned int target, unsigned int attachment, unsigned int renderbufferTarget,
                                            unsigned int renderbuffer) {
    attachImage(target, attachment, renderbuffer, Kind::Renderbuffer,
                [&](GLuint name) { glFramebufferRenderbuffer(target, attachment, renderbufferTarget, name); });
}

generated::GlesValue AngleDispatch::getFramebufferAttachmentParameter(unsigned int target, unsigned int attachment,
                                                                      unsigned int pname) {
    current();
    drainErrors();
    if (!framebufferTarget(target)) {
        recordError(kInvalidEnum);
        return {};
    }
    const GLenum binding = framebufferBinding(target);
    const GLuint drawingBuffer = session_->defaultFramebuffer();
    // Returns false if the query raised a GL error, in which case the value is not used. value is
    // zeroed first, so it never carries over an earlier answer.
    const auto read = [&](GLenum point, GLenum p, GLint& value) {
        value = 0;
        glGetFramebufferAttachmentParameteriv(target, point, p, &value);
        return !drainErrors();
    };
    GLint value = 0;
    if (static_cast<GLuint>(integer(binding)) == drawingBuffer) {
        // The drawing buffer is addressed as back, depth and stencil rather than by attachment
        // points, and it has no object name to report.
        if ((attachment != GL_BACK && attachment != GL_DEPTH && attachment != GL_STENCIL) ||
            pname == GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME) {
            recordError(kInvalidEnum);
            return {};
        }
        const GlContextAttributes& attributes = session_->attributes();
        if (pname == GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE) {
            // Answered from the context's attributes, so the script sees the buffers it asked for
            // and not how they are stored in the GL below. Colour is always present.
            const bool present = attachment == GL_BACK || (attachment == GL_DEPTH ? attributes.depth : attributes.stencil);
            return static_cast<double>(present ? GL_FRAMEBUFFER_DEFAULT : GL_NONE);
        }
        GLenum point = attachment;
        // When the drawing buffer is an object of its own, GL expects attachment points, so the
        // default framebuffer's names are translated before the query.
        if (drawingBuffer != 0) {
            point = attachment == GL_BACK ? GL_COLOR_ATTACHMENT0 : attachment == GL_DEPTH ? GL_DEPTH_ATTACHMENT : GL_STENCIL_ATTACHMENT;
        }
        if (!read(point, pname, value)) {
            return {};
        }
        return static_cast<double>(value);
    }
    if (!attachTarget(target, attachment)) {
        recordError(kInvalidEnum);
        return {};
    }
    Object* framebuffer = boundObject(Kind::Framebuffer, binding);
    GLenum point = attachment;
    // The object of a combined attachment has a single answer only if depth and stencil hold the
    // same image. Both points are compared, and the query then goes on with the depth point
    // standing for the two.
    if (attachment == GL_DEPTH_STENCIL_ATTACHMENT && pname == GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME) {
        GLint depthName = 0;
        GLint stencilName = 0;
        GLint depthType = 0;
        GLint stencilType = 0;
        if (!read(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, depthName) ||
            !read(GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, stencilName) ||
            !read(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, depthType) ||
            !read(GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, stencilType)) {
            return {};
        }
        if (framebuffer != nullptr) {
            const auto& refs = framebuffer->references;
            const auto d = refs.find(GL_DEPTH_ATTACHMENT);
            const auto s = refs.find(GL_STENCIL_ATTACHMENT);
            // The remembered ids are compared before the GL names, so two different objects are
            // told apart by what the script attached.
            if (d != refs.end() && s != refs.end() && d->second != s->second) {
                recordError(kInvalidOperation);
                return {};
            }
        }
        if (depthName != stencilName || depthType != stencilType) {
            recordError(kInvalidOperation);
            return {};
        }
        point = GL_DEPTH_ATTACHMENT;
    }
    GLint type = 0;
    if (!read(point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, type)) {
        return {};
    }
    // With nothing attached, the type query answers 0, the name query answers null without an
    // error, and any other parameter is INVALID_OPERATION.
    if (type == GL_NONE) {
        if (pname == GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE) {
            return 0.0;
        }
        if (pname != GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME) {
            recordError(kInvalidOperation);
        }
        return {};
    }
    if (!read(point, pname, value)) {
        return {};
    }
    if (pname != GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME) {
        return static_cast<double>(value);
    }
    if (framebuffer != nullptr) {
        // The id stored when the image was attached is preferred over the GL name, so the script
        // gets back the object it passed in. A stored 0 means that it was detached and answers
        // null.
        if (const auto slot = framebuffer->references.find(point); slot != framebuffer->references.end()) {
            if (slot->second == 0) {
                return {};
            }
            return generated::ObjectHandle{type == GL_TEXTURE ? "WebGLTexture" : "WebGLRenderbuffer", slot->second};
        }
    }
    // Reached only when no reference was remembered for the point. The object is then found from
    // its GL name.
    if (type == GL_TEXTURE) {
        return handle(static_cast<unsigned int>(value), Kind::Texture, "WebGLTexture", true);
    }
    if (type == GL_RENDERBUFFER) {
        return handle(static_cast<unsigned int>(value), Kind::Renderbuffer, "WebGLRenderbuffer", true);
    }
    return {};
}

unsigned int AngleDispatch::checkFramebufferStatus(unsigned int target) {
    current();
    // The dispatcher's own completeness test comes before GL's, so a framebuffer it rejects is
    // reported as incomplete even if the driver would accept it. An invalid target goes straight
    // to GL for its error.
    if (framebufferTarget(target) && framebufferIncomplete(framebufferBinding(target))) {
        return GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
    }
    return glCheckFramebufferStatus(target);
}

void AngleDispatch::readBuffer(unsigned int src) {
    current();
    const GLuint drawingBuffer = session_->defaultFramebuffer();
    // The script names the drawing buffer's colour as GL_BACK, but if the buffer is a framebuffer
    // object its colour sits at attachment 0. With a framebuffer of the script's own bound,
    // GL_BACK is passed on unchanged and GL decides.
    if (src == GL_BACK && drawingBuffer != 0 && static_cast<GLuint>(integer(GL_READ_FRAMEBUFFER_BINDING)) == drawingBuffer) {
        src = GL_COLOR_ATTACHMENT0;
    }
    glReadBuffer(src);
}

void AngleDispatch::invalidateFramebuffer(unsigned int target, std::vector<std::uint32_t> attachments) {
    current();
    // The count is passed to GL as a signed 32-bit integer, so a longer list would turn negative
    // or be cut short in the cast.
    if (attachments.size() > static_cast<std::size_t>(std::numeric_limits<GLsizei>::max())) {
        validationError(kInvalidValue);
    }
    glInvalidateFramebuffer(target, static_cast<GLsizei>(attachments.size()), attachments.data());
}

void AngleDispatch::invalidateSubFramebuffer(unsigned int target, std::vector<std::uint32_t> attachments, int x, int y, int width,
                                             int height) {
    current();
    if (attachments.size() > static_cast<std::size_t>(std::numeric_limits<GLsizei>::max())) {
        validationError(kInvalidValue);
    }
    glInvalidateSubFramebuffer(target, static_cast<GLsizei>(attachments.size()), attachments.data(), x, y, width, height);
}

void AngleDispatch::drawingBufferStorage(unsigned int sizedFormat, unsigned int width, unsigned int height) {
    current();
    drainErrors();
    // The checks run in a fixed order that decides which error is seen: the alpha attribute first,
    // then the format, then the size. Nothing about the drawing buffer changes until the session
    // is called.
    if (!session_->attributes().alpha) {
        recordError(kInvalidOperation);
        return;
    }
    const bool accepted = sizedFormat == GL_RGBA8 || sizedFormat == GL_SRGB8_ALPHA8 ||
                          (sizedFormat == GL_RGBA16F && extensionEnabled("GL_EXT_color_buffer_float"));
    if (!accepted) {
        recordError(kInvalidEnum);
        return;
    }
    const auto largest = static_cast<unsigned int>(integer(GL_MAX_RENDERBUFFER_SIZE));
    if (width > largest || height > largest) {
        recordError(kInvalidValue);
        return;
    }
    // The session returns 0 on success and a GL error code otherwise, which is passed on to the
    // script as it stands.
    if (const std::uint32_t code = session_->drawingBufferStorage(sizedFormat, width, height); code != 0) {
        recordError(code);
    }
}

// Reads, copies and blits.

namespace {

// While it lives, an antialiased drawing buffer bound for reading reads through a resolved copy.
class ReadDefaultTarget {
public:
    // Multisampled framebuffers cannot be read directly with glReadPixels or the copy calls. The
    // constructor resolves the image by a blit into a temporary renderbuffer and leaves that bound
    // for reading.
    explicit ReadDefaultTarget(GuestGlSession& session) : previous_(static_cast<GLuint>(integer(GL_READ_FRAMEBUFFER_BINDING))) {
        const GLuint drawingBuffer = session.defaultFramebuffer();
        const GLsizei width = static_cast<GLsizei>(session.drawingBufferWidth());
        const GLsizei height = static_cast<GLsizei>(session.drawingBufferHeight());
        // In all of these cases nothing is created and framebuffer_ stays 0, which tells the
        // destructor to do nothing. A read buffer of GL_NONE is left alone so that the read itself
        // fails as it should.
        if (drawingBuffer == 0 || previous_ != drawingBuffer || !session.attributes().antialias || width == 0 ||
            height == 0 || integer(GL_READ_BUFFER) == GL_NONE) {
            return;
        }
        const GLint draw = integer(GL_DRAW_FRAMEBUFFER_BINDING);
        const GLint renderbuffer = integer(GL_RENDERBUFFER_BINDING);
        const bool scissor = glIsEnabled(GL_SCISSOR_TEST) != GL_FALSE;
        glGenFramebuffers(1, &framebuffer_);
        glGenRenderbuffers(1, &renderbuffer_);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
        glRenderbufferStorage(GL_RENDERBUFFER, session.drawingBufferFormat(), width, height);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer_);
        // The scissor test limits blits too, so it is switched off to make the copy cover the
        // whole buffer. The read binding still points at the drawing buffer here, which is what
        // makes it the source.
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (scissor) {
            glEnable(GL_SCISSOR_TEST);
        }
        glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbuffer));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
        // The draw framebuffer and renderbuffer bindings are back to the script's by now. Only the
        // read binding stays changed, until the destructor.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    }
    ~ReadDefaultTarget() {
        if (framebuffer_ != 0) {
            // The old binding is restored before the temporary objects are deleted, and this also
            // happens when a validation error is thrown during the read.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, previous_);
            glDeleteFramebuffers(1, &framebuffer_);
            glDeleteRenderbuffers(1, &renderbuffer_);
        }
    }
    ReadDefaultTarget(const ReadDefaultTarget&) = delete;
    ReadDefaultTarget& operator=(const ReadDefaultTarget&) = delete;

private:
    GLuint previous_ = 0;
    GLuint framebuffer_ = 0;
    GLuint renderbuffer_ = 0;
};

} // namespace

// Records the error itself, so that the read and copy methods can return at once when it answers
// true.
bool AngleDispatch::readTargetIncomplete() {
    if (framebufferIncomplete(GL_READ_FRAMEBUFFER_BINDING)) {
        recordError(kInvalidFramebufferOperation);
        return true;
    }
    return false;
}

void AngleDispatch::readPixels_0(int x, int y, int width, int height, unsigned int format, unsigned int type,
                                 BufferView dstData) {
    readPixels_2(x, y, width, height, format, type, dstData, 0);
}

void AngleDispatch::readPixels_2(int x, int y, int width, int height, unsigned int format, unsigned int type,
                                 BufferView dstData, unsigned long dstOffset) {
    current();
    if (readTargetIncomplete()) {
        return;
    }
    ReadDefaultTarget target(*session_);
    requireCpuMemory(integer(GL_PIXEL_PACK_BUFFER_BINDING) != 0);
    const std::span<std::byte> span = bytes(dstData, dstOffset, 0);
    // Must come before the size test: pixelBytes works in unsigned numbers and would answer a
    // negative size with its own error.
    if (width < 0 || height < 0) {
        validationError(kInvalidValue);
    }
    // The destination has to hold the full footprint under the pack parameters, skipped rows and
    // pixels included. An empty rectangle needs no room, so any view will do.
    if (width != 0 && height != 0 && span.size() < pixelBytes(width, height, 1, format, type, true, false)) {
        validationError(kInvalidOperation);
    }
    if (rectanglePastInt32(x, y, width, height)) {
        validationError(kInvalidOperation);
    }
    // The read below waits for the GPU, so the session finishes the outstanding work first, as it
    // does before the map in getBufferSubData.
    session_->finish();
    glReadPixels(x, y, width, height, format, type, span.data());
}

void AngleDispatch::readPixels_1(int x, int y, int width, int height, unsigned int format, unsigned int type,
                                 std::int64_t offset) {
    current();
    if (readTargetIncomplete()) {
        return;
    }
    ReadDefaultTarget target(*session_);
    // Here the destination is the bound pixel pack buffer, and the checked offset is passed to GL
    // in place of a pointer.
    const std::int64_t at = bufferOffset(offset, GL_PIXEL_PACK_BUFFER_BINDING);
    // Negative sizes are left for GL to refuse, and the range test runs only on a valid rectangle.
    if (width >= 0 && height >= 0 && rectanglePastInt32(x, y, width, height)) {
        validationError(kInvalidOperation);
    }
    session_->finish();
    glReadPixels(x, y, width, height, format, type, reinterpret_cast<void*>(static_cast<std::uintptr_t>(at)));
}

// The image a read would come from: the read framebuffer's read buffer, its size when known.
AngleDispatch::ReadSource AngleDispatch::readSource() {
    ReadSource source;
    const auto framebuffer = static_cast<GLuint>(integer(GL_READ_FRAMEBUFFER_BINDING));
    // For the drawing buffer only the size is filled in. The texture field keeps its default, as
    // the script has no texture that could be the same image.
    if (framebuffer == session_->defaultFramebuffer()) {
        source.width = static_cast<int>(session_->drawingBufferWidth());
        source.height = static_cast<int>(session_->drawingBufferHeight());
        return source;
    }
    const GLint buffer = integer(GL_READ_BUFFER);
    if (framebuffer == 0 || buffer == GL_NONE) {
        return source;
    }
    GLint type = 0;
    GLint name = 0;
    glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, buffer, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, buffer, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    if (type == GL_RENDERBUFFER) {
        // The size can only be asked of a bound renderbuffer, so the script's binding is swapped
        // for a moment and put back.
        const GLint previous = integer(GL_RENDERBUFFER_BINDING);
        glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(name));
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &source.width);
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &source.height);
        glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previous));
        return source;
    }
    if (type != GL_TEXTURE) {
        return source;
    }
    GLint face = 0;
    glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, buffer, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, &source.level);
    glGetFramebufferAttachmentParameteriv(GL_READ_FRAMEBUFFER, buffer, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE, &face);
    // The texture, face and level are filled in before the lookup, so refuseCopyIntoSource can
    // still do its comparison when the size turns out to be unknown.
    source.texture = static_cast<GLuint>(name);
    source.face = static_cast<unsigned int>(face);
    const auto found = objectIds_.find({Kind::Texture, static_cast<std::uint64_t>(name)});
    if (found == objectIds_.end()) {
        return source;
    }
    // A level of its own, or the level of a whole storage.
    for (const auto& [key, d] : objects_.at(found->second).levelDescriptors) {
        // Face is 0 for a texture that is not a cube map. A cube storage is recorded once under
        // GL_TEXTURE_CUBE_MAP, so that key matches whichever face is attached.
        const bool sameFace = face == 0 || key.first == static_cast<unsigned int>(face) || key.first == GL_TEXTURE_CUBE_MAP;
        if (sameFace && (key.second == source.level || (key.second == 0 && d.mipLevelCount > 1))) {
            // A level with its own descriptor is used as it stands. Otherwise the size is derived
            // from the level 0 entry of a storage: at 256 wide, level 2 gives 256 >> 2 = 64. The
            // search goes on after such a match and stops at an exact one.
            const int shift = key.second == source.level ? 0 : source.level;
            source.width = std::max(static_cast<int>(d.width >> shift), 1);
            source.height = std::max(static_cast<int>(d.height >> shift), 1);
            if (key.second == source.level) {
                break;
            }
        }
    }
    return source;
}

// Copying from the very image the copy writes is a feedback loop, which WebGL refuses.
void AngleDispatch::refuseCopyIntoSource(unsigned int target, int level, const ReadSource& source) {
    const GLenum binding = textureBinding(target);
    // Only the same texture at the same level can be a loop. Copying from one level of a texture
    // to another is let through.
    if (source.texture == 0 || binding == 0 || source.level != level) {
        return;
    }
    const bool face = target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
    // For cube maps the face must match as well, so a copy from one face to another of the same
    // cube is allowed. For other targets the texture and level decide.
    if (static_cast<GLuint>(integer(binding)) == source.texture && (!face || source.face == target)) {
        validationError(kInvalidOperation);
    }
}

void AngleDispatch::copyTexImage2D(unsigned int target, int level, unsigned int internalFormat, int x, int y, int width,
                                   int height, int border) {
    static constexpr unsigned int kFloat[] = {GL_R16F, GL_RG16F, GL_RGB16F, GL_RGBA16F, GL_R32F, GL_RG32F,
                                              GL_RGB32F, GL_RGBA32F, GL_R11F_G11F_B10F, GL_RGB9_E5};
    current();
    if (std::find(std::begin(kFloat), std::end(kFloat), internalFormat) != std::end(kFloat)) {
        validationError(kInvalidEnum);
    }
    if (readTargetIncomplete()) {
        return;
    }
    // This must come before the bounds further down, as x + width and y + height are computed
    // there in plain ints.
    if (rectanglePastInt32(x, y, width, height)) {
        validationError(kInvalidValue);
    }
    // The source is described while the script's own framebuffer is still bound for reading.
    // ReadDefaultTarget below may put a temporary one in its place.
    const ReadSource source = readSource();
    refuseCopyIntoSource(target, level, source);
    // The level is charged as if it held unsigned bytes, and the same type is passed to
    // accountTexture after the copy, so the test and the record agree.
    if (!textureAdmits(target, level, internalFormat, width, height, 1, 1, GL_UNSIGNED_BYTE, false)) {
        return;
    }
    ReadDefaultTarget read(*session_);
    drainErrors();
    glCopyTexImage2D(target, level, internalFormat, x, y, width, height, border);
    if (drainErrors() || level < 0 || width < 0 || height < 0) {
        return;
    }
    accountTexture(target, level, internalFormat, width, height, 1, 1, GL_UNSIGNED_BYTE);
    // Texels copied from outside the framebuffer read as zeros: the level is cleared and the part
    // inside copied again.
    const int x0 = std::max(x, 0);
    const int y0 = std::max(y, 0);
    // The copied rectangle clipped to the source. With x = -2, a width of 8 and a source 4 wide,
    // x0 is 0 and x1 is min(6, 4) = 4.
    const int x1 = std::min(x + width, source.width);
    const int y1 = std::min(y + height, source.height);
    // Nothing more is needed when the rectangle lies inside the source. If the source's size is
    // unknown, the part outside cannot be worked out and the level stays as GL wrote it.
    if (source.width <= 0 || (x >= 0 && y >= 0 && x + width <= source.width && y + height <= source.height)) {
        return;
    }
    const auto texture = static_cast<GLuint>(integer(textureBinding(target)));
    // Clears the entire level, including texels the first copy got right, and that is why the
    // inner part is copied again afterwards. The clear changes just the draw framebuffer, so the
    // second copy still reads from the same source.
    clearNewImages(internalFormat, [&](unsigned int attachment, const std::function<void()>& clear) {
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, target, texture, level);
        clear();
    });
    // The destination shifts by the part cut off on the left and bottom: in the example with x =
    // -2, four columns land at offset 0 - (-2) = 2. A rectangle wholly outside the source skips
    // the copy and leaves the level at zeros.
    if (x1 > x0 && y1 > y0) {
        glCopyTexSubImage2D(target, level, x0 - x, y0 - y, x0, y0, x1 - x0, y1 - y0);
    }
}

void AngleDispatch::copyTexSubImage2D(unsigned int target, int level, int xoffset, int yoffset, int x, int y, int width,
                                      int height) {
    current();
    if (readTargetIncomplete()) {
        return;
    }
    if (rectanglePastInt32(x, y, width, height)) {
        validationError(kInvalidValue);
    }
    // Checked with the script's framebuffer still bound, before ReadDefaultTarget can replace it.
    // No accounting follows, since the copy writes into a level that already exists.
    refuseCopyIntoSource(target, level, readSource());
    ReadDefaultTarget read(*session_);
    glCopyTexSubImage2D(target, level, fittingOffset(xoffset, width), fittingOffset(yoffset, height), x, y,
                        width, height);
}

void AngleDispatch::copyTexSubImage3D(unsigned int target, int level, int xoffset, int yoffset, int zoffset, int x, int y,
                                      int width, int height) {
    current();
    if (readTargetIncomplete()) {
        return;
    }
    if (rectanglePastInt32(x, y, width, height)) {
        validationError(kInvalidValue);
    }
    // Lives until the end of the method, so the copy below reads the resolved image and the
    // script's read binding returns afterwards.
    ReadDefaultTarget read(*session_);
    // The copy writes one layer: its z offset and that layer are summed as x and y are.
    glCopyTexSubImage3D(target, level, fittingOffset(xoffset, width), fittingOffset(yoffset, height),
                        fittingOffset(zoffset, 1), x, y, width, height);
}

void AngleDispatch::blitFramebuffer(int srcX0, int srcY0, int srcX1, int srcY1, int dstX0, int dstY0, int dstX1, int dstY1,
                                    unsigned int mask, unsigned int filter) {
    current();
    if (readTargetIncomplete()) {
        return;
    }
    // A blit uses both framebuffers, so the draw side gets the same test as the read side, and
    // either failure is recorded without a GL call.
    if (framebufferIncomplete(GL_DRAW_FRAMEBUFFER_BINDING)) {
        recordError(kInvalidFramebufferOperation);
        return;
    }
    // Marked for each blit that passes the checks, whichever framebuffer is bound for drawing. A
    // blit into the script's own framebuffer therefore marks the drawing buffer too.
    session_->markDrawingBufferDirty();
    glBlitFramebuffer(srcX0, srcY0, srcX1, srcY1, dstX0, dstY0, dstX1, dstY1, mask, filter);
}

} // namespace tovarin::webgl
