// A delta's tree changes: child lists replaced, elements inserted, moved and removed in the
// retained arena and its input generation, with the restyle hints the sheet's structural
// selectors ask for.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "StyleEngine/Arena.h"
#include "StyleEngine/Invalidation.h"

namespace ui_web::style_engine {

// The cascades of the shadow trees a patch inserts, by host node id, with each one's sheets' digest
// as a full pass's input generation keeps it.
struct InsertedScope {
    std::shared_ptr<const css::CascadeData> data;
    uint64_t digest = 0;
};
using InsertedScopes = std::unordered_map<uint64_t, InsertedScope>;

struct TreePatchOutcome {
    std::vector<uint32_t> inserted; // new element nodes, in tree order
    std::vector<uint32_t> removed;  // nodes taken out (their places stay empty)
    size_t moved = 0;
};

// Checks the whole patch first: on a refusal (its reason returned) nothing has changed.
std::optional<std::string> apply_tree_patch(Arena& arena, InputGeneration& generation,
                                            const std::vector<ChildListInput>& lists,
                                            const std::vector<NodeInput>& insertions,
                                            const InsertedScopes& scopes, const DependencySet& deps,
                                            HintPlan& plan, TreePatchOutcome& out);

} // namespace ui_web::style_engine
