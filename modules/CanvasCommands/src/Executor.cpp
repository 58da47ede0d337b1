/*
 * Queues canvas operations from many clients for one worker thread, which drives a replayer, and
 * hands results back to blocked callers. A Client call builds a Command, pushes it onto the shared
 * queue under the state lock and, where it needs an answer, sleeps on a Completion. Byte and
 * operation counts are raised when an operation is recorded and must be lowered by the same
 * amounts when it leaves, with the realm's memory ledger kept in step. Closing a client or
 * shutting down finishes the waiting Completions with a cancellation error, so callers do not
 * hang.
 */
#include "ExecutorState.h"

#include "tovarin/canvas_cmd/CpuReplayer.h"

#include <stdexcept>

namespace tovarin::canvas_cmd {

namespace {

// A cancellation of its own for every waiter: waiters on other threads rethrow and destroy it.
std::exception_ptr cancelledError() { return std::make_exception_ptr(std::runtime_error(kCancelled)); }

} // namespace

// Picks the image whose pixels count towards queue memory. Recording charges by this result and
// closing refunds by it, so both must see the same answer for the same operation. A pattern counts
// only when its source is 0; every other operation yields null and costs just its payload.
std::shared_ptr<const DecodedImage> imagePixels(const Op& op) {
    if (const auto* draw = std::get_if<DrawImage>(&op.kind)) {
        return draw->imageRef.image;
    }
    if (const auto* draw = std::get_if<DrawImageScaled>(&op.kind)) {
        return draw->imageRef.image;
    }
    if (const PatternPaint* pattern = patternOf(op); pattern && pattern->source == 0) {
        return pattern->imageRef.image;
    }
    return nullptr;
}

// The returned pointer points into the operation itself, so it must not outlive the operation or
// be kept across a move of it.
const PatternPaint* patternOf(const Op& op) {
    const std::optional<PatternPaint>* pattern = std::visit(
        [](const auto& k) -> const std::optional<PatternPaint>* {
            using K = std::decay_t<decltype(k)>;
            // The test is made at compile time, so operation kinds without a pattern member still
            // compile: their branch never mentions it.
            if constexpr (std::is_same_v<K, FillPath> || std::is_same_v<K, StrokePath> || std::is_same_v<K, Text>) {
                return &k.pattern;
            } else {
                return nullptr;
            }
        },
        op.kind);
    // Two absences fold into one null: a kind that cannot carry a pattern, and a kind that can but
    // has none set.
    return pattern != nullptr && *pattern ? &**pattern : nullptr;
}

// Works out the generation a canvas has after the operation, without changing the state. With the
// canvas at 5, a Resize without a generation gives 6, one carrying 9 gives 9, and one carrying 5
// throws. Drawing operations leave it at 5.
std::uint64_t nextGeneration(const CanvasState& state, const Op& op, std::optional<std::uint64_t> generation) {
    const auto advance = [&]() -> std::uint64_t {
        if (!generation) {
            return state.generation + 1;
        }
        // Equality is refused too, so two different surfaces of one canvas cannot share a
        // generation number.
        if (*generation <= state.generation) {
            throw std::runtime_error("canvas2d: generation must increase");
        }
        return *generation;
    };
    if (const auto* acquire = std::get_if<Acquire>(&op.kind)) {
        // Generation 0 is excluded, so an Acquire on such a canvas advances even when the extents
        // happen to match. Otherwise an Acquire of the current size changes nothing, and an
        // explicit generation may only repeat the current one.
        if (state.generation != 0 && acquire->width == state.width && acquire->height == state.height) {
            if (generation && *generation != state.generation) {
                throw std::runtime_error("canvas2d: a same-extent Acquire keeps its generation");
            }
            return state.generation;
        }
        return advance();
    }
    if (std::holds_alternative<Resize>(op.kind)) {
        return advance();
    }
    return state.generation;
}

// Must be called without the state lock, which it takes itself. It does not wait for room, unlike
// record: the commands sent through here are not counted in the queued bytes or operations.
void Executor::State::enqueue(Command command) {
    std::lock_guard guard(lock);
    const auto found = clients.find(command.client);
    if (stopping || found == clients.end() || found->second.closed) {
        throw std::runtime_error(kCancelled);
    }
    // Stamped under the same lock as the push, so the number equals the count of operations this
    // client recorded before it. After operations 0, 1 and 2, a Capture gets 3.
    if (command.kind == CommandKind::Capture || command.kind == CommandKind::Present) {
        command.sequence = found->second.opSequence;
    }
    queue.push_back(std::move(command));
    changed.notify_all();
}

// Brings the four ledger charges in line with the client's counters. Callers change the counters
// first and then call this with the state lock held. A charge without a ledger is skipped, and so
// is one whose total has not moved.
void Executor::State::syncLedger(ClientState& client) {
    const auto sync = [](RealmMemoryLedger::Charge& charge, std::uint64_t tracked) {
        if (charge.ledger() && tracked != charge.bytes()) {
            charge.adjust(tracked);
        }
    };
    sync(client.queuedCharge, client.queuedBytes.load());
    sync(client.journalCharge, client.journalBytes.load());
    // Held and fallback memory share one charge, so a change in either counter has to go through
    // this sum.
    sync(client.heldCharge, client.heldBytes.load() + client.fallbackBytes.load());
    sync(client.gpuCharge, client.gpuBytes);
}

// A clock supplied in the options replaces the steady clock, which lets time-based policy run on
// controlled time.
std::chrono::steady_clock::time_point Executor::State::policyNow() const {
    return options.clock ? options.clock() : std::chrono::steady_clock::now();
}

// Checks its arguments before anything is started, so a throw from those checks leaves no thread
// behind. The state is shared between the executor, its clients and the worker, and lives until
// the last of them lets go.
std::shared_ptr<Executor> Executor::create(std::unique_ptr<Replayer> primary,
                                           std::function<std::unique_ptr<Replayer>()> cpuFallbackFactory,
                                           std::function<void(std::string_view)> log, ExecutorOptions options) {
    if (!primary) {
        throw std::invalid_argument("canvas2d: primary replayer is null");
    }
    if (!options.presentCheckpoints && !options.presentationExports) {
        throw std::invalid_argument("canvas2d: presentation exports required without present checkpoints");
    }
    auto state = std::make_shared<State>();
    state->cpuFallbackFactory = std::move(cpuFallbackFactory);
    state->log = std::move(log);
    state->options = std::move(options);
    // The replayer gets the address of the shared flag before the thread exists. The worker's own
    // reference to the state keeps that address valid while it runs.
    primary->setCancellation(&state->cancel);
    state->worker = std::thread([state, primary = std::move(primary)]() mutable {
        std::unique_ptr<Replayer::WorkerThreadScope> scope;
        try {
            scope = primary->enterWorkerThread();
        } catch (...) {
            // Without its scope the back end still draws; its calls report what goes wrong.
        }
        state->run(std::move(primary));
        // Ended after the run and on the thread that entered it, so the scope spans all the
        // drawing.
        scope.reset();
    });
    return std::shared_ptr<Executor>(new Executor(std::move(state)));
}

std::shared_ptr<Executor> Executor::create(std::unique_ptr<Replayer> primary,
                                           std::function<std::unique_ptr<Replayer>()> cpuFallbackFactory,
                                           std::function<void(std::string_view)> log) {
    return create(std::move(primary), std::move(cpuFallbackFactory), std::move(log), ExecutorOptions{});
}

std::shared_ptr<Executor> Executor::create() {
    // The CPU replayer serves as both primary and fallback here, and the log callback is left
    // empty.
    return create(std::make_unique<CpuReplayer>(), [] { return std::make_unique<CpuReplayer>(); }, {});
}

Executor::Executor(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}

Executor::~Executor() { shutdown(); }

// Registers a client under a fresh id. The state lock is held throughout, so a shutdown comes
// either wholly before, and the call throws, or wholly after, and the new client is included in
// its cleanup.
std::shared_ptr<Executor::Client> Executor::connect(std::uint64_t realmId, std::shared_ptr<RealmMemoryLedger> ledger) {
    std::lock_guard guard(state_->lock);
    if (state_->stopping) {
        throw std::runtime_error(kCancelled);
    }
    // The charges first: a ledger that cannot be shared refuses the connection before it exists.
    RealmMemoryLedger::Charge charges[4];
    if (ledger) {
        charges[0] = ledger->charge(MemoryCategory::Queued, 0);
        charges[1] = ledger->charge(MemoryCategory::Journal, 0);
        charges[2] = ledger->charge(MemoryCategory::Held, 0);
        charges[3] = ledger->charge(MemoryCategory::Gpu, 0);
    }
    const std::uint64_t id = state_->nextClientId++;
    ClientState& client = state_->clients[id];
    client.pins = std::make_shared<ClientState::CapturePins>();
    // Shared with the Client handle, which can thus reach the counter without looking up its entry
    // in the map.
    client.failureEpoch = std::make_shared<std::atomic<std::uint64_t>>(0);
    client.realmId = realmId;
    client.ledger = std::move(ledger);
    client.queuedCharge = std::move(charges[0]);
    client.journalCharge = std::move(charges[1]);
    client.heldCharge = std::move(charges[2]);
    client.gpuCharge = std::move(charges[3]);
    return std::make_shared<Client>(state_, id, client.failureEpoch);
}

// May be called repeatedly, and the destructor calls it again. Waiters are released first, then
// the worker is joined, then the remaining counters are cleared; the state lock is dropped for the
// join because the worker needs it to finish.
void Executor::shutdown() {
    {
        std::lock_guard guard(state_->lock);
        // Raised before the join so that a replay in progress can stop early instead of holding up
        // the shutdown.
        state_->cancel = true;
        if (!state_->stopping) {
            state_->stopping = true;
            for (Command& command : state_->queue) {
                if (command.completion) {
                    command.completion->finish(cancelledError());
                }
            }
            // The running command is no longer in the queue, so its waiter has to be released
            // separately.
            if (state_->inFlightCompletion) {
                state_->inFlightCompletion->finish(cancelledError());
            }
            state_->queue.clear();
            state_->queuedBytes = 0;
            state_->queuedOps = 0;
            for (auto& [id, client] : state_->clients) {
                client.queuedBytes = 0;
                client.queuedOps = 0;
                client.queuedImages.clear();
                if (client.ledger) {
                    state_->syncLedger(client);
                }
            }
            // Wakes the worker and also any thread blocked in record on a full queue; the latter
            // then sees the stopping flag and throws.
            state_->changed.notify_all();
        }
    }
    // A separate lock serialises the join. A second caller waits here until the first has joined,
    // then finds the thread no longer joinable and goes on.
    std::lock_guard join(state_->joinLock);
    if (state_->worker.joinable()) {
        state_->worker.join();
    }
    // Cleared after the join because the worker could still change these counters until it ended.
    // Syncing afterwards returns the remaining charges to each ledger.
    std::lock_guard guard(state_->lock);
    for (auto& [id, client] : state_->clients) {
        client.gpuBytes = 0;
        client.queuedBytes = 0;
        client.journalBytes = 0;
        client.heldBytes = 0;
        client.fallbackBytes = 0;
        if (client.ledger) {
            state_->syncLedger(client);
        }
    }
    state_->queuedBytes = 0;
    state_->queuedOps = 0;
    state_->journalBytes = 0;
    state_->heldBytes = 0;
    state_->fallbackBytes = 0;
}

namespace {

// The caller must hold the state lock, since this walks the client map. Capture pins have no
// executor-wide counter, so they are summed over the clients.
ExecutorStats statsOf(const Executor::State& state) {
    ExecutorStats stats;
    stats.queuedBytes = state.queuedBytes;
    stats.queuedOps = state.queuedOps;
    stats.journalBytes = state.journalBytes;
    stats.heldBytes = state.heldBytes;
    stats.fallbackBytes = state.fallbackBytes;
    stats.executorDemotions = state.executorDemotions;
    stats.journaledOps = state.journaledOps;
    stats.fallbackOps = state.fallbackOps;
    stats.deadlineCheckpoints = state.deadlineCheckpoints;
    stats.budgetUnresolved = state.budgetUnresolved;
    stats.maintenanceFailures = state.maintenanceFailures;
    stats.uncapturedErrors = state.uncapturedErrors;
    stats.versionReads = state.versionReads;
    stats.primarySnapshots = state.primarySnapshots;
    stats.reads = state.reads;
    stats.partialSnapshots = state.partialSnapshots;
    stats.snapshotCopiedBytes = state.snapshotCopiedBytes;
    for (const auto& [id, client] : state.clients) {
        stats.capturePins += client.pins->liveTransients;
        stats.capturePinBytes += client.pins->chargedBytes;
    }
    return stats;
}

// With `lock` held: device lost when the capture predates the last move of the executor to the CPU,
// budget exceeded when a newer transient capture evicted it, else nothing.
std::optional<ImageFailure> captureLossLocked(const Executor::State& s, const WeakOwner& owner) {
    // A capture with no recorded epoch counts as older than any move: it is lost once the floor
    // leaves 0. With a floor of 2, epoch 1 is lost and epoch 2 is still good.
    const auto epoch = s.captureEpochs.find(owner);
    if ((epoch != s.captureEpochs.end() && epoch->second < s.captureFloor) ||
        (epoch == s.captureEpochs.end() && s.captureFloor != 0)) {
        return ImageFailure::DeviceLost;
    }
    const auto transient = s.transientCaptures.find(owner);
    if (transient != s.transientCaptures.end()) {
        // An expired entry is not reported as evicted; only a capture that is still alive and
        // marked lost is.
        if (const auto capture = transient->second.lock(); capture && capture->lost) {
            return ImageFailure::BudgetExceeded;
        }
    }
    return std::nullopt;
}

} // namespace

ExecutorStats Executor::stats() const {
    std::lock_guard guard(state_->lock);
    return statsOf(*state_);
}

std::size_t Executor::openClients() const {
    std::lock_guard guard(state_->lock);
    std::size_t open = 0;
    for (const auto& [id, client] : state_->clients) {
        // Closing marks an entry without erasing it, so the size of the map would count too many.
        open += client.closed ? 0 : 1;
    }
    return state_->stopping ? 0 : open;
}

// ---- Client ----

Executor::Client::Client(std::shared_ptr<State> state, std::uint64_t id,
                         std::shared_ptr<std::atomic<std::uint64_t>> failureEpoch)
    : state_(std::move(state)), id_(id), failureEpoch_(std::move(failureEpoch)) {}

Executor::Client::~Client() { close(); }

void Executor::Client::record(Op op) { record(std::move(op), RecordMeta{}); }

// Queues one drawing operation and returns without waiting for it to be drawn. It blocks while
// this client's share of the queue is full, which slows a producer that outruns the worker. It
// throws if the client closes or the executor stops, even in the middle of that wait.
void Executor::Client::record(Op op, RecordMeta meta) {
    if (meta.generation && !std::holds_alternative<Acquire>(op.kind) && !std::holds_alternative<Resize>(op.kind)) {
        throw std::invalid_argument("canvas2d: a generation travels only with Acquire or Resize");
    }
    // Size and image are taken before the operation is moved into the command, and outside the
    // lock to keep the locked part short.
    const std::uint64_t opBytes = payloadBytes(op);
    const std::shared_ptr<const DecodedImage> image = imagePixels(op);
    State& s = *state_;
    std::unique_lock guard(s.lock);
    std::uint64_t imageBytes = 0;
    ClientState* client = nullptr;
    for (;;) {
        // Looked up afresh on each pass, because the wait releases the lock and the client may be
        // closed or gone by the time it returns.
        const auto found = s.clients.find(id_);
        if (s.stopping || found == s.clients.end() || found->second.closed) {
            throw std::runtime_error(kCancelled);
        }
        client = &found->second;
        // An image is charged once per client however many queued operations use it. Three queued
        // draws of one 4 MiB image add 4 MiB, not 12. Recomputed after each wait, as the earlier
        // draws may have left the queue meanwhile.
        imageBytes = image && !client->queuedImages.contains(image.get()) ? image->pixels.size() : 0;
        const std::uint64_t ops = client->queuedOps;
        const std::uint64_t bytes = client->queuedBytes;
        // The limits are 1024 operations or 8 MiB per client. With 8,000,000 bytes queued, another
        // 400,000 must wait, since 8,400,000 exceeds 8,388,608. An operation larger than the limit
        // is let in once the client has nothing queued; otherwise it would wait forever.
        const bool full = ops > 1023 || (ops >= 1 && opBytes + imageBytes + bytes > 8388608);
        if (!full) {
            break;
        }
        s.changed.wait(guard);
    }
    Command command;
    command.kind = CommandKind::Apply;
    command.client = id_;
    command.op = std::move(op);
    command.opBytes = opBytes;
    command.sequence = client->opSequence;
    // Kept beside the value because an absent generation is stored as 0 and could not be told from
    // an explicit 0.
    command.hasGeneration = meta.generation.has_value();
    command.generation = meta.generation.value_or(0);
    command.metaFlag = meta.svgBatch ? 1 : 0;
    s.queue.push_back(std::move(command));
    if (image) {
        // Counts the queued operations that use the image, so its bytes are refunded with the last
        // of them. The raw pointer works as a key because each queued operation holds a reference,
        // so the address cannot be reused meanwhile.
        ++client->queuedImages[image.get()];
    }
    ++client->opSequence;
    client->queuedBytes += opBytes + imageBytes;
    s.queuedBytes += opBytes + imageBytes;
    ++client->queuedOps;
    ++s.queuedOps;
    if (client->ledger) {
        s.syncLedger(*client);
    }
    s.changed.notify_all();
}

// The first half of a Present: it queues the request and returns at once, so the caller can do
// other work before collecting. The ids are copied, so the span need not outlive the call.
Executor::Client::PresentTicket Executor::Client::beginPresent(std::span<const std::uint64_t> canvases) {
    auto completion = std::make_shared<Completion>();
    Command command;
    command.kind = CommandKind::Present;
    command.client = id_;
    command.canvases.assign(canvases.begin(), canvases.end());
    command.completion = completion;
    state_->enqueue(std::move(command));
    return PresentTicket(std::move(completion));
}

// Blocks until the worker has finished the Present. The ticket is used up and the result is moved
// out, so each ticket yields its canvases once.
std::vector<PresentedCanvas> Executor::Client::collectPresent(PresentTicket ticket) {
    if (!ticket.completion_) {
        throw std::invalid_argument("canvas2d: empty Present ticket");
    }
    const std::shared_ptr<Completion> completion = std::move(ticket.completion_);
    completion->wait();
    std::lock_guard guard(completion->mutex);
    return std::move(completion->presented);
}

std::vector<PresentedCanvas> Executor::Client::present(std::span<const std::uint64_t> canvases) {
    return collectPresent(beginPresent(canvases));
}

namespace {

// Queues a command and blocks until it is finished. Callers fill in just the fields special to
// their kind, as the common ones are overwritten here. Calling it with the state lock held would
// deadlock.
std::shared_ptr<Executor::Completion> queueWaiting(Executor::State& state, CommandKind kind, std::uint64_t client,
                                                   std::uint64_t canvas, Command command = {}) {
    auto completion = std::make_shared<Executor::Completion>();
    command.kind = kind;
    command.client = client;
    command.canvas = canvas;
    command.completion = completion;
    state.enqueue(std::move(command));
    completion->wait();
    return completion;
}

} // namespace

std::shared_ptr<const DecodedImage> Executor::Client::snapshot(std::uint64_t canvas) {
    const auto completion = queueWaiting(*state_, CommandKind::Snapshot, id_, canvas);
    std::lock_guard guard(completion->mutex);
    return std::move(completion->snapshot);
}

std::shared_ptr<const DecodedImage> Executor::Client::snapshotForDemotion(std::uint64_t canvas) {
    const auto completion = queueWaiting(*state_, CommandKind::SnapshotForDemotion, id_, canvas);
    std::lock_guard guard(completion->mutex);
    return std::move(completion->snapshot);
}

ReadResult Executor::Client::read(std::uint64_t canvas, Rect rect) {
    Command command;
    command.rect = rect;
    const auto completion = queueWaiting(*state_, CommandKind::Read, id_, canvas, std::move(command));
    std::lock_guard guard(completion->mutex);
    return std::move(completion->read);
}

// The capture is ordered by the sequence that enqueue stamps on it, so it relates to the
// operations this client recorded before the call.
ImageResult<CanvasSourceBinding> Executor::Client::captureSource(std::uint64_t canvas, CaptureLifetime lifetime) {
    Command command;
    command.lifetime = lifetime;
    const auto completion = queueWaiting(*state_, CommandKind::Capture, id_, canvas, std::move(command));
    std::lock_guard guard(completion->mutex);
    return std::move(completion->captured);
}

// Turns a captured source into CPU pixels, reporting trouble through the result instead of by
// exception. Pixels already at hand are returned without touching the queue; otherwise a GPU read
// is queued and awaited, with an optional flag that lets the caller give up.
ImageResult<std::shared_ptr<const DecodedImage>> Executor::Client::materializeCpu(const CanvasSourceBinding& binding,
                                                                                 const std::atomic<bool>* cancel) {
    using Result = ImageResult<std::shared_ptr<const DecodedImage>>;
    const Result lost = os::Unexpected(ImageFailure::DeviceLost);
    if (const auto* cpu = std::get_if<CpuSource>(&binding.source)) {
        return cpu->pixels;
    }
    const auto* gpu = std::get_if<GpuSource>(&binding.source);
    if (!gpu) {
        return lost;
    }
    if (gpu->pixels) {
        return gpu->pixels;
    }
    if (!gpu->pin || binding.identity.realm == 0) {
        return lost;
    }
    if (cancel && cancel->load()) {
        return lost;
    }
    try {
        State& s = *state_;
        auto completion = std::make_shared<Completion>();
        const WeakOwner owner = gpu->pin;
        {
            // Queued by hand and not through enqueue, because the loss check, the epoch lookup and
            // the push must share one hold of the lock. Otherwise the executor could move to the
            // CPU between the check and the push.
            std::lock_guard guard(s.lock);
            const auto found = s.clients.find(id_);
            if (s.stopping || found == s.clients.end() || found->second.closed) {
                return lost;
            }
            if (const auto gone = captureLossLocked(s, owner)) {
                return os::Unexpected(*gone);
            }
            const auto epoch = s.captureEpochs.find(owner);
            Command command;
            command.kind = CommandKind::MaterializeCpu;
            command.client = id_;
            command.source = *gpu;
            command.cpuPixels = gpu->pixels;
            command.completion = completion;
            // The fallback to the floor is reached only when the floor is 0, since a capture
            // without an epoch has already been rejected above for any other value.
            command.captureEpoch = epoch != s.captureEpochs.end() ? epoch->second : s.captureFloor;
            s.queue.push_back(std::move(command));
            s.changed.notify_all();
        }
        if (!cancel) {
            std::unique_lock guard(completion->mutex);
            completion->cv.wait(guard, [&] { return completion->done; });
        } else {
            for (;;) {
                {
                    std::unique_lock guard(completion->mutex);
                    // The caller's flag cannot signal the condition variable, so the wait wakes
                    // every millisecond to look at it. The completion's mutex is released before
                    // the state lock is taken below, so the two are never held together here.
                    if (completion->cv.wait_for(guard, std::chrono::milliseconds(1),
                                                [&] { return completion->done; })) {
                        break;
                    }
                }
                if (!cancel->load()) {
                    continue;
                }
                std::unique_lock guard(s.lock);
                const auto queued = std::find_if(s.queue.begin(), s.queue.end(),
                                                 [&](const Command& c) { return c.completion == completion; });
                // Not started yet, so removing it is enough. No counters need lowering, because
                // this kind of command was never added to them.
                if (queued != s.queue.end()) {
                    s.queue.erase(queued);
                    return lost;
                }
                // Already running: ask the replayer to stop, then wait until the worker lets go of
                // the command, so none of its work goes on after the return. If it is neither
                // queued nor running, the loop goes round again to pick up the finished result.
                if (s.inFlightCompletion == completion) {
                    s.cancel = true;
                    s.changed.wait(guard, [&] { return s.inFlightCompletion != completion; });
                    return lost;
                }
            }
        }
        std::exception_ptr failure;
        {
            std::lock_guard guard(completion->mutex);
            if (!completion->error) {
                return std::move(completion->materialized);
            }
            // Moved out under the mutex and rethrown after it is released, so the handlers run
            // without the lock.
            failure = std::move(completion->error);
        }
        try {
            std::rethrow_exception(std::move(failure));
        } catch (const std::exception& error) {
            // Cancellation is reported as a lost device, the same answer as for a closed client;
            // any other error counts as a failed producer.
            return isCancelled(error) ? lost : Result(os::Unexpected(ImageFailure::ProducerFailed));
        } catch (...) {
            return os::Unexpected(ImageFailure::ProducerFailed);
        }
    } catch (...) {
        return os::Unexpected(ImageFailure::ProducerFailed);
    }
}

// Goes through the queue, so operations recorded earlier stay ahead of it. Nothing is waited for,
// but a closed client makes it throw.
void Executor::Client::release(std::uint64_t canvas) {
    Command command;
    command.kind = CommandKind::Release;
    command.client = id_;
    command.canvas = canvas;
    state_->enqueue(std::move(command));
}

void Executor::Client::release(std::span<const std::uint64_t> canvases) {
    // An empty list is also what the single-canvas form sends, so queuing one here would look like
    // a request to release one canvas. The early return also means that an empty batch does not
    // throw on a closed client.
    if (canvases.empty()) {
        return;
    }
    Command command;
    command.kind = CommandKind::Release;
    command.client = id_;
    command.canvases.assign(canvases.begin(), canvases.end());
    state_->enqueue(std::move(command));
}

// Cancels the client's queued work and leaves the final cleanup to the worker. It does not wait
// for a running command to end. Later calls return early, so the destructor may follow an explicit
// close.
void Executor::Client::close() noexcept {
    State& s = *state_;
    std::lock_guard guard(s.lock);
    const auto found = s.clients.find(id_);
    if (found == s.clients.end() || found->second.closed) {
        return;
    }
    ClientState& client = found->second;
    client.closed = true;
    // The running command is cancelled only when it belongs to this client; other clients' work
    // must carry on.
    if (s.inFlightClient == id_) {
        s.cancel = true;
        if (s.inFlightCompletion) {
            s.inFlightCompletion->finish(cancelledError());
        }
    }
    for (auto it = s.queue.begin(); it != s.queue.end();) {
        if (it->client != id_) {
            ++it;
            continue;
        }
        if (it->completion) {
            it->completion->finish(cancelledError());
        }
        if (it->kind == CommandKind::Apply) {
            std::uint64_t bytes = it->opBytes;
            if (const auto image = imagePixels(it->op)) {
                const auto entry = client.queuedImages.find(image.get());
                // Mirrors the charge made in record: the image's bytes are refunded with its last
                // queued user. For two queued draws of one image, the first refunds its payload
                // alone and the second its payload plus the pixels.
                if (entry != client.queuedImages.end() && --entry->second == 0) {
                    bytes += image->pixels.size();
                    client.queuedImages.erase(entry);
                }
            }
            s.queuedBytes -= bytes;
            --s.queuedOps;
        }
        it = s.queue.erase(it);
    }
    // After a shutdown the queue is already empty and the counters are zero, so there is nothing
    // left to settle or to hand to the worker.
    if (!s.stopping) {
        client.queuedOps = 0;
        client.queuedBytes = 0;
        if (client.ledger) {
            s.syncLedger(client);
        }
        Command release;
        release.kind = CommandKind::ReleaseClient;
        release.client = id_;
        // Pushed directly, because enqueue would refuse a closed client and would try to take the
        // lock already held here.
        s.queue.push_back(std::move(release));
    }
    // Wakes the worker for the release, and any thread still blocked in record for this client,
    // which then throws.
    s.changed.notify_all();
}

// Takes the stored error out under the lock, so each one is reported once, and throws it after the
// lock is released.
void Executor::Client::throwPendingError() {
    std::exception_ptr error;
    {
        std::lock_guard guard(state_->lock);
        const auto found = state_->clients.find(id_);
        if (found != state_->clients.end()) {
            error = std::exchange(found->second.pendingError, nullptr);
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// Only looks: the error stays in place for throwPendingError to take.
bool Executor::Client::hasPendingError() const {
    std::lock_guard guard(state_->lock);
    const auto found = state_->clients.find(id_);
    return found != state_->clients.end() && found->second.pendingError != nullptr;
}

// Starts from the executor-wide figures and replaces memory, queue and pin counts with this
// client's own. The rest, such as demotions and reads, still covers all clients. A client no
// longer in the map reports zero for its own share.
ExecutorStats Executor::Client::stats() const {
    std::lock_guard guard(state_->lock);
    ExecutorStats stats = statsOf(*state_);
    const auto found = state_->clients.find(id_);
    if (found == state_->clients.end()) {
        stats.queuedBytes = stats.queuedOps = stats.journalBytes = stats.heldBytes = stats.fallbackBytes = 0;
        stats.capturePins = stats.capturePinBytes = 0;
        return stats;
    }
    const ClientState& client = found->second;
    stats.queuedBytes = client.queuedBytes;
    stats.queuedOps = client.queuedOps;
    stats.journalBytes = client.journalBytes;
    stats.heldBytes = client.heldBytes;
    stats.fallbackBytes = client.fallbackBytes;
    stats.capturePins = client.pins->liveTransients;
    stats.capturePinBytes = client.pins->chargedBytes;
    return stats;
}

// Returns a copy of the text, so it stays valid after the lock is released and the stored entry
// changes.
std::optional<std::string> Executor::Client::canvasFailure(std::uint64_t canvas) const {
    std::lock_guard guard(state_->lock);
    const auto found = state_->clients.find(id_);
    if (found == state_->clients.end()) {
        return std::nullopt;
    }
    const auto failure = found->second.canvasFailures.find(canvas);
    if (failure == found->second.canvasFailures.end()) {
        return std::nullopt;
    }
    return failure->second;
}

std::vector<std::uint64_t> Executor::Client::failedCanvases() const {
    std::lock_guard guard(state_->lock);
    std::vector<std::uint64_t> ids;
    const auto found = state_->clients.find(id_);
    if (found != state_->clients.end()) {
        for (const auto& [canvas, text] : found->second.canvasFailures) {
            ids.push_back(canvas);
        }
    }
    return ids;
}

// A binding without a GPU source does not depend on the device and is never lost. A GPU source
// without a pin has nothing to look up and counts as lost.
bool Executor::Client::captureLost(const CanvasSourceBinding& binding) const {
    const auto* gpu = std::get_if<GpuSource>(&binding.source);
    if (!gpu) {
        return false;
    }
    if (!gpu->pin) {
        return true;
    }
    std::lock_guard guard(state_->lock);
    return captureLossLocked(*state_, WeakOwner(gpu->pin)).has_value();
}

// Tests the same three conditions that make enqueue refuse a command. A false answer holds only
// for that moment, so callers must still expect the next call to throw.
bool Executor::Client::closed() const {
    std::lock_guard guard(state_->lock);
    const auto found = state_->clients.find(id_);
    return state_->stopping || found == state_->clients.end() || found->second.closed;
}

} // namespace tovarin::canvas_cmd
