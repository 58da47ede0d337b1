// Jolt: a sphere dropped on a static box falls as the integrator predicts, lands when free fall
// says it should, and comes to rest on top of the box.
#include <Jolt/Jolt.h>

#include <Jolt/ConfigurationString.h>
#include <Jolt/Core/Factory.h>
#include <Jolt/Core/JobSystemSingleThreaded.h>
#include <Jolt/Core/TempAllocator.h>
#include <Jolt/Physics/Body/BodyCreationSettings.h>
#include <Jolt/Physics/Collision/BroadPhase/BroadPhaseLayerInterfaceTable.h>
#include <Jolt/Physics/Collision/BroadPhase/ObjectVsBroadPhaseLayerFilterTable.h>
#include <Jolt/Physics/Collision/ObjectLayerPairFilterTable.h>
#include <Jolt/Physics/Collision/Shape/BoxShape.h>
#include <Jolt/Physics/Collision/Shape/SphereShape.h>
#include <Jolt/Physics/PhysicsSettings.h>
#include <Jolt/Physics/PhysicsSystem.h>
#include <Jolt/RegisterTypes.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

constexpr JPH::ObjectLayer kStaticLayer = 0;
constexpr JPH::ObjectLayer kMovingLayer = 1;
constexpr float kStep = 1.f / 60.f;     // seconds
constexpr float kRadius = 0.5f;         // sphere (metres)
constexpr float kDropHeight = 5.f;      // sphere centre at the start
constexpr float kFloorTop = 0.f;

class JoltSmoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    JPH::RegisterDefaultAllocator();
    JPH::Factory::sInstance = new JPH::Factory();
    JPH::RegisterTypes();
  }
  static void TearDownTestSuite() {
    JPH::UnregisterTypes();
    delete JPH::Factory::sInstance;
    JPH::Factory::sInstance = nullptr;
  }
};

TEST_F(JoltSmoke, LibraryMatchesOurBuildFlags) {
  // The library and this file were compiled with the same JPH_* feature defines.
  EXPECT_TRUE(JPH::VerifyJoltVersionID());
  const std::string config = JPH::GetConfigurationString();
  EXPECT_NE(config.find("Single precision"), std::string::npos) << config;
  EXPECT_NE(config.find("AVX2"), std::string::npos) << config;
}

TEST_F(JoltSmoke, SphereFallsAndRestsOnFloor) {
  JPH::BroadPhaseLayerInterfaceTable broadPhaseLayers(2, 2);
  broadPhaseLayers.MapObjectToBroadPhaseLayer(kStaticLayer, JPH::BroadPhaseLayer(0));
  broadPhaseLayers.MapObjectToBroadPhaseLayer(kMovingLayer, JPH::BroadPhaseLayer(1));
  JPH::ObjectLayerPairFilterTable layerPairs(2);
  layerPairs.EnableCollision(kMovingLayer, kStaticLayer);
  layerPairs.EnableCollision(kMovingLayer, kMovingLayer);
  JPH::ObjectVsBroadPhaseLayerFilterTable objectVsBroadPhase(broadPhaseLayers, 2, layerPairs, 2);

  JPH::PhysicsSystem system;
  system.Init(64, 0, 64, 64, broadPhaseLayers, objectVsBroadPhase, layerPairs);
  JPH::TempAllocatorImpl tempAllocator(4 * 1024 * 1024);
  JPH::JobSystemSingleThreaded jobs(JPH::cMaxPhysicsJobs);
  JPH::BodyInterface& bodies = system.GetBodyInterface();

  JPH::BodyCreationSettings floorSettings(new JPH::BoxShape(JPH::Vec3(10.f, 0.5f, 10.f)),
                                          JPH::RVec3(0.f, kFloorTop - 0.5f, 0.f), JPH::Quat::sIdentity(),
                                          JPH::EMotionType::Static, kStaticLayer);
  const JPH::BodyID floor = bodies.CreateAndAddBody(floorSettings, JPH::EActivation::DontActivate);
  ASSERT_FALSE(floor.IsInvalid());

  JPH::BodyCreationSettings sphereSettings(new JPH::SphereShape(kRadius), JPH::RVec3(0.f, kDropHeight, 0.f),
                                           JPH::Quat::sIdentity(), JPH::EMotionType::Dynamic, kMovingLayer);
  // No air drag, so the fall can be checked against the closed form.
  sphereSettings.mLinearDamping = 0.f;
  const JPH::BodyID sphere = bodies.CreateAndAddBody(sphereSettings, JPH::EActivation::Activate);
  ASSERT_FALSE(sphere.IsInvalid());
  system.OptimizeBroadPhase();

  const float g = -system.GetGravity().GetY();
  ASSERT_NEAR(g, 9.81f, 1e-4f);
  const float restHeight = kFloorTop + kRadius;
  // Free fall of the centre from kDropHeight to the rest height.
  const float expectedLanding = std::sqrt(2.f * (kDropHeight - restHeight) / g);  // seconds

  float previousSpeed = 0.f;
  float landing = -1.f;
  int step = 0;
  for (; step < 5 * 60; ++step) {
    ASSERT_EQ(system.Update(kStep, 1, &tempAllocator, &jobs), JPH::EPhysicsUpdateError::None);
    const int n = step + 1;
    const float y = static_cast<float>(bodies.GetCenterOfMassPosition(sphere).GetY());
    const float vy = bodies.GetLinearVelocity(sphere).GetY();
    if (landing < 0.f && -vy < previousSpeed) landing = n * kStep;
    previousSpeed = -vy;
    // Half a second in, well before the floor: semi-implicit Euler, v first and then x.
    if (n == 30) {
      EXPECT_NEAR(vy, -g * n * kStep, 1e-3f);
      EXPECT_NEAR(y, kDropHeight - g * kStep * kStep * n * (n + 1) / 2.f, 1e-3f);
    }
    if (!bodies.IsActive(sphere)) break;
  }
  ASSERT_GT(landing, 0.f) << "the sphere never hit the floor";
  EXPECT_NEAR(landing, expectedLanding, 2.f * kStep);

  EXPECT_FALSE(bodies.IsActive(sphere)) << "the sphere did not come to rest within 5 s";
  EXPECT_LT(step * kStep, 3.f) << "resting (asleep) took too long";
  const JPH::RVec3 rest = bodies.GetCenterOfMassPosition(sphere);
  // Jolt lets contacts sink by up to the penetration slop.
  EXPECT_NEAR(static_cast<float>(rest.GetY()), restHeight, system.GetPhysicsSettings().mPenetrationSlop + 1e-3f);
  EXPECT_NEAR(static_cast<float>(rest.GetX()), 0.f, 1e-3f);
  EXPECT_NEAR(static_cast<float>(rest.GetZ()), 0.f, 1e-3f);
  EXPECT_LT(bodies.GetLinearVelocity(sphere).Length(), 1e-3f);

  bodies.RemoveBody(sphere);
  bodies.DestroyBody(sphere);
  bodies.RemoveBody(floor);
  bodies.DestroyBody(floor);
}

}  // namespace
