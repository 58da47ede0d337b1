# The display-list wire decoder, composed property trees and the paragraph records; included from the
# module's CMakeLists.txt so paths stay relative to modules/DomCore.

tovarin_module(tovarin_dom_core_display_list
  SOURCES
    src/DisplayList/DisplayListDecoder.cpp
    src/DisplayList/PropertyTrees.cpp
  PUBLIC_DEPS tovarin_asset_decoders
  PRIVATE_DEPS tovarin_os nlohmann_json::nlohmann_json)
tovarin_link_cycle(tovarin_dom_core_display_list tovarin_dom_core)

tovarin_test(dom_core_display_list_tests
  SOURCES
    tests/DisplayList/WireBuilder.cpp
    tests/DisplayList/DecoderTests.cpp
    tests/DisplayList/ParagraphRecordTests.cpp
    tests/DisplayList/PropertyTreesTests.cpp
    tests/DisplayList/MutatedWireTests.cpp
    tests/DisplayList/IncrementalDecodeTests.cpp
  DEPS tovarin_dom_core_display_list tovarin_os nlohmann_json::nlohmann_json)
target_include_directories(dom_core_display_list_tests PRIVATE tests/DisplayList)

# Decode cost of a full and a 1 % changed list (run by hand).
add_executable(dom_core_display_list_bench bench/DisplayListBench.cpp tests/DisplayList/WireBuilder.cpp)
target_compile_options(dom_core_display_list_bench PRIVATE ${TOVARIN_WARNINGS})
target_include_directories(dom_core_display_list_bench PRIVATE tests/DisplayList)
target_link_libraries(dom_core_display_list_bench PRIVATE tovarin_dom_core_display_list benchmark::benchmark)
