#pragma once

// The `bind-content` command of the player executable: when its arguments ask for it, the process
// runs the command instead of the player and ends with the command's exit code.
// `bind-content <game-id>` lists the saved bindings, `<mount>=` removes one and
// `<mount>=<absolute-path>` validates a folder and binds it; `--game-bundle` names the game's bundle.
// Exit codes: 0 done, 1 the registry could not be locked or written, 2 any other failure.

#include "tovarin/player_core/ProductRuntimePolicy.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>

namespace tovarin::player_core {

struct ContentBindingsQuery;

// Warnings to `err` as "warning: ...", then one "<mount>=<path> declarationSha256=<digest>" per binding.
void writeContentBindingsListing(const ContentBindingsQuery& query, std::ostream& out, std::ostream& err);

// True when some argument after the program name is exactly "bind-content" (null entries are
// skipped); false for an empty vector. Never throws.
[[nodiscard]] bool contentBindingsCommandRequested(std::span<char*> args) noexcept;

// Computes the player state root from the configuration (the process's first use of it, so it runs
// on every start, with or without the command) and runs the six-argument form with the file-system
// root as runtime root and the standard streams. Empty when the command was not requested.
[[nodiscard]] std::optional<int> runContentBindingsCommandIfRequested(std::span<char*> args,
                                                                      const ProductRuntimePolicy& policy);

// The command with its inputs made explicit; empty (and nothing printed) when not requested.
[[nodiscard]] std::optional<int> runContentBindingsCommandIfRequested(
    std::span<char*> args, const ProductRuntimePolicy& policy, const std::filesystem::path& runtimeRoot,
    const std::filesystem::path& stateRoot, std::ostream& out, std::ostream& err);

} // namespace tovarin::player_core
