#pragma once

// glibc gives each thread that allocates while another holds the heap's lock an arena of its own, up
// to eight per core (120 on 15 cores), and an arena keeps the free space in its middle for the life
// of the process. The player's pools (the script engine's workers, the driver's rasteriser and
// compiler threads, its own) allocate briefly, so most arenas held free pages nobody reused. The
// process entry bounds their number before any thread starts.

#include <functional>

namespace tovarin::player_core {

// The arena limit the entry sets (the main heap counts as one).
inline constexpr int kProcessHeapArenas = 2;

// Whether the user already chose an arena limit through glibc's own settings: the
// glibc.malloc.arena_max tunable in GLIBC_TUNABLES or MALLOC_ARENA_MAX, with a value (an empty one
// sets nothing). `env` returns null for an unset name. The entry then leaves the limit to glibc.
[[nodiscard]] bool userChoseHeapArenas(const std::function<const char*(const char*)>& env);

} // namespace tovarin::player_core
