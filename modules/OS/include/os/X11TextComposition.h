#pragma once

// Text input under X11 as input-event records: the composition translator that turns the input
// method's pre-edit callbacks and commits into composition and character records (one per window),
// the rules the event poll applies around the input method, the key-sample translation and the
// conversions to UTF-16. Main thread only; everything but the translator and the lifecycle is pure.

#include "os/InputEvents.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace os::x11_input {

// Positions from the input method count scalars: a valid surrogate pair is one, every other UTF-16
// unit (a lone surrogate too) is one.
struct CompositionSample {
    enum Kind : std::uint8_t { Start = 0, Draw = 1, Commit = 2, Done = 3 };
    std::uint8_t kind = Start;
    std::u16string text;
    bool replaces = false;
    std::uint64_t changeFirst = 0;
    std::uint64_t changeLength = 0;
    std::int32_t caret = -1; // -1: the sample sets none
    NativeInputIdentity identity;
};

// The XIM caret directions.
enum class CaretDirection : std::uint8_t {
    ForwardChar = 0,
    BackwardChar = 1,
    ForwardWord = 2,
    BackwardWord = 3,
    CaretUp = 4,
    CaretDown = 5,
    NextLine = 6,
    PreviousLine = 7,
    LineStart = 8,
    LineEnd = 9,
    AbsolutePosition = 10,
    DontChange = 11,
};

struct CaretMove {
    std::int32_t caret = 0; // in scalars
    std::vector<InputEvent> events;
};

class CompositionTranslator {
public:
    std::vector<InputEvent> translate(const CompositionSample& sample);
    // Nothing for an empty text; otherwise a commit of it.
    std::vector<InputEvent> translateLookupText(std::u16string text, const NativeInputIdentity& identity);
    CaretMove moveCaret(CaretDirection direction, int position, const NativeInputIdentity& identity);

    // Events made between these two are held and come out of finishLookupCycle, a commit ahead of
    // any update or end made earlier in the same cycle.
    void beginLookupCycle();
    std::vector<InputEvent> finishLookupCycle(const NativeInputIdentity& identity);
    void reset();
    bool isComposing() const noexcept { return composing_; }
    const std::u16string& preedit() const noexcept { return preedit_; }
    std::uint64_t caret() const noexcept { return caret_; }

private:
    void hold(std::uint8_t kind, std::vector<InputEvent>& events);

    bool composing_ = false;
    bool inLookupCycle_ = false;
    bool endPending_ = false;
    std::uint64_t caret_ = 0;
    std::u16string preedit_;
    std::vector<InputEvent> held_;
};

// Tracks the one input method of the process; every mark makes a new generation so that callbacks
// registered with an older input method are not honoured.
class InputMethodLifecycle {
public:
    void markAvailable() noexcept;
    void markDestroyed() noexcept;
    void markUnavailable() noexcept;
    bool takeDestroyed() noexcept;
    bool available() const noexcept { return available_; }
    std::uint64_t generation() const noexcept { return generation_; }
    bool callStillValid(std::uint64_t generation) const noexcept {
        return available_ && generation == generation_;
    }

private:
    bool available_ = false;
    bool destroyed_ = false;
    std::uint64_t generation_ = 0;
};

// An event found in Xlib's queue after the input method filtered an event.
struct QueuedLookupEvent {
    enum Kind : std::uint8_t { Press = 0, Release = 1, Other = 2 };
    std::uint8_t kind = Other;
    std::uint32_t keyCode = 0;
    NativeInputIdentity identity;
};

struct LookupQueuePartition {
    std::vector<std::size_t> synthetic; // key presses with key code 0
    std::vector<std::size_t> kept;
};
LookupQueuePartition partitionLookupQueue(std::span<const QueuedLookupEvent> queue);
// The non-key entries, last first: put back onto the front of the queue in this order they keep
// their order.
std::vector<std::size_t> reversePutBackOrder(std::span<const QueuedLookupEvent> queue);
// Synthetic presses often carry time 0; they then take the identity of the event being filtered.
const NativeInputIdentity& syntheticLookupIdentity(const NativeInputIdentity& fallback,
                                                   const NativeInputIdentity& candidate);
bool drawHasReplacement(bool textPresent, bool stringPresent, int changeLength);
bool shouldPublishKeyboardAfterFilter(bool filtered);
void invalidateInputMethodHandles(void*& inputMethod, void*& inputContext);
void rebindInputMethodHandleSlots(void**& methodSlot, void**& contextSlot, void*& inputMethod, void*& inputContext);

// A key event as the poll sees it.
struct KeySample {
    std::int32_t action = kKeyReleased;
    KeyCode keyCode = KeyCode::None;
    std::optional<std::uint32_t> character; // what the key types under the current modifiers
    bool repeated = false;
    std::string_view code;
    InputModifiers modifiers;
    NativeInputIdentity identity;
};

struct TranslatedKeySample {
    KeyboardEvent keyboard;
    std::optional<InputCharacterEvent> character; // a press typing one UTF-16 unit
};
TranslatedKeySample translateKeySample(const KeySample& sample);

// Absent when the input is malformed.
std::optional<std::u16string> utf16FromUtf8(std::string_view text);
std::optional<std::u16string> utf16FromWideCharacters(std::span<const wchar_t> text);
// `characters` counts characters of the locale's multibyte encoding, not bytes. The text is
// terminated: a count reaching past the terminator is malformed.
std::optional<std::u16string> utf16FromLocaleCharacters(const char* text, std::size_t characters);
// `characters` wide characters of a terminated wide string; absent when the string ends earlier.
std::optional<std::u16string> utf16FromWideString(const wchar_t* text, std::size_t characters);

} // namespace os::x11_input
