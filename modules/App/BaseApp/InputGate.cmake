# Input gating and the X11 pointer polling fallback of the base application.
target_sources(tovarin_base_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/InputGate.cpp)
target_link_libraries(tovarin_base_app PUBLIC tovarin_os PRIVATE PkgConfig::PC_X11 spdlog::spdlog)
