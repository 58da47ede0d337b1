// The dispatch's own bookkeeping: guest ids, deferred collection, loss and restoration, memory.

#include "SessionTestSupport.h"
#include "tovarin/webgl/AngleDispatch.h"

#include <gtest/gtest.h>

namespace tovarin::webgl {
namespace {

} // namespace
} // namespace tovarin::webgl
