/*
 * Builds small trees of marker files and checks the identity and provenance derived from them. The
 * desktop report identity comes from a run-state file when one exists and otherwise from a release
 * file, with fallbacks for fields that are empty or of the wrong type. The JSON helpers underneath
 * accept plain objects and strings and turn everything else into an absent or empty value. Trace
 * provenance takes its host facts from a document loaded beforehand and its bundle identity from
 * the bundle's own directory.
 */
#include "tovarin/player_core/BuildIdentity.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tovarin::player_core;

namespace {

// Gives each test an empty root named after the test and the process, removed before and after, so
// leftovers of an aborted run cannot count as markers.
class MarkerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("tovarin-identity-" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                 std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Takes a path relative to root_ and creates its parent directories, since an ofstream does
    // not create them and would fail without a sign.
    void write(const fs::path& relative, const std::string& content) const {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << content;
    }
    fs::path case_(int index) const { return root_ / ("case" + std::to_string(index)); }

    fs::path root_;
};

TEST_F(MarkerFiles, IdentityFollowsTheMarkerFiles) {
    // An absent optional means that the file is not written at all. That differs from a file with
    // unusable content, which still counts as present.
    struct Case {
        const char* name;
        std::optional<std::string> runState;
        std::optional<std::string> release;
        DesktopReportIdentity expected;
    };
    const std::string fullRelease =
        R"({"build_id":"b2","git_head":"g2","bundle_id":"com.brevane.player","version":"1.2.3","extra":1})";
    // A run state decides the version and the flags by being there, even when it is unreadable:
    // "{not json" beside a full release gives build id b2 but version dev. An empty or non-string
    // build_id counts as missing, so {"build_id":7,"git_head":"g4"} yields g4. Without a run
    // state, the version and bundle id come from the release, and a number there becomes an empty
    // string.
    const Case cases[] = {
        {"neither marker", std::nullopt, std::nullopt, {}},
        {"run state falls back to git_head",
         R"({"build_id":"","git_head":"abc"})",
         std::nullopt,
         {"abc", "dev", "", true, false}},
        {"both markers use the run state",
         R"({"build_id":"r1","version":"9"})",
         fullRelease,
         {"r1", "dev", "", true, false}},
        {"invalid run state, valid release", "{not json", fullRelease, {"b2", "dev", "", true, false}},
        {"run state that is an array", "[1,2]", std::nullopt, {"", "dev", "", true, false}},
        {"release only", std::nullopt, fullRelease, {"b2", "1.2.3", "com.brevane.player", false, true}},
        {"release only, invalid", std::nullopt, "{\"build_id\":", {"", "", "", false, true}},
        {"release only, numeric version",
         std::nullopt,
         R"({"build_id":"b3","version":3,"bundle_id":"id"})",
         {"b3", "", "id", false, true}},
        {"release with only git_head",
         std::nullopt,
         R"({"build_id":7,"git_head":"g4"})",
         {"g4", "", "", false, true}},
        {"release with comments", std::nullopt, "/* c */ {\"build_id\":\"b5\"}", {"", "", "", false, true}},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A directory for each row keeps the markers of one case out of the next. write() expects
        // a path below root_, hence the filename() in the calls.
        const fs::path dir = case_(index++);
        fs::create_directories(dir);
        if (c.runState)
            write(dir.filename() / ".tovarin-run-state.json", *c.runState);
        if (c.release)
            write(dir.filename() / "release-identity.json", *c.release);
        EXPECT_EQ(desktopReportIdentity(dir), c.expected) << c.name;
    }
}

TEST_F(MarkerFiles, ReadsOnlyJsonObjects) {
    write("object.json", R"({"a":"x"})");
    write("array.json", "[]");
    // Valid JSON followed by a comment: the reader has to refuse the whole file and not accept the
    // object in front.
    write("comment.json", "{} // trailing");
    write("empty.json", "");
    fs::create_directories(root_ / "directory.json");
    EXPECT_TRUE(readTraceProvenanceJson(root_ / "object.json"));
    // An empty file, a directory and a missing path must end in the same absent result as valid
    // JSON of another kind.
    for (const char* name : {"array.json", "comment.json", "empty.json", "directory.json", "missing.json"}) {
        EXPECT_FALSE(readTraceProvenanceJson(root_ / name)) << name;
    }
    // One value of each kind. Only the text comes back; numbers, booleans and objects are not
    // converted, and the nested "s" is not searched for.
    const nlohmann::json document = {{"s", "text"}, {"n", 1}, {"b", true}, {"o", {{"s", "inner"}}}};
    EXPECT_EQ(optionalJsonString(document, "s"), "text");
    EXPECT_EQ(optionalJsonString(document, "n"), "");
    EXPECT_EQ(optionalJsonString(document, "b"), "");
    EXPECT_EQ(optionalJsonString(document, "o"), "");
    EXPECT_EQ(optionalJsonString(document, "missing"), "");
    // An array has no keys, so the lookup must give an empty string here and not throw.
    EXPECT_EQ(optionalJsonString(nlohmann::json::array({"s"}), "s"), "");
}

TEST_F(MarkerFiles, ProvenanceCarriesTheBuildFactsUnchanged) {
    // Has an empty build_id beside a git_head, the combination for which the report identity falls
    // back to the head. The trace has to keep the two apart.
    write(".tovarin-run-state.json", R"({"build_id":"","git_head":"abc123","binary_sha256":"ff00"})");
    write("bundles/launcher/provenance.json", R"({"artifactIdentity":"launcher@sha256:01"})");
    write("bundles/bad/provenance.json", R"({"artifactIdentity":5})");
    ::setenv("TOVARIN_BUILD_INFO", "  ci build 42, branch main  ", 1);

    const auto document = hostBuildIdentityJson(root_);
    // The host facts come from the document passed in, and the artifact identity from the
    // provenance.json in the launcher directory.
    const auto provenance =
        manualSessionTraceProvenance(tovarin::game_catalogue::kGameCataloguePolicy, "V8 guest realm", root_,
                                     document, root_ / "bundles/launcher");
    EXPECT_EQ(provenance.product, "game_catalogue");
    EXPECT_EQ(provenance.runtime, "V8 guest realm");
    EXPECT_EQ(provenance.runtimeRoot, root_.string());
    EXPECT_EQ(provenance.bundleArtifactIdentity, "launcher@sha256:01");
    // The surrounding spaces are part of the expected value, so trimming the variable would fail
    // here.
    EXPECT_EQ(provenance.hostBuildInfo, "  ci build 42, branch main  ");
    // No fallback to the git head for the build id in the trace.
    EXPECT_EQ(provenance.hostBuildId, "");
    EXPECT_EQ(provenance.hostBinarySha256, "ff00");
    EXPECT_EQ(provenance.hostGitRevision, "abc123");

    ::unsetenv("TOVARIN_BUILD_INFO");
    // No bundle, an identity that is a number and a directory that does not exist must all give an
    // empty identity. The run-state file with abc123 is still in root_, so the empty revision
    // shows that without a document the file is not read again.
    for (const auto& bundle : {std::optional<fs::path>(), std::optional<fs::path>(root_ / "bundles/bad"),
                               std::optional<fs::path>(root_ / "bundles/missing")}) {
        const auto other = manualSessionTraceProvenance(tovarin::game_catalogue::kGameCataloguePolicy, "",
                                                        root_, std::nullopt, bundle);
        EXPECT_EQ(other.bundleArtifactIdentity, "");
        EXPECT_EQ(other.hostBuildInfo, "");
        EXPECT_EQ(other.hostGitRevision, "");
    }
}

} // namespace
