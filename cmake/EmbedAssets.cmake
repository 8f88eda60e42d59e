# shell_embed_assets(TARGET_NAME FRONTEND_DIR NAMESPACE ICON_PNG [SUBSTITUTE NAME=VALUE...])
#
# Generates, at build time, a source file of constant tables from the front-end folder and the
# 32 x 32 icon, and makes the static library TARGET_NAME from it. The library defines
#
#   namespace NAMESPACE {
#   extern const shell::asset_store assets;
#   extern const shell::rgba_icon default_window_icon;
#   }
#
# and links shell_core for those types. The generator runs again whenever a file below
# FRONTEND_DIR, the icon or the tool changes; files added or removed are seen at the next
# configure step, which the build triggers itself (CONFIGURE_DEPENDS). Beside the generated
# TARGET_NAME.cc lies TARGET_NAME.cc.txt, the stored and plain size of every entry.
#
# The tool is the target embed_assets, which must exist before this is called: built from
# tools/embed_assets, or, in a cross build, an imported executable built for the build machine.

function(shell_embed_assets TARGET_NAME FRONTEND_DIR NAMESPACE ICON_PNG)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "SUBSTITUTE")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "shell_embed_assets: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()

  get_filename_component(repo_root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.." ABSOLUTE)
  get_filename_component(frontend "${FRONTEND_DIR}" ABSOLUTE)
  get_filename_component(icon "${ICON_PNG}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${frontend}")
    message(FATAL_ERROR "shell_embed_assets: front-end folder ${frontend} does not exist")
  endif()

  if(NOT TARGET embed_assets)
    message(FATAL_ERROR "shell_embed_assets: no target embed_assets; add tools/ before calling this")
  endif()

  file(GLOB_RECURSE frontend_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${frontend}/*")

  set(subst_args "")
  foreach(s IN LISTS arg_SUBSTITUTE)
    list(APPEND subst_args --substitute "${s}")
  endforeach()

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${TARGET_NAME}.cc")
  add_custom_command(
    OUTPUT "${out}" "${out}.txt"
    COMMAND embed_assets --frontend "${frontend}" --out "${out}" --namespace "${NAMESPACE}"
            --icon "${icon}" ${subst_args}
    DEPENDS embed_assets "${icon}" ${frontend_files}
    COMMENT "Embedding ${frontend} into ${TARGET_NAME}"
    VERBATIM)

  add_library(${TARGET_NAME} STATIC "${out}")
  target_compile_features(${TARGET_NAME} PUBLIC cxx_std_20)
  target_include_directories(${TARGET_NAME} PRIVATE "${repo_root}")
  target_link_libraries(${TARGET_NAME} PUBLIC shell_core)
endfunction()
