// Message ports that travel with worker messages. A MessagePort named in a worker message's
// transfer list leaves its realm: its peer is entangled with one end of a native channel, and the
// port is re-made in the receiving realm on the other end. Each end delivers what arrives as a
// completion of the realm that holds it; values cross as clone or transfer packets.

#include "Workers/WorkerBindingDetail.h"

#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace tovarin::worker_binding::detail {

namespace {

using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;
using worker_host::WorkerPacket;

struct PortChannel {
    struct End {
        std::deque<WorkerPacket> inbox;
        std::function<void()> wake; // set while the end is held by a realm
        bool scheduled = false;
        std::uint64_t holder = 0;   // counts the realms that held the end; a stale delivery leaves the inbox
    };
    std::mutex mutex;
    bool closed = false;
    End ends[2];
};

// Ends on their way to another realm, by the id the message carries. An id whose message is
// never read keeps its channel until the process ends.
struct Tickets {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::pair<std::shared_ptr<PortChannel>, int>> waiting;
};
Tickets& tickets() {
    static Tickets instance;
    return instance;
}
std::atomic<std::uint64_t> nextPortId{1};

ValueHandle internalsOf(Realm& realm) {
    try {
        return web_events::webEventsInternals(realm);
    } catch (const std::logic_error&) {
        return {};
    }
}

ValueHandle member(Realm& realm, const ValueHandle& internals, std::string_view name) {
    return realm.property(internals, realm.intern(name));
}

// What crosses a channel: { data } or { data, ports: [ticket ids] }.
ValueHandle wrap(Realm& realm, const ValueHandle& data, const std::vector<std::uint64_t>& ids) {
    const ValueHandle wrapper = realm.createObject();
    realm.setProperty(wrapper, realm.intern("data"), data.empty() ? NativeValue() : NativeValue(data));
    if (!ids.empty()) {
        const ValueHandle list = realm.createArray(0);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            realm.setArrayElement(list, i, NativeValue(static_cast<double>(ids[i])));
        }
        realm.setProperty(wrapper, realm.intern("ports"), list);
    }
    return wrapper;
}

void closeChannel(PortChannel& channel) {
    std::deque<WorkerPacket> doomed[2];
    {
        std::lock_guard lock(channel.mutex);
        channel.closed = true;
        doomed[0].swap(channel.ends[0].inbox);
        doomed[1].swap(channel.ends[1].inbox);
    }
}

// The end `end` of `channel` is now held by `realm`, whose port object answers to `id`.
void attach(Realm& realm, const std::shared_ptr<PortChannel>& channel, int end, std::uint64_t id) {
    const js_runtime::CompletionPort port = realm.completionPort();
    const js_runtime::RealmGeneration generation = realm.generation();
    std::weak_ptr<PortChannel> weak = channel;
    std::uint64_t holder = 0;
    {
        std::lock_guard lock(channel->mutex);
        holder = ++channel->ends[end].holder;
    }
    auto deliver = [weak, end, id, holder](Realm& owner) {
        const std::shared_ptr<PortChannel> strong = weak.lock();
        if (!strong) {
            return;
        }
        std::deque<WorkerPacket> arrived;
        {
            std::lock_guard lock(strong->mutex);
            if (strong->ends[end].holder != holder) {
                return; // the port moved on; its new realm takes these
            }
            arrived.swap(strong->ends[end].inbox);
            strong->ends[end].scheduled = false;
        }
        const ValueHandle internals = internalsOf(owner);
        if (internals.empty()) {
            return;
        }
        const ValueHandle receive = member(owner, internals, "receiveRemotePortMessage");
        for (WorkerPacket& packet : arrived) {
            const std::optional<ValueHandle> value = deserializeValue(owner, std::move(packet));
            if (!value) {
                continue; // ports never see messageerror: the sender's clone already succeeded
            }
            (void)owner.captureException(
                [&] {
                    ValueHandle data = owner.property(*value, owner.intern("data"));
                    const ValueHandle carried = owner.property(*value, owner.intern("ports"));
                    ValueHandle ports;
                    if (owner.kind(carried) == ValueKind::Object) {
                        std::vector<std::uint64_t> ids;
                        const double count = owner.number(owner.property(carried, "length"));
                        for (unsigned long i = 0; i < static_cast<unsigned long>(count); ++i) {
                            ids.push_back(static_cast<std::uint64_t>(owner.number(owner.arrayElement(carried, i))));
                        }
                        ports = receivePorts(owner, ids);
                        data = restorePorts(owner, data, ports);
                    }
                    const std::array<NativeValue, 3> arguments{NativeValue(static_cast<double>(id)), NativeValue(data),
                                                               ports.empty() ? NativeValue() : NativeValue(ports)};
                    owner.callDiscardingResult(receive, arguments);
                },
                true);
        }
    };
    bool wakeNow = false;
    // A realm that is gone takes nothing more: the channel closes, so its other end stops queueing.
    std::function<void()> wake = [port, generation, deliver, weak] {
        if (port.post(generation, deliver) == js_runtime::CompletionPostOutcome::Posted) {
            return;
        }
        if (const std::shared_ptr<PortChannel> strong = weak.lock()) {
            closeChannel(*strong);
        }
    };
    {
        std::lock_guard lock(channel->mutex);
        channel->ends[end].wake = wake;
        if (!channel->ends[end].inbox.empty() && !channel->ends[end].scheduled) {
            channel->ends[end].scheduled = true;
            wakeNow = true;
        }
    }
    if (wakeNow) {
        wake();
    }
}

void push(const std::shared_ptr<PortChannel>& channel, int to, WorkerPacket&& packet) {
    std::function<void()> wake;
    {
        std::lock_guard lock(channel->mutex);
        if (channel->closed) {
            return; // the packet dies below, outside the lock
        }
        PortChannel::End& target = channel->ends[to];
        target.inbox.push_back(std::move(packet));
        if (target.wake && !target.scheduled) {
            target.scheduled = true;
            wake = target.wake;
        }
    }
    if (wake) {
        wake();
    }
}

// The elements of a script array argument; none for anything else.
std::vector<ValueHandle> arrayItems(const js_runtime::CallFrame& frame, std::size_t index) {
    std::vector<ValueHandle> items;
    if (frame.size() > index && frame.argument(index).kind() == ValueKind::Object) {
        if (const std::optional<std::size_t> length = frame.argument(index).arrayLength()) {
            for (std::size_t i = 0; i < *length; ++i) {
                items.push_back(frame.argument(index).arrayElement(i).view().root());
            }
        }
    }
    return items;
}

// The script object behind a remote port: post(value, transfer), transfer(waiting) and close().
ValueHandle makeHandle(Realm& realm, const std::shared_ptr<PortChannel>& channel, int end) {
    const ValueHandle handle = realm.createObject();
    realm.setProperty(handle, "post", realm.createFunction("post", 2, [channel, end](const js_runtime::CallFrame& frame) {
        Realm& owner = *frame.realm();
        std::vector<ValueHandle> list = arrayItems(frame, 1);
        ValueHandle value = frame.size() > 0 ? frame.argument(0).root() : ValueHandle();
        const std::vector<ValueHandle> ports = takeTransferredPorts(owner, list);
        std::vector<std::uint64_t> ids;
        if (!ports.empty()) {
            value = replacePorts(owner, value, ports);
            (void)serializePacket(owner, wrap(owner, value, {}), {}); // fails here, before the ports move
            ids = sendPorts(owner, ports);
        }
        push(channel, 1 - end, serializePacket(owner, wrap(owner, value, ids), list));
        return NativeValue();
    }));
    // transfer(waiting): the end leaves this realm with the messages its port had not delivered,
    // ahead of what arrived since; answers the ticket id the message carries.
    realm.setProperty(handle, "transfer", realm.createFunction("transfer", 1, [channel, end](const js_runtime::CallFrame& frame) {
        Realm& owner = *frame.realm();
        std::vector<WorkerPacket> waiting;
        for (const ValueHandle& item : arrayItems(frame, 0)) {
            waiting.push_back(serializePacket(owner, wrap(owner, item, {}), {}));
        }
        {
            std::lock_guard lock(channel->mutex);
            PortChannel::End& moving = channel->ends[end];
            ++moving.holder;
            moving.wake = nullptr;
            moving.scheduled = false;
            if (!channel->closed) {
                for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
                    moving.inbox.push_front(std::move(*it));
                }
            }
        }
        const std::uint64_t id = nextPortId.fetch_add(1);
        {
            std::lock_guard lock(tickets().mutex);
            tickets().waiting.emplace(id, std::make_pair(channel, end));
        }
        return NativeValue(static_cast<double>(id));
    }));
    realm.setProperty(handle, "close", realm.createFunction("close", 0, [channel](const js_runtime::CallFrame&) {
        closeChannel(*channel);
        return NativeValue();
    }));
    return handle;
}

} // namespace

std::vector<ValueHandle> takeTransferredPorts(Realm& realm, std::vector<ValueHandle>& list) {
    std::vector<ValueHandle> ports;
    if (list.empty()) {
        return ports;
    }
    const ValueHandle internals = internalsOf(realm);
    if (internals.empty()) {
        return ports;
    }
    const ValueHandle isPort = member(realm, internals, "isMessagePort");
    std::vector<ValueHandle> rest;
    for (ValueHandle& item : list) {
        const std::array<NativeValue, 1> arguments{NativeValue(item)};
        if (realm.toBoolean(realm.call(isPort, arguments))) {
            ports.push_back(std::move(item)); // a port listed twice is refused when it is entangled
        } else {
            rest.push_back(std::move(item));
        }
    }
    list = std::move(rest);
    return ports;
}

ValueHandle replacePorts(Realm& realm, const ValueHandle& data, const std::vector<ValueHandle>& ports) {
    const ValueHandle internals = internalsOf(realm);
    const ValueHandle array = realm.createArray(static_cast<unsigned long>(ports.size()));
    for (std::size_t i = 0; i < ports.size(); ++i) {
        realm.setArrayElement(array, i, ports[i]);
    }
    const std::array<NativeValue, 2> arguments{data.empty() ? NativeValue() : NativeValue(data), NativeValue(array)};
    return realm.call(member(realm, internals, "replacePorts"), arguments);
}

std::vector<std::uint64_t> sendPorts(Realm& realm, const std::vector<ValueHandle>& ports) {
    const ValueHandle internals = internalsOf(realm);
    const ValueHandle entangle = member(realm, internals, "entangleRemotely");
    const ValueHandle moveOn = member(realm, internals, "transferRemotePort");
    std::vector<std::uint64_t> ids;
    for (const ValueHandle& port : ports) {
        const std::array<NativeValue, 1> portArgument{NativeValue(port)};
        const ValueHandle ticket = realm.call(moveOn, portArgument);
        if (realm.kind(ticket) == ValueKind::Number) {
            ids.push_back(static_cast<std::uint64_t>(realm.number(ticket)));
            continue;
        }
        auto channel = std::make_shared<PortChannel>();
        const std::uint64_t staying = nextPortId.fetch_add(1);
        const std::uint64_t moving = nextPortId.fetch_add(1);
        const ValueHandle handle = makeHandle(realm, channel, 0);
        const std::array<NativeValue, 3> arguments{NativeValue(port), NativeValue(handle),
                                                   NativeValue(static_cast<double>(staying))};
        const ValueHandle waiting = realm.call(entangle, arguments);
        // What the peer had posted to the port and nobody read yet goes along with it.
        const ValueHandle length = realm.property(waiting, "length");
        for (unsigned long i = 0; i < static_cast<unsigned long>(realm.number(length)); ++i) {
            push(channel, 1, serializePacket(realm, wrap(realm, realm.arrayElement(waiting, i), {}), {}));
        }
        attach(realm, channel, 0, staying);
        {
            std::lock_guard lock(tickets().mutex);
            tickets().waiting.emplace(moving, std::make_pair(channel, 1));
        }
        ids.push_back(moving);
    }
    return ids;
}

ValueHandle receivePorts(Realm& realm, const std::vector<std::uint64_t>& ids) {
    const ValueHandle array = realm.createArray(0);
    const ValueHandle internals = internalsOf(realm);
    if (internals.empty()) {
        return array;
    }
    const ValueHandle make = member(realm, internals, "makeRemotePort");
    unsigned long index = 0;
    for (const std::uint64_t id : ids) {
        std::pair<std::shared_ptr<PortChannel>, int> claimed;
        {
            std::lock_guard lock(tickets().mutex);
            const auto found = tickets().waiting.find(id);
            if (found == tickets().waiting.end()) {
                continue;
            }
            claimed = std::move(found->second);
            tickets().waiting.erase(found);
        }
        const ValueHandle handle = makeHandle(realm, claimed.first, claimed.second);
        const std::array<NativeValue, 2> arguments{NativeValue(handle), NativeValue(static_cast<double>(id))};
        realm.setArrayElement(array, index++, realm.call(make, arguments));
        attach(realm, claimed.first, claimed.second, id);
    }
    return array;
}

ValueHandle restorePorts(Realm& realm, const ValueHandle& data, const ValueHandle& ports) {
    const ValueHandle internals = internalsOf(realm);
    if (internals.empty()) {
        return data;
    }
    const std::array<NativeValue, 2> arguments{NativeValue(data), NativeValue(ports)};
    return realm.call(member(realm, internals, "restorePorts"), arguments);
}

} // namespace tovarin::worker_binding::detail
