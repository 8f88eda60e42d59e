# Turns text files into `extern const std::string_view` constants at build time. A line
# `@include:name@` in a file takes the text of shell/js/name.js, a piece of script shared by
# several files.
# shell_embed_text(OUT_CC NAMESPACE ns [PROTOCOL header] ITEMS name1 file1 name2 file2 ...)
# With PROTOCOL, the files' @name@ placeholders take the header's string constants.
file(GLOB shell_script_pieces ${PROJECT_SOURCE_DIR}/shell/js/*.js)

# Splits ITEMS (name1 file1 name2 file2 ...) into the files, the names and the
# "name1=file1|name2=file2" argument of embed_text_run.cmake.
function(_shell_script_items items files_var names_var joined_var)
  set(files)
  set(names)
  set(args)
  list(LENGTH items n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET items ${i} name)
    list(GET items ${j} file)
    list(APPEND files ${file})
    list(APPEND names ${name})
    list(APPEND args "${name}=${file}")
  endforeach()
  string(REPLACE ";" "|" joined "${args}")
  set(${files_var} ${files} PARENT_SCOPE)
  set(${names_var} ${names} PARENT_SCOPE)
  set(${joined_var} "${joined}" PARENT_SCOPE)
endfunction()

function(shell_embed_text out_cc)
  cmake_parse_arguments(ARG "" "NAMESPACE;PROTOCOL" "ITEMS" ${ARGN})
  _shell_script_items("${ARG_ITEMS}" files names joined)
  add_custom_command(
    OUTPUT ${out_cc}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out_cc} -DNAMESPACE=${ARG_NAMESPACE} "-DITEMS=${joined}"
            -DPROTOCOL=${ARG_PROTOCOL} -P ${PROJECT_SOURCE_DIR}/cmake/embed_text_run.cmake
    DEPENDS ${files} ${shell_script_pieces} ${ARG_PROTOCOL}
            ${PROJECT_SOURCE_DIR}/cmake/embed_text_run.cmake
    COMMENT "Embedding page scripts into ${out_cc}"
    VERBATIM)
endfunction()

# The same texts as shell_embed_text builds in, written out as DIR/NAME.js (for tests that run
# them): shell_substitute_scripts(DIR PROTOCOL header ITEMS name1 file1 ...). Adds a target TARGET
# that makes them.
function(shell_substitute_scripts target dir)
  cmake_parse_arguments(ARG "" "PROTOCOL" "ITEMS" ${ARGN})
  _shell_script_items("${ARG_ITEMS}" files names joined)
  list(TRANSFORM names PREPEND ${dir}/ OUTPUT_VARIABLE outputs)
  list(TRANSFORM outputs APPEND .js)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -DSCRIPTS_DIR=${dir} "-DITEMS=${joined}"
            -DPROTOCOL=${ARG_PROTOCOL} -P ${PROJECT_SOURCE_DIR}/cmake/embed_text_run.cmake
    DEPENDS ${files} ${shell_script_pieces} ${ARG_PROTOCOL}
            ${PROJECT_SOURCE_DIR}/cmake/embed_text_run.cmake
    COMMENT "Writing page scripts into ${dir}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
