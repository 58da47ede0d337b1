/*
 * Runs scripts in a real JavaScript realm over an installed bundle and checks what fetch,
 * XMLHttpRequest, blobs, text codecs, URLs and image lookups give back. A test installs a bundle,
 * calls start() to build the runtime and realm, evaluates a script that records promise results in
 * a global log, and pumps frames until enough entries have arrived. Promise callbacks need that
 * pumping, so a test that merely waited would see nothing. Diagnostics are gathered beside the log
 * under a mutex. Several tests compare the results with recorded Chromium answers, and two hold a
 * file read at a gate to test the request queue and teardown.
 */
#include "PackagedFixture.h"
#include "tovarin/bundle_loader/PackagedFetchHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/web_streams/WebStreamsHostModule.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace tovarin::bundle_loader {
namespace {

using js_runtime::ValueKind;
using testing::PackagedFixture;
namespace fs = std::filesystem;

// A gate the prepared reader waits on, so a test can hold the worker busy.
struct Gate {
    std::mutex mutex;
    // Serves both directions, a reader arriving and the gate opening, which is why both sides use
    // notify_all and wait on a predicate.
    std::condition_variable changed;
    // Stays true once set, so readers that come after the release pass straight through.
    bool open = false;
    // Counts arrivals and is not lowered when a reader leaves, so it is the total number of reads
    // begun, not the number blocked now.
    int waiting = 0;
    // Called on the worker. The arrival is counted before blocking, so the test can tell that a
    // read has truly started. The predicate also covers a gate opened before this call.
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
    // Call it once the bundle and options are final: the module takes both over, and the realm is
    // created from the runtime with its modules already registered.
    void start(std::shared_ptr<const InstalledBundle> bundle, PackagedFetchHostModule::Options options = {}) {
        js_runtime::JsRuntimeOptions runtimeOptions;
        // The sink and the test body share m_diagnostics, so both take the mutex.
        runtimeOptions.diagnosticSink = [this](const js_runtime::Diagnostic& diagnostic) {
            const std::lock_guard lock(m_diagnosticsMutex);
            m_diagnostics.push_back(diagnostic);
        };
        m_runtime = std::make_unique<js_runtime::JsRuntime>(std::move(runtimeOptions));
        m_runtime->registerHostModule(
            std::make_shared<web_events::WebEventsHostModule>(web_events::WorkerScopeKind::None));
        m_runtime->registerHostModule(std::make_shared<web_streams::WebStreamsHostModule>());
        m_runtime->registerHostModule(
            std::make_shared<PackagedFetchHostModule>(std::move(bundle), std::move(options)));
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "fetch-test";
        // The setup script run next gives each test its helpers. note(k, p) stores the value of p,
        // or "Name: message" if it rejects, so successes and failures both add one key to log, and
        // the number of keys tells when all the work has ended.
        m_realm = m_runtime->createRealm(std::move(realmOptions));
        (void)m_realm->evaluate(R"(
            globalThis.log = {};
            globalThis.order = [];
            globalThis.text = (buffer) => String.fromCharCode(...new Uint8Array(buffer));
            globalThis.note = (k, p) => p.then((v) => { log[k] = v; }, (e) => { log[k] = e.name + ': ' + e.message; });
        )",
                                "setup.js");
    }
    // Returns the script's result as a string, so booleans come back as "true" and a missing value
    // as "undefined".
    std::string eval(std::string_view source) {
        return m_realm->toString(m_realm->evaluate(source, "test.js"));
    }
    // Pumps until script's log holds `count` entries; returns them as JSON.
    std::string settle(int count) {
        // Limits a lost promise to ten seconds instead of hanging the test run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Counts keys and not calls, so every note in a script needs its own key or the count is
        // never reached.
        while (std::stoi(eval("Object.keys(log).length")) < count &&
               std::chrono::steady_clock::now() < deadline) {
            (void)m_realm->pumpFrame();
            // Sleeps when no native result is ready, giving the worker time to run. When one is
            // waiting, the next frame takes it at once.
            if (!m_realm->hasReadyNativeCompletions())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // On a timeout this returns the log as it stands, so tests check its size or a key before
        // relying on the entries.
        return eval("JSON.stringify(log)");
    }

    // Declared before the realm, so it is destroyed after it: members are destroyed in reverse
    // order.
    std::unique_ptr<js_runtime::JsRuntime> m_runtime;
    std::unique_ptr<js_runtime::Realm> m_realm;
    std::mutex m_diagnosticsMutex;
    std::vector<js_runtime::Diagnostic> m_diagnostics;
};

TEST_F(PackagedFetchTest, FetchServesBundleFilesInOrder) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    start(bundle);
    const std::string base = bundle->baseUrl();
    // The script that installs fetch must leave no helper global behind for the game to find.
    EXPECT_EQ(eval("typeof __packagedFetchBootstrap"), "undefined");
    EXPECT_EQ(eval("location.href + '|' + location.origin"), base + "|https://game.tovarin.invalid");
    // Covers the answers for success, HEAD, a refused method and a missing file. The forty
    // numbered fetches are made in one go, so a response that overtakes another shows up in order.
    eval(R"(
        note('0', fetch('data/level.bin').then((r) =>
            [r.status, r.statusText, r.ok, r.url, r.type, [...r.headers].join(';')].join('|')));
        note('1', fetch('/data/level.bin', { method: 'HEAD' }).then((r) => r.status + '|' + r.body));
        note('2', fetch('data/level.bin', { method: 'POST', body: 'x' }).then((r) => r.status + '|' + r.headers.get('allow')));
        note('3', fetch('data/none.bin').then((r) => r.status + '|' + r.statusText + '|' + r.body));
        for (let i = 0; i < 40; ++i) {
          note('r' + i, fetch('data/level.bin').then((r) => { order.push(i); return r.text(); }).then((t) => i + ':' + t));
        }
        note('5', fetch('../../x').then((r) => r.status + '|' + r.url));
        note('6', fetch('data/level.bin', { credentials: 'include' }));
    )");
    // 46 is the 40 numbered fetches plus the six notes 0, 1, 2, 3, 5 and 6.
    const auto log = nlohmann::json::parse(settle(46));
    ASSERT_EQ(log.size(), 46u);
    // "level-bytes" is 11 bytes long. Iterating over headers gives them sorted by name, so
    // content-length comes first.
    EXPECT_EQ(log["0"], "200|OK|true|" + base +
                            "data/level.bin|basic|content-length,11;content-type,application/octet-stream");
    EXPECT_EQ(log["1"], "200|null");
    EXPECT_EQ(log["2"], "405|GET, HEAD");
    // A missing file is an ordinary response with a body stream, not a rejection, as with a web
    // server.
    EXPECT_EQ(log["3"], "404|Not Found|[object ReadableStream]");
    // Each text is paired with its own index, so bodies handed to the wrong request would be
    // noticed.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(log["r" + std::to_string(i)], std::to_string(i) + ":level-bytes");
    // Responses arrive in the order the fetches were made.
    EXPECT_EQ(eval("order.join()"), eval("Array.from({ length: 40 }, (_, i) => i).join()"));
    // The URL parser stops ".." at the origin's root, which stands for the folder's.
    EXPECT_EQ(log["5"], "404|" + base + "x");
    EXPECT_EQ(log["6"], "TypeError: Packaged URLs reject credentialed requests");
    const std::lock_guard lock(m_diagnosticsMutex);
    // The script also caused two 404s and a 405. Since the count must end at one, those answers
    // may not leave a record of their own.
    int warnings = 0;
    for (const auto& d : m_diagnostics) {
        if (d.moduleName == "packaged-fetch") {
            EXPECT_EQ(d.severity, js_runtime::DiagnosticSeverity::Warning);
            EXPECT_EQ(d.cause, "packaged-fetch-security");
            ++warnings;
        }
    }
    // Only the credentialed request is refused.
    EXPECT_EQ(warnings, 1);
}

// A read or integrity failure rejects the script's promise; the script may handle it, so the
// record it leaves says the work went on.
// XMLHttpRequest, atob and btoa over bundle files, against what Chromium did with the same files
// served over HTTP (tests/xhr/record.mjs).
TEST_F(PackagedFetchTest, XmlHttpRequestAndBase64BehaveAsInChromium) {
    // Holds every byte value once, including NUL and bytes that are not valid UTF-8, so a path
    // that treats content as text would alter it.
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[std::size_t(i)] = char(i);
    // Set before install(), which builds the bundle from these assets.
    m_assets = {{"data/hello.txt", "hello world\n", "text/plain"},
                {"data/level.json", R"({"level":1,"names":["a","b"]})", "application/json"},
                {"data/bytes.bin", bytes, "application/octet-stream"}};
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    start(bundle);
    const auto read = [](const std::string& name) {
        std::ifstream in(std::string(TOVARIN_XHR_CASES_DIR) + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    (void)m_realm->evaluate(read("cases.js"), "cases.js");
    // The result is stored as a JSON string under one key. A rejection stores the error's text
    // instead, which then fails to parse below.
    eval("runXhrCases('data/').then((l) => { log.cases = JSON.stringify(l); }, (e) => { log.cases = String(e); })");
    const auto log = nlohmann::json::parse(settle(1));
    ASSERT_TRUE(log.contains("cases"));
    // Parsed a second time, because the log entry is itself a string of JSON.
    const auto ours = nlohmann::json::parse(log["cases"].get<std::string>());
    const auto expected = nlohmann::json::parse(read("expected.json"));
    // Makes sure the recording was made by Chromium, since the comparison means little against
    // another engine.
    ASSERT_TRUE(expected["browser"].get<std::string>().starts_with("Chromium"));
    // value() gives null for a case we did not produce, so a missing case fails under its name
    // instead of throwing.
    for (const auto& [name, value] : expected["log"].items())
        EXPECT_EQ(ours.value(name, nlohmann::json()), value) << name;
    // The loop goes through the recorded names, so this catches extra cases on our side that were
    // never recorded.
    EXPECT_EQ(ours.size(), expected["log"].size());
}

TEST_F(PackagedFetchTest, AFailedReadRejectsAndIsReportedAsHandledByTheScript) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    start(bundle);
    testing::writeFile(bundle->path() / "data/level.bin", "LEVEL-BYTES"); // same size, other bytes
    // Success would be logged as 'read', so content that slipped through would fail the TypeError
    // check below. A rejection from either fetch or arrayBuffer ends up in the same note.
    eval(R"(
        note('0', fetch('data/level.bin').then((r) => r.arrayBuffer()).then(() => 'read'));
    )");
    const auto log = nlohmann::json::parse(settle(1));
    ASSERT_TRUE(log.contains("0"));
    EXPECT_TRUE(log["0"].get<std::string>().starts_with("TypeError: ")) << log["0"];
    const std::lock_guard lock(m_diagnosticsMutex);
    int failures = 0;
    for (const auto& d : m_diagnostics) {
        if (d.moduleName == "packaged-fetch") {
            EXPECT_EQ(d.severity, js_runtime::DiagnosticSeverity::Error);
            EXPECT_EQ(d.disposition, js_runtime::DiagnosticDisposition::Continue) << d.message;
            ++failures;
        }
    }
    // One bad read leaves one record, although both a fetch and a body read were involved.
    EXPECT_EQ(failures, 1);
}

TEST_F(PackagedFetchTest, AGameThatReplacesBuiltInsAfterStartupDoesNotChangeFetch) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    start(bundle);
    // The originals are kept first, for the instanceof checks. Every replacement throws, so a
    // module that looked up a global at call time would reject with "was replaced".
    // Promise.resolve and Promise.reject are replaced on the original constructor too, because
    // holding on to the constructor would not protect a later call to its methods.
    eval(R"(
        globalThis.originals = { Promise, Uint8Array, ArrayBuffer, ReadableStream, WeakMap };
        for (const name of Object.keys(originals))
          globalThis[name] = function replaced() { throw new Error(name + ' was replaced'); };
        for (const name of ['resolve', 'reject'])
          originals.Promise[name] = function replaced() { throw new Error('Promise.' + name + ' was replaced'); };
        const pending = fetch('data/level.bin');
        globalThis.sameKind = pending instanceof originals.Promise;
        note('0', pending.then((r) => r.text()));
        note('1', fetch('data/level.bin').then((r) => r.arrayBuffer()).then((b) => b instanceof originals.ArrayBuffer));
        note('2', fetch('data/level.bin').then((r) => r.body instanceof originals.ReadableStream));
        note('3', new Blob(['blob-', 'text']).text());
    )");
    const auto log = nlohmann::json::parse(settle(4));
    // The promise must come from the realm's original Promise, not from a private lookalike.
    EXPECT_EQ(eval("sameKind"), "true");
    EXPECT_EQ(log["0"], "level-bytes");
    // A rejection would be logged as a string, so comparing with a JSON true also rules that out.
    EXPECT_EQ(log["1"], true);
    EXPECT_EQ(log["2"], true);
    EXPECT_EQ(log["3"], "blob-text");
}

TEST_F(PackagedFetchTest, BodiesStreamCloneAndAbort) {
    // Larger than one stream chunk, so reading it takes several steps.
    const std::string large(200000, 'z');
    const auto bundle = install({{"big.bin", large}});
    ASSERT_TRUE(bundle);
    // Serves the external file, which the script reaches under the music/ mount.
    const auto source = mountSource(bundle);
    ASSERT_TRUE(source);
    start(bundle, {.contentSource = source});
    // Changed after installation with the length kept, so the byte count still matches and the
    // digest has to catch it.
    testing::writeFile(bundle->path() / "data/level.bin", "LEVEL-BYTES");
    // Ten notes run side by side. Note 5 aborts in the same turn as its fetch, note 6 starts with
    // an aborted signal, and note 9 aborts after the response has come but before its body is
    // read.
    eval(R"(
        note('0', fetch('music/big.bin').then(async (r) => {
          const reader = r.body.getReader(); const sizes = [];
          for (;;) { const { value, done } = await reader.read(); if (done) break; sizes.push(value.length); }
          return sizes.join(',');
        }));
        note('1', fetch('music/big.bin').then(async (r) => {
          const copy = r.clone();
          const [a, b] = await Promise.all([r.arrayBuffer(), copy.text()]);
          let second = 'unused'; try { await r.text(); } catch (e) { second = e.message; }
          return a.byteLength + '|' + b.length + '|' + r.bodyUsed + '|' + second;
        }));
        note('2', fetch('data/level.bin').then((r) => r.text()));
        note('3', fetch('/__game-assets/list').then((r) => r.json()).then((j) => JSON.stringify(j)));
        note('4', fetch('/__game-assets/file?path=big.bin').then((r) => r.status + '|' + r.headers.get('content-length')));
        const controller = new AbortController();
        note('5', fetch('music/big.bin', { signal: controller.signal }));
        controller.abort();
        note('6', fetch('music/big.bin', { signal: AbortSignal.abort(new Error('gone')) }));
        note('7', fetch('data/level.bin').then((r) => { try { r.headers.set('x', 'y'); return 'mutable'; } catch (e) { return e.message; } }));
        // Read whole without the stream: the body still ends locked and used.
        note('8', fetch('music/big.bin').then(async (r) => {
          const b = await r.arrayBuffer();
          return 'whole:' + b.byteLength + '|' + new Uint8Array(b)[199999] + '|' + r.bodyUsed + '|' + r.body.locked;
        }));
        const late = new AbortController();
        note('9', fetch('music/big.bin', { signal: late.signal }).then(async (r) => {
          late.abort();
          try { await r.arrayBuffer(); return 'read'; } catch (e) { return 'late:' + e.name; }
        }));
    )");
    const auto log = nlohmann::json::parse(settle(10));
    ASSERT_EQ(log.size(), 10u);
    // A set checks that each answer is present whatever its key. Building it converts each entry
    // to a string and throws on any other type, which is why the script turns all its results into
    // text.
    std::set<std::string> seen(log.begin(), log.end());
    // Chunks hold 65536 bytes: three make 196608, and 200000 - 196608 leaves 3392.
    EXPECT_TRUE(seen.count("65536,65536,65536,3392")) << log.dump();
    // Both halves of a clone give the full body, and reading the first one again is refused.
    EXPECT_TRUE(seen.count("200000|200000|true|Response body has already been consumed")) << log.dump();
    EXPECT_TRUE(seen.count("TypeError: Installed content failed byte-count or SHA-256 verification"))
        << log.dump();
    EXPECT_TRUE(seen.count("[\"big.bin\"]")) << log.dump();
    EXPECT_TRUE(seen.count("200|200000")) << log.dump();
    // Two wordings are accepted for the same AbortError.
    EXPECT_TRUE(seen.count("AbortError: The operation was aborted.") ||
                seen.count("AbortError: This operation was aborted"))
        << log.dump();
    // A reason given to abort() is passed on as it is, not wrapped in an AbortError.
    EXPECT_TRUE(seen.count("Error: gone")) << log.dump();
    EXPECT_TRUE(seen.count("Headers are immutable")) << log.dump();
    // 122 is the character code of 'z', read at the last index, so the tail of the buffer was
    // filled too.
    EXPECT_TRUE(seen.count("whole:200000|122|true|true")) << log.dump();
    EXPECT_TRUE(seen.count("late:AbortError")) << log.dump();
}

TEST_F(PackagedFetchTest, QueueHoldsAThousandAndTwentyFourWaitingJobs) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    Gate gate;
    PackagedFetchHostModule::Options options;
    // Waits at the gate and then reads the real content, so a held request still ends with the
    // right bytes.
    options.preparedContentReader = [&gate, bundle](std::string_view path)
        -> os::Expected<std::shared_ptr<const std::vector<std::byte>>, BundleReadError> {
        gate.wait();
        return bundle->readContent(path);
    };
    start(bundle, std::move(options));
    // Reading the body is what sends this job to the gated reader; the fetch alone would not show
    // that the worker is held.
    eval("note('first', fetch('data/level.bin').then((r) => r.text()))");
    // Pump until the body read is in the worker, held by the gate; it does not count.
    for (;;) {
        {
            // The lock covers the check alone. It must be free before the next pump so that the
            // worker can enter the gate. Blocking here instead would hang, because the promise
            // steps leading to the read run on this thread.
            const std::lock_guard lock(gate.mutex);
            if (gate.waiting > 0)
                break;
        }
        (void)m_realm->pumpFrame();
        std::this_thread::yield();
    }
    // The worker holds the first job, so the 1024 HEAD requests fill the queue exactly, and the
    // fetch after them is the first one too many. It has to be refused while the gate is still
    // closed.
    eval(R"(
        for (let i = 0; i < 1024; ++i) fetch('data/level.bin', { method: 'HEAD' }).then((r) => { globalThis.last = i; });
        note('0', fetch('data/level.bin'));
    )");
    gate.release();
    // Two entries: the held read and the refused fetch. The HEAD requests write to last and not to
    // log.
    const auto log = nlohmann::json::parse(settle(2));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log["0"], "InvalidStateError: Packaged fetch request queue is full");
    EXPECT_EQ(log["first"], "level-bytes");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The HEAD answers need their own loop, since settle() can't see them. The value 1023 means
    // that the last one queued was served and not dropped.
    while (eval("globalThis.last") != "1023" && std::chrono::steady_clock::now() < deadline)
        (void)m_realm->pumpFrame();
    EXPECT_EQ(eval("globalThis.last"), "1023");
}

TEST_F(PackagedFetchTest, TeardownWithQueuedJobsWaitsOnlyForTheJobInProgress) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    // Shared, because the reader and the opener thread each keep a copy of the pointer.
    auto gate = std::make_shared<Gate>();
    PackagedFetchHostModule::Options options;
    options.preparedContentReader = [gate, bundle](std::string_view path)
        -> os::Expected<std::shared_ptr<const std::vector<std::byte>>, BundleReadError> {
        gate->wait();
        return bundle->readContent(path);
    };
    start(bundle, std::move(options));
    // Ten body reads, so that more work is waiting behind the one held at the gate.
    eval("for (let i = 0; i < 10; ++i) note('q' + i, fetch('data/level.bin').then((r) => r.arrayBuffer()))");
    // Pumps until one read is at the gate; teardown must begin while a job is in progress, or the
    // test would show nothing.
    for (;;) {
        {
            const std::lock_guard lock(gate->mutex);
            if (gate->waiting > 0)
                break;
        }
        (void)m_realm->pumpFrame();
        std::this_thread::yield();
    }
    // Has to run on another thread: the reset below blocks this one until the held read ends, so a
    // release placed after it would never be reached.
    std::thread opener([gate] { gate->release(); });
    m_realm.reset(); // joins the worker once the held read is served; queued jobs are dropped
    opener.join();
    // Teardown returned although a read was held when it began. How many queued reads the worker
    // took before it saw the stop depends on when the opener ran; never more than were queued.
    const std::lock_guard lock(gate->mutex);
    // The read held when teardown began has already been counted, so at least one is certain.
    EXPECT_GE(gate->waiting, 1);
    EXPECT_LE(gate->waiting, 10);
}

// data: URLs answer with their own type and bytes, compared with Chromium's answers
// (tests/data-urls/record.sh).
TEST_F(PackagedFetchTest, DataUrlsAnswerAsInChromium) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    start(bundle, {});
    // Opened in binary mode so that no line ending is changed on the way.
    const auto text = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Defines dataUrlCases(), which the next call runs.
    eval(text(TOVARIN_DATA_URL_CASES_DIR "/cases.js"));
    eval("note('0', dataUrlCases())");
    const auto log = nlohmann::json::parse(settle(1));
    const auto expected = nlohmann::json::parse(text(TOVARIN_DATA_URL_CASES_DIR "/expected.json")).at("cases");
    // Checked first because at() throws past the end. If the run rejected, the entry is a string,
    // and the printed log shows its text.
    ASSERT_EQ(log.at("0").size(), expected.size()) << log.dump();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log.at("0").at(i), expected.at(i));
    }
}

// URLs a script builds from the origin name the folder's files as on a site serving the folder at
// its root, compared with Chromium's answers there (tests/root-paths/record.sh).
TEST_F(PackagedFetchTest, RootPathsAnswerAsInChromium) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    start(bundle, {});
    const auto text = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Loads the script that was also used for the recording, so both sides build the same URLs.
    eval(text(TOVARIN_ROOT_PATH_CASES_DIR "/cases.js"));
    eval("note('0', rootPathCases())");
    const auto log = nlohmann::json::parse(settle(1));
    // The answers were recorded from a site with the folder at its root. They are compared as they
    // are, so URLs in them must already be in a form that fits both places.
    const auto expected =
        nlohmann::json::parse(text(TOVARIN_ROOT_PATH_CASES_DIR "/expected.json")).at("cases");
    // The sizes must agree before the entries are compared by position.
    ASSERT_EQ(log.at("0").size(), expected.size()) << log.dump();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log.at("0").at(i), expected.at(i));
    }
}

// Reads one of the recorded text files whole and unchanged; an unreadable file gives an empty
// string after the failure is noted.
std::string readIllFormedFile(const std::string& name) {
    std::ifstream in(std::string(TOVARIN_ILL_FORMED_TEXT_DIR) + "/" + name, std::ios::binary);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and can't be
    // used in a function that returns one.
    EXPECT_TRUE(in.is_open()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Strings that are not well formed through bodies: Response, Request, Blob, File names and blob:
// URLs answer as Chromium does for every string of the DOM core's generator.
TEST_F(PackagedFetchTest, BodiesOfIllFormedStringsAnswerAsChromium) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    start(bundle);
    (void)m_realm->evaluate(readIllFormedFile("strings.js"), "strings.js");
    (void)m_realm->evaluate(readIllFormedFile("roads.js"), "roads.js");
    // The results are turned into JSON inside the script, so the log holds a string that is parsed
    // again below.
    eval("note('bodies', illFormedBodies().then((b) => JSON.stringify(b)))");
    const auto log = nlohmann::json::parse(settle(1));
    ASSERT_TRUE(log["bodies"].is_string()) << log.dump();
    const auto ours = nlohmann::json::parse(log["bodies"].get<std::string>());
    const auto document = nlohmann::json::parse(readIllFormedFile("expectations.json"));
    const auto& recorded = document["cases"];
    // With equal sizes and every name of ours found in the recording, the two sets of names are
    // the same.
    ASSERT_EQ(ours.size(), recorded.size());
    // The text codecs' decoder over the ill-formed byte sequences, as Chromium's TextDecoder.
    const auto decodings = nlohmann::json::parse(eval("JSON.stringify(illFormedDecodings())"));
    // The decoder check is separate from the bodies and needs no pumping, since its result is
    // returned directly.
    ASSERT_EQ(decodings.size(), document["decodings"].size());
    for (const auto& [name, decoding] : decodings.items())
        EXPECT_EQ(decoding, document["decodings"][name]) << name;
    for (const auto& [name, roads] : ours.items()) {
        ASSERT_TRUE(recorded.contains(name)) << name;
        for (const auto& [road, outcome] : roads.items()) {
            // The lookup must come first: recorded is const, and operator[] on a const object may
            // not be used with a missing key. The message tells the maintainer that a newly added
            // road needs a recorded answer.
            ASSERT_TRUE(recorded[name].contains(road)) << "re-record the ill-formed strings: " << road;
            EXPECT_EQ(outcome, recorded[name][road]) << name << " | " << road;
        }
    }
}

// A game that replaces a global or a prototype method changes its own code only: every road of
// the fetch module answers as in a clean realm under a throwing and a lying stand-in for each
// replaceable function (the DOM core's tests/guest-globals/patches.js).
TEST_F(PackagedFetchTest, FetchRoadsIgnoreReplacedGlobals) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    start(bundle);
    const auto file = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in.is_open()) << path;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    (void)m_realm->evaluate(file(TOVARIN_GUEST_GLOBALS_DIR "/patches.js"), "patches.js");
    (void)m_realm->evaluate(file(TOVARIN_FETCH_GUEST_ROADS_DIR "/fetch-roads.js"), "fetch-roads.js");
    // The log is read only once every stand-in is gone: the harness's own reads would meet them.
    eval(
        "globalThis.guestAnswer = undefined; guestAsyncRoadDifferences(guestFetchRoads()).then("
        "(a) => { guestAnswer = JSON.stringify(a); }, (e) => { guestAnswer = JSON.stringify(String(e)); });");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // typeof is an operator and calls no function, so this poll works while the globals are
    // replaced. The length and JSON calls in settle() would not.
    while (eval("typeof guestAnswer") == "undefined" && std::chrono::steady_clock::now() < deadline) {
        (void)m_realm->pumpFrame();
        if (!m_realm->hasReadyNativeCompletions())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // On a timeout this is the text "undefined", which is not JSON, so parsing throws.
    const auto answer = nlohmann::json::parse(eval("String(guestAnswer)"));
    // A rejected run is stored as a JSON string, so it stops here and its text is printed.
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    // Without this, an empty list of differences could also mean that no road had run.
    EXPECT_EQ(answer["roads"], nlohmann::json::parse(eval("String(guestFetchRoads().length)")));
    for (const auto& difference : answer["differences"]) {
        ADD_FAILURE() << difference[0].get<std::string>() << " | " << difference[1].get<std::string>()
                      << ": clean " << difference[2].get<std::string>() << ", under it "
                      << difference[3].get<std::string>();
    }
}

TEST_F(PackagedFetchTest, TextCodecsBlobsAndObjectUrls) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    bool reloaded = false;
    // The reload request is delivered to the host as a callback, so the test can see it without
    // anything being reloaded.
    start(bundle, {.locationSearch = "?level=2", .requestReload = [&] { reloaded = true; }});
    const std::string base = bundle->baseUrl();
    EXPECT_EQ(eval("location.search + '|' + location.href"), "?level=2|" + base + "?level=2");
    // Object URLs are the base URL followed by a counter. The byte 99 is 'c', so strings and byte
    // arrays are mixed in one blob.
    EXPECT_EQ(eval("URL.createObjectURL(new Blob(['ab', new Uint8Array([99])]))"), "blob:" + base + "1");
    EXPECT_EQ(eval("URL.createObjectURL(new File([], 'a.txt'))"), "blob:" + base + "2");
    // Revoking 1 does not free its number. The next URL is 3, so an old URL can't come to mean a
    // new blob.
    EXPECT_EQ(eval("URL.revokeObjectURL('blob:" + base + "1'); URL.createObjectURL(new Blob([]))"),
              "blob:" + base + "3");
    EXPECT_EQ(eval("try { URL.createObjectURL({}) } catch (e) { e.message }"), "Illegal invocation on Blob");
    // Note 10 starts its fetch before the URL is revoked in the same script, and note 12 after it,
    // so the two show when the blob is looked up.
    eval(R"(
        note('0', new Blob(['h\u00e9', 'llo'], { type: 'Text/Plain' }).slice(1, -1, 'X').text());
        note('1', new File(['x'], 'n.bin', { lastModified: 5 }).arrayBuffer().then((b) => b.byteLength));
        note('2', Promise.resolve([new TextDecoder(' UTF8 ').encoding, new TextDecoder('ansi_x3.4-1968').encoding].join()));
        note('3', Promise.resolve(new TextDecoder('latin1').decode(new Uint8Array([0x80, 0x9f, 0x81]))));
        note('4', Promise.resolve(new TextDecoder().decode(new Uint8Array([0xef, 0xbb, 0xbf, 0xe0, 0x80, 0x80, 0x41]))));
        note('5', Promise.resolve().then(() => new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array([0xed, 0xa0, 0x80]))));
        note('6', Promise.resolve().then(() => new TextDecoder('utf_8')));
        note('7', Promise.resolve(Array.from(new TextEncoder().encode('a\ud800\u00e9')).join()));
        note('8', new Response('{"a":1}').json().then((j) => j.a));
        note('9', Promise.resolve(new Request('/x.png').url));
        const blobUrl = URL.createObjectURL(new Blob(['blob-bytes'], { type: 'text/plain' }));
        note('10', fetch(blobUrl).then(async (r) => r.headers.get('content-type') + '|' + r.url.startsWith('blob:') + '|' +
            await r.text()));
        note('11', fetch(blobUrl, { method: 'HEAD' }));
        URL.revokeObjectURL(blobUrl);
        note('12', fetch(blobUrl));
    )");
    const auto log = nlohmann::json::parse(settle(13));
    ASSERT_EQ(log.size(), 13u);
    // slice counts bytes. The text is h, two bytes for é, then l, l, o: six bytes, and 1 to -1
    // keeps bytes 1 to 4, which are é, l and l.
    EXPECT_EQ(log["0"], "\u00e9ll");
    EXPECT_EQ(log["1"], 1);
    EXPECT_EQ(log["2"], "utf-8,windows-1252");
    // As windows-1252, 0x80 is the euro sign and 0x9f is Ÿ, while 0x81 has no character assigned
    // and stays U+0081.
    EXPECT_EQ(log["3"], "\u20ac\u0178\u0081");
    // The leading byte order mark is dropped. After 0xe0 a second byte of 0x80 is not allowed, so
    // each of the three bytes becomes its own replacement character.
    EXPECT_EQ(log["4"], "\ufffd\ufffd\ufffdA");
    // The bytes ed a0 80 would encode the surrogate U+D800, which UTF-8 forbids, so fatal mode
    // refuses them.
    EXPECT_EQ(log["5"], "TypeError: Failed to execute 'decode' on 'TextDecoder': The encoded data was not valid.");
    EXPECT_EQ(log["6"], "RangeError: TextDecoder supports 'utf-8' and 'windows-1252' labels only");
    // 97 is 'a'; the lone surrogate becomes U+FFFD, written 239,191,189; é is 195,169.
    EXPECT_EQ(log["7"], "97,239,191,189,195,169");
    EXPECT_EQ(log["8"], 1);
    EXPECT_EQ(log["9"], base + "x.png");
    // The fetch was made before the revocation, so it still gets the blob.
    EXPECT_EQ(log["10"], "text/plain|true|blob-bytes");
    EXPECT_EQ(log["11"], "TypeError: Blob URLs support GET only");
    EXPECT_EQ(log["12"], "TypeError: Blob URL is revoked or unknown");
    // Root-relative URLs are rooted in the bundle only against the bundle's own origin.
    EXPECT_EQ(eval("new URL('/img/a.png').href"), base + "img/a.png");
    // The listing endpoint is an exception: it stays at the origin and is not moved into the
    // bundle's folder.
    EXPECT_EQ(eval("new URL('/__game-assets/list').href"), "https://game.tovarin.invalid/__game-assets/list");
    // A base on another origin leaves the path alone.
    EXPECT_EQ(eval("new URL('/x', 'https://other.example/y').href"), "https://other.example/x");
    EXPECT_EQ(eval("new URL('//other.example/x').href"), "https://other.example/x");
    EXPECT_EQ(eval("try { new Request('https://u:p@game.tovarin.invalid/x') } catch (e) { e.message }"),
              "Request URL must not include credentials");
    EXPECT_EQ(eval("try { location.href = 'other.html' } catch (e) { e.name + ': ' + e.message }"),
              "NotSupportedError: Location navigation to '" + base +
                  "other.html' is not supported; only the current bundle URL can reload");
    // The refused navigation above must not have asked for a reload either.
    EXPECT_FALSE(reloaded);
    eval("location.href = location.href; location.reload()");
    EXPECT_TRUE(reloaded);
    // A null bundle is refused when the module is built, before any realm exists.
    EXPECT_THROW(PackagedFetchHostModule(nullptr, {}), std::invalid_argument);
    EXPECT_NO_THROW(PackagedFetchHostModule(bundle, {.contentSource = makePackagedContentSource(bundle)}));
}

TEST_F(PackagedFetchTest, ImageSourcesResolveFromAnyThread) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    const std::string art(64, 'a');
    PackagedFetchHostModule::Options options;
    // Gives three kinds of answer: three bytes for the 'a' digest, an oversized buffer for 'b',
    // and null for everything else.
    options.channelArtworkLookup =
        [&art](std::string_view digest) -> std::shared_ptr<const std::vector<std::byte>> {
        if (digest == art)
            return std::make_shared<const std::vector<std::byte>>(3, std::byte{7});
        // 2 << 20 is 2097152 bytes, so this is one byte over 2 MiB. It must be reported as not
        // resident, although the lookup did find it.
        if (digest == std::string(64, 'b'))
            return std::make_shared<const std::vector<std::byte>>((2u << 20) + 1);
        return nullptr;
    };
    start(bundle, std::move(options));
    const std::string blobUrl = eval("URL.createObjectURL(new Blob(['img']))");
    const auto slot = m_realm->hostModuleStateSlot("packaged-fetch");
    // The resolver is taken from the realm's state on this thread and then called from another, as
    // an image decoder would do.
    const PackagedImageSourceResolver resolve =
        m_realm->hostModuleState<PackagedFetchRealmState>(slot).imageSourceResolver();
    testing::writeFile(bundle->path() / "data/level.bin", "LEVEL-BYTES");

    // An ASSERT in here ends this thread's function alone; the failure still counts for the test.
    std::thread decoder([&] {
        auto blob = resolve(blobUrl);
        ASSERT_TRUE(blob);
        EXPECT_EQ(blob->bytes->size(), 3u);
        auto logo = resolve("/assets/logo.png");
        ASSERT_TRUE(logo) << logo.error().message;
        EXPECT_EQ(logo->url, bundle->baseUrl() + "assets/logo.png");
        auto artwork = resolve("cas/sha256/" + art);
        ASSERT_TRUE(artwork);
        // Marks the bytes as coming from the artwork lookup and not from the bundle's files.
        EXPECT_TRUE(artwork->channelArtwork);
        struct Case {
            std::string url, reason, message;
            // Separates a listed file whose content could not be verified from a URL that was
            // refused or not found; the last row is the one case that sets it.
            bool readFailure;
        };
        // The 'c' digest is unknown to the lookup, so it is tried as a bundle path with .webp
        // added, and the message shows that path. "../../x.png" stops at the root and is reported
        // as x.png.
        const Case failures[] = {
            {blobUrl + "x", "packaged-image-object-url", "Blob URL is revoked or unknown", false},
            {"https://example.com/x.png", "packaged-image-security",
             "Packaged URL resolver rejected a foreign origin or network request", false},
            {"../../x.png", "packaged-image-not-found",
             "Packaged image logical path is not listed by the installed game manifest: x.png", false},
            {"none.png", "packaged-image-not-found",
             "Packaged image logical path is not listed by the installed game manifest: none.png", false},
            {"cas/sha256/" + std::string(64, 'b'), "packaged-image-not-found",
             "Channel artwork is not resident or authorized", false},
            {"cas/sha256/" + std::string(64, 'c'), "packaged-image-not-found",
             "Packaged image logical path is not listed by the installed game manifest: cas/sha256/" +
                 std::string(64, 'c') + ".webp",
             false},
            {"data/level.bin", "packaged-image-integrity",
             "Installed content failed byte-count or SHA-256 verification", true},
        };
        for (const auto& c : failures) {
            auto result = resolve(c.url);
            ASSERT_FALSE(result) << c.url;
            EXPECT_EQ(result.error().reason, c.reason) << c.url;
            // Compares the start of the message, so a row may leave out any detail that follows.
            EXPECT_EQ(result.error().message.substr(0, c.message.size()), c.message) << c.url;
            EXPECT_EQ(result.error().readFailure, c.readFailure) << c.url;
        }
    });
    // The thread uses locals of this test by reference, so it must end before they go out of
    // scope.
    decoder.join();
}

} // namespace
} // namespace tovarin::bundle_loader
