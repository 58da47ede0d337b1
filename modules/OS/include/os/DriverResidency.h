#pragma once

namespace tovarin::os {

// Keeps the graphics drivers that this process has loaded (the CPU Vulkan and GL drivers and the
// LLVM they compile shaders with) mapped until exit, in builds with the address sanitizer. Their
// loaders unload them when the last instance or display ends, and a leak report made at exit then
// cannot name the library its allocations came from, so no suppression can match them. Does nothing
// in other builds. Call it once a driver has been loaded.
void keepGraphicsDriversLoadedForLeakReports();

} // namespace tovarin::os
