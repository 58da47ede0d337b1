#include "os/SdlStandardGamepadSource.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace os {

namespace {

using Kind = StandardGamepadRecordKind;

// Slot numbers are 32-bit and the largest value is never handed out, so that a slot count always
// fits the same type.
constexpr std::size_t kMaxSlotCount = 4'294'967'295u;

// One fixed buffer of events per batch; the drain is bounded so that a flood of joystick events
// cannot stall a frame (the rest stays queued for the next poll).
constexpr int kEventBatchSize = 64;
constexpr int kMaxEventBatches = 8;
constexpr Uint32 kLastJoystickEventType = 0x6FF; // joystick and gamepad events share 0x600 to 0x6FF

constexpr std::string_view kUnnamedGamepad = "SDL Standard Gamepad";

struct DigitalButton {
    SDL_GamepadButton sdlButton;
    std::size_t standardIndex;
};

// The SDL buttons that are read, with their standard-mapping index; the triggers (6, 7) are axes.
constexpr std::array<DigitalButton, 15> DigitalButtons{{
    {SDL_GAMEPAD_BUTTON_SOUTH, 0},
    {SDL_GAMEPAD_BUTTON_EAST, 1},
    {SDL_GAMEPAD_BUTTON_WEST, 2},
    {SDL_GAMEPAD_BUTTON_NORTH, 3},
    {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, 4},
    {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, 5},
    {SDL_GAMEPAD_BUTTON_BACK, 8},
    {SDL_GAMEPAD_BUTTON_START, 9},
    {SDL_GAMEPAD_BUTTON_LEFT_STICK, 10},
    {SDL_GAMEPAD_BUTTON_RIGHT_STICK, 11},
    {SDL_GAMEPAD_BUTTON_DPAD_UP, 12},
    {SDL_GAMEPAD_BUTTON_DPAD_DOWN, 13},
    {SDL_GAMEPAD_BUTTON_DPAD_LEFT, 14},
    {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, 15},
    {SDL_GAMEPAD_BUTTON_GUIDE, 16},
}};

constexpr std::array<SDL_GamepadButton, kStandardGamepadFaceButtonCount> kFaceButtons{
    SDL_GAMEPAD_BUTTON_SOUTH, SDL_GAMEPAD_BUTTON_EAST, SDL_GAMEPAD_BUTTON_WEST, SDL_GAMEPAD_BUTTON_NORTH};

constexpr std::array<SDL_GamepadAxis, kStandardGamepadAxisCount> kStickAxes{
    SDL_GAMEPAD_AXIS_LEFTX, SDL_GAMEPAD_AXIS_LEFTY, SDL_GAMEPAD_AXIS_RIGHTX, SDL_GAMEPAD_AXIS_RIGHTY};

// Touchpad, paddles and misc buttons have no standard index.
std::optional<std::size_t> standardIndexOf(int sdlButton) {
    for (const auto& entry : DigitalButtons) {
        if (entry.sdlButton == sdlButton) return entry.standardIndex;
    }
    return std::nullopt;
}

void requireValidTime(double now) {
    if (!std::isfinite(now) || now < 0.0) {
        throw std::invalid_argument("SDL gamepad timestamp must be finite and non-negative");
    }
}

[[noreturn]] void throwNotMonotonic() {
    throw std::invalid_argument("SDL gamepad timestamps must be monotonic per slot");
}

std::string sdlErrorText() {
    const char* text = SDL_GetError();
    return text ? std::string(text) : std::string();
}

// Asymmetric divisors map the full signed 16-bit range onto [-1, 1] exactly.
double axisValue(Sint16 raw) {
    return raw < 0 ? static_cast<double>(raw) / 32768.0 : static_cast<double>(raw) / 32767.0;
}

std::string_view faceLabelToken(SDL_GamepadButtonLabel label) {
    switch (label) {
    case SDL_GAMEPAD_BUTTON_LABEL_A: return "a";
    case SDL_GAMEPAD_BUTTON_LABEL_B: return "b";
    case SDL_GAMEPAD_BUTTON_LABEL_X: return "x";
    case SDL_GAMEPAD_BUTTON_LABEL_Y: return "y";
    case SDL_GAMEPAD_BUTTON_LABEL_CROSS: return "cross";
    case SDL_GAMEPAD_BUTTON_LABEL_CIRCLE: return "circle";
    case SDL_GAMEPAD_BUTTON_LABEL_SQUARE: return "square";
    case SDL_GAMEPAD_BUTTON_LABEL_TRIANGLE: return "triangle";
    default: return {};
    }
}

StandardGamepadButton digitalButton(bool down) {
    return down ? StandardGamepadButton{1.0, true, true} : StandardGamepadButton{};
}

StandardGamepadButton triggerButton(Sint16 raw) {
    const double value = std::clamp(axisValue(raw), 0.0, 1.0);
    return StandardGamepadButton{value, value > 0.5, value > 0.0};
}

void clearInput(StandardGamepadRecord& record) {
    record.axes.fill(0.0);
    record.buttons.fill(StandardGamepadButton{});
}

} // namespace

struct SdlStandardGamepadSource::Impl {
    struct Slot {
        SDL_Gamepad* gamepad = nullptr; // open exactly while the slot is occupied
        std::uint64_t deviceId = 0;     // the SDL joystick instance id
        StandardGamepadRecord lastRecord; // empty `id` until the first sample

        bool occupied() const noexcept { return gamepad != nullptr; }
    };

    // A button press or release taken off SDL's queue during one poll.
    struct ButtonEdge {
        SDL_JoystickID instanceId = 0;
        int button = 0; // SDL gamepad button number
        bool down = false;
    };

    bool subsystemStarted = false;
    std::vector<Slot> slots; // indexed by slot number; never shrinks

    std::array<SDL_Event, kEventBatchSize> eventBuffer{};
    std::vector<ButtonEdge> edges; // reused from poll to poll

    ~Impl() {
        for (auto& slot : slots) {
            if (slot.occupied()) SDL_CloseGamepad(slot.gamepad);
        }
        if (subsystemStarted) SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    }

    Slot* findOccupied(SDL_JoystickID instanceId) {
        for (auto& slot : slots) {
            if (slot.occupied() && slot.deviceId == instanceId) return &slot;
        }
        return nullptr;
    }

    std::uint32_t slotNumber(const Slot& slot) const {
        return static_cast<std::uint32_t>(&slot - slots.data());
    }

    static bool sampled(const Slot& slot) { return !slot.lastRecord.id.empty(); }

    StandardGamepadRecord sample(Slot& slot, unsigned index, double now, Kind kind) {
        // 1. A slot's time never goes back; equal times are fine (two reads in one frame).
        if (sampled(slot) && now < slot.lastRecord.timestamp) throwNotMonotonic();

        // 2. The fixed fields.
        StandardGamepadRecord record;
        record.kind = kind;
        record.deviceId = slot.deviceId;
        record.index = index;
        record.connected = kind != Kind::Disconnected;
        record.timestamp = now;
        record.timestampSource = kGamepadTimestampIsSamplingTime;

        // 3. The id is never empty.
        const char* name = SDL_GetGamepadName(slot.gamepad);
        record.id = (name && *name) ? std::string(name) : std::string(kUnnamedGamepad);

        // 4, 5. Steam Input devices report the labels of the controller type they emulate.
        record.steamHandle = SDL_GetGamepadSteamHandle(slot.gamepad);
        const SDL_GamepadType type = SDL_GetGamepadType(slot.gamepad);
        for (std::size_t face = 0; face < kFaceButtons.size(); ++face) {
            const SDL_GamepadButtonLabel label = record.steamHandle != 0
                ? SDL_GetGamepadButtonLabelForType(type, kFaceButtons[face])
                : SDL_GetGamepadButtonLabel(slot.gamepad, kFaceButtons[face]);
            record.buttonLabels[face] = std::string(faceLabelToken(label));
        }

        // 6. Sticks, without dead zone or inversion.
        for (std::size_t axis = 0; axis < kStickAxes.size(); ++axis) {
            record.axes[axis] = axisValue(SDL_GetGamepadAxis(slot.gamepad, kStickAxes[axis]));
        }

        // 7. Digital buttons.
        for (const auto& entry : DigitalButtons) {
            record.buttons[entry.standardIndex] = digitalButton(SDL_GetGamepadButton(slot.gamepad, entry.sdlButton));
        }

        // 8. Analog triggers.
        record.buttons[6] = triggerButton(SDL_GetGamepadAxis(slot.gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
        record.buttons[7] = triggerButton(SDL_GetGamepadAxis(slot.gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));

        // 9.
        slot.lastRecord = record;
        return record;
    }

    StandardGamepadRecord close(Slot& slot, double now) {
        if (now < slot.lastRecord.timestamp) throwNotMonotonic();

        StandardGamepadRecord record = slot.lastRecord;
        record.kind = Kind::Disconnected;
        record.connected = false;
        record.timestamp = now;

        SDL_CloseGamepad(slot.gamepad);
        slot.gamepad = nullptr;
        slot.lastRecord = StandardGamepadRecord{};
        return record;
    }

    // Time is checked for every slot before anything changes, so that a call with a bad time
    // loses no record and leaves every slot as it was.
    void requireNotBeforeAnySample(double now) const {
        for (const auto& slot : slots) {
            if (slot.occupied() && sampled(slot) && now < slot.lastRecord.timestamp) throwNotMonotonic();
        }
    }

    void drainButtonEdges() {
        edges.clear();
        for (int batch = 0; batch < kMaxEventBatches; ++batch) {
            const int count = SDL_PeepEvents(eventBuffer.data(), kEventBatchSize, SDL_GETEVENT,
                                             SDL_EVENT_JOYSTICK_AXIS_MOTION, kLastJoystickEventType);
            if (count < 0) {
                edges.clear();
                throw std::runtime_error("SDL game controller event read failed: " + sdlErrorText());
            }
            for (int i = 0; i < count; ++i) {
                const SDL_Event& event = eventBuffer[static_cast<std::size_t>(i)];
                if (event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || event.type == SDL_EVENT_GAMEPAD_BUTTON_UP) {
                    edges.push_back(ButtonEdge{event.gbutton.which, event.gbutton.button,
                                               event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN});
                }
            }
            if (count < kEventBatchSize) break;
        }
    }
};

SdlStandardGamepadSource::SdlStandardGamepadSource() : impl_(std::make_unique<Impl>()) {
    // Gamepad input must not depend on which window has focus.
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1", SDL_HINT_OVERRIDE);
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) {
        throw std::runtime_error("SDL game controller initialization failed: " + sdlErrorText());
    }
    impl_->subsystemStarted = true;
    // Button events are what lets a press and release between two polls be seen.
    SDL_SetGamepadEventsEnabled(true);
}

SdlStandardGamepadSource::~SdlStandardGamepadSource() = default;

std::size_t SdlStandardGamepadSource::slotCount() const {
    return impl_->slots.size();
}

std::optional<StandardGamepadRecord> SdlStandardGamepadSource::connect(int instanceId, double now) {
    requireValidTime(now);
    auto& impl = *impl_;

    // 1. Ids that cannot be a new gamepad give nothing.
    if (instanceId < 0) return std::nullopt;
    const auto requested = static_cast<SDL_JoystickID>(instanceId);
    if (impl.findOccupied(requested) != nullptr) return std::nullopt;
    if (!SDL_IsGamepad(requested)) return std::nullopt;
    SDL_Gamepad* gamepad = SDL_OpenGamepad(requested);
    if (gamepad == nullptr) return std::nullopt;

    // 2. The opened device must have a usable id of its own that no slot holds.
    const SDL_JoystickID opened = SDL_GetGamepadID(gamepad);
    if (opened == 0 || static_cast<std::int32_t>(opened) < 0 || impl.findOccupied(opened) != nullptr) {
        SDL_CloseGamepad(gamepad);
        return std::nullopt;
    }

    // 3. Lowest free slot first; a new slot only when none is free.
    auto freeSlot = std::find_if(impl.slots.begin(), impl.slots.end(), [](const Impl::Slot& s) { return !s.occupied(); });
    if (freeSlot == impl.slots.end()) {
        if (impl.slots.size() >= kMaxSlotCount) {
            SDL_CloseGamepad(gamepad);
            throw std::overflow_error("SDL gamepad stable slots are exhausted");
        }
        impl.slots.emplace_back();
        freeSlot = impl.slots.end() - 1;
    }

    // 4.
    Impl::Slot& slot = *freeSlot;
    slot.gamepad = gamepad;
    slot.deviceId = opened;
    slot.lastRecord = StandardGamepadRecord{};

    // 5.
    return impl.sample(slot, impl.slotNumber(slot), now, Kind::Connected);
}

std::optional<StandardGamepadRecord> SdlStandardGamepadSource::disconnect(int instanceId, double now) {
    requireValidTime(now);
    if (instanceId < 0) return std::nullopt;
    Impl::Slot* slot = impl_->findOccupied(static_cast<SDL_JoystickID>(instanceId));
    if (slot == nullptr) return std::nullopt;
    return impl_->close(*slot, now);
}

std::vector<StandardGamepadRecord> SdlStandardGamepadSource::disconnectAll(double now) {
    requireValidTime(now);
    auto& impl = *impl_;
    impl.requireNotBeforeAnySample(now);

    std::vector<StandardGamepadRecord> records;
    for (auto& slot : impl.slots) {
        if (slot.occupied()) records.push_back(impl.close(slot, now));
    }
    return records;
}

std::vector<StandardGamepadRecord> SdlStandardGamepadSource::snapshots(double now) {
    requireValidTime(now);
    auto& impl = *impl_;

    std::vector<StandardGamepadRecord> records;
    records.reserve(impl.slots.size());
    for (auto& slot : impl.slots) {
        if (slot.occupied() && SDL_GamepadConnected(slot.gamepad)) {
            records.push_back(impl.sample(slot, impl.slotNumber(slot), now, Kind::Snapshot));
        }
    }
    return records;
}

std::vector<StandardGamepadRecord> SdlStandardGamepadSource::poll(double now, bool reannounce, bool includeInput) {
    requireValidTime(now);
    auto& impl = *impl_;
    impl.requireNotBeforeAnySample(now);

    // 1, 2. Fresh device state and the button edges since the last poll.
    SDL_PumpEvents();
    impl.drainButtonEdges();

    // 3. The state each device was last reported in; transitions start from it.
    std::vector<std::optional<StandardGamepadRecord>> previous(impl.slots.size());
    for (std::size_t i = 0; i < impl.slots.size(); ++i) {
        if (impl.slots[i].occupied() && Impl::sampled(impl.slots[i])) previous[i] = impl.slots[i].lastRecord;
    }

    std::vector<StandardGamepadRecord> records;

    // 4. Devices that have gone.
    for (auto& slot : impl.slots) {
        if (slot.occupied() && !SDL_GamepadConnected(slot.gamepad)) records.push_back(impl.close(slot, now));
    }

    // 5. Devices that have come, in SDL's order; a list that cannot be read counts as empty.
    int count = 0;
    if (SDL_JoystickID* present = SDL_GetGamepads(&count)) {
        const std::vector<SDL_JoystickID> ids(present, present + std::max(count, 0));
        SDL_free(present);
        for (SDL_JoystickID id : ids) {
            if (auto record = connect(static_cast<int>(id), now)) records.push_back(std::move(*record));
        }
    }

    // 6.
    std::vector<StandardGamepadRecord> current = snapshots(now);

    // 7. Re-announcing reports every connected device once as Connected, new ones included.
    if (reannounce) {
        std::erase_if(records, [](const StandardGamepadRecord& r) { return r.kind == Kind::Connected; });
        for (const auto& snapshot : current) {
            StandardGamepadRecord announced = snapshot;
            announced.kind = Kind::Connected;
            records.push_back(std::move(announced));
        }
    }

    // 8. Per device its transitions, then its snapshot.
    for (auto& snapshot : current) {
        const bool hasPrevious = snapshot.index < previous.size() && previous[snapshot.index].has_value() &&
                                 previous[snapshot.index]->deviceId == snapshot.deviceId;
        if (!reannounce && includeInput && hasPrevious) {
            StandardGamepadRecord working = *previous[snapshot.index];
            working.kind = Kind::Snapshot;
            working.connected = true;
            working.index = snapshot.index;
            working.timestamp = snapshot.timestamp;

            std::vector<StandardGamepadRecord> transitions;
            for (const auto& edge : impl.edges) {
                if (edge.instanceId != snapshot.deviceId) continue;
                const auto standardIndex = standardIndexOf(edge.button);
                if (!standardIndex || working.buttons[*standardIndex].pressed == edge.down) continue;
                working.buttons[*standardIndex] = digitalButton(edge.down);
                transitions.push_back(working);
            }
            // The snapshot already shows the last state; repeating it would report one press twice.
            if (!transitions.empty() && transitions.back().buttons == snapshot.buttons) transitions.pop_back();
            for (auto& transition : transitions) records.push_back(std::move(transition));
        }
        records.push_back(std::move(snapshot));
    }

    // 9. Connections and disconnections still travel when input is withheld.
    if (!includeInput) {
        for (auto& record : records) clearInput(record);
    }
    impl.edges.clear();
    return records;
}

} // namespace os
