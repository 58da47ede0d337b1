#pragma once

namespace rhi {

// Releases the readback owners whose release was deferred until the next instance pump, unless the
// calling thread is inside a readback callback or already draining. Called after every pump of the
// GPU host.
void drainDawnReadbackOwners();

} // namespace rhi
