// ConvolverNode: a shared effect whose bus convolves with an impulse response, split into a
// direct 128-tap head and uniformly partitioned FFT stages so that no latency is added; the two
// long stages run on the engine's convolution worker a block ahead of when they play.

#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <chrono>
#include <new>
#include <system_error>
#include <xmmintrin.h>

namespace audio::web {

using namespace detail;

namespace detail {

using Complex = std::complex<double>;

namespace {

// In-place iterative radix-2 FFT of a fixed power-of-two size.
class Fft {
public:
    // The size must be a power of two. The twiddle table covers half a turn, and the reversal
    // table holds each index with its log2(n) bits mirrored: for n = 8, index 3 (011) maps to 6
    // (110). Both tables are built here, so a transform allocates nothing.
    explicit Fft(std::size_t n) : n_(n), twiddles_(n / 2), reversed_(n) {
        for (std::size_t k = 0; k < n / 2; ++k) {
            twiddles_[k] = std::polar(1.0, -2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n));
        }
        std::size_t bits = 0;
        while ((std::size_t{1} << bits) < n) {
            ++bits;
        }
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t r = 0;
            for (std::size_t b = 0; b < bits; ++b) {
                r |= ((i >> b) & 1u) << (bits - 1 - b);
            }
            reversed_[i] = r;
        }
    }
    void forward(Complex* x) const {
        for (std::size_t i = 0; i < n_; ++i) {
            // Swapping only when i is below its mirror moves each pair once; without the test the
            // second visit would undo the first.
            if (i < reversed_[i]) {
                std::swap(x[i], x[reversed_[i]]);
            }
        }
        // Each pass joins pairs of transforms of length half into one of length len. Shorter
        // transforms need coarser angles, so they step through the same table with a larger
        // stride: for n = 8 and len = 4 the stride is 2 and entries 0 and 2 are used.
        for (std::size_t len = 2; len <= n_; len <<= 1) {
            const std::size_t half = len / 2;
            const std::size_t stride = n_ / len;
            for (std::size_t s = 0; s < n_; s += len) {
                for (std::size_t k = 0; k < half; ++k) {
                    const Complex t = twiddles_[k * stride] * x[s + k + half];
                    x[s + k + half] = x[s + k] - t;
                    x[s + k] += t;
                }
            }
        }
    }
    [[nodiscard]] std::size_t size() const { return n_; }

private:
    std::size_t n_;
    std::vector<Complex> twiddles_;
    std::vector<std::size_t> reversed_;
};

// The impulse channel and input channel pairs that sum into output channel k.
unsigned routing(std::uint32_t impulseChannels, unsigned k, std::array<std::pair<unsigned, unsigned>, 2>& pairs) {
    // A mono impulse is shared by both outputs, yet each output still convolves its own input
    // channel, so the stereo image is kept.
    if (impulseChannels == 1) {
        pairs[0] = {0, k};
        return 1;
    }
    if (impulseChannels == 2) {
        pairs[0] = {k, k};
        return 1;
    }
    // Four impulse channels form a full matrix: output 0 sums impulse 0 over the left input and
    // impulse 2 over the right, and output 1 does the same with impulses 1 and 3.
    pairs[0] = {k, 0};
    pairs[1] = {k + 2, 1};
    return 2;
}

} // namespace

// A partitioned overlap-add convolver for one stretch of the impulse response. The render side
// calls step() and clear(). A foreground stage convolves inside step(); a background stage fills a
// job there, and runJob() convolves it later. The spectra, overlap and expected tags of a
// background stage belong to whichever thread runs jobs, while position, counters and fades belong
// to the render side, so only the jobs pass between the two.
struct ConvolverKernel::Stage {
    // A block handed to the worker: free -> queued (render) -> running -> done (worker) -> free.
    enum : std::uint32_t { jobFree = 0, jobQueued, jobRunning, jobDone };
    struct Job {
        // The state says which side owns the rest of the job. The other fields are plain, so they
        // are written before a release store of the state and read after an acquire load of it.
        std::atomic<std::uint32_t> state{jobFree};
        std::uint64_t generation = 0;
        std::uint64_t block = 0;
        std::vector<double> input;
        std::vector<double> output;
    };

    std::uint32_t block;
    // How many blocks after its input a result is played. It is start / block, so start has to be
    // a multiple of the block size for the echoes to land on the right frame.
    std::uint32_t delayBlocks;
    std::uint64_t partitions;
    std::uint32_t channels;
    // The spectrum of 2 * block real samples is conjugate symmetric, so block + 1 bins hold all of
    // it and the rest is never stored.
    std::size_t bins;
    bool background;
    bool synchronous;
    Fft fft;
    std::vector<Complex> impulse; // channel-major, then partition, then bin
    std::vector<Complex> ring;    // input channel, slot, bin
    std::vector<Complex> work;
    std::vector<Complex> accumulator;
    std::vector<double> input;    // left block then right block
    std::vector<double> output;   // delayBlocks slots of left and right blocks (foreground)
    std::vector<double> overlap;  // left then right
    std::uint32_t position = 0;
    // Counts whole input blocks since the last clear(). The spectrum ring, the output slots and
    // the job slots are all chosen from it by remainder.
    std::uint64_t blockCounter = 0;
    // Background stages: the job slots, what plays, and the fades around late results.
    std::array<Job, 8> jobs;
    Job* playing = nullptr;
    std::uint64_t generation = 1;
    // Starts different from generation, so the very first job fails the match in runJob() and
    // begins from cleared spectra.
    std::uint64_t expectedGeneration = 0;
    std::uint64_t expectedBlock = 0;
    bool missed = false;
    bool previouslyMissed = false;
    std::array<double, 2> lastOutput{};
    std::array<double, 2> fadeFrom{};

    Stage(std::uint32_t b, std::uint64_t start, std::uint64_t end, std::uint32_t ch, std::uint64_t length,
          std::span<const float> samples, double scale, bool inBackground, bool sync)
        : block(b), delayBlocks(static_cast<std::uint32_t>(start / b)), partitions((end - start + b - 1) / b),
          channels(ch), bins(b + 1), background(inBackground), synchronous(sync), fft(2 * static_cast<std::size_t>(b)),
          impulse(ch * partitions * bins), ring(2 * partitions * bins), work(2 * static_cast<std::size_t>(b)),
          accumulator(bins), input(2 * b), output(inBackground ? 0 : 2 * static_cast<std::size_t>(b) * delayBlocks),
          overlap(2 * b) {
        // Each partition is up to b samples padded with zeros to 2 * b, which keeps the circular
        // product of the FFT equal to a linear convolution. The last one may be short: samples 128
        // to 299 with b = 128 make two partitions, of 128 and 44 samples.
        for (std::uint32_t c = 0; c < ch; ++c) {
            for (std::uint64_t p = 0; p < partitions; ++p) {
                std::fill(work.begin(), work.end(), Complex{});
                const std::uint64_t from = start + p * b;
                const std::uint64_t to = std::min(from + b, end);
                for (std::uint64_t i = from; i < to; ++i) {
                    work[i - from] = static_cast<double>(samples[c * length + i]) * scale;
                }
                fft.forward(work.data());
                std::copy_n(work.begin(), bins, impulse.begin() + static_cast<std::ptrdiff_t>((c * partitions + p) * bins));
            }
        }
        if (background) {
            for (Job& j : jobs) {
                j.input.assign(2 * b, 0.0);
                j.output.assign(2 * b, 0.0);
            }
        }
    }

    void clearSpectra() {
        std::fill(ring.begin(), ring.end(), Complex{});
        std::fill(overlap.begin(), overlap.end(), 0.0);
    }

    // Render side. A background stage's spectra belong to the worker and restart lazily.
    void clear() {
        std::fill(input.begin(), input.end(), 0.0);
        std::fill(output.begin(), output.end(), 0.0);
        position = 0;
        blockCounter = 0;
        if (!background) {
            clearSpectra();
            return;
        }
        if (playing != nullptr) {
            playing->state.store(jobFree, std::memory_order_release);
            playing = nullptr;
        }
        // Jobs already queued or running are not cancelled. Their results keep the old generation,
        // which step() refuses to play, and the first job of the new generation makes runJob()
        // clear the spectra.
        ++generation;
        missed = previouslyMissed = false;
        lastOutput = {};
        fadeFrom = {};
    }

    // Convolves one input block; its result plays delayBlocks blocks later.
    void convolve(const double* in, double* out, std::uint64_t number) {
        // The ring keeps the spectra of the last partitions input blocks; slot d held the oldest
        // one and takes the newest.
        const std::uint64_t d = number % partitions;
        const std::size_t n = 2 * static_cast<std::size_t>(block);
        for (unsigned j = 0; j < 2; ++j) {
            for (std::size_t i = 0; i < n; ++i) {
                work[i] = i < block ? in[j * block + i] : 0.0;
            }
            fft.forward(work.data());
            std::copy_n(work.begin(), bins, ring.begin() + static_cast<std::ptrdiff_t>((j * partitions + d) * bins));
        }
        for (unsigned k = 0; k < 2; ++k) {
            std::array<std::pair<unsigned, unsigned>, 2> pairs{};
            const unsigned count = routing(channels, k, pairs);
            std::fill(accumulator.begin(), accumulator.end(), Complex{});
            for (unsigned r = 0; r < count; ++r) {
                const auto [a, j] = pairs[r];
                for (std::uint64_t q = 0; q < partitions; ++q) {
                    const Complex* h = impulse.data() + (a * partitions + q) * bins;
                    // Partition q meets the input of q blocks ago. With 4 partitions and d = 1, q
                    // = 0 to 3 reads slots 1, 0, 3 and 2; adding partitions first keeps the
                    // unsigned subtraction from wrapping.
                    const Complex* x = ring.data() + (j * partitions + (d + partitions - q) % partitions) * bins;
                    for (std::size_t i = 0; i < bins; ++i) {
                        accumulator[i] += h[i] * x[i];
                    }
                }
            }
            // The inverse transform of a real signal's half spectrum, by conjugation.
            for (std::size_t i = 0; i < bins; ++i) {
                work[i] = std::conj(accumulator[i]);
            }
            // Bin i above the middle is the conjugate of bin n - i, and conjugating it once more
            // for the inverse cancels out, so the stored value is used as it is.
            for (std::size_t i = bins; i < n; ++i) {
                work[i] = accumulator[n - i];
            }
            fft.forward(work.data());
            const double inv = 1.0 / static_cast<double>(n);
            for (std::uint32_t i = 0; i < block; ++i) {
                // The first half of the result is completed by the second half of the previous
                // block. The saved half must be read here before the next statement replaces it,
                // and blocks must therefore be convolved in order.
                out[k * block + i] = work[i].real() * inv + overlap[k * block + i];
                overlap[k * block + i] = work[block + i].real() * inv;
            }
        }
    }

    // Worker side: the oldest queued job, if any.
    void runJob() {
        Job* next = nullptr;
        for (Job& j : jobs) {
            // The oldest job is picked by generation and then block, not by slot, because
            // convolve() carries state from one block to the next. With 8 slots, block 8 sits in
            // slot 0 while block 7 may still wait in slot 7.
            if (j.state.load(std::memory_order_acquire) == jobQueued &&
                (next == nullptr || j.generation < next->generation ||
                 (j.generation == next->generation && j.block < next->block))) {
                next = &j;
            }
        }
        if (next == nullptr) {
            return;
        }
        // Relaxed is enough, since this store hands over no data; it only shows the render side
        // that the slot is busy.
        next->state.store(jobRunning, std::memory_order_relaxed);
        if (next->generation != expectedGeneration || next->block != expectedBlock) {
            // A dropped block or a reset: the convolution restarts from silence.
            clearSpectra();
        }
        convolve(next->input.data(), next->output.data(), next->block);
        expectedGeneration = next->generation;
        expectedBlock = next->block + 1;
        next->state.store(jobDone, std::memory_order_release);
    }

    // Feeds one frame and adds this stage's share of the output for it.
    void step(double l, double r, double& outLeft, double& outRight, std::atomic<std::uint64_t>& misses) {
        if (!background) {
            const std::size_t n = 2 * static_cast<std::size_t>(block);
            // During block N this slot holds the result of block N - delayBlocks. When block N is
            // full its own result goes into the same slot, just played to the end, and the first
            // delayBlocks blocks play the initial zeros.
            const double* out = output.data() + (blockCounter % delayBlocks) * n;
            outLeft += out[position];
            outRight += out[block + position];
            input[position] = l;
            input[block + position] = r;
            if (++position == block) {
                position = 0;
                convolve(input.data(), output.data() + (blockCounter % delayBlocks) * n, blockCounter);
                ++blockCounter;
            }
            return;
        }
        if (position == 0 && blockCounter >= delayBlocks) {
            const std::uint64_t k = blockCounter - delayBlocks;
            Job& j = jobs[k % jobs.size()];
            // The tags are checked along with the state, because a finished slot may hold an older
            // block or one from before a clear(). The choice is made once per block: a result that
            // arrives after this point is not picked up midway.
            if (j.state.load(std::memory_order_acquire) == jobDone && j.generation == generation && j.block == k) {
                playing = &j;
                previouslyMissed = missed;
                missed = false;
            } else {
                misses.fetch_add(1, std::memory_order_relaxed);
                // Only the first miss in a row takes the last played sample as the level to fade
                // from; later misses continue from silence.
                if (!missed) {
                    fadeFrom = lastOutput;
                }
                missed = true;
            }
        }
        input[position] = l;
        input[block + position] = r;
        std::array<double, 2> pair{};
        // Rises from 1 / kQuantum on the first frame to 1 on frame kQuantum - 1, so a fade-out
        // ends exactly at zero and a fade-in ends at full level. The rest of the block is not
        // shaped.
        const double ramp = static_cast<double>(position + 1) / kQuantum;
        if (playing != nullptr) {
            pair = {playing->output[position], playing->output[block + position]};
            if (previouslyMissed && position < kQuantum) {
                pair = {pair[0] * ramp, pair[1] * ramp};
            }
        } else if (missed && position < kQuantum) {
            pair = {fadeFrom[0] * (1.0 - ramp), fadeFrom[1] * (1.0 - ramp)};
        }
        lastOutput = pair;
        outLeft += pair[0];
        outRight += pair[1];
        if (++position == block) {
            position = 0;
            if (playing != nullptr) {
                playing->state.store(jobFree, std::memory_order_release);
                playing = nullptr;
            }
            Job& slot = jobs[blockCounter % jobs.size()];
            const std::uint32_t state = slot.state.load(std::memory_order_acquire);
            // A finished slot that was never played may be overwritten. If the slot is still
            // queued or running, the worker is a full round behind and this block is dropped: its
            // tag will not match when it falls due, and runJob() sees the gap in the numbers and
            // restarts.
            if (state == jobFree || state == jobDone) {
                std::copy(input.begin(), input.end(), slot.input.begin());
                slot.generation = generation;
                slot.block = blockCounter;
                slot.state.store(jobQueued, std::memory_order_release);
            }
            // At most one job is queued per block, so one call here empties the queue and the
            // result is ready before it is due.
            if (synchronous) {
                runJob();
            }
            // The fade lasts for one block at most; clearing the level keeps a run of missed
            // blocks silent instead of fading again from the same sample.
            if (missed && playing == nullptr) {
                fadeFrom = {};
            }
            ++blockCounter;
        }
    }
};

ConvolverKernel::ConvolverKernel(BudgetReservation reservation, std::uint64_t length, std::uint32_t channels,
                                 double sampleRate, std::span<const float> impulse, bool normalize,
                                 std::shared_ptr<ConvolverWorker> worker)
    : reservation_(std::move(reservation)), channels_(channels), length_(length), worker_(std::move(worker)) {
    // Scales by the RMS over all channels. At 44100 Hz an RMS of 0.0125 gives 0.00125 / 0.0125 =
    // 0.1, or 0.05 with four channels. The floor of 0.000125 limits the gain of a nearly silent
    // impulse to 10 at that rate, and a non-finite RMS gets the same limit, 441000 / sampleRate.
    if (normalize && !impulse.empty()) {
        double power = 0.0;
        for (const float v : impulse) {
            power += static_cast<double>(v) * v;
        }
        const double rms = std::sqrt(power / static_cast<double>(impulse.size()));
        scale_ = std::isfinite(rms) ? 0.00125 / std::max(0.000125, rms) * 44100.0 / sampleRate : 441000.0 / sampleRate;
        if (channels == 4) {
            scale_ *= 0.5;
        }
    }
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint64_t k = 0; k < std::min<std::uint64_t>(length, kQuantum); ++k) {
            headTaps_[c][k] = static_cast<double>(impulse[c * length + k]) * scale_;
        }
    }
    // Without a worker (a kernel made directly) the long stages run on the render thread.
    const bool sync = worker_ == nullptr || worker_->synchronous;
    if (length > kQuantum) {
        stages_[0] = std::make_unique<Stage>(128, 128, std::min<std::uint64_t>(length, HeadEnd), channels, length, impulse,
                                             scale_, false, sync);
    }
    if (length > HeadEnd) {
        stages_[1] = std::make_unique<Stage>(1024, HeadEnd, std::min<std::uint64_t>(length, TailStart), channels, length,
                                             impulse, scale_, true, sync);
    }
    if (length > TailStart) {
        stages_[2] = std::make_unique<Stage>(4096, TailStart, length, channels, length, impulse, scale_, true, sync);
    }
    // Attaching comes last because the worker may call service() at once and needs finished
    // stages. If the table is full this throws and the destructor does not run, so there is
    // nothing to detach.
    if (length > HeadEnd && !sync) {
        worker_->attach(this);
    }
}

ConvolverKernel::~ConvolverKernel() {
    // The test mirrors the one in the constructor. detach() takes the worker's mutex, so no job of
    // this kernel is still running when the stages are destroyed.
    if (worker_ != nullptr && length_ > HeadEnd && !worker_->synchronous) {
        worker_->detach(this);
    }
}

void ConvolverKernel::service() {
    if (retired.load(std::memory_order_acquire) != 0) {
        return;
    }
    // Stage 0 is skipped: it convolves in the foreground and its spectra belong to the render
    // thread.
    for (std::size_t i = 1; i < stages_.size(); ++i) {
        if (stages_[i]) {
            stages_[i]->runJob();
        }
    }
}

ConvolverWorker::ConvolverWorker(bool sync) : synchronous(sync) {
    if (synchronous) {
        return;
    }
    thread_ = std::jthread([this](const std::stop_token& stop) {
        // The control register belongs to the thread, so it is set here, where the convolutions
        // run. Decaying tails drift into denormal numbers, which can be very slow to compute with.
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(saved | 0x8040u); // flush denormals to zero
        while (!stop.stop_requested()) {
            service();
            // The worker polls, so the render thread only has to store a job state and never
            // signals or locks anything to wake it.
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        _mm_setcsr(saved);
    });
}

ConvolverWorker::~ConvolverWorker() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void ConvolverWorker::attach(ConvolverKernel* kernel) {
    // The table has a fixed size. When no entry is free this throws, and setConvolverBuffer()
    // reports it as an exhausted quota.
    const std::lock_guard lock(mutex_);
    for (ConvolverKernel*& k : kernels_) {
        if (k == nullptr) {
            k = kernel;
            return;
        }
    }
    throw std::bad_alloc();
}

void ConvolverWorker::detach(ConvolverKernel* kernel) {
    const std::lock_guard lock(mutex_);
    for (ConvolverKernel*& k : kernels_) {
        if (k == kernel) {
            k = nullptr;
        }
    }
}

void ConvolverWorker::service() {
    // The lock is held for the whole pass. That lets detach() promise that the kernel is no longer
    // in use, at the price that attach() and detach() may wait for running convolutions.
    const std::lock_guard lock(mutex_);
    for (ConvolverKernel* k : kernels_) {
        if (k != nullptr) {
            k->service();
        }
    }
}

void ConvolverKernel::reset() {
    // Forgets past input and pending output but keeps the impulse data, so the kernel can play on
    // at once.
    for (auto& h : history_) {
        h.fill(0.0);
    }
    for (auto& s : stages_) {
        if (s) {
            s->clear();
        }
    }
}

void ConvolverKernel::process(float* left, float* right, unsigned frames) {
    const std::uint64_t taps = std::min<std::uint64_t>(length_, kQuantum);
    for (unsigned done = 0; done < frames;) {
        const unsigned t = std::min<unsigned>(frames - done, kQuantum);
        for (unsigned n = 0; n < t; ++n) {
            // The first kQuantum entries of the history are the frames before this run and the new
            // ones follow, so tap h of frame n reads index kQuantum + n - h, which stays at 1 or
            // above. Copying the input first also allows the output to overwrite left and right.
            history_[0][kQuantum + n] = left[done + n];
            history_[1][kQuantum + n] = right[done + n];
        }
        for (unsigned k = 0; k < 2; ++k) {
            std::array<std::pair<unsigned, unsigned>, 2> pairs{};
            const unsigned count = routing(channels_, k, pairs);
            for (unsigned n = 0; n < t; ++n) {
                double sum = 0.0;
                for (unsigned r = 0; r < count; ++r) {
                    const auto [a, j] = pairs[r];
                    const double* x = history_[j].data() + kQuantum + n;
                    for (std::uint64_t h = 0; h < taps; ++h) {
                        sum += headTaps_[a][h] * x[-static_cast<std::ptrdiff_t>(h)];
                    }
                }
                mix_[k][n] = sum;
            }
        }
        for (unsigned n = 0; n < t; ++n) {
            const double l = history_[0][kQuantum + n];
            const double r = history_[1][kQuantum + n];
            for (auto& s : stages_) {
                if (s) {
                    // The head has already given this frame the first taps of the impulse; each
                    // stage takes the same input frame and adds its later stretch, so the whole
                    // response adds up without extra delay.
                    s->step(l, r, mix_[0][n], mix_[1][n], deadlineMisses);
                }
            }
            left[done + n] = static_cast<float>(mix_[0][n]);
            right[done + n] = static_cast<float>(mix_[1][n]);
        }
        for (auto& h : history_) {
            // Slides the window by the frames just used. For t = 50, entries 50 to 177 move to 0
            // to 127; copying forwards is valid because the destination lies below the source.
            std::copy_n(h.begin() + t, kQuantum, h.begin());
        }
        done += t;
    }
}

std::uint64_t ConvolverKernel::storageBytes(std::uint64_t length, std::uint32_t channels) {
    if (length <= kQuantum) {
        return 8320;
    }
    const std::uint64_t c = channels;
    // Rounds up to whole partitions, as the stage itself does: 300 frames give 299 / 128 = 2.
    const std::uint64_t p0 = (std::min<std::uint64_t>(length, HeadEnd) - 1) / 128;
    std::uint64_t bytes = 13472 + 4 * (259 * p0 * (c + 2) + 2306);
    if (length > HeadEnd) {
        const std::uint64_t p1 = (std::min<std::uint64_t>(length, TailStart) - 1025) / 1024;
        bytes += 230432 + 4 * (2051 * p1 * (c + 2) + 18434);
    }
    if (length > TailStart) {
        const std::uint64_t p2 = (length - 4097) / 4096;
        bytes += 918560 + 4 * (8195 * p2 * (c + 2) + 73730);
    }
    return bytes;
}

std::uint64_t ConvolverKernel::processingWork(std::uint64_t length, std::uint32_t channels) {
    if (length == 0) {
        return 0;
    }
    // Even a mono impulse is convolved once for each of the two outputs. A mono impulse of 300
    // frames therefore costs 256 * 2 * 128 = 65536 for the head plus 256 * (8 * 2 * 2 + 320) =
    // 90112 for the first stage.
    const std::uint64_t c = std::max<std::uint32_t>(channels, 2);
    const std::uint64_t p0 = (std::min<std::uint64_t>(length, HeadEnd) - 1) / 128;
    std::uint64_t work = 256 * c * std::min<std::uint64_t>(length, kQuantum);
    if (p0 > 0) {
        work += 256 * (8 * c * p0 + 320);
    }
    // The long stages add one flat charge, however long the response is.
    if (length > HeadEnd) {
        work += 8192;
    }
    return work;
}

} // namespace detail

namespace {

constexpr const char* kNotConvolver = "The node is not a ConvolverNode";

Result<std::uint32_t> convolverBus(const AudioWebCore::Impl& m, NodeHandle handle) {
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    // The order of the tests matters: the node table may be indexed only after the handle is known
    // to be valid.
    if (!m.validHandle(handle) || m.nodes[handle & 0xFFFFFFFFu].kind != NodeKind::Convolver ||
        m.nodes[handle & 0xFFFFFFFFu].resourceIndex == kNone32) {
        return fail(CoreStatus::InvalidHandle, kNotConvolver);
    }
    return m.nodes[handle & 0xFFFFFFFFu].resourceIndex;
}

} // namespace

Result<NodeHandle> AudioWebCore::createConvolver() {
    Impl& m = *impl_;
    auto index = m.allocateEffectNode(NodeKind::Convolver, "The audio mix bus budget is exhausted");
    if (!index) {
        return os::Unexpected(index.error());
    }
    const NodeSlot& slot = m.nodes[*index];
    // The bus may have served another effect before, so both of its convolver settings are sent
    // anew: no kernel, then two channels with both mode flags zero.
    Command c;
    c.kind = CommandKind::convolverKernel;
    c.index = slot.resourceIndex;
    m.post(c);
    c.kind = CommandKind::convolverChannels;
    c.selector = 2;
    c.eventFrame = 0;
    c.flag = 0;
    m.post(c);
    return (NodeHandle{slot.generation} << 32) | *index;
}

Result<void> AudioWebCore::setConvolverChannels(NodeHandle handle, unsigned channelCount, bool explicitMode,
                                                bool discrete) {
    auto bus = convolverBus(*impl_, handle);
    if (!bus) {
        return os::Unexpected(bus.error());
    }
    if (channelCount != 1 && channelCount != 2) {
        return fail(CoreStatus::InvalidArgument, "ConvolverNode channelCount must be 1 or 2");
    }
    Command c;
    c.kind = CommandKind::convolverChannels;
    c.index = *bus;
    c.selector = channelCount;
    c.eventFrame = explicitMode ? 1 : 0;
    c.flag = discrete ? 1 : 0;
    impl_->post(c);
    return {};
}

Result<void> AudioWebCore::setConvolverBuffer(NodeHandle handle, BufferHandle bufferHandle, bool normalize) {
    Impl& m = *impl_;
    auto bus = convolverBus(m, handle);
    if (!bus) {
        return os::Unexpected(bus.error());
    }
    // Retired kernels count towards the limits below until they are removed, so they go first.
    m.reclaimConvolvers();
    Command c;
    c.kind = CommandKind::convolverKernel;
    c.index = *bus;
    if (bufferHandle == 0) {
        m.post(c);
        return {};
    }
    const auto buffer = m.resolveBuffer(bufferHandle);
    if (!buffer) {
        return fail(CoreStatus::InvalidHandle, "The AudioBuffer has been released");
    }
    const std::uint32_t channels = buffer->channels;
    const std::uint64_t frames = buffer->frames;
    if ((channels != 1 && channels != 2 && channels != 4) || buffer->sampleRate != m.render.sampleRate) {
        return fail(CoreStatus::InvalidArgument,
                    "ConvolverNode requires 1, 2 or 4 impulse channels at the context sample rate");
    }
    // The limit is on samples over all channels: 384000 frames in mono, 96000 with four channels.
    if (frames > 384000 / channels) {
        return fail(CoreStatus::InvalidArgument, "The impulse response exceeds the per-node processing limit");
    }
    const std::uint64_t size = channels * frames;
    const std::uint64_t work = ConvolverKernel::processingWork(frames, channels);
    // Processing limits take the largest kernel of each bus, not the sum, so replacing a buffer is
    // not charged twice. The retained limits add up every kernel still held, including those
    // replaced but not yet retired.
    std::vector<std::uint64_t> sizes(m.render.buses.size(), 0);
    std::vector<std::uint64_t> works(m.render.buses.size(), 0);
    sizes[*bus] = size;
    works[*bus] = work;
    std::uint64_t retained = size;
    std::uint64_t retainedHere = size;
    for (const auto& k : m.kernelList) {
        const std::uint64_t ks = k->channels() * k->length();
        sizes[k->busSlot] = std::max(sizes[k->busSlot], ks);
        works[k->busSlot] = std::max(works[k->busSlot], ConvolverKernel::processingWork(k->length(), k->channels()));
        retained += ks;
        if (k->busSlot == *bus) {
            retainedHere += ks;
        }
    }
    if (retained > 3072000 || retainedHere > 1536000) {
        return fail(CoreStatus::QuotaExceeded, "The retained impulse response limit is exhausted");
    }
    std::uint64_t workSum = 0;
    std::uint64_t sizeSum = 0;
    for (std::size_t b = 0; b < sizes.size(); ++b) {
        workSum += works[b];
        sizeSum += sizes[b];
    }
    // Above 48000 Hz there is less time per frame, so the limit shrinks: at 96000 Hz it is 245760.
    // Below 48000 Hz it does not grow.
    const auto workLimit = static_cast<std::uint64_t>(std::floor(491520.0 * std::min(1.0, 48000.0 / m.render.sampleRate)));
    if (workSum > workLimit || sizeSum > 768000) {
        return fail(CoreStatus::InvalidArgument, "The impulse response exceeds the context processing limit");
    }
    const std::uint64_t bytes = ConvolverKernel::storageBytes(frames, channels);
    if (!m.budget->reserve(bytes)) {
        return fail(CoreStatus::QuotaExceeded, "The audio budget cannot hold the prepared impulse response");
    }
    BudgetReservation reservation(m.budget, bytes);
    // The worker is created with the first long impulse and then shared. A deterministic offline
    // backend gets one without a thread, and its jobs run in place.
    if (frames > ConvolverKernel::HeadEnd && m.convolutionWorker == nullptr) {
        try {
            m.convolutionWorker = std::make_shared<ConvolverWorker>(m.backend->deterministicOffline());
        } catch (const std::system_error&) {
            return fail(CoreStatus::QuotaExceeded, "The convolution worker could not be started");
        } catch (const std::bad_alloc&) {
            return fail(CoreStatus::QuotaExceeded, "The impulse response allocation failed");
        }
    }
    std::unique_ptr<ConvolverKernel> kernel;
    try {
        kernel = std::make_unique<ConvolverKernel>(
            std::move(reservation), frames, channels, buffer->sampleRate, std::span<const float>(buffer->samples),
            normalize, frames > ConvolverKernel::HeadEnd ? m.convolutionWorker : nullptr);
    } catch (const std::bad_alloc&) {
        return fail(CoreStatus::QuotaExceeded, "The impulse response allocation failed");
    }
    kernel->busSlot = *bus;
    c.kernel = kernel.get();
    // The list takes ownership before the command is posted, so the raw pointer in it stays valid
    // until the kernel is marked retired and reclaimConvolvers() removes it.
    m.kernelList.push_back(std::move(kernel));
    m.post(c);
    return {};
}

std::uint64_t AudioWebCore::convolverDeadlineMisses() const {
    std::uint64_t sum = 0;
    // Covers the kernels still held; a reclaimed kernel takes its count with it, so the total can
    // go down.
    for (const auto& k : impl_->kernelList) {
        sum += k->deadlineMisses.load(std::memory_order_relaxed);
    }
    return sum;
}

} // namespace audio::web
