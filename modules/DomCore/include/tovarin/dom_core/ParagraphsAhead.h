// Paragraphs of text alone, or with inline edges of collected widths, shaped ahead of the layout
// solve on a few threads of their own. Each thread reads the batch's requests and lays them out,
// at max-content or at the width the script expects the solve to ask (a box of a set width),
// through a layouter of its own (a text context configured as the realm's is: a context serves
// one thread at a time). The solve's call for one of them takes that answer at the width it was
// laid out at, or where both stand unbroken and start at the left, where the text engine answers
// alike at every width. Anything else, and a paragraph no thread has reached yet, is laid out on
// the realm's thread as before. The realm's thread alone calls the members.
#pragma once

#include "tovarin/dom_core/TextRaster.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tovarin::dom_core {

class ParagraphsAhead {
public:
    using Layouter = std::function<ParagraphLayout(const ParagraphRequest&)>;
    // Called on a thread that lays out with what it returns.
    using LayouterFactory = std::function<Layouter()>;
    // Fewer paragraphs than this are not worth the threads' start.
    static constexpr std::size_t kLeast = 256;

    explicit ParagraphsAhead(unsigned threads = 4) : slots_(threads) {}
    ~ParagraphsAhead();
    ParagraphsAhead(const ParagraphsAhead&) = delete;
    ParagraphsAhead& operator=(const ParagraphsAhead&) = delete;

    // Ends the last batch and starts on this one. `generation` is the realm's text context's now:
    // a thread's layouter made at another generation is made again by `make`.
    void prepare(std::shared_ptr<const ParagraphBatch> paragraphs, std::uint64_t generation, LayouterFactory make);
    // Waits for the threads to finish the batch, which stays for answer().
    void settle();
    // The shaped answer for `request` while the realm's context is at the batch's generation and
    // the answer serves; otherwise nothing, and a paragraph not yet reached is left to the caller.
    std::optional<ParagraphLayout> answer(const ParagraphRequest& request, std::uint64_t generation);
    // What answer() would give for record `record` of the batch asked at `width` of `widthKind`,
    // as the solve reads it, when `paragraphs` is the batch and the record is shaped; nothing
    // otherwise. With `own` (the realm's layouter), a record no thread has reached yet is laid
    // out by it at that width first.
    std::optional<ParagraphAheadSizes> sizes(const ParagraphBatch& paragraphs, std::size_t record, double width,
                                             int widthKind, std::uint64_t generation, const Layouter& own = {});
    // A batch is kept: answer() may give something.
    bool holding() const { return batch_ != nullptr; }
    std::size_t served() const { return served_; }

private:
    struct Batch;
    struct Slot {
        Layouter layouter;
        std::uint64_t generation = 0;
    };
    void work(Batch& batch, Slot& slot, bool indexes);
    void finish();

    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
    std::thread reaper_;
    std::shared_ptr<Batch> batch_;
    std::size_t served_ = 0;
};

} // namespace tovarin::dom_core
