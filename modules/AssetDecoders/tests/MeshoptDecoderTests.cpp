// The meshopt functions against meshoptimizer itself: buffers made by its encoder must come back
// as its own decoder gives them, and every refusal carries its exact text.

#include "AssetDecodersTestRealm.h"

#include <meshoptimizer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace tovarin::asset_decoders::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each byte depends only on its index and the stride, so two calls with the same arguments give
// equal data and a test can encode one copy and compare against another. With stride 16, byte 17
// is 17 * 37 + 1 * 11 = 640, kept as 128. The stride must not be zero, since it divides.
Bytes someVertices(std::size_t count, std::size_t stride) {
    Bytes data(count * stride);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 37 + i / stride * 11) & 0xff);
    return data;
}

Bytes encodeVertices(const Bytes& data, std::size_t count, std::size_t stride) {
    // The bound is the worst-case size for this count and stride. The encoder returns the bytes it
    // really wrote, and the resize cuts the buffer to that length, because decoders take the
    // vector's size as the end of the stream.
    Bytes out(meshopt_encodeVertexBufferBound(count, stride));
    out.resize(meshopt_encodeVertexBuffer(out.data(), out.size(), data.data(), count, stride));
    return out;
}

std::vector<std::uint32_t> someTriangles() {
    std::vector<std::uint32_t> indices;
    // Yields 40 triangles, 120 indices with values 0 to 41. Neighbours share two vertices: 0 1 2
    // is followed by 1 2 3.
    for (std::uint32_t i = 0; i < 40; ++i) indices.insert(indices.end(), {i, i + 1, i + 2});
    return indices;
}

Bytes encodeTriangles(const std::vector<std::uint32_t>& indices, int version) {
    // The index version is a global setting inside meshoptimizer, not an argument of the encode
    // call, so it has to be set before encoding.
    meshopt_encodeIndexVersion(version);
    // The 64 is a vertex count, which must be greater than the highest index passed in. The
    // highest here is 41; larger test indices would need a larger number.
    Bytes out(meshopt_encodeIndexBufferBound(indices.size(), 64));
    out.resize(meshopt_encodeIndexBuffer(out.data(), out.size(), indices.data(), indices.size()));
    // Puts the global setting back to 1, so that a version 0 request does not leak into whatever
    // is encoded next.
    meshopt_encodeIndexVersion(1);
    return out;
}

// The sequence codec keeps indices in the order given and has no notion of triangles, which is why
// its output can be compared directly with the input.
Bytes encodeSequence(const std::vector<std::uint32_t>& indices) {
    Bytes out(meshopt_encodeIndexSequenceBound(indices.size(), 64));
    out.resize(meshopt_encodeIndexSequence(out.data(), out.size(), indices.data(), indices.size()));
    return out;
}

// Copies the values in the machine's own byte order, the same layout the decoders write indices
// in. T has to be trivially copyable for the memcpy to be valid.
template <typename T> Bytes asBytes(const std::vector<T>& values) {
    Bytes out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// The iterator pair selects the vector's range constructor, which converts element by element. An
// index above 65535 would wrap silently; the test indices stop at 41.
std::vector<std::uint16_t> narrow(const std::vector<std::uint32_t>& values) { return {values.begin(), values.end()}; }

// Computes the reference result by calling meshoptimizer directly. A mode other than ATTRIBUTES or
// TRIANGLES is decoded as an index sequence, so a misspelt mode ends up there too.
Bytes libraryDecode(const Bytes& encoded, std::size_t count, std::size_t size, const std::string& mode) {
    Bytes out(count * size);
    const int result = mode == "ATTRIBUTES" ? meshopt_decodeVertexBuffer(out.data(), count, size, encoded.data(), encoded.size())
                       : mode == "TRIANGLES" ? meshopt_decodeIndexBuffer(out.data(), count, size, encoded.data(), encoded.size())
                                             : meshopt_decodeIndexSequence(out.data(), count, size, encoded.data(), encoded.size());
    // Not fatal: a failed library decode marks the test as failed, but the buffer is still
    // returned and the caller carries on comparing.
    EXPECT_EQ(result, 0);
    return out;
}

// Both script forms give what meshoptimizer's own decoder gives; for vertices and sequences that is
// the data its encoder took (the index buffer codec may rotate a triangle's corners).
TEST(MeshoptDecoder, BothFormsReturnWhatTheEncoderTook) {
    AssetDecodersTestRealm realm;
    const auto triangles = someTriangles();
    struct Case {
        const char* what;
        Bytes encoded, expected;
        std::size_t count, size;
        const char* mode;
    };
    // The index width is picked when decoding, not when encoding, so the 32-bit and 16-bit rows
    // use the same encoded stream. The 120 indices become 480 bytes at size 4 and 240 bytes at
    // size 2.
    const std::vector<Case> cases{
        {"vertices", encodeVertices(someVertices(300, 16), 300, 16), someVertices(300, 16), 300, 16, "ATTRIBUTES"},
        {"triangles v1 32-bit", encodeTriangles(triangles, 1), asBytes(triangles), triangles.size(), 4, "TRIANGLES"},
        {"triangles v1 16-bit", encodeTriangles(triangles, 1), asBytes(narrow(triangles)), triangles.size(), 2, "TRIANGLES"},
        {"triangles v0", encodeTriangles(triangles, 0), asBytes(triangles), triangles.size(), 4, "TRIANGLES"},
        {"sequence", encodeSequence(triangles), asBytes(narrow(triangles)), triangles.size(), 2, "INDICES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The script output is compared with this library result, not with c.expected. For
        // TRIANGLES rows c.expected only supplies the target's length, because corner order may
        // differ.
        const Bytes expected = libraryDecode(c.encoded, c.count, c.size, c.mode);
        if (std::string(c.mode) != "TRIANGLES") {
            EXPECT_EQ(expected, c.expected);
        }
        realm.setBytes("src", c.encoded);
        // Both script forms take the same trailing arguments, so one string serves both. The first
        // row gives "300, 16, src, 'ATTRIBUTES'", and decodeInto just puts its target in front.
        const std::string args = std::to_string(c.count) + ", " + std::to_string(c.size) + ", src, '" + c.mode + "'";
        EXPECT_EQ(realm.run("var t = new Uint8Array(" + std::to_string(c.expected.size()) + "); M.decodeInto(t, " + args +
                            "); hex(t)"),
                  hex(expected));
        // The outcome is kept in the script variable r and read by a separate run. If the promise
        // was rejected, the error text takes the place of the hex and shows up in the failed
        // comparison.
        realm.run("var r = settle(M.decodeToBuffer(" + args + ")); 0");
        EXPECT_EQ(realm.run("r.value instanceof ArrayBuffer ? hex(r.value) : String(r.error)"), hex(expected));
    }
}

// Filtered attributes: the script output equals meshoptimizer's decode followed by its filter.
TEST(MeshoptDecoder, FiltersMatchTheLibrarysOwnDecode) {
    AssetDecodersTestRealm realm;
    const std::size_t count = 64;
    std::vector<float> normals(count * 4), quats(count * 4), values(count * 3);
    // The normals have unit length by construction, as cos²a·cos²b + sin²a·cos²b + sin²b = 1, and
    // dividing by n does the same for the quaternions: i = 10 gives a = 1 and roughly (0.707, 0,
    // 0, 0.707). The plain values mix magnitudes and signs, from 6300 down to about -3.15, so the
    // exponential filter meets varied exponents.
    for (std::size_t i = 0; i < count; ++i) {
        const float a = 0.1f * static_cast<float>(i), b = 0.05f * static_cast<float>(i);
        normals[i * 4] = std::cos(a) * std::cos(b); normals[i * 4 + 1] = std::sin(a) * std::cos(b); normals[i * 4 + 2] = std::sin(b);
        const float n = std::sqrt(1.0f + a * a);
        quats[i * 4] = a / n; quats[i * 4 + 1] = 0; quats[i * 4 + 2] = 0; quats[i * 4 + 3] = 1 / n;
        values[i * 3] = a * 1000; values[i * 3 + 1] = -b; values[i * 3 + 2] = 1.0f / (1 + a);
    }
    struct Case {
        const char* filter;
        std::size_t stride;
        Bytes filtered;
    };
    // The encode calls below address these rows by position, so the order matters: reordering the
    // list would fill a buffer with another filter's data.
    std::vector<Case> cases{{"OCTAHEDRAL", 8, Bytes(count * 8)}, {"QUATERNION", 8, Bytes(count * 8)}, {"EXPONENTIAL", 12, Bytes(count * 12)}};
    // The filter encoders quantise the floats and lose precision. The expected bytes therefore
    // come from the library's own decode and not from the source arrays.
    meshopt_encodeFilterOct(cases[0].filtered.data(), count, 8, 16, normals.data());
    meshopt_encodeFilterQuat(cases[1].filtered.data(), count, 8, 12, quats.data());
    meshopt_encodeFilterExp(cases[2].filtered.data(), count, 12, 15, values.data());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const Bytes encoded = encodeVertices(c.filtered, count, c.stride);
        Bytes expected(count * c.stride);
        // Fatal, unlike the check in libraryDecode, since filtering a buffer that was not decoded
        // would give a meaningless reference.
        ASSERT_EQ(meshopt_decodeVertexBuffer(expected.data(), count, c.stride, encoded.data(), encoded.size()), 0);
        // The filters work in place on decoded vertices, so they must run after the decode. The
        // encoded stream does not record which filter was used, which is why the script call has
        // to name it.
        if (std::string(c.filter) == "OCTAHEDRAL") meshopt_decodeFilterOct(expected.data(), count, c.stride);
        if (std::string(c.filter) == "QUATERNION") meshopt_decodeFilterQuat(expected.data(), count, c.stride);
        if (std::string(c.filter) == "EXPONENTIAL") meshopt_decodeFilterExp(expected.data(), count, c.stride);
        realm.setBytes("src", encoded);
        EXPECT_EQ(realm.run("var t = new Uint8Array(" + std::to_string(expected.size()) + "); M.decodeInto(t, " +
                            std::to_string(count) + ", " + std::to_string(c.stride) + ", src, 'ATTRIBUTES', '" + c.filter +
                            "'); hex(t)"),
                  hex(expected));
    }
}

TEST(MeshoptDecoder, RefusalsCarryTheirCodesAndTexts) {
    AssetDecodersTestRealm realm;
    const auto triangles = someTriangles();
    realm.setBytes("vtx", encodeVertices(someVertices(16, 12), 16, 12));
    realm.setBytes("tri", encodeTriangles(triangles, 1));
    realm.setBytes("seq", encodeSequence(triangles));
    // As the expected texts show, the first byte carries the codec in its high half and the
    // version in its low half: 0xA2 is version 2 of a vertex buffer, 0xE2 version 2 of an index
    // buffer, and 0x10 matches no codec.
    realm.setBytes("odd", {0x10, 0, 0, 0});
    realm.setBytes("v2", {0xA2, 0, 0, 0});
    realm.setBytes("i2", {0xE2, 0, 0, 0});
    // 0xA0 is an accepted vertex header, so these bytes pass the header checks and are refused
    // only by the decoder itself, with -2.
    realm.setBytes("junk", Bytes(64, 0xA0));
    // Transferring the buffer through structuredClone detaches it. The target t holds 4096 bytes,
    // more than the 1024 of the largest decode aimed at it, so its size does not cause a refusal
    // before the one a row is after.
    realm.run("var t = new Uint8Array(4096), detached = new ArrayBuffer(8); structuredClone(detached, {transfer: [detached]}); 0");
    const std::string p = "TypeError: AssetDecoders.meshopt: INVALID_ARGUMENT: ";
    // Many rows break a single rule; others fix which check wins. Mode 'X' with filter 'none'
    // reports the filter, and count 4 with size 3 reports the count. 9007199254740992 is 2^53, the
    // first integer beyond the safe range, and 191 is one byte short of 16 * 12. The COLOR and
    // version 2 rows expect the linked meshoptimizer to lack those features, so linking a newer
    // one can change them.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"M.decodeInto()", p + "the decode target is required"},
        {"M.decodeInto(5, 1, 4, vtx, 'ATTRIBUTES')", p + "the decode target must be an ArrayBuffer or a view over one"},
        {"M.decodeInto({}, 1, 4, vtx, 'ATTRIBUTES')", p + "the decode target cannot be written: Expected an ArrayBuffer or ArrayBufferView"},
        {"M.decodeInto(new Uint16Array(8), 1, 4, vtx, 'ATTRIBUTES')", p + "the decode target must have one-byte elements (a Uint8Array), got 2-byte elements"},
        {"M.decodeInto(t)", p + "the element count is required"},
        {"M.decodeInto(t, '1')", p + "the element count must be a number"},
        {"M.decodeInto(t, 1.5, 4, vtx, 'ATTRIBUTES')", p + "the element count must be a non-negative safe integer, got 1.500000"},
        {"M.decodeInto(t, -1, 4, vtx, 'ATTRIBUTES')", p + "the element count must be a non-negative safe integer, got -1.000000"},
        {"M.decodeInto(t, 9007199254740992, 4, vtx, 'ATTRIBUTES')", p + "the element count must be a non-negative safe integer, got 9007199254740992.000000"},
        {"M.decodeInto(t, NaN, 4, vtx, 'ATTRIBUTES')", p + "the element count must be a non-negative safe integer, got nan"},
        {"M.decodeInto(t, 1, Infinity, vtx, 'ATTRIBUTES')", p + "the element size must be a non-negative safe integer, got inf"},
        {"M.decodeInto(t, 1, 4)", p + "the encoded source buffer is required"},
        {"M.decodeInto(t, 1, 4, 'x', 'ATTRIBUTES')", p + "the encoded source must be an ArrayBuffer or a view over one"},
        {"M.decodeInto(t, 1, 4, detached, 'ATTRIBUTES')", p + "the encoded source cannot be read: ArrayBuffer is detached"},
        {"M.decodeInto(t, 1, 4, vtx)", p + "a decode mode is required"},
        {"M.decodeInto(t, 1, 4, vtx, undefined)", p + "the decode mode must be a string"},
        {"M.decodeInto(t, 1, 4, vtx, 'attributes')", p + "unknown decode mode attributes; the pinned module knows ATTRIBUTES, TRIANGLES and INDICES"},
        {"M.decodeInto(t, 1, 4, vtx, 'X', 'none')", "TypeError: AssetDecoders.meshopt: UNSUPPORTED_FILTER: unknown filter none; the pinned module knows NONE, OCTAHEDRAL, QUATERNION, EXPONENTIAL and COLOR"},
        {"M.decodeInto(t, 1, 4, vtx, 'ATTRIBUTES', 3)", p + "the decode filter must be a string"},
        {"M.decodeInto(t, 1, 4, vtx, 'ATTRIBUTES', 'COLOR')", "TypeError: AssetDecoders.meshopt: UNSUPPORTED_FILTER: the filter COLOR needs meshoptimizer 0.25, but the linked meshoptimizer (" + std::to_string(MESHOPTIMIZER_VERSION) + ") does not implement it"},
        {"M.decodeInto(t, 4, 3, tri, 'TRIANGLES')", p + "TRIANGLES needs an index count that is a multiple of three, got 4"},
        {"M.decodeInto(t, 3, 3, tri, 'TRIANGLES')", p + "TRIANGLES needs a 2- or 4-byte index size, got 3"},
        {"M.decodeInto(t, 3, 2, tri, 'TRIANGLES', 'OCTAHEDRAL')", p + "a vertex filter only applies to ATTRIBUTES, not TRIANGLES"},
        {"M.decodeInto(t, 3, 8, seq, 'INDICES')", p + "INDICES needs a 2- or 4-byte index size, got 8"},
        {"M.decodeInto(t, 3, 4, seq, 'INDICES', 'EXPONENTIAL')", p + "a vertex filter only applies to ATTRIBUTES, not INDICES"},
        {"M.decodeInto(t, 1, 260, vtx, 'ATTRIBUTES')", p + "ATTRIBUTES needs a vertex stride in 4..256 that is a multiple of four, got 260"},
        {"M.decodeInto(t, 1, 0, vtx, 'ATTRIBUTES')", p + "ATTRIBUTES needs a vertex stride in 4..256 that is a multiple of four, got 0"},
        {"M.decodeInto(t, 1, 6, vtx, 'ATTRIBUTES')", p + "ATTRIBUTES needs a vertex stride in 4..256 that is a multiple of four, got 6"},
        {"M.decodeInto(t, 1, 12, vtx, 'ATTRIBUTES', 'QUATERNION')", p + "QUATERNION needs an 8-byte stride, got 12"},
        {"M.decodeInto(t, 1, 12, vtx, 'ATTRIBUTES', 'OCTAHEDRAL')", p + "this filter needs a 4- or 8-byte stride, got 12"},
        {"M.decodeInto(new Uint8Array(191), 16, 12, vtx, 'ATTRIBUTES')", "RangeError: AssetDecoders.meshopt: INVALID_ARGUMENT: the decode target holds 191 bytes but the decode produces 192"},
        {"M.decodeInto(t, 1, 4, new ArrayBuffer(0), 'ATTRIBUTES')", "Error: AssetDecoders.meshopt: MALFORMED_HEADER: the encoded source is empty; every meshoptimizer buffer starts with a codec byte"},
        {"M.decodeInto(t, 1, 4, odd, 'ATTRIBUTES')", "Error: AssetDecoders.meshopt: MALFORMED_HEADER: the source begins with 0x10, which is no known meshoptimizer codec"},
        {"M.decodeInto(t, 3, 4, seq, 'TRIANGLES')", "Error: AssetDecoders.meshopt: CODEC_MISMATCH: TRIANGLES decodes an index buffer but the source carries an index sequence"},
        {"M.decodeInto(t, 1, 4, tri, 'ATTRIBUTES')", "Error: AssetDecoders.meshopt: CODEC_MISMATCH: ATTRIBUTES decodes a vertex buffer but the source carries an index buffer"},
        {"M.decodeInto(t, 1, 4, v2, 'ATTRIBUTES')", "Error: AssetDecoders.meshopt: UNSUPPORTED_VERSION: the linked meshoptimizer (" + std::to_string(MESHOPTIMIZER_VERSION) + ") does not implement codec version 2 of a vertex buffer"},
        {"M.decodeInto(t, 3, 4, i2, 'TRIANGLES')", "Error: AssetDecoders.meshopt: UNSUPPORTED_VERSION: the linked meshoptimizer (" + std::to_string(MESHOPTIMIZER_VERSION) + ") does not implement codec version 2 of an index buffer"},
        {"M.decodeInto(t, 64, 16, junk, 'ATTRIBUTES')", "Error: AssetDecoders.meshopt: DECODE_FAILED: malformed buffer data: -2"},
        {"var b = new Uint8Array(256); b.set(new Uint8Array(vtx)); M.decodeInto(b.subarray(4), 16, 12, b.subarray(0, vtx.byteLength), 'ATTRIBUTES')", "TypeError: AssetDecoders.meshopt: ALIASED_BUFFERS: the decode target overlaps the encoded source"},
    };
    expectErrors(realm, cases);
}

// The first target has 194 bytes for 192 of output, so the last two must still read 07. The calls
// also cover the ways to ask for no filter: null, an empty string and 'NONE'.
TEST(MeshoptDecoder, TheTargetKeepsItsBytesOnFailureAndPastTheOutput) {
    AssetDecodersTestRealm realm;
    const Bytes vertices = someVertices(16, 12);
    realm.setBytes("vtx", encodeVertices(vertices, 16, 12));
    realm.setBytes("junk", Bytes(64, 0xA0));
    // Past the output the target keeps its bytes; a failed decode writes nothing.
    EXPECT_EQ(realm.run("var t = new Uint8Array(194).fill(7); M.decodeInto(t, 16, 12, vtx, 'ATTRIBUTES', null); hex(t)"),
              hex(vertices) + "0707");
    // The error is swallowed because only the bytes matter here. Any byte written before the
    // decoder gave up would break the run of nines.
    EXPECT_EQ(realm.run("var u = new Uint8Array(192).fill(9); try { M.decodeInto(u, 16, 12, junk, 'ATTRIBUTES'); } catch (e) {} "
                        "u.every(function (b) { return b === 9; })"),
              "true");
    // Disjoint windows of one buffer decode; a DataView target is accepted; empty and "NONE" filters.
    EXPECT_EQ(realm.run("var b = new ArrayBuffer(512); new Uint8Array(b).set(new Uint8Array(vtx)); "
                        "M.decodeInto(new DataView(b, 256, 192), 16, 12, new Uint8Array(b, 0, vtx.byteLength), 'ATTRIBUTES', ''); "
                        "hex(b.slice(256, 448))"),
              hex(vertices));
    // Reuses b from the previous run. Bytes 300 to 447 still hold the earlier output shifted by
    // 44, so a call that wrote nothing would not match: byte 44 of the vertices is 125, while byte
    // 0 is 0. Sharing a buffer is allowed as long as the byte ranges stay apart.
    EXPECT_EQ(realm.run("M.decodeInto(new Uint8Array(b, 300, 192), 16, 12, new Uint8Array(b, 0, vtx.byteLength), 'ATTRIBUTES', 'NONE'); "
                        "hex(b.slice(300, 492))"),
              hex(vertices));
}

TEST(MeshoptDecoder, DecodeToBufferRejectsInsteadOfThrowing) {
    AssetDecodersTestRealm realm;
    realm.setBytes("vtx", encodeVertices(someVertices(16, 12), 16, 12));
    // The two large rows hit different limits. 268435456 * 64 is 16 GiB, above the 1 GiB cap.
    // 1048576 * 64 is 64 MiB, under the cap, but the source is far too short for that many
    // elements. In the TRIANGLES row, 15 is a multiple of three, so the size 12 is what gets
    // refused, ahead of the codec mismatch.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"M.decodeToBuffer(1.5, 12, vtx, 'ATTRIBUTES')",
         "TypeError: AssetDecoders.meshopt: INVALID_ARGUMENT: the element count must be a non-negative safe integer, got 1.500000"},
        {"M.decodeToBuffer(15, 12, vtx, 'TRIANGLES')",
         "TypeError: AssetDecoders.meshopt: INVALID_ARGUMENT: TRIANGLES needs a 2- or 4-byte index size, got 12"},
        {"M.decodeToBuffer(3, 4, vtx, 'INDICES')",
         "Error: AssetDecoders.meshopt: CODEC_MISMATCH: INDICES decodes an index sequence but the source carries a vertex buffer"},
        // Outputs no source of that length can hold are refused before anything is allocated.
        {"M.decodeToBuffer(268435456, 64, vtx, 'ATTRIBUTES')",
         "RangeError: AssetDecoders.meshopt: INVALID_ARGUMENT: the decoded output of 17179869184 bytes exceeds the limit of 1073741824 bytes"},
        {"M.decodeToBuffer(1048576, 64, vtx, 'ATTRIBUTES')",
         "RangeError: AssetDecoders.meshopt: INVALID_ARGUMENT: the encoded source holds " +
             std::to_string(encodeVertices(someVertices(16, 12), 16, 12).size()) +
             " bytes, fewer than the 1048576 bytes ATTRIBUTES needs for 1048576 elements"},
        {"M.decodeToBuffer(16, 12, vtx, 'ATTRIBUTES')", "resolved"},
    };
    // A call that throws synchronously would not count as a rejection. The last row succeeds and
    // expects the word "resolved", which shows that the helper tells the two outcomes apart.
    for (const auto& [source, expected] : cases) EXPECT_EQ(realm.rejection(source), expected) << source;
    // For zero elements the test fixes no outcome, only that both forms agree: either both give 0
    // or both report the same error text. An empty ArrayBuffer is still truthy in script, so
    // success takes the byteLength branch.
    realm.run("var r = settle(M.decodeToBuffer(0, 12, vtx, 'ATTRIBUTES')); 0");
    EXPECT_EQ(realm.run("r.value ? r.value.byteLength : r.error"),
              realm.run("try { M.decodeInto(new Uint8Array(0), 0, 12, vtx, 'ATTRIBUTES'); '0' } catch (e) { e.name + ': ' + e.message }"));
}

// The output bound refuses nothing the encoder makes: its most compressible inputs still decode.
TEST(MeshoptDecoder, TheOutputBoundAdmitsTheMostCompressibleBuffers) {
    AssetDecodersTestRealm realm;
    // All-zero input costs the encoder the least per element, and the large count keeps the
    // stream's fixed overhead from hiding that ratio. The output is 200000 * 16 = 3200000 bytes.
    const std::size_t vertices = 200000, stride = 16;
    realm.setBytes("flat", encodeVertices(Bytes(vertices * stride, 0), vertices, stride));
    // The count must be a multiple of three for the triangle codec; 30000 zeros are 10000
    // degenerate triangles. Corner rotation cannot show here, as all corners are equal.
    const std::vector<std::uint32_t> same(30000, 0);
    realm.setBytes("tri", encodeTriangles(same, 1));
    realm.setBytes("seq", encodeSequence(same));
    for (const std::string call : {"M.decodeToBuffer(200000, 16, flat, 'ATTRIBUTES')", "M.decodeToBuffer(30000, 4, tri, 'TRIANGLES')",
                                   "M.decodeToBuffer(30000, 4, seq, 'INDICES')"}) {
        realm.run("var r = settle(" + call + "); 0");
        // The length is checked as well because every() is true for an empty array. The expected
        // text is chosen by finding 200000 in the call, so a new row needs a count that fits this
        // test; the index rows give 30000 * 4 = 120000 bytes.
        EXPECT_EQ(realm.run("r.value ? new Uint8Array(r.value).every(function (b) { return b === 0; }) + ' ' + r.value.byteLength : r.error"),
                  call.find("200000") != std::string::npos ? "true 3200000" : "true 120000")
            << call;
    }
}

} // namespace
} // namespace tovarin::asset_decoders::testing
