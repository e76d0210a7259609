# The real app window under a virtual display: a hook call decided with a key press in the web
# UI (skipped without xvfb-run, xdotool or ImageMagick's import). The screenshot is kept in e2e/.
if(TOLLVANE_TESTS)
  add_test(NAME app_window_under_xvfb
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/e2e/app_window.sh
      $<TARGET_FILE:tollvane> $<TARGET_FILE:tollvane-probe> ${CMAKE_BINARY_DIR}/e2e)
  set_tests_properties(app_window_under_xvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()

# The app's desktop notifications, read from a notification service of the tests on the session
# bus: one per request, three a minute, then one summary (skipped without xvfb-run or xdotool).
if(TOLLVANE_TESTS)
  add_test(NAME app_notify_under_xvfb
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/e2e/app_notify.sh
      $<TARGET_FILE:tollvane> $<TARGET_FILE:tollvane-probe> $<TARGET_FILE:shell_notify_sink>)
  set_tests_properties(app_notify_under_xvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 150
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()

# The setup guide in the real window connects Claude Code and Codex on a fresh profile (skipped
# without xvfb-run, xdotool or ImageMagick's import). Run alone: one more web view beside the
# other window tests tips them over their waits on a busy machine.
if(TOLLVANE_TESTS)
  add_test(NAME app_guide_under_xvfb
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/e2e/app_guide.sh
      $<TARGET_FILE:tollvane> $<TARGET_FILE:tollvane-probe> ${CMAKE_BINARY_DIR}/e2e)
  set_tests_properties(app_guide_under_xvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 150 RUN_SERIAL TRUE
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()

# The conversation view in the real window: a hook session's transcript with hostile lines that
# run nothing, and a chat with a scripted claude that answers (skipped without xvfb-run, xdotool
# or ImageMagick). Run alone, like the guide's window test.
if(TOLLVANE_TESTS)
  add_test(NAME app_convo_under_xvfb
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/e2e/app_convo.sh
      $<TARGET_FILE:tollvane> $<TARGET_FILE:tollvane-probe> ${CMAKE_BINARY_DIR}/e2e)
  set_tests_properties(app_convo_under_xvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180 RUN_SERIAL TRUE
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()

# An in-app shell through the real window: opened from the roster's start box, drawn in the
# terminal panel, typed into, resized with the window and ended without a process left behind
# (skipped without xvfb-run, xdotool or ImageMagick). Run alone, like the guide's window test.
if(TOLLVANE_TESTS)
  add_test(NAME app_term_under_xvfb
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/e2e/app_term.sh
      $<TARGET_FILE:tollvane> $<TARGET_FILE:tollvane-probe> ${CMAKE_BINARY_DIR}/e2e)
  set_tests_properties(app_term_under_xvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 150 RUN_SERIAL TRUE
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
