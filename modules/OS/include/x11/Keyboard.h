#pragma once

// The X keyboard as the display layer keeps it: the XKB description loaded at init() and reloaded
// whenever the keyboard mapping changes (see x11::pollForEvent), the physical XKB key names, key
// symbol and character lookups, and xkbcommon compose sequences. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace x11 {

// The key's first symbol (first group, first level); 0 without a keyboard or outside its key range.
std::uint32_t getKeySym(std::uint8_t keycode);
// The XKB key name ("AE01", "RTRN", "ESC", at most 4 characters); empty when the keymap names none.
// Valid until the keyboard is reloaded.
std::string_view getPhysicalKeyName(std::uint8_t keycode);
// The key symbol under the core modifier state; 0 without a keyboard or symbol.
std::uint32_t lookupKeySym(std::uint8_t keycode, std::uint16_t state);
// The Unicode value of that key symbol; empty when it has none.
std::optional<std::uint32_t> characterLookup(std::uint8_t keycode, std::uint16_t state);

// Compose-sequence state of one window. The compose table is built on first use for the LC_CTYPE
// locale ("C" and "POSIX" read as "C.UTF-8"); a keyboard reload abandons a sequence in progress.
class TextCompose {
public:
    TextCompose();
    ~TextCompose();
    TextCompose(const TextCompose&) = delete;
    TextCompose& operator=(const TextCompose&) = delete;
    TextCompose(TextCompose&&) noexcept;
    TextCompose& operator=(TextCompose&&) noexcept;

    // Feeds one key symbol. Returns the composed text when a sequence completes, the symbol's own
    // text when no sequence is involved, and the empty text while a sequence is in progress or when
    // it was cancelled (the key is swallowed).
    std::string feed(std::uint32_t keysym);
    // Abandons a sequence in progress.
    void reset();

private:
    struct Record;
    std::unique_ptr<Record> record_;
};

} // namespace x11
