#pragma once
// TZ set for the life of the value and restored afterwards (unset again when it was unset).
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include "platform/platform.h"

namespace tv::test {

class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    tv::platform::set_env("TZ", zone);
    ::tzset();
  }
  ~LocalZone() {
    if (saved_) {
      tv::platform::set_env("TZ", saved_->c_str());
    } else {
      tv::platform::unset_env("TZ");
    }
    ::tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace tv::test
