# The application context, the subsystems and the running application, one library per folder;
# each links only the layers below it.
add_library(tollvane_appctx STATIC
  ${CMAKE_SOURCE_DIR}/src/appctx/app.cpp
  ${CMAKE_SOURCE_DIR}/src/appctx/notice.cpp
  ${CMAKE_SOURCE_DIR}/src/appctx/runtime.cpp)
tollvane_layer(tollvane_appctx appctx)
target_link_libraries(tollvane_appctx PUBLIC tollvane_core Boost::headers Threads::Threads PRIVATE tollvane_warnings)

foreach(subsystem views usage remote team chat term workshop)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${subsystem}/*.cpp)
  add_library(tollvane_${subsystem} STATIC ${sources})
  tollvane_layer(tollvane_${subsystem} ${subsystem})
  target_link_libraries(tollvane_${subsystem} PUBLIC tollvane_appctx PRIVATE tollvane_warnings)
endforeach()
# The session monitor reads the in-app terminals; term never sees chat.
target_link_libraries(tollvane_chat PUBLIC tollvane_term)
# The project views read transcripts; usage and the diary read the project views.
target_link_libraries(tollvane_views PUBLIC tollvane_chat)
target_link_libraries(tollvane_usage PUBLIC tollvane_views)
# The usage line readers parse with simdjson in a module of their own, loaded when the usage
# watcher first reads: the executable names no simdjson, so its command-line modes start as
# before (bench/README.md).
# The conversation graph's line reader likewise, in tollvane-views-lines.so.
find_package(simdjson CONFIG REQUIRED)
add_library(tollvane_json_line OBJECT ${CMAKE_SOURCE_DIR}/src/chat/lines/json_line.cpp)
tollvane_layer(tollvane_json_line chat)
target_link_libraries(tollvane_json_line PUBLIC simdjson::simdjson PRIVATE tollvane_warnings)
set_target_properties(tollvane_json_line PROPERTIES POSITION_INDEPENDENT_CODE ON)
function(tollvane_lines_module target layer folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  add_library(${target} MODULE ${sources})
  tollvane_layer(${target} ${layer})
  target_link_libraries(${target} PRIVATE tollvane_json_line simdjson::simdjson tollvane_warnings)
  set_target_properties(${target} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/exports.map)
  target_link_options(${target} PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/src/${folder}/exports.map)
endfunction()
tollvane_lines_module(tollvane-usage-lines usage usage/lines)
tollvane_lines_module(tollvane-views-lines views views/lines)

file(GLOB TOLLVANE_GATE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/gate/*.cpp)
add_library(tollvane_gate STATIC ${TOLLVANE_GATE_SOURCES})
tollvane_layer(tollvane_gate gate)
target_link_libraries(tollvane_gate
  PUBLIC tollvane_usage tollvane_term tollvane_chat tollvane_appctx
  PRIVATE tollvane_warnings)
target_link_libraries(tollvane_remote PUBLIC tollvane_gate)
# The pairing link's QR code; the static archive keeps the command-line modes' start as it was.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TOLLVANE_QRCODEGEN REQUIRED qrcodegencpp)
find_library(TOLLVANE_QRCODEGEN_ARCHIVE NAMES libqrcodegencpp.a REQUIRED HINTS ${TOLLVANE_QRCODEGEN_LIBRARY_DIRS})
target_include_directories(tollvane_remote SYSTEM PRIVATE ${TOLLVANE_QRCODEGEN_INCLUDE_DIRS})
target_link_libraries(tollvane_remote PRIVATE ${TOLLVANE_QRCODEGEN_ARCHIVE})
target_link_libraries(tollvane_team PUBLIC tollvane_remote)

file(GLOB TOLLVANE_APP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/app/*.cpp)
add_library(tollvane_app STATIC ${TOLLVANE_APP_SOURCES})
tollvane_layer(tollvane_app app)
target_link_libraries(tollvane_app
  PUBLIC tollvane_gate tollvane_term tollvane_chat tollvane_views tollvane_usage tollvane_remote tollvane_team tollvane_workshop
    tollvane_ui tollvane_shell_loader
    tollvane_appctx tollvane_core
  PRIVATE tollvane_warnings)
target_link_libraries(tollvane PRIVATE tollvane_app)
add_dependencies(tollvane tollvane-usage-lines tollvane-views-lines)

# The application module: the window and every command-line mode but the forwarders.
add_library(tollvane-app MODULE ${CMAKE_SOURCE_DIR}/src/app/module/entry.cpp)
tollvane_layer(tollvane-app app)
target_link_libraries(tollvane-app PRIVATE tollvane_app tollvane_ui_table tollvane_warnings)
set_target_properties(tollvane-app PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/src/app/module/exports.map)
target_link_options(tollvane-app PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/src/app/module/exports.map
  ${TOLLVANE_LEAN_LINK})
add_dependencies(tollvane tollvane-app)

if(TOLLVANE_TESTS)
  file(GLOB TOLLVANE_APP_TESTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tests/app/*_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/gate/*_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/term/*_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/chat/*_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/views/*_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/usage/*_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/workshop/*_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/remote/*_test.cpp)
  add_executable(app_tests ${TOLLVANE_APP_TESTS})
  tollvane_layer(app_tests app TESTS)
  target_link_libraries(app_tests PRIVATE tollvane_app tollvane_shell_fake tollvane_test_pch
    tollvane_warnings GTest::gtest GTest::gtest_main GTest::gmock)
  # The bridge contract that tests/app/contract_test.cpp checks, or writes on request.
  target_compile_definitions(app_tests PRIVATE TOLLVANE_CONTRACT_FILE="${CMAKE_SOURCE_DIR}/web/src/bridge/contract.json")
  # Leak detection stays on whatever the caller's environment says: the quit tests check that
  # nothing of the app is left.
  tollvane_discover_tests(app_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")

  # The desktop queries and presence tests against a virtual display (skipped without xvfb-run).
  find_package(X11 REQUIRED)
  add_executable(term_desktop_probe ${CMAKE_SOURCE_DIR}/tests/term/desktop_probe.cpp)
  tollvane_layer(term_desktop_probe term)
  target_link_libraries(term_desktop_probe PRIVATE tollvane_term X11::X11 tollvane_warnings)
  add_test(NAME term_desktop_under_xvfb
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/term/run_desktop_probe.sh $<TARGET_FILE:term_desktop_probe>
      $<TARGET_FILE:tollvane>)
  set_tests_properties(term_desktop_under_xvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)

  # A scripted Codex app-server, named `codex` in a folder of its own for the chat tests' PATH.
  add_executable(fake_codex ${CMAKE_SOURCE_DIR}/tests/chat/fake/codex_fake.cpp)
  target_link_libraries(fake_codex PRIVATE nlohmann_json::nlohmann_json tollvane_warnings)
  set_target_properties(fake_codex PROPERTIES OUTPUT_NAME codex RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fake-codex)
  add_dependencies(app_tests fake_codex tollvane-harness tollvane-usage-lines tollvane-views-lines)
  # A scripted Claude Code in stream-JSON mode, named `claude` in a folder of its own.
  add_executable(fake_claude ${CMAKE_SOURCE_DIR}/tests/chat/fake/claude_fake.cpp)
  target_link_libraries(fake_claude PRIVATE nlohmann_json::nlohmann_json tollvane_warnings)
  set_target_properties(fake_claude PROPERTIES OUTPUT_NAME claude RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fake-claude)
  add_dependencies(app_tests fake_claude)
  target_compile_definitions(app_tests PRIVATE TOLLVANE_FAKE_CLAUDE_DIR="${CMAKE_BINARY_DIR}/fake-claude")
  target_compile_definitions(app_tests PRIVATE TOLLVANE_FAKE_CODEX_DIR="${CMAKE_BINARY_DIR}/fake-codex")
  # A scripted `claude mcp`, named `claude` in a folder of its own for the workshop tests' PATH.
  add_executable(fake_claude_mcp ${CMAKE_SOURCE_DIR}/tests/workshop/fake/claude_mcp.cpp)
  target_link_libraries(fake_claude_mcp PRIVATE nlohmann_json::nlohmann_json tollvane_warnings)
  set_target_properties(fake_claude_mcp PROPERTIES OUTPUT_NAME claude RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fake-claude-mcp)
  add_dependencies(app_tests fake_claude_mcp)
  target_compile_definitions(app_tests PRIVATE TOLLVANE_FAKE_CLAUDE_MCP_DIR="${CMAKE_BINARY_DIR}/fake-claude-mcp")

  add_executable(tollvane-harness ${CMAKE_SOURCE_DIR}/tests/harness/harness.cpp)
  tollvane_layer(tollvane-harness app TESTS)
  target_link_libraries(tollvane-harness PRIVATE tollvane_app tollvane_shell_fake tollvane_warnings)
endif()
