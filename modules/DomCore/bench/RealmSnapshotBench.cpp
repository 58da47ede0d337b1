// Whether a V8 start-up snapshot of the realm would pay, and what stands in its way. Run by hand:
//
//   dom_core_realm_snapshot_bench [--runs N]
//
// 1. today: a realm with the events and DOM modules made by the runtime (code cache warm), as the
//    player makes one;
// 2. the same two scripts run in a bare context whose natives are stubs, built the old way and
//    deserialised from a snapshot of it (isolate and context each time), with probes (globals,
//    prototype chains, the document, built-ins V8 installs behind flags) asked of both;
// 3. in child processes, what V8 does with a blob that has one byte changed, and with a function
//    whose data is a native pointer (as every host function's is today).
// Prints medians and ranges.

#include "DomCorePrelude.h"

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <spdlog/spdlog.h>
#include <v8.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Times three ways of reaching a ready realm: the runtime's own, a stub realm built by running
// scripts, and the same stub realm loaded from a blob. main makes runtime realms first, which also
// starts V8 for the bare isolates that follow. StubScripts then carries the bootstrap text and the
// code caches from the first stub build through the later ones into makeSnapshot, whose blob feeds
// the loading loop. The probe texts of the last built and last loaded realm are compared line by
// line. Finally runChild starts this same program, with this environment, so that a fatal V8 check
// ends a child and not the benchmark.
extern char** environ;

namespace {

using namespace tovarin;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One series of timings in milliseconds. For an even count the median is the upper of the two
// middle values: 2, 3, 5, 9 gives index 4 / 2 = 2 and prints "5.0 [2.0-9.0]".
struct Figures {
    std::vector<double> values;
    [[nodiscard]] std::string text() const {
        // front(), back() and the middle index need at least one value.
        if (values.empty()) {
            return "-";
        }
        // Sorting a copy keeps the method const and the values in the order they were measured.
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        char line[96];
        std::snprintf(line, sizeof line, "%.1f [%.1f-%.1f]", sorted[sorted.size() / 2], sorted.front(), sorted.back());
        return line;
    }
};

// Sets no return value, so a script that calls a stub gets undefined.
void stubNative(const v8::FunctionCallbackInfo<v8::Value>&) {}

// Called from script as stub(data, pointer) and returns a new function over stubNative. With
// pointer true the number in the first argument is dropped and a native address becomes the
// function's data.
void makeStub(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    // The pointer variant is the host functions' form today; the snapshot refuses it.
    static int pointee = 0;
    // An External holds only the bare address, so the pointee is static and outlives every
    // function made here.
    const v8::Local<v8::Value> data =
        info[1]->IsTrue() ? v8::External::New(isolate, &pointee).As<v8::Value>() : info[0];
    info.GetReturnValue().Set(v8::Function::New(isolate->GetCurrentContext(), stubNative, data).ToLocalChecked());
}

// A blob can't hold raw callback addresses, so V8 stores positions in this list instead. The
// creator and each isolate that loads the blob must get the same entries in the same order. Any
// further native callback reachable from the snapshot context has to be added before the closing
// 0, which marks the end.
const intptr_t kExternalReferences[] = {reinterpret_cast<intptr_t>(&stubNative),
                                        reinterpret_cast<intptr_t>(&makeStub), 0};

// Every member the DOM script reads from its bootstrap object.
std::vector<std::string> bootstrapMembers(std::string_view prelude) {
    // The set drops repeated names and sorts the rest, so the same prelude text gives the same
    // member list and the same stub numbers.
    std::set<std::string> names;
    // Collects the identifier after each occurrence of marker. A terminatorAllowed of 0 accepts
    // whatever follows the name; otherwise the name must be followed by exactly that character.
    const auto scan = [&](std::string_view marker, char terminatorAllowed) {
        for (std::size_t at = prelude.find(marker); at != std::string_view::npos; at = prelude.find(marker, at + 1)) {
            std::size_t end = at + marker.size();
            while (end < prelude.size() && (std::isalnum(static_cast<unsigned char>(prelude[end])) || prelude[end] == '_')) {
                ++end;
            }
            // Rejects an empty name, a wrong terminator, and a marker that is the tail of a longer
            // word: "native.foo(" yields "foo", while "xnative.foo(" yields nothing.
            if (end > at + marker.size() && (terminatorAllowed == 0 || prelude[end] == terminatorAllowed) &&
                (at == 0 || !std::isalnum(static_cast<unsigned char>(prelude[at - 1])))) {
                names.emplace(prelude.substr(at + marker.size(), end - at - marker.size()));
            }
        }
    };
    scan("native.", 0);
    // These members are named in a string instead of by property access. Requiring the closing
    // quote keeps a name with other characters in it from being recorded cut short.
    scan("reflectDescriptor(native, '", '\'');
    return {names.begin(), names.end()};
}

// Adds the quotes without escaping, so the text must hold no single quote, backslash or line
// break.
std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The bootstrap objects, with the DOM options' defaults and a stub for every native.
std::string stubBootstrapScript(const std::vector<std::string>& members, bool pointerData) {
    // Reads the flags from a default DomCoreOptions, the same defaults main gives the DOM module,
    // so both kinds of realm run the script with equal settings for these.
    const dom_core::DomCoreOptions defaults;
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    std::ostringstream values;
    values << "{installWindowInterface: true, hardwareConcurrency: 8, documentBaseURI: "
           << quoted(defaults.documentBaseURI) << ", textControlsEnabled: " << flag(defaults.textControlsEnabled)
           << ", privateSvgImageSources: " << flag(defaults.privateSvgImageSources)
           << ", primaryShortcut: " << quoted(defaults.primaryShortcutMeta ? "meta" : "control")
           << ", fullscreenAvailable: false, imageRequestDeadline: true"
           << ", alwaysResolveLayout: " << flag(defaults.alwaysResolveLayout)
           << ", styleDiffLog: " << flag(defaults.styleDiffLog)
           << ", styleInvalidation: " << flag(defaults.styleInvalidation)
           << ", styleSnapshots: " << flag(defaults.styleSnapshots) << ", styleDelta: " << flag(defaults.styleDelta)
           << ", svgLayerNodes: " << flag(defaults.svgLayerNodes)
           << ", initialViewport: {width: 1280, height: 720, devicePixelRatio: 1, rasterScale: 1, visibility: 'visible'}"
           << ", textMeasureBuffer: new ArrayBuffer(80), displayListBuffer: new ArrayBuffer(1 << 20)}";
    std::ostringstream script;
    const char* pointer = pointerData ? "true" : "false";
    // Stubs are numbered in the order they are made: 0 and 1 go to the two globals, 2 to 5 to the
    // four event natives, and the DOM stubs start at 6. The factory is deleted from the global
    // object at once, so it stays reachable only inside this closure and doesn't show in the
    // globals probe.
    script << "(function () {\n"
           << "  const stub = globalThis.__benchStub; delete globalThis.__benchStub;\n"
           << "  let next = 0;\n"
           << "  globalThis.structuredClone = stub(next++, " << pointer << ");\n"
           << "  globalThis.__tovarinMarkUncloneable = stub(next++, " << pointer << ");\n"
           << "  const events = {};\n"
           << "  for (const name of ['reportListenerError', 'scheduleTask', 'promiseHasHandler', "
              "'reportUnhandledRejection']) events[name] = stub(next++, "
           << pointer << ");\n"
           << "  globalThis.__webEventsBootstrap = events;\n"
           << "  const values = " << values.str() << ";\n"
           << "  globalThis.__benchDomBootstrap = () => {\n"
           << "    const b = {};\n"
           << "    for (const name of [";
    for (const std::string& member : members) {
        // The comma after the last name is harmless: a trailing comma in an array literal adds no
        // element.
        script << quoted(member) << ",";
    }
    // The DOM object is built in a function called later, because events.internals isn't there yet
    // when this script runs; the events script has to run in between. The own-property test
    // matters for a member named like something on Object.prototype, such as toString, which would
    // otherwise get the inherited method instead of a stub.
    script << "]) b[name] = name === 'events' ? events.internals\n"
           << "      : Object.prototype.hasOwnProperty.call(values, name) ? values[name] : stub(next++, " << pointer
           << ");\n"
           << "    globalThis.__domCoreBootstrap = b;\n"
           << "  };\n"
           << "})();\n";
    return script.str();
}

// A context made for serialisation lacks Object.hasOwn (V8 installs flag-gated built-ins only into
// contexts that are not), which the DOM script captures at its top level.
constexpr std::string_view kHasOwnCapture =
    "if (typeof Object.hasOwn !== 'function') Object.defineProperty(Object, 'hasOwn', {value: function hasOwn(o, k) "
    "{ return Object.prototype.hasOwnProperty.call(Object(o), k); }, writable: true, configurable: true});";

// What both realms must answer alike.
constexpr std::string_view kProbes = R"((() => {
  const out = [];
  const own = (o) => Reflect.ownKeys(o).map(String).sort().join(',');
  out.push('globals:' + own(globalThis));
  out.push('hooks:' + own(globalThis.__benchHooks));
  for (const name of ['Node', 'Element', 'HTMLElement', 'HTMLDivElement', 'HTMLCanvasElement', 'Document',
                      'EventTarget', 'Event', 'CSSStyleDeclaration', 'DOMRect', 'Window']) {
    const ctor = globalThis[name];
    if (typeof ctor !== 'function') { out.push(name + ':' + typeof ctor); continue; }
    const chain = [];
    for (let p = ctor.prototype; p !== null; p = Object.getPrototypeOf(p)) chain.push(own(p));
    out.push(name + ':' + ctor.length + ':' + chain.join('|'));
  }
  out.push('document:' + typeof globalThis.document + ':' + (globalThis.document && globalThis.document.nodeName));
  // Built-ins that V8 installs only behind flags.
  out.push('flagged:' + [typeof Object.hasOwn, String(Object.hasOwn).includes('[native code]'), typeof [].at,
                         typeof ''.at, typeof [].findLast, typeof new Uint8Array(1).at, typeof WebAssembly].join(','));
  return out.join('\n');
})())";

// Compiles and runs one script. A null cache means plain compilation; produce fills the cache
// after the run; otherwise a filled cache is consumed and an empty one ignored. An empty result
// means that compiling or running threw, and the exception is left for the caller's TryCatch.
v8::MaybeLocal<v8::Value> run(v8::Isolate* isolate, v8::Local<v8::Context> context, std::string_view text,
                              const char* url, std::vector<std::uint8_t>* cache, bool produce) {
    // The length is passed because a string_view need not end in a null byte.
    const v8::Local<v8::String> source =
        v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
            .ToLocalChecked();
    v8::ScriptOrigin origin(isolate, v8::String::NewFromUtf8(isolate, url).ToLocalChecked());
    v8::Local<v8::Script> script;
    if (cache != nullptr && !produce && !cache->empty()) {
        // The Source takes ownership of this CachedData object, but the bytes still belong to the
        // vector, which must stay unchanged while compiling.
        auto* data = new v8::ScriptCompiler::CachedData(cache->data(), static_cast<int>(cache->size()));
        v8::ScriptCompiler::Source withCache(source, origin, data);
        // If V8 rejects the cache, it compiles from the source text instead, so a stale cache
        // costs time but doesn't change the result.
        if (!v8::ScriptCompiler::Compile(context, &withCache, v8::ScriptCompiler::kConsumeCodeCache).ToLocal(&script)) {
            return {};
        }
    } else {
        v8::ScriptCompiler::Source plain(source, origin);
        if (!v8::ScriptCompiler::Compile(context, &plain).ToLocal(&script)) {
            return {};
        }
    }
    const v8::MaybeLocal<v8::Value> result = script->Run(context);
    // Taken after the run, so that functions compiled lazily while the script ran are in the cache
    // too.
    if (cache != nullptr && produce && !result.IsEmpty()) {
        std::unique_ptr<v8::ScriptCompiler::CachedData> made(v8::ScriptCompiler::CreateCodeCache(script->GetUnboundScript()));
        cache->assign(made->data, made->data + made->length);
    }
    return result;
}

// Input shared by all stub realms. The caches stay empty until a build with produce set fills
// them, and until then the scripts compile from source.
struct StubScripts {
    std::string bootstrap;
    std::vector<std::uint8_t> eventsCache;
    std::vector<std::uint8_t> domCache;
};

// Runs the events and DOM scripts over stub natives; false (with the exception printed) on a throw.
bool buildStubRealm(v8::Isolate* isolate, v8::Local<v8::Context> context, StubScripts& scripts, bool produce,
                    bool forSnapshot) {
    v8::TryCatch tryCatch(isolate);
    const v8::Local<v8::Object> global = context->Global();
    global->Set(context, v8::String::NewFromUtf8Literal(isolate, "__benchStub"),
                v8::Function::New(context, makeStub).ToLocalChecked())
        .Check();
    // The order is binding: hasOwn must exist before the DOM script captures it, the bootstrap
    // before the events script, and the events script before __benchDomBootstrap reads its
    // internals. The && chain stops at the first throw, which leaves that exception in tryCatch.
    const bool ran =
        (!forSnapshot || !run(isolate, context, kHasOwnCapture, "bench:has-own", nullptr, false).IsEmpty()) &&
        !run(isolate, context, scripts.bootstrap, "bench:bootstrap", nullptr, false).IsEmpty() &&
        !run(isolate, context, web_events::detail::webEventsPrelude(), "tovarin://web-events/prelude.js",
             &scripts.eventsCache, produce)
             .IsEmpty() &&
        !run(isolate, context, "__benchDomBootstrap(); delete globalThis.__benchDomBootstrap;", "bench:dom", nullptr,
             false)
             .IsEmpty();
    v8::Local<v8::Value> hooks;
    if (ran && run(isolate, context, dom_core::detail::domCorePrelude(), "tovarin://dom-core/prelude.js",
                   &scripts.domCache, produce)
                   .ToLocal(&hooks)) {
        // The DOM script's completion value is hung on the global object so that it is reachable,
        // and thus part of a snapshot, and so that the hooks probe can list its keys.
        global->Set(context, v8::String::NewFromUtf8Literal(isolate, "__benchHooks"), hooks).Check();
        return true;
    }
    const v8::String::Utf8Value thrown(isolate, tryCatch.Exception());
    std::fprintf(stderr, "stub realm threw: %s\n", *thrown != nullptr ? *thrown : "(nothing)");
    return false;
}

// A throw is returned as text, so it turns up as a differing probe line instead of ending the
// benchmark.
std::string probe(v8::Isolate* isolate, v8::Local<v8::Context> context) {
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> result;
    if (!run(isolate, context, kProbes, "bench:probes", nullptr, false).ToLocal(&result)) {
        const v8::String::Utf8Value thrown(isolate, tryCatch.Exception());
        return std::string("(probes threw: ") + (*thrown != nullptr ? *thrown : "") + ")";
    }
    const v8::String::Utf8Value text(isolate, result);
    return *text != nullptr ? *text : "";
}

// Owns the blob, which CreateBlob allocates with new[]. It must outlive each isolate made from it,
// since contexts are still read from the blob after the isolate exists.
struct Snapshot {
    v8::StartupData blob{nullptr, 0};
    double madeMs = 0;
    ~Snapshot() { delete[] blob.data; }
};

bool makeSnapshot(StubScripts& scripts, Snapshot& out) {
    const Clock::time_point start = Clock::now();
    // The creator owns its isolate and has already entered it, hence no Isolate::Scope and no
    // Dispose here.
    v8::SnapshotCreator creator(kExternalReferences);
    v8::Isolate* isolate = creator.GetIsolate();
    {
        // This scope has to close before CreateBlob, which must not run while a handle scope is
        // open.
        v8::HandleScope handles(isolate);
        const v8::Local<v8::Context> context = v8::Context::New(isolate);
        {
            v8::Context::Scope entered(context);
            if (!buildStubRealm(isolate, context, scripts, false, true)) {
                return false;
            }
        }
        // As the default context, this is what a plain Context::New returns in an isolate loaded
        // from the blob.
        creator.SetDefaultContext(context);
    }
    // kKeep leaves compiled functions in the blob; kClear would drop them, and loaded realms would
    // have to compile them again on first call.
    out.blob = creator.CreateBlob(v8::SnapshotCreator::FunctionCodeHandling::kKeep);
    // Covers the creator's isolate, the script runs and the serialising together.
    out.madeMs = msSince(start);
    return out.blob.data != nullptr;
}

// With a null blob V8 uses its built-in start-up data. The caller disposes of the isolate, and the
// allocator must live until then.
v8::Isolate* newIsolate(v8::ArrayBuffer::Allocator* allocator, v8::StartupData* blob) {
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = allocator;
    if (blob != nullptr) {
        params.snapshot_blob = blob;
        params.external_references = kExternalReferences;
    }
    return v8::Isolate::New(params);
}

// Today's realm, as the player makes it (less the modules that follow the DOM's).
Figures measureToday(int runs, js_runtime::JsRuntime& runtime) {
    Figures figures;
    // Makes one realm more than asked for and leaves the first, cold one out: 7 runs make 8 realms
    // and 7 figures.
    for (int i = 0; i <= runs; ++i) {
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "snapshot-bench";
        const Clock::time_point start = Clock::now();
        std::unique_ptr<js_runtime::Realm> realm = runtime.createRealm(std::move(realmOptions));
        // Read while the realm is still alive, so its destruction isn't timed.
        if (i > 0) {
            figures.values.push_back(msSince(start));
        }
    }
    return figures;
}

// Runs this program as a child in `mode`; returns how it ended and its last line of error output.
std::string runChild(const char* mode) {
    // Finds the running program whatever the working directory or argv[0].
    const char* self = "/proc/self/exe";
    // The process id and the mode keep simultaneous runs and the two child modes from sharing a
    // log.
    const std::filesystem::path log = std::filesystem::temp_directory_path() /
                                      ("tovarin-snapshot-bench-" + std::to_string(::getpid()) + "-" + mode);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A file needs no reader while this process blocks in waitpid, whereas a full pipe could stall
    // the child.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* const argv[] = {const_cast<char*>(self), const_cast<char*>("--child"), const_cast<char*>(mode), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so strerror gets that value and not errno.
    if (spawned != 0) {
        return std::string("could not start: ") + std::strerror(spawned);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(log);
    std::string line;
    std::string reason;
    // Only lines that look like a V8 failure or the child's own report count, and the last one
    // wins. A child that survives pointer-data yields "exited with 0 (child: a blob was made)".
    while (std::getline(in, line)) {
        if (line.find("Check failed") != std::string::npos || line.find("Unknown external") != std::string::npos ||
            line.rfind("child:", 0) == 0) {
            reason = line;
        }
    }
    std::error_code ignored;
    std::filesystem::remove(log, ignored);
    const std::string ending = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                   : "exited with " + std::to_string(WEXITSTATUS(status));
    return ending + (reason.empty() ? "" : " (" + reason + ")");
}

// Runs in the spawned process. A fatal V8 check ends it by a signal before the later messages, so
// reaching "a blob was made" or "was accepted" is itself the finding. Any mode other than
// pointer-data takes the changed-byte path.
int child(const char* mode, v8::ArrayBuffer::Allocator* allocator) {
    const std::string prelude(dom_core::detail::domCorePrelude());
    const bool pointerData = std::strcmp(mode, "pointer-data") == 0;
    StubScripts scripts{stubBootstrapScript(bootstrapMembers(prelude), pointerData), {}, {}};
    Snapshot snapshot;
    if (!makeSnapshot(scripts, snapshot)) {
        std::fprintf(stderr, "child: no blob\n");
        return 2;
    }
    if (pointerData) {
        std::fprintf(stderr, "child: a blob was made\n");
        return 0;
    }
    // XOR with a non-zero value is certain to change the byte: 0x00 becomes 0x5a and 0x5a becomes
    // 0x00. The cast is needed because StartupData exposes its data as const, though Snapshot owns
    // the memory.
    const_cast<char*>(snapshot.blob.data)[snapshot.blob.raw_size / 2] ^= 0x5a;
    v8::Isolate* isolate = newIsolate(allocator, &snapshot.blob);
    isolate->Dispose();
    std::fprintf(stderr, "child: the changed blob was accepted\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    const char* childMode = nullptr;
    spdlog::set_level(spdlog::level::warn);
    // Stopping one short of argc guarantees a value after each option; an option given last
    // without one is ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            // atoi gives 0 for text that isn't a number, and max raises that to 1, so each series
            // gets at least one figure.
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--child") == 0) {
            childMode = argv[i + 1];
        }
    }
    // A child leaves here, before the cache directory and the timing loops, and so never starts
    // children of its own.
    if (childMode != nullptr) {
        // A realm of its own initialises the engine with the player's flags.
        js_runtime::JsRuntime plain{js_runtime::JsRuntimeOptions{}};
        const std::unique_ptr<js_runtime::Realm> realm = plain.createRealm(js_runtime::RealmOptions{});
        std::unique_ptr<v8::ArrayBuffer::Allocator> allocator(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
        return child(childMode, allocator.get());
    }
    // A directory per process means the first realm finds no cache from an earlier run.
    const std::filesystem::path cacheRoot = std::filesystem::temp_directory_path() /
                                            ("tovarin-snapshot-bench-cache-" + std::to_string(::getpid()));
    js_runtime::JsRuntimeOptions options;
    js_runtime::ScriptCacheOptions cache;
    cache.root = cacheRoot;
    options.scriptCache = cache;
    js_runtime::JsRuntime runtime(std::move(options));
    runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
    runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
    const Figures today = measureToday(runs, runtime);
    std::unique_ptr<v8::ArrayBuffer::Allocator> allocator(v8::ArrayBuffer::Allocator::NewDefaultAllocator());

    const std::string prelude(dom_core::detail::domCorePrelude());
    StubScripts scripts{stubBootstrapScript(bootstrapMembers(prelude), false), {}, {}};
    Figures built;
    std::string builtProbes;
    // Pass 0 fills both code caches and isn't counted; the later passes consume them, which makes
    // this series comparable with the runtime's warm one.
    for (int i = 0; i <= runs; ++i) {
        const Clock::time_point start = Clock::now();
        v8::Isolate* isolate = newIsolate(allocator.get(), nullptr);
        {
            v8::Isolate::Scope isolateScope(isolate);
            v8::HandleScope handles(isolate);
            const v8::Local<v8::Context> context = v8::Context::New(isolate);
            v8::Context::Scope entered(context);
            if (!buildStubRealm(isolate, context, scripts, i == 0, false)) {
                return 1;
            }
            if (i > 0) {
                built.values.push_back(msSince(start));
            }
            // Probing comes after the figure is stored, and on the last pass only, so it adds
            // nothing to the times.
            if (i == runs) {
                builtProbes = probe(isolate, context);
            }
        }
        // An isolate may be disposed of only once it is no longer entered, hence the inner block
        // that ends the scopes first.
        isolate->Dispose();
    }

    Snapshot snapshot;
    // Runs after the loop above, so the snapshot's scripts compile from the filled caches and its
    // making time profits from that.
    if (!makeSnapshot(scripts, snapshot)) {
        std::fprintf(stderr, "no snapshot could be made\n");
        return 1;
    }
    Figures isolateMs;
    Figures contextMs;
    Figures loaded;
    std::string loadedProbes;
    for (int i = 0; i <= runs; ++i) {
        const Clock::time_point start = Clock::now();
        v8::Isolate* isolate = newIsolate(allocator.get(), &snapshot.blob);
        const double isolateTime = msSince(start);
        {
            v8::Isolate::Scope isolateScope(isolate);
            v8::HandleScope handles(isolate);
            const Clock::time_point contextStart = Clock::now();
            // The scripts don't run here: the context comes out of the blob with their effects
            // already in place.
            const v8::Local<v8::Context> context = v8::Context::New(isolate);
            v8::Context::Scope entered(context);
            if (i > 0) {
                contextMs.values.push_back(msSince(contextStart));
                isolateMs.values.push_back(isolateTime);
                // Spans both steps, so an isolate time of 2 ms and a context time of 3 ms give a
                // total of about 5 ms.
                loaded.values.push_back(msSince(start));
            }
            if (i == runs) {
                loadedProbes = probe(isolate, context);
            }
        }
        isolate->Dispose();
    }

    std::printf("realm with events and DOM (ms, %d runs, median [range])\n", runs);
    std::printf("  today, made by the runtime (code cache warm)   %s\n", today.text().c_str());
    std::printf("  stub natives, built (code cache warm)          %s\n", built.text().c_str());
    std::printf("  stub natives, from a snapshot                  %s  (isolate %s, context %s)\n",
                loaded.text().c_str(), isolateMs.text().c_str(), contextMs.text().c_str());
    std::printf("  snapshot blob %.1f MB, made in %.0f ms\n", snapshot.blob.raw_size / 1048576.0, snapshot.madeMs);
    {
        std::istringstream a(builtProbes);
        std::istringstream b(loadedProbes);
        std::string left;
        std::string right;
        int lines = 0;
        int differing = 0;
        // Each probe is one line, so position pairs them: two key lists, eleven constructors, the
        // document and the flagged built-ins make 15. The loop ends with the shorter text.
        while (std::getline(a, left) && std::getline(b, right)) {
            ++lines;
            // Whole lines are compared, though only the first 200 bytes of each are printed. Where
            // kHasOwnCapture had to install hasOwn, the flagged line reports no native code for it
            // in the loaded realm.
            if (left != right) {
                ++differing;
                std::printf("  probe differs:\n    built:          %.200s\n    from snapshot:  %.200s\n",
                            left.c_str(), right.c_str());
            }
        }
        std::printf("  probes: %d of %d answer the same\n", lines - differing, lines);
    }
    std::printf("a blob with one byte changed: %s\n", runChild("changed-byte").c_str());
    std::printf("host functions with native pointers as data: %s\n", runChild("pointer-data").c_str());
    // With an error_code, a failed removal is ignored instead of throwing after the results are
    // printed.
    std::error_code ignored;
    std::filesystem::remove_all(cacheRoot, ignored);
    return 0;
}
