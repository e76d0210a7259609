#pragma once
// Function pointers of a library that is loaded on first use instead of at start.
#include "platform/platform.h"

namespace tv::platform {

template <typename Fn>
Status bind_symbol(void* module, const char* name, Fn& slot) {
  auto found = module_symbol(module, name);
  if (!found) return fail(found.error());
  slot = reinterpret_cast<Fn>(*found);
  return ok_status();
}

}  // namespace tv::platform
