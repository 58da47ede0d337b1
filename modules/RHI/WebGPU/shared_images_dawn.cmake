# The WebGPU back end of the shared-image broker (accesses, fences and readback of versions): sources
# and tests.
#
# In the module's CMakeLists.txt, after the platform shared-image back end:
#   include(shared_images_dawn.cmake)
#   rhi_add_dawn_shared_images(tovarin_rhi)

set(RHI_DAWN_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/DawnSharedImageBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DawnSharedImageReadback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DawnSharedImageBrokerReadback.cpp
)

function(rhi_add_dawn_shared_images library)
  target_sources(${library} PRIVATE ${RHI_DAWN_SHARED_SOURCES})
  target_link_libraries(${library} PUBLIC tovarin_asset_decoders)
  tovarin_link_cycle(${library} tovarin_canvas_cmd)

  set(_icd ${TOVARIN_LAVAPIPE_ICD})
  set(_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})

  # SwiftShader exports memory and semaphores, so images and fences really cross between devices.
  tovarin_test(rhi_shared_dawn_tests
    SOURCES ${_dir}/tests/RhiTestSupport.cpp ${_dir}/tests/SharedImageTestSupport.cpp
            ${_dir}/tests/DawnSharedImageTestSupport.cpp ${_dir}/tests/DawnSharedImageBackendTests.cpp
            ${_dir}/tests/DawnSharedImageReadbackTests.cpp
    DEPS ${library} PkgConfig::PC_VULKAN spdlog::spdlog fmt::fmt
    LABELS gpu
    ENV VK_ICD_FILENAMES=${TOVARIN_SWIFTSHADER_ICD})
  target_include_directories(rhi_shared_dawn_tests PRIVATE ${_dir}/src ${_dir}/tests)

  # The back end's locking, under ThreadSanitizer too; no driver support needed.
  tovarin_test(rhi_shared_dawn_thread_tests TSAN
    SOURCES ${_dir}/tests/RhiTestSupport.cpp ${_dir}/tests/SharedImageTestSupport.cpp
            ${_dir}/tests/DawnSharedImageBackendThreadTests.cpp
    DEPS ${library} PkgConfig::PC_VULKAN spdlog::spdlog fmt::fmt
    LABELS gpu
    ENV VK_ICD_FILENAMES=${_icd}
        TSAN_OPTIONS=suppressions=${_dir}/tests/SharedImagePoolTsan.supp)
  target_include_directories(rhi_shared_dawn_thread_tests PRIVATE ${_dir}/src ${_dir}/tests)

  # lavapipe exports no semaphores: the back end refuses and no device is lost.
  tovarin_test(rhi_shared_dawn_lavapipe_tests
    SOURCES ${_dir}/tests/RhiTestSupport.cpp ${_dir}/tests/SharedImageTestSupport.cpp
            ${_dir}/tests/DawnSharedImageLavapipeTests.cpp
    DEPS ${library} PkgConfig::PC_VULKAN spdlog::spdlog fmt::fmt
    LABELS gpu
    ENV VK_ICD_FILENAMES=${_icd})
  target_include_directories(rhi_shared_dawn_lavapipe_tests PRIVATE ${_dir}/src ${_dir}/tests)
endfunction()
