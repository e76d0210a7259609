# The window shell: the seam (src/shell/shell.h), its GTK + WebKitGTK module loaded at run time,
# the loader linked into the executable, and the fake used by tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TOLLVANE_GTK REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify keybinder-3.0 x11)
pkg_check_modules(TOLLVANE_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

# The page protocol: no toolkit, shared by the module and the tests.
add_library(tollvane_shell_bridge STATIC src/shell/bridge.cpp)
tollvane_layer(tollvane_shell_bridge window)
target_link_libraries(tollvane_shell_bridge PUBLIC nlohmann_json::nlohmann_json PRIVATE tollvane_warnings)
set_target_properties(tollvane_shell_bridge PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Dropped files: GLib reads the drag data, no toolkit, so the tests link it without a display.
add_library(tollvane_shell_drop STATIC src/shell/file_drop.cpp)
tollvane_layer(tollvane_shell_drop window)
target_link_libraries(tollvane_shell_drop
  PUBLIC nlohmann_json::nlohmann_json PRIVATE PkgConfig::TOLLVANE_GLIB tollvane_warnings)
set_target_properties(tollvane_shell_drop PROPERTIES POSITION_INDEPENDENT_CODE ON)

# How the web view paints: CPU painting where the GL has no GPU; no toolkit.
add_library(tollvane_shell_paint STATIC src/shell/paint_mode.cpp)
tollvane_layer(tollvane_shell_paint window)
target_link_libraries(tollvane_shell_paint PRIVATE tollvane_warnings)
set_target_properties(tollvane_shell_paint PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The module keeps no copy of tollvane_core: only the seam's header types cross.
file(GLOB TOLLVANE_SHELL_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/gtk/*.cpp)
add_library(tollvane-window MODULE ${TOLLVANE_SHELL_GTK_SOURCES})
tollvane_layer(tollvane-window window)
target_link_libraries(tollvane-window PRIVATE tollvane_shell_bridge tollvane_shell_drop tollvane_shell_paint
  PkgConfig::TOLLVANE_GTK tollvane_warnings)
set_target_properties(tollvane-window PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/gtk/exports.map)
target_link_options(tollvane-window PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/src/shell/gtk/exports.map)
add_dependencies(tollvane tollvane-window)

add_library(tollvane_shell_loader STATIC src/shell/loader.cpp)
tollvane_layer(tollvane_shell_loader shell)
target_link_libraries(tollvane_shell_loader PUBLIC tollvane_core PRIVATE tollvane_warnings)

if(TOLLVANE_TESTS)
  add_library(tollvane_shell_fake STATIC src/shell/fake.cpp)
  tollvane_layer(tollvane_shell_fake shell)
  target_link_libraries(tollvane_shell_fake PUBLIC tollvane_core Threads::Threads PRIVATE tollvane_warnings)

  # A module of an older seam version, for the loader's refusal.
  add_library(shell_test_old_module MODULE tests/shell/old_module.cpp)
  tollvane_layer(shell_test_old_module window)
  set_target_properties(shell_test_old_module PROPERTIES PREFIX "")

  file(GLOB TOLLVANE_SHELL_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/shell/*_test.cpp)
  add_executable(shell_tests ${TOLLVANE_SHELL_TESTS})
  tollvane_layer(shell_tests shell TESTS)
  target_link_libraries(shell_tests PRIVATE tollvane_shell_fake tollvane_shell_loader tollvane_shell_bridge
    tollvane_shell_drop tollvane_shell_paint tollvane_test_pch tollvane_warnings GTest::gtest GTest::gtest_main)
  # The loader tests open both modules when they run; the default build makes them first.
  target_compile_definitions(shell_tests PRIVATE
    TOLLVANE_WINDOW_MODULE="$<TARGET_FILE:tollvane-window>"
    TOLLVANE_OLD_MODULE="$<TARGET_FILE:shell_test_old_module>")
  tollvane_discover_tests(shell_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

  # The real module under a virtual display: commands, events, local storage, single instance,
  # shortcut, tray files and notifications (skipped without xvfb-run).
  add_executable(shell_demo tests/shell/shell_demo.cpp)
  tollvane_layer(shell_demo shell)
  target_link_libraries(shell_demo PRIVATE tollvane_shell_loader tollvane_warnings)
  add_dependencies(shell_demo tollvane-window)
  add_executable(shell_notify_sink tests/shell/notify_sink.cpp)
  tollvane_layer(shell_notify_sink shell)
  target_link_libraries(shell_notify_sink PRIVATE PkgConfig::TOLLVANE_GTK tollvane_warnings)
  add_test(NAME shell_demo_under_xvfb
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/shell/run_demo.sh $<TARGET_FILE:shell_demo> $<TARGET_FILE:shell_notify_sink>)
  set_tests_properties(shell_demo_under_xvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
