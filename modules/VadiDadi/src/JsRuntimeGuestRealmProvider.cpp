/*
 * Owns the game's script runtime and its one live realm, and offers both to the host as a realm
 * provider. The constructor validates the bundle, makes the bootstrap and registers the host
 * modules; preparation then warms assets on a thread while the scripts are made ready. After that
 * a realm is created, its entry evaluated, and host frames carry input, script, canvases and
 * display lists until teardown. Impl holds the shared state, and parts of it, such as web storage,
 * outlast a realm. Viewport, input-release and pointer-lock changes that arrive during a pause are
 * replayed on resume.
 */
#include "tovarin/game_host/JsRuntimeGuestRealmProvider.h"

#include "DomWebStorage.h"
#include "os/StackThread.h"
#include "tovarin/audio/AudioWebBackend.h"
#include "os/Switches.h"
#include "tovarin/canvas_graphite/Canvas2dGpuEnvironment.h"
#include "tovarin/canvas_graphite/Canvas2dGpuService.h"
#include "rhi/GpuHost.h"
#include "tovarin/game_host/ButtonGlyphSurface.h"
#include "tovarin/game_host/GuestCompletions.h"
#include "tovarin/game_host/GuestDiagnosticRouter.h"
#include "tovarin/game_host/HostClockedGuestFrame.h"
#include "tovarin/game_host/NativeConsoleSurface.h"
#include "tovarin/game_host/ProviderTelemetryLog.h"
#include "tovarin/game_host/WebAudioHostModule.h"
#include "tovarin/game_host/WebCryptoHostModule.h"
#include "tovarin/game_host/WebGlCanvasImages.h"
#include "tovarin/game_host/WebGlHostModule.h"
#include "tovarin/game_host/ColliderOverlay.h"
#include "tovarin/game_host/WebGpuHostModule.h"
#include "tovarin/game_host/WebStoragePersistence.h"
#include "tovarin/bundle_loader/BundleBootstrap.h"
#include "tovarin/config/Config.h"
#include "tovarin/bundle_loader/GuestLocationSearch.h"
#include "tovarin/bundle_loader/PackagedFetchHostModule.h"
#include "tovarin/bundle_loader/WorkerPlatformHostModule.h"
#include "tovarin/bundle_loader/WorkerCatalog.h"
#include "tovarin/dom_compositor/DomTextProviderBinding.h"
#include "tovarin/game_host/CanvasWebGpuContextProvider.h"
#include "tovarin/dom_core/BuiltUserAgentCascade.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/DomCoreWorkerHostModule.h"
#include "tovarin/jolt_binding/OperationTelemetry.h"
#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/SessionExecutionControl.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/web_streams/WebStreamsHostModule.h"
#include "tovarin/worker_binding/WorkerHostModule.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <cstdlib>
#include <spdlog/spdlog.h>
#include <thread>
#include <unordered_set>

namespace tovarin::game_host {
namespace {

using bundle_loader::BundleContentDescriptor;
using bundle_loader::BundleContentRole;
using bundle_loader::InstalledBundle;

std::string bytesToText(const std::vector<std::byte>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Prepares the entry and the workers of the in-process graph as plain source text. The reads
// happen inside start(), so the state goes from Idle straight to Ready and poll() has nothing to
// advance. A failed read leaves the state at Idle.
class EntryScriptBootstrap final : public GuestBundleBootstrap {
public:
    explicit EntryScriptBootstrap(const GuestBundleBootstrapContext& context)
        : bundle_(context.bundle), assets_(context.preparedAssets) {}

    os::Expected<State, std::string> start() override {
        auto read = assets_->read(bundle_, bundle_->entry().path);
        if (!read) {
            return os::Unexpected(read.error().message);
        }
        source_ = bytesToText(**read);
        // A bundle whose in-process graph cannot be selected is accepted here and simply has no
        // workers. One unreadable worker, however, fails the whole preparation and is named in the
        // message.
        if (const auto graph = bundle_->selectGraph(bundle_loader::BundleGraphKind::inProcess)) {
            for (const bundle_loader::BundleGraphWorkerDescriptor& worker : (*graph)->workers) {
                auto entry = assets_->read(bundle_, worker.entry.path);
                if (!entry) {
                    return os::Unexpected("Declared worker '" + worker.id +
                                          "' could not be prepared: " + entry.error().message);
                }
                workers_.emplace(worker.id,
                                 worker_host::WorkerEntrySource{bytesToText(**entry),
                                                                bundle_->baseUrl() + worker.entry.path});
            }
        }
        state_ = Ready;
        return state_;
    }
    os::Expected<State, std::string> poll() override { return state_; }
    State state() const override { return state_; }
    js_runtime::ValueHandle play(js_runtime::Realm& realm) override {
        return realm.evaluate(source_, bundle_->sourceUrl());
    }
    std::optional<GuestWorkerScripts> findWorker(std::string_view id) const override {
        const auto found = workers_.find(std::string(id));
        if (found == workers_.end()) {
            return std::nullopt;
        }
        // The library list stays empty, because this bootstrap prepares a worker from its entry
        // text alone.
        return GuestWorkerScripts{found->second, {}};
    }

private:
    std::shared_ptr<const InstalledBundle> bundle_;
    std::shared_ptr<PreparedAssets> assets_;
    std::string source_;
    std::unordered_map<std::string, worker_host::WorkerEntrySource> workers_;
    State state_ = Idle;
};

// The bundle loader's bootstrap and worker catalog behind the provider's bootstrap seam: the
// catalog starts once the bootstrap is ready, with its library scripts.
class BundleLoaderBootstrap final : public GuestBundleBootstrap {
public:
    explicit BundleLoaderBootstrap(const GuestBundleBootstrapContext& context)
        : bundle_(context.bundle),
          bootstrap_(*context.runtime, context.bundle, bundle_loader::BundleGraphKind::inProcess,
                     {context.bootstrapAbiFingerprint, policy(context)}),
          catalog_(*context.runtime, context.bundle, bundle_loader::BundleGraphKind::inProcess,
                   {context.bootstrapAbiFingerprint, policy(context)}) {}

    os::Expected<State, std::string> start() override {
        auto started = bootstrap_.start();
        if (!started) {
            return os::Unexpected(started.error().message);
        }
        // start() and poll() both end in advance(), so a bootstrap that is ready straight after
        // starting gets its worker catalog started within the same call.
        return advance();
    }
    os::Expected<State, std::string> poll() override {
        // Only a preparing bootstrap is polled. Once it is ready, further polls reach the catalog
        // through advance().
        if (bootstrap_.state() == bundle_loader::BundleBootstrapState::preparing) {
            auto polled = bootstrap_.poll();
            if (!polled) {
                return os::Unexpected(polled.error().message);
            }
        }
        return advance();
    }
    // Ready needs both halves. While the bootstrap is done and the catalog is not, the answer is
    // Preparing, which is the state in which the provider goes on polling. Idle is given only
    // while the bootstrap itself has not started.
    State state() const override {
        if (bootstrap_.state() == bundle_loader::BundleBootstrapState::ready &&
            catalog_.state() == bundle_loader::WorkerCatalogState::ready) {
            return Ready;
        }
        return bootstrap_.state() == bundle_loader::BundleBootstrapState::idle ? Idle : Preparing;
    }
    js_runtime::ValueHandle play(js_runtime::Realm& realm) override { return bootstrap_.play(realm); }
    std::optional<GuestWorkerScripts> findWorker(std::string_view id) const override {
        // The catalog is keyed by entry path and not by worker id, so the id is first translated
        // through the graph. The nullopt answer covers three cases: no in-process graph, an id the
        // graph does not declare, and a declared worker the catalog holds no result for.
        const auto graph = bundle_->selectGraph(bundle_loader::BundleGraphKind::inProcess);
        if (!graph) {
            return std::nullopt;
        }
        for (const bundle_loader::BundleGraphWorkerDescriptor& worker : (*graph)->workers) {
            if (worker.id != id) {
                continue;
            }
            const bundle_loader::PreparedWorker* prepared = catalog_.find(worker.entry.path);
            if (prepared == nullptr) {
                return std::nullopt;
            }
            return GuestWorkerScripts{prepared->script, prepared->libraries};
        }
        return std::nullopt;
    }

private:
    static std::array<std::uint8_t, 2> policy(const GuestBundleBootstrapContext& context) {
        return {static_cast<std::uint8_t>(context.scriptPreparationFlags[0]),
                static_cast<std::uint8_t>(context.scriptPreparationFlags[1])};
    }

    // Moves the catalog on by one step, but not before the bootstrap is ready, because the
    // catalog's start takes the bootstrap's library scripts. The first call after that starts the
    // catalog and later calls poll it; an error names the worker that could not be prepared.
    os::Expected<State, std::string> advance() {
        if (bootstrap_.state() != bundle_loader::BundleBootstrapState::ready) {
            return state();
        }
        bundle_loader::WorkerCatalogResult result = catalog_.state() == bundle_loader::WorkerCatalogState::idle
                                                        ? catalog_.start(bootstrap_.libraryScripts())
                                                        : catalog_.poll();
        if (!result) {
            return os::Unexpected("Declared worker '" + result.error().id +
                                  "' could not be prepared: " + result.error().message);
        }
        return state();
    }

    std::shared_ptr<const InstalledBundle> bundle_;
    bundle_loader::BundleBootstrap bootstrap_;
    bundle_loader::WorkerCatalog catalog_;
};

// Held through a shared pointer by the returned factory, so copies of that factory share one
// created flag and one set of options.
struct FactoryState {
    JsRuntimeGuestRealmProviderFactoryOptions options;
    bool created = false;
};

// Asked only about an asset that no module provider claimed, to decide whether that must stop the
// preparation. Role 12 counts only together with the wasm MIME type.
bool executableRole(const BundleContentDescriptor& descriptor) {
    const auto role = static_cast<std::int32_t>(descriptor.role);
    return role == 6 || (role == 12 && descriptor.mime == "application/wasm") || role > 13;
}

// The realm's time source: stands still once the startup settled when a frozen clock was asked for.
struct FrozenClock {
    std::atomic<bool> frozen{false};
    // Written before frozen is stored with release order and read after an acquire load, so a
    // thread that sees the flag set also sees this time. It must not change while the flag is
    // true.
    std::chrono::steady_clock::time_point frozenAt;
};

// Which realm a device loss may pause: the live realm's generation and its execution control.
struct GraphicsLossAdmission {
    std::mutex mutex;
    // Weak, so this record does not keep the control of a realm that is gone alive; a failed lock
    // means there is nothing to pause.
    std::weak_ptr<js_runtime::SessionExecutionControl> control;
    js_runtime::RealmGeneration generation;
};

// Web storage shared by every realm of one provider: survives realm restarts.
struct WebStorageRecord {
    std::unique_ptr<WebStoragePersistence> persistence;
    // Session storage lives only in this text, in memory. It starts as an empty JSON array and is
    // replaced whole on each change.
    std::string sessionText = "[]";
};

// The realm settings of the guest options: four work limits, the watchdog timeout, three heap
// limits and the analytics flag; zeros keep the realm's defaults.
js_runtime::RealmOptions realmOptionsFromSettings(const GuestSettings& s, std::string name,
                                                  bool webAssembly) {
    js_runtime::RealmOptions options;
    options.name = std::move(name);
    // Zero and negative settings both keep the realm's default: a timer limit of -5 leaves
    // options.timerLimit as it was.
    const auto positive = [](std::int64_t value, std::uint64_t fallback) {
        return value > 0 ? static_cast<std::uint64_t>(value) : fallback;
    };
    options.nativeTaskLimit = positive(s[0], options.nativeTaskLimit);
    options.microtaskLimit = positive(s[1], options.microtaskLimit);
    options.timerLimit = positive(s[2], options.timerLimit);
    options.animationFrameLimit = positive(s[3], options.animationFrameLimit);
    options.heldAnimationFrameLimit = 4096;
    if (s[4] > 0) {
        options.watchdogTimeout = std::chrono::milliseconds(s[4]);
    }
    // A tripwire of all ones (-1 here) is no tripwire.
    if (s[5] > 0 && s[6] > 0 && (s[7] > 0 || s[7] == -1)) {
        // The three limits are taken together or not at all. Settings of 64, 512 and 0 keep the
        // defaults, as the third is neither positive nor -1, whereas 64, 512 and -1 are accepted
        // and the cast turns -1 into the largest 64-bit value.
        options.heapLimits = {static_cast<std::uint64_t>(s[5]), static_cast<std::uint64_t>(s[6]),
                              static_cast<std::uint64_t>(s[7])};
    }
    options.gcAnalytics = s[8] != 0;
    options.webAssembly = webAssembly;
    return options;
}

} // namespace

// Adapts a resolver that returns unsigned char vectors to shared immutable bytes. The element
// types differ, so the content is copied into the new vector. An empty resolver and a path it
// cannot resolve both give a null pointer.
std::function<SharedBytes(std::string_view)> detail::contentBytesReader(
    std::function<std::optional<std::vector<unsigned char>>(std::string_view)> resolver) {
    return [resolver = std::move(resolver)](std::string_view path) -> SharedBytes {
        if (!resolver) {
            return nullptr;
        }
        std::optional<std::vector<unsigned char>> bytes = resolver(path);
        if (!bytes) {
            return nullptr;
        }
        const auto* data = reinterpret_cast<const std::byte*>(bytes->data());
        return std::make_shared<const std::vector<std::byte>>(data, data + bytes->size());
    };
}

// Turns the switch text into whole milliseconds; nullopt means that the clock is not to be frozen.
// Text without a leading number counts as 0 and therefore still freezes. strtod stops at the first
// foreign character, so 250ms gives 250, and llround takes 12.5 away from zero to 13.
std::optional<std::int64_t> detail::frozenClockAdvanceMs(const char* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    char* end = nullptr;
    double number = std::strtod(value, &end);
    if (end == value) {
        number = 0.0;
    }
    // Negative, non-finite and very large numbers are turned away before the conversion, so
    // llround is never asked for a value it cannot represent. The bound is the largest signed
    // 32-bit number.
    if (!std::isfinite(number) || number < 0.0 || number > 2147483647.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::llround(number));
}

// Unlike the clock switch, anything unusable means a delay of 0 here. Fractions are rounded up, so
// 0.2 becomes 1 and a positive request never turns into the 0 that stands for no delay.
std::int64_t detail::layoutDumpDelayMs(const char* value) {
    if (value == nullptr) {
        return 0;
    }
    char* end = nullptr;
    const double number = std::strtod(value, &end);
    if (end == value || !std::isfinite(number) || number <= 0.0 || number > 2147483647.0) {
        return 0;
    }
    return static_cast<std::int64_t>(std::ceil(number));
}

namespace {
// Process-wide switches, read once.
bool switchOn(::os::Switch name) {
    const char* value = ::os::readSwitch(name);
    // Only the first character decides: 1 and yes are on, while 0 and 01 are off, as is a switch
    // that is unset or empty.
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}
bool frameStatsRequested() {
    static const bool on = switchOn("TOVARIN_GAME_FRAME_STATS");
    return on;
}
// The view points into a function-local static string, so it stays valid for the rest of the
// process. An empty path switches the plan recorder and its dump off.
std::string_view gamePlanCorpusPath() {
    static const std::string path = [] {
        const char* value = ::os::readSwitch("TOVARIN_GAME_PLAN_CORPUS");
        return std::string(value != nullptr ? value : "");
    }();
    return path;
}
bool guestProbeRequested() {
    static const bool on = switchOn("TOVARIN_GAME_HOST_DIAG");
    return on;
}

// The diagnostic serializer: one JSON text for the holder a diagnostic evaluation produced.
constexpr std::string_view kDiagnosticSerializerScript = R"JS((function () {
  const stringify = JSON.stringify;
  const text = String;
  return function (holder) {
    if (holder.threw) {
      return stringify({ outcome: holder.invalid ? 'expression-invalid' : 'expression-threw', message: text(holder.error) });
    }
    let json;
    try { json = stringify(holder.value); } catch (error) {
      return stringify({ outcome: 'serialization-threw', message: text(error) });
    }
    if (json === undefined) return stringify({ outcome: 'not-json' });
    return '{"outcome":"ok","value":' + json + '}';
  };
})())JS";
// This only plants the record. The functions report() and reset() have to be added by code in the
// page, which is why the statistics script answers idle until report exists.
constexpr std::string_view kFrameStatsEnableScript =
    "(() => { globalThis.__bvFrameRecord = { protocolVersion: 1, enabled: true }; return 'installed'; })()";
constexpr std::string_view kShadowAblationScript = "(() => { globalThis.__bvNoShadows = true; return 'installed'; })()";
constexpr std::string_view kBakeKeyScript = "(() => { globalThis.__bvKeyByBake = false; })()";
constexpr std::string_view kPlanRecordScript =
    "(() => { globalThis.__bvPlanRecord = { protocolVersion: 1, enabled: true }; })()";
// Answers wait until the number of recorded builds has stood still for more than 8000 ms, then
// returns the whole record as JSON. If the count goes from 3 to 4, the quiet period starts again
// at that poll. A record without builds keeps waiting.
constexpr std::string_view kPlanCorpusScript = R"JS((() => {
  const record = globalThis.__bvPlanRecord;
  if (!record || record.protocolVersion !== 1 || !record.builds) return 'wait';
  const count = record.builds.length;
  if (record.__quiesceCount !== count) {
    record.__quiesceCount = count;
    record.__quiesceAt = performance.now();
    return 'wait';
  }
  if (count > 0 && performance.now() - record.__quiesceAt > 8000) return JSON.stringify(record);
  return 'wait';
})())JS";
// Returns one line from the page's own report and then clears the counters where the page offers a
// reset, so each line covers the time since the one before.
constexpr std::string_view kFrameStatsScript = R"JS((() => {
  const record = globalThis.__bvFrameRecord;
  if (!record || record.protocolVersion !== 1 || typeof record.report !== 'function') return 'idle';
  const line = record.report();
  if (typeof record.reset === 'function') record.reset();
  return String(line);
})())JS";
// Walks the document with an explicit stack and joins its text nodes. Children are pushed from
// last to first, so they are popped in document order. The pattern finds text such as time 1:05
// x2, and any exception becomes part of the answer instead of leaving the script.
constexpr std::string_view kGuestProbeScript = R"JS((() => {
  try {
    let text = '';
    const stack = [];
    if (document.body) stack.push(document.body);
    while (stack.length > 0) {
      const node = stack.pop();
      if (node.nodeType === 3 || node.nodeType === 4) text += node.data + ' ';
      for (let child = node.lastChild; child; child = child.previousSibling) stack.push(child);
    }
    const match = /time [0-9:]+(?: x[0-9]+)?/.exec(text);
    const raf = typeof performance === 'undefined' ? 'n/a' : String(Math.round(performance.now()));
    return 'time=' + (match ? match[0] : 'absent') + ' raf=' + raf + ' textLen=' + text.length;
  } catch (error) {
    return 'probe-error: ' + error.message;
  }
})())JS";

// Rethrowing is how an exception_ptr is looked into; something not derived from std::exception has
// no message to offer and gets a fixed text.
std::string exceptionText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

// The JSON comes through a callback so that it is built inside this try block. An exception while
// collecting or writing it is logged, and the frame that asked for the dump goes on.
void writeLayoutDebugDumpText(const std::function<std::string()>& json, const std::filesystem::path& path) {
    try {
        const std::string text = json();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushed before the stream is tested, because a write error may show only when the
        // buffered text goes out.
        out.flush();
        if (out) {
            spdlog::info("DOM layout snapshot written | path={}", path.string());
        } else {
            spdlog::warn("DOM layout snapshot not writable | path={}", path.string());
        }
    } catch (...) {
        spdlog::warn("DOM layout snapshot failed | path={} error={}", path.string(),
                     exceptionText(std::current_exception()));
    }
}
} // namespace

// Only the exact text 0 turns the memo off. The provider's constructor asks once and hands the
// answer to the DOM as alwaysResolveLayout.
bool layoutMemoDisabledByEnvironment() {
    const char* value = ::os::readSwitch("TOVARIN_DOM_LAYOUT_MEMO");
    const bool disabled = value != nullptr && std::string_view(value) == "0";
    spdlog::info("DOM layout memo | enabled={} | TOVARIN_DOM_LAYOUT_MEMO={}", !disabled,
                 disabled ? "0" : "unset-or-1");
    return disabled;
}

RealmProfilePlan realmProfilePlanFor(std::string_view profile) {
    // Both known profile names are 22 characters long, so any other length is turned away before
    // the comparisons. An unknown profile gets the default plan, and profile 4 differs from
    // profile 3 only in the second flag.
    if (profile.size() != 22) {
        return {};
    }
    if (profile == "vor-uzaduzov-urezode/3") {
        return {true, false};
    }
    if (profile == "vor-uzaduzov-urezode/4") {
        return {true, true};
    }
    return {};
}

std::string_view jsRuntimeGuestRealmProviderID() {
    return js_runtime::JsRuntime::engineID();
}
std::string_view jsRuntimeGuestRealmProviderDisplayName() {
    return js_runtime::JsRuntime::engineName();
}

std::unique_ptr<GuestBundleBootstrap> makeEntryScriptBootstrap(const GuestBundleBootstrapContext& context) {
    return std::make_unique<EntryScriptBootstrap>(context);
}

std::unique_ptr<GuestBundleBootstrap> makeBundleLoaderBootstrap(const GuestBundleBootstrapContext& context) {
    // Tested before construction, because BundleLoaderBootstrap dereferences the runtime pointer
    // in its member initialisers.
    if (context.runtime == nullptr) {
        throw std::invalid_argument("Bundle bootstrap requires the provider's script runtime");
    }
    return std::make_unique<BundleLoaderBootstrap>(context);
}

// ---- prepared assets ----

os::Expected<SharedBytes, bundle_loader::BundleReadError>
PreparedAssets::read(const std::shared_ptr<const InstalledBundle>& bundle, std::string_view path) {
    // Serves a path from memory or from the bundle. The lock is dropped while the bundle is read,
    // so one read does not hold up the others. Two threads may therefore read the same file, and
    // the second look-up keeps the copy that was stored first. Errors are not stored, so a later
    // call tries again.
    const std::string key(path);
    {
        const std::lock_guard lock(mutex);
        if (const auto found = bytes.find(key); found != bytes.end()) {
            return found->second;
        }
    }
    auto read = bundle->readContent(path);
    if (!read) {
        return os::Unexpected(read.error());
    }
    const std::lock_guard lock(mutex);
    if (const auto found = bytes.find(key); found != bytes.end()) {
        return found->second; // a concurrent reader stored it first
    }
    const SharedBytes& value = *read;
    // Only the manifest's warm-up paths are kept, and bytesHeld also includes decoded images. With
    // a budget of 100 bytes and 90 held, a 20-byte file is returned to the caller but not stored,
    // which is no error.
    if (cacheablePaths.contains(key) && bytesHeld + value->size() <= byteBudget) {
        bytesHeld += value->size();
        bytes.emplace(key, value);
    }
    return value;
}

PreparedAssets::State PreparedAssets::state() const {
    const std::lock_guard lock(mutex);
    return stateValue;
}

std::string PreparedAssets::failureMessage() const {
    const std::lock_guard lock(mutex);
    return failure;
}

std::uint64_t PreparedAssets::cachedBytes() const {
    const std::lock_guard lock(mutex);
    return bytesHeld;
}

std::shared_ptr<const image_loader::DecodedImage> PreparedAssets::image(std::string_view path) const {
    const std::lock_guard lock(mutex);
    const auto found = images.find(std::string(path));
    // A null result covers both an image that was never warmed and one that did not fit into the
    // budget.
    return found == images.end() ? nullptr : found->second;
}

bool PreparedAssets::cached(std::string_view path) const {
    const std::lock_guard lock(mutex);
    return bytes.contains(std::string(path));
}

// ---- factory ----

GuestRealmProviderFactory
makeJsRuntimeGuestRealmProviderFactory(JsRuntimeGuestRealmProviderFactoryOptions options) {
    // Both requirements are checked while the factory is made, so the host learns of a missing
    // setting before it asks for a provider.
    if (options.scriptCacheRoot.empty()) {
        throw std::invalid_argument("VadiDadi requires a script cache root");
    }
    if (options.bootstrapAbiFingerprint.empty()) {
        throw std::invalid_argument("VadiDadi requires a bootstrap ABI fingerprint");
    }
    if (!options.cacheMissPolicy) {
        options.cacheMissPolicy = [](const js_runtime::BytecodeCacheIdentity&) {
            return js_runtime::CacheMissPolicy::CompileAndStore;
        };
    }
    auto state = std::make_shared<FactoryState>();
    state->options = std::move(options);
    return [state](rhi::GpuHost& gpuHost, rhi::RenderDevice& device,
                   dom_compositor::DomCompositor& compositor, std::shared_ptr<const InstalledBundle> bundle,
                   GuestRealmProviderOptions guestOptions) -> std::unique_ptr<GuestRealmProvider> {
        // One factory serves one provider, because the options are moved out below and cannot be
        // handed over twice. The flag is set before the construction, so a constructor that throws
        // has used the factory up as well.
        if (state->created) {
            throw std::logic_error("Guest realm provider factory can create only one provider");
        }
        state->created = true;
        // Has to come before guestOptions is moved, since the router is installed into that very
        // object.
        detail::installDiagnosticRouter(guestOptions);
        JsRuntimeGuestRealmProviderOptions providerOptions{std::move(guestOptions),
                                                           std::move(state->options)};
        state->options = {};
        return std::make_unique<JsRuntimeGuestRealmProvider>(gpuHost, device, compositor, std::move(bundle),
                                                             std::move(providerOptions));
    };
}

// ---- provider ----

// Decoded images the DOM may hold when the host sets no budget: 256 MiB, four 4096 x 4096 RGBA
// atlases (64 MiB each) or sixteen of 2048 x 2048 (16 MiB each).
constexpr std::uint64_t kDefaultDecodedImageBudgetBytes = 268'435'456;

// Holds everything the provider keeps, in an order that matters. Members are destroyed in reverse,
// so the realm goes before the runtime declared above it, and initialisers such as those of
// webGlPools and colliderOverlay read members declared earlier.
struct JsRuntimeGuestRealmProvider::Impl {
    Impl(rhi::GpuHost& gpu, rhi::RenderDevice& renderDevice, dom_compositor::DomCompositor& domCompositor,
         std::shared_ptr<const InstalledBundle> installed, JsRuntimeGuestRealmProviderOptions moved)
        : owner(std::this_thread::get_id()), gpuHost(gpu), device(renderDevice), compositor(domCompositor),
          bundle(std::move(installed)), options(std::move(moved)),
          assets(std::make_shared<PreparedAssets>(options.factoryOptions.warmUpByteBudget)) {}

    void validateExecutableModuleProviders();
    void registerHostModules();
    worker_binding::WorkerResolver workerResolver();
    GuestPreparationStatus status() const;
    void installWebStorage();
    void settleStartup();
    void signalFirstPresentable();

    // The thread that constructed the provider. requireOwnerThread() compares against it, and the
    // canvas executor is refused on any other thread.
    std::thread::id owner;
    rhi::GpuHost& gpuHost;
    rhi::RenderDevice& device;
    dom_compositor::DomCompositor& compositor;
    std::shared_ptr<const InstalledBundle> bundle;
    JsRuntimeGuestRealmProviderOptions options;
    // Runs parallel to the list of module providers by index. executableAssets maps a bundle path
    // to that same index.
    std::vector<std::string> providerIdentities;
    std::unordered_map<std::string, std::size_t> executableAssets;
    // The first executable asset that nobody claimed, kept as a finished message. Construction
    // still succeeds, and startPreparation() turns the message into a reported failure.
    std::string unclaimedExecutable;
    // Once set, it is reported by each later status(), and the bootstrap is polled no further.
    std::optional<std::string> preparationFailure;
    std::shared_ptr<PreparedAssets> assets;
    std::shared_ptr<GraphicsLossAdmission> admission = std::make_shared<GraphicsLossAdmission>();
    std::string realmName;
    RealmProfilePlan plan;

    // The live realm's generation, for the diagnostic relay on any thread.
    mutable std::mutex liveMutex;
    std::optional<js_runtime::RealmGeneration> liveGeneration;

    std::unique_ptr<js_runtime::JsRuntime> runtime;
    // The Canvas 2D GPU decision, and the service the canvas executor provider last built.
    Canvas2dGpuEnvironment canvasEnvironment;
    Canvas2dGpuServiceSlot canvasService;
    // Drawing-buffer pools for WebGL canvases that share images with the compositor.
    WebGlPoolFactory webGlPools = makeWebGlPoolFactory(gpuHost, device);
    // Opens the Canvas 2D service's images in GL; none until a service with a producer exists.
    std::shared_ptr<rhi::ConsumerImporter> webGlSourceImporter;
    std::function<std::optional<std::shared_ptr<canvas_cmd::Executor>>()> canvasExecutorProvider();
    // Shared so that the worker resolver can hold it weakly; this is the reference that keeps it
    // alive until shutdown().
    std::shared_ptr<GuestBundleBootstrap> bootstrap;
    os::StackThread warmUp;
    std::shared_ptr<WebStorageRecord> webStorage;
    std::shared_ptr<GraphicsRecoveryOwner> recoveryOwner = std::make_shared<GraphicsRecoveryOwner>();
    std::unique_ptr<js_runtime::Realm> realm;
    // Held while an idle collection waits in the realm's queue; a teardown lets go of it, so the
    // collection does not run in the page's last drain.
    std::shared_ptr<const bool> idleCollectionWanted;
    std::optional<js_runtime::HostModuleStateSlot> webGpuSlot;
    std::optional<js_runtime::HostModuleStateSlot> webGlSlot;
    std::optional<js_runtime::HostModuleStateSlot> webAudioSlot;
    std::optional<js_runtime::HostModuleStateSlot> domSlot;
    // Bound to each realm with its WebGPU state; ends before the realm.
    ColliderOverlay colliderOverlay{options.guestOptions.colliderDebugSource};
    bool layoutMemoDisabled = false;
    std::string documentUrl;
    // Null without a realm or a DOM slot, so callers test one pointer and not both conditions. The
    // pointer belongs to the current realm and has to be fetched again after a teardown.
    [[nodiscard]] dom_core::DomCoreRealmState* dom() const {
        return realm && domSlot ? &realm->hostModuleState<dom_core::DomCoreRealmState>(*domSlot) : nullptr;
    }
    HostClockedGuestFrameState frame;
    // The realm's input ingress and text providers, built over its DOM state with the realm; the
    // frame posts input through the ingress.
    std::unique_ptr<dom_compositor::InputIngress> ingress;
    // The compositor measures, lays out and rasterises the realm's text and serves its web fonts.
    std::unique_ptr<dom_compositor::DomTextProviderBinding> textBinding;
    void bindRealmServices();
    void attachWebGlCanvasImages();
    // Canvases get WebGPU contexts through the realm's binding.
    std::unique_ptr<CanvasWebGpuContextProvider> webGpuCanvases;
    void presentCanvasFrames();
    // Lets go of the objects built over the realm's DOM state, so it has to run before the realm
    // is destroyed. frame.ingress is a plain pointer to the ingress and is cleared first. A second
    // call finds empty holders and changes nothing.
    void releaseRealmServices() noexcept {
        frame.ingress = nullptr;
        ingress.reset();
        textBinding.reset();
        webGpuCanvases.reset();
        frame.canvasFrames.clear();
    }
    GuestStartupHooks hooks;
    bool startupSettled = false;
    bool animationFramesHeld = false;
    bool sessionPauseRequested = false;
    bool systemSuspended = false;
    std::atomic<bool> reloadRequested{false};
    dom_core::ViewportState viewport;
    // listRevision moves on when the host knows that the display list is out of date, and
    // builtRevision holds its value at the last build. A difference means there is something to
    // draw; starting at 1 and 0 makes the first build due.
    std::uint64_t listRevision = 1;
    std::uint64_t builtRevision = 0;
    // A WebGL canvas sent the compositor pixels the host has not composed yet.
    bool canvasPixelsPresented = false;
    // Counts produced guest frames until takeGuestFrameCompletions() fetches and clears the
    // number.
    std::uint64_t completionsSinceTake = 0;
    bool shutDown = false;
    bool preparationStarted = false;
    ButtonGlyphSurface glyphSurface;
    std::shared_ptr<FrozenClock> frozenClock;
    std::optional<std::int64_t> frozenClockAdvance;
    bool frozenClockApplied = false;
    std::shared_ptr<const dom_core::DisplayList> lastList;
    std::size_t lastLoggedTextItems = 0;
    // Developer diagnostics switched on through the environment.
    std::optional<js_runtime::ValueHandle> diagnosticSerializer;
    bool frameStatsInstalled = false;
    std::chrono::steady_clock::time_point frameStatsLastReport;
    bool frameStatsReportArmed = false;
    bool planCorpusDumped = false;
    std::chrono::steady_clock::time_point planCorpusLastTry;
    bool planCorpusTryArmed = false;
    bool layoutDumpDone = false;
    std::int64_t layoutDumpDelayMs = 0;
    std::optional<std::filesystem::path> layoutDumpTrigger;
    bool layoutDumpTriggered = false;
    std::chrono::steady_clock::time_point layoutDumpTriggeredAt;
    std::chrono::steady_clock::time_point layoutDumpLastPoll;
    bool layoutDumpPolled = false;
    std::chrono::steady_clock::time_point startupSettledAt;
    void installDiagnosticSerializer();
    void installFrameStatsShim();
    void installShadowAblation();
    void configureBakeKeyProgramCache();
    void enableGamePlanRecorder();
    void reportFrameStats();
    void writeGamePlanCorpusDump();
    [[nodiscard]] bool layoutDebugDumpDue();
    [[nodiscard]] bool layoutDumpArmed() const;
    // This flag and the two below mark changes that arrived during a pause, for
    // flushPendingHostChanges(). The new viewport itself is already in the viewport member, and
    // only the newest lock state is kept.
    bool viewportPending = false;
    bool inputReleasePending = false;
    std::optional<bool> pointerLockPending;
    bool pointerLocked = false;
    [[nodiscard]] bool paused() const {
        if (!frame.control) {
            return false;
        }
        const std::lock_guard lock(frame.control->mutex);
        return frame.control->anyPauseReasonLocked();
    }
    WebGpuTelemetryLog webGpuTelemetry{webGpuTelemetryLogEnabled()};
    JoltTelemetryLog joltTelemetry{jolt_binding::joltOperationTelemetryEnabled()};
    FrameGpuTimerLog gpuTimerLog;
    // The live heap size, sampled at most once a second; survives realm restarts.
    std::optional<std::chrono::steady_clock::time_point> heapSampleAt;
    std::optional<std::uint64_t> heapBytes;
};

namespace {

// Window events come in device pixels and the viewport is in CSS pixels.
double cssPixelsPerWindowPixel(const dom_core::ViewportState& viewport) {
    // A device pixel ratio of 2 gives 0.5, so 100 window pixels are 50 CSS pixels. A ratio that is
    // zero, negative or not finite falls back to 1, which leaves positions unscaled.
    const double ratio = viewport.devicePixelRatio;
    return std::isfinite(ratio) && ratio > 0.0 ? 1.0 / ratio : 1.0;
}

} // namespace

// Hands the WebGL module the canvas service, the importer and the pools it needs to exchange
// images. Realm creation, the module's installation and requests for a canvas executor all call
// this, because those parts do not become available in one fixed order.
void JsRuntimeGuestRealmProvider::Impl::attachWebGlCanvasImages() {
    // A WebGL module still waiting for its first use is attached by the install observer.
    if (!realm || (webGlSlot && !realm->hostModuleInstalled(*webGlSlot))) {
        return;
    }
    (void)game_host::attachWebGlCanvasImages(realm.get(), webGlSlot, canvasService.service(),
                                             Config::instance().webgl2, webGlSourceImporter, webGlPools);
}

void JsRuntimeGuestRealmProvider::Impl::bindRealmServices() {
    // The old services are released first, so a second call never leaves two text bindings or
    // ingresses at work side by side.
    releaseRealmServices();
    if (dom_core::DomCoreRealmState* state = dom()) {
        // A lock the window layer ends (Escape) must end the host's capture as well.
        ingress = std::make_unique<dom_compositor::InputIngress>(
            *state, cssPixelsPerWindowPixel(viewport), [impl = this] {
                // The callback holds a plain Impl pointer, which stays valid because Impl owns the
                // ingress that stores the callback.
                impl->pointerLocked = false;
                if (impl->options.guestOptions.pointerLockReleased) {
                    impl->options.guestOptions.pointerLockReleased();
                }
            });
        frame.ingress = ingress.get();
        textBinding = std::make_unique<dom_compositor::DomTextProviderBinding>(*state, compositor);
        // WebGPU canvases need the realm's binding, so their provider is made only when the realm
        // has a WebGPU slot.
        if (realm && webGpuSlot) {
            webGpuCanvases = std::make_unique<CanvasWebGpuContextProvider>(
                *realm, realm->hostModuleState<WebGpuHostModuleRealmState>(*webGpuSlot).binding());
        }
    }
}

void JsRuntimeGuestRealmProvider::Impl::presentCanvasFrames() {
    // The waiting list is exchanged for an empty one before the loop, so a frame is handed on at
    // most once. If presenting one throws, the frames behind it are dropped and not shown again
    // later.
    for (webgpu::GuestCanvasFrame& canvas : std::exchange(frame.canvasFrames, {})) {
        const std::uint64_t identity = webGpuCanvases ? webGpuCanvases->canvasIdentity(canvas.context) : 0;
        const auto alpha = canvas.premultipliedAlpha ? dom_compositor::CanvasLayerAlpha::Premultiplied
                                                     : dom_compositor::CanvasLayerAlpha::Opaque;
        // Pixels are addressed to the compositor by canvas identity, so read-back pixels with
        // identity 0 have nowhere to go and are dropped. A GPU frame is passed on even then, with
        // 0 as its identity.
        if (canvas.pixels && identity != 0) {
            auto image = std::make_shared<image_loader::DecodedImage>();
            image->width = canvas.pixels->width;
            image->height = canvas.pixels->height;
            image->pixels = std::move(canvas.pixels->rgba);
            image->revision = canvas.pixels->frame;
            image->opaque = !canvas.premultipliedAlpha;
            image->premultipliedAlpha = canvas.premultipliedAlpha;
            compositor.presentCanvasPixels(identity, std::move(image), frame.guestFrameSequence);
            canvasPixelsPresented = true;
        }
        if (canvas.frame) {
            // Read first, because the frame is moved into the presentation on the next line.
            const std::uint64_t sequence = canvas.frame->guestFrameSequence();
            frame.latestPresentation = GuestPresentation{std::move(*canvas.frame), sequence, identity, alpha};
        }
    }
}

// Checks the bundle against the registered module providers. Errors of configuration throw: no
// in-process graph, a null provider, an empty or repeated identity, or two providers that claim
// one asset. An executable asset without a claimant is only remembered, so that the host receives
// it as a failed preparation.
void JsRuntimeGuestRealmProvider::Impl::validateExecutableModuleProviders() {
    const auto graph = bundle->selectGraph(bundle_loader::BundleGraphKind::inProcess);
    // Collects the graph's entry, workers, source maps and libraries. In a bundle of the schema
    // tested below these are skipped under graphs/, so no module provider is asked about them.
    std::unordered_set<std::string> graphScripts;
    if (!graph) {
        throw std::invalid_argument(graph.error().message);
    }
    {
        const bundle_loader::BundleGraphDescriptor& g = **graph;
        graphScripts.insert(g.entry.path);
        if (g.entrySourceMap) {
            graphScripts.insert(g.entrySourceMap->path);
        }
        for (const auto& worker : g.workers) {
            graphScripts.insert(worker.entry.path);
            if (worker.sourceMap) {
                graphScripts.insert(worker.sourceMap->path);
            }
        }
        for (const auto& library : g.libraries) {
            graphScripts.insert(library.path);
        }
    }
    auto& providers = options.factoryOptions.executableModuleProviders;
    for (const auto& provider : providers) {
        if (!provider) {
            throw std::invalid_argument("Executable module provider is required");
        }
        const std::string identity(provider->identity());
        if (identity.empty()) {
            throw std::invalid_argument("Executable module provider identity is empty");
        }
        if (std::ranges::find(providerIdentities, identity) != providerIdentities.end()) {
            throw std::invalid_argument("Executable module provider '" + identity +
                                        "' is registered more than once");
        }
        providerIdentities.push_back(identity);
    }
    for (const BundleContentDescriptor& descriptor : bundle->contents()) {
        if (bundle->manifest().schemaVersion == 5 && descriptor.path.starts_with("graphs/") &&
            graphScripts.contains(descriptor.path)) {
            continue;
        }
        // The loop goes on after the first claim, because a second claim is an error whose message
        // names both providers.
        std::optional<std::size_t> claimant;
        for (std::size_t i = 0; i < providers.size(); ++i) {
            if (!providers[i]->claims(descriptor)) {
                continue;
            }
            if (claimant) {
                throw std::invalid_argument("Executable asset '" + descriptor.path +
                                            "' is claimed by providers '" + providerIdentities[*claimant] +
                                            "' and '" + providerIdentities[i] + "'");
            }
            claimant = i;
        }
        if (claimant) {
            executableAssets.emplace(descriptor.path, *claimant);
        } else if (unclaimedExecutable.empty() && executableRole(descriptor)) {
            unclaimedExecutable =
                "Bundle executable asset '" + descriptor.path + "' has no executable module provider";
        }
    }
}

// Registers the modules that the runtime's realms are built from. Settings are copied into options
// and closures here, once, so canvasEnvironment, layoutMemoDisabled, documentUrl, plan and
// bootstrap all have to be final; the constructor therefore calls this last.
void JsRuntimeGuestRealmProvider::Impl::registerHostModules() {
    js_runtime::JsRuntime& r = *runtime;
    const GuestRealmProviderOptions& guest = options.guestOptions;
    r.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
    dom_core::DomCoreOptions dom;
    // An executor factory supplied by the host wins over the GPU environment. With neither, the
    // DOM is given no factory at all.
    if (options.factoryOptions.canvasExecutorFactory) {
        dom.canvasExecutorFactory = options.factoryOptions.canvasExecutorFactory;
        dom.canvasFlushSwitch = canvasEnvironment.svgGpu;
    } else if (canvasEnvironment.enabled) {
        // The DOM builds the executor lazily; an empty answer leaves canvases on their CPU rasters.
        dom.canvasExecutorFactory = [provide = canvasExecutorProvider()]() -> std::shared_ptr<canvas_cmd::Executor> {
            // An answer of nullopt, which means the question came from a thread other than the
            // owner's, is passed to the DOM as a null executor.
            return provide().value_or(nullptr);
        };
        dom.canvasFlushSwitch = canvasEnvironment.svgGpu;
    }
    dom.initialViewport = guest.initialViewport;
    dom.documentBaseURI = documentUrl;
    dom.decodedImageBudgetBytes =
        guest.decodedImageBudgetBytes != 0 ? guest.decodedImageBudgetBytes : kDefaultDecodedImageBudgetBytes;
    dom.alwaysResolveLayout = layoutMemoDisabled;
    const Config& config = Config::instance();
    dom.styleDiffLog = config.styleDiffLog;
    dom.styleInvalidation = config.styleInvalidation;
    dom.styleSnapshots = config.styleSnapshots;
    dom.styleDelta = config.styleDelta;
    dom.svgLayerNodes = config.svgLayerNodes;
    if (!options.factoryOptions.shippedScriptCodeCache.empty()) {
        // The build's rewrite of the user-agent sheet, when it was made by this DOM script.
        dom.userAgentCascadeCss = dom_core::readBuiltUserAgentCascade(
            options.factoryOptions.shippedScriptCodeCache / dom_core::kBuiltUserAgentCascadeFileName);
    }
    // SVG documents are image sources (a bundle that uses them was admitted for a contract that has them).
    dom.privateSvgImageSources = true;
    dom.pointerLockHandler = guest.pointerLockRequests;
    dom.clipboardHandler = guest.clipboardRequests;
    dom.primaryShortcutMeta = guest.domCoreOption;
    dom.cursorImageHandler = guest.applyGuestCursor;
    dom.cursorKeywordHandler = guest.applyGuestCursorKeyword;
    // A closed realm's cursor must not outlive it on the window.
    dom.realmClosedHandler = guest.resetCursorSession;
    dom.textInputFocusHandler = guest.textInputRequest;
    dom.editMenuHandler = guest.requestTextInputEditMenu;
    // Editable text controls come with the fourth capability profile, as the launcher's capability does.
    dom.textControlsEnabled = plan.usesConsoleProfileFour;
    r.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(std::move(dom)));
    r.registerHostModule(std::make_shared<detail::DomWebStorageHostModule>());
    r.registerHostModule(std::make_shared<web_streams::WebStreamsHostModule>());
    r.registerHostModule(std::make_shared<web_streams::WebCompressionHostModule>());
    // Packaged reads go through the warm-up cache; a reload request is taken on the owner thread.
    bundle_loader::PackagedFetchHostModule::Options fetch;
    // The closure owns the assets and the bundle through shared pointers and does not touch Impl.
    // PreparedAssets does its own locking, so the reader may be called from a thread other than
    // the owner's.
    fetch.preparedContentReader = [assets = assets, bundle = bundle](std::string_view path) {
        return assets->read(bundle, path);
    };
    fetch.preparedImageLookup = [assets = assets](std::string_view path) { return assets->image(path); };
    // The host's artwork comes as a vector; the resolver hands shared immutable bytes on. The DOM's
    // decode thread asks, so a failing lookup answers nothing there instead of throwing.
    if (guest.channelArtworkLookup) {
        fetch.channelArtworkLookup = [lookup = guest.channelArtworkLookup](
                                         std::string_view digest) -> SharedBytes {
            std::optional<std::vector<std::byte>> bytes;
            try {
                bytes = lookup(digest);
            } catch (const std::exception& error) {
                spdlog::warn("channel artwork lookup failed | digest={} reason={}", digest, error.what());
                return nullptr;
            } catch (...) {
                spdlog::warn("channel artwork lookup failed | digest={}", digest);
                return nullptr;
            }
            if (!bytes) {
                return nullptr;
            }
            return std::make_shared<const std::vector<std::byte>>(std::move(*bytes));
        };
    } else {
        fetch.channelArtworkLookup = [](std::string_view) -> SharedBytes { return nullptr; };
    }
    fetch.contentSource = guest.contentSource;
    fetch.locationSearch = guest.guestLocationSearch;
    // Only sets the atomic flag. The realm is replaced later, after the host has taken the
    // request, and not underneath the caller.
    fetch.requestReload = [impl = this] { impl->reloadRequested = true; };
    r.registerHostModule(std::make_shared<bundle_loader::PackagedFetchHostModule>(bundle, std::move(fetch)));
    r.registerHostModule(std::make_shared<WebCryptoHostModule>());
    // Identities are read by the same index as the providers. A provider that returns no module is
    // a configuration error, and the exception leaves the constructor.
    for (std::size_t i = 0; i < options.factoryOptions.executableModuleProviders.size(); ++i) {
        auto module = options.factoryOptions.executableModuleProviders[i]->hostModule(
            options.guestOptions.executableModuleContext);
        if (!module) {
            throw std::invalid_argument("Executable module provider '" + providerIdentities[i] +
                                        "' returned no host module");
        }
        r.registerHostModule(std::move(module));
    }
    // WebGPU reports go through the host's sink with the realm's epoch; a device loss of the live
    // realm (not one the guest destroyed itself) first pauses the session for graphics recovery.
    auto sink = options.guestOptions.onGpuSessionDiagnostic;
    r.registerHostModule(std::make_shared<WebGpuHostModule>(
        gpuHost, &device,
        [sink, admit = options.guestOptions.graphicsRecovery,
         admission = admission](js_runtime::RealmGeneration generation, std::string_view name,
                                const webgpu::SessionDiagnostic& diagnostic) {
            if (admit && diagnostic.kind == webgpu::SessionDiagnosticKind::DeviceLost &&
                diagnostic.lostReason != webgpu::kDeviceLossReasonDestroyed &&
                !diagnostic.pageWorkPastDeadline) {
                // The generation test keeps a late report of an earlier realm from pausing the
                // current one. The control is copied out under the lock and used after the lock
                // has been released; the pause reason is set before the sink is told, so a host
                // that reacts to the report already finds the session paused.
                std::shared_ptr<js_runtime::SessionExecutionControl> control;
                {
                    const std::lock_guard lock(admission->mutex);
                    if (admission->generation == generation) {
                        control = admission->control.lock();
                    }
                }
                if (control) {
                    control->setPauseReason(control->graphicsRecovery, true);
                }
            }
            if (sink) {
                sink(GuestRealmEpoch{generation.realmId, generation.generation}, name, diagnostic);
            }
        }));
    // createRealm() reads the same setting again and asks for the webgl slot only when it is on,
    // so the slot and the registration have to follow one value.
    if (config.webgl2) {
        // Canvases get WebGL contexts, each over a GL session with a GL thread of its own.
        webgl::GuestGlSessionOptions gl;
        gl.glThread = true;
        gl.blobCacheDirectory = options.factoryOptions.webglBlobCacheDirectory;
        // The compositor's device shares no images with GL here: frames come as read-back pixels.
        gl.presentPixels = true;
        r.registerHostModule(std::make_shared<WebGlHostModule>(std::move(gl)));
    }
    {
        WebAudioHostModuleOptions audio;
        audio.backendFactory = guest.audioBackendFactory;
        audio.core = realmAudioCoreOptions();
        r.registerHostModule(std::make_shared<WebAudioHostModule>(std::move(audio)));
    }
    // The resolver takes the bootstrap and the guest settings as they stand now, which is another
    // reason why the bootstrap is made before the modules are registered.
    r.registerHostModule(worker_binding::makeWorkerHostModule(workerResolver(), guest.workerMessagesPerTask));
    // Factory modules are registered before the session's own ones, and both after the built-in
    // modules above.
    for (const auto& module : options.factoryOptions.realmHostModules) {
        r.registerHostModule(module);
    }
    for (const auto& module : options.guestOptions.sessionHostModules) {
        r.registerHostModule(module);
    }
}

std::function<std::optional<std::shared_ptr<canvas_cmd::Executor>>()>
JsRuntimeGuestRealmProvider::Impl::canvasExecutorProvider() {
    return [impl = this]() -> std::optional<std::shared_ptr<canvas_cmd::Executor>> {
        // The GPU service is used on the owner thread only. Another thread gets nullopt, which
        // differs from a null executor: that is the service slot's own answer on the right thread.
        if (std::this_thread::get_id() != impl->owner) {
            return std::nullopt;
        }
        Canvas2dGpuService* before = impl->canvasService.service();
        std::shared_ptr<canvas_cmd::Executor> executor = impl->canvasService.executor(
            [impl] { return Canvas2dGpuService::create(impl->gpuHost, impl->canvasEnvironment); });
        // A pointer that differs from the one before the call shows that the slot has just built a
        // service. Only then is the WebGL importer wired, and an importer already held is kept
        // when the wiring yields none.
        if (Canvas2dGpuService* made = impl->canvasService.service(); made != nullptr && made != before) {
            if (auto importer = wireWebGlSourceImporter(made)) {
                impl->webGlSourceImporter = std::move(importer);
            }
        }
        impl->attachWebGlCanvasImages();
        return executor;
    };
}

// The returned function copies its settings and holds the bootstrap weakly. After shutdown() has
// dropped the bootstrap it finds no scripts and answers nullopt, the same as for an unknown worker
// id.
worker_binding::WorkerResolver JsRuntimeGuestRealmProvider::Impl::workerResolver() {
    const JsRuntimeGuestRealmProviderFactoryOptions& f = options.factoryOptions;
    // The cache settings are those of the game runtime, except that the shipped code cache is not
    // added here.
    std::optional<js_runtime::ScriptCacheOptions> cache;
    if (!f.scriptCacheRoot.empty()) {
        cache = js_runtime::makeGameRealmScriptCacheOptions(f.scriptCacheRoot, f.engineBuildIdentity,
                                                            f.scriptCacheProfile, f.cacheMissPolicy);
    }
    return [scripts = std::weak_ptr<GuestBundleBootstrap>(bootstrap),
            gameRealm = "game:" + bundle->manifest().id, settings = options.guestOptions.guestSettings,
            webAssembly = bundle->manifest().webAssembly, sink = options.guestOptions.onWorkerDiagnostic,
            modules = f.workerHostModules,
            cache](std::string_view id) -> std::optional<worker_binding::ResolvedWorker> {
        const auto catalog = scripts.lock();
        std::optional<GuestWorkerScripts> found = catalog ? catalog->findWorker(id) : std::nullopt;
        if (!found) {
            return std::nullopt;
        }
        worker_binding::ResolvedWorker resolved;
        // The entry is a variant: the entry-script bootstrap supplies source text and the bundle
        // loader a prepared script. The visit moves whichever form is present into the resolved
        // worker.
        std::visit([&](auto&& entry) { resolved.entry = std::move(entry); }, std::move(found->entry));
        resolved.libraries = std::move(found->libraries);
        resolved.runtimeOptions.scriptCache = cache;
        resolved.runtimeOptions.diagnosticSink = [sink](const js_runtime::Diagnostic& diagnostic) {
            if (sink) {
                GuestDiagnostic record = guestDiagnostic(diagnostic);
                record.epoch.reset(); // worker reports never carry the game realm's epoch
                sink(record);
            }
        };
        // A worker gets the same limits as the game's realm, under a name such as
        // game:demo:worker:physics.
        resolved.realmOptions =
            realmOptionsFromSettings(settings, gameRealm + ":worker:" + std::string(id), webAssembly);
        resolved.limits = worker_binding::defaultWorkerControlLimits();
        // Copied, because the list is extended below with modules made for this one worker. Order
        // matters there: the streams are added before the platform module, whose text codec
        // streams are built over them.
        resolved.hostModules = modules;
        resolved.hostModules.push_back(
            std::make_shared<web_events::WebEventsHostModule>(web_events::WorkerScopeKind::Dedicated));
        resolved.hostModules.push_back(std::make_shared<web_streams::WebStreamsHostModule>());
        resolved.hostModules.push_back(std::make_shared<web_streams::WebCompressionHostModule>());
        // The page's text codecs and their streams (over the streams just installed), Blob and File.
        resolved.hostModules.push_back(std::make_shared<bundle_loader::WorkerPlatformHostModule>());
        // The DOM's interfaces a worker has too (ImageData, the rects, matrices, points and quads), from the
        // page's definitions.
        resolved.hostModules.push_back(std::make_shared<dom_core::DomCoreWorkerHostModule>());
        resolved.globalSetup = web_events::workerMessageDelivery;
        return resolved;
    };
}

os::StackThread detail::startWarmUp(std::shared_ptr<const InstalledBundle> bundle,
                                    std::shared_ptr<PreparedAssets> assets,
                                    const std::vector<std::unique_ptr<ExecutableModuleProvider>>& providers,
                                    std::unordered_map<std::string, std::size_t> executableAssets) {
    const std::vector<std::string>& paths = bundle->manifest().warmUp;
    {
        // The cacheable paths are listed before the thread starts, since read() stores only listed
        // paths. A manifest without warm-up paths is ready at once and needs no thread.
        const std::lock_guard lock(assets->mutex);
        for (const std::string& path : paths) {
            assets->cacheablePaths.emplace(path, true);
        }
        assets->stateValue = paths.empty() ? PreparedAssets::Ready : PreparedAssets::Warming;
    }
    if (paths.empty()) {
        return {};
    }
    // State and message are set under one lock, so a reader that has seen Failed also finds the
    // reason.
    const auto fail = [shared = assets](std::string message) {
        const std::lock_guard lock(shared->mutex);
        shared->stateValue = PreparedAssets::Failed;
        shared->failure = std::move(message);
    };
    // Starting a thread can itself throw. That failure goes into the shared state like one inside
    // the thread, and the caller receives an empty thread object instead of an exception.
    try {
        // The thread borrows the provider list by reference, so the list has to outlive it;
        // shutdown() and the destructor both end the thread before the list goes. The first
        // argument asks for a stack of 8 MiB.
        return os::StackThread(8u * 1024 * 1024, [installed = bundle, shared = assets, &providers,
                                                  map = std::move(executableAssets),
                                                  fail](std::stop_token stop) {
            try {
                // Warm-up decodes stay within the image budget the game's realms will have.
                const std::optional<std::uint32_t> budgetMiB = installed->manifest().decodedImageBudgetMiB;
                // The factor is widened to 64 bits before the multiplication. A budget of 64 MiB
                // gives 67,108,864 bytes, and 4096 MiB gives 2 to the power of 32, which a 32-bit
                // product would turn into 0.
                const std::uint64_t imageBudget =
                    budgetMiB ? std::uint64_t{*budgetMiB} * 1048576 : kDefaultDecodedImageBudgetBytes;
                for (const std::string& path : installed->manifest().warmUp) {
                    // A stop request is honoured between two assets, not inside one, and leaves
                    // the state at Warming.
                    if (stop.stop_requested()) {
                        return;
                    }
                    // The read also stores the bytes, as the path is listed and if the budget
                    // allows. The bytes returned are used below either way, so a full cache does
                    // not stop the warm-up.
                    auto read = shared->read(installed, path);
                    if (!read) {
                        throw std::runtime_error(read.error().message);
                    }
                    const BundleContentDescriptor* descriptor = installed->content(path);
                    if (descriptor == nullptr) {
                        throw std::runtime_error("Warm-up asset is not in the installed manifest: " + path);
                    }
                    if (descriptor->role == BundleContentRole::image) {
                        // Decoding runs without the lock, which is taken only to store the result.
                        // An image that does not fit into the budget is dropped without an error,
                        // whereas one that cannot be decoded fails the warm-up.
                        auto decoded = image_loader::decodeImage(**read, imageBudget);
                        if (!decoded) {
                            throw std::runtime_error(decoded.error());
                        }
                        auto image = std::make_shared<const image_loader::DecodedImage>(std::move(*decoded));
                        const std::lock_guard lock(shared->mutex);
                        if (!shared->images.contains(path) &&
                            shared->bytesHeld + image->pixels.size() <= shared->byteBudget) {
                            shared->bytesHeld += image->pixels.size();
                            shared->images[path] = std::move(image);
                        }
                    }
                    if (const auto found = map.find(path); found != map.end()) {
                        ExecutableModuleProvider& provider = *providers[found->second];
                        // Preparing ahead is optional for a provider, and one that prepares may
                        // still return nothing. An artifact is stored with the provider's index,
                        // by which contributeResources() counts it later.
                        if (provider.prepares()) {
                            if (auto artifact = provider.prepare(*descriptor, **read)) {
                                const std::lock_guard lock(shared->mutex);
                                shared->executableModules[path] = {found->second, std::move(artifact)};
                            }
                        }
                    }
                }
                // Reached only after the whole list has gone through; prepared() waits for this
                // state.
                const std::lock_guard lock(shared->mutex);
                shared->stateValue = PreparedAssets::Ready;
            } catch (const std::exception& error) {
                fail(error.what());
            } catch (...) {
                fail("Declared bundle warm-up failed");
            }
        });
    } catch (const std::exception& error) {
        fail(error.what());
    } catch (...) {
        fail("Warm-up thread could not be started");
    }
    return {};
}

// Builds the answer afresh from the bootstrap and the assets on each call. When both the scripts
// and the warm-up have failed, the script failure is the one reported.
GuestPreparationStatus JsRuntimeGuestRealmProvider::Impl::status() const {
    GuestPreparationStatus status;
    status.readyMilestone = "source-ready";
    status.readyMetricKey = "sourceReadyElapsedMs";
    const GuestBundleBootstrap::State bootstrapState =
        bootstrap ? bootstrap->state() : GuestBundleBootstrap::Idle;
    status.scriptReady = bootstrapState == GuestBundleBootstrap::Ready;
    if (bootstrapState == GuestBundleBootstrap::Ready) {
        status.bootstrapMode = "source-ready";
    } else if (bootstrapState == GuestBundleBootstrap::Preparing) {
        status.bootstrapMode = "compile-scheduled";
    }
    const PreparedAssets::State warm = assets->state();
    status.warmUpReady = warm == PreparedAssets::Ready;
    if (preparationFailure) {
        status.failure = VadiDadiFailure{VadiDadiFailureStage::Preparation, *preparationFailure, {}, {}, {}};
    } else if (warm == PreparedAssets::Failed) {
        status.failure = VadiDadiFailure{VadiDadiFailureStage::WarmUp, assets->failureMessage(), {}, {}, {}};
    }
    return status;
}

// Connects the page's local and session storage to text the provider keeps. The record is opened
// on first use and then reused, so a restarted realm begins with what the one before it left.
void JsRuntimeGuestRealmProvider::Impl::installWebStorage() {
    if (!webStorage) {
        const GuestRealmProviderOptions& o = options.guestOptions;
        std::filesystem::path directory = o.webStorageDirectory;
        // A directory named by the host wins. Otherwise a folder below the general storage
        // directory is used, and with neither set the path stays empty.
        if (directory.empty() && !o.storageDirectory.empty()) {
            directory = o.storageDirectory / "web-storage" / "default";
        }
        auto record = std::make_shared<WebStorageRecord>();
        record->persistence = WebStoragePersistence::openKeepingBadSaves(directory);
        webStorage = std::move(record);
    }
    js_runtime::Realm& r = *realm;
    // This global is a bridge for the installation only. It is deleted at the end of this
    // function, before the game's entry is played, so game script does not find it.
    const js_runtime::ValueHandle api = r.global("__domCoreWebStorage");
    const js_runtime::ValueHandle connect = r.property(api, "connect");
    // Both callbacks hold the record weakly, so a function that script keeps does not extend its
    // life. Once the record is gone, the text is still checked and then dropped.
    const std::weak_ptr<WebStorageRecord> weak = webStorage;
    const auto text = [](const js_runtime::CallFrame& frame) {
        // Anything but a string raises a TypeError in the calling script and is not converted, so
        // a wrong call cannot replace the stored text.
        if (frame.size() < 1 || frame.argument(0).kind() != js_runtime::ValueKind::String) {
            throw js_runtime::NativeError(js_runtime::NativeErrorKind::TypeError,
                                          "Storage text must be a string");
        }
        return frame.argument(0).toString();
    };
    const js_runtime::ValueHandle localChanged =
        r.createFunction("storageChanged", 1, [weak, text](const js_runtime::CallFrame& frame) {
            std::string value = text(frame);
            if (const auto record = weak.lock()) {
                record->persistence->update(std::move(value));
            }
            return js_runtime::NativeValue();
        });
    const js_runtime::ValueHandle sessionChanged =
        r.createFunction("sessionStorageChanged", 1, [weak, text](const js_runtime::CallFrame& frame) {
            std::string value = text(frame);
            if (const auto record = weak.lock()) {
                record->sessionText = std::move(value);
            }
            return js_runtime::NativeValue();
        });
    // For each storage connect() takes the stored text followed by its change callback, local
    // storage first and session storage second.
    const std::array<js_runtime::NativeValue, 4> arguments{
        js_runtime::NativeValue(webStorage->persistence->snapshot()), js_runtime::NativeValue(localChanged),
        js_runtime::NativeValue(webStorage->sessionText), js_runtime::NativeValue(sessionChanged)};
    const js_runtime::ValueHandle accepted = r.callWithThis(connect, api, arguments);
    // The script side decides whether the stored text is usable. A refusal is logged and the
    // persistence reset, and the page starts without its old entries instead of failing.
    if (!r.toBoolean(accepted)) {
        spdlog::warn("localStorage starts empty | invalid storage snapshot");
        webStorage->persistence->resetKeepingRefused();
    }
    (void)r.evaluate("delete globalThis.__domCoreWebStorage", "storage-install.js");
}

// Called when the entry counts as started, either straight after its evaluation or when its
// startup promise resolves. The delay of the layout snapshot is counted from the time stored here.
void JsRuntimeGuestRealmProvider::Impl::settleStartup() {
    startupSettled = true;
    startupSettledAt = std::chrono::steady_clock::now();
    if (frozenClockAdvance && !frozenClockApplied && frozenClock) {
        // With an advance of 500 the realm's clock jumps to half a second after this moment and
        // then stands still. The applied flag keeps a second call from moving it again.
        frozenClockApplied = true;
        frozenClock->frozenAt =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(*frozenClockAdvance);
        frozenClock->frozen.store(true, std::memory_order_release);
    }
    // Called without a test for an empty function, unlike the other hooks, so the host has to
    // supply this one before it evaluates the entry.
    hooks.onStartupSettled();
}

void JsRuntimeGuestRealmProvider::Impl::signalFirstPresentable() {
    if (frame.firstPresentableSignalled) {
        return;
    }
    frame.firstPresentableSignalled = true;
    if (hooks.onFirstPresentable) {
        hooks.onFirstPresentable();
    }
}

JsRuntimeGuestRealmProvider::JsRuntimeGuestRealmProvider(rhi::GpuHost& gpuHost, rhi::RenderDevice& device,
                                                         dom_compositor::DomCompositor& compositor,
                                                         std::shared_ptr<const InstalledBundle> bundle,
                                                         JsRuntimeGuestRealmProviderOptions options)
    : impl_(std::make_unique<Impl>(gpuHost, device, compositor, std::move(bundle), std::move(options))) {
    Impl& h = *impl_;
    // Comes first, so an unusable bundle or provider list throws before a script runtime has been
    // made.
    h.validateExecutableModuleProviders();
    const JsRuntimeGuestRealmProviderFactoryOptions& f = h.options.factoryOptions;
    js_runtime::JsRuntimeOptions runtimeOptions;
    // The epoch is filled in only when the diagnostic names the live realm. A report from an
    // earlier realm, or one without a realm id, goes out without an epoch and cannot be taken for
    // one of the current game.
    runtimeOptions.diagnosticSink = [impl = impl_.get(), sink = h.options.guestOptions.onGuestDiagnostic](
                                        const js_runtime::Diagnostic& diagnostic) {
        if (!sink) {
            return;
        }
        GuestDiagnostic record = guestDiagnostic(diagnostic);
        record.epoch.reset();
        {
            const std::lock_guard lock(impl->liveMutex);
            if (impl->liveGeneration && diagnostic.realmId &&
                *diagnostic.realmId == impl->liveGeneration->realmId) {
                record.epoch =
                    GuestRealmEpoch{impl->liveGeneration->realmId, impl->liveGeneration->generation};
            }
        }
        // Called after liveMutex has been released, so a sink that calls back into the provider
        // does not run into that lock.
        sink(record);
    };
    if (!f.scriptCacheRoot.empty()) {
        runtimeOptions.scriptCache = js_runtime::makeGameRealmScriptCacheOptions(
            f.scriptCacheRoot, f.engineBuildIdentity, f.scriptCacheProfile, f.cacheMissPolicy);
        runtimeOptions.scriptCache->shippedCodeCache = f.shippedScriptCodeCache;
    }
    h.runtime = std::make_unique<js_runtime::JsRuntime>(std::move(runtimeOptions));
    h.canvasEnvironment = canvas2dGpuEnvironment(gpuHost.adapterCapabilities().vendorID);
    h.layoutMemoDisabled = layoutMemoDisabledByEnvironment();
    // Normalised once and written back, because both the document URL and the fetch module's
    // location search are taken from this field.
    h.options.guestOptions.guestLocationSearch =
        bundle_loader::normalizeGuestLocationSearch(h.options.guestOptions.guestLocationSearch);
    h.documentUrl = h.bundle->baseUrl() + h.options.guestOptions.guestLocationSearch;
    h.realmName = "game:" + h.bundle->manifest().id;
    h.plan = realmProfilePlanFor(h.bundle->manifest().capabilityProfile);
    // The context carries a plain pointer to the runtime, so the runtime has to exist before the
    // bootstrap and outlive it.
    const GuestBundleBootstrapContext context{h.runtime.get(), h.bundle, h.assets, f.bootstrapAbiFingerprint,
                                              f.scriptPreparationFlags};
    h.bootstrap = f.bundleBootstrap ? f.bundleBootstrap(context) : makeBundleLoaderBootstrap(context);
    if (!h.bootstrap) {
        throw std::invalid_argument("Bundle bootstrap factory returned no bootstrap");
    }
    h.registerHostModules();
}

JsRuntimeGuestRealmProvider::~JsRuntimeGuestRealmProvider() {
    // The realm goes before the warm-up thread is joined and before the runtime that made it; the
    // services bound over its DOM state go before the realm.
    impl_->releaseRealmServices();
    impl_->realm.reset();
    impl_->warmUp = os::StackThread();
}

// Turns a call from the wrong thread into an immediate logic_error, where otherwise two threads
// could work on the same realm.
void JsRuntimeGuestRealmProvider::requireOwnerThread() const {
    if (std::this_thread::get_id() != impl_->owner) {
        throw std::logic_error("VadiDadi operation must run on its owner thread");
    }
}

const std::shared_ptr<PreparedAssets>& JsRuntimeGuestRealmProvider::preparedAssets() const {
    return impl_->assets;
}
js_runtime::Realm* JsRuntimeGuestRealmProvider::realm() const {
    return impl_->realm.get();
}

GuestPreparationStatus JsRuntimeGuestRealmProvider::startPreparation() {
    requireOwnerThread();
    Impl& h = *impl_;
    // Checked before anything starts, so neither the warm-up thread nor the script preparation
    // runs for a bundle with an executable asset nobody can load.
    if (!h.unclaimedExecutable.empty()) {
        h.preparationFailure = h.unclaimedExecutable;
        return h.status();
    }
    if (h.shutDown) {
        throw std::logic_error("Guest realm provider is shut down");
    }
    // From here until shutdown() contributeResources() lists the module providers.
    h.preparationStarted = true;
    // The system audio device's one-time costs go with the rest of the preparation, before the
    // game's script can make a context.
    if (!h.options.guestOptions.audioBackendFactory) {
        audio::web::prepareDeviceAudio();
    }
    // Started before the bootstrap, so the cacheable paths are already registered when the scripts
    // are read; an entry-script bootstrap reads them inside start().
    h.warmUp = detail::startWarmUp(h.bundle, h.assets, h.options.factoryOptions.executableModuleProviders,
                                   h.executableAssets);
    auto started = h.bootstrap->start();
    if (!started) {
        h.preparationFailure = started.error();
        return h.status();
    }
    // A first poll in the same call lets a bundle that needs no waiting be ready without another
    // host tick.
    return pollPreparation();
}

GuestPreparationStatus JsRuntimeGuestRealmProvider::pollPreparation() {
    requireOwnerThread();
    Impl& h = *impl_;
    // A failed warm-up stands: the scripts are not polled further.
    if (h.assets->state() == PreparedAssets::Failed) {
        return h.status();
    }
    // An error is kept in preparationFailure, so later polls report it again without asking the
    // bootstrap. An idle or ready bootstrap is not polled.
    if (!h.preparationFailure && h.bootstrap && h.bootstrap->state() == GuestBundleBootstrap::Preparing) {
        if (auto polled = h.bootstrap->poll(); !polled) {
            h.preparationFailure = polled.error();
        }
    }
    return h.status();
}

// Scripts and warm-up have to be ready together. A failed warm-up never reaches Ready, so it keeps
// this false without a test of its own.
bool JsRuntimeGuestRealmProvider::prepared() const {
    const Impl& h = *impl_;
    return !h.preparationFailure && h.bootstrap && h.assets->state() == PreparedAssets::Ready &&
           h.bootstrap->state() == GuestBundleBootstrap::Ready;
}

// Builds the one live realm and the services that hang on it, but does not evaluate the entry. A
// live realm has to be torn down first, and after shutdown() no realm can be made.
void JsRuntimeGuestRealmProvider::createRealm(const dom_core::ViewportState& viewport) {
    requireOwnerThread();
    Impl& h = *impl_;
    if (h.realm || h.shutDown) {
        throw std::logic_error(h.realm ? "Guest realm is already live" : "Guest realm provider is shut down");
    }
    h.reloadRequested = false;
    // A fresh state drops the input, the canvas frames and the frame numbering of the realm
    // before. The log pointer is part of that state and has to be set again.
    h.frame = HostClockedGuestFrameState{};
    h.frame.gpuTimerLog = &h.gpuTimerLog;
    h.lastList.reset();
    const GuestRealmProviderOptions& guest = h.options.guestOptions;
    // When the host supports none of the three, the realm gets no control and paused() is false
    // for as long as it lives.
    if (guest.sessionPauseSupported || guest.systemSuspensionSupported || guest.graphicsRecovery) {
        h.frame.control = std::make_shared<js_runtime::SessionExecutionControl>();
    }
    // A session pause is not carried over to a new realm. A system suspension is, at the end of
    // this function.
    h.sessionPauseRequested = false;
    h.frozenClock = std::make_shared<FrozenClock>();
    js_runtime::RealmOptions options = realmOptionsFromSettings(
        h.options.guestOptions.guestSettings, h.realmName, h.bundle->manifest().webAssembly);
    options.animationFrames = true;
    // The closure owns this FrozenClock, and the next realm gets another, so thawing or freezing
    // one realm's time leaves the other's alone.
    options.clock = [clock = h.frozenClock] {
        return clock->frozen.load(std::memory_order_acquire) ? clock->frozenAt
                                                             : std::chrono::steady_clock::now();
    };
    options.sessionExecutionControl = h.frame.control;
    try {
        h.realm = h.runtime->createRealm(std::move(options));
        // Slots are looked up by module name once and then used to fetch the module's state. An
        // empty slot switches the matching parts of the frame off.
        h.webGpuSlot = h.realm->hostModuleStateSlot("webgpu");
        h.webGlSlot.reset();
        if (Config::instance().webgl2) {
            h.webGlSlot = h.realm->hostModuleStateSlot("webgl");
        }
        // The WebGL module may be installed only on its first use, so its canvas images are
        // attached from this observer as well as at creation. An exception is logged here and does
        // not reach the code that caused the installation.
        h.realm->setHostModuleInstallObserver([&h](std::string_view module) {
            if (module != "webgl") {
                return;
            }
            try {
                h.attachWebGlCanvasImages();
            } catch (const std::exception& error) {
                spdlog::warn("webgl | canvas images could not be attached | reason={}", error.what());
            }
        });
        h.webAudioSlot = h.realm->hostModuleStateSlot("web-audio");
        h.domSlot = h.realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName);
        if (h.webGpuSlot) {
            h.colliderOverlay.bind(*h.realm, h.realm->hostModuleState<WebGpuHostModuleRealmState>(*h.webGpuSlot));
        }
    } catch (const js_runtime::JsException& error) {
        // The half-built realm is dropped, so the next attempt is not refused as already live. The
        // script error is passed on in the host's error type together with its category.
        h.realm.reset();
        throw GuestRealmProviderError(error.what(),
                                      std::string(guestDiagnosticCategory(error.diagnostic().phase)));
    }
    {
        const std::lock_guard lock(h.liveMutex);
        // From this point diagnostics that name this realm carry its epoch.
        h.liveGeneration = h.realm->generation();
    }
    {
        const std::lock_guard lock(h.admission->mutex);
        // Control and generation are replaced under one lock, so a device loss never sees the new
        // generation together with the old control.
        h.admission->control = h.frame.control;
        h.admission->generation = h.realm->generation();
    }
    h.viewport = viewport;
    // The DOM starts from the composition's viewport; the realm's own one replaces it at once.
    if (dom_core::DomCoreRealmState* dom = h.dom()) {
        // The viewport has to be delivered now. Had it only been queued, the entry could measure
        // the page with the wrong size, so any other answer is an error.
        if (dom->viewportPort().publishNow(viewport) != dom_core::HookDelivery::Delivered) {
            throw std::runtime_error("Game host could not publish its current viewport");
        }
    }
    h.bindRealmServices();
    h.attachWebGlCanvasImages();
    h.startupSettled = false;
    // Moves the revision so that hasHostPresentableChange() answers yes and the host drops the
    // picture of the earlier realm.
    ++h.listRevision;
    // The control is new and knows nothing of a suspension that began before it. Without this a
    // game restarted while the system is suspended would run.
    if (h.systemSuspended && h.frame.control) {
        h.frame.control->setPauseReason(h.frame.control->systemSuspended, true);
    }
}

void JsRuntimeGuestRealmProvider::Impl::installDiagnosticSerializer() {
    // The script takes its own references to JSON.stringify and String before the game runs, so a
    // game that replaces those globals does not change what diagnostics return.
    diagnosticSerializer = realm->evaluate(kDiagnosticSerializerScript, "tovarin://agent-eval");
}

void JsRuntimeGuestRealmProvider::Impl::installFrameStatsShim() {
    // Does nothing once it has succeeded. reportFrameStats() calls it again, so an attempt that
    // failed at the start gets another try with a later report.
    if (!frameStatsRequested() || !realm || frameStatsInstalled) {
        return;
    }
    try {
        frameStatsInstalled =
            realm->toString(realm->evaluate(kFrameStatsEnableScript, "game-frame-stats-enable.js")) == "installed";
    } catch (...) {
        frameStatsInstalled = false;
        spdlog::warn("frame stats could not be enabled: {}", exceptionText(std::current_exception()));
    }
}

void JsRuntimeGuestRealmProvider::Impl::installShadowAblation() {
    const char* value = ::os::readSwitch("TOVARIN_GAME_NO_SHADOWS");
    // Here only the exact text 0 counts as off, besides unset and empty, so 01 turns the ablation
    // on although switchOn() would read it as off.
    if (value == nullptr || value[0] == '\0' || std::string_view(value) == "0" || !realm) {
        return;
    }
    try {
        (void)realm->evaluate(kShadowAblationScript, "game-shadow-ablation.js");
    } catch (...) {
        spdlog::warn("shadow ablation could not be enabled: {}", exceptionText(std::current_exception()));
    }
}

void JsRuntimeGuestRealmProvider::Impl::configureBakeKeyProgramCache() {
    const char* value = ::os::readSwitch("TOVARIN_THREE_BAKE_KEY_CACHE");
    // The test runs the other way round from the switches above, because the script turns a
    // behaviour off. It runs when the switch is present and begins with 0 or is empty; an unset
    // switch leaves the page as it is.
    if (value == nullptr || (value[0] != '\0' && value[0] != '0') || !realm) {
        return;
    }
    try {
        (void)realm->evaluate(kBakeKeyScript, "three-bake-key-cache.js");
        spdlog::warn("three program cache fell back to the upstream render-object key");
    } catch (...) {
        spdlog::warn("bake-key program cache could not be disabled: {}", exceptionText(std::current_exception()));
    }
}

void JsRuntimeGuestRealmProvider::Impl::enableGamePlanRecorder() {
    const std::string_view corpus = gamePlanCorpusPath();
    if (corpus.empty() || !realm) {
        return;
    }
    try {
        (void)realm->evaluate(kPlanRecordScript, "game-plan-record.js");
        spdlog::info("game plan recorder enabled | corpus={}", corpus);
    } catch (...) {
        spdlog::warn("game plan recorder could not be enabled: {}", exceptionText(std::current_exception()));
    }
}

void JsRuntimeGuestRealmProvider::Impl::reportFrameStats() {
    if (!frameStatsRequested() || !realm) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // At most one report in 5000 ms. The armed flag lets the first call through, since the stored
    // time has no meaning before it.
    if (frameStatsReportArmed && now - frameStatsLastReport < std::chrono::milliseconds(5000)) {
        return;
    }
    frameStatsReportArmed = true;
    frameStatsLastReport = now;
    try {
        installFrameStatsShim();
        spdlog::info("three frame stats | {}", realm->toString(realm->evaluate(kFrameStatsScript, "game-frame-stats.js")));
    } catch (...) {
        spdlog::warn("frame stats probe failed: {}", exceptionText(std::current_exception()));
    }
}

void JsRuntimeGuestRealmProvider::Impl::writeGamePlanCorpusDump() {
    const std::string_view corpus = gamePlanCorpusPath();
    if (corpus.empty() || planCorpusDumped || !realm) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Asks at most twice a second while the script answers wait. Because the script itself demands
    // more than 8000 ms without a new build, the file appears some time after recording has
    // quietened down.
    if (planCorpusTryArmed && now - planCorpusLastTry < std::chrono::milliseconds(500)) {
        return;
    }
    planCorpusTryArmed = true;
    planCorpusLastTry = now;
    try {
        const std::string text = realm->toString(realm->evaluate(kPlanCorpusScript, "game-plan-corpus.js"));
        if (text == "wait") {
            return;
        }
        std::ofstream out(std::filesystem::path(std::string(corpus)), std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        // Set before the stream is tested, and in the catch block too, so one attempt is made
        // whether or not the file could be written.
        planCorpusDumped = true;
        if (out) {
            spdlog::info("game plan corpus written | path={} bytes={}", corpus, text.size());
        } else {
            spdlog::warn("game plan corpus not writable | path={}", corpus);
        }
    } catch (...) {
        planCorpusDumped = true;
        spdlog::warn("game plan corpus dump failed: {}", exceptionText(std::current_exception()));
    }
}

// Decides whether the current display-list build should also write the layout snapshot. Without a
// trigger file the delay runs from settled startup, and with one from the moment the file is first
// seen: a delay of 250 and a file found at 10.0 s make the snapshot due at 10.25 s.
bool JsRuntimeGuestRealmProvider::Impl::layoutDebugDumpDue() {
    if (!startupSettled || layoutDumpDone) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::milliseconds delay(layoutDumpDelayMs);
    if (!layoutDumpTrigger) {
        return now - startupSettledAt >= delay;
    }
    // The file system is asked at most ten times a second and not on each build. Once the file has
    // been seen it is not looked for again, so deleting it does not cancel the snapshot.
    if (!layoutDumpTriggered && (!layoutDumpPolled || now - layoutDumpLastPoll >= std::chrono::milliseconds(100))) {
        layoutDumpPolled = true;
        layoutDumpLastPoll = now;
        std::error_code error;
        // The overload with an error code keeps a path that cannot be examined from throwing; it
        // counts as not there yet.
        if (std::filesystem::exists(*layoutDumpTrigger, error)) {
            layoutDumpTriggered = true;
            layoutDumpTriggeredAt = now;
            spdlog::info("DOM layout snapshot triggered | delayMs={}", layoutDumpDelayMs);
        }
    }
    return layoutDumpTriggered && now - layoutDumpTriggeredAt >= delay;
}

bool JsRuntimeGuestRealmProvider::Impl::layoutDumpArmed() const {
    if (!startupSettled || layoutDumpDone) {
        return false;
    }
    // True while a snapshot is still expected, which makes hasHostPresentableChange() ask for
    // frames even in a still scene. With neither a delay nor a trigger, the next ordinary build
    // writes the snapshot and nothing has to be armed.
    return layoutDumpDelayMs >= 1 || layoutDumpTrigger.has_value();
}

void JsRuntimeGuestRealmProvider::runFrameDiagnosticProbe() {
    requireOwnerThread();
    Impl& h = *impl_;
    // The probe evaluates script, so it is skipped while the session is paused.
    if (h.paused() || !guestProbeRequested() || !h.realm) {
        return;
    }
    try {
        spdlog::info("diag guest | {}", h.realm->toString(h.realm->evaluate(kGuestProbeScript, "game-host-diag.js")));
    } catch (...) {
        spdlog::warn("diag guest probe failed: {}", exceptionText(std::current_exception()));
    }
}

// Runs the game's entry in a realm made by createRealm(). Storage, the console surface and the
// diagnostics go in first, then the entry is played. Startup settles at once or with the promise
// the entry returns, as the bundle's profile demands.
void JsRuntimeGuestRealmProvider::evaluateEntry(GuestStartupHooks hooks) {
    requireOwnerThread();
    Impl& h = *impl_;
    if (!h.realm) {
        throw std::logic_error("Guest entry needs a live realm");
    }
    h.hooks = std::move(hooks);
    h.startupSettled = false;
    h.frozenClockAdvance = detail::frozenClockAdvanceMs(::os::readSwitch("TOVARIN_FROZEN_CLOCK_ADVANCE_MS"));
    h.layoutDumpDelayMs = detail::layoutDumpDelayMs(::os::readSwitch("TOVARIN_DOM_LAYOUT_DUMP_DELAY_MS"));
    const char* trigger = ::os::readSwitch("TOVARIN_DOM_LAYOUT_DUMP_TRIGGER");
    h.layoutDumpTrigger = trigger != nullptr && trigger[0] != '\0' ? std::optional<std::filesystem::path>(trigger)
                                                                   : std::nullopt;
    // These marks start again for each entry, so a restarted game gets its own layout snapshot and
    // its own chance to freeze the clock.
    h.layoutDumpDone = false;
    h.layoutDumpTriggered = false;
    h.layoutDumpPolled = false;
    h.frozenClockApplied = false;
    // Time runs normally while the entry starts up; settleStartup() stops it again if an advance
    // was asked for.
    h.frozenClock->frozen = false;
    h.frame.firstPresentableSignalled = false;
    h.frame.firstPresentable = [impl = impl_.get()] { impl->signalFirstPresentable(); };
    js_runtime::ValueHandle value;
    try {
        // Set-up and entry share this try block, so a script error in one of the set-up scripts
        // reaches the host in the same form as one in the game itself.
        h.installWebStorage();
        installNativeConsoleSurface(*h.realm, h.options.guestOptions, h.recoveryOwner, false,
                                    &h.glyphSurface);
        h.installDiagnosticSerializer();
        // The optional switches below plant globals that page code looks for, so they have to be
        // in place before the entry is played.
        h.installFrameStatsShim();
        h.installShadowAblation();
        h.configureBakeKeyProgramCache();
        h.enableGamePlanRecorder();
        // Everything the platform gives the page is installed: its interfaces' instances stay
        // out of clones from here on, as a browser's platform objects do.
        (void)h.realm->markPlatformInterfaces();
        if (h.hooks.onEntryStarting) {
            h.hooks.onEntryStarting();
        }
        value = h.bootstrap->play(*h.realm);
    } catch (const js_runtime::JsException& error) {
        throw GuestRealmProviderError(error.what(),
                                      std::string(guestDiagnosticCategory(error.diagnostic().phase)));
    }
    // A profile without a startup promise counts as started once the entry has been evaluated, and
    // the value of the entry is then ignored.
    if (!h.plan.usesStartupPromise) {
        h.settleStartup();
        return;
    }
    // Kept so that a promise which settles after a restart cannot settle the next realm's startup:
    // current() is false once the realm is gone or has been replaced.
    const js_runtime::RealmGeneration generation = h.realm->generation();
    Impl* impl = impl_.get();
    const auto current = [impl, generation] {
        return impl->realm && impl->realm->generation() == generation;
    };
    const bool observed = h.realm->observePromise(
        value,
        [impl, current] {
            if (current()) {
                impl->settleStartup();
            }
        },
        [impl, current](std::string reason) {
            if (current() && impl->hooks.onStartupFailed) {
                impl->hooks.onStartupFailed(std::move(reason));
            }
        });
    // An entry that gave no promise breaks its profile's contract. Throwing tells the host at
    // once, since without a promise to observe the startup would never settle.
    if (!observed) {
        throw std::runtime_error(
            "Game bundle uses a startup-promise profile but its entry did not evaluate to a "
            "startup promise; rebuild it so main.js evaluates to the startup promise");
    }
}

std::optional<VadiDadiFailure> JsRuntimeGuestRealmProvider::takePendingFailure() {
    // Frame failures travel in the result of runHostClockedGuestFrame(), so none are queued here.
    return std::nullopt;
}

bool JsRuntimeGuestRealmProvider::takeReloadRequest() {
    // Reading and clearing are one atomic step, so a request that arrives meanwhile is neither
    // lost nor reported twice.
    return impl_->reloadRequested.exchange(false);
}

// Takes the realm down in a fixed order: lift the pause, tell the page that it is hidden, let its
// last work run, save storage, terminate, and release what was built over the realm. It also works
// without a live realm, and beforeTermination and completed run in that case too.
void JsRuntimeGuestRealmProvider::teardownRealm(GuestTeardownCause cause,
                                                std::function<void()> beforeTermination,
                                                std::function<void()> completed) {
    Impl& h = *impl_;
    // Steps that may throw go through this guard. A failure is logged and the next step still
    // runs, so one bad handler cannot leave the realm half taken down.
    const auto guarded = [](const auto& step) {
        try {
            step();
        } catch (const std::exception& error) {
            spdlog::warn("guest realm teardown | step failed | reason={}", error.what());
        } catch (...) {
            spdlog::warn("guest realm teardown | step failed");
        }
    };
    // Texture sources the guest still pins get 100 ms to retire before the realm goes.
    if (h.realm && h.webGpuSlot) {
        guarded([&] {
            h.realm->hostModuleState<WebGpuHostModuleRealmState>(*h.webGpuSlot).session().retireImagePins(100'000'000);
        });
    }
    // A paused session enters no script, so all three reasons are lifted here; otherwise the page
    // could not handle being hidden and the last drain would have no effect.
    if (h.frame.control) {
        guarded([&] {
            h.frame.control->setPauseReason(h.frame.control->sessionPaused, false);
            h.frame.control->setPauseReason(h.frame.control->systemSuspended, false);
            h.frame.control->setPauseReason(h.frame.control->graphicsRecovery, false);
        });
    }
    {
        // Detached before the page's last script runs, so a device loss reported during the
        // teardown cannot pause the realm again.
        const std::lock_guard lock(h.admission->mutex);
        h.admission->control.reset();
        h.admission->generation = {};
    }
    ++h.recoveryOwner->serial;
    h.recoveryOwner->clear();
    h.glyphSurface.release();
    h.frame.firstPresentableSignalled = false;
    // Input and a finished presentation of this realm are thrown away, so neither reaches the next
    // one.
    h.frame.pendingInput.clear();
    h.frame.latestPresentation.reset();
    h.startupSettled = false;
    h.idleCollectionWanted.reset();
    if (h.realm) {
        js_runtime::Realm& r = *h.realm;
        // The handlers that run while the page hides get the realm's own timeout back, not the
        // running game's.
        if (const std::int64_t watchdog = h.options.guestOptions.guestSettings[4]; watchdog > 0) {
            // Setting 4 is the watchdog time realmOptionsFromSettings() used when the realm was
            // made. If it is zero or less, the timeout in force is left as it is.
            guarded([&] { setExecutionTimeout(std::chrono::milliseconds(watchdog)); });
        }
        // The page hides before the realm goes: a hidden viewport, pagehide, then whatever that
        // queued, and last the pointer lock and other interactive state are let go.
        dom_core::DomCoreRealmState* dom = h.dom();
        if (dom != nullptr) {
            // A copy is altered, so h.viewport keeps the host's real viewport with its own
            // visibility.
            dom_core::ViewportState hidden = h.viewport;
            hidden.visibility = dom_core::ViewportVisibility::Hidden;
            guarded([&] { (void)dom->viewportPort().publishNow(hidden); });
            guarded([&] { (void)dom->lifecyclePort().dispatchPageHide(); });
        }
        // The mailbox is drained before the microtasks, so promise callbacks left behind by the
        // tasks just delivered run while the realm still exists.
        guarded([&] { (void)r.drainMailbox(); });
        guarded([&] { r.drainMicrotasks(); });
        if (dom != nullptr) {
            guarded([&] { (void)dom->lifecyclePort().releaseInteractiveState(); });
        }
        guarded([&] { beforeTermination(); });
        // Comes after the page's last script and the host's callback, so something a game stores
        // while being hidden still reaches the file.
        if (h.webStorage) {
            guarded([&] { h.webStorage->persistence->flush(); });
        }
        const std::string message(cause.message), code(cause.code), origin(cause.origin);
        // Severity is clamped to the enum value 3, so a cause of kind 5 is passed on as 3 instead
        // of a value cast from outside that range.
        js_runtime::RealmTerminationCause termination{
            message, code, origin, static_cast<js_runtime::DiagnosticSeverity>(std::min<int>(cause.kind, 3))};
        guarded([&] { r.requestTermination(termination); });
        // The hooks go before the realm is destroyed, so nothing that happens during its
        // destruction calls back into the host through them.
        h.hooks = {};
        h.frame.firstPresentable = {};
        {
            const std::lock_guard lock(h.liveMutex);
            // Diagnostics raised while the realm is being destroyed go out without an epoch from
            // here on.
            h.liveGeneration.reset();
        }
        // The overlay, the slots and the services all refer to state inside the realm, so they are
        // let go before it is destroyed.
        h.colliderOverlay.unbind();
        h.webGpuSlot.reset();
        h.webGlSlot.reset();
        h.webAudioSlot.reset();
        h.releaseRealmServices();
        guarded([&] { h.realm.reset(); });
        h.realm.reset();
    } else {
        h.releaseRealmServices();
        h.hooks = {};
        guarded([&] { beforeTermination(); });
    }
    // Runs last on both paths, so the host finds no live realm any more when it is told.
    guarded([&] { completed(); });
}

// Ends the provider for good. Later calls return at once, and createRealm() refuses from then on.
void JsRuntimeGuestRealmProvider::shutdown() {
    Impl& h = *impl_;
    if (h.shutDown) {
        return;
    }
    // The warm-up thread borrows the module providers and writes into the assets, so it has to end
    // before either is cleared.
    h.warmUp = os::StackThread();
    {
        const std::lock_guard lock(h.assets->mutex);
        h.assets->bytes.clear();
        h.assets->executableModules.clear();
        h.assets->images.clear();
        // Set back together with the containers it accounts for, since it covers file bytes and
        // decoded images alike.
        h.assets->bytesHeld = 0;
    }
    h.releaseRealmServices();
    h.realm.reset();
    h.bootstrap.reset();
    // providerIdentities keeps its entries while this list becomes empty, so code that indexes
    // both has to test shutDown first.
    h.options.factoryOptions.executableModuleProviders.clear();
    h.shutDown = true;
}

namespace {
// Run by the realm between its tasks, never inside script; a closed port drops it unrun. A page
// still busy then gets it again in a later drain, a few times, before this quiet spell gives up.
struct IdleCollectionTask {
    // Expires when a teardown resets the provider's holder; a task still waiting in the queue then
    // does nothing.
    std::weak_ptr<const bool> wanted;
    std::shared_ptr<const bool>* slot; // the provider's; alive while `wanted` is
    // The first run carries 8 and each deferral one less, so a page that stays busy is asked nine
    // times before the collection is given up.
    int attemptsLeft = 8;

    void operator()(js_runtime::Realm& realm) const {
        if (wanted.expired()) {
            return;
        }
        // A page that asked for a frame or has work queued is not idle.
        if (realm.hasAnimationFrameCallbacks() || realm.hasReadyNativeCompletions()) {
            // While the task waits for another turn the holder stays set, which keeps
            // collectIdleScriptHeap() from queuing a second one. If deferring is refused, or no
            // attempts are left, the holder is released below.
            if (attemptsLeft > 0 && realm.completionPort().postDeferred(
                                        realm.generation(), IdleCollectionTask{wanted, slot, attemptsLeft - 1}) ==
                                        js_runtime::CompletionPostOutcome::Posted) {
                return;
            }
            slot->reset();
            spdlog::info("Idle script heap collection skipped: the page stayed busy");
            return;
        }
        // Released before the collection and not after it, so another one can be asked for later
        // even if this one throws.
        slot->reset();
        const auto from = std::chrono::steady_clock::now();
        const js_runtime::IdleCollection collection = realm.collectGarbageWhileIdle();
        spdlog::info("Idle script heap collected | usedBytes={}->{} | ms={:.1f}", collection.usedBytesBefore,
                     collection.usedBytesAfter,
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count());
    }
};
} // namespace

void JsRuntimeGuestRealmProvider::collectIdleScriptHeap() {
    requireOwnerThread();
    Impl& h = *impl_;
    // A set holder means that a task is already waiting, so repeated calls during one quiet spell
    // do not pile up. A paused session is left alone.
    if (!h.realm || h.paused() || h.idleCollectionWanted) {
        return;
    }
    auto wanted = std::make_shared<const bool>(true);
    if (h.realm->completionPort().post(h.realm->generation(), IdleCollectionTask{wanted, &h.idleCollectionWanted}) ==
        js_runtime::CompletionPostOutcome::Posted) {
        // Stored only when the post was accepted. After a refusal the holder stays empty and the
        // next call may try again.
        h.idleCollectionWanted = std::move(wanted);
    }
}

bool JsRuntimeGuestRealmProvider::realmLive() const {
    return impl_->realm != nullptr;
}

js_runtime::RealmTerminationPort JsRuntimeGuestRealmProvider::terminationPort() const {
    // Without a realm the caller still gets a port object, default-made and tied to no realm.
    return impl_->realm ? impl_->realm->terminationPort() : js_runtime::RealmTerminationPort{};
}

std::optional<GuestRealmEpoch> JsRuntimeGuestRealmProvider::epoch() const {
    if (!impl_->realm) {
        return std::nullopt;
    }
    const js_runtime::RealmGeneration g = impl_->realm->generation();
    return GuestRealmEpoch{g.realmId, g.generation};
}

bool JsRuntimeGuestRealmProvider::supportsSessionPause() const {
    return impl_->options.guestOptions.sessionPauseSupported;
}

// False means that the host does not support pausing and that nothing has changed. True means only
// that the wish was recorded; whether the realm has come to rest is for sessionPauseState() to
// tell.
bool JsRuntimeGuestRealmProvider::requestSessionPause(bool paused) {
    requireOwnerThread();
    Impl& h = *impl_;
    if (!supportsSessionPause()) {
        return false;
    }
    h.sessionPauseRequested = paused;
    if (h.frame.control) {
        h.frame.control->setPauseReason(h.frame.control->sessionPaused, paused);
    }
    // Lifting this reason does not resume a session that is still held for another one, and
    // flushPendingHostChanges() checks for that itself.
    if (!paused) {
        flushPendingHostChanges();
    }
    return true;
}

os::Expected<void, std::string> JsRuntimeGuestRealmProvider::setSystemSuspended(bool suspended) {
    requireOwnerThread();
    Impl& h = *impl_;
    // Kept in Impl as well as in the control, so a suspension that begins while no realm is live
    // still reaches the next one.
    h.systemSuspended = suspended;
    if (h.frame.control) {
        h.frame.control->setPauseReason(h.frame.control->systemSuspended, suspended);
    }
    if (!suspended) {
        flushPendingHostChanges();
    }
    return {};
}

// Replays what arrived during a pause, and does nothing while any pause reason remains. Each mark
// is cleared by an exchange before its call, so a call that finds the session paused again can set
// the mark anew without losing it.
void JsRuntimeGuestRealmProvider::flushPendingHostChanges() {
    Impl& h = *impl_;
    if (h.paused()) {
        return;
    }
    if (std::exchange(h.inputReleasePending, false)) {
        releaseInputOwnership();
    }
    if (std::exchange(h.viewportPending, false)) {
        // A copy is passed, because publishViewport() takes a reference and assigns to h.viewport
        // itself.
        publishViewport(dom_core::ViewportState(h.viewport));
    }
    if (const std::optional<bool> locked = std::exchange(h.pointerLockPending, std::nullopt)) {
        setPointerLocked(*locked);
    }
}

std::uint8_t JsRuntimeGuestRealmProvider::sessionPauseState() const {
    const Impl& h = *impl_;
    // The answer is 0 when no pause was asked for, 1 when it was asked for but the realm is not
    // yet quiescent, and 2 when it has come to rest. Without a control it stays at 1.
    if (!h.sessionPauseRequested) {
        return 0;
    }
    return h.frame.control && h.frame.control->quiescent() ? 2 : 1;
}

GuestFrameModel JsRuntimeGuestRealmProvider::frameModel() {
    return HostClockedFrameModel{*this, *this};
}

namespace {
// Holds the wording for one console function, so inspectScene() and gameDebug() can share
// askGuestConsole() and differ only in these texts.
struct GuestCallNames {
    std::string_view property;
    std::string_view notFunction;
    std::string_view wrongResult;
    std::string_view fallback;
};

// The text of a failure for a tool: a native exception's or script error's message, else nothing.
std::optional<std::string> failureMessage(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const js_runtime::JsException& error) {
        // An empty message falls through to nullopt, which lets the caller put its own fallback
        // text in its place.
        if (!error.diagnostic().message.empty()) {
            return error.diagnostic().message;
        }
    } catch (const std::exception& error) {
        if (error.what()[0] != '\0') {
            return std::string(error.what());
        }
    } catch (...) {
    }
    return std::nullopt;
}

// Calls one function of the guest's native console with the query text. A result with neither
// answer nor error means that there is no realm, no console or no such function. A paused session,
// a member that is not a function, an answer that is not a string and an exception each give an
// error text.
GuestInspectionResult askGuestConsole(js_runtime::Realm* realm, bool paused, std::string_view query,
                                      const GuestCallNames& names) {
    if (paused) {
        return {std::nullopt, std::string("Guest session is paused")};
    }
    if (realm == nullptr) {
        return {};
    }
    try {
        const js_runtime::ValueHandle console = realm->global("__tovarinNativeConsole");
        if (realm->kind(console) != js_runtime::ValueKind::Object) {
            return {};
        }
        const js_runtime::ValueHandle function = realm->property(console, names.property);
        const js_runtime::ValueKind kind = realm->kind(function);
        if (kind == js_runtime::ValueKind::Undefined || kind == js_runtime::ValueKind::Null) {
            return {};
        }
        if (kind != js_runtime::ValueKind::Function) {
            return {std::nullopt, std::string(names.notFunction)};
        }
        const js_runtime::NativeValue arguments[] = {js_runtime::NativeValue(query)};
        // The console object is passed as this, so the guest may write the function as an ordinary
        // method.
        const js_runtime::ValueHandle answer = realm->callWithThis(function, console, arguments);
        if (realm->kind(answer) != js_runtime::ValueKind::String) {
            return {std::nullopt, std::string(names.wrongResult)};
        }
        return {realm->toString(answer), std::nullopt};
    } catch (...) {
        return {std::nullopt, failureMessage(std::current_exception()).value_or(std::string(names.fallback))};
    }
}

// Script errors in evaluated expressions are filed under this name, and evaluateDiagnostic()
// returns it so that the host can withdraw them.
constexpr std::string_view kDiagnosticEvalSource = "tovarin://agent-eval";
} // namespace

std::string detail::jsStringLiteral(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Made unsigned for the comparison below; as a signed char, a UTF-8 byte above 127 would
        // be negative and be taken for a control character.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (byte < 32) {
                out += fmt::format("\\u{:04x}", byte);
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

void JsRuntimeGuestRealmProvider::inspectScene(std::string_view query,
                                               std::function<void(GuestInspectionResult)> done) {
    requireOwnerThread();
    // askGuestConsole() has its answer when it returns, so done runs inside this call and on the
    // owner thread.
    done(askGuestConsole(impl_->realm.get(), impl_->paused(), query,
                         {"inspectScene", "Guest scene inspector must be a function",
                          "Guest scene inspector must return a JSON string", "Guest scene inspection failed"}));
}

void JsRuntimeGuestRealmProvider::gameDebug(std::string_view query, std::function<void(GuestInspectionResult)> done) {
    requireOwnerThread();
    done(askGuestConsole(impl_->realm.get(), impl_->paused(), query,
                         {"gameDebugInvoke", "Guest game debug dispatcher must be a function",
                          "Guest game debug dispatcher must return a JSON string", "Guest game debug dispatch failed"}));
}

// Evaluates one expression for a tool and returns a JSON text. A wrapper script first puts the
// value or the thrown error into a holder object, then the serializer installed at startup turns
// the holder into text. A value JSON cannot express, such as a function, comes back with the
// outcome not-json and not as an error.
void JsRuntimeGuestRealmProvider::evaluateDiagnostic(std::string_view expression,
                                                     std::function<void(GuestDiagnosticEvaluation)> done) {
    requireOwnerThread();
    Impl& h = *impl_;
    GuestDiagnosticEvaluation result;
    if (h.paused()) {
        result.error = "Guest session is paused";
        done(std::move(result));
        return;
    }
    // Without a realm, or before evaluateEntry() has installed the serializer, the result goes
    // back with neither a value nor an error.
    if (!h.realm || !h.diagnosticSerializer) {
        done(std::move(result));
        return;
    }
    js_runtime::Realm& realm = *h.realm;
    try {
        js_runtime::ValueHandle holder;
        try {
            // The expression stands in parentheses, so {a: 1} is read as an object and not as a
            // block. The line break after it ends a trailing line comment, which would otherwise
            // swallow the rest of the wrapper.
            holder = realm.evaluate("(function() { \"use strict\"; try { return {threw: false, value: (" +
                                        std::string(expression) +
                                        "\n)}; } catch (error) { return {threw: true, error}; } })()",
                                    std::string(kDiagnosticEvalSource));
        } catch (const js_runtime::JsException& error) {
            // the request did not compile: its own diagnostic is withdrawn by the host
            holder = realm.createObject();
            // This holder has the shape the wrapper would have returned. With invalid set beside
            // threw, the serializer answers expression-invalid instead of expression-threw.
            realm.setProperty(holder, "threw", js_runtime::NativeValue(true));
            realm.setProperty(holder, "invalid", js_runtime::NativeValue(true));
            realm.setProperty(holder, "error", js_runtime::NativeValue(error.diagnostic().message));
            result.withdrawSource = std::string(kDiagnosticEvalSource);
        }
        const js_runtime::NativeValue arguments[] = {js_runtime::NativeValue(holder)};
        const js_runtime::ValueHandle json = realm.call(*h.diagnosticSerializer, arguments);
        if (realm.kind(json) != js_runtime::ValueKind::String) {
            throw std::runtime_error("Diagnostic serializer must return a JSON string");
        }
        result.value = realm.toString(json);
    } catch (...) {
        result.value.reset();
        result.error = failureMessage(std::current_exception()).value_or("Guest diagnostic evaluation failed");
    }
    // Called outside the try block, so an exception from the host's own callback is not reported
    // as a failed evaluation.
    done(std::move(result));
}

void JsRuntimeGuestRealmProvider::setExecutionTimeout(std::chrono::milliseconds timeout) {
    requireOwnerThread();
    Impl& h = *impl_;
    if (h.realm) {
        h.realm->setWatchdogTimeout(timeout);
    }
    // A provider that throws does not keep the ones after it from getting the new timeout. The
    // first exception is kept and thrown again after the loop.
    std::exception_ptr first;
    for (const auto& provider : h.options.factoryOptions.executableModuleProviders) {
        try {
            provider->setExecutionTimeout(timeout);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

void JsRuntimeGuestRealmProvider::publishViewport(const dom_core::ViewportState& viewport) {
    requireOwnerThread();
    Impl& h = *impl_;
    // Stored even during a pause, because both the replay on resume and the hidden viewport of a
    // teardown are taken from here. The ingress scale changes at once as well, since it concerns
    // how window positions are converted.
    h.viewport = viewport;
    if (h.ingress) {
        h.ingress->setCssPixelsPerWindowPixel(cssPixelsPerWindowPixel(viewport));
    }
    if (h.paused()) {
        h.viewportPending = true;
        return;
    }
    // A closed port only skips the publishing. The revision still moves on below, so the host
    // draws again at the new size.
    if (dom_core::DomCoreRealmState* dom = h.dom(); dom != nullptr && dom->viewportPort().open()) {
        (void)dom->viewportPort().publish(viewport);
    }
    ++h.listRevision;
}

void JsRuntimeGuestRealmProvider::releaseInputOwnership() {
    Impl& h = *impl_;
    // Connection changes survive so the guest's gamepad list stays right; their state reads neutral.
    retainGamepadConnectionEvents(h.frame.pendingInput);
    // The queued input has already been thinned out above, pause or not; only the part that
    // reaches into the DOM waits for the resume.
    if (h.paused()) {
        h.inputReleasePending = true;
        return;
    }
    // A realm on its way out runs no more script and holds nothing worth releasing.
    if (dom_core::DomCoreRealmState* dom = h.dom(); dom != nullptr && h.ingress && !h.realm->terminationRequested()) {
        dom->releaseInputOwnership();
    }
}

void JsRuntimeGuestRealmProvider::updateColliderOverlay(bool enabled) {
    requireOwnerThread();
    Impl& h = *impl_;
    if (h.paused()) {
        return;
    }
    h.colliderOverlay.update(enabled);
}

void JsRuntimeGuestRealmProvider::describeColliderOverlay(SystemMenuStatus& status, bool showColliders) const {
    impl_->colliderOverlay.describe(status, showColliders);
}

void JsRuntimeGuestRealmProvider::setPointerLocked(bool locked) {
    Impl& h = *impl_;
    if (h.paused()) {
        // Only the newest request is kept, so a lock followed by an unlock during one pause is
        // replayed as a single unlock.
        h.pointerLockPending = locked;
        return;
    }
    h.pointerLocked = locked;
    if (h.ingress) {
        h.ingress->setPointerLocked(locked);
    }
}

void JsRuntimeGuestRealmProvider::setAnimationFrameHold(GuestAnimationFrameHoldControl control) {
    Impl& h = *impl_;
    // Any token other than zero holds the animation frames. The flag is remembered here and
    // combined with each frame request, so a hold set while no realm is live also applies to the
    // next one.
    h.animationFramesHeld = control.token != 0;
    if (h.realm) {
        h.realm->setAnimationFramesHeld(h.animationFramesHeld);
    }
}

std::vector<PassGpuTiming> JsRuntimeGuestRealmProvider::takePassGpuTimings() {
    Impl& h = *impl_;
    if (!h.realm || !h.webGpuSlot) {
        return {};
    }
    return h.realm->hostModuleState<WebGpuHostModuleRealmState>(*h.webGpuSlot).session().takePassGpuTimings();
}

GuestRawHover JsRuntimeGuestRealmProvider::rawHover(int pointerId) const {
    const dom_core::DomCoreRealmState* dom = impl_->dom();
    if (dom == nullptr) {
        return {};
    }
    const std::optional<dom_core::RawHitResult> hit = dom->rawHover(pointerId);
    if (!hit) {
        return {};
    }
    GuestRawHover hover;
    hover.present = true;
    // An identity of 0 together with present set to true means that there was a hit result but no
    // element in it.
    hover.element = hit->element ? hit->element->identity() : 0;
    hover.clientX = hit->clientX;
    hover.clientY = hit->clientY;
    hover.inside = hit->insideClient;
    return hover;
}

GuestFrameDemandHints JsRuntimeGuestRealmProvider::frameDemandHints() const {
    GuestFrameDemandHints hints;
    const Impl& h = *impl_;
    // A waiting reload is answered before anything else: it is reported as ready work with the
    // session held, and the current realm is not asked for its timers or frames.
    if (h.reloadRequested.load()) {
        hints.readyCompletions = true;
        hints.held = true;
        return hints;
    }
    if (!h.realm) {
        return hints;
    }
    // A paused realm reports only the hold. Its timers and animation frames are left out, as the
    // pause would keep them from running anyway.
    if (h.paused()) {
        hints.held = true;
        return hints;
    }
    hints.realmLive = true;
    hints.animationFramePending = h.realm->hasAnimationFrameCallbacks();
    hints.nextTimerDeadline = h.realm->nextTimerDeadline();
    hints.readyCompletions = h.realm->hasReadyNativeCompletions();
    return hints;
}

GuestTelemetrySnapshot JsRuntimeGuestRealmProvider::telemetrySnapshot() {
    requireOwnerThread();
    Impl& h = *impl_;
    GuestTelemetrySnapshot snapshot;
    if (!h.realm) {
        return snapshot;
    }
    js_runtime::Realm& r = *h.realm;
    // Both collectors are reported as a count followed by milliseconds, so the order within the
    // arrays is part of the meaning.
    const js_runtime::YoungGenerationMetrics young = r.youngGenerationMetrics();
    snapshot.youngCollector = std::array<std::uint64_t, 2>{young.collections, young.milliseconds};
    const js_runtime::FullGenerationMetrics full = r.fullGenerationMetrics();
    snapshot.fullCollector = std::array<std::uint64_t, 3>{full.collections, full.milliseconds, 0};
    const auto now = std::chrono::steady_clock::now();
    if (!h.heapSampleAt || now - *h.heapSampleAt >= std::chrono::seconds(1)) {
        // Stored before the sample is taken, so a sample that fails is not repeated within the
        // same second either. The failure clears the older figure, and the host sees no value
        // instead of a stale one.
        h.heapSampleAt = now;
        try {
            h.heapBytes = r.liveHeapBytes();
        } catch (const std::exception&) {
            h.heapBytes.reset();
        }
    }
    snapshot.heapBytes = h.heapBytes;
    // FIXME: Pipeline, render, memory and object counters arrive with the WebGPU session.
    try {
        // An exception in this block ends only the GPU part: what was filled in before it stays,
        // and the heap and collector figures are returned regardless.
        if (h.webGpuSlot) {
            WebGpuHostModuleRealmState& webGpu = r.hostModuleState<WebGpuHostModuleRealmState>(*h.webGpuSlot);
            if (!webGpu.closed()) {
                snapshot.drawCalls = webGpu.binding().drawCallCount();
                snapshot.latestFrameGpuMs = webGpu.session().latestFrameGpuMs();
                const webgpu::GuestGpuMemoryTelemetry memory = webGpu.session().guestGpuMemoryTelemetry();
                std::array<std::uint64_t, 2> bytes = {memory.bufferBytes, memory.textureBytes};
                // WebGL's figure is what its GL threads last published, so reading it never waits.
                if (h.webGlSlot && r.hostModuleInstalled(*h.webGlSlot)) {
                    const webgl::MemoryTelemetry gl =
                        r.hostModuleState<WebGlHostModuleRealmState>(*h.webGlSlot).guestGpuMemoryTelemetry();
                    // WebGL memory is added to the WebGPU figures, so the snapshot holds one total
                    // for buffers and one for textures.
                    bytes[0] += gl.bufferBytes;
                    bytes[1] += gl.textureBytes;
                }
                snapshot.gpuMemory = bytes;
            }
        }
    } catch (const std::exception&) {
    }
    return snapshot;
}

void JsRuntimeGuestRealmProvider::sampleWorkerQueueTelemetry(bool resetWindow,
                                                             std::vector<GuestWorkerQueueTelemetry>& out) {
    requireOwnerThread();
    // Cleared before the realm is looked at, so a caller that reuses the vector never sees the
    // workers of an earlier sample.
    out.clear();
    if (!impl_->realm) {
        return;
    }
    std::vector<worker_binding::WorkerQueueTelemetry> workers;
    worker_binding::workerQueueTelemetry(*impl_->realm, resetWindow, workers);
    const auto direction = [](const worker_host::WorkerQueueStats& stats) {
        // The values are given by position and have to follow the field order of Direction; a
        // field added there needs its place here.
        return GuestWorkerQueueTelemetry::Direction{stats.depth,      stats.windowPeakDepth, stats.peakDepth,
                                                    stats.capacity,   stats.published,       stats.delivered,
                                                    stats.refusedFull};
    };
    for (const worker_binding::WorkerQueueTelemetry& worker : workers) {
        out.push_back(GuestWorkerQueueTelemetry{std::to_string(worker.index), worker.url,
                                                direction(worker.stats.parentToWorker),
                                                direction(worker.stats.workerToParent)});
    }
}

void JsRuntimeGuestRealmProvider::contributeResources(VadiDadiResourceSnapshot& snapshot) const {
    requireOwnerThread();
    const Impl& h = *impl_;
    auto& counts = snapshot.counts;
    if (h.realm) {
        const js_runtime::RealmResourceSnapshot realm = h.realm->resourceSnapshot();
        counts.emplace_back("realms", 1);
        counts.emplace_back("realmRoots", realm.roots);
        counts.emplace_back("realmPendingCompletions", realm.pendingCompletions);
        counts.emplace_back("realmTimers", realm.timers);
        counts.emplace_back("realmAnimationFrames", realm.animationFrames);
        counts.emplace_back("realmHostModuleStates", realm.hostModuleStateCount);
    }
    // One counter for each provider by index, so a provider without a prepared module is still
    // listed, with 0.
    std::vector<std::uint64_t> claimed(h.providerIdentities.size(), 0);
    {
        const std::lock_guard lock(h.assets->mutex);
        counts.emplace_back("warmUpCachedFiles", h.assets->bytes.size());
        counts.emplace_back("warmUpPreparedModules", h.assets->executableModules.size());
        for (const auto& [path, module] : h.assets->executableModules) {
            if (module.provider < claimed.size()) {
                ++claimed[module.provider];
            }
        }
    }
    // After shutdown() the provider list is empty while the identities remain, so the loop below
    // could not index both. Before the preparation has started the providers are not listed.
    if (h.preparationStarted && !h.shutDown) {
        for (std::size_t i = 0; i < h.providerIdentities.size(); ++i) {
            counts.emplace_back("executableModuleProvider:" + h.providerIdentities[i], claimed[i]);
            for (const ExecutableModuleResourceCount& count :
                 h.options.factoryOptions.executableModuleProviders[i]->resourceCounts(h.realm.get())) {
                counts.emplace_back(h.providerIdentities[i] + ":" + count.label, count.count);
            }
        }
    }
}

bool JsRuntimeGuestRealmProvider::beginSamplingProfile() {
    return impl_->realm && impl_->realm->beginSamplingProfile();
}

void JsRuntimeGuestRealmProvider::finishSamplingProfile(std::ostream& out) {
    if (impl_->realm) {
        impl_->realm->finishSamplingProfile(out);
    }
}

std::vector<ExecutableModuleMetric> JsRuntimeGuestRealmProvider::takeExecutableModuleMetrics() {
    Impl& h = *impl_;
    std::vector<ExecutableModuleMetric> metrics;
    if (!h.realm) {
        return metrics;
    }
    for (const auto& provider : h.options.factoryOptions.executableModuleProviders) {
        for (ExecutableModuleMetric& metric : provider->takeMetrics(*h.realm)) {
            metrics.push_back(std::move(metric));
        }
    }
    return metrics;
}

GuestFrameServiceResult JsRuntimeGuestRealmProvider::serviceHostFrame(HostFrameContext,
                                                                      std::vector<os::InputEvent>&& events) {
    Impl& h = *impl_;
    // Events are only queued here and are posted by the next runHostClockedGuestFrame(). Without a
    // realm there is nobody to receive them, and they are dropped.
    if (h.realm) {
        for (os::InputEvent& event : events) {
            h.frame.pendingInput.push_back(std::move(event));
        }
    }
    return {};
}

GuestFrameCompletions JsRuntimeGuestRealmProvider::takeGuestFrameCompletions() {
    Impl& h = *impl_;
    // The count starts again from zero with each call, so it should have a single consumer. The
    // number of the latest guest frame is read without being cleared.
    GuestFrameCompletions completions{std::exchange(h.completionsSinceTake, 0), h.frame.latestGuestFrame};
    return completions;
}

std::optional<GuestPresentation>
JsRuntimeGuestRealmProvider::takeLatestCompletedGuestPresentation(HostPresentationOpportunity) {
    // Handed out once: the presentation moves to the caller, and further calls give nullopt until
    // a canvas presents again.
    return std::exchange(impl_->frame.latestPresentation, std::nullopt);
}

std::shared_ptr<const dom_core::DisplayList>
JsRuntimeGuestRealmProvider::buildGuestDisplayListForHostPresentation(float& buildMs) {
    Impl& h = *impl_;
    // The list built now is composed together with the canvas pixels presented so far, so the mark
    // is cleared here; pixels that arrive later set it again.
    h.canvasPixelsPresented = false;
    if (h.lastList && h.paused()) {
        return h.lastList; // a paused guest builds nothing
    }
    // The DOM lays its document out, writes its display list and decodes it; the host draws a copy,
    // so the DOM's retained list can change under the next build.
    if (dom_core::DomCoreRealmState* dom = h.dom()) {
        const auto start = std::chrono::steady_clock::now();
        // Adds the elapsed time however the block is left, by return or by exception. It adds
        // instead of assigning, so the caller can sum several builds in one variable.
        struct AddElapsed {
            float& buildMs;
            std::chrono::steady_clock::time_point start;
            ~AddElapsed() {
                buildMs += std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - start).count();
            }
        } elapsed{buildMs, start};
        auto list = std::make_shared<dom_core::DisplayList>(dom->buildDisplayList());
        if (h.layoutDebugDumpDue()) {
            // Marked as done before the path is read, so a snapshot that has fallen due is tried
            // once, even if no path was set.
            h.layoutDumpDone = true;
            const char* path = ::os::readSwitch("TOVARIN_DOM_LAYOUT_DUMP");
            if (path != nullptr && path[0] != '\0') {
                writeLayoutDebugDumpText([dom] { return dom->layoutDebugSnapshotJson(); }, path);
            }
        }
        // A layout that moved boxes under a still pointer changes what it hovers.
        dom->refreshHover();
        const std::size_t textItems = static_cast<std::size_t>(std::count_if(
            list->items.begin(), list->items.end(), [](const dom_core::DisplayItem& item) { return !item.text.empty(); }));
        // Logs only when the number of items with text has changed, so a steady scene does not
        // write a line for each build.
        if (textItems != h.lastLoggedTextItems) {
            h.lastLoggedTextItems = textItems;
            spdlog::info("display list | revision={} items={} textItems={}", list->layoutRevision, list->items.size(), textItems);
        }
        h.reportFrameStats();
        h.writeGamePlanCorpusDump();
        // The host's viewport is what the compositor covers, also while the DOM's is being applied.
        list->width = h.viewport.width;
        list->height = h.viewport.height;
        // Records which revision this list answers. hasHostPresentableChange() compares the two
        // numbers, so a viewport published afterwards makes a new build due.
        h.builtRevision = h.listRevision;
        h.lastList = list;
        return list;
    }
    // Without a DOM the list has no items but carries the host's size and revision, so the host
    // gets a list of the right extent.
    auto list = std::make_shared<dom_core::DisplayList>();
    list->layoutRevision = h.listRevision;
    list->width = h.viewport.width;
    list->height = h.viewport.height;
    h.builtRevision = h.listRevision;
    h.lastList = list;
    return list;
}

// The frame is on its way to the screen: a young-generation collection that can wait runs now rather
// than in the next frame's script.
void JsRuntimeGuestRealmProvider::completeHostPresentation(HostPresentationCompletion) {
    Impl& h = *impl_;
    // Neither a paused realm nor one asked to terminate is collected here. A failure is only
    // logged, because the frame it follows is already finished.
    if (!h.realm || h.paused() || h.realm->terminationRequested()) {
        return;
    }
    try {
        (void)h.realm->collectBetweenFrames();
    } catch (const std::exception& error) {
        spdlog::warn("Collection between frames failed: {}", error.what());
    }
}

bool JsRuntimeGuestRealmProvider::hasHostPresentableChange() const {
    const dom_core::DomCoreRealmState* dom = impl_->dom();
    // Canvas draws change pixels without touching the document: they make the paint dirty.
    if (impl_->builtRevision != impl_->listRevision || impl_->canvasPixelsPresented ||
        (dom != nullptr && (dom->displayListDirty() || dom->paintDirty()))) {
        return true;
    }
    // an armed layout snapshot keeps frames coming until it falls due
    return impl_->realm != nullptr && impl_->layoutDumpArmed();
}

HostClockedGuestFrameResult
JsRuntimeGuestRealmProvider::runHostClockedGuestFrame(HostClockedGuestFrameRequest request) {
    // The provider's side of one host frame. It first readies glyph changes and audio events for
    // the pump, then runs the shared frame function, presents the canvases and translates the
    // outcome for the host. Without a realm or a WebGPU slot an empty result goes back and the
    // queued input stays where it is.
    requireOwnerThread();
    Impl& h = *impl_;
    HostClockedGuestFrameResult result;
    if (!h.realm || !h.webGpuSlot) {
        return result;
    }
    // The request's own hold and the one set through setAnimationFrameHold() are combined, so
    // either of them is enough to keep animation frames from running.
    request.animationFramesHeld = request.animationFramesHeld || h.animationFramesHeld;
    // A paused session enters no script, so a glyph change waits for the resume.
    if (!h.paused()) {
        h.glyphSurface.publishChange(h.realm.get());
    }
    // Finished resumes and decodes settle, and the frame's ended events are posted for this pump.
    if (!h.paused() && h.webAudioSlot) {
        auto& audio = h.realm->hostModuleState<WebAudioHostModuleRealmState>(*h.webAudioSlot);
        audio.publishEndedEvents(*h.realm);
        audio.superviseDevice(std::chrono::steady_clock::now());
    }
    WebGpuHostModuleRealmState* webGpu = &h.realm->hostModuleState<WebGpuHostModuleRealmState>(*h.webGpuSlot);
    const HostClockedGuestFrameOutcome outcome =
        game_host::runHostClockedGuestFrame(h.frame, *h.realm, webGpu, request);
    // Presenting has its own try block. A canvas that cannot be shown is logged, and the frame's
    // result still reports how the script fared.
    try {
        h.presentCanvasFrames();
    } catch (const std::exception& error) {
        spdlog::warn("webgpu | canvas frames could not be presented | reason={}", error.what());
    }
    // WebGL canvases end their frame after the game's; a frame they presented is the newest.
    if (h.webGlSlot && !h.realm->terminationRequested() && h.realm->hostModuleInstalled(*h.webGlSlot)) {
        try {
            // The frame number and the input figures passed to endFrame() are those the pump has
            // just brought up to date, so this has to follow it.
            WebGlHostModuleRealmState& webGl = h.realm->hostModuleState<WebGlHostModuleRealmState>(*h.webGlSlot);
            webGl.endFrame(h.frame.guestFrameSequence, h.frame.deliveredInputCount, h.frame.latestInputTimestamp);
            for (WebGlCanvasFrame& canvas : webGl.takeCanvasFrames()) {
                // Identity 0 is skipped here altogether, pixels and GPU frame alike, unlike the
                // WebGPU path above, which still passes such a GPU frame on.
                if (canvas.canvasIdentity == 0) {
                    continue;
                }
                if (canvas.pixels) {
                    h.compositor.presentCanvasPixels(canvas.canvasIdentity, std::move(canvas.pixels->image),
                                                     canvas.pixels->guestFrameSequence);
                    h.canvasPixelsPresented = true;
                }
                if (canvas.frame) {
                    // A frame without a number of its own gets the current one. It is then read
                    // back into sequence before the frame is moved.
                    if (canvas.frame->guestFrameSequence() == 0) {
                        canvas.frame->setGuestFrameSequence(h.frame.guestFrameSequence);
                    }
                    const std::uint64_t sequence = canvas.frame->guestFrameSequence();
                    h.frame.latestPresentation =
                        GuestPresentation{std::move(*canvas.frame), sequence, canvas.canvasIdentity, canvas.alpha};
                }
            }
        } catch (const std::exception& error) {
            spdlog::warn("webgl | end of frame failed | reason={}", error.what());
        }
    }
    result.failure = outcome.failure;
    result.animationFrameRoundRan = outcome.pump.animationFrameCallbacks > 0;
    result.stats.pumpMs = outcome.pumpMilliseconds;
    result.stats.settleMs = outcome.drainMilliseconds;
    result.stats.phaseFlags = {};
    for (std::size_t i = 0; i < outcome.frameFlags.size(); ++i) {
        result.stats.phaseFlags[i] = outcome.frameFlags[i] ? 1 : 0;
    }
    // The pump may have ended in a termination request, and the binding of a realm on its way out
    // is no longer sampled.
    if (!h.realm->terminationRequested()) {
        (void)h.webGpuTelemetry.frameEnded(webGpu->binding());
        (void)h.joltTelemetry.frameEnded();
    }
    if (outcome.guestFrameProduced != 0) {
        // The host may fetch completions less often than frames run, so they are counted up and
        // not merely flagged.
        ++h.completionsSinceTake;
        h.frame.latestGuestFrame = h.frame.guestFrameSequence;
    }
    // Without a DOM the document is the page itself: it is presentable once a settled realm has
    // run one full frame.
    if (!result.failure && h.startupSettled && outcome.pump.completed) {
        h.signalFirstPresentable();
    }
    return result;
}

} // namespace tovarin::game_host
