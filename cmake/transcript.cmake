# Compressed session logs: libzstd's headers only, since src/chat/zstd_stream.cpp loads the
# library on first use and the executable names no library its command-line modes do not call.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TV_ZSTD REQUIRED IMPORTED_TARGET libzstd)
target_include_directories(tollvane_chat SYSTEM PRIVATE ${TV_ZSTD_INCLUDE_DIRS})

if(TOLLVANE_TESTS)
  # The tests write compressed logs of their own.
  target_link_libraries(app_tests PRIVATE PkgConfig::TV_ZSTD)
  target_compile_definitions(app_tests PRIVATE
    TOLLVANE_TRANSCRIPT_FIXTURES="${CMAKE_SOURCE_DIR}/tests/chat/fixtures")
endif()
