#include "tovarin/webgl/BlobCache.h"
#include "tovarin/webgl/GuestGlSession.h"

#include <GLES3/gl3.h>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace tovarin::webgl {
namespace {

namespace fs = std::filesystem;

// What registration received, per display.
std::map<void*, std::pair<BlobSetCallback, BlobGetCallback>> registered;
void recordRegistration(void* display, BlobSetCallback set, BlobGetCallback get) { registered[display] = {set, get}; }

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
    std::vector<std::string> logged() {
        std::vector<std::string> lines = sink->last_formatted();
        for (std::string& line : lines) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
        }
        return lines;
    }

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
    logAngleBlobCacheCounters();
    EXPECT_EQ(logged().back(), "ANGLE blob cache: loads=1 misses=2 stores=1 (process totals)");
}

// A real session installs the cache on its display and points Mesa's own shader cache into the same
// directory; the counters are logged when the last session lets the display go.
TEST_F(BlobCache, MesaKeepsCompiledShadersInTheCacheDirectory) {
    if (std::getenv("MESA_SHADER_CACHE_DIR") != nullptr || std::getenv("MESA_SHADER_CACHE_DISABLE") != nullptr) {
        GTEST_SKIP() << "the environment chooses Mesa's shader cache itself";
    }
    GuestGlSessionOptions options;
    options.width = 2;
    options.height = 2;
    options.glThread = false;
    options.blobCacheDirectory = root / "cache";
    {
        GuestGlSession session(std::move(options));
        session.makeCurrent();
        const char* vertex = "#version 300 es\nin vec4 p; void main() { gl_Position = p * 0.5; }\n";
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
        EXPECT_EQ(linked, GL_TRUE);
        glUseProgram(program);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glFinish();
        const auto lines = logged();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().rfind("ANGLE blob cache: dir=", 0), 0u) << lines.front();
    }
    // Mesa kept them in its own cache under the same directory.
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root / "cache" / "mesa-shader-cache")) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_GT(files, 0u);
    const auto lines = logged();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("ANGLE blob cache: loads=", 0), 0u) << lines.back();
}

} // namespace
} // namespace tovarin::webgl
