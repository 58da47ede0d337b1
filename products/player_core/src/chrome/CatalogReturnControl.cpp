/*
 * Runs the shell's way out of a game: a close button, a dialog that asks Stay or Exit, and a
 * progress screen once the exit has begun. route() hands an event to step(), which picks
 * confirmationStep() or buttonStep() by state, and then makes sure revision_ moved if anything
 * tracked changed. The result codes are 0 for not taken, 1 for consumed, 2 for the dialog just
 * opened and 3 for the player choosing to exit. Input, drawing and accessibility read the same
 * static rectangles, so a target is hit where it is drawn.
 */
#include "tovarin/player_core/SessionChrome.h"

#include "tovarin/player_core/ActiveInputState.h"

#include "tovarin/player_core/ShellPrimitives.h"

#include "os/WebKeyCodes.h"

#include <algorithm>

namespace tovarin::player_core {
namespace {

using dom_core::CssColor;
using dom_core::CssRect;

constexpr CssColor Raised = rgba(20, 17, 13, 0.85);
constexpr CssColor RaisedHigh = rgba(25, 21, 18, 1);
// The locked colours serve the button while pointer lock is active: this one is Raised with its
// alpha cut from 0.85 to 0.45.
constexpr CssColor RaisedLocked = rgba(20, 17, 13, 0.45);
using chrome_palette::Control;
constexpr CssColor Line = rgba(39, 35, 31, 1);
constexpr CssColor LineStrong = rgba(54, 50, 45, 1);
constexpr CssColor LineLocked = rgba(54, 50, 45, 0.45);
using chrome_palette::Ink;
constexpr CssColor InkMuted = rgba(175, 170, 164, 1);
constexpr CssColor InkLocked = rgba(241, 238, 233, 0.45);
using chrome_palette::Accent;
constexpr CssColor OnAccent = rgba(20, 11, 5, 1);
using chrome_palette::Scrim;

// South, east, back and start.
constexpr unsigned kWatchedButtons = 0x303;

// Insets are ignored on purpose of coverage: the dialog and the progress screen also cover the
// strips outside the safe area.
CssRect wholeViewport(const dom_core::ViewportState& viewport) {
    return CssRect{0.0, 0.0, double(viewport.width), double(viewport.height)};
}

bool keyPress(const os::KeyboardEvent& key) { return key.state == os::kKeyPressed; }

} // namespace

// Returns the watched buttons that are down, but not before this gamepad has sent a snapshot with
// all of them up. A button already held when the gate is disarmed therefore counts for nothing
// until it is let go. The result is a level, not an edge: an armed gamepad reports a held button
// on each snapshot, so a caller that acts on it disarms the gate.
unsigned StandardGamepadButtonGate::observe(const os::StandardGamepadRecord& record, unsigned mask) {
    const Identity identity = identityOf(record);
    if (!record.connected || record.kind == os::StandardGamepadRecordKind::Disconnected) {
        // Forgetting the entry means the same gamepad starts unarmed when it comes back.
        std::erase_if(entries_, [&](const Entry& e) { return e.identity == identity; });
        return 0;
    }
    // A new device in a slot replaces whatever held it.
    std::erase_if(entries_, [&](const Entry& e) { return e.identity.slot == identity.slot && !(e.identity == identity); });
    auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.identity == identity; });
    if (entry == entries_.end()) {
        entries_.push_back(Entry{identity, false});
        // push_back may move the storage, so the iterator is taken again from the end.
        entry = entries_.end() - 1;
    }
    if (record.kind == os::StandardGamepadRecordKind::Connected) {
        entry->armed = false;
        return 0;
    }
    unsigned pressed = 0;
    // The bound of 17 keeps the shift inside the width of unsigned whatever the size of the button
    // array.
    for (std::size_t b = 0; b < record.buttons.size() && b < 17; ++b) {
        if (record.buttons[b].pressed) {
            pressed |= 1u << b;
        }
    }
    // Masking comes before the test for zero, so unwatched buttons don't hold up arming. With mask
    // 0x303 and button 3 held, 0x8 becomes 0 and the gamepad is armed.
    pressed &= mask;
    if (pressed == 0) {
        entry->armed = true;
        return 0;
    }
    return entry->armed ? pressed : 0;
}

void StandardGamepadButtonGate::disarm() {
    for (Entry& entry : entries_) {
        entry.armed = false;
    }
}

// A context without a painter gets a fresh one, so drawAnswer() can use painter_ without a null
// check.
CatalogReturnControl::CatalogReturnControl(ControllerGlyphContext context,
                                           std::shared_ptr<const ActiveInputState> activeInput)
    : activeInput_(std::move(activeInput)), prompts_(context.deckHost),
      painter_(context.painter ? std::move(context.painter) : std::make_shared<ControllerGlyphPainter>()) {}

// Without an ActiveInputState there is no filter, and the prompt source alone decides. With one, a
// prompt needs the gamepad to be the active input and at least one known gamepad.
std::optional<ControllerProfile> CatalogReturnControl::promptedController() const {
    if (activeInput_ && (activeInput_->activeKind() != ActiveInputKind::Gamepad || activeInput_->knownGamepads().empty())) {
        return std::nullopt;
    }
    return prompts_.controller();
}

// prompted_ is the last value seen, kept so that route() can tell whether the prompt has changed
// since.
void CatalogReturnControl::refreshPrompt() { prompted_ = promptedController(); }

// The larger side inset is used on both sides. A 1280 by 720 viewport without insets gives f =
// 1276 and a 48 by 48 square at (1228, 4). When space is short the rectangle shrinks instead of
// going negative: a width of 40 gives f = 36, x = 4 and a width of 32.
CssRect CatalogReturnControl::hitRect(const dom_core::ViewportState& viewport) {
    const double W = viewport.width, H = viewport.height;
    const dom_core::ViewportInsets& inset = viewport.safeAreaInsets;
    const double m = std::max(inset.right, inset.left);
    const double f = std::max(W - m - 4.0, 0.0);
    const double x = std::max(f - 48.0, m + 4.0);
    const double y = inset.top + 4.0;
    return CssRect{x, y, std::max(f - x, 0.0), std::min(std::max(H - inset.bottom - y, 0.0), 48.0)};
}

// The drawn square is smaller than the area that takes input. For the hit area at (1228, 4) the
// side is 36 and the square sits at (1234, 10), leaving 6 pixels on each edge.
CssRect CatalogReturnControl::visualRect(const dom_core::ViewportState& viewport) {
    const CssRect hit = hitRect(viewport);
    const double s = std::min({hit.width, 36.0, hit.height});
    return CssRect{hit.x + (hit.width - s) / 2.0, hit.y + (hit.height - s) / 2.0, s, s};
}

// Centres a card of at most 360 by 184 in the safe area less a 16-pixel margin. At 1280 by 720
// without insets the free area is 1248 by 688 and the card starts at (460, 268). The inner max()
// calls keep the size at zero or above when the insets use up the viewport.
CssRect CatalogReturnControl::modalRect(const dom_core::ViewportState& viewport) {
    const double W = viewport.width, H = viewport.height;
    const dom_core::ViewportInsets& inset = viewport.safeAreaInsets;
    const double ax = inset.left + 16.0, ay = inset.top + 16.0;
    const double aw = std::max(W - inset.right - 16.0, ax) - ax;
    const double ah = std::max(H - inset.bottom - 16.0, ay) - ay;
    const double w = std::min(aw, 360.0), h = std::min(ah, 184.0);
    return CssRect{ax + (aw - w) / 2.0, ay + (ah - h) / 2.0, w, h};
}

// Two equal answers share the card's inner width with a gap of 10. A card 360 wide leaves 316
// inside, so each answer gets (316 - 10) / 2 = 153. Its top is 70 above the card's bottom, which
// leaves 22 below a 48-pixel answer.
CssRect CatalogReturnControl::stayRect(const dom_core::ViewportState& viewport) {
    const CssRect card = modalRect(viewport);
    const double bw = std::max((std::max(card.width - 44.0, 0.0) - 10.0) / 2.0, 0.0);
    return CssRect{card.x + 22.0, card.y + std::max(card.height - 70.0, 0.0), bw, std::min(card.height, 48.0)};
}

// Built from stayRect() so that both answers keep the same size and row; for a Stay box at x = 482
// this one starts at 645.
CssRect CatalogReturnControl::exitRect(const dom_core::ViewportState& viewport) {
    CssRect r = stayRect(viewport);
    r.x += r.width + 10.0;
    return r;
}

// Tells the guest about the space the button takes, either as a region of its own or as a taller
// top inset. Without other insets the second way gives 0 + 4 + 48 = 52. An empty hit area takes no
// space, so the viewport is passed on unchanged.
dom_core::ViewportState CatalogReturnControl::guestViewport(const dom_core::ViewportState& viewport,
                                                            bool shellUiRegions) {
    dom_core::ViewportState guest = viewport;
    const CssRect hit = hitRect(viewport);
    if (hit.width > 0.0 && hit.height > 0.0) {
        if (shellUiRegions) {
            guest.shellUiRegions.push_back(dom_core::ShellUiRegion{hit.x, hit.y, hit.width, hit.height});
        } else {
            guest.safeAreaInsets.top = viewport.safeAreaInsets.top + 4.0 + hit.height;
        }
    }
    return guest;
}

bool CatalogReturnControl::hitTest(double x, double y, const dom_core::ViewportState& viewport,
                                   bool pointerLocked) const {
    // The dialog and the progress screen are modal, so any point in the viewport belongs to the
    // shell, pointer lock or not.
    if (confirmationOpen_ || exitProgress_) {
        return inside(wholeViewport(viewport), x, y);
    }
    return closeVisible() && !pointerLocked && inside(hitRect(viewport), x, y);
}

void CatalogReturnControl::setCloseVisible(bool visible) {
    if (closeVisible_ != visible) {
        closeVisible_ = visible;
        ++revision_;
    }
}

void CatalogReturnControl::setPointerLockActive(bool active) {
    // Taking the lock abandons a press in progress, since its release could otherwise still open
    // or answer the dialog. That alone is a change worth a revision, even if the lock was already
    // active.
    const bool cleared = active && pressed_;
    if (cleared) {
        clearPress();
    }
    if (cleared || pointerLockActive_ != active) {
        pointerLockActive_ = active;
        ++revision_;
    }
}

bool CatalogReturnControl::openConfirmation() {
    if (pointerLockActive_ || confirmationOpen_) {
        return false;
    }
    clearPress();
    confirmationOpen_ = true;
    // A gamepad button held from play must come up first, or it would answer the dialog the moment
    // it opens.
    gate_.disarm();
    ++revision_;
    return true;
}

// Leaves any press alone, so a caller that may have one in progress clears it first.
void CatalogReturnControl::closeConfirmation() {
    confirmationOpen_ = false;
    ++revision_;
}

// Returns true for the call that starts the progress state and false while it lasts. Every other
// interaction state is dropped here because step() consumes all events from now on; reset() ends
// it.
bool CatalogReturnControl::beginExitProgress() {
    if (exitProgress_) {
        return false;
    }
    clearPress();
    gate_.disarm();
    ++revision_;
    awaitingRelease_ = false;
    confirmationOpen_ = false;
    pointerLockActive_ = false;
    exitProgress_ = true;
    return true;
}

void CatalogReturnControl::reset() {
    gate_.disarm();
    awaitingRelease_ = false;
    // The revision moves only if something on display goes away. The close button's visibility and
    // the pointer lock are not touched.
    if (pressed_ || confirmationOpen_ || exitProgress_) {
        clearPress();
        confirmationOpen_ = false;
        exitProgress_ = false;
        ++revision_;
    }
}

// Updates the prompt without passing the record through the gate, so it can neither arm a button
// nor answer the dialog.
void CatalogReturnControl::observeController(const os::StandardGamepadRecord& record) {
    if (prompts_.observe(record)) {
        refreshPrompt();
        ++revision_;
    }
}

CatalogReturnControl::Target CatalogReturnControl::dialogTarget(const dom_core::ViewportState& viewport, double x,
                                                                double y) {
    // A point on the card's text or on the backdrop gives nothing, which confirmationStep() treats
    // as a target in its own right.
    if (inside(exitRect(viewport), x, y)) return exitGame;
    if (inside(stayRect(viewport), x, y)) return stay;
    return nothing;
}

// Several paths in step() change state without touching revision_. This takes a copy beforehand,
// compares afterwards and adds one bump if step() made none, so a caller watching the number
// doesn't miss a change.
std::uint8_t CatalogReturnControl::route(const os::InputEvent& event, const dom_core::ViewportState& viewport) {
    const bool wasPressed = pressed_;
    const Source source = pressSource_;
    const std::int32_t pointer = pressPointer_;
    const Target target = pressTarget_;
    const bool wasOpen = confirmationOpen_;
    const bool gateEmpty = gate_.empty();
    const std::uint64_t revision = revision_;
    const std::uint8_t result = step(event, viewport);
    // step() feeds the prompt source but leaves prompted_ alone, so this still holds the value
    // from before the event.
    const std::optional<ControllerProfile> before = prompted_;
    refreshPrompt();
    if (revision_ == revision) {
        // Source, pointer and target are compared only if a press was already there; a new press
        // shows up as a change of pressed_.
        const bool pressChanged =
            wasPressed && (!pressed_ || source != pressSource_ || pointer != pressPointer_ || target != pressTarget_);
        if (pressChanged || wasPressed != pressed_ || wasOpen != confirmationOpen_ || gateEmpty != gate_.empty() ||
            before != prompted_) {
            ++revision_;
        }
    }
    return result;
}

std::uint8_t CatalogReturnControl::step(const os::InputEvent& event, const dom_core::ViewportState& viewport) {
    // Tested first, so even focus and gamepad events end here while the exit runs.
    if (exitProgress_) {
        return 1;
    }
    if (const auto* focus = std::get_if<os::InputFocusEvent>(&event)) {
        // Gaining focus disarms as well as losing it: a button pressed elsewhere and still held
        // must not act here.
        gate_.disarm();
        if (!focus->focused) {
            awaitingRelease_ = false;
            // Losing focus cancels the question rather than answering it, and the event itself is
            // still reported as not taken.
            if (pressed_) {
                clearPress();
                confirmationOpen_ = false;
                ++revision_;
            } else if (confirmationOpen_) {
                closeConfirmation();
            }
        }
        return 0;
    }
    if (const auto* pad = std::get_if<os::StandardGamepadRecord>(&event)) {
        // The gate sees each record before any early return below, so its view of what is held
        // stays current even while the dialog is closed.
        const unsigned pressed = gate_.observe(*pad, kWatchedButtons);
        (void)prompts_.observe(*pad);
        const StandardGamepadButtonGate::Identity identity = StandardGamepadButtonGate::identityOf(*pad);
        // After the east button closed the dialog, gamepad records are consumed until that gamepad
        // lets go. Otherwise the same held button would reach the game. The record that ends the
        // wait is consumed too.
        if (awaitingRelease_) {
            if (identity == awaited_) {
                if (!pad->connected || pad->kind == os::StandardGamepadRecordKind::Disconnected) {
                    awaitingRelease_ = false;
                } else if (pad->kind == os::StandardGamepadRecordKind::Snapshot) {
                    bool held = false;
                    // The same four buttons as the bits of 0x303: 0, 1, 8 and 9.
                    for (const std::size_t b : {0u, 1u, 8u, 9u}) {
                        held = held || pad->buttons[b].pressed;
                    }
                    awaitingRelease_ = held;
                }
            } else if (identity.slot == awaited_.slot && pad->connected &&
                       pad->kind != os::StandardGamepadRecordKind::Disconnected) {
                awaitingRelease_ = false;
            }
            return 1;
        }
        if (!confirmationOpen_) {
            return 0;
        }
        // East is tested before south, so with both down (0x3) the player stays in the game.
        if ((pressed & 0x2u) != 0) {
            confirmationOpen_ = false;
            clearPress();
            awaitingRelease_ = true;
            awaited_ = identity;
            gate_.disarm();
            return 1;
        }
        // No release is awaited here, as the caller is told to leave the game. route() notices
        // that the dialog flag fell and sees to the revision.
        if ((pressed & 0x1u) != 0) {
            clearPress();
            confirmationOpen_ = false;
            gate_.disarm();
            return 3;
        }
        return 1;
    }
    // Tested before the pointer lock, so an open dialog can still be answered if the lock becomes
    // active.
    if (confirmationOpen_) {
        return confirmationStep(event, viewport);
    }
    if (pointerLockActive_ || !closeVisible()) {
        return 0;
    }
    return buttonStep(event, viewport);
}

// Consumes whatever it is given, including mouse moves and other keys, so nothing leaks to the
// game behind the dialog. Returns 3 for Exit and 1 for all else.
std::uint8_t CatalogReturnControl::confirmationStep(const os::InputEvent& event,
                                                    const dom_core::ViewportState& viewport) {
    if (const auto* key = std::get_if<os::KeyboardEvent>(&event)) {
        // Enter closes the dialog like Escape: a held Enter must never leave the game.
        if (keyPress(*key) && (key->keyCode == os::KeyCode::Escape || key->keyCode == os::KeyCode::Enter)) {
            gate_.disarm();
            awaitingRelease_ = false;
            clearPress();
            closeConfirmation();
        }
        return 1;
    }
    if (const auto* mouse = std::get_if<os::MouseButtonEvent>(&event)) {
        if (mouse->button != os::MouseButton::Left) {
            return 1;
        }
        const Target under = dialogTarget(viewport, mouse->x, mouse->y);
        // The target is recorded even when it is nothing. A press belongs to the source that began
        // it, and events from another source are consumed without effect until it ends.
        if (!pressed_) {
            if (mouse->state == os::kMouseButtonPressed) {
                pressed_ = true;
                pressSource_ = Source::mouse;
                pressPointer_ = 0;
                pressTarget_ = under;
            }
        } else if (pressSource_ == Source::mouse && mouse->state == os::kMouseButtonReleased) {
            // The target is still read below, so clearing the press must leave pressTarget_ as it
            // is.
            clearPress();
            if (under == exitGame && pressTarget_ == exitGame) {
                confirmationOpen_ = false;
                return 3;
            }
            // Press and release must agree. Stay to Stay closes the dialog, and so does nothing to
            // nothing, a click beside the answers; sliding from Exit to Stay leaves it open.
            if (under == pressTarget_) {
                closeConfirmation();
            }
        }
        return 1;
    }
    if (const auto* p = std::get_if<os::PointerButtonEvent>(&event)) {
        if (p->button != os::MouseButton::Left) {
            return 1;
        }
        const Target under = dialogTarget(viewport, p->x, p->y);
        if (!pressed_) {
            if (p->state == os::kPointerButtonPressed) {
                pressed_ = true;
                pressSource_ = Source::pointer;
                pressPointer_ = p->pointerId;
                pressTarget_ = under;
            }
        } else if (pressSource_ == Source::pointer && pressPointer_ == p->pointerId) {
            // A cancelled pointer gives no answer: the dialog stays open and a new press may
            // begin.
            if (p->state == os::kPointerButtonCancelled) {
                clearPress();
            } else if (p->state == os::kPointerButtonReleased) {
                clearPress();
                if (under == pressTarget_) {
                    if (under == exitGame) {
                        confirmationOpen_ = false;
                        return 3;
                    }
                    closeConfirmation();
                }
            }
        }
        return 1;
    }
    return 1;
}

// Takes a press that begins inside the hit area and follows it to its end. Events that don't
// belong to such a press return 0.
std::uint8_t CatalogReturnControl::buttonStep(const os::InputEvent& event, const dom_core::ViewportState& viewport) {
    const CssRect hit = hitRect(viewport);
    // Plain hovering is left alone; moves are consumed only during a mouse press that the button
    // holds.
    if (std::holds_alternative<os::MouseMoveEvent>(event)) {
        return pressed_ && pressSource_ == Source::mouse ? 1 : 0;
    }
    if (const auto* move = std::get_if<os::PointerMoveEvent>(&event)) {
        return pressed_ && pressSource_ == Source::pointer && pressPointer_ == move->pointerId ? 1 : 0;
    }
    if (const auto* mouse = std::get_if<os::MouseButtonEvent>(&event)) {
        if (mouse->button != os::MouseButton::Left || (pressed_ && pressSource_ == Source::pointer)) {
            return 0;
        }
        if (!pressed_) {
            if (mouse->state == os::kMouseButtonPressed && inside(hit, mouse->x, mouse->y)) {
                pressed_ = true;
                pressSource_ = Source::mouse;
                pressPointer_ = 0;
                pressTarget_ = closeButton;
                return 1;
            }
            return 0;
        }
        // A release outside abandons the press but is still consumed, since the matching press was
        // consumed too.
        if (mouse->state == os::kMouseButtonReleased) {
            clearPress();
            if (inside(hit, mouse->x, mouse->y)) {
                confirmationOpen_ = true;
                gate_.disarm();
                ++revision_;
                return 2;
            }
        }
        return 1;
    }
    if (const auto* p = std::get_if<os::PointerButtonEvent>(&event)) {
        if (p->button != os::MouseButton::Left) {
            return 0;
        }
        if (!pressed_) {
            if (p->state == os::kPointerButtonPressed && inside(hit, p->x, p->y)) {
                pressed_ = true;
                pressSource_ = Source::pointer;
                pressPointer_ = p->pointerId;
                pressTarget_ = closeButton;
                return 1;
            }
            return 0;
        }
        // A second finger, or the mouse holding the press, makes this pointer's event none of the
        // button's business.
        if (pressSource_ != Source::pointer || pressPointer_ != p->pointerId) {
            return 0;
        }
        if (p->state == os::kPointerButtonCancelled) {
            clearPress();
            return 1;
        }
        if (p->state == os::kPointerButtonReleased) {
            clearPress();
            if (inside(hit, p->x, p->y)) {
                confirmationOpen_ = true;
                gate_.disarm();
                ++revision_;
                return 2;
            }
        }
        return 1;
    }
    return 0;
}

// Fills in the rectangles that can be activated at the moment: both answers, the close button, or
// none during the exit, under pointer lock or with the button hidden.
CatalogReturnAccessibilitySnapshot
CatalogReturnControl::accessibilitySnapshot(const dom_core::ViewportState& viewport) const {
    CatalogReturnAccessibilitySnapshot snapshot;
    if (exitProgress_) {
        return snapshot;
    }
    if (confirmationOpen_) {
        snapshot.stay = stayRect(viewport);
        snapshot.exit = exitRect(viewport);
    } else if (!pointerLockActive_ && closeVisible()) {
        snapshot.close = hitRect(viewport);
    }
    return snapshot;
}

// Uses the same result codes as route() but runs outside it, so each path that changes state moves
// the revision itself. Stay and Exit need an open dialog, and Close needs a closed one.
std::uint8_t CatalogReturnControl::activateAccessibility(CatalogReturnAccessibilityAction action) {
    if (exitProgress_) {
        return 1;
    }
    if (action == catalog_return_action::Stay || action == catalog_return_action::Exit) {
        if (!confirmationOpen_) {
            return 0;
        }
        clearPress();
        closeConfirmation();
        return action == catalog_return_action::Stay ? 1 : 3;
    }
    if (action != catalog_return_action::Close || !closeVisible() || pointerLockActive_ || confirmationOpen_) {
        return 0;
    }
    clearPress();
    confirmationOpen_ = true;
    gate_.disarm();
    ++revision_;
    return 2;
}

// A button's label, after the prompt of its gamepad button when a controller is prompted and the
// button has room for it.
void CatalogReturnControl::drawAnswer(game_host::ShellFragment& fragment, const CssRect& box, ControllerAction action,
                                      CssColor ink, const char* text, double weight) const {
    // For a box 153 wide at x = 482 the text starts at 496 without a prompt. With one, the glyph
    // takes 496 to 516 and the text starts at 524 with a width of 97.
    double start = box.x + 14.0;
    if (const std::optional<ControllerProfile> controller = promptedController();
        controller && box.height >= 20.0 && box.width >= 56.0) {
        painter_->append(fragment, CssRect{box.x + 14.0, box.y + (box.height - 20.0) / 2.0, 20.0, 20.0}, action,
                         *controller, dom_core::ViewportState{}, ink);
        start = box.x + 42.0;
    }
    pushText(fragment, CssRect{start, box.y + 14.0, std::max(box.x + box.width - 14.0 - start, 0.0), 20.0}, text, ink,
             13.5, 20.0, weight, 0);
}

// Draws one state and returns, with the exit progress ahead of the dialog and the dialog ahead of
// the button, the same precedence step() uses.
void CatalogReturnControl::appendTo(game_host::ShellFragment& fragment, const dom_core::ViewportState& viewport) const {
    const double W = viewport.width, H = viewport.height;
    if (exitProgress_) {
        pushSolid(fragment, wholeViewport(viewport), Scrim, 0.0);
        // 17 characters at 0.6 of the 17-pixel size.
        pushText(fragment, CssRect{std::max((W - 173.4) / 2.0, 0.0), std::max((H - 24.0) / 2.0, 0.0), std::min(W, 173.4), 24.0},
                 "Exiting the game\u2026", Ink, 17.0, 24.0, 600.0, 0);
        return;
    }
    if (confirmationOpen_) {
        pushSolid(fragment, wholeViewport(viewport), Scrim, 0.0);
        const CssRect card = modalRect(viewport);
        pushSolid(fragment, card, RaisedHigh, 12.0);
        pushBorder(fragment, card, Line, 12.0);
        const double inner = std::max(card.width - 44.0, 0.0);
        pushText(fragment, CssRect{card.x + 22.0, card.y + 22.0, inner, 22.0}, "Exit game?", Ink, 17.0, 22.0, 700.0, 0);
        pushText(fragment, CssRect{card.x + 22.0, card.y + 56.0, inner, 40.0}, "Your current game session will end.",
                 InkMuted, 13.5, 20.0, 400.0, 0);
        // "Stay" is what Enter and Escape answer, so it is the filled answer: the emphasis shows
        // what the key will do.
        const bool pressing = pressed_;
        const CssRect stayBox = stayRect(viewport);
        pushSolid(fragment, stayBox, Accent, 9.0);
        // Stay is filled with Accent, so its border blends in until pressed. Exit works the other
        // way round and turns to Accent when pressed.
        pushBorder(fragment, stayBox, pressing && pressTarget_ == stay ? LineStrong : Accent, 9.0);
        drawAnswer(fragment, stayBox, ControllerAction::back, OnAccent, "Stay", 700.0);
        const CssRect exitBox = exitRect(viewport);
        pushSolid(fragment, exitBox, Control, 9.0);
        pushBorder(fragment, exitBox, pressing && pressTarget_ == exitGame ? Accent : LineStrong, 9.0);
        drawAnswer(fragment, exitBox, ControllerAction::confirm, Ink, "Exit game", 400.0);
        return;
    }
    if (!closeVisible()) {
        return;
    }
    const CssRect visual = visualRect(viewport);
    const double s = visual.width;
    // A viewport with no room for the button yields a side of zero, and nothing is drawn.
    if (s <= 0.0) {
        return;
    }
    // Under pointer lock the button stays visible but dimmed, matching buttonStep(), which isn't
    // reached then.
    const bool locked = pointerLockActive_;
    pushSolid(fragment, visual, locked ? RaisedLocked : (pressed_ && pressTarget_ == closeButton ? RaisedHigh : Raised), 9.0);
    pushBorder(fragment, visual, locked ? LineLocked : LineStrong, 9.0);
    pushText(fragment, CssRect{visual.x + (s - 18.0) / 2.0 + 1.5, visual.y + (s - 26.0) / 2.0, 18.0, 26.0}, "\u00d7",
             locked ? InkLocked : Ink, 24.0, 26.0, 400.0, 0);
}

} // namespace tovarin::player_core
