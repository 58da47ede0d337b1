/*
 * Turns what an X input method reports into composition events and characters, and holds the rest
 * of the key and text logic that needs no Xlib call. CompositionTranslator keeps the pre-edit
 * text, a caret counted in Unicode scalars and a composing flag; translate() updates them and
 * returns the resulting events. Between beginLookupCycle() and finishLookupCycle() those events
 * are held back, so that text committed by a lookup can be placed ahead of a pre-edit update that
 * arrived first. The remaining functions sort queued key events, track whether the input method is
 * alive and convert strings to UTF-16, rejecting malformed ones whole.
 */
#include "os/X11TextComposition.h"
#include "os/Utf8.h"

#include "os/WebKeyCodes.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <utility>

namespace os::x11_input {

namespace {

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// An unpaired surrogate counts as one scalar here and in unitOffset, so the two agree on any text,
// malformed or not.
std::size_t scalarCount(std::u16string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) {
        i += (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1])) ? 2 : 1;
    }
    return n;
}

// Unit offset of scalar k; the end of the text when it has fewer scalars.
std::size_t unitOffset(std::u16string_view text, std::uint64_t k) {
    // For "a", U+1F600, "b" and k = 2 the walk steps 1 and then 2 units and returns 3, the offset
    // of "b".
    std::size_t i = 0;
    for (std::uint64_t s = 0; s < k && i < text.size(); ++s) {
        i += (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1])) ? 2 : 1;
    }
    return i;
}

// The index counts scalars, not units. Past the end the result is 0, which isSpace does not take
// for a space, so word loops need their own bounds.
std::uint32_t scalarAt(std::u16string_view text, std::size_t index) {
    const std::size_t i = unitOffset(text, index);
    if (i >= text.size()) return 0;
    if (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1])) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000u + ((text[i] - 0xD800u) << 10) + (text[i + 1] - 0xDC00u);
    }
    return text[i];
}

bool isSpace(std::uint32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20; }

std::int32_t clampInt(std::uint64_t v) { return static_cast<std::int32_t>(std::min<std::uint64_t>(v, INT32_MAX)); }

// Started, Committed and Ended events are built with caret -1; Updated carries a real offset in
// UTF-16 units.
TextCompositionEvent composition(TextCompositionPhase phase, std::u16string text, std::int32_t caret,
                                 const NativeInputIdentity& identity) {
    TextCompositionEvent e;
    e.phase = phase;
    e.text = std::move(text);
    e.cursorOffset = caret;
    e.identity = identity;
    return e;
}

// Expects a scalar of at most 0x10FFFF that is no surrogate; utf16FromWideCharacters checks this
// first. 0x1F600 becomes 0xF600 after the subtraction, then D83D and DE00.
void appendScalar(std::u16string& out, std::uint32_t c) {
    if (c > 0xFFFF) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

} // namespace

std::vector<InputEvent> CompositionTranslator::translate(const CompositionSample& sample) {
    std::vector<InputEvent> events;
    switch (sample.kind) {
    case CompositionSample::Start:
        // A repeated Start must not wipe the pre-edit text of the composition already running.
        if (composing_) return events;
        composing_ = true;
        preedit_.clear();
        caret_ = 0;
        events.emplace_back(composition(TextCompositionPhase::Started, {}, -1, sample.identity));
        break;
    case CompositionSample::Draw: {
        // A Draw may come without a Start; opening the composition here keeps a Started event
        // ahead of the first Updated.
        if (!composing_) {
            composing_ = true;
            events.emplace_back(composition(TextCompositionPhase::Started, {}, -1, sample.identity));
        }
        // A Draw without text that replaces nothing is a caret move and leaves the pre-edit text
        // as it is.
        if (sample.replaces || !sample.text.empty()) {
            // The change range is in scalars while replace() needs units. With "a", U+1F600, "b",
            // changeFirst 1 and changeLength 1, pos is 1, end is 3 and two units are replaced. A
            // range past the end is cut to the end, so its text is appended.
            const std::size_t pos =
                (sample.changeFirst == 0 || preedit_.empty()) ? 0 : unitOffset(preedit_, sample.changeFirst);
            const std::uint64_t endScalar = sample.changeFirst + sample.changeLength;
            const std::size_t end = (endScalar == 0 || preedit_.empty()) ? 0 : unitOffset(preedit_, endScalar);
            const std::size_t count = end > pos ? std::min(end - pos, preedit_.size() - pos) : 0;
            preedit_.replace(pos, count, sample.text);
        }
        std::uint64_t eventCaret = 0;
        if (preedit_.empty()) {
            caret_ = 0;
        } else if (sample.caret < 0) {
            // A negative caret stands for the end of the text. caret_ stays in scalars for
            // moveCaret, whereas the event reports units: for one U+1F600 they are 1 and 2.
            caret_ = scalarCount(preedit_);
            eventCaret = preedit_.size();
        } else {
            caret_ = std::min<std::uint64_t>(static_cast<std::uint64_t>(sample.caret), scalarCount(preedit_));
            eventCaret = unitOffset(preedit_, static_cast<std::uint64_t>(sample.caret));
        }
        events.emplace_back(
            composition(TextCompositionPhase::Updated, preedit_, clampInt(eventCaret), sample.identity));
        break;
    }
    case CompositionSample::Commit:
        // Within a composition the text goes out as one event and preedit_ stays until a Draw or
        // the end changes it. Outside one, each UTF-16 unit becomes its own character event, so a
        // surrogate pair makes two.
        if (composing_) {
            events.emplace_back(composition(TextCompositionPhase::Committed, sample.text, -1, sample.identity));
        } else {
            for (const char16_t unit : sample.text) {
                events.emplace_back(InputCharacterEvent{unit, sample.identity});
            }
        }
        break;
    case CompositionSample::Done:
        if (!composing_) return events;
        // The end is only noted during a lookup cycle. composing_ stays true, so text the lookup
        // still delivers is published as Committed rather than as loose characters;
        // finishLookupCycle sends the Ended.
        if (inLookupCycle_) {
            endPending_ = true;
            return events;
        }
        composing_ = false;
        preedit_.clear();
        events.emplace_back(composition(TextCompositionPhase::Ended, {}, -1, sample.identity));
        break;
    default:
        return events;
    }
    // An empty result within a cycle therefore does not mean that nothing happened; the events
    // come out of finishLookupCycle.
    if (inLookupCycle_ && !events.empty()) {
        hold(sample.kind, events);
        return {};
    }
    return events;
}

// Commits go before the first held Updated, other kinds to the back. Held Started, Updated plus a
// commit gives Started, Committed, Updated; a second commit lands after the first, so commits keep
// their order.
void CompositionTranslator::hold(std::uint8_t kind, std::vector<InputEvent>& events) {
    auto at = held_.end();
    if (kind == CompositionSample::Commit) {
        at = std::find_if(held_.begin(), held_.end(), [](const InputEvent& e) {
            const auto* c = std::get_if<TextCompositionEvent>(&e);
            return c && (c->phase == TextCompositionPhase::Updated || c->phase == TextCompositionPhase::Ended);
        });
    }
    held_.insert(at, std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
}

// Looked-up text takes the Commit path, so the composing state decides between one Committed event
// and single characters, and an open cycle holds it too.
std::vector<InputEvent> CompositionTranslator::translateLookupText(std::u16string text,
                                                                   const NativeInputIdentity& identity) {
    if (text.empty()) return {};
    CompositionSample sample;
    sample.kind = CompositionSample::Commit;
    sample.text = std::move(text);
    sample.caret = -1;
    sample.identity = identity;
    return translate(sample);
}

// Positions are scalars throughout. An unlisted direction leaves the caret where it is, though an
// open composition still gets an Updated event.
CaretMove CompositionTranslator::moveCaret(CaretDirection direction, int position,
                                           const NativeInputIdentity& identity) {
    const std::uint64_t n = scalarCount(preedit_);
    const std::uint64_t c = caret_;
    std::uint64_t next = c;
    switch (direction) {
    case CaretDirection::ForwardChar: next = std::min(c + 1, n); break;
    case CaretDirection::BackwardChar: next = c > 0 ? c - 1 : 0; break;
    case CaretDirection::ForwardWord:
        // Skips the rest of the word and then the spaces after it: in "ab  cd" the caret goes from
        // 0 to 4. BackwardWord skips spaces first, so 4 goes back to 0.
        if (c < n) {
            next = c;
            while (next < n && !isSpace(scalarAt(preedit_, next))) ++next;
            while (next < n && isSpace(scalarAt(preedit_, next))) ++next;
        }
        break;
    case CaretDirection::BackwardWord:
        next = std::min(c, n);
        while (next > 0 && isSpace(scalarAt(preedit_, next - 1))) --next;
        while (next > 0 && !isSpace(scalarAt(preedit_, next - 1))) --next;
        break;
    case CaretDirection::LineStart: next = 0; break;
    case CaretDirection::LineEnd: next = n; break;
    case CaretDirection::AbsolutePosition:
        next = position < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(position), n);
        break;
    default: break;
    }
    CaretMove result;
    result.caret = clampInt(next);
    // With a composition open the move runs as a text-free Draw, which stores caret_ and reports
    // the offset in units. Without one there is nothing to report.
    if (composing_) {
        CompositionSample sample;
        sample.kind = CompositionSample::Draw;
        sample.caret = result.caret;
        sample.identity = identity;
        result.events = translate(sample);
    } else {
        caret_ = next;
    }
    return result;
}

// Leaves the composition itself alone, since it may span many key events, but drops events still
// held from an unfinished cycle.
void CompositionTranslator::beginLookupCycle() {
    inLookupCycle_ = true;
    endPending_ = false;
    held_.clear();
}

std::vector<InputEvent> CompositionTranslator::finishLookupCycle(const NativeInputIdentity& identity) {
    inLookupCycle_ = false;
    std::vector<InputEvent> events = std::move(held_);
    held_.clear();
    // The deferred Ended goes behind all held events, so committed text still falls inside the
    // composition.
    if (endPending_ && composing_) {
        composing_ = false;
        preedit_.clear();
        caret_ = 0;
        events.emplace_back(composition(TextCompositionPhase::Ended, {}, -1, identity));
    }
    endPending_ = false;
    return events;
}

// Produces no events: a composition open at this point vanishes without an Ended, and held events
// are lost. Call finishLookupCycle first if they matter.
void CompositionTranslator::reset() {
    composing_ = false;
    inLookupCycle_ = false;
    endPending_ = false;
    caret_ = 0;
    preedit_.clear();
    held_.clear();
}

// Every transition bumps the generation, so a caller that saved the number before an Xlib call can
// tell that the input method changed during it.
void InputMethodLifecycle::markAvailable() noexcept {
    ++generation_;
    available_ = true;
    destroyed_ = false;
}
void InputMethodLifecycle::markDestroyed() noexcept {
    ++generation_;
    available_ = false;
    destroyed_ = true;
}
void InputMethodLifecycle::markUnavailable() noexcept {
    ++generation_;
    available_ = false;
    destroyed_ = false;
}
// Reports a destruction once; a later markAvailable or markUnavailable also clears the flag.
bool InputMethodLifecycle::takeDestroyed() noexcept {
    return std::exchange(destroyed_, false);
}

// A press with key code 0 comes from the input method and carries text instead of a real key. A
// release with code 0 is kept. Both lists hold ascending indices into the queue.
LookupQueuePartition partitionLookupQueue(std::span<const QueuedLookupEvent> queue) {
    LookupQueuePartition result;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const bool synthetic = queue[i].kind == QueuedLookupEvent::Press && queue[i].keyCode == 0;
        (synthetic ? result.synthetic : result.kept).push_back(i);
    }
    return result;
}

// XPutBackEvent pushes onto the head of the queue, so the last event must go first: for others at
// 0 and 2 the order is 2, 0, which leaves 0 in front.
std::vector<std::size_t> reversePutBackOrder(std::span<const QueuedLookupEvent> queue) {
    std::vector<std::size_t> order;
    for (std::size_t i = queue.size(); i-- > 0;) {
        if (queue[i].kind == QueuedLookupEvent::Other) order.push_back(i);
    }
    return order;
}

// Returns a reference to one of its arguments, which must outlive the use of the result.
const NativeInputIdentity& syntheticLookupIdentity(const NativeInputIdentity& fallback,
                                                   const NativeInputIdentity& candidate) {
    return candidate.timestamp == 0.0 ? fallback : candidate;
}

// A null text with a positive length is a deletion. A text without a string changes only the
// feedback attributes, so the pre-edit characters must stay.
bool drawHasReplacement(bool textPresent, bool stringPresent, int changeLength) {
    return stringPresent || (!textPresent && changeLength > 0);
}

bool shouldPublishKeyboardAfterFilter(bool filtered) {
    return !filtered;
}

void invalidateInputMethodHandles(void*& inputMethod, void*& inputContext) {
    inputMethod = nullptr;
    inputContext = nullptr;
}

void rebindInputMethodHandleSlots(void**& methodSlot, void**& contextSlot, void*& inputMethod, void*& inputContext) {
    methodSlot = &inputMethod;
    contextSlot = &inputContext;
}

TranslatedKeySample translateKeySample(const KeySample& sample) {
    const std::uint32_t ch = sample.character.value_or(0);
    KeyboardEvent keyboard;
    keyboard.state = sample.action;
    keyboard.keyCode = sample.keyCode;
    // A release carries no character, yet key below is still derived from it, so press and release
    // can name the same key.
    keyboard.character = sample.action == kKeyPressed ? ch : 0;
    keyboard.repeated = sample.repeated;
    keyboard.code = std::string(sample.code);
    keyboard.key = webKeyboardKey(sample.keyCode, ch);
    keyboard.location = kKeyLocationStandard;
    keyboard.modifiers = sample.modifiers;
    keyboard.identity = sample.identity;
    TranslatedKeySample result;
    result.keyboard = normalizeWebKeyboardEvent(std::move(keyboard));
    // The character event holds a single UTF-16 unit, so zero and scalars above 0xFFFF yield the
    // keyboard event alone.
    if (sample.action == kKeyPressed && ch >= 1 && ch <= 0xFFFF) {
        result.character = InputCharacterEvent{static_cast<char16_t>(ch), sample.identity};
    }
    return result;
}

std::optional<std::u16string> utf16FromUtf8(std::string_view text) {
    if (!isWellFormedUtf8(text))
        return std::nullopt;
    return utf8ToUtf16(text);
}

// Takes each wchar_t as one whole scalar; a single surrogate or a value above 0x10FFFF rejects the
// entire string.
std::optional<std::u16string> utf16FromWideCharacters(std::span<const wchar_t> text) {
    std::u16string out;
    for (const wchar_t w : text) {
        const auto c = static_cast<std::uint32_t>(w);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        appendScalar(out, c);
    }
    return out;
}

std::optional<std::u16string> utf16FromLocaleCharacters(const char* text, std::size_t characters) {
    if (!text) {
        if (characters > 0) return std::nullopt;
        return std::u16string{};
    }
    // The input method's string ends at its terminator whatever count comes with it: a count beyond
    // that is malformed, and nothing past the terminator is read.
    const char* const end = text + std::strlen(text);
    std::vector<wchar_t> wide;
    // The byte count bounds the reservation, so an inflated character count cannot force a huge
    // allocation.
    wide.reserve(std::min<std::size_t>(characters, static_cast<std::size_t>(end - text)));
    std::mbstate_t state{};
    const char* at = text;
    for (std::size_t k = 0; k < characters; ++k) {
        if (at == end) return std::nullopt;
        wchar_t w = 0;
        // The count is in characters, not bytes: in a UTF-8 locale a two-byte letter has used = 2
        // but takes one turn of the loop. Invalid (-1), cut-off (-2) and null (0) results reject
        // the string.
        const std::size_t used = std::mbrtowc(&w, at, static_cast<std::size_t>(end - at), &state);
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2) || used == 0) {
            return std::nullopt;
        }
        at += used;
        wide.push_back(w);
    }
    return utf16FromWideCharacters(wide);
}

std::optional<std::u16string> utf16FromWideString(const wchar_t* text, std::size_t characters) {
    if (!text) {
        if (characters > 0) return std::nullopt;
        return std::u16string{};
    }
    // wcsnlen looks at no more than the stated count, so a string of full length needs no
    // terminator; an earlier terminator makes the count malformed.
    const std::size_t available = ::wcsnlen(text, characters);
    if (available < characters) return std::nullopt;
    return utf16FromWideCharacters(std::span<const wchar_t>(text, characters));
}

} // namespace os::x11_input
