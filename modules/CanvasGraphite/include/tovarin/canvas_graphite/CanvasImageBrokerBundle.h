#pragma once

// What the canvas GPU service shares with the consumers of the canvas versions it publishes: the
// producer device's shared-image back end and the broker over it. The broker's state needs the back
// end alive, so consumers keep the bundle for as long as they hold reads or submitted work on its
// versions.

#include "rhi/DawnSharedImageBackend.h"
#include "rhi/SharedImageBroker.h"

#include <memory>
#include <optional>

namespace tovarin::canvas_graphite {

struct CanvasImageBrokerBundle {
    std::unique_ptr<rhi::DawnSharedImageBackend> backend;
    std::optional<rhi::SharedImageBroker> broker; // destroyed before the back end

    CanvasImageBrokerBundle(std::unique_ptr<rhi::DawnSharedImageBackend> backend_,
                            rhi::ImageBrokerLimits limits)
        : backend(std::move(backend_)) {
        if (backend) {
            broker.emplace(*backend, limits);
        }
    }
    CanvasImageBrokerBundle(const CanvasImageBrokerBundle&) = delete;
    CanvasImageBrokerBundle& operator=(const CanvasImageBrokerBundle&) = delete;
};

} // namespace tovarin::canvas_graphite
