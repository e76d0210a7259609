# Tests of the web UI: Vitest for its logic, and the Playwright run against web/dist in demo
# mode (web/dist is made by the web build of the asset table, cmake/ui.cmake).
if(TOLLVANE_TESTS)
  add_test(NAME web-test COMMAND npm test WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
  add_test(NAME web-e2e COMMAND npm run e2e WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
  set_tests_properties(web-test web-e2e PROPERTIES TIMEOUT 300)
endif()
