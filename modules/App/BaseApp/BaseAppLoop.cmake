# The base application: construction, logging, the frame loop, GPU recovery and frame captures.
target_sources(tovarin_base_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/BaseApp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Logging.cpp)
target_link_libraries(tovarin_base_app PUBLIC tovarin_os tovarin_rhi PRIVATE tovarin_config spdlog::spdlog)

set(_base_app_lavapipe_icd ${TOVARIN_LAVAPIPE_ICD})

# A real window (a private Xvfb when the runner gives no display), a real device on lavapipe and a
# private system bus for the sleep notifications.
tovarin_test(base_app_loop_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/BaseAppLoopTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/FixedStepTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/LoggingTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/LoopTestSupport.cpp
  DEPS tovarin_base_app tovarin_config tovarin_os tovarin_rhi spdlog::spdlog PkgConfig::PC_X11 PkgConfig::PC_SYSTEMD
  LABELS gpu
  ENV VK_ICD_FILENAMES=${_base_app_lavapipe_icd} XDG_STATE_HOME=${CMAKE_CURRENT_BINARY_DIR}/loop-test-state
      TOVARIN_GPU_PIPELINE_CACHE=0)
# The private system bus is the OS tests' own.
target_include_directories(base_app_loop_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../OS/tests)

# The same loop on Wayland, against a private headless weston.
tovarin_test(base_app_wayland_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/BaseAppWaylandTests.cpp
  DEPS tovarin_base_app tovarin_config tovarin_os tovarin_rhi spdlog::spdlog tovarin_weston_test_support
  LABELS gpu
  ENV VK_ICD_FILENAMES=${_base_app_lavapipe_icd} XDG_STATE_HOME=${CMAKE_CURRENT_BINARY_DIR}/loop-test-state
      TOVARIN_GPU_PIPELINE_CACHE=0)
