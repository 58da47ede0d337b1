#pragma once

// Development cards: offers shown beside the delivery channel's in every launcher session, with
// their own art. Owner thread.

#include "tovarin/player_core/ChannelSnapshot.h"
#include "tovarin/player_core/SessionTypes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::player_core {

using CardArtReader = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view key)>;

struct DevelopmentCards {
    std::vector<ChannelGameOffer> offers;
    CardArtReader artReader; // may be empty
};

// The development cards for the staged games in `directory`. None are authored yet, so this is
// empty: no offers and no reader.
[[nodiscard]] DevelopmentCards loadDevelopmentCards(const std::filesystem::path& directory,
                                                    std::span<const std::string> gameIds);

// With offers present, replaces the channel supplier and the card art resolver of a launcher
// session's callbacks for its whole life: the channel's snapshot (or an empty one from "none")
// carries a copy of the offers as its development cards, and art the channel's resolver does not
// have comes from the cards' reader. Without offers the callbacks stay as they are.
void applyDevelopmentCards(SessionCallbacks& callbacks, const DevelopmentCards& cards);

} // namespace tovarin::player_core
