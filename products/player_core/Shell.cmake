# The player shell (construction, services, frame, input routing) and the real player executable;
# included after the tovarin_player_core and tovarin-player targets exist.

target_sources(tovarin_player_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/DisplayPeriod.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/PlayerShellApp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/PlayerShellFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/PlayerShellInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/StopSignals.cpp)
target_link_libraries(tovarin_player_core PUBLIC tovarin_base_app PRIVATE tovarin_config spdlog::spdlog PkgConfig::PC_X11)

target_link_libraries(tovarin-player PRIVATE tovarin_player_core tovarin_config)

# The dynamic linker looks each of the start's ~72,000 symbol references up along the load order,
# object by object; the libraries that define most of them come right after the shell's own
# (libnode alone answers over half, and sat sixtieth), which takes about a quarter off the time
# before main. Only the order changes: the libraries are loaded either way.
if(TOVARIN_SHARED_MODULES)
  target_link_options(tovarin-player PRIVATE
    "LINKER:--push-state,--no-as-needed"
    "$<TARGET_LINKER_FILE:tovarin_player_core>" "${TOVARIN_V8_LIBRARY}"
    "$<TARGET_LINKER_FILE:tovarin_jolt_binding>" "$<TARGET_LINKER_FILE:tovarin_dep_jolt>"
    "$<TARGET_LINKER_FILE:tovarin_webgl>"
    "LINKER:--pop-state")
endif()

set(_player_shell_lavapipe_icd ${TOVARIN_LAVAPIPE_ICD})
if(NOT EXISTS "${_player_shell_lavapipe_icd}" AND EXISTS /usr/share/vulkan/icd.d/lvp_icd.json)
  set(_player_shell_lavapipe_icd /usr/share/vulkan/icd.d/lvp_icd.json)
endif()

# The real executable under the runner's X display on lavapipe, with state in temporary directories.
tovarin_test(player_shell_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/PlayerShellLogicTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/PlayerShellTests.cpp
    ${PROJECT_SOURCE_DIR}/modules/OS/tests/x11/X11TestSupport.cpp
  DEPS tovarin_player_core tovarin_os PkgConfig::PC_X11 nlohmann_json::nlohmann_json
  LABELS gpu
  TIMEOUT 300
  ENV VK_ICD_FILENAMES=${_player_shell_lavapipe_icd})
target_include_directories(player_shell_tests PRIVATE ${PROJECT_SOURCE_DIR}/modules/OS/tests)
add_dependencies(player_shell_tests tovarin-player)
target_compile_definitions(player_shell_tests PRIVATE TOVARIN_PLAYER_PATH="$<TARGET_FILE:tovarin-player>")
