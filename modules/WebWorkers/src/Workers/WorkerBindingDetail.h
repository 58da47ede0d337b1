#pragma once

// The pieces both sides of a dedicated worker share: envelopes and packets, post outcomes, the
// native event objects, and the bridge between the parent's worker state and the worker realm's
// global scope.

#include "tovarin/js_runtime/Diagnostic.h"
#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/js_runtime/ValueHandle.h"
#include "tovarin/worker_host/WorkerControl.h"
#include "tovarin/worker_host/WorkerRuntimeThread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
class CallFrame;
}

namespace tovarin::worker_binding::detail {

enum class EnvelopeKind : std::uint8_t { Message = 0, Error = 1, Close = 2 };

struct DecodedEnvelope {
    EnvelopeKind kind = EnvelopeKind::Message;
    js_runtime::ValueHandle data;
    std::string message;
    std::string filename;
    std::uint64_t lineno = 0;
    std::uint64_t colno = 0;
    std::vector<std::uint64_t> ports; // ids of the ports that travel with a Message
};

// Ports in worker messages (WorkerPorts.cpp). takeTransferredPorts moves the MessagePorts out of a
// transfer list; sendPorts detaches them, entangling each peer with a channel end, and returns the
// ids their messages carry; replacePorts and restorePorts swap the ports inside the data for
// markers and back; receivePorts makes the ports of the ids in the receiving realm.
std::vector<js_runtime::ValueHandle> takeTransferredPorts(js_runtime::Realm& realm,
                                                          std::vector<js_runtime::ValueHandle>& list);
js_runtime::ValueHandle replacePorts(js_runtime::Realm& realm, const js_runtime::ValueHandle& data,
                                     const std::vector<js_runtime::ValueHandle>& ports);
std::vector<std::uint64_t> sendPorts(js_runtime::Realm& realm, const std::vector<js_runtime::ValueHandle>& ports);
js_runtime::ValueHandle receivePorts(js_runtime::Realm& realm, const std::vector<std::uint64_t>& ids);
js_runtime::ValueHandle restorePorts(js_runtime::Realm& realm, const js_runtime::ValueHandle& data,
                                     const js_runtime::ValueHandle& ports);

worker_host::WorkerPacket serializeMessage(const js_runtime::CallFrame& frame);
worker_host::WorkerPacket serializeError(js_runtime::Realm& realm, std::string_view message, std::string_view filename,
                                         std::uint64_t lineno = 0, std::uint64_t colno = 0);
worker_host::WorkerPacket serializeClose(js_runtime::Realm& realm);
std::vector<js_runtime::ValueHandle> transferList(const js_runtime::CallFrame& frame);
// A clone packet, or a transfer packet when `list` is not empty; clone failures as DataCloneError.
worker_host::WorkerPacket serializePacket(js_runtime::Realm& realm, const js_runtime::ValueHandle& value,
                                          std::span<const js_runtime::ValueHandle> list);
std::optional<DecodedEnvelope> deserialize(js_runtime::Realm& realm, worker_host::WorkerPacket&& packet);
// The two halves of deserialize: the packet's value (empty when it does not read back), and the
// envelope decoded from a value.
std::optional<js_runtime::ValueHandle> deserializeValue(js_runtime::Realm& realm, worker_host::WorkerPacket&& packet);
std::optional<DecodedEnvelope> decodeEnvelope(js_runtime::Realm& realm, const js_runtime::ValueHandle& value);
void requirePublished(worker_host::WorkerPostStatus status);
js_runtime::ValueHandle captureObjectFreeze(js_runtime::Realm& realm);
// OPTIMIZATION: a script function, made once per realm before guest code runs, that builds the
// same frozen message and messageerror events as the native path without a native function per
// event. The getter and the three methods are shared by every event (a message event is never
// cancelable, so none of them has state anyone can read); the native path makes them per event.
js_runtime::ValueHandle captureMessageEventFactory(js_runtime::Realm& realm);
// OPTIMIZATION: a script function, made with the factory, that takes a Message envelope to the
// worker object's onmessage in one script call: it reads "kind" and "data", builds the event
// through the factory, reads the handler and calls it, as decodeEnvelope, messageEvent and the
// parent's fire would, one realm operation each. For anything but a Message envelope it returns
// false and does nothing, and the native path decodes the value.
js_runtime::ValueHandle captureMessageDelivery(js_runtime::Realm& realm);
std::optional<js_runtime::ValueHandle> handler(js_runtime::Realm& realm, const js_runtime::ValueHandle& target,
                                               std::string_view name);
js_runtime::ValueHandle messageEvent(js_runtime::Realm& realm, const js_runtime::ValueHandle& freeze,
                                     std::string_view type, const js_runtime::ValueHandle& data,
                                     const js_runtime::ValueHandle& target);
// The same event through the factory (empty: the native path).
js_runtime::ValueHandle messageEvent(js_runtime::Realm& realm, const js_runtime::ValueHandle& freeze,
                                     const js_runtime::ValueHandle& factory, std::string_view type,
                                     const js_runtime::ValueHandle& data, const js_runtime::ValueHandle& target);
js_runtime::ValueHandle errorEvent(js_runtime::Realm& realm, const js_runtime::ValueHandle& freeze,
                                   std::string_view message, std::string_view filename,
                                   const js_runtime::ValueHandle& target, std::uint64_t lineno = 0,
                                   std::uint64_t colno = 0);
// An unfrozen, untargeted "error" event made by the realm's ErrorEvent (the global one when it is a
// function, else `fallback`), for an event target's dispatch to fill in.
js_runtime::ValueHandle dispatchableErrorEvent(js_runtime::Realm& realm, const js_runtime::ValueHandle& fallback,
                                               std::string_view message, std::string_view filename,
                                               std::uint64_t lineno, std::uint64_t colno);
// The line and column an error event shows for a diagnostic (1-based, 0 when unknown).
std::pair<std::uint64_t, std::uint64_t> errorPosition(const js_runtime::Diagnostic& diagnostic);

class WorkerGlobalState;

// Shared by the parent's worker state, the worker-global module and its installed state.
struct WorkerGlobalBridge {
    WorkerGlobalState* state = nullptr;    // worker thread only
    std::atomic<std::uint32_t> outstanding{0};
    std::atomic<std::uint64_t> refused{0};
    std::uint32_t capacity = 0;
};

using GlobalSetup = std::function<js_runtime::ValueHandle(js_runtime::Realm&, const js_runtime::ValueHandle&)>;
// A script `importScripts` runs, found by URL; nothing when there is no such script.
using ImportedScript = std::variant<js_runtime::PreparedScript, worker_host::WorkerEntrySource>;
using ScriptImporter = std::function<std::optional<ImportedScript>(std::string_view url)>;

// Without an importer the worker has no `importScripts`.
std::shared_ptr<const js_runtime::HostModule> makeWorkerGlobalModule(std::shared_ptr<WorkerGlobalBridge> bridge,
                                                                     GlobalSetup globalSetup,
                                                                     ScriptImporter importer = {});
worker_host::WorkerInboundHandler bindWorkerGlobal(const std::shared_ptr<WorkerGlobalBridge>& bridge,
                                                   worker_host::WorkerRealmBinding binding);
void reportWorkerGlobalError(const std::shared_ptr<WorkerGlobalBridge>& bridge, const js_runtime::Diagnostic& diagnostic);
// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::string boundedErrorText(std::string_view text, std::size_t limit);

} // namespace tovarin::worker_binding::detail
