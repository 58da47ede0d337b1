/*
 * Wraps two session callbacks so that development cards and their art appear beside what the
 * session already supplies. An empty offer list leaves the callbacks untouched.
 */
#include "tovarin/player_core/DevelopmentCards.h"

namespace tovarin::player_core {

DevelopmentCards loadDevelopmentCards(const std::filesystem::path&, std::span<const std::string>) {
    return {};
}

void applyDevelopmentCards(SessionCallbacks& callbacks, const DevelopmentCards& cards) {
    if (cards.offers.empty()) {
        return;
    }
    // The old callback is moved into the capture before the new one is assigned, so the wrapper
    // owns it and does not call itself.
    callbacks.channelSnapshot = [supplier = std::move(callbacks.channelSnapshot), offers = cards.offers] {
        ChannelSnapshot snapshot;
        if (supplier) {
            snapshot = supplier();
        } else {
            snapshot.source = "none";
        }
        // Replaces any development cards the supplier had set.
        snapshot.developmentCards = offers;
        return snapshot;
    };
    callbacks.cardArt = [resolver = std::move(callbacks.cardArt), reader = cards.artReader](
                            std::string_view key) -> std::optional<std::vector<std::uint8_t>> {
        if (resolver) {
            if (auto bytes = resolver(key)) {
                return bytes;
            }
        }
        // Without a reader there is nothing else to ask: the art is not available.
        return reader ? reader(key) : std::nullopt;
    };
}

} // namespace tovarin::player_core
