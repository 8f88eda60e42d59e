# The version of the build machine's nlohmann/json (its version file is architecture-independent).
include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
