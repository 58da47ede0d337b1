#include "tovarin/dom_core/ParagraphsAhead.h"

#include "os/Processors.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include <malloc.h>

namespace tovarin::dom_core {
namespace {

constexpr std::uint8_t kWaiting = 0, kTaken = 1, kDone = 2;

bool sameButWidth(const ParagraphRequest& a, const ParagraphRequest& b) {
    return a.text == b.text && a.runs == b.runs && a.boxes == b.boxes && a.wrap == b.wrap &&
           a.preserveSpaces == b.preserveSpaces && a.wordBreak == b.wordBreak && a.overflowWrap == b.overflowWrap &&
           a.align == b.align && a.direction == b.direction;
}

// Whether `shaped`, laid out for `laid`, is the engine's answer at `width` of `widthKind` too:
// lines that stand unbroken start at the left whatever the width (the engine's own test for
// breaking them again, in its single precision); lines broken at a width serve that width alone.
bool servesAt(const ParagraphRequest& laid, const ParagraphLayout& shaped, double width, int widthKind) {
    // One word of ASCII letters and digits has no break opportunity, so its
    // min-content lines are its unbroken ones (a table cell's number, asked at min-content first).
    const bool word = laid.wordBreak == 0 && laid.overflowWrap == 0 && !laid.text.empty() &&
                      std::all_of(laid.text.begin(), laid.text.end(), [](char c) {
                          return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                      });
    const auto unbroken = [&shaped, &laid, word](double at, int kind) {
        return !laid.wrap || kind == 2 || (kind == 1 && word) ||
               (kind == 0 && static_cast<float>(at) >= static_cast<float>(shaped.maxContent) * 0.9999847412109375f);
    };
    return (unbroken(laid.width, laid.widthKind) && unbroken(width, widthKind)) ||
           (laid.widthKind == 0 && widthKind == 0 && static_cast<float>(laid.width) == static_cast<float>(width));
}

} // namespace

struct ParagraphsAhead::Batch {
    std::uint64_t generation = 0;
    LayouterFactory make;
    std::shared_ptr<const ParagraphBatch> paragraphs;
    std::vector<ParagraphRequest> requests;
    std::vector<ParagraphLayout> answers;
    std::unique_ptr<std::atomic<std::uint8_t>[]> states;
    // By text, the first paragraph of each; made by the first thread before it shapes.
    std::unordered_map<std::string_view, std::size_t> index;
    std::atomic<bool> indexed{false};
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
};

ParagraphsAhead::~ParagraphsAhead() {
    finish();
    if (reaper_.joinable()) {
        reaper_.join();
    }
}

void ParagraphsAhead::prepare(std::shared_ptr<const ParagraphBatch> paragraphs, std::uint64_t generation,
                              LayouterFactory make) {
    finish();
    if (!paragraphs || paragraphs->records.size() < kLeast || slots_.empty() || !make) {
        return;
    }
    auto batch = std::make_shared<Batch>();
    batch->generation = generation;
    batch->make = std::move(make);
    batch->paragraphs = std::move(paragraphs);
    const std::size_t count = batch->paragraphs->records.size();
    batch->requests.resize(count);
    batch->answers.resize(count);
    batch->states = std::make_unique<std::atomic<std::uint8_t>[]>(count);
    batch_ = batch;
    for (std::size_t t = 0; t < std::min<std::size_t>(slots_.size(), os::usableProcessors() - 1); ++t) {
        threads_.emplace_back([this, batch, t] { work(*batch, slots_[t], t == 0); });
    }
}

void ParagraphsAhead::settle() {
    for (std::thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

std::optional<ParagraphLayout> ParagraphsAhead::answer(const ParagraphRequest& request, std::uint64_t generation) {
    if (!batch_ || !request.boxes.empty() || request.align != 0 || request.direction != 1) {
        return std::nullopt;
    }
    Batch& batch = *batch_;
    if (generation != batch.generation || !batch.indexed.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    const auto found = batch.index.find(request.text);
    if (found == batch.index.end()) {
        return std::nullopt;
    }
    std::atomic<std::uint8_t>& state = batch.states[found->second];
    std::uint8_t now = kWaiting;
    if (state.compare_exchange_strong(now, kTaken, std::memory_order_acquire) || now != kDone ||
        !sameButWidth(batch.requests[found->second], request)) {
        return std::nullopt;
    }
    if (!servesAt(batch.requests[found->second], batch.answers[found->second], request.width, request.widthKind)) {
        return std::nullopt;
    }
    ++served_;
    return batch.answers[found->second];
}

std::optional<ParagraphAheadSizes> ParagraphsAhead::sizes(const ParagraphBatch& paragraphs, std::size_t record,
                                                          double width, int widthKind, std::uint64_t generation,
                                                          const Layouter& own) {
    if (!batch_ || batch_->paragraphs.get() != &paragraphs || generation != batch_->generation ||
        record >= batch_->answers.size()) {
        return std::nullopt;
    }
    std::atomic<std::uint8_t>& state = batch_->states[record];
    std::uint8_t now = kWaiting;
    // A record no thread has reached is laid out here at the width asked, as the script's call
    // would lay it out; one that does not read, or that the engine refuses, stays taken and goes
    // through the script.
    if (own && state.compare_exchange_strong(now, kTaken, std::memory_order_acquire)) {
        ParagraphRequest& request = batch_->requests[record];
        try {
            if (paragraphs.read(record, request)) {
                request.width = width;
                request.widthKind = static_cast<std::uint32_t>(widthKind);
                batch_->answers[record] = own(request);
                state.store(kDone, std::memory_order_release);
            }
        } catch (const std::exception&) {
        }
    }
    if (state.load(std::memory_order_acquire) != kDone) {
        return std::nullopt;
    }
    const ParagraphRequest& laid = batch_->requests[record];
    const ParagraphLayout& shaped = batch_->answers[record];
    // Inline edges (paddings, borders and margins of inline boxes) have their widths from the
    // collection; an atom's size is the solve's. A paragraph with edges serves the width and kind
    // it was laid out at alone, as the script keeps its shapes by their request.
    const bool edges = std::all_of(laid.boxes.begin(), laid.boxes.end(), [](const ParagraphInlineBox& box) {
        return box.edge == 1 || box.edge == 2;
    });
    if (!edges || laid.align != 0 || laid.direction != 1 || !servesAt(laid, shaped, width, widthKind) ||
        (!laid.boxes.empty() && (laid.widthKind != static_cast<std::uint32_t>(widthKind) ||
                                 static_cast<float>(laid.width) != static_cast<float>(width)))) {
        return std::nullopt;
    }
    // The first baseline as the script takes it: its first line's first fragment's.
    ParagraphAheadSizes sizes{shaped.width, shaped.height, shaped.minContent, shaped.maxContent,
                              std::numeric_limits<double>::quiet_NaN(), shaped.fragments};
    for (const ParagraphLayoutFragment& fragment : shaped.fragments) {
        if (fragment.line == 0) {
            sizes.firstBaseline = fragment.baseline;
            break;
        }
    }
    // The script notes unbroken lines of text alone.
    sizes.atMaxContent = laid.widthKind == 2 && laid.boxes.empty();
    // The script reads a number that is not finite otherwise: it asks for those itself.
    const bool finite = std::isfinite(sizes.width) && std::isfinite(sizes.height) && std::isfinite(sizes.minContent) &&
                        std::isfinite(sizes.maxContent) &&
                        (std::isnan(sizes.firstBaseline) ? std::none_of(shaped.fragments.begin(), shaped.fragments.end(),
                                                                        [](const auto& f) { return f.line == 0; })
                                                         : std::isfinite(sizes.firstBaseline));
    if (!finite) {
        return std::nullopt;
    }
    ++served_;
    return sizes;
}

void ParagraphsAhead::work(Batch& batch, Slot& slot, bool indexes) {
    const ParagraphBatch& paragraphs = *batch.paragraphs;
    const std::size_t count = paragraphs.records.size();
    if (indexes) {
        batch.index.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            batch.index.emplace(paragraphs.text(i), i);
        }
        batch.indexed.store(true, std::memory_order_release);
    }
    if (!slot.layouter || slot.generation != batch.generation) {
        slot.layouter = nullptr;
        try {
            slot.layouter = batch.make();
        } catch (const std::exception&) {
            return;
        }
        slot.generation = batch.generation;
    }
    if (!slot.layouter) {
        return;
    }
    for (std::size_t i; !batch.stop.load(std::memory_order_relaxed) &&
                        (i = batch.next.fetch_add(1, std::memory_order_relaxed)) < count;) {
        std::uint8_t now = kWaiting;
        if (!batch.states[i].compare_exchange_strong(now, kTaken, std::memory_order_relaxed)) {
            continue;
        }
        // A record that does not read, or that the engine refuses, stays taken: the realm's
        // thread lays it out.
        try {
            if (!paragraphs.read(i, batch.requests[i])) {
                continue;
            }
            batch.answers[i] = slot.layouter(batch.requests[i]);
        } catch (const std::exception&) {
            continue;
        }
        batch.states[i].store(kDone, std::memory_order_release);
    }
}

// The batch's threads stop where they are; its memory goes on a thread of its own.
void ParagraphsAhead::finish() {
    if (batch_) {
        batch_->stop.store(true, std::memory_order_relaxed);
    }
    settle();
    if (reaper_.joinable()) {
        reaper_.join();
    }
    if (batch_) {
        reaper_ = std::thread([batch = std::move(batch_)]() mutable {
            batch.reset();
            // The threads' arenas give back what the batch took.
            malloc_trim(0);
        });
    }
}

} // namespace tovarin::dom_core
