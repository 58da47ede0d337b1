/*
 * Holds the constant table that describes the overlay's metrics, and the pure functions that judge
 * a reading and name the result. A refresh rate becomes a frame budget in milliseconds, the budget
 * kind of a metric picks a warning and a bad threshold from it, and comparing a reading with both
 * gives a health value. That health can be merged with others and turned into a colour or a word.
 * The remaining functions map categories, bottlenecks and chart windows to labels or lengths.
 * Nothing here is mutable, so only the budget has to exist before readings are judged.
 */
#include "tovarin/perf_overlay/PerfOverlayMetrics.h"

#include <array>
#include <cmath>

namespace tovarin::perf_overlay {

namespace {

// Rows stand in id order, with PerfMetricId(n) at index n from 0 to 55, so a lookup by id can
// index directly; inserting a row in the middle shifts the ones after it. More rows than
// kPerfMetricCount fail to compile, but fewer would leave value-initialized rows at the end
// without an error. Rows with a Frame or Share budget are in "ms", because the thresholds they are
// compared with are milliseconds; counts, percentages and sizes use None. The hexadecimal value
// has one bit set per row and can be shared: jsNative through jsNativeCalls all carry 0x8000.
constexpr std::array<PerfMetricDef, kPerfMetricCount> kDefs{{
    {PerfMetricId(0), "frame", "FRAME", "ms", 1, PerfBudgetKind::Frame, PerfMetricCategory::Frame, 0x1u, 0.0f, true, false,
     "Wall clock for one presented frame, vsync wait included; the budget follows the display refresh rate. Only iterations that composed and handed a frame to the swapchain are sampled; deferred present issues that frame at the start of the next iteration."},
    {PerfMetricId(1), "js", "JS", "ms", 1, PerfBudgetKind::Share, PerfMetricCategory::JsWorld, 0x8u, 0.0f, true, false,
     "Guest JavaScript this frame: timers, animation frames, game logic, and the native work JS calls into such as physics and GPU command recording. Host compose, encode and GPU execution are not counted."},
    {PerfMetricId(2), "compose", "COMPOSE", "ms", 2, PerfBudgetKind::Share, PerfMetricCategory::Host, 0x4u, 0.0f, true, false,
     "Host main-thread time left over after the JS pump and encode: taking the guest frame and building the DOM display list, plus any wait for GPU completion. Excludes JavaScript and GPU execution."},
    {PerfMetricId(3), "encode", "ENCODE", "ms", 1, PerfBudgetKind::Share, PerfMetricCategory::Host, 0x4u, 0.0f, false, false,
     "Host CPU time recording the compositor pass that draws the guest canvas and the DOM overlay. Recording only: the guest's own command recording lands in JS, and GPU execution is not counted."},
    {PerfMetricId(4), "gpu", "GPU", "ms", 1, PerfBudgetKind::Share, PerfMetricCategory::Gpu, 0x800u, 0.0f, true, false,
     "Process-wide GPU busy time, guest rendering and host overlay together, from driver command-buffer intervals. Attribution is approximate: work counts in whichever frame its completion landed in."},
    {PerfMetricId(5), "present", "PRESENT", "ms", 1, PerfBudgetKind::None, PerfMetricCategory::Host, 0x1u, 0.0f, false, false,
     "Swapchain acquire, queue submit, present, and the wait on the in-flight frame. Idle vsync headroom lands here, so it rarely alarms on its own."},
    {PerfMetricId(6), "html", "HTML", "ms", 1, PerfBudgetKind::Share, PerfMetricCategory::Html, 0x40u, 0.0f, true, false,
     "Host time turning the guest DOM into pixels this frame, measured as one span over build, rasterize, upload and record. Excludes DOM layout, JavaScript and GPU execution."},
    {PerfMetricId(7), "htmlBuild", "HTML BUILD", "ms", 2, PerfBudgetKind::Share, PerfMetricCategory::Html, 0x40u, 0.0f, false, false,
     "Host time turning the DOM display list into draw commands; text rasterizing and texture uploads on a cache miss happen inside it. Excludes command recording, JavaScript and GPU time."},
    {PerfMetricId(8), "htmlRaster", "HTML RAST", "ms", 2, PerfBudgetKind::Share, PerfMetricCategory::Html, 0x40u, 0.0f, false, false,
     "Time rasterizing DOM text runs whose bitmap is not already cached. Text only: no layout, no image work, no upload, no recording."},
    {PerfMetricId(9), "gc", "GC", "ms", 2, PerfBudgetKind::None, PerfMetricCategory::JsWorld, 0x200000u, 0.0f, false, false,
     "Young-generation garbage collection in the guest JS heap this frame. Full collections are counted separately in GC FULL, and whole milliseconds only means sub-millisecond collections read 0."},
    {PerfMetricId(10), "domItems", "DOM", "", 0, PerfBudgetKind::None, PerfMetricCategory::Html, 0x40u, 0.0f, false, true,
     "Display items the guest's DOM submitted this frame. Counted before the compositor drops empty or invisible ones, with no off-screen culling, so it is not the number actually drawn."},
    {PerfMetricId(11), "physics", "PHYSICS", "ms", 2, PerfBudgetKind::Share, PerfMetricCategory::Physics, 0x80u, 0.0f, false, false,
     "Native physics time this frame: world steps plus character advances. Excludes the guest JavaScript that drives them, so it reads under the game's own physics timer."},
    {PerfMetricId(12), "physicsSteps", "PHYS STEPS", "", 0, PerfBudgetKind::None, PerfMetricCategory::Physics, 0x80u, 0.0f, false, true,
     "World-step calls the guest made during this frame. Character advances and the collision substeps inside one step are not counted."},
    {PerfMetricId(13), "physicsBodies", "BODIES", "", 0, PerfBudgetKind::None, PerfMetricCategory::Physics, 0x80u, 0.0f, false, true,
     "Bodies in the physics world right now, static and sleeping ones included. Characters are not bodies and are not counted."},
    {PerfMetricId(14), "physicsActiveBodies", "AWAKE", "", 0, PerfBudgetKind::None, PerfMetricCategory::Physics, 0x80u, 0.0f, false, true,
     "Non-sleeping bodies in the physics world right now, the subset the solver actually integrates. Sleeping and static bodies are not counted."},
    {PerfMetricId(15), "draws", "DRAWS", "", 0, PerfBudgetKind::None, PerfMetricCategory::Render, 0x10u, 0.0f, false, true,
     "Draw commands the guest recorded this frame, indirect draws included. On the in-process lanes commands recorded into a bundle count once where recorded; the delivery-stream lane replays bundles as plain commands, so there each execution counts. This row and the three below it count what reached the host during the sampled frame, so where the guest renders at its own rate they read 0 on a frame that carried no guest work and double on one that carried two frames' worth."},
    {PerfMetricId(16), "triangles", "TRIS", "", 0, PerfBudgetKind::None, PerfMetricCategory::Render, 0x10u, 0.0f, false, true,
     "Triangles the guest submitted this frame, derived from each draw's vertex or index count and its instance count. Point, line and indirect draws count 0, and GPU-side culling is not subtracted."},
    {PerfMetricId(17), "renderPasses", "PASSES", "", 0, PerfBudgetKind::None, PerfMetricCategory::Render, 0x10u, 0.0f, false, true,
     "Render passes the guest began this frame. Compute passes and host-owned passes (DOM overlay, this HUD) are not counted."},
    {PerfMetricId(18), "computeDispatches", "DISPATCH", "", 0, PerfBudgetKind::None, PerfMetricCategory::Render, 0x10u, 0.0f, false, true,
     "Compute dispatches the guest recorded this frame, indirect ones included. Workgroup counts are not weighted, so one dispatch of any size counts once."},
    {PerfMetricId(19), "pipelineBinds", "PIPELINES", "", 0, PerfBudgetKind::None, PerfMetricCategory::Render, 0x10u, 0.0f, false, true,
     "Render pipeline binds the guest made this frame on passes and bundles, repeats of the same pipeline included. Compute binds are not counted, and this is a command count, not GPU time."},
    {PerfMetricId(20), "htmlGpu", "HTML GPU", "ms", 2, PerfBudgetKind::Share, PerfMetricCategory::Html, 0x100000u, 0.0f, false, false,
     "GPU time for the DOM compositor pass, from timestamp queries read back a few frames late, so it holds its last reading in between. It times the native compositor's DOM/canvas pass on every engine, not the guest's own rendering or this HUD. Dark where timestamp queries are unavailable."},
    {PerfMetricId(21), "gpuIdle", "GPU IDLE", "ms", 1, PerfBudgetKind::None, PerfMetricCategory::Gpu, 0x800u, 0.0f, false, false,
     "Wall clock in this frame with no GPU command buffer executing anywhere in the process: frame time minus process-wide GPU busy. A buffer stalled on a fence still counts as executing, and work lands in whichever frame its completion did, so a frame charged more GPU time than it lasted reads 0."},
    {PerfMetricId(22), "gcFull", "GC FULL", "ms", 2, PerfBudgetKind::None, PerfMetricCategory::JsWorld, 0x400000u, 0.0f, false, false,
     "Elapsed old-generation garbage collection in the guest JS heap this frame. Most runs off the game thread, so the part that blocks is smaller, and sub-millisecond collections read 0."},
    {PerfMetricId(23), "jsHeap", "JS HEAP", "MB", 1, PerfBudgetKind::None, PerfMetricCategory::JsWorld, 0x800000u, 0.0f, false, true,
     "Bytes currently allocated in the guest JS heap, sampled once a second. Includes garbage not yet collected, and excludes unused heap capacity and everything outside the JS heap."},
    {PerfMetricId(24), "cpu", "HOST CPU", "%", 0, PerfBudgetKind::None, PerfMetricCategory::System, 0x400u, 100.0f, false, true,
     "CPU of the host process over the last second, where 100 means one core fully busy — the same scale top and Instruments use, so a value above 100 is genuine multi-core work. This is the host process alone: where the guest renders out of process, its cost is WEB CPU and neither number is the whole application."},
    {PerfMetricId(25), "webCpu", "WEB CPU", "%", 0, PerfBudgetKind::None, PerfMetricCategory::System, 0x1000000u, 100.0f, false, true,
     "CPU of the guest's separate content process between successful samples, on the same one-core-is-100 scale as HOST CPU. Reads n/a where the platform refuses to let this process measure another one."},
    {PerfMetricId(26), "ram", "HOST RAM", "MB", 0, PerfBudgetKind::None, PerfMetricCategory::System, 0x400u, 0.0f, false, true,
     "Memory the platform charges the host process, sampled once a second: physical footprint where the platform reports one — on Apple targets that is what jetsam ranks it by — and resident/working set where it does not. The host process alone: a guest that renders out of process is WEB RAM. Not additive with GPU MEM."},
    {PerfMetricId(27), "memFree", "MEM FREE", "MB", 0, PerfBudgetKind::None, PerfMetricCategory::System, 0x400u, 0.0f, false, true,
     "Memory this process may still allocate before the platform kills it. The number that predicts an out-of-memory death, which HOST RAM on its own does not. Dark where the platform publishes no such limit."},
    {PerfMetricId(28), "webRam", "WEB RAM", "MB", 0, PerfBudgetKind::None, PerfMetricCategory::System, 0x1000000u, 0.0f, false, true,
     "Resident memory of the guest's separate content process, sampled once a second. Reads n/a where the platform refuses to let this process measure another one."},
    {PerfMetricId(29), "gpuMem", "GPU MEM", "MB", 1, PerfBudgetKind::None, PerfMetricCategory::Gpu, 0x20u, 0.0f, false, true,
     "GPU memory the guest holds right now, buffers plus textures, counted from create to destroy. Excludes host allocations (swapchain, DOM overlay, HUD) and driver overhead, so real use is higher."},
    {PerfMetricId(30), "gpuMemBuffers", "GPU BUF", "MB", 1, PerfBudgetKind::None, PerfMetricCategory::Gpu, 0x20u, 0.0f, false, true,
     "Guest buffer bytes currently allocated, counted at the size the guest asked for. Driver alignment padding and host buffers are not included."},
    {PerfMetricId(31), "gpuMemTextures", "GPU TEX", "MB", 1, PerfBudgetKind::None, PerfMetricCategory::Gpu, 0x20u, 0.0f, false, true,
     "Guest texture bytes currently allocated, summed over every mip level from the format's block size and sample count. Excludes host swapchain textures and driver padding, so real use is higher."},
    {PerfMetricId(32), "jsSelf", "JS SELF", "ms", 1, PerfBudgetKind::Share, PerfMetricCategory::JsWorld, 0x8u, 0.0f, false, false,
     "Actual JavaScript execution inside the pump: JS minus NATIVE. three.js scene updates, game logic, timer bodies, and the JS engine itself. Garbage collection that runs on the allocating thread also lands here. Clamped at zero, so it never reads negative when the two measurements round against each other."},
    {PerfMetricId(33), "jsNative", "NATIVE", "ms", 1, PerfBudgetKind::Share, PerfMetricCategory::JsWorld, 0x8000u, 0.0f, false, false,
     "Wall time the guest spent inside host C++ that JavaScript called during the pump, timed at each bridge entry point. Nested crossings are counted once, and JavaScript the host calls back into (DOM measure callbacks, iterator protocol) is subtracted, so this is host work only. Counts the WebGPU, DOM and physics bridges plus any other native module; timers, rAF and performance.now() are installed straight on the JS engine and are not counted. Host work the guest never enters -- COMPOSE, ENCODE, PRESENT -- is outside the pump and outside this number. Where the guest renders out of process it crosses no host bridge at all, so this row and its NAT breakdown are unavailable there rather than reading 0."},
    {PerfMetricId(34), "jsNativeGpu", "NAT GPU", "ms", 1, PerfBudgetKind::Share, PerfMetricCategory::JsWorld, 0x8000u, 0.0f, false, false,
     "The part of NATIVE spent in the WebGPU bridge: every GPUDevice, GPUQueue, encoder and pass call the guest made. Recording work only -- the GPU's own execution is the GPU row."},
    {PerfMetricId(35), "jsNativeDom", "NAT DOM", "ms", 2, PerfBudgetKind::Share, PerfMetricCategory::JsWorld, 0x8000u, 0.0f, false, false,
     "The part of NATIVE spent in the DOM bridge: layout, style, text measurement and display list handoff. Excludes the host-side DOM painting in the HTML rows, which the guest never calls."},
    {PerfMetricId(36), "jsNativePhysics", "NAT PHYS", "ms", 2, PerfBudgetKind::Share, PerfMetricCategory::JsWorld, 0x8000u, 0.0f, false, false,
     "The part of NATIVE spent in the Jolt physics bridge -- every jolt-physics binding crossing, not just the world step, so it reads at or above the PHYSICS row."},
    {PerfMetricId(37), "jsNativeUnbucketed", "NAT OTHER", "ms", 2, PerfBudgetKind::Share, PerfMetricCategory::JsWorld, 0x8000u, 0.0f, false, false,
     "The part of NATIVE spent in bridges registered outside a subsystem binding -- audio, workers, Recast, packaged fetch, crypto and the JsRuntime built-ins. NAT GPU, NAT DOM, NAT PHYS and this row sum to NATIVE."},
    {PerfMetricId(38), "jsNativeCalls", "NAT CALLS", "", 0, PerfBudgetKind::None, PerfMetricCategory::JsWorld, 0x8000u, 0.0f, false, true,
     "Bridge crossings from JavaScript into host C++ this frame, counted once per outermost crossing. This is what NATIVE is divided over and what the timing itself costs: roughly 12 ns of clock reads per crossing. Where the guest renders out of process there are no crossings to count, so this row is unavailable and STREAM OPS carries what it encoded."},
    {PerfMetricId(39), "sim", "SIM", "ms", 1, PerfBudgetKind::Share, PerfMetricCategory::MainLoop, 0x2u, 0.0f, true, false,
     "Host time in the main loop's update and post-update passes: scripts, animation, scene and editor bookkeeping. Excludes the fixed physics steps, rendering, and the UI pass, which are timed on their own; work the loop hands to another thread is not waited on here."},
    {PerfMetricId(40), "loopPhysics", "PHYS", "ms", 1, PerfBudgetKind::Share, PerfMetricCategory::MainLoop, 0x2u, 0.0f, true, false,
     "Host time in the main loop's fixed-step physics pass, summed over every step this frame, so a frame that ran no step reads 0 and a frame that caught up several reads their total. Includes whatever the step callback drives (collision, characters, step scripts); excludes the physics a guest JavaScript world runs, which is the PHYSICS row."},
    {PerfMetricId(41), "steps", "STEPS", "", 0, PerfBudgetKind::None, PerfMetricCategory::MainLoop, 0x2u, 0.0f, false, true,
     "Fixed physics steps the main loop ran in this frame. Zero when the accumulator had not reached a step, above one when the loop was catching up after a slow frame; substeps inside one step are not counted."},
    {PerfMetricId(42), "render", "RENDER", "ms", 1, PerfBudgetKind::Share, PerfMetricCategory::MainLoop, 0x2u, 0.0f, true, false,
     "Host CPU time recording the frame, from the acquired command buffer to the end of submission: scene rendering, UI composition and the queue submit. Excludes the swapchain acquire and the surface present, and excludes GPU execution — this is recording cost, not the time the GPU took."},
    {PerfMetricId(43), "wait", "WAIT", "ms", 1, PerfBudgetKind::None, PerfMetricCategory::MainLoop, 0x2u, 0.0f, false, false,
     "Host time blocked on the swapchain: acquiring the next image plus the surface present. With vsync on this is mostly idle backpressure — headroom rather than workload — so it rarely alarms on its own. Excludes queue submission, which is in RENDER."},
    {PerfMetricId(44), "entities", "ENTITIES", "", 0, PerfBudgetKind::None, PerfMetricCategory::MainLoop, 0x100u, 0.0f, false, true,
     "Entities in the room the editor has open right now, counted whether or not they are visible, simulated or selected. Rooms that are loaded but not active are not counted."},
    {PerfMetricId(45), "ui", "UI", "ms", 1, PerfBudgetKind::Share, PerfMetricCategory::Ui, 0x2u, 0.0f, true, false,
     "Host time in the main loop's UI pass plus post-render: driving the UI toolkit and taking its output. Where the toolkit renders on its own threads this is only the handover and reads near zero however heavy the interface is, so it is not a measure of what the UI costs -- UI BUILD and UI RASTER are."},
    {PerfMetricId(46), "uiBuild", "UI BUILD", "ms", 2, PerfBudgetKind::Share, PerfMetricCategory::Ui, 0x200u, 0.0f, false, false,
     "Time the UI toolkit spent building and laying out one of its frames, as the toolkit itself measured it: widget build, layout and paint-recording on its own UI thread. That work never touches the main loop, so with UI RASTER it is the only reading of what the interface costs. Reported asynchronously and in batches, so it is charged to the host frame that drained it rather than the one it happened in; a host frame the toolkit built nothing for reads 0, which is a real zero and not a missing measurement."},
    {PerfMetricId(47), "uiRaster", "UI RASTER", "ms", 2, PerfBudgetKind::Share, PerfMetricCategory::Ui, 0x200u, 0.0f, false, false,
     "Time the UI toolkit spent rasterizing one of its frames on its raster thread, as the toolkit itself measured it. Excludes the build pass in UI BUILD and the host handover in UI; like UI BUILD it is measured off the main loop, so it appears in no other row. Same asynchronous batching as UI BUILD, so it is charged to the host frame that drained it, and a frame with nothing to rasterize reads a real 0."},
    {PerfMetricId(48), "streamQueuedOps", "STREAM QUEUE", "", 0, PerfBudgetKind::None, PerfMetricCategory::GuestStream, 0x4000u, 0.0f, false, true,
     "WebGPU operations recorded by the guest page and still waiting to reach the native executor: the open batch plus every batch queued behind the transport. Sampled about once a second; a growing reading means encoding is outrunning delivery."},
    {PerfMetricId(49), "streamEncodedOps", "STREAM OPS", "", 0, PerfBudgetKind::None, PerfMetricCategory::GuestStream, 0x80000u, 0.0f, false, false,
     "WebGPU operations the guest encoded into the delivery stream during this host frame. On a lane where the guest renders in process this is unavailable, because there the guest calls the host bridge directly and NAT CALLS counts those crossings instead."},
    {PerfMetricId(50), "streamRetained", "STREAM RETAIN", "MB", 1, PerfBudgetKind::None, PerfMetricCategory::GuestStream, 0x4000u, 0.0f, false, true,
     "Bytes the guest page still holds for the delivery stream: queued batches, the open batch, spooled payloads and un-acknowledged socket data together. Sampled about once a second, and bounded by the stream's hard ceiling."},
    {PerfMetricId(51), "streamSocket", "STREAM SOCKET", "MB", 2, PerfBudgetKind::None, PerfMetricCategory::GuestStream, 0x10000u, 0.0f, false, true,
     "Bytes buffered inside the delivery WebSocket at the last backpressure report, so it refreshes on flow-state changes rather than every frame. Near zero while the socket drains faster than the page encodes."},
    {PerfMetricId(52), "streamDrain", "STREAM DRAIN", "MB/s", 1, PerfBudgetKind::None, PerfMetricCategory::GuestStream, 0x10000u, 0.0f, false, true,
     "Rate the delivery WebSocket drained buffered bytes over the last backpressure window. Reads 0 while the socket is idle or fully drained, so it is meaningful mainly while STREAM SOCKET is non-zero."},
    {PerfMetricId(53), "streamBridge", "BRIDGE", "ms", 2, PerfBudgetKind::None, PerfMetricCategory::GuestStream, 0x20000u, 0.0f, false, false,
     "Time the host spent replaying the guest's recorded WebGPU calls during this frame. It runs on the delivery executor's own thread, concurrently with the host frame, so it is the bridge's cost rather than a slice of the frame budget and it does not appear in FRAME."},
    {PerfMetricId(54), "streamBridgeRate", "BRIDGE MB/S", "MB/s", 1, PerfBudgetKind::None, PerfMetricCategory::GuestStream, 0x20000u, 0.0f, false, false,
     "Wire volume crossing the delivery stream into the host, as a per-frame rate averaged over the window. This is the payload the executor actually consumed, so it counts what reached the host rather than what the page queued."},
    {PerfMetricId(55), "streamBridgeLag", "BRIDGE LAG", "ms", 2, PerfBudgetKind::None, PerfMetricCategory::GuestStream, 0x40000u, 0.0f, false, false,
     "Time from the host asking the guest for a frame to the next batch arriving back from it. The stream carries no frame identity outside a phase trace, so an unrelated upload landing first is credited here too and shortens the reading: treat it as a lower bound. It contains the guest's own pump, so the share above the JS row is the stream's own latency."},
}};

// In milliseconds, since it is added to frameMs. It is a fixed amount rather than a percentage, so
// it weighs more at high refresh rates: about 5% of the 16.67 ms budget at 60 Hz, but about 11% of
// the 8.33 ms budget at 120 Hz.
constexpr double kTolerance = 0.9;

} // namespace

// Points at the first of kPerfMetricCount contiguous rows, so perfMetricDefs()[4] is the "gpu"
// row. The pointer carries no length, and callers must stop at kPerfMetricCount themselves. The
// table has static storage: the pointer stays valid for the whole run and must not be freed.
const PerfMetricDef* perfMetricDefs() { return kDefs.data(); }

// The views refer to string literals, so callers can keep them without copying. These labels are
// text for display and differ from the enumerator names in places, such as "JS WORLD" for JsWorld
// and "MAIN LOOP" for MainLoop.
std::string_view perfMetricCategoryLabel(PerfMetricCategory category) {
    // There is no default case here, unlike in the other switches below, so a compiler that checks
    // enum switches can point out a category that was added without a label.
    switch (category) {
    case PerfMetricCategory::Frame:
        return "FRAME";
    case PerfMetricCategory::JsWorld:
        return "JS WORLD";
    case PerfMetricCategory::Host:
        return "HOST";
    case PerfMetricCategory::Gpu:
        return "GPU";
    case PerfMetricCategory::Render:
        return "RENDER";
    case PerfMetricCategory::Physics:
        return "PHYSICS";
    case PerfMetricCategory::Html:
        return "HTML";
    case PerfMetricCategory::MainLoop:
        return "MAIN LOOP";
    case PerfMetricCategory::Ui:
        return "UI";
    case PerfMetricCategory::GuestStream:
        return "GUEST STREAM";
    case PerfMetricCategory::System:
        return "SYSTEM";
    }
    // Reached only by a value that matches no case, for example an integer cast to the enum. The
    // view is empty and its data() is null, so test empty() or size() instead of passing data() on
    // as a C string.
    return {};
}

PerfBudget PerfBudget::forRefreshRate(double refreshHz) {
    PerfBudget budget;
    // A rejected rate leaves frameMs as default construction set it. Zero, negative and NaN rates
    // fail the comparison, while positive infinity would pass it and give a budget of 0 ms, hence
    // the finite check. The lower limit is inclusive: 20 Hz is accepted and gives 50 ms, the
    // longest interval this function derives.
    if (std::isfinite(refreshHz) && refreshHz >= 20.0) {
        budget.frameMs = 1000.0 / refreshHz;
    }
    return budget;
}

// A frame that takes exactly one refresh interval is healthy: the thresholds carry a fixed
// tolerance on top of the budget (half of it for half a budget).
std::optional<double> PerfBudget::warnFor(PerfBudgetKind kind) const {
    // Gives the highest value that still counts as Ok; healthOf treats the limit itself as inside.
    // The Share limit is exactly half the Frame limit because both the budget and the tolerance
    // are halved.
    switch (kind) {
    case PerfBudgetKind::Frame:
        // At 60 Hz this is 16.67 + 0.9 = 17.57 ms. Without the tolerance, a vsync-paced frame
        // measured at 16.7 ms would already be reported as Slow.
        return frameMs + kTolerance;
    case PerfBudgetKind::Share:
        // At 60 Hz this is 8.33 + 0.45 = 8.78 ms, so one part of the frame may use about half of
        // the interval before it is marked.
        return 0.5 * frameMs + 0.5 * kTolerance;
    default:
        // No limit rather than a zero or a huge one: a zero would mark nearly every reading, and a
        // huge one would report Ok for metrics that have no budget at all.
        return std::nullopt;
    }
}

// Gives the highest value that still counts as Slow. For a positive frameMs it lies above the
// warnFor result of the same kind, which healthOf relies on when it tests the two in turn. A kind
// added here needs a case in warnFor as well, or healthOf will report None for it.
std::optional<double> PerfBudget::badFor(PerfBudgetKind kind) const {
    switch (kind) {
    case PerfBudgetKind::Frame:
        // At 60 Hz this is 33.33 + 0.9 = 34.23 ms. A frame that takes two refresh intervals is
        // therefore still Slow, and only a longer one becomes a Spike.
        return 2.0 * frameMs + kTolerance;
    case PerfBudgetKind::Share:
        // Equal to the warning limit of a whole frame, 17.57 ms at 60 Hz: a single share turns bad
        // once it alone would push the frame past its own limit.
        return frameMs + kTolerance;
    default:
        return std::nullopt;
    }
}

// The same reading can be judged differently by kind. At 60 Hz, 20 ms is Slow for a Frame metric
// (between 17.57 and 34.23) but a Spike for a Share metric (above 17.57). The value must be in
// milliseconds, and both limits are inclusive.
PerfHealth PerfBudget::healthOf(PerfBudgetKind kind, double value) const {
    const std::optional<double> warn = warnFor(kind);
    const std::optional<double> bad = badFor(kind);
    // Has to come before the dereferences below, since reading an empty optional is undefined
    // behaviour. Metrics without a budget leave here, so their value is never looked at, not even
    // when it is NaN.
    if (!warn || !bad) {
        return PerfHealth::None;
    }
    // NaN compares false everywhere and lands on Spike.
    if (value <= *warn) {
        // There is no lower limit, so zero and negative readings count as Ok too.
        return PerfHealth::Ok;
    }
    // Only values above the warning limit get this far, so this test covers the band between the
    // two limits: for a Share at 60 Hz, more than 8.78 ms and up to 17.57 ms.
    if (value <= *bad) {
        return PerfHealth::Slow;
    }
    return PerfHealth::Spike;
}

// Merges two verdicts into the more severe one. The order of the arguments does not matter, so a
// group of metrics can be folded pair by pair into one overall health.
PerfHealth worseHealth(PerfHealth a, PerfHealth b) {
    // Uses the numeric value of the enum as severity, which requires Ok, Slow and Spike to be
    // declared in rising order; reordering them would silently change which one wins. Values
    // outside that range rank 0, so a stray integer above Spike cannot win the comparison.
    const auto rank = [](PerfHealth h) { return h >= PerfHealth::Ok && h <= PerfHealth::Spike ? int(h) : 0; };
    // The result is built from the rank, not from the argument: two out-of-range inputs come back
    // as PerfHealth(0) instead of the value that was passed in. Slow with Spike gives Spike either
    // way round.
    return rank(a) >= rank(b) ? PerfHealth(rank(a)) : PerfHealth(rank(b));
}

// Packed as 0xRRGGBBAA, the byte order that unpack in PerfOverlayDrawList.cpp splits up, so a
// result can go straight to pushRect or drawText. The low byte is FF in each colour, meaning
// opaque; with a low byte of 00 pushRect would drop the rectangle.
std::uint32_t perfHealthColor(PerfHealth health) {
    switch (health) {
    case PerfHealth::Ok:
        // Green: red 105, green 219, blue 124.
        return 0x69DB7CFFu;
    case PerfHealth::Slow:
        // Yellow: red 255, green 212, blue 59.
        return 0xFFD43BFFu;
    case PerfHealth::Spike:
        // Light red: red 255, green 107, blue 107.
        return 0xFF6B6BFFu;
    default:
        // A neutral blue-grey for readings without a verdict. Out-of-range values end up here as
        // well, so callers get a visible colour for whatever they pass.
        return 0x9BB0C9FFu;
    }
}

// Follows the same cases as perfHealthColor, so word and colour agree for a given health; a new
// level has to be added to both and to the range in worseHealth.
std::string_view perfHealthWord(PerfHealth health) {
    switch (health) {
    case PerfHealth::Ok:
        return "OK";
    case PerfHealth::Slow:
        return "SLOW";
    case PerfHealth::Spike:
        return "SPIKE";
    default:
        // Empty where there is no verdict. DrawList::textWidth measures an empty view as 0 and
        // drawText adds no entries for it, so it can be laid out without a special case.
        return {};
    }
}

// Gives a short label for a bottleneck that has already been determined; no measuring or deciding
// happens here.
std::string_view perfBottleneckLabel(PerfBottleneck bottleneck) {
    switch (bottleneck) {
    case PerfBottleneck::Cpu:
        return "CPU";
    case PerfBottleneck::Gpu:
        return "GPU";
    case PerfBottleneck::Vsync:
        return "VSYNC";
    default:
        // Covers the state without a known bottleneck and unknown values alike; callers that put
        // text around the label should test for empty first.
        return {};
    }
}

// The label and the number from perfChartWindowSeconds are written out separately, so a changed
// length has to be edited in both places or the chart would show one span and announce another.
std::string_view perfChartWindowLabel(PerfChartWindow window) {
    switch (window) {
    case PerfChartWindow::Seconds16:
        return "16s";
    case PerfChartWindow::Seconds64:
        return "64s";
    default:
        // Seconds4 has no case of its own and is handled by the default, together with unknown
        // values. An invalid window is thus labelled as the shortest one, matching the 4 that
        // perfChartWindowSeconds returns for it.
        return "4s";
    }
}

// Returns whole seconds, not a number of samples: how many frames fit in a window depends on the
// frame rate, for example 4 s at 60 Hz is 240 frames and at 120 Hz 480. The result is always
// positive, so it can be used as a divisor.
int perfChartWindowSeconds(PerfChartWindow window) {
    switch (window) {
    case PerfChartWindow::Seconds16:
        return 16;
    case PerfChartWindow::Seconds64:
        return 64;
    default:
        return 4;
    }
}

// Steps through the windows in a ring, 4 s to 16 s to 64 s and back to 4 s, so three calls return
// to the start. Nothing is stored here; the caller has to keep the returned value for the next
// step. A newly added window needs a case that leads to it, otherwise the cycle never reaches it.
PerfChartWindow nextChartWindow(PerfChartWindow window) {
    switch (window) {
    case PerfChartWindow::Seconds4:
        return PerfChartWindow::Seconds16;
    case PerfChartWindow::Seconds16:
        return PerfChartWindow::Seconds64;
    default:
        // Closes the ring after Seconds64. An unknown value also lands here, so one step brings an
        // invalid setting back to a valid window.
        return PerfChartWindow::Seconds4;
    }
}

} // namespace tovarin::perf_overlay
