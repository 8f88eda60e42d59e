# The shell's page services, called through a real application with the program's grant over a
# stand-in back end. Included from this folder's CMakeLists.txt.
if(NOT TARGET GTest::gtest_main)
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

get_filename_component(_services_repo "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
add_executable(services_test "${CMAKE_CURRENT_LIST_DIR}/services_test.cc")
target_compile_features(services_test PRIVATE cxx_std_20)
target_link_libraries(services_test PRIVATE shell_core movra_acl GTest::gtest_main)
target_compile_definitions(services_test PRIVATE
  SERVICES_TEST_ICON="${_services_repo}/native/icons/32x32.png"
  SERVICES_TEST_SOURCE="${CMAKE_CURRENT_LIST_DIR}/services_test.cc")
gtest_discover_tests(services_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
