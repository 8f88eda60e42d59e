# What a cross build takes from the build machine, made during its configure step so that
# `cmake --preset win && cmake --build --preset win` needs nothing run by hand before it:
#
#  - the build-time tools (embed_assets, resolve_permissions), built natively from
#    cmake/host-tools into <build>/host-tools; MOVRA_HOST_TOOLS_DIR names their tools/ folder.
#    Given on the command line, that folder is used as it is.
#  - the brotli decoder's source, fetched by scripts/fetch-brotli-source.sh into
#    build/third_party of the source tree (once for every build folder); MOVRA_BROTLI_SOURCE_DIR
#    names it. Given on the command line, that tree is used as it is.
#
# Included at the top-level project() call through CMAKE_PROJECT_TOP_LEVEL_INCLUDES (the "win"
# preset sets it).
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()
get_filename_component(_cross_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

if(NOT MOVRA_HOST_TOOLS_DIR)
  set(_host ${CMAKE_BINARY_DIR}/host-tools)
  # The toolchain file points pkg-config at the Windows libraries; the host build needs its own.
  set(_host_env ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_PATH
                --unset=CC --unset=CXX)
  set(_launcher "")
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    set(_launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  message(STATUS "Building the build-time tools for this machine in ${_host}")
  execute_process(
    COMMAND ${_host_env} ${CMAKE_COMMAND} -S ${_cross_root}/cmake/host-tools -B ${_host}
            -G ${CMAKE_GENERATOR} -DCMAKE_BUILD_TYPE=Release ${_launcher}
    RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "configuring the build-time tools failed:\n${_out}")
  endif()
  execute_process(COMMAND ${_host_env} ${CMAKE_COMMAND} --build ${_host} -j 2
                  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "building the build-time tools failed:\n${_out}")
  endif()
  set(MOVRA_HOST_TOOLS_DIR ${_host}/tools)
  # A change to a tool's source configures (and so builds the tools) again.
  file(GLOB_RECURSE _tool_sources ${_cross_root}/tools/*)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${_tool_sources} ${_cross_root}/cmake/host-tools/CMakeLists.txt)
endif()

if(NOT MOVRA_BROTLI_SOURCE_DIR)
  set(_third_party ${_cross_root}/build/third_party)
  if(NOT EXISTS ${_third_party}/brotli/c/include/brotli/decode.h)
    message(STATUS "Fetching the brotli decoder's source into ${_third_party}")
    execute_process(COMMAND ${_cross_root}/scripts/fetch-brotli-source.sh ${_third_party}
                    RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "fetching the brotli source failed (scripts/fetch-brotli-source.sh)")
    endif()
  endif()
  set(MOVRA_BROTLI_SOURCE_DIR ${_third_party}/brotli CACHE PATH "brotli source tree for cross builds")
endif()
