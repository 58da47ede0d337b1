// The executor's worker thread: takes the queued commands one at a time, replays ops on the
// primary back end or a client's CPU fallback, keeps the journal and held snapshots from which any
// canvas can be rebuilt on the CPU, and runs the checkpoint deadlines and the budget window.

#include "ExecutorState.h"
#include "OpDamage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tovarin::canvas_cmd {

namespace {

using Clock = std::chrono::steady_clock;
using std::uint64_t;

// How long a canvas moved for the budget may count as memory about to come free. The checks
// against it are strict, so exactly two seconds is still inside.
constexpr auto kTwoSeconds = std::chrono::nanoseconds(2'000'000'000);
constexpr auto kMaxInterval = std::chrono::milliseconds(30'000);
constexpr const char* kUnresolved = "canvas2d-gpu: client budget unresolved after canvas failures";

// Raises the counter to `value` and leaves a higher one alone. A failed exchange reloads `seen`,
// so the loop also ends when another thread has stored more. A new primary that starts counting
// from zero therefore cannot lower the total.
void raiseMax(std::atomic<uint64_t>& counter, uint64_t value) {
    uint64_t seen = counter.load();
    while (seen < value && !counter.compare_exchange_weak(seen, value)) {
    }
}

// Rounds up so that a wait does not end before the deadline it was computed from: 1.2 ms becomes 2
// ms. Rounded down, the loop would wake early, find nothing due and go round again. A deadline
// already past gives 0.
std::chrono::milliseconds ceilMs(Clock::duration d) {
    if (d <= Clock::duration::zero()) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::ceil<std::chrono::milliseconds>(d);
}

std::shared_ptr<const DecodedImage> transparentImage(uint32_t width, uint32_t height) {
    auto image = std::make_shared<DecodedImage>();
    // The cast widens before multiplying, so large sizes do not overflow 32 bits. Zero bytes are
    // transparent, the state a canvas without a checkpoint is replayed from.
    image->pixels.assign(std::size_t(width) * height * 4, std::byte{0});
    image->width = width;
    image->height = height;
    return image;
}

// Returns the canvas that an op reads from, if there is one. Journal pruning, releases and
// fallbacks all follow these links, so a new kind of op that reads a canvas must be added here, or
// its source could be checkpointed or released too early.
std::optional<uint64_t> drawSource(const Op& op) {
    if (const auto* draw = std::get_if<DrawCanvas>(&op.kind)) {
        return draw->source;
    }
    if (const auto* draw = std::get_if<DrawCanvasScaled>(&op.kind)) {
        return draw->source;
    }
    // A pattern whose source is 0 paints from an image, not from a canvas.
    if (const PatternPaint* pattern = patternOf(op); pattern && pattern->source != 0) {
        return pattern->source;
    }
    return std::nullopt;
}

// The op with its canvas source replaced by pixels: DrawCanvas becomes DrawImage, DrawCanvasScaled
// DrawImageScaled, at the same place and with the same clip and paint; a pattern keeps its paint
// with the pixels in place of the canvas.
Op inlinedSource(const Op& op, std::shared_ptr<const DecodedImage> pixels) {
    Op out;
    out.canvas = op.canvas;
    if (const auto* draw = std::get_if<DrawCanvas>(&op.kind)) {
        out.kind = DrawImage{ImageRef{0, 0, std::move(pixels)}, draw->x, draw->y};
    } else if (const auto* scaled = std::get_if<DrawCanvasScaled>(&op.kind)) {
        out.kind = DrawImageScaled{ImageRef{0, 0, std::move(pixels)}, scaled->clip, scaled->paint, scaled->filter};
    } else {
        out.kind = op.kind;
        std::visit(
            [&](auto& k) {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, FillPath> || std::is_same_v<K, StrokePath> ||
                              std::is_same_v<K, Text>) {
                    // Callers come here after drawSource has found a source, so an op that is not
                    // a canvas draw has a pattern. Setting the source to 0 makes drawSource report
                    // no canvas for the new op.
                    k.pattern->source = 0;
                    k.pattern->imageRef = ImageRef{0, 0, std::move(pixels)};
                }
            },
            out.kind);
    }
    return out;
}

// Pixels handed out while charged to the realm.
struct HeldPixels {
    std::shared_ptr<const DecodedImage> pixels;
    RealmMemoryLedger::Charge charge; // released before the pixels
};

// Returns a pointer to the image whose control block owns a HeldPixels, so the ledger charge lasts
// just as long as the last copy of the returned handle.
std::shared_ptr<const DecodedImage> heldBy(const std::shared_ptr<RealmMemoryLedger>& ledger, MemoryCategory category,
                                           std::shared_ptr<const DecodedImage> pixels) {
    auto held = std::make_shared<HeldPixels>();
    // The size is read here, before the next line moves the pixels away.
    held->charge = ledger->charge(category, pixels->pixels.size());
    held->pixels = std::move(pixels);
    // Taken before `held` is moved into the returned pointer.
    const DecodedImage* raw = held->pixels.get();
    return std::shared_ptr<const DecodedImage>(std::move(held), raw);
}

// One GPU capture handed out; the consumer's GpuSource owns it through an aliasing pointer.
struct CapturePin {
    std::shared_ptr<const void> pin;
    std::shared_ptr<ClientState::CapturePins> pins;
    std::optional<RealmMemoryLedger::Charge> charge;
    // Stays 0 for a transient capture, which counts against the number of live slots and not
    // against the capture budget.
    uint64_t pinnedBytes = 0;
    uint64_t chargedBytes = 0;
    std::shared_ptr<ClientState::TransientCapture> transient;
    std::shared_ptr<Executor::State::SharedVersionCharge> shared;

    ~CapturePin() {
        // transientSlot may have taken the slot back already. exchange tells which side came
        // first, and only that side lowers liveTransients.
        if (transient && !transient->lost.exchange(true)) {
            pins->liveTransients.fetch_sub(1);
        }
        // Subtracts what capture() added. A pin dropped before its amounts were filled in
        // subtracts 0. `pins` must be set by then, which is why capture() sets it first.
        pins->pinnedBytes.fetch_sub(pinnedBytes);
        pins->chargedBytes.fetch_sub(chargedBytes);
        // Members go in reverse order: the shared charge and slot, the own charge, the pins, the pin.
    }
};

template <typename Map>
void pruneExpired(Map& map) {
    // Sweeps only from 65 entries on, so small maps skip the scan and expired entries may linger
    // in them. A lookup must therefore cope with a dead entry.
    if (map.size() >= 65) {
        std::erase_if(map, [](const auto& entry) { return entry.first.expired(); });
    }
}

// Owns the replay state and does all the replaying. Its own containers are used from the worker
// thread alone and need no lock, while the clients in `s` do. Calls into a replayer are made with
// the lock released, as they can be slow. The rule behind it all is that held pictures plus the
// journal, replayed in order, give the canvases that have history, so an op is journaled only
// after it has been applied.
class Worker {
public:
    Worker(Executor::State& state, std::unique_ptr<Replayer> primary) : s(state), primary(std::move(primary)) {}
    void run();

private:
    // ---- helpers ----
    ClientState* clientLocked(uint64_t id) {
        const auto found = s.clients.find(id);
        return found == s.clients.end() ? nullptr : &found->second;
    }
    // The pointer is used after the lock is dropped. That works because unordered_map keeps the
    // address of an element when others are added; releaseClient, on this same thread, is what
    // erases the entry.
    ClientState* clientOf(uint64_t id) {
        std::lock_guard guard(s.lock);
        return clientLocked(id);
    }
    CanvasState* recordOf(const CanvasKey& key) {
        const auto found = canvases.find(key);
        return found == canvases.end() ? nullptr : &found->second;
    }
    // A failed canvas lives on the client's CPU fallback and no longer on the primary. A canvas
    // without a record counts as not failed.
    bool isFailed(const CanvasKey& key) {
        const CanvasState* rec = recordOf(key);
        return rec && rec->failure;
    }
    // Call once for each canvas whose writtenSinceCheckpoint goes from true to false. The test
    // keeps the unsigned count from wrapping when it is already 0.
    void undirty(uint64_t client) {
        auto& count = dirtyCount[client];
        if (count > 0) {
            --count;
        }
    }
    // An exception from the log callback is swallowed, because callers are in the middle of
    // changing state. Without a callback the text is dropped, whereas logLine falls back to
    // stderr.
    void quietLog(std::string_view text) {
        if (s.log) {
            try {
                s.log(text);
            } catch (...) {
            }
        }
    }
    void logLine(std::string_view text) {
        if (s.log) {
            try {
                s.log(text);
                return;
            } catch (...) {
            }
        }
        std::fprintf(stderr, "%s\n", std::string(text).c_str());
    }
    void tail();
    // Takes the client's pending error out and fails the current command with it.
    void rethrowPendingError() {
        std::exception_ptr pending;
        {
            std::lock_guard guard(s.lock);
            if (ClientState* client = clientLocked(current.client)) {
                // Exchanged with null, so the error is reported once, and thrown only after the
                // lock has been released.
                pending = std::exchange(client->pendingError, nullptr);
            }
        }
        if (pending) {
            std::rethrow_exception(pending);
        }
    }

    // ---- commands ----
    void dispatch();
    void apply();
    void read();
    void snapshotCommand(bool demotion);
    void capture();
    void materialize();
    void present();
    void releaseCanvases();
    void releaseClient();
    void failed(std::exception_ptr error);
    void shutdown();
    void budgetWindow();
    void checkpointDeadlines();

    // ---- journal, checkpoints, fallbacks ----
    void appendJournal(bool wrote);
    void pressureTest(uint64_t client);
    bool checkpointClient(uint64_t client);
    std::shared_ptr<const DecodedImage> takeCanvasSnapshot(const CanvasKey& key);
    std::shared_ptr<const DecodedImage> lendSnapshot(const CanvasKey& key);
    void markSnapshotsStale(const CanvasKey& key, const dom_core::detail::CanvasDamage& damage);
    bool moveCanvasToFallback(const CanvasKey& key, std::string reason);
    void storeCanvasSnapshots(const std::vector<CanvasKey>& keys, std::vector<std::shared_ptr<const DecodedImage>> images,
                              bool uncounted);
    template <typename Pred>
    void eraseJournal(uint64_t client, Pred pred);
    std::unique_ptr<Replayer> makeCpu();
    std::unique_ptr<Replayer> buildClientFallback(uint64_t client);
    void demoteExecutor(const std::string& reason);
    bool isCanvasFailure(std::exception_ptr error);
    void enforceClientBudget(uint64_t client);
    void checkpointReadSource(const Op& op);
    std::optional<Op> inlineFallbackSource(const Op& op);
    std::optional<Op> inlinePrimarySource(const Op& op);
    void closeKeepSet(uint64_t client, std::unordered_set<uint64_t>& keep);
    ImageResult<CanvasSourceBinding> captureAsCpuPixels(const CanvasKey& key, const std::shared_ptr<RealmMemoryLedger>& ledger,
                                                        uint64_t realm);
    std::shared_ptr<ClientState::TransientCapture> transientSlot(ClientState::CapturePins& pins);

    Executor::State& s;
    std::unique_ptr<Replayer> primary;
    std::unordered_map<CanvasKey, CanvasState, CanvasHash> canvases;
    // Ops of all clients since their checkpoints, in the order they were applied. The order across
    // canvases matters, because a draw may read another canvas as it was at that moment.
    std::deque<std::pair<uint64_t, Op>> journal;
    // For each client, the number of canvases with writtenSinceCheckpoint set. A count above 0 is
    // what makes the loop keep a checkpoint deadline.
    std::unordered_map<uint64_t, uint64_t> dirtyCount;
    std::unordered_map<uint64_t, uint64_t> journalCounts;
    std::unordered_map<uint64_t, Clock::time_point> checkpointDue;
    std::unordered_map<uint64_t, std::chrono::milliseconds> checkpointInterval;
    // One CPU replayer per client, made when its first canvas fails and dropped when its last
    // failed canvas is released.
    std::unordered_map<uint64_t, std::unique_ptr<Replayer>> fallbacks;
    // Pictures of primary canvases that snapshots are lent from. Each knows what changed on its
    // canvas since it was taken, so a snapshot copies only that; a lent picture is never written,
    // and while every picture of a canvas is lent a snapshot is a fresh whole copy.
    struct SnapshotPicture {
        std::shared_ptr<DecodedImage> image = std::make_shared<DecodedImage>();
        std::shared_ptr<std::atomic<bool>> lent = std::make_shared<std::atomic<bool>>(false);
        dom_core::detail::CanvasDamage stale = dom_core::detail::CanvasDamage::everything();
    };
    // Enough for two pictures still being read while a third is brought up to date. With three
    // lent out, further snapshots are whole copies.
    static constexpr std::size_t kSnapshotPictures = 3;
    std::unordered_map<CanvasKey, std::vector<SnapshotPicture>, CanvasHash> snapshotPictures;
    // The primary cannot bring pictures up to date (until it is replaced).
    bool wholeSnapshotsOnly = false;
    // Goes up for each command and each deadline checkpoint, so that repeated snapshot failures
    // within one of them are counted as one.
    uint64_t workSequence = 0;
    // True once the current op has reached appendJournal. failed() uses it to tell whether the op
    // must still be applied after a demotion; running it twice would draw it twice.
    bool journaled = false;
    Command current;
    // The generation the current Apply will give its canvas. It stays empty when nextGeneration
    // threw.
    std::optional<uint64_t> nextGen;
};

// ---------------------------------------------------------------------------------------------
// The loop

void Worker::run() {
    const auto interval = std::chrono::milliseconds(s.options.checkpointIntervalMs);
    for (;;) {
        current = Command{};
        std::unique_lock guard(s.lock);
        const Clock::time_point start = Clock::now();
        std::optional<std::chrono::milliseconds> wait;
        const auto sooner = [&](std::chrono::milliseconds w) { wait = wait ? std::min(*wait, w) : w; };
        // An interval of 0 switches deadline checkpoints off.
        if (s.options.checkpointIntervalMs >= 1) {
            for (const auto& [client, count] : dirtyCount) {
                if (count == 0) {
                    continue;
                }
                auto due = checkpointDue.find(client);
                // A client can be dirty without a deadline, and then one starts now. Otherwise the
                // stored one is kept, so passing through this loop does not push it back.
                if (due == checkpointDue.end()) {
                    due = checkpointDue.emplace(client, start + interval).first;
                    checkpointInterval[client] = interval;
                }
                sooner(ceilMs(due->second - start));
            }
        }
        for (const auto& [id, client] : s.clients) {
            if (client.pendingDemotions.empty()) {
                continue;
            }
            auto oldest = Clock::time_point::max();
            for (const auto& [canvas, stamp] : client.pendingDemotions) {
                oldest = std::min(oldest, stamp);
            }
            // One millisecond beyond the two-second window, because budgetWindow tests with a
            // strict comparison: a move stamped at 10 s wakes the loop at 12.001 s, when 2.001 s
            // is more than the limit.
            sooner(ceilMs(oldest + std::chrono::nanoseconds(2'001'000'000) - start));
        }
        bool timedOut = false;
        if (wait) {
            const auto deadline = Clock::now() + *wait;
            // Every notify on `changed` ends the wait, including those not meant for the worker,
            // so the loop waits again until the same fixed deadline.
            while (!s.stopping && s.queue.empty()) {
                if (s.changed.wait_until(guard, deadline) == std::cv_status::timeout) {
                    break;
                }
            }
            // A command that arrives right at the deadline goes first; the maintenance then waits
            // for a later round in which the queue is empty.
            timedOut = s.queue.empty() && !s.stopping;
        } else {
            s.changed.wait(guard, [&] { return !s.queue.empty() || s.stopping; });
        }
        // Looked at before `stopping`, so commands still queued are taken out and settled before
        // the worker shuts down.
        if (!s.queue.empty()) {
            current = std::move(s.queue.front());
            s.queue.pop_front();
            // While stopping, each remaining command starts out cancelled, so replayers that watch
            // the flag can give up early.
            s.cancel = s.stopping;
            s.inFlightCompletion = current.completion;
            s.inFlightClient = current.client;
            if (current.kind == CommandKind::Apply) {
                // Each op pushes the deadline back, so the checkpoint falls in a quiet spell. With
                // an interval of 1000 ms, ops at 0 and 600 ms make it due at 1600 ms. The interval
                // also returns to its base after any back-off.
                checkpointDue[current.client] = Clock::now() + interval;
                checkpointInterval[current.client] = interval;
                uint64_t released = current.opBytes;
                ClientState* client = clientLocked(current.client);
                if (const auto image = imagePixels(current.op); image && client) {
                    const auto entry = client->queuedImages.find(image.get());
                    // The pixels are released with the last queued op that uses them. If two ops
                    // share a 4 MB image, the first gives back its opBytes alone and the second
                    // its opBytes plus 4 MB.
                    if (entry != client->queuedImages.end() && --entry->second == 0) {
                        client->queuedImages.erase(entry);
                        released += image->pixels.size();
                    }
                }
                s.queuedBytes -= released;
                --s.queuedOps;
                if (client) {
                    client->queuedBytes -= released;
                    --client->queuedOps;
                    if (client->ledger) {
                        s.syncLedger(*client);
                    }
                }
                // Lets threads waiting on `changed` look again at the queued counters that just
                // went down.
                s.changed.notify_all();
            }
            guard.unlock();
            // Everything kept per command is reset before dispatch, so failed() cannot act on the
            // previous command's flags.
            ++workSequence;
            journaled = false;
            nextGen.reset();
            // The failure is handled after its catch block has let the exception go, so that the
            // waiter it is handed to holds the last reference.
            std::exception_ptr error;
            try {
                dispatch();
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                failed(std::move(error));
            }
            tail();
            continue;
        }
        if (s.stopping) {
            guard.unlock();
            shutdown();
            return;
        }
        guard.unlock();
        if (timedOut) {
            // The budget check goes first: it may move canvases to a fallback, and the checkpoints
            // then take their pictures from there.
            budgetWindow();
            checkpointDeadlines();
        }
    }
}

// Runs after success and failure alike. The completion has normally been settled by now, and
// clearing the in-flight fields under the lock before notifying lets waiters see the executor as
// idle.
void Worker::tail() {
    {
        std::lock_guard guard(s.lock);
        // After ReleaseClient there is no entry left, so nothing is synced.
        if (ClientState* client = clientLocked(current.client); client && client->ledger) {
            s.syncLedger(*client);
        }
        s.inFlightCompletion.reset();
        s.inFlightClient = 0;
        s.cancel = s.stopping;
        s.changed.notify_all();
    }
    try {
        raiseMax(s.uncapturedErrors, primary->uncapturedErrors());
    } catch (...) {
    }
    // Lets go of the images and capture pins the command still holds, so they do not stay alive
    // while the worker sleeps.
    current = Command{};
}

void Worker::dispatch() {
    switch (current.kind) {
    case CommandKind::Apply:
        apply();
        break;
    case CommandKind::Read:
        read();
        break;
    case CommandKind::Snapshot:
        snapshotCommand(false);
        break;
    case CommandKind::SnapshotForDemotion:
        snapshotCommand(true);
        break;
    case CommandKind::Capture:
        capture();
        break;
    case CommandKind::MaterializeCpu:
        materialize();
        break;
    case CommandKind::Present:
        present();
        break;
    case CommandKind::Release:
        releaseCanvases();
        break;
    case CommandKind::ReleaseClient:
        releaseClient();
        break;
    }
}

// Decides who learns of an error. On a device loss it first rebuilds everything on the CPU. An
// Apply's error is otherwise stored for the client's next read, snapshot or present, and the error
// of any other command goes to its completion.
void Worker::failed(std::exception_ptr error) {
    if (current.kind == CommandKind::Apply && !journaled) {
        // The draw may have touched the canvas before it failed: nothing is known of what differs.
        const CanvasKey key{current.client, current.op.canvas};
        markSnapshotsStale(key, dom_core::detail::CanvasDamage::everything());
        if (const auto rec = canvases.find(key); rec != canvases.end()) {
            rec->second.changed = dom_core::detail::CanvasDamage::everything();
        }
    }
    bool demoted = false;
    std::optional<std::string> reason;
    try {
        reason = primary->lost();
    } catch (...) {
    }
    if (reason) {
        try {
            demoteExecutor(*reason);
            demoted = true;
        } catch (...) {
        }
    }
    if (demoted) {
        // The rebuilt primary holds only journaled ops, so the one that hit the loss is missing.
        // It is applied and journaled here, or later ops would draw over a picture without it.
        if (current.kind == CommandKind::Apply && !journaled) {
            try {
                primary->apply(current.client, current.op);
                appendJournal(primary->lastWrote());
            } catch (...) {
                // Only the error of this second attempt is stored. When it succeeds, the client is
                // not told of the loss through pendingError.
                std::lock_guard guard(s.lock);
                if (ClientState* client = clientLocked(current.client); client && !client->pendingError) {
                    client->pendingError = std::current_exception();
                }
            }
        }
        if (current.completion) {
            current.completion->finish(std::move(error));
        }
    } else if (current.kind == CommandKind::Apply) {
        std::lock_guard guard(s.lock);
        // An error already pending is kept, so the client hears of the first failure and not of
        // those that followed from it.
        if (ClientState* client = clientLocked(current.client); client && !client->pendingError) {
            client->pendingError = std::move(error);
        }
    } else if (current.completion) {
        current.completion->finish(std::move(error));
    }
    // The generation moves on even when the op failed, so the numbers of later ops still follow
    // on. After a successful append this stores the same value again.
    if (current.kind == CommandKind::Apply && nextGen) {
        if (CanvasState* rec = recordOf(CanvasKey{current.client, current.op.canvas})) {
            rec->generation = *nextGen;
        }
    }
}

// Called once the queue is empty. Flushes and destroys the primary, then sets the memory counters
// to 0 and syncs the ledgers before the replay state itself goes.
void Worker::shutdown() {
    current = Command{};
    try {
        primary->flush();
    } catch (...) {
        try {
            // A loss found by this last flush still goes through demoteExecutor, so captures
            // handed out earlier fall below the raised captureFloor.
            if (auto reason = primary->lost()) {
                demoteExecutor(*reason);
            }
        } catch (...) {
        }
    }
    primary.reset();
    {
        std::lock_guard guard(s.lock);
        s.journalBytes = 0;
        s.heldBytes = 0;
        s.fallbackBytes = 0;
        for (auto& [id, client] : s.clients) {
            client.journalBytes = 0;
            client.heldBytes = 0;
            client.fallbackBytes = 0;
            if (client.ledger) {
                s.syncLedger(client);
            }
        }
    }
    checkpointDue.clear();
    checkpointInterval.clear();
    fallbacks.clear();
    journalCounts.clear();
    journal.clear();
    dirtyCount.clear();
    canvases.clear();
    snapshotPictures.clear();
}

void Worker::budgetWindow() {
    const auto now = s.policyNow();
    std::vector<uint64_t> due;
    {
        // Ids are collected first and handled afterwards, because enforceClientBudget takes the
        // same non-recursive lock and may change the map being walked.
        std::lock_guard guard(s.lock);
        for (const auto& [id, client] : s.clients) {
            for (const auto& [canvas, stamp] : client.pendingDemotions) {
                if (now - stamp > kTwoSeconds) {
                    due.push_back(id);
                    break;
                }
            }
        }
    }
    for (const uint64_t id : due) {
        {
            std::lock_guard guard(s.lock);
            ClientState* client = clientLocked(id);
            // The lock was released in between, so the client may have closed or gone since it was
            // listed.
            if (s.stopping || !client || client->closed) {
                continue;
            }
            s.inFlightClient = id;
            // Clears a cancel left from earlier work; one that arrives from now on is aimed at
            // this client, named in inFlightClient.
            s.cancel = false;
        }
        try {
            enforceClientBudget(id);
        } catch (...) {
            try {
                // Rethrown to sort it: a cancel is normal and is not counted, anything else counts
                // as a maintenance failure.
                throw;
            } catch (const std::exception& error) {
                if (!isCancelled(error)) {
                    ++s.maintenanceFailures;
                }
            } catch (...) {
                ++s.maintenanceFailures;
            }
            std::lock_guard guard(s.lock);
            if (ClientState* client = clientLocked(id)) {
                // Drops entries whose canvas did not end up on the fallback. Left in place, their
                // old stamps would keep the loop's wait at 0 ms.
                std::erase_if(client->pendingDemotions,
                              [&](const auto& entry) { return !isFailed(CanvasKey{id, entry.first}); });
            }
        }
        std::lock_guard guard(s.lock);
        if (ClientState* client = clientLocked(id); client && client->ledger) {
            s.syncLedger(*client);
        }
        s.inFlightClient = 0;
        s.cancel = s.stopping;
    }
}

// Checkpoints each dirty client whose quiet interval has run out, then sets its next deadline.
// Failures stretch the interval and a success brings it back to the base.
void Worker::checkpointDeadlines() {
    if (s.options.checkpointIntervalMs == 0) {
        return;
    }
    const auto base = std::chrono::milliseconds(s.options.checkpointIntervalMs);
    std::vector<uint64_t> dirty;
    // Copied out because a checkpoint lowers the counts in dirtyCount while it runs.
    for (const auto& [client, count] : dirtyCount) {
        if (count != 0) {
            dirty.push_back(client);
        }
    }
    for (const uint64_t id : dirty) {
        const auto due = checkpointDue.find(id);
        if (due == checkpointDue.end() || Clock::now() < due->second) {
            continue;
        }
        {
            std::lock_guard guard(s.lock);
            ClientState* client = clientLocked(id);
            if (s.stopping || !client || client->closed) {
                continue;
            }
            s.inFlightClient = id;
            s.cancel = false;
        }
        // Gives this attempt its own number, so a snapshot that fails again at the next deadline
        // counts as a further failure.
        ++workSequence;
        try {
            if (checkpointClient(id)) {
                ++s.deadlineCheckpoints;
            }
            enforceClientBudget(id);
            checkpointInterval[id] = base;
        } catch (...) {
            bool cancelled = false;
            try {
                throw;
            } catch (const std::exception& error) {
                cancelled = isCancelled(error);
            } catch (...) {
            }
            if (!cancelled) {
                ++s.maintenanceFailures;
                // A local reference to the interval, hiding the member of the same name. It
                // doubles up to 30 s: from a base of 4000 ms it goes to 8000, 16000 and then
                // 30000.
                auto& current = checkpointInterval[id];
                current = std::min(current * 2, std::chrono::milliseconds(kMaxInterval));
            }
        }
        auto intervalIt = checkpointInterval.find(id);
        // Set after a cancel too, with the interval unchanged. Without a new deadline the old one
        // would stay in the past and the loop would retry at once.
        checkpointDue[id] = Clock::now() + (intervalIt != checkpointInterval.end() ? intervalIt->second : base);
        std::lock_guard guard(s.lock);
        if (ClientState* client = clientLocked(id); client && client->ledger) {
            s.syncLedger(*client);
        }
        s.inFlightClient = 0;
        s.cancel = s.stopping;
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

void Worker::apply() {
    const uint64_t clientId = current.client;
    const CanvasKey key{clientId, current.op.canvas};
    {
        static const CanvasState fresh{};
        const CanvasState* rec = recordOf(key);
        // Comes before any drawing, so an op with a bad generation changes nothing. A canvas not
        // seen before is judged against an empty record.
        nextGen = nextGeneration(rec ? *rec : fresh, current.op,
                                 current.hasGeneration ? std::optional<uint64_t>(current.generation) : std::nullopt);
    }
    {
        const CanvasState* rec = recordOf(key);
        // True when the target canvas keeps its history. Its journal entry must then be
        // replayable, so a source without history is first given a stored picture.
        if ((!rec && current.metaFlag == 0) || (rec && !rec->noHistory && current.metaFlag == 0) ||
            (rec && rec->snapshotAsSource)) {
            checkpointReadSource(current.op);
        }
    }
    bool wrote = false;
    if (isFailed(key)) {
        // The primary is skipped, so lastWrote says nothing about this op; it is taken as a write.
        wrote = true;
    } else {
        bool checkLoss = true;
        try {
            // A source that has failed was released on the primary, so the draw gets the
            // fallback's pixels in its place.
            const std::optional<Op> rewritten = inlineFallbackSource(current.op);
            primary->apply(clientId, rewritten ? *rewritten : current.op);
        } catch (const std::exception& error) {
            if (auto reason = primary->lost()) {
                demoteExecutor(*reason);
                // The rebuild covers only journaled ops, so this one is run again. The original op
                // is used, since after the demotion the new primary holds the source canvas too.
                primary->apply(clientId, current.op);
                checkLoss = false;
            } else if (auto failure = isCancelled(error) ? std::nullopt : primary->canvasFailed(clientId, key.canvas)) {
                if (!moveCanvasToFallback(key, std::move(*failure))) {
                    throw std::runtime_error(kCancelled);
                }
            } else {
                throw;
            }
        }
        if (checkLoss) {
            // A replayer can lose its device, or fail a canvas, without throwing, so both are
            // asked about after a call that returned normally.
            if (auto reason = primary->lost()) {
                demoteExecutor(*reason);
                primary->apply(clientId, current.op);
            }
        }
        if (auto failure = primary->canvasFailed(clientId, key.canvas)) {
            if (!moveCanvasToFallback(key, std::move(*failure))) {
                throw std::runtime_error(kCancelled);
            }
        }
        wrote = primary->lastWrote() || isFailed(key);
    }
    canvases.try_emplace(key);
    if (isFailed(key)) {
        const std::optional<Op> rewritten = inlinePrimarySource(current.op);
        // Asked a second time because inlinePrimarySource may take a snapshot that finds the
        // device lost. The demotion clears all failures and fallbacks, so `fallbacks.at` would
        // throw and the op belongs on the new primary.
        if (isFailed(key)) {
            fallbacks.at(clientId)->apply(clientId, rewritten ? *rewritten : current.op);
            ++s.fallbackOps;
        } else {
            primary->apply(clientId, current.op);
        }
    }
    appendJournal(wrote);
}

// Reads from wherever the canvas lives. When the primary fails on the way, the canvas is rebuilt
// on the CPU and read again, so the caller sees only failures that this cannot mend.
void Worker::read() {
    ++s.reads;
    rethrowPendingError();
    const uint64_t clientId = current.client;
    const CanvasKey key{clientId, current.canvas};
    ReadResult result;
    const auto fromFallback = [&] { return fallbacks.at(clientId)->read(clientId, key.canvas, current.rect); };
    if (isFailed(key)) {
        result = fromFallback();
    } else {
        std::optional<ReadResult> first;
        try {
            first = primary->read(clientId, key.canvas, current.rect);
        } catch (const std::exception& error) {
            if (auto reason = primary->lost()) {
                demoteExecutor(*reason);
                // A read changes nothing, so the journal replay has already brought the new
                // primary to the same point.
                first = primary->read(clientId, key.canvas, current.rect);
            } else if (auto failure = isCancelled(error) ? std::nullopt : primary->canvasFailed(clientId, key.canvas)) {
                if (!moveCanvasToFallback(key, std::move(*failure))) {
                    throw std::runtime_error(kCancelled);
                }
                first = fromFallback();
            } else {
                throw;
            }
            result = std::move(*first);
            // An empty `first` marks the result as final and skips the checks below.
            first.reset();
        }
        if (first) {
            // The read returned, but a loss or a failed canvas may be reported only afterwards.
            // Its pixels are then thrown away and read again from the rebuilt canvas.
            if (auto reason = primary->lost()) {
                demoteExecutor(*reason);
                result = primary->read(clientId, key.canvas, current.rect);
            } else if (auto failure = primary->canvasFailed(clientId, key.canvas)) {
                if (!moveCanvasToFallback(key, std::move(*failure))) {
                    throw std::runtime_error(kCancelled);
                }
                result = fromFallback();
            } else {
                result = std::move(*first);
            }
        }
    }
    current.completion->complete([&](Executor::Completion& c) { c.read = std::move(result); });
}

void Worker::snapshotCommand(bool demotion) {
    // A demotion snapshot leaves the pending error where it is, for the client's next read,
    // snapshot or present.
    if (!demotion) {
        rethrowPendingError();
    }
    auto image = takeCanvasSnapshot(CanvasKey{current.client, current.canvas});
    current.completion->complete([&](Executor::Completion& c) { c.snapshot = std::move(image); });
}

// Hands out a slot for a transient capture and keeps live ones to about two. With A and B live, a
// request marks A lost, which lowers the count to 1, and the new slot brings it back to 2.
// Materializing A later answers BudgetExceeded.
std::shared_ptr<ClientState::TransientCapture> Worker::transientSlot(ClientState::CapturePins& pins) {
    while (!pins.transients.empty() && pins.transients.front().expired()) {
        pins.transients.pop_front();
    }
    while (pins.liveTransients.load() > 1 && !pins.transients.empty()) {
        const auto oldest = pins.transients.front().lock();
        pins.transients.pop_front();
        // A slot whose capture is gone, or that was already lost, has given back its count, so the
        // loop goes on to the next oldest.
        if (oldest && !oldest->lost.exchange(true)) {
            pins.liveTransients.fetch_sub(1);
            break;
        }
    }
    auto slot = std::make_shared<ClientState::TransientCapture>();
    pins.transients.push_back(slot);
    pins.liveTransients.fetch_add(1);
    return slot;
}

// The way out when no GPU version can be handed over: the canvas is copied as CPU pixels and
// charged to the realm as a capture. A 32-bit float picture is refused, not converted.
ImageResult<CanvasSourceBinding> Worker::captureAsCpuPixels(const CanvasKey& key,
                                                            const std::shared_ptr<RealmMemoryLedger>& ledger,
                                                            uint64_t realm) {
    std::shared_ptr<const DecodedImage> image = takeCanvasSnapshot(key);
    if (!image) {
        return os::Unexpected(ImageFailure::UnknownVersion);
    }
    if (image->format == image_loader::DecodedPixelFormat::Rgba32Float) {
        return os::Unexpected(ImageFailure::UnsupportedFormat);
    }
    const bool straight = !image->premultipliedAlpha;
    if (ledger) {
        image = heldBy(ledger, MemoryCategory::Captures, std::move(image));
    }
    CanvasSourceBinding binding;
    binding.identity = CanvasIdentity{realm, key.canvas};
    // Looked up after the snapshot, which may itself have moved the canvas to a fallback.
    const CanvasState* rec = recordOf(key);
    binding.generation = rec ? rec->generation : 0;
    binding.sequenceKind = 0;
    binding.sequence = current.sequence;
    binding.source = CpuSource{std::move(image), straight, false};
    return binding;
}

// Pins the current version of a canvas for a consumer. Transient captures share one charge per
// version and are limited in number. Others must fit the ledger and the capture budget. Without a
// realm, on a failed canvas or when room is lacking, the answer is CPU pixels.
void Worker::capture() {
    const CanvasKey key{current.client, current.canvas};
    const auto answer = [&](ImageResult<CanvasSourceBinding> result) {
        current.completion->complete([&](Executor::Completion& c) { c.captured = std::move(result); });
    };
    const CanvasState* rec = recordOf(key);
    // Generation 0 means the canvas has no version yet that could be named.
    if (!rec || rec->generation == 0) {
        answer(os::Unexpected(ImageFailure::UnknownVersion));
        return;
    }
    std::shared_ptr<RealmMemoryLedger> ledger;
    std::shared_ptr<ClientState::CapturePins> pins;
    uint64_t realm = 0;
    {
        std::lock_guard guard(s.lock);
        ClientState* client = clientLocked(current.client);
        // The client was released while its command was queued, which is treated as a cancel.
        if (!client) {
            throw std::runtime_error(kCancelled);
        }
        ledger = client->ledger;
        pins = client->pins;
        realm = client->realmId;
    }
    if (realm == 0 || rec->failure) {
        answer(captureAsCpuPixels(key, ledger, realm));
        return;
    }
    const uint64_t generation = rec->generation;
    ImageResult<GpuSource> captured =
        primary->captureVersion(ExportRequest{current.client, key.canvas, {realm, key.canvas}, generation, current.sequence});
    // Only the answer is given here. The rebuild on the CPU is left to a later command that also
    // finds the primary lost.
    if (primary->lost()) {
        answer(os::Unexpected(ImageFailure::DeviceLost));
        return;
    }
    if (!captured) {
        answer(captured.error() == ImageFailure::DeviceLost ? ImageResult<CanvasSourceBinding>(os::Unexpected(ImageFailure::DeviceLost))
                                                            : captureAsCpuPixels(key, ledger, realm));
        return;
    }
    GpuSource source = std::move(*captured);
    // Four bytes per texel plus any CPU copy that came along: 256 by 256 without a copy counts as
    // 262144.
    const uint64_t bytes = 4ULL * source.descriptor.width * source.descriptor.height +
                           (source.pixels ? source.pixels->pixels.size() : 0);
    auto pin = std::make_shared<CapturePin>();
    pin->pins = pins;
    if (current.lifetime == CaptureLifetime::Transient) {
        // The version is recognised by who owns its pin, so two captures whose pins share an owner
        // find the same entry.
        const WeakOwner versionOwner = source.pin;
        std::shared_ptr<Executor::State::SharedVersionCharge> shared;
        if (const auto found = s.sharedVersionCharges.find(versionOwner); found != s.sharedVersionCharges.end()) {
            shared = found->second.lock();
        }
        // The first capture of a version pays for it and later ones join. An entry whose captures
        // have all gone no longer locks, so the version is charged anew.
        if (!shared) {
            shared = std::make_shared<Executor::State::SharedVersionCharge>();
            if (ledger) {
                shared->charge = ledger->charge(MemoryCategory::Captures, bytes);
            }
            shared->bytes = bytes;
            shared->pins = pins;
            shared->pixels = source.pixels;
            pins->chargedBytes.fetch_add(bytes);
            if (s.sharedVersionCharges.size() > 64) {
                std::erase_if(s.sharedVersionCharges, [](const auto& entry) { return entry.second.expired(); });
            }
            s.sharedVersionCharges[versionOwner] = shared;
        }
        pin->transient = transientSlot(*pins);
        // The shared charge covers the CPU copy that came with the first capture. A different copy
        // is extra memory, so this pin pays for it alone.
        if (source.pixels && shared->pixels.lock() != source.pixels) {
            pin->chargedBytes = source.pixels->pixels.size();
            if (ledger) {
                pin->charge = ledger->charge(MemoryCategory::Captures, pin->chargedBytes);
            }
        }
        pin->shared = std::move(shared);
    } else {
        std::optional<RealmMemoryLedger::Charge> admitted;
        bool refused = false;
        if (ledger) {
            admitted = ledger->chargeWithinLimits(MemoryCategory::Captures, bytes);
            refused = !admitted;
        }
        const uint64_t budget = s.options.captureBudget;
        // Clamped so that it cannot wrap: with a budget of 100 and 120 pinned, the headroom is 100
        // - 100 = 0.
        const uint64_t headroom = budget - std::min<uint64_t>(pins->pinnedBytes.load(), budget);
        if (headroom < bytes || refused) {
            // The GPU version, its charge and its pin are let go before the CPU copy is made, so
            // the two are not held and charged together.
            source = GpuSource{};
            admitted.reset();
            pin.reset();
            answer(captureAsCpuPixels(key, ledger, realm));
            return;
        }
        pin->charge = std::move(admitted);
        pin->pinnedBytes = bytes;
        pin->chargedBytes = bytes;
    }
    pin->pin = source.pin;
    // Adds the very amounts that the CapturePin destructor will subtract; change one side only
    // together with the other.
    pins->pinnedBytes.fetch_add(pin->pinnedBytes);
    pins->chargedBytes.fetch_add(pin->chargedBytes);
    {
        std::lock_guard guard(s.lock);
        const WeakOwner owner = pin;
        // Records the floor in force now. After a demotion raises it, this capture can be told
        // apart from those made later.
        s.captureEpochs[owner] = s.captureFloor;
        if (pin->transient) {
            s.transientCaptures[owner] = pin->transient;
        }
        pruneExpired(s.captureEpochs);
        pruneExpired(s.transientCaptures);
    }
    const void* raw = source.pin.get();
    // The consumer still gets the same raw address from get(), but the pointer now owns the
    // CapturePin. Dropping the last copy returns the charge and the slot, and the maps above can
    // be searched with it.
    source.pin = std::shared_ptr<const void>(pin, raw);
    CanvasSourceBinding binding;
    binding.identity = CanvasIdentity{realm, key.canvas};
    binding.generation = generation;
    binding.sequenceKind = 0;
    binding.sequence = current.sequence;
    binding.source = std::move(source);
    answer(std::move(binding));
}

// Reads a captured version back into CPU pixels. Evicted captures and those from a lost device are
// answered from the bookkeeping, without asking the primary.
void Worker::materialize() {
    using Result = ImageResult<std::shared_ptr<const DecodedImage>>;
    const auto answer = [&](Result result) {
        // Lets go of the capture before the waiter wakes, so the worker is not still holding a
        // reference when the caller goes on.
        current.source = GpuSource{};
        current.cpuPixels.reset();
        current.completion->complete([&](Executor::Completion& c) { c.materialized = std::move(result); });
    };
    std::shared_ptr<RealmMemoryLedger> ledger;
    {
        std::lock_guard guard(s.lock);
        const auto found = s.transientCaptures.find(WeakOwner(current.source.pin));
        if (found != s.transientCaptures.end()) {
            if (const auto capture = found->second.lock(); capture && capture->lost) {
                answer(os::Unexpected(ImageFailure::BudgetExceeded));
                return;
            }
        }
        // The capture was made before the last demotion, so its version went with the old device.
        if (current.captureEpoch < s.captureFloor) {
            answer(os::Unexpected(ImageFailure::DeviceLost));
            return;
        }
        if (ClientState* client = clientLocked(current.client)) {
            ledger = client->ledger;
        }
    }
    ++s.versionReads;
    Result result = os::Unexpected(ImageFailure::UnsupportedFormat);
    try {
        result = primary->readVersion(current.source);
    } catch (...) {
        if (auto reason = primary->lost()) {
            // The demotion rebuilds the canvases as they are now, not the captured version, so the
            // answer is still DeviceLost.
            demoteExecutor(*reason);
            answer(os::Unexpected(ImageFailure::DeviceLost));
            return;
        }
        throw;
    }
    if (auto reason = primary->lost()) {
        demoteExecutor(*reason);
        answer(os::Unexpected(ImageFailure::DeviceLost));
        return;
    }
    if (!result) {
        answer(os::Unexpected(result.error()));
        return;
    }
    std::shared_ptr<const DecodedImage> pixels = std::move(*result);
    if (ledger && pixels) {
        pixels = heldBy(ledger, MemoryCategory::CpuPixels, std::move(pixels));
    }
    answer(std::move(pixels));
}

// Runs in four steps: export changed canvases as GPU versions, checkpoint the written ones, build
// the result list, then trim the journal. A device loss can strike in any of the first three,
// which is why captureFloor is compared along the way.
void Worker::present() {
    const uint64_t clientId = current.client;
    rethrowPendingError();
    // Export phase.
    bool exportsBegun = false;
    ImageFailure exportFailure = ImageFailure::None;
    std::unordered_map<uint64_t, ExportOutcome> outcomes;
    std::unordered_map<uint64_t, GpuSource> exported;
    // Cancels exports that were begun but not finished. Clearing the flag first makes a second
    // call do nothing.
    const auto abandon = [&] {
        if (exportsBegun) {
            exportsBegun = false;
            try {
                (void)primary->finishExports(false);
            } catch (...) {
            }
        }
    };
    struct Guard {
        const decltype(abandon)& fire;
        // Covers every way out of the block, so a throw from exportVersion or flush cannot leave
        // exports open on the primary.
        ~Guard() { fire(); }
    };
    uint64_t realm = 0;
    {
        std::lock_guard guard(s.lock);
        if (ClientState* client = clientLocked(clientId)) {
            realm = client->realmId;
        }
    }
    {
        Guard guard{abandon};
        if (s.options.presentationExports && realm != 0) {
            for (const uint64_t canvas : current.canvases) {
                const CanvasState* rec = recordOf(CanvasKey{clientId, canvas});
                // Unchanged canvases are not presented, and a failed one has no GPU version to
                // export.
                if (!rec || !rec->changedSincePresent || rec->failure) {
                    continue;
                }
                const ExportOutcome outcome =
                    primary->exportVersion(ExportRequest{clientId, canvas, {realm, canvas}, rec->generation, current.sequence});
                if (outcome.status == 1) {
                    exportsBegun = true;
                } else if (outcome.status == 2) {
                    // One failed export spoils the whole batch: finishExports is then told not to
                    // commit.
                    exportFailure = outcome.failure == ImageFailure::None ? ImageFailure::ProducerFailed : outcome.failure;
                }
                outcomes.try_emplace(canvas, outcome);
            }
        }
        primary->flush();
        if (auto reason = primary->lost()) {
            // Must come before demoteExecutor, which replaces the primary that the open exports
            // belong to.
            abandon();
            demoteExecutor(*reason);
            exportFailure = ImageFailure::DeviceLost;
        } else {
            // Cleared before the call, so that if finishExports throws, the guard does not finish
            // the exports a second time.
            exportsBegun = false;
            auto finished = primary->finishExports(exportFailure == ImageFailure::None);
            if (finished) {
                for (auto& [canvas, source] : *finished) {
                    exported.try_emplace(canvas, std::move(source));
                }
            } else {
                exportFailure = finished.error();
            }
            if (exportFailure == ImageFailure::None) {
                for (const auto& [canvas, outcome] : outcomes) {
                    // An export that was begun but is missing from the finished set fails the
                    // batch as well.
                    if (outcome.status == 1 && !exported.contains(canvas)) {
                        exportFailure = ImageFailure::ProducerFailed;
                    }
                }
            }
        }
    }
    uint64_t floor0 = 0;
    {
        std::lock_guard guard(s.lock);
        // The floor once the exports are complete. If it has risen by the time the list is built,
        // a checkpoint hit a device loss and the exported versions are gone.
        floor0 = s.captureFloor;
    }
    // Present checkpoint.
    std::unordered_map<uint64_t, std::shared_ptr<const DecodedImage>> checkpointed;
    std::unordered_set<uint64_t> skipped;
    std::unordered_set<uint64_t> keep;
    if (s.options.presentCheckpoints) {
        std::vector<CanvasKey> candidates;
        // Keys are gathered first because the snapshots below can change canvas records, and a
        // device loss touches all of them.
        for (const auto& [key, rec] : canvases) {
            if (key.client == clientId && rec.writtenSinceCheckpoint && !rec.noHistory) {
                candidates.push_back(key);
            }
        }
        for (const CanvasKey& key : candidates) {
            try {
                checkpointed[key.canvas] = takeCanvasSnapshot(key);
            } catch (...) {
                // Only a failure of this one canvas is skipped; a cancel or a device loss ends the
                // present.
                if (!isCanvasFailure(std::current_exception())) {
                    throw;
                }
                skipped.insert(key.canvas);
            }
        }
        keep = skipped;
        // If canvas 2 keeps its journal and an op there draws canvas 1, canvas 1 must keep its old
        // checkpoint and entries too. Otherwise a replay would draw the newer picture of 1 into 2.
        closeKeepSet(clientId, keep);
        std::vector<CanvasKey> keys;
        std::vector<std::shared_ptr<const DecodedImage>> images;
        for (const CanvasKey& key : candidates) {
            const auto found = checkpointed.find(key.canvas);
            if (found != checkpointed.end() && !keep.contains(key.canvas)) {
                keys.push_back(key);
                images.push_back(found->second);
            }
        }
        if (!keys.empty()) {
            storeCanvasSnapshots(keys, std::move(images), false);
        }
    }
    // Result list.
    std::vector<PresentedCanvas> list;
    for (const uint64_t canvas : current.canvases) {
        const CanvasKey key{clientId, canvas};
        CanvasState* rec = recordOf(key);
        if (!rec || !rec->changedSincePresent) {
            continue;
        }
        PresentedCanvas entry;
        entry.canvas = canvas;
        entry.flag = 1;
        entry.generation = rec->generation;
        entry.sequence = current.sequence;
        const auto outcome = outcomes.find(canvas);
        const auto source = exported.find(canvas);
        uint64_t floorNow = 0;
        {
            std::lock_guard guard(s.lock);
            floorNow = s.captureFloor;
        }
        // Applies to canvases that took part in the export, when the batch failed or the device
        // went after it. The others can still be handed over as pixels.
        if (outcome != outcomes.end() && outcome->second.status != 0 &&
            (exportFailure != ImageFailure::None || (floorNow != floor0 && source != exported.end()))) {
            entry.failure = floorNow != floor0 ? ImageFailure::DeviceLost : exportFailure;
        } else if (source != exported.end()) {
            entry.gpu = std::move(source->second);
            if (entry.gpu->pin) {
                std::lock_guard guard(s.lock);
                // Stamped with the floor read right after the export, not the one in force now.
                s.captureEpochs[WeakOwner(entry.gpu->pin)] = floor0;
                pruneExpired(s.captureEpochs);
            }
        } else if (skipped.contains(canvas)) {
            entry.failure = ImageFailure::ProducerFailed;
        } else {
            std::shared_ptr<const DecodedImage> pixels;
            // The checkpoint step took no picture of these, so one is taken now.
            if (!s.options.presentCheckpoints || rec->noHistory) {
                try {
                    pixels = takeCanvasSnapshot(key);
                } catch (...) {
                    if (!isCanvasFailure(std::current_exception())) {
                        throw;
                    }
                }
            } else if (const auto taken = checkpointed.find(canvas); taken != checkpointed.end()) {
                pixels = taken->second;
            } else {
                pixels = rec->held;
            }
            if (pixels) {
                entry.pixels = std::move(pixels);
                // A damage box is given only if the last present handed over pixels and what
                // changed since is known. damageBase names that present, so the consumer can tell
                // which picture the box applies to.
                if (rec->presented && !rec->changed.whole) {
                    const dom_core::detail::CanvasDamageBox box =
                        dom_core::detail::canvasDamageBox(rec->changed, entry.pixels->width, entry.pixels->height);
                    entry.damaged = true;
                    entry.damageBase = rec->presentedSequence;
                    entry.damageX = box.x;
                    entry.damageY = box.y;
                    entry.damageWidth = box.width;
                    entry.damageHeight = box.height;
                }
            } else {
                entry.failure = ImageFailure::ProducerFailed;
            }
        }
        rec = recordOf(key);
        if (entry.failure == ImageFailure::None && rec) {
            // Stays set after a failure, so the next present offers the canvas again.
            rec->changedSincePresent = false;
        }
        if (rec) {
            // Only handed-over pixels start a new count; an exported version or a failure does not.
            rec->presented = entry.pixels != nullptr;
            rec->presentedSequence = entry.sequence;
            if (entry.pixels) {
                rec->changed = {};
            }
        }
        list.push_back(std::move(entry));
    }
    if (s.options.presentCheckpoints) {
        for (auto& [key, rec] : canvases) {
            if (key.client == clientId && rec.noHistory && rec.writtenSinceCheckpoint && !keep.contains(key.canvas)) {
                // These canvases are never snapshotted by a checkpoint, so their dirty mark is
                // cleared by hand; otherwise the client would look dirty for good.
                rec.writtenSinceCheckpoint = false;
                undirty(clientId);
            }
        }
        // What these entries drew is in the held pictures now, so they are no longer needed. Kept
        // canvases still depend on theirs.
        eraseJournal(clientId, [&](uint64_t canvas) { return !keep.contains(canvas); });
        enforceClientBudget(clientId);
    }
    current.completion->complete([&](Executor::Completion& c) { c.presented = std::move(list); });
}

// Frees canvases for a client. Journal entries of other canvases may draw from them, so those
// canvases are checkpointed first and their entries dropped. Then the primary, the fallback and
// the counters let go of the released ones.
void Worker::releaseCanvases() {
    const uint64_t clientId = current.client;
    // An empty list means that the single canvas field names the one to release.
    const std::vector<uint64_t> released =
        current.canvases.empty() ? std::vector<uint64_t>{current.canvas} : current.canvases;
    const std::unordered_set<uint64_t> releasedSet(released.begin(), released.end());
    for (const uint64_t canvas : released) {
        // Turns the journal's draws around: for each source, the canvases that drew from it.
        std::unordered_map<uint64_t, std::vector<uint64_t>> readers;
        for (const auto& [client, op] : journal) {
            if (client == clientId) {
                if (const auto source = drawSource(op)) {
                    readers[*source].push_back(op.canvas);
                }
            }
        }
        std::unordered_set<uint64_t> affected{canvas};
        std::deque<uint64_t> frontier{canvas};
        while (!frontier.empty()) {
            const uint64_t next = frontier.front();
            frontier.pop_front();
            for (const uint64_t reader : readers[next]) {
                // Readers are followed through readers: if 2 drew from 1 and 3 drew from 2,
                // releasing 1 affects all three. A canvas is queued once, so a cycle ends.
                if (affected.insert(reader).second) {
                    frontier.push_back(reader);
                }
            }
        }
        std::vector<CanvasKey> keys;
        for (const auto& [key, rec] : canvases) {
            // Leaves out canvases being released in the same command, whose pictures nobody will
            // need.
            if (key.client == clientId && rec.writtenSinceCheckpoint && !rec.noHistory && affected.contains(key.canvas) &&
                key.canvas != canvas && !releasedSet.contains(key.canvas)) {
                keys.push_back(key);
            }
        }
        std::vector<std::shared_ptr<const DecodedImage>> images;
        for (const CanvasKey& key : keys) {
            images.push_back(takeCanvasSnapshot(key));
        }
        if (!keys.empty()) {
            storeCanvasSnapshots(keys, std::move(images), false);
        }
        for (auto& [key, rec] : canvases) {
            if (key.client == clientId && affected.contains(key.canvas) && rec.noHistory && rec.writtenSinceCheckpoint) {
                rec.writtenSinceCheckpoint = false;
                undirty(clientId);
            }
        }
        eraseJournal(clientId, [&](uint64_t entryCanvas) { return affected.contains(entryCanvas); });
    }
    // An error of the primary is kept back until the records and counters are settled, so a failed
    // release does not leave them half done.
    std::exception_ptr held;
    const auto releaseOnPrimary = [&] {
        if (current.canvases.empty()) {
            primary->release(clientId, current.canvas);
        } else {
            primary->release(clientId, std::span<const uint64_t>(current.canvases));
        }
    };
    try {
        releaseOnPrimary();
    } catch (...) {
        held = std::current_exception();
        if (auto reason = primary->lost()) {
            demoteExecutor(*reason);
            // The rebuild brought the released canvases back on the new primary, so they are
            // released there, and the first error no longer matters.
            releaseOnPrimary();
            held = nullptr;
        }
    }
    for (const uint64_t canvas : released) {
        const CanvasKey key{clientId, canvas};
        CanvasState* rec = recordOf(key);
        if (!rec) {
            continue;
        }
        if (rec->writtenSinceCheckpoint) {
            undirty(clientId);
        }
        if (rec->failure) {
            if (const auto fallback = fallbacks.find(clientId); fallback != fallbacks.end()) {
                fallback->second->release(clientId, canvas);
                bool otherFailed = false;
                for (const auto& [otherKey, other] : canvases) {
                    if (otherKey.client == clientId && otherKey.canvas != canvas && other.failure) {
                        otherFailed = true;
                        break;
                    }
                }
                // The fallback replayer goes with the client's last failed canvas, and with it the
                // memory it holds.
                if (!otherFailed) {
                    fallbacks.erase(fallback);
                }
            }
        }
        std::lock_guard guard(s.lock);
        if (ClientState* client = clientLocked(clientId)) {
            // Takes back what was booked for the canvas. A failed one is counted in the fallback
            // and demoted figures, any other in the held, GPU and unheld ones.
            if (rec->failure) {
                const uint64_t bytes = rec->heldBytes() + rec->fallbackBytes;
                s.fallbackBytes -= bytes;
                client->fallbackBytes -= bytes;
                client->demotedBytes -= bytes;
                --client->failedCanvasCount;
            } else {
                s.heldBytes -= rec->heldBytes();
                client->heldBytes -= rec->heldBytes();
                client->gpuBytes -= rec->area();
                if (!rec->held && !rec->noHistory) {
                    client->unheldBytes -= rec->area();
                }
            }
            client->canvasFailures.erase(canvas);
            // Memory has gone down, so pressureTest may react with a checkpoint again.
            client->overBudget = false;
            client->pendingDemotions.erase(canvas);
        }
        canvases.erase(key);
    }
    for (const uint64_t canvas : released) {
        snapshotPictures.erase(CanvasKey{clientId, canvas});
    }
    // The release itself is done by now, so trouble with the budget is logged and not reported as
    // a failed release.
    try {
        enforceClientBudget(clientId);
    } catch (const std::exception& error) {
        logLine(std::string("canvas2d-gpu: budget check after release failed: ") + error.what());
    } catch (...) {
        logLine("canvas2d-gpu: budget check after release failed");
    }
    if (held) {
        std::rethrow_exception(held);
    }
}

// Removes all that is kept for a client. Its entry in `s.clients` is erased near the end, because
// a demotion on the way and eraseJournal still adjust its counters.
void Worker::releaseClient() {
    const uint64_t clientId = current.client;
    checkpointInterval.erase(clientId);
    dirtyCount.erase(clientId);
    checkpointDue.erase(clientId);
    fallbacks.erase(clientId);
    std::erase_if(snapshotPictures, [&](const auto& entry) { return entry.first.client == clientId; });
    std::exception_ptr held;
    try {
        primary->releaseClient(clientId);
    } catch (...) {
        held = std::current_exception();
        if (auto reason = primary->lost()) {
            demoteExecutor(*reason);
            primary->releaseClient(clientId);
            held = nullptr;
        }
    }
    // The client's own counters vanish with its entry, but the executor-wide ones must get these
    // bytes back.
    uint64_t heldSum = 0;
    uint64_t fallbackSum = 0;
    std::erase_if(canvases, [&](const auto& entry) {
        if (entry.first.client != clientId) {
            return false;
        }
        if (entry.second.failure) {
            fallbackSum += entry.second.heldBytes() + entry.second.fallbackBytes;
        } else {
            heldSum += entry.second.heldBytes();
        }
        return true;
    });
    eraseJournal(clientId, [](uint64_t) { return true; });
    {
        std::lock_guard guard(s.lock);
        s.heldBytes -= heldSum;
        s.fallbackBytes -= fallbackSum;
        s.clients.erase(clientId);
    }
    journalCounts.erase(clientId);
    if (held) {
        std::rethrow_exception(held);
    }
}

// ---------------------------------------------------------------------------------------------
// Journal and checkpoints

void Worker::appendJournal(bool wrote) {
    // Set before anything below can throw. The op has been drawn, so an error from the checkpoint
    // or budget steps must not make failed() draw it again.
    journaled = true;
    const uint64_t clientId = current.client;
    const CanvasKey key{clientId, current.op.canvas};
    CanvasState& rec = canvases[key];
    ClientState* client = clientOf(clientId);
    const bool failedNow = rec.failure.has_value();
    uint64_t oldGpu = 0;
    uint64_t oldUnheld = 0;
    if (!failedNow) {
        // The old sizes, read before an Acquire or Resize changes width and height.
        oldGpu = rec.area();
        oldUnheld = rec.held || rec.noHistory ? 0 : rec.area();
    }
    // Once set, the mark stays until the canvas is read as a source; after that metaFlag is
    // ignored.
    if (!rec.snapshotAsSource) {
        rec.noHistory = rec.noHistory || current.metaFlag != 0;
    }
    // Compares with the old generation, so it must run before the record is updated. A new
    // generation or size leaves no earlier pixel known to be the same.
    if ((nextGen && *nextGen != rec.generation) || std::holds_alternative<Acquire>(current.op.kind) ||
        std::holds_alternative<Resize>(current.op.kind)) {
        rec.changed = dom_core::detail::CanvasDamage::everything();
        markSnapshotsStale(key, rec.changed);
    } else if (wrote && (!rec.changed.whole || snapshotPictures.contains(key))) {
        std::optional<std::array<std::uint32_t, 2>> sourceExtent;
        if (const auto* draw = std::get_if<DrawCanvas>(&current.op.kind)) {
            if (const CanvasState* source = recordOf(CanvasKey{clientId, draw->source})) {
                sourceExtent = std::array<std::uint32_t, 2>{source->width, source->height};
            }
        }
        const dom_core::detail::CanvasDamage damage = opDamage(current.op, sourceExtent);
        if (!rec.changed.whole) {
            rec.changed.add(damage);
        }
        markSnapshotsStale(key, damage);
    }
    if (nextGen) {
        rec.changedSincePresent = rec.changedSincePresent || *nextGen != rec.generation;
        rec.generation = *nextGen;
    }
    if (const auto* acquire = std::get_if<Acquire>(&current.op.kind)) {
        rec.width = acquire->width;
        rec.height = acquire->height;
    } else if (const auto* resize = std::get_if<Resize>(&current.op.kind)) {
        rec.width = resize->width;
        rec.height = resize->height;
    }
    {
        std::lock_guard guard(s.lock);
        const uint64_t area = rec.area();
        if (client) {
            if (!failedNow) {
                // Unsigned wrap-around gives the right sum. If the area shrinks from 400 to 100,
                // the difference wraps and adding it lowers the counter by 300.
                client->unheldBytes += (!rec.held && !rec.noHistory ? area : 0) - oldUnheld;
                client->gpuBytes += area - oldGpu;
            } else {
                // fallbackBytes is the size booked last time, so only the change is added. The
                // demoted figure moves along with the fallback one.
                const uint64_t difference = area - rec.fallbackBytes;
                s.fallbackBytes += difference;
                client->fallbackBytes += difference;
                client->demotedBytes += difference;
                rec.fallbackBytes = area;
            }
        }
    }
    // Counts the canvas only when it turns dirty, to match the single undirty call later.
    if (wrote && !rec.writtenSinceCheckpoint) {
        ++dirtyCount[clientId];
    }
    rec.writtenSinceCheckpoint = rec.writtenSinceCheckpoint || wrote;
    rec.changedSincePresent = rec.changedSincePresent || wrote;
    if (const auto image = imagePixels(current.op); image && client) {
        // The first journal entry to use an image pays for its pixels; eraseJournal gives them
        // back with the last one.
        if (++client->journalImages[image.get()] == 1) {
            current.opBytes += image->pixels.size();
        }
    }
    // The op is moved out, so nothing after this may read current.op. opBytes stays valid.
    journal.emplace_back(clientId, std::move(current.op));
    ++journalCounts[clientId];
    uint64_t journalBytes = 0;
    {
        std::lock_guard guard(s.lock);
        if (client && !client->pendingDemotions.empty()) {
            ++client->opsSincePendingDemotion;
        }
        ++s.journaledOps;
        s.journalBytes += current.opBytes;
        if (client) {
            client->journalBytes += current.opBytes;
            journalBytes = client->journalBytes;
        }
    }
    // Either too many bytes or too many ops folds the journal into held pictures, which also
    // bounds how long a rebuild takes.
    if (journalBytes > s.options.journalByteLimit || journalCounts[clientId] > s.options.journalOpLimit) {
        checkpointClient(clientId);
    }
    pressureTest(clientId);
    enforceClientBudget(clientId);
}

// Checkpoints the client when its memory passes a limit, as that replaces journal entries with
// pictures. Usage counts without the bytes of canvases moved to the CPU in the last two seconds.
void Worker::pressureTest(uint64_t clientId) {
    std::unique_lock guard(s.lock);
    ClientState* client = clientLocked(clientId);
    if (!client) {
        return;
    }
    uint64_t limit = s.options.clientBudget;
    uint64_t used = 0;
    if (client->ledger) {
        s.syncLedger(*client);
        const MemoryLedgerFigures figures = client->ledger->figures();
        limit = figures.limit;
        used = figures.total;
    }
    uint64_t recoverable = 0;
    // The allowance ends after 256 ops as well, so a busy client cannot draw on it for the full
    // two seconds.
    if (!client->pendingDemotions.empty() && client->opsSincePendingDemotion <= 256) {
        const auto now = s.policyNow();
        bool stale = false;
        uint64_t sum = 0;
        for (const auto& [canvas, stamp] : client->pendingDemotions) {
            if (now - stamp > kTwoSeconds) {
                stale = true;
            }
            const CanvasState* rec = recordOf(CanvasKey{clientId, canvas});
            if (rec && rec->failure) {
                sum += rec->fallbackBytes + rec->heldBytes();
            }
        }
        // One entry past its time cancels the whole allowance.
        recoverable = stale ? 0 : std::min(sum, client->demotedBytes);
    }
    const uint64_t total = client->queuedBytes + client->journalBytes + client->unheldBytes + client->heldBytes +
                           client->fallbackBytes;
    const uint64_t net = used > recoverable ? used - recoverable : 0;
    // With 120 used, 50 of it recoverable and a limit of 60, the remaining 70 is over. The ledger
    // total is tested against its own limit.
    const bool over = net > limit ||
                      (recoverable < total && std::min(limit, s.options.clientBudget) < total - recoverable);
    if (!over) {
        client->overBudget = false;
        return;
    }
    // This overrun has already had its checkpoint. Another after each op would cost much and gain
    // little, so the flag holds until usage drops or a canvas is released.
    if (client->overBudget) {
        return;
    }
    client->overBudget = true;
    // checkpointClient takes the same lock, which cannot be taken twice by one thread.
    guard.unlock();
    checkpointClient(clientId);
}

// Adds the sources of kept canvases until nothing changes. If 2 draws 1 and later 3 draws 2,
// starting from 3 the first pass adds 2, the second adds 1 and the third ends it.
void Worker::closeKeepSet(uint64_t clientId, std::unordered_set<uint64_t>& keep) {
    bool changed = true;
    while (changed) {
        changed = false;
        for (const auto& [client, op] : journal) {
            if (client == clientId && keep.contains(op.canvas)) {
                if (const auto source = drawSource(op); source && keep.insert(*source).second) {
                    changed = true;
                }
            }
        }
    }
}

// Stores fresh pictures of a client's written canvases and drops the journal entries they replace.
// A canvas whose snapshot fails keeps its old picture and entries, and so do the canvases it draws
// from. Returns whether a picture was stored.
bool Worker::checkpointClient(uint64_t clientId) {
    std::vector<CanvasKey> candidates;
    for (const auto& [key, rec] : canvases) {
        if (key.client == clientId && rec.writtenSinceCheckpoint && !rec.noHistory) {
            candidates.push_back(key);
        }
    }
    std::vector<CanvasKey> keys;
    std::vector<std::shared_ptr<const DecodedImage>> images;
    std::unordered_set<uint64_t> keep;
    for (const CanvasKey& key : candidates) {
        try {
            auto image = takeCanvasSnapshot(key);
            keys.push_back(key);
            images.push_back(std::move(image));
        } catch (const std::exception& error) {
            if (isCancelled(error) || primary->lost()) {
                throw;
            }
            CanvasState& rec = canvases[key];
            // A command may checkpoint more than once; only the first failure within it counts.
            if (rec.lastFailureSequence != workSequence) {
                rec.lastFailureSequence = workSequence;
                if (rec.snapshotFailures == 0) {
                    rec.firstSnapshotFailure = s.policyNow();
                }
                ++rec.snapshotFailures;
            }
            // Moves the canvas to the CPU after at least three failures spread over a second.
            // Failures at 0, 0.2 and 0.4 s leave it in place, and another at 1.1 s moves it.
            if (rec.snapshotFailures >= 3 && s.policyNow() - rec.firstSnapshotFailure >= std::chrono::seconds(1)) {
                if (!moveCanvasToFallback(key, "canvas2d: repeated snapshot failure")) {
                    throw std::runtime_error(kCancelled);
                }
                keys.push_back(key);
                images.push_back(fallbacks.at(clientId)->snapshot(clientId, key.canvas));
            } else {
                keep.insert(key.canvas);
            }
        }
    }
    closeKeepSet(clientId, keep);
    std::vector<CanvasKey> storeKeys;
    std::vector<std::shared_ptr<const DecodedImage>> storeImages;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // A good snapshot is dropped as well if a kept canvas draws from it, so the replay finds
        // the source as it was.
        if (!keep.contains(keys[i].canvas)) {
            storeKeys.push_back(keys[i]);
            storeImages.push_back(std::move(images[i]));
        }
    }
    const bool stored = !storeKeys.empty();
    if (stored) {
        storeCanvasSnapshots(storeKeys, std::move(storeImages), false);
    }
    for (auto& [key, rec] : canvases) {
        if (key.client == clientId && rec.noHistory && rec.writtenSinceCheckpoint) {
            rec.writtenSinceCheckpoint = false;
            undirty(clientId);
        }
    }
    eraseJournal(clientId, [&](uint64_t canvas) { return !keep.contains(canvas); });
    return stored;
}

// Removes the client's entries whose canvas matches and returns their bytes. The sum has to match
// what appendJournal added, the op's bytes plus images on their last use, or the counters drift.
template <typename Pred>
void Worker::eraseJournal(uint64_t clientId, Pred pred) {
    ClientState* client = clientOf(clientId);
    uint64_t bytes = 0;
    uint64_t count = 0;
    std::erase_if(journal, [&](std::pair<uint64_t, Op>& entry) {
        if (entry.first != clientId || !pred(entry.second.canvas)) {
            return false;
        }
        bytes += payloadBytes(entry.second);
        if (const auto image = imagePixels(entry.second); image && client) {
            const auto found = client->journalImages.find(image.get());
            if (found != client->journalImages.end() && --found->second == 0) {
                bytes += image->pixels.size();
                client->journalImages.erase(found);
            }
        }
        ++count;
        return true;
    });
    if (const auto counts = journalCounts.find(clientId); counts != journalCounts.end()) {
        // Clamped so that the count cannot wrap below 0.
        counts->second -= std::min(counts->second, count);
    }
    std::lock_guard guard(s.lock);
    s.journalBytes -= bytes;
    if (client) {
        client->journalBytes -= bytes;
    }
}

// ---------------------------------------------------------------------------------------------
// Snapshots and fallbacks

std::shared_ptr<const DecodedImage> Worker::takeCanvasSnapshot(const CanvasKey& key) {
    // The primary released this canvas when it failed, so only the fallback can supply it.
    if (isFailed(key)) {
        return fallbacks.at(key.client)->snapshot(key.client, key.canvas);
    }
    ++s.primarySnapshots;
    const auto fromFallback = [&](std::string reason) {
        if (!moveCanvasToFallback(key, std::move(reason))) {
            throw std::runtime_error(kCancelled);
        }
        return fallbacks.at(key.client)->snapshot(key.client, key.canvas);
    };
    // After a device loss the snapshot comes from the new CPU primary.
    const auto afterLoss = [&]() -> std::shared_ptr<const DecodedImage> {
        // Asked again here because demoteExecutor needs the reason, while the callers below only
        // test for a loss.
        auto reason = primary->lost();
        if (!reason) {
            return nullptr;
        }
        demoteExecutor(*reason);
        return primary->snapshot(key.client, key.canvas);
    };
    std::shared_ptr<const DecodedImage> image;
    try {
        image = lendSnapshot(key);
    } catch (const std::exception& error) {
        // Loss is tested before cancel and canvas failure, since a lost device can show up as any
        // error and calls for rebuilding everything.
        if (primary->lost()) {
            return afterLoss();
        }
        if (isCancelled(error)) {
            throw;
        }
        auto failure = primary->canvasFailed(key.client, key.canvas);
        if (!failure) {
            throw;
        }
        return fromFallback(std::move(*failure));
    } catch (...) {
        if (primary->lost()) {
            return afterLoss();
        }
        throw;
    }
    // Even a picture that came back is dropped if the device was lost meanwhile.
    if (primary->lost()) {
        return afterLoss();
    }
    if (auto failure = primary->canvasFailed(key.client, key.canvas)) {
        return fromFallback(std::move(*failure));
    }
    return image;
}

void Worker::markSnapshotsStale(const CanvasKey& key, const dom_core::detail::CanvasDamage& damage) {
    const auto found = snapshotPictures.find(key);
    if (found == snapshotPictures.end()) {
        return;
    }
    for (SnapshotPicture& picture : found->second) {
        if (damage.whole) {
            picture.stale = damage;
        } else if (!picture.stale.whole) {
            picture.stale.add(damage);
        }
    }
}

namespace {

// What a snapshot picture must take from its canvas: the texels changed since it was taken (none
// when the whole canvas may differ) and how many they are.
std::pair<std::optional<TexelRect>, uint64_t> changedTexels(const dom_core::detail::CanvasDamage& stale,
                                                             const DecodedImage& image) {
    if (stale.whole) {
        // Larger than any real box, so a picture with known damage is preferred over one that must
        // be copied whole.
        return {std::nullopt, ~0ULL - 1};
    }
    const dom_core::detail::CanvasDamageBox box = dom_core::detail::canvasDamageBox(stale, image.width, image.height);
    return {TexelRect{box.x, box.y, box.width, box.height}, uint64_t{box.width} * box.height};
}

} // namespace

// Reuses earlier pictures of the canvas so that a snapshot copies only what changed. A picture not
// being read is refreshed and lent out; when none is free and no more may be added, or the primary
// cannot refresh, a whole copy is made.
std::shared_ptr<const DecodedImage> Worker::lendSnapshot(const CanvasKey& key) {
    const auto fresh = [&] {
        auto image = primary->snapshot(key.client, key.canvas);
        s.snapshotCopiedBytes += image ? image->pixels.size() : 0;
        return image;
    };
    if (wholeSnapshotsOnly) {
        return fresh();
    }
    std::vector<SnapshotPicture>& pictures = snapshotPictures[key];
    // The free picture with the fewest changed texels, else a new one while there is room.
    // Acquire: the reader that let a picture go is done with its pixels.
    const auto freePictureWithFewest = [&](std::optional<TexelRect>* changed) -> SnapshotPicture* {
        SnapshotPicture* best = nullptr;
        uint64_t fewest = ~0ULL;
        for (SnapshotPicture& picture : pictures) {
            // Someone may still be reading it, and a refresh would change the pixels under that
            // reader.
            if (picture.lent->load(std::memory_order_acquire)) {
                continue;
            }
            auto [rect, texels] = changedTexels(picture.stale, *picture.image);
            if (best == nullptr || texels < fewest) {
                best = &picture;
                fewest = texels;
                if (changed != nullptr) {
                    *changed = rect;
                }
            }
        }
        return best;
    };
    std::optional<TexelRect> changed;
    SnapshotPicture* chosen = freePictureWithFewest(&changed);
    if (chosen == nullptr) {
        if (pictures.size() >= kSnapshotPictures) {
            return fresh();
        }
        // May move the other pictures in the vector, so pointers into it taken earlier are void.
        chosen = &pictures.emplace_back();
        changed.reset();
    }
    // Until the copy is done the picture holds nothing known.
    chosen->stale = dom_core::detail::CanvasDamage::everything();
    if (!primary->refreshSnapshot(key.client, key.canvas, *chosen->image, changed)) {
        // Remembered, so later snapshots do not try again until demoteExecutor installs another
        // primary.
        wholeSnapshotsOnly = true;
        snapshotPictures.clear();
        return fresh();
    }
    chosen->stale = {};
    if (changed) {
        ++s.partialSnapshots;
        // Counts only the box copied: 10 by 20 texels at 4 bytes each add 800.
        s.snapshotCopiedBytes += uint64_t{changed->width} * changed->height * chosen->image->bytesPerTexel();
    } else {
        s.snapshotCopiedBytes += chosen->image->pixels.size();
    }
    // Relaxed is enough, because the flag is tested on this same thread.
    chosen->lent->store(true, std::memory_order_relaxed);
    // The handle keeps the pixels alive after the canvas lets its pictures go.
    auto handle = std::shared_ptr<const DecodedImage>(
        chosen->image.get(), [pixels = chosen->image, lent = chosen->lent](const DecodedImage*) mutable {
            pixels.reset();
            lent->store(false, std::memory_order_release);
        });
    // Pictures nobody reads are memory no ledger counts: one is kept for the next snapshot.
    if (const SnapshotPicture* spare = freePictureWithFewest(nullptr)) {
        // Erasing moves the elements that `spare` and `chosen` point to, so the picture to keep is
        // recognised by its flag object.
        const std::shared_ptr<std::atomic<bool>> keep = spare->lent;
        std::erase_if(pictures, [&](const SnapshotPicture& picture) {
            return picture.lent != keep && !picture.lent->load(std::memory_order_acquire);
        });
    }
    return handle;
}

std::unique_ptr<Replayer> Worker::makeCpu() {
    std::unique_ptr<Replayer> made;
    if (s.cpuFallbackFactory) {
        made = s.cpuFallbackFactory();
    }
    if (!made) {
        throw std::runtime_error("canvas2d: no CPU fallback");
    }
    // Lets a long replay on this back end be stopped through the shared flag.
    made->setCancellation(&s.cancel);
    return made;
}

// Builds a CPU copy of all the client's canvases: every one is seeded first, then the journal runs
// in order, since an op may draw from any of the others.
std::unique_ptr<Replayer> Worker::buildClientFallback(uint64_t clientId) {
    std::unique_ptr<Replayer> cpu = makeCpu();
    for (const auto& [key, rec] : canvases) {
        if (key.client == clientId) {
            cpu->seed(clientId, key.canvas, rec.held ? rec.held : transparentImage(rec.width, rec.height));
        }
    }
    for (const auto& [client, op] : journal) {
        if (client == clientId) {
            cpu->apply(clientId, op);
        }
    }
    return cpu;
}

// Rebuilds one canvas on the CPU and takes it off the primary. Returns false only when the reason
// is a cancel, which callers turn into an exception. Nothing is booked until the picture exists,
// so a throw before that leaves the counters alone.
bool Worker::moveCanvasToFallback(const CanvasKey& key, std::string reason) {
    if (reason == kCancelled) {
        return false;
    }
    if (canvases[key].failure) {
        return true;
    }
    std::shared_ptr<const DecodedImage> picture;
    {
        // A full replica is needed for the sake of draws between canvases, but only one picture is
        // kept; the block frees the rest at once. It ends at the last journaled op, so apply()
        // still runs its own op afterwards.
        std::unique_ptr<Replayer> replica = buildClientFallback(key.client);
        picture = replica->snapshot(key.client, key.canvas);
    }
    auto fallback = fallbacks.find(key.client);
    if (fallback == fallbacks.end()) {
        fallback = fallbacks.emplace(key.client, makeCpu()).first;
    }
    fallback->second->seed(key.client, key.canvas, picture);
    CanvasState& rec = canvases[key];
    rec.failure = std::move(reason);
    rec.changed = dom_core::detail::CanvasDamage::everything();
    // Made from the primary, these pictures no longer follow the canvas.
    snapshotPictures.erase(key);
    {
        std::lock_guard guard(s.lock);
        if (ClientState* client = clientLocked(key.client)) {
            const uint64_t held = rec.heldBytes();
            const uint64_t size = rec.area();
            s.heldBytes -= held;
            client->heldBytes -= held;
            // For a 100 by 50 canvas with a held picture, 20000 bytes leave the held figure, 20000
            // leave the GPU figure and 40000 join the fallback one.
            s.fallbackBytes += held + size;
            client->fallbackBytes += held + size;
            client->demotedBytes += held + size;
            client->gpuBytes -= size;
            ++client->failedCanvasCount;
            if (!rec.held && !rec.noHistory) {
                client->unheldBytes -= size;
            }
            rec.fallbackBytes = size;
            client->canvasFailures[key.canvas] = *rec.failure;
            // The failure text is stored first, then the epoch goes up to show that the list has
            // changed.
            client->failureEpoch->fetch_add(1);
        }
    }
    // Released last, when the replacement is in place and the lock is free.
    primary->release(key.client, key.canvas);
    return true;
}

// Makes the images the new checkpoints and moves the byte counters by the difference. `uncounted`
// says that the canvases had no history until now, so their area is not yet part of unheldBytes.
void Worker::storeCanvasSnapshots(const std::vector<CanvasKey>& keys,
                                  std::vector<std::shared_ptr<const DecodedImage>> images, bool uncounted) {
    std::lock_guard guard(s.lock);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        CanvasState& rec = canvases.at(keys[i]);
        ClientState& client = s.clients.at(keys[i].client);
        const uint64_t before = rec.heldBytes();
        const uint64_t after = images[i] ? images[i]->pixels.size() : 0;
        // Wraps when the new picture is smaller, and the additions below then come out as
        // subtractions.
        const uint64_t delta = after - before;
        if (rec.failure) {
            s.fallbackBytes += delta;
            client.fallbackBytes += delta;
            client.demotedBytes += delta;
        } else {
            s.heldBytes += delta;
            client.heldBytes += delta;
        }
        const bool hadHeld = rec.held != nullptr;
        rec.held = std::move(images[i]);
        const bool hasHeld = rec.held != nullptr;
        if (!rec.failure && !rec.noHistory) {
            const uint64_t size = rec.area();
            // A first picture takes the canvas out of the unheld figure, unless it was never in
            // it. If an uncounted canvas gets no picture, its area is added now.
            if (!hadHeld && hasHeld && !uncounted) {
                client.unheldBytes -= size;
            } else if (!hadHeld && !hasHeld && uncounted) {
                client.unheldBytes += size;
            } else if (hadHeld && !hasHeld) {
                client.unheldBytes += size;
            }
        }
        // A stored checkpoint ends the run of failures that checkpointClient counts.
        rec.snapshotFailures = 0;
        rec.firstSnapshotFailure = {};
        if (rec.writtenSinceCheckpoint) {
            undirty(keys[i].client);
            rec.writtenSinceCheckpoint = false;
        }
    }
}

// Replaces a lost primary by a CPU one that holds the canvases of all clients, failed ones
// included. It is filled completely before the swap, so a throw during the replay leaves the old
// state in place.
void Worker::demoteExecutor(const std::string& reason) {
    // Taken first, because the old primary's count goes away with it.
    raiseMax(s.uncapturedErrors, primary->uncapturedErrors());
    std::unique_ptr<Replayer> cpu = makeCpu();
    for (const auto& [key, rec] : canvases) {
        cpu->seed(key.client, key.canvas, rec.held ? rec.held : transparentImage(rec.width, rec.height));
    }
    for (const auto& [client, op] : journal) {
        cpu->apply(client, op);
    }
    primary = std::move(cpu);
    // The new primary draws every canvas, so no client needs a separate replayer.
    fallbacks.clear();
    // Pictures of the old primary's canvases; the new one may draw them differently.
    snapshotPictures.clear();
    wholeSnapshotsOnly = false;
    // Rebuilt from snapshots and the journal: nothing is known of what differs.
    for (auto& [key, rec] : canvases) {
        rec.changed = dom_core::detail::CanvasDamage::everything();
    }
    {
        std::lock_guard guard(s.lock);
        // Marks all captures made so far as belonging to the lost device.
        ++s.captureFloor;
        for (auto& [key, rec] : canvases) {
            if (!rec.failure) {
                continue;
            }
            ClientState* client = clientLocked(key.client);
            const uint64_t held = rec.heldBytes();
            // Undoes the booking of moveCanvasToFallback: the held bytes return to the held figure
            // and the area to the GPU one. fallbackBytes must be read before it is cleared below.
            const uint64_t moved = held + rec.fallbackBytes;
            s.fallbackBytes -= moved;
            s.heldBytes += held;
            if (client) {
                client->fallbackBytes -= moved;
                client->demotedBytes -= moved;
                --client->failedCanvasCount;
                client->heldBytes += held;
                if (!rec.held && !rec.noHistory) {
                    client->unheldBytes += rec.area();
                }
                client->gpuBytes += rec.area();
            }
            rec.fallbackBytes = 0;
            rec.failure.reset();
        }
        for (auto& [id, client] : s.clients) {
            if (!client.canvasFailures.empty()) {
                client.canvasFailures.clear();
                client.failureEpoch->fetch_add(1);
            }
            client.pendingDemotions.clear();
        }
        ++s.executorDemotions;
    }
    // Logged after the lock is released, so a callback that is slow or calls back in does not hold
    // it.
    quietLog("canvas2d-gpu: demoted to CPU: " + reason);
}

// True when an error concerns one canvas, so the caller can skip that canvas and go on. A lost
// device or a cancel affects the whole command and gives false.
bool Worker::isCanvasFailure(std::exception_ptr error) {
    try {
        if (primary->lost()) {
            return false;
        }
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return !isCancelled(caught);
    } catch (...) {
        return true;
    }
}

// Brings a client back under its budget by moving its largest canvas to the CPU, one per call.
// After a move it gives the memory two seconds or 256 ops to come free. If that was not enough it
// warns and pauses before moving another.
void Worker::enforceClientBudget(uint64_t clientId) {
    const auto now = s.policyNow();
    uint64_t gpu = 0;
    uint64_t over = 0;
    uint64_t allowed = 0;
    bool flushed = false;
    {
        std::unique_lock guard(s.lock);
        ClientState* client = clientLocked(clientId);
        if (!client) {
            return;
        }
        uint64_t used = 0;
        uint64_t limit = s.options.clientBudget;
        if (client->ledger) {
            s.syncLedger(*client);
            const MemoryLedgerFigures figures = client->ledger->figures();
            used = figures.total;
            limit = figures.limit;
        }
        gpu = client->gpuBytes;
        if (limit >= used) {
            client->ledgerOverWarned = false;
        }
        uint64_t discount = 0;
        if (!client->pendingDemotions.empty()) {
            bool stale = client->opsSincePendingDemotion > 256;
            for (const auto& [canvas, stamp] : client->pendingDemotions) {
                stale = stale || now - stamp > kTwoSeconds;
            }
            // The window has closed with the client still tracked, so the moved canvases become
            // ordinary usage and a recovery starts below if it is still over.
            if (stale) {
                for (const auto& [canvas, stamp] : client->pendingDemotions) {
                    client->recoveryDemoted.insert(canvas);
                }
                client->pendingDemotions.clear();
                flushed = true;
            } else {
                uint64_t sum = 0;
                for (const auto& [canvas, stamp] : client->pendingDemotions) {
                    const CanvasState* rec = recordOf(CanvasKey{clientId, canvas});
                    if (rec && rec->failure) {
                        sum += rec->heldBytes() + rec->fallbackBytes;
                    }
                }
                // Canvases just moved are not held against the client yet, or one overrun would
                // push canvas after canvas off the primary.
                discount = std::min(client->demotedBytes, sum);
            }
        }
        const uint64_t usage = client->queuedBytes + client->journalBytes + client->heldBytes + client->fallbackBytes +
                               client->unheldBytes;
        over = usage > discount ? usage - discount : 0;
        allowed = std::min(s.options.clientBudget, limit);
        // Within budget: the recovery state is cleared and the warning can be given again at the
        // next overrun.
        if (!(allowed < over)) {
            client->budgetRecovering = false;
            client->recoveryDemoted.clear();
            client->budgetUnresolvedWarned = false;
            // The client's own figures fit but its ledger is over its limit. Moving a canvas is
            // not tried for that, so it is counted and logged once until the ledger recovers.
            if (limit < used && !client->ledgerOverWarned) {
                client->ledgerOverWarned = true;
                ++s.budgetUnresolved;
                guard.unlock();
                quietLog(kUnresolved);
            }
            return;
        }
        // If none of the canvases behind the recovery exist any more, there is nothing left to
        // wait for.
        if (!client->recoveryDemoted.empty()) {
            bool any = false;
            for (const uint64_t canvas : client->recoveryDemoted) {
                any = any || canvases.contains(CanvasKey{clientId, canvas});
            }
            if (!any) {
                client->recoveryDemoted.clear();
                client->budgetRecovering = false;
            }
        }
    }
    std::optional<uint64_t> candidate;
    uint64_t largest = 0;
    for (const auto& [key, rec] : canvases) {
        // Only canvases on the primary that were written or have a held picture are considered;
        // the largest area wins.
        if (key.client == clientId && !rec.failure && (rec.writtenSinceCheckpoint || rec.held) &&
            (!candidate || rec.area() > largest)) {
            candidate = key.canvas;
            largest = rec.area();
        }
    }
    {
        std::unique_lock guard(s.lock);
        ClientState* client = clientLocked(clientId);
        if (!client) {
            return;
        }
        if (client->budgetRecovering && now - client->recoveryStart > kTwoSeconds) {
            client->budgetRecovering = false;
            client->recoveryDemoted.clear();
        }
        if (flushed) {
            if (!client->budgetRecovering) {
                client->budgetRecovering = true;
                client->recoveryStart = now;
                ++s.budgetUnresolved;
                guard.unlock();
                quietLog(kUnresolved);
            }
            return;
        }
        if (client->budgetRecovering) {
            return;
        }
        // With 150 in use, 100 allowed and 30 on the GPU, the excess of 50 is more than the GPU
        // share, so no move is tried. `over` exceeds `allowed` here, so the subtraction cannot
        // wrap.
        if (!candidate || gpu < over - allowed) {
            if (!client->budgetUnresolvedWarned) {
                client->budgetUnresolvedWarned = true;
                ++s.budgetUnresolved;
                guard.unlock();
                quietLog(kUnresolved);
            }
            return;
        }
        // Stamped before the move, so the window covers it from the start. The op count restarts
        // only when this is the sole pending entry.
        if (client->pendingDemotions.try_emplace(*candidate, now).second && client->pendingDemotions.size() == 1) {
            client->opsSincePendingDemotion = 0;
        }
    }
    const CanvasKey key{clientId, *candidate};
    try {
        if (!moveCanvasToFallback(key, "canvas2d: client budget exceeded")) {
            throw std::runtime_error(kCancelled);
        }
    } catch (...) {
        // If the move did not happen the stamp is taken back; otherwise the client would enjoy a
        // discount window for nothing.
        if (!isFailed(key)) {
            std::lock_guard guard(s.lock);
            if (ClientState* client = clientLocked(clientId)) {
                client->pendingDemotions.erase(*candidate);
            }
        }
        throw;
    }
}

// Gives a source without history a stored picture before a canvas with history draws from it.
// Otherwise a replay of that draw could find the source's entries gone and use an empty picture.
void Worker::checkpointReadSource(const Op& op) {
    const auto source = drawSource(op);
    if (!source) {
        return;
    }
    const CanvasKey key{current.client, *source};
    CanvasState* rec = recordOf(key);
    if (!rec || !rec->noHistory) {
        return;
    }
    auto image = takeCanvasSnapshot(key);
    // Looked up again after the snapshot, which may have rebuilt or moved the canvas.
    rec = &canvases.at(key);
    rec->noHistory = false;
    rec->snapshotAsSource = true;
    // Marked dirty so that storeCanvasSnapshots, which clears the mark and lowers the count,
    // leaves both in step.
    if (!rec->writtenSinceCheckpoint) {
        rec->writtenSinceCheckpoint = true;
        ++dirtyCount[key.client];
    }
    storeCanvasSnapshots({key}, {std::move(image)}, true);
    // The picture includes these entries, so replaying them over it would draw them twice.
    eraseJournal(key.client, [&](uint64_t canvas) { return canvas == *source; });
}

// For an op bound for the primary: empty when its source is there already, else a copy with the
// fallback's pixels in place of the canvas.
std::optional<Op> Worker::inlineFallbackSource(const Op& op) {
    const auto source = drawSource(op);
    if (!source || !isFailed(CanvasKey{current.client, *source})) {
        return std::nullopt;
    }
    return inlinedSource(op, fallbacks.at(current.client)->snapshot(current.client, *source));
}

std::optional<Op> Worker::inlinePrimarySource(const Op& op) {
    const auto source = drawSource(op);
    if (!source || isFailed(CanvasKey{current.client, *source})) {
        return std::nullopt;
    }
    // May itself demote the executor or move the source to the fallback, so apply() tests its
    // target canvas again afterwards.
    return inlinedSource(op, takeCanvasSnapshot(CanvasKey{current.client, *source}));
}

} // namespace

// The Worker lives on this thread's stack, and with it the canvases, journal and replayers, until
// the stop request has been served.
void Executor::State::run(std::unique_ptr<Replayer> primary) {
    Worker worker(*this, std::move(primary));
    worker.run();
}

} // namespace tovarin::canvas_cmd
