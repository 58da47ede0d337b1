/*
 * Merges the window layer's gamepad records with Steam Input's controllers into one set of slots,
 * and supplies button labels and pictures for those controllers. SteamGamepads::update keeps the
 * state of each slot between calls and reports the differences as connect, snapshot and disconnect
 * records. SteamButtonGlyphs::publish takes a slot map keyed by controller handle and swaps in new
 * glyph sets under a lock for readers. SteamControllerGlyphImages decodes pictures for the confirm
 * and back actions on demand and caches them per bindings list.
 */
#include "tovarin/player_core/SteamGamepads.h"

#include "tovarin/image_loader/ImageLoader.h"

#include "os/GamepadFamilies.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

namespace tovarin::player_core {
namespace {

using Record = os::StandardGamepadRecord;

// The slot is not compared, so callers look a record up by slot first and then ask whether its
// occupant is still the same.
bool sameDevice(const Record& a, const Record& b) { return a.id == b.id && a.deviceId == b.deviceId; }

bool live(const Record& record) {
    return record.connected && record.kind != os::StandardGamepadRecordKind::Disconnected;
}

// Neutral input only; the record keeps its identity and connection state.
void blank(Record& record) {
    record.axes.fill(0.0);
    record.buttons.fill(os::StandardGamepadButton{});
}

Record steamInputRecord(const steamworks::InputController& controller, std::uint32_t slot) {
    Record record;
    record.kind = os::StandardGamepadRecordKind::Snapshot;
    // The complement puts these ids at the top of the 64-bit range: slot 0 gives
    // 0xFFFFFFFFFFFFFFFF, slot 1 one less. Because the id follows the slot, a controller that
    // changes slot counts as another device in sameDevice.
    record.deviceId = ~std::uint64_t{slot};
    record.id = "Steam Input " + std::to_string(controller.handle);
    record.index = slot;
    record.connected = true;
    // Placeholders; update stamps both timestamp fields before a record is returned.
    record.timestamp = 0.0;
    record.timestampSource = 0;
    for (std::size_t a = 0; a < record.axes.size(); ++a) {
        record.axes[a] = double(controller.axes[a]);
    }
    for (std::size_t b = 0; b < record.buttons.size(); ++b) {
        const float value = controller.buttons[b];
        // Strict comparisons on the float: NaN is neither pressed nor touched.
        record.buttons[b] = os::StandardGamepadButton{double(value), value > 0.5f, value > 0.0f};
    }
    record.steamHandle = controller.handle;
    return record;
}

} // namespace

// Returns the disconnects first, then for each slot in ascending order an optional connect, the
// earlier snapshots of this call and the latest state. Source records are changes and may be
// absent for a slot that is still connected, while `controllers` is the full current list: a
// handle missing from it is gone.
std::vector<Record> SteamGamepads::update(const std::vector<Record>& sourceRecords,
                                          const std::vector<steamworks::InputController>& controllers, double nowMs,
                                          bool sessionChanged, bool windowFocused) {
    std::map<std::uint32_t, std::vector<Record>> snapshots;
    for (const Record& record : sourceRecords) {
        if (live(record)) {
            // A live record of another kind still updates the slot's stored state but adds no
            // snapshot to replay.
            if (record.kind == os::StandardGamepadRecordKind::Snapshot) {
                snapshots[record.index].push_back(record);
            }
            sourceBySlot_[record.index] = record;
        } else {
            const auto stored = sourceBySlot_.find(record.index);
            // A disconnect for a device that has already been replaced in this slot must not
            // remove its successor.
            if (stored != sourceBySlot_.end() && sameDevice(stored->second, record)) {
                sourceBySlot_.erase(stored);
            }
            snapshots.erase(record.index);
        }
    }
    // The last snapshot of each slot is what `sourceBySlot_` holds; the lists keep the earlier ones.
    for (auto& [slot, list] : snapshots) {
        if (!list.empty()) list.pop_back();
    }

    std::set<std::uint64_t> handles;
    for (const steamworks::InputController& controller : controllers) {
        handles.insert(controller.handle);
    }
    // A controller that left gives up its slot; if it comes back it is placed like a new one.
    std::erase_if(controllerSlots_, [&](const auto& entry) { return !handles.contains(entry.first); });

    std::map<std::uint32_t, Record> merged;
    std::set<std::uint32_t> windowSlots;
    for (const auto& [slot, record] : sourceBySlot_) {
        // The window layer's twin of a listed Steam Input controller is not published.
        if (record.steamHandle != 0 && handles.contains(record.steamHandle)) continue;
        merged.emplace(slot, record);
        windowSlots.insert(slot);
    }
    std::set<std::uint32_t> used = windowSlots;
    // Slots held by known controllers are reserved before any is assigned, so a newcomer listed
    // first cannot take one of them.
    for (const auto& [handle, slot] : controllerSlots_) {
        used.insert(slot);
    }
    for (const steamworks::InputController& controller : controllers) {
        std::uint32_t slot = 0;
        const auto known = controllerSlots_.find(controller.handle);
        // A window record takes precedence over a remembered slot. If a controller held slot 0 and
        // a window gamepad now occupies it, the controller moves to the lowest unused slot, say 1,
        // and keeps that from then on.
        if (known != controllerSlots_.end() && !windowSlots.contains(known->second)) {
            slot = known->second;
        } else {
            while (used.contains(slot)) ++slot;
            controllerSlots_[controller.handle] = slot;
        }
        used.insert(slot);
        merged[slot] = steamInputRecord(controller, slot);
    }

    std::vector<Record> result;
    for (const auto& [slot, published] : publishedBySlot_) {
        const auto now = merged.find(slot);
        // Covers both an emptied slot and one whose occupant changed. In the second case the old
        // device's disconnect comes before the new one's connect, since this loop runs first.
        if (now == merged.end() || !sameDevice(now->second, published)) {
            Record gone = published;
            gone.kind = os::StandardGamepadRecordKind::Disconnected;
            gone.connected = false;
            gone.timestamp = nowMs;
            blank(gone);
            result.push_back(std::move(gone));
        }
    }
    for (auto& [slot, record] : merged) {
        record.kind = os::StandardGamepadRecordKind::Snapshot;
        record.timestampSource = 1;
        record.timestamp = nowMs;
        // Without focus the gamepad stays connected but reads as neutral, so a button held while
        // focus is lost does not stay pressed.
        if (!windowFocused) blank(record);
        const auto published = publishedBySlot_.find(slot);
        // A changed session has seen no connects, so every occupied slot is announced again.
        if (sessionChanged || published == publishedBySlot_.end() || !sameDevice(published->second, record)) {
            Record connected = record;
            connected.kind = os::StandardGamepadRecordKind::Connected;
            result.push_back(std::move(connected));
        }
        if (windowFocused) {
            if (const auto earlier = snapshots.find(slot); earlier != snapshots.end()) {
                // Replays the intermediate states so that a press and release within one call is
                // not lost. With three snapshots for a slot, the first two go out here and the
                // third follows as the merged record. Snapshots of a device that no longer holds
                // the slot are skipped.
                for (Record& snapshot : earlier->second) {
                    if (!sameDevice(snapshot, record)) continue;
                    snapshot.timestampSource = 1;
                    snapshot.timestamp = nowMs;
                    result.push_back(std::move(snapshot));
                }
            }
        }
        result.push_back(record);
    }
    publishedBySlot_ = std::move(merged);
    return result;
}

namespace {

// Indexed by the controller's type; publish uses an empty family for a type past the end.
constexpr std::array<std::string_view, 6> kFamilies = {"", "xbox", "playstation", "nintendo", "deck", "generic"};

} // namespace

// Rebuilds the glyph sets when a slot, handle, type, bindings list or glyph list differs from the
// last call. Controllers without a slot, or with neither bindings nor glyphs, are left out, and a
// null snapshot publishes an empty set.
void SteamButtonGlyphs::publish(steamworks::InputSnapshot controllers, const SteamControllerSlots& slots) {
    std::vector<Published> next;
    if (controllers) {
        for (const steamworks::InputController& controller : *controllers) {
            const auto slot = slots.find(controller.handle);
            if (slot == slots.end() || (!controller.bindings && !controller.glyphs)) continue;
            // The lists are compared by address, not content. controllers_ holds on to the
            // snapshot these addresses came from, so a new list cannot reuse an address that
            // published_ still refers to.
            next.push_back(Published{slot->second, controller.handle, controller.type, controller.bindings.get(),
                                     controller.glyphs.get()});
        }
    }
    // Sorted so that the same controllers listed in another order do not count as a change.
    std::sort(next.begin(), next.end(), [](const Published& a, const Published& b) { return a.slot < b.slot; });
    // Every frame publishes; only a real change builds new glyph sets.
    if (next == published_) return;
    std::map<unsigned, std::shared_ptr<const game_host::ButtonGlyphs>> sets;
    for (const Published& record : next) {
        // Always finds a match, because each record in `next` was made from this same snapshot.
        const auto controller = std::find_if(controllers->begin(), controllers->end(), [&](const auto& c) {
            return c.handle == record.handle;
        });
        auto set = std::make_shared<game_host::ButtonGlyphs>();
        set->family = std::string(controller->type < kFamilies.size() ? kFamilies[controller->type] : "");
        if (controller->bindings) {
            const std::vector<steamworks::InputActionBinding>& bindings = *controller->bindings;
            for (std::size_t i = 0; i < std::min<std::size_t>(bindings.size(), 17); ++i) {
                // Unbound entries stay empty, but the position is kept: the index in the bindings
                // is the button index.
                if (bindings[i].bound) set->buttons[i] = game_host::ButtonGlyph{bindings[i].label, bindings[i].image};
            }
        }
        if (controller->glyphs) {
            for (const auto& [key, image] : *controller->glyphs) {
                for (const auto& named : os::kStandardGamepadControlLabels) {
                    if (key == named.controlId) set->controls[key] = game_host::ButtonGlyph{std::string(named.label), image};
                }
            }
        }
        sets[record.slot] = std::move(set);
    }
    published_ = std::move(next);
    {
        // The sets are built before the lock is taken, so readers wait only for the swap.
        const std::lock_guard lock(mutex_);
        glyphs_ = std::move(sets);
        controllers_ = std::move(controllers);
    }
    // Raised after the swap: a reader that sees the new revision finds the new sets.
    ++revision_;
}

// The shared pointer keeps a set usable after a later publish replaces it. Null means the slot has
// no glyphs.
std::shared_ptr<const game_host::ButtonGlyphs> SteamButtonGlyphs::glyphs(unsigned slot) const {
    const std::lock_guard lock(mutex_);
    const auto found = glyphs_.find(slot);
    return found == glyphs_.end() ? nullptr : found->second;
}

std::shared_ptr<const image_loader::DecodedImage>
SteamControllerGlyphImages::image(const std::vector<steamworks::InputController>& controllers, std::uint64_t steamHandle,
                                  ControllerAction action) {
    // Only these two actions have a place in an entry's arrays: confirm at 0, back at 1.
    if (action != ControllerAction::confirm && action != ControllerAction::back) return nullptr;
    const std::size_t index = action == ControllerAction::confirm ? 0 : 1;
    const auto controller = std::find_if(controllers.begin(), controllers.end(),
                                         [&](const auto& c) { return c.handle == steamHandle; });
    if (controller == controllers.end() || !controller->bindings) return nullptr;
    // Entries do not keep their bindings list alive. Those whose list is gone are dropped first,
    // which also makes room before the size limit is tested.
    std::erase_if(entries_, [](const Entry& e) { return e.source.expired(); });
    auto entry = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& e) { return e.source.lock() == controller->bindings; });
    if (entry == entries_.end()) {
        // At the limit the entry added longest ago goes, however recently it was used.
        if (entries_.size() >= kEntries) entries_.erase(entries_.begin());
        entries_.push_back(Entry{controller->bindings, {}, {}});
        entry = entries_.end() - 1;
    }
    if (!entry->resolved[index]) {
        // Looked for once per bindings list: a missing picture stays missing.
        entry->resolved[index] = true;
        const std::string_view name = steamworks::InputButtonActions[index];
        for (const steamworks::InputActionBinding& binding : *controller->bindings) {
            if (binding.action == name) {
                entry->images[index] = decodePngDataUrl(binding.image);
                break;
            }
        }
    }
    return entry->images[index];
}

// Accepts only a base64 PNG data URL with full padding. Another prefix, an empty payload, a length
// that is not a multiple of 4, a stray character or a failed decode gives null.
std::shared_ptr<const image_loader::DecodedImage> decodePngDataUrl(std::string_view url) {
    constexpr std::string_view kPrefix = "data:image/png;base64,";
    if (url.size() < kPrefix.size() || !url.starts_with(kPrefix)) return nullptr;
    const std::string_view payload = url.substr(kPrefix.size());
    if (payload.empty() || payload.size() % 4 != 0) return nullptr;
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<std::byte> bytes;
    bytes.reserve(payload.size() / 4 * 3);
    for (std::size_t at = 0; at < payload.size(); at += 4) {
        const bool last = at + 4 == payload.size();
        const std::string_view group = payload.substr(at, 4);
        int padding = 0;
        // Padding is recognised only at the end of the last group; an '=' anywhere else reaches
        // value(), gives -1 and refuses the text.
        if (last && group[3] == '=') padding = group[2] == '=' ? 2 : 1;
        std::uint32_t word = 0;
        for (int k = 0; k < 4 - padding; ++k) {
            const int v = value(group[std::size_t(k)]);
            if (v < 0) return nullptr;
            // Packs four 6-bit values into 24 bits, the first on top. For "TQ==", T is 19 and Q is
            // 16, so the top byte is 19 * 4 + 16 / 16 = 77, and with padding 2 only that byte is
            // kept.
            word |= std::uint32_t(v) << (18 - 6 * k);
        }
        bytes.push_back(std::byte(word >> 16));
        if (padding < 2) bytes.push_back(std::byte((word >> 8) & 0xFF));
        if (padding < 1) bytes.push_back(std::byte(word & 0xFF));
    }
    auto decoded = image_loader::decodeImage(bytes);
    // Callers can rely on 8-bit RGBA pixels and a non-empty picture.
    if (!decoded || decoded->format != image_loader::DecodedPixelFormat::Rgba8Unorm || decoded->width == 0 || decoded->height == 0) return nullptr;
    return std::make_shared<const image_loader::DecodedImage>(std::move(*decoded));
}

} // namespace tovarin::player_core
