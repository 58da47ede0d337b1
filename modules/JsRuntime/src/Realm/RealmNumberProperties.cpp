// Up to eight number properties of one object read or written in one engine call, with the engine
// keys collected on the stack; longer lists go one property at a time.

#include "Realm/RealmEntry.h"
#include "Realm/RealmState.h"
#include "tovarin/js_runtime/Realm.h"

#include <array>
#include <optional>
#include <stdexcept>

namespace tovarin::js_runtime {
namespace {

using facebook::jsi::PropNameID;
using facebook::jsi::Value;

// Sizes the key array in BatchKeys, which makes no length check of its own, so each method
// compares atoms.size() with this limit before building one. Eight atoms still fit; nine take the
// other path.
constexpr std::size_t kBatch = 8;

using detail::asValue;

// Resolves every atom first, so that a bad one refuses the batch before anything is touched.
struct BatchKeys {
    // Requires atoms.size() <= kBatch, since each atom writes one slot. The slots hold the
    // addresses of names owned elsewhere, not copies, so a BatchKeys is meant to live only for the
    // one engine call.
    BatchKeys(const detail::RealmState& state, std::span<const PropertyAtom> atoms) : count(atoms.size()) {
        for (std::size_t i = 0; i < count; ++i) {
            keys[i] = &state.atom(atoms[i]);
        }
    }
    // Covers only the first count slots; with three atoms the other five stay null and are left
    // out. The span points into this object and must not outlive it.
    [[nodiscard]] std::span<const PropNameID* const> span() const noexcept { return {keys.data(), count}; }

    std::array<const PropNameID*, kBatch> keys{};
    std::size_t count;
};

} // namespace

// Reads each property and converts it to a number, through the engine's batch call if that accepts
// the request and through viewToNumber otherwise.
void Realm::viewNumberProperties(const void* value, std::span<const PropertyAtom> atoms, std::span<double> out) {
    requireOwnerThread();
    // The loop below indexes out by atom position, so a shorter out would be written past its end.
    if (atoms.size() != out.size()) {
        throw std::invalid_argument("numberProperties spans must be the same length");
    }
    detail::RealmState& state = *state_;
    detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {},
        [&] {
            facebook::jsi::Runtime& rt = state.runtime();
            facebook::jsi::Object object = asValue(value).asObject(rt);
            // A false answer from the engine is not an error: control falls to the loop, which
            // starts again at index 0 and overwrites every element of out.
            if (atoms.size() <= kBatch) {
                const BatchKeys keys(state, atoms);
                const facebook::jsi::Function toNumber = state.intrinsics.number->getObject(rt).getFunction(rt);
                if (state.engine->tryNumberProperties(object, keys.span(), toNumber, out)) {
                    return;
                }
            }
            // Atoms are resolved one by one here, unlike in the batch. If the fourth read throws,
            // out[0] to out[2] already hold new values, so a caller must not use out after an
            // exception.
            for (std::size_t i = 0; i < atoms.size(); ++i) {
                const Value read = object.getProperty(rt, state.atom(atoms[i]));
                out[i] = viewToNumber(&read);
            }
        },
        true);
}

void Realm::setNumberProperties(const ValueHandle& object, std::span<const PropertyAtom> atoms,
                                std::span<const double> values) {
    requireOwnerThread();
    if (atoms.size() != values.size()) {
        throw std::invalid_argument("component span size mismatch");
    }
    detail::RealmState& state = *state_;
    detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {},
        [&] {
            if (atoms.size() <= kBatch) {
                const BatchKeys keys(state, atoms);
                // When the engine declines, the loop below writes every property from the first
                // one on, whatever the batch call did before it returned false.
                if (state.engine->setNumberProperties(state.value(object), keys.span(), values)) {
                    return;
                }
            }
            // Each write is a separate setProperty call, so an exception at index 2 leaves the
            // first two properties changed.
            for (std::size_t i = 0; i < atoms.size(); ++i) {
                setProperty(object, atoms[i], NativeValue(values[i]));
            }
        },
        true);
}

ValueHandle Realm::constructWithNumbers(const ValueHandle& constructor, std::span<const double> numbers) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    // Filled inside invokeJs and examined after it, so that an empty result, meaning the engine
    // refused the arguments, is told apart from an exception raised by the constructor, which
    // leaves through invokeJs.
    std::optional<Value> made;
    detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {},
        [&] { made = state.engine->constructWithNumbers(state.value(constructor), numbers); }, true);
    if (!made) {
        throw std::invalid_argument("constructWithNumbers needs a function and at most 8 numbers");
    }
    return state.root(std::move(*made));
}

// Returns false when this route cannot answer, and the caller then has to read the properties
// another way. The length check comes first: nine atoms with nine slots return false with out
// untouched, while nine atoms with eight slots throw.
bool Realm::viewOwnNumberProperties(const void* value, const ValueHandle& prototype,
                                    std::span<const PropertyAtom> atoms, std::span<double> out) {
    requireOwnerThread();
    if (atoms.size() != out.size()) {
        throw std::invalid_argument("component span size mismatch");
    }
    if (atoms.size() > kBatch) {
        return false;
    }
    detail::RealmState& state = *state_;
    // No invokeJs surrounds this call, so an exception from resolving an atom reaches the caller
    // directly.
    const BatchKeys keys(state, atoms);
    const Value& expected = state.value(prototype);
    return state.engine->ownNumberProperties(asValue(value), expected, keys.span(), out);
}

// Passes the borrowed value pointer on to the realm; a view without a realm throws here instead of
// dereferencing null.
void ValueView::numberProperties(std::span<const PropertyAtom> atoms, std::span<double> out) const {
    if (realm_ == nullptr) {
        throw std::invalid_argument("JavaScript value view has no realm");
    }
    realm_->viewNumberProperties(value_, atoms, out);
}

bool ValueView::ownNumberProperties(const ValueHandle& prototype, std::span<const PropertyAtom> atoms,
                                    std::span<double> out) const {
    if (realm_ == nullptr) {
        throw std::invalid_argument("JavaScript value view has no realm");
    }
    return realm_->viewOwnNumberProperties(value_, prototype, atoms, out);
}

} // namespace tovarin::js_runtime
