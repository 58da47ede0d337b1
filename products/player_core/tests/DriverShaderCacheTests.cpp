// The shipped driver shader database: which of Mesa's variables the entry sets (the path checked
// the way Mesa opens it, on real folders), and window starts in a new HOME with the built database,
// with a damaged or foreign one in its place, and with the user's own Mesa variables, the driver's
// hits and misses read from Mesa's own statistics.

#include "PlayerProcess.h"
#include "PrivateXvfb.h"
#include "tovarin/player_core/DriverShaderCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace tovarin::player_core;

namespace {

// A folder that lives as long as the object. The process ID in its name keeps simultaneous runs
// apart, and whatever an earlier process with the same ID left is removed first.
struct Scratch {
    fs::path path;
    explicit Scratch(const char* name) {
        path = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch() {
        // With an error code the removal reports failure instead of throwing, which a destructor
        // must not do.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A file that does not exist gives an empty string. The polling in start() needs this, as it may
// look before there is any output.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the caller goes on. Existing content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// A database is a pair of files, data and index. The contents are dummies, enough for the choice
// of variables, which never gets as far as Mesa.
void writeDatabase(const fs::path& folder) {
    writeText(folder / "first.foz", "data");
    writeText(folder / "first_idx.foz", "index");
}

TEST(DriverShaderCacheVariables, SetOnlyWithoutTheUsersCacheChoices) {
    const Scratch scratch("driver-shader-variables");
    const fs::path home = scratch.path / "home";
    const fs::path shipped = scratch.path / "runtime" / "shipped-driver-shaders";
    writeDatabase(shipped);
    fs::create_directories(scratch.path / "real-cache");
    // The system resolves ".." from the folder a link points to, not from the link. A relative
    // path counted along the link's own name could therefore miss the database.
    fs::create_symlink(scratch.path / "real-cache", scratch.path / "linked-cache");
    // Mesa's list of databases is separated by commas, so a path containing one cannot be named in
    // it.
    const fs::path withComma = scratch.path / "a,b" / "shipped-driver-shaders";
    writeDatabase(withComma);
    const fs::path halfShipped = scratch.path / "half" / "shipped-driver-shaders";
    writeText(halfShipped / "first.foz", "data");
    const std::string xdg = (scratch.path / "xdg").string();
    const std::string own = (scratch.path / "own").string();
    const std::string linked = (scratch.path / "linked-cache").string();

    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        fs::path shipped;
        std::optional<fs::path> mesaCache; // where Mesa keeps its cache, when ours is set
        bool cleared = false;              // otherwise: ours inherited and unset
    };
    // What a player started by another player inherits: the two variables as the entry sets them.
    // The folder name at the end of the path marks the list as ours.
    const std::map<std::string, std::string> inherited = {
        {"HOME", home.string()},
        {"MESA_DISK_CACHE_COMBINE_RW_WITH_RO_FOZ", "1"},
        {"MESA_DISK_CACHE_READ_ONLY_FOZ_DBS", "../../../../old/shipped-driver-shaders/first"}};
    auto withHome = [&](std::map<std::string, std::string> env) {
        env["HOME"] = home.string();
        return env;
    };
    // Set needs a complete database and an absolute cache folder. A relative or empty folder, or a
    // cache variable of the user's with whatever value, even "false" or "0", means Keep; asking
    // for statistics is no such choice. Inherited variables of ours are made again, or cleared
    // when the database is gone.
    const std::vector<Case> cases = {
        {"home only", {{"HOME", home.string()}}, shipped, home / ".cache"},
        {"xdg cache", {{"HOME", home.string()}, {"XDG_CACHE_HOME", xdg}}, shipped, fs::path(xdg)},
        {"relative xdg cache", {{"HOME", home.string()}, {"XDG_CACHE_HOME", "rel"}}, shipped, std::nullopt},
        {"empty xdg cache", {{"HOME", home.string()}, {"XDG_CACHE_HOME", ""}}, shipped, std::nullopt},
        {"mesa's own folder",
         {{"HOME", home.string()}, {"MESA_SHADER_CACHE_DIR", own}},
         shipped,
         fs::path(own)},
        {"linked cache folder",
         {{"HOME", home.string()}, {"XDG_CACHE_HOME", linked}},
         shipped,
         fs::path(linked)},
        {"statistics only",
         {{"HOME", home.string()}, {"MESA_SHADER_CACHE_SHOW_STATS", "1"}},
         shipped,
         home / ".cache"},
        {"relative own folder",
         {{"HOME", home.string()}, {"MESA_SHADER_CACHE_DIR", "rel"}},
         shipped,
         std::nullopt},
        {"cache off", {{"HOME", home.string()}, {"MESA_SHADER_CACHE_DISABLE", "1"}}, shipped, std::nullopt},
        {"cache off said no",
         {{"HOME", home.string()}, {"MESA_SHADER_CACHE_DISABLE", "false"}},
         shipped,
         std::nullopt},
        {"single file",
         {{"HOME", home.string()}, {"MESA_DISK_CACHE_SINGLE_FILE", "1"}},
         shipped,
         std::nullopt},
        {"own read-only list",
         {{"HOME", home.string()}, {"MESA_DISK_CACHE_READ_ONLY_FOZ_DBS", "x"}},
         shipped,
         std::nullopt},
        {"combine",
         {{"HOME", home.string()}, {"MESA_DISK_CACHE_COMBINE_RW_WITH_RO_FOZ", "0"}},
         shipped,
         std::nullopt},
        {"old glsl name", {{"HOME", home.string()}, {"MESA_GLSL_CACHE_DISABLE", "1"}}, shipped, std::nullopt},
        {"no home", {}, shipped, std::nullopt},
        {"no database", {{"HOME", home.string()}}, scratch.path / "none", std::nullopt},
        {"no index", {{"HOME", home.string()}}, halfShipped, std::nullopt},
        {"comma in the path", {{"HOME", home.string()}}, withComma, std::nullopt},
        {"inherited, made again", inherited, shipped, home / ".cache"},
        {"inherited, no database now", inherited, scratch.path / "none", std::nullopt, true},
        {"inherited, cache off now",
         [&] {
             // A choice of the user's beside our inherited variables wins: the result is Keep, not
             // Clear.
             auto env = inherited;
             env["MESA_SHADER_CACHE_DISABLE"] = "1";
             return env;
         }(),
         shipped, std::nullopt},
        {"user's list of another folder",
         withHome({{"MESA_DISK_CACHE_COMBINE_RW_WITH_RO_FOZ", "1"},
                   {"MESA_DISK_CACHE_READ_ONLY_FOZ_DBS", "../../../games/first"}}),
         shipped, std::nullopt},
        {"user's list beside ours",
         withHome({{"MESA_DISK_CACHE_COMBINE_RW_WITH_RO_FOZ", "1"},
                   {"MESA_DISK_CACHE_READ_ONLY_FOZ_DBS",
                    "../../../a/first,../../../b/shipped-driver-shaders/first"}}),
         shipped, std::nullopt},
        {"ours with another cache choice",
         [&] {
             auto env = inherited;
             env["MESA_DISK_CACHE_SINGLE_FILE"] = "1";
             return env;
         }(),
         shipped, std::nullopt},
    };
    for (const Case& c : cases) {
        // The lookup can answer only for names it is asked about, so the names are passed as well.
        // The views point at the keys in c.env, which outlive the call.
        std::vector<std::string_view> names;
        for (const auto& [name, value] : c.env)
            names.push_back(name);
        const auto env = [&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            // A null pointer means unset and an empty string means set to nothing, as with getenv.
            // The row with the empty XDG cache depends on the difference.
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        const DriverShaderCacheVariables got = driverShaderCacheVariables(env, names, c.shipped);
        using Action = DriverShaderCacheVariables::Action;
        // A row with a Mesa folder expects Set, one marked cleared expects Clear, and the rest
        // expect Keep.
        const Action expected = c.mesaCache ? Action::Set : c.cleared ? Action::Clear : Action::Keep;
        ASSERT_EQ(got.action, expected) << c.name << ": " << got.readOnlyDatabases;
        if (got.action != Action::Set)
            continue;
        // Opened as Mesa opens it: below the device folder it makes in its cache, plus the suffix.
        const fs::path device = *c.mesaCache / "mesa_shader_cache_sf" / "0123abcd" / "llvmpipe";
        // The folders must exist, since ".." is resolved through real ones. For the row with HOME
        // only, the way from llvmpipe goes up past 0123abcd, mesa_shader_cache_sf, .cache and
        // home, five steps to the scratch folder, and then down into
        // runtime/shipped-driver-shaders.
        fs::create_directories(device);
        const fs::path opened = device.string() + "/" + got.readOnlyDatabases + ".foz";
        // Compares the files themselves, not the spelling of their paths. The existence check
        // comes first because equivalent throws for a missing file, which would end the test
        // without naming the case.
        EXPECT_TRUE(fs::exists(opened) && fs::equivalent(opened, c.shipped / "first.foz"))
            << c.name << ": " << opened;
        fs::remove_all(*c.mesaCache / "mesa_shader_cache_sf");
    }
}

// A Fossilize database as Mesa writes it: a 16-byte header, then records of a 40-character key, a
// 16-byte header whose first word is the payload's size, and the payload.
std::string withForeignKeys(std::string bytes) {
    // Starts behind the file header. Each round needs 56 bytes, the key and the record header; a
    // payload of 100 bytes then moves the position on by 156.
    std::size_t at = 16;
    while (at + 56 <= bytes.size()) {
        for (std::size_t i = at; i < at + 40; ++i) {
            char& c = bytes[i];
            // Moves each hex digit to the next, with f going round to 0: "09af" becomes "1ab0".
            // Every digit changes, the key stays well formed, and different keys stay different.
            c = c == '9' ? 'a' : c == 'f' ? '0' : static_cast<char>(c + 1);
        }
        std::uint32_t size = 0;
        // Copied out because the size may lie at an address not aligned for a 32-bit read.
        std::memcpy(&size, bytes.data() + at + 40, sizeof size);
        at += 56 + size;
    }
    // A size that leads past the end, or a rest too short for a record, leaves the position
    // different from the length.
    EXPECT_EQ(at, bytes.size()) << "not a database of whole records";
    return bytes;
}

struct Stats {
    bool revealed = false;
    bool stopped = false;
    long hits = 0;
    long misses = 0;
};

class DriverShaderStarts : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running without a display.
    void SetUp() override { ASSERT_TRUE(tovarin::test::startPrivateXvfb("1280x720x24")) << "no Xvfb"; }

    // A runtime root with the executable, its resources, the content set and the built database.
    static fs::path stageRuntime(const fs::path& scratch) {
        const fs::path root = scratch / "runtime";
        fs::create_directories(root);
        std::error_code linked;
        // A hard link saves copying the executable. It can fail, for instance across file systems,
        // and then a copy is made.
        fs::create_hard_link(TOVARIN_PLAYER_PATH, root / "tovarin-player", linked);
        if (linked)
            fs::copy_file(TOVARIN_PLAYER_PATH, root / "tovarin-player");
        // Real copies, because the test renames and overwrites the database and must not touch the
        // build folder.
        for (const char* folder : {"resources", "console", "shipped-driver-shaders"}) {
            fs::copy(fs::path(PLAYER_BUILD_DIR) / folder, root / folder, fs::copy_options::recursive);
        }
        const std::string stage =
            "python3 '" + (fs::path(PLAYER_CONTENT_SOURCE) / "stage-player-content.py").string() +
            "' --content '" + PLAYER_CONTENT_SOURCE + "' --output '" + root.string() + "'";
        // Not an ASSERT, which can only be used in functions returning void.
        EXPECT_EQ(std::system(stage.c_str()), 0);
        return root;
    }

    // One start in a new HOME until its first frame, then a stop; Mesa prints a device's statistics
    // when the device goes.
    static Stats start(const fs::path& root, const fs::path& home, std::vector<std::string> extra) {
        // Each start gets its own HOME, so shaders that an earlier start cached cannot count as
        // hits.
        fs::create_directories(home);
        const fs::path output = home.string() + ".txt";
        std::vector<std::string> env{"HOME=" + home.string(), "MESA_SHADER_CACHE_SHOW_STATS=1",
                                     "TOVARIN_INSTANCE_LOG_PATH=" + (home.string() + ".log"),
                                     "DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                                         (home / "no-session-bus").string()};
        // Both are placed below the new HOME too; an XDG_CACHE_HOME from outside would take Mesa's
        // cache elsewhere.
        for (const char* name : {"XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.push_back(std::string(name) + "=" + (home / name).string());
        for (std::string& entry : extra)
            env.push_back(std::move(entry));
        Stats stats;
        test::PlayerProcess player(root / "tovarin-player", env, output);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        // Ends at the first frame, when the player exits, or after 240 seconds. In the last two
        // cases revealed stays false and the caller's expectation fails.
        while (!stats.revealed && player.running() && std::chrono::steady_clock::now() < deadline) {
            stats.revealed = fileText(output).find("reveal reason=first-frame") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stats.stopped = player.stop(std::chrono::seconds(30));
        // Read once more after the stop, since the text from the last poll was taken before the
        // statistics were printed.
        const std::string text = fileText(output);
        const std::regex line(R"(disk shader cache:\s+hits = (\d+), misses = (\d+))");
        // Several devices may each print a line, so the numbers are added up. With no line at all
        // both stay 0, which looks like a perfect cache; that is why the test first demands misses
        // from a start without the database.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
             ++it) {
            stats.hits += std::stol((*it)[1]);
            stats.misses += std::stol((*it)[2]);
        }
        return stats;
    }
};

TEST_F(DriverShaderStarts, BuiltDatabaseHitsAndDamagedOnesOnlyMiss) {
    const Scratch scratch("driver-shader-starts");
    const fs::path root = stageRuntime(scratch.path);
    const fs::path shipped = root / "shipped-driver-shaders";
    // Kept in memory to build the damaged variants from and to restore the database afterwards.
    const std::string data = fileText(shipped / "first.foz");
    const std::string index = fileText(shipped / "first_idx.foz");
    ASSERT_GT(data.size(), 16u);
    ASSERT_GT(index.size(), 16u);

    const Stats none = [&] {
        // Moved aside for this one start and put back before the result is returned, so the next
        // start finds it again.
        fs::rename(shipped, root / "kept");
        const Stats s = start(root, scratch.path / "none", {});
        fs::rename(root / "kept", shipped);
        return s;
    }();
    ASSERT_TRUE(none.revealed && none.stopped);
    // The baseline: it proves that the statistics arrive and that shaders are looked up, without
    // which zero misses below would mean nothing.
    ASSERT_GT(none.misses, 0);

    const Stats built = start(root, scratch.path / "built", {});
    EXPECT_TRUE(built.revealed && built.stopped);
    EXPECT_GT(built.hits, 0);
    // Every routine the first frame compiles, the text mask's sampling among them, is in the database.
    EXPECT_EQ(built.misses, 0) << "hits " << built.hits << " vs " << none.hits;

    // With a fixed seed this generator yields the same numbers everywhere, so a failure with the
    // garbage can be repeated.
    std::mt19937 random(20270103);
    std::string garbage(data.size(), '\0');
    for (char& c : garbage)
        c = static_cast<char>(random());
    struct Damage {
        const char* name;
        std::string data;
        std::string index;
    };
    // The files are cut short, filled with noise, or empty, except for the foreign keys: there the
    // records are whole and readable, but under keys that do not match the driver's.
    const std::vector<Damage> damaged = {
        {"truncated", data.substr(0, data.size() / 2), index.substr(0, index.size() / 2 + 3)},
        {"garbage", garbage, garbage.substr(0, index.size())},
        {"foreign keys", withForeignKeys(data), withForeignKeys(index)},
        {"empty", "", ""},
    };
    for (const Damage& d : damaged) {
        writeText(shipped / "first.foz", d.data);
        writeText(shipped / "first_idx.foz", d.index);
        const Stats s = start(root, scratch.path / d.name, {});
        EXPECT_TRUE(s.revealed && s.stopped) << d.name;
        // A truncated database may still serve records from before the cut, so for it only the
        // start and the stop are checked.
        if (std::string_view(d.name) != "truncated") {
            EXPECT_GT(s.misses, built.misses) << d.name << ": " << s.hits << " hits";
        }
    }
    // Restored first, so that misses in the last start come from the user's list and not from
    // damage.
    writeText(shipped / "first.foz", data);
    writeText(shipped / "first_idx.foz", index);

    // The user's own read-only list is kept: the shipped database is not read beside it.
    const Stats own =
        start(root, scratch.path / "own",
              {"MESA_DISK_CACHE_COMBINE_RW_WITH_RO_FOZ=1", "MESA_DISK_CACHE_READ_ONLY_FOZ_DBS=nowhere"});
    EXPECT_TRUE(own.revealed && own.stopped);
    // The user's list names no real database. If the shipped one were read all the same, the
    // misses would be as few as in the built start.
    EXPECT_GT(own.misses, built.misses);
}

} // namespace
