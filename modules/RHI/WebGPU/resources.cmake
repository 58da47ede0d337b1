# Shader modules and pixel formats, buffers, staging and push-data rings, textures and the blitter.
#
# In the module's CMakeLists.txt: include(resources.cmake) before the library, add
# ${RHI_RESOURCES_SOURCES} to RHI_SOURCES, and build the tests from ${RHI_RESOURCES_TESTS}.

set(RHI_RESOURCES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/Blitter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/PixelFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/PushDataRing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/RenderDeviceResources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/ShaderModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/StagingRing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Texture.cpp
)

set(RHI_RESOURCES_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/RhiTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/ResourceTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/FormatShaderTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/BufferRingTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/TextureTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/BlitterTests.cpp
)
