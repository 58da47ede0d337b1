/*
 * Decides which gamepad the prompts are for and which glyph stands for an action on it.
 * ControllerPromptSource keeps a list of connected gamepads, each with a profile made by
 * controllerProfile(), and marks the one whose button was last seen pressed. controllerGlyph()
 * then turns an action and a profile into art and a label. Records must arrive in order, since
 * connects, snapshots and disconnects all change the list.
 */
#include "tovarin/player_core/ControllerGlyph.h"

namespace tovarin::player_core {
namespace {

using Family = os::StandardGamepadFamily;

// Indexed by the numeric value of ControllerFaceLabel, so both must keep the same order: "cross"
// is found at 5 and cast to enumerator 5. Entry 0 stands for none and is skipped in the search.
constexpr std::array<std::string_view, 9> kFaceTokens = {"",       "a",      "b",      "x",       "y",
                                                        "cross", "circle", "square", "triangle"};

ControllerFaceLabel faceLabel(std::string_view token) {
    for (std::size_t i = 1; i < kFaceTokens.size(); ++i) {
        if (token == kFaceTokens[i]) {
            return static_cast<ControllerFaceLabel>(i);
        }
    }
    return ControllerFaceLabel::none;
}

// A value beyond the table gives an empty token instead of reading past the end.
std::string_view tokenOf(ControllerFaceLabel label) {
    const auto index = static_cast<std::size_t>(label);
    return index < kFaceTokens.size() ? kFaceTokens[index] : std::string_view();
}

ControllerGlyphArt artOf(ControllerFaceLabel label) {
    switch (label) {
    case ControllerFaceLabel::a: return ControllerGlyphArt::letterA;
    case ControllerFaceLabel::b: return ControllerGlyphArt::letterB;
    case ControllerFaceLabel::x: return ControllerGlyphArt::letterX;
    case ControllerFaceLabel::y: return ControllerGlyphArt::letterY;
    case ControllerFaceLabel::cross: return ControllerGlyphArt::playstationCross;
    case ControllerFaceLabel::circle: return ControllerGlyphArt::playstationCircle;
    case ControllerFaceLabel::square: return ControllerGlyphArt::playstationSquare;
    case ControllerFaceLabel::triangle: return ControllerGlyphArt::playstationTriangle;
    case ControllerFaceLabel::none: break;
    }
    return ControllerGlyphArt::faceSouth;
}

bool live(const os::StandardGamepadRecord& record) {
    return record.connected && record.kind != os::StandardGamepadRecordKind::Disconnected;
}

} // namespace

std::size_t controllerActionButton(ControllerAction action) {
    switch (action) {
    case ControllerAction::confirm: return 0;
    case ControllerAction::back: return 1;
    case ControllerAction::view: return 8;
    case ControllerAction::menu: return 9;
    }
    return 0;
}

// The order of the tests decides the family, as one gamepad can satisfy several. PlayStation comes
// first, by label or identity, and a record that meets no test keeps the profile's default family.
ControllerProfile controllerProfile(const os::StandardGamepadRecord& record, bool deckHost) {
    ControllerProfile profile;
    for (std::size_t k = 0; k < 4; ++k) {
        profile.faceLabels[k] = faceLabel(record.buttonLabels[k]);
    }
    const auto& labels = profile.faceLabels;
    const auto matches = [&](Family family) { return os::standardGamepadIdentityMatches(family, record.id); };
    const bool playstationLabel = [&] {
        for (const ControllerFaceLabel label : labels) {
            if (os::standardGamepadFamilyFromFaceLabel(tokenOf(label)) == Family::PlayStation) return true;
        }
        return false;
    }();
    if (playstationLabel || matches(Family::PlayStation)) {
        // B at south with A at east marks the swapped layout, so it is tested ahead of the Xbox
        // rule that looks for A at south.
        profile.family = Family::PlayStation;
    } else if (matches(Family::Nintendo) || (labels[0] == ControllerFaceLabel::b && labels[1] == ControllerFaceLabel::a)) {
        // On a Deck host an unnamed gamepad, one that identifies as Xbox or one with a Steam
        // handle counts as the Deck's own. The same Xbox identity on another host falls through to
        // Xbox.
        profile.family = Family::Nintendo;
    } else if (matches(Family::Deck) ||
               (deckHost && (record.id.empty() || matches(Family::Xbox) || record.steamHandle != 0))) {
        profile.family = Family::Deck;
    } else if (labels[0] == ControllerFaceLabel::a || matches(Family::Xbox)) {
        profile.family = Family::Xbox;
    }
    profile.steamHandle = record.steamHandle;
    return profile;
}

ControllerGlyph controllerGlyph(ControllerAction action, const ControllerProfile& profile) {
    if (action == ControllerAction::confirm || action == ControllerAction::back) {
        const std::size_t position = action == ControllerAction::confirm ? 0 : 1;
        ControllerFaceLabel label = profile.faceLabels[position];
        // The label reported by the gamepad wins, then the usual label of its family. If both are
        // missing, the glyph shows the button's position instead.
        if (label == ControllerFaceLabel::none) {
            label = faceLabel(os::standardGamepadFacePosition(profile.family, position));
        }
        if (label == ControllerFaceLabel::none) {
            return ControllerGlyph{position == 0 ? ControllerGlyphArt::faceSouth : ControllerGlyphArt::faceEast,
                                   os::standardGamepadButtonLabel(Family::Generic, position)};
        }
        return ControllerGlyph{artOf(label), os::standardGamepadFaceGlyph(tokenOf(label))};
    }
    if (action == ControllerAction::view || action == ControllerAction::menu) {
        const bool view = action == ControllerAction::view;
        ControllerGlyphArt art = view ? ControllerGlyphArt::view : ControllerGlyphArt::menu;
        if (profile.family == Family::PlayStation) {
            art = view ? ControllerGlyphArt::create : ControllerGlyphArt::menu;
        } else if (profile.family == Family::Nintendo) {
            art = view ? ControllerGlyphArt::minus : ControllerGlyphArt::plus;
        }
        return ControllerGlyph{art, os::standardGamepadCompactButtonLabel(profile.family, controllerActionButton(action))};
    }
    return ControllerGlyph{ControllerGlyphArt::faceSouth, {}};
}

// An active_ outside the list means no gamepad is marked, and the first entry stands in.
const ControllerProfile& ControllerPromptSource::prompted() const {
    return tracked_[active_ < count_ ? active_ : 0].profile;
}

// Closes the gap and keeps active_ on the same gamepad: removing entry 0 moves an active_ of 2 to
// 1. If the marked gamepad itself goes, kCapacity records that none is marked.
void ControllerPromptSource::remove(std::size_t entry) {
    for (std::size_t i = entry; i + 1 < count_; ++i) {
        tracked_[i] = tracked_[i + 1];
    }
    --count_;
    tracked_[count_] = TrackedController{};
    if (active_ == entry) {
        active_ = kCapacity;
    } else if (entry < active_ && active_ < kCapacity) {
        --active_;
    }
}

// Writes the entry without changing count_, so a caller that appends raises the count itself.
void ControllerPromptSource::store(std::size_t entry, const os::StandardGamepadRecord& record) {
    tracked_[entry] = TrackedController{record.deviceId, record.index, controllerProfile(record, deckHost_)};
    if (record.kind != os::StandardGamepadRecordKind::Snapshot) {
        return;
    }
    for (const os::StandardGamepadButton& button : record.buttons) {
        if (button.pressed) {
            // A held button keeps its gamepad prompted.
            active_ = entry;
            return;
        }
    }
}

// Returns true when the prompted profile changed, not whenever the list did. A second gamepad that
// connects without a press leaves the result false.
bool ControllerPromptSource::observe(const os::StandardGamepadRecord& record) {
    if (count_ == 0) {
        if (!live(record)) return false;
        store(0, record);
        count_ = 1;
        return true;
    }
    // A copy is needed here, because store() and remove() overwrite what prompted() refers to.
    const ControllerProfile before = prompted();
    std::size_t found = count_;
    for (std::size_t i = 0; i < count_; ++i) {
        if (tracked_[i].index == record.index) {
            found = i;
            break;
        }
    }
    if (found < count_) {
        if (live(record)) {
            if (tracked_[found].instanceId == record.deviceId) {
                store(found, record);
            } else {
                // Another device took the slot: it arrives anew.
                remove(found);
                // remove() has just freed a place, so this append fits even if the list was full.
                store(count_, record);
                ++count_;
            }
        } else if (tracked_[found].instanceId == record.deviceId) {
            remove(found);
            if (count_ == 0) return true;
        }
    } else if (live(record)) {
        // A full list turns new gamepads away rather than dropping one it already tracks.
        if (count_ == kCapacity) return false;
        store(count_, record);
        ++count_;
    }
    return count_ > 0 && !(prompted() == before);
}

std::optional<ControllerProfile> ControllerPromptSource::controller() const {
    if (count_ == 0) return std::nullopt;
    return prompted();
}

} // namespace tovarin::player_core
