# Disk blob cache, WebGPU pipeline cache and WGSL reflection: sources and tests.
#
# In the module's CMakeLists.txt:
#   include(cache_reflection.cmake)                 # before the library, then add
#   ${RHI_CACHE_REFLECTION_SOURCES} to RHI_SOURCES (they need dep::webgpu, tovarin_os, spdlog, fmt)
#   rhi_add_cache_reflection_tests(tovarin_rhi)     # once the library target exists

set(RHI_CACHE_REFLECTION_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/DiskBlobCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DawnPipelineCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/WgslReflection.cpp
)

set(RHI_CACHE_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/DiskBlobCacheTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/DawnPipelineCacheTests.cpp
)
set(RHI_REFLECTION_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/WgslReflectionTests.cpp
)
set(RHI_CACHE_REFLECTION_TESTS ${RHI_CACHE_TESTS} ${RHI_REFLECTION_TESTS})

# One run of the WebGPU library against a pipeline-cache directory; the cache tests start it as a
# separate process so that a second run really starts cold.
set(RHI_PIPELINE_CACHE_PROBE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PipelineCacheProbe.cpp)

function(rhi_add_cache_reflection_tests library)
  set(_icd ${TOVARIN_LAVAPIPE_ICD})

  add_executable(rhi_pipeline_cache_probe ${RHI_PIPELINE_CACHE_PROBE_SOURCES})
  target_compile_options(rhi_pipeline_cache_probe PRIVATE ${TOVARIN_WARNINGS})
  target_link_libraries(rhi_pipeline_cache_probe PRIVATE ${library})

  tovarin_test(rhi_cache_tests SOURCES ${RHI_CACHE_TESTS} DEPS ${library} tovarin_os spdlog::spdlog
               LABELS gpu ENV VK_ICD_FILENAMES=${_icd})
  target_compile_definitions(rhi_cache_tests PRIVATE
                             RHI_PIPELINE_CACHE_PROBE="$<TARGET_FILE:rhi_pipeline_cache_probe>")
  add_dependencies(rhi_cache_tests rhi_pipeline_cache_probe)

  tovarin_test(rhi_reflection_tests SOURCES ${RHI_REFLECTION_TESTS} DEPS ${library} spdlog::spdlog
               LABELS gpu ENV VK_ICD_FILENAMES=${_icd})
endfunction()
