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

# The transcript readers on large generated files, beside `zstd -dc` (bench/README.md).
if(TOLLVANE_TESTS)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TV_ZSTD_BENCH REQUIRED IMPORTED_TARGET libzstd)
  add_executable(transcript_bench ${CMAKE_SOURCE_DIR}/bench/transcript_bench.cpp)
  tollvane_layer(transcript_bench chat)
  target_include_directories(transcript_bench SYSTEM PRIVATE ${TV_ZSTD_BENCH_INCLUDE_DIRS})
  target_link_libraries(transcript_bench PRIVATE tollvane_chat PkgConfig::TV_ZSTD_BENCH tollvane_warnings)
endif()

# One session monitor tick with many session files, sessions and terminals (bench/README.md).
if(TOLLVANE_TESTS)
  add_executable(bench_monitor_tick ${CMAKE_SOURCE_DIR}/bench/monitor_tick.cpp)
  tollvane_layer(bench_monitor_tick chat)
  target_link_libraries(bench_monitor_tick PRIVATE tollvane_chat benchmark::benchmark tollvane_warnings)
endif()

# The transcript index over a generated corpus beside `cat`, its cache file, and the Codex part
# of the recent sessions (bench/README.md).
if(TOLLVANE_TESTS)
  add_executable(index_bench ${CMAKE_SOURCE_DIR}/bench/index_bench.cpp)
  tollvane_layer(index_bench views)
  target_link_libraries(index_bench PRIVATE tollvane_views tollvane_warnings)
  add_dependencies(index_bench tollvane-views-lines)
endif()

# The usage watcher's first round and its rounds after one appended line, beside `cat`
# (bench/README.md).
if(TOLLVANE_TESTS)
  add_executable(usage_bench ${CMAKE_SOURCE_DIR}/bench/usage_bench.cpp)
  tollvane_layer(usage_bench usage)
  target_link_libraries(usage_bench PRIVATE tollvane_usage tollvane_warnings)
  add_dependencies(usage_bench tollvane-usage-lines)
endif()

# The repository board of 12 repositories with 60 branches each, git real and gh scripted
# (bench/README.md).
if(TOLLVANE_TESTS)
  add_executable(bench_board ${CMAKE_SOURCE_DIR}/bench/board_bench.cpp)
  tollvane_layer(bench_board views)
  target_compile_definitions(bench_board PRIVATE TOLLVANE_FAKE_GH="${CMAKE_SOURCE_DIR}/tests/views/fake/gh")
  target_link_libraries(bench_board PRIVATE tollvane_views benchmark::benchmark tollvane_warnings)
endif()

# get_graph on a 32 MiB transcript and the graph layout on 4000 forked nodes (bench/README.md).
if(TOLLVANE_TESTS)
  add_executable(bench_graph ${CMAKE_SOURCE_DIR}/bench/graph_bench.cpp)
  tollvane_layer(bench_graph views)
  target_link_libraries(bench_graph PRIVATE tollvane_views benchmark::benchmark tollvane_warnings)
  add_dependencies(bench_graph tollvane-views-lines)
endif()

# One phone message of 8,000 to 32,000 decisions read (bench/README.md).
if(TOLLVANE_TESTS)
  add_executable(bench_phone_blob ${CMAKE_SOURCE_DIR}/bench/phone_blob_bench.cpp)
  tollvane_layer(bench_phone_blob remote)
  target_link_libraries(bench_phone_blob PRIVATE tollvane_remote benchmark::benchmark tollvane_warnings)
endif()
