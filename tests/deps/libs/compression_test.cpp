// zstd and meshoptimizer round trips.
#include <gtest/gtest.h>

#include <meshoptimizer.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Zstd, RoundTripShrinksCompressibleData)
{
    // Only 17 different lines occur, so the text repeats every 653 bytes and later copies can be
    // stored as references to earlier ones.
    std::string input;
    for (int i = 0; i < 2000; ++i)
        input += "frame " + std::to_string(i % 17) + " of a very repetitive log line\n";

    // The bound covers the worst case, so compression cannot fail for lack of room.
    std::vector<char> compressed(ZSTD_compressBound(input.size()));
    const size_t compressedSize = ZSTD_compress(compressed.data(), compressed.size(), input.data(), input.size(), 3);
    // The result is either a size or an error code in the same type, so it has to be tested before
    // it is used as a length.
    ASSERT_FALSE(ZSTD_isError(compressedSize)) << ZSTD_getErrorName(compressedSize);
    EXPECT_LT(compressedSize, input.size() / 10);

    const unsigned long long contentSize = ZSTD_getFrameContentSize(compressed.data(), compressedSize);
    // Checked before allocating, because the values for an unknown size or an error are huge
    // numbers.
    ASSERT_EQ(contentSize, input.size());
    std::string output(contentSize, '\0');
    const size_t outputSize = ZSTD_decompress(output.data(), output.size(), compressed.data(), compressedSize);
    ASSERT_FALSE(ZSTD_isError(outputSize)) << ZSTD_getErrorName(outputSize);
    EXPECT_EQ(outputSize, input.size());
    EXPECT_EQ(output, input);

    // A truncated frame is an error, not a short success.
    std::string scratch(input.size(), '\0');
    EXPECT_TRUE(ZSTD_isError(ZSTD_decompress(scratch.data(), scratch.size(), compressed.data(), compressedSize - 1)));
}

// Five floats make 20 bytes without padding. The vertex codec needs a size divisible by 4, and the
// byte comparison in the test relies on there being no padding.
struct Vertex {
    float position[3];
    float uv[2];
};

struct GridMesh {
    std::vector<Vertex> vertices;
    std::vector<unsigned int> indices;
};

// Makes (cells + 1)² vertices in rows and two triangles per cell; 8 cells give 81 vertices and 384
// indices. cells must be at least 1, or the uv division becomes 0 / 0.
GridMesh makeGrid(int cells)
{
    GridMesh mesh;
    const int side = cells + 1;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            mesh.vertices.push_back({{float(x), 0.0f, float(y)}, {float(x) / cells, float(y) / cells}});
    for (int y = 0; y < cells; ++y) {
        for (int x = 0; x < cells; ++x) {
            // With 8 cells a row has 9 vertices, so cell x 2, y 1 gives a 11, b 12, c 20, d 21.
            // The triangles 11,20,12 and 12,20,21 share an edge and wind the same way.
            const unsigned int a = y * side + x, b = a + 1, c = a + side, d = c + 1;
            mesh.indices.insert(mesh.indices.end(), {a, c, b, b, c, d});
        }
    }
    return mesh;
}

// The index codec keeps triangle order and winding but may rotate a triangle's corners.
std::array<unsigned int, 3> canonicalTriangle(const unsigned int* t)
{
    // Starts at the smallest index and keeps the cyclic order: 20,12,11 becomes 11,20,12, while
    // the mirrored 11,12,20 stays different, so flipped winding is still noticed.
    const int first = int(std::min_element(t, t + 3) - t);
    return {t[first], t[(first + 1) % 3], t[(first + 2) % 3]};
}

TEST(Meshoptimizer, VertexAndIndexCodecsRoundTripGrid)
{
    const GridMesh mesh = makeGrid(8);

    std::vector<unsigned char> vertexData(meshopt_encodeVertexBufferBound(mesh.vertices.size(), sizeof(Vertex)));
    const size_t vertexSize = meshopt_encodeVertexBuffer(vertexData.data(), vertexData.size(), mesh.vertices.data(),
                                                         mesh.vertices.size(), sizeof(Vertex));
    // The encoder returns 0 when the buffer is too small, whereas the decoders return 0 on
    // success.
    ASSERT_GT(vertexSize, 0u);
    std::vector<Vertex> vertices(mesh.vertices.size());
    ASSERT_EQ(meshopt_decodeVertexBuffer(vertices.data(), vertices.size(), sizeof(Vertex), vertexData.data(), vertexSize),
              0);
    // The vertex codec is lossless, so the bytes must match exactly, with no tolerance for the
    // floats.
    EXPECT_EQ(std::memcmp(vertices.data(), mesh.vertices.data(), vertices.size() * sizeof(Vertex)), 0);

    std::vector<unsigned char> indexData(meshopt_encodeIndexBufferBound(mesh.indices.size(), mesh.vertices.size()));
    const size_t indexSize =
        meshopt_encodeIndexBuffer(indexData.data(), indexData.size(), mesh.indices.data(), mesh.indices.size());
    ASSERT_GT(indexSize, 0u);
    // The limit is the raw size, 384 * 4 = 1536 bytes.
    EXPECT_LT(indexSize, mesh.indices.size() * sizeof(unsigned int));
    std::vector<unsigned int> indices(mesh.indices.size());
    ASSERT_EQ(meshopt_decodeIndexBuffer(indices.data(), indices.size(), sizeof(unsigned int), indexData.data(), indexSize),
              0);
    for (size_t t = 0; t < indices.size(); t += 3)
        EXPECT_EQ(canonicalTriangle(&indices[t]), canonicalTriangle(&mesh.indices[t])) << "triangle " << t / 3;

    // Corrupt input is refused rather than read past its end.
    EXPECT_NE(meshopt_decodeIndexBuffer(indices.data(), indices.size(), sizeof(unsigned int), indexData.data(),
                                        indexSize / 2),
              0);
}

} // namespace
