# Pipeline and bind-group layouts, descriptor sets and the bind-group cache, pipelines, the command
# buffer with its clears and copies, and the render device's submissions.
#
# In the module's CMakeLists.txt: include(commands.cmake) before the library, add
# ${RHI_COMMANDS_SOURCES} to RHI_SOURCES, and build the tests from ${RHI_COMMANDS_TESTS}.

set(RHI_COMMANDS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/CommandBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/CommandBufferCopies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/DescriptorSet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/PipelineLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/RenderDeviceCommands.cpp
)

set(RHI_COMMANDS_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/RhiTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/ResourceTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/LayoutTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/DescriptorSetTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/CommandBufferTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/ClearCopyTests.cpp
)

set(RHI_COMMANDS_BENCH
  ${CMAKE_CURRENT_LIST_DIR}/tests/RhiTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/WindowTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/CommandBench.cpp
)
