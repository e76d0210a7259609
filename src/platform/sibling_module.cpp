/*
 * Loads a module from the executable's own folder and returns one of its entry points untyped,
 * after its version matched.
 */
#include "platform/platform.h"

namespace tv::platform {

Result<void*> sibling_module_entry(const char* file, const std::string& prefix, int version, const std::string& what,
                                   const std::string& entry) {
  auto exe = exe_path();
  if (!exe) return fail(exe.error());
  auto module = load_module(exe->parent_path() / file);
  if (!module) return fail(module.error());
  auto api_version = module_symbol(*module, (prefix + "_api_version").c_str());
  auto found = module_symbol(*module, (prefix + "_" + entry).c_str());
  if (!api_version || !found) return fail(what + " 모듈이 올바르지 않아요");
  // Asked before the entry is handed out, so a module with another interface is never entered
  // through it.
  if (reinterpret_cast<int (*)()>(*api_version)() != version) return fail(what + " 모듈의 버전이 맞지 않아요");
  return *found;
}

}  // namespace tv::platform
