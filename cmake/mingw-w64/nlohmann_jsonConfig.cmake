# nlohmann/json for the Windows cross build. The library is header-only, so the build machine's
# copy serves; it is offered from a folder that holds nothing else, because putting /usr/include
# itself on the include path would let the build machine's C library headers shadow mingw's.
if(NOT TARGET nlohmann_json::nlohmann_json)
  set(_shell_json_include ${CMAKE_BINARY_DIR}/mingw-host-headers)
  file(MAKE_DIRECTORY ${_shell_json_include})
  if(NOT EXISTS ${_shell_json_include}/nlohmann)
    file(CREATE_LINK /usr/include/nlohmann ${_shell_json_include}/nlohmann SYMBOLIC)
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_shell_json_include})
  unset(_shell_json_include)
endif()
