# The table of bench/all.sh: its readers of every benchmark's output, against saved outputs.
if(TOLLVANE_TESTS)
  add_test(NAME bench_summary_parsers COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/bench/test_summary.py)
  set_tests_properties(bench_summary_parsers PROPERTIES TIMEOUT 60)
endif()
