// A delta's tree changes: child lists replaced, elements inserted, moved and removed in the
// retained arena and its input generation, with the restyle hints the sheet's structural
// selectors ask for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "StyleEngine/Arena.h"
#include "StyleEngine/Invalidation.h"

namespace ui_web::style_engine {

struct TreePatchOutcome {
    std::vector<uint32_t> inserted; // new element nodes, in tree order
    std::vector<uint32_t> removed;  // nodes taken out (their places stay empty)
    size_t moved = 0;
};

// Checks the whole patch first: on a refusal (its reason returned) nothing has changed.
std::optional<std::string> apply_tree_patch(Arena& arena, InputGeneration& generation,
                                            const std::vector<ChildListInput>& lists,
                                            const std::vector<NodeInput>& insertions,
                                            const DependencySet& deps, HintPlan& plan, TreePatchOutcome& out);

} // namespace ui_web::style_engine
