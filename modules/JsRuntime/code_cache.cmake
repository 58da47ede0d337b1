# Compiled-code cache of the V8 engine lane and its directory quota. Included by this module's
# CMakeLists; paths are absolute so that the lists work wherever they are used.

set(JS_CODE_CACHE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/ScriptCacheOptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/CodeCacheDirectoryQuota.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/V8CodeCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/V8EngineBuild.cpp
)
# Link with the module library, dep::v8 and tovarin_os; the engine test initialises V8 itself.
set(JS_CODE_CACHE_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/CodeCacheTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/CodeCacheTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/CodeCacheDirectoryQuotaTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/CodeCacheEngineTests.cpp
)

# The engine build digest is the SHA-256 of the V8 library itself, so that a code cache made by any
# other engine build is never looked up. A changed library reconfigures the build.
get_target_property(_js_code_cache_v8_libs tovarin_dep_v8 INTERFACE_LINK_LIBRARIES)
set(_js_code_cache_v8_library "")
foreach(_lib IN LISTS _js_code_cache_v8_libs)
  if(_lib MATCHES "libnode\\.so" AND EXISTS "${_lib}")
    set(_js_code_cache_v8_library "${_lib}")
  endif()
endforeach()
if(NOT _js_code_cache_v8_library)
  message(FATAL_ERROR "The V8 library of dep::v8 was not found; the engine build digest needs it.")
endif()
file(SHA256 "${_js_code_cache_v8_library}" TOVARIN_V8_BUILD_DIGEST)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_js_code_cache_v8_library}")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/V8EngineBuild.cpp
  PROPERTIES COMPILE_DEFINITIONS "TOVARIN_V8_BUILD_DIGEST=\"${TOVARIN_V8_BUILD_DIGEST}\"")
