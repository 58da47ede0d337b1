#pragma once

// A source read broker that only counts revocations and answers them as told.

#include "tovarin/webgl/source/SourceReadBroker.h"

namespace tovarin::webgl::test {

struct FakeSourceBroker final : SourceReadBroker {
    std::uint64_t registerConsumer() override { return 0; }
    SourceBeginRead beginRead(const rhi::VersionLease&, std::uint64_t) override { return {}; }
    std::uint8_t endRead(std::unique_ptr<SourceReadAccess>&, SourceEnd) override { return 0; }
    bool revokeConsumer(std::uint64_t, SourceLossProof) override {
        ++revocations;
        if (throws) {
            throw std::runtime_error("revocation failed");
        }
        return succeed;
    }
    void consumerQuiesced(std::uint64_t) override {}
    void retireRealm(std::uint64_t) override {}

    int revocations = 0;
    bool succeed = false;
    bool throws = false;
};

} // namespace tovarin::webgl::test
