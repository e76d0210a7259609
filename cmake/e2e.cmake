# The real app window under a virtual display; each script exits 77 (skipped) without xvfb-run,
# xdotool or ImageMagick's import, and keeps its screenshots in e2e/. SERIAL runs it alone: one
# more web view beside the other window tests tips them over their waits on a busy machine.
function(tollvane_window_test name script timeout)
  add_test(NAME ${name}
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/e2e/${script}
      $<TARGET_FILE:tollvane> $<TARGET_FILE:tollvane-probe> ${CMAKE_BINARY_DIR}/e2e)
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${timeout}
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  if(ARGN STREQUAL "SERIAL")
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

if(TOLLVANE_TESTS)
  # A hook call decided with a key press in the web UI.
  tollvane_window_test(app_window_under_xvfb app_window.sh 120)
  # The setup guide connects Claude Code and Codex on a fresh profile.
  tollvane_window_test(app_guide_under_xvfb app_guide.sh 150 SERIAL)
  # The conversation view: a hook session's transcript with hostile lines that run nothing, and
  # a chat with a scripted claude that answers.
  tollvane_window_test(app_convo_under_xvfb app_convo.sh 180 SERIAL)
  # An in-app shell: opened from the roster's start box, drawn in the terminal panel, typed
  # into, resized with the window and ended without a process left behind.
  tollvane_window_test(app_term_under_xvfb app_term.sh 600 SERIAL)
  # The workshop with a scripted claude: the user's agent, skill and MCP server listed, an agent
  # saved to its file, an MCP server added with the exact argv, its secret masked until shown.
  tollvane_window_test(app_workshop_under_xvfb app_workshop.sh 240 SERIAL)
  # The work dialog over synthetic transcripts and a temporary repository: the timeline's lanes,
  # work bars and commits, then the diary's level and week grid from the level chip.
  tollvane_window_test(app_timeline_under_xvfb app_timeline.sh 240 SERIAL)
  # The repository board: a session in a linked worktree, git real and gh scripted, opened from
  # the work tool.
  tollvane_window_test(app_board_under_xvfb app_board.sh 180 SERIAL)
  # The roster's past conversations from the real recent_sessions, listed by day.
  tollvane_window_test(app_past_under_xvfb app_past.sh 180 SERIAL)
  # The team panel: two instances in one room of the local relay, plus a forged and an unreadable
  # entry; four cards with trust and fingerprints, a grant ticked from the keyboard.
  tollvane_window_test(app_team_panel_under_xvfb app_team_panel.sh 300 SERIAL)
  # The cost box, the stamina strip and the ledger on synthetic agent logs, a status line and
  # a journal, read back from screenshots.
  tollvane_window_test(app_vault_under_xvfb app_vault.sh 300 SERIAL)
  # A hook session's conversation graph with a fork, and the review of its working tree and its
  # agent's edits, in one column and side by side.
  tollvane_window_test(app_graph_under_xvfb app_graph.sh 300 SERIAL)
  # Pairing a phone from the settings: the QR code on the screen reads as the saved pairing's
  # link on the team's relay (the tests' local relay).
  tollvane_window_test(app_phone_pair_under_xvfb app_phone_pair.sh 180 SERIAL)
  # Two instances in one room of the local relay: B allows A's request from its approvals column,
  # A's hook call gets the signed allow once, journaled via team; a forged entry is ignored.
  tollvane_window_test(app_team_under_xvfb app_team.sh 420 SERIAL)
  # Two instances side by side in one room of the local relay: B's message, sent from its
  # conversation with A's session, reaches the scripted claude in A's in-app terminal as one paste
  # and Enter, and shows delivered on B; with a shell in the foreground it is refused, unread.
  tollvane_window_test(app_team_talk_under_xvfb app_team_talk.sh 600 SERIAL)
  # A new user's walk through one window, a screenshot per stop: theme, guide, tutorial practice,
  # a scripted session's request, shell, chat, vault, timeline, board, diary, workshop, phone QR,
  # team panel with a second instance, settings; no console error or refusal, no English text.
  tollvane_window_test(app_walk_under_xvfb app_walk.sh 600 SERIAL)

  # The app's desktop notifications, read from a notification service of the tests on the
  # session bus: one per request, three a minute, then one summary (skipped without xvfb-run or
  # xdotool).
  add_test(NAME app_notify_under_xvfb
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/e2e/app_notify.sh
      $<TARGET_FILE:tollvane> $<TARGET_FILE:tollvane-probe> $<TARGET_FILE:shell_notify_sink>)
  set_tests_properties(app_notify_under_xvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 150
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()

if(TOLLVANE_TESTS)
  # The fake phone: the phone page as the tests play it, in the unit tests and as a program for
  # the phone window test.
  target_sources(app_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/fake_phone.cpp)
  add_executable(tollvane-fake-phone
    ${CMAKE_SOURCE_DIR}/tests/support/fake_phone_main.cpp ${CMAKE_SOURCE_DIR}/tests/support/fake_phone.cpp)
  tollvane_layer(tollvane-fake-phone remote TESTS)
  target_link_libraries(tollvane-fake-phone PRIVATE tollvane_remote tollvane_warnings)
  add_dependencies(tollvane-fake-phone tollvane-remote-crypto)
  add_dependencies(app_tests tollvane-fake-phone)

  # The phone remote through the real app, the local relay and the fake phone: a request reaches
  # the room sealed within 3.5 s and the phone's allow reaches the waiting call.
  add_test(NAME app_phone_under_xvfb
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/e2e/app_phone.sh
      $<TARGET_FILE:tollvane> $<TARGET_FILE:tollvane-probe> $<TARGET_FILE:tollvane-local-relay>
      $<TARGET_FILE:tollvane-fake-phone>)
  set_tests_properties(app_phone_under_xvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 150
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
