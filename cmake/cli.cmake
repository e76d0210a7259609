# The command-line modes and libcurl. The loopback requests of the command-line modes go through
# Boost.Beast; libcurl's definitions live in src/platform/curl_lazy.cpp, which loads the library
# on first use, so nothing links libcurl and only its headers are needed here. toml++ is
# compiled header-only in src/gate/codex.cpp instead of linking the shared library.
find_package(CURL REQUIRED)
target_include_directories(tollvane_platform SYSTEM PUBLIC $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)

if(TOLLVANE_TESTS)
  file(GLOB TOLLVANE_TEAM_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/team/*_test.cpp)
  target_sources(app_tests PRIVATE ${TOLLVANE_TEAM_TESTS})
  # The command-line tests run the real executable; the default build makes it before ctest
  # runs, so the test objects need not wait for it to link.
  target_compile_definitions(app_tests PRIVATE TOLLVANE_EXE="$<TARGET_FILE:tollvane>")

  # The executable names no library that only the running app or a rare call needs.
  add_test(NAME cli_exe_links_no_lazy_library
    COMMAND sh -c "! readelf -d \"$1\" | grep -E 'NEEDED.*(libcrypto|libssl|libcurl|libbrotli|libzstd|libsodium|libstdc|libgtk|libwebkit)'" sh
      $<TARGET_FILE:tollvane>)

  # The start-up runner: bench/cli_start.sh builds it with -O2 and measures release builds.
  add_executable(cli_start_bench ${CMAKE_SOURCE_DIR}/bench/cli_start.cpp)
  target_include_directories(cli_start_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(cli_start_bench PRIVATE Threads::Threads tollvane_warnings)
endif()

if(TOLLVANE_TESTS)
  # The Codex commands run in the harness, whose file name marks the entries it writes as own;
  # like the executable it is built before ctest runs, not before the test objects.
  target_compile_definitions(app_tests PRIVATE TOLLVANE_HARNESS="$<TARGET_FILE:tollvane-harness>")
endif()
