# The real app window under a virtual display: a hook call decided with a key press in the web
# UI (skipped without xvfb-run, xdotool or ImageMagick's import). The screenshot is kept in e2e/.
if(TOLLVANE_TESTS)
  add_test(NAME app_window_under_xvfb
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/e2e/app_window.sh
      $<TARGET_FILE:tollvane> $<TARGET_FILE:tollvane-probe> ${CMAKE_BINARY_DIR}/e2e)
  set_tests_properties(app_window_under_xvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
