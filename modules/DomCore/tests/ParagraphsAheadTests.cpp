// Paragraphs shaped ahead on several threads, each through a text context of its own, against the
// same paragraphs laid out by the realm's context on the calling thread while those threads run.
// Also run under ThreadSanitizer.
#include "ParagraphRecords.h"
#include "TextEngineProviders.h"
#include "tovarin/dom_core/ParagraphsAhead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace tovarin::dom_core {
namespace {

using test::engineParagraph;
using test::TextContextDeleter;

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

UiTextContext* dejaVu() {
    UiTextContext* context = ui_text_context_new_bundled_only();
    EXPECT_GT(ui_text_register_font_file(context, kFont, std::strlen(kFont)), 0);
    return context;
}

ParagraphRun runOf(std::uint64_t start, std::uint64_t end, std::uint64_t id, double size, double weight) {
    ParagraphRun run;
    run.start = start;
    run.end = end;
    run.id = id;
    run.fontSize = size;
    run.opticalSize = size;
    run.fontWeight = weight;
    run.lineHeight = size * 1.25;
    run.fontFamily = "DejaVu Sans";
    run.tabSizeKind = 1;
    return run;
}

// Paragraphs as the script asks for them at max-content: the paragraph's strut run, then its
// runs; sizes, weights, letter spacing, wrapping and a bold second run vary between them.
std::vector<ParagraphRequest> paragraphs(std::size_t count) {
    static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    std::vector<ParagraphRequest> out;
    for (std::size_t i = 0; i < count; ++i) {
        ParagraphRequest request;
        request.text = "Row " + std::to_string(i);
        for (std::size_t k = 0; k < (i * 7) % 13; ++k) {
            request.text += std::string(" ") + kWords[(i + k) % 8];
        }
        const double size = i % 3 == 0 ? 12 : i % 3 == 1 ? 16 : 23.5;
        const std::uint64_t length = request.text.size();
        request.runs.push_back(runOf(0, 0, 9, size, 400));
        if (i % 4 == 1 && length > 6) {
            request.runs.push_back(runOf(0, 6, 0, size, 400));
            request.runs.push_back(runOf(6, length, 1, size, 700));
        } else {
            request.runs.push_back(runOf(0, length, 0, size, i % 5 == 2 ? 700 : 400));
        }
        if (i % 7 == 3) {
            request.runs.back().letterSpacing = 1.5;
        }
        request.wrap = i % 6 != 5;
        request.widthKind = 2;
        request.direction = 1;
        out.push_back(std::move(request));
    }
    return out;
}

// The batch the script writes for them: each paragraph's record (one family here).
std::shared_ptr<ParagraphBatch> batchOf(const std::vector<ParagraphRequest>& requests) {
    auto batch = std::make_shared<ParagraphBatch>();
    for (const ParagraphRequest& r : requests) {
        const std::size_t at = batch->numbers.size();
        test::appendParagraphRecord(r, batch->numbers, batch->families);
        batch->records.push_back({at, batch->numbers.size() - at, batch->texts.size(), r.text.size()});
        batch->texts += r.text;
    }
    return batch;
}

// The widths the solve asks at: one every paragraph fits, one most wrapped ones break at,
// min-content and max-content.
std::vector<ParagraphRequest> asked(const ParagraphRequest& request) {
    std::vector<ParagraphRequest> out;
    for (const auto& [width, kind] : {std::pair{2000.0, 0u}, std::pair{60.0, 0u}, std::pair{0.0, 1u}, std::pair{0.0, 2u}}) {
        ParagraphRequest at = request;
        at.width = width;
        at.widthKind = kind;
        out.push_back(std::move(at));
    }
    return out;
}

bool sameLayout(const ParagraphLayout& a, const ParagraphLayout& b) {
    if (a.width != b.width || a.height != b.height || a.minContent != b.minContent || a.maxContent != b.maxContent ||
        a.fragments.size() != b.fragments.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.fragments.size(); ++i) {
        const ParagraphLayoutFragment &x = a.fragments[i], &y = b.fragments[i];
        if (x.id != y.id || x.start != y.start || x.end != y.end || x.x != y.x || x.y != y.y || x.width != y.width ||
            x.height != y.height || x.baseline != y.baseline || x.line != y.line || x.kind != y.kind) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<UiTextContext> realmContext() { return {dejaVu(), TextContextDeleter{}}; }

// Each thread's layouter: a DejaVu context of its own.
ParagraphsAhead::Layouter ownLayouter() {
    std::shared_ptr<UiTextContext> own(dejaVu(), TextContextDeleter{});
    return [own](const ParagraphRequest& request) { return engineParagraph(own.get(), request); };
}

std::uint64_t generationOf(const std::shared_ptr<UiTextContext>& context) {
    return ui_text_context_generation(context.get());
}

// The batch laid out at max-content, and at a width most wrapped paragraphs break at: an answer
// serves the width it was laid out at, and any width its lines stand unbroken at when they stand
// unbroken at its own.
TEST(ParagraphsAhead, AnswersAsTheRealmsContextLaysOutWhileTheThreadsShape) {
    const auto realm = realmContext();
    for (const auto& [laidWidth, laidKind] : {std::pair{0.0, 2u}, std::pair{60.0, 0u}}) {
        std::vector<ParagraphRequest> requests = paragraphs(600);
        for (ParagraphRequest& request : requests) {
            request.width = laidWidth;
            request.widthKind = laidKind;
        }
        ParagraphsAhead ahead(4);
        ahead.prepare(batchOf(requests), generationOf(realm), ownLayouter);
        // The realm's context lays every paragraph out at every width while the threads shape.
        std::vector<std::vector<ParagraphLayout>> own;
        for (const ParagraphRequest& request : requests) {
            own.emplace_back();
            for (const ParagraphRequest& at : asked(request)) {
                own.back().push_back(engineParagraph(realm.get(), at));
            }
        }
        ahead.settle();
        std::size_t served = 0;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const std::vector<ParagraphRequest> widths = asked(requests[i]);
            const auto fits = [&](const ParagraphRequest& at) {
                return !at.wrap || at.widthKind == 2 || (at.widthKind == 0 && at.width >= own[i][0].maxContent);
            };
            for (std::size_t w = 0; w < widths.size(); ++w) {
                const bool serves = (fits(requests[i]) && fits(widths[w])) ||
                                    (laidKind == 0 && widths[w].widthKind == 0 && widths[w].width == laidWidth);
                const std::string where = requests[i].text + " laid at " + std::to_string(laidWidth) + " kind " +
                                          std::to_string(laidKind) + ", asked at " + std::to_string(widths[w].width) +
                                          " kind " + std::to_string(widths[w].widthKind);
                // The threads have finished: what serves is answered (and a width a hair under
                // max-content, where the engine keeps its lines unbroken, may be too).
                if (const std::optional<ParagraphLayout> shaped = ahead.answer(widths[w], generationOf(realm))) {
                    ++served;
                    EXPECT_TRUE(sameLayout(*shaped, own[i][w])) << where;
                } else {
                    EXPECT_FALSE(serves) << where;
                }
            }
        }
        EXPECT_EQ(served, ahead.served());
    }
}

// A table cell's paragraph is asked at min-content first. One word of ASCII letters and digits has
// no break opportunity, so its max-content answer is the engine's min-content one too, whatever
// its runs; a word with a hyphen, a period or a space between, or one that may break anywhere,
// is laid out again.
TEST(ParagraphsAhead, AWordOfLettersAndDigitsLaidAtMaxContentServesItsMinContent) {
    const auto realm = realmContext();
    struct Case {
        const char* text;
        bool serves;
        std::uint8_t wordBreak = 0, overflowWrap = 0;
    };
    const std::vector<Case> cases = {
        {"0", true}, {"9999", true}, {"Row42", true}, {"abcdefghijklmnopqrstuvwxyz0123456789", true},
        {"WWWWmmmm", true}, {"ab-cd", false}, {"3.14", false}, {"ab cd", false}, {"ab\tcd", false},
        {"abcdef", false, 1, 0}, {"abcdef", false, 0, 1}, {"abcdef", false, 0, 2},
    };
    // Each case at three sizes, one of them in two runs of another weight and letter spacing,
    // padded past the least batch with words whose answers are not looked at.
    std::vector<ParagraphRequest> requests;
    std::vector<std::size_t> caseOf;
    for (std::size_t i = 0; requests.size() < 300; ++i) {
        const Case& c = cases[i % cases.size()];
        ParagraphRequest request;
        request.text = c.text;
        const double size = i % 3 == 0 ? 12 : i % 3 == 1 ? 16 : 23.5;
        const std::uint64_t length = request.text.size();
        request.runs.push_back(runOf(0, 0, 9, size, 400));
        if (i % 3 == 2 && length > 1) {
            request.runs.push_back(runOf(0, 1, 0, size, 700));
            request.runs.push_back(runOf(1, length, 1, size, 400));
            request.runs.back().letterSpacing = 1.5;
        } else {
            request.runs.push_back(runOf(0, length, 0, size, 400));
        }
        request.wrap = true;
        request.wordBreak = c.wordBreak;
        request.overflowWrap = c.overflowWrap;
        request.widthKind = 2;
        request.direction = 1;
        requests.push_back(std::move(request));
        caseOf.push_back(i % cases.size());
    }
    ParagraphsAhead ahead(4);
    ahead.prepare(batchOf(requests), generationOf(realm), ownLayouter);
    ahead.settle();
    // The batch indexes a text's first paragraph: each case's first is the one asked.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ParagraphRequest at = requests[i];
        at.width = 0;
        at.widthKind = 1;
        const ParagraphLayout own = engineParagraph(realm.get(), at);
        const std::optional<ParagraphLayout> shaped = ahead.answer(at, generationOf(realm));
        EXPECT_EQ(shaped.has_value(), cases[caseOf[i]].serves) << cases[caseOf[i]].text;
        if (shaped) {
            EXPECT_TRUE(sameLayout(*shaped, own)) << cases[caseOf[i]].text;
            EXPECT_EQ(own.minContent, own.maxContent) << cases[caseOf[i]].text;
        }
    }
}

TEST(ParagraphsAhead, ASolveRacingTheThreadsTakesWhatIsShapedAndLaysOutTheRest) {
    const auto realm = realmContext();
    const std::vector<ParagraphRequest> requests = paragraphs(800);
    std::vector<ParagraphLayout> own;
    for (const ParagraphRequest& request : requests) {
        own.push_back(engineParagraph(realm.get(), asked(request)[0]));
    }
    for (int round = 0; round < 3; ++round) {
        ParagraphsAhead ahead(4);
        ahead.prepare(batchOf(requests), generationOf(realm), ownLayouter);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const ParagraphRequest at = asked(requests[i])[0];
            const std::optional<ParagraphLayout> shaped = ahead.answer(at, generationOf(realm));
            const ParagraphLayout layout = shaped ? *shaped : engineParagraph(realm.get(), at);
            EXPECT_TRUE(sameLayout(layout, own[i])) << requests[i].text << (shaped ? " shaped ahead" : "");
        }
        // A new batch ends this one while its threads may still be shaping.
        ahead.prepare(batchOf(requests), generationOf(realm), ownLayouter);
    }
}

// The solve's native measures race the threads: a record a thread has shaped answers, one no thread
// has reached is laid out by the realm's layouter at the width asked, and either way the sizes and
// fragments are the realm's own layout at that width (one a thread is shaping answers nothing, and
// the solve asks the script). With threads that reach nothing, every record is laid out so.
TEST(ParagraphsAhead, NativeMeasuresRacingTheThreadsLayOutWhatNoThreadReached) {
    const auto realm = realmContext();
    const std::vector<ParagraphRequest> requests = paragraphs(800);
    std::vector<ParagraphLayout> own;
    for (const ParagraphRequest& request : requests) {
        own.push_back(engineParagraph(realm.get(), asked(request)[0]));
    }
    const ParagraphsAhead::Layouter realmLayouter = [&realm](const ParagraphRequest& request) {
        return engineParagraph(realm.get(), request);
    };
    for (int round = 0; round < 3; ++round) {
        ParagraphsAhead ahead(2);
        const std::shared_ptr<ParagraphBatch> batch = batchOf(requests);
        ahead.prepare(batch, generationOf(realm), ownLayouter);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            // From the end, where the threads arrive last.
            const std::size_t record = round == 1 ? requests.size() - 1 - i : i;
            const std::optional<ParagraphAheadSizes> sizes =
                ahead.sizes(*batch, record, 2000, 0, generationOf(realm), realmLayouter);
            if (!sizes) continue;
            const ParagraphLayout got{sizes->width, sizes->height, sizes->minContent, sizes->maxContent, sizes->fragments};
            EXPECT_TRUE(sameLayout(got, own[record])) << requests[record].text;
        }
    }
    ParagraphsAhead none(2);
    const std::shared_ptr<ParagraphBatch> unread = batchOf(requests);
    none.prepare(unread, generationOf(realm), [] { return ParagraphsAhead::Layouter(); });
    none.settle();
    // Without the realm's layouter nothing is laid out here.
    EXPECT_FALSE(none.sizes(*unread, 0, 2000, 0, generationOf(realm)));
    // Laid out at the width asked (one most wrapped paragraphs break at), not the batch's
    // max-content, whose answer would not serve it.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::optional<ParagraphAheadSizes> sizes = none.sizes(*unread, i, 60, 0, generationOf(realm), realmLayouter);
        ASSERT_TRUE(sizes) << requests[i].text;
        const ParagraphLayout got{sizes->width, sizes->height, sizes->minContent, sizes->maxContent, sizes->fragments};
        EXPECT_TRUE(sameLayout(got, engineParagraph(realm.get(), asked(requests[i])[1]))) << requests[i].text;
    }
    EXPECT_EQ(none.served(), requests.size());
}

TEST(ParagraphsAhead, AFewParagraphsOrFontsChangedAfterTheBatchAnswerNothingAndTheNextBatchMakesTheContextsAgain) {
    const auto realm = realmContext();
    {
        ParagraphsAhead ahead(2);
        ahead.prepare(batchOf(paragraphs(ParagraphsAhead::kLeast - 1)), generationOf(realm), ownLayouter);
        ahead.settle();
        EXPECT_FALSE(ahead.answer(asked(paragraphs(1)[0])[3], generationOf(realm)));
    }
    const std::vector<ParagraphRequest> requests = paragraphs(300);
    ParagraphsAhead ahead(2);
    ahead.prepare(batchOf(requests), generationOf(realm), ownLayouter);
    ahead.settle();
    EXPECT_TRUE(ahead.answer(asked(requests[0])[3], generationOf(realm)));
    const std::string serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    ASSERT_GT(ui_text_register_font_file(realm.get(), serif.data(), serif.size()), 0);
    for (const ParagraphRequest& request : requests) {
        EXPECT_FALSE(ahead.answer(asked(request)[3], generationOf(realm))) << request.text;
    }
    // The threads' contexts were made as the realm's was before: the next batch makes them again.
    std::atomic<int> made{0};
    const auto counted = [&made] {
        ++made;
        return ownLayouter();
    };
    ahead.prepare(batchOf(requests), generationOf(realm), counted);
    ahead.settle();
    EXPECT_EQ(made.load(), 2);
    ahead.prepare(batchOf(requests), generationOf(realm), counted);
    ahead.settle();
    EXPECT_EQ(made.load(), 2) << "kept while the realm's fonts hold";
    EXPECT_TRUE(ahead.answer(asked(requests[0])[3], generationOf(realm)));
}

} // namespace
} // namespace tovarin::dom_core
