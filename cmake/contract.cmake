# The real Claude Code and Codex, pinned in tests/contract/package-lock.json and installed into the
# build tree on the first run, against the app's hooks and a local model mock, offline.
if(TOLLVANE_TESTS)
  add_test(NAME agents_contract
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/contract/run.sh
      $<TARGET_FILE:tollvane> $<TARGET_FILE:tollvane-harness> ${CMAKE_BINARY_DIR})
  set_tests_properties(agents_contract PROPERTIES TIMEOUT 900 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
