# The platform shared-image back end (interface, factory and the Vulkan implementation): sources and
# tests.
#
# In the module's CMakeLists.txt, once the library target exists:
#   include(shared_images_vulkan.cmake)
#   rhi_add_vulkan_shared_images(tovarin_rhi)
# which adds the sources to the library (they need libvulkan's headers and loader, and tovarin_os
# publicly for its result type) and registers the tests.

set(RHI_VULKAN_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/SharedImageBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/vulkan/VulkanSharedImageBackend.cpp
)

# The CPU drivers differ: SwiftShader exports semaphores, lavapipe does not. The driver is chosen per
# process, so each gets an executable of its own.
set(RHI_VULKAN_SHARED_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/SharedImageTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/VulkanSharedImageBackendTests.cpp
)
set(RHI_VULKAN_SHARED_LAVAPIPE_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/SharedImageTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/VulkanSharedImageLavapipeTests.cpp
)

function(rhi_add_vulkan_shared_images library)
  target_sources(${library} PRIVATE ${RHI_VULKAN_SHARED_SOURCES})
  target_link_libraries(${library} PUBLIC tovarin_os PRIVATE PkgConfig::PC_VULKAN fmt::fmt)

  set(_icd ${TOVARIN_LAVAPIPE_ICD})
  set(_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})

  tovarin_test(rhi_vulkan_shared_tests
    SOURCES ${_dir}/tests/RhiTestSupport.cpp ${RHI_VULKAN_SHARED_TESTS}
    DEPS ${library} PkgConfig::PC_VULKAN spdlog::spdlog fmt::fmt
    LABELS gpu
    ENV VK_ICD_FILENAMES=${TOVARIN_SWIFTSHADER_ICD})
  target_include_directories(rhi_vulkan_shared_tests PRIVATE ${_dir}/src ${_dir}/tests)

  tovarin_test(rhi_vulkan_shared_lavapipe_tests
    SOURCES ${_dir}/tests/RhiTestSupport.cpp ${RHI_VULKAN_SHARED_LAVAPIPE_TESTS}
    DEPS ${library} PkgConfig::PC_VULKAN spdlog::spdlog fmt::fmt
    LABELS gpu
    ENV VK_ICD_FILENAMES=${_icd})
  target_include_directories(rhi_vulkan_shared_lavapipe_tests PRIVATE ${_dir}/src ${_dir}/tests)
endfunction()
