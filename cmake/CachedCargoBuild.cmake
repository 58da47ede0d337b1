# cmake -P CachedCargoBuild.cmake: builds a crate's static library with cargo, or copies it from a
# cache when the same crate sources, lock file and toolchain built it before. Every build tree (plain
# and the sanitizer builds) links the same library, and a release build of the crate runs on one
# core for about half a minute.
#   -D CARGO=... -D RUSTC=... -D CARGO_HOME=... -D MANIFEST=<Cargo.toml> -D TARGET_DIR=...
#   -D OUTPUT=<the library in TARGET_DIR> -D INPUTS=<;-list of the crate's files>
# The cache is $TOVARIN_RUST_CACHE_DIR, else $XDG_CACHE_HOME/tovarin-rust, else ~/.cache/tovarin-rust;
# the newest few libraries are kept.

foreach(_var CARGO RUSTC CARGO_HOME MANIFEST TARGET_DIR OUTPUT INPUTS)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "CachedCargoBuild: ${_var} is not set")
  endif()
endforeach()

set(_keep 4)
if(DEFINED ENV{TOVARIN_RUST_CACHE_DIR})
  set(_cache "$ENV{TOVARIN_RUST_CACHE_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_cache "$ENV{XDG_CACHE_HOME}/tovarin-rust")
elseif(DEFINED ENV{HOME})
  set(_cache "$ENV{HOME}/.cache/tovarin-rust")
else()
  set(_cache "")
endif()

# The key: the toolchain's versions and every input file's name (relative to the crate) and content.
get_filename_component(_crate_dir "${MANIFEST}" DIRECTORY)
execute_process(COMMAND "${RUSTC}" -vV OUTPUT_VARIABLE _rustc_version RESULT_VARIABLE _rc)
execute_process(COMMAND "${CARGO}" -V OUTPUT_VARIABLE _cargo_version RESULT_VARIABLE _cc)
if(NOT _rc EQUAL 0 OR NOT _cc EQUAL 0)
  message(FATAL_ERROR "CachedCargoBuild: ${RUSTC} -vV or ${CARGO} -V failed")
endif()
set(_key_text "${_rustc_version}\n${_cargo_version}\n")
list(SORT INPUTS)
foreach(_file IN LISTS INPUTS)
  file(SHA256 "${_file}" _hash)
  file(RELATIVE_PATH _name "${_crate_dir}" "${_file}")
  string(APPEND _key_text "${_name} ${_hash}\n")
endforeach()
string(SHA256 _key "${_key_text}")
get_filename_component(_lib_name "${OUTPUT}" NAME)
set(_entry "${_cache}/${_key}-${_lib_name}")

if(_cache AND EXISTS "${_entry}")
  get_filename_component(_out_dir "${OUTPUT}" DIRECTORY)
  file(MAKE_DIRECTORY "${_out_dir}")
  file(COPY_FILE "${_entry}" "${OUTPUT}.part")
  file(RENAME "${OUTPUT}.part" "${OUTPUT}")
  file(TOUCH_NOCREATE "${_entry}")
  return()
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "CARGO_HOME=${CARGO_HOME}" "RUSTC=${RUSTC}" --unset=RUSTFLAGS
          --unset=CARGO_BUILD_RUSTFLAGS --unset=CARGO_ENCODED_RUSTFLAGS --unset=RUSTUP_TOOLCHAIN
          "${CARGO}" build --release --offline --locked --quiet
          --manifest-path "${MANIFEST}" --target-dir "${TARGET_DIR}"
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "cargo build of ${MANIFEST} failed")
endif()
# Cargo leaves an unchanged library's time as it was; ninja must see it as new.
file(TOUCH_NOCREATE "${OUTPUT}")

# Stored under a name of its own first, so that a build running beside this one never copies half
# a library. A cache that cannot be written is only a slower next build.
if(_cache)
  file(MAKE_DIRECTORY "${_cache}")
  string(RANDOM LENGTH 8 _tag)
  file(COPY_FILE "${OUTPUT}" "${_entry}.${_tag}.part" RESULT _copied)
  if(_copied STREQUAL "0")
    file(RENAME "${_entry}.${_tag}.part" "${_entry}" RESULT _renamed)
  endif()
  file(REMOVE "${_entry}.${_tag}.part")
  file(GLOB _entries LIST_DIRECTORIES false "${_cache}/*-${_lib_name}")
  list(LENGTH _entries _count)
  if(_count GREATER _keep)
    # Oldest first by the time they were last used (a hit touches its entry).
    set(_dated "")
    foreach(_e IN LISTS _entries)
      file(TIMESTAMP "${_e}" _t "%Y%m%d%H%M%S" UTC)
      list(APPEND _dated "${_t}|${_e}")
    endforeach()
    list(SORT _dated)
    math(EXPR _drop "${_count} - ${_keep}")
    list(SUBLIST _dated 0 ${_drop} _old)
    foreach(_d IN LISTS _old)
      string(REGEX REPLACE "^[0-9]+\\|" "" _e "${_d}")
      file(REMOVE "${_e}")
    endforeach()
  endif()
endif()
