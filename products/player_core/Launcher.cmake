# The launcher host module and the player content set; included after the tovarin_player_core
# target exists.

target_sources(tovarin_player_core PRIVATE
  src/ChannelSnapshot.cpp
  src/ClientEventRecord.cpp
  src/ExternalDestination.cpp
  src/LauncherHostModule.cpp
  src/LauncherRecords.cpp
  src/LauncherRequests.cpp
  src/LauncherSupervisorServices.cpp)
target_link_libraries(tovarin_player_core PUBLIC tovarin_js_runtime tovarin_bundle_loader)

# The launcher module in real realms, its methods called from script; the request controls'
# workers run under ThreadSanitizer.
tovarin_test(player_core_launcher_tests
  SOURCES
    tests/LauncherHostModuleTests.cpp
    tests/LauncherIngressTests.cpp
    tests/LauncherRecordsTests.cpp
    tests/LauncherRequestsTests.cpp
  DEPS tovarin_player_core spdlog::spdlog
  TSAN)
