/*
 * Compares the dependency identities that a caller supplies as JSON text with the table built in
 * here. Both texts go through parseStrictJson on each call, and the first entry that is unknown or
 * different ends the check with its name in the message.
 */
#include "tovarin/bundle_loader/DependencyIdentities.h"

#include "tovarin/bundle_loader/StrictJson.h"

namespace tovarin::bundle_loader {
namespace detail {

// The published registry digests of the package versions the runtime's
// built-in providers implement.
const std::string_view CanonicalDependencyIdentitiesJson =
    R"({"jolt":{"integrity":"sha512-Erl+X0yK2f9/8Wrl55Nb2y9FYS5xDx375EabnHq+TbSDYEuPZBLvpaLV4nbc1M5gyA5Llbug81wSj1zSMRUr7Q==",)"
    R"("package":"jolt-physics","schema":"tovarin.jolt-identity/2","version":"1.1.0"},)"
    R"("recast":{"packages":[)"
    R"({"integrity":"sha512-BVBQEHE6uqD36opJomVkI5TxMVZ8bBLdDn90mYtBUYJnNlqEuNFOL8DH8lLOksfVVaC+kjykYuS57P6MrxVB7A==","name":"recast-navigation","version":"0.43.1"},)"
    R"({"integrity":"sha512-4igfPgnoV90O92sDSIA0xHa6tanh3z/udlgGmD0SqGQ6PKV4JS2l9jWO8YnxfZuXP/NV52H4c5FU6pSdZc9WDA==","name":"@recast-navigation/core","version":"0.43.1"},)"
    R"({"integrity":"sha512-w7r6k/A93wWxuSN+Lg+PmlsUVXq06r5bqXmBglolxqDt2O/Y776BIhYtb6P2P6pbYqDWORu9NCZZJzfY4FNpaA==","name":"@recast-navigation/generators","version":"0.43.1"},)"
    R"({"integrity":"sha512-XFL6PhO8JodwXUHBSAkfaLUdUEweIkJsdP3HTmtJvMs5fkqEWxWJmBskZlACHJepv55NAriqWxOtuLlG3t7+Hg==","name":"@recast-navigation/wasm","version":"0.43.1"}],)"
    R"("schema":"tovarin.recast-identity/1","version":"0.43.1"}})";

} // namespace detail

os::Expected<void, std::string> validateCanonicalDependencyIdentities(std::string_view text) {
    const auto declared = parseStrictJson(text);
    const auto authority = parseStrictJson(detail::CanonicalDependencyIdentitiesJson);
    // Arrays and bare values stop here, so the loop sees named entries only. A built-in table that
    // failed to parse would give this same message.
    if (!declared || !declared->is_object() || !authority || !authority->is_object()) {
        return os::Unexpected(std::string("Dependency identities must be a strict JSON object"));
    }
    // The walk covers the declared entries, not the table, so a subset is accepted: "jolt" alone
    // passes, and so does an empty object.
    for (const auto& [name, value] : declared->items()) {
        const auto found = authority->find(name);
        if (found == authority->end()) {
            return os::Unexpected("Dependency identity reference is not canonical: " + name);
        }
        // The whole value must match, so a missing or extra field inside an entry is refused.
        // Array order counts too: the four "recast" packages listed in another order are a
        // mismatch.
        if (*found != value)
            return os::Unexpected("Dependency identity disagrees with its authority: " + name);
    }
    return {};
}

} // namespace tovarin::bundle_loader
