# Embedded web UI: the web build, the asset generator (a host tool built first) and the asset
# table library generated from web/dist.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TV_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(TV_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

add_library(tollvane_ui_phf STATIC ${CMAKE_SOURCE_DIR}/src/ui/phf.cpp)
tollvane_layer(tollvane_ui_phf ui)
# SipHash through the OpenSSL entry points of the platform layer, which load libcrypto lazily.
target_link_libraries(tollvane_ui_phf PUBLIC tollvane_platform PRIVATE tollvane_warnings)

add_library(tollvane_assetpack STATIC ${CMAKE_SOURCE_DIR}/src/ui/asset_pack.cpp)
tollvane_layer(tollvane_assetpack ui)
target_link_libraries(tollvane_assetpack
  PUBLIC tollvane_ui_phf tollvane_core
  PRIVATE PkgConfig::TV_BROTLIENC OpenSSL::Crypto tollvane_warnings)

add_executable(tollvane-assetgen ${CMAKE_SOURCE_DIR}/src/ui/assetgen.cpp)
tollvane_layer(tollvane-assetgen ui)
target_link_libraries(tollvane-assetgen PRIVATE tollvane_assetpack tollvane_warnings)

set(TOLLVANE_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
file(GLOB_RECURSE TOLLVANE_WEB_SOURCES CONFIGURE_DEPENDS
  ${TOLLVANE_WEB_DIR}/src/*
  ${TOLLVANE_WEB_DIR}/public/*)
set(TOLLVANE_WEB_INPUTS
  ${TOLLVANE_WEB_SOURCES}
  ${TOLLVANE_WEB_DIR}/index.html
  ${TOLLVANE_WEB_DIR}/package.json
  ${TOLLVANE_WEB_DIR}/package-lock.json
  ${TOLLVANE_WEB_DIR}/tsconfig.json
  ${TOLLVANE_WEB_DIR}/vite.config.ts
  ${CMAKE_SOURCE_DIR}/scripts/web-build.sh)

set(TOLLVANE_ASSET_TABLE ${CMAKE_BINARY_DIR}/generated/assets_table.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${TOLLVANE_ASSET_TABLE}
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/web-build.sh
  COMMAND tollvane-assetgen ${TOLLVANE_WEB_DIR}/dist ${TOLLVANE_ASSET_TABLE}
  DEPENDS tollvane-assetgen ${TOLLVANE_WEB_INPUTS}
  COMMENT "Building the web UI and its embedded asset table"
  USES_TERMINAL
  VERBATIM)

add_library(tollvane_ui STATIC ${CMAKE_SOURCE_DIR}/src/ui/assets.cpp)
tollvane_layer(tollvane_ui ui)
# The decoder through the platform layer's entry points, which load libbrotlidec lazily.
target_include_directories(tollvane_ui SYSTEM PRIVATE ${TV_BROTLIDEC_INCLUDE_DIRS})
target_link_libraries(tollvane_ui
  PUBLIC tollvane_ui_phf tollvane_platform
  PRIVATE tollvane_warnings)

# The generated table alone: only the executable and the tests that serve pages link it, so
# nothing else waits for the web build.
add_library(tollvane_ui_table STATIC ${TOLLVANE_ASSET_TABLE})
tollvane_layer(tollvane_ui_table ui)
target_link_libraries(tollvane_ui_table PUBLIC tollvane_ui_phf)

if(TOLLVANE_TESTS)
  file(GLOB TOLLVANE_UI_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui/*_test.cpp)
  add_executable(ui_tests ${TOLLVANE_UI_TESTS})
  tollvane_layer(ui_tests ui TESTS)
  target_link_libraries(ui_tests PRIVATE
    tollvane_ui tollvane_ui_table tollvane_assetpack tollvane_test_pch PkgConfig::TV_BROTLIDEC OpenSSL::Crypto tollvane_warnings
    GTest::gtest GTest::gtest_main)
  tollvane_discover_tests(ui_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
