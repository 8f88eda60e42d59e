# The GTK back end's naming of downloads. Included from this folder's CMakeLists.txt.
if(TARGET shell_gtk)
  add_executable(download_name_test "${CMAKE_CURRENT_LIST_DIR}/download_name_test.cc")
  target_link_libraries(download_name_test PRIVATE shell_gtk GTest::gtest_main)
  gtest_discover_tests(download_name_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endif()
