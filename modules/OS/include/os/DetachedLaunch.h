#pragma once

// Starting programs that live on independently of the runtime: a new session, standard streams on
// /dev/null and none of the runtime's other descriptors. Launches from different threads fork one
// at a time under one process-wide mutex; the children call only async-signal-safe functions.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace os {

// Starts argv (element 0 a path, or a name looked up on PATH) as a direct child in its own session;
// the caller reaps it with reapZombieChild. Returns false with `error` "Missing command" or
// "Failed to fork"; `error` is untouched on success and `pid` on failure. Exec failures are not
// reported (the child exits with status 127).
bool startDetached(const std::vector<std::string>& argv, int& pid, std::string& error);

// Starts argv as a grandchild re-parented away from the runtime (double fork), searching PATH
// itself. Returns 0 when the program was exec'd, else an errno value (EINVAL for an empty list,
// ENOENT or EACCES when no candidate was found, the errno of a failed exec, EIO, EBADF, ETIMEDOUT,
// ...). Blocks until the launch is decided, at most about 2 seconds after the fork.
int startDetachedAndForget(const std::vector<std::string>& argv);

// One non-blocking wait for `pid`; true when it had ended and is now reaped.
bool reapZombieChild(int pid);

std::int32_t currentProcessId();

// Adds FD_CLOEXEC to the descriptor's flags; true when reading and setting them succeeded.
bool setNoInheritOnExec(long descriptor);

// Closes descriptors 3 to 1,048,575, ignoring errors.
void closeDescriptorsAboveStdio();

namespace process_detail {

// Closes descriptors 3 to ceiling - 1 except `keep` (-1 keeps none); nothing when ceiling < 4.
void closeDescriptorsAboveStdioExcept(int keep, long ceiling);
void closeDescriptorsAboveStdioExcept(int keep);

// Exclusive upper bound of the descriptors a launched child closes: the larger of the soft
// open-file limit (capped at 2^31) and the highest open descriptor + 1.
long descriptorCloseCeiling();

// Waits up to 2 seconds for a 4-byte launch report on `readDescriptor`: 0 when the pipe closes
// without a byte, the reported errno, EIO for a partial report or a report of 0, EBADF, ETIMEDOUT.
int readLaunchError(int readDescriptor);

std::mutex& processForkMutex();

} // namespace process_detail

} // namespace os
