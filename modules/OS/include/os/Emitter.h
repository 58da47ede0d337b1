#pragma once

// A typed event emitter: a table from event type to at most one handler. Subscribing a type again
// replaces its handler; publishing a type without a handler does nothing. A handler receives the
// event by reference and the emitting object (the derived class).
//
// Owned by the thread that owns the emitting object; no locks. A handler may replace or erase
// handlers (its own included) and may clear the emitter while it runs: the running handler stays
// alive until it returns.

#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace os {

template <typename Derived>
class Emitter {
public:
    template <typename Event>
    using Handler = std::function<void(Event&, Derived&)>;

    Emitter() = default;
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;
    Emitter(Emitter&&) noexcept = default;
    Emitter& operator=(Emitter&&) noexcept = default;

    // Installs the handler for Event, replacing the earlier one. An empty function erases instead.
    template <typename Event>
    void on(Handler<Event> handler) {
        if (!handler) {
            erase<Event>();
            return;
        }
        handlers_[key<Event>()] = std::make_shared<Handler<Event>>(std::move(handler));
    }

    // Removes the handler for Event, if any.
    template <typename Event>
    void erase() {
        handlers_.erase(key<Event>());
    }

    // Removes every handler.
    void clear() noexcept { handlers_.clear(); }

    template <typename Event>
    bool contains() const {
        return handlers_.find(key<Event>()) != handlers_.end();
    }

    bool empty() const noexcept { return handlers_.empty(); }

    // Calls the handler for Event, if one is installed, with the event and the emitting object.
    template <typename Event>
    void publish(Event& event) {
        const auto found = handlers_.find(key<Event>());
        if (found == handlers_.end()) return;
        // Held for the call: the handler may replace itself or clear the table.
        const std::shared_ptr<void> keepAlive = found->second;
        (*static_cast<Handler<Event>*>(keepAlive.get()))(event, static_cast<Derived&>(*this));
    }

    template <typename Event>
        requires(!std::is_lvalue_reference_v<Event>)
    void publish(Event&& event) {
        Event local = std::move(event);
        publish(local);
    }

    void swap(Emitter& other) noexcept { handlers_.swap(other.handlers_); }

protected:
    ~Emitter() = default;

private:
    // One distinct address per event type; needs no RTTI.
    template <typename Event>
    struct TypeKey {
        static constexpr char id = 0;
    };
    template <typename Event>
    static const void* key() noexcept {
        return &TypeKey<Event>::id;
    }

    std::unordered_map<const void*, std::shared_ptr<void>> handlers_;
};

} // namespace os
