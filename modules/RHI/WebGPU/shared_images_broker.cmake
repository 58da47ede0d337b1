# The shared-image broker: sources and tests.
#
# In the module's CMakeLists.txt, once the library target exists:
#   include(shared_images_broker.cmake)
#   rhi_add_shared_image_broker(tovarin_rhi)

set(RHI_SHARED_BROKER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/SharedImageBroker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/SharedImageBrokerReads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/SharedImageBrokerCleanup.cpp
)

function(rhi_add_shared_image_broker library)
  target_sources(${library} PRIVATE ${RHI_SHARED_BROKER_SOURCES})
  target_link_libraries(${library} PUBLIC tovarin_os)
  tovarin_link_cycle(${library} tovarin_canvas_cmd)

  set(_icd ${TOVARIN_LAVAPIPE_ICD})
  set(_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})

  # The broker over a back end whose backings are real textures of a lavapipe device.
  tovarin_test(rhi_shared_broker_tests
    SOURCES ${_dir}/tests/RhiTestSupport.cpp ${_dir}/tests/SharedImageBrokerTestBackend.cpp
            ${_dir}/tests/SharedImageBrokerTests.cpp ${_dir}/tests/SharedImageBrokerReadTests.cpp
            ${_dir}/tests/SharedImageBrokerCleanupTests.cpp ${_dir}/tests/SharedImageBrokerThreadTests.cpp
    DEPS ${library} spdlog::spdlog
    LABELS gpu
    ENV VK_ICD_FILENAMES=${_icd})
  target_compile_definitions(rhi_shared_broker_tests PRIVATE TOVARIN_BROKER_TEST_DEVICE=1)
  target_include_directories(rhi_shared_broker_tests PRIVATE ${_dir}/src ${_dir}/tests)

  # The broker over the WebGPU back end: SwiftShader exports memory and semaphores, so versions
  # really cross from the producer device to the compositor device.
  tovarin_test(rhi_shared_broker_dawn_tests
    SOURCES ${_dir}/tests/RhiTestSupport.cpp ${_dir}/tests/SharedImageTestSupport.cpp
            ${_dir}/tests/DawnSharedImageTestSupport.cpp ${_dir}/tests/SharedImageBrokerDawnTests.cpp
    DEPS ${library} PkgConfig::PC_VULKAN spdlog::spdlog fmt::fmt
    LABELS gpu
    ENV VK_ICD_FILENAMES=${TOVARIN_SWIFTSHADER_ICD})
  target_include_directories(rhi_shared_broker_dawn_tests PRIVATE ${_dir}/src ${_dir}/tests)

  # The concurrency tests alone, without a GPU device, so that they also run under ThreadSanitizer
  # (the driver and the WebGPU library are not instrumented).
  tovarin_test(rhi_shared_broker_thread_tests
    SOURCES ${_dir}/tests/SharedImageBrokerTestBackend.cpp ${_dir}/tests/SharedImageBrokerThreadTests.cpp
    DEPS ${library}
    TSAN)
  target_include_directories(rhi_shared_broker_thread_tests PRIVATE ${_dir}/src ${_dir}/tests)
endfunction()
