#pragma once

// Property names interned once per realm, and the flags of a property definition.

#include <cstdint>

namespace tovarin::js_runtime {

// Stands for an engine property key held by the realm that interned it. Two integers: any thread
// may copy and store it, but it resolves only on its realm's owner thread, and only in the realm
// whose id it carries (ids are unique among the realms of one runtime).
class PropertyAtom {
public:
    static constexpr std::uint32_t kInvalidIndex = 0xFFFF'FFFFu;

    constexpr PropertyAtom() noexcept = default;
    // Stores both unchanged; only Realm::intern makes atoms that resolve.
    constexpr PropertyAtom(unsigned long realmId, unsigned int index) noexcept : realmId_(realmId), index_(index) {}

    // Says nothing about which realm the atom belongs to; resolution checks that.
    [[nodiscard]] constexpr bool valid() const noexcept { return realmId_ != 0 && index_ != kInvalidIndex; }
    [[nodiscard]] constexpr std::uint64_t realmId() const noexcept { return realmId_; }
    [[nodiscard]] constexpr std::uint32_t index() const noexcept { return index_; }

    friend constexpr bool operator==(const PropertyAtom&, const PropertyAtom&) noexcept = default;

private:
    std::uint64_t realmId_ = 0;
    std::uint32_t index_ = kInvalidIndex;
};

// Callers state all three; accessor definitions use the first two only.
struct PropertyAttributes {
    bool enumerable;
    bool configurable;
    bool writable;
};

} // namespace tovarin::js_runtime
