// Snapshot rules, stable keys, path segments, the directory layout, required resources and the
// manifest validators, as tables of cases.
#include <tovarin/cloud_assets/CloudAssetCachePaths.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace tovarin::cloud_assets {
namespace {

using SE = CloudAssetFileSnapshotError;
using ME = CloudAssetCacheManifestErrorCode;

// Fields are in the order min, max, origin, so this is the cube from 0 to 1 with its origin at the
// min corner.
CloudAssetGeometry unitBox() { return {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}}; }

// With its default arguments the record passes the snapshot rules, so a case can break one of them
// by changing one value. The two-character digest is enough because validation is tested here for
// an empty digest, not for its length.
CloudAssetFileRecord body(std::string path, std::string sha = "ab", std::uint64_t size = 4) {
    CloudAssetFileRecord r;
    r.kind = CloudAssetFileKind::Body;
    r.logicalPath = std::move(path);
    r.geometry = unitBox();
    r.sha256 = std::move(sha);
    r.sizeBytes = size;
    r.contentType = "model/gltf+json";
    r.downloadUrl = "https://127.0.0.1/x";
    return r;
}

// Geometry is dropped because this kind may go without it, whereas a Body record is refused with
// GeometryMissing.
CloudAssetFileRecord bundle(std::string path) {
    auto r = body(std::move(path));
    r.kind = CloudAssetFileKind::BundleFile;
    r.geometry.reset();
    return r;
}

// The id stays optional so that cases can tell a missing id from an empty one; validation reports
// AnimationIdMissing for both.
CloudAssetFileRecord animation(std::string path, std::optional<std::string> id) {
    auto r = bundle(std::move(path));
    r.kind = CloudAssetFileKind::Animation;
    r.animationId = std::move(id);
    return r;
}

// FNV-1a 64 of a byte stream, computed by Python: the stable key's oracle.
std::string pythonFnv(std::string const& stream) {
    // The stream goes to the shell as hex digits, so its newlines and other bytes need no quoting
    // and arrive as one argument. The stream must not be empty, or the script would find no
    // argument.
    std::string hex;
    // The bytes must be unsigned: where char is signed, 0xC3 would widen to ffffffc3 and the
    // three-byte buffer would keep only "ff".
    for (unsigned char c : stream) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    // For each byte the script does the xor first and then the multiplication, which is what makes
    // it FNV-1a. Python integers do not wrap, so the modulo cuts each product back to 64 bits. The
    // format pads to 16 digits, so leading zeros of the hash are kept.
    std::string cmd = "python3 -c \"import sys;h=0xcbf29ce484222325\nfor b in bytes.fromhex(sys.argv[1]): h=((h^b)*0x100000001b3)%(1<<64)\nprint('fnv1a64-%016x'%h)\" " + hex;
    FILE* p = popen(cmd.c_str(), "r");
    char out[64] = {};
    // If the process cannot start or prints nothing, out stays empty and the caller gets an empty
    // string.
    if (p) {
        if (!std::fgets(out, sizeof out, p)) out[0] = 0;
        pclose(p);
    }
    // print ends its line with a newline, which has to go before the text can equal a key.
    std::string s(out);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

TEST(CloudCacheLogicalPath, TheOneRule) {
    // Dots are refused only when "." or ".." is a whole segment, so "..." and ".b" are ordinary
    // names. A colon or bar may open a name or, for the colon, follow a digit or underscore. Bytes
    // above 0x7f pass.
    for (char const* ok : {"A/B/C.gltf", "a/.b", "...", "a/...", "a b", "1:x", "_:x", ":a", "|a", "a/b\xC3\xA9"})
        EXPECT_TRUE(isValidCloudAssetLogicalPath(ok)) << ok;
    // A leading, trailing or doubled slash leaves an empty segment. A colon or bar is refused here
    // after a single letter that opens the path or, as in "x/C|y", a later segment. Backslash,
    // percent, question mark, hash and control characters, 0x7f included, are refused too.
    for (char const* bad : {"", "/a", "a/", "/", "a//b", ".", "..", "a/./b", "a/..", "../a", "a\\b", "a%20b", "a?b",
                            "a#b", "a\tb", "a\x7f", "C:", "c:x", "x/C|y", "a|"})
        EXPECT_FALSE(isValidCloudAssetLogicalPath(bad)) << bad;
}

// Some snapshots break two rules at once; the code they expect fixes the order in which validate()
// checks them.
TEST(CloudCacheSnapshotValidation, FirstBrokenRuleWithItsDetail) {
    struct Case {
        char const* name;
        CloudAssetFileSnapshot snapshot;
        // No value means that the snapshot must pass.
        std::optional<SE> code;
        // The asset id for an id error and the record's logical path for a record error, which is
        // how a caller learns which of several files is at fault.
        std::string detail;
    };
    auto noSha = body("b.bin", "");
    // Digest and size are both wrong, and the expected Sha256Empty shows that the digest is
    // checked first.
    auto noShaNoSize = body("c.bin", "", 0);
    auto badPathNoSha = body("a//b", "");
    auto bodyNoGeometry = body("m.glb");
    bodyNoGeometry.geometry.reset();
    // min.x is 2 and max.x is 1. The record is a bundle file, so the case also shows that optional
    // geometry is checked once it is present.
    auto inverted = bundle("x.bin");
    inverted.geometry = CloudAssetGeometry{{2, 0, 0}, {1, 1, 1}, {0, 0, 0}};
    // A box without extent is valid, since min may equal max. The origin at 9 lies outside the box
    // and that is accepted as well.
    auto flat = body("flat.glb");
    flat.geometry = CloudAssetGeometry{{1, 1, 1}, {1, 1, 1}, {9, 9, 9}};
    // Every ordered comparison with NaN is false, so a test for min > max alone would let this box
    // through.
    auto nan = bundle("nan.bin");
    nan.geometry = CloudAssetGeometry{{0, 0, 0}, {1, std::nan(""), 1}, {0, 0, 0}};
    // Both ends are finite, but 1e308 - (-1e308) is 2e308, above the largest double of about
    // 1.8e308, so the extent becomes infinite.
    auto overflow = bundle("o.bin");
    overflow.geometry = CloudAssetGeometry{{-1e308, 0, 0}, {1e308, 1, 1}, {0, 0, 0}};
    // The slash would make this id invalid on an Animation record; on a bundle file the id is not
    // looked at.
    auto bundleBadAnimation = bundle("bb.bin");
    bundleBadAnimation.animationId = "bad/id";
    // 128 bytes is the longest id accepted, for assets and animations alike, so this pair sits on
    // both sides of the limit.
    std::string id128(128, 'a'), id129(129, 'a');
    std::vector<Case> cases{
        {"bare id", {"hero", {}}, std::nullopt, ""},
        {"empty id wins", {"", {body("")}}, SE::AssetIdEmpty, ""},
        {"128-byte id", {id128, {}}, std::nullopt, ""},
        {"129-byte id", {id129, {}}, SE::AssetIdInvalid, id129},
        {"id charset", {"A-b_c.d:e9", {}}, std::nullopt, ""},
        {"id dot", {".", {}}, std::nullopt, ""},
        {"id space", {"a b", {}}, SE::AssetIdInvalid, "a b"},
        {"id slash", {"a/b", {}}, SE::AssetIdInvalid, "a/b"},
        {"id high byte", {"h\xC3\xA9", {}}, SE::AssetIdInvalid, "h\xC3\xA9"},
        {"empty path", {"a", {body("")}}, SE::LogicalPathEmpty, ""},
        {"bad path before sha", {"a", {badPathNoSha}}, SE::LogicalPathInvalid, "a//b"},
        {"duplicate ignoring case", {"a", {body("A.bin"), body("a.BIN")}}, SE::LogicalPathDuplicate, "a.BIN"},
        {"second record sha", {"a", {body("a.bin"), noSha}}, SE::Sha256Empty, "b.bin"},
        {"sha before size", {"a", {noShaNoSize}}, SE::Sha256Empty, "c.bin"},
        {"zero size", {"a", {body("z.bin", "ab", 0)}}, SE::SizeBytesZero, "z.bin"},
        {"body needs geometry", {"a", {bodyNoGeometry}}, SE::GeometryMissing, "m.glb"},
        {"bundle without geometry", {"a", {bundle("b.bin")}}, std::nullopt, ""},
        {"inverted box", {"a", {inverted}}, SE::GeometryInvalid, "x.bin"},
        {"flat box", {"a", {flat}}, std::nullopt, ""},
        {"nan", {"a", {nan}}, SE::GeometryInvalid, "nan.bin"},
        {"overflowing extent", {"a", {overflow}}, SE::GeometryInvalid, "o.bin"},
        {"animation without id", {"a", {animation("w.anim", std::nullopt)}}, SE::AnimationIdMissing, "w.anim"},
        {"animation empty id", {"a", {animation("w.anim", "")}}, SE::AnimationIdMissing, "w.anim"},
        {"animation dot id", {"a", {animation("w.anim", ".")}}, SE::AnimationIdInvalid, "w.anim"},
        {"animation slash id", {"a", {animation("w.anim", "run/1")}}, SE::AnimationIdInvalid, "w.anim"},
        {"animation 129 id", {"a", {animation("w.anim", id129)}}, SE::AnimationIdInvalid, "w.anim"},
        {"animation dots id", {"a", {animation("w.anim", "...")}}, std::nullopt, ""},
        {"animation long id", {"a", {animation("w.anim", id128)}}, std::nullopt, ""},
        {"bundle animation id unchecked", {"a", {bundleBadAnimation}}, std::nullopt, ""},
    };
    for (auto const& c : cases) {
        auto result = c.snapshot.validate();
        if (!c.code) {
            EXPECT_TRUE(result.has_value()) << c.name;
            continue;
        }
        // The error may be read only if there is one, so this has to be an ASSERT. It ends the
        // whole test, and later cases do not run.
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().code, *c.code) << c.name;
        EXPECT_EQ(result.error().detail, c.detail) << c.name;
    }
}

// The key is a hash over lines of the form name=length:value. The length counts the bytes of the
// value, as in "fileCount=1:0", so a value that contains a newline or "=" cannot pass for another
// field.
TEST(CloudCacheStableKey, CanonicalStreamHashedByPython) {
    // The stream of a snapshot without files, and the worked two-record stream.
    std::string empty = "format=37:tovarin.cloud_assets.file_snapshot.v1\nfileCount=1:0\n";
    auto key = CloudAssetFileSnapshot{"a", {}}.stableKey();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, pythonFnv(empty));

    CloudAssetFileRecord b = bundle("b.bin");
    b.sha256 = "ab";
    b.sizeBytes = 7;
    b.contentType = "x";
    CloudAssetFileRecord a = body("A.gltf", "cd", 10);
    a.contentType = "y";
    a.geometry = CloudAssetGeometry{{0, 0, 0}, {1, 2, 3}, {0, 0, 0}};
    // Coordinates appear as the 16 hex digits of the double's bits: 1.0 is 3ff0000000000000, 2.0
    // is 4000000000000000 and 3.0 is 4008000000000000. Absent optional fields still write their
    // "present" line with 0.
    std::string stream = "format=37:tovarin.cloud_assets.file_snapshot.v1\nfileCount=1:2\n"
                         "record=5:begin\nkind=4:BODY\nlogicalPath=6:A.gltf\nsha256=2:cd\nsizeBytes=2:10\n"
                         "contentType=1:y\nanimationId.present=1:0\ngeometry.present=1:1\n"
                         "geometry.min.x=16:0000000000000000\ngeometry.min.y=16:0000000000000000\n"
                         "geometry.min.z=16:0000000000000000\ngeometry.max.x=16:3ff0000000000000\n"
                         "geometry.max.y=16:4000000000000000\ngeometry.max.z=16:4008000000000000\n"
                         "geometry.origin.x=16:0000000000000000\ngeometry.origin.y=16:0000000000000000\n"
                         "geometry.origin.z=16:0000000000000000\nrecord=3:end\n"
                         "record=5:begin\nkind=11:BUNDLE_FILE\nlogicalPath=5:b.bin\nsha256=2:ab\nsizeBytes=1:7\n"
                         "contentType=1:x\nanimationId.present=1:0\ngeometry.present=1:0\nrecord=3:end\n";
    // Guards the hand-written stream: a slip that changes its length fails here and not as a
    // puzzling hash mismatch.
    ASSERT_EQ(stream.size(), 690u);
    auto expected = pythonFnv(stream);
    // "fnv1a64-" has 8 characters and the hash 16 digits. An empty result from a Python run that
    // failed stops the test here.
    ASSERT_EQ(expected.size(), 24u);
    // The files are given as b.bin, A.gltf while the stream has A.gltf first, so the key matches
    // only if the records are sorted before hashing.
    CloudAssetFileSnapshot forward{"a", {b, a}};
    EXPECT_EQ(*forward.stableKey(), expected);

    // Order, asset id, URL and auxiliary text do not count; -0 is +0.
    auto other = forward;
    // After the swap files[0] is the body A.gltf. The geometry access below depends on that,
    // because b.bin has no geometry.
    std::swap(other.files[0], other.files[1]);
    other.assetId = "other";
    other.files[0].downloadUrl = "https://elsewhere/";
    other.files[1].auxiliaryText = "note";
    // The bits of -0.0 are 8000000000000000, so the key stays equal only if negative zero is
    // turned into zero before it is written.
    other.files[0].geometry->min.x = -0.0;
    EXPECT_EQ(*other.stableKey(), expected);

    // Case of a path or digest, an empty animation id and the kind do count.
    auto changed = [&](auto edit) {
        // Each edit works on its own copy, where files[0] is b.bin and files[1] is A.gltf. The
        // edited snapshot must remain valid, because stableKey() returns an error otherwise and
        // the result is dereferenced unchecked.
        auto s = forward;
        edit(s);
        return *s.stableKey();
    };
    EXPECT_NE(changed([](auto& s) { s.files[0].logicalPath = "B.bin"; }), expected);
    EXPECT_NE(changed([](auto& s) { s.files[0].sha256 = "AB"; }), expected);
    // An empty id differs from an absent one in the key. The record is a bundle file, so
    // validation does not reject the empty id first.
    EXPECT_NE(changed([](auto& s) { s.files[0].animationId = ""; }), expected);
    EXPECT_NE(changed([](auto& s) {
                  s.files[1].kind = CloudAssetFileKind::BundleFile;
              }),
              expected);

    // stableKey() gives no key for an invalid snapshot and hands on the code and detail that
    // validate() would report.
    auto invalid = CloudAssetFileSnapshot{"a", {animation("w.anim", std::nullopt)}}.stableKey();
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().code, SE::AnimationIdMissing);
    EXPECT_EQ(invalid.error().detail, "w.anim");
}

// A segment is "k_" plus the value, with bytes other than ASCII letters, digits, "_", "-" and "."
// written as % and two upper-case hex digits. The result may have at most 240 bytes.
TEST(CloudCachePathSegments, EscapingAndRefusals) {
    struct Case {
        std::string value;
        std::optional<std::string> segment;
    };
    // Empty values, control characters and a trailing dot are refused, not escaped. The long
    // values mark the limit: 2 + 238 is 240 and fits, 2 + 239 does not.
    std::vector<Case> keys{
        {"abc", "k_abc"},      {"A_z-9", "k_A_z-9"}, {"a.b", "k_a.b"},       {"a b", "k_a%20b"},
        {"100%", "k_100%25"},  {"a:b", "k_a%3Ab"},   {"a/b", "k_a%2Fb"},     {"~", "k_%7E"},
        {"\xC3\xA9", "k_%C3%A9"}, {"", std::nullopt},  {"a\tb", std::nullopt}, {"a\x7f", std::nullopt},
        {".", std::nullopt},   {"..", std::nullopt}, {"abc.", std::nullopt},
        {std::string(238, 'a'), "k_" + std::string(238, 'a')}, {std::string(239, 'a'), std::nullopt},
    };
    for (auto const& c : keys) {
        auto segment = cloudAssetCacheSnapshotPathSegment(c.value);
        if (c.segment) {
            ASSERT_TRUE(segment.has_value()) << c.value;
            EXPECT_EQ(*segment, *c.segment);
        } else {
            ASSERT_FALSE(segment.has_value()) << c.value;
            EXPECT_EQ(segment.error().code, ME::InvalidSnapshotKey);
            EXPECT_EQ(segment.error().message, "snapshot key is not representable as a cache path segment");
            EXPECT_TRUE(segment.error().path.empty());
        }
    }
    // The limit applies after escaping. A space takes three bytes, so 79 give 2 + 237 = 239, while
    // 80 give 242 and are refused.
    EXPECT_EQ(cloudAssetCacheSnapshotPathSegment(std::string(79, ' '))->size(), 239u);
    EXPECT_FALSE(cloudAssetCacheSnapshotPathSegment(std::string(80, ' ')).has_value());

    // Both ids have 128 bytes and are valid as ids; only their escaped size differs. 55 colons
    // give 2 + 165 + 73 = 240, and 56 give 2 + 168 + 72 = 242.
    std::string fits = std::string(55, ':') + std::string(73, 'a');
    std::string tooLong = std::string(56, ':') + std::string(72, 'a');
    EXPECT_EQ(cloudAssetCacheAssetPathSegment(fits)->size(), 240u);
    // One code covers two situations, told apart by the message: an id that is valid but has no
    // segment, such as "hero." with its trailing dot, and an id that breaks the id rules.
    for (auto const& [id, message] : std::vector<std::pair<std::string, std::string>>{
             {tooLong, "cloud asset id is not representable as a cache path segment"},
             {"hero.", "cloud asset id is not representable as a cache path segment"},
             {"", "invalid cloud asset id for cache path"},
             {"a b", "invalid cloud asset id for cache path"}}) {
        auto segment = cloudAssetCacheAssetPathSegment(id);
        ASSERT_FALSE(segment.has_value()) << id;
        EXPECT_EQ(segment.error().code, ME::InvalidAssetId);
        EXPECT_EQ(segment.error().message, message);
    }
    // Letter case is kept, so ids that differ only in case get different directory names.
    EXPECT_EQ(*cloudAssetCacheAssetPathSegment("Hero"), "k_Hero");
    EXPECT_EQ(*cloudAssetCacheAssetPathSegment("hero"), "k_hero");
}

TEST(CloudCacheLayout, PathsBelowTheRoot) {
    std::filesystem::path root = "/c";
    EXPECT_EQ(*cloudAssetCacheAssetRootPath(root, "hero"), "/c/cloud/assets/k_hero");
    EXPECT_EQ(*cloudAssetActiveManifestPath(root, "hero"), "/c/cloud/assets/k_hero/active.json");
    EXPECT_EQ(*cloudAssetSnapshotRootPath(root, "hero", "s1"), "/c/cloud/assets/k_hero/snapshots/k_s1");
    EXPECT_EQ(*cloudAssetSnapshotManifestPath(root, "hero", "s1"), "/c/cloud/assets/k_hero/snapshots/k_s1/manifest.json");
    EXPECT_EQ(*cloudAssetSnapshotFilesRoot(root, "hero", "s1"), "/c/cloud/assets/k_hero/snapshots/k_s1/files");
    EXPECT_EQ(*cloudAssetSnapshotFilePath(root, "hero", "s1", "models/hero.glb"),
              "/c/cloud/assets/k_hero/snapshots/k_s1/files/models/hero.glb");
    EXPECT_EQ(*cloudAssetCacheAssetRootPath(root, "pack:hero"), "/c/cloud/assets/k_pack%3Ahero");
    // A trailing slash on the root does not double the separator, and an empty root gives a
    // relative path.
    EXPECT_EQ(*cloudAssetCacheAssetRootPath("/c/", "hero"), "/c/cloud/assets/k_hero");
    EXPECT_EQ(*cloudAssetCacheAssetRootPath("", "hero"), "cloud/assets/k_hero");
    // The result is relative to the snapshot's own directory, which is why it starts with "files/"
    // and matches the end of the full file path above.
    EXPECT_EQ(*deriveCloudAssetLocalRelativePath("models/Hero.glb"), "files/models/Hero.glb");
    auto empty = deriveCloudAssetLocalRelativePath("");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().code, ME::InvalidLogicalPath);
    EXPECT_EQ(empty.error().message, "invalid cloud asset logical path");
    // The logical path is checked before it is joined, so ".." cannot lead out of the files
    // directory. The error carries the refused path.
    auto bad = cloudAssetSnapshotFilePath(root, "hero", "s1", "../x");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().path, "../x");
    // The asset id is judged first.
    auto both = cloudAssetSnapshotRootPath(root, "hero.", "");
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error().message, "cloud asset id is not representable as a cache path segment");
}

TEST(CloudCacheRequiredResources, MatchingIsExact) {
    CloudAssetCacheManifest m;
    // This body carries the animation id "walk" on purpose: the lookup by animation id further
    // down must not count it.
    m.files.push_back({CloudAssetFileKind::Body, "models/hero.glb", "files/models/hero.glb", unitBox(), "ab", 1, "x", "walk"});
    m.files.push_back({CloudAssetFileKind::Animation, "anims/walk.anim", "files/anims/walk.anim", {}, "ab", 1, "x", "walk"});
    m.files.push_back({CloudAssetFileKind::Animation, "anims/run.anim", "files/anims/run.anim", {}, "ab", 1, "x", {}});
    m.files.push_back({CloudAssetFileKind::BundleFile, "data.bin", "files/data.bin", {}, "ab", 1, "x", {}});
    using R = CloudAssetRequiredResource;
    // valid says whether the request itself is well formed, satisfied whether the manifest m holds
    // a match. A malformed request has to fail both.
    struct Case {
        R resource;
        bool valid;
        bool satisfied;
    };
    // File requirements match Body records and animation requirements match Animation records,
    // both by exact logical path. The last two rows have a kind without its value and a kind
    // outside the values used above.
    std::vector<Case> cases{
        {R::any(), true, true},
        {R::file("models/hero.glb"), true, true},
        {R::file("models/Hero.glb"), true, false},
        {R::file("data.bin"), true, false}, // a bundle file never satisfies a file requirement
        {R::file("anims/walk.anim"), true, false},
        {R::file(""), false, false},
        {R::file("/models/hero.glb"), false, false},
        {R::animation("anims/run.anim"), true, true}, // matched by path, no animation id needed
        {R::animation("walk"), true, false}, // an animation id is not a path
        {R::animation(""), false, false},
        {R{CloudAssetRequiredResourceKind::File, std::nullopt}, false, false},
        {R{static_cast<CloudAssetRequiredResourceKind>(9), std::string("x")}, false, false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(hasValidRequiredResource("hero", c.resource), c.valid) << c.resource.value.value_or("-");
        EXPECT_EQ(m.satisfies(c.resource), c.satisfied) << c.resource.value.value_or("-");
    }
    // Unlike an animation requirement, this lookup goes by animation id. The record for run.anim
    // has no id, so "run" is not found although its path satisfies a requirement.
    EXPECT_TRUE(m.containsAnimation("walk"));
    EXPECT_FALSE(m.containsAnimation("run"));
    CloudAssetCacheManifest bodyWithId;
    bodyWithId.files.push_back(m.files[0]);
    EXPECT_FALSE(bodyWithId.containsAnimation("walk"));
    EXPECT_TRUE(CloudAssetCacheManifest{}.satisfies(R::any()));

    // The same matching rules hold for a snapshot that has not been turned into a manifest.
    CloudAssetFileSnapshot s{"hero", {body("models/hero.glb"), animation("anims/walk.anim", "walk")}};
    EXPECT_TRUE(snapshotSatisfies(s, R::file("models/hero.glb")));
    EXPECT_FALSE(snapshotSatisfies(s, R::file("models/HERO.glb")));
    EXPECT_TRUE(snapshotSatisfies(s, R::animation("anims/walk.anim")));
    EXPECT_FALSE(snapshotSatisfies(s, R{CloudAssetRequiredResourceKind::File, std::nullopt}));
    EXPECT_TRUE(snapshotSatisfies(CloudAssetFileSnapshot{"hero", {}}, R::any()));
}

// Cases edit the files by index, so the order matters: 0 is hero.glb, 1 is hero.bin and 2 is
// a.png. The key is computed from these records, so changing a hashed field breaks the match.
CloudAssetCacheManifest validManifest() {
    CloudAssetFileSnapshot s{"hero", {body("models/hero.glb"), bundle("models/hero.bin"), bundle("tex/a.png")}};
    auto m = makeCloudAssetCacheManifest(s, 3, "2025-03-07T14:05:09Z");
    // ASSERT_TRUE cannot be used here, since it returns without a value and this function returns
    // a manifest.
    EXPECT_TRUE(m.has_value());
    return *m;
}

// Several edits break more than one rule, and the expected error shows which check comes first:
// the asset id before activatedAt, activatedAt and the record checks before the comparison of the
// key.
TEST(CloudCacheManifestValidation, OrderOfChecks) {
    struct Case {
        char const* name;
        std::function<void(CloudAssetCacheManifest&)> edit;
        std::optional<ME> code;
        std::string message;
        // For a local path mismatch this is the stored local path; for the other record errors it
        // is the logical path. Errors about the manifest as a whole leave it empty.
        std::string path;
    };
    std::vector<Case> cases{
        {"valid", [](auto&) {}, std::nullopt, "", ""},
        {"generation 0", [](auto& m) { m.generation = 0; }, std::nullopt, "", ""},
        {"reordered files", [](auto& m) { std::swap(m.files[0], m.files[2]); }, std::nullopt, "", ""},
        {"asset id first", [](auto& m) { m.assetId = "hero."; m.activatedAt.clear(); }, ME::InvalidAssetId,
         "cloud asset id is not representable as a cache path segment", ""},
        {"key segment", [](auto& m) { m.snapshotKey.clear(); }, ME::InvalidSnapshotKey,
         "snapshot key is not representable as a cache path segment", ""},
        {"time before records", [](auto& m) { m.activatedAt.clear(); m.snapshotKey = "fnv1a64-0000000000000000"; },
         ME::InvalidManifest, "cache manifest is missing activatedAt", ""},
        {"local path case", [](auto& m) { m.files[1].localRelativePath = "files/Models/hero.bin"; }, ME::InvalidManifest,
         "manifest localRelativePath does not match the logical path", "files/Models/hero.bin"},
        {"second of two wrong", [](auto& m) {
             // A trailing slash is already a mismatch, as the paths are compared exactly. Two
             // records are wrong and the earlier one is reported.
             m.files[1].localRelativePath = "files/models/hero.bin/";
             m.files[2].localRelativePath = "x";
         }, ME::InvalidManifest, "manifest localRelativePath does not match the logical path", "files/models/hero.bin/"},
        {"bad logical path", [](auto& m) { m.files[0].path = "a//b"; m.files[0].sha256.clear(); }, ME::InvalidLogicalPath,
         "invalid cloud asset logical path", "a//b"},
        {"snapshot rule", [](auto& m) { m.files[2].sizeBytes = 0; }, ME::InvalidSnapshot,
         "cache manifest file snapshot validation failed", "tex/a.png"},
        {"upper-case key", [](auto& m) {
             // The upper-case key still makes a valid path segment, so it gets as far as the
             // comparison, which is case-sensitive. The cast to unsigned char is needed because
             // toupper is undefined for negative values other than EOF.
             for (auto& c : m.snapshotKey) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }, ME::IdentityMismatch, "cache manifest snapshotKey does not match file records", ""},
        {"changed digest", [](auto& m) { m.files[0].sha256 = "cd"; }, ME::IdentityMismatch,
         "cache manifest snapshotKey does not match file records", ""},
    };
    for (auto const& c : cases) {
        auto m = validManifest();
        c.edit(m);
        auto result = validateManifest(m);
        if (!c.code) {
            EXPECT_TRUE(result.has_value()) << c.name;
            continue;
        }
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().code, *c.code) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
        EXPECT_EQ(result.error().path, c.path) << c.name;
    }
}

TEST(CloudCacheManifestValidation, PointerChecks) {
    // A pointer holds no file records, so its key is not recomputed. Generation 0 passes, and so
    // does "t", as activatedAt is not parsed as a time.
    EXPECT_TRUE(validateActivePointer({"hero", "fnv1a64-0000000000000000", 0, "t"}).has_value());
    // activatedAt is empty here too, so the expected code shows that the asset id is checked
    // first.
    auto noSegment = validateActivePointer({"a b", "k", 1, ""});
    ASSERT_FALSE(noSegment.has_value());
    EXPECT_EQ(noSegment.error().code, ME::InvalidAssetId);
    auto noTime = validateActivePointer({"hero", "k", 1, ""});
    ASSERT_FALSE(noTime.has_value());
    EXPECT_EQ(noTime.error().code, ME::InvalidPointer);
    EXPECT_EQ(noTime.error().message, "active manifest pointer is missing activatedAt");
}

TEST(CloudCacheManifestConstruction, CopiesTheSnapshotInOrder) {
    // The upper-case digest and the animation id on a body must both reach the manifest unchanged.
    auto a = body("b.glb", "ABCDEF", 9);
    a.animationId = "idle";
    a.auxiliaryText = "aux";
    // b.glb comes before a.glb, so the index checks below would fail if the manifest took over the
    // sorted order used for the key.
    CloudAssetFileSnapshot s{"hero", {a, bundle("a.glb")}};
    // The smallest and largest generation must both be stored exactly.
    for (std::uint64_t generation : {std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max()}) {
        auto m = makeCloudAssetCacheManifest(s, generation, "t");
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->generation, generation);
        EXPECT_EQ(m->snapshotKey, *s.stableKey());
        ASSERT_EQ(m->files.size(), 2u);
        EXPECT_EQ(m->files[0].localRelativePath, "files/b.glb");
        EXPECT_EQ(m->files[1].localRelativePath, "files/a.glb");
        EXPECT_EQ(m->files[0].sha256, "ABCDEF");
        EXPECT_EQ(m->files[0].animationID, std::optional<std::string>("idle"));
        EXPECT_EQ(m->files[0].geometry, unitBox());
        EXPECT_FALSE(m->files[1].geometry.has_value());
    }
    struct Case {
        CloudAssetFileSnapshot snapshot;
        std::string activatedAt;
        ME code;
        std::string message;
        std::string path;
    };
    // Snapshot errors are wrapped as InvalidSnapshot with one message, and the detail from
    // validate() becomes the path. In the duplicate case that is the second spelling, "A.GLB".
    std::vector<Case> cases{
        {{"hero", {}}, "", ME::InvalidManifest, "cache manifest is missing activatedAt", ""},
        {{"hero.", {}}, "t", ME::InvalidAssetId, "cloud asset id is not representable as a cache path segment", ""},
        {{"hero", {body("a.glb"), body("b.glb", "")}}, "t", ME::InvalidSnapshot,
         "cloud asset file snapshot validation failed", "b.glb"},
        {{"hero", {body("a.glb"), body("A.GLB")}}, "t", ME::InvalidSnapshot,
         "cloud asset file snapshot validation failed", "A.GLB"},
    };
    for (auto const& c : cases) {
        auto m = makeCloudAssetCacheManifest(c.snapshot, 1, c.activatedAt);
        ASSERT_FALSE(m.has_value()) << c.message;
        EXPECT_EQ(m.error().code, c.code);
        EXPECT_EQ(m.error().message, c.message);
        EXPECT_EQ(m.error().path, c.path);
    }
    // A snapshot without files is valid and gives a manifest without files.
    EXPECT_TRUE(makeCloudAssetCacheManifest({"hero", {}}, 1, "t")->files.empty());
}

TEST(CloudCacheGeometrySize, PlainSubtraction) {
    CloudAssetGeometry g{{1, 2, 3}, {4, 6, 8}, {0, 0, 0}};
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into further macro arguments.
    EXPECT_EQ(g.size(), (CloudAssetVector3{3, 4, 5}));
    // size() is max minus min per axis without clamping or absolute value, so 1 - 4 gives -3.
    // Refusing inverted boxes is left to validate().
    CloudAssetGeometry inverted{{4, 6, 8}, {1, 2, 3}, {0, 0, 0}};
    EXPECT_EQ(inverted.size(), (CloudAssetVector3{-3, -4, -5}));
}

} // namespace
} // namespace tovarin::cloud_assets
