# Imported targets for every third-party library. tools/setup.sh installs them: Debian packages in
# the system, the rest in the dependency cache whose path it records in <cache>/current.

if(NOT TOVARIN_DEPS_DIR)
  set(_root "$ENV{TOVARIN_DEPS_DIR}")
  if(NOT _root)
    if(DEFINED ENV{XDG_CACHE_HOME})
      set(_root "$ENV{XDG_CACHE_HOME}/tovarin-deps")
    else()
      set(_root "$ENV{HOME}/.cache/tovarin-deps")
    endif()
  endif()
  if(EXISTS "${_root}/current")
    file(STRINGS "${_root}/current" _current LIMIT_COUNT 1)
    set(TOVARIN_DEPS_DIR "${_current}" CACHE PATH "Dependency cache written by tools/setup.sh")
  else()
    message(FATAL_ERROR "No dependency cache under ${_root}: run tools/setup.sh first.")
  endif()
endif()
set(DEPS ${TOVARIN_DEPS_DIR})
message(STATUS "Dependency cache: ${DEPS}")

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# --- V8 10.2 (bookworm libnode, unpacked). Only V8's own headers are exposed: the node include
# folder also carries copies of other libraries' headers that must not shadow the system's.
set(_v8inc ${CMAKE_BINARY_DIR}/deps-include/v8)
file(MAKE_DIRECTORY ${_v8inc})
foreach(_h v8.h v8config.h v8-version.h v8-platform.h v8-profiler.h v8-inspector.h v8-inspector-protocol.h
           v8-fast-api-calls.h v8-cppgc.h libplatform cppgc)
  if(EXISTS ${DEPS}/libnode/usr/include/node/${_h})
    file(CREATE_LINK ${DEPS}/libnode/usr/include/node/${_h} ${_v8inc}/${_h} SYMBOLIC)
  endif()
endforeach()
file(GLOB _v8parts RELATIVE ${DEPS}/libnode/usr/include/node ${DEPS}/libnode/usr/include/node/v8-*.h)
foreach(_h ${_v8parts})
  file(CREATE_LINK ${DEPS}/libnode/usr/include/node/${_h} ${_v8inc}/${_h} SYMBOLIC)
endforeach()
add_library(tovarin_dep_v8 INTERFACE)
add_library(dep::v8 ALIAS tovarin_dep_v8)
target_include_directories(tovarin_dep_v8 SYSTEM INTERFACE ${_v8inc})
set(TOVARIN_V8_LIBRARY ${DEPS}/libnode/usr/lib/x86_64-linux-gnu/libnode.so.108)
target_link_libraries(tovarin_dep_v8 INTERFACE ${TOVARIN_V8_LIBRARY})
target_link_options(tovarin_dep_v8 INTERFACE -Wl,-rpath,${DEPS}/libnode/usr/lib/x86_64-linux-gnu)

# --- JSI (react-native sources, compiled here with RTTI).
add_library(tovarin_dep_jsi ${TOVARIN_LIBRARY_TYPE} ${DEPS}/jsi/jsi/jsi.cpp)
add_library(dep::jsi ALIAS tovarin_dep_jsi)
target_include_directories(tovarin_dep_jsi SYSTEM PUBLIC ${DEPS}/jsi)

# --- Dawn (prebuilt; declarations generated from dawn.json by tools/webgpu_gen).
add_library(tovarin_dep_dawn_lib SHARED IMPORTED)
set_target_properties(tovarin_dep_dawn_lib PROPERTIES IMPORTED_LOCATION ${DEPS}/dawn/lib/libwebgpu_wrapper.so
                      IMPORTED_NO_SONAME TRUE)

# --- SDL3 (built from trixie's source package).
find_package(SDL3 REQUIRED CONFIG PATHS ${DEPS}/sdl3 NO_DEFAULT_PATH)

# --- Jolt Physics (godot's thirdparty copy with the project's patches in cmake/patches/jolt, built
# with the flags every user must share). The patched copy is made in the build tree at configure
# time, again whenever a patch changes.
file(GLOB _jolt_patches ${CMAKE_SOURCE_DIR}/cmake/patches/jolt/*.patch)
list(SORT _jolt_patches)
set(_jolt_src ${CMAKE_BINARY_DIR}/deps-src/jolt)
set(_jolt_stamp_text "${DEPS}/jolt/src")
foreach(_patch ${_jolt_patches})
  file(SHA256 ${_patch} _patch_hash)
  string(APPEND _jolt_stamp_text "\n${_patch_hash}")
endforeach()
set(_jolt_stamp ${_jolt_src}/.patched)
set(_jolt_stamp_old "")
if(EXISTS ${_jolt_stamp})
  file(READ ${_jolt_stamp} _jolt_stamp_old)
endif()
if(NOT _jolt_stamp_old STREQUAL _jolt_stamp_text)
  file(REMOVE_RECURSE ${_jolt_src})
  file(COPY ${DEPS}/jolt/src/Jolt DESTINATION ${_jolt_src})
  foreach(_patch ${_jolt_patches})
    execute_process(COMMAND patch -p1 --batch --forward -s -i ${_patch} WORKING_DIRECTORY ${_jolt_src}
                    RESULT_VARIABLE _patch_result)
    if(NOT _patch_result EQUAL 0)
      message(FATAL_ERROR "Jolt: ${_patch} does not apply to ${DEPS}/jolt/src")
    endif()
  endforeach()
  file(WRITE ${_jolt_stamp} "${_jolt_stamp_text}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_jolt_patches})
file(GLOB_RECURSE _jolt_sources ${_jolt_src}/Jolt/*.cpp)
add_library(tovarin_dep_jolt ${TOVARIN_LIBRARY_TYPE} ${_jolt_sources})
add_library(dep::jolt ALIAS tovarin_dep_jolt)
target_include_directories(tovarin_dep_jolt SYSTEM PUBLIC ${_jolt_src})
# The engine's own calls bind within its library (-Bsymbolic-functions), so the compiler may inline
# and specialise them across it as well; -O3 on top of that steps the pyramid about 3 % faster on
# one thread. Neither changes a result's bits (no contraction, no reassociation).
target_compile_options(tovarin_dep_jolt PUBLIC -mavx2 -mfma -mf16c -mbmi -mpopcnt -mlzcnt
                       PRIVATE -ffp-contract=off -w -fno-semantic-interposition
                       $<$<CONFIG:RelWithDebInfo,Release>:-O3>)
target_compile_definitions(tovarin_dep_jolt PUBLIC JPH_USE_AVX2 JPH_USE_FMADD JPH_USE_F16C JPH_USE_LZCNT
                           JPH_USE_TZCNT JPH_USE_SSE4_1 JPH_USE_SSE4_2 JPH_USE_AVX
                           # 32-bit object layers, as the script package's own build has them
                           JPH_OBJECT_LAYER_BITS=32)

# --- Recast, Detour, DetourCrowd and DetourTileCache (sid's source package with its library
# patches, as the script package's own build has them: 32-bit polygon references) and FastLZ from
# the same tarball, which the tile cache's layers are compressed with.
set(_recast ${DEPS}/recast/src)
file(GLOB _recast_sources ${_recast}/Recast/Source/*.cpp ${_recast}/Detour/Source/*.cpp
     ${_recast}/DetourCrowd/Source/*.cpp ${_recast}/DetourTileCache/Source/*.cpp)
add_library(tovarin_dep_recast ${TOVARIN_LIBRARY_TYPE} ${_recast_sources})
add_library(dep::recast ALIAS tovarin_dep_recast)
target_include_directories(tovarin_dep_recast SYSTEM PUBLIC ${_recast}/Recast/Include ${_recast}/Detour/Include
                           ${_recast}/DetourCrowd/Include ${_recast}/DetourTileCache/Include)
# The reference build is WebAssembly, which never fuses a multiply and an add.
target_compile_options(tovarin_dep_recast PRIVATE -w -ffp-contract=off)
add_library(tovarin_dep_fastlz ${TOVARIN_LIBRARY_TYPE} ${_recast}/RecastDemo/Contrib/fastlz/fastlz.c)
add_library(dep::fastlz ALIAS tovarin_dep_fastlz)
target_include_directories(tovarin_dep_fastlz SYSTEM PUBLIC ${_recast}/RecastDemo/Contrib/fastlz)
target_compile_options(tovarin_dep_fastlz PRIVATE -w)

# --- The Basis Universal transcoder (sid's basis-universal source; zstd from bookworm's libzstd).
set(_basisu ${DEPS}/basis-universal/src)
if(EXISTS ${_basisu}/transcoder/basisu_transcoder.cpp)
  add_library(tovarin_dep_basisu_transcoder ${TOVARIN_LIBRARY_TYPE} ${_basisu}/transcoder/basisu_transcoder.cpp)
  add_library(dep::basisu_transcoder ALIAS tovarin_dep_basisu_transcoder)
  target_include_directories(tovarin_dep_basisu_transcoder SYSTEM PUBLIC ${_basisu}/transcoder)
  target_compile_definitions(tovarin_dep_basisu_transcoder PUBLIC BASISD_SUPPORT_KTX2=1 BASISD_SUPPORT_KTX2_ZSTD=1)
  target_compile_options(tovarin_dep_basisu_transcoder PRIVATE -w)
  # Byte-wise bit reads: the unaligned word reads are undefined behaviour the sanitised build reports.
  target_compile_definitions(tovarin_dep_basisu_transcoder PRIVATE BASISD_USE_UNALIGNED_WORD_READS=0)
  target_link_libraries(tovarin_dep_basisu_transcoder PUBLIC PkgConfig::PC_ZSTD)
endif()

# --- miniaudio (trixie headers; the implementation is compiled once by whoever uses it).
add_library(tovarin_dep_miniaudio INTERFACE)
add_library(dep::miniaudio ALIAS tovarin_dep_miniaudio)
target_include_directories(tovarin_dep_miniaudio SYSTEM INTERFACE ${DEPS}/miniaudio/usr/include)
target_link_libraries(tovarin_dep_miniaudio INTERFACE ${CMAKE_DL_LIBS} Threads::Threads m)

# --- Bookworm libraries.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(TBB REQUIRED)
find_package(astcenc REQUIRED)
# WebGL's shader rules read the tree of the reference GLSL front end.
find_package(glslang REQUIRED CONFIG)
pkg_check_modules(PC_EGL REQUIRED IMPORTED_TARGET egl)
pkg_check_modules(PC_GLES REQUIRED IMPORTED_TARGET glesv2)
pkg_check_modules(PC_VULKAN REQUIRED IMPORTED_TARGET vulkan)
pkg_check_modules(PC_WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
# MIT-SHM presentation of CPU render devices on X11.
pkg_check_modules(PC_XCB_SHM REQUIRED IMPORTED_TARGET xcb-shm)
pkg_check_modules(PC_X11 REQUIRED IMPORTED_TARGET x11 x11-xcb xcb xcb-util xcb-icccm xcb-ewmh xcb-xfixes xcb-randr
                  xcb-xtest xcb-xkb xkbcommon xkbcommon-x11 xtst xi)
# XInput 2 touch events of X11 windows; only the OS module's sources use it.
pkg_check_modules(PC_XCB_XINPUT REQUIRED IMPORTED_TARGET xcb-xinput)
pkg_check_modules(PC_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(PC_HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(PC_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(PC_FRIBIDI REQUIRED IMPORTED_TARGET fribidi)
pkg_check_modules(PC_WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(PC_ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(PC_OPUSFILE REQUIRED IMPORTED_TARGET opusfile opus ogg)
# Ogg Vorbis decodes through libvorbisfile, never through a bundled stb_vorbis.
pkg_check_modules(PC_VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile vorbis)
pkg_check_modules(PC_PNG REQUIRED IMPORTED_TARGET libpng)
# Image decoders for outside bytes: libjpeg-turbo and giflib (PNG above, WebP further up), and
# Little CMS 2 for the colour profiles they carry.
pkg_check_modules(PC_JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(PC_LCMS2 REQUIRED IMPORTED_TARGET lcms2)
# AVIF through libavif (its AV1 decoders are dav1d and libaom). Only its headers are used at build
# time: the library and its ~20 codec objects are opened on the first AVIF decode, not at start.
pkg_check_modules(PC_AVIF REQUIRED IMPORTED_TARGET libavif)
set(TOVARIN_LIBAVIF_SONAME "libavif.so.15" CACHE STRING "libavif's soname, opened on the first AVIF decode")
if(NOT EXISTS "${PC_AVIF_LIBDIR}/${TOVARIN_LIBAVIF_SONAME}")
  message(FATAL_ERROR "libavif ${PC_AVIF_VERSION} has no ${TOVARIN_LIBAVIF_SONAME} in ${PC_AVIF_LIBDIR}: set TOVARIN_LIBAVIF_SONAME")
endif()
add_library(tovarin_dep_avif_headers INTERFACE)
add_library(dep::avif_headers ALIAS tovarin_dep_avif_headers)
target_include_directories(tovarin_dep_avif_headers SYSTEM INTERFACE ${PC_AVIF_INCLUDE_DIRS})
target_compile_options(tovarin_dep_avif_headers INTERFACE ${PC_AVIF_CFLAGS_OTHER})
target_compile_definitions(tovarin_dep_avif_headers INTERFACE TOVARIN_LIBAVIF_SONAME="${TOVARIN_LIBAVIF_SONAME}")
target_link_libraries(tovarin_dep_avif_headers INTERFACE ${CMAKE_DL_LIBS})
find_package(GIF 5 REQUIRED)
pkg_check_modules(PC_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(PC_WOFF2 REQUIRED IMPORTED_TARGET libwoff2dec)
pkg_check_modules(PC_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)

add_library(tovarin_dep_stb INTERFACE)
add_library(dep::stb ALIAS tovarin_dep_stb)
target_include_directories(tovarin_dep_stb SYSTEM INTERFACE /usr/include/stb)
target_link_libraries(tovarin_dep_stb INTERFACE stb)

add_library(tovarin_dep_meshopt INTERFACE)
add_library(dep::meshoptimizer ALIAS tovarin_dep_meshopt)
target_link_libraries(tovarin_dep_meshopt INTERFACE meshoptimizer)

add_library(tovarin_dep_valijson INTERFACE)
add_library(dep::valijson ALIAS tovarin_dep_valijson)
target_link_libraries(tovarin_dep_valijson INTERFACE nlohmann_json::nlohmann_json)
# A malformed schema must be an error the caller can catch, not an abort.
target_compile_definitions(tovarin_dep_valijson INTERFACE VALIJSON_USE_EXCEPTIONS=1)

# Where the test environment finds the CPU Vulkan drivers.
set(TOVARIN_LAVAPIPE_ICD /usr/share/vulkan/icd.d/lvp_icd.json)
set(TOVARIN_SWIFTSHADER_ICD ${DEPS}/swiftshader/vk_swiftshader_icd.json)
