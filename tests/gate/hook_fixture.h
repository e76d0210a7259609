#pragma once
// The hook identity every test of this binary runs with. The app's own set-up sets the
// process's identity once; a test puts its own in place whatever ran before it.
#include <optional>
#include <string>
#include <utility>

#include "gate/hooks.h"

namespace tv::test {

inline const std::string kTestExe = "/opt/Tollvane/tollvane";
inline const std::string kTestSignKey = "0123456789abcdef0123456789abcdef";

inline void use_test_identity() { gate::replace_hook_identity(gate::HookIdentity{kTestExe}); }

// An identity (or none) for one test; the earlier one comes back after it.
class ScopedHookIdentity {
 public:
  explicit ScopedHookIdentity(std::optional<gate::HookIdentity> identity)
      : saved_(gate::replace_hook_identity(std::move(identity))) {}
  ~ScopedHookIdentity() { gate::replace_hook_identity(std::move(saved_)); }
  ScopedHookIdentity(const ScopedHookIdentity&) = delete;
  ScopedHookIdentity& operator=(const ScopedHookIdentity&) = delete;

 private:
  std::optional<gate::HookIdentity> saved_;
};

}  // namespace tv::test
