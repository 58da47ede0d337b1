/*
 * Checks how development cards are laid over the callbacks of a session. Applying them puts
 * wrappers around the snapshot and art callbacks: offers, source and time pass through, the card
 * list is replaced, and art is asked of the channel first and of the cards' own reader second.
 * Missing callbacks are filled in, but cards without offers leave the session as it was.
 */
#include "tovarin/player_core/DevelopmentCards.h"

#include <gtest/gtest.h>

namespace tovarin::player_core {
namespace {

using Bytes = std::vector<std::uint8_t>;

ChannelGameOffer offer(std::string id) {
    ChannelGameOffer o;
    o.gameId = std::move(id);
    o.version = "1.0";
    return o;
}

DevelopmentCards cards() {
    DevelopmentCards c;
    c.offers = {offer("dev-card")};
    // Answers with byte 2 where the channel's reader below answers with byte 1, so the result
    // tells which of them was used. The key "shared" is known to both.
    c.artReader = [](std::string_view key) -> std::optional<Bytes> {
        if (key == "shared" || key == "dev-only") {
            return Bytes{2};
        }
        return std::nullopt;
    };
    return c;
}

TEST(DevelopmentCards, ChannelOffersStayAndCardsAreAddedEachTime) {
    SessionCallbacks callbacks;
    int calls = 0;
    callbacks.channelSnapshot = [&calls] {
        ++calls;
        ChannelSnapshot s;
        s.offers = {offer("live-game")};
        // A card already in the supplier's snapshot, which has to be replaced rather than joined
        // by the new one.
        s.developmentCards = {offer("stale")};
        s.source = "live";
        s.fetchedAtSeconds = 77;
        return s;
    };
    applyDevelopmentCards(callbacks, cards());
    // The second round shows that cards do not pile up from one snapshot to the next.
    for (int i = 0; i < 2; ++i) {
        const ChannelSnapshot s = callbacks.channelSnapshot();
        ASSERT_EQ(s.offers.size(), 1u);
        EXPECT_EQ(s.offers[0].gameId, "live-game");
        ASSERT_EQ(s.developmentCards.size(), 1u);
        EXPECT_EQ(s.developmentCards[0].gameId, "dev-card");
        EXPECT_EQ(s.source, "live");
        EXPECT_EQ(s.fetchedAtSeconds, 77);
    }
    // The wrapper asks the supplier each time and keeps no snapshot of its own.
    EXPECT_EQ(calls, 2);
}

TEST(DevelopmentCards, WithoutASupplierTheSnapshotComesFromNone) {
    SessionCallbacks callbacks;
    applyDevelopmentCards(callbacks, cards());
    const ChannelSnapshot s = callbacks.channelSnapshot();
    EXPECT_EQ(s.source, "none");
    EXPECT_TRUE(s.offers.empty());
    EXPECT_EQ(s.fetchedAtSeconds, 0);
    ASSERT_EQ(s.developmentCards.size(), 1u);
    EXPECT_EQ(channelSnapshotJson(s)["developmentCards"][0]["gameId"], "dev-card");
}

TEST(DevelopmentCards, TheChannelsArtWinsAndTheCardsReaderFillsIn) {
    SessionCallbacks callbacks;
    callbacks.cardArt = [](std::string_view key) -> std::optional<Bytes> {
        if (key == "shared" || key == "channel-only") {
            return Bytes{1};
        }
        return std::nullopt;
    };
    applyDevelopmentCards(callbacks, cards());
    EXPECT_EQ(callbacks.cardArt("shared"), Bytes{1});
    EXPECT_EQ(callbacks.cardArt("channel-only"), Bytes{1});
    EXPECT_EQ(callbacks.cardArt("dev-only"), Bytes{2});
    EXPECT_EQ(callbacks.cardArt("nobody"), std::nullopt);

    SessionCallbacks bare;
    DevelopmentCards noReader = cards();
    // The art callback is installed even without a reader on either side, and must then answer
    // with no value; calling an empty std::function would throw.
    noReader.artReader = {};
    applyDevelopmentCards(bare, noReader);
    EXPECT_EQ(bare.cardArt("shared"), std::nullopt);
}

TEST(DevelopmentCards, WithoutOffersTheCallbacksAreUntouched) {
    SessionCallbacks callbacks;
    // A path that does not exist yields cards without offers, so nothing is installed.
    applyDevelopmentCards(callbacks, loadDevelopmentCards("/nonexistent", {}));
    EXPECT_FALSE(callbacks.channelSnapshot);
    EXPECT_FALSE(callbacks.cardArt);
    // The offers decide: an art reader alone is not enough to install a callback.
    DevelopmentCards readerOnly;
    readerOnly.artReader = [](std::string_view) { return std::optional<Bytes>(Bytes{3}); };
    applyDevelopmentCards(callbacks, readerOnly);
    EXPECT_FALSE(callbacks.cardArt);
}

} // namespace
} // namespace tovarin::player_core
