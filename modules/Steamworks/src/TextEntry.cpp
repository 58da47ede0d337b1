#include "tovarin/steamworks/TextEntry.h"
#include "os/Utf8.h"

#include <spdlog/spdlog.h>

#include <array>
#include <cmath>
#include <utility>

namespace tovarin::steamworks {
namespace {

constexpr std::size_t kMaxTextBytes = 16384;
constexpr std::size_t kMaxTitleScalars = 256;
constexpr double kMaxLimit = 4096.0;
// Ids reach script as numbers, so they stay below 2^53.
constexpr std::uint64_t kIdCeiling = std::uint64_t{1} << 53;

constexpr std::array<std::string_view, 6> kKinds = {"text", "password", "email", "search", "code", "multiline"};

// Lease ids and request ids share one counter, so no two are equal.
std::atomic<std::uint64_t> nextId{1};

std::uint64_t takeId() { return nextId.fetch_add(1); }

TextEntryResult result(const char* status) { return TextEntryResult{status, 0, {}}; }

bool knownKind(const std::string& kind) {
    for (std::string_view known : kKinds) {
        if (kind == known) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::size_t> scalars(const std::string& text) {
    if (text.size() > kMaxTextBytes) {
        return std::nullopt;
    }
    // Scalars of well-formed UTF-8 without NUL, by the one decoder.
    std::size_t count = 0;
    bool illFormed = false;
    for (std::size_t i = 0; i < text.size(); ++count) {
        if (text[i] == '\0') {
            return std::nullopt;
        }
        (void)os::decodeUtf8At(text, i, &illFormed);
        if (illFormed) {
            return std::nullopt;
        }
    }
    return count;
}

bool TextEntryLease::State::ownerPasses(std::uint64_t leaseId) const {
    if (!open) {
        return false;
    }
    const auto owner = owners.find(leaseId);
    return owner != owners.end() && (!owner->second.gate || owner->second.gate->load());
}

void TextEntryLease::State::cancel(const char* reason) {
    if (!active) {
        return;
    }
    if (!active->dismissRequested) {
        spdlog::info("steam text entry | cancel request={} reason={}", active->requestId, reason);
    }
    // The prompt and the initial text are not kept past this point.
    active->request = TextEntryRequest{};
    active->result = result("cancelled");
    active->dismissRequested = true;
}

TextEntryLease::TextEntryLease(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}

TextEntryLease::~TextEntryLease() {
    if (state_) {
        TextEntryLease::close();
    }
}

TextEntryResult TextEntryLease::begin(TextEntryRequest request) {
    if (!state_) {
        return result("cancelled");
    }
    const std::lock_guard lock(state_->mutex);
    State& state = *state_;
    if (!state.ownerPasses(id_)) {
        return result("cancelled");
    }
    if (state.active && (state.active->result.status == "pending" || state.active->shown)) {
        return result("failed");
    }
    if (request.maxLength && *request.maxLength == 0.0) {
        return result("unavailable");
    }
    double limit = kMaxLimit;
    if (request.maxLength) {
        const double asked = *request.maxLength;
        if (!std::isfinite(asked) || asked < 1.0 || asked > kMaxLimit || std::floor(asked) != asked) {
            return result("failed");
        }
        limit = asked;
    }
    const std::optional<std::size_t> titleLength = scalars(request.title);
    const std::optional<std::size_t> valueLength = scalars(request.value);
    if (!titleLength || *titleLength > kMaxTitleScalars || !valueLength || double(*valueLength) > limit ||
        !knownKind(request.kind)) {
        return result("failed");
    }
    if (request.rect) {
        const TextEntryRect& rect = *request.rect;
        if (request.kind == "password" || !std::isfinite(rect.x) || !std::isfinite(rect.y) ||
            !std::isfinite(rect.width) || !std::isfinite(rect.height)) {
            return result("failed");
        }
    }
    if (!state.available) {
        return result("unavailable");
    }
    const std::uint64_t requestId = takeId();
    if (requestId >= kIdCeiling) {
        return result("failed");
    }
    State::Active active;
    active.leaseId = id_;
    active.requestId = requestId;
    active.request = std::move(request);
    active.maxChars = static_cast<std::int32_t>(limit);
    active.result = TextEntryResult{"pending", requestId, {}};
    state.active = std::move(active);
    return state.active->result;
}

TextEntryResult TextEntryLease::poll(std::uint64_t requestId) {
    if (!state_) {
        return result("cancelled");
    }
    const std::lock_guard lock(state_->mutex);
    if (!state_->ownerPasses(id_)) {
        return result("cancelled");
    }
    const std::optional<State::Active>& active = state_->active;
    if (!active || active->requestId != requestId || active->leaseId != id_) {
        return result("failed");
    }
    return active->result;
}

void TextEntryLease::cancel(std::uint64_t requestId) {
    if (!state_) {
        return;
    }
    const std::lock_guard lock(state_->mutex);
    if (state_->active && state_->active->leaseId == id_ && state_->active->requestId == requestId) {
        state_->cancel("caller_cancelled");
    }
}

void TextEntryLease::close() {
    if (!state_) {
        return;
    }
    const std::lock_guard lock(state_->mutex);
    state_->owners.erase(id_);
    if (state_->active && state_->active->leaseId == id_) {
        state_->cancel("lease_closed");
    }
}

void TextEntryLease::setGate(std::shared_ptr<std::atomic<bool>> gate) {
    if (!state_) {
        return;
    }
    const std::lock_guard lock(state_->mutex);
    const auto owner = state_->owners.find(id_);
    if (owner != state_->owners.end()) {
        owner->second.gate = std::move(gate);
    }
}

TextEntryService::TextEntryService(std::unique_ptr<TextEntryBackend> backend)
    : state_(std::make_shared<TextEntryLease::State>()) {
    state_->available = backend != nullptr && backend->available();
    state_->backend = std::move(backend);
}

TextEntryService::~TextEntryService() {
    const std::lock_guard lock(state_->mutex);
    state_->open = false;
    if (state_->active && state_->active->shown && state_->backend) {
        state_->backend->dismiss();
    }
    state_->active.reset();
    state_->backend.reset();
}

std::shared_ptr<TextEntryLease> TextEntryService::lease() {
    const std::lock_guard lock(state_->mutex);
    const std::uint64_t id = takeId();
    state_->owners.emplace(id, TextEntryLease::State::Owner{});
    return std::make_shared<TextEntryLease>(state_, id);
}

void TextEntryService::pump() {
    const std::lock_guard lock(state_->mutex);
    TextEntryLease::State& state = *state_;
    if (!state.backend) {
        return;
    }
    std::optional<TextEntryResult> answer = state.backend->pump();
    if (!state.active) {
        return;
    }
    TextEntryLease::State::Active& active = *state.active;
    if (!state.ownerPasses(active.leaseId)) {
        state.cancel("owner_revoked");
    }
    const auto show = [&] {
        active.shown = state.backend->show(active.request, static_cast<unsigned int>(active.maxChars));
        active.request = TextEntryRequest{};
        if (!active.shown) {
            active.result = result("unavailable");
        }
    };
    if (answer) {
        if (active.shown && !active.dismissRequested) {
            if (answer->status == "submitted") {
                const std::optional<std::size_t> length = scalars(answer->value);
                if (!length || *length > std::size_t(active.maxChars)) {
                    answer = result("failed");
                }
            }
            active.result = std::move(*answer);
            active.shown = false;
            active.request = TextEntryRequest{};
        } else if (active.shown) {
            active.shown = false;
            active.request = TextEntryRequest{};
        } else if (!active.dismissRequested && active.result.status == "pending") {
            show();
        }
        return;
    }
    if (active.dismissRequested && active.shown && !active.dismissed) {
        state.backend->dismiss();
        active.dismissed = true;
    } else if (!active.dismissRequested && !active.shown && active.result.status == "pending") {
        show();
    }
}

} // namespace tovarin::steamworks
