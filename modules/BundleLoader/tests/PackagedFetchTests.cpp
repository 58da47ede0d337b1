#include "PackagedFixture.h"
#include "tovarin/bundle_loader/PackagedFetchHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovarin::bundle_loader {
namespace {

using js_runtime::ValueKind;
using testing::PackagedFixture;
namespace fs = std::filesystem;

// A gate the prepared reader waits on, so a test can hold the worker busy.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;
    void wait() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void waitForWaiter() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting > 0; });
    }
    void release() {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

class PackagedFetchTest : public PackagedFixture {
protected:
    void start(std::shared_ptr<const InstalledBundle> bundle, PackagedFetchHostModule::Options options = {}) {
        js_runtime::JsRuntimeOptions runtimeOptions;
        runtimeOptions.diagnosticSink = [this](const js_runtime::Diagnostic& diagnostic) {
            const std::lock_guard lock(m_diagnosticsMutex);
            m_diagnostics.push_back(diagnostic);
        };
        m_runtime = std::make_unique<js_runtime::JsRuntime>(std::move(runtimeOptions));
        m_runtime->registerHostModule(std::make_shared<PackagedFetchHostModule>(std::move(bundle), std::move(options)));
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "fetch-test";
        m_realm = m_runtime->createRealm(std::move(realmOptions));
        (void)m_realm->evaluate(R"(
            globalThis.log = [];
            globalThis.f = __packagedFetchBootstrap;
            globalThis.text = (buffer) => String.fromCharCode(...new Uint8Array(buffer));
            globalThis.note = (p) => p.then((v) => { log.push(v); }, (e) => { log.push(e.name + ': ' + e.message); });
        )",
                                "setup.js");
    }
    std::string eval(std::string_view source) { return m_realm->toString(m_realm->evaluate(source, "test.js")); }
    // Pumps until script's log holds `count` entries; returns them as JSON.
    std::string settle(int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::stoi(eval("log.length")) < count && std::chrono::steady_clock::now() < deadline) {
            (void)m_realm->pumpFrame();
            if (!m_realm->hasReadyNativeCompletions()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return eval("JSON.stringify(log)");
    }

    std::unique_ptr<js_runtime::JsRuntime> m_runtime;
    std::unique_ptr<js_runtime::Realm> m_realm;
    std::mutex m_diagnosticsMutex;
    std::vector<js_runtime::Diagnostic> m_diagnostics;
};

TEST_F(PackagedFetchTest, LookupsAndReadsSettleInOrder) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    start(bundle);
    const std::string base = bundle->baseUrl();
    EXPECT_EQ(eval("f.baseUrl"), base);
    EXPECT_EQ(eval("f.documentUrl"), base);
    eval(R"(
        note(f.lookup('data/level.bin', 'GET', 'same-origin').then((m) =>
            [m.status, m.statusText, m.url, m.path, m.mime, m.length, m.allow, m.cacheControl, m.nullBody,
             Object.getPrototypeOf(m)].join('|')));
        note(f.lookup('data/level.bin', 'HEAD', 'same-origin').then((m) => m.status + '|' + m.path + '|' + m.nullBody));
        note(f.lookup('data/level.bin', 'POST', 'same-origin').then((m) => m.status + '|' + m.allow));
        for (let i = 0; i < 40; ++i) note(f.read('data/level.bin').then((r) => i + ':' + text(r.bytes) + ':' + r.exclusive));
        note(f.lookup('../../x', 'GET', 'same-origin'));
    )");
    const auto log = nlohmann::json::parse(settle(44));
    ASSERT_EQ(log.size(), 44u);
    EXPECT_EQ(log[0], "200|OK|" + base + "data/level.bin|data/level.bin|application/octet-stream|11|||false|");
    EXPECT_EQ(log[1], "200||true");
    EXPECT_EQ(log[2], "405|GET, HEAD");
    for (int i = 0; i < 40; ++i) EXPECT_EQ(log[3 + i], std::to_string(i) + ":level-bytes:false");
    EXPECT_EQ(log[43], "TypeError: Packaged URL resolver rejected an escaping path");
}

TEST_F(PackagedFetchTest, ReadFailuresRejectWithTheirKind) {
    const auto bundle = install({{"a.bin", "aaaa"}});
    ASSERT_TRUE(bundle);
    const auto source = mountSource(bundle);
    ASSERT_TRUE(source);
    start(bundle, {.contentSource = source});
    testing::writeFile(bundle->path() / "data/level.bin", "LEVEL-BYTES");
    eval(R"(
        note(f.read(''));
        note(f.read('data/none.bin'));
        note(f.read('/data/level.bin'));
        note(f.read('data/level.bin'));
        note(f.read('/__game-assets/list').then((r) => text(r.bytes)));
        note(f.read('music/a.bin').then((r) => text(r.bytes) + ':' + r.exclusive));
        note(f.read(7));
    )");
    const auto log = nlohmann::json::parse(settle(7));
    ASSERT_EQ(log.size(), 7u);
    // The argument check rejects at once; the worker's answers follow in queue order.
    EXPECT_EQ(log[0], "TypeError: Packaged content path must be a string");
    EXPECT_EQ(log[1], "TypeError: Packaged response body is not manifest-listed");
    EXPECT_EQ(log[2], "TypeError: Packaged response body is not manifest-listed");
    EXPECT_EQ(log[3], "TypeError: Packaged response body is not a bound external endpoint");
    EXPECT_EQ(log[4].get<std::string>().substr(0, 20), "TypeError: Installed");
    EXPECT_EQ(log[5], "[\"a.bin\"]");
    EXPECT_EQ(log[6], "aaaa:true");

    const std::lock_guard lock(m_diagnosticsMutex);
    std::vector<std::pair<std::string, js_runtime::DiagnosticSeverity>> seen;
    for (const auto& d : m_diagnostics) {
        if (d.moduleName == "packaged-fetch") seen.emplace_back(d.source, d.severity);
    }
    const std::string base = bundle->baseUrl();
    using Severity = js_runtime::DiagnosticSeverity;
    const std::vector<std::pair<std::string, Severity>> expected = {
        {base, Severity::Warning},
        {base + "data/none.bin", Severity::Warning},
        {std::string(kPackagedOrigin) + "/data/level.bin", Severity::Warning},
        {base + "data/level.bin", Severity::Error},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(PackagedFetchTest, QueueHoldsAThousandAndTwentyFourWaitingJobs) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    Gate gate;
    PackagedFetchHostModule::Options options;
    options.preparedContentReader =
        [&gate, bundle](std::string_view path) -> os::Expected<std::shared_ptr<const std::vector<std::byte>>, BundleReadError> {
        gate.wait();
        return bundle->readContent(path);
    };
    start(bundle, std::move(options));
    eval("note(f.read('data/level.bin').then((r) => 'first'))");
    gate.waitForWaiter(); // the worker now serves the first job; it does not count
    eval(R"(
        for (let i = 0; i < 1024; ++i) f.read('data/level.bin').then((r) => { globalThis.last = i; });
        note(f.read('data/level.bin'));
        note(f.lookup('data/level.bin', 'GET', 'omit'));
    )");
    gate.release();
    const auto log = nlohmann::json::parse(settle(3));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "InvalidStateError: Packaged fetch request queue is full");
    EXPECT_EQ(log[1], "InvalidStateError: Packaged fetch request queue is full");
    EXPECT_EQ(log[2], "first");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (eval("globalThis.last") != "1023" && std::chrono::steady_clock::now() < deadline) (void)m_realm->pumpFrame();
    EXPECT_EQ(eval("globalThis.last"), "1023");
}

TEST_F(PackagedFetchTest, ClosingWithQueuedJobsLeavesThemPending) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    auto gate = std::make_shared<Gate>();
    PackagedFetchHostModule::Options options;
    options.preparedContentReader =
        [gate, bundle](std::string_view path) -> os::Expected<std::shared_ptr<const std::vector<std::byte>>, BundleReadError> {
        gate->wait();
        return bundle->readContent(path);
    };
    start(bundle, std::move(options));
    eval("for (let i = 0; i < 10; ++i) note(f.read('data/level.bin'))");
    gate->waitForWaiter();
    std::thread opener([gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate->release();
    });
    m_realm.reset(); // joins the worker after the job in progress
    opener.join();
    SUCCEED();
}

TEST_F(PackagedFetchTest, ObjectUrlsAreNumberedPerRealm) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    bool reloaded = false;
    start(bundle, {.locationSearch = "?level=2", .requestReload = [&] { reloaded = true; }});
    const std::string base = bundle->baseUrl();
    EXPECT_EQ(eval("f.documentUrl"), base + "?level=2");
    EXPECT_EQ(eval("f.createObjectURL(new Uint8Array([1,2,3]))"), "blob:" + base + "1");
    EXPECT_EQ(eval("f.createObjectURL(new ArrayBuffer(0))"), "blob:" + base + "2");
    EXPECT_EQ(eval("f.revokeObjectURL('blob:" + base + "1'); f.revokeObjectURL('nothing'); 'ok'"), "ok");
    EXPECT_EQ(eval("f.createObjectURL(new Uint8Array(1))"), "blob:" + base + "3");
    EXPECT_EQ(eval("try { f.createObjectURL() } catch (e) { e.name + ': ' + e.message }"),
              "TypeError: Blob bytes are required");
    EXPECT_EQ(eval("try { f.revokeObjectURL(1) } catch (e) { e.name + ': ' + e.message }"),
              "TypeError: Blob URL must be a string");
    eval("f.requestReload()");
    EXPECT_TRUE(reloaded);
    EXPECT_THROW(PackagedFetchHostModule(nullptr, {}), std::invalid_argument);
    const auto other = makePackagedContentSource(bundle);
    EXPECT_NO_THROW(PackagedFetchHostModule(bundle, {.contentSource = other}));
}

} // namespace
} // namespace tovarin::bundle_loader
