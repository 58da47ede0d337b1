#pragma once

// The delivery channel as the launcher shows it, and its JSON document. Pure; any thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::player_core {

struct ChannelGameOffer {
    struct Art {
        std::string role;
        std::string sha256;
        std::uint64_t bytes = 0;
        std::string mime;
        std::uint32_t width = 0; // 0: not given
        std::uint32_t height = 0;
        bool available = false;
    };
    struct Card {
        std::uint64_t cardCounter = 0;
        std::string document; // the card as JSON text
        std::vector<Art> art;
    };
    std::string gameId;
    std::string version;
    std::uint64_t releaseCounter = 0;
    std::uint64_t sizeBytes = 0;
    std::optional<std::uint64_t> downloadBytes;
    bool installable = false;
    bool updateAvailable = false;
    std::optional<std::uint64_t> listedAtSeconds;
    std::optional<Card> card;
};

struct ChannelSnapshot {
    std::vector<ChannelGameOffer> offers;
    std::vector<ChannelGameOffer> developmentCards;
    std::int64_t fetchedAtSeconds = 0;
    std::string source = "none"; // "none", "cached" or "live"
};

// A card whose text is not a JSON object is left out (with a line on standard error).
[[nodiscard]] nlohmann::json channelSnapshotJson(const ChannelSnapshot& snapshot);
// Compact text; throws the JSON library's error for text that is not UTF-8.
[[nodiscard]] std::string serializeChannelSnapshot(const ChannelSnapshot& snapshot);

} // namespace tovarin::player_core
