# Serving each built-in file (resolution plus decompression). Included from the top-level list.
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/EmbedAssets.cmake")

find_package(benchmark REQUIRED)

if(NOT TARGET assets_fixture_store)
  get_filename_component(_assets_repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  shell_embed_assets(assets_fixture_store "${_assets_repo}/src" assets_fixture
                     "${_assets_repo}/native/icons/32x32.png"
                     SUBSTITUTE "@MOVRA_CHAT_HOST@=chat.example.test")
endif()

add_executable(assets_bench "${CMAKE_CURRENT_LIST_DIR}/assets_bench.cc")
target_compile_features(assets_bench PRIVATE cxx_std_20)
target_link_libraries(assets_bench PRIVATE assets_fixture_store shell_core benchmark::benchmark)
