# The remote's cryptographic primitives in a module of their own, loaded on first use: the
# executable names neither libcrypto nor libsodium, so its command-line modes start as before.
find_library(TV_SODIUM_SHARED NAMES libsodium.so sodium REQUIRED)
file(GLOB TOLLVANE_REMOTE_CRYPTO_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/remote/crypto/*.cpp)
add_library(tollvane-remote-crypto MODULE ${TOLLVANE_REMOTE_CRYPTO_SOURCES})
tollvane_layer(tollvane-remote-crypto remote)
target_link_libraries(tollvane-remote-crypto PRIVATE OpenSSL::Crypto ${TV_SODIUM_SHARED} tollvane_warnings)
set_target_properties(tollvane-remote-crypto PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/src/remote/crypto/exports.map)
target_link_options(tollvane-remote-crypto PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/src/remote/crypto/exports.map)
add_dependencies(tollvane tollvane-remote-crypto)

if(TOLLVANE_TESTS)
  add_dependencies(app_tests tollvane-remote-crypto)
  # The tests' own relay: in-process for the unit tests, and as a program beside the
  # executable for the window tests.
  add_library(tollvane_local_relay STATIC ${CMAKE_SOURCE_DIR}/tests/support/local_relay.cpp)
  target_include_directories(tollvane_local_relay PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tollvane_local_relay PUBLIC Boost::headers nlohmann_json::nlohmann_json Threads::Threads
    PRIVATE tollvane_warnings)
  target_link_libraries(app_tests PRIVATE tollvane_local_relay)
  add_executable(tollvane-local-relay ${CMAKE_SOURCE_DIR}/tests/support/local_relay_main.cpp)
  target_include_directories(tollvane-local-relay PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tollvane-local-relay PRIVATE tollvane_local_relay tollvane_warnings)
  add_dependencies(app_tests tollvane-local-relay)
endif()
