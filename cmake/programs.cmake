# The self-updater's HTTPS client uses libcurl through the loader in src/platform/curl_lazy.cpp
# (cmake/cli.cmake gives the headers); its tests run a local TLS server of their own.
if(TOLLVANE_TESTS)
  target_link_libraries(app_tests PRIVATE OpenSSL::SSL OpenSSL::Crypto)
endif()
