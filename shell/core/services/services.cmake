# PNG decoding for the image page service: through the Windows Imaging Component on Windows,
# through libpng elsewhere. Included from shell/CMakeLists.txt after shell_core is defined. Where
# neither is there, the image service answers PNG requests with "PNG decoding is not available in
# this build".
if(WIN32)
  target_link_libraries(shell_core PRIVATE windowscodecs ole32 uuid)
  target_compile_definitions(shell_core PRIVATE SHELL_SERVICES_PNG_WIC=1)
  return()
endif()
find_package(PNG QUIET)
if(PNG_FOUND)
  target_link_libraries(shell_core PRIVATE PNG::PNG)
  target_compile_definitions(shell_core PRIVATE SHELL_SERVICES_PNG=1)
endif()
