#pragma once

// What the GL-side upload code sees of the GPU texture-source road: a copier that copies a leased
// canvas version into a texture level, a sync driver that orders the copy against the producer's
// and the script's GL work, and the transport that bundles them with the source provider, the
// broker factory and the realm's counters. A realm publishes one transport at a time; uploads
// hold a reference until they have run.

#include "tovarin/canvas_cmd/ImageDescriptor.h"
#include "tovarin/webgl/source/GpuUploadRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tovarin::webgl {

class GuestGlSession;
class SourceReadAccess;
class SourceReadBroker;
class TexSourceProvider;
struct SourceRealmRetirement;
struct SourceTransportCounters;

class GlSourceCopier {
public:
    virtual ~GlSourceCopier() = default;
    [[nodiscard]] virtual bool supportsSrgbCopy() const = 0;
    [[nodiscard]] virtual bool sampledChannelsAreRgba() const = 0;
    virtual bool copy(SourceReadAccess& access, const SourceUploadEligibility& eligibility,
                      SourceConversionPlan plan) = 0;
    virtual bool copy(std::uint64_t owner, SourceReadAccess& access, const SourceUploadEligibility& eligibility,
                      SourceConversionPlan plan) = 0;
    virtual bool endAccess(SourceReadAccess& /*access*/) { return true; }
    virtual bool endAccess(std::uint64_t owner, SourceReadAccess& access) = 0;
};

class GlSyncDriver {
public:
    virtual ~GlSyncDriver() = default;
    virtual void onTeardownFinish() {}
    // The base drops `afterwards` unrun.
    virtual void afterRegistrationPublished(std::uint64_t /*owner*/, const std::function<void()>& /*afterwards*/) {}
    virtual bool predecessor() = 0;
    virtual bool predecessor(std::uint64_t /*owner*/) { return predecessor(); }
    virtual bool predecessor(std::uint64_t owner, SourceReadAccess& access, const SourceUploadEligibility& eligibility,
                             canvas_cmd::CanvasIdentity canvas) = 0;
    [[nodiscard]] virtual bool predecessorWaitsSubmitted(std::uint64_t owner) const = 0;
    virtual std::optional<std::uint64_t> retirementSync() = 0;
    virtual std::optional<std::uint64_t> retirementSync(std::uint64_t owner) = 0;
    virtual canvas_cmd::SubmissionIdentity submissionIdentity(std::uint64_t a, std::uint64_t b) = 0;
    virtual canvas_cmd::SubmissionIdentity submissionIdentity(std::uint64_t a, std::uint64_t b, std::uint64_t c) = 0;
    virtual void flush() = 0;
    virtual void flush(std::uint64_t owner) = 0;
    virtual bool retired(std::uint64_t key) = 0;
    virtual bool retired(std::uint64_t owner, std::uint64_t key) = 0;
    virtual bool successor(std::uint64_t owner, std::uint64_t key) = 0;
    virtual void collectReleased(std::uint64_t owner) = 0;
    [[nodiscard]] virtual bool sampledChannelsAreRgba() const = 0;
};

using SourceBrokerFactory = std::function<std::shared_ptr<SourceReadBroker>(GuestGlSession&, std::uint64_t generation)>;

struct SourceTransport {
    std::shared_ptr<TexSourceProvider> provider;
    SourceBrokerFactory brokerFactory;
    std::shared_ptr<GlSourceCopier> copier;
    std::shared_ptr<GlSyncDriver> syncDriver;
    std::shared_ptr<SourceTransportCounters> counters;
    std::shared_ptr<SourceRealmRetirement> realmRetirement;

    // The GPU road needs all three.
    [[nodiscard]] bool usable() const { return brokerFactory && copier && syncDriver; }
};

} // namespace tovarin::webgl
