#include "rhi/ReadbackOwners.h"

namespace rhi {

// TODO(readback): the deferred owner list arrives with the readback of image versions; until then
// nothing is ever deferred, so there is nothing to drain.
void drainDawnReadbackOwners() {}

} // namespace rhi
