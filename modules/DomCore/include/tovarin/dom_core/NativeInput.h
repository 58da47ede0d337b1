#pragma once

// Routed window input on its way into a realm's DOM: the record with its chosen event target, the
// per-realm-generation port that validates, merges and posts records as realm tasks, and the
// dispatch of each task into the DOM script's hooks.

#include "os/InputEvents.h"
#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::dom_core {

using DiagnosticSink = std::function<void(const js_runtime::Diagnostic&)>;

namespace detail {

struct DroppedInputTally;

// The part of the per-realm DOM record the input path reads and writes; the record derives from it
// so that one mutex guards both. Every member is read and written under `mutex`, except
// `inputHoldEpoch`, which is also read atomically without it.
struct RealmInputControl {
    mutable std::mutex mutex;
    bool open = false;
    js_runtime::Realm* realm = nullptr;
    std::string realmName;
    js_runtime::RealmGeneration generation;
    js_runtime::CompletionPort completionPort;
    DiagnosticSink diagnosticSink;
    bool dispatchHeld = false;
    std::atomic<std::uint64_t> inputHoldEpoch{0};

    js_runtime::ValueHandle dispatchMouse;
    js_runtime::ValueHandle dispatchPointer;
    js_runtime::ValueHandle dispatchWheel;
    js_runtime::ValueHandle dispatchKeyboard;
    js_runtime::ValueHandle dispatchTextCharacter;
    js_runtime::ValueHandle dispatchTextComposition;
    js_runtime::ValueHandle dispatchEditingCommand;
    js_runtime::ValueHandle dispatchFocus;
    js_runtime::ValueHandle dispatchWindowPointerLeft;
    js_runtime::ValueHandle applyGamepad;

    // Input tasks of the current generation that were posted but never ran, reported once when the
    // generation ends and the last of them is gone.
    std::shared_ptr<DroppedInputTally> droppedTasks;

    // Under `mutex`: opens the record for `generation`.
    void openInput(js_runtime::Realm* boundRealm, std::string name, js_runtime::RealmGeneration boundGeneration,
                   js_runtime::CompletionPort port, DiagnosticSink sink);
    // Takes `mutex`: closes the record; queued input tasks are dropped when they run or go.
    void closeInput();
};

} // namespace detail

class ExplicitInputTarget {
public:
    ExplicitInputTarget() = default;
    ExplicitInputTarget(std::weak_ptr<detail::RealmInputControl> control, js_runtime::RealmGeneration generation,
                        std::uint64_t identity, js_runtime::ValueHandle value)
        : control_(std::move(control)), generation_(generation), identity_(identity), value_(std::move(value)) {}

    js_runtime::RealmGeneration generation() const { return generation_; }
    std::uint64_t identity() const { return identity_; }
    const js_runtime::ValueHandle& value() const { return value_; }
    const std::weak_ptr<detail::RealmInputControl>& control() const { return control_; }
    // Never throws.
    bool valid() const noexcept;

private:
    std::weak_ptr<detail::RealmInputControl> control_;
    js_runtime::RealmGeneration generation_;
    std::uint64_t identity_ = 0;
    js_runtime::ValueHandle value_;
};

enum class RoutedInputBoundary : std::uint8_t { Default = 0, Over = 1, Out = 2 };

struct RoutedInputRecord {
    os::InputEvent event;
    ExplicitInputTarget target;
    RoutedInputBoundary boundary = RoutedInputBoundary::Default;
    std::optional<ExplicitInputTarget> relatedTarget;
    double clientX = 0.0;
    double clientY = 0.0;
    double screenX = 0.0;
    double screenY = 0.0;
    double movementX = 0.0;
    double movementY = 0.0;
    bool hasCssGeometry = false;
    // Routed to the focus: a key or text record runs at the element focused when it runs, as
    // tasks before it may have moved the focus or replaced the focused element.
    bool followsFocus = false;
};

// What the DOM script's raw hit test found at a client point.
struct RawHitResult {
    std::optional<ExplicitInputTarget> element;
    double clientX = 0.0;
    double clientY = 0.0;
    bool insideClient = false;
};

struct InputPostResult {
    js_runtime::CompletionPostOutcome status = js_runtime::CompletionPostOutcome::Posted;
    std::uint64_t tasks = 0;
    std::uint64_t coalesced = 0;
    std::uint64_t refused = 0; // records refused alone and reported; the rest of the batch went on
};

class NativeInputPort {
public:
    NativeInputPort() = default;
    // Reads the record's generation, name and sink under its mutex.
    explicit NativeInputPort(const std::shared_ptr<detail::RealmInputControl>& control);

    bool open() const;
    void setDispatchHeld(bool held) const;
    InputPostResult post(RoutedInputRecord record) const;
    // Any thread. A record that fails validation or names a stale target is refused and reported
    // alone; the others are posted together in order.
    InputPostResult postBatch(std::span<const RoutedInputRecord> records) const;
    void reportStale(std::size_t count) const;

    js_runtime::RealmGeneration generation() const { return generation_; }

private:
    std::weak_ptr<detail::RealmInputControl> control_;
    js_runtime::RealmGeneration generation_;
    std::string realmName_;
    DiagnosticSink diagnosticSink_;
};

// Throws std::invalid_argument naming the first failed field; may normalise `event` in place.
void validateNativeInputRecord(os::InputEvent& event);
void requireFiniteNativeInput(double value, std::string_view name);
std::string_view nativeCompositionPhaseName(os::TextCompositionPhase phase);
std::string_view nativeEditingCommandName(os::EditingCommand command);

enum class TextInputKeyboard : std::uint8_t { Default = 0, Email = 1, Numeric = 2, OneTimeCode = 3 };
enum class TextInputReturnKey : std::uint8_t { Default = 0, Next = 1, Done = 2 };
std::optional<TextInputKeyboard> parseTextInputKeyboard(std::string_view text);
std::optional<TextInputReturnKey> parseTextInputReturnKey(std::string_view text);

// Calls the DOM script hook of the record's event on the owner thread (a task of the port).
void dispatchRecord(const std::weak_ptr<detail::RealmInputControl>& control, js_runtime::Realm& realm,
                    const RoutedInputRecord& record);

// "Discarded N native input task(s) for a stale realm generation"; never throws.
void emitStaleDiagnostic(const DiagnosticSink& sink, js_runtime::RealmGeneration generation,
                         const std::string& realmName, std::size_t count) noexcept;

} // namespace tovarin::dom_core
