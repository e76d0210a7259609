# Tests of the web UI: Vitest for its logic, and the Playwright run against web/dist in demo
# mode (web/dist is made by the web build of the asset table, cmake/ui.cmake), one test per
# scenario file so that they run side by side.
if(TOLLVANE_TESTS)
  add_test(NAME web-test COMMAND npm test WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
  set_tests_properties(web-test PROPERTIES TIMEOUT 300)
  file(GLOB TOLLVANE_WEB_SCENARIOS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/tests/e2e/*.mjs)
  list(FILTER TOLLVANE_WEB_SCENARIOS EXCLUDE REGEX "/harness\\.mjs$")
  foreach(file IN LISTS TOLLVANE_WEB_SCENARIOS)
    get_filename_component(scenario ${file} NAME_WE)
    add_test(NAME web-e2e-${scenario} COMMAND npm run e2e WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
    set_tests_properties(web-e2e-${scenario} PROPERTIES TIMEOUT 300 ENVIRONMENT "E2E_SCENARIO=${scenario}")
  endforeach()
endif()
