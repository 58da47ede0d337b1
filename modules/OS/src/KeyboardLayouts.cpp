/*
 * Identifies keyboard layouts by comparing what the writing keys produce with reference keymaps
 * compiled through xkbcommon. On X11 each group of the server's keyboard becomes a fingerprint of
 * levels and keysyms; on Wayland a coarser projection of characters is built from SDL. Either one
 * is looked up among the references, and an unmatched one gets an id made from its hash. The
 * refresh functions store the result in a mutex-guarded snapshot, which keyboardLayouts copies
 * out. The references are compiled once, on a separate thread where possible, and lookups wait for
 * them.
 */
#include "os/KeyboardLayouts.h"

#include "os/LinuxDesktop.h"
#include "x11/Display.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_keycode.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace os {

namespace {

// Ties the two ways of addressing one physical key together: the name finds it in XKB keymaps, the
// usage finds it through SDL. Names must be exactly four characters, because serverFingerprint
// compares that many bytes.
struct KeyPosition {
    const char* name; // XKB key name
    std::uint16_t usage; // USB HID keyboard usage (also the SDL scancode)
};

// The writing-system keys of an ISO keyboard; every signature walks them in this order.
constexpr std::array<KeyPosition, 48> keys{{
    {"TLDE", 53}, {"AE01", 30}, {"AE02", 31}, {"AE03", 32}, {"AE04", 33}, {"AE05", 34}, {"AE06", 35},
    {"AE07", 36}, {"AE08", 37}, {"AE09", 38}, {"AE10", 39}, {"AE11", 45}, {"AE12", 46}, {"AD01", 20},
    {"AD02", 26}, {"AD03", 8},  {"AD04", 21}, {"AD05", 23}, {"AD06", 28}, {"AD07", 24}, {"AD08", 12},
    {"AD09", 18}, {"AD10", 19}, {"AD11", 47}, {"AD12", 48}, {"AC01", 4},  {"AC02", 22}, {"AC03", 7},
    {"AC04", 9},  {"AC05", 10}, {"AC06", 11}, {"AC07", 13}, {"AC08", 14}, {"AC09", 15}, {"AC10", 51},
    {"AC11", 52}, {"BKSL", 49}, {"AB01", 29}, {"AB02", 27}, {"AB03", 6},  {"AB04", 25}, {"AB05", 5},
    {"AB06", 17}, {"AB07", 16}, {"AB08", 54}, {"AB09", 55}, {"AB10", 56}, {"LSGT", 100},
}};

// A projection is flat, with key k at level l stored at k * 4 + l. AE01 is key 1, so its Shift
// character is at index 5, and the whole array holds 48 * 4 = 192 values.
constexpr std::size_t kLevelsPerKey = 4; // none, Shift, third level, Shift and third level
using Projection = std::array<std::uint32_t, keys.size() * kLevelsPerKey>;
using Fingerprint = std::vector<std::uint32_t>;

// Upper bounds for one key in a fingerprint. A keymap beyond them gets no fingerprint at all, not
// a shortened one that could match something else.
constexpr std::uint32_t kMaxLevels = 32;
constexpr std::uint32_t kMaxKeysymsPerLevel = 32;
constexpr std::int64_t kRefreshInterval = 250'000'000; // nanoseconds

struct Reference {
    KeyboardLayout layout;
    Fingerprint fingerprint;
    Projection projection{};
};

// Guards snapshot alone; the two refresh markers below it are not covered.
std::mutex snapshotMutex;
KeyboardLayoutSnapshot snapshot;
std::int64_t lastRefresh = 0; // steady clock, nanoseconds; main thread only
std::optional<std::uint64_t> lastKeyboardChanges; // the X11 change count last read; main thread only

KeyboardLayoutSnapshot unavailableSnapshot() {
    return KeyboardLayoutSnapshot{};
}

// 64-bit FNV-1a over the values, each as four bytes, least significant first; 16 hex digits.
template <typename Values>
std::string fnv1aHex(const Values& values) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::uint32_t value : values) {
        for (int shift = 0; shift < 32; shift += 8) {
            hash ^= (value >> shift) & 0xFF;
            hash *= 0x100000001b3ull;
        }
    }
    // Sixteen digits and the terminator. The zero padding keeps the ids the same width when the
    // hash has leading zeros.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

KeyboardLayout unrecognised(std::string id) {
    return KeyboardLayout{std::move(id), "und", "Current keyboard layout"};
}

xkb_mod_mask_t modifierMask(xkb_keymap* keymap, const char* name) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    // A modifier the keymap lacks has an invalid index far above 31 and becomes an empty mask, so
    // its combination types the same as without it.
    return index < 32 ? xkb_mod_mask_t{1} << index : 0;
}

// A state takes and drops a reference to its keymap, and xkbcommon counts references without
// atomics: threads that read one keymap at once make and free their states one at a time.
std::mutex keymapReferenceMutex;

// Records the character each key types under the four modifier combinations, in the format
// waylandSnapshot builds from SDL. If no state can be made the projection stays all zero, which
// infer never matches to a reference.
Projection projectionFromMap(xkb_keymap* keymap, std::uint32_t layoutIndex) {
    Projection projection{};
    xkb_state* state = nullptr;
    {
        std::lock_guard lock(keymapReferenceMutex);
        state = xkb_state_new(keymap);
    }
    if (!state) return projection;

    const xkb_mod_mask_t shift = modifierMask(keymap, "Shift");
    const xkb_mod_mask_t third = modifierMask(keymap, "Mod5");
    const std::array<xkb_mod_mask_t, kLevelsPerKey> combinations{0, shift, third, shift | third};
    std::array<bool, keys.size() * kLevelsPerKey> present{};

    // 1. What every key types under each combination, and whether it has exactly one symbol there.
    for (std::size_t level = 0; level < kLevelsPerKey; ++level) {
        // Replaces the whole modifier state on each pass and locks the wanted layout, so nothing
        // carries over from the previous combination.
        xkb_state_update_mask(state, combinations[level], 0, 0, 0, 0, layoutIndex);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const xkb_keycode_t code = xkb_keymap_key_by_name(keymap, keys[k].name);
            if (code == XKB_KEYCODE_INVALID) continue;
            const xkb_keysym_t* symbols = nullptr;
            const int count = xkb_state_key_get_syms(state, code, &symbols);
            projection[k * kLevelsPerKey + level] = xkb_state_key_get_utf32(state, code);
            // Presence is kept apart from the character: a key with one symbol that has no
            // character, such as a dead key, counts as present and keeps its 0.
            present[k * kLevelsPerKey + level] = count == 1;
        }
    }
    {
        std::lock_guard lock(keymapReferenceMutex);
        xkb_state_unref(state);
    }

    // 2. Missing levels from the levels that were there (judged by step 1 alone).
    for (std::size_t k = 0; k < keys.size(); ++k) {
        std::uint32_t* v = &projection[k * kLevelsPerKey];
        const bool* p = &present[k * kLevelsPerKey];
        const std::array<std::uint32_t, kLevelsPerKey> original{v[0], v[1], v[2], v[3]};
        // With only the first two levels present, values 97, 65, 0, 0 become 97, 65, 97, 65: the
        // third level falls back to the plain one, and the fourth prefers the third, then Shift,
        // then plain. A missing plain level is not filled.
        if (!p[1] && p[0]) v[1] = original[0];
        if (!p[2] && p[0]) v[2] = original[0];
        if (!p[3]) {
            if (p[2]) v[3] = original[2];
            else if (p[1]) v[3] = original[1];
            else if (p[0]) v[3] = original[0];
        }
    }
    return projection;
}

// Flattens one layout into numbers: for each key its level count, then for each level the symbol
// count and the symbols. A key with a and A gives 2, 1, 97, 1, 65, and an absent key gives 0. The
// counts keep differently shaped keys from producing the same sequence. serverFingerprint must
// write the same format, since identify compares the two.
Fingerprint fingerprintFromMap(xkb_keymap* keymap, std::uint32_t layoutIndex) {
    Fingerprint fingerprint;
    for (const KeyPosition& key : keys) {
        const xkb_keycode_t code = xkb_keymap_key_by_name(keymap, key.name);
        if (code == XKB_KEYCODE_INVALID) {
            fingerprint.push_back(0);
            continue;
        }
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, layoutIndex);
        // Empty means too large to describe. It cannot be mistaken for a real result, which has at
        // least one number for each of the 48 keys.
        if (levels > kMaxLevels) return {};
        fingerprint.push_back(levels);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* symbols = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, code, layoutIndex, level, &symbols);
            if (count < 0 || static_cast<std::uint32_t>(count) > kMaxKeysymsPerLevel) return {};
            fingerprint.push_back(static_cast<std::uint32_t>(count));
            for (int i = 0; i < count; ++i) fingerprint.push_back(symbols[i]);
        }
    }
    return fingerprint;
}

struct ContextDeleter {
    void operator()(xkb_context* context) const noexcept { xkb_context_unref(context); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const noexcept { xkb_keymap_unref(keymap); }
};
using KeymapPtr = std::unique_ptr<xkb_keymap, KeymapDeleter>;

KeymapPtr compileKeymap(xkb_context* context, const std::string& layout, const std::string& variant) {
    const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
    return KeymapPtr(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

Reference makeReference(xkb_keymap* keymap, std::uint32_t layoutIndex, const KeyboardLayout& layout) {
    return Reference{layout, fingerprintFromMap(keymap, layoutIndex), projectionFromMap(keymap, layoutIndex)};
}

// Builds up to 21 references, three for each of the seven layouts: alone, behind US and behind
// Russian. Keymaps that fail to compile are skipped. The entries hold plain copies, so the list
// outlives the context and keymaps.
std::vector<Reference> references() {
    std::vector<Reference> list;
    // The flag makes xkbcommon ignore its default-name environment variables, so the user's
    // environment does not alter the references.
    std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context) return list;

    static constexpr std::array<std::pair<const char*, const char*>, 7> pairs{{
        {"us", ""}, {"us", "dvorak"}, {"ru", ""}, {"rs", ""}, {"rs", "latin"}, {"de", ""}, {"fr", ""},
    }};
    for (const auto& [layout, variant] : pairs) {
        const KeymapPtr alone = compileKeymap(context.get(), layout, variant);
        if (!alone) continue;
        const KeyboardLayout name = keyboardLayoutFromXkb(layout, variant);
        list.push_back(makeReference(alone.get(), 0, name));
        // The same layout as the second group behind US and behind Russian.
        for (const char* prefix : {"us,", "ru,"}) {
            // For the Latin Serbian entry behind US this passes layouts "us,rs" and variants
            // ",latin": the empty slot before the comma leaves US without a variant. The layout of
            // interest is then index 1.
            const KeymapPtr behind =
                compileKeymap(context.get(), prefix + std::string(layout), "," + std::string(variant));
            if (behind) list.push_back(makeReference(behind.get(), 1, name));
        }
    }
    return list;
}

// Compiling the reference keymaps takes tens of milliseconds; started early on its own thread, it
// overlaps start-up instead of delaying the first event poll.
const std::shared_future<std::vector<Reference>>& pendingReferences() {
    // Initialisation of a local static runs once even when several threads arrive together, so the
    // references are compiled a single time.
    static const std::shared_future<std::vector<Reference>> list = [] {
        try {
            return std::async(std::launch::async, references).share();
        } catch (const std::system_error&) { // no thread to be had: compiled when first needed
            // The deferred form runs inside the first get(), on the thread that calls it.
            return std::async(std::launch::deferred, references).share();
        }
    }();
    return list;
}

// Blocks until the list is ready. The reference stays valid because the static future keeps the
// shared result alive.
const std::vector<Reference>& knownLayouts() { return pendingReferences().get(); }

// Requires all 192 characters to be known before comparing, so a single 0 leads to the hashed id.
// The first equal reference wins.
KeyboardLayout infer(const Projection& projection) {
    bool complete = true;
    for (const std::uint32_t value : projection) complete = complete && value != 0;
    if (complete) {
        for (const Reference& reference : knownLayouts()) {
            if (reference.projection == projection) return reference.layout;
        }
    }
    return unrecognised("linux-keymap-projection:" + fnv1aHex(projection));
}

KeyboardLayout identify(const Fingerprint& fingerprint) {
    // Has to come before the loop: a reference whose own fingerprint came out empty would
    // otherwise match here.
    if (fingerprint.empty()) return {};
    for (const Reference& reference : knownLayouts()) {
        if (reference.fingerprint == fingerprint) return reference.layout;
    }
    return unrecognised("linux-keymap:" + fnv1aHex(fingerprint));
}

// --- Wayland: the active layout, inferred from what SDL says the keys type

KeyboardLayoutSnapshot waylandSnapshot() {
    if (!SDL_GetKeyboardFocus()) return unavailableSnapshot();
    // Same order as the combinations in projectionFromMap; changing one without the other would
    // stop the projections from matching.
    static constexpr std::array<SDL_Keymod, kLevelsPerKey> modifiers{
        SDL_KMOD_NONE, SDL_KMOD_SHIFT, SDL_KMOD_MODE, SDL_KMOD_MODE | SDL_KMOD_SHIFT};
    Projection projection{};
    for (std::size_t k = 0; k < keys.size(); ++k) {
        for (std::size_t level = 0; level < kLevelsPerKey; ++level) {
            const SDL_Keycode key =
                SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(keys[k].usage), modifiers[level], false);
            // SDL marks keys without a character with bits above the Unicode range, so such values
            // become 0, the same mark for "no character" that xkbcommon uses.
            projection[k * kLevelsPerKey + level] = key > 0x10FFFF ? 0 : key; // non-character keys
        }
    }
    KeyboardLayoutSnapshot result;
    result.available = true;
    // SDL is asked only about the layout in use, so the list holds that one entry and it is also
    // the active one.
    result.coverage = "partial";
    result.layouts.push_back(infer(projection));
    result.activeLayoutId = result.layouts.front().id;
    return result;
}

// --- X11: every group of the core keyboard, from the server's description

struct XkbDescDeleter {
    void operator()(XkbDescPtr description) const noexcept { XkbFreeKeyboard(description, XkbAllComponentsMask, True); }
};

// The group a key uses for the wanted group, by the key's own out-of-range rule.
int effectiveGroup(XkbDescPtr description, int keycode, int wanted) {
    const int groups = XkbKeyNumGroups(description, keycode);
    if (wanted < groups) return wanted;
    const unsigned char info = XkbKeyGroupInfo(description, keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
        return groups - 1;
    case XkbRedirectIntoRange: {
        const int redirect = XkbOutOfRangeGroupNumber(info);
        return redirect < groups ? redirect : 0;
    }
    default:
        return wanted % groups;
    }
}

// Empty when a key has more levels than a signature may hold.
std::optional<Fingerprint> serverFingerprint(XkbDescPtr description, int group) {
    Fingerprint fingerprint;
    for (const KeyPosition& key : keys) {
        int found = -1;
        for (int code = description->min_key_code; code <= description->max_key_code; ++code) {
            // Key names in the server's table need not end in a null byte, so exactly four bytes
            // are compared.
            if (std::string_view(description->names->keys[code].name, XkbKeyNameLength) ==
                std::string_view(key.name, XkbKeyNameLength)) {
                found = code;
                break;
            }
        }
        if (found < 0 || XkbKeyNumGroups(description, found) == 0) {
            fingerprint.push_back(0);
            continue;
        }
        const int used = effectiveGroup(description, found, group);
        const XkbKeyTypePtr type = XkbKeyKeyType(description, found, used);
        const int levels = type ? type->num_levels : 0;
        if (levels > static_cast<int>(kMaxLevels)) return std::nullopt;
        fingerprint.push_back(static_cast<std::uint32_t>(levels));
        for (int level = 0; level < levels; ++level) {
            const KeySym symbol = XkbKeySymEntry(description, found, level, used);
            // The server's map holds one symbol per level, so the count is 1, or 0 for an empty
            // level, matching what fingerprintFromMap writes.
            if (symbol != NoSymbol) {
                fingerprint.push_back(1);
                fingerprint.push_back(static_cast<std::uint32_t>(symbol));
            } else {
                fingerprint.push_back(0);
            }
        }
    }
    return fingerprint;
}

KeyboardLayoutSnapshot x11Snapshot() {
    Display* display = x11::getDisplay();
    if (!display) return unavailableSnapshot();
    std::unique_ptr<XkbDescRec, XkbDescDeleter> description(
        XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
    if (!description) return unavailableSnapshot();
    // Names and controls are loaded into the description fetched above. The group count comes from
    // the controls, so the snapshot cannot be built without them.
    if (XkbGetNames(display, XkbKeyNamesMask | XkbGroupNamesMask, description.get()) != Success ||
        XkbGetControls(display, XkbAllControlsMask, description.get()) != Success) {
        return unavailableSnapshot();
    }
    XkbStateRec state{};
    // A failed state query is tolerated: the layouts are still listed, but activeLayoutId stays at
    // its default.
    const bool stateKnown = XkbGetState(display, XkbUseCoreKbd, &state) == Success;
    XkbDescPtr d = description.get();
    if (!d->ctrls || !d->names || !d->names->keys || !d->map) return unavailableSnapshot();
    const int groups = d->ctrls->num_groups;
    if (groups < 1 || groups > XkbNumKbdGroups) return unavailableSnapshot();

    KeyboardLayoutSnapshot result;
    for (int group = 0; group < groups; ++group) {
        const std::optional<Fingerprint> fingerprint = serverFingerprint(d, group);
        if (!fingerprint) return unavailableSnapshot();
        KeyboardLayout layout = identify(*fingerprint);
        const Atom groupAtom = d->names->groups[group];
        // The server's own group name replaces the label from identify; the id is left alone, so
        // matching does not depend on names.
        if (std::string name = groupAtom != None ? x11::getAtomName(groupAtom) : std::string(); !name.empty()) {
            layout.label = std::move(name);
        }
        // Copies the id before the layout may be moved into the list below.
        if (stateKnown && state.group == group) result.activeLayoutId = layout.id;
        // Groups that resolve to the same id are listed once, with the first one's label. The
        // active id still refers to a listed entry.
        bool listed = false;
        for (const KeyboardLayout& known : result.layouts) listed = listed || known.id == layout.id;
        if (!listed) result.layouts.push_back(std::move(layout));
    }
    result.available = true;
    result.coverage = "complete";
    return result;
}

} // namespace

namespace detail {

void refreshLinuxKeyboardLayoutsNow() {
    // Built before the lock is taken, so threads calling keyboardLayouts do not wait for the
    // display server or the reference compilation.
    KeyboardLayoutSnapshot result = linux_desktop::usesWayland() ? waylandSnapshot() : x11Snapshot();
    std::lock_guard lock(snapshotMutex);
    snapshot = std::move(result);
}

} // namespace detail

void prepareLinuxKeyboardLayouts() { (void)pendingReferences(); }

void refreshLinuxKeyboardLayouts() {
    // X11 reports every change that matters through XKB, which the display cannot be opened without.
    if (!linux_desktop::usesWayland() && x11::getDisplay()) {
        const std::uint64_t changes = x11::keyboardLayoutChanges();
        // The stored count starts empty, which equals no number, so the first call refreshes even
        // if the count is 0.
        if (lastKeyboardChanges == changes) return;
        lastKeyboardChanges = changes;
        detail::refreshLinuxKeyboardLayoutsNow();
        return;
    }
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // Without a change count the layout is polled, at most once every 250 ms however often this is
    // called.
    if (now - lastRefresh < kRefreshInterval) return;
    lastRefresh = now;
    detail::refreshLinuxKeyboardLayoutsNow();
}

KeyboardLayoutSnapshot keyboardLayouts() {
    std::lock_guard lock(snapshotMutex);
    return snapshot;
}

void clearLinuxKeyboardLayouts() {
    std::lock_guard lock(snapshotMutex);
    snapshot = unavailableSnapshot();
}

// Names the layouts used as references and builds an id for the rest: "cz" with variant "qwerty"
// gives "xkb:cz(qwerty)", and without a variant "xkb:cz". The label is left empty.
KeyboardLayout keyboardLayoutFromXkb(std::string_view layout, std::string_view variant) {
    const bool basic = variant.empty() || variant == "basic";
    if (layout == "us" && basic) return {"us-qwerty", "en", ""};
    if (layout == "us" && variant == "dvorak") return {"us-dvorak", "en", ""};
    if (layout == "ru" && basic) return {"ru-jcuken", "ru", ""};
    if (layout == "rs" && basic) return {"sr-cyrl", "sr", ""};
    if (layout == "rs" && variant == "latin") return {"sr-latn", "sr", ""};
    if (layout == "de" && basic) return {"de-qwertz", "de", ""};
    if (layout == "fr" && basic) return {"fr-azerty", "fr", ""};
    std::string id = "xkb:" + std::string(layout);
    if (!variant.empty()) id += "(" + std::string(variant) + ")";
    return {std::move(id), "und", ""};
}

// Matches by exact levels and keysyms. A null keymap or an index past its last layout gives a
// default layout without touching the references.
KeyboardLayout keyboardLayoutFromLinuxKeymap(xkb_keymap* keymap, std::uint32_t layoutIndex) {
    if (!keymap || layoutIndex >= xkb_keymap_num_layouts(keymap)) return {};
    return identify(fingerprintFromMap(keymap, layoutIndex));
}

// Matches by typed characters, the route Wayland uses, so a keymap can be run through that
// inference without SDL.
KeyboardLayout keyboardLayoutFromLinuxProjection(xkb_keymap* keymap, std::uint32_t layoutIndex) {
    if (!keymap || layoutIndex >= xkb_keymap_num_layouts(keymap)) return {};
    return infer(projectionFromMap(keymap, layoutIndex));
}

} // namespace os
