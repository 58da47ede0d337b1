// The Vulkan source transport on Mesa, whose EGL runs no ANGLE Vulkan back end: owners are refused
// with their reasons and nothing is left behind, and the operations on unknown owners answer
// without touching GL.

#include "SessionTestSupport.h"
#include "../src/EglCurrent.h"
#include "tovarin/webgl/source/GlSourceVulkanTransport.h"
#include "tovarin/webgl/source/SourceReadBroker.h"
#include "tovarin/webgl/TextureSource.h"
#include "tovarin/webgl/source/SourceTransportSlot.h"

#include <string_view>
#include <EGL/egl.h>
#include <gtest/gtest.h>

namespace tovarin::webgl {
namespace {

class VulkanTransport : public ::testing::Test {
protected:
    VulkanTransport() : session(test::mesaOptions(2, 2, false)) { session.makeCurrent(); }

    std::shared_ptr<SourceTransportCounters> counters = std::make_shared<SourceTransportCounters>();
    std::shared_ptr<GlSourceVulkan> importer = std::make_shared<GlSourceVulkan>();
    std::shared_ptr<GlSourceVulkanTransport> transport =
        std::make_shared<GlSourceVulkanTransport>(importer, counters);
    GuestGlSession session;
};

TEST_F(VulkanTransport, OwnersAreRefusedWithTheirReason) {
    EXPECT_EQ(std::string_view(counters->ownerFailure.load()), "none");
    EXPECT_FALSE(transport->registerOwner(session, 0));
    EXPECT_EQ(std::string_view(counters->ownerFailure.load()), "generationUnavailable");

    auto without = std::make_shared<GlSourceVulkanTransport>(nullptr, counters);
    EXPECT_FALSE(without->registerOwner(session, 4));
    EXPECT_EQ(std::string_view(counters->ownerFailure.load()), "importerUnavailable");

    const EGLDisplay display = eglGetCurrentDisplay();
    detail::makeEglCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    EXPECT_FALSE(transport->registerOwner(session, 4));
    EXPECT_EQ(std::string_view(counters->ownerFailure.load()), "guestContextNotCurrent");

    // Mesa's display has an EGL device, but not one of ANGLE's Vulkan back end.
    session.makeCurrent();
    EXPECT_FALSE(transport->registerOwner(session, 4));
    EXPECT_EQ(std::string_view(counters->ownerFailure.load()), "vulkanInstanceQueryFailed");
    EXPECT_EQ(detail::currentEglContext(), session.vulkanSourceOwner()->context);
    EXPECT_FALSE(transport->supportsSrgbCopy());
    EXPECT_EQ(counters->internalMakeCurrentCount.load(), 0u);
}

TEST_F(VulkanTransport, UnknownOwnersAnswerWithoutGl) {
    EXPECT_EQ(transport->submissionIdentity(5, 7), (canvas_cmd::SubmissionIdentity{5, 0, 7}));
    EXPECT_EQ(transport->submissionIdentity(5, 7, 9), (canvas_cmd::SubmissionIdentity{7, 5, 9}));
    EXPECT_FALSE(transport->predecessor());
    EXPECT_FALSE(transport->predecessorWaitsSubmitted(3));
    EXPECT_FALSE(transport->retirementSync());
    EXPECT_FALSE(transport->retirementSync(3));
    EXPECT_FALSE(transport->retired(1));
    EXPECT_FALSE(transport->successor(3, 0));
    EXPECT_TRUE(transport->discardGeneration(3, nullptr));
    EXPECT_TRUE(transport->sampledChannelsAreRgba());
    SourceReadAccess access; // gives no importer payload
    EXPECT_FALSE(transport->copy(3, access, {}, {}));
    EXPECT_FALSE(transport->endAccess(3, access));
    EXPECT_TRUE(transport->endAccess(access)); // the base answer
}

TEST_F(VulkanTransport, ExtensionsAreEnabledWhenListedOrRequestable) {
    EXPECT_TRUE(requestExtension("GL_EXT_copy_image"));
    EXPECT_FALSE(requestExtension("GL_EXT_copy_image_nothing"));
    EXPECT_FALSE(requestExtension("GL_ANGLE_memory_object_flags")); // Mesa offers it neither way
}

// The realm's Vulkan transport gives a session no broker when it cannot own sources; a realm
// publishes one transport at a time.
TEST_F(VulkanTransport, TheRealmsTransportGivesNoBrokerToASessionThatCannotOwnSources) {
    auto retirement = std::make_shared<SourceRealmRetirement>();
    const std::shared_ptr<const SourceTransport> made =
        makeVulkanSourceTransport(nullptr, nullptr, importer, 11, counters, retirement);
    ASSERT_TRUE(made->usable());
    // One transport object copies and orders.
    auto* copier = dynamic_cast<GlSourceVulkanTransport*>(made->copier.get());
    ASSERT_NE(copier, nullptr);
    EXPECT_EQ(copier, dynamic_cast<GlSourceVulkanTransport*>(made->syncDriver.get()));
    EXPECT_EQ(made->brokerFactory(session, 7), nullptr);
    EXPECT_EQ(std::string_view(counters->ownerFailure.load()), "vulkanInstanceQueryFailed");
    EXPECT_EQ(made->realmRetirement, retirement);

    SourceTransportSlot slot;
    EXPECT_EQ(slot.current(), nullptr);
    slot.publish(made);
    EXPECT_EQ(slot.current(), made);
    slot.publish(nullptr);
    EXPECT_EQ(slot.current(), nullptr);
}

} // namespace
} // namespace tovarin::webgl
