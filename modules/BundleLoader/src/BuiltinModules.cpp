/*
 * Checks the host's built-in modules, matches a bundle's dependencies against them and condenses
 * the chosen set into one fingerprint. The registry constructor validates its registrations and
 * sorts them by name, and select relies on that order for its binary search. A selection comes
 * about only if each dependency agrees with the host on provider, version, integrity and guest
 * ABI. Its entries are sorted again, so the fingerprint hashed from them does not depend on the
 * order in which the bundle named its dependencies.
 */
#include "tovarin/bundle_loader/BuiltinModules.h"

#include "os/Sha256.h"

#include <algorithm>
#include <stdexcept>

namespace tovarin::bundle_loader {
namespace {

// Uppercase digits are refused because fingerprints are compared as plain text, where "AB" and
// "ab" would differ.
bool lowerHexFingerprint(std::string_view text) noexcept {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool separator(char c) noexcept {
    return c == '-' || c == '.' || c == '_';
}

// An id starts with a lowercase letter, goes on with lowercase letters, digits and single
// separators, and does not end in a separator. So "a-b.c1" passes, while "1a", "a-" and "a--b" are
// refused.
bool stableProviderId(std::string_view id) noexcept {
    if (id.empty() || !(id[0] >= 'a' && id[0] <= 'z') || separator(id.back()))
        return false;
    // Starts at 1 because the first character was checked above and each step looks back at id[i -
    // 1].
    for (std::size_t i = 1; i < id.size(); ++i) {
        const char c = id[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!plain && !(separator(c) && !separator(id[i - 1])))
            return false;
    }
    return true;
}

// Byte-wise, as unsigned bytes.
bool byteLess(std::string_view a, std::string_view b) noexcept {
    return a < b;
}

// Feeds the value as 8 bytes, highest first, so the hash is the same on hosts of either byte
// order: 258 ends in the bytes 01 02 after six zeros.
void frameLength(os::Sha256& hash, std::uint64_t value) {
    std::array<std::byte, 8> bytes{};
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::byte>((value >> (56 - 8 * i)) & 0xFF);
    hash.update(bytes);
}

// The length ahead of the text keeps neighbouring fields apart: "ab" then "c" hashes differently
// from "a" then "bc".
void frameText(os::Sha256& hash, std::string_view text) {
    frameLength(hash, text.size());
    hash.update(std::as_bytes(std::span(text.data(), text.size())));
}

} // namespace

// Takes ownership of the registrations and throws on the first invalid or repeated one, so a
// registry that exists has unique names, unique provider ids, well-formed fingerprints and
// callable factories.
BuiltinModuleRegistry::BuiltinModuleRegistry(std::vector<BuiltinModuleRegistration> registrations)
    : m_registrations(std::move(registrations)) {
    for (const auto& registration : m_registrations) {
        if (registration.name.empty() || registration.version.empty() || registration.integrity.empty())
            throw std::invalid_argument("Built-in module registrations require a complete npm identity");
        if (!stableProviderId(registration.providerId))
            throw std::invalid_argument("Built-in module registrations require a stable provider id");
        if (!lowerHexFingerprint(registration.guestAbiFingerprint))
            throw std::invalid_argument(
                "Built-in module guest ABI fingerprints must be 64 lowercase hexadecimal characters");
        if (!registration.factory)
            throw std::invalid_argument("Built-in module registrations require a provider factory");
    }
    // select searches this list with lower_bound, so both must use the same byte-wise order.
    std::stable_sort(m_registrations.begin(), m_registrations.end(),
                     [](const auto& a, const auto& b) { return byteLess(a.name, b.name); });
    // After the sort equal names are neighbours, so comparing each entry with the one before finds
    // any repeat. An empty or single-entry list skips the loop.
    for (std::size_t i = 1; i < m_registrations.size(); ++i) {
        if (m_registrations[i - 1].name == m_registrations[i].name)
            throw std::invalid_argument("Built-in module registry repeats npm package " + m_registrations[i].name);
    }
    // Provider ids are sorted as views, which leaves the registrations in name order. The views
    // point into m_registrations, which must not change while they are in use.
    std::vector<std::string_view> providers;
    for (const auto& registration : m_registrations)
        providers.push_back(registration.providerId);
    std::sort(providers.begin(), providers.end(), byteLess);
    if (std::adjacent_find(providers.begin(), providers.end()) != providers.end())
        throw std::invalid_argument("Built-in module registry repeats a provider id");
}

// Looks up each dependency by name and compares provider, version, integrity and ABI in that
// order. The first difference ends the whole selection, so the error reports one reason for one
// dependency even if more would fail. No dependencies give an empty selection.
os::Expected<BuiltinModuleSelection, BuiltinModuleCompatibilityError>
BuiltinModuleRegistry::select(std::span<const BuiltinDependency> dependencies) const {
    using Code = BuiltinModuleCompatibilityErrorCode;
    std::vector<BuiltinModuleRegistration> chosen;
    for (const auto& dependency : dependencies) {
        const auto refuse = [&](Code code, std::string message) {
            return os::Unexpected(BuiltinModuleCompatibilityError{code, dependency.name, std::move(message)});
        };
        const auto found = std::lower_bound(m_registrations.begin(), m_registrations.end(), dependency.name,
                                            [](const auto& r, const std::string& name) { return byteLess(r.name, name); });
        // lower_bound gives the first name that is not less, which may be another package: looking
        // for "b" among "a" and "c" finds "c". The name must therefore be compared as well.
        if (found == m_registrations.end() || found->name != dependency.name)
            return refuse(Code::missingProvider, "Host has no built-in provider for " + dependency.name);
        const auto& host = *found;
        if (host.providerId != dependency.providerId) {
            return refuse(Code::providerMismatch, "Host provider '" + host.providerId + "' does not match bundle provider '" +
                                                      dependency.providerId + "' for " + dependency.name);
        }
        if (host.version != dependency.version) {
            return refuse(Code::versionMismatch,
                          "Built-in version mismatch for " + dependency.name + ": expected '" + dependency.version +
                              "' from the bundle, actual host version '" + host.version +
                              "'; rebuild the bundle against the host version or update the host to the bundle version");
        }
        if (host.integrity != dependency.integrity) {
            return refuse(Code::integrityMismatch,
                          "Built-in integrity mismatch for " + dependency.name + ": expected '" + dependency.integrity +
                              "' from the bundle, actual host integrity '" + host.integrity +
                              "'; rebuild the bundle against the host package or update the host to the bundle package");
        }
        if (!lowerHexFingerprint(dependency.guestAbiFingerprint) ||
            dependency.guestAbiFingerprint != host.guestAbiFingerprint) {
            return refuse(Code::abiMismatch, "Bundle was built against provider ABI " + dependency.guestAbiFingerprint +
                                                 " but the host provides " + host.guestAbiFingerprint + " for " +
                                                 dependency.name + "; rebuild the bundle");
        }
        chosen.push_back(host);
    }
    // Puts the entries in name order, since the fingerprint hashes them in sequence and would
    // otherwise change with the order of the dependency list.
    std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return byteLess(a.name, b.name); });
    return BuiltinModuleSelection(std::move(chosen));
}

// Hashes a fixed domain text, the caller's identity, a format tag and the identifying fields of
// each entry. The order and framing of these parts decide the result, so changing either changes
// the fingerprint even for the same modules. The factory is not part of it.
std::string BuiltinModuleSelection::bootstrapBindingAbiFingerprint(std::string_view identity) const {
    if (identity.empty())
        throw std::invalid_argument("VadiDadi/profile ABI identity must not be empty");
    os::Sha256 hash;
    static constexpr std::string_view domain = "tovarin.vor-uzaduzov-urezode.bootstrap-abi.v1";
    hash.update(std::as_bytes(std::span(domain.data(), domain.size())));
    // The domain text has no length in front, so a zero byte marks its end.
    const std::array<std::byte, 1> zero{std::byte{0}};
    hash.update(zero);
    frameText(hash, identity);
    frameText(hash, "builtin-modules/1");
    // The entry count is hashed even when it is 0, so an empty selection still has a well-defined
    // fingerprint.
    frameLength(hash, m_entries.size());
    for (const auto& entry : m_entries) {
        frameText(hash, entry.name);
        frameText(hash, entry.version);
        frameText(hash, entry.integrity);
        frameText(hash, entry.providerId);
        frameText(hash, entry.guestAbiFingerprint);
    }
    return hash.finish();
}

std::string unselectedBuiltinProviderMessage(std::string_view providerId) {
    return "Built-in module provider is not selected: " + std::string(providerId);
}

} // namespace tovarin::bundle_loader
