# Fuzz targets of the parsers of outside input: fuzz/<target>.cpp, seeds in fuzz/corpus/<target>,
# inputs that once crashed in fuzz/reproducers/<target>. The test build replays both folders
# through every target under the sanitizers with a plain driver; TOLLVANE_FUZZ=ON (clang, the
# "fuzz" preset) builds the libFuzzer programs that scripts/fuzz.sh runs.
option(TOLLVANE_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

# target:layer
set(TOLLVANE_FUZZ_TARGETS
  config_reader:core journal_lines:core hook_body:gate settings_merge:gate hooks_json:gate config_toml:gate
  transcript_lines:chat session_file:chat team_snapshot:team relay_list:remote push_sub:remote
  phone_blob:remote team_message:team codes:team)

if(TOLLVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOLLVANE_FUZZ needs clang (libFuzzer); use the fuzz preset")
  endif()
  # Coverage for the fuzzer in the code under test; -O1 keeps the runs fast. clang 14 cannot
  # compile coroutines under its function sanitizer (which g++ does not have either).
  set(TOLLVANE_FUZZ_FLAGS -O1 -fno-sanitize=function)
  foreach(library platform core appctx chat term gate remote team)
    target_compile_options(tollvane_${library} PRIVATE -fsanitize=fuzzer-no-link ${TOLLVANE_FUZZ_FLAGS})
  endforeach()
  add_custom_target(fuzz_all)
endif()

foreach(pair IN LISTS TOLLVANE_FUZZ_TARGETS)
  string(REPLACE ":" ";" parts ${pair})
  list(GET parts 0 name)
  list(GET parts 1 layer)
  set(source ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp)
  if(TOLLVANE_TESTS)
    add_executable(fuzz_replay_${name} ${source} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    tollvane_layer(fuzz_replay_${name} ${layer})
    target_link_libraries(fuzz_replay_${name} PRIVATE tollvane_${layer} tollvane_warnings)
    add_test(NAME fuzz_replay_${name}
      COMMAND fuzz_replay_${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name} ${CMAKE_SOURCE_DIR}/fuzz/reproducers/${name})
    set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 120)
  endif()
  if(TOLLVANE_FUZZ)
    add_executable(fuzz_${name} ${source})
    tollvane_layer(fuzz_${name} ${layer})
    target_link_libraries(fuzz_${name} PRIVATE tollvane_${layer} tollvane_warnings)
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${TOLLVANE_FUZZ_FLAGS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_all fuzz_${name})
  endif()
endforeach()

if(TOLLVANE_TESTS)
  add_test(NAME toml_through_one_header
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/tests/gate/toml_one_header.cmake)
endif()
