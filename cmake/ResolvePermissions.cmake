# shell_resolve_permissions(TARGET NAMESPACE CAPABILITY CATALOGUE...)
#
# Resolves, at build time, the capability against the permission catalogue files and makes the
# static library TARGET from the generated tables, which define (as constant data only)
#
#   namespace NAMESPACE { extern const shell::acl_tables acl; }
#
# and link shell_core for those types. The resolver runs again whenever a catalogue file, the
# capability or the tool changes. A bad reference (unknown area, permission or set) fails the
# build with a message naming it. Beside the generated TARGET/acl_tables.cc lies
# TARGET/permissions.txt, a readable listing of the grant (also named by the target's
# SHELL_PERMISSIONS_LISTING property).
#
# SHELL_PERMISSION_CATALOGUE lists the shell's catalogue files: its own areas and the opener's.
#
# The tool is the target resolve_permissions, which must exist before this is called: built from
# tools/resolve_permissions, or, in a cross build, an imported executable built for the build
# machine.

get_filename_component(_shell_permissions_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(GLOB SHELL_PERMISSION_CATALOGUE CONFIGURE_DEPENDS
     ${_shell_permissions_root}/shell/permissions/*.json
     ${_shell_permissions_root}/shell/opener/permissions/*.json)
unset(_shell_permissions_root)

function(shell_resolve_permissions TARGET NAMESPACE CAPABILITY)
  if(NOT ARGN)
    message(FATAL_ERROR "shell_resolve_permissions(${TARGET}): no catalogue files given")
  endif()
  if(NOT TARGET resolve_permissions)
    message(FATAL_ERROR
            "shell_resolve_permissions: no target resolve_permissions; add tools/ before calling this")
  endif()

  get_filename_component(repo_root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.." ABSOLUTE)
  get_filename_component(capability "${CAPABILITY}" ABSOLUTE)
  set(catalogue "")
  foreach(file IN LISTS ARGN)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND catalogue ${file})
  endforeach()

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${TARGET})
  set(source ${dir}/acl_tables.cc)
  set(listing ${dir}/permissions.txt)
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(
    OUTPUT ${source} ${listing}
    COMMAND resolve_permissions --catalogue ${catalogue} --capability ${capability}
            --out ${source} --listing ${listing} --namespace ${NAMESPACE}
    DEPENDS resolve_permissions $<TARGET_FILE:resolve_permissions> ${catalogue} ${capability}
    COMMENT "Resolving page permissions of ${capability}"
    VERBATIM)

  add_library(${TARGET} STATIC ${source})
  target_include_directories(${TARGET} PUBLIC ${repo_root})
  target_compile_features(${TARGET} PUBLIC cxx_std_20)
  target_link_libraries(${TARGET} PUBLIC shell_core)
  set_target_properties(${TARGET} PROPERTIES SHELL_PERMISSIONS_LISTING ${listing})
endfunction()
