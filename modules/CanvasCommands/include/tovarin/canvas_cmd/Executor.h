#pragma once

// The process's canvas command executor and the per-realm clients connected to it. For now it
// keeps the connections and their lifecycle (connect, close, shutdown) and each client's ledger
// charges; replaying commands on a worker through a back end comes with the command model.

#include "tovarin/canvas_cmd/MemoryLedger.h"

#include <cstdint>
#include <memory>

namespace tovarin::canvas_cmd {

class Executor final {
    struct State;

public:
    class Client final {
    public:
        Client(std::shared_ptr<State> state, std::uint64_t id) noexcept;
        ~Client();
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;

        [[nodiscard]] std::uint64_t id() const noexcept { return id_; }
        // Accepts no further commands; pending work is cancelled and its waiters fail with
        // "canvas2d: cancelled". Idempotent, never throws.
        void close() noexcept;
        [[nodiscard]] bool closed() const;

    private:
        std::shared_ptr<State> state_;
        std::uint64_t id_;
    };

    static std::shared_ptr<Executor> create();
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Registers a realm; the ledger may be empty, else it must be owned by a shared pointer
    // (std::bad_weak_ptr). After shutdown: std::runtime_error "canvas2d: cancelled".
    [[nodiscard]] std::shared_ptr<Client> connect(std::uint64_t realmId, std::shared_ptr<RealmMemoryLedger> ledger);
    // Cancels everything and refuses new connections; safe to call more than once.
    void shutdown() noexcept;
    // Clients connected and not closed.
    [[nodiscard]] std::size_t openClients() const;

private:
    explicit Executor(std::shared_ptr<State> state) noexcept;
    std::shared_ptr<State> state_;
};

} // namespace tovarin::canvas_cmd
