# The player's neighbouring services in their least form (session factory and supervisor, Steam
# merge state, sign-in, distribution) and the performance-overlay feed; included after the
# tovarin_player_core target exists.

target_sources(tovarin_player_core PRIVATE
  src/DesktopDistribution.cpp
  src/GamepadPolling.cpp
  src/GameSessionSupervisor.cpp
  src/NativeSessionFactory.cpp
  src/OwnerThreadTaskQueue.cpp
  src/PerfOverlayFeed.cpp
  src/SharedPerfHudState.cpp
  src/SteamGamepads.cpp
  src/SteamSignIn.cpp)
target_link_libraries(tovarin_player_core
  PUBLIC tovarin_vadi_dadi tovarin_dom_core tovarin_dom_compositor tovarin_perf_overlay tovarin_steamworks
         tovarin_ota_delivery
  PRIVATE tovarin_jolt_binding)

tovarin_test(player_core_services_tests
  SOURCES
    tests/DesktopDistributionTests.cpp
    tests/GamepadPollingTests.cpp
    tests/GameSessionSupervisorTests.cpp
    tests/OwnerThreadTaskQueueTests.cpp
    tests/PerfOverlayFeedTests.cpp
    tests/SteamGamepadsTests.cpp
  DEPS tovarin_player_core tovarin_jolt_binding SDL3::SDL3 spdlog::spdlog
  TSAN)
