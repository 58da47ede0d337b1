# Structured clone and transfer: the engine-neutral packets and the V8 serialiser side with the
# embedded clone script. Included by this module's CMakeLists; paths are absolute so that the lists
# work wherever they are used.

set(JS_CLONE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/src/Clone/PacketFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/V8CloneTransfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/CloneDelegate.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/generated/StructuredCloneScriptSource.cpp
)
# The serialiser delegate subclasses a V8 class: libnode's V8 carries no type information.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/CloneDelegate.cpp
  PROPERTIES COMPILE_OPTIONS -fno-rtti)

# Link with the module library, tovarin_os and spdlog; the tests use the shared engine platform.
set(JS_CLONE_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/tests/ClonePacketTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/CloneValueTableTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/CloneTransferTests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/StructuredCloneScriptTests.cpp
)
set(JS_CLONE_BENCH_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/benchmarks/CloneBench.cpp
)
# The object graph that the benchmark clones; the Node comparison script reads the same file.
set(JS_CLONE_BENCH_GRAPH ${CMAKE_CURRENT_LIST_DIR}/benchmarks/clone-graph.js)

# The clone script is kept as a script file; its text and SHA-256 are embedded at configure time so
# that the digest always matches the text.
set(_structured_clone_script ${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/structured-clone.js)
set(_structured_clone_template ${CMAKE_CURRENT_LIST_DIR}/src/engine/v8/StructuredCloneScriptSource.cpp.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${_structured_clone_script} ${_structured_clone_template})
file(READ ${_structured_clone_script} STRUCTURED_CLONE_TEXT)
string(SHA256 STRUCTURED_CLONE_SHA256 "${STRUCTURED_CLONE_TEXT}")
if(STRUCTURED_CLONE_TEXT MATCHES "\\)tovarin_js\"")
  message(FATAL_ERROR "structured-clone.js contains the raw-string delimiter )tovarin_js\"")
endif()
configure_file(${_structured_clone_template}
               ${CMAKE_CURRENT_BINARY_DIR}/generated/StructuredCloneScriptSource.cpp @ONLY)
