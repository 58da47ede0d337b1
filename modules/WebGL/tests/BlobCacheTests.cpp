/*
 * Tests the on-disk blob cache that ANGLE reaches through EGL callbacks. Some cases call the
 * install, set and get functions directly with made-up display addresses and read the results from
 * a captured log. The cross-run case starts this same binary again as a child process, whose
 * static initializer draws once, writes a report and exits before any test can start. The cache's
 * directory and counters are process-wide, so a second run has to be a second process.
 */
#include "tovarin/webgl/BlobCache.h"
#include "tovarin/webgl/GuestGlSession.h"

#include <GLES3/gl3.h>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <spawn.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tovarin::webgl {
namespace {

namespace fs = std::filesystem;

// The sink's formatted messages end in the platform's line ending, which exact comparisons would
// trip over. The vector is taken by value, so the caller's copy stays as it was.
std::vector<std::string> withoutLineEnds(std::vector<std::string> lines) {
    for (std::string& line : lines) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
    }
    return lines;
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Compiles and links one program on a fresh session, draws a point with it and reads the pixel.
std::array<GLubyte, 4> drawWithOneProgram(const fs::path& cacheDirectory) {
    GuestGlSessionOptions options;
    options.width = 1;
    options.height = 1;
    options.glThread = false;
    options.blobCacheDirectory = cacheDirectory;
    options.attributes.antialias = false; // read straight from the drawing buffer
    // The session ends when the function returns, so what its release logs is already in the sink
    // when a caller reads it.
    GuestGlSession session(std::move(options));
    session.makeCurrent();
    const char* vertex = "#version 300 es\nvoid main() {\n"
                         "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
                         "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n}\n";
    // With k at 0.75 a good draw reads about 191, 64, 128, 255. The clear and the link-failure
    // return both give four zeros, so the alpha byte alone tells a drawn pixel from a missing one.
    const char* fragment = "#version 300 es\nprecision mediump float; out vec4 c; uniform float k;\n"
                           "void main() { c = vec4(k, 0.25, 0.5, 1.0); }\n";
    const GLuint program = glCreateProgram();
    for (const auto& [type, source] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    std::array<GLubyte, 4> pixel{};
    if (linked != GL_TRUE) {
        return pixel;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, session.defaultFramebuffer());
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    glUniform1f(glGetUniformLocation(program, "k"), 0.75f);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return pixel;
}

// A run of this program as a later run of the game would be: draw once over the cache named by
// the environment, then write the pixel and the counters the display's release logged.
[[maybe_unused]] const bool childRun = [] {
    // Runs during static initialization, before main, so a child never reaches the test runner. A
    // normal run has neither variable set, gets false and carries on.
    const char* directory = std::getenv("TOVARIN_BLOB_CACHE_RUN_DIR");
    const char* report = std::getenv("TOVARIN_BLOB_CACHE_RUN_REPORT");
    if (directory == nullptr || report == nullptr) {
        return false;
    }
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    sink->set_pattern("%v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("blob-cache-run", sink));
    int status = 0;
    std::ofstream out(report);
    try {
        const std::array<GLubyte, 4> pixel = drawWithOneProgram(directory);
        out << int(pixel[0]) << ' ' << int(pixel[1]) << ' ' << int(pixel[2]) << ' ' << int(pixel[3]) << '\n';
    } catch (const std::exception& e) {
        out << "failed: " << e.what() << '\n';
        status = 1;
    }
    for (const std::string& line : withoutLineEnds(sink->last_formatted())) {
        out << line << '\n';
    }
    // _Exit skips destructors and stream flushing, so the report has to be closed by hand first.
    out.close();
    std::_Exit(status);
}();

// pixel is the report's first line, which holds a failure text if the child threw; the counters
// stay 0 when no counter line was found.
struct RunReport {
    std::string pixel;
    std::vector<std::string> lines;
    std::uint64_t loads = 0;
    std::uint64_t misses = 0;
    std::uint64_t stores = 0;
};

// Runs this test program again as a separate process that draws over `directory`.
RunReport runAgain(const fs::path& directory, const fs::path& report) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // Inherited copies of the run variables would clash with the two added below, and GTEST_
        // settings meant for the parent stay out of the child.
        if (!startsWith(*entry, "TOVARIN_BLOB_CACHE_RUN_") && !startsWith(*entry, "GTEST_")) {
            variables.emplace_back(*entry);
        }
    }
    variables.push_back("TOVARIN_BLOB_CACHE_RUN_DIR=" + directory.string());
    variables.push_back("TOVARIN_BLOB_CACHE_RUN_REPORT=" + report.string());
    // Pointers are taken only after the last push_back, because a growing vector moves its strings
    // and would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (std::string& v : variables) {
        envp.push_back(v.data());
    }
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    // Excludes every test, so a child that did get as far as the test runner would run nothing and
    // start no further children.
    std::string filter = "--gtest_filter=-*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    RunReport result;
    if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        ADD_FAILURE() << "cannot start " << self;
        return result;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run status " << status;
    std::ifstream in(report);
    std::getline(in, result.pixel);
    for (std::string line; std::getline(in, line);) {
        result.lines.push_back(line);
        unsigned long long loads = 0, misses = 0, stores = 0;
        // All three numbers must parse, so the directory line, which shares the prefix, is passed
        // over. The last match wins, which suits running totals.
        if (std::sscanf(line.c_str(), "ANGLE blob cache: loads=%llu misses=%llu stores=%llu", &loads, &misses,
                        &stores) == 3) {
            result.loads = loads;
            result.misses = misses;
            result.stores = stores;
        }
    }
    return result;
}

// What registration received, per display.
std::map<void*, std::pair<BlobSetCallback, BlobGetCallback>> registered;
// Stands in for the EGL registration function: it notes the callbacks per display, and a repeated
// registration overwrites the earlier pair.
void recordRegistration(void* display, BlobSetCallback set, BlobGetCallback get) { registered[display] = {set, get}; }

// Gives each test an empty directory tree and a logger that captures up to 64 messages. displayA
// and displayB matter only by their addresses, which serve as distinct display handles.
class BlobCache : public ::testing::Test {
protected:
    void SetUp() override {
        registered.clear();
        previous = spdlog::default_logger();
        sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        sink->set_pattern("%v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("blob-cache-test", sink));
        root = fs::temp_directory_path() / ("webgl-blob-cache-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "cache");
    }
    void TearDown() override {
        spdlog::set_default_logger(previous);
        fs::remove_all(root);
    }
    std::vector<std::string> logged() { return withoutLineEnds(sink->last_formatted()); }

    std::shared_ptr<spdlog::logger> previous;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
    fs::path root;
    int displayA = 0;
    int displayB = 0;
};

TEST_F(BlobCache, CountersLogNothingBeforeAnInstall) {
    logAngleBlobCacheCounters();
    EXPECT_TRUE(logged().empty());
    EXPECT_EQ(angleBlobCacheGet("k", 1, nullptr, 0), 0);
}

// Only the whole token counts, wherever it stands in the list.
TEST_F(BlobCache, InstallNeedsTheExactExtensionToken) {
    // The first name merely begins with the wanted token, so a substring search would accept it.
    // The next three calls lack an extension list, a directory and a registration function in
    // turn, and none may register anything.
    EXPECT_FALSE(installAngleBlobCache(&displayA, root / "cache", "EGL_KHR_x EGL_ANDROID_blob_cache_extra",
                                       &recordRegistration));
    EXPECT_FALSE(installAngleBlobCache(&displayA, root / "cache", nullptr, &recordRegistration));
    EXPECT_FALSE(installAngleBlobCache(&displayA, {}, "EGL_ANDROID_blob_cache", &recordRegistration));
    EXPECT_FALSE(installAngleBlobCache(&displayA, root / "cache", "EGL_ANDROID_blob_cache", nullptr));
    EXPECT_TRUE(registered.empty());
    EXPECT_TRUE(installAngleBlobCache(&displayA, root / "cache", "EGL_KHR_x EGL_ANDROID_blob_cache",
                                      &recordRegistration));
    ASSERT_EQ(registered.count(&displayA), 1u);
    EXPECT_EQ(registered[&displayA].first, &angleBlobCacheSet);
    EXPECT_EQ(registered[&displayA].second, &angleBlobCacheGet);
    EXPECT_EQ(logged().back(), "ANGLE blob cache: dir=" + (root / "cache").string() + " entries=0 bytes=0");
}

// One directory per process: a second display shares it, another directory is refused.
TEST_F(BlobCache, OneDirectoryServesEveryDisplay) {
    ASSERT_TRUE(installAngleBlobCache(&displayA, root / "cache", "EGL_ANDROID_blob_cache", &recordRegistration));
    // The key and value are 8 bytes, yet the second install reports 85: the total counts file
    // sizes, including 77 bytes the store adds.
    angleBlobCacheSet("key", 3, "value", 5);
    EXPECT_TRUE(installAngleBlobCache(&displayB, root / "cache", "EGL_ANDROID_blob_cache", &recordRegistration));
    EXPECT_EQ(registered.count(&displayB), 1u);
    EXPECT_EQ(logged().back(), "ANGLE blob cache: dir=" + (root / "cache").string() + " entries=1 bytes=85");
    int displayC = 0;
    EXPECT_FALSE(installAngleBlobCache(&displayC, root / "other", "EGL_ANDROID_blob_cache", &recordRegistration));
    EXPECT_EQ(registered.count(&displayC), 0u);
}

// The two-step protocol: a size query, then a copy into a buffer that fits; misses are counted,
// refused arguments are not.
TEST_F(BlobCache, CallbacksFollowTheSizeThenCopyProtocol) {
    ASSERT_TRUE(installAngleBlobCache(&displayA, root / "cache", "EGL_ANDROID_blob_cache", &recordRegistration));
    // An empty key or an empty value is not stored, so of these three calls just the last one
    // counts as a store.
    angleBlobCacheSet("", 0, "value", 5);
    angleBlobCacheSet("empty", 5, "", 0);
    angleBlobCacheSet("program", 7, "binary", 6);
    EXPECT_EQ(angleBlobCacheGet("program", 7, nullptr, 0), 6);
    char small[3] = {};
    EXPECT_EQ(angleBlobCacheGet("program", 7, small, 3), 6);
    char buffer[16] = {};
    EXPECT_EQ(angleBlobCacheGet("program", 7, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "binary");
    EXPECT_EQ(angleBlobCacheGet("program", 7, buffer, -1), 0); // refused: no miss
    EXPECT_EQ(angleBlobCacheGet("", 0, buffer, 16), 0);        // refused: no miss
    EXPECT_EQ(angleBlobCacheGet("empty", 5, buffer, 16), 0);   // never stored: a miss
    EXPECT_EQ(angleBlobCacheGet("nothing", 7, nullptr, 0), 0); // a miss
    // Three lookups answered 6, but only the one that copied is a load. The exact totals assume
    // that no earlier test in this process has used the cache.
    logAngleBlobCacheCounters();
    EXPECT_EQ(logged().back(), "ANGLE blob cache: loads=1 misses=2 stores=1 (process totals)");
}

// What GL compiled in one run comes back from the disk in the next, and draws the same.
TEST_F(BlobCache, TheNextRunGetsItsProgramsFromTheDisk) {
    // SetUp does not make the state directory, so the first run has to create both levels itself.
    const fs::path cache = root / "state" / "angle-blob-cache";
    const RunReport first = runAgain(cache, root / "first.txt");
    ASSERT_FALSE(first.lines.empty()) << first.pixel;
    EXPECT_TRUE(startsWith(first.lines.front(), "ANGLE blob cache: dir=" + cache.string() + " entries=0 bytes=0"))
        << first.lines.front();
    EXPECT_EQ(first.loads, 0u);
    EXPECT_GT(first.misses, 0u);
    EXPECT_GT(first.stores, 0u);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(cache)) {
        files += entry.path().extension() == ".blob" ? 1 : 0;
    }
    EXPECT_EQ(files, first.stores);

    const RunReport second = runAgain(cache, root / "second.txt");
    ASSERT_FALSE(second.lines.empty()) << second.pixel;
    EXPECT_TRUE(startsWith(second.lines.front(),
                           "ANGLE blob cache: dir=" + cache.string() + " entries=" + std::to_string(files) + " "))
        << second.lines.front();
    EXPECT_GT(second.loads, 0u);
    EXPECT_EQ(second.misses, 0u);
    EXPECT_EQ(second.stores, 0u);
    EXPECT_EQ(second.pixel, first.pixel);
    // Guards the comparison above, which two blank draws would also satisfy.
    EXPECT_NE(first.pixel, "0 0 0 0");
}

// A directory that cannot be made gives no cache, and the session still draws; a later install
// over a good directory is not refused for it.
TEST_F(BlobCache, ADirectoryThatCannotBeMadeInstallsNothing) {
    // The temporary stream closes at the end of the statement, which leaves a regular file where a
    // directory is wanted.
    std::ofstream(root / "file") << "not a directory";
    const std::array<GLubyte, 4> drawn = drawWithOneProgram(root / "file");
    for (const std::string& line : logged()) {
        EXPECT_FALSE(startsWith(line, "ANGLE blob cache:")) << line;
    }
    EXPECT_NE(drawn, (std::array<GLubyte, 4>{}));
    EXPECT_EQ(drawn, drawWithOneProgram({}));

    for (const fs::path& bad : {root / "file", root / "file" / "below"}) {
        EXPECT_FALSE(installAngleBlobCache(&displayA, bad, "EGL_ANDROID_blob_cache", &recordRegistration)) << bad;
    }
    EXPECT_TRUE(registered.empty());
    // The refused paths must not have claimed the process's single directory slot, or this install
    // over another path would fail.
    EXPECT_TRUE(installAngleBlobCache(&displayA, root / "cache", "EGL_ANDROID_blob_cache", &recordRegistration));
}

// The store holds itself under 512 MiB: older entries go first once a store passes the ceiling.
// The entries already there are sparse files, so the test writes almost nothing.
TEST_F(BlobCache, StoresPastTheCeilingEvictTheOldestEntries) {
    const fs::path cache = root / "cache";
    // Two entries of 300 MiB make 600 MiB, above the 512 MiB ceiling, while one fits with room to
    // spare. That makes the expected result exact: dropping the oldest is enough.
    const std::uint64_t large = 300ull * 1024 * 1024;
    const auto now = fs::file_time_type::clock::now();
    // The left side of the comma creates the file, since resize_file needs an existing one, and
    // the right side passes its path on.
    fs::resize_file((std::ofstream(cache / "0a.blob"), cache / "0a.blob"), large);
    // Age is set through the modification time, so 0a is the older entry whatever order the files
    // were made in.
    fs::last_write_time(cache / "0a.blob", now - std::chrono::hours(2));
    fs::resize_file((std::ofstream(cache / "0b.blob"), cache / "0b.blob"), large);
    fs::last_write_time(cache / "0b.blob", now - std::chrono::hours(1));
    ASSERT_TRUE(installAngleBlobCache(&displayA, cache, "EGL_ANDROID_blob_cache", &recordRegistration));
    // Installing over an oversized directory only measures it; both files are still counted, and
    // eviction waits for the next store.
    EXPECT_EQ(logged().back(),
              "ANGLE blob cache: dir=" + cache.string() + " entries=2 bytes=" + std::to_string(2 * large));

    angleBlobCacheSet("program", 7, "binary", 6);
    EXPECT_FALSE(fs::exists(cache / "0a.blob"));
    EXPECT_TRUE(fs::exists(cache / "0b.blob"));
    std::uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(cache)) {
        total += entry.file_size();
    }
    EXPECT_LE(total, kBlobCacheCapBytes);
    char buffer[8] = {};
    // The entry just stored has to survive its own eviction pass.
    EXPECT_EQ(angleBlobCacheGet("program", 7, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "binary");
}

} // namespace
} // namespace tovarin::webgl
