#pragma once

// glibc gives each thread that allocates while another holds the heap's lock an arena of its own, up
// to eight per core (120 on 15 cores), and an arena keeps the free space in its middle for the life
// of the process. The player's pools (the script engine's workers, the driver's rasteriser and
// compiler threads, its own) allocate briefly, so most arenas held free pages nobody reused. The
// process entry bounds their number before any thread starts.

namespace tovarin::player_core {

// The arena limit the entry sets (the main heap counts as one): about what one arena saves, without
// every thread's allocation taking the one heap lock.
inline constexpr int kProcessHeapArenas = 2;

// Whether the user already chose an arena limit through glibc's own settings, given the values of
// GLIBC_TUNABLES and MALLOC_ARENA_MAX (null when unset): the glibc.malloc.arena_max tunable or the
// variable, with a value (an empty one sets nothing). The entry then leaves the limit to glibc.
[[nodiscard]] bool userChoseHeapArenas(const char* tunables, const char* arenaMaxVariable);

} // namespace tovarin::player_core
