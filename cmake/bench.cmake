# Benchmarks: built with the tests, run by hand (not CTest tests).
if(TOLLVANE_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(bench_round_trip ${CMAKE_SOURCE_DIR}/bench/round_trip.cpp)
  tollvane_layer(bench_round_trip gate)
  target_link_libraries(bench_round_trip PRIVATE tollvane_gate benchmark::benchmark tollvane_warnings)

  # A load tool with no code of ours: it only speaks HTTP to a running app (bench/intake.sh).
  add_executable(intake_load ${CMAKE_SOURCE_DIR}/bench/intake_load.cpp)
  target_link_libraries(intake_load PRIVATE Threads::Threads tollvane_warnings)
endif()

# The transcript readers on large generated files, beside `zstd -dc` (bench/README.md).
if(TOLLVANE_TESTS)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TV_ZSTD_BENCH REQUIRED IMPORTED_TARGET libzstd)
  add_executable(transcript_bench ${CMAKE_SOURCE_DIR}/bench/transcript_bench.cpp)
  tollvane_layer(transcript_bench chat)
  target_include_directories(transcript_bench SYSTEM PRIVATE ${TV_ZSTD_BENCH_INCLUDE_DIRS})
  target_link_libraries(transcript_bench PRIVATE tollvane_chat PkgConfig::TV_ZSTD_BENCH tollvane_warnings)
endif()
