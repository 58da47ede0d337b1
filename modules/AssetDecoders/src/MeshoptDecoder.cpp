// The `meshopt` group: meshoptimizer vertex and index codecs with the glTF extension's modes and
// filters. Every argument is checked before the library sees it.

#include "AssetDecodersDetail.h"
#include "MeshoptDecoderDetail.h"

#include "tovarin/js_runtime/Promise.h"
#include "tovarin/js_runtime/Realm.h"

#include <meshoptimizer.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tovarin::asset_decoders::detail {

using js_runtime::CallFrame;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::ValueKind;

namespace {

// This is 2^53 - 1, the top of the range in which a double holds each integer exactly.
// requireLength uses it as its upper limit.
constexpr std::uint64_t kMaxSafeInteger = 9007199254740991ull;

// The codec versions the linked library decodes: it has no query of its own before 0.23.
#if MESHOPTIMIZER_VERSION >= 230
#define TOVARIN_MESHOPT_HAS_VERSION_QUERY 1
#endif
// Both constants are counts, not highest versions: decodeInto tests `version < count`, so with a
// count of 2 the versions 0 and 1 pass. They matter only when the library's own version query is
// not compiled in.
constexpr int kVertexCodecVersions = 1; // 0 only
constexpr int kIndexCodecVersions = 2;  // 0 and 1

// Largest output decodeToBuffer allocates: far beyond any mesh buffer, far below what ends the
// process.
constexpr std::uint64_t kMaxDecodedBytes = 1ull << 30;

std::string_view modeWord(Mode mode) {
    switch (mode) {
    case Mode::Attributes: return "ATTRIBUTES";
    case Mode::Triangles: return "TRIANGLES";
    case Mode::Indices: return "INDICES";
    }
    return "ATTRIBUTES";
}

// The value is the upper half of a stream's first byte, left in place rather than shifted down, so
// decodeInto can compare it with `header & 0xF0`. The final 0 matches no known codec.
std::uint8_t modeCodec(Mode mode) {
    switch (mode) {
    case Mode::Attributes: return 0xA0;
    case Mode::Triangles: return 0xE0;
    case Mode::Indices: return 0xD0;
    }
    return 0;
}

// Separates a valid stream of the wrong kind, reported as CODEC_MISMATCH, from data that is no
// meshoptimizer stream at all, reported as MALFORMED_HEADER.
bool isKnownCodec(std::uint8_t codec) { return codec == 0xA0 || codec == 0xE0 || codec == 0xD0; }

bool isObjectLike(ValueKind kind) { return kind == ValueKind::ArrayBuffer || kind == ValueKind::Object; }

// A larger target is accepted. makeSyncDecoder calls this with the script's buffer before it
// allocates, and decodeInto calls it again with the memory it will really write to.
void requireTargetRoom(const DecodePlan& plan, std::uint64_t targetLength) {
    if (targetLength < plan.byteLength)
        fail(NativeErrorKind::RangeError, "INVALID_ARGUMENT",
             "the decode target holds " + std::to_string(targetLength) + " bytes but the decode produces " +
                 std::to_string(plan.byteLength));
}

std::string fixedSix(double value) {
    // The largest double prints 309 digits before the point. With a sign, the point, six decimals
    // and the terminator that makes 318 characters, so 400 leaves room for any number script can
    // pass.
    char text[400];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

} // namespace

// Expects the masked header byte such as 0xE0, not a value shifted down to 0x0E.
std::string_view describeCodec(std::uint8_t nibble) {
    switch (nibble) {
    case 0xA0: return "a vertex buffer";
    case 0xE0: return "an index buffer";
    case 0xD0: return "an index sequence";
    default: return "no known meshoptimizer codec";
    }
}

// The result is a bare pointer and length into the script's buffer. It owns nothing and must be
// used up within the same call.
SourceBytes requireSourceBytes(const CallFrame& frame, std::size_t index) {
    if (frame.size() <= index) failInvalidArgument("the encoded source buffer is required");
    const auto value = frame.argument(index);
    if (!isObjectLike(value.kind())) failInvalidArgument("the encoded source must be an ArrayBuffer or a view over one");
    try {
        const auto bytes = value.borrowBytes();
        return {bytes.data, bytes.byteLength};
    } catch (const js_runtime::NativeError& error) {
        failInvalidArgument(std::string("the encoded source cannot be read: ") + error.what());
    }
}

// The match is exact and case-sensitive, and unlike the filter the mode has no default.
Mode requireMode(const CallFrame& frame, std::size_t index) {
    if (frame.size() <= index) failInvalidArgument("a decode mode is required");
    const auto value = frame.argument(index);
    if (value.kind() != ValueKind::String) failInvalidArgument("the decode mode must be a string");
    const std::string word = value.string();
    if (word == "ATTRIBUTES") return Mode::Attributes;
    if (word == "TRIANGLES") return Mode::Triangles;
    if (word == "INDICES") return Mode::Indices;
    failInvalidArgument("unknown decode mode " + word + "; the pinned module knows ATTRIBUTES, TRIANGLES and INDICES");
}

std::uint64_t requireLength(const CallFrame& frame, std::size_t index, std::string_view name) {
    if (frame.size() <= index) failInvalidArgument(std::string(name) + " is required");
    const auto value = frame.argument(index);
    if (value.kind() != ValueKind::Number) failInvalidArgument(std::string(name) + " must be a number");
    const double v = value.number();
    // NaN fails both comparisons and ends in the refusal below. The range is tested before the
    // cast because converting a negative or too large double to an unsigned integer is undefined
    // behaviour.
    if (v >= 0 && v <= static_cast<double>(kMaxSafeInteger)) {
        const auto whole = static_cast<std::uint64_t>(v);
        // Casting back exposes fractions: 2.5 becomes 2, which differs from 2.5 and is refused,
        // while 12.0 comes back unchanged.
        if (static_cast<double>(whole) == v) return whole;
    }
    failInvalidArgument(std::string(name) + " must be a non-negative safe integer, got " + fixedSix(v));
}

// A missing argument, undefined, null, the empty string and NONE all mean no filter. A value of
// another type is an invalid argument, while an unknown name gets the separate code
// UNSUPPORTED_FILTER.
Filter requireFilter(const CallFrame& frame, std::size_t index) {
    if (frame.size() <= index) return Filter::None;
    const auto value = frame.argument(index);
    if (value.kind() == ValueKind::Undefined || value.kind() == ValueKind::Null) return Filter::None;
    if (value.kind() != ValueKind::String) failInvalidArgument("the decode filter must be a string");
    const std::string word = value.string();
    if (word.empty() || word == "NONE") return Filter::None;
    if (word == "OCTAHEDRAL") return Filter::Octahedral;
    if (word == "QUATERNION") return Filter::Quaternion;
    if (word == "EXPONENTIAL") return Filter::Exponential;
    if (word == "COLOR") {
#if MESHOPTIMIZER_VERSION >= 250
        return Filter::Color;
#else
        // The filter arrived with meshoptimizer 0.25; refusing it beats returning undecoded bytes.
        fail(NativeErrorKind::TypeError, "UNSUPPORTED_FILTER",
             "the filter COLOR needs meshoptimizer 0.25, but the linked meshoptimizer (" +
                 std::to_string(MESHOPTIMIZER_VERSION) + ") does not implement it");
#endif
    }
    fail(NativeErrorKind::TypeError, "UNSUPPORTED_FILTER",
         "unknown filter " + word + "; the pinned module knows NONE, OCTAHEDRAL, QUATERNION, EXPONENTIAL and COLOR");
}

// Turns checked arguments into a plan whose combination of mode, filter and sizes the library
// calls can rely on. For example, ATTRIBUTES with 100 elements of 12 bytes gives a byteLength of
// 1200, while TRIANGLES with 100 indices is refused because 100 is no multiple of three.
DecodePlan planDecode(Mode mode, Filter filter, std::uint64_t count, std::uint64_t size) {
    const auto sizeText = std::to_string(size);
    switch (mode) {
    case Mode::Triangles:
        if (count % 3 != 0)
            failInvalidArgument("TRIANGLES needs an index count that is a multiple of three, got " + std::to_string(count));
        if (size != 2 && size != 4) failInvalidArgument("TRIANGLES needs a 2- or 4-byte index size, got " + sizeText);
        if (filter != Filter::None) failInvalidArgument("a vertex filter only applies to ATTRIBUTES, not TRIANGLES");
        break;
    case Mode::Indices:
        if (size != 2 && size != 4) failInvalidArgument("INDICES needs a 2- or 4-byte index size, got " + sizeText);
        if (filter != Filter::None) failInvalidArgument("a vertex filter only applies to ATTRIBUTES, not INDICES");
        break;
    case Mode::Attributes:
        // The three tests leave strides 4, 8, 12 and so on up to 256. They also rule out zero, so
        // in a finished plan byteLength is zero only when the count is.
        if (size < 4 || size > 256 || size % 4 != 0)
            failInvalidArgument("ATTRIBUTES needs a vertex stride in 4..256 that is a multiple of four, got " + sizeText);
        // The filters rewrite elements of a fixed layout, so a stride that does not fit is refused
        // here, before any decoding. EXPONENTIAL has no extra condition because it works with any
        // stride that is a multiple of four.
        if (filter == Filter::Quaternion && size != 8) failInvalidArgument("QUATERNION needs an 8-byte stride, got " + sizeText);
        if ((filter == Filter::Octahedral || filter == Filter::Color) && size != 4 && size != 8)
            failInvalidArgument("this filter needs a 4- or 8-byte stride, got " + sizeText);
        break;
    }
    // Dividing the maximum avoids doing the very multiplication that could wrap. Counts from
    // requireLength stay below 2^53 and sizes here reach at most 256, so those products stay below
    // 2^61; the test guards callers that bring an unbounded count.
    if (size != 0 && count > std::numeric_limits<std::uint64_t>::max() / size)
        fail(NativeErrorKind::RangeError, "INVALID_ARGUMENT",
             "count * size overflows: " + std::to_string(count) + " * " + sizeText);
    return {mode, filter, count, size, count * size};
}

// Checks the header, the codec version and the room in that order, then decodes and applies the
// filter in place. Failures are thrown, and after a DECODE_FAILED the target may hold partial
// output, which is why both callers pass memory that script has not seen.
void decodeInto(const DecodePlan& plan, SourceBytes source, std::uint8_t* target, std::uint64_t targetLength) {
    // This has to come before the header is read, since an empty source has no first byte and its
    // pointer may be null.
    if (source.size == 0)
        fail(NativeErrorKind::Error, "MALFORMED_HEADER",
             "the encoded source is empty; every meshoptimizer buffer starts with a codec byte");
    const std::uint8_t header = source.data[0];
    // The first byte holds the codec in its upper half and the version in its lower half: 0xE1
    // splits into codec 0xE0, an index buffer, and version 1.
    const std::uint8_t codec = header & 0xF0;
    const int version = header & 0x0F;
    const std::uint8_t expected = modeCodec(plan.mode);
    if (codec != expected) {
        if (isKnownCodec(codec))
            fail(NativeErrorKind::Error, "CODEC_MISMATCH",
                 std::string(modeWord(plan.mode)) + " decodes " + std::string(describeCodec(expected)) +
                     " but the source carries " + std::string(describeCodec(codec)));
        // Two hex digits and the terminator fill the array exactly; the uint8_t argument cannot
        // need more.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", header);
        fail(NativeErrorKind::Error, "MALFORMED_HEADER",
             std::string("the source begins with 0x") + hex + ", which is no known meshoptimizer codec");
    }
#ifdef TOVARIN_MESHOPT_HAS_VERSION_QUERY
    // A negative answer means that the library does not recognise the stream's version. Asking it
    // keeps this test in step with whichever library is linked.
    const bool known = plan.mode == Mode::Attributes ? meshopt_decodeVertexVersion(source.data, source.size) >= 0
                                                     : meshopt_decodeIndexVersion(source.data, source.size) >= 0;
#else
    const bool known = version < (plan.mode == Mode::Attributes ? kVertexCodecVersions : kIndexCodecVersions);
#endif
    // Testing the version apart from the decode gives script a precise error, where the library's
    // result would only say that decoding failed.
    if (!known)
        fail(NativeErrorKind::Error, "UNSUPPORTED_VERSION",
             "the linked meshoptimizer (" + std::to_string(MESHOPTIMIZER_VERSION) + ") does not implement codec version " +
                 std::to_string(version) + " of " + std::string(describeCodec(codec)));
    requireTargetRoom(plan, targetLength);
    std::uint8_t empty[16] = {};
    // With nothing to write, callers may pass a null target, as makeSyncDecoder does. The library
    // still gets a valid pointer and still checks the source, so a zero count does not hide
    // malformed data.
    std::uint8_t* destination = plan.byteLength == 0 ? empty : target;
    const auto count = static_cast<std::size_t>(plan.elementCount);
    const auto size = static_cast<std::size_t>(plan.elementSize);
    int result = 0;
    switch (plan.mode) {
    case Mode::Attributes:
        result = meshopt_decodeVertexBuffer(destination, count, size, source.data, source.size);
        break;
    case Mode::Triangles:
        result = meshopt_decodeIndexBuffer(destination, count, size, source.data, source.size);
        break;
    case Mode::Indices:
        result = meshopt_decodeIndexSequence(destination, count, size, source.data, source.size);
        break;
    }
    // The filters must not run over a failed decode, so this test stands between the two switches.
    if (result != 0) fail(NativeErrorKind::Error, "DECODE_FAILED", "malformed buffer data: " + std::to_string(result));
    // Filters work on the decoded elements in place and leave count and stride as they are. For
    // the index modes planDecode has already insisted on None.
    switch (plan.filter) {
    case Filter::None: break;
    case Filter::Octahedral: meshopt_decodeFilterOct(destination, count, size); break;
    case Filter::Quaternion: meshopt_decodeFilterQuat(destination, count, size); break;
    case Filter::Exponential: meshopt_decodeFilterExp(destination, count, size); break;
    case Filter::Color:
#if MESHOPTIMIZER_VERSION >= 250
        meshopt_decodeFilterColor(destination, count, size);
#endif
        break;
    }
}

// decodeToBuffer allocates before decoding: refuse outputs no source of this length can encode
// (every codec spends a least amount of bytes per element) and outputs past the cap.
void requirePlausibleOutput(const DecodePlan& plan, SourceBytes source) {
    // An output of exactly 1073741824 bytes still passes. The bound is needed because here the
    // size comes from script's numbers alone, with no existing target to limit it as in
    // decodeInto's script function.
    if (plan.byteLength > kMaxDecodedBytes)
        fail(NativeErrorKind::RangeError, "INVALID_ARGUMENT",
             "the decoded output of " + std::to_string(plan.byteLength) + " bytes exceeds the limit of " +
                 std::to_string(kMaxDecodedBytes) + " bytes");
    // Vertex data: at least two header bits per 16 vertices per byte of the stride. Triangles: at
    // least one code byte per triangle. Index sequences: at least one byte per index.
    std::uint64_t least = 0;
    // For 1600 vertices with a stride of 16 the output is 25600 bytes, so at least 400 source
    // bytes are asked for: 100 groups times 16 bytes times 2 bits. 300 indices need 100 bytes as
    // TRIANGLES and 300 as INDICES. The divisions round down, so a vertex output below 64 bytes
    // asks for nothing.
    switch (plan.mode) {
    case Mode::Attributes: least = plan.byteLength / 64; break;
    case Mode::Triangles: least = plan.elementCount / 3; break;
    case Mode::Indices: least = plan.elementCount; break;
    }
    if (source.size < least)
        fail(NativeErrorKind::RangeError, "INVALID_ARGUMENT",
             "the encoded source holds " + std::to_string(source.size) + " bytes, fewer than the " + std::to_string(least) +
                 " bytes " + std::string(modeWord(plan.mode)) + " needs for " + std::to_string(plan.elementCount) +
                 " elements");
}

namespace {

// The plan is self-contained, but the source still points into the script's buffer, so a Request
// must not outlive the call it was read from.
struct Request {
    DecodePlan plan;
    SourceBytes source;
};

// (count, size, source, mode, filter) from argument `first` on; the filter is read before the
// mode, so a call with both wrong reports the filter.
Request readRequest(const CallFrame& frame, std::size_t first) {
    // decodeInto passes 1 for `first`, since its target comes first, and decodeToBuffer passes 0.
    // The order of these reads decides which error a call with several bad arguments gets; the
    // checks across arguments come last, in planDecode.
    const auto count = requireLength(frame, first, "the element count");
    const auto size = requireLength(frame, first + 1, "the element size");
    const auto source = requireSourceBytes(frame, first + 2);
    const auto filter = requireFilter(frame, first + 4);
    const auto mode = requireMode(frame, first + 3);
    return {planDecode(mode, filter, count, size), source};
}

std::function<NativeValue(const CallFrame&)> makeSyncDecoder() {
    return [](const CallFrame& frame) -> NativeValue {
        if (frame.size() == 0) failInvalidArgument("the decode target is required");
        const auto targetValue = frame.argument(0);
        if (!isObjectLike(targetValue.kind()))
            failInvalidArgument("the decode target must be an ArrayBuffer or a view over one");
        js_runtime::MutableBorrowedBytes target;
        try {
            target = targetValue.borrowMutableBytes();
        } catch (const js_runtime::NativeError& error) {
            failInvalidArgument(std::string("the decode target cannot be written: ") + error.what());
        }
        // The plan counts bytes, so a view with wider elements is turned away even if it has
        // enough room.
        if (target.elementSize != 1)
            failInvalidArgument("the decode target must have one-byte elements (a Uint8Array), got " +
                                std::to_string(target.elementSize) + "-byte elements");
        const auto [plan, source] = readRequest(frame, 1);
        // The ranges are half-open, so touching buffers are fine: a target at 0 to 100 and a
        // source at 100 to 150 do not overlap. Two separate views over one ArrayBuffer therefore
        // pass.
        if (target.data != nullptr && source.data != nullptr && target.data < source.data + source.size &&
            source.data < target.data + target.byteLength)
            fail(NativeErrorKind::TypeError, "ALIASED_BUFFERS", "the decode target overlaps the encoded source");
        // Checking before the scratch vector is allocated bounds its size by a target that already
        // exists, so this path needs no requirePlausibleOutput.
        requireTargetRoom(plan, target.byteLength);
        if (plan.byteLength > 0) {
            // Decoding into scratch leaves the target untouched when the data is malformed.
            std::vector<std::uint8_t> scratch(plan.byteLength);
            decodeInto(plan, source, scratch.data(), scratch.size());
            // Reached only when decodeInto has not thrown. Just the planned bytes are copied, so
            // the rest of a larger target keeps its contents.
            std::memcpy(target.data, scratch.data(), scratch.size());
        } else {
            decodeInto(plan, source, nullptr, 0);
        }
        return NativeValue();
    };
}

std::function<NativeValue(const CallFrame&)> makeAsyncDecoder() {
    // Despite the promise, decoding runs to its end on the calling thread. The promise is created
    // only afterwards and is already resolved when it is returned, so errors are thrown before it
    // exists.
    return [](const CallFrame& frame) -> NativeValue {
        const auto [plan, source] = readRequest(frame, 0);
        // Must stay ahead of the vector below, because plan.byteLength has not been bounded by
        // anything else at this point.
        requirePlausibleOutput(plan, source);
        std::vector<std::uint8_t> bytes(plan.byteLength);
        decodeInto(plan, source, bytes.data(), bytes.size());
        auto& realm = *frame.realm();
        // The vector is moved into the backing, so the ArrayBuffer exposes the decoded memory
        // itself instead of a second copy.
        auto buffer = realm.createExternalArrayBuffer(std::make_shared<DecodedBytesBacking>(std::move(bytes)));
        auto promise = realm.createPromise();
        promise.resolver.resolveOnOwner(realm, NativeValue(buffer));
        return NativeValue(promise.value);
    };
}

} // namespace

js_runtime::ValueHandle makeMeshoptDecoder(js_runtime::Realm& realm) {
    js_runtime::ValueHandle object = realm.createObject();
    // Six parameters: the target followed by count, size, source, mode and filter. decodeToBuffer
    // has the same list without the target, hence five.
    realm.setProperty(object, "decodeInto", realm.createFunction("decodeInto", 6, makeSyncDecoder()));
    realm.setProperty(object, "decodeToBuffer", realm.createPromiseFunction("decodeToBuffer", 5, makeAsyncDecoder()));
    return object;
}

} // namespace tovarin::asset_decoders::detail
