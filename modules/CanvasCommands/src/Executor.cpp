#include "tovarin/canvas_cmd/Executor.h"

#include <array>
#include <map>
#include <mutex>
#include <stdexcept>

namespace tovarin::canvas_cmd {

namespace {

// The categories a client's figures are charged under, in binding order.
constexpr std::array<MemoryCategory, 4> kClientCategories = {MemoryCategory::Queued, MemoryCategory::Journal,
                                                             MemoryCategory::Held, MemoryCategory::Gpu};

struct ClientState {
    std::uint64_t realmId = 0;
    std::shared_ptr<RealmMemoryLedger> ledger;
    std::array<RealmMemoryLedger::Charge, 4> charges;
    bool closed = false;
};

} // namespace

struct Executor::State {
    mutable std::mutex lock;
    bool stopping = false;
    std::uint64_t nextClientId = 1;
    std::map<std::uint64_t, ClientState> clients;
};

std::shared_ptr<Executor> Executor::create() {
    return std::shared_ptr<Executor>(new Executor(std::make_shared<State>()));
}

Executor::Executor(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}

Executor::~Executor() { shutdown(); }

std::shared_ptr<Executor::Client> Executor::connect(std::uint64_t realmId, std::shared_ptr<RealmMemoryLedger> ledger) {
    std::lock_guard guard(state_->lock);
    if (state_->stopping) {
        throw std::runtime_error("canvas2d: cancelled");
    }
    ClientState client;
    client.realmId = realmId;
    if (ledger) {
        for (std::size_t i = 0; i < kClientCategories.size(); ++i) {
            client.charges[i] = ledger->charge(kClientCategories[i], 0);
        }
    }
    client.ledger = std::move(ledger);
    const std::uint64_t id = state_->nextClientId++;
    state_->clients.emplace(id, std::move(client));
    return std::make_shared<Client>(state_, id);
}

void Executor::shutdown() noexcept {
    std::lock_guard guard(state_->lock);
    state_->stopping = true;
    for (auto& [id, client] : state_->clients) {
        client.closed = true;
    }
}

std::size_t Executor::openClients() const {
    std::lock_guard guard(state_->lock);
    std::size_t open = 0;
    for (const auto& [id, client] : state_->clients) {
        open += client.closed ? 0 : 1;
    }
    return open;
}

Executor::Client::Client(std::shared_ptr<State> state, std::uint64_t id) noexcept : state_(std::move(state)), id_(id) {}

Executor::Client::~Client() { close(); }

void Executor::Client::close() noexcept {
    std::lock_guard guard(state_->lock);
    // Closing releases the client's charges; its record goes with it.
    state_->clients.erase(id_);
}

bool Executor::Client::closed() const {
    std::lock_guard guard(state_->lock);
    const auto found = state_->clients.find(id_);
    return found == state_->clients.end() || found->second.closed;
}

} // namespace tovarin::canvas_cmd
