# Benchmarks: built with the tests, run by hand (not CTest tests).
if(TOLLVANE_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(bench_round_trip ${CMAKE_SOURCE_DIR}/bench/round_trip.cpp)
  tollvane_layer(bench_round_trip gate)
  target_link_libraries(bench_round_trip PRIVATE tollvane_gate benchmark::benchmark tollvane_warnings)

  # The terminal output path beside a plain read loop on a pty (bench/README.md).
  add_executable(bench_term_output ${CMAKE_SOURCE_DIR}/bench/term_output.cpp)
  tollvane_layer(bench_term_output term)
  target_link_libraries(bench_term_output PRIVATE tollvane_term tollvane_warnings)

  # A load tool with no code of ours: it only speaks HTTP to a running app (bench/intake.sh).
  add_executable(intake_load ${CMAKE_SOURCE_DIR}/bench/intake_load.cpp)
  target_link_libraries(intake_load PRIVATE Threads::Threads tollvane_warnings)
endif()
