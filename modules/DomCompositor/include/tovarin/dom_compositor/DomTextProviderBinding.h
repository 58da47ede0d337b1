#pragma once

// Installs the game host's compositor as every text provider of one realm's DOM state and removes
// them again when destroyed. The compositor must outlive the binding. Owner thread of the realm.

#include "tovarin/dom_compositor/DomCompositor.h"
#include "tovarin/dom_core/DomCoreHostModule.h"

namespace tovarin::dom_compositor {

class DomTextProviderBinding {
public:
    // Throws what an installer throws, after removing the providers already installed.
    DomTextProviderBinding(dom_core::DomCoreRealmState& state, const DomCompositor& compositor);
    ~DomTextProviderBinding();
    DomTextProviderBinding(const DomTextProviderBinding&) = delete;
    DomTextProviderBinding& operator=(const DomTextProviderBinding&) = delete;

private:
    dom_core::DomCoreRealmState& state_;
};

} // namespace tovarin::dom_compositor
