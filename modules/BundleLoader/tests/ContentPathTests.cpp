/*
 * Pins what three kinds of name checks accept and refuse, using tables of literal inputs. Logical
 * content paths go through a parser that answers either segments plus a case-folded form, or an
 * error with a code and a text; collision, bundle id and relative path checks answer plain
 * booleans. The parser's refusal texts are compared whole, so rewording one breaks a test here.
 * The tests share no state and can run in any order.
 */
#include "InstallerInternal.h"
#include "tovarin/bundle_loader/ContentPaths.h"

#include <gtest/gtest.h>

namespace tovarin::bundle_loader {
namespace {

using detail::LogicalPathErrorCode;

TEST(LogicalContentPath, RefusesEachRuleWithItsCodeAndMessage) {
    struct Case {
        std::string path;
        LogicalPathErrorCode code;
        std::string prefix;
    };
    const std::string malformed =
        "Logical content path is absolute, host-specific, percent-encoded, or malformed: ";
    // Where an input breaks more than one rule, its row also pins which rule answers. "a/../b"
    // contains ".." but is reported as a traversal segment, "..." ends with a dot but is reported
    // for its ".." substring, and "a./b c" is reported for the trailing dot before the space. The
    // NUL row passes the length 3, since the bare literal would end at "a".
    const Case cases[] = {
        {"/a", LogicalPathErrorCode::malformed, malformed},
        {"a/", LogicalPathErrorCode::malformed, malformed},
        {"a\\b", LogicalPathErrorCode::malformed, malformed},
        {"c:x", LogicalPathErrorCode::malformed, malformed},
        {"a:b/c", LogicalPathErrorCode::malformed, malformed},
        {"a%20b", LogicalPathErrorCode::malformed, malformed},
        {std::string("a\0b", 3), LogicalPathErrorCode::malformed, malformed},
        {"__x", LogicalPathErrorCode::reservedPrefix,
         "Logical content path begins with the reserved '__' prefix: "},
        {"__", LogicalPathErrorCode::reservedPrefix,
         "Logical content path begins with the reserved '__' prefix: "},
        {"a//b", LogicalPathErrorCode::emptySegment, "Logical content path contains an empty segment: "},
        {"./a", LogicalPathErrorCode::traversalSegment,
         "Logical content path contains a traversal segment: "},
        {"a/.", LogicalPathErrorCode::traversalSegment,
         "Logical content path contains a traversal segment: "},
        {"a/../b", LogicalPathErrorCode::traversalSegment,
         "Logical content path contains a traversal segment: "},
        {"a..b", LogicalPathErrorCode::dotDotSubstring,
         "Logical content path contains a forbidden '..' substring: "},
        {"...", LogicalPathErrorCode::dotDotSubstring,
         "Logical content path contains a forbidden '..' substring: "},
        {"a/b..c", LogicalPathErrorCode::dotDotSubstring,
         "Logical content path contains a forbidden '..' substring: "},
        {"a.", LogicalPathErrorCode::trailingDot, "Logical content path segment ends with a dot: "},
        {"a./b c", LogicalPathErrorCode::trailingDot, "Logical content path segment ends with a dot: "},
        {"a b", LogicalPathErrorCode::controlOrSpace,
         "Logical content path contains a control character or space: "},
        {"a\tb", LogicalPathErrorCode::controlOrSpace,
         "Logical content path contains a control character or space: "},
        {"a\x7f", LogicalPathErrorCode::controlOrSpace,
         "Logical content path contains a control character or space: "},
        {"caf\xC3\xA9", LogicalPathErrorCode::nonAscii,
         "Profile-3 logical content paths are ASCII and NFC-canonical: "},
    };
    for (const auto& [path, code, prefix] : cases) {
        const auto parsed = detail::parseLogicalContentPath(path);
        ASSERT_FALSE(parsed) << path;
        EXPECT_EQ(parsed.error().code, code) << path;
        // The offending path is appended as it was given, control bytes included.
        EXPECT_EQ(parsed.error().message, prefix + path);
    }
    const auto empty = detail::parseLogicalContentPath("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, LogicalPathErrorCode::empty);
    EXPECT_EQ(empty.error().message, "Logical content path is empty");
}

TEST(LogicalContentPath, PathsTheHostCannotHoldAreRefusedFinally) {
    const std::string longSegment(kLogicalSegmentMaxBytes + 1, 'a');
    // 4201 bytes in two segments of 2100 around one slash.
    const std::string longPath = std::string(2100, 'a') + "/" + std::string(2100, 'b');
    // The second path puts the long segment last, so the limit is shown to hold beyond the first
    // segment.
    for (const std::string& path : {longSegment, "assets/" + longSegment, longPath}) {
        const auto parsed = detail::parseLogicalContentPath(path);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().code, LogicalPathErrorCode::tooLong);
    }
    // The limit is inclusive: exactly kLogicalSegmentMaxBytes is still accepted, one byte more is
    // not.
    EXPECT_TRUE(detail::parseLogicalContentPath(std::string(kLogicalSegmentMaxBytes, 'a')));
    try {
        (void)asciiFoldedPath(longPath, "/root");
        // Reached only if the call above did not throw; it ends the test as a fatal failure.
        FAIL();
    } catch (const InstallFailure& failure) {
        EXPECT_EQ(failure.code, BundleInstallErrorCode::invalidPath);
        // A path that is too long stays too long, so its code must not count as one worth
        // retrying.
        EXPECT_FALSE(isTransient(failure.code));
    }
}

TEST(LogicalContentPath, ParsesSegmentsAndFoldsCase) {
    const auto parsed = detail::parseLogicalContentPath("Assets/Music.OGG");
    ASSERT_TRUE(parsed);
    // Segments keep the case they were written in; only the folded form is lowered.
    EXPECT_EQ(parsed->segments, (std::vector<std::string>{"Assets", "Music.OGG"}));
    EXPECT_EQ(parsed->folded, "assets/music.ogg");
    // Near misses of the refusals above: "__" is reserved only at the start of the path, a leading
    // dot is not a trailing one, and single dots inside a segment are fine.
    for (const char* valid : {"x/__y", "_x", ".a/b", ".config", "a.b.c", "a-b_c~d!e"}) {
        EXPECT_TRUE(detail::parseLogicalContentPath(valid)) << valid;
    }
}

TEST(LogicalContentPath, Collisions) {
    // Two paths collide when they are equal or when one is a whole-segment prefix of the other, in
    // either order: "a/b" cannot be both a file and the directory holding "c". Sharing characters
    // is not enough, so "a/b" and "a/bc" can coexist.
    EXPECT_TRUE(detail::logicalPathsCollide("a/b", "a/b"));
    EXPECT_TRUE(detail::logicalPathsCollide("a/b", "a/b/c"));
    EXPECT_TRUE(detail::logicalPathsCollide("a/b/c", "a/b"));
    EXPECT_FALSE(detail::logicalPathsCollide("a/b", "a/bc"));
    EXPECT_FALSE(detail::logicalPathsCollide("ab", "a"));
}

TEST(StableBundleId, Grammar) {
    // "con-x", "com0" and "console" only resemble reserved device names, and 128 characters is the
    // longest id accepted.
    for (const std::string& id :
         {std::string("a"), std::string("game-1"), std::string("a.b_c-d"), std::string("con-x"),
          std::string("com0"), std::string("console"), std::string(128, 'z')}) {
        EXPECT_TRUE(isStableBundleId(id)) << id;
    }
    // A reserved device name is refused alone and also before a dot, so "con.x" fails like "con".
    // Separators may not be doubled or mixed back to back, as in "a--b" and "a._b".
    for (const std::string& id :
         {std::string(""), std::string("Game"), std::string("1game"), std::string("-a"), std::string("a--b"),
          std::string("a-"), std::string("a._b"), std::string("a/b"), std::string("con"),
          std::string("con.x"), std::string("nul.game"), std::string("com1"), std::string("lpt9.y"),
          std::string(129, 'z')}) {
        EXPECT_FALSE(isStableBundleId(id)) << id;
    }
}

TEST(SafeRelativePosixPath, Grammar) {
    // Looser than the logical path grammar: a space, a ".." inside a segment and non-ASCII bytes
    // pass here, although parseLogicalContentPath refuses them.
    for (const char* path : {"a", "A/B c", ".a", "a..b/c", "caf\xC3\xA9"})
        EXPECT_TRUE(isSafeRelativePosixPath(path)) << path;
    for (const std::string& path :
         {std::string(""), std::string("/a"), std::string("a/"), std::string("a//b"), std::string("./a"),
          std::string("a/.."), std::string("a:b"), std::string("a\\b"), std::string("a\0b", 3),
          std::string("a\nb"), std::string("a\x7f")}) {
        EXPECT_FALSE(isSafeRelativePosixPath(path)) << path;
    }
}

} // namespace
} // namespace tovarin::bundle_loader
