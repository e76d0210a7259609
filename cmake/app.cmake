# The running application: command dispatcher, async runtime, start-up, and the approval gate.
find_package(Boost 1.81 REQUIRED CONFIG)

file(GLOB TOLLVANE_APP_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/app/*.cpp
  ${CMAKE_SOURCE_DIR}/src/gate/*.cpp
  ${CMAKE_SOURCE_DIR}/src/term/*.cpp
  ${CMAKE_SOURCE_DIR}/src/team/*.cpp
  ${CMAKE_SOURCE_DIR}/src/usage/*.cpp
  ${CMAKE_SOURCE_DIR}/src/chat/*.cpp)
add_library(tollvane_app STATIC ${TOLLVANE_APP_SOURCES})
target_link_libraries(tollvane_app
  PUBLIC tollvane_core tollvane_ui tollvane_shell_loader Boost::headers Threads::Threads
  PRIVATE OpenSSL::Crypto tollvane_warnings)
target_link_libraries(tollvane PRIVATE tollvane_app)

if(TOLLVANE_TESTS)
  file(GLOB TOLLVANE_APP_TESTS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tests/app/*_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/gate/*_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/term/*_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/chat/*_test.cpp)
  add_executable(app_tests ${TOLLVANE_APP_TESTS})
  target_include_directories(app_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(app_tests PRIVATE tollvane_app tollvane_shell_fake tollvane_warnings GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(app_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

  # The desktop queries and presence tests against a virtual display (skipped without xvfb-run).
  find_package(X11 REQUIRED)
  add_executable(term_desktop_probe ${CMAKE_SOURCE_DIR}/tests/term/desktop_probe.cpp)
  target_link_libraries(term_desktop_probe PRIVATE tollvane_app X11::X11 tollvane_warnings)
  add_test(NAME term_desktop_under_xvfb
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/term/run_desktop_probe.sh $<TARGET_FILE:term_desktop_probe>)
  set_tests_properties(term_desktop_under_xvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)

  add_executable(tollvane-harness ${CMAKE_SOURCE_DIR}/tests/harness/harness.cpp)
  target_link_libraries(tollvane-harness PRIVATE tollvane_app tollvane_shell_fake tollvane_warnings)
endif()
