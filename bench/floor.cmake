# The floor program of the paint and start-up benchmarks (bench/paint_bench.py,
# bench/startup_floor_bench.py). Included from bench/CMakeLists.txt.
pkg_check_modules(FLOOR_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
add_executable(movra_floor "${CMAKE_CURRENT_LIST_DIR}/floor.cc")
target_compile_features(movra_floor PRIVATE cxx_std_20)
target_compile_definitions(movra_floor PRIVATE MOVRA_CHAT_HOST="${MOVRA_CHAT_HOST}")
target_link_libraries(movra_floor PRIVATE PkgConfig::FLOOR_WEBKIT)

# The start-up probe both programs are started with in the start-up benchmarks
# (bench/startup_probe.c): built against GLib's headers only, it finds the libraries in the process.
pkg_check_modules(PROBE_GOBJECT REQUIRED gobject-2.0)
add_library(movra_startup_probe MODULE "${CMAKE_CURRENT_LIST_DIR}/startup_probe.c")
target_include_directories(movra_startup_probe SYSTEM PRIVATE ${PROBE_GOBJECT_INCLUDE_DIRS})
set_target_properties(movra_startup_probe PROPERTIES PREFIX "")
# dlsym hands back functions as object pointers, which POSIX allows and ISO C does not.
target_compile_options(movra_startup_probe PRIVATE -Wno-pedantic)
