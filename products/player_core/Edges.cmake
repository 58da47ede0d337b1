# The shell's platform edges: the X11 startup backdrop and its picture, window-state persistence over
# the real window, and the manual session trace.
target_sources(tovarin_player_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/session/ManualSessionTrace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/OsWindowStateWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/shell/StartupWindowBackdropX11.cpp)
target_link_libraries(tovarin_player_core PRIVATE tovarin_asset_decoders PkgConfig::PC_X11)

# The runtime root is the executable's folder, so the player's resources sit next to it.
set(PLAYER_RESOURCE_FILES ${CMAKE_CURRENT_LIST_DIR}/resources/startup-splash.png)
set(PLAYER_RESOURCE_OUTPUTS)
foreach(resource ${PLAYER_RESOURCE_FILES})
  get_filename_component(resource_name ${resource} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/resources/${resource_name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${resource} ${output}
    DEPENDS ${resource}
    COMMENT "Copying player resource ${resource_name}")
  list(APPEND PLAYER_RESOURCE_OUTPUTS ${output})
endforeach()
# The bundle installer's manifest and provenance schemas, in their own folder.
set(PLAYER_BUNDLE_SCHEMAS game game-v4 game-profile4 game-v5 provenance provenance-v2 provenance-v3)
list(TRANSFORM PLAYER_BUNDLE_SCHEMAS PREPEND ${CMAKE_CURRENT_LIST_DIR}/resources/vor-uzaduzov-urezode/schemas/)
list(TRANSFORM PLAYER_BUNDLE_SCHEMAS APPEND .schema.json)
foreach(schema ${PLAYER_BUNDLE_SCHEMAS})
  get_filename_component(schema_name ${schema} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/resources/vor-uzaduzov-urezode/schemas/${schema_name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${schema} ${output}
    DEPENDS ${schema}
    COMMENT "Copying bundle schema ${schema_name}")
  list(APPEND PLAYER_RESOURCE_OUTPUTS ${output})
endforeach()
# The console's fonts (system menu, failure screen, overlays) ship in console/fonts beside the
# runtime: the DejaVu faces the console's generic families name, taken from the system's copy.
foreach(face DejaVuSans DejaVuSans-Bold DejaVuSansMono DejaVuSansMono-Bold DejaVuSerif DejaVuSerif-Bold)
  find_file(TOVARIN_CONSOLE_FONT_${face} ${face}.ttf PATHS /usr/share/fonts/truetype/dejavu NO_DEFAULT_PATH)
  if(NOT TOVARIN_CONSOLE_FONT_${face})
    message(WARNING "console font ${face}.ttf not found (tools/setup.sh installs fonts-dejavu-core)")
    continue()
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/console/fonts/${face}.ttf)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TOVARIN_CONSOLE_FONT_${face}} ${output}
    DEPENDS ${TOVARIN_CONSOLE_FONT_${face}}
    COMMENT "Copying console font ${face}")
  list(APPEND PLAYER_RESOURCE_OUTPUTS ${output})
endforeach()
add_custom_target(player_resources ALL DEPENDS ${PLAYER_RESOURCE_OUTPUTS})
if(TARGET tovarin-player)
  add_dependencies(tovarin-player player_resources)
endif()

# Real X11 under private Xvfb servers (the pointer is server-wide), real files.
tovarin_test(player_core_edges_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/DisplayPeriodTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/EdgesTestDisplay.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/InputGateTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ManualSessionTraceTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/OsWindowStateWindowTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/StartupWindowBackdropTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/TouchControlsWindowTests.cpp
    ${PROJECT_SOURCE_DIR}/modules/OS/tests/x11/X11TestSupport.cpp
  DEPS tovarin_player_core tovarin_base_app tovarin_os tovarin_config tovarin_asset_decoders PkgConfig::PC_X11
       spdlog::spdlog nlohmann_json::nlohmann_json dep::stb)
target_include_directories(player_core_edges_tests PRIVATE ${PROJECT_SOURCE_DIR}/modules/OS/tests
                           ${PROJECT_SOURCE_DIR}/modules/AssetDecoders/tests ${CMAKE_CURRENT_LIST_DIR}/tests)
target_compile_definitions(player_core_edges_tests PRIVATE
  PLAYER_SPLASH_RESOURCE="${CMAKE_CURRENT_LIST_DIR}/resources/startup-splash.png")
