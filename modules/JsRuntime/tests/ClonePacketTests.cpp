// The engine-neutral packets: ownership and sharing of payloads, and the clone failure type.

#include "tovarin/js_runtime/ClonePacket.h"
#include "tovarin/js_runtime/DataCloneError.h"
#include "tovarin/js_runtime/detail/PacketFactory.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <utility>

namespace tovarin::js_runtime {
namespace {

using detail::PacketFactory;

// Counts the payloads alive, so that a test sees exactly when one is released.
struct Counted {
    // Raises the caller's counter for the life of the object, and the payload classes below hold
    // one as a member, so the counter follows the payload itself and not the packets around it.
    // Only a reference is kept: the `int` must outlive the payloads, which is why the tests
    // declare it before any packet.
    explicit Counted(int& alive) : alive(alive) { ++alive; }
    ~Counted() { --alive; }
    int& alive;
};

class CountedClonePayload final : public detail::ClonePayload {
public:
    explicit CountedClonePayload(int& alive) : counted(alive) {}
    // Destroyed together with the payload, so the count falls exactly when the last owner lets go.
    Counted counted;
};

class CountedTransferPayload final : public detail::TransferPayload {
public:
    explicit CountedTransferPayload(int& alive) : counted(alive) {}
    Counted counted;
};

TEST(ClonePacket, EmptyAndMovedFromPacketsConvertToFalse) {
    EXPECT_FALSE(ClonePacket());
    EXPECT_FALSE(TransferPacket());

    int alive = 0;
    ClonePacket clone = PacketFactory::clone(std::make_shared<CountedClonePayload>(alive));
    EXPECT_TRUE(clone);
    const ClonePacket movedClone = std::move(clone);
    EXPECT_FALSE(clone); // NOLINT(bugprone-use-after-move): moving leaves the source empty
    EXPECT_TRUE(movedClone);

    // Takes a unique_ptr where the clone factory takes a shared_ptr: a transfer payload has one
    // owner, a clone payload can be shared between copies.
    TransferPacket transfer = PacketFactory::transfer(std::make_unique<CountedTransferPayload>(alive));
    EXPECT_TRUE(transfer);
    TransferPacket movedTransfer = std::move(transfer);
    EXPECT_FALSE(transfer); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(movedTransfer);
    // One clone and one transfer payload; the moves neither duplicated nor released either of
    // them.
    EXPECT_EQ(alive, 2);
}

TEST(ClonePacket, CopiesShareOnePayloadThatLivesUntilTheLastCopyIsGone) {
    int alive = 0;
    // Held through a pointer so that the test can destroy this packet while its copy lives on.
    auto first =
        std::make_unique<ClonePacket>(PacketFactory::clone(std::make_shared<CountedClonePayload>(alive)));
    ClonePacket second = *first;
    EXPECT_EQ(PacketFactory::payload(*first).get(), PacketFactory::payload(second).get());
    first.reset();
    EXPECT_EQ(alive, 1) << "the copy keeps the payload";
    EXPECT_TRUE(second);

    // Copy assignment releases what the target held before.
    int otherAlive = 0;
    ClonePacket target = PacketFactory::clone(std::make_shared<CountedClonePayload>(otherAlive));
    // `target` was the only owner of its old payload, so `otherAlive` drops to 0 at once. The
    // payload counted by `alive` now belongs to `second` and `target`.
    target = second;
    EXPECT_EQ(otherAlive, 0);
    // Assigning an empty packet gives up one share; `target` still holds the payload, so the count
    // stays at 1 until it is emptied too.
    second = ClonePacket();
    EXPECT_EQ(alive, 1);
    target = ClonePacket();
    EXPECT_EQ(alive, 0);
}

TEST(ClonePacket, TransferPayloadsAreReleasedWithTheirPacketOrTakenOutByConsume) {
    int alive = 0;
    {
        TransferPacket unread = PacketFactory::transfer(std::make_unique<CountedTransferPayload>(alive));
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0) << "an unread packet releases its payload";

    TransferPacket target = PacketFactory::transfer(std::make_unique<CountedTransferPayload>(alive));
    // The new payload is built before the assignment, so the count goes from 1 to 2 and back to 1
    // when the old one is destroyed.
    target = PacketFactory::transfer(std::make_unique<CountedTransferPayload>(alive));
    EXPECT_EQ(alive, 1) << "move assignment destroys the payload held before";

    // Only lends the pointer and leaves the packet full, whereas `consume` hands over ownership
    // and empties it. The equal addresses show that the payload was moved out and not rebuilt.
    detail::TransferPayload* borrowed = PacketFactory::payload(target);
    std::unique_ptr<detail::TransferPayload> taken = PacketFactory::consume(target);
    EXPECT_EQ(taken.get(), borrowed);
    EXPECT_FALSE(target);
    EXPECT_EQ(PacketFactory::payload(target), nullptr);
    // Consuming an empty packet returns null and does not throw.
    EXPECT_EQ(PacketFactory::consume(target), nullptr);
    taken.reset();
    EXPECT_EQ(alive, 0);
}

TEST(ClonePacket, TheFactoryRefusesEmptyPayloads) {
    try {
        PacketFactory::clone(nullptr);
        // Without this line, a factory that accepted null would go unnoticed.
        ADD_FAILURE() << "made a clone packet";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Clone packet payload is empty");
    }
    try {
        PacketFactory::transfer(nullptr);
        ADD_FAILURE() << "made a transfer packet";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Transfer packet payload is empty");
    }
}

TEST(DataCloneError, KeepsItsReasonAndText) {
    const DataCloneError error(DataCloneErrorReason::DuplicateTransfer,
                               "Transfer list contains the same ArrayBuffer more than once");
    EXPECT_EQ(error.reason(), DataCloneErrorReason::DuplicateTransfer);
    EXPECT_STREQ(error.what(), "Transfer list contains the same ArrayBuffer more than once");
    // Code that catches `std::runtime_error` must see the same text as code that knows the derived
    // type.
    const std::runtime_error& base = error;
    EXPECT_STREQ(base.what(), error.what());
    // Pins the numeric value, so inserting or reordering reasons ahead of this one makes the test
    // fail.
    EXPECT_EQ(static_cast<std::uint32_t>(DataCloneErrorReason::DetachedTransfer), 3u);
}

} // namespace
} // namespace tovarin::js_runtime
