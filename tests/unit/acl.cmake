# Page permissions: the check against the tables resolved from the shell's catalogue and the app's
# capability (acl_test), and the resolver's own behaviour on the real data and on fixtures.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ResolvePermissions.cmake)
include(GoogleTest)

get_filename_component(_acl_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(_acl_capability ${_acl_root}/native/capabilities/default.json)
set(_acl_fixtures ${_acl_root}/tests/fixtures/permissions)

shell_resolve_permissions(acl_test_tables acl_test_tables ${_acl_capability}
                          ${SHELL_PERMISSION_CATALOGUE})

# The test reads the catalogue itself to list every command; it gets the files' paths from here.
set(_acl_catalogue_inc "")
foreach(file IN LISTS SHELL_PERMISSION_CATALOGUE)
  string(APPEND _acl_catalogue_inc "\"${file}\",\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/acl_test_files/acl_test_catalogue.inc
     CONTENT "${_acl_catalogue_inc}" @ONLY)

add_executable(acl_test ${CMAKE_CURRENT_LIST_DIR}/acl_test.cc)
target_include_directories(acl_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/acl_test_files)
target_link_libraries(acl_test PRIVATE acl_test_tables shell_core GTest::gtest_main
                                       nlohmann_json::nlohmann_json)
# Listing the tests runs the program once; under wine (cross builds) that can take seconds.
gtest_discover_tests(acl_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# The resolver runs on the build machine, so these run it directly (never through an emulator).
set(_acl_run ${CMAKE_COMMAND} -DEXPECT_STATUS=ok
    "-DEXPECT_OUTPUT=catalogue keys: 11\ncommands: 166\npermissions: 333\nsets: 11\ngrants: 94\ngrant entries: 94\ndenials: 0\nscope entries: 4\n"
    -P ${_acl_fixtures}/run_resolver.cmake $<TARGET_FILE:resolve_permissions>)
add_test(NAME acl_resolver.stats
         COMMAND ${_acl_run} --catalogue ${SHELL_PERMISSION_CATALOGUE}
                 --capability ${_acl_capability} --stats)

# A set reached twice and sets that name each other: resolved once, one entry per origin.
add_test(NAME acl_resolver.cycle
         COMMAND ${CMAKE_COMMAND} -DEXPECT_STATUS=ok
                 "-DEXPECT_OUTPUT=permissions: 2\nsets: 2\ngrants: 1\ngrant entries: 2\ndenials: 1\n"
                 -P ${_acl_fixtures}/run_resolver.cmake $<TARGET_FILE:resolve_permissions>
                 --catalogue ${_acl_fixtures}/cycle.json
                 --capability ${_acl_fixtures}/cycle.capability.json --stats)

# Bad references end the build with a message that names them.
function(_acl_resolver_failure NAME EXPECT)
  add_test(NAME acl_resolver.${NAME}
           COMMAND ${CMAKE_COMMAND} -DEXPECT_STATUS=fail "-DEXPECT_OUTPUT=${EXPECT}"
                   -P ${_acl_fixtures}/run_resolver.cmake $<TARGET_FILE:resolve_permissions>
                   ${ARGN} --out ${CMAKE_CURRENT_BINARY_DIR}/acl_test_files/${NAME}.cc --namespace bad)
endfunction()
_acl_resolver_failure(unknown_permission
  "^resolve_permissions: unknown permission \"core:window:allow-fly\" referenced from capability \"unknown-permission\"\n$"
  --catalogue ${SHELL_PERMISSION_CATALOGUE}
  --capability ${_acl_fixtures}/unknown-permission.capability.json)
_acl_resolver_failure(unknown_area
  "^resolve_permissions: unknown area \"core:windw\" in \"core:windw:default\" referenced from capability \"unknown-area\"\n$"
  --catalogue ${SHELL_PERMISSION_CATALOGUE}
  --capability ${_acl_fixtures}/unknown-area.capability.json)
_acl_resolver_failure(unknown_set_member
  "^resolve_permissions: unknown permission \"core:broken:allow-pong\" referenced from \"core:broken:default\"\n$"
  --catalogue ${SHELL_PERMISSION_CATALOGUE} ${_acl_fixtures}/unknown-set-member.json
  --capability ${_acl_capability})
