/*
 * Feeds hand-built input-method, key and text samples to the translation code in os::x11_input and
 * compares the events or strings that come out. No X server is contacted in these tests. The
 * composition tests drive a stateful CompositionTranslator, so each step depends on the pre-edit
 * text and caret left by the steps before it. Samples from sample() or draw() go in, and trace()
 * turns the returned events into short strings whose order can be compared. The remaining tests
 * check the queue and lifecycle rules, key translation and strict conversion to UTF-16.
 */
#include "os/X11TextComposition.h"

#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

namespace {

using namespace os::x11_input;
using os::InputEvent;
using os::TextCompositionEvent;
using os::TextCompositionPhase;

// The defaults give a sample without text, with caret -1 and a nonzero timestamp, which the cycle
// test relies on to tell sample time from finish time.
CompositionSample sample(std::uint8_t kind, std::u16string text = {}, std::int32_t caret = -1, double time = 1.0) {
    CompositionSample s;
    s.kind = kind;
    s.text = std::move(text);
    s.caret = caret;
    s.identity.timestamp = time;
    return s;
}

// With replaces set, the text takes the place of changeLength characters from changeFirst; without
// it the pre-edit stays as it is. A caret of -1 puts the caret after the inserted text, while zero
// or more is a position in the whole pre-edit.
CompositionSample draw(std::u16string text, std::uint64_t first, std::uint64_t length, std::int32_t caret,
                       bool replaces) {
    CompositionSample s = sample(CompositionSample::Draw, std::move(text), caret);
    s.changeFirst = first;
    s.changeLength = length;
    s.replaces = replaces;
    return s;
}

// A readable trace: "start", "update:<text>@<caret>", "commit:<text>", "end", "char:<unit>".
std::vector<std::string> trace(const std::vector<InputEvent>& events) {
    std::vector<std::string> out;
    for (const InputEvent& event : events) {
        if (const auto* c = std::get_if<TextCompositionEvent>(&event)) {
            // Each UTF-16 unit is narrowed to a char, so other text would be mangled here and must
            // be checked on the event itself.
            std::string text(c->text.begin(), c->text.end()); // ASCII in these tests
            switch (c->phase) {
            case TextCompositionPhase::Started: out.push_back("start"); break;
            case TextCompositionPhase::Updated: out.push_back("update:" + text + "@" + std::to_string(c->cursorOffset)); break;
            case TextCompositionPhase::Committed: out.push_back("commit:" + text); break;
            case TextCompositionPhase::Ended: out.push_back("end"); break;
            }
        } else if (const auto* ch = std::get_if<os::InputCharacterEvent>(&event)) {
            out.push_back("char:" + std::to_string(static_cast<int>(ch->codeUnit)));
        } else {
            out.push_back("other");
        }
    }
    return out;
}

using Trace = std::vector<std::string>;

TEST(CompositionTranslator, FirstDrawOpensTheCompositionAndEditsThePreedit) {
    CompositionTranslator t;
    // A draw with no Start before it opens the composition by itself, so two events come back from
    // one sample.
    EXPECT_EQ(trace(t.translate(draw(u"a", 0, 0, -1, true))), (Trace{"start", "update:a@1"}));
    EXPECT_EQ(trace(t.translate(sample(CompositionSample::Start))), Trace{}); // already composing
    // Inserting three characters at 1 into "a" gives "abcd", and caret -1 resolves to 1 + 3 = 4.
    EXPECT_EQ(trace(t.translate(draw(u"bcd", 1, 0, -1, true))), (Trace{"update:abcd@4"}));
    // A deletion: no text, change first 1, length 2.
    EXPECT_EQ(trace(t.translate(draw(u"", 1, 2, 0, true))), (Trace{"update:ad@0"}));
    // A highlight change replaces nothing.
    EXPECT_EQ(trace(t.translate(draw(u"", 0, 2, 1, false))), (Trace{"update:ad@1"}));
    EXPECT_EQ(trace(t.translate(sample(CompositionSample::Done))), (Trace{"end"}));
    EXPECT_FALSE(t.isComposing());
    // A second Done has nothing to close, and the unknown kind 9 is ignored, so neither yields an
    // event.
    EXPECT_EQ(trace(t.translate(sample(CompositionSample::Done))), Trace{});
    EXPECT_EQ(trace(t.translate(sample(9))), Trace{});
}

TEST(CompositionTranslator, CaretsCountSurrogatePairsAsOneScalar) {
    CompositionTranslator t;
    // The pre-edit is two characters but three UTF-16 units, because the first character needs a
    // surrogate pair.
    t.translate(draw(u"\U0001F600x", 0, 0, -1, true));
    // Carets go in as characters and cursorOffset comes out in UTF-16 units: caret 1 lies after
    // the pair, at offset 2.
    auto events = t.translate(draw(u"", 0, 0, 1, false));
    EXPECT_EQ(std::get<TextCompositionEvent>(events.at(0)).cursorOffset, 2);
    EXPECT_EQ(t.caret(), 1u);
    // Caret 9 is past the end and is clamped to 2 characters, which is offset 3.
    events = t.translate(draw(u"", 0, 0, 9, false));
    EXPECT_EQ(std::get<TextCompositionEvent>(events.at(0)).cursorOffset, 3);
    EXPECT_EQ(t.caret(), 2u);
}

TEST(CompositionTranslator, CommitOutsideACompositionGivesOneCharacterPerUnit) {
    CompositionTranslator t;
    // The two numbers are the surrogates 0xD83D and 0xDE00, sent as separate character events
    // because codeUnit holds one unit.
    EXPECT_EQ(trace(t.translateLookupText(u"\U0001F600", {})), (Trace{"char:55357", "char:56832"}));
    EXPECT_EQ(trace(t.translateLookupText(u"", {})), Trace{});
    // With a composition open, the same call gives a single commit event with the whole text
    // instead of characters.
    t.translate(sample(CompositionSample::Start));
    EXPECT_EQ(trace(t.translateLookupText(u"ab", {})), (Trace{"commit:ab"}));
    EXPECT_TRUE(t.isComposing()); // a commit leaves the composition open
}

TEST(CompositionTranslator, LookupCycleHoldsEventsAndPutsTheCommitFirst) {
    CompositionTranslator t;
    t.translate(sample(CompositionSample::Start));
    // From here until finishLookupCycle(), translate() returns nothing and its results are held
    // back.
    t.beginLookupCycle();
    EXPECT_TRUE(t.translate(draw(u"e", 0, 0, -1, true)).empty());
    EXPECT_TRUE(t.translate(sample(CompositionSample::Commit, u"x")).empty());
    EXPECT_TRUE(t.translate(sample(CompositionSample::Done)).empty());
    // The held Done has not taken effect yet, so the state still matches what the caller has been
    // given.
    EXPECT_TRUE(t.isComposing());
    os::NativeInputIdentity finish;
    finish.timestamp = 42.0;
    const auto events = t.finishLookupCycle(finish);
    // The samples arrived as draw, commit, done. The commit moves to the front, so the new
    // pre-edit "e" follows the committed "x" instead of being finished by it.
    EXPECT_EQ(trace(events), (Trace{"commit:x", "update:e@1", "end"}));
    // The end event carries the identity passed to finishLookupCycle(), not the 1.0 of the Done
    // sample.
    EXPECT_EQ(std::get<TextCompositionEvent>(events.back()).identity.timestamp, 42.0);
    EXPECT_FALSE(t.isComposing());
    // A cycle without an end leaves the composition as it was.
    t.translate(sample(CompositionSample::Start));
    t.beginLookupCycle();
    EXPECT_EQ(trace(t.finishLookupCycle(finish)), Trace{});
    EXPECT_TRUE(t.isComposing());
    // reset() drops the open composition without a Done sample.
    t.reset();
    EXPECT_FALSE(t.isComposing());
}

TEST(CompositionTranslator, MovesTheCaretByCharacterWordAndPosition) {
    CompositionTranslator t;
    // The text has words at 0 and 4 with two spaces between, so its length and last caret position
    // are 6.
    t.translate(draw(u"ab  cd", 0, 0, 0, true));
    struct Case {
        CaretDirection direction;
        int position;
        std::int32_t from;
        std::int32_t expected;
    };
    // A forward word move skips the word and the spaces after it: from 0 over "ab" and both spaces
    // to 4. Moves past either end stop at 0 or 6, absolute positions are clamped the same way, and
    // CaretUp leaves the caret alone.
    const Case cases[] = {
        {CaretDirection::ForwardWord, 0, 0, 4},   {CaretDirection::BackwardWord, 0, 6, 4},
        {CaretDirection::BackwardWord, 0, 4, 0},  {CaretDirection::ForwardWord, 0, 6, 6},
        {CaretDirection::ForwardChar, 0, 6, 6},   {CaretDirection::BackwardChar, 0, 0, 0},
        {CaretDirection::LineEnd, 0, 1, 6},       {CaretDirection::LineStart, 0, 5, 0},
        {CaretDirection::AbsolutePosition, -5, 3, 0}, {CaretDirection::AbsolutePosition, 100, 3, 6},
        {CaretDirection::CaretUp, 0, 3, 3},
    };
    for (const Case& c : cases) {
        // The cases share one translator, so the caret is first set to the start position of the
        // case.
        t.moveCaret(CaretDirection::AbsolutePosition, c.from, {});
        const CaretMove moved = t.moveCaret(c.direction, c.position, {});
        EXPECT_EQ(moved.caret, c.expected) << static_cast<int>(c.direction) << " from " << c.from;
        // The update comes even when the caret cannot move, as with ForwardChar from 6. The
        // assertion also guards the index below.
        ASSERT_EQ(moved.events.size(), 1u); // an update with the unchanged pre-edit
        EXPECT_EQ(std::get<TextCompositionEvent>(moved.events[0]).text, u"ab  cd");
    }
    CompositionTranslator idle;
    // With no composition there is no caret to move, so the result is 0 and no event is sent.
    const CaretMove moved = idle.moveCaret(CaretDirection::ForwardChar, 0, {});
    EXPECT_EQ(moved.caret, 0);
    EXPECT_TRUE(moved.events.empty());
}

TEST(InputMethodRules, LookupQueueAndIdentities) {
    std::vector<QueuedLookupEvent> queue(4);
    // A press with key code 0 is the synthetic one. Entry 2 also has code 0 but is no press, so
    // both fields must match.
    queue[0] = {QueuedLookupEvent::Press, 0, {}};
    queue[1] = {QueuedLookupEvent::Press, 38, {}};
    queue[2] = {QueuedLookupEvent::Other, 0, {}};
    queue[3] = {QueuedLookupEvent::Release, 38, {}};
    const auto partition = partitionLookupQueue(queue);
    EXPECT_EQ(partition.synthetic, (std::vector<std::size_t>{0}));
    EXPECT_EQ(partition.kept, (std::vector<std::size_t>{1, 2, 3}));
    std::vector<QueuedLookupEvent> mixed(3);
    mixed[0].kind = QueuedLookupEvent::Other;
    mixed[1].kind = QueuedLookupEvent::Press;
    mixed[2].kind = QueuedLookupEvent::Other;
    // Only the Other entries are returned, last first: putting 2 and then 0 back at the head of a
    // queue restores their order.
    EXPECT_EQ(reversePutBackOrder(mixed), (std::vector<std::size_t>{2, 0}));

    os::NativeInputIdentity fallback, zero, timed;
    fallback.timestamp = 5;
    timed.timestamp = 7;
    // Comparing addresses shows that the function returns a reference to one of its arguments, so
    // both must outlive the result. An identity without a timestamp gives way to the fallback.
    EXPECT_EQ(&syntheticLookupIdentity(fallback, zero), &fallback);
    EXPECT_EQ(&syntheticLookupIdentity(fallback, timed), &timed);

    // When the first flag is set, the second decides and the length does not count, as the 3 below
    // shows. Otherwise a nonzero length means a replacement.
    EXPECT_TRUE(drawHasReplacement(true, true, 0));
    EXPECT_FALSE(drawHasReplacement(true, false, 3));
    EXPECT_TRUE(drawHasReplacement(false, false, 1));
    EXPECT_FALSE(drawHasReplacement(false, false, 0));

    InputMethodLifecycle life;
    life.markAvailable();
    // A caller keeps this number across a call that may destroy the input method and checks it
    // afterwards.
    const auto generation = life.generation();
    EXPECT_TRUE(life.callStillValid(generation));
    life.markDestroyed();
    EXPECT_FALSE(life.callStillValid(generation));
    // Taking the destroyed mark clears it, so the loss is reported once.
    EXPECT_TRUE(life.takeDestroyed());
    EXPECT_FALSE(life.takeDestroyed());
    life.markAvailable();
    // Becoming available again does not revive a generation from before the destruction.
    EXPECT_FALSE(life.callStillValid(generation));
}

TEST(KeySampleTranslation, CharactersAndNormalisedKeys) {
    KeySample press;
    press.action = os::kKeyPressed;
    press.keyCode = os::KeyCode::KeyA;
    // This character does not fit one UTF-16 unit, so it appears in the keyboard event but gives
    // no character event.
    press.character = 0x1F600;
    press.code = "KeyA";
    auto translated = translateKeySample(press);
    EXPECT_EQ(translated.keyboard.character, 0x1F600u);
    EXPECT_FALSE(translated.character);
    KeySample release = press;
    release.action = os::kKeyReleased;
    const auto released = translateKeySample(release);
    // A release carries no character, yet its key must equal that of the press so the two can be
    // paired.
    EXPECT_EQ(released.keyboard.character, 0u);
    EXPECT_EQ(released.keyboard.key, translated.keyboard.key);

    press.character = U'a';
    translated = translateKeySample(press);
    ASSERT_TRUE(translated.character);
    EXPECT_EQ(translated.character->codeUnit, u'a');
    EXPECT_EQ(translated.keyboard.key, "a");
    EXPECT_EQ(translated.keyboard.code, "KeyA");

    // The key name drops the side, which remains in location and code.
    KeySample shift;
    shift.action = os::kKeyPressed;
    shift.keyCode = os::KeyCode::ShiftRight;
    shift.code = "ShiftRight";
    translated = translateKeySample(shift);
    EXPECT_EQ(translated.keyboard.key, "Shift");
    EXPECT_EQ(translated.keyboard.location, os::kKeyLocationRight);
}

TEST(TextConversion, StrictUtf8WideAndLocaleText) {
    // Empty input is a success with empty text, distinct from the empty optional that marks a
    // failure.
    EXPECT_EQ(utf16FromUtf8(""), u"");
    EXPECT_EQ(utf16FromUtf8("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
    // These cover overlong forms, an encoded surrogate, values above U+10FFFF, sequences cut short
    // and a stray continuation byte.
    for (const char* bad : {"\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80",
                            "\xF5\x80\x80\x80", "\xC3"}) {
        EXPECT_FALSE(utf16FromUtf8(bad)) << bad;
    }
    // On Linux a wchar_t holds a whole code point, so two elements become three UTF-16 units.
    const wchar_t wide[] = {L'a', static_cast<wchar_t>(0x1F600)};
    EXPECT_EQ(utf16FromWideCharacters(wide), u"a\U0001F600");
    const wchar_t surrogate[] = {static_cast<wchar_t>(0xD800)};
    EXPECT_FALSE(utf16FromWideCharacters(surrogate));
    // A null pointer is accepted for zero characters and refused for any count that would need
    // reading.
    EXPECT_EQ(utf16FromLocaleCharacters(nullptr, 0), u"");
    EXPECT_FALSE(utf16FromLocaleCharacters(nullptr, 1));
    EXPECT_EQ(utf16FromLocaleCharacters("abc", 2), u"ab"); // characters, not bytes
    // A count past the terminator is malformed; nothing beyond it is read.
    const std::unique_ptr<char[]> exact(new char[3]{'a', 'b', '\0'});
    EXPECT_FALSE(utf16FromLocaleCharacters(exact.get(), 5));
    // The count 3 fits the array but takes in the terminator, so it is refused as well.
    EXPECT_FALSE(utf16FromLocaleCharacters(exact.get(), 3));
    EXPECT_EQ(utf16FromLocaleCharacters(exact.get(), 2), u"ab");
    const std::unique_ptr<wchar_t[]> wideExact(new wchar_t[2]{L'a', L'\0'});
    // Wide strings follow the same rule: the terminator at index 1 makes 4 too many, while 1 is
    // exact.
    EXPECT_FALSE(utf16FromWideString(wideExact.get(), 4));
    EXPECT_EQ(utf16FromWideString(wideExact.get(), 1), u"a");
    EXPECT_FALSE(utf16FromWideString(nullptr, 1));
}

} // namespace
