// Tests change the environment while an app of the same process runs its background threads.
// glibc's setenv may move the variables that a concurrent getenv reads, so the two lazy getenv
// readers of those threads run once here, before any test: the time zone, and the loading and
// set-up of libcurl (its crypto libraries read the environment then).
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <ctime>

namespace {

class SettledEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    ::tzset();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }
};

const testing::Environment* const kSettled = testing::AddGlobalTestEnvironment(new SettledEnvironment);

}  // namespace
