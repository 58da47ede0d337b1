#pragma once

// The identity of one realm instance. Ports, roots and module-state slots carry it so that work
// meant for an earlier instance is refused by a later one.

#include <cstdint>

namespace tovarin::js_runtime {

struct RealmGeneration {
    std::uint64_t realmId = 0;
    std::uint64_t generation = 0;

    bool operator==(const RealmGeneration&) const = default;
};

} // namespace tovarin::js_runtime
