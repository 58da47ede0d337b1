# The launcher host module and the player content set; included after the tovarin_player_core
# target exists.

target_sources(tovarin_player_core PRIVATE
  src/launcher/ChannelSnapshot.cpp
  src/launcher/ClientEventRecord.cpp
  src/launcher/ExternalDestination.cpp
  src/launcher/InputPresentationHostModule.cpp
  src/launcher/LauncherHostModule.cpp
  src/launcher/LauncherChanges.cpp
  src/launcher/LauncherIngress.cpp
  src/launcher/LauncherRecords.cpp
  src/launcher/LauncherRequests.cpp
  src/launcher/PlayerContentManifest.cpp
  src/launcher/SelectedBuiltinModules.cpp
  src/launcher/StagedPlayerContent.cpp)
target_link_libraries(tovarin_player_core PUBLIC tovarin_js_runtime tovarin_bundle_loader PRIVATE tovarin_recast_binding)

# The launcher module in real realms, its methods called from script; the request controls'
# workers run under ThreadSanitizer.
tovarin_test(player_core_launcher_tests
  SOURCES
    tests/InputPresentationHostModuleTests.cpp
    tests/LauncherHostModuleTests.cpp
    tests/LauncherIngressTests.cpp
    tests/LauncherRecordsTests.cpp
    tests/LauncherRequestsTests.cpp
    tests/LauncherServicesTests.cpp
  DEPS tovarin_player_core spdlog::spdlog
  TSAN)

# The built-in content (the launcher and the library games) staged as a player content set beside
# the executable, then checked the way the player reads it, through the real installer.
add_executable(player_content_check src/launcher/PlayerContentCheck.cpp src/launcher/PlayerContentManifest.cpp
  src/launcher/SelectedBuiltinModules.cpp)
target_compile_options(player_content_check PRIVATE ${TOVARIN_WARNINGS})
target_include_directories(player_content_check PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
# It checks the player content against the same built-in packages the player serves.
target_link_libraries(player_content_check PRIVATE tovarin_bundle_loader tovarin_jolt_binding tovarin_recast_binding tovarin_os nlohmann_json::nlohmann_json)

# The player's acceptance of one bundle, through the same installer and packages; the publishing
# tool runs it on the bundle it staged before it signs.
add_executable(tovarin-bundle-check src/launcher/BundleCheck.cpp src/launcher/SelectedBuiltinModules.cpp)
target_compile_options(tovarin-bundle-check PRIVATE ${TOVARIN_WARNINGS})
target_include_directories(tovarin-bundle-check PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_compile_definitions(tovarin-bundle-check PRIVATE
  TOVARIN_BUNDLE_CHECK_SCHEMA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/resources/vor-uzaduzov-urezode/schemas")
target_link_libraries(tovarin-bundle-check PRIVATE tovarin_bundle_loader tovarin_jolt_binding tovarin_recast_binding tovarin_os)
add_dependencies(tovarin-player tovarin-bundle-check)

# The publishing tool over a table of game folders, its releases read back and installed by the
# player's own readers.
tovarin_test(player_core_publish_tool_tests
  SOURCES tests/PublishToolTests.cpp
  DEPS tovarin_player_core tovarin_net_test_support)
target_compile_definitions(player_core_publish_tool_tests PRIVATE
  TOVARIN_PUBLISH_TOOL="${PROJECT_SOURCE_DIR}/tools/publish/tovarin-publish.py"
  TOVARIN_BUNDLE_CHECK="$<TARGET_FILE:tovarin-bundle-check>"
  TOVARIN_PLAYER_SCHEMAS="${CMAKE_CURRENT_SOURCE_DIR}/resources/vor-uzaduzov-urezode/schemas")
add_dependencies(player_core_publish_tool_tests tovarin-bundle-check)

find_program(TOVARIN_CONTENT_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
file(GLOB_RECURSE PLAYER_CONTENT_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/content/launcher/*
  ${CMAKE_CURRENT_SOURCE_DIR}/content/library/*)
set(PLAYER_CONTENT_STAMP ${CMAKE_CURRENT_BINARY_DIR}/player-content.stamp)
add_custom_command(OUTPUT ${PLAYER_CONTENT_STAMP}
  COMMAND ${TOVARIN_CONTENT_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/content/stage-player-content.py
          --content ${CMAKE_CURRENT_SOURCE_DIR}/content --output ${CMAKE_CURRENT_BINARY_DIR}
  COMMAND $<TARGET_FILE:player_content_check> ${CMAKE_CURRENT_BINARY_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/resources/vor-uzaduzov-urezode/schemas
  COMMAND ${CMAKE_COMMAND} -E touch ${PLAYER_CONTENT_STAMP}
  DEPENDS ${PLAYER_CONTENT_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/content/stage-player-content.py player_content_check
  COMMENT "Staging and checking the player's built-in content")
add_custom_target(player_content ALL DEPENDS ${PLAYER_CONTENT_STAMP})
add_dependencies(player_content player_resources)
add_dependencies(tovarin-player player_content)

# The read-only code cache of the player's own scripts, made by its engine from the staged
# content and read beside the executable when the user's cache has no entry.
add_executable(tovarin-shipped-code-cache src/launcher/ShippedCodeCacheMain.cpp)
target_compile_options(tovarin-shipped-code-cache PRIVATE ${TOVARIN_WARNINGS})
target_link_libraries(tovarin-shipped-code-cache PRIVATE tovarin_player_core spdlog::spdlog)
set(SHIPPED_CODE_CACHE_STAMP ${CMAKE_CURRENT_BINARY_DIR}/shipped-code-cache.stamp)
add_custom_command(OUTPUT ${SHIPPED_CODE_CACHE_STAMP}
  COMMAND $<TARGET_FILE:tovarin-shipped-code-cache> ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/shipped-code-cache
  COMMAND ${CMAKE_COMMAND} -E touch ${SHIPPED_CODE_CACHE_STAMP}
  DEPENDS ${PLAYER_CONTENT_STAMP} tovarin-shipped-code-cache
  COMMENT "Making the player's shipped code cache")
add_custom_target(shipped_code_cache ALL DEPENDS ${SHIPPED_CODE_CACHE_STAMP})
add_dependencies(shipped_code_cache player_content)
add_dependencies(tovarin-player shipped_code_cache)

# The driver's compiled shaders for the compositor's first frame, made on the build machine's
# driver and read by Mesa beside the user's own cache (a foreign driver's entries only miss). Made
# again when the compositor or the software driver changes.
add_executable(tovarin-shipped-driver-shaders src/launcher/ShippedDriverShadersMain.cpp)
target_compile_options(tovarin-shipped-driver-shaders PRIVATE ${TOVARIN_WARNINGS})
target_link_libraries(tovarin-shipped-driver-shaders PRIVATE tovarin_player_core tovarin_dom_compositor tovarin_config
  spdlog::spdlog)
find_library(TOVARIN_SOFTWARE_VULKAN_DRIVER vulkan_lvp PATHS /usr/lib/x86_64-linux-gnu /usr/lib64 /usr/lib)
set(SHIPPED_DRIVER_SHADERS_DEPENDS tovarin-shipped-driver-shaders $<TARGET_FILE:tovarin_dom_compositor>)
if(TOVARIN_SOFTWARE_VULKAN_DRIVER)
  list(APPEND SHIPPED_DRIVER_SHADERS_DEPENDS ${TOVARIN_SOFTWARE_VULKAN_DRIVER})
endif()
set(SHIPPED_DRIVER_SHADERS_STAMP ${CMAKE_CURRENT_BINARY_DIR}/shipped-driver-shaders.stamp)
add_custom_command(OUTPUT ${SHIPPED_DRIVER_SHADERS_STAMP}
  # No leak check in a sanitizer build: a build step, whose driver's allocations are not this code's.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:tovarin-shipped-driver-shaders> ${CMAKE_CURRENT_BINARY_DIR}/shipped-driver-shaders
  COMMAND ${CMAKE_COMMAND} -E touch ${SHIPPED_DRIVER_SHADERS_STAMP}
  DEPENDS ${SHIPPED_DRIVER_SHADERS_DEPENDS}
  COMMENT "Making the player's shipped driver shaders")
add_custom_target(shipped_driver_shaders ALL DEPENDS ${SHIPPED_DRIVER_SHADERS_STAMP})
add_dependencies(tovarin-player shipped_driver_shaders)

# Which of Mesa's variables the entry sets, and window starts with the built database, damaged
# ones and the user's own variables.
tovarin_test(player_core_driver_shader_tests
  SOURCES tests/DriverShaderCacheTests.cpp
  DEPS tovarin_player_core tovarin_xvfb_test_support
  LABELS gpu
  TIMEOUT 600
  ENV VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.json)
target_compile_definitions(player_core_driver_shader_tests PRIVATE
  TOVARIN_PLAYER_PATH="$<TARGET_FILE:tovarin-player>"
  PLAYER_BUILD_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  PLAYER_CONTENT_SOURCE="${CMAKE_CURRENT_LIST_DIR}/content")
add_dependencies(player_core_driver_shader_tests tovarin-player shipped_driver_shaders)

# The staged content in realms with the DOM: the launcher and the two games from script.
tovarin_test(player_core_content_tests
  SOURCES
    tests/LauncherContentTests.cpp
    tests/PlayerContentManifestTests.cpp
  DEPS tovarin_player_core tovarin_dom_compositor tovarin_ui_text spdlog::spdlog)
# Canvas text in these realms comes from the compositor's text rasteriser, as in the player.
target_include_directories(player_core_content_tests PRIVATE ${PROJECT_SOURCE_DIR}/modules/DomCompositor/src)
add_dependencies(player_core_content_tests player_content)
add_dependencies(player_core_content_tests shipped_code_cache)
target_compile_definitions(player_core_content_tests PRIVATE PLAYER_CONTENT_ROOT="${CMAKE_CURRENT_BINARY_DIR}")
