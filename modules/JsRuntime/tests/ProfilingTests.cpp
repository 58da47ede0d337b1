// Sampling CPU profiles and heap snapshots written to real files, and the heap tripwire.

#include "EvalTestSupport.h"
#include "engine/v8/V8Instrumentation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace tovarin::js_runtime::test {
namespace {

std::string readText(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = readFile(path);
    return {bytes.begin(), bytes.end()};
}

// Parses with the engine's own JSON parser, in a runtime of its own.
jsi::Object parseJson(v8_engine::V8JsiRuntime& runtime, const std::string& text) {
    // JSON.parse is fetched from the given runtime, and the object returned belongs to that
    // runtime: read it with the same one and let go of it before the runtime ends.
    const jsi::Function parse =
        runtime.global().getPropertyAsObject(runtime, "JSON").getPropertyAsFunction(runtime, "parse");
    return parse.call(runtime, jsi::String::createFromUtf8(runtime, text)).getObject(runtime);
}

// The property must hold an array; this helper makes no allowance for a missing key or another
// type.
std::size_t arrayLength(jsi::Runtime& runtime, const jsi::Object& object, const char* key) {
    return object.getPropertyAsObject(runtime, key).getArray(runtime).size(runtime);
}

TEST(SamplingProfile, WritesACpuProfileWithNodesAndSamples) {
    ScratchDirectory scratch;
    const auto path = scratch.path() / "frame-1.cpuprofile";
    // The work function is defined before profiling starts, under a URL of its own that the
    // profile has to report later.
    auto runtime = newRuntime(WebAssembly::Off, {}, "profiled");
    eval(*runtime, R"js(
        function busyProfiledWork(ms) {
            const until = Date.now() + ms;
            let x = 0;
            while (Date.now() < until) { for (let i = 0; i < 1000; i++) x += Math.sqrt(i); }
            return x;
        }
    )js",
         "tovarin://bundle/busy.js");
    // The sampler thread may deliver few ticks under sanitizers or heavy load: profile again until
    // the work was sampled at least once.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ASSERT_TRUE(runtime->samplingProfileStart());
        // Only one profile can run at a time: a second start returns false and leaves the first
        // one running for the stop below.
        EXPECT_FALSE(runtime->samplingProfileStart());
        eval(*runtime, "busyProfiledWork(300)");
        {
            // Truncating makes each attempt replace the last one's file. The block closes the
            // stream, and so flushes it, before the file is read back.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            runtime->samplingProfileStop(&out);
        }
        // A plain text search is enough to decide on another attempt; it relies on there being no
        // space after the colon. If five attempts never catch the function, the loop just ends and
        // the sawWork check reports it.
        if (readText(path).find("\"functionName\":\"busyProfiledWork\"") != std::string::npos) {
            break;
        }
    }
    // Nothing runs any more: a second stop does nothing, and a new profile may start.
    std::ostringstream none;
    runtime->samplingProfileStop(&none);
    EXPECT_TRUE(none.str().empty());

    // Parsing happens in a second runtime, so the large result does not burden the one that was
    // profiled.
    auto reader = newRuntime();
    const jsi::Object profile = parseJson(*reader, readText(path));
    const jsi::Array nodes = profile.getPropertyAsObject(*reader, "nodes").getArray(*reader);
    // More than one node means that something besides the root was recorded.
    ASSERT_GT(nodes.size(*reader), 1u);
    const std::size_t samples = arrayLength(*reader, profile, "samples");
    EXPECT_GE(samples, 1u);
    // Samples and time deltas are parallel arrays, one delta for each sample, so their lengths
    // must agree.
    EXPECT_EQ(arrayLength(*reader, profile, "timeDeltas"), samples);
    EXPECT_LE(profile.getProperty(*reader, "startTime").getNumber(),
              profile.getProperty(*reader, "endTime").getNumber());

    // Ids are gathered from all nodes first, because the samples refer to nodes by id and are
    // checked against this set afterwards.
    std::set<double> ids;
    bool sawWork = false;
    for (std::size_t i = 0; i < nodes.size(*reader); ++i) {
        const jsi::Object node = nodes.getValueAtIndex(*reader, i).getObject(*reader);
        ids.insert(node.getProperty(*reader, "id").getNumber());
        const jsi::Object frame = node.getPropertyAsObject(*reader, "callFrame");
        const std::string name = frame.getProperty(*reader, "functionName").getString(*reader).utf8(*reader);
        if (i == 0) {
            EXPECT_EQ(name, "(root)");
        }
        if (name == "busyProfiledWork") {
            sawWork = true;
            // The URL is that of the script defining the function, not of the later eval that
            // called it.
            EXPECT_EQ(frame.getProperty(*reader, "url").getString(*reader).utf8(*reader), "tovarin://bundle/busy.js");
        }
    }
    EXPECT_TRUE(sawWork);
    const jsi::Array sampled = profile.getPropertyAsObject(*reader, "samples").getArray(*reader);
    for (std::size_t i = 0; i < sampled.size(*reader); ++i) {
        // A sample naming an id outside the node list could not be placed in the tree by a reader
        // of the profile.
        EXPECT_TRUE(ids.count(sampled.getValueAtIndex(*reader, i).getNumber()));
    }

    EXPECT_TRUE(runtime->samplingProfileStart());
    // The runtime's destruction stops a running profile.
}

TEST(HeapSnapshot, WritesTheEnginesSnapshotToAFile) {
    ScratchDirectory scratch;
    auto runtime = newRuntime(WebAssembly::Off, {}, "snapshots");
    // The global keeps the 1000 objects reachable, so they are still alive when the snapshot is
    // taken.
    eval(*runtime, "globalThis.retained = Array.from({length: 1000}, (_, i) => ({ index: i }));");
    const auto path = scratch.path() /
                      ("heap-tripwire-snapshots-" + std::to_string(::getpid()) + "-1.heapsnapshot");
    ASSERT_TRUE(runtime->heapSnapshotToFile(path.string()));

    auto reader = newRuntime();
    const jsi::Object snapshot = parseJson(*reader, readText(path));
    EXPECT_TRUE(snapshot.getProperty(*reader, "snapshot").isObject());
    // The nodes array is flat, with several numbers for each node, so 1000 is a loose lower bound
    // rather than a count of objects.
    EXPECT_GT(arrayLength(*reader, snapshot, "nodes"), 1000u);
    EXPECT_GT(arrayLength(*reader, snapshot, "strings"), 0u);

    // The instrumentation writes the same, and replaces an existing file.
    runtime->instrumentation().createSnapshotToFile(path.string(), {});
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
}

// Allocation stacks recorded between start and stop reach the snapshot's trace tree, the objects the
// collector freed since counted too.
TEST(HeapSnapshot, RecordedAllocationStacksNameTheFunctionsThatAllocated) {
    ScratchDirectory scratch;
    auto runtime = newRuntime();
    // Tracking has to be on before the allocations happen, and the snapshot is written while it is
    // still on, ahead of the stop call.
    runtime->instrumentation().startTrackingHeapObjectStackTraces({});
    // Each round overwrites lastPair, so all but the last of the 20,000 arrays are garbage once
    // the function returns.
    eval(*runtime, "function makesGarbage() { for (let i = 0; i < 20000; i++) globalThis.lastPair = [i, i]; }"
                   "makesGarbage();");
    runtime->instrumentation().collectGarbage("test");
    const auto path = scratch.path() / "allocations.heapsnapshot";
    runtime->instrumentation().createSnapshotToFile(path.string(), {});
    runtime->instrumentation().stopTrackingHeapObjectStackTraces();

    auto reader = newRuntime();
    // Published as a global so that the script below can walk it. The function infos form one flat
    // array of fixed-width records, so the record at offset i has index i / fields.length. In the
    // tree, a node's children field is again a flat array of such records, which walk cuts into
    // slices.
    reader->global().setProperty(*reader, "snapshot", parseJson(*reader, readText(path)));
    // The bytes allocated under makesGarbage's own nodes of the tree.
    const double bytes = eval(*reader, R"js(
      const fields = snapshot.snapshot.meta.trace_function_info_fields;
      const nodeFields = snapshot.snapshot.meta.trace_node_fields;
      const infos = snapshot.trace_function_infos;
      const named = new Set();
      for (let i = 0; i < infos.length; i += fields.length) {
        if (snapshot.strings[infos[i + fields.indexOf('name')]] === 'makesGarbage') named.add(i / fields.length);
      }
      let bytes = 0;
      const walk = (node) => {
        if (named.has(node[nodeFields.indexOf('function_info_index')])) bytes += node[nodeFields.indexOf('size')];
        const children = node[nodeFields.indexOf('children')];
        for (let i = 0; i < children.length; i += nodeFields.length) walk(children.slice(i, i + nodeFields.length));
      };
      walk(snapshot.trace_tree.slice(0, nodeFields.length));
      bytes;
    )js")
                             .getNumber();
    // 20,000 arrays of two, freed before the snapshot: at least 16 bytes each.
    EXPECT_GE(bytes, 20000.0 * 16);
    // The tracked runtime still evaluates script after the collection, the snapshot and the end of
    // tracking.
    EXPECT_EQ(eval(*runtime, "2 * 21").getNumber(), 42);
}

TEST(HeapSnapshot, AnUnwritablePathIsRefused) {
    ScratchDirectory scratch;
    auto runtime = newRuntime();
    // The parent directory is never created, so the file cannot be opened for writing.
    const auto path = scratch.path() / "missing" / "heap.heapsnapshot";
    EXPECT_FALSE(runtime->heapSnapshotToFile(path.string()));
    EXPECT_FALSE(std::filesystem::exists(path));
    try {
        // The same failure shows in two ways: heapSnapshotToFile returns false, while the
        // instrumentation interface, whose call returns nothing, throws.
        runtime->instrumentation().createSnapshotToFile(path.string(), {});
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "V8 heap snapshot failed");
    }
    // Writing to a stream is refused whatever the stream is; this one is perfectly writable.
    std::ostringstream stream;
    try {
        runtime->instrumentation().createSnapshotToStream(stream, {});
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "V8 heap snapshot to stream is unsupported");
    }
    // The engine keeps no snapshot behind.
    EXPECT_EQ(runtime->isolate()->GetHeapProfiler()->GetSnapshotCount(), 0);
    // Still usable.
    EXPECT_EQ(eval(*runtime, "2 * 21").getNumber(), 42);
}

TEST(HeapTripwire, FiresOnceAfterEvaluationAndCompilation) {
    // Declared before the runtime, so the vector the callback writes to outlives the runtime
    // holding that callback.
    std::vector<std::uint64_t> fired;
    v8_engine::V8GcSink sink;
    sink.onHeapTripwire = [&](std::uint64_t used) { fired.push_back(used); };
    v8_engine::V8HeapConfig heap;
    // Zero is a real threshold here, not a way to turn the tripwire off: whatever heap is in use
    // already exceeds it.
    heap.heapTripwireBytes = 0;
    v8_engine::V8JsiRuntime runtime("tripwire", heap, std::move(sink), nullptr, false, nullptr);
    // Compiling alone, without running the function, is enough to set the tripwire off.
    runtime.compileFunction("return 1;", {}, {}, "page.html", 0, "onload");
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_GT(fired.front(), 0u);
    eval(runtime, "1");
    bool compiled = false;
    runtime.runClassicScript("2", "page.html", &compiled);
    // Heap use is still above the threshold after an eval and a classic script, yet no second call
    // arrives: the tripwire fires once for the runtime.
    EXPECT_EQ(fired.size(), 1u);
}

} // namespace
} // namespace tovarin::js_runtime::test
