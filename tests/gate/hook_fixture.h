#pragma once
// The hook identity every test of this binary runs with: the identity can be set only once per
// process, so each fixture that installs hooks sets this same value.
#include <string>

#include "gate/hooks.h"

namespace tv::test {

inline const std::string kTestExe = "/opt/Tollvane/tollvane";
inline const std::string kTestSignKey = "0123456789abcdef0123456789abcdef";

inline void use_test_identity() { gate::set_hook_identity({kTestExe}); }

}  // namespace tv::test
