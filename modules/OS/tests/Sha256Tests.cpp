/*
 * Compares the one-call, stream and incremental forms of SHA-256 with a single table of known
 * digests, then covers repeated finishing, copies, streams that are used up or broken, and the
 * check for lowercase hex. Small helpers turn text into byte spans and raw digests into hex, so
 * that all forms can be compared as text. A stream buffer that fails on its second read supplies
 * the device error.
 */
#include "os/Sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace {

// The span refers to the caller's characters without copying them, so the text must outlive its
// use.
std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text)); }

std::string hexOf(const std::array<std::byte, 32>& digest) {
    static const char* alphabet = "0123456789abcdef";
    std::string text;
    for (std::byte b : digest) {
        // High half first: byte 0xba gives index 11, 'b', and then index 10, 'a'.
        text.push_back(alphabet[std::to_integer<unsigned>(b) >> 4]);
        text.push_back(alphabet[std::to_integer<unsigned>(b) & 15]);
    }
    return text;
}

struct Vector {
    std::string message;
    const char* digest;
};

// FIPS 180-4 examples, then lengths around the padding boundary (55 and 56 bytes decide whether the
// length fits the last block; 63, 64, 65 and 119, 120 straddle whole blocks).
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    // Longer than one 64 KiB stream read.
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownDigestsInEveryForm) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.message.size());
        EXPECT_EQ(os::sha256(bytesOf(v.message)), v.digest);

        std::istringstream stream(v.message);
        EXPECT_EQ(os::sha256(stream), v.digest);

        os::Sha256 byteByByte;
        // The size test in the loop condition skips the million-byte message altogether, and the
        // check below is skipped with it.
        for (std::size_t i = 0; i < v.message.size() && v.message.size() < 1000; ++i)
            byteByByte.update(bytesOf(std::string_view(v.message).substr(i, 1)));
        if (v.message.size() < 1000) {
            EXPECT_EQ(byteByByte.finish(), v.digest);
        }

        // Uneven pieces, with empty updates in between.
        os::Sha256 pieces;
        std::size_t offset = 0;
        // Sizes run 1, 4, 13, 40, 24, 73, 26 and so on. The remainder is at most 96 and 1 is
        // added, so a piece is never empty and the loop always advances. An empty message skips
        // the loop and is finished without any update.
        for (std::size_t piece = 1; offset < v.message.size(); piece = piece * 3 % 97 + 1) {
            // Cuts the last piece to what is left of the message.
            const std::size_t take = std::min(piece, v.message.size() - offset);
            pieces.update(bytesOf(std::string_view(v.message).substr(offset, take)));
            pieces.update({});
            offset += take;
        }
        EXPECT_EQ(pieces.finish(), v.digest);
        // Asked of the same object after finish, so this also needs finish to leave the state
        // untouched.
        EXPECT_EQ(hexOf(pieces.finishBytes()), v.digest);
    }
}

TEST(Sha256, FinishingDoesNotEndTheComputation) {
    os::Sha256 hash;
    hash.update(bytesOf("a"));
    const std::string first = hash.finish();
    // Padding must not be written into the running state; otherwise this second result would
    // differ.
    EXPECT_EQ(hash.finish(), first);
    EXPECT_EQ(first, os::sha256(bytesOf("a")));
    // Adding "bc" after two finishes must give the digest of "abc", as if finish had not been
    // called.
    hash.update(bytesOf("bc"));
    EXPECT_EQ(hash.finish(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // A copy continues on its own.
    os::Sha256 copy = hash;
    copy.update(bytesOf("d"));
    // The copy is extended before the original is finished again, so shared state would show up in
    // the next line.
    EXPECT_EQ(copy.finish(), os::sha256(bytesOf("abcd")));
    EXPECT_EQ(hash.finish(), os::sha256(bytesOf("abc")));
}

TEST(Sha256, StreamAtItsEndIsTheEmptyDigest) {
    std::istringstream stream("consumed");
    std::string sink;
    // Extraction runs into the end of the text and sets the end-of-file bit, but not the fail bit,
    // because characters were read.
    stream >> sink;
    ASSERT_TRUE(stream.eof());
    EXPECT_EQ(os::sha256(stream), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Hands out one full read of `good` bytes, then fails the way a broken device does: the read
// throws inside the stream buffer, which the stream turns into its bad bit.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::string good) : good_(std::move(good)) {}

protected:
    std::streamsize xsgetn(char* out, std::streamsize count) override {
        if (served_) throw std::runtime_error("device gone");
        // Set whatever the size asked for, so bytes that do not fit the first read are never
        // delivered. The text must therefore be no longer than that read.
        served_ = true;
        const auto n = std::min<std::streamsize>(count, static_cast<std::streamsize>(good_.size()));
        std::copy_n(good_.data(), n, out);
        return n;
    }

private:
    std::string good_;
    bool served_ = false;
};

TEST(Sha256, ReadFailureThrowsAndKeepsWhatWasFed) {
    // A shorter text would make the first read come up short, which a stream marks as end of
    // input; the throwing second read might then never be reached.
    const std::string good(65536, 'x'); // exactly one full stream read
    FailingBuffer buffer(good);
    // The stream does not own its buffer, so the buffer is declared first and outlives it.
    std::istream stream(&buffer);
    os::Sha256 hash;
    try {
        hash.update(stream);
        FAIL() << "expected a read failure";
    } catch (const std::ios_base::failure& failure) {
        // Searched for rather than compared, since what() of this exception type may also carry
        // the text of the error code.
        EXPECT_NE(std::string(failure.what()).find("Failed to read SHA-256 input stream"), std::string::npos);
        EXPECT_EQ(failure.code(), std::make_error_code(std::io_errc::stream));
    }
    // The 65536 bytes read before the failure stay in the hash, which is still usable.
    EXPECT_EQ(hash.finish(), os::sha256(bytesOf(good)));

    std::istringstream failed("abc");
    // No read has failed yet and "abc" is still there, but a stream that arrives with its fail bit
    // set is refused, unlike one that is merely at its end.
    failed.setstate(std::ios_base::failbit);
    EXPECT_THROW(os::sha256(failed), std::ios_base::failure);
}

// The written form of digests: exact length, digits and lowercase letters a to f only.
TEST(Sha256, LowercaseHexHasTheExactLengthAndNoCapitals) {
    const std::string digest = os::sha256(std::span<const std::byte>());
    EXPECT_TRUE(os::isLowercaseHex(digest, 64));
    // The length must match exactly: a 64-digit text fails for 63, and a 63-digit text fails for
    // 64.
    EXPECT_FALSE(os::isLowercaseHex(digest, 63));
    EXPECT_FALSE(os::isLowercaseHex(digest.substr(1), 64));
    EXPECT_TRUE(os::isLowercaseHex("0123456789abcdef", 16));
    EXPECT_FALSE(os::isLowercaseHex("0123456789ABCDEF", 16));
    // 'g' is the first letter past the allowed range; the next case has the right length only
    // because of its trailing space.
    EXPECT_FALSE(os::isLowercaseHex("0123456789abcdeg", 16));
    EXPECT_FALSE(os::isLowercaseHex("0123456789abcde ", 16));
    // Zero characters match length 0 and none of them breaks the rule.
    EXPECT_TRUE(os::isLowercaseHex("", 0));
}

} // namespace
