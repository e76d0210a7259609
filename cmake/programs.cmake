# The self-updater's HTTPS client; its tests run a local TLS server of their own.
find_package(CURL REQUIRED)
target_link_libraries(tollvane_app PRIVATE CURL::libcurl)

if(TOLLVANE_TESTS)
  target_link_libraries(app_tests PRIVATE OpenSSL::SSL OpenSSL::Crypto)
endif()
