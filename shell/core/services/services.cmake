# PNG decoding for the image page service, through libpng. Included from shell/CMakeLists.txt
# after shell_core is defined. Where the target has no libpng (the mingw-w64 cross build), the
# image service answers PNG requests with "PNG decoding is not available in this build".
find_package(PNG QUIET)
if(PNG_FOUND)
  target_link_libraries(shell_core PRIVATE PNG::PNG)
  target_compile_definitions(shell_core PRIVATE SHELL_SERVICES_PNG=1)
endif()
