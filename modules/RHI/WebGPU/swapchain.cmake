# The swapchain over the window's surface and the frame controller that paces frames into it.
#
# In the module's CMakeLists.txt: include(swapchain.cmake) before the library, add
# ${RHI_SWAPCHAIN_SOURCES} to RHI_SOURCES, and build the tests from ${RHI_SWAPCHAIN_TESTS}.

set(RHI_SWAPCHAIN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/FrameController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/RenderDeviceSwapchain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/Swapchain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/WaylandShmPresenter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/X11ShmPresenter.cpp
)

set(RHI_SWAPCHAIN_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/RhiTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/ResourceTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/WindowTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/SwapchainTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/FrameControllerTests.cpp
)
