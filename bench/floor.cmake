# The floor program of the paint and start-up benchmarks (bench/paint_bench.py,
# bench/startup_floor_bench.py). Included from bench/CMakeLists.txt.
pkg_check_modules(FLOOR_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
add_executable(movra_floor "${CMAKE_CURRENT_LIST_DIR}/floor.cc")
target_compile_features(movra_floor PRIVATE cxx_std_20)
target_compile_definitions(movra_floor PRIVATE MOVRA_CHAT_HOST="${MOVRA_CHAT_HOST}")
target_link_libraries(movra_floor PRIVATE PkgConfig::FLOOR_WEBKIT)
