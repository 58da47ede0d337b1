// The player content manifest loader on real directories: a valid set in each mode, then one
// fault at a time with the code and message it must give, in the loader's order.

#include "tovarin/player_core/PlayerContentManifest.h"

#include "os/NativeFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

namespace tovarin::player_core {
namespace {

namespace fs = std::filesystem;
using Code = PlayerContentManifestErrorCode;

// Each test has ContentSet build a valid content tree in a scratch directory, passes its root to
// loadPlayerContentManifest and checks the loaded manifest or the error. stage() writes the tree
// and returns the manifest as JSON, so a test can either edit that JSON and write it back or
// damage the files on disk. The fault table gives every row a new tree, so one row's damage can't
// reach the next. The last tests cover the empty library marker, a symlinked root and the size
// bound.
constexpr const char* kGeneration = "gen-0123456789abcdef0123456789abcdef";

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps newlines as written, which matters because marker bytes and the manifest
    // size are checked exactly. The temporary stream closes at the end of the statement, so the
    // bytes are in the file before the loader opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Owns a scratch directory and puts the content root one level below it, so a test can place
// things beside the root and still have them removed with it.
class ContentSet {
public:
    ContentSet() {
        auto created = os::createTemporaryDirectory(fs::temp_directory_path());
        if (!created) {
            throw std::runtime_error("no scratch directory");
        }
        root_ = *created / "root";
        fs::create_directories(root_);
    }
    // Removes the parent, since root_ is a child of the directory that was created. The result is
    // dropped because a destructor has no way to report it.
    ~ContentSet() { (void)os::removeTree(root_.parent_path()); }

    const fs::path& root() const { return root_; }
    // The folder carries the generation name, so this path, the manifest's "generation" field and
    // its content paths must all agree.
    fs::path generation() const { return root_ / "player-content" / kGeneration; }

    // A launcher set with the given library ids (or a direct set), valid in every respect.
    nlohmann::json stage(bool launcher, const std::vector<std::string>& ids) {
        // The trailing newline is part of the marker: the "marker bytes" row leaves out just that
        // byte and expects a refusal.
        writeFile(generation() / ".tovarin-player-content-generation-v2", "tovarin-player-content-generation-v2\n");
        writeFile(generation() / "startup" / "game.json", R"({"id": "tovarin-launcher"})");
        nlohmann::json libraries = nlohmann::json::array();
        // Direct mode creates no library folder at all, because even an empty one is refused
        // there.
        if (launcher) {
            fs::create_directories(generation() / "library");
            // A launcher set without libraries has to say so with a marker file.
            if (ids.empty()) {
                writeFile(generation() / "library" / ".tovarin-player-content-empty-library-v2",
                          "tovarin-player-content-empty-library-v2\n");
            }
            for (const std::string& id : ids) {
                // The id appears three times, as folder name, in game.json and in the manifest
                // entry, and a valid set needs all three to match.
                writeFile(generation() / "library" / id / "game.json", nlohmann::json{{"id", id}}.dump());
                // Paths are relative to the root and use forward slashes, so comet-run gets
                // "player-content/", the generation name and then "/library/comet-run".
                libraries.push_back({{"id", id}, {"path", std::string("player-content/") + kGeneration + "/library/" + id}});
            }
        }
        // These five keys are the exact set the loader accepts; one more or one fewer is a fault
        // in the table below.
        nlohmann::json manifest = {{"version", 2},
                                   {"mode", launcher ? "launcher" : "direct"},
                                   {"generation", kGeneration},
                                   {"startup", std::string("player-content/") + kGeneration + "/startup"},
                                   {"libraries", libraries}};
        writeManifest(manifest.dump());
        return manifest;
    }
    // Takes raw text rather than JSON, so tests can write repeated keys, a non-object or padding.
    void writeManifest(const std::string& text) { writeFile(root_ / ".tovarin-player-content-v2.json", text); }

private:
    fs::path root_;
};

TEST(PlayerContentManifest, LoadsBothModesWithCanonicalPathsInManifestOrder) {
    ContentSet set;
    // The ids are deliberately not in alphabetical order, so a loader that sorted them or followed
    // a sorted directory listing would fail the checks below.
    set.stage(true, {"slide-garden", "comet-run"});
    const auto manifest = loadPlayerContentManifest(set.root());
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->mode, PlayerContentMode::Launcher);
    EXPECT_EQ(manifest->generation, kGeneration);
    // The expected path is resolved too, because the temporary directory may be spelled
    // differently from its canonical form.
    EXPECT_EQ(manifest->startupBundlePath, fs::weakly_canonical(set.generation() / "startup"));
    ASSERT_EQ(manifest->libraries.size(), 2u);
    EXPECT_EQ(manifest->libraries[0].id, "slide-garden");
    EXPECT_EQ(manifest->libraries[1].bundlePath, fs::weakly_canonical(set.generation() / "library" / "comet-run"));

    ContentSet direct;
    direct.stage(false, {});
    const auto loaded = loadPlayerContentManifest(direct.root());
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->mode, PlayerContentMode::Direct);
    EXPECT_TRUE(loaded->libraries.empty());

    ContentSet empty;
    empty.stage(true, {});
    // Passes with no libraries because stage() wrote the empty library marker.
    EXPECT_TRUE(loadPlayerContentManifest(empty.root()));
}

// One way to spoil a valid tree. The launcher flag picks the tree that is staged, and apply
// receives the JSON in memory, so an edit to it takes effect just when apply also calls
// writeManifest.
struct Fault {
    std::string name;
    bool launcher;
    std::function<void(ContentSet&, nlohmann::json&)> apply;
    Code code;
    std::string message;
};

TEST(PlayerContentManifest, RefusesEachFaultWithItsCodeAndMessage) {
    const std::string prefix = std::string("player-content/") + kGeneration;
    // A JSON object can't hold the same key twice, so the "repeated key" row splices text in after
    // the opening brace of the dump, giving {"version":2, followed by the original members, which
    // include version again. The "version 2.0" row stores a floating-point number, which must be
    // refused although it equals 2.
    const std::vector<Fault> faults = {
        {"manifest symlink", true,
         [](ContentSet& s, nlohmann::json& m) {
             // The link target holds the valid manifest, so nothing but the link itself can cause
             // the refusal.
             writeFile(s.root() / "real.json", m.dump());
             fs::remove(s.root() / ".tovarin-player-content-v2.json");
             fs::create_symlink(s.root() / "real.json", s.root() / ".tovarin-player-content-v2.json");
         },
         Code::UnsafePath, "Active manifest is a symlink or reparse point"},
        {"manifest directory", true,
         [](ContentSet& s, nlohmann::json&) {
             // The file has to go first, since a directory can't be created over it. A directory
             // in its place is reported as a missing manifest.
             fs::remove(s.root() / ".tovarin-player-content-v2.json");
             fs::create_directories(s.root() / ".tovarin-player-content-v2.json");
         },
         Code::Unavailable, "Active manifest is missing"},
        {"not an object", true, [](ContentSet& s, nlohmann::json&) { s.writeManifest("[]"); }, Code::MalformedManifest,
         "Active manifest is not a JSON object"},
        {"repeated key", true,
         [](ContentSet& s, nlohmann::json& m) { s.writeManifest(m.dump().insert(1, "\"version\":2,")); },
         Code::MalformedManifest, "Active manifest is not a JSON object"},
        {"extra key", true, [](ContentSet& s, nlohmann::json& m) { m["extra"] = 1; s.writeManifest(m.dump()); },
         Code::MalformedManifest, "Active manifest key set is not exact"},
        {"no libraries", true, [](ContentSet& s, nlohmann::json& m) { m.erase("libraries"); s.writeManifest(m.dump()); },
         Code::MalformedManifest, "Active manifest key set is not exact"},
        {"version 2.0", true, [](ContentSet& s, nlohmann::json& m) { m["version"] = 2.0; s.writeManifest(m.dump()); },
         Code::UnsupportedVersion, "Active manifest version is not 2"},
        {"version string", true, [](ContentSet& s, nlohmann::json& m) { m["version"] = "2"; s.writeManifest(m.dump()); },
         Code::UnsupportedVersion, "Active manifest version is not 2"},
        {"mode case", true, [](ContentSet& s, nlohmann::json& m) { m["mode"] = "Launcher"; s.writeManifest(m.dump()); },
         Code::InvalidMode, "Active manifest mode is unknown"},
        {"mode number", true, [](ContentSet& s, nlohmann::json& m) { m["mode"] = 1; s.writeManifest(m.dump()); },
         Code::InvalidMode, "Manifest field is not a string: mode"},
        {"generation upper case", true,
         [](ContentSet& s, nlohmann::json& m) { m["generation"] = "gen-0123456789ABCDEF0123456789abcdef"; s.writeManifest(m.dump()); },
         Code::InvalidGeneration, "Active manifest generation is malformed"},
        {"startup path", true,
         [prefix](ContentSet& s, nlohmann::json& m) { m["startup"] = prefix + "/./startup"; s.writeManifest(m.dump()); },
         Code::InvalidContentPath, "Active manifest startup path is invalid"},
        {"direct with libraries", false,
         [prefix](ContentSet& s, nlohmann::json& m) {
             // The outer braces make an array with one object in it. No folder is staged for "g",
             // so the expected message also shows that the mode rule is applied before library
             // folders are examined.
             m["libraries"] = {{{"id", "g"}, {"path", prefix + "/library/g"}}};
             s.writeManifest(m.dump());
         },
         Code::InvalidMode, "Direct mode cannot declare libraries"},
        {"1025 libraries", true,
         [](ContentSet& s, nlohmann::json& m) {
             m["libraries"] = nlohmann::json::array();
             // The entries are bare numbers, not valid library objects, so getting the count
             // message shows that the length is checked before any entry is.
             for (int i = 0; i < 1025; ++i) {
                 m["libraries"].push_back(1);
             }
             s.writeManifest(m.dump());
         },
         Code::MalformedManifest, "Active manifest declares too many libraries"},
        {"entry key set", true,
         [](ContentSet& s, nlohmann::json& m) { m["libraries"][0]["extra"] = true; s.writeManifest(m.dump()); },
         Code::MalformedManifest, "Library entry key set is not exact"},
        {"entry id", true, [](ContentSet& s, nlohmann::json& m) { m["libraries"][0]["id"] = "Bad Id"; s.writeManifest(m.dump()); },
         Code::InvalidLibraryId, "Library entry id is not a stable id"},
        {"duplicate id", true,
         [](ContentSet& s, nlohmann::json& m) { m["libraries"].push_back(m["libraries"][0]); s.writeManifest(m.dump()); },
         Code::DuplicateBundleId, "Library entry id is duplicated"},
        {"entry path", true,
         [prefix](ContentSet& s, nlohmann::json& m) { m["libraries"][0]["path"] = prefix + "/library/other"; s.writeManifest(m.dump()); },
         Code::InvalidContentPath, "Library entry path is invalid"},
        {"marker bytes", true,
         [](ContentSet& s, nlohmann::json&) {
             // Same text as the valid marker but without its final newline.
             writeFile(s.generation() / ".tovarin-player-content-generation-v2", "tovarin-player-content-generation-v2");
         },
         Code::InvalidGenerationDirectory, "Marker bytes are invalid"},
        {"marker missing", true,
         [](ContentSet& s, nlohmann::json&) { fs::remove(s.generation() / ".tovarin-player-content-generation-v2"); },
         Code::InvalidGenerationDirectory, "Marker is missing"},
        {"startup collides", true,
         [](ContentSet& s, nlohmann::json&) { writeFile(s.generation() / "startup" / "game.json", R"({"id": "comet-run"})"); },
         Code::DuplicateBundleId, "Startup bundle id collides with a library id"},
        {"startup metadata repeated key", true,
         [](ContentSet& s, nlohmann::json&) { writeFile(s.generation() / "startup" / "game.json", R"({"id": "a", "id": "b"})"); },
         Code::InvalidBundle, "Bundle metadata is not a JSON object"},
        {"extra staged entry", true,
         [](ContentSet& s, nlohmann::json&) { writeFile(s.generation() / "library" / ".hidden", "x"); },
         Code::InvalidLibraryStaging, "Staged library set does not match the manifest"},
        {"direct with library folder", false,
         [](ContentSet& s, nlohmann::json&) { fs::create_directories(s.generation() / "library"); },
         Code::InvalidLibraryStaging, "Direct mode must not stage a library"},
        {"library id mismatch", true,
         [](ContentSet& s, nlohmann::json&) {
             // The metadata is well formed and its id is a stable one; it just differs from the
             // comet-run that the folder and manifest name.
             writeFile(s.generation() / "library" / "comet-run" / "game.json", R"({"id": "slide-garden"})");
         },
         Code::InvalidBundle, "Library bundle id does not match the manifest"},
        {"library metadata symlink", true,
         [](ContentSet& s, nlohmann::json&) {
             const fs::path metadata = s.generation() / "library" / "comet-run" / "game.json";
             // The real metadata moves out of the library folder and a link takes its place.
             // Following the link would give the right id, and the staged folder names still match
             // the manifest, so the link is the one fault.
             fs::rename(metadata, s.root() / "moved.json");
             fs::create_symlink(s.root() / "moved.json", metadata);
         },
         Code::UnsafePath, "Bundle metadata is a symlink or reparse point"},
        {"library id not stable", true,
         [](ContentSet& s, nlohmann::json&) { writeFile(s.generation() / "library" / "comet-run" / "game.json", R"({"id": 5})"); },
         Code::InvalidBundle, "Bundle game.json is missing a string id"},
    };
    for (const Fault& fault : faults) {
        ContentSet set;
        // Launcher rows stage one library, so the rows that edit libraries[0] have an entry to
        // change and "startup collides" has the id comet-run to clash with.
        nlohmann::json manifest = set.stage(fault.launcher, fault.launcher ? std::vector<std::string>{"comet-run"}
                                                                            : std::vector<std::string>{});
        fault.apply(set, manifest);
        const auto loaded = loadPlayerContentManifest(set.root());
        // Stops here on an unexpected success, because there would be no error to read below.
        ASSERT_FALSE(loaded) << fault.name;
        EXPECT_EQ(loaded.error().code, fault.code) << fault.name;
        EXPECT_EQ(loaded.error().message, fault.message) << fault.name;
    }
}

TEST(PlayerContentManifest, EmptyLauncherLibraryNeedsItsMarker) {
    ContentSet set;
    set.stage(true, {});
    // The library folder is still there and matches the manifest's empty list, so the marker is
    // all that separates an intended empty library from a faulty one.
    fs::remove(set.generation() / "library" / ".tovarin-player-content-empty-library-v2");
    const auto loaded = loadPlayerContentManifest(set.root());
    ASSERT_FALSE(loaded);
    // The generation marker gives the same message when it is missing but another code, so the
    // code tells which marker was absent.
    EXPECT_EQ(loaded.error().code, Code::InvalidLibraryStaging);
    EXPECT_EQ(loaded.error().message, "Marker is missing");
}

TEST(PlayerContentManifest, RefusesARootThatIsASymlink) {
    ContentSet set;
    set.stage(true, {"comet-run"});
    // The link sits beside the root, leaving the valid tree behind it untouched, and goes away
    // with the parent directory.
    const fs::path link = set.root().parent_path() / "link";
    fs::create_directory_symlink(set.root(), link);
    const auto loaded = loadPlayerContentManifest(link);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, Code::UnsafePath);
    EXPECT_EQ(loaded.error().message, "Path component is a symlink or reparse point");
}

TEST(PlayerContentManifest, ReadsAManifestUpToItsSizeBound) {
    ContentSet set;
    const std::string text = set.stage(true, {"comet-run"}).dump();
    // Trailing spaces are legal JSON whitespace, so they change the size and not the content. The
    // file is padded to exactly 8388608 bytes, which is 8 × 1024 × 1024, and must still load.
    set.writeManifest(text + std::string(8388608 - text.size(), ' '));
    EXPECT_TRUE(loadPlayerContentManifest(set.root()));
    // One byte more is refused. The text would still parse, yet the size fault is reported with
    // the malformed manifest code.
    set.writeManifest(text + std::string(8388609 - text.size(), ' '));
    const auto loaded = loadPlayerContentManifest(set.root());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().code, Code::MalformedManifest);
    EXPECT_EQ(loaded.error().message, "File exceeds its contract size bound");
}

} // namespace
} // namespace tovarin::player_core
