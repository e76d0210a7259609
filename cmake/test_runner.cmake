# The runner the test programs run through (scripts/rerun_tracer_crash.sh), against a fake program.
if(TOLLVANE_TESTS)
  add_test(NAME test_runner_reruns_only_tracer_crashes
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/runner/rerun_tracer_crash_test.sh ${TOLLVANE_TEST_RUNNER})
  set_tests_properties(test_runner_reruns_only_tracer_crashes PROPERTIES TIMEOUT 60)
endif()
