// The executor with its realm clients: creation, generations, flow control, pending errors,
// presents, captures, cancellation, and the CPU fallbacks under injected back-end failures.
// Client and worker run on separate threads; these tests also run under ThreadSanitizer.

#include "ExecutorState.h"
#include "OpSamples.h"
#include "tovarin/canvas_cmd/CpuReplayer.h"
#include "tovarin/canvas_cmd/Executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace tovarin::canvas_cmd {
namespace {

using namespace samples;
using namespace std::chrono_literals;

// Long enough for slow sanitizer runs. It only limits how long held() waits, so a worker that does
// not arrive fails the test instead of hanging it.
constexpr auto kDeadline = 20s;

std::shared_ptr<RealmMemoryLedger> makeLedger(std::uint64_t limit = 805306368) {
    return std::make_shared<RealmMemoryLedger>(limit, 201326592, 201326592);
}

// A gate the test opens; back ends wait on it inside apply.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    // Starts open, so a back end with a gate runs freely until the test calls close().
    bool open = true;
    int waiting = 0;
    // Affects only later calls of pass(). A worker that is already through the gate finishes its
    // op.
    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    // The waiter counts itself and notifies before it sleeps, because held() waits on the same
    // condition variable for that count. Both directions share one variable, so the wake-ups go to
    // all waiters and each checks its own condition. The wait gives up the mutex, which lets the
    // test call held() and release() meanwhile.
    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        --waiting;
    }
    // Waits until the worker is held at the gate.
    bool held() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kDeadline, [&] { return waiting > 0; });
    }
};

// A back end over a CPU back end that can hold the worker, fail canvases, lose its device after a
// number of ops, and hand out GPU captures.
class Faulty final : public Replayer {
public:
    // The faults are triggered by counting apply calls over all canvases, so a test has to count
    // its Acquire ops too when it picks a number.
    struct Plan {
        std::shared_ptr<Gate> gate;
        std::set<std::uint64_t> failCanvases; // named failed after their first apply
        std::uint64_t loseAfter = 0;          // 0: never
        // When false, a failing op is still drawn and the canvas is merely reported as failed;
        // when true, it throws before anything is drawn.
        bool throwOnFailedApply = false;
        bool gpuCaptures = false;
        bool stageExports = false;
        std::uint64_t refuseExport = 0; // this canvas's export is refused
        std::vector<bool>* finished = nullptr; // the flags of finishExports calls
        std::uint64_t cancelAt = 0;            // this apply (counted from 1) throws the cancellation text
        bool cancelSnapshots = false;
        bool refreshSnapshots = false;  // brings earlier snapshots up to date as the CPU back end does
        std::uint64_t failFrom = 0;     // canvases fail from this apply (counted from 1) on
    };
    explicit Faulty(Plan plan) : plan_(std::move(plan)) {}
    // The order of the checks matters. The gate comes first, so a held op is not yet counted.
    // Cancellation and device loss throw before the CPU back end sees the op. What gets through is
    // drawn for real, so the pixels can be compared with an undisturbed replay.
    void apply(std::uint64_t client, const Op& op) override {
        if (plan_.gate) {
            plan_.gate->pass();
        }
        ++applied_;
        if (plan_.cancelAt != 0 && applied_ == plan_.cancelAt) {
            // The canvas is marked failed as well, so a test can show that the executor goes by
            // the cancellation and not by this mark.
            failed_.insert(op.canvas);
            throw std::runtime_error("canvas2d: cancelled");
        }
        // The comparison is >= so that every later apply fails too: a lost device stays lost.
        if (plan_.loseAfter != 0 && applied_ >= plan_.loseAfter) {
            lost_ = true;
            throw std::runtime_error("device lost in apply");
        }
        // An Acquire is exempt, so the canvas exists before it can fail. With failFrom left at 0
        // the first other op already fails.
        if (plan_.failCanvases.contains(op.canvas) && !std::holds_alternative<Acquire>(op.kind) &&
            applied_ >= plan_.failFrom) {
            failed_.insert(op.canvas);
            if (plan_.throwOnFailedApply) {
                throw std::runtime_error("canvas too large for the device");
            }
        }
        cpu_.apply(client, op);
    }
    ReadResult read(std::uint64_t c, std::uint64_t v, Rect r) override { return cpu_.read(c, v, r); }
    std::shared_ptr<const DecodedImage> snapshot(std::uint64_t c, std::uint64_t v) override {
        if (plan_.cancelSnapshots) {
            failed_.insert(v);
            throw std::runtime_error("canvas2d: cancelled");
        }
        return cpu_.snapshot(c, v);
    }
    // Returning false says that the picture was not brought up to date. With refreshSnapshots off
    // this happens every time, and the tests then expect no partial snapshots.
    bool refreshSnapshot(std::uint64_t c, std::uint64_t v, DecodedImage& image,
                         std::optional<TexelRect> changed) override {
        return plan_.refreshSnapshots && cpu_.refreshSnapshot(c, v, image, changed);
    }
    using Replayer::release;
    // Forgetting the failure along with the canvas lets the same id start without it.
    void release(std::uint64_t c, std::uint64_t v) override {
        failed_.erase(v);
        cpu_.release(c, v);
    }
    void releaseClient(std::uint64_t c) override { cpu_.releaseClient(c); }
    void seed(std::uint64_t c, std::uint64_t v, std::shared_ptr<const DecodedImage> i) override {
        cpu_.seed(c, v, std::move(i));
    }
    [[nodiscard]] std::optional<std::string> lost() const override {
        return lost_ ? std::optional<std::string>("test device lost") : std::nullopt;
    }
    [[nodiscard]] std::optional<std::string> canvasFailed(std::uint64_t, std::uint64_t canvas) const override {
        return failed_.contains(canvas) ? std::optional<std::string>("canvas2d: test canvas failure") : std::nullopt;
    }
    [[nodiscard]] bool lastWrote() const override { return cpu_.lastWrote(); }
    ImageResult<GpuSource> captureVersion(const ExportRequest& request) override {
        if (!plan_.gpuCaptures) {
            // Without gpuCaptures the plan offers no GPU source, and the caller gets an error
            // value instead of an exception.
            return os::Unexpected(ImageFailure::UnsupportedFormat);
        }
        GpuSource source;
        // The 4 by 4 extent agrees with the picture readVersion returns and with the canvases the
        // capture tests acquire.
        source.descriptor.width = 4;
        source.descriptor.height = 4;
        source.descriptor.canvas = request.canvas;
        source.pin = std::make_shared<int>(int(request.canvas));
        return source;
    }
    // Three answers: the default outcome when exports are off, 2 for the canvas the plan refuses,
    // and 1 once the canvas is staged. Only staged canvases can appear in the result of
    // finishExports.
    ExportOutcome exportVersion(const ExportRequest& request) override {
        if (!plan_.stageExports) {
            return {};
        }
        if (request.canvas == plan_.refuseExport) {
            return ExportOutcome{2, ImageFailure::None};
        }
        staged_.push_back(request.canvas);
        return ExportOutcome{1, ImageFailure::None};
    }
    // Ends a batch. Success yields one source per staged canvas, failure yields none, and the
    // staging list is emptied in both cases so that the next batch starts with nothing left over.
    ImageResult<ExportedSources> finishExports(bool succeeded) override {
        if (plan_.finished) {
            plan_.finished->push_back(succeeded);
        }
        ExportedSources sources;
        if (succeeded) {
            for (const std::uint64_t canvas : staged_) {
                GpuSource source;
                source.descriptor.canvas = canvas;
                source.pin = std::make_shared<int>(0);
                sources.emplace_back(canvas, std::move(source));
            }
        }
        staged_.clear();
        return sources;
    }
    ImageResult<std::shared_ptr<const DecodedImage>> readVersion(const GpuSource&) override {
        return std::shared_ptr<const DecodedImage>(pattern(4, 4));
    }

private:
    Plan plan_;
    CpuReplayer cpu_;
    // Holds canvas ids without their client, so two clients that use the same id would share a
    // failure.
    std::set<std::uint64_t> failed_;
    std::vector<std::uint64_t> staged_;
    std::uint64_t applied_ = 0;
    bool lost_ = false;
};

// Returns a maker and not a back end: the executor can ask for a fresh CPU back end when it needs
// one.
std::function<std::unique_ptr<Replayer>()> cpuFactory() {
    return [] { return std::make_unique<CpuReplayer>(); };
}

// With a null back end and bad options together, the null must be the failure reported. With a
// real back end, the same options give the message about presentation.
TEST(CanvasExecutorCreate, RefusesANullBackEndFirstAndBothPresentModesOff) {
    ExecutorOptions neither;
    neither.presentCheckpoints = false;
    EXPECT_EQ(failureOf([&] { (void)Executor::create(nullptr, cpuFactory(), {}, neither); }),
              "canvas2d: primary replayer is null");
    EXPECT_EQ(failureOf([&] { (void)Executor::create(std::make_unique<CpuReplayer>(), cpuFactory(), {}, neither); }),
              "canvas2d: presentation exports required without present checkpoints");
    const auto executor = Executor::create(std::make_unique<CpuReplayer>(), cpuFactory(), {});
    EXPECT_EQ(executor->connect(1, nullptr)->id(), 1U);
}

// The state is set once to generation 5 and extent 4 by 4, and each line asks what a single op
// would make of it. Keeping the extent keeps 5, and an explicit 6 is refused. A new extent needs a
// larger number: 5 is refused and 9 accepted. A Resize counts as new even at the same extent and
// gives 6; drawing leaves 5.
TEST(CanvasExecutorGeneration, FollowsTheRules) {
    CanvasState state;
    EXPECT_EQ(nextGeneration(state, op(1, Acquire{4, 4}), std::nullopt), 1U);
    state.generation = 5;
    state.width = 4;
    state.height = 4;
    EXPECT_EQ(nextGeneration(state, op(1, Acquire{4, 4}), std::nullopt), 5U);
    EXPECT_EQ(nextGeneration(state, op(1, Acquire{4, 4}), 5), 5U);
    EXPECT_EQ(failureOf([&] { (void)nextGeneration(state, op(1, Acquire{4, 4}), 6); }),
              "canvas2d: a same-extent Acquire keeps its generation");
    EXPECT_EQ(failureOf([&] { (void)nextGeneration(state, op(1, Acquire{8, 4}), 5); }),
              "canvas2d: generation must increase");
    EXPECT_EQ(nextGeneration(state, op(1, Acquire{8, 4}), 9), 9U);
    EXPECT_EQ(nextGeneration(state, op(1, Resize{4, 4}), std::nullopt), 6U);
    EXPECT_EQ(nextGeneration(state, op(1, FillRect{}), std::nullopt), 5U);
}

TEST(CanvasExecutorClient, GenerationsTravelOnlyWithAcquireOrResize) {
    const auto executor = Executor::create();
    const auto client = executor->connect(3, nullptr);
    // This is refused in record itself, before the op is queued, so it takes no sequence number.
    EXPECT_EQ(failureOf([&] { client->record(op(1, FillRect{}), RecordMeta{4, false}); }),
              "canvas2d: a generation travels only with Acquire or Resize");
    client->record(op(1, Acquire{2, 2}), RecordMeta{4, false});
    client->record(op(1, FillRect{0, 0, 1, 1, 0xffffffffu}));
    client->record(op(1, Resize{2, 2}), RecordMeta{9, false});
    client->record(op(1, FillRect{0, 0, 1, 1, 0xffffffffu}));
    const std::uint64_t ids[] = {1};
    const auto presented = client->present(ids);
    ASSERT_EQ(presented.size(), 1U);
    EXPECT_EQ(presented[0].generation, 9U);
    // Acquire, fill, Resize and fill make four ops; the refused one before them was not counted.
    EXPECT_EQ(presented[0].sequence, 4U);
    EXPECT_EQ(presented[0].flag, 1);
    ASSERT_TRUE(presented[0].pixels);
    // Byte 3 is the alpha of the first texel, opaque from the fill recorded after the Resize. A
    // lost fill would leave it 0.
    EXPECT_EQ(std::to_integer<int>(presented[0].pixels->pixels[3]), 255);
    // Nothing changed since: no entry.
    EXPECT_TRUE(client->present(ids).empty());
    // A generation that does not increase fails on the worker and reaches the next read.
    client->record(op(1, Resize{2, 2}), RecordMeta{9, false});
    EXPECT_EQ(failureOf([&] { (void)client->read(1, Rect{0, 0, 1, 1}); }), "canvas2d: generation must increase");
    // The error was handed over once, so the next read succeeds and returns one texel of four
    // bytes.
    EXPECT_EQ(client->read(1, Rect{0, 0, 1, 1}).rgba.size(), 4U);
}

// Each present names the texels that may differ from the pixels of the present before; the
// rectangle is checked against the two presents' actual pixels, not against how it is counted.
TEST(CanvasExecutorClient, APresentNamesTheTexelsThatChangedSinceThePresentBefore) {
    // Whole means an entry without a damage rectangle, Partial an entry with one, and Absent no
    // entry at all.
    enum class Want { Whole, Partial, Absent };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        Want want;
    };
    const auto source = pattern(8, 6, 3);
    // The cases run in order on one canvas and each builds on the pixels left by those before it.
    // Moving or removing one changes what the later ones are compared with.
    std::vector<Case> cases;
    cases.push_back({"first present", {op(1, Acquire{64, 32}), op(1, FillRect{0, 0, 64, 32, 0xff336699u})}, Want::Whole});
    cases.push_back({"small fill", {op(1, FillRect{10, 4, 3, 2, 0xffff0000u})}, Want::Partial});
    // A single rectangle has to hold both fills. From 2,2 to 53,23 it covers 51 * 21 = 1071 of the
    // 2048 texels, which still counts as partial.
    cases.push_back({"two fills far apart",
                     {op(1, FillRect{2, 2, 2, 2, 0xff00ff00u}), op(1, FillRect{50, 20, 3, 3, 0xff0000ffu})},
                     Want::Partial});
    cases.push_back({"nothing drawn", {}, Want::Absent});
    cases.push_back({"stroke rect", {op(1, StrokeRect{20, 10, 6, 6, 2, 0xff00ffffu})}, Want::Partial});
    cases.push_back({"clear rect", {op(1, ClearRect{30, 5, 4, 4})}, Want::Partial});
    cases.push_back({"put", {op(1, Put{std::vector<std::uint8_t>(4 * 4 * 4, 200), 4, 4, 40, 8})}, Want::Partial});
    // Fractional edges touch partly covered texels. The path spans 5.5 to 12.5 across, so the
    // rectangle has to include columns 5 to 12.
    cases.push_back({"path fill", {op(1, FillPath{rectPath(5.5, 20.25, 7, 5), {}, fillPaint(0xff804020)})}, Want::Partial});
    // The path covers the whole canvas and only the clip keeps the change small, so the damage
    // must take the clip into account.
    cases.push_back({"clipped path fill",
                     {op(1, FillPath{rectPath(0, 0, 64, 32), rectClip(44, 2, 6, 6), fillPaint(0xff102030)})},
                     Want::Partial});
    cases.push_back({"path stroke", {op(1, StrokePath{rectPath(12, 12, 8, 8), {}, strokePaint(0xff00ff00, 3), {}, 0})},
                     Want::Partial});
    cases.push_back({"text run", {op(1, textRun(9, 7, 24, 18))}, Want::Partial});
    cases.push_back({"image drawn", {op(1, DrawImage{ImageRef{5, 1, source}, 3, 22})}, Want::Partial});
    cases.push_back({"scaled image", {op(1, DrawImageScaled{ImageRef{5, 1, source}, {}, imagePaint(33, 17, 12, 9), {}})},
                     Want::Partial});
    // Canvas 2 is only a source here. The present asks for canvas 1 alone, so the ops on canvas 2
    // produce no entry of their own.
    cases.push_back({"canvas drawn",
                     {op(2, Acquire{6, 5}), op(2, FillRect{0, 0, 6, 5, 0xffffff00u}), op(1, DrawCanvas{2, 50, 3, 0})},
                     Want::Partial});
    cases.push_back({"copy fill clears outside its shape",
                     {op(1, FillPath{rectPath(2, 2, 4, 4), {}, fillPaint(0xff00ff00, 1, 9)})}, Want::Whole});
    cases.push_back({"redrawn after the copy", {op(1, FillRect{8, 8, 2, 2, 0xffffffffu})}, Want::Partial});
    // The extent stays 64 by 32, but a Resize empties the canvas, so a rectangle around the small
    // fill would miss most of the change.
    cases.push_back({"resize", {op(1, Resize{64, 32}), op(1, FillRect{1, 1, 2, 2, 0xffff0000u})}, Want::Whole});
    cases.push_back({"after the resize", {op(1, FillRect{60, 28, 2, 2, 0xff00ff00u})}, Want::Partial});

    const auto executor = Executor::create();
    const auto client = executor->connect(4, nullptr);
    const std::uint64_t ids[] = {1};
    std::shared_ptr<const DecodedImage> before;
    std::uint64_t beforeSequence = 0;
    for (Case& c : cases) {
        for (Op& o : c.ops) {
            client->record(std::move(o));
        }
        const auto presented = client->present(ids);
        if (c.want == Want::Absent) {
            EXPECT_TRUE(presented.empty()) << c.name;
            // Skips the update of before and beforeSequence, so the next case is still compared
            // with the last picture that was really presented.
            continue;
        }
        ASSERT_EQ(presented.size(), 1U) << c.name;
        const PresentedCanvas& now = presented[0];
        ASSERT_TRUE(now.pixels) << c.name;
        EXPECT_EQ(now.damaged, c.want == Want::Partial) << c.name;
        if (now.damaged) {
            // The rectangle is relative to one particular picture. A consumer may update only a
            // copy with this sequence; any other copy needs the whole canvas.
            EXPECT_EQ(now.damageBase, beforeSequence) << c.name;
            ASSERT_TRUE(before) << c.name;
            const std::uint32_t w = now.pixels->width, h = now.pixels->height;
            // Widened to 64 bits so that a bad rectangle cannot wrap around and appear to fit.
            EXPECT_LE(std::uint64_t{now.damageX} + now.damageWidth, w) << c.name;
            EXPECT_LE(std::uint64_t{now.damageY} + now.damageHeight, h) << c.name;
            EXPECT_LT(std::uint64_t{now.damageWidth} * now.damageHeight, std::uint64_t{w} * h) << c.name;
            int changed = 0, outside = 0;
            for (std::uint32_t y = 0; y < h; ++y) {
                for (std::uint32_t x = 0; x < w; ++x) {
                    // Byte offset of the texel in tightly packed rows: at width 64, texel 10,4 is
                    // number 266 and starts at byte 1064.
                    const std::size_t i = (std::size_t{y} * w + x) * 4;
                    if (std::equal(now.pixels->pixels.begin() + i, now.pixels->pixels.begin() + i + 4,
                                   before->pixels.begin() + i)) {
                        continue;
                    }
                    ++changed;
                    const bool inside = x >= now.damageX && x < now.damageX + now.damageWidth && y >= now.damageY &&
                                        y < now.damageY + now.damageHeight;
                    outside += inside ? 0 : 1;
                }
            }
            // At least one texel has to differ, or the case would prove nothing. The rectangle may
            // be larger than the change but must not leave out a changed texel.
            EXPECT_GT(changed, 0) << c.name;
            EXPECT_EQ(outside, 0) << c.name;
        }
        before = now.pixels;
        beforeSequence = now.sequence;
    }
}

// Snapshots copy only what changed since the picture they reuse: every presented or requested
// picture must still equal a whole copy of a canvas drawn by the same ops, and a picture a reader
// still holds must never change.
TEST(CanvasExecutorSnapshot, EveryPictureEqualsAWholeCopyAndHeldOnesNeverChange) {
    // One present and what surrounds it. Dropping held pictures comes first, then the ops, the
    // present, and the optional snapshot.
    struct Step {
        std::vector<Op> ops;
        bool hold = false;        // the reader keeps this present's picture to the end
        bool dropHeld = false;    // the reader lets every held picture go first
        bool snapshotToo = false; // a snapshot is asked for after the present
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Faulty::Plan plan;
        ExecutorOptions options;
        // Decides whether the run must contain partial snapshots or must contain none, so a silent
        // return to whole copies fails the test too.
        bool wantPartial = true;
        bool wantFresh = false; // some snapshot must have been a fresh whole copy (every picture lent)
    };
    // Positions stay below 36 across and 28 down, so the 3 by 2 fill fits both extents used here,
    // 64 by 32 and 40 by 50. Step 3 lands at 39 % 36 = 3 and 21. The unsigned product wraps on
    // purpose and varies the colour from step to step.
    const auto smallFill = [](int n) {
        return op(1, FillRect{double((n * 13) % 36), double((n * 7) % 28), 3, 2, 0xff000000u + std::uint32_t(n * 2654435761u % 16777216u)});
    };
    const auto start = [] {
        return Step{{op(1, Acquire{64, 32}), op(1, FillRect{0, 0, 64, 32, 0xff336699u})}};
    };
    // Numbers the fills from `from` on, so later runs continue the series: smallRun(4, 3) draws
    // fills 4, 5 and 6.
    const auto smallRun = [&](int from, int count, bool hold = false) {
        std::vector<Step> steps;
        for (int n = from; n < from + count; ++n) {
            steps.push_back(Step{{smallFill(n)}, hold});
        }
        return steps;
    };
    const auto join = [](std::vector<Step> a, const std::vector<Step>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    Faulty::Plan refreshing;
    refreshing.refreshSnapshots = true;

    std::vector<Case> cases;
    cases.push_back({"small changes", join({start()}, smallRun(1, 12)), refreshing, {}});
    {
        std::vector<Step> steps{start()};
        // A whole change and a small one take turns, so reused pictures have to catch up with
        // changes of both kinds.
        for (int n = 1; n <= 6; ++n) {
            steps.push_back(Step{{op(1, FillRect{0, 0, 64, 32, 0xff000000u + std::uint32_t(n * 40503u)})}});
            steps.push_back(Step{{smallFill(n)}});
        }
        cases.push_back({"whole and small changes", steps, refreshing, {}});
    }
    {
        std::vector<Step> steps = join({start()}, smallRun(1, 3));
        // The new extent is narrower but taller, so a picture kept from before has the wrong
        // shape. Comparing only the byte count, or only one side, would not be enough.
        steps.push_back(Step{{op(1, Resize{40, 50}), op(1, FillRect{1, 1, 30, 40, 0xff00ff00u})}});
        steps = join(steps, smallRun(4, 3));
        // Resizing back without drawing leaves an empty canvas, and old pixels in a reused picture
        // would show up here.
        steps.push_back(Step{{op(1, Resize{64, 32})}});
        steps = join(steps, smallRun(7, 3));
        cases.push_back({"resizes", steps, refreshing, {}});
    }
    {
        // Every picture stays lent for ten presents, so the pictures run out; once let go they serve again.
        std::vector<Step> steps = join({start()}, smallRun(1, 10, true));
        Step drop{{smallFill(11)}};
        drop.dropHeld = true;
        steps.push_back(drop);
        steps = join(steps, smallRun(12, 6));
        cases.push_back({"a reader holds old pictures", steps, refreshing, {}, true, true});
    }
    {
        std::vector<Step> steps = join({start()}, smallRun(1, 3));
        // A step without ops: the present must return nothing, and the snapshot asked for in the
        // following step must still be right.
        steps.push_back(Step{});
        Step asked{{}, false, false, true};
        steps.push_back(asked);
        Step afterAsk{{smallFill(4)}, false, false, true};
        steps.push_back(afterAsk);
        steps = join(steps, smallRun(5, 3));
        cases.push_back({"nothing drawn and snapshots asked for", steps, refreshing, {}});
    }
    {
        // Canvas 2 is drawn into canvas 1, and changes between the draws.
        std::vector<Step> steps{start()};
        steps[0].ops.push_back(op(2, Acquire{6, 5}));
        for (int n = 1; n <= 6; ++n) {
            // Canvas 2 changes before each draw, so its own pixels are different every time canvas
            // 1 takes them over.
            steps.push_back(Step{{op(2, FillRect{0, 0, 6, 5, 0xff000000u + std::uint32_t(n * 977u)}),
                                  op(1, DrawCanvas{2, double(n * 9), double(n * 3), 0}), smallFill(n)}});
        }
        cases.push_back({"a canvas drawn into another", steps, refreshing, {}});
    }
    {
        Case moved{"a move to the CPU road", join({start()}, smallRun(1, 10)), refreshing, {}};
        moved.plan.failCanvases = {1};
        // Acquire and the first fill are applies 1 and 2 and small fill n is apply n + 2, so
        // canvas 1 starts to fail at small fill 4, after several pictures already exist.
        moved.plan.failFrom = 6;
        cases.push_back(moved);
    }
    {
        Case lost{"device loss", join({start()}, smallRun(1, 10)), refreshing, {}};
        // By the same count the device goes at small fill 5. Pictures made earlier have to stay
        // correct when another back end takes over.
        lost.plan.loseAfter = 7;
        cases.push_back(lost);
    }
    {
        Case unchecked{"presents without checkpoints", join({start()}, smallRun(1, 8)), refreshing, {}};
        // One of the two present modes has to stay on, so exports are enabled together with this.
        // The plan stages none, and the presents still deliver CPU pixels.
        unchecked.options.presentCheckpoints = false;
        unchecked.options.presentationExports = true;
        cases.push_back(unchecked);
    }
    // The default plan refuses every refresh, so all pictures are whole copies and the partial
    // count must stay at 0.
    cases.push_back({"a back end that cannot refresh", join({start()}, smallRun(1, 5)), {}, {}, false});

    for (Case& c : cases) {
        // Gets every op in the same order but none of the faults, so its whole copy is the
        // standard for each picture.
        CpuReplayer reference;
        const auto executor = Executor::create(std::make_unique<Faulty>(c.plan), cpuFactory(), {}, c.options);
        const auto client = executor->connect(9, makeLedger());
        const std::uint64_t ids[] = {1};
        std::shared_ptr<const DecodedImage> last;
        // Each picture is stored with a copy of its bytes from the moment it was presented.
        // Comparing the two later shows whether the executor wrote into a picture that was still
        // lent out.
        std::vector<std::pair<std::shared_ptr<const DecodedImage>, std::vector<std::byte>>> held;
        // A failed ASSERT here leaves only the lambda, not the test, so the remaining steps still
        // run.
        const auto check = [&](const std::shared_ptr<const DecodedImage>& picture, std::size_t step, const char* what) {
            const auto whole = reference.snapshot(9, 1);
            ASSERT_TRUE(picture) << c.name << " step " << step << " " << what;
            EXPECT_EQ(picture->width, whole->width) << c.name << " step " << step << " " << what;
            EXPECT_EQ(picture->height, whole->height) << c.name << " step " << step << " " << what;
            EXPECT_EQ(picture->premultipliedAlpha, whole->premultipliedAlpha) << c.name << " step " << step;
            EXPECT_TRUE(picture->pixels == whole->pixels) << c.name << " step " << step << " " << what;
        };
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            Step& step = c.steps[i];
            if (step.dropHeld) {
                held.clear();
            }
            for (Op& o : step.ops) {
                // The reference has to come first, because the next line moves the op away.
                reference.apply(9, o);
                client->record(std::move(o));
            }
            const auto presented = client->present(ids);
            // The ops were moved out one by one, but the vector keeps its size, so this still
            // tells whether the step had any.
            if (step.ops.empty()) {
                EXPECT_TRUE(presented.empty()) << c.name << " step " << i;
            } else {
                ASSERT_EQ(presented.size(), 1U) << c.name << " step " << i;
                check(presented[0].pixels, i, "present");
                last = presented[0].pixels;
                if (step.hold && last) {
                    held.emplace_back(last, last->pixels);
                }
            }
            if (step.snapshotToo) {
                check(client->snapshot(1), i, "snapshot");
            }
            // Checked after every step and not just at the end, so a failure names the step that
            // overwrote a lent picture.
            for (std::size_t h = 0; h < held.size(); ++h) {
                EXPECT_TRUE(held[h].first->pixels == held[h].second) << c.name << " step " << i << " held " << h;
            }
        }
        check(client->snapshot(1), c.steps.size(), "last snapshot");
        EXPECT_FALSE(client->hasPendingError()) << c.name;
        const ExecutorStats stats = executor->stats();
        if (c.wantPartial) {
            EXPECT_GT(stats.partialSnapshots, 0U) << c.name;
        } else {
            EXPECT_EQ(stats.partialSnapshots, 0U) << c.name;
        }
        if (c.wantFresh) {
            // Ten held pictures cannot all come from three.
            EXPECT_GE(stats.snapshotCopiedBytes, 8U * 64 * 32 * 4) << c.name;
        }
    }
}

// A small change on a large canvas copies about what changed, not the canvas.
TEST(CanvasExecutorSnapshot, ASmallChangeCopiesOnlyItsRectangle) {
    const auto executor = Executor::create();
    const auto client = executor->connect(10, nullptr);
    const std::uint64_t ids[] = {1};
    client->record(op(1, Acquire{960, 540}));
    client->record(op(1, FillRect{0, 0, 960, 540, 0xff336699u}));
    (void)client->present(ids);
    for (int n = 0; n < 4; ++n) {
        // Three pictures become whole before each has caught up once.
        client->record(op(1, FillRect{double(10 + n * 20), 10, 8, 8, 0xffff0000u}));
        (void)client->present(ids);
    }
    // The counter is cumulative. Taking it after the warm-up leaves the first whole copies out of
    // the average.
    const std::uint64_t before = executor->stats().snapshotCopiedBytes;
    for (int n = 0; n < 30; ++n) {
        client->record(op(1, FillRect{double(100 + n * 20), 200, 8, 8, 0xff00ff00u}));
        const auto presented = client->present(ids);
        ASSERT_EQ(presented.size(), 1U);
    }
    // Averaged over 30 presents. A whole copy would cost 960 * 540 * 4 = 2073600 bytes each,
    // against a limit of 16384, so even one whole copy in the run would exceed it.
    const std::uint64_t perPresent = (executor->stats().snapshotCopiedBytes - before) / 30;
    // Each picture takes the union of up to three presents' squares (about 10 × 50 texels).
    EXPECT_LT(perPresent, 64U * 64 * 4) << perPresent;
}

TEST(CanvasExecutorClient, FlowControlHoldsTheRecorderAt1024OpsAnd8MiB) {
    auto gate = std::make_shared<Gate>();
    gate->close();
    const auto executor = Executor::create(std::make_unique<Faulty>(Faulty::Plan{gate}), cpuFactory(), {});
    const auto client = executor->connect(1, nullptr);
    client->record(op(1, Acquire{4, 4}));
    // The worker has taken the Acquire and is stuck in it, so that op has left the queue and the
    // 1024 fills that follow are counted exactly.
    ASSERT_TRUE(gate->held());
    for (int i = 0; i < 1024; ++i) {
        client->record(op(1, FillRect{0, 0, 1, 1, 0xff000000u}));
    }
    EXPECT_EQ(client->stats().queuedOps, 1024U);
    // Tells whether a blocked record returned too early. It is set just before the gate opens, so
    // a call that returns before that reports false.
    std::atomic<bool> gateOpened{false};
    auto blocked = std::async(std::launch::async, [&] {
        client->record(op(1, FillRect{0, 0, 1, 1, 0xff000000u}));
        return gateOpened.load();
    });
    // Looks without waiting. A slow thread start also gives a timeout, so this line cannot fail by
    // accident; the flag returned below is the real test.
    EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);
    gateOpened = true;
    gate->release();
    EXPECT_TRUE(blocked.get()); // returned only once the worker could take commands
    (void)client->read(1, Rect{0, 0, 1, 1});

    // One 20 MiB Put alone is accepted at once; a second op waits for the worker to take it.
    gate->close();
    // Keeps the worker busy again, so that the large Put stays in the queue.
    client->record(op(1, FillRect{0, 0, 1, 1, 0xff000000u}));
    ASSERT_TRUE(gate->held());
    Put big;
    // 2560 * 2048 * 4 = 20971520 bytes, far above the 8 MiB limit. Refusing an op for its size
    // alone would block the recorder forever, so it is accepted when nothing else is queued.
    big.width = 2560;
    big.height = 2048;
    big.rgba.resize(std::size_t(big.width) * big.height * 4);
    client->record(op(1, big));
    EXPECT_EQ(client->stats().queuedBytes, big.rgba.size());
    gateOpened = false;
    auto second = std::async(std::launch::async, [&] {
        client->record(op(1, ClearRect{0, 0, 1, 1}));
        return gateOpened.load();
    });
    gateOpened = true;
    gate->release();
    EXPECT_TRUE(second.get());
    (void)client->read(1, Rect{0, 0, 1, 1});
    // The read waits for everything recorded before it, so by now the bytes of the Put must have
    // been given back.
    EXPECT_EQ(client->stats().queuedBytes, 0U);
}

TEST(CanvasExecutorClient, AnImageDrawnManyTimesIsQueuedOnceAndGivenBackOnce) {
    auto gate = std::make_shared<Gate>();
    gate->close();
    const auto ledger = makeLedger();
    const auto executor = Executor::create(std::make_unique<Faulty>(Faulty::Plan{gate}), cpuFactory(), {});
    const auto client = executor->connect(1, ledger);
    client->record(op(1, Acquire{8, 8}));
    ASSERT_TRUE(gate->held());
    // All hundred ops refer to this one object, so the pixels are charged once while any of them
    // is queued.
    const auto image = pattern(16, 16);
    for (int i = 0; i < 100; ++i) {
        client->record(op(1, DrawImage{ImageRef{1, 1, image}, 0, 0}));
    }
    EXPECT_EQ(client->stats().queuedBytes, image->pixels.size());
    EXPECT_EQ(ledger->figures().categories[std::size_t(MemoryCategory::Queued)], image->pixels.size());
    // Closing must drop the queued ops and give back their charge although the worker is still
    // held. The checks below run before the gate opens.
    client->close();
    EXPECT_EQ(executor->stats().queuedBytes, 0U);
    EXPECT_EQ(ledger->figures().categories[std::size_t(MemoryCategory::Queued)], 0U);
    EXPECT_EQ(failureOf([&] { client->record(op(1, ClearRect{})); }), "canvas2d: cancelled");
    // The worker still sits inside apply and can finish only when the gate opens.
    gate->release();
}

TEST(CanvasExecutorClient, PendingErrorsReachTheNextReadSnapshotOrPresentOnly) {
    const auto executor = Executor::create();
    const auto client = executor->connect(1, nullptr);
    client->record(op(1, Acquire{4, 4}));
    client->record(op(2, FillRect{0, 0, 1, 1, 0xffffffffu})); // canvas 2 was never acquired
    // This snapshot waits for the worker but neither throws the pending error nor clears it, as
    // the next line shows.
    EXPECT_EQ(client->snapshotForDemotion(1)->width, 4U);
    EXPECT_TRUE(client->hasPendingError());
    // The error comes from canvas 2 and yet reaches a snapshot of canvas 1: pending errors belong
    // to the client, not to the canvas.
    EXPECT_EQ(failureOf([&] { (void)client->snapshot(1); }), "Canvas has no 2D backing store");
    EXPECT_FALSE(client->hasPendingError());
    EXPECT_EQ(client->snapshot(1)->width, 4U);
    client->record(op(2, ClearRect{}));
    (void)client->snapshotForDemotion(1);
    EXPECT_EQ(failureOf([&] { client->throwPendingError(); }), "Canvas has no 2D backing store");
    // The previous call took the error, so this one must return normally; a second throw would
    // fail the test.
    client->throwPendingError();
}

// The gate stays closed until every waiter has its answer, so cancellation must not depend on the
// worker finishing its op.
TEST(CanvasExecutorClient, CloseAndShutdownCancelWaitersAndGiveChargesBack) {
    auto gate = std::make_shared<Gate>();
    gate->close();
    const auto ledger = makeLedger();
    auto executor = Executor::create(std::make_unique<Faulty>(Faulty::Plan{gate}), cpuFactory(), {});
    const auto first = executor->connect(1, ledger);
    const auto second = executor->connect(2, ledger);
    first->record(op(1, Acquire{64, 64}));
    ASSERT_TRUE(gate->held());
    // The first client's snapshot waits behind the held apply; closing it cancels the waiter.
    auto waiting = std::async(std::launch::async, [&] { return failureOf([&] { (void)first->snapshot(1); }); });
    std::vector<std::future<std::string>> snapshots;
    for (int i = 0; i < 3; ++i) {
        // These waiters belong to the other client, so closing the first one must leave them to
        // the shutdown.
        snapshots.push_back(std::async(std::launch::async, [&] { return failureOf([&] { (void)second->snapshot(1); }); }));
    }
    first->close();
    // A second close has to do nothing.
    first->close();
    EXPECT_EQ(waiting.get(), "canvas2d: cancelled");
    EXPECT_EQ(failureOf([&] { first->record(op(1, ClearRect{})); }), "canvas2d: cancelled");
    // Shutdown runs on its own thread because the worker is still held; this thread has to collect
    // the cancelled snapshots and then open the gate.
    std::thread stopper([&] { executor->shutdown(); });
    for (auto& s : snapshots) {
        EXPECT_EQ(s.get(), "canvas2d: cancelled");
    }
    gate->release();
    stopper.join();
    // A second shutdown after the first has ended must return as well and leave the totals alone.
    executor->shutdown();
    EXPECT_EQ(executor->stats().queuedOps, 0U);
    EXPECT_EQ(ledger->figures().total, 0U);
    EXPECT_EQ(failureOf([&] { (void)executor->connect(3, nullptr); }), "canvas2d: cancelled");
    EXPECT_EQ(failureOf([&] { (void)second->present({}); }), "canvas2d: cancelled");
    // A CPU binding is answered without the executor, even after shutdown.
    CanvasSourceBinding cpu;
    cpu.source = CpuSource{pattern(1, 1), true, false};
    const auto pixels = second->materializeCpu(cpu, nullptr);
    ASSERT_TRUE(pixels);
    // Compares the pointers, not the pixels: the picture is passed on without a copy.
    EXPECT_EQ(*pixels, std::get<CpuSource>(cpu.source).pixels);
    EXPECT_THROW((void)second->collectPresent({}), std::invalid_argument);
}

TEST(CanvasExecutorCapture, CpuCapturesAreChargedWhileHeld) {
    const auto ledger = makeLedger();
    const auto executor = Executor::create();
    const auto client = executor->connect(7, ledger);
    // No op has named canvas 1 yet, and a capture reports that as an error value where other calls
    // throw.
    EXPECT_EQ(client->captureSource(1, CaptureLifetime::Retained).error(), ImageFailure::UnknownVersion);
    client->record(op(1, Acquire{8, 4}));
    client->record(op(1, FillRect{0, 0, 8, 4, 0xff112233u}));
    // Taken after the fill was recorded, so the difference seen below is the capture's share
    // alone.
    const std::uint64_t before = ledger->figures().categories[std::size_t(MemoryCategory::Captures)];
    {
        const auto binding = client->captureSource(1, CaptureLifetime::Retained);
        ASSERT_TRUE(binding);
        EXPECT_EQ(binding->identity.realm, 7U);
        EXPECT_EQ(binding->identity.canvas, 1U);
        EXPECT_EQ(binding->generation, 1U);
        // Acquire is op 1 and the fill op 2, so the capture belongs to the state after both.
        EXPECT_EQ(binding->sequence, 2U);
        const auto& source = std::get<CpuSource>(binding->source);
        EXPECT_TRUE(source.straightAlpha);
        EXPECT_EQ(source.pixels->pixels, client->snapshot(1)->pixels);
        EXPECT_FALSE(client->captureLost(*binding));
        // 8 * 4 texels of 4 bytes make 128. The charge lasts as long as the binding, and the end
        // of this scope must give it back.
        EXPECT_EQ(ledger->figures().categories[std::size_t(MemoryCategory::Captures)], before + 128);
    }
    EXPECT_EQ(ledger->figures().categories[std::size_t(MemoryCategory::Captures)], before);
}

TEST(CanvasExecutorCapture, TransientGpuCapturesKeepTwoLiveAndTheEvictedOneIsOverBudget) {
    Faulty::Plan plan;
    plan.gpuCaptures = true;
    const auto executor = Executor::create(std::make_unique<Faulty>(plan), cpuFactory(), {});
    const auto client = executor->connect(7, makeLedger());
    for (std::uint64_t canvas = 1; canvas <= 3; ++canvas) {
        client->record(op(canvas, Acquire{4, 4}));
    }
    using Held = std::optional<ImageResult<CanvasSourceBinding>>;
    // Each binding sits in an optional, so the test can let them go one at a time and watch the
    // counters.
    Held a = client->captureSource(1, CaptureLifetime::Transient);
    Held b = client->captureSource(2, CaptureLifetime::Transient);
    Held c = client->captureSource(3, CaptureLifetime::Transient);
    ASSERT_TRUE(*a && *b && *c);
    ASSERT_TRUE(std::holds_alternative<GpuSource>((**a).source));
    // The third capture pushes out the oldest, so the first is lost although its binding is still
    // held.
    EXPECT_EQ(client->stats().capturePins, 2U);
    EXPECT_TRUE(client->captureLost(**a));
    EXPECT_FALSE(client->captureLost(**c));
    // The error tells an evicted capture from one whose device is gone, which reports DeviceLost.
    EXPECT_EQ(client->materializeCpu(**a, nullptr).error(), ImageFailure::BudgetExceeded);
    const auto pixels = client->materializeCpu(**c, nullptr);
    ASSERT_TRUE(pixels);
    // The pixels come from the back end's readVersion, whose picture is 4 by 4.
    EXPECT_EQ((*pixels)->width, 4U);
    a.reset();
    EXPECT_EQ(client->stats().capturePins, 2U); // the evicted one was counted off once
    b.reset();
    c.reset();
    EXPECT_EQ(client->stats().capturePins, 0U);
    // The bytes must return to 0 together with the count; taking the evicted pin off twice would
    // wrap an unsigned counter.
    EXPECT_EQ(client->stats().capturePinBytes, 0U);
}

TEST(CanvasExecutorPresent, ExportsReachTheEntriesAndARefusalFailsThemAll) {
    // Shared by the plans below through a pointer, so it has to outlive the executors that write
    // to it.
    std::vector<bool> finished;
    Faulty::Plan plan;
    plan.stageExports = true;
    plan.finished = &finished;
    ExecutorOptions options;
    options.presentCheckpoints = false;
    options.presentationExports = true;
    const auto executor = Executor::create(std::make_unique<Faulty>(plan), cpuFactory(), {}, options);
    const auto client = executor->connect(3, nullptr);
    client->record(op(1, Acquire{4, 4}));
    client->record(op(2, Acquire{4, 4}));
    const std::uint64_t both[] = {1, 2};
    // With checkpoints off the entries carry only the GPU source, so pixels stays empty.
    auto entries = client->present(both);
    ASSERT_EQ(entries.size(), 2U);
    for (const PresentedCanvas& entry : entries) {
        EXPECT_TRUE(entry.gpu.has_value());
        EXPECT_FALSE(entry.pixels);
        EXPECT_EQ(entry.failure, ImageFailure::None);
    }
    // Two canvases but one flag: the exports of a present are finished together, in a single call.
    EXPECT_EQ(finished, (std::vector<bool>{true}));
    EXPECT_TRUE(client->present(both).empty());

    // Without exports from the back end, a present still flushes and hands over CPU pixels.
    plan.stageExports = false;
    // Faulty keeps a copy of the plan, so changing it here does not touch the first executor.
    const auto plain = Executor::create(std::make_unique<Faulty>(plan), cpuFactory(), {}, options);
    const auto plainClient = plain->connect(3, nullptr);
    plainClient->record(op(1, Acquire{4, 4}));
    entries = plainClient->present(both);
    // Canvas 2 was asked for but never acquired on this client, so it gets no entry.
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_FALSE(entries[0].gpu.has_value());
    ASSERT_TRUE(entries[0].pixels);

    // One refused export abandons the batch: every exported canvas carries the failure and stays
    // changed for the next present.
    finished.clear();
    plan.stageExports = true;
    plan.refuseExport = 2;
    const auto refusing = Executor::create(std::make_unique<Faulty>(plan), cpuFactory(), {}, options);
    const auto refusingClient = refusing->connect(3, nullptr);
    refusingClient->record(op(1, Acquire{4, 4}));
    refusingClient->record(op(2, Acquire{4, 4}));
    entries = refusingClient->present(both);
    ASSERT_EQ(entries.size(), 2U);
    // Canvas 1 had already been staged without trouble and still carries the failure, because a
    // batch succeeds or fails as a whole.
    EXPECT_EQ(entries[0].failure, ImageFailure::ProducerFailed);
    EXPECT_EQ(entries[1].failure, ImageFailure::ProducerFailed);
    EXPECT_EQ(finished, (std::vector<bool>{false}));
    // Both canvases come back although nothing was drawn in between: a failed export must not
    // count as presented.
    EXPECT_EQ(refusingClient->present(both).size(), 2U);
}

// A random scene; the expected pixels come from one CPU back end given every op in order.
struct Scene {
    std::vector<Op> ops;
    std::vector<std::uint64_t> canvases;
};

// The same seed gives the same scene for every injection, so one set of expected pixels serves
// them all.
Scene randomScene(std::uint32_t seed, int count) {
    std::mt19937 random(seed);
    Scene scene;
    scene.canvases = {1, 2, 3, 4};
    for (const std::uint64_t canvas : scene.canvases) {
        // The widths are 28, 32, 36 and 40, so a mix-up between canvases also shows in the size of
        // the result.
        scene.ops.push_back(op(canvas, Acquire{24 + std::uint32_t(canvas) * 4, 20}));
    }
    for (int i = 0; i < count; ++i) {
        const std::uint64_t canvas = 1 + random() % 4;
        const double x = random() % 20;
        const double y = random() % 16;
        // The top bit is set, which keeps alpha at 128 or more, so drawn shapes leave a visible
        // mark.
        const std::uint32_t colour = 0x80000000u | (random() & 0x7fffffffu);
        switch (random() % 9) {
        case 0:
            scene.ops.push_back(op(canvas, FillRect{x, y, 6.5, 3.5, colour}));
            break;
        case 1:
            scene.ops.push_back(op(canvas, FillPath{rectPath(x, y, 5, 7), {}, fillPaint(double(colour), 0.8)}));
            break;
        case 2:
            scene.ops.push_back(op(canvas, StrokePath{rectPath(x, y, 4, 4), {}, strokePaint(double(colour), 1.25), {}, 0}));
            break;
        case 3:
            // The source may be the target itself or any other canvas, which makes canvases depend
            // on each other's history. That is what makes a rebuild after a failure hard to get
            // right.
            scene.ops.push_back(op(canvas, DrawCanvas{1 + random() % 4, x - 5, y - 5, 0}));
            break;
        case 4:
            scene.ops.push_back(op(canvas, DrawCanvasScaled{1 + random() % 4, {}, imagePaint(x, y, 11, 7, 0.6), 0}));
            break;
        case 5:
            scene.ops.push_back(op(canvas, DrawImage{ImageRef{9, 1, pattern(3, 3, std::uint8_t(i))}, x, y}));
            break;
        case 6: {
            // A pattern of another canvas (or the canvas itself), read when drawn.
            FillPath tiled{rectPath(x, y, 9, 6), {}, fillPaint(0, 0.9)};
            // A canvas pattern names its source by id and leaves the image empty; the image
            // pattern below does the reverse, with 0 as id.
            tiled.pattern = PatternPaint{1 + random() % 4, {}, {1, 1, 1, 0, 1, 0, 0, 1, x, y}};
            scene.ops.push_back(op(canvas, std::move(tiled)));
            break;
        }
        case 7: {
            // An image pattern's stroke through a blur.
            StrokePath outlined{rectPath(x, y, 5, 5), {}, strokePaint(0, 2), {}, 0};
            outlined.pattern = PatternPaint{0, ImageRef{10, 1, pattern(4, 4, std::uint8_t(i))}, {1, 0, 0, 0, 2, 0, 0, 2, 0, 0}};
            outlined.filter = {0, 1, 0, 0, 0};
            scene.ops.push_back(op(canvas, std::move(outlined)));
            break;
        }
        default:
            scene.ops.push_back(op(canvas, ClearRect{x, y, 3, 2}));
        }
    }
    return scene;
}

// Replays the scene on a plain CPU back end with no executor in between. Position c in the result
// belongs to scene.canvases[c].
std::vector<std::vector<std::byte>> expectedPixels(const Scene& scene) {
    CpuReplayer cpu;
    for (const Op& o : scene.ops) {
        cpu.apply(1, o);
    }
    std::vector<std::vector<std::byte>> out;
    for (const std::uint64_t canvas : scene.canvases) {
        out.push_back(cpu.snapshot(1, canvas)->pixels);
    }
    return out;
}

struct Injection {
    const char* name;
    Faulty::Plan plan;
    ExecutorOptions options;
    // Adds presents during recording, so that checkpoints or exports happen in the middle of the
    // scene.
    bool presentEvery = false;
};

// Canvases failing on the primary, a device lost midway, and both with tight journal limits and
// presents between the ops: every canvas ends equal to a fresh replay of the whole sequence.
TEST(CanvasExecutorFallback, InjectedFailuresLeaveEveryCanvasAsAFreshReplay) {
    std::vector<Injection> injections;
    // The run without faults shows that the executor itself changes nothing; if it fails, the
    // others say little about the fallbacks.
    injections.push_back({"none", {}, {}});
    Injection failing{"canvas failures", {}, {}};
    failing.plan.failCanvases = {2, 4};
    injections.push_back(failing);
    Injection throwing{"throwing canvas failures", {}, {}};
    throwing.plan.failCanvases = {3};
    // Here the failing op was not drawn at all, so it has to be carried out again on the CPU or
    // its shape is missing.
    throwing.plan.throwOnFailedApply = true;
    injections.push_back(throwing);
    Injection lost{"device loss", {}, {}};
    // A scene has 4 + 220 = 224 ops, so the loss at apply 90 falls in the middle, with history
    // behind it and work still to come.
    lost.plan.loseAfter = 90;
    injections.push_back(lost);
    Injection both{"failures, loss, tight journal and presents", {}, {}, true};
    both.plan.failCanvases = {1};
    both.plan.loseAfter = 150;
    // Sixteen ops are far fewer than a canvas receives, so rebuilds cannot rely on the full
    // journal and have to start from checkpoints.
    both.options.journalOpLimit = 16;
    both.options.checkpointIntervalMs = 0;
    injections.push_back(both);
    Injection exportsOnly{"presents without checkpoints", {}, {}, true};
    exportsOnly.plan.failCanvases = {4};
    exportsOnly.options.presentCheckpoints = false;
    exportsOnly.options.presentationExports = true;
    injections.push_back(exportsOnly);
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        const Scene scene = randomScene(seed, 220);
        const auto expected = expectedPixels(scene);
        for (const Injection& injection : injections) {
            // Declared before the executor and therefore destroyed after it. The log function
            // refers to both objects and may be called from the worker's thread, hence the mutex.
            std::vector<std::string> log;
            std::mutex logMutex;
            const auto executor = Executor::create(
                std::make_unique<Faulty>(injection.plan), cpuFactory(),
                [&](std::string_view text) {
                    std::lock_guard lock(logMutex);
                    log.emplace_back(text);
                },
                injection.options);
            const auto client = executor->connect(5, makeLedger());
            for (std::size_t i = 0; i < scene.ops.size(); ++i) {
                client->record(Op(scene.ops[i]));
                // This presents after ops 0, 37, 74, 111, 148, 185 and 222. At the first one only
                // canvas 1 exists, so asking for canvases not yet acquired is covered too.
                if (injection.presentEvery && i % 37 == 0) {
                    (void)client->present(scene.canvases);
                }
            }
            for (std::size_t c = 0; c < scene.canvases.size(); ++c) {
                const auto snapshot = client->snapshot(scene.canvases[c]);
                EXPECT_EQ(snapshot->pixels, expected[c]) << injection.name << " seed " << seed << " canvas " << c + 1;
            }
            EXPECT_FALSE(client->hasPendingError()) << injection.name;
            const ExecutorStats stats = executor->stats();
            if (injection.plan.loseAfter != 0) {
                // Exactly one demotion, even though the lost back end would refuse every later op
                // as well: after the move it is no longer given any.
                EXPECT_EQ(stats.executorDemotions, 1U) << injection.name;
                // Once the whole client draws on the CPU, single canvases no longer count as
                // failed, even in the run that has both faults.
                EXPECT_TRUE(client->failedCanvases().empty()) << injection.name;
                std::lock_guard lock(logMutex);
                EXPECT_EQ(std::count(log.begin(), log.end(), "canvas2d-gpu: demoted to CPU: test device lost"), 1)
                    << injection.name;
            } else if (!injection.plan.failCanvases.empty()) {
                // Each canvas named in the plan receives at least one op besides its Acquire in
                // these scenes, so all of them have failed by the end.
                EXPECT_EQ(client->failedCanvases().size(), injection.plan.failCanvases.size()) << injection.name;
                EXPECT_GT(stats.fallbackOps, 0U) << injection.name;
                EXPECT_GT(client->failureEpoch(), 0U) << injection.name;
                EXPECT_EQ(client->canvasFailure(*injection.plan.failCanvases.begin()), "canvas2d: test canvas failure");
            }
        }
    }
}

TEST(CanvasExecutorFallback, ACaptureTakenBeforeTheDeviceLossIsLost) {
    Faulty::Plan plan;
    plan.gpuCaptures = true;
    // Acquire and the three fills make four ops. The capture lies between the second and third and
    // does not count as an apply.
    plan.loseAfter = 4;
    const auto executor = Executor::create(std::make_unique<Faulty>(plan), cpuFactory(), {});
    const auto client = executor->connect(7, nullptr);
    client->record(op(1, Acquire{4, 4}));
    client->record(op(1, FillRect{0, 0, 2, 2, 0xffffffffu}));
    const auto capture = client->captureSource(1, CaptureLifetime::Retained);
    ASSERT_TRUE(capture);
    ASSERT_TRUE(std::holds_alternative<GpuSource>(capture->source));
    EXPECT_FALSE(client->captureLost(*capture));
    client->record(op(1, FillRect{2, 2, 2, 2, 0xffffffffu}));
    client->record(op(1, FillRect{0, 2, 2, 2, 0xffffffffu})); // the fourth op loses the device
    const auto pixels = client->read(1, Rect{0, 0, 4, 4});
    // Index 3 is the alpha of texel 0,0, index 63 that of texel 3,3 and index 51 that of texel
    // 0,3. The last belongs to the op that lost the device, so it is opaque only if that op was
    // repeated on the CPU.
    EXPECT_EQ(pixels.rgba[3], 255);
    EXPECT_EQ(pixels.rgba[(3 * 4 + 3) * 4 + 3], 255);
    EXPECT_EQ(pixels.rgba[(3 * 4 + 0) * 4 + 3], 255);
    EXPECT_EQ(executor->stats().executorDemotions, 1U);
    // The canvas itself lives on, but the capture refers to memory of the lost device and cannot
    // be read any more.
    EXPECT_TRUE(client->captureLost(*capture));
    EXPECT_EQ(client->materializeCpu(*capture, nullptr).error(), ImageFailure::DeviceLost);
}

// A canvas drawn into another and then released: the reader is checkpointed before the released
// canvas's journal goes, so a later rebuild after device loss still shows what was drawn.
TEST(CanvasExecutorFallback, AReleasedSourceStaysInItsReadersAfterARebuild) {
    Faulty::Plan plan;
    // Five ops come before the release, which Faulty does not count as an apply, so the fill after
    // it is the sixth.
    plan.loseAfter = 6;
    const auto executor = Executor::create(std::make_unique<Faulty>(plan), cpuFactory(), {});
    const auto client = executor->connect(1, nullptr);
    std::vector<Op> ops = {op(1, Acquire{8, 8}), op(2, Acquire{8, 8}), op(1, FillRect{0, 0, 4, 4, 0xffff0000u}),
                           op(2, DrawCanvas{1, 2, 2, 256}), op(2, FillRect{6, 6, 2, 2, 0xff0000ffu})};
    for (const Op& o : ops) {
        client->record(Op(o));
    }
    client->release(1);
    client->record(op(2, FillRect{0, 6, 1, 1, 0xff00ff00u})); // the sixth op loses the device
    // Canvas 1 is not released here. Only the pixels of canvas 2 are compared, and they already
    // contain what was drawn from it.
    CpuReplayer expected;
    for (const Op& o : ops) {
        expected.apply(1, o);
    }
    expected.apply(1, op(2, FillRect{0, 6, 1, 1, 0xff00ff00u}));
    // Replaying the DrawCanvas op after the release would find no source, and the red square at
    // 2,2 would be missing.
    EXPECT_EQ(client->snapshot(2)->pixels, expected.snapshot(1, 2)->pixels);
    EXPECT_EQ(executor->stats().executorDemotions, 1U);
    // The rebuild must not bring the released canvas back to life.
    EXPECT_EQ(failureOf([&] { (void)client->snapshot(1); }), "Canvas has no 2D backing store");
}

// A cancellation is no canvas failure, even where the back end would name one.
TEST(CanvasExecutorFallback, CancelledWorkMovesNoCanvas) {
    Faulty::Plan plan;
    // Faulty names canvas 1 as failed at this point too, so the executor has both signs in front
    // of it and has to follow the cancellation.
    plan.cancelAt = 3;
    const auto executor = Executor::create(std::make_unique<Faulty>(plan), cpuFactory(), {});
    const auto client = executor->connect(1, nullptr);
    client->record(op(1, Acquire{4, 4}));
    client->record(op(1, FillRect{0, 0, 1, 1, 0xffffffffu}));
    client->record(op(1, FillRect{1, 1, 1, 1, 0xffffffffu})); // cancelled on the back end
    EXPECT_EQ(failureOf([&] { (void)client->read(1, Rect{0, 0, 4, 4}); }), "canvas2d: cancelled");
    EXPECT_TRUE(client->failedCanvases().empty());
    EXPECT_EQ(executor->stats().fallbackOps, 0U);

    // The same rule on the snapshot path, which fails on its own and not through an apply.
    Faulty::Plan snapshots;
    snapshots.cancelSnapshots = true;
    const auto second = Executor::create(std::make_unique<Faulty>(snapshots), cpuFactory(), {});
    const auto other = second->connect(1, nullptr);
    other->record(op(1, Acquire{4, 4}));
    EXPECT_EQ(failureOf([&] { (void)other->snapshot(1); }), "canvas2d: cancelled");
    EXPECT_TRUE(other->failedCanvases().empty());
}

// At 4 bytes per texel the canvases take 40000, 300000 and 10000 bytes, together 350000 against a
// budget of 300000. Moving the second alone leaves 50000, so the other two can stay where they
// are.
TEST(CanvasExecutorBudget, AClientOverItsBudgetMovesItsLargestCanvasToTheCpu) {
    ExecutorOptions options;
    options.clientBudget = 300000; // the three canvases' bytes without history pass this
    std::vector<std::string> log;
    std::mutex logMutex;
    const auto executor = Executor::create(std::make_unique<Faulty>(Faulty::Plan{}), cpuFactory(),
                                           [&](std::string_view text) {
                                               std::lock_guard lock(logMutex);
                                               log.emplace_back(text);
                                           },
                                           options);
    const auto client = executor->connect(1, nullptr);
    client->record(op(1, Acquire{100, 100}));
    client->record(op(2, Acquire{300, 250}));
    client->record(op(3, Acquire{50, 50}));
    for (std::uint64_t canvas = 1; canvas <= 3; ++canvas) {
        client->record(op(canvas, FillRect{0, 0, 10, 10, 0xff00ff00u}));
    }
    // The snapshot waits for all recorded ops. The opaque alpha shows that the fill survived the
    // move to the CPU.
    EXPECT_EQ(std::to_integer<int>(client->snapshot(2)->pixels[3]), 255);
    EXPECT_EQ(client->canvasFailure(2), "canvas2d: client budget exceeded");
    EXPECT_FALSE(client->canvasFailure(1));
}

} // namespace
} // namespace tovarin::canvas_cmd
