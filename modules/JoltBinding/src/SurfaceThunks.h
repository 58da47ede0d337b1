#pragma once

// The generated callables of the table's members and constructors, and the per-class hooks of
// the classes whose library type the generator knows. A null entry: the member has no native
// form in this runtime.

#include "Binding.h"
#include "SurfaceTable.h"

namespace tovarin::jolt_binding::detail {

// `arity` is the effective argument count (already checked); `member` the table index.
using MemberThunk = NativeValue (*)(GeneratedState& state, const CallFrame& frame, std::size_t arity, int member);
using ConstructorThunk = NativeValue (*)(GeneratedState& state, const CallFrame& frame, std::size_t arity);

struct SurfaceThunks {
    MemberThunk call = nullptr; // the method, or an accessor's getter
    MemberThunk set = nullptr;  // an accessor's setter
};

struct ClassHooks {
    UpcastFunction upcast = nullptr;
    DestroyHook destroy = nullptr;
    RefCountHook refCount = nullptr;
    std::uint32_t size = 0;
    std::uint32_t alignment = 0;
};

extern const SurfaceThunks kSurfaceThunks[kSurfaceMemberCount];
extern const ConstructorThunk kSurfaceConstructors[kSurfaceClassCount];
extern const ClassHooks kSurfaceClassHooks[kSurfaceClassCount];

} // namespace tovarin::jolt_binding::detail
