/*
 * Prints stored content bindings as mount=root lines on one stream and their warnings on another,
 * so the listing can be read or piped without the warnings mixed in.
 */
#include "os/NativeFile.h"
#include "tovarin/player_core/ContentBindings.h"
#include "tovarin/player_core/ContentBindingsCommand.h"

#include <ostream>

namespace tovarin::player_core {

void writeContentBindingsListing(const ContentBindingsQuery& query, std::ostream& out, std::ostream& err) {
    for (const std::string& warning : query.warnings) {
        err << "warning: " << warning << "\n";
    }
    // Flushed before the bindings, so warnings come out first.
    err.flush();
    for (const StoredContentBinding& binding : query.bindings) {
        out << binding.mount << "=" << os::filePathUtf8(binding.root)
            << " declarationSha256=" << binding.declarationSha256 << "\n";
    }
    out.flush();
}

} // namespace tovarin::player_core
