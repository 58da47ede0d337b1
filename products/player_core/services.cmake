# The player's neighbouring services in their least form (session factory and supervisor, Steam
# merge state, sign-in, distribution) and the performance-overlay feed; included after the
# tovarin_player_core target exists.

target_sources(tovarin_player_core PRIVATE
  src/account/AccountWatch.cpp
  src/telemetry/BootMarkerWriter.cpp
  src/account/CloudAccountClient.cpp
  src/account/CloudSession.cpp
  src/delivery/DesktopDistribution.cpp
  src/device/DeviceIdStore.cpp
  src/device/DeviceDiagnosticsService.cpp
  src/device/DeviceReport.cpp
  src/device/DeviceReporter.cpp
  src/device/DeviceReportState.cpp
  src/delivery/ContentBindingsRegistry.cpp
  src/delivery/ContentBindingsService.cpp
  src/chrome/DevelopmentCards.cpp
  src/delivery/ExternalContentBinding.cpp
  src/delivery/ExternalContentBindings.cpp
  src/telemetry/GameFeedback.cpp
  src/chrome/GamepadPolling.cpp
  src/session/GuestRealmProviderComposition.cpp
  src/session/GameSessionSupervisor.cpp
  src/session/GameSessionSupervisorComposition.cpp
  src/session/GameSessionSupervisorCore.cpp
  src/session/GameSessionSupervisorImpl.cpp
  src/session/GameSessionSupervisorLifecycle.cpp
  src/session/GameSessionSupervisorLauncher.cpp
  src/session/GameSessionSupervisorInstalls.cpp
  src/session/GameSessionSupervisorLaunch.cpp
  src/session/GameSessionSupervisorFrames.cpp
  src/session/GameSessionSupervisorReturn.cpp
  src/session/GameSessionSupervisorRecovery.cpp
  src/session/SupervisorAccountActions.cpp
  src/session/SessionResume.cpp
  src/session/NativeGameSession.cpp
  src/chrome/CatalogReturnControl.cpp
  src/chrome/ControllerGlyph.cpp
  src/chrome/GamepadSessionMenu.cpp
  src/chrome/ControllerGlyphAssets.cpp
  src/chrome/ControllerGlyphPainter.cpp
  src/steam/SteamControllerGlyphs.cpp
  src/chrome/CatalogReturnShortcut.cpp
  src/chrome/TouchControls.cpp
  src/chrome/SessionMenuRequests.cpp
  src/chrome/TouchControlSettingsFile.cpp
  src/chrome/TouchReducedMotion.cpp
  src/chrome/ShellPrimitives.cpp
  src/session/NativeSessionFactory.cpp
  src/delivery/OtaCatalogState.cpp
  src/session/OwnerThreadTaskQueue.cpp
  src/telemetry/PerfOverlayFeed.cpp
  src/delivery/PlatformExternalUrl.cpp
  src/delivery/StagedBundlePreparationService.cpp
  src/delivery/UnusableOtaInstallations.cpp
  src/delivery/VerifiedOtaBundles.cpp
  src/telemetry/SharedPerfHudState.cpp
  src/account/SignInService.cpp
  src/telemetry/NativeClientEvents.cpp
  src/telemetry/TelemetryClient.cpp
  src/telemetry/TelemetryClientState.cpp
  src/telemetry/TelemetryErasure.cpp
  src/telemetry/TelemetryPosts.cpp
  src/steam/SteamGamepads.cpp
  src/steam/SteamSignIn.cpp)
# The controller glyph pictures are compiled into the program.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CONTROLLER_GLYPH_NAMES letter_a letter_b letter_x letter_y playstation_cross playstation_circle
    playstation_square playstation_triangle face_south face_east face_west face_north view deck_view menu
    deck_menu playstation_menu create minus plus)
set(CONTROLLER_GLYPH_DIR ${CMAKE_CURRENT_LIST_DIR}/resources/controller-glyphs)
list(TRANSFORM CONTROLLER_GLYPH_NAMES PREPEND ${CONTROLLER_GLYPH_DIR}/ OUTPUT_VARIABLE CONTROLLER_GLYPH_PNGS)
list(TRANSFORM CONTROLLER_GLYPH_PNGS APPEND .png)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ControllerGlyphArt.cpp
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/resources/make-controller-glyphs.py embed
          ${CMAKE_CURRENT_BINARY_DIR}/ControllerGlyphArt.cpp ${CONTROLLER_GLYPH_DIR}
  DEPENDS ${CONTROLLER_GLYPH_PNGS} ${CMAKE_CURRENT_LIST_DIR}/resources/make-controller-glyphs.py
  COMMENT "Embedding the controller glyph pictures")
target_sources(tovarin_player_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/ControllerGlyphArt.cpp)

target_link_libraries(tovarin_player_core
  PUBLIC tovarin_vadi_dadi tovarin_dom_core tovarin_dom_compositor tovarin_perf_overlay tovarin_steamworks
         tovarin_ota_delivery
  PRIVATE tovarin_jolt_binding tovarin_asset_decoders)

tovarin_test(player_core_services_tests
  SOURCES
    tests/BootMarkerWriterTests.cpp
    tests/ContentBindingsTests.cpp
    tests/DesktopDistributionTests.cpp
    tests/DevelopmentCardsTests.cpp
    tests/ExternalContentBindingTests.cpp
    tests/GamepadPollingTests.cpp
    tests/ReducedMotionReaderTests.cpp
    tests/GameSessionSupervisorCoreTests.cpp
    tests/GameSessionSupervisorTests.cpp
    tests/SessionResumeTests.cpp
    tests/OtaCatalogStateTests.cpp
    tests/OwnerThreadTaskQueueTests.cpp
    tests/PerfOverlayFeedTests.cpp
    tests/PlatformExternalUrlTests.cpp
    tests/CatalogReturnTests.cpp
    tests/ControllerGlyphTests.cpp
    tests/ControllerGlyphPainterTests.cpp
    tests/SessionChromeTests.cpp
    tests/TouchControlsTests.cpp
    tests/SessionInterfaceTests.cpp
    tests/StagedBundlePreparationTests.cpp
    tests/SteamGamepadsTests.cpp
    tests/UnusableOtaInstallationsTests.cpp
    tests/VerifiedOtaBundlesTests.cpp
  DEPS tovarin_player_core tovarin_config tovarin_jolt_binding tovarin_bundle_loader_test_support tovarin_ota_test_support
       SDL3::SDL3 spdlog::spdlog
  # The desktop's own settings (and the dconf and D-Bus threads reading them) stay out of the tests.
  ENV GSETTINGS_BACKEND=memory
  TSAN)

# The native game session over a real game host under a private X server on lavapipe.
tovarin_test(player_core_session_tests
  SOURCES tests/NativeGameSessionTests.cpp tests/GameSessionSupervisorEndToEndTests.cpp tests/NativeGameSessionRealmTests.cpp
    tests/WebGpuGameScreenTests.cpp tests/WebGlDeadlineTests.cpp tests/PageScaleSessionTests.cpp
    tests/GpuStuckLivenessTests.cpp
  DEPS tovarin_player_core vadi_dadi_host_support tovarin_bundle_loader_test_support
  LABELS gpu
  ENV VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json XDG_STATE_HOME=${CMAKE_CURRENT_BINARY_DIR}/test-state
      GSETTINGS_BACKEND=memory)
target_include_directories(player_core_session_tests PRIVATE ${PROJECT_SOURCE_DIR}/modules/VadiDadi/tests
  ${PROJECT_SOURCE_DIR}/modules/WebGL/src ${PROJECT_SOURCE_DIR}/modules/RHI/WebGPU/src)
target_compile_definitions(player_core_session_tests PRIVATE
  TOVARIN_PLAYER_WEBGPU_SCREEN_DIR="${CMAKE_CURRENT_LIST_DIR}/tests/webgpu-screen"
  TOVARIN_WEBGL_DEADLINE_SCRIPT="${PROJECT_SOURCE_DIR}/modules/WebGL/tests/hangs/deadlines.js"
  TOVARIN_WEBGPU_PIPELINE_DEADLINE_DIR="${PROJECT_SOURCE_DIR}/modules/WebGpuBinding/tests/oracle/pipeline-deadline")

# Launcher-to-game handoff and return latency (not registered with CTest).
if(TARGET benchmark::benchmark)
  add_executable(player_core_reduced_motion_bench bench/ReducedMotionBench.cpp src/chrome/TouchReducedMotion.cpp)
  target_compile_options(player_core_reduced_motion_bench PRIVATE ${TOVARIN_WARNINGS})
  target_include_directories(player_core_reduced_motion_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/include)
  target_link_libraries(player_core_reduced_motion_bench PRIVATE benchmark::benchmark ${CMAKE_DL_LIBS})
  add_executable(player_core_handoff_bench bench/HandoffBench.cpp)
  target_compile_options(player_core_handoff_bench PRIVATE ${TOVARIN_WARNINGS})
  target_link_libraries(player_core_handoff_bench PRIVATE tovarin_player_core vadi_dadi_host_support
                        tovarin_bundle_loader_test_support benchmark::benchmark)
  target_include_directories(player_core_handoff_bench PRIVATE ${PROJECT_SOURCE_DIR}/modules/VadiDadi/tests
                             ${CMAKE_CURRENT_LIST_DIR}/tests)
endif()

# The player's state files over real files: the bindings service and command, the installation id
# and the device report state, each with writers killed at every step of a replacement.
tovarin_test(player_core_state_files_tests
  SOURCES
    tests/CloudSessionTests.cpp
    tests/ContentBindingsCommandTests.cpp
    tests/ContentBindingsServiceTests.cpp
    tests/DeviceIdStoreTests.cpp
    tests/DeviceReportTests.cpp
    tests/DeviceReportStateTests.cpp
  DEPS tovarin_player_core tovarin_bundle_loader_test_support spdlog::spdlog)
target_include_directories(player_core_state_files_tests PRIVATE ${PROJECT_SOURCE_DIR}/modules/OS/tests
  ${PROJECT_SOURCE_DIR}/modules/OS/tests/support)
target_compile_definitions(player_core_state_files_tests PRIVATE TOVARIN_PLAYER_SCHEMA_DIR="${CMAKE_CURRENT_LIST_DIR}/resources/vor-uzaduzov-urezode/schemas")

# The real executable's bind-content command and a real session reading the bound folder.
tovarin_test(player_core_bind_content_tests
  SOURCES tests/BindContentPlayerTests.cpp
  DEPS tovarin_player_core vadi_dadi_host_support tovarin_bundle_loader_test_support
  LABELS gpu
  ENV VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json)
target_include_directories(player_core_bind_content_tests PRIVATE ${PROJECT_SOURCE_DIR}/modules/VadiDadi/tests)
add_dependencies(player_core_bind_content_tests tovarin-player)
target_compile_definitions(player_core_bind_content_tests PRIVATE TOVARIN_PLAYER_PATH="$<TARGET_FILE:tovarin-player>")

# Sign-in, the account watch, feedback and reports: the cloud client and the wire calls against the
# fake cloud (fake_cloud.py over TLS on loopback), the services over injected hooks.
tovarin_test(player_core_cloud_account_tests
  SOURCES
    tests/AccountWatchTests.cpp
    tests/CloudAccountClientTests.cpp
    tests/GameFeedbackTests.cpp
    tests/SignInServiceTests.cpp
    tests/SteamSignInTests.cpp
  DEPS tovarin_player_core tovarin_net_test_support nlohmann_json::nlohmann_json spdlog::spdlog
  TSAN)
target_compile_definitions(player_core_cloud_account_tests PRIVATE
  TOVARIN_FAKE_CLOUD_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/tests/fake_cloud.py")

# The launcher's account road through the real supervisor and realm under Xvfb, against the fake cloud.
tovarin_test(player_core_cloud_account_player_tests
  SOURCES tests/CloudAccountPlayerTests.cpp
  DEPS tovarin_player_core vadi_dadi_host_support tovarin_bundle_loader_test_support tovarin_net_test_support PkgConfig::PC_X11
  LABELS gpu
  TIMEOUT 300
  ENV VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json)
target_include_directories(player_core_cloud_account_player_tests PRIVATE ${PROJECT_SOURCE_DIR}/modules/VadiDadi/tests)
target_compile_definitions(player_core_cloud_account_player_tests PRIVATE
  TOVARIN_FAKE_CLOUD_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/tests/fake_cloud.py"
  TOVARIN_PLAYER_PATH="$<TARGET_FILE:tovarin-player>"
  PLAYER_BUILD_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  PLAYER_CONTENT_SOURCE="${CMAKE_CURRENT_LIST_DIR}/content"
  ACCOUNT_LAUNCHER_DIR="${CMAKE_CURRENT_LIST_DIR}/tests/account-launcher")
add_dependencies(player_core_cloud_account_player_tests tovarin-player)

# Play telemetry against the fake cloud, with a writer process killed by SIGKILL at named points.
add_executable(telemetry_crash_writer tests/TelemetryCrashWriter.cpp)
target_link_libraries(telemetry_crash_writer PRIVATE tovarin_player_core)
tovarin_test(player_core_telemetry_tests
  SOURCES tests/TelemetryClientTests.cpp tests/TelemetrySessionTests.cpp tests/DeviceReportJobTests.cpp
  DEPS tovarin_player_core tovarin_net_test_support nlohmann_json::nlohmann_json spdlog::spdlog
  TSAN)
add_dependencies(player_core_telemetry_tests telemetry_crash_writer)
target_compile_definitions(player_core_telemetry_tests PRIVATE
  TOVARIN_FAKE_CLOUD_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/tests/fake_cloud.py"
  TOVARIN_TELEMETRY_CRASH_WRITER="$<TARGET_FILE:telemetry_crash_writer>")

# Over-the-air delivery in the real executable under a private X server, against loopback nginx;
# ten starts of the player, so a longer limit than one start needs.
tovarin_test(player_core_ota_player_tests
  SOURCES tests/OtaPlayerTests.cpp
  DEPS tovarin_player_core tovarin_ota_test_support tovarin_xvfb_test_support
  LABELS gpu
  TIMEOUT 600
  ENV VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json)
target_compile_definitions(player_core_services_tests PRIVATE PLAYER_CORE_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}")
target_compile_definitions(player_core_ota_player_tests PRIVATE
  TOVARIN_PLAYER_PATH="$<TARGET_FILE:tovarin-player>"
  PLAYER_BUILD_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  PLAYER_CONTENT_SOURCE="${CMAKE_CURRENT_LIST_DIR}/content"
  OTA_LAUNCHER_DIR="${CMAKE_CURRENT_LIST_DIR}/tests/ota-launcher"
  TOVARIN_PUBLISH_TOOL="${PROJECT_SOURCE_DIR}/tools/publish/tovarin-publish.py"
  TOVARIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  TOVARIN_DEPS_DIR="${TOVARIN_DEPS_DIR}")
add_dependencies(player_core_ota_player_tests tovarin-player)

# The shipped launcher in the real executable under a private X server, driven by XTest key
# presses, against the fake cloud over TLS and loopback nginx over HTTPS.
tovarin_test(player_core_launcher_player_tests
  SOURCES tests/LauncherPlayerTests.cpp
  DEPS tovarin_player_core tovarin_ota_test_support tovarin_xvfb_test_support tovarin_net_test_support PkgConfig::PC_X11
  LABELS gpu
  TIMEOUT 600
  # Two processes, each with every other test: the suite's player starts take minutes under the
  # address sanitizer.
  SHARDS 2
  ENV VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json)
target_compile_definitions(player_core_launcher_player_tests PRIVATE
  TOVARIN_FAKE_CLOUD_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/tests/fake_cloud.py"
  TOVARIN_PLAYER_PATH="$<TARGET_FILE:tovarin-player>"
  PLAYER_BUILD_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  PLAYER_CONTENT_SOURCE="${CMAKE_CURRENT_LIST_DIR}/content"
  TOVARIN_PUBLISH_TOOL="${PROJECT_SOURCE_DIR}/tools/publish/tovarin-publish.py"
  TOVARIN_BUNDLE_CHECK="$<TARGET_FILE:tovarin-bundle-check>"
  TOVARIN_GAME_FOLDERS="${CMAKE_CURRENT_LIST_DIR}/tests/folders"
  TOVARIN_NPM_GAMES="${CMAKE_CURRENT_LIST_DIR}/tests/npm-games"
  TOVARIN_DEPS_DIR="${TOVARIN_DEPS_DIR}")
add_dependencies(player_core_launcher_player_tests tovarin-player tovarin-bundle-check)

# The performance overlay fed by a real game in a real game host under a private X server on
# lavapipe, its readouts against what the host measured.
tovarin_test(player_core_perf_overlay_tests
  SOURCES tests/PerfOverlaySessionTests.cpp
  DEPS tovarin_player_core tovarin_perf_overlay vadi_dadi_host_support tovarin_bundle_loader_test_support
  LABELS gpu
  ENV VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json XDG_STATE_HOME=${CMAKE_CURRENT_BINARY_DIR}/test-state
      GSETTINGS_BACKEND=memory)
target_include_directories(player_core_perf_overlay_tests PRIVATE ${PROJECT_SOURCE_DIR}/modules/VadiDadi/tests)
target_compile_definitions(player_core_perf_overlay_tests PRIVATE
  TOVARIN_TEST_FONT_DIR="/usr/share/fonts/truetype/dejavu")

# Display facts from a private X server.
tovarin_test(player_core_display_facts_tests
  SOURCES tests/DisplayFactsTests.cpp
  DEPS tovarin_player_core tovarin_xvfb_test_support)
