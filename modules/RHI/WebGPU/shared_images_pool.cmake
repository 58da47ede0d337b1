# The shared-image pool, presented frames and compositor leases: sources and tests.
#
# In the module's CMakeLists.txt, once the library target and the Vulkan shared-image back end exist:
#   include(shared_images_pool.cmake)
#   rhi_add_shared_image_pool(tovarin_rhi)

set(RHI_SHARED_POOL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/SharedImagePool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/SharedImagePoolFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/PresentedFrame.cpp
)

function(rhi_add_shared_image_pool library)
  target_sources(${library} PRIVATE ${RHI_SHARED_POOL_SOURCES})

  set(_icd ${TOVARIN_LAVAPIPE_ICD})
  set(_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})

  # Images, fences and semaphores really cross devices on SwiftShader. The guest, compositor and
  # waiter threads also run under ThreadSanitizer.
  tovarin_test(rhi_shared_pool_tests TSAN
    SOURCES ${_dir}/tests/RhiTestSupport.cpp ${_dir}/tests/SharedImageTestSupport.cpp
            ${_dir}/tests/SharedImagePoolTestSupport.cpp ${_dir}/tests/SharedImagePoolTests.cpp
            ${_dir}/tests/PresentedFrameTests.cpp
    DEPS ${library} PkgConfig::PC_VULKAN spdlog::spdlog fmt::fmt
    LABELS gpu
    ENV VK_ICD_FILENAMES=${TOVARIN_SWIFTSHADER_ICD}
        TSAN_OPTIONS=suppressions=${_dir}/tests/SharedImagePoolTsan.supp)
  target_include_directories(rhi_shared_pool_tests PRIVATE ${_dir}/src ${_dir}/tests)

  # lavapipe exports no semaphores: pools refuse it and the devices live on.
  tovarin_test(rhi_shared_pool_lavapipe_tests
    SOURCES ${_dir}/tests/RhiTestSupport.cpp ${_dir}/tests/SharedImageTestSupport.cpp
            ${_dir}/tests/SharedImagePoolTestSupport.cpp ${_dir}/tests/SharedImagePoolLavapipeTests.cpp
    DEPS ${library} PkgConfig::PC_VULKAN spdlog::spdlog fmt::fmt
    LABELS gpu
    ENV VK_ICD_FILENAMES=${_icd})
  target_include_directories(rhi_shared_pool_lavapipe_tests PRIVATE ${_dir}/src ${_dir}/tests)
endfunction()
