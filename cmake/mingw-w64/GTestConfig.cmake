# GoogleTest for the Windows cross build, compiled from the sources that Debian ships in
# /usr/src/googletest (package googletest). find_package(GTest) reaches this file through GTest_DIR,
# set by the toolchain file, and gets the usual GTest:: targets.
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(_shell_gtest_target gtest gtest_main gmock gmock_main)
    # Not our code: the project's warning flags (and -Werror) do not apply to it.
    target_compile_options(${_shell_gtest_target} PRIVATE -w)
    if(NOT TARGET GTest::${_shell_gtest_target})  # googletest names its own since 1.11
      add_library(GTest::${_shell_gtest_target} ALIAS ${_shell_gtest_target})
    endif()
  endforeach()
  unset(_shell_gtest_target)
endif()
set(GTest_FOUND TRUE)
