/*
 * Turns worker messages, errors and close signals into packets, turns packets back into values,
 * and builds the script events for them. A sender's value is wrapped in an envelope object with a
 * numeric kind, then serialised as a clone or, when something is transferred, as a transfer
 * packet. On the receiving side the packet becomes a value, the value is checked as an envelope,
 * and its fields feed the event builders. Ports leave the transfer list before serialising and
 * travel as ids inside the envelope. Script functions captured here are passed back in as handles,
 * where an empty handle selects a fallback or skips the step.
 */
#include "Workers/WorkerBindingDetail.h"

#include "tovarin/js_runtime/DataCloneError.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <array>
#include <cmath>
#include <memory>

namespace tovarin::worker_binding::detail {

namespace {

using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::PropertyAttributes;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;
using worker_host::WorkerPacket;
using worker_host::WorkerPostStatus;

constexpr PropertyAttributes kEventProperty{true, false, false};
constexpr PropertyAttributes kMethod{false, false, false};

// Flags behind one event from baseEvent, shared by its getter and methods. They live outside the
// script object, so preventDefault can still record its effect after the event is frozen.
struct EventState {
    bool cancelable = false;
    bool defaultPrevented = false;
    bool stopPropagation = false;
    bool stopImmediatePropagation = false;
};

// Builds the object that crosses between realms. An empty data handle leaves the property out, so
// a reader of "data" gets undefined. The kind travels as a plain number, which decodeEnvelope
// checks on arrival and the script in captureMessageDelivery compares with 0.
ValueHandle envelope(Realm& realm, EnvelopeKind kind, const ValueHandle& data) {
    const ValueHandle object = realm.createObject();
    // Interned names: no engine string is made per message.
    realm.setProperty(object, realm.intern("kind"), NativeValue(static_cast<double>(kind)));
    if (!data.empty()) {
        realm.setProperty(object, realm.intern("data"), data);
    }
    return object;
}

WorkerPacket serialize(Realm& realm, const ValueHandle& value, std::span<const ValueHandle> list) {
    return serializePacket(realm, value, list);
}

// An empty handle means "no value" on the native side and becomes script null; a handle that holds
// a value passes through unchanged.
NativeValue orNull(const ValueHandle& value) { return value.empty() ? NativeValue(nullptr) : NativeValue(value); }

// Builds an event without any script constructor. The caller adds its own properties, such as
// "data" or "message", and must do so before the event is frozen, because a frozen object accepts
// no new ones.
ValueHandle baseEvent(Realm& realm, std::string_view type, bool cancelable, const ValueHandle& target) {
    // Each closure below holds its own shared_ptr copy, so the flags live as long as any of these
    // functions, even if script keeps a method and drops the event.
    auto state = std::make_shared<EventState>();
    state->cancelable = cancelable;
    const ValueHandle event = realm.createObject();
    realm.defineDataProperty(event, "type", NativeValue(type), kEventProperty);
    realm.defineDataProperty(event, "bubbles", NativeValue(false), kEventProperty);
    realm.defineDataProperty(event, "cancelable", NativeValue(cancelable), kEventProperty);
    realm.defineDataProperty(event, "composed", NativeValue(false), kEventProperty);
    // Phase 2 is AT_TARGET in the DOM standard, which fits an event that does not bubble and whose
    // target and currentTarget are the same object.
    realm.defineDataProperty(event, "eventPhase", NativeValue(2), kEventProperty);
    realm.defineDataProperty(event, "isTrusted", NativeValue(false), kEventProperty);
    realm.defineDataProperty(event, "target", orNull(target), kEventProperty);
    realm.defineDataProperty(event, "currentTarget", orNull(target), kEventProperty);
    const ValueHandle getter = realm.createFunction("get defaultPrevented", 0, [state](const js_runtime::CallFrame&) {
        return NativeValue(state->defaultPrevented);
    });
    // The empty handle stands in the setter's place: defaultPrevented changes only through
    // preventDefault.
    realm.defineAccessorProperty(event, realm.intern("defaultPrevented"), getter, ValueHandle(), kEventProperty);
    realm.defineDataProperty(event, "preventDefault",
                             realm.createFunction("preventDefault", 0, [state](const js_runtime::CallFrame&) {
                                 // On a non-cancelable event the call does nothing, so
                                 // defaultPrevented stays false.
                                 if (state->cancelable) {
                                     state->defaultPrevented = true;
                                 }
                                 return NativeValue();
                             }),
                             kMethod);
    realm.defineDataProperty(event, "stopPropagation",
                             realm.createFunction("stopPropagation", 0, [state](const js_runtime::CallFrame&) {
                                 state->stopPropagation = true;
                                 return NativeValue();
                             }),
                             kMethod);
    realm.defineDataProperty(event, "stopImmediatePropagation",
                             realm.createFunction("stopImmediatePropagation", 0, [state](const js_runtime::CallFrame&) {
                                 state->stopPropagation = true;
                                 state->stopImmediatePropagation = true;
                                 return NativeValue();
                             }),
                             kMethod);
    return event;
}

// Must be the last step in building an event. With an empty freeze handle the event is returned as
// it is and stays extensible.
ValueHandle frozen(Realm& realm, const ValueHandle& freeze, ValueHandle event) {
    if (freeze.empty()) {
        return event;
    }
    const std::array<NativeValue, 1> arguments{NativeValue(event)};
    return realm.call(freeze, arguments);
}

} // namespace

// The list picks the packet form: with entries it is a transfer packet, without any it is a clone.
// A clone failure is rethrown as a NativeError of the DataCloneError kind with the same text;
// other exceptions pass through untouched.
WorkerPacket serializePacket(Realm& realm, const ValueHandle& value, std::span<const ValueHandle> list) {
    try {
        if (!list.empty()) {
            return realm.serializeTransfer(value, list);
        }
        return realm.serializeClone(value);
    } catch (const js_runtime::DataCloneError& error) {
        throw NativeError(NativeErrorKind::DataCloneError, error.what());
    }
}

// Reads the second argument of a postMessage call in either form. postMessage(v, [buffer]) and
// postMessage(v, { transfer: [buffer] }) both give a list of one. A missing or non-object second
// argument gives an empty list and no error.
std::vector<ValueHandle> transferList(const js_runtime::CallFrame& frame) {
    std::vector<ValueHandle> list;
    if (frame.size() < 2) {
        return list;
    }
    const js_runtime::ValueView second = frame.argument(1);
    if (second.kind() != ValueKind::Object) {
        return list;
    }
    // An array is the transfer list itself; an object without an array length is treated as the
    // options dictionary further down.
    std::optional<std::size_t> length = second.arrayLength();
    if (length) {
        list.reserve(*length);
        for (std::size_t i = 0; i < *length; ++i) {
            list.push_back(second.arrayElement(i).view().root());
        }
        return list;
    }
    // postMessage(value, { transfer }): the options dictionary's sequence.
    Realm& realm = *frame.realm();
    const ValueHandle transfer = realm.property(second.root(), realm.intern("transfer"));
    // An absent transfer member means nothing to transfer. Null is not undefined, so { transfer:
    // null } goes on to the TypeError below.
    if (realm.kind(transfer) == ValueKind::Undefined) {
        return list;
    }
    if (realm.kind(transfer) != ValueKind::Object) {
        throw NativeError(NativeErrorKind::TypeError, "postMessage transfer must be a sequence");
    }
    // Array.from lets iterables other than arrays work: { transfer: new Set([buffer]) } collects
    // one element. It can run the caller's iterator code, and an object with neither an iterator
    // nor a length gives an empty list.
    const ValueHandle collected = realm.call(realm.evaluate("(function (s) { return Array.from(s); })", "worker-transfer.js"),
                                             std::array<NativeValue, 1>{NativeValue(transfer)});
    const ValueHandle lengthValue = realm.property(collected, "length");
    const auto count = static_cast<std::size_t>(realm.number(lengthValue));
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        list.push_back(realm.arrayElement(collected, static_cast<std::uint32_t>(i)));
    }
    return list;
}

// Serialises the arguments of a postMessage call. The steps are ordered so that a value that
// cannot be cloned throws while the ports still belong to the sender.
WorkerPacket serializeMessage(const js_runtime::CallFrame& frame) {
    Realm& realm = *frame.realm();
    // A call without arguments leaves the handle empty, and the envelope then carries no "data"
    // property.
    ValueHandle data = frame.size() >= 1 ? frame.argument(0).root() : ValueHandle();
    std::vector<ValueHandle> list = transferList(frame);
    // Moves the ports out of the list and leaves the rest in it. For [buffer, port] the list
    // becomes [buffer] and ports becomes [port]; for [port] the list ends up empty, so the message
    // is sent as a clone.
    const std::vector<ValueHandle> ports = takeTransferredPorts(realm, list);
    if (ports.empty()) {
        // No "ports" property is set here, and its absence is what lets captureMessageDelivery's
        // script accept the message.
        return serialize(realm, envelope(realm, EnvelopeKind::Message, data), list);
    }
    // The data keeps markers where the ports were; the ports leave only once the rest of the
    // message has serialised.
    if (frame.size() >= 1) {
        data = replacePorts(realm, data, ports);
    }
    const ValueHandle object = envelope(realm, EnvelopeKind::Message, data);
    // This array is attached empty for the trial run and filled once the ids exist. The envelope
    // refers to the same array, so the final serialisation picks the ids up without being rebuilt.
    const ValueHandle ids = realm.createArray(0);
    realm.setProperty(object, realm.intern("ports"), ids);
    (void)serialize(realm, object, {}); // a value that cannot be cloned fails here, before the ports move
    // From here on the ports have left this realm, so nothing that depends on the caller's data
    // being cloneable should be moved below this call without the trial run above.
    const std::vector<std::uint64_t> sent = sendPorts(realm, ports);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        realm.setArrayElement(ids, i, NativeValue(static_cast<double>(sent[i])));
    }
    return serialize(realm, object, list);
}

// Line and column travel as script numbers, which are exact up to 2^53. The transfer list is
// empty, so an error is sent as a clone.
WorkerPacket serializeError(Realm& realm, std::string_view message, std::string_view filename, std::uint64_t lineno,
                            std::uint64_t colno) {
    const ValueHandle data = realm.createObject();
    realm.setProperty(data, "message", NativeValue(message));
    realm.setProperty(data, "filename", NativeValue(filename));
    realm.setProperty(data, "lineno", NativeValue(static_cast<double>(lineno)));
    realm.setProperty(data, "colno", NativeValue(static_cast<double>(colno)));
    return serialize(realm, envelope(realm, EnvelopeKind::Error, data), {});
}

WorkerPacket serializeClose(Realm& realm) { return serialize(realm, envelope(realm, EnvelopeKind::Close, {}), {}); }

// Consumes the packet. Any std::exception while reading it becomes nullopt, so callers handle an
// unreadable packet as a missing value and not as a throw.
std::optional<ValueHandle> deserializeValue(Realm& realm, WorkerPacket&& packet) {
    try {
        if (auto* clone = std::get_if<js_runtime::ClonePacket>(&packet)) {
            return realm.deserializeClone(*clone);
        }
        return realm.deserializeTransfer(std::move(std::get<js_runtime::TransferPacket>(packet)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<DecodedEnvelope> deserialize(Realm& realm, WorkerPacket&& packet) {
    const std::optional<ValueHandle> value = deserializeValue(realm, std::move(packet));
    if (!value) {
        return std::nullopt;
    }
    return decodeEnvelope(realm, *value);
}

// Checks a value from another realm before its fields are used. A wrong shape gives nullopt, and
// so does an exception thrown while reading a property.
std::optional<DecodedEnvelope> decodeEnvelope(Realm& realm, const ValueHandle& value) {
    try {
        if (realm.kind(value) != ValueKind::Object) {
            return std::nullopt;
        }
        const ValueHandle kind = realm.property(value, realm.intern("kind"));
        if (realm.kind(kind) != ValueKind::Number) {
            return std::nullopt;
        }
        const double number = realm.number(kind);
        // Written as a negated range so that NaN, which fails both comparisons, is rejected too. 1
        // passes, while -1, 3 and 1.5 do not. The cast to EnvelopeKind below relies on this check.
        if (!(number >= 0 && number <= 2) || std::floor(number) != number) {
            return std::nullopt;
        }
        DecodedEnvelope decoded;
        decoded.kind = static_cast<EnvelopeKind>(static_cast<int>(number));
        decoded.data = realm.property(value, realm.intern("data"));
        if (decoded.kind == EnvelopeKind::Message) {
            const ValueHandle ports = realm.property(value, realm.intern("ports"));
            // The property is present only when ports were sent; otherwise decoded.ports stays
            // empty. The ids are only collected here, and receivePorts is what claims them.
            if (realm.kind(ports) == ValueKind::Object) {
                const double count = realm.number(realm.property(ports, "length"));
                for (unsigned long i = 0; i < static_cast<unsigned long>(count); ++i) {
                    decoded.ports.push_back(static_cast<std::uint64_t>(realm.number(realm.arrayElement(ports, i))));
                }
            }
        }
        if (decoded.kind == EnvelopeKind::Error) {
            // An error without an object to read its details from is refused as a whole, not
            // delivered with blank fields.
            if (realm.kind(decoded.data) != ValueKind::Object) {
                return std::nullopt;
            }
            decoded.message = realm.toString(realm.property(decoded.data, "message"));
            decoded.filename = realm.toString(realm.property(decoded.data, "filename"));
            // Reads a line or column, with 0 for unknown. 12 gives 12 and 12.7 gives 12, while 0,
            // -3, NaN or a string give 0. The upper bound keeps the conversion to an integer in
            // range and below 2^53, where doubles are still exact.
            const auto position = [&](std::string_view name) -> std::uint64_t {
                const ValueHandle value = realm.property(decoded.data, name);
                if (realm.kind(value) != ValueKind::Number) {
                    return 0;
                }
                const double number = realm.number(value);
                return number >= 1 && number < 9.0e15 ? static_cast<std::uint64_t>(number) : 0;
            };
            decoded.lineno = position("lineno");
            decoded.colno = position("colno");
        }
        return decoded;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Turns a failed post into a script-visible exception: a full queue or an exhausted sequence is an
// OperationError, a serialisation failure a plain Error. Any other status returns normally.
void requirePublished(WorkerPostStatus status) {
    switch (status) {
    case WorkerPostStatus::QueueFull:
        throw NativeError(NativeErrorKind::OperationError, "Worker message queue is full");
    case WorkerPostStatus::SequenceExhausted:
        throw NativeError(NativeErrorKind::OperationError, "Worker message sequence is exhausted");
    case WorkerPostStatus::SerializationFailed:
        throw NativeError(NativeErrorKind::Error, "Worker message serialization failed");
    default:
        return;
    }
}

// Holds the function itself, so a script that later replaces Object.freeze does not change how
// events are frozen through this handle.
ValueHandle captureObjectFreeze(Realm& realm) { return realm.evaluate("Object.freeze", "worker-event-freeze.js"); }

// Returns a script function that handles a plain message in one call. It answers false before
// building an event if the envelope is not an object, is not kind 0 or carries ports, so the
// caller can take another path. Otherwise it builds the event, calls worker.onmessage with the
// worker as this, and answers true even when no handler is set. Reflect.apply is saved up front,
// so later changes by script do not affect the call.
ValueHandle captureMessageDelivery(Realm& realm) {
    return realm.evaluate(R"((function () {
  'use strict';
  const apply = Reflect.apply;
  return function deliverMessage(factory, freeze, worker, envelope) {
    if (typeof envelope !== 'object' || envelope === null || envelope.kind !== 0 || envelope.ports !== undefined) return false;
    const event = factory(freeze, 'message', worker, envelope.data);
    const handler = worker.onmessage;
    if (typeof handler === 'function') apply(handler, worker, [event]);
    return true;
  };
})())", "worker-message-delivery.js");
}

// The returned function takes freeze, type, target and data in that order; both messageEvent and
// the delivery script depend on it. Its properties mirror those from baseEvent plus "data", so a
// change to one builder needs the same change in the other.
ValueHandle captureMessageEventFactory(Realm& realm) {
    // A message event is never cancelable, so its defaultPrevented is always false and its three
    // methods change nothing anyone can read: one getter and one function of each kind serve every
    // event, and their shared descriptors let the engine reuse one object shape for all events.
    return realm.evaluate(R"((function () {
  'use strict';
  const define = Object.defineProperty;
  const fixed = (value) => Object.freeze({ value, enumerable: false, configurable: false, writable: false });
  const defaultPrevented = Object.freeze({
    get: Object.getOwnPropertyDescriptor({ get defaultPrevented() { return false; } }, 'defaultPrevented').get,
    enumerable: true, configurable: false });
  const preventDefault = fixed(() => {});
  const stopPropagation = fixed(() => {});
  const stopImmediatePropagation = fixed(() => {});
  for (const [descriptor, name] of [[preventDefault, 'preventDefault'], [stopPropagation, 'stopPropagation'],
                                    [stopImmediatePropagation, 'stopImmediatePropagation']]) {
    define(descriptor.value, 'name', { value: name, configurable: true });
  }
  return function messageEvent(freeze, type, target, data) {
    const event = { type, bubbles: false, cancelable: false, composed: false, eventPhase: 2, isTrusted: false, target,
                    currentTarget: target };
    define(event, 'defaultPrevented', defaultPrevented);
    define(event, 'preventDefault', preventDefault);
    define(event, 'stopPropagation', stopPropagation);
    define(event, 'stopImmediatePropagation', stopImmediatePropagation);
    define(event, 'data', { value: data, enumerable: true, configurable: false, writable: false });
    return freeze === undefined ? event : freeze(event);
  };
})())", "worker-message-event.js");
}

// Uses the script factory when there is one and the native builder otherwise. An empty freeze
// handle must be passed as undefined, not null, because the factory skips freezing only for
// undefined. Note that target comes before data in the script call, unlike in this signature.
ValueHandle messageEvent(Realm& realm, const ValueHandle& freeze, const ValueHandle& factory, std::string_view type,
                         const ValueHandle& data, const ValueHandle& target) {
    if (factory.empty()) {
        return messageEvent(realm, freeze, type, data, target);
    }
    const std::array<NativeValue, 4> arguments{freeze.empty() ? NativeValue() : NativeValue(freeze), NativeValue(type),
                                               orNull(target), orNull(data)};
    return realm.call(factory, arguments);
}

// Looks the handler up by name at each call, so a handler that script has just replaced or removed
// is respected. An empty target or a property that is not a function gives nullopt.
std::optional<ValueHandle> handler(Realm& realm, const ValueHandle& target, std::string_view name) {
    if (target.empty()) {
        return std::nullopt;
    }
    ValueHandle value = realm.property(target, realm.intern(name));
    if (realm.kind(value) != ValueKind::Function) {
        return std::nullopt;
    }
    return value;
}

ValueHandle messageEvent(Realm& realm, const ValueHandle& freeze, std::string_view type, const ValueHandle& data,
                         const ValueHandle& target) {
    const ValueHandle event = baseEvent(realm, type, false, target);
    realm.defineDataProperty(event, "data", orNull(data), kEventProperty);
    return frozen(realm, freeze, event);
}

// A diagnostic without a position gives 0 and 0, the same "unknown" value that decodeEnvelope
// uses.
std::pair<std::uint64_t, std::uint64_t> errorPosition(const js_runtime::Diagnostic& diagnostic) {
    if (!diagnostic.position) {
        return {0, 0};
    }
    return {diagnostic.position->line, diagnostic.position->column};
}

// Builds a cancelable "error" event through a constructor and returns it unfrozen and without
// setting a target. The realm's own ErrorEvent wins; the fallback is used only when that global is
// not a function.
ValueHandle dispatchableErrorEvent(Realm& realm, const ValueHandle& fallback, std::string_view message,
                                   std::string_view filename, std::uint64_t lineno, std::uint64_t colno) {
    ValueHandle constructor = realm.global("ErrorEvent");
    if (realm.kind(constructor) != ValueKind::Function) {
        constructor = fallback;
    }
    const ValueHandle init = realm.createObject();
    realm.setProperty(init, "cancelable", NativeValue(true));
    realm.setProperty(init, "message", NativeValue(message));
    realm.setProperty(init, "filename", NativeValue(filename));
    realm.setProperty(init, "lineno", NativeValue(static_cast<double>(lineno)));
    realm.setProperty(init, "colno", NativeValue(static_cast<double>(colno)));
    const ValueHandle arguments = realm.createArray(2);
    realm.setArrayElement(arguments, 0, NativeValue("error"));
    realm.setArrayElement(arguments, 1, init);
    // Reflect.construct has the effect of new ErrorEvent("error", init), with the constructor's
    // arguments passed as one array.
    const ValueHandle construct = realm.property(realm.global("Reflect"), "construct");
    const std::array<NativeValue, 2> call{NativeValue(constructor), NativeValue(arguments)};
    return realm.call(construct, call);
}

// Prefers a real ErrorEvent and otherwise builds a plain object with the same details. Both are
// cancelable, and freezing comes after the last property is defined.
ValueHandle errorEvent(Realm& realm, const ValueHandle& freeze, std::string_view message, std::string_view filename,
                       const ValueHandle& target, std::uint64_t lineno, std::uint64_t colno) {
    ValueHandle event;
    if (realm.kind(realm.global("ErrorEvent")) == ValueKind::Function) {
        // The empty fallback is never used, because the check above has already found a
        // constructor. The target is added afterwards, as the init object does not carry one.
        event = dispatchableErrorEvent(realm, ValueHandle(), message, filename, lineno, colno);
        realm.defineDataProperty(event, "target", orNull(target), kEventProperty);
        realm.defineDataProperty(event, "currentTarget", orNull(target), kEventProperty);
    } else {
        event = baseEvent(realm, "error", true, target);
        realm.defineDataProperty(event, "message", NativeValue(message), kEventProperty);
        realm.defineDataProperty(event, "filename", NativeValue(filename), kEventProperty);
        realm.defineDataProperty(event, "lineno", NativeValue(static_cast<double>(lineno)), kEventProperty);
        realm.defineDataProperty(event, "colno", NativeValue(static_cast<double>(colno)), kEventProperty);
        realm.defineDataProperty(event, "error", NativeValue(nullptr), kEventProperty);
    }
    return frozen(realm, freeze, event);
}

// Cuts text to at most limit bytes, not characters, without splitting a UTF-8 sequence.
std::string boundedErrorText(std::string_view text, std::size_t limit) {
    std::size_t n = std::min(limit, text.size());
    if (n == 0) {
        return {};
    }
    // Besides saving work, this return keeps text[n] below inside the text, since n is then
    // smaller than its size.
    if (n == text.size()) {
        return std::string(text);
    }
    // text[n] is the first byte to be dropped. If it is a continuation byte (10xxxxxx), the cut
    // falls inside a character, so n steps back to that character's first byte. For bytes 61 C3 A9
    // and limit 2, text[2] is A9, n becomes 1, and only "a" is kept.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;
    }
    return std::string(text.substr(0, n));
}

} // namespace tovarin::worker_binding::detail
