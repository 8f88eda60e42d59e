# Turns text files into `extern const std::string_view` constants at build time.
# shell_embed_text(OUT_CC NAMESPACE ns ITEMS name1 file1 name2 file2 ...)
function(shell_embed_text out_cc)
  cmake_parse_arguments(ARG "" "NAMESPACE" "ITEMS" ${ARGN})
  set(files)
  set(args)
  list(LENGTH ARG_ITEMS n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_ITEMS ${i} name)
    list(GET ARG_ITEMS ${j} file)
    list(APPEND files ${file})
    list(APPEND args "${name}=${file}")
  endforeach()
  string(REPLACE ";" "|" joined "${args}")
  add_custom_command(
    OUTPUT ${out_cc}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out_cc} -DNAMESPACE=${ARG_NAMESPACE} "-DITEMS=${joined}"
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_text_run.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/embed_text_run.cmake
    COMMENT "Embedding page scripts into ${out_cc}"
    VERBATIM)
endfunction()
