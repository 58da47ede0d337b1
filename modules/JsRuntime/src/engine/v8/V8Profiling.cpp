// Heap snapshots and the sampling CPU profiler of the engine runtime.

#include "engine/v8/V8JsiRuntime.h"
#include "engine/v8/V8OstreamOutputStream.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace tovarin::js_runtime::v8_engine {
namespace {

// Writes heap snapshots to a file, switches allocation tracking, and runs one sampling CPU profile
// at a time. A non-null cpuProfiler_ means a profile is running: start sets it once the engine has
// accepted the profile, and stop clears it before collecting the result. The profile is then
// flattened into JSON, first the call tree as a list of nodes, then the samples, which refer to
// those nodes by id. At 10000 microseconds between samples, one second gives about 100.
constexpr int kSamplingIntervalMicroseconds = 10000;

// Null text is written as an empty JSON string.
void appendJsonString(std::string& out, const char* text) {
    out.push_back('"');
    for (const char* p = text == nullptr ? "" : text; *p != '\0'; ++p) {
        // Unsigned, so that bytes from 0x80 up do not turn negative and fall under the
        // control-character test; UTF-8 sequences pass through unchanged.
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                // A byte such as 0x01 becomes a backslash, u and 0001; with the terminator that
                // takes seven of the eight chars.
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
}

// One node of the DevTools profile document; line and column there count from 0.
void appendNode(std::string& out, const v8::CpuProfileNode& node) {
    out += "{\"id\":";
    out += std::to_string(node.GetNodeId());
    out += ",\"callFrame\":{\"functionName\":";
    appendJsonString(out, node.GetFunctionNameStr());
    out += ",\"scriptId\":\"";
    out += std::to_string(node.GetScriptId());
    out += "\",\"url\":";
    appendJsonString(out, node.GetScriptResourceNameStr());
    out += ",\"lineNumber\":";
    out += std::to_string(node.GetLineNumber() - 1);
    out += ",\"columnNumber\":";
    out += std::to_string(node.GetColumnNumber() - 1);
    out += "},\"hitCount\":";
    out += std::to_string(node.GetHitCount());
    const int children = node.GetChildrenCount();
    if (children > 0) {
        out += ",\"children\":[";
        for (int i = 0; i < children; ++i) {
            if (i > 0) {
                out.push_back(',');
            }
            // Only ids are nested here; the child itself gets its own entry in the flat node list.
            out += std::to_string(node.GetChild(i)->GetNodeId());
        }
        out.push_back(']');
    }
    out.push_back('}');
}

// The engine's CPU profile as the DevTools ".cpuprofile" JSON document: nodes in pre-order, start
// and end time, the sampled node ids and the time between samples (microseconds).
std::string serializeCpuProfile(const v8::CpuProfile& profile) {
    std::string out = "{\"nodes\":[";
    // An explicit stack instead of recursion, so a deep call tree does not use up the native
    // stack.
    std::vector<const v8::CpuProfileNode*> pending{profile.GetTopDownRoot()};
    bool first = true;
    while (!pending.empty()) {
        const v8::CpuProfileNode* node = pending.back();
        pending.pop_back();
        if (node == nullptr) {
            continue;
        }
        if (!first) {
            out.push_back(',');
        }
        first = false;
        appendNode(out, *node);
        // Pushed last to first, so the first child is popped next: a root with children A and B
        // gives root, A, everything under A, then B.
        for (int i = node->GetChildrenCount() - 1; i >= 0; --i) {
            pending.push_back(node->GetChild(i));
        }
    }
    out += "],\"startTime\":";
    out += std::to_string(profile.GetStartTime());
    out += ",\"endTime\":";
    out += std::to_string(profile.GetEndTime());
    out += ",\"samples\":[";
    const int samples = profile.GetSamplesCount();
    for (int i = 0; i < samples; ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        out += std::to_string(profile.GetSample(i)->GetNodeId());
    }
    out += "],\"timeDeltas\":[";
    // The first delta counts from the profile's start, later ones from the sample before: start
    // 1000 with samples at 1010 and 1025 gives 10 and 15.
    std::int64_t previous = profile.GetStartTime();
    for (int i = 0; i < samples; ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        const std::int64_t timestamp = profile.GetSampleTimestamp(i);
        out += std::to_string(timestamp - previous);
        previous = timestamp;
    }
    out += "]}";
    return out;
}

} // namespace

bool V8JsiRuntime::heapSnapshotToFile(const std::string& path) {
    V8Scope scope(*this);
    v8::HeapProfiler* profiler = isolate_->GetHeapProfiler();
    const v8::HeapSnapshot* taken = profiler == nullptr ? nullptr : profiler->TakeHeapSnapshot();
    if (taken == nullptr) {
        return false;
    }
    // The engine hands snapshots out as const yet expects its caller to delete them.
    auto* snapshot = const_cast<v8::HeapSnapshot*>(taken);
    std::ofstream file(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!file.is_open()) {
        snapshot->Delete();
        return false;
    }
    const bool written = serializeHeapSnapshot(*snapshot, file);
    snapshot->Delete();
    // Closing writes out what is still buffered and can fail itself, so the stream is checked
    // again afterwards.
    file.close();
    return written && !file.fail();
}

void V8JsiRuntime::allocationTrackingStart() {
    V8HandleOnlyScope scope(*this);
    isolate_->GetHeapProfiler()->StartTrackingHeapObjects(true);
}

void V8JsiRuntime::allocationTrackingStop() {
    V8HandleOnlyScope scope(*this);
    isolate_->GetHeapProfiler()->StopTrackingHeapObjects();
}

bool V8JsiRuntime::samplingProfileStart() {
    if (cpuProfiler_ != nullptr) {
        return false;
    }
    V8HandleOnlyScope scope(*this);
    v8::CpuProfiler* profiler = v8::CpuProfiler::New(isolate_, v8::kDebugNaming, v8::kLazyLogging);
    if (profiler == nullptr) {
        return false;
    }
    profiler->SetSamplingInterval(kSamplingIntervalMicroseconds);
    const v8::CpuProfilingOptions options(v8::kLeafNodeLineNumbers, v8::CpuProfilingOptions::kNoSampleLimit);
    // The title stays empty because the profile is addressed by the id in the result, which stop
    // needs later.
    const v8::CpuProfilingResult result = profiler->Start(v8::String::Empty(isolate_), options, nullptr);
    if (result.status != v8::CpuProfilingStatus::kStarted) {
        // No member refers to this profiler yet, so a refused start has to dispose it here.
        profiler->Dispose();
        return false;
    }
    cpuProfiler_ = profiler;
    cpuProfileId_ = result.id;
    return true;
}

void V8JsiRuntime::samplingProfileStop(std::ostream* stream) {
    if (cpuProfiler_ == nullptr) {
        return;
    }
    V8HandleOnlyScope scope(*this);
    v8::CpuProfiler* profiler = cpuProfiler_;
    // Cleared before anything else can go wrong, so a new profile can be started whatever happens
    // to this one.
    cpuProfiler_ = nullptr;
    v8::CpuProfile* profile = profiler->Stop(cpuProfileId_);
    // Without a stream the profile is still stopped and freed, just not written.
    if (profile != nullptr && stream != nullptr) {
        try {
            *stream << serializeCpuProfile(*profile);
        } catch (...) {
            spdlog::warn("V8 sampling profile serialization failed");
        }
    }
    if (profile != nullptr) {
        // The profile belongs to the profiler, so it has to be deleted before the profiler is
        // disposed.
        profile->Delete();
    }
    profiler->Dispose();
}

} // namespace tovarin::js_runtime::v8_engine
