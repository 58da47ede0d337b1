// Text providers over the UI library's text engine, as the DOM compositor's text provider
// answers the DOM core: run measures, normal line heights, paragraph layouts and canvas text
// (measures and composite rasters), for the text and canvas tests and the text layout benchmark.
#pragma once

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "ui_web/ui_web.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tovarin::dom_core::test {

struct TextContextDeleter {
    void operator()(UiTextContext* context) const { ui_text_context_free(context); }
};

// The least text-measure provider over the UI library: the style's fields as the C record.
inline TextMeasureProvider engineMeasure(std::shared_ptr<UiTextContext> context) {
    return [context](std::string_view text, const TextRunStyle& style) {
        UiTextRunStyle run{};
        run.font_size = style.fontSize;
        run.font_weight = style.fontWeight;
        run.line_height = style.lineHeight;
        run.letter_spacing = style.letterSpacing;
        run.font_style = static_cast<std::uint32_t>(style.fontStyle);
        run.font_stretch = style.fontStretch;
        run.oblique_angle = style.obliqueAngle;
        run.optical_size = style.opticalSize;
        run.family = style.fontFamily.data();
        run.family_len = style.fontFamily.size();
        UiTextMetrics metrics{};
        if (ui_text_measure(context.get(), text.data(), text.size(), &run, &metrics) != 0) {
            throw std::runtime_error("text engine refused the run");
        }
        return TextMetrics{metrics.width,      metrics.ascent,    metrics.descent,
                           metrics.line_height, metrics.em_ascent, metrics.em_descent};
    };
}

inline NormalLineHeightProvider engineNormalLineHeight(std::shared_ptr<UiTextContext> context) {
    return [context](const TextRunStyle& style) {
        UiTextRunStyle run{};
        run.font_size = style.fontSize;
        run.font_weight = style.fontWeight;
        run.line_height = style.fontSize;
        run.font_style = static_cast<std::uint32_t>(style.fontStyle);
        run.line_height_normal = 1;
        run.font_stretch = style.fontStretch;
        run.oblique_angle = style.obliqueAngle;
        run.optical_size = style.opticalSize;
        run.family = style.fontFamily.data();
        run.family_len = style.fontFamily.size();
        double height = 0;
        if (ui_text_normal_line_height(context.get(), &run, &height) != 0) {
            throw std::runtime_error("text engine refused the style");
        }
        return height;
    };
}

// One paragraph laid out by the text engine, as the compositor's text provider answers it.
inline ParagraphLayout engineParagraph(UiTextContext* context, const ParagraphRequest& request) {
    std::vector<UiTextParagraphStyle> runs;
    for (const ParagraphRun& run : request.runs) {
        UiTextRunStyle style{};
        style.font_size = run.fontSize;
        style.font_weight = run.fontWeight;
        style.line_height = run.lineHeight;
        style.letter_spacing = run.letterSpacing;
        style.font_style = static_cast<std::uint32_t>(run.fontStyle);
        style.line_height_normal = run.lineHeightNormal ? 1 : 0;
        style.font_stretch = run.fontStretch;
        style.oblique_angle = run.obliqueAngle;
        style.optical_size = run.opticalSize > 0.0 ? run.opticalSize : run.fontSize;
        style.family = run.fontFamily.data();
        style.family_len = run.fontFamily.size();
        runs.push_back(UiTextParagraphStyle{run.start, run.end, run.id, style, run.tabSizeKind,
                                            run.tabSize, run.wordSpacing});
    }
    std::vector<UiTextParagraphBox> boxes;
    for (const ParagraphInlineBox& box : request.boxes) {
        boxes.push_back(UiTextParagraphBox{box.index, box.id, box.width, box.height, box.baseline,
                                           static_cast<std::uint32_t>(box.edge)});
    }
    std::uint32_t wrap = !request.wrap ? 0 : request.preserveSpaces ? 2 : 1;
    if (request.wrap) {
        wrap |= request.wordBreak == 1 ? UI_TEXT_WORD_BREAK_ALL : request.wordBreak == 2 ? UI_TEXT_WORD_KEEP_ALL : 0u;
        wrap |= request.overflowWrap == 1   ? UI_TEXT_OVERFLOW_WRAP_ANYWHERE
                : request.overflowWrap == 2 ? UI_TEXT_OVERFLOW_WRAP_BREAK_WORD
                                            : 0u;
    }
    const std::uint32_t align = request.align | (request.direction == 1   ? UI_TEXT_DIRECTION_LTR
                                                 : request.direction == 2 ? UI_TEXT_DIRECTION_RTL
                                                                          : 0u);
    UiTextParagraphMetrics summary{};
    const auto call = [&](UiTextParagraphFragment* out, std::size_t capacity) {
        return ui_text_paragraph_layout(context, request.text.data(), request.text.size(), runs.data(), runs.size(),
                                        boxes.data(), boxes.size(), request.width, request.widthKind, wrap, align,
                                        &summary, out, capacity);
    };
    // Room for a few lines' fragments: most paragraphs answer in the one call.
    std::vector<UiTextParagraphFragment> fragments(8);
    const std::int64_t count = call(fragments.data(), fragments.size());
    if (count < 0) {
        throw std::runtime_error("paragraph layout refused");
    }
    if (static_cast<std::size_t>(count) > fragments.size()) {
        fragments.resize(static_cast<std::size_t>(count));
        if (call(fragments.data(), fragments.size()) != count) {
            throw std::runtime_error("paragraph layout changed");
        }
    }
    fragments.resize(static_cast<std::size_t>(count));
    ParagraphLayout layout{summary.width, summary.height, summary.min_content, summary.max_content, {}};
    for (const UiTextParagraphFragment& f : fragments) {
        layout.fragments.push_back(ParagraphLayoutFragment{f.id, f.start, f.end, f.x, f.y, f.width, f.height,
                                                           f.baseline, f.line, static_cast<std::int32_t>(f.kind)});
    }
    return layout;
}

// Paragraphs of text alone shaped ahead of the layout solve on a few threads. Each thread reads
// the batch's requests and lays them out at max-content through a text context of its own, made by
// `makeContext` as the realm's is configured (a context serves one thread at a time, and shaping
// does not read the width); the solve's call for one of them takes that answer when its lines
// stand unbroken and start at the left at the asked width, where the engine answers as it does at
// max-content. Anything else, and a paragraph no thread has reached yet, is laid out on the realm's
// thread as before.
class ParagraphsAhead {
public:
    using ContextFactory = std::function<UiTextContext*()>;
    // Fewer paragraphs than this are not worth the threads' start.
    static constexpr std::size_t kLeast = 256;

    ParagraphsAhead(std::shared_ptr<UiTextContext> main, ContextFactory makeContext, unsigned threads = 4)
        : main_(std::move(main)), makeContext_(std::move(makeContext)), contexts_(threads) {}
    ~ParagraphsAhead() {
        finish();
        if (reaper_.joinable()) {
            reaper_.join();
        }
    }
    ParagraphsAhead(const ParagraphsAhead&) = delete;
    ParagraphsAhead& operator=(const ParagraphsAhead&) = delete;

    // Ends the last batch and starts on this one.
    void prepare(std::shared_ptr<const ParagraphBatch> paragraphs) {
        finish();
        if (!paragraphs || paragraphs->records.size() < kLeast || contexts_.empty()) {
            return;
        }
        auto batch = std::make_shared<Batch>();
        batch->generation = ui_text_context_generation(main_.get());
        batch->paragraphs = std::move(paragraphs);
        const std::size_t count = batch->paragraphs->records.size();
        batch->requests.resize(count);
        batch->answers.resize(count);
        batch->states = std::make_unique<std::atomic<std::uint8_t>[]>(count);
        batch_ = batch;
        for (std::size_t t = 0; t < contexts_.size(); ++t) {
            threads_.emplace_back([this, batch, t] { work(*batch, contexts_[t], t == 0); });
        }
    }

    // Waits for the threads to finish the batch, which stays for answer().
    void settle() {
        for (std::thread& thread : threads_) {
            thread.join();
        }
        threads_.clear();
    }

    // The shaped answer for `request` when it serves, otherwise nothing; a paragraph not yet
    // reached by a thread is left to the caller.
    std::optional<ParagraphLayout> answer(const ParagraphRequest& request) {
        if (!batch_ || !request.boxes.empty() || request.align != 0 || request.direction != 1) {
            return std::nullopt;
        }
        Batch& batch = *batch_;
        if (!batch.indexed.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        const auto found = batch.index.find(request.text);
        if (found == batch.index.end() || ui_text_context_generation(main_.get()) != batch.generation) {
            return std::nullopt;
        }
        std::atomic<std::uint8_t>& state = batch.states[found->second];
        std::uint8_t now = kWaiting;
        if (state.compare_exchange_strong(now, kTaken, std::memory_order_acquire) || now != kDone) {
            return std::nullopt;
        }
        const ParagraphRequest& shapedFor = batch.requests[found->second];
        if (!sameButWidth(shapedFor, request)) {
            return std::nullopt;
        }
        const ParagraphLayout& shaped = batch.answers[found->second];
        // The engine's own test for breaking the lines again, in its single precision.
        const bool unbroken =
            !request.wrap || request.widthKind == 2 ||
            (request.widthKind == 0 &&
             static_cast<float>(request.width) >= static_cast<float>(shaped.maxContent) * 0.9999847412109375f);
        if (!unbroken) {
            return std::nullopt;
        }
        ++served_;
        return shaped;
    }

    std::size_t served() const { return served_; }

private:
    static constexpr std::uint8_t kWaiting = 0, kTaken = 1, kDone = 2;
    struct Batch {
        std::uint64_t generation = 0;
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

    static bool sameButWidth(const ParagraphRequest& a, const ParagraphRequest& b) {
        return a.text == b.text && a.runs == b.runs && a.boxes == b.boxes && a.wrap == b.wrap &&
               a.preserveSpaces == b.preserveSpaces && a.wordBreak == b.wordBreak && a.overflowWrap == b.overflowWrap &&
               a.align == b.align && a.direction == b.direction;
    }

    void work(Batch& batch, std::unique_ptr<UiTextContext, TextContextDeleter>& context, bool indexes) {
        const ParagraphBatch& paragraphs = *batch.paragraphs;
        const std::size_t count = paragraphs.records.size();
        if (indexes) {
            batch.index.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                batch.index.emplace(paragraphs.text(i), i);
            }
            batch.indexed.store(true, std::memory_order_release);
        }
        if (!context) {
            context.reset(makeContext_());
        }
        if (!context) {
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
                batch.answers[i] = engineParagraph(context.get(), batch.requests[i]);
            } catch (const std::exception&) {
                continue;
            }
            batch.states[i].store(kDone, std::memory_order_release);
        }
    }

    // The batch's threads stop where they are; its memory goes on a thread of its own.
    void finish() {
        if (batch_) {
            batch_->stop.store(true, std::memory_order_relaxed);
        }
        settle();
        if (reaper_.joinable()) {
            reaper_.join();
        }
        if (batch_) {
            reaper_ = std::thread([batch = std::move(batch_)]() mutable { batch.reset(); });
        }
    }

    std::shared_ptr<UiTextContext> main_;
    ContextFactory makeContext_;
    std::vector<std::unique_ptr<UiTextContext, TextContextDeleter>> contexts_;
    std::vector<std::thread> threads_;
    std::thread reaper_;
    std::shared_ptr<Batch> batch_;
    std::size_t served_ = 0;
};

// The paragraph provider over the text engine, as the compositor's text provider answers it; with
// `ahead`, a paragraph it shaped ahead answers when its lines stand as they were shaped.
inline ParagraphLayoutProvider engineParagraphs(std::shared_ptr<UiTextContext> context,
                                                std::shared_ptr<ParagraphsAhead> ahead = nullptr) {
    return [context, ahead](const ParagraphRequest& request) {
        if (ahead) {
            if (std::optional<ParagraphLayout> shaped = ahead->answer(request)) {
                return std::move(*shaped);
            }
        }
        return engineParagraph(context.get(), request);
    };
}

inline ParagraphPrepareProvider engineParagraphsAhead(std::shared_ptr<ParagraphsAhead> ahead) {
    return [ahead](std::shared_ptr<const ParagraphBatch> batch) { ahead->prepare(std::move(batch)); };
}

// The canvas text provider over the library's composite raster (the compositor takes the pieces
// instead; the pixels are the same).
inline CanvasTextRasterProvider engineCanvasText(std::shared_ptr<UiTextContext> context) {
    return [context](const CanvasTextRasterRequest& request) {
        UiCanvasTextRequest r{};
        r.style.font_size = request.style.fontSize;
        r.style.font_weight = request.style.fontWeight;
        r.style.line_height = request.style.lineHeight;
        r.style.letter_spacing = request.style.letterSpacing;
        r.style.font_style = static_cast<std::uint32_t>(request.style.fontStyle);
        r.style.font_stretch = request.style.fontStretch;
        r.style.oblique_angle = request.style.obliqueAngle;
        r.style.optical_size = request.style.opticalSize > 0.0 ? request.style.opticalSize : request.style.fontSize;
        r.style.family = request.style.fontFamily.data();
        r.style.family_len = request.style.fontFamily.size();
        r.a = request.a, r.b = request.b, r.c = request.c, r.d = request.d, r.e = request.e, r.f = request.f;
        r.x = request.x;
        r.y = request.y;
        r.max_width = request.maxWidth;
        r.line_width = request.lineWidth;
        r.miter_limit = request.miterLimit;
        r.clip_x0 = r.clip_y0 = -1.0e7;
        r.clip_x1 = r.clip_y1 = 1.0e7;
        if (request.shadow[2] > request.shadow[0] && request.shadow[3] > request.shadow[1]) {
            r.clip_x0 = request.shadow[0];
            r.clip_y0 = request.shadow[1];
            r.clip_x1 = request.shadow[2];
            r.clip_y1 = request.shadow[3];
        }
        r.mode = request.mode;
        r.text_align = request.align;
        r.text_baseline = request.baseline;
        r.line_join = request.lineJoin;
        r.text_colour = request.color;
        r.dash_offset = request.dashOffset;
        r.dashes = request.dashes.data();
        r.dash_count = request.dashes.size();
        r.line_cap = request.lineCap;
        r.word_spacing = request.wordSpacing;
        r.direction = request.direction;
        r.shader_paint = request.shaderPaint ? 1 : 0;
        r.shader_colour = request.shaderColor;
        r.font_kerning = request.kerning;
        // One call into a kept buffer, as the compositor's rasterizer asks; a larger answer takes a second.
        thread_local std::vector<std::uint8_t> bytes(262144);
        UiCanvasTextRaster record{};
        const std::size_t size = ui_canvas_text_rasterize(context.get(), request.text.data(), request.text.size(), &r,
                                                          &record, bytes.data(), bytes.size());
        if (size == std::size_t(-1)) {
            return CanvasTextRasterResult{};
        }
        if (size > bytes.size()) {
            bytes.resize(size);
            if (ui_canvas_text_rasterize(context.get(), request.text.data(), request.text.size(), &r, &record,
                                         bytes.data(), bytes.size()) != size) {
                return CanvasTextRasterResult{};
            }
        }
        CanvasTextRasterResult result;
        const std::size_t plane = std::size_t(record.raster_width) * record.raster_height;
        if (plane > 0 && size >= plane * (record.has_colour ? 5 : 1)) {
            result.run.coverage.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(plane));
            if (record.has_colour) {
                result.run.color.assign(bytes.begin() + std::ptrdiff_t(plane), bytes.begin() + std::ptrdiff_t(plane * 5));
            }
            result.run.width = record.raster_width;
            result.run.height = record.raster_height;
        }
        result.run.metrics = TextMetrics{record.width,       record.ascent,    record.descent,
                                         record.line_height, record.em_ascent, record.em_descent};
        result.ink = {record.ink_left, record.ink_top, record.ink_right, record.ink_bottom};
        result.originX = record.left;
        result.originY = record.top;
        result.available = true;
        return result;
    };
}

} // namespace tovarin::dom_core::test
