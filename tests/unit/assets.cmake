# The asset store: resolution, decompression, content types, script hashes and the window icon,
# against a store generated from the real front-end folder. Included from this folder's
# CMakeLists.txt.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/EmbedAssets.cmake")

get_filename_component(_assets_repo "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(_assets_frontend "${_assets_repo}/src")
set(_assets_icon "${_assets_repo}/native/icons/32x32.png")
set(_assets_chat_host "chat.example.test")

# The test checks the generated tables against the files, decoded and hashed on its own.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ASSETS_TEST_BROTLIENC IMPORTED_TARGET libbrotlienc)
find_package(OpenSSL COMPONENTS Crypto)
find_package(PNG)
if(NOT ASSETS_TEST_BROTLIENC_FOUND OR NOT OpenSSL_FOUND OR NOT PNG_FOUND)
  message(STATUS "assets_test skipped: needs libbrotlienc, libcrypto and libpng for the target")
  return()
endif()
if(NOT TARGET GTest::gtest_main)
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

if(NOT TARGET assets_fixture_store)
  shell_embed_assets(assets_fixture_store "${_assets_frontend}" assets_fixture "${_assets_icon}"
                     SUBSTITUTE "@MOVRA_CHAT_HOST@=${_assets_chat_host}")
endif()

add_executable(assets_test "${CMAKE_CURRENT_LIST_DIR}/assets_test.cc")
target_compile_features(assets_test PRIVATE cxx_std_20)
target_compile_definitions(assets_test PRIVATE
  ASSETS_TEST_FRONTEND="${_assets_frontend}"
  ASSETS_TEST_ICON="${_assets_icon}"
  ASSETS_TEST_CHAT_HOST="${_assets_chat_host}")
target_link_libraries(assets_test PRIVATE assets_fixture_store shell_core GTest::gtest_main
                                          PkgConfig::ASSETS_TEST_BROTLIENC OpenSSL::Crypto PNG::PNG)
gtest_discover_tests(assets_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# The generator refuses bad input with a clear message.
if(TARGET embed_assets AND NOT CMAKE_CROSSCOMPILING)
  set(_assets_tool_out "${CMAKE_CURRENT_BINARY_DIR}/embed_assets_refused.cc")
  add_test(NAME embed_assets.RejectsIconNot32x32
           COMMAND embed_assets --frontend "${_assets_frontend}" --out "${_assets_tool_out}"
                   --namespace x --icon "${_assets_repo}/native/icons/16x16.png")
  set_tests_properties(embed_assets.RejectsIconNot32x32 PROPERTIES
                       PASS_REGULAR_EXPRESSION "is 16 x 16 pixels, not 32 x 32")
  add_test(NAME embed_assets.RejectsUnreadableIcon
           COMMAND embed_assets --frontend "${_assets_frontend}" --out "${_assets_tool_out}"
                   --namespace x --icon "${_assets_frontend}/main.js")
  set_tests_properties(embed_assets.RejectsUnreadableIcon PROPERTIES
                       PASS_REGULAR_EXPRESSION "cannot read icon")
  add_test(NAME embed_assets.RejectsMissingFolder
           COMMAND embed_assets --frontend "${_assets_repo}/no-such-folder"
                   --out "${_assets_tool_out}" --namespace x --icon "${_assets_icon}")
  set_tests_properties(embed_assets.RejectsMissingFolder PROPERTIES
                       PASS_REGULAR_EXPRESSION "front-end folder .* is missing")
  add_test(NAME embed_assets.RejectsUnusedSubstitution
           COMMAND embed_assets --frontend "${_assets_frontend}" --out "${_assets_tool_out}"
                   --namespace x --icon "${_assets_icon}" --substitute "@NO_SUCH_NAME@=x")
  set_tests_properties(embed_assets.RejectsUnusedSubstitution PROPERTIES
                       PASS_REGULAR_EXPRESSION "@NO_SUCH_NAME@: the name occurs in no text file")
endif()
