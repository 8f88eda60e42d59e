# The opener facility: its commands over a stand-in system and, on Linux, the GIO and D-Bus system
# side against a private session bus. Included from this folder's CMakeLists.txt.
if(NOT TARGET GTest::gtest_main)
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

add_executable(opener_test ${CMAKE_CURRENT_LIST_DIR}/opener_test.cc)
target_link_libraries(opener_test PRIVATE shell_opener GTest::gtest_main)
if(NOT WIN32)
  pkg_check_modules(OPENER_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  target_link_libraries(opener_test PRIVATE PkgConfig::OPENER_TEST_GIO)
endif()
gtest_discover_tests(opener_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
