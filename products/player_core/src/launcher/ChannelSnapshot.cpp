#include "tovarin/player_core/ChannelSnapshot.h"

#include <cstdio>

namespace tovarin::player_core {
namespace {

// Cards come from the delivery channel; a document nested deeper than any card needs is refused
// like a malformed one, so converting it for script cannot exhaust the stack.
constexpr int kMaxCardDepth = 64;

bool withinDepth(const nlohmann::json& value, int depth) {
    if (depth > kMaxCardDepth) {
        return false;
    }
    if (value.is_object() || value.is_array()) {
        for (const auto& member : value) {
            if (!withinDepth(member, depth + 1)) {
                return false;
            }
        }
    }
    return true;
}

nlohmann::json offerJson(const ChannelGameOffer& offer) {
    nlohmann::json object = nlohmann::json::object();
    object["gameId"] = offer.gameId;
    object["version"] = offer.version;
    object["releaseCounter"] = offer.releaseCounter;
    object["sizeBytes"] = offer.sizeBytes;
    object["installable"] = offer.installable;
    object["updateAvailable"] = offer.updateAvailable;
    if (offer.downloadBytes) {
        object["downloadBytes"] = *offer.downloadBytes;
    }
    if (offer.listedAtSeconds) {
        object["listedAtSeconds"] = *offer.listedAtSeconds;
    }
    if (offer.card) {
        nlohmann::json document = nlohmann::json::parse(offer.card->document, nullptr, false, false);
        if (document.is_object() && withinDepth(document, 1)) {
            nlohmann::json art = nlohmann::json::array();
            for (const ChannelGameOffer::Art& entry : offer.card->art) {
                nlohmann::json item = {{"role", entry.role},
                                       {"sha256", entry.sha256},
                                       {"bytes", entry.bytes},
                                       {"mime", entry.mime},
                                       {"available", entry.available}};
                if (entry.width != 0 && entry.height != 0) {
                    item["width"] = entry.width;
                    item["height"] = entry.height;
                }
                art.push_back(std::move(item));
            }
            object["card"] = {{"cardCounter", offer.card->cardCounter}, {"document", std::move(document)}, {"art", std::move(art)}};
        } else {
            std::fprintf(stderr, "Channel card dropped for %s: invalid document JSON\n", offer.gameId.c_str());
        }
    }
    return object;
}

nlohmann::json offersJson(const std::vector<ChannelGameOffer>& offers) {
    nlohmann::json array = nlohmann::json::array();
    for (const ChannelGameOffer& offer : offers) {
        array.push_back(offerJson(offer));
    }
    return array;
}

} // namespace

nlohmann::json channelSnapshotJson(const ChannelSnapshot& snapshot) {
    nlohmann::json document = nlohmann::json::object();
    document["offers"] = offersJson(snapshot.offers);
    document["fetchedAtSeconds"] = snapshot.fetchedAtSeconds;
    document["source"] = snapshot.source;
    if (!snapshot.developmentCards.empty()) {
        document["developmentCards"] = offersJson(snapshot.developmentCards);
    }
    return document;
}

std::string serializeChannelSnapshot(const ChannelSnapshot& snapshot) { return channelSnapshotJson(snapshot).dump(); }

} // namespace tovarin::player_core
