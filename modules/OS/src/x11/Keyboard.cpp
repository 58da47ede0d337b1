#include "x11/Keyboard.h"

#include "DisplayRules.h"
#include "X11State.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <clocale>
#include <cstring>

namespace x11 {

XkbDescPtr g_keyboard = nullptr;
std::uint64_t g_keyboardGeneration = 0;
std::array<std::array<char, 5>, 256> g_physicalKeyNames{};

namespace detail {

void loadKeyboard() {
    for (auto& slot : g_physicalKeyNames) slot.fill(0);
    XkbDescPtr keyboard = XkbGetMap(g_display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!keyboard) return; // the previous keyboard stays

    if (XkbGetNames(g_display, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
            g_physicalKeyNames[static_cast<std::size_t>(code)] = physicalKeyNameText(keyboard->names->keys[code].name);
        }
    }
    if (g_keyboard) XkbFreeKeyboard(g_keyboard, XkbAllComponentsMask, True);
    g_keyboard = keyboard;
    ++g_keyboardGeneration;
}

void releaseKeyboard() noexcept {
    if (g_keyboard) XkbFreeKeyboard(g_keyboard, XkbAllComponentsMask, True);
    g_keyboard = nullptr;
    for (auto& slot : g_physicalKeyNames) slot.fill(0);
}

} // namespace detail

std::uint32_t getKeySym(std::uint8_t keycode) {
    if (!g_keyboard || keycode < g_keyboard->min_key_code || keycode > g_keyboard->max_key_code) return 0;
    if (XkbKeyNumSyms(g_keyboard, keycode) == 0) return 0;
    return static_cast<std::uint32_t>(XkbKeySymEntry(g_keyboard, keycode, 0, 0));
}

std::string_view getPhysicalKeyName(std::uint8_t keycode) {
    return g_physicalKeyNames[keycode].data();
}

std::uint32_t lookupKeySym(std::uint8_t keycode, std::uint16_t state) {
    if (!g_keyboard) return 0;
    unsigned int consumed = 0;
    KeySym keysym = NoSymbol;
    if (!XkbTranslateKeyCode(g_keyboard, keycode, state, &consumed, &keysym)) return 0;
    return static_cast<std::uint32_t>(keysym);
}

std::optional<std::uint32_t> characterLookup(std::uint8_t keycode, std::uint16_t state) {
    const std::uint32_t keysym = lookupKeySym(keycode, state);
    if (keysym == 0) return std::nullopt;
    const std::uint32_t character = xkb_keysym_to_utf32(keysym);
    if (character == 0) return std::nullopt;
    return character;
}

struct TextCompose::Record {
    xkb_context* context = nullptr;
    xkb_compose_table* table = nullptr;
    xkb_compose_state* state = nullptr;
    std::uint64_t generation = 0; // the keyboard the sequence was typed on

    Record() = default;
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() {
        if (state) xkb_compose_state_unref(state);
        if (table) xkb_compose_table_unref(table);
        if (context) xkb_context_unref(context);
    }
};

namespace {

// Compose tables are per locale; the C locale has none worth having, so it reads as C.UTF-8.
const char* composeLocale() {
    const char* locale = std::setlocale(LC_CTYPE, nullptr);
    if (!locale || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0) return "C.UTF-8";
    return locale;
}

std::string keysymText(std::uint32_t keysym) {
    char buffer[8] = {};
    // The count includes the terminating NUL.
    const int size = xkb_keysym_to_utf8(keysym, buffer, sizeof buffer);
    if (size <= 1) return {};
    return std::string(buffer);
}

} // namespace

TextCompose::TextCompose() = default;
TextCompose::~TextCompose() = default;
TextCompose::TextCompose(TextCompose&&) noexcept = default;
TextCompose& TextCompose::operator=(TextCompose&&) noexcept = default;

std::string TextCompose::feed(std::uint32_t keysym) {
    if (!record_) {
        // Made once: without a context or table every later call takes the plain conversion.
        record_ = std::make_unique<Record>();
        record_->generation = g_keyboardGeneration;
        record_->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (record_->context) {
            record_->table =
                xkb_compose_table_new_from_locale(record_->context, composeLocale(), XKB_COMPOSE_COMPILE_NO_FLAGS);
        }
        if (record_->table) record_->state = xkb_compose_state_new(record_->table, XKB_COMPOSE_STATE_NO_FLAGS);
    }
    if (record_->generation != g_keyboardGeneration) {
        // A sequence begun on another keymap means nothing on this one.
        if (record_->state) xkb_compose_state_reset(record_->state);
        record_->generation = g_keyboardGeneration;
    }
    xkb_compose_state* state = record_->state;
    if (!state) return keysymText(keysym);

    xkb_compose_state_feed(state, keysym);
    switch (xkb_compose_state_get_status(state)) {
    case XKB_COMPOSE_COMPOSED: {
        const int length = xkb_compose_state_get_utf8(state, nullptr, 0);
        std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
        if (length > 0) xkb_compose_state_get_utf8(state, text.data(), text.size() + 1);
        xkb_compose_state_reset(state);
        return text;
    }
    case XKB_COMPOSE_CANCELLED:
        xkb_compose_state_reset(state);
        return {};
    case XKB_COMPOSE_COMPOSING:
        return {}; // the key is swallowed
    case XKB_COMPOSE_NOTHING:
        break;
    }
    return keysymText(keysym);
}

void TextCompose::reset() {
    if (record_ && record_->state) xkb_compose_state_reset(record_->state);
}

} // namespace x11
